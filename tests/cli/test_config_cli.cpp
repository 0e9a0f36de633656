// z7cfg's configuration-file commands, run as the real program.

#include "test_util.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The fixture file whose length, contents and CSV dump the tests compare against.
const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");

QByteArray ReadAll(const QString &path) {
  QFile f(path);
  // An empty array on failure makes a missing file fail the comparison instead of stopping the
  // test.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Z7cfg, CheckGivesTheFourOutcomes) {
  QTemporaryDir dir;
  const QByteArray good = ReadAll(kSample);
  // 2965 bytes is the valid length, which the short and long cases miss by one byte each way.
  ASSERT_EQ(good.size(), 2965);
  QByteArray bad = good;
  // Flipping bit 0x40 of byte 100 keeps the length right but spoils the CRC, giving exit 1.
  bad[100] = char(bad[100] ^ 0x40);
  struct Case {
    const char *Name;
    QByteArray Bytes;
    int Exit;
    const char *Text;
  };
  // Exit codes: 0 good, 1 bad CRC, 2 wrong length, and 3 (below) missing file.
  const Case cases[] = {{"good", good, 0, "OK\n"},
                        {"bad", bad, 1, "Bad file CRC\n"},
                        {"short", good.left(2964), 2, "Bad file length\n"},
                        {"long", good + 'x', 2, "Bad file length\n"}};
  for (const Case &c : cases) {
    const QString file = dir.filePath(c.Name);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.Bytes);
    f.close();
    const Z7cfgRun r = RunZ7cfg({"check", file});
    EXPECT_EQ(r.Exit, c.Exit) << c.Name;
    EXPECT_EQ(r.Out, c.Text) << c.Name;
  }
  const Z7cfgRun missing = RunZ7cfg({"check", dir.filePath("missing")});
  EXPECT_EQ(missing.Exit, 3);
  EXPECT_EQ(missing.Out, "File not exists\n");
}

TEST(Z7cfg, CsvWritesTheDump) {
  QTemporaryDir dir;
  // The "sub" folder does not exist yet; exit 0 together with matching contents shows it is
  // created.
  const QString out = dir.filePath("sub/sample.csv");
  const Z7cfgRun r = RunZ7cfg({"csv", kSample, out});
  EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_TRUE(ReadAll(out) == ReadAll(Z7_FIXTURES_DIR "/image/z7_sample.csv"));

  const Z7cfgRun missing = RunZ7cfg({"csv", dir.filePath("none"), out});
  EXPECT_EQ(missing.Exit, 3);
  EXPECT_TRUE(missing.Err.contains("File not exists"));

  // An empty regular file at the spot where the output's folder should be makes the write fail
  // with exit 1.
  QFile blocker(dir.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const Z7cfgRun unwritable = RunZ7cfg({"csv", kSample, dir.filePath("blocker/x.csv")});
  EXPECT_EQ(unwritable.Exit, 1);
  EXPECT_TRUE(unwritable.Err.contains("cannot write"));
}

// A FIFO given as the configuration file is refused before it is opened (opening it would wait
// for a writer for ever); an unreadable file says so rather than blaming its length. An output
// that cannot be written is found before the line is opened (the port named here does not exist,
// so a later check would report the port instead).
TEST(Z7cfg, FilesThatAreNotRegularOrNotReadable) {
  QTemporaryDir dir;
  FifoWatch fifo(dir.filePath("pipe"));
  ASSERT_TRUE(fifo.Created());
  const QString ids = dir.filePath("ids.txt");
  {
    QFile f(ids);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345678 5\n");
  }
  // A port path that does not exist, so any check that reaches the port reports the port instead
  // of the output.
  const QString noPort = dir.filePath("no-such-tty");
  struct Case {
    QStringList Args;
    int Exit;
    const char *Text;
  };
  // check and csv refuse a FIFO or a folder with exit 5. The line commands report output problems
  // with exit 1.
  const Case cases[] = {
      {{"check", dir.filePath("pipe")}, 5, "Not a regular file"},
      {{"check", dir.path()}, 5, "Not a regular file"},
      {{"csv", dir.filePath("pipe"), dir.filePath("out.csv")}, 5, "Not a regular file"},
      {{"write", "--port", dir.filePath("no-such-tty"), "--in", dir.filePath("pipe")},
       1,
       "Not a regular file"},
      {{"read", "--port", noPort, "--out", dir.path()}, 1, "Is a folder"},
      {{"read", "--port", noPort, "--out", dir.filePath("pipe")}, 1, "Not a regular file"},
      {{"read", "--port", noPort, "--out", dir.filePath("none/x.defaultConfig")}, 1, "No such folder"},
      {{"archive", "--port", noPort, "--kind", "day", "--csv", dir.filePath("none/a.csv")}, 1, "No such folder"},
      {{"archive", "--port", noPort, "--kind", "day", "--csv", dir.path()}, 1, "Is a folder"},
      {{"program", "--port", noPort, "--in", kSample, "--ids", ids, "--yes", "--log", dir.path()}, 1, "Is a folder"},
      {{"program", "--port", noPort, "--in", kSample, "--ids", ids, "--yes", "--log", dir.filePath("pipe")},
       1,
       "Not a regular file"},
  };
  for (const Case &c : cases) {
    const Z7cfgRun r = RunZ7cfg(c.Args, {}, 20000);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args.join(' ').toStdString() << r.Err.toStdString();
    EXPECT_TRUE((r.Out + r.Err).contains(c.Text)) << c.Args.join(' ').toStdString();
  }
  // Nothing opened the FIFO for reading, which would have waited for a writer.
  EXPECT_FALSE(fifo.Opened());
  // The refused csv run left no output file behind.
  EXPECT_FALSE(QFile::exists(dir.filePath("out.csv")));

  // Readable by nobody but its owner (the tests drop root's rights for this run).
  ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ExeGroup | QFile::ExeOther));
  const QString locked = dir.filePath("locked.defaultConfig");
  ASSERT_TRUE(QFile::copy(kSample, locked));
  // Write-only for the owner: the file exists but cannot be read, so check must give exit 4 and
  // not a length error.
  ASSERT_TRUE(QFile::setPermissions(locked, QFile::WriteOwner));
  const Z7cfgRun r = RunZ7cfgUnprivileged({"check", locked});
  EXPECT_EQ(r.Exit, 4) << r.Err.toStdString();
  EXPECT_EQ(r.Out, "File not readable\n");
}

// The dump goes to a device as it is: /dev/stdout is the program's standard output.
TEST(Z7cfg, CsvToStandardOutput) {
  // Output through a device path must be written to it as is, so it arrives on standard output.
  const Z7cfgRun r = RunZ7cfg({"csv", kSample, "/dev/stdout"});
  EXPECT_EQ(r.Exit, 0) << r.Err.toStdString();
  EXPECT_TRUE(r.Out.toUtf8() == ReadAll(Z7_FIXTURES_DIR "/image/z7_sample.csv"));
}

TEST(Z7cfg, VersionIsTheBuildsProjectVersion) {
  struct Case {
    QStringList Args;
    int Exit;
    QString Out;
  };
  // Any extra argument after either spelling gives exit 64 with nothing on standard output.
  const Case cases[] = {
      {{"version"}, 0, "z7cfg " Z7_VERSION "\n"},
      {{"--version"}, 0, "z7cfg " Z7_VERSION "\n"},
      {{"--version", "x"}, 64, ""},
      {{"version", "x"}, 64, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const Z7cfgRun r = RunZ7cfg(c.Args);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_EQ(r.Out, c.Out);
  }
  EXPECT_TRUE(RunZ7cfg({"--help"}).Out.contains("z7cfg --help | --version"));
}

TEST(Z7cfg, BadArgumentsPrintUsage) {
  const QStringList bad[] = {
      {"check"}, {"check", "a", "b"}, {"csv", kSample}, {"csv"}, {"csv", "a", "b", "c"}};
  for (const QStringList &args : bad) {
    const Z7cfgRun r = RunZ7cfg(args);
    EXPECT_EQ(r.Exit, 64) << args.join(' ').toStdString();
    EXPECT_TRUE(r.Err.contains("usage: z7cfg")) << args.join(' ').toStdString();
  }
  const Z7cfgRun help = RunZ7cfg({"--help"});
  EXPECT_EQ(help.Exit, 0);
  EXPECT_TRUE(help.Out.contains("check FILE"));
  EXPECT_TRUE(help.Out.contains("csv FILE OUT.csv"));
}
