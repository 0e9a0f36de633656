// z7configurator: the configurator's window.
//
//   z7configurator          the window on the port of the settings
//   z7configurator --demo   the window on the built-in simulated meter (this run only)

#include "editor/backend.h"
#include "editor/mainwindow.h"
#include "editor/styles.h"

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
  QCommandLineOption demo("demo", "Connect to the built-in simulated meter for this run.");
  parser.addOption(demo);
  parser.process(app);

  ApplyVisualStyle(kIcebergClassico);

  TfmMain window;
  if (parser.isSet(demo)) {
    QString error;
    const QString pty = StartDemoMeter(&error);
    if (pty.isEmpty()) {
      std::fprintf(stderr, "z7configurator: %s\n", qPrintable(error));
    } else {
      TPortSettings port = ReadPortSettings();
      port.Port = pty;
      window.SetDriver(CreateMeterActions(port));
    }
  }
  window.show();
  const int rc = app.exec();
  StopDemoMeter();
  return rc;
}
