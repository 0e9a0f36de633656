// The Counters page and the Archive tab in the main window, the toolbar addressing, advanced mode
// and the service buttons of other pages, on the offscreen platform.

#include "test_util.h"

#include "editor/pages/archive_page.h"
#include "driver/meter_driver.h"
#include "editor/meter_actions.h"
#include "editor/window_rules.h"
#include "editor/mainwindow.h"
#include "editor/pages/counters_page.h"
#include "core/settings.h"
#include "link/port_list.h"
#include "metersim.h"
#include "editor/window_test.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// The page's controls by their object names.
struct PageControls {
  explicit PageControls(QWidget &page)
      : edHeatingEnergy(Find<QLineEdit>(page, "edHeatingEnergy")),
        textActDeviceID(Find<QLineEdit>(page, "textActDeviceID")),
        textActMBusAddr(Find<QLineEdit>(page, "textActMBusAddr")),
        edManufactureNumber(Find<QLineEdit>(page, "edManufactureNumber")),
        edPulseInput1(Find<QLineEdit>(page, "edPulseInput1")),
        edCreditsOptic(Find<QLineEdit>(page, "edCreditsOptic")), edPower(Find<QLineEdit>(page, "edPower")),
        edDeviceTime(Find<QLineEdit>(page, "edDeviceTime")),
        cbTimeCorrection(Find<QComboBox>(page, "cbTimeCorrection")),
        seTimeZone(Find<QSpinBox>(page, "seTimeZone")), btSetTime(Find<QPushButton>(page, "btSetTime")) {}
  QLineEdit *edHeatingEnergy, *textActDeviceID, *textActMBusAddr, *edManufactureNumber, *edPulseInput1,
      *edCreditsOptic, *edPower, *edDeviceTime;
  QComboBox *cbTimeCorrection;
  QSpinBox *seTimeZone;
  QPushButton *btSetTime;
};

class CountersTab : public WindowTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowTest::SetUp());
    AdvancedUser = false;
  }
  void TearDown() override {
    AdvancedUser = false;
    WindowTest::TearDown();
  }
};

TEST_F(CountersTab, ReadFillsThePageAndTheSetButtonsChangeTheMeter) {
  MeterSimOptions options;
  options.Baud = 115200;
  options.LatencyMs = 2;
  MeterSim sim(options);
  // The pulse inputs count litres (INFOA gives the set frames their VIF).
  sim.Device().Memory().Write(0x1080 + offsetof(InfoABlock, _PIO1_VIF), QByteArray(1, char(0x13)));
  auto w = StartOnMeter(sim);
  CountersPage *page = w->CountersTab();
  ASSERT_NE(page, nullptr);
  PageControls ui(*page);

  Find<QAction>(*w, "caReadConfiguration")->trigger();
  EXPECT_EQ(ui.edHeatingEnergy->text(), "XXXXXX") << "blanked while the read runs";
  ASSERT_TRUE(WaitIdle(*w));
  EXPECT_EQ(ui.textActDeviceID->text(), "12345678");
  EXPECT_EQ(ui.textActMBusAddr->text(), "0");
  EXPECT_EQ(ui.edManufactureNumber->text(), "12345678"); // the simulated meter's fabrication number
  EXPECT_TRUE(ui.edHeatingEnergy->text().endsWith(" MWh")) << ui.edHeatingEnergy->text().toStdString();
  EXPECT_EQ(ui.edPulseInput1->text(), "1.500 m3");
  EXPECT_EQ(page->PulseExponent(1), -3);
  EXPECT_EQ(ui.edCreditsOptic->text(), "1000");
  EXPECT_FALSE(ui.edPower->text().isEmpty());

  // Which buttons the meter's mode enables is the idle refresh's business, tested on its own; here
  // every control of the page is enabled before it is used.
  const auto enableAll = [page] {
    for (QWidget *c : page->findChildren<QWidget *>())
      c->setEnabled(true);
  };
  enableAll();
  // "Set" time with "CET time" and +3 h: the meter's clock follows, the field shows the read-back.
  ui.cbTimeCorrection->setCurrentIndex(1);
  EXPECT_FALSE(ui.seTimeZone->isHidden());
  ui.seTimeZone->setValue(3);
  const QString shownBefore = ui.edDeviceTime->text();
  sim.Device().SetMeterTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
  ui.btSetTime->click();
  ASSERT_TRUE(WaitIdle(*w));
  const QDateTime expected = QDateTime::currentDateTimeUtc().addSecs(3 * 3600);
  const QDateTime meter = sim.Device().MeterTime();
  EXPECT_LT(std::abs(QDateTime(meter.date(), meter.time(), Qt::UTC).secsTo(expected)), 120);
  EXPECT_NE(ui.edDeviceTime->text(), shownBefore);

  // Pulse input 1: typed with a comma, sent with the remembered exponent.
  enableAll();
  ui.edPulseInput1->setReadOnly(false);
  ui.edPulseInput1->clear();
  QTest::keyClicks(ui.edPulseInput1, "12,5 m3");
  QTest::keyClick(ui.edPulseInput1, Qt::Key_Return);
  ASSERT_TRUE(WaitIdle(*w));
  EXPECT_EQ(sim.Device().ValuesNow().Pulse1, 12500);
  EXPECT_EQ(ui.edPulseInput1->text(), "12.500 m3");

  // A new primary address outside 0..250 never leaves.
  enableAll();
  ui.textActMBusAddr->setText("251");
  Messages.clear();
  QTest::keyClick(ui.textActMBusAddr, Qt::Key_Return);
  EXPECT_EQ(Messages, QStringList{"Bad parameter. Check it"});
  EXPECT_FALSE(w->Driver()->Active());
  EXPECT_EQ(sim.Device().Identity().Address, 0);

  // The Archive tab reads through the same driver: 24 hours in three telegrams.
  ArchiveTab *archive = w->ArchiveView();
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->parentWidget(), Find<QWidget>(*w, "tbArchive"));
  archive->cbReadData->setCurrentIndex(1);
  const int framesBefore = sim.Stats().Frames;
  // The tab's buttons follow the driver on the window's idle refresh.
  ASSERT_TRUE(QTest::qWaitFor([&] { return archive->btReadData->isEnabled(); }, 2000));
  archive->btReadData->click();
  EXPECT_TRUE(w->Driver()->Active());
  ASSERT_TRUE(WaitIdle(*w));
  EXPECT_EQ(archive->Grid().RowCount(), 1 + 3)
      << Messages.join('|').toStdString() << " " << int(w->MBusDriver()->LastChainEnd()) << " "
      << sim.Stats().Frames - framesBefore;

  // "Record count:" 1 stops after the first telegram.
  archive->edRecordCount->setText("1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return archive->btReadData->isEnabled(); }, 2000));
  archive->btReadData->click();
  ASSERT_TRUE(WaitIdle(*w));
  EXPECT_EQ(archive->Grid().RowCount(), 1 + 1);
  PortList().RemoveDevicePath(sim.SlavePath());
}

TEST_F(CountersTab, ServiceButtonsReportAPortThatCannotOpen) {
  auto w = Start();
  PortSettings port;
  port.Port = "/dev/fake";
  w->SetDriver(CreateMeterActions(port));
  // The idle refresh enables the button only for a meter in a service mode; the point here is what
  // its click does when the port cannot open.
  auto *set = Find<QPushButton>(*w->CountersTab(), "btSetTime");
  set->setEnabled(true);
  set->click();
  ASSERT_FALSE(Messages.isEmpty());
  EXPECT_EQ(Messages.last(), "Can't open \"/dev/fake\" port.\rCheck parameters.");
}

TEST_F(CountersTab, ToolbarAddressingFollowsTheRadioButtonsAndTheField) {
  auto w = Start();
  auto *addr = Find<QLineEdit>(*w, "ledMBusAddr");
  auto *byId = Find<QRadioButton>(*w, "rbDeviceID");
  auto *byAddr = Find<QRadioButton>(*w, "rbMBusAddr");
  MeterDriver *drv = w->MBusDriver();
  ASSERT_NE(drv, nullptr);

  byId->click();
  EXPECT_EQ(ReadIniString("SelectAddr", "", kProgramSection), "False");
  addr->clear();
  QTest::keyClicks(addr, "7");
  EXPECT_EQ(drv->PrimaryAddress(), 7u);
  EXPECT_EQ(ReadIniString("MBAddr", "", kOpticSection), "7");

  byAddr->click();
  EXPECT_EQ(addr->text(), "254") << "switching to the address overwrites the field";
  EXPECT_EQ(ReadIniString("SelectAddr", "", kProgramSection), "True");

  addr->selectAll();
  QTest::keyClicks(addr, "abc");
  EXPECT_EQ(addr->text(), "254");
  EXPECT_EQ(drv->PrimaryAddress(), 254u);

  // An address that does not fit the A field is refused when a chain starts.
  addr->setText("300");
  w->ledMBusAddrChange();
  EXPECT_EQ(drv->PrimaryAddress(), 300u);
  Messages.clear();
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  EXPECT_EQ(Messages, QStringList{"Bad parameter. Check it"});
  EXPECT_FALSE(w->Driver()->Active());
}

TEST_F(CountersTab, AdvancedModeNeedsThePasswordUnlessAlreadyGranted) {
  auto w = Start();
  auto *action = Find<QAction>(*w, "caAdvancedMode");
  auto *mode = Find<QComboBox>(*w, "cbHeatmeterMode");
  int asked = 0;
  w->PasswordInputHook = [&]() -> std::optional<QString> {
    ++asked;
    return std::nullopt; // Cancel
  };
  action->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(AdvancedUser);
  EXPECT_FALSE(action->isChecked()) << "the command did nothing";
  EXPECT_EQ(mode->currentIndex(), 0);

  w->PasswordInputHook = [&]() -> std::optional<QString> {
    ++asked;
    return ExpectedAdvancedPassword();
  };
  action->trigger();
  EXPECT_TRUE(AdvancedUser);
  EXPECT_TRUE(action->isChecked());
  EXPECT_EQ(mode->currentIndex(), 6);
  action->trigger(); // granted now: no second question
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(action->isChecked());
}

TEST(ServiceButtons, ButtonsOfOtherPagesAreWiredOnceByName) {
  RecordingHost host;
  ScopedHost scoped(&host);
  QWidget root;
  auto *transport = new QPushButton(&root);
  transport->setObjectName("btOFFTransportMode");
  auto *clock = new QPushButton(&root);
  clock->setObjectName("btCorrectClock");
  auto *ppm = new QLineEdit(&root);
  ppm->setObjectName("edClockCorrection");
  ComPortConfig c;
  c.COM = "/dev/z7-none";
  MeterDriver drv(nullptr, "Optic", c, true);
  ShowChainResults(drv);
  int started = 0;
  const auto source = [&] { return &drv; };
  EXPECT_EQ(WireServiceButtons(&root, source, [&] { ++started; }), 2);
  EXPECT_EQ(WireServiceButtons(&root, source, [&] { ++started; }), 0) << "never twice";

  // The port reports the missing device, the button that the port could not be opened.
  transport->click();
  ASSERT_FALSE(host.Messages.isEmpty());
  EXPECT_EQ(host.Messages.last().Text, "Can't open \"/dev/z7-none\" port.\rCheck parameters.");
  host.Messages.clear();
  ppm->setText("300");
  clock->click();
  ASSERT_EQ(host.Messages.size(), 1);
  EXPECT_EQ(host.Messages[0].Text, "Bad parameter. Check it");
  EXPECT_EQ(started, 0);
}

// Every mode, test and reset button sits on its page and reaches the meter. Which of them the
// meter's mode enables is the idle refresh's business; here each is enabled before its click.
TEST_F(CountersTab, ServiceButtonsOnTheirPagesDriveTheMeter) {
  MeterSimOptions options;
  options.Baud = 115200;
  options.LatencyMs = 2;
  options.Mode = MeterMode::Service;
  MeterSim sim(options);
  MeterMemory &mem = sim.Device().Memory();
  auto w = StartOnMeter(sim);
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  ASSERT_TRUE(WaitIdle(*w));

  const auto byte = [&mem](uint32_t a) { return int(mem.Byte(a)); };
  const struct {
    const char *Button;
    const char *Page;
    std::function<void()> Before;
    std::function<bool()> Done;
  } cases[] = {
      {"btON_Test_E_Pulse_Mode", "tbDeviceConfiguration", nullptr, [&] { return byte(0x10078) & 0x40; }},
      {"btOFF_TEST_Mode", "tbDeviceConfiguration", nullptr, [&] { return byte(0x10078) == 0; }},
      {"btStart_E_Test", "tbDeviceConfiguration", nullptr, [&] { return byte(0x1001A) == 0x89; }},
      {"btOFFServiceMode", "tbDeviceConfiguration", nullptr, [&] { return (byte(0x10033) & 0x04) == 0; }},
      {"btOFFTransportMode", "tbDeviceConfiguration", [&] { sim.Device().SetMode(MeterMode::Transport); },
       [&] { return mem.Le16(0x2100C) == 0; }},
      {"btSTART_Install", "tbRFconfiguration", nullptr, [&] { return sim.Device().InstallationStarted(); }},
      {"btRESETIntegratorsAndLoggers", "tbAdjustment", nullptr,
       [&] { return sim.Device().ArchiveClears() == 1; }},
      {"btOFF_ADJ_Mode", "tbAdjustment", [&] { sim.Device().SetMode(MeterMode::Adj); },
       [&] { return byte(0x10033) == 0; }},
      {"btCorrectClock", "tbAdjustment", [&] { Find<QLineEdit>(*w, "edClockCorrection")->setText("-7"); },
       [&] { return mem.Le16(0x21012) == 0x0007; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Button);
    auto *button = Find<QPushButton>(*w, c.Button);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(Find<QWidget>(*w, c.Page)->isAncestorOf(button)) << c.Page;
    if (c.Before)
      c.Before();
    Messages.clear();
    button->setEnabled(true);
    button->click();
    ASSERT_TRUE(WaitIdle(*w));
    EXPECT_TRUE(c.Done()) << Messages.join('|').toStdString();
    EXPECT_EQ(w->MBusDriver()->LastChainEnd(), ChainEnd::Completed);
  }

  // The battery time starts again from zero.
  mem.SetLe32(0x1003A, 0x12345);
  auto *battery = Find<QPushButton>(*w, "btRESET_BatteryTime");
  battery->setEnabled(true);
  battery->click();
  ASSERT_TRUE(WaitIdle(*w));
  EXPECT_LT(mem.Le32(0x1003A), 0x12345u);
  PortList().RemoveDevicePath(sim.SlavePath());
}

TEST_F(CountersTab, PageFitsASmallScreen) {
  auto w = Start();
  w->resize(1366, 740);
  w->show();
  Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgCounters);
  QApplication::processEvents();
  const QString file = QDir::temp().filePath("z7_counters_page.png");
  EXPECT_TRUE(w->grab().save(file));
  EXPECT_LE(w->CountersTab()->minimumSizeHint().height(), 740);
}

} // namespace
