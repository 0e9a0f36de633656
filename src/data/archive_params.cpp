/*
 * Holds the compile-time table of archive parameters and turns the chosen ones into a request's
 * selection bytes. Sel, All and Param build every entry as a constant expression, and TableIsSound
 * checks the finished table before the build can succeed. BuildExtCommands maps the list's check
 * states to pointers into kArchiveParams. ExtCommandsSelectionBytes then appends, for each chosen
 * entry and each of its records, the header from EncodeArchiveSelectionHeader followed by the
 * record's VIF bytes.
 */
#include "data/archive_params.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Copies the VIF bytes one by one into the four-byte array. Because the table is built in a
// constant expression, a list longer than four bytes stops compilation instead of writing past the
// array.
constexpr SelectionRecord Sel(int32_t storage, int32_t tariff, int32_t subunit, uint8_t coding,
                              std::initializer_list<uint8_t> vif) {
  SelectionRecord r;
  r.Storage = storage;
  r.Tariff = tariff;
  r.Subunit = subunit;
  r.Coding = coding;
  for (uint8_t b : vif)
    r.Vif[r.VifCount++] = b;
  return r;
}

// A parameter whose single record selects `vif` with no storage, tariff or subunit given.
constexpr SelectionRecord All(uint8_t coding, std::initializer_list<uint8_t> vif) {
  return Sel(-1, -1, -1, coding, vif);
}

constexpr PLV6ExtParams Param(const char *name, std::initializer_list<uint8_t> xdif,
                              std::initializer_list<SelectionRecord> records) {
  PLV6ExtParams p;
  p.Name = name;
  for (uint8_t b : xdif)
    p.xDIF[p.xDIFCount++] = b;
  for (const SelectionRecord &r : records)
    p.Data[p.Count++] = r;
  return p;
}

constexpr uint8_t Plain = 0x08, Max = 0x18, Min = 0x28, Err = 0x38;

} // namespace

// Names are shown as the meter's documentation spells them; they are not corrected so that the
// list matches the printed manuals.
constexpr std::array<PLV6ExtParams, kArchiveParamCount> kArchiveParamTable = {
    Param("Timestamp", {0x04, 0x6D}, {All(Plain, {0x6D})}),
    Param("Error free time", {0x34, 0x6D}, {All(Plain, {0x24})}),
    Param("Error code", {0x04, 0xFD, 0x17}, {All(Err, {0xFD, 0x17})}),
    Param("Error date", {0x02, 0x24}, {All(Err, {0x6D})}),
    Param("Heating registers", {0x04, 0x86, 0x3B},
          {Sel(-1, 0, 0, Plain, {0xFE, 0x3B}), Sel(-1, 0, 0, Plain, {0xFE, 0xFE, 0x3B}),
           Sel(-1, 0, 0, Plain, {0xFE, 0x3C}), Sel(-1, 0, 0, Plain, {0xFE, 0xFE, 0x3C})}),
    Param("Medium register", {0x04, 0x13}, {All(Plain, {0x13})}),
    Param("Tariff 1 registers", {0x84, 0x10, 0x86}, {Sel(-1, 1, 0, Plain, {0x7E})}),
    Param("Tariff 2 registers", {0x84, 0x20, 0x86}, {Sel(-1, 2, 0, Plain, {0x7E})}),
    Param("Pulse input 1 registers", {0x84, 0x40, 0x13}, {Sel(-1, -1, 1, Plain, {0x7E})}),
    Param("Pulse input 2 registers", {0x84, 0x80, 0x40, 0x13}, {Sel(-1, -1, 2, Plain, {0x7E})}),
    Param("Average power", {0x05, 0x2E}, {All(Plain, {0x2B})}),
    Param("Average flow", {0x05, 0x3E}, {All(Plain, {0x3B})}),
    Param("Average temperature 1", {0x05, 0x59}, {All(Plain, {0x59})}),
    Param("Average temperature 2", {0x05, 0x5D}, {All(Plain, {0x5D})}),
    Param("Average temp. diff.", {0x03, 0x6D}, {All(Plain, {0x61})}),
    Param("Min power", {}, {All(Min, {0x2B})}),
    Param("Min power date", {}, {All(Min, {0xAB, 0x6D})}),
    Param("Max power", {}, {All(Max, {0x2B})}),
    Param("Max power date", {}, {All(Max, {0xAB, 0x6D})}),
    Param("Min flow", {}, {All(Min, {0x3B})}),
    Param("Min flow date", {}, {All(Min, {0xBB, 0x6D})}),
    Param("Max flow", {}, {All(Max, {0x3B})}),
    Param("Max flow date", {}, {All(Max, {0xBB, 0x6D})}),
    Param("Min temperature 1", {}, {All(Min, {0x59})}),
    Param("Min temperature 1 date", {}, {All(Min, {0xD9, 0x6D})}),
    Param("Max temperature 1", {}, {All(Max, {0x59})}),
    Param("Max temperature 1 date", {}, {All(Max, {0xD9, 0x6D})}),
    Param("Min temperature 2", {}, {All(Min, {0x5D})}),
    Param("Min temperature 2 date", {}, {All(Min, {0xDD, 0x6D})}),
    Param("Max temperature 2", {}, {All(Max, {0x5D})}),
    Param("Max temperature 2 date", {}, {All(Max, {0xDD, 0x6D})}),
    Param("Min temp. diff.", {}, {All(Min, {0x61})}),
    Param("Min temp. diff. date", {}, {All(Min, {0xE1, 0x6D})}),
    Param("Max temp. diff.", {}, {All(Max, {0x61})}),
    Param("Max temp. diff. date", {}, {All(Max, {0xE1, 0x6D})}),
    Param("Duration of lower (flow) limit exceed", {}, {All(Plain, {0xBB, 0x50})}),
    Param("Lower flow limit", {}, {All(Plain, {0xBB, 0x40})}),
    Param("Duration of upper  (flow) limit exceed", {}, {All(Plain, {0xBB, 0x58})}),
    Param("Upper flow limit", {}, {All(Plain, {0xBB, 0x48})}),
    Param("Energy Unit Index", {}, {All(Plain, {0xFF, 0x0C})}),
};

namespace {

// Rejects an entry that is marked checked, has no name or has a record count outside 1..4. It also
// rejects a record whose coding lacks the low nibble 0x08 or uses bit 0x40 or 0x80, the two DIF
// bits that EncodeArchiveSelectionHeader sets itself.
constexpr bool TableIsSound() {
  for (const PLV6ExtParams &p : kArchiveParamTable) {
    if (p.Checked || p.Count < 1 || p.Count > 4 || p.Name[0] == 0)
      return false;
    for (int k = 0; k < p.Count; ++k) {
      const SelectionRecord &r = p.Data[k];
      if (r.VifCount < 1 || (r.Coding & 0x0F) != 0x08 || (r.Coding & 0xC0) != 0)
        return false;
      // The last VIF byte ends the chain; every byte before it carries the extension bit.
      for (int v = 0; v + 1 < r.VifCount; ++v)
        if ((r.Vif[v] & 0x80) == 0)
          return false;
      if ((r.Vif[r.VifCount - 1] & 0x80) != 0)
        return false;
    }
  }
  return true;
}
static_assert(TableIsSound(), "every parameter has 1..4 records with a closed VIF chain");
// Pins two entries by their position, so reordering or shortening the table breaks the build;
// check box k of the list maps to entry k.
static_assert(kArchiveParamTable[4].Count == 4 && kArchiveParamTable[39].Data[0].Vif[0] == 0xFF);

} // namespace

const std::array<PLV6ExtParams, kArchiveParamCount> kArchiveParams = kArchiveParamTable;

int EncodeArchiveSelectionHeader(int storage, int tariff, int subunit, std::span<uint8_t> buf,
                                 uint8_t dataField) {
  // The loop stops only once i has reached minimum and no field has bits left. The do-while always
  // writes one DIFE, so minimum 1 and 2 both give two bytes, while 3 forces a second DIFE when
  // tariff or subunit is -1.
  int minimum = 1;
  if (storage == -1)
    minimum = 2;
  if (tariff == -1 || subunit == -1)
    minimum = 3;
  // Only -1 means "all"; other negative numbers cannot be sent and are taken as -1.
  storage = std::max(storage, -1);
  tariff = std::max(tariff, -1);
  subunit = std::max(subunit, -1);

  if (buf.empty())
    return 0;
  buf[0] = dataField;
  // For -1 this test is true, so "all" also sets the DIF's storage bit. A positive storage then
  // drops its bit 0, while -1 is never shifted and stays all ones for every DIFE.
  if (storage & 1)
    buf[0] |= 0x40;
  if (storage > 0)
    storage >>= 1;
  size_t i = 1;
  // Each pass sets the extension bit on the byte before it and writes one DIFE of 4 storage, 2
  // tariff and 1 subunit bits, at most 0x7F, so the last byte never carries the bit. Example:
  // storage 5, tariff 0, subunit 0 and data field 0x08 give the DIF 0x48, and storage becomes 2.
  // The pass makes the DIF 0xC8 and writes DIFE 0x02, storage becomes 0, and 2 is returned.
  do {
    if (i >= buf.size())
      return 0;
    buf[i - 1] |= 0x80;
    buf[i] = uint8_t((storage & 0x0F) | ((tariff & 3) << 4) | ((subunit & 1) << 6));
    if (storage > 0)
      storage >>= 4;
    if (tariff > 0)
      tariff >>= 2;
    if (subunit > 0)
      subunit >>= 1;
    ++i;
  } while (int(i) < minimum || storage > 0 || tariff > 0 || subunit > 0);
  return int(i);
}

QByteArray ArchiveSelectionBytes(const PLV6ExtParams &param) {
  QByteArray out;
  for (const SelectionRecord &r : param.Records()) {
    // 40 bytes exceed the longest possible header, 32 bytes for a subunit of 31 bits, so n is
    // never 0 here.
    std::array<uint8_t, 40> header{};
    const int n = EncodeArchiveSelectionHeader(r.Storage, r.Tariff, r.Subunit, header, r.Coding);
    out.append(reinterpret_cast<const char *>(header.data()), n);
    out.append(r.VifBytes());
  }
  return out;
}

ExtCommandList BuildExtCommands(std::span<const bool> checked) {
  ExtCommandList commands;
  const size_t n = std::min(checked.size(), kArchiveParams.size());
  for (size_t k = 0; k < n; ++k)
    if (checked[k])
      commands.append({QString::fromLatin1(kArchiveParams[k].Name), &kArchiveParams[k]});
  return commands;
}

QByteArray ExtCommandsSelectionBytes(const ExtCommandList &commands) {
  QByteArray out;
  for (const ExtCommand &c : commands)
    if (c.Param)
      out.append(ArchiveSelectionBytes(*c.Param));
  return out;
}
