#include "driver/commands.h"

#include <iterator>

namespace {
constexpr std::array<MemoryDescriptor, CommandCount> MakeTable() {
  std::array<MemoryDescriptor, CommandCount> t{};
  auto set = [&t](Command c, FrameKind op, uint32_t addr, uint32_t size) {
    t[static_cast<size_t>(c)] = MemoryDescriptor{c, op, addr, size, nullptr, 0, 0};
  };
  set(Command::None, FrameKind::None, 0, 0);
  set(Command::InitLink, FrameKind::InitSlave, 0, 0);
  set(Command::ResetApplication, FrameKind::ApplicationReset, 0, 0);
  set(Command::CheckManufactureJumper, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::CheckManufactureJumper1, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::CheckMeterBeforeWrite, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::CheckManufactureJumper3, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::CheckManufactureJumperK0, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::CheckTransportMode, FrameKind::ReadMemory, 0x21000, 2);
  set(Command::VerifyManufactureJumper, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::ResetRadio1, FrameKind::WriteMemory, 0x0222D, 1);
  set(Command::ResetRadio, FrameKind::WriteMemory, 0x0222D, 1);
  set(Command::ResetIntegrators, FrameKind::ResetIntegrators, 0, 0);
  set(Command::SetTime, FrameKind::SetTime, 0, 0);
  set(Command::TransportModeOn, FrameKind::WriteMemory, 0x21000, 2);
  set(Command::ReadInfoAForLocking, FrameKind::ReadMemory, 0x01080, 128);
  set(Command::WriteInfoAForLocking, FrameKind::WriteMemory, 0x01080, 128);
  set(Command::ResetDevice, FrameKind::ReadMemory, 0x10051, 1);
  set(Command::CheckDeviceErrors, FrameKind::ReadMemory, 0x1001F, 4);
  set(Command::ReadDeviceModel, FrameKind::ReadMemory, 0x010F0, 11);
  set(Command::ReadBuildTime, FrameKind::ReadMemory, 0x10041, 10);
  set(Command::ReadMeterSettings1, FrameKind::ReadMemory, 0x01058, 40);
  set(Command::ReadMeterSettings2, FrameKind::ReadMemory, 0x01080, 128);
  set(Command::ReadFlowCoefficients, FrameKind::ReadMemory, 0x0FC00, 486);
  set(Command::ReadTemperatureCoefficients, FrameKind::ReadMemory, 0x01000, 88);
  set(Command::ReadTemperatureCalibration, FrameKind::ReadMemory, 0x01000, 88);
  set(Command::ReadFlowCalibration, FrameKind::ReadMemory, 0x0FC00, 486);
  set(Command::ReadUserConfig, FrameKind::ReadMemory, 0x21000, 26);
  set(Command::ReadInfoA, FrameKind::ReadMemory, 0x01080, 128);
  set(Command::ReadInfoB, FrameKind::ReadMemory, 0x01058, 24);
  set(Command::ReadMenuSelections, FrameKind::ReadMemory, 0x20000, 192);
  set(Command::ReadCorrectionTimes, FrameKind::ReadMemory, 0x10072, 12);
  set(Command::ReadTestMode, FrameKind::ReadMemory, 0x10078, 1);
  set(Command::ReadJumperState, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::SelectOutputValues, FrameKind::ApplicationReset, 0, 0);
  set(Command::ReadOutputValues, FrameKind::RequestData, 0, 0);
  set(Command::SelectCurrentTelegram, FrameKind::ApplicationReset, 0, 0);
  set(Command::ReadCurrentTelegram, FrameKind::RequestData, 0, 0);
  set(Command::SelectArchiveDevice, FrameKind::InitArchive, 0, 0);
  set(Command::SelectArchive, FrameKind::SelectArchive, 0, 0);
  set(Command::SelectArchiveData, FrameKind::SelectArchiveData, 0, 0);
  set(Command::ReadArchiveData, FrameKind::RequestArchiveData, 0, 0);
  set(Command::SelectMomentData, FrameKind::ApplicationReset, 0, 0);
  set(Command::SelectHoursData, FrameKind::ApplicationReset, 0, 0);
  set(Command::SelectDaysData, FrameKind::ApplicationReset, 0, 0);
  set(Command::SelectMonthData, FrameKind::ApplicationReset, 0, 0);
  set(Command::SelectYearData, FrameKind::ApplicationReset, 0, 0);
  set(Command::ReadMomentData, FrameKind::RequestData, 0, 0);
  set(Command::ReadHoursData, FrameKind::RequestData, 0, 0);
  set(Command::ReadDaysData, FrameKind::RequestData, 0, 0);
  set(Command::ReadMonthData, FrameKind::RequestData, 0, 0);
  set(Command::ReadYearData, FrameKind::RequestData, 0, 0);
  set(Command::ReadRadioConfig, FrameKind::ReadMemory, 0x08000, 52);
  set(Command::ReadRadioVifDif, FrameKind::ReadMemory, 0x08080, 256);
  set(Command::ReadRadioMeterVifDif, FrameKind::ReadMemory, 0x08180, 256);
  set(Command::ReadRadioFrequency, FrameKind::ReadMemory, 0x08280, 2);
  set(Command::SelectCheckMBusInterface, FrameKind::ApplicationReset, 0, 0);
  set(Command::SelectCheckExtMBusInterface, FrameKind::ApplicationReset, 0, 0);
  set(Command::CheckMBusInterface, FrameKind::RequestData, 0, 0);
  set(Command::CheckExtMBusInterface, FrameKind::RequestData, 0, 0);
  set(Command::SelectCurrentData, FrameKind::ApplicationReset, 0, 0);
  set(Command::ReadCurrentData, FrameKind::RequestData, 0, 0);
  set(Command::InitWriteConfiguration, FrameKind::InitSlave, 0, 0);
  set(Command::WriteConfiguration, FrameKind::ApplicationReset, 0, 0);
  set(Command::WriteMeterSettings1, FrameKind::WriteMemory, 0x01058, 40);
  set(Command::WriteMeterSettings2, FrameKind::WriteMemory, 0x01080, 128);
  set(Command::WriteFlowCoefficients, FrameKind::WriteMemory, 0x0FC00, 486);
  set(Command::WriteTemperatureCoefficients, FrameKind::WriteMemory, 0x01000, 88);
  set(Command::WriteTemperatureCalibration, FrameKind::WriteMemory, 0x01000, 88);
  set(Command::WriteFlowCalibration, FrameKind::WriteMemory, 0x0FC00, 486);
  set(Command::WriteUserConfig, FrameKind::WriteMemory, 0x21000, 26);
  set(Command::WriteInfoA, FrameKind::WriteMemory, 0x01080, 128);
  set(Command::WriteInfoB, FrameKind::WriteMemory, 0x01058, 24);
  set(Command::WriteMenuSelections, FrameKind::WriteMemory, 0x20000, 192);
  set(Command::WriteRadioConfig, FrameKind::WriteMemory, 0x08000, 52);
  set(Command::WriteRadioVifDif, FrameKind::WriteMemory, 0x08080, 256);
  set(Command::WriteRadioMeterVifDif, FrameKind::WriteMemory, 0x08180, 256);
  set(Command::ReadMenuSelectionsAlternate, FrameKind::ReadMemory, 0x20000, 192);
  set(Command::WriteMenuSelectionsAlternate, FrameKind::WriteMemory, 0x20000, 192);
  set(Command::WriteMenuEnable, FrameKind::WriteMemory, 0x10066, 1);
  set(Command::ReadUserData, FrameKind::None, 0, 0);
  set(Command::WriteUserData, FrameKind::None, 0, 0);
  set(Command::SetDeviceId, FrameKind::SetDeviceId, 0, 0);
  set(Command::SetMBusAddress, FrameKind::SetMBusAddress, 0, 0);
  set(Command::SetPulseValue1, FrameKind::SetPulseValue1, 0, 0);
  set(Command::SetPulseValue2, FrameKind::SetPulseValue2, 0, 0);
  set(Command::SetDateTime, FrameKind::SetDateTime, 0, 0);
  set(Command::GetDateTime, FrameKind::GetDateTime, 0, 0);
  set(Command::ReadBatteryTime, FrameKind::ReadMemory, 0x1003A, 4);
  set(Command::GetPulseInput1, FrameKind::GetPulseInput1, 0, 0);
  set(Command::GetPulseInput2, FrameKind::GetPulseInput2, 0, 0);
  set(Command::ChangeBaudRate, FrameKind::ChangeBaudRate, 0, 0);
  set(Command::ResetIntegratorsAndArchive, FrameKind::ResetIntegratorsAndArchive, 0, 0);
  set(Command::ResetBatteryTime, FrameKind::WriteMemory, 0x1003A, 4);
  set(Command::ReadBatteryTimeAfterReset, FrameKind::ReadMemory, 0x1003A, 4);
  set(Command::AdjustmentModeOff, FrameKind::WriteMemory, 0x10033, 1);
  set(Command::TransportModeOff, FrameKind::WriteMemory, 0x2100C, 2);
  set(Command::ReadTransportMode, FrameKind::ReadMemory, 0x2100C, 2);
  set(Command::ReadServiceMask, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::ServiceModeOff, FrameKind::WriteMemory, 0x10033, 1);
  set(Command::ReadTestModeForEnergyTest, FrameKind::ReadMemory, 0x10078, 1);
  set(Command::ReadTestModeForVolumeTest, FrameKind::ReadMemory, 0x10078, 1);
  set(Command::SetEnergyTestMode, FrameKind::WriteMemory, 0x10078, 1);
  set(Command::SetVolumeTestMode, FrameKind::WriteMemory, 0x10078, 1);
  set(Command::TestModeOn, FrameKind::WriteMemory, 0x10033, 1);
  set(Command::TestModeOff, FrameKind::WriteMemory, 0x1001A, 1);
  set(Command::StartEnergyTest, FrameKind::WriteMemory, 0x1001A, 1);
  set(Command::LockedEnergyTestMode, FrameKind::WriteMemory, 0x10055, 2);
  set(Command::LockedVolumeTestMode, FrameKind::WriteMemory, 0x10055, 2);
  set(Command::ReadLockedTestState, FrameKind::ReadMemory, 0x10058, 1);
  set(Command::LockedTestModeOff, FrameKind::WriteMemory, 0x10055, 2);
  set(Command::StartInstallation, FrameKind::ReadMemory, 0x10079, 1);
  set(Command::ReadOpticalCredits, FrameKind::ReadMemory, 0x00206, 4);
  set(Command::ReadMBus1Credits, FrameKind::ReadMemory, 0x0020A, 4);
  set(Command::ReadMBus2Credits, FrameKind::ReadMemory, 0x10074, 4);
  set(Command::ReadMBus2CreditHours, FrameKind::ReadMemory, 0x10070, 2);
  set(Command::ReadMBus2InitialCredits, FrameKind::ReadMemory, 0x10074, 4);
  set(Command::ReadRfCredits, FrameKind::ReadMemory, 0x10075, 4);
  set(Command::ReadRadioActivation, FrameKind::ReadMemory, 0x0222D, 1);
  set(Command::ReadFaceData, FrameKind::ReadMemory, 0x10033, 1);
  set(Command::CheckDeviceType, FrameKind::ReadMemory, 0x010F0, 11);
  set(Command::CheckDeviceType1, FrameKind::ReadMemory, 0x010F0, 11);
  set(Command::WriteZ8FlowCalibration, FrameKind::WriteMemory, 0x019D8, 13);
  set(Command::ReadZ8FlowCalibration, FrameKind::ReadMemory, 0x019D8, 13);
  set(Command::InitLoRaModule, FrameKind::InitSlave, 0, 0);
  set(Command::ResetLoRaModule, FrameKind::ApplicationReset, 0, 0);
  set(Command::ReadLoRaData, FrameKind::RequestData, 0, 0);
  set(Command::ParseData, FrameKind::None, 0, 0);
  return t;
}

constexpr auto kTable = MakeTable();

// Every entry sits at its own index, so a lookup by command can never return another command.
constexpr bool IndexedByCommand() {
  for (int i = 0; i < CommandCount; ++i)
    if (static_cast<int>(kTable[i].CommandId) != i || kTable[i].MemBuff || kTable[i].MemType || kTable[i].MemIndex)
      return false;
  return true;
}
static_assert(IndexedByCommand(), "descriptor table out of order");

// Memory operations have a size; all others have neither address nor size.
constexpr bool SizesConsistent() {
  for (const auto &d : kTable) {
    const bool memory = d.NextFrame == FrameKind::ReadMemory || d.NextFrame == FrameKind::WriteMemory;
    if (memory != (d.MemSize > 0))
      return false;
    if (!memory && d.MemAddr)
      return false;
  }
  return true;
}
static_assert(SizesConsistent(), "descriptor table sizes inconsistent");
static_assert(kTable[static_cast<size_t>(Command::ReadFlowCalibration)].MemSize == 486);

const char *const kCommandNames[CommandCount] = {
    "None",
    "InitLink",
    "ResetApplication",
    "CheckManufactureJumper",
    "CheckManufactureJumper1",
    "CheckMeterBeforeWrite",
    "CheckManufactureJumper3",
    "CheckManufactureJumperK0",
    "CheckTransportMode",
    "VerifyManufactureJumper",
    "ResetRadio1",
    "ResetRadio",
    "ResetIntegrators",
    "SetTime",
    "TransportModeOn",
    "ReadInfoAForLocking",
    "WriteInfoAForLocking",
    "ResetDevice",
    "CheckDeviceErrors",
    "ReadDeviceModel",
    "ReadBuildTime",
    "ReadMeterSettings1",
    "ReadMeterSettings2",
    "ReadFlowCoefficients",
    "ReadTemperatureCoefficients",
    "ReadTemperatureCalibration",
    "ReadFlowCalibration",
    "ReadUserConfig",
    "ReadInfoA",
    "ReadInfoB",
    "ReadMenuSelections",
    "ReadCorrectionTimes",
    "ReadTestMode",
    "ReadJumperState",
    "SelectOutputValues",
    "ReadOutputValues",
    "SelectCurrentTelegram",
    "ReadCurrentTelegram",
    "SelectArchiveDevice",
    "SelectArchive",
    "SelectArchiveData",
    "ReadArchiveData",
    "SelectMomentData",
    "SelectHoursData",
    "SelectDaysData",
    "SelectMonthData",
    "SelectYearData",
    "ReadMomentData",
    "ReadHoursData",
    "ReadDaysData",
    "ReadMonthData",
    "ReadYearData",
    "ReadRadioConfig",
    "ReadRadioVifDif",
    "ReadRadioMeterVifDif",
    "ReadRadioFrequency",
    "SelectCheckMBusInterface",
    "SelectCheckExtMBusInterface",
    "CheckMBusInterface",
    "CheckExtMBusInterface",
    "SelectCurrentData",
    "ReadCurrentData",
    "InitWriteConfiguration",
    "WriteConfiguration",
    "WriteMeterSettings1",
    "WriteMeterSettings2",
    "WriteFlowCoefficients",
    "WriteTemperatureCoefficients",
    "WriteTemperatureCalibration",
    "WriteFlowCalibration",
    "WriteUserConfig",
    "WriteInfoA",
    "WriteInfoB",
    "WriteMenuSelections",
    "WriteRadioConfig",
    "WriteRadioVifDif",
    "WriteRadioMeterVifDif",
    "ReadMenuSelectionsAlternate",
    "WriteMenuSelectionsAlternate",
    "WriteMenuEnable",
    "ReadUserData",
    "WriteUserData",
    "SetDeviceId",
    "SetMBusAddress",
    "SetPulseValue1",
    "SetPulseValue2",
    "SetDateTime",
    "GetDateTime",
    "ReadBatteryTime",
    "GetPulseInput1",
    "GetPulseInput2",
    "ChangeBaudRate",
    "ResetIntegratorsAndArchive",
    "ResetBatteryTime",
    "ReadBatteryTimeAfterReset",
    "AdjustmentModeOff",
    "TransportModeOff",
    "ReadTransportMode",
    "ReadServiceMask",
    "ServiceModeOff",
    "ReadTestModeForEnergyTest",
    "ReadTestModeForVolumeTest",
    "SetEnergyTestMode",
    "SetVolumeTestMode",
    "TestModeOn",
    "TestModeOff",
    "StartEnergyTest",
    "LockedEnergyTestMode",
    "LockedVolumeTestMode",
    "ReadLockedTestState",
    "LockedTestModeOff",
    "StartInstallation",
    "ReadOpticalCredits",
    "ReadMBus1Credits",
    "ReadMBus2Credits",
    "ReadMBus2CreditHours",
    "ReadMBus2InitialCredits",
    "ReadRfCredits",
    "ReadRadioActivation",
    "ReadFaceData",
    "CheckDeviceType",
    "CheckDeviceType1",
    "WriteZ8FlowCalibration",
    "ReadZ8FlowCalibration",
    "InitLoRaModule",
    "ResetLoRaModule",
    "ReadLoRaData",
    "ParseData",
};

const char *const kOperationNames[] = {
    "None",
    "InitSlave",
    "ApplicationReset",
    "RequestData",
    "SetTime",
    "ResetIntegrators",
    "ResetIntegratorsAndArchive",
    "ReadMemory",
    "WriteMemory",
    "InitArchive",
    "SelectArchive",
    "SelectArchiveData",
    "RequestArchiveData",
    "SetDeviceId",
    "SetMBusAddress",
    "SetPulseValue1",
    "SetPulseValue2",
    "SetDateTime",
    "GetDateTime",
    "GetPulseInput1",
    "GetPulseInput2",
    "ChangeBaudRate",
};
} // namespace

const std::array<MemoryDescriptor, CommandCount> CommandTable = kTable;

MemoryDescriptor CommandDescriptor(Command c) {
  return kTable[static_cast<size_t>(c) & 0x7F];
}

uint32_t NextChunkSize(const MemoryDescriptor &desc) {
  if (desc.MemIndex >= desc.MemSize)
    return 0;
  const uint32_t rest = desc.MemSize - desc.MemIndex;
  return rest < MemoryChunkSize ? rest : MemoryChunkSize;
}

const char *CommandName(Command c) {
  const auto i = static_cast<size_t>(c);
  return i < CommandCount ? kCommandNames[i] : "?";
}

const char *OperationName(FrameKind op) {
  const auto i = static_cast<size_t>(op);
  return i < std::size(kOperationNames) ? kOperationNames[i] : "?";
}
