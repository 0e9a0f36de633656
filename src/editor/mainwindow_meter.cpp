// The main window's side of the meter: driver events, meter actions, configuration files, service pages.
#include "editor/mainwindow.h"

#include "editor/pages/archive_page.h"
#include "driver/driver_support.h"
#include "driver/meter_driver.h"
#include "editor/pages/counters_page.h"
#include "editor/pages/devconfig_page.h"
#include "editor/pages/radio_page.h"
#include "ui_mainwindow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char *kStoreTitle = "Išsaugotą prietaiso konfigūraciją";
const char *kRestoreTitle = "Atkurti išsaugotą prietaiso konfigūraciją";
const char *kConfigFilter = "KUVRA prietaisų konfigūracija (*.defaultConfig);;Visi failai (*.*)";

// Reads four bytes as a little-endian number and prints eight upper-case hex digits, zero-padded;
// bytes 78 56 34 12 give "12345678". p must point at four readable bytes.
QString HexText(const uint8_t *p) {
  const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return QString("%1").arg(v, 8, 16, QChar('0')).toUpper();
}

// Takes at most size bytes and stops at the first zero byte, so "AB" followed by a zero in a
// 10-byte field gives "AB". A field with no zero byte yields all size bytes.
QString FieldText(const uint8_t *p, int size) {
  int n = 0;
  while (n < size && p[n])
    ++n;
  return QString::fromLatin1(reinterpret_cast<const char *>(p), n);
}

// Image offsets of the fields ShowDeviceConfiguration shows.
constexpr int kOffBuildTime = 6;
constexpr int kOffDeviceModels = 20;
// HexText reads each of these two fields as four bytes from its offset.
constexpr int kOffFabNumber = 630 + 92;
constexpr int kOffDeviceId = 630 + 96;

} // namespace

// ---- Driver events -------------------------------------------------------------------------

void MainWindow::ShowDeviceConfiguration() {
  // Only an image that holds data and whose model byte is 2 or 3 refreshes the build time, serial
  // number, ID and adjustment pages; otherwise those keep their earlier text. The device page and
  // radio page are refreshed on every call, and the radio page must already be mounted by
  // MountRadioPage.
  const uint8_t *image = ConfigImage();
  if (ImageDataExists(image) && (image[kOffDeviceModels] == 2 || image[kOffDeviceModels] == 3)) {
    const QString buildTime = FieldText(image + kOffBuildTime, 10);
    ui->lbBuildTimeValue->setText(buildTime);
    ui->edMeterSerialNumber->setText(HexText(image + kOffFabNumber));
    ui->edMeterId->setText(HexText(image + kOffDeviceId));
    ShowMBusAdjustmentPages();
  }
  if (FDevConfigPage)
    FDevConfigPage->ShowDeviceConfiguration();
  FRadioPage->BindRadioControls(CurrentImage);
  ChangeMenu = false;
}

// The driver's menu refresh redraws the check marks; the menu then counts as unchanged.
void MainWindow::ShowDeviceMenu() {
  RefreshMBusCheckMarks();
  ChangeMenu = false;
}

// Out-of-range indexes such as -1 or count() are ignored, so FMeterMode and the box keep the last
// valid mode.
void MainWindow::ShowDeviceMode(int index) {
  if (index >= 0 && index < ui->cbHeatmeterMode->count()) {
    FMeterMode = index;
    ui->cbHeatmeterMode->setCurrentIndex(index);
  }
}

void MainWindow::ShowRadioStatus(bool activated) {
  FRadioPage->ShowRadioStatus(activated);
}

void MainWindow::MenuWritten() {
  ChangeMenu = false;
}

// An empty box reports -1, which is returned as 0.
int MainWindow::DeviceModeIndex() {
  return std::max(0, ui->cbHeatmeterMode->currentIndex());
}

bool MainWindow::DeviceIdMode() {
  return ui->rbDeviceID->isChecked();
}

QString MainWindow::AddressFieldText() {
  return ui->ledMBusAddr->text();
}

// nullopt changes nothing. Any model other than dvt_Z8 is treated as dvt_Z7. The box, the editor
// and the stored setting change only when the setting differs, but CurrentDeviceType is set for
// every model found.
void MainWindow::ApplyModelFound(const std::optional<int> &model) {
  if (!model)
    return;
  const MeterType type = *model == dvt_Z8 ? dvt_Z8 : dvt_Z7;
  if (ReadDeviceTypeSetting() != type) {
    ui->cbDevType->setCurrentIndex(type);
    ShowDeviceType(type);
    WriteDeviceTypeSetting(type);
  }
  CurrentDeviceType = type;
}

bool MainWindow::AdvancedMode() {
  return ui->caAdvancedMode->isChecked();
}

void MainWindow::RefreshActions() {
  RefreshActionState();
}

// Runs before a read starts: the adjustment fields show placeholders, the menu counts as
// unchanged, and the radio lists are emptied.
void MainWindow::PrepareConfigurationRead() {
  ClearAdjustmentValues();
  ChangeMenu = false;
  FRadioPage->ClearRadioLists();
}

// The "RF configuration" page fills tbRFconfiguration; it is bound to the image by
// ShowDeviceConfiguration and owns the radio telegram lists until StoreRadioData takes them into
// the image.
void MainWindow::MountRadioPage() {
  // A zero-margin layout makes the page fill the whole tab.
  auto *layout = new QVBoxLayout(ui->tbRFconfiguration);
  layout->setContentsMargins(0, 0, 0, 0);
  FRadioPage = new RadioPage(ui->tbRFconfiguration);
  layout->addWidget(FRadioPage);
}

void MainWindow::StoreRadioData() {
  FRadioPage->StoreRadioData();
}

bool MainWindow::WMBusTelegramConfig() {
  return FRadioPage->WMBusTelegramConfig();
}

void MainWindow::SetWMBusTelegramConfig(bool on) {
  FRadioPage->SetWMBusTelegramConfig(on);
}

// ---- Meter actions -------------------------------------------------------------------------

void MainWindow::caReadConfigurationExecute() {
  // A read starts with no confirmation text, so it never shows the write message.
  FConfirmation.clear();
  FDriver->StartRead();
  RefreshActionState();
}

// A refused adjustment check returns before the driver is touched and leaves FConfirmation
// unchanged. A write that fails to start clears the confirmation.
void MainWindow::caWriteConfigurationVerifiedExecute() {
  if (!ApplyAdjustmentBeforeWrite())
    return;
  FConfirmation = FDriver->StartWrite() ? QStringLiteral("Configuration written") : QString();
  RefreshActionState();
}

// The refresh right after Stop makes the commands follow the stopped state at once.
void MainWindow::caAbortCommunicationExecute() {
  FDriver->Stop();
  RefreshActionState();
}

// ---- Configuration files -------------------------------------------------------------------

QString MainWindow::AskFileName(bool save, const QString &title, const QString &folder,
                             const QString &defaultSuffix, const QString &filter) {
  // With the hook set, its answer is returned as is and no dialog opens.
  if (FileDialogHook)
    return FileDialogHook(save, title, folder, defaultSuffix, filter);
  QFileDialog dialog(this, title, folder, filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving accepts new names; opening allows only existing files. Cancel or an empty selection
  // returns an empty string.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(defaultSuffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  return dialog.selectedFiles().first();
}

// The folder comes from the "DefaultConfiguration" setting and is updated only after a successful
// store, with a trailing slash: saving "C:/cfg/a.defaultConfig" stores "C:/cfg/".
void MainWindow::caSaveConfigurationExecute() {
  const QString folder = ReadSetting("DefaultConfiguration", ProgramDataFolder());
  const QString name = AskFileName(true, kStoreTitle, folder, "defaultConfig", kConfigFilter);
  if (name.isEmpty())
    return;
  QString problem;
  if (!StoreDeviceConfiguration(name, &CurrentImage, FUtcIndex, FBatteryLifeTime, &problem)) {
    MessageBox(MessageKind::Error, problem, mbOK);
    return;
  }
  WriteSetting("DefaultConfiguration", QFileInfo(name).absolutePath() + "/");
}

// Unlike saving, restoring does not update the folder setting. Load notices are shown whether or
// not the load succeeded.
void MainWindow::caRestoreConfigurationExecute() {
  const QString folder = ReadSetting("DefaultConfiguration", ProgramDataFolder());
  const QString name = AskFileName(false, kRestoreTitle, folder, "Config", kConfigFilter);
  if (name.isEmpty())
    return;
  Notices problems;
  const int loaded = LoadConfigurationReporting(name, &CurrentImage, &problems);
  ShowNotices(*this, problems);
  // Order matters: the file values are taken first, then the stored telegrams replay, and only
  // then is the image shown.
  if (loaded == lrOK) {
    TakeFileValues();
    ReceiveStoredTelegrams();
    ShowDeviceConfiguration();
  }
}

void MainWindow::TakeFileValues() {
  // The cast reads UTCIndex as a signed byte, so a stored 255 becomes -1.
  FUtcIndex = static_cast<int8_t>(CurrentImage.UTCIndex);
  FBatteryLifeTime = QString::number(CurrentImage.BatteryLifeTime);
}

// ---- Counters page and archive -------------------------------------------------------------

MeterDriver *MainWindow::MBusDriver() const {
  return FDriver ? FDriver->MBusDriver() : nullptr;
}

void MainWindow::SetupServicePages() {
  // The driver is asked for again on each use, so the pages follow a driver replaced by SetDriver.
  const auto driver = [this] { return MBusDriver(); };
  const auto focusRead = [this] { ui->btReadConfiguration->setFocus(); };
  const auto mount = [](QWidget *tab, QWidget *page) {
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
  };

  FCountersPage = new CountersPage(ui->tbCounters);
  mount(ui->tbCounters, FCountersPage);
  FCountersPage->SetDriverSource(driver);
  connect(FCountersPage, &CountersPage::ServiceStarted, this, focusRead);

  FArchiveView = new ArchiveTab(ui->tbArchive);
  mount(ui->tbArchive, FArchiveView);
  // With no driver, or a read the action refuses, the progress bar is stopped so it does not stay
  // running.
  connect(FArchiveView, &ArchiveTab::ReadDataRequested, this, [this] {
    MeterDriver *drv = MBusDriver();
    const ArchiveRequest request{FArchiveView->PeriodCode(), FArchiveView->SelectionBytes()};
    if (!drv || !ReadArchiveAction(*drv, request))
      StopProgress();
    RefreshActionState();
  });
  // Stopping deactivates the driver instead of calling Stop on the meter actions.
  connect(FArchiveView, &ArchiveTab::StopRequested, this, [this] {
    if (MeterDriver *drv = MBusDriver())
      drv->SetActivated(false);
    RefreshActionState();
  });
  // The archive buttons are polled every 100 ms against the driver's activity. FDriver may be
  // absent, which counts as inactive.
  auto *archiveState = new QTimer(this);
  archiveState->setInterval(100);
  connect(archiveState, &QTimer::timeout, this,
          [this] { FArchiveView->UpdateActionState(FDriver && FDriver->Active()); });
  archiveState->start();

  // The service buttons of the other pages; those mounted later are wired once the window runs.
  WireServiceButtons(this, driver, focusRead);
  QTimer::singleShot(0, this, [this, driver, focusRead] { WireServiceButtons(this, driver, focusRead); });

  connect(ui->rbMBusAddr, &QRadioButton::clicked, this, &MainWindow::rbMBusAddrClick);
  connect(ui->rbDeviceID, &QRadioButton::clicked, this, &MainWindow::rbMBusAddrClick);
  connect(ui->ledMBusAddr, &QLineEdit::textEdited, this, &MainWindow::ledMBusAddrChange);
}

// Both radio buttons land here. Choosing the primary address resets the field to "254" and runs
// ledMBusAddrChange, so the driver and the setting follow.
void MainWindow::rbMBusAddrClick() {
  WriteSetting("SelectAddr", ui->rbMBusAddr->isChecked());
  if (ui->rbMBusAddr->isChecked()) {
    ui->ledMBusAddr->setText("254");
    ledMBusAddrChange();
  }
}

void MainWindow::ledMBusAddrChange() {
  bool ok = false;
  // Surrounding spaces are ignored, so " 12 " gives 12. Text that is not an unsigned number, such
  // as "", "abc" or "-1", is reset to 254.
  uint32_t value = ui->ledMBusAddr->text().trimmed().toUInt(&ok);
  if (!ok) {
    value = 254;
    ui->ledMBusAddr->setText("254");
  }
  // An address above 255 is kept as typed: the next start refuses it ("Bad parameter. Check it").
  if (MeterDriver *drv = MBusDriver())
    drv->SetPrimaryAddress(value);
  // The address is saved even when no driver exists.
  WriteSetting("MBAddr", value, kOpticSection);
}

// These forwarders rely on SetupServicePages having created both pages; no null check is made.
void MainWindow::ShowMeterNumbers(uint32_t fabricationNumber, uint32_t recId, uint8_t recMBusA) {
  FCountersPage->ShowMeterNumbers(fabricationNumber, recId, recMBusA);
}

void MainWindow::ShowCurrentData(const DecodedTelegram &record) {
  FCountersPage->ShowCurrentData(record);
}

void MainWindow::ShowCredits(int index, uint32_t value) {
  FCountersPage->ShowCredits(index, value);
}

void MainWindow::ShowBatteryReplacementDate(const QDateTime &date) {
  FCountersPage->ShowBatteryReplacementDate(date);
}

void MainWindow::BlankShownValues() {
  FCountersPage->BlankShownValues();
}

void MainWindow::AddArchiveRow(const DecodedTelegram &record) {
  FArchiveView->AddArchiveRow(record);
}

void MainWindow::ArchiveFinished() {
  FArchiveView->ArchiveFinished();
}

int MainWindow::ArchiveRecordCount() {
  return FArchiveView->RecordCount();
}
