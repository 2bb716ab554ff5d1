// QBSearchForm: the "Search" dialog (search string, "Exact Match", the
// search scope), and the pages that show tags and search results.
//
// The dialog is made once and keeps its values between uses; Enter in the
// field closes it as "Search", Escape as "Cancel".
//
// The page helpers fill a tree widget from a query dataset: the tag tree
// (key TagId, parent Parent, root -1, CatName shown) and the flat result
// list (key ID); items are sorted by name with the user's collation and
// carry the key of the item they show (ItemIDRole), so selecting one can
// select the item in the note tree. The tag line label turns the tag line
// of QBTags into links whose target is the tag's name, escaped.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>
#include <functional>
#include <string>

#include "QBTexts.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TQDBQuery;

class TSearchForm : public QDialog {
  Q_OBJECT
public:
  explicit TSearchForm(QWidget* aParent = nullptr);
  QString SearchText() const;
  bool ExactMatch() const;
  bool FullText() const;
  const TQBTextRegistry& Texts() const { return FTexts; }

  QLineEdit* edtSearch;
  QCheckBox* chkExact;
  QRadioButton* rbCaptions;
  QRadioButton* rbFullText;
  QPushButton* btnSearch;
  QPushButton* btnCancel;

private:
  TQBTextRegistry FTexts{"TSearchForm"};
};

// The item key an entry of the tag tree or the result list stands for (-1
// on a tag row), and the tag row's name.
constexpr int ItemIDRole = Qt::UserRole + 1;
constexpr int IsTagRole = Qt::UserRole + 2;

// Fills aTree from the open tag-tree query.
void FillTagsTree(QTreeWidget& aTree, TQDBQuery& aTagsQuery);
// Selects the tag row of that name; false when there is none.
bool SelectTagInTree(QTreeWidget& aTree, const QString& aName);
// Fills aTree from the result query (empty when it is closed).
void FillSearchTree(QTreeWidget& aTree, TQDBQuery& aSearchQuery);

// The tag line as a label: each tag a link; OnTagClick gets the tag's name.
class TQBTagLineLabel : public QLabel {
  Q_OBJECT
public:
  explicit TQBTagLineLabel(QWidget* aParent = nullptr);
  // Takes a tag line as QBTagLineText builds it.
  void SetTagLine(const std::u16string& aLine);
  std::function<void(const QString& aName)> OnTagClick;
};
