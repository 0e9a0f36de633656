/*
 * Helpers that run the built z7cfg as a child process while a local event loop turns, so a
 * simulated meter living in this process keeps answering. They can also run a shell as the account
 * nobody, watch a FIFO from a background thread, and record what a host or log sink is given.
 * RecordingHost keeps its record in public fields that tests read after the calls. Every
 * RecordingLog method takes FMutex, so entries logged from several threads are appended one at a
 * time, and Lines hands back a copy taken under that lock.
 */
#include "test_util.h"

#include "driver/meter_driver.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <fcntl.h>
#include <grp.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

// Every whitespace character is dropped before decoding, so "68 0a\n0A" becomes the three bytes
// 0x68 0x0A 0x0A.
QByteArray Hex(const char *text) {
  QByteArray compact;
  for (const char *p = text; *p; ++p)
    if (!QChar(*p).isSpace())
      compact.append(*p);
  return QByteArray::fromHex(compact);
}

namespace {
// Starts z7cfg, feeds it `input` and closes its standard input so it sees end-of-file. It then
// waits in a local event loop until the process finishes, fails to start, or `timeoutMs` runs out.
Z7cfgRun RunZ7cfgWith(const QStringList &args, const QByteArray &input, int timeoutMs, bool unprivileged) {
  QProcess p;
  // The modifier runs in the child between fork and exec, and only when the tests run as root. If
  // neither way of giving up rights works, the child exits with 125, so it never goes on running
  // as full root.
  if (unprivileged && ::geteuid() == 0)
    p.setChildProcessModifier([] {
#ifdef __linux__
      // Root stays root but loses its right to read and search any file. Taken out of the bounding
      // set, the two rights do not come back when z7cfg is started, and z7cfg is still reached
      // wherever the tests were built (a folder only its owner may enter, such as root's home).
      if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
          ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0)
        return;
#endif
      // Without the right to change capabilities: the account "nobody".
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(125);
    });
  p.setProgram(QStringLiteral(Z7_BIN_DIR "/src/z7cfg"));
  p.setArguments(args);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  bool failedToStart = false;
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  // A process that fails to start emits errorOccurred but never finished, so without this handler
  // the loop would sit until the time-out.
  QObject::connect(&p, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      failedToStart = true;
      loop.quit();
    }
  });
  p.start();
  p.write(input);
  p.closeWriteChannel();
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  // The loop is not entered when the run is already over, because its finished signal could not
  // arrive again and the wait would last the whole time-out.
  if (p.state() != QProcess::NotRunning && !failedToStart)
    loop.exec();
  Z7cfgRun r;
  if (failedToStart) {
    r.Exit = -4;
    r.Err = QStringLiteral("z7cfg did not start: ") + p.errorString();
    return r;
  }
  // Still running here means the time-out timer ended the loop.
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
    r.Exit = -2;
  } else {
    r.Exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
  }
  r.Out = QString::fromUtf8(p.readAllStandardOutput());
  r.Err = QString::fromUtf8(p.readAllStandardError());
  return r;
}
} // namespace

Z7cfgRun RunZ7cfg(const QStringList &args, const QByteArray &input, int timeoutMs) {
  return RunZ7cfgWith(args, input, timeoutMs, false);
}

Z7cfgRun RunZ7cfgUnprivileged(const QStringList &args) {
  return RunZ7cfgWith(args, {}, 60000, true);
}

// setgid comes before setuid because once the user is nobody the process may no longer change its
// group. waitForFinished blocks without an event loop, so an in-process simulated meter does not
// answer during this call.
int RunShellAsNobody(const QString &command) {
  if (::geteuid() != 0)
    return -1;
  QProcess p;
  p.setChildProcessModifier([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(125);
  });
  p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return -2;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

// The thread starts only when mkfifo succeeds; a path that already exists leaves Created false and
// nothing is watched.
FifoWatch::FifoWatch(const QString &path) : FPath(QFile::encodeName(path)) {
  FCreated = ::mkfifo(FPath.constData(), 0600) == 0;
  if (FCreated)
    FThread = std::thread([this] {
      while (!FStop) {
        // Succeeds only while a reader has the FIFO open; the reader then sees end-of-file.
        const int fd = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          FOpened = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
}

// FStop ends the 5 ms polling loop, and the join completes before FPath and the flags are
// destroyed.
FifoWatch::~FifoWatch() {
  FStop = true;
  if (FThread.joinable())
    FThread.join();
}

bool FifoWatch::StillAFifo() const {
  struct stat st {};
  // lstat does not follow a link, so a symlink put in the FIFO's place does not count as a FIFO.
  return ::lstat(FPath.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void RecordingHost::FillStatusBar(int panel, const QString &text) {
  // Only panels 0 to 3 are recorded, since Status holds four lists; any other index is ignored.
  if (panel >= 0 && panel < 4)
    Status[panel].append(text);
}
void RecordingHost::StartProgress(int max) {
  ProgressMax = max;
  ProgressPos = 0;
  ProgressRunning = true;
}
void RecordingHost::SetProgress(int pos) {
  ProgressPos = pos;
}
void RecordingHost::StopProgress() {
  ProgressRunning = false;
}
// Every call is recorded, including the buttons offered. It is answered from the front of Answers,
// and the base implementation decides once the queue is empty.
int RecordingHost::MessageBox(MessageKind kind, const QString &text, int buttons, int defaultButton) {
  Messages.append({kind, text, buttons});
  if (!Answers.empty()) {
    int a = Answers.front();
    Answers.pop_front();
    return a;
  }
  return HostInterface::MessageBox(kind, text, buttons, defaultButton);
}

void RecordingLog::Log(int direction, const QByteArray &bytes, bool) {
  std::lock_guard lock(FMutex);
  // asChars is ignored: bytes are always written as upper-case hex separated by spaces, with "> "
  // for ldSent and "< " for any other direction.
  FLines.append(QString(direction == ldSent ? "> " : "< ") + QString::fromLatin1(bytes.toHex(' ').toUpper()));
}
void RecordingLog::Text(const QString &text) {
  std::lock_guard lock(FMutex);
  FLines.append("T " + text);
}
void RecordingLog::ColorHex(const QList<ColorBytes> &runs) {
  std::lock_guard lock(FMutex);
  QByteArray all;
  // The runs' colours are dropped; their bytes are joined into a single "C " line.
  for (const auto &r : runs)
    all += r.Bytes;
  FLines.append("C " + QString::fromLatin1(all.toHex(' ').toUpper()));
}
QStringList RecordingLog::Lines() const {
  std::lock_guard lock(FMutex);
  return FLines;
}

void ShowChainResults(MeterDriver &drv) {
  // This replaces any handler already set on OnChainEnd.
  drv.OnChainEnd = [](const ChainResult &result) { ShowNotices(Host(), result.Messages); };
}
