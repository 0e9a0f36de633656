// z7cfg scan, program, diff and verify against simulated meters on a pseudo-terminal, in real
// time. The meters answer at 115200 baud so that a scan of every primary address stays short.

#include "test_util.h"

#include "driver/mbusframe.h"
#include "driver/meter_scan.h"
#include "image/checksums.h"
#include "image/config_diff.h"
#include "image/config_files.h"
#include "meterimage.h"
#include "metersim.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>

namespace {

const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");

MeterSimOptions Bus(int meters) {
  MeterSimOptions o;
  o.Baud = 115200;
  o.LatencyMs = 2;
  o.Meters = meters;
  return o;
}

QStringList Link(const MeterSim &sim) {
  return {"--port", sim.SlavePath(), "--baud", "115200"};
}

// A configuration as a read of a Z7 leaves it (the simulated meter's own, with a number of its own).
ConfigurationImage Template() {
  ConfigurationImage image = DefaultMeterImage(MeterModel::Z7);
  std::memcpy(image.MODEL.INFOA._STORED_DEVICE_ID, "\x01\x00\x00\x40", 4); // 40000001
  image.MODEL.FLOWCALIBRATION._DEVICE_CFG.FLOW_QP = 2.5f; // differs from the simulated meter's own
  return image;
}

ConfigurationImage Sample() {
  ConfigurationImage image;
  EXPECT_EQ(LoadConfiguration(kSample, &image), lrOK);
  return image;
}

QString Store(const QTemporaryDir &dir, const QString &name, ConfigurationImage image) {
  const QString file = dir.filePath(name);
  EXPECT_TRUE(StoreDeviceConfiguration(file, &image, image.UTCIndex, QString::number(image.BatteryLifeTime)));
  return file;
}

struct ScanResult {
  int Exit = -1;
  bool Complete = false;
  QList<QPair<int, QString>> Meters; // address, id
  QStringList Conflicts;
  QString Err;
};

// The meters answer within a few ms; on a loaded machine a scheduler pause can still take longer
// than the 53 ms EN 13757-2 allows at 115200 baud, so the scans here wait longer.
const QStringList kWait = {"--wait", "250"};

ScanResult Scan(const MeterSim &sim, const QString &mode) {
  const Z7cfgRun r =
      RunZ7cfg(QStringList{"scan"} + Link(sim) + kWait + QStringList{mode, "--json"}, {}, 300000);
  ScanResult s;
  s.Exit = r.Exit;
  s.Err = r.Err;
  const QJsonObject top = QJsonDocument::fromJson(r.Out.toUtf8()).object();
  s.Complete = top["complete"].toBool();
  for (const QJsonValue &v : top["meters"].toArray()) {
    const QJsonObject m = v.toObject();
    s.Meters.append({m["address"].toInt(-1), m["id"].toString()});
    if (m.contains("manufacturer")) { // read from the meter's data telegram
      EXPECT_EQ(m["manufacturer"].toString(), "KUV");
      EXPECT_EQ(m["medium"].toInt(), 4);
    }
  }
  for (const QJsonValue &v : top["conflicts"].toArray())
    s.Conflicts << v.toString();
  return s;
}

QList<QPair<int, QString>> Consecutive(int count) {
  QList<QPair<int, QString>> out;
  for (int i = 0; i < count; ++i)
    out.append({i, QString::number(12345678 + i)});
  return out;
}

} // namespace

// The primary scan and the secondary search are cases of their own, so that they can run side by
// side (each waits out the answer time of every empty address or number).
class FindsAllTenMeters : public ::testing::TestWithParam<const char *> {};

TEST_P(FindsAllTenMeters, Scan) {
  const char *mode = GetParam();
  MeterSim sim(Bus(10));
  ASSERT_TRUE(sim.Open());
  const ScanResult s = Scan(sim, mode);
  EXPECT_EQ(s.Exit, 0) << mode << s.Err.toStdString();
  EXPECT_TRUE(s.Complete) << mode;
  EXPECT_EQ(s.Meters, Consecutive(10)) << mode;
  EXPECT_TRUE(s.Conflicts.isEmpty()) << mode << s.Conflicts.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothWays, FindsAllTenMeters, ::testing::Values("--primary", "--secondary"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param + 2);
                         });

// Meter 1 moved to address 0, where meter 0 is: the primary scan sees their answers collide, the
// secondary search tells them apart by number. Meter 3 takes meter 2's number and the last
// address: the search cannot part meters 2 and 3 and lists the number once.
void TwoMetersAtOneAddressAndTwoWithOneNumber(MeterSim &sim) {
  sim.Meter(1).SetPrimaryAddress(0);
  sim.Meter(3).SetIdentificationNumber(0x12345680);
  sim.Meter(3).SetPrimaryAddress(250);
}

TEST(Scan, TwoMetersAtOneAddressAndTwoWithOneNumberPrimary) {
  MeterSim sim(Bus(4));
  TwoMetersAtOneAddressAndTwoWithOneNumber(sim);
  ASSERT_TRUE(sim.Open());

  const ScanResult primary = Scan(sim, "--primary");
  EXPECT_EQ(primary.Exit, 0) << primary.Err.toStdString();
  // Address 0: garbled; 2 is meter 2, 250 is meter 3 with meter 2's number.
  EXPECT_EQ(primary.Meters, (QList<QPair<int, QString>>{{2, "12345680"}, {250, "12345680"}}));
  ASSERT_FALSE(primary.Conflicts.isEmpty());
  EXPECT_TRUE(primary.Conflicts.first().startsWith("address 0:")) << primary.Conflicts.first().toStdString();
}

TEST(Scan, TwoMetersAtOneAddressAndTwoWithOneNumberSecondary) {
  MeterSim sim(Bus(4));
  TwoMetersAtOneAddressAndTwoWithOneNumber(sim);
  ASSERT_TRUE(sim.Open());

  const ScanResult secondary = Scan(sim, "--secondary");
  EXPECT_EQ(secondary.Exit, 0) << secondary.Err.toStdString();
  EXPECT_EQ(secondary.Meters,
            (QList<QPair<int, QString>>{{0, "12345678"}, {0, "12345679"}, {-1, "12345680"}}));
  EXPECT_EQ(secondary.Conflicts, QStringList{"12345680: more than one meter has this identification number"});
}

TEST(Scan, CtrlCEndsWithTheListSoFar) {
  MeterSim sim(Bus(10));
  ASSERT_TRUE(sim.Open());
  QProcess p;
  p.setProgram(QStringLiteral(Z7_BIN_DIR "/src/z7cfg"));
  p.setArguments(QStringList{"scan"} + Link(sim) + kWait);
  p.start();
  ASSERT_TRUE(p.waitForStarted());
  // Past the ten meters (a link reset and a REQ_UD2 each) and a few empty addresses.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sim.Stats().Frames >= 25; }, 60000));
  ::kill(pid_t(p.processId()), SIGINT);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 11) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[10].simplified(), "9 12345687 KUV 1 Heat (outlet)");
  EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("interrupted: 10 meter(s) found so far"));
  EXPECT_LT(sim.Stats().Frames, 200) << "the scan did not go on to the end";
}

TEST(Scan, OneMeterAsAText) {
  MeterSim sim(Bus(1));
  ASSERT_TRUE(sim.Open());
  const Z7cfgRun r = RunZ7cfg(QStringList{"scan"} + Link(sim) + kWait + QStringList{"--secondary"});
  EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
  const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << r.Out.toStdString();
  EXPECT_EQ(lines[0].simplified(), "address id manufacturer version medium");
  EXPECT_EQ(lines[1].simplified(), "0 12345678 KUV 1 Heat (outlet)");
  // One meter: the select with every digit a wildcard already finds it.
  EXPECT_EQ(sim.Stats().Frames, 2) << "one select, one REQ_UD2";
  EXPECT_TRUE(r.Err.isEmpty()) << "no progress line when stderr is no terminal: " << r.Err.toStdString();
}

// Slow, silent, damaged and 0xE5 answers against the scan engine on a short primary range (0 to 6)
// or a secondary search, at 38400 baud. Every answer belongs to its request: a meter slower than
// the wait is never listed at a later address or taken for a collision; the scan then says it is
// incomplete. Lost, damaged and 0xE5 answers are asked again and the meters are all found.
TEST(Scan, LateLostAndDamagedAnswers) {
  struct Case {
    const char *Name;
    int Meters;
    int LatencyMs;
    QList<SimFault> Faults;
    MeterScan::ScanMode Mode;
    int WaitMs; // 0: the EN 13757-2 time at 38400 baud, 59 ms
    bool Complete;
    int Found; // the first `Found` meters of the line, each with its number; -1: none listed wrongly
    bool AskedAgain; // a data request or an address or mask went out again
  };
  using F = SimFault;
  const auto P = MeterScan::Primary, S = MeterScan::Secondary;
  // The meters that must answer in time answer within 5 ms; they get 200 ms so that a scheduler
  // pause on a loaded machine does not make them late.
  const Case cases[] = {
      {"one meter 100 ms late", 1, 100, {}, P, 0, false, 0, true},
      {"one meter 300 ms late", 1, 300, {}, P, 0, false, 0, true},
      {"five meters 300 ms late", 5, 300, {}, P, 0, false, -1, true},
      {"one meter 300 ms late, secondary", 1, 300, {}, S, 0, false, 0, false},
      {"one meter 300 ms late, waited for", 1, 300, {}, S, 450, true, 1, false},
      // A silent address or mask is asked once more in a second round.
      {"noanswer:3", 5, 5, {{F::NoAnswer, 3}}, P, 200, true, 5, false},
      {"noanswer:1, secondary", 5, 5, {{F::NoAnswer, 1}}, S, 120, true, 5, false},
      {"badcrc:2", 1, 5, {{F::BadCrc, 2}}, P, 200, true, 1, true},
      {"badcrc:2, secondary", 1, 5, {{F::BadCrc, 2}}, S, 200, true, 1, true},
      {"e5data:2", 1, 5, {{F::E5Data, 2}}, P, 200, true, 1, true},
      {"e5data:2, secondary", 1, 5, {{F::E5Data, 2}}, S, 200, true, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    MeterSimOptions o;
    o.Baud = 38400;
    o.LatencyMs = c.LatencyMs;
    o.Meters = c.Meters;
    o.Faults = c.Faults;
    MeterSim sim(o);
    ASSERT_TRUE(sim.Open());
    MeterScan::ScanOptions so;
    so.Port = sim.SlavePath();
    so.Baud = 38400;
    so.Mode = c.Mode;
    so.ResponseTimeOutMs = c.WaitMs;
    so.LastAddress = 6;
    MeterScan scan(so);
    ASSERT_TRUE(scan.Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scan.Running(); }, 120000));
    EXPECT_EQ(scan.Complete(), c.Complete);
    EXPECT_EQ(scan.LateAnswers() > 0, !c.Complete) << "incomplete because answers came late";
    EXPECT_TRUE(scan.Conflicts().isEmpty()) << scan.Conflicts().join('\n').toStdString();
    QList<QPair<int, QString>> found;
    for (const FoundMeter &m : scan.Found()) {
      EXPECT_TRUE(m.HasData) << m.Address;
      found.append({m.Address, m.IdText()});
    }
    if (c.Found >= 0) {
      EXPECT_EQ(found, Consecutive(c.Found));
    } else {
      for (const auto &m : found)
        EXPECT_TRUE(Consecutive(c.Meters).contains(m)) << m.first << " " << m.second.toStdString();
    }
    EXPECT_EQ(scan.Repeats() > 0, c.AskedAgain) << scan.Repeats();
  }
}

// z7cfg says why a scan with a late meter is incomplete and what to do about it.
TEST(Scan, ALateMeterIsNoMeterButAnIncompleteScan) {
  MeterSimOptions o = Bus(1);
  o.Baud = 38400;
  o.LatencyMs = 300;
  MeterSim sim(o);
  ASSERT_TRUE(sim.Open());
  const Z7cfgRun r =
      RunZ7cfg({"scan", "--port", sim.SlavePath(), "--baud", "38400", "--secondary", "--json"});
  EXPECT_EQ(r.Exit, 1);
  const QJsonObject top = QJsonDocument::fromJson(r.Out.toUtf8()).object();
  EXPECT_FALSE(top["complete"].toBool(true)) << r.Out.toStdString();
  EXPECT_TRUE(top["meters"].toArray().isEmpty()) << r.Out.toStdString();
  EXPECT_GT(top["late_answers"].toInt(), 0) << r.Out.toStdString();
  EXPECT_TRUE(r.Err.contains("after the wait of 59 ms")) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.contains("error: the scan is incomplete: scan again with a longer --wait"))
      << r.Err.toStdString();
  EXPECT_FALSE(r.Err.contains("no meter answered")) << r.Err.toStdString();
}

TEST(Program, WritesSetsAndVerifies) {
  QTemporaryDir dir;
  const QString file = Store(dir, "template.defaultConfig", Template());

  MeterSim sim(Bus(1));
  ASSERT_TRUE(sim.Open());
  const Z7cfgRun r =
      RunZ7cfg(QStringList{"program"} + Link(sim) +
               QStringList{"--in", file, "--set-id", "87654321", "--set-address", "17", "--verify"});
  EXPECT_EQ(r.Exit, 0) << r.Out.toStdString() << r.Err.toStdString();
  EXPECT_EQ(r.Out.trimmed(), "OK: verified");
  EXPECT_EQ(sim.Device().Identity().IdBcd, 0x87654321u);
  EXPECT_EQ(sim.Device().Identity().Address, 17);
  const ConfigurationImage meter = sim.Device().Image();
  EXPECT_EQ(meter.MODEL.FLOWCALIBRATION._DEVICE_CFG.FLOW_QP, 2.5f);
  EXPECT_EQ(meter.MODEL.INFOA._STORED_A1_FIELD, 17);

  // verify of the template against the meter names exactly what program changed after the write.
  const Z7cfgRun v = RunZ7cfg(QStringList{"verify"} + Link(sim) + QStringList{"--in", file});
  EXPECT_EQ(v.Exit, 1) << v.Err.toStdString();
  EXPECT_TRUE(v.Out.contains(QRegularExpression("INFOA +_STORED_DEVICE_ID +40000001 +87654321")))
      << v.Out.toStdString();
  EXPECT_TRUE(v.Out.contains(QRegularExpression("INFOA +_STORED_A1_FIELD +\\d+ +17"))) << v.Out.toStdString();
  EXPECT_FALSE(v.Out.contains("FLOWCALIBRATION")) << v.Out.toStdString();
}

TEST(Program, VerifyCatchesAMeterThatDoesNotKeepTheTemplate) {
  QTemporaryDir dir;
  const QString file = Store(dir, "template.defaultConfig", Template());
  MeterSim sim(Bus(1));
  ASSERT_TRUE(sim.Open());
  // The meter loses a setting of USER_CONFIG as soon as its address is set (after the write).
  QObject::connect(&sim, &MeterSim::FrameReceived, [&](const QByteArray &frame) {
    if (frame.size() > 8 && uint8_t(frame[6]) == mbus::CI_DataSend && uint8_t(frame[8]) == 0x7A)
      sim.Device().Memory().SetLe16(0x21002, uint16_t(sim.Device().Memory().Le16(0x21002) + 1));
  });
  const Z7cfgRun r = RunZ7cfg(QStringList{"program"} + Link(sim) +
                              QStringList{"--in", file, "--set-address", "3", "--verify"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(r.Out.startsWith("verify failed: USER_CONFIG._TEMP_NORMAL_MEASUREMENT_ITERVAL_X128ms"))
      << r.Out.toStdString() << r.Err.toStdString();
}

TEST(Program, ListOfMetersWithLog) {
  QTemporaryDir dir;
  const QString file = Store(dir, "template.defaultConfig", Template());
  const QString ids = dir.filePath("ids.txt");
  {
    QFile f(ids);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# id address\n11110001 5\n\n11110002;6\n");
  }
  MeterSim sim(Bus(1));
  ASSERT_TRUE(sim.Open());
  // The fixture switches meters itself: one meter stands in for both.
  Z7cfgRun r =
      RunZ7cfg(QStringList{"program"} + Link(sim) + QStringList{"--in", file, "--ids", ids, "--yes"});
  EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
  QFile log(ids + ".log.csv");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  QStringList rows = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], "time;id;address;result;detail");
  EXPECT_TRUE(rows[1].endsWith(";11110001;5;OK;")) << rows[1].toStdString();
  EXPECT_TRUE(rows[2].endsWith(";11110002;6;OK;")) << rows[2].toStdString();
  EXPECT_EQ(sim.Device().Identity().IdBcd, 0x11110002u);

  // Asked on stdin: the first meter is programmed, then "q" stops.
  const QString log2 = dir.filePath("second.csv");
  r = RunZ7cfg(QStringList{"program"} + Link(sim) + QStringList{"--in", file, "--ids", ids, "--log", log2},
               "\nq\n");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(r.Err.contains("Connect the meter for 11110001 (address 5), 1 of 2")) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.contains("1 of 2 meter(s) programmed (stopped)")) << r.Err.toStdString();
  QFile second(log2);
  ASSERT_TRUE(second.open(QIODevice::ReadOnly));
  rows = QString::fromUtf8(second.readAll()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(rows.size(), 2);
  EXPECT_EQ(sim.Device().Identity().IdBcd, 0x11110001u);
}

TEST(Program, BadInputIsRefusedBeforeAnythingIsSent) {
  QTemporaryDir dir;
  const QString file = Store(dir, "template.defaultConfig", Sample());
  const QString broken = dir.filePath("broken.defaultConfig");
  {
    QFile in(file), out(broken);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
    QByteArray bytes = in.readAll();
    bytes[700] = char(bytes[700] ^ 0x5A);
    out.write(bytes);
  }
  auto list = [&](const char *name, const QByteArray &text) {
    const QString f = dir.filePath(name);
    QFile out(f);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    return f;
  };
  const QString badId = list("badid.txt", "12345678 1\n1234567890 2\n");
  const QString badAddress = list("badaddr.txt", "# list\n12345678 1\n\n12345679 251\n");
  const QString oneField = list("onefield.txt", "12345678\n");
  const QString sameAddress = list("same.txt", "12345678 1\n12345679 1\n");
  const QString empty = list("empty.txt", "# nothing\n");

  MeterSim sim(Bus(1));
  ASSERT_TRUE(sim.Open());
  struct Case {
    QStringList Args;
    int Exit;
    QString Message;
  };
  const Case cases[] = {
      {{"--in", file, "--set-address", "251"}, 64, "--set-address needs a primary address 0 to 250"},
      {{"--in", file, "--set-address", "-1"}, 64, "--set-address needs a primary address 0 to 250"},
      {{"--in", file, "--set-id", "123456789"},
       64,
       "--set-id needs an identification number of 1 to 8 digits"},
      {{"--in", file, "--set-id", "12a4"}, 64, "--set-id needs an identification number of 1 to 8 digits"},
      {{"--in", file, "--set-id", ""}, 64, "--set-id needs an identification number of 1 to 8 digits"},
      {{"--in", broken}, 1, "Bad file CRC"},
      {{"--in", dir.filePath("none")}, 1, "File not exists"},
      {{"--in", file, "--ids", badId, "--yes"},
       1,
       "badid.txt:2: \"1234567890\" is not an identification number"},
      {{"--in", file, "--ids", badAddress, "--yes"},
       1,
       "badaddr.txt:4: \"251\" is not a primary address 0 to 250"},
      {{"--in", file, "--ids", oneField, "--yes"},
       1,
       "onefield.txt:1: expected an identification number and"},
      {{"--in", file, "--ids", sameAddress, "--yes"},
       1,
       "same.txt:2: primary address 1 is already on line 1"},
      {{"--in", file, "--ids", empty, "--yes"}, 1, "empty.txt: no meter listed"},
      {{"--in", file, "--ids", badId, "--set-id", "1"}, 64, "not with --set-id or --set-address"},
  };
  for (const Case &c : cases) {
    const Z7cfgRun r = RunZ7cfg(QStringList{"program"} + Link(sim) + c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args.join(' ').toStdString() << "\n" << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(c.Message)) << c.Args.join(' ').toStdString() << "\n" << r.Err.toStdString();
  }
  EXPECT_EQ(sim.Stats().Frames, 0) << "nothing was sent";
}

TEST(Diff, NamesEveryDifferingField) {
  QTemporaryDir dir;
  const ConfigurationImage base = Sample();
  const QString a = Store(dir, "a.defaultConfig", base);
  struct Case {
    const char *What;
    std::function<void(ConfigurationImage &)> Change;
    QList<FieldDifference> Expected; // with the left values of the sample
  };
  const ConfigurationImage &s = base;
  auto num = [](auto v) { return QString::number(v); };
  const Case cases[] = {
      {"primary address",
       [](ConfigurationImage &i) { i.MODEL.INFOA._STORED_A1_FIELD = 7; },
       {{"INFOA", "_STORED_A1_FIELD", num(s.MODEL.INFOA._STORED_A1_FIELD), "7"}}},
      {"identification number as digits",
       [](ConfigurationImage &i) { std::memcpy(i.MODEL.INFOA._STORED_DEVICE_ID, "\x44\x33\x22\x11", 4); },
       {{"INFOA", "_STORED_DEVICE_ID", "87654321", "11223344"}}},
      {"one element of a float array",
       [](ConfigurationImage &i) { i.MODEL.FLOWCALIBRATION._Qx[3] = 1.25f; },
       {{"FLOWCALIBRATION", "_Qx[3]", "", "1.25"}}},
      {"nested field and a checksum",
       [](ConfigurationImage &i) {
         i.MODEL.FLOWCALIBRATION._DEVICE_CFG.FLOW_QP = 2.5f;
         i.MODEL.FLOWCALIBRATION._CRC_FLOWCALIBRATION = 0xBEEF;
       },
       {{"FLOWCALIBRATION", "_DEVICE_CFG.FLOW_QP", "", "2.5"},
        {"FLOWCALIBRATION", "_CRC_FLOWCALIBRATION", "", "0xBEEF"}}},
      {"menu row as bytes",
       [](ConfigurationImage &i) {
         i.MODEL.MenuSelections[2][11] = uint8_t(i.MODEL.MenuSelections[2][11] ^ 0xFF);
       },
       {{"MenuSelections", "[2]", "", ""}}},
      {"a float's shortest text",
       [](ConfigurationImage &i) { i.MODEL.TEMPCALIBRATION._TEMP_MAX = 0.3f; },
       {{"TEMPCALIBRATION", "_TEMP_MAX", "", "0.3"}}},
      {"signed value",
       [](ConfigurationImage &i) { i.MODEL.FLOWCALIBRATION._DELTA_T0 = -12; },
       {{"FLOWCALIBRATION", "_DELTA_T0", num(s.MODEL.FLOWCALIBRATION._DELTA_T0), "-12"}}},
  };
  for (const Case &c : cases) {
    ConfigurationImage changed = base;
    c.Change(changed);
    const QList<FieldDifference> got = DiffImages(base, changed);
    ASSERT_EQ(got.size(), c.Expected.size()) << c.What;
    for (qsizetype k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].Block, c.Expected[k].Block) << c.What;
      EXPECT_EQ(got[k].Field, c.Expected[k].Field) << c.What;
      if (!c.Expected[k].Left.isEmpty()) {
        EXPECT_EQ(got[k].Left, c.Expected[k].Left) << c.What;
      }
      if (!c.Expected[k].Right.isEmpty()) {
        EXPECT_EQ(got[k].Right, c.Expected[k].Right) << c.What;
      }
      EXPECT_NE(got[k].Left, got[k].Right) << c.What;
    }
    // The command prints the same rows and says "different" by its status.
    const QString b = Store(dir, "b.defaultConfig", changed);
    const Z7cfgRun r = RunZ7cfg({"diff", a, b});
    EXPECT_EQ(r.Exit, 1) << c.What << r.Err.toStdString();
    for (const FieldDifference &d : got)
      EXPECT_TRUE(r.Out.contains(QRegularExpression(
          QStringLiteral("%1 +%2 +%3 +%4")
              .arg(QRegularExpression::escape(d.Block), QRegularExpression::escape(d.Field),
                   QRegularExpression::escape(d.Left), QRegularExpression::escape(d.Right)))))
          << c.What << "\n"
          << r.Out.toStdString();
  }
  const Z7cfgRun same = RunZ7cfg({"diff", a, kSample});
  EXPECT_EQ(same.Exit, 0) << same.Out.toStdString();
  EXPECT_EQ(same.Out.trimmed(), "equal");

  ConfigurationImage z8 = base;
  z8.DEVICE_MODELS = modelZ8;
  const QList<FieldDifference> model = DiffImages(base, z8);
  ASSERT_FALSE(model.isEmpty());
  EXPECT_EQ(model.first(), (FieldDifference{"Device", "model", "Z7", "Z8"}));
}

TEST(Diff, BadArguments) {
  struct Case {
    QStringList Args;
    int Exit;
  };
  const Case cases[] = {
      {{"diff", kSample}, 64},
      {{"diff", kSample, kSample, kSample}, 64},
      {{"diff", "--port", "/dev/null", "--port", "/dev/null"}, 64},
      {{"diff", kSample, kSample, "--addr", "3"}, 64},
      {{"diff", kSample, "/nonexistent/file"}, 1},
      {{"verify", "--port", "/dev/null"}, 64},
  };
  for (const Case &c : cases) {
    const Z7cfgRun r = RunZ7cfg(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args.join(' ').toStdString() << r.Err.toStdString();
  }
}
