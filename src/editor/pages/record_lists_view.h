#pragma once
// Widget side of the telegram record list handlers (logic in record_lists.h).

#include "editor/pages/record_lists.h"

#include <QObject>
#include <QStyledItemDelegate>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// Draws a radio list row with a red background and white text when its D columns (sub-items
// 0..3, columns 1..4) differ from its R columns (sub-items 4..7, columns 5..8).
class RadioDiffDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static bool RowDiffers(const QModelIndex &index);

protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// One M-Bus record list: keeps each item's last check state and turns a check change into a
// MenuSelections change through MBusListHandler.
class MBusListBinding : public QObject {
  Q_OBJECT
public:
  struct MenuBits {
    int Index = -1; // byte 0..11 of the row
    uint8_t Bits = 0;
  };
  struct Context {
    std::function<bool()> ProgramStarted;
    std::function<MenuSelectionTable &()> Menu;
    std::function<MenuBits(QTreeWidgetItem *)> ItemMenu; // the item's menu record
  };

  MBusListBinding(QTreeWidget *list, uint32_t tag, Context context);

  // Takes every item's current check state as its remembered one (after the list is rebuilt).
  void Remember();

signals:
  // The image's bits changed: set ChangeMenu; `rebuildPeriod` (-1 for none) names the radio
  // telegram list to rebuild.
  void MenuChanged(int rebuildPeriod);

private:
  void ItemChanged(QTreeWidgetItem *item, int column);

  QTreeWidget *FList;
  uint32_t FTag;
  Context FContext;
  MBusListHandler FHandler;
};

// One check change of a radio list item: a checked item hands its
// sub-item 4 text to `editRadioValue` (text, column 4, item index, true); an unchecked item gets
// its sub-item 9 ("Stored DIF VIF") cleared.
void RadioListCheckChanged(QTreeWidgetItem *item, int itemIndex,
                           const std::function<void(const QString &, int, int, bool)> &editRadioValue);
