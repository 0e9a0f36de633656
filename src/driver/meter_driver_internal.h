#pragma once
// Small text helpers the meter driver's source files share.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace meter_driver_internal {

inline uint32_t U32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Text of `n` meter characters (cut at the first zero).
inline QString MeterText(const uint8_t *p, int n) {
  int len = 0;
  while (len < n && p[len])
    ++len;
  return QString::fromLatin1(reinterpret_cast<const char *>(p), len);
}

// The model name of an 11-byte model field as the meter answers it: a count byte, then the
// characters (cut at the first zero).
inline QString ModelFieldText(const uint8_t *field, int size) {
  return MeterText(field + 1, std::min<int>(field[0], size - 1));
}

} // namespace meter_driver_internal
