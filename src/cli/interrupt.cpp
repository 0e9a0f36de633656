#include "interrupt.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int gPipe[2] = {-1, -1};

void OnSigint(int) {
  const char c = 1;
  // Only async-signal-safe calls here; a full pipe means a wake-up is already pending.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &c, 1);
  std::signal(SIGINT, SIG_DFL); // a second Ctrl+C ends the program
}
} // namespace

InterruptGuard::InterruptGuard(std::function<void()> onInterrupt) : FOnInterrupt(std::move(onInterrupt)) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return; // without the pipe Ctrl+C keeps its default effect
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
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

InterruptGuard::~InterruptGuard() {
  std::signal(SIGINT, SIG_DFL);
  FNotifier.reset();
  for (int &fd : gPipe) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}
