// Update runs against a hostile update server and a hostile second local user: what is refused,
// what is left untouched, and what the user is told.

#include "core/settings.h"
#include "update/update_files.h"
#include "update/update_manager.h"
#include "update/update_rules.h"
#include "update/update_windows.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>

#include <deque>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class HostileUpdate : public UpdateRun {
protected:
  void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
  }
  QString Data(const QString &name = {}) const { return FDir.filePath("data") + '/' + name; }
  // The only message of the run, or an empty text.
  QString OnlyMessage() const { return Host.Messages.size() == 1 ? Host.Messages[0].Text : QString(); }
};

// What a row expects of a run.
struct Expected {
  QStringList Messages;             // each message starts with its row here, in order
  bool Installs = false;            // an installer is pending afterwards
  std::function<void()> Check = {}; // further checks (files left alone, requests made)
};

// Each row: a hostile server (description, file, signature or redirect), the run and what the user
// sees. A server that fails says why below "New program version not detected"; a failure after Yes
// says "Update not installed: " and why.
TEST_F(HostileUpdate, HostileServer) {
  const QString linkZ7 = Server.Url("/z7.bin");
  const QString notDetected = "New program version not detected\r";
  const QString notInstalled = "Update not installed: ";
  ServedRoute stalled;
  stalled.Stall = true;
  ServedRoute drip;
  drip.Body = "[Program]\r\nVersion=2.0\r\n";
  drip.DripMs = 100;
  ServedRoute loop;
  loop.Status = 302;
  loop.Location = Server.Url("/loop").toUtf8();
  ServedRoute elsewhere;
  elsewhere.Status = 302;
  elsewhere.Location = QString(Server.Url("/z7.bin")).replace("127.0.0.1", "localhost").toUtf8();
  ServedRoute sameServer;
  sameServer.Status = 302;
  sameServer.Location = Server.Url("/z7.bin").toUtf8();
  ServedRoute huge;
  huge.Body = "x";
  huge.AnnouncedLength = 3'000'000'000ll;
  ServedRoute status500;
  status500.Status = 500;
  status500.Body = "oops";

  struct Row {
    const char *Name;
    std::function<void()> Setup;
    int Type;
    std::deque<int> Answers;
    Expected Want;
  };
  const QString longName = QString(300, 'a') + ".exe";
  int programRequests = 0; // before the row's run
  const Row rows[] = {
      // A server that cannot be reached or answers with something else than a description.
      {"404", [&] { Server.Remove("/Z7_Configurator.txt"); }, utCheckNewVersion, {},
       {{notDetected + "The update description could not be downloaded: "}}},
      {"500", [&] { Server.Set("/Z7_Configurator.txt", status500); }, utCheckNewVersion, {},
       {{notDetected + "The update description could not be downloaded: "}}},
      {"connection refused", [&] { WriteIniSetting(kUpdateLinkKey, "http://127.0.0.1:1/Z7_Configurator.txt"); },
       utCheckNewVersion, {}, {{notDetected + "The update description could not be downloaded: "}}},
      {"unresolvable", [&] { WriteIniSetting(kUpdateLinkKey, "http://z7-update.invalid/Z7_Configurator.txt"); },
       utCheckNewVersion, {}, {{notDetected + "The update description could not be downloaded: "}}},
      {"stalled", [&] { Server.Set("/Z7_Configurator.txt", stalled); }, utCheckNewVersion, {},
       {{notDetected + "The update description could not be downloaded: "}}},
      {"one byte at a time", [&] { Server.Set("/Z7_Configurator.txt", drip); }, utCheckNewVersion, {},
       {{notDetected + "The update description could not be downloaded: no complete answer within 1 s"}}},
      {"redirect loop",
       [&] {
         WriteIniSetting(kUpdateLinkKey, Server.Url("/loop"));
         Server.Set("/loop", loop);
       },
       utCheckNewVersion, {}, {{notDetected + "The update description could not be downloaded: "}}},
      {"binary description", [&] { Server.Set("/Z7_Configurator.txt", {QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0", 10)}); },
       utCheckNewVersion, {}, {{notDetected + "The update description was refused: the update description is not a text file"}}},
      {"oversized description",
       [&] { Server.Set("/Z7_Configurator.txt", {"[Program]\r\nVersion=2.0\r\n" + QByteArray(70'000, ';')}); },
       utCheckNewVersion, {}, {{notDetected + "The update description could not be downloaded: the file is larger than 65536"}}},
      {"automatic check of a broken server says nothing", [&] { Server.Remove("/Z7_Configurator.txt"); }, utAutomatic,
       {}, {{}}},
      // Versions: only a signed, numerically later one.
      {"1.0.0.0 over 1.0.0", [&] { Manager->Options.ProgramVersion = "1.0.0"; DescribeNewVersion("1.0.0.0"); },
       utCheckNewVersion, {}, {{"New program version not detected"}}},
      {"1.00.0.0.0.0 over 1.0.0", [&] { Manager->Options.ProgramVersion = "1.0.0"; DescribeNewVersion("1.00.0.0.0.0"); },
       utAutomatic, {mbYes}, {{}}},
      {"an old release offered as 2.0",
       [&] {
         DescribeNewVersion("2.0");
         ServeProgram(kProgram, SignProgram(kProgram, "1.0.0.4"));
       },
       utCheckNewVersion, {mbYes},
       {{"Detected new program version v2.0. Update?", notInstalled + "the signature does not match Z7_new version 2.0"}}},
      {"a help document offered as the program",
       [&] {
         DescribeNewVersion("3");
         ServeProgram(kProgram, Publisher.Sign(SignedManifest(HelpManifestKind(hlEN), "Z7_new", "3", kProgram)));
       },
       utCheckNewVersion, {mbYes}, {{"Detected new program version v3. Update?", notInstalled + "the signature"}}},
      // Failures after Yes are said.
      {"3 GB announced",
       [&] {
         DescribeNewVersion();
         Server.Set("/z7.bin", huge);
       },
       utAutomatic, {mbYes},
       {{"Detected new program version v2.0.0.1. Update?", notInstalled + "the program could not be downloaded: the file is larger than"}}},
      {"program folder cannot be written",
       [&] {
         Write(FDir.filePath("not-a-folder"), "x");
         Manager->Options.ProgramPath = FDir.filePath("not-a-folder/z7configurator");
         DescribeNewVersion();
       },
       utCheckNewVersion, {mbYes},
       {{"Detected new program version v2.0.0.1. Update?", notInstalled + "the program's folder "},
        false,
        [&] { EXPECT_EQ(Server.Count("/z7.bin"), programRequests) << "nothing downloaded"; }}},
      {"file name of the installer script",
       [&] {
         Describe({{"Version", "2.0"}, {"FileName", "z7configurator.sh"}, {"LinkFileName", linkZ7}});
       },
       utCheckNewVersion, {}, {{notDetected + "The update description's file name z7configurator.sh is the name of one of the program's own files."}},
       },
      {"file name of 300 characters",
       [&] { Describe({{"Version", "2.0"}, {"FileName", longName}, {"LinkFileName", linkZ7}}); }, utCheckNewVersion,
       {}, {{notDetected + "The update description was refused: the update description's FileName is longer than 100 characters"}}},
      // Redirects stay on the server.
      {"redirect to another host",
       [&] {
         DescribeNewVersion();
         Describe({{"Version", "2.0.0.1"}, {"FileName", "Z7_new"}, {"LinkFileName", Server.Url("/moved")}});
         Server.Set("/moved", elsewhere);
       },
       utCheckNewVersion, {mbYes},
       {{"Detected new program version v2.0.0.1. Update?", notInstalled + "the program could not be downloaded: redirected to another server: http://localhost"}}},
      {"redirect on the same server",
       [&] {
         DescribeNewVersion();
         Describe({{"Version", "2.0.0.1"}, {"FileName", "Z7_new"}, {"LinkFileName", Server.Url("/moved")}});
         Server.Set("/moved", sameServer);
         Server.Set("/moved.sig", {SignProgram(kProgram, "2.0.0.1")});
       },
       utCheckNewVersion, {mbYes}, {{"Detected new program version v2.0.0.1. Update?"}, true}},
  };
  Manager->Options.TransferTimeoutMs = 400;
  Manager->Options.SmallFileTimeoutMs = 1000;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.Name);
    WriteIniSetting(kUpdateLinkKey, Server.Url("/Z7_Configurator.txt"));
    Manager->Options.ProgramPath = FDir.filePath("app/z7configurator");
    Manager->Options.ProgramVersion = kRunningVersion;
    DescribeNewVersion(kRunningVersion);
    row.Setup();
    Host.Messages.clear();
    Host.Answers = row.Answers;
    programRequests = Server.Count("/z7.bin");
    Run(row.Type);
    const QStringList texts = MessageTexts();
    ASSERT_EQ(texts.size(), row.Want.Messages.size()) << texts.join(" | ").toStdString();
    for (int i = 0; i < texts.size(); ++i)
      EXPECT_TRUE(texts[i].startsWith(row.Want.Messages[i])) << texts[i].toStdString();
    EXPECT_EQ(Manager->InstallerPending(), row.Want.Installs);
    if (row.Want.Check)
      row.Want.Check();
    Manager->StartPendingInstaller(); // clears what a row left pending
    Launched.clear();
  }
}

// "Download program" never deletes or writes what the run did not write: a user's signature file
// beside the chosen name stays, and an unverified program is not saved at all.
TEST_F(HostileUpdate, DownloadKeepsTheUsersFiles) {
  DescribeNewVersion();
  Server.Remove("/z7.bin.sig");
  SaveAnswer = FDir.filePath("saved.bin");
  Write(SaveAnswer + ".sig", "the user's own signature");
  Run(utDownloadProgram);
  EXPECT_EQ(Read(SaveAnswer + ".sig"), "the user's own signature");
  EXPECT_FALSE(QFile::exists(SaveAnswer));
  ASSERT_EQ(Host.Messages.size(), 1);
  EXPECT_TRUE(Host.Messages[0].Text.startsWith("Update not installed: the program's signature could not be downloaded"));

  // A release signed the old way (the file alone) may still be saved, never installed.
  Host.Messages.clear();
  Server.Set("/z7.bin.sig", {Publisher.Sign(kProgram)});
  Run(utDownloadProgram);
  EXPECT_EQ(Read(SaveAnswer), kProgram);
  EXPECT_EQ(MessageTexts(), QStringList{"Update not installed: the program was saved, but its signature does not "
                                        "vouch for version 2.0.0.1"});
  EXPECT_FALSE(Manager->InstallerPending());
}

// Help files and release notes: names of their own, in their own folder, never over a file the
// program did not write, never through a link, and only when signed.
TEST_F(HostileUpdate, HelpFilesAndNotes) {
  const QByteArray manual = "<html><script>alert(1)</script></html>";
  Server.Set("/manual.html", {manual});
  Server.Set("/notes", {"release notes"});
  Write(Data("notes.txt"), "the user's notes");
  Write(FDir.filePath("victim"), "root's file");
  ASSERT_TRUE(UpdateManager::MakeUpdatesFolder());
  Write(Updates() + "z7configurator_v0.9", "the previous program");
  auto describe = [&](const QString &helpName, const QString &notesName) {
    Describe({{"Version", kRunningVersion},
              {"HelpFileVersionEN", "7"},
              {"HelpFileEN", helpName},
              {"LinkHelpFileEN", Server.Url("/manual.html")},
              {"UpdateDescriptionFile", notesName},
              {"LinkUpdateDescriptionFile", Server.Url("/notes")}});
  };

  // Unsigned: neither stored nor recorded, and a manual check says so.
  describe("notes.txt", "z7configurator_v0.9");
  Run(utCheckNewVersion);
  EXPECT_EQ(Read(Data("notes.txt")), "the user's notes");
  EXPECT_EQ(Read(Updates() + "z7configurator_v0.9"), "the previous program");
  EXPECT_EQ(ReadIniString("HelpFileEN", ""), "");
  EXPECT_FALSE(QFileInfo::exists(UpdateManager::HelpFolder() + "Z7_help_EN.txt"));
  ASSERT_EQ(Host.Messages.size(), 1);
  EXPECT_TRUE(OnlyMessage().startsWith("New program version not detected\r")) << OnlyMessage().toStdString();
  EXPECT_TRUE(OnlyMessage().contains("Help file notes.txt (EN) not stored: its signature could not be downloaded"));
  EXPECT_TRUE(OnlyMessage().contains("Release notes z7configurator_v0.9 not stored: not a document"));

  // A link where the help file would go, not put there by the program: refused, not followed.
  QDir().mkpath(UpdateManager::HelpFolder());
  ASSERT_TRUE(QFile::link(FDir.filePath("victim"), UpdateManager::HelpFolder() + "Z7_help_EN.html"));
  Server.Set("/manual.html.sig",
             {Publisher.Sign(SignedManifest(HelpManifestKind(hlEN), "manual.html", "7", manual))});
  describe("manual.html", "z7configurator_v0.9.txt");
  Write(Updates() + "z7configurator_v0.9.txt", "not release notes");
  Host.Messages.clear();
  Run(utAutomatic);
  EXPECT_EQ(Read(FDir.filePath("victim")), "root's file");
  EXPECT_EQ(ReadIniString("HelpFileEN", ""), "");
  EXPECT_EQ(Read(Updates() + "z7configurator_v0.9.txt"), "not release notes");
  EXPECT_EQ(Read(Updates() + "ReleaseNotes.txt"), "release notes");
  EXPECT_TRUE(Log.Lines().join('\n').contains("Help file manual.html (EN) not stored: "));

  // Without the link, the signed document is stored under its own name and recorded.
  QFile::remove(UpdateManager::HelpFolder() + "Z7_help_EN.html");
  Run(utAutomatic);
  const QString stored = UpdateManager::HelpFolder() + "Z7_help_EN.html";
  EXPECT_EQ(Read(stored), manual);
  EXPECT_EQ(ReadIniString("HelpFileEN", ""), stored);
  EXPECT_TRUE(QFileInfo(stored).isFile() && !QFileInfo(stored).isSymLink());
  EXPECT_TRUE(Host.Messages.isEmpty());
}

// A link in the updates folder where the new program is stored is not written through.
TEST_F(HostileUpdate, LinkInTheUpdatesFolder) {
  ASSERT_TRUE(UpdateManager::MakeUpdatesFolder());
  Write(FDir.filePath("victim"), "root's file");
  ASSERT_TRUE(QFile::link(FDir.filePath("victim"), Updates() + "Z7_new"));
  ASSERT_TRUE(QFile::link(FDir.filePath("victim"), Updates() + kDescriptionFileName));
  DescribeNewVersion();
  Host.Answers = {mbYes};
  Run(utCheckNewVersion);
  EXPECT_EQ(Read(FDir.filePath("victim")), "root's file");
  ASSERT_EQ(Host.Messages.size(), 2);
  EXPECT_TRUE(Host.Messages[1].Text.startsWith("Update not installed: the new program could not be stored: "))
      << Host.Messages[1].Text.toStdString();
  EXPECT_TRUE(Host.Messages[1].Text.endsWith("is not a regular file"));
  EXPECT_FALSE(Manager->InstallerPending());
}

// The user cancels a download that does not end: the run ends at once, without a message.
TEST_F(HostileUpdate, CancelADownload) {
  DescribeNewVersion();
  ServedRoute stalled;
  stalled.Stall = true;
  Server.Set("/z7.bin", stalled);
  Host.Answers = {mbYes};
  ASSERT_TRUE(Manager->CheckUpdates(utCheckNewVersion));
  QDeadlineTimer deadline(10'000);
  while (!(Server.Count("/z7.bin") == 1 && Manager->DownloadWindow()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_NE(Manager->DownloadWindow(), nullptr);
  Manager->DownloadWindow()->btCancel->click();
  WaitForRunEnd();
  EXPECT_EQ(MessageTexts(), QStringList{"Detected new program version v2.0.0.1. Update?"});
  EXPECT_FALSE(Manager->InstallerPending());
  // The next run is not cancelled.
  DescribeNewVersion(kRunningVersion);
  Host.Messages.clear();
  Run(utCheckNewVersion);
  EXPECT_EQ(MessageTexts(), QStringList{"New program version not detected"});
}

// The installer cannot start, or its script could not put the new program in place: said, and the
// running program is not lost.
TEST_F(HostileUpdate, InstallerFailuresAreSaid) {
  DescribeNewVersion();
  Host.Answers = {mbYes};
  Run(utCheckNewVersion);
  ASSERT_TRUE(Manager->InstallerPending());
  Manager->Launcher = [](const QString &) { return false; };
  Host.Messages.clear();
  EXPECT_FALSE(Manager->StartPendingInstaller());
  EXPECT_EQ(MessageTexts(), QStringList{"Update not installed: the installer script could not be started"});

  // What a failed script leaves is said once at the next start.
  Write(Updates() + "install-result.txt", "the new program could not be put in place\n");
  Host.Messages.clear();
  Manager->StartTimer();
  QCoreApplication::processEvents();
  EXPECT_EQ(MessageTexts(), QStringList{"Update not installed: the new program could not be put in place\rThe "
                                        "previous program version was started again."});
  EXPECT_FALSE(QFile::exists(Updates() + "install-result.txt"));
}

// A program changed after the run checked it, before the program closes for the installer: the
// program does not close, and says why.
TEST_F(HostileUpdate, FinalCheckBeforeClosing) {
  DescribeNewVersion();
  QSignalSpy ready(Manager.get(), &UpdateManager::InstallerReady);
  Host.Answers = {mbYes};
  {
    // The run on this thread, so that the swap falls between its end and the manager's check.
    UpdateThread run(*Manager, utCheckNewVersion, std::make_shared<UpdateRunControl>(), Manager->ResolvedOptions());
    run.RunUpdate();
    ASSERT_TRUE(QFile::exists(Script()));
    Write(Updates() + "Z7_new", "#!/bin/sh\necho swapped\n");
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ready.count(), 0);
  EXPECT_FALSE(Manager->InstallerPending());
  EXPECT_FALSE(QFile::exists(Script()));
  ASSERT_EQ(Host.Messages.size(), 2);
  EXPECT_EQ(Host.Messages[1].Text, "Update not installed: the new program was changed after its signature was checked");
}

// A second local user: a data folder, an updates folder or a key store that another account owns
// or can write is refused before anything is downloaded.
TEST_F(HostileUpdate, SecondLocalUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "a second local user needs the tests to run as root";
  KeyPair attacker;
  const QByteArray data = QFile::encodeName(Data());
  ASSERT_EQ(::chmod(QFile::encodeName(FDir.path()).constData(), 0711), 0);
  Write(FDir.filePath("victim"), "root's file");
  struct Row {
    const char *Name;
    std::function<void()> Setup;
    const char *Reason; // after "New program version not detected\rThe updates folder cannot be used: "
  } rows[] = {
      {"data folder of another user",
       [&] {
         ASSERT_EQ(::chown(data.constData(), 65534, 65534), 0);
         // That user plants a link named like the description file.
         ASSERT_EQ(RunShellAsNobody("mkdir -p '" + Data("updates") + "' && ln -s '" + FDir.filePath("victim") + "' '" +
                                    Data("updates/") + kDescriptionFileName + "'"),
                   0);
       },
       "belongs to another user (uid 65534)"},
      {"data folder others can write",
       [&] { ASSERT_EQ(::chmod(data.constData(), 0777), 0); }, "can be changed by other users"},
      {"updates folder made by another user",
       [&] {
         ASSERT_EQ(::chmod(data.constData(), 0777), 0);
         ASSERT_EQ(RunShellAsNobody("mkdir '" + Data("updates") + "' && chmod 700 '" + Data("updates") + "'"), 0);
         ASSERT_EQ(::chmod(data.constData(), 0755), 0);
       },
       "belongs to another user (uid 65534)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.Name);
    QDir(Data("updates")).removeRecursively();
    ASSERT_EQ(::chown(data.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(data.constData(), 0755), 0);
    row.Setup();
    DescribeNewVersion();
    const int requests = Server.Requests().size();
    Host.Messages.clear();
    Host.Answers = {mbYes};
    Run(utCheckNewVersion);
    EXPECT_TRUE(OnlyMessage().startsWith("New program version not detected\rThe updates folder cannot be used: "))
        << OnlyMessage().toStdString();
    EXPECT_TRUE(OnlyMessage().endsWith(row.Reason)) << OnlyMessage().toStdString();
    EXPECT_EQ(Server.Requests().size(), requests) << "nothing is downloaded";
    EXPECT_EQ(Read(FDir.filePath("victim")), "root's file");
    EXPECT_FALSE(Manager->InstallerPending());
  }
  ASSERT_EQ(::chown(data.constData(), 0, 0), 0);
  ASSERT_EQ(::chmod(data.constData(), 0755), 0);
  QDir(Data("updates")).removeRecursively();

  // A key store that others can write holds no key the update trusts: the attacker's own key and
  // signature install nothing.
  const QString store = ProtectedStoreLocation();
  ReadWriteRegistrySetting(true, kUpdatePublicKeyName, attacker.Base64(), false);
  ASSERT_EQ(::chmod(QFile::encodeName(store).constData(), 0666), 0);
  DescribeNewVersion();
  ServeProgram(kProgram, attacker.Sign(SignedManifest(kProgramManifestKind, "Z7_new", "2.0.0.1", kProgram)));
  Host.Messages.clear();
  Host.Answers = {mbYes};
  Run(utCheckNewVersion);
  ASSERT_EQ(Host.Messages.size(), 2);
  EXPECT_EQ(Host.Messages[1].Text, "Update not installed: no publisher key");
  EXPECT_FALSE(Manager->InstallerPending());
  EXPECT_TRUE(Log.Lines().join('\n').contains("can be changed by other users"));
}

} // namespace
