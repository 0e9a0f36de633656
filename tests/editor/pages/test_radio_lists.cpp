// The radio telegram lists without widgets: building them from the image, editing the R values,
// the S1 preset, the selection descriptors, StoreRadioData's bytes and limits, the key generator.

#include "editor/pages/radio_lists.h"
#include "meterimage.h"
#include "test_util.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace rf;

namespace {

// Every test starts from an all-zero image, so only the fields a test sets decide what
// BuildRadioLists finds; the memset fills the whole ConfigurationImage byte by byte.
std::unique_ptr<ConfigurationImage> ZeroImage() {
  auto image = std::make_unique<ConfigurationImage>();
  std::memset(image.get(), 0, sizeof(ConfigurationImage));
  return image;
}

// Copies raw memory into a QByteArray, so a block compares byte for byte, unused tail included.
QByteArray Bytes(const void *p, int size) {
  return QByteArray(static_cast<const char *>(p), size);
}
// The whole header block is returned, not just its used part, so the comparisons also check that
// the bytes after the last header stay zero.
QByteArray Headers(const ConfigurationImage &image) {
  return Bytes(&image.RADIO.RadioVIFDIF, sizeof(RadioVifDifBlock));
}
// Like Headers, the full meter block is returned, so the zero padding after the last block is
// checked too.
QByteArray Meter(const ConfigurationImage &image) {
  return Bytes(&image.RADIO.RadioMeterVIFDIF, sizeof(RadioMeterVifDifBlock));
}
// `bytes` followed by zeros up to `size`.
QByteArray Padded(const QByteArray &bytes, int size) {
  // Expected blocks are written as their used bytes and padded here to the block size, usually
  // 256, so they compare equal to Headers or Meter.
  return bytes + QByteArray(size - int(bytes.size()), '\0');
}

// Names keep the item order of the list, so comparing with a QStringList also checks the order.
QStringList CheckedNames(const RadioList &list) {
  QStringList names;
  for (const RadioItem &item : list.Items)
    if (item.Checked)
      names << item.Name;
  return names;
}

// Same as CheckedNames but filters on Visible; hidden items keep their place in Items and are only
// skipped here.
QStringList VisibleNames(const RadioList &list) {
  QStringList names;
  for (const RadioItem &item : list.Items)
    if (item.Visible)
      names << item.Name;
  return names;
}

// Returns the first item with that name; a missing name records a non-fatal failure and hands back
// one shared static item, so writes to it reach no list.
RadioItem &ItemNamed(RadioList &list, const QString &name) {
  for (RadioItem &item : list.Items)
    if (item.Name == name)
      return item;
  ADD_FAILURE() << "no item " << name.toStdString();
  static RadioItem none;
  return none;
}

// The image's telegram parts that StoreRadioData writes.
struct StoredEntry {
  // Full header and meter blocks, padding included.
  QByteArray Headers, Meter;
  // One selection word per period, in the order of the lists.
  uint32_t Selects[kRadioPeriods];
  // The selection words are compared as raw memory, so every word of every period must match.
  bool operator==(const StoredEntry &o) const {
    return Headers == o.Headers && Meter == o.Meter && std::memcmp(Selects, o.Selects, sizeof Selects) == 0;
  }
};
// Collects everything StoreRadioData writes; comparing two snapshots shows whether a second store
// reproduced the first one exactly.
StoredEntry StoredOf(const ConfigurationImage &image) {
  StoredEntry s{Headers(image), Meter(image), {}};
  for (int k = 0; k < kRadioPeriods; ++k)
    s.Selects[k] = image.RADIO.RadioConfig.Selects[k];
  return s;
}

} // namespace

// ---- Tables and visibility -------------------------------------------------------------------

TEST(RadioLists, TablesHaveTheirEntriesAndTagsInPeriodOrder) {
  // Entries per period: current 19, hours 20, days 13, months 13, the fifth table 10; 75 in all.
  const size_t counts[] = {19, 20, 13, 13, 10};
  const uint32_t tags[] = {0x0050, 0x6050, 0x3050, 0x4050, 0x2050};
  for (int period = 0; period < kRadioPeriods; ++period) {
    EXPECT_EQ(RecordDescriptions(period).size(), counts[period]);
    EXPECT_EQ(RadioTag(period), tags[period]);
  }
  // A period past the last one gives an empty table rather than an error.
  EXPECT_TRUE(RecordDescriptions(5).empty());
  EXPECT_EQ(RadioListCaption(3), "Months data");
}

TEST(RadioLists, EnergyBytesFollowTheUnitAndTheTariffRegister) {
  const RecordDescription &tariff2 = RecordDescriptions(1)[14]; // hours, "Logger energy of tariff 2 *"
  const RecordDescription &heat = RecordDescriptions(0)[5];     // current, "Energy for heating"
  const RecordDescription &volume = RecordDescriptions(0)[9];
  // A default context gives the energy unit and tariff-2 flag their zero values.
  RadioListContext c;
  // With the default unit the heating entry is 04 86 3B; the unit only changes the second VIF
  // byte, 86 with unit 2 becoming 8E.
  EXPECT_EQ(EntryBytes(heat, c), Hex("04 86 3B"));
  c.EnergyUnit = 2;
  EXPECT_EQ(EntryBytes(heat, c), Hex("04 8E 3B"));
  c.EnergyUnit = 3;
  // The tariff-2 entry ends in 3B; setting Tariff2Star changes only that last byte to 3C, and
  // volume ignores both settings.
  EXPECT_EQ(EntryBytes(tariff2, c), Hex("C4 A6 03 FB 8D 3B"));
  c.Tariff2Star = true;
  EXPECT_EQ(EntryBytes(tariff2, c), Hex("C4 A6 03 FB 8D 3C"));
  EXPECT_EQ(EntryBytes(volume, c), Hex("04 13"));
}

TEST(RadioLists, EmptyMenuRowMakesEveryFilteredEntryVisibleAndAlwaysKindsChecked) {
  auto image = ZeroImage();
  // With this calculation setting the cooling entries are filtered out before visibility is
  // decided.
  image->MODEL.TEMPCALIBRATION._CALC_CFG = 0x0100; // "Heating": no cooling entry
  const RadioLists lists = BuildRadioLists(*image, RadioListContextOf(*image));
  // Hours: no cooling, tariff or pulse-input entry.
  const QStringList hours = VisibleNames(lists[1]);
  // Of the 20 hour entries, 5 are hidden: the cooling entry plus the tariff and pulse-input
  // entries, because tariffs and inputs are off in a zero image.
  EXPECT_EQ(hours.size(), 20 - 5);
  EXPECT_FALSE(hours.contains("Logger energy for cooling *"));
  EXPECT_TRUE(hours.contains("CRC"));
  EXPECT_TRUE(CheckedNames(lists[1]).isEmpty()); // the hour table has no always-included kind
  EXPECT_EQ(CheckedNames(lists[0]), QStringList({"Date and time", "Energy for heating", "Volume"}));

  // A selected entry limits the candidates to itself and the always-included kinds.
  image->MODEL.MenuSelections[0][11] = 0x20; // "Error code"
  // After one menu entry is selected, only it and the always-included kinds stay visible.
  const RadioLists selected = BuildRadioLists(*image, RadioListContextOf(*image));
  EXPECT_EQ(VisibleNames(selected[0]),
            QStringList({"Date and time", "Error code", "Energy for heating", "Volume"}));
}

// ---- Editing --------------------------------------------------------------------------------

TEST(RadioLists, EditRadioValueAcceptsOnlyTheRangesAndRebuildsTheStoredHeader) {
  auto image = ZeroImage();
  RadioLists lists = BuildRadioLists(*image, RadioListContextOf(*image));
  RadioItem &volume = ItemNamed(lists[0], "Volume");
  // A new item shows its header with four zero data bytes.
  EXPECT_EQ(volume.HeaderText, "04 13 00 00 00 00 ");

  // SubItem 4 to 7 are the R columns Unit, Storage, Tariff and Function. "x" is how RadioValueText
  // shows a value the edit marked invalid: unit 1 to 10, storage up to 10000, tariff up to 255,
  // function up to 3, blanks trimmed.
  const struct {
    int SubItem;
    const char *Text;
    const char *Shown;
  } cases[] = {{4, "0", "x"},         {4, "11", "x"},    {4, "abc", "x"},   {4, "10", "10"},
               {5, "10000", "10000"}, {5, "10001", "x"}, {6, "255", "255"}, {6, "256", "x"},
               {7, "3", "3"},         {7, "4", "x"},     {7, " 1 ", "1"}};
  for (const auto &c : cases) {
    // Each case edits a copy, so one rejected value cannot affect the next case.
    RadioItem item = volume;
    // Out-of-range text is still accepted as an edit; only the shown value turns into "x".
    ASSERT_TRUE(EditRadioValue(item, c.SubItem, c.Text));
    // Indexed by SubItem - 4, matching the column order above.
    const int64_t values[] = {item.R.Unit, item.R.Storage, item.R.Tariff, item.R.Function};
    EXPECT_EQ(RadioValueText(values[c.SubItem - 4]), c.Shown) << c.SubItem << " " << c.Text;
  }
  // Columns outside 4 to 7 are refused, and the call returns false.
  EXPECT_FALSE(EditRadioValue(volume, 3, "5")); // a D column
  EXPECT_FALSE(EditRadioValue(volume, 8, "5"));

  // Subunit 3: DIF 84, DIFE C0 (subunit bit 0, more to come), DIFE 40 (subunit bit 1).
  ASSERT_TRUE(EditRadioValue(volume, 4, "3"));
  EXPECT_EQ(volume.StoredText, "84 C0 40 13 00 00 00 00 ");
  ASSERT_TRUE(EditRadioValue(volume, 7, "2")); // function "minimum"
  // Function 2 sets bits 4 and 5 of the DIF to 2, so 0x84 | 0x20 = 0xA4; the DIFEs for the subunit
  // stay as they were.
  EXPECT_EQ(volume.StoredText, "A4 C0 40 13 00 00 00 00 ");
  // Unchecking clears the stored header; checking again rebuilds it from R, so the edited values
  // are kept.
  SetItemChecked(volume, false);
  EXPECT_TRUE(volume.StoredText.isEmpty());
  SetItemChecked(volume, true);
  EXPECT_EQ(volume.StoredText, "A4 C0 40 13 00 00 00 00 ");
}

TEST(RadioLists, S1ChecksExactlyTheFixedCurrentAndMonthItems) {
  auto image = ZeroImage();
  // Bits set in hours and days that S1 must clear.
  image->RADIO.RadioConfig.Selects[1] = 0xFFFFF;
  image->RADIO.RadioConfig.Selects[2] = 0xFFF;
  RadioLists lists = BuildRadioLists(*image, RadioListContextOf(*image));
  // These edits are made before S1 to show which ones it resets.
  ItemNamed(lists[3], "Logger volume").R.Tariff = 2;
  ItemNamed(lists[3], "Average temperature 1").R.Storage = 7;
  ApplyS1Mode(lists);
  EXPECT_EQ(CheckedNames(lists[0]), QStringList({"Date and time", "Date and time of error starting",
                                                 "Energy for heating", "Energy for cooling *", "Volume"}));
  EXPECT_EQ(CheckedNames(lists[3]), QStringList({"Logger date and time", "Logger energy for heating",
                                                 "Logger energy for cooling *", "Logger volume"}));
  for (int period : {1, 2, 4})
    EXPECT_TRUE(CheckedNames(lists[size_t(period)]).isEmpty()) << period;
  const RadioItem &volume = ItemNamed(lists[3], "Logger volume");
  // S1 resets a checked item's R to storage 1 only, so the tariff 2 set above is gone and the DIF
  // is 44.
  EXPECT_EQ(volume.R, (RadioValues{0, 1, 0, 0}));
  EXPECT_EQ(volume.StoredText, "44 13 00 00 00 00 ");
  const RadioItem &t1 = ItemNamed(lists[3], "Average temperature 1");
  // An unchecked item keeps its edited R, storage 7, but stores nothing.
  EXPECT_EQ(t1.D, t1.R); // R copied into D: the row is no longer drawn as differing
  EXPECT_EQ(t1.R.Storage, 7);
  EXPECT_TRUE(t1.StoredText.isEmpty());
}

// ---- Selection descriptors and StoreRadioData -------------------------------------------------

TEST(RadioStore, SelectionDescriptorsOfTheEnergyAndOtherKinds) {
  auto image = ZeroImage();
  RadioLists lists = BuildRadioLists(*image, RadioListContextOf(*image));
  RadioItem &heat = ItemNamed(lists[3], "Logger energy for heating");
  // Storage 1 with no subunit, tariff or function.
  heat.R = {0, 1, 0, 0};
  EXPECT_EQ(SelectionDescriptor(heat, false), Hex("C8 0F FE 3B"));
  // The second argument adds one more FE byte before the VIF.
  EXPECT_EQ(SelectionDescriptor(heat, true), Hex("C8 0F FE FE 3B"));

  RadioItem &date = ItemNamed(lists[3], "Logger date and time");
  // Without edits the date descriptor ends in its own DIF, 84 08, and VIF, 6D.
  EXPECT_EQ(SelectionDescriptor(date, false), Hex("C8 FF 7F 84 08 6D"));
  date.R = {2, 1, 5, 3}; // subunit 2, tariff 5, function 3
  // DIF F8; DIFE 80|0F|(0<<6)|(1<<4) = 9F; last DIFE 0F|(1<<6)|(1<<4) = 5F; VIF 7E.
  EXPECT_EQ(SelectionDescriptor(date, false), Hex("F8 9F 5F 7E"));
}

TEST(RadioStore, S1TelegramAgainstExpectedBytesInBothConfigurations) {
  auto image = ZeroImage();
  RadioLists lists = BuildRadioLists(*image, RadioListContextOf(*image));
  ApplyS1Mode(lists);
  // The intervals land in byte 4 of each meter block: 20 is 0x14 and 144 is 0x90.
  lists[0].Interval = "20";
  lists[3].Interval = "144";
  const QByteArray current = Hex("04 6D 00 00 00 00  34 6D 00 00 00 00  04 86 3B 00 00 00 00"
                                 "04 86 3C 00 00 00 00  04 13 00 00 00 00");
  const QByteArray month = Hex("44 6D 00 00 00 00  44 86 3B 00 00 00 00  44 86 3C 00 00 00 00"
                               "44 13 00 00 00 00");
  // 6+6+7+7+6 = 32 current bytes and 6+7+7+6 = 26 month bytes.
  ASSERT_EQ(current.size() + month.size(), 58);

  // Enabled: the count byte, no descriptors, byte 3 without bit 7. Visible current items: all
  // but the tariffs and pulse inputs, so "Volume" is visible item 7; in the month list "Logger
  // volume" is visible item 6.
  ASSERT_TRUE(StoreRadioData(*image, lists, true, false).NotStored.isEmpty());
  // The first header byte is the total length, 58, followed by the current headers and then the
  // month headers.
  EXPECT_EQ(Headers(*image), Padded(QByteArray(1, char(58)) + current + month, 256));
  EXPECT_EQ(Meter(*image), Padded(Hex("07 FF 40 41 14 50 00 E3 00 00 00"
                                      "07 FF 40 46 90 50 40 71 00 00 00"),
                                  256));
  // Bits are item indexes, not visible positions. 0x263 sets bits 0, 1, 5, 6 and 9, the five
  // checked current items (heating is index 5, volume index 9). 0x131 sets bits 0, 4, 5 and 8 for
  // the month list.
  const uint32_t selects[] = {0x263, 0, 0, 0x131, 0};
  for (int k = 0; k < kRadioPeriods; ++k)
    EXPECT_EQ(uint32_t(image->RADIO.RadioConfig.Selects[k]), selects[k]) << k;

  // Disabled: count byte 0, headers still stored, descriptors after each block.
  std::memset(&image->RADIO.RadioMeterVIFDIF, 0xEE, sizeof(RadioMeterVifDifBlock)); // overwritten
  ASSERT_TRUE(StoreRadioData(*image, lists, false, false).NotStored.isEmpty());
  // The headers are the same as in the enabled store; only the count byte becomes 0.
  EXPECT_EQ(Headers(*image), Padded(QByteArray(1, '\0') + current + month, 256));
  EXPECT_EQ(Meter(*image),
            Padded(Hex("07 FF 40 C1 14 50 00 E3 00 00 00"
                       "C8 FF 7F 04 6D  F8 FF 7F 34 6D  C8 0F FE 3B  C8 0F FE 3C  C8 FF 7F 04 13"
                       "07 FF 40 C6 90 50 40 71 00 00 00"
                       "C8 FF 7F 84 08 6D  C8 0F FE 3B  C8 0F FE 3C  C8 FF 7F 84 08 13"),
                   256));
}

TEST(RadioStore, UnparsableIntervalIsZero) {
  auto image = ZeroImage();
  RadioLists lists = BuildRadioLists(*image, RadioListContextOf(*image));
  // Empty, non-numeric, above 255 and negative text all store interval 0.
  for (const char *text : {"", "abc", "256", "-1"}) {
    lists[0].Interval = text;
    StoreRadioData(*image, lists, true, false);
    EXPECT_EQ(uint8_t(image->RADIO.RadioMeterVIFDIF.VIFDIF[4]), 0) << text;
  }
}

TEST(RadioStore, HeaderListStopsAtTheLimitListByList) {
  auto image = ZeroImage();
  // The lists are built by hand, with only Period and Tag, so the items bypass the tables and
  // their StoredText alone sets each header's length.
  RadioLists lists;
  for (int k = 0; k < kRadioPeriods; ++k) {
    lists[size_t(k)].Period = k;
    lists[size_t(k)].Tag = RadioTag(k);
  }
  auto add = [&](int period, const QString &name, const QString &stored) {
    RadioItem item;
    item.Name = name;
    item.Visible = item.Checked = true;
    item.Bytes = Hex("04 13");
    item.StoredText = stored;
    lists[size_t(period)].Items.push_back(item);
  };
  // Ten header bytes per item.
  const QString ten = "11 22 33 44 55 66 77 88 99 AA ";
  for (int i = 0; i < 20; ++i)
    add(0, QString("ten %1").arg(i), ten); // 200 bytes
  // 20 × 10 = 200 bytes, and these 4 more would make 204, over the 203 limit.
  add(0, "four", "01 02 03 04 ");          // 204 > 203: the list stops here
  add(0, "one", "05 ");                    // would fit, but the list has stopped
  // The limit counts all lists together: 200 + 3 = 203 fits, so the hours item is stored.
  add(1, "three", "06 07 08 ");            // 203: fits exactly
  add(2, "one more", "09 ");               // 204

  const RadioStoreResult result = StoreRadioData(*image, lists, true, false);
  EXPECT_EQ(result.NotStored,
            QStringList({"Current data: four", "Current data: one", "Days data: one more"}));
  // The count byte holds the total, here exactly the limit, 203.
  QByteArray expected(1, char(203));
  for (int i = 0; i < 20; ++i)
    expected += Hex(ten.toLatin1());
  expected += Hex("06 07 08");
  EXPECT_EQ(Headers(*image), Padded(expected, 256));
  EXPECT_EQ(Meter(*image), Padded(Hex("07 FF 40 41 14 50 00 FF FF 0F 00"
                                      "07 FF 40 55 14 50 60 01 00 00 00"),
                                  256));
  // 0xFFFFF has 20 bits, the twenty stored items; items that were not stored get no bit, so the
  // days word stays 0.
  EXPECT_EQ(uint32_t(image->RADIO.RadioConfig.Selects[0]), 0xFFFFFu);
  EXPECT_EQ(uint32_t(image->RADIO.RadioConfig.Selects[2]), 0u);
  // The message ends with the skipped items, each after a carriage return, in list order.
  EXPECT_TRUE(NotStoredMessage(result.NotStored)
                  .endsWith("\rCurrent data: four\rCurrent data: one\rDays data: one more"));
}

TEST(RadioStore, DescriptorsNeverPassTheEndOfTheBlockAndTheRestIsNamed) {
  // Everything visible and checked, the configuration disabled: the descriptors of all 75 items
  // need far more than 256 bytes.
  auto image = ZeroImage();
  // With tariffs and both pulse inputs on, nothing is filtered, and all 19+20+13+13+10 = 75 items
  // are visible.
  image->MODEL.INFOA._TAR_CONFIG = 0x0200; // tariffs on
  image->MODEL.INFOA._PIO_CFG2 = 0x0003;   // both channels on, as inputs
  for (int k = 0; k < rf::kRadioPeriods; ++k)
    image->RADIO.RadioConfig.Selects[k] = 0xFFFFFFFF;
  // A marker in the field beside the blocks; it must survive a store whose descriptors overflow.
  const int16_t correction = 0x5A5A;
  image->RADIO.FrequencyCorrection = correction;
  const RadioListContext context = RadioListContextOf(*image);
  const RadioLists lists = BuildRadioLists(*image, context);
  int candidates = 0;
  for (const RadioList &list : lists)
    for (const RadioItem &item : list.Items)
      candidates += item.Visible && item.Checked;
  ASSERT_EQ(candidates, 75);

  const RadioStoreResult result = StoreRadioData(*image, lists, false, false);
  EXPECT_EQ(int16_t(image->RADIO.FrequencyCorrection), correction);
  ASSERT_FALSE(result.NotStored.isEmpty());

  // Every item is either counted in Selects or named, never both.
  int stored = 0;
  for (int k = 0; k < kRadioPeriods; ++k) {
    const uint32_t selects = image->RADIO.RadioConfig.Selects[k];
    for (size_t i = 0; i < lists[size_t(k)].Items.size(); ++i) {
      const RadioItem &item = lists[size_t(k)].Items[i];
      if (!item.Visible)
        continue;
      const bool named = result.NotStored.contains(RadioListCaption(k) + ": " + item.Name);
      // For each visible item exactly one holds: its bit is set, or its name is listed.
      EXPECT_NE(bool(selects & (1u << i)), named) << k << " " << item.Name.toStdString();
      stored += (selects >> i) & 1;
    }
  }
  // Stored plus skipped accounts for every one of the 75 candidates, so none is lost or counted
  // twice.
  EXPECT_EQ(stored + result.NotStored.size(), candidates);

  // The blocks are consistent: rebuilding and storing again gives the same bytes and names the
  // same items (they are unchecked now, except the always-included ones).
  const StoredEntry first = StoredOf(*image);
  // Only the stored items come back checked, so this second store must write the same bytes
  // without skipping more.
  const RadioLists again = BuildRadioLists(*image, context);
  StoreRadioData(*image, again, false, false);
  EXPECT_TRUE(StoredOf(*image) == first);
}

TEST(RadioStore, RoundTripWithoutEditsKeepsTheBytes) {
  // Both the enabled and the disabled layout must survive a build-store-build cycle.
  for (const bool telegramConfig : {true, false}) {
    SCOPED_TRACE(telegramConfig);
    auto image = ZeroImage();
    image->MODEL.INFOA._TAR_CONFIG = 0x0200;
    image->MODEL.MenuSelections[6][9] = 0xC7; // a few hour entries
    // Bits 0 and 1 in hours, and bits 0, 2 and 6 in the fifth list, are checked before editing.
    image->RADIO.RadioConfig.Selects[1] = 0x0003;
    image->RADIO.RadioConfig.Selects[4] = 0x0045;
    const RadioListContext context = RadioListContextOf(*image);
    RadioLists lists = BuildRadioLists(*image, context);
    // Edits that make every kind of header and descriptor.
    EditRadioValue(ItemNamed(lists[0], "Volume"), 4, "3");
    EditRadioValue(ItemNamed(lists[0], "Energy for heating"), 5, "12");
    RadioItem &error = ItemNamed(lists[0], "Error code");
    SetItemChecked(error, true);
    EditRadioValue(error, 6, "2");
    EditRadioValue(ItemNamed(lists[1], "Average power"), 7, "1");
    EditRadioValue(ItemNamed(lists[4], "Logger volume"), 5, "2");
    lists[1].Interval = "6";
    lists[4].Interval = "255";
    // The first store turns the edits into the stored blocks; later comparisons take this as their
    // reference.
    StoreRadioData(*image, lists, telegramConfig, false);
    const StoredEntry first = StoredOf(*image);

    const RadioLists rebuilt = BuildRadioLists(*image, context);
    for (int k = 0; k < kRadioPeriods; ++k) {
      for (size_t i = 0; i < lists[size_t(k)].Items.size(); ++i) {
        const RadioItem &a = lists[size_t(k)].Items[i], &b = rebuilt[size_t(k)].Items[i];
        EXPECT_EQ(a.Checked, b.Checked) << k << " " << a.Name.toStdString();
        // R and StoredText only come back for items that were stored, so hidden or unchecked items
        // are compared on Checked alone.
        if (b.Checked && b.Visible) {
          EXPECT_EQ(a.R, b.R) << k << " " << a.Name.toStdString();
          EXPECT_EQ(a.StoredText, b.StoredText) << k << " " << a.Name.toStdString();
        }
      }
    }
    EXPECT_EQ(rebuilt[1].Interval, "6");
    EXPECT_EQ(rebuilt[4].Interval, "255");
    EXPECT_EQ(rebuilt[2].Interval, "0"); // no block: nothing stored for days

    // Storing the rebuilt lists must give the same blocks and selection words.
    StoreRadioData(*image, rebuilt, telegramConfig, false);
    EXPECT_TRUE(StoredOf(*image) == first);
  }
}

TEST(RadioStore, ScansStayInsideTheBlocks) {
  // Blocks full of non-zero bytes without an end: building reads nothing beyond them.
  auto image = ZeroImage();
  // Header bytes all 0x84 and a meter block of 0x07 filler with no terminator: a scan that ignores
  // the block size would run on past its end.
  std::memset(&image->RADIO.RadioVIFDIF, 0x84, sizeof(RadioVifDifBlock));
  std::memset(&image->RADIO.RadioMeterVIFDIF, 0x07, sizeof(RadioMeterVifDifBlock));
  // A valid first meter block whose byte 4, the interval, is 9.
  const uint8_t block[] = {7, 0xFF, 0x40, 0xC1, 9, 0x50, 0x00, 1, 0, 0, 0};
  std::memcpy(image->RADIO.RadioMeterVIFDIF.VIFDIF, block, sizeof block);
  for (int k = 0; k < rf::kRadioPeriods; ++k)
    image->RADIO.RadioConfig.Selects[k] = 0xFFFFFFFF;
  const RadioLists lists = BuildRadioLists(*image, RadioListContextOf(*image));
  EXPECT_EQ(lists[0].Interval, "9");
  // The filler after the first block gives the hours list no interval.
  EXPECT_EQ(lists[1].Interval, "0");
  // A header that is cut off by the end of the block is not taken.
  for (const RadioList &list : lists)
    for (const RadioItem &item : list.Items)
      EXPECT_FALSE(item.StoredText.startsWith("84 84 84 84 84 84 84 84 84 84 84 84"));
}

// ---- Key generator ----------------------------------------------------------------------------

TEST(RadioKey, KeysAre32HexDigitsWithoutTheByteFF) {
  // Uppercase only, exactly 16 bytes written as hex.
  const QRegularExpression form("^[0-9A-F]{32}$");
  QSet<QString> keys;
  int seen[256] = {};
  for (int n = 0; n < 500; ++n) {
    const QString key = GenerateAesKey();
    ASSERT_TRUE(form.match(key).hasMatch()) << key.toStdString();
    // Counts each drawn byte value over 500 × 16 = 8000 bytes.
    for (int i = 0; i < 32; i += 2)
      ++seen[key.mid(i, 2).toInt(nullptr, 16)];
    keys.insert(key);
  }
  EXPECT_EQ(seen[255], 0);
  EXPECT_GT(seen[254], 0); // the whole range 0 .. 254 is drawn
  EXPECT_GT(seen[0], 0);
  // All 500 keys differ.
  EXPECT_EQ(keys.size(), 500);
}

// The simulated meter holds the telegram the configurator would store for it, so that showing its
// configuration and writing it back unchanged keeps its radio bytes.
TEST(RadioStore, SimulatedMeterHoldsATelegramAsTheConfiguratorStoresIt) {
  // Both simulated models must come through the cycle unchanged.
  for (const MeterModel model : {MeterModel::Z7, MeterModel::Z8}) {
    const ConfigurationImage served = DefaultMeterImage(model);
    EXPECT_NE(served.RADIO.RadioMeterVIFDIF.VIFDIF[0], 0) << "a telegram is configured";
    ConfigurationImage stored = served;
    const RadioLists lists = BuildRadioLists(stored, RadioListContextOf(stored));
    // A disabled store, with descriptors, must fit every item of the served telegram.
    ASSERT_TRUE(StoreRadioData(stored, lists, false, false).NotStored.isEmpty());
    // Compared as hex text so a failure prints readable bytes.
    EXPECT_EQ(Headers(stored).toHex(' ').toStdString(), Headers(served).toHex(' ').toStdString());
    EXPECT_EQ(Meter(stored).toHex(' ').toStdString(), Meter(served).toHex(' ').toStdString());
    // The selection words must match too, not just the two blocks.
    EXPECT_TRUE(StoredOf(stored) == StoredOf(served)) << "selection words";
  }
}
