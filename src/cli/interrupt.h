#pragma once
// Ctrl+C (SIGINT) for z7cfg's long commands: the first one calls `onInterrupt` in the event loop,
// so the command can end cleanly and report what it has; a second one ends the program at once.
// The handler is installed for the lifetime of the object.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class InterruptGuard {
public:
  explicit InterruptGuard(std::function<void()> onInterrupt);
  ~InterruptGuard();
  bool Interrupted() const { return FInterrupted; }

private:
  std::function<void()> FOnInterrupt;
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FInterrupted = false;
};
