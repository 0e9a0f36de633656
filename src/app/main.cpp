// z7configurator: the configurator's window.
//
//   z7configurator          the window on the port of the settings
//   z7configurator --demo   the window on the built-in simulated meter (this run only)
//
// A second start raises the running instance's window and ends with exit code 0.

#include "editor/backend.h"
#include "editor/mainwindow.h"
#include "editor/styles.h"
#include "image/settings.h"
#include "log/singleinstance.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Z7_configurator");
  QApplication::setApplicationVersion(Z7_VERSION);

  QCommandLineParser parser;
  parser.setApplicationDescription("Z7 configurator");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption demo("demo", "Connect to the built-in simulated meter for this run.");
  parser.addOption(demo);
  parser.process(app);

  TSingleInstance guard;
  if (guard.CheckSingleInstance() == TSingleInstance::siAlreadyRunning)
    return 0;

  InitProgramFolders();
  LoadHelpFileSettings();
  ApplyVisualStyle(kIcebergClassico);

  TfmMain window;
  QObject::connect(&guard, &TSingleInstance::RaiseRequested, &window,
                   [&window] { TSingleInstance::RaiseWindow(&window); });
  if (parser.isSet(demo)) {
    QString error;
    const QString pty = StartDemoMeter(&error);
    if (pty.isEmpty()) {
      std::fprintf(stderr, "z7configurator: %s\n", qPrintable(error));
    } else {
      // The port of this run only; the settings keep the user's port.
      TPortSettings port = ReadPortSettings();
      port.Port = pty;
      window.SetDriver(CreateMeterActions(port));
    }
  }
  window.show();
  const int rc = QApplication::exec();
  StopDemoMeter();
  guard.ReleaseSingleInstance();
  return rc;
}
