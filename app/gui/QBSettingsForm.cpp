/*
 * Moves the program's settings between LMain and a set of controls. The constructor builds the
 * controls and registers their texts; showEvent copies the settings in, and btnApplyClick copies
 * them back and saves. Until then edits live in the controls only. FillLanguages has to run before
 * the dialog is shown, because showEvent checks the stored language against the entries of the
 * box.
 */
#include "QBSettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "QBMain.h"

TSettingsForm::TSettingsForm(TMainForm* aMain) : QDialog(aMain), LMain(aMain) {
  setObjectName(QStringLiteral("SettingsForm"));
  FTexts.Add("SettingsForm.Caption", QStringLiteral("Settings"), [this](const QString& t) { setWindowTitle(t); });
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  column->addLayout(form);

  // The name serves twice, as object name and as the first part of the text key: "lblLanguage"
  // registers "lblLanguage.Caption". The inner setter copies the pointer, since it is kept after
  // the constructor has returned.
  auto label = [this](const char* name, const char* english) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    FTexts.Add(std::string(name) + ".Caption", QString::fromLatin1(english), [l](const QString& t) { l->setText(t); });
    return l;
  };
  auto check = [this](const char* name, const char* english) {
    auto* c = new QCheckBox(this);
    c->setObjectName(QString::fromLatin1(name));
    FTexts.Add(std::string(name) + ".Caption", QString::fromLatin1(english), [c](const QString& t) { c->setText(t); });
    return c;
  };

  auto* fileRow = new QHBoxLayout;
  edAutoOpen = new QLineEdit(this);
  edAutoOpen->setObjectName(QStringLiteral("edAutoOpen"));
  edAutoOpen->setMinimumWidth(300);
  auto* browse = new QToolButton(this);
  browse->setObjectName(QStringLiteral("btnBrowse"));
  browse->setText(QStringLiteral("..."));
  connect(browse, &QToolButton::clicked, this, &TSettingsForm::Browse);
  fileRow->addWidget(edAutoOpen, 1);
  fileRow->addWidget(browse);
  form->addRow(label("lblAutoOpen", "Auto Open Filename:"), fileRow);

  cbTray = check("cbTray", "Minimize to tray");
  cbAutoExpand = check("cbAutoExpand", "Auto expand tree on open");
  cbAutoSpellCheck = check("cbAutoSpellCheck", "Highlight errors (restart needed)");
  form->addRow(cbTray);
  form->addRow(cbAutoExpand);
  form->addRow(cbAutoSpellCheck);

  cbLanguage = new QComboBox(this);
  cbLanguage->setObjectName(QStringLiteral("cbLanguage"));
  form->addRow(label("lblLanguage", "Language:"), cbLanguage);

  cbCheckPeriod = new QComboBox(this);
  cbCheckPeriod->setObjectName(QStringLiteral("cbCheckPeriod"));
  const char* periods[] = {"Never", "Every launch", "Every day", "Every month"};
  // The entry is added empty first, because setItemText works only on an index that exists. The
  // position is also the value stored in CheckPeriod, so the order of the periods must not change:
  // 2 is "Every day".
  for (int i = 0; i < 4; ++i) {
    cbCheckPeriod->addItem(QString());
    FTexts.Add("cbCheckPeriod.Item" + std::to_string(i), QString::fromLatin1(periods[i]),
               [this, i](const QString& t) { cbCheckPeriod->setItemText(i, t); });
  }
  form->addRow(label("lblCheckPeriod", "Check for new version"), cbCheckPeriod);

  auto* dbl = new QGroupBox(this);
  dbl->setObjectName(QStringLiteral("gbDblClick"));
  FTexts.Add("gbDblClick.Caption", QStringLiteral("Double-click behavior"), [dbl](const QString& t) { dbl->setTitle(t); });
  auto* dblRow = new QHBoxLayout(dbl);
  // The group box is the parent of both buttons, so checking one clears the other.
  rbShowTags = new QRadioButton(dbl);
  rbShowTags->setObjectName(QStringLiteral("rbShowTags"));
  rbShowProperties = new QRadioButton(dbl);
  rbShowProperties->setObjectName(QStringLiteral("rbShowProperties"));
  FTexts.Add("rbShowTags.Caption", QStringLiteral("Show tags"), [this](const QString& t) { rbShowTags->setText(t); });
  FTexts.Add("rbShowProperties.Caption", QStringLiteral("Show properties"),
             [this](const QString& t) { rbShowProperties->setText(t); });
  dblRow->addWidget(rbShowTags);
  dblRow->addWidget(rbShowProperties);
  column->addWidget(dbl);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* apply = new QPushButton(this);
  apply->setObjectName(QStringLiteral("btnApply"));
  apply->setDefault(true);
  auto* cancel = new QPushButton(this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  FTexts.Add("btnApply.Caption", QStringLiteral("Apply"), [apply](const QString& t) { apply->setText(t); });
  FTexts.Add("btnCancel.Caption", QStringLiteral("Cancel"), [cancel](const QString& t) { cancel->setText(t); });
  connect(apply, &QPushButton::clicked, this, &TSettingsForm::btnApplyClick);
  connect(cancel, &QPushButton::clicked, this, &TSettingsForm::btnCancelClick);
  buttons->addWidget(apply);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
}

// The position in the box is the number stored as the language, so the entries must keep the order
// of the list. Clearing also drops the selection, which showEvent sets again from the settings.
void TSettingsForm::FillLanguages() {
  cbLanguage->clear();
  const TQBLanguages& langs = LMain->Languages();
  for (size_t i = 0; i < langs.Count(); ++i) cbLanguage->addItem(QString::fromStdString(langs.Name(i)));
}

// Fills the controls before the base class handles the event, so values left from an earlier use
// are overwritten at each showing.
void TSettingsForm::showEvent(QShowEvent* aEvent) {
  const TQBSettings& s = LMain->Settings();
  edAutoOpen->setText(QString::fromStdString(s.AutoOpenFile));
  cbTray->setChecked(s.Tray);
  cbAutoExpand->setChecked(s.AutoExpand);
  cbAutoSpellCheck->setChecked(s.AutoSpellCheck);
  // A stored number outside the box selects nothing: with three languages, 0 to 2 are taken and 3
  // gives -1. The check period below is treated the same way with its four entries.
  cbLanguage->setCurrentIndex(s.Language >= 0 && s.Language < cbLanguage->count() ? s.Language : -1);
  cbCheckPeriod->setCurrentIndex(s.CheckPeriod >= 0 && s.CheckPeriod < 4 ? s.CheckPeriod : -1);
  // Only 1 stands for showing tags; other values fall to the properties choice. Apply writes back
  // 1 or 2.
  if (s.DblClick == 1) rbShowTags->setChecked(true);
  else rbShowProperties->setChecked(true);
  QDialog::showEvent(aEvent);
}

void TSettingsForm::Browse() {
  QString name = QFileDialog::getOpenFileName(this, QString(), edAutoOpen->text(), QStringLiteral("Quirebook (*.qbk)"));
  // A cancelled file dialog returns an empty name, and the field then keeps its text.
  if (!name.isEmpty()) edAutoOpen->setText(name);
}

// Copies the controls into the settings, saves them and closes the dialog. With no language
// selected (-1) the program switches to language 0, while the settings keep the -1.
void TSettingsForm::btnApplyClick() {
  int lang = cbLanguage->currentIndex();
  LMain->SwitchLanguage(lang < 0 ? 0 : lang);
  TQBSettings& s = LMain->Settings();
  s.AutoOpenFile = edAutoOpen->text().toStdString();
  s.Tray = cbTray->isChecked();
  s.AutoExpand = cbAutoExpand->isChecked();
  s.AutoSpellCheck = cbAutoSpellCheck->isChecked();
  s.Language = lang;
  s.CheckPeriod = cbCheckPeriod->currentIndex();
  // Called after s.Tray has its new value, and at each Apply, whether or not the box was changed;
  // the handler must accept a repeated value.
  if (s.OnTrayChanged) s.OnTrayChanged(s.Tray);
  s.DblClick = rbShowTags->isChecked() ? 1 : 2;
  // A failed save is reported but does not keep the dialog open: the values already assigned stay
  // in effect in memory, and accept() still runs.
  try {
    s.Save();
  } catch (const std::exception& e) {
    LMain->ShowMessage(QString::fromStdString(e.what()));
  }
  accept();
}

// Goes through the override below, so the button has the same effect as Escape.
void TSettingsForm::btnCancelClick() { reject(); }

// QDialog calls this virtual method for Escape and for closing the window, so the reload covers
// those ways out as well. Apply ends in accept() and does not pass here.
void TSettingsForm::reject() {
  // The fields return to the file's values; the window stays where it is.
  LMain->Settings().Load(false);
  QDialog::reject();
}
