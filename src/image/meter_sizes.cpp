/*
 * Turns per-model meter size CSV files into cached size tables and copies a chosen size's
 * calibration constants into a configuration image. ParseMeterSizeTable matches header names
 * against a column table that holds each FlowCalibration field's name, byte offset and kind, so
 * every cell is parsed straight into the packed record. LoadMeterSizeTable tries the override
 * file, then the installed file, then the built-in resource. MeterSizeTable caches each model's
 * result and collects the warnings until TakeMeterSizeProblems drains them; ReloadMeterSizeTables
 * clears both. CopyCalibration spreads one record over image fields and _DEVICE_CFG byte ranges.
 */
#include "image/meter_sizes.h"

#include "image/meter_models.h"

#include "core/host.h"
#include "core/settings.h"

#include <QFile>
#include <QHash>
#include <QList>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>

// The resources sit in a static library: without this reference the linker drops them.
static void InitMeterSizeResources() {
  // Registers the meter_sizes resource; LoadMeterSizeTable calls this before any file is opened,
  // so the built-in path resolves.
  Q_INIT_RESOURCE(meter_sizes);
}

namespace {

// How a column's text is stored: 4-byte float, unsigned 8 or 16 bits, signed 32 bits, or 13 raw
// bytes.
enum class Type { F32, U8, U16, I32, Bytes13 };

// Name is both the CSV header text and the field name; Offset is where the parsed value lands in
// FlowCalibration.
struct CalibrationColumn {
  const char *Name;
  size_t Offset;
  Type Kind;
};

// Stringizing the field makes the header name always equal the member name, and offsetof ties the
// column to that member's bytes.
#define Z7_CALIBRATION_COLUMN(field, kind)                                                                   \
  { #field, offsetof(FlowCalibration, field), Type::kind }
// Each of the 31 FlowCalibration fields appears once; the header and row checks compare against
// this array's size.
constexpr CalibrationColumn kCalibrationColumns[] = {
    Z7_CALIBRATION_COLUMN(_Qf, F32),
    Z7_CALIBRATION_COLUMN(_Qf_t, F32),
    Z7_CALIBRATION_COLUMN(_Qz, F32),
    Z7_CALIBRATION_COLUMN(_Qz_t, F32),
    Z7_CALIBRATION_COLUMN(_RE, F32),
    Z7_CALIBRATION_COLUMN(_RET, F32),
    Z7_CALIBRATION_COLUMN(DeltaN, U8),
    Z7_CALIBRATION_COLUMN(_T0, I32),
    Z7_CALIBRATION_COLUMN(_Slenkstis, U8),
    Z7_CALIBRATION_COLUMN(_ACAM_FIRE_CNT, U8),
    Z7_CALIBRATION_COLUMN(_MV_LEVEL, U8),
    Z7_CALIBRATION_COLUMN(_PWR_LEVEL, U8),
    Z7_CALIBRATION_COLUMN(FLOW_QMIN, F32),
    Z7_CALIBRATION_COLUMN(FLOW_QP, F32),
    Z7_CALIBRATION_COLUMN(FLOW_QMAX, F32),
    Z7_CALIBRATION_COLUMN(FLOW_QMIN_CHECK, F32),
    Z7_CALIBRATION_COLUMN(FLOW_QMAX_CHECK, F32),
    Z7_CALIBRATION_COLUMN(NOWA2_INC, U16),
    Z7_CALIBRATION_COLUMN(NOWA2_FACTOR, F32),
    Z7_CALIBRATION_COLUMN(NOWA2_VIF_0, U8),
    Z7_CALIBRATION_COLUMN(NOWA2_VIF_1, U8),
    Z7_CALIBRATION_COLUMN(COUNTER2_FACTOR, F32),
    Z7_CALIBRATION_COLUMN(NOWA1_CFG, U8),
    Z7_CALIBRATION_COLUMN(NOWA1_CFG_fakas, U8),
    Z7_CALIBRATION_COLUMN(MBUS_FACTOR, F32),
    Z7_CALIBRATION_COLUMN(NOWA1_INC, U16),
    Z7_CALIBRATION_COLUMN(NOWA1_FACTOR, F32),
    Z7_CALIBRATION_COLUMN(NOWA1_VIF_0, U8),
    Z7_CALIBRATION_COLUMN(NOWA1_VIF_1, U8),
    Z7_CALIBRATION_COLUMN(COUNTER1_FACTOR, F32),
    Z7_CALIBRATION_COLUMN(Z8, Bytes13),
};
#undef Z7_CALIBRATION_COLUMN

// Parses one constant into its place in constants; false when the text is not a value of the kind.
bool ParseCalibrationCell(const CalibrationColumn &column, const QString &text, FlowCalibration &constants) {
  // The struct is packed, so fields may be unaligned; values are written through memcpy or byte
  // stores rather than typed pointers.
  auto *dst = reinterpret_cast<uint8_t *>(&constants) + column.Offset;
  bool ok = false;
  switch (column.Kind) {
  case Type::F32: {
    const double v = text.toDouble(&ok); // C locale: "." decimal point, exponent allowed
    // Rejects NaN, infinities and magnitudes beyond float range, so the float conversion cannot
    // overflow; "1e39" fails here.
    if (!ok || !std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
      return false;
    const float f = float(v);
    std::memcpy(dst, &f, 4);
    return true;
  }
  case Type::U8: {
    // toUInt rejects signs and non-digits; "256" parses but fails the range check.
    const uint v = text.toUInt(&ok);
    if (!ok || v > 0xFF)
      return false;
    *dst = uint8_t(v);
    return true;
  }
  case Type::U16: {
    const uint v = text.toUInt(&ok);
    if (!ok || v > 0xFFFF)
      return false;
    const uint16_t w = uint16_t(v);
    std::memcpy(dst, &w, 2);
    return true;
  }
  case Type::I32: {
    const int v = text.toInt(&ok);
    if (!ok)
      return false;
    std::memcpy(dst, &v, 4);
    return true;
  }
  case Type::Bytes13: {
    // Skipping empty parts lets bytes be separated by several spaces; exactly 13 tokens are
    // required.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 13)
      return false;
    for (int i = 0; i < 13; ++i) {
      const uint b = parts[i].toUInt(&ok, 16);
      // The length check rejects tokens such as "00C" whose value fits a byte but which have more
      // than two digits.
      if (!ok || b > 0xFF || parts[i].size() > 2)
        return false;
      dst[i] = uint8_t(b);
    }
    return true;
  }
  }
  // Reached only when Kind holds a value outside the enumerators.
  return false;
}

// Offsets are relative to the start of the whole image, as offsetof on ConfigurationImage gives
// them.
void PutBytes(ConfigurationImage &image, size_t offset, const void *src, size_t n) {
  std::memcpy(reinterpret_cast<uint8_t *>(&image) + offset, src, n);
}

// Per-model cache keyed by the MeterType value; std::map keeps references stable while other
// models are added, until ReloadMeterSizeTables clears it.
std::map<int, MeterSizeList> &LoadedTables() {
  static std::map<int, MeterSizeList> tables;
  return tables;
}

} // namespace

// showIdx is a size-list item; ListRows maps it to the first row carrying that name.
const MeterSize *MeterSizeList::Choice(int showIdx) const {
  if (showIdx < 0 || showIdx >= int(ListRows.size()))
    return nullptr;
  return &Rows[size_t(ListRows[size_t(showIdx)])];
}

QStringList MeterSizeList::Names() const {
  QStringList names;
  for (int row : ListRows)
    names << Rows[size_t(row)].Name;
  return names;
}

bool ParseMeterSizeTable(const QByteArray &text, MeterSizeList &table, QString *error) {
  // The table is built here and handed to the caller only on success, so a failed parse leaves the
  // caller's table unchanged.
  MeterSizeList result;
  auto fail = [&](int line, const QString &why) {
    if (error)
      *error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(why) : why;
    return false;
  };

  const QList<QByteArray> lines = text.split('\n');
  QHash<QString, int> columnOf;
  bool haveHeader = false;
  QHash<QString, int> showIdxOf;
  for (int n = 0; n < lines.size(); ++n) {
    // trimmed() also drops the '\r' of CRLF files; reported line numbers count every physical
    // line, blanks and comments included.
    const QString line = QString::fromUtf8(lines[n]).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
      continue;
    QStringList cells = line.split(QLatin1Char(';'));
    for (QString &cell : cells)
      cell = cell.trimmed();
    // The first line that is neither blank nor a comment is the header; a duplicate name is
    // rejected so each name maps to one column.
    if (!haveHeader) {
      for (int i = 0; i < cells.size(); ++i) {
        if (columnOf.contains(cells[i]))
          return fail(n + 1, QStringLiteral("column \"%1\" appears twice").arg(cells[i]));
        columnOf.insert(cells[i], i);
      }
      if (!columnOf.contains(QStringLiteral("Name")) || !columnOf.contains(QStringLiteral("Reziai")))
        return fail(n + 1, QStringLiteral("the header must name the columns Name and Reziai"));
      // The header must name either all 31 calibration columns or none of them.
      int calibrationColumns = 0;
      for (const CalibrationColumn &c : kCalibrationColumns)
        calibrationColumns += columnOf.contains(QLatin1String(c.Name));
      if (calibrationColumns != 0 && calibrationColumns != int(std::size(kCalibrationColumns)))
        return fail(n + 1, QStringLiteral("the header names only some of the calibration constants"));
      haveHeader = true;
      continue;
    }
    // A row shorter than the header yields empty strings for its missing cells instead of failing.
    auto cell = [&](const QString &name) -> QString {
      const int i = columnOf.value(name, -1);
      return i >= 0 && i < cells.size() ? cells[i] : QString();
    };

    MeterSize row;
    row.Name = cell(QStringLiteral("Name"));
    if (row.Name.isEmpty())
      return fail(n + 1, QStringLiteral("the size has no name"));
    bool ok = false;
    row.FlowClass = cell(QStringLiteral("Reziai")).toInt(&ok);
    // "abc" and "11" both fail; only 0 .. 10 is accepted.
    if (!ok || row.FlowClass < 0 || row.FlowClass > 10)
      return fail(n + 1, QStringLiteral("Reziai must be a whole number 0 .. 10"));
    row.ParameterValueCode = cell(QStringLiteral("ParamaterValueCode"));

    // With 30 of 31 cells filled the row fails; when the header names no calibration columns,
    // filled stays 0 and the row has no constants.
    int filled = 0;
    for (const CalibrationColumn &c : kCalibrationColumns)
      filled += !cell(QLatin1String(c.Name)).isEmpty();
    if (filled == int(std::size(kCalibrationColumns))) {
      for (const CalibrationColumn &c : kCalibrationColumns) {
        if (!ParseCalibrationCell(c, cell(QLatin1String(c.Name)), row.CalibrationConstants))
          return fail(n + 1, QStringLiteral("\"%1\" is not a valid value of %2")
                                 .arg(cell(QLatin1String(c.Name)), QLatin1String(c.Name)));
      }
      row.HasCalibration = true;
    } else if (filled != 0) {
      return fail(n + 1, QStringLiteral("the calibration constants must be given all or none"));
    }

    // The first row of a name gets the next list index and a ListRows entry; later rows of that
    // name reuse that index, so Choice always returns the first.
    row.Index = int(result.Rows.size());
    auto known = showIdxOf.constFind(row.Name);
    if (known == showIdxOf.constEnd()) {
      row.ListIndex = int(result.ListRows.size());
      showIdxOf.insert(row.Name, row.ListIndex);
      result.ListRows.push_back(row.Index);
    } else {
      row.ListIndex = known.value();
    }
    result.Rows.push_back(row);
  }
  if (!haveHeader)
    return fail(0, QStringLiteral("the file has no header line"));
  if (result.Rows.empty())
    return fail(0, QStringLiteral("the file lists no sizes"));
  // Checked after every row is read, on the count of distinct names rather than of rows.
  if (result.ListRows.size() > 256)
    return fail(0, QStringLiteral("more than 256 distinct sizes"));
  table = std::move(result);
  return true;
}

QString ShippedMeterSizeFile(MeterType model) {
  return QStringLiteral(":/meter_sizes/") + QLatin1String(ModelOfType(model).SizeTable);
}

QString MeterSizeOverrideFile(MeterType model) {
  return ProgramDataFolder() + QLatin1String(ModelOfType(model).SizeTable);
}

QString InstalledMeterSizeFile(MeterType model) {
  return InstalledDataFile(QLatin1String(ModelOfType(model).SizeTable));
}

MeterSizeList LoadMeterSizeTable(MeterType model, Notices *problems) {
  InitMeterSizeResources();
  // Source is set only after a successful parse; an open failure reports the file's error text.
  auto load = [](const QString &path, MeterSizeList &table, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      *error = file.errorString();
      return false;
    }
    if (!ParseMeterSizeTable(file.readAll(), table, error))
      return false;
    table.Source = path;
    return true;
  };

  MeterSizeList table;
  QString error;
  // The user's file, then the one installed with the program, then the built-in one.
  const QString installed = InstalledMeterSizeFile(model);
  // Paths that are empty or do not exist are skipped silently; a file that fails adds a warning
  // and the next source is tried.
  for (const QString &file : {MeterSizeOverrideFile(model), installed}) {
    if (file.isEmpty() || !QFile::exists(file))
      continue;
    if (load(file, table, &error))
      return table;
    // The warning names the next source: the installed table when the failing file was the
    // override and an installed path exists, otherwise the built-in one.
    const bool installedNext = file != installed && !installed.isEmpty();
    if (problems)
      problems->append({MessageKind::Warning,
                        QStringLiteral("The meter size file \"%1\" cannot be used (%2).\r%3")
                            .arg(file, error,
                                 installedNext ? QStringLiteral("The installed size table is used.")
                                               : QStringLiteral("The built-in size table is used."))});
  }
  // The built-in resource is the last source; if it fails too, the result is an empty table with
  // an Error notice.
  if (!load(ShippedMeterSizeFile(model), table, &error)) {
    if (problems)
      problems->append(
          {MessageKind::Error, QStringLiteral("The built-in meter size table is damaged (%1).").arg(error)});
    // With no rows, Choice returns nullptr for every index and Names() is empty.
    return MeterSizeList{};
  }
  return table;
}

namespace {
Notices &PendingProblems() {
  static Notices problems;
  return problems;
}
} // namespace

Notices TakeMeterSizeProblems() {
  // Returns the collected notices and leaves an empty list behind.
  return std::exchange(PendingProblems(), Notices{});
}

const MeterSizeList &MeterSizeTable(MeterType model) {
  auto &tables = LoadedTables();
  auto it = tables.find(int(model));
  // Only the first use of a model loads; later calls return the cached table, even an empty one,
  // without reading the files again.
  if (it == tables.end())
    it = tables.emplace(int(model), LoadMeterSizeTable(model, &PendingProblems())).first;
  return it->second;
}

void ReloadMeterSizeTables() {
  // Clearing invalidates every reference MeterSizeTable returned and drops notices not yet taken.
  LoadedTables().clear();
  PendingProblems().clear();
}

int SelectedFlowClass(const ConfigurationImage &image, const MeterSizeList &table) {
  // The stored index is read as a size-list item index, so a value past the distinct names gives
  // -1.
  const MeterSize *row = table.Choice(image.MODEL.USER_CONFIG._Qp_selected_Index);
  return row ? row->FlowClass : -1;
}

void CopyCalibration(ConfigurationImage &image, const FlowCalibration &k, MeterType model) {
  FlowCalibrationBlock &flow = image.MODEL.FLOWCALIBRATION;
  flow._Qf = k._Qf;
  flow._QfT = k._Qf_t;
  flow._Qz = k._Qz;
  flow._QzT = k._Qz_t;
  flow._RE = k._RE;
  flow._RET = k._RET;
  flow._T0_ = k._T0;
  image.MODEL.INFOB._Slenkstis = k._Slenkstis;
  image.MODEL.INFOB._ACAM_FIRE_CNT = k._ACAM_FIRE_CNT;
  image.MODEL.INFOB._MV_LEVEL = k._MV_LEVEL;
  image.MODEL.INFOB._PWR_LEVEL = k._PWR_LEVEL;

  // _DEVICE_CFG byte ranges of the maker's record: (record offset, _DEVICE_CFG offset, length).
  struct Span {
    size_t From, To, Len;
  };
  // Record offsets follow the static_asserts: FLOW_QMIN at 33 with five floats (20 bytes) goes to
  // 0..19; NOWA2_INC at 53 (2+4+1+1 bytes) to 20..27; COUNTER2_FACTOR at 61 to 34..37; NOWA1_CFG
  // at 65 to 42; MBUS_FACTOR at 67 (4+2+4+1+1 bytes) to 44..55; COUNTER1_FACTOR at 79 to 62..65.
  constexpr Span kSpans[] = {
      {offsetof(FlowCalibration, FLOW_QMIN), 0, 20},       // QMIN .. QMAX_CHECK
      {offsetof(FlowCalibration, NOWA2_INC), 20, 8},       // NOWA2_INC, FACTOR, VIF_0, VIF_1
      {offsetof(FlowCalibration, COUNTER2_FACTOR), 34, 4}, //
      {offsetof(FlowCalibration, NOWA1_CFG), 42, 1},       //
      {offsetof(FlowCalibration, MBUS_FACTOR), 44, 12},    // MBUS_FACTOR .. NOWA1_VIF_1
      {offsetof(FlowCalibration, COUNTER1_FACTOR), 62, 4}, //
  };
  // Offset of _DEVICE_CFG within the whole image, so each span's destination is kDeviceCfg plus
  // its To.
  constexpr size_t kDeviceCfg = offsetof(ConfigurationImage, MODEL.FLOWCALIBRATION._DEVICE_CFG);
  for (const Span &s : kSpans)
    PutBytes(image, kDeviceCfg + s.To, reinterpret_cast<const uint8_t *>(&k) + s.From, s.Len);

  // Only the Z8 model receives the 13 supplementary bytes; for other models the record's Z8 bytes
  // are ignored.
  if (model == dvt_Z8)
    PutBytes(image, offsetof(ConfigurationImage, Z8.FlowSupplement), k.Z8, sizeof k.Z8);
}
