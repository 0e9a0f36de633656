// The main window's pages wired together on the simulated meter, and the built window's controls.
#include "driver/meter_driver.h"
#include "editor/action_state.h"
#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "editor/pages/mbusconfig_page.h"
#include "editor/pages/radio_page.h"
#include "editor/styles.h"
#include "image/checksums.h"
#include "link/port_list.h"
#include "log/logwindow.h"
#include "mainwindow_fixture.h"
#include "metersim.h"
#include "test_util.h"
#include "window_test.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// ---- The pages wired together, through the window on the simulated meter ----------------------

// A stretch of the configuration image.
struct FieldCase {
  size_t Offset, Size;
};
#define FIELD(member)                                                                                        \
  FieldCase {                                                                                                   \
    offsetof(ConfigurationImage, member), sizeof(ConfigurationImage::member)                                   \
  }

// The block checksums a write renews.
const FieldCase kChecksums[] = {FIELD(MODEL.TEMPCALIBRATION._CRC_TEMPCALIBRATION),
                             FIELD(MODEL.FLOWCALIBRATION._CRC_FLOWCALIBRATION),
                             FIELD(MODEL.USER_CONFIG._CRC_USER_CONFIG),
                             FIELD(MODEL.INFOA._CRC_CONSTANTS),
                             FIELD(MODEL.INFOA._CRC_INFOMEM_FLOAT),
                             FIELD(RADIO.RadioConfig.RF_CRC)};

// The offsets where `after` differs from `before` outside `allowed` and the checksums.
QList<size_t> ChangedOutside(const ConfigurationImage &before, const ConfigurationImage &after,
                             const QList<FieldCase> &allowed) {
  const auto *b = reinterpret_cast<const uint8_t *>(&before);
  const auto *a = reinterpret_cast<const uint8_t *>(&after);
  QList<FieldCase> fields = allowed;
  for (const FieldCase &f : kChecksums)
    fields << f;
  QList<size_t> changed;
  for (size_t i = 0; i < sizeof(ConfigurationImage); ++i) {
    if (a[i] == b[i])
      continue;
    bool inside = false;
    for (const FieldCase &f : fields)
      inside = inside || (i >= f.Offset && i < f.Offset + f.Size);
    if (!inside)
      changed << i;
  }
  return changed;
}

template <class T> T ImageValue(const ConfigurationImage &image, FieldCase field) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&image) + field.Offset, sizeof v);
  return v;
}

// The list item captioned `name`.
QTreeWidgetItem *ItemNamed(QTreeWidget *list, const QString &name) {
  for (int i = 0; list && i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name)
      return list->topLevelItem(i);
  return nullptr;
}

// The radio list item of `period` named `name`, from the page's own lists.
const rf::RadioItem *RadioItemNamed(const RadioPage &page, int period, const QString &name) {
  for (const rf::RadioItem &item : page.Lists()[size_t(period)].Items)
    if (item.Name == name)
      return &item;
  return nullptr;
}

// One chain per page: F5, an edit on the page as a technician makes it, F6. The meter's memory then
// holds the edit with checksums that fit, and nothing else of it changed.
TEST_F(MainWindowTest, EachPageEditWrittenWithF6ChangesOnlyItsFields) {
  const FieldCase a1 = FIELD(MODEL.INFOA._STORED_A1_FIELD);
  const FieldCase currentRow = {offsetof(ConfigurationImage, MODEL.MenuSelections), 12};
  const FieldCase interval = FIELD(RADIO.RadioConfig.Conf4);
  const FieldCase conf0 = FIELD(RADIO.RadioConfig.Conf0);
  const FieldCase r1lo = FIELD(MODEL.TEMPCALIBRATION._R1_REF2);
  // The meter stamps a configuration written in service or adjustment mode with the time.
  const FieldCase serviceStamp = FIELD(CorrectionTime2);
  const FieldCase adjustmentStamp = FIELD(CorrectionTime1);
  const struct {
    const char *Page;
    MeterMode Mode;
    std::function<void(MainWindow &)> Edit;
    QList<FieldCase> Edited;
    std::function<void(const ConfigurationImage &)> Check;
  } cases[] = {
      {"Device configuration",
       MeterMode::Service,
       [this](MainWindow &w) { TypeInto(w, "edMBUS1Address", "17"); },
       {a1, serviceStamp},
       [a1](const ConfigurationImage &m) { EXPECT_EQ(ImageValue<uint8_t>(m, a1), 17); }},
      {"MBus configuration",
       MeterMode::Service,
       [](MainWindow &w) {
         w.RefreshActionState();
         QTreeWidgetItem *item = ItemNamed(w.MBusConfigTab()->List(dkCurrent), "Temperature difference");
         ASSERT_NE(item, nullptr);
         ASSERT_EQ(item->checkState(0), Qt::Checked);
         item->setCheckState(0, Qt::Unchecked);
         EXPECT_TRUE(w.ChangeMenu);
       },
       {currentRow, serviceStamp},
       [currentRow](const ConfigurationImage &m) {
         EXPECT_EQ(m.MODEL.MenuSelections[0][9] & 0x80, 0); // "Temperature difference"
         (void)currentRow;
       }},
      {"RF configuration", MeterMode::Service,
       [this](MainWindow &w) { TypeInto(w, "edSendInterval", "600"); },
       QList<FieldCase>{interval, conf0, serviceStamp}, // the credits stay as the meter holds them
       [interval](const ConfigurationImage &m) { EXPECT_EQ(ImageValue<uint16_t>(m, interval), 600); }},
      {"Adjustment",
       MeterMode::Adj,
       [this](MainWindow &w) {
         Find<QTabWidget>(w, "pcConfigurationPages")->setCurrentIndex(pgAdjustment);
         ASSERT_EQ(Find<QTabWidget>(w, "pcConfigurationPages")->currentIndex(), pgAdjustment);
         TypeInto(w, "textBoxR1lo", "1100" + QLocale().decimalPoint() + "5");
       },
       {r1lo, adjustmentStamp},
       [r1lo](const ConfigurationImage &m) { EXPECT_EQ(ImageValue<float>(m, r1lo), 1100.5f); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Page);
    WriteSetting("AdvancedUser", true);
    MeterSim meter(FastMeter(c.Mode));
    auto w = StartAndRead(meter);
    ASSERT_NE(w, nullptr);
    const ConfigurationImage before = meter.Device().Image();

    c.Edit(*w);
    ASSERT_TRUE(RunChain(*w, "caWriteConfigurationVerified")) << Messages.join('|').toStdString();

    ConfigurationImage written = meter.Device().Image();
    c.Check(written);
    EXPECT_FALSE(CheckConfigCrcs(&written, nullptr, CrcPurpose::AfterRead))
        << "a block went out with a stale checksum";
    const QList<size_t> stray = ChangedOutside(before, written, c.Edited);
    QStringList offsets;
    for (size_t o : stray)
      offsets << QString::number(o);
    EXPECT_TRUE(stray.isEmpty()) << "changed beside the edit at " << offsets.join(' ').toStdString();
    EXPECT_FALSE(w->ChangeMenu); // the menu block went out
    // The technician sees that the write went through.
    EXPECT_EQ(w->StatusText(0), "Configuration written");
  }
}

// The Counters page edits the meter through its "Set" buttons: the identification number reaches
// the meter's INFOA with renewed checksums, and the hint panel confirms it.
TEST_F(MainWindowTest, CountersPageSetReachesTheMeterAndIsConfirmed) {
  MeterSim meter(FastMeter(MeterMode::Service));
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);
  const ConfigurationImage before = meter.Device().Image();

  Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgCounters);
  TypeInto(*w, "textActDeviceID", "12345678");
  Messages.clear();
  Find<QPushButton>(*w, "btDeviceID")->click();
  ASSERT_TRUE(w->Driver()->Active());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Driver()->Active(); }, 60000));
  ASSERT_EQ(w->MBusDriver()->LastChainEnd(), ChainEnd::Completed) << Messages.join('|').toStdString();

  ConfigurationImage after = meter.Device().Image();
  const FieldCase id = FIELD(MODEL.INFOA._STORED_DEVICE_ID);
  EXPECT_EQ(ImageValue<uint32_t>(after, id), 0x12345678u);
  EXPECT_FALSE(CheckConfigCrcs(&after, nullptr, CrcPurpose::AfterRead));
  EXPECT_TRUE(ChangedOutside(before, after, {id}).isEmpty());
  EXPECT_EQ(w->StatusText(0), "Device ID set");
}

// Radio telegrams list only what the M-Bus selection offers: a check change on the MBus page
// rebuilds that period's radio list at once, so F6 never stores a stale telegram.
TEST_F(MainWindowTest, MBusCheckChangeRebuildsTheRadioListOfItsPeriod) {
  MeterSim meter(FastMeter(MeterMode::Service));
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);

  const struct {
    int Kind;
    const char *Name;
  } cases[] = {{dkCurrent, "Power"},
               {dkDays, "Average temperature 1"},
               {dkYears, "Logger working time without error"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const rf::RadioItem *radio = RadioItemNamed(*w->RadioTab(), c.Kind, c.Name);
    ASSERT_NE(radio, nullptr);
    QTreeWidgetItem *item = ItemNamed(w->MBusConfigTab()->List(c.Kind), c.Name);
    ASSERT_NE(item, nullptr);
    const bool wasChecked = item->checkState(0) == Qt::Checked;
    EXPECT_EQ(radio->Visible, wasChecked);
    item->setCheckState(0, wasChecked ? Qt::Unchecked : Qt::Checked);
    radio = RadioItemNamed(*w->RadioTab(), c.Kind, c.Name);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->Visible, !wasChecked);
  }
}

// The radio page's sleep mode takes the RF credits away: the Device page's "RF interface, credits:"
// box shows it at once. The driver's radio status reaches "RF Status:".
TEST_F(MainWindowTest, RadioPageCreditSwitchesRedrawTheDevicePage) {
  MeterSim meter(FastMeter(MeterMode::Service));
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Find<QLabel>(*w, "lbRFStatusValue")->text(), "Activated"); // the simulated meter's radio runs

  auto *sleep = Find<QCheckBox>(*w, "cbSleepMode");
  auto *credits = Find<QCheckBox>(*w, "cbRFCredits");
  for (int round = 0; round < 2; ++round) {
    w->RefreshActionState();
    ASSERT_TRUE(sleep->isEnabled());
    sleep->click();
    const bool rf = (CurrentImage.MODEL.USER_CONFIG._EXT_SWITCH & 0x10) != 0;
    EXPECT_EQ(rf, !sleep->isChecked());
    EXPECT_EQ(credits->isChecked(), rf) << "round " << round;
  }
}

// A configuration file carries the five last telegrams; start-up and "Restore configuration" hand
// them to the driver's received-data path again, and a file without them empties the lists.
TEST_F(MainWindowTest, StoredTelegramsOfAFileGoThroughTheReceivedDataPath) {
  // A current-data RSP_UD (EN 13757-3 variable data): energy 04 06, volume 04 13, flow 02 5D.
  const QByteArray body = QByteArray::fromHex("08017212345678361201040100000004061027000004"
                                              "13a0860100025d2301");
  QByteArray frame;
  frame.append(char(0x68))
      .append(char(body.size()))
      .append(char(body.size()))
      .append(char(0x68))
      .append(body);
  uint8_t sum = 0;
  for (char ch : body)
    sum = uint8_t(sum + uint8_t(ch));
  frame.append(char(sum)).append(char(0x16));
  QByteArray image = ReadImage(0x44);
  std::memcpy(Image(image)->StoredRecData[0], frame.constData(), size_t(frame.size()));
  ASSERT_TRUE(StoreDeviceConfiguration(LastConfigurationPath(), Image(image), 2, "10"));

  auto w = Start();
  ASSERT_EQ(w->LastLoadResult(), 0);
  MeterDriver *drv = w->MBusDriver();
  ASSERT_NE(drv, nullptr);
  ASSERT_EQ(drv->Descriptions[0].size(), 3);
  EXPECT_EQ(drv->Descriptions[0][0].VIFDIF, QByteArray::fromHex("0406"));
  EXPECT_EQ(drv->Descriptions[0][1].VIFDIF, QByteArray::fromHex("0413"));
  EXPECT_EQ(drv->Descriptions[0][2].VIFDIF, QByteArray::fromHex("025d"));
  for (int k = 1; k < 5; ++k)
    EXPECT_TRUE(drv->Descriptions[k].isEmpty()) << k;

  // A file without telegrams: the lists are emptied; the one with them fills them again.
  QTemporaryDir other;
  QByteArray plain = ReadImage(0x45);
  const QString plainFile = other.filePath("plain.defaultConfig");
  ASSERT_TRUE(StoreDeviceConfiguration(plainFile, Image(plain), 2, "10"));
  w->FileDialogHook = [&](bool, const QString &, const QString &, const QString &, const QString &) {
    return plainFile;
  };
  w->caRestoreConfigurationExecute();
  EXPECT_TRUE(drv->Descriptions[0].isEmpty());
  w->FileDialogHook = [&](bool, const QString &, const QString &, const QString &, const QString &) {
    return LastConfigurationPath();
  };
  w->caRestoreConfigurationExecute();
  EXPECT_EQ(drv->Descriptions[0].size(), 3);
}

// Advanced mode on an image that no meter filled makes the Device page editable; switching it off
// gives the mode box back the meter's mode.
TEST_F(MainWindowTest, AdvancedModeBindsAnEmptyImageAndGivesTheModeBack) {
  WriteSetting("AdvancedUser", true);
  auto w = Start();
  FakeDriver *d = UseFakeDriver(*w);
  auto *mode = Find<QComboBox>(*w, "cbHeatmeterMode");
  ASSERT_FALSE(ImageDataExists(ConfigImage()));

  Find<QAction>(*w, "caAdvancedMode")->trigger();
  EXPECT_EQ(mode->currentIndex(), hmManufacture);
  w->RefreshActionState();
  auto *tariff = Find<QCheckBox>(*w, "cbTariffEnable");
  ASSERT_TRUE(tariff->isEnabled());
  const bool was = tariff->isChecked();
  tariff->click();
  EXPECT_EQ((CurrentImage.MODEL.INFOA._TAR_CONFIG & 0x0200) != 0, !was);
  Find<QAction>(*w, "caAdvancedMode")->trigger();
  EXPECT_EQ(mode->currentIndex(), hmNotRead);

  // After a read the box returns to the mode the meter reported.
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  d->Complete(); // reports "Service"
  Find<QAction>(*w, "caAdvancedMode")->trigger();
  EXPECT_EQ(mode->currentIndex(), hmManufacture);
  Find<QAction>(*w, "caAdvancedMode")->trigger();
  EXPECT_EQ(mode->currentText(), "Service");
}

// The replacement date counts from the operating time the read brought (two of the simulated
// meter's ten years are gone), and the Counters page keeps the date its battery reset showed.
TEST_F(MainWindowTest, BatteryReplacementDateUsesTheOperatingTimeRead) {
  MeterSim meter(FastMeter(MeterMode::Service));
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);
  const uint32_t used = w->MBusDriver()->Battery_on_time;
  ASSERT_GE(used, 2u * 31536000u);
  ASSERT_LT(used, 2u * 31536000u + 3600u);
  const QDateTime expected = QDateTime::currentDateTime().addSecs(
      int64_t(CurrentImage.MODEL.INFOA._BATTERY_LIFETIME) - int64_t(used));
  const QString shown = Find<QLineEdit>(*w, "edNextReplacementDate")->text();
  EXPECT_TRUE(shown.contains(QString::number(expected.date().year()))) << shown.toStdString();
  EXPECT_EQ(expected.date().year() - QDate::currentDate().year(), 8);

  // The Counters page's date (from a battery reset) survives an edit on the Device page.
  const QDateTime resetDate = QDateTime::currentDateTime().addYears(10);
  w->ShowBatteryReplacementDate(resetDate);
  auto *counters = Find<QLineEdit>(*w, "edBatteryReplacementDate");
  const QString counterText = counters->text();
  ASSERT_FALSE(counterText.isEmpty());
  TypeInto(*w, "edMBUS1Address", "18");
  EXPECT_EQ(counters->text(), counterText);
  EXPECT_TRUE(
      Find<QLineEdit>(*w, "edNextReplacementDate")->text().contains(QString::number(expected.date().year())));
}

// Switching the tariff trigger starts its threshold again: the edit and the image agree.
TEST_F(MainWindowTest, TariffTriggerSwitchClearsTheThresholdInTheImage) {
  WriteSetting("AdvancedUser", true);
  auto w = Start();
  UseFakeDriver(*w);
  Find<QAction>(*w, "caAdvancedMode")->trigger(); // an empty image, editable
  w->RefreshActionState();
  auto *tariff = Find<QCheckBox>(*w, "cbTariffEnable");
  if (!tariff->isChecked())
    tariff->click();
  w->RefreshActionState();
  auto *trigger = Find<QComboBox>(*w, "cbTariff1Trigger");
  auto *threshold = Find<QLineEdit>(*w, "meTariff1Threshold");
  const struct {
    int From, To;
    const char *Typed, *Shown;
  } cases[] = {{0, 5, "12,5", "00:00-00:00"}, {5, 0, "06:00-22:00", "0"}, {0, 1, "3,5", "0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Typed);
    trigger->setCurrentIndex(c.From);
    emit trigger->activated(c.From);
    w->RefreshActionState();
    ASSERT_TRUE(threshold->isEnabled());
    TypeInto(*w, "meTariff1Threshold", c.Typed);
    float typed = 0; // the image is packed: the field is read by copy
    std::memcpy(&typed, &CurrentImage.MODEL.INFOA._TARIFF_THRESHOLD1, sizeof typed);
    ASSERT_NE(typed, 0.0f);
    trigger->setCurrentIndex(c.To);
    emit trigger->activated(c.To);
    EXPECT_EQ(threshold->text(), c.Shown);
    uint32_t raw = 0;
    std::memcpy(&raw, &CurrentImage.MODEL.INFOA._TARIFF_THRESHOLD1, 4);
    EXPECT_EQ(raw, 0u);
  }
}

// Every control the action-state rules govern exists in the built window under that name, so a
// renamed control cannot silently escape its rule.
TEST_F(MainWindowTest, EveryNameTheActionRulesGovernIsAControlOfTheWindow) {
  auto w = Start();
  w->show();
  QApplication::processEvents(); // the service buttons of later pages are wired once the window runs
  QSet<QString> names;
  for (const bool active : {false, true})
    for (const bool advanced : {false, true})
      for (int mode = hmNotRead; mode <= hmManufacture; ++mode) {
        ActionInput in;
        in.Active = active;
        in.AdvancedMode = advanced;
        in.AdvancedUser = advanced;
        in.Mode = mode;
        in.Aes = advanced;
        in.IndividualKey = advanced && !active;
        const ActionResult result = ComputeActionState(in);
        for (auto it = result.Controls.constBegin(); it != result.Controls.constEnd(); ++it)
          names.insert(it.key());
      }
  QStringList missing;
  for (const QString &name : std::as_const(names))
    if (!w->findChild<QObject *>(name))
      missing << name;
  missing.sort();
  EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
}

// Exit with the communication log open ends the program: the event loop returns.
TEST_F(MainWindowTest, ExitWithTheInfoWindowOpenEndsTheProgram) {
  auto w = Start();
  w->show();
  Find<QAction>(*w, "caLogWindow")->trigger();
  ASSERT_NE(LogWindow::Instance(), nullptr);
  ASSERT_TRUE(LogWindow::Instance()->isVisible());
  ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
  QTimer::singleShot(0, w.get(), [&] { Find<QAction>(*w, "caExit")->trigger(); });
  QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(3); }); // the program would stay
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(w->isVisible());
  (void)QTest::qWaitFor([] { return LogWindow::Instance() == nullptr; }, 5000);
  EXPECT_EQ(LogWindow::Instance(), nullptr);
}

// The MBus configuration page fits the window's largest size (1280x800) without side scrolling.
TEST_F(MainWindowTest, MBusPageFitsTheLargestWindowWithoutSideScrolling) {
  ApplyVisualStyle(kIcebergClassico);
  auto w = Start();
  FakeDriver *d = UseFakeDriver(*w);
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  d->Complete();
  w->resize(1280, 800);
  w->show();
  Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgMBusConfiguration);
  QApplication::processEvents();
  auto *area = Find<QScrollArea>(*w, "sbMBusConfiguration");
  ASSERT_GT(w->MBusConfigTab()->List(dkCurrent)->topLevelItemCount(), 0);
  QString why = QString::number(area->viewport()->width()) + " " +
                QString::number(area->widget()->minimumSizeHint().width());
  for (QGroupBox *g : area->widget()->findChildren<QGroupBox *>())
    why += " " + g->objectName() + ":" + QString::number(g->minimumSizeHint().width()) + "/" +
           QString::number(g->width());
  for (QTreeWidget *g : area->widget()->findChildren<QTreeWidget *>())
    why += " " + g->objectName() + ":" + QString::number(g->minimumSizeHint().width()) + "/" +
           QString::number(g->minimumWidth());
  EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << why.toStdString();
}

// The file dialogs' toolbar buttons (back, up, new folder, views) keep room for their icons under
// the program's style sheet.
TEST_F(MainWindowTest, FileDialogToolbarButtonsShowTheirIcons) {
  ApplyVisualStyle(kIcebergClassico);
  QFileDialog dialog(nullptr, "x", FDir.path());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.show();
  QApplication::processEvents();
  int buttons = 0;
  for (QToolButton *b : dialog.findChildren<QToolButton *>()) {
    if (b->icon().isNull() || !b->isVisible())
      continue;
    ++buttons;
    // A button whose icon is squeezed out looks the same without it.
    const QImage shown = b->grab().toImage();
    const QIcon icon = b->icon();
    b->setIcon(QIcon());
    const QImage bare = b->grab().toImage();
    b->setIcon(icon);
    EXPECT_NE(shown, bare) << b->objectName().toStdString();
  }
  EXPECT_GE(buttons, 4);
  if (const QString path = qEnvironmentVariable("Z7_SCREENSHOT"); !path.isEmpty())
    dialog.grab().save(QString(path).replace(".png", "-filedialog.png"));
  ApplyVisualStyle(kIcebergClassico);
}

TEST_F(MainWindowTest, Screenshot) {
  const QString path = qEnvironmentVariable("Z7_SCREENSHOT");
  if (path.isEmpty())
    GTEST_SKIP() << "set Z7_SCREENSHOT to a PNG path";
  ApplyVisualStyle(kIcebergClassico);
  MeterSimOptions options;
  options.Baud = 115200;
  MeterSim meter(options);
  ASSERT_TRUE(meter.Open());
  PortList().AddDevicePath(meter.SlavePath());
  auto w = Start();
  PortSettings port;
  port.Port = meter.SlavePath();
  w->SetDriver(CreateMeterActions(port));
  w->resize(1000, 700);
  w->show();
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  (void)QTest::qWaitFor([&] { return w->StatusText(2) == "Read INFOB coefficients"; }, 20000);
  QApplication::processEvents();
  EXPECT_TRUE(w->grab().save(path));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->Driver()->Active(); }, 60000));
  w->grab().save(QString(path).replace(".png", "-read.png"));
  // Every page after the read, in the window's largest size (1280x800).
  WriteSetting("AdvancedUser", true);
  AdvancedUser = true;
  w->resize(1280, 800);
  auto *pages = Find<QTabWidget>(*w, "pcConfigurationPages");
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    w->RefreshActionState();
    QApplication::processEvents();
    w->grab().save(QString(path).replace(".png", "-" + pages->widget(i)->objectName() + ".png"));
  }
  PortList().RemoveDevicePath(meter.SlavePath());
}

} // namespace

namespace {

// The demo meter serves from a thread of its own: a window thread that stalls for longer than the
// inter-frame silence (a log filling up) neither holds its answers back nor makes the driver send a
// request twice.
TEST_F(MainWindowTest, TheDemoMeterAnswersWhileTheWindowIsBusy) {
  QString error;
  const QString pty = StartDemoMeter(&error, 19200);
  ASSERT_FALSE(pty.isEmpty()) << error.toStdString();
  auto w = Start();
  PortSettings port;
  port.Port = pty;
  port.Baudrate = 6; // 19200
  w->SetDriver(CreateMeterActions(port));
  w->show();
  RecordingLog log;
  QTimer busy;
  busy.setInterval(97);
  QObject::connect(&busy, &QTimer::timeout, [] {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60) {
    }
  });
  busy.start();
  const bool completed = RunChain(*w, "caReadConfiguration");
  busy.stop();
  w.reset();
  StopDemoMeter();
  EXPECT_TRUE(completed) << Messages.join('|').toStdString();
  QStringList sent;
  for (const QString &line : log.Lines())
    if (line.startsWith("> "))
      sent << line;
  EXPECT_GT(sent.size(), 40);
  // On the window's thread the meter fell silent with every stall and most requests went out
  // again; a loaded machine may still delay the meter's thread now and then.
  int repeats = 0;
  for (int i = 1; i < sent.size(); ++i)
    repeats += sent[i] == sent[i - 1];
  EXPECT_LE(repeats, 2) << "requests sent twice";
}

} // namespace
