// Update runs against a local HTTP server: what is downloaded, asked, stored and installed.

#include "core/settings.h"
#include "update/update_manager.h"
#include "update/update_rules.h"
#include "update/update_windows.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The server's version equals the running one: a manual check says so, an automatic one is
// silent, "Download program" still offers the file.
TEST_F(UpdateRun, SameVersion) {
  DescribeNewVersion(kRunningVersion);
  Run(utCheckNewVersion);
  EXPECT_EQ(MessageTexts(), QStringList{"New program version not detected"});
  Host.Messages.clear();
  Run(utAutomatic);
  EXPECT_TRUE(Host.Messages.isEmpty());
  EXPECT_EQ(Server.Count("/z7.bin"), 0);

  SaveAnswer = FDir.filePath("chosen");
  Run(utDownloadProgram);
  EXPECT_EQ(SaveProposals, QStringList{Updates() + "Z7_new"});
  EXPECT_EQ(Read(SaveAnswer), kProgram);
  // A version that is not newer is downloaded but never installed: no restart is offered.
  EXPECT_TRUE(MessageTexts().isEmpty()) << MessageTexts().join('|').toStdString();
  EXPECT_FALSE(QFile::exists(Script()));
  EXPECT_TRUE(Manager->PendingInstaller().isEmpty());
  // Every download asked for the file with "?download=1".
  for (const QString &r : Server.Requests())
    EXPECT_TRUE(r.endsWith("?download=1")) << r.toStdString();
}

// Yes installs: the program and its signature in the updates folder, the script pending, the
// installer started after the check is repeated.
TEST_F(UpdateRun, YesWritesTheInstaller) {
  DescribeNewVersion();
  QSignalSpy ready(Manager.get(), &UpdateManager::InstallerReady);
  Host.Answers = {mbYes};
  Run(utCheckNewVersion);
  ASSERT_EQ(Host.Messages.size(), 1);
  EXPECT_EQ(Host.Messages[0].Text, "Detected new program version v2.0.0.1. Update?");
  EXPECT_EQ(Host.Messages[0].Kind, MessageKind::Information);
  EXPECT_EQ(Host.Messages[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(Read(Updates() + "Z7_new"), kProgram);
  ASSERT_EQ(Manager->PendingInstaller(), Script());
  EXPECT_TRUE(Manager->InstallerPending());
  EXPECT_EQ(ready.count(), 1);
  InstallerInput in;
  in.ProgramPath = QDir::toNativeSeparators(Manager->Options.ProgramPath);
  in.UpdatesFolder = QDir::toNativeSeparators(Updates());
  in.Version = kRunningVersion;
  in.NewFileName = QDir::toNativeSeparators(Updates() + "Z7_new");
  in.ScriptPath = QDir::toNativeSeparators(Script());
  in.ResultFile = QDir::toNativeSeparators(Updates() + "install-result.txt");
  in.ProcessId = 4242;
  EXPECT_EQ(Read(Script()), ScriptText(InstallerScriptLines(in)));

  EXPECT_TRUE(Manager->StartPendingInstaller());
  EXPECT_EQ(Launched, QStringList{Script()});
  EXPECT_TRUE(Manager->PendingInstaller().isEmpty());
}

// The program changed after the run checked it: nothing starts and the files go.
TEST_F(UpdateRun, TamperedBeforeInstallStartsNothing) {
  DescribeNewVersion();
  Host.Answers = {mbYes};
  Run(utAutomatic);
  ASSERT_TRUE(Manager->InstallerPending());
  QFile program(Updates() + "Z7_new");
  ASSERT_TRUE(program.open(QIODevice::Append));
  program.write("evil");
  program.close();
  EXPECT_FALSE(Manager->StartPendingInstaller());
  EXPECT_TRUE(Launched.isEmpty());
  EXPECT_FALSE(QFile::exists(Updates() + "Z7_new"));
  EXPECT_FALSE(QFile::exists(Script()));
}

// An older build, served again and signed as it is, is neither offered nor installed, whatever
// the run's type.
TEST_F(UpdateRun, OlderVersionIsNeverInstalled) {
  for (const char *version : {"1.0.0.4", "0.9", "1.0.0", "1.0.0.5-beta", "latest"}) {
    SCOPED_TRACE(version);
    DescribeNewVersion(version);
    Host.Messages.clear();
    Run(utCheckNewVersion);
    EXPECT_EQ(MessageTexts(), QStringList{"New program version not detected"});
    Host.Messages.clear();
    Host.Answers = {mbYes, mbYes};
    const int downloads = Server.Count("/z7.bin");
    Run(utAutomatic);
    EXPECT_TRUE(Host.Messages.isEmpty());
    EXPECT_EQ(Server.Count("/z7.bin"), downloads) << "not offered, not fetched";
    SaveAnswer = Updates() + "Z7_new";
    Host.Answers = {mbYes};
    Run(utDownloadProgram);
    EXPECT_TRUE(Host.Messages.isEmpty()) << MessageTexts().join('|').toStdString();
    EXPECT_FALSE(QFile::exists(Script()));
    EXPECT_FALSE(Manager->InstallerPending());
    Host.Answers.clear();
  }
}

// The script changed after the run wrote it: nothing starts and the files go.
TEST_F(UpdateRun, ScriptChangedBeforeInstallStartsNothing) {
  DescribeNewVersion();
  Host.Answers = {mbYes};
  Run(utAutomatic);
  ASSERT_TRUE(Manager->InstallerPending());
  QFile script(Script());
  ASSERT_TRUE(script.open(QIODevice::Append));
  script.write("\nrm -rf \"$HOME\"\n");
  script.close();
  EXPECT_FALSE(Manager->StartPendingInstaller());
  EXPECT_TRUE(Launched.isEmpty());
  EXPECT_FALSE(QFile::exists(Updates() + "Z7_new"));
  EXPECT_FALSE(QFile::exists(Script()));
}

// Without a data folder named by Z7_DATA_DIR, the downloads wait in the user's own data folder,
// readable and writable by the user alone.
TEST_F(UpdateRun, UpdatesFolderIsTheUsersOwn) {
  EXPECT_EQ(Updates(), FDir.filePath("data") + "/updates/");
  const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
  qunsetenv("Z7_DATA_DIR");
  qputenv("XDG_DATA_HOME", FDir.filePath("home-data").toUtf8());
  EXPECT_EQ(UpdateManager::UpdatesFolder(), FDir.filePath("home-data") + "/Z7_configurator/updates/");
  EXPECT_TRUE(UpdateManager::MakeUpdatesFolder());
  const QFile::Permissions p = QFileInfo(UpdateManager::UpdatesFolder()).permissions();
  EXPECT_TRUE(p.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  EXPECT_FALSE(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                    QFile::WriteOther | QFile::ExeOther));
  if (savedHome.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", savedHome);
  qputenv("Z7_DATA_DIR", FDir.filePath("data").toUtf8());
}

TEST_F(UpdateRun, NoLeavesNoScript) {
  DescribeNewVersion();
  Host.Answers = {mbNo};
  Run(utCheckNewVersion);
  EXPECT_EQ(MessageTexts(), QStringList{"Detected new program version v2.0.0.1. Update?"});
  EXPECT_EQ(Server.Count("/z7.bin"), 0);
  EXPECT_FALSE(QFile::exists(Script()));
  EXPECT_FALSE(Manager->InstallerPending());
}

// Without a valid signature of the publisher nothing is installed, nothing is left behind, and
// the user who answered Yes is told why.
TEST_F(UpdateRun, BadSignatureInstallsNothing) {
  KeyPair stranger;
  const QByteArray good = SignProgram(kProgram, "2.0.0.1");
  QByteArray flipped = good;
  flipped[5] = char(flipped[5] ^ 1);
  const struct {
    const char *Name;
    QByteArray Signature;
    QString Key;
    const char *Reason;
  } cases[] = {
      {"stranger's signature", stranger.Sign(SignedManifest(kProgramManifestKind, "Z7_new", "2.0.0.1", kProgram)),
       Publisher.Base64(), "the signature does not match"},
      {"damaged signature", flipped, Publisher.Base64(), "the signature does not match"},
      {"no signature file", QByteArray(), Publisher.Base64(), "signature could not be downloaded"},
      {"short signature", good.left(32), Publisher.Base64(), "the signature is not 64 bytes"},
      {"another file's signature", SignProgram("MZ other", "2.0.0.1"), Publisher.Base64(),
       "the signature does not match"},
      {"the file alone signed", Publisher.Sign(kProgram), Publisher.Base64(), "the signature does not match"},
      {"no publisher key", good, "", "no publisher key"},
  };
  DescribeNewVersion();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ServeProgram(kProgram, c.Signature);
    ReadWriteRegistrySetting(true, kUpdatePublicKeyName, c.Key, false);
    Host.Messages.clear();
    Host.Answers = {mbYes};
    Run(utCheckNewVersion);
    ASSERT_EQ(Host.Messages.size(), 2);
    EXPECT_TRUE(Host.Messages[1].Text.startsWith("Update not installed: ")) << Host.Messages[1].Text.toStdString();
    EXPECT_TRUE(Host.Messages[1].Text.contains(c.Reason)) << Host.Messages[1].Text.toStdString();
    EXPECT_EQ(Host.Messages[1].Kind, MessageKind::Error);
    EXPECT_FALSE(QFile::exists(Updates() + "Z7_new"));
    EXPECT_FALSE(QFile::exists(Updates() + "Z7_new.sig"));
    EXPECT_FALSE(QFile::exists(Script()));
    EXPECT_FALSE(Manager->InstallerPending());
  }
  EXPECT_TRUE(Log.Lines().join('\n').contains("Update not installed"));
}

// Values from the server that would reach a path or the script end the run as "not detected".
TEST_F(UpdateRun, HostileNamesAreRefused) {
  const QList<QPair<QString, QString>> cases[] = {
      {{"Version", "2.0"}, {"FileName", "..\\..\\z7.exe"}},
      {{"Version", "2.0"}, {"FileName", "../z7"}},
      {{"Version", "2.0"}, {"FileName", "z7&calc.exe"}},
      {{"Version", "2.0\" & calc & \""}, {"FileName", "z7.exe"}},
      {{"Version", "2.0"}, {"FileName", "z7.exe"}, {"HelpFileEN", "$(id).pdf"}},
  };
  for (const auto &keys : cases) {
    auto withLink = keys;
    withLink.append({"LinkFileName", Server.Url("/z7.bin")});
    withLink.append({"LinkHelpFileEN", Server.Url("/help.pdf")});
    Describe(withLink);
    Host.Messages.clear();
    Run(utCheckNewVersion);
    ASSERT_EQ(Host.Messages.size(), 1) << keys[1].second.toStdString();
    // The answer of an up-to-date server, and why this one was not taken.
    EXPECT_TRUE(Host.Messages[0].Text.startsWith("New program version not detected\r"))
        << Host.Messages[0].Text.toStdString();
  }
  EXPECT_EQ(Server.Count("/z7.bin"), 0);
  EXPECT_EQ(Server.Count("/help.pdf"), 0);
  EXPECT_EQ(QDir(Updates()).entryList(QDir::Files), QStringList());
}

// A signed help file is stored under a name of its own; with the stored version and path it is not
// fetched again, a new version is.
TEST_F(UpdateRun, HelpFiles) {
  const QByteArray help = "%PDF-1.4 help";
  Server.Set("/help_en.pdf", {help});
  auto signHelp = [&](int version) {
    Server.Set("/help_en.pdf.sig",
               {Publisher.Sign(SignedManifest(HelpManifestKind(hlEN), "help_en.pdf", QString::number(version), help))});
  };
  Server.Set("/help_lt.exe", {"MZ"});
  Server.Set("/notes.txt", {"What is new"});
  auto describe = [&](int version) {
    Describe({{"Version", kRunningVersion},
              {"HelpFileVersionEN", QString::number(version)},
              {"HelpFileEN", "help_en.pdf"},
              {"LinkHelpFileEN", Server.Url("/help_en.pdf")},
              {"HelpFileLT", "help_lt.exe"},
              {"LinkHelpFileLT", Server.Url("/help_lt.exe")},
              {"UpdateDescriptionFile", "notes.txt"},
              {"LinkUpdateDescriptionFile", Server.Url("/notes.txt")}});
    signHelp(version);
  };
  QSignalSpy helpChanged(Manager.get(), &UpdateManager::HelpFilesChanged);
  describe(3);
  Run(utAutomatic);
  const QString helpPath = UpdateManager::HelpFolder() + "Z7_help_EN.pdf";
  EXPECT_EQ(UpdateManager::HelpFolder(), FDir.filePath("data") + "/help/");
  EXPECT_EQ(Read(helpPath), help);
  EXPECT_FALSE(QFile::exists(UpdateManager::DataFolder() + "help_en.pdf"));
  EXPECT_EQ(ReadIniInt("HelpFileVersionEN", -1), 3);
  EXPECT_EQ(ReadIniString("HelpFileEN", ""), helpPath);
  EXPECT_EQ(HelpFiles.FileEN, helpPath);
  EXPECT_TRUE(IsOpenableHelpFile(helpPath));
  EXPECT_EQ(helpChanged.count(), 1);
  // A help "file" that is a program is never fetched.
  EXPECT_EQ(Server.Count("/help_lt.exe"), 0);
  EXPECT_EQ(ReadIniString("HelpFileLT", "none"), "");
  // The release notes under a name of their own; the description file is not kept.
  EXPECT_EQ(ReadIniString("UpdateDescriptionFile", ""), Updates() + "ReleaseNotes.txt");
  EXPECT_EQ(Read(Updates() + "ReleaseNotes.txt"), "What is new");
  EXPECT_EQ(Manager->DescriptionDocument(), "notes.txt");
  EXPECT_FALSE(QFile::exists(Updates() + kDescriptionFileName));

  Run(utAutomatic);
  EXPECT_EQ(Server.Count("/help_en.pdf"), 1);
  EXPECT_EQ(helpChanged.count(), 1);

  describe(4);
  Run(utAutomatic);
  EXPECT_EQ(Server.Count("/help_en.pdf"), 2);
  EXPECT_EQ(ReadIniInt("HelpFileVersionEN", -1), 4);

  // The file was removed: it is fetched again although the version is the same.
  QFile::remove(helpPath);
  Run(utAutomatic);
  EXPECT_EQ(Server.Count("/help_en.pdf"), 3);
  EXPECT_TRUE(QFile::exists(helpPath));
  EXPECT_TRUE(Host.Messages.isEmpty());
}

// Every download needs a Content-Length that matches the body; the size bound and the time-out
// end downloads that would never finish.
TEST_F(UpdateRun, LoadHTTPFile) {
  struct Case {
    const char *Name;
    ServedRoute Route;
    bool Ok;
    bool Logged; // "HTTP server error: " written to the log
  };
  ServedRoute missing;
  missing.Body = "data";
  missing.ContentLength = false;
  ServedRoute shorter;
  shorter.Body = "data";
  shorter.AnnouncedLength = 10;
  ServedRoute empty;
  ServedRoute large;
  large.Body = QByteArray(2000, 'x');
  ServedRoute stalled;
  stalled.Stall = true;
  ServedRoute notFound;
  notFound.Status = 404;
  notFound.Body = "gone";
  const Case cases[] = {
      {"complete", {"data"}, true, false},
      {"no Content-Length", missing, false, false},
      {"connection closed early", shorter, false, true},
      {"empty body", empty, false, false},
      {"larger than the bound", large, false, true},
      {"stalled", stalled, false, true},
      {"404", notFound, false, true},
  };
  Manager->Options.MaxFileSize = 1000;
  Manager->Options.TransferTimeoutMs = 300;
  auto control = std::make_shared<UpdateRunControl>();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Set("/file", c.Route);
    const QString dest = FDir.filePath("file");
    QFile::remove(dest);
    const int logged = Log.Lines().size();
    bool ok = false;
    {
      UpdateThread run(*Manager, utAutomatic, control, Manager->ResolvedOptions());
      ok = run.LoadHTTPFile(Server.Url("/file"), dest, false);
    }
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(QFile::exists(dest), c.Ok);
    const QStringList lines = Log.Lines().mid(logged);
    EXPECT_EQ(!lines.isEmpty() && lines[0].startsWith("T HTTP server error: "), c.Logged)
        << lines.join('|').toStdString();
  }
  QCoreApplication::processEvents(); // the runs' end notices
  EXPECT_EQ(Server.Requests().last(), "/file?download=1");
}

// A description file without Content-Length fails like an unreachable server.
TEST_F(UpdateRun, DescriptionWithoutContentLength) {
  Describe({{"Version", "2.0"}, {"FileName", "Z7_new"}, {"LinkFileName", Server.Url("/z7.bin")}}, false);
  Run(utCheckNewVersion);
  EXPECT_EQ(MessageTexts(), QStringList{"New program version not detected\rThe update description could not be "
                                        "downloaded: the server sent no Content-Length"});
  Host.Messages.clear();
  Run(utAutomatic);
  EXPECT_TRUE(Host.Messages.isEmpty());
  EXPECT_EQ(Server.Count("/z7.bin"), 0);
}

// Closing the program ends a run that waits on a stalled server, without a message.
TEST_F(UpdateRun, ShutdownCancelsARun) {
  ServedRoute stalled;
  stalled.Stall = true;
  Server.Set("/Z7_Configurator.txt", stalled);
  ASSERT_TRUE(Manager->CheckUpdates(utCheckNewVersion));
  QDeadlineTimer deadline(10'000);
  while (Server.Count("/Z7_Configurator.txt") == 0 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  Manager->Shutdown();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Manager->Running());
  EXPECT_FALSE(Manager->CheckUpdates(utCheckNewVersion));
  EXPECT_TRUE(Host.Messages.isEmpty());
  EXPECT_FALSE(Manager->Timer()->isActive());
}

// The timer: 10 s after start, 14 days after every run, running as "Autoupdate" says.
TEST_F(UpdateRun, Timer) {
  WriteIniSetting("Autoupdate", false);
  Manager->StartTimer();
  EXPECT_FALSE(Manager->Timer()->isActive());
  WriteIniSetting("Autoupdate", true);
  Manager->StartTimer();
  EXPECT_TRUE(Manager->Timer()->isActive());
  EXPECT_EQ(Manager->Timer()->interval(), kFirstUpdateCheckMs);

  DescribeNewVersion(kRunningVersion);
  QSignalSpy running(Manager.get(), &UpdateManager::RunningChanged);
  Manager->TimerTick();
  EXPECT_TRUE(Manager->Running());
  EXPECT_FALSE(Manager->Timer()->isActive());
  EXPECT_FALSE(Manager->CheckUpdates(utCheckNewVersion)); // one run at a time
  QDeadlineTimer deadline(20'000);
  while (Manager->Running() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(Manager->Timer()->interval(), kUpdateCheckIntervalMs);
  EXPECT_TRUE(Manager->Timer()->isActive());
  ASSERT_GE(running.count(), 2);
  EXPECT_EQ(running.first().at(0).toBool(), true);
  EXPECT_EQ(running.last().at(0).toBool(), false);

  WriteIniSetting("Autoupdate", false);
  Run(utCheckNewVersion);
  EXPECT_FALSE(Manager->Timer()->isActive());
}

// The "Update program" window: stops the timer, shows and stores "Autoupdate", disables its
// commands while a run exists, and is closed by a run that installs.
TEST_F(UpdateRun, UpdateWindow) {
  WriteIniSetting("Autoupdate", true);
  Manager->StartTimer();
  UpdateInfoWindow window(*Manager);
  EXPECT_EQ(window.windowTitle(), "Update program");
  // The About text carries the build's project version.
  const QLabel *picture = window.findChild<QLabel *>("imPicture");
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->text().endsWith("<br>v" Z7_VERSION)) << picture->text().toStdString();
  EXPECT_FALSE(Manager->Timer()->isActive());
  EXPECT_TRUE(window.cbAutoCheck->isChecked());
  window.cbAutoCheck->click();
  EXPECT_FALSE(ReadIniBool("Autoupdate", true));
  EXPECT_EQ(Manager->Timer()->interval(), kUpdateCheckIntervalMs);
  EXPECT_FALSE(Manager->Timer()->isActive());

  DescribeNewVersion(kRunningVersion);
  EXPECT_TRUE(window.btCheckNewVersion->isEnabled());
  window.btCheckNewVersionClick();
  EXPECT_FALSE(window.btCheckNewVersion->isEnabled());
  EXPECT_TRUE(window.lbStatus->text().isEmpty());
  QDeadlineTimer deadline(20'000);
  while (Manager->Running() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(window.btCheckNewVersion->isEnabled());
  EXPECT_EQ(MessageTexts(), QStringList{"New program version not detected"});

  // A run that installs closes the window ("Update program" is modal in the program).
  DescribeNewVersion();
  Host.Answers = {mbYes};
  bool closed = false;
  QTimer::singleShot(0, &window, [&] { window.btCheckNewVersionClick(); });
  QObject::connect(&window, &QDialog::finished, [&] { closed = true; });
  QTimer::singleShot(20'000, &window, &QDialog::reject);
  window.exec();
  EXPECT_TRUE(closed);
  QDeadlineTimer end(20'000);
  while (Manager->Running() && !end.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(Manager->InstallerPending());
}

} // namespace
