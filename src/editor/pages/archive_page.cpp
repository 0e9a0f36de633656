/*
 * Builds the archive tab and ties the read, the grid, the period table and the chart together. A
 * read starts in btReadDataClick: it clears the grid and period table, builds FExtCommands from
 * the checked parameters and emits ReadDataRequested. Each decoded telegram then comes back
 * through ArchiveRowHandler into AddArchiveRow, which feeds both FGrid and FPeriods; the period
 * table in turn redraws the chart through its Changed signal. UpdateActionState recomputes the
 * enabled controls from the driver flag and the amount of data after each row. The report, table
 * export and chart save handlers each ask for a file through a replaceable dialog function and
 * report failures through Host().
 */
#include "editor/pages/archive_page.h"

#include "core/atomic_file.h"
#include "core/host.h"
#include "editor/pages/archive_chart.h"
#include "data/report.h"
#include "image/config_files.h"
#include "image/config_image.h"
#include "core/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

// Q_INIT_RESOURCE may only be used at global namespace scope, hence this function outside the
// anonymous namespace; it registers the built-in report resource before LoadReportTemplate reads
// it.
static void InitReportResource() {
  Q_INIT_RESOURCE(report);
}

namespace {

// Filter order matches kReportSuffixes and the report type index minus one: filter k pairs with
// suffix k and type k + 1.
const QStringList &ReportFilters() {
  static const QStringList filters = {QStringLiteral("MS Excel format (*.xls)"),
                                      QStringLiteral("MS Word format (*.doc)"),
                                      QStringLiteral("HTML format (*.htm)")};
  return filters;
}
const char *const kReportSuffixes[] = {"xls", "doc", "htm"};

} // namespace

ArchiveTab::ArchiveTab(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tbArchive"));
  lvParamList = new QListWidget(this);
  lvParamList->setObjectName(QStringLiteral("lvParamList"));
  // One unchecked item per kArchiveParams entry, in that order; btReadDataClick reads the check
  // states back by the same position.
  for (const PLV6ExtParams &p : kArchiveParams) {
    auto *item = new QListWidgetItem(QString::fromLatin1(p.Name), lvParamList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }

  cbReadData = new QComboBox(this);
  cbReadData->setObjectName(QStringLiteral("cbReadData"));
  // The combo index is the period index that PeriodIndex, PeriodCode and the period table all use.
  for (const ArchivePeriodInfo &period : kArchivePeriods)
    cbReadData->addItem(QString::fromLatin1(period.ListName));
  cbReadData->setCurrentIndex(0);

  lbRecordCount = new QLabel(QStringLiteral("Record count:"), this);
  lbRecordCount->setObjectName(QStringLiteral("lbRecordCount"));
  edRecordCount = new QLineEdit(QStringLiteral("0"), this);
  edRecordCount->setObjectName(QStringLiteral("edRecordCount"));
  lbRecordCount->setBuddy(edRecordCount);
  btReadData = new QPushButton(QStringLiteral("Read data"), this);
  btReadData->setObjectName(QStringLiteral("btReadData"));
  btStop = new QPushButton(QStringLiteral("Stop"), this);
  btStop->setObjectName(QStringLiteral("btStop"));
  cbAutoScroll = new QCheckBox(QStringLiteral("Auto scroll"), this);
  cbAutoScroll->setObjectName(QStringLiteral("cbAutoScroll"));
  btMakeReport = new QPushButton(QStringLiteral("Make report"), this);
  btMakeReport->setObjectName(QStringLiteral("btMakeReport"));
  btMakeCSV = new QPushButton(QStringLiteral("Make CSV"), this);
  btMakeCSV->setObjectName(QStringLiteral("btMakeCSV"));
  btMakeCSV->setVisible(false); // shown with the test panels in advanced mode
  btExportTable = new QPushButton(QStringLiteral("Export table"), this);
  btExportTable->setObjectName(QStringLiteral("btExportTable"));
  btExportTable->setToolTip(
      QStringLiteral("One line per period: timestamp, then one column per quantity (CSV)"));

  sgArchive = new QTableView(this);
  sgArchive->setObjectName(QStringLiteral("sgArchive"));
  // FGrid is a member of the tab, so it lives as long as the view that shows it.
  sgArchive->setModel(&FGrid);
  sgArchive->verticalHeader()->hide();
  sgArchive->setSelectionBehavior(QAbstractItemView::SelectRows);
  sgArchive->setSelectionMode(QAbstractItemView::SingleSelection);
  sgArchive->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgArchive->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  sgArchive->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Lets the grid model measure text in the table's font to size its columns, which it reports
  // through ColWidthChanged.
  FGrid.SetTextWidth(
      [this](const QString &text) { return QFontMetrics(sgArchive->font()).horizontalAdvance(text); });

  auto *controls = new QGridLayout;
  controls->addWidget(cbReadData, 0, 0, 1, 2);
  controls->addWidget(lbRecordCount, 1, 0);
  controls->addWidget(edRecordCount, 1, 1);
  controls->addWidget(btReadData, 2, 0);
  controls->addWidget(btStop, 2, 1);
  controls->addWidget(cbAutoScroll, 3, 0, 1, 2);
  controls->addWidget(btMakeReport, 4, 0, 1, 2);
  controls->addWidget(btExportTable, 5, 0, 1, 2);
  controls->addWidget(btMakeCSV, 6, 0, 1, 2);
  auto *left = new QVBoxLayout;
  left->addLayout(controls);
  left->addWidget(lvParamList, 1);

  // The chart keeps a reference to FPeriods, a member of this tab, and redraws on its changes.
  FChart = new ArchiveChartWidget(FPeriods, this);
  spArchive = new QSplitter(Qt::Horizontal, this);
  spArchive->setObjectName(QStringLiteral("spArchive"));
  spArchive->addWidget(sgArchive);
  spArchive->addWidget(FChart);
  spArchive->setStretchFactor(0, 1);
  spArchive->setStretchFactor(1, 1);
  spArchive->setChildrenCollapsible(false);
  auto *layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addWidget(spArchive, 1);
  // Export table and Save chart both start in this folder until one of them saves elsewhere.
  FExportFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

  connect(btReadData, &QPushButton::clicked, this, &ArchiveTab::btReadDataClick);
  connect(btStop, &QPushButton::clicked, this, &ArchiveTab::btStopClick);
  connect(btMakeReport, &QPushButton::clicked, this, &ArchiveTab::btMakeReportClick);
  connect(btMakeCSV, &QPushButton::clicked, this, &ArchiveTab::btMakeCSVClick);
  connect(btExportTable, &QPushButton::clicked, this, &ArchiveTab::btExportTableClick);
  connect(FChart->btSaveChart, &QPushButton::clicked, this, &ArchiveTab::btSaveChartClick);
  // Changing the period re-evaluates whether the record count is enabled, keeping the current
  // driver state.
  connect(cbReadData, &QComboBox::currentIndexChanged, this, [this] { UpdateActionState(FDriverActive); });
  connect(&FGrid, &ArchiveGridModel::ColWidthChanged, sgArchive, &QTableView::setColumnWidth);
  // After a model reset, the view's column widths are set again from the model's stored widths.
  connect(&FGrid, &QAbstractItemModel::modelReset, this, &ArchiveTab::ApplyColWidths);

  ApplyColWidths();
  UpdateActionState(false);
}

void ArchiveTab::ApplyColWidths() {
  for (int c = 0; c < FGrid.ColCount(); ++c)
    sgArchive->setColumnWidth(c, FGrid.ColWidth(c));
}

int ArchiveTab::PeriodIndex() const {
  return cbReadData->currentIndex();
}

// Falls back to the code of apCurrent when the box has no valid selection, such as index −1 for an
// empty box.
uint16_t ArchiveTab::PeriodCode() const {
  const int k = PeriodIndex();
  return k >= 0 && k < kPeriodCount ? PeriodSelectionCode(k) : PeriodSelectionCode(apCurrent);
}

QString ArchiveTab::PeriodText() const {
  return cbReadData->currentText();
}

int ArchiveTab::RecordCount() const {
  bool ok = false;
  const int n = edRecordCount->text().trimmed().toInt(&ok);
  // Example: " 25 " gives 25, while "abc", "0" or "-3" give 0.
  return ok && n > 0 ? n : 0;
}

bool ArchiveTab::AddArchiveRow(const DecodedTelegram &record) {
  // The grid and the period table both get every telegram, in that order, but only the grid's
  // result is returned. With auto scroll on, the last row is then selected and shown.
  const bool result = FGrid.AddArchiveRow(record);
  FPeriods.AddTelegram(record);
  if (cbAutoScroll->isChecked() && FGrid.rowCount() > 0) {
    sgArchive->selectRow(FGrid.rowCount() - 1);
    sgArchive->scrollToBottom();
  }
  UpdateActionState(FDriverActive);
  return result;
}

DecodedTelegramHandler ArchiveTab::ArchiveRowHandler() {
  // Ignores the sender and the tag and returns 1 when the grid accepted the row, else 0.
  return [this](QObject *, const DecodedTelegram &record, int) -> uint8_t {
    return AddArchiveRow(record) ? 1 : 0;
  };
}

void ArchiveTab::ArchiveFinished() {
  FGrid.MarkIfEmpty();
}

void ArchiveTab::UpdateActionState(bool driverActive) {
  FDriverActive = driverActive;
  btReadData->setEnabled(!driverActive);
  btStop->setEnabled(driverActive);
  // Record count applies only to period indexes above 0.
  const bool statistic = PeriodIndex() > 0;
  lbRecordCount->setEnabled(statistic);
  edRecordCount->setEnabled(statistic);
  // A report needs RowCount above 1; a table export needs at least one period row.
  btMakeReport->setEnabled(FGrid.RowCount() > 1);
  btExportTable->setEnabled(!FPeriods.Rows().isEmpty());
  // Follows the drawn points, not the rows: period rows with no timestamped finite value leave
  // Save chart disabled.
  FChart->btSaveChart->setEnabled(FChart->PointCount() > 0);
}

void ArchiveTab::btReadDataClick() {
  FGrid.Reset();
  // The period table takes the period chosen now, which the chart uses for padding, label format
  // and unit names.
  FPeriods.Clear(PeriodIndex());
  std::array<bool, kArchiveParamCount> checked{};
  // Parameters beyond the list length stay false, as the array is value-initialised.
  for (int k = 0; k < kArchiveParamCount && k < lvParamList->count(); ++k)
    checked[k] = lvParamList->item(k)->checkState() == Qt::Checked;
  FExtCommands = BuildExtCommands(checked);
  StartProgress(100);
  // FDriverActive is passed unchanged: the driver starts only when the window handles
  // ReadDataRequested.
  UpdateActionState(FDriverActive);
  emit ReadDataRequested();
}

void ArchiveTab::btStopClick() {
  emit StopRequested();
}

QString ArchiveTab::LoadReportTemplate() {
  // An installation's own template comes first; the built-in one serves the build folder.
  const QString installed = InstalledDataFile(QStringLiteral("report_template.htm"));
  // An installed file that is missing or reads as empty falls through to the built-in resource.
  if (!installed.isEmpty()) {
    const QString text = LoadResourceText(installed);
    if (!text.isEmpty())
      return text;
  }
  InitReportResource();
  return LoadResourceText(QString::fromLatin1(kReportResource));
}

ReportDialogResult ArchiveTab::RunReportDialog(const ReportDialogRequest &request) {
  QFileDialog dialog(this, QStringLiteral("Save report"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(ReportFilters());
  dialog.setDirectory(request.Folder);
  // Clamped to 1..3 so one of the three filters is always chosen; e.g. 5 selects the HTML filter.
  const int index = std::clamp(request.TypeIndex, 1, 3);
  dialog.selectNameFilter(ReportFilters()[index - 1]);
  dialog.setDefaultSuffix(QString::fromLatin1(kReportSuffixes[index - 1]));
  dialog.selectFile(request.FileName);
  // Switching filters switches the default suffix too, so a name typed without an extension gets
  // the chosen type's one.
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
    const qsizetype k = ReportFilters().indexOf(filter);
    if (k >= 0)
      dialog.setDefaultSuffix(QString::fromLatin1(kReportSuffixes[k]));
  });
  ReportDialogResult result;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return result;
  result.Accepted = true;
  result.FileName = dialog.selectedFiles().constFirst();
  // indexOf returns −1 for an unknown filter, so TypeIndex becomes 0 and falls back to the
  // request's clamped index.
  result.TypeIndex = int(ReportFilters().indexOf(dialog.selectedNameFilter())) + 1;
  if (result.TypeIndex < 1)
    result.TypeIndex = index;
  return result;
}

void ArchiveTab::btMakeReportClick() {
  // The first report goes to the program's folder; an installed program's folder is usually not
  // writable, so the user's documents folder stands in for it.
  QString folder = QCoreApplication::applicationDirPath();
  if (!QFileInfo(folder).isWritable())
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ReportDialogRequest request;
  request.Folder =
      ReadIniString(QStringLiteral("ReportFilePath"), QDir::toNativeSeparators(folder + QLatin1Char('/')));
  request.TypeIndex = ReadIniInt(QStringLiteral("FileTypeIndex"), 1);
  // A stored type index outside 1..3 resets to 1.
  if (request.TypeIndex < 1 || request.TypeIndex > 3)
    request.TypeIndex = 1;
  request.FileName = ProposedReportName(PeriodText(), QDateTime::currentDateTime());

  // A dialog set with SetReportDialog replaces the file dialog.
  const ReportDialogResult chosen = FReportDialog ? FReportDialog(request) : RunReportDialog(request);
  if (!chosen.Accepted || chosen.FileName.isEmpty())
    return;
  // The type is stored before the report is written; the folder is stored only after MakeReport
  // returns, whatever problems it reported.
  WriteIniSetting(QStringLiteral("FileTypeIndex"), chosen.TypeIndex);
  // By default the written report is opened with the desktop's associated program.
  auto open = FOpenFile ? FOpenFile : [](const QString &file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
  };
  Notices problems;
  MakeReport(chosen.TypeIndex, chosen.FileName, PeriodText(), {&FGrid}, LoadReportTemplate(), open,
             QDateTime::currentDateTime(), &problems);
  ShowNotices(Host(), problems);
  WriteIniSetting(QStringLiteral("ReportFilePath"),
                  QDir::toNativeSeparators(QFileInfo(chosen.FileName).absolutePath() + QLatin1Char('/')));
}

void ArchiveTab::btMakeCSVClick() {
  const QString fileName = NextMakeCsvFileName();
  if (!StoreConfigurationCSV(fileName, CurrentImage))
    Host().MessageBox(MessageKind::Error,
                      QStringLiteral("Can't write %1").arg(QFileInfo(fileName).absoluteFilePath()));
}

QString ArchiveTab::RunSaveDialog(const QString &caption, const QString &proposed,
                                  const QStringList &filters) {
  // A function set with SetSaveDialog replaces the file dialog; otherwise the first filter is
  // preselected.
  if (FSaveDialog)
    return FSaveDialog(caption, proposed, filters);
  QString selected = filters.value(0);
  return QFileDialog::getSaveFileName(this, caption, proposed, filters.join(QStringLiteral(";;")), &selected);
}

void ArchiveTab::btExportTableClick() {
  const QString proposed =
      QDir(FExportFolder).filePath(ProposedReportName(PeriodText(), QDateTime::currentDateTime()) + ".csv");
  QString fileName =
      RunSaveDialog(QStringLiteral("Export table"), proposed, {QStringLiteral("CSV file (*.csv)")});
  if (fileName.isEmpty())
    return;
  // Only a name with no extension gets .csv; any other extension is kept as typed.
  if (QFileInfo(fileName).suffix().isEmpty())
    fileName += QStringLiteral(".csv");
  QString error;
  // The tidy CSV is written as UTF-8 in one piece; on failure the message shows the native
  // absolute path and WriteFileAtomically's error text.
  if (!WriteFileAtomically(fileName, FPeriods.TidyCsv().toUtf8(), &error)) {
    Host().MessageBox(MessageKind::Error,
                      QStringLiteral("Can't write %1\r%2")
                          .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()), error));
    return;
  }
  // The export folder moves only after a successful write.
  FExportFolder = QFileInfo(fileName).absolutePath();
}

void ArchiveTab::btSaveChartClick() {
  QStringList filters{QStringLiteral("PNG image (*.png)")};
  // The SVG filter is offered only where SaveChart can write SVG.
  if (ArchiveChartWidget::SvgAvailable())
    filters << QStringLiteral("SVG image (*.svg)");
  const QString proposed =
      QDir(FExportFolder).filePath(ProposedReportName(PeriodText(), QDateTime::currentDateTime()) + ".png");
  QString fileName = RunSaveDialog(QStringLiteral("Save chart"), proposed, filters);
  if (fileName.isEmpty())
    return;
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  // A name ending in neither png nor svg gets .png appended, so "chart.jpg" becomes
  // "chart.jpg.png". A .svg name in a build without SVG still reaches SaveChart, which reports
  // that SVG is not available.
  if (suffix != QLatin1String("png") && suffix != QLatin1String("svg"))
    fileName += QStringLiteral(".png");
  QString error;
  if (!FChart->SaveChart(fileName, &error)) {
    Host().MessageBox(MessageKind::Error,
                      QStringLiteral("Can't write %1\r%2")
                          .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()), error));
    return;
  }
  FExportFolder = QFileInfo(fileName).absolutePath();
}
