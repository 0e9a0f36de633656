#pragma once
// The action state of the main window: which commands and editor controls are enabled, shown,
// checked, bold or read-only at this moment.
//
// The window never switches a control when something happens. Instead ComputeActionState, a pure
// function, derives the state of every governed control from a handful of inputs (driver busy,
// meter mode, user rights, image flags, a few check boxes and combo indexes), and
// ActionApplier puts that table onto the widgets by object name. The window runs both whenever
// it is idle; a pass only reads cheap state and changes a property only when it differs.
//
// Controls are keyed by object name. A control that does not exist (yet) is skipped. A control
// that no rule names is never touched. "A control and its label": the label is the QLabel named
// "lb" + the control's name without its kind prefix (cbTmax -> lbTmax, textBoxR1lo -> lbR1lo,
// textActMBusAddr -> lbActMBusAddr), and in addition every QLabel whose buddy is the control.
//
// Names the window's forms use for controls known by their caption only:
//   btCalculate "Calculate", gbTemperatures "Temperatures",
//   gbChannel1 / gbChannel2 the pulse channel groups, pnMBusData the panel of the wired M-Bus
//   record lists, btSetAllCurrent, btSetAllHours, btSetAllDays, btSetAllMonth, btSetAllYear its
//   "Set all" buttons,
//   lbRadioNotSupported "Radio not supported", lbRFStatus "RF Status:" with its value lbRFStatusValue,
//   btGenerateAESkey "Generate AES key", lbTmin / lbTavg the captions of lbTminValue / lbTavgValue,
//   edCreditsOptic, edCreditsMBUS1, edCreditsAdditional, edCreditsRF the "Current credits ..."
//   fields, textActDeviceID / textActMBusAddr the Counters page's identity fields (labels
//   lbActDeviceID / lbActMBusAddr),
//   lbBuildTimeManufacture the caption of lbBuildTimeManufactureValue, the month boxes cbJanuary,
//   cbFebruary, cbMarch, cbApril, cbMay, cbJune, cbJuly, cbAugust, cbSeptember, cbOctober,
//   cbNovember, cbDecember, the weekday boxes cbSunday, cbMonday, cbTuesday,
//   cbWednesday, cbThursday, cbFriday, cbSaturday, and the register labels of the
//   test panels lbPIO_CFG, lbPIO1_VIF, lbPIO2_VIF, lbPIO1_INC, lbPIO2_INC, lbENERGY_VIF, lbENE_CFG,
//   lbConf1, lbTAR_CONFIG, lbPOWER_IS_EXTERNAL.

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QLabel;
class QObject;
struct ConfigurationImage;

// Entries of the heat-meter mode box.
enum HeatMeterMode : int {
  hmNotRead = 0,
  hmNormal = 1,
  hmTransport = 2,
  hmTest = 3,
  hmService = 4,
  hmAdjustment = 5,
  hmManufacture = 6,
};

// Build times below this have a radio whatever the hardware byte says; from the next one on a meter
// without the radio bit says "Radio not supported".
inline constexpr uint32_t kRadioBitBuildTime = 18091401;

// Everything the rules read. Defaults describe an idle window with nothing read.
struct ActionInput {
  bool Active = false;       // a command chain runs or the port is open
  int Mode = hmNotRead;      // item index of cbHeatmeterMode
  bool AdvancedUser = false; // the Adjustment password was given (or advanced mode granted)
  bool AdvancedMode = false; // caAdvancedMode is checked
  bool DataExists = false;   // the image flags
  bool RFExists = false;
  int PageIndex = 0; // pcConfigurationPages
  bool UpdateRunning = false;
  bool InstallerPending = false; // no run exists and the pending installer script exists

  // From the image (ReadActionImage).
  bool Antifreeze = false;    // INFOB._AntifreezCfg != 0
  bool RadioHardware = false; // USER_CONFIG._HW_CONFIG bit 0
  uint16_t PioCfg = 0, PioCfg2 = 0, Pio1Inc = 0, Pio2Inc = 0, TarConfig = 0;
  uint8_t Pio1Vif[4] = {}, Pio2Vif[4] = {}, EnergyVif[2] = {};
  uint8_t EneCfg = 0, PowerIsExternal = 0, RadioConf1 = 0;

  uint32_t BuildTime = 0; // the driver's firmware build time, 0 before a read

  // Controls the rules read (their names in brackets).
  int TimeCorrectionIndex = 0;        // cbTimeCorrection
  bool TariffEnable = false;          // cbTariffEnable checked
  int TariffCondition[2] = {0, 0};    // cbTariff1Condition, cbTariff2Condition
  int TariffTrigger[2] = {0, 0};      // cbTariff1Trigger, cbTariff2Trigger
  int TriggerCount[2] = {8, 8};       // their item counts
  bool ChannelOn[2] = {false, false}; // cbChannel1OnOff, cbChannel2OnOff
  int Direction[2] = {0, 0};          // cbInOut1, cbInOut2: 0 "In", 1 "Out"
  int Parameter[2] = {0, 0};          // cbParameter1, cbParameter2
  int ParameterCount[2] = {0, 0};
  bool LcdOn[16] = {};         // LCD_EN_1_n checked, n = 1 .. 15
  bool CreditsRF = false;      // cbRFCredits
  bool CreditsMBus1 = false;   // cbMBus1Credits
  bool CreditsMBus2 = false;   // cbMBus2Credits
  int AdditionalInterface = 0; // cbAdditionalInterfaceType
  bool SleepMode = false;      // cbSleepMode
  bool SelectedMonths = false; // cbSendInSelectedMonths
  bool TransmitOnly = false;   // cbSendInTimeWindow
  bool Aes = false;            // cbEnableAES
  bool IndividualKey = false;  // cbIndividualKEY
  bool RadioAsMBus = false;    // cbRadioAsMBus
  int ArchivePeriod = 0;       // cbReadData
  int ArchiveRows = 0;         // rows of sgArchive, header row included
  bool HelpExists[3] = {};     // LT, EN, RU help file can be opened
};

// Copies the image values the rules read into `in`.
void ReadActionImage(const ConfigurationImage &image, ActionInput &in);

// The state of one control; only the properties that are set are governed.
struct ControlState {
  std::optional<bool> Enabled;
  std::optional<bool> Visible;
  std::optional<bool> Checked;
  std::optional<bool> Bold;
  std::optional<bool> ReadOnly;
  std::optional<bool> EditorEnabled; // in-place editing of an editable list view
  std::optional<QString> Text;
  bool WithLabel = false; // its labels follow its enabled and visible state
};

struct ActionResult {
  QHash<QString, ControlState> Controls;
  bool UpdateRunning = false;     // StatusWord bit 31 is to be set (else cleared)
  bool CloseForInstaller = false; // switch the refresh off and close: the installer is ready

  // The state of `name`, or null when no rule governs it.
  const ControlState *Find(const QString &name) const;
};

// The rules. Pure: the same input gives the same table.
ActionResult ComputeActionState(const ActionInput &in);

// The conventional label name of a control ("cbTmax" -> "lbTmax").
QString LabelName(const QString &controlName);

// True for the built-in placeholder address of the update server (a host under example.com, which
// never serves anything): automatic update checks are not started against it.
bool IsPlaceholderUpdateLink(const QString &link);

// Applies a result to the descendants of `root` by object name, and reads the controls the rules
// need. Object lookups are cached; the cache is rebuilt when a cached object was destroyed, and
// at most once a second while some name is still missing (pages may be built later).
class ActionApplier {
public:
  explicit ActionApplier(QObject *root);

  QObject *Find(const QString &name);
  template <class T> T *Find(const QString &name) { return qobject_cast<T *>(Find(name)); }
  // Checked state of a check box, radio button, checkable group box or action; `def` when missing.
  bool Checked(const QString &name, bool def = false);
  // Current index of a combo box (or value of a spin box); `def` when missing.
  int Index(const QString &name, int def = 0);
  // Item count of a combo box; `def` when missing.
  int Count(const QString &name, int def = 0);

  void Apply(const ActionResult &result);
  // Forgets the cache; the next lookup collects the objects again.
  void Invalidate();

private:
  void Rebuild();

  QPointer<QObject> FRoot;
  QHash<QString, QPointer<QObject>> FCache;
  QList<QPointer<QLabel>> FBuddyLabels;
  QElapsedTimer FSinceRebuild;
  bool FBuilt = false;
};
