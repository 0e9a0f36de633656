// Decoded M-Bus records as the display shows them, and the log dump of a decoded telegram.
#include "data/telegram_decoder.h"

#include "core/log.h"
#include "data/decoder_internal.h"
#include "data/mbustables.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

using namespace mbus;
using namespace mbus::internal;

namespace {

// The display locale (the default locale without group separators) and what fast number
// formatting needs of it. Kept per thread and rebuilt when the default locale changes, so that a
// value costs neither a locale copy nor a detach.
struct NumberFormat {
  QLocale Base;    // the default locale it was built from
  QLocale Display; // Base without group separators
  QChar DecimalPoint;
  bool Plain = false; // ASCII digits and minus sign, a one-character decimal point
};
thread_local const NumberFormat *tlsFrameFormat = nullptr; // set while a telegram is decoded

const NumberFormat &CurrentNumberFormat() {
  if (tlsFrameFormat)
    return *tlsFrameFormat;
  thread_local std::optional<NumberFormat> cache;
  const QLocale current;
  if (!cache || cache->Base != current) {
    NumberFormat f;
    f.Base = current;
    f.Display = current;
    f.Display.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString point = f.Display.decimalPoint();
    f.Plain = f.Display.zeroDigit() == QLatin1String("0") && f.Display.negativeSign() == QLatin1String("-") &&
              point.size() == 1;
    f.DecimalPoint = f.Plain ? point[0] : QLatin1Char('.');
    cache = std::move(f);
  }
  return *cache;
}

// A number as the display shows it: fixed-point digits in ASCII with '.' as the point, and the
// number that text reads as (the value rounded to exactly the shown decimals).
struct Digits {
  char Text[64];
  int Length = 0;
  double Number = 0;
};

// The largest decimal count for which the integer path below is exact: 10^15 is in Pow10's table.
constexpr int kMaxIntegerDecimals = 15;

// Writes n / 10^decimals in fixed point (at least one integer digit), with a minus sign before it
// when `negative`.
void IntegerDigits(uint64_t n, int decimals, bool negative, Digits &out) {
  // The digits of n, with leading zeros up to one more than the decimals ("0.05", not ".05").
  char digits[40];
  int count = int(std::to_chars(digits, digits + 20, n).ptr - digits);
  if (count < decimals + 1) {
    const int zeros = decimals + 1 - count;
    std::memmove(digits + zeros, digits, size_t(count));
    std::fill_n(digits, zeros, '0');
    count = decimals + 1;
  }
  char *p = out.Text;
  if (negative)
    *p++ = '-';
  p = std::copy_n(digits, count - decimals, p);
  if (decimals > 0) {
    *p++ = '.';
    p = std::copy_n(digits + count - decimals, decimals, p);
  }
  out.Length = int(p - out.Text);
}

// Fixed-point digits of `value` with `decimals` decimals, exactly as the display locale would
// write them; false where only the locale can tell (a value halfway between two results, which
// the locale rounds away from zero; a huge value).
bool FastFixedDigits(double value, int decimals, Digits &out) {
  if (!(std::fabs(value) < 1e15))
    return false;
  if (value == 0)
    value = 0.0; // no sign on a zero
  // Most values: scaled by 10^decimals they stay below 2^40, so the product is within 2^-13 of the
  // exact one, and a fraction clearly away from one half rounds as the exact value does. The digits
  // are then those of an integer, and the integer divided by 10^decimals (both exact doubles) is
  // the number the digits read as, correctly rounded.
  if (decimals <= kMaxIntegerDecimals) {
    const double scale = Pow10(decimals);
    const double scaled = std::fabs(value) * scale;
    if (scaled < 0x1p40) {
      const uint64_t whole = uint64_t(scaled); // rounded down (scaled is not negative)
      const double fraction = scaled - double(whole);
      if (std::fabs(fraction - 0.5) > 0x1p-10) {
        const uint64_t n = whole + (fraction > 0.5 ? 1 : 0);
        IntegerDigits(n, decimals, value < 0, out);
        out.Number = value < 0 ? -(double(n) / scale) : double(n) / scale;
        return true;
      }
    }
  }
  // Halfway: value * 10^decimals = n + 1/2 exactly, that is value * 2^(decimals + 1) is odd.
  const double halves = std::ldexp(value, decimals + 1);
  if (std::fabs(halves) < 0x1p53 && halves == std::trunc(halves) && (int64_t(halves) & 1))
    return false; // (from 2^53 on every double is an even integer)
  char *const end = out.Text + sizeof out.Text;
  const auto result = std::to_chars(out.Text, end, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc())
    return false;
  out.Length = int(result.ptr - out.Text);
  const auto read = std::from_chars(out.Text, result.ptr, out.Number);
  return read.ec == std::errc() && read.ptr == result.ptr;
}

// A number shown by the display locale's own formatting, read back.
double ShownNumber(const QString &text) {
  const NumberFormat &f = CurrentNumberFormat();
  if (!f.Plain || text.size() >= 64)
    return f.Display.toDouble(text);
  char digits[64];
  const int length = int(text.size());
  for (int i = 0; i < length; ++i) {
    const QChar c = text[i];
    digits[i] = c == f.DecimalPoint ? '.' : char(c.toLatin1());
  }
  double value = 0;
  const auto result = std::from_chars(digits, digits + length, value);
  return result.ec == std::errc() && result.ptr == digits + length ? value : f.Display.toDouble(text);
}

// The text `target` holds, made empty text when it holds anything else. Writing into it reuses its
// buffer when nobody shares it (the cached record table's entries keep theirs from telegram to
// telegram) and detaches it when somebody does.
QString &TextOf(QVariant &target) {
  if (target.typeId() != QMetaType::QString)
    target = QVariant(QString());
  return *static_cast<QString *>(target.data());
}

// Sets `target` to the digits with the display locale's decimal point.
void SetLocalDigits(QVariant &target, const Digits &digits, QChar point) {
  QString &text = TextOf(target);
  if (text.size() != digits.Length)
    text.resize(digits.Length);
  QChar *out = text.data();
  for (int i = 0; i < digits.Length; ++i)
    out[i] = digits.Text[i] == '.' ? point : QChar(QLatin1Char(digits.Text[i]));
}

// The raw value as a 64-bit integer; false for a value that has none (text, a real out of range).
// The number a raw value of an integer type holds, read as the type it is (faster than QVariant's
// general conversions); false for every other type.
bool RawInteger(const QVariant &raw, int64_t &out) {
  switch (raw.typeId()) {
  case QMetaType::UChar:
    out = raw.value<uchar>();
    return true;
  case QMetaType::Short:
    out = raw.value<short>();
    return true;
  case QMetaType::Int:
    out = raw.value<int>();
    return true;
  case QMetaType::LongLong:
    out = raw.value<qlonglong>();
    return true;
  case QMetaType::UInt:
    out = raw.value<uint>();
    return true;
  default:
    return false;
  }
}

bool RawInt64(const QVariant &raw, int64_t &out) {
  if (RawInteger(raw, out))
    return true;
  if (raw.typeId() != QMetaType::Double)
    return false;
  const double d = raw.value<double>();
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
    return false;
  out = int64_t(d);
  return true;
}

bool RawDouble(const QVariant &raw, double &out) {
  int64_t i = 0;
  if (RawInteger(raw, i)) {
    out = double(i);
    return true;
  }
  if (raw.typeId() != QMetaType::Double)
    return false;
  out = raw.value<double>();
  return std::isfinite(out);
}

// Sets `target` to `value` as "%.*f" text (a decimal count outside 0..18 gives 2) and returns the
// number the text reads as.
double SetFixedText(QVariant &target, double value, int decimals) {
  if (decimals < 0 || decimals > 18)
    decimals = 2;
  const NumberFormat &f = CurrentNumberFormat();
  Digits digits;
  if (f.Plain && FastFixedDigits(value, decimals, digits)) {
    SetLocalDigits(target, digits, f.DecimalPoint);
    return digits.Number;
  }
  const QString text = f.Display.toString(value, 'f', decimals);
  target = text;
  return ShownNumber(text);
}

// As SetFixedText with the patterns "#0.000##" (minDecimals 3, maxDecimals 5) and "#0.00" (2, 2):
// at least one integer digit, no group separators; a value that rounds to zero has no sign.
double SetPatternText(QVariant &target, double value, int minDecimals, int maxDecimals) {
  const NumberFormat &f = CurrentNumberFormat();
  if (std::fabs(value) < 0.5 * Pow10(-maxDecimals))
    value = 0.0;
  Digits digits;
  if (f.Plain && FastFixedDigits(value, maxDecimals, digits)) {
    for (int drop = maxDecimals - minDecimals; drop > 0 && digits.Text[digits.Length - 1] == '0'; --drop)
      --digits.Length;
    SetLocalDigits(target, digits, f.DecimalPoint);
    return digits.Number;
  }
  QString text = f.Display.toString(value, 'f', maxDecimals);
  const QString zero = f.Display.zeroDigit();
  for (int drop = maxDecimals - minDecimals; drop > 0 && text.endsWith(zero); --drop)
    text.chop(zero.size());
  target = text;
  return ShownNumber(text);
}

QString Truncated(const QString &text, int max) {
  return text.size() > max ? text.left(max) : text;
}

} // namespace

mbus::internal::FrameNumberFormat::FrameNumberFormat() {
  tlsFrameFormat = &CurrentNumberFormat();
}
mbus::internal::FrameNumberFormat::~FrameNumberFormat() {
  tlsFrameFormat = nullptr;
}

QString RecordValueText(const QVariant &value) {
  if (value.typeId() == QMetaType::QString)
    return *static_cast<const QString *>(value.constData());
  const QLocale &locale = CurrentNumberFormat().Display;
  switch (value.typeId()) {
  case QMetaType::QDate:
    return locale.toString(value.toDate(), QLocale::ShortFormat);
  case QMetaType::QDateTime:
    return locale.toString(value.toDateTime(), QLocale::ShortFormat);
  case QMetaType::UChar:
  case QMetaType::Short:
  case QMetaType::Int:
  case QMetaType::LongLong:
    return locale.toString(value.toLongLong());
  case QMetaType::UInt:
  case QMetaType::ULongLong:
    return locale.toString(value.toULongLong());
  case QMetaType::Double:
    return locale.toString(value.toDouble(), 'g', 15);
  default:
    return value.toString();
  }
}

void mbus::internal::FormatRecord(const RecordValue &v, TableRecord &r) {
  r.Number = std::numeric_limits<double>::quiet_NaN();
  if (v.RecordKind < kValueKindCount) {
    r.Name = KindTextTable().Names[v.RecordKind];
    r.Units = KindTextTable().Units[v.RecordKind];
  } else {
    r.Name.clear();
    r.Units.clear();
  }
  const QVariant &raw = v.Value;
  const double mul = v.Scale;
  const int e = v.ScaleExponent;
  double x = 0.0;
  const bool numeric = !v.NotANumber && RawDouble(raw, x);
  // The number carries exactly the shown decimals.
  auto number = [&](auto format) {
    if (!numeric) {
      TextOf(r.Value) = kNoValue;
      return;
    }
    const double shown = format();
    if (!v.Invalid)
      r.Number = shown;
  };
  auto fixed = [&](double value, int decimals) {
    return [&r, value, decimals] { return SetFixedText(r.Value, value, decimals); };
  };
  auto pattern5 = [&](double value) { return [&r, value] { return SetPatternText(r.Value, value, 3, 5); }; };
  auto pattern2 = [&](double value) { return [&r, value] { return SetPatternText(r.Value, value, 2, 2); }; };

  switch (v.RecordKind) {
  case rmEnergy_Wh:
    number(fixed(x * mul / 1e6, 6 - e));
    r.Units = QStringLiteral("MWh");
    break;
  case rmEnergy_J:
    number(fixed(x * mul / 1e9, 9 - e));
    r.Units = QStringLiteral("GJ");
    break;
  case rmVolume_m3:
    number(fixed(x * mul, std::abs(e)));
    break;
  case rmMass_kg:
    number(fixed(x * mul / 1000, std::max(0, 3 - e)));
    r.Units = QStringLiteral("t");
    break;
  case rmEnergy_MWh:
    number(fixed(x * mul, e));
    r.Units = QStringLiteral("MWh");
    break;
  case rmEnergy_GJ:
    number(fixed(x * mul, std::abs(e)));
    break;
  case rmEnergy_MCal:
    number(fixed(x * mul / 1000, std::abs(3 - e)));
    r.Units = QStringLiteral("GCal");
    break;
  case rmPower_W:
    number(pattern5(x * mul / 1000));
    r.Units = QStringLiteral("kW");
    break;
  case rmTime_ss:
  case rmOper_ss:
  case rmAver_ss:
  case rmActual_ss:
    number(pattern2(x / 3600));
    r.Units = QStringLiteral("h");
    break;
  case rmTime_min:
  case rmOper_min:
  case rmAver_min:
  case rmActual_min:
    number(pattern2(x / 60));
    r.Units = QStringLiteral("h");
    break;
  case rmTime_hour:
  case rmOper_hour:
  case rmAver_hour:
  case rmActual_hour:
    r.Units = QStringLiteral("h");
    r.Value = raw; // shown as it is
    if (numeric && !v.Invalid)
      r.Number = x;
    break;
  case rmTime_days:
  case rmOper_days:
  case rmAver_days:
  case rmActual_days:
    number(pattern2(x * 24));
    r.Units = QStringLiteral("h");
    break;
  case rmPower_J_h:
    r.Value = raw; // unscaled
    if (numeric && !v.Invalid)
      r.Number = x;
    break;
  case rmTimePoint_0: {
    int64_t i = 0;
    QDate date;
    if (RawInt64(raw, i) && mbus::DecodeDateG(uint16_t(i), date) && date != QDate(2000, 1, 1))
      r.Value = date;
    else
      TextOf(r.Value) = kNoValue;
    r.Units.clear();
    break;
  }
  case rmTimePoint_1: {
    int64_t i = 0;
    // A 48-bit integer field holds type I (with seconds), every other one type F in its low 32 bits.
    QDateTime dt;
    if (RawInt64(raw, i))
      dt = v.ValSize == 0x6 ? mbus::DecodeTypeI(uint64_t(i)).Value : mbus::DecodeDateTimeF(uint32_t(i));
    if (dt.isValid() && dt != QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC))
      r.Value = dt;
    else
      TextOf(r.Value) = kNoValue;
    r.Units.clear();
    break;
  }
  case rmError:
  case rmErrorFlag: {
    int64_t i = 0;
    TextOf(r.Value) =
        RawInt64(raw, i)
            ? QStringLiteral("%1").arg(ErrorCodeMap(uint32_t(i)), 4, 16, QLatin1Char('0')).toUpper()
            : kNoValue;
    r.Units.clear();
    break;
  }
  default: // rmPower_MW, rmPower_GJ_h and every other kind
    if (raw.typeId() == QMetaType::QString && !v.NotANumber)
      r.Value = raw; // text of a variable-length field
    else
      number(pattern5(x * mul));
    break;
  }

  if (v.NotANumber)
    TextOf(r.Value) = kNoValue; // whatever the kind: the field holds no number
  if (!v.UnitText.isEmpty())
    r.Units = v.UnitText;

  // Name composition (most records keep their kind's name as it is).
  if (v.ValUnit > 0 || !v.ExtName.isEmpty() || v.ValFunc != 0) {
    QString name = r.Name;
    if (v.ValUnit > 0)
      name = Truncated(name + QString::number(v.ValUnit), kMaxNameLength);
    if (!v.ExtName.isEmpty()) {
      if (v.ExtRecordKind == rmNone)
        name = v.ExtName;
      else if (v.ExtRecordKind == rmName_ExtName)
        name = name + QLatin1Char(' ') + v.ExtName;
      else
        name = v.ExtName + QLatin1Char(' ') + name;
      name = Truncated(name, kMaxNameLength);
    }
    switch (v.ValFunc) {
    case 1:
      name = QStringLiteral("Max ") + name;
      break;
    case 2:
      name = QStringLiteral("Min ") + name;
      break;
    case 3:
      if (!name.contains(QLatin1String("Error")))
        name = QStringLiteral("Error ") + name;
      break;
    default:
      break;
    }
    r.Name = Truncated(name, kMaxNameLength);
  }
  if (r.Units.size() > kMaxUnitsLength)
    r.Units.truncate(kMaxUnitsLength);
}

void FormatRecordValue(RecordValue &v) {
  TableRecord &r = v.FullNames;
  r.Index = 0;
  r.iValue.clear();
  r.iDIF.clear();
  r.iVIF.clear();
  r.iMul = 1.0;
  FormatRecord(v, r);
  v.Value = r.Value;
}

void DumpFullRecord(const DecodedTelegram &record) {
  if (!LogActive())
    return;
  FillText(
      QStringLiteral("\r**************** %1 ****************").arg(RecordValueText(record.Rec[0].Value)));
  for (int k = 1; k < record.Count && k < kMaxFullRecords; ++k) {
    AddColorHEXString({ColorBytes{record.xVal[k].DIF, 0xA6CAF0}});
    FillText(QStringLiteral("\t\t%1. %2 %3 %4")
                 .arg(k, 3)
                 .arg(record.Rec[k].Name, RecordValueText(record.Rec[k].Value), record.Rec[k].Units));
  }
  FillText(QStringLiteral("\r*******************************************************"));
}
