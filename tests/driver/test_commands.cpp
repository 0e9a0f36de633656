/*
 * Checks the command table against the meter's memory map: each Command's descriptor must give its
 * frame kind, address and size, with no buffer. The tests also cover command and operation names,
 * including "?" past the end, how a block is cut into chunks, and that assigning a caller's
 * descriptor replaces every field.
 */
#include "driver/commands.h"

#include <gtest/gtest.h>

#include <vector>

// Each row must come back with CommandId equal to its own command and a null MemBuff. Commands
// with no memory access have address and size zero.
TEST(CommandTable, EntriesMatchTheMeterMemoryMap) {
  struct Row {
    Command cmd;
    FrameKind op;
    uint32_t addr, size;
  };
  const Row rows[] = {
      {Command::None, FrameKind::None, 0, 0},
      {Command::InitLink, FrameKind::InitSlave, 0, 0},
      {Command::ReadDeviceModel, FrameKind::ReadMemory, 0x010F0, 11},
      {Command::CheckDeviceType, FrameKind::ReadMemory, 0x010F0, 11},
      {Command::ReadTemperatureCalibration, FrameKind::ReadMemory, 0x01000, 88},
      {Command::WriteUserConfig, FrameKind::WriteMemory, 0x21000, 26},
      {Command::WriteRadioMeterVifDif, FrameKind::WriteMemory, 0x08180, 256},
      {Command::ResetIntegratorsAndArchive, FrameKind::ResetIntegratorsAndArchive, 0, 0},
      {Command::TransportModeOff, FrameKind::WriteMemory, 0x2100C, 2},
      {Command::WriteZ8FlowCalibration, FrameKind::WriteMemory, 0x019D8, 13},
      {Command::WriteMeterSettings1, FrameKind::WriteMemory, 0x01058, 40},
      {Command::WriteMeterSettings2, FrameKind::WriteMemory, 0x01080, 128},
      {Command::ReadRfCredits, FrameKind::ReadMemory, 0x10075, 4},
      {Command::WriteUserData, FrameKind::None, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(CommandName(r.cmd));
    const MemoryDescriptor d = CommandDescriptor(r.cmd);
    EXPECT_EQ(d.CommandId, r.cmd);
    EXPECT_EQ(d.NextFrame, r.op);
    EXPECT_EQ(d.MemAddr, r.addr);
    EXPECT_EQ(d.MemSize, r.size);
    EXPECT_EQ(d.MemBuff, nullptr);
  }
  EXPECT_STREQ(CommandName(Command::ReadArchiveData), "ReadArchiveData");
  // CommandCount is one past the last command, so it must print as "?".
  EXPECT_STREQ(CommandName(Command(CommandCount)), "?");
  EXPECT_STREQ(OperationName(FrameKind::ChangeBaudRate), "ChangeBaudRate");
}

// NextChunkSize returns 0 once the block is used up. 7 × 64 + 38 = 486 bytes, and the last chunk
// starts at 0xFC00 + 448 = 0xFDC0.
TEST(CommandTable, FlowCalibrationMovesInEightChunks) {
  MemoryDescriptor d = CommandDescriptor(Command::ReadFlowCalibration);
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

// Plain assignment copies all fields, including the buffer pointer, so nothing from the InitLink
// entry remains.
TEST(CommandTable, CallerDescriptorReplacesTheEntryWhole) {
  uint8_t value[4] = {1, 2, 3, 4};
  MemoryDescriptor own{Command::ResetBatteryTime, FrameKind::WriteMemory, 0x1003A, 4, value, 0, 0};
  MemoryDescriptor running = CommandDescriptor(Command::InitLink);
  running = own;
  EXPECT_EQ(running.CommandId, Command::ResetBatteryTime);
  EXPECT_EQ(running.MemBuff, value);
  EXPECT_EQ(running.MemAddr, 0x1003Au);
}
