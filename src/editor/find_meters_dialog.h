#pragma once
// "Management" > "Find meters...": scans the line (every primary address, or a secondary search by
// identification number with wildcards) in a window-modal dialog with its progress and the list of
// meters found; a double click puts the meter's address, or its identification number when the
// click is on that column, into the address panel.

#include "driver/meter_scan.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class MainWindow;

class FindMetersDialog : public QDialog {
  Q_OBJECT
public:
  // `options` names the port and its speed; the dialog picks the mode.
  FindMetersDialog(const MeterScan::ScanOptions &options, QWidget *parent = nullptr);
  ~FindMetersDialog() override;

  // Starts a scan of the chosen kind; false (the reason shown in the step label) when the port
  // does not open.
  bool StartScan();
  MeterScan *Scan() const { return FScan; }
  QTreeWidget *List() const { return FList; }

  // Columns of the list.
  enum Column { colAddress, colId, colManufacturer, colVersion, colMedium };

signals:
  // A meter was double-clicked: `byId` when its identification number is to be used.
  void MeterChosen(int address, const QString &id, bool byId);

protected:
  void reject() override;

private:
  void OnFound(const FoundMeter &meter);
  void OnFinished(bool completed);
  void OnDoubleClick(QTreeWidgetItem *item, int column);

  MeterScan::ScanOptions FOptions;
  MeterScan *FScan = nullptr;
  QRadioButton *FPrimary, *FSecondary;
  QSpinBox *FWait; // how long a meter is waited for, ms
  QPushButton *FStart, *FStop;
  QProgressBar *FBar;
  QLabel *FStep;
  QTreeWidget *FList;
};

// Adds "Find meters..." (caFindMeters) to the window's "Management" menu, before "Info window".
void AddFindMetersAction(MainWindow &window);
