#include "core/log.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
// The mutex serialises delivery so that entries keep the order of the calls, whichever thread
// makes them. Sinks must be quick (they only queue).
QMutex g_mutex;
LogSink *g_sink = nullptr;
} // namespace

void SetLogSink(LogSink *sink) {
  QMutexLocker lock(&g_mutex);
  g_sink = sink;
}

bool LogActive() {
  QMutexLocker lock(&g_mutex);
  return g_sink != nullptr;
}

void LOG(int direction, const QByteArray &bytes, bool asChars) {
  QMutexLocker lock(&g_mutex);
  if (g_sink)
    g_sink->Log(direction, bytes, asChars);
}

void LOG(int direction, const uint8_t *bytes, int size, bool asChars) {
  QMutexLocker lock(&g_mutex);
  if (g_sink && size > 0)
    g_sink->Log(direction, QByteArray(reinterpret_cast<const char *>(bytes), size), asChars);
}

void FillText(const QString &text) {
  QMutexLocker lock(&g_mutex);
  if (g_sink)
    g_sink->Text(text);
}

void AddColorHEXString(const QList<ColorBytes> &runs) {
  QMutexLocker lock(&g_mutex);
  if (g_sink)
    g_sink->ColorHex(runs);
}
