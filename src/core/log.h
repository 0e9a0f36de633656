#pragma once
// The communication log's entry points. Callable from any thread; they copy their arguments and
// hand them to the installed sink. With no sink installed (the log window closed) they do nothing.
// Entries reach the sink in the order they were logged.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

enum LogDirection : int { ldSent = 0, ldReceived = 1 };

struct ColorBytes {
  QByteArray Bytes;
  uint32_t Rgb = 0; // 0xRRGGBB
};

class LogSink {
public:
  virtual ~LogSink() = default;
  // Bytes sent (ldSent) or received (ldReceived); `asChars` shows them as characters always.
  virtual void Log(int direction, const QByteArray &bytes, bool asChars) = 0;
  // One text line; "\r" inside starts a new line.
  virtual void Text(const QString &text) = 0;
  // Bytes in hex, each run in its own colour.
  virtual void ColorHex(const QList<ColorBytes> &runs) = 0;
};

// Installs the sink (nullptr: logging off). The caller keeps ownership and must uninstall the
// sink before destroying it.
void SetLogSink(LogSink *sink);
bool LogActive();

void LOG(int direction, const QByteArray &bytes, bool asChars = false);
void LOG(int direction, const uint8_t *bytes, int size, bool asChars = false);
void FillText(const QString &text);
void AddColorHEXString(const QList<ColorBytes> &runs);
