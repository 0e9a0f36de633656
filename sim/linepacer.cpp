#include "linepacer.h"

#include <algorithm>

int64_t TLinePacer::DueMs(const Burst &b, int k) const {
  // ceil(k * 11000 / baud) without floating error.
  return b.StartMs + (int64_t(k) * 11000 + FBaud - 1) / FBaud;
}

int64_t TLinePacer::EndMs(const Burst &b) const {
  return DueMs(b, int(b.Bytes.size()));
}

void TLinePacer::Queue(const QByteArray &bytes, int64_t startMs) {
  if (bytes.isEmpty())
    return;
  int64_t start = startMs;
  if (!FBursts.empty())
    start = std::max(start, EndMs(FBursts.back()));
  FBursts.push_back({bytes, start, 0});
}

QByteArray TLinePacer::TakeDue(int64_t nowMs) {
  QByteArray out;
  while (!FBursts.empty()) {
    Burst &b = FBursts.front();
    while (b.Sent < b.Bytes.size() && DueMs(b, b.Sent) <= nowMs)
      out.append(b.Bytes[b.Sent++]);
    if (b.Sent < b.Bytes.size())
      break;
    FBursts.pop_front();
  }
  return out;
}

std::optional<int64_t> TLinePacer::NextDueMs() const {
  if (FBursts.empty())
    return std::nullopt;
  const Burst &b = FBursts.front();
  return DueMs(b, b.Sent);
}
