#pragma once
// Flow correction of the Adjustment page. The meter corrects its measured flow with a
// piecewise-linear factor held in FLOWCALIBRATION: sixteen breakpoints _Qx of measured flow with a
// slope _Qa and an intercept _Qb per segment, corrected flow = Qx * (Qa * Qx + Qb). The technician
// enters the errors found on a test bench for up to sixteen test flows; the fit turns them into new
// breakpoints, slopes and intercepts.
//
// Three grids carry the data, each with 17 data rows (the first 16 used) and the number format of
// every column kept in its header item:
//   dataGridViewCor  "Q [m3/h]" (0.0000), "Err old [%]" (0.00), "Err [%]" (0.00) - the test points
//   dataGridView_Q   "Qx", "Qa", "Qb", "Qet, l/h", "Err, %" (all 0.000E+0)     - work grid of the fit
//   dataGridView_Qt  "Qxt", "Qat", "Qbt", "Qet, l/h", "Err, %" (all 0.000E+0)  - temperature set
// Grid row r of the text (1-based, after the header) is table row r - 1.
//
// The fit never leaves half a result: when it fails, neither its grid nor the image changes.

#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <array>
#include <optional>

class QTableWidget;
struct FlowCalibrationBlock;

inline constexpr int kFlowSlots = 16;    // breakpoints of the factor
inline constexpr int kFlowSegments = 14; // segments the fit computes
inline constexpr int kFlowGridRows = 17; // data rows of each grid
inline constexpr int kFlowRowsCopied = 15;

// Column indexes.
enum FlowCorColumn { fcQ = 0, fcErrOld = 1, fcErr = 2 };
enum FlowQColumn { fqQx = 0, fqQa = 1, fqQb = 2, fqQet = 3, fqErr = 4 };

// The "Bad parameters" message of a failed fit.
inline constexpr char kBadParameters[] = "Bad parameters";

// ---- The fit ----

struct FlowPoint {
  double Q = 0; // test flow, l/h
  double E = 0; // error of the meter at that flow, %
};

// How slots outside the measured range get their errors: linear continues the slope of the two
// nearest points, limited repeats the nearest error.
enum class FlowExtrapolation { Linear, Limited };

struct FlowFit {
  std::array<double, kFlowSlots> Q{};         // flows of the 16 slots
  std::array<double, kFlowSlots> E{};         // errors of the 16 slots, %
  std::array<double, kFlowSlots> X{};         // measured flow Q + Q * E / 100 (slot 15 unused)
  std::array<double, kFlowSlots> K{};         // correction factor 1 / (E / 100 + 1)
  std::array<double, kFlowSegments> A{}, B{}; // slope and intercept: A * X[i] + B = K[i]
};

enum class FitResult { Ok, NoPoints, BadParameters };

// Fits up to 16 test points. Points are sorted by flow and placed so that they end in slot 14
// (from slot 0 when there are more than 14); empty slots below halve the flow of the next slot,
// empty slots above double it, and their errors are extrapolated by `mode` (a single point has no
// slope and is always continued flat). BadParameters when a flow is not positive, two flows or two
// measured flows are equal, or any value is not finite; `fit` is then unspecified.
FitResult FitFlowCorrection(QList<FlowPoint> points, FlowExtrapolation mode, FlowFit &fit);

// ---- The grids ----

// Gives `grid` 17 data rows and the columns `headers`, each header item carrying its format.
void InitFlowGrid(QTableWidget *grid, const QStringList &headers, const QStringList &formats);
// The three grids as the Adjustment page shows them.
void InitFlowGrids(QTableWidget *cor, QTableWidget *q, QTableWidget *qt);
// The number format of column `col`, kept with its header.
QString FlowGridFormat(const QTableWidget *grid, int col);

// Runs the fit on the points of dataGridView_Q (columns "Qet, l/h" and "Err, %", rows 1 to 16 up
// to the first row without two numbers) and writes rows 1-14 of "Qx", "Qa", "Qb" and rows 1-16 of
// "Qet, l/h" and "Err, %". Without points: false, nothing said. A failing fit shows
// "Bad parameters" through the host and returns false with the grid unchanged.
bool CalculateFlowCorrection(QTableWidget *grid, FlowExtrapolation mode, const QLocale &locale = QLocale());

// "Calculate": moves the test points of rows 1-15 of `cor` (flow, old error + new error) into
// `q`, runs the fit and, only when it succeeds, copies entries 0-14 of Qx, Qa, Qb from `q` and of
// Qxt, Qat, Qbt from `qt` into `cal` through their shown text. Entry 15 keeps its value. A cell to
// copy that is not a number a float can hold shows "Bad parameters" and changes nothing in `cal`.
// Returns true when `cal` was written.
bool FlowCalculate(QTableWidget *cor, QTableWidget *q, QTableWidget *qt, FlowExtrapolation mode,
                   FlowCalibrationBlock &cal, const QLocale &locale = QLocale());

// ---- Cell editing ----

// The key filter of a grid cell. `key` is the typed character; `text` is the cell's text without
// the part the key replaces (the selection). "," and "." become the locale's decimal separator;
// a second separator, and any character other than digits, "+", "-", "E", "e", backspace and the
// separator, is refused (nullopt). Returns the character to insert.
std::optional<QChar> FilterFlowGridKey(QChar key, const QString &text, const QLocale &locale = QLocale());

// The text an edited cell keeps: the typed text as a number in the column's `format`, or nullopt
// when it is not a number (the cell then keeps the text it had before editing).
std::optional<QString> ReformatFlowCell(const QString &typed, const QString &format,
                                        const QLocale &locale = QLocale());

// Editing and painting of a flow grid: the key filter while typing, reformatting (or restoring)
// when the edit ends, the current cell in bold red on silver and the rest of its row and column on
// aqua. Install with InstallFlowGridEditing.
class FlowGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit FlowGridDelegate(QTableWidget *grid);

  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const override;
  void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
  bool eventFilter(QObject *object, QEvent *event) override;

private:
  QTableWidget *FGrid;
};

void InstallFlowGridEditing(QTableWidget *grid);
