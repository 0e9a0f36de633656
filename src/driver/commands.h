#pragma once
// The driver's commands as one table: each row names a command and gives the M-Bus operation that
// carries it, the meter memory it moves (image/memory_map.h), the image block it fills or writes,
// what follows when it completes, and the texts of its step for the log and the status bar. The
// read and write chains are lists of these commands, walked in order.

#include "driver/frame_kinds.h"
#include "image/config_image.h"
#include "image/memory_map.h"

#include <array>
#include <cstddef>
#include <cstdint>

// What follows when a command completes.
enum class After : uint8_t {
  End,    // the chain ends
  Chain,  // the next step of the read or write chain the command belongs to
  Follow, // the command named in the row's Next column
  Own,    // the command's own completion step decides (model checks, selections, archive paging)
};

// Where a block that a command moves lies in the configuration image.
enum class ImagePart : uint8_t {
  None,
  TempCalibration,
  FlowCalibration,
  Z8FlowSupplement,
  UserConfig,
  InfoA,
  InfoB,
  MenuSelections,
  CorrectionTimes,
  RadioConfig,
  RadioVifDif,
  RadioMeterVifDif,
  RadioFrequency,
  // The older model's blocks (modelPLV06), over the same bytes of MODEL.
  OldMeterSettings1,
  OldMeterSettings2,
  OldFlowCoefficients,
  OldTemperatureCoefficients,
};

struct ImageSpan {
  uint16_t Offset = 0; // image offset
  uint16_t Size = 0;   // 0: none
};

constexpr ImageSpan ImageSpanOf(ImagePart part) {
  switch (part) {
  case ImagePart::TempCalibration:
    return {offsetof(ConfigurationImage, MODEL.TEMPCALIBRATION), sizeof(TemperatureCalibrationBlock)};
  case ImagePart::FlowCalibration:
    return {offsetof(ConfigurationImage, MODEL.FLOWCALIBRATION), sizeof(FlowCalibrationBlock)};
  case ImagePart::Z8FlowSupplement:
    return {offsetof(ConfigurationImage, Z8.FlowSupplement), sizeof(Z8SupplementBlock)};
  case ImagePart::UserConfig:
    return {offsetof(ConfigurationImage, MODEL.USER_CONFIG), sizeof(UserConfigBlock)};
  case ImagePart::InfoA:
    return {offsetof(ConfigurationImage, MODEL.INFOA), sizeof(InfoABlock)};
  case ImagePart::InfoB:
    return {offsetof(ConfigurationImage, MODEL.INFOB), sizeof(InfoBBlock)};
  case ImagePart::MenuSelections:
    return {offsetof(ConfigurationImage, MODEL.MenuSelections), sizeof(MenuSelectionTable)};
  case ImagePart::CorrectionTimes:
    return {offsetof(ConfigurationImage, CorrectionTime1), 12};
  case ImagePart::RadioConfig:
    return {offsetof(ConfigurationImage, RADIO.RadioConfig), sizeof(RadioConfigBlock)};
  case ImagePart::RadioVifDif:
    return {offsetof(ConfigurationImage, RADIO.RadioVIFDIF), sizeof(RadioVifDifBlock)};
  case ImagePart::RadioMeterVifDif:
    return {offsetof(ConfigurationImage, RADIO.RadioMeterVIFDIF), sizeof(RadioMeterVifDifBlock)};
  case ImagePart::RadioFrequency:
    return {offsetof(ConfigurationImage, RADIO.FrequencyCorrection), 2};
  case ImagePart::OldMeterSettings1:
    return {offsetof(ConfigurationImage, MODEL.MeterSettings1), sizeof(OldMeterSettings1)};
  case ImagePart::OldMeterSettings2:
    return {offsetof(ConfigurationImage, MODEL.MeterSettings2), sizeof(OldMeterSettings2)};
  case ImagePart::OldFlowCoefficients:
    return {offsetof(ConfigurationImage, MODEL.FlowCoefficients), sizeof(OldFlowCalibration)};
  case ImagePart::OldTemperatureCoefficients:
    return {offsetof(ConfigurationImage, MODEL.TemperatureCoefficients), sizeof(OldTemperatureCalibration)};
  default:
    return {};
  }
}

// The command list. Columns: name; M-Bus operation; meter memory; image block; what follows on
// completion; the command that follows (After Follow); status-bar text of the step; log line of
// the step (nullptr: the status text after a blank).
// clang-format off
#define Z7_DRIVER_COMMANDS(X) \
  X(None,                       None,                       None,              None,                       End,    None,               "",                                            nullptr) \
  /* The configuration read; its tail from ReadTestMode on also ends several service chains. */ \
  X(InitLink,                   InitSlave,                  None,              None,                       Chain,  None,               "Init communication",                          nullptr) \
  X(ResetApplication,           ApplicationReset,           None,              None,                       Chain,  None,               "Read device data",                            nullptr) \
  X(ReadDeviceModel,            ReadMemory,                 ModelField,        None,                       Chain,  None,               "Read device model",                           nullptr) \
  X(ReadBuildTime,              ReadMemory,                 BuildTime,         None,                       Chain,  None,               "Read program build time",                     nullptr) \
  X(ReadTemperatureCalibration, ReadMemory,                 TempCalibration,   TempCalibration,            Chain,  None,               "Read temperature coefficients",               nullptr) \
  X(ReadFlowCalibration,        ReadMemory,                 FlowCalibration,   FlowCalibration,            Chain,  None,               "Read flow coefficients",                      nullptr) \
  X(ReadZ8FlowCalibration,      ReadMemory,                 Z8FlowSupplement,  Z8FlowSupplement,           Chain,  None,               "Read Z8 flow coefficients",                   nullptr) \
  X(ReadUserConfig,             ReadMemory,                 UserConfig,        UserConfig,                 Chain,  None,               "Read user coefficients",                      nullptr) \
  X(ReadInfoA,                  ReadMemory,                 InfoA,             InfoA,                      Chain,  None,               "Read INFOA coefficients",                     nullptr) \
  X(ReadInfoB,                  ReadMemory,                 InfoB,             InfoB,                      Chain,  None,               "Read INFOB coefficients",                     nullptr) \
  X(ReadMenuSelections,         ReadMemory,                 MenuSelections,    MenuSelections,             Chain,  None,               "Read menu settings",                          nullptr) \
  X(ReadCorrectionTimes,        ReadMemory,                 CorrectionTimes,   CorrectionTimes,            Chain,  None,               "Read last correction times",                  nullptr) \
  X(ReadRadioConfig,            ReadMemory,                 RadioConfig,       RadioConfig,                Chain,  None,               "Read radio configuration",                    nullptr) \
  X(ReadRadioVifDif,            ReadMemory,                 RadioVifDif,       RadioVifDif,                Chain,  None,               "Read radio VIF/DIF configuration",            nullptr) \
  X(ReadRadioMeterVifDif,       ReadMemory,                 RadioMeterVifDif,  RadioMeterVifDif,           Chain,  None,               "Read radio and device VIF/DIF configuration", nullptr) \
  X(ReadRadioFrequency,         ReadMemory,                 RadioFrequency,    RadioFrequency,             Chain,  None,               "Read radio frequency correction",             nullptr) \
  X(ReadTestMode,               ReadMemory,                 TestModeByte,      None,                       Chain,  None,               "Read device data",                            nullptr) \
  X(ReadBatteryTime,            ReadMemory,                 BatteryTime,       None,                       Chain,  None,               "Read device data",                            nullptr) \
  X(ReadJumperState,            ReadMemory,                 ModeByte,          None,                       Chain,  None,               "Read device data",                            nullptr) \
  X(ReadOpticalCredits,         ReadMemory,                 CreditsOptical,    None,                       Chain,  None,               "Read memory",                                 nullptr) \
  X(ReadMBus1Credits,           ReadMemory,                 CreditsMBus1,      None,                       Chain,  None,               "Read memory",                                 nullptr) \
  X(ReadMBus2Credits,           ReadMemory,                 CreditsAdditional, None,                       Chain,  None,               "Read memory",                                 nullptr) \
  X(ReadRfCredits,              ReadMemory,                 CreditsRadio,      None,                       Chain,  None,               "Read memory",                                 nullptr) \
  X(ReadRadioActivation,        ReadMemory,                 RadioActivation,   None,                       Chain,  None,               "Read memory",                                 nullptr) \
  X(SelectCurrentTelegram,      ApplicationReset,           None,              None,                       Chain,  None,               "Read device data",                            nullptr) \
  X(ReadCurrentTelegram,        RequestData,                None,              None,                       Own,    None,               "Read device data",                            nullptr) \
  /* The configuration write: the meter check, then the blocks. */ \
  X(CheckMeterBeforeWrite,      ReadMemory,                 ModeByte,          None,                       Follow, CheckDeviceType,    "Read memory",                                 nullptr) \
  X(CheckDeviceType,            ReadMemory,                 ModelField,        None,                       Own,    None,               "Read device model",                           nullptr) \
  X(InitWriteConfiguration,     InitSlave,                  None,              None,                       Chain,  None,               "Write to device memory",                      " Write device configuration") \
  X(WriteConfiguration,         ApplicationReset,           None,              None,                       Chain,  None,               "Write to device memory",                      " Write device configuration") \
  X(WriteTemperatureCalibration, WriteMemory,               TempCalibration,   TempCalibration,            Chain,  None,               "Write temperature coefficients",              nullptr) \
  X(WriteFlowCalibration,       WriteMemory,                FlowCalibration,   FlowCalibration,            Chain,  None,               "Write flow coefficients",                     nullptr) \
  X(WriteZ8FlowCalibration,     WriteMemory,                Z8FlowSupplement,  Z8FlowSupplement,           Chain,  None,               "Write Z8 flow coefficients",                  nullptr) \
  X(WriteUserConfig,            WriteMemory,                UserConfig,        UserConfig,                 Chain,  None,               "Write user coefficients",                     nullptr) \
  X(WriteInfoA,                 WriteMemory,                InfoA,             InfoA,                      Chain,  None,               "Write INFOA coefficients",                    nullptr) \
  X(WriteInfoB,                 WriteMemory,                InfoB,             InfoB,                      Chain,  None,               "Write INFOB coefficients",                    nullptr) \
  X(WriteMenuSelections,        WriteMemory,                MenuSelections,    MenuSelections,             Chain,  None,               "Write menu settings",                         nullptr) \
  X(WriteMeterSettings1,        WriteMemory,                OldMeterSettings1, OldMeterSettings1,          Chain,  None,               "Write device configuration",                  nullptr) \
  X(WriteMeterSettings2,        WriteMemory,                InfoA,             OldMeterSettings2,          Chain,  None,               "Write device configuration",                  nullptr) \
  X(WriteFlowCoefficients,      WriteMemory,                FlowCalibration,   OldFlowCoefficients,        Chain,  None,               "Write flow coefficients",                     nullptr) \
  X(WriteTemperatureCoefficients, WriteMemory,              TempCalibration,   OldTemperatureCoefficients, Chain,  None,               "Write temperature coefficients",              nullptr) \
  X(WriteRadioConfig,           WriteMemory,                RadioConfig,       RadioConfig,                Chain,  None,               "Write radio settings",                        nullptr) \
  X(WriteRadioVifDif,           WriteMemory,                RadioVifDif,       RadioVifDif,                Chain,  None,               "Write radio VIF/DIF settings",                nullptr) \
  X(WriteRadioMeterVifDif,      WriteMemory,                RadioMeterVifDif,  RadioMeterVifDif,           Chain,  None,               "Write radio and device VIF/DIF settings",     nullptr) \
  /* Data sends and their read-backs. */ \
  X(SetDeviceId,                SetDeviceId,                None,              None,                       Own,    None,               "Change settings",                             nullptr) \
  X(SetMBusAddress,             SetMBusAddress,             None,              None,                       Own,    None,               "Change settings",                             nullptr) \
  X(SetPulseValue1,             SetPulseValue1,             None,              None,                       Follow, GetPulseInput1,     "Change settings",                             nullptr) \
  X(SetPulseValue2,             SetPulseValue2,             None,              None,                       Follow, GetPulseInput2,     "Change settings",                             nullptr) \
  X(SetDateTime,                SetDateTime,                None,              None,                       Follow, GetDateTime,        "Change settings",                             nullptr) \
  X(GetPulseInput1,             GetPulseInput1,             None,              None,                       Follow, ReadCurrentData,    "Change settings",                             nullptr) \
  X(GetPulseInput2,             GetPulseInput2,             None,              None,                       Follow, ReadCurrentData,    "Change settings",                             nullptr) \
  X(GetDateTime,                GetDateTime,                None,              None,                       Follow, ReadCurrentData,    "Change settings",                             nullptr) \
  X(ReadCurrentData,            RequestData,                None,              None,                       Own,    None,               "Read device data",                            nullptr) \
  /* Service chains. */ \
  X(ResetIntegratorsAndArchive, ResetIntegratorsAndArchive, None,              None,                       Follow, SelectCurrentTelegram, "Reset counters",                           nullptr) \
  X(TransportModeOff,           WriteMemory,                TransportWord,     None,                       Follow, ReadTransportMode,  "OFF transport",                               nullptr) \
  X(ReadTransportMode,          ReadMemory,                 TransportWord,     None,                       Own,    None,               "Read device data",                            nullptr) \
  X(ReadServiceMask,            ReadMemory,                 ModeByte,          None,                       Follow, ServiceModeOff,     "Read device data",                            nullptr) \
  X(ServiceModeOff,             WriteMemory,                ModeByte,          None,                       Follow, ReadLockedTestState, "Off service mode",                           nullptr) \
  X(AdjustmentModeOff,          WriteMemory,                ModeByte,          None,                       Follow, ReadJumperState,    "Change settings",                             nullptr) \
  X(StartInstallation,          ReadMemory,                 StartInstall,      None,                       Follow, ReadTestMode,       "Read memory",                                 nullptr) \
  X(ReadTestModeForEnergyTest,  ReadMemory,                 TestModeByte,      None,                       Follow, SetEnergyTestMode,  "Read test state",                             nullptr) \
  X(ReadTestModeForVolumeTest,  ReadMemory,                 TestModeByte,      None,                       Follow, SetVolumeTestMode,  "Read test state",                             nullptr) \
  X(SetEnergyTestMode,          WriteMemory,                TestModeByte,      None,                       Follow, TestModeOn,         "On E test",                                   nullptr) \
  X(SetVolumeTestMode,          WriteMemory,                TestModeByte,      None,                       Follow, TestModeOn,         "On V test",                                   nullptr) \
  X(TestModeOn,                 WriteMemory,                ModeByte,          None,                       End,    None,               "On test",                                     nullptr) \
  X(TestModeOff,                WriteMemory,                TestControl,       None,                       End,    None,               "Off test",                                    nullptr) \
  X(StartEnergyTest,            WriteMemory,                TestControl,       None,                       End,    None,               "On test",                                     nullptr) \
  X(LockedEnergyTestMode,       WriteMemory,                LockedTestControl, None,                       Follow, ReadLockedTestState, "On E test",                                  nullptr) \
  X(LockedVolumeTestMode,       WriteMemory,                LockedTestControl, None,                       Follow, ReadLockedTestState, "On V test",                                  nullptr) \
  X(LockedTestModeOff,          WriteMemory,                LockedTestControl, None,                       Follow, ReadLockedTestState, "Off test",                                   nullptr) \
  X(ReadLockedTestState,        ReadMemory,                 LockedTestRead,    None,                       Follow, ReadTestMode,       "On test",                                     nullptr) \
  X(ResetBatteryTime,           WriteMemory,                BatteryTime,       None,                       Follow, ReadBatteryTimeAfterReset, "Read device data",                     nullptr) \
  X(ReadBatteryTimeAfterReset,  ReadMemory,                 BatteryTime,       None,                       End,    None,               "Read device data",                            nullptr) \
  /* The clock correction: the caller's descriptor carries the operation, address and value. */ \
  X(WriteUserData,              None,                       None,              None,                       End,    None,               "Write memory range",                          nullptr) \
  /* The archive read; a meter that no earlier chain selected is selected by the first step. */ \
  X(SelectArchiveDevice,        InitArchive,                None,              None,                       Own,    None,               "Read device data",                            nullptr) \
  X(SelectArchive,              SelectArchive,              None,              None,                       Own,    None,               "Read device data",                            nullptr) \
  X(SelectArchiveData,          SelectArchiveData,          None,              None,                       Follow, ReadArchiveData,    "Read device data",                            nullptr)  \
  X(ReadArchiveData,            RequestArchiveData,         None,              None,                       Own,    None,               "Read device data",                            nullptr)
// clang-format on

// Every action the driver can perform on a meter. Nothing stores the ordinals.
enum class Command : uint8_t {
#define Z7_COMMAND_ENUM(name, ...) name,
  Z7_DRIVER_COMMANDS(Z7_COMMAND_ENUM)
#undef Z7_COMMAND_ENUM
};

#define Z7_COMMAND_COUNT(...) +1
constexpr int CommandCount = 0 Z7_DRIVER_COMMANDS(Z7_COMMAND_COUNT);
#undef Z7_COMMAND_COUNT

// One row of the command table.
struct CommandRow {
  Command Id;
  const char *Name;      // "InitLink", for logs and tests
  FrameKind Operation;   // the M-Bus operation of its first frame
  MeterItem Memory;      // the meter memory a memory operation moves
  ImagePart Block;       // the image block it fills (read) or sends (write)
  After Then;            // what follows its completion
  Command Next;          // the command that follows (Then == After::Follow)
  const char *Status;    // status-bar text of its step
  const char *Log;       // log line of its step
};

inline constexpr CommandRow kCommandTable[] = {
#define Z7_COMMAND_ROW(name, op, item, part, then, next, status, log)                                            \
  {Command::name, #name, FrameKind::op, MeterItem::item, ImagePart::part, After::then, Command::next, status, log},
    Z7_DRIVER_COMMANDS(Z7_COMMAND_ROW)
#undef Z7_COMMAND_ROW
};

constexpr const CommandRow &CommandRowOf(Command c) {
  return kCommandTable[static_cast<size_t>(c) < size_t(CommandCount) ? static_cast<size_t>(c) : 0];
}

// The steps of the two configuration chains, in order. A step with conditions runs only when
// they hold; a completed step starts the next step of its chain whose conditions hold.
enum StepCondition : uint8_t {
  Always = 0,
  OnlyZ8 = 1,              // the current device type is Z8
  OnlyCurrentLayout = 2,   // the image has the current models' layout
  OnlyOlderLayout = 4,     // the image has the older model's layout (modelPLV06)
  OnlyWithRadio = 8,       // the image holds radio blocks read from a meter
};
struct ChainStep {
  Command Id;
  uint8_t When = Always;
};

inline constexpr ChainStep kReadChain[] = {
    {Command::InitLink},
    {Command::ResetApplication},
    {Command::ReadDeviceModel},
    {Command::ReadBuildTime},
    {Command::ReadTemperatureCalibration},
    {Command::ReadFlowCalibration},
    {Command::ReadZ8FlowCalibration, OnlyZ8},
    {Command::ReadUserConfig},
    {Command::ReadInfoA},
    {Command::ReadInfoB},
    {Command::ReadMenuSelections},
    {Command::ReadCorrectionTimes},
    {Command::ReadRadioConfig},
    {Command::ReadRadioVifDif},
    {Command::ReadRadioMeterVifDif},
    {Command::ReadRadioFrequency},
    // The status tail.
    {Command::ReadTestMode},
    {Command::ReadBatteryTime},
    {Command::ReadJumperState},
    {Command::ReadOpticalCredits},
    {Command::ReadMBus1Credits},
    {Command::ReadMBus2Credits},
    {Command::ReadRfCredits},
    {Command::ReadRadioActivation},
    {Command::SelectCurrentTelegram},
    {Command::ReadCurrentTelegram},
};

// Radio blocks go out only when a read brought them: zeros would wipe the meter's radio.
inline constexpr ChainStep kWriteChain[] = {
    {Command::InitWriteConfiguration},
    {Command::WriteConfiguration},
    {Command::WriteTemperatureCalibration, OnlyCurrentLayout},
    {Command::WriteFlowCalibration, OnlyCurrentLayout},
    {Command::WriteZ8FlowCalibration, OnlyCurrentLayout | OnlyZ8},
    {Command::WriteUserConfig, OnlyCurrentLayout},
    {Command::WriteInfoA, OnlyCurrentLayout},
    {Command::WriteInfoB, OnlyCurrentLayout},
    {Command::WriteMenuSelections, OnlyCurrentLayout},
    {Command::WriteMeterSettings1, OnlyOlderLayout},
    {Command::WriteMeterSettings2, OnlyOlderLayout},
    {Command::WriteFlowCoefficients, OnlyOlderLayout},
    {Command::WriteTemperatureCoefficients, OnlyOlderLayout},
    {Command::WriteRadioConfig, OnlyWithRadio},
    {Command::WriteRadioVifDif, OnlyWithRadio},
    {Command::WriteRadioMeterVifDif, OnlyWithRadio},
};

// One command's descriptor. Copied whole when a command starts; a caller may hand over its own,
// whose MemBuff then points at the value to send. (The record holds a pointer, so it is copied as a
// structure, never as a fixed byte count.)
struct MemoryDescriptor {
  Command CommandId = Command::None;     // the command itself
  FrameKind NextFrame = FrameKind::None; // operation of the first frame; consumed when it is sent
  uint32_t MemAddr = 0;                  // meter memory start address
  uint32_t MemSize = 0;                  // byte count of the block
  uint8_t *MemBuff = nullptr;            // data source or destination
  int32_t MemType = 0;                   // memory type byte of the maker's requests
  uint32_t MemIndex = 0;                 // bytes already moved in a chunked transfer
};

// Largest data part of one chunk of a memory transfer.
constexpr uint32_t MemoryChunkSize = 64;

// The descriptor of command `c` as its table row gives it.
MemoryDescriptor CommandDescriptor(Command c);

// Size of the chunk that a transfer of `desc` moves next: at most 64 bytes, the rest of the block
// otherwise; 0 when the block is complete.
uint32_t NextChunkSize(const MemoryDescriptor &desc);

// Name of a command ("InitLink") and of a frame kind ("ReadMemory"), for logs and tests.
const char *CommandName(Command c);
const char *OperationName(FrameKind op);
