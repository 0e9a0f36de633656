// z7-meter-sim: a simulated meter on a pseudo-terminal. Prints the device path to open as the first
// line on stdout, then serves until SIGINT or SIGTERM.

#include "metersim.h"
#include "simoptions.h"

#include "core/host.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Messages of the libraries (a configuration file that cannot be stored) go to stderr.
class StderrHost : public HostInterface {
public:
  int MessageBox(MessageKind kind, const QString &text, int buttons, int defaultButton) override {
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fprintf(stderr, "z7-meter-sim: %s\n", qPrintable(line));
    return HostInterface::MessageBox(kind, text, buttons, defaultButton);
  }
};

} // namespace

int main(int argc, char **argv) {
  // Block the stop signals before any thread exists, so they are only ever read from the signalfd.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sigFd < 0) {
    std::perror("z7-meter-sim: signalfd");
    return 1;
  }

  QCoreApplication app(argc, argv);
  StderrHost host;
  SetHost(&host);
  QCoreApplication::setApplicationName(QStringLiteral("z7-meter-sim"));
  QCoreApplication::setApplicationVersion(QStringLiteral(Z7_VERSION));

  QString error;
  const std::optional<SimCommandLine> cmd = ParseSimCommandLine(app.arguments(), &error);
  if (!cmd) {
    std::fprintf(stderr, "z7-meter-sim: %s\n%s", qPrintable(error), qPrintable(SimUsage()));
    return 64;
  }
  if (cmd->Help) {
    std::fputs(qPrintable(SimUsage()), stdout);
    return 0;
  }
  if (cmd->Version) {
    std::printf("z7-meter-sim %s\n", Z7_VERSION);
    return 0;
  }

  MeterSim sim(cmd->Options);
  if (!sim.Open(&error)) {
    std::fprintf(stderr, "z7-meter-sim: cannot create the pseudo-terminal: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("%s\n", qPrintable(sim.SlavePath()));
  std::fflush(stdout);

  QSocketNotifier stopNotifier(sigFd, QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
    signalfd_siginfo info;
    while (::read(sigFd, &info, sizeof info) == sizeof info) {
    }
    app.quit();
  });
  QObject::connect(&sim, &MeterSim::Vanished, &app, [&] { app.quit(); });

  int rc = app.exec();
  if (!cmd->StatsFile.isEmpty() && !sim.WriteStats(cmd->StatsFile, &error)) {
    std::fprintf(stderr, "z7-meter-sim: %s\n", qPrintable(error));
    rc = 1;
  }
  if (!cmd->StateOutFile.isEmpty() && !sim.WriteState(cmd->StateOutFile, &error)) {
    QString line = error;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fprintf(stderr, "z7-meter-sim: %s\n", qPrintable(line));
    rc = 1;
  }
  ::close(sigFd);
  SetHost(nullptr);
  return rc;
}
