// z7cfg read and write against a meter served on a pseudo-terminal, in real time.

#include "sim_rig.h"
#include "test_util.h"

#include "driver/driver_support.h"
#include "image/checksums.h"
#include "image/config_files.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

// Serves a FakeMeter on the master side of a pseudo-terminal: collects request frames, answers
// after the meter's latency.
class PtyMeter : public QObject {
public:
  // Opens a pseudo-terminal pair and serves its master side. If posix_openpt, grantpt or unlockpt
  // fails, the constructor returns at once. SlavePath then stays empty, which the tests assert on,
  // and no notifier is made, so no request is served. The destructor still closes a master that
  // was opened.
  explicit PtyMeter(FakeMeter *meter) : FMeter(meter) {
    // O_NONBLOCK lets Drain's read loop stop on a non-positive result once nothing is waiting,
    // instead of blocking the event loop. O_NOCTTY keeps the terminal from becoming the test's
    // controlling terminal.
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
      return;
    // ptsname gives the slave's device path, which is the port the program under test opens.
    SlavePath = QString::fromLocal8Bit(ptsname(FMaster));
    termios t{};
    tcgetattr(FMaster, &t);
    // Raw mode turns off echo, line editing and character translation, so every frame byte passes
    // through unchanged in both directions.
    cfmakeraw(&t);
    tcsetattr(FMaster, TCSANOW, &t);
    // Keep the slave open so the master does not see a hang-up between client sessions.
    FHold = ::open(SlavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Each time the master becomes readable, Drain takes everything that has arrived. The notifier
    // is a child of this object.
    FNotifier = new QSocketNotifier(FMaster, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
  }
  // The notifier is deleted before the master descriptor it watches is closed. Answers still
  // waiting in single-shot timers are dropped with the object, since the timers use it as their
  // context.
  ~PtyMeter() override {
    delete FNotifier;
    if (FHold >= 0)
      ::close(FHold);
    if (FMaster >= 0)
      ::close(FMaster);
  }
  // Empty when the pseudo-terminal could not be set up.
  QString SlavePath;

private:
  // Appends all readable bytes to FIn, then cuts complete request frames off its front and asks
  // the meter to answer each one. A partial frame stays in FIn until a later notification brings
  // the rest.
  void Drain() {
    char buf[512];
    for (;;) {
      // Stops on 0 or -1; with the non-blocking master, -1 also covers the case where no more
      // bytes are waiting.
      const ssize_t n = ::read(FMaster, buf, sizeof buf);
      if (n <= 0)
        break;
      FIn.append(buf, n);
    }
    for (;;) {
      // Bytes that cannot begin a frame (anything but 0x10 or 0x68) are dropped one at a time, so
      // noise before a request is skipped.
      while (!FIn.isEmpty() && FIn[0] != char(0x10) && FIn[0] != char(0x68))
        FIn.remove(0, 1);
      if (FIn.isEmpty())
        return;
      // A 0x10 frame is always 5 bytes. A 0x68 frame is its length byte plus 6, so 68 04 ... is 10
      // bytes. With only the 0x68 buffered the length is unknown, and 1 << 30 makes the check
      // below wait for more bytes.
      const int len = FIn[0] == char(0x10) ? 5 : (FIn.size() >= 2 ? uint8_t(FIn[1]) + 6 : 1 << 30);
      if (FIn.size() < len)
        return;
      const QByteArray frame = FIn.left(len);
      FIn.remove(0, len);
      int at = 0;
      // An answer may come in pieces, and each piece's delay counts from the one before. Delays of
      // 5 and 20 write at 5 ms and 25 ms after the request was taken, which keeps the pieces in
      // order.
      for (const auto &piece : FMeter->Answer(frame)) {
        at += piece.Delay;
        // Copied into the lambda by value, because the piece belongs to a temporary list that is
        // gone when the timer fires.
        const QByteArray bytes = piece.Bytes;
        // The write's result is discarded; a short or failed write is not retried.
        QTimer::singleShot(
            at, this, [this, bytes] { (void)!::write(FMaster, bytes.constData(), size_t(bytes.size())); });
      }
    }
  }
  // Not owned; the meter must outlive this object.
  FakeMeter *FMeter;
  int FMaster = -1;
  // The slave side, kept open by this object itself; -1 if it could not be opened.
  int FHold = -1;
  QSocketNotifier *FNotifier = nullptr;
  // Received bytes not yet cut into frames.
  QByteArray FIn;
};

// Each test gets its own temporary directory for the configuration files z7cfg reads and writes.
class PtyIntegration : public ::testing::Test {
protected:
  QTemporaryDir Dir;
};

// Reads a Z7 meter to a file, changes one user field in that file and writes it back. The read
// must store the blocks byte for byte. The write must put the new value and a matching checksum
// into the block at 0x21000.
TEST_F(PtyIntegration, ReadThenWriteRoundTripThroughFiles) {
  FakeMeter meter;
  PtyMeter pty(&meter);
  ASSERT_FALSE(pty.SlavePath.isEmpty());
  const QString file = Dir.filePath("meter.defaultConfig");
  Z7cfgRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", file});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  ConfigurationImage im{};
  // lrOK requires the file's own checksum to match, so the read stored the file with a correct
  // one.
  ASSERT_EQ(LoadConfiguration(file, &im), lrOK) << "stored with its file checksum";
  EXPECT_EQ(im.DEVICE_MODELS, modelKUVRA);
  // The image's flow block (486 bytes) and INFOA (128 bytes) must equal the meter's memory at
  // 0xFC00 and 0x1080.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&im.MODEL.FLOWCALIBRATION), 486),
            meter.Block(0xFC00, 486));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&im.MODEL.INFOA), 128), meter.Block(0x1080, 128));

  // Change a field in the file, write it back: the meter holds it with a fresh checksum.
  im.MODEL.USER_CONFIG._UART3_HOUR_CREDIT = 777;
  // Stored with the same arguments the other tests use, overwriting the file the read made.
  ASSERT_TRUE(StoreDeviceConfiguration(file, &im, 2, "10"));
  r = RunZ7cfg({"write", "--port", pty.SlavePath, "--in", file, "-v"});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  // -v makes z7cfg report its steps on standard error; the user-block step must be among them.
  EXPECT_TRUE(r.Err.contains("step: Write user coefficients"));
  ConfigurationImage check{};
  // The meter's 26 bytes at 0x21000 go into an otherwise zeroed image, so the check looks only at
  // what the meter now holds.
  std::memcpy(&check.MODEL.USER_CONFIG, meter.Memory.data() + 0x21000, 26);
  EXPECT_EQ(check.MODEL.USER_CONFIG._UART3_HOUR_CREDIT, 777);
  // False is what these tests expect from a block that holds its computed checksum.
  EXPECT_FALSE(CheckUserConfigCrc(&check));
}

// Checks the exit code and message of failing reads. An unknown model is an error with exit 1. A
// mismatched block checksum is only a warning, and the read still exits 0. A port that does not
// exist exits 1 without creating the output file.
TEST_F(PtyIntegration, FailuresExitNonZeroWithTheirMessage) {
  struct Case {
    const char *Name;
    std::function<void(FakeMeter &)> Setup;
    const char *Message;
    int Exit;
  };
  // The second case flips the low bit of the first byte at 0x1000, the temperature block, so its
  // stored checksum no longer matches.
  const Case cases[] = {
      {"unknown model", [](FakeMeter &m) { m.SetModel("XXXXXXXX"); }, "error: Unknown device model", 1},
      {"bad block checksum", [](FakeMeter &m) { m.Memory[0x1000] ^= 1; },
       "warning: Wrong temperature coefficients CRC", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    FakeMeter meter;
    c.Setup(meter);
    // A fresh meter and pseudo-terminal per case, so a fault set up for one case cannot reach the
    // next.
    PtyMeter pty(&meter);
    const Z7cfgRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", Dir.filePath("x.defaultConfig")});
    EXPECT_EQ(r.Exit, c.Exit) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
  }
  // A path in the temporary directory that was never created.
  const Z7cfgRun r = RunZ7cfg({"read", "--port", Dir.filePath("no-such-tty"), "--out", Dir.filePath("y")});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(r.Err.contains("Can't open")) << r.Err.toStdString();
  EXPECT_FALSE(QFile::exists(Dir.filePath("y")));
}

// One program at a time on a line: a second z7cfg is refused at once, naming the port, and the
// first one's read goes on undisturbed. The line is free again once the first has closed it.
TEST_F(PtyIntegration, ASecondProgramOnTheLineIsRefusedAndTheFirstReadsOn) {
  // 20 ms per answer keeps the first read running long enough for the second program to try the
  // line meanwhile.
  FakeMeter meter;
  meter.Latency = 20;
  PtyMeter pty(&meter);
  const QString first = Dir.filePath("first.defaultConfig");
  const QString second = Dir.filePath("second.defaultConfig");
  // The first z7cfg runs as a separate, asynchronous process, so the test can start the second one
  // while the first is mid-read.
  QProcess p;
  p.setProgram(QStringLiteral(Z7_BIN_DIR "/src/z7cfg"));
  p.setArguments({"read", "--port", pty.SlavePath, "--out", first});
  p.start();
  // Three requests seen by the meter prove the first program has the line open and is talking.
  // Waits up to 30 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return meter.Requests.size() >= 3; }, 30000));
  const Z7cfgRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", second});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(r.Err.contains("Can't open \"" + pty.SlavePath + "\" port.")) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.contains("in use by another program")) << r.Err.toStdString();
  EXPECT_FALSE(QFile::exists(second));

  // Waits up to 60 s for the first program to finish. Then checks that its read was complete and
  // correct despite the refused attempt.
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  ConfigurationImage im{};
  ASSERT_EQ(LoadConfiguration(first, &im), lrOK);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&im.MODEL.FLOWCALIBRATION), 486), meter.Block(0xFC00, 486));

  // Same port and output path as the refused run: the line must be free now that the first program
  // has exited.
  const Z7cfgRun again = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", second});
  EXPECT_EQ(again.Exit, 0) << again.Err.toStdString();
}

// z7cfg write reads the meter's model field before the first block: a file of the other model,
// or one whose model byte names none (random content with a valid file checksum), changes nothing
// in the meter, and the message names both models.
TEST_F(PtyIntegration, WriteRefusesAFileOfAnotherModel) {
  // One meter serves every case; a snapshot of its memory before each write shows whether anything
  // changed.
  FakeMeter meter;
  ConfigurationImage read{};
  {
    // Scoped so this pseudo-terminal is closed before the cases open their own on the same meter.
    PtyMeter pty(&meter);
    const QString file = Dir.filePath("read.defaultConfig");
    const Z7cfgRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", file});
    ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
    ASSERT_EQ(LoadConfiguration(file, &read), lrOK);
  }
  const QString z7 = "\"7ZROKLEZ\"";
  struct Case {
    const char *Name;
    uint8_t ModelByte;
    const char *ModelField; // nullptr: as read
    QString Message;
  };
  // The Z8 case changes both the model byte and the model field. The byte cases keep the Z7 model
  // field as read, so only the byte fails to name a known model, and the message says (unknown).
  const Case cases[] = {
      {"Z8 file", modelZ8, "8ZROKLEZ",
       "error: Device model " + z7 +
           " does not match the configuration's model \"8ZROKLEZ\". Nothing written."},
      {"model byte 0", 0, nullptr,
       "error: Device model " + z7 + " does not match the configuration's model (unknown)."},
      {"model byte 1", 1, nullptr,
       "error: Device model " + z7 + " does not match the configuration's model (unknown)."},
      {"model byte 255", 255, nullptr,
       "error: Device model " + z7 + " does not match the configuration's model (unknown)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a copy of the image as read, so one case's changes do not carry into
    // the next.
    auto image = std::make_unique<ConfigurationImage>(read);
    image->DEVICE_MODELS = DeviceModel(c.ModelByte);
    if (c.ModelField) {
      // The 11-byte field holds a count byte and then the name. For "8ZROKLEZ", byte 0 is 8, bytes
      // 1 to 8 are the name, and bytes 9 and 10 are zero.
      std::memset(image->MODEL.INFOA._DEV_MODEL, 0, 11);
      image->MODEL.INFOA._DEV_MODEL[0] = uint8_t(std::strlen(c.ModelField));
      std::memcpy(image->MODEL.INFOA._DEV_MODEL + 1, c.ModelField, std::strlen(c.ModelField));
    }
    const QString file = Dir.filePath(QString(c.Name) + ".defaultConfig");
    // Stored with a valid file checksum, so z7cfg accepts the file itself and refuses only because
    // of the model.
    ASSERT_TRUE(StoreDeviceConfiguration(file, image.get(), 2, "10"));
    const std::vector<uint8_t> before = meter.Memory;
    PtyMeter pty(&meter);
    const Z7cfgRun r = RunZ7cfg({"write", "--port", pty.SlavePath, "--in", file});
    EXPECT_EQ(r.Exit, 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
    // Compared with the memory copied before the run: a refused write must leave every byte of the
    // meter as it was.
    EXPECT_TRUE(meter.Memory == before) << "the meter was written";
  }
}

// A meter that never answers: z7cfg must give up after six sendings, with an error exit and a
// message.
TEST_F(PtyIntegration, ASilentMeterIsGivenUpAfterSixSendings) {
  FakeMeter meter;
  // Larger than the number of requests this run can send, so every request goes unanswered.
  meter.Silent = 1000;
  PtyMeter pty(&meter);
  QElapsedTimer t;
  t.start();
  const Z7cfgRun r = RunZ7cfg({"read", "--port", pty.SlavePath, "--out", Dir.filePath("z")});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(r.Err.contains("device does not answer")) << r.Err.toStdString();
  EXPECT_EQ(meter.Requests.size(), 6);
  // Six sendings plus the wait after the last take at least 6000 ms, about one second each.
  EXPECT_GE(t.elapsed(), 6000);
}

} // namespace

// ---- The driver in-process against the simulated meter (MeterSim) on a pseudo-terminal.

#include "link/port_list.h"
#include "metersim.h"

namespace {

// Runs the real MeterDriver in this process against MeterSim over a pseudo-terminal, with a
// recording host installed for each test.
class SimIntegration : public ::testing::Test {
protected:
  // The image, the device type and the stored device-type setting are globals. Resetting them
  // keeps one test's read from changing the next.
  void SetUp() override {
    ClearConfigImage(CurrentImage);
    CurrentDeviceType = dvt_Z7;
    WriteDeviceTypeSetting(0);
  }
  // Runs a chain started by `start` until it ends (at most `limitMs`).
  static bool Run(MeterDriver &drv, const std::function<bool()> &start, int limitMs = 60000) {
    // Run serves the driver in a local event loop until the chain-end callback fires or the limit
    // expires. It returns true only if the chain ended.
    QEventLoop loop;
    bool ended = false;
    // Installed before start, because a start that fails delivers its result before returning.
    drv.OnChainEnd = [&](const ChainResult &result) {
      // As the window and z7cfg do: the messages shown, the model a read found followed.
      ShowNotices(Host(), result.Messages);
      if (result.ModelFound)
        CurrentDeviceType = MeterType(*result.ModelFound);
      ended = true;
      loop.quit();
    };
    // A failed start returns false at once, whether or not the chain-end callback already ran.
    if (!start())
      return false;
    // At the limit the loop quits with ended still false, so Run reports failure. The timer is
    // tied to the loop and dropped with it.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    // If the chain already ended during start, quit was called before exec and would not stop it.
    // Skipping exec avoids waiting out the whole limit.
    if (!ended)
      loop.exec();
    // The callback captures loop and ended by reference; clearing it keeps a later chain end from
    // touching them after Run returns.
    drv.OnChainEnd = nullptr;
    return ended;
  }
  // Builds a driver for the given port with the rig's default settings and the name "Optic", which
  // appears in messages as "Optic - <path>". The path is registered in PortList here, and the
  // tests remove it when done.
  static std::unique_ptr<MeterDriver> Driver(const QString &path) {
    PortList().AddDevicePath(path);
    ComPortConfig c = SimRig::DefaultConfig();
    c.COM = path;
    auto drv = std::make_unique<MeterDriver>(nullptr, QStringLiteral("Optic"), c, true);
    drv->Image = &CurrentImage; // the tests look at what the chains read and write there
    return drv;
  }
  RecordingHost Host_;
  // Declared after Host_, so it is destroyed first, while the host it points to still exists.
  ScopedHost Scoped_{&Host_};
};

// Views n bytes at p as a QByteArray for byte-for-byte comparison with meter memory.
QByteArray Bytes(const void *p, int n) {
  return QByteArray(static_cast<const char *>(p), n);
}

// Runs once for a Z7 simulator and once for a Z8. Fills the configuration blocks with checksummed
// contents, reads them through the driver and compares each image block with the simulator's
// memory. Then writes one changed user field back and counts the data bytes the write sends.
TEST_F(SimIntegration, ReadAndWriteZ7AndZ8) {
  int written[2] = {};
  for (const bool z8 : {false, true}) {
    SCOPED_TRACE(z8 ? "Z8" : "Z7");
    MeterSimOptions o;
    o.Model = z8 ? MeterModel::Z8 : MeterModel::Z7;
    o.Baud = 19200;
    o.LatencyMs = 5;
    MeterSim sim(o);
    ASSERT_TRUE(sim.Open());
    // Configuration blocks with valid checksums.
    const FakeMeter blocks(z8);
    // Blocks come from a FakeMeter of the chosen model, which supplies valid checksums. Each entry
    // is an address and a size; 0x282 bytes from 0x8000 cover the whole radio area, 0x8000 to
    // 0x8281.
    for (const auto &[address, size] : {std::pair{0x1000u, 88},
                                        {0xFC00u, 486},
                                        {0x21000u, 26},
                                        {0x1080u, 128},
                                        {0x1058u, 24},
                                        {0x20000u, 192},
                                        {0x8000u, 0x282},
                                        {0x19D8u, 13}})
      sim.Device().Memory().Write(address, blocks.Block(address, size));
    auto drv = Driver(sim.SlavePath());
    ASSERT_TRUE(Run(*drv, [&] { return ReadConfigurationAction(*drv); }));
    ASSERT_EQ(drv->LastChainEnd(), ChainEnd::Completed) << drv->LastChainMessage().toStdString();
    const MeterMemory &mem = sim.Device().Memory();
    const ConfigurationImage &im = CurrentImage;
    // The model and the device type follow what the simulator reports, through Run's chain-end
    // callback.
    EXPECT_EQ(im.DEVICE_MODELS, z8 ? modelZ8 : modelKUVRA);
    EXPECT_EQ(CurrentDeviceType, z8 ? dvt_Z8 : dvt_Z7) << "the type follows the meter";
    EXPECT_EQ(Bytes(&im.MODEL.TEMPCALIBRATION, 88), mem.Read(0x1000, 88));
    EXPECT_EQ(Bytes(&im.MODEL.FLOWCALIBRATION, 486), mem.Read(0xFC00, 486));
    EXPECT_EQ(Bytes(&im.MODEL.USER_CONFIG, 26), mem.Read(0x21000, 26));
    EXPECT_EQ(Bytes(&im.MODEL.INFOA, 128), mem.Read(0x1080, 128));
    EXPECT_EQ(Bytes(&im.MODEL.MenuSelections, 192), mem.Read(0x20000, 192));
    // Only the 256-byte part of the radio area at 0x8180 is compared here.
    EXPECT_EQ(Bytes(&im.RADIO.RadioMeterVIFDIF, 256), mem.Read(0x8180, 256));
    if (z8) {
      EXPECT_EQ(Bytes(&im.Z8, 13), mem.Read(0x19D8, 13));
    }
    EXPECT_TRUE(Host_.Messages.isEmpty()) << "the simulator's blocks have valid checksums";

    CurrentImage.MODEL.USER_CONFIG._UART2_HOUR_CREDIT = 1234;
    int dataBytes = 0;
    // For each received frame whose byte 6 is 0xA2, adds its length byte minus 9; a length byte of
    // 73 adds 64.
    QObject::connect(&sim, &MeterSim::FrameReceived, [&](const QByteArray &f) {
      if (f.size() > 13 && uint8_t(f[6]) == 0xA2)
        dataBytes += int(uint8_t(f[1])) - 9;
    });
    ASSERT_TRUE(Run(*drv, [&] { return WriteConfigurationAction(*drv); }));
    EXPECT_EQ(drv->LastChainEnd(), ChainEnd::Completed);
    ConfigurationImage check{};
    const QByteArray uc = mem.Read(0x21000, 26);
    std::memcpy(&check.MODEL.USER_CONFIG, uc.constData(), 26);
    EXPECT_EQ(check.MODEL.USER_CONFIG._UART2_HOUR_CREDIT, 1234);
    EXPECT_FALSE(CheckUserConfigCrc(&check)) << "written with a fresh checksum";
    // Indexed by the bool: 0 for Z7, 1 for Z8.
    written[z8] = dataBytes;
    // Undoes the registration Driver made, so the next iteration starts with its path
    // unregistered.
    PortList().RemoveDevicePath(sim.SlavePath());
  }
  // The Z8 write sends exactly 13 data bytes more than the Z7 write, the size of the Z8 block at
  // 0x19D8.
  EXPECT_EQ(written[1] - written[0], 13);
}

// The simulator's Vanish fault takes the port away during the read. The driver must end with
// PortLost, close the port and report the loss by the port's name.
TEST_F(SimIntegration, PortVanishingMidReadIsReported) {
  MeterSimOptions o;
  o.Baud = 19200;
  o.LatencyMs = 5;
  o.Faults = {{SimFault::Vanish, 10}};
  MeterSim sim(o);
  ASSERT_TRUE(sim.Open());
  const QString path = sim.SlavePath();
  auto drv = Driver(path);
  // A 20 s limit instead of the default 60 s.
  ASSERT_TRUE(Run(
      *drv, [&] { return ReadConfigurationAction(*drv); }, 20000));
  EXPECT_FALSE(drv->Activated());
  EXPECT_EQ(drv->LastChainEnd(), ChainEnd::PortLost) << drv->LastChainMessage().toStdString();
  ASSERT_FALSE(Host_.Messages.isEmpty());
  EXPECT_EQ(Host_.Messages.last().Text, "Lost \"Optic - " + path + "\" port");
  PortList().RemoveDevicePath(path);
}

} // namespace
