#include "metermemory.h"

uint8_t TMeterMemory::Byte(uint32_t address) const {
  const auto it = FPages.find(address >> PageBits);
  return it == FPages.end() ? 0 : it->second[address & (PageSize - 1)];
}

void TMeterMemory::SetByte(uint32_t address, uint8_t value) {
  auto it = FPages.find(address >> PageBits);
  if (it == FPages.end()) {
    if (value == 0)
      return; // an untouched page already reads as zeros
    it = FPages.emplace(address >> PageBits, std::array<uint8_t, PageSize>{}).first;
  }
  it->second[address & (PageSize - 1)] = value;
}

QByteArray TMeterMemory::Read(uint32_t address, int count) const {
  QByteArray out;
  out.reserve(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i)
    out.append(char(Byte(address + uint32_t(i))));
  return out;
}

void TMeterMemory::Write(uint32_t address, QByteArrayView bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i)
    SetByte(address + uint32_t(i), uint8_t(bytes[i]));
}

uint32_t TMeterMemory::Le32(uint32_t address) const {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | Byte(address + uint32_t(i));
  return v;
}

void TMeterMemory::SetLe32(uint32_t address, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    SetByte(address + uint32_t(i), uint8_t(value >> (8 * i)));
}
