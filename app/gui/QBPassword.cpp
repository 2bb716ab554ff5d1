/*
 * Builds the two modal password dialogs and turns their outcome into an optional text: a value
 * when accepted, which may be empty, and nothing when cancelled. Each dialog is built once and can
 * be shown many times through Ask, which prepares the fields before every run. The encryption
 * dialog compares its two fields at each change and again before it accepts.
 */
#include "QBPassword.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The explanation above the fields, word-wrapped.
void AddText(QDialog* aDialog, QVBoxLayout* aColumn, const char* aText) {
  auto* text = new QLabel(QString::fromLatin1(aText), aDialog);
  text->setWordWrap(true);
  aColumn->addWidget(text);
}

// A masked password field.
QLineEdit* PasswordField(QDialog* aDialog, const char* aName) {
  auto* edit = new QLineEdit(aDialog);
  edit->setObjectName(QString::fromLatin1(aName));
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

}  // namespace

TPasswordForm::TPasswordForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("PasswordForm"));
  setWindowTitle(QStringLiteral("Enter password"));
  auto* column = new QVBoxLayout(this);
  AddText(this, column, "This database is encrypted. Please enter password in field below.");
  auto* form = new QFormLayout;
  FEdit = PasswordField(this, "edPassword");
  form->addRow(QStringLiteral("Password:"), FEdit);
  column->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Fixed captions replace those the style or the platform would give the standard buttons.
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
}

// The text of the last prompt is kept but selected, so typing replaces it at once while OK sends
// it again. An empty field gives an empty string, which differs from the cancelled result.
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
  AddText(this, column,
          "In this dialog you can set database password. Please note that if you forget this password it will be "
          "impossible to restore it.");
  auto* form = new QFormLayout;
  FEdit = PasswordField(this, "edPassword");
  FConfirm = PasswordField(this, "edConfirm");
  form->addRow(QStringLiteral("Password:"), FEdit);
  form->addRow(QStringLiteral("Confirm:"), FConfirm);
  column->addLayout(form);
  FMismatch = new QLabel(QStringLiteral("The two passwords differ."), this);
  FMismatch->setVisible(false);
  column->addWidget(FMismatch);
  auto* buttons = new QDialogButtonBox(this);
  FApply = buttons->addButton(QStringLiteral("Apply"), QDialogButtonBox::AcceptRole);
  // Makes Enter press Apply.
  FApply->setDefault(true);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // Checked here as well as through the button's state, so the dialog cannot be accepted with
    // two different texts.
    if (FEdit->text() == FConfirm->text()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(FEdit, &QLineEdit::textChanged, this, &TEncryptionForm::Check);
  connect(FConfirm, &QLineEdit::textChanged, this, &TEncryptionForm::Check);
  column->addWidget(buttons);
}

// With "abc" and "ab" Apply is disabled and the notice is shown. Two empty fields count as equal,
// so an empty password can be applied.
void TEncryptionForm::Check() {
  bool same = FEdit->text() == FConfirm->text();
  FApply->setEnabled(same);
  FMismatch->setVisible(!same);
}

std::optional<std::string> TEncryptionForm::Ask() {
  FEdit->clear();
  FConfirm->clear();
  // Called directly because clearing a field that is already empty sends no textChanged.
  Check();
  FEdit->setFocus();
  std::optional<std::string> result;
  // The text is copied out before the fields are cleared, so the password does not stay in the
  // dialog after it closes.
  if (exec() == QDialog::Accepted && FEdit->text() == FConfirm->text()) result = FEdit->text().toStdString();
  FEdit->clear();
  FConfirm->clear();
  return result;
}
