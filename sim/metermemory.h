#pragma once
// The simulated meter's memory as the maker's memory requests see it: a sparse 32-bit address
// space. Bytes never written read as 0x00. The memory type byte of the requests is not modelled:
// every type addresses the same space.

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <map>

class TMeterMemory {
public:
  // `count` bytes from `address`; addresses wrap at 2^32.
  QByteArray Read(uint32_t address, int count) const;
  // Stores `bytes` from `address`.
  void Write(uint32_t address, QByteArrayView bytes);
  // Stores a whole block, for instance one configuration block taken from a configuration image.
  void Load(uint32_t address, QByteArrayView block) { Write(address, block); }
  uint8_t Byte(uint32_t address) const;
  void SetByte(uint32_t address, uint8_t value);
  uint32_t Le32(uint32_t address) const;
  void SetLe32(uint32_t address, uint32_t value);
  void Clear() { FPages.clear(); }

private:
  static constexpr uint32_t PageBits = 8;
  static constexpr uint32_t PageSize = 1u << PageBits;
  std::map<uint32_t, std::array<uint8_t, PageSize>> FPages;
};
