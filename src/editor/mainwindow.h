#pragma once
// MainWindow: the program's main window and the owner of everything else. It creates the driver at
// start-up, shows the configuration image on its pages, is the driver's host (status, progress,
// message boxes), and stores the last configuration and its own placement when it closes.
// The decisions live in window_rules.h; this class forwards widget events to them.

#include "core/host.h"
#include "editor/meter_actions.h"
#include "editor/window_rules.h"
#include "editor/action_state.h"
#include "update/update_windows.h" // before the manager: completes the window types it points at
#include "update/update_manager.h"

class OptionsDialog;

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct ChainResult;

class QAction;
class QActionGroup;
class QTimer;
class MainStatusBar;
class RadioPage;
class ArchiveTab;
class CountersPage;
class MeterDriver;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow, public HostInterface {
  Q_OBJECT

public:
  // Runs the start-up steps (SetUpWindow) and installs the window as the program's host.
  explicit MainWindow(QWidget *parent = nullptr);
  // Runs ReleaseAndSavePlacement: frees the driver, writes the window placement.
  ~MainWindow() override;

  Ui::MainWindow *Form() const { return ui.get(); }

  // HostInterface
  void FillStatusBar(int panel, const QString &text) override;
  void StartProgress(int max) override;
  void SetProgress(int pos) override;
  void StopProgress() override;
  int MessageBox(MessageKind kind, const QString &text, int buttons = mbOK, int defaultButton = 0) override;

  // Device type: ShowDeviceType switches the editor only; cbDevTypeClick is the user's pick.
  void ShowDeviceType(MeterType type);
  void cbDevTypeClick();

  bool AskAdvancedPassword();
  void caDeletePasswordExecute();

  // Driver events.
  void ShowDeviceConfiguration();
  void ShowDeviceMenu();
  void ShowRadioStatus(bool activated) override;
  void MenuWritten() override;

  // HostInterface: what the driver asks of the window.
  bool DeviceIdMode() override;
  QString AddressFieldText() override;
  void ShowDeviceMode(int index) override;
  int DeviceModeIndex() override;
  bool AdvancedMode() override;
  void RefreshActions() override;
  void PrepareConfigurationRead() override;
  void StoreRadioData() override;
  bool WMBusTelegramConfig() override;
  void SetWMBusTelegramConfig(bool on) override;
  RadioPage *RadioTab() const { return FRadioPage; }

  // Configuration files.
  void caSaveConfigurationExecute();
  void caRestoreConfigurationExecute();

  // Actions that reach the meter.
  void caReadConfigurationExecute();
  void caWriteConfigurationVerifiedExecute();
  void caAbortCommunicationExecute();

  void StyleItemClick(QAction *item);

  // Recomputes the enabled and visible state of the window's commands (runs while idle).
  void RefreshActionState();
  // caLogWindow: opens the communication log, or closes it when open.
  void caLogWindowExecute();

  MeterActions *Driver() const { return FDriver.get(); }
  // Replaces the driver (the demo run and tests); the events are assigned to the new one.
  void SetDriver(std::unique_ptr<MeterActions> driver);
  QString StatusText(int panel) const;
  MainStatusBar *StatusBar() const;
  int LastLoadResult() const { return FLastLoadResult; }

  // Test seams. StatusHook sees every status text; the others replace the modal parts.
  std::function<void(int panel, const QString &text)> StatusHook;
  std::function<int(MessageKind, const QString &, int, int)> MessageBoxHook;
  std::function<std::optional<QString>()> PasswordInputHook;
  // Returns the chosen file name, empty on cancel.
  std::function<QString(bool save, const QString &title, const QString &folder, const QString &defaultSuffix,
                        const QString &filter)>
      FileDialogHook;

  // Window state of the main window.
  int defLeft = 0, defTop = 0;
  int progress = 0, progress_max = 0;
  bool ChangeMenu = false;
  bool ProgramStarted = true;
  QStringList ExtCommands;

  // The Counters page and the Archive tab, and what the driver reports to them.
  void ShowMeterNumbers(uint32_t fabricationNumber, uint32_t recId, uint8_t recMBusA) override;
  void ShowCurrentData(const DecodedTelegram &record) override;
  void ShowCredits(int index, uint32_t value) override;
  void ShowBatteryReplacementDate(const QDateTime &date) override;
  void BlankShownValues() override;
  void AddArchiveRow(const DecodedTelegram &record) override;
  void ArchiveFinished() override;
  int ArchiveRecordCount() override;
  CountersPage *CountersTab() const { return FCountersPage; }
  ArchiveTab *ArchiveView() const { return FArchiveView; }
  // The protocol driver behind the window's meter actions (nullptr without one).
  MeterDriver *MBusDriver() const;
  // The toolbar addressing: either radio button, and a change of the address field.
  void rbMBusAddrClick();
  void ledMBusAddrChange();

private:
  void SetupServicePages();
  CountersPage *FCountersPage = nullptr;
  ArchiveTab *FArchiveView = nullptr;

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  void SetUpWindow();
  void RestoreWindowPosition();
  bool PrepareToClose();
  void ReleaseAndSavePlacement();
  void BuildStyleMenu();
  void WireActions();
  void AssignDriverEvents();
  void pcConfigurationPagesChange(int index);
  void UpdateCommunicationStatus();
  QString AskFileName(bool save, const QString &title, const QString &folder, const QString &defaultSuffix,
                      const QString &filter);
  void OpenHelpFile(const QString &path);
  void DetachUpdates();
  void TakeFileValues();
  // The connections between the pages, and between the driver and the pages (one place).
  void WirePages();
  // The five telegrams stored with a configuration file go through the driver's received-data
  // path again (after start-up and "Restore configuration").
  void ReceiveStoredTelegrams();
  // A chain ended: a completed write or service "Set" is confirmed in the hint panel.
  // A chain's result: the model a read found, its messages, then the confirmation text.
  void ChainEnded(const ChainResult &result);
  // Follows the model a read found, when the window is not set to it yet: the device-type box,
  // the editor and the setting "Prietaiso tipas" (the configuration read names the model itself).
  void ApplyModelFound(const std::optional<int> &model);

  std::unique_ptr<Ui::MainWindow> ui;
  std::unique_ptr<MeterActions> FDriver;
  QActionGroup *FStyleGroup = nullptr;
  QTimer *FUpdateTimer = nullptr;
  int FPageTag = 0; // page left by the last change
  bool FGuardBusy = false;
  bool FShown = false;
  bool FDestroyed = false;
  int FExitTag = 0; // 1: the exit was requested by the update step
  int FLastLoadResult = -1;
  // The mode the meter last reported (advanced mode shows "Manufacture" over it until it ends).
  int FMeterMode = 0;
  // The confirmation the running chain earns when it completes ("Configuration written", ...).
  QString FConfirmation;
  // The hidden time-correction box (design value 2) and the battery-lifetime text: a store puts
  // them into the image, a load takes them from it.
  int FUtcIndex = 2;
  QString FBatteryLifeTime = "10";

public:
  // The Device configuration page, mounted into tbDeviceConfiguration at start-up.
  class DevConfigPage *DeviceConfigTab() const { return FDevConfigPage; }

private:
  class DevConfigPage *FDevConfigPage = nullptr;
public:
  class MBusConfigPage *MBusConfigTab() const { return FMBusConfigPage; }
  class AdjustmentPage *AdjustmentTab() const { return FAdjustmentPage; }
  // HostInterface: after a configuration read the Adjustment page shows the calibration.
  void UserConfig() override;

private:
  void MountMBusAdjustmentPages();
  void ShowMBusAdjustmentPages();
  void RefreshMBusCheckMarks(); // the driver's menu refresh
  void ClearAdjustmentValues(); // a read starts: "XXXXXX" until the new values arrive
  // In "Adjustment" and "Manufacture" mode the temperature texts go into the image before a
  // write; false (reported) when one is not a number, and the write must not start.
  bool ApplyAdjustmentBeforeWrite();
  class MBusConfigPage *FMBusConfigPage = nullptr;
  class AdjustmentPage *FAdjustmentPage = nullptr;
public:
  // caAdvancedMode (Ctrl+Alt+F12 or Ctrl+Shift+F12): with advanced-user rights (asked for when not yet
  // granted) toggles the test panels, sets "Manufacture" and refreshes the editor; without them it does
  // nothing.
  void caAdvancedModeExecute(bool checked);
  // "Program settings": the communication settings dialog, modal.
  void caProgramSettingsExecute();
  UpdateManager *Updater() const { return FUpdates.get(); }
  // The manager outlives the window: main() starts its pending installer after the window is gone.
  std::unique_ptr<UpdateManager> ReleaseUpdateManager();
  // No automatic update check in this run (the demo run).
  void DisableAutomaticUpdates();
  ActionApplier *Applier() const { return FActions.get(); }
  // Test seam: runs the settings dialog instead of exec().
  std::function<void(OptionsDialog &)> OptionsDialogHook;

private:
  void ActionStateCreate();
  ActionInput ReadActionInput();
  void CloseForInstaller();
  std::unique_ptr<ActionApplier> FActions;
  std::unique_ptr<UpdateManager> FUpdates;
  void MountRadioPage();
  RadioPage *FRadioPage = nullptr;
};
