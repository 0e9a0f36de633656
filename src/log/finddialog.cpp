#include "log/finddialog.h"

#include "ui_finddialog.h"

TFindDialog::TFindDialog(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TFindDialog>()) {
  ui->setupUi(this);
  connect(ui->btFindNext, &QPushButton::clicked, this, &TFindDialog::btFindNextClick);
  connect(ui->btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFindDialog::~TFindDialog() = default;

QString TFindDialog::FindText() const {
  return ui->edFindText->text();
}

void TFindDialog::SetFindText(const QString &text) {
  ui->edFindText->setText(text);
  ui->edFindText->selectAll();
}

void TFindDialog::btFindNextClick() {
  emit FindRequested(FindText());
}
