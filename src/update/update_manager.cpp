/*
 * Checks for, downloads, verifies and stages program updates, help documents and release notes. A
 * manager on the GUI thread starts runs from a timer or on request and hands each run to a
 * one-thread pool, where an UpdateThread downloads into memory, checks signatures and stores files
 * in a private updates folder. The worker reads settings, asks questions and changes manager state
 * only through OnGui, which queues a function to the manager's thread and blocks on the shared
 * control's condition variable. The shared UpdateRunControl holds two flags: RunCancelled ends the
 * current run, and Cancelled ends every run for good. When a run's worker is destroyed it queues
 * RunEnded, and StartPendingInstaller later rechecks the staged script and program against the
 * bytes and hash recorded by the run before launching the script.
 */
#include "update/update_manager.h"

#include "core/atomic_file.h"
#include "core/host.h"
#include "core/log.h"
#include "core/settings.h"
#include "update/update_files.h"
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
#include <QPushButton>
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
  // Answers each query with the operating system's proxy list; Fetch installs it on its access
  // manager only when UseSystemProxy is set, and otherwise requests go without a proxy.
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

} // namespace

// What a run needs from the settings store, read on the GUI thread in one go.
struct RunSettings {
  bool FtpMode = false;
  QString UpdateLink;
  QString PublisherKey;
  // Indexed by help language from 0 to kHelpLanguageCount-1; StoreHelpFiles compares against them
  // to skip a document that is already stored with the same version and path.
  int HelpVersion[kHelpLanguageCount] = {};
  QString HelpFile[kHelpLanguageCount];
};

namespace {

// The publisher key: from the protected store only while nobody but this user (or the system
// administrator) can change that store; a store in a folder others can write could hold anyone's
// key. Otherwise the key built into the program.
QString PublisherKey() {
  const QString builtIn = QString::fromLatin1(kDefaultUpdatePublicKey);
  const QString store = ProtectedStoreLocation();
  QString why;
  // A missing store also falls back to the built-in key, but silently: the note is logged only
  // when the store exists and was refused.
  if (!IsTrustedFile(store, &why)) {
    if (QFileInfo::exists(store))
      FillText("Publisher key of the settings not used: " + why + "\r");
    return builtIn;
  }
  return ReadWriteRegistrySetting(false, kUpdatePublicKeyName, builtIn, false).toString();
}

// Run only through OnGui, so every settings read happens on the GUI thread. An absent help entry
// reads as version 0 and an empty file name.
RunSettings ReadRunSettings() {
  RunSettings s;
  s.FtpMode = ReadIniBool("FTPmode", false);
  s.UpdateLink = ReadIniString(kUpdateLinkKey, kDefaultUpdateLink);
  s.PublisherKey = PublisherKey();
  for (int i = 0; i < kHelpLanguageCount; ++i) {
    const QString lang = HelpLanguageSuffix(i);
    s.HelpVersion[i] = ReadIniInt("HelpFileVersion" + lang, 0);
    s.HelpFile[i] = ReadIniString("HelpFile" + lang, "");
  }
  return s;
}

// Names in the updates folder that belong to the program itself.
constexpr char kInstallResultFileName[] = "install-result.txt";
// Release notes are stored as ReleaseNotes.<ext>, and IsReservedName refuses every name with this
// prefix.
constexpr char kReleaseNotesBaseName[] = "ReleaseNotes";
// Largest signature file.
constexpr qint64 kMaxSignatureSize = 1024;

// completeBaseName drops only the last suffix: "app.tar.gz" gives "app.tar", which then takes the
// installer script extension.
QString ScriptNameFor(const QString &programPath) {
  return QFileInfo(programPath).completeBaseName() + InstallerScriptExtension();
}

// Whether the description's program file name would take the place of one of the program's own
// files in the updates folder.
bool IsReservedName(const QString &name, const QString &programPath) {
  // All comparisons ignore case. For a program "app.exe", the names "APP.EXE", "app.exe_v2",
  // "releasenotes.pdf" and ".hidden" are all refused, as are the description, script and result
  // file names.
  const QString program = QFileInfo(programPath).fileName();
  for (const QString &own : {QString(kDescriptionFileName), ScriptNameFor(programPath),
                             QString(kInstallResultFileName), program})
    if (name.compare(own, Qt::CaseInsensitive) == 0)
      return true;
  return name.startsWith(program + "_v", Qt::CaseInsensitive) ||
         name.startsWith(kReleaseNotesBaseName, Qt::CaseInsensitive) || name.startsWith('.');
}

// The folder and the name of a path.
QString FolderPart(const QString &path) {
  // absolutePath resolves a relative path against the current folder. Both helpers split a
  // user-chosen path into the folder and name that StoreFile expects.
  return QFileInfo(path).absolutePath();
}
QString NamePart(const QString &path) {
  return QFileInfo(path).fileName();
}

// Writes both settings keys and the in-memory HelpFiles entry, so it must run on the GUI thread
// (StoreHelpFiles reaches it through OnGui). Any language other than hlLT and hlEN lands in the RU
// fields.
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

// Starts the script detached, with every standard stream on the null device: through "cmd.exe /C"
// on Windows and /bin/sh elsewhere. The result says only whether the process started, not how the
// script ended.
bool DefaultLauncher(const QString &script) {
  QProcess process;
#ifdef Q_OS_WIN
  process.setProgram("cmd.exe");
  process.setArguments({"/C", QDir::toNativeSeparators(script)});
  // Hidden: the script gets no console window.
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
    // Clears CREATE_NEW_CONSOLE and sets CREATE_NO_WINDOW in the creation flags.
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
  // One thread at most, so queued run tasks never overlap; CheckUpdates also refuses a second run
  // while FRunning is set.
  FPool->setMaxThreadCount(1);
  connect(FTimer, &QTimer::timeout, this, &UpdateManager::TimerTick);
  // SaveDialog and Launcher are replaceable members; the worker calls SaveDialog only through
  // OnGui, and StartPendingInstaller treats an empty Launcher as a failed start.
  SaveDialog = [](const QString &proposed) {
    return QFileDialog::getSaveFileName(nullptr, "Download program", proposed);
  };
  Launcher = DefaultLauncher;
}

UpdateManager::~UpdateManager() {
  // Shutdown waits for the pool, so no run can still reach the manager or its window once deletion
  // starts.
  Shutdown();
  delete FDownloadWindow.data(); // a download window without a parent window
}

void UpdateManager::StartTimer() {
  // An installer that could not put the new program in place started this one again: say why
  // once the window is up.
  QTimer::singleShot(0, this, [] {
    const QString why = TakeInstallResult();
    if (!why.isEmpty())
      Host().MessageBox(MessageKind::Error,
                        "Update not installed: " + why + "\rThe previous program version was started again.",
                        mbOK, mbOK);
  });
  // The first tick comes after kFirstUpdateCheckMs; RunEnded switches to kUpdateCheckIntervalMs.
  // Autoupdate defaults to on.
  FTimer->setInterval(kFirstUpdateCheckMs);
  if (ReadIniBool("Autoupdate", true))
    FTimer->start();
  else
    FTimer->stop();
}

void UpdateManager::TimerTick() {
  CheckUpdates(utAutomatic);
}

// Returns false without starting anything while a run is going or after Shutdown. It clears the
// previous run's cancel request, stops the timer until RunEnded, and resolves the options here on
// the GUI thread, copying them into the task. The worker is built outside the try, so its
// destructor still queues RunEnded after a caught exception.
bool UpdateManager::CheckUpdates(int type) {
  if (FRunning || FControl->Cancelled)
    return false;
  FControl->RunCancelled = false;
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

// Sets only the per-run flag; Fetch polls it every 50 ms, and the run also checks it between
// steps.
void UpdateManager::CancelRun() {
  if (FRunning)
    FControl->RunCancelled = true;
}

void UpdateManager::Shutdown() {
  {
    // The flag is set under the mutex so that a worker waiting in OnGui cannot test the predicate,
    // miss the change and then sleep through the notify.
    std::lock_guard lock(FControl->Mutex);
    FControl->Cancelled = true;
  }
  FControl->Wake.notify_all();
  // Waiting is possible because OnGui's wait also ends on Cancelled; without that, a worker
  // waiting for the GUI thread and the GUI thread waiting here would block each other.
  FPool->waitForDone();
  FTimer->stop();
}

// Reached on the GUI thread through the call queued by ~UpdateThread, after the run's last OnGui
// step. On a failed recheck the staged program and script are deleted and both paths are cleared,
// so InstallerReady is not emitted.
void UpdateManager::RunEnded() {
  FRunning = false;
  CloseDownloadWindow();
  FTimer->setInterval(kUpdateCheckIntervalMs);
  if (!FControl->Cancelled && ReadIniBool("Autoupdate", true))
    FTimer->start();
  else
    FTimer->stop();
  // The program closes for the installer only when the installer can do its work.
  QString why;
  if (!FPendingInstaller.isEmpty() && !FControl->Cancelled && !CheckPendingInstaller(&why)) {
    FillText("Update not installed: " + why + "\r");
    QFile::remove(FPendingProgram);
    QFile::remove(FPendingInstaller);
    FPendingInstaller.clear();
    FPendingProgram.clear();
    Host().MessageBox(MessageKind::Error, "Update not installed: " + why, mbOK, mbOK);
  }
  emit RunningChanged(false);
  if (InstallerPending())
    emit InstallerReady();
}

bool UpdateManager::InstallerPending() const {
  // False during a run, even if an earlier installer file is still present.
  return !FRunning && !FPendingInstaller.isEmpty() && QFileInfo::exists(FPendingInstaller);
}

// Checks in this order: the updates folder is private, the script has exactly the bytes the run
// wrote (read up to 1 MiB), the program's SHA-256 equals the hash of the verified bytes, and the
// target program can be replaced. The first check that fails sets why; on success why is left
// untouched.
bool UpdateManager::CheckPendingInstaller(QString *why) const {
  auto fail = [why](const QString &text) {
    if (why)
      *why = text;
    return false;
  };
  if (FPendingInstaller.isEmpty())
    return fail("no installer is pending");
  QString reason;
  if (!IsPrivateFolder(UpdatesFolder(), &reason))
    return fail("the updates folder is not safe: " + reason);
  QByteArray bytes;
  if (!ReadRegularFile(FPendingInstaller, 1024 * 1024, bytes, &reason))
    return fail("the installer script cannot be read: " + reason);
  if (bytes != FPendingScript)
    return fail("the installer script was changed");
  if (!ReadRegularFile(FPendingProgram, Options.MaxFileSize, bytes, &reason))
    return fail("the new program cannot be read: " + reason);
  if (Sha256Hex(bytes) != FPendingHash)
    return fail("the new program was changed after its signature was checked");
  if (!CanReplaceProgram(FPendingProgramPath, &reason))
    return fail(reason);
  return true;
}

// Rechecks, then launches. On any failure both staged files are removed and a message is shown.
// All pending state is cleared either way, so a second call returns false.
bool UpdateManager::StartPendingInstaller() {
  if (FPendingInstaller.isEmpty())
    return false;
  QString why;
  bool ok = CheckPendingInstaller(&why);
  if (ok && !(Launcher && Launcher(FPendingInstaller))) {
    ok = false;
    why = "the installer script could not be started";
  }
  if (!ok) {
    FillText("Update not installed: " + why + "\r");
    QFile::remove(FPendingProgram);
    QFile::remove(FPendingInstaller);
    Host().MessageBox(MessageKind::Error, "Update not installed: " + why, mbOK, mbOK);
  }
  FPendingInstaller.clear();
  FPendingProgram.clear();
  FPendingScript.clear();
  FPendingHash.clear();
  return ok;
}

// The result file is read only when the updates folder is private; otherwise it stays and nothing
// is shown. Once read, it is deleted whether the read worked or not, and at most 4096 bytes are
// taken.
QString UpdateManager::TakeInstallResult() {
  const QString path = UpdatesFolder() + kInstallResultFileName;
  if (!QFileInfo::exists(path) || !IsPrivateFolder(UpdatesFolder()))
    return {};
  QByteArray bytes;
  const bool read = ReadRegularFile(path, 4096, bytes);
  QFile::remove(path);
  if (!read)
    return {};
  // Trimmed first, then interior control characters become spaces: "lock\r\nheld\n" gives "lock
  // held".
  QString text = QString::fromUtf8(bytes).trimmed();
  for (QChar &c : text)
    if (c.unicode() < 0x20)
      c = ' ';
  return text;
}

int UpdateManager::ShowUpdateWindow(QWidget *parent) {
  UpdateInfoWindow window(*this, parent);
  // Modal; returns the dialog's exec result.
  return window.exec();
}

void UpdateManager::OpenDownloadWindow() {
  CloseDownloadWindow();
  // There may be no active window, so the window can end up without a parent; the destructor
  // deletes it for that case.
  QWidget *owner = QApplication::activeWindow();
  FDownloadWindow = new DownloadProgressWindow(owner);
  // Closing deletes the window, and the guarded pointer then reads as null, which the progress and
  // close lambdas test.
  FDownloadWindow->setAttribute(Qt::WA_DeleteOnClose);
  // The Cancel button ends only the current run, through RunCancelled.
  connect(FDownloadWindow->btCancel, &QPushButton::clicked, this, &UpdateManager::CancelRun);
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
// Always ends in a slash, because callers append file names directly. For example, a data location
// of "/home/u/.local/share" gives "/home/u/.local/share/Z7_configurator/updates/".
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

QString UpdateManager::HelpFolder() {
  QString updates = UpdatesFolder();
  // Drops the trailing "updates/" (8 characters): ".../Z7_configurator/updates/" becomes
  // ".../Z7_configurator/help/".
  updates.chop(QStringLiteral("updates/").size());
  return updates + "help/";
}

bool UpdateManager::MakeUpdatesFolder(QString *why) {
  QString parent = UpdatesFolder();
  // Parent first; the && stops at the first failure, so why holds that reason.
  parent.chop(QStringLiteral("updates/").size());
  // The parent (the user's program folder) may exist with the usual permissions; it must be this
  // user's and closed to others, as the updates folder itself.
  return MakePrivateFolder(parent, why) && MakePrivateFolder(UpdatesFolder(), why);
}

QString UpdateManager::ProgramPath() const {
  // Each option overrides the running program's own value only when set: an empty path, a null
  // version or a zero process id falls back. An empty but non-null version string is kept as it
  // is.
  return Options.ProgramPath.isEmpty() ? QCoreApplication::applicationFilePath() : Options.ProgramPath;
}
QString UpdateManager::ProgramVersion() const {
  return Options.ProgramVersion.isNull() ? ProgramVersionInfo().FileVersion : Options.ProgramVersion;
}
qint64 UpdateManager::ProcessId() const {
  return Options.ProcessId ? Options.ProcessId : QCoreApplication::applicationPid();
}
UpdateOptions UpdateManager::ResolvedOptions() const {
  // A copy with all three values resolved, so the worker never calls back into QCoreApplication or
  // the manager for them.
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
  // Queued, so RunEnded runs on the GUI thread after this object is gone; every earlier OnGui step
  // has already finished by then.
  UpdateManager *manager = &FManager;
  QMetaObject::invokeMethod(
      manager, [manager] { manager->RunEnded(); }, Qt::QueuedConnection);
}

bool UpdateThread::Cancelled() const {
  // Either flag stops the run: a shutdown or the user's cancel of this run.
  return FControl->Cancelled || FControl->RunCancelled;
}

template <class R> bool UpdateThread::OnGui(std::function<R()> f, R &result) {
  // On the manager's own thread, f runs directly, since queueing and then waiting would block that
  // thread forever.
  if (QThread::currentThread() == FManager.thread()) {
    result = f();
    return true;
  }
  // The slot is shared because the queued lambda can still run after this call returned on
  // Cancelled; result is then left unchanged.
  struct Slot {
    bool Done = false;
    R Value{};
  };
  auto slot = std::make_shared<Slot>();
  auto control = FControl;
  QMetaObject::invokeMethod(
      &FManager,
      [slot, control, f] {
        // After shutdown, f never runs; the waiting side wakes on Cancelled instead.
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
  // RunCancelled does not end the wait: a user cancel still lets the queued GUI work finish, and
  // only Shutdown abandons it.
  FControl->Wake.wait(lock, [&] { return slot->Done || FControl->Cancelled.load(); });
  if (!slot->Done)
    return false;
  result = std::move(slot->Value);
  return true;
}

bool UpdateThread::OnGui(std::function<void()> f) {
  bool dummy = false;
  // The void form wraps f in a function that returns true, so it returns false only when shutdown
  // came first.
  return OnGui<bool>(
      [f] {
        f();
        return true;
      },
      dummy);
}

// Returns 0 when shutdown kept the question from being asked. 0 never equals mbYes, so callers
// treat it as a no.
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

// The reason is logged only when one is given, and the message is shown only for manual runs; an
// automatic run that finds nothing stays silent. Notes gathered earlier in the run are appended.
void UpdateThread::NotDetected(const QString &why) {
  QString text = "New program version not detected";
  if (!why.isEmpty()) {
    FillText("Update check: " + why + "\r");
    text += '\r' + why;
  }
  for (const QString &note : FNotes)
    text += '\r' + note;
  if (Manual())
    Ask(int(MessageKind::Information), text, mbOK);
}

// Always logged and always asked, whatever the run type.
void UpdateThread::NotInstalled(const QString &why) {
  FillText("Update not installed: " + why + "\r");
  QStringList lines{"Update not installed: " + why};
  lines << FNotes;
  Ask(int(MessageKind::Error), lines.join('\r'), mbOK);
}

// Handles each language on its own: name check, fixed stored name, skip when already current,
// download, signature download, signature check over kind, name and version, store, then a
// settings update on the GUI thread. A failure adds a note and moves on to the next language.
void UpdateThread::StoreHelpFiles(const UpdateDescription &d, const RunSettings &settings) {
  UpdateManager *manager = &FManager;
  const QString folder = UpdateManager::HelpFolder();
  for (int i = 0; i < kHelpLanguageCount && !Cancelled(); ++i) {
    const HelpFileEntry &help = d.Help[i];
    if (help.FileName.isEmpty())
      continue;
    const QString lang = HelpLanguageSuffix(i);
    auto refuse = [&](const QString &why) {
      const QString note = QString("Help file %1 (%2) not stored: %3").arg(help.FileName, lang, why);
      FillText(note + "\r");
      FNotes << note;
    };
    if (!IsHelpDocumentName(help.FileName)) {
      refuse("not a document");
      continue;
    }
    // A name of the program's own: the server chooses the document type, never the name.
    const QString name = "Z7_help_" + lang + '.' + QFileInfo(help.FileName).suffix().toLower();
    const QString path = folder + name;
    // Already current: same version, the settings name this exact path, and the file is there.
    if (help.Version == settings.HelpVersion[i] && path == settings.HelpFile[i] && QFileInfo(path).isFile())
      continue;
    if (!IsDownloadAddress(help.Link)) {
      refuse("its address is not an http or https address");
      continue;
    }
    QByteArray body, signature;
    QString why;
    if (!Download(help.Link, body, FOptions.MaxFileSize, FOptions.TotalTimeoutMs, Manual(), why)) {
      if (!Cancelled())
        refuse("it could not be downloaded: " + why);
      continue;
    }
    // The signature sits at the document's address plus ".sig", is at most kMaxSignatureSize
    // bytes, and downloads without a progress window.
    if (!Download(help.Link + ".sig", signature, kMaxSignatureSize, FOptions.SmallFileTimeoutMs, false, why)) {
      if (!Cancelled())
        refuse("its signature could not be downloaded: " + why);
      continue;
    }
    const QString version = QString::number(help.Version);
    if (!VerifySignedFile(HelpManifestKind(i), help.FileName, version, body, signature, settings.PublisherKey,
                          &why)) {
      refuse(why);
      continue;
    }
    // Only a file this program stored (the one the settings name) is ever replaced.
    const ExistingFile existing = path == settings.HelpFile[i] ? ExistingFile::ReplaceIfOwn : ExistingFile::Refuse;
    if (!MakePrivateFolder(folder, &why) || !StoreFile(folder, name, body, 0600, existing, &why)) {
      refuse(why);
      continue;
    }
    const int number = help.Version;
    // Captured by value, because the lambda runs on the GUI thread after this loop step.
    OnGui([manager, i, number, path] {
      SetHelpFile(i, number, path);
      emit manager->HelpFilesChanged();
    });
  }
}

// Order: updates folder, settings, description, release notes, help documents, then the program.
// Returning early ends the run; RunEnded follows from the destructor either way.
void UpdateThread::RunUpdate() {
  UpdateManager *manager = &FManager;
  const QString updates = UpdateManager::UpdatesFolder();
  QString why;
  if (!UpdateManager::MakeUpdatesFolder(&why))
    return NotDetected("The updates folder cannot be used: " + why);

  RunSettings settings;
  // OnGui fails only after Shutdown, so the run ends without a message.
  if (!OnGui<RunSettings>(ReadRunSettings, settings))
    return;
  FTP_Passive = settings.FtpMode;

  // The description file, read from memory: nothing the server sends is stored before it is
  // checked.
  if (!IsDownloadAddress(settings.UpdateLink))
    return NotDetected("The update address is not an http or https address: " + settings.UpdateLink);
  QByteArray text;
  if (!Download(settings.UpdateLink, text, kMaxDescriptionSize, FOptions.SmallFileTimeoutMs, Manual(), why))
    return Cancelled() ? void() : NotDetected("The update description could not be downloaded: " + why);
  UpdateDescription d;
  if (ParseUpdateDescription(text, d, &why) != DescriptionResult::Ok)
    return NotDetected("The update description was refused: " + why);
  SFileName = d.FileName;
  {
    const QString name = d.UpdateDescriptionFile;
    // Written on the GUI thread, so the manager's member is never touched from this thread.
    OnGui([manager, name] { manager->FDescriptionDocument = name; });
  }

  // The release notes, under a name of the program's own.
  if (!d.UpdateDescriptionFile.isEmpty() && IsDownloadAddress(d.LinkUpdateDescriptionFile)) {
    QByteArray notes;
    const QString name = QString(kReleaseNotesBaseName) + '.' + QFileInfo(d.UpdateDescriptionFile).suffix().toLower();
    if (!IsHelpDocumentName(d.UpdateDescriptionFile)) {
      FNotes << "Release notes " + d.UpdateDescriptionFile + " not stored: not a document";
    } else if (Download(d.LinkUpdateDescriptionFile, notes, FOptions.MaxFileSize, FOptions.TotalTimeoutMs, Manual(),
                        why)) {
      if (StoreFile(updates, name, notes, 0600, ExistingFile::ReplaceIfOwn, &why)) {
        const QString path = updates + name;
        OnGui([path] { WriteIniSetting("UpdateDescriptionFile", path); });
      } else {
        FNotes << "Release notes not stored: " + why;
      }
    } else if (!Cancelled()) {
      FNotes << "Release notes not stored: " + why;
    }
    if (!FNotes.isEmpty())
      FillText(FNotes.last() + "\r");
  }
  if (Cancelled())
    return;

  StoreHelpFiles(d, settings);
  if (Cancelled())
    return;

  // The program.
  if (d.Version.isEmpty())
    return NotDetected("The update description names no program version.");
  // The two interactive run types need a program file name. Other types stop quietly further down
  // when there is none, after the version check.
  if ((UpdateType == utDownloadProgram || UpdateType == utCheckNewVersion) && d.FileName.isEmpty())
    return NotDetected("The update description names no program file.");
  // Only a later version is offered: an older build, signed as it may be, is never installed.
  const bool newer = IsNewerVersion(d.Version, FOptions.ProgramVersion);
  // Not newer: an empty reason, so a manual run shows only the base text and the notes.
  if (UpdateType != utDownloadProgram && !newer)
    return NotDetected(QString());
  if (d.FileName.isEmpty())
    return;
  if (IsReservedName(d.FileName, FOptions.ProgramPath))
    return NotDetected("The update description's file name " + d.FileName +
                       " is the name of one of the program's own files.");
  if (UpdateType != utDownloadProgram &&
      Ask(int(MessageKind::Information), QString("Detected new program version v%1. Update?").arg(d.Version),
          mbYes | mbNo) != mbYes)
    return;
  // Checked before the long download, so a program that cannot be replaced costs no download.
  // "Download program" checks later, before its reboot question.
  if (UpdateType != utDownloadProgram && !CanReplaceProgram(FOptions.ProgramPath, &why))
    return NotInstalled(why);
  // Proposed in the updates folder; "Download program" replaces it with the user's choice.
  NewFileName = updates + d.FileName;
  QString savedCopy; // "Download program": where the user wants the file
  if (UpdateType == utDownloadProgram) {
    const QString proposed = NewFileName;
    // An empty answer means the dialog was dismissed or no SaveDialog is set; either way the run
    // ends.
    if (!OnGui<QString>(
            [manager, proposed] { return manager->SaveDialog ? manager->SaveDialog(proposed) : QString(); },
            savedCopy) ||
        savedCopy.isEmpty())
      return;
    NewFileName = savedCopy;
  }
  if (!IsDownloadAddress(d.LinkFileName))
    return NotInstalled("the address of the program file is not an http or https address");
  QByteArray program, signature;
  // The program download always shows the progress window; its signature download never does.
  if (!Download(d.LinkFileName, program, FOptions.MaxFileSize, FOptions.TotalTimeoutMs, true, why))
    return Cancelled() ? void() : NotInstalled("the program could not be downloaded: " + why);
  if (!Download(d.LinkFileName + ".sig", signature, kMaxSignatureSize, FOptions.SmallFileTimeoutMs, false, why))
    return Cancelled() ? void() : NotInstalled("the program's signature could not be downloaded: " + why);

  // The signature vouches for the bytes and for the version. A signature of the file alone, as
  // older releases carry, still lets "Download program" save the file, never install it.
  const bool vouched =
      VerifySignedFile(kProgramManifestKind, d.FileName, d.Version, program, signature, settings.PublisherKey, &why);
  const bool fileOnly = !vouched && UpdateType == utDownloadProgram &&
                        VerifyEd25519(program, signature, settings.PublisherKey);
  if (!vouched && !fileOnly)
    return NotInstalled(why);
  if (Cancelled())
    return;
  // The user's copy is saved as executable (0755) before any install check, so it stays even if
  // installation stops afterwards.
  if (UpdateType == utDownloadProgram &&
      !StoreFile(FolderPart(savedCopy), NamePart(savedCopy), program, 0755, ExistingFile::ReplaceIfOwn, &why))
    return NotInstalled("the program could not be saved as " + savedCopy + ": " + why);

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
  if (!vouched)
    return NotInstalled("the program was saved, but its signature does not vouch for version " + d.Version);
  if (UpdateType == utDownloadProgram &&
      Ask(int(MessageKind::Confirmation), "Reboot program now ?", mbYes | mbNo) != mbYes)
    return;
  if (UpdateType == utDownloadProgram && !CanReplaceProgram(FOptions.ProgramPath, &why))
    return NotInstalled(why);

  // The installer moves the verified bytes, stored afresh in the private updates folder.
  const QString staged = updates + d.FileName;
  // Stored again from the verified bytes, not from the user's copy, with 0700 in the private
  // updates folder.
  if (!StoreFile(updates, d.FileName, program, 0700, ExistingFile::ReplaceIfOwn, &why))
    return NotInstalled("the new program could not be stored: " + why);
  NewFileName = staged;

  // The installer script beside the program's name in the updates folder.
  InstallerInput in;
  // Every path goes to the script in native separators; ProcessId is the resolved one.
  in.ProgramPath = QDir::toNativeSeparators(FOptions.ProgramPath);
  in.UpdatesFolder = QDir::toNativeSeparators(updates);
  in.Version = FOptions.ProgramVersion;
  in.NewFileName = QDir::toNativeSeparators(staged);
  const QString script = updates + ScriptNameFor(FOptions.ProgramPath);
  in.ScriptPath = QDir::toNativeSeparators(script);
  in.ResultFile = QDir::toNativeSeparators(updates + kInstallResultFileName);
  in.ProcessId = FOptions.ProcessId;
  const QByteArray scriptText = ScriptText(InstallerScriptLines(in));
  if (!StoreFile(updates, NamePart(script), scriptText, 0700, ExistingFile::ReplaceIfOwn, &why)) {
    // Without a script the staged program has no use, so it is removed.
    QFile::remove(staged);
    return NotInstalled("the installer script could not be written: " + why);
  }
  SFileName = script;
  // Hash of the verified bytes; CheckPendingInstaller compares the staged file against it just
  // before launch.
  const QString hash = Sha256Hex(program);
  const QString target = FOptions.ProgramPath;
  // Pending state is set last. OnGui waits until this has run, so the RunEnded queued afterwards
  // already sees it.
  OnGui([manager, script, staged, scriptText, hash, target] {
    manager->FPendingInstaller = script;
    manager->FPendingProgram = staged;
    manager->FPendingScript = scriptText;
    manager->FPendingHash = hash;
    manager->FPendingProgramPath = target;
  });
}

// Downloads into memory, then stores with 0600, replacing only a file of the program's own. A
// write failure is logged here; a download failure only through Download.
bool UpdateThread::LoadHTTPFile(const QString &SourceName, const QString &DestName, bool ShowDWForm) {
  QByteArray body;
  QString error;
  if (!Download(SourceName, body, FOptions.MaxFileSize, FOptions.TotalTimeoutMs, ShowDWForm, error))
    return false;
  if (!StoreFile(FolderPart(DestName), NamePart(DestName), body, 0600, ExistingFile::ReplaceIfOwn, &error)) {
    FillText("Cannot write " + DestName + ": " + error + "\r");
    return false;
  }
  return true;
}

bool UpdateThread::Download(const QString &source, QByteArray &body, qint64 maxSize, int totalMs, bool showWindow,
                            QString &error) {
  UpdateManager *manager = &FManager;
  error.clear();
  // The window is opened on the GUI thread and waited for; a false return here means shutdown.
  if (showWindow && !OnGui([manager] { manager->OpenDownloadWindow(); }))
    return false;
  QString reason;
  const bool ok = Fetch(source, body, error, reason, showWindow, maxSize, totalMs);
  // Closing is queued without waiting, so the download's result returns at once.
  if (showWindow)
    QMetaObject::invokeMethod(
        manager, [manager] { manager->CloseDownloadWindow(); }, Qt::QueuedConnection);
  // After the call, error holds either the network or server text, which is also logged, or the
  // length reason. Both are empty after a cancel, so callers test Cancelled instead.
  if (!error.isEmpty())
    FillText("HTTP server error: " + error + "\r");
  else
    error = reason;
  return ok;
}

bool UpdateThread::Fetch(const QString &source, QByteArray &body, QString &error, QString &reason, bool progress,
                         qint64 maxSize, int totalMs) {
  body.clear();
  if (Cancelled())
    return false;
  // A new access manager each call, living on this worker thread and driven by the local event
  // loop below. The transfer timeout ends a stalled transfer; totalMs bounds the whole request.
  QNetworkAccessManager access;
  if (FOptions.UseSystemProxy)
    access.setProxyFactory(new SystemProxyFactory);
  else
    access.setProxy(QNetworkProxy::NoProxy);
  const QUrl origin(WithDownloadQuery(source));
  QNetworkRequest request{origin};
  request.setHeader(QNetworkRequest::UserAgentHeader, "Z7_configurator");
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Pragma", "no-cache");
  // The length checked is the length of the bytes stored: no transfer encoding.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setTransferTimeout(FOptions.TransferTimeoutMs);
  // Each redirect is checked: only to the same server, never from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(FOptions.MaxRedirects);

  QNetworkReply *reply = access.get(request);
  QString ownError;
  qint64 expected = -1;
  UpdateManager *manager = &FManager;
  // Keeps the first reason; the abort itself can fire further signals whose reasons would
  // otherwise replace it.
  auto abortWith = [&](const QString &why) {
    if (ownError.isEmpty())
      ownError = why;
    reply->abort();
  };
  QEventLoop loop;
  QUrl from = origin;
  QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl &target) {
    const bool sameServer = target.host().compare(from.host(), Qt::CaseInsensitive) == 0 &&
                            target.port(target.scheme() == "https" ? 443 : 80) ==
                                from.port(from.scheme() == "https" ? 443 : 80) &&
                            (target.scheme() == from.scheme() || target.scheme() == "https") &&
                            (target.scheme() == "http" || target.scheme() == "https");
    if (!sameServer)
      return abortWith("redirected to another server: " + target.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
    from = target;
    emit reply->redirectAllowed();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    // An announced length above maxSize aborts before any body arrives.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
      expected = length.toLongLong();
      if (expected > maxSize)
        abortWith(QString("the file is larger than %1 bytes (%2 announced)").arg(maxSize).arg(expected));
    }
  });
  // Bytes are appended as they come. The size limit and the announced length are both checked on
  // each chunk; progress is queued to the GUI only when a length was announced.
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    if (!ownError.isEmpty())
      return;
    body += reply->readAll();
    if (body.size() > maxSize)
      return abortWith(QString("the file is larger than %1 bytes").arg(maxSize));
    if (expected >= 0 && body.size() > expected)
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
  // Polls every 50 ms for a cancel or the total time. The message rounds up: totalMs 1500 gives "2
  // s".
  QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
    if (Cancelled())
      abortWith("cancelled");
    else if (elapsed.elapsed() > totalMs)
      abortWith(QString("no complete answer within %1 s").arg((totalMs + 999) / 1000));
  });
  watch.start(50);
  // A reply that already finished skips the loop, since finished would never fire again.
  if (!reply->isFinished())
    loop.exec();
  watch.stop();
  // Picks up bytes still buffered in the reply when finished arrived.
  if (reply->isOpen() && ownError.isEmpty())
    body += reply->readAll();

  if (!ownError.isEmpty()) {
    // A cancel is not reported as an error, so callers see an empty error text.
    if (ownError != "cancelled")
      error = ownError;
    body.clear();
    return false;
  }
  if (reply->error() != QNetworkReply::NoError) {
    error = reply->errorString();
    body.clear();
    return false;
  }
  // A response without Content-Length never succeeds: its completeness cannot be told.
  if (expected < 0 || expected > 0xFFFFFFFFll)
    reason = "the server sent no Content-Length";
  else if (body.isEmpty())
    reason = "the server sent an empty file";
  else if (body.size() != expected)
    reason = QString("%1 of %2 bytes arrived").arg(body.size()).arg(expected);
  if (!reason.isEmpty())
    body.clear();
  return reason.isEmpty();
}
