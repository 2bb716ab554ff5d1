// The notes program's own statements on a small notes file: the tag tree,
// the tag line of an item, the tag use count and the caption search.
#include "NotesSchema.h"
#include "QDBQuery.h"

namespace {

// Three items, three tags and four assignments, small enough to state each result by hand. The
// item ids are kept as AddItem returns them, while the tests write the tag ids as 1, 2 and 3.
class NotesQueriesTest : public TNotesFileTest {
protected:
  void SetUp() override {
    TNotesFileTest::SetUp();
    auto items = OpenTable("InfoTree");
    FGarden = AddItem(*items, "Garden", -1);
    // The length 17 is needed: the literal has a zero byte after its first 12 characters, and
    // without the length the body would end there.
    FRoses = AddItem(*items, "Roses", FGarden, std::string("{\\rtf roses}\0tail", 17));
    FTaxes = AddItem(*items, "Tax o'clock", -1);
    auto tags = OpenTable("Category");
    // The order matters: the tags get CatID 1, 2 and 3, which the links below use. "unused" gets
    // no link, for the count of 0.
    for (const char* n : {"home", "money", "unused"}) {
      tags->Append();
      tags->FieldByName("CatName").SetAsString(n);
      tags->Post();
    }
    auto links = OpenTable("CategoryDep");
    // home: Garden and Roses; money: Taxes and Garden.
    for (auto [cat, id] : std::vector<std::pair<int64_t, int64_t>>{{1, FGarden}, {1, FRoses}, {2, FTaxes}, {2, FGarden}}) {
      links->Append();
      links->FieldByName("CatID").SetAsLargeInt(cat);
      links->FieldByName("ID").SetAsLargeInt(id);
      links->Post();
    }
  }
  // Gives one string per row, with the fields joined by "|" and a null written as NULL, so an
  // empty text and a null stay apart.
  std::vector<std::string> Rows(const std::string& aSQL) {
    TQDBQuery q;
    q.SetDatabaseName("quirebook");
    q.SetSQLText(aSQL);
    q.Open();
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string r;
      for (int32_t i = 0; i < q.FieldCount(); ++i) r += (i ? "|" : "") + (q.Fields(i).IsNull() ? "NULL" : q.Fields(i).AsString());
      out.push_back(r);
    }
    return out;
  }
  int64_t FGarden = 0, FRoses = 0, FTaxes = 0;
};

TEST_F(NotesQueriesTest, TheTagTreeHasATagRowAndOneRowPerAssignment) {
  TQDBQuery q;
  q.SetDatabaseName("quirebook");
  // The first SELECT lists the tags under Parent -1, the second gives one row per assignment under
  // its tag. The result's column names come from the first, which is why only it names TagId and
  // Parent.
  q.SetSQLText(
      "SELECT Category.CatId As TagId, -1 As Parent, Category.CatName, Category.CatId as UID FROM Category\n\r"
      "UNION\n\r"
      "SELECT (SELECT MAX(Category.CatId) FROM Category)*InfoTree.ID+Category.CatId, Category.CatID, InfoTree.Name, "
      "InfoTree.ID as UID\n\r"
      "FROM InfoTree, CategoryDep, Category\n\r"
      "WHERE InfoTree.Id=CategoryDep.Id AND Category.CatId=CategoryDep.CatId\n\r"
      "ORDER BY Parent;");
  q.Open();
  ASSERT_EQ(q.FieldCount(), 4);
  EXPECT_EQ(q.Fields(0).FieldName(), "TagId");
  EXPECT_EQ(q.Fields(1).FieldName(), "Parent");
  EXPECT_EQ(q.Fields(2).FieldName(), "CatName");
  EXPECT_EQ(q.Fields(3).FieldName(), "UID");
  std::vector<std::string> rows;
  for (q.First(); !q.Eof(); q.Next())
    rows.push_back(q.Fields(0).AsString() + "|" + q.Fields(1).AsString() + "|" + q.Fields(2).AsString() + "|" +
                   q.Fields(3).AsString());
  // Tags first (Parent -1), then assignments by tag; keys all differ.
  ASSERT_EQ(rows.size(), 7u);
  // ORDER BY Parent leaves the order within one tag open. Rows 3 and 4 belong to tag 1, rows 5 and
  // 6 to tag 2, so each pair is sorted as text, and the expected rows likewise.
  std::sort(rows.begin() + 3, rows.begin() + 5);
  std::sort(rows.begin() + 5, rows.end());
  // The 3 is MAX(CatId). As CatId lies in 1 to 3, item 1 gives 4 to 6, item 2 gives 7 to 9, and
  // the tags' own rows keep 1 to 3, so no two keys meet.
  const auto key = [](int64_t id, int64_t cat) { return std::to_string(3 * id + cat); };
  std::vector<std::string> expected{
                      "1|-1|home|1", "2|-1|money|2", "3|-1|unused|3",
                      key(FGarden, 1) + "|1|Garden|" + std::to_string(FGarden),
                      key(FRoses, 1) + "|1|Roses|" + std::to_string(FRoses),
                      key(FGarden, 2) + "|2|Garden|" + std::to_string(FGarden),
                      key(FTaxes, 2) + "|2|Tax o'clock|" + std::to_string(FTaxes),
                  };
  std::sort(expected.begin() + 3, expected.begin() + 5);
  std::sort(expected.begin() + 5, expected.end());
  EXPECT_EQ(rows, expected);
  // The three-table part runs as equi-joins, not as a cross product.
  const std::string plan = q.DescribePlan();
  EXPECT_EQ(plan.find("Cross join"), std::string::npos) << plan;
  EXPECT_NE(plan.find("Inner join on InfoTree.ID = CategoryDep.ID"), std::string::npos) << plan;
}

TEST_F(NotesQueriesTest, TagLineCountAndCaptionSearch) {
  EXPECT_EQ(Rows("SELECT * FROM CategoryDep WHERE ID=" + std::to_string(FGarden) + " ORDER BY CatID"),
            (std::vector<std::string>{"1|" + std::to_string(FGarden), "2|" + std::to_string(FGarden)}));
  EXPECT_EQ(Rows("SELECT COUNT(*) a FROM CategoryDep WHERE CatID=1"), std::vector<std::string>{"2"});
  // An aggregate without groups still returns its one row when nothing matches.
  EXPECT_EQ(Rows("SELECT COUNT(*) a FROM CategoryDep WHERE CatID=3"), std::vector<std::string>{"0"});
  // The doubled quote stands for one, and both sides are lowered, so the pattern %o'c% finds "tax
  // o'clock".
  EXPECT_EQ(Rows("SELECT ID, -1 As ParentID, Name FROM InfoTree\n\rWHERE LOWER(Name) LIKE LOWER('%O''C%')"),
            std::vector<std::string>{std::to_string(FTaxes) + "|-1|Tax o'clock"});
  // Without a wildcard LIKE has to match the full name. ParentID is -1 even for Roses, which lies
  // under Garden: the search gives a flat list.
  EXPECT_EQ(Rows("SELECT ID, -1 As ParentID, Name FROM InfoTree\n\rWHERE LOWER(Name) LIKE LOWER('roses')"),
            std::vector<std::string>{std::to_string(FRoses) + "|-1|Roses"});
  EXPECT_EQ(Rows("SELECT ID, -1 As ParentID, Name FROM InfoTree\n\rWHERE LOWER(Name) LIKE LOWER('%e%') ORDER BY Name"),
            (std::vector<std::string>{std::to_string(FGarden) + "|-1|Garden", std::to_string(FRoses) + "|-1|Roses"}));
}

TEST_F(NotesQueriesTest, NoteBodiesReachQueriesThatNameThem) {
  const std::string body("{\\rtf roses}\0tail", 17);
  for (const char* sql : {"SELECT Name, Info FROM InfoTree WHERE Info IS NOT NULL",
                          "SELECT * FROM InfoTree WHERE Info IS NOT NULL ORDER BY Name"}) {
    TQDBQuery q;
    q.SetDatabaseName("quirebook");
    q.SetSQLText(sql);
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1) << sql;
    EXPECT_EQ(q.FieldByName("Name").AsString(), "Roses");
    // The stream is read by its size, so the bytes after the zero are compared too.
    auto s = q.CreateBlobStream(q.FieldByName("Info"), bmRead);
    std::string got(size_t(s->GetSize()), '\0');
    if (!got.empty()) s->Read(got.data(), int64_t(got.size()));
    EXPECT_EQ(got, body) << sql;
  }
  // A query that does not name the body still sees every item.
  EXPECT_EQ(Rows("SELECT Name FROM InfoTree ORDER BY Name"),
            (std::vector<std::string>{"Garden", "Roses", "Tax o'clock"}));
}

}  // namespace
