// QBTagsPages: the main window's tag and search behaviour over its
// widgets: the "Tags" page (reloaded each time it becomes active), the
// "Search Results" page (disabled until the first search), the tag line
// above the editor, the tag manager and the "Search..." command.
//
// What callers may rely on:
// - Selecting an assignment row of the tag tree or a row of the result
//   list calls OnSelectItem with the item's key (the window selects it in
//   the note tree, which posts the note being edited and shows the item);
//   without OnSelectItem it makes the item InfoTreeTable's current record.
//   A tag row selects nothing.
// - Clicking a tag of the tag line makes the "Tags" page active (which
//   reloads it) and selects that tag.
// - Search runs under the wait cursor (restored on errors too), then
//   enables and shows the "Search Results" page; InfoTreeTable stays on
//   its record. Errors and the names of notes that could not be read go
//   to OnShowMessage.
// - The result table is dropped by Close (when the file closes).
//
// Thread safety: user-interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "QBSearch.h"
#include "QBTags.h"
#include "QDBQuery.h"

class QDialog;
class QTabWidget;
class QTreeWidget;
class TQBNotesFile;
class TQBTagLineLabel;
class TSearchForm;

class TQBTagsPages : public QObject {
  Q_OBJECT
public:
  // aPages holds the "Groups", "Tags" and "Search Results" pages in that
  // order; aTagsTree and aSearchTree are the trees on the last two.
  TQBTagsPages(TQBNotesFile& aFile, QTabWidget& aPages, QTreeWidget& aTagsTree, QTreeWidget& aSearchTree,
               TQBTagLineLabel& aTagLine, QObject* aParent = nullptr);
  ~TQBTagsPages() override;

  static constexpr int kTagsPage = 1;
  static constexpr int kSearchPage = 2;

  // The tag line of the current item (after a selection change).
  void UpdateTagLine(int64_t aID);
  void ClearTagLine();
  // "Tags": the tag manager for the item, then its tag line again. The
  // dialog is given to aRun (exec by default).
  void ShowTagManager(int64_t aID);
  // "Search...": the dialog (aRun decides; exec by default), then the
  // search with its values.
  void Search();
  // The search itself.
  void RunSearch(const QString& aText, bool aExactMatch, bool aFullText);
  // Drops the result table; the file is about to close.
  void Close();

  TQBTags& Tags() { return FTags; }
  TQBSearch& Searcher() { return FSearch; }
  TQDBQuery& SearchQuery() { return FSearchQuery; }
  TSearchForm& SearchForm() { return *FSearchForm; }

  std::function<void(int64_t aID)> OnSelectItem;
  std::function<void(const QString&)> OnShowMessage;
  // Runs a modal dialog; true when it was accepted. Tests answer here.
  std::function<bool(QDialog&)> RunDialog;
  // Set up the tag manager before it runs (tests answer its questions).
  std::function<void(class TTagsForm&)> OnTagManager;

private:
  void PageChanged(int aIndex);
  void TreeSelected(QTreeWidget& aTree);
  void TagClicked(const QString& aName);
  void Show(const QString& aText);

  TQBNotesFile& LFile;
  QTabWidget& LPages;
  QTreeWidget& LTagsTree;
  QTreeWidget& LSearchTree;
  TQBTagLineLabel& LTagLine;
  TQBTags FTags;
  TQBSearch FSearch;
  TQDBQuery FSearchQuery;
  std::unique_ptr<TSearchForm> FSearchForm;
};
