/*
 * Tests the serial port list, the line-setting helpers and the USB change notifier. Each
 * SerialPortList is built from a SystemSource callable that the test supplies, so the test
 * controls what a scan returns and can count how often one runs. Paths registered with
 * AddDevicePath join the scanned names. PortExists checks the device node on disk at call time,
 * while the listed names change only when the list is rebuilt. The last test checks how udev
 * subsystem and action pairs are classified, and how UsbNotifier passes a change on to its
 * handlers and its signal.
 */
#include "link/port_list.h"
#include "link/serial_line.h"
#include "link/usb_notifier.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Creates an empty file, or truncates one, so that the path has a node on disk. Returns false if
// the file cannot be opened for writing.
bool Touch(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly);
}

// Captures a copy of the entries, so every scan returns the same list.
SerialPortList::SystemSource Fixed(QList<PortEntry> ports) {
  return [ports] { return ports; };
}

} // namespace

TEST(PortList, TextOrderAndCaseInsensitiveLookup) {
  // COM1 and Com1 differ only in case, so the list keeps a single entry for them, spelled COM1.
  SerialPortList list(Fixed({{"COM2", ""}, {"COM10", ""}, {"com3", ""}, {"COM1", ""}, {"Com1", ""}}));
  // Text order (COM10 before COM2), names compared without case, a name listed once.
  EXPECT_EQ(list.Names(), (QStringList{"COM1", "COM10", "COM2", "com3"}));
  const struct {
    const char *Name;
    int Index;
  } cases[] = {{"COM1", 0}, {"com10", 1}, {"CoM2", 2}, {"COM3", 3},
               {"com3", 3}, {"COM4", -1}, {"COM", -1}, {"", -1}};
  // IndexOf needs the whole name: the prefix "COM" and the empty string give -1, while "COM3"
  // finds "com3" at index 3.
  for (const auto &c : cases)
    EXPECT_EQ(list.IndexOf(c.Name), c.Index) << c.Name;
}

TEST(PortList, NoPortsOrFailingScanGivesEmptyList) {
  SerialPortList empty(Fixed({}));
  // The scan throws, but constructing the list and querying it raise no exception. The list is
  // simply empty.
  SerialPortList failing([]() -> QList<PortEntry> { throw std::runtime_error("no device map"); });
  for (SerialPortList *list : {&empty, &failing}) {
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->PortExists("COM1"), -1);
    EXPECT_EQ(list->PortExists(""), -1);
  }
}

TEST(PortList, PortExistsFollowsTheDeviceNodeWithoutRescan) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString systemNode = dir.filePath("ttyUSB7");
  const QString extraNode = dir.filePath("pts9");
  ASSERT_TRUE(Touch(systemNode));
  ASSERT_TRUE(Touch(extraNode));
  int scans = 0;
  // The counter lets the test show later that PortExists never calls the source.
  SerialPortList list([&]() -> QList<PortEntry> {
    ++scans;
    // ttyGONE points at a file that is never created.
    return {{"ttyUSB7", systemNode}, {"ttyGONE", dir.filePath("missing")}};
  });
  list.AddDevicePath(extraNode);
  const int scansBefore = scans;

  // The registered path is listed under its full path, next to the scanned names. ttyGONE is
  // listed even though its node is missing.
  EXPECT_EQ(list.Names(), (QStringList{extraNode, "ttyGONE", "ttyUSB7"}));
  EXPECT_GE(list.PortExists("TTYUSB7"), 0);
  EXPECT_EQ(list.DevicePathOf("ttyusb7"), systemNode);
  // Registered paths are also matched without regard to case.
  EXPECT_EQ(list.PortExists(extraNode.toUpper()), list.IndexOf(extraNode));
  EXPECT_EQ(list.PortExists("ttyGONE"), -1) << "listed, but no device node";

  // The adapter is unplugged / the pseudo-terminal closed: missed at once.
  ASSERT_TRUE(QFile::remove(systemNode));
  ASSERT_TRUE(QFile::remove(extraNode));
  EXPECT_EQ(list.PortExists("ttyUSB7"), -1);
  EXPECT_EQ(list.PortExists(extraNode), -1);
  EXPECT_EQ(scans, scansBefore) << "PortExists must not rescan the system";

  // A registered path is listed again once its node is back and the list is rebuilt.
  list.FindPCPorts();
  // A rebuild leaves out a registered path whose node is missing, but the path stays registered.
  EXPECT_EQ(list.IndexOf(extraNode), -1);
  ASSERT_TRUE(Touch(extraNode));
  list.FindPCPorts();
  EXPECT_GE(list.PortExists(extraNode), 0);
  // The removal takes effect for IndexOf with no rebuild.
  list.RemoveDevicePath(extraNode);
  EXPECT_EQ(list.IndexOf(extraNode), -1);
}

TEST(LineSettings, OrdinalsAndDisplayTexts) {
  EXPECT_EQ(BaudRateValue(br_300), 300);
  EXPECT_EQ(BaudRateText(br_2400), "2400");
  EXPECT_EQ(BaudRateValue(br_115200), 115200);
  EXPECT_EQ(BitsText(bt_5), "5");
  EXPECT_EQ(BitsText(bt_8), "8");
  EXPECT_EQ(StopBitsText(sb_1_5), "1.5");
  EXPECT_EQ(StopBitsText(sb_2), "2");
  EXPECT_EQ((QStringList{ParityText(pr_None), ParityText(pr_Odd), ParityText(pr_Even), ParityText(pr_Mark),
                         ParityText(pr_Space)}),
            (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
  // Stored ordinals, including ones a hand-edited settings file may hold.
  EXPECT_EQ(BaudRateFromOrdinal(3), br_2400);
  EXPECT_EQ(BaudRateFromOrdinal(10), br_9600);
  // An ordinal of -1 is not a stored value, so the fallback passed as the second argument is
  // returned.
  EXPECT_EQ(BaudRateFromOrdinal(-1, br_2400), br_2400);
  EXPECT_EQ(ParityFromOrdinal(2), pr_Even);
  // For ordinal 5 the result is pr_None.
  EXPECT_EQ(ParityFromOrdinal(5), pr_None);
  EXPECT_EQ(StopBitsFromOrdinal(3), sb_1);
  EXPECT_EQ(BitsFromOrdinal(4), bt_8);
}

// Only usb and tty paired with add or remove produce a change. A null subsystem or a null action
// gives None.
TEST(USBNotifier, OnlyUsbAndTtyAddOrRemoveCount) {
  const struct {
    const char *Subsystem, *Action;
    DeviceChange Change;
  } cases[] = {
      {"usb", "add", DeviceChange::Arrival},    {"tty", "add", DeviceChange::Arrival},
      {"usb", "remove", DeviceChange::Removal}, {"tty", "remove", DeviceChange::Removal},
      {"usb", "bind", DeviceChange::None},      {"tty", "change", DeviceChange::None},
      {"block", "add", DeviceChange::None},     {nullptr, "add", DeviceChange::None},
      {"usb", nullptr, DeviceChange::None},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ClassifyUdevEvent(c.Subsystem, c.Action), c.Change)
        << (c.Subsystem ? c.Subsystem : "null") << " " << (c.Action ? c.Action : "null");

  UsbNotifier notifier;
  QStringList seen;
  // The handler records "arrival" only if the sender is this notifier, so the expected list also
  // checks the sender.
  notifier.OnUSBArrival = [&](UsbNotifier *sender) { seen << (sender == &notifier ? "arrival" : "?"); };
  notifier.OnUSBRemove = [&](UsbNotifier *) { throw std::runtime_error("handler failure is contained"); };
  int signals_ = 0;
  QObject::connect(&notifier, &UsbNotifier::USBArrival, [&] { ++signals_; });
  notifier.DeviceChanged(DeviceChange::Arrival);
  notifier.DeviceChanged(DeviceChange::None);
  // The exception thrown by the removal handler does not leave DeviceChanged.
  EXPECT_NO_THROW(notifier.DeviceChanged(DeviceChange::Removal));
  EXPECT_EQ(seen, QStringList{"arrival"});
  // The signal was emitted once: for the arrival only, not for None or the removal.
  EXPECT_EQ(signals_, 1);
}
