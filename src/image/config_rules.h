#pragma once
// The meter's rules behind the choice lists of the Device configuration page: meter size, energy
// unit and resolution, the two pulse channels and their pulse values, the two tariffs, power
// supply and credits, medium code and the radio sending period.
//
// Every rule is a pure function over the configuration image (and small value structs), so the
// page's show and write handlers only move indices and texts between a control and these
// functions. Three kinds of function:
// - lists: the items a combo box offers, with the value each item stands for;
// - Show...: image -> item index, or -1 when the image holds a value that is not in the list.
//   Showing never changes the image;
// - Write... / Set... / Change...: a user's choice -> image bytes, and the recomputations the
//   choice triggers, in a fixed order documented at each function. No write function calls
//   another one that calls it back, so rules that set each other (sleep mode and RF credits,
//   tariffs and channels) end after one pass.
//
// Channels and tariffs are numbered 0 (channel 1 / tariff 1) and 1 (channel 2 / tariff 2).
// `flowClass` is the flow range class of the selected size (SelectedFlowClass); -1 when unknown, which
// empties the lists that depend on it.

#include "image/config_image.h"
#include "image/meter_sizes.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Rounds to the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);

// Formats value with at least one integer digit and at most `decimals` decimals, trailing zeros
// dropped (the number patterns "#0.####" and alike), with the locale's decimal separator.
QString FormatDecimals(double value, int decimals, const QLocale &locale = QLocale());

// ---- Meter size ----

// The after-change rule of the size list: USER_CONFIG._Qp_selected_Index := showIdx, then, when the
// size table holds the size's constants, they are copied into the image (CopyCalibration);
// when it does not, a warning saying so goes to `problems` (when given) and the calibration
// constants stay as they are. Then RecomputeChannelsAndTariffs with the new size's flow range class. The energy unit
// and resolution are to be shown again by the caller (ShowEnergyUnit).
SizeSelectResult SelectMeterSize(ConfigurationImage &image, const MeterSizeList &table, int showIdx,
                                 MeterType model, Notices *problems = nullptr);
// The size list's item of the image, or -1.
int ShowMeterSize(const ConfigurationImage &image, const MeterSizeList &table);

// Temperature limit lists ("cbTmax", "cbdTmin"): item texts; the field holds the number as float32.
inline constexpr float kTmaxItems[] = {90, 130};
inline constexpr float kdTminItems[] = {2, 3};

// ---- Energy unit and resolution ----

struct EnergyResolution {
  double Value;
  uint8_t Vif, Vife; // energy register's VIF and VIFE at this resolution; VIF 0: no code
};

enum EnergyUnitKind : int { euKWh = 0, euMWh = 1, euGJ = 2, euGcal = 3, kEnergyUnitCount = 4 };
QStringList EnergyUnitNames(); // "kWh", "MWh", "GJ", "Gcal"
std::span<const EnergyResolution> EnergyResolutions(int unit);

// The allowed entries of a unit's resolution list for a flow range class: the resolution combo's
// items (position = item index). Empty for an unknown unit or class.
std::vector<EnergyResolution> AllowedResolutions(int unit, int flowClass);
// Item texts of the resolution combo ("#0.####").
QStringList ResolutionTexts(int unit, int flowClass, const QLocale &locale = QLocale());

struct EnergyShow {
  int Unit = -1;       // -1: the image's energy VIF pair is no unit's code
  int Resolution = -1; // position in AllowedResolutions(Unit, flowClass), -1 when not allowed there
};
// The image's energy unit (INFOA._ENE_CFG bit 7 chooses kWh or the others) and resolution
// (FLOWCALIBRATION._DEVICE_CFG bytes 66-67). With Unit -1 the resolution combo keeps its items.
EnergyShow ShowEnergyUnit(const ConfigurationImage &image, int flowClass);
// Position of the image's resolution in the unit's allowed list, or -1.
int ShowEnergyResolution(const ConfigurationImage &image, int unit, int flowClass);

// User chose a unit: _ENE_CFG bit 0 set, bit 7 set for kWh and clear otherwise; the resolution
// keeps `previousPosition` when the new list has it, otherwise position 0, and its VIF/VIFE are
// written. Returns the resolution position, or -1 (nothing written) for an unknown unit or class.
// Then the caller runs RecomputeChannelsAndTariffs and rebuilds the data lists.
int WriteEnergyUnit(ConfigurationImage &image, int unit, int flowClass, int previousPosition);
// User chose a resolution position: its VIF/VIFE are written. False (nothing written) when the
// position is not in the list. Then the caller runs RecomputeChannelsAndTariffs.
bool WriteEnergyResolution(ConfigurationImage &image, int unit, int flowClass, int position);

// ---- Pulse channels ----

struct ParameterItem {
  QString Text;
  uint8_t Code; // parameter code stored in _PIO_CFG
};
bool ChannelIsOutput(const ConfigurationImage &image, int channel); // _PIO_CFG bit 4 / 12
bool ChannelIsOn(const ConfigurationImage &image, int channel);     // _PIO_CFG2 bit 0 / 1
uint8_t ChannelCode(const ConfigurationImage &image, int channel);  // _PIO_CFG bits 0-3 / 8-11
bool TariffsEnabled(const ConfigurationImage &image);               // _TAR_CONFIG bit 9
// The tariff (0 or 1) that uses the channel's pulse input as its switching input (tariffs on, its
// trigger "Input 1" / "Input 2"; tariff 1 first), or -1.
int SwitchingTariffOf(const ConfigurationImage &image, int channel);

// Parameter combo items by direction and tariffs: input "V" (+ "L1", "L2" with tariffs), codes =
// item index; output "E", "E*", "V" (+ "L1" 0xE, "L2" 0xF with tariffs). A tariff's switching
// input offers "L1" (0xE) and "L2" (0xF) only.
std::vector<ParameterItem> ChannelParameters(const ConfigurationImage &image, int channel);
int ShowChannelParameter(const ConfigurationImage &image, int channel);
// User chose a parameter item: its code is written (for L1/L2 of an output: direction output
// with code 0xE / 0xF). False when the index is not in the list. Then the caller rebuilds the
// channel's pulse value list and shows both channels' pulse values (showing only).
bool WriteChannelParameter(ConfigurationImage &image, int channel, int item);

// User switched the direction ("In" / "Out"): the direction bit; an input's parameter code is
// cleared, or set to 0xE / 0xF when a tariff switches on this input. The other channel is not
// touched.
void ChangeChannelDirection(ConfigurationImage &image, int channel, bool output);
// The channel rule of the tariffs: every switching input (SwitchingTariffOf) becomes an input
// with code 0xE (tariff 1) or 0xF (tariff 2); every other input gets code 0. Outputs keep
// their code. Both tariffs are looked at together, so one tariff's rule never undoes the other's.
void SettleChannelsForTariffs(ConfigurationImage &image);

struct PulseValue {
  double Value; // m3 or energy unit per pulse
  QString Text;
  uint16_t Increment; // what the channel's increment holds for this value
  uint8_t Vif;        // input values: the VIF byte (value = Increment * 10^(Vif - 0x16) m3); else 0
};
// The 21 input values and the 8 output volume values (m3 per pulse).
struct InputPulseValue {
  double Value;
  uint8_t Vif;
  uint16_t Multiplier;
};
std::span<const InputPulseValue> InputPulseValues();
std::span<const double> OutputVolumeValues();

// The pulse value combo's items of a channel: input: the 21 input values; output "E"/"E*": the
// selected energy unit's resolution entries whose increment round(value / resolution) lies in
// 1 .. 10000 (from the second entry for MWh at resolution position 0 with class >= 6); output
// "V"/"L1"/"L2": the volume values with increment round(value / 0.001) in 1 .. 10000 (from 0.01
// with class >= 6). Empty when the rule has no values (unknown unit, resolution or code).
std::vector<PulseValue> PulseValues(const ConfigurationImage &image, int channel, int flowClass,
                                    const QLocale &locale = QLocale());
// The item whose increment (and, for inputs, VIF byte) the image holds, or -1.
int ShowPulseValue(const ConfigurationImage &image, int channel, int flowClass);
// User chose a pulse value item: the channel's increment (and an input's VIF byte 0) are
// written. False when the item is not in the list.
bool WritePulseValue(ConfigurationImage &image, int channel, int flowClass, int item);

// The recomputation after the size, the energy unit or the resolution changed, in this order:
// SettleChannelsForTariffs; the tariff condition code again (RecomputeTariffConditions); then for
// each channel the pulse value the image shows is written again, and a channel whose increment
// is no longer in its list gets the list's first value (an empty list writes nothing).
void RecomputeChannelsAndTariffs(ConfigurationImage &image, int flowClass);

// ---- Tariffs ----

enum TariffTriggerKind : int {
  ttPower,
  ttFlow,
  ttT1,
  ttT2,
  ttDeltaT,
  ttTime,
  ttInput1,
  ttInput2,
  kTariffTriggerCount
};
QStringList TariffTriggerNames();
int TariffTrigger(const ConfigurationImage &image, int tariff);  // bits 3-5 / 6-8
int TariffRegister(const ConfigurationImage &image, int tariff); // bit 10 / 13: 0 "E", 1 "E*"

// Condition combo items: "MIN", "MAX", "MIN-MAX" before any trigger change (start-up list);
// after one "MIN", "MAX", "MIN+MAX", or only "MIN", "MAX" for "time, h".
QStringList TariffConditionsAtStart();
QStringList TariffConditions(int trigger);

struct TariffConditionShow {
  int Condition[2] = {-1, -1}; // items of the two condition combos (0 MIN, 1 MAX, 2 the third)
  int ShownRegister2 = -1;     // code 6: tariff 2's combos show tariff 1's register and trigger
  int ShownTrigger2 = -1;
  int ShownRegister1 = -1; // code 7: tariff 1's combos show tariff 2's
  int ShownTrigger1 = -1;
};
// The two condition positions of the code in _TAR_CONFIG bits 0-2; a third item is -1 when that
// combo's list (by its trigger) has no third item. The Shown... values are display only.
TariffConditionShow ShowTariffConditions(const ConfigurationImage &image);
// User set condition positions (`changed`: the tariff whose combo changed). A third item on
// tariff 1 sets tariff 2 to MIN; on tariff 2 sets tariff 1 to MAX. The code is written by the
// condition table (MAX/MIN: 4 with equal thresholds, 5 with threshold 1 below threshold 2, both
// compared as round(threshold x 10) and only with equal triggers and registers; otherwise 2); a
// combination outside the table (or a -1) leaves the code. Returns the positions as adjusted.
std::pair<int, int> WriteTariffConditions(ConfigurationImage &image, int condition1, int condition2,
                                          int changed);
// WriteTariffConditions with the positions the image shows and tariff 1 as the changed combo.
void RecomputeTariffConditions(ConfigurationImage &image);

// User chose a trigger: bits 3-5 / 6-8, the threshold is cleared (shown as "0" or
// "00:00-00:00"), the condition combos go back to MIN, MIN (code 3), and
// SettleChannelsForTariffs.
void ChangeTariffTrigger(ConfigurationImage &image, int tariff, int trigger);
// User switched the tariffs on or off (bit 9): SettleChannelsForTariffs, then with tariffs on the
// condition code again (RecomputeTariffConditions).
void SetTariffsEnabled(ConfigurationImage &image, bool on);

// The time window text of two minute counts: "%.2d:%.2d-%.2d:%.2d" when the start hour is below
// 25 and the end hour at most 24, otherwise "00:00-00:00".
QString TariffTimeToText(uint16_t start, uint16_t end);
// Parses "hh:mm-hh:mm" (each number may carry blanks): an hour above 24 becomes 24 with minutes 0,
// minutes above 60 become 60. False (start and end untouched) for any other text.
bool TextToTariffTime(const QString &text, uint16_t &start, uint16_t &end);

inline constexpr char kTariffTimeMask[] = "!00:00-00:00;1;_";
// The threshold edit's text: the time window for "time, h", the float as "#0.#" otherwise.
QString ShowTariffThreshold(const ConfigurationImage &image, int tariff, const QLocale &locale = QLocale());
// User typed a threshold: stored (time window in the low / high 16 bits, or float32), then
// RecomputeTariffConditions. False (nothing written) when the text does not parse; the caller
// shows the stored value again in both cases.
bool WriteTariffThreshold(ConfigurationImage &image, int tariff, const QString &text,
                          const QLocale &locale = QLocale());
// Key filter of the threshold edits. With a mask Backspace becomes "0"; without one "," and "."
// become the decimal separator, a second "-" or separator is refused, and only Backspace, "-" and
// digits pass. Returns the key to insert, or nothing when refused.
std::optional<QChar> FilterThresholdKey(const QString &text, QChar key, bool masked,
                                        const QLocale &locale = QLocale());

// ---- Power supply and credits ----

QStringList PowerSupplyNames();                       // "1 batt.", "2 batt.", "External"
int ShowPowerSupply(const ConfigurationImage &image); // _EXT_SWITCH bits 0-1, -1 for 3

struct CreditsRow {
  int8_t Rf, MBus1, Additional, Channel, Power;
  int Optic, CreditMBus1, CreditAdditional, CreditRf, CreditAdditionalLoRa, TminSeconds;
};
std::span<const CreditsRow> CreditsTable(); // rows 0 .. 32; row 0 never matches

struct PowerResult {
  bool Written = false; // false: unknown power index, nothing written
  int Row = -1;         // the credits row used, -1 when none (external, no switch, no match)
  QString Tmin;         // the new lbTminValue text, empty when unchanged
};
// The power supply rule (index 0 "1 batt.", 1 "2 batt.", 2 "External"): bits 0-1 and the external
// flag; external: all four credits 0xFFFF and Tmin "0"; battery with no credit switch on: optical
// 0xFFFE, the others 0; otherwise the first credits row of (RF, MBus1, additional, a channel on,
// power + 1) sets the credits (the additional one from the LoRa column when the additional
// interface kind is 6 or 8) and Tmin = the row's. `additionalInterface` -1: take the kind from
// USER_CONFIG._RESERVED's low nibble. The caller then runs ReportSendingPeriod(row) when Row >= 0.
PowerResult WritePowerSupply(ConfigurationImage &image, int index, int additionalInterface = -1);

// The credits row the power supply rule would take for the image's power supply, switches and
// channels, without writing anything: -1 for external power, no switch on or no matching row.
int CreditsRowOf(const ConfigurationImage &image);

enum CreditSwitch : int { csMBus1 = 0x04, csAdditional = 0x08, csRf = 0x10 };
// User switched a credit on or off (_EXT_SWITCH bit). RF credits and sleep mode exclude each
// other: switching the RF credits sets sleep mode (RADIO Conf7 bit 7) to the opposite. Then
// WritePowerSupply with the image's power index.
PowerResult SetCreditSwitch(ConfigurationImage &image, CreditSwitch which, bool on);
// User switched sleep mode: Conf7 bit 7, RF credits to the opposite, then WritePowerSupply.
PowerResult SetSleepMode(ConfigurationImage &image, bool on);

struct SendingPeriodResult {
  bool BadParameters = false;   // a value cannot be used: "Bad parameters, check it"
  QString Tmin;                 // lbTminValue
  QString AverageTime;          // lbTavgValue; empty when unchanged (sleep mode)
  bool MinBelowAverage = false; // "Min allowed sending period < Average sending period. It's OK"
};
// Minimum and average sending period of a credits row, from the radio schedule in the image.
SendingPeriodResult ComputeSendingPeriod(const ConfigurationImage &image, int row);
// ComputeSendingPeriod, with its messages added to `problems` for the caller to show.
SendingPeriodResult ReportSendingPeriod(const ConfigurationImage &image, int row, Notices *problems);

// User switched a pulse channel on or off (_PIO_CFG2 bit). A channel switched off becomes an
// output. Then WritePowerSupply with the image's power index.
PowerResult SetChannelOn(ConfigurationImage &image, int channel, bool on);

// ---- Medium code ----

// "04 (Heat)", "0D (Heat/Cold)" and, for any other code in the image, "Medium code %.2X".
QStringList MediumCodeItems(const ConfigurationImage &image);
int ShowMediumCode(const ConfigurationImage &image); // 0, 1 or 2 (the third item)
// Item 0 writes 0x04, item 1 0x0D, the third item 0x04 (select item 0 then). Returns the item
// to select, -1 (nothing written) for an unknown item.
int WriteMediumCode(ConfigurationImage &image, int item);
