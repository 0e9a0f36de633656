#pragma once
// The program update: the update timer, update runs and the pending installer.
//
// UpdateManager lives on the GUI thread and is owned by the main window. It starts at most one
// update run at a time (UpdateThread) on a thread of its own pool. A run downloads the server's
// description file, the release notes and the help files, asks whether to install a newer program,
// downloads it with its signature and writes the installer script. Everything that touches a
// window or the settings store is handed to the GUI thread; the run waits for the answer, or for
// cancellation, whichever comes first, so closing the program never waits on a question.
//
// The main window's part:
//   - create the manager, call StartTimer() at start-up;
//   - "Check updates" calls CheckUpdates(2) and is disabled while Running(); RunningChanged tells
//     when to refresh the action states;
//   - "About us ..." calls ShowUpdateWindow(this);
//   - when InstallerPending() turns true (signal InstallerReady), close the main window; when
//     closing, call Shutdown(); after the main window is destroyed call StartPendingInstaller().

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;
class QThreadPool;
class QWidget;
class UpdateInfoWindow;
class DownloadProgressWindow;
struct UpdateDescription;
struct RunSettings;

// Shared between the manager and its run: the cancel flag and the hand-over of GUI results.
struct UpdateRunControl {
  std::atomic<bool> Cancelled{false};    // the program is closing: no run and no question any more
  std::atomic<bool> RunCancelled{false}; // the user cancelled the current run
  std::mutex Mutex;
  std::condition_variable Wake;
};

// Update run types.
enum UpdateKind : int { utAutomatic = 0, utDownloadProgram = 1, utCheckNewVersion = 2 };

// First automatic check after start, and the interval after every run.
inline constexpr int kFirstUpdateCheckMs = 10'000;
inline constexpr int kUpdateCheckIntervalMs = 1'209'600'000; // 14 days

struct UpdateOptions {
  // A download fails when no byte arrives for this long, or when it takes longer than the total.
  int TransferTimeoutMs = 30'000;
  int TotalTimeoutMs = 15 * 60'000;
  // The total for the small downloads: the description file and the signatures.
  int SmallFileTimeoutMs = 30'000;
  // Largest file a run downloads (the program, help files, release notes).
  qint64 MaxFileSize = 256ll * 1024 * 1024;
  // Redirects a download follows, all to the address's own server.
  int MaxRedirects = 5;
  // The running program: its path, file version and process. Empty or 0: this process.
  QString ProgramPath;
  QString ProgramVersion;
  qint64 ProcessId = 0;
  // Follow the system's proxy settings (false: connect directly).
  bool UseSystemProxy = true;
};

class UpdateManager : public QObject {
  Q_OBJECT

public:
  explicit UpdateManager(QObject *parent = nullptr);
  // Cancels a run and waits for it to end.
  ~UpdateManager() override;

  UpdateOptions Options;

  // ---- The update timer ----
  // Interval 10 s, ticking CheckUpdates(0), enabled as the setting "Autoupdate" says.
  void StartTimer();
  QTimer *Timer() const { return FTimer; }
  // One tick of the timer.
  void TimerTick();

  // ---- Runs ----
  // Starts one run of `type` (UpdateKind) and returns at once; false when a run exists or the
  // program is closing.
  bool CheckUpdates(int type);
  bool Running() const { return FRunning; }
  // The user's Cancel in the download window: the current download aborts and the run ends
  // without a message.
  void CancelRun();
  // Closing the program: cancels a running run (its downloads abort, its pending question is
  // dropped) and waits until it has ended. No run starts afterwards.
  void Shutdown();

  // ---- The installer ----
  // The script written by the last successful run; empty when none.
  QString PendingInstaller() const { return FPendingInstaller; }
  // True while no run exists and the pending script exists: the main window closes then.
  bool InstallerPending() const;
  // Checks once more that the new program holds exactly the bytes the run verified, that the
  // script is the text the run wrote, that the updates folder is still private and that the
  // program's folder can be written, then starts the script hidden and detached. When a check or
  // the start fails it says why (log and message box), deletes the new program and the script and
  // returns false; the caller then keeps or restarts the running program. The pending path is
  // cleared either way.
  bool StartPendingInstaller();
  // The checks of StartPendingInstaller without starting anything.
  bool CheckPendingInstaller(QString *why) const;
  // The reason an earlier installer script wrote when it could not put the new program in place
  // (it started the old one again); the note is deleted. Empty when there is none.
  static QString TakeInstallResult();

  // ---- Windows ----
  // Shows the "Update program" window modally (the about box).
  int ShowUpdateWindow(QWidget *parent);
  UpdateInfoWindow *UpdateWindow() const { return FUpdateWindow; }
  DownloadProgressWindow *DownloadWindow() const { return FDownloadWindow; }
  // The release-notes document's name from the last description file (or the stored setting).
  QString DescriptionDocument() const { return FDescriptionDocument; }

  // ---- Seams (GUI thread) ----
  // Type 1's save dialog: returns the chosen path, empty on cancel. Default: a file dialog.
  std::function<QString(const QString &proposedPath)> SaveDialog;
  // Starts the installer script detached. Default: the command interpreter, hidden.
  std::function<bool(const QString &script)> Launcher;

  // The program data folder (help files), with a trailing separator.
  static QString DataFolder();
  // The folder of the downloads (description, release notes, new program, its signature and the
  // installer script), with a trailing separator: "Z7_configurator/updates" under the user's own
  // data folder (Windows: the local application data, elsewhere ~/.local/share), or "updates"
  // under Z7_DATA_DIR when that is set.
  static QString UpdatesFolder();
  // Help files downloaded by a run, each under a name of its own ("Z7_help_EN.pdf"): "help" beside
  // the updates folder, with a trailing separator.
  static QString HelpFolder();
  // Creates the updates folder, readable and writable by its owner only, after checking that its
  // parent is the user's own. False, with the reason, when either folder belongs to another
  // user, can be changed by others, or is a link.
  static bool MakeUpdatesFolder(QString *why = nullptr);
  // The running program's path, version and process as the options or this process give them.
  QString ProgramPath() const;
  QString ProgramVersion() const;
  qint64 ProcessId() const;
  // Options with the running program's path, version and process filled in (GUI thread).
  UpdateOptions ResolvedOptions() const;

signals:
  // A run started or ended: the main window refreshes its action states.
  void RunningChanged(bool running);
  // A run changed the stored help files (HelpFiles): refresh the help menu.
  void HelpFilesChanged();
  // A run ended with an installer ready (InstallerPending()).
  void InstallerReady();

private:
  friend class UpdateThread;
  friend class UpdateInfoWindow;
  void RunEnded();
  void OpenDownloadWindow();
  void CloseDownloadWindow();

  QTimer *FTimer = nullptr;
  std::unique_ptr<QThreadPool> FPool;
  std::shared_ptr<UpdateRunControl> FControl;
  bool FRunning = false;
  QString FPendingInstaller, FPendingProgram;
  QByteArray FPendingScript;  // the script's text as the run wrote it
  QString FPendingHash;       // SHA-256 of the program bytes the run verified
  QString FPendingProgramPath; // the program the script replaces
  QString FDescriptionDocument;
  QPointer<UpdateInfoWindow> FUpdateWindow;
  QPointer<DownloadProgressWindow> FDownloadWindow;
};

// One update run. It exists only inside the pool task that runs it.
class UpdateThread {
public:
  // The run of `type` for `manager`.
  UpdateThread(UpdateManager &manager, int type, std::shared_ptr<UpdateRunControl> control,
                UpdateOptions options);
  // Re-arms the timer and clears the running state (on the GUI thread).
  ~UpdateThread();

  void RunUpdate();
  // GETs SourceName + "?download=1" and writes it to DestName. Success only when the response
  // carried a Content-Length of at least one byte, within the size bound, and exactly that many
  // bytes arrived. Errors are logged as "HTTP server error: ...".
  bool LoadHTTPFile(const QString &SourceName, const QString &DestName, bool ShowDWForm);
  // The same into memory, with the size bound `maxSize` and the total time `totalMs`; false with
  // the reason in `error` (empty when the run was cancelled).
  bool Download(const QString &source, QByteArray &body, qint64 maxSize, int totalMs, bool showWindow,
                QString &error);

  bool FTP_Passive = false;
  int UpdateType = 0;
  QString SFileName;
  QString NewFileName;

private:
  // One GET: `error` is an error of the connection or the server (logged as such), `reason` any
  // other reason the body is not complete.
  bool Fetch(const QString &source, QByteArray &body, QString &error, QString &reason, bool progress,
             qint64 maxSize, int totalMs);
  // Ends the run as "not detected" (types 1 and 2 say so, with the reason when there is one).
  void NotDetected(const QString &why);
  // Ends the run with the reason a program that was to be installed is not (always said).
  void NotInstalled(const QString &why);
  bool Manual() const { return UpdateType == utDownloadProgram || UpdateType == utCheckNewVersion; }
  void StoreHelpFiles(const UpdateDescription &d, const RunSettings &settings);
  // Runs `f` on the GUI thread and returns its result; false/empty when the run was cancelled.
  template <class R> bool OnGui(std::function<R()> f, R &result);
  bool OnGui(std::function<void()> f);
  int Ask(int kind, const QString &text, int buttons);
  bool Cancelled() const;
  QStringList FNotes; // help files and release notes that could not be stored

  UpdateManager &FManager;
  std::shared_ptr<UpdateRunControl> FControl;
  UpdateOptions FOptions; // resolved: program path, version and process are set
};
