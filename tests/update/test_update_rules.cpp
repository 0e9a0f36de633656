// The update's rules without network: description file checks, the installer scripts, the
// signature check, the version text and the download window's percentage.

#include "update/update_rules.h"
#include "update/update_files.h"
#include "update/update_windows.h"

#include "signing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/x509.h>

#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// Builds a description file the way the update server publishes it: a comment line, the section
// header and one "key=value" line per pair, all in UTF-8 with CRLF endings. For example,
// Description({{"Version", "9"}}, "Other") gives "; published by the update
// server\r\n[Other]\r\nVersion=9\r\n".
QByteArray Description(const QList<QPair<QString, QString>> &keys, const QString &section = "Program") {
  QByteArray text = "; published by the update server\r\n[" + section.toUtf8() + "]\r\n";
  for (const auto &kv : keys)
    text += kv.first.toUtf8() + '=' + kv.second.toUtf8() + "\r\n";
  return text;
}

TEST(UpdateDescription, ReadsEveryKeyWithDefaults) {
  UpdateDescription d;
  // The key is written in lower case and the value has spaces around it, so the test expects keys
  // to match without regard to case and values to lose their outer spaces. Languages with no keys
  // keep an empty name and version 0.
  ASSERT_EQ(ParseUpdateDescription(Description({{"version", " 2.1.0.7 "},
                                                {"FileName", "Z7 configurator.exe"},
                                                {"LinkFileName", "http://h/p.exe"},
                                                {"UpdateDescriptionFile", "notes.txt"},
                                                {"LinkUpdateDescriptionFile", "http://h/notes.txt"},
                                                {"HelpFileVersionEN", "4"},
                                                {"HelpFileEN", "help_en.pdf"},
                                                {"LinkHelpFileEN", "http://h/help_en.pdf"},
                                                {"HelpFileVersionRU", "x"}}),
                                   d),
            DescriptionResult::Ok);
  EXPECT_EQ(d.Version, "2.1.0.7");
  EXPECT_EQ(d.FileName, "Z7 configurator.exe");
  EXPECT_EQ(d.LinkFileName, "http://h/p.exe");
  EXPECT_EQ(d.UpdateDescriptionFile, "notes.txt");
  EXPECT_EQ(d.Help[hlEN].Version, 4);
  EXPECT_EQ(d.Help[hlEN].FileName, "help_en.pdf");
  EXPECT_EQ(d.Help[hlLT].FileName, "");
  EXPECT_EQ(d.Help[hlLT].Version, 0);
  EXPECT_EQ(d.Help[hlRU].Version, 0); // not a number

  // Keys outside section "Program" do not count; UTF-16 text is read too.
  ASSERT_EQ(ParseUpdateDescription(Description({{"Version", "9"}}, "Other"), d), DescriptionResult::Ok);
  EXPECT_EQ(d.Version, "");
  const QString text = "[Program]\r\nVersion=3.0\r\n";
  // FF FE is the UTF-16 little-endian byte order mark. The QString's code units are then copied
  // raw in host byte order, which matches that mark on little-endian machines.
  QByteArray utf16("\xFF\xFE", 2);
  // Each code unit takes two bytes: the 24 characters of text give 48 bytes, or 50 with the mark.
  utf16 += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
  ASSERT_EQ(ParseUpdateDescription(utf16, d), DescriptionResult::Ok);
  EXPECT_EQ(d.Version, "3.0");
}

// Values that reach paths and the installer script.
TEST(UpdateDescription, HostileValues) {
  // Each case puts one key alone into a description. FileName records what the parsed FileName
  // must be when the result is Ok, so for other keys it stays empty.
  struct Case {
    const char *Key, *Value;
    DescriptionResult Result;
    const char *FileName; // what FileName reads as when the result is Ok
  };
  // The table has two levels of refusal. Path parts (separators, a drive prefix, "%" or a quote)
  // still parse as Ok but leave FileName empty. Shell-active characters (& | $( ` ;), a bare "..",
  // or a non-ASCII letter make the whole description Hostile, for every key listed. Hyphen and
  // underscore pass in a version.
  const Case cases[] = {
      {"FileName", "new.exe", DescriptionResult::Ok, "new.exe"},
      {"FileName", "..\\z7.exe", DescriptionResult::Ok, ""}, // path separator: empty
      {"FileName", "../z7.exe", DescriptionResult::Ok, ""},
      {"FileName", "C:z7.exe", DescriptionResult::Ok, ""},
      {"FileName", "a%PATH%.exe", DescriptionResult::Ok, ""},
      {"FileName", "a\"b.exe", DescriptionResult::Ok, ""},
      {"FileName", "a&calc.exe", DescriptionResult::Hostile, ""},
      {"FileName", "a|b.exe", DescriptionResult::Hostile, ""},
      {"FileName", "$(reboot).exe", DescriptionResult::Hostile, ""},
      {"FileName", "..", DescriptionResult::Hostile, ""},
      {"FileName", "na\xc3\xafve.exe", DescriptionResult::Hostile, ""},
      {"Version", "1.0 & calc", DescriptionResult::Hostile, ""},
      {"Version", "1.0\"", DescriptionResult::Hostile, ""},
      {"Version", "1.0-rc_2", DescriptionResult::Ok, ""},
      {"HelpFileEN", "help`x`.pdf", DescriptionResult::Hostile, ""},
      {"UpdateDescriptionFile", "notes;rm.txt", DescriptionResult::Hostile, ""},
  };
  for (const Case &c : cases) {
    UpdateDescription d;
    // The value is read as UTF-8, so the non-ASCII case reaches the parser as one letter, not as
    // two separate bytes.
    EXPECT_EQ(ParseUpdateDescription(Description({{c.Key, QString::fromUtf8(c.Value)}}), d), c.Result)
        << c.Key << "=" << c.Value;
    // FileName is checked only for Ok results; the test makes no claim about d after a Hostile
    // one.
    if (c.Result == DescriptionResult::Ok) {
      EXPECT_EQ(d.FileName, QString::fromLatin1(c.FileName)) << c.Value;
    }
  }
}

TEST(UpdateDescription, DocumentsAndAddresses) {
  for (const char *name : {"help.pdf", "Help.HTM", "a.html", "b.chm", "c.txt"})
    EXPECT_TRUE(IsHelpDocumentName(name)) << name;
  for (const char *name : {"help.exe", "help.pdf.exe", "help.bat", "help", ".pdf", "help.lnk", "help.scr"})
    EXPECT_FALSE(IsHelpDocumentName(name)) << name;
  EXPECT_TRUE(IsDownloadAddress("http://127.0.0.1:8080/a.exe"));
  EXPECT_TRUE(IsDownloadAddress("https://example.com/a"));
  for (const char *address : {"", "file:///etc/passwd", "ftp://h/a", "/a.exe", "http://"})
    EXPECT_FALSE(IsDownloadAddress(address)) << address;
}

// Fixed Windows paths and a process id, so the batch text can be compared byte for byte with a
// golden copy.
InstallerInput KnownInput() {
  InstallerInput in;
  in.ProgramPath = "C:\\Program Files\\Z7\\Z7_configurator.exe";
  in.UpdatesFolder = "C:\\Users\\Public\\Documents\\Z7_configurator\\updates\\";
  in.Version = "1.0.3.12";
  in.NewFileName = "C:\\Users\\Public\\Documents\\Z7_configurator\\updates\\Z7_new.exe";
  in.ScriptPath = "C:\\Users\\Public\\Documents\\Z7_configurator\\updates\\Z7_configurator.bat";
  in.ResultFile = "C:\\Users\\Public\\Documents\\Z7_configurator\\updates\\install-result.txt";
  in.ProcessId = 4242;
  return in;
}

// The golden batch waits while TASKLIST still finds the image name, then force-kills it. It moves
// the running program into the updates folder as its name plus "_v" plus Version plus ".exe", then
// moves the new file into place. If that move fails, it puts the old program back and writes the
// reason to the result file. The old copy is deleted only when both files exist. Finally it starts
// the program from its own folder and deletes itself. The batch keys on the image name, so
// ProcessId does not appear in it.
TEST(InstallerScript, BatchLinesMatchGoldenText) {
  const char *golden = R"(@ECHO OFF
:LOOP
TASKLIST /FI "IMAGENAME eq Z7_configurator.exe" 2>NUL | find /I /N "Z7_configurator.exe">NUL
if "%ERRORLEVEL%"=="0" GOTO LOOP
TASKKILL /F /IM Z7_configurator.exe /T
MOVE "C:\Program Files\Z7\Z7_configurator.exe" "C:\Users\Public\Documents\Z7_configurator\updates\Z7_configurator.exe_v1.0.3.12.exe"
MOVE "C:\Users\Public\Documents\Z7_configurator\updates\Z7_new.exe" "C:\Program Files\Z7\Z7_configurator.exe" || (MOVE "C:\Users\Public\Documents\Z7_configurator\updates\Z7_configurator.exe_v1.0.3.12.exe" "C:\Program Files\Z7\Z7_configurator.exe" & ECHO the new program could not be put in place>"C:\Users\Public\Documents\Z7_configurator\updates\install-result.txt")
IF EXIST "C:\Program Files\Z7\Z7_configurator.exe" IF EXIST "C:\Users\Public\Documents\Z7_configurator\updates\Z7_configurator.exe_v1.0.3.12.exe" DEL "C:\Users\Public\Documents\Z7_configurator\updates\Z7_configurator.exe_v1.0.3.12.exe"
START /d "C:\Program Files\Z7\" Z7_configurator.exe
DEL "C:\Users\Public\Documents\Z7_configurator\updates\Z7_configurator.bat"
EXIT)";
  // The lines are joined with '\n' so they compare line by line with the raw golden string, which
  // holds only ASCII.
  EXPECT_EQ(BatchScriptLines(KnownInput()).join('\n'), QString::fromLatin1(golden));
}

// The apostrophe in the path shows the quoting: each value is single-quoted, and an embedded '
// becomes '\''. The script polls process 4242 with kill -0 for up to 30 one-second rounds before
// kill -9. start() runs the program detached under nohup from its folder. failed() records the
// reason, starts whichever program is in place, removes the script and exits 1. Here the backup
// name has no ".exe".
TEST(InstallerScript, ShellLinesMatchGoldenText) {
  InstallerInput in;
  in.ProgramPath = "/opt/z7/it's z7";
  in.UpdatesFolder = "/data/updates/";
  in.Version = "1.0.0";
  in.NewFileName = "/data/updates/new";
  in.ScriptPath = "/data/updates/it's z7.sh";
  in.ResultFile = "/data/updates/install-result.txt";
  in.ProcessId = 4242;
  const char *golden = R"(#!/bin/sh
n=0
while kill -0 4242 2>/dev/null && [ "$n" -lt 30 ]; do sleep 1; n=$((n+1)); done
if kill -0 4242 2>/dev/null; then kill -9 4242; fi
start() { (cd -- '/opt/z7/' && exec nohup './it'\''s z7' >/dev/null 2>&1) & }
failed() { printf '%s\n' "$1" > '/data/updates/install-result.txt'; start; rm -f -- '/data/updates/it'\''s z7.sh'; exit 1; }
mv -f -- '/opt/z7/it'\''s z7' '/data/updates/it'\''s z7_v1.0.0' || failed 'the running program could not be moved aside'
mv -f -- '/data/updates/new' '/opt/z7/it'\''s z7' || { mv -f -- '/data/updates/it'\''s z7_v1.0.0' '/opt/z7/it'\''s z7'; failed 'the new program could not be put in place'; }
chmod 0755 -- '/opt/z7/it'\''s z7'
rm -f -- '/data/updates/it'\''s z7_v1.0.0'
start
rm -f -- '/data/updates/it'\''s z7.sh'
exit 0)";
  EXPECT_EQ(ShellScriptLines(in).join('\n'), QString::fromUtf8(golden));
}

#ifndef Q_OS_WIN
// The shell script really does the steps: the new program in its place and started, the old copy
// and the script gone; when the new program cannot be put in place, the old one is put back and
// started, and the reason is left for the next start.
TEST(InstallerScript, ShellScriptReplacesTheProgram) {
  // In the second round no new file exists, so the second mv fails and the restore branch runs.
  for (const bool newProgramThere : {true, false}) {
    SCOPED_TRACE(newProgramThere ? "new program in place" : "new program missing");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("app dir");
    QDir(dir.path()).mkpath("updates");
    // An ASSERT inside this lambda ends only the lambda, not the test, which then goes on and
    // fails at a later check.
    auto write = [](const QString &path, const QByteArray &text) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(text);
    };
    InstallerInput in;
    in.ProgramPath = dir.filePath("app dir/z7 app");
    in.UpdatesFolder = dir.filePath("updates") + '/';
    in.Version = "1.0.0";
    in.NewFileName = dir.filePath("updates/new");
    in.ScriptPath = dir.filePath("updates/z7 app.sh");
    in.ResultFile = dir.filePath("updates/install-result.txt");
    const QString marker = dir.filePath("started");
    // Both copies are shell scripts that write their $0 into the marker, so any start leaves a
    // non-empty marker. They differ only in a trailing comment line, so which copy is installed
    // can be read back afterwards.
    const QByteArray program = "#!/bin/sh\necho \"$0\" > " + ShellQuote(marker).toUtf8() + "\n";
    write(in.ProgramPath, program + "# old\n");
    // The old copy must be executable by its owner, because on failure it is restored and started
    // unchanged.
    QFile::setPermissions(in.ProgramPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (newProgramThere)
      write(in.NewFileName, program + "# new\n");
    // This pid belongs to a process that has already finished, so the script's kill -0 fails at
    // once. Without it, the wait loop would run its full 30 rounds.
    QProcess ended; // a process that has already ended stands for the closed program
    ended.start("/bin/sleep", {"0"});
    ASSERT_TRUE(ended.waitForStarted());
    in.ProcessId = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    write(in.ScriptPath, ScriptText(ShellScriptLines(in)));

    // 0 comes from the final "exit 0"; 1 comes from failed().
    EXPECT_EQ(QProcess::execute("/bin/sh", {in.ScriptPath}), newProgramThere ? 0 : 1);
    // The program starts in the background: its shell creates the marker before it writes it.
    for (int i = 0; i < 1000 && QFileInfo(marker).size() == 0; ++i)
      QThread::msleep(10);
    // The marker shows only that some program was started; which copy it was is read from the
    // installed file below.
    EXPECT_GT(QFileInfo(marker).size(), 0) << "a program was started";
    QFile installed(in.ProgramPath);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(installed.readAll().endsWith(newProgramThere ? "# new\n" : "# old\n"));
    // The backup "z7 app_v1.0.0" is gone in both rounds: rm removes it after a successful install,
    // and the restoring mv takes it back otherwise.
    EXPECT_FALSE(QFile::exists(in.UpdatesFolder + "z7 app_v1.0.0")) << "no old copy is left";
    EXPECT_FALSE(QFile::exists(in.NewFileName));
    EXPECT_FALSE(QFile::exists(in.ScriptPath));
    QFile result(in.ResultFile);
    // On success no result file exists, so open fails and the empty array is compared. On failure
    // the file holds the reason plus the newline that printf adds.
    EXPECT_EQ(result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray(),
              newProgramThere ? QByteArray() : QByteArray("the new program could not be put in place\n"));
  }
}
#endif

// The publisher key is accepted as base64, as hex of the 32 raw bytes, or as PEM (below). The
// optional string receives the reason for a refusal.
TEST(CodeSignature, Ed25519) {
  KeyPair publisher, other;
  const QByteArray program = "MZ new program";
  const QByteArray sig = publisher.Sign(program);
  EXPECT_TRUE(VerifyEd25519(program, sig, publisher.Base64()));
  EXPECT_TRUE(VerifyEd25519(program, sig, QString::fromLatin1(publisher.Raw.toHex())));
  QString why;
  EXPECT_FALSE(VerifyEd25519(program + "x", sig, publisher.Base64(), &why));
  EXPECT_EQ(why, "the signature does not match");
  EXPECT_FALSE(VerifyEd25519(program, other.Sign(program), publisher.Base64()));
  EXPECT_FALSE(VerifyEd25519(program, sig.left(63), publisher.Base64()));
  EXPECT_FALSE(VerifyEd25519(program, sig, "", &why));
  EXPECT_EQ(why, "no publisher key");
  EXPECT_FALSE(VerifyEd25519(program, sig, "not*base64"));
  // 31 bytes decode as valid base64 but are one byte short of an Ed25519 public key.
  EXPECT_FALSE(VerifyEd25519(program, sig, QString::fromLatin1(QByteArray(31, 'k').toBase64())));

  // The key as PEM text works as well.
  unsigned char *der = nullptr;
  // With der pointing to null, i2d_PUBKEY allocates the DER buffer itself and returns its length.
  // That buffer must be freed with OPENSSL_free, as done below.
  const int derLen = i2d_PUBKEY(publisher.Key, &der);
  ASSERT_GT(derLen, 0);
  // The whole base64 text goes on one line between the PEM header and footer.
  const QString pem = "-----BEGIN PUBLIC KEY-----\n" +
                      QString::fromLatin1(QByteArray(reinterpret_cast<char *>(der), derLen).toBase64()) +
                      "\n-----END PUBLIC KEY-----\n";
  OPENSSL_free(der);
  EXPECT_TRUE(VerifyEd25519(program, sig, pem));
}

TEST(VersionInfo, TranslationText) {
  // The language and the code page each become four lowercase hex digits: 0x0409 and 0x04B0 give
  // "0409" followed by "04b0". With language 0, only the code page part is expected.
  EXPECT_EQ(VersionInfo::TranslationText(0x0409, 0x04B0), "040904b0");
  EXPECT_EQ(VersionInfo::TranslationText(0x0427, 0x04E4), "042704e4");
  EXPECT_EQ(VersionInfo::TranslationText(0x0000, 0x04B0), "04b0"); // one "0" only
  // The running test binary's own version resource must give a non-empty FileVersion.
  EXPECT_FALSE(ProgramVersionInfo().FileVersion.isEmpty());
}

// The offered version is newer only when both sides are plain dotted numbers and the offered one
// orders higher. A suffix, a word, a trailing dot or an empty side gives false. Example: "1.10"
// beats "1.9.9" because 10 > 9 in the second part.
TEST(VersionRule, OnlyALaterDottedNumberIsNewer) {
  struct Case {
    const char *Offered, *Running;
    bool Newer;
  };
  const Case cases[] = {
      {"2.0.0.1", "1.0.0.5", true},  {"1.0.0.10", "1.0.0.9", true}, // parts compare as numbers
      {"1.0.0.5", "1.0.0.5", false}, {"1.0.0.4", "1.0.0.5", false}, {"0.9.9.9", "1.0", false},
      {"1.10", "1.9.9", true},       {"2", "1.0.0.5", true},        {"", "1.0.0.5", false},
      {"2.0-rc1", "1.0.0.5", false}, {"latest", "1.0", false},      {"2.0.", "1.0", false},
      {"2.0.0.1", "", false},        {"2.0.0.1", "dev", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsNewerVersion(c.Offered, c.Running), c.Newer) << c.Offered << " vs " << c.Running;
}

// Missing parts count as zero and parts compare as numbers of any length.
TEST(VersionRule, CompareVersions) {
  // Order is -1, 0 or 1, or nullopt when either side is not plain dotted digits. For example,
  // "1.00.0.0.0.0" and "1.0.0" are equal because leading zeros and missing or extra zero parts do
  // not count. Parts of 20 digits lie beyond the 64-bit range and must still order.
  struct Case {
    const char *A, *B;
    std::optional<int> Order;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0.0", 0},
      {"1.00.0.0.0.0", "1.0.0", 0},
      {"01.2", "1.2.0", 0},
      {"1.0.0.1", "1.0.0", 1},
      {"1.9", "1.10", -1},
      {"99999999999999999999.1", "99999999999999999999.0", 1},
      {"2", "100000000000000000000", -1},
      {"1..0", "1.0", std::nullopt},
      {"1.0", "v1.0", std::nullopt},
      {"", "1", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CompareVersions(c.A, c.B), c.Order) << c.A << " vs " << c.B;
    if (c.Order) {
      // Swapping the arguments must negate the order.
      EXPECT_EQ(CompareVersions(c.B, c.A), -*c.Order) << c.B << " vs " << c.A;
    }
  }
}

// What the publisher signs, byte for byte, and what a signature of it vouches for.
TEST(CodeSignature, SignedManifest) {
  // The manifest has the kind line, then File, Version, Size in bytes (3 for "abc") and the file's
  // SHA-256 in lowercase hex, each ending in LF.
  const QByteArray file = "abc";
  EXPECT_EQ(SignedManifest(kProgramManifestKind, "Z7_new", "2.0.0.1", file),
            "Z7_configurator program\nFile=Z7_new\nVersion=2.0.0.1\nSize=3\n"
            "SHA256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
  // "Z7_configurator help RU\n" is 24 characters and "File=help.pdf" is 13, so the first 37
  // characters cover the kind line and the name.
  EXPECT_EQ(SignedManifest(HelpManifestKind(hlRU), "help.pdf", "4", {}).left(37),
            "Z7_configurator help RU\nFile=help.pdf");
  KeyPair publisher;
  // One signature covers the program manifest. Each case rebuilds a manifest from its own fields,
  // so any field that differs fails. That includes "2.0.0.1.0", which CompareVersions counts as
  // equal but which is different text.
  const QByteArray sig = publisher.Sign(SignedManifest(kProgramManifestKind, "Z7_new", "2.0.0.1", file));
  const struct {
    const char *Kind, *Name, *Version;
    QByteArray File;
    bool Ok;
  } cases[] = {
      {"program", "Z7_new", "2.0.0.1", file, true},
      {"program", "Z7_new", "2.0.0.2", file, false},   // another version
      {"program", "Z7_new", "2.0.0.1.0", file, false}, // the same number, another text
      {"program", "Z7_old", "2.0.0.1", file, false},   // another name
      {"help EN", "Z7_new", "2.0.0.1", file, false},   // another kind
      {"program", "Z7_new", "2.0.0.1", "abd", false},  // other bytes
  };
  for (const auto &c : cases)
    EXPECT_EQ(VerifySignedFile(c.Kind, c.Name, c.Version, c.File, sig, publisher.Base64()), c.Ok)
        << c.Kind << ' ' << c.Name << ' ' << c.Version;
}

#ifndef Q_OS_WIN
// Stored files never go through a link and never over a file that is not a regular one; a folder
// is private only when it is this user's and closed to others.
TEST(UpdateFiles, StoreAndFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("f");
  // The new folder must be left with mode 0700.
  ASSERT_TRUE(MakePrivateFolder(folder));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u); // owner only
  QFile victim(dir.filePath("victim"));
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("keep");
  victim.close();
  // "link" lies inside the folder but points to victim outside it; no store may write through it.
  ASSERT_TRUE(QFile::link(dir.filePath("victim"), folder + "/link"));
  QString why;
  // The order of the cases matters. The second "new" with Refuse fails because the first one
  // created that file, and the third then replaces it.
  const struct {
    const char *Name;
    ExistingFile Existing;
    bool Ok;
  } cases[] = {
      {"new", ExistingFile::Refuse, true},
      {"new", ExistingFile::Refuse, false}, // exists now
      {"new", ExistingFile::ReplaceIfOwn, true},
      {"link", ExistingFile::ReplaceIfOwn, false},
      {"link", ExistingFile::Refuse, false},
      {"../escape", ExistingFile::ReplaceIfOwn, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StoreFile(folder, c.Name, "data", 0600, c.Existing, &why), c.Ok) << c.Name << ": " << why.toStdString();
  QFile victimAfter(dir.filePath("victim"));
  ASSERT_TRUE(victimAfter.open(QIODevice::ReadOnly));
  // The victim still holds "keep", so no case wrote through the link.
  EXPECT_EQ(victimAfter.readAll(), "keep");
  EXPECT_FALSE(QFile::exists(dir.filePath("escape")));
  // Exactly these two names are left: nothing from "../escape" and no temporary file.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
            (QStringList{"link", "new"})); // no temporary file is left

  // 0703 gives other users write and search rights on the folder, so it no longer counts as
  // private.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0703), 0);
  EXPECT_FALSE(IsPrivateFolder(folder, &why));
  EXPECT_TRUE(why.endsWith("can be changed by other users")) << why.toStdString();
  // A link never counts as a private folder, whether it points to a file or to a folder.
  EXPECT_FALSE(IsPrivateFolder(folder + "/link", &why)); // a link, to a file at that
  ASSERT_TRUE(QFile::link(folder, dir.filePath("folder-link")));
  EXPECT_FALSE(IsPrivateFolder(dir.filePath("folder-link"), &why));
}
#endif

// OnProgressBar takes received and total. A total of 0 leaves the text at "0%". One of three gives
// " 33.33%", padded to six characters with two decimals, while "100.00%" needs no padding.
TEST(DownloadWindow, Progress) {
  DownloadProgressWindow form;
  EXPECT_EQ(form.lbPercent->text(), "0%");
  form.OnProgressBar(10, 0);
  EXPECT_EQ(form.lbPercent->text(), "0%");
  form.OnProgressBar(1, 3);
  EXPECT_EQ(form.lbPercent->text(), " 33.33%");
  // For a small total, the bar uses the total as its maximum and the received count as its value.
  EXPECT_EQ(form.ProgressBar->maximum(), 3);
  EXPECT_EQ(form.ProgressBar->value(), 1);
  // 5,000,000,000 is larger than the int range of QProgressBar, so the test asks only that the bar
  // shows full.
  form.OnProgressBar(5'000'000'000ll, 5'000'000'000ll);
  EXPECT_EQ(form.lbPercent->text(), "100.00%");
  EXPECT_EQ(form.ProgressBar->value(), form.ProgressBar->maximum());
}

} // namespace
