// Benchmark: a full configuration read with `z7cfg read` against z7-meter-sim (2400 baud, 20 ms
// answer latency by default).
//
// Prints the wall time of z7cfg; the ideal time from the simulator's statistics (wire time of every
// byte both ways at 11 bits a byte, plus the latency waited, plus for each answer the 30 ms
// inter-frame silence and one 1 ms tick); their ratio; and z7cfg's CPU time divided by the wall
// time. The last line reads "ratio R cpu C%".
//
// The programs are taken from the build folder named by $BUILD_DIR (default: the build folder this
// program lives in).
//
// Usage: bench_full-read [--baud B] [--latency-ms MS] [--model Z7|Z8]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {
double ChildCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Fail(const char *what) {
  std::fprintf(stderr, "bench_full-read: %s\n", what);
  return 1;
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString baud = "2400", latency = "20", model = "Z7";
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--baud")
      baud = args[i + 1];
    else if (args[i] == "--latency-ms")
      latency = args[i + 1];
    else if (args[i] == "--model")
      model = args[i + 1];
    else
      return Fail("usage: bench_full-read [--baud B] [--latency-ms MS] [--model Z7|Z8]");
  }
  QString buildDir = qEnvironmentVariable("BUILD_DIR");
  if (buildDir.isEmpty())
    buildDir = QDir(QCoreApplication::applicationDirPath()).filePath("..");
  const QDir build(buildDir);

  QTemporaryDir dir;
  const QString statsFile = dir.filePath("stats.json");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("Z7_DATA_DIR", dir.path());

  QProcess sim;
  sim.setProcessEnvironment(env);
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(build.filePath("sim/z7-meter-sim"),
            {"--baud", baud, "--latency-ms", latency, "--model", model, "--stats", statsFile});
  if (!sim.waitForStarted() || !sim.waitForReadyRead(5000))
    return Fail("z7-meter-sim did not start");
  const QString pty = QString::fromLocal8Bit(sim.readLine()).trimmed();

  QProcess cfg;
  cfg.setProcessEnvironment(env);
  cfg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const double cpu0 = ChildCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  cfg.start(build.filePath("src/z7cfg"),
            {"read", "--port", pty, "--baud", baud, "--out", dir.filePath("bench.defaultConfig")});
  if (!cfg.waitForStarted())
    return Fail("z7cfg did not start");
  cfg.waitForFinished(-1);
  const double wallS = double(wall.nsecsElapsed()) / 1e9;
  const double cpuS = ChildCpuSeconds() - cpu0; // z7cfg is the only child reaped so far

  sim.terminate();
  sim.waitForFinished(5000);
  if (cfg.exitStatus() != QProcess::NormalExit || cfg.exitCode() != 0)
    return Fail("z7cfg read failed");
  QFile f(statsFile);
  if (!f.open(QIODevice::ReadOnly))
    return Fail("no statistics from z7-meter-sim");
  const QJsonObject s = QJsonDocument::fromJson(f.readAll()).object();
  const double byteS = 11.0 / s.value("baud").toDouble(2400);
  const double bytes = s.value("bytesReceived").toDouble() + s.value("bytesSent").toDouble();
  const double answers = s.value("answers").toDouble();
  const double idealS = bytes * byteS + s.value("totalLatencyMs").toDouble() / 1000.0 + answers * 0.031;

  std::printf("frames %d, answers %d, bytes to the meter %d, from the meter %d\n", s.value("frames").toInt(),
              s.value("answers").toInt(), s.value("bytesReceived").toInt(), s.value("bytesSent").toInt());
  std::printf("wall %.3f s\nideal %.3f s\nz7cfg cpu %.3f s\n", wallS, idealS, cpuS);
  // The pseudo-terminal hands requests over at once, so the simulator never spends their wire
  // time; this ratio leaves it out of the ideal.
  const double requestWireS = s.value("bytesReceived").toDouble() * byteS;
  std::printf("ratio without request wire time %.3f\n", wallS / (idealS - requestWireS));
  std::printf("ratio %.3f cpu %.1f%%\n", wallS / idealS, 100.0 * cpuS / wallS);
  return 0;
}
