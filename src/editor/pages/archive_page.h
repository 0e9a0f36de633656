#pragma once
// The "Archive" tab: the period box, the archive parameter list, "Read data" / "Stop", the grid
// of archive telegrams with the chart of the archive's periods beside it, "Make report", "Export
// table" and "Make CSV". The tab owns the grid, the periods and ExtCommands; the main window starts
// and stops the driver when the tab asks for it, hands every decoded archive telegram to
// AddArchiveRow and calls ArchiveFinished after the last answer.

#include "data/archive_grid.h"
#include "data/archive_params.h"
#include "data/archive_periods.h"
#include "data/telegram_decoder.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QTableView;
class ArchiveChartWidget;

// What the "Save report" dialog is opened with and what it hands back.
struct ReportDialogRequest {
  QString Folder;   // "ReportFilePath"
  QString FileName; // the proposed name, without folder and extension
  int TypeIndex = 1;
};
struct ReportDialogResult {
  bool Accepted = false;
  QString FileName;  // absolute path
  int TypeIndex = 1; // 1 spreadsheet, 2 word processor, 3 HTML
};

class ArchiveTab : public QWidget {
  Q_OBJECT
public:
  explicit ArchiveTab(QWidget *parent = nullptr);

  ArchiveGridModel &Grid() { return FGrid; }
  // The archive as one row per period, filled with the grid.
  const ArchivePeriodTable &Periods() const { return FPeriods; }
  ArchiveChartWidget *Chart() const { return FChart; }
  const ExtCommandList &ExtCommands() const { return FExtCommands; }
  // The selection bytes of ExtCommands for the select request; empty without chosen parameters.
  QByteArray SelectionBytes() const { return ExtCommandsSelectionBytes(FExtCommands); }
  int PeriodIndex() const;
  uint16_t PeriodCode() const;
  QString PeriodText() const;
  // "Record count:" as a number; 0 when it is not one.
  int RecordCount() const;

  // The record handler of archive telegrams (DecodedTelegramHandler, tag 0).
  bool AddArchiveRow(const DecodedTelegram &record);
  DecodedTelegramHandler ArchiveRowHandler();
  // After the last answer of a read: "Archive empty" in a grid without rows.
  void ArchiveFinished();

  // Enabled states of the tab's controls for the driver's state.
  void UpdateActionState(bool driverActive);

  // The button handlers.
  void btReadDataClick();
  void btStopClick();
  void btMakeReportClick();
  void btMakeCSVClick();
  // "Export table": the periods as a tidy CSV file.
  void btExportTableClick();
  // "Save chart": the chart as PNG or SVG.
  void btSaveChartClick();

  // The report template text: the installed one (InstalledDataFolder()) when it holds text, else
  // the built-in resource; empty when both are missing.
  static QString LoadReportTemplate();

  // Replaceable for tests: the "Save report" dialog and the opening of a written report.
  void SetReportDialog(std::function<ReportDialogResult(const ReportDialogRequest &)> dialog) {
    FReportDialog = std::move(dialog);
  }
  void SetFileOpener(std::function<bool(const QString &)> open) { FOpenFile = std::move(open); }
  // Replaceable for tests: the save dialog of "Export table" and "Save chart"; it gets the caption,
  // the proposed path and the file type filters, and returns the chosen path (empty: cancelled).
  using SaveDialogFunction =
      std::function<QString(const QString &caption, const QString &proposed, const QStringList &filters)>;
  void SetSaveDialog(SaveDialogFunction dialog) { FSaveDialog = std::move(dialog); }

  // Controls, named as the window's action rules refer to them.
  QListWidget *lvParamList;
  QComboBox *cbReadData;
  QLabel *lbRecordCount;
  QLineEdit *edRecordCount;
  QPushButton *btReadData;
  QPushButton *btStop;
  QCheckBox *cbAutoScroll;
  QPushButton *btMakeReport;
  QPushButton *btMakeCSV;
  QPushButton *btExportTable;
  QTableView *sgArchive;
  QSplitter *spArchive; // the grid and the chart side by side

signals:
  // "Read data" prepared ExtCommands and the grid: start Command::SelectArchiveDevice.
  void ReadDataRequested();
  // "Stop": end the running sequence (the driver's Activated := false).
  void StopRequested();

private:
  ReportDialogResult RunReportDialog(const ReportDialogRequest &request);
  void ApplyColWidths();
  QString RunSaveDialog(const QString &caption, const QString &proposed, const QStringList &filters);

  ArchiveGridModel FGrid;
  ArchivePeriodTable FPeriods;
  ArchiveChartWidget *FChart = nullptr;
  SaveDialogFunction FSaveDialog;
  QString FExportFolder; // where the last table or chart was saved
  ExtCommandList FExtCommands;
  bool FDriverActive = false;
  std::function<ReportDialogResult(const ReportDialogRequest &)> FReportDialog;
  std::function<bool(const QString &)> FOpenFile;
};
