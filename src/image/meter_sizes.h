#pragma once
// Meter size tables: for each meter model the sizes (nominal flow, built length, qp/qi ratio) the
// editor offers, their flow range class and the maker's calibration constants of each size.
//
// The tables are data, not code. The program ships one CSV file per model as a Qt resource
// (":/meter_sizes/sizes_z7.csv", ":/meter_sizes/sizes_z8.csv"); an installation may hold its own
// files of the same names in the installed data folder (InstalledDataFolder()), which replace
// the built-in ones. A maker supplies its full table by
// placing a file of the same name and format in the program data folder (ProgramDataFolder(), for
// example "sizes_z7.csv"); when present and valid it replaces the shipped table of that model as a
// whole. A file that cannot be used is reported once and the shipped table is used instead.
//
// File format (UTF-8, one row per line, fields separated by ";", "#" starts a comment line):
// - a header line naming the columns; columns may come in any order and unknown ones (the maker's
//   "Index", "Change", ...) are ignored;
// - "Name" (required): qp, length and qp/qi ratio joined by hyphens, e.g. "0,6-L110-100";
// - "Reziai" (required, Lithuanian for "sizes"): flow range class 0 .. 10;
// - "ParamaterValueCode" (optional, spelt so in the maker's files): the size's code, e.g. "1-11";
// - the calibration constants, one column per FlowCalibration field under the field's name
//   ("_Qf", "_Qf_t", ..., "COUNTER1_FACTOR"), numbers with a "." decimal point, and "Z8" with the
//   13 supplementary bytes as hexadecimal ("02 02 32 04 04 00 8C 00 03 02 03 0F 3C"). A row
//   either fills all of them or leaves all of them empty: an empty row has no constants, and
//   choosing that size never writes calibration constants.
// Several rows may share a name; the size list shows each name once, bound to its first row.

#include "core/host.h"
#include "image/config_image.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
// The calibration constants of one size, in the maker's record layout (96 bytes).
struct FlowCalibration {
  float _Qf;
  float _Qf_t;
  float _Qz;
  float _Qz_t;
  float _RE;
  float _RET;
  uint8_t DeltaN;
  int32_t _T0;
  uint8_t _Slenkstis; // detection threshold (Lithuanian "slenkstis"); the column of this name
  uint8_t _ACAM_FIRE_CNT;
  uint8_t _MV_LEVEL;
  uint8_t _PWR_LEVEL;
  float FLOW_QMIN;
  float FLOW_QP;
  float FLOW_QMAX;
  float FLOW_QMIN_CHECK;
  float FLOW_QMAX_CHECK;
  uint16_t NOWA2_INC;
  float NOWA2_FACTOR;
  uint8_t NOWA2_VIF_0;
  uint8_t NOWA2_VIF_1;
  float COUNTER2_FACTOR;
  uint8_t NOWA1_CFG;
  uint8_t NOWA1_CFG_fakas; // filler byte (Lithuanian "fakas": fake); the column of this name
  float MBUS_FACTOR;
  uint16_t NOWA1_INC;
  float NOWA1_FACTOR;
  uint8_t NOWA1_VIF_0;
  uint8_t NOWA1_VIF_1;
  float COUNTER1_FACTOR;
  uint8_t Z8[13]; // Z8SupplementBlock
};
#pragma pack(pop)
static_assert(sizeof(FlowCalibration) == 96);
static_assert(offsetof(FlowCalibration, _T0) == 25 && offsetof(FlowCalibration, FLOW_QMIN) == 33);
static_assert(offsetof(FlowCalibration, NOWA1_CFG) == 65 && offsetof(FlowCalibration, Z8) == 83);

// One row of a size table.
struct MeterSize {
  QString Name;
  int Index = 0;     // row number in the table
  int ListIndex = 0; // ordinal of Name among the distinct names, from 0 in table order
  QString ParameterValueCode;
  int FlowClass = 0;           // flow range class 0 .. 10
  bool HasCalibration = false; // the maker supplied the constants of this row
  FlowCalibration CalibrationConstants{};
};

// A model's size table.
struct MeterSizeList {
  std::vector<MeterSize> Rows;
  // Row of each distinct name in table order: the size list's items (item index = ListIndex).
  std::vector<int> ListRows;
  QString Source; // the file the table came from

  int Count() const { return int(Rows.size()); }
  // The row behind size list item `showIdx`, or nullptr when there is no such item.
  const MeterSize *Choice(int showIdx) const;
  // The size list's item texts.
  QStringList Names() const;
};

// Parses a size table file's text. On failure returns false with a message naming the line.
bool ParseMeterSizeTable(const QByteArray &text, MeterSizeList &table, QString *error);

// The shipped table file of a model (resource path), the override file name in the program
// data folder, and the table installed with the program (InstalledDataFolder(); empty when there
// is none).
QString ShippedMeterSizeFile(MeterType model);
QString MeterSizeOverrideFile(MeterType model);
QString InstalledMeterSizeFile(MeterType model);

// Loads a model's table: the override file when present, else the installed one, else the
// shipped one. A file that cannot be used adds a warning to `problems` (when given) and the next
// one is used. Never fails: a damaged resource gives an empty table (and an error in `problems`).
MeterSizeList LoadMeterSizeTable(MeterType model, Notices *problems = nullptr);

// The program's table of a model, loaded on first use. ReloadMeterSizeTables() forgets them, so
// the next use reads the files again (after a maker copied a new file).
const MeterSizeList &MeterSizeTable(MeterType model);
void ReloadMeterSizeTables();
// What the loads since the last call reported (files that could not be used), for the front end
// to show; the list is emptied.
Notices TakeMeterSizeProblems();

// Flow range class of the size the image selects (USER_CONFIG._Qp_selected_Index), or -1 when the
// index is not in the table.
int SelectedFlowClass(const ConfigurationImage &image, const MeterSizeList &table);

enum class SizeSelectResult { Applied, ConstantsMissing, NoSuchSize };

// Copies a size's calibration constants into the image without any further rule: FLOWCALIBRATION
// flow factors and T0, the INFOB levels, FLOWCALIBRATION._DEVICE_CFG bytes 0..65 as the maker's
// record maps them (bytes 28..33, 38..41, 43 and 56..61 untouched), and for dvt_Z8 the image's 13
// FlowSupplement bytes.
void CopyCalibration(ConfigurationImage &image, const FlowCalibration &constants, MeterType model);
