/*
 * Describes the M-Bus records each radio telegram period can carry and converts between the
 * image's radio blocks and editable RadioLists. BuildRadioLists reads, period by period, the
 * selection row, the Selects masks, the stored record headers in RadioVIFDIF and the per-period
 * blocks in RadioMeterVIFDIF, marking each item visible and checked and giving it its header.
 * EditRadioValue, SetItemChecked and ApplyS1Mode change R values and recompute headers.
 * StoreRadioData writes everything back in the same period and item order that BuildRadioLists
 * consumes, with one header position running across all five periods.
 */
#include "editor/pages/radio_lists.h"

#include "data/archive_period_table.h"
#include "data/telegram_decoder.h"
#include "image/config_rules.h"

#include <QRandomGenerator>

#include <cstring>

namespace rf {

namespace {

using B = std::array<uint8_t, 5>;

// Each entry: name, menu byte index and mask in the MenuSelections row, kind, count of header
// bytes used, and up to five DIF/DIFE/VIF/VIFE bytes. An entry's table position is its bit in
// Selects, so reordering changes the meaning of stored masks.
constexpr RecordDescription kCurrent[] = {
    {"Date and time", 11, 0x80, extTime, 2, B{0x04, 0x6D}},
    {"Date and time of error starting", 11, 0x40, extDefault, 2, B{0x34, 0x6D}},
    {"Error code", 11, 0x20, extDefault, 3, B{0x34, 0xFD, 0x17}},
    {"Battery operation time", 11, 0x10, extDefault, 2, B{0x04, 0x20}},
    {"Working time without error", 11, 0x08, extDefault, 2, B{0x04, 0x24}},
    {"Energy for heating", 11, 0x04, extEnergy, 3, B{0x04, 0x86, 0x3B}},
    {"Energy for cooling *", 11, 0x02, extCooling, 3, B{0x04, 0x86, 0x3C}},
    {"Energy of tariff 1 *", 11, 0x01, extTariff1, 4, B{0x84, 0x10, 0x86, 0x3B}},
    {"Energy of tariff 2 *", 10, 0x80, extTariff2, 4, B{0x84, 0x20, 0x86, 0x3B}},
    {"Volume", 10, 0x40, extVolume, 2, B{0x04, 0x13}},
    {"Pulse input 1 *", 10, 0x20, extInOut1, 3, B{0x84, 0x40, 0x13}},
    {"Pulse input 2 *", 10, 0x10, extInOut2, 4, B{0x84, 0x80, 0x40, 0x13}},
    {"Power", 10, 0x08, extDefault, 2, B{0x04, 0x2B}},
    {"Flow rate", 10, 0x04, extDefault, 2, B{0x04, 0x3B}},
    {"Temperature 1", 10, 0x02, extDefault, 2, B{0x02, 0x59}},
    {"Temperature 2", 10, 0x01, extDefault, 2, B{0x02, 0x5D}},
    {"Temperature difference", 9, 0x80, extDefault, 2, B{0x02, 0x61}},
    {"Serial number", 1, 0x02, extDefault, 2, B{0x0C, 0x78}},
    {"CRC", 1, 0x01, extCRC, 2, B{0x02, 0x7F}},
};

// Order follows the records, not the menu bytes: entry 0 uses byte 9, mask 0x40; position still
// gives the Selects bit.
constexpr RecordDescription kHours[] = {
    {"Logger date and time", 9, 0x40, extDefault, 4, B{0xC4, 0x86, 0x03, 0x6D}},
    {"Average power", 9, 0x80, extDefault, 4, B{0xC4, 0x86, 0x03, 0x2B}},
    {"Average flow", 9, 0x04, extDefault, 4, B{0xC4, 0x86, 0x03, 0x3B}},
    {"Average temperature 1", 9, 0x02, extDefault, 4, B{0xC2, 0x86, 0x03, 0x59}},
    {"Average temperature 2", 9, 0x01, extDefault, 4, B{0xC2, 0x86, 0x03, 0x5D}},
    {"Logger min flow", 8, 0x01, extDefault, 4, B{0xE4, 0x86, 0x03, 0x3B}},
    {"Logger max flow", 7, 0x40, extDefault, 4, B{0xD4, 0x86, 0x03, 0x3B}},
    {"Logger min temperature difference", 6, 0x10, extDefault, 4, B{0xE2, 0x86, 0x03, 0x61}},
    {"Logger max temperature difference", 6, 0x04, extDefault, 4, B{0xD2, 0x86, 0x03, 0x61}},
    {"Logger error code", 6, 0x01, extDefault, 5, B{0xF4, 0x86, 0x03, 0xFD, 0x17}},
    {"Logger working time without error", 5, 0x80, extDefault, 4, B{0xC4, 0x86, 0x03, 0x24}},
    {"Logger energy for heating", 5, 0x40, extEnergyArch, 5, B{0xC4, 0x86, 0x03, 0x86, 0x3B}},
    {"Logger energy for cooling *", 5, 0x20, extCooling, 5, B{0xC4, 0x86, 0x03, 0x86, 0x3C}},
    {"Logger energy of tariff 1 *", 5, 0x10, extTariff1, 5, B{0xC4, 0x96, 0x03, 0x86, 0x3B}},
    {"Logger energy of tariff 2 *", 5, 0x08, extTariff2, 5, B{0xC4, 0xA6, 0x03, 0x86, 0x3B}},
    {"Logger volume", 5, 0x04, extDefault, 4, B{0xC4, 0x86, 0x03, 0x13}},
    {"Logger pulse input 1 *", 5, 0x02, extInOut1, 4, B{0xC4, 0xC6, 0x03, 0x13}},
    {"Logger pulse input 2 *", 5, 0x01, extInOut2, 4, B{0xC4, 0x86, 0x43, 0x13}},
    {"Logger duration when q > qmax", 4, 0x40, extDefault, 5, B{0xC4, 0x86, 0x03, 0xBB, 0x58}},
    {"CRC", 1, 0x01, extCRC, 2, B{0x02, 0x7F}},
};

// Day and month data share one table.
constexpr RecordDescription kDaysMonths[] = {
    {"Logger date and time", 9, 0x40, extDefault, 3, B{0x84, 0x08, 0x6D}},
    {"Average temperature 1", 9, 0x02, extDefault, 3, B{0x82, 0x08, 0x59}},
    {"Average temperature 2", 9, 0x01, extDefault, 3, B{0x82, 0x08, 0x5D}},
    {"Logger  working time without error", 5, 0x80, extDefault, 3, B{0x84, 0x08, 0x24}},
    {"Logger energy for heating", 5, 0x40, extEnergyArch, 4, B{0x84, 0x08, 0x86, 0x3B}},
    {"Logger energy for cooling *", 5, 0x20, extCooling, 4, B{0x84, 0x08, 0x86, 0x3C}},
    {"Logger energy of tariff 1 *", 5, 0x10, extTariff1, 4, B{0x84, 0x18, 0x86, 0x3B}},
    {"Logger energy of tariff 2 *", 5, 0x08, extTariff2, 4, B{0x84, 0x28, 0x86, 0x3B}},
    {"Logger volume", 5, 0x04, extDefault, 3, B{0x84, 0x08, 0x13}},
    {"Logger pulse input 1 *", 5, 0x02, extInOut1, 3, B{0x84, 0x48, 0x13}},
    {"Logger pulse input 2 *", 5, 0x01, extInOut2, 4, B{0x84, 0x88, 0x40, 0x13}},
    {"Logger duration when q > qmax", 4, 0x40, extDefault, 4, B{0x84, 0x08, 0xBB, 0x58}},
    {"CRC", 1, 0x01, extCRC, 2, B{0x02, 0x7F}},
};

constexpr RecordDescription kYears[] = {
    {"Logger date and time", 9, 0x40, extDefault, 2, B{0x44, 0x6D}},
    {"Logger working time without error", 5, 0x80, extDefault, 2, B{0x44, 0x24}},
    {"Logger energy for heating", 5, 0x40, extEnergyArch, 3, B{0x44, 0x86, 0x3B}},
    {"Logger energy for cooling *", 5, 0x20, extCooling, 3, B{0x44, 0x86, 0x3C}},
    {"Logger energy of tariff 1 *", 5, 0x10, extTariff1, 4, B{0xC4, 0x10, 0x86, 0x3B}},
    {"Logger energy of tariff 2 *", 5, 0x08, extTariff2, 4, B{0xC4, 0x20, 0x86, 0x3B}},
    {"Logger volume", 5, 0x04, extDefault, 2, B{0x44, 0x13}},
    {"Logger pulse input 1 *", 5, 0x02, extInOut1, 3, B{0xC4, 0x40, 0x13}},
    {"Logger pulse input 2 *", 5, 0x01, extInOut2, 4, B{0xC4, 0x80, 0x40, 0x13}},
    {"CRC", 1, 0x01, extCRC, 2, B{0x02, 0x7F}},
};

// Pins the table sizes; ApplyS1Mode's fixed positions depend on them.
static_assert(std::size(kCurrent) == 19 && std::size(kHours) == 20 && std::size(kDaysMonths) == 13 &&
              std::size(kYears) == 10);

// Every table must fit the 32-bit selection masks and the 12-byte menu rows.
constexpr bool TableFits(std::span<const RecordDescription> table) {
  // More than 32 entries would not fit the uint32_t Selects and visible masks.
  if (table.size() > 32)
    return false;
  for (const RecordDescription &e : table)
    if (e.Byte >= sizeof(MenuSelectionTable) / 16 || e.Count == 0 || e.Count > e.Bytes.size())
      return false;
  return true;
}
static_assert(TableFits(kCurrent) && TableFits(kHours) && TableFits(kDaysMonths) && TableFits(kYears));

bool IsBlockStart(const uint8_t *block, int pos) {
  // The three-byte marker StoreRadioData writes at each block start; pos + 2 keeps all three reads
  // inside the block area.
  return pos + 2 < kMeterBlockBytes && block[pos] == 7 && block[pos + 1] == 0xFF && block[pos + 2] == 0x40;
}

int64_t ParseInRange(const QString &text, int64_t min, int64_t max) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  // Unparseable or out-of-range text gives 0, which RadioValueText shows as "x"; e.g. "11" for a
  // unit (1..10) becomes 0.
  return ok && v >= min && v <= max ? v : 0;
}

RadioValues ValuesOf(const RecordHeaderFields &f) {
  return {f.Subunit, f.Storage, f.Tariff, f.Function};
}

} // namespace

// Days and months share one table, so periods 2 and 3 list the same records; any other period
// gives an empty span.
std::span<const RecordDescription> RecordDescriptions(int period) {
  switch (period) {
  case 0:
    return kCurrent;
  case 1:
    return kHours;
  case 2:
  case 3:
    return kDaysMonths;
  case 4:
    return kYears;
  default:
    return {};
  }
}

uint32_t RadioTag(int period) {
  return PeriodSelectionCode(period);
}

QString RadioListCaption(int period) {
  // Out-of-range periods give an empty caption.
  return period >= 0 && period < kRadioPeriods ? QString::fromLatin1(kArchivePeriods[size_t(period)].RadioCaption)
                                               : QString();
}

RadioListContext RadioListContextOf(const ConfigurationImage &image) {
  RadioListContext c;
  c.HeatingCooling = (image.MODEL.TEMPCALIBRATION._CALC_CFG & 0x0100) == 0;
  c.TariffsOn = TariffsEnabled(image);
  c.Input1 = ChannelIsOn(image, 0) && !ChannelIsOutput(image, 0);
  c.Input2 = ChannelIsOn(image, 1) && !ChannelIsOutput(image, 1);
  c.EnergyUnit = std::max(0, ShowEnergyUnit(image, -1).Unit);
  c.Tariff1Star = TariffRegister(image, 0) == 1;
  c.Tariff2Star = TariffRegister(image, 1) == 1;
  return c;
}

bool IsEnergyKind(ExtraParameter kind) {
  // Tariff kinds are not energy kinds here, so SelectionDescriptor treats them like other records,
  // while EntryBytes adds them to its rewrite.
  return kind == extEnergy || kind == extEnergyArch || kind == extCooling;
}

bool IsAlwaysIncluded(ExtraParameter kind) {
  // These kinds are checked in every built list and stored even when unchecked.
  return kind == extTime || kind == extEnergy || kind == extVolume;
}

bool PassesFilter(ExtraParameter kind, const RadioListContext &context) {
  switch (kind) {
  case extCooling:
    return context.HeatingCooling;
  case extTariff1:
  case extTariff2:
    return context.TariffsOn;
  case extInOut1:
    return context.Input1;
  case extInOut2:
    return context.Input2;
  default:
    return true;
  }
}

// Finds the VIF by skipping each byte with the extension bit 0x80, then the last DIF/DIFE.
// Example: C4 96 03 86 3B stops at 03 (index 2), so vif is 3, the 86; 04 86 3C stops at index 0,
// so vif is 1. Only a VIF of 0x86 is rewritten for GJ or Gcal.
QByteArray EntryBytes(const RecordDescription &entry, const RadioListContext &context) {
  QByteArray bytes(reinterpret_cast<const char *>(entry.Bytes.data()), entry.Count);
  const bool energy = IsEnergyKind(entry.Kind) || entry.Kind == extTariff1 || entry.Kind == extTariff2;
  if (!energy)
    return bytes;
  int vif = 0;
  while (vif < bytes.size() && (uint8_t(bytes[vif]) & 0x80))
    ++vif;
  ++vif; // past the last DIF / DIFE
  if (vif < bytes.size() && uint8_t(bytes[vif]) == 0x86) {
    if (context.EnergyUnit == euGJ)
      bytes[vif] = char(0x8E);
    else if (context.EnergyUnit == euGcal)
      bytes.replace(vif, 1, QByteArray("\xFB\x8D", 2));
  }
  if (entry.Kind == extTariff1 || entry.Kind == extTariff2) {
    const bool star = entry.Kind == extTariff1 ? context.Tariff1Star : context.Tariff2Star;
    // Runs after any Gcal replacement, so back() is still the tariff byte at the new end.
    bytes.back() = char(star ? 0x3C : 0x3B);
  }
  return bytes;
}

QString RadioValueText(int64_t value) {
  // Zero and negative values, the results of invalid input, show as "x".
  return value < 1 ? QStringLiteral("x") : QString::number(value);
}

RadioLists BuildRadioLists(const ConfigurationImage &image, const RadioListContext &context) {
  RadioLists lists;
  const uint8_t *headers = image.RADIO.RadioVIFDIF.VIFDIF;
  const uint8_t *meter = image.RADIO.RadioMeterVIFDIF.VIFDIF;
  // p and b carry on across all five periods, since the blocks hold the periods one after another.
  int p = 0; // read position in RadioVIFDIF.VIFDIF
  int b = 0; // read position in RadioMeterVIFDIF
  for (int period = 0; period < kRadioPeriods; ++period) {
    RadioList &list = lists[size_t(period)];
    list.Period = period;
    list.Tag = PeriodSelectionCode(period);
    const auto table = RecordDescriptions(period);
    // The M-Bus selection row of this period, the same row the MBus page edits.
    const uint8_t *row = image.MODEL.MenuSelections[list.Tag >> 12];
    bool anySelected = false;
    for (const RecordDescription &e : table)
      anySelected = anySelected || (row[e.Byte] & e.Mask);
    const uint32_t selects = image.RADIO.RadioConfig.Selects[period];

    for (size_t i = 0; i < table.size(); ++i) {
      const RecordDescription &e = table[i];
      RadioItem item;
      item.Name = QString::fromLatin1(e.Name);
      item.Kind = e.Kind;
      item.Bytes = EntryBytes(e, context);
      // A record is a candidate when nothing in the row is selected, when its own bit is, or when
      // its kind is always included.
      const bool candidate = !anySelected || (row[e.Byte] & e.Mask) || IsAlwaysIncluded(e.Kind);
      // Kinds ordered before extCooling bypass the settings filter; the others must also pass
      // PassesFilter.
      item.Visible = candidate && (e.Kind < extCooling || PassesFilter(e.Kind, context));
      // Selects bit i is the record's table position, matching the listMask StoreRadioData writes.
      item.Checked = ((selects >> i) & 1) || IsAlwaysIncluded(e.Kind);
      RecordHeaderFields fields;
      // Parses the item's own bytes into fields and HeaderText; D and R both start from these
      // values.
      RecordHeaderText(item.Bytes, int(item.Bytes.size()) - 1, nullptr, true, fields, item.HeaderText);
      item.D = item.R = ValuesOf(fields);
      list.Items.push_back(std::move(item));
    }

    // The telegram's block: its interval, then past its selection descriptors up to the next block
    // or the zero fill. Descriptors never hold a zero byte or the sequence 07 FF 40.
    if (b + kRadioBlockSize <= kMeterBlockBytes && IsBlockStart(meter, b) &&
        (meter[b + 5] | meter[b + 6] << 8) == int(list.Tag)) {
      // Byte 4 is the interval, which StoreRadioData writes as 0..255; a block counts only if its
      // marker is there and bytes 5..6 hold the period's tag low byte first, else b stays put.
      list.Interval = QString::number(meter[b + 4]);
      // Bit 7 of byte 3 marks that selection descriptors follow the fixed block.
      const bool descriptors = meter[b + 3] & 0x80;
      b += kRadioBlockSize;
      if (descriptors)
        while (b < kMeterBlockBytes && meter[b] != 0 && !IsBlockStart(meter, b))
          ++b;
    } else {
      // A period without a block shows interval 0.
      list.Interval = QStringLiteral("0");
    }

    // Headers are taken in the order StoreRadioData writes them: the visible, checked items of
    // each period in table order, where Checked already includes always-included kinds.
    for (RadioItem &item : list.Items) {
      if (!item.Visible || !item.Checked)
        continue;
      if (p < kHeaderBlockBytes) {
        const QByteArrayView rest(reinterpret_cast<const char *>(headers + p), kHeaderBlockBytes - p);
        RecordHeaderFields fields;
        QString text;
        // Parses the next header from the remaining bytes; length is how many bytes it used, and
        // only a positive length advances p.
        const int length = RecordHeaderText(rest, int(rest.size()) - 1, nullptr, true, fields, text);
        if (length > 0) {
          item.R = ValuesOf(fields);
          item.StoredText = text;
          p += length;
          continue;
        }
      }
      // The block holds no header for it (a meter without a radio telegram yet): the item gets the
      // header of its R values, as a newly checked item does, so that StoreRadioData never counts
      // an item in a telegram without sending its header.
      RecomputeStoredHeader(item);
    }
  }
  return lists;
}

// Builds StoredText from the item's bytes with its R values as the header fields.
void RecomputeStoredHeader(RadioItem &item) {
  RecordHeaderFields fields;
  fields.Function = int(item.R.Function);
  fields.Storage = item.R.Storage;
  fields.Tariff = item.R.Tariff;
  // Subunit takes R.Unit, the field ValuesOf fills from Subunit.
  fields.Subunit = item.R.Unit;
  RecordHeaderText(item.Bytes, int(item.Bytes.size()) - 1, nullptr, false, fields, item.StoredText);
}

bool EditRadioValue(RadioItem &item, int subItem, const QString &text) {
  // Sub-items 4..7 are Unit, Storage, Tariff and Function; each text is parsed into its range or
  // 0, e.g. storage "20000" exceeds 10000 and stores 0. Other sub-items return false and leave the
  // item unchanged.
  switch (subItem) {
  case 4:
    item.R.Unit = ParseInRange(text, 1, 10);
    break;
  case 5:
    item.R.Storage = ParseInRange(text, 1, 10000);
    break;
  case 6:
    item.R.Tariff = ParseInRange(text, 1, 255);
    break;
  case 7:
    item.R.Function = ParseInRange(text, 1, 3);
    break;
  default:
    return false;
  }
  // The header follows every accepted edit, so StoredText matches R.
  RecomputeStoredHeader(item);
  return true;
}

void SetItemChecked(RadioItem &item, bool checked) {
  item.Checked = checked;
  // Checking rebuilds the header from R; unchecking drops it.
  if (checked)
    RecomputeStoredHeader(item);
  else
    item.StoredText.clear();
}

void ApplyS1Mode(RadioLists &lists) {
  // Checks exactly the given table positions of a list and unchecks the rest; the callback runs
  // before SetItemChecked, so a checked item's header already uses the changed R.
  auto only = [](RadioList &list, std::initializer_list<size_t> checked, auto &&onChecked, auto &&onOther) {
    for (size_t i = 0; i < list.Items.size(); ++i) {
      RadioItem &item = list.Items[i];
      if (std::find(checked.begin(), checked.end(), i) != checked.end()) {
        onChecked(item);
        SetItemChecked(item, true);
      } else {
        onOther(item);
        SetItemChecked(item, false);
      }
    }
  };
  const auto keep = [](RadioItem &) {};
  // Positions are table indices: in kCurrent 0, 1, 5, 6, 9 are date and time, error start date,
  // heating energy, cooling energy and volume; a position the filters hide is checked as well.
  only(lists[0], {0, 1, 5, 6, 9}, keep, keep);
  for (int period : {1, 2, 4})
    only(lists[size_t(period)], {}, keep, keep);
  only(
      lists[3], {0, 4, 5, 8},
      [](RadioItem &item) {
        // In ValuesOf's order this sets Unit 0, Storage 1, Tariff 0 and Function 0.
        item.R = RadioValues{0, 1, 0, 0};
      },
      [](RadioItem &item) { item.D = item.R; });
}

// Example, a non-energy item with function 0, unit 1 and tariff 2: C8, then with d=1 and e=2 the
// bytes EF and 0F, then 7E. With unit and tariff both 0, d and e become 255, giving C8 FF 7F
// followed by the item's own bytes.
QByteArray SelectionDescriptor(const RadioItem &item, bool gcal) {
  const int64_t u = item.R.Unit, t = item.R.Tariff;
  const bool energy = IsEnergyKind(item.Kind);
  QByteArray out;
  // Function 0..3 moves the first byte in steps of 16: C8, D8, E8, F8.
  out.append(char(0xC8 + 16 * (item.R.Function & 3)));
  if (!energy) {
    const uint64_t d = u ? uint64_t(u) : 255, e = t ? uint64_t(t) : 255;
    out.append(char(0x80 | 0x0F | ((d & 1) << 6) | ((e & 3) << 4)));
    out.append(char(0x0F | (((d >> 1) & 1) << 6) | (((e >> 2) & 3) << 4)));
  } else {
    // Energy kinds get one fixed byte in place of the unit and tariff pair.
    out.append(char(0x0F));
  }
  if (u > 0 || t > 0 || energy) {
    if (!energy) {
      out.append(char(0x7E));
    } else {
      out.append(char(0xFE));
      if (gcal)
        out.append(char(0xFE));
      // Only the record's final byte is carried, after one FE, or two with Gcal.
      if (!item.Bytes.isEmpty())
        out.append(item.Bytes.back());
    }
  } else {
    out.append(item.Bytes);
  }
  return out;
}

RadioStoreResult StoreRadioData(ConfigurationImage &image, const RadioLists &lists, bool telegramConfig,
                                bool gcal) {
  RadioStoreResult result;
  RadioBlocks &radio = image.RADIO;
  // Both blocks are zeroed first, so their unused tail is the zero fill that BuildRadioLists stops
  // at.
  std::memset(&radio.RadioVIFDIF, 0, sizeof radio.RadioVIFDIF);
  std::memset(&radio.RadioMeterVIFDIF, 0, sizeof radio.RadioMeterVIFDIF);
  uint8_t *meter = radio.RadioMeterVIFDIF.VIFDIF;
  int c = 0;      // header bytes stored
  // n numbers stored items from 1 across all periods; each block records the number of its first
  // item.
  uint32_t n = 1; // running number of the next stored item
  int b = 0;      // write position in RadioMeterVIFDIF

  for (int period = 0; period < kRadioPeriods; ++period) {
    const RadioList &list = lists[size_t(period)];
    const uint32_t first = n;
    uint32_t visibleMask = 0, listMask = 0;
    QByteArray descriptors;
    bool stopped = false;
    // visible counts only visible items and gives the bit in visibleMask; i gives the Selects bit.
    int visible = -1;
    for (size_t i = 0; i < list.Items.size(); ++i) {
      const RadioItem &item = list.Items[i];
      if (!item.Visible)
        continue;
      ++visible;
      if (!item.Checked && !IsAlwaysIncluded(item.Kind))
        continue;
      // StoredText holds the header as hex text.
      const QByteArray header = QByteArray::fromHex(item.StoredText.toLatin1());
      const QByteArray descriptor = telegramConfig ? QByteArray() : SelectionDescriptor(item, gcal);
      // stopped stays set within the list: once one item does not fit, every later item of the
      // list is reported too, so none is stored out of order. The last two tests keep both shifts
      // below 32.
      stopped = stopped || c + header.size() > kRadioHeaderLimit ||
                b + kRadioBlockSize + descriptors.size() + descriptor.size() > kMeterBlockBytes ||
                visible >= 32 || i >= 32;
      if (stopped) {
        result.NotStored << RadioListCaption(period) + ": " + item.Name;
        continue;
      }
      std::memcpy(radio.RadioVIFDIF.VIFDIF + c, header.constData(), size_t(header.size()));
      c += int(header.size());
      visibleMask |= 1u << visible;
      listMask |= 1u << i;
      descriptors += descriptor;
      ++n;
    }
    // A period with nothing stored gets no block, which BuildRadioLists reads as interval 0.
    if (visibleMask != 0) {
      uint8_t *block = meter + b;
      block[0] = 7;
      block[1] = 0xFF;
      block[2] = 0x40;
      // Low 6 bits of the first item number, bit 6 always set, bit 7 when descriptors follow; e.g.
      // first item 3 with descriptors gives 0xC3.
      block[3] = uint8_t((first & 0x3F) | 0x40 | (telegramConfig ? 0 : 0x80));
      bool ok = false;
      const uint interval = list.Interval.trimmed().toUInt(&ok);
      // An interval that is not a number or exceeds 255 is stored as 0.
      block[4] = ok && interval <= 0xFF ? uint8_t(interval) : 0;
      block[5] = uint8_t(list.Tag);
      block[6] = uint8_t(list.Tag >> 8);
      for (int k = 0; k < 4; ++k)
        block[7 + k] = uint8_t(visibleMask >> (8 * k));
      b += kRadioBlockSize;
      std::memcpy(meter + b, descriptors.constData(), size_t(descriptors.size()));
      b += int(descriptors.size());
    }
    // Selects is written for every period, 0 when nothing was stored.
    radio.RadioConfig.Selects[period] = listMask;
  }
  // The header count is stored only in telegram configuration mode.
  radio.RadioVIFDIF.Count = telegramConfig ? uint8_t(c) : 0;
  return result;
}

QString NotStoredMessage(const QStringList &items) {
  // Names are joined with carriage returns.
  return QStringLiteral("These radio telegram records do not fit into the meter's radio telegram and were "
                        "not stored:\r") +
         items.join('\r');
}

QString GenerateAesKey() {
  QString key;
  QRandomGenerator *random = QRandomGenerator::system();
  for (int i = 0; i < 16; ++i)
    key += QStringLiteral("%1").arg(random->bounded(255u), 2, 16, QLatin1Char('0')).toUpper();
  return key;
}

} // namespace rf
