// The "MBus configuration" and "Adjustment" pages on real widgets (offscreen): the data selection
// lists against MenuSelections, the interface bindings, the calibration grids, the temperature
// texts before a write, "Calculate", and the pages inside the main window.

#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "editor/pages/adjustment_page.h"
#include "editor/pages/mbusconfig_page.h"
#include "image/config_files.h"
#include "editor/binding.h"
#include "core/settings.h"
#include "test_util.h"
#include "editor/window_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>

// Tests the MBus configuration and Adjustment pages, first alone on a private ConfigurationImage
// loaded from the sample, then inside a MainWindow on the global CurrentImage. The Pages fixture
// fixes the locale to US English so number texts use '.', restores the system locale afterwards
// and routes host messages to a RecordingHost. Free tests check the M-Bus description tables:
// record bytes per energy unit and tariff star, list sizes per context, and the MenuSelections row
// of each data kind. Page tests compare whole image bytes before and after an action, and the
// window tests count StartWrite calls through a fake driver.
void PrintTo(const QString &s, std::ostream *os);

namespace {

const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");

// Every byte of the struct, for before/after comparisons of a whole image.
QByteArray Bytes(const ConfigurationImage &image) {
  return QByteArray(reinterpret_cast<const char *>(&image), sizeof image);
}

// The sample's MenuSelections byte, as its generator makes it.
// A packed field's value; gtest would bind a reference to the (possibly misaligned) field.
template <class T> T Value(T v) {
  return v;
}

// (row × 17 + index × 29) & 0xFF; e.g. row 0, index 11 gives 319 & 0xFF = 0x3F and index 1 gives
// 0x1D.
uint8_t SampleMenuByte(int row, int index) {
  return uint8_t((row * 17 + index * 29) & 0xFF);
}

class Pages : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Zeroed first so a load that fails leaves no leftover bytes from an earlier test.
    std::memset(&Image, 0, sizeof Image);
    ASSERT_EQ(LoadConfiguration(kSample, &Image), lrOK);
  }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }

  // First top-level item of the kind's list whose first column equals name, or nullptr.
  QTreeWidgetItem *Item(MBusConfigPage &page, int kind, const QString &name) {
    QTreeWidget *list = page.List(kind);
    for (int k = 0; k < list->topLevelItemCount(); ++k)
      if (list->topLevelItem(k)->text(0) == name)
        return list->topLevelItem(k);
    return nullptr;
  }
  QStringList Names(MBusConfigPage &page, int kind) {
    QStringList names;
    for (int k = 0; k < page.List(kind)->topLevelItemCount(); ++k)
      names << page.List(kind)->topLevelItem(k)->text(0);
    return names;
  }
  static QString Text(QWidget &page, const char *name) {
    auto *edit = page.findChild<QLineEdit *>(name);
    return edit ? edit->text() : QString("<missing %1>").arg(name);
  }
  static void SetText(QWidget &page, const char *name, const QString &text) {
    auto *edit = page.findChild<QLineEdit *>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
  }
  static QString Cell(QTableWidget *grid, int row, int col) {
    const QTableWidgetItem *item = grid->item(row, col);
    return item ? item->text() : QString("<none>");
  }

  ConfigurationImage Image;
  RecordingHost Recorder;
  // Scope installs Recorder as the message host for the fixture's lifetime; declared after
  // Recorder, it is destroyed first.
  ScopedHost Scope{&Recorder};
};

// ---- Description tables ----

TEST(MBusTables, EnergyBytesFollowTheUnitAndTheTariffRegister) {
  struct Case {
    int Kind;
    const char *Name;
    int Unit;
    bool Star;
    const char *Bytes;
  } cases[] = {
      {dkCurrent, "Energy for heating", 0, false, "04 86 3B"},
      {dkCurrent, "Energy for heating", 1, false, "04 86 3B"},
      {dkCurrent, "Energy for heating", 2, false, "04 8E 3B"},
      {dkCurrent, "Energy for heating", 3, false, "04 FB 8D 3B"},
      {dkCurrent, "Energy for cooling *", 2, false, "04 8E 3C"},
      {dkCurrent, "Energy of tariff 1 *", 0, true, "84 10 86 3C"},
      {dkHours, "Logger energy of tariff 2 *", 3, false, "C4 A6 03 FB 8D 3B"},
      {dkHours, "Logger energy for heating", 2, false, "C4 86 03 8E 3B"},
      {dkDays, "Logger energy of tariff 1 *", 3, true, "84 18 FB 8D 3C"},
      {dkYears, "Logger energy of tariff 2 *", 0, true, "C4 20 86 3C"},
      // Records that are no energy keep their bytes whatever the unit.
      {dkHours, "Logger date and time", 3, true, "C4 86 03 6D"},
      {dkCurrent, "Pulse input 2 *", 3, false, "84 80 40 13"},
  };
  // Both tariff stars take the same value. The last entry with a matching name wins, and found
  // stays empty when none matches, which fails the comparison.
  for (const Case &c : cases) {
    DataListContext context;
    context.EnergyUnit = c.Unit;
    context.TariffStar[0] = context.TariffStar[1] = c.Star;
    QString found;
    for (const MBusListDescription &d : MBusDescriptionTable(c.Kind, context))
      if (d.Name == c.Name)
        found = QString::fromLatin1(d.Menu.VIFDIF.toHex(' ').toUpper());
    EXPECT_EQ(found, QString(c.Bytes)) << c.Name << " unit " << c.Unit;
  }
}

TEST(MBusTables, ListedEntriesFollowCoolingTariffsAndInputs) {
  DataListContext heating; // heating only, no tariffs, no inputs
  const QList<MBusListDescription> plain = DataSelectionEntries(dkCurrent, heating);
  // Without cooling, tariffs and inputs, 5 of the 19 current entries drop out, and every entry
  // left is unstarred.
  EXPECT_EQ(plain.size(), 19 - 5);
  for (const MBusListDescription &d : plain)
    EXPECT_FALSE(d.Name.endsWith('*')) << d.Name.toStdString();

  DataListContext all;
  all.HeatingCooling = all.TariffsOn = all.InputOn[0] = all.InputOn[1] = true;
  EXPECT_EQ(DataSelectionEntries(dkCurrent, all).size(), 19);
  EXPECT_EQ(DataSelectionEntries(dkHours, all).size(), 20);
  EXPECT_EQ(DataSelectionEntries(dkDays, all).size(), 13);
  EXPECT_EQ(DataSelectionEntries(dkMonths, all).size(), 13);
  EXPECT_EQ(DataSelectionEntries(dkYears, all).size(), 10);

  DataListContext tariffs;
  tariffs.TariffsOn = true;
  tariffs.TariffStar[1] = true;
  QStringList tariffEntries;
  // Only tariff entries are compared; with the star on tariff 2, its record ends in 3C while
  // tariff 1 keeps 3B.
  for (const MBusListDescription &d : DataSelectionEntries(dkHours, tariffs))
    if (d.Menu.ExtParam == extTariff1 || d.Menu.ExtParam == extTariff2)
      tariffEntries << d.Name + " " + QString::fromLatin1(d.Menu.VIFDIF.toHex(' ').toUpper());
  EXPECT_EQ(tariffEntries, QStringList({"Logger energy of tariff 1 * C4 96 03 86 3B",
                                        "Logger energy of tariff 2 * C4 A6 03 86 3C"}));
  // DataKindRow maps each kind to its 12-byte row of MenuSelections, and the rows are not in kind
  // order.
  EXPECT_EQ(DataKindRow(dkCurrent), 0);
  EXPECT_EQ(DataKindRow(dkHours), 6);
  EXPECT_EQ(DataKindRow(dkDays), 3);
  EXPECT_EQ(DataKindRow(dkMonths), 4);
  EXPECT_EQ(DataKindRow(dkYears), 2);
}

// ---- MBus configuration page ----

TEST_F(Pages, SampleImageShowsItsCheckMarksAndSettings) {
  const QByteArray before = Bytes(Image);
  MBusConfigPage page(Image);
  page.ShowConfiguration();
  // Showing never changes the image (the optic address 254 lies beyond the edit's range).
  EXPECT_EQ(Bytes(Image), before);

  // The sample heats only and has no tariffs; both channels are inputs.
  EXPECT_EQ(Names(page, dkCurrent).size(), 16);
  EXPECT_FALSE(Names(page, dkCurrent).contains("Energy for cooling *"));
  EXPECT_TRUE(Names(page, dkCurrent).contains("Pulse input 2 *"));

  // Current data: byte 11 = 0x3F, byte 10 = 0x22, byte 1 = 0x1D.
  const struct {
    const char *Name;
    bool Checked;
  } current[] = {{"Date and time", false}, {"Date and time of error starting", false},
                 {"Error code", true},     {"Battery operation time", true},
                 {"Volume", false},        {"Pulse input 1 *", true},
                 {"Temperature 1", true},  {"Temperature 2", false},
                 {"Serial number", false}, {"CRC", true}};
  for (const auto &c : current) {
    QTreeWidgetItem *item = Item(page, dkCurrent, c.Name);
    ASSERT_NE(item, nullptr) << c.Name;
    EXPECT_EQ(item->checkState(0) == Qt::Checked, c.Checked) << c.Name;
  }
  // Every item of every list follows its bit.
  for (int kind = 0; kind < kDataKindCount; ++kind) {
    const QList<MBusListDescription> &entries = page.Entries(kind);
    ASSERT_EQ(page.List(kind)->topLevelItemCount(), entries.size());
    for (int k = 0; k < entries.size(); ++k) {
      const bool expected = SampleMenuByte(DataKindRow(kind), entries[k].Menu.Index) & entries[k].Menu.Bits;
      EXPECT_EQ(page.List(kind)->topLevelItem(k)->checkState(0) == Qt::Checked, expected)
          << kind << " " << entries[k].Name.toStdString();
    }
  }

}

TEST_F(Pages, ToggleFlipsExactlyTheItemsBit) {
  MBusConfigPage page(Image);
  page.ShowConfiguration();
  QSignalSpy changed(&page, &MBusConfigPage::MenuChanged);
  const struct {
    int Kind;
    const char *Name;
    int Index;
    uint8_t Bits;
  } cases[] = {{dkCurrent, "Temperature difference", 9, 0x80}, {dkCurrent, "CRC", 1, 0x01},
               {dkHours, "Logger max flow", 7, 0x40},          {dkDays, "Logger volume", 5, 0x04},
               {dkMonths, "Logger volume", 5, 0x04},           {dkYears, "Logger date and time", 9, 0x40}};
  for (const auto &c : cases) {
    QTreeWidgetItem *item = Item(page, c.Kind, c.Name);
    ASSERT_NE(item, nullptr) << c.Name;
    QByteArray expected = Bytes(Image);
    // Expected: the byte at MenuSelections + 12 × row + Index with the item's bits flipped; e.g.
    // CRC in current data flips 0x01 of byte 1.
    expected[int(offsetof(ConfigurationImage, MODEL.MenuSelections)) + 12 * DataKindRow(c.Kind) + c.Index] ^=
        char(c.Bits);
    const bool was = item->checkState(0) == Qt::Checked;
    // Setting the check state programmatically is enough to make the page write the bit.
    item->setCheckState(0, was ? Qt::Unchecked : Qt::Checked);
    EXPECT_EQ(Bytes(Image), expected) << c.Name;
    ASSERT_FALSE(changed.isEmpty());
    // MenuChanged carries the data kind of the list that changed.
    EXPECT_EQ(changed.takeLast().at(0).toInt(), c.Kind);
  }
}

TEST_F(Pages, ChecksDoNothingBeforeTheProgramStartedAndSetAllSetsEveryListedBit) {
  MBusConfigPage page(Image);
  bool started = true;
  // The page reads *started on each check change; while it is false, a change leaves the image
  // alone. ShowConfiguration must not alter the flag.
  page.SetProgramStartedFlag(&started);
  page.ShowConfiguration();
  EXPECT_TRUE(started);

  started = false;
  const QByteArray before = Bytes(Image);
  QTreeWidgetItem *item = Item(page, dkCurrent, "Date and time");
  item->setCheckState(0, Qt::Checked);
  EXPECT_EQ(Bytes(Image), before);

  started = true;
  // Redrawing from the image undoes the ignored check on the item.
  page.RefreshCheckMarks(); // the list shows the image again
  EXPECT_EQ(item->checkState(0), Qt::Unchecked);
  // Set all ORs each listed entry's bits into its byte of the hours row; bits of entries that are
  // not listed keep their values.
  page.findChild<QPushButton *>("btSetAllHours")->click();
  QByteArray expected = before;
  const int row = int(offsetof(ConfigurationImage, MODEL.MenuSelections)) + 12 * DataKindRow(dkHours);
  for (const MBusListDescription &d : page.Entries(dkHours))
    expected[row + d.Menu.Index] = char(uint8_t(expected[row + d.Menu.Index]) | d.Menu.Bits);
  EXPECT_EQ(Bytes(Image), expected);
  for (int k = 0; k < page.List(dkHours)->topLevelItemCount(); ++k)
    EXPECT_EQ(page.List(dkHours)->topLevelItem(k)->checkState(0), Qt::Checked);
}

TEST_F(Pages, ListsFollowTheSettingsWhenRebuilt) {
  MBusConfigPage page(Image);
  page.ShowConfiguration();
  QSignalSpy rebuilt(&page, &MBusConfigPage::ListsRebuilt);
  Image.MODEL.TEMPCALIBRATION._CALC_CFG &= ~0x0100; // heating-cooling
  Image.MODEL.INFOA._TAR_CONFIG |= 0x0200 | 0x0400; // tariffs on, tariff 1 counts E*
  page.RebuildDataLists();
  // One rebuild emits ListsRebuilt once, and with cooling and tariffs on, all 19 current entries
  // are listed.
  EXPECT_EQ(rebuilt.size(), 1);
  EXPECT_EQ(Names(page, dkCurrent).size(), 19);
  QTreeWidgetItem *tariff1 = Item(page, dkCurrent, "Energy of tariff 1 *");
  ASSERT_NE(tariff1, nullptr);
  // Column 1 holds the record bytes; the star on tariff 1 makes them end in 3C, while tariff 2
  // keeps 3B.
  EXPECT_TRUE(tariff1->text(1).endsWith("3C")) << tariff1->text(1).toStdString();
  EXPECT_TRUE(Item(page, dkCurrent, "Energy of tariff 2 *")->text(1).endsWith("3B"));
}

// ---- Adjustment page ----

TEST_F(Pages, SampleImageFillsTheCalibrationTextsAndGrids) {
  AdjustmentPage page(Image);
  // Before ShowConfiguration, texts and grid cells hold kNotReadText.
  EXPECT_EQ(Text(page, "textBoxQf"), kNotReadText);
  EXPECT_EQ(Cell(page.CorrectionGrid(), 3, 1), kNotReadText);
  const QByteArray before = Bytes(Image);
  page.ShowConfiguration();
  EXPECT_EQ(Bytes(Image), before);

  const struct {
    const char *Edit;
    const char *Text;
  } texts[] = {{"textBoxQf", "1.500E+0"},      {"textBoxQfT", "1.250E+0"},   {"textBoxQz", "1.000E-2"},
               {"textBoxQzT", "2.000E-2"},     {"textBoxRE", "1.250E+1"},    {"textBoxRET", "-1.250E+1"},
               {"textBoxT0", "-123456"},       {"textBoxdTo", "-42"},        {"textBoxR1lo", "138.5"},
               {"textBoxR1hi", "100.0"},       {"textBoxR2lo", "138.51"},    {"textBoxR2hi", "100.0"},
               {"textBoxT_DIFF_START", "0.5"}, {"textBoxT_DIFF_MIN", "3.0"}, {"textBoxT_DIFF_MAX", "177.0"},
               {"textBoxTEMP_MIN", "2.0"},     {"textBoxTEMP_MAX", "180.0"}, {"edClockCorrection", "52"},
               {"edTPeriodWork", "8"},      {"edTPeriodTest", "1"},    {"edQPeriodWork", "2"}};
  for (const auto &t : texts)
    EXPECT_EQ(Text(page, t.Edit), QString(t.Text)) << t.Edit;

  QTableWidget *q = page.FlowGrid(), *cor = page.CorrectionGrid(), *qt = page.TemperatureGrid();
  // Row 3: Qx 0.2, Qa 1.002, Qb -0.5 -> Qet -0.05992, error (0.2 / -0.05992 - 1) * 100.
  EXPECT_EQ(Cell(q, 2, 0), "2.000E-1");
  EXPECT_EQ(Cell(q, 2, 1), "1.002E+0");
  EXPECT_EQ(Cell(q, 2, 2), "-5.000E-1");
  // For this row, the corrected flow is Qx × (Qa × Qx + Qb) = 0.2 × (0.2004 − 0.5) = −0.05992.
  EXPECT_EQ(Cell(q, 2, 3), "-5.992E-2");
  EXPECT_EQ(Cell(q, 2, 4), "-4.338E+2");
  EXPECT_EQ(Cell(cor, 2, 0), "-0.0599");
  EXPECT_EQ(Cell(cor, 2, 1), "-433.78");
  EXPECT_EQ(Cell(cor, 2, 2), "0.00");
  // Row 1: Qx 0 has a zero corrected flow and so no error.
  EXPECT_EQ(Cell(q, 0, 3), "0.000E+0");
  EXPECT_EQ(Cell(q, 0, 4), "");
  EXPECT_EQ(Cell(cor, 0, 1), "");
  EXPECT_EQ(Cell(qt, 3, 0), "3.000E+1");
  EXPECT_EQ(Cell(qt, 3, 1), "2.000E+0");
  EXPECT_EQ(Cell(qt, 3, 2), "-1.500E+0");
  EXPECT_EQ(page.findChild<QComboBox *>("comboBoxMediumCFG")->currentText(), "Norcorsin 40"); // 0x04
}

TEST_F(Pages, RowSixteenContinuesRowsFourteenAndFifteen) {
  FlowCalibrationBlock &f = Image.MODEL.FLOWCALIBRATION;
  for (int i = 0; i < 16; ++i) {
    f._Qx[i] = float(10 * (i + 1));
    f._Qa[i] = 0;
    f._Qb[i] = 1;
  }
  // Rows 14 and 15 get corrected flows 100 / 1.02 and 200 / 1.01, so errors of about 2 and 1
  // percent, as the cells below show.
  f._Qx[13] = 100, f._Qb[13] = float(1 / 1.02);
  f._Qx[14] = 200, f._Qb[14] = float(1 / 1.01);
  AdjustmentPage page(Image);
  page.UserConfig();
  QTableWidget *q = page.FlowGrid(), *cor = page.CorrectionGrid();
  EXPECT_EQ(Cell(q, 13, 4), "1.999E+0");
  EXPECT_EQ(Cell(q, 14, 4), "1.010E+0");
  // Row 16 shows 396 rather than a value from Qx[15] = 160, as it continues the two rows before
  // it.
  EXPECT_EQ(Cell(q, 15, 3), "3.960E+2");
  EXPECT_EQ(Cell(q, 15, 4), "3.471E-2");
  EXPECT_EQ(Cell(cor, 15, 0), "396.0000");
  EXPECT_EQ(Cell(cor, 15, 1), "0.035");
  EXPECT_EQ(Cell(cor, 15, 2), "0.00");
}

TEST_F(Pages, ApplyTemperatureTextsWritesAllOrNothing) {
  AdjustmentPage page(Image);
  page.ShowConfiguration();
  const char *edits[] = {"textBoxR1lo",         "textBoxR1hi",       "textBoxR2lo",       "textBoxR2hi",
                         "textBoxT_DIFF_START", "textBoxT_DIFF_MIN", "textBoxT_DIFF_MAX", "textBoxTEMP_MIN",
                         "textBoxTEMP_MAX",     "textBoxdTo"};
  // Valid new texts everywhere, then one bad text at each position in turn.
  const char *bad[] = {"abc", "1e40", "", "1,5", "12.5.1", "--1", "x", "1e39", "1.2.", "1.5"};
  // Each pass makes all ten texts valid and then breaks exactly one. One message and an unchanged
  // image prove that nothing was partly written.
  for (size_t k = 0; k < std::size(edits); ++k) {
    for (const char *e : edits)
      SetText(page, e, "7");
    SetText(page, edits[k], bad[k]);
    Recorder.Messages.clear();
    const QByteArray before = Bytes(Image);
    EXPECT_FALSE(page.ApplyTemperatureTexts()) << edits[k];
    EXPECT_EQ(Bytes(Image), before) << edits[k];
    ASSERT_EQ(Recorder.Messages.size(), 1);
    EXPECT_EQ(Recorder.Messages[0].Text, "Bad parameters");
  }
  // 40000 parses but exceeds the signed 16-bit dTo field, whose maximum is 32767, so the whole
  // apply fails.
  SetText(page, "textBoxdTo", "40000"); // beyond the 16-bit field
  SetText(page, "textBoxR1lo", "7");
  const QByteArray before = Bytes(Image);
  EXPECT_FALSE(page.ApplyTemperatureTexts());
  EXPECT_EQ(Bytes(Image), before);

  // All texts valid: each lands in its field, e.g. R1lo 140.25 in _R1_REF2 and R1hi 7 in _R1_REF1.
  for (const char *e : edits)
    SetText(page, e, "7");
  SetText(page, "textBoxR1lo", "140.25");
  SetText(page, "textBoxTEMP_MAX", "-3.5");
  SetText(page, "textBoxdTo", "-12");
  Recorder.Messages.clear();
  EXPECT_TRUE(page.ApplyTemperatureTexts());
  EXPECT_TRUE(Recorder.Messages.isEmpty());
  const TemperatureCalibrationBlock t = Image.MODEL.TEMPCALIBRATION;
  EXPECT_EQ(Value(t._R1_REF2), 140.25f);
  EXPECT_EQ(Value(t._R1_REF1), 7.0f);
  EXPECT_EQ(Value(t._TEMP_MAX), -3.5f);
  EXPECT_EQ(Value(Image.MODEL.FLOWCALIBRATION._DELTA_T0), -12);
}

TEST_F(Pages, LimitTextIsStoredAsTyped) {
  AdjustmentPage page(Image);
  page.ShowConfiguration();
  auto *tmax = page.findChild<QLineEdit *>("textBoxTEMP_MAX");
  tmax->setFocus();
  tmax->selectAll();
  QTest::keyClicks(tmax, "130,5"); // "," types the decimal separator
  EXPECT_EQ(tmax->text(), "130.5");
  // The value is stored while typing, without Return.
  EXPECT_EQ(Value(Image.MODEL.TEMPCALIBRATION._TEMP_MAX), 130.5f);
  QTest::keyClicks(tmax, ".");
  EXPECT_EQ(tmax->text(), "130.5"); // a second separator is refused
}

TEST_F(Pages, CalculateStoresTheFitAndBadParametersLeaveTheImage) {
  AdjustmentPage page(Image);
  page.ShowConfiguration();
  QTableWidget *cor = page.CorrectionGrid(), *q = page.FlowGrid();
  // Four test points; the rows after them hold no points.
  const double points[][3] = {{10, 0, 1}, {20, 0.5, 1.5}, {40, 1, 0.5}, {80, 0, 0.5}};
  // Writes the points into the first rows of the correction grid. Every later row up to 17 is set
  // to kNotReadText with empty flow and error cells, so those rows count as having no point.
  const auto setPoints = [&](std::initializer_list<int> rows) {
    int k = 0;
    for (int row : rows) {
      for (int col = 0; col < 3; ++col)
        cor->item(row, col)->setText(QString::number(points[k][col]));
      ++k;
    }
    for (int row = int(rows.size()); row < 17; ++row) {
      for (int col = 0; col < 3; ++col)
        cor->item(row, col)->setText(kNotReadText);
      q->item(row, 3)->setText("");
      q->item(row, 4)->setText("");
    }
  };
  setPoints({0, 1, 2, 3});
  const FlowCalibrationBlock old = Image.MODEL.FLOWCALIBRATION;
  page.findChild<QPushButton *>("btCalculate")->click();
  EXPECT_TRUE(Recorder.Messages.isEmpty());
  const FlowCalibrationBlock f = Image.MODEL.FLOWCALIBRATION;
  // Four points end in slots 11..14; Qx = Q (1 + E / 100) with E = old + new error (the fit
  // writes breakpoints 0..13).
  EXPECT_EQ(Value(f._Qx[11]), 10.1f);
  EXPECT_EQ(Value(f._Qx[12]), 20.4f);
  EXPECT_EQ(Value(f._Qx[13]), 40.6f);
  EXPECT_EQ(Value(f._Qx[10]), 5.05f); // limited: the slot below repeats the first error
  for (int i = 11; i < 14; ++i)       // each segment meets the factor 1 / (1 + E / 100) at its breakpoint
    EXPECT_NEAR(f._Qa[i] * f._Qx[i] + f._Qb[i], 100 / (100 + (f._Qx[i] / (10 << (i - 11)) - 1) * 100), 2e-3)
        << i;
  EXPECT_EQ(Value(f._Qx[15]), old._Qx[15]); // entry 15 keeps its value
  EXPECT_EQ(Value(f._Qxt[3]), 30.0f);
  // The grid shows the stored breakpoints again: the entered error is now part of "Err old".
  EXPECT_NEAR(Cell(cor, 11, 0).toDouble(), 10, 0.05);
  EXPECT_NEAR(Cell(cor, 11, 1).toDouble(), 1, 0.1);
  EXPECT_EQ(Cell(cor, 11, 2), "0.00");

  // Equal flows: "Bad parameters" and FLOWCALIBRATION unchanged.
  setPoints({0, 1});
  cor->item(1, 0)->setText("10");
  cor->item(1, 1)->setText("0");
  cor->item(1, 2)->setText("1");
  // Calculate is called directly here and returns false; the whole image, not only
  // FLOWCALIBRATION, must stay unchanged.
  const QByteArray before = Bytes(Image);
  EXPECT_FALSE(page.Calculate());
  EXPECT_EQ(Bytes(Image), before);
  ASSERT_EQ(Recorder.Messages.size(), 1);
  EXPECT_EQ(Recorder.Messages[0].Text, "Bad parameters");
}

TEST(ClockCorrection, LowByteNegativeWhenTheHighByteIsZero) {
  // The high byte decides the sign: nonzero keeps the low byte positive (0x1234 gives 0x34 = 52),
  // zero makes it negative (0x0005 gives −5), and 0 stays 0.
  EXPECT_EQ(ClockCorrectionText(0x0105), "5");
  EXPECT_EQ(ClockCorrectionText(0x0005), "-5");
  EXPECT_EQ(ClockCorrectionText(0x1234), "52");
  EXPECT_EQ(ClockCorrectionText(0x0000), "0");
}

// ---- In the main window ----

class WriteCountingDriver : public MeterActions {
public:
  // Counts StartWrite calls so a test can see whether the window started a write; reads, stop,
  // port and settings are fixed stubs.
  int Writes = 0;
  bool StartRead() override { return true; }
  bool StartWrite() override {
    ++Writes;
    return true;
  }
  void Stop() override {}
  bool Active() const override { return false; }
  QString PortName() const override { return "/dev/fake"; }
  int MBusAddress() const override { return 254; }
  PortSettings CurrentPortSettings() const override { return {}; }
};

class PagesInWindow : public WindowTest {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_NO_FATAL_FAILURE(WindowTest::SetUp());
    InitProgramFolders();
  }
  void TearDown() override {
    WindowTest::TearDown();
    QLocale::setDefault(QLocale::system());
  }
};

TEST_F(PagesInWindow, ShownImageFillsBothPagesAndABadTemperatureStopsTheWrite) {
  MainWindow w;
  QStringList messages;
  w.MessageBoxHook = [&](MessageKind, const QString &text, int, int) {
    messages << text;
    return int(mbOK);
  };
  auto driver = std::make_unique<WriteCountingDriver>();
  WriteCountingDriver *d = driver.get();
  // The window now owns the driver; d stays valid as long as w lives.
  w.SetDriver(std::move(driver));
  ASSERT_EQ(LoadConfiguration(kSample, &CurrentImage), lrOK);
  w.ShowDeviceConfiguration();

  auto *current = w.findChild<QTreeWidget *>("lvCurrentMBusData");
  ASSERT_NE(current, nullptr);
  // Both pages are embedded in the window's tabs and found there by object name.
  EXPECT_TRUE(w.findChild<QWidget *>("tbMBusConfiguration")->isAncestorOf(current));
  EXPECT_EQ(current->topLevelItemCount(), 16);
  auto *r1lo = w.findChild<QLineEdit *>("textBoxR1lo");
  ASSERT_NE(r1lo, nullptr);
  EXPECT_TRUE(w.findChild<QWidget *>("tbAdjustment")->isAncestorOf(r1lo));
  EXPECT_EQ(r1lo->text(), "138.5");

  // A user's check change marks the menu as changed.
  w.ChangeMenu = false;
  current->topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(w.ChangeMenu);

  // "Write configuration" in adjustment mode with a bad text: reported, nothing written or sent.
  auto *mode = w.findChild<QComboBox *>("cbHeatmeterMode");
  // At index 5 the write first applies the Adjustment texts, and the bad R1lo stops it before
  // StartWrite.
  mode->setCurrentIndex(5);
  r1lo->setText("1x");
  // ConfigImage() is the image the write would send; it must stay byte-identical when the write is
  // refused.
  const QByteArray before(reinterpret_cast<const char *>(ConfigImage()), kImageSize);
  w.caWriteConfigurationVerifiedExecute();
  EXPECT_EQ(messages, QStringList({"Bad parameters"}));
  EXPECT_EQ(d->Writes, 0);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(ConfigImage()), kImageSize), before);

  // With good texts the write starts with them in the image.
  r1lo->setText("139.25");
  w.caWriteConfigurationVerifiedExecute();
  EXPECT_EQ(d->Writes, 1);
  // The good text is in the image by the time the write starts.
  EXPECT_EQ(Value(CurrentImage.MODEL.TEMPCALIBRATION._R1_REF2), 139.25f);

  // In normal operation the texts are not looked at.
  mode->setCurrentIndex(1);
  r1lo->setText("bad");
  w.caWriteConfigurationVerifiedExecute();
  // The count rises from 1 to 2 even though R1lo holds an unparsable text.
  EXPECT_EQ(d->Writes, 2);
}

TEST_F(PagesInWindow, Screenshots) {
  MainWindow w;
  w.MessageBoxHook = [](MessageKind, const QString &, int, int) { return int(mbOK); };
  w.SetDriver(std::make_unique<WriteCountingDriver>());
  ASSERT_EQ(LoadConfiguration(kSample, &CurrentImage), lrOK);
  w.ShowDeviceConfiguration();
  w.resize(1366, 740);
  auto *pages = w.findChild<QTabWidget *>("pcConfigurationPages");
  AdvancedUser = true; // the Adjustment page opens without the password prompt
  const QString dir = qEnvironmentVariable("Z7_SCREENSHOT_DIR");
  for (const char *tab : {"tbMBusConfiguration", "tbAdjustment"}) {
    pages->setCurrentWidget(w.findChild<QWidget *>(tab));
    w.show();
    QApplication::processEvents();
    const QImage shot = w.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // Shots are saved only when Z7_SCREENSHOT_DIR is set; otherwise the test only checks that
    // grabbing gives an image.
    if (!dir.isEmpty())
      shot.save(QDir(dir).filePath(QString(tab) + ".png"));
  }
  // The Adjustment tab is still current after the loop, so it opened without the password prompt.
  EXPECT_EQ(pages->currentWidget()->objectName(), "tbAdjustment");
  // AdvancedUser is global, so it is reset for later tests.
  AdvancedUser = false;
}

} // namespace
