/*
 * Works out, from one ActionInput snapshot, which named controls of the window are enabled,
 * visible, read-only, bold or checked, and what some labels say, and then writes that onto the
 * live widgets. ReadActionImage fills the image-derived part of the input. ComputeActionState
 * touches no widget: it fills an ActionResult keyed by object name, in numbered rule groups, and
 * some later groups read what an earlier group decided, so their order matters. ActionApplier maps
 * names to objects through a lazily rebuilt cache, changes only properties that differ, and lets
 * buddy labels follow a control whose rule set WithLabel.
 */
#include "editor/action_state.h"

#include "image/config_image.h"
#include "editor/binding.h"
#include "log/listview.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QUrl>
#include <QWidget>

#include <cstring>
#include <initializer_list>

namespace {

// Builds the result table; each call governs one property of one control.
class StateTable {
public:
  // Holds a reference to the result being built, so the table must not outlive `r`.
  explicit StateTable(ActionResult &r) : R(r) {}

  // Indexing inserts an empty ControlState on first use, so even a name that is only read here
  // ends up in the result and is visited by Apply.
  ControlState &At(const QString &name) { return R.Controls[name]; }

  // With `withLabel` the derived label gets the same enabled state, and WithLabel lets a buddy
  // label follow as well. For example, "cbTariff1Counter" also sets "lbTariff1Counter".
  void Enable(const QString &name, bool on, bool withLabel = false) {
    ControlState &s = At(name);
    s.Enabled = on;
    if (withLabel) {
      s.WithLabel = true;
      At(LabelName(name)).Enabled = on;
    }
  }
  // Every name gets the same state in list order; a later call on the same name overwrites the
  // earlier one.
  void Enable(std::initializer_list<const char *> names, bool on, bool withLabel = false) {
    for (const char *n : names)
      Enable(QString::fromLatin1(n), on, withLabel);
  }
  // Works like Enable but sets Visible; an entry can carry both, since each call sets only its own
  // property.
  void Show(const QString &name, bool on, bool withLabel = false) {
    ControlState &s = At(name);
    s.Visible = on;
    if (withLabel) {
      s.WithLabel = true;
      At(LabelName(name)).Visible = on;
    }
  }
  // The enabled state this pass gave `name` (false when none).
  bool EnabledOf(const QString &name) const {
    // A name that was never set, or was only shown or hidden, reads as false.
    const ControlState *s = R.Find(name);
    return s && s->Enabled.value_or(false);
  }

private:
  ActionResult &R;
};

bool InSet(int m, std::initializer_list<int> set) {
  for (int v : set)
    if (m == v)
      return true;
  return false;
}

// Builds numbered control names: N("cbTariff", 1, "Counter") gives "cbTariff1Counter".
QString N(const char *prefix, int n, const char *suffix = "") {
  return QString::fromLatin1(prefix) + QString::number(n) + QString::fromLatin1(suffix);
}

const char *const kMonthBoxes[12] = {"cbJanuary",   "cbFebruary", "cbMarch",    "cbApril",
                                     "cbMay",       "cbJune",     "cbJuly",     "cbAugust",
                                     "cbSeptember", "cbOctober",  "cbNovember", "cbDecember"};
const char *const kWeekdayBoxes[7] = {"cbSunday",   "cbMonday", "cbTuesday", "cbWednesday",
                                      "cbThursday", "cbFriday", "cbSaturday"};
const char *const kMBusLists[5] = {"lvCurrentMBusData", "lvHoursMBusdata", "lvDaysMBusdata",
                                   "lvMonthMBusdata", "lvYearMBusdata"};
const char *const kSetAllButtons[5] = {"btSetAllCurrent", "btSetAllHours", "btSetAllDays", "btSetAllMonth",
                                       "btSetAllYear"};
const char *const kRadioLists[5] = {"lvCurrentData", "lvHoursData", "lvDaysData", "lvMonthData",
                                    "lvYearsData"};

// Copies the field byte by byte into a local T, so reading it makes no assumption about the
// field's alignment inside the image struct.
template <class T> T Unpacked(const T &field) {
  T v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

} // namespace

// Returns null when no rule named the control, which lets callers tell "no rule" apart from "rule
// says false".
const ControlState *ActionResult::Find(const QString &name) const {
  const auto it = Controls.constFind(name);
  return it == Controls.constEnd() ? nullptr : &it.value();
}

// Swaps the control's prefix for "lb": "textBoxR1lo" gives "lbR1lo", "textActMBusAddr" gives
// "lbActMBusAddr", "edVolume" gives "lbVolume", and "LCD_EN_1_1" (second letter upper case) gives
// "lbLCD_EN_1_1". "textBox" is tried before "text", so the longer prefix wins.
QString LabelName(const QString &controlName) {
  static const char *const kLongPrefixes[] = {"textBox", "comboBox", "text"};
  for (const char *p : kLongPrefixes) {
    const QLatin1StringView prefix(p);
    if (controlName.startsWith(prefix) && controlName.size() > prefix.size())
      return "lb" + controlName.mid(prefix.size());
  }
  if (controlName.size() > 2 && controlName[0].isLower() && controlName[1].isLower())
    return "lb" + controlName.mid(2);
  return "lb" + controlName;
}

// Compares the host of the trimmed link in lower case, so it matches the reserved example host and
// any subdomain of it; a link with no host gives false.
bool IsPlaceholderUpdateLink(const QString &link) {
  const QString host = QUrl(link.trimmed()).host().toLower();
  return host == "example.com" || host.endsWith(".example.com");
}

// Reads only the configuration image; mode, activity and widget values are filled elsewhere. The
// VIF arrays are copied with fixed lengths of 4, 4 and 2 bytes.
void ReadActionImage(const ConfigurationImage &image, ActionInput &in) {
  const auto &m = image.MODEL;
  in.DataExists = image.DataExists != 0;
  in.RFExists = image.RFExists != 0;
  in.Antifreeze = m.INFOB._AntifreezCfg != 0;
  // Only bit 0 of the hardware configuration counts as radio hardware.
  in.RadioHardware = (m.USER_CONFIG._HW_CONFIG & 1) != 0;
  in.PioCfg = Unpacked(m.INFOA._PIO_CFG);
  in.PioCfg2 = Unpacked(m.INFOA._PIO_CFG2);
  in.Pio1Inc = Unpacked(m.INFOA._PIO1_INC);
  in.Pio2Inc = Unpacked(m.INFOA._PIO2_INC);
  in.TarConfig = Unpacked(m.INFOA._TAR_CONFIG);
  std::memcpy(in.Pio1Vif, m.INFOA._PIO1_VIF, 4);
  std::memcpy(in.Pio2Vif, m.INFOA._PIO2_VIF, 4);
  std::memcpy(in.EnergyVif, m.FLOWCALIBRATION._DEVICE_CFG.ene_cfg.ENERGY_VIF, 2);
  in.EneCfg = m.INFOA._ENE_CFG;
  in.PowerIsExternal = m.USER_CONFIG._METER_POWER_SOURCE_IS_EXTERNAL;
  in.RadioConf1 = image.RADIO.RadioConfig.Conf1;
}

// `na` (no chain active) gates every control that talks to the meter. Tests such as `m >=
// hmAdjustment` depend on how the hm mode constants are ordered.
ActionResult ComputeActionState(const ActionInput &in) {
  ActionResult r;
  StateTable t(r);
  const bool na = !in.Active;
  const bool au = in.AdvancedUser;
  const int m = in.Mode;
  const bool service = InSet(m, {hmTransport, hmService, hmAdjustment, hmManufacture});
  const bool metrology = InSet(m, {hmTransport, hmAdjustment, hmManufacture});
  const bool factory = InSet(m, {hmAdjustment, hmManufacture});

  // 1. Test panels, and the Archive tab's "Make CSV" that belongs with them.
  t.Show("cgbTest", in.AdvancedMode);
  t.Show("cgbTestRF", in.AdvancedMode);
  t.Show("btMakeCSV", in.AdvancedMode);

  // 2. Calibration editor. The device type follows the size list: switching it refills that list.
  const bool calibration = au && na && factory;
  t.Enable("cbqp_L_qp_qi", calibration, true);
  t.Enable({"cbDevType", "btCalculate", "dataGridViewCor", "gbTemperatures"}, calibration);
  t.Enable("lbDevType", calibration);
  t.Enable({"textBoxR1lo", "textBoxR1hi", "textBoxR2lo", "textBoxR2hi", "textBoxT_DIFF_START",
            "textBoxT_DIFF_MIN", "textBoxT_DIFF_MAX", "textBoxTEMP_MIN", "textBoxTEMP_MAX", "cbTmax",
            "cbdTmin"},
           calibration, true);
  // Beyond the calibration conditions, this field also needs advanced mode.
  t.Enable("textBoxdTo", calibration && in.AdvancedMode, true);

  // 3. Clock correction.
  const bool clock = au && na && factory;
  t.Enable("edClockCorrection", clock, true);
  t.Enable("btCorrectClock", clock);

  // 4. Resets.
  t.Enable({"btRESETIntegratorsAndLoggers", "btOFF_ADJ_Mode"}, au && na && m >= hmAdjustment);
  t.Enable("btRESET_BatteryTime", au && na && m >= hmService);

  // 5. Mode buttons.
  t.Enable("btOFFTransportMode", na && m == hmTransport);
  t.Enable("btOFFServiceMode", na && m == hmService);
  // The test-pulse buttons work from normal mode, or from test mode and the modes ordered after
  // it.
  t.Enable({"btON_Test_E_Pulse_Mode", "btON_Test_V_Pulse_Mode"}, na && (m == hmNormal || m >= hmTest));
  t.Enable("btStart_E_Test", na && m >= hmService);
  t.Enable("btOFF_TEST_Mode", na && (m == hmTest || m >= hmAdjustment));

  // 6. Metrology settings.
  t.Enable({"cbFlowReturn", "cbHeatCool", "cbEnergyUnits", "cbEnergyDecimalPoint"}, na && metrology, true);

  // 7. Time and billing.
  const bool time = na && service;
  t.Enable("cbTimeCorrection", time, true);
  t.Enable({"seTimeZone", "edDeviceTime"}, time, true);
  t.Enable("btSetTime", time);
  // Visibility and enabled state sit on the same entry, so the zone box can be enabled yet hidden
  // while no time correction is chosen.
  t.Show("seTimeZone", in.TimeCorrectionIndex > 0, true);
  // The day of the yearly date shares the caption "Set date of year:" with its month.
  t.Enable({"seReportingDay", "seReportingMonth"}, na && service, true);
  t.Enable("seMonthReportingDay", na && service);

  // 8. Tariffs.
  t.Enable("cbTariffEnable", na && service);
  // Reads the state just decided for cbTariffEnable, so a tariff needs no active chain, a service
  // mode and a checked box.
  const bool tariffs = t.EnabledOf("cbTariffEnable") && in.TariffEnable;
  for (int k = 0; k < 2; ++k) {
    const int other = 1 - k;
    // A tariff's counter and trigger are locked while the other tariff's condition is 2. For
    // example, TariffCondition[1] == 2 disables cbTariff1Counter and cbTariff1Trigger.
    const bool pair = tariffs && in.TariffCondition[other] != 2;
    t.Enable(N("cbTariff", k + 1, "Counter"), pair, true);
    t.Enable(N("cbTariff", k + 1, "Trigger"), pair, true);
    const QString threshold = N("meTariff", k + 1, "Threshold");
    t.Enable(threshold, tariffs, true);
    // The threshold is shown only when the trigger is not one of the last two list entries: with 8
    // triggers, index 5 shows it, while 6 and 7 (the pulse inputs of rule 9) hide it.
    t.Show(threshold, in.TariffTrigger[k] < in.TriggerCount[k] - 2, true);
    t.Enable(N("cbTariff", k + 1, "Condition"), tariffs && in.TariffCondition[other] < 2, true);
  }

  // 9. Pulse channels: trigger 6 is "Input 1", 7 "Input 2".
  for (int c = 0; c < 2; ++c) {
    const int trigger = 6 + c;
    // A channel used as a tariff trigger cannot be switched or reconfigured here, though its pulse
    // value stays editable while the channel is on.
    const bool claimed =
        in.TariffEnable && (in.TariffTrigger[0] == trigger || in.TariffTrigger[1] == trigger);
    const QString box = N("cbChannel", c + 1, "OnOff");
    t.Enable(box, na && service && !claimed);
    const bool on = t.EnabledOf(box) && in.ChannelOn[c];
    t.Enable(N("gbChannel", c + 1), on && !claimed);
    t.Enable(N("cbInOut", c + 1), on && !claimed, true);
    t.Enable(N("cbParameter", c + 1), on && in.Direction[c] > 0, true);
    const QString value = N("cbPulseValue", c + 1);
    t.Enable(value, on, true);
    // With direction > 0, the last two entries of the parameter list count as a tariff input. The
    // pulse value is then hidden while tariffs are on.
    const bool tariffInput =
        in.Direction[c] > 0 && in.Parameter[c] >= 0 && in.Parameter[c] >= in.ParameterCount[c] - 2;
    t.Show(value, !(in.TariffEnable && (tariffInput || claimed)), true);
  }

  // 16 (first part, rule 10 reads it). Identity.
  const bool deviceId = na && service;

  // 10. Pulse-input start values.
  for (int c = 0; c < 2; ++c) {
    // A channel counts as a pulse input only when it is on and its direction is 0. Only then is
    // the start-value edit writable and bold and its Set button shown; the button is enabled only
    // under the Device ID conditions.
    const bool input = in.ChannelOn[c] && in.Direction[c] == 0;
    ControlState &edit = t.At(N("edPulseInput", c + 1));
    edit.ReadOnly = !input;
    edit.Bold = input;
    const QString set = N("btSetPulse", c + 1);
    t.Show(set, input);
    t.Enable(set, input && deviceId);
  }

  // 11. Display menu.
  const bool lcd = na && service;
  t.Enable({"gbLCD_INT", "gbLCD_LOG", "gbLCD_INF"}, lcd);
  // The display menu has 24 billing items, 30 info items and 15 enable items.
  for (int n = 1; n <= 24; ++n)
    t.Enable(N("LCD_BIL_2_", n), lcd);
  for (int n = 1; n <= 30; ++n)
    t.Enable(N("LCD_INF_3_", n), lcd);
  // LcdOn is indexed 1..15 (13 is skipped), so it must hold index 15. Enable items 1, 2, 9 and 13
  // get a visibility rule only, so their enabled state is left untouched.
  for (int n = 1; n <= 15; ++n) {
    t.Show(N("LCD_EN_1_", n), factory);
    if (!InSet(n, {1, 2, 9, 13}))
      t.Enable(N("LCD_EN_1_", n), au && lcd);
    if (n != 13)
      t.Enable(N("LCD_INT_1_", n), lcd && in.LcdOn[n]);
  }

  // 12. Wired M-Bus record lists.
  const bool mbusLists = na && service;
  t.Enable("pnMBusData", mbusLists);
  for (const char *list : kMBusLists)
    t.Enable(list, mbusLists);
  for (const char *button : kSetAllButtons)
    t.Enable(button, mbusLists);

  // 13. Medium and power. The liquid-type box is never enabled.
  t.Enable("cbAntifreezeType", false);
  t.Enable({"cbAntifreezeLiquid", "comboBoxMediumCFG"}, au && na && service && in.Antifreeze);
  t.Enable({"cbPowerSupplyType", "edBatteryLife", "cbTransportMode"}, au && na && factory, true);

  // 14. Interfaces and credits.
  t.Enable("edOpticCredits", na && factory, true);
  // In factory modes each credits box is editable; its field is editable only while that box is
  // checked.
  const struct {
    const char *Box, *Field;
    bool Checked;
  } credits[] = {{"cbRFCredits", "edRFCredits", in.CreditsRF},
                 {"cbMBus1Credits", "edMBus1Credits", in.CreditsMBus1},
                 {"cbMBus2Credits", "edMBus2Credits", in.CreditsMBus2}};
  for (const auto &c : credits) {
    t.Enable(c.Box, na && factory);
    t.Enable(c.Field, na && factory && c.Checked);
  }
  // Only the listed mode values open the optic and M-Bus 1 addresses.
  const bool addressed = na && InSet(m, {1, 2, 4, 5, 6});
  t.Enable("edOpticAddress", addressed, true);
  t.Enable({"cbMBUS1BaudRate", "edMBUS1Address"}, addressed && in.CreditsMBus1, true);
  t.Enable("cbMBUS1parity", addressed && in.CreditsMBus1);
  // M-Bus 2 settings also need additional interface type 0 or 1 and checked M-Bus 2 credits.
  const bool mbus2 =
      na && service && (in.AdditionalInterface == 0 || in.AdditionalInterface == 1) && in.CreditsMBus2;
  t.Enable({"cbMBUS2BaudRate", "edMBUS2Address"}, mbus2, true);
  t.Enable("cbMBUS2parity", mbus2);
  t.Enable("cbAdditionalInterfaceType", na && factory, true);

  // 15. Current data.
  const bool current = na && m > hmNotRead;
  t.Enable({"edManufactureNumber", "edHeatingEnergy", "edCoolingEnergy", "edTariff1", "edTariff2", "edVolume",
            "edPulseInput1", "edPulseInput2", "edWorkingTime", "edErrorFreeTime", "edErrorDateAndTime",
            "edErrorCode", "textActMBusAddr", "edTemperature1flow", "edTemperature2return",
            "edTemperatureDiff", "edFlow", "edPower"},
           current, true);
  t.Enable("btSetMBusAddress", current);
  // Bold is set on the label directly, because a following buddy label copies only enabled and
  // visible state.
  t.At("textActMBusAddr").Bold = current;
  t.At(LabelName("textActMBusAddr")).Bold = current;
  t.Enable({"lbBuildTime", "lbBuildTimeValue", "lbBuildTimeManufacture", "lbBuildTimeManufactureValue"}, current);

  // 16. Identity and factory data.
  t.Enable("edMeterSerialNumber", au && na && factory, true);
  t.Enable("edMeterId", deviceId, true);
  {
    // The Device ID field is enabled, writable and bold under the same condition as its Set
    // button.
    ControlState &id = t.At("textActDeviceID");
    id.Enabled = deviceId;
    id.ReadOnly = !deviceId;
    id.Bold = deviceId;
    t.At(LabelName("textActDeviceID")).Bold = deviceId;
  }
  t.Enable("btDeviceID", deviceId);
  t.Enable({"edManufacturerCode", "cbMediumCode"}, na && service, true);
  t.Enable({"edTPeriodWork", "edTPeriodTest", "edQPeriodWork"}, na && factory, true);

  // 17. Radio settings.
  const bool radio = in.RadioHardware || in.BuildTime < kRadioBitBuildTime;
  t.Enable("btSTART_Install", na && m == hmNormal && radio);
  // The radio settings are open to editing outside normal and test mode.
  const bool de = na && m != hmNormal && m != hmTest && radio;
  // For integer build times, `> kRadioBitBuildTime - 1` is the opposite of `< kRadioBitBuildTime`.
  // So the notice shows exactly when `radio` is false, no chain runs and the mode is at least
  // normal.
  const bool notSupported = na && m >= hmNormal && !in.RadioHardware && in.BuildTime > kRadioBitBuildTime - 1;
  t.Show("lbRadioNotSupported", notSupported);
  for (const char *label : {"lbRFStatus", "lbRFStatusValue"}) {
    t.Show(label, !notSupported);
    t.Enable(label, na);
  }
  t.Enable({"cbConfigureOnlyRF", "cbRadioAsMBus"}, de);
  for (const char *list : kRadioLists)
    t.Enable(list, de);
  t.Enable({"edNextReplacementDate", "edConfigurationDateADJ", "edConfigurationDateSERVICE",
            "edConfigurationDateTRANSPORT"},
           de, true);
  // While sleep mode is on, only a service mode may switch it off; the schedule controls below
  // stay locked.
  t.Enable("cbSleepMode", de && (!in.SleepMode || service));
  const bool schedule = de && !in.SleepMode;
  t.Enable({"cbProtocol", "seHourFrom", "seHourTo", "edSendInterval", "edSendIntervalUnselected"}, schedule, true);
  t.Enable({"cbSendInSelectedMonths", "cbSendInTimeWindow", "cbEnableAES"}, schedule);
  for (const char *month : kMonthBoxes)
    t.Enable(month, schedule && in.SelectedMonths);
  for (const char *day : kWeekdayBoxes)
    t.Enable(day, schedule && in.TransmitOnly);
  t.Enable("cbIndividualKEY", de && in.Aes && !in.SleepMode);
  // The AES key can be generated or typed only when AES is on and no individual key is chosen.
  const bool ownKey = de && in.Aes && !in.IndividualKey;
  t.Enable("btGenerateAESkey", ownKey);
  t.At("edAESKey").ReadOnly = !ownKey;
  t.Enable("cbMODE7", in.Aes);
  // Turning AES off clears the individual-key box. Through SetChecked, a bound box also writes
  // that change into the image.
  if (!in.Aes && in.IndividualKey)
    t.At("cbIndividualKEY").Checked = false;
  const bool frequency = na && factory && !in.SleepMode;
  t.Enable("edRFFrequencyCorrection", frequency, true);
  t.Enable({"lbTmin", "lbTminValue", "lbTavg", "lbTavgValue"}, de && frequency);
  for (const char *list : kRadioLists)
    t.At(list).EditorEnabled = in.RadioAsMBus && in.RFExists;
  t.Enable({"edCreditsOptic", "edCreditsMBUS1", "edCreditsAdditional", "edCreditsRF"}, na, true);

  // 18. Archive tab.
  t.Enable("btReadData", na);
  t.Enable("btStop", in.Active);
  // The record count matters only for an archive period above 0; a report needs more than one row.
  t.Enable({"lbRecordCount", "edRecordCount"}, in.ArchivePeriod > 0);
  t.Enable("btMakeReport", in.ArchiveRows > 1);

  // 19, 20. Configuration commands. Restoring or storing a file while a chain runs would mix two
  // configurations, and only an image whose radio blocks were read (or restored) is written.
  t.Enable({"caProgramSettings", "btProgramSettings"}, true);
  // Restore and save also need a page index above 0, and saving needs read data.
  const bool page = in.PageIndex > 0;
  t.Enable({"caRestoreConfiguration", "btRestoreConfiguration"}, page && na);
  t.Enable({"caSaveConfiguration", "btSaveConfiguration"}, in.DataExists && page && na);
  t.Enable({"caReadConfiguration", "btReadConfiguration"}, na);
  t.Enable({"caWriteConfigurationVerified", "btWriteConfiguration", "caWriteConfiguration"},
           in.RFExists && na);
  t.Enable({"caAbortCommunication", "btAbortCommunication"}, in.Active);

  // 21. Register values on the test panels.
  if (in.AdvancedMode) {
    // The register labels are refreshed only in advanced mode; TAR_CONFIG and POWER_IS_EXTERNAL
    // are written on every pass.
    t.At("lbPIO_CFG").Text = QString::asprintf("PIO_CFG2=%.4X; PIO_CFG=%.4X ", in.PioCfg2, in.PioCfg);
    t.At("lbPIO1_VIF").Text = QString::asprintf("PIO1_VIF=%.2X %.2X %.2X %.2X", in.Pio1Vif[0], in.Pio1Vif[1],
                                                in.Pio1Vif[2], in.Pio1Vif[3]);
    t.At("lbPIO2_VIF").Text = QString::asprintf("PIO2_VIF=%.2X %.2X %.2X %.2X", in.Pio2Vif[0], in.Pio2Vif[1],
                                                in.Pio2Vif[2], in.Pio2Vif[3]);
    t.At("lbPIO1_INC").Text = QString::asprintf("PIO1_INC=%.4X (%d)", in.Pio1Inc, in.Pio1Inc);
    t.At("lbPIO2_INC").Text = QString::asprintf("PIO2_INC=%.4X (%d)", in.Pio2Inc, in.Pio2Inc);
    t.At("lbENERGY_VIF").Text = QString::asprintf("ENERGY_VIF=%.2X %.2X", in.EnergyVif[0], in.EnergyVif[1]);
    t.At("lbENE_CFG").Text = QString::asprintf("ENE_CFG=%.2X", in.EneCfg);
    t.At("lbTestRF").Text = QString::asprintf("Conf1=%.2X", in.RadioConf1);
  }
  t.At("lbTAR_CONFIG").Text = QString::asprintf("TAR_CONFIG=%.4X", in.TarConfig);
  t.At("lbPOWER_IS_EXTERNAL").Text = QString::asprintf("POWER_IS_EXTERNAL=%.2X", in.PowerIsExternal);

  // 22. Help items.
  t.Show("caHelpLithuanian", in.HelpExists[0]);
  t.Show("caHelpEnglish", in.HelpExists[1]);
  t.Show("caHelpRussian", in.HelpExists[2]);

  // 23, 25. Update run and pending installer.
  r.UpdateRunning = in.UpdateRunning;
  t.Enable("caCheckUpdates", !in.UpdateRunning);
  // The window may close for the installer only when no update run is in progress.
  r.CloseForInstaller = !in.UpdateRunning && in.InstallerPending;
  return r;
}

// ---- ActionApplier -------------------------------------------------------------------------

ActionApplier::ActionApplier(QObject *root) : FRoot(root) {}

// Makes the next Find rescan the object tree.
void ActionApplier::Invalidate() {
  FBuilt = false;
}

// When names repeat, the first object found keeps the name. With no root the cache stays empty but
// counts as built, and the one-second timer restarts on each rebuild.
void ActionApplier::Rebuild() {
  FCache.clear();
  FBuddyLabels.clear();
  FBuilt = true;
  FSinceRebuild.start();
  if (!FRoot)
    return;
  const QList<QObject *> all = FRoot->findChildren<QObject *>();
  for (QObject *o : all) {
    const QString name = o->objectName();
    if (!name.isEmpty() && !FCache.contains(name))
      FCache.insert(name, o);
    if (auto *label = qobject_cast<QLabel *>(o); label && label->buddy())
      FBuddyLabels.append(label);
  }
}

// A cached object that was destroyed triggers a rescan at once. A name not in the cache triggers
// one only after 1000 ms since the last rebuild, so misses within that second return null without
// walking the tree.
QObject *ActionApplier::Find(const QString &name) {
  if (!FBuilt)
    Rebuild();
  auto it = FCache.constFind(name);
  if (it != FCache.constEnd() && *it)
    return *it;
  // A destroyed object, or a name not seen yet: look again, but not on every pass.
  if ((it != FCache.constEnd() && !*it) || FSinceRebuild.elapsed() >= 1000) {
    Rebuild();
    it = FCache.constFind(name);
    if (it != FCache.constEnd())
      return *it;
  }
  return nullptr;
}

// Tries button, group box and action in that order; returns `def` when the name is missing or has
// none of these types.
bool ActionApplier::Checked(const QString &name, bool def) {
  QObject *o = Find(name);
  if (auto *b = qobject_cast<QAbstractButton *>(o))
    return b->isChecked();
  if (auto *g = qobject_cast<QGroupBox *>(o))
    return g->isChecked();
  if (auto *a = qobject_cast<QAction *>(o))
    return a->isChecked();
  return def;
}

// Gives a combo box's current index or a spin box's value; any other control gives `def`.
int ActionApplier::Index(const QString &name, int def) {
  QObject *o = Find(name);
  if (auto *c = qobject_cast<QComboBox *>(o))
    return c->currentIndex();
  if (auto *s = qobject_cast<QSpinBox *>(o))
    return s->value();
  return def;
}

int ActionApplier::Count(const QString &name, int def) {
  if (auto *c = Find<QComboBox>(name))
    return c->count();
  return def;
}

namespace {

// The own flag is set exactly when the widget was explicitly disabled. setEnabled runs only when
// it disagrees with `on`, such as `on` true with the flag set.
void SetEnabled(QWidget *w, bool on) {
  // Compare with the widget's own flag: a child of a disabled group reads as disabled anyway.
  if (w->testAttribute(Qt::WA_ForceDisabled) == on)
    w->setEnabled(on);
}

// Show or hide only when the widget's own explicit hidden state differs, so an already matching
// widget gets no show or hide call.
void SetVisible(QWidget *w, bool on) {
  const bool hiddenByUs =
      w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden);
  if (hiddenByUs == on)
    w->setVisible(on);
}

// Only line edits, spin boxes and both text edit types have a read-only state; other objects are
// left alone.
void SetReadOnly(QObject *o, bool on) {
  if (auto *e = qobject_cast<QLineEdit *>(o)) {
    if (e->isReadOnly() != on)
      e->setReadOnly(on);
  } else if (auto *s = qobject_cast<QAbstractSpinBox *>(o)) {
    if (s->isReadOnly() != on)
      s->setReadOnly(on);
  } else if (auto *t = qobject_cast<QTextEdit *>(o)) {
    if (t->isReadOnly() != on)
      t->setReadOnly(on);
  } else if (auto *p = qobject_cast<QPlainTextEdit *>(o)) {
    if (p->isReadOnly() != on)
      p->setReadOnly(on);
  }
}

// A button is changed only when its state differs, so the binding is told only on a real change.
void SetChecked(QObject *o, bool on) {
  if (auto *b = qobject_cast<QAbstractButton *>(o)) {
    if (b->isChecked() == on)
      return;
    b->setChecked(on);
    // A bound box keeps its field: the change goes into the image as a click would.
    if (FieldBinding *binding = FieldBinding::Of(b))
      binding->OnDataChange();
  } else if (auto *g = qobject_cast<QGroupBox *>(o)) {
    if (g->isChecked() != on)
      g->setChecked(on);
  } else if (auto *a = qobject_cast<QAction *>(o)) {
    if (a->isChecked() != on)
      a->setChecked(on);
  }
}

// Each unset optional leaves that property as it is. Actions take only enabled, visible and
// checked; read-only, bold, editor and text apply to widgets alone.
void ApplyState(QObject *o, const ControlState &s) {
  if (auto *a = qobject_cast<QAction *>(o)) {
    if (s.Enabled && a->isEnabled() != *s.Enabled)
      a->setEnabled(*s.Enabled);
    if (s.Visible && a->isVisible() != *s.Visible)
      a->setVisible(*s.Visible);
    if (s.Checked)
      SetChecked(a, *s.Checked);
    return;
  }
  auto *w = qobject_cast<QWidget *>(o);
  if (!w)
    return;
  if (s.Enabled)
    SetEnabled(w, *s.Enabled);
  if (s.Visible)
    SetVisible(w, *s.Visible);
  if (s.ReadOnly)
    SetReadOnly(w, *s.ReadOnly);
  // The widget's font is copied and only its weight changed, so size and family stay.
  if (s.Bold && w->font().bold() != *s.Bold) {
    QFont f = w->font();
    f.setBold(*s.Bold);
    w->setFont(f);
  }
  if (s.Checked)
    SetChecked(w, *s.Checked);
  // EditorEnabled reaches only EditableListView, and Text only QLabel; other widget types ignore
  // them.
  if (s.EditorEnabled)
    if (auto *lv = qobject_cast<EditableListView *>(w); lv && lv->EditorEnabled() != *s.EditorEnabled)
      lv->SetEditorEnabled(*s.EditorEnabled);
  if (s.Text)
    if (auto *l = qobject_cast<QLabel *>(w); l && l->text() != *s.Text)
      l->setText(*s.Text);
}

} // namespace

// Names with no live object are skipped. The buddy pass runs after the rule pass, so it sees the
// rule results.
void ActionApplier::Apply(const ActionResult &result) {
  for (auto it = result.Controls.constBegin(); it != result.Controls.constEnd(); ++it)
    if (QObject *o = Find(it.key()))
      ApplyState(o, it.value());
  // Labels tied to their control by buddy follow it unless a rule names them.
  for (const QPointer<QLabel> &label : std::as_const(FBuddyLabels)) {
    // A label with its own rule, or one whose buddy is gone, is left alone. Otherwise it copies
    // only the enabled and visible state of a buddy whose rule set WithLabel.
    if (!label || !label->buddy() || result.Find(label->objectName()))
      continue;
    const ControlState *s = result.Find(label->buddy()->objectName());
    if (!s || !s->WithLabel)
      continue;
    ControlState follow;
    follow.Enabled = s->Enabled;
    follow.Visible = s->Visible;
    ApplyState(label, follow);
  }
}
