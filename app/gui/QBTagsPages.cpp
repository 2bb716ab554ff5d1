/*
 * Connects the window's tag and search widgets to the queries behind them. A page change reloads
 * the tag tree, a selection in either tree is turned into an item key, and a search fills the
 * result tree and then brings its page forward. Both fills run with the tree's signals blocked, so
 * that filling is not taken for a choice by the user. Close drops the result table first and then
 * empties the query and the trees.
 */
#include "QBTagsPages.h"

#include <QApplication>
#include <QCursor>
#include <QTabWidget>
#include <QTreeWidget>

#include "QBNotesFile.h"
#include "QBSearchForm.h"
#include "QBTagsForm.h"

TQBTagsPages::TQBTagsPages(TQBNotesFile& aFile, QTabWidget& aPages, QTreeWidget& aTagsTree, QTreeWidget& aSearchTree,
                           TQBTagLineLabel& aTagLine, QObject* aParent)
    : QObject(aParent),
      LFile(aFile),
      LPages(aPages),
      LTagsTree(aTagsTree),
      LSearchTree(aSearchTree),
      LTagLine(aTagLine),
      FTags(aFile),
      FSearch(aFile),
      FSearchForm(std::make_unique<TSearchForm>(aPages.window())) {
  FSearchQuery.Name = "SearchQuery";
  FSearchQuery.SetDatabaseName(aFile.Database1().DatabaseName());
  RunDialog = [](QDialog& aDialog) { return aDialog.exec() == QDialog::Accepted; };
  // Comes before currentChanged is connected, so a page change it causes does not reach
  // PageChanged.
  LPages.setTabEnabled(kSearchPage, false);
  connect(&LPages, &QTabWidget::currentChanged, this, [this](int i) { PageChanged(i); });
  connect(&LTagsTree, &QTreeWidget::itemSelectionChanged, this, [this] { TreeSelected(LTagsTree); });
  connect(&LSearchTree, &QTreeWidget::itemSelectionChanged, this, [this] { TreeSelected(LSearchTree); });
  LTagLine.OnTagClick = [this](const QString& aName) { TagClicked(aName); };
}

// The handler holds this object, and the label belongs to someone else; a click after destruction
// would otherwise call into freed memory.
TQBTagsPages::~TQBTagsPages() { LTagLine.OnTagClick = nullptr; }

void TQBTagsPages::Show(const QString& aText) {
  if (OnShowMessage) OnShowMessage(aText);
}

void TQBTagsPages::PageChanged(int aIndex) {
  if (aIndex != kTagsPage || !LFile.IsOpen()) return;
  try {
    FTags.OpenTagTree(FTags.TagsQuery());
    const QSignalBlocker quiet(&LTagsTree);
    FillTagsTree(LTagsTree, FTags.TagsQuery());
  } catch (const std::exception& e) {
    Show(QString::fromUtf8(e.what()));
  }
}

void TQBTagsPages::TreeSelected(QTreeWidget& aTree) {
  QTreeWidgetItem* item = aTree.currentItem();
  // Clearing a selection raises the signal too, and the current item can stay set without being
  // selected.
  if (!item || !item->isSelected()) return;
  const int64_t id = item->data(0, ItemIDRole).toLongLong();
  if (item->data(0, IsTagRole).toBool() || id < 0) return;
  try {
    if (OnSelectItem) OnSelectItem(id);
    else LFile.LocateItem(id);
  } catch (const std::exception& e) {
    Show(QString::fromUtf8(e.what()));
  }
}

void TQBTagsPages::TagClicked(const QString& aName) {
  // setCurrentIndex signals only a change of page, so a page that is already active is reloaded by
  // hand. Either way the tree is filled before the tag is looked up in it.
  if (LPages.currentIndex() == kTagsPage) PageChanged(kTagsPage);
  else LPages.setCurrentIndex(kTagsPage);
  SelectTagInTree(LTagsTree, aName);
}

void TQBTagsPages::UpdateTagLine(int64_t aID) {
  try {
    LTagLine.SetTagLine(FTags.TagLine(aID));
  } catch (const std::exception& e) {
    // Replaces the tags of the item shown before, which would otherwise seem to belong to this
    // one.
    LTagLine.SetTagLine(u"  ");
    Show(QString::fromUtf8(e.what()));
  }
}

void TQBTagsPages::ClearTagLine() { LTagLine.SetTagLine(u""); }

void TQBTagsPages::ShowTagManager(int64_t aID) {
  {
    TTagsForm form(FTags, aID, LPages.window());
    if (OnShowMessage) form.OnShowMessage = OnShowMessage;
    if (OnTagManager) OnTagManager(form);
    // The result is ignored because the dialog writes its changes as they are made; even a
    // cancelled dialog needs the tag line read again.
    RunDialog(form);
  }
  UpdateTagLine(aID);
}

void TQBTagsPages::Search() {
  if (!RunDialog(*FSearchForm)) return;
  RunSearch(FSearchForm->SearchText(), FSearchForm->ExactMatch(), FSearchForm->FullText());
}

void TQBTagsPages::RunSearch(const QString& aText, bool aExactMatch, bool aFullText) {
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restore;
  try {
    const QSignalBlocker quiet(&LSearchTree);
    LSearchTree.clear();
    if (aFullText) {
      TQBFullTextResult result = FSearch.FullTextSearch(FSearchQuery, aText.toStdU16String());
      if (!result.Message.empty()) Show(QString::fromStdString(result.Message));
    } else {
      FSearch.CaptionSearch(FSearchQuery, aText.toStdU16String(), aExactMatch);
    }
    FillSearchTree(LSearchTree, FSearchQuery);
  } catch (const std::exception& e) {
    Show(QString::fromUtf8(e.what()));
    // A failed search leaves the page's enabled state and the active page as they were.
    return;
  }
  LPages.setTabEnabled(kSearchPage, true);
  LPages.setCurrentIndex(kSearchPage);
}

void TQBTagsPages::Close() {
  try {
    FSearch.DropSearchTable(FSearchQuery);
  } catch (const std::exception&) {
    // The file may be gone already; nothing of the result table matters.
  }
  FTags.TagsQuery().Close();
  LSearchTree.clear();
  LTagsTree.clear();
}
