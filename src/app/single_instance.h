#pragma once
// Keeps one instance of the program per user. The first instance holds a lock file and listens
// on a local socket; a later start finds the lock held, asks the first instance over the socket
// to raise its main window and should then end with exit code 0.
//
// A lock left by a crashed instance is taken over (the lock records the owner's process id).
// When the lock or the socket cannot be set up the program runs without the guard.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QWidget;

class SingleInstance : public QObject {
  Q_OBJECT
public:
  enum GuardResult { siFirst, siAlreadyRunning, siUnguarded };

  // `name` identifies the program and the user (see DefaultName). `lockDir` holds the lock file;
  // empty: the user's runtime folder, else the temporary folder.
  explicit SingleInstance(const QString &name = DefaultName(), const QString &lockDir = {},
                           QObject *parent = nullptr);
  ~SingleInstance() override;

  // The program's file name in upper case and the user's name, reduced to characters that are safe
  // in a socket and file name: "Z7CONFIGURATOR-ALICE".
  static QString DefaultName();

  // Run once at start-up before the main window exists. siAlreadyRunning: the running instance
  // has been asked to raise its window (best effort) and this one must end.
  GuardResult CheckSingleInstance();
  // Stops listening and releases the lock (also done by the destructor).
  void ReleaseSingleInstance();

  const QString &Name() const { return FName; }

  // Restores, shows and raises `window`: what the first instance does on a raise request.
  static void RaiseWindow(QWidget *window);

signals:
  // A later start asked this instance to bring its main window to the front.
  void RaiseRequested();

private:
  void AcceptConnections();
  bool NotifyRunningInstance();

  QString FName;
  QString FLockPath;
  std::unique_ptr<QLockFile> FLock;
  QLocalServer *FServer = nullptr;
};
