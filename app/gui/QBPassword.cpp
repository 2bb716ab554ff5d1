#include "QBPassword.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TPasswordForm::TPasswordForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("PasswordForm"));
  setWindowTitle(QStringLiteral("Enter password"));
  auto* column = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("This database is encrypted. Please enter password in field below."), this);
  text->setWordWrap(true);
  column->addWidget(text);
  auto* form = new QFormLayout;
  FEdit = new QLineEdit(this);
  FEdit->setObjectName(QStringLiteral("edPassword"));
  FEdit->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Password:"), FEdit);
  column->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
}

std::optional<std::string> TPasswordForm::Ask() {
  FEdit->selectAll();
  FEdit->setFocus();
  if (exec() != QDialog::Accepted) return std::nullopt;
  return FEdit->text().toStdString();
}

TEncryptionForm::TEncryptionForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("EncryptionForm"));
  setWindowTitle(QStringLiteral("Encryption"));
  auto* column = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("In this dialog you can set database password. Please note that if you "
                                         "forget this password it will be impossible to restore it."),
                          this);
  text->setWordWrap(true);
  column->addWidget(text);
  auto* form = new QFormLayout;
  FEdit = new QLineEdit(this);
  FEdit->setObjectName(QStringLiteral("edPassword"));
  FEdit->setEchoMode(QLineEdit::Password);
  FConfirm = new QLineEdit(this);
  FConfirm->setObjectName(QStringLiteral("edConfirm"));
  FConfirm->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Password:"), FEdit);
  form->addRow(QStringLiteral("Confirm:"), FConfirm);
  column->addLayout(form);
  FMismatch = new QLabel(QStringLiteral("The two passwords differ."), this);
  FMismatch->setVisible(false);
  column->addWidget(FMismatch);
  auto* buttons = new QDialogButtonBox(this);
  FApply = buttons->addButton(QStringLiteral("Apply"), QDialogButtonBox::AcceptRole);
  FApply->setDefault(true);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (FEdit->text() == FConfirm->text()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(FEdit, &QLineEdit::textChanged, this, &TEncryptionForm::Check);
  connect(FConfirm, &QLineEdit::textChanged, this, &TEncryptionForm::Check);
  column->addWidget(buttons);
}

void TEncryptionForm::Check() {
  bool same = FEdit->text() == FConfirm->text();
  FApply->setEnabled(same);
  FMismatch->setVisible(!same);
}

std::optional<std::string> TEncryptionForm::Ask() {
  FEdit->clear();
  FConfirm->clear();
  Check();
  FEdit->setFocus();
  std::optional<std::string> result;
  if (exec() == QDialog::Accepted && FEdit->text() == FConfirm->text()) result = FEdit->text().toStdString();
  FEdit->clear();
  FConfirm->clear();
  return result;
}
