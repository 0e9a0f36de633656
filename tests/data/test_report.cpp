// Reports: markers and sections, the filled page against a reviewed golden file, the UTF-16 file,
// and what happens with a broken template, an unwritable file and a failed open.

#include "data/archive_grid.h"
#include "data/report.h"
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The editor's shipped template, read with LoadResourceText; SmallGridMatchesTheGoldenPage needs
// it to begin with "<html>", because an absent file loads as "".
const QString kTemplateFile = QStringLiteral(Z7_FIXTURES_DIR "/../../src/editor/pages/report_template.htm");
const QString kGoldenFile = QStringLiteral(Z7_FIXTURES_DIR "/archive/report_small.htm");
// A fixed time keeps the output stable: under the German locale set in SetUp, NOW fills as
// "31.01.24 14:25:01", and ProposedReportName appends "_20240131_142501".
const QDateTime kNow(QDate(2024, 1, 31), QTime(14, 25, 1));

// A grid of `rows` (header row included) from row lists.
void Fill(ArchiveGridModel &grid, const QList<QStringList> &rows) {
  // SetSize takes columns, then rows, and the column count comes from the first row;
  // {{"Number","E"},{"1","5"}} gives 2 columns and 2 rows.
  grid.SetSize(int(rows.value(0).size()), int(rows.size()));
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < rows[r].size(); ++c)
      grid.SetCell(c, r, rows[r][c]);
}

// Gives "" when the file cannot be opened, a marker text when the first two bytes are not the
// little-endian byte order mark FF FE, and otherwise the remaining bytes as UTF-16.
QString ReadUtf16File(const QString &fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  const QByteArray bytes = f.readAll();
  if (!bytes.startsWith("\xFF\xFE"))
    return QStringLiteral("<no byte order mark>");
  // Halving the length drops an odd trailing byte; 10 bytes after the mark give 5 code units.
  return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                            (bytes.size() - 2) / 2);
}

// Each test gets a fresh temporary folder, a RecordingHost installed through ScopedHost for the
// test's duration, and the German default locale, which TearDown puts back.
class Report : public ::testing::Test {
protected:
  void SetUp() override {
    FSaved = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // 24-hour time, fixed separators
    ASSERT_TRUE(Dir.isValid());
  }
  void TearDown() override { QLocale::setDefault(FSaved); }

  QString Path(const char *name) const { return Dir.filePath(QString::fromLatin1(name)); }

  QTemporaryDir Dir;
  RecordingHost Recorder;
  // Members are built in declaration order, so Recorder already exists when Scope takes its
  // address, and Scope is destroyed first.
  ScopedHost Scope{&Recorder};
  Notices Problems; // what MakeReport reported


private:
  QLocale FSaved;
};

TEST(ReportMarkers, FillMarkerReplacesEveryOccurrenceOnce) {
  EXPECT_EQ(FillMarker("a[*X*]b[*X*]", "X", "1"), "a1b1");
  EXPECT_EQ(FillMarker("no marker [*Y*]", "X", "1"), "no marker [*Y*]");
  EXPECT_EQ(FillMarker("[*X*]", "X", "[*X*]"), "[*X*]"); // the inserted text is not searched
  // A null replacement deletes the marker.
  EXPECT_EQ(FillMarker("[*X*]", "X", QString()), "");
}

TEST(ReportMarkers, ExtractSection) {
  const SectionTags tags{"<S>", "</S>"};
  const struct {
    const char *Text, *Section, *Inner;
    bool Found;
  } cases[] = {
      {"ab<S>in</S>cd", "<S>in</S>", "in", true},
      {"<S>a<S>b</S>c</S>", "<S>a<S>b</S>", "ab", true}, // first start, first end after it
      {"x</S>y<S>z</S>", "<S>z</S>", "z", true},         // an end tag before the start is not the end
      {"no start</S>", "", "", false},
      {"<S>no end", "", "", false},
      {"", "", "", false},
  };
  for (const auto &c : cases) {
    const ReportSectionText s = ExtractSection(QString::fromLatin1(c.Text), tags);
    EXPECT_EQ(s.Section, QString::fromLatin1(c.Section)) << c.Text;
    EXPECT_EQ(s.Inner, QString::fromLatin1(c.Inner)) << c.Text;
    EXPECT_EQ(s.Found, c.Found) << c.Text;
  }
}

TEST_F(Report, SmallGridMatchesTheGoldenPage) {
  const QString templ = LoadResourceText(kTemplateFile);
  ASSERT_TRUE(templ.startsWith("<html>")) << "template file not found or not UTF-16 with BOM";
  ArchiveGridModel grid;
  // The cells carry HTML special characters and markers, to show that cell text is escaped and
  // never searched for markers after it is inserted.
  Fill(grid, {{"Number", "Energy, kWh", "Name <i>&amp;", "Flow, m\u00B3/h"},
              {"1", "123.4", "a<b>&\"c'", "[*DATA*]"},
              {"2", "[*NOW*] [*HEADER*] [*NAME*]", "<DATACELL>x</DATACELL>", ""}});
  const QString page = BuildReportText(templ, "Days statistic data", {&grid}, kNow);

  // The structure, independent of the golden file.
  EXPECT_EQ(page.count("<th") + page.count("background:yellow"), 4); // one header cell per column
  EXPECT_EQ(page.count("<tr>"), 3);                                  // header row and two rows
  // Two data rows of four columns give 8 cells.
  EXPECT_EQ(page.count("border-top:none"), 8);                       // one data cell per cell
  // Every section tag is consumed, whether as a start or an end tag.
  for (const char *tag : {"DATATABLE>", "HEADERCELL>", "DATAROW>", "DATACELL>"})
    EXPECT_FALSE(page.contains(QString::fromLatin1("<") + tag) ||
                 page.contains(QString::fromLatin1("</") + tag))
        << tag;
  // <, >, & and " are escaped, while the single quote stays as it is.
  EXPECT_TRUE(page.contains("a&lt;b&gt;&amp;&quot;c'"));
  // The "&amp;" already in the header is escaped again, so entities in cell text are not kept.
  EXPECT_TRUE(page.contains("Name &lt;i&gt;&amp;amp;"));
  EXPECT_TRUE(page.contains(">[*DATA*]<"));
  EXPECT_TRUE(page.contains(">[*NOW*] [*HEADER*] [*NAME*]<"));
  EXPECT_EQ(page.count("31.01.24 14:25:01"), 1); // NOW outside the table, once
  // Every newline must be preceded by a carriage return, so the page uses CRLF line ends
  // throughout.
  EXPECT_FALSE(page.contains(QRegularExpression("[^\r]\n")));

  QFile golden(kGoldenFile);
  // With Z7_WRITE_GOLDEN set, the golden file is rewritten from this page, as UTF-8, instead of
  // being compared.
  if (qEnvironmentVariableIsSet("Z7_WRITE_GOLDEN")) {
    ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
    golden.write(page.toUtf8());
  } else {
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << kGoldenFile.toStdString();
    // Comparing std::string values lets gtest print both texts when they differ.
    EXPECT_EQ(page.toStdString(), QString::fromUtf8(golden.readAll()).toStdString());
  }
}

TEST_F(Report, HeaderOnlyGridAndSeveralGrids) {
  // The DATATABLE section repeats once per grid, while NOW, which sits outside it, is filled once.
  const QString templ = "<p>[*NOW*]</p><DATATABLE><h1>[*NAME*]</h1><table><tr><HEADERCELL><th>[*HEADER*]</th>"
                        "</HEADERCELL></tr><DATAROW><tr><DATACELL><td>[*DATA*]</td></DATACELL></tr></DATAROW>"
                        "</table></DATATABLE>";
  ArchiveGridModel empty, two;
  Fill(empty, {{"Archive empty"}});
  Fill(two, {{"Number", "E"}, {"1", "5"}});
  // A grid with only a header row yields a table with no data rows, and the title "T&T" is escaped
  // in both copies.
  EXPECT_EQ(BuildReportText(templ, "T&T", {&empty, &two}, kNow),
            "<p>31.01.24 14:25:01</p>"
            "<h1>T&amp;T</h1><table><tr><th>Archive empty</th></tr></table>"
            "<h1>T&amp;T</h1><table><tr><th>Number</th><th>E</th></tr><tr><td>1</td><td>5</td></tr></table>");
}

TEST_F(Report, WritesUtf16WithByteOrderMarkAndOpensIt) {
  ArchiveGridModel grid;
  Fill(grid, {{"Number", "E"}, {"1", "\u0161"}});
  const QString templ = LoadResourceText(kTemplateFile);
  for (int type : {rfSpreadsheet, rfWordProcessor, rfHtml}) {
    const QString file = Path("r.htm");
    QStringList opened;
    const ReportResult r = MakeReport(
        type, file, "Title", {&grid}, templ, [&](const QString &f) { return opened << f, true; }, kNow, &Problems);
    EXPECT_EQ(r, ReportResult::Opened);
    EXPECT_EQ(opened, QStringList{file});
    // After the two-byte mark, the file holds exactly what BuildReportText produces.
    EXPECT_EQ(ReadUtf16File(file), BuildReportText(templ, "Title", {&grid}, kNow));
  }
  EXPECT_TRUE(Problems.isEmpty());
}

TEST_F(Report, FailedOpenKeepsTheFileAndNamesTheProgram) {
  ArchiveGridModel grid;
  Fill(grid, {{"Number"}, {"1"}});
  const QString templ = LoadResourceText(kTemplateFile);
  const struct {
    int Type;
    const char *Message;
  } cases[] = {{rfSpreadsheet, "Can't open MS Excel"}, {rfWordProcessor, "Can't open MS Word"}};
  for (const auto &c : cases) {
    Problems.clear();
    const QString file = Path("failed.xls");
    // Deleting the file first means the exists check below proves that this run wrote it.
    QFile::remove(file);
    EXPECT_EQ(MakeReport(
                  c.Type, file, "T", {&grid}, templ, [](const QString &) { return false; }, kNow, &Problems),
              ReportResult::OpenFailed);
    // A failed open still leaves the written report in place.
    EXPECT_TRUE(QFile::exists(file));
    ASSERT_EQ(Problems.size(), 1);
    EXPECT_EQ(Problems[0].Text, c.Message);
    EXPECT_EQ(Problems[0].Kind, MessageKind::Error);
  }
}

TEST_F(Report, BrokenOrEmptyTemplateWritesNothing) {
  ArchiveGridModel grid;
  Fill(grid, {{"Number"}, {"1"}});
  const QString good = LoadResourceText(kTemplateFile);
  bool opened = false;
  // The assignment yields true and also records that the opener was called.
  auto open = [&](const QString &) { return opened = true; };

  // Empty template: nothing written, nothing said.
  EXPECT_EQ(MakeReport(rfHtml, Path("empty.htm"), "T", {&grid}, QString(), open, kNow, &Problems),
            ReportResult::NoTemplate);
  EXPECT_FALSE(QFile::exists(Path("empty.htm")));
  EXPECT_TRUE(Problems.isEmpty());

  // A template lacking any end tag (or start tag) of its four sections: an error, no file.
  for (const SectionTags &tags : kReportSections) {
    for (const char *tag : {tags.Start, tags.End}) {
      Problems.clear();
      QString broken = good;
      // QString::remove deletes every occurrence of the tag, not just the first.
      broken.remove(QString::fromLatin1(tag));
      EXPECT_TRUE(BuildReportText(broken, "T", {&grid}, kNow).isEmpty()) << tag;
      EXPECT_EQ(MakeReport(rfHtml, Path("broken.htm"), "T", {&grid}, broken, open, kNow, &Problems),
                ReportResult::BadTemplate)
          << tag;
      EXPECT_FALSE(QFile::exists(Path("broken.htm"))) << tag;
      EXPECT_EQ(Problems.size(), 1) << tag;
    }
  }
  EXPECT_FALSE(opened);
}

TEST_F(Report, UnwritableFileShowsTheErrorAndOpensNothing) {
  ArchiveGridModel grid;
  Fill(grid, {{"Number"}, {"1"}});
  bool opened = false;
  // The folder does not exist inside the temporary directory, so the file cannot be created.
  const QString file = Path("missing-folder/r.xls");
  EXPECT_EQ(MakeReport(
                rfSpreadsheet, file, "T", {&grid}, LoadResourceText(kTemplateFile),
                [&](const QString &) { return opened = true; }, kNow, &Problems),
            ReportResult::WriteFailed);
  EXPECT_FALSE(opened);
  ASSERT_EQ(Problems.size(), 1);
  EXPECT_TRUE(Problems[0].Text.startsWith("Can't write the report file " + file));
  EXPECT_EQ(Problems[0].Kind, MessageKind::Error);
  // The error goes only into Problems; the host records no message.
  EXPECT_TRUE(Recorder.Messages.isEmpty()) << "the caller shows it";
}

TEST_F(Report, ResourceTextStopsAtNulAndHandlesByteOrder) {
  const QString le = Path("le.bin"), be = Path("be.bin"), none = Path("none.bin");
  auto write = [](const QString &name, const QByteArray &bytes) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  // The literal is split because a hex escape would swallow the following "a" as a hex digit. The
  // NUL code unit ends the text, so "c" is dropped.
  write(le, QByteArray("\xFF\xFE"
                       "a\0b\0\0\0c\0",
                       10));
  write(be, QByteArray("\xFE\xFF\0a\0b", 6));
  // Without a byte order mark, the bytes are read as little-endian.
  write(none, QByteArray("a\0b\0", 4));
  EXPECT_EQ(LoadResourceText(le), "ab");
  EXPECT_EQ(LoadResourceText(be), "ab");
  EXPECT_EQ(LoadResourceText(none), "ab");
  EXPECT_EQ(LoadResourceText(Path("absent")), "");
  // The proposed name is the title, then "_", then yyyyMMdd_hhmmss.
  EXPECT_EQ(ProposedReportName("Hours statistic data", kNow), "Hours statistic data_20240131_142501");
}

} // namespace
