#pragma once
// Number texts of the editor: the user's locale decides the decimal separator everywhere.

#include <QLocale>
#include <QString>

// Formats value with a number pattern: 0 is a digit always shown, # a digit shown only when
// significant, the point stands for the locale's decimal separator, E+0 / E-0 (more zeros: more
// digits) an exponent. Up to three sections separated by ";" format positive, negative and zero
// values; an empty or missing section means the first (a negative value then gets a minus sign).
QString FormatFloat(const QString &pattern, double value, const QLocale &locale = QLocale());

// The shortest general text of value: up to 15 significant digits, trailing zeros dropped,
// exponent form ("1E20", "1E-5") only for very large or very small values.
QString FloatToStr(double value, const QLocale &locale = QLocale());

// Converts a text to a finite number with the locale's decimal separator. Group separators, empty
// texts, a lone sign, letters and values beyond the double range fail: ok is false, 0 returned.
double TextToFloat(const QString &text, bool *ok, const QLocale &locale = QLocale());

// The leading part of text made of decimal digits and at most one decimal separator of the
// locale; it stops at the first other character or at a second separator ("12,5 m3" -> "12,5").
QString NumericPrefix(const QString &text, const QLocale &locale = QLocale());
