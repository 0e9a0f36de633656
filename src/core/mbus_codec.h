#pragma once
// The EN 13757-3 codings that the telegram decoder, the frame layer, z7cfg and the simulated meter
// share: packed BCD numbers (type A), the date and time types F, G and I, and the three-letter
// manufacturer code.
//
// Meter time is the meter's own wall-clock time. A decoded date-time holds the fields exactly as
// the meter sent them in a QDateTime marked Qt::UTC, so that no time-zone or daylight-saving rule
// of the PC can shift, drop or double an hour; compare it only with values made the same way. An
// encoder takes the date and time fields of the value it is given as they are, whether it is marked
// local, UTC or an offset: a caller that holds a PC time chooses the wall clock first (the set-clock
// command sends the PC's local time, or UTC plus an offset).

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace mbus {

// ---- Packed BCD, least significant byte first

// The longest BCD field of a telegram is the 9-byte variable-length one (LVAR 0xC9): 18 digits,
// which int64_t holds even when every nibble is F.
constexpr int kMaxBcdBytes = 9;

// A nibble of A to F is no decimal digit. EN 13757-3 lets a meter fill a BCD field with such codes
// when it has no value to give (a field of all F is "no value", E and the other codes mark errors);
// the only one with a meaning as a number is F in the most significant digit of a signed field, the
// minus sign.
//
// True when every nibble of the `count` bytes is 0-9; with `signNibble` the most significant one
// may also be F.
bool BcdIsNumber(const uint8_t *bytes, int count, bool signNibble);

// The number of the field, or nothing when BcdIsNumber(bytes, count, signNibble) is false or `count`
// is outside 0..kMaxBcdBytes. A leading F (with `signNibble`) makes the rest negative.
std::optional<int64_t> BcdNumber(const uint8_t *bytes, int count, bool signNibble = true);

// The lenient reading used for identification and fabrication numbers: `count` is clamped to
// 0..kMaxBcdBytes; a most significant byte of 0xF0 or above marks a negative number and counts with
// its low nibble only; other nibbles above 9 are not rejected and count with their binary value
// (0x0A reads as 10).
int64_t BcdToInt64(const uint8_t *bytes, int count);

// `value` modulo 10^digits as packed BCD in the low 4 * `digits` bits (`digits` 0..16).
uint64_t IntToBcd(uint64_t value, int digits);

// ---- Date and time

// A decoded date-time word.
struct TimePoint {
  QDateTime Value;         // the wall-clock date and time (Qt::UTC); invalid when a field is out of range
  bool Invalid = false;    // IV: the meter marks its clock as not valid
  bool SummerTime = false; // SU: daylight-saving time was in force
};

// Type F, 32 bits: minute in bits 0-5, IV bit 7, hour 8-12, hundred-year 13-14, SU bit 15, day
// 16-20, year modulo 100 with its low three bits in 21-23 and its high four in 28-31, month 24-27.
// The year is 2000 + year for a hundred-year field of 0 or 1 and 1900 + 100 * hundred-year + year
// for 2 and 3. (EN 13757-3 reads a hundred-year of 0 as the 1900s, with the advice to take 0-80 as
// 2000-2080 for meters that do not fill the field; no meter this tool serves has a clock before
// 2000 and the tool itself writes 0 for 2000-2099, so 0 is always this century here.)
// Seconds are not part of the type. An impossible field (minute 60 or more, hour above 23, day 0,
// month 0 or above 12, year 100 or more, a day the month does not have) gives an invalid Value;
// 0 and 0xFFFFFFFF are such words.
TimePoint DecodeTypeF(uint32_t word);
// The word of a date-time in 2000-2299 (hundred-year 0 for 2000-2099, as meters that ignore the
// field expect), seconds dropped, IV and SU 0. Any other or an invalid date-time gives 0.
uint32_t EncodeTypeF(const QDateTime &wallClock);

// Type G, 16 bits: day in bits 0-4, year modulo 100 with its low three bits in 5-7 and its high
// four in 12-15, month 8-11; the year is 2000 + year. Nothing for 0, 0xFFFF and any impossible date.
std::optional<QDate> DecodeTypeG(uint16_t word);
// The word of a date in 2000-2099; 0 for any other or an invalid date.
uint16_t EncodeTypeG(QDate date);

// Type I, 48 bits: second in bits 0-5, minute 8-13, SU bit 14, IV bit 15, hour 16-20, day of the
// week 21-23 (1 Monday .. 7 Sunday, 0 not given), day 24-28, year modulo 100 with its low three bits
// in 29-31 and its high four in 36-39, month 32-35, week of the year 40-45 (0 not given); the year
// is 2000 + year. Bits 6, 7, 46 and 47 (leap year and daylight-saving deviation) are not read. An
// impossible field gives an invalid Value; the day of the week is not checked against the date.
TimePoint DecodeTypeI(uint64_t word);
// The word of a date-time in 2000-2099 with its day of the week, week 0, IV and SU 0; 0 for any
// other or an invalid date-time.
uint64_t EncodeTypeI(const QDateTime &wallClock);

// How the tool shows a type F word: the date-time with the IV and SU flags not examined, and
// 1 January 2000 00:00 (Qt::UTC) for every word that holds no date-time.
QDateTime DecodeDateTimeF(uint32_t word);
// How the tool shows a type G word: false for a word that holds no date.
bool DecodeDateG(uint16_t word, QDate &date);

// ---- Manufacturer code

// The three letters of an EN 13757-3 manufacturer field (the FLAG identifier of EN 62056-21):
// first letter in bits 10-14, second in 5-9, third in 0-4, each 1-26 for A-Z; bit 15 is not part of
// the code. A five-bit value that is no letter (0 or 27-31) shows as '?', so "KUV" is 0x2EB6 and
// 0x0000 is "???".
QString ManufacturerText(uint16_t code);
// The inverse: three letters A-Z (either case, surrounding white space ignored) as the 15-bit code;
// nothing for any other text.
std::optional<uint16_t> ManufacturerFromText(QStringView text);

} // namespace mbus
