/*
 * Checks and writes the files and folders of an update: ownership and write rights of a folder or
 * file, creation of a private folder, storing bytes under a name through a temporary file, bounded
 * reading of a regular file, and whether the program can be replaced. Outside Windows, every check
 * goes through lstat or a descriptor opened with O_NOFOLLOW, so a link is seen as a link and not
 * followed. On Windows the same functions use QFileInfo and WriteFileAtomically instead. Every
 * failure returns false through Fail, which fills the optional reason.
 */
#include "update/update_files.h"

#include "core/atomic_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// why may be null, in which case callers get only false.
bool Fail(QString *why, const QString &text) {
  if (why)
    *why = text;
  return false;
}

QString Trimmed(const QString &folder) {
  QString path = QDir::fromNativeSeparators(folder);
  // Trailing separators are dropped because a trailing slash would make lstat resolve a final
  // link. "/" itself is kept, since the loop stops at one character; for example, "/tmp/x//"
  // becomes "/tmp/x".
  while (path.size() > 1 && path.endsWith('/'))
    path.chop(1);
  return path;
}

#ifndef Q_OS_WIN
QString SystemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Owns a descriptor and closes it at scope exit, so every early return in StoreFile and
// ReadRegularFile releases it. Copying is deleted so the descriptor is closed only once.
class Fd {
public:
  explicit Fd(int fd = -1) : FFd(fd) {}
  ~Fd() {
    if (FFd >= 0)
      ::close(FFd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return FFd; }

private:
  int FFd;
};

// The ownership rule on an opened folder or file.
bool CheckOwner(const struct stat &st, const QString &path, bool rootMayOwn, QString *why) {
  const uid_t me = ::geteuid();
  // Ownership by root is accepted only when rootMayOwn is set.
  if (st.st_uid != me && !(rootMayOwn && st.st_uid == 0))
    return Fail(why, QString("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid));
  // Group or other write bits refuse the path even when the owner is right.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Fail(why, QString("%1 can be changed by other users").arg(path));
  return true;
}
#endif

} // namespace

bool IsPrivateFolder(const QString &folder, QString *why) {
  const QString path = Trimmed(folder);
#ifdef Q_OS_WIN
  // The per-user application data folder carries the user's own access list.
  const QFileInfo info(path);
  if (!info.isDir() || info.isSymLink())
    return Fail(why, path + " is not a folder");
  return true;
#else
  struct stat st {};
  // lstat does not follow a final link, so a link to a folder is not S_ISDIR and is refused.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return Fail(why, path + ": " + SystemError(errno));
  if (!S_ISDIR(st.st_mode))
    return Fail(why, path + " is not a folder");
  return CheckOwner(st, path, false, why);
#endif
}

bool MakePrivateFolder(const QString &folder, QString *why) {
  const QString path = Trimmed(folder);
#ifndef Q_OS_WIN
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    // Only the parent is made with mkpath. The folder itself is made with mode 0700, less the
    // umask, and EEXIST is tolerated in case it appeared meanwhile, because IsPrivateFolder checks
    // it afterwards.
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent))
      return Fail(why, parent + " cannot be created");
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
      return Fail(why, path + ": " + SystemError(errno));
  }
#else
  if (!QDir().mkpath(path))
    return Fail(why, path + " cannot be created");
#endif
  // An existing folder reaches this check with its permissions unchanged.
  return IsPrivateFolder(path, why);
}

bool IsTrustedFile(const QString &path, QString *why) {
#ifdef Q_OS_WIN
  const QFileInfo info(path);
  if (!info.isFile() || info.isSymLink())
    return Fail(why, path + " is not a regular file");
  return true;
#else
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
    return Fail(why, path + ": " + SystemError(errno));
  if (!S_ISREG(st.st_mode))
    return Fail(why, path + " is not a regular file");
  if (!CheckOwner(st, path, true, why))
    return false;
  // The folder is checked as well, since whoever can write the folder can replace the file in it.
  const QString folder = QFileInfo(path).path();
  struct stat dir {};
  if (::lstat(QFile::encodeName(folder).constData(), &dir) != 0 || !S_ISDIR(dir.st_mode))
    return Fail(why, folder + " is not a folder");
  return CheckOwner(dir, folder, true, why);
#endif
}

bool StoreFile(const QString &folder, const QString &name, const QByteArray &bytes, int mode,
               ExistingFile existing, QString *why) {
  const QString dir = Trimmed(folder);
  // The name must be a single entry in the folder, so that openat, linkat and renameat never leave
  // it.
  if (name.isEmpty() || name.contains('/') || name.contains('\\') || name == "." || name == "..")
    return Fail(why, "not a plain file name: " + name);
#ifdef Q_OS_WIN
  const QFileInfo target(dir + '/' + name);
  if (target.exists() || target.isSymLink()) {
    if (existing == ExistingFile::Refuse)
      return Fail(why, target.filePath() + " already exists");
    if (!target.isFile() || target.isSymLink())
      return Fail(why, target.filePath() + " is not a regular file");
  }
  Q_UNUSED(mode);
  return WriteFileAtomically(target.filePath(), bytes, why, SpecialTarget::Refuse);
#else
  // O_NOFOLLOW with O_DIRECTORY refuses a folder path that ends in a link. All later calls are
  // relative to this descriptor, so renaming the path meanwhile does not change which folder is
  // written.
  Fd dirFd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dirFd.get() < 0)
    return Fail(why, dir + ": " + SystemError(errno));
  const QByteArray nativeName = QFile::encodeName(name);
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link at the name show up as a link, which is then refused as not
  // regular.
  if (::fstatat(dirFd.get(), nativeName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (existing == ExistingFile::Refuse)
      return Fail(why, dir + '/' + name + " already exists");
    if (!S_ISREG(st.st_mode))
      return Fail(why, dir + '/' + name + " is not a regular file");
  } else if (errno != ENOENT) {
    return Fail(why, dir + '/' + name + ": " + SystemError(errno));
  }
  QByteArray temp;
  int fd = -1;
  // Each attempt names the temporary file with a random 64-bit number in base 36. Only EEXIST
  // retries, up to 16 times; any other error stops at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = ".z7-download-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    fd = ::openat(dirFd.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  mode_t(mode));
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    return Fail(why, dir + ": " + SystemError(errno));
  Fd file(fd);
  // Every failure after creation removes the temporary file and reports the error code that was
  // passed in before the unlink.
  auto discard = [&](int error) {
    ::unlinkat(dirFd.get(), temp.constData(), 0);
    return Fail(why, dir + '/' + name + ": " + SystemError(error));
  };
  qint64 written = 0;
  while (written < bytes.size()) {
    // write may store fewer bytes than asked, so the loop continues from where it stopped and
    // retries on EINTR.
    const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return discard(errno);
    }
    written += n;
  }
  // The umask may have taken bits away; the mode asked for is the mode stored.
  if (::fchmod(fd, mode_t(mode)) != 0 || ::fsync(fd) != 0)
    return discard(errno);
  // After linkat succeeds, the temporary name is removed, leaving one entry. When replacing,
  // renameat swaps the entry in one step. Both paths end with an fsync of the folder so the new
  // entry reaches the disk; a failure of that fsync does not change the result.
  if (existing == ExistingFile::Refuse) {
    // A link, not a rename: it fails when the name appeared meanwhile.
    if (::linkat(dirFd.get(), temp.constData(), dirFd.get(), nativeName.constData(), 0) != 0)
      return discard(errno);
    ::unlinkat(dirFd.get(), temp.constData(), 0);
  } else if (::renameat(dirFd.get(), temp.constData(), dirFd.get(), nativeName.constData()) != 0) {
    return discard(errno);
  }
  ::fsync(dirFd.get());
  return true;
#endif
}

bool ReadRegularFile(const QString &path, qint64 maxSize, QByteArray &bytes, QString *why) {
  // bytes is emptied first.
  bytes.clear();
#ifdef Q_OS_WIN
  const QFileInfo info(path);
  if (!info.isFile() || info.isSymLink())
    return Fail(why, path + " is not a regular file");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return Fail(why, path + ": " + file.errorString());
  if (file.size() > maxSize)
    return Fail(why, path + " is too large");
  bytes = file.readAll();
  return true;
#else
  // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then refuses as not regular. The
  // checks use the opened descriptor, so they apply to the very file that is read.
  Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    return Fail(why, path + ": " + SystemError(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(why, path + " is not a regular file");
  if (st.st_size > maxSize)
    return Fail(why, path + " is too large");
  bytes.resize(qsizetype(st.st_size));
  qint64 got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(bytes.size() - got));
    if (n < 0 && errno == EINTR)
      continue;
    // A read of 0 before the expected size means the file shrank, and it is refused.
    if (n <= 0)
      return Fail(why, path + " could not be read");
    got += n;
  }
  char extra = 0;
  // Any byte after st_size means the file grew while it was read.
  if (::read(fd.get(), &extra, 1) > 0)
    return Fail(why, path + " changed while it was read");
  return true;
#endif
}

bool CanReplaceProgram(const QString &programPath, QString *why) {
  const QFileInfo program(programPath);
  const QString folder = program.absolutePath();
#ifdef Q_OS_WIN
  const QFileInfo dir(folder);
  if (!dir.isDir() || !dir.isWritable())
    return Fail(why, "the program's folder " + QDir::toNativeSeparators(folder) + " cannot be written");
#else
  // Creating and renaming entries in the folder needs both write and search permission on it.
  if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
    return Fail(why, "the program's folder " + folder + " cannot be written: " + SystemError(errno));
  struct stat st {};
  // A missing program passes; only an existing entry that is not a regular file, such as a link or
  // a folder, is refused.
  if (::lstat(QFile::encodeName(programPath).constData(), &st) == 0 && !S_ISREG(st.st_mode))
    return Fail(why, programPath + " is not a regular file");
#endif
  return true;
}

QString Sha256Hex(const QByteArray &bytes) {
  // toHex yields lower-case digits, 64 characters for SHA-256.
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
