#pragma once
// PasswordDialog: the advanced-user password prompt. Only the first field and its two buttons are
// shown; the fields of a password change stay hidden.

#include <QDialog>

#include <memory>
#include <optional>

namespace Ui {
class PasswordDialog;
}

class PasswordDialog : public QDialog {
  Q_OBJECT

public:
  explicit PasswordDialog(QWidget *parent = nullptr);
  ~PasswordDialog() override;

  // Clears the field and shows the dialog modally: the entered text on OK, nullopt on Cancel.
  std::optional<QString> Ask();

  Ui::PasswordDialog *Form() const { return ui.get(); }

private:
  std::unique_ptr<Ui::PasswordDialog> ui;
};
