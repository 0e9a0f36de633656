// z7cfg decode: hex input forms, plain and JSON output, and the refusal of damaged frames.

#include "test_util.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Prefixes "decode", so tests pass only the decode arguments and optional standard input.
Z7cfgRun RunDecode(const QStringList &args, const QByteArray &input = {}) {
  return RunZ7cfg(QStringList{"decode"} + args, input);
}

// Energy 12345 kWh, volume 0.001 m3 in storage 1, tariff 2 and subunit 1.
const char *kFrame = "68 1C 1C 68 08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00"
                     " 04 06 39 30 00 00 C4 60 13 01 00 00 00 E0 16";

TEST(DecodeCli, PlainOutputHasAHeaderAndOneLinePerRecord) {
  const Z7cfgRun r = RunDecode({kFrame});
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
  // One header line and one line per record: two records, three lines.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("ID 12345678  address 5  manufacturer KAM")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains("Energy = 12.345 MWh")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains("Volume1 = 0.001 m3")) << lines[2].toStdString();
}

TEST(DecodeCli, JsonOutputCarriesEveryField) {
  // Lower case, split over several arguments.
  const Z7cfgRun r = RunDecode(QStringList{"--json"} + QString(kFrame).toLower().split(' '));
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(r.Out.toUtf8()).object();
  EXPECT_EQ(o["id"].toInteger(), 12345678);
  EXPECT_EQ(o["address"].toInt(), 5);
  EXPECT_EQ(o["manufacturer"].toString(), "KAM");
  EXPECT_EQ(o["version"].toInt(), 0x1B);
  const QJsonArray records = o["records"].toArray();
  ASSERT_EQ(records.size(), 2);
  const QJsonObject e = records[0].toObject();
  EXPECT_EQ(e["index"].toInt(), 2);
  EXPECT_EQ(e["name"].toString(), "Energy");
  EXPECT_EQ(e["units"].toString(), "MWh");
  EXPECT_EQ(e["value"].toString(), "12.345");
  EXPECT_EQ(e["raw"].toInteger(), 12345);
  EXPECT_EQ(e["multiplier"].toDouble(), 1000.0);
  EXPECT_EQ(e["exponent"].toInt(), 3);
  EXPECT_EQ(e["header"].toString(), "04 06");
  const QJsonObject v = records[1].toObject();
  EXPECT_EQ(v["storage"].toInt(), 1);
  EXPECT_EQ(v["tariff"].toInt(), 2);
  EXPECT_EQ(v["subunit"].toInt(), 1);
  EXPECT_EQ(v["function"].toInt(), 0);
  EXPECT_EQ(v["header"].toString(), "C4 60 13");
}

TEST(DecodeCli, ReadsStandardInput) {
  QByteArray input = QByteArray(kFrame).toLower();
  // Mixes a newline, a tab and CRLF into the input; whitespace between bytes must be ignored.
  input.replace(" 04 06", "\n04\t06\r\n");
  // "-" names standard input.
  const Z7cfgRun r = RunDecode({"--json", "-"}, input);
  ASSERT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(r.Out.toUtf8()).object()["records"].toArray().size(), 2);
}

TEST(DecodeCli, FileOfFramesDecodesEveryGoodLineAndNamesTheBadOnes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("frames.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Physical lines: 1 comment, 2 good frame, 3 empty, 4 short frame with a trailing comment, 5
  // indented comment, 6 changed frame, 7 text, 8 frame without a final newline.
  file.write(QByteArray("# frames read at the test bench\n") + kFrame + "\n" +
             "\n"
             "68 03 03 68 53 FE 51 A2 16   # too short for data records\n"
             "  # indented comment\n" +
             QByteArray(kFrame).replace(" 04 06", " 04 07").replace(" E0 16", " E1 16") + "\n" +
             "not a frame\n" +
             // With "more records follow" at the end, no newline after the last line.
             "68 16 16 68 08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00 04 06 39 30 00 00 1F C7 16");
  file.close();

  const Z7cfgRun json = RunDecode({"--json", "--file", path});
  EXPECT_EQ(json.Exit, 1); // some lines were bad
  const QStringList lines = json.Out.split('\n', Qt::SkipEmptyParts);
  // Comments and empty lines give no output, so five of the eight lines print one JSON object
  // each, tagged with its physical line number.
  ASSERT_EQ(lines.size(), 5) << json.Out.toStdString();
  struct InputLine {
    int Line;
    const char *Error; // nullptr: decoded
    int Records;
    bool More;
  };
  const InputLine expected[] = {{2, nullptr, 2, false},
                            {4, "too short", 0, false},
                            {6, nullptr, 2, false},
                            {7, "not a hexadecimal digit", 0, false},
                            {8, nullptr, 1, true}};
  for (int i = 0; i < 5; ++i) {
    const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
    EXPECT_EQ(o["line"].toInt(), expected[i].Line) << lines[i].toStdString();
    if (expected[i].Error) {
      EXPECT_TRUE(o["error"].toString().contains(expected[i].Error)) << lines[i].toStdString();
      // Each bad line is also reported on standard error as "line N: ".
      EXPECT_TRUE(json.Err.contains(QString("line %1: ").arg(expected[i].Line))) << json.Err.toStdString();
    } else {
      EXPECT_FALSE(o.contains("error"));
      EXPECT_EQ(o["records"].toArray().size(), expected[i].Records);
      EXPECT_EQ(o["more_records_follow"].toBool(), expected[i].More);
    }
  }
  // The third frame's energy came from VIF 0x07 (10 kWh).
  EXPECT_EQ(QJsonDocument::fromJson(lines[2].toUtf8()).object()["records"][0]["value"].toString(), "123.45");

  const Z7cfgRun plain = RunDecode({"--file", path});
  EXPECT_EQ(plain.Exit, 1);
  EXPECT_EQ(plain.Out.count("ID 12345678"), 3) << plain.Out.toStdString();
  EXPECT_TRUE(plain.Out.contains("line 8\nID 12345678")) << plain.Out.toStdString();
  EXPECT_TRUE(plain.Out.contains("more records follow"));
  // Only the two bad lines, 4 and 7, appear on standard error.
  EXPECT_EQ(plain.Err.count("line "), 2) << plain.Err.toStdString();

  // Only good frames: exit 0. From standard input too.
  const Z7cfgRun good = RunDecode({"--json", "--file", "-"}, QByteArray(kFrame) + "\n" + kFrame + "\n");
  EXPECT_EQ(good.Exit, 0) << good.Err.toStdString();
  // One JSON line per good frame and nothing else.
  EXPECT_EQ(good.Out.count('\n'), 2);
  // A missing file, a file without frames, and a file with a frame on the command line too.
  EXPECT_EQ(RunDecode({"--file", dir.filePath("missing.txt")}).Exit, 1);
  // Input with only comments and blank lines holds no frame and fails with exit 1.
  EXPECT_EQ(RunDecode({"--file", "-"}, "# nothing\n\n").Exit, 1);
  // --file and a frame on the command line together, or --file without a value, are usage errors.
  EXPECT_EQ(RunDecode({"--file", path, kFrame}).Exit, 64);
  EXPECT_EQ(RunDecode({"--file"}).Exit, 64);
}

// --file reads a pipe, a FIFO or a device as a stream until its end, never judging it by its
// size; a line too long for a frame ends the reading, and a byte that is no character is named by
// its value.
TEST(DecodeCli, FileOfFramesIsReadAsAStream) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("frames.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The writer's open of the FIFO blocks until decode opens it for reading, so the thread is
  // joined only after the runs.
  std::thread writer([&] {
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
    const QByteArray text = QByteArray(kFrame) + "\n" + kFrame + "\n";
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(fd, text.constData(), size_t(text.size()));
      ::close(fd);
    }
  });
  const QString binary = dir.filePath("binary");
  {
    QFile f(binary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 300; ++i)
      f.write(QByteArray("\x7F" "ELF\x01\x02\n", 7));
    f.write(QByteArray("12\0" "34\n", 6));
  }
  struct Case {
    QStringList Args;
    QByteArray Input;
    int Exit;
    int Frames;        // decoded frames printed
    const char *Error; // in standard error (nullptr: none)
  };
  const Case cases[] = {
      {{"--json", "--file", fifo}, {}, 0, 2, nullptr},
      {{"--json", "--file", "/dev/stdin"}, QByteArray(kFrame) + "\n", 0, 1, nullptr},
      {{"--file", "/dev/zero"}, {}, 1, 0, "line 1 is longer than 4096 characters"},
      {{"--file", binary}, {}, 1, 0, "line 301: not a hexadecimal digit: byte 0x00\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const Z7cfgRun r = RunDecode(c.Args, c.Input);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err.toStdString();
    // JSON and plain output mark a decoded frame differently, so the marker counted depends on
    // --json.
    const int frames = int(r.Out.count(c.Args.contains("--json") ? "\"id\":12345678" : "ID 12345678"));
    EXPECT_EQ(frames, c.Frames) << r.Out.toStdString();
    if (c.Error) {
      EXPECT_TRUE(r.Err.contains(c.Error)) << r.Err.toStdString();
    } else {
      EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    }
    // Lines that are not frames must not leave blank lines on standard output.
    if (c.Frames == 0) {
      EXPECT_TRUE(r.Out.isEmpty()) << "no empty lines for lines that were no frames";
    }
  }
  writer.join();
}

TEST(DecodeCli, RefusesDamagedFrames) {
  struct Case {
    QString Hex;
    const char *Message;
  };
  const QString good = kFrame;
  const Case cases[] = {
      {QString(good).replace(0, 2, "10"), "bad start byte"},
      {QString(good).replace(9, 2, "67"), "bad start byte"},
      {QString(good).replace(3, 2, "1D"), "bad length"},
      {good + " 00", "bad length"},
      {QString(good).replace(good.size() - 5, 2, "BF"), "bad checksum"},
      {QString(good).replace(good.size() - 2, 2, "17"), "bad stop byte"},
      {"68 03 03 68 53 FE 51 A2 16", "too short"},
      {good + "0", "odd number"},
      {QString(good).replace(0, 1, "X"), "not a hexadecimal digit"},
  };
  for (const auto &c : cases) {
    const Z7cfgRun r = RunDecode({c.Hex});
    EXPECT_EQ(r.Exit, 1) << c.Hex.toStdString();
    EXPECT_TRUE(r.Err.contains(c.Message)) << c.Hex.toStdString() << ": " << r.Err.toStdString();
    EXPECT_TRUE(r.Out.isEmpty());
  }
  // No frame at all and an unknown option are both usage errors.
  EXPECT_EQ(RunDecode({}).Exit, 64);
  EXPECT_EQ(RunDecode({"--xml", kFrame}).Exit, 64);
}

} // namespace
