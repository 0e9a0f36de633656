/*
 * Sparse, zero-filled byte memory: a flat page is created only when a nonzero byte is written into
 * it, and registers added by AddRegister keep their own bytes at fixed addresses. Byte, SetByte,
 * Read and Write use a register only when the access starts exactly at its address; bytes past the
 * register's size, and accesses starting inside it, go to the flat pages. The little-endian
 * helpers go through Read and Write, so they follow the same rule.
 */
#include "metermemory.h"

#include <algorithm>

uint8_t MeterMemory::FlatByte(uint32_t address) const {
  // The high bits of the address pick the page and the low PageBits bits the offset inside it.
  const auto it = FPages.find(address >> PageBits);
  return it == FPages.end() ? 0 : it->second[address & (PageSize - 1)];
}

void MeterMemory::SetFlatByte(uint32_t address, uint8_t value) {
  auto it = FPages.find(address >> PageBits);
  if (it == FPages.end()) {
    if (value == 0)
      return; // an untouched page already reads as zeros
    it = FPages.emplace(address >> PageBits, std::array<uint8_t, PageSize>{}).first;
  }
  it->second[address & (PageSize - 1)] = value;
}

uint8_t MeterMemory::Byte(uint32_t address) const {
  const auto reg = FRegisters.find(address);
  return reg != FRegisters.end() ? uint8_t(reg->second[0]) : FlatByte(address);
}

void MeterMemory::SetByte(uint32_t address, uint8_t value) {
  const auto reg = FRegisters.find(address);
  if (reg != FRegisters.end())
    reg->second[0] = char(value);
  else
    SetFlatByte(address, value);
}

QByteArray MeterMemory::Read(uint32_t address, int count) const {
  QByteArray out;
  if (count <= 0)
    return out;
  out.reserve(count);
  int i = 0;
  const auto reg = FRegisters.find(address);
  if (reg != FRegisters.end()) {
    // The register supplies only the first min(count, size) bytes: with size 2 and count 4, two
    // bytes come from it and two from the flat pages at address+2 and address+3.
    i = std::min(count, int(reg->second.size()));
    out.append(reg->second.left(i));
  }
  for (; i < count; ++i)
    out.append(char(FlatByte(address + uint32_t(i))));
  return out;
}

void MeterMemory::Write(uint32_t address, QByteArrayView bytes) {
  qsizetype i = 0;
  const auto reg = FRegisters.find(address);
  if (reg != FRegisters.end()) {
    i = std::min(bytes.size(), reg->second.size());
    reg->second.replace(0, i, bytes.first(i).toByteArray());
  }
  for (; i < bytes.size(); ++i)
    SetFlatByte(address + uint32_t(i), uint8_t(bytes[i]));
}

uint16_t MeterMemory::Le16(uint32_t address) const {
  const QByteArray b = Read(address, 2);
  return uint16_t(uint8_t(b[0]) | (uint8_t(b[1]) << 8));
}

void MeterMemory::SetLe16(uint32_t address, uint16_t value) {
  const char b[2] = {char(value), char(value >> 8)};
  Write(address, QByteArrayView(b, 2));
}

uint32_t MeterMemory::Le32(uint32_t address) const {
  const QByteArray b = Read(address, 4);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | uint8_t(b[i]);
  return v;
}

void MeterMemory::SetLe32(uint32_t address, uint32_t value) {
  char b[4];
  for (int i = 0; i < 4; ++i)
    b[i] = char(value >> (8 * i));
  Write(address, QByteArrayView(b, 4));
}

void MeterMemory::AddRegister(uint32_t address, int size) {
  // The size is clamped to 1..64 bytes, and adding a register again at the same address replaces
  // it with zeros.
  FRegisters[address] = QByteArray(std::clamp(size, 1, 64), '\0');
}

void MeterMemory::Clear() {
  FPages.clear();
  // Registers survive Clear; only their contents go back to zero.
  for (auto &[address, bytes] : FRegisters)
    bytes.fill('\0');
}
