#pragma once
// The simulated meter's memory as the maker's memory requests see it: a sparse 32-bit address
// space. Bytes never written read as 0x00. The memory type byte of the requests is not modelled:
// every type addresses the same space.
//
// Some of the meter's working variables are registers whose addresses overlap (the 12 correction
// times at 0x10072 also span the credits at 0x10074 and 0x10075 and the test-mode byte at
// 0x10078), yet each keeps its own value. Such an item is declared as a register: an access that
// starts at its address reaches the register (bytes beyond its size continue in the flat memory);
// every other access, also one that merely passes over it, reaches the flat memory.

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <map>

class MeterMemory {
public:
  // `count` bytes from `address`; addresses wrap at 2^32.
  QByteArray Read(uint32_t address, int count) const;
  // Stores `bytes` from `address`.
  void Write(uint32_t address, QByteArrayView bytes);
  // Stores a whole block, for instance one configuration block taken from a configuration image.
  void Load(uint32_t address, QByteArrayView block) { Write(address, block); }
  uint8_t Byte(uint32_t address) const;
  void SetByte(uint32_t address, uint8_t value);
  uint16_t Le16(uint32_t address) const;
  void SetLe16(uint32_t address, uint16_t value);
  uint32_t Le32(uint32_t address) const;
  void SetLe32(uint32_t address, uint32_t value);
  // Declares a register of `size` bytes (1..64) at `address`, holding zeros.
  void AddRegister(uint32_t address, int size);
  // All bytes and registers back to zero; registers stay declared.
  void Clear();

private:
  uint8_t FlatByte(uint32_t address) const;
  void SetFlatByte(uint32_t address, uint8_t value);

  static constexpr uint32_t PageBits = 8;
  static constexpr uint32_t PageSize = 1u << PageBits;
  std::map<uint32_t, std::array<uint8_t, PageSize>> FPages;
  std::map<uint32_t, QByteArray> FRegisters;
};
