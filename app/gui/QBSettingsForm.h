// QBSettingsForm: the "Settings" dialog of "Program Options".
//
// Showing the dialog puts the current settings into its controls;
// "Apply" switches the language at once, takes the values into the
// settings, switches the tray icon and writes the settings file; "Cancel"
// (or Escape, or closing the window) loads the settings back from the
// file. The spelling option takes effect at the next start.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QDialog>

#include "QBTexts.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class TMainForm;

class TSettingsForm : public QDialog {
  Q_OBJECT
public:
  explicit TSettingsForm(TMainForm* aMain);

  // Fills the language box with the names of the languages, in list order.
  void FillLanguages();
  const TQBTextRegistry& Texts() const { return FTexts; }

  void btnApplyClick();
  void btnCancelClick();

  QLineEdit* edAutoOpen;
  QCheckBox* cbTray;
  QCheckBox* cbAutoExpand;
  QCheckBox* cbAutoSpellCheck;
  QComboBox* cbLanguage;
  QComboBox* cbCheckPeriod;
  QRadioButton* rbShowTags;
  QRadioButton* rbShowProperties;

protected:
  void showEvent(QShowEvent* aEvent) override;
  void reject() override;

private:
  void Browse();
  TMainForm* LMain;
  TQBTextRegistry FTexts{"TSettingsForm"};
};
