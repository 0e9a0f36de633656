// Record list handlers: check changes of M-Bus list items set and clear MenuSelections bits of
// the period's row; radio rows that differ between D and R columns are marked.

#include "editor/pages/record_lists.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(RecordLists, CheckChangesSetAndClearBitsOfThePeriodRow) {
  MenuSelectionTable menu;
  std::memset(menu, 0x11, sizeof menu);
  MBusListHandler h;

  // Hours list (row 6): checking item (byte 3, mask 0xC0) sets both bits.
  h.Changing(false);
  MenuChange c = h.Change(true, true, 0x6050, 3, 0xC0, menu);
  EXPECT_TRUE(c.BitsChanged);
  EXPECT_EQ(c.RebuildPeriod, 1);
  EXPECT_EQ(menu[6][3], 0xD1);
  EXPECT_TRUE(h.WasChecked());

  // Unchecking clears them and nothing else.
  h.Changing(true);
  c = h.Change(true, false, 0x6050, 3, 0xC0, menu);
  EXPECT_EQ(c.RebuildPeriod, 1);
  EXPECT_EQ(menu[6][3], 0x11);
  for (int r = 0; r < 16; ++r)
    for (int b = 0; b < 12; ++b)
      ASSERT_EQ(menu[r][b], 0x11) << r << "," << b;

  // Year list (row 2).
  h.Changing(false);
  EXPECT_EQ(h.Change(true, true, 0x2050, 11, 0x02, menu).RebuildPeriod, 4);
  EXPECT_EQ(menu[2][11], 0x13);
}

TEST(RecordLists, NothingHappensBeforeStartOrWithoutAChange) {
  MenuSelectionTable menu{};
  MBusListHandler h;
  h.Changing(false);
  EXPECT_FALSE(h.Change(false, true, 0x0050, 0, 0x01, menu).BitsChanged); // program not started
  h.Changing(true);
  EXPECT_FALSE(h.Change(true, true, 0x0050, 0, 0x01, menu).BitsChanged); // same state
  EXPECT_EQ(menu[0][0], 0);
}

TEST(RecordLists, UnknownTagChangesBitsButRebuildsNothingAndOutOfRangeChangesNothing) {
  MenuSelectionTable menu{};
  MBusListHandler h;
  h.Changing(false);
  MenuChange c = h.Change(true, true, 0x1050, 5, 0x04, menu);
  EXPECT_TRUE(c.BitsChanged);
  EXPECT_EQ(c.RebuildPeriod, -1);
  EXPECT_EQ(menu[1][5], 0x04);
  EXPECT_FALSE(h.WasChecked()); // the remembered state stays

  // A row or byte outside the table: nothing is written.
  const MenuSelectionTable before = {};
  for (auto [tag, byte] : {std::pair<uint32_t, int>{0x10050, 0}, {0x0050, 12}, {0x0050, -1}}) {
    MenuSelectionTable m{};
    EXPECT_FALSE(ApplyMenuSelection(m, tag, byte, 0xFF, true));
    EXPECT_EQ(std::memcmp(m, before, sizeof m), 0);
  }
  EXPECT_TRUE(ApplyMenuSelection(menu, 0xF050, 11, 0x80, true));
  EXPECT_EQ(menu[15][11], 0x80);
}

TEST(RecordLists, RadioRowsDifferWhenAnyDColumnDiffersFromItsRColumn) {
  EXPECT_FALSE(RadioItemDiffers({"a", "b", "c", "d", "a", "b", "c", "d", "x", "y"}));
  EXPECT_TRUE(RadioItemDiffers({"a", "b", "c", "d", "a", "b", "c", "D"}));
  EXPECT_TRUE(RadioItemDiffers({"a", "b", "c", "d"})); // R columns missing
  EXPECT_FALSE(RadioItemDiffers({}));
}

} // namespace
