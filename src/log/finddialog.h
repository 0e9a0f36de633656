#pragma once
// The log window's find dialog: non-modal, searching downwards only (the direction choice is
// shown but disabled). Each "Find Next" hands the search text to its owner.

#include <QDialog>
#include <memory>

namespace Ui {
class FindDialog;
}

class FindDialog : public QDialog {
  Q_OBJECT
public:
  explicit FindDialog(QWidget *parent = nullptr);
  ~FindDialog() override;

  QString FindText() const;
  void SetFindText(const QString &text);

signals:
  void FindRequested(const QString &text);

private:
  void btFindNextClick();

  std::unique_ptr<Ui::FindDialog> ui;
};
