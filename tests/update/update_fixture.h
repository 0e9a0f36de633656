#pragma once
// The fixture of the update-run tests: a local HTTP server, a publisher key pair, a recording host
// and log, and an update manager whose program lives in a temporary folder.

#include "core/settings.h"
#include "test_util.h"
#include "update/update_manager.h"
#include "update/update_rules.h"

#include "http_server.h"
#include "signing.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

inline const QByteArray kProgram = "#!/bin/sh\necho new program\n";
inline constexpr char kRunningVersion[] = "1.0.0.5";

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
    ServeProgram(kProgram, SignProgram(kProgram, "2.0.0.1"));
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
  // The program is served signed for that version.
  void DescribeNewVersion(const QString &version = "2.0.0.1") {
    Describe({{"Version", version}, {"FileName", "Z7_new"}, {"LinkFileName", Server.Url("/z7.bin")}});
    ServeProgram(kProgram, SignProgram(kProgram, version));
  }
  // The program with the publisher's signature of its manifest for `version`.
  QByteArray SignProgram(const QByteArray &program, const QString &version, const QString &name = "Z7_new") const {
    return Publisher.Sign(SignedManifest(kProgramManifestKind, name, version, program));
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
    WaitForRunEnd();
  }
  void WaitForRunEnd() {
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
