#pragma once
// The communication log window "Info window": every byte exchanged with the meter (sent in blue,
// received in red, as hex or as characters), protocol step texts and highlighted byte strings.
//
// The window is the program's log sink while it is shown: LOG, FillText and AddColorHEXString
// (core/log.h) reach it from any thread. The sink methods only append to a queue under a lock;
// the GUI thread applies queued entries in batches (at most every DrainIntervalMs, for at most
// DrainBudgetMs at a time so that the window stays responsive), in the order they were logged. Closing the
// window uninstalls the sink, drops what is still queued and destroys the window; from then on logging does
// nothing until a new window is shown.
//
// The text area keeps at most MaxLogLines lines; older lines are dropped from the top so that a
// long session stays responsive. Saving writes everything the area holds.

#include "core/log.h"
#include "log/logformat.h"

#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

class QPlainTextEdit;
class FindDialog;

namespace Ui {
class LogWindow;
}

class LogWindow : public QMainWindow, public LogSink {
  Q_OBJECT
public:
  static constexpr int MaxLogLines = 100000;
  static constexpr int DrainIntervalMs = 30;
  // Longest stretch the GUI thread spends appending in one pass; the rest waits for the next.
  static constexpr int DrainBudgetMs = 25;

  // `hexFormat` and `parse` are the stored settings "Format" and "Parse"; changes by the user are
  // reported through FormatChanged and ParseChanged so the owner can store them.
  explicit LogWindow(bool hexFormat = true, bool parse = true, QWidget *parent = nullptr);
  ~LogWindow() override;

  // The open log window, or null.
  static LogWindow *Instance();

  // LogSink: any thread. They only queue.
  void Log(int direction, const QByteArray &bytes, bool asChars) override;
  void Text(const QString &text) override;
  void ColorHex(const QList<ColorBytes> &runs) override;

  // GUI thread. Applies everything queued so far.
  void Flush();
  // Entries taken off the queue and not yet applied (GUI thread).
  size_t Backlog() const { return FBacklog.size(); }

  // The window updates (GUI thread). `trafficDirection`: 0 sent, 1 received; other values are ignored.
  void ShowTraffic(int trafficDirection, const QByteArray &buff, bool alwaysChar);
  void AppendText(const QString &text);
  void AppendHexBytes(const QList<ColorBytes> &runs);

  // Searches `text` case-sensitively from the search position; selects the match or reports
  // "Search string \"...\" not found" through the host and restarts from the top.
  bool FindNext(const QString &text);
  // Writes the shown log to `path` atomically. On failure returns false with `error` set; an
  // existing file is left as it was.
  bool SaveToFile(const QString &path, LogFileFormat format, QString *error = nullptr);

  QPlainTextEdit *TextArea() const;
  int LastDirection() const { return FLastDirection; }
  int StartSel() const { return FStartSel; }

signals:
  void FormatChanged(bool hex);
  void ParseChanged(bool parse);

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  struct Entry {
    enum Type { Bytes, TextLine, Hex };
    Type Kind = Bytes;
    int Direction = 0;
    bool AsChars = false;
    QByteArray Data;
    QString Text;
    QList<ColorBytes> Runs;
  };

  void Enqueue(Entry &&entry);
  void ScheduleDrain();
  void Drain(bool all);
  void Apply(const Entry &entry);
  void NewLine();
  bool ScrolledToBottom() const;
  void ScrollToBottom();
  void AppendColoredText(const QString &text, const QTextCharFormat &format);
  void PlaceWindow();
  void InstallSink();
  void UninstallSink();

  void btClearClick();
  void btFindClick();
  void btSaveClick();

  std::unique_ptr<Ui::LogWindow> ui;
  QPointer<FindDialog> FFindDialog;
  int FStartSel = 0;
  int FLastDirection = 0;
  bool FSinkInstalled = false;
  QTimer FDrainTimer;
  std::deque<Entry> FBacklog; // GUI thread only
  QTextCursor FCursor;        // appends at the end of the text area
  QTextCharFormat FSentFormat, FReceivedFormat, FTextFormat;

  QMutex FQueueMutex; // guards the two members below
  std::vector<Entry> FQueue;
  bool FDrainScheduled = false;
};
