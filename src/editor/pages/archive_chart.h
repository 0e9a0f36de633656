#pragma once
// The chart beside the archive grid: one line per chosen quantity of the archive's periods against
// the periods' timestamps, one value axis per unit, the values or their differences per period
// (the consumption of the counters), hover tooltips with value and time. It redraws whenever the
// periods change, so it fills while the archive is read.
//
// A period without a value (a telegram that never came, a value the meter marked invalid, a period
// without timestamp) breaks the line: the quantity is drawn as several line pieces of one colour.
// The time axis shows the meter's wall-clock time as the meter gives it, whatever the time zone of
// this computer.

#include <QStringList>
#include <QWidget>

#include <QSet>

class QChart;
class QChartView;
class QListWidget;
class QPointF;
class QRadioButton;
class QPushButton;
class ArchivePeriodTable;

class ArchiveChartWidget : public QWidget {
  Q_OBJECT
public:
  explicit ArchiveChartWidget(const ArchivePeriodTable &periods, QWidget *parent = nullptr);

  QChart *Chart() const { return FChart; }
  // The chosen quantities, by their column headers.
  QStringList ChosenQuantities() const;
  void SetChosenQuantities(const QStringList &headers);
  bool Differences() const;
  void SetDifferences(bool differences);
  // Points in all drawn lines.
  int PointCount() const;
  // The hover text of the point `point` of the quantity in column `col`: name, value and unit on
  // the first line, the period's time on the second.
  QString PointText(int col, const QPointF &point) const;

  // Writes the chart as it is shown: PNG, or SVG for a name ending in ".svg" where the SVG module
  // is built in. The file is replaced only when complete. Returns false with the reason in `error`.
  bool SaveChart(const QString &fileName, QString *error) const;
  static bool SvgAvailable();

  QListWidget *lvChartQuantities;
  QRadioButton *rbChartValues;
  QRadioButton *rbChartDifferences;
  QPushButton *btSaveChart;
  QChartView *chArchive;

public slots:
  // Draws the chart again from the periods.
  void Rebuild();

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  void RefillQuantities();
  // The y value drawn for (row, col): the value, or for a counter in difference mode the
  // difference from the period before.
  double PlotValue(int row, int col) const;
  QString QuantityName(int col) const;

  const ArchivePeriodTable &FPeriods;
  QChart *FChart;
  QSet<QString> FChosen;
  // A new read chooses its first quantity unless the user has chosen one of the read ones.
  bool FChooseFirst = true;
  bool FRefilling = false;
  bool FRebuildPending = false;
};
