// QBPassword: the password dialog (TPasswordForm), asked when an encrypted
// notes file rejects the current password, and the encryption dialog
// (TEncryptionForm), which asks for a new password twice.
//
// What callers may rely on:
// - TPasswordForm keeps the typed text between prompts; Ask gives the
//   text on OK (or Enter) and nothing on Cancel (or Escape).
// - TEncryptionForm enables "Apply" only while both fields hold the same
//   text; Ask gives the new password by value (empty: no password) on
//   Apply and nothing on Cancel, and clears both fields afterwards.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;
class QLabel;
class QPushButton;

class TPasswordForm : public QDialog {
  Q_OBJECT
public:
  explicit TPasswordForm(QWidget* aParent = nullptr);
  std::optional<std::string> Ask();
  QLineEdit* PasswordEdit() const { return FEdit; }

private:
  QLineEdit* FEdit;
};

class TEncryptionForm : public QDialog {
  Q_OBJECT
public:
  explicit TEncryptionForm(QWidget* aParent = nullptr);
  std::optional<std::string> Ask();
  QLineEdit* PasswordEdit() const { return FEdit; }
  QLineEdit* ConfirmEdit() const { return FConfirm; }
  QPushButton* ApplyButton() const { return FApply; }

private:
  void Check();
  QLineEdit* FEdit;
  QLineEdit* FConfirm;
  QLabel* FMismatch;
  QPushButton* FApply;
};
