// Benchmark: a full configuration read with z7cfg against a meter on a pseudo-terminal that
// paces its bytes like a 2400 baud line (11 bits a byte) and answers after 20 ms.
//
// Prints the wall time of `z7cfg read`, the ideal time (wire time of every byte both ways, the
// answer latency, and per answer the 30 ms inter-frame silence and one 1 ms tick), their ratio and
// z7cfg's CPU time as a share of the wall time. The last line reads "ratio R cpu C%".
// z7cfg is taken from $BUILD_DIR/src (default: the build folder this program lives in).
//
// Usage: bench_full-read [--baud B] [--latency MS]

#include "image/checksums.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A meter that answers every frame of a configuration read: acknowledgements, memory contents
// (a Z7 model string, the rest of the memory a fixed pattern) and a current-data telegram.
class TPacedMeter : public QObject {
public:
  TPacedMeter(int baud, int latencyMs) : FByteNs(11.0 * 1e9 / baud), FLatencyMs(latencyMs), FMemory(0x30000) {
    for (size_t i = 0; i < FMemory.size(); ++i)
      FMemory[i] = uint8_t(i * 13 + 1);
    const char model[] = "\x08"
                         "7ZROKLEZ\0\0";
    std::memcpy(FMemory.data() + 0x10F0, model, 11);
    const char build[] = "\x08"
                         "20240131";
    std::memcpy(FMemory.data() + 0x10041, build, 9);
    // Valid block checksums, so the read ends without messages.
    tKUVRA_ConfigData im{};
    const struct {
      void *Block;
      uint32_t Address;
      size_t Size;
    } blocks[] = {{&im.MODEL.TEMPCALIBRATION, 0x1000, 88},
                  {&im.MODEL.FLOWCALIBRATION, 0xFC00, 486},
                  {&im.MODEL.USER_CONFIG, 0x21000, 26},
                  {&im.MODEL.INFOA, 0x1080, 128}};
    for (const auto &b : blocks)
      std::memcpy(b.Block, FMemory.data() + b.Address, b.Size);
    CheckConfigCRCs(&im, false, TCrcPurpose::BeforeWrite);
    for (const auto &b : blocks)
      std::memcpy(FMemory.data() + b.Address, b.Block, b.Size);
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
      return;
    SlavePath = QString::fromLocal8Bit(ptsname(FMaster));
    termios t{};
    tcgetattr(FMaster, &t);
    cfmakeraw(&t);
    tcsetattr(FMaster, TCSANOW, &t);
    FHold = ::open(SlavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    FNotifier = new QSocketNotifier(FMaster, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    FPacer.setTimerType(Qt::PreciseTimer);
    FPacer.setInterval(1);
    connect(&FPacer, &QTimer::timeout, this, [this] { Pace(); });
    FClock.start();
  }
  ~TPacedMeter() override {
    delete FNotifier;
    if (FHold >= 0)
      ::close(FHold);
    if (FMaster >= 0)
      ::close(FMaster);
  }

  QString SlavePath;
  // Statistics for the ideal time.
  int64_t BytesIn = 0, BytesOut = 0, Answers = 0, LatencyMs = 0;

private:
  struct TOut {
    double DueNs;
    char Byte;
  };

  static QByteArray LongFrame(uint8_t ci, const QByteArray &data) {
    QByteArray f;
    const int l = 3 + int(data.size());
    f.append(char(0x68)).append(char(l)).append(char(l)).append(char(0x68));
    f.append(char(0x08)).append(char(0xFE)).append(char(ci)).append(data);
    uint8_t cs = 0;
    for (int i = 4; i < f.size(); ++i)
      cs = uint8_t(cs + uint8_t(f[i]));
    return f.append(char(cs)).append(char(0x16));
  }

  QByteArray AnswerTo(const QByteArray &r) {
    const auto *b = reinterpret_cast<const uint8_t *>(r.constData());
    if (r.size() == 5 && b[0] == 0x10 && (b[1] & 0x4F) == 0x4B)
      return LongFrame(0x72, QByteArray::fromHex("785634122D2C01041000000004060A0000000413010000"));
    if (r.size() > 13 && b[0] == 0x68 && b[6] == 0xA1) {
      const uint32_t addr = uint32_t(b[10]) | uint32_t(b[11]) << 8 | uint32_t(b[12]) << 16;
      QByteArray data(1, char(0x0F));
      data.append(reinterpret_cast<const char *>(FMemory.data() + addr), b[9]);
      return LongFrame(0xA1, data);
    }
    return QByteArray(1, char(0xE5));
  }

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
      BytesIn += frame.size();
      // The request reaches the meter after its wire time; the answer follows after the latency.
      const double now = double(FClock.nsecsElapsed());
      double due = std::max(now + frame.size() * FByteNs + FLatencyMs * 1e6, FLastDue);
      const QByteArray answer = AnswerTo(frame);
      ++Answers;
      LatencyMs += FLatencyMs;
      BytesOut += answer.size();
      for (char c : answer) {
        due += FByteNs;
        FOut.push_back({due, c});
      }
      FLastDue = due;
      if (!FPacer.isActive())
        FPacer.start();
    }
  }

  void Pace() {
    const double now = double(FClock.nsecsElapsed());
    QByteArray chunk;
    while (!FOut.empty() && FOut.front().DueNs <= now) {
      chunk.append(FOut.front().Byte);
      FOut.pop_front();
    }
    if (!chunk.isEmpty())
      (void)!::write(FMaster, chunk.constData(), size_t(chunk.size()));
    if (FOut.empty())
      FPacer.stop();
  }

  double FByteNs;
  int FLatencyMs;
  std::vector<uint8_t> FMemory;
  int FMaster = -1, FHold = -1;
  QSocketNotifier *FNotifier = nullptr;
  QByteArray FIn;
  std::deque<TOut> FOut;
  double FLastDue = 0;
  QTimer FPacer;
  QElapsedTimer FClock;
};

double ChildCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  int baud = 2400, latency = 20;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--baud")
      baud = args[i + 1].toInt();
    else if (args[i] == "--latency")
      latency = args[i + 1].toInt();
  }
  QString buildDir = qEnvironmentVariable("BUILD_DIR");
  if (buildDir.isEmpty())
    buildDir = QDir(QCoreApplication::applicationDirPath()).filePath("..");
  const QString z7cfg = QDir(buildDir).filePath("src/z7cfg");

  TPacedMeter meter(baud, latency);
  if (meter.SlavePath.isEmpty()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  QTemporaryDir dir;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("Z7_DATA_DIR", dir.path());
  p.setProcessEnvironment(env);
  p.setProgram(z7cfg);
  p.setArguments({"read", "--port", meter.SlavePath, "--baud", QString::number(baud), "--out",
                  dir.filePath("bench.defaultConfig")});
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const double cpu0 = ChildCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  p.start();
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  if (!p.waitForStarted()) {
    std::fprintf(stderr, "cannot start %s\n", qPrintable(z7cfg));
    return 1;
  }
  loop.exec();
  const double wallS = double(wall.nsecsElapsed()) / 1e9;
  const double cpuS = ChildCpuSeconds() - cpu0;
  if (p.exitCode() != 0) {
    std::fprintf(stderr, "z7cfg read failed (%d)\n", p.exitCode());
    return 1;
  }
  const double byteS = 11.0 / baud;
  const double idealS = double(meter.BytesIn + meter.BytesOut) * byteS + double(meter.LatencyMs) / 1000.0 +
                        double(meter.Answers) * 0.031;
  std::printf("exchanges %lld, bytes sent %lld, received %lld\n", (long long)meter.Answers,
              (long long)meter.BytesIn, (long long)meter.BytesOut);
  std::printf("wall %.3f s\nideal %.3f s\nz7cfg cpu %.3f s\n", wallS, idealS, cpuS);
  std::printf("ratio %.3f cpu %.1f%%\n", wallS / idealS, 100.0 * cpuS / wallS);
  return 0;
}
