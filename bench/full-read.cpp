// Benchmark: a full configuration read (`z7cfg read`) and a full configuration write (`z7cfg write`
// of the file just read) against z7-meter-sim, at 2400 and 9600 baud (20 ms answer latency).
//
// For each run it compares the time the line was busy with the limit of the line:
//   busy  = from the first request's arrival at the meter to the last byte of its last answer;
//   limit = the meter's answer bytes at 11 bits a byte + the answer latency the meter waited
//           + 1 ms per answer (one poll tick).
// The pseudo-terminal hands requests over at once, so their wire time is not in the limit.
// It prints "read ratio R at B baud" / "write ratio R at B baud" (busy / limit) and "cpu C%", the
// CPU time z7cfg used while the line was busy as a share of one core (sampled from /proc every
// 5 ms, counted between the first and the last sample inside the busy time).
// Goal: ratio <= 1.03 and cpu <= 3 %.
//
// The programs are taken from the build folder named by $BUILD_DIR (default: the build folder this
// program lives in).
//
// Usage: bench_full-read [--baud B] [--latency-ms MS] [--model Z7|Z8] [--silence-only]
//   --baud B        one rate only (default: 2400 and 9600)
//   --silence-only  answers end only after the inter-frame silence (the setting switched off)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

int Fail(const QString &what) {
  std::fprintf(stderr, "bench_full-read: %s\n", qPrintable(what));
  return 1;
}

// CPU seconds a process used so far; negative when it cannot be read. The scheduler's count in
// /proc/PID/schedstat is in nanoseconds; /proc/PID/stat (clock ticks of 10 ms) is the fallback.
double ProcessCpuSeconds(qint64 pid) {
  QFile sched(QStringLiteral("/proc/%1/schedstat").arg(pid));
  if (sched.open(QIODevice::ReadOnly)) {
    bool ok = false;
    const qlonglong ns = sched.readAll().split(' ').value(0).toLongLong(&ok);
    if (ok)
      return double(ns) / 1e9;
  }
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray stat = f.readAll();
  // Fields after the command name (which may hold blanks) start after the last ')'.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13)
    return -1;
  const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong()); // utime, stime
  return ticks / double(sysconf(_SC_CLK_TCK));
}

struct Sample {
  double WallMs; // since the simulator printed its device path
  double CpuS;
};

// CPU share of one core (percent) between the first sample at or after `fromMs` and the last at
// or before `toMs`: whole samples inside the window, so the start-up work just before the first
// request (port enumeration, loading the file) is never spread into it. -1 with too few samples.
double CpuShareWithin(const std::vector<Sample> &samples, double fromMs, double toMs) {
  const Sample *first = nullptr, *last = nullptr;
  for (const Sample &s : samples) {
    if (s.WallMs < fromMs || s.WallMs > toMs)
      continue;
    if (!first)
      first = &s;
    last = &s;
  }
  if (!first || last == first || last->WallMs <= first->WallMs)
    return -1;
  return 100.0 * (last->CpuS - first->CpuS) * 1000.0 / (last->WallMs - first->WallMs);
}

struct Run {
  QString Error;
  double Ratio = 0, Cpu = 0, BusyS = 0, LimitS = 0, WallS = 0;
  int Frames = 0, Answers = 0;
};

// Runs z7cfg `args` (the port is appended) against a fresh simulator.
Run RunOnce(const QDir &build, const QString &baud, const QString &latency, const QString &model,
             const QStringList &args, const QProcessEnvironment &env, const QString &statsFile) {
  Run run;
  QFile::remove(statsFile);
  QProcess sim;
  sim.setProcessEnvironment(env);
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(build.filePath("sim/z7-meter-sim"),
            {"--baud", baud, "--latency-ms", latency, "--model", model, "--stats", statsFile});
  if (!sim.waitForStarted() || !sim.waitForReadyRead(5000)) {
    run.Error = "z7-meter-sim did not start";
    return run;
  }
  QElapsedTimer clock; // zero: the simulator's pseudo-terminal is open
  clock.start();
  const QString pty = QString::fromLocal8Bit(sim.readLine()).trimmed();

  QProcess cfg;
  cfg.setProcessEnvironment(env);
  cfg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  cfg.start(build.filePath("src/z7cfg"), args + QStringList{"--port", pty, "--baud", baud});
  if (!cfg.waitForStarted()) {
    run.Error = "z7cfg did not start";
    return run;
  }
  const double startMs = double(clock.nsecsElapsed()) / 1e6;
  std::vector<Sample> samples;
  const qint64 pid = cfg.processId();
  while (!cfg.waitForFinished(5)) {
    const double cpu = ProcessCpuSeconds(pid);
    if (cpu >= 0)
      samples.push_back({double(clock.nsecsElapsed()) / 1e6, cpu});
  }
  run.WallS = (double(clock.nsecsElapsed()) / 1e6 - startMs) / 1000.0;
  sim.terminate();
  sim.waitForFinished(5000);
  if (cfg.exitStatus() != QProcess::NormalExit || cfg.exitCode() != 0) {
    run.Error = "z7cfg " + args.first() + " failed";
    return run;
  }
  QFile f(statsFile);
  if (!f.open(QIODevice::ReadOnly)) {
    run.Error = "no statistics from z7-meter-sim";
    return run;
  }
  const QJsonObject s = QJsonDocument::fromJson(f.readAll()).object();
  const double byteMs = 11000.0 / s.value("baud").toDouble(2400);
  run.Frames = s.value("frames").toInt();
  run.Answers = s.value("answers").toInt();
  const QJsonArray frames = s.value("perFrame").toArray();
  if (frames.isEmpty() || run.Answers == 0) {
    run.Error = "the simulator saw no exchange";
    return run;
  }
  double firstMs = -1, lastEndMs = 0;
  for (const QJsonValue &v : frames) {
    const QJsonObject t = v.toObject();
    const double received = t.value("receivedMs").toDouble();
    if (firstMs < 0)
      firstMs = received;
    if (t.value("answerBytes").toInt() > 0 && t.value("durationMs").toDouble() >= 0)
      lastEndMs = std::max(lastEndMs, received + t.value("latencyMs").toDouble() +
                                          t.value("durationMs").toDouble() + byteMs);
  }
  run.BusyS = (lastEndMs - firstMs) / 1000.0;
  run.LimitS = (s.value("bytesSent").toDouble() * byteMs + s.value("totalLatencyMs").toDouble() +
                double(run.Answers) * 1.0) /
               1000.0;
  run.Ratio = run.BusyS / run.LimitS;
  // The simulator's times count from its start, the samples from when it printed its path: the
  // two differ by the simulator's output delay, well below the sampling interval.
  run.Cpu = CpuShareWithin(samples, firstMs, lastEndMs);
  if (run.Cpu < 0) {
    run.Error = "too few CPU samples while the line was busy";
    return run;
  }
  return run;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QStringList bauds = {"2400", "9600"};
  QString latency = "20", model = "Z7";
  bool silenceOnly = false;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--silence-only") {
      silenceOnly = true;
      continue;
    }
    if (i + 1 >= args.size())
      return Fail("usage: bench_full-read [--baud B] [--latency-ms MS] [--model Z7|Z8] [--silence-only]");
    if (args[i] == "--baud")
      bauds = {args[i + 1]};
    else if (args[i] == "--latency-ms")
      latency = args[i + 1];
    else if (args[i] == "--model")
      model = args[i + 1];
    else
      return Fail("usage: bench_full-read [--baud B] [--latency-ms MS] [--model Z7|Z8] [--silence-only]");
    ++i;
  }
  QString buildDir = qEnvironmentVariable("BUILD_DIR");
  if (buildDir.isEmpty())
    buildDir = QDir(QCoreApplication::applicationDirPath()).filePath("..");
  const QDir build(buildDir);

  QTemporaryDir dir;
  const QString statsFile = dir.filePath("stats.json");
  const QString file = dir.filePath("bench.defaultConfig");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("Z7_DATA_DIR", dir.path());
  // The switch of the communication settings, section "Optic" of the settings file.
  QFile ini(dir.filePath("Z7_configurator.ini"));
  if (silenceOnly && ini.open(QIODevice::WriteOnly))
    ini.write("[Optic]\nEndAtFrameEnd=False\n");
  ini.close();

  bool withinGoal = true;
  for (const QString &baud : bauds) {
    for (const QString &op : {QStringLiteral("read"), QStringLiteral("write")}) {
      const QStringList cfgArgs = op == "read" ? QStringList{"read", "--out", file} : QStringList{"write", "--in", file};
      const Run r = RunOnce(build, baud, latency, model, cfgArgs, env, statsFile);
      if (!r.Error.isEmpty())
        return Fail(r.Error);
      std::printf("%s at %s baud: %d frames, %d answers, line busy %.3f s, limit %.3f s, z7cfg wall %.3f s\n",
                  qPrintable(op), qPrintable(baud), r.Frames, r.Answers, r.BusyS, r.LimitS, r.WallS);
      std::printf("%s ratio %.3f at %s baud\n", qPrintable(op), r.Ratio, qPrintable(baud));
      std::printf("cpu %.1f%%\n", r.Cpu);
      std::fflush(stdout);
      withinGoal &= r.Ratio <= 1.03 && r.Cpu <= 3.0;
    }
  }
  std::printf("%s\n", withinGoal ? "within the goal (ratio <= 1.03, cpu <= 3%)" : "NOT within the goal");
  return 0;
}
