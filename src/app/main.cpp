// z7configurator: the configurator's window.
//
//   z7configurator          the window on the port of the settings
//   z7configurator --demo   the window on the built-in simulated meter (this run only)
//
// A second start raises the running instance's window and ends with exit code 0.

#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "editor/styles.h"
#include "core/settings.h"
#include "app/single_instance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QProcess>

#include <cstdio>
#include <memory>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Z7_configurator");
  QApplication::setApplicationVersion(Z7_VERSION);
  // The installed desktop entry and icon carry the program's name.
  QGuiApplication::setDesktopFileName("z7configurator");
  QApplication::setWindowIcon(QIcon::fromTheme("z7configurator"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Z7 configurator: reads, edits and writes the configuration of Z7 and Z8 heat meters over a serial\n"
      "line (optical head or M-Bus level converter), reads current values and archives and runs service\n"
      "commands. The port and its settings are chosen in the window (\"Program settings\").");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption demo("demo", "Connect to the built-in simulated meter for this run.");
  parser.addOption(demo);
  parser.process(app);

  SingleInstance guard;
  if (guard.CheckSingleInstance() == SingleInstance::siAlreadyRunning)
    return 0;

  InitProgramFolders();
  LoadHelpFileSettings();
  ApplyVisualStyle(kIcebergClassico);

  // The window lives in a scope of its own: a downloaded installer starts after it is destroyed.
  std::unique_ptr<UpdateManager> updates;
  int rc = 0;
  {
    MainWindow window;
    QObject::connect(&guard, &SingleInstance::RaiseRequested, &window,
                     [&window] { SingleInstance::RaiseWindow(&window); });
    if (parser.isSet(demo)) {
      window.DisableAutomaticUpdates(); // the demo never reaches the network
      QString error;
      const QString pty = StartDemoMeter(&error);
      if (pty.isEmpty()) {
        std::fprintf(stderr, "z7configurator: %s\n", qPrintable(error));
      } else {
        // The port of this run only; the settings keep the user's port.
        PortSettings port = ReadPortSettings();
        port.Port = pty;
        window.SetDriver(CreateMeterActions(port));
      }
    }
    window.show();
    rc = QApplication::exec();
    updates = window.ReleaseUpdateManager();
  }
  bool restart = false;
  if (updates) {
    // An installer that cannot start has said why; the program then starts again instead.
    restart = !updates->PendingInstaller().isEmpty() && !updates->StartPendingInstaller();
    updates.reset();
  }
  StopDemoMeter();
  guard.ReleaseSingleInstance();
  if (restart)
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
  return rc;
}
