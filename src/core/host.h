#pragma once
// The one way the protocol core reaches the window. The main window implements THost,
// z7cfg implements it on the terminal, tests implement it with a recorder that scripts the
// answers to questions. Nothing below the editor layer includes a widget header.

#include <QString>

enum class TMsgKind { Warning, Error, Information, Confirmation };

// Buttons of a message box, combined as flags; the answer is one of them.
enum TMsgButton : int { mbOK = 1, mbYes = 2, mbNo = 4, mbCancel = 8 };

class THost {
public:
  virtual ~THost() = default;

  // Status bar panel `panel` (0..3) shows `text`.
  virtual void FillStatusBar(int panel, const QString &text) { (void)panel, (void)text; }
  // Progress indicator: start with a maximum, move, stop (hide).
  virtual void StartProcces(int max) { (void)max; }
  virtual void SetProcces(int pos) { (void)pos; }
  virtual void StopProcces() {}

  // A message box with the given text and buttons; returns the button chosen.
  // The default answer is `defaultButton`, or the first button of `buttons` when 0.
  virtual int MessageBox(TMsgKind kind, const QString &text, int buttons = mbOK, int defaultButton = 0);
};

// The program's host. Never null: until one is installed a silent host answers every question
// with its default button.
THost &Host();
// Installs `host` (nullptr restores the silent host). The caller keeps ownership.
void SetHost(THost *host);

// Convenience wrappers used throughout the core, with the program's names.
void FillStatusBar(int panel, const QString &text);
void StartProcces(int max);
void SetProcces(int pos);
void StopProcces();
