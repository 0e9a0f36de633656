// Cost of SerialPortList::PortExists, which the serial port calls at every 1 ms poll tick and every
// send. The list holds a few system-style ports and one pseudo-terminal registered by path; the
// figure is nanoseconds per call for a present pseudo-terminal, a present system port, a listed
// port whose node is gone and a name that is not listed.
//
// Usage: bench_portexists [calls]   (default 1000000)

#include "link/port_list.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <unistd.h>

namespace {

double NsPerCall(const SerialPortList &list, const QString &name, long calls, long &found) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i)
    found += list.PortExists(name) >= 0;
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / double(calls);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const long calls = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: bench_portexists [calls]\n");
    return 64;
  }

  int master = -1, slave = -1;
  char pts[256] = {};
  if (openpty(&master, &slave, pts, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  QTemporaryDir dir;
  const QString usbNode = dir.filePath("ttyUSB0");
  QFile(usbNode).open(QIODevice::WriteOnly);

  // Four system-style ports; two of them point at nodes that exist.
  SerialPortList list([&]() -> QList<PortEntry> {
    return {{"ttyS0", "/dev/null"},
            {"ttyS1", dir.filePath("ttyS1")},
            {"ttyUSB0", usbNode},
            {"ttyACM0", dir.filePath("ttyACM0")}};
  });
  const QString ptsPath = QString::fromLocal8Bit(pts);
  list.AddDevicePath(ptsPath);

  long found = 0;
  const struct {
    const char *Case;
    QString Name;
  } cases[] = {{"pseudo-terminal by path", ptsPath},
               {"system port, any case", "TTYUSB0"},
               {"listed, node gone", "ttyS1"},
               {"not listed", "COM3"}};
  std::printf("PortExists over %ld calls, %lld ports listed\n", calls, (long long)list.Count());
  for (const auto &c : cases)
    std::printf("  %-26s %8.1f ns/call\n", c.Case, NsPerCall(list, c.Name, calls, found));
  std::printf("  (%ld found)\n", found);

  // For comparison: the full system rescan that PortExists avoids.
  const int scans = 20;
  const auto start = std::chrono::steady_clock::now();
  qsizetype ports = 0;
  for (int i = 0; i < scans; ++i)
    ports += SerialPortList::SystemPorts().size();
  const auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("  full system rescan (QSerialPortInfo, %lld ports) %.0f us/scan\n", (long long)(ports / scans),
              us / scans);

  close(slave);
  close(master);
  return 0;
}
