#include "editor/passworddialog.h"

#include "ui_passworddialog.h"

#include <QGuiApplication>
#include <QScreen>

TfmPassword1::TfmPassword1(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TfmPassword1>()) {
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

TfmPassword1::~TfmPassword1() = default;

std::optional<QString> TfmPassword1::Ask() {
  ui->edPassword1->clear();
  ui->edPassword1->setFocus();
  if (exec() != QDialog::Accepted)
    return std::nullopt;
  return ui->edPassword1->text();
}
