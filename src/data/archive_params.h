#pragma once
// The archive parameters a technician can request from the meter, the selection records each one
// sends (the periods themselves: data/archive_period_table.h).

#include "data/archive_period_table.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <span>

// One selection record: a DIF description and the VIF bytes requested with it. Storage, tariff
// and subunit are -1 when the field is not given (every bit of it set: "all").
struct SelectionRecord {
  int32_t Storage = -1;
  int32_t Tariff = -1;
  int32_t Subunit = -1;
  uint8_t Coding = 0x08; // data-field code with the function bits: 0x08 plain, 0x18 maximum,
                         // 0x28 minimum, 0x38 value during error
  std::array<uint8_t, 4> Vif{};
  uint8_t VifCount = 0;

  QByteArray VifBytes() const { return QByteArray(reinterpret_cast<const char *>(Vif.data()), VifCount); }
};

// One archive parameter of the parameter list.
struct PLV6ExtParams {
  bool Checked = false; // never set: the list's check box is the selection
  const char *Name = "";
  std::array<uint8_t, 4> xDIF{}; // a record header kept with the entry; requests do not use it
  uint8_t xDIFCount = 0;
  int Count = 0; // selection records in Data, 1..4
  std::array<SelectionRecord, 4> Data{};

  std::span<const SelectionRecord> Records() const { return {Data.data(), size_t(Count)}; }
};

inline constexpr int kArchiveParamCount = 40;
extern const std::array<PLV6ExtParams, kArchiveParamCount> kArchiveParams;

// Builds the DIF and DIFEs of a selection record into `buf`: bit 0 of the storage number goes into
// the DIF, the rest of storage, tariff and subunit into as many DIFEs as their values need; a field
// of -1 sets every bit of that field in every DIFE. At least one DIFE is written, two when tariff
// or subunit is -1. Returns the bytes written (at least 2), or 0 when `buf` is too small; 32 bytes
// always suffice.
int EncodeArchiveSelectionHeader(int storage, int tariff, int subunit, std::span<uint8_t> buf,
                                 uint8_t dataField);

// The selection bytes of one parameter: for each of its records the selection header followed by
// the record's VIF bytes.
QByteArray ArchiveSelectionBytes(const PLV6ExtParams &param);

// ---- The chosen parameters ----

// One entry of ExtCommands: a checked parameter with its name.
struct ExtCommand {
  QString Text;
  const PLV6ExtParams *Param = nullptr;
};
using ExtCommandList = QList<ExtCommand>;

// ExtCommands for the checked list items, in list order (`checked[i]` is item i of the parameter
// list; items beyond the table are ignored).
ExtCommandList BuildExtCommands(std::span<const bool> checked);

// The select request's user data: the selection bytes of every entry, in order. Empty when no
// parameter is chosen (the archive is then read without a selection).
QByteArray ExtCommandsSelectionBytes(const ExtCommandList &commands);
