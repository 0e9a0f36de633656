// The Device configuration page in the main window, on real widgets: a reference image shows its
// values, choices through the real controls write the bytes of the meter's rules, showing never
// changes the image, typed values are limited, and handlers that set each other end.

#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "editor/pages/devconfig_page.h"
#include "image/config_files.h"
#include "editor/binding.h"
#include "core/settings.h"
#include "editor/window_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

// Drives the Device configuration page of a full MainWindow against the global CurrentImage. Each
// test loads the sample file into CurrentImage and shows it. It then acts through the real combo
// boxes, check boxes and line edits and reads raw bytes back from CurrentImage at struct offsets.
// At copies typed values out of the image with memcpy, so packed, misaligned fields are read
// without an unaligned access. Choose and Type imitate a user, so the handlers that react to picks
// and finished edits run rather than only the value setters.
void PrintTo(const QString &s, std::ostream *os); // readable texts (defined with the window tests)

namespace {

// The reference image. The first test checks that its size equals kImageSize, and most tests
// expect its particular stored values.
const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");

// Reads a T from CurrentImage at a byte offset; offset + sizeof(T) must stay inside the image, and
// T must be trivially copyable for the memcpy to be meaningful.
template <class T> T At(size_t offset) {
  T v{};
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&CurrentImage) + offset, sizeof v);
  return v;
}
template <class T> void PutAt(size_t offset, T v) {
  std::memcpy(reinterpret_cast<uint8_t *>(&CurrentImage) + offset, &v, sizeof v);
}
// Byte offset of a nested member path inside ConfigurationImage, e.g. OFF(MODEL.INFOA._PIO1_INC),
// for use with At and for indexing ImageBytes.
#define OFF(path) offsetof(ConfigurationImage, path)

// Copies all kImageSize bytes so a test can compare the whole image before and after an action,
// and any stray write shows up.
QByteArray ImageBytes() {
  return QByteArray(reinterpret_cast<const char *>(&CurrentImage), kImageSize);
}

// Returns an empty array when the file cannot be opened, so a missing fixture fails the size check
// rather than the test reading garbage.
QByteArray FileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A user's pick in a combo box: the index changes, then the box reports the activation.
void Choose(QComboBox *combo, const QString &text) {
  ASSERT_NE(combo, nullptr);
  const int index = combo->findText(text);
  // findText gives -1 for an absent item; a fatal assertion here returns only from Choose, and the
  // failure is still recorded for the test.
  ASSERT_GE(index, 0) << combo->objectName().toStdString() << " has no item " << text.toStdString();
  combo->setCurrentIndex(index);
  // Qt emits activated only for user interaction and never for setCurrentIndex, so it is raised by
  // hand to reach the handlers that react to a user's pick.
  emit combo->activated(index);
}

// The user replaces the text by typing and leaves the edit with Return.
void Type(QLineEdit *edit, const QString &text) {
  ASSERT_NE(edit, nullptr);
  // Selecting first makes the typed keys replace the old text rather than be inserted into it;
  // Return then ends the edit.
  edit->selectAll();
  QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
}

// Fixture on a full MainWindow from WindowTest::Start; Page is the window's Device configuration
// tab and is valid only while W lives.
class DeviceConfigTab : public WindowTest {
protected:
  void SetUp() override {
    // ASSERT_NO_FATAL_FAILURE stops SetUp when the base setup failed fatally, since an assertion
    // failing inside that call returns only from it.
    ASSERT_NO_FATAL_FAILURE(WindowTest::SetUp());
    W = Start();
    Page = W->DeviceConfigTab();
    ASSERT_NE(Page, nullptr);
  }
  void TearDown() override {
    // The window is destroyed before the image is zeroed, so the next test starts from a zeroed
    // CurrentImage and no window still refers to it.
    W.reset();
    std::memset(&CurrentImage, 0, kImageSize);
    WindowTest::TearDown();
  }

  // The reference image as a restore leaves it, shown.
  // Which controls the meter's mode enables is the action-state refresh's business and tested
  // there; these tests are about what an edit writes, so every control of the page is enabled.
  void LoadSample() {
    // LoadConfiguration copies the file into the global CurrentImage, which the page's controls
    // show and write; lrOK is its success result.
    ASSERT_EQ(LoadConfiguration(kSample, &CurrentImage), lrOK);
    W->ShowDeviceConfiguration();
    // Every widget of the window is enabled, not only the page's, so that clicks and key presses
    // reach controls the loaded mode would disable.
    for (QWidget *w : W->findChildren<QWidget *>())
      w->setEnabled(true);
  }

  // Lookups by object name across the whole window, so controls on any tab are found.
  QComboBox *Combo(const char *name) { return Find<QComboBox>(*W, name); }
  QCheckBox *Check(const char *name) { return Find<QCheckBox>(*W, name); }
  QLineEdit *Edit(const char *name) { return Find<QLineEdit>(*W, name); }

  // Owns the window; Page points into it and must not be used after reset.
  std::unique_ptr<MainWindow> W;
  DevConfigPage *Page = nullptr;
};

TEST_F(DeviceConfigTab, ReferenceImageShowsItsValuesAndShowingChangesNothing) {
  const QByteArray file = FileBytes(kSample);
  // A size mismatch would make the byte comparison below meaningless, so it stops the test.
  ASSERT_EQ(file.size(), kImageSize);
  LoadSample();
  EXPECT_EQ(ImageBytes(), file) << "showing the configuration changed the image";
  // Loading and showing the sample must not report anything to the user.
  EXPECT_TRUE(Messages.isEmpty()) << Messages.join("|").toStdString();

  // Item texts are compared exactly, so the trailing spaces and the tab in the expected values are
  // part of the stored item texts.
  const struct {
    const char *Control;
    QString Text;
  } combos[] = {{"cbqp_L_qp_qi", "1-L190-100"},
                {"cbHeatCool", "Heating"},
                {"cbFlowReturn", "Return"},
                {"cbdTmin", "3"},
                {"cbAntifreezeLiquid", "Norcorsin 40"},
                {"cbPowerSupplyType", "2 batt."},
                {"cbTransportMode", "On"},
                {"cbInOut1", "In"},
                {"cbTariff1Counter", "E"},
                {"cbTariff1Trigger", "T1, °C"},
                {"cbTariff1Condition", "MIN"},
                {"cbTariff2Condition", "MIN"},
                {"cbTariff2Trigger", "P, kW   "},
                {"cbAdditionalInterfaceType", "BACnet\t"},
                {"cbMBUS1BaudRate", "1200"},
                {"cbMBUS1parity", "None"},
                {"cbMBUS2BaudRate", "600"},
                {"cbMBUS2parity", "None"},
                {"cbMediumCode", "04 (Heat)"},
                {"LCD_BIL_2_24", "36"}};
  for (const auto &c : combos)
    EXPECT_EQ(Combo(c.Control)->currentText(), c.Text) << c.Control;

  const struct {
    const char *Control;
    QString Text;
  } edits[] = {{"edMeterSerialNumber", "12345678"},
               {"edMeterId", "87654321"},
               {"edManufacturerCode", "KAN"},
               {"edBatteryLife", "82.2"},
               {"edOpticCredits", "200"},
               {"edMBus1Credits", "300"},
               {"edMBus2Credits", "1000"},
               {"edRFCredits", "65535"},
               {"edOpticAddress", "254"}, // beyond the range 0 .. 250: shown as stored
               {"edMBUS1Address", "1"},
               {"meTariff1Threshold", "12.5"},
               {"edTPeriodWork", "8"},
               {"edTPeriodTest", "1"},
               {"edQPeriodWork", "2"},
               {"edConfigurationDateTRANSPORT", "- - -"}};
  for (const auto &e : edits)
    EXPECT_EQ(Edit(e.Control)->text(), e.Text) << e.Control;
  // Only the presence of the two dates is checked, not their formatting.
  EXPECT_FALSE(Edit("edConfigurationDateADJ")->text().isEmpty());
  EXPECT_FALSE(Edit("edNextReplacementDate")->text().isEmpty());

  EXPECT_EQ(Find<QSpinBox>(*W, "seReportingDay")->value(), 15);
  EXPECT_EQ(Find<QSpinBox>(*W, "seReportingMonth")->value(), 10);
  EXPECT_EQ(Find<QSpinBox>(*W, "seMonthReportingDay")->value(), 31);

  // Values that no item stands for show no selection: the energy code 06 FB, the input code 3,
  // the input pulse value 10 with VIF 0x84.
  EXPECT_EQ(Combo("cbEnergyUnits")->currentIndex(), -1);
  EXPECT_EQ(Combo("cbParameter1")->currentIndex(), -1);
  EXPECT_EQ(Combo("cbPulseValue1")->currentIndex(), -1);

  // Check states are compared both ways. The LCD_* boxes are display menu mask bits, and their
  // writes are tested bit by bit in MenuMaskBoxesWriteTheirOwnBit.
  const struct {
    const char *Control;
    bool Checked;
  } boxes[] = {{"cbAntifreezeType", true}, {"cbChannel1OnOff", true}, {"cbTariffEnable", false},
               {"cbMBus1Credits", true},   {"cbMBus2Credits", false}, {"cbRFCredits", false},
               {"LCD_EN_1_8", true},       {"LCD_EN_1_12", true},     {"LCD_EN_1_13", false},
               {"LCD_INT_1_12", true},     {"LCD_INT_1_13", false},   {"LCD_BIL_2_7", false},
               {"LCD_BIL_2_8", true},      {"LCD_INF_3_8", false},    {"LCD_INF_3_7", true}};
  for (const auto &b : boxes)
    EXPECT_EQ(Check(b.Control)->isChecked(), b.Checked) << b.Control;
}

TEST_F(DeviceConfigTab, ChoicesThroughTheComboBoxesWriteTheRuleBytes) {
  LoadSample();
  // Offset of the energy VIF byte; the VIFE byte follows at vif + 1, as the loop reads it.
  const size_t vif = OFF(MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF);
  const size_t eneCfg = OFF(MODEL.INFOA._ENE_CFG);

  // Energy units and resolutions of size "1-L190-100" (flow range class 1).
  const struct {
    const char *Control;
    const char *Item;
    uint8_t Vif, Vife, EneCfg;
  } energy[] = {{"cbEnergyUnits", "kWh", 0x04, 0x00, 0x8B}, // unknown code before: first resolution
                {"cbEnergyDecimalPoint", "1", 0x06, 0x00, 0x8B},
                {"cbEnergyUnits", "MWh", 0x07, 0x00, 0x0B}, // the position (0.01) is kept
                {"cbEnergyUnits", "Gcal", 0xFB, 0x0E, 0x0B},
                {"cbEnergyDecimalPoint", "0.1", 0xFB, 0x0F, 0x0B},
                {"cbEnergyUnits", "GJ", 0xFB, 0x08, 0x0B},
                {"cbEnergyUnits", "MWh", 0xFB, 0x00, 0x0B},
                {"cbEnergyDecimalPoint", "0.01", 0x07, 0x00, 0x0B}};
  // Rows are applied in order, and each builds on the state the previous row left. The bytes
  // expected after a choice depend on the unit and resolution chosen before, so the rows must not
  // be reordered or run alone.
  for (const auto &e : energy) {
    Choose(Combo(e.Control), e.Item);
    EXPECT_EQ(At<uint8_t>(vif), e.Vif) << e.Item;
    EXPECT_EQ(At<uint8_t>(vif + 1), e.Vife) << e.Item;
    EXPECT_EQ(At<uint8_t>(eneCfg), e.EneCfg) << e.Item;
  }
  // Four resolutions are offered for this size, and after the last row 0.01 is selected again.
  EXPECT_EQ(Combo("cbEnergyDecimalPoint")->count(), 4);
  EXPECT_EQ(Combo("cbEnergyDecimalPoint")->currentText(), "0.01");

  // Input pulse value: multiplier and VIF.
  Choose(Combo("cbPulseValue1"), "0.025 m3");
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.INFOA._PIO1_INC)), 25);
  EXPECT_EQ(At<uint8_t>(OFF(MODEL.INFOA._PIO1_VIF)), 0x13);

  // Output "E": the resolution 0.01 MWh counts the increment.
  Choose(Combo("cbInOut1"), "Out");
  // Only the low byte of _PIO_CFG is compared, so the other bits of that word are not part of the
  // check.
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.INFOA._PIO_CFG)) & 0x00FF, 0x10);
  EXPECT_EQ(Combo("cbParameter1")->currentText(), "E");
  const QStringList energyPulses = {"0.01 MWh", "0.1 MWh", "1 MWh", "10 MWh", "100 MWh"};
  QStringList items;
  for (int i = 0; i < Combo("cbPulseValue1")->count(); ++i)
    items << Combo("cbPulseValue1")->itemText(i);
  EXPECT_EQ(items, energyPulses);
  // At the 0.01 MWh resolution, 10 MWh is 10 / 0.01 = 1000 increments.
  Choose(Combo("cbPulseValue1"), "10 MWh");
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.INFOA._PIO1_INC)), 1000);
  // Output "V" keeps 1000 (1 m3); then 0.1 m3 is 100 litres.
  Choose(Combo("cbParameter1"), "V");
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.INFOA._PIO_CFG)) & 0x00FF, 0x12);
  EXPECT_EQ(Combo("cbPulseValue1")->currentText(), "1 m3");
  Choose(Combo("cbPulseValue1"), "0.1 m3");
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.INFOA._PIO1_INC)), 100);

  // Tariff conditions by the condition table.
  const size_t tar = OFF(MODEL.INFOA._TAR_CONFIG);
  Check("cbTariffEnable")->click();
  EXPECT_EQ(At<uint16_t>(tar) & 0x0200, 0x0200);
  // Each step starts from the state the previous one left; the expected condition value follows
  // from the triggers and thresholds at that moment.
  Choose(Combo("cbTariff1Condition"), "MAX"); // MAX, MIN with different triggers
  EXPECT_EQ(At<uint16_t>(tar) & 7, 2);
  Choose(Combo("cbTariff2Trigger"), "T1, °C"); // a trigger change goes back to MIN, MIN
  EXPECT_EQ((At<uint16_t>(tar) >> 6) & 7, 2);
  EXPECT_EQ(At<uint16_t>(tar) & 7, 3);
  Choose(Combo("cbTariff1Condition"), "MAX"); // equal triggers, 12.5 above -0.75
  EXPECT_EQ(At<uint16_t>(tar) & 7, 2);
  Type(Edit("meTariff2Threshold"), "12.5"); // equal thresholds
  // 12.5 is exact in binary floating point, so an exact comparison of the stored float is sound.
  EXPECT_EQ(At<float>(OFF(MODEL.INFOA._TARIFF_THRESHOLD2)), 12.5f);
  EXPECT_EQ(At<uint16_t>(tar) & 7, 4);
  Type(Edit("meTariff2Threshold"), "15"); // threshold 1 below threshold 2
  EXPECT_EQ(At<uint16_t>(tar) & 7, 5);
  Choose(Combo("cbTariff1Condition"), "MIN+MAX"); // the third item: tariff 2 to MIN
  EXPECT_EQ(At<uint16_t>(tar) & 7, 6);
  EXPECT_EQ(Combo("cbTariff2Condition")->currentText(), "MIN");

  // Power supply and credits: "1 batt." with RF and MBus1 on, channels off.
  auto *tmin = new QLabel(W->centralWidget());
  tmin->setObjectName("lbTminValue");
  // These clicks toggle channels 1 and 2 and the RF credits from the sample's states. The switch
  // byte and credits expected after the supply choice depend on this starting point.
  Check("cbChannel1OnOff")->click();
  Check("cbChannel2OnOff")->click();
  Check("cbRFCredits")->click();
  Choose(Combo("cbPowerSupplyType"), "1 batt.");
  EXPECT_EQ(At<uint8_t>(OFF(MODEL.USER_CONFIG._EXT_SWITCH)), 0x94);
  EXPECT_EQ(At<uint8_t>(OFF(MODEL.USER_CONFIG._METER_POWER_SOURCE_IS_EXTERNAL)), 0);
  // The supply choice recomputes all four hour credits at once, and the MBus1 credits edit is
  // refreshed to show the new 875.
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.INFOA._UART0_HOUR_CREDIT)), 44);
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.INFOA._UART1_HOUR_CREDIT)), 875);
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.USER_CONFIG._UART2_HOUR_CREDIT)), 0);
  EXPECT_EQ(At<uint16_t>(OFF(MODEL.USER_CONFIG._UART3_HOUR_CREDIT)), 422);
  EXPECT_EQ(tmin->text(), "1323");
  EXPECT_EQ(Edit("edMBus1Credits")->text(), "875");
  Choose(Combo("cbPowerSupplyType"), "External");
  // Only the low two bits of the switch byte are compared for the external supply.
  EXPECT_EQ(At<uint8_t>(OFF(MODEL.USER_CONFIG._EXT_SWITCH)) & 3, 2);
  EXPECT_EQ(At<uint8_t>(OFF(MODEL.USER_CONFIG._METER_POWER_SOURCE_IS_EXTERNAL)), 1);
  for (size_t credit : {OFF(MODEL.INFOA._UART0_HOUR_CREDIT), OFF(MODEL.INFOA._UART1_HOUR_CREDIT),
                        OFF(MODEL.USER_CONFIG._UART2_HOUR_CREDIT), OFF(MODEL.USER_CONFIG._UART3_HOUR_CREDIT)})
    EXPECT_EQ(At<uint16_t>(credit), 0xFFFF);
  // External supply sets every credit to 0xFFFF, which the optic edit shows as 65535, and the
  // label then reads 0.
  EXPECT_EQ(Edit("edOpticCredits")->text(), "65535");
  EXPECT_EQ(tmin->text(), "0");
}

TEST_F(DeviceConfigTab, RestoreShowAndStoreIsByteIdentical) {
  QTemporaryDir out;
  const QString stored = out.filePath("again.defaultConfig");
  QString answer = kSample;
  // The hook answers every file dialog with the current value of answer, which is captured by
  // reference and switched between restore and save, so no dialog opens.
  W->FileDialogHook = [&](bool, const QString &, const QString &, const QString &, const QString &) {
    return answer;
  };
  W->caRestoreConfigurationExecute();
  ASSERT_EQ(Edit("edMeterSerialNumber")->text(), "12345678"); // bound and shown
  // Saving right after the restore and show must reproduce the file byte for byte, so neither the
  // binding nor the show may alter any byte.
  answer = stored;
  W->caSaveConfigurationExecute();
  EXPECT_TRUE(Messages.isEmpty()) << Messages.join("|").toStdString();
  EXPECT_EQ(FileBytes(stored), FileBytes(kSample));
}

TEST_F(DeviceConfigTab, ValuesOutsideTheListsShowNoSelectionAndWriteNothing) {
  ASSERT_EQ(LoadConfiguration(kSample, &CurrentImage), lrOK);
  CurrentImage.MODEL.USER_CONFIG._EXT_SWITCH = 0x03;      // power index 3
  CurrentImage.MODEL.USER_CONFIG._RESERVED = 0x0C;        // interface kind 12
  CurrentImage.MODEL.INFOB._MBUS_DEFAULT_BAUDRATE = 0x77; // baud indices 7
  CurrentImage.MODEL.INFOB._MEDIUM_TYPE = 30;
  CurrentImage.MODEL.USER_CONFIG._Qp_selected_Index = 200;
  CurrentImage.MODEL.INFOA._NEXT_MONTH_DAY = 0;
  CurrentImage.MODEL.USER_CONFIG._STORED_A2_FIELD = 0;
  // The snapshot is taken after the out-of-list values are set. Showing must not replace any of
  // them with a clamped or default value.
  const QByteArray before = ImageBytes();
  W->ShowDeviceConfiguration();
  EXPECT_EQ(ImageBytes(), before);
  for (const char *name : {"cbPowerSupplyType", "cbAdditionalInterfaceType", "cbMBUS1BaudRate",
                           "cbMBUS2BaudRate", "cbAntifreezeLiquid", "cbqp_L_qp_qi"})
    EXPECT_EQ(Combo(name)->currentIndex(), -1) << name;

  // A neighbour's edit writes its own bit only; the out-of-list bits stay.
  Choose(Combo("cbMBUS1parity"), "Even");
  EXPECT_EQ(CurrentImage.MODEL.INFOB._MBUS_DEFAULT_BAUDRATE, 0x77);
  Choose(Combo("cbMBUS2parity"), "None");
  EXPECT_EQ(CurrentImage.MODEL.INFOB._MBUS_DEFAULT_BAUDRATE, 0xF7);
  QByteArray expected = before;
  // Only that one byte may differ from the image taken before the edits.
  expected[int(OFF(MODEL.INFOB._MBUS_DEFAULT_BAUDRATE))] = char(0xF7);
  EXPECT_EQ(ImageBytes(), expected);

  // An image that was not read from a meter leaves the controls as they are.
  const QString shown = Edit("edManufacturerCode")->text();
  // With DataExists cleared, showing leaves the controls alone; zeroing the manufacturer field
  // makes any redraw visible as a changed text.
  CurrentImage.DataExists = 0;
  CurrentImage.MODEL.INFOB._MANUF_MSB = 0;
  W->ShowDeviceConfiguration();
  EXPECT_EQ(Edit("edManufacturerCode")->text(), shown);
}

TEST_F(DeviceConfigTab, TypedValuesAreLimitedToTheirRange) {
  LoadSample();
  // Battery life is limited to 20 and stored in seconds of 365-day years, e.g. 20 × 31536000 =
  // 630720000 and 2.5 gives 78840000; the comma is accepted as the decimal point and the text is
  // padded to " 2.5".
  const struct {
    const char *Control;
    const char *Typed;
    size_t Offset;
    int Size;
    uint32_t Stored;
    const char *Shown;
  } cases[] = {
      {"edOpticAddress", "300", OFF(MODEL.INFOA._STORED_A0_FIELD), 1, 250, "250"},
      {"edMBUS2Address", "0", OFF(MODEL.USER_CONFIG._STORED_A2_FIELD), 1, 1, "1"},
      {"edOpticCredits", "70000", OFF(MODEL.INFOA._UART0_HOUR_CREDIT), 2, 65535, "65535"},
      {"edBatteryLife", "25", OFF(MODEL.INFOA._BATTERY_LIFETIME), 4, 630720000, "20.0"},
      {"edBatteryLife", "2,5", OFF(MODEL.INFOA._BATTERY_LIFETIME), 4, 78840000, " 2.5"},
      {"edBatteryLife", "10", OFF(MODEL.INFOA._BATTERY_LIFETIME), 4, 315360000, "10.0"},
      {"edMeterId", "0", OFF(MODEL.INFOA._STORED_DEVICE_ID), 4, 1, "00000001"},
  };
  // The cases run in order on the same image. Size bytes at Offset are copied into a zeroed
  // uint32_t, so 1-, 2- and 4-byte fields compare against one Stored value.
  for (const auto &c : cases) {
    Type(Edit(c.Control), c.Typed);
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&CurrentImage) + c.Offset, size_t(c.Size));
    EXPECT_EQ(v, c.Stored) << c.Control << " " << c.Typed;
    EXPECT_EQ(Edit(c.Control)->text(), c.Shown) << c.Control << " " << c.Typed;
  }

  // The serial number also sets the identification number.
  Type(Edit("edMeterSerialNumber"), "5");
  EXPECT_EQ(At<uint32_t>(OFF(MODEL.INFOA._DEVICE_FAB_NUMBR)), 5u);
  EXPECT_EQ(At<uint32_t>(OFF(MODEL.INFOA._STORED_DEVICE_ID)), 5u);
  EXPECT_EQ(Edit("edMeterId")->text(), "00000005");

  // Manufacturer letters: lower case becomes upper case, the code is the M-Bus one.
  Type(Edit("edManufacturerCode"), "abc");
  EXPECT_EQ(Edit("edManufacturerCode")->text(), "ABC");
  // Each letter is 5 bits with A = 1, so "ABC" gives (1 << 10) | (2 << 5) | 3 = 0x0443, split
  // across _MANUF_MSB and _MANUF_LSB.
  EXPECT_EQ(CurrentImage.MODEL.INFOB._MANUF_MSB << 8 | CurrentImage.MODEL.INFOB._MANUF_LSB,
            (1 << 10) | (2 << 5) | 3);
}

TEST_F(DeviceConfigTab, TimeWindowThresholdIsLimitedAndShownAgain) {
  LoadSample();
  Check("cbTariffEnable")->click();
  Choose(Combo("cbTariff1Trigger"), "time, h");
  // The time trigger puts an input mask on the threshold edit and leaves only two conditions.
  QLineEdit *threshold = Edit("meTariff1Threshold");
  EXPECT_FALSE(threshold->inputMask().isEmpty());
  EXPECT_EQ(Combo("cbTariff1Condition")->count(), 2); // MIN, MAX only
  threshold->setFocus();
  // With the cursor at the start, the typed digits fill the mask from its first position, and the
  // mask's separators are skipped while typing.
  threshold->setCursorPosition(0);
  Type(threshold, "25700800");
  const uint32_t raw = At<uint32_t>(OFF(MODEL.INFOA._TARIFF_THRESHOLD1));
  // The window is stored as minutes: the typed start 25:70 is limited to 24:00 = 1440 in the low
  // 16 bits, and 08:00 = 480 is in the high 16 bits.
  EXPECT_EQ(raw & 0xFFFF, 1440u);
  EXPECT_EQ(raw >> 16, 480u);
  EXPECT_EQ(threshold->text(), "24:00-08:00");
}

// Each click must flip exactly one bit of the user or manufacturer menu mask, checked against the
// whole image.
TEST_F(DeviceConfigTab, MenuMaskBoxesWriteTheirOwnBit) {
  LoadSample();
  const size_t user = OFF(MODEL.INFOA._MENU_USER_MASK);
  const size_t mnf = OFF(MODEL.INFOA._MENU_MNF_MASK);
  const struct {
    const char *Box;
    size_t Byte;
    uint8_t Bit;
  } cases[] = {{"LCD_INF_3_25", user + 11, 0x01},
               {"LCD_BIL_2_17", user + 6, 0x01},
               {"LCD_INT_1_9", user + 1, 0x01},
               {"LCD_EN_1_9", mnf + 1, 0x01},
               {"LCD_EN_1_15", mnf + 1, 0x40}};
  for (const auto &c : cases) {
    QByteArray expected = ImageBytes();
    // The expected image is the current one with the bit XORed, so the check holds whatever state
    // the box starts in.
    expected[int(c.Byte)] = char(expected[int(c.Byte)] ^ c.Bit);
    Check(c.Box)->click();
    EXPECT_EQ(ImageBytes(), expected) << c.Box;
  }
  // "On" boxes are checked while the manufacturer's bit is clear.
  EXPECT_EQ(Check("LCD_EN_1_15")->isChecked(), (At<uint8_t>(mnf + 1) & 0x40) == 0);
}

TEST_F(DeviceConfigTab, SleepModeAndRfCreditsSetEachOtherOnce) {
  LoadSample();
  // The radio page's sleep-mode box, bound as that page binds it.
  auto *sleep = new QCheckBox(W->centralWidget());
  sleep->setObjectName("cbSleepMode");
  QCheckBox *rf = Check("cbRFCredits");
  // The sleep box's handler writes Conf7 through the binding, applies SetSleepMode and redraws the
  // RF box. The RF box's handler changes the sleep bit in turn, so each side must stop after one
  // pass.
  BindCheckBox(sleep, &CurrentImage.RADIO.RadioConfig.Conf7, vltByteXOR_0x80, [rf](QWidget *) {
    SetSleepMode(CurrentImage, CurrentImage.RADIO.RadioConfig.Conf7 & 0x80);
    FieldBinding::Of(rf)->Show();
  });
  // DataListsChanged firing once per RF click shows that the two handlers do not trigger each
  // other again.
  QSignalSpy lists(Page, &DevConfigPage::DataListsChanged);
  rf->click();
  EXPECT_TRUE(rf->isChecked());
  EXPECT_FALSE(sleep->isChecked());
  EXPECT_EQ(CurrentImage.RADIO.RadioConfig.Conf7 & 0x80, 0);
  EXPECT_EQ(lists.count(), 1);
  sleep->click();
  EXPECT_EQ(CurrentImage.RADIO.RadioConfig.Conf7 & 0x80, 0x80);
  // Turning sleep on clears bit 0x10 of _EXT_SWITCH, the counterpart of the RF click clearing the
  // sleep bit.
  EXPECT_EQ(CurrentImage.MODEL.USER_CONFIG._EXT_SWITCH & 0x10, 0);
  rf->click();
  EXPECT_EQ(CurrentImage.RADIO.RadioConfig.Conf7 & 0x80, 0);
  EXPECT_FALSE(sleep->isChecked());
  EXPECT_EQ(lists.count(), 2);
}

TEST_F(DeviceConfigTab, UnknownMediumCodeGetsItsOwnItemUntilChosenAway) {
  ASSERT_EQ(LoadConfiguration(kSample, &CurrentImage), lrOK);
  CurrentImage.MODEL.INFOA._DEV_MEDIUM = 0x07;
  W->ShowDeviceConfiguration();
  QComboBox *medium = Combo("cbMediumCode");
  // The unknown code 07 adds a third item named after it, and showing leaves the stored code as it
  // is.
  EXPECT_EQ(medium->count(), 3);
  EXPECT_EQ(medium->currentText(), "Medium code 07");
  EXPECT_EQ(CurrentImage.MODEL.INFOA._DEV_MEDIUM, 0x07);
  Choose(medium, "0D (Heat/Cold)");
  EXPECT_EQ(CurrentImage.MODEL.INFOA._DEV_MEDIUM, 0x0D);
  // Choosing a listed item writes its code and removes the added item again.
  EXPECT_EQ(medium->count(), 2);
}

TEST_F(DeviceConfigTab, Screenshot) {
  // Runs only when Z7_SCREENSHOT_DEVCONFIG names an output PNG; it saves the top of the page, then
  // a second shot after scrolling to the end.
  const QString path = qEnvironmentVariable("Z7_SCREENSHOT_DEVCONFIG");
  if (path.isEmpty())
    GTEST_SKIP() << "set Z7_SCREENSHOT_DEVCONFIG to a PNG path";
  LoadSample();
  W->resize(1366, 768);
  W->show();
  // processEvents lets the shown window lay out and paint before grab.
  QApplication::processEvents();
  EXPECT_TRUE(W->grab().save(path));
  auto *scroll = Find<QScrollArea>(*W, "sbDeviceConfiguration");
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QApplication::processEvents();
  // The copy keeps path itself unchanged, and "-bottom" is put before ".png" in the second name.
  EXPECT_TRUE(W->grab().save(QString(path).replace(".png", "-bottom.png")));
}

} // namespace
