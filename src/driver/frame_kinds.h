#pragma once
// The M-Bus operation kinds of the driver: each command of the command table is carried by one of
// these, and each kind has exactly one frame shape (see mbusframe.h). The ordinals are stored in
// command descriptors and must not change.

#include <cstdint>

enum class FrameKind : uint8_t {
  None = 0,
  InitSlave = 1,
  ApplicationReset = 2,
  RequestData = 3,
  SetTime = 4,
  ResetIntegrators = 5,
  ResetIntegratorsAndArchive = 6,
  ReadMemory = 7,
  WriteMemory = 8,
  InitArchive = 9,
  SelectArchive = 10,
  SelectArchiveData = 11,
  RequestArchiveData = 12,
  SetDeviceId = 13,
  SetMBusAddress = 14,
  SetPulseValue1 = 15,
  SetPulseValue2 = 16,
  SetDateTime = 17,
  GetDateTime = 18,
  GetPulseInput1 = 19,
  GetPulseInput2 = 20,
  ChangeBaudRate = 21,
};

constexpr int FrameKindCount = 22;
