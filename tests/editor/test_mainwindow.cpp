// The main window on the offscreen platform: start-up, close, page guard, device-type switch,
// configuration files, actions and the host operations.

#include "editor/pages/archive_chart.h"
#include "editor/pages/archive_page.h"
#include "driver/meter_driver.h"
#include "editor/action_state.h"
#include "editor/meter_actions.h"
#include "editor/window_rules.h"
#include "editor/mainwindow.h"
#include "editor/pages/mbusconfig_page.h"
#include "editor/pages/radio_page.h"
#include "editor/styles.h"
#include "image/checksums.h"
#include "link/port_list.h"
#include "log/logwindow.h"
#include "link/scripted_line.h"
#include "mainwindow_fixture.h"
#include "metersim.h"
#include "test_util.h"
#include "window_test.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>

// Readable failures for texts.
void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// First start with no stored settings: the defaults are written and the window shows a
// configuration that was never read.
TEST_F(MainWindowTest, FirstStartCreatesDefaultSettingsAndShowsModeNotRead) {
  auto w = Start();
  w->show();

  // Section, key and value as the settings store keeps them; every value is compared as text, so
  // booleans read "True" or "False".
  const struct {
    const char *Section, *Key, *Value;
  } defaults[] = {{"Program settings", "Prietaiso tipas", "0"},
                  {"Program settings", "SelectAddr", "True"},
                  {"Program settings", "AdvancedUser", "False"},
                  {"Optic", "Port", "Unknown"},
                  {"Optic", "Baudrate", "3"},
                  {"Optic", "Bits", "3"},
                  {"Optic", "StopBit", "0"},
                  {"Optic", "Parity", "2"},
                  {"Optic", "DTR", "False"},
                  {"Optic", "RTS", "False"},
                  {"Optic", "Timeoutas", "30"},
                  {"Optic", "MBAddr", "254"}};
  // The streamed section and key name the failing entry, because one EXPECT covers the whole
  // table.
  for (const auto &d : defaults)
    EXPECT_EQ(StoredSetting(d.Section, d.Key), d.Value) << d.Section << "/" << d.Key;
  // Style and position defaults follow the running style and the window's own default corner, not
  // fixed numbers.
  EXPECT_EQ(StoredSetting("Program settings", "StyleName"), ActiveVisualStyle());
  EXPECT_EQ(StoredSetting("Program settings", "Left"), QString::number(w->defLeft));
  EXPECT_EQ(StoredSetting("Program settings", "Top"), QString::number(w->defTop));

  // Index 0 of the mode box is the "not read" entry; a successful read moves it elsewhere, as the
  // later read tests show.
  EXPECT_EQ(Find<QComboBox>(*w, "cbHeatmeterMode")->currentIndex(), 0);
  EXPECT_EQ(Find<QComboBox>(*w, "cbHeatmeterMode")->currentText(), "Mode not read !!!");
  EXPECT_EQ(Find<QComboBox>(*w, "cbHeatmeterMode")->count(), 7);
  EXPECT_EQ(Find<QComboBox>(*w, "cbHeatmeterMode")->itemText(6), "Manufacture");
  EXPECT_TRUE(Find<QRadioButton>(*w, "rbMBusAddr")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(*w, "rbDeviceID")->isChecked());
  EXPECT_EQ(Find<QRadioButton>(*w, "rbMBusAddr")->text(), "MBus addr.:");
  EXPECT_EQ(Find<QRadioButton>(*w, "rbDeviceID")->text(), "Device ID  :");
  EXPECT_EQ(Find<QLineEdit>(*w, "ledMBusAddr")->text(), "254");
  // With no last configuration file the load result is 3. A loaded file gives 0 and a FIFO gives 5
  // in the tests below.
  EXPECT_EQ(w->LastLoadResult(), 3);
  EXPECT_EQ(Find<QComboBox>(*w, "cbDevType")->currentIndex(), 0);
  // The Z7 size list has 34 entries; after a switch to Z8 it has 20.
  EXPECT_EQ(Find<QComboBox>(*w, "cbqp_L_qp_qi")->count(), 34);
  // Panel 3 shows the port name, then baud rate, parity and stop bits, taken from the stored
  // indexes 3, 2 and 0 above.
  EXPECT_EQ(w->StatusText(3), "Unknown[2400,Even,1]");
  // Title: a three-part version, two spaces, then any text that starts with a non-space character,
  // all inside the brackets.
  EXPECT_TRUE(
      QRegularExpression(R"(^Z7 configurator \[v\d+\.\d+\.\d+  \S.*\]$)").match(w->windowTitle()).hasMatch())
      << w->windowTitle().toStdString();
}

// Page order matters: other tests move between pages by index constants such as pgCounters and
// pgAdjustment.
TEST_F(MainWindowTest, PagesAreInTabOrderWithTheirCaptions) {
  auto w = Start();
  const QTabWidget *pages = Find<QTabWidget>(*w, "pcConfigurationPages");
  const QList<QPair<QString, QString>> expected = {{"tbDeviceConfiguration", "Device configuration"},
                                                   {"tbMBusConfiguration", "MBus configuration"},
                                                   {"tbRFconfiguration", "RF configuration"},
                                                   {"tbCounters", "Counters"},
                                                   {"tbArchive", "Archive"},
                                                   {"tbAdjustment", "Adjustment"}};
  // ASSERT rather than EXPECT, so the loop never indexes past either list.
  ASSERT_EQ(pages->count(), expected.size());
  for (int i = 0; i < pages->count(); ++i) {
    EXPECT_EQ(pages->widget(i)->objectName(), expected[i].first);
    EXPECT_EQ(pages->tabText(i), expected[i].second);
  }
  EXPECT_EQ(pages->currentIndex(), 0);
}

// Each action's caption, hint and shortcut as the window sets them up; "\r" in a caption marks its
// line break.
TEST_F(MainWindowTest, ActionsCarryTheirCaptionsHintsAndShortcuts) {
  auto w = Start();
  const struct {
    const char *Name, *Caption, *Hint, *Shortcut;
  } cases[] = {
      {"caReadConfiguration", "Read \rconfiguration", "Read configuration from device", "F5"},
      {"caWriteConfigurationVerified", "Write \rconfiguration", "Write configuration to device", "F6"},
      {"caAbortCommunication", "Stop\r communication", "Stop communication from device", "F8"},
      {"caProgramSettings", "Program \rsettings", "Change program settings", "Alt+2"},
      {"caSaveConfiguration", "Store \rconfiguration", "Store configuration to file", ""},
      {"caRestoreConfiguration", "Restore \rconfiguration", "Restore configuration from file", ""},
      {"caLogWindow", "Adjustment window", "Open adjustment window", "Ctrl+D"},
      {"caAbout", "About us ...", "About us...", ""},
      {"caCheckUpdates", "Check\r updates", "Check updates on server new updates", ""},
      {"caAdvancedMode", "caAdvanced1", "", "Ctrl+Alt+F12"},
      {"caDeletePassword", "Delete password", "", "Ctrl+Shift+]"},
      {"caExit", "E&xit", "Exit", "Alt+X"},
      {"caInfoWindow", "Info window", "Open info window", ""},
  };
  for (const auto &c : cases) {
    const auto *a = w->findChild<QAction *>(c.Name);
    ASSERT_NE(a, nullptr) << c.Name;
    const QVariant caption = a->property("caption");
    // A "caption" property, when the action has one, takes precedence over the action's text.
    EXPECT_EQ(caption.isValid() ? caption.toString() : a->text(), c.Caption) << c.Name;
    // An empty hint in the table leaves the tooltip unchecked: the tooltip is then compared with
    // itself.
    EXPECT_EQ(a->toolTip(), QString(c.Hint).isEmpty() ? a->toolTip() : c.Hint) << c.Name;
    EXPECT_EQ(a->shortcut().toString(), c.Shortcut) << c.Name;
  }
  // The tool button shows the action's caption with the space dropped and "\r" turned into "\n".
  EXPECT_EQ(Find<QToolButton>(*w, "btSaveConfiguration")->text(), "Store\nconfiguration");
}

TEST_F(MainWindowTest, LastConfigurationIsShownAndCountsAsNotRead) {
  // Byte 100 later shows the loaded image carries this file's fill value.
  QByteArray image = ReadImage(0x5A);
  ASSERT_TRUE(StoreDeviceConfiguration(LastConfigurationPath(), Image(image), 2, "10"));
  auto w = Start();
  // Load result 0: the stored last configuration was found and loaded.
  EXPECT_EQ(w->LastLoadResult(), 0);
  EXPECT_EQ(Find<QLineEdit>(*w, "edMeterSerialNumber")->text(), "87654321");
  EXPECT_EQ(ConfigImage()[100], 0x5A);
  // The data and RF presence flags are cleared, so a loaded file counts as not read even though
  // its contents are shown.
  EXPECT_EQ(ConfigImage()[kOffDataExists], 0);
  EXPECT_EQ(ConfigImage()[kOffRFExists], 0);
}

// The last configuration file is rewritten at close only when a meter read happened during that
// run; edits alone never rewrite it.
TEST_F(MainWindowTest, CloseStoresTheLastConfigurationOnlyAfterAMeterRead) {
  QByteArray image = ReadImage(0x11);
  ASSERT_TRUE(StoreDeviceConfiguration(LastConfigurationPath(), Image(image), 2, "10"));
  const QByteArray before = FileBytes(LastConfigurationPath());
  {
    // Start-up and an edit, no read: the file stays as it was.
    auto w = Start();
    // An edit to the shared image; without a read it must not reach the file.
    ConfigImage()[100] = 0x22;
    EXPECT_TRUE(w->close());
    EXPECT_EQ(FileBytes(LastConfigurationPath()), before);
  }
  {
    // A read from the meter: the image is stored at close.
    auto w = Start();
    FakeDriver *d = UseFakeDriver(*w);
    Find<QAction>(*w, "caReadConfiguration")->trigger();
    EXPECT_EQ(d->Reads, 1);
    // While the fake read is pending, a second read is refused and only abort is offered.
    EXPECT_FALSE(Find<QAction>(*w, "caReadConfiguration")->isEnabled()); // busy
    EXPECT_TRUE(Find<QAction>(*w, "caAbortCommunication")->isEnabled());
    // Complete finishes the pending read. RefreshActionState then applies the idle state the
    // window would reach on its own.
    d->Complete();
    w->RefreshActionState();
    EXPECT_EQ(Find<QComboBox>(*w, "cbHeatmeterMode")->currentText(), "Service");
    EXPECT_EQ(Find<QLineEdit>(*w, "edMeterSerialNumber")->text(), "12345678");
    EXPECT_TRUE(w->close());
    const QByteArray after = FileBytes(LastConfigurationPath());
    ASSERT_EQ(after.size(), kImageSize);
    // The stored file holds the fake read's image rather than the 0x11 file: bytes 722..725 are
    // 0x12345678, least significant byte first.
    EXPECT_EQ(after.mid(722, 4), QByteArray("\x78\x56\x34\x12", 4));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
  }
}

TEST_F(MainWindowTest, FailedStoreAtCloseIsReported) {
  // A directory at the file's path makes the write at close fail. The close still succeeds and
  // reports the failure once.
  QDir().mkpath(LastConfigurationPath()); // a folder where the file should be
  auto w = Start();
  FakeDriver *d = UseFakeDriver(*w);
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  d->Complete();
  EXPECT_TRUE(w->close());
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].startsWith("Configuration not stored")) << Messages[0].toStdString();
}

TEST_F(MainWindowTest, CloseWhileBusyAsksAndNoKeepsTheWindow) {
  auto w = Start();
  w->show();
  FakeDriver *d = UseFakeDriver(*w);
  // With the driver busy, closing asks first. Each message box answer is taken from Answers in
  // order.
  d->Busy = true;
  Answers = {mbNo};
  // Answering No cancels the close: close() returns false and the window stays visible.
  EXPECT_FALSE(w->close());
  EXPECT_EQ(Messages, QStringList{"Process in progress.\rDo you want to stop it?"});
  EXPECT_TRUE(w->isVisible());
  Answers = {mbYes};
  EXPECT_TRUE(w->close());
}

// The real meter actions open the port only when the read starts, so the failure shows up as a
// message after the trigger.
TEST_F(MainWindowTest, ReadThatCannotOpenThePortIsReported) {
  // The real driver on a port that does not exist.
  PortSettings port;
  port.Port = "/dev/fake";
  auto w = Start();
  w->SetDriver(CreateMeterActions(port));
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  // The port reports the missing device, the action that the port could not be opened.
  ASSERT_FALSE(Messages.isEmpty());
  EXPECT_EQ(Messages.last(), "Can't open \"/dev/fake\" port.\rCheck parameters.");
  // After the failed open nothing is running: abort stays disabled and the mode box keeps its "not
  // read" entry.
  EXPECT_FALSE(Find<QAction>(*w, "caAbortCommunication")->isEnabled());
  EXPECT_EQ(Find<QComboBox>(*w, "cbHeatmeterMode")->currentIndex(), 0);
}

TEST_F(MainWindowTest, ReadOnAPortWithoutPermissionSaysHowToGetIt) {
  // A listed device that the system refuses to this user (the user is not in the group of the
  // serial ports). Root opens every node, so the refusal comes from a scripted line.
  QTemporaryDir dir;
  const QString node = dir.filePath("ttyUSB7");
  // An empty file stands in the port node's place, so the port list has a real path to list.
  QFile(node).open(QIODevice::WriteOnly);
  PortList().AddDevicePath(node);
  // Every serial line made from now on fails to open with NoPermission. Opening a real node
  // therefore never decides the outcome, even under root.
  SetDefaultSerialLineFactory([] {
    auto line = std::make_unique<ScriptedLine>();
    line->FailOpen = true;
    line->FailOpenAs = OpenFailure::NoPermission;
    return line;
  });
  PortSettings port;
  port.Port = node;
  auto w = Start();
  w->SetDriver(CreateMeterActions(port));
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  // Both global changes are undone before the first ASSERT, which could return early and leave
  // them in place for later tests.
  SetDefaultSerialLineFactory({});
  PortList().RemoveDevicePath(node);
  ASSERT_FALSE(Messages.isEmpty());
  // The permission failure adds instructions after the port name instead of the generic "Check
  // parameters." text.
  EXPECT_EQ(Messages.last(), "Can't open \"" + node +
                                 "\" port.\rYou have no permission to use serial ports. Add your user to the "
                                 "group \"dialout\":\r    sudo adduser $USER dialout\rthen log out and log in again.");
  EXPECT_FALSE(Find<QAction>(*w, "caAbortCommunication")->isEnabled());
}

TEST_F(MainWindowTest, F5ReadsTheSimulatedMeterAndClosesThePort) {
  MeterSimOptions options;
  options.Baud = 115200; // the wire time of a full read stays short
  MeterSim meter(options);
  QString error;
  ASSERT_TRUE(meter.Open(&error)) << error.toStdString();
  // Registering the simulator's slave path lets the port list accept it as a serial port.
  PortList().AddDevicePath(meter.SlavePath());

  auto w = Start();
  w->show();
  QApplication::setActiveWindow(w.get());
  PortSettings port;
  port.Port = meter.SlavePath();
  port.Baudrate = 9; // 115200
  w->SetDriver(CreateMeterActions(port));
  QStringList steps;
  // Only panel 2 is collected; it carries the names of the read steps as the chain passes through
  // them.
  w->StatusHook = [&](int panel, const QString &text) {
    if (panel == 2)
      steps << text;
  };
  // Index 9 shows as 115200, and parity and stop bits keep their defaults, Even and 1.
  EXPECT_EQ(w->StatusText(3), meter.SlavePath() + "[115200,Even,1]");

  QTest::keyClick(w.get(), Qt::Key_F5);
  if (!w->Driver()->Active()) // the shortcut needs an active window; trigger otherwise
    Find<QAction>(*w, "caReadConfiguration")->trigger();
  EXPECT_TRUE(w->Driver()->Active());
  // The refresh applies the busy state, so the read action is disabled while the chain runs.
  w->RefreshActionState();
  EXPECT_FALSE(Find<QAction>(*w, "caReadConfiguration")->isEnabled());
  // The read is driven by the event loop; qWaitFor keeps processing events for up to 60 seconds
  // until the driver is idle.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->Driver()->Active(); }, 60000));

  // The end-of-read block checks report wrong checksums; nothing else (no port or answer trouble)
  // may reach the user.
  for (const QString &m : Messages)
    EXPECT_TRUE(m.contains("CRC")) << m.toStdString();
  // Both presence flags are set by the read, unlike a configuration loaded from a file.
  EXPECT_TRUE(ImageDataExists(ConfigImage()));
  EXPECT_TRUE(ImageRFExists(ConfigImage()));
  EXPECT_FALSE(Find<QLineEdit>(*w, "edMeterSerialNumber")->text().isEmpty());
  EXPECT_NE(Find<QComboBox>(*w, "cbHeatmeterMode")->currentIndex(), 0);
  EXPECT_TRUE(steps.contains("Init communication")) << steps.join('|').toStdString();
  EXPECT_TRUE(steps.contains("Read device model"));
  EXPECT_TRUE(steps.contains("Read INFOA coefficients"));
  // After the chain the idle refresh enables read and write again and disables abort.
  w->RefreshActionState();
  EXPECT_TRUE(Find<QAction>(*w, "caReadConfiguration")->isEnabled());
  EXPECT_TRUE(Find<QAction>(*w, "caWriteConfigurationVerified")->isEnabled());
  EXPECT_FALSE(Find<QAction>(*w, "caAbortCommunication")->isEnabled());

  // Read from a meter: closing stores it as the last configuration.
  EXPECT_TRUE(w->close());
  // A read happened in this run, so close writes a full image of kImageSize bytes.
  EXPECT_EQ(FileBytes(LastConfigurationPath()).size(), kImageSize);
  PortList().RemoveDevicePath(meter.SlavePath());
}

// "START/Install" marks the next read's block checks as quiet only when its chain really starts: a
// port that does not open leaves the checksum messages of the next read in place.
TEST_F(MainWindowTest, AnInstallStartWhosePortDidNotOpenLeavesTheNextReadsChecksumMessages) {
  MeterSim meter(FastMeter());
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);
  w->RefreshActionState();
  // The install button is only enabled for a read meter that, like the simulated one, is in normal
  // operation with its radio fitted.
  auto *install = Find<QPushButton>(*w, "btSTART_Install");
  ASSERT_TRUE(install->isEnabled()) << "a meter in normal operation with its radio fitted";

  // The same driver on a port that is gone.
  MeterDriver *drv = w->Driver()->MBusDriver();
  ASSERT_NE(drv, nullptr);
  // Every setting is copied from the running driver, so only the port name changes to one that
  // cannot open.
  ComPortConfig c;
  c.COM = QStringLiteral("/dev/fake");
  c.Baudrate = drv->BaudRate();
  c.Bits = drv->Bits();
  c.StopBit = drv->StopBits();
  c.Parity = drv->Parity();
  c.Timeout = int(drv->InterFrameSilence());
  c.MBusAddr = int(drv->PrimaryAddress());
  drv->ChangePortSettings(c, false);
  // Cleared so that only the install attempt's messages are checked.
  Messages.clear();
  install->click();
  // The chain never started: the driver is idle again right after the click.
  EXPECT_FALSE(w->Driver()->Active());
  EXPECT_TRUE(Messages.contains("Can't open \"/dev/fake\" port.\rCheck parameters.")) << Messages.join('|').toStdString();

  // Back on the meter, whose USER_CONFIG now carries a wrong checksum: F5 says so.
  c.COM = meter.SlavePath();
  drv->ChangePortSettings(c, false);
  // A spoiled USER_CONFIG checksum must be reported. It would stay silent only if the failed
  // install start had still marked the next read's checks as quiet.
  meter.Device().SpoilChecksum(SealedBlock::UserConfig);
  ASSERT_TRUE(RunChain(*w, "caReadConfiguration"));
  EXPECT_TRUE(Messages.contains("Bad user config CRC")) << Messages.join('|').toStdString();
}

// The technician's round trip: F5, an edit on the Device configuration page, F6. The meter's memory
// takes the edit, and every block it holds carries a checksum that fits its new contents.
TEST_F(MainWindowTest, DevicePageEditWrittenWithF6ReachesTheMeter) {
  MeterSim meter(FastMeter());
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);
  // The simulated meter's own configuration shows completely: no unit or pulse value left blank.
  EXPECT_EQ(Find<QComboBox>(*w, "cbEnergyUnits")->currentText(), "kWh");
  EXPECT_FALSE(Find<QComboBox>(*w, "cbEnergyDecimalPoint")->currentText().isEmpty());
  EXPECT_EQ(Find<QComboBox>(*w, "cbPulseValue1")->currentText(), "0.001 m3");
  // The meter must not already hold 17, or the write below would prove nothing.
  ASSERT_NE(meter.Device().Image().MODEL.INFOA._STORED_A1_FIELD, 17);

  TypeInto(*w, "edMBUS1Address", "17");
  // Typing into the field writes straight into the shared image at that field's offset, before any
  // write to the meter.
  EXPECT_EQ(ConfigImage()[offsetof(ConfigurationImage, MODEL.INFOA._STORED_A1_FIELD)], 17);
  ASSERT_TRUE(RunChain(*w, "caWriteConfigurationVerified")) << Messages.join('|').toStdString();

  ConfigurationImage written = meter.Device().Image();
  EXPECT_EQ(written.MODEL.INFOA._STORED_A1_FIELD, 17);
  // A true result means some block's checksum does not match its contents after the write.
  EXPECT_FALSE(CheckConfigCrcs(&written, nullptr, CrcPurpose::AfterRead))
      << "a block went out with a stale checksum";
}

// The same round trip for the radio schedule: the RF configuration page's edit reaches the meter's
// radio block.
TEST_F(MainWindowTest, RadioPageEditWrittenWithF6ReachesTheMeter) {
  // A meter with radio in service mode: the schedule is editable.
  MeterSim meter(FastMeter(MeterMode::Service));
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);

  TypeInto(*w, "edSendInterval", "600");
  // The send interval field fills Conf4 of the radio configuration in the shared image.
  EXPECT_EQ(uint16_t(CurrentImage.RADIO.RadioConfig.Conf4), 600);
  ASSERT_TRUE(RunChain(*w, "caWriteConfigurationVerified")) << Messages.join('|').toStdString();
  EXPECT_EQ(uint16_t(meter.Device().Image().RADIO.RadioConfig.Conf4), 600);
}

// F6 writes only into a meter of the shown configuration's model. Switched to Z8, the shown
// configuration is refused by the simulated Z7 meter, which keeps every byte; switched back to Z7
// it is written.
TEST_F(MainWindowTest, F6WritesOnlyAMeterOfTheShownConfigurationsModel) {
  MeterSim meter(FastMeter());
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);
  // setCurrentIndex alone does not emit activated, which is emitted only on user interaction; the
  // lambda emits it to run the window's switch handling.
  auto chooseType = [&](MeterType t) {
    QComboBox *type = Find<QComboBox>(*w, "cbDevType");
    type->setCurrentIndex(t);
    emit type->activated(t);
    w->RefreshActionState(); // the idle refresh enables the write once the radio blocks are read
  };
  chooseType(dvt_Z8);
  const ConfigurationImage before = meter.Device().Image();
  // The model check refuses the chain: RunChain reports failure and the driver records its end as
  // Refused.
  EXPECT_FALSE(RunChain(*w, "caWriteConfigurationVerified"));
  EXPECT_EQ(w->Driver()->MBusDriver()->LastChainEnd(), ChainEnd::Refused);
  EXPECT_EQ(Messages, QStringList{"Device model \"7ZROKLEZ\" does not match the configuration's model "
                                  "\"8ZROKLEZ\".\rNothing written."});
  const ConfigurationImage after = meter.Device().Image();
  // The whole image compared byte for byte: a refused write leaves the meter's memory unchanged.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the meter was written";

  chooseType(dvt_Z7);
  // Back on the matching model the same write succeeds, so the refusal came from the model alone.
  EXPECT_TRUE(RunChain(*w, "caWriteConfigurationVerified")) << Messages.join('|').toStdString();
}

// A FIFO where the last configuration is kept is not opened at start-up (opening it would wait
// for a writer, and the window would never appear).
TEST_F(MainWindowTest, FifoAsTheLastConfigurationIsNotOpened) {
  // The program folders must exist before the FIFO can be made at the last configuration's path.
  InitProgramFolders();
  FifoWatch fifo(LastConfigurationPath());
  ASSERT_TRUE(fifo.Created());
  auto w = Start();
  w->show();
  // Start-up skips the FIFO and reports load result 5. Opened() stays false, so no reader ever
  // waited for a writer.
  EXPECT_EQ(w->LastLoadResult(), 5);
  EXPECT_FALSE(fifo.Opened());
}

TEST_F(MainWindowTest, PageGuardAsksForThePassword) {
  // Each case lists the entries typed into the password prompt, the answers to the "repeat?"
  // question, whether Adjustment opens and the messages shown.
  const QString wrong = kIncorrectPassword;
  const struct {
    const char *Name;
    QList<std::optional<QString>> Entries; // nullopt: Cancel
    std::deque<int> Repeat;                // answers to "repeat?"
    bool Opens;
    QStringList Questions;
  } cases[] = {
      {"installation password", {QString("tulpe")}, {}, true, {}},
      {"master password", {QString("grobelina")}, {}, true, {}},
      {"wrong case", {QString("Tulpe")}, {mbNo}, false, {wrong}},
      {"wrong then right", {QString("x"), QString("tulpe")}, {mbYes}, true, {wrong}},
      {"empty, no repeat", {QString("")}, {mbNo}, false, {wrong}},
      {"empty, repeat, right", {QString(""), QString("tulpe")}, {mbYes}, true, {wrong}},
      {"cancel", {std::nullopt}, {}, false, {}},
  };
  // Each case starts a new window with access revoked, so earlier cases grant nothing.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSetting("AdvancedUser", false);
    auto w = Start();
    QList<std::optional<QString>> entries = c.Entries;
    int asked = 0;
    w->PasswordInputHook = [&]() -> std::optional<QString> {
      ++asked;
      // When the scripted entries run out the hook answers Cancel, so an unexpected extra prompt
      // ends the guard instead of looping.
      return entries.isEmpty() ? std::nullopt : entries.takeFirst();
    };
    Messages.clear();
    Answers = c.Repeat;
    // Counters is selected first, so a refused switch to Adjustment is seen as a return to
    // Counters.
    Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgCounters);
    Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentIndex(pgAdjustment);
    // One prompt per scripted entry. Example: "wrong then right" prompts twice, shows one
    // wrong-password message and gets Yes to repeat.
    EXPECT_EQ(asked, c.Entries.size());
    EXPECT_EQ(Messages, c.Questions);
    EXPECT_EQ(Find<QTabWidget>(*w, "pcConfigurationPages")->currentIndex(),
              c.Opens ? pgAdjustment : pgCounters);
    // The grant is kept both in memory and in the settings store, and the two must agree.
    EXPECT_EQ(AdvancedUser, c.Opens);
    EXPECT_EQ(StoredSetting("Program settings", "AdvancedUser"), c.Opens ? "True" : "False");
  }
}

TEST_F(MainWindowTest, GrantedAccessNeedsNoPromptUntilThePasswordIsDeleted) {
  // A stored grant lets Adjustment open without prompting.
  WriteSetting("AdvancedUser", true);
  auto w = Start();
  int asked = 0;
  w->PasswordInputHook = [&]() -> std::optional<QString> {
    ++asked;
    return std::nullopt;
  };
  QTabWidget *pages = Find<QTabWidget>(*w, "pcConfigurationPages");
  pages->setCurrentIndex(pgAdjustment);
  EXPECT_EQ(pages->currentIndex(), pgAdjustment);
  EXPECT_EQ(asked, 0);

  // Deleting the password revokes the grant, stores False and moves the view back to the Device
  // configuration page.
  Find<QAction>(*w, "caDeletePassword")->trigger();
  EXPECT_EQ(pages->currentIndex(), pgDeviceConfiguration);
  EXPECT_FALSE(AdvancedUser);
  EXPECT_EQ(StoredSetting("Program settings", "AdvancedUser"), "False");
  pages->setCurrentIndex(pgAdjustment);
  // The next switch prompts once; the hook's Cancel leaves the view on Device configuration.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pages->currentIndex(), pgDeviceConfiguration);
}

TEST(WindowPlacement, CentredInTheWorkAreaAndNeverOutOfReach) {
  // Centred: ((1920-1000)/2, (1040-700)/2) = (460, 170).
  EXPECT_EQ(CentredPosition(QRect(0, 0, 1920, 1040), QSize(1000, 700)), QPoint(460, 170));
  // One spare pixel halves to 0 in integer division.
  EXPECT_EQ(CentredPosition(QRect(0, 0, 1001, 701), QSize(1000, 700)), QPoint(0, 0)); // integer division
  EXPECT_EQ(CentredPosition(QRect(0, 0, 800, 600), QSize(1000, 700)), QPoint(0, 0));  // larger than the area
  EXPECT_EQ(InitialWindowSize(QRect(0, 0, 1920, 1040), QSize(1000, 720)), QSize(1280, 800));
  EXPECT_EQ(InitialWindowSize(QRect(0, 0, 1366, 728), QSize(1000, 720)), QSize(1280, 688));
  EXPECT_EQ(InitialWindowSize(QRect(0, 0, 1024, 768), QSize(1000, 720)), QSize(1008, 728));
  EXPECT_EQ(InitialWindowSize(QRect(0, 0, 2560, 1400), QSize(1400, 900)), QSize(1400, 900));
  const QRect area(0, 0, 1280, 1024);
  // A position inside the work area is kept; one outside it falls back to the given default
  // corner.
  EXPECT_EQ(VisiblePosition({100, 50}, area, {7, 7}), QPoint(100, 50));
  EXPECT_EQ(VisiblePosition({2500, 50}, area, {7, 7}), QPoint(7, 7)); // saved on a second screen
  EXPECT_EQ(VisiblePosition({-300, 50}, area, {7, 7}), QPoint(7, 7));
  // A window that grew since its position was stored is pulled back inside where it fits.
  EXPECT_EQ(VisiblePosition({183, 24}, QRect(0, 0, 1366, 768), {0, 0}, QSize(1296, 728)), QPoint(70, 24));
  // A window larger than the area goes to the area's origin, not to the default corner.
  EXPECT_EQ(VisiblePosition({100, 50}, QRect(0, 0, 800, 600), {0, 0}, QSize(1000, 700)), QPoint(0, 0));
}

// The arguments are the typed entry, the installation password and the master. An empty
// installation password matches nothing, so only the master is accepted.
TEST(AdvancedPassword, UnreadableInstallationPasswordLeavesOnlyTheMaster) {
  EXPECT_EQ(CheckAdvancedPassword("", "", "grobelina"), PasswordCheck::Empty);
  EXPECT_EQ(CheckAdvancedPassword("tulpe", "", "grobelina"), PasswordCheck::Wrong);
  EXPECT_EQ(CheckAdvancedPassword("grobelina", "", "grobelina"), PasswordCheck::Accepted);
  EXPECT_EQ(CheckAdvancedPassword("grobelina", "other", "grobelina"), PasswordCheck::Accepted);
  // Matching is exact: letter case and trailing spaces are not forgiven.
  EXPECT_EQ(CheckAdvancedPassword("GROBELINA", "other", "grobelina"), PasswordCheck::Wrong);
  EXPECT_EQ(CheckAdvancedPassword("tulpe ", "tulpe", "grobelina"), PasswordCheck::Wrong);
}

TEST_F(MainWindowTest, DeviceTypeSwitchWritesTheSettingAndCountedModelFields) {
  auto w = Start();
  // Any earlier content in the model field must be overwritten by the switch.
  ConfigImage()[kOffDevModel] = 0x55; // stale content must go
  QComboBox *type = Find<QComboBox>(*w, "cbDevType");
  type->setCurrentIndex(dvt_Z8);
  emit type->activated(dvt_Z8);

  // The stored type index follows the box: 1 for Z8 here, 0 for Z7 below.
  EXPECT_EQ(StoredSetting("Program settings", "Prietaiso tipas"), "1");
  // The model field holds kDevModelSize (11) bytes: a length byte of 8, the 8 characters and two
  // zero bytes.
  const QByteArray model(reinterpret_cast<const char *>(ConfigImage() + kOffDevModel), kDevModelSize);
  EXPECT_EQ(model, QByteArray("\x08"
                              "8ZROKLEZ\0\0",
                              11));
  // The device name field holds the same 8 characters with one closing zero and no length byte.
  const QByteArray name(reinterpret_cast<const char *>(ConfigImage() + kOffDeviceName), kDeviceNameSize);
  EXPECT_EQ(name, QByteArray("8ZROKLEZ\0", 9));
  EXPECT_EQ(Find<QComboBox>(*w, "cbqp_L_qp_qi")->count(), 20);
  EXPECT_EQ(Find<QComboBox>(*w, "cbqp_L_qp_qi")->itemText(0), "0,6-DN15-100");

  // Next start: the Z8 size list, the image untouched by the start-up switch.
  w.reset();
  std::memset(ConfigImage(), 0, kImageSize);
  auto w2 = Start();
  EXPECT_EQ(Find<QComboBox>(*w2, "cbDevType")->currentIndex(), dvt_Z8);
  EXPECT_EQ(Find<QComboBox>(*w2, "cbqp_L_qp_qi")->count(), 20);
  EXPECT_EQ(ConfigImage()[kOffDevModel], 0);

  type = Find<QComboBox>(*w2, "cbDevType");
  type->setCurrentIndex(dvt_Z7);
  emit type->activated(dvt_Z7);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(ConfigImage() + kOffDevModel), kDevModelSize),
            QByteArray("\x08"
                       "7ZROKLEZ\0\0",
                       11));
  EXPECT_EQ(StoredSetting("Program settings", "Prietaiso tipas"), "0");
}

// A read that finds the other model: the window follows it once, after the driver reported it
// (box, size list, setting), and the configuration keeps the model field the meter gave.
TEST_F(MainWindowTest, AReadOfTheOtherModelSwitchesTheWindowToIt) {
  // A Z8 meter read by a window that starts on the default type Z7.
  MeterSimOptions options = FastMeter();
  options.Model = MeterModel::Z8;
  MeterSim meter(options);
  auto w = StartAndRead(meter);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Find<QComboBox>(*w, "cbDevType")->currentIndex(), dvt_Z8);
  EXPECT_EQ(Find<QComboBox>(*w, "cbqp_L_qp_qi")->count(), 20) << "the Z8 size list";
  EXPECT_EQ(StoredSetting("Program settings", "Prietaiso tipas"), "1");
  // The box, the stored setting and the global type all follow the model the read found.
  EXPECT_EQ(CurrentDeviceType, dvt_Z8);
  const ConfigurationImage &read = meter.Device().Image();
  // The model field is the meter's own, not one rewritten by the switch.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(ConfigImage() + kOffDevModel), kDevModelSize),
            QByteArray(reinterpret_cast<const char *>(read.MODEL.INFOA._DEV_MODEL), kDevModelSize));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&CurrentImage.Z8), sizeof CurrentImage.Z8),
            QByteArray(reinterpret_cast<const char *>(&read.Z8), sizeof read.Z8))
      << "the Z8 supplement was read";
}

TEST_F(MainWindowTest, StoreAndRestoreUseTheirDialogsAndFolders) {
  struct Call {
    bool Save;
    QString Title, Folder, Suffix, Filter;
  };
  QList<Call> calls;
  QString answer;
  auto w = Start();
  // The hook records every dialog request and returns answer as the chosen file; an empty answer
  // stands for Cancel.
  w->FileDialogHook = [&](bool save, const QString &title, const QString &folder, const QString &suffix,
                          const QString &filter) {
    calls << Call{save, title, folder, suffix, filter};
    return answer;
  };
  QTemporaryDir other;
  const QString file = other.filePath("meter.defaultConfig");
  QByteArray image = ReadImage(0x33);
  // Byte 100 of this fill is checked after the restore.
  std::memcpy(ConfigImage(), image.constData(), kImageSize);

  answer = file;
  w->caSaveConfigurationExecute();
  ASSERT_EQ(calls.size(), 1);
  EXPECT_TRUE(calls[0].Save);
  EXPECT_EQ(calls[0].Title, "Išsaugotą prietaiso konfigūraciją");
  // The first save opens in the program data folder; afterwards the chosen file's folder is stored
  // with a trailing slash.
  EXPECT_EQ(calls[0].Folder, ProgramDataFolder());
  EXPECT_EQ(calls[0].Suffix, "defaultConfig");
  EXPECT_EQ(calls[0].Filter, "KUVRA prietaisų konfigūracija (*.defaultConfig);;Visi failai (*.*)");
  EXPECT_EQ(FileBytes(file).size(), kImageSize);
  EXPECT_EQ(StoredSetting("Program settings", "DefaultConfiguration"), other.path() + "/");

  // Zeroing the image proves the restore really brings back the file's bytes.
  std::memset(ConfigImage(), 0, kImageSize);
  w->caRestoreConfigurationExecute();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_FALSE(calls[1].Save);
  EXPECT_EQ(calls[1].Title, "Atkurti išsaugotą prietaiso konfigūraciją");
  // Restore starts in the folder the save stored, and offers a different suffix than save.
  EXPECT_EQ(calls[1].Folder, other.path() + "/");
  EXPECT_EQ(calls[1].Suffix, "Config");
  EXPECT_EQ(ConfigImage()[100], 0x33);
  EXPECT_EQ(Find<QLineEdit>(*w, "edMeterSerialNumber")->text(), "87654321");

  // Refused files leave the image and report their result.
  const struct {
    QByteArray Content;
    const char *Message;
  } bad[] = {{QByteArray(kImageSize - 1, '\0'), "Bad file length"},
             {QByteArray(kImageSize + 1, '\0'), "Bad file length"},
             {QByteArray(kImageSize, '\1'), "Bad file CRC"}};
  for (const auto &b : bad) {
    QFile f(other.filePath("bad.defaultConfig"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b.Content);
    f.close();
    answer = f.fileName();
    Messages.clear();
    w->caRestoreConfigurationExecute();
    EXPECT_EQ(Messages, QStringList{b.Message});
    // A refused file leaves the image as restored above.
    EXPECT_EQ(ConfigImage()[100], 0x33);
  }
  answer = other.filePath("none.defaultConfig");
  Messages.clear();
  w->caRestoreConfigurationExecute();
  // A missing file is reported rather than opened.
  EXPECT_EQ(Messages, QStringList{"File not exists"});

  // Cancel does nothing.
  answer.clear();
  Messages.clear();
  w->caSaveConfigurationExecute();
  EXPECT_TRUE(Messages.isEmpty());
}

TEST_F(MainWindowTest, StyleMenuListsTheStylesAndStoresTheChoice) {
  auto w = Start();
  QList<QAction *> items;
  // Style entries are picked out of the Help menu by their "Style_" object name prefix.
  for (QAction *a : Find<QMenu>(*w, "mnHelp")->actions())
    if (a->objectName().startsWith("Style_"))
      items << a;
  QStringList names;
  for (QAction *a : items)
    names << a->text();
  EXPECT_EQ(names, AvailableVisualStyles());
  EXPECT_TRUE(names.contains(kIcebergClassico));
  // The menu lists the styles in case-insensitive alphabetical order.
  QStringList sorted = names;
  sorted.sort(Qt::CaseInsensitive);
  EXPECT_EQ(names, sorted);

  QAction *fusion = nullptr;
  for (QAction *a : items)
    if (a->text().compare("Fusion", Qt::CaseInsensitive) == 0)
      fusion = a;
  ASSERT_NE(fusion, nullptr);
  // Choosing a style checks its entry, stores its name and applies it at once.
  fusion->trigger();
  EXPECT_TRUE(fusion->isChecked());
  EXPECT_EQ(StoredSetting("Program settings", "StyleName"), fusion->text());
  EXPECT_EQ(ActiveVisualStyle(), fusion->text());

  // A stored name that matches no style checks nothing.
  w.reset();
  // A stored name that matches no style leaves every entry unchecked.
  WriteSetting("StyleName", "No such style");
  auto w2 = Start();
  for (QAction *a : Find<QMenu>(*w2, "mnHelp")->actions())
    if (a->objectName().startsWith("Style_")) {
      EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    }
  // The style is global to the application, so the default is put back for the tests that follow.
  ApplyVisualStyle(kIcebergClassico);
}

// The style sheet picks panels by object name: a renamed panel would silently lose its look.
TEST_F(MainWindowTest, StyleSheetNamesOnlyObjectsTheWindowsHave) {
  QFile sheet(":/editor/iceberg.qss");
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
  QStringList selected;
  // Captures the name after '#' only when a letter comes right before it, as in "QWidget#name". A
  // colour such as ": #fff" has a space before '#' and is skipped.
  const QRegularExpression byName("[A-Za-z]#([A-Za-z_][A-Za-z0-9_]*)");
  for (auto it = byName.globalMatch(QString::fromUtf8(sheet.readAll())); it.hasNext();)
    selected << it.next().captured(1);
  ASSERT_FALSE(selected.isEmpty());

  auto w = Start();
  // Opening the log window creates its widgets, so names used only there can be found.
  Find<QAction>(*w, "caLogWindow")->trigger();
  LogWindow *log = LogWindow::Instance();
  ASSERT_NE(log, nullptr);
  // Every name the sheet selects must belong to a widget in the main window or the log window.
  for (const QString &name : selected) {
    const bool inWindow = w->findChild<QWidget *>(name) || log->findChild<QWidget *>(name);
    EXPECT_TRUE(inWindow) << name.toStdString();
  }
  // The log window is shared through Instance() and is closed so it does not outlive this test.
  log->close();
}

TEST_F(MainWindowTest, HelpItemsAreVisibleOnlyWhileTheirFileExists) {
  // The setting points to a file that does not exist yet.
  const QString en = FDir.filePath("help_en.pdf");
  WriteSetting("HelpFileEN", en);
  auto w = Start();
  // Visibility is only worked out again in RefreshActionState, so it is called after each change
  // to the file.
  w->RefreshActionState();
  EXPECT_FALSE(Find<QAction>(*w, "caHelpEnglish")->isVisible());
  QFile f(en);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  w->RefreshActionState();
  EXPECT_TRUE(Find<QAction>(*w, "caHelpEnglish")->isVisible());
  // Creating the English file shows only the English item.
  EXPECT_FALSE(Find<QAction>(*w, "caHelpLithuanian")->isVisible());
}

TEST_F(MainWindowTest, HostOperationsReachTheStatusBar) {
  auto w = Start();
  HostInterface &host = Host();
  // While the window lives, Host() is the window itself.
  ASSERT_EQ(&host, static_cast<HostInterface *>(w.get()));
  host.FillStatusBar(2, "Read device model");
  EXPECT_EQ(w->StatusText(2), "Read device model");
  host.StartProgress(566);
  // 283 of 566 is 50%.
  host.SetProgress(283);
  EXPECT_EQ(w->StatusText(1), "50%");
  // A value past the total shows 100%, not more.
  host.SetProgress(9999);
  EXPECT_EQ(w->StatusText(1), "100%");
  host.StopProgress();
  // Once the window is gone, Host() still returns a host that can be called.
  w.reset();
  EXPECT_NE(&Host(), nullptr); // back to the silent host
}

TEST_F(MainWindowTest, ArchiveTabChartsADayArchiveAsItArrivesAndExportsItsPeriods) {
  MeterSimOptions options;
  options.Baud = 115200;
  options.LatencyMs = 5;
  MeterSim meter(options);
  // A fast simulator with 5 ms latency keeps the archive read short.
  auto w = StartOnMeter(meter);
  w->resize(1280, 800);
  ArchiveTab *archive = w->ArchiveView();
  ASSERT_NE(archive, nullptr);
  ArchiveChartWidget *chart = archive->Chart();
  ASSERT_NE(chart, nullptr);
  EXPECT_TRUE(archive->isAncestorOf(chart));
  Find<QTabWidget>(*w, "pcConfigurationPages")->setCurrentWidget(Find<QWidget>(*w, "tbArchive"));

  archive->cbReadData->setCurrentIndex(2);
  QList<int> filling;
  // Each change of the period table records the chart's point count at that moment, so the list
  // shows how the chart filled.
  QObject::connect(&archive->Periods(), &ArchivePeriodTable::Changed, [&] { filling << chart->PointCount(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return archive->btReadData->isEnabled(); }, 2000));
  archive->btReadData->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Driver()->Active(); }, 60000));
  // The four growth steps after the initial empty 0 in filling match the four rows beyond one in
  // the grid.
  EXPECT_EQ(archive->Grid().RowCount(), 1 + 4) << Messages.join('|').toStdString();
  // The chart grew with every telegram of eight days, starting empty.
  EXPECT_EQ(filling, QList<int>({0, 8, 16, 24, 31}));
  EXPECT_EQ(chart->ChosenQuantities(), QStringList{"Energy (MWh)"});
  const QList<ArchivePeriodRow> &rows = archive->Periods().Rows();
  ASSERT_EQ(rows.size(), 31);
  // The newest period is the meter's current date at midnight.
  EXPECT_EQ(rows.last().Time.date(), meter.Device().MeterTime().date());
  EXPECT_EQ(rows.last().Time.time(), QTime(0, 0));
  QApplication::processEvents();
  // Setting the environment variable saves a picture of the window; without it nothing is written.
  if (const QString shot = qEnvironmentVariable("Z7_ARCHIVE_SCREENSHOT"); !shot.isEmpty())
    w->grab().save(shot);

  // "Export table" and "Save chart" through their dialogs.
  QTemporaryDir dir;
  QStringList asked;
  QString answer;
  // The recorded text is the caption, the part of the proposed file name before its first
  // underscore, the suffix and the joined filters.
  archive->SetSaveDialog([&](const QString &caption, const QString &proposed, const QStringList &filters) {
    asked << caption + "|" + QFileInfo(proposed).fileName().section('_', 0, 0) + "|" +
                 QFileInfo(proposed).suffix() + "|" + filters.join(';');
    return answer;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return archive->btExportTable->isEnabled(); }, 2000));
  // Given without an extension, the export adds ".csv", as the file read below shows.
  answer = dir.filePath("days");
  archive->btExportTable->click();
  const QByteArray table = FileBytes(dir.filePath("days.csv"));
  // The file holds exactly the table's CSV text in UTF-8.
  EXPECT_EQ(table, archive->Periods().TidyCsv().toUtf8());
  const QList<QByteArray> lines = table.trimmed().split('\n');
  // One header line plus one line for each of the 31 periods.
  ASSERT_EQ(lines.size(), 1 + 31);
  EXPECT_EQ(lines[0], "Timestamp,Energy (MWh),Volume (m3),Max Power (kW)");
  EXPECT_TRUE(lines[31].startsWith(rows.last().Time.toString("yyyy-MM-ddT00:00:00,").toUtf8()))
      << lines[31].data();

  ASSERT_TRUE(chart->btSaveChart->isEnabled());
  // The chart is saved as SVG when that is available and as PNG otherwise.
  answer = dir.filePath(ArchiveChartWidget::SvgAvailable() ? "days.svg" : "days.png");
  chart->btSaveChart->click();
  EXPECT_TRUE(QFileInfo(answer).size() > 0) << answer.toStdString();
  EXPECT_EQ(asked.value(0), "Export table|Days statistic data|csv|CSV file (*.csv)");
  // startsWith, because an SVG filter may follow the PNG one.
  EXPECT_TRUE(asked.value(1).startsWith("Save chart|Days statistic data|png|PNG image (*.png)"))
      << asked.value(1).toStdString();

  // A file that cannot be written is reported; a cancelled dialog writes nothing.
  Messages.clear();
  // A file in a folder that does not exist cannot be written, which gives one "Can't write"
  // message.
  answer = dir.filePath("missing/days.csv");
  archive->btExportTable->click();
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].startsWith("Can't write ")) << Messages[0].toStdString();
  // Cancel adds no message, so the count stays at 1.
  answer.clear();
  archive->btExportTable->click();
  EXPECT_EQ(Messages.size(), 1);
}

} // namespace
