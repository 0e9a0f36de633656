#pragma once
// The files of an update on the disk: the folders it writes into, and writes that never follow a
// symbolic link and never land on a file that someone else could have put there.
//
// The new program waits in the updates folder between its signature check and the installer, so
// that folder (and its parent, the user's program folder) must be one that no other account can
// change: owned by this user, writable by nobody else. Every file a run stores is written to a
// fresh temporary file created in the folder (never opened through a link) and renamed into place;
// the rename replaces a directory entry and never writes through a link that sits there.

#include <QByteArray>
#include <QString>

// Whether `folder` is a real folder (not a symbolic link) owned by this process's user and not
// writable by the group or by others. False with the reason in *why.
bool IsPrivateFolder(const QString &folder, QString *why = nullptr);
// Creates `folder` (readable and writable by this user alone) when it does not exist, then checks
// it as IsPrivateFolder does. An existing folder keeps its permissions: a folder that others can
// write is refused, not repaired, since what they put there stays.
bool MakePrivateFolder(const QString &folder, QString *why = nullptr);

// Whether the file `path` may hold a value the update trusts (the publisher key): a regular file,
// not a link, owned by this user or by the system administrator and writable by nobody else, in a
// folder of which the same holds. A missing file is not trusted either.
bool IsTrustedFile(const QString &path, QString *why = nullptr);

// What StoreFile does when `name` already exists in the folder.
enum class ExistingFile {
  Refuse,        // fail: the file was not written by this run
  ReplaceIfOwn,  // replace it when it is a regular file (never a link, a folder or a device)
};

// Stores `bytes` as `folder`/`name` with the permission bits `mode` (e.g. 0600): a temporary file
// created exclusively in the folder, flushed to the disk and renamed over the name. A link, a
// folder or a device at the name is never replaced and never written through. False with the
// system's reason in *why.
bool StoreFile(const QString &folder, const QString &name, const QByteArray &bytes, int mode,
               ExistingFile existing, QString *why = nullptr);

// Reads at most `maxSize` bytes of a regular file without following a link. False when the file is
// missing, is not a regular file, or is larger.
bool ReadRegularFile(const QString &path, qint64 maxSize, QByteArray &bytes, QString *why = nullptr);

// Whether this process can replace the program `programPath`: its folder is writable and
// searchable for this user, and the program is a regular file (or missing). False with the reason.
bool CanReplaceProgram(const QString &programPath, QString *why = nullptr);

// SHA-256 of `bytes`, lower-case hexadecimal.
QString Sha256Hex(const QByteArray &bytes);
