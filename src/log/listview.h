#pragma once
// A list view (report style, one row per item, column 0 the caption, column k the sub-item k)
// whose cells in columns 5 to 8 can be edited in place with a digits-only editor.
//
// A click remembers the mouse position and ends any edit; a double click or F2 opens the editor
// on the remembered cell while EditorEnabled is true. Enter, Escape, leaving the editor,
// scrolling and the mouse wheel end the edit. Ending an edit raises OnEventEditOnExit with the
// editor's text, whether a key was typed, the item index and the sub-item index (column - 1);
// the list view never writes the text into the item itself: the handler decides.

#include <QPoint>
#include <QTreeWidget>

class QLineEdit;

class EditableListView : public QTreeWidget {
  Q_OBJECT
public:
  static constexpr int FirstEditableColumn = 5;
  static constexpr int LastEditableColumn = 8;

  explicit EditableListView(QWidget *parent = nullptr);

  bool EditorEnabled() const { return FEditorEnabled; }
  void SetEditorEnabled(bool enabled) { FEditorEnabled = enabled; }

  // Opens the editor on the cell at `point` (viewport coordinates). Returns false, with no editor
  // open, when the point is not on an editable cell of an item or the item may not be edited.
  bool EditCaptionAt(const QPoint &point);
  // Ends the edit in progress, if any (raising OnEventEditOnExit).
  void EndEdit();

  bool Editing() const { return FEditorItemIndex >= 0 && FEditorSubItemIndex >= 0; }
  int EditorItemIndex() const { return FEditorItemIndex; }
  int EditorSubItemIndex() const { return FEditorSubItemIndex; }
  QPoint CursorPos() const { return FCursorPos; }
  QLineEdit *ListViewEditor() const { return FListViewEditor; }

  // Whether item `itemIndex` may be edited; true unless overridden.
  virtual bool CanEdit(int itemIndex) const;

signals:
  // `enter`: a key was typed since the editor opened. `subItemIndex` indexes the sub-items
  // (column - 1).
  void OnEventEditOnExit(EditableListView *sender, const QString &s, bool enter, int itemIndex, int subItemIndex);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void ResetCursorPos();

  QLineEdit *FListViewEditor;
  int FEditorItemIndex = -1;
  int FEditorSubItemIndex = -1;
  QPoint FCursorPos{-1, -1};
  bool FEditorEnabled = false;
  bool EditChanged = false;
};
