/*
 * Checks and converts command-line texts by hand, one character at a time, so only ASCII digits
 * count and no blank, '+' or other sign slips through. IsWholeDigits is the shared rule for whole
 * numbers; ParseCliNumber, IsCliDecimal and ParseCliAddress build on it, and RepeatedOption looks
 * only at option names.
 */
#include "cli_args.h"

#include <QSet>

namespace {
bool IsAsciiDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

bool AllAsciiDigits(QStringView text) {
  for (QChar c : text)
    if (!IsAsciiDigit(c))
      return false;
  // An empty view passes the loop untouched, so this keeps "" from counting as digits.
  return !text.isEmpty();
}

// Digits of a whole number without its sign: "0", or digits not starting with 0.
bool IsWholeDigits(QStringView digits) {
  // "0" and "70" pass; "07" and "" fail.
  return AllAsciiDigits(digits) && (digits.size() == 1 || digits[0] != u'0');
}
} // namespace

std::optional<long long> ParseCliNumber(QStringView text, long long lo, long long hi) {
  const bool negative = text.startsWith(u'-');
  const QStringView digits = negative ? text.mid(1) : text;
  if (negative && lo >= 0)
    return std::nullopt;
  // 18 digits fit a long long whatever they are; anything longer is out of every range here.
  if (!IsWholeDigits(digits) || digits.size() > 18 || (negative && digits == u"0"))
    return std::nullopt;
  long long v = 0;
  for (QChar c : digits)
    v = v * 10 + (c.unicode() - u'0');
  // At most 18 digits were summed, so the value and its negation cannot overflow.
  if (negative)
    v = -v;
  if (v < lo || v > hi)
    return std::nullopt;
  return v;
}

bool IsCliDigitString(QStringView text, int minDigits, int maxDigits) {
  return AllAsciiDigits(text) && text.size() >= minDigits && text.size() <= maxDigits;
}

bool IsCliDecimal(QStringView text) {
  qsizetype point = text.indexOf(u'.');
  // A '.' is looked for first, so in "1,2.3" the point is the '.' and the whole part "1,2" then
  // fails.
  if (point < 0)
    point = text.indexOf(u',');
  if (point < 0)
    return IsWholeDigits(text);
  // The fraction must hold at least one digit: "12." fails.
  return IsWholeDigits(text.left(point)) && AllAsciiDigits(text.mid(point + 1));
}

int CliDecimalExponent(QStringView text) {
  qsizetype point = text.indexOf(u'.');
  if (point < 0)
    point = text.indexOf(u',');
  const QStringView whole = point < 0 ? text : text.left(point);
  const QStringView fraction = point < 0 ? QStringView() : text.mid(point + 1);
  // Trailing zeros of the fraction are skipped: for "1.2300" the loop stops at i = 2 and returns
  // -2.
  for (qsizetype i = fraction.size(); i > 0; --i)
    if (fraction[i - 1] != u'0')
      return -int(i);
  int zeros = 0;
  for (qsizetype i = whole.size(); i > 0 && whole[i - 1] == u'0'; --i)
    ++zeros;
  // Reached only when the fraction has no significant digit: "1500" gives 2, while "0" and "0.00"
  // count as many zeros as the whole part has digits and give 0.
  return zeros == whole.size() ? 0 : zeros;
}

std::optional<int> ParseCliAddress(QStringView text) {
  const std::optional<long long> v = ParseCliNumber(text, 0, 254);
  // 251, 252 and 253 are inside ParseCliNumber's range and refused here; 254 passes.
  if (!v || (*v > 250 && *v != 254))
    return std::nullopt;
  return int(*v);
}

QString RepeatedOption(const QStringList &args) {
  QSet<QString> seen;
  for (const QString &a : args) {
    if (!a.startsWith(QLatin1String("--")) && a != QLatin1String("-v"))
      continue;
    // "-v" is folded into "--verbose" so "-v --verbose" is found as a repeat; the argument is
    // returned as the user wrote it.
    const QString name = a == QLatin1String("-v") ? QStringLiteral("--verbose") : a;
    if (seen.contains(name))
      return a;
    seen.insert(name);
  }
  return QString();
}
