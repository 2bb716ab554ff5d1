// EditorDialogs: the small forms of the editor's commands: "Insert
// Table...", "Hypertext Link...", "Find..." and "Replace...", "Split
// Cells...", "Table Properties...", "Paragraph...", "Object
// Properties...", "Bullets and Numbering...", and the entries that run
// them (and Qt's font dialog for "Font...") on an editor.
//
// What callers may rely on:
// - Each Run opens its form modally over aParent with the values at the
//   editor's caret, and applies what the user accepted to the editor in
//   one step; Cancel changes nothing. A read-only editor is never changed.
// - The find and replace form is one window that stays open beside the
//   note (not modal): "Find Next", "Replace" and "Replace All" act on the
//   editor it was given; its status line says when nothing was found and
//   how many were replaced.
// - The fields carry object names (edRows, edTarget, ...) that the window
//   tests use.
//
// Thread safety: GUI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class TEditorBox;

// A form of labelled fields with OK and Cancel.
class TEditorForm : public QDialog {
  Q_OBJECT
public:
  TEditorForm(QWidget* aParent, const QString& aTitle, const char* aName);
  QSpinBox* AddSpin(const QString& aLabel, const char* aName, int aMin, int aMax, int aValue);
  QLineEdit* AddLine(const QString& aLabel, const char* aName, const QString& aValue = {});
  QComboBox* AddCombo(const QString& aLabel, const char* aName, const QStringList& aItems, int aCurrent);
  QPushButton* OkButton() const;

private:
  QFormLayout* FForm;
  QDialogButtonBox* FButtons;
};

namespace EditorDialogs {
bool InsertTable(QWidget* aParent, TEditorBox& aEditor);
bool InsertPicture(QWidget* aParent, TEditorBox& aEditor);
bool InsertHyperlink(QWidget* aParent, TEditorBox& aEditor);
bool InsertFile(QWidget* aParent, TEditorBox& aEditor);
bool SplitCells(QWidget* aParent, TEditorBox& aEditor);
bool TableProperties(QWidget* aParent, TEditorBox& aEditor);
bool Font(QWidget* aParent, TEditorBox& aEditor);
bool Paragraph(QWidget* aParent, TEditorBox& aEditor);
bool ObjectProperties(QWidget* aParent, TEditorBox& aEditor);
bool BulletsAndNumbering(QWidget* aParent, TEditorBox& aEditor);
// Shows an error of a command that read a file.
void ShowError(QWidget* aParent, const QString& aText);
}  // namespace EditorDialogs

class TFindReplaceDialog : public QDialog {
  Q_OBJECT
public:
  TFindReplaceDialog(TEditorBox& aEditor, QWidget* aParent);
  // Shows the form for finding only, or with the replacement.
  void Open(bool aReplace);
  bool FindNext();
  bool ReplaceNext();
  int ReplaceAll();
  QLineEdit* FindEdit() const { return FFind; }
  QLineEdit* ReplaceEdit() const { return FReplace; }
  QString Status() const;
  // Replacing is offered only while the editor's note may change.
  void UpdateButtons();

private:
  TEditorBox& FEditor;
  QLineEdit* FFind;
  QLineEdit* FReplace;
  QLabel* FReplaceLabel;
  QLabel* FStatus;
  QPushButton* FFindNext;
  QPushButton* FReplaceNext;
  QPushButton* FReplaceAll;
};
