#pragma once
// The meter's memory as this program uses it: one row per item, with its address and byte count.
// The driver's commands, the image block table and the simulated meter all take their addresses
// from here. Several items at 0x10000 and above overlap (the correction times cover the credit and
// test-mode bytes); each is used on its own and never combined with another.

#include <cstddef>
#include <cstdint>

enum class MeterItem : uint8_t {
  None,              // no memory (a command that is not a memory transfer)
  TempCalibration,   // TEMPCALIBRATION block (older model: temperature coefficients)
  InfoB,             // INFOB block
  OldMeterSettings1, // older model: first settings block (INFOB and 16 bytes more)
  InfoA,             // INFOA block (older model: second settings block)
  ModelField,        // INFOA's model field: a count byte, then the model name
  Z8FlowSupplement,  // the Z8's supplementary flow coefficients
  FlowCalibration,   // FLOWCALIBRATION block (older model: flow coefficients)
  RadioConfig,
  RadioVifDif,
  RadioMeterVifDif,
  RadioFrequency, // radio frequency correction, signed 16-bit
  MenuSelections,
  UserConfig,       // USER_CONFIG block
  TransportWord,    // USER_CONFIG's transport word: 0x8001 in transport mode; writing 0 leaves it
  ClockCalibration, // USER_CONFIG's clock calibration word: magnitude, then 1 for >= 0
  CreditsOptical,
  CreditsMBus1,
  RadioActivation,   // non-zero once the radio is activated
  ModeByte,          // 0x02 adjustment, 0x04 service, 0x20 manufacture, 0x40 test mode
  TestControl,       // writing 0x82 ends the test, 0x89 starts an energy test
  BatteryTime,       // battery operating time, s; writing 0 restarts it
  BuildTime,         // firmware build time: a count byte, then up to 9 digits
  LockedTestControl, // test control in the locked state: 2 energy, 1 volume, 0 off
  LockedTestRead,    // read after a locked-state change; its content is not used
  CorrectionTimes,   // three 32-bit dates: adjustment, service, transport
  CreditsAdditional,
  CreditsRadio,
  TestModeByte, // 0x40 energy-pulse test, 0x20 volume-pulse test
  StartInstall, // reading it starts the installation; its content is not used
  Count
};

struct MeterMemoryRow {
  MeterItem Item;
  uint32_t Address;
  uint16_t Size;
};

inline constexpr MeterMemoryRow kMeterMemory[] = {
    {MeterItem::TempCalibration, 0x01000, 88},   {MeterItem::InfoB, 0x01058, 24},
    {MeterItem::OldMeterSettings1, 0x01058, 40}, {MeterItem::InfoA, 0x01080, 128},
    {MeterItem::ModelField, 0x010F0, 11},        {MeterItem::Z8FlowSupplement, 0x019D8, 13},
    {MeterItem::FlowCalibration, 0x0FC00, 486},  {MeterItem::RadioConfig, 0x08000, 52},
    {MeterItem::RadioVifDif, 0x08080, 256},      {MeterItem::RadioMeterVifDif, 0x08180, 256},
    {MeterItem::RadioFrequency, 0x08280, 2},     {MeterItem::MenuSelections, 0x20000, 192},
    {MeterItem::UserConfig, 0x21000, 26},        {MeterItem::TransportWord, 0x2100C, 2},
    {MeterItem::ClockCalibration, 0x21012, 2},   {MeterItem::CreditsOptical, 0x00206, 4},
    {MeterItem::CreditsMBus1, 0x0020A, 4},       {MeterItem::RadioActivation, 0x0222D, 1},
    {MeterItem::ModeByte, 0x10033, 1},           {MeterItem::TestControl, 0x1001A, 1},
    {MeterItem::BatteryTime, 0x1003A, 4},        {MeterItem::BuildTime, 0x10041, 10},
    {MeterItem::LockedTestControl, 0x10055, 2},  {MeterItem::LockedTestRead, 0x10058, 1},
    {MeterItem::CorrectionTimes, 0x10072, 12},   {MeterItem::CreditsAdditional, 0x10074, 4},
    {MeterItem::CreditsRadio, 0x10075, 4},       {MeterItem::TestModeByte, 0x10078, 1},
    {MeterItem::StartInstall, 0x10079, 1},
};

// The row of `item` (not MeterItem::None).
constexpr const MeterMemoryRow &MemoryRow(MeterItem item) {
  return kMeterMemory[static_cast<int>(item) - 1];
}
constexpr uint32_t MeterItemAddress(MeterItem item) {
  return MemoryRow(item).Address;
}
constexpr uint16_t MeterItemSize(MeterItem item) {
  return MemoryRow(item).Size;
}

namespace memory_map_detail {
constexpr bool RowsInOrder() {
  if (sizeof(kMeterMemory) / sizeof(kMeterMemory[0]) != static_cast<size_t>(MeterItem::Count) - 1)
    return false;
  for (int i = 1; i < static_cast<int>(MeterItem::Count); ++i)
    if (static_cast<int>(kMeterMemory[i - 1].Item) != i || kMeterMemory[i - 1].Size == 0)
      return false;
  return true;
}
} // namespace memory_map_detail
static_assert(memory_map_detail::RowsInOrder(), "one row per item, in the order of MeterItem");
// Items that lie inside a block are where that block says.
static_assert(MeterItemAddress(MeterItem::ModelField) == MeterItemAddress(MeterItem::InfoA) + 112);
static_assert(MeterItemAddress(MeterItem::TransportWord) == MeterItemAddress(MeterItem::UserConfig) + 12);
static_assert(MeterItemAddress(MeterItem::ClockCalibration) == MeterItemAddress(MeterItem::UserConfig) + 18);
