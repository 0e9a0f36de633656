/*
 * Scans the meter line for meters, in a dialog whose choices become the scan's options, and adds
 * the menu action that opens it. FindMeters refuses while the driver is active, builds options
 * from the driver's or the saved port settings, and opens the dialog. StartScan creates a
 * MeterScan whose Progress, MeterFound and Finished signals drive the step label, progress bar and
 * list. Each list row keeps its address and identification text as user data. A double click turns
 * that data into MeterChosen, which the action's handler applies to the address panel.
 */
#include "editor/find_meters_dialog.h"

#include "core/mbus_codec.h"
#include "editor/mainwindow.h"
#include "editor/meter_actions.h"
#include "editor/window_rules.h"
#include "link/serial_line.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

FindMetersDialog::FindMetersDialog(const MeterScan::ScanOptions &options, QWidget *parent)
    : QDialog(parent), FOptions(options) {
  setObjectName("fmFindMeters");
  setWindowTitle(tr("Find meters"));
  auto *layout = new QVBoxLayout(this);
  auto *modes = new QHBoxLayout;
  FPrimary = new QRadioButton(tr("Primary addresses 0-250"), this);
  FPrimary->setObjectName("rbPrimaryScan");
  FSecondary = new QRadioButton(tr("Secondary search (identification numbers)"), this);
  FSecondary->setObjectName("rbSecondaryScan");
  (options.Mode == MeterScan::Secondary ? FSecondary : FPrimary)->setChecked(true);
  modes->addWidget(FPrimary);
  modes->addWidget(FSecondary);
  modes->addStretch();
  auto *waitLabel = new QLabel(tr("Answer wait, ms:"), this);
  FWait = new QSpinBox(this);
  FWait->setObjectName("seAnswerWait");
  FWait->setRange(1, 10000);
  // EN 13757-2: a meter answers within 330 bit times + 50 ms; a slow converter may need more.
  FWait->setValue(options.ResponseTimeOutMs > 0 ? options.ResponseTimeOutMs
                                                : MeterScan::StandardResponseTimeOutMs(options.Baud));
  waitLabel->setBuddy(FWait);
  modes->addWidget(waitLabel);
  modes->addWidget(FWait);
  layout->addLayout(modes);
  FStep = new QLabel(tr("Port %1").arg(options.Port), this);
  FStep->setObjectName("lbScanStep");
  layout->addWidget(FStep);
  FBar = new QProgressBar(this);
  FBar->setObjectName("pbScan");
  FBar->setRange(0, 100);
  FBar->setValue(0);
  layout->addWidget(FBar);
  FList = new QTreeWidget(this);
  FList->setObjectName("lvFoundMeters");
  FList->setRootIsDecorated(false);
  FList->setHeaderLabels({tr("Address"), tr("Device ID"), tr("Manufacturer"), tr("Version"), tr("Medium")});
  FList->setToolTip(
      tr("Double click: the address (or, on the Device ID, the number) goes to the address panel"));
  layout->addWidget(FList, 1);
  auto *buttons = new QDialogButtonBox(this);
  FStart = buttons->addButton(tr("Start"), QDialogButtonBox::ActionRole);
  FStart->setObjectName("btStartScan");
  FStop = buttons->addButton(tr("Stop"), QDialogButtonBox::ActionRole);
  FStop->setObjectName("btStopScan");
  FStop->setEnabled(false);
  buttons->addButton(QDialogButtonBox::Close);
  layout->addWidget(buttons);
  resize(560, 380);

  connect(FStart, &QPushButton::clicked, this, &FindMetersDialog::StartScan);
  // FScan is null until the first Start press; Stop is disabled until then as well.
  connect(FStop, &QPushButton::clicked, this, [this] {
    if (FScan)
      FScan->Stop();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &FindMetersDialog::reject);
  connect(FList, &QTreeWidget::itemDoubleClicked, this, &FindMetersDialog::OnDoubleClick);
}

FindMetersDialog::~FindMetersDialog() = default;

bool FindMetersDialog::StartScan() {
  // A running scan is not restarted; the call reports success.
  if (FScan && FScan->Running())
    return true;
  // A previous scan that has finished, or failed to start, is deleted here. Its signal connections
  // go with it, so its late signals cannot reach the new list.
  delete FScan;
  FList->clear();
  MeterScan::ScanOptions o = FOptions;
  // Only the mode and the answer wait come from the controls; port, baud and silence stay as in
  // FOptions.
  o.Mode = FSecondary->isChecked() ? MeterScan::Secondary : MeterScan::Primary;
  o.ResponseTimeOutMs = FWait->value();
  FScan = new MeterScan(o, this);
  connect(FScan, &MeterScan::Progress, this, [this](const QString &step, int percent, int found) {
    FBar->setValue(percent);
    FStep->setText(tr("%1 - %2 found").arg(step).arg(found));
  });
  connect(FScan, &MeterScan::MeterFound, this, &FindMetersDialog::OnFound);
  connect(FScan, &MeterScan::Finished, this, &FindMetersDialog::OnFinished);
  QString error;
  Notices problems;
  // On failure the controls stay enabled and FScan stays set but not running, so the next
  // StartScan deletes it.
  if (!FScan->Start(&error, &problems)) {
    ShowNotices(Host(), problems);
    FStep->setText(error);
    return false;
  }
  // Start, mode and wait stay disabled until OnFinished, so the options cannot change during a
  // scan.
  FStart->setEnabled(false);
  FStop->setEnabled(true);
  FPrimary->setEnabled(false);
  FSecondary->setEnabled(false);
  FWait->setEnabled(false);
  return true;
}

void FindMetersDialog::OnFound(const FoundMeter &m) {
  auto *item = new QTreeWidgetItem(FList);
  // A negative address means the meter has none and shows "-".
  item->setText(colAddress, m.Address >= 0 ? QString::number(m.Address) : QStringLiteral("-"));
  // The ID is shown when the BCD number is nonzero or data was read; otherwise "-".
  item->setText(colId, m.IdBcd != 0 || m.HasData ? m.IdText() : QStringLiteral("-"));
  if (m.HasData) {
    item->setText(colManufacturer, mbus::ManufacturerText(m.Manufacturer));
    item->setText(colVersion, QString::number(m.Version));
    item->setText(colMedium, MediumName(m.Medium));
  }
  // User data keeps the raw address and an empty ID text for "no ID", so OnDoubleClick need not
  // parse the shown text.
  item->setData(colAddress, Qt::UserRole, m.Address);
  item->setData(colId, Qt::UserRole, m.IdBcd != 0 || m.HasData ? m.IdText() : QString());
}

void FindMetersDialog::OnFinished(bool completed) {
  FStart->setEnabled(true);
  FStop->setEnabled(false);
  FPrimary->setEnabled(true);
  FSecondary->setEnabled(true);
  FWait->setEnabled(true);
  const int found = FList->topLevelItemCount();
  // Not completed with late answers reads "Incomplete"; not completed without them reads
  // "Stopped". The late-answer note is added either way, even after "Done".
  QString text = completed                      ? tr("Done: %1 meter(s) found").arg(found)
                 : FScan->LateAnswers() > 0 ? tr("Incomplete: %1 meter(s) found").arg(found)
                                            : tr("Stopped: %1 meter(s) found").arg(found);
  if (FScan->LateAnswers() > 0)
    text += tr("\n%1 answer(s) came after the answer wait of %2 ms and were dropped: meters that answer "
               "this late are not listed. Scan again with a longer answer wait.")
                .arg(FScan->LateAnswers())
                .arg(FScan->ResponseTimeOutMs());
  if (FScan->Repeats() > 0)
    text += tr("\n%1 request(s) sent again for a missing, garbled or late answer").arg(FScan->Repeats());
  // Each conflict text from the scan goes on a line of its own.
  for (const QString &c : FScan->Conflicts())
    text += QStringLiteral("\n") + c;
  FStep->setText(text);
}

void FindMetersDialog::OnDoubleClick(QTreeWidgetItem *item, int column) {
  if (!item)
    return;
  const int address = item->data(colAddress, Qt::UserRole).toInt();
  const QString id = item->data(colId, Qt::UserRole).toString();
  // The ID is used when the ID column is clicked and an ID exists, or when the row has no primary
  // address. For example, address -1 with an ID gives byId from any column; address 5 clicked on
  // Manufacturer gives byId false and emits 5.
  const bool byId = (column == colId && !id.isEmpty()) || address < 0;
  // No address and no ID: the click does nothing and the dialog stays open.
  if (byId && id.isEmpty())
    return;
  emit MeterChosen(address, id, byId);
  accept();
}

// Stopping here makes the Close button and Escape end a running scan before the dialog goes.
void FindMetersDialog::reject() {
  if (FScan)
    FScan->Stop();
  QDialog::reject();
}

namespace {

void FindMeters(MainWindow &w) {
  // A scan needs the line, so it is refused while the driver communicates.
  if (w.Driver() && w.Driver()->Active()) {
    w.MessageBox(MessageKind::Warning, QObject::tr("Stop the communication first."), mbOK);
    return;
  }
  MeterScan::ScanOptions o;
  const PortSettings port = w.Driver() ? w.Driver()->CurrentPortSettings() : ReadPortSettings();
  o.Port = port.Port;
  // The stored baud index is clamped to 0 .. BaudRateCount-1 before conversion, so an out-of-range
  // setting maps to the nearest end.
  o.Baud = BaudRateValue(BaudRateSetting(std::clamp(port.Baudrate, 0, BaudRateCount - 1)));
  o.SilenceMs = port.TimeoutMs;
  auto *dialog = new FindMetersDialog(o, &w);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &FindMetersDialog::MeterChosen, &w,
                   [&w](int address, const QString &id, bool byId) {
                     Ui::MainWindow *ui = w.Form();
                     if (byId) {
                       ui->rbDeviceID->setChecked(true);
                       w.rbMBusAddrClick();
                       ui->ledMBusAddr->setText(id);
                     } else {
                       ui->rbMBusAddr->setChecked(true);
                       w.rbMBusAddrClick();
                       ui->ledMBusAddr->setText(QString::number(address));
                       w.ledMBusAddrChange();
                     }
                   });
  dialog->open();
}

} // namespace

void AddFindMetersAction(MainWindow &w) {
  Ui::MainWindow *ui = w.Form();
  auto *find = new QAction(QObject::tr("Find meters..."), &w);
  find->setObjectName("caFindMeters");
  find->setStatusTip(QObject::tr("Find the meters on the line by primary address or identification number"));
  ui->mnManagement->insertAction(ui->caInfoWindow, find);
  QObject::connect(find, &QAction::triggered, &w, [&w] { FindMeters(w); });
}
