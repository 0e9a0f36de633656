#pragma once
// TfmPassword1: the advanced-user password prompt. Only the first field and its two buttons are
// shown; the fields of a password change stay hidden.

#include <QDialog>

#include <memory>
#include <optional>

namespace Ui {
class TfmPassword1;
}

class TfmPassword1 : public QDialog {
  Q_OBJECT

public:
  explicit TfmPassword1(QWidget *parent = nullptr);
  ~TfmPassword1() override;

  // Clears the field and shows the dialog modally: the entered text on OK, nullopt on Cancel.
  std::optional<QString> Ask();

  Ui::TfmPassword1 *Form() const { return ui.get(); }

private:
  std::unique_ptr<Ui::TfmPassword1> ui;
};
