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

// A pseudo-terminal pair: the test holds the master end (non-blocking) and plays the meter; a port
// opens the slave by its path, which is listed as a port until the test ends.
class PtyIntegration : public ::testing::Test {
protected:
  void SetUp() override {
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&Master, &slave, name, nullptr, nullptr), 0) << strerror(errno);
    close(slave); // the port opens the slave by its path
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    Path = QString::fromLocal8Bit(name);
    PortList().AddDevicePath(Path);
  }
  void TearDown() override {
    if (Master >= 0)
      close(Master);
    if (!Path.isEmpty())
      PortList().RemoveDevicePath(Path);
  }

  int Master = -1;
  QString Path;
};

TEST_F(PtyIntegration, OpenSendReceiveAndLoseThePseudoTerminal) {
  RecordingHost host;
  ScopedHost scope(&host);
  {
    CommPort port; // the real line and the system clock
    port.SetPort(Path);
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
    EXPECT_EQ(ReadMaster(Master, int(request.size())), request);

    QByteArray answer;
    for (int i = 0; i < 600; ++i)
      answer.append(char(i));
    answer.append("\r\n\x11\x13\x03", 5);
    ASSERT_EQ(write(Master, answer.constData(), size_t(answer.size())), answer.size());
    EXPECT_TRUE(PumpUntil([&] { return received.size() >= answer.size(); }));
    EXPECT_EQ(received, answer);

    // Quiet line: the silence event arrives on the real timer.
    EXPECT_TRUE(PumpUntil([&] { return breaks > 0; }));
    EXPECT_GE(port.LastEvent(), 0);
    EXPECT_TRUE(port.TimerActive());

    // The meter end goes away: the slave node disappears and the next tick closes the port.
    close(Master);
    Master = -1;
    EXPECT_TRUE(PumpUntil([&] { return !port.Open(); }));
    EXPECT_FALSE(port.TimerActive());
    EXPECT_FALSE(host.Status[2].isEmpty());
    EXPECT_EQ(host.Status[2].last(), "");
  }
}

// On a real line an idle port waits on the device instead of ticking every millisecond: bytes
// wake it at once, and the quiet time is still judged from the last byte read.
TEST_F(PtyIntegration, AnIdleLineWakesThePortWithoutTicking) {
  RecordingHost host;
  ScopedHost scope(&host);
  {
    CommPort port;
    port.SetPort(Path);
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
    EXPECT_EQ(ReadMaster(Master, int(request.size())), request);

    // 150 ms of an idle line, then an answer: with a tick every millisecond this would be some
    // 150 ticks; waiting on the device it is a handful.
    PumpUntil([] { return false; }, 150);
    const QByteArray answer = Hex("E5");
    ASSERT_EQ(write(Master, answer.constData(), size_t(answer.size())), answer.size());
    EXPECT_TRUE(PumpUntil([&] { return received == answer; }));
    EXPECT_TRUE(PumpUntil([&] { return breaks > 0; }));
    EXPECT_LT(ticks, 60);
    EXPECT_GE(breakAfterBytesMs, 200);
  }
}

// A device the user may not open is told apart from other failures, so the user learns that
// the fix is a group membership, not the port settings. Root opens any node, so the open runs in
// a child that gives up root first.
TEST_F(PtyIntegration, ADeviceWithoutPermissionIsReportedAsSuch) {
  const QByteArray name = Path.toLocal8Bit();
  ASSERT_EQ(chmod(name.constData(), 0), 0) << strerror(errno);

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
    _exit(tryOpen(Path));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: another reason, 3: could not drop root";

  // The same node after the permission is granted, and a node that is missing.
  ASSERT_EQ(chmod(name.constData(), 0666), 0) << strerror(errno);
  EXPECT_EQ(tryOpen(Path), 1);
  EXPECT_EQ(tryOpen(Path + "-gone"), 2);
}

} // namespace
