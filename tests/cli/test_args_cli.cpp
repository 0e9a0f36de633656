// z7cfg's command line: every bad option or value is refused with exit 64 before the line is opened,
// checked against the real program on a pseudo-terminal nothing answers on.

#include "test_util.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");

// A pseudo-terminal with nothing on it: whatever z7cfg sends stays in the master's input.
class QuietLine {
public:
  QuietLine() {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
      return;
    Path = QString::fromLocal8Bit(ptsname(FMaster));
    termios t{};
    tcgetattr(FMaster, &t);
    cfmakeraw(&t);
    tcsetattr(FMaster, TCSANOW, &t);
    // Held open so that the bytes a client wrote stay readable after it closed the line.
    FHold = ::open(Path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~QuietLine() {
    if (FHold >= 0)
      ::close(FHold);
    if (FMaster >= 0)
      ::close(FMaster);
  }
  bool Open() const { return FMaster >= 0 && FHold >= 0; }
  // The bytes sent on the line since the last call.
  QByteArray Sent() {
    QByteArray all;
    char buf[256];
    for (ssize_t n; (n = ::read(FMaster, buf, sizeof buf)) > 0;)
      all.append(buf, n);
    return all;
  }
  QString Path;

private:
  int FMaster = -1, FHold = -1;
};

struct BadLine {
  QStringList Args; // "PORT" stands for the quiet line
  const char *Word; // a word of the message
};

TEST(Z7cfgArguments, BadCommandLinesAreRefusedBeforeTheLineIsOpened) {
  QuietLine line;
  ASSERT_TRUE(line.Open());
  QTemporaryDir dir;
  const QString out = dir.filePath("out.defaultConfig");
  const QString fullWidth5 = QString(QChar(0xFF15));
  const BadLine cases[] = {
      // The broadcast and the reserved addresses; 253 belongs to --id.
      {{"set-address", "--port", "PORT", "--addr", "255", "50"}, "--addr"},
      {{"set-address", "--port", "PORT", "--addr", "251", "50"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", "252"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", "253"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", "256"}, "--addr"},
      // Numbers are ASCII digits and nothing else.
      {{"current", "--port", "PORT", "--addr", " 5"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", "+5"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", "-0"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", "0x12"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", "00000000000000000001"}, "--addr"},
      {{"current", "--port", "PORT", "--addr", fullWidth5}, "--addr"},
      {{"current", "--port", "PORT", "--baud", "2400 "}, "--baud"},
      {{"current", "--port", "PORT", "--timeout", "0"}, "--timeout"},
      {{"current", "--port", "PORT", "--id", "1234567"}, "--id"},
      {{"current", "--port", "PORT", "--id", " 1234567"}, "--id"},
      {{"current", "--port", "PORT", "--id", "1234567" + fullWidth5}, "--id"},
      // The commands' own values.
      {{"set-id", "--port", "PORT", " 123"}, "identification number"},
      {{"set-id", "--port", "PORT", "123456789"}, "identification number"},
      {{"set-id", "--port", "PORT", "12" + fullWidth5}, "identification number"},
      {{"set-address", "--port", "PORT", "251"}, "primary address"},
      {{"set-address", "--port", "PORT", "+5"}, "primary address"},
      {{"set-address", "--port", "PORT", "-5"}, "primary address"},
      {{"correct-clock", "--port", "PORT", "256"}, "clock correction"},
      {{"correct-clock", "--port", "PORT", "-256"}, "clock correction"},
      {{"correct-clock", "--port", "PORT", "-0"}, "clock correction"},
      {{"correct-clock", "--port", "PORT", "+7"}, "clock correction"},
      {{"set-pulse", "--port", "PORT", "1", "99999999999999999999"}, "too large"},
      {{"set-pulse", "--port", "PORT", "1", "00000000000000000001"}, "12,5"},
      {{"set-pulse", "--port", "PORT", "01", "5"}, "pulse input"},
      {{"set-pulse", "--port", "PORT", "1", "0.0000005"}, "at most 6 decimals"},
      {{"set-time", "--port", "PORT", "--utc-offset", "+1"}, "--utc-offset"},
      {{"archive", "--port", "PORT", "--kind", "day", "--count", "0x10", "--tidy"}, "--count"},
      {{"scan", "--port", "PORT", "--wait", "1e3"}, "--wait"},
      {{"program", "--port", "PORT", "--in", kSample, "--set-address", "251"}, "--set-address"},
      {{"program", "--port", "PORT", "--in", kSample, "--set-id", "+1234"}, "--set-id"},
      // An option once; a value never starts with "--".
      {{"set-address", "--port", "PORT", "--addr", "5", "--addr", "6", "50"}, "more than once"},
      {{"read", "--port", "PORT", "--out", out, "--out", out + "2"}, "more than once"},
      {{"archive", "--port", "PORT", "--kind", "day", "--kind", "month", "--tidy"}, "more than once"},
      {{"read", "--port", "PORT", "-v", "--verbose", "--out", out}, "more than once"},
      {{"read", "--port", "--addr", "5", "--out", out}, "--port"},
      {{"read", "--port", "PORT", "--out", "--retry"}, "--out"},
      {{"archive", "--port", "PORT", "--kind", "day", "--csv", "--tidy"}, "--csv"},
  };
  for (const BadLine &c : cases) {
    QStringList args = c.Args;
    args.replaceInStrings(QRegularExpression("^PORT$"), line.Path);
    SCOPED_TRACE(args.join(' ').toStdString());
    const Z7cfgRun r = RunZ7cfg(args, {}, 30000);
    EXPECT_EQ(r.Exit, 64) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QLatin1String(c.Word))) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("usage: z7cfg")) << r.Err.toStdString();
    EXPECT_EQ(line.Sent().toHex(' ').toStdString(), "") << "the line was used";
  }
  EXPECT_FALSE(QFile::exists(out));

  // The forms taken go out on the line (nothing answers: exit 1), so the rows above can fail.
  const Z7cfgRun taken =
      RunZ7cfg({"correct-clock", "--port", line.Path, "--addr", "0", "--timeout", "5", "-7"});
  EXPECT_EQ(taken.Exit, 1) << taken.Err.toStdString();
  EXPECT_FALSE(line.Sent().isEmpty());
}

TEST(Z7cfgArguments, EveryCommandHasHelp) {
  struct Case {
    const char *Command;
    const char *Usage;
  };
  const Case cases[] = {{"read", "usage: z7cfg read --port PATH"},
                        {"set-id", "usage: z7cfg set-id --port PATH"},
                        {"csv", "usage: z7cfg csv FILE OUT.csv"},
                        {"scan", "usage: z7cfg scan --port PATH"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Command);
    const Z7cfgRun r = RunZ7cfg({c.Command, "--help"});
    EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.startsWith(QLatin1String(c.Usage))) << r.Out.toStdString();
  }
  // --help anywhere among the options; the overview gives check's six outcomes.
  EXPECT_EQ(RunZ7cfg({"read", "--port", "/dev/null", "--help"}).Exit, 0);
  EXPECT_TRUE(RunZ7cfg({"--help"}).Out.contains("exits 0, 1, 2, 3, 4 or 5"));
}

// `csv FILE FILE` would replace the configuration file with its own dump: refused, also when the
// output reaches the file through a symbolic or a hard link.
TEST(Z7cfgArguments, CsvRefusesTheConfigurationFileAsItsOutput) {
  QTemporaryDir dir;
  const QString file = dir.filePath("meter.defaultConfig");
  ASSERT_TRUE(QFile::copy(kSample, file));
  ASSERT_TRUE(QFile::link(file, dir.filePath("soft.csv")));
  ASSERT_EQ(
      ::link(QFile::encodeName(file).constData(), QFile::encodeName(dir.filePath("hard.csv")).constData()),
      0);
  QFile sample(kSample);
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray original = sample.readAll();
  for (const QString &output :
       {file, dir.filePath("soft.csv"), dir.filePath("hard.csv"), dir.filePath("./meter.defaultConfig")}) {
    SCOPED_TRACE(output.toStdString());
    const Z7cfgRun r = RunZ7cfg({"csv", file, output});
    EXPECT_EQ(r.Exit, 64) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("configuration file itself")) << r.Err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == original);
  }
}

} // namespace
