/*
 * Implements the program's two settings stores and the folder rules that place them. The ini store
 * works one call at a time: each typed read or write builds an IniFile, loads and parses the whole
 * file, finds or sets one key and, for writes and for missing keys, saves the whole file again.
 * Nothing is held between calls, and a missing key is written with its default the moment it is
 * read. The protected store goes through QSettings, and values flagged protected pass through
 * EncipherSetting and DecipherSetting, which call Aes128Ecb with the key built into the program.
 */
#include "core/settings.h"

#include "core/text_file.h"
#include "image/config_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringEncoder>

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#ifdef Q_OS_WIN
#include <shlobj.h>
#endif

bool AdvancedUser = false;
HelpFileSettings HelpFiles;

namespace {

constexpr char kProgramFolderName[] = "Z7_configurator";

// ---- Folders ----

QString SharedDocumentsFolder() {
#ifdef Q_OS_WIN
  // The returned buffer must be freed whether or not the call succeeds, so CoTaskMemFree runs on
  // both paths; it accepts a null pointer.
  PWSTR path = nullptr;
  QString result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_PublicDocuments, 0, nullptr, &path)))
    result = QString::fromWCharArray(path);
  CoTaskMemFree(path);
  if (!result.isEmpty())
    return QDir::fromNativeSeparators(result);
#endif
  // Used off Windows, and on Windows when the known-folder lookup fails or gives an empty path.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// Adds one '/' only when it is missing, so "a" and "a/" both give "a/".
QString WithSeparator(QString path) {
  if (!path.endsWith('/'))
    path += '/';
  return path;
}

// ---- Settings file: an in-memory ini file ----

// Windows ini semantics: section and key names compare without regard to case; lines that are not
// key=value pairs (comments) are kept as they are.
struct IniLine {
  QString Key; // empty for a line kept verbatim
  QString Value;
};
// One bracketed section with its lines in file order; a null Name holds the lines that come before
// the first header.
struct IniSection {
  QString Name;
  QList<IniLine> Lines;
};

// Whole-file model: Load reads and parses once, Find and Set work on FSections in memory, and Save
// rewrites everything to FPath. Sections, keys and comment lines keep their order across a load
// and save; blank lines are dropped.
class IniFile {
public:
  // Loads `path`; a missing file is an empty one. Returns false when the file exists but cannot
  // be read.
  bool Load(const QString &path) {
    // Recorded before any check so that Save writes to this path even when the file does not exist
    // yet.
    FPath = path;
    QFile file(path);
    if (!file.exists())
      return true;
    // A FIFO or a device is never opened: reading one can wait for ever.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
      return false;
    Parse(Decode(file.readAll()));
    return true;
  }

  // Returns the first matching key in the first same-named section that has it; verbatim lines
  // have empty keys and never match. The pointer is valid only until FSections changes.
  const QString *Find(const QString &section, const QString &key) const {
    for (const IniSection &s : FSections)
      if (s.Name.compare(section, Qt::CaseInsensitive) == 0)
        for (const IniLine &l : s.Lines)
          if (!l.Key.isEmpty() && l.Key.compare(key, Qt::CaseInsensitive) == 0)
            return &l.Value;
    return nullptr;
  }

  // Updates the key wherever it first appears in any section of that name; otherwise appends it to
  // the first such section, or to a new section at the end. Example: Set("Optic", "Bits", "3") on
  // a file without [Optic] adds the header and then Bits=3.
  void Set(const QString &section, const QString &key, const QString &value) {
    IniSection *target = nullptr;
    for (IniSection &s : FSections)
      if (s.Name.compare(section, Qt::CaseInsensitive) == 0) {
        for (IniLine &l : s.Lines)
          if (!l.Key.isEmpty() && l.Key.compare(key, Qt::CaseInsensitive) == 0) {
            l.Value = value;
            return;
          }
        if (!target)
          target = &s;
      }
    if (!target) {
      FSections.append({section, {}});
      target = &FSections.last();
    }
    target->Lines.append({key, value});
  }

  // Writes the whole file at once as UTF-16LE with a byte-order mark; the previous file stays
  // intact until the new one is complete.
  bool Save() const {
    QString text;
    bool first = true;
    for (const IniSection &s : FSections) {
      if (s.Name.isNull()) { // lines before the first section
        for (const IniLine &l : s.Lines)
          text += l.Value + "\r\n";
        continue;
      }
      // A blank line separates named sections; none goes before the first named one.
      if (!first)
        text += "\r\n";
      first = false;
      text += '[' + s.Name + "]\r\n";
      for (const IniLine &l : s.Lines)
        text += (l.Key.isEmpty() ? l.Value : l.Key + '=' + StoredValue(l.Value)) + "\r\n";
    }
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray bytes = encoder.encode(text);
    return WriteFileAtomically(FPath, bytes, nullptr, SpecialTarget::Refuse);
  }

private:
  // Windows ini semantics: a value is read without the spaces around it and without one pair of
  // enclosing quotes. A value that would lose something that way is stored in double quotes, so
  // that every value reads back as it was written.
  static bool Quoted(const QString &v) {
    // Both ends must be the same quote, double or single; a lone quote character is too short to
    // count.
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
  }
  static QString Unquoted(const QString &v) { return Quoted(v) ? v.mid(1, v.size() - 2) : v; }
  // Example: a value with two leading spaces before x is stored in double quotes, and Parse trims
  // the line and strips the quotes back to the same value; a value 'a' is wrapped too, so that
  // only the outer pair is removed on reading.
  static QString StoredValue(const QString &v) {
    if (v.isEmpty() || (!v.front().isSpace() && !v.back().isSpace() && !Quoted(v)))
      return v;
    return '"' + v + '"';
  }

  // The encoding its byte-order mark announces; without one, 8-bit text in the machine's code
  // page (on systems whose locale is UTF-8, text that is not valid UTF-8 is read as Latin-1).
  static QString Decode(const QByteArray &bytes) { return DecodeText(bytes, QStringConverter::System); }

  // NUL characters are dropped: they mean nothing in an ini file, and a file whose text started
  // with one would be saved as FF FE 00 00, the byte-order mark of UTF-32, and read back as
  // garbage.
  void Parse(QString text) {
    FSections.clear();
    IniSection *current = nullptr;
    text.remove(QChar(0));
    // All three line-end conventions are accepted, so a file edited on any platform splits the
    // same way.
    const QStringList lines = text.split(QRegularExpression("\r\n|\n|\r"));
    for (const QString &raw : lines) {
      // Spaces around every line are dropped, verbatim lines included.
      const QString line = raw.trimmed();
      if (line.isEmpty())
        continue;
      // The name is trimmed inside the brackets: "[ Optic ]" opens section Optic.
      if (line.startsWith('[') && line.endsWith(']')) {
        FSections.append({line.mid(1, line.size() - 2).trimmed(), {}});
        current = &FSections.last();
        continue;
      }
      // Key lines before any header collect in one section with a null name.
      if (!current) {
        FSections.append({QString(), {}});
        current = &FSections.last();
      }
      const qsizetype eq = line.indexOf('=');
      // An '=' at position 0 or a leading ';' makes the line verbatim; otherwise the first '='
      // splits it, so A=b=c gives key A and value b=c.
      if (eq > 0 && !line.startsWith(';'))
        current->Lines.append({line.left(eq).trimmed(), Unquoted(line.mid(eq + 1).trimmed())});
      else
        current->Lines.append({QString(), line});
    }
  }

  QString FPath;
  QList<IniSection> FSections;
};

// The text a value is stored as; false when it has none that fits on one line.
bool ValueText(const QVariant &value, QString &text) {
  switch (value.typeId()) {
  case QMetaType::UnknownType:
    text.clear();
    return true;
  case QMetaType::Bool:
    text = value.toBool() ? "True" : "False";
    return true;
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Char:
  case QMetaType::UChar:
  case QMetaType::SChar:
    text = value.toString();
    break;
  case QMetaType::QString:
  case QMetaType::QByteArray:
  case QMetaType::Double:
  case QMetaType::Float:
    text = value.toString();
    break;
  default:
    return false;
  }
  return !text.contains('\n') && !text.contains('\r');
}

// ---- Protected store ----

std::unique_ptr<QSettings> OpenProtectedStore() {
  // With $Z7_DATA_DIR set, the store is a plain ini file in that folder, and the native per-user
  // store is left alone.
  const QString dataDir = qEnvironmentVariable("Z7_DATA_DIR");
  if (!dataDir.isEmpty())
    return std::make_unique<QSettings>(WithSeparator(dataDir) + "ProtectedSettings.ini",
                                       QSettings::IniFormat);
  // Windows: HKEY_CURRENT_USER\Software\Z7_configurator\Settings.
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kProgramFolderName,
                                     "Settings");
}

// ---- Cipher ----

constexpr bool IsHexKey(std::string_view key) {
  // Checked at compile time by the static_assert below: 32 hex digits are the 16 bytes an AES-128
  // key needs.
  if (key.size() != 32)
    return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}
static_assert(IsHexKey(Z7_SETTINGS_KEY), "Z7_SETTINGS_KEY must be 32 hexadecimal digits");

// Gives the value of one hex digit in either case and -1 for anything else, which DecipherSetting
// treats as malformed input.
int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9')
    return u - '0';
  if (u >= 'A' && u <= 'F')
    return u - 'A' + 10;
  if (u >= 'a' && u <= 'f')
    return u - 'a' + 10;
  return -1;
}

QByteArray SettingsKey() {
  return QByteArray::fromHex(Z7_SETTINGS_KEY);
}

// AES-128-ECB over whole blocks, no padding. `data` holds a multiple of 16 bytes.
QByteArray Aes128Ecb(const QByteArray &data, bool encrypt) {
  const QByteArray key = SettingsKey();
  // Leaves room for one extra block, the most EVP_CipherUpdate may write beyond the input; with
  // whole blocks and padding off, len + tail equals data.size().
  QByteArray out(data.size() + 16, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // Every failure returns an empty array, and DecipherSetting recognises it by the size mismatch.
  if (!ctx)
    return {};
  const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1)
    return {};
  // With padding off, input that is not a whole number of blocks makes EVP_CipherFinal_ex fail,
  // which gives an empty result.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int len = 0, tail = 0;
  auto *o = reinterpret_cast<unsigned char *>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char *>(data.constData()),
                       int(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1)
    return {};
  out.truncate(len + tail);
  return out;
}

} // namespace

// ---- Folders ----

QString ProgramDataFolder() {
  const QString dataDir = qEnvironmentVariable("Z7_DATA_DIR");
  if (!dataDir.isEmpty())
    return WithSeparator(QDir::fromNativeSeparators(dataDir));
  // Gives the shared folder with the program's folder name and a trailing '/' appended.
  return WithSeparator(SharedDocumentsFolder()) + kProgramFolderName + '/';
}

QString ConfigurationFolder() {
  return ProgramDataFolder();
}

QString SettingsFileName() {
  return ConfigurationFolder() + kProgramFolderName + ".ini";
}

namespace {
// A function-local static created on first use. A null string means no override; an empty string
// means there is no installed data at all.
QString &InstalledDataFolderOverride() {
  static QString folder;
  return folder;
}
} // namespace

QString InstalledDataFolderBeside(const QString &programFolder) {
  const QDir dir(programFolder + QStringLiteral("/../share/z7configurator"));
  // canonicalPath resolves the .. step and any symbolic links, so the result names the real
  // folder.
  return dir.exists() ? WithSeparator(dir.canonicalPath()) : QString();
}

QString InstalledDataFolder() {
  const QString &override = InstalledDataFolderOverride();
  // An empty override is returned without a separator, so callers see the same empty result as for
  // a missing folder.
  if (!override.isNull())
    return override.isEmpty() ? override : WithSeparator(override);
  return InstalledDataFolderBeside(QCoreApplication::applicationDirPath());
}

void SetInstalledDataFolder(const QString &folder) {
  InstalledDataFolderOverride() = folder;
}

QString InstalledDataFile(const QString &name) {
  const QString folder = InstalledDataFolder();
  if (folder.isEmpty())
    return {};
  const QString path = folder + name;
  // Only a regular file counts; a folder or a missing entry of that name gives the empty string.
  return QFileInfo(path).isFile() ? path : QString();
}

bool InitProgramFolders() {
  // Both calls name the same folder, so the second mkpath finds nothing left to create; mkpath
  // also creates missing parents.
  const bool made = QDir().mkpath(ProgramDataFolder()) && QDir().mkpath(ConfigurationFolder());
  // Runs even when the folders could not be made; on a first run it also writes
  // AdvancedUser=False, which creates the settings file.
  AdvancedUser = ReadIniBool("AdvancedUser", false);
  return made;
}

void LoadHelpFileSettings() {
  // Each read is a full load and save, and a missing key is written with its default, so the first
  // call adds all six keys.
  HelpFiles.VersionRU = ReadIniInt("HelpFileVersionRU", 0);
  HelpFiles.FileRU = ReadIniString("HelpFileRU", "");
  HelpFiles.VersionEN = ReadIniInt("HelpFileVersionEN", 0);
  HelpFiles.FileEN = ReadIniString("HelpFileEN", "");
  HelpFiles.VersionLT = ReadIniInt("HelpFileVersionLT", 0);
  HelpFiles.FileLT = ReadIniString("HelpFileLT", "");
}

// ---- Settings file ----

QVariant ReadWriteIniSetting(bool write, const QString &key, const QVariant &defaultValue,
                             const QString &fileName, const QString &section) {
  IniFile ini;
  // A failed load returns here, so a file that exists but cannot be read is never overwritten.
  if (!ini.Load(fileName.isEmpty() ? SettingsFileName() : fileName))
    return {};
  // A key that is found is returned as its stored QString, whatever type the default had.
  if (!write)
    if (const QString *stored = ini.Find(section, key))
      return *stored;
  QString text;
  // Reached for writes and for reads of missing keys; an empty key or a value without single-line
  // text leaves the file unchanged.
  if (key.isEmpty() || !ValueText(defaultValue, text))
    return {};
  ini.Set(section, key, text);
  if (!ini.Save())
    return {};
  // Returning the default itself, not its text, gives callers back the type they passed.
  return defaultValue;
}

QString ReadIniString(const QString &key, const QString &def, const QString &section) {
  return ReadWriteIniSetting(false, key, def, QString(), section).toString();
}

int ReadIniInt(const QString &key, int def, const QString &section) {
  bool ok = false;
  // A failed call gives an invalid QVariant with empty text, so toInt fails and def is used; a
  // stored non-number such as abc also gives def and stays in the file.
  const int v = ReadWriteIniSetting(false, key, def, QString(), section).toString().trimmed().toInt(&ok);
  return ok ? v : def;
}

bool ReadIniBool(const QString &key, bool def, const QString &section) {
  const QString text = ReadWriteIniSetting(false, key, def, QString(), section).toString().trimmed();
  // Accepts True or False in any case, otherwise an integer where any non-zero value is true: 2
  // gives true, and yes gives def.
  if (text.compare("True", Qt::CaseInsensitive) == 0)
    return true;
  if (text.compare("False", Qt::CaseInsensitive) == 0)
    return false;
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v != 0 : def;
}

int ReadIniOrdinal(const QString &key, int def, int count, const QString &section) {
  const int v = ReadIniInt(key, def, section);
  // Example: a stored Baudrate of 12 with count 10 gives the default 3.
  return v >= 0 && v < count ? v : def;
}

bool WriteIniSetting(const QString &key, const QVariant &value, const QString &section) {
  // Also false for an empty key or for a value that ValueText refuses.
  return ReadWriteIniSetting(true, key, value, QString(), section).isValid();
}

OpticSettings ReadOpticSettings() {
  // Default-constructed, so every missing or rejected key falls back to the member initialisers of
  // OpticSettings.
  const OpticSettings d;
  OpticSettings s;
  s.Port = ReadIniString("Port", d.Port, kOpticSection);
  s.Baudrate = ReadIniOrdinal("Baudrate", d.Baudrate, kBaudRateCount, kOpticSection);
  s.Bits = ReadIniOrdinal("Bits", d.Bits, kBitsCount, kOpticSection);
  s.StopBit = ReadIniOrdinal("StopBit", d.StopBit, kStopBitsCount, kOpticSection);
  s.Parity = ReadIniOrdinal("Parity", d.Parity, kParityCount, kOpticSection);
  s.DTR = ReadIniBool("DTR", d.DTR, kOpticSection);
  s.RTS = ReadIniBool("RTS", d.RTS, kOpticSection);
  s.TimeoutMs = ReadIniInt("Timeoutas", d.TimeoutMs, kOpticSection);
  if (s.TimeoutMs < 1)
    s.TimeoutMs = 30;
  s.MBAddr = ReadIniInt("MBAddr", d.MBAddr, kOpticSection);
  if (s.MBAddr < 0 || s.MBAddr > 255)
    s.MBAddr = 254;
  s.EndAtFrameEnd = ReadIniBool("EndAtFrameEnd", d.EndAtFrameEnd, kOpticSection);
  return s;
}

bool WriteOpticSettings(const OpticSettings &s) {
  // The &= lets the remaining keys be tried after a failure; each key is its own load and save of
  // the file.
  bool ok = WriteIniSetting("Port", s.Port, kOpticSection);
  ok &= WriteIniSetting("Baudrate", s.Baudrate, kOpticSection);
  ok &= WriteIniSetting("Bits", s.Bits, kOpticSection);
  ok &= WriteIniSetting("StopBit", s.StopBit, kOpticSection);
  ok &= WriteIniSetting("Parity", s.Parity, kOpticSection);
  ok &= WriteIniSetting("DTR", s.DTR, kOpticSection);
  ok &= WriteIniSetting("RTS", s.RTS, kOpticSection);
  ok &= WriteIniSetting("Timeoutas", s.TimeoutMs, kOpticSection);
  ok &= WriteIniSetting("MBAddr", s.MBAddr, kOpticSection);
  ok &= WriteIniSetting("EndAtFrameEnd", s.EndAtFrameEnd, kOpticSection);
  return ok;
}

// ---- Protected store ----

QString ProtectedStoreLocation() {
  return OpenProtectedStore()->fileName();
}

QVariant ReadWriteRegistrySetting(bool write, const QString &name, const QVariant &defaultValue,
                                  bool isProtected) {
  // Opened anew on each call; no store object is shared between calls.
  auto store = OpenProtectedStore();
  if (write) {
    QString text;
    // A value without single-line text is not stored, and the default is still returned.
    if (!ValueText(defaultValue, text))
      return defaultValue;
    store->setValue(name, isProtected ? EncipherSetting(text) : text);
    // sync writes the value out to the store at once.
    store->sync();
    return defaultValue;
  }
  // A store that failed to load acts as an empty one: the default is returned and nothing is
  // written.
  if (store->status() != QSettings::NoError || !store->contains(name))
    return defaultValue;
  const QString text = store->value(name).toString();
  if (!isProtected)
    return text;
  bool ok = false;
  const QString plain = DecipherSetting(text, &ok);
  // A value that fails to decipher gives the empty string, not the default.
  return ok ? plain : QString();
}

QString EncipherSetting(const QString &text) {
  const qsizetype units = text.size();
  // Two bytes per code unit, rounded up to a multiple of 32. Example: "abc" has 3 units, so n =
  // 32: six bytes of text and 26 zeros form two AES blocks, which become 64 hex digits.
  const qsizetype n = 32 * ((units + 15) / 16);
  if (n == 0)
    return QString();
  QByteArray plain(n, '\0');
  for (qsizetype i = 0; i < units; ++i) {
    const char16_t u = text.at(i).unicode();
    // The low byte comes first, as in UTF-16LE.
    plain[2 * i] = char(u & 0xFF);
    plain[2 * i + 1] = char(u >> 8);
  }
  // If Aes128Ecb fails it returns an empty array, which gives the empty text.
  return QString::fromLatin1(Aes128Ecb(plain, true).toHex().toUpper());
}

QString DecipherSetting(const QString &hex, bool *ok) {
  if (ok)
    *ok = false;
  // Halving the length means an odd trailing digit is ignored.
  const qsizetype n = hex.size() / 2;
  QByteArray bytes(n, '\0');
  for (qsizetype i = 0; i < n; ++i) {
    const int hi = HexDigit(hex.at(2 * i)), lo = HexDigit(hex.at(2 * i + 1));
    if (hi < 0 || lo < 0)
      return QString();
    bytes[i] = char(hi << 4 | lo);
  }
  // Only whole 16-byte blocks are deciphered: 70 digits give 35 bytes, of which 32 are used.
  bytes.truncate(n - n % 16);
  const QByteArray plain = Aes128Ecb(bytes, false);
  // Any length other than the input's means Aes128Ecb failed.
  if (plain.size() != bytes.size())
    return QString();
  QString text;
  for (qsizetype i = 0; i + 1 < plain.size(); i += 2) {
    const char16_t u = char16_t(uint8_t(plain[i]) | uint8_t(plain[i + 1]) << 8);
    // The zero fill added by EncipherSetting ends the text here.
    if (u == 0)
      break;
    text += QChar(u);
  }
  if (ok)
    *ok = true;
  return text;
}
