#include "driver/commands.h"

#include <iterator>

namespace {

constexpr bool IsMemoryOperation(FrameKind op) {
  return op == FrameKind::ReadMemory || op == FrameKind::WriteMemory;
}

// Every row sits at its own index, so a lookup by command can never return another command.
constexpr bool IndexedByCommand() {
  if (std::size(kCommandTable) != size_t(CommandCount))
    return false;
  for (int i = 0; i < CommandCount; ++i)
    if (static_cast<int>(kCommandTable[i].Id) != i)
      return false;
  return true;
}
static_assert(IndexedByCommand(), "command table out of order");

// Memory operations move a memory item, all others none; an image block is as long as the
// memory it is moved to or from; a row that names a follower is one that follows.
constexpr bool RowsConsistent() {
  for (const CommandRow &r : kCommandTable) {
    if (IsMemoryOperation(r.Operation) != (r.Memory != MeterItem::None))
      return false;
    if (r.Block != ImagePart::None &&
        (r.Memory == MeterItem::None || ImageSpanOf(r.Block).Size != MeterItemSize(r.Memory)))
      return false;
    if ((r.Then == After::Follow) != (r.Next != Command::None))
      return false;
  }
  return true;
}
static_assert(RowsConsistent(), "command table rows inconsistent");

// A chain step follows its chain: its row says so.
template <size_t N> constexpr bool ChainRows(const ChainStep (&chain)[N], Command last) {
  for (const ChainStep &s : chain)
    if (CommandRowOf(s.Id).Then != After::Chain && s.Id != last)
      return false;
  return true;
}
static_assert(ChainRows(kReadChain, Command::ReadCurrentTelegram));
static_assert(ChainRows(kWriteChain, Command::None));
static_assert(MeterItemSize(CommandRowOf(Command::ReadFlowCalibration).Memory) == 486);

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
static_assert(std::size(kOperationNames) == size_t(FrameKindCount));

} // namespace

MemoryDescriptor CommandDescriptor(Command c) {
  const CommandRow &r = CommandRowOf(c);
  MemoryDescriptor d;
  d.CommandId = r.Id;
  d.NextFrame = r.Operation;
  if (r.Memory != MeterItem::None) {
    d.MemAddr = MeterItemAddress(r.Memory);
    d.MemSize = MeterItemSize(r.Memory);
  }
  return d;
}

uint32_t NextChunkSize(const MemoryDescriptor &desc) {
  if (desc.MemIndex >= desc.MemSize)
    return 0;
  const uint32_t rest = desc.MemSize - desc.MemIndex;
  return rest < MemoryChunkSize ? rest : MemoryChunkSize;
}

const char *CommandName(Command c) {
  const auto i = static_cast<size_t>(c);
  return i < size_t(CommandCount) ? kCommandTable[i].Name : "?";
}

const char *OperationName(FrameKind op) {
  const auto i = static_cast<size_t>(op);
  return i < std::size(kOperationNames) ? kOperationNames[i] : "?";
}
