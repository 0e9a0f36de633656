// Update runs against a local HTTP server: what is downloaded, asked, stored and installed.

#include "core/settings.h"
#include "test_util.h"
#include "update/update_manager.h"
#include "update/update_rules.h"
#include "update/update_windows.h"

#include "http_server.h"
#include "signing.h"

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

const QByteArray kProgram = "#!/bin/sh\necho new program\n";
constexpr char kRunningVersion[] = "1.0.0.5";

class UpdateRun : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    ASSERT_TRUE(Server.Listening());
    FSavedDataDir = qgetenv("Z7_DATA_DIR");
    qputenv("Z7_DATA_DIR", FDir.filePath("data").toUtf8());
    QDir().mkpath(FDir.filePath("data"));
    QDir().mkpath(FDir.filePath("app"));
    WriteIniSetting(kUpdateLinkKey, Server.Url("/Z7_Configurator.txt"));
    ReadWriteRegistrySetting(true, kUpdatePublicKeyName, Publisher.Base64(), false);

    Manager = std::make_unique<UpdateManager>();
    Manager->Options.ProgramPath = FDir.filePath("app/z7configurator");
    Manager->Options.ProgramVersion = kRunningVersion;
    Manager->Options.ProcessId = 4242;
    Manager->Options.UseSystemProxy = false;
    Manager->SaveDialog = [this](const QString &proposed) {
      SaveProposals << proposed;
      return SaveAnswer;
    };
    Manager->Launcher = [this](const QString &script) {
      Launched << script;
      return true;
    };
    ServeProgram(kProgram, Publisher.Sign(kProgram));
  }
  void TearDown() override {
    Manager.reset();
    qputenv("Z7_DATA_DIR", FSavedDataDir);
  }

  // The description file with `keys` in section "Program".
  void Describe(const QList<QPair<QString, QString>> &keys, bool contentLength = true) {
    QByteArray text = "[Program]\r\n";
    for (const auto &kv : keys)
      text += kv.first.toUtf8() + '=' + kv.second.toUtf8() + "\r\n";
    ServedRoute route;
    route.Body = text;
    route.ContentLength = contentLength;
    Server.Set("/Z7_Configurator.txt", route);
  }
  // A new version "2.0.0.1" stored as "Z7_new" with the program at /z7.bin.
  void DescribeNewVersion(const QString &version = "2.0.0.1") {
    Describe({{"Version", version}, {"FileName", "Z7_new"}, {"LinkFileName", Server.Url("/z7.bin")}});
  }
  void ServeProgram(const QByteArray &program, const QByteArray &signature) {
    Server.Set("/z7.bin", {program});
    if (signature.isNull())
      Server.Remove("/z7.bin.sig");
    else
      Server.Set("/z7.bin.sig", {signature});
  }

  // Runs one update of `type` to its end.
  void Run(int type) {
    ASSERT_TRUE(Manager->CheckUpdates(type));
    EXPECT_TRUE(Manager->Running());
    QDeadlineTimer deadline(20'000);
    while (Manager->Running() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(Manager->Running()) << "the run did not end";
  }

  QStringList MessageTexts() const {
    QStringList texts;
    for (const auto &m : Host.Messages)
      texts << m.Text;
    return texts;
  }
  QString Updates() const { return UpdateManager::UpdatesFolder(); }
  QString Script() const { return Updates() + "z7configurator" + InstallerScriptExtension(); }
  static QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir FDir;
  QByteArray FSavedDataDir;
  TestHttpServer Server;
  KeyPair Publisher;
  RecordingHost Host;
  ScopedHost HostScope{&Host};
  RecordingLog Log;
  std::unique_ptr<UpdateManager> Manager;
  QStringList SaveProposals, Launched;
  QString SaveAnswer;
};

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

// Without a valid signature of the publisher nothing is installed and the file is deleted.
TEST_F(UpdateRun, BadSignatureInstallsNothing) {
  KeyPair stranger;
  QByteArray flipped = Publisher.Sign(kProgram);
  flipped[5] = char(flipped[5] ^ 1);
  const struct {
    const char *Name;
    QByteArray Signature;
    QString Key;
  } cases[] = {
      {"stranger's signature", stranger.Sign(kProgram), Publisher.Base64()},
      {"damaged signature", flipped, Publisher.Base64()},
      {"no signature file", QByteArray(), Publisher.Base64()},
      {"short signature", Publisher.Sign(kProgram).left(32), Publisher.Base64()},
      {"no publisher key", Publisher.Sign(kProgram), ""},
  };
  DescribeNewVersion();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ServeProgram(kProgram, c.Signature);
    ReadWriteRegistrySetting(true, kUpdatePublicKeyName, c.Key, false);
    Host.Messages.clear();
    Host.Answers = {mbYes};
    Run(utCheckNewVersion);
    EXPECT_EQ(Host.Messages.size(), 1); // the question only; a failed download says nothing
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
    EXPECT_EQ(MessageTexts(), QStringList{"New program version not detected"})
        << keys[1].second.toStdString();
  }
  EXPECT_EQ(Server.Count("/z7.bin"), 0);
  EXPECT_EQ(Server.Count("/help.pdf"), 0);
  EXPECT_EQ(QDir(Updates()).entryList(QDir::Files), QStringList());
}

// A help file with the stored version and path is not fetched again; a new version is.
TEST_F(UpdateRun, HelpFiles) {
  Server.Set("/help_en.pdf", {"%PDF-1.4 help"});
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
  };
  QSignalSpy helpChanged(Manager.get(), &UpdateManager::HelpFilesChanged);
  describe(3);
  Run(utAutomatic);
  const QString helpPath = UpdateManager::DataFolder() + "help_en.pdf";
  EXPECT_EQ(Read(helpPath), "%PDF-1.4 help");
  EXPECT_EQ(ReadIniInt("HelpFileVersionEN", -1), 3);
  EXPECT_EQ(ReadIniString("HelpFileEN", ""), helpPath);
  EXPECT_EQ(HelpFiles.FileEN, helpPath);
  EXPECT_TRUE(IsOpenableHelpFile(helpPath));
  EXPECT_FALSE(IsOpenableHelpFile(UpdateManager::DataFolder() + "help_lt.exe"));
  EXPECT_EQ(helpChanged.count(), 1);
  // A help "file" that is a program is never fetched.
  EXPECT_EQ(Server.Count("/help_lt.exe"), 0);
  EXPECT_EQ(ReadIniString("HelpFileLT", "none"), "");
  // The release notes and the description file.
  EXPECT_EQ(ReadIniString("UpdateDescriptionFile", ""), Updates() + "notes.txt");
  EXPECT_EQ(Read(Updates() + "notes.txt"), "What is new");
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
  EXPECT_EQ(MessageTexts(), QStringList{"New program version not detected"});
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
