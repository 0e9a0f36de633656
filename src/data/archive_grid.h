#pragma once
// The archive grid: a string grid with one fixed header row (row 0) and one row per archive
// telegram, column 0 the row number and column k the record k of the decoded telegram. It is a
// table model; views show row 0 as their horizontal header and rows 1.. as the table's rows.
//
// Column widths are kept here, in pixels, because the filling rules decide them; a view applies
// them as they change (ColWidthChanged). The text width of a cell comes from a measuring function
// that the view installs (its font metrics); without one a fixed width per character is used.

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct DecodedTelegram;

class ArchiveGridModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using TextWidthFunction = std::function<int(const QString &)>;
  static constexpr int kDefaultColWidth = 64;
  static constexpr int kAddWidth = 50; // extra width given to a column widened for a record
  static constexpr int kCellPadding = 18;
  static constexpr char kArchiveEmpty[] = "Archive empty";

  explicit ArchiveGridModel(QObject *parent = nullptr);

  // ---- String grid ----
  int RowCount() const { return int(FRows.size()); } // header row included
  int ColCount() const { return FColCount; }
  // The text of cell (col, row); empty outside the grid.
  QString Cell(int col, int row) const;
  // Sets a cell; ignored outside the grid.
  void SetCell(int col, int row, const QString &text);
  // Resizes the grid to `cols` x `rows` (at least 1 x 1); cells that stay keep their text, new
  // cells are empty, new columns have the default width.
  void SetSize(int cols, int rows);
  // "Read data": one empty header cell, column 0 back to its default width.
  void Reset();
  int ColWidth(int col) const;
  void SetTextWidth(TextWidthFunction measure);

  // Widens column `col` to fit cell (col, row): when the column is narrower than the cell's text
  // width plus kCellPadding it becomes that text width plus `addWidth`. A column is never
  // narrowed.
  void AdjustColWidth(int col, int addWidth, int row);

  // Appends one decoded archive telegram. The first telegram decides the columns: one per
  // record of it, headed "name, units" (or the name alone). Every telegram adds one row numbered
  // from 1, its records written column by column: records beyond the columns are not shown,
  // columns beyond its records stay empty. While the grid has no rows yet, a telegram without
  // data records adds nothing (the archive still counts as empty). Returns true.
  bool AddArchiveRow(const DecodedTelegram &record);

  // After the last answer: a grid that still has only its header row shows "Archive empty" in its
  // first cell. Returns whether it did.
  bool MarkIfEmpty();

  // ---- Table model: rows 1.. of the grid; row 0 is the horizontal header ----
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
  void ColWidthChanged(int col, int width);

private:
  int TextWidth(const QString &text) const;
  void SetColWidth(int col, int width);

  QList<QStringList> FRows; // each of FColCount cells
  int FColCount = 1;
  QList<int> FColWidths;
  TextWidthFunction FTextWidth;
};
