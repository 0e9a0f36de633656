// The "RF configuration" page on the offscreen platform: bindings to RadioConfig, the AES, mode,
// sleep and W-MBus rules, the key button, in-place editing of the R columns, storing through the
// main window, and a look at the page with a sample configuration.

#include "editor/pages/record_lists_view.h"
#include "editor/meter_actions.h"
#include "editor/window_rules.h"
#include "editor/mainwindow.h"
#include "editor/pages/radio_page.h"
#include "image/config_files.h"
#include "log/listview.h"
#include "test_util.h"
#include "editor/window_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Allocates the image on the heap and clears every byte. Each test therefore starts with all Conf
// fields, Selects, credits and flags such as RFExists and DataExists at 0, and sets only the
// fields it exercises.
std::unique_ptr<ConfigurationImage> ZeroImage() {
  auto image = std::make_unique<ConfigurationImage>();
  std::memset(image.get(), 0, sizeof(ConfigurationImage));
  return image;
}

// Returns the first top-level row whose column 0 text equals the name, hidden rows included. When
// no row matches, it records a non-fatal failure and returns nullptr, so callers check the result
// before using it.
QTreeWidgetItem *RowNamed(EditableListView *list, const QString &name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name)
      return list->topLevelItem(i);
  // ADD_FAILURE is used rather than a fatal assertion because gtest's fatal assertions can only
  // appear in functions returning void.
  ADD_FAILURE() << "no row " << name.toStdString();
  return nullptr;
}

// Collects the names of the checked top-level rows in list order, hidden rows included. The tests
// compare the result with an ordered QStringList, so the order of rows in the list matters.
QStringList CheckedRows(EditableListView *list) {
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
      names << list->topLevelItem(i)->text(0);
  return names;
}

// Opens the in-place editor on `column` of `item`, types `text` and presses Enter.
void EditCell(EditableListView *list, QTreeWidgetItem *item, int column, const QString &text) {
  // Builds the model index from the item's row position, so the item must be a top-level row of
  // this list.
  const QModelIndex index = list->model()->index(list->indexOfTopLevelItem(item), column);
  // Scrolling first brings the cell into the viewport, so that visualRect returns a rectangle that
  // can actually be hit.
  list->scrollTo(index);
  // EditCaptionAt is given the centre of the cell's rectangle and must open the editor. A fatal
  // failure here only returns from this helper; the calling test carries on.
  ASSERT_TRUE(list->EditCaptionAt(list->visualRect(index).center()));
  list->ListViewEditor()->setText(text);
  // Return commits the typed text through the list's own editor path, the same way a user would.
  QTest::keyClick(list->ListViewEditor(), Qt::Key_Return);
  // Editing() being false after Return shows the edit was committed and the editor closed, not
  // left open.
  ASSERT_FALSE(list->Editing());
}

// Each test gets a fresh zeroed image and a new page. Members are destroyed in reverse order, so
// Scoped (which holds &Recorder) goes before Recorder, and both go before Page. Any messages the
// page sends through the host during the test land in Recorder.Messages, and its answers come from
// Recorder.Answers.
class RadioTab : public ::testing::Test {
protected:
  void SetUp() override {
    Image = ZeroImage();
    Page = std::make_unique<RadioPage>();
    // The page is sized and shown so that clicks, visualRect and the in-place editor's hit test
    // work on real geometry.
    Page->resize(1300, 700);
    Page->show();
  }
  // A control of the page by its object name.
  template <class T> T *W(const char *name) {
    // The search is recursive and matches the object name. A missing name is reported, with the
    // name, as a non-fatal failure, and nullptr is returned.
    T *child = Page->findChild<T *>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  std::unique_ptr<ConfigurationImage> Image;
  std::unique_ptr<RadioPage> Page;
  // Collects the messages the page shows and answers its questions from the Answers queue.
  RecordingHost Recorder;
  // Installs Recorder as the host for the whole lifetime of the fixture.
  ScopedHost Scoped{&Recorder};
};

} // namespace

TEST_F(RadioTab, ControlsShowRadioConfigAndUserChangesWriteIt) {
  // A reference into the image, so the writes the controls make below can be read back directly.
  RadioConfigBlock &c = Image->RADIO.RadioConfig;
  c.Conf0 = 0x01;               // telegram configuration disabled
  c.Conf1 = 0x80 | 0x40 | 0x10; // AES, months, individual key; MODE 7 bit clear
  c.Conf2 = 0x0805;             // January, March, December
  // The send interval shown in edSendInterval.
  c.Conf4 = 60;
  c.Conf5 = 0x03; // Sunday, Monday
  // Key bytes 0xA0..0xAF, so the expected hex text below can be written out in full.
  for (int i = 0; i < 16; ++i)
    c.Conf6[i] = uint8_t(0xA0 + i);
  c.Conf7 = 0x80 | 0x02; // sleep mode, S1
  // The interval for unselected periods, shown in edSendIntervalUnselected.
  c.Conf9 = 900;
  // The high byte 0x06 gives seHourFrom = 6 and the low byte 0x12 gives seHourTo = 18.
  c.Conf10 = 0x0612;
  Image->RADIO.FrequencyCorrection = -100;
  // Reads the image into the controls and connects them. Only later changes made by the user write
  // back (see the Conf0 check below).
  Page->BindRadioControls(*Image);

  // Unchecked because Conf0 bit 0 is set. The box shows the inverse of that bit (see the W-MBus
  // test).
  EXPECT_FALSE(W<QCheckBox>("cbRadioAsMBus")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbEnableAES")->isChecked());
  // Checked although Conf1 bit 0x08 is clear: the MODE 7 box shows the inverse of that bit.
  EXPECT_TRUE(W<QCheckBox>("cbMODE7")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbIndividualKEY")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbSendInSelectedMonths")->isChecked());
  EXPECT_FALSE(W<QCheckBox>("cbSendInTimeWindow")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbJanuary")->isChecked());
  EXPECT_FALSE(W<QCheckBox>("cbFebruary")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbMarch")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbDecember")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbSunday")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbMonday")->isChecked());
  EXPECT_FALSE(W<QCheckBox>("cbSaturday")->isChecked());
  // Both spin boxes come from the two bytes of Conf10.
  EXPECT_EQ(W<QSpinBox>("seHourFrom")->value(), 6);
  EXPECT_EQ(W<QSpinBox>("seHourTo")->value(), 18);
  EXPECT_EQ(W<QLineEdit>("edSendInterval")->text(), "60");
  EXPECT_EQ(W<QLineEdit>("edSendIntervalUnselected")->text(), "900");
  // The 16 key bytes as uppercase hex with no separators, which gives 32 characters.
  EXPECT_EQ(W<QLineEdit>("edAESKey")->text(), "A0340E142F4991D7C39F7F2044B543E8");
  EXPECT_TRUE(W<QCheckBox>("cbSleepMode")->isChecked());
  // S1 comes from Conf7 bit 0x02.
  EXPECT_EQ(W<QComboBox>("cbProtocol")->currentText(), "S1");
  // The text is derived from FrequencyCorrection; it is not the raw value -100 printed as it
  // stands.
  EXPECT_EQ(W<QLineEdit>("edRFFrequencyCorrection")->text(), "-6.1");
  EXPECT_EQ(c.Conf0, 0x01); // nothing is applied at bind

  // Unchecking March clears bit 2, taking 0x0805 to 0x0801. The cast makes the comparison on the
  // 16-bit value.
  W<QCheckBox>("cbMarch")->click();
  EXPECT_EQ(uint16_t(c.Conf2), 0x0801);
  // Saturday adds bit 6, taking 0x03 to 0x43.
  W<QCheckBox>("cbSaturday")->click();
  EXPECT_EQ(c.Conf5, 0x43);
  // Only the low byte of Conf10 changes, from 0x12 to 0x14 (20). The high byte 0x06 is kept.
  W<QSpinBox>("seHourTo")->setValue(20);
  EXPECT_EQ(uint16_t(c.Conf10), 0x0614);

  // Interval changes also mark Conf0 bit 4.
  W<QLineEdit>("edSendInterval")->selectAll();
  // After selectAll, the typed text replaces "60". Each keystroke writes Conf4, so the last value
  // is 120.
  QTest::keyClicks(W<QLineEdit>("edSendInterval"), "120");
  EXPECT_EQ(uint16_t(c.Conf4), 120);
  // Bit 4 (0x10) is ORed in and bit 0 is kept: 0x01 becomes 0x11.
  EXPECT_EQ(c.Conf0, 0x11);

  // The AES and MODE 7 boxes are not bound: their click handler sets the bits.
  W<QCheckBox>("cbMODE7")->click();
  // Unchecking MODE 7 sets bit 0x08.
  EXPECT_EQ(c.Conf1 & 0x08, 0x08);
  W<QCheckBox>("cbEnableAES")->click();
  // AES off clears bit 0x80.
  EXPECT_EQ(c.Conf1 & 0x80, 0);
  // Re-checking MODE 7 clears bit 0x08 again, even with AES now off.
  W<QCheckBox>("cbMODE7")->click();
  EXPECT_EQ(c.Conf1 & 0x08, 0);
}

TEST_F(RadioTab, SleepModeAndRfCreditsExcludeEachOther) {
  // Starts with the RF credit bit set, so the test can watch sleep mode clear it.
  Image->MODEL.USER_CONFIG._EXT_SWITCH = csRf;
  Page->BindRadioControls(*Image);
  // The spy counts how often CreditsChanged is emitted by the clicks that follow.
  QSignalSpy credits(Page.get(), &RadioPage::CreditsChanged);
  // Turning sleep mode on sets Conf7 bit 0x80 and removes csRf from _EXT_SWITCH.
  W<QCheckBox>("cbSleepMode")->click();
  EXPECT_EQ(Image->RADIO.RadioConfig.Conf7 & 0x80, 0x80);
  EXPECT_EQ(Image->MODEL.USER_CONFIG._EXT_SWITCH & csRf, 0);
  // At least one emission is expected; more than one is also accepted.
  EXPECT_GE(credits.count(), 1);
  // Turning sleep mode off puts csRf back.
  W<QCheckBox>("cbSleepMode")->click();
  EXPECT_EQ(Image->MODEL.USER_CONFIG._EXT_SWITCH & csRf, csRf);

  // The schedule, the intervals, the AES boxes and the key leave the credits as they are (here
  // not the credits table's), finished edits included.
  Image->MODEL.INFOA._UART0_HOUR_CREDIT = 30;
  Image->MODEL.INFOA._UART1_HOUR_CREDIT = 60;
  Image->MODEL.USER_CONFIG._UART3_HOUR_CREDIT = 7;
  W<QCheckBox>("cbJanuary")->click();
  W<QLineEdit>("edSendIntervalUnselected")->selectAll();
  QTest::keyClicks(W<QLineEdit>("edSendIntervalUnselected"), "30");
  // keyClicks does not end the edit, so editingFinished is emitted by hand to cover the
  // finished-edit path as well.
  emit W<QLineEdit>("edSendIntervalUnselected")->editingFinished();
  W<QCheckBox>("cbEnableAES")->click();
  W<QCheckBox>("cbIndividualKEY")->click();
  W<QPushButton>("btGenerateAESkey")->click();
  EXPECT_EQ(Image->MODEL.INFOA._UART0_HOUR_CREDIT, 30);
  EXPECT_EQ(Image->MODEL.INFOA._UART1_HOUR_CREDIT, 60);
  EXPECT_EQ(Image->MODEL.USER_CONFIG._UART3_HOUR_CREDIT, 7);

  // With the Device configuration page's rule installed, the page hands the recomputation over:
  // only sleep mode, which switches the RF credits, runs it.
  int recomputed = 0;
  // With this hook installed, the page calls it instead of recomputing the credits itself. The
  // counter records how many times it is called.
  Page->OnPowerSupplyRecompute = [&] { ++recomputed; };
  W<QCheckBox>("cbJanuary")->click();
  W<QLineEdit>("edSendIntervalUnselected")->selectAll();
  QTest::keyClicks(W<QLineEdit>("edSendIntervalUnselected"), "40");
  emit W<QLineEdit>("edSendIntervalUnselected")->editingFinished();
  W<QCheckBox>("cbEnableAES")->click();
  // The schedule, interval and AES changes do not call the hook.
  EXPECT_EQ(recomputed, 0);
  W<QCheckBox>("cbSleepMode")->click();
  // Exactly one call for one sleep-mode click.
  EXPECT_EQ(recomputed, 1);
}

TEST_F(RadioTab, SleepModeShowsTheSendingPeriodsOfThePowerSupplyRule) {
  // "1 batt." with RF and MBus1 credits: a credits row exists, so the periods are computed.
  Image->MODEL.USER_CONFIG._EXT_SWITCH = csRf | csMBus1;
  Image->RADIO.RadioConfig.Conf4 = 60;
  Image->RADIO.RadioConfig.Conf9 = 600;
  // Hour from 0 (high byte) and hour to 0x18 = 24 (low byte).
  Image->RADIO.RadioConfig.Conf10 = 0x0018;
  Page->BindRadioControls(*Image);
  W<QCheckBox>("cbJanuary")->click(); // any schedule change runs the rule
  // The minimum period the rule gives for these settings. Tavg is only checked to be filled in.
  EXPECT_EQ(W<QLabel>("lbTminValue")->text(), "1323");
  EXPECT_FALSE(W<QLabel>("lbTavgValue")->text().isEmpty());
  W<QCheckBox>("cbSleepMode")->click(); // RF credits off: MBus1 alone
  EXPECT_EQ(Image->MODEL.USER_CONFIG._EXT_SWITCH & csRf, 0);
}

TEST_F(RadioTab, EnablingTheTelegramConfigurationAsksWhenRadioDataWasRead) {
  // Marks radio data as read. Only then does checking the W-MBus box ask a question.
  Image->RFExists = 1;
  // Telegram configuration is off (bit 0 set), so the record lists are not editable yet.
  Image->RADIO.RadioConfig.Conf0 = 0x01;
  Page->BindRadioControls(*Image);
  EXPECT_FALSE(Page->List(0)->EditorEnabled());

  // The first question is answered No.
  Recorder.Answers = {mbNo};
  W<QCheckBox>("cbRadioAsMBus")->click();
  // Exactly one confirmation, with these buttons and this text, using \r as the line break.
  ASSERT_EQ(Recorder.Messages.size(), 1);
  EXPECT_EQ(Recorder.Messages[0].Kind, MessageKind::Confirmation);
  EXPECT_EQ(Recorder.Messages[0].Text, "Really change\rW-MBus telegram parameters?\r"
                                       "After the change, the configuration buttons will not be active.");
  EXPECT_EQ(Recorder.Messages[0].Buttons, mbYes | mbNo);
  // Answering No reverts the box and leaves Conf0 bit 0 set.
  EXPECT_FALSE(W<QCheckBox>("cbRadioAsMBus")->isChecked());
  EXPECT_EQ(Image->RADIO.RadioConfig.Conf0 & 1, 1);
  EXPECT_FALSE(Page->WMBusTelegramConfig());

  // Answering Yes keeps the box checked, clears bit 0 and enables the editor of every period list.
  Recorder.Answers = {mbYes};
  W<QCheckBox>("cbRadioAsMBus")->click();
  EXPECT_TRUE(W<QCheckBox>("cbRadioAsMBus")->isChecked());
  EXPECT_EQ(Image->RADIO.RadioConfig.Conf0 & 1, 0);
  EXPECT_TRUE(Page->WMBusTelegramConfig());
  for (int k = 0; k < rf::kRadioPeriods; ++k)
    EXPECT_TRUE(Page->List(k)->EditorEnabled()) << k;

  // Unchecking never asks; without radio data checking does not ask either.
  W<QCheckBox>("cbRadioAsMBus")->click();
  Image->RFExists = 0;
  W<QCheckBox>("cbRadioAsMBus")->click();
  EXPECT_EQ(Recorder.Messages.size(), 2);
  EXPECT_TRUE(W<QCheckBox>("cbRadioAsMBus")->isChecked());
  // The box stays checked, but without radio data the lists stay non-editable.
  EXPECT_FALSE(Page->List(0)->EditorEnabled()); // no radio data: no in-place editing

  // The host's question path (the store action) unchecks through the same field.
  Page->SetWMBusTelegramConfig(false);
  EXPECT_FALSE(W<QCheckBox>("cbRadioAsMBus")->isChecked());
  EXPECT_EQ(Image->RADIO.RadioConfig.Conf0 & 1, 1);
}

TEST_F(RadioTab, SwitchingToS1PresetsTheTelegrams) {
  Image->RADIO.RadioConfig.Conf0 = 0x01;
  // Period 1 starts with selections. The check below shows the preset clears them.
  Image->RADIO.RadioConfig.Selects[1] = 0xFFFFF;
  Page->BindRadioControls(*Image);
  // setCurrentIndex alone does not emit activated, which Qt emits only for user choices, so the
  // signal is emitted by hand.
  W<QComboBox>("cbProtocol")->setCurrentIndex(1);
  emit W<QComboBox>("cbProtocol")->activated(1);
  // S1 sets Conf7 bit 0x02, turns telegram configuration on without a question, and checks a fixed
  // set of rows in lists 0 and 3.
  EXPECT_EQ(Image->RADIO.RadioConfig.Conf7 & 0x02, 0x02);
  EXPECT_TRUE(W<QCheckBox>("cbRadioAsMBus")->isChecked());
  EXPECT_EQ(Image->RADIO.RadioConfig.Conf0 & 1, 0);
  EXPECT_TRUE(Recorder.Messages.isEmpty()); // no question for the preset
  // Checked rows in list order.
  EXPECT_EQ(CheckedRows(Page->List(0)),
            QStringList({"Date and time", "Date and time of error starting", "Energy for heating",
                         "Energy for cooling *", "Volume"}));
  EXPECT_EQ(CheckedRows(Page->List(3)), QStringList({"Logger date and time", "Logger energy for heating",
                                                     "Logger energy for cooling *", "Logger volume"}));
  // Period 1's earlier selection is gone after the preset.
  EXPECT_TRUE(CheckedRows(Page->List(1)).isEmpty());
  QTreeWidgetItem *volume = RowNamed(Page->List(3), "Logger volume");
  ASSERT_NE(volume, nullptr);
  // Column 6 is R.Stor; column 10 is the stored header of the row.
  EXPECT_EQ(volume->text(6), "1"); // R.Stor
  EXPECT_EQ(volume->text(10), "44 13 00 00 00 00");

  // Back to "T1": nothing else changes.
  W<QComboBox>("cbProtocol")->setCurrentIndex(0);
  // Switching back to T1 does not undo the preset: list 3 still has its 4 checked rows.
  emit W<QComboBox>("cbProtocol")->activated(0);
  EXPECT_EQ(CheckedRows(Page->List(3)).size(), 4);
}

TEST_F(RadioTab, RColumnsAreEditedInPlaceAndChecksRebuildTheStoredHeader) {
  Image->RFExists = 1; // telegram configuration enabled (Conf0 bit 0 clear)
  Page->BindRadioControls(*Image);
  // The list of period 0. RFExists with Conf0 bit 0 clear makes it editable.
  EditableListView *list = Page->List(0);
  ASSERT_TRUE(list->EditorEnabled());
  QTreeWidgetItem *volume = RowNamed(list, "Volume");
  ASSERT_NE(volume, nullptr);
  // Column 9 holds the D header and column 10 the R header. When they are equal, the row is not
  // marked as differing.
  EXPECT_EQ(volume->text(9), "04 13 00 00 00 00");
  EXPECT_EQ(volume->text(10), "04 13 00 00 00 00");
  EXPECT_FALSE(RadioDiffDelegate::RowDiffers(list->model()->index(list->indexOfTopLevelItem(volume), 0)));

  // Setting column 5 to 3 rebuilds the R header, which grows from 6 to 8 bytes. The row now
  // differs from its D columns.
  EditCell(list, volume, 5, "3");
  EXPECT_EQ(volume->text(5), "3");
  EXPECT_EQ(volume->text(10), "84 C0 40 13 00 00 00 00");
  EXPECT_TRUE(RadioDiffDelegate::RowDiffers(list->model()->index(list->indexOfTopLevelItem(volume), 0)));
  // 0 and 11 are both rejected. The cell then shows "x", and the header is rebuilt without that
  // value.
  for (const char *bad : {"0", "11"}) {
    EditCell(list, volume, 5, bad);
    EXPECT_EQ(volume->text(5), "x") << bad;
  }
  EXPECT_EQ(volume->text(10), "04 13 00 00 00 00");
  // Column 8 changes the first header byte from 0x04 to 0x24, and writes Function = 2 into entry 9
  // of list 0's data, which is the Volume row.
  EditCell(list, volume, 8, "2");
  EXPECT_EQ(volume->text(8), "2");
  EXPECT_EQ(volume->text(10), "24 13 00 00 00 00");
  EXPECT_EQ(Page->Lists()[0].Items[9].R.Function, 2);

  // Check changes by the user.
  QTreeWidgetItem *power = RowNamed(list, "Power");
  ASSERT_NE(power, nullptr);
  // An unchecked row has no stored header.
  EXPECT_TRUE(power->text(10).isEmpty());
  // Checking builds the header and sets entry 12's Checked flag; unchecking empties both again.
  power->setCheckState(0, Qt::Checked);
  EXPECT_EQ(power->text(10), "04 2B 00 00 00 00");
  EXPECT_TRUE(Page->Lists()[0].Items[12].Checked);
  power->setCheckState(0, Qt::Unchecked);
  EXPECT_TRUE(power->text(10).isEmpty());
  EXPECT_FALSE(Page->Lists()[0].Items[12].Checked);

  // The interval edit is the list's.
  Page->IntervalEdit(0)->selectAll();
  // The typed text replaces the old text and is kept as the string "35" in the list's Interval.
  QTest::keyClicks(Page->IntervalEdit(0), "35");
  EXPECT_EQ(Page->Lists()[0].Interval, "35");
}

TEST_F(RadioTab, HiddenEntriesAreListedButNotShown) {
  Image->MODEL.TEMPCALIBRATION._CALC_CFG = 0x0100; // "Heating"
  Page->BindRadioControls(*Image);
  EditableListView *list = Page->List(0);
  // All 19 rows exist, hidden ones included. Only rows that do not apply to this configuration are
  // hidden.
  EXPECT_EQ(list->topLevelItemCount(), 19);
  EXPECT_TRUE(RowNamed(list, "Energy for cooling *")->isHidden());
  EXPECT_TRUE(RowNamed(list, "Energy of tariff 1 *")->isHidden());
  EXPECT_FALSE(RowNamed(list, "CRC")->isHidden());
}

TEST_F(RadioTab, KeyButtonWritesANewKeyIntoTheImage) {
  Page->BindRadioControls(*Image);
  // The button writes a new key into Conf6 and shows it in edAESKey.
  W<QPushButton>("btGenerateAESkey")->click();
  const QString key = W<QLineEdit>("edAESKey")->text();
  // 32 hex characters, one pair for each of the 16 bytes.
  ASSERT_EQ(key.size(), 32);
  // The image bytes in uppercase hex must equal the text shown.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(Image->RADIO.RadioConfig.Conf6), 16).toHex().toUpper(),
            key.toLatin1());
  // A second click gives a key different from the first.
  W<QPushButton>("btGenerateAESkey")->click();
  EXPECT_NE(W<QLineEdit>("edAESKey")->text(), key);
}

TEST_F(RadioTab, StoreNamesTheRecordsThatDoNotFit) {
  Image->RADIO.RadioConfig.Conf0 = 0x01; // descriptors are written
  Image->MODEL.INFOA._TAR_CONFIG = 0x0200;
  // Every bit is selected in every period, so there are more records than the telegrams can hold.
  for (int k = 0; k < rf::kRadioPeriods; ++k)
    Image->RADIO.RadioConfig.Selects[k] = 0xFFFFFFFF;
  Page->BindRadioControls(*Image);
  // StoreRadioData returns the names of the records that could not be stored, and warns once
  // through the host.
  const rf::RadioStoreResult result = Page->StoreRadioData();
  ASSERT_FALSE(result.NotStored.isEmpty());
  ASSERT_EQ(Recorder.Messages.size(), 1);
  EXPECT_EQ(Recorder.Messages[0].Kind, MessageKind::Warning);
  // The warning names at least the last record that was not stored.
  EXPECT_TRUE(Recorder.Messages[0].Text.contains(result.NotStored.last()));

  // A telegram that fits is stored without a word.
  Recorder.Messages.clear();
  // Only period 0 keeps its full selection.
  Image->RADIO.RadioConfig.Selects[1] = Image->RADIO.RadioConfig.Selects[2] = 0;
  Image->RADIO.RadioConfig.Selects[3] = Image->RADIO.RadioConfig.Selects[4] = 0;
  // The lists are rebuilt from the changed Selects, because the page's lists reach the image only
  // through StoreRadioData, not the other way round.
  Page->BuildRadioLists();
  EXPECT_TRUE(Page->StoreRadioData().NotStored.isEmpty());
  EXPECT_TRUE(Recorder.Messages.isEmpty());
}

// ---- In the main window ------------------------------------------------------------------------

namespace {

// Runs the page inside the real main window. SetUp stops at a fatal failure in the base setup
// before starting the window.
class RadioInMainWindow : public WindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowTest::SetUp());
    Window = Start();
  }
  void TearDown() override {
    // The window is destroyed before the base teardown runs.
    Window.reset();
    WindowTest::TearDown();
  }

  std::unique_ptr<MainWindow> Window;
};

} // namespace

TEST_F(RadioInMainWindow, PageSitsOnItsTabAndTheHostStoresItsLists) {
  ASSERT_NE(Window->RadioTab(), nullptr);
  // The page must sit inside the tab named tbRFconfiguration.
  auto *tab = Window->findChild<QWidget *>("tbRFconfiguration");
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->isAncestorOf(Window->RadioTab()));

  const QString sample = QStringLiteral(Z7_FIXTURES_DIR) + "/image/z7_sample.defaultConfig";
  // LoadConfiguration is expected to return 0 for the sample file.
  ASSERT_EQ(LoadConfiguration(sample, &CurrentImage), 0);
  // Fills the pages from CurrentImage. List 0 then has the same 19 rows as in the offscreen test.
  Window->ShowDeviceConfiguration();
  EXPECT_EQ(Window->RadioTab()->List(0)->topLevelItemCount(), 19);

  // The page's lists reach the image only through StoreRadioData.
  const QByteArray before(reinterpret_cast<const char *>(&CurrentImage.RADIO), sizeof(RadioBlocks));
  EditableListView *list = Window->RadioTab()->List(4);
  QTreeWidgetItem *working = RowNamed(list, "Logger working time without error"); // selected in its menu row
  ASSERT_FALSE(working->isHidden());
  // Checking a row changes only the page's lists. The image bytes stay equal to the snapshot until
  // the host stores.
  working->setCheckState(0, Qt::Checked);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&CurrentImage.RADIO), sizeof(RadioBlocks)), before);
  Host().StoreRadioData();
  EXPECT_NE(QByteArray(reinterpret_cast<const char *>(&CurrentImage.RADIO), sizeof(RadioBlocks)), before);
  // The store sets bit 1 of period 4's selection word.
  EXPECT_EQ(CurrentImage.RADIO.RadioConfig.Selects[4] & (1u << 1), 1u << 1);

  // The W-MBus question of the store action reads and clears the same box.
  const bool on = Host().WMBusTelegramConfig();
  EXPECT_EQ(on, Window->RadioTab()->findChild<QCheckBox *>("cbRadioAsMBus")->isChecked());
  Host().SetWMBusTelegramConfig(!on);
  EXPECT_EQ(Window->RadioTab()->findChild<QCheckBox *>("cbRadioAsMBus")->isChecked(), !on);
}

TEST_F(RadioInMainWindow, LookAtThePageWithTheSampleConfiguration) {
  const QString sample = QStringLiteral(Z7_FIXTURES_DIR) + "/image/z7_sample.defaultConfig";
  // Same sample as above, loaded for the look at the page.
  ASSERT_EQ(LoadConfiguration(sample, &CurrentImage), 0);
  Window->ShowDeviceConfiguration();
  // Sized to the screen the width check below is about.
  Window->resize(1366, 768);
  Window->show();
  auto *pages = Window->findChild<QTabWidget *>("pcConfigurationPages");
  ASSERT_NE(pages, nullptr);
  // Opens the RF tab and lets the queued layout and show events run before measuring.
  pages->setCurrentIndex(pgRFconfiguration);
  QApplication::processEvents();
  // The page fits a 1366 x 768 screen without a horizontal scroll bar.
  EXPECT_LE(Window->RadioTab()->findChild<QWidget *>("sbRFconfigurationContents")->minimumSizeHint().width(),
            Window->RadioTab()->width());
  // When Z7_RF_SCREENSHOT names a file, the window is saved there; when it is empty or unset,
  // nothing is written.
  const QByteArray shot = qgetenv("Z7_RF_SCREENSHOT");
  if (!shot.isEmpty()) {
    // save returns false when the file cannot be written, which fails the test.
    EXPECT_TRUE(Window->grab().save(QString::fromLocal8Bit(shot)));
  }
}
