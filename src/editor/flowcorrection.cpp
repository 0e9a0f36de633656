/*
 * Turns measured flow and error points into a piecewise-linear flow correction, and handles the
 * grid cell editing for it. FlowCalculate copies flows and summed errors from the correction grid
 * into q. CalculateFlowCorrection reads the leading numeric rows of q and fits them with
 * FitFlowCorrection, which places the points in fixed slots, extends flows by halving and
 * doubling, and derives K, X, A and B. The results go back into q, formatted by the pattern each
 * column header keeps. FlowCalculate then reads the first three columns of q and qt and copies
 * them to the calibration block, all or nothing. FlowGridDelegate filters keys, reformats
 * committed text and paints the current row and column highlight.
 */
#include "editor/flowcorrection.h"

#include "core/host.h"
#include "image/config_image.h"
#include "editor/number_text.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTableWidget>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr char kExpFormat[] = "0.000E+0";
constexpr char kFlowFormat[] = "0.0000";
constexpr char kErrFormat[] = "0.00";

bool Finite(double v) {
  return std::isfinite(v);
}

QString CellText(const QTableWidget *grid, int row, int col) {
  const QTableWidgetItem *item = grid->item(row, col);
  return item ? item->text() : QString();
}

void SetCellText(QTableWidget *grid, int row, int col, const QString &text) {
  if (QTableWidgetItem *item = grid->item(row, col))
    item->setText(text);
  else
    grid->setItem(row, col, new QTableWidgetItem(text));
}

void ShowBadParameters() {
  Host().MessageBox(MessageKind::Error, QString::fromLatin1(kBadParameters), mbOK);
}

// The error of an empty slot continued from slots `a` (nearer) and `b`.
double Extrapolate(const FlowFit &f, int i, int a, int b, bool linear) {
  // Constant mode repeats the nearer slot's error.
  if (!linear)
    return f.E[a];
  // This is the line through (Q[a],E[a]) and (Q[b],E[b]) at Q[i]. For example, Q 2 and 4 with E 1
  // and 3 give, at Q 1: 1 + (1-2)(1-3)/(2-4) = 0.
  return f.E[a] + (f.Q[i] - f.Q[a]) * (f.E[a] - f.E[b]) / (f.Q[a] - f.Q[b]);
}

} // namespace

// ---- The fit ----

FitResult FitFlowCorrection(QList<FlowPoint> points, FlowExtrapolation mode, FlowFit &fit) {
  // Points past kFlowSlots are dropped in input order, before sorting, so it is not the largest
  // flows that are kept.
  if (points.size() > kFlowSlots)
    points.resize(kFlowSlots);
  const int n = int(points.size());
  if (n == 0)
    return FitResult::NoPoints;
  for (const FlowPoint &p : points)
    if (!Finite(p.Q) || !Finite(p.E) || p.Q <= 0)
      return FitResult::BadParameters;
  std::stable_sort(points.begin(), points.end(),
                   [](const FlowPoint &a, const FlowPoint &b) { return a.Q < b.Q; });
  // Sorted, so equal flows are neighbours. They would make a slope (of the extrapolation or of a
  // segment) divide by zero, which a float division does not report.
  for (int k = 0; k + 1 < n; ++k)
    if (points[k].Q == points[k + 1].Q)
      return FitResult::BadParameters;

  fit = FlowFit{};
  // More than kFlowSegments points start at slot 0. Fewer end at slot kFlowSlots-2, so the last
  // slot is always extrapolated. For example, 3 points fill slots kFlowSlots-4 .. kFlowSlots-2.
  const int first = n > kFlowSegments ? 0 : kFlowSlots - 1 - n;
  const int last = first + n - 1;
  for (int k = 0; k < n; ++k) {
    fit.Q[first + k] = points[k].Q;
    fit.E[first + k] = points[k].E;
  }
  // Flows below the measured run halve and those above double: a first flow of 10 gives 5, then
  // 2.5.
  for (int i = first - 1; i >= 0; --i)
    fit.Q[i] = fit.Q[i + 1] / 2;
  for (int i = last + 1; i < kFlowSlots; ++i)
    fit.Q[i] = fit.Q[i - 1] * 2;

  // One point has no slope to continue: both modes repeat its error.
  const bool linear = mode == FlowExtrapolation::Linear && n >= 2;
  // Each extrapolation uses the two slots nearer the measured run, which are already filled, so it
  // works outward.
  for (int i = first - 1; i >= 0; --i)
    fit.E[i] = Extrapolate(fit, i, i + 1, i + 2, linear);
  for (int i = last + 1; i < kFlowSlots; ++i)
    fit.E[i] = Extrapolate(fit, i, i - 1, i - 2, linear);

  for (int i = 0; i < kFlowSlots; ++i) {
    // E is a percentage: E 2 gives K = 1/1.02 ≈ 0.9804 and, for Q 10, X = 10.2. E -100 makes the
    // divisor zero and is rejected.
    const double divisor = fit.E[i] / 100 + 1;
    if (!Finite(fit.Q[i]) || !Finite(fit.E[i]) || divisor == 0)
      return FitResult::BadParameters;
    fit.K[i] = 1 / divisor;
    // X is computed for every slot but the last.
    if (i < kFlowSlots - 1)
      fit.X[i] = fit.Q[i] + fit.Q[i] * fit.E[i] / 100;
    if (!Finite(fit.K[i]) || !Finite(fit.X[i]))
      return FitResult::BadParameters;
  }
  for (int i = 0; i < kFlowSegments; ++i) {
    const double dx = fit.X[i] - fit.X[i + 1];
    if (dx == 0)
      return FitResult::BadParameters;
    // Segment i is the line through (X[i],K[i]) and (X[i+1],K[i+1]), so K = A·x + B on it; equal X
    // values are rejected above.
    fit.A[i] = (fit.K[i] - fit.K[i + 1]) / dx;
    fit.B[i] = fit.K[i] - fit.X[i] * fit.A[i];
    if (!Finite(fit.A[i]) || !Finite(fit.B[i]))
      return FitResult::BadParameters;
  }
  return FitResult::Ok;
}

// ---- The grids ----

void InitFlowGrid(QTableWidget *grid, const QStringList &headers, const QStringList &formats) {
  grid->setColumnCount(int(headers.size()));
  grid->setRowCount(kFlowGridRows);
  for (int col = 0; col < headers.size(); ++col) {
    auto *header = new QTableWidgetItem(headers[col]);
    // The format pattern lives in the header's UserRole. formats.value gives an empty pattern for
    // a column without one.
    header->setData(Qt::UserRole, formats.value(col));
    grid->setHorizontalHeaderItem(col, header);
  }
}

void InitFlowGrids(QTableWidget *cor, QTableWidget *q, QTableWidget *qt) {
  const QString e = QString::fromLatin1(kExpFormat);
  InitFlowGrid(cor, {"Q [m3/h]", "Err old [%]", "Err [%]"}, {kFlowFormat, kErrFormat, kErrFormat});
  InitFlowGrid(q, {"Qx", "Qa", "Qb", "Qet, l/h", "Err, %"}, {e, e, e, e, e});
  InitFlowGrid(qt, {"Qxt", "Qat", "Qbt", "Qet, l/h", "Err, %"}, {e, e, e, e, e});
}

QString FlowGridFormat(const QTableWidget *grid, int col) {
  const QTableWidgetItem *header = grid->horizontalHeaderItem(col);
  return header ? header->data(Qt::UserRole).toString() : QString();
}

bool CalculateFlowCorrection(QTableWidget *grid, FlowExtrapolation mode, const QLocale &locale) {
  QList<FlowPoint> points;
  for (int row = 0; row < kFlowSlots && row < grid->rowCount(); ++row) {
    bool okQ = false, okE = false;
    const double q = TextToFloat(CellText(grid, row, fqQet), &okQ, locale);
    const double e = TextToFloat(CellText(grid, row, fqErr), &okE, locale);
    // Reading stops at the first row where either cell is not a number, so only a leading run of
    // rows counts.
    if (!okQ || !okE)
      break;
    points.append({q, e});
  }
  FlowFit fit;
  // No points ends silently; a rejected set shows the error message. Either way the grid is left
  // unchanged.
  switch (FitFlowCorrection(points, mode, fit)) {
  case FitResult::NoPoints:
    return false;
  case FitResult::BadParameters:
    ShowBadParameters();
    return false;
  case FitResult::Ok:
    break;
  }
  // Rows are added before writing because SetCellText can only place items in existing rows.
  if (grid->rowCount() < kFlowSlots)
    grid->setRowCount(kFlowGridRows);
  const auto put = [&](int row, int col, double v) {
    SetCellText(grid, row, col, FormatFloat(FlowGridFormat(grid, col), v, locale));
  };
  for (int i = 0; i < kFlowSegments; ++i) {
    put(i, fqQx, fit.X[i]);
    put(i, fqQa, fit.A[i]);
    put(i, fqQb, fit.B[i]);
  }
  // Every slot is rewritten, so measured rows come back sorted and reformatted, and extrapolated
  // slots are filled in.
  for (int i = 0; i < kFlowSlots; ++i) {
    put(i, fqQet, fit.Q[i]);
    put(i, fqErr, fit.E[i]);
  }
  return true;
}

bool FlowCalculate(QTableWidget *cor, QTableWidget *q, QTableWidget *qt, FlowExtrapolation mode,
                   FlowCalibrationBlock &cal, const QLocale &locale) {
  if (q->rowCount() < kFlowGridRows)
    q->setRowCount(kFlowGridRows);
  // A row is copied only when all three of its cells are numbers; other q rows keep their text.
  // The stored error is old plus new: 1.50 and -0.30 give 1.20.
  for (int row = 0; row < kFlowRowsCopied; ++row) {
    bool okQ = false, okOld = false, okErr = false;
    const double flow = TextToFloat(CellText(cor, row, fcQ), &okQ, locale);
    const double errOld = TextToFloat(CellText(cor, row, fcErrOld), &okOld, locale);
    const double err = TextToFloat(CellText(cor, row, fcErr), &okErr, locale);
    if (!okQ || !okOld || !okErr)
      continue;
    SetCellText(q, row, fqQet, FormatFloat(QString::fromLatin1(kFlowFormat), flow, locale));
    SetCellText(q, row, fqErr, FormatFloat(QString::fromLatin1(kErrFormat), errOld + err, locale));
  }
  if (!CalculateFlowCorrection(q, mode, locale))
    return false;

  // The image takes the values as shown (four significant digits), and all of them or none.
  float values[6][kFlowRowsCopied];
  const QTableWidget *sources[6] = {q, q, q, qt, qt, qt};
  for (int set = 0; set < 6; ++set) {
    for (int row = 0; row < kFlowRowsCopied; ++row) {
      bool ok = false;
      const double v = TextToFloat(CellText(sources[set], row, set % 3), &ok, locale);
      // Values beyond the float range are rejected before narrowing, and any failure returns
      // before cal is touched.
      if (!ok || std::fabs(v) > double(FLT_MAX)) {
        ShowBadParameters();
        return false;
      }
      values[set][row] = float(v);
    }
  }
  // qt is only read here; its first three columns go to the _Qxt, _Qat and _Qbt arrays.
  float *targets[6] = {cal._Qx, cal._Qa, cal._Qb, cal._Qxt, cal._Qat, cal._Qbt};
  for (int set = 0; set < 6; ++set)
    std::copy(values[set], values[set] + kFlowRowsCopied, targets[set]);
  return true;
}

// ---- Cell editing ----

std::optional<QChar> FilterFlowGridKey(QChar key, const QString &text, const QLocale &locale) {
  const QString dec = locale.decimalPoint();
  // A locale decimal point longer than one character falls back to '.'.
  const QChar separator = dec.size() == 1 ? dec[0] : QChar('.');
  // Both ',' and '.' type the locale's separator; a second separator is refused.
  if (key == ',' || key == '.')
    key = separator;
  if (key == separator)
    return text.contains(separator) ? std::nullopt : std::optional<QChar>(key);
  // Signs and exponent letters pass without any position check; whether the text is a number is
  // decided only on commit.
  if (key == '\b' || key == '+' || key == '-' || key == 'E' || key == 'e' || (key >= '0' && key <= '9'))
    return key;
  return std::nullopt;
}

std::optional<QString> ReformatFlowCell(const QString &typed, const QString &format, const QLocale &locale) {
  bool ok = false;
  const double v = TextToFloat(typed, &ok, locale);
  if (!ok)
    return std::nullopt;
  return FormatFloat(format, v, locale);
}

FlowGridDelegate::FlowGridDelegate(QTableWidget *grid) : QStyledItemDelegate(grid), FGrid(grid) {}

QWidget *FlowGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const {
  QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
  // Each editor gets this delegate as event filter; the const_cast is needed because createEditor
  // is const.
  if (editor)
    editor->installEventFilter(const_cast<FlowGridDelegate *>(this));
  return editor;
}

void FlowGridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const {
  auto *edit = qobject_cast<QLineEdit *>(editor);
  // An editor that is not a line edit stores nothing.
  if (!edit)
    return;
  // A text that is not a number leaves the cell as it was before editing.
  if (const auto text = ReformatFlowCell(edit->text(), FlowGridFormat(FGrid, index.column())))
    model->setData(index, *text, Qt::EditRole);
}

bool FlowGridDelegate::eventFilter(QObject *object, QEvent *event) {
  if (event->type() == QEvent::KeyPress) {
    auto *edit = qobject_cast<QLineEdit *>(object);
    const QString typed = static_cast<QKeyEvent *>(event)->text();
    // Only single printable characters and backspace are checked; other keys, such as arrows, pass
    // on to the base filter.
    if (edit && typed.size() == 1 && (typed[0].isPrint() || typed[0] == '\b')) {
      QString rest = edit->text();
      // Typing replaces the selection, so the check uses the text without it. With all of "1.5"
      // selected, a '.' is allowed.
      if (edit->hasSelectedText())
        rest.remove(edit->selectionStart(), edit->selectedText().size());
      // A refused key is consumed. A key the filter maps to another character is inserted by hand
      // and consumed. An unchanged key goes through normal handling.
      const std::optional<QChar> key = FilterFlowGridKey(typed[0], rest);
      if (!key)
        return true;
      if (*key != typed[0]) {
        edit->insert(QString(*key));
        return true;
      }
      return false;
    }
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

void FlowGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QModelIndex current = FGrid->currentIndex();
  QColor background = FGrid->palette().color(QPalette::Base);
  QColor color = FGrid->palette().color(QPalette::Text);
  QFont font = opt.font;
  // The current cell is drawn grey with bold red text; other cells in its row or column are drawn
  // cyan.
  if (current.isValid() && index == current) {
    background = QColor(192, 192, 192);
    color = Qt::red;
    font.setBold(true);
  } else if (current.isValid() && (index.row() == current.row() || index.column() == current.column())) {
    background = QColor(0, 255, 255);
  }
  painter->save();
  painter->fillRect(opt.rect, background);
  painter->setPen(color);
  painter->setFont(font);
  // Only the background and the left-aligned text, inset 2 pixels, are painted; no selection or
  // focus frame is drawn.
  painter->drawText(opt.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, opt.text);
  painter->restore();
}

void InstallFlowGridEditing(QTableWidget *grid) {
  grid->setItemDelegate(new FlowGridDelegate(grid));
  // The current row and column are highlighted, so they repaint whenever the current cell moves.
  QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, grid,
                   [grid] { grid->viewport()->update(); });
}
