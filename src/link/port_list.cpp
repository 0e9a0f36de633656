/*
 * Keeps one mutex-guarded list of serial ports built from two sources: the last system scan in
 * FSystem and the paths registered in FExtra. Rebuild merges them into FList, sorted and
 * deduplicated by case-insensitive name, and runs after every scan and every registration change.
 * All lookups binary-search FList through Find, which relies on that order. Device nodes are
 * checked with stat() for registered paths at rebuild time and for any entry at each PortExists
 * call.
 */
#include "link/port_list.h"

#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

// Any kind of node counts here, not only character devices.
bool DeviceNodePresent(const QByteArray &nativePath) {
#if defined(Q_OS_UNIX)
  struct stat st {};
  return ::stat(nativePath.constData(), &st) == 0;
#else
  // Device paths such as \\.\COM3 have no node to check; the list follows device events.
  (void)nativePath;
  return true;
#endif
}

QList<PortEntry> SerialPortList::SystemPorts() {
  QList<PortEntry> ports;
  for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
    ports.append({info.portName(), info.systemLocation()});
  return ports;
}

SerialPortList::SerialPortList(SystemSource source) : FSource(std::move(source)) {
  FindPCPorts();
}

void SerialPortList::FindPCPorts() {
  QList<PortEntry> system;
  // The system query runs outside the lock, so a slow scan does not hold up lookups. A throwing
  // source leaves no system ports, while registered paths stay listed.
  try {
    if (FSource)
      system = FSource();
  } catch (...) {
    system.clear();
  }
  std::lock_guard lock(FMutex);
  FSystem = std::move(system);
  Rebuild();
}

void SerialPortList::Rebuild() {
  QList<Entry> list;
  for (const PortEntry &e : std::as_const(FSystem))
    if (!e.Name.isEmpty())
      list.append({e.Name, QFile::encodeName(e.Path.isEmpty() ? e.Name : e.Path)});
  for (const QString &path : std::as_const(FExtra)) {
    const QByteArray native = QFile::encodeName(path);
    // A registered path whose node is gone is left out of this rebuild but stays in FExtra for
    // later ones.
    if (DeviceNodePresent(native))
      list.append({path, native});
  }
  // Text order without regard to case (COM1, COM10, COM2); the first of equal names stays.
  std::stable_sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) {
    return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) < 0;
  });
  auto last = std::unique(list.begin(), list.end(), [](const Entry &a, const Entry &b) {
    return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) == 0;
  });
  list.erase(last, list.end());
  FList = std::move(list);
}

int SerialPortList::Find(const QString &name) const {
  // lower_bound needs FList sorted with this same comparison, which Rebuild provides.
  auto it = std::lower_bound(FList.cbegin(), FList.cend(), name, [](const Entry &e, const QString &n) {
    return QString::compare(e.Name, n, Qt::CaseInsensitive) < 0;
  });
  if (it == FList.cend() || QString::compare(it->Name, name, Qt::CaseInsensitive) != 0)
    return -1;
  return int(it - FList.cbegin());
}

int SerialPortList::PortExists(const QString &name) const {
  std::lock_guard lock(FMutex);
  const int index = Find(name);
  // A listed name whose node has vanished, such as an unplugged adapter, gives -1 without a
  // rescan.
  if (index < 0 || !DeviceNodePresent(FList[index].NativePath))
    return -1;
  return index;
}

int SerialPortList::IndexOf(const QString &name) const {
  std::lock_guard lock(FMutex);
  return Find(name);
}

int SerialPortList::Count() const {
  std::lock_guard lock(FMutex);
  return int(FList.size());
}

QStringList SerialPortList::Names() const {
  std::lock_guard lock(FMutex);
  QStringList names;
  names.reserve(FList.size());
  for (const Entry &e : FList)
    names.append(e.Name);
  return names;
}

QString SerialPortList::DevicePath(int index) const {
  std::lock_guard lock(FMutex);
  if (index < 0 || index >= FList.size())
    return {};
  return QFile::decodeName(FList[index].NativePath);
}

QString SerialPortList::DevicePathOf(const QString &name) const {
  std::lock_guard lock(FMutex);
  const int index = Find(name);
  return index < 0 ? QString() : QFile::decodeName(FList[index].NativePath);
}

void SerialPortList::AddDevicePath(const QString &path) {
  if (path.isEmpty())
    return;
  std::lock_guard lock(FMutex);
  // contains compares case-sensitively, so the exact same path is stored only once.
  if (!FExtra.contains(path))
    FExtra.append(path);
  Rebuild();
}

void SerialPortList::RemoveDevicePath(const QString &path) {
  std::lock_guard lock(FMutex);
  FExtra.removeAll(path);
  Rebuild();
}

SerialPortList &PortList() {
  // Created on first call, with thread-safe initialization guaranteed by C++; the constructor
  // performs the first scan.
  static SerialPortList list;
  return list;
}
