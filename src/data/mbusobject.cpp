#include "data/mbusobject.h"

#include "core/log.h"
#include "data/mbustables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

using namespace mbus;

namespace {

constexpr int kMaxNameLength = 250;
constexpr int kMaxUnitsLength = 30;
// Offsets in a long frame.
constexpr int kAddressOffset = 5;
constexpr int kIdOffset = 7;
constexpr int kManufacturerOffset = 11;
constexpr int kVersionOffset = 13;
constexpr int kFirstRecordOffset = 19;
// DIFs of the special functions that are no data record.
constexpr uint8_t kEndOfRecords = 0x0F;      // manufacturer data follow
constexpr uint8_t kMoreRecordsFollow = 0x1F; // as 0x0F, and the meter has more records to send
constexpr uint8_t kIdleFiller = 0x2F;
const QString kNoValue = QStringLiteral("- - -");

// Exact powers of ten for every exponent the VIF tables can produce.
double Pow10(int e) {
  static constexpr double table[] = {1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
                                     1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,  1e3,  1e4,  1e5,  1e6,
                                     1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13, 1e14, 1e15};
  if (e < -15 || e > 15)
    return std::pow(10.0, e);
  return table[e + 15];
}

QString FromTable(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Names and units of the value kinds, converted once into text that lives as long as the program:
// a record takes its kind's texts as raw-data strings, without allocating or counting references.
struct KindTexts {
  std::array<QString, kValueKindCount> Names, Units;
  KindTexts() {
    for (int k = 0; k < kValueKindCount; ++k) {
      Names[size_t(k)] = Permanent(ValueKindTable[size_t(k)].Name);
      Units[size_t(k)] = Permanent(ValueKindTable[size_t(k)].Units);
    }
  }

private:
  std::array<QString, 2 * kValueKindCount> FStorage;
  int FStored = 0;
  QString Permanent(std::string_view text) {
    const QString &stored = FStorage[size_t(FStored++)] = FromTable(text);
    return QString::fromRawData(stored.constData(), stored.size());
  }
};
const KindTexts &KindTextTable() {
  static const KindTexts *texts = new KindTexts; // never freed: copies of its texts may outlive any order
  return *texts;
}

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

// Looks the display locale up once for all the values of one telegram.
class FrameNumberFormat {
public:
  FrameNumberFormat() { tlsFrameFormat = &CurrentNumberFormat(); }
  ~FrameNumberFormat() { tlsFrameFormat = nullptr; }
  FrameNumberFormat(const FrameNumberFormat &) = delete;
  FrameNumberFormat &operator=(const FrameNumberFormat &) = delete;
};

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

// Sets `target` to the bytes, in its own buffer when nobody else shares it and it is large enough.
// A new buffer has room for any usual record header, so that a table entry's buffer serves every
// record that comes to the entry.
void SetBytes(QByteArray &target, const uint8_t *bytes, int size) {
  constexpr int kHeaderRoom = 16;
  if (!target.isDetached() || target.capacity() < size) {
    target.clear();
    target.reserve(std::max(size, kHeaderRoom));
  }
  if (target.size() != size)
    target.resize(size);
  std::memcpy(target.data(), bytes, size_t(size));
}
void SetBytes(QByteArray &target, const QByteArray &bytes) {
  SetBytes(target, reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
}

// Reads `size` bytes little-endian; the caller has checked the bounds.
uint64_t ReadLE(const uint8_t *p, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

void ApplyRange(const VifRange &row, uint8_t code, RecordValue &v) {
  switch (row.Action) {
  case vaKind:
  case vaPlainText:
    v.RecordKind = row.KindStep ? ValueKind(row.Kind + (code - row.First)) : row.Kind;
    if (row.HasExp) {
      v.Scale = Pow10((code & row.ExpMask) + row.ExpBias);
      v.ScaleExponent = (code & row.ScaleExponentMask) + row.ScaleExponentBias;
    }
    break;
  case vaNone:
    v.RecordKind = rmNone;
    break;
  default:
    break;
  }
}

// Duration extension: the current kind moves to ExtRecordKind and the record becomes a duration.
void DurationChange(RecordValue &v, uint8_t vife) {
  v.ExtRecordKind = v.RecordKind;
  v.RecordKind = ValueKind(rmAver_ss + (vife & 3));
}

// Text of a combinable extension after a primary VIF (appended; every text starts with a blank).
void AppendVIFEText(RecordValue &v, uint8_t vife) {
  static const char *const group2[16] = {" per second", " per minute", " per hour", " per day",
                                         " per week",   " per month",  " per year", " per measurement",
                                         nullptr,       nullptr,       nullptr,     nullptr,
                                         " per liter",  " per m3",     " per kg",   " per K (Kelvin)"};
  static const char *const group3[16] = {" per kWh",
                                         " per GJ",
                                         " per kW",
                                         " per (K*l)",
                                         " per V",
                                         " per A",
                                         " by sek",
                                         " by sek/V",
                                         " by sek/A",
                                         " date",
                                         nullptr,
                                         " accumulated positive",
                                         " accumulated negative",
                                         nullptr,
                                         nullptr,
                                         nullptr};
  const int group = (vife >> 4) & 7;
  const int low = vife & 0x0F;
  switch (group) {
  case 2:
    if (low >= 8 && low <= 11)
      v.ExtName += QString((low & 2) ? " pulse on output %1" : " pulse on input %1").arg(low & 1);
    else
      v.ExtName += QLatin1String(group2[low]);
    break;
  case 3:
    if (group3[low])
      v.ExtName += QLatin1String(group3[low]);
    break;
  case 4:
    v.ExtName += (vife & 8) ? QLatin1String(" upper limit") : QLatin1String(" lower limit");
    if (!(vife & 4))
      v.ExtName += QLatin1String(" first");
    break;
  case 5:
    v.ExtName += (vife & 8) ? QLatin1String(" upper limit") : QLatin1String(" lower limit");
    DurationChange(v, vife);
    break;
  case 6:
    if (vife & 4) {
      if (vife & 1) {
        v.ExtName += QLatin1String(" date&time");
        v.RecordKind = rmTimePoint_1;
      } else {
        v.ExtName += QLatin1String(" date");
        v.RecordKind = rmTimePoint_0;
      }
    } else {
      v.ExtName += QLatin1String(" duration");
      DurationChange(v, vife);
    }
    break;
  default:
    break;
  }
}

// Text of the one extension byte after an FB code (replaces ExtName).
QString FbExtensionText(uint8_t vife) {
  static const char *const group2[16] = {"per second",
                                         "per minute",
                                         "per hour",
                                         "per day",
                                         "per week",
                                         "per month",
                                         "per year",
                                         "per revolution / measurement",
                                         "increment per input pulse on input channel number 0",
                                         "increment per input pulse on input channel number 1",
                                         "increment per output pulse on output channel number 0",
                                         "increment per output pulse on output channel number 1",
                                         "per litre",
                                         "per m3",
                                         "per kg",
                                         "per K (Kelvin)"};
  static const char *const group3[16] = {"per kWh",
                                         "per GJ",
                                         "per kW",
                                         "per (K*l) (Kelvin*litre)",
                                         "per V (volt)",
                                         "per A (ampere)",
                                         "multiplied by s",
                                         "multiplied by s / V",
                                         "multiplied by s / A",
                                         "start date(/time) of a, b",
                                         "",
                                         "accumulated positive",
                                         "accumulated negative",
                                         "",
                                         "",
                                         ""};
  const int group = (vife >> 4) & 7;
  if (group == 2)
    return QLatin1String(group2[vife & 0x0F]);
  if (group == 3)
    return QLatin1String(group3[vife & 0x0F]);
  return QString();
}

// DIF and DIFEs from `pos`; returns the position after the last DIFE, or -1 when the chain runs
// to `limit`. Bits that would land beyond bit 62 of a field are dropped, so the fields stay
// non-negative whatever the number of DIFEs.
int DecodeDIF(const uint8_t *b, int pos, int limit, RecordValue &v) {
  const uint8_t dif = b[pos];
  v.ValSize = dif & 0x0F;
  v.ValFunc = (dif >> 4) & 3;
  v.ValStorage = (dif >> 6) & 1;
  uint8_t prev = dif;
  for (int k = 1; prev & 0x80; ++k) {
    if (++pos >= limit)
      return -1;
    const uint64_t e = b[pos];
    const int unitBit = k - 1;
    const int tariffBit = 2 * (k - 1);
    const int storageBit = 4 * (k - 1) + 1;
    if (unitBit < 63)
      v.ValUnit |= int64_t(((e >> 6) & 1) << unitBit);
    if (tariffBit < 63)
      v.ValTariff |= int64_t((((e >> 4) & 3) << tariffBit) & uint64_t(std::numeric_limits<int64_t>::max()));
    if (storageBit < 63)
      v.ValStorage |= int64_t(((e & 0x0F) << storageBit) & uint64_t(std::numeric_limits<int64_t>::max()));
    prev = uint8_t(e);
  }
  return pos + 1;
}

// VIF and VIFEs from `pos`; returns the position one past the last byte examined, or -1 when the
// header runs to `limit`.
int DecodeVIF(const uint8_t *b, int pos, int limit, RecordValue &v) {
  const uint8_t vif = b[pos];
  const uint8_t code = vif & 0x7F;

  auto fbTable = [&](int p) -> int {
    if (++p >= limit)
      return -1;
    const uint8_t e = b[p];
    if (const VifRange *row = VifRow<FbVifTable>(e & 0x7F))
      ApplyRange(*row, e & 0x7F, v);
    if (e & 0x80) {
      if (++p >= limit)
        return -1;
      v.ExtRecordKind = rmName_ExtName;
      v.ExtName = FbExtensionText(b[p]);
    }
    return p + 1;
  };
  auto fdTable = [&](int p) -> int {
    uint8_t e;
    do {
      if (++p >= limit)
        return -1;
      e = b[p];
      const VifRange *row = VifRow<FdVifTable>(e & 0x7F);
      if (row->Action == vaSkipNext) {
        ++p;
        break;
      }
      ApplyRange(*row, e & 0x7F, v);
    } while (e & 0x80);
    return p + 1;
  };

  if (code == 0x7B)
    return fbTable(pos);
  if (code == 0x7D)
    return fdTable(pos);

  const VifRange *row = VifRow<PrimaryVifTable>(code);
  ApplyRange(*row, code, v);
  int p = pos;
  if (row->Action == vaPlainText) {
    // The unit as plain text: a length byte and the text (last character first) follow the VIF
    // itself; the VIFEs, when the VIF's extension bit asks for them, come after the text.
    if (p + 1 >= limit)
      return -1;
    const int length = b[p + 1];
    if (length > limit - (p + 2))
      return -1;
    QByteArray text(reinterpret_cast<const char *>(b + p + 2), length);
    std::reverse(text.begin(), text.end());
    v.UnitText = QString::fromLatin1(text);
    p += 1 + length;
  }
  if (!(vif & 0x80))
    return p + 1;
  uint8_t previous = vif;
  while (previous & 0x80) {
    if (++p >= limit)
      return -1;
    v.ExtName += KindTextTable().Names[v.RecordKind];
    AppendVIFEText(v, b[p]);
    previous = b[p];
  }
  return p + 1;
}

// The bytes as hex digits, most significant byte first.
QString HexDigits(const uint8_t *p, int count) {
  QByteArray bytes(reinterpret_cast<const char *>(p), count);
  std::reverse(bytes.begin(), bytes.end());
  return QString::fromLatin1(bytes.toHex().toUpper());
}

// True when every digit of the packed BCD is 0-9; with `signNibble` the most significant digit may
// also be F, the minus sign.
bool BcdIsNumber(const uint8_t *p, int count, bool signNibble) {
  for (int i = 0; i < count; ++i) {
    const uint8_t high = p[i] >> 4, low = p[i] & 0x0F;
    if (low > 9 || (high > 9 && !(signNibble && i == count - 1 && high == 0x0F)))
      return false;
  }
  return true;
}

// A BCD data field. Digits A-F (other than the minus sign F leading a signed field) are no number:
// the value is then the field's hex digits as text and `notANumber` is set, so that the record is
// shown as invalid instead of as a number.
QVariant BcdValue(const uint8_t *p, int count, bool signNibble, bool negate, bool &notANumber) {
  if (!BcdIsNumber(p, count, signNibble)) {
    notANumber = true;
    return HexDigits(p, count);
  }
  const int64_t value = BCDToInt64(p, count);
  return QVariant::fromValue<qint64>(negate ? -value : value);
}

// A variable-length data field by its LVAR byte: 0x00-0xBF text of LVAR characters, 0xC0-0xC9
// and 0xD0-0xD9 positive and negative BCD of LVAR & 0x0F bytes, 0xE0-0xEF a binary number of
// LVAR - 0xE0 bytes, 0xF0-0xF4 one of 4 * (LVAR - 0xEC) bytes, 0xF5 48 and 0xF6 64 bytes. Length 0:
// empty or reserved (0xCA-0xCF, 0xDA-0xDF, 0xF7-0xFF).
struct LvarField {
  enum Type { Text, Bcd, NegativeBcd, Binary } Kind = Text;
  int Length = 0;
};

LvarField LvarFieldOf(int lvar) {
  if (lvar <= 0xBF)
    return {LvarField::Text, lvar};
  if (lvar <= 0xC9)
    return {LvarField::Bcd, lvar - 0xC0};
  if (lvar >= 0xD0 && lvar <= 0xD9)
    return {LvarField::NegativeBcd, lvar - 0xD0};
  if (lvar >= 0xE0 && lvar <= 0xEF)
    return {LvarField::Binary, lvar - 0xE0};
  if (lvar >= 0xF0 && lvar <= 0xF4)
    return {LvarField::Binary, 4 * (lvar - 0xEC)};
  if (lvar == 0xF5)
    return {LvarField::Binary, 48};
  if (lvar == 0xF6)
    return {LvarField::Binary, 64};
  return {};
}

// Text is sent last character first; binary numbers longer than 8 bytes are kept as hex text
// (most significant byte first).
QVariant LvarValue(const LvarField &field, const uint8_t *p, bool &notANumber) {
  switch (field.Kind) {
  case LvarField::Text: {
    QByteArray text(reinterpret_cast<const char *>(p), field.Length);
    std::reverse(text.begin(), text.end());
    return QString::fromLatin1(text);
  }
  case LvarField::Bcd:
    return BcdValue(p, field.Length, false, false, notANumber);
  case LvarField::NegativeBcd:
    return BcdValue(p, field.Length, false, true, notANumber);
  case LvarField::Binary:
    if (field.Length <= 8)
      return QVariant::fromValue<qint64>(qint64(ReadLE(p, field.Length)));
    return HexDigits(p, field.Length);
  }
  return {};
}

double RealValue(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return std::isfinite(f) ? double(f) : 0.0;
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

TableRecord ValueKindRecord(ValueKind kind) {
  TableRecord r;
  if (kind < kValueKindCount) {
    r.Name = KindTextTable().Names[kind];
    r.Units = KindTextTable().Units[kind];
  }
  return r;
}

int64_t BCDToInt64(const uint8_t *bytes, int count) {
  if (count <= 0 || !bytes)
    return 0;
  count = std::min(count, 9);
  int64_t value = 0;
  bool negative = false;
  for (int i = count - 1; i >= 0; --i) {
    uint8_t byte = bytes[i];
    if (i == count - 1 && byte >= 0xF0) {
      negative = true;
      byte &= 0x0F;
    }
    value = value * 100 + (byte >> 4) * 10 + (byte & 0x0F);
  }
  return negative ? -value : value;
}

bool DecodeDateG(uint16_t w, QDate &date) {
  if (w == 0 || w == 0xFFFF)
    return false;
  const int day = w & 0x1F;
  const int month = (w >> 8) & 0x0F;
  const int year = (((w >> 12) & 0x0F) << 3) | ((w >> 5) & 7);
  if (day == 0 || month == 0 || month > 12 || year >= 100)
    return false;
  date = QDate(2000 + year, month, day);
  return date.isValid();
}

QDateTime DecodeDateTimeF(uint32_t v) {
  const QDateTime none(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
  if (v == 0 || v == 0xFFFFFFFFu)
    return none;
  const int minute = v & 0x3F;
  const int hour = (v >> 8) & 0x1F;
  const int day = (v >> 16) & 0x1F;
  const int month = (v >> 24) & 0x0F;
  const int year = int(((v >> 28) & 0x0F) << 3) | int((v >> 21) & 7);
  if (minute >= 60 || hour > 23 || day == 0 || month == 0 || month > 12 || year >= 100)
    return none;
  const QDate date(2000 + year, month, day);
  if (!date.isValid())
    return none;
  return QDateTime(date, QTime(hour, minute), Qt::UTC);
}

uint32_t EncodeDateTimeF(const QDateTime &dt) {
  if (!dt.isValid())
    return 0;
  const QDate d = dt.date();
  const QTime t = dt.time();
  const uint32_t year = uint32_t(((d.year() % 100) + 100) % 100);
  return uint32_t(t.minute()) | uint32_t(t.hour()) << 8 | uint32_t(d.day()) << 16 | (year & 7) << 21 |
         uint32_t(d.month()) << 24 | (year >> 3) << 28;
}

uint16_t ErrorCodeMap(uint32_t raw) {
  uint16_t code = 0;
  for (const auto &e : ErrorBitTable)
    if (raw & (1u << e.Bit))
      code |= e.Mask;
  return code;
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

int DecodeDataRecord(QByteArrayView frame, int limit, RecordValue &v) {
  // The value is set once: from the data field, or to 0 when the record has none.
  struct ZeroUnlessSet {
    RecordValue &Record;
    bool Set = false;
    ~ZeroUnlessSet() {
      if (!Set)
        Record.Value.setValue<qint32>(0);
    }
  } value{v};
  v.ValFunc = 0;
  v.ValUnit = v.ValTariff = v.ValStorage = 0;
  v.ValSize = 0;
  v.ValByteSize = 0;
  v.Scale = 1.0;
  v.ScaleExponent = 0;
  v.RecordKind = rmNone;
  v.ExtRecordKind = rmNone;
  // (An empty text keeps its buffer for the next record's extensions, unless somebody shares it.)
  if (v.ExtName.isDetached())
    v.ExtName.resize(0);
  else
    v.ExtName.clear();
  v.UnitText.clear();
  v.NotANumber = false;
  v.Invalid = false;
  // DIF and VIF are set once the header is read; a record without one leaves them empty.
  auto withoutHeader = [&v](int result) {
    v.DIF.resize(0);
    v.VIF.resize(0);
    return result;
  };

  limit = std::min<qsizetype>(limit, frame.size());
  const auto *b = reinterpret_cast<const uint8_t *>(frame.data());
  int start = v.Index;
  if (start < 0 || start >= limit)
    return withoutHeader(-1);
  // Idle filler between records carries nothing.
  while (start < limit && b[start] == kIdleFiller)
    ++start;
  v.Index = start;
  if (start >= limit)
    return withoutHeader(0);
  if (b[start] == kEndOfRecords || b[start] == kMoreRecordsFollow)
    return withoutHeader(0);

  const int vifPos = DecodeDIF(b, start, limit, v);
  if (vifPos < 0 || vifPos >= limit)
    return withoutHeader(-1);
  int pos = DecodeVIF(b, vifPos, limit, v);
  if (pos < 0 || pos > limit)
    return withoutHeader(-1);
  SetBytes(v.VIF, b + vifPos, pos - vifPos);
  SetBytes(v.DIF, b + start, pos - start);
  v.Index = pos;

  auto fits = [&](int n) { return n <= limit - pos; };
  int length = 0;
  switch (v.ValSize) {
  case 0x0:
  case 0x8:
    v.ValByteSize = v.ValSize & 7;
    return 0;
  case 0x1:
    length = 1;
    if (fits(1)) {
      v.Value.setValue<quint8>(quint8(b[pos]));
      value.Set = true;
    }
    break;
  case 0x2:
    length = 2;
    if (fits(2)) {
      v.Value.setValue<qint16>(qint16(ReadLE(b + pos, 2)));
      value.Set = true;
    }
    break;
  case 0x3:
    length = 3;
    if (fits(3)) {
      v.Value.setValue<qint32>(qint32(ReadLE(b + pos, 3)));
      value.Set = true;
    }
    break;
  case 0x4:
    length = 4;
    if (fits(4)) {
      v.Value.setValue<qint32>(qint32(uint32_t(ReadLE(b + pos, 4))));
      value.Set = true;
    }
    break;
  case 0x5:
    length = 4;
    if (fits(4)) {
      const uint32_t bits = uint32_t(ReadLE(b + pos, 4));
      v.Value.setValue<double>(RealValue(bits));
      value.Set = true;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      v.Invalid = !std::isfinite(f); // shown as 0, but no number
    }
    v.ValSize = 4;
    break;
  case 0x6:
    length = 6;
    if (fits(6)) {
      v.Value.setValue<qint64>(qint64(ReadLE(b + pos, 6)));
      value.Set = true;
    }
    break;
  case 0x7:
    length = 8;
    if (fits(8)) {
      v.Value.setValue<qint64>(qint64(ReadLE(b + pos, 8)));
      value.Set = true;
    }
    break;
  case 0x9:
  case 0xA:
  case 0xB:
  case 0xC:
  case 0xE:
  case 0xF: {
    static constexpr int bcdBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 6, 7};
    length = bcdBytes[v.ValSize];
    if (fits(length)) {
      v.Value = BcdValue(b + pos, length, true, false, v.NotANumber);
      v.Invalid = v.NotANumber;
      value.Set = true;
    }
    break;
  }
  case 0xD: {
    if (!fits(1))
      return -1;
    const int lvar = b[pos];
    v.Index = ++pos;
    v.ValSize = uint32_t(lvar);
    v.ValByteSize = uint32_t(lvar & 7);
    const LvarField field = LvarFieldOf(lvar);
    if (field.Length == 0)
      return 0; // an empty or reserved field ends the records
    if (!fits(field.Length))
      return -1;
    v.Value = LvarValue(field, b + pos, v.NotANumber);
    v.Invalid = v.NotANumber;
    value.Set = true;
    return field.Length;
  }
  default:
    break;
  }
  if (!fits(length))
    return -1;
  v.ValByteSize = v.ValSize & 7;
  return length;
}

namespace {

// Formats the decoded record `v` into the display record `r`: Name, Units, Value (the display
// value) and Number. The other fields of `r` are left as they are.
void FormatRecord(const RecordValue &v, TableRecord &r) {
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
    if (RawInt64(raw, i) && DecodeDateG(uint16_t(i), date) && date != QDate(2000, 1, 1))
      r.Value = date;
    else
      TextOf(r.Value) = kNoValue;
    r.Units.clear();
    break;
  }
  case rmTimePoint_1: {
    int64_t i = 0;
    QDateTime dt;
    if (RawInt64(raw, i))
      dt = DecodeDateTimeF(uint32_t(i));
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
        RawInt64(raw, i) ? QStringLiteral("%1").arg(ErrorCodeMap(uint32_t(i)), 4, 16, QLatin1Char('0')).toUpper()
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

} // namespace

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

namespace {

// The table handed to the handler. Building and freeing 101 entries of strings and variants for
// every telegram cost more than decoding it, so each thread keeps one table and reuses it: the
// entries a telegram fills are overwritten by the next one and the rest are put back to empty. A
// handler that decodes another telegram meanwhile gets a table of its own.
class RecordTable {
public:
  RecordTable() {
    thread_local Cache cache;
    if (!cache.InUse) {
      if (!cache.Record)
        cache.Record = std::make_unique<DecodedTelegram>();
      FCache = &cache;
      FCache->InUse = true;
      FRecord = FCache->Record.get();
    } else {
      FOwn = std::make_unique<DecodedTelegram>();
      FRecord = FOwn.get();
    }
  }
  ~RecordTable() {
    if (FCache) {
      FCache->InUse = false;
      if (!FFinished)
        FCache->Used = kMaxFullRecords; // left half-written: the next telegram empties every entry
    }
  }
  RecordTable(const RecordTable &) = delete;
  RecordTable &operator=(const RecordTable &) = delete;

  DecodedTelegram &Record() { return *FRecord; }
  // Empties an entry as copies of empty entries would (no temporaries to build and destroy), but
  // keeps its header byte buffers, emptied, for the next telegram that fills the entry.
  static void EmptyEntry(RecordValue &v, TableRecord &r) {
    static const RecordValue emptyValue;
    static const TableRecord emptyRecord;
    QByteArray *const kept[] = {&v.DIF, &v.VIF, &r.iDIF, &r.iVIF};
    QByteArray buffers[std::size(kept)];
    for (size_t i = 0; i < std::size(kept); ++i)
      buffers[i].swap(*kept[i]);
    v = emptyValue;
    r = emptyRecord;
    for (size_t i = 0; i < std::size(kept); ++i)
      if (buffers[i].isDetached()) {
        buffers[i].resize(0);
        kept[i]->swap(buffers[i]);
      }
  }
  // Entries from `count` up to what the previous telegram used (or touched) become empty again.
  void Finish(int touched) {
    int &used = FCache ? FCache->Used : FOwnUsed;
    for (int k = std::max(FRecord->Count, 1); k < std::max(used, touched) && k < kMaxFullRecords; ++k)
      EmptyEntry(FRecord->xVal[size_t(k)], FRecord->Rec[size_t(k)]);
    used = FRecord->Count;
    FFinished = true;
  }

private:
  struct Cache {
    std::unique_ptr<DecodedTelegram> Record;
    bool InUse = false;
    int Used = 0;
  };
  Cache *FCache = nullptr;
  std::unique_ptr<DecodedTelegram> FOwn;
  int FOwnUsed = 0;
  bool FFinished = false;
  DecodedTelegram *FRecord = nullptr;
};

} // namespace

uint8_t DecodeMBusData(QByteArrayView frame, int endIndex, int tag, const DecodedTelegramHandler &handler,
                       QObject *driver) {
  try {
    if (frame.size() < kFirstRecordOffset)
      return 1;
    const auto *b = reinterpret_cast<const uint8_t *>(frame.data());
    RecordTable table;
    DecodedTelegram *full = &table.Record();
    full->MBusA = b[kAddressOffset];
    full->ID = uint32_t(BCDToInt64(b + kIdOffset, 4));
    full->Manuf = b[kManufacturerOffset] | (b[kManufacturerOffset + 1] << 8);
    full->Version = b[kVersionOffset];
    full->MoreRecordsFollow = false;

    TableRecord &device = full->Rec[0];
    device = TableRecord();
    device.Name = QStringLiteral("DeviceID");
    device.Value = QVariant::fromValue<quint32>(full->ID);
    device.Index = 1;
    full->xVal[0] = RecordValue();
    full->Count = 1;

    const int limit = int(std::min<qsizetype>(endIndex, frame.size()));
    int cursor = kFirstRecordOffset;
    int touched = 1; // entries written to, kept or not
    std::optional<FrameNumberFormat> frameFormat(std::in_place);
    while (cursor < limit && full->Count < kMaxFullRecords) {
      const int k = full->Count;
      RecordValue &v = full->xVal[size_t(k)];
      TableRecord &rec = full->Rec[size_t(k)];
      touched = k + 1;
      v.Index = cursor;
      const int n = DecodeDataRecord(frame, limit, v);
      if (n <= 0) {
        full->MoreRecordsFollow = n == 0 && v.Index < limit && b[v.Index] == kMoreRecordsFollow;
        break;
      }
      cursor = v.Index + n;
      v.Index = cursor;
      rec.iValue = v.Value;
      rec.iMul = v.Scale;
      FormatRecord(v, rec);
      // Copies rather than shares: each entry keeps its own buffers from telegram to telegram.
      SetBytes(rec.iDIF, v.DIF);
      SetBytes(rec.iVIF, v.VIF);
      rec.Index = k + 1;
      ++full->Count;
    }
    table.Finish(touched);
    frameFormat.reset(); // the handler may change the default locale

    DumpFullRecord(*full);
    return handler ? handler(driver, *full, tag) : 0;
  } catch (...) {
    return 1;
  }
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

int EncodeRecordHeader(QByteArray &out, int function, int64_t storage, int coding, QByteArrayView data,
                       QByteArrayView vif, int64_t tariff, int64_t subunit) {
  const qsizetype before = out.size();
  int64_t s = storage, t = tariff, u = subunit;
  uint8_t dif = uint8_t((coding & 0x0F) | ((unsigned(function) << 4) & 0x30) | ((uint64_t(s) << 6) & 0x40));
  if (s > 1 || u > 0 || t > 0)
    dif |= 0x80;
  s >>= 1;
  out.append(char(dif));
  while (s > 0 || u > 0 || t > 0) {
    uint8_t dife = uint8_t((uint64_t(s) & 0x0F) | ((uint64_t(t) << 4) & 0x30) | ((uint64_t(u) << 6) & 0x40));
    if (s > 15 || u > 1 || t > 3)
      dife |= 0x80;
    out.append(char(dife));
    s = s > 0 ? s >> 4 : 0;
    t = t > 0 ? t >> 2 : 0;
    u = u > 0 ? u >> 1 : 0;
  }
  for (char c : vif) {
    if (c == 0)
      break;
    out.append(c);
  }
  static constexpr int dataBytes[16] = {0, 1, 2, 3, 4, 4, 6, 7, 4, 1, 2, 3, 4, 13, 6, 15};
  const int n = dataBytes[coding & 0x0F];
  for (int i = 0; i < n; ++i)
    out.append(i < data.size() ? data[i] : char(0));
  return int(out.size() - before);
}

int RecordHeaderText(QByteArrayView h, int lastIndex, RecordHeaderBytes *bytes, bool takeFromHeader,
                     RecordHeaderFields &fields, QString &text) {
  text.clear();
  lastIndex = int(std::min<qsizetype>(lastIndex, h.size() - 1));
  if (lastIndex < 0)
    return 0;
  const auto *b = reinterpret_cast<const uint8_t *>(h.data());
  if (b[0] == 0x00 || b[0] == 0xFF)
    return 0;

  // Copies one extension chain starting at `pos`; the end position, or -1 when it is longer
  // than `max` bytes.
  auto chain = [&](int pos, int max) {
    int end = pos;
    do {
      ++end;
    } while (end <= lastIndex && (b[end - 1] & 0x80) && end - pos <= max);
    return end - pos > max ? -1 : end;
  };
  const int difEnd = chain(0, kMaxDifChain);
  if (difEnd < 0 || difEnd > lastIndex)
    return 0; // no VIF: the header is cut off
  const int vifEnd = chain(difEnd, kMaxVifChain);
  if (vifEnd < 0)
    return 0;
  const QByteArrayView difBytes = h.first(difEnd);
  const QByteArrayView vifBytes = h.sliced(difEnd, vifEnd - difEnd);
  if (bytes) {
    bytes->VIFDIF.append(difBytes.data(), difBytes.size());
    bytes->VIFDIF.append(vifBytes.data(), vifBytes.size());
    bytes->VIF.append(vifBytes.data(), vifBytes.size());
  }

  if (takeFromHeader) {
    RecordValue v;
    QByteArray difOnly = difBytes.toByteArray();
    DecodeDIF(reinterpret_cast<const uint8_t *>(difOnly.constData()), 0, int(difOnly.size()), v);
    fields.Function = int(v.ValFunc);
    fields.Storage = v.ValStorage;
    fields.Tariff = v.ValTariff;
    fields.Subunit = v.ValUnit;
  }

  char vifBuffer[kMaxVifChain] = {};
  std::memcpy(vifBuffer, vifBytes.data(), size_t(vifBytes.size()));
  QByteArray out;
  EncodeRecordHeader(out, fields.Function, fields.Storage, b[0] & 0x0F, QByteArrayView(),
                     QByteArrayView(vifBuffer, kMaxVifChain), fields.Tariff, fields.Subunit);
  int encodedDifLength = 1;
  while (encodedDifLength < out.size() && (uint8_t(out[encodedDifLength - 1]) & 0x80))
    ++encodedDifLength;
  if (takeFromHeader) {
    // The fields came from these very bytes: the DIF and DIFEs stay as written (a DIF 0x8F with an
    // empty DIFE must not turn into the end-of-records DIF 0x0F).
    out.replace(0, encodedDifLength, difBytes);
  } else if (encodedDifLength == 1 && (uint8_t(out[0]) & 0x0F) == 0x0F) {
    // A lone DIF with coding 0xF is a special function (end of records, filler, ...): an empty
    // DIFE keeps the header a data record.
    out[0] = char(uint8_t(out[0]) | 0x80);
    out.insert(1, char(0));
  }
  for (char c : out)
    text += QStringLiteral("%1 ").arg(uint8_t(c), 2, 16, QLatin1Char('0')).toUpper();
  return int(out.size());
}
