#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

namespace {
const QByteArray kRaiseRequest = "raise\n";
constexpr int kConnectTimeoutMs = 1000;
constexpr int kConnectAttempts = 3;
} // namespace

SingleInstance::SingleInstance(const QString &name, const QString &lockDir, QObject *parent)
    : QObject(parent), FName(name) {
  QString dir = lockDir;
  if (dir.isEmpty())
    dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty())
    dir = QDir::tempPath();
  FLockPath = QDir(dir).filePath(FName + ".lock");
}

SingleInstance::~SingleInstance() {
  ReleaseSingleInstance();
}

QString SingleInstance::DefaultName() {
  QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (program.isEmpty())
    program = QCoreApplication::applicationName();
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty())
    user = qEnvironmentVariable("USERNAME");
  if (user.isEmpty())
    user = QDir(QDir::homePath()).dirName();
  static const QRegularExpression unsafe("[^A-Za-z0-9_.-]");
  QString name = program.toUpper() + "-" + user.toUpper();
  name.replace(unsafe, "_");
  return name;
}

SingleInstance::GuardResult SingleInstance::CheckSingleInstance() {
  if (FServer)
    return siFirst;
  auto lock = std::make_unique<QLockFile>(FLockPath);
  lock->setStaleLockTime(0); // only a dead owner makes a lock stale, never its age
  if (!lock->tryLock(0)) {
    if (lock->error() == QLockFile::LockFailedError) {
      NotifyRunningInstance();
      return siAlreadyRunning;
    }
    return siUnguarded; // no lock could be created: run without the guard
  }
  FLock = std::move(lock);
  // Holding the lock, any socket of this name is left over from a crashed instance.
  QLocalServer::removeServer(FName);
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(FName)) {
    delete FServer;
    FServer = nullptr;
    FLock.reset();
    return siUnguarded;
  }
  connect(FServer, &QLocalServer::newConnection, this, &SingleInstance::AcceptConnections);
  return siFirst;
}

void SingleInstance::ReleaseSingleInstance() {
  if (FServer) {
    FServer->close();
    delete FServer;
    FServer = nullptr;
  }
  FLock.reset(); // unlocks and removes the lock file
}

bool SingleInstance::NotifyRunningInstance() {
  // The first instance may still be starting and not listen yet: try a few times.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(FName);
    if (!socket.waitForConnected(kConnectTimeoutMs))
      continue;
    socket.write(kRaiseRequest);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
      socket.waitForDisconnected(kConnectTimeoutMs);
    if (sent)
      return true;
  }
  return false;
}

void SingleInstance::AcceptConnections() {
  while (QLocalSocket *socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The request may be complete already (the sender writes and leaves at once) or still arrive.
    auto handle = [this, socket] {
      if (socket->property("z7handled").toBool())
        return;
      if (socket->bytesAvailable() < kRaiseRequest.size() && !socket->canReadLine())
        return;
      const QByteArray line = socket->readLine(64);
      socket->setProperty("z7handled", true);
      if (line == kRaiseRequest)
        emit RaiseRequested();
      socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, handle);
    handle();
  }
}

void SingleInstance::RaiseWindow(QWidget *window) {
  if (!window)
    return;
  window->showNormal();
  window->raise();
  window->activateWindow();
}
