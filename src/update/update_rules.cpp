/*
 * Holds the update rules that need no window or network. ParseUpdateDescription reads the server's
 * ini-style description into an UpdateDescription and refuses values that would be unsafe in paths
 * or scripts, using the plain-character helpers at the top. The versions are compared as dotted
 * numbers, and the installer script and its byte text are built for the platform with FolderOf and
 * NameOf splitting the program path. Signatures are checked with OpenSSL as Ed25519 over a
 * manifest of each file. VersionInfo reads the Windows version resource or build constants, and
 * ProgramVersionInfo caches them for the running program.
 */
#include "update/update_rules.h"

#include "core/text_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringConverter>
#include <QUrl>
#include <QVersionNumber>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#ifdef _MSC_VER
#pragma comment(lib, "version.lib")
#endif
#endif

namespace {

// Only ASCII letters, digits, '.', '-', '_' and, when allowSpace is set, the space pass; any other
// Unicode unit fails, accented letters included.
bool IsPlainCharacter(QChar c, bool allowSpace) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-' ||
         u == '_' || (allowSpace && u == ' ');
}

// Empty text passes, so callers that need a value test emptiness themselves, as IsPlainVersion and
// IsPlainFileName do.
bool IsPlain(const QString &text, bool allowSpace) {
  for (QChar c : text)
    if (!IsPlainCharacter(c, allowSpace))
      return false;
  return true;
}

// Adds double quotes around the text without escaping any quote inside it.
QString Quoted(const QString &text) {
  return '"' + text + '"';
}

// These deleters let unique_ptr free the OpenSSL objects on every early return in VerifyEd25519.
struct PkeyDeleter {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};

} // namespace

QString HelpLanguageSuffix(int language) {
  // Indexed by HelpLanguage; an index outside 0..2 gives an empty suffix.
  static const char *const names[kHelpLanguageCount] = {"LT", "EN", "RU"};
  return language >= 0 && language < kHelpLanguageCount ? QString::fromLatin1(names[language]) : QString();
}

// ---- Description file ----

bool HasForbiddenNameCharacter(const QString &name) {
  // In ParseUpdateDescription a match empties the value instead of making the file Hostile.
  for (QChar c : name) {
    const char16_t u = c.unicode();
    if (u == '/' || u == '\\' || u == ':' || u == '"' || u == '%' || u < 0x20 || u == 0x7F)
      return true;
  }
  return false;
}

std::optional<int> CompareVersions(const QString &a, const QString &b) {
  // Each part without its leading zeros; empty parts or other characters: not a version.
  auto parse = [](const QString &text, QStringList &parts) {
    parts = text.split('.');
    for (QString &part : parts) {
      if (part.isEmpty())
        return false;
      for (QChar c : part)
        if (c < '0' || c > '9')
          return false;
      // Keeps at least one digit, so "000" becomes "0" rather than empty.
      while (part.size() > 1 && part.startsWith('0'))
        part.remove(0, 1);
    }
    return true;
  };
  QStringList pa, pb;
  if (!parse(a, pa) || !parse(b, pb))
    return std::nullopt;
  const qsizetype n = std::max(pa.size(), pb.size());
  for (qsizetype i = 0; i < n; ++i) {
    const QString x = i < pa.size() ? pa[i] : QStringLiteral("0");
    const QString y = i < pb.size() ? pb[i] : QStringLiteral("0");
    // Without leading zeros the longer digit string is the larger number, so "10" against "9"
    // returns 1; equal lengths compare as text, which matches numeric order for digits.
    if (x.size() != y.size())
      return x.size() < y.size() ? -1 : 1;
    if (const int c = x.compare(y); c != 0)
      return c < 0 ? -1 : 1;
  }
  return 0;
}

bool IsNewerVersion(const QString &offered, const QString &running) {
  const std::optional<int> c = CompareVersions(offered, running);
  // If either side is not a version, the result is nullopt, which counts as not newer.
  return c && *c > 0;
}

bool IsPlainVersion(const QString &version) {
  return !version.isEmpty() && IsPlain(version, false);
}

bool IsPlainFileName(const QString &name) {
  if (name.isEmpty() || !IsPlain(name, true))
    return false;
  // At least one character must be something other than a dot or a space, which refuses names such
  // as "." and "..".
  for (QChar c : name)
    if (c != '.' && c != ' ')
      return true;
  return false; // ".", "..", " . "
}

bool IsHelpDocumentName(const QString &name) {
  // Only the last suffix counts: "notes.txt.exe" has suffix "exe" and fails, and ".pdf" fails
  // because its complete base name is empty.
  const QString suffix = QFileInfo(name).suffix().toLower();
  return !QFileInfo(name).completeBaseName().isEmpty() &&
         (suffix == "pdf" || suffix == "htm" || suffix == "html" || suffix == "chm" || suffix == "txt");
}

bool IsOpenableHelpFile(const QString &path) {
  return !path.isEmpty() && IsHelpDocumentName(path) && QFileInfo(path).isFile();
}

bool IsDownloadAddress(const QString &address) {
  // StrictMode refuses malformed text instead of correcting it; relative addresses and any scheme
  // other than http or https fail.
  const QUrl url(address, QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty() && (url.scheme() == "http" || url.scheme() == "https");
}

DescriptionResult ParseUpdateDescription(const QByteArray &bytes, UpdateDescription &out, QString *why) {
  // An Unreadable result leaves every field at its default, while a Hostile result still leaves
  // the parsed values in out.
  out = UpdateDescription();
  auto refuse = [why](DescriptionResult result, const QString &reason) {
    if (why)
      *why = reason;
    return result;
  };
  // The size is checked before decoding, so an oversized file is never decoded.
  if (bytes.size() > kMaxDescriptionSize)
    return refuse(DescriptionResult::Unreadable,
                  QString("the update description is larger than %1 bytes").arg(kMaxDescriptionSize));
  const QString decoded = DecodeText(bytes, QStringConverter::Utf8);
  // Tabs and line ends are the only control characters allowed; a single NUL or DEL makes the
  // whole file Unreadable.
  for (QChar c : decoded)
    if ((c.unicode() < 0x20 && c != '\t' && c != '\r' && c != '\n') || c.unicode() == 0x7F)
      return refuse(DescriptionResult::Unreadable, "the update description is not a text file");
  // Windows ini rules: names compare without regard to case, the first occurrence of a key wins,
  // values are trimmed.
  QList<QPair<QString, QString>> keys;
  bool inSection = false;
  const QStringList lines = decoded.split(QRegularExpression("\r\n|\n|\r"));
  for (const QString &raw : lines) {
    const QString line = raw.trimmed();
    // A header turns reading on only for the "Program" section, compared without case and trimmed
    // inside the brackets; a header with no ']' after the '[' turns reading off.
    if (line.startsWith('[')) {
      const int close = line.indexOf(']');
      inSection = close > 0 &&
                  line.mid(1, close - 1).trimmed().compare(kDescriptionSection, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection || line.isEmpty() || line.startsWith(';'))
      continue;
    const int eq = line.indexOf('=');
    // A line with no '=' or with an empty key (eq 0) is skipped.
    if (eq <= 0)
      continue;
    // Duplicate keys are all kept in order; text() returns the first match, which gives the
    // first-occurrence rule.
    keys.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
  }
  auto text = [&](const QString &key) {
    for (const auto &kv : keys)
      if (kv.first.compare(key, Qt::CaseInsensitive) == 0)
        return kv.second;
    return QString();
  };
  auto integer = [&](const QString &key) {
    bool ok = false;
    const int v = text(key).toInt(&ok);
    // A missing or non-numeric value reads as 0.
    return ok ? v : 0;
  };
  QString hostile;
  auto name = [&](const QString &key) {
    const QString value = text(key);
    // A forbidden character empties the value without making the file Hostile.
    if (HasForbiddenNameCharacter(value))
      return QString();
    // hostile keeps only the first failure in reading order, so *why names the earliest key that
    // failed.
    if (!value.isEmpty() && !IsPlainFileName(value) && hostile.isEmpty())
      hostile = QString("the update description's %1 holds characters outside letters, digits, "
                        "\".\", \"-\", \"_\" and the space")
                    .arg(key);
    if (value.size() > kMaxDescriptionNameLength && hostile.isEmpty())
      hostile = QString("the update description's %1 is longer than %2 characters")
                    .arg(key)
                    .arg(kMaxDescriptionNameLength);
    return value;
  };

  out.Version = text("Version");
  // Version is checked here instead of through name() because a version may not contain a space.
  if (!out.Version.isEmpty() && (!IsPlainVersion(out.Version) || out.Version.size() > kMaxDescriptionNameLength))
    hostile = "the update description's Version is not a plain version number";
  out.FileName = name("FileName");
  // Link values are taken as written; this function puts no character rule on them.
  out.LinkFileName = text("LinkFileName");
  out.UpdateDescriptionFile = name("UpdateDescriptionFile");
  out.LinkUpdateDescriptionFile = text("LinkUpdateDescriptionFile");
  for (int i = 0; i < kHelpLanguageCount; ++i) {
    const QString lang = HelpLanguageSuffix(i);
    out.Help[i].Version = integer("HelpFileVersion" + lang);
    out.Help[i].FileName = name("HelpFile" + lang);
    out.Help[i].Link = text("LinkHelpFile" + lang);
  }
  // Refusal waits until every key has been read.
  if (!hostile.isEmpty()) {
    return refuse(DescriptionResult::Hostile, hostile);
  }
  return DescriptionResult::Ok;
}

// ---- Installer script ----

namespace {
QString FolderOf(const QString &path) {
  // Uses the last separator of either kind, so Windows and POSIX paths both work; "C:\Z7\a.exe"
  // gives "C:\Z7\" with the separator kept.
  const int slash = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  return slash < 0 ? QString() : path.left(slash + 1);
}
QString NameOf(const QString &path) {
  const int slash = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  // With no separator, slash is -1 and mid(0) returns the whole path.
  return path.mid(slash + 1);
}
} // namespace

QStringList BatchScriptLines(const InstallerInput &in) {
  const QString e = NameOf(in.ProgramPath);
  const QString p = in.ProgramPath;
  const QString f = FolderOf(in.ProgramPath);
  // For ProgramPath "C:\Z7\Z7.exe", Version "1.2" and UpdatesFolder "U\", the old copy is named
  // "U\Z7.exe_v1.2.exe".
  const QString old = Quoted(in.UpdatesFolder + e + "_v" + in.Version + ".exe");
  // LOOP repeats while find locates the image name in the TASKLIST output (ERRORLEVEL 0), so it
  // waits with no time limit; if the new program cannot be moved in, the old copy is moved back
  // and the reason is written to ResultFile, and the old copy is deleted only when both files
  // exist.
  return {
      "@ECHO OFF",
      ":LOOP",
      QString("TASKLIST /FI \"IMAGENAME eq %1\" 2>NUL | find /I /N \"%1\">NUL").arg(e),
      "if \"%ERRORLEVEL%\"==\"0\" GOTO LOOP",
      QString("TASKKILL /F /IM %1 /T").arg(e),
      "MOVE " + Quoted(p) + ' ' + old,
      "MOVE " + Quoted(in.NewFileName) + ' ' + Quoted(p) + " || (MOVE " + old + ' ' + Quoted(p) +
          " & ECHO the new program could not be put in place>" + Quoted(in.ResultFile) + ')',
      "IF EXIST " + Quoted(p) + " IF EXIST " + old + " DEL " + old,
      "START /d " + Quoted(f) + ' ' + e,
      "DEL " + Quoted(in.ScriptPath),
      "EXIT",
  };
}

QString ShellQuote(const QString &text) {
  QString quoted = text;
  // Each ' becomes '\'' (close the quote, add an escaped quote, reopen), so it's becomes
  // 'it'\''s'.
  quoted.replace('\'', "'\\''");
  return '\'' + quoted + '\'';
}

QStringList ShellScriptLines(const InstallerInput &in) {
  const QString e = NameOf(in.ProgramPath);
  const QString p = ShellQuote(in.ProgramPath);
  const QString old = ShellQuote(in.UpdatesFolder + e + "_v" + in.Version);
  const QString pid = QString::number(in.ProcessId);
  // Polls kill -0 once a second up to 30 times, then kills the process; failed() writes the
  // reason, restarts the old program, removes the script and exits 1; chmod follows the move so
  // the new file is executable.
  return {
      "#!/bin/sh",
      "n=0",
      "while kill -0 " + pid + " 2>/dev/null && [ \"$n\" -lt 30 ]; do sleep 1; n=$((n+1)); done",
      "if kill -0 " + pid + " 2>/dev/null; then kill -9 " + pid + "; fi",
      "start() { (cd -- " + ShellQuote(FolderOf(in.ProgramPath)) + " && exec nohup " + ShellQuote("./" + e) +
          " >/dev/null 2>&1) & }",
      "failed() { printf '%s\\n' \"$1\" > " + ShellQuote(in.ResultFile) + "; start; rm -f -- " +
          ShellQuote(in.ScriptPath) + "; exit 1; }",
      "mv -f -- " + p + ' ' + old + " || failed 'the running program could not be moved aside'",
      "mv -f -- " + ShellQuote(in.NewFileName) + ' ' + p + " || { mv -f -- " + old + ' ' + p +
          "; failed 'the new program could not be put in place'; }",
      "chmod 0755 -- " + p,
      "rm -f -- " + old,
      "start",
      "rm -f -- " + ShellQuote(in.ScriptPath),
      "exit 0",
  };
}

QStringList InstallerScriptLines(const InstallerInput &in) {
#ifdef Q_OS_WIN
  return BatchScriptLines(in);
#else
  return ShellScriptLines(in);
#endif
}

QString InstallerScriptExtension() {
#ifdef Q_OS_WIN
  return ".bat";
#else
  return ".sh";
#endif
}

QByteArray ScriptText(const QStringList &lines) {
#ifdef Q_OS_WIN
  // The command interpreter reads the script in the console's code page.
  return (lines.join("\r\n") + "\r\n").toLocal8Bit();
#else
  // The shell reads bytes, so UTF-8 keeps non-ASCII path names as they are.
  return (lines.join('\n') + '\n').toUtf8();
#endif
}

// ---- Code signature ----

bool DecodePublicKey(const QString &text, QByteArray &key, bool &isRaw) {
  QString body = text.trimmed();
  // A PEM text loses its "-----" lines, and the rest is joined without breaks into one base64
  // body.
  if (body.startsWith("-----BEGIN")) {
    QStringList kept;
    for (const QString &line : body.split('\n'))
      if (!line.trimmed().startsWith("-----"))
        kept << line.trimmed();
    body = kept.join(QString());
  }
  if (body.isEmpty())
    return false;
  // Exactly 64 hex digits are read as hex, giving 32 bytes; any other text must be strict base64.
  static const QRegularExpression hex("^[0-9A-Fa-f]{64}$");
  if (hex.match(body).hasMatch()) {
    key = QByteArray::fromHex(body.toLatin1());
  } else {
    auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
      return false;
    key = *decoded;
  }
  // 32 bytes are taken as a raw key; any other length is parsed as DER by d2i_PUBKEY.
  isRaw = key.size() == 32;
  return !key.isEmpty();
}

bool VerifyEd25519(const QByteArray &data, const QByteArray &signature, const QString &publicKeyText,
                   QString *error) {
  auto fail = [error](const char *why) {
    if (error)
      *error = QString::fromLatin1(why);
    return false;
  };
  QByteArray key;
  bool isRaw = false;
  if (!DecodePublicKey(publicKeyText, key, isRaw))
    return fail("no publisher key");
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey;
  if (isRaw) {
    pkey.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char *>(key.constData()), 32));
  } else {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(key.constData());
    pkey.reset(d2i_PUBKEY(nullptr, &p, key.size()));
  }
  // A valid key of another type, such as RSA or EC, is refused here.
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519)
    return fail("the publisher key is not an Ed25519 public key");
  if (signature.size() != 64)
    return fail("the signature is not 64 bytes");
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // Ed25519 uses no separate digest, so the digest argument is null and the one-shot
  // EVP_DigestVerify checks the whole data.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return fail("the signature check could not start");
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                       size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size())) != 1)
    return fail("the signature does not match");
  if (error)
    error->clear();
  return true;
}

QString HelpManifestKind(int language) {
  return "help " + HelpLanguageSuffix(language);
}

QByteArray SignedManifest(const QString &kind, const QString &fileName, const QString &version,
                          const QByteArray &file) {
  // toHex gives lower-case digits, as the manifest format requires.
  const QByteArray hash = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex();
  return "Z7_configurator " + kind.toUtf8() + "\nFile=" + fileName.toUtf8() + "\nVersion=" +
         version.toUtf8() + "\nSize=" + QByteArray::number(file.size()) + "\nSHA256=" + hash + "\n";
}

bool VerifySignedFile(const QString &kind, const QString &fileName, const QString &version,
                      const QByteArray &file, const QByteArray &signature, const QString &publicKeyText,
                      QString *error) {
  if (!VerifyEd25519(SignedManifest(kind, fileName, version, file), signature, publicKeyText, error)) {
    // Only the mismatch message is replaced with one naming the file, version and size; other
    // reasons pass through unchanged.
    if (error && *error == "the signature does not match")
      *error = QString("the signature does not match %1 version %2 (%3 bytes)")
                   .arg(fileName, version)
                   .arg(file.size());
    return false;
  }
  return true;
}

// ---- Version data ----

QString VersionInfo::TranslationText(quint16 language, quint16 codePage) {
  // For language 0x0409 and code page 0x04B0 the hex is "40904b0" (seven digits), which becomes
  // "040904b0".
  QString text = QString::number((quint32(language) << 16) | codePage, 16).toLower();
  // Only one '0' is added, so text shorter than seven digits stays shorter than eight.
  if (text.size() < 8)
    text.prepend('0');
  return text;
}

VersionInfo::VersionInfo(const QString &fileName) {
#ifdef Q_OS_WIN
  const std::wstring path = fileName.toStdWString();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  // A file without a version resource leaves every field empty.
  if (size == 0)
    return;
  QByteArray block(int(size), '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
    return;
  struct Translation {
    WORD Language, CodePage;
  } *translation = nullptr;
  UINT length = 0;
  // Only the first translation entry is used for all string queries.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                      &length) ||
      length < sizeof(Translation))
    return;
  const QString trans = TranslationText(translation->Language, translation->CodePage);
  auto value = [&](const char *key) {
    const std::wstring query = (QString("\\\\StringFileInfo\\") + trans + '\\' + key).toStdWString();
    wchar_t *text = nullptr;
    UINT chars = 0;
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&text), &chars) && text &&
        chars)
      return QString::fromWCharArray(text, int(chars)).section(QChar(0), 0, 0);
    return QString();
  };
  CompanyName = value("CompanyName");
  FileDescription = value("FileDescription");
  FileVersion = value("FileVersion");
  InternalName = value("InternalName");
  LegalCopyright = value("LegalCopyright");
  LegalTrademarks = value("LegalTrademarks");
  OriginalFilename = value("OriginalFilename");
  ProductName = value("ProductName");
  ProductVersion = value("ProductVersion");
  Comments = value("Comments");
#else
  // Programs here carry no version resource; the build's version stands in for it.
  FileVersion = ProductVersion = QString::fromLatin1(Z7_VERSION);
  FileDescription = ProductName = "Z7 configurator";
  InternalName = "Z7_configurator";
  OriginalFilename = QFileInfo(fileName).fileName();
#endif
}

const VersionInfo &ProgramVersionInfo() {
  // The function-local static is built on the first call and keeps that value for the rest of the
  // process.
  static const VersionInfo info(QCoreApplication::applicationFilePath());
  return info;
}
