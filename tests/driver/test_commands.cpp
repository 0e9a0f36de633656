#include "driver/commands.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CommandTable, EntriesMatchTheMeterMemoryMap) {
  struct Row {
    TKUVRA_Commands cmd;
    TMBUS_Commands op;
    uint32_t addr, size;
  };
  const Row rows[] = {
      {_KUVRA_None, _cmNone, 0, 0},
      {_KUVRA_Init, _cmInstallSlave, 0, 0},
      {_KUVRA_Read_DeviceModel, _cmReadMemory, 0x010F0, 11},
      {_KUVRA_CheckDeviceType, _cmReadMemory, 0x010F0, 11},
      {_KUVRAN_Read_TEMPCALIBRATION, _cmReadMemory, 0x01000, 88},
      {_KUVRAN_Write_USER_CONFIG, _cmWriteMemory, 0x21000, 26},
      {_KUVRA_Write_RadioMeterVIFDIF, _cmWriteMemory, 0x08180, 256},
      {_KUVRA_InulintiIntegratorius1, _cmResetIntegar1, 0, 0},
      {_KUVRA_OFF_Transport, _cmWriteMemory, 0x2100C, 2},
      {_KUVRAN_Write_Z8_FLOWCALIBRATION, _cmWriteMemory, 0x019D8, 13},
      {_KUVRA_ParseData, _cmNone, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(CommandName(r.cmd));
    const tMemoryDesc d = CommandDescriptor(r.cmd);
    EXPECT_EQ(d.KUVRACom, r.cmd);
    EXPECT_EQ(d.ExtraCom, r.op);
    EXPECT_EQ(d.MemAddr, r.addr);
    EXPECT_EQ(d.MemSize, r.size);
    EXPECT_EQ(d.MemBuff, nullptr);
  }
  EXPECT_STREQ(CommandName(_KUVRA_ParseData), "_KUVRA_ParseData");
  EXPECT_STREQ(OperationName(_cmChangeBaudRate), "_cmChangeBaudRate");
}

TEST(CommandTable, FlowCalibrationMovesInEightChunks) {
  tMemoryDesc d = CommandDescriptor(_KUVRAN_Read_FLOWCALIBRATION);
  std::vector<std::pair<uint32_t, uint32_t>> chunks; // address, size
  while (uint32_t n = NextChunkSize(d)) {
    chunks.emplace_back(d.MemAddr + d.MemIndex, n);
    d.MemIndex += n;
  }
  ASSERT_EQ(chunks.size(), 8u);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(chunks[i], std::make_pair(0xFC00u + 64u * i, 64u));
  EXPECT_EQ(chunks[7], std::make_pair(0xFDC0u, 38u));
}

TEST(CommandTable, CallerDescriptorReplacesTheEntryWhole) {
  uint8_t value[4] = {1, 2, 3, 4};
  tMemoryDesc own{_KUVRA_RESET_Battery_on_time, _cmWriteMemory, 0x1003A, 4, value, 0, 0};
  tMemoryDesc running = CommandDescriptor(_KUVRA_Init);
  running = own;
  EXPECT_EQ(running.KUVRACom, _KUVRA_RESET_Battery_on_time);
  EXPECT_EQ(running.MemBuff, value);
  EXPECT_EQ(running.MemAddr, 0x1003Au);
}
