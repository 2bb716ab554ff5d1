// Tags on real notes files: the tag manager's operations, deleting with the
// link count, the tag tree statement and the tag line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "NotesFixture.h"
#include "QBTags.h"

namespace {

// Reads each row of the link table as a pair of CatID and item ID, sorted so that tests don't
// depend on the order of storage. It walks the file's own table object and so moves its cursor.
std::vector<std::pair<int64_t, int64_t>> Links(TQBNotesFile& aFile) {
  std::vector<std::pair<int64_t, int64_t>> out;
  TQDBTable& t = aFile.CategoryDepTable();
  for (t.First(); !t.Eof(); t.Next())
    out.emplace_back(t.FieldByName("CatID").AsLargeInt(), t.FieldByName("ID").AsLargeInt());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the given order, because tests also check the order in which the lists come.
std::vector<std::u16string> Names(const std::vector<TQBTag>& aTags) {
  std::vector<std::u16string> out;
  for (const auto& t : aTags) out.push_back(t.Name);
  return out;
}

class TagsTest : public NotesFixture {
protected:
  TQBTags FTags{FFile};
};

// Names are trimmed before they are looked up, so all three spellings mean one tag. The three
// calls leave two links, as the second finds its link already there.
TEST_F(TagsTest, AddCreatesOnceThenAssignsTheSameTag) {
  int64_t a = AddItem("a"), b = AddItem("b");
  EXPECT_EQ(FTags.AddTag(a, u"  work\t"), TQBTags::arCreated);
  EXPECT_EQ(FTags.AddTag(a, u"work"), TQBTags::arAlreadyAssigned);
  EXPECT_EQ(FTags.AddTag(b, u"work "), TQBTags::arAssigned);
  ASSERT_EQ(FTags.AllTags().size(), 1u);
  const TQBTag tag = FTags.AllTags()[0];
  EXPECT_EQ(tag.Name, u"work");
  EXPECT_EQ(Links(FFile), (std::vector<std::pair<int64_t, int64_t>>{{tag.CatID, a}, {tag.CatID, b}}));
}

// A no-break space counts as blank too. The limit is 1023 characters and applies after trimming:
// the accepted name is 1025 long with its two spaces.
TEST_F(TagsTest, BlankAndOverlongNamesAreRefusedAndChangeNothing) {
  int64_t a = AddItem("a");
  for (const std::u16string name : {std::u16string(), std::u16string(u"   "), std::u16string(u"\t\u00A0 "),
                                    std::u16string(1024, u'x')})
    EXPECT_THROW(FTags.AddTag(a, name), EQBTagError);
  EXPECT_EQ(FTags.AddTag(a, u" " + std::u16string(1023, u'y') + u" "), TQBTags::arCreated);
  EXPECT_EQ(FTags.AllTags().at(0).Name, std::u16string(1023, u'y'));
  FTags.DeleteTag(std::u16string(1023, u'y'), [](int64_t) { return true; });
  // Only the accepted tag was deleted, so empty lists here also prove that the refused names left
  // neither a tag nor a link.
  EXPECT_TRUE(FTags.AllTags().empty());
  EXPECT_TRUE(Links(FFile).empty());
}

TEST_F(TagsTest, AssignAndUnassignMoveTagsBetweenTheLists) {
  int64_t a = AddItem("a"), b = AddItem("b");
  FTags.AddTag(b, u"zeta");
  FTags.AddTag(b, u"alpha");
  FTags.AddTag(a, u"mid");
  // Available tags are those the item does not carry, sorted by name. That is why alpha comes
  // before zeta although zeta was created first, and why mid is absent.
  EXPECT_EQ(Names(FTags.AvailableTags(a)), (std::vector<std::u16string>{u"alpha", u"zeta"}));
  EXPECT_TRUE(FTags.Assign(a, u"zeta"));
  EXPECT_FALSE(FTags.Assign(a, u"zeta"));
  // Assign works only with existing tags and throws for an unknown name, where AddTag would create
  // it.
  EXPECT_THROW(FTags.Assign(a, u"none"), EQBTagError);
  EXPECT_EQ(Names(FTags.ItemTags(a)), (std::vector<std::u16string>{u"zeta", u"mid"}));  // CatID order
  EXPECT_TRUE(FTags.Unassign(a, u"zeta"));
  EXPECT_FALSE(FTags.Unassign(a, u"zeta"));
  EXPECT_EQ(Names(FTags.ItemTags(a)), (std::vector<std::u16string>{u"mid"}));
  // Taking zeta from a must not touch the link of b to the same tag.
  EXPECT_EQ(Names(FTags.ItemTags(b)), (std::vector<std::u16string>{u"zeta", u"alpha"}));
  EXPECT_EQ(Names(FTags.AvailableTags(a)), (std::vector<std::u16string>{u"alpha", u"zeta"}));
}

TEST_F(TagsTest, DeletingATagAsksOnlyWhenItHasLinks) {
  int64_t items[3] = {AddItem("a"), AddItem("b"), AddItem("c")};
  FTags.AddTag(items[0], u"lonely");
  // Unassigning removes the link but keeps the tag, which leaves a tag with no links for the first
  // deletion.
  FTags.Unassign(items[0], u"lonely");
  for (int64_t id : items) FTags.AddTag(id, u"shared");
  FTags.AddTag(items[0], u"other");

  int asked = 0;
  // The callback counts its calls and would agree. It is not asked at all, since there is no link
  // to lose.
  EXPECT_TRUE(FTags.DeleteTag(u"lonely", [&](int64_t) { return ++asked, true; }));
  EXPECT_EQ(asked, 0);

  int64_t count = -1;
  // The callback stores the number it is given and answers no, so the tag and its 3 links must
  // remain.
  EXPECT_FALSE(FTags.DeleteTag(u"shared", [&](int64_t n) { return count = n, false; }));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(FTags.LinkCount(u"shared"), 3);
  EXPECT_EQ(TQBTags::DeleteQuestion(count),
            "This tag assigned to 3 item(s). Are you sure you want to delete it?");

  EXPECT_TRUE(FTags.DeleteTag(u"shared", [](int64_t) { return true; }));
  EXPECT_EQ(Names(FTags.AllTags()), (std::vector<std::u16string>{u"other"}));
  const int64_t other = FTags.AllTags()[0].CatID;
  // The links of the deleted tag go with it, while the link of the other tag on the same item
  // survives.
  EXPECT_EQ(Links(FFile), (std::vector<std::pair<int64_t, int64_t>>{{other, items[0]}}));
}

TEST_F(TagsTest, TheCountIncludesLinksOfDeletedItems) {
  int64_t a = AddItem("a"), b = AddItem("b");
  FTags.AddTag(a, u"t");
  FTags.AddTag(b, u"t");
  FTree.Delete(b);
  // Deleting an item through the tree removes its links as well, so only the link of a is left.
  EXPECT_EQ(FTags.LinkCount(u"t"), 1);
  // A link left behind by an older program, to an item that is gone.
  TQDBTable& dep = FFile.CategoryDepTable();
  dep.Append();
  dep.FieldByName("CatID").SetAsLargeInt(FTags.AllTags()[0].CatID);
  // No item has the ID 9999. The row is written straight into the table, because the tag methods
  // are not meant to be part of this step.
  dep.FieldByName("ID").SetAsLargeInt(9999);
  dep.Post();
  int64_t count = 0;
  FTags.DeleteTag(u"t", [&](int64_t n) { return count = n, false; });
  // One link of a plus the leftover row make 2, so links are counted whether or not their item
  // exists.
  EXPECT_EQ(count, 2);
}

// The defaulted comparison goes through the members in order, so sorting puts rows by TagId first.
// For a tag row CatName is the name of the tag, for an assignment the name of the item.
struct TTreeRow {
  int64_t TagId, Parent, UID;
  std::u16string CatName;
  auto operator<=>(const TTreeRow&) const = default;
};

// Keeps the order of the query, which one test checks.
std::vector<TTreeRow> TreeRows(TQDBQuery& aQuery) {
  std::vector<TTreeRow> rows;
  for (aQuery.First(); !aQuery.Eof(); aQuery.Next())
    rows.push_back({aQuery.FieldByName("TagId").AsLargeInt(), aQuery.FieldByName("Parent").AsLargeInt(),
                    aQuery.FieldByName("UID").AsLargeInt(), aQuery.FieldByName("CatName").AsWideString()});
  return rows;
}

// Each row of the tree needs its own key, even when one item appears under several tags. An item
// row has the TagId of its tag as Parent and the item's ID as UID.
TEST_F(TagsTest, TheTagTreeKeysEveryAssignmentApart) {
  // Items 5 and 7 carry tags 1 and 2.
  std::vector<int64_t> ids;
  while (ids.empty() || ids.back() < 7) ids.push_back(AddItem("item" + std::to_string(ids.size() + 2)));
  // Confirms that IDs run without gaps, so the last three items are 5, 6 and 7.
  ASSERT_EQ(ids[ids.size() - 3], 5);
  const std::u16string five = FTree.Item(5).Name, seven = FTree.Item(7).Name;
  for (int64_t id : {int64_t(5), int64_t(7)}) {
    FTags.AddTag(id, u"one");
    FTags.AddTag(id, u"two");
  }
  FTags.OpenTagTree(FTags.TagsQuery());
  std::vector<TTreeRow> rows = TreeRows(FTags.TagsQuery());
  std::sort(rows.begin(), rows.end());
  // With two tags the expected keys equal the item ID times 2 plus the CatID: item 5 gives 11 and
  // 12, item 7 gives 15 and 16. The tags themselves keep 1 and 2, below all of these.
  EXPECT_EQ(rows, (std::vector<TTreeRow>{{1, -1, 1, u"one"},
                                         {2, -1, 2, u"two"},
                                         {11, 1, 5, five},
                                         {12, 2, 5, five},
                                         {15, 1, 7, seven},
                                         {16, 2, 7, seven}}));
}

TEST_F(TagsTest, ATagSharedByManyItemsGivesOneRowPerItem) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(AddItem("n" + std::to_string(i)));
  for (int64_t id : ids) FTags.AddTag(id, u"common");
  FTags.AddTag(ids[3], u"rare");
  FTags.OpenTagTree(FTags.TagsQuery());
  std::vector<TTreeRow> rows = TreeRows(FTags.TagsQuery());
  // There are 2 tag rows and 61 assignments, 60 of "common" and 1 of "rare".
  ASSERT_EQ(rows.size(), 2u + 61u);
  std::set<int64_t> keys;
  for (const auto& r : rows) keys.insert(r.TagId);
  EXPECT_EQ(keys.size(), rows.size());
  // Tag rows come first (ORDER BY Parent).
  EXPECT_EQ(rows[0].Parent, -1);
  EXPECT_EQ(rows[1].Parent, -1);
  // "common" was created first in a new file, so its key is 1.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.Parent == 1; }), 60);
}

TEST_F(TagsTest, TheTagLineListsTagsInKeyOrderWithNamesEscaped) {
  int64_t a = AddItem("a");
  FTags.AddTag(a, u"B");
  FTags.AddTag(a, u"A & <b>\"x\"");
  const std::u16string line = FTags.TagLine(a);
  // The line starts with two spaces and has one space after each link. Markup characters in a name
  // are escaped, so a name cannot be taken for the end of its link.
  EXPECT_EQ(line, u"  <link>B</link> <link>A &amp; &lt;b&gt;&quot;x&quot;</link> ");
  EXPECT_EQ(QBUnescapeTagLink(u"A &amp; &lt;b&gt;&quot;x&quot;"), u"A & <b>\"x\"");
  // Unescaping is a single pass: "&amp;lt;" becomes "&lt;" and is not turned into "<" by a second
  // round. Unknown entities stay as they are.
  EXPECT_EQ(QBUnescapeTagLink(u"&amp;lt; &unknown;"), u"&lt; &unknown;");
  EXPECT_EQ(FTags.TagLine(AddItem("none")), u"  ");
}

}  // namespace
