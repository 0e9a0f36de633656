#pragma once
// Constant tables of the data record decoder: value kinds with their display name and unit, and
// the VIF code ranges of the primary, FB and FD tables. Each table is checked at compile time:
// value-kind rows sit at their own ordinal, code ranges are ordered and never overlap, and the
// primary and FD tables cover every code 0x00..0x7F.

#include "data/telegram_decoder.h"

#include <array>
#include <string_view>

namespace mbus {

struct ValueKindRow {
  ValueKind Kind;
  std::string_view Name;
  std::string_view Units; // UTF-8; the degree sign is U+00B0 (byte 0xB0 in Latin-1)
};

inline constexpr std::array<ValueKindRow, kValueKindCount> ValueKindTable{{
    {rmNone, "Received time", ""},
    {rmEnergy_Wh, "Energy", "Wh"},
    {rmEnergy_J, "Energy", "J"},
    {rmVolume_m3, "Volume", "m3"},
    {rmMass_kg, "Mass", "kg"},
    {rmTime_ss, "OnTime", "ss"},
    {rmTime_min, "OnTime", "min"},
    {rmTime_hour, "OnTime", "hour"},
    {rmTime_days, "OnTime", "days"},
    {rmOper_ss, "Operation Time", "ss"},
    {rmOper_min, "Operation Time", "min"},
    {rmOper_hour, "Operation Time", "hour"},
    {rmOper_days, "Operation Time", "days"},
    {rmPower_W, "Power", "W"},
    {rmPower_J_h, "Power", "J/h"},
    {rmVolumeFlow_m3_h, "Flow", "m3/h"},
    {rmVolumeFlowExt_m3_min, "Flow", "m3/min"},
    {rmVolumeFlowExt_m3_s, "Flow", "m3/s"},
    {rmMassFlow_kg_h, "Flow", "kg/h"},
    {rmFlowTemperature_C, "Flow temperature", "\u00B0C"},
    {rmReturnTemperature_C, "Return temperature", "\u00B0C"},
    {rmTemperatureDiff_K, "Temperature difference", "K"},
    {rmExternalTemperature_C, "extT", "\u00B0C"},
    {rmPressure_bar, "Pressure", "bar"},
    {rmTimePoint_0, "Date", ""},
    {rmTimePoint_1, "Timestamp", ""},
    {rmH_C_A, "H.C.A", "H.C.A."},
    {rmR1, "", ""},
    {rmAver_ss, "Duration", "ss"},
    {rmAver_min, "Duration", "min"},
    {rmAver_hour, "Duration", "hour"},
    {rmAver_days, "Duration", "days"},
    {rmActual_ss, "Actualy Duration", "ss"},
    {rmActual_min, "Actualy Duration", "min"},
    {rmActual_hour, "Actualy Duration", "hour"},
    {rmActual_days, "Actualy Duration", "days"},
    {rmFabricationNo, "Fabrication No", ""},
    {rmEnhanced, "Enhanced", ""},
    {rmBusAddress, "Bus Address", ""},
    {rmEnergy_MWh, "Energy", "MWh"},
    {rmR2, "", ""},
    {rmR3, "", ""},
    {rmEnergy_GJ, "Energy", "GJ"},
    {rmR4, "", ""},
    {rmEnergy_MCal, "Energy", "MCal"},
    {rmVolume_m3_100, "Volume", "m3"},
    {rmError, "Error", ""},
    {rmR6, "", ""},
    {rmR7, "", ""},
    {rmMass_t, "Mass", "t"},
    {rmR8, "", ""},
    {rmVolume_feet3, "Volume", "feet3"},
    {rmVolume_amgallon_01, "Volume", "gallon"},
    {rmVolume_amgallon_1, "Volume", "gallon"},
    {rmVolumeGallon_min0001, "Flow", "gallon/min"},
    {rmVolumeGallon_min1, "Flow", "gallon/min"},
    {rmVolumeGallon_h1, "Flow", "gallon/h"},
    {rmR9, "", ""},
    {rmPower_MW, "Power", "MW"},
    {rmR10, "", ""},
    {rmR11, "", ""},
    {rmPower_GJ_h, "Power", "GJ/h"},
    {rmR12, "", ""},
    {rmFlowTemperature_F, "T11", "\u00B0F"},
    {rmReturnTemperature_F, "T21", "\u00B0F"},
    {rmTemperatureDiff_F, "dT", "\u00B0F"},
    {rmExternalTemperature_F, "extT", "\u00B0F"},
    {rmName_ExtName, "", ""},
    {rmTemperatureLimit_F, "Tlim.", "\u00B0F"},
    {rmTemperatureLimit_C, "Tlim.", "\u00B0C"},
    {rmMaxPower_W, "Max. Power", "W"},
    {rmCredits, "Credits", ""},
    {rmDebit, "Debit", ""},
    {rmAccessNumber, "Access Number", ""},
    {rmMedium, "Medium", ""},
    {rmManufacturer, "Manufacturer", ""},
    {rmParameterIdentification, "Param Identification", ""},
    {rmModelVersion, "Model/Version", ""},
    {rmHardwareVersion, "Hardware version", ""},
    {rmFirmwareVersion, "Firmware version", ""},
    {rmSoftwareVersion, "Software version", ""},
    {rmCustomerLocation, "Customer location", ""},
    {rmCustomer, "Costumer", ""},
    {rmAccessUserCode, "Access Code User", ""},
    {rmAccessCodeOper, "Access Code Operator", ""},
    {rmAccessCodeSysOper, "Access Code System Operator", ""},
    {rmAccessCodeDevel, "Access Code Developer", ""},
    {rmPassword, "Password", ""},
    {rmErrorFlag, "Error Flag", ""},
    {rmErrorMask, "Error Mask", ""},
    {rmR14, "", ""},
    {rmDigitalOutput, "Digital Output", ""},
    {rmDigitalInput, "Digital Input", ""},
    {rmBaudRate, "BaudRate", ""},
    {rmResponseDelayTime, "response delay time", ""},
    {rmRetry, "Retry", ""},
    {rmR15, "", ""},
    {rmFirstStorage, "First storage", ""},
    {rmLastStorage, "Last storage", ""},
    {rmSizeStorage, "Size of storage block", ""},
    {rmR16, "", ""},
    {rmStorageIntervalSS, "Storage interval", ""},
    {rmStorageIntervalMN, "Storage interval month(s)", ""},
    {rmStorageIntervalYR, "Storage interval year(s)", ""},
    {rmR17, "", ""},
    {rmR18, "", ""},
    {rmDurationSince, "Duration since last readout", "sec."},
    {rmStartOfTariff, "Start (date/time) of tariff", ""},
    {rmDurationOfTariff, "Duration of tariff", ""},
    {rmPeriodOfTariffSS, "Period of tariff", ""},
    {rmPeriodOfTariffMN, "Period of tariff", ""},
    {rmPeriodOfTariffYR, "Period of tariff", ""},
    {rmDimensionless, "Dimensionless", ""},
    {rmR19, "", ""},
    {rmR20, "", ""},
    {rmVolts, "Volts", "V"},
    {rmAmperes, "Ampers", "A"},
    {rmResetCounter, "Reset counter", ""},
    {rmCumulationCounter, "Cumulation counter", ""},
    {rmControlSignal, "Control signal", ""},
    {rmDayOfWeek, "Day of week", ""},
    {rmWeekNumber, "Week number", ""},
    {rmTimeOfDayChange, "Time point of day change", ""},
    {rmStateOfParameterActivation, "State of parameter activation", ""},
    {rmSpecialInformation, "Special supplier information", ""},
    {rmDurationSinceLast, "Duration since last cumulation", ""},
    {rmOperatingTimeBatt, "Operating time battery", ""},
    {rmDateTimeBattChange, "Date and time of battery change", ""},
    {rmCosF, "Cos F", ""},
    {rmFrequency, "Freqeuncy", ""},
    {rmSpecValue, "Spec. value", ""},
}};

constexpr bool KindsAtTheirOrdinals() {
  for (int i = 0; i < kValueKindCount; ++i)
    if (ValueKindTable[i].Kind != i)
      return false;
  return true;
}
static_assert(KindsAtTheirOrdinals(), "every value-kind row must sit at its ordinal");

// What a VIF code does besides setting a kind.
enum VifAction : uint8_t {
  vaKind,      // set the kind (and the exponent when HasExp)
  vaKeep,      // leave the kind unchanged
  vaNone,      // no kind: rmNone
  vaEscapeFB,  // primary 0x7B: continue with the FB table
  vaEscapeFD,  // primary 0x7D: continue with the FD table
  vaPlainText, // primary 0x7C: a length byte and that many text bytes follow the VIF
  vaSkipNext,  // FD 0x7F: skip one further byte and end the FD chain
};

// One range of codes (bits 0-6). Kind = Kind + (code - First) when KindStep, else Kind.
// Exponent: Scale = 10^((code & ExpMask) + ExpBias), ScaleExponent = (code & ScaleExponentMask) +
// ScaleExponentBias.
struct VifRange {
  uint8_t First;
  uint8_t Last;
  VifAction Action;
  ValueKind Kind;
  bool KindStep;
  bool HasExp;
  uint8_t ExpMask;
  int8_t ExpBias;
  uint8_t ScaleExponentMask;
  int8_t ScaleExponentBias;
};

constexpr VifRange Kind(uint8_t first, uint8_t last, ValueKind kind, bool step = false) {
  return {first, last, vaKind, kind, step, false, 0, 0, 0, 0};
}
constexpr VifRange Scaled(uint8_t first, uint8_t last, ValueKind kind, uint8_t mask, int8_t bias,
                          uint8_t iMask, int8_t iBias) {
  return {first, last, vaKind, kind, false, true, mask, bias, iMask, iBias};
}
constexpr VifRange Action(uint8_t first, uint8_t last, VifAction action) {
  return {first, last, action, rmNone, false, false, 0, 0, 0, 0};
}

inline constexpr VifRange PrimaryVifTable[] = {
    Scaled(0x00, 0x07, rmEnergy_Wh, 7, -3, 7, -3),
    Scaled(0x08, 0x0F, rmEnergy_J, 7, 0, 7, 0),
    Scaled(0x10, 0x17, rmVolume_m3, 7, -6, 7, -6),
    Scaled(0x18, 0x1F, rmMass_kg, 7, -3, 7, -3),
    Kind(0x20, 0x23, rmTime_ss, true),
    Kind(0x24, 0x27, rmOper_ss, true),
    Scaled(0x28, 0x2F, rmPower_W, 7, -3, 7, -3),
    Scaled(0x30, 0x37, rmPower_J_h, 7, 0, 7, 0),
    Scaled(0x38, 0x3F, rmVolumeFlow_m3_h, 7, -6, 7, -6),
    Scaled(0x40, 0x47, rmVolumeFlowExt_m3_min, 7, -7, 7, -7),
    Scaled(0x48, 0x4F, rmVolumeFlowExt_m3_s, 7, -9, 7, -9),
    Scaled(0x50, 0x57, rmMassFlow_kg_h, 7, -3, 7, -3),
    Scaled(0x58, 0x5B, rmFlowTemperature_C, 3, -3, 7, -3),
    Scaled(0x5C, 0x5F, rmReturnTemperature_C, 3, -3, 7, -3),
    Scaled(0x60, 0x63, rmTemperatureDiff_K, 3, -3, 7, -3),
    Scaled(0x64, 0x67, rmExternalTemperature_C, 3, -3, 7, -3),
    Scaled(0x68, 0x6B, rmPressure_bar, 3, -3, 7, -3),
    Kind(0x6C, 0x6C, rmTimePoint_0),
    Kind(0x6D, 0x6D, rmTimePoint_1),
    Kind(0x6E, 0x6F, rmH_C_A),
    Kind(0x70, 0x73, rmAver_ss, true),
    Kind(0x74, 0x77, rmActual_ss, true),
    Kind(0x78, 0x78, rmFabricationNo),
    Kind(0x79, 0x79, rmEnhanced),
    Kind(0x7A, 0x7A, rmBusAddress),
    Action(0x7B, 0x7B, vaEscapeFB),
    {0x7C, 0x7C, vaPlainText, rmSpecValue, false, false, 0, 0, 0, 0},
    Action(0x7D, 0x7D, vaEscapeFD),
    Kind(0x7E, 0x7F, rmSpecValue),
};

// Codes after 0xFB. Codes no row lists give no kind (rmNone, multiplier 1).
inline constexpr VifRange FbVifTable[] = {
    Scaled(0x00, 0x07, rmEnergy_MWh, 1, -1, 7, -1),
    Scaled(0x08, 0x09, rmEnergy_GJ, 1, -1, 1, -1),
    Action(0x0A, 0x0B, vaNone),
    Scaled(0x0C, 0x0F, rmEnergy_MCal, 3, -1, 3, -1),
    Scaled(0x10, 0x13, rmVolume_m3_100, 1, 2, 1, 2),
    Kind(0x17, 0x17, rmError),
    Scaled(0x18, 0x1F, rmMass_t, 1, 2, 1, 2),
    Scaled(0x21, 0x21, rmVolume_feet3, 0, -1, 0, -1),
    Scaled(0x22, 0x22, rmVolume_amgallon_01, 0, -1, 0, -1),
    Kind(0x23, 0x23, rmVolume_amgallon_1),
    Scaled(0x24, 0x24, rmVolumeGallon_min0001, 0, -3, 0, -3),
    Kind(0x25, 0x25, rmVolumeGallon_min1),
    Kind(0x26, 0x26, rmVolumeGallon_h1),
    Scaled(0x28, 0x2F, rmPower_MW, 1, -1, 1, -1),
    Scaled(0x30, 0x37, rmPower_GJ_h, 1, -1, 1, -1),
    Scaled(0x58, 0x5B, rmFlowTemperature_F, 3, -3, 3, -3),
    Scaled(0x5C, 0x5F, rmReturnTemperature_F, 3, -3, 3, -3),
    Scaled(0x60, 0x63, rmTemperatureDiff_F, 3, -3, 3, -3),
    Scaled(0x64, 0x67, rmExternalTemperature_F, 3, -3, 3, -3),
    Scaled(0x70, 0x73, rmTemperatureLimit_F, 3, -3, 3, -3),
    Scaled(0x74, 0x77, rmTemperatureLimit_C, 3, -3, 3, -3),
    Scaled(0x78, 0x7F, rmMaxPower_W, 7, -3, 7, -3),
};

// Codes after 0xFD; every following extension byte is read again as an FD code.
inline constexpr VifRange FdVifTable[] = {
    Kind(0x00, 0x03, rmCredits),
    Kind(0x04, 0x07, rmDebit),
    Kind(0x08, 0x23, rmAccessNumber, true),
    Kind(0x24, 0x27, rmStorageIntervalSS),
    Kind(0x28, 0x28, rmStorageIntervalMN),
    Kind(0x29, 0x29, rmStorageIntervalYR),
    Kind(0x2A, 0x2A, rmR17),
    Kind(0x2B, 0x2B, rmR18),
    Kind(0x2C, 0x2F, rmDurationSince),
    Kind(0x30, 0x30, rmStartOfTariff),
    Kind(0x31, 0x33, rmDurationOfTariff),
    Kind(0x34, 0x37, rmPeriodOfTariffSS),
    Kind(0x38, 0x38, rmPeriodOfTariffMN),
    Kind(0x39, 0x39, rmPeriodOfTariffYR),
    Kind(0x3A, 0x3A, rmDimensionless),
    Kind(0x3B, 0x3B, rmR19),
    Kind(0x3C, 0x3F, rmR20),
    Scaled(0x40, 0x4F, rmVolts, 0x0F, -9, 0x0F, -9),
    Scaled(0x50, 0x5F, rmAmperes, 0x0F, -12, 0x0F, -12),
    Kind(0x60, 0x67, rmResetCounter, true),
    Kind(0x68, 0x6B, rmDurationSinceLast),
    Kind(0x6C, 0x6F, rmOperatingTimeBatt),
    Kind(0x70, 0x70, rmDateTimeBattChange),
    Kind(0x71, 0x75, rmAver_hour),
    Action(0x76, 0x7E, vaKeep),
    Action(0x7F, 0x7F, vaSkipNext),
};

template <size_t N> constexpr bool RangesOrdered(const VifRange (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i].First > table[i].Last || table[i].Last > 0x7F)
      return false;
    if (i > 0 && table[i].First <= table[i - 1].Last)
      return false;
    // A stepped kind range must stay inside the enumeration.
    if (table[i].KindStep && table[i].Kind + (table[i].Last - table[i].First) >= kValueKindCount)
      return false;
  }
  return true;
}

template <size_t N> constexpr bool RangesCoverAllCodes(const VifRange (&table)[N]) {
  int next = 0;
  for (size_t i = 0; i < N; ++i) {
    if (table[i].First != next)
      return false;
    next = table[i].Last + 1;
  }
  return next == 0x80;
}

static_assert(RangesOrdered(PrimaryVifTable) && RangesCoverAllCodes(PrimaryVifTable));
static_assert(RangesOrdered(FbVifTable));
static_assert(RangesOrdered(FdVifTable) && RangesCoverAllCodes(FdVifTable));
// The runs the tables step through must be consecutive in the enumeration.
static_assert(rmTime_days == rmTime_ss + 3 && rmOper_days == rmOper_ss + 3 && rmAver_days == rmAver_ss + 3 &&
              rmActual_days == rmActual_ss + 3);
static_assert(rmR16 == rmAccessNumber + (0x23 - 0x08) && rmSpecialInformation == rmResetCounter + 7);

// Looks a code (bits 0-6) up; nullptr when no row lists it.
template <size_t N> constexpr const VifRange *FindVifRange(const VifRange (&table)[N], uint8_t code) {
  for (const auto &row : table)
    if (code >= row.First && code <= row.Last)
      return &row;
  return nullptr;
}

// The row of every code 0x00..0x7F in a table (kNoVifRow where no row lists it), worked out at
// compile time so that the decoder looks a code up with one array access. As the rows of a table
// never overlap, the index gives the row FindVifRange finds.
inline constexpr uint8_t kNoVifRow = 0xFF;
template <size_t N> constexpr std::array<uint8_t, 0x80> VifRowIndex(const VifRange (&table)[N]) {
  static_assert(N < kNoVifRow);
  std::array<uint8_t, 0x80> index{};
  for (auto &row : index)
    row = kNoVifRow;
  for (size_t i = 0; i < N; ++i)
    for (int code = table[i].First; code <= table[i].Last; ++code)
      index[size_t(code)] = uint8_t(i);
  return index;
}

// FindVifRange(Table, code) by the table's index.
template <const auto &Table> const VifRange *VifRow(uint8_t code) {
  static constexpr std::array<uint8_t, 0x80> index = VifRowIndex(Table);
  const uint8_t row = index[code & 0x7F];
  return row == kNoVifRow ? nullptr : &Table[row];
}

// Error-flag bits and the code masks they set.
struct ErrorBit {
  uint8_t Bit;
  uint16_t Mask;
};
inline constexpr ErrorBit ErrorBitTable[] = {
    {2, 0x8000},  {3, 0x8000},  {4, 0x1000},  {5, 0x8000},  {10, 0x0001}, {11, 0x0002}, {16, 0x0080},
    {17, 0x0080}, {18, 0x00C0}, {19, 0x0080}, {20, 0x0800}, {21, 0x0800}, {22, 0x0C00}, {23, 0x0800},
    {24, 0x0880}, {26, 0x4000}, {27, 0x2000}, {28, 0x0004}, {29, 0x8000}, {31, 0x8000},
};

} // namespace mbus
