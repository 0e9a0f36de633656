/*
 * Connects the record-list tree widgets to the list logic. A delegate paints a radio row red when
 * its two column groups differ. A binding passes each check toggle of an M-Bus list to its
 * MBusListHandler and emits MenuChanged when the menu bits change. A free helper handles one
 * radio-list toggle. The binding keeps each item's previous check state in a private data role, so
 * the handler sees the state from before the toggle; Remember must run again after a list is
 * refilled.
 */
#include "editor/pages/record_lists_view.h"

#include <QTreeWidget>

namespace {
// Private item data role in column 0 that holds the check state an item had before its latest
// toggle.
constexpr int kRememberedRole = Qt::UserRole + 0x5A;

bool IsChecked(const QTreeWidgetItem *item) {
  return item->checkState(0) == Qt::Checked;
}
} // namespace

bool RadioDiffDelegate::RowDiffers(const QModelIndex &index) {
  QStringList subItems;
  // Column 0 holds the check box, so sub-items 0..7 sit in columns 1..8, hence k + 1.
  for (int k = 0; k < 8; ++k)
    subItems << index.sibling(index.row(), k + 1).data().toString();
  return RadioItemDiffers(subItems);
}

void RadioDiffDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (!RowDiffers(index))
    return;
  option->backgroundBrush = QBrush(Qt::red);
  option->palette.setColor(QPalette::Text, Qt::white);
  option->palette.setColor(QPalette::HighlightedText, Qt::white);
}

MBusListBinding::MBusListBinding(QTreeWidget *list, uint32_t tag, Context context)
    : QObject(list), FList(list), FTag(tag), FContext(std::move(context)) {
  Remember();
  connect(list, &QTreeWidget::itemChanged, this, &MBusListBinding::ItemChanged);
}

void MBusListBinding::Remember() {
  // setData on a tree item emits itemChanged; the blocker keeps these writes from reaching
  // ItemChanged.
  const QSignalBlocker block(FList);
  for (int k = 0; k < FList->topLevelItemCount(); ++k) {
    QTreeWidgetItem *item = FList->topLevelItem(k);
    item->setData(0, kRememberedRole, IsChecked(item));
  }
}

void MBusListBinding::ItemChanged(QTreeWidgetItem *item, int column) {
  if (column != 0 || !item)
    return;
  // The handler gets the state from before this toggle; the new state is read from the item
  // further down.
  FHandler.Changing(item->data(0, kRememberedRole).toBool());
  const MenuBits bits = FContext.ItemMenu ? FContext.ItemMenu(item) : MenuBits{};
  const bool started = FContext.ProgramStarted && FContext.ProgramStarted();
  // Without a menu table nothing changes and the remembered state is left as it was.
  if (!FContext.Menu)
    return;
  const MenuChange change =
      FHandler.Change(started, IsChecked(item), FTag, bits.Index, bits.Bits, FContext.Menu());
  // The remembered state advances only when the handler's recorded check state matches the item;
  // the blocker stops the setData from re-entering this slot.
  if (FHandler.WasChecked() == IsChecked(item)) {
    const QSignalBlocker block(FList);
    item->setData(0, kRememberedRole, IsChecked(item));
  }
  if (change.BitsChanged)
    emit MenuChanged(change.RebuildPeriod);
}

void RadioListCheckChanged(QTreeWidgetItem *item, int itemIndex,
                           const std::function<void(const QString &, int, int, bool)> &editRadioValue) {
  if (!item)
    return;
  if (item->checkState(0) == Qt::Checked) {
    if (editRadioValue)
      editRadioValue(item->text(kRadioUnitSubItem + 1), kRadioUnitSubItem, itemIndex, true);
  } else {
    item->setText(kRadioStoredHeaderSubItem + 1, QString());
  }
}
