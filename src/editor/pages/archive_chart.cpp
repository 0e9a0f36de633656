/*
 * Draws the periods of an ArchivePeriodTable as a line chart and keeps a checklist of its numeric
 * columns in step with it. Rebuild is the one path to the picture. It first refills the checklist
 * from the columns and the chosen set FChosen, then removes every series and axis and builds a
 * time axis, one value axis per unit, and line pieces for each chosen column. It runs on
 * construction, on each Changed of the table, on the values/differences switch, on a checkbox or
 * chosen-set change, and once after a burst of resizes. SaveChart renders the shown view to PNG or
 * SVG in memory and hands the bytes to WriteFileAtomically.
 */
#include "editor/pages/archive_chart.h"

#include "core/atomic_file.h"
#include "data/archive_periods.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QLocale>
#include <QMap>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QBuffer>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#ifdef Z7_HAVE_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Line colours by quantity, in column order; distinct in print and for most colour-blind readers.
const QColor kLineColors[] = {QColor(0x1F, 0x77, 0xB4), QColor(0xD6, 0x27, 0x28), QColor(0x2C, 0xA0, 0x2C),
                              QColor(0xFF, 0x7F, 0x0E), QColor(0x94, 0x67, 0xBD), QColor(0x8C, 0x56, 0x4B),
                              QColor(0xE3, 0x77, 0xC2), QColor(0x17, 0xBE, 0xCF)};
constexpr int kTimeLabelWidth = 110; // room for one label of the time axis, pixels
const char kTimeAxisTitle[] = "Time (meter's local time)";

// Half a period in milliseconds: the room left beside the first and the last point.
qint64 HalfPeriodMs(int periodIndex) {
  // Indexes 0 and 1 give 30 minutes, 2 gives 12 hours, 3 gives 15 days and 4 gives 183 days; any
  // index outside 0..4 is clamped to the nearer end, so a negative index gets 30 minutes.
  static const qint64 half[] = {1800000LL, 1800000LL, 43200000LL, 15LL * 86400000LL, 183LL * 86400000LL};
  return half[std::clamp(periodIndex, 0, 4)];
}

// Coarser period indexes leave out the parts of the time that neighbouring points would share; any
// index other than 1 to 4 gets the full date and minute.
QString TimeLabelFormat(int periodIndex) {
  switch (periodIndex) {
  case 1:
    return QStringLiteral("MM-dd HH:mm");
  case 2:
    return QStringLiteral("yyyy-MM-dd");
  case 3:
    return QStringLiteral("yyyy-MM");
  case 4:
    return QStringLiteral("yyyy");
  default:
    return QStringLiteral("yyyy-MM-dd HH:mm");
  }
}

// The meter's wall-clock time of an x position (milliseconds of that time taken as UTC).
QDateTime TimeOf(double x) {
  // Rounds to whole milliseconds and reads them as UTC, so the label shows the same wall-clock
  // time that toMSecsSinceEpoch turned into x, with no shift by this computer's time zone.
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(x)), Qt::UTC);
}

} // namespace

// The QChartView takes ownership of FChart. The period table is held by reference, so it must
// outlive this widget.
ArchiveChartWidget::ArchiveChartWidget(const ArchivePeriodTable &periods, QWidget *parent)
    : QWidget(parent), FPeriods(periods), FChart(new QChart) {
  setObjectName(QStringLiteral("pnArchiveChart"));
  rbChartValues = new QRadioButton(QStringLiteral("Values"), this);
  rbChartValues->setObjectName(QStringLiteral("rbChartValues"));
  rbChartValues->setChecked(true);
  rbChartDifferences = new QRadioButton(QStringLiteral("Differences per period"), this);
  rbChartDifferences->setObjectName(QStringLiteral("rbChartDifferences"));
  btSaveChart = new QPushButton(QStringLiteral("Save chart"), this);
  btSaveChart->setObjectName(QStringLiteral("btSaveChart"));

  lvChartQuantities = new QListWidget(this);
  lvChartQuantities->setObjectName(QStringLiteral("lvChartQuantities"));
  lvChartQuantities->setMaximumWidth(170);

  FChart->legend()->setAlignment(Qt::AlignBottom);
  FChart->setMargins(QMargins(4, 4, 4, 4));
  chArchive = new QChartView(FChart, this);
  chArchive->setObjectName(QStringLiteral("chArchive"));
  chArchive->setRenderHint(QPainter::Antialiasing);
  chArchive->setMinimumSize(320, 240);

  auto *bar = new QHBoxLayout;
  bar->addWidget(rbChartValues);
  bar->addWidget(rbChartDifferences);
  bar->addStretch(1);
  bar->addWidget(btSaveChart);
  auto *body = new QHBoxLayout;
  body->addWidget(lvChartQuantities);
  body->addWidget(chArchive, 1);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(bar);
  layout->addLayout(body, 1);

  // Only the values button is connected. Both buttons share this widget as parent and are
  // auto-exclusive, so its toggled signal fires on every switch in either direction, and each
  // switch gives one rebuild.
  connect(rbChartValues, &QRadioButton::toggled, this, &ArchiveChartWidget::Rebuild);
  connect(lvChartQuantities, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
    // RefillQuantities sets check states, which also emits itemChanged; FRefilling keeps those
    // signals from editing FChosen and from starting a rebuild inside a rebuild.
    if (FRefilling)
      return;
    const QString header = item->data(Qt::UserRole).toString();
    if (item->checkState() == Qt::Checked)
      FChosen.insert(header);
    else
      FChosen.remove(header);
    // Any choice by the user ends the automatic choice of the first quantity, even when every box
    // is now cleared.
    FChooseFirst = false;
    Rebuild();
  });
  // Every change of the table, such as each telegram added during a read, redraws the whole chart.
  connect(&FPeriods, &ArchivePeriodTable::Changed, this, &ArchiveChartWidget::Rebuild);
  Rebuild();
}

// Returns the chosen headers in column order and leaves out chosen headers that no column of the
// current table has.
QStringList ArchiveChartWidget::ChosenQuantities() const {
  QStringList chosen;
  for (const ArchiveColumn &c : FPeriods.Columns())
    if (FChosen.contains(c.Header))
      chosen << c.Header;
  return chosen;
}

void ArchiveChartWidget::SetChosenQuantities(const QStringList &headers) {
  // Duplicates collapse in the set. Headers without a column are kept and take effect once such a
  // column appears.
  FChosen = QSet<QString>(headers.begin(), headers.end());
  FChooseFirst = false;
  Rebuild();
}

bool ArchiveChartWidget::Differences() const {
  return rbChartDifferences->isChecked();
}

// Checking one button unchecks the other, and the values button's toggled signal then rebuilds;
// checking the button that is already checked changes nothing.
void ArchiveChartWidget::SetDifferences(bool differences) {
  (differences ? rbChartDifferences : rbChartValues)->setChecked(true);
}

// Sums the points of every line piece, so a broken line counts all its pieces; the tab enables its
// save button only when this is above zero.
int ArchiveChartWidget::PointCount() const {
  int n = 0;
  for (QAbstractSeries *s : FChart->series())
    if (auto *line = qobject_cast<QLineSeries *>(s))
      n += int(line->count());
  return n;
}

// In difference mode a counter gets the period unit appended, or " difference" when PeriodUnit
// returns empty; every other case keeps the plain name. col must be a valid column index.
QString ArchiveChartWidget::QuantityName(int col) const {
  const ArchiveColumn &c = FPeriods.Columns()[col];
  if (Differences() && c.Counter) {
    const QString per = ArchivePeriodTable::PeriodUnit(FPeriods.PeriodIndex());
    return per.isEmpty() ? c.Name + QStringLiteral(" difference") : c.Name + QLatin1Char(' ') + per;
  }
  return c.Name;
}

QString ArchiveChartWidget::PointText(int col, const QPointF &point) const {
  if (col < 0 || col >= FPeriods.Columns().size())
    return {};
  const ArchiveColumn &c = FPeriods.Columns()[col];
  // Shortest round-trip form in the current locale, so 12.5 shows as 12.5 rather than with padded
  // zeros. An out-of-range col returns an empty string before this point.
  QString value = QLocale().toString(point.y(), 'f', QLocale::FloatingPointShortest);
  if (!c.Units.isEmpty())
    value += QLatin1Char(' ') + c.Units;
  return QStringLiteral("%1: %2\n%3")
      .arg(QuantityName(col), value, TimeOf(point.x()).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// A non-counter column always plots its value, even in difference mode.
double ArchiveChartWidget::PlotValue(int row, int col) const {
  if (Differences() && FPeriods.Columns()[col].Counter)
    return FPeriods.Difference(row, col);
  return FPeriods.Value(row, col);
}

// Reuses existing list items by position and deletes only the surplus at the end, setting each
// item's text, header and check state from the current numeric columns.
void ArchiveChartWidget::RefillQuantities() {
  FRefilling = true;
  const QList<ArchiveColumn> &columns = FPeriods.Columns();
  // An empty column list marks the start of a new read, so the next columns to appear may get
  // their first numeric one chosen automatically.
  if (columns.isEmpty())
    FChooseFirst = true; // a new read
  bool anyChosen = false;
  for (const ArchiveColumn &c : columns)
    anyChosen = anyChosen || (c.Numeric && FChosen.contains(c.Header));
  // Example: a read starts with nothing chosen, and the first numeric column appears and goes into
  // FChosen; FChooseFirst turns false, so later columns are not added. If a chosen header already
  // matches a numeric column, that choice stands. With only non-numeric columns, FChooseFirst
  // stays true for a later call.
  if (FChooseFirst && !anyChosen) {
    for (const ArchiveColumn &c : columns)
      if (c.Numeric) {
        FChosen.insert(c.Header);
        FChooseFirst = false;
        break;
      }
  } else if (anyChosen) {
    FChooseFirst = false;
  }
  int k = 0;
  for (const ArchiveColumn &c : columns) {
    if (!c.Numeric)
      continue;
    QListWidgetItem *item = k < lvChartQuantities->count() ? lvChartQuantities->item(k) : nullptr;
    if (!item) {
      item = new QListWidgetItem(lvChartQuantities);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    }
    item->setText(c.Units.isEmpty() ? c.Name : QStringLiteral("%1, %2").arg(c.Name, c.Units));
    item->setData(Qt::UserRole, c.Header);
    item->setCheckState(FChosen.contains(c.Header) ? Qt::Checked : Qt::Unchecked);
    ++k;
  }
  // Removes items left over from a table with more numeric columns; takeItem hands the item to the
  // caller, hence the delete.
  while (lvChartQuantities->count() > k)
    delete lvChartQuantities->takeItem(lvChartQuantities->count() - 1);
  FRefilling = false;
}

void ArchiveChartWidget::Rebuild() {
  RefillQuantities();
  // removeAllSeries deletes the series. A removed axis is released by the chart, so each one is
  // deleted here; axes() returns a copy, so removing while looping is allowed.
  FChart->removeAllSeries();
  for (QAbstractAxis *axis : FChart->axes()) {
    FChart->removeAxis(axis);
    delete axis;
  }

  const QList<ArchiveColumn> &columns = FPeriods.Columns();
  const QList<ArchivePeriodRow> &rows = FPeriods.Rows();
  double minX = std::numeric_limits<double>::max(), maxX = std::numeric_limits<double>::lowest();
  QList<int> timed; // rows with a timestamp
  for (int r = 0; r < rows.size(); ++r)
    if (rows[r].Time.isValid()) {
      const double x = double(rows[r].Time.toMSecsSinceEpoch());
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      timed << r;
    }
  // With no timestamped row the chart stays empty, with no axes, and PointCount returns 0.
  if (timed.isEmpty())
    return;

  auto *timeAxis = new QCategoryAxis;
  timeAxis->setTitleText(QString::fromLatin1(kTimeAxisTitle));
  timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  const double pad = double(HalfPeriodMs(FPeriods.PeriodIndex()));
  // Example: at period index 2 the padding is 12 hours on each side, so a single point still gets
  // a range of one day rather than zero width.
  timeAxis->setRange(minX - pad, maxX + pad);
  // As many labels as fit: a label wider than its room is cut short by the axis.
  const int maxLabels = std::clamp(chArchive->width() / kTimeLabelWidth, 2, 12);
  // Ceiling division, at least 1 because timed is not empty: 50 timed rows with 6 labels give step
  // 9, labelling timed rows 0, 9, 18, 27, 36 and 45.
  const qsizetype step = (timed.size() + maxLabels - 1) / maxLabels;
  const QString format = TimeLabelFormat(FPeriods.PeriodIndex());
  double lastLabelX = std::numeric_limits<double>::lowest();
  for (qsizetype i = 0; i < timed.size(); i += step) {
    const double x = double(rows[timed[i]].Time.toMSecsSinceEpoch());
    const QString label = TimeOf(x).toString(format);
    // A QCategoryAxis needs increasing end values and unique labels, so a label is skipped when
    // its x does not pass the last one or its text is already present; e.g. at index 4, two
    // periods in one year format alike and only the first is kept.
    if (x > lastLabelX && !timeAxis->categoriesLabels().contains(label)) {
      timeAxis->append(label, x);
      lastLabelX = x;
    }
  }
  FChart->addAxis(timeAxis, Qt::AlignBottom);

  // One value axis per unit, left and right in turn.
  struct UnitAxis {
    // Min and Max start inverted so the first finite y sets both; they stay inverted when no point
    // of the unit gets drawn.
    QValueAxis *Axis = nullptr;
    QStringList Names;
    double Min = std::numeric_limits<double>::max(), Max = std::numeric_limits<double>::lowest();
  };
  // Keyed by unit text; columns without units share the axis with the empty key. unitOrder keeps
  // first-seen order, which QMap's sorted keys lose. It also picks the side: the 1st, 3rd and
  // later odd units go left, the even ones right.
  QMap<QString, UnitAxis> unitAxes;
  QStringList unitOrder;
  int colorIndex = -1;
  for (int col = 0; col < columns.size(); ++col) {
    const ArchiveColumn &c = columns[col];
    if (!c.Numeric)
      continue;
    // Counts every numeric column, chosen or not, so a quantity keeps its colour when others are
    // chosen or cleared; past eight numeric columns the colours repeat.
    ++colorIndex;
    if (!FChosen.contains(c.Header))
      continue;
    UnitAxis &unit = unitAxes[c.Units];
    if (!unit.Axis) {
      unit.Axis = new QValueAxis;
      unitOrder << c.Units;
      FChart->addAxis(unit.Axis, unitOrder.size() % 2 ? Qt::AlignLeft : Qt::AlignRight);
    }
    const QString name = QuantityName(col);
    // Two columns of one unit with the same name appear once in the axis title.
    if (!unit.Names.contains(name))
      unit.Names << name;
    const QColor color = kLineColors[colorIndex % int(std::size(kLineColors))];

    QLineSeries *piece = nullptr;
    bool first = true;
    for (int r = 0; r < rows.size(); ++r) {
      const double y = PlotValue(r, col);
      // A row without time or with a non-finite y ends the current piece, so the next drawable row
      // starts a new one.
      if (!rows[r].Time.isValid() || !std::isfinite(y)) {
        piece = nullptr;
        continue;
      }
      // A row that FollowsDirectly does not accept also starts a new piece, even when both rows
      // have values.
      if (piece && !FPeriods.FollowsDirectly(r))
        piece = nullptr;
      if (!piece) {
        piece = new QLineSeries;
        piece->setName(name);
        QPen pen(color);
        pen.setWidth(2);
        piece->setPen(pen);
        piece->setColor(color);
        piece->setPointsVisible(true);
        // The series must be in the chart before attachAxis works and before it has legend markers
        // to hide, hence this order.
        FChart->addSeries(piece);
        piece->setMarkerSize(4);
        piece->attachAxis(timeAxis);
        piece->attachAxis(unit.Axis);
        // One legend entry per quantity.
        if (!first)
          for (QLegendMarker *marker : FChart->legend()->markers(piece))
            marker->setVisible(false);
        first = false;
        // Captures the column index, not the series, so the tooltip text is built from the current
        // table at hover time.
        connect(piece, &QLineSeries::hovered, this, [this, col](const QPointF &point, bool state) {
          if (state)
            QToolTip::showText(QCursor::pos(), PointText(col, point), chArchive);
          else
            QToolTip::hideText();
        });
      }
      // x is the same millisecond value that the time axis range and labels use.
      piece->append(double(rows[r].Time.toMSecsSinceEpoch()), y);
      unit.Min = std::min(unit.Min, y);
      unit.Max = std::max(unit.Max, y);
    }
  }
  for (const QString &u : unitOrder) {
    UnitAxis &unit = unitAxes[u];
    const QString names = unit.Names.join(QStringLiteral(", "));
    unit.Axis->setTitleText(u.isEmpty() ? names : QStringLiteral("%1, %2").arg(names, u));
    // An inverted range means the unit had chosen columns but no finite points; the axis then gets
    // a fixed 0 to 1 range.
    if (unit.Min > unit.Max) {
      unit.Axis->setRange(0, 1);
      continue;
    }
    double lo = unit.Min, hi = unit.Max;
    // Example: values 10 to 30 give room 1 and a range of 9 to 31 before applyNiceNumbers rounds
    // it. A constant 200 gives room 10 (190 to 210) and a constant 0 gives room 1 (−1 to 1), so
    // the range never has zero width.
    const double room = hi > lo ? (hi - lo) * 0.05 : std::max(std::fabs(hi) * 0.05, 1.0);
    unit.Axis->setRange(lo - room, hi + room);
    unit.Axis->applyNiceNumbers();
  }
}

void ArchiveChartWidget::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The time axis takes as many labels as the new width has room for.
  if (!FRebuildPending) {
    FRebuildPending = true;
    QTimer::singleShot(0, this, [this] {
      FRebuildPending = false;
      Rebuild();
    });
  }
}

// Set at build time by Z7_HAVE_SVG, the same macro that guards the SVG branch of SaveChart.
bool ArchiveChartWidget::SvgAvailable() {
#ifdef Z7_HAVE_SVG
  return true;
#else
  return false;
#endif
}

bool ArchiveChartWidget::SaveChart(const QString &fileName, QString *error) const {
  // Drawn into memory first: the file is saved in one piece once the drawing succeeded.
  QBuffer drawn;
  drawn.open(QIODevice::WriteOnly);
  bool written = false;
  // Only the extension chooses SVG, in any letter case; any other name gets PNG data whatever its
  // extension.
  if (fileName.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
#ifdef Z7_HAVE_SVG
    QSvgGenerator svg;
    svg.setOutputDevice(&drawn);
    // Size and view box both match the view, so the SVG has the view's pixel dimensions.
    svg.setSize(chArchive->size());
    svg.setViewBox(QRect(QPoint(0, 0), chArchive->size()));
    svg.setTitle(QStringLiteral("Archive chart"));
    QPainter painter;
    written = painter.begin(&svg);
    if (written) {
      // Paints the view as it is shown now, at its current size and state.
      chArchive->render(&painter);
      written = painter.end();
    }
#else
    if (error)
      *error = QStringLiteral("SVG is not available in this build");
    return false;
#endif
  } else {
    written = chArchive->grab().save(&drawn, "PNG");
  }
  if (!written) {
    if (error)
      *error = QStringLiteral("The chart could not be drawn into %1").arg(fileName);
    return false;
  }
  // Closed before data() is read; the buffer's data holds everything written.
  drawn.close();
  // The target is touched only here, so a drawing failure leaves an existing file as it was.
  return WriteFileAtomically(fileName, drawn.data(), error);
}
