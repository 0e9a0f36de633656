#pragma once
// Helpers shared by the test programs.

#include "core/host.h"
#include "core/log.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

// Hex text ("68 0A 0A", "680a0a", spaces and newlines allowed) to bytes.
QByteArray Hex(const char *text);

// How a run of the built z7cfg ended: its exit status (-2: killed after the time-out, -3: it
// crashed, -4: it could not be started, the reason in Err) and what it wrote.
struct Z7cfgRun {
  int Exit = -1;
  QString Out, Err;
};
// Runs the built z7cfg with `args` and `input` on its standard input, under the C.UTF-8 locale. The
// event loop turns while it runs, so a simulated meter in this process keeps answering.
Z7cfgRun RunZ7cfg(const QStringList &args, const QByteArray &input = {}, int timeoutMs = 60000);
// The same without root's right to read every file when the tests run as root (root keeps its
// user, so the program is reached wherever it was built), else as the current user.
Z7cfgRun RunZ7cfgUnprivileged(const QStringList &args);
// Runs `command` with /bin/sh as the account "nobody" (a second local user) and returns its exit
// status; -1 when the tests do not run as root, so that no second user is at hand.
int RunShellAsNobody(const QString &command);

// A FIFO at `path` (created here) that reports whether anything opened it for reading. A thread
// keeps opening it for writing without blocking, which succeeds only while a reader holds it; the
// reader then gets end-of-file at once, so code that wrongly opens the FIFO is released and the
// test fails instead of hanging.
class FifoWatch {
public:
  explicit FifoWatch(const QString &path);
  ~FifoWatch();
  bool Created() const { return FCreated; }
  // Something opened the FIFO for reading while it was watched.
  bool Opened() const { return FOpened; }
  // The path still holds a FIFO (nothing replaced it with a file).
  bool StillAFifo() const;

private:
  QByteArray FPath;
  bool FCreated = false;
  std::atomic<bool> FStop{false}, FOpened{false};
  std::thread FThread;
};

// A host that records everything and answers questions from a script.
class RecordingHost : public HostInterface {
public:
  struct Message {
    MessageKind Kind;
    QString Text;
    int Buttons;
  };
  QList<Message> Messages;
  QStringList Status[4];
  int ProgressMax = -1, ProgressPos = -1;
  bool ProgressRunning = false;
  std::deque<int> Answers; // answers to the next questions, in order; default button when empty

  void FillStatusBar(int panel, const QString &text) override;
  void StartProgress(int max) override;
  void SetProgress(int pos) override;
  void StopProgress() override;
  int MessageBox(MessageKind kind, const QString &text, int buttons, int defaultButton) override;
};

class MeterDriver;
// Plays the window's part at the end of `drv`'s chains: their results' messages are shown through
// the installed host (RecordingHost::Messages), as the window shows them in message boxes.
void ShowChainResults(MeterDriver &drv);

// Installs a host for the lifetime of the object.
class ScopedHost {
public:
  explicit ScopedHost(HostInterface *host) { SetHost(host); }
  ~ScopedHost() { SetHost(nullptr); }
};

// A log sink that keeps every entry as a line of text: "> HEX" sent, "< HEX" received, "T text".
class RecordingLog : public LogSink {
public:
  RecordingLog() { SetLogSink(this); }
  ~RecordingLog() override { SetLogSink(nullptr); }
  void Log(int direction, const QByteArray &bytes, bool asChars) override;
  void Text(const QString &text) override;
  void ColorHex(const QList<ColorBytes> &runs) override;
  QStringList Lines() const;

private:
  mutable std::mutex FMutex;
  QStringList FLines;
};
