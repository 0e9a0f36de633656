#include "core/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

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

bool CheckSaveTarget(const QString &fileName, QString *error, SpecialTarget special) {
  const QFileInfo target(fileName);
  const auto denied = [&](const QString &path, int mode) {
    if (::access(QFile::encodeName(path).constData(), mode) == 0)
      return false;
    Fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
  };
  if (target.isDir())
    return Fail(error, QStringLiteral("Is a folder"));
  if (target.exists() && !target.isFile()) {
    if (special == SpecialTarget::Refuse)
      return Fail(error, QStringLiteral("Not a regular file"));
    return !denied(fileName, W_OK);
  }
  // A regular file is replaced by a new one made in its folder.
  const QString folder = target.absolutePath();
  if (!QFileInfo(folder).isDir())
    return Fail(error, QStringLiteral("No such folder %1").arg(folder));
  return !denied(folder, W_OK | X_OK);
}

QByteArray WithNativeLineEnds(QByteArray text) {
#ifdef Q_OS_WIN
  text.replace("\n", "\r\n");
#endif
  return text;
}
