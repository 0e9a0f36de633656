#pragma once
// Saving a file so that a failed or interrupted save never destroys what the target held.
//
// A regular file (or a new one) is written to a temporary file in the same folder, flushed to the
// disk and renamed over the target in one step: until the rename the old file stays as it was,
// and a failure leaves no temporary file behind. A device or a FIFO named as the target (a dump
// to /dev/stdout, into a pipe) is never replaced by a regular file: it is written into directly,
// and a write error of the device is a failure like any other; a caller whose file makes no sense
// there can refuse such targets instead. A folder is always refused.

#include <QByteArray>
#include <QString>

// What WriteFileAtomically does with a target that exists and is not a regular file.
enum class SpecialTarget {
  WriteInto, // write the bytes into the device or FIFO
  Refuse,    // fail with "Not a regular file"
};

// Saves `bytes` as `fileName`. False when the save failed: `error` (when given) then says why,
// "Not a regular file" for a refused target, otherwise the system's reason.
bool WriteFileAtomically(const QString &fileName, const QByteArray &bytes, QString *error = nullptr,
                         SpecialTarget special = SpecialTarget::WriteInto);

// Checks, before the work whose result it will hold, that WriteFileAtomically can save `fileName`
// as `special` says: not a folder, a device or FIFO only when it is written into (and writable),
// otherwise an existing folder in which a file can be created. False with the reason in `error`
// ("Is a folder", "Not a regular file", "No such folder ...", or the system's reason).
bool CheckSaveTarget(const QString &fileName, QString *error = nullptr,
                     SpecialTarget special = SpecialTarget::WriteInto);

// `text` with the system's line ends (CR LF on Windows), as a file opened in text mode writes it.
QByteArray WithNativeLineEnds(QByteArray text);
