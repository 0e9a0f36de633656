#pragma once
// Ctrl+C (SIGINT) and SIGTERM for z7cfg's long commands: the first one calls the handler in the
// event loop, so the command can end cleanly (a meter chain at its next block boundary) and
// report what it has; a second one ends the program at once. The signals are caught for the
// lifetime of the object; while one lives, RunChain (clihost.h) stops its chain on a signal and
// starts no new one after it.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class InterruptGuard {
public:
  explicit InterruptGuard(std::function<void()> onInterrupt = {});
  ~InterruptGuard();
  bool Interrupted() const { return FInterrupted; }
  // Replaces the handler (called once, on the first signal); returns the one before.
  std::function<void()> SetHandler(std::function<void()> onInterrupt);
  // The guard that lives now, if any.
  static InterruptGuard *Active();

private:
  std::function<void()> FOnInterrupt;
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FInterrupted = false;
};
