/*
 * Turns doubles into locale texts and back for the editor. FormatFloat picks a pattern section and
 * reduces it to digit counts with ParseSection. Qt's QString::number, which always writes '.',
 * does the rounding. FixedDigits then trims and pads those digits, and only after that is the
 * locale's decimal separator put in. Non-finite values go to FloatToStr. TextToFloat and
 * NumericPrefix go the other way, parsing or cutting user text with the same locale separator.
 * Calls share no state.
 */
#include "editor/number_text.h"

#include <QStringList>

#include <cmath>

namespace {

// One section of a number pattern, reduced to what the editor's patterns use.
struct PatternSection {
  // A '#' before the point adds nothing, so "#0" and "0" both count one.
  int IntZeros = 0; // digits always shown before the separator
  int DecMin = 0;   // decimals always shown
  int DecMax = 0;   // decimals shown when significant
  bool Exponent = false;
  bool ExpPlus = false; // "E+": the sign is always shown; "E-": only a minus
  int ExpDigits = 0;
};

// Any character other than 0, #, the point and an E+/E- marker is skipped, so literal text in a
// pattern never reaches the output, and parsing ends after the exponent zeros. Example: "0.000E+0"
// gives IntZeros 1, DecMin 3, DecMax 3, ExpPlus and ExpDigits 1.
PatternSection ParseSection(const QString &section) {
  PatternSection s;
  bool afterPoint = false;
  for (int k = 0; k < section.size(); ++k) {
    const QChar ch = section[k];
    if ((ch == 'E' || ch == 'e') && k + 1 < section.size() &&
        (section[k + 1] == '+' || section[k + 1] == '-')) {
      s.Exponent = true;
      s.ExpPlus = section[k + 1] == '+';
      for (k += 2; k < section.size() && section[k] == '0'; ++k)
        ++s.ExpDigits;
      break;
    }
    if (ch == '.') {
      afterPoint = true;
    } else if (ch == '0') {
      if (afterPoint) {
        ++s.DecMin;
        ++s.DecMax;
      } else {
        ++s.IntZeros;
      }
    } else if (ch == '#' && afterPoint) {
      ++s.DecMax;
    }
  }
  return s;
}

// Digits of a non-negative value as "int" and "frac" with the section's digit counts applied.
void FixedDigits(const QString &fixed, const PatternSection &s, QString &intPart, QString &frac) {
  // Trailing zeros are chopped only down to DecMin: "138.510000" under "0.0#####" leaves frac
  // "51". A lone "0" integer part is dropped when the pattern asks for no integer zeros.
  const qsizetype dot = fixed.indexOf('.');
  intPart = dot < 0 ? fixed : fixed.left(dot);
  frac = dot < 0 ? QString() : fixed.mid(dot + 1);
  while (frac.size() > s.DecMin && frac.endsWith('0'))
    frac.chop(1);
  if (s.IntZeros == 0 && intPart == "0")
    intPart.clear();
  while (intPart.size() < s.IntZeros)
    intPart.prepend('0');
}

// Non-digits are ignored and an empty text counts as all zero.
bool AllZero(const QString &digits) {
  for (QChar ch : digits)
    if (ch.isDigit() && ch != '0')
      return false;
  return true;
}

} // namespace

QString FormatFloat(const QString &pattern, double value, const QLocale &locale) {
  if (!std::isfinite(value))
    return FloatToStr(value, locale);
  const QStringList sections = pattern.split(';');
  QString section = sections[0];
  bool minus = false;
  // A negative value with its own section is formatted by its magnitude, and no minus is added
  // here. Without such a section, the first section is used and the minus flag is set.
  if (value < 0) {
    if (sections.size() > 1 && !sections[1].isEmpty())
      section = sections[1];
    else
      minus = true;
  } else if (value == 0 && sections.size() > 2 && !sections[2].isEmpty()) {
    section = sections[2];
  }
  const PatternSection s = ParseSection(section);
  const double mag = std::fabs(value);
  const QString dec = locale.decimalPoint();
  QString intPart, frac, exponent;
  if (s.Exponent) {
    int exp = 0;
    QString mantissa = "0";
    if (mag != 0) {
      // 'e' gives a correctly rounded, normalised mantissa: "1.23457e+04".
      const QString e = QString::number(mag, 'e', s.DecMax);
      // With DecMax 3, 12345.6 gives "1.235e+04", so the mantissa is "1.235" and exp is 4. A carry
      // stays normalised: 9.9996 gives "1.000e+01".
      const qsizetype at = e.indexOf('e');
      mantissa = e.left(at);
      exp = e.mid(at + 1).toInt();
    } else if (s.DecMax > 0) {
      // Zero keeps exponent 0, so "0.000E+0" shows 0,000E+0 in a comma locale.
      mantissa = "0." + QString(s.DecMax, '0');
    }
    FixedDigits(mantissa, s, intPart, frac);
    // rightJustified only pads: an exponent of 12 with one exponent digit stays "12".
    QString digits = QString::number(std::abs(exp)).rightJustified(s.ExpDigits, '0');
    exponent = "E" + QString(exp < 0 ? "-" : (s.ExpPlus ? "+" : "")) + digits;
  } else {
    FixedDigits(QString::number(mag, 'f', s.DecMax), s, intPart, frac);
  }
  QString text = intPart;
  if (!frac.isEmpty())
    text += dec + frac;
  // This happens when no integer zero is asked for and every digit was trimmed, e.g. value 0 with
  // ".##".
  if (text.isEmpty())
    text = "0";
  text += exponent;
  // The sign is dropped when every shown digit is zero, so -0.0001 with "0.00" gives "0.00", not
  // "-0.00".
  if (minus && !(AllZero(intPart) && AllZero(frac)))
    text.prepend('-');
  return text;
}

QString FloatToStr(double value, const QLocale &locale) {
  if (std::isnan(value))
    return "NAN";
  if (std::isinf(value))
    return value > 0 ? "INF" : "-INF";
  // The 'g' form drops trailing zeros. The exponent is rewritten from its integer value, so
  // "1e+20" becomes "1E20" and "1e-05" becomes "1E-5".
  QString g = QString::number(value, 'g', 15);
  QString exponent;
  const qsizetype at = g.indexOf('e');
  if (at >= 0) {
    const int exp = g.mid(at + 1).toInt();
    exponent = "E" + QString::number(exp);
    g.truncate(at);
  }
  g.replace('.', locale.decimalPoint());
  return g + exponent;
}

double TextToFloat(const QString &text, bool *ok, const QLocale &locale) {
  QLocale loc(locale);
  // With this option, a text holding the locale's group separator, such as "1.234,5" where '.'
  // groups, fails instead of being read as 1234.5.
  loc.setNumberOptions(loc.numberOptions() | QLocale::RejectGroupSeparator);
  bool good = false;
  double v = loc.toDouble(text.trimmed(), &good);
  // An overflowing text such as "1e400" gives a non-finite value and is reported as a failure with
  // 0.
  if (!good || !std::isfinite(v)) {
    good = false;
    v = 0;
  }
  if (ok)
    *ok = good;
  return v;
}

// No sign is taken, so "-5" gives an empty text. A separator of several characters is matched
// whole, and with a comma separator "1,2,3" gives "1,2".
QString NumericPrefix(const QString &text, const QLocale &locale) {
  const QString dec = locale.decimalPoint();
  bool seenSeparator = false;
  qsizetype k = 0;
  while (k < text.size()) {
    const QChar ch = text[k];
    if (ch >= '0' && ch <= '9') {
      ++k;
    } else if (!dec.isEmpty() && !seenSeparator && QStringView(text).mid(k).startsWith(dec)) {
      seenSeparator = true;
      k += dec.size();
    } else {
      break;
    }
  }
  return text.left(k);
}
