// The Archive tab: "Read data" prepares ExtCommands and the grid, archive rows reach the grid with
// auto scroll, controls follow the driver state, "Make report" goes through the dialog, the
// settings and the real template resource, and the radio/M-Bus list widgets.

#include "editor/pages/archive_page.h"
#include "editor/pages/record_lists_view.h"
#include "data/report.h"
#include "core/settings.h"
#include "test_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Builds a telegram with `records` records named R1, R2, … that all hold `value`; records start at
// index 1, so Count is records + 1. For example, Telegram(2, "1") gives Count 3 with Rec[1] and
// Rec[2] filled.
std::unique_ptr<DecodedTelegram> Telegram(int records, const QString &value) {
  auto r = std::make_unique<DecodedTelegram>();
  r->Count = records + 1;
  for (int k = 1; k <= records; ++k) {
    r->Rec[k].Name = QString("R%1").arg(k);
    r->Rec[k].Value = value;
  }
  return r;
}

// Members are built in declaration order. Recorder exists before Scope takes its address, and View
// is built after Scope and destroyed before it, so the tab's whole life runs with the recording
// host in place.
class ArchiveView : public ::testing::Test {
protected:
  RecordingHost Recorder;
  ScopedHost Scope{&Recorder};
  ArchiveTab View;
};

TEST_F(ArchiveView, ControlsAndDefaults) {
  EXPECT_EQ(View.lvParamList->count(), kArchiveParamCount);
  EXPECT_EQ(View.lvParamList->item(37)->text(), "Duration of upper  (flow) limit exceed");
  EXPECT_EQ(View.cbReadData->count(), 5);
  EXPECT_EQ(View.cbReadData->currentText(), "Current data");
  EXPECT_EQ(View.edRecordCount->text(), "0");
  EXPECT_EQ(View.lbRecordCount->text(), "Record count:");
  EXPECT_EQ(View.btMakeReport->text(), "Make report");
  EXPECT_FALSE(View.lbRecordCount->isEnabled());
  EXPECT_FALSE(View.btMakeReport->isEnabled());

  // Index 2 is a choice that takes a record count, so the field is enabled; the test also fixes
  // its period code as 0x3050.
  View.cbReadData->setCurrentIndex(2);
  EXPECT_TRUE(View.edRecordCount->isEnabled());
  EXPECT_EQ(View.PeriodCode(), 0x3050);
  // Passing true stands for a busy driver: reading is locked and only Stop is available.
  View.UpdateActionState(true);
  EXPECT_FALSE(View.btReadData->isEnabled());
  EXPECT_TRUE(View.btStop->isEnabled());

  // RecordCount gives 0 for text that is not a number, for a negative number and for an empty
  // field; only "12" reads as 12.
  for (auto [text, n] : {std::pair<const char *, int>{"12", 12}, {"x", 0}, {"-3", 0}, {"", 0}}) {
    View.edRecordCount->setText(text);
    EXPECT_EQ(View.RecordCount(), n) << text;
  }
}

TEST_F(ArchiveView, ReadDataBuildsExtCommandsResetsTheGridAndAsksForTheRead) {
  // The grid starts with two rows so that the reset done by the click can be seen: afterwards it
  // has one row, one column and an empty cell.
  View.AddArchiveRow(*Telegram(2, "1"));
  ASSERT_EQ(View.Grid().RowCount(), 2);
  // Two parameters are checked, the later list item first; the expectations below give the
  // commands Timestamp first.
  View.lvParamList->item(8)->setCheckState(Qt::Checked);
  View.lvParamList->item(0)->setCheckState(Qt::Checked);
  QSignalSpy read(&View, &ArchiveTab::ReadDataRequested);
  QSignalSpy stop(&View, &ArchiveTab::StopRequested);

  View.btReadData->click();
  EXPECT_EQ(read.count(), 1);
  EXPECT_EQ(Recorder.ProgressMax, 100);
  EXPECT_EQ(View.Grid().RowCount(), 1);
  EXPECT_EQ(View.Grid().ColCount(), 1);
  EXPECT_EQ(View.Grid().Cell(0, 0), "");
  ASSERT_EQ(View.ExtCommands().size(), 2);
  EXPECT_EQ(View.ExtCommands()[0].Text, "Timestamp");
  EXPECT_EQ(View.ExtCommands()[1].Text, "Pulse input 1 registers");
  // Both sides are compared as hex text, so a mismatch prints bytes a reader can follow.
  EXPECT_EQ(View.SelectionBytes().toHex(' '), Hex("C8 FF 7F 6D C8 FF 3F 7E").toHex(' '));

  // Stop is enabled only while the tab is told the driver is busy, so the state is set before the
  // click.
  View.UpdateActionState(true);
  View.btStop->click();
  EXPECT_EQ(stop.count(), 1);

  // No answer: "Archive empty".
  View.ArchiveFinished();
  EXPECT_EQ(View.Grid().Cell(0, 0), "Archive empty");
  EXPECT_EQ(View.sgArchive->model()->headerData(0, Qt::Horizontal).toString(), "Archive empty");
}

// Rows pushed through the handler must widen the grid's columns to fit their text and, only with
// auto scroll on, select the newest row.
TEST_F(ArchiveView, RowsArriveThroughTheHandlerWithAutoScroll) {
  DecodedTelegramHandler handler = View.ArchiveRowHandler();
  const auto t = Telegram(3, "a rather long value text");
  handler(nullptr, *t, 0);
  handler(nullptr, *t, 0);
  EXPECT_EQ(View.sgArchive->model()->rowCount(), 2);
  // The view's column width must follow the width the grid model computed for the long value.
  EXPECT_EQ(View.sgArchive->columnWidth(1), View.Grid().ColWidth(1));
  EXPECT_GT(View.sgArchive->columnWidth(1), ArchiveGridModel::kDefaultColWidth);
  EXPECT_TRUE(View.btMakeReport->isEnabled());
  // Auto scroll off: the selection stays where it was.
  EXPECT_FALSE(View.sgArchive->selectionModel()->hasSelection());

  // With auto scroll on, the third row (row 2) ends up as the single selected row.
  View.cbAutoScroll->setChecked(true);
  handler(nullptr, *t, 0);
  const QModelIndexList rows = View.sgArchive->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].row(), 2);
}

TEST_F(ArchiveView, MakeReportUsesTheDialogSettingsAndTemplate) {
  EXPECT_TRUE(ArchiveTab::LoadReportTemplate().startsWith("<html>"));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Index 1 is the type the report names "Hours statistic data".
  View.cbReadData->setCurrentIndex(1);
  // The value "<7>" shows that the report escapes HTML: it has to appear as &lt;7&gt;.
  View.AddArchiveRow(*Telegram(2, "<7>"));

  ReportDialogRequest asked;
  QString opened;
  const QString file = dir.filePath("report.htm");
  // The stub records the request and answers "accepted" with the file and type index 3, which is
  // then stored as FileTypeIndex.
  View.SetReportDialog([&](const ReportDialogRequest &r) {
    asked = r;
    return ReportDialogResult{true, file, 3};
  });
  // The comma expression stores the path and then reports a successful open.
  View.SetFileOpener([&](const QString &f) { return opened = f, true; });
  View.btMakeReport->click();

  EXPECT_EQ(asked.TypeIndex, 1);
  EXPECT_TRUE(asked.FileName.startsWith("Hours statistic data_"));
  // Only the length is compared, because the stamp after the underscore changes with the clock.
  EXPECT_EQ(asked.FileName.size(), QString("Hours statistic data_20240131_142501").size());
  EXPECT_EQ(opened, file);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // The report is UTF-16LE with the byte order mark FF FE, so "<html" appears as 16-bit units.
  EXPECT_TRUE(bytes.startsWith("\xFF\xFE<\0h\0t\0m\0l\0"));
  // The two mark bytes are skipped, and the remaining bytes are read as char16_t units, which is
  // why their count is halved.
  const QString text =
      QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  EXPECT_TRUE(text.contains("&lt;7&gt;"));
  EXPECT_TRUE(text.contains("Hours statistic data"));
  EXPECT_EQ(ReadIniInt("FileTypeIndex", 1), 3);
  const QString folder = ReadIniString("ReportFilePath", "");
  // The stored folder ends with a separator, which is why "/" is appended before comparing.
  EXPECT_EQ(QDir::fromNativeSeparators(folder), dir.path() + "/");

  // The next dialog opens in that folder with that type; cancelling writes nothing.
  QFile::remove(file);
  // A default-built result counts as a cancel. The file was removed first, so its absence
  // afterwards shows that nothing was written.
  View.SetReportDialog([&](const ReportDialogRequest &r) {
    asked = r;
    return ReportDialogResult{};
  });
  View.btMakeReport->click();
  EXPECT_EQ(asked.Folder, folder);
  EXPECT_EQ(asked.TypeIndex, 3);
  EXPECT_FALSE(QFile::exists(file));

  // A failed open of a spreadsheet file.
  View.SetReportDialog([&](const ReportDialogRequest &) { return ReportDialogResult{true, file, 1}; });
  View.SetFileOpener([](const QString &) { return false; });
  View.btMakeReport->click();
  EXPECT_TRUE(QFile::exists(file));
  ASSERT_FALSE(Recorder.Messages.isEmpty());
  EXPECT_EQ(Recorder.Messages.last().Text, "Can't open MS Excel");
}

TEST_F(ArchiveView, ReportTemplateOfTheInstallationComesFirst) {
  QTemporaryDir share;
  ASSERT_TRUE(share.isValid());
  // ASSERT_TRUE inside this lambda returns only from the lambda, not from the test.
  const auto writeTemplate = [&](const QByteArray &bytes) {
    QFile f(share.filePath("report_template.htm"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  const QString builtIn = ArchiveTab::LoadReportTemplate();
  ASSERT_TRUE(builtIn.startsWith("<html>"));
  struct RestoreGuard {
    ~RestoreGuard() { SetInstalledDataFolder(QString()); }
  } restore; // also when an assertion ends the test
  SetInstalledDataFolder(share.path());
  // No file there, then an empty one: the built-in template. A template with text: that one.
  EXPECT_EQ(ArchiveTab::LoadReportTemplate(), builtIn);
  // An empty file counts as no template, and the built-in one is used.
  writeTemplate("");
  EXPECT_EQ(ArchiveTab::LoadReportTemplate(), builtIn);
  const QString own = "<html><body>maker's report</body></html>";
  // The file is written as a byte order mark followed by the raw UTF-16 units of `own`, two bytes
  // each, so it must load back as the same text.
  writeTemplate(QByteArray("\xFF\xFE", 2) +
                QByteArray(reinterpret_cast<const char *>(own.utf16()), own.size() * 2));
  EXPECT_EQ(ArchiveTab::LoadReportTemplate(), own);
  SetInstalledDataFolder(QString());
  EXPECT_EQ(ArchiveTab::LoadReportTemplate(), builtIn);
}

// Two clicks must give two CSV files in the current folder, named by numbers that differ by one,
// with no message raised.
TEST_F(ArchiveView, MakeCsvWritesNumberedDumpsInTheWorkingFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir.path());
  View.btMakeCSVClick();
  View.btMakeCSVClick();
  // The old folder is restored before any assertion, so a failure below cannot leave later tests
  // in the temporary folder.
  QDir::setCurrent(old);
  const QStringList files = QDir(dir.path()).entryList({"*.csv"}, QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 2);
  bool ok1 = false, ok2 = false;
  const int a = QFileInfo(files[0]).baseName().toInt(&ok1), b = QFileInfo(files[1]).baseName().toInt(&ok2);
  EXPECT_TRUE(ok1 && ok2);
  EXPECT_EQ(std::abs(a - b), 1);
  EXPECT_TRUE(Recorder.Messages.isEmpty());
}

TEST(RecordListWidgets, MBusListCheckChangesReachTheMenuBits) {
  MenuSelectionTable menu{};
  bool started = true;
  QTreeWidget list;
  list.setColumnCount(2);
  for (int k = 0; k < 3; ++k) {
    auto *item = new QTreeWidgetItem(&list, {QString("item %1").arg(k)});
    item->setCheckState(0, k == 1 ? Qt::Checked : Qt::Unchecked);
  }
  // The three callbacks give the binding its started flag, the menu table to change and, for each
  // item, its index with bit 0x10.
  MBusListBinding binding(&list, 0x4050,
                          {[&] { return started; }, [&]() -> MenuSelectionTable & { return menu; },
                           [&](QTreeWidgetItem *item) {
                             return MBusListBinding::MenuBits{list.indexOfTopLevelItem(item), uint8_t(0x10)};
                           }});
  QSignalSpy changed(&binding, &MBusListBinding::MenuChanged);
  list.topLevelItem(2)->setCheckState(0, Qt::Checked);
  // Checking item 2 sets that bit in menu[4][2].
  EXPECT_EQ(menu[4][2], 0x10);
  list.topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(menu[4][1], 0x00);
  // setText changes the item without touching its check state, and the signal count must stay at
  // two.
  list.topLevelItem(2)->setText(1, "text only"); // no check change
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[0].at(0).toInt(), 3);
  // Once the started flag is false, a check change neither reaches the menu nor emits MenuChanged.
  started = false;
  list.topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(menu[4][0], 0x00);
  EXPECT_EQ(changed.count(), 2);
}

TEST(RecordListWidgets, RadioListsMarkDifferingRowsAndHandleChecks) {
  QTreeWidget list;
  list.setColumnCount(11);
  // Columns 1–4 are compared with 5–8: `same` matches throughout, while `diff` has 4 against 5 in
  // its last pair.
  auto *same = new QTreeWidgetItem(&list, {"a", "1", "2", "3", "4", "1", "2", "3", "4", "", "hdr"});
  auto *diff = new QTreeWidgetItem(&list, {"b", "1", "2", "3", "4", "1", "2", "3", "5", "", "hdr"});
  auto *delegate = new RadioDiffDelegate(&list);
  list.setItemDelegate(delegate);
  EXPECT_FALSE(RadioDiffDelegate::RowDiffers(list.model()->index(0, 0)));
  // RowDiffers answers for the whole row, whichever column the index names.
  EXPECT_TRUE(RadioDiffDelegate::RowDiffers(list.model()->index(1, 3)));

  QStringList edits;
  auto edit = [&](const QString &text, int column, int index, bool flag) {
    edits << QString("%1|%2|%3|%4").arg(text).arg(column).arg(index).arg(flag);
  };
  diff->setCheckState(0, Qt::Checked);
  RadioListCheckChanged(diff, 1, edit);
  EXPECT_EQ(edits, QStringList{"1|4|1|1"});
  // Unchecking `same` empties its column 10 text, while `diff` keeps its own.
  same->setCheckState(0, Qt::Unchecked);
  RadioListCheckChanged(same, 0, edit);
  EXPECT_EQ(same->text(10), "");
  EXPECT_EQ(diff->text(10), "hdr");
}

} // namespace
