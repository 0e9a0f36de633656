#include "update/update_manager.h"

#include "core/atomic_file.h"
#include "core/host.h"
#include "core/log.h"
#include "core/settings.h"
#include "update/update_rules.h"
#include "update/update_windows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The system's proxy for every request of one access manager.
class SystemProxyFactory : public QNetworkProxyFactory {
public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
    return QNetworkProxyFactory::systemProxyForQuery(query);
  }
};

QString WithDownloadQuery(const QString &address) {
  QUrl url(address);
  QUrlQuery query(url);
  query.addQueryItem("download", "1");
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

// What a run needs from the settings store, read on the GUI thread in one go.
struct RunSettings {
  bool FtpMode = false;
  QString UpdateLink;
  int HelpVersion[kHelpLanguageCount] = {};
  QString HelpFile[kHelpLanguageCount];
};

RunSettings ReadRunSettings() {
  RunSettings s;
  s.FtpMode = ReadIniBool("FTPmode", false);
  s.UpdateLink = ReadIniString(kUpdateLinkKey, kDefaultUpdateLink);
  for (int i = 0; i < kHelpLanguageCount; ++i) {
    const QString lang = HelpLanguageSuffix(i);
    s.HelpVersion[i] = ReadIniInt("HelpFileVersion" + lang, 0);
    s.HelpFile[i] = ReadIniString("HelpFile" + lang, "");
  }
  return s;
}

QString PublisherKey() {
  return ReadWriteRegistrySetting(false, kUpdatePublicKeyName, QString::fromLatin1(kDefaultUpdatePublicKey),
                                  false)
      .toString();
}

void SetHelpFile(int language, int version, const QString &path) {
  const QString lang = HelpLanguageSuffix(language);
  WriteIniSetting("HelpFileVersion" + lang, version);
  WriteIniSetting("HelpFile" + lang, path);
  switch (language) {
  case hlLT:
    HelpFiles.VersionLT = version, HelpFiles.FileLT = path;
    break;
  case hlEN:
    HelpFiles.VersionEN = version, HelpFiles.FileEN = path;
    break;
  default:
    HelpFiles.VersionRU = version, HelpFiles.FileRU = path;
    break;
  }
}

bool DefaultLauncher(const QString &script) {
  QProcess process;
#ifdef Q_OS_WIN
  process.setProgram("cmd.exe");
  process.setArguments({"/C", QDir::toNativeSeparators(script)});
  // Hidden: the script gets no console window.
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
    args->flags = (args->flags & ~DWORD(CREATE_NEW_CONSOLE)) | CREATE_NO_WINDOW;
  });
#else
  process.setProgram("/bin/sh");
  process.setArguments({script});
#endif
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  return process.startDetached();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// UpdateManager

UpdateManager::UpdateManager(QObject *parent)
    : QObject(parent), FTimer(new QTimer(this)), FPool(std::make_unique<QThreadPool>()),
      FControl(std::make_shared<UpdateRunControl>()) {
  FPool->setMaxThreadCount(1);
  connect(FTimer, &QTimer::timeout, this, &UpdateManager::TimerTick);
  SaveDialog = [](const QString &proposed) {
    return QFileDialog::getSaveFileName(nullptr, "Download program", proposed);
  };
  Launcher = DefaultLauncher;
}

UpdateManager::~UpdateManager() {
  Shutdown();
  delete FDownloadWindow.data(); // a download window without a parent window
}

void UpdateManager::StartTimer() {
  FTimer->setInterval(kFirstUpdateCheckMs);
  if (ReadIniBool("Autoupdate", true))
    FTimer->start();
  else
    FTimer->stop();
}

void UpdateManager::TimerTick() {
  CheckUpdates(utAutomatic);
}

bool UpdateManager::CheckUpdates(int type) {
  if (FRunning || FControl->Cancelled)
    return false;
  MakeUpdatesFolder();
  FRunning = true;
  FTimer->stop();
  emit RunningChanged(true);
  auto control = FControl;
  FPool->start([this, type, control, options = ResolvedOptions()] {
    UpdateThread run(*this, type, control, options);
    try {
      run.RunUpdate();
    } catch (...) {
      // A run's failure is never the program's: it ends like a run that found nothing.
    }
  });
  return true;
}

void UpdateManager::Shutdown() {
  {
    std::lock_guard lock(FControl->Mutex);
    FControl->Cancelled = true;
  }
  FControl->Wake.notify_all();
  FPool->waitForDone();
  FTimer->stop();
}

void UpdateManager::RunEnded() {
  FRunning = false;
  CloseDownloadWindow();
  FTimer->setInterval(kUpdateCheckIntervalMs);
  if (!FControl->Cancelled && ReadIniBool("Autoupdate", true))
    FTimer->start();
  else
    FTimer->stop();
  emit RunningChanged(false);
  if (InstallerPending())
    emit InstallerReady();
}

bool UpdateManager::InstallerPending() const {
  return !FRunning && !FPendingInstaller.isEmpty() && QFileInfo::exists(FPendingInstaller);
}

bool UpdateManager::StartPendingInstaller() {
  const QString script = FPendingInstaller, program = FPendingProgram;
  const QByteArray scriptText = FPendingScript;
  FPendingInstaller.clear();
  FPendingProgram.clear();
  FPendingScript.clear();
  if (script.isEmpty() || !QFileInfo::exists(script))
    return false;
  // The new program and the script waited in a folder since the run wrote and checked them: both
  // are checked again right before the script starts.
  QString why;
  QFile scriptFile(script);
  if (!QFileInfo(script).isFile() || !scriptFile.open(QIODevice::ReadOnly) ||
      scriptFile.readAll() != scriptText)
    why = "the installer script was changed";
  scriptFile.close();
  if (!why.isEmpty() || !VerifyFileSignature(program, PublisherKey(), &why)) {
    FillText("Update not installed: " + why + "\r");
    QFile::remove(program);
    QFile::remove(SignatureFileName(program));
    QFile::remove(script);
    return false;
  }
  return Launcher && Launcher(script);
}

int UpdateManager::ShowUpdateWindow(QWidget *parent) {
  UpdateInfoWindow window(*this, parent);
  return window.exec();
}

void UpdateManager::OpenDownloadWindow() {
  CloseDownloadWindow();
  QWidget *owner = QApplication::activeWindow();
  FDownloadWindow = new DownloadProgressWindow(owner);
  FDownloadWindow->setAttribute(Qt::WA_DeleteOnClose);
  FDownloadWindow->show();
}

void UpdateManager::CloseDownloadWindow() {
  if (FDownloadWindow)
    FDownloadWindow->close();
  FDownloadWindow = nullptr;
}

QString UpdateManager::DataFolder() {
  return ProgramDataFolder();
}
QString UpdateManager::UpdatesFolder() {
  // The new program and its installer script wait here between their check and their start, so
  // the folder is the user's own, never the machine's shared documents: another account must not
  // be able to swap them. A data folder named by Z7_DATA_DIR is taken as the user chose it.
  if (!qEnvironmentVariableIsEmpty("Z7_DATA_DIR"))
    return ProgramDataFolder() + "updates/";
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty())
    base = QDir::homePath() + "/.local/share";
  return QDir::fromNativeSeparators(base) + "/Z7_configurator/updates/";
}

bool UpdateManager::MakeUpdatesFolder() {
  const QString folder = UpdatesFolder();
  if (!QDir().mkpath(folder))
    return false;
  // Owner only (on POSIX; the per-user folder of Windows carries its own access list).
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return true;
}

QString UpdateManager::ProgramPath() const {
  return Options.ProgramPath.isEmpty() ? QCoreApplication::applicationFilePath() : Options.ProgramPath;
}
QString UpdateManager::ProgramVersion() const {
  return Options.ProgramVersion.isNull() ? ProgramVersionInfo().FileVersion : Options.ProgramVersion;
}
qint64 UpdateManager::ProcessId() const {
  return Options.ProcessId ? Options.ProcessId : QCoreApplication::applicationPid();
}
UpdateOptions UpdateManager::ResolvedOptions() const {
  UpdateOptions options = Options;
  options.ProgramPath = ProgramPath();
  options.ProgramVersion = ProgramVersion();
  options.ProcessId = ProcessId();
  return options;
}

// ---------------------------------------------------------------------------------------------
// UpdateThread

UpdateThread::UpdateThread(UpdateManager &manager, int type, std::shared_ptr<UpdateRunControl> control,
                             UpdateOptions options)
    : FManager(manager), FControl(std::move(control)), FOptions(std::move(options)) {
  // The manager registered the run and stopped the timer before the task started, and resolved
  // the options on its own thread: the run never reads the manager's members.
  UpdateType = type;
}

UpdateThread::~UpdateThread() {
  UpdateManager *manager = &FManager;
  QMetaObject::invokeMethod(
      manager, [manager] { manager->RunEnded(); }, Qt::QueuedConnection);
}

bool UpdateThread::Cancelled() const {
  return FControl->Cancelled;
}

template <class R> bool UpdateThread::OnGui(std::function<R()> f, R &result) {
  if (QThread::currentThread() == FManager.thread()) {
    result = f();
    return true;
  }
  struct Slot {
    bool Done = false;
    R Value{};
  };
  auto slot = std::make_shared<Slot>();
  auto control = FControl;
  QMetaObject::invokeMethod(
      &FManager,
      [slot, control, f] {
        if (control->Cancelled)
          return;
        R value = f();
        {
          std::lock_guard lock(control->Mutex);
          slot->Value = std::move(value);
          slot->Done = true;
        }
        control->Wake.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(FControl->Mutex);
  FControl->Wake.wait(lock, [&] { return slot->Done || FControl->Cancelled.load(); });
  if (!slot->Done)
    return false;
  result = std::move(slot->Value);
  return true;
}

bool UpdateThread::OnGui(std::function<void()> f) {
  bool dummy = false;
  return OnGui<bool>(
      [f] {
        f();
        return true;
      },
      dummy);
}

int UpdateThread::Ask(int kind, const QString &text, int buttons) {
  UpdateManager *manager = &FManager;
  int answer = 0;
  if (!OnGui<int>(
          [manager, kind, text, buttons] {
            // The window's commands show their current state before the question appears.
            emit manager->RunningChanged(true);
            return Host().MessageBox(MessageKind(kind), text, buttons, 0);
          },
          answer))
    return 0;
  return answer;
}

void UpdateThread::NotDetected() {
  if (UpdateType == utDownloadProgram || UpdateType == utCheckNewVersion)
    Ask(int(MessageKind::Information), "New program version not detected", mbOK);
}

void UpdateThread::RunUpdate() {
  UpdateManager *manager = &FManager;
  const QString updates = UpdateManager::UpdatesFolder();
  const QString data = UpdateManager::DataFolder();
  if (!UpdateManager::MakeUpdatesFolder())
    return NotDetected();

  RunSettings settings;
  if (!OnGui<RunSettings>(ReadRunSettings, settings))
    return;
  FTP_Passive = settings.FtpMode;

  // The description file.
  const QString descriptionPath = updates + kDescriptionFileName;
  if (!IsDownloadAddress(settings.UpdateLink) || !LoadHTTPFile(settings.UpdateLink, descriptionPath, false))
    return Cancelled() ? void() : NotDetected();
  UpdateDescription d;
  const DescriptionResult read = ReadUpdateDescription(descriptionPath, d);
  QFile::remove(descriptionPath);
  if (read != DescriptionResult::Ok) {
    if (read == DescriptionResult::Hostile)
      FillText("Update description refused: a version or file name holds characters outside the plain set\r");
    return NotDetected();
  }
  SFileName = d.FileName;
  {
    const QString name = d.UpdateDescriptionFile;
    OnGui([manager, name] { manager->FDescriptionDocument = name; });
  }

  // The release notes.
  if (!d.UpdateDescriptionFile.isEmpty() && IsDownloadAddress(d.LinkUpdateDescriptionFile)) {
    const QString path = updates + d.UpdateDescriptionFile;
    if (LoadHTTPFile(d.LinkUpdateDescriptionFile, path, false))
      OnGui([path] { WriteIniSetting("UpdateDescriptionFile", path); });
  }
  if (Cancelled())
    return;

  // The help files.
  for (int i = 0; i < kHelpLanguageCount; ++i) {
    const HelpFileEntry &help = d.Help[i];
    if (help.FileName.isEmpty())
      continue;
    if (!IsHelpDocumentName(help.FileName)) {
      FillText("Help file refused (not a document): " + help.FileName + "\r");
      continue;
    }
    const QString path = data + help.FileName;
    if (help.Version == settings.HelpVersion[i] && path == settings.HelpFile[i] && QFileInfo::exists(path))
      continue;
    if (IsDownloadAddress(help.Link))
      LoadHTTPFile(help.Link, path, false);
    if (Cancelled())
      return;
    const int version = help.Version;
    OnGui([manager, i, version, path] {
      SetHelpFile(i, version, path);
      emit manager->HelpFilesChanged();
    });
  }
  if (Cancelled())
    return;

  // The program.
  if ((UpdateType == utDownloadProgram || UpdateType == utCheckNewVersion) && d.FileName.isEmpty())
    return NotDetected();
  // Only a later version is offered: an older build, signed as it may be, is never installed.
  const bool newer = IsNewerVersion(d.Version, FOptions.ProgramVersion);
  if (UpdateType != utDownloadProgram && !newer)
    return NotDetected();
  if (d.FileName.isEmpty())
    return;
  if (UpdateType != utDownloadProgram &&
      Ask(int(MessageKind::Information), QString("Detected new program version v%1. Update?").arg(d.Version),
          mbYes | mbNo) != mbYes)
    return;
  NewFileName = updates + d.FileName;
  if (UpdateType == utDownloadProgram) {
    const QString proposed = NewFileName;
    QString chosen;
    if (!OnGui<QString>(
            [manager, proposed] { return manager->SaveDialog ? manager->SaveDialog(proposed) : QString(); },
            chosen) ||
        chosen.isEmpty())
      return;
    NewFileName = chosen;
  }
  if (!IsDownloadAddress(d.LinkFileName))
    return;
  if (!OnGui([manager] { manager->OpenDownloadWindow(); }))
    return;
  if (!LoadHTTPFile(d.LinkFileName, NewFileName, true))
    return;

  // Only a program signed by the publisher is installed.
  const QString signaturePath = SignatureFileName(NewFileName);
  QString key, why = "the signature could not be downloaded";
  const bool signatureLoaded = LoadHTTPFile(d.LinkFileName + ".sig", signaturePath, false);
  OnGui<QString>(PublisherKey, key);
  if (!signatureLoaded || !VerifyFileSignature(NewFileName, key, &why)) {
    FillText("Update not installed: " + why + "\r");
    QFile::remove(NewFileName);
    QFile::remove(signaturePath);
    return;
  }
  if (Cancelled())
    return;

  OnGui([manager] {
    if (manager->FUpdateWindow)
      manager->FUpdateWindow->close();
  });
  // "Download program" fetches any version the server offers; only a later one is installed.
  if (!newer) {
    FillText("Update not installed: version " + d.Version + " is not newer than the running " +
             FOptions.ProgramVersion + "\r");
    return;
  }
  if (UpdateType == utDownloadProgram &&
      Ask(int(MessageKind::Confirmation), "Reboot program now ?", mbYes | mbNo) != mbYes)
    return;

  // The installer script beside the program's name in the updates folder.
  InstallerInput in;
  in.ProgramPath = QDir::toNativeSeparators(FOptions.ProgramPath);
  in.UpdatesFolder = QDir::toNativeSeparators(updates);
  in.Version = FOptions.ProgramVersion;
  in.NewFileName = QDir::toNativeSeparators(NewFileName);
  const QString script =
      updates + QFileInfo(FOptions.ProgramPath).completeBaseName() + InstallerScriptExtension();
  in.ScriptPath = QDir::toNativeSeparators(script);
  in.ProcessId = FOptions.ProcessId;
  const QByteArray text = ScriptText(InstallerScriptLines(in));
  if (!WriteFileAtomically(script, text))
    return;
  SFileName = script;
  const QString program = NewFileName;
  OnGui([manager, script, program, text] {
    manager->FPendingInstaller = script;
    manager->FPendingProgram = program;
    manager->FPendingScript = text;
  });
}

bool UpdateThread::LoadHTTPFile(const QString &SourceName, const QString &DestName, bool ShowDWForm) {
  QByteArray body;
  QString error;
  bool ok = Fetch(SourceName, body, error, ShowDWForm);
  if (ShowDWForm) {
    UpdateManager *manager = &FManager;
    QMetaObject::invokeMethod(
        manager, [manager] { manager->CloseDownloadWindow(); }, Qt::QueuedConnection);
  }
  if (!error.isEmpty())
    FillText("HTTP server error: " + error + "\r");
  if (!ok)
    return false;
  if (!WriteFileAtomically(DestName, body)) {
    FillText("Cannot write " + DestName + "\r");
    return false;
  }
  return true;
}

bool UpdateThread::Fetch(const QString &source, QByteArray &body, QString &error, bool progress) {
  if (Cancelled())
    return false;
  QNetworkAccessManager access;
  if (FOptions.UseSystemProxy)
    access.setProxyFactory(new SystemProxyFactory);
  else
    access.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request{QUrl(WithDownloadQuery(source))};
  request.setHeader(QNetworkRequest::UserAgentHeader, "Z7_configurator");
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Pragma", "no-cache");
  // The length checked is the length of the bytes stored: no transfer encoding.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setTransferTimeout(FOptions.TransferTimeoutMs);

  QNetworkReply *reply = access.get(request);
  QString ownError;
  qint64 expected = -1;
  UpdateManager *manager = &FManager;
  auto abortWith = [&](const QString &why) {
    if (ownError.isEmpty())
      ownError = why;
    reply->abort();
  };
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
      expected = length.toLongLong();
      if (expected > FOptions.MaxFileSize)
        abortWith(QString("the file is larger than %1 bytes").arg(FOptions.MaxFileSize));
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    if (!ownError.isEmpty())
      return;
    body += reply->readAll();
    if (body.size() > FOptions.MaxFileSize || (expected >= 0 && body.size() > expected))
      return abortWith("more data than announced");
    if (progress && expected > 0) {
      const qint64 count = body.size(), max = expected;
      QMetaObject::invokeMethod(
          manager,
          [manager, count, max] {
            if (manager->FDownloadWindow)
              manager->FDownloadWindow->OnProgressBar(count, max);
          },
          Qt::QueuedConnection);
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
    if (Cancelled())
      abortWith("cancelled");
    else if (elapsed.elapsed() > FOptions.TotalTimeoutMs)
      abortWith("time-out");
  });
  watch.start(50);
  if (!reply->isFinished())
    loop.exec();
  watch.stop();
  if (reply->isOpen())
    body += reply->readAll();

  if (!ownError.isEmpty()) {
    if (ownError != "cancelled")
      error = ownError;
    return false;
  }
  if (reply->error() != QNetworkReply::NoError) {
    error = reply->errorString();
    return false;
  }
  // A response without Content-Length never succeeds: its completeness cannot be told.
  if (expected < 0 || expected > 0xFFFFFFFFll)
    return false;
  return !body.isEmpty() && body.size() == expected;
}
