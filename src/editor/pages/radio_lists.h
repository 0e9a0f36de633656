#pragma once
// The five radio telegrams of the "RF configuration" page without their widgets: the record
// description tables, how the lists are built from the image (RadioVIFDIF, RadioMeterVIFDIF,
// RadioConfig.Selects, MenuSelections) and how they are stored back.
//
// A list holds one item per table entry. Items that the meter's M-Bus selection or the Device
// configuration choices leave out are not Visible; only visible items count for the telegram.
// D values are the entry's own record header, R values the header sent by radio; "Stored" is the
// header text sent by radio (empty: nothing stored for the item).
//
// Layout of the two blocks:
// - RadioVIFDIF: byte 0 the header byte count (only while the W-MBus telegram configuration is
//   enabled), then the headers of every stored item, list after list, at most kRadioHeaderLimit
//   bytes.
// - RadioMeterVIFDIF: per telegram with a stored item an 11-byte block (7, FF 40, flags with the
//   running number of its first item, interval, tag, mask of the stored visible items) and, while
//   the configuration is disabled, one selection descriptor per stored item. Nothing is written
//   past the block's 256 bytes.

#include "data/archive_period_table.h"
#include "image/config_image.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace rf {

// Parameter kind of a record description entry.
enum ExtraParameter : uint8_t {
  extDefault,
  extTime,
  extEnergy,
  extEnergyArch,
  extVolume,
  extCooling,
  extTariff1,
  extTariff2,
  extInOut1,
  extInOut2,
  extCRC,
};

// One entry of a record description table: name, its bit in the MenuSelections row, its kind and
// its record header (DIF, DIFEs, VIF, VIFEs) for the energy units kWh and MWh.
struct RecordDescription {
  const char *Name;
  uint8_t Byte;
  uint8_t Mask;
  ExtraParameter Kind;
  uint8_t Count;
  std::array<uint8_t, 5> Bytes;
};

inline constexpr int kRadioPeriods = kPeriodCount; // current, hours, days, month, year
inline constexpr int kRadioHeaderLimit = 203;
inline constexpr int kRadioBlockSize = 11;
inline constexpr int kMeterBlockBytes = int(sizeof(RadioMeterVifDifBlock));
inline constexpr int kHeaderBlockBytes = int(sizeof(RadioVifDifBlock::VIFDIF));

std::span<const RecordDescription> RecordDescriptions(int period);
// Selection tag of a period: 0x0050, 0x6050, 0x3050, 0x4050, 0x2050; its MenuSelections row is
// tag >> 12.
uint32_t RadioTag(int period);
// "Current data", "Hours data", "Days data", "Months data", "Years data".
QString RadioListCaption(int period);

// The Device configuration choices the lists depend on, as the image holds them.
struct RadioListContext {
  bool HeatingCooling = false; // "Heating-Cooling" (else "Heating")
  bool TariffsOn = false;
  bool Input1 = false; // channel 1 on and an input
  bool Input2 = false;
  int EnergyUnit = 0;       // 0 kWh, 1 MWh, 2 GJ, 3 Gcal
  bool Tariff1Star = false; // tariff register "E*"
  bool Tariff2Star = false;
};
RadioListContext RadioListContextOf(const ConfigurationImage &image);

bool IsEnergyKind(ExtraParameter kind);     // extEnergy, extEnergyArch, extCooling
bool IsAlwaysIncluded(ExtraParameter kind); // extTime, extEnergy, extVolume
bool PassesFilter(ExtraParameter kind, const RadioListContext &context);
// The entry's header for the chosen energy unit and tariff registers.
QByteArray EntryBytes(const RecordDescription &entry, const RadioListContext &context);

struct RadioValues {
  int64_t Unit = 0; // subunit
  int64_t Storage = 0;
  int64_t Tariff = 0;
  int64_t Function = 0;
  bool operator==(const RadioValues &) const = default;
};
// A list cell: "x" for a value below 1.
QString RadioValueText(int64_t value);

struct RadioItem {
  QString Name;
  ExtraParameter Kind = extDefault;
  QByteArray Bytes; // the entry's header
  bool Visible = false;
  bool Checked = false;
  RadioValues D, R;
  QString HeaderText; // "DIF VIF"
  QString StoredText; // "Stored DIF VIF"
};

struct RadioList {
  int Period = 0;
  uint32_t Tag = 0;
  QString Interval = QStringLiteral("20"); // "Interval, min*10."
  std::vector<RadioItem> Items;
};
using RadioLists = std::array<RadioList, kRadioPeriods>;

// Builds the five lists from the image. Every read of RadioVIFDIF and RadioMeterVIFDIF stays
// inside its block. Checked visible items take their R values and stored header from RadioVIFDIF
// in order; once it holds no further header, they get the header of their own R values.
RadioLists BuildRadioLists(const ConfigurationImage &image, const RadioListContext &context);

// The R columns of an item: sub-item 4 R.Unit (1..10), 5 R.Stor (1..10000), 6 R.Tariff (1..255),
// 7 R.Func (1..3). Any other text or value stores 0 ("x"). The stored header is then rebuilt from
// the item's own header with the four R values. False for another sub-item (nothing changes).
inline constexpr int kFirstRSubItem = 4;
inline constexpr int kLastRSubItem = 7;
bool EditRadioValue(RadioItem &item, int subItem, const QString &text);
// The item's stored header from its R values.
void RecomputeStoredHeader(RadioItem &item);
// A check change: checking rebuilds the stored header from the R values, unchecking clears it.
void SetItemChecked(RadioItem &item, bool checked);

// Data transfer mode "S1": the fixed current and month telegrams, nothing in the others.
void ApplyS1Mode(RadioLists &lists);

// The selection descriptor of one stored item (sent while the telegram configuration is off).
QByteArray SelectionDescriptor(const RadioItem &item, bool gcal);

struct RadioStoreResult {
  // Items that were checked but left out: "<list caption>: <item name>".
  QStringList NotStored;
};
// Writes the lists into RadioVIFDIF, RadioMeterVIFDIF and RadioConfig.Selects. `telegramConfig`:
// "Enable W-MBus telegram configuration" is checked. A list stops at the first item whose header
// would pass kRadioHeaderLimit bytes, or whose descriptors (with the list's block) would pass the
// end of RadioMeterVIFDIF; that item and the rest of the list's items are reported and not stored.
RadioStoreResult StoreRadioData(ConfigurationImage &image, const RadioLists &lists, bool telegramConfig,
                                bool gcal);

// The message that names the items StoreRadioData left out.
QString NotStoredMessage(const QStringList &items);

// A new AES-128 key: 16 bytes from the system's cryptographic random source, each 0 .. 254, as 32
// upper-case hexadecimal digits.
QString GenerateAesKey();

} // namespace rf
