#pragma once
// Text forms of the communication log: how logged bytes are shown and how the shown log is
// written to a file. Free of widgets apart from the text document being exported.

#include <QByteArray>
#include <QString>
#include <cstdint>

class QTextDocument;

// 0x0A, 0x0D and 0x20..0x7A are shown as themselves; every other byte as ".".
bool IsPrintableLogByte(uint8_t byte);
// Each byte as two upper-case hex digits and a blank ("68 0A "), or, with `hex` false, as a
// printable character or ".".
QString LogBytesText(const QByteArray &bytes, bool hex);

enum class LogFileFormat { Rtf, Utf16Text };

// The document as rich text: one paragraph per block, each run in its text and background
// colour and weight. Non-ASCII characters are written as \uN escapes, so nothing is lost.
QByteArray DocumentToRtf(const QTextDocument &document);
// The document as UTF-16 little-endian text with a byte-order mark and CR LF line ends.
QByteArray DocumentToUtf16Text(const QTextDocument &document);
