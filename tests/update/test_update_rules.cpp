// The update's rules without network: description file checks, the installer scripts, the
// signature check, the version text and the download window's percentage.

#include "update/update_rules.h"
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

namespace {

QByteArray Description(const QList<QPair<QString, QString>> &keys, const QString &section = "Program") {
  QByteArray text = "; published by the update server\r\n[" + section.toUtf8() + "]\r\n";
  for (const auto &kv : keys)
    text += kv.first.toUtf8() + '=' + kv.second.toUtf8() + "\r\n";
  return text;
}

TEST(UpdateDescription, ReadsEveryKeyWithDefaults) {
  UpdateDescription d;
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
  QByteArray utf16("\xFF\xFE", 2);
  utf16 += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
  ASSERT_EQ(ParseUpdateDescription(utf16, d), DescriptionResult::Ok);
  EXPECT_EQ(d.Version, "3.0");
}

// Values that reach paths and the installer script.
TEST(UpdateDescription, HostileValues) {
  struct Case {
    const char *Key, *Value;
    DescriptionResult Result;
    const char *FileName; // what FileName reads as when the result is Ok
  };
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
    EXPECT_EQ(ParseUpdateDescription(Description({{c.Key, QString::fromUtf8(c.Value)}}), d), c.Result)
        << c.Key << "=" << c.Value;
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

InstallerInput KnownInput() {
  InstallerInput in;
  in.ProgramPath = "C:\\Program Files\\Z7\\Z7_configurator.exe";
  in.UpdatesFolder = "C:\\Users\\Public\\Documents\\Z7_configurator\\updates\\";
  in.Version = "1.0.3.12";
  in.NewFileName = "C:\\Users\\Public\\Documents\\Z7_configurator\\updates\\Z7_new.exe";
  in.ScriptPath = "C:\\Users\\Public\\Documents\\Z7_configurator\\updates\\Z7_configurator.bat";
  in.ProcessId = 4242;
  return in;
}

TEST(InstallerScript, BatchLinesMatchGoldenText) {
  const char *golden = R"(@ECHO OFF
:LOOP
TASKLIST /FI "IMAGENAME eq Z7_configurator.exe" 2>NUL | find /I /N "Z7_configurator.exe">NUL
if "%ERRORLEVEL%"=="0" GOTO LOOP
TASKKILL /F /IM Z7_configurator.exe /T
MOVE "C:\Program Files\Z7\Z7_configurator.exe" "C:\Users\Public\Documents\Z7_configurator\updates\Z7_configurator.exe_v1.0.3.12.exe"
MOVE "C:\Users\Public\Documents\Z7_configurator\updates\Z7_new.exe" "C:\Program Files\Z7\Z7_configurator.exe"
START /d "C:\Program Files\Z7\" Z7_configurator.exe
DEL "C:\Users\Public\Documents\Z7_configurator\updates\Z7_configurator.bat"
EXIT)";
  EXPECT_EQ(BatchScriptLines(KnownInput()).join('\n'), QString::fromLatin1(golden));
}

TEST(InstallerScript, ShellLinesMatchGoldenText) {
  InstallerInput in;
  in.ProgramPath = "/opt/z7/it's z7";
  in.UpdatesFolder = "/data/updates/";
  in.Version = "1.0.0";
  in.NewFileName = "/data/updates/new";
  in.ScriptPath = "/data/updates/it's z7.sh";
  in.ProcessId = 4242;
  const char *golden = R"(#!/bin/sh
n=0
while kill -0 4242 2>/dev/null && [ "$n" -lt 30 ]; do sleep 1; n=$((n+1)); done
if kill -0 4242 2>/dev/null; then kill -9 4242; fi
mv -f -- '/opt/z7/it'\''s z7' '/data/updates/it'\''s z7_v1.0.0' || exit 1
mv -f -- '/data/updates/new' '/opt/z7/it'\''s z7' || { mv -f -- '/data/updates/it'\''s z7_v1.0.0' '/opt/z7/it'\''s z7'; exit 1; }
chmod +x -- '/opt/z7/it'\''s z7'
(cd -- '/opt/z7/' && exec nohup './it'\''s z7' >/dev/null 2>&1) &
rm -f -- '/data/updates/it'\''s z7.sh'
exit 0)";
  EXPECT_EQ(ShellScriptLines(in).join('\n'), QString::fromUtf8(golden));
}

#ifndef Q_OS_WIN
// The shell script really does the steps: the old program kept with its version, the new one in
// its place and started, the script gone.
TEST(InstallerScript, ShellScriptReplacesTheProgram) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkpath("app dir");
  QDir(dir.path()).mkpath("updates");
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
  const QString marker = dir.filePath("started");
  write(in.ProgramPath, "old");
  write(in.NewFileName, "#!/bin/sh\npwd > " + ShellQuote(marker).toUtf8() + "\n");
  QProcess ended; // a process that has already ended stands for the closed program
  ended.start("/bin/sleep", {"0"});
  ASSERT_TRUE(ended.waitForStarted());
  in.ProcessId = ended.processId();
  ASSERT_TRUE(ended.waitForFinished());
  write(in.ScriptPath, ScriptText(ShellScriptLines(in)));

  ASSERT_EQ(QProcess::execute("/bin/sh", {in.ScriptPath}), 0);
  // The new program starts in the background: its shell creates the marker before it writes it.
  for (int i = 0; i < 1000 && QFileInfo(marker).size() == 0; ++i)
    QThread::msleep(10);
  QFile started(marker);
  ASSERT_TRUE(started.open(QIODevice::ReadOnly));
  EXPECT_EQ(started.readAll().trimmed(), QDir(dir.filePath("app dir")).canonicalPath().toUtf8());
  QFile old(in.UpdatesFolder + "z7 app_v1.0.0");
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
  EXPECT_FALSE(QFile::exists(in.NewFileName));
  EXPECT_FALSE(QFile::exists(in.ScriptPath));
}
#endif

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
  EXPECT_FALSE(VerifyEd25519(program, sig, QString::fromLatin1(QByteArray(31, 'k').toBase64())));

  // The key as PEM text works as well.
  unsigned char *der = nullptr;
  const int derLen = i2d_PUBKEY(publisher.Key, &der);
  ASSERT_GT(derLen, 0);
  const QString pem = "-----BEGIN PUBLIC KEY-----\n" +
                      QString::fromLatin1(QByteArray(reinterpret_cast<char *>(der), derLen).toBase64()) +
                      "\n-----END PUBLIC KEY-----\n";
  OPENSSL_free(der);
  EXPECT_TRUE(VerifyEd25519(program, sig, pem));
}

TEST(VersionInfo, TranslationText) {
  EXPECT_EQ(VersionInfo::TranslationText(0x0409, 0x04B0), "040904b0");
  EXPECT_EQ(VersionInfo::TranslationText(0x0427, 0x04E4), "042704e4");
  EXPECT_EQ(VersionInfo::TranslationText(0x0000, 0x04B0), "04b0"); // one "0" only
  EXPECT_FALSE(ProgramVersionInfo().FileVersion.isEmpty());
}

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

TEST(DownloadWindow, Progress) {
  DownloadProgressWindow form;
  EXPECT_EQ(form.lbPercent->text(), "0%");
  form.OnProgressBar(10, 0);
  EXPECT_EQ(form.lbPercent->text(), "0%");
  form.OnProgressBar(1, 3);
  EXPECT_EQ(form.lbPercent->text(), " 33.33%");
  EXPECT_EQ(form.ProgressBar->maximum(), 3);
  EXPECT_EQ(form.ProgressBar->value(), 1);
  form.OnProgressBar(5'000'000'000ll, 5'000'000'000ll);
  EXPECT_EQ(form.lbPercent->text(), "100.00%");
  EXPECT_EQ(form.ProgressBar->value(), form.ProgressBar->maximum());
}

} // namespace
