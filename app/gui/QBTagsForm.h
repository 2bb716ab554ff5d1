// QBTagsForm: the tag manager dialog ("Tag Manager") for one item: a field
// for a new tag, the lists of available and assigned tags with the buttons
// that move tags between them, and "Delete Tag" on both lists.
//
// What callers may rely on:
// - Every change is written at once through TQBTags; a name enters a list
//   only after its rows are posted, and a failed post leaves both lists as
//   they were (the error goes to OnShowMessage).
// - Both lists are sorted; "< - " is enabled exactly when an assigned tag
//   is selected, "- >" exactly when an available one is.
// - Questions and messages go through OnAsk and OnShowMessage (message
//   boxes by default), so tests answer them.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "QBTexts.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class TQBTags;

class TTagsForm : public QDialog {
  Q_OBJECT
public:
  TTagsForm(TQBTags& aTags, int64_t aItemID, QWidget* aParent = nullptr);

  // Fills both lists from the tables (as the dialog opens).
  void Fill();
  void CheckListBoxes();
  void btnAddClick();
  void btnAssignClick();
  void btnUnassignClick();
  // "Delete Tag" on the given list.
  void DeleteTagClick(QListWidget* aList);

  std::function<bool(const QString& aCaption, const QString& aText)> OnAsk;
  std::function<void(const QString&)> OnShowMessage;
  const TQBTextRegistry& Texts() const { return FTexts; }

  QLineEdit* edtNewTag;
  QPushButton* btnAdd;
  QListWidget* lstAvailable;
  QListWidget* lstAssigned;
  QPushButton* btnUnassign;
  QPushButton* btnAssign;
  QPushButton* btnClose;

private:
  // Runs a change; an error is shown and false returned.
  bool Try(const std::function<void()>& aChange);
  void Move(QListWidget* aFrom, QListWidget* aTo, const QString& aName);
  TQBTags& LTags;
  int64_t FItemID;
  TQBTextRegistry FTexts{"TTagsForm"};
};
