#pragma once
// Configuration files and CSV dumps of the configuration image.
//
// A configuration file is the 2965-byte image byte for byte, with CRC16 (offset 2963) set to the
// file checksum over bytes 0..2962. There is no header: a file is recognised by its length and its
// checksum alone. Files are written atomically, so a failed or interrupted store leaves the
// previous file as it was.

#include "core/atomic_file.h"
#include "core/host.h"
#include "image/config_image.h"

#include <QByteArray>
#include <QString>

// Results of LoadConfiguration.
// A file that cannot be opened or read is lrNotReadable; a path that names no regular file (a
// folder, a FIFO, a device) is lrNotRegularFile and is never opened.
enum LoadResult : int {
  lrOK = 0,
  lrBadFileCrc = 1,
  lrBadFileLength = 2,
  lrFileNotExists = 3,
  lrNotReadable = 4,
  lrNotRegularFile = 5,
};

// "OK", "Bad file CRC", "Bad file length", "File not exists", "File not readable", "Not a regular
// file".
QString LoadResultText(int result);

inline constexpr char kLastConfigurationName[] = "LastConfiguration.defaultConfig";
// The last-configuration file in the program data folder.
QString LastConfigurationFileName();

// Stores the image as a configuration file. Sets the image's UTCIndex (from `utcIndex`, -12..12,
// kept as a byte), BatteryLifeTime (from the battery-lifetime text, a whole number) and CRC16 in
// place, then writes the 2965 bytes. A battery-lifetime text that is not a whole number changes
// nothing and writes nothing. Returns false on any failure, with its message in `problem` (when
// given), which the caller must show: a technician who sees no error believes the configuration
// is kept.
bool StoreDeviceConfiguration(const QString &FileName, ConfigurationImage *ConfigData, int utcIndex,
                              const QString &batteryLifeTime, QString *problem = nullptr);

// Loads and verifies a configuration file, opened for reading only. Results: lrOK (the 2965 bytes
// copied into ConfigData, when given, CRC16 included; the caller shows UTCIndex and
// BatteryLifeTime from the image), lrBadFileCrc, lrBadFileLength, lrFileNotExists, lrNotReadable,
// lrNotRegularFile (checked before the file is opened). On any result but lrOK the target image is untouched.
// With ConfigData null the file is only verified.
int LoadConfiguration(const QString &FileName, ConfigurationImage *ConfigData);

// LoadConfiguration; results 1 to 5 add their text (LoadResultText) to `problems` as an error.
int LoadConfigurationReporting(const QString &FileName, ConfigurationImage *ConfigData, Notices *problems);

// ---- CSV dump ----

// The dump's text, lines ended by CR LF; floats use the decimal separator of the default locale.
QString ConfigurationCSVText(const ConfigurationImage &image);
// The dump encoded in the machine's 8-bit code page (Windows: the ANSI code page; systems whose
// locale encoding is UTF-8 get UTF-8), without a byte-order mark.
QByteArray ConfigurationCSV(const ConfigurationImage &image);
// Writes the dump, creating the folder part of `FileName` when missing (a name without one goes
// to the working directory). A device or a FIFO (/dev/stdout) is written to directly. A dump that cannot be
// written is dropped without a message; the result says whether it was written.
bool StoreConfigurationCSV(const QString &FileName, const ConfigurationImage &image);

// Dump files. The dump folder is empty: those dumps go to the working directory.
inline constexpr char kDumpFolder[] = "";
// Lithuanian file names: "before writing", "test just after reading", "... after computing the CRC".
inline constexpr char kBeforeWriteDumpName[] = "Pries rasant.csv";                            // data folder
inline constexpr char kAfterReadDumpName[] = "Testas tik nuskaicius.csv";                     // data folder
inline constexpr char kAfterReadCrcDumpName[] = "Testas tik nuskaicius paskaiciavus CRC.csv"; // data folder
// "Configured %.8X.csv" with the serial number, in the dump folder.
QString ConfiguredDumpFileName(const ConfigurationImage &image);
// "%d.csv" in the dump folder, counting from 0 in each program run.
QString NextMakeCsvFileName();

// The serial number INFOA._DEVICE_FAB_NUMBR read as a little-endian uint32.
uint32_t DeviceFabNumber(const ConfigurationImage &image);
