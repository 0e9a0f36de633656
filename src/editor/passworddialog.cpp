#include "editor/passworddialog.h"

#include "ui_passworddialog.h"

#include <QGuiApplication>
#include <QScreen>

PasswordDialog::PasswordDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::PasswordDialog>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  ui->lbPassword2->hide();
  ui->edPassword2->hide();
  ui->lbPassword3->hide();
  ui->edPassword3->hide();
  setFixedSize(width(), 116);
  connect(ui->btPassword1, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->btCancel, &QPushButton::clicked, this, &QDialog::reject);
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

PasswordDialog::~PasswordDialog() = default;

std::optional<QString> PasswordDialog::Ask() {
  ui->edPassword1->clear();
  ui->edPassword1->setFocus();
  if (exec() != QDialog::Accepted)
    return std::nullopt;
  return ui->edPassword1->text();
}
