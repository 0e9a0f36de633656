#pragma once
// The archive as periods: where the archive grid shows one row per telegram (each holding several
// storage numbers), this model has one row per storage number, that is per period of the archive,
// with the period's timestamp and one column per quantity. It feeds the archive chart and the
// tidy exports (CSV and JSON).
//
// Storage numbers (EN 13757-3): 0 is the present value, 1 the last completed period, s the period
// s - 1 periods before it. Two rows follow each other directly when their storage numbers do;
// anything else is a gap (a telegram that never came), and no difference is computed across it.
//
// Timestamps are the meter's wall-clock time as the meter gives them (decoded into QDateTime
// values marked as UTC, so that no time-zone rule can shift them); they are written
// without a zone offset.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>

struct DecodedTelegram;

// One quantity of the archive: all records of the same kind, one per period.
struct ArchiveColumn {
  QString Name;  // the record's name; " tariff N" appended for a tariff above 0
  QString Units; // as the decoder shows them (MWh, m3, kW, ...)
  // A register that only counts up (energy, volume, mass): its difference from the period before
  // is the consumption in the period.
  bool Counter = false;
  bool Numeric = false; // at least one period holds a number
  // "Energy (MWh)", or the name alone without units; unique among the columns.
  QString Header;
};

// One period: the records of one storage number.
struct ArchivePeriodRow {
  int64_t Storage = 0;
  QDateTime Time; // invalid when the period has no readable timestamp
  // One cell per column: a double for a number, a QDateTime or QDate for a date, a QString for a
  // text; null when the period has no such record or its value is invalid ("- - -", error codes).
  QList<QVariant> Cells;
};

class ArchivePeriodTable : public QObject {
  Q_OBJECT
public:
  explicit ArchivePeriodTable(QObject *parent = nullptr);

  // A new read of the archive period `periodIndex` (0 current, 1 hours, 2 days, 3 months, 4 years).
  void Clear(int periodIndex = 0);
  int PeriodIndex() const { return FPeriodIndex; }
  // Takes the records of one decoded telegram: each storage number is one period; a storage number
  // seen before (a repeated telegram, a period split over two telegrams) adds to its period.
  void AddTelegram(const DecodedTelegram &record);

  const QList<ArchiveColumn> &Columns() const { return FColumns; }
  // In time order: the oldest period (highest storage number) first.
  const QList<ArchivePeriodRow> &Rows() const { return FRows; }
  int ColumnOf(const QString &header) const;

  // The number in cell (row, col); NaN when there is none.
  double Value(int row, int col) const;
  // Whether row `row - 1` is the period right before `row`.
  bool FollowsDirectly(int row) const;
  // Value(row) - Value(row - 1): the consumption of a counter in the period. NaN for the first
  // row, across a gap and when either value is missing or invalid.
  double Difference(int row, int col) const;

  // "per hour", "per day", "per month", "per year"; empty for current data.
  static QString PeriodUnit(int periodIndex);

  // One line per period in time order under a header line: "Timestamp" (ISO 8601 local time,
  // yyyy-MM-ddTHH:mm:ss) and the columns' headers; comma-separated, numbers with a decimal point,
  // fields quoted as RFC 4180 asks. Missing values are empty fields.
  QString TidyCsv() const;
  // The same rows as a JSON array of objects keyed by the CSV headers, in column order; numbers as
  // JSON numbers, missing values null.
  QString TidyJson() const;

signals:
  // Rows or columns changed.
  void Changed();

private:
  int ColumnFor(const QString &header, const QString &name, const QString &units, bool counter);
  int RowFor(int64_t storage);

  int FPeriodIndex = 0;
  QList<ArchiveColumn> FColumns;
  QList<ArchivePeriodRow> FRows;
};
