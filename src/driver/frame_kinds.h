#pragma once
// The M-Bus operation kinds of the driver: each command of the command table is carried by one of
// these, and each kind has exactly one frame shape (see mbusframe.h). The ordinals are stored in
// command descriptors and must not change.

#include <cstdint>

enum TMBUS_Commands : uint8_t {
  _cmNone = 0,
  _cmInstallSlave = 1,
  _cmApplicReset = 2,
  _cmRequestData = 3,
  _cmSetDateTime = 4,
  _cmResetIntegar = 5,
  _cmResetIntegar1 = 6,
  _cmReadMemory = 7,
  _cmWriteMemory = 8,
  _cmInstallArchive = 9,
  _cmSelectArchive = 10,
  _cmSelectArchiveData = 11,
  _cmRequestArchiveData = 12,
  _cmSetDeviceID = 13,
  _cmSetMBusAddress = 14,
  _cmSetPulseValue1 = 15,
  _cmSetPulseValue2 = 16,
  _cmSetDateTime1 = 17,
  _cmGetDateTime = 18,
  _cmGetPulsInput1 = 19,
  _cmGetPulsInput2 = 20,
  _cmChangeBaudRate = 21,
};

constexpr int TMBUS_CommandsCount = 22;
