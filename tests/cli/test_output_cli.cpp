// z7cfg's outputs against a simulated meter on a pseudo-terminal: results that cannot be written,
// archive files on devices and FIFOs, pulse values finer than the meter counts, and a write
// stopped by a signal.

#include "test_util.h"

#include "driver/driver_support.h"
#include "image/checksums.h"
#include "image/config_files.h"
#include "meterimage.h"
#include "metersim.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");
const char *kFrame = "68 1C 1C 68 08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00"
                     " 04 06 39 30 00 00 C4 60 13 01 00 00 00 E0 16";

MeterSimOptions FastMeter() {
  MeterSimOptions o;
  o.Baud = 115200;
  o.LatencyMs = 2;
  return o;
}

QStringList Link(const MeterSim &sim) {
  return {"--port", sim.SlavePath(), "--baud", "115200"};
}

// z7cfg started with its standard output on `stdoutFile` (empty: a pipe); the caller waits.
void Start(QProcess &p, const QStringList &args, const QString &stdoutFile = {}) {
  p.setProgram(QStringLiteral(Z7_BIN_DIR "/src/z7cfg"));
  p.setArguments(args);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  if (!stdoutFile.isEmpty())
    p.setStandardOutputFile(stdoutFile);
  p.start();
  p.closeWriteChannel();
}

// Turns the event loop (the simulated meter answers) until `p` ends; its exit status, -2 when it
// had to be killed.
int Finish(QProcess &p) {
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  if (p.state() != QProcess::NotRunning)
    loop.exec();
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
    return -2;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

bool IsCharacterDevice(const char *path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

// A result that does not reach standard output (here a full device) is a failure with a message,
// never exit 0.
TEST(Z7cfgOutput, ResultThatCannotBeWrittenIsAFailure) {
  MeterSim sim(FastMeter());
  ASSERT_TRUE(sim.Open());
  const QStringList cases[] = {
      QStringList{"archive"} + Link(sim) + QStringList{"--kind", "day", "--count", "2", "--json"},
      QStringList{"archive"} + Link(sim) + QStringList{"--kind", "day", "--count", "2", "--tidy"},
      QStringList{"current"} + Link(sim),
      {"decode", "--json", kFrame},
      {"decode", kFrame},
      {"csv", kSample, "/dev/stdout"},
      {"--help"},
  };
  for (const QStringList &args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess p;
    Start(p, args, QStringLiteral("/dev/full"));
    EXPECT_EQ(Finish(p), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains("could not be written to standard output") || err.contains("cannot write"))
        << err.toStdString();
  }
  // The same commands with an output that takes the result exit 0.
  QProcess p;
  Start(p, {"decode", "--json", kFrame}, QStringLiteral("/dev/null"));
  EXPECT_EQ(Finish(p), 0);
}

// The archive file follows the rule of every saved file: a FIFO or a device is written into (its
// errors reported), never replaced by a regular file.
TEST(Z7cfgOutput, ArchiveIntoAFifoOrADevice) {
  MeterSim sim(FastMeter());
  ASSERT_TRUE(sim.Open());
  QTemporaryDir dir;
  const QString fifo = dir.filePath("archive.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const bool tidy : {false, true}) {
    SCOPED_TRACE(tidy ? "tidy" : "grid");
    QByteArray received;
    std::thread reader([&] {
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
      char buf[4096];
      for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
        received.append(buf, n);
      if (fd >= 0)
        ::close(fd);
    });
    QStringList args = QStringList{"archive"} + Link(sim) + QStringList{"--kind", "day", "--count", "2", "--csv", fifo};
    if (tidy)
      args << "--tidy";
    QProcess p;
    Start(p, args);
    const int exit = Finish(p);
    if (exit != 0) { // release the reader of a FIFO nothing opened
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0)
        ::close(fd);
    }
    reader.join();
    EXPECT_EQ(exit, 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(received.contains("Timestamp") && received.contains("Energy")) << received.left(200).toStdString();
    struct stat st {};
    EXPECT_TRUE(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
  }

  ASSERT_TRUE(IsCharacterDevice("/dev/full"));
  QProcess p;
  Start(p, QStringList{"archive"} + Link(sim) + QStringList{"--kind", "day", "--count", "2", "--csv", "/dev/full"});
  EXPECT_EQ(Finish(p), 1);
  EXPECT_TRUE(p.readAllStandardError().contains("/dev/full: No space left on device"));
  EXPECT_TRUE(IsCharacterDevice("/dev/full"));
}

// The meter holds a pulse input in the steps of its counter (here 0.001 m3): a value it would
// round is refused with the step it counts in, and nothing is sent.
TEST(Z7cfgOutput, PulseValueFinerThanTheMeterCountsIsRefused) {
  MeterSim sim(FastMeter());
  ASSERT_TRUE(sim.Open());
  // The meter's inputs count on while the test runs, so a refused value is shown to be absent.
  struct Case {
    const char *Value;
    int Exit;
    const char *Rounded; // what the meter would show had the value gone out
  };
  const Case cases[] = {
      {"0.0005", 64, "0.000 m3"},
      {"1.2345", 64, "1.234 m3"},
      {"1.2340", 0, "1.234 m3"},
      {"2,5", 0, "2.500 m3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Value);
    QProcess p;
    Start(p, QStringList{"set-pulse"} + Link(sim) + QStringList{"1", c.Value});
    EXPECT_EQ(Finish(p), c.Exit);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QByteArray shown = QByteArray("Pulse input 1 volume: ") + c.Rounded;
    if (c.Exit == 64) {
      EXPECT_TRUE(err.contains("in steps of 0.001: " + QString::fromLatin1(c.Value))) << err.toStdString();
      QProcess current;
      Start(current, QStringList{"current"} + Link(sim));
      ASSERT_EQ(Finish(current), 0);
      const QByteArray out = current.readAllStandardOutput();
      EXPECT_TRUE(out.contains("Pulse input 1 volume: ") && !out.contains(shown)) << out.toStdString();
    } else {
      // The value read back right after the set.
      EXPECT_TRUE(p.readAllStandardOutput().contains(shown)) << err.toStdString();
    }
  }
}

// SIGTERM or Ctrl+C during a write: the block in progress is finished, nothing after it is sent,
// and the tool says what the meter now holds.
TEST(Z7cfgOutput, SignalStopsTheWriteAtABlockBoundary) {
  QTemporaryDir dir;
  ConfigurationImage templ = DefaultMeterImage(MeterModel::Z7);
  templ.MODEL.TEMPCALIBRATION._R1_REF1 += 1.0f;
  templ.MODEL.FLOWCALIBRATION._DEVICE_CFG.FLOW_QP = 2.5f;
  const QString file = dir.filePath("template.defaultConfig");
  ASSERT_TRUE(StoreDeviceConfiguration(file, &templ, templ.UTCIndex, QString::number(templ.BatteryLifeTime)));
  ConfigurationImage sent = templ;
  CheckCurrentModelBlocks(sent, nullptr); // a write sends fresh checksums
  const auto bytes = [](const void *p, int n) { return QByteArray(static_cast<const char *>(p), n); };
  const QByteArray newTemp = bytes(&sent.MODEL.TEMPCALIBRATION, sizeof sent.MODEL.TEMPCALIBRATION);

  struct Case {
    int Signal;
    bool AtFirstTempChunk; // else at the first frame of the write (the meter check)
    bool Partly;
  };
  const Case cases[] = {{SIGTERM, true, true}, {SIGINT, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Signal);
    MeterSim sim(FastMeter());
    ASSERT_TRUE(sim.Open());
    const MeterMemory &mem = sim.Device().Memory();
    const QByteArray oldTemp = mem.Read(0x1000, int(newTemp.size()));
    const QByteArray oldFlow = mem.Read(0xFC00, int(sizeof sent.MODEL.FLOWCALIBRATION));
    ASSERT_NE(oldTemp, newTemp);
    QProcess p;
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    bool signalled = false;
    QObject::connect(&sim, &MeterSim::FrameReceived, [&](const QByteArray &f) {
      const bool tempChunk = f.size() > 12 && uint8_t(f[6]) == 0xA2 && uint8_t(f[9]) == 0x00 &&
                             uint8_t(f[10]) == 0x10 && uint8_t(f[11]) == 0x00;
      if (signalled || (c.AtFirstTempChunk && !tempChunk))
        return;
      signalled = true;
      ::kill(p.processId(), c.Signal);
      // The meter answers only once the tool has taken the signal, so the stop falls at this
      // frame's block whatever the machine's speed.
      while (!err.contains("interrupted") && p.waitForReadyRead(30000))
        err += p.readAllStandardError();
    });
    Start(p, QStringList{"write"} + Link(sim) + QStringList{"--in", file});
    EXPECT_EQ(Finish(p), 1);
    err += p.readAllStandardError();
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(err.contains(c.Partly ? "partly written" : "nothing was written")) << err.toStdString();
    EXPECT_EQ(mem.Read(0x1000, int(newTemp.size())) == newTemp, c.Partly) << "the block is written whole or not";
    EXPECT_EQ(mem.Read(0xFC00, int(oldFlow.size())), oldFlow) << "no block after it";
  }
}
