// CommPort with the real serial line on a pseudo-terminal pair: the test holds the master end
// and plays the meter. Runs in real time on the real poll timer.

#include "link/comm_port.h"
#include "link/port_list.h"
#include "test_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Lets the event loop (and with it the port's poll timer) run until `done` or `ms` have passed.
template <typename F> bool PumpUntil(F done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Reads what the port sent to the meter end, up to `size` bytes or `ms` milliseconds.
QByteArray ReadMaster(int fd, int size, int ms = 3000) {
  QByteArray got;
  QElapsedTimer t;
  t.start();
  while (got.size() < size && t.elapsed() < ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0)
      continue;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      got.append(buf, n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      break;
  }
  return got;
}

TEST(PtyIntegration, OpenSendReceiveAndLoseThePseudoTerminal) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << strerror(errno);
  close(slave); // the port opens the slave by its path
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const QString path = QString::fromLocal8Bit(name);
  PortList().AddDevicePath(path);

  RecordingHost host;
  ScopedHost scope(&host);
  {
    CommPort port; // the real line and the system clock
    port.SetPort(path);
    port.SetBaudRate(br_2400);
    port.SetParity(pr_Even); // a pseudo-terminal skips parity instead of failing
    port.SetDTR(true);
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.TimerActive());
    EXPECT_TRUE(host.Messages.isEmpty());

    QByteArray received;
    int breaks = 0;
    port.CommEvent = [&](CommPort *, const uint8_t *buff, int32_t size) {
      received.append(reinterpret_cast<const char *>(buff), size);
      return 0;
    };
    port.SetWaitEvent(50);
    port.SetBreakEvent([&](CommPort *) { ++breaks; });

    // Request out, answer in: every byte value passes unchanged (raw mode, no echo).
    const QByteArray request = Hex("68 05 05 68 53 FE 51 0F 0A 6D 16");
    ASSERT_TRUE(port.OutPort(request));
    EXPECT_EQ(ReadMaster(master, int(request.size())), request);

    QByteArray answer;
    for (int i = 0; i < 600; ++i)
      answer.append(char(i));
    answer.append("\r\n\x11\x13\x03", 5);
    ASSERT_EQ(write(master, answer.constData(), size_t(answer.size())), answer.size());
    EXPECT_TRUE(PumpUntil([&] { return received.size() >= answer.size(); }));
    EXPECT_EQ(received, answer);

    // Quiet line: the silence event arrives on the real timer.
    EXPECT_TRUE(PumpUntil([&] { return breaks > 0; }));
    EXPECT_GE(port.LastEvent(), 0);
    EXPECT_TRUE(port.TimerActive());

    // The meter end goes away: the slave node disappears and the next tick closes the port.
    close(master);
    master = -1;
    EXPECT_TRUE(PumpUntil([&] { return !port.Open(); }));
    EXPECT_FALSE(port.TimerActive());
    EXPECT_FALSE(host.Status[2].isEmpty());
    EXPECT_EQ(host.Status[2].last(), "");
  }
  if (master >= 0)
    close(master);
  PortList().RemoveDevicePath(path);
}

// On a real line an idle port waits on the device instead of ticking every millisecond: bytes
// wake it at once, and the quiet time is still judged from the last byte read.
TEST(PtyIntegration, AnIdleLineWakesThePortWithoutTicking) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << strerror(errno);
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const QString path = QString::fromLocal8Bit(name);
  PortList().AddDevicePath(path);
  RecordingHost host;
  ScopedHost scope(&host);
  {
    CommPort port;
    port.SetPort(path);
    port.SetBaudRate(br_9600);
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    int ticks = 0, breaks = 0;
    QByteArray received;
    QElapsedTimer sinceBytes;
    qint64 breakAfterBytesMs = -1;
    port.ResponseEvent = [&](uint32_t, uint32_t) { ++ticks; };
    port.CommEvent = [&](CommPort *, const uint8_t *buff, int32_t size) {
      received.append(reinterpret_cast<const char *>(buff), size);
      sinceBytes.start();
      return 0;
    };
    port.SetWaitEvent(200);
    port.SetBreakEvent([&](CommPort *) {
      if (breaks++ == 0 && sinceBytes.isValid())
        breakAfterBytesMs = sinceBytes.elapsed();
    });
    const QByteArray request = Hex("10 5B FE 59 16");
    ASSERT_TRUE(port.OutPort(request));
    EXPECT_EQ(ReadMaster(master, int(request.size())), request);

    // 150 ms of an idle line, then an answer: with a tick every millisecond this would be some
    // 150 ticks; waiting on the device it is a handful.
    PumpUntil([] { return false; }, 150);
    const QByteArray answer = Hex("E5");
    ASSERT_EQ(write(master, answer.constData(), size_t(answer.size())), answer.size());
    EXPECT_TRUE(PumpUntil([&] { return received == answer; }));
    EXPECT_TRUE(PumpUntil([&] { return breaks > 0; }));
    EXPECT_LT(ticks, 60);
    EXPECT_GE(breakAfterBytesMs, 200);
  }
  close(master);
  PortList().RemoveDevicePath(path);
}

// A device the user may not open is told apart from other failures, so the user learns that
// the fix is a group membership, not the port settings. Root opens any node, so the open runs in
// a child that gives up root first.
TEST(PtyIntegration, ADeviceWithoutPermissionIsReportedAsSuch) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << strerror(errno);
  close(slave);
  ASSERT_EQ(chmod(name, 0), 0) << strerror(errno);

  const QString path = QString::fromLocal8Bit(name);
  // 0: refused for lack of permission; 1: opened; 2: refused for another reason.
  auto tryOpen = [](const QString &path) {
    auto line = CreateSystemSerialLine();
    if (line->Open(path))
      return 1;
    return line->LastOpenFailure() == OpenFailure::NoPermission ? 0 : 2;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0) << strerror(errno);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(3);
    _exit(tryOpen(path));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: another reason, 3: could not drop root";

  // The same node after the permission is granted, and a node that is missing.
  ASSERT_EQ(chmod(name, 0666), 0) << strerror(errno);
  EXPECT_EQ(tryOpen(path), 1);
  EXPECT_EQ(tryOpen(path + "-gone"), 2);
  close(master);
}

} // namespace
