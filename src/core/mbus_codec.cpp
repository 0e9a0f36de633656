/*
 * Implements the packed BCD, date-time and manufacturer-code conversions. Each date decoder pulls
 * fields out with fixed masks and shifts, then hands them to one check that gives an invalid
 * QDateTime rather than a wrong one. Each encoder returns 0 for a value outside its range.
 */
#include "core/mbus_codec.h"

#include <QTime>

#include <algorithm>

namespace mbus {

namespace {

// The wall-clock value of the fields, or an invalid one when they name no date-time.
QDateTime WallClock(int year, int month, int day, int hour, int minute, int second) {
  // Six-bit minute and second fields can reach 63 and five-bit hours 31, so each is bounded here
  // before any time is built.
  if (hour > 23 || minute > 59 || second > 59)
    return {};
  const QDate date(year, month, day); // invalid for day 0, month 0 or above 12, 31 February, ...
  if (!date.isValid())
    return {};
  return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
}

} // namespace

bool BcdIsNumber(const uint8_t *bytes, int count, bool signNibble) {
  for (int i = 0; i < count; ++i) {
    const uint8_t high = bytes[i] >> 4, low = bytes[i] & 0x0F;
    // The low nibble must always be 0-9. A high nibble above 9 passes only as F in the last (most
    // significant) byte with signNibble, so the signed field {0x12, 0xF3} is accepted.
    if (low > 9 || (high > 9 && !(signNibble && i == count - 1 && high == 0x0F)))
      return false;
  }
  return true;
}

std::optional<int64_t> BcdNumber(const uint8_t *bytes, int count, bool signNibble) {
  // The null-pointer test applies only when count > 0, so an empty field with null bytes gives 0.
  if (count < 0 || count > kMaxBcdBytes || (count > 0 && !bytes) || !BcdIsNumber(bytes, count, signNibble))
    return std::nullopt;
  return BcdToInt64(bytes, count);
}

int64_t BcdToInt64(const uint8_t *bytes, int count) {
  count = std::clamp(count, 0, kMaxBcdBytes);
  if (count == 0 || !bytes)
    return 0;
  int64_t value = 0;
  bool negative = false;
  // Walks from the most significant byte down, two digits per byte: {0x34, 0x12} gives 12, then
  // 12*100+34 = 1234.
  for (int i = count - 1; i >= 0; --i) {
    uint8_t byte = bytes[i];
    // Only the top byte can carry the sign, and masking keeps its low digit, so {0x05, 0xF1} reads
    // 1, then 105, returned as -105.
    if (i == count - 1 && byte >= 0xF0) {
      negative = true;
      byte &= 0x0F;
    }
    value = value * 100 + (byte >> 4) * 10 + (byte & 0x0F);
  }
  return negative ? -value : value;
}

uint64_t IntToBcd(uint64_t value, int digits) {
  digits = std::clamp(digits, 0, 16);
  uint64_t bcd = 0;
  // Each step puts the lowest decimal digit of value into the next nibble up. IntToBcd(1234, 3)
  // gives 0x234, dropping the thousands.
  for (int i = 0; i < digits; ++i, value /= 10)
    bcd |= (value % 10) << (4 * i);
  return bcd;
}

TimePoint DecodeTypeF(uint32_t word) {
  TimePoint t;
  t.Invalid = (word & 0x80) != 0;
  t.SummerTime = (word & 0x8000) != 0;
  const int minute = int(word & 0x3F);
  const int hour = int((word >> 8) & 0x1F);
  const int hundreds = int((word >> 13) & 0x03);
  const int day = int((word >> 16) & 0x1F);
  const int month = int((word >> 24) & 0x0F);
  // The year's high four bits sit at 28-31 and its low three at 21-23: year 25 (binary 11001) is 3
  // in the high field and 1 in the low.
  const int year = int(((word >> 28) << 3) | ((word >> 21) & 0x07));
  // Seven bits can hold up to 127. Years of 100 and above leave Value invalid but keep the IV and
  // SU flags already set.
  if (year >= 100)
    return t;
  // Hundred-year 0 and 1 both give the 2000s, 2 gives 2100 and 3 gives 2200.
  t.Value = WallClock((hundreds < 2 ? 2000 : 1900 + 100 * hundreds) + year, month, day, hour, minute, 0);
  return t;
}

uint32_t EncodeTypeF(const QDateTime &wallClock) {
  if (!wallClock.isValid())
    return 0;
  const QDate d = wallClock.date();
  const QTime t = wallClock.time();
  if (d.year() < 2000 || d.year() > 2299)
    return 0;
  // 2100-2199 gives (2100-1900)/100 = 2 and 2200-2299 gives 3, matching the decoder. Years
  // 2000-2099 write 0.
  const uint32_t hundreds = d.year() < 2100 ? 0 : uint32_t(d.year() - 1900) / 100;
  const uint32_t year = uint32_t(d.year() % 100);
  return uint32_t(t.minute()) | uint32_t(t.hour()) << 8 | hundreds << 13 | uint32_t(d.day()) << 16 |
         (year & 0x07) << 21 | uint32_t(d.month()) << 24 | (year >> 3) << 28;
}

std::optional<QDate> DecodeTypeG(uint16_t word) {
  const int day = word & 0x1F;
  const int month = (word >> 8) & 0x0F;
  const int year = (((word >> 12) & 0x0F) << 3) | ((word >> 5) & 0x07);
  if (year >= 100)
    return std::nullopt;
  // Type G has no hundred-year field, so every decoded year falls in 2000-2099.
  const QDate date(2000 + year, month, day);
  if (!date.isValid())
    return std::nullopt;
  return date;
}

uint16_t EncodeTypeG(QDate date) {
  if (!date.isValid() || date.year() < 2000 || date.year() > 2099)
    return 0;
  const unsigned year = unsigned(date.year() - 2000);
  return uint16_t(unsigned(date.day()) | (year & 0x07) << 5 | unsigned(date.month()) << 8 |
                  (year >> 3) << 12);
}

TimePoint DecodeTypeI(uint64_t word) {
  TimePoint t;
  t.SummerTime = (word >> 14) & 1;
  t.Invalid = (word >> 15) & 1;
  const int second = int(word & 0x3F);
  const int minute = int((word >> 8) & 0x3F);
  const int hour = int((word >> 16) & 0x1F);
  const int day = int((word >> 24) & 0x1F);
  const int month = int((word >> 32) & 0x0F);
  const int year = int((((word >> 36) & 0x0F) << 3) | ((word >> 29) & 0x07));
  if (year >= 100)
    return t;
  t.Value = WallClock(2000 + year, month, day, hour, minute, second);
  return t;
}

uint64_t EncodeTypeI(const QDateTime &wallClock) {
  if (!wallClock.isValid())
    return 0;
  const QDate d = wallClock.date();
  const QTime t = wallClock.time();
  if (d.year() < 2000 || d.year() > 2099)
    return 0;
  const uint64_t year = uint64_t(d.year() - 2000);
  // Qt's dayOfWeek counts 1 for Monday to 7 for Sunday, the numbering this field uses. The
  // week-of-year bits stay 0.
  return uint64_t(t.second()) | uint64_t(t.minute()) << 8 | uint64_t(t.hour()) << 16 |
         uint64_t(d.dayOfWeek()) << 21 | uint64_t(d.day()) << 24 | (year & 0x07) << 29 |
         uint64_t(d.month()) << 32 | (year >> 3) << 36;
}

QDateTime DecodeDateTimeF(uint32_t word) {
  const QDateTime value = DecodeTypeF(word).Value;
  return value.isValid() ? value : QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
}

bool DecodeDateG(uint16_t word, QDate &date) {
  const std::optional<QDate> d = DecodeTypeG(word);
  if (d)
    date = *d;
  return d.has_value();
}

QString ManufacturerText(uint16_t code) {
  QString text;
  // Shifts of 10, 5 and 0 read the first, second and third letter, and bit 15 is never examined:
  // 0x0421 reads 1, 1, 1, which is "AAA".
  for (int shift : {10, 5, 0}) {
    const int letter = (code >> shift) & 0x1F;
    text += letter >= 1 && letter <= 26 ? QChar(char16_t(u'A' + letter - 1)) : QChar(u'?');
  }
  return text;
}

std::optional<uint16_t> ManufacturerFromText(QStringView text) {
  text = text.trimmed();
  if (text.size() != 3)
    return std::nullopt;
  uint16_t code = 0;
  for (QChar c : text) {
    // toUpper lets lower case through. Any character still outside A-Z after it fails the whole
    // text.
    const char16_t u = c.toUpper().unicode();
    if (u < u'A' || u > u'Z')
      return std::nullopt;
    // Each letter shifts in five more bits, so the first ends up in bits 10-14: "aaa" gives 1, 33,
    // then 1057 (0x0421).
    code = uint16_t(code << 5 | (u - u'A' + 1));
  }
  return code;
}

} // namespace mbus
