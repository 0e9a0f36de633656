/*
 * Builds the main window's inert commands from one fixed table, each entry holding an object name,
 * a caption with an optional "\r" break and a visibility flag. CreateInertActions walks that table
 * in order and makes one disabled action per entry, deriving both the menu text and the toolbar
 * text from the same caption.
 */
#include "editor/inert_commands.h"

#include <QAction>

const QList<InertCommand> &InertCommands() {
  // A function-local static, so the table is built on the first call and the same list is returned
  // to every caller.
  static const QList<InertCommand> commands = {
      {"caModes", "Modes", true},
      {"caCommunicationSettings", "Communication \rsettings", true},
      {"caCalibrationSettings", "Calibration \rsettings", true},
      {"caCreditsTable", "Credits\r table", true},
      {"caCheckOtherInterfaces", "Check other interfaces", true},
      {"caOrdersDatabase", "Orders database", true},
      {"caPCBTestDatabase", "PCB test database", true},
      {"caThermometerTestBenchDatabase", "Thermometer test bench database", true},
      {"caKUVRADatabase", "KUVRA database", true},
      {"caZ7TestDatabase", "Z7-test database", true},
      {"caRESTServerTest", "REST server test", false},
  };
  return commands;
}

QList<QAction *> CreateInertActions(QObject *parent) {
  QList<QAction *> actions;
  for (const InertCommand &c : InertCommands()) {
    const QString caption = QString::fromLatin1(c.Caption);
    auto *action = new QAction(parent);
    action->setObjectName(QString::fromLatin1(c.ObjectName));
    // simplified() turns the "\r" into a single blank and trims around it, so "Credits\r table"
    // becomes "Credits table" in menus.
    action->setText(caption.simplified());
    // The toolbar text swaps each "\r" for "\n" without trimming, so "Credits\r table" keeps a
    // leading blank on its second line.
    action->setIconText(QString(caption).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    action->setEnabled(false);
    action->setVisible(c.Visible);
    actions.append(action);
  }
  return actions;
}
