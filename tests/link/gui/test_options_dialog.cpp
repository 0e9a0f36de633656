// "Program options" on the offscreen platform: the port list and its selection, the enabled radio
// items, Apply, "&Ok" and "&No", the stored keys of section "Optic", the reopened port, and a
// port named by its device path. The port runs on a scripted line; ports are listed through
// device paths of plain files in a temporary folder.

#include "driver/meter_driver.h"
#include "core/settings.h"
#include "link/comm_port.h"
#include "link/gui/options_dialog.h"
#include "link/port_list.h"
#include "link/scripted_line.h"
#include "link/usb_notifier.h"
#include "test_util.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace {

// Returns the marker "<absent>" when the file cannot be opened, so a missing file compares equal
// before and after only if nothing created it.
QByteArray SettingsFileBytes() {
  QFile f(SettingsFileName());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

class OptionsDialogTest : public ::testing::Test {
protected:
  // Two empty files in the temporary folder are registered as device paths, so the dialog lists
  // them as ports. Each time the port makes a line, the factory stores its raw pointer in Line, so
  // Line points at the newest ScriptedLine, which the port owns.
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    NodeA = AddNode("ttyOPT_A");
    NodeB = AddNode("ttyOPT_B");
    Port = std::make_unique<CommPort>(nullptr, Clock, [this] {
      auto line = std::make_unique<ScriptedLine>();
      Line = line.get();
      return line;
    });
    Port->SetProcessEvents(false);
    // The port starts on NodeA at 2400 baud with even parity. Most tests compare against these
    // values.
    Port->SetPort(NodeA);
    Port->SetBaudRate(br_2400);
    Port->SetParity(pr_Even);
    Target.Port = Port.get();
    // The dialog reads and sets the wait time through these callbacks, and Applied counts how many
    // times settings were applied.
    Target.TimeToWait = [this] { return TimeToWait; };
    Target.SetTimeToWait = [this](int ms) { TimeToWait = ms; };
    Target.Applied = [this] { ++AppliedCount; };
  }

  void TearDown() override {
    // The dialog goes first because Target.Port points at the port.
    Dialog.reset();
    Port.reset();
    // The registered paths are removed so the next test's port list does not contain them.
    for (const QString &n : FNodes)
      PortList().RemoveDevicePath(n);
  }

  // The file is only created, because only its existence matters. Its path is kept in FNodes for
  // TearDown.
  QString AddNode(const QString &name) {
    const QString path = FDir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    PortList().AddDevicePath(path);
    FNodes << path;
    return path;
  }

  OptionsDialog &Open() {
    // Replaces any dialog opened earlier. show() makes the isVisible checks meaningful.
    Dialog = std::make_unique<OptionsDialog>(Target);
    Dialog->show();
    return *Dialog;
  }

  template <class T> T *Child(const char *name) {
    T *w = Dialog->findChild<T *>(name);
    // A missing widget is reported by its object name, but the null pointer is still returned.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QListWidget *PortBox() { return Child<QListWidget>("lvMBusPort"); }
  void ClickButton(const char *name) { Child<QAbstractButton>(name)->click(); }
  void SelectPort(const QString &name) {
    // MatchFixedString matches the whole text without regard to case. Exactly one item must match.
    const auto items = PortBox()->findItems(name, Qt::MatchFixedString);
    ASSERT_EQ(items.size(), 1) << name.toStdString();
    PortBox()->setCurrentItem(items.first());
  }
  void TypeTimeOut(const QString &text) {
    QLineEdit *edit = Child<QLineEdit>("edTimeOut");
    // Selecting all and pressing Backspace empties the field. With an empty text, nothing is typed
    // afterwards and the field stays empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }
  // A protocol driver ("Optic") on NodeA over a scripted line, at address 254 with 30 ms of
  // inter-frame silence; speed and parity from `conf`.
  std::unique_ptr<MeterDriver> ScriptedDriver(ComPortConfig conf = {}) {
    conf.COM = NodeA;
    conf.Timeout = 30;
    conf.MBusAddr = 254;
    auto driver = std::make_unique<MeterDriver>(
        nullptr, "Optic", conf, true, Clock,
        [] { return std::unique_ptr<SerialLine>(std::make_unique<ScriptedLine>()); });
    driver->SetProcessEvents(false);
    return driver;
  }
  QStringList Messages() const {
    QStringList texts;
    for (const auto &m : Host.Messages)
      texts << m.Text;
    return texts;
  }

  // Port captures Clock, and Scope refers to Host, so both are declared after what they use.
  ManualClock Clock{1000};
  RecordingHost Host;
  ScopedHost Scope{&Host};
  ScriptedLine *Line = nullptr;
  std::unique_ptr<CommPort> Port;
  int TimeToWait = 30;
  int AppliedCount = 0;
  OptionsTarget Target;
  std::unique_ptr<OptionsDialog> Dialog;
  QString NodeA, NodeB;

private:
  QTemporaryDir FDir;
  QStringList FNodes;
};

TEST_F(OptionsDialogTest, OpensWithTheDriversSettingsAndOnlyTheUsableItemsEnabled) {
  // Odd parity is set on the port directly. The dialog checks rbParity1 even though that item is
  // disabled.
  Port->SetParity(pr_Odd); // stored by hand: shown although it cannot be chosen
  TimeToWait = 75;
  auto &dlg = Open();
  EXPECT_EQ(fmOptions, &dlg);
  EXPECT_EQ(dlg.windowTitle(), "Program options");
  EXPECT_EQ(dlg.SelectedPort(), NodeA);
  // br_2400 maps to rbBaudRate3.
  EXPECT_TRUE(Child<QRadioButton>("rbBaudRate3")->isChecked());
  EXPECT_TRUE(Child<QRadioButton>("rbParity1")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>("rbParity1")->isEnabled());
  EXPECT_TRUE(Child<QRadioButton>("rbBits3")->isChecked());
  EXPECT_TRUE(Child<QRadioButton>("rbStopBits0")->isChecked());
  EXPECT_EQ(Child<QLineEdit>("edTimeOut")->text(), "75");

  // Baud rate items 0 to 5 are enabled, parity only 0 and 2, bits only 3, and stop bits only 0.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Child<QRadioButton>(qPrintable(QString("rbBaudRate%1").arg(i)))->isEnabled(), i <= 5) << i;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Child<QRadioButton>(qPrintable(QString("rbParity%1").arg(i)))->isEnabled(), i == 0 || i == 2);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Child<QRadioButton>(qPrintable(QString("rbBits%1").arg(i)))->isEnabled(), i == 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Child<QRadioButton>(qPrintable(QString("rbStopBits%1").arg(i)))->isEnabled(), i == 0);

  auto *pages = Child<QTabWidget>("pcOptions");
  EXPECT_FALSE(pages->isTabVisible(pages->indexOf(Child<QWidget>("tsEthernet"))));
  // Apply stays disabled until something changes.
  EXPECT_FALSE(dlg.ApplyEnabled());
  EXPECT_FALSE(Child<QPushButton>("btApply")->isEnabled());

  // Destroying the dialog clears the global fmOptions.
  Dialog.reset();
  EXPECT_EQ(fmOptions, nullptr);
}

TEST_F(OptionsDialogTest, MissingPortShowsNoSelectionAndOkSaysNotSelectedPort) {
  // The path is not in the list, so the dialog shows no selection.
  Port->SetPort(NodeA + "_gone");
  Port->SetOpen(false);
  const QByteArray before = SettingsFileBytes();
  auto &dlg = Open();
  EXPECT_TRUE(dlg.SelectedPort().isEmpty());
  EXPECT_TRUE(PortBox()->selectedItems().isEmpty());
  EXPECT_GE(PortBox()->count(), 2);

  ClickButton("rbBaudRate5");
  EXPECT_TRUE(dlg.ApplyEnabled());
  // With no port selected, Ok gives an information message and applies nothing, and Apply stays
  // enabled.
  ClickButton("btOk");

  ASSERT_EQ(Host.Messages.size(), 1);
  EXPECT_EQ(Host.Messages[0].Text, "No port selected");
  EXPECT_EQ(Host.Messages[0].Kind, MessageKind::Information);
  EXPECT_EQ(Host.Messages[0].Buttons, mbOK);
  EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open";
  EXPECT_EQ(Port->BaudRate(), br_2400);
  EXPECT_EQ(SettingsFileBytes(), before);
  EXPECT_EQ(AppliedCount, 0);
  EXPECT_TRUE(dlg.ApplyEnabled());

  // With a port chosen the same "&Ok" applies and closes.
  SelectPort(NodeB);
  // rbBaudRate5 maps to br_9600.
  ClickButton("btOk");
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(Port->Port(), NodeB);
  EXPECT_EQ(Port->BaudRate(), br_9600);
}

TEST_F(OptionsDialogTest, NoAfterChangesLeavesDriverAndSettingsUntouched) {
  Port->SetOpen(true);
  ASSERT_TRUE(Port->Open());
  // Clears the record so Calls holds only what the dialog does to the line.
  Line->ClearRecord();
  const QByteArray before = SettingsFileBytes();
  auto &dlg = Open();
  SelectPort(NodeB);
  ClickButton("rbBaudRate0");
  ClickButton("rbParity0");
  ClickButton("DTR");
  TypeTimeOut("500");
  EXPECT_TRUE(dlg.ApplyEnabled());
  // No discards every edit: the port, its open line, the wait time and the file all stay as they
  // were.
  ClickButton("btNo");

  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_EQ(Port->Port(), NodeA);
  EXPECT_EQ(Port->BaudRate(), br_2400);
  EXPECT_EQ(Port->Parity(), pr_Even);
  EXPECT_FALSE(Port->DTR());
  EXPECT_EQ(TimeToWait, 30);
  EXPECT_TRUE(Port->Open());
  EXPECT_TRUE(Line->Calls.isEmpty()) << Line->Calls.join(", ").toStdString();
  EXPECT_EQ(SettingsFileBytes(), before);
  EXPECT_TRUE(Host.Messages.isEmpty());
}

TEST_F(OptionsDialogTest, ApplyStoresEveryKeyAndReopensThePort) {
  Port->SetOpen(true);
  ASSERT_TRUE(Port->Open());
  Line->ClearRecord();
  auto &dlg = Open();
  SelectPort(NodeB);
  // rbBaudRate0 maps to br_300, and rbParity0 to pr_None.
  ClickButton("rbBaudRate0");
  ClickButton("rbParity0");
  ClickButton("DTR");
  ClickButton("RTS");
  TypeTimeOut("45");
  ClickButton("btApply");

  EXPECT_TRUE(Host.Messages.isEmpty()) << Messages().join("|").toStdString();
  EXPECT_FALSE(dlg.ApplyEnabled());
  EXPECT_TRUE(dlg.isVisible()) << "Apply keeps the dialog open";
  EXPECT_EQ(Port->Port(), NodeB);
  EXPECT_EQ(Port->BaudRate(), br_300);
  EXPECT_EQ(Port->Parity(), pr_None);
  EXPECT_TRUE(Port->DTR());
  EXPECT_TRUE(Port->RTS());
  EXPECT_EQ(TimeToWait, 45);
  EXPECT_TRUE(Port->Open()) << "an open port is opened again";
  // indexOf gives -1 when a call is missing. The line must be closed and then opened on NodeB.
  const qsizetype closed = Line->Calls.indexOf("close"), opened = Line->Calls.indexOf("open " + NodeB);
  EXPECT_GE(closed, 0) << Line->Calls.join(", ").toStdString();
  EXPECT_GT(opened, closed) << Line->Calls.join(", ").toStdString();
  EXPECT_EQ(Line->Settings.BaudRate, br_300);
  EXPECT_EQ(Line->Settings.Parity, pr_None);

  EXPECT_EQ(ReadIniString("Port", "?", kOpticSection), NodeB);
  // Each key is stored as the index of its radio item.
  EXPECT_EQ(ReadIniInt("Baudrate", -1, kOpticSection), 0);
  EXPECT_EQ(ReadIniInt("Bits", -1, kOpticSection), 3);
  EXPECT_EQ(ReadIniInt("StopBit", -1, kOpticSection), 0);
  EXPECT_EQ(ReadIniInt("Parity", -1, kOpticSection), 0);
  EXPECT_TRUE(ReadIniBool("DTR", false, kOpticSection));
  EXPECT_TRUE(ReadIniBool("RTS", false, kOpticSection));
  EXPECT_EQ(ReadIniInt("Timeoutas", -1, kOpticSection), 45);
  const OpticSettings stored = ReadOpticSettings();
  EXPECT_EQ(stored.Port, NodeB);
  EXPECT_EQ(stored.TimeoutMs, 45);

  ASSERT_FALSE(Host.Status[3].isEmpty());
  // Status field 3 shows the port name followed by its settings.
  EXPECT_EQ(Host.Status[3].last(), NodeB + "[300,None,1]");
  EXPECT_EQ(AppliedCount, 1);
}

TEST_F(OptionsDialogTest, ClosedPortStaysClosedAfterApply) {
  auto &dlg = Open();
  ClickButton("rbBaudRate5");
  ClickButton("btOk");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // A closed port is reconfigured and its settings are stored, but it is not opened.
  EXPECT_FALSE(Port->Open());
  EXPECT_EQ(Port->BaudRate(), br_9600);
  EXPECT_EQ(ReadIniInt("Baudrate", -1, kOpticSection), 5);
  // value() gives an empty text rather than failing when the status list is empty.
  EXPECT_EQ(Host.Status[3].value(Host.Status[3].size() - 1), NodeA + "[9600,Even,1]");
}

TEST_F(OptionsDialogTest, TimeOutThatIsNotUsableIsRefusedAndChangesNothing) {
  // The inputs are empty, zero, just above 60000, and a number too large for int.
  for (const QString &text : {QString(), QString("0"), QString("60001"), QString("99999999999")}) {
    SCOPED_TRACE(text.toStdString());
    Host.Messages.clear();
    Port->SetOpen(true);
    ASSERT_TRUE(Port->Open());
    Line->ClearRecord();
    const QByteArray before = SettingsFileBytes();
    auto &dlg = Open();
    ClickButton("rbBaudRate0");
    TypeTimeOut(text);
    ClickButton("btApply");

    ASSERT_EQ(Host.Messages.size(), 1);
    EXPECT_EQ(Host.Messages[0].Kind, MessageKind::Error);
    EXPECT_TRUE(Host.Messages[0].Text.contains("not a valid timeout")) << Host.Messages[0].Text.toStdString();
    EXPECT_TRUE(dlg.ApplyEnabled());
    EXPECT_TRUE(Port->Open());
    EXPECT_TRUE(Line->Calls.isEmpty()) << Line->Calls.join(", ").toStdString();
    EXPECT_EQ(Port->BaudRate(), br_2400);
    EXPECT_EQ(TimeToWait, 30);
    EXPECT_EQ(SettingsFileBytes(), before);
    // Each pass opens a fresh dialog on a port that has been reopened.
    Dialog.reset();
  }
}

TEST_F(OptionsDialogTest, TimeOutParsing) {
  int ms = -1;
  // The accepted range is 1 to 60000, with surrounding spaces trimmed.
  EXPECT_TRUE(ParseTimeOut("1", ms));
  EXPECT_EQ(ms, 1);
  EXPECT_TRUE(ParseTimeOut(" 60000 ", ms));
  EXPECT_EQ(ms, 60000);
  // 4294967326 is 2^32 + 30. It would read as 30 if it wrapped to 32 bits, so it must be refused
  // as well.
  for (const char *bad : {"", "0", "-5", "60001", "1.5", "ten", "4294967326"})
    EXPECT_FALSE(ParseTimeOut(bad, ms)) << bad;
}

TEST_F(OptionsDialogTest, PlugEventRefillsTheListAndSelectsTheDriversPortAgain) {
  auto &dlg = Open();
  SelectPort(NodeB);
  EXPECT_EQ(dlg.SelectedPort(), NodeB);
  const QString plugged = AddNode("ttyOPT_C");
  ASSERT_NE(dlg.USBNotifier, nullptr);
  // On arrival the list is refilled with the new node. The selection returns to the driver's port,
  // NodeA, and the user's choice of NodeB is dropped.
  dlg.USBNotifier->DeviceChanged(DeviceChange::Arrival);
  EXPECT_EQ(PortBox()->findItems(plugged, Qt::MatchFixedString).size(), 1);
  EXPECT_EQ(dlg.SelectedPort(), NodeA);

  // The file is deleted but stays registered. After Removal its entry is gone, so only paths whose
  // files exist are listed.
  QFile::remove(plugged);
  dlg.USBNotifier->DeviceChanged(DeviceChange::Removal);
  EXPECT_TRUE(PortBox()->findItems(plugged, Qt::MatchFixedString).isEmpty());
  EXPECT_EQ(dlg.SelectedPort(), NodeA);
}

TEST_F(OptionsDialogTest, PortNamedByDevicePathIsListedSelectedAndStored) {
  // A pseudo-terminal gives a real terminal device path to add.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const QString pty = QString::fromLocal8Bit(ptsname(master));

  auto &dlg = Open();
  auto *path = Child<QLineEdit>("edDevicePath");
  // A plain file, a bare name and a missing device are each refused with a message starting
  // "Serial device", and the selection does not change.
  for (const QString &bad : {NodeB, QString("ttyS0"), QString("/dev/z7-no-such-device")}) {
    Host.Messages.clear();
    path->setText(bad);
    ClickButton("btAddDevicePath");
    ASSERT_EQ(Host.Messages.size(), 1) << bad.toStdString();
    EXPECT_TRUE(Host.Messages[0].Text.startsWith("Serial device")) << Host.Messages[0].Text.toStdString();
    EXPECT_EQ(dlg.SelectedPort(), NodeA);
    EXPECT_FALSE(dlg.ApplyEnabled());
  }

  Host.Messages.clear();
  path->setText(pty);
  ClickButton("btAddDevicePath");
  EXPECT_TRUE(Host.Messages.isEmpty());
  EXPECT_EQ(dlg.SelectedPort(), pty);
  EXPECT_TRUE(dlg.ApplyEnabled());
  ClickButton("btOk");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(Port->Port(), pty);
  EXPECT_EQ(ReadIniString("Port", "?", kOpticSection), pty);
  Dialog.reset();

  // The stored path is listed again when the dialog opens after a restart of the list.
  PortList().RemoveDevicePath(pty);
  Open();
  EXPECT_EQ(Dialog->SelectedPort(), pty);
  Dialog.reset();
  PortList().RemoveDevicePath(pty);
  ::close(master);
}

TEST_F(OptionsDialogTest, AppliesToTheProtocolDriver) {
  ComPortConfig conf;
  conf.Baudrate = br_2400;
  conf.Parity = pr_Even;
  const std::unique_ptr<MeterDriver> driver = ScriptedDriver(conf);
  OptionsTarget target = OptionsTargetFor(*driver);
  OptionsDialog dlg(target);
  // The driver's 30 ms inter-frame silence is shown as the timeout.
  EXPECT_EQ(dlg.findChild<QLineEdit *>("edTimeOut")->text(), "30");
  dlg.findChild<QRadioButton *>("rbBaudRate5")->click();
  QLineEdit *edit = dlg.findChild<QLineEdit *>("edTimeOut");
  edit->selectAll();
  // The typed text replaces the selected text, so the field reads 120.
  QTest::keyClicks(edit, "120");
  dlg.findChild<QPushButton *>("btApply")->click();
  EXPECT_EQ(driver->BaudRate(), br_9600);
  EXPECT_EQ(driver->InterFrameSilence(), 120u);
  // Applying changes the driver's settings without activating it.
  EXPECT_FALSE(driver->Activated());
}

TEST_F(OptionsDialogTest, EndAnswersAtFrameEndIsCheckedByDefaultAndReachesDriverAndSettings) {
  const std::unique_ptr<MeterDriver> driver = ScriptedDriver();
  OptionsTarget target = OptionsTargetFor(*driver);
  // In the first pass the box starts checked and a click turns the setting off. In the second pass
  // the box shows off and a click turns it on again.
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    OptionsDialog dlg(target);
    QCheckBox *box = dlg.findChild<QCheckBox *>("cbEndAtFrameEnd");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "End answers at frame end");
    EXPECT_EQ(box->isChecked(), !on) << "shows the driver's rule (on by default)";
    EXPECT_FALSE(dlg.ApplyEnabled());
    box->click();
    EXPECT_TRUE(dlg.ApplyEnabled());
    dlg.findChild<QPushButton *>("btApply")->click();
    EXPECT_EQ(driver->EndAtFrameEnd(), on);
    // The read default is the opposite of the expected value, so a pass shows the value came from
    // the file.
    EXPECT_EQ(ReadIniBool("EndAtFrameEnd", !on, kOpticSection), on);
    EXPECT_EQ(ReadOpticSettings().EndAtFrameEnd, on);
  }
}

} // namespace
