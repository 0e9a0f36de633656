#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests. It runs on a thread of its own, so
// it answers while the test's thread waits, and serves one response per connection.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <mutex>

struct ServedRoute {
  QByteArray Body;
  bool ContentLength = true;   // send "Content-Length"; without it the body ends with the connection
  qint64 AnnouncedLength = -1; // a Content-Length other than the body's size (>= 0)
  bool Stall = false;          // accept the request and never answer
  int Status = 200;
  QByteArray Location = {};    // a "Location" header (with Status 301, 302, 307 ...)
  int DripMs = 0;              // send the body one byte every DripMs ms
};

class ServerWorker;

class TestHttpServer {
public:
  TestHttpServer();
  ~TestHttpServer();

  bool Listening() const { return FPort != 0; }
  // "http://127.0.0.1:<port>" + path.
  QString Url(const QString &path) const;
  void Set(const QString &path, const ServedRoute &route);
  void Remove(const QString &path);
  // Every request target received so far ("/path?query"), in order.
  QStringList Requests() const;
  // How many requests asked for `path` (query ignored).
  int Count(const QString &path) const;

private:
  friend class ServerWorker;
  bool Find(const QString &path, ServedRoute &route);
  void Record(const QString &target);

  QThread FThread;
  ServerWorker *FWorker = nullptr;
  quint16 FPort = 0;
  mutable std::mutex FMutex;
  QMap<QString, ServedRoute> FRoutes;
  QStringList FRequests;
};
