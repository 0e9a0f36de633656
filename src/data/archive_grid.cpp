/*
 * A table model of archive records in which row 0 of FRows holds the column headers and model row
 * r is FRows row r + 1. AddArchiveRow builds the header from the first record with more than one
 * field, then appends one numbered row per record. MarkIfEmpty labels the header of a grid that
 * received no rows, and Reset returns the grid to a single empty header cell. Column widths are
 * kept apart from the cells in FColWidths, grow only through AdjustColWidth, and each change is
 * announced to the view with ColWidthChanged.
 */
#include "data/archive_grid.h"

#include "data/telegram_decoder.h"

#include <algorithm>

ArchiveGridModel::ArchiveGridModel(QObject *parent) : QAbstractTableModel(parent) {
  FRows.append(QStringList(1));
  FColWidths.append(kDefaultColWidth);
}

QString ArchiveGridModel::Cell(int col, int row) const {
  if (row < 0 || row >= RowCount() || col < 0 || col >= FColCount)
    return {};
  return FRows[row][col];
}

void ArchiveGridModel::SetCell(int col, int row, const QString &text) {
  if (row < 0 || row >= RowCount() || col < 0 || col >= FColCount)
    return;
  FRows[row][col] = text;
  // A change to the header row goes out as headerDataChanged; other rows move up one to their
  // model index.
  if (row == 0)
    emit headerDataChanged(Qt::Horizontal, col, col);
  else
    emit dataChanged(index(row - 1, col), index(row - 1, col));
}

void ArchiveGridModel::SetSize(int cols, int rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  beginResetModel();
  FColCount = cols;
  FRows.resize(rows);
  for (QStringList &r : FRows)
    r.resize(cols);
  const qsizetype oldCols = FColWidths.size();
  FColWidths.resize(cols);
  // Only the added columns get the default width, kept columns keep theirs, and their signals are
  // sent after the reset.
  for (qsizetype c = oldCols; c < cols; ++c)
    FColWidths[c] = kDefaultColWidth;
  endResetModel();
  for (qsizetype c = oldCols; c < cols; ++c)
    emit ColWidthChanged(int(c), kDefaultColWidth);
}

void ArchiveGridModel::Reset() {
  SetSize(1, 1);
  SetCell(0, 0, QString());
  SetColWidth(0, kDefaultColWidth);
}

int ArchiveGridModel::ColWidth(int col) const {
  return col >= 0 && col < FColWidths.size() ? FColWidths[col] : 0;
}

void ArchiveGridModel::SetTextWidth(TextWidthFunction measure) {
  FTextWidth = std::move(measure);
}

int ArchiveGridModel::TextWidth(const QString &text) const {
  if (FTextWidth)
    return FTextWidth(text);
  // Without a measuring function, each character counts as 7: ten characters measure 70.
  return int(text.size()) * 7;
}

void ArchiveGridModel::SetColWidth(int col, int width) {
  if (col < 0 || col >= FColWidths.size() || FColWidths[col] == width)
    return;
  FColWidths[col] = width;
  emit ColWidthChanged(col, width);
}

void ArchiveGridModel::AdjustColWidth(int col, int addWidth, int row) {
  if (col < 0 || col >= FColCount)
    return;
  const int text = TextWidth(Cell(col, row));
  // Widens only when the text plus padding does not fit, and never narrows a column.
  if (FColWidths[col] < text + kCellPadding)
    SetColWidth(col, std::max(FColWidths[col], text + addWidth));
}

bool ArchiveGridModel::AddArchiveRow(const DecodedTelegram &record) {
  const int count = std::clamp(record.Count, 0, kMaxFullRecords);
  // Only the header row exists, so this record sets the columns; a record with at most one field
  // adds nothing.
  if (RowCount() == 1) {
    if (count <= 1)
      return true;
    SetSize(count, 1);
    FRows[0][0] = QStringLiteral("Number");
    for (int k = 1; k < count; ++k) {
      const TableRecord &r = record.Rec[k];
      FRows[0][k] = r.Units.isEmpty() ? r.Name : r.Name + QStringLiteral(", ") + r.Units;
    }
    emit headerDataChanged(Qt::Horizontal, 0, FColCount - 1);
    for (int k = 1; k < count; ++k)
      AdjustColWidth(k, kAddWidth, 0);
  }

  const int row = RowCount();
  QStringList cells(FColCount);
  // Rows are numbered from 1: the number is the new row's model index plus one.
  cells[0] = QString::number(row);
  // Fields beyond the header's column count are dropped, and fields a record lacks stay empty.
  for (int k = 1; k < FColCount && k < count; ++k)
    cells[k] = RecordValueText(record.Rec[k].Value);
  beginInsertRows({}, row - 1, row - 1);
  FRows.append(cells);
  endInsertRows();
  for (int k = 1; k < FColCount && k < count; ++k)
    AdjustColWidth(k, kAddWidth, row);
  return true;
}

bool ArchiveGridModel::MarkIfEmpty() {
  if (RowCount() != 1)
    return false;
  SetCell(0, 0, QString::fromLatin1(kArchiveEmpty));
  AdjustColWidth(0, kAddWidth, 0);
  return true;
}

int ArchiveGridModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : RowCount() - 1;
}

int ArchiveGridModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : FColCount;
}

QVariant ArchiveGridModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole)
    return {};
  return Cell(index.column(), index.row() + 1);
}

QVariant ArchiveGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole)
    return {};
  if (orientation == Qt::Horizontal)
    return Cell(section, 0);
  return QVariant();
}
