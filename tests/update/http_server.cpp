/*
 * Serves canned HTTP responses from a worker object that runs on its own thread. The constructor
 * moves the worker there and blocks until it listens on a free local port, which Url then uses.
 * Each connection buffers bytes until its header ends, records the request target and looks the
 * path up in the routes. It then answers once: whole, byte by byte, or not at all. Routes and
 * recorded targets are shared between the test's thread and the worker, so every access takes
 * FMutex.
 */
#include "http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class ServerWorker : public QObject {
public:
  explicit ServerWorker(TestHttpServer &owner) : FOwner(owner) {}

  quint16 Listen() {
    FServer = new QTcpServer(this);
    // Port 0 lets the system pick a free port; on failure 0 is returned, which Listening reports
    // as false.
    if (!FServer->listen(QHostAddress::LocalHost, 0))
      return 0;
    connect(FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *socket = FServer->nextPendingConnection()) {
        // Parenting to the worker keeps each socket on the worker's thread and deletes any left
        // over when the worker goes.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    return FServer->serverPort();
  }

private:
  void Serve(QTcpSocket *socket) {
    // A request may arrive over several reads, so the bytes so far live in a socket property until
    // the blank line ending the header appears; "answered" stops later reads from sending a second
    // response.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
      return;
    socket->setProperty("answered", true);
    // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1", recorded whole, while the route is looked
    // up as "/a".
    const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
    const QString target = first.size() >= 2 ? QString::fromLatin1(first[1]) : QString();
    FOwner.Record(target);
    ServedRoute route;
    if (!FOwner.Find(target.section('?', 0, 0), route)) {
      route.Status = 404;
      route.Body = "not found";
    }
    // A stalled route leaves the socket open and silent.
    if (route.Stall)
      return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.Status) +
                      (route.Status == 200 ? " OK" : route.Location.isEmpty() ? " Error" : " Found") +
                      "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    if (!route.Location.isEmpty())
      head += "Location: " + route.Location + "\r\n";
    if (route.ContentLength)
      head += "Content-Length: " +
              QByteArray::number(route.AnnouncedLength >= 0 ? route.AnnouncedLength : route.Body.size()) +
              "\r\n";
    if (route.DripMs > 0) {
      socket->write(head + "\r\n");
      auto *timer = new QTimer(socket);
      auto rest = std::make_shared<QByteArray>(route.Body);
      connect(timer, &QTimer::timeout, socket, [socket, timer, rest] {
        if (rest->isEmpty()) {
          timer->stop();
          socket->disconnectFromHost();
          return;
        }
        socket->write(rest->left(1));
        rest->remove(0, 1);
      });
      timer->start(route.DripMs);
      return;
    }
    socket->write(head + "\r\n" + route.Body);
    socket->disconnectFromHost();
  }

  TestHttpServer &FOwner;
  QTcpServer *FServer = nullptr;
};

TestHttpServer::TestHttpServer() {
  FWorker = new ServerWorker(*this);
  FWorker->moveToThread(&FThread);
  QObject::connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
  FThread.start();
  quint16 port = 0;
  // The blocking call returns only after Listen has run on the worker's thread, so FPort is set
  // when the constructor ends.
  QMetaObject::invokeMethod(
      FWorker, [this] { return FWorker->Listen(); }, Qt::BlockingQueuedConnection, &port);
  FPort = port;
}

TestHttpServer::~TestHttpServer() {
  FThread.quit();
  FThread.wait();
}

QString TestHttpServer::Url(const QString &path) const {
  return QString("http://127.0.0.1:%1%2").arg(FPort).arg(path);
}

void TestHttpServer::Set(const QString &path, const ServedRoute &route) {
  std::lock_guard lock(FMutex);
  FRoutes[path] = route;
}

void TestHttpServer::Remove(const QString &path) {
  std::lock_guard lock(FMutex);
  FRoutes.remove(path);
}

QStringList TestHttpServer::Requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

int TestHttpServer::Count(const QString &path) const {
  std::lock_guard lock(FMutex);
  int n = 0;
  for (const QString &r : FRequests)
    n += r.section('?', 0, 0) == path;
  return n;
}

bool TestHttpServer::Find(const QString &path, ServedRoute &route) {
  std::lock_guard lock(FMutex);
  auto it = FRoutes.find(path);
  if (it == FRoutes.end())
    return false;
  route = *it;
  return true;
}

void TestHttpServer::Record(const QString &target) {
  std::lock_guard lock(FMutex);
  FRequests.append(target);
}
