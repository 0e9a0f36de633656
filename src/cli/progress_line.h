#pragma once
// The one-line progress of z7cfg's long commands on stderr: percentage and step, rewritten in
// place. Shown only when stderr is a terminal, so scripts and logs see nothing extra.

#include <QString>

class ProgressLine {
public:
  ProgressLine();
  ~ProgressLine() { Clear(); }
  bool Enabled() const { return FEnabled; }
  // Rewrites the line: "[ 45%] step".
  void Show(int percent, const QString &step);
  // Erases the line, so that what follows starts on a clean line.
  void Clear();

private:
  bool FEnabled = false;
  bool FShown = false;
  QString FLast;
};
