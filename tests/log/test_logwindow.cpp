/*
 * Tests of the log window: each test opens a shown window through OpenLog, feeds it with LOG and
 * FillText, then calls Flush or runs the event loop before reading the text area back. Lines gives
 * it paragraph by paragraph and Runs gives one paragraph's formatted fragments. OpenLog's
 * destructor closes the window and delivers pending deferred deletes, so no window outlives its
 * test. The tests expect LogActive and Instance to follow a shown window only, and expect nothing
 * logged while none is shown to appear later.
 */
#include "log/logwindow.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBlock>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A shown log window, closed (and so destroyed) at the end of the test.
struct OpenLog {
  // A QPointer turns null once the window is deleted, so the destructor and the tests can tell a
  // window already closed and destroyed.
  QPointer<LogWindow> W;
  explicit OpenLog(bool hex = true, bool parse = true) : W(new LogWindow(hex, parse)) { W->show(); }
  ~OpenLog() {
    if (W)
      W->close();
    // Closing only posts the deletion; delivering DeferredDelete events here destroys the window
    // before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  LogWindow *operator->() const { return W; }
  QCheckBox *Box(const char *name) const { return W->findChild<QCheckBox *>(name); }
};

// One string per QTextBlock; a document always holds at least one block, so an empty area gives
// one empty string.
QStringList Lines(const LogWindow *w) {
  QStringList lines;
  for (QTextBlock b = w->TextArea()->document()->begin(); b.isValid(); b = b.next())
    lines << b.text();
  return lines;
}

// Formats of the text runs of line `line`: text, foreground and background colour, bold.
struct TextRun {
  QString Text;
  QRgb Fg, Bg;
  bool Bold;
};
// Each fragment is a run of one character format; colours are masked with 0xFFFFFF to drop alpha,
// so they compare with plain 0xRRGGBB values.
std::vector<TextRun> Runs(const LogWindow *w, int line) {
  std::vector<TextRun> runs;
  const QTextBlock b = w->TextArea()->document()->findBlockByNumber(line);
  for (auto it = b.begin(); !it.atEnd(); ++it) {
    const QTextCharFormat f = it.fragment().charFormat();
    runs.push_back({it.fragment().text(), f.foreground().color().rgb() & 0xFFFFFF,
                    f.background().color().rgb() & 0xFFFFFF, f.fontWeight() >= QFont::Bold});
  }
  return runs;
}

// Used by tests that close a window before OpenLog's destructor runs.
void DeleteClosedWindows() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Each byte is shown as two hex digits and a space; the two received chunks "68 03 03 68" and "08
// 01 72 7B 16" follow each other, so they join one line.
TEST(LogWindow, SentLineInBlueAndAnswerChunksJoinOneRedLine) {
  OpenLog log;
  LOG(ldSent, Hex("10 5B FE 59 16"));
  LOG(ldReceived, Hex("68 03 03 68"));
  LOG(ldReceived, Hex("08 01 72 7B 16"));
  LOG(ldSent, Hex("10 40 FE 3E 16"));
  LOG(ldSent, Hex("E5"));
  log->Flush();
  EXPECT_EQ(Lines(log.W),
            (QStringList{"10 5B FE 59 16 ", "68 03 03 68 08 01 72 7B 16 ", "10 40 FE 3E 16 ", "E5 "}));
  for (int line : {0, 2, 3})
    for (const TextRun &r : Runs(log.W, line)) {
      EXPECT_EQ(r.Fg, 0x0000FFu);
      EXPECT_FALSE(r.Bold);
    }
  for (const TextRun &r : Runs(log.W, 1))
    EXPECT_EQ(r.Fg, 0xFF0000u);
}

// In ASCII mode 0x41 shows as "A", 0x7B as ".", 0x7A as "z", 0x20 as a space, CR and LF stay, and
// 0x1F, 0x80, 0xFF and 0x00 become dots; AlwaysChar gives the same form in a hex window.
TEST(LogWindow, AsciiShowsPrintableBytesAndDotsAlwaysCharOverridesHex) {
  struct Case {
    bool Hex;
    bool AlwaysChar;
    QByteArray Bytes;
    QString Shown;
  };
  const Case cases[] = {
      {false, false, Hex("41 7B 7A 20 0D 0A 1F 80 FF 00"), "A.z \r\n...."},
      {true, false, Hex("41 7B 00"), "41 7B 00 "},
      {true, true, Hex("41 7B 00"), "A.."},
  };
  for (const Case &c : cases) {
    OpenLog log(c.Hex);
    LOG(ldReceived, c.Bytes, c.AlwaysChar);
    log->Flush();
    // CR and LF bytes break the line inside the area; compare the text with its breaks.
    const QString shown = log->TextArea()->toPlainText();
    QString expected = c.Shown;
    // toPlainText returns a paragraph break as a single "\n", so the expected CR LF is folded to
    // match.
    expected.replace("\r\n", "\n");
    EXPECT_EQ(shown, expected) << c.Bytes.toHex().constData();
  }
}

// Checking Stop keeps bytes out but still lets text lines through, and bytes show again once it is
// unchecked; a window made without parsing hides the Parse box and drops text lines while bytes
// still appear.
TEST(LogWindow, StopPausesBytesAndParseGatesTextLines) {
  OpenLog log;
  log.Box("cbStop")->setChecked(true);
  LOG(ldSent, Hex("01"));
  FillText("\rstep while stopped");
  log->Flush();
  EXPECT_EQ(Lines(log.W), (QStringList{"", "step while stopped"}));
  log.Box("cbStop")->setChecked(false);
  LOG(ldSent, Hex("02"));
  log->Flush();
  // Only the last line is checked, because the lines shown earlier remain.
  EXPECT_EQ(Lines(log.W).last(), "02 ");

  OpenLog noParse(true, false);
  EXPECT_FALSE(noParse.Box("cbParse")->isVisible());
  FillText("\rnot shown");
  LOG(ldReceived, Hex("E5"));
  noParse->Flush();
  EXPECT_EQ(Lines(noParse.W), QStringList{"E5 "});
}

// FillText lines come out as one bold black fragment; AddColorHEXString gives each chunk its own
// background, and the next plain entry is back on white.
TEST(LogWindow, TextLinesAreBoldBlackAndHexRunsKeepTheirBackground) {
  OpenLog log;
  LOG(ldReceived, Hex("68"));
  FillText("\rRecord: Energy\r  12 kWh");
  AddColorHEXString({{Hex("0C 06"), 0x87CEEB}, {Hex("12 34"), 0xFFFFFF}});
  LOG(ldSent, Hex("10"));
  log->Flush();
  // Each "\r" in FillText starts a new line and leading spaces are kept; both coloured chunks land
  // on one line.
  EXPECT_EQ(Lines(log.W), (QStringList{"68 ", "Record: Energy", "  12 kWh", "0C 06 12 34 ", "10 "}));
  const auto text = Runs(log.W, 1);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].Fg, 0x000000u);
  EXPECT_TRUE(text[0].Bold);
  const auto hex = Runs(log.W, 3);
  ASSERT_EQ(hex.size(), 2u);
  EXPECT_EQ(hex[0].Text, "0C 06 ");
  EXPECT_EQ(hex[0].Bg, 0x87CEEBu);
  EXPECT_TRUE(hex[0].Bold);
  EXPECT_EQ(hex[1].Bg, 0xFFFFFFu);
  EXPECT_EQ(Runs(log.W, 4)[0].Bg, 0xFFFFFFu); // the background is back to white
}

// 4 threads log 2000 entries each, even steps as bytes and odd steps as text, each carrying its
// global sequence number, so line i must begin with i.
TEST(LogWindow, BurstFromFourThreadsAppearsInLoggedOrder) {
  OpenLog log;
  constexpr int kThreads = 4, kPerThread = 2000;
  // The test lock fixes one global order of the calls; the window must show exactly that order.
  std::mutex order;
  int next = 0;
  std::atomic<int> running = kThreads;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::lock_guard lock(order);
        // The number is taken under the same lock as the logging call, so sequence order equals
        // call order.
        const int seq = next++;
        if (i % 2)
          FillText(QString("\r%1 t%2").arg(seq).arg(t));
        else
          LOG(ldSent, QByteArray::number(seq), true);
      }
      --running;
    });
  // The GUI thread keeps draining while the threads log.
  const QDeadlineTimer deadline(30000);
  // Keep draining until every thread is done and all 8000 lines are shown, or 30 s have passed.
  while ((running > 0 || Lines(log.W).size() < kThreads * kPerThread) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  for (auto &t : threads)
    t.join();
  const QStringList lines = Lines(log.W);
  ASSERT_EQ(lines.size(), kThreads * kPerThread);
  for (int i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].section(' ', 0, 0).toInt(), i) << "line " << i << ": " << lines[i].toStdString();
}

// Closing discards what is still queued, logging while no window is shown records nothing, and a
// new window starts empty.
TEST(LogWindow, NothingIsRecordedWhileClosedAndAReopenedWindowStartsEmpty) {
  {
    OpenLog log;
    EXPECT_TRUE(LogActive());
    EXPECT_EQ(LogWindow::Instance(), log.W.data());
    FillText("\rbefore");
    log->Flush();
    FillText("\rqueued, never shown"); // still queued when the window closes
    log->close();
    DeleteClosedWindows();
    EXPECT_TRUE(log.W.isNull());
  }
  EXPECT_FALSE(LogActive());
  EXPECT_EQ(LogWindow::Instance(), nullptr);
  FillText("\rlost");
  LOG(ldSent, Hex("01 02"));
  // Lets any posted delivery run before the next window opens, so stray entries would show up in
  // it.
  QCoreApplication::processEvents();

  OpenLog again;
  FillText("\rafter");
  again->Flush();
  EXPECT_EQ(Lines(again.W), (QStringList{"", "after"}));

  // A window that is created but not shown takes nothing either.
  again->close();
  DeleteClosedWindows();
  // Never shown, so it is deleted directly instead of closed.
  QPointer<LogWindow> hidden = new LogWindow;
  EXPECT_FALSE(LogActive());
  delete hidden;
}

// An entry logged from another thread reaches the window through event processing alone, without
// Flush.
TEST(LogWindow, EntriesArriveWithoutAnExplicitFlush) {
  OpenLog log;
  std::thread([] { LOG(ldReceived, Hex("E5")); }).join();
  const QDeadlineTimer deadline(10000);
  while (Lines(log.W) != QStringList{"E5 "} && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Lines(log.W), QStringList{"E5 "});
}

// The text file is UTF-16LE with the BOM FF FE and lines joined by CR LF; the RTF file escapes
// non-ASCII characters, backslashes and braces and carries a colour table.
TEST(LogWindow, SavesUtf16TextWithBomAndRichText) {
  OpenLog log;
  LOG(ldSent, Hex("10 5B FE 59 16"));
  LOG(ldReceived, Hex("E5"));
  FillText(QString::fromUtf8("\rSkaitiklis ąčę \\ {x}"));
  // Not flushed on purpose: saving takes everything logged so far.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  const QString txtPath = dir.filePath("Log file.TXT");
  QString error;
  ASSERT_TRUE(log->SaveToFile(txtPath, LogFileFormat::Utf16Text, &error)) << error.toStdString();
  QFile txt(txtPath);
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  const QByteArray bytes = txt.readAll();
  ASSERT_GE(bytes.size(), 2);
  EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
  const QString decoded =
      QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  EXPECT_EQ(decoded, QString::fromUtf8("10 5B FE 59 16 \r\nE5 \r\nSkaitiklis ąčę \\ {x}"));

  const QString rtfPath = dir.filePath("Log file.rtf");
  ASSERT_TRUE(log->SaveToFile(rtfPath, LogFileFormat::Rtf, &error)) << error.toStdString();
  QFile rtf(rtfPath);
  ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
  const QByteArray r = rtf.readAll();
  EXPECT_TRUE(r.startsWith("{\\rtf1"));
  EXPECT_TRUE(r.trimmed().endsWith('}'));
  EXPECT_TRUE(r.contains("10 5B FE 59 16 "));
  EXPECT_TRUE(r.contains("E5 "));
  EXPECT_TRUE(r.contains("Skaitiklis \\u261?\\u269?\\u281? \\\\ \\{x\\}")); // ą č ę, escapes
  EXPECT_TRUE(r.contains("\\red0\\green0\\blue255;"));                      // sent
  EXPECT_TRUE(r.contains("\\red255\\green0\\blue0;"));                      // received
  // Unescaped opening and closing braces must balance, so escaped ones are subtracted from both
  // counts.
  EXPECT_EQ(r.count('{') - r.count("\\{"), r.count('}') - r.count("\\}"));

  // A failed save reports why and leaves no file behind.
  const QString bad = dir.filePath("missing/folder/log.rtf");
  EXPECT_FALSE(log->SaveToFile(bad, LogFileFormat::Rtf, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFile::exists(bad));
}

// FindNext searches case-sensitively from StartSel, selects the match and moves StartSel just past
// it (first + 3); with no match left it posts an information message and resets StartSel to 0, so
// the next search restarts from the top.
TEST(LogWindow, FindWalksThroughMatchesThenReportsAndRestarts) {
  // Messages go to the recording host, where the test can read them.
  RecordingHost host;
  ScopedHost scope(&host);
  OpenLog log;
  FillText("\rsend REQ_UD2\r ACK\r send SND_UD\r ACK\r ack");
  log->Flush();
  const QString all = log->TextArea()->toPlainText();
  const int first = int(all.indexOf("ACK"));
  // The search starts one past the first match, so it finds the next one.
  const int second = int(all.indexOf("ACK", first + 1));

  ASSERT_TRUE(log->FindNext("ACK"));
  EXPECT_EQ(log->TextArea()->textCursor().selectionStart(), first);
  EXPECT_EQ(log->StartSel(), first + 3);
  ASSERT_TRUE(log->FindNext("ACK"));
  EXPECT_EQ(log->TextArea()->textCursor().selectionStart(), second);
  EXPECT_TRUE(host.Messages.isEmpty());
  EXPECT_FALSE(log->FindNext("ACK")); // case-sensitive: "ack" does not match
  ASSERT_EQ(host.Messages.size(), 1);
  EXPECT_EQ(host.Messages[0].Text, "Search string \"ACK\" not found");
  EXPECT_EQ(host.Messages[0].Kind, MessageKind::Information);
  EXPECT_EQ(log->StartSel(), 0);
  ASSERT_TRUE(log->FindNext("ACK"));
  EXPECT_EQ(log->TextArea()->textCursor().selectionStart(), first);
}
