/*
 * Exercises the meter size tables and the selection of a size into a configuration image.
 * MeterSizeTable returns a model's table, taken from the user's override file, else an installed
 * file, else the built-in one, and queues a warning for each file it rejects, to be drained by
 * TakeMeterSizeProblems. SelectMeterSize stores the chosen size index and, when the row carries
 * calibration constants, copies them into the image. The tests compare the result with a copy
 * taken beforehand, so every changed byte is accounted for. ParseMeterSizeTable is tested on its
 * own for what it refuses and which line or column its error names.
 */
#include "image/config_rules.h"
#include "image/meter_sizes.h"
#include "core/settings.h"
#include "rules_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Byte offsets inside the image, used as bases in the expected-write lists; kSizeIndex is where
// SelectMeterSize stores the chosen index.
constexpr size_t kFlow = Z7_OFF(MODEL.FLOWCALIBRATION);
constexpr size_t kDeviceCfg = Z7_OFF(MODEL.FLOWCALIBRATION._DEVICE_CFG);
constexpr size_t kInfoB = Z7_OFF(MODEL.INFOB);
constexpr size_t kZ8 = Z7_OFF(Z8.FlowSupplement);
constexpr size_t kSizeIndex = Z7_OFF(MODEL.USER_CONFIG._Qp_selected_Index);

// Removes the override files around a test, so the shipped tables are used unless a test writes one.
class MeterSizeTest : public testing::Test {
protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Removing both models' override files and then reloading keeps a file or loaded table from one
  // test reaching the next. SetUp and TearDown both call it, and the installed-folder test calls
  // it again for each case.
  static void Clean() {
    QFile::remove(MeterSizeOverrideFile(dvt_Z7));
    QFile::remove(MeterSizeOverrideFile(dvt_Z8));
    ReloadMeterSizeTables();
  }
  // ASSERT_TRUE here ends only this helper, not the calling test, so a failed open leaves the test
  // running on the previous table.
  static void WriteOverride(MeterType model, const QByteArray &text) {
    InitProgramFolders();
    QFile file(MeterSizeOverrideFile(model));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
};

TEST_F(MeterSizeTest, ShippedTablesListEveryDistinctSizeWithItsClass) {
  RecordingHost host;
  ScopedHost scoped(&host);
  const MeterSizeList &z7 = MeterSizeTable(dvt_Z7);
  const MeterSizeList &z8 = MeterSizeTable(dvt_Z8);
  EXPECT_TRUE(TakeMeterSizeProblems().isEmpty());
  // Names holds the distinct size names in list order. Choice(i) returns the row behind name i, or
  // nullptr for -1 and for 34 and above.
  ASSERT_EQ(z7.Names().size(), 34);
  ASSERT_EQ(z8.Names().size(), 20);
  EXPECT_EQ(z7.Names().first(), "0,6-L110-100");
  EXPECT_EQ(z7.Names()[9], "1,5-L130-100");
  EXPECT_EQ(z7.Names().last(), "60-L350-100");
  EXPECT_EQ(z8.Names()[5], "1,5-DN20-250");
  EXPECT_EQ(z8.Names().last(), "15-DN50-100");
  // Classes rise with qp: the first name of each class in Z7 order.
  const int z7Class[34] = {0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3,  3,  4,  4,
                           4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10};
  for (int i = 0; i < 34; ++i) {
    EXPECT_EQ(z7.Choice(i)->FlowClass, z7Class[i]) << i;
    EXPECT_EQ(z7.Choice(i)->ListIndex, i);
  }
  EXPECT_EQ(z8.Choice(19)->FlowClass, 7);
  EXPECT_EQ(z7.Choice(34), nullptr);
  EXPECT_EQ(z7.Choice(-1), nullptr);
  // Only the first size of each model carries the maker's constants.
  EXPECT_TRUE(z7.Choice(0)->HasCalibration);
  EXPECT_EQ(z7.Choice(0)->ParameterValueCode, "1-11");
  EXPECT_FALSE(z7.Choice(1)->HasCalibration);
  EXPECT_TRUE(z8.Choice(0)->HasCalibration);
  EXPECT_FALSE(z8.Choice(19)->HasCalibration);
}

TEST_F(MeterSizeTest, SelectingASuppliedSizeCopiesItsConstants) {
  RecordingHost host;
  ScopedHost scoped(&host);
  const MeterSizeList &table = MeterSizeTable(dvt_Z8);
  auto image = PatternImage();
  image->MODEL.INFOA._TAR_CONFIG = 0; // tariffs off, so the channel rules touch nothing here
  // With these channel settings and increments, no INFOA byte appears among the expected writes,
  // so both channel increments survive this size change.
  image->MODEL.INFOA._PIO_CFG = 0x1212;
  image->MODEL.INFOA._PIO1_INC = 1000;
  image->MODEL.INFOA._PIO2_INC = 10;
  // The copy taken before selecting is what OnlyWrites compares the image against, byte range by
  // byte range.
  const auto before = std::make_unique<ConfigurationImage>(*image);
  Notices problems;
  EXPECT_EQ(SelectMeterSize(*image, table, 0, dvt_Z8, &problems), SizeSelectResult::Applied);
  EXPECT_TRUE(problems.isEmpty());

  // Both lambdas return the four bytes of a value as they lie in host memory.
  auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto i32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Row 0 of the Z8 table carries constants. The writes cover the size index, FLOWCALIBRATION from
  // _Qf at 384 through _T0_ at 408, four INFOB bytes, the device configuration fields and the 13
  // supplement bytes at kZ8.
  EXPECT_TRUE(
      OnlyWrites(*before, *image,
                 {{kSizeIndex, {0}},
                  {kFlow + 384, f32(3.911e9f)}, // _Qf
                  {kFlow + 388, f32(0)},
                  {kFlow + 392, f32(0)},
                  {kFlow + 396, f32(0)},
                  {kFlow + 400, f32(0)},
                  {kFlow + 404, f32(0)},
                  {kFlow + 408, i32(2500000)}, // _T0_
                  {kInfoB + 1, {7, 3, 5, 60}}, // _Slenkstis, _ACAM_FIRE_CNT, _MV_LEVEL, _PWR_LEVEL
                  {kDeviceCfg + 0, f32(0.003f)},
                  {kDeviceCfg + 4, f32(0.6f)},
                  {kDeviceCfg + 8, f32(1.44f)},
                  {kDeviceCfg + 12, f32(0.006f)},
                  {kDeviceCfg + 16, f32(1.2f)},
                  {kDeviceCfg + 20, U16(2)},
                  {kDeviceCfg + 22, f32(1e6f)},
                  {kDeviceCfg + 26, {16, 0}},
                  {kDeviceCfg + 34, f32(1000)},
                  {kDeviceCfg + 42, {0}},
                  {kDeviceCfg + 44, f32(1)},
                  {kDeviceCfg + 48, U16(10)},
                  {kDeviceCfg + 50, f32(100000)},
                  {kDeviceCfg + 54, {1, 0}},
                  {kDeviceCfg + 62, f32(1)},
                  {kZ8, {0x02, 0x02, 0x32, 0x04, 0x04, 0x00, 0x8C, 0x00, 0x03, 0x02, 0x03, 0x0F, 0x3C}}}));
}

// The first Z7 row also carries constants. Yet the 13 bytes at kZ8 must stay as they were, while
// _Qf and _T0_ take the Z7 values.
TEST_F(MeterSizeTest, Z8BytesAreCopiedOnlyForZ8) {
  const MeterSizeList &table = MeterSizeTable(dvt_Z7);
  auto image = PatternImage();
  image->MODEL.INFOA._TAR_CONFIG = 0;
  image->MODEL.INFOA._PIO_CFG = 0x1212;
  image->MODEL.INFOA._PIO1_INC = 1000;
  image->MODEL.INFOA._PIO2_INC = 1000;
  std::vector<uint8_t> z8(Bytes(*image) + kZ8, Bytes(*image) + kZ8 + 13);
  ASSERT_EQ(SelectMeterSize(*image, table, 0, dvt_Z7), SizeSelectResult::Applied);
  EXPECT_EQ(std::vector<uint8_t>(Bytes(*image) + kZ8, Bytes(*image) + kZ8 + 13), z8);
  EXPECT_EQ(float(image->MODEL.FLOWCALIBRATION._Qf), 1.43e9f);
  EXPECT_EQ(int32_t(image->MODEL.FLOWCALIBRATION._T0_), 2000000);
}

TEST_F(MeterSizeTest, SelectingASizeWithoutConstantsSaysSoAndKeepsTheConstants) {
  RecordingHost host;
  ScopedHost scoped(&host);
  const MeterSizeList &table = MeterSizeTable(dvt_Z7);
  auto image = PatternImage();
  image->MODEL.INFOA._TAR_CONFIG = 0;
  image->MODEL.INFOA._PIO_CFG = 0x0000; // two inputs
  image->MODEL.INFOA._PIO1_INC = 5;
  image->MODEL.INFOA._PIO1_VIF[0] = 0x14;
  image->MODEL.INFOA._PIO2_INC = 5;
  image->MODEL.INFOA._PIO2_VIF[0] = 0x14;
  const auto before = std::make_unique<ConfigurationImage>(*image);
  Notices problems;
  // Row 20 has no constants, so the result is ConstantsMissing and exactly one warning is returned
  // through problems, quoting the size name.
  EXPECT_EQ(SelectMeterSize(*image, table, 20, dvt_Z7, &problems), SizeSelectResult::ConstantsMissing); // "10-L300-250"
  ASSERT_EQ(problems.size(), 1);
  EXPECT_EQ(problems[0].Kind, MessageKind::Warning);
  EXPECT_TRUE(problems[0].Text.contains("\"10-L300-250\""));
  EXPECT_TRUE(problems[0].Text.contains("left unchanged"));
  EXPECT_TRUE(host.Messages.isEmpty()) << "the caller shows it";
  // Only the size index changed: no constant, no channel setting.
  EXPECT_TRUE(OnlyWrites(*before, *image, {{kSizeIndex, {20}}}));
  // The flow class follows the stored index: entry 20 of the Z7 class list is 6.
  EXPECT_EQ(SelectedFlowClass(*image, table), 6);

  const auto after = std::make_unique<ConfigurationImage>(*image);
  // 34 is one past the last of the 34 names, so NoSuchSize comes back and not even the size index
  // is written.
  EXPECT_EQ(SelectMeterSize(*image, table, 34, dvt_Z7), SizeSelectResult::NoSuchSize);
  EXPECT_TRUE(OnlyWrites(*after, *image, {}));
  // A stored index of 200 matches no row, so both lookups give -1 instead of failing.
  image->MODEL.USER_CONFIG._Qp_selected_Index = 200;
  EXPECT_EQ(ShowMeterSize(*image, table), -1);
  EXPECT_EQ(SelectedFlowClass(*image, table), -1);
}

TEST_F(MeterSizeTest, SizeChangeRecomputesOutputIncrements) {
  const MeterSizeList &table = MeterSizeTable(dvt_Z7);
  auto image = PatternImage();
  image->MODEL.INFOA._TAR_CONFIG = 0;
  image->MODEL.INFOA._PIO_CFG = 0x1210; // channel 1 output E, channel 2 output V
  image->MODEL.INFOA._ENE_CFG = 0x01;
  image->MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF[0] = 0x05; // 0.0001 MWh
  image->MODEL.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF[1] = 0x00;
  image->MODEL.INFOA._PIO1_INC = 1; // 0.0001 MWh
  image->MODEL.INFOA._PIO2_INC = 1; // 0.001 m3
  RecordingHost host;
  ScopedHost scoped(&host);
  // The result is not checked; the test rests on each increment going from 1 to 10 once the size
  // moves to class 6.
  SelectMeterSize(*image, table, 20, dvt_Z7); // class 6: both lists start one entry later
  EXPECT_EQ(uint16_t(image->MODEL.INFOA._PIO1_INC), 10);
  EXPECT_EQ(uint16_t(image->MODEL.INFOA._PIO2_INC), 10);
}

TEST_F(MeterSizeTest, AnOverrideFileReplacesTheShippedTable) {
  // The # line is skipped and rows 0 and 1 share a name. So Count gives 3 rows but Names only 2,
  // row 1 takes list index 0, and Choice(1) is the row whose Index column holds 2.
  WriteOverride(dvt_Z7, "# maker's table\n"
                        "Index;Name;Reziai;Change\n"
                        "0;0,6-L110-100;0;1\n"
                        "1;0,6-L110-100;0;0\n"
                        "2;1-L110-100;1;0\n");
  RecordingHost host;
  ScopedHost scoped(&host);
  const MeterSizeList &table = MeterSizeTable(dvt_Z7);
  EXPECT_TRUE(TakeMeterSizeProblems().isEmpty());
  EXPECT_EQ(table.Count(), 3);
  EXPECT_EQ(table.Names(), (QStringList{"0,6-L110-100", "1-L110-100"}));
  EXPECT_EQ(table.Rows[1].ListIndex, 0);
  EXPECT_EQ(table.Choice(1)->Index, 2);
  EXPECT_EQ(table.Source, MeterSizeOverrideFile(dvt_Z7));
  EXPECT_EQ(MeterSizeTable(dvt_Z8).Names().size(), 20); // the other model keeps its shipped table
}

TEST_F(MeterSizeTest, ABadOverrideIsReportedAndTheShippedTableUsed) {
  WriteOverride(dvt_Z8, "Name;Reziai\n0,6-DN15-100;11\n");
  RecordingHost host;
  ScopedHost scoped(&host);
  const MeterSizeList &table = MeterSizeTable(dvt_Z8);
  const Notices problems = TakeMeterSizeProblems();
  ASSERT_EQ(problems.size(), 1);
  EXPECT_EQ(problems[0].Kind, MessageKind::Warning);
  EXPECT_TRUE(problems[0].Text.contains("line 2"));
  EXPECT_TRUE(problems[0].Text.contains("built-in"));
  EXPECT_TRUE(TakeMeterSizeProblems().isEmpty()) << "taken once";
  EXPECT_TRUE(host.Messages.isEmpty()) << "the front end shows it";
  EXPECT_EQ(table.Names().size(), 20);
  EXPECT_EQ(table.Source, ShippedMeterSizeFile(dvt_Z8));
}

TEST_F(MeterSizeTest, TheInstalledTableStandsBetweenTheUsersFileAndTheBuiltInOne) {
  const QByteArray installedTable = "Name;Reziai\n0,6-L110-100;0\n1-L110-100;1\n";
  const QByteArray usersTable = "Name;Reziai\n2,5-L130-100;3\n";
  const QByteArray badTable = "Name;Reziai\n0,6-L110-100;11\n";
  QTemporaryDir share;
  ASSERT_TRUE(share.isValid());
  const QString installedFile = share.filePath("sizes_z7.csv");
  struct Case {
    const char *Name;
    QByteArray Installed, Users; // empty: no such file
    int Names;                   // distinct sizes of the table in use
    QString Source;
    QStringList Warnings; // a part of each warning's text
  };
  // Cases run through the fallback order: user's file, installed file, built-in table. Each
  // rejected file adds one warning, in the order the files are tried, naming the table used next.
  const Case cases[] = {
      {"installed only", installedTable, {}, 2, installedFile, {}},
      {"the user's file wins", installedTable, usersTable, 1, MeterSizeOverrideFile(dvt_Z7), {}},
      {"a bad user's file falls back to the installed one", installedTable, badTable, 2, installedFile,
       {"installed size table is used"}},
      {"a bad installed file falls back to the built-in one", badTable, {}, 34, ShippedMeterSizeFile(dvt_Z7),
       {"built-in size table is used"}},
      {"both bad", badTable, badTable, 34, ShippedMeterSizeFile(dvt_Z7),
       {"installed size table is used", "built-in size table is used"}},
  };
  // The destructor clears the installed folder even when an ASSERT returns early, so later tests
  // never read from the deleted temporary directory.
  struct RestoreGuard {
    ~RestoreGuard() { SetInstalledDataFolder(QString()); }
  } restore; // also when an assertion ends the test
  SetInstalledDataFolder(share.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts with no override file, no installed file and a reloaded table, so only that
    // case's files decide the result.
    Clean();
    QFile::remove(installedFile);
    if (!c.Installed.isEmpty()) {
      QFile f(installedFile);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.Installed);
    }
    if (!c.Users.isEmpty())
      WriteOverride(dvt_Z7, c.Users);
    RecordingHost host;
    ScopedHost scoped(&host);
    const MeterSizeList &table = MeterSizeTable(dvt_Z7);
    EXPECT_EQ(table.Names().size(), c.Names);
    EXPECT_EQ(table.Source, c.Source);
    const Notices problems = TakeMeterSizeProblems();
    ASSERT_EQ(problems.size(), c.Warnings.size());
    for (int i = 0; i < c.Warnings.size(); ++i)
      EXPECT_TRUE(problems[i].Text.contains(c.Warnings[i])) << problems[i].Text.toStdString();
  }
  SetInstalledDataFolder(QString());
}

TEST(MeterSizeFile, RejectsWhatItCannotUseWithTheLine) {
  // Name and Reziai are followed by 31 constant columns, 33 in all; a row must fill all 31 or
  // none.
  const QByteArray header =
      "Name;Reziai;_Qf;_Qf_t;_Qz;_Qz_t;_RE;_RET;DeltaN;_T0;_Slenkstis;_ACAM_FIRE_CNT;"
      "_MV_LEVEL;_PWR_LEVEL;FLOW_QMIN;FLOW_QP;FLOW_QMAX;FLOW_QMIN_CHECK;FLOW_QMAX_CHECK;"
      "NOWA2_INC;NOWA2_FACTOR;NOWA2_VIF_0;NOWA2_VIF_1;COUNTER2_FACTOR;NOWA1_CFG;"
      "NOWA1_CFG_fakas;MBUS_FACTOR;NOWA1_INC;NOWA1_FACTOR;NOWA1_VIF_0;NOWA1_VIF_1;"
      "COUNTER1_FACTOR;Z8\n";
  const QByteArray good =
      "1-L110-100;1;1e9;0;0;0;0;0;0;1;2;3;4;5;0.1;1;2;0.2;1.9;2;1e6;16;0;1000;0;0;1;10;1e5;1;0;1;"
      "00 01 02 03 04 05 06 07 08 09 0A 0B 0C\n";
  struct Case {
    const char *Name;
    QByteArray Text;
    const char *Error; // nullptr: accepted
  } cases[] = {
      {"full row", header + good, nullptr},
      {"empty constants", header + "1-L110-100;1" + QByteArray(31, ';') + "\n", nullptr},
      {"some constants", header + "1-L110-100;1;1e9" + QByteArray(30, ';') + "\n", "line 2"},
      {"byte too large", header + QByteArray(good).replace(";2;3;4;5;", ";2;300;4;5;"), "_ACAM_FIRE_CNT"},
      {"twelve Z8 bytes", header + QByteArray(good).replace(" 0C", ""), "Z8"},
      {"float overflow", header + QByteArray(good).replace("1e9", "1e40"), "_Qf"},
      {"no name", "Name;Reziai\n;3\n", "no name"},
      {"no header", "", "no header"},
      {"header only", "Name;Reziai\n", "no sizes"},
      {"missing Reziai column", "Name;Code\nx;1\n", "line 1"},
      {"partial constant columns", "Name;Reziai;_Qf\nx;1;2\n", "some of the calibration"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    MeterSizeList table;
    QString error;
    const bool ok = ParseMeterSizeTable(c.Text, table, &error);
    if (!c.Error) {
      EXPECT_TRUE(ok) << error.toStdString();
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(c.Error)) << error.toStdString();
  }
  // A null error pointer is accepted. The good row's values land in row 0's constants: _T0 1,
  // _PWR_LEVEL 5, NOWA1_FACTOR 1e5, and Z8[12] is the thirteenth byte, 0x0C.
  MeterSizeList table;
  ASSERT_TRUE(ParseMeterSizeTable(header + good, table, nullptr));
  const FlowCalibration &k = table.Rows[0].CalibrationConstants;
  EXPECT_EQ(int32_t(k._T0), 1);
  EXPECT_EQ(uint8_t(k._PWR_LEVEL), 5);
  EXPECT_EQ(float(k.NOWA1_FACTOR), 1e5f);
  EXPECT_EQ(uint8_t(k.Z8[12]), 0x0C);
}

} // namespace
