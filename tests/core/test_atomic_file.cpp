// Saving a file by every kind of target: a regular file is replaced in one step or not at all, a
// device or FIFO is written into (or refused) and never replaced, and a failure says why.

#include "core/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The "<unreadable>" marker makes a missing or unopenable file fail a comparison with the expected
// bytes instead of reading as empty.
QByteArray FileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool IsFifo(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// stat follows links, so a device reached through a symlink still counts as a character device.
bool IsCharDevice(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The device rows return an empty path when this check fails, so the loop skips them.
bool Writable(const char *path) {
  return ::access(path, W_OK) == 0;
}

// The open read end of a FIFO, so that a write into it neither blocks nor fails.
struct FifoReader {
  int Fd = -1;
  // The read end is opened with O_NONBLOCK, so the open returns without waiting for a writer, and
  // a later writer finds a reader already there and does not block. Fd stays -1 if mkfifo or open
  // fails.
  explicit FifoReader(const QString &path) {
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
      Fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
  }
  ~FifoReader() {
    if (Fd >= 0)
      ::close(Fd);
  }
  QByteArray ReadAll() const {
    QByteArray bytes;
    char buf[256];
    ssize_t n;
    // Reading stops when read returns 0, which means no writer is attached, or -1, which it gives
    // when the pipe is empty but still open. A FIFO nobody wrote into therefore yields empty
    // bytes.
    while ((n = ::read(Fd, buf, sizeof buf)) > 0)
      bytes.append(buf, n);
    return bytes;
  }
};

struct Target {
  QString Path;              // empty: this system cannot offer the target; the row is skipped
  std::function<void()> Check; // what must hold afterwards besides the result
};

struct Case {
  const char *Name;
  // This decides what WriteFileAtomically does with a target that is not a regular file. Saved is
  // its expected return value.
  SpecialTarget Special;
  bool Saved;
  const char *Error; // the expected reason; empty: any non-empty reason (never checked on success)
  std::function<Target(QTemporaryDir &, std::unique_ptr<FifoReader> &)> Prepare;
};

// The literal is split because "\xB0C" would be read as the single escape \xB0C. The UTF-8 degree
// sign (C2 B0) is there so that any re-encoding of the content shows up in the byte-for-byte
// comparisons.
const QByteArray kNew = "Timestamp,\xC2\xB0"
                        "C\n1,2\n";

TEST(AtomicFile, EveryKindOfTarget) {
  const Case cases[] = {
      {"new file", SpecialTarget::WriteInto, true, "",
       [](QTemporaryDir &dir, auto &) {
         const QString path = dir.filePath("new.csv");
         return Target{path, [path] { EXPECT_EQ(FileBytes(path), kNew); }};
       }},
      {"existing file", SpecialTarget::Refuse, true, "",
       [](QTemporaryDir &dir, auto &) {
         const QString path = dir.filePath("old.csv");
         QFile f(path);
         EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write("old contents, longer than the new ones\n") > 0);
         f.close();
         return Target{path, [path, &dir] {
                         EXPECT_EQ(FileBytes(path), kNew);
                         // After the old file is replaced, the folder may list only the target
                         // itself.
                         EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.csv"})
                             << "no temporary file is left behind";
                       }};
       }},
      {"FIFO written into", SpecialTarget::WriteInto, true, "",
       [](QTemporaryDir &dir, std::unique_ptr<FifoReader> &reader) {
         const QString path = dir.filePath("pipe");
         reader = std::make_unique<FifoReader>(path);
         EXPECT_GE(reader->Fd, 0);
         return Target{path, [path, &reader] {
                         EXPECT_EQ(reader->ReadAll(), kNew);
                         EXPECT_TRUE(IsFifo(path)) << "the FIFO was replaced";
                       }};
       }},
      {"FIFO refused", SpecialTarget::Refuse, false, "Not a regular file",
       [](QTemporaryDir &dir, std::unique_ptr<FifoReader> &reader) {
         const QString path = dir.filePath("pipe");
         reader = std::make_unique<FifoReader>(path);
         EXPECT_GE(reader->Fd, 0);
         return Target{path, [path, &reader] {
                         EXPECT_EQ(reader->ReadAll(), QByteArray());
                         EXPECT_TRUE(IsFifo(path));
                       }};
       }},
      {"/dev/null", SpecialTarget::WriteInto, true, "",
       [](QTemporaryDir &, auto &) {
         const QString path = Writable("/dev/null") ? "/dev/null" : "";
         return Target{path, [] { EXPECT_TRUE(IsCharDevice("/dev/null")) << "the device was replaced"; }};
       }},
      {"/dev/full reports its write error", SpecialTarget::WriteInto, false, "",
       [](QTemporaryDir &, auto &) {
         const QString path = Writable("/dev/full") ? "/dev/full" : "";
         return Target{path, [] { EXPECT_TRUE(IsCharDevice("/dev/full")); }};
       }},
      {"folder", SpecialTarget::WriteInto, false, "Not a regular file",
       [](QTemporaryDir &dir, auto &) {
         const QString path = dir.filePath("folder");
         EXPECT_TRUE(QDir(dir.path()).mkdir("folder"));
         return Target{path, [path] { EXPECT_TRUE(QFileInfo(path).isDir()); }};
       }},
      {"missing folder", SpecialTarget::WriteInto, false, "",
       [](QTemporaryDir &dir, auto &) {
         const QString path = dir.filePath("missing/new.csv");
         return Target{path, [path] { EXPECT_FALSE(QFileInfo::exists(path)); }};
       }},
      {"read-only folder keeps the old file", SpecialTarget::WriteInto, false, "",
       [](QTemporaryDir &dir, auto &) {
         // The row is skipped under root, because the 0500 mode would not stop root from writing.
         if (::geteuid() == 0) // root writes anyway
           return Target{};
         const QString folder = dir.filePath("locked");
         const QString path = folder + "/old.csv";
         EXPECT_TRUE(QDir(dir.path()).mkdir("locked"));
         QFile f(path);
         EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write("old\n") == 4);
         f.close();
         // Taking the write right away from the folder leaves no room to create a file beside the
         // target, so a replacement cannot be prepared. Check then restores 0700 so that
         // QTemporaryDir can delete the folder.
         EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
         return Target{path, [path, folder] {
                         EXPECT_EQ(FileBytes(path), "old\n");
                         EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"old.csv"});
                         ::chmod(QFile::encodeName(folder).constData(), 0700);
                       }};
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // reader lives outside Prepare so the FIFO's read end stays open through the write and Check,
    // whose closures hold references to it and to dir.
    std::unique_ptr<FifoReader> reader;
    const Target target = c.Prepare(dir, reader);
    if (target.Path.isEmpty())
      continue;
    QString error;
    EXPECT_EQ(WriteFileAtomically(target.Path, kNew, &error, c.Special), c.Saved) << error.toStdString();
    // The reason is checked only on failure; on success error may hold anything.
    if (!c.Saved) {
      if (*c.Error)
        EXPECT_EQ(error, c.Error);
      else
        EXPECT_FALSE(error.isEmpty());
    }
    target.Check();
  }
}

} // namespace
