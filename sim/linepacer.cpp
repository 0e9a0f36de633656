#include "linepacer.h"

#include <algorithm>

int64_t LinePacer::DueMs(const Burst &b, int k) const {
  // ceil(k * 11000 / baud) without floating error.
  return b.StartMs + (int64_t(k) * 11000 + FBaud - 1) / FBaud;
}

int64_t LinePacer::EndMs(const Burst &b) const {
  return DueMs(b, int(b.Bytes.size()));
}

void LinePacer::Queue(const QByteArray &bytes, int64_t startMs) {
  if (bytes.isEmpty())
    return;
  int64_t start = startMs;
  if (!FBursts.empty())
    start = std::max(start, EndMs(FBursts.back()));
  FBursts.push_back({bytes, start, 0});
}

QByteArray LinePacer::TakeDue(int64_t nowMs) {
  QByteArray out;
  while (!FBursts.empty()) {
    Burst &b = FBursts.front();
    // A burst whose first byte goes out late (a late timer) starts its byte clock then, so the
    // bytes keep the line's spacing instead of catching up in a lump.
    if (b.Sent == 0 && b.StartMs <= nowMs)
      b.StartMs = nowMs;
    while (b.Sent < b.Bytes.size() && DueMs(b, b.Sent) <= nowMs)
      out.append(b.Bytes[b.Sent++]);
    if (b.Sent < b.Bytes.size())
      break;
    FBursts.pop_front();
  }
  return out;
}

std::optional<int64_t> LinePacer::NextDueMs() const {
  if (FBursts.empty())
    return std::nullopt;
  const Burst &b = FBursts.front();
  return DueMs(b, b.Sent);
}
