#include "data/telegram_decoder.h"

#include "core/log.h"
#include "data/decoder_internal.h"
#include "data/mbustables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

using namespace mbus;
using namespace mbus::internal;

namespace {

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

// A BCD data field. Digits A-F (other than the minus sign F leading a signed field) are no number:
// the value is then the field's hex digits as text and `notANumber` is set, so that the record is
// shown as invalid instead of as a number.
QVariant BcdValue(const uint8_t *p, int count, bool signNibble, bool negate, bool &notANumber) {
  const std::optional<int64_t> value = mbus::BcdNumber(p, count, signNibble);
  if (!value) {
    notANumber = true;
    return HexDigits(p, count);
  }
  return QVariant::fromValue<qint64>(negate ? -*value : *value);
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

} // namespace

TableRecord ValueKindRecord(ValueKind kind) {
  TableRecord r;
  if (kind < kValueKindCount) {
    r.Name = KindTextTable().Names[kind];
    r.Units = KindTextTable().Units[kind];
  }
  return r;
}

uint16_t ErrorCodeMap(uint32_t raw) {
  uint16_t code = 0;
  for (const auto &e : ErrorBitTable)
    if (raw & (1u << e.Bit))
      code |= e.Mask;
  return code;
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
    full->ID = uint32_t(mbus::BcdToInt64(b + kIdOffset, 4));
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
