/*
 * Collects decoded archive telegrams into a table with one row per storage number and one column
 * per quantity, and derives period differences and tidy CSV and JSON text from it. Clear starts a
 * read. AddTelegram then sends each record through RowFor, which keeps rows in falling storage
 * number, and through ColumnFor, which finds or appends a column by its header and pads every row,
 * so each row keeps one cell per column. Every change is announced by Changed.
 */
#include "data/archive_periods.h"

#include "data/archive_period_table.h"
#include "data/telegram_decoder.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The record that stamps its period: a plain date-time (type F) or, failing that, a date (type G),
// without function, tariff, subunit or extension.
enum class Stamp { None, Date, DateTime };
// Any function, tariff, subunit or extension name makes the record an ordinary column instead of
// the period's timestamp.
Stamp PeriodStamp(const RecordValue &v) {
  if (v.ValFunc != 0 || v.ValTariff != 0 || v.ValUnit != 0 || !v.ExtName.isEmpty())
    return Stamp::None;
  if (v.RecordKind == rmTimePoint_1)
    return Stamp::DateTime;
  if (v.RecordKind == rmTimePoint_0)
    return Stamp::Date;
  return Stamp::None;
}

bool IsCounterKind(ValueKind kind) {
  switch (kind) {
  case rmEnergy_Wh:
  case rmEnergy_J:
  case rmEnergy_MWh:
  case rmEnergy_GJ:
  case rmEnergy_MCal:
  case rmVolume_m3:
  case rmVolume_m3_100:
  case rmVolume_feet3:
  case rmVolume_amgallon_01:
  case rmVolume_amgallon_1:
  case rmMass_kg:
  case rmMass_t:
    return true;
  default:
    return false;
  }
}

// The cell of one decoded record: its number, its date, its text; null for a value that is not
// there ("- - -") or that the meter marked invalid.
QVariant CellValue(const RecordValue &v, const TableRecord &r) {
  // A finite Number wins over the display value, and NaN or infinity falls through to the type of
  // Value. A number cell is therefore never NaN or infinite, and the JSON export can write it as
  // it is.
  if (std::isfinite(r.Number))
    return r.Number;
  switch (r.Value.typeId()) {
  case QMetaType::QDateTime:
  case QMetaType::QDate:
    return r.Value;
  case QMetaType::QString: {
    const QString text = r.Value.toString();
    if (v.Invalid || text == QLatin1String("- - -"))
      return {};
    return text;
  }
  default:
    return {};
  }
}

// Decimal places of the shortest text of `value` (at most 9).
int Decimals(double value) {
  // Example: 669.756 gives the text 669.756 and 3 decimals; 12 gives 12 and 0.
  const QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  return dot < 0 ? 0 : int(std::min<qsizetype>(text.size() - dot - 1, 9));
}

QString IsoTime(const QDateTime &t) {
  return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString NumberText(double value) {
  return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString CellText(const QVariant &cell) {
  switch (cell.typeId()) {
  case QMetaType::Double:
    return NumberText(cell.toDouble());
  case QMetaType::QDateTime:
    return IsoTime(cell.toDateTime());
  case QMetaType::QDate:
    return cell.toDate().toString(QStringLiteral("yyyy-MM-dd"));
  default:
    return cell.toString();
  }
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside it: a"b becomes "a""b".
QString CsvField(const QString &text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
    return text;
  return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) +
         QLatin1Char('"');
}

QString JsonString(const QString &text) {
  // QJsonDocument holds only an array or an object, so the text goes into a one-element array and
  // the compact brackets are cut off: a"b gives ["a\"b"] and then "a\"b".
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

ArchivePeriodTable::ArchivePeriodTable(QObject *parent) : QObject(parent) {}

void ArchivePeriodTable::Clear(int periodIndex) {
  FPeriodIndex = periodIndex;
  FColumns.clear();
  FRows.clear();
  emit Changed();
}

int ArchivePeriodTable::ColumnOf(const QString &header) const {
  for (int c = 0; c < FColumns.size(); ++c)
    if (FColumns[c].Header == header)
      return c;
  return -1;
}

int ArchivePeriodTable::ColumnFor(const QString &header, const QString &name, const QString &units,
                                  bool counter) {
  const int existing = ColumnOf(header);
  if (existing >= 0)
    return existing;
  ArchiveColumn column;
  column.Name = name;
  column.Units = units;
  column.Counter = counter;
  column.Header = header;
  FColumns.append(column);
  // A new column gives every existing row a null cell, keeping the one-cell-per-column rule that
  // TidyJson relies on when it indexes Cells by column.
  for (ArchivePeriodRow &row : FRows)
    row.Cells.append(QVariant());
  return int(FColumns.size() - 1);
}

int ArchivePeriodTable::RowFor(int64_t storage) {
  // Rows are kept in falling storage numbers, that is in time order.
  int pos = 0;
  // Example: with rows of storage 5, 3 and 1, storage 2 stops at position 2 and is inserted
  // between 3 and 1; storage 3 returns position 1 with nothing inserted.
  while (pos < FRows.size() && FRows[pos].Storage > storage)
    ++pos;
  if (pos < FRows.size() && FRows[pos].Storage == storage)
    return pos;
  ArchivePeriodRow row;
  row.Storage = storage;
  row.Cells.resize(FColumns.size());
  FRows.insert(pos, row);
  return pos;
}

void ArchivePeriodTable::AddTelegram(const DecodedTelegram &record) {
  const int count = std::clamp(record.Count, 0, kMaxFullRecords);
  // Two records of the same name in one period (a meter may send several registers of one kind)
  // keep apart as "name #2", "name #3", ...
  QHash<QString, int> seen;
  bool changed = false;
  // Records are read from index 1. A row is created for every record's storage number, even for
  // one that only carries a timestamp.
  for (int k = 1; k < count; ++k) {
    const RecordValue &v = record.xVal[k];
    const TableRecord &r = record.Rec[k];
    const int row = RowFor(v.ValStorage);
    changed = true;
    const Stamp stamp = PeriodStamp(v);
    // A date-time always overwrites the time, while a date only fills a time that is still
    // invalid, so a date-time wins whichever comes first. The date is taken as midnight UTC.
    if (stamp == Stamp::DateTime) {
      if (r.Value.typeId() == QMetaType::QDateTime)
        FRows[row].Time = r.Value.toDateTime();
      continue;
    }
    if (stamp == Stamp::Date) {
      if (r.Value.typeId() == QMetaType::QDate && !FRows[row].Time.isValid())
        FRows[row].Time = QDateTime(r.Value.toDate(), QTime(0, 0), Qt::UTC);
      continue;
    }
    QString name = r.Name;
    if (v.ValTariff > 0)
      name += QStringLiteral(" tariff %1").arg(v.ValTariff);
    QString header = r.Units.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, r.Units);
    // The key includes the storage number, and seen lives only for this call, so numbering
    // restarts with each telegram. Two Energy (MWh) records of storage 1 become Energy (MWh) and
    // Energy #2 (MWh), and a repeated telegram fills the same two columns again.
    const int n = ++seen[QString::number(v.ValStorage) + QLatin1Char('|') + header];
    if (n > 1) {
      name += QStringLiteral(" #%1").arg(n);
      header = r.Units.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, r.Units);
    }
    // Counter and Units are fixed by the record that creates the column; later records with the
    // same header do not change them.
    const int col = ColumnFor(header, name, r.Units, v.ValFunc == 0 && IsCounterKind(v.RecordKind));
    const QVariant cell = CellValue(v, r);
    FRows[row].Cells[col] = cell;
    if (cell.typeId() == QMetaType::Double)
      FColumns[col].Numeric = true;
  }
  if (changed)
    emit Changed();
}

double ArchivePeriodTable::Value(int row, int col) const {
  if (row < 0 || row >= FRows.size() || col < 0 || col >= FRows[row].Cells.size())
    return kNaN;
  const QVariant &cell = FRows[row].Cells[col];
  return cell.typeId() == QMetaType::Double ? cell.toDouble() : kNaN;
}

bool ArchivePeriodTable::FollowsDirectly(int row) const {
  // Rows run in falling storage number, so the row before is the older period: storages 5 then 4
  // follow directly, 5 then 3 do not.
  return row > 0 && row < FRows.size() && FRows[row - 1].Storage == FRows[row].Storage + 1;
}

double ArchivePeriodTable::Difference(int row, int col) const {
  if (!FollowsDirectly(row))
    return kNaN;
  const double now = Value(row, col), before = Value(row - 1, col);
  if (!std::isfinite(now) || !std::isfinite(before))
    return kNaN;
  // Rounded to the decimals of the values, so that 670.123 - 669.756 is 0.367.
  const double scale = std::pow(10.0, std::max(Decimals(now), Decimals(before)));
  return std::round((now - before) * scale) / scale;
}

QString ArchivePeriodTable::PeriodUnit(int periodIndex) {
  return periodIndex > apCurrent && periodIndex < kPeriodCount
             ? QString::fromLatin1(kArchivePeriods[size_t(periodIndex)].Unit)
             : QString();
}

QString ArchivePeriodTable::TidyCsv() const {
  QStringList header{QStringLiteral("Timestamp")};
  for (const ArchiveColumn &c : FColumns)
    header << CsvField(c.Header);
  QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
  for (const ArchivePeriodRow &row : FRows) {
    QStringList fields{row.Time.isValid() ? IsoTime(row.Time) : QString()};
    // A null cell reaches CellText as an invalid QVariant and becomes an empty field. Numbers go
    // through QString::number, so their decimal point does not follow the locale.
    for (const QVariant &cell : row.Cells)
      fields << CsvField(CellText(cell));
    text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
  }
  return text;
}

QString ArchivePeriodTable::TidyJson() const {
  // The members are assembled by hand because QJsonObject orders its keys by name, while this
  // export keeps column order.
  QStringList objects;
  for (const ArchivePeriodRow &row : FRows) {
    QStringList members{JsonString(QStringLiteral("Timestamp")) + QStringLiteral(": ") +
                        (row.Time.isValid() ? JsonString(IsoTime(row.Time)) : QStringLiteral("null"))};
    for (int c = 0; c < FColumns.size(); ++c) {
      const QVariant &cell = row.Cells[c];
      QString value;
      if (cell.isNull())
        value = QStringLiteral("null");
      else if (cell.typeId() == QMetaType::Double)
        value = NumberText(cell.toDouble());
      else
        value = JsonString(CellText(cell));
      members << JsonString(FColumns[c].Header) + QStringLiteral(": ") + value;
    }
    objects << QStringLiteral("  {") + members.join(QStringLiteral(", ")) + QLatin1Char('}');
  }
  if (objects.isEmpty())
    return QStringLiteral("[]\n");
  return QStringLiteral("[\n") + objects.join(QStringLiteral(",\n")) + QStringLiteral("\n]\n");
}
