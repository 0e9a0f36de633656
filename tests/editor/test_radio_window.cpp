// The "RF configuration" page in the real main window on the simulated meter: what a technician
// edits there is what F6 sends (and nothing else), F5 shows what the meter then holds, and the
// sending-period note never takes the keyboard away.
#include "driver/meter_driver.h"
#include "editor/mainwindow.h"
#include "editor/pages/radio_page.h"
#include "editor/window_rules.h"
#include "image/checksums.h"
#include "log/listview.h"
#include "mainwindow_fixture.h"
#include "metersim.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

namespace {

// A stretch of the configuration image.
struct Stretch {
  size_t Offset, Size;
};
#define STRETCH(member)                                                                                      \
  Stretch {                                                                                                  \
    offsetof(ConfigurationImage, member), sizeof(ConfigurationImage::member)                                 \
  }

// What a write may change beside the edit: the block checksums it renews and the service-mode
// time stamp the meter puts on a configuration written in service mode.
const Stretch kWriteStamps[] = {STRETCH(MODEL.TEMPCALIBRATION._CRC_TEMPCALIBRATION),
                                STRETCH(MODEL.FLOWCALIBRATION._CRC_FLOWCALIBRATION),
                                STRETCH(MODEL.USER_CONFIG._CRC_USER_CONFIG),
                                STRETCH(MODEL.INFOA._CRC_CONSTANTS),
                                STRETCH(MODEL.INFOA._CRC_INFOMEM_FLOAT),
                                STRETCH(RADIO.RadioConfig.RF_CRC),
                                STRETCH(CorrectionTime2)};

// The offsets at which `after` differs from `before` outside `edited` and the write stamps.
QList<size_t> ChangedBeside(const ConfigurationImage &before, const ConfigurationImage &after,
                            const QList<Stretch> &edited) {
  QList<Stretch> allowed = edited;
  for (const Stretch &s : kWriteStamps)
    allowed << s;
  const auto *b = reinterpret_cast<const uint8_t *>(&before);
  const auto *a = reinterpret_cast<const uint8_t *>(&after);
  QList<size_t> changed;
  for (size_t i = 0; i < sizeof(ConfigurationImage); ++i) {
    bool inside = false;
    for (const Stretch &s : allowed)
      inside = inside || (i >= s.Offset && i < s.Offset + s.Size);
    if (a[i] != b[i] && !inside)
      changed << i;
  }
  return changed;
}

std::string Offsets(const QList<size_t> &offsets) {
  QStringList list;
  for (size_t o : offsets)
    list << QString::number(o);
  return list.join(' ').toStdString();
}

constexpr const char *kPeriodNote = "Min allowed sending period < Average sending period. It's OK";

// A meter in service mode with the radio credited: "1 batt.", RF and MBus1 credits, both pulse
// channels off, so the credits table allows one telegram per 1323 s at the least; sending the whole
// day, every day, so the average period is the transmission interval. Its credits (30, 60) are not
// the table's, as on a meter whose credits were set by hand.
MeterSimOptions RadioMeter(const std::function<void(ConfigurationImage &)> &change = {}) {
  MeterSimOptions options;
  options.Baud = 115200;
  options.Mode = MeterMode::Service;
  ConfigurationImage image = DefaultMeterImage(MeterModel::Z7);
  image.MODEL.USER_CONFIG._EXT_SWITCH = 0x14;
  image.MODEL.INFOA._PIO_CFG2 = 0;
  image.RADIO.RadioConfig.Conf10 = 0x0018; // 0 .. 24 h
  image.RADIO.RadioConfig.Conf4 = 3600;
  if (change)
    change(image);
  CheckConfigCrcs(&image, nullptr, CrcPurpose::BeforeWrite);
  options.Image = image;
  return options;
}

class RadioPageOnMeter : public MainWindowTest {
protected:
  std::unique_ptr<MainWindow> ReadRadioMeter(MeterSim &meter) {
    auto w = StartAndRead(meter);
    if (w) {
      Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgRFconfiguration);
      w->RefreshActionState();
    }
    return w;
  }
  // A click on a check box of the window as the technician makes it (after the idle refresh).
  void Click(MainWindow &w, const char *name) {
    w.RefreshActionState();
    auto *box = Find<QCheckBox>(w, name);
    ASSERT_TRUE(box->isEnabled()) << name;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    w.RefreshActionState();
  }
  bool Write(MainWindow &w) {
    const bool ok = RunChain(w, "caWriteConfigurationVerified");
    EXPECT_TRUE(ok) << Messages.join('|').toStdString();
    return ok;
  }
  bool Read(MainWindow &w) {
    const bool ok = RunChain(w, "caReadConfiguration");
    EXPECT_TRUE(ok) << Messages.join('|').toStdString();
    w.RefreshActionState();
    return ok;
  }
};

} // namespace

// "Transmission interval": the keys go into the field (no box pops up at any step), the value is
// judged once the edit is finished, the note stands beside the periods only while the shown minimum
// is below the shown average, and the status bar says it once when an edit makes it true.
TEST_F(RadioPageOnMeter, SendingIntervalIsJudgedWhenTheEditIsFinishedWithoutABox) {
  MeterSim meter(RadioMeter());
  auto w = ReadRadioMeter(meter);
  ASSERT_NE(w, nullptr);
  auto *interval = Find<QLineEdit>(*w, "edSendInterval");
  auto *tmin = Find<QLabel>(*w, "lbTminValue");
  auto *average = Find<QLabel>(*w, "lbTavgValue");
  RadioPage &page = *w->RadioTab();
  // As read: 1323 s allowed, 3600 s on average.
  EXPECT_EQ(tmin->text(), "1323");
  EXPECT_EQ(average->text(), "3600");
  EXPECT_EQ(page.SendingPeriodNote(), kPeriodNote);

  const struct {
    const char *Typed;
    const char *Average;
    bool Note;
  } cases[] = {{"1200", "1200", false}, {"1323", "1323", false}, {"4000", "4000", true}, {"600", "600", false},
               {"65535", "65535", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Typed);
    Messages.clear();
    w->statusBar()->clearMessage();
    w->RefreshActionState();
    ASSERT_TRUE(interval->isEnabled());
    interval->setFocus();
    interval->selectAll();
    QTest::keyClicks(interval, c.Typed);
    // Every key arrived; nothing was judged or said while typing.
    EXPECT_EQ(interval->text(), c.Typed);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
    EXPECT_TRUE(w->StatusText(0).isEmpty());
    QTest::keyClick(interval, Qt::Key_Return);
    EXPECT_EQ(uint(CurrentImage.RADIO.RadioConfig.Conf4), QString(c.Typed).toUInt());
    EXPECT_EQ(average->text(), c.Average);
    EXPECT_EQ(tmin->text(), "1323");
    EXPECT_EQ(page.SendingPeriodNote(), c.Note ? kPeriodNote : "");
    EXPECT_EQ(tmin->text().toInt() < average->text().toInt(), c.Note);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
  }

  // Said once: the edit that made the note true says it, finishing again without a change,
  // leaving the field, switching tabs and the AES boxes say nothing more.
  Messages.clear();
  interval->setFocus();
  interval->selectAll();
  QTest::keyClicks(interval, "5000");
  QTest::keyClick(interval, Qt::Key_Return);
  EXPECT_EQ(w->StatusText(0), kPeriodNote);
  w->statusBar()->clearMessage();
  QTest::keyClick(interval, Qt::Key_Return);
  QTest::keyClick(interval, Qt::Key_Tab);
  Find<QLineEdit>(*w, "edSendIntervalUnselected")->setFocus();
  Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgCounters);
  Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgRFconfiguration);
  Click(*w, "cbEnableAES");
  Click(*w, "cbEnableAES");
  EXPECT_TRUE(w->StatusText(0).isEmpty());
  EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
  EXPECT_EQ(page.SendingPeriodNote(), kPeriodNote);

  // F6 goes through without a word about the periods, and the meter holds the last interval.
  ASSERT_TRUE(Write(*w));
  EXPECT_FALSE(Messages.join('|').contains("sending period")) << Messages.join('|').toStdString();
  EXPECT_EQ(int(meter.Device().Image().RADIO.RadioConfig.Conf4), 5000);

  // A look at the page with the note, at 1280 x 800.
  const QByteArray shot = qgetenv("Z7_RF_NOTE_SCREENSHOT");
  if (!shot.isEmpty()) {
    w->RefreshActionState();
    w->resize(1280, 800);
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(shot)));
  }
}

// Leaving the interval fields without typing marks nothing: F6 then sends the meter's own radio
// configuration back, Conf0 included.
TEST_F(RadioPageOnMeter, PassingThroughTheIntervalFieldsChangesNothing) {
  MeterSim meter(RadioMeter());
  auto w = ReadRadioMeter(meter);
  ASSERT_NE(w, nullptr);
  const ConfigurationImage before = meter.Device().Image();
  for (const char *name : {"edSendInterval", "edSendIntervalUnselected"}) {
    auto *edit = Find<QLineEdit>(*w, name);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab);
    emit edit->editingFinished();
  }
  ASSERT_TRUE(Write(*w));
  const ConfigurationImage after = meter.Device().Image();
  EXPECT_EQ(after.RADIO.RadioConfig.Conf0, before.RADIO.RadioConfig.Conf0);
  EXPECT_TRUE(ChangedBeside(before, after, {}).isEmpty()) << Offsets(ChangedBeside(before, after, {}));
}

// AES edits write exactly the AES bits: the credits the meter holds (30 and 60, not the credits
// table's) stay, and every state of the boxes after F6 and F5 is the one that was written.
TEST_F(RadioPageOnMeter, AesBoxesWriteOnlyTheirBitsAndComeBackAfterRead) {
  MeterSim meter(RadioMeter());
  auto w = ReadRadioMeter(meter);
  ASSERT_NE(w, nullptr);
  const Stretch conf1 = STRETCH(RADIO.RadioConfig.Conf1);
  auto *aes = Find<QCheckBox>(*w, "cbEnableAES");
  auto *individual = Find<QCheckBox>(*w, "cbIndividualKEY");
  auto *mode7 = Find<QCheckBox>(*w, "cbMODE7");

  const struct {
    const char *Step;
    QList<const char *> Clicks;
    uint8_t Conf1; // the AES bits the meter holds afterwards (7 AES, 4 individual key, 3 MODE 7 off)
  } cases[] = {
      {"AES alone", {"cbEnableAES"}, 0x80},
      {"individual key", {"cbIndividualKEY"}, 0x90},
      {"MODE 7 off", {"cbMODE7"}, 0x98},
      {"AES off takes the individual key with it", {"cbEnableAES"}, 0x08},
      {"AES, individual key and MODE 7 on again", {"cbEnableAES", "cbIndividualKEY", "cbMODE7"}, 0x90},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Step);
    const ConfigurationImage before = meter.Device().Image();
    for (const char *box : c.Clicks)
      ASSERT_NO_FATAL_FAILURE(Click(*w, box));
    ASSERT_TRUE(Write(*w));
    const ConfigurationImage after = meter.Device().Image();
    EXPECT_EQ(after.RADIO.RadioConfig.Conf1 & 0x98, c.Conf1);
    EXPECT_EQ(int(after.MODEL.INFOA._UART0_HOUR_CREDIT), 30);
    EXPECT_EQ(int(after.MODEL.INFOA._UART1_HOUR_CREDIT), 60);
    const QList<size_t> stray = ChangedBeside(before, after, {conf1});
    EXPECT_TRUE(stray.isEmpty()) << "changed beside Conf1 at " << Offsets(stray);

    ASSERT_TRUE(Read(*w));
    EXPECT_EQ(aes->isChecked(), (c.Conf1 & 0x80) != 0);
    EXPECT_EQ(individual->isChecked(), (c.Conf1 & 0x10) != 0);
    EXPECT_EQ(individual->isEnabled(), (c.Conf1 & 0x80) != 0);
    EXPECT_EQ(mode7->isChecked(), (c.Conf1 & 0x08) == 0);
  }
}

// A meter whose radio has AES on with its own key (Conf0 0x11, Conf1 0x90) is shown so: both boxes
// ticked, the stored key shown and kept read-only.
TEST_F(RadioPageOnMeter, MeterWithAesOnIsShownWithAesOn) {
  MeterSim meter(RadioMeter([](ConfigurationImage &image) {
    image.RADIO.RadioConfig.Conf0 = 0x11;
    image.RADIO.RadioConfig.Conf1 = 0x90;
    for (int i = 0; i < 16; ++i)
      image.RADIO.RadioConfig.Conf6[i] = uint8_t(0x10 * (i % 16) + i);
  }));
  auto w = ReadRadioMeter(meter);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(Find<QCheckBox>(*w, "cbEnableAES")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(*w, "cbIndividualKEY")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(*w, "cbIndividualKEY")->isEnabled());
  EXPECT_EQ(Find<QLineEdit>(*w, "edAESKey")->text(), "00112233445566778899AABBCCDDEEFF");
  EXPECT_TRUE(Find<QLineEdit>(*w, "edAESKey")->isReadOnly());
  EXPECT_FALSE(Find<QPushButton>(*w, "btGenerateAESkey")->isEnabled());
}

// The key: with AES on and no individual key it is typed (32 hexadecimal digits) or generated, and
// F6 sends it; ticking "Individual KEY" keeps the key shown as it is and locks it.
TEST_F(RadioPageOnMeter, AesKeyIsTypedOrGeneratedAndReachesTheMeter) {
  MeterSim meter(RadioMeter());
  auto w = ReadRadioMeter(meter);
  ASSERT_NE(w, nullptr);
  auto *key = Find<QLineEdit>(*w, "edAESKey");
  auto *generate = Find<QPushButton>(*w, "btGenerateAESkey");
  const auto meterKey = [&] {
    const ConfigurationImage m = meter.Device().Image();
    return QByteArray(reinterpret_cast<const char *>(m.RADIO.RadioConfig.Conf6), 16).toHex().toUpper();
  };

  // AES off: the key stays as the meter holds it.
  EXPECT_TRUE(key->isReadOnly());
  EXPECT_FALSE(generate->isEnabled());
  ASSERT_NO_FATAL_FAILURE(Click(*w, "cbEnableAES"));
  ASSERT_FALSE(key->isReadOnly());
  ASSERT_TRUE(generate->isEnabled());

  // Typed: a part of a key is not taken (the field says so), the whole key is.
  key->setFocus();
  key->selectAll();
  QTest::keyClicks(key, "0123456789abcdef");
  EXPECT_TRUE(Find<QLabel>(*w, "lbAESKeyState")->isVisibleTo(w.get()));
  QTest::keyClicks(key, "FEDCBA9876543210xyz"); // the letters after the 32nd digit are refused
  EXPECT_FALSE(Find<QLabel>(*w, "lbAESKeyState")->isVisibleTo(w.get()));
  QTest::keyClick(key, Qt::Key_Tab);
  EXPECT_EQ(key->text(), "0123456789ABCDEFFEDCBA9876543210");
  ASSERT_TRUE(Write(*w));
  EXPECT_EQ(meterKey(), "0123456789ABCDEFFEDCBA9876543210");
  ASSERT_TRUE(Read(*w));
  EXPECT_EQ(key->text(), "0123456789ABCDEFFEDCBA9876543210");

  // Generated.
  generate->click();
  const QString generated = key->text();
  ASSERT_EQ(generated.size(), 32);
  ASSERT_NE(generated, "0123456789ABCDEFFEDCBA9876543210");
  ASSERT_TRUE(Write(*w));
  EXPECT_EQ(QString::fromLatin1(meterKey()), generated);

  // "Individual KEY": the shown key stays, locked, and goes out unchanged with the bit.
  ASSERT_NO_FATAL_FAILURE(Click(*w, "cbIndividualKEY"));
  EXPECT_EQ(key->text(), generated);
  EXPECT_TRUE(key->isReadOnly());
  EXPECT_FALSE(generate->isEnabled());
  ASSERT_TRUE(Write(*w));
  EXPECT_EQ(QString::fromLatin1(meterKey()), generated);
  EXPECT_EQ(meter.Device().Image().RADIO.RadioConfig.Conf1 & 0x90, 0x90);
}

// "Enable W-MBus telegram configuration": ticking it asks first; a Yes, the question of the store
// and F6 write the box and the list change, and F5 shows the box ticked with the change in place.
TEST_F(RadioPageOnMeter, WMBusTelegramConfigurationAsksAndStaysTickedAfterWriteAndRead) {
  MeterSim meter(RadioMeter());
  auto w = ReadRadioMeter(meter);
  ASSERT_NE(w, nullptr);
  auto *box = Find<QCheckBox>(*w, "cbRadioAsMBus");
  ASSERT_FALSE(box->isChecked());
  const QString question = "Really change\rW-MBus telegram parameters?\r";

  // No leaves the box as it was.
  Messages.clear();
  Answers = {mbNo};
  ASSERT_NO_FATAL_FAILURE(Click(*w, "cbRadioAsMBus"));
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].startsWith(question)) << Messages[0].toStdString();
  EXPECT_FALSE(box->isChecked());

  Messages.clear();
  Answers = {mbYes};
  ASSERT_NO_FATAL_FAILURE(Click(*w, "cbRadioAsMBus"));
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].startsWith(question)) << Messages[0].toStdString();
  ASSERT_TRUE(box->isChecked());
  // A list change in the hour telegram.
  EditableListView *hours = w->RadioTab()->List(1);
  QTreeWidgetItem *item = nullptr;
  for (int i = 0; i < hours->topLevelItemCount() && !item; ++i)
    if (!hours->topLevelItem(i)->isHidden() && hours->topLevelItem(i)->checkState(0) == Qt::Unchecked)
      item = hours->topLevelItem(i);
  ASSERT_NE(item, nullptr);
  const QString name = item->text(0);
  item->setCheckState(0, Qt::Checked);

  Answers = {mbYes}; // the store asks again
  ASSERT_TRUE(Write(*w));
  const ConfigurationImage written = meter.Device().Image();
  EXPECT_EQ(written.RADIO.RadioConfig.Conf0 & 0x01, 0);
  EXPECT_NE(quint32(written.RADIO.RadioConfig.Selects[1]), 0u);
  EXPECT_NE(written.RADIO.RadioVIFDIF.Count, 0);

  ASSERT_TRUE(Read(*w));
  EXPECT_TRUE(box->isChecked());
  hours = w->RadioTab()->List(1);
  QTreeWidgetItem *again = nullptr;
  for (int i = 0; i < hours->topLevelItemCount(); ++i)
    if (hours->topLevelItem(i)->text(0) == name)
      again = hours->topLevelItem(i);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->checkState(0), Qt::Checked);

  // A second F6 and F5 keep it.
  Answers = {mbYes};
  ASSERT_TRUE(Write(*w));
  ASSERT_TRUE(Read(*w));
  EXPECT_TRUE(box->isChecked());
}

// The note applies where the credits set a minimum: a meter without RF credits (minimum 0), in
// sleep mode or on external power shows the periods without it, however long the average.
TEST_F(RadioPageOnMeter, SendingPeriodNoteOnlyWhereTheCreditsSetAMinimum) {
  const struct {
    const char *Meter;
    std::function<void(ConfigurationImage &)> Change;
    const char *Tmin;
    bool Note;
  } cases[] = {
      {"RF and MBus1 credits", {}, "1323", true},
      {"MBus1 credits only", [](ConfigurationImage &m) { m.MODEL.USER_CONFIG._EXT_SWITCH = 0x04; }, "0", false},
      {"sleep mode", [](ConfigurationImage &m) { m.RADIO.RadioConfig.Conf7 = 0x80; }, "0", false},
      {"external power", [](ConfigurationImage &m) { m.MODEL.USER_CONFIG._EXT_SWITCH = 0x16; }, "0", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Meter);
    MeterSim meter(RadioMeter(c.Change));
    auto w = ReadRadioMeter(meter);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Find<QLabel>(*w, "lbTminValue")->text(), c.Tmin);
    EXPECT_EQ(w->RadioTab()->SendingPeriodNote(), c.Note ? kPeriodNote : "");
    auto *interval = Find<QLineEdit>(*w, "edSendIntervalUnselected");
    if (!interval->isEnabled())
      continue; // sleep mode: the schedule is not edited
    w->statusBar()->clearMessage();
    interval->setFocus();
    interval->selectAll();
    QTest::keyClicks(interval, "7200");
    QTest::keyClick(interval, Qt::Key_Return);
    EXPECT_EQ(w->RadioTab()->SendingPeriodNote(), c.Note ? kPeriodNote : "");
    EXPECT_TRUE(w->StatusText(0).isEmpty()); // nothing new to say
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
  }
}
