#pragma once
// Constants and helpers the M-Bus record decoder and the record formatting share.

#include "core/mbus_codec.h"
#include "data/mbustables.h"
#include "data/telegram_decoder.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mbus::internal {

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
inline double Pow10(int e) {
  static constexpr double table[] = {1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
                                     1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,  1e3,  1e4,  1e5,  1e6,
                                     1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13, 1e14, 1e15};
  if (e < -15 || e > 15)
    return std::pow(10.0, e);
  return table[e + 15];
}

inline QString FromTable(std::string_view text) {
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
inline const KindTexts &KindTextTable() {
  static const KindTexts *texts = new KindTexts; // never freed: copies of its texts may outlive any order
  return *texts;
}

// Sets `target` to the bytes, in its own buffer when nobody else shares it and it is large enough.
// A new buffer has room for any usual record header, so that a table entry's buffer serves every
// record that comes to the entry.
inline void SetBytes(QByteArray &target, const uint8_t *bytes, int size) {
  constexpr int kHeaderRoom = 16;
  if (!target.isDetached() || target.capacity() < size) {
    target.clear();
    target.reserve(std::max(size, kHeaderRoom));
  }
  if (target.size() != size)
    target.resize(size);
  std::memcpy(target.data(), bytes, size_t(size));
}
inline void SetBytes(QByteArray &target, const QByteArray &bytes) {
  SetBytes(target, reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
}

// Formats the decoded record `v` into the display record `r`: Name, Units, Value (the display
// value) and Number. The other fields of `r` are left as they are.
void FormatRecord(const RecordValue &v, TableRecord &r);

// While it lives, the display locale is looked up once for all the values of one telegram.
class FrameNumberFormat {
public:
  FrameNumberFormat();
  ~FrameNumberFormat();
  FrameNumberFormat(const FrameNumberFormat &) = delete;
  FrameNumberFormat &operator=(const FrameNumberFormat &) = delete;
};

} // namespace mbus::internal
