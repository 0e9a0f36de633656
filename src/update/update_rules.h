#pragma once
// The rules of a program update that need no window and no network: the description file the
// update server publishes, the checks every value from it passes before it reaches a path or a
// script, the installer script, the code-signature check and the running program's version data.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// ---- Settings of the update (section "Program settings") ----

// Address of the description file on the update server.
inline constexpr char kUpdateLinkKey[] = "UpdateLink";
inline constexpr char kDefaultUpdateLink[] = "https://update.example.com/z7configurator/Z7_Configurator.txt";
// The publisher's Ed25519 public key (see DecodePublicKey for the accepted forms). It is read from
// the per-user protected store only while that store is a file nobody but the user (or the system
// administrator) can change (IsTrustedFile), never from a store in a folder another account can
// write; otherwise the build setting holds it. Empty means no downloaded file is ever installed.
inline constexpr char kUpdatePublicKeyName[] = "UpdatePublicKey";
#ifndef Z7_UPDATE_PUBLIC_KEY
#define Z7_UPDATE_PUBLIC_KEY ""
#endif
inline constexpr char kDefaultUpdatePublicKey[] = Z7_UPDATE_PUBLIC_KEY;

// The description file's local name and section.
inline constexpr char kDescriptionFileName[] = "Z7_Configurator.txt";
inline constexpr char kDescriptionSection[] = "Program";

// Help file languages in the order a run handles them.
enum HelpLanguage : int { hlLT = 0, hlEN = 1, hlRU = 2 };
inline constexpr int kHelpLanguageCount = 3;
// "LT", "EN", "RU".
QString HelpLanguageSuffix(int language);

// ---- Description file ----

struct HelpFileEntry {
  int Version = 0;
  QString FileName; // plain file name or empty
  QString Link;
};

struct UpdateDescription {
  QString Version;
  QString FileName;
  QString LinkFileName;
  QString UpdateDescriptionFile;
  QString LinkUpdateDescriptionFile;
  HelpFileEntry Help[kHelpLanguageCount];
};

enum class DescriptionResult {
  Ok,
  Unreadable, // not a readable file, or not text
  Hostile,    // a version or a file name outside the plain character set, or a name too long
};

// Longest file name a description may give.
inline constexpr int kMaxDescriptionNameLength = 100;
// Largest description file.
inline constexpr qint64 kMaxDescriptionSize = 64 * 1024;

// Reads section "Program" of a description text (ini text; UTF-8, UTF-16 with a byte-order mark,
// or Latin-1). Missing text keys read as empty, missing or non-numeric help versions as 0. A file
// name holding a path separator, a drive colon, a double quote, a percent sign or a control
// character reads as empty. Beyond that, since versions and names end up in paths and in the
// installer script, a non-empty "Version" outside letters, digits, ".", "-" and "_", or a non-empty
// file name outside those and the space (or made of dots only), or one longer than
// kMaxDescriptionNameLength, makes the whole file Hostile. Bytes that are not text (control
// characters other than tabs and line ends) make it Unreadable. *why says which value failed.
DescriptionResult ParseUpdateDescription(const QByteArray &bytes, UpdateDescription &out,
                                         QString *why = nullptr);

// Versions are dotted decimal numbers ("2.0.0.1"), compared part by part as numbers of any length,
// a missing part counting as zero: 1.0.0 = 1.0.0.0 = 1.00.0.0.0.0. Returns <0, 0 or >0, or nothing
// when either text is not a dotted number.
std::optional<int> CompareVersions(const QString &a, const QString &b);
// Whether `offered` is a later version than `running`. A version that is not a plain dotted number
// is never newer, and nothing is newer than a running version that is not one.
bool IsNewerVersion(const QString &offered, const QString &running);

// The character-set rules above, on one value.
bool IsPlainVersion(const QString &version);
bool IsPlainFileName(const QString &name);
// The file-name rule that turns a name into empty: separators, drive colon, '"', '%', controls.
bool HasForbiddenNameCharacter(const QString &name);
// A help file is opened (and downloaded) only as a document: ".pdf", ".htm", ".html", ".chm",
// ".txt", in any case.
bool IsHelpDocumentName(const QString &name);
// A stored help file the help menu may offer and open: it exists and is a document.
bool IsOpenableHelpFile(const QString &path);
// Addresses from the server are used only when they are absolute http or https addresses.
bool IsDownloadAddress(const QString &address);

// ---- Installer script ----

struct InstallerInput {
  QString ProgramPath;   // P: the running program's full path (native separators on Windows)
  QString UpdatesFolder; // U: with a trailing separator
  QString Version;       // V: the running program's file version
  QString NewFileName;   // N: the downloaded program
  QString ScriptPath;    // B: the script itself
  QString ResultFile;    // R: where the script writes why it could not put the new program in place
  qint64 ProcessId = 0;  // the running program's process (POSIX script only)
};

// The batch script, one line per element: wait for the program to end, move it aside as
// U + E + "_v" + V + ".exe", move N to P (putting the old one back and writing the reason to R when
// that fails), delete the old copy once a program is in place, start it, delete the script.
QStringList BatchScriptLines(const InstallerInput &in);
// The same steps as a POSIX shell script: wait (at most 30 s) for the program's process to end,
// kill it when it is still there, move the old program aside as U + E + "_v" + V, move N to P and
// make it executable, delete the old copy, start the program from its folder, delete the script.
// When the old program cannot be moved aside or the new one cannot be put in its place, the old
// one stays (or is put back) and is started again, and the reason is written to R.
QStringList ShellScriptLines(const InstallerInput &in);
// The script for this system, and its file name beside the program's base name.
QStringList InstallerScriptLines(const InstallerInput &in);
QString InstallerScriptExtension(); // ".bat" or ".sh"
// Text of a script: lines joined by "\r\n" (batch) or "\n" (shell), with a final line break.
QByteArray ScriptText(const QStringList &lines);
// A text as one single-quoted shell word.
QString ShellQuote(const QString &text);

// ---- Code signature ----

// The publisher's key from its setting text: base64 (or hex) of the 32-byte raw Ed25519 public
// key, or of its DER SubjectPublicKeyInfo, or a PEM text. Returns false for anything else.
bool DecodePublicKey(const QString &text, QByteArray &derOrRaw, bool &isRaw);
// True only when `signature` is a valid detached Ed25519 signature (64 bytes) of `data` under the
// key given by `publicKeyText`. An empty or malformed key, a wrong size or a failed check: false,
// with the reason in *error.
bool VerifyEd25519(const QByteArray &data, const QByteArray &signature, const QString &publicKeyText,
                   QString *error = nullptr);

// What the publisher signs for each file a run installs: a short manifest that names what the file
// is, the name and version the description gives it, its size and its SHA-256, so that a signature
// vouches for the version as well as for the bytes. An old file, however validly signed, cannot be
// offered under a later version, nor a help document as the program. The text, UTF-8 with "\n"
// line ends and a final line end:
//   Z7_configurator <kind>        kind: "program", or "help LT" / "help EN" / "help RU"
//   File=<name from the description>
//   Version=<version from the description>
//   Size=<bytes, decimal>
//   SHA256=<64 lower-case hexadecimal digits>
// The signature file at the file's address + ".sig" holds the 64-byte Ed25519 signature of it.
inline constexpr char kProgramManifestKind[] = "program";
QString HelpManifestKind(int language); // "help LT", ...
QByteArray SignedManifest(const QString &kind, const QString &fileName, const QString &version,
                          const QByteArray &file);
// True when `signature` signs the manifest of `file` under the publisher key; *error says why not.
bool VerifySignedFile(const QString &kind, const QString &fileName, const QString &version,
                      const QByteArray &file, const QByteArray &signature, const QString &publicKeyText,
                      QString *error = nullptr);

// ---- Version data of the running program ----

class VersionInfo {
public:
  // Reads the version resource of `fileName` (Windows). Elsewhere the values come from the build.
  explicit VersionInfo(const QString &fileName);

  QString CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright, LegalTrademarks,
      OriginalFilename, ProductName, ProductVersion, Comments;

  // The translation text of a version resource: lower-case hex of (language << 16 | code page),
  // prefixed with one "0" when shorter than 8 digits.
  static QString TranslationText(quint16 language, quint16 codePage);
};

// The running program's version data, read once.
const VersionInfo &ProgramVersionInfo();
