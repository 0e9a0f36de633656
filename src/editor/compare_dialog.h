#pragma once
// "Management" > "Compare with file...": lists, in a window-modal dialog, every field in which the
// shown configuration differs from a configuration file (block, field, shown value, file value).

#include "image/config_diff.h"

#include <QDialog>

class QTreeWidget;
class MainWindow;

class CompareDialog : public QDialog {
  Q_OBJECT
public:
  CompareDialog(const QList<FieldDifference> &differences, const QString &fileName,
                QWidget *parent = nullptr);
  QTreeWidget *List() const { return FList; }
  enum Column { colBlock, colField, colShown, colFile };

private:
  QTreeWidget *FList;
};

// Adds "Compare with file..." (caCompareWithFile) to the window's "Management" menu, before "Info window".
void AddCompareWithFileAction(MainWindow &window);
