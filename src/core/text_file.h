#pragma once
// Reading text files whose encoding is announced, if at all, by a byte-order mark.

#include <QByteArray>
#include <QString>
#include <QStringConverter>

// The text of `bytes`: in the encoding their byte-order mark announces (UTF-8, or UTF-16 or UTF-32
// in either byte order), the mark itself dropped; without a mark, in `withoutMark`, and as Latin-1
// when the bytes are not valid in that encoding (so no byte is ever lost or replaced).
QString DecodeText(const QByteArray &bytes, QStringConverter::Encoding withoutMark);
