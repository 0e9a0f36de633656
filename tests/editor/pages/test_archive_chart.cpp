// The archive chart drawn on the offscreen platform: every point of the chosen quantity is painted
// where the chart places it, a lost telegram breaks the line, the differences leave out the first
// period of each piece, and the chart is saved as PNG and SVG.

#include "data/archive_periods.h"
#include "editor/pages/archive_chart.h"
#include "data/telegram_decoder.h"
#include "meterdevice.h"

#include <QChart>
#include <QChartView>
#include <QFile>
#include <QImage>
#include <QLineSeries>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

void Feed(ArchivePeriodTable &periods, const QByteArray &frame) {
  DecodeMBusData(
      frame, 4 + uint8_t(frame[1]), 0,
      [&](QObject *, const DecodedTelegram &record, int) {
        periods.AddTelegram(record);
        return uint8_t(1);
      },
      nullptr);
}

bool CloseTo(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
         std::abs(a.blue() - b.blue()) <= 24;
}

class ArchiveChart : public ::testing::Test {
protected:
  void SetUp() override {
    Meter.SetMeterTime(QDateTime(QDate(2026, 3, 15), QTime(10, 20)));
    Periods.Clear(2);
  }
  // The day archive without its second telegram: storages 31..17, then 8..1.
  void ReadDaysWithAGap() {
    for (int page : {0, 2, 3})
      Feed(Periods, Meter.ArchiveTelegram(ArchiveKind::Day, page));
  }
  QList<QLineSeries *> Lines() const {
    QList<QLineSeries *> lines;
    for (QAbstractSeries *s : Chart->Chart()->series())
      if (auto *l = qobject_cast<QLineSeries *>(s))
        lines << l;
    return lines;
  }
  // Points of the drawn lines whose pixel in a grab of the chart view has the line's colour.
  int PaintedPoints() const {
    const QImage image = Chart->chArchive->grab().toImage();
    int painted = 0;
    for (QLineSeries *line : Lines())
      for (const QPointF &p : line->points()) {
        const QPointF scene = Chart->Chart()->mapToScene(Chart->Chart()->mapToPosition(p, line));
        const QPoint inView =
            Chart->chArchive->viewport()->mapTo(Chart->chArchive, Chart->chArchive->mapFromScene(scene));
        const QPoint at = inView * image.devicePixelRatio();
        if (image.rect().contains(at) && CloseTo(image.pixelColor(at), line->color()))
          ++painted;
      }
    return painted;
  }

  ManualClock Clock{1000};
  MeterDevice Meter{MeterModel::Z7, Clock};
  ArchivePeriodTable Periods;
  std::unique_ptr<ArchiveChartWidget> Chart = std::make_unique<ArchiveChartWidget>(Periods);
};

TEST_F(ArchiveChart, DrawsEveryPointOfTheChosenQuantityAndBreaksTheLineAtAGap) {
  Chart->resize(900, 500);
  Chart->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Chart.get()));
  ReadDaysWithAGap();
  ASSERT_EQ(Periods.Rows().size(), 23);

  // A new read charts its first quantity; the list offers the three numeric ones.
  EXPECT_EQ(Chart->ChosenQuantities(), QStringList{"Energy (MWh)"});
  EXPECT_EQ(Chart->lvChartQuantities->count(), 3);
  // The painted points are counted for one quantity at a time: two lines may cross.
  const struct {
    bool Differences;
    QStringList Chosen;
    int Points, Pieces;
  } cases[] = {
      {false, {"Energy (MWh)"}, 23, 2},
      {true, {"Energy (MWh)"}, 23 - 2, 2}, // no difference for the first period of each piece
      {false, {"Max Power (kW)"}, 23, 2},  // not a counter
      {true, {"Max Power (kW)"}, 23, 2},   // a maximum is shown as it is
      {true, {"Energy (MWh)", "Volume (m3)"}, 2 * 21, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Chosen.join(',').toStdString() + (c.Differences ? " differences" : " values"));
    Chart->SetDifferences(c.Differences);
    Chart->SetChosenQuantities(c.Chosen);
    QCoreApplication::processEvents();
    EXPECT_EQ(Chart->PointCount(), c.Points);
    EXPECT_EQ(Lines().size(), c.Pieces);
    if (c.Chosen.size() == 1) {
      EXPECT_EQ(PaintedPoints(), c.Points);
    }
  }
  // Two quantities of different units: two value axes and the time axis.
  EXPECT_EQ(Chart->Chart()->axes().size(), 3);
  QStringList titles;
  for (QAbstractAxis *axis : Chart->Chart()->axes())
    titles << axis->titleText();
  EXPECT_TRUE(titles.contains("Time (meter's local time)")) << titles.join('|').toStdString();
  EXPECT_TRUE(titles.contains("Energy per day, MWh")) << titles.join('|').toStdString();
  EXPECT_TRUE(titles.contains("Volume per day, m3")) << titles.join('|').toStdString();
}

TEST_F(ArchiveChart, TheChartFillsAsTelegramsArriveAndTheHoverTextGivesValueAndTime) {
  QList<int> points;
  for (int page = 0; page < 4; ++page) {
    Feed(Periods, Meter.ArchiveTelegram(ArchiveKind::Day, page));
    points << Chart->PointCount();
  }
  EXPECT_EQ(points, QList<int>({8, 16, 24, 31}));

  const QLineSeries *line = Lines().value(0);
  ASSERT_NE(line, nullptr);
  const QPointF last = line->points().last();
  const QString expected =
      QString("Energy: %1 MWh\n2026-03-15 00:00")
          .arg(QLocale().toString(Periods.Value(30, 0), 'f', QLocale::FloatingPointShortest));
  EXPECT_EQ(Chart->PointText(0, last), expected);
  Chart->SetDifferences(true);
  EXPECT_TRUE(Chart->PointText(0, QPointF(last.x(), 0.367))
                  .startsWith("Energy per day: " + QLocale().toString(0.367, 'f', 3) + " MWh"));
  // A new read starts empty; the user's choice holds where the new read has that quantity.
  Chart->SetChosenQuantities({"Volume (m3)"});
  Periods.Clear(1);
  EXPECT_EQ(Chart->PointCount(), 0);
  Feed(Periods, Meter.ArchiveTelegram(ArchiveKind::Hour, 0));
  EXPECT_EQ(Chart->ChosenQuantities(), QStringList{"Volume (m3)"}) << "the user's choice is kept";
}

TEST_F(ArchiveChart, SavesPngAndSvg) {
  Chart->resize(640, 400);
  Chart->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Chart.get()));
  ReadDaysWithAGap();
  QTemporaryDir dir;
  QString error;
  ASSERT_TRUE(Chart->SaveChart(dir.filePath("chart.png"), &error)) << error.toStdString();
  QImage png(dir.filePath("chart.png"));
  EXPECT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), Chart->chArchive->size() * Chart->chArchive->devicePixelRatio());
  if (ArchiveChartWidget::SvgAvailable()) {
    ASSERT_TRUE(Chart->SaveChart(dir.filePath("chart.svg"), &error)) << error.toStdString();
    QFile svg(dir.filePath("chart.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QString("viewBox=\"0 0 %1 %2\"")
                                  .arg(Chart->chArchive->width())
                                  .arg(Chart->chArchive->height())
                                  .toUtf8()))
        << text.left(600).toStdString();
    EXPECT_GE(text.count("<polyline"), 2) << "the two pieces of the line are in the drawing";
  }
  EXPECT_FALSE(Chart->SaveChart(dir.filePath("no/such/folder/chart.png"), &error));
  EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/chart.png")));
}

} // namespace
