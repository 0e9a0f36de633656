/*
 * Tests EditableListView's in-place editor on a shown ten-column list. Only columns 5 to 8 open
 * the editor: through EditCaptionAt, a double click, or F2 at the last clicked position. The
 * editor accepts digits only. Ending an edit by Enter, Escape, a click or a scroll emits
 * OnEventEditOnExit with the text, an Enter flag, the row and the column minus one. Each report is
 * collected into exits. The list never writes the edited text back into the item.
 */
#include "log/listview.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// One OnEventEditOnExit report, as received by the slot connected in Fill.
struct Exit {
  QString Text;
  bool Enter;
  int Item, SubItem;
};

// A shown list of `rows` items with ten columns; cell (row, column) holds "row*10+column".
class ListViewTest : public ::testing::Test {
protected:
  void SetUp() override { Fill(3); }
  // Ten 60-pixel columns make 600 pixels, which fits the 700-pixel-wide widget, so every cell's
  // centre is on screen. Waiting for the window to be exposed gives visualRect and the mouse
  // events real geometry.
  void Fill(int rows) {
    list.setColumnCount(10);
    for (int c = 0; c < 10; ++c)
      list.setColumnWidth(c, 60);
    for (int r = 0; r < rows; ++r) {
      auto *item = new QTreeWidgetItem(&list);
      for (int c = 0; c < 10; ++c)
        item->setText(c, QString::number(r * 10 + c));
    }
    list.resize(700, 200);
    list.SetEditorEnabled(true);
    QObject::connect(&list, &EditableListView::OnEventEditOnExit, &list,
                     [this](EditableListView *sender, const QString &s, bool enter, int item, int sub) {
                       EXPECT_EQ(sender, &list);
                       exits.push_back({s, enter, item, sub});
                     });
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  // The centre of the cell in viewport coordinates, used for both EditCaptionAt and the simulated
  // clicks.
  QPoint Cell(int row, int column) const {
    return list.visualRect(list.model()->index(row, column)).center();
  }

  EditableListView list;
  std::vector<Exit> exits;
};

} // namespace

TEST_F(ListViewTest, OnlyColumnsFiveToEightOpenTheEditorWithTheCellText) {
  for (int column = 0; column < 10; ++column) {
    const bool editable = column >= 5 && column <= 8;
    EXPECT_EQ(list.EditCaptionAt(Cell(1, column)), editable) << "column " << column;
    EXPECT_EQ(list.ListViewEditor()->isVisible(), editable);
    if (editable) {
      EXPECT_EQ(list.ListViewEditor()->text(), QString::number(10 + column));
      EXPECT_EQ(list.EditorItemIndex(), 1);
      list.EndEdit();
      ASSERT_FALSE(exits.empty());
      // The reported sub-item is the column minus one. For column 6 it is 5.
      EXPECT_EQ(exits.back().SubItem, column - 1);
    }
  }
  EXPECT_EQ(exits.size(), 4u);
  // With three rows, y = 190 in the 200-pixel-high widget hits no item.
  EXPECT_FALSE(list.EditCaptionAt(QPoint(5, 190))); // below the last item
}

TEST_F(ListViewTest, EditorTakesDigitsOnlyAndEnterReportsWithoutWritingTheItem) {
  ASSERT_TRUE(list.EditCaptionAt(Cell(2, 6)));
  QLineEdit *editor = list.ListViewEditor();
  editor->clear();
  // Non-digit keys are dropped as they are typed, so "1a2-B3 .x" leaves "123".
  QTest::keyClicks(editor, "1a2-B3 .x");
  EXPECT_EQ(editor->text(), "123");
  // The insertion is refused as a whole, since the 4 does not appear either.
  editor->insert("4z"); // pasted text is checked too
  EXPECT_EQ(editor->text(), "123");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_FALSE(list.Editing());
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].Text, "123");
  EXPECT_TRUE(exits[0].Enter);
  EXPECT_EQ(exits[0].Item, 2);
  EXPECT_EQ(exits[0].SubItem, 5);
  EXPECT_EQ(list.topLevelItem(2)->text(6), "26"); // the handler writes, not the list

  // Escape without typing reports the untouched text as unchanged.
  ASSERT_TRUE(list.EditCaptionAt(Cell(0, 8)));
  QTest::keyClick(editor, Qt::Key_Escape);
  ASSERT_EQ(exits.size(), 2u);
  // Escape reports Enter as false and the text the editor opened with: "8" for cell (0, 8).
  EXPECT_EQ(exits[1].Text, "8");
  EXPECT_FALSE(exits[1].Enter);
}

TEST_F(ListViewTest, DoubleClickAndF2OpenOnlyWhenEnabled) {
  QWidget *vp = list.viewport();
  // Column 3 is outside 5 to 8, so the double click opens nothing.
  QTest::mouseDClick(vp, Qt::LeftButton, {}, Cell(0, 3));
  EXPECT_FALSE(list.Editing());
  QTest::mouseDClick(vp, Qt::LeftButton, {}, Cell(0, 7));
  EXPECT_TRUE(list.Editing());
  EXPECT_EQ(list.EditorSubItemIndex(), 7);

  // The click reports the open edit and stores its position as CursorPos. F2 then opens the editor
  // at that cell, row 1.
  QTest::mouseClick(vp, Qt::LeftButton, {}, Cell(1, 5)); // a click ends the edit
  EXPECT_FALSE(list.Editing());
  EXPECT_EQ(exits.size(), 1u);
  EXPECT_EQ(list.CursorPos(), Cell(1, 5));
  QTest::keyClick(&list, Qt::Key_F2);
  EXPECT_TRUE(list.Editing());
  EXPECT_EQ(list.EditorItemIndex(), 1);
  list.EndEdit();

  list.SetEditorEnabled(false);
  QTest::mouseDClick(vp, Qt::LeftButton, {}, Cell(0, 7));
  QTest::keyClick(&list, Qt::Key_F2);
  EXPECT_FALSE(list.Editing());
}

TEST_F(ListViewTest, ScrollingEndsTheEditAndReportsIt) {
  list.clear();
  exits.clear();
  // A hundred rows give the vertical scroll bar room to move.
  for (int r = 0; r < 100; ++r) {
    auto *item = new QTreeWidgetItem(&list);
    for (int c = 0; c < 10; ++c)
      item->setText(c, QString::number(r));
  }
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, Cell(1, 5));
  ASSERT_TRUE(list.EditCaptionAt(Cell(1, 5)));
  QTest::keyClicks(list.ListViewEditor(), "7");
  // Scrolling ends the edit as if Enter had been pressed, reporting the typed text. It also resets
  // CursorPos to (-1, -1), so F2 has no cell to open.
  list.verticalScrollBar()->setValue(list.verticalScrollBar()->value() + 5);
  EXPECT_FALSE(list.Editing());
  EXPECT_FALSE(list.ListViewEditor()->isVisible());
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].Enter);
  EXPECT_EQ(exits[0].Item, 1);
  EXPECT_EQ(list.CursorPos(), QPoint(-1, -1));
  // F2 after scrolling has no cell to open.
  QTest::keyClick(&list, Qt::Key_F2);
  EXPECT_FALSE(list.Editing());
}
