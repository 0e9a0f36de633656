// "Find meters..." and "Compare with file..." on the real main window, with simulated meters on a
// pseudo-terminal.

#include "driver/meter_driver.h"
#include "editor/meter_actions.h"
#include "editor/mainwindow.h"
#include "editor/compare_dialog.h"
#include "editor/find_meters_dialog.h"
#include "image/config_files.h"
#include "core/settings.h"
#include "link/port_list.h"
#include "metersim.h"
#include "window_test.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>

namespace {

const QString kSample = QStringLiteral(Z7_FIXTURES_DIR "/image/z7_sample.defaultConfig");

class MeterTools : public WindowTest {
protected:
  static QAction *MenuAction(MainWindow &w, const char *name) {
    for (QAction *a : Find<QMenu>(w, "mnManagement")->actions())
      if (a->objectName() == QLatin1String(name))
        return a;
    ADD_FAILURE() << name << " is not in the Management menu";
    return nullptr;
  }
  // Double-clicks `column` of list row `row` as a user does.
  static void DoubleClick(QTreeWidget *list, int row, int column) {
    QTreeWidgetItem *item = list->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    const QRect r = list->visualItemRect(item);
    const QPoint at(list->header()->sectionViewportPosition(column) + 4, r.center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }
};

} // namespace

TEST_F(MeterTools, FindMetersListsTheLineAndFillsTheAddressPanel) {
  MeterSimOptions o;
  o.Baud = 115200;
  o.LatencyMs = 2;
  o.Meters = 3;
  o.Address = 4;
  MeterSim sim(o);
  auto w = StartOnMeter(sim);
  QAction *find = MenuAction(*w, "caFindMeters");
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->text(), "Find meters...");

  // A secondary search finds the meters with their numbers and addresses; the primary scan is the
  // same engine (tested with z7cfg scan). The second time the address is taken.
  for (const int column : {int(FindMetersDialog::colId), int(FindMetersDialog::colMedium)}) {
    find->trigger();
    auto *dialog = w->findChild<FindMetersDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto *wait = Find<QSpinBox>(*dialog, "seAnswerWait");
    EXPECT_EQ(wait->value(), 53) << "330 bit times + 50 ms at 115200 baud";
    wait->setValue(200); // room for a scheduler pause on a loaded machine
    Find<QRadioButton>(*dialog, "rbSecondaryScan")->setChecked(true);
    QTest::mouseClick(Find<QPushButton>(*dialog, "btStartScan"), Qt::LeftButton);
    ASSERT_TRUE(dialog->Scan() && dialog->Scan()->Running())
        << Find<QLabel>(*dialog, "lbScanStep")->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Scan()->Running(); }, 120000));
    QTreeWidget *list = dialog->List();
    ASSERT_EQ(list->topLevelItemCount(), 3) << Find<QLabel>(*dialog, "lbScanStep")->text().toStdString();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(list->topLevelItem(i)->text(FindMetersDialog::colAddress), QString::number(4 + i));
      EXPECT_EQ(list->topLevelItem(i)->text(FindMetersDialog::colId), QString::number(12345678 + i));
      EXPECT_EQ(list->topLevelItem(i)->text(FindMetersDialog::colManufacturer), "KUV");
    }
    EXPECT_TRUE(Find<QLabel>(*dialog, "lbScanStep")->text().startsWith("Done: 3 meter(s) found"))
        << Find<QLabel>(*dialog, "lbScanStep")->text().toStdString();

    if (column == FindMetersDialog::colId) {
      // The number of the second meter into the panel, in device-ID mode.
      DoubleClick(list, 1, column);
      EXPECT_TRUE(Find<QRadioButton>(*w, "rbDeviceID")->isChecked());
      EXPECT_EQ(Find<QLineEdit>(*w, "ledMBusAddr")->text(), "12345679");
      EXPECT_TRUE(w->DeviceIdMode());
      EXPECT_EQ(w->AddressFieldText(), "12345679");
    } else {
      // The address of the third meter, in address mode.
      DoubleClick(list, 2, column);
      EXPECT_TRUE(Find<QRadioButton>(*w, "rbMBusAddr")->isChecked());
      EXPECT_EQ(Find<QLineEdit>(*w, "ledMBusAddr")->text(), "6");
      EXPECT_EQ(w->Driver()->MBusAddress(), 6);
    }
    QTest::qWait(0); // the closed dialog is deleted
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w->findChild<FindMetersDialog *>(), nullptr) << "the double click closes the dialog";
  }
  // F5 now reads the meter chosen last (address 6) on the same port: the scan let the port go.
  Find<QAction>(*w, "caReadConfiguration")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Driver()->Active(); }, 60000));
  EXPECT_EQ(w->MBusDriver()->LastChainEnd(), ChainEnd::Completed) << Messages.join('\n').toStdString();
  EXPECT_EQ(w->MBusDriver()->RecMBusA, 6);
  w->close();
}

// The dialog tells what z7cfg scan tells: a meter answering after the wait is not listed, and the
// scan is incomplete, not done; answers asked for again are counted.
TEST_F(MeterTools, FindMetersSaysWhenTheScanIsIncompleteOrAskedAgain) {
  struct Case {
    const char *Name;
    int LatencyMs;
    QList<SimFault> Faults;
    const char *Begins;   // the step label's first line
    const char *Contains; // and a later line
  };
  const Case cases[] = {
      {"late meter", 300, {}, "Incomplete: 0 meter(s) found", "Scan again with a longer answer wait."},
      {"damaged data", 2, {{SimFault::BadCrc, 2}}, "Done: 1 meter(s) found", "request(s) sent again"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    MeterSimOptions o;
    o.Baud = 115200;
    o.LatencyMs = c.LatencyMs;
    o.Faults = c.Faults;
    MeterSim sim(o);
    auto w = StartOnMeter(sim);
    MenuAction(*w, "caFindMeters")->trigger();
    auto *dialog = w->findChild<FindMetersDialog *>();
    ASSERT_NE(dialog, nullptr);
    Find<QSpinBox>(*dialog, "seAnswerWait")->setValue(200);
    Find<QRadioButton>(*dialog, "rbSecondaryScan")->setChecked(true);
    QTest::mouseClick(Find<QPushButton>(*dialog, "btStartScan"), Qt::LeftButton);
    ASSERT_TRUE(dialog->Scan() && dialog->Scan()->Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Scan()->Running(); }, 60000));
    const QString text = Find<QLabel>(*dialog, "lbScanStep")->text();
    EXPECT_TRUE(text.startsWith(c.Begins)) << text.toStdString();
    EXPECT_TRUE(text.contains(c.Contains)) << text.toStdString();
    dialog->close();
    w->close();
  }
}

TEST_F(MeterTools, CompareWithFileListsTheDifferingFields) {
  MeterSimOptions o;
  o.Baud = 115200;
  MeterSim sim(o);
  auto w = StartOnMeter(sim);
  // The shown configuration: the sample file restored, then one field edited.
  ASSERT_EQ(LoadConfiguration(kSample, &CurrentImage), lrOK);
  ConfigurationImage file = CurrentImage;
  file.MODEL.INFOA._STORED_A1_FIELD = uint8_t(CurrentImage.MODEL.INFOA._STORED_A1_FIELD + 9);
  file.MODEL.FLOWCALIBRATION._DEVICE_CFG.FLOW_QMAX = 7.5f;
  const QString other = FDir.filePath("other.defaultConfig");
  ASSERT_TRUE(StoreDeviceConfiguration(other, &file, file.UTCIndex, QString::number(file.BatteryLifeTime)));

  QStringList asked;
  w->FileDialogHook = [&](bool save, const QString &, const QString &, const QString &, const QString &) {
    EXPECT_FALSE(save);
    asked << other;
    return other;
  };
  QAction *compare = MenuAction(*w, "caCompareWithFile");
  ASSERT_NE(compare, nullptr);
  EXPECT_EQ(compare->text(), "Compare with file...");
  compare->trigger();
  EXPECT_EQ(asked.size(), 1);
  auto *dialog = w->findChild<CompareDialog *>();
  ASSERT_NE(dialog, nullptr);
  QTreeWidget *list = dialog->List();
  EXPECT_EQ(list->headerItem()->text(0), "Block");
  EXPECT_EQ(list->headerItem()->text(1), "Field");
  EXPECT_EQ(list->headerItem()->text(2), "Shown");
  EXPECT_EQ(list->headerItem()->text(3), "File");
  QStringList rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < 4; ++c)
      cells << list->topLevelItem(i)->text(c);
    rows << cells.join('|');
  }
  ASSERT_EQ(rows.size(), 2) << rows.join('\n').toStdString();
  EXPECT_TRUE(rows[0].startsWith("FLOWCALIBRATION|_DEVICE_CFG.FLOW_QMAX|")) << rows[0].toStdString();
  EXPECT_TRUE(rows[0].endsWith("|7.5")) << rows[0].toStdString();
  EXPECT_EQ(rows[1], QStringLiteral("INFOA|_STORED_A1_FIELD|%1|%2")
                         .arg(CurrentImage.MODEL.INFOA._STORED_A1_FIELD)
                         .arg(file.MODEL.INFOA._STORED_A1_FIELD));
  dialog->close();
  w->close();
}
