/*
 * Implements in-place editing on a QTreeWidget with one hidden QLineEdit on the viewport, moved
 * over the chosen cell. Mouse and key handlers open it; the editor's event filter and the scroll
 * and wheel handlers close it through EndEdit, the one place that reports the result. Editing() is
 * derived from the two stored indices, so setting them back to -1 is what marks the editor closed.
 */
#include "log/listview.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QWheelEvent>

EditableListView::EditableListView(QWidget *parent) : QTreeWidget(parent), FListViewEditor(new QLineEdit(viewport())) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListViewEditor->setObjectName("FListViewEditor");
  // Accepts digits only, the empty text included; text with any other character is refused.
  FListViewEditor->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]*"), FListViewEditor));
  FListViewEditor->setFrame(false);
  FListViewEditor->hide();
  // Routes the editor's key and focus events to eventFilter below.
  FListViewEditor->installEventFilter(this);
}

bool EditableListView::CanEdit(int) const {
  return true;
}

bool EditableListView::EditCaptionAt(const QPoint &point) {
  const QModelIndex index = indexAt(point);
  // Only top-level rows can be edited; a child row's index is rejected.
  if (!index.isValid() || index.parent().isValid())
    return false;
  const int itemIndex = index.row();
  const int column = index.column();
  // Column 4 is rejected, columns 5 to 8 accepted.
  if (itemIndex >= topLevelItemCount() || column < FirstEditableColumn || column > LastEditableColumn)
    return false;
  if (!CanEdit(itemIndex))
    return false;
  const QTreeWidgetItem *item = topLevelItem(itemIndex);
  const QRect rect = visualRect(index);
  if (!item || rect.isEmpty())
    return false;
  // An edit already open is reported with its own indices before the new one takes over.
  EndEdit();
  FEditorItemIndex = itemIndex;
  FEditorSubItemIndex = column;
  EditChanged = false;
  FListViewEditor->setGeometry(rect);
  FListViewEditor->setText(item->text(column));
  FListViewEditor->selectAll();
  FListViewEditor->show();
  FListViewEditor->setFocus();
  return true;
}

void EditableListView::EndEdit() {
  if (!Editing())
    return;
  // Clear the state before reporting: the handler may move the focus, which ends edits again.
  const int item = FEditorItemIndex;
  const int sub = FEditorSubItemIndex;
  const bool changed = EditChanged;
  const QString text = FListViewEditor->text();
  FEditorItemIndex = -1;
  FEditorSubItemIndex = -1;
  EditChanged = false;
  // Focus is read before hiding, since hiding the editor moves the focus away.
  const bool hadFocus = FListViewEditor->hasFocus();
  FListViewEditor->hide();
  if (hadFocus)
    setFocus();
  // The sub-item index is column - 1: an edit in column 5 is reported as 4.
  emit OnEventEditOnExit(this, text, changed, item, sub - 1);
}

void EditableListView::ResetCursorPos() {
  FCursorPos = QPoint(-1, -1);
}

void EditableListView::mousePressEvent(QMouseEvent *event) {
  // Kept for a later F2, which edits the cell under the last click.
  FCursorPos = event->position().toPoint();
  EndEdit();
  QTreeWidget::mousePressEvent(event);
}

void EditableListView::mouseDoubleClickEvent(QMouseEvent *event) {
  // The press before it stored the same point; taking it again keeps synthetic events right.
  FCursorPos = event->position().toPoint();
  if (FEditorEnabled && EditCaptionAt(FCursorPos))
    return;
  QTreeWidget::mouseDoubleClickEvent(event);
}

void EditableListView::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_F2 && FEditorEnabled) {
    // After a scroll or wheel the point is (-1, -1), indexAt gives an invalid index and no editor
    // opens; F2 is consumed either way.
    EditCaptionAt(FCursorPos);
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void EditableListView::wheelEvent(QWheelEvent *event) {
  // The remembered cell no longer lies under the stored point once the contents move.
  ResetCursorPos();
  EndEdit();
  QTreeWidget::wheelEvent(event);
}

void EditableListView::scrollContentsBy(int dx, int dy) {
  ResetCursorPos();
  EndEdit();
  QTreeWidget::scrollContentsBy(dx, dy);
}

bool EditableListView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == FListViewEditor) {
    switch (event->type()) {
    case QEvent::KeyPress: {
      const auto *key = static_cast<QKeyEvent *>(event);
      if (key->key() == Qt::Key_Escape) {
        EndEdit();
        return true;
      }
      // Any key but Escape marks the edit changed, Enter included; Escape ends it with the flag as
      // it was.
      EditChanged = true;
      // The text check also ends the edit on a key event that carries a newline without a Return
      // or Enter key code.
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->text() == QLatin1String("\n")) {
        EndEdit();
        return true;
      }
      break;
    }
    case QEvent::FocusOut:
      // The focus-out is not consumed, so it still reaches the base handling.
      EndEdit();
      break;
    default:
      break;
    }
  }
  return QTreeWidget::eventFilter(watched, event);
}
