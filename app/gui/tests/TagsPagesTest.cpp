// The tag manager, the tag and search pages and the tag line as widgets
// over a real notes file.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "EditorBox.h"
#include "GuiTestEnv.h"
#include "QBMain.h"
#include "QBNotesPane.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QBSearchForm.h"
#include "QBTags.h"
#include "QBTagsForm.h"
#include "QBTagsPages.h"

namespace {

QStringList Entries(QListWidget* aList) {
  QStringList out;
  for (int i = 0; i < aList->count(); ++i) out << aList->item(i)->text();
  return out;
}

QStringList TopLevel(QTreeWidget& aTree) {
  QStringList out;
  for (int i = 0; i < aTree.topLevelItemCount(); ++i) out << aTree.topLevelItem(i)->text(0);
  return out;
}

// Gives each test a new notes file with two items, FA and FB, under the root. The order of the
// members matters: FTree works on FFile, and FFile lies in FFolders, so they are built in this
// order and destroyed in reverse.
class TagsPagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    FFile.New(FFolders.AppDataDir + "/notes.qbk");
    FTree.Load();
    // Children(-1) lists the top level, and its first entry is the root item that a new file
    // already has.
    FA = FTree.Add(FTree.Children(-1).at(0), u"Apple pie");
    FB = FTree.Add(FTree.Children(-1).at(0), u"Banana <split> & co");
  }
  TFolders FFolders;
  TQBNotesFile FFile;
  TQBNoteTree FTree{FFile};
  int64_t FA = -1, FB = -1;
};

TEST_F(TagsPagesTest, TheTagManagerWritesEachChangeAndKeepsItsListsSorted) {
  TQBTags tags(FFile);
  // Both tags go to the other item, so the manager opened for FA starts with them as available and
  // nothing assigned. They are added in reverse order to show that the lists are sorted.
  tags.AddTag(FB, u"zeta");
  tags.AddTag(FB, u"alpha");
  TTagsForm form(tags, FA);
  QStringList messages;
  form.OnShowMessage = [&](const QString& t) { messages << t; };
  EXPECT_EQ(form.windowTitle(), "Tag Manager");
  EXPECT_EQ(Entries(form.lstAvailable), (QStringList{"alpha", "zeta"}));
  EXPECT_TRUE(Entries(form.lstAssigned).isEmpty());
  EXPECT_FALSE(form.btnAssign->isEnabled());
  EXPECT_FALSE(form.btnUnassign->isEnabled());

  // Blanks around the name are cut off, so "mid tag" is stored. A name of blanks only is refused
  // with a message and leaves the lists alone.
  form.edtNewTag->setText("  mid tag ");
  QTest::mouseClick(form.btnAdd, Qt::LeftButton);
  EXPECT_EQ(Entries(form.lstAssigned), (QStringList{"mid tag"}));
  EXPECT_TRUE(form.edtNewTag->text().isEmpty());
  form.edtNewTag->setText("   ");
  QTest::keyClick(form.edtNewTag, Qt::Key_Return);
  EXPECT_EQ(messages.size(), 1);
  EXPECT_EQ(Entries(form.lstAssigned), (QStringList{"mid tag"}));

  form.lstAvailable->setCurrentRow(1);  // zeta
  EXPECT_TRUE(form.btnAssign->isEnabled());
  QTest::mouseClick(form.btnAssign, Qt::LeftButton);
  EXPECT_EQ(Entries(form.lstAssigned), (QStringList{"mid tag", "zeta"}));
  EXPECT_EQ(Entries(form.lstAvailable), (QStringList{"alpha"}));
  // Typing the name of an existing tag assigns that tag and makes no second one: the total stays
  // at three, zeta, alpha and mid tag.
  form.edtNewTag->setText("alpha");
  QTest::mouseClick(form.btnAdd, Qt::LeftButton);
  EXPECT_EQ(Entries(form.lstAssigned), (QStringList{"alpha", "mid tag", "zeta"}));
  EXPECT_EQ(tags.AllTags().size(), 3u);

  form.lstAssigned->setCurrentRow(0);  // alpha
  QTest::mouseClick(form.btnUnassign, Qt::LeftButton);
  EXPECT_EQ(Entries(form.lstAvailable), (QStringList{"alpha"}));
  std::vector<std::u16string> names;
  for (const auto& t : tags.ItemTags(FA)) names.push_back(t.Name);
  // ItemTags does not sort by name as the lists do. Here zeta comes first because it was created
  // first, although mid tag was assigned earlier.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"zeta", u"mid tag"}));

  // Delete Tag: nothing selected, a refused question, an accepted one.
  form.lstAvailable->clearSelection();
  form.DeleteTagClick(form.lstAvailable);
  EXPECT_EQ(messages.back(), "No selected item");
  QString asked;
  bool answer = false;
  // The reply is read from answer at the time of the call, so the test can refuse first and accept
  // later with the same handler.
  form.OnAsk = [&](const QString& aCaption, const QString& aText) {
    asked = aCaption + "|" + aText;
    return answer;
  };
  form.lstAssigned->setCurrentRow(1);  // zeta, on both items
  form.DeleteTagClick(form.lstAssigned);
  // The count covers all items in the file: zeta was given to FB at the start and to FA through
  // the dialog.
  EXPECT_EQ(asked, "Delete tag|This tag assigned to 2 item(s). Are you sure you want to delete it?");
  EXPECT_EQ(Entries(form.lstAssigned), (QStringList{"mid tag", "zeta"}));
  answer = true;
  form.DeleteTagClick(form.lstAssigned);
  EXPECT_EQ(Entries(form.lstAssigned), (QStringList{"mid tag"}));
  // Deleting removes the tag itself and not only its assignment, so three tags become two.
  EXPECT_EQ(tags.AllTags().size(), 2u);

  form.resize(460, 300);
  form.show();
  form.grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/tag_manager.png"));
}

TEST_F(TagsPagesTest, PagesFollowTheTagLineTheTagTreeAndSearchResults) {
  QTabWidget pages;
  auto* groups = new QWidget;
  auto* tagsTree = new QTreeWidget;
  auto* searchTree = new QTreeWidget;
  // The pages are added in the order the page constants expect: tags at kTagsPage and search
  // results at kSearchPage. The tab widget takes ownership of them.
  pages.addTab(groups, "Groups");
  pages.addTab(tagsTree, "Tags");
  pages.addTab(searchTree, "Search Results");
  TQBTagLineLabel line;
  TQBTagsPages p(FFile, pages, *tagsTree, *searchTree, line);
  std::vector<int64_t> selected;
  QStringList messages;
  // Plays the part of the window around the pages: it notes the ID and moves the file to that
  // item.
  p.OnSelectItem = [&](int64_t id) {
    selected.push_back(id);
    FFile.LocateItem(id);
  };
  p.OnShowMessage = [&](const QString& t) { messages << t; };
  EXPECT_FALSE(pages.isTabEnabled(TQBTagsPages::kSearchPage));

  p.Tags().AddTag(FA, u"fruit");
  p.Tags().AddTag(FB, u"fruit");
  p.Tags().AddTag(FB, u"a<b> & \"c\"");
  p.UpdateTagLine(FB);
  // The tag line shows the name as written and its link names the tag.
  EXPECT_EQ(line.text().count("<a href="), 2);
  EXPECT_TRUE(line.text().contains("a&lt;b&gt; &amp; &quot;c&quot;"));
  // The link target is taken from the label's own text, from the link whose caption begins with an
  // escaped "a<", so the test need not know how a tag is written into a link.
  QRegularExpressionMatch m = QRegularExpression("<a href=\"([^\"]+)\">a&lt;").match(line.text());
  ASSERT_TRUE(m.hasMatch());
  emit line.linkActivated(m.captured(1));
  EXPECT_EQ(pages.currentIndex(), TQBTagsPages::kTagsPage);
  ASSERT_NE(tagsTree->currentItem(), nullptr);
  // Tree rows show plain text, so the name appears here unescaped, unlike in the tag line.
  EXPECT_EQ(tagsTree->currentItem()->text(0), "a<b> & \"c\"");
  EXPECT_EQ(TopLevel(*tagsTree), (QStringList{"a<b> & \"c\"", "fruit"}));
  EXPECT_TRUE(selected.empty()) << "a tag row selects no item";

  // An assignment row selects its item.
  QTreeWidgetItem* fruit = tagsTree->topLevelItem(1);
  ASSERT_EQ(fruit->childCount(), 2);
  EXPECT_EQ(fruit->child(0)->text(0), "Apple pie");
  // Puts the file on FB first. Otherwise the check that selecting the row moves it to FA could
  // pass without any move.
  ASSERT_TRUE(FFile.LocateItem(FB));
  tagsTree->setCurrentItem(fruit->child(0));
  EXPECT_EQ(selected, std::vector<int64_t>{FA});
  EXPECT_EQ(FFile.InfoTreeTable().FieldByName("ID").AsLargeInt(), FA);

  // Caption search with an apostrophe and a wildcard, then a result.
  FTree.Add(FA, u"Grandma's pie");
  // The apostrophe is part of the search text and must not disturb the query. The text is found in
  // the middle of "Grandma's pie".
  p.RunSearch("'s p", false, false);
  EXPECT_TRUE(pages.isTabEnabled(TQBTagsPages::kSearchPage));
  EXPECT_EQ(pages.currentIndex(), TQBTagsPages::kSearchPage);
  EXPECT_EQ(TopLevel(*searchTree), (QStringList{"Grandma's pie"}));
  // With the second argument set, % matches any run of characters, so "%pie" finds both names that
  // end in "pie" and leaves out the banana item.
  p.RunSearch("%pie", true, false);
  EXPECT_EQ(TopLevel(*searchTree), (QStringList{"Apple pie", "Grandma's pie"}));
  searchTree->setCurrentItem(searchTree->topLevelItem(0));
  EXPECT_EQ(selected.back(), FA);

  // Full text with no hit: the list is empty and the page still shows.
  pages.setCurrentIndex(0);
  p.RunSearch("nowhere", false, true);
  EXPECT_EQ(searchTree->topLevelItemCount(), 0);
  EXPECT_EQ(pages.currentIndex(), TQBTagsPages::kSearchPage);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
  // A busy cursor set during a search must have been taken back by now, also after a search
  // without a hit.
  EXPECT_FALSE(QApplication::overrideCursor());
  p.Close();
}

TEST_F(TagsPagesTest, TheSearchDialogKeepsItsValuesAndAcceptsOnEnter) {
  TSearchForm form;
  EXPECT_EQ(form.windowTitle(), "Search");
  EXPECT_TRUE(form.rbCaptions->isChecked());
  EXPECT_FALSE(form.FullText());
  form.show();
  form.edtSearch->setText("plan");
  form.rbFullText->setChecked(true);
  // Counts the accepted signal, so a Return handled twice, by the edit and by the default button,
  // would be noticed.
  QSignalSpy accepted(&form, &QDialog::accepted);
  QTest::keyClick(form.edtSearch, Qt::Key_Return);
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_EQ(form.SearchText(), "plan");
  EXPECT_TRUE(form.FullText());
  form.show();
  form.grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/search_dialog.png"));
  // Escape closes the dialog but keeps the text, so it is there again the next time the same
  // object is shown.
  QTest::keyClick(form.edtSearch, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.SearchText(), "plan");
}

// The main window: the tags command, the tag line, its link to the "Tags"
// page, the search command and a result selecting its item in the tree.
TEST(TagsWindow, TagLineTagsPageAndSearchInTheMainWindow) {
  // The whole way through the window: make a file, type a note, tag it, follow the tag's link, add
  // a second item, then find the first one again by its text.
  TFolders dirs;
  dirs.WriteUserIni();
  TQBStartup startup = dirs.Startup();
  QStringList messages;
  startup.OnShowMessage = [&](const QString& t) { messages << t; };
  TMainForm form(startup);
  TQBNotesPane* notes = form.Notes();
  TQBTagsPages* pages = form.TagsPages();
  notes->AskSaveFileName = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(dirs.AppDir + "plans");
  };
  form.resize(900, 600);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Command("barbtnNew")->trigger();
  ASSERT_TRUE(form.ControlsEnabled()) << messages.join("|").toStdString();
  const int64_t root = notes->CurrentID();
  EXPECT_TRUE(form.Command("pmTags")->isEnabled());
  EXPECT_TRUE(form.Command("barbtnSearch")->isEnabled());

  // Typed into the note and not yet stored: the search still finds it.
  notes->Editor()->setFocus();
  QTest::keyClicks(notes->Editor(), "Fresh Words");

  // Treats a dialog as accepted without running it, so the commands below do not block. What a
  // user would enter is set by OnTagManager or directly in the search form.
  pages->RunDialog = [](QDialog&) { return true; };
  pages->OnTagManager = [](TTagsForm& f) {
    f.edtNewTag->setText("a<b> & c");
    f.btnAddClick();
  };
  form.Command("pmTags")->trigger();
  auto* line = form.findChild<QLabel*>("CategoryLabel");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().contains("a&lt;b&gt; &amp; c")) << line->text().toStdString();
  QRegularExpressionMatch m = QRegularExpression("<a href=\"([^\"]+)\">").match(line->text());
  ASSERT_TRUE(m.hasMatch());
  emit line->linkActivated(m.captured(1));
  auto* tabs = form.findChild<QTabWidget*>("PageControl");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->currentIndex(), TQBTagsPages::kTagsPage);
  auto* tagsTree = form.findChild<QTreeWidget*>("TagsTree");
  ASSERT_NE(tagsTree->currentItem(), nullptr);
  EXPECT_EQ(tagsTree->currentItem()->text(0), "a<b> & c");
  EXPECT_FALSE(form.Command("barbtnAdd")->isEnabled()) << "Add works on the Groups page only";

  // Returns to the Groups page, because Add is switched off on the Tags page.
  tabs->setCurrentIndex(0);
  form.Command("barbtnAdd")->trigger();
  const int64_t other = notes->CurrentID();
  // The new item is now the current one. Only because it differs from the root can the later steps
  // show that the search leaves the selection alone and that choosing a result moves it.
  ASSERT_NE(other, root);
  // The note was typed as "Fresh Words", so a hit shows that the full-text search ignores case.
  pages->SearchForm().edtSearch->setText("fresh WORDS");
  pages->SearchForm().rbFullText->setChecked(true);
  form.Command("barbtnSearch")->trigger();
  EXPECT_EQ(tabs->currentIndex(), TQBTagsPages::kSearchPage);
  EXPECT_EQ(notes->CurrentID(), other) << "the search leaves the tree where it was";
  auto* results = form.findChild<QTreeWidget*>("SearchTree");
  ASSERT_EQ(results->topLevelItemCount(), 1) << messages.join("|").toStdString();
  results->setCurrentItem(results->topLevelItem(0));
  EXPECT_EQ(notes->CurrentID(), root);
  // The tag line follows the selection back to the root, which is the item that carries the tag.
  EXPECT_TRUE(line->text().contains("a&lt;b&gt;"));
  form.grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/main_window_search.png"));
  form.close();
}

}  // namespace
