/*
 * Turns SIGINT and SIGTERM into an event-loop callback through a pipe: the signal handler writes
 * one byte, and a QSocketNotifier on the read end drains the pipe, sets the flag once and calls
 * the handler. The pipe and the active guard are globals, so one guard at a time owns them.
 */
#include "interrupt.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int gPipe[2] = {-1, -1};
InterruptGuard *gActive = nullptr;
constexpr int kSignals[] = {SIGINT, SIGTERM};

// Restoring the default action lets a second signal end the program at once.
void OnSignal(int) {
  const char c = 1;
  // Only async-signal-safe calls here; a full pipe means a wake-up is already pending.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &c, 1);
  for (int s : kSignals)
    std::signal(s, SIG_DFL); // a second signal ends the program
}
} // namespace

InterruptGuard::InterruptGuard(std::function<void()> onInterrupt) : FOnInterrupt(std::move(onInterrupt)) {
  // O_NONBLOCK keeps the drain loop and the handler's write from blocking.
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return; // without the pipe the signals keep their default effect
  gActive = this;
  FNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    char buf[16];
    while (::read(gPipe[0], buf, sizeof buf) > 0) {
    }
    if (FInterrupted)
      return;
    FInterrupted = true;
    if (FOnInterrupt)
      FOnInterrupt();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals)
    sigaction(s, &sa, nullptr);
}

// The defaults are restored before the pipe closes, so no handler writes to a closed descriptor.
InterruptGuard::~InterruptGuard() {
  for (int s : kSignals)
    std::signal(s, SIG_DFL);
  if (gActive == this)
    gActive = nullptr;
  FNotifier.reset();
  for (int &fd : gPipe) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}

std::function<void()> InterruptGuard::SetHandler(std::function<void()> onInterrupt) {
  std::swap(FOnInterrupt, onInterrupt);
  return onInterrupt;
}

InterruptGuard *InterruptGuard::Active() {
  return gActive;
}
