/*
 * Turns logged bytes into display text and exports a text document as RTF or UTF-16 text.
 * IsPrintableLogByte and LogBytesText serve the live view. DocumentToRtf walks each block's
 * fragments and collects every distinct foreground and background colour into a table. That table
 * is written into the header only after the body is built, because the body decides which colours
 * exist. DocumentToUtf16Text flattens the same blocks into plain lines with a byte-order mark.
 */
#include "log/logformat.h"

#include <QColor>
#include <QList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

bool IsPrintableLogByte(uint8_t byte) {
  return byte == 0x0A || byte == 0x0D || (byte >= 0x20 && byte <= 0x7A);
}

QString LogBytesText(const QByteArray &bytes, bool hex) {
  static const char digits[] = "0123456789ABCDEF";
  QString text;
  // Hex needs three characters per byte and character mode needs one, so a single reservation
  // covers the whole output.
  text.reserve(bytes.size() * (hex ? 3 : 1));
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (hex) {
      // The high nibble comes first, then the low one, so 0x6A gives "6A ".
      text += QLatin1Char(digits[b >> 4]);
      text += QLatin1Char(digits[b & 0x0F]);
      text += QLatin1Char(' ');
    } else {
      text += IsPrintableLogByte(b) ? QLatin1Char(char(b)) : QLatin1Char('.');
    }
  }
  return text;
}

namespace {
// Index of `color` in the RTF colour table (1-based; 0 is the reader's default), added on first use.
int ColorIndex(QList<QRgb> &table, const QColor &color) {
  // Alpha is masked off so that colours differing only in alpha share one table entry.
  const QRgb rgb = color.rgb() & 0xFFFFFF;
  int i = int(table.indexOf(rgb));
  if (i < 0) {
    table.append(rgb);
    // Example: black is added first and gets index 1, and white added next gets 2. A later black
    // is found at position 0 and returns 1 again.
    i = int(table.size()) - 1;
  }
  return i + 1;
}

void AppendRtfEscaped(QByteArray &out, const QString &text) {
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    if (u == '\\' || u == '{' || u == '}') {
      out += '\\';
      out += char(u);
    } else if (u == '\t') {
      out += "\\tab ";
    } else if (u == QChar::LineSeparator || u == QChar::ParagraphSeparator) {
      out += "\\line ";
    } else if (u >= 0x20 && u < 0x80) {
      out += char(u);
    } else if (u < 0x20) {
      continue; // control characters have no meaning in a paragraph
    } else {
      // Signed 16-bit value as RTF wants it, "?" for readers without Unicode.
      out += "\\u" + QByteArray::number(int(int16_t(u))) + '?';
    }
  }
}
} // namespace

QByteArray DocumentToRtf(const QTextDocument &document) {
  QByteArray body;
  QList<QRgb> colors;
  bool first = true;
  // Blocks are separated by \par, not terminated by it. The closing \par is added after the body.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!first)
      body += "\\par\n";
    first = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid())
        continue;
      const QTextCharFormat format = fragment.charFormat();
      // A fragment with no brush falls back to black text on white, so every run names an explicit
      // colour pair.
      const QColor fg =
          format.foreground().style() == Qt::NoBrush ? QColor(Qt::black) : format.foreground().color();
      const QColor bg =
          format.background().style() == Qt::NoBrush ? QColor(Qt::white) : format.background().color();
      const int cf = ColorIndex(colors, fg);
      const int cb = ColorIndex(colors, bg);
      body += "{\\cf" + QByteArray::number(cf) + "\\highlight" + QByteArray::number(cb);
      // Only weights at or above bold are marked; any lighter weight is written as normal.
      if (format.fontWeight() >= QFont::Bold)
        body += "\\b";
      // The blank ends the control words, so fragment text that starts with a letter or digit is
      // not read as part of them.
      body += ' ';
      AppendRtfEscaped(body, fragment.text());
      body += '}';
    }
  }
  // The lone ";" that opens the colour table is the empty entry 0, which is why ColorIndex counts
  // from 1.
  QByteArray out = "{\\rtf1\\ansi\\ansicpg1257\\deff0\\uc1"
                   "{\\fonttbl{\\f0\\froman\\fcharset186 Times New Roman;}}\n{\\colortbl ;";
  for (QRgb rgb : colors)
    out += "\\red" + QByteArray::number(qRed(rgb)) + "\\green" + QByteArray::number(qGreen(rgb)) + "\\blue" +
           QByteArray::number(qBlue(rgb)) + ';';
  out += "}\n\\pard\\f0\\fs18\n";
  out += body;
  out += "\\par\n}\n";
  return out;
}

QByteArray DocumentToUtf16Text(const QTextDocument &document) {
  QString text;
  bool first = true;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!first)
      text += QLatin1String("\r\n");
    first = false;
    text += block.text();
  }
  // Line separators inside a block also become CR LF, so a soft break is a line end in the file.
  text.replace(QChar::LineSeparator, QLatin1String("\r\n"));
  QByteArray out("\xFF\xFE", 2);
  out.reserve(2 + text.size() * 2);
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    // The low byte goes first: 'A' (0x0041) is written as 41 00.
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}
