#include "buscollision.h"

#include <algorithm>
#include <vector>

namespace {
constexpr int kBitsPerChar = 11; // start, 8 data, parity, stop

// The line level (true = mark, idle) at bit time `t` while `bytes` is sent from bit time 0 on.
bool MarkAt(const QByteArray &bytes, int t) {
  if (t < 0 || t >= bytes.size() * kBitsPerChar)
    return true;
  const uint8_t c = uint8_t(bytes[t / kBitsPerChar]);
  const int bit = t % kBitsPerChar;
  if (bit == 0)
    return false; // start bit
  if (bit <= 8)
    return (c >> (bit - 1)) & 1;
  if (bit == 9)
    return __builtin_parity(c) != 0; // even parity: the bit makes the count of ones even
  return true;                       // stop bit
}
} // namespace

QByteArray CollideOnBus(const QList<BusAnswer> &answers) {
  int end = 0;
  for (const BusAnswer &a : answers)
    end = std::max(end, a.DelayBits + int(a.Bytes.size()) * kBitsPerChar);
  std::vector<bool> line(size_t(end) + kBitsPerChar, true);
  for (int t = 0; t < end; ++t)
    for (const BusAnswer &a : answers)
      if (!MarkAt(a.Bytes, t - a.DelayBits))
        line[size_t(t)] = false;
  QByteArray out;
  int t = 0;
  while (t < end) {
    if (line[size_t(t)]) {
      ++t;
      continue;
    }
    // A start bit at t: eight data bits follow, least significant first; parity is not checked.
    uint8_t c = 0;
    for (int b = 0; b < 8; ++b)
      if (line[size_t(t + 1 + b)])
        c |= uint8_t(1u << b);
    out.append(char(c));
    // The receiver looks for the next start bit from the stop bit's position on; a space there
    // (framing error) is taken as that start bit.
    t += kBitsPerChar - 1;
  }
  return out;
}
