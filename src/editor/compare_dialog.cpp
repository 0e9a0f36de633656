/*
 * Lists the fields in which the shown configuration image differs from a configuration file, and
 * adds the menu action that opens that list. The action asks for a file name, loads the file while
 * collecting problems, shows those problems, and only after a successful load diffs CurrentImage
 * against the file. The dialog only displays the differences it is given, one row each. It deletes
 * itself when closed and is opened without blocking the caller.
 */
#include "editor/compare_dialog.h"

#include "core/settings.h"
#include "editor/mainwindow.h"
#include "image/config_files.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

CompareDialog::CompareDialog(const QList<FieldDifference> &differences, const QString &fileName,
                             QWidget *parent)
    : QDialog(parent) {
  setObjectName("fmCompare");
  setWindowTitle(tr("Compare with %1").arg(QFileInfo(fileName).fileName()));
  auto *layout = new QVBoxLayout(this);
  // With no differences the summary says the two are equal; otherwise it gives the count and the
  // file path with native separators.
  auto *summary =
      new QLabel(differences.isEmpty() ? tr("The shown configuration and the file are equal.")
                                       : tr("%1 field(s) differ between the shown configuration and %2")
                                             .arg(differences.size())
                                             .arg(QDir::toNativeSeparators(fileName)),
                 this);
  summary->setObjectName("lbCompareSummary");
  layout->addWidget(summary);
  FList = new QTreeWidget(this);
  FList->setObjectName("lvDifferences");
  FList->setRootIsDecorated(false);
  FList->setHeaderLabels({tr("Block"), tr("Field"), tr("Shown"), tr("File")});
  // Each difference gives one row, in the order given, with its columns in the order of the Column
  // enum (colBlock .. colFile).
  for (const FieldDifference &d : differences)
    new QTreeWidgetItem(FList, QStringList{d.Block, d.Field, d.Left, d.Right});
  FList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(FList, 1);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(640, 420);
}

namespace {

void CompareWithFile(MainWindow &w) {
  const QString title = QObject::tr("Compare with configuration file");
  const QString filter = QObject::tr("Configuration files (*.defaultConfig);;All files (*)");
  const QString folder = ReadSetting("DefaultConfiguration", ProgramDataFolder());
  // A set FileDialogHook takes the place of the standard open dialog, with the same title, folder
  // and filter.
  const QString name = w.FileDialogHook ? w.FileDialogHook(false, title, folder, "defaultConfig", filter)
                                        : QFileDialog::getOpenFileName(&w, title, folder, filter);
  // An empty name ends the command with nothing loaded or shown.
  if (name.isEmpty())
    return;
  ConfigurationImage file;
  Notices problems;
  const int loaded = LoadConfigurationReporting(name, &file, &problems);
  // Problems are shown before the result is checked, so they appear even when the load fails.
  ShowNotices(w, problems);
  if (loaded != lrOK)
    return;
  auto *dialog = new CompareDialog(DiffImages(CurrentImage, file), name, &w);
  // The dialog lives on the heap and is deleted on close; open() returns at once, so this function
  // ends while the dialog is still up.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

} // namespace

void AddCompareWithFileAction(MainWindow &w) {
  Ui::MainWindow *ui = w.Form();
  auto *compare = new QAction(QObject::tr("Compare with file..."), &w);
  compare->setObjectName("caCompareWithFile");
  compare->setStatusTip(QObject::tr("List the fields in which the shown configuration differs from a file"));
  ui->mnManagement->insertAction(ui->caInfoWindow, compare);
  // The window is captured by reference; the action is the window's child, so the connection
  // cannot outlive it.
  QObject::connect(compare, &QAction::triggered, &w, [&w] { CompareWithFile(w); });
}
