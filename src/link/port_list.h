#pragma once
// The list of the PC's present serial ports, one shared instance for the whole program.
//
// Port names: a port the system lists is named as the system names it (QSerialPortInfo's
// portName: "ttyUSB0", "ttyS0" on Linux, "COM3" on Windows) and opened through its device path
// ("/dev/ttyUSB0"); a device registered at run time with AddDevicePath (the simulated meter's
// pseudo-terminal, a path the user typed) is named by its full path ("/dev/pts/5"), which is also
// its device path. Names are kept in text order, compared without regard to case.
//
// The list is rebuilt only by FindPCPorts (on start and after device events) and by adding or
// removing a device path. PortExists, which the serial port calls at every poll tick and every
// send, only looks the name up in that list and checks that the device node is still there, so an
// unplugged adapter or a closed pseudo-terminal is missed at once without a system rescan.
//
// All members may be called from any thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

struct PortEntry {
  QString Name; // as listed and looked up
  QString Path; // device node to open and to check
};

class SerialPortList {
public:
  // Reads the system's ports; the default source is QSerialPortInfo.
  using SystemSource = std::function<QList<PortEntry>()>;
  static QList<PortEntry> SystemPorts();

  // Creates the list and scans at once.
  explicit SerialPortList(SystemSource source = &SerialPortList::SystemPorts);

  // Rescans the system's ports. A failing scan leaves the list empty of system ports.
  void FindPCPorts();

  // Index of `name` (any case) in the list when its device node is present, else -1.
  int PortExists(const QString &name) const;
  // Index of `name` (any case) in the list, without looking at the device; -1 when absent.
  int IndexOf(const QString &name) const;

  int Count() const;
  QStringList Names() const;
  // Device path of the entry at `index`; empty when out of range.
  QString DevicePath(int index) const;
  // Device path of the listed port called `name` (any case); empty when not listed.
  QString DevicePathOf(const QString &name) const;

  // Registers a device node by its full path; it is listed while its node exists at a rebuild,
  // and kept registered across rescans until removed.
  void AddDevicePath(const QString &path);
  void RemoveDevicePath(const QString &path);

private:
  struct Entry {
    QString Name;
    QByteArray NativePath; // encoded once, for stat() at every check
  };
  void Rebuild();                      // FMutex held
  int Find(const QString &name) const; // FMutex held

  SystemSource FSource;
  mutable std::mutex FMutex;
  QList<PortEntry> FSystem; // last system scan
  QStringList FExtra;        // registered device paths
  QList<Entry> FList;       // sorted, unique (case-insensitive)
};

// The program's shared port list, created (and scanned) on first use.
SerialPortList &PortList();

// True when a device node exists at `nativePath`.
bool DeviceNodePresent(const QByteArray &nativePath);
