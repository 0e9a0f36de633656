#include "test_util.h"

QByteArray Hex(const char *text) {
  QByteArray compact;
  for (const char *p = text; *p; ++p)
    if (!QChar(*p).isSpace())
      compact.append(*p);
  return QByteArray::fromHex(compact);
}

void TRecordingHost::FillStatusBar(int panel, const QString &text) {
  if (panel >= 0 && panel < 4)
    Status[panel].append(text);
}
void TRecordingHost::StartProcces(int max) {
  ProgressMax = max;
  ProgressPos = 0;
  ProgressRunning = true;
}
void TRecordingHost::SetProcces(int pos) { ProgressPos = pos; }
void TRecordingHost::StopProcces() { ProgressRunning = false; }
int TRecordingHost::MessageBox(TMsgKind kind, const QString &text, int buttons, int defaultButton) {
  Messages.append({kind, text, buttons});
  if (!Answers.empty()) {
    int a = Answers.front();
    Answers.pop_front();
    return a;
  }
  return THost::MessageBox(kind, text, buttons, defaultButton);
}

void TRecordingLog::Log(int direction, const QByteArray &bytes, bool) {
  std::lock_guard lock(FMutex);
  FLines.append(QString(direction == ldSent ? "> " : "< ") + QString::fromLatin1(bytes.toHex(' ').toUpper()));
}
void TRecordingLog::Text(const QString &text) {
  std::lock_guard lock(FMutex);
  FLines.append("T " + text);
}
void TRecordingLog::ColorHex(const QList<TColorBytes> &runs) {
  std::lock_guard lock(FMutex);
  QByteArray all;
  for (const auto &r : runs)
    all += r.Bytes;
  FLines.append("C " + QString::fromLatin1(all.toHex(' ').toUpper()));
}
QStringList TRecordingLog::Lines() const {
  std::lock_guard lock(FMutex);
  return FLines;
}
