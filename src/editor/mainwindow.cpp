/*
 * Implements the main window, which also acts as host: pages and the driver reach message boxes,
 * status panels and progress through it, and the hooks, when set, take the place of the message
 * box, password dialog and options dialog or also receive status text. The constructor builds
 * menus, actions, pages and the driver in order, loads the last configuration, then lets a 100 ms
 * timer recompute every action's state from the window, the image and the update manager. Page
 * changes pass a guard that may ask the advanced-user password. Closing asks first while the
 * driver is busy and stores the configuration, and destruction saves the window placement once.
 */
#include "editor/mainwindow.h"

#include "driver/meter_driver.h"
#include "editor/compare_dialog.h"
#include "editor/find_meters_dialog.h"
#include "editor/inert_commands.h"
#include "editor/pages/adjustment_page.h"
#include "editor/pages/archive_page.h"
#include "editor/pages/counters_page.h"
#include "editor/pages/devconfig_page.h"
#include "editor/pages/mbusconfig_page.h"
#include "editor/pages/radio_page.h"
#include "editor/passworddialog.h"
#include "editor/statusbar.h"
#include "editor/styles.h"
#include "link/gui/options_dialog.h"
#include "log/logwindow.h"
#include "ui_mainwindow.h"
#include "update/update_rules.h"

#include <QAbstractItemModel>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>
#include <utility>

namespace {

// How long a confirmation ("Configuration written") stays in the hint panel.
constexpr int kConfirmationMs = 5000;

// MessageBox turns each "\r" into a line break.
const char *kProcessInProgress = "Process in progress.\rDo you want to stop it?";

// Stored captions of the actions whose toolbar form breaks the line at "\r"; menus show them on
// one line (the action's text).
const struct {
  const char *Action;
  const char *Caption;
} kCaptions[] = {{"caReadConfiguration", "Read \rconfiguration"},
                 {"caWriteConfigurationVerified", "Write \rconfiguration"},
                 {"caAbortCommunication", "Stop\r communication"},
                 {"caProgramSettings", "Program \rsettings"},
                 {"caSaveConfiguration", "Store \rconfiguration"},
                 {"caRestoreConfiguration", "Restore \rconfiguration"},
                 {"caWriteConfiguration", "Store \rconfiguration"},
                 {"caCheckUpdates", "Check\r updates"}};

// The toolbar form of an action's stored caption: "\r" breaks the line.
QString ButtonCaption(const QAction *action) {
  // The "caption" property is set in WireActions (or ActionStateCreate). Without it the action's
  // plain text is used.
  const QVariant caption = action->property("caption");
  const QString text = caption.isValid() ? caption.toString() : action->text();
  // Example: "Stop\r communication" splits into "Stop" and " communication", both are trimmed, and
  // the join gives "Stop\ncommunication".
  QStringList lines = text.split('\r');
  for (QString &l : lines)
    l = l.trimmed();
  return lines.join('\n');
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>()) {
  ui->setupUi(this);
  // The window becomes host before SetUpWindow builds the pages and loads the configuration. The
  // destructor unregisters it only after the placement is saved.
  SetHost(this);
  SetUpWindow();
}

MainWindow::~MainWindow() {
  // Guarded by FDestroyed, so it does its work only once even if it is reached again.
  ReleaseAndSavePlacement();
  SetHost(nullptr);
}

void MainWindow::SetUpWindow() {
  BuildStyleMenu();
  WireActions();
  AddFindMetersAction(*this);
  AddCompareWithFileAction(*this);
  Form()->mnManagement->insertSeparator(Form()->caInfoWindow);
  // The returned list is not kept: the actions live on as children of the window.
  CreateInertActions(this); // present for orientation, connected to nothing
  MountMBusAdjustmentPages();
  MountRadioPage();

  // Centre in the work area.
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // defLeft and defTop keep this centred position as the fallback that RestoreWindowPosition
    // uses on the first show.
    resize(InitialWindowSize(area, size()));
    const QPoint p = area.topLeft() + CentredPosition(area, size());
    defLeft = p.x();
    defTop = p.y();
    move(defLeft, defTop);
    // The lambda keeps the screen pointer to read its colour depth. The message reads
    // width×height×depth of the new geometry.
    connect(screen, &QScreen::geometryChanged, this, [this, screen](const QRect &g) {
      MessageBox(MessageKind::Information, QString("The screen resolution has changed to %1×%2×%3.")
                                            .arg(g.width())
                                            .arg(g.height())
                                            .arg(screen->depth()));
    });
  }

  setWindowTitle(MainCaption(Z7_VERSION, ProgramBuildTime()));

  const StartupSettings settings = ReadStartupSettings();
  CurrentDeviceType = settings.DeviceType;
  ShowDeviceType(CurrentDeviceType);

  // The driver is built for the stored port. Its M-Bus address is read just below, so this must
  // come first.
  SetDriver(CreateMeterActions(settings.Port));

  ui->rbMBusAddr->setChecked(settings.SelectAddr);
  ui->rbDeviceID->setChecked(!settings.SelectAddr);
  ui->ledMBusAddr->setText(QString::number(FDriver->MBusAddress()));
  SetupServicePages();

  ui->lbBuildTime->hide();
  ui->lbBuildTimeValue->hide();
  // Plain assignment clears every other status bit and leaves only the request to recompute the
  // communication text.
  StatusWord() = sbRecomputeCommStatus;
  ui->pnDeviceMBus_or_ID->show();
  ui->pnHeatmeterMode->show();
  ui->pcConfigurationPages->setCurrentIndex(pgDeviceConfiguration);
  // FPageTag holds the last page the guard allowed. pcConfigurationPagesChange goes back to it
  // when a change is refused.
  FPageTag = pgDeviceConfiguration;
  ui->cbHeatmeterMode->setCurrentIndex(0);

  // The page takes the window's device type, size list and identity fields into its "Device" group.
  FDevConfigPage = new DevConfigPage(ui->sbDeviceConfigurationContents);
  FDevConfigPage->AdoptDeviceControls({{ui->lbDevType, ui->cbDevType},
                                       {ui->lbqp_L_qp_qi, ui->cbqp_L_qp_qi},
                                       {ui->lbMeterSerialNumber, ui->edMeterSerialNumber},
                                       {ui->lbMeterId, ui->edMeterId},
                                       {ui->lbBuildTime, ui->lbBuildTimeValue}});
  // The page fills row 0, column 0 of the grid and spans 5 rows and 3 columns.
  ui->layDeviceConfigurationContents->addWidget(FDevConfigPage, 0, 0, 5, 3);
  // WirePages connects the pages created above, so it must run after them.
  WirePages();

  uint8_t *image = ConfigImage();
  // The callback takes the loaded file's values into the window, fetches the stored telegrams and
  // shows the configuration.
  FLastLoadResult = LoadLastConfiguration(image, [this] {
    TakeFileValues();
    ReceiveStoredTelegrams();
    ShowDeviceConfiguration();
  });
  ShowDeviceMenu();

  // Creates FActions and the update manager before the timer starts calling RefreshActionState.
  ActionStateCreate();
  UpdateCommunicationStatus();
  FUpdateTimer = new QTimer(this);
  // Every 100 ms the action states are recomputed from scratch instead of being updated on each
  // change.
  FUpdateTimer->setInterval(100);
  connect(FUpdateTimer, &QTimer::timeout, this, &MainWindow::RefreshActionState);
  FUpdateTimer->start();
  RefreshActionState();
}

void MainWindow::BuildStyleMenu() {
  FStyleGroup = new QActionGroup(this);
  FStyleGroup->setExclusive(true);
  const QString stored = ReadSetting("StyleName", ActiveVisualStyle());
  for (const QString &name : AvailableVisualStyles()) {
    QAction *item = ui->mnHelp->addAction(name);
    item->setCheckable(true);
    item->setObjectName("Style_" + name);
    FStyleGroup->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { StyleItemClick(item); });
    // The item is checked only when the stored name exists and applies. If it fails, no style item
    // starts checked.
    if (name == stored && ApplyVisualStyle(name))
      item->setChecked(true);
  }
}

void MainWindow::WireActions() {
  for (const auto &c : kCaptions)
    if (auto *action = findChild<QAction *>(c.Action))
      action->setProperty("caption", QString(c.Caption));
  // Hidden commands still need the window to carry their shortcuts.
  addActions({ui->caReadConfiguration, ui->caWriteConfigurationVerified, ui->caAbortCommunication,
              ui->caProgramSettings, ui->caLogWindow, ui->caAdvancedMode, ui->caDeletePassword, ui->caExit,
              ui->caWriteConfiguration});
  // Ctrl+Shift and the right-bracket key; with Shift held some layouts report the brace.
  ui->caDeletePassword->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceRight)});

  // Toolbar buttons show the two-line caption; their state follows the action (RefreshActionState).
  const QList<QPair<QToolButton *, QAction *>> buttons = {
      {ui->btProgramSettings, ui->caProgramSettings},
      {ui->btSaveConfiguration, ui->caSaveConfiguration},
      {ui->btRestoreConfiguration, ui->caRestoreConfiguration}};
  for (const auto &[button, action] : buttons) {
    // Each tool button copies its action's two-line caption and tips, and a click triggers the
    // action.
    button->setText(ButtonCaption(action));
    button->setToolTip(action->toolTip());
    button->setStatusTip(action->statusTip());
    connect(button, &QToolButton::clicked, action, &QAction::trigger);
  }

  connect(ui->btReadConfiguration, &QPushButton::clicked, ui->caReadConfiguration,
          &QAction::trigger);
  connect(ui->btWriteConfiguration, &QPushButton::clicked, ui->caWriteConfigurationVerified,
          &QAction::trigger);
  connect(ui->btAbortCommunication, &QPushButton::clicked, ui->caAbortCommunication, &QAction::trigger);

  connect(ui->caReadConfiguration, &QAction::triggered, this,
          &MainWindow::caReadConfigurationExecute);
  connect(ui->caWriteConfigurationVerified, &QAction::triggered, this,
          &MainWindow::caWriteConfigurationVerifiedExecute);
  connect(ui->caAbortCommunication, &QAction::triggered, this, &MainWindow::caAbortCommunicationExecute);
  connect(ui->caSaveConfiguration, &QAction::triggered, this, &MainWindow::caSaveConfigurationExecute);
  connect(ui->caRestoreConfiguration, &QAction::triggered, this, &MainWindow::caRestoreConfigurationExecute);
  connect(ui->caDeletePassword, &QAction::triggered, this, &MainWindow::caDeletePasswordExecute);
  connect(ui->caExit, &QAction::triggered, this, &QWidget::close);
  connect(ui->caInfoWindow, &QAction::triggered, ui->caLogWindow, &QAction::trigger);
  connect(ui->caHelpLithuanian, &QAction::triggered, this, [this] { OpenHelpFile(HelpFiles.FileLT); });
  connect(ui->caHelpEnglish, &QAction::triggered, this, [this] { OpenHelpFile(HelpFiles.FileEN); });
  connect(ui->caHelpRussian, &QAction::triggered, this, [this] { OpenHelpFile(HelpFiles.FileRU); });
  connect(ui->caLogWindow, &QAction::triggered, this, &MainWindow::caLogWindowExecute);

  // activated fires only on a user choice, so ShowDeviceType's own setCurrentIndex does not come
  // back here.
  connect(ui->cbDevType, &QComboBox::activated, this, [this] { cbDevTypeClick(); });
  connect(ui->cbCommInterface, &QComboBox::activated, this,
          [](int index) { WriteSetting("RysioInterfasas", index); });
  connect(ui->pcConfigurationPages, &QTabWidget::currentChanged, this, &MainWindow::pcConfigurationPagesChange);
}

void MainWindow::SetDriver(std::unique_ptr<MeterActions> driver) {
  FDriver = std::move(driver);
  AssignDriverEvents();
  // OR keeps any other status bits set while the text is recomputed for the new port.
  StatusWord() |= sbRecomputeCommStatus; // a new port: the communication text is recomputed
  UpdateCommunicationStatus();
}

void MainWindow::AssignDriverEvents() {
  if (!FDriver)
    return;
  // These callbacks capture this window. ReleaseAndSavePlacement destroys the driver before the
  // window is gone.
  FDriver->OnRefreshDeviceConfiguration = [this] {
    // The configuration just read is shown for the model the read found.
    if (MeterDriver *drv = FDriver->MBusDriver())
      ApplyModelFound(drv->Result().ModelFound);
    ShowDeviceConfiguration();
  };
  FDriver->OnRefreshDeviceMenu = [this] { ShowDeviceMenu(); };
  if (MeterDriver *drv = FDriver->MBusDriver())
    drv->OnChainEnd = [this](const ChainResult &result) { ChainEnded(result); };
}

// ---- Lifecycle -----------------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // The stored position is applied on the first show only, after the window has its frame size.
  if (!FShown) {
    FShown = true;
    RestoreWindowPosition();
  }
}

void MainWindow::RestoreWindowPosition() {
  // A missing or unreadable setting falls back to the centred default.
  const int left = SettingToInt(ReadSetting("Left", defLeft), defLeft);
  const int top = SettingToInt(ReadSetting("Top", defTop), defTop);
  const QScreen *screen = QGuiApplication::primaryScreen();
  // Without a screen the area is a 1×1 rectangle at the stored position.
  const QRect area = screen ? screen->availableVirtualGeometry() : QRect(left, top, 1, 1);
  move(VisiblePosition({left, top}, area, {defLeft, defTop}, frameGeometry().size()));
  // Focus goes to the read button, so Enter starts a read.
  ui->btReadConfiguration->setFocus();
}

void MainWindow::closeEvent(QCloseEvent *event) {
  if (PrepareToClose())
    event->accept();
  else
    event->ignore();
}

bool MainWindow::PrepareToClose() {
  // FExitTag 1 means closing for the installer, which skips the question. An idle or missing
  // driver also closes without asking.
  if (FExitTag == 0 && FDriver && FDriver->Active()) {
    if (MessageBox(MessageKind::Confirmation, kProcessInProgress, mbYes | mbNo) != mbYes) {
      // On "No" the close is ignored and the action states are refreshed at once.
      RefreshActionState();
      return false;
    }
  }
  // The timers and the update manager stop before the configuration is stored, so no refresh runs
  // during or after the store.
  DetachUpdates();
  // Stores the image, the radio data through the callback, the UTC index and the battery lifetime.
  StoreLastConfigurationOnClose(
      ConfigImage(), [this] { StoreRadioData(); }, FUtcIndex, FBatteryLifeTime);
  // The communication log is a window of its own: left open it would keep the program running
  // (and answering a second start) without its main window.
  if (LogWindow *log = LogWindow::Instance())
    log->close();
  return true;
}

void MainWindow::DetachUpdates() {
  FUpdateTimer->stop();
  StatusBar()->ErrorTimer().stop();
  if (FUpdates)
    FUpdates->Shutdown();
}

void MainWindow::ReleaseAndSavePlacement() {
  if (FDestroyed)
    return;
  // The flag also makes RefreshActionState and CloseForInstaller return early from now on.
  FDestroyed = true;
  FDriver.reset();
  if (LogWindow *log = LogWindow::Instance())
    log->close();
  // 1 means minimized, 2 maximized and 0 normal.
  const int state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  WriteSetting("WindowState", state);
  WriteSetting("Left", x());
  WriteSetting("Top", y());
  WriteSetting("Width", width());
  WriteSetting("Height", height());
  ExtCommands.clear();
}

// ---- Host ----------------------------------------------------------------------------------

MainStatusBar *MainWindow::StatusBar() const {
  return ui->StatusBar;
}

void MainWindow::FillStatusBar(int panel, const QString &text) {
  ui->StatusBar->FillStatusBar(panel, text);
  // The hook sees the text after the status bar has shown it; it does not replace the bar.
  if (StatusHook)
    StatusHook(panel, text);
}
void MainWindow::StartProgress(int max) {
  progress = 0;
  progress_max = max;
  ui->StatusBar->StartProgress(max);
}
void MainWindow::SetProgress(int pos) {
  ui->StatusBar->SetProgress(pos);
  // progress mirrors the position the bar reports after it was set.
  progress = ui->StatusBar->Progress();
}
void MainWindow::StopProgress() {
  ui->StatusBar->StopProgress();
}

QString MainWindow::StatusText(int panel) const {
  // While progress runs, panel 1 reports the progress text instead of the panel's stored text.
  if (panel == 1 && ui->StatusBar->ProgressRunning())
    return ProgressText(ui->StatusBar->Progress(), ui->StatusBar->ProgressMax());
  return ui->StatusBar->PanelText(panel);
}

int MainWindow::MessageBox(MessageKind kind, const QString &text, int buttons, int defaultButton) {
  if (MessageBoxHook)
    return MessageBoxHook(kind, text, buttons, defaultButton);
  QMessageBox box(this);
  static const struct {
    MessageKind Kind;
    QMessageBox::Icon Icon;
    const char *Title;
  } kinds[] = {{MessageKind::Warning, QMessageBox::Warning, "Warning"},
               {MessageKind::Error, QMessageBox::Critical, "Error"},
               {MessageKind::Information, QMessageBox::Information, "Information"},
               {MessageKind::Confirmation, QMessageBox::Question, "Confirmation"}};
  // An unlisted kind leaves the box without icon or title.
  for (const auto &k : kinds)
    if (k.Kind == kind) {
      box.setIcon(k.Icon);
      box.setWindowTitle(k.Title);
    }
  box.setText(QString(text).replace('\r', '\n'));
  static const struct {
    int Button;
    QMessageBox::StandardButton Standard;
  } map[] = {{mbOK, QMessageBox::Ok},
             {mbYes, QMessageBox::Yes},
             {mbNo, QMessageBox::No},
             {mbCancel, QMessageBox::Cancel}};
  for (const auto &m : map) {
    // buttons is a bitmask of mb values, and only the ones present are added. The default is set
    // only when it names one of the four.
    if (buttons & m.Button)
      box.addButton(m.Standard);
    if (defaultButton == m.Button)
      box.setDefaultButton(m.Standard);
  }
  const int answer = box.exec();
  // exec returns the standard button that was pressed, which is mapped back to its mb value.
  for (const auto &m : map)
    if (answer == m.Standard)
      return m.Button;
  // The box closed without a button: Cancel if offered, else No, else OK. Example: mbYes | mbNo
  // closed by Escape gives mbNo.
  return (buttons & mbCancel) ? mbCancel : (buttons & mbNo) ? mbNo : mbOK;
}

// ---- Device type ---------------------------------------------------------------------------

void MainWindow::ShowDeviceType(MeterType type) {
  // The combo box index is the MeterType value.
  ui->cbDevType->setCurrentIndex(type);
  ui->cbqp_L_qp_qi->clear();
  const QStringList names = MeterSizeNames(type);
  for (int i = 0; i < names.size(); ++i)
    ui->cbqp_L_qp_qi->addItem(names[i], i);
  ui->cbqp_L_qp_qi->setCurrentIndex(0);
}

void MainWindow::cbDevTypeClick() {
  // Any index other than dvt_Z8 is taken as Z7.
  const MeterType type = ui->cbDevType->currentIndex() == dvt_Z8 ? dvt_Z8 : dvt_Z7;
  ShowDeviceType(type);
  // The choice is written into the configuration image, not only shown.
  ApplyDeviceTypeChoice(ConfigImage(), type);
}

// ---- Advanced-user guard -------------------------------------------------------------------

bool MainWindow::AskAdvancedPassword() {
  const QString expected = ExpectedAdvancedPassword();
  const QString master = MasterAdvancedPassword();
  // Created on the first ask only and reused when the prompt repeats. It is never created while
  // the hook is set.
  std::unique_ptr<PasswordDialog> dialog;
  auto ask = [&]() -> std::optional<QString> {
    if (PasswordInputHook)
      return PasswordInputHook();
    if (!dialog)
      dialog = std::make_unique<PasswordDialog>(this);
    return dialog->Ask();
  };
  // After a wrong password the user chooses whether to try again.
  auto repeat = [this] {
    return MessageBox(MessageKind::Confirmation, kIncorrectPassword, mbYes | mbNo) == mbYes;
  };
  return RunAdvancedPasswordPrompt(ask, repeat, expected, master);
}

void MainWindow::pcConfigurationPagesChange(int index) {
  // FGuardBusy is set while this code itself moves the tab back. Without it, that setCurrentIndex
  // would run the guard again.
  if (FGuardBusy)
    return;
  const PageGuardResult r = GuardPageChange(index, AdvancedUser, [this] { return AskAdvancedPassword(); });
  // The advanced flag follows the guard's result even when the change is refused.
  AdvancedUser = r.Flag;
  if (!r.Allowed) {
    FGuardBusy = true;
    ui->pcConfigurationPages->setCurrentIndex(FPageTag);
    FGuardBusy = false;
  } else {
    FPageTag = index;
  }
  // The flag is stored only when the guard asks for it.
  if (r.WriteFlag)
    WriteSetting("AdvancedUser", r.Flag);
}

void MainWindow::caDeletePasswordExecute() {
  WriteSetting("AdvancedUser", false);
  AdvancedUser = false;
  // The switch back to the device page passes the guard busy flag, so the password is not asked
  // for.
  FGuardBusy = true;
  ui->pcConfigurationPages->setCurrentIndex(pgDeviceConfiguration);
  FGuardBusy = false;
  FPageTag = pgDeviceConfiguration;
}

// ---- Styles, help, refresh -----------------------------------------------------------------

void MainWindow::StyleItemClick(QAction *item) {
  // Ampersands that mark accelerators are dropped so the text matches a style name.
  const QString name = QString(item->text()).remove('&');
  if (!ApplyVisualStyle(name)) {
    MessageBox(MessageKind::Error, QString("Style \"%1\" not found.").arg(name));
    return;
  }
  item->setChecked(true);
  WriteSetting("StyleName", name);
}

void MainWindow::OpenHelpFile(const QString &path) {
  if (IsOpenableHelpFile(path)) // documents only, never a program
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainWindow::UpdateCommunicationStatus() {
  if (!FDriver) {
    // Without a driver the status bar is told there is no port.
    ui->StatusBar->UpdateCommunicationStatus(nullptr);
    return;
  }
  const PortSettings port = FDriver->CurrentPortSettings();
  const CommStatusPort status{port.Port, port.Baudrate, port.Parity, port.StopBit};
  ui->StatusBar->UpdateCommunicationStatus(&status);
}

void MainWindow::caLogWindowExecute() {
  // The command toggles the log window: an open one is closed, otherwise a new one opens with the
  // stored format and parse flags.
  if (LogWindow *log = LogWindow::Instance()) {
    log->close();
  } else {
    auto *window = new LogWindow(ReadIniBool("Format", true), ReadIniBool("Parse", true));
    connect(window, &LogWindow::FormatChanged, this, [](bool hex) { WriteSetting("Format", hex); });
    connect(window, &LogWindow::ParseChanged, this, [](bool parse) { WriteSetting("Parse", parse); });
    window->show();
  }
  // The main window comes back to the front after the log window changes.
  if (isVisible()) {
    raise();
    activateWindow();
  }
}

void MainWindow::RefreshActionState() {
  // Nothing is refreshed without a driver or once teardown has begun.
  if (!FDriver || FDestroyed)
    return;
  if (!FActions)
    FActions = std::make_unique<ActionApplier>(this);
  const ActionResult result = ComputeActionState(ReadActionInput());
  FActions->Apply(result);
  if (result.UpdateRunning)
    StatusWord() |= sbUpdateRunning;
  else
    StatusWord() &= ~sbUpdateRunning;

  // The status timer runs while any status bit other than "recompute" is set.
  QTimer &errorTimer = ui->StatusBar->ErrorTimer();
  // Example: with only sbRecomputeCommStatus set, blink is false and the timer stops. Adding
  // sbUpdateRunning makes it true. The timer is started or stopped only on a change, so a running
  // one is not restarted each tick.
  const bool blink = (StatusWord() & ~sbRecomputeCommStatus) != 0;
  if (blink != errorTimer.isActive())
    blink ? errorTimer.start() : errorTimer.stop();
  UpdateCommunicationStatus();
  // CloseForInstaller checks again and ignores repeats.
  if (result.CloseForInstaller)
    CloseForInstaller();
}

// ---- MBus configuration and Adjustment pages -----------------------------------------------

void MainWindow::MountMBusAdjustmentPages() {
  const auto mount = [](QWidget *tab, QWidget *page) {
    // Zero margins let the page fill its tab.
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
  };
  // Both pages work on the same CurrentImage.
  FMBusConfigPage = new MBusConfigPage(CurrentImage, ui->tbMBusConfiguration);
  FMBusConfigPage->SetProgramStartedFlag(&ProgramStarted);
  mount(ui->tbMBusConfiguration, FMBusConfigPage);
  FAdjustmentPage = new AdjustmentPage(CurrentImage, ui->tbAdjustment);
  mount(ui->tbAdjustment, FAdjustmentPage);
}

void MainWindow::ShowMBusAdjustmentPages() {
  FMBusConfigPage->ShowConfiguration();
  FAdjustmentPage->ShowConfiguration();
}

void MainWindow::RefreshMBusCheckMarks() {
  if (FMBusConfigPage)
    FMBusConfigPage->RefreshCheckMarks();
}

void MainWindow::ClearAdjustmentValues() {
  if (FAdjustmentPage)
    FAdjustmentPage->ClearMeasuredValues();
}

void MainWindow::UserConfig() {
  if (FAdjustmentPage)
    FAdjustmentPage->UserConfig();
}

bool MainWindow::ApplyAdjustmentBeforeWrite() {
  const int mode = ui->cbHeatmeterMode->currentIndex();
  // Only modes 5 and 6 apply the temperature texts. Their result decides whether the write goes
  // on.
  if (mode != 5 && mode != 6) // "Adjustment", "Manufacture"
    return true;
  return FAdjustmentPage->ApplyTemperatureTexts();
}

// ---- Action state and updates --------------------------------------------------------------

ActionInput MainWindow::ReadActionInput() {
  // Reached only from RefreshActionState, which has already created FActions.
  ActionApplier &a = *FActions;
  ActionInput in;
  in.Active = FDriver->Active();
  in.Mode = DeviceModeIndex();
  in.AdvancedUser = AdvancedUser;
  in.AdvancedMode = ui->caAdvancedMode->isChecked();
  ReadActionImage(CurrentImage, in);
  in.PageIndex = ui->pcConfigurationPages->currentIndex();
  in.UpdateRunning = FUpdates && FUpdates->Running();
  in.InstallerPending = FUpdates && FUpdates->InstallerPending();
  // The build time is known only with an M-Bus driver.
  if (MeterDriver *drv = FDriver->MBusDriver())
    in.BuildTime = drv->iBuildTime;

  // The page controls are found by object name through the applier.
  in.TimeCorrectionIndex = a.Index("cbTimeCorrection");
  in.TariffEnable = a.Checked("cbTariffEnable");
  static const QString kCondition[2] = {"cbTariff1Condition", "cbTariff2Condition"};
  static const QString kTrigger[2] = {"cbTariff1Trigger", "cbTariff2Trigger"};
  static const QString kChannel[2] = {"cbChannel1OnOff", "cbChannel2OnOff"};
  static const QString kDirection[2] = {"cbInOut1", "cbInOut2"};
  static const QString kParameter[2] = {"cbParameter1", "cbParameter2"};
  for (int k = 0; k < 2; ++k) {
    in.TariffCondition[k] = a.Index(kCondition[k]);
    in.TariffTrigger[k] = a.Index(kTrigger[k]);
    in.TriggerCount[k] = a.Count(kTrigger[k], 8);
    in.ChannelOn[k] = a.Checked(kChannel[k]);
    in.Direction[k] = a.Index(kDirection[k]);
    in.Parameter[k] = a.Index(kParameter[k]);
    in.ParameterCount[k] = a.Count(kParameter[k]);
  }
  // Built once. Names exist for 0 to 15, but only 1 to 15 are read.
  static const QStringList kLcd = [] {
    QStringList names;
    for (int n = 0; n <= 15; ++n)
      names << QString("LCD_EN_1_%1").arg(n);
    return names;
  }();
  for (int n = 1; n <= 15; ++n)
    in.LcdOn[n] = a.Checked(kLcd[n]);
  in.CreditsRF = a.Checked("cbRFCredits");
  in.CreditsMBus1 = a.Checked("cbMBus1Credits");
  in.CreditsMBus2 = a.Checked("cbMBus2Credits");
  in.AdditionalInterface = a.Index("cbAdditionalInterfaceType");
  in.SleepMode = a.Checked("cbSleepMode");
  in.SelectedMonths = a.Checked("cbSendInSelectedMonths");
  in.TransmitOnly = a.Checked("cbSendInTimeWindow");
  in.Aes = a.Checked("cbEnableAES");
  in.IndividualKey = a.Checked("cbIndividualKEY");
  in.RadioAsMBus = a.Checked("cbRadioAsMBus");
  in.ArchivePeriod = a.Index("cbReadData");
  if (auto *grid = a.Find<QTableView>("sgArchive"); grid && grid->model())
    in.ArchiveRows = grid->model()->rowCount() + 1; // the header row counts
  in.HelpExists[0] = IsOpenableHelpFile(HelpFiles.FileLT);
  in.HelpExists[1] = IsOpenableHelpFile(HelpFiles.FileEN);
  in.HelpExists[2] = IsOpenableHelpFile(HelpFiles.FileRU);
  return in;
}

void MainWindow::ActionStateCreate() {
  if (!FActions)
    FActions = std::make_unique<ActionApplier>(this);
  // A port named by its device path is listed, so that it can be opened.
  RegisterPortDevicePath(ReadPortSettings().Port);

  connect(ui->caAdvancedMode, &QAction::triggered, this, &MainWindow::caAdvancedModeExecute);
  // X servers and Wayland desktops keep Ctrl+Alt+F1..F12 for switching virtual terminals, so the
  // key may never reach the window there; Ctrl+Shift+F12 is the second way in.
  ui->caAdvancedMode->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12)});
  auto *advancedOptions = new QAction("Advanced options", this);
  advancedOptions->setObjectName("caAdvancedOptions");
  advancedOptions->setProperty("caption", QString("Advanced \roptions"));
  advancedOptions->setCheckable(true); // toggles its check mark, nothing else
  advancedOptions->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_QuoteLeft));
  addAction(advancedOptions);
  connect(ui->caProgramSettings, &QAction::triggered, this, &MainWindow::caProgramSettingsExecute);

  FUpdates = std::make_unique<UpdateManager>();
  connect(
      FUpdates.get(), &UpdateManager::RunningChanged, this, [this] { RefreshActionState(); },
      Qt::QueuedConnection);
  connect(FUpdates.get(), &UpdateManager::HelpFilesChanged, this, [this] { RefreshActionState(); });
  // Queued: the window closes after the manager has finished ending its run.
  connect(FUpdates.get(), &UpdateManager::InstallerReady, this, &MainWindow::CloseForInstaller,
          Qt::QueuedConnection);
  connect(ui->caCheckUpdates, &QAction::triggered, this, [this] {
    FUpdates->CheckUpdates(utCheckNewVersion);
    RefreshActionState();
  });
  connect(ui->caAbout, &QAction::triggered, this, [this] { FUpdates->ShowUpdateWindow(this); });
  FUpdates->StartTimer();
  // The built-in server address is a placeholder until the installation names its server.
  if (IsPlaceholderUpdateLink(ReadIniString(kUpdateLinkKey, kDefaultUpdateLink)))
    FUpdates->Timer()->stop();
}

void MainWindow::caAdvancedModeExecute(bool checked) {
  if (!AdvancedUser && !AskAdvancedPassword()) {
    // Without the password the check mark is reverted. The blocker stops that revert from running
    // this handler again.
    const QSignalBlocker block(ui->caAdvancedMode);
    ui->caAdvancedMode->setChecked(!checked);
    return;
  }
  AdvancedUser = true; // for this run only: not stored
  for (const char *panel : {"cgbTest", "cgbTestRF"})
    if (auto *w = FActions->Find<QWidget>(panel))
      w->setVisible(checked);
  // The box shows "Manufacture" while advanced mode is on, and the meter's own mode again after.
  ui->cbHeatmeterMode->setCurrentIndex(checked ? int(hmManufacture) : FMeterMode);
  ShowDeviceConfiguration();
  if (checked) // an empty image becomes editable too
    FDevConfigPage->BindConfigurationControls(true);
  RefreshActionState();
}

void MainWindow::caProgramSettingsExecute() {
  // Without an M-Bus driver the command does nothing.
  MeterDriver *drv = FDriver ? FDriver->MBusDriver() : nullptr;
  if (!drv)
    return;
  OptionsTarget target = OptionsTargetFor(*drv);
  // Applying new port settings recomputes the communication status text.
  target.Applied = [this] {
    StatusWord() |= sbRecomputeCommStatus;
    UpdateCommunicationStatus();
  };
  OptionsDialog dialog(target, this);
  if (OptionsDialogHook)
    OptionsDialogHook(dialog);
  else
    dialog.exec();
  RefreshActionState();
}

void MainWindow::CloseForInstaller() {
  if (FDestroyed || FExitTag == 1 || !FUpdates || !FUpdates->InstallerPending())
    return; // gone, already closing for the installer, or nothing to install
  FUpdateTimer->stop();
  StatusBar()->ErrorTimer().stop();
  // Set before close(), so PrepareToClose does not ask about a running process.
  FExitTag = 1;
  close();
}

std::unique_ptr<UpdateManager> MainWindow::ReleaseUpdateManager() {
  // Ownership leaves the window, and FUpdates is null afterwards. Every use here checks for that
  // except the handlers connected in ActionStateCreate.
  return std::move(FUpdates);
}

void MainWindow::DisableAutomaticUpdates() {
  if (FUpdates)
    FUpdates->Timer()->stop();
}

// ---- Pages wired together ------------------------------------------------------------------

void MainWindow::WirePages() {
  // A change that alters which records exist (units, tariffs, credits) rebuilds the data lists.
  connect(FDevConfigPage, &DevConfigPage::DataListsChanged, this,
          [this] { FMBusConfigPage->RebuildDataLists(); });
  // The radio telegrams list the records the M-Bus selection offers: a check change rebuilds its
  // period's radio list, a rebuild of the data lists all five, so a write never stores a stale one.
  connect(FMBusConfigPage, &MBusConfigPage::MenuChanged, this, [this](int kind) {
    // ChangeMenu records that the M-Bus selection changed.
    ChangeMenu = true;
    FRadioPage->BuildRadioList(kind);
  });
  connect(FMBusConfigPage, &MBusConfigPage::ListsRebuilt, this, [this] { FRadioPage->BuildRadioLists(); });
  // The radio page's sleep mode and credit switches change the credits the Device page shows.
  connect(FRadioPage, &RadioPage::CreditsChanged, this, [this] { FDevConfigPage->ShowImageAgain(); });
  // The sending periods follow the power supply and the credit switches; the radio page's note on
  // them is said in the status bar, never in a message box (typing goes on undisturbed).
  connect(FDevConfigPage, &DevConfigPage::SendingPeriodChanged, this,
          [this] { FRadioPage->JudgeSendingPeriod(true); });
  connect(FRadioPage, &RadioPage::Said, this,
          [this](const QString &text) { ui->StatusBar->showMessage(text, kConfirmationMs); });
  // The replacement date counts from the battery operating time the last read brought.
  FDevConfigPage->BatteryOperatingTime = [this]() -> uint32_t {
    const MeterDriver *drv = MBusDriver();
    // With no driver the battery time counts as zero.
    return drv ? drv->Battery_on_time : 0;
  };
  // A service "Set" that started its chain is confirmed when the chain completes.
  const struct {
    const char *Button, *Confirmation;
  } sets[] = {{"btDeviceID", "Device ID set"},
              {"btSetMBusAddress", "M-Bus address set"},
              {"btSetPulse1", "Pulse input 1 set"},
              {"btSetPulse2", "Pulse input 2 set"},
              {"btSetTime", "Time set"}};
  for (const auto &set : sets) {
    // Buttons are found by object name, and one that is missing is skipped.
    auto *button = FCountersPage->findChild<QPushButton *>(QString::fromLatin1(set.Button));
    if (!button)
      continue;
    const QString text = QString::fromLatin1(set.Confirmation);
    // Connected after the page's own handler, so the chain has started (or been refused) here.
    connect(button, &QPushButton::clicked, this,
            [this, text] { FConfirmation = FDriver && FDriver->Active() ? text : QString(); });
  }
}

void MainWindow::ReceiveStoredTelegrams() {
  if (MeterDriver *drv = MBusDriver())
    drv->ReceiveStoredTelegrams();
}

void MainWindow::ChainEnded(const ChainResult &result) {
  ApplyModelFound(result.ModelFound);
  ShowNotices(*this, result.Messages);
  // exchange takes and clears the pending text, so a confirmation shows at most once, and an
  // incomplete chain discards it.
  const QString text = std::exchange(FConfirmation, QString());
  if (result.Completed() && !text.isEmpty())
    ui->StatusBar->showMessage(text, kConfirmationMs);
}
