#pragma once
// The rules of a program update that need no window and no network: the description file the
// update server publishes, the checks every value from it passes before it reaches a path or a
// script, the installer script, the code-signature check and the running program's version data.

#include <QByteArray>
#include <QString>
#include <QStringList>

// ---- Settings of the update (section "Program settings") ----

// Address of the description file on the update server.
inline constexpr char kUpdateLinkKey[] = "UpdateLink";
inline constexpr char kDefaultUpdateLink[] = "https://update.example.com/z7configurator/Z7_Configurator.txt";
// The publisher's Ed25519 public key (see DecodePublicKey for the accepted forms). It lives in the
// per-user protected store, not in the shared settings file, so that another user of the machine
// cannot plant a key of their own. The default is a build setting; empty means no downloaded
// program is ever installed.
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
  Unreadable, // not a readable file
  Hostile,    // a version or a file name outside the plain character set
};

// Reads section "Program" of a description file (ini text; UTF-8, UTF-16 with a byte-order mark,
// or Latin-1). Missing text keys read as empty, missing or non-numeric help versions as 0. A file
// name holding a path separator, a drive colon, a double quote, a percent sign or a control
// character reads as empty. Beyond that, since versions and names end up in paths and in the
// installer script, a non-empty "Version" outside letters, digits, ".", "-" and "_", or a non-empty
// file name outside those and the space (or made of dots only), makes the whole file Hostile.
DescriptionResult ReadUpdateDescription(const QString &path, UpdateDescription &out);
DescriptionResult ParseUpdateDescription(const QByteArray &bytes, UpdateDescription &out);

// Whether `offered` is a later version than `running`: both are dotted numbers ("2.0.0.1"),
// compared part by part as numbers. A version that is not a plain dotted number is never newer,
// and nothing is newer than a running version that is not one.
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
  qint64 ProcessId = 0;  // the running program's process (POSIX script only)
};

// The batch script, one line per element, exactly as the Windows installer runs it.
QStringList BatchScriptLines(const InstallerInput &in);
// The same steps as a POSIX shell script: wait (at most 30 s) for the program's process to end,
// kill it when it is still there, keep the old program as U + E + "_v" + V, move N to P, make it
// executable, start it from its folder, delete the script.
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
// The same for a file and its signature file (file + ".sig").
bool VerifyFileSignature(const QString &file, const QString &publicKeyText, QString *error = nullptr);
QString SignatureFileName(const QString &file);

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
