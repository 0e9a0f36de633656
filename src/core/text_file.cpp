/*
 * Decodes file bytes to text, taking the encoding from a byte-order mark when there is one,
 * otherwise the caller's encoding with a Latin-1 fallback.
 */
#include "core/text_file.h"

#include <QStringDecoder>

QString DecodeText(const QByteArray &bytes, QStringConverter::Encoding withoutMark) {
  if (auto marked = QStringConverter::encodingForData(bytes)) {
    QStringDecoder decoder(*marked, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // ConvertInitialBom keeps the mark as U+FEFF, which is removed here.
    if (text.startsWith(QChar(0xFEFF)))
      text.remove(0, 1);
    return text;
  }
  QStringDecoder decoder(withoutMark, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError())
    return QString::fromLatin1(bytes);
  return text;
}
