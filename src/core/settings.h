#pragma once
// The program's settings stores: the settings file (a UTF-16 ini file in the program data folder)
// and the per-user protected store (values enciphered with AES-128). Both are reached one key at a
// time with a default; nothing is cached, so every call reads the store and every write saves it.
// Neither store reports errors to the user: a file that cannot be read or written behaves like an
// empty one that swallows writes.

#include <QString>
#include <QVariant>

// ---- Folders ----

// The program data folder, with a trailing separator: $Z7_DATA_DIR when that is set, otherwise
// "Z7_configurator" under the machine's shared documents folder (Windows) or the user's data
// folder (elsewhere). It holds the settings file, the last configuration and some CSV dumps.
QString ProgramDataFolder();
// The configuration folder; the same path as the data folder.
QString ConfigurationFolder();
// The settings file: "Z7_configurator.ini" in the configuration folder.
QString SettingsFileName();

// The data installed with the program (meter size tables, report template), read-only, with a
// trailing separator: "share/z7configurator" beside the folder of the executable, so
// "/usr/bin/z7cfg" finds "/usr/share/z7configurator/" and an unpacked or relocated installation
// finds its own. Empty when that folder does not exist, as for a program run from its build
// folder: it uses the copies built into it. The program never writes there.
QString InstalledDataFolder();
// The same rule for a given program folder.
QString InstalledDataFolderBeside(const QString &programFolder);
// Tests: the folder InstalledDataFolder reports from now on; a null string restores the rule.
void SetInstalledDataFolder(const QString &folder);
// The installed data file `name`, or an empty string when there is none.
QString InstalledDataFile(const QString &name);

// Program-wide values filled at start-up.
extern bool AdvancedUser;
struct HelpFileSettings {
  int VersionLT = 0, VersionEN = 0, VersionRU = 0;
  QString FileLT, FileEN, FileRU;
};
extern HelpFileSettings HelpFiles;

// Creates the data folder when missing and reads "AdvancedUser" (default False) into
// AdvancedUser. Returns false when the folder cannot be created.
bool InitProgramFolders();
// Reads the six help-file keys into HelpFiles (RU, EN, LT in this order).
void LoadHelpFileSettings();

// ---- Settings file ----

inline constexpr char kProgramSection[] = "Program settings";
inline constexpr char kOpticSection[] = "Optic";

// A key of the settings file with its default as stored text. A null Default means the caller
// supplies it (it depends on the running program: style name, window position, folders).
struct SettingKey {
  const char *Section;
  const char *Key;
  const char *Default;
};

inline constexpr SettingKey kSettingKeys[] = {
    {kProgramSection, "AdvancedUser", "False"},
    {kProgramSection, "StyleName", nullptr},
    {kProgramSection, "Prietaiso tipas", "0"}, // Lithuanian: device type (the meter model)
    {kProgramSection, "SelectAddr", "True"},
    {kProgramSection, "Left", nullptr},
    {kProgramSection, "Top", nullptr},
    {kProgramSection, "Width", nullptr},
    {kProgramSection, "Height", nullptr},
    {kProgramSection, "WindowState", nullptr},
    {kProgramSection, "RysioInterfasas", nullptr}, // Lithuanian: communication interface
    {kProgramSection, "DefaultConfiguration", nullptr}, // the program data folder
    {kProgramSection, "ReportFilePath", nullptr},       // the program's own folder
    {kProgramSection, "FileTypeIndex", "1"},
    {kProgramSection, "Format", "True"},
    {kProgramSection, "Parse", "True"},
    {kProgramSection, "Autoupdate", "True"},
    {kProgramSection, "UpdateDescriptionFile", ""},
    {kProgramSection, "FTPmode", "False"},
    {kProgramSection, "HelpFileVersionLT", "0"},
    {kProgramSection, "HelpFileVersionEN", "0"},
    {kProgramSection, "HelpFileVersionRU", "0"},
    {kProgramSection, "HelpFileLT", ""},
    {kProgramSection, "HelpFileEN", ""},
    {kProgramSection, "HelpFileRU", ""},
    {kOpticSection, "Port", "Unknown"},
    {kOpticSection, "Baudrate", "3"},
    {kOpticSection, "Bits", "3"},
    {kOpticSection, "StopBit", "0"},
    {kOpticSection, "Parity", "2"},
    {kOpticSection, "DTR", "False"},
    {kOpticSection, "RTS", "False"},
    {kOpticSection, "Timeoutas", "30"}, // Lithuanian: timeout (the inter-frame silence, ms)
    {kOpticSection, "MBAddr", "254"},
    {kOpticSection, "EndAtFrameEnd", "True"},
};

// The settings-file operation. Reading a key that exists returns its stored text. Writing, or
// reading a missing key, stores the default's text under the key, saves the whole file (UTF-16LE
// with a byte-order mark, atomically) and returns the default itself. An empty `fileName` means
// the settings file. Texts are stored as they are, integers in decimal, booleans as "True" or
// "False". Any error (unreadable file, failed save, a value with a line break or of a type that
// has no text) gives an empty result, which converts to false, 0 or the empty text.
QVariant ReadWriteIniSetting(bool write, const QString &key, const QVariant &defaultValue,
                             const QString &fileName = QString(), const QString &section = kProgramSection);

// Typed reads over ReadWriteIniSetting. A stored text that is not of the type gives `def`.
QString ReadIniString(const QString &key, const QString &def, const QString &section = kProgramSection);
int ReadIniInt(const QString &key, int def, const QString &section = kProgramSection);
bool ReadIniBool(const QString &key, bool def, const QString &section = kProgramSection);
// An ordinal of an enumeration with `count` members; outside 0..count-1 gives `def`.
int ReadIniOrdinal(const QString &key, int def, int count, const QString &section = kProgramSection);
// Writes one key; returns false when the file could not be saved.
bool WriteIniSetting(const QString &key, const QVariant &value, const QString &section = kProgramSection);

// The port settings of section "Optic" as stored: ordinals of the line-setting enumerations.
struct OpticSettings {
  QString Port = "Unknown";
  int Baudrate = 3; // BaudRateSetting ordinal (10 members), br_2400
  int Bits = 3;     // DataBitsSetting ordinal (4 members), bt_8
  int StopBit = 0;  // StopBitsSetting ordinal (3 members), sb_1
  int Parity = 2;   // ParitySetting ordinal (5 members), pr_Even
  bool DTR = false;
  bool RTS = false;
  int TimeoutMs = 30; // inter-frame silence, ms
  int MBAddr = 254;   // M-Bus primary address
  bool EndAtFrameEnd = true; // an answer ends with its frame; false: only after the silence
};
inline constexpr int kBaudRateCount = 10, kBitsCount = 4, kStopBitsCount = 3, kParityCount = 5;

// Reads section "Optic", writing missing keys with their defaults. Values that would break the
// line are replaced: an ordinal outside its enumeration by that key's default, a silence below
// 1 ms by 30 (a silence of 0 would never end an answer), an address that is not a number from 0
// to 255 by 254.
OpticSettings ReadOpticSettings();
// Writes all keys of section "Optic"; returns false when the file could not be saved.
bool WriteOpticSettings(const OpticSettings &settings);

// ---- Protected store ----

// Names and default values of the protected values. The defaults are build settings.
inline constexpr char kAdministratorValue[] = "Administrator";
inline constexpr char kMasterPasswordValue[] = "MasterPassword";
inline constexpr char kDefaultAdministratorPassword[] = Z7_ADVANCED_PASSWORD;
inline constexpr char kDefaultMasterPassword[] = Z7_MASTER_PASSWORD;

// The protected-value operation over the per-user string store (the registry key
// "Software\Z7_configurator\Settings" on Windows, the platform's native per-user settings
// elsewhere; with $Z7_DATA_DIR set, a file in that folder, so tests never touch the user's store).
// Writing stores the default's text (enciphered when `isProtected`) and returns the default.
// Reading an existing value returns its text (deciphered when `isProtected`; an unreadable value
// gives the empty text); a missing value returns the default and writes nothing.
QVariant ReadWriteRegistrySetting(bool write, const QString &name, const QVariant &defaultValue,
                                  bool isProtected);
// Where the protected store lives (for diagnostics and tests).
QString ProtectedStoreLocation();

// A text as its UTF-16LE code units zero-filled to 32 × ceil(length / 16) bytes, enciphered with
// AES-128-ECB under the settings key, as upper-case hexadecimal (the empty text gives "").
QString EncipherSetting(const QString &text);
// The inverse: the text up to the first zero code unit. A digit pair that is not hexadecimal gives
// the empty text and *ok = false; bytes that do not fill a whole block are ignored.
QString DecipherSetting(const QString &hex, bool *ok = nullptr);
