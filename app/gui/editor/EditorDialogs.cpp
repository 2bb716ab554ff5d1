/*
 * Builds and runs the editor's forms: modal ones that live for a single call, and one find and
 * replace window that stays open. Each modal command refuses a read-only editor before it shows
 * anything, fills its form, runs it with exec(), and hands the accepted values to the editor in
 * one call. It returns false when refused or cancelled, and otherwise true or the editor's own
 * verdict. The find and replace window instead keeps a reference to its editor, and its buttons
 * and status line follow the search text, the read-only state and the last result.
 */
#include "EditorDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextTable>
#include <QVBoxLayout>

#include "EditorBox.h"

// The field layout enters the column before the buttons, so rows added later still appear above OK
// and Cancel. The buttons are wired to accept() and reject(), which is what lets callers compare
// exec() with Accepted. Widgets made by the Add methods are children of the form: read their
// values before the form goes out of scope.
TEditorForm::TEditorForm(QWidget* aParent, const QString& aTitle, const char* aName) : QDialog(aParent) {
  setObjectName(QString::fromLatin1(aName));
  setWindowTitle(aTitle);
  auto* column = new QVBoxLayout(this);
  FForm = new QFormLayout;
  column->addLayout(FForm);
  FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  column->addWidget(FButtons);
  connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QSpinBox* TEditorForm::AddSpin(const QString& aLabel, const char* aName, int aMin, int aMax, int aValue) {
  auto* spin = new QSpinBox(this);
  spin->setObjectName(QString::fromLatin1(aName));
  // The range must come before the value. A new spin box allows 0 to 99, so setting 300 first
  // would leave 99 even if the range then grew to 2000. A value outside the given range opens at
  // the nearest limit.
  spin->setRange(aMin, aMax);
  spin->setValue(aValue);
  FForm->addRow(aLabel, spin);
  return spin;
}

QLineEdit* TEditorForm::AddLine(const QString& aLabel, const char* aName, const QString& aValue) {
  auto* line = new QLineEdit(aValue, this);
  line->setObjectName(QString::fromLatin1(aName));
  line->setMinimumWidth(260);
  FForm->addRow(aLabel, line);
  return line;
}

// Callers use the chosen index to get back to a value, so the order of aItems is part of the
// contract and aCurrent must be a valid index into it.
QComboBox* TEditorForm::AddCombo(const QString& aLabel, const char* aName, const QStringList& aItems, int aCurrent) {
  auto* combo = new QComboBox(this);
  combo->setObjectName(QString::fromLatin1(aName));
  combo->addItems(aItems);
  combo->setCurrentIndex(aCurrent);
  FForm->addRow(aLabel, combo);
  return combo;
}

// Lets a form block acceptance while its fields are incomplete. The button exists because the
// constructor asks for Ok.
QPushButton* TEditorForm::OkButton() const { return FButtons->button(QDialogButtonBox::Ok); }

namespace EditorDialogs {

void ShowError(QWidget* aParent, const QString& aText) {
  QMessageBox::warning(aParent, QStringLiteral("Quirebook"), aText);
}

// Opens at 2 by 2. The lower limit of 1 means the editor is never asked for a table without rows
// or columns.
bool InsertTable(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly()) return false;
  TEditorForm form(aParent, QObject::tr("Insert Table"), "InsertTableForm");
  QSpinBox* rows = form.AddSpin(QObject::tr("Rows:"), "edRows", 1, TEditorBox::kMaxTableSize, 2);
  QSpinBox* columns = form.AddSpin(QObject::tr("Columns:"), "edColumns", 1, TEditorBox::kMaxTableSize, 2);
  if (form.exec() != QDialog::Accepted) return false;
  return aEditor.InsertTable(rows->value(), columns->value());
}

// The file the user picks for reading, or empty.
static QString OpenFile(QWidget* aParent, const QString& aTitle, const QString& aFilter, const QString& aSuffix) {
  QFileDialog dialog(aParent, aTitle);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Filters arrive as one string joined by ";;", while the dialog takes a list: "A;;B" becomes two
  // entries.
  dialog.setNameFilters(aFilter.split(QStringLiteral(";;")));
  dialog.setDefaultSuffix(aSuffix);
  // Cancelling and an empty selection both give an empty string, which the callers take as a quiet
  // stop without an error message.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

bool InsertPicture(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly()) return false;
  const QString file = OpenFile(aParent, QObject::tr("Insert Picture"), TEditorBox::PictureFilter(), QStringLiteral("bmp"));
  if (file.isEmpty()) return false;
  // The editor reports failure as a message and success as an empty string, so the text decides
  // both whether a warning appears and what is returned.
  const QString error = aEditor.InsertPicture(file);
  if (!error.isEmpty()) ShowError(aParent, error);
  return error.isEmpty();
}

bool InsertFile(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly()) return false;
  // With an empty suffix, a name typed without an extension is left as typed.
  const QString file = OpenFile(aParent, QObject::tr("Insert File"), TEditorBox::FileFilter(), QString());
  if (file.isEmpty()) return false;
  const QString error = aEditor.InsertFile(file);
  if (!error.isEmpty()) ShowError(aParent, error);
  return error.isEmpty();
}

bool InsertHyperlink(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly()) return false;
  TEditorForm form(aParent, QObject::tr("Hypertext Link"), "HyperlinkForm");
  const QTextCursor c = aEditor.textCursor();
  // A complex selection is a block of table cells, not one run of text, so the field starts empty
  // for it, as it does when nothing is selected.
  const QString selected = c.hasSelection() && !c.hasComplexSelection() ? c.selectedText() : QString();
  QLineEdit* text = form.AddLine(QObject::tr("Text:"), "edText", selected);
  QLineEdit* target = form.AddLine(QObject::tr("Target:"), "edTarget", c.charFormat().anchorHref());
  // textChanged fires only on later edits, so the starting state is set by hand: disabled for an
  // empty or blank target, enabled when the caret is already on a link.
  form.OkButton()->setEnabled(!target->text().trimmed().isEmpty());
  QObject::connect(target, &QLineEdit::textChanged, &form,
                   [&form](const QString& t) { form.OkButton()->setEnabled(!t.trimmed().isEmpty()); });
  // The target is checked again on acceptance, so a blank one never reaches the editor. The link
  // text has no such check and may be empty.
  if (form.exec() != QDialog::Accepted || target->text().trimmed().isEmpty()) return false;
  aEditor.InsertHyperlink(text->text(), target->text());
  return true;
}

bool SplitCells(QWidget* aParent, TEditorBox& aEditor) {
  QTextTable* table = aEditor.CurrentTable();
  if (aEditor.isReadOnly() || !table) return false;
  // cellAt() gives an invalid cell for a position outside the table, and the spans read below need
  // a valid one.
  const QTextTableCell cell = table->cellAt(aEditor.textCursor().position());
  if (!cell.isValid()) return false;
  // A merged cell offers the cells it was merged from, any other two columns.
  const bool merged = cell.rowSpan() > 1 || cell.columnSpan() > 1;
  TEditorForm form(aParent, QObject::tr("Split Cells"), "SplitCellsForm");
  QSpinBox* rows = form.AddSpin(QObject::tr("Rows:"), "edRows", 1, TEditorBox::kMaxTableSize, cell.rowSpan());
  // A cell merged from 3 rows and 1 column opens as 3 and 1, while a plain cell opens as 1 and 2.
  QSpinBox* columns = form.AddSpin(QObject::tr("Columns:"), "edColumns", 1, TEditorBox::kMaxTableSize,
                                   merged ? cell.columnSpan() : 2);
  if (form.exec() != QDialog::Accepted) return false;
  return aEditor.SplitCells(rows->value(), columns->value());
}

bool TableProperties(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly() || !aEditor.CurrentTable()) return false;
  const TEditorBox::TTableLook was = aEditor.TableLook();
  TEditorForm form(aParent, QObject::tr("Table Properties"), "TablePropertiesForm");
  QSpinBox* border = form.AddSpin(QObject::tr("Table border:"), "edBorder", 0, 50, was.Border);
  QSpinBox* cellBorder = form.AddSpin(QObject::tr("Cell borders:"), "edCellBorder", 0, 50, was.CellBorder);
  QSpinBox* padding = form.AddSpin(QObject::tr("Cell padding:"), "edCellPadding", 0, 50, was.CellPadding);
  if (form.exec() != QDialog::Accepted) return false;
  // Values are matched to the look's fields by position, and all are ints, so a swapped pair would
  // still compile.
  return aEditor.SetTableLook({border->value(), cellBorder->value(), padding->value()});
}

bool Font(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly()) return false;
  bool ok = false;
  // The ok flag tells whether the user accepted. The returned font cannot, because on Cancel it is
  // simply the starting font.
  const QFont font = QFontDialog::getFont(&ok, aEditor.CaretFont(), aParent, QObject::tr("Font"));
  if (!ok) return false;
  aEditor.ApplyFont(font);
  return true;
}

bool Paragraph(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly()) return false;
  const TEditorBox::TParagraphLook was = aEditor.ParagraphLook();
  TEditorForm form(aParent, QObject::tr("Paragraph"), "ParagraphForm");
  // In the order of TRVAlignment.
  QComboBox* alignment = form.AddCombo(QObject::tr("Alignment:"), "cbAlignment",
                                       {QObject::tr("Left"), QObject::tr("Right"), QObject::tr("Center"), QObject::tr("Justify")},
                                       int(was.Alignment));
  QSpinBox* left = form.AddSpin(QObject::tr("Left indent:"), "edLeftIndent", 0, 2000, was.LeftIndent);
  QSpinBox* right = form.AddSpin(QObject::tr("Right indent:"), "edRightIndent", 0, 2000, was.RightIndent);
  // The first line is the one indent that may go below zero, as a hanging indent needs.
  QSpinBox* first = form.AddSpin(QObject::tr("First line:"), "edFirstIndent", -2000, 2000, was.FirstIndent);
  QSpinBox* before = form.AddSpin(QObject::tr("Space before:"), "edSpaceBefore", 0, 2000, was.SpaceBefore);
  QSpinBox* after = form.AddSpin(QObject::tr("Space after:"), "edSpaceAfter", 0, 2000, was.SpaceAfter);
  QSpinBox* spacing = form.AddSpin(QObject::tr("Line spacing (%):"), "edLineSpacing", 50, 500, was.LineSpacing);
  if (form.exec() != QDialog::Accepted) return false;
  // The combo index is cast straight back to the enum, and the numbers follow by position: left,
  // right, first line, before, after, spacing. Adding or moving a field means changing this list
  // too.
  aEditor.ApplyParagraph({TRVAlignment(alignment->currentIndex()), left->value(), right->value(), first->value(),
                          before->value(), after->value(), spacing->value()});
  return true;
}

bool ObjectProperties(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly() || !aEditor.PictureAtCaret()) return false;
  const TEditorBox::TPictureLook was = aEditor.PictureLook();
  TEditorForm form(aParent, QObject::tr("Object Properties"), "ObjectPropertiesForm");
  // A width or height of 0 is offered as 1, the smallest size the form accepts.
  QSpinBox* width = form.AddSpin(QObject::tr("Width:"), "edWidth", 1, 10000, std::max(was.Width, 1));
  QSpinBox* height = form.AddSpin(QObject::tr("Height:"), "edHeight", 1, 10000, std::max(was.Height, 1));
  // Runs parallel to the combo's items below: index 2 is both rvvaAbsMiddle and "Middle of the
  // line". Change both lists and the loop's limit of 4 together.
  static const int kAlignments[] = {rvvaBaseline, rvvaAbsTop, rvvaAbsMiddle, rvvaAbsBottom};
  // An alignment missing from the table keeps index 0 and shows as Baseline.
  int current = 0;
  for (int i = 0; i < 4; ++i)
    if (kAlignments[i] == was.VAlign) current = i;
  QComboBox* align = form.AddCombo(QObject::tr("Vertical alignment:"), "cbVAlign",
                                   {QObject::tr("Baseline"), QObject::tr("Top of the line"),
                                    QObject::tr("Middle of the line"), QObject::tr("Bottom of the line")},
                                   current);
  if (form.exec() != QDialog::Accepted) return false;
  return aEditor.SetPictureLook({width->value(), height->value(), kAlignments[align->currentIndex()]});
}

bool BulletsAndNumbering(QWidget* aParent, TEditorBox& aEditor) {
  if (aEditor.isReadOnly()) return false;
  // Runs parallel to the combo's seven items: index 5 is both ListLowerRoman and "i, ii, iii".
  // ListStyleUndefined comes first, so "None" is also what a style missing from the table, such as
  // ListSquare, is shown as.
  static const QTextListFormat::Style kStyles[] = {
      QTextListFormat::ListStyleUndefined, QTextListFormat::ListDisc,       QTextListFormat::ListDecimal,
      QTextListFormat::ListLowerAlpha,     QTextListFormat::ListUpperAlpha, QTextListFormat::ListLowerRoman,
      QTextListFormat::ListUpperRoman};
  const QTextListFormat::Style was = aEditor.ListStyle();
  int current = 0;
  for (int i = 0; i < 7; ++i)
    if (kStyles[i] == was) current = i;
  TEditorForm form(aParent, QObject::tr("Bullets and Numbering"), "BulletsForm");
  QComboBox* style = form.AddCombo(QObject::tr("List:"), "cbListStyle",
                                   {QObject::tr("None"), QObject::tr("Bullets"), QStringLiteral("1, 2, 3"),
                                    QStringLiteral("a, b, c"), QStringLiteral("A, B, C"), QStringLiteral("i, ii, iii"),
                                    QStringLiteral("I, II, III")},
                                   current);
  if (form.exec() != QDialog::Accepted) return false;
  aEditor.SetListStyle(kStyles[style->currentIndex()]);
  return true;
}

}  // namespace EditorDialogs

// Keeps aEditor by reference, so the editor must outlive this window.
TFindReplaceDialog::TFindReplaceDialog(TEditorBox& aEditor, QWidget* aParent) : QDialog(aParent), FEditor(aEditor) {
  setObjectName(QStringLiteral("FindReplaceForm"));
  setModal(false);
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  column->addLayout(form);
  FFind = new QLineEdit(this);
  FFind->setObjectName(QStringLiteral("edFind"));
  FFind->setMinimumWidth(260);
  form->addRow(tr("Find what:"), FFind);
  FReplace = new QLineEdit(this);
  FReplace->setObjectName(QStringLiteral("edReplace"));
  FReplaceLabel = new QLabel(tr("Replace with:"), this);
  form->addRow(FReplaceLabel, FReplace);
  FStatus = new QLabel(this);
  FStatus->setObjectName(QStringLiteral("lblStatus"));
  column->addWidget(FStatus);
  auto* buttons = new QDialogButtonBox(this);
  // Buttons with ActionRole neither accept nor reject the dialog, so the window stays open after
  // each search or replacement.
  FFindNext = buttons->addButton(tr("Find Next"), QDialogButtonBox::ActionRole);
  FFindNext->setObjectName(QStringLiteral("btnFindNext"));
  // As the default button, it also answers Enter pressed in either text field.
  FFindNext->setDefault(true);
  FReplaceNext = buttons->addButton(tr("Replace"), QDialogButtonBox::ActionRole);
  FReplaceNext->setObjectName(QStringLiteral("btnReplace"));
  FReplaceAll = buttons->addButton(tr("Replace All"), QDialogButtonBox::ActionRole);
  FReplaceAll->setObjectName(QStringLiteral("btnReplaceAll"));
  buttons->addButton(QDialogButtonBox::Close);
  column->addWidget(buttons);
  // Close only hides the window, so the texts in its fields are still there at the next Open().
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
  connect(FFindNext, &QPushButton::clicked, this, [this] { FindNext(); });
  connect(FReplaceNext, &QPushButton::clicked, this, [this] { ReplaceNext(); });
  connect(FReplaceAll, &QPushButton::clicked, this, [this] { ReplaceAll(); });
  connect(FFind, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  // No textChanged has fired yet, so the buttons are disabled here for the empty search field.
  UpdateButtons();
}

void TFindReplaceDialog::Open(bool aReplace) {
  setWindowTitle(aReplace ? tr("Replace") : tr("Find"));
  FReplace->setVisible(aReplace);
  FReplaceLabel->setVisible(aReplace);
  FReplaceNext->setVisible(aReplace);
  FReplaceAll->setVisible(aReplace);
  const QTextCursor c = FEditor.textCursor();
  // selectedText() marks paragraph breaks with U+2029, which does not belong in a one-line field.
  // With such a selection, or none, the previous search text stays.
  if (c.hasSelection() && !c.hasComplexSelection() && !c.selectedText().contains(QChar::ParagraphSeparator))
    FFind->setText(c.selectedText());
  FStatus->clear();
  // Needed even after setText(), which signals only when the text differs, while the editor's
  // read-only state may have changed since the last call.
  UpdateButtons();
  show();
  // show() does nothing for a window that is already visible, so it is also raised and activated
  // to come forward.
  raise();
  activateWindow();
  FFind->setFocus();
  FFind->selectAll();
}

// Searching needs only some text, while replacing also needs an editor that may change. The
// editor's state is read at each call, not watched, so call this again when it changes.
void TFindReplaceDialog::UpdateButtons() {
  const bool any = !FFind->text().isEmpty();
  FFindNext->setEnabled(any);
  FReplaceNext->setEnabled(any && !FEditor.isReadOnly());
  FReplaceAll->setEnabled(any && !FEditor.isReadOnly());
}

bool TFindReplaceDialog::FindNext() {
  const bool found = FEditor.FindText(FFind->text());
  // Success clears the line, so an earlier "not found" message does not linger.
  FStatus->setText(found ? QString() : tr("\"%1\" was not found.").arg(FFind->text()));
  return found;
}

bool TFindReplaceDialog::ReplaceNext() {
  const bool found = FEditor.ReplaceText(FFind->text(), FReplace->text());
  FStatus->setText(found ? QString() : tr("\"%1\" was not found.").arg(FFind->text()));
  return found;
}

int TFindReplaceDialog::ReplaceAll() {
  const int n = FEditor.ReplaceAll(FFind->text(), FReplace->text());
  // A count of 0 is reported as not found. Otherwise tr() puts n in place of %n, so 3 gives "3
  // replaced." and translations can choose a plural form.
  FStatus->setText(n ? tr("%n replaced.", nullptr, n) : tr("\"%1\" was not found.").arg(FFind->text()));
  return n;
}

// Empty after Open() and after a successful find or single replacement.
QString TFindReplaceDialog::Status() const { return FStatus->text(); }
