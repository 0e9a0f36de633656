// The archive as periods: one row per storage number from the simulated meter's telegrams of each
// archive, the differences per period (none across a gap or an invalid value), and the tidy CSV and
// JSON of a small archive against their golden files.

#include "data/archive_periods.h"
#include "data/telegram_decoder.h"
#include "meterdevice.h"
#include "test_util.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// Readable failures for texts.
void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// Decodes one long frame and hands the telegram to `periods`.
void Feed(ArchivePeriodTable &periods, const QByteArray &frame) {
  ASSERT_GE(frame.size(), 6);
  const int end = 4 + uint8_t(frame[1]);
  int telegrams = 0;
  DecodeMBusData(
      frame, end, 0,
      [&](QObject *, const DecodedTelegram &record, int) {
        periods.AddTelegram(record);
        ++telegrams;
        return uint8_t(1);
      },
      nullptr);
  ASSERT_EQ(telegrams, 1);
}

// The archive telegrams of `kind` in the order the meter sends them.
QList<QByteArray> ArchiveTelegrams(MeterDevice &meter, ArchiveKind kind) {
  QList<QByteArray> telegrams;
  for (int page = 0;; ++page) {
    const QByteArray t = meter.ArchiveTelegram(kind, page);
    if (t.isEmpty())
      break;
    telegrams << t;
  }
  return telegrams;
}

QString Iso(const QDateTime &t) {
  return t.toString("yyyy-MM-ddTHH:mm:ss");
}

QByteArray FileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

// Telegrams of a fixture file: one frame per line as hex, "#" starts a comment.
QList<QByteArray> FixtureTelegrams(const QString &path) {
  QList<QByteArray> frames;
  for (QByteArray line : FileBytes(path).split('\n')) {
    const qsizetype hash = line.indexOf('#');
    if (hash >= 0)
      line.truncate(hash);
    line = line.trimmed();
    if (!line.isEmpty())
      frames << Hex(line.constData());
  }
  return frames;
}

class ArchivePeriods : public ::testing::Test {
protected:
  void SetUp() override { Meter.SetMeterTime(QDateTime(QDate(2026, 3, 15), QTime(10, 20, 30))); }
  ManualClock Clock{1000};
  MeterDevice Meter{MeterModel::Z7, Clock};
  ArchivePeriodTable Periods;
};

TEST_F(ArchivePeriods, OneRowPerStorageNumberOfEachArchiveInTimeOrder) {
  const MeterValues values = Meter.ValuesNow();
  const struct {
    ArchiveKind Kind;
    int PeriodIndex;
    int Telegrams, Rows;
    const char *Oldest, *Latest;
  } cases[] = {
      {ArchiveKind::Hour, 1, 3, 24, "2026-03-14T11:00:00", "2026-03-15T10:00:00"},
      {ArchiveKind::Day, 2, 4, 31, "2026-02-13T00:00:00", "2026-03-15T00:00:00"},
      {ArchiveKind::Month, 3, 2, 12, "2025-04-01T00:00:00", "2026-03-01T00:00:00"},
      {ArchiveKind::Year, 4, 1, 4, "2023-01-01T00:00:00", "2026-01-01T00:00:00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.PeriodIndex);
    Periods.Clear(c.PeriodIndex);
    const QList<QByteArray> telegrams = ArchiveTelegrams(Meter, c.Kind);
    ASSERT_EQ(telegrams.size(), c.Telegrams);
    for (const QByteArray &t : telegrams)
      Feed(Periods, t);

    const QList<ArchivePeriodRow> &rows = Periods.Rows();
    ASSERT_EQ(rows.size(), c.Rows);
    EXPECT_EQ(rows.first().Storage, c.Rows);
    EXPECT_EQ(rows.last().Storage, 1);
    EXPECT_EQ(Iso(rows.first().Time), c.Oldest);
    EXPECT_EQ(Iso(rows.last().Time), c.Latest);

    QStringList headers;
    for (const ArchiveColumn &col : Periods.Columns())
      headers << col.Header;
    EXPECT_EQ(headers, QStringList({"Energy (MWh)", "Volume (m3)", "Max Power (kW)"}));
    ASSERT_EQ(Periods.Columns().size(), 3);
    EXPECT_TRUE(Periods.Columns()[0].Counter);
    EXPECT_TRUE(Periods.Columns()[1].Counter);
    EXPECT_FALSE(Periods.Columns()[2].Counter) << "a maximum is no counter";

    // Every period follows the one before, and the counters grew by what the meter's constant
    // power and flow give over the period's length (each value rounded to kWh and litres).
    for (int r = 1; r < rows.size(); ++r) {
      ASSERT_TRUE(Periods.FollowsDirectly(r)) << r;
      ASSERT_LT(rows[r - 1].Time, rows[r].Time) << r;
      const double hours = double(rows[r - 1].Time.secsTo(rows[r].Time)) / 3600.0;
      EXPECT_NEAR(Periods.Difference(r, 0), values.PowerKW * hours / 1000.0, 0.0011) << r;
      EXPECT_NEAR(Periods.Difference(r, 1), values.FlowM3h * hours, 0.0011) << r;
    }
    EXPECT_TRUE(std::isnan(Periods.Difference(0, 0))) << "the oldest period has nothing before it";
    EXPECT_NEAR(Periods.Value(rows.size() - 1, 2), values.PowerKW * 1.2, 1e-4);
  }
}

TEST_F(ArchivePeriods, CurrentDataIsOnePeriodAtTheMetersTime) {
  Periods.Clear(0);
  Feed(Periods, Meter.CurrentTelegram());
  ASSERT_EQ(Periods.Rows().size(), 1);
  EXPECT_EQ(Periods.Rows()[0].Storage, 0);
  EXPECT_EQ(Iso(Periods.Rows()[0].Time), "2026-03-15T10:20:00") << "type F holds minutes";
  // Tariff registers carry their tariff; the error date is a column of its own, not the stamp.
  const int tariff1 = Periods.ColumnOf("Energy tariff 1 (MWh)");
  ASSERT_GE(tariff1, 0);
  EXPECT_NEAR(Periods.Value(0, tariff1), Meter.ValuesNow().Tariff1KWh / 1000.0, 1e-9);
  bool dateColumn = false;
  for (int c = 0; c < Periods.Columns().size(); ++c)
    dateColumn = dateColumn || Periods.Rows()[0].Cells[c].typeId() == QMetaType::QDateTime;
  EXPECT_TRUE(dateColumn);
  EXPECT_TRUE(std::isnan(Periods.Difference(0, 0)));
}

TEST_F(ArchivePeriods, RowsFillAsTelegramsArriveAndARepeatedTelegramAddsNoRow) {
  QSignalSpy changed(&Periods, &ArchivePeriodTable::Changed);
  Periods.Clear(2);
  const QList<QByteArray> telegrams = ArchiveTelegrams(Meter, ArchiveKind::Day);
  QList<int> rows;
  for (const QByteArray &t : telegrams) {
    Feed(Periods, t);
    rows << int(Periods.Rows().size());
  }
  EXPECT_EQ(rows, QList<int>({8, 16, 24, 31}));
  EXPECT_EQ(changed.count(), 1 + 4);
  Feed(Periods, telegrams[1]);
  EXPECT_EQ(Periods.Rows().size(), 31);
}

TEST_F(ArchivePeriods, NoDifferenceAcrossAGapOrAnInvalidValue) {
  // Day archive with its second telegram (storage numbers 9 to 16) lost: 23 periods, and a gap
  // between storage 17 and storage 8.
  Periods.Clear(2);
  const QList<QByteArray> telegrams = ArchiveTelegrams(Meter, ArchiveKind::Day);
  for (int k : {0, 2, 3})
    Feed(Periods, telegrams[k]);
  ASSERT_EQ(Periods.Rows().size(), 23);
  int gapRow = -1;
  for (int r = 0; r < Periods.Rows().size(); ++r)
    if (Periods.Rows()[r].Storage == 8)
      gapRow = r;
  ASSERT_EQ(gapRow, 15);
  EXPECT_EQ(Periods.Rows()[gapRow - 1].Storage, 17);

  // A small archive whose storage 2 has an energy the meter marked invalid (BCD digits F).
  ArchivePeriodTable small;
  small.Clear(3);
  const QList<QByteArray> fixture = FixtureTelegrams(Z7_FIXTURES_DIR "/archive/tidy_small.hex");
  ASSERT_EQ(fixture.size(), 2);
  for (const QByteArray &t : fixture)
    Feed(small, t);
  ASSERT_EQ(small.Rows().size(), 5);
  const int energy = small.ColumnOf("Energy (MWh)");
  ASSERT_EQ(energy, 0);

  const struct {
    const ArchivePeriodTable *Periods;
    int Row, Col;
    bool Follows;
    double Difference; // NaN: none
    const char *Why;
  } cases[] = {
      {&Periods, gapRow, 0, false, NAN, "the first period after the gap"},
      {&Periods, gapRow, 1, false, NAN, "the gap holds for every quantity"},
      {&Periods, gapRow + 1, 0, true, Periods.Value(gapRow + 1, 0) - Periods.Value(gapRow, 0),
       "right after the gap the periods follow again"},
      {&Periods, gapRow - 1, 0, true, Periods.Value(gapRow - 1, 0) - Periods.Value(gapRow - 2, 0),
       "before the gap"},
      {&small, 0, energy, false, NAN, "the oldest period"},
      {&small, 1, energy, true, 0.5, "storage 6 after storage 7"},
      {&small, 2, energy, false, NAN, "storage 3 after storage 6: storages 4 and 5 never came"},
      {&small, 3, energy, true, NAN, "the invalid value of storage 2"},
      {&small, 4, energy, true, NAN, "the period after the invalid value"},
      {&small, 4, small.ColumnOf("Volume (m3)"), true, 1.25, "the volume of the same periods is sound"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Why);
    EXPECT_EQ(c.Periods->FollowsDirectly(c.Row), c.Follows);
    const double d = c.Periods->Difference(c.Row, c.Col);
    if (std::isnan(c.Difference)) {
      EXPECT_TRUE(std::isnan(d)) << d;
    } else {
      EXPECT_NEAR(d, c.Difference, 1e-9);
    }
  }
  EXPECT_TRUE(std::isnan(small.Value(3, energy))) << "an invalid value is no number";
  EXPECT_FALSE(small.Rows()[3].Cells[energy].isValid()) << "and no text either";
}

TEST_F(ArchivePeriods, TidyCsvAndJsonOfASmallArchiveMatchTheirGoldenFiles) {
  Periods.Clear(3);
  // The later telegram first: the rows still come in time order.
  QList<QByteArray> fixture = FixtureTelegrams(Z7_FIXTURES_DIR "/archive/tidy_small.hex");
  ASSERT_EQ(fixture.size(), 2);
  Feed(Periods, fixture[1]);
  Feed(Periods, fixture[0]);
  EXPECT_EQ(Periods.TidyCsv(), QString::fromUtf8(FileBytes(Z7_FIXTURES_DIR "/archive/tidy_small.csv")));
  EXPECT_EQ(Periods.TidyJson(), QString::fromUtf8(FileBytes(Z7_FIXTURES_DIR "/archive/tidy_small.json")));

  // An empty archive: the header line alone, an empty array.
  ArchivePeriodTable empty;
  EXPECT_EQ(empty.TidyCsv(), "Timestamp\n");
  EXPECT_EQ(empty.TidyJson(), "[]\n");
}

} // namespace
