/*
 * Implements the log window, which is the process's log sink while it is shown. Sink calls from
 * any thread build an Entry and push it onto FQueue under FQueueMutex, posting one queued
 * ScheduleDrain until the next drain takes the queue. On the GUI thread, the drain timer moves
 * queued entries to FBacklog, and Apply appends them through FCursor at the end of the document.
 * The view stays at the bottom if it was there before. Only one window is held in g_instance, and
 * constructing a new one closes the previous one. Find and save act on what the text area holds;
 * save flushes the queue first.
 */
#include "log/logwindow.h"

#include "core/atomic_file.h"
#include "core/host.h"
#include "log/finddialog.h"
#include "ui_logwindow.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMutexLocker>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

namespace {
// Holds the window constructed last and not yet destroyed; the constructor closes any other.
LogWindow *g_instance = nullptr;

const QColor kSentColor(0x00, 0x00, 0xFF);
const QColor kReceivedColor(0xFF, 0x00, 0x00);
const QColor kBackColor(0xFF, 0xFF, 0xFF);

QTextCharFormat MakeFormat(const QColor &fg, const QColor &bg, bool bold) {
  QTextCharFormat f;
  f.setForeground(fg);
  f.setBackground(bg);
  f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
  return f;
}
} // namespace

LogWindow::LogWindow(bool hexFormat, bool parse, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::LogWindow>()) {
  ui->setupUi(this);
  // Closing destroys the window, so a closed log is never reopened; a new LogWindow is built
  // instead.
  setAttribute(Qt::WA_DeleteOnClose);
  // The parse box stays hidden but keeps its stored state, which Apply still reads to decide
  // whether text lines are shown.
  ui->cbParse->setVisible(false);
  ui->cbHexFormat->setChecked(hexFormat);
  ui->cbParse->setChecked(parse);

  QPlainTextEdit *area = ui->edLog;
  QFont font("Times New Roman");
  font.setPixelSize(12);
  area->setFont(font);
  // Beyond this many blocks the oldest are dropped from the top, which shifts character positions
  // such as FStartSel.
  area->setMaximumBlockCount(MaxLogLines);
  // The selection stays visible while the area has no focus (a find match, for instance).
  QPalette pal = area->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  area->setPalette(pal);
  // A cursor of its own, separate from the user's, so appending never moves or clears what the
  // user selected.
  FCursor = QTextCursor(area->document());

  FSentFormat = MakeFormat(kSentColor, kBackColor, false);
  FReceivedFormat = MakeFormat(kReceivedColor, kBackColor, false);
  FTextFormat = MakeFormat(Qt::black, kBackColor, true);

  // Three panels that nothing writes to.
  for (int width : {190, 190, 50}) {
    auto *panel = new QLabel(ui->LogStatusBar);
    panel->setMinimumWidth(width);
    ui->LogStatusBar->addWidget(panel);
  }

  // Single-shot: Drain restarts it only when work remains, so an idle window has no running timer.
  FDrainTimer.setSingleShot(true);
  FDrainTimer.setInterval(DrainIntervalMs);
  connect(&FDrainTimer, &QTimer::timeout, this, [this] { Drain(false); });
  connect(ui->btClear, &QPushButton::clicked, this, &LogWindow::btClearClick);
  connect(ui->btFind, &QPushButton::clicked, this, &LogWindow::btFindClick);
  connect(ui->btSave, &QPushButton::clicked, this, &LogWindow::btSaveClick);
  connect(ui->cbHexFormat, &QCheckBox::clicked, this, &LogWindow::FormatChanged);
  connect(ui->cbParse, &QCheckBox::clicked, this, &LogWindow::ParseChanged);

  // The previous window is closed before this one is registered; its closeEvent uninstalls its
  // sink, and this window installs its own when shown.
  if (g_instance && g_instance != this)
    g_instance->close();
  g_instance = this;
  PlaceWindow();
}

LogWindow::~LogWindow() {
  // First of all: no logging call may reach this object any more.
  UninstallSink();
  if (g_instance == this)
    g_instance = nullptr;
}

LogWindow *LogWindow::Instance() {
  return g_instance;
}

QPlainTextEdit *LogWindow::TextArea() const {
  return ui->edLog;
}

void LogWindow::PlaceWindow() {
  const QScreen *screen = this->screen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  move(area.topLeft());
  // Example: an available area of 1920 by 1040 gives a 960 by 940 window at its top-left corner.
  // The 200 minimum applies on small screens.
  resize(std::max(area.width() / 2, 200), std::max(area.height() - 100, 200));
}

void LogWindow::InstallSink() {
  // This guard keeps repeated show events from installing the sink twice.
  if (FSinkInstalled)
    return;
  SetLogSink(this);
  FSinkInstalled = true;
}

void LogWindow::UninstallSink() {
  if (!FSinkInstalled)
    return;
  SetLogSink(nullptr); // waits for a delivery in progress to finish
  FSinkInstalled = false;
  // Entries already moved off the queue are dropped too, so nothing from before the close appears
  // later.
  FBacklog.clear();
  QMutexLocker lock(&FQueueMutex);
  FQueue.clear();
}

void LogWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // The sink is installed only once the window is visible, so logging before the first show
  // reaches no window.
  InstallSink();
}

void LogWindow::closeEvent(QCloseEvent *event) {
  UninstallSink();
  if (FFindDialog)
    FFindDialog->close();
  QMainWindow::closeEvent(event);
}

// --- Queue (any thread) -------------------------------------------------------------------------

void LogWindow::Log(int direction, const QByteArray &bytes, bool asChars) {
  Entry e;
  e.Kind = Entry::Bytes;
  e.Direction = direction;
  e.Data = bytes;
  e.AsChars = asChars;
  Enqueue(std::move(e));
}

void LogWindow::Text(const QString &text) {
  Entry e;
  e.Kind = Entry::TextLine;
  e.Text = text;
  Enqueue(std::move(e));
}

void LogWindow::ColorHex(const QList<ColorBytes> &runs) {
  Entry e;
  e.Kind = Entry::Hex;
  e.Runs = runs;
  Enqueue(std::move(e));
}

// Only the first entry after a drain posts ScheduleDrain, because FDrainScheduled stays true until
// Drain takes the queue. A burst of thousands of calls therefore costs one posted call.
void LogWindow::Enqueue(Entry &&entry) {
  bool post = false;
  {
    QMutexLocker lock(&FQueueMutex);
    FQueue.push_back(std::move(entry));
    post = !FDrainScheduled;
    FDrainScheduled = true;
  }
  // The sink is uninstalled before this object is destroyed, and a posted call to a destroyed
  // object is discarded, so the call cannot outlive the window.
  if (post)
    QMetaObject::invokeMethod(this, &LogWindow::ScheduleDrain, Qt::QueuedConnection);
}

// --- GUI thread ---------------------------------------------------------------------------------

void LogWindow::ScheduleDrain() {
  // Starting an active timer would restart it, so this check keeps a steady stream of entries from
  // postponing the drain again and again.
  if (!FDrainTimer.isActive())
    FDrainTimer.start(DrainIntervalMs);
}

void LogWindow::Flush() {
  Drain(true);
}

void LogWindow::Drain(bool all) {
  {
    QMutexLocker lock(&FQueueMutex);
    // The whole queue is taken at once under the lock, so logging threads wait only for the moves,
    // not for the text updates.
    for (Entry &e : FQueue)
      FBacklog.push_back(std::move(e));
    FQueue.clear();
    // This is cleared inside the lock, so an entry queued after this point posts a fresh
    // ScheduleDrain.
    FDrainScheduled = false;
  }
  FDrainTimer.stop();
  if (FBacklog.empty())
    return;
  // This is measured before appending, because the appends raise the scroll maximum and the view
  // would no longer look as if it were at the bottom.
  const bool follow = ScrolledToBottom();
  QElapsedTimer spent;
  spent.start();
  // One edit block groups the whole batch into a single document change instead of one change per
  // entry.
  FCursor.beginEditBlock();
  for (int n = 0; !FBacklog.empty(); ++n) {
    // The clock is read only on every 64th entry (n = 63, 127, ...), which keeps the check cheap.
    // Flush passes all and ignores the budget.
    if (!all && n % 64 == 63 && spent.elapsed() >= DrainBudgetMs)
      break;
    Apply(FBacklog.front());
    FBacklog.pop_front();
  }
  FCursor.endEditBlock();
  if (follow)
    ScrollToBottom();
  // Remaining entries stay in FBacklog in order and are applied before anything queued later.
  if (!FBacklog.empty()) {
    // Let the event loop breathe, then go on.
    FDrainTimer.start(0);
  }
}

bool LogWindow::ScrolledToBottom() const {
  const QScrollBar *bar = ui->edLog->verticalScrollBar();
  // The view counts as at the bottom when the value reaches the maximum; a short text with maximum
  // 0 counts as at the bottom.
  return bar->value() >= bar->maximum();
}

void LogWindow::ScrollToBottom() {
  QScrollBar *bar = ui->edLog->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void LogWindow::Apply(const Entry &e) {
  switch (e.Kind) {
  case Entry::Bytes:
    ShowTraffic(e.Direction, e.Data, e.AsChars);
    break;
  case Entry::TextLine:
    // While Parse is unchecked, text lines are dropped rather than kept.
    if (ui->cbParse->isChecked())
      AppendText(e.Text);
    break;
  case Entry::Hex:
    AppendHexBytes(e.Runs);
    break;
  }
}

void LogWindow::NewLine() {
  if (ui->edLog->document()->isEmpty())
    return; // the first line needs no break before it
  FCursor.movePosition(QTextCursor::End);
  // insertBlock starts a new paragraph after the last one.
  FCursor.insertBlock();
}

void LogWindow::AppendColoredText(const QString &text, const QTextCharFormat &format) {
  // Moving to the end first keeps every append after the existing text, whatever happened to the
  // cursor since the last insert.
  FCursor.movePosition(QTextCursor::End);
  // CR LF is one line break; alone, each of them also breaks the line.
  if (text.contains(QLatin1String("\r\n")))
    FCursor.insertText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")), format);
  else
    FCursor.insertText(text, format);
}

void LogWindow::ShowTraffic(int trafficDirection, const QByteArray &buff, bool alwaysChar) {
  // While Stop is checked, traffic is discarded rather than held back.
  if (ui->cbStop->isChecked() || buff.isEmpty() ||
      (trafficDirection != ldSent && trafficDirection != ldReceived))
    return;
  // Example: two sent chunks give two lines, and two received chunks join into one. A received
  // chunk after a sent one, a text line or a hex line starts a new line. FLastDirection starts at
  // 0, so the first received chunk calls NewLine, which does nothing on an empty document.
  const bool empty = ui->edLog->document()->isEmpty();
  // Every sent chunk starts its own line; received chunks join until the direction changes.
  if ((!empty && FLastDirection == ldSent && trafficDirection == ldSent) ||
      trafficDirection != FLastDirection)
    NewLine();
  // alwaysChar overrides the Hex checkbox for this chunk only.
  const QString text = LogBytesText(buff, !alwaysChar && ui->cbHexFormat->isChecked());
  AppendColoredText(text, trafficDirection == ldSent ? FSentFormat : FReceivedFormat);
  FLastDirection = trafficDirection;
}

void LogWindow::AppendText(const QString &text) {
  // The value 2 matches neither direction, so the next traffic chunk of either direction starts a
  // new line.
  FLastDirection = 2;
  // "\r" (and "\r\n" or "\n") inside the text starts a new line.
  QString normalized = text;
  normalized.replace(QLatin1String("\r\n"), QLatin1String("\r"));
  normalized.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  // Example: "a\r\nb\nc" becomes "a\rb\rc" and splits into three pieces. "a" joins the current
  // last line, and "b" and "c" each start a new one. Empty pieces still produce empty lines.
  const QStringList lines = normalized.split(QLatin1Char('\r'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      FCursor.movePosition(QTextCursor::End);
      FCursor.insertBlock();
    }
    if (!lines[i].isEmpty())
      AppendColoredText(lines[i], FTextFormat);
  }
}

void LogWindow::AppendHexBytes(const QList<ColorBytes> &runs) {
  // After received traffic or a text line (1 or 2), the hex line starts a new line; after sent
  // traffic (0), it continues the current one.
  if (FLastDirection > 0)
    NewLine();
  // This is set to 0 so that the next sent chunk breaks the line.
  FLastDirection = 0;
  for (const ColorBytes &run : runs) {
    if (run.Bytes.isEmpty())
      continue;
    // Each run is shown bold and black on its own background colour, with alpha ignored.
    const QColor back(QRgb(run.Rgb & 0xFFFFFF));
    AppendColoredText(LogBytesText(run.Bytes, true), MakeFormat(Qt::black, back, true));
  }
}

// --- Commands -----------------------------------------------------------------------------------

void LogWindow::btClearClick() {
  ui->edLog->clear();
  // After clearing, no earlier position is valid, so the search restarts at the top.
  FStartSel = 0;
}

void LogWindow::btFindClick() {
  const QTextCursor selection = ui->edLog->textCursor();
  QString text;
  if (selection.hasSelection()) {
    // A selection across lines holds paragraph separators; search text is one line.
    text = selection.selectedText().section(QChar::ParagraphSeparator, 0, 0);
    // The search starts at the selection, so the first find matches the selected text itself.
    FStartSel = selection.selectionStart();
  } else {
    FStartSel = 0;
  }
  // The dialog is created once and kept. QPointer turns null if it is destroyed, and a new dialog
  // is made then.
  if (!FFindDialog) {
    FFindDialog = new FindDialog(this);
    connect(FFindDialog, &FindDialog::FindRequested, this, &LogWindow::FindNext);
  }
  FFindDialog->SetFindText(text);
  FFindDialog->show();
  FFindDialog->raise();
  FFindDialog->activateWindow();
}

bool LogWindow::FindNext(const QString &text) {
  QPlainTextEdit *area = ui->edLog;
  QTextDocument *doc = area->document();
  // characterCount includes the final paragraph separator, after which no search can start.
  const int end = doc->characterCount() - 1;
  // The position is clamped because dropped or cleared lines may have left FStartSel past the end;
  // an empty document gives 0.
  const int from = std::clamp(FStartSel, 0, std::max(end, 0));
  const QTextCursor match =
      text.isEmpty() ? QTextCursor() : doc->find(text, from, QTextDocument::FindCaseSensitively);
  if (match.isNull()) {
    FStartSel = 0;
    Host().MessageBox(MessageKind::Information, QString("Search string \"%1\" not found").arg(text), mbOK);
    return false;
  }
  area->setFocus();
  area->setTextCursor(match);
  area->ensureCursorVisible();
  // The next search starts after this match, so repeated searches step through all the matches.
  FStartSel = match.selectionEnd();
  return true;
}

bool LogWindow::SaveToFile(const QString &path, LogFileFormat format, QString *error) {
  // Queued entries are applied first, so the file holds everything logged up to this call.
  Flush();
  const QTextDocument &doc = *ui->edLog->document();
  const QByteArray data = format == LogFileFormat::Rtf ? DocumentToRtf(doc) : DocumentToUtf16Text(doc);
  return WriteFileAtomically(path, data, error);
}

void LogWindow::btSaveClick() {
  static const QString rtfFilter = "Rich text format (*.rtf)";
  static const QString txtFilter = "TXT files (*.TXT)";
  QFileDialog dialog(this, "Save log file");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({rtfFilter, txtFilter});
  dialog.setDefaultSuffix("rtf");
  dialog.selectFile("Log file");
  connect(&dialog, &QFileDialog::filterSelected, &dialog,
          [&dialog](const QString &filter) { dialog.setDefaultSuffix(filter == txtFilter ? "TXT" : "rtf"); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return;
  const QString path = dialog.selectedFiles().constFirst();
  // The format comes from the selected filter, not from the suffix the user typed.
  const LogFileFormat format =
      dialog.selectedNameFilter() == txtFilter ? LogFileFormat::Utf16Text : LogFileFormat::Rtf;
  QString error;
  if (!SaveToFile(path, format, &error))
    Host().MessageBox(MessageKind::Error, QString("Cannot save the log file \"%1\":\r%2").arg(path, error),
                      mbOK);
}
