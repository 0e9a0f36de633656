// The archive grid: the first telegram decides the columns, every telegram adds one numbered row,
// column widths only grow, and an archive without rows is marked empty.

#include "data/archive_grid.h"
#include "data/telegram_decoder.h"
#include "test_util.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct RecordRow {
  const char *Name, *Units;
  QVariant Value;
};

// A decoded telegram with the device entry and the given records.
std::unique_ptr<DecodedTelegram> Telegram(std::initializer_list<RecordRow> records) {
  auto r = std::make_unique<DecodedTelegram>();
  r->Rec[0].Name = "DeviceID";
  r->Count = 1;
  for (const RecordRow &t : records) {
    TableRecord &rec = r->Rec[r->Count];
    rec.Index = r->Count;
    rec.Name = QString::fromUtf8(t.Name);
    rec.Units = QString::fromUtf8(t.Units);
    rec.Value = t.Value;
    ++r->Count;
  }
  return r;
}

QStringList Row(const ArchiveGridModel &g, int row) {
  QStringList cells;
  for (int c = 0; c < g.ColCount(); ++c)
    cells << g.Cell(c, row);
  return cells;
}

class ArchiveGrid : public ::testing::Test {
protected:
  void SetUp() override {
    Grid.SetTextWidth([](const QString &s) { return int(s.size()) * 10; });
  }
  ArchiveGridModel Grid;
};

TEST_F(ArchiveGrid, FirstTelegramDecidesColumnsLaterOnesAreCutOrPadded) {
  Grid.Reset();
  auto first = Telegram({{"Energy", "kWh", "123.4"}, {"Volume", "m3", "5.6"}, {"Error code", "", "0"}});
  auto longer = Telegram(
      {{"Energy", "kWh", "200"}, {"Volume", "m3", "7"}, {"Error code", "", "3"}, {"Flow", "m3/h", "0.5"}});
  auto shorter = Telegram({{"Volume", "m3", "8"}});

  QSignalSpy inserted(&Grid, &QAbstractItemModel::rowsInserted);
  EXPECT_TRUE(Grid.AddArchiveRow(*first));
  EXPECT_TRUE(Grid.AddArchiveRow(*longer));
  EXPECT_TRUE(Grid.AddArchiveRow(*shorter));

  EXPECT_EQ(Grid.ColCount(), 4);
  EXPECT_EQ(Grid.RowCount(), 4);
  EXPECT_EQ(Row(Grid, 0), QStringList({"Number", "Energy, kWh", "Volume, m3", "Error code"}));
  EXPECT_EQ(Row(Grid, 1), QStringList({"1", "123.4", "5.6", "0"}));
  EXPECT_EQ(Row(Grid, 2), QStringList({"2", "200", "7", "3"})); // "Flow" is not shown
  EXPECT_EQ(Row(Grid, 3), QStringList({"3", "8", "", ""}));     // written column by column
  EXPECT_EQ(inserted.count(), 3);

  // The model shows row 0 as its header and the telegrams as its rows.
  EXPECT_EQ(Grid.rowCount(), 3);
  EXPECT_EQ(Grid.columnCount(), 4);
  EXPECT_EQ(Grid.headerData(1, Qt::Horizontal).toString(), "Energy, kWh");
  EXPECT_EQ(Grid.data(Grid.index(2, 1)).toString(), "8");
}

TEST_F(ArchiveGrid, ValuesOfOtherTypesAreShownAsText) {
  QLocale saved;
  QLocale::setDefault(QLocale::c());
  auto t = Telegram({{"Count", "", QVariant(qlonglong(42))}, {"Date", "", QVariant(QDate(2024, 1, 31))}});
  Grid.AddArchiveRow(*t);
  EXPECT_EQ(Grid.Cell(1, 1), "42");
  EXPECT_EQ(Grid.Cell(2, 1), RecordValueText(QDate(2024, 1, 31)));
  EXPECT_FALSE(Grid.Cell(2, 1).isEmpty());
  QLocale::setDefault(saved);
}

TEST_F(ArchiveGrid, ColumnsWidenForHeaderAndValuesAndNeverNarrow) {
  QSignalSpy widths(&Grid, &ArchiveGridModel::ColWidthChanged);
  // "Energy, kWh": 110 px of text; 64 < 110 + 18, so 110 + 50.
  // "T": 10 px; 64 >= 10 + 18, so the default width stays.
  auto t = Telegram({{"Energy", "kWh", "1"}, {"T", "", "1"}});
  Grid.AddArchiveRow(*t);
  EXPECT_EQ(Grid.ColWidth(0), ArchiveGridModel::kDefaultColWidth);
  EXPECT_EQ(Grid.ColWidth(1), 160);
  EXPECT_EQ(Grid.ColWidth(2), ArchiveGridModel::kDefaultColWidth);

  // A longer value widens: "123456789012345" is 150 px, 160 < 168.
  auto wide = Telegram({{"Energy", "kWh", "123456789012345"}, {"T", "", "x"}});
  Grid.AddArchiveRow(*wide);
  EXPECT_EQ(Grid.ColWidth(1), 200);
  // A short value does not narrow.
  auto narrow = Telegram({{"Energy", "kWh", "1"}, {"T", "", "x"}});
  Grid.AddArchiveRow(*narrow);
  EXPECT_EQ(Grid.ColWidth(1), 200);
  // An add width smaller than the padding does not narrow either.
  Grid.SetCell(1, 3, QString(19, 'x')); // 190 px: 200 < 208
  Grid.AdjustColWidth(1, 5, 3);
  EXPECT_EQ(Grid.ColWidth(1), 200);

  // Views hear of every width: the new columns' defaults, then each widening.
  QList<QPair<int, int>> changes;
  for (const QList<QVariant> &w : widths)
    changes.append({w.at(0).toInt(), w.at(1).toInt()});
  EXPECT_TRUE(changes.contains(QPair<int, int>(1, 160)));
  EXPECT_EQ(changes.last(), (QPair<int, int>(1, 200)));
}

TEST_F(ArchiveGrid, EmptyArchiveAndReset) {
  // A telegram without data records leaves the archive empty.
  auto none = Telegram({});
  EXPECT_TRUE(Grid.AddArchiveRow(*none));
  EXPECT_EQ(Grid.RowCount(), 1);
  EXPECT_TRUE(Grid.MarkIfEmpty());
  EXPECT_EQ(Grid.Cell(0, 0), "Archive empty");
  EXPECT_EQ(Grid.ColWidth(0), 13 * 10 + 50);

  // The next read starts over with one empty cell; rows make the grid non-empty.
  Grid.Reset();
  EXPECT_EQ(Grid.RowCount(), 1);
  EXPECT_EQ(Grid.ColCount(), 1);
  EXPECT_EQ(Grid.Cell(0, 0), "");
  EXPECT_EQ(Grid.ColWidth(0), ArchiveGridModel::kDefaultColWidth);
  auto t = Telegram({{"Energy", "kWh", "1"}});
  Grid.AddArchiveRow(*t);
  Grid.AddArchiveRow(*none); // after the first row every telegram has its row
  EXPECT_EQ(Grid.RowCount(), 3);
  EXPECT_EQ(Row(Grid, 2), QStringList({"2", ""}));
  EXPECT_FALSE(Grid.MarkIfEmpty());
  EXPECT_EQ(Grid.Cell(0, 0), "Number");
}

TEST_F(ArchiveGrid, CellsOutsideTheGridAreIgnored) {
  Grid.SetCell(5, 5, "x");
  Grid.SetCell(-1, 0, "x");
  EXPECT_EQ(Grid.Cell(5, 5), "");
  EXPECT_EQ(Grid.Cell(0, 0), "");
  EXPECT_EQ(Grid.ColWidth(7), 0);
  Grid.AdjustColWidth(9, 50, 0); // no crash, nothing changes
  EXPECT_EQ(Grid.ColCount(), 1);
}

// Frames from the decoder, end to end: two archive telegrams of different record sets.
QByteArray Frame(const QByteArray &records) {
  QByteArray user = Hex("08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00") + records;
  QByteArray f;
  f.append(char(0x68)).append(char(user.size())).append(char(user.size())).append(char(0x68));
  f += user;
  uint8_t sum = 0;
  for (char c : user)
    sum = uint8_t(sum + uint8_t(c));
  f.append(char(sum)).append(char(0x16));
  return f;
}

TEST_F(ArchiveGrid, DecodedTelegramsFillRowsAndColumns) {
  const QByteArray a = Frame(Hex("04 13 39 30 00 00   02 59 D2 04")); // volume, flow temperature
  const QByteArray b = Frame(Hex("04 13 40 30 00 00   02 59 10 05   02 5D 00 04")); // + return temperature
  DecodedTelegramHandler add = [this](QObject *, const DecodedTelegram &r, int) -> uint8_t {
    return Grid.AddArchiveRow(r) ? 1 : 0;
  };
  EXPECT_EQ(DecodeMBusData(a, uint8_t(a[1]) + 4, 0, add, nullptr), 1);
  EXPECT_EQ(DecodeMBusData(b, uint8_t(b[1]) + 4, 0, add, nullptr), 1);
  ASSERT_EQ(Grid.RowCount(), 3);
  ASSERT_EQ(Grid.ColCount(), 3);
  EXPECT_EQ(Grid.Cell(0, 0), "Number");
  EXPECT_FALSE(Grid.Cell(1, 0).isEmpty());
  EXPECT_NE(Grid.Cell(1, 0), Grid.Cell(2, 0));
  EXPECT_EQ(Grid.Cell(0, 2), "2");
  EXPECT_NE(Grid.Cell(1, 1), Grid.Cell(1, 2)); // the volumes differ
  EXPECT_FALSE(Grid.Cell(2, 2).isEmpty());
}

} // namespace
