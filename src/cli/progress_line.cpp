#include "progress_line.h"

#include <cstdio>
#include <unistd.h>

ProgressLine::ProgressLine() : FEnabled(isatty(STDERR_FILENO) == 1) {}

void ProgressLine::Show(int percent, const QString &step) {
  if (!FEnabled)
    return;
  const QString line = QStringLiteral("[%1%] %2").arg(percent, 3).arg(step.left(70));
  if (line == FLast)
    return;
  FLast = line;
  // Carriage return, the text, then erase what a longer line before left behind.
  std::fprintf(stderr, "\r%s\033[K", qPrintable(line));
  std::fflush(stderr);
  FShown = true;
}

void ProgressLine::Clear() {
  if (!FShown)
    return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  FShown = false;
  FLast.clear();
}
