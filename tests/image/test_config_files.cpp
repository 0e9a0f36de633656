/*
 * Exercises loading and storing of the .defaultConfig file and the CSV dump of an image. A valid
 * file is the 2965-byte image itself, whose last two bytes hold a file CRC over the first 2963.
 * Loading must reject a wrong length, a wrong CRC, a missing path or anything that is not a
 * regular file, and must then leave the target untouched. Storing writes UTC index, battery
 * lifetime and CRC into the image before the file. The fixture points Z7_DATA_DIR at a temporary
 * folder and installs a RecordingHost, so tests can check that nothing was shown; TearDown
 * restores the variable and the C locale.
 */
#include "image/checksums.h"
#include "image/config_files.h"
#include "core/settings.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");
const QString kSampleCsv = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.csv");

QByteArray ReadAll(const QString &path) {
  QFile f(path);
  // Gives an empty array when the file cannot be opened, so a missing file shows up as a failed
  // comparison.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  // An ASSERT in a void helper only leaves the helper; the test goes on after a failed open.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}
QByteArray ImageBytes(const ConfigurationImage &image) {
  // The whole struct as bytes; the tests expect this to be 2965 bytes, the same as a file.
  return QByteArray(reinterpret_cast<const char *>(&image), sizeof image);
}

// Members of the packed image are passed by value: gtest's macros bind references, which a
// misaligned member cannot take.
class ConfigFiles : public ::testing::Test {
protected:
  // The data folder is redirected before anything runs, because LastConfigurationFileName reads it
  // and must not touch the real one.
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSavedDataDir = qgetenv("Z7_DATA_DIR");
    qputenv("Z7_DATA_DIR", FDir.path().toUtf8());
    SetHost(&FHost);
    FImage = std::make_unique<ConfigurationImage>();
  }
  void TearDown() override {
    // The global host is cleared before FHost, a member, is destroyed after TearDown.
    SetHost(nullptr);
    qputenv("Z7_DATA_DIR", FSavedDataDir);
    // Tests switch the default locale (Lithuanian), and this reset keeps that from leaking into
    // later tests.
    QLocale::setDefault(QLocale::c());
  }
  QString Path(const QString &name) const { return FDir.filePath(name); }

  QTemporaryDir FDir;
  QByteArray FSavedDataDir;
  RecordingHost FHost;
  std::unique_ptr<ConfigurationImage> FImage;
};

} // namespace

// The sample was built by tests/fixtures/image/make_z7_sample.py with its own CRC code: every block
// checksum in it must already be right.
TEST_F(ConfigFiles, SampleLoadsAndItsBlockChecksumsAgree) {
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  EXPECT_EQ(ImageBytes(*FImage), ReadAll(kSample));
  // The fab number is read from INFOA's bytes; the CSV file name test below shows byte 3 is the
  // most significant.
  EXPECT_EQ(DeviceFabNumber(*FImage), 0x12345678u);
  EXPECT_EQ(FImage->DEVICE_MODELS, modelKUVRA);
  EXPECT_EQ(FImage->UTCIndex, 2);
  EXPECT_EQ(int32_t(FImage->BatteryLifeTime), 10);
  Notices problems;
  // The fixture file was generated with its block checksums already correct, so a check after
  // reading must find nothing.
  EXPECT_FALSE(CheckConfigCrcs(FImage.get(), &problems, CrcPurpose::AfterRead));
  EXPECT_TRUE(problems.isEmpty());
}

TEST_F(ConfigFiles, StoreAndLoadGiveTheSameBytes) {
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  const QString file = Path("copy.defaultConfig");
  // UTC index 2 and lifetime "10" are the sample's own values, so the stored file must equal the
  // sample byte for byte.
  EXPECT_TRUE(StoreDeviceConfiguration(file, FImage.get(), 2, "10"));
  EXPECT_EQ(ReadAll(file), ReadAll(kSample));

  // UTCIndex, BatteryLifeTime and CRC16 change in the image itself.
  EXPECT_TRUE(StoreDeviceConfiguration(file, FImage.get(), -3, " 12 "));
  // -3 is stored as a byte in two's complement: 256 - 3 = 0xFD.
  EXPECT_EQ(FImage->UTCIndex, 0xFD);
  // The lifetime text is trimmed before conversion: " 12 " gives 12.
  EXPECT_EQ(int32_t(FImage->BatteryLifeTime), 12);
  // The file CRC covers bytes 0..2962, and the image itself is updated.
  EXPECT_EQ(uint16_t(FImage->CRC16), FileCrc(FImage.get(), 2963));
  auto back = std::make_unique<ConfigurationImage>();
  EXPECT_EQ(LoadConfiguration(file, back.get()), lrOK);
  EXPECT_EQ(ImageBytes(*back), ImageBytes(*FImage));
  EXPECT_TRUE(FHost.Messages.isEmpty());
}

TEST_F(ConfigFiles, EveryLoadResult) {
  const QByteArray good = ReadAll(kSample);
  ASSERT_EQ(good.size(), 2965);
  struct Case {
    const char *Name;
    QByteArray Bytes;
    int Result;
  };
  // Flips the low bit of one byte of a good file.
  auto changed = [&](int at) {
    QByteArray b = good;
    b[at] = char(b[at] ^ 0x01);
    return b;
  };
  // Length is checked before the CRC: an empty file reports a bad length, not a bad CRC. Changes
  // at the start, in the middle, at the last data byte or in either CRC byte all give a bad CRC.
  const Case cases[] = {
      {"good", good, lrOK},
      {"2964 bytes", good.left(2964), lrBadFileLength},
      {"2966 bytes", good + '\0', lrBadFileLength},
      {"empty", QByteArray(), lrBadFileLength},
      {"byte 0", changed(0), lrBadFileCrc},
      {"byte 1552", changed(1552), lrBadFileCrc},
      {"byte 2962", changed(2962), lrBadFileCrc},
      {"checksum low", changed(2963), lrBadFileCrc},
      {"checksum high", changed(2964), lrBadFileCrc},
  };
  for (const Case &c : cases) {
    const QString file = Path(QString(c.Name) + ".defaultConfig");
    WriteAll(file, c.Bytes);
    auto target = std::make_unique<ConfigurationImage>();
    // 0x5A fill shows any byte a failed load would have written.
    std::memset(target.get(), 0x5A, sizeof *target);
    EXPECT_EQ(LoadConfiguration(file, target.get()), c.Result) << c.Name;
    // A null target validates the file only, with the same result.
    EXPECT_EQ(LoadConfiguration(file, nullptr), c.Result) << c.Name;
    if (c.Result != lrOK) {
      EXPECT_EQ(ImageBytes(*target), QByteArray(2965, 0x5A)) << c.Name << ": target touched";
    }
  }
  EXPECT_EQ(LoadConfiguration(Path("missing.defaultConfig"), FImage.get()), lrFileNotExists);
  // An empty path counts as a missing file.
  EXPECT_EQ(LoadConfiguration(QString(), FImage.get()), lrFileNotExists);
  // A folder with the config name must be reported as not a regular file.
  QDir(FDir.path()).mkdir("folder.defaultConfig");
  EXPECT_EQ(LoadConfiguration(Path("folder.defaultConfig"), FImage.get()), lrNotRegularFile);
}

// A FIFO or a device is refused before it is opened: opening a FIFO waits for a writer, and a
// device may never end.
TEST_F(ConfigFiles, NonRegularFilesAreRefusedUnopened) {
  // FifoWatch creates the FIFO and, from its use here, records whether it was opened and whether
  // it is still a FIFO.
  FifoWatch fifo(Path("pipe.defaultConfig"));
  ASSERT_TRUE(fifo.Created());
  std::memset(FImage.get(), 0x5A, sizeof *FImage);
  // /dev/zero is a character device that reads forever, so it must be refused by its type, not by
  // its length.
  for (const QString &path : {Path("pipe.defaultConfig"), QStringLiteral("/dev/zero")}) {
    EXPECT_EQ(LoadConfiguration(path, FImage.get()), lrNotRegularFile) << path.toStdString();
    EXPECT_EQ(LoadConfiguration(path, nullptr), lrNotRegularFile) << path.toStdString();
  }
  // Proves the type check happens before any open, since an open would wait for a writer.
  EXPECT_FALSE(fifo.Opened());
  EXPECT_EQ(ImageBytes(*FImage), QByteArray(2965, 0x5A));
  Notices problems;
  // The reporting variant adds exactly one Error notice, with the same result code.
  EXPECT_EQ(LoadConfigurationReporting(Path("pipe.defaultConfig"), FImage.get(), &problems), lrNotRegularFile);
  EXPECT_EQ(problems, (Notices{{MessageKind::Error, "Not a regular file"}}));
}

// The writer never renames its temporary file over something that is not a regular file; a CSV
// dump goes straight into a FIFO or a device (/dev/stdout), which stays what it was.
TEST_F(ConfigFiles, WritersLeaveNonRegularTargetsInPlace) {
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  {
    FifoWatch fifo(Path("store.pipe"));
    ASSERT_TRUE(fifo.Created());
    QString problem;
    // Storing onto a FIFO fails with a message and must not rename the temporary file over it.
    EXPECT_FALSE(StoreDeviceConfiguration(Path("store.pipe"), FImage.get(), 2, "10", &problem));
    EXPECT_TRUE(problem.contains("Not a regular file")) << problem.toStdString();
    EXPECT_TRUE(fifo.StillAFifo());
  }
  QDir(FDir.path()).mkdir("folder");
  QString error;
  // WriteInto allows writing into special targets, but a folder is still refused and stays a
  // folder.
  EXPECT_FALSE(WriteFileAtomically(Path("folder"), "x", &error, SpecialTarget::WriteInto));
  EXPECT_EQ(error, "Not a regular file");
  EXPECT_TRUE(QFileInfo(Path("folder")).isDir());

  // The dump into a FIFO with a reader on the other end.
  const QString pipe = Path("dump.pipe");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  // The read end is opened non-blocking first, so this open returns at once and the writer's open
  // for writing finds a reader.
  const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> finished{false};
  bool written = false;
  // The dump runs in another thread, because the pipe holds only a limited amount and the writer
  // would block unless this thread drains it.
  std::thread writer([&] {
    written = StoreConfigurationCSV(pipe, *FImage);
    finished = true;
  });
  QByteArray received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // finished is read before the drain, so once it is true, everything the writer wrote is
    // already in the pipe and is collected by this last pass.
    const bool last = finished;
    char buf[4096];
    ssize_t n;
    // With O_NONBLOCK, read returns -1 when the pipe is empty, which ends the inner loop without
    // waiting.
    while ((n = ::read(reader, buf, sizeof buf)) > 0)
      received.append(buf, n);
    // The 30 s deadline stops the loop if the writer never finishes; join still waits for it.
    if (last || std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.join();
  ::close(reader);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, ConfigurationCSV(*FImage));
  struct stat st {};
  // lstat does not follow a link, so this sees whether the FIFO itself was replaced.
  ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

TEST_F(ConfigFiles, ReadOnlyFileLoads) {
  const QString file = Path("readonly.defaultConfig");
  ASSERT_TRUE(QFile::copy(kSample, file));
  // Read-only for everyone: a load must open the file for reading only and must not change it.
  ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  EXPECT_EQ(LoadConfiguration(file, FImage.get()), lrOK);
  EXPECT_EQ(ReadAll(file), ReadAll(kSample));
}

TEST_F(ConfigFiles, LoadConfigurationReportingGivesOneMessagePerFailure) {
  WriteAll(Path("short"), QByteArray(10, 0));
  QByteArray bad = ReadAll(kSample);
  // One changed data byte keeps the length right, so only the CRC fails.
  bad[5] = char(bad[5] + 1);
  WriteAll(Path("bad"), bad);
  Notices problems;
  // A successful load adds no notice; each failure below adds one, in call order.
  EXPECT_EQ(LoadConfigurationReporting(kSample, FImage.get(), &problems), lrOK);
  EXPECT_EQ(LoadConfigurationReporting(Path("bad"), FImage.get(), &problems), lrBadFileCrc);
  EXPECT_EQ(LoadConfigurationReporting(Path("short"), FImage.get(), &problems), lrBadFileLength);
  EXPECT_EQ(LoadConfigurationReporting(Path("none"), FImage.get(), &problems), lrFileNotExists);
  EXPECT_EQ(problems, (Notices{{MessageKind::Error, "Bad file CRC"},
                               {MessageKind::Error, "Bad file length"},
                               {MessageKind::Error, "File not exists"}}));
  EXPECT_TRUE(FHost.Messages.isEmpty()) << "the caller shows them";
}

TEST_F(ConfigFiles, BadBatteryLifetimeStoresNothingAndSaysSo) {
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  const QByteArray before = ImageBytes(*FImage);
  const QString file = Path("kept.defaultConfig");
  ASSERT_TRUE(QFile::copy(kSample, file));
  // Non-numbers, an empty text, a fraction and a value beyond 32-bit int range must all be refused
  // with a message naming the battery life time.
  for (const char *text : {"ten", "", "10.5", "99999999999"}) {
    QString problem;
    EXPECT_FALSE(StoreDeviceConfiguration(file, FImage.get(), 5, text, &problem)) << text;
    EXPECT_TRUE(problem.contains("battery life time")) << text;
  }
  // A refused store changes neither the image nor the existing file.
  EXPECT_EQ(ImageBytes(*FImage), before);
  EXPECT_EQ(ReadAll(file), ReadAll(kSample)); // the previous file is intact
  EXPECT_FALSE(StoreDeviceConfiguration(Path("new.defaultConfig"), FImage.get(), 2, "x"));
  // A refused store does not create a new file either.
  EXPECT_FALSE(QFile::exists(Path("new.defaultConfig")));
}

TEST_F(ConfigFiles, UnwritableFolderIsReported) {
  // A plain file where the parent folder should be makes the store fail.
  WriteAll(Path("blocker"), "a file where a folder is expected");
  const QString file = Path("blocker/conf.defaultConfig");
  QString problem;
  EXPECT_FALSE(StoreDeviceConfiguration(file, FImage.get(), 2, "10", &problem));
  // The message quotes the path in the platform's native separators.
  EXPECT_TRUE(problem.startsWith("Configuration not stored to \"" + QDir::toNativeSeparators(file)))
      << problem.toStdString();
}

TEST_F(ConfigFiles, FileNames) {
  // The last-configuration file lives in the data folder, here the temporary one.
  EXPECT_EQ(LastConfigurationFileName(), FDir.path() + "/LastConfiguration.defaultConfig");
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  // The name shows the fab number in hex with byte 3 first: setting byte 3 to 0xAB gives
  // "AB345678".
  EXPECT_EQ(ConfiguredDumpFileName(*FImage), "Configured 12345678.csv");
  FImage->MODEL.INFOA._DEVICE_FAB_NUMBR[3] = 0xAB;
  EXPECT_EQ(ConfiguredDumpFileName(*FImage), "Configured AB345678.csv");
  // The name is a counter with ".csv"; chopped(4) removes that suffix, and the next call must give
  // the counter plus one.
  const int first = NextMakeCsvFileName().chopped(4).toInt();
  EXPECT_EQ(NextMakeCsvFileName(), QString("%1.csv").arg(first + 1));
}

// The golden file was reviewed by hand against the sample's values (see make_z7_sample.py).
TEST_F(ConfigFiles, CsvDumpMatchesTheGoldenFile) {
  QLocale::setDefault(QLocale::c());
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  const QByteArray dump = ConfigurationCSV(*FImage);
  const QByteArray golden = ReadAll(kSampleCsv);
  // On mismatch the dump is also copied to the system temp folder, because FDir is deleted when
  // the test ends.
  if (dump != golden) {
    WriteAll(Path("actual.csv"), dump);
    QFile::copy(Path("actual.csv"), QDir::tempPath() + "/z7_sample.actual.csv");
  }
  EXPECT_TRUE(dump == golden) << "actual dump left in " << qPrintable(QDir::tempPath())
                              << "/z7_sample.actual.csv";
}

TEST_F(ConfigFiles, CsvDumpShape) {
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  const QString text = ConfigurationCSVText(*FImage);
  ASSERT_TRUE(text.endsWith("\r\n"));
  // Lines end in CR LF; the final CR LF is cut before splitting so no empty last line appears.
  const QStringList lines = text.chopped(2).split("\r\n");
  // 6 lines of heading, 14 + 41 + 17 + 34 + 24 + 16 + 17 + 1 + 1 + 1 rows, 9 separators between blocks.
  EXPECT_EQ(lines.size(), 6 + 166 + 9);
  EXPECT_EQ(lines[1], QString(37, '-'));
  EXPECT_EQ(lines[2], "DEVICE_FAB_NUMBR;12345678");
  EXPECT_EQ(lines[3], "BuildTime;20081201");
  EXPECT_EQ(lines[4], "DeviceName;7ZROKLEZ");
  EXPECT_EQ(lines.last().left(40), "RADIO.RadioMeterVIFDIF;__u8[256];0x8180;");
  EXPECT_FALSE(text.contains("\n\r")) << "bare line feeds";

  // Texts of a damaged file never break the lines: they are quoted like any other field.
  std::memcpy(FImage->DeviceName, "7ZR\nK;\"", 8);
  const QStringList damaged = ConfigurationCSVText(*FImage).chopped(2).split("\r\n");
  // The bare line feed stays inside the quoted field, so splitting on CR LF still gives the same
  // number of lines.
  EXPECT_EQ(damaged.size(), lines.size());
  // The field is quoted and its quote doubled, as in CSV.
  EXPECT_EQ(damaged[4], "DeviceName;\"7ZR\nK;\"\"\"");
}

TEST_F(ConfigFiles, CsvFloatsUseTheLocaleDecimalSeparator) {
  ASSERT_EQ(LoadConfiguration(kSample, FImage.get()), lrOK);
  QLocale::setDefault(QLocale(QLocale::Lithuanian, QLocale::Lithuania));
  const QString text = ConfigurationCSVText(*FImage);
  // Float values are written with two decimals and the default locale's decimal comma.
  EXPECT_TRUE(text.contains("\r\nTEMPCALIBRATION._R1_REF2;__f32;0x1004;0x430A8000;138,50\r\n"));
  // A large value is not grouped.
  EXPECT_TRUE(text.contains(";0x41F00000;30,00;")) << "Qxt[3]";
  // A negative 16-bit value is shown both as its raw hex and as a signed number.
  EXPECT_TRUE(text.contains("\r\nFLOWCALIBRATION._DELTA_T0;__s16;0xFD9C;0xFFD6;-42\r\n"));
}

TEST_F(ConfigFiles, CsvStoreCreatesTheFolderAndDropsFailuresQuietly) {
  const QString file = Path("dumps/deeper/dump.csv");
  // Missing folders on the path are created.
  EXPECT_TRUE(StoreConfigurationCSV(file, *FImage));
  EXPECT_EQ(ReadAll(file), ConfigurationCSV(*FImage));
  WriteAll(Path("blocker"), "x");
  // A failed CSV store returns false and shows nothing.
  EXPECT_FALSE(StoreConfigurationCSV(Path("blocker/dump.csv"), *FImage));
  EXPECT_TRUE(FHost.Messages.isEmpty());
}
