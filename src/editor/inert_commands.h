#pragma once
// Main-window commands that exist for the technician's orientation but have no effect: the mode
// and settings shortcuts of the factory version, the database commands and the REST-server test.
// They are created disabled (the REST-server test also hidden) and are connected to nothing.

#include <QList>
#include <QString>

class QAction;
class QObject;

struct InertCommand {
  const char *ObjectName;
  const char *Caption; // "\r" breaks the caption on a toolbar button
  bool Visible;
};

const QList<InertCommand> &InertCommands();

// One action per inert command, owned by `parent`: menu text with the break as a blank, toolbar
// text with the break as a new line.
QList<QAction *> CreateInertActions(QObject *parent);
