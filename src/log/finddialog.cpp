/*
 * Wires the find dialog: Find Next emits FindRequested with the current text and leaves the dialog
 * open, Cancel rejects it.
 */
#include "log/finddialog.h"

#include "ui_finddialog.h"

FindDialog::FindDialog(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::FindDialog>()) {
  ui->setupUi(this);
  connect(ui->btFindNext, &QPushButton::clicked, this, &FindDialog::btFindNextClick);
  connect(ui->btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

FindDialog::~FindDialog() = default;

QString FindDialog::FindText() const {
  return ui->edFindText->text();
}

void FindDialog::SetFindText(const QString &text) {
  ui->edFindText->setText(text);
  // Selecting all lets typing replace the previous search text.
  ui->edFindText->selectAll();
}

void FindDialog::btFindNextClick() {
  emit FindRequested(FindText());
}
