#pragma once
// The one reading of numbers and option values on z7cfg's command line, so that every option and
// argument takes the same forms: ASCII digits only, a minus sign only where a value may be
// negative, no blanks, no '+', no leading zeros (an identification number aside, whose zeros are
// digits of it), and the range checked before anything is sent.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// A whole number lo..hi: "0" or ASCII digits not starting with 0, with a '-' in front only when
// `lo` is negative ("-0" is no number). Nothing for any other text or a number out of the range.
std::optional<long long> ParseCliNumber(QStringView text, long long lo, long long hi);

// An identification number: `minDigits` to `maxDigits` ASCII digits, leading zeros included.
bool IsCliDigitString(QStringView text, int minDigits, int maxDigits);

// A decimal value >= 0: a whole number as ParseCliNumber takes it, then at most one '.' or ','
// followed by ASCII digits ("12", "12.5", "12,5", "0.25").
bool IsCliDecimal(QStringView text);

// The power of ten of the last significant digit of a decimal text that IsCliDecimal takes, so
// that the value is a whole multiple of 10^result: "1.2345" -4, "1.2300" -2, "1500" 2. 0 for zero.
int CliDecimalExponent(QStringView text);

// A primary address an option can name: 0..250, or 254 (the point-to-point address of the optical
// head). 255 is the broadcast no meter acknowledges, 251 and 252 are reserved, and 253 is the
// address of a meter selected by its identification number (--id).
std::optional<int> ParseCliAddress(QStringView text);

// The first option that `args` gives twice ("-v" and "--verbose" are one option), or an empty
// text. An option is an argument starting with "--", or "-v".
QString RepeatedOption(const QStringList &args);
