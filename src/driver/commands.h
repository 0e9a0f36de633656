#pragma once
// The driver's commands and the constant table of their memory-access descriptors: which M-Bus
// operation carries each command and, for memory operations, the meter address and byte count.

#include "driver/frame_kinds.h"

#include <array>
#include <cstdint>


// Every action the driver can perform on a meter (8-bit ordinals 0..127, order fixed).
enum class Command : uint8_t {
  None = 0,
  InitLink = 1,
  ResetApplication = 2,
  CheckManufactureJumper = 3,
  CheckManufactureJumper1 = 4,
  CheckMeterBeforeWrite = 5,
  CheckManufactureJumper3 = 6,
  CheckManufactureJumperK0 = 7,
  CheckTransportMode = 8,
  VerifyManufactureJumper = 9,
  ResetRadio1 = 10,
  ResetRadio = 11,
  ResetIntegrators = 12,
  SetTime = 13,
  TransportModeOn = 14,
  ReadInfoAForLocking = 15,
  WriteInfoAForLocking = 16,
  ResetDevice = 17,
  CheckDeviceErrors = 18,
  ReadDeviceModel = 19,
  ReadBuildTime = 20,
  ReadMeterSettings1 = 21,
  ReadMeterSettings2 = 22,
  ReadFlowCoefficients = 23,
  ReadTemperatureCoefficients = 24,
  ReadTemperatureCalibration = 25,
  ReadFlowCalibration = 26,
  ReadUserConfig = 27,
  ReadInfoA = 28,
  ReadInfoB = 29,
  ReadMenuSelections = 30,
  ReadCorrectionTimes = 31,
  ReadTestMode = 32,
  ReadJumperState = 33,
  SelectOutputValues = 34,
  ReadOutputValues = 35,
  SelectCurrentTelegram = 36,
  ReadCurrentTelegram = 37,
  SelectArchiveDevice = 38,
  SelectArchive = 39,
  SelectArchiveData = 40,
  ReadArchiveData = 41,
  SelectMomentData = 42,
  SelectHoursData = 43,
  SelectDaysData = 44,
  SelectMonthData = 45,
  SelectYearData = 46,
  ReadMomentData = 47,
  ReadHoursData = 48,
  ReadDaysData = 49,
  ReadMonthData = 50,
  ReadYearData = 51,
  ReadRadioConfig = 52,
  ReadRadioVifDif = 53,
  ReadRadioMeterVifDif = 54,
  ReadRadioFrequency = 55,
  SelectCheckMBusInterface = 56,
  SelectCheckExtMBusInterface = 57,
  CheckMBusInterface = 58,
  CheckExtMBusInterface = 59,
  SelectCurrentData = 60,
  ReadCurrentData = 61,
  InitWriteConfiguration = 62,
  WriteConfiguration = 63,
  WriteMeterSettings1 = 64,
  WriteMeterSettings2 = 65,
  WriteFlowCoefficients = 66,
  WriteTemperatureCoefficients = 67,
  WriteTemperatureCalibration = 68,
  WriteFlowCalibration = 69,
  WriteUserConfig = 70,
  WriteInfoA = 71,
  WriteInfoB = 72,
  WriteMenuSelections = 73,
  WriteRadioConfig = 74,
  WriteRadioVifDif = 75,
  WriteRadioMeterVifDif = 76,
  ReadMenuSelectionsAlternate = 77,
  WriteMenuSelectionsAlternate = 78,
  WriteMenuEnable = 79,
  ReadUserData = 80,
  WriteUserData = 81,
  SetDeviceId = 82,
  SetMBusAddress = 83,
  SetPulseValue1 = 84,
  SetPulseValue2 = 85,
  SetDateTime = 86,
  GetDateTime = 87,
  ReadBatteryTime = 88,
  GetPulseInput1 = 89,
  GetPulseInput2 = 90,
  ChangeBaudRate = 91,
  ResetIntegratorsAndArchive = 92,
  ResetBatteryTime = 93,
  ReadBatteryTimeAfterReset = 94,
  AdjustmentModeOff = 95,
  TransportModeOff = 96,
  ReadTransportMode = 97,
  ReadServiceMask = 98,
  ServiceModeOff = 99,
  ReadTestModeForEnergyTest = 100,
  ReadTestModeForVolumeTest = 101,
  SetEnergyTestMode = 102,
  SetVolumeTestMode = 103,
  TestModeOn = 104,
  TestModeOff = 105,
  StartEnergyTest = 106,
  LockedEnergyTestMode = 107,
  LockedVolumeTestMode = 108,
  ReadLockedTestState = 109,
  LockedTestModeOff = 110,
  StartInstallation = 111,
  ReadOpticalCredits = 112,
  ReadMBus1Credits = 113,
  ReadMBus2Credits = 114,
  ReadMBus2CreditHours = 115,
  ReadMBus2InitialCredits = 116,
  ReadRfCredits = 117,
  ReadRadioActivation = 118,
  ReadFaceData = 119,
  CheckDeviceType = 120,
  CheckDeviceType1 = 121,
  WriteZ8FlowCalibration = 122,
  ReadZ8FlowCalibration = 123,
  InitLoRaModule = 124,
  ResetLoRaModule = 125,
  ReadLoRaData = 126,
  ParseData = 127,
};

constexpr int CommandCount = 128;

// One command's descriptor. Copied whole when a command starts; a caller may hand over its own,
// whose MemBuff then points at the value to send. (The record holds a pointer, so it is copied as a
// structure, never as a fixed byte count.)
struct MemoryDescriptor {
  Command CommandId = Command::None; // the command itself
  FrameKind NextFrame = FrameKind::None;      // operation of the first frame; consumed when it is sent
  uint32_t MemAddr = 0;                   // meter memory start address
  uint32_t MemSize = 0;                   // byte count of the block
  uint8_t *MemBuff = nullptr;             // data source or destination
  int32_t MemType = 0;                    // memory type byte of the maker's requests
  uint32_t MemIndex = 0;                  // bytes already moved in a chunked transfer
};

// Largest data part of one chunk of a memory transfer.
constexpr uint32_t MemoryChunkSize = 64;

// The constant descriptor table, indexed by command.
extern const std::array<MemoryDescriptor, CommandCount> CommandTable;

// The descriptor of command `c` (a copy).
MemoryDescriptor CommandDescriptor(Command c);

// Size of the chunk that a transfer of `desc` moves next: at most 64 bytes, the rest of the block
// otherwise; 0 when the block is complete.
uint32_t NextChunkSize(const MemoryDescriptor &desc);

// Name of a command ("InitLink") and of a frame kind ("ReadMemory"), for logs and tests.
const char *CommandName(Command c);
const char *OperationName(FrameKind op);
