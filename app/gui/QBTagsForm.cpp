/*
 * Manages the tags of one item in two lists, assigned and available. Each change goes to LTags
 * first, inside Try, and the lists follow only when it did not throw; this keeps them in step
 * without reading everything again. Fill loads both lists once, at the end of the constructor, and
 * Move then carries single names across. Names are the link between lists and LTags, so a name
 * stands in one list at a time.
 */
#include "QBTagsForm.h"

#include <QAction>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "QBTags.h"

namespace {

QString Q(const std::u16string& aText) { return QString::fromStdU16String(aText); }
std::u16string U(const QString& aText) { return aText.toStdU16String(); }

// Compares the exact text, including case, and returns null when no entry matches. Fill and Move
// use it to avoid duplicates.
QListWidgetItem* Find(QListWidget* aList, const QString& aName) {
  for (int i = 0; i < aList->count(); ++i)
    if (aList->item(i)->text() == aName) return aList->item(i);
  return nullptr;
}

}  // namespace

TTagsForm::TTagsForm(TQBTags& aTags, int64_t aItemID, QWidget* aParent)
    : QDialog(aParent), LTags(aTags), FItemID(aItemID) {
  setObjectName(QStringLiteral("TagsForm"));
  FTexts.Add("TagsForm.Caption", QStringLiteral("Tag Manager"), [this](const QString& t) { setWindowTitle(t); });
  // Both handlers are set before Fill() runs, because a failed load already reports through
  // OnShowMessage. They are plain function members, so a caller can replace the message boxes once
  // the dialog is built.
  OnAsk = [this](const QString& aCaption, const QString& aText) {
    return QMessageBox::question(this, aCaption, aText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  OnShowMessage = [this](const QString& aText) { QMessageBox::information(this, windowTitle(), aText); };

  auto* grid = new QGridLayout(this);
  auto label = [&](const char* aName, const char* aText) {
    auto* l = new QLabel(this);
    FTexts.Add(std::string(aName) + ".Caption", QString::fromLatin1(aText), [l](const QString& t) { l->setText(t); });
    return l;
  };
  auto button = [&](const char* aName, const char* aText, const char* aHint) {
    auto* b = new QPushButton(this);
    b->setObjectName(QString::fromLatin1(aName));
    FTexts.Add(std::string(aName) + ".Caption", QString::fromLatin1(aText), [b](const QString& t) { b->setText(t); });
    if (aHint)
      FTexts.Add(std::string(aName) + ".Hint", QString::fromLatin1(aHint), [b](const QString& t) { b->setToolTip(t); });
    // Push buttons in a dialog are auto-default, so Enter in edtNewTag would also click one of
    // them besides adding the tag.
    b->setAutoDefault(false);
    return b;
  };
  grid->addWidget(label("lblNewTag", "Add new tag:"), 0, 0);
  edtNewTag = new QLineEdit(this);
  edtNewTag->setObjectName(QStringLiteral("edtNewTag"));
  grid->addWidget(edtNewTag, 1, 0);
  btnAdd = button("btnAdd", "Add->", "Add new tag");
  grid->addWidget(btnAdd, 1, 1);
  grid->addWidget(label("lblAvailable", "Avaible tags:"), 2, 0);
  grid->addWidget(label("lblAssigned", "Assigned tags:"), 2, 2);
  lstAvailable = new QListWidget(this);
  lstAvailable->setObjectName(QStringLiteral("lstAvailable"));
  lstAssigned = new QListWidget(this);
  lstAssigned->setObjectName(QStringLiteral("lstAssigned"));
  // With sorting on, an added entry goes to its sorted place, so code must not assume that it is
  // the last one.
  for (QListWidget* l : {lstAvailable, lstAssigned}) l->setSortingEnabled(true);
  grid->addWidget(lstAvailable, 3, 0);
  grid->addWidget(lstAssigned, 3, 2);
  auto* middle = new QVBoxLayout;
  btnUnassign = button("btnUnassign", "< - ", "Remove tag");
  btnAssign = button("btnAssign", "- >", "Assign tag");
  middle->addStretch();
  middle->addWidget(btnUnassign);
  middle->addWidget(btnAssign);
  middle->addStretch();
  grid->addLayout(middle, 3, 1);
  btnClose = button("btnClose", "Close", nullptr);
  grid->addWidget(btnClose, 4, 2, Qt::AlignRight);

  // Each list gets a menu of its own whose action captures that list; DeleteTagClick learns from
  // it which selection is meant.
  for (QListWidget* l : {lstAvailable, lstAssigned}) {
    auto* menu = new QMenu(l);
    auto* del = menu->addAction(QString());
    FTexts.Add(l->objectName().toStdString() + ".pmDeleteTag.Caption", QStringLiteral("Delete Tag"),
               [del](const QString& t) { del->setText(t); });
    FTexts.Add(l->objectName().toStdString() + ".pmDeleteTag.Hint", QStringLiteral("Delete tag from database"),
               [del](const QString& t) { del->setToolTip(t); });
    connect(del, &QAction::triggered, this, [this, l] { DeleteTagClick(l); });
    l->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(l, &QWidget::customContextMenuRequested, this, [l, menu](const QPoint& p) { menu->popup(l->mapToGlobal(p)); });
    connect(l, &QListWidget::itemSelectionChanged, this, [this] { CheckListBoxes(); });
  }
  connect(lstAvailable, &QListWidget::itemDoubleClicked, this, [this] { btnAssignClick(); });
  connect(lstAssigned, &QListWidget::itemDoubleClicked, this, [this] { btnUnassignClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(edtNewTag, &QLineEdit::returnPressed, this, [this] { btnAddClick(); });
  connect(btnAssign, &QPushButton::clicked, this, [this] { btnAssignClick(); });
  connect(btnUnassign, &QPushButton::clicked, this, [this] { btnUnassignClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  Fill();
}

// Returns true when the change ran through, and false after reporting a std::exception. Callers
// touch the lists only on true. Exceptions of other types are not caught here.
bool TTagsForm::Try(const std::function<void()>& aChange) {
  try {
    aChange();
    return true;
  } catch (const std::exception& e) {
    if (OnShowMessage) OnShowMessage(QString::fromUtf8(e.what()));
    return false;
  }
}

// The assigned list must be filled first, since the second loop leaves out names found there. With
// item tags A and all tags A and B, A is shown as assigned and B as available. If a read throws,
// the entries added so far stay and the buttons are still updated.
void TTagsForm::Fill() {
  lstAvailable->clear();
  lstAssigned->clear();
  Try([&] {
    for (const TQBTag& tag : LTags.ItemTags(FItemID))
      if (!Find(lstAssigned, Q(tag.Name))) lstAssigned->addItem(Q(tag.Name));
    for (const TQBTag& tag : LTags.AllTags())
      if (!Find(lstAssigned, Q(tag.Name)) && !Find(lstAvailable, Q(tag.Name))) lstAvailable->addItem(Q(tag.Name));
  });
  CheckListBoxes();
}

void TTagsForm::CheckListBoxes() {
  btnUnassign->setEnabled(!lstAssigned->selectedItems().isEmpty());
  btnAssign->setEnabled(!lstAvailable->selectedItems().isEmpty());
}

// The name need not be in aFrom: a newly created tag is in neither list, and deleting null does
// nothing. Deleting an item also takes it out of its list.
void TTagsForm::Move(QListWidget* aFrom, QListWidget* aTo, const QString& aName) {
  delete Find(aFrom, aName);
  QListWidgetItem* item = Find(aTo, aName);
  if (!item) {
    aTo->addItem(aName);
    // Looked up again because addItem(text) returns no pointer and sorting decides the row.
    item = Find(aTo, aName);
  }
  // The moved entry becomes the selected one, so the button for the opposite direction is enabled
  // and can undo the move.
  aTo->setCurrentItem(item);
  CheckListBoxes();
}

// AddTag gets the text as typed, while the list entry uses the name from QBTrimTagName. If AddTag
// throws, the field keeps its text for correction; a tag that was already assigned only clears the
// field.
void TTagsForm::btnAddClick() {
  const QString name = Q(QBTrimTagName(U(edtNewTag->text())));
  TQBTags::TAddResult result{};
  if (!Try([&] { result = LTags.AddTag(FItemID, U(edtNewTag->text())); })) return;
  if (result != TQBTags::arAlreadyAssigned) Move(lstAvailable, lstAssigned, name);
  edtNewTag->clear();
}

void TTagsForm::btnAssignClick() {
  QListWidgetItem* item = lstAvailable->currentItem();
  // The current item can be unselected, so both are tested; this matches the rule by which
  // CheckListBoxes enables the button.
  if (!item || !item->isSelected()) return;
  // A copy is needed, because Move deletes the item before it uses the name for the other list.
  const QString name = item->text();
  if (Try([&] { LTags.Assign(FItemID, U(name)); })) Move(lstAvailable, lstAssigned, name);
}

void TTagsForm::btnUnassignClick() {
  QListWidgetItem* item = lstAssigned->currentItem();
  if (!item || !item->isSelected()) return;
  const QString name = item->text();
  if (Try([&] { LTags.Unassign(FItemID, U(name)); })) Move(lstAssigned, lstAvailable, name);
}

// Deletes the tag itself, not just its link to this item. DeleteTag gets a callback that puts the
// count into a question; an unset OnAsk counts as "no".
void TTagsForm::DeleteTagClick(QListWidget* aList) {
  QListWidgetItem* item = aList->currentItem();
  if (!item || !item->isSelected()) {
    if (OnShowMessage) OnShowMessage(QStringLiteral("No selected item"));
    return;
  }
  const QString name = item->text();
  bool deleted = false;
  if (!Try([&] {
        deleted = LTags.DeleteTag(U(name), [&](int64_t aCount) {
          return OnAsk && OnAsk(QStringLiteral("Delete tag"), QString::fromStdString(TQBTags::DeleteQuestion(aCount)));
        });
      }))
    return;
  // Removed only when DeleteTag reported true, so a declined question leaves the entry. One list
  // is enough, as a name is not in both.
  if (deleted) delete item;
  CheckListBoxes();
}
