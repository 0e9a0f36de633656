// z7cfg read and write against a meter served on a pseudo-terminal, in real time.

#include "sim_rig.h"
#include "test_util.h"

#include "image/checksums.h"
#include "image/config_files.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Serves a TFakeMeter on the master side of a pseudo-terminal: collects request frames, answers
// after the meter's latency.
class TPtyMeter : public QObject {
public:
  explicit TPtyMeter(TFakeMeter *meter) : FMeter(meter) {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
      return;
    SlavePath = QString::fromLocal8Bit(ptsname(FMaster));
    termios t{};
    tcgetattr(FMaster, &t);
    cfmakeraw(&t);
    tcsetattr(FMaster, TCSANOW, &t);
    // Keep the slave open so the master does not see a hang-up between client sessions.
    FHold = ::open(SlavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    FNotifier = new QSocketNotifier(FMaster, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
  }
  ~TPtyMeter() override {
    delete FNotifier;
    if (FHold >= 0)
      ::close(FHold);
    if (FMaster >= 0)
      ::close(FMaster);
  }
  QString SlavePath;

private:
  void Drain() {
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(FMaster, buf, sizeof buf);
      if (n <= 0)
        break;
      FIn.append(buf, n);
    }
    for (;;) {
      while (!FIn.isEmpty() && FIn[0] != char(0x10) && FIn[0] != char(0x68))
        FIn.remove(0, 1);
      if (FIn.isEmpty())
        return;
      const int len = FIn[0] == char(0x10) ? 5 : (FIn.size() >= 2 ? uint8_t(FIn[1]) + 6 : 1 << 30);
      if (FIn.size() < len)
        return;
      const QByteArray frame = FIn.left(len);
      FIn.remove(0, len);
      int at = 0;
      for (const auto &piece : FMeter->Answer(frame)) {
        at += piece.Delay;
        const QByteArray bytes = piece.Bytes;
        QTimer::singleShot(
            at, this, [this, bytes] { (void)!::write(FMaster, bytes.constData(), size_t(bytes.size())); });
      }
    }
  }
  TFakeMeter *FMeter;
  int FMaster = -1;
  int FHold = -1;
  QSocketNotifier *FNotifier = nullptr;
  QByteArray FIn;
};

struct TRun {
  int Exit = -1;
  QString Err;
};

TRun RunZ7cfg(const QStringList &args, int timeoutMs = 60000) {
  QProcess p;
  p.setProgram(QStringLiteral(Z7_BIN_DIR "/src/z7cfg"));
  p.setArguments(args);
  p.start();
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (p.state() != QProcess::NotRunning)
    loop.exec();
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
    return {-2, QString::fromLocal8Bit(p.readAllStandardError())};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3,
          QString::fromLocal8Bit(p.readAllStandardError())};
}

class PtyIntegration : public ::testing::Test {
protected:
  QTemporaryDir Dir;
};

TEST_F(PtyIntegration, ReadThenWriteRoundTripThroughFiles) {
  TFakeMeter meter;
  TPtyMeter pty(&meter);
  ASSERT_FALSE(pty.SlavePath.isEmpty());
  const QString file = Dir.filePath("meter.defaultConfig");
  TRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", file});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  tKUVRA_ConfigData im{};
  ASSERT_EQ(LoadConfiguration(file, &im), lrOK) << "stored with its file checksum";
  EXPECT_EQ(im.DEVICE_MODELS, modelKUVRA);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&im.MODEL.FLOWCALIBRATION), 486),
            meter.Block(0xFC00, 486));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&im.MODEL.INFOA), 128), meter.Block(0x1080, 128));

  // Change a field in the file, write it back: the meter holds it with a fresh checksum.
  im.MODEL.USER_CONFIG._UART3_HOUR_CREDIT = 777;
  ASSERT_TRUE(StoreDeviceConfiguration(file, &im, 2, "10"));
  r = RunZ7cfg({"write", "--port", pty.SlavePath, "--in", file, "-v"});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.contains("step: Write user coefficients"));
  tKUVRA_ConfigData check{};
  std::memcpy(&check.MODEL.USER_CONFIG, meter.Memory.data() + 0x21000, 26);
  EXPECT_EQ(check.MODEL.USER_CONFIG._UART3_HOUR_CREDIT, 777);
  EXPECT_FALSE(CheckCRC_KUVRA_USER_CONFIG(&check, false));
}

TEST_F(PtyIntegration, FailuresExitNonZeroWithTheirMessage) {
  struct Case {
    const char *Name;
    std::function<void(TFakeMeter &)> Setup;
    const char *Message;
    int Exit;
  };
  const Case cases[] = {
      {"unknown model", [](TFakeMeter &m) { m.SetModel("XXXXXXXX"); }, "error: Unknown device model", 1},
      {"bad block checksum", [](TFakeMeter &m) { m.Memory[0x1000] ^= 1; },
       "warning: Wrong temperature coefficients CRC", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeMeter meter;
    c.Setup(meter);
    TPtyMeter pty(&meter);
    const TRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", Dir.filePath("x.defaultConfig")});
    EXPECT_EQ(r.Exit, c.Exit) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
  }
  const TRun r = RunZ7cfg({"read", "--port", Dir.filePath("no-such-tty"), "--out", Dir.filePath("y")});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(r.Err.contains("Can't open")) << r.Err.toStdString();
  EXPECT_FALSE(QFile::exists(Dir.filePath("y")));
}

TEST_F(PtyIntegration, ASilentMeterIsGivenUpAfterSixSendings) {
  TFakeMeter meter;
  meter.Silent = 1000;
  TPtyMeter pty(&meter);
  QElapsedTimer t;
  t.start();
  const TRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", Dir.filePath("z")});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(r.Err.contains("device not answer")) << r.Err.toStdString();
  EXPECT_EQ(meter.Requests.size(), 6);
  EXPECT_GE(t.elapsed(), 6000);
}

} // namespace
