#include "core/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

bool Fail(QString *error, const QString &why) {
  if (error)
    *error = why.isEmpty() ? QStringLiteral("Unknown error") : why;
  return false;
}

// Writes into an existing device or FIFO without buffering, so that its write errors (a full
// device, a reader that went away) come back from the write itself.
bool WriteInto(const QString &fileName, const QByteArray &bytes, QString *error) {
  QFile device(fileName);
  if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return Fail(error, device.errorString());
  if (device.write(bytes) != bytes.size())
    return Fail(error, device.errorString());
  device.close();
  if (device.error() != QFileDevice::NoError)
    return Fail(error, device.errorString());
  return true;
}

} // namespace

bool WriteFileAtomically(const QString &fileName, const QByteArray &bytes, QString *error,
                         SpecialTarget special) {
  const QFileInfo target(fileName);
  if (target.exists() && !target.isFile()) {
    // Renaming a temporary file over a device or a FIFO would replace it with a plain file.
    if (special == SpecialTarget::Refuse || target.isDir())
      return Fail(error, QStringLiteral("Not a regular file"));
    return WriteInto(fileName, bytes, error);
  }
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    const QString why = file.errorString();
    file.cancelWriting();
    return Fail(error, why);
  }
  // commit() flushes, syncs the temporary file to the disk and renames it over the target.
  if (!file.commit())
    return Fail(error, file.errorString());
  return true;
}

QByteArray WithNativeLineEnds(QByteArray text) {
#ifdef Q_OS_WIN
  text.replace("\n", "\r\n");
#endif
  return text;
}
