// Every fault the simulated meter can inject, against z7cfg's read, write, current and archive
// commands run as the real program: the exit status, the message and the files left behind. The
// meter runs in this process on a pseudo-terminal (the event loop turns while z7cfg runs).

#include "test_util.h"

#include "driver/driver_support.h"
#include "image/checksums.h"
#include "image/config_image.h"
#include "metersim.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// ReadRetrying and WriteRetrying are read and write with --retry.
enum class MatrixCommand { Read, Write, Current, Archive, ResetIntegrators, ReadRetrying, WriteRetrying };

const char *CommandName(MatrixCommand c) {
  switch (c) {
  case MatrixCommand::Read:
  case MatrixCommand::ReadRetrying:
    return "read";
  case MatrixCommand::Write:
  case MatrixCommand::WriteRetrying:
    return "write";
  case MatrixCommand::Current:
    return "current";
  case MatrixCommand::Archive:
    return "archive";
  case MatrixCommand::ResetIntegrators:
    return "reset-integrators";
  }
  return "";
}

struct MatrixRow {
  const char *Fault; // as z7-meter-sim's --fault takes it, for the trace
  QList<SimFault> Faults;
  MatrixCommand Command;
  int Exit;
  // A text stderr must hold; empty: stderr holds no "error:" and no "warning:" line.
  const char *Message;
  // The file the command writes (read: the configuration, archive: the CSV) is left behind, and
  // for a read sound; the write's meter holds the written configuration.
  bool Done;
};

// No row is about the line rate: the fastest one keeps the wire time short.
constexpr int kBaud = 115200;

// The day archive of the simulated meter: 31 days, eight a telegram.
constexpr int kDayTelegrams = 4;

QByteArray Bytes(const void *p, int n) {
  return QByteArray(static_cast<const char *>(p), n);
}

QList<MatrixRow> Rows() {
  using F = SimFault;
  const MatrixCommand all[] = {MatrixCommand::Read, MatrixCommand::Write, MatrixCommand::Current, MatrixCommand::Archive};
  QList<MatrixRow> rows;
  auto each = [&](const char *name, QList<SimFault> faults, int exit, const char *message, bool done) {
    for (MatrixCommand c : all)
      rows.append({name, faults, c, exit, message, done});
  };
  // Answers lost, damaged or noisy for a few frames: the repeats bring the right answer.
  each("noanswer:2", {{F::NoAnswer, 2}}, 0, "", true);
  each("badcrc:2", {{F::BadCrc, 2}}, 0, "", true);
  each("noise", {{F::Noise, -1}}, 0, "", true);
  // 0xE5 instead of the first long answer: a memory read asks again; the archive's first data
  // request is asked once more before the archive counts as empty.
  each("e5data:1", {{F::E5Data, 1}}, 0, "", true);
  // Every long answer split by a silence shorter than the inter-frame silence: still one answer.
  each("gap:20", {{F::Gap, 20}}, 0, "", true);
  // A silence longer than the inter-frame silence: the rest of the answer is waited for, so no
  // repeat meets it on the line.
  each("gap:50", {{F::Gap, 50}}, 0, "", true);
  // The line vanishes in the middle.
  rows.append({"vanish:10", {{F::Vanish, 10}}, MatrixCommand::Read, 1, "Lost \"Optic - ", false});
  rows.append({"vanish:10", {{F::Vanish, 10}}, MatrixCommand::Write, 1, "Lost \"Optic - ", false});
  rows.append({"vanish:10", {{F::Vanish, 10}}, MatrixCommand::Current, 1, "Lost \"Optic - ", false});
  rows.append({"vanish:4", {{F::Vanish, 4}}, MatrixCommand::Archive, 1, "Lost \"Optic - ", false});
  // A slow integrator reset touches none of the four; the reset itself counts the silence as its
  // acknowledgement.
  each("slowreset", {{F::SlowReset, -1}}, 0, "", true);
  rows.append({"slowreset", {{F::SlowReset, -1}}, MatrixCommand::ResetIntegrators, 0, "", true});
  // An unknown model: nothing is read and nothing is written; the archive does not look at the model.
  rows.append({"badmodel", {{F::BadModel, -1}}, MatrixCommand::Read, 1, "Unknown device model", false});
  rows.append({"badmodel", {{F::BadModel, -1}}, MatrixCommand::Write, 1, "Unknown device model", false});
  rows.append({"badmodel", {{F::BadModel, -1}}, MatrixCommand::Current, 1, "Unknown device model", false});
  rows.append({"badmodel", {{F::BadModel, -1}}, MatrixCommand::Archive, 0, "", true});
  // A wrong stored checksum: the reads warn and repair it; a write replaces the block.
  const int flow = int(SealedBlock::FlowCalibration);
  rows.append({"badblock", {{F::BadBlock, flow}}, MatrixCommand::Read, 0, "warning: Incorrect flow factors CRC", true});
  rows.append({"badblock", {{F::BadBlock, flow}}, MatrixCommand::Write, 0, "", true});
  rows.append(
      {"badblock", {{F::BadBlock, flow}}, MatrixCommand::Current, 0, "warning: Incorrect flow factors CRC", true});
  rows.append({"badblock", {{F::BadBlock, flow}}, MatrixCommand::Archive, 0, "", true});
  // Silence on every frame is given up after six sendings of the first step.
  rows.append({"noanswer", {{F::NoAnswer, -1}}, MatrixCommand::Read, 1, "device does not answer", false});
  rows.append({"noanswer", {{F::NoAnswer, -1}}, MatrixCommand::Archive, 1, "device does not answer", false});
  // --retry starts the chain again twice, for a read as for a write, then gives up and says so.
  for (MatrixCommand c : {MatrixCommand::ReadRetrying, MatrixCommand::WriteRetrying})
    rows.append({"noanswer", {{F::NoAnswer, -1}}, c, 1,
                 "error: the meter did not answer in 3 rounds of six sendings: --retry gives up", false});
  return rows;
}

class FaultMatrix : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    // The configuration the write rows send: the built-in meter's with other credits and a new
    // clock calibration, so that the meter's blocks change.
    ConfigurationImage image = MeterDevice(MeterModel::Z7).Image();
    image.MODEL.USER_CONFIG._UART2_HOUR_CREDIT = 4321;
    image.MODEL.USER_CONFIG._RTC_CLOCK_CALIBRATION = 0x0107;
    CheckCurrentModelBlocks(image, nullptr);
    Written = image;
    InFile = Dir.filePath("in.defaultConfig");
    ASSERT_TRUE(StoreImageFile(InFile, image, 2, 10));
  }
  QTemporaryDir Dir;
  QString InFile;
  ConfigurationImage Written{};
};

// The command line of `row` against the meter at `port`; `out` is the file a read or an archive
// writes.
QStringList Arguments(const MatrixRow &row, const QString &port, const QString &out, const QString &in) {
  QStringList args = {CommandName(row.Command), "--port", port, "--baud", QString::number(kBaud), "--addr", "0"};
  switch (row.Command) {
  case MatrixCommand::ReadRetrying:
    args << "--retry";
    [[fallthrough]];
  case MatrixCommand::Read:
    args << "--out" << out;
    break;
  case MatrixCommand::WriteRetrying:
    args << "--retry";
    [[fallthrough]];
  case MatrixCommand::Write:
    args << "--in" << in;
    break;
  case MatrixCommand::Archive:
    args << "--kind" << "day" << "--csv" << out;
    break;
  default:
    break;
  }
  return args;
}

// Checks what `run` of `row` against `sim` left: exit status, message, files and meter.
void CheckRow(const MatrixRow &row, const Z7cfgRun &r, MeterSim &sim, const QString &out,
              const ConfigurationImage &written) {
  const std::string err = r.Err.toStdString();
  EXPECT_EQ(r.Exit, row.Exit) << err;
  if (*row.Message) {
    EXPECT_TRUE(r.Err.contains(QString::fromUtf8(row.Message))) << err;
  } else {
    EXPECT_FALSE(r.Err.contains("error:")) << err;
    EXPECT_FALSE(r.Err.contains("warning:")) << err;
  }
  switch (row.Command) {
  case MatrixCommand::ReadRetrying:
  case MatrixCommand::WriteRetrying:
    // Three rounds of six sendings of the first step, and not one more.
    EXPECT_EQ(sim.Stats().Frames, 18);
    EXPECT_EQ(r.Err.count("--retry: starting again"), 2) << err;
    EXPECT_FALSE(QFileInfo::exists(out));
    break;
  case MatrixCommand::Read: {
    EXPECT_EQ(QFileInfo::exists(out), row.Done) << "a failed read leaves no file";
    if (!row.Done || !QFileInfo::exists(out))
      break;
    ConfigurationImage read{};
    QString error;
    ASSERT_TRUE(LoadImageFile(out, read, &error)) << error.toStdString();
    const MeterMemory &mem = sim.Device().Memory();
    EXPECT_EQ(Bytes(&read.MODEL.FLOWCALIBRATION, 484), mem.Read(0xFC00, 484));
    EXPECT_EQ(Bytes(&read.MODEL.USER_CONFIG, 26), mem.Read(0x21000, 26));
    EXPECT_EQ(Bytes(&read.MODEL.TEMPCALIBRATION, 88), mem.Read(0x1000, 88));
    EXPECT_EQ(Bytes(&read.MODEL.INFOA, 128), mem.Read(0x1080, 128));
    EXPECT_EQ(Bytes(&read.RADIO.RadioMeterVIFDIF, 256), mem.Read(0x8180, 256));
    // The file holds sound block checksums (repaired where the meter's was wrong).
    EXPECT_FALSE(CheckFlowCalibrationCrc(&read));
    EXPECT_FALSE(CheckUserConfigCrc(&read));
    EXPECT_FALSE(RepairInfoACrcs(&read));
    EXPECT_FALSE(CheckTempCalibrationCrc(&read));
    break;
  }
  case MatrixCommand::Write:
    if (row.Done) {
      EXPECT_EQ(sim.Device().Memory().Read(0x21000, 26), Bytes(&written.MODEL.USER_CONFIG, 26));
      EXPECT_EQ(sim.Device().Memory().Read(0xFC00, 486), Bytes(&written.MODEL.FLOWCALIBRATION, 486));
    }
    break;
  case MatrixCommand::Current:
    EXPECT_EQ(r.Out.contains("Heat meter mode: Normal operation"), row.Done) << r.Out.toStdString();
    break;
  case MatrixCommand::Archive: {
    EXPECT_EQ(QFileInfo::exists(out), row.Done);
    QFile f(out);
    if (row.Done && f.open(QIODevice::ReadOnly)) {
      EXPECT_EQ(f.readAll().trimmed().split('\n').size(), 1 + kDayTelegrams);
      EXPECT_TRUE(r.Out.contains(QStringLiteral("%1 telegram(s) written").arg(kDayTelegrams)));
    }
    break;
  }
  case MatrixCommand::ResetIntegrators:
    EXPECT_EQ(sim.Device().ArchiveClears(), 1);
    break;
  }
}

// Each row of the table is a case of its own, so that the rows can run side by side (the test
// program is split into shards, each running every n-th case).
class EveryFault : public FaultMatrix, public ::testing::WithParamInterface<int> {};

TEST_P(EveryFault, AgainstReadWriteCurrentAndArchive) {
  const MatrixRow row = Rows().at(GetParam());
  SCOPED_TRACE(QStringLiteral("%1 / %2")
                   .arg(QLatin1String(row.Fault), QLatin1String(CommandName(row.Command)))
                   .toStdString());
  MeterSimOptions o;
  o.Baud = kBaud;
  o.LatencyMs = 5;
  o.Faults = row.Faults;
  MeterSim sim(o);
  ASSERT_TRUE(sim.Open());
  const QString out = Dir.filePath(QStringLiteral("out%1").arg(GetParam()));
  const Z7cfgRun r = RunZ7cfg(Arguments(row, sim.SlavePath(), out, InFile));
  CheckRow(row, r, sim, out, Written);
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryFault, ::testing::Range(0, int(Rows().size())),
                         [](const ::testing::TestParamInfo<int> &info) {
                           const MatrixRow row = Rows().at(info.param);
                           QString name = QStringLiteral("%1_%2_%3")
                                              .arg(info.param)
                                              .arg(QLatin1String(row.Fault), QLatin1String(CommandName(row.Command)));
                           name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                           return name.toStdString();
                         });

// A meter that answers after the 1 s response time-out: every step is sent twice, the answer to the
// first sending is taken and the late one waited out, so nothing is mixed up and every command
// completes with the meter's own data. The four commands run side by side (each waits for its
// meter most of the time).
TEST_F(FaultMatrix, TheLateMeterAgainstReadWriteCurrentAndArchive) {
  const MatrixCommand all[] = {MatrixCommand::Read, MatrixCommand::Write, MatrixCommand::Current, MatrixCommand::Archive};
  std::vector<std::unique_ptr<MeterSim>> sims;
  std::vector<std::unique_ptr<QProcess>> runs;
  QStringList outs;
  for (MatrixCommand c : all) {
    MeterSimOptions o;
    o.Baud = kBaud;
    o.LatencyMs = 1100;
    sims.push_back(std::make_unique<MeterSim>(o));
    ASSERT_TRUE(sims.back()->Open());
    outs << Dir.filePath(QStringLiteral("late-%1").arg(QLatin1String(CommandName(c))));
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(Z7_BIN_DIR "/src/z7cfg"));
    p->setArguments(Arguments({"latency 1100", {}, c, 0, "", true}, sims.back()->SlavePath(), outs.back(), InFile));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p->setProcessEnvironment(env);
    p->start();
    runs.push_back(std::move(p));
  }
  auto running = [&] {
    for (const auto &p : runs)
      if (p->state() != QProcess::NotRunning)
        return true;
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !running(); }, 600000));
  for (size_t i = 0; i < runs.size(); ++i) {
    const MatrixRow row{"latency 1100", {}, all[i], 0, "", true};
    SCOPED_TRACE(CommandName(row.Command));
    Z7cfgRun r;
    r.Exit = runs[i]->exitStatus() == QProcess::NormalExit ? runs[i]->exitCode() : -3;
    r.Out = QString::fromUtf8(runs[i]->readAllStandardOutput());
    r.Err = QString::fromUtf8(runs[i]->readAllStandardError());
    CheckRow(row, r, *sims[i], outs[int(i)], Written);
  }
}

} // namespace
