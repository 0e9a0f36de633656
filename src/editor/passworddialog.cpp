/*
 * Builds the advanced-user password prompt. The constructor hides the password-change fields,
 * fixes the height and centres the dialog on the primary screen. Ask then runs the dialog modally
 * and clears the field before each showing.
 */
#include "editor/passworddialog.h"

#include "ui_passworddialog.h"

#include <QGuiApplication>
#include <QScreen>

PasswordDialog::PasswordDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::PasswordDialog>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  ui->lbNewPassword->hide();
  ui->edNewPassword->hide();
  ui->lbRepeatPassword->hide();
  ui->edRepeatPassword->hide();
  // The fixed height fits only the single visible field and its buttons; the width stays as the
  // form laid it out.
  setFixedSize(width(), 116);
  connect(ui->btPasswordOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->btCancel, &QPushButton::clicked, this, &QDialog::reject);
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

PasswordDialog::~PasswordDialog() = default;

std::optional<QString> PasswordDialog::Ask() {
  ui->edPassword->clear();
  ui->edPassword->setFocus();
  if (exec() != QDialog::Accepted)
    return std::nullopt;
  return ui->edPassword->text();
}
