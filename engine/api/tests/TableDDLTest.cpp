// Table maintenance through table datasets: create, delete, empty, rename,
// fields and indexes, restructure (a failing one leaves the table intact),
// import, copy and the record copy under them, transactions and batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "NotesSchema.h"
#include "QDBLocalCursor.h"
#include "QDBRecordCopy.h"

namespace {

using TableDDLTest = TNotesFileTest;

std::vector<std::string> TablesOf(TQDBDatabase& aDb) {
  std::vector<std::string> out;
  aDb.GetTablesList(out);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(TableDDLTest, CreateTableRefusesATakenNameAndKeepsTheTable) {
  auto t = OpenTable("Category");
  t->Append();
  t->FieldByName("CatName").SetAsString("kept");
  t->Post();
  t->Close();
  DefineCategory(*t);
  EXPECT_EQ(CodeOf([&] { t->CreateTable(); }), 30451);
  t->Open();
  EXPECT_EQ(Names(*t, "CatName"), std::vector<std::string>{"kept"});
}

TEST_F(TableDDLTest, TableOperationsAreRefusedInsideATransaction) {
  auto idx = OpenTable("Category");
  idx->AddIndex("ByName", "CatName");
  idx->Close();
  TQDBTable t;
  t.SetDatabaseName("quirebook");
  t.SetTableName("Category");
  FDb->StartTransaction();
  std::string log;
  struct Case {
    const char* Operation;
    std::function<void()> Body;
    int32_t Code;
  } cases[] = {
      {"CreateTable", [&] { t.CreateTable(); }, 20182},
      {"DeleteTable", [&] { t.DeleteTable(); }, 20183},
      {"EmptyTable", [&] { t.EmptyTable(); }, 20181},
      {"RenameField", [&] { t.RenameField("CatName", "N"); }, 20179},
      {"AddIndex", [&] { t.AddIndex("I2", "CatID"); }, 20175},
      {"DeleteIndex", [&] { t.DeleteIndex("ByName"); }, 20177},
      {"DeleteAllIndexes", [&] { t.DeleteAllIndexes(); }, 20178},
      {"RestructureTable", [&] { t.RestructureTable(log); }, 20180},
  };
  for (const Case& c : cases) {
    try {
      c.Body();
      ADD_FAILURE() << c.Operation << " was not refused";
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), c.Code) << c.Operation;
      EXPECT_EQ(std::string(e.what()).find(std::string("Cannot perform '") + c.Operation +
                                           "' operation on a database in transaction"),
                0u)
          << e.what();
    }
  }
  FDb->Rollback();
  EXPECT_EQ(TablesOf(*FDb), (std::vector<std::string>{"Category", "CategoryDep", "InfoTree"}));
  t.Open();
  EXPECT_NO_THROW(t.SetIndexName("ByName"));
}

TEST_F(TableDDLTest, RenameEmptyDeleteAndIndexes) {
  auto t = OpenTable("CategoryDep");
  for (int64_t i = 1; i <= 3; ++i) {
    t->Append();
    t->FieldByName("CatID").SetAsLargeInt(i);
    t->FieldByName("ID").SetAsLargeInt(10 * i);
    t->Post();
  }
  EXPECT_EQ(CodeOf([&] { t->AddIndex("", "CatID"); }), 20046);
  EXPECT_EQ(CodeOf([&] { t->AddIndex("I", ""); }), 20047);
  EXPECT_EQ(CodeOf([&] { t->AddIndex("I", "NoField"); }), 20047);
  t->AddIndex("ByID", "ID", ixDescending);
  t->SetIndexName("ByID");
  EXPECT_EQ(t->FieldByName("ID").AsLargeInt(), 30);
  t->RenameField("ID", "ItemID");
  EXPECT_EQ(t->FieldByName("ItemID").AsLargeInt(), 30);
  // Renamed while open: the dataset goes on, under the new name.
  t->RenameTable("Links");
  EXPECT_EQ(t->TableName(), "Links");
  EXPECT_TRUE(t->Active());
  t->Close();
  EXPECT_EQ(TablesOf(*FDb), (std::vector<std::string>{"Category", "InfoTree", "Links"}));
  t->Open();
  EXPECT_EQ(t->RecordCount(), 3);
  ASSERT_NE(t->AdvIndexDefs.IndexOf("ByID"), -1);
  EXPECT_EQ(t->AdvIndexDefs[t->AdvIndexDefs.IndexOf("ByID")].Fields, "ItemID");
  t->DeleteIndex("ByID");
  EXPECT_EQ(CodeOf([&] { t->SetIndexName("ByID"); }), 10325);
  t->EmptyTable();
  EXPECT_TRUE(t->IsEmpty());
  t->DeleteTable();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(TablesOf(*FDb), (std::vector<std::string>{"Category", "InfoTree"}));
  // A table of that name can be made anew.
  DefineCategoryDep(*t);
  t->SetTableName("Links");
  t->CreateTable();
  t->Open();
  EXPECT_TRUE(t->IsEmpty());
}

TEST_F(TableDDLTest, RestructureKeepsRecordsKeysAndRenamedFieldsData) {
  auto t = OpenTable("InfoTree");
  AddItem(*t, "one", -1, "body one");
  AddItem(*t, "two", 1);
  AddItem(*t, "three", 1, "body three");
  t->FieldByName("ID");  // the open table's definitions hold the structure
  // Rename a field, drop one, add one with a default.
  t->AdvFieldDefs.Find("Name")->Name = "Caption";
  t->AdvFieldDefs.Delete("FontColor");
  t->AdvFieldDefs.Add("Rating", aftInteger).DefaultValue = Int(5);
  for (int32_t i = 0; i < t->AdvIndexDefs.Count(); ++i)
    if (t->AdvIndexDefs[i].Name == "IDS") t->AdvIndexDefs[i].Fields = "ID;Caption";
  std::string log;
  ASSERT_TRUE(t->RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(TablesOf(*FDb), (std::vector<std::string>{"Category", "CategoryDep", "InfoTree"}));
  EXPECT_EQ(t->FindField("FontColor"), nullptr);
  EXPECT_EQ(Names(*t, "Caption"), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_TRUE(t->Locate("ID", LargeInt(3)));
  EXPECT_EQ(Body(*t), "body three");
  EXPECT_EQ(t->FieldByName("ParentID").AsLargeInt(), 1);
  // A field the old structure did not have takes its default.
  EXPECT_EQ(t->FieldByName("Rating").AsInteger(), 5);
  // The counter went along: the next key follows the copied ones.
  EXPECT_EQ(t->LastAutoincValue("ID"), 3);
  t->Append();
  t->FieldByName("Caption").SetAsString("four");
  t->Post();
  EXPECT_EQ(t->FieldByName("ID").AsLargeInt(), 4);
  EXPECT_EQ(t->FieldByName("Rating").AsInteger(), 5);
}

TEST_F(TableDDLTest, AFailingRestructureLeavesTheTableIntact) {
  auto t = OpenTable("InfoTree");
  AddItem(*t, "one", -1, "body");
  AddItem(*t, "two", 1);
  const int64_t last = t->LastAutoincValue("ID");
  // A new required field that the old records cannot fill: every record
  // is refused by the new table.
  t->AdvFieldDefs.Add("Owner", aftInteger, 0, true);
  std::string log;
  EXPECT_FALSE(t->RestructureTable(log));
  EXPECT_NE(log.find("Error copying table \"InfoTree\". Record #1 was not imported due to error:"), std::string::npos)
      << log;
  EXPECT_EQ(TablesOf(*FDb), (std::vector<std::string>{"Category", "CategoryDep", "InfoTree"}));
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->FindField("Owner"), nullptr);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"one", "two"}));
  t->First();
  EXPECT_EQ(Body(*t), "body");
  EXPECT_EQ(t->LastAutoincValue("ID"), last);

  // A structure that cannot be created at all fails before anything moved
  // (the reopened table's definitions are the stored ones again).
  t->AdvIndexDefs.Add("Broken", "NoSuchField");
  log.clear();
  EXPECT_FALSE(t->RestructureTable(log));
  EXPECT_EQ(log.find("Error restructuring table. Cannot create table due to error: "), 0u) << log;
  EXPECT_EQ(TablesOf(*FDb), (std::vector<std::string>{"Category", "CategoryDep", "InfoTree"}));
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"one", "two"}));
}

TEST_F(TableDDLTest, CopyTableIntoAnotherFileKeepsKeysAndBodies) {
  auto t = OpenTable("InfoTree");
  AddItem(*t, "one", -1, std::string(300000, 'x'));
  AddItem(*t, "two", 1, "small");
  t->First();
  t->Delete();  // the copy keeps key 2 where it is
  AddItem(*t, "three", 2);
  t->SetRecNo(1);
  const TQDBBookmark before = t->GetBookmark();

  const std::string other = Path("copy.qbk");
  CreateFile(other);
  std::string log;
  bool go = true;
  std::vector<int32_t> progress;
  t->OnCopyProgress = [&](TQDBDataSet&, int32_t aPercent, bool&) { progress.push_back(aPercent); };
  ASSERT_TRUE(t->CopyTable("InfoTree", log, go, other)) << log;
  EXPECT_EQ(log, "");
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(t->CompareBookmarks(t->GetBookmark(), before), 0);

  TQDBDatabase db2;
  db2.SetDatabaseName("copy");
  db2.SetDatabaseFileName(other);
  db2.Open();
  TQDBTable c;
  c.SetDatabaseName("copy");
  c.SetTableName("InfoTree");
  c.Open();
  // In the source's order, with the source's keys ("three" took the page
  // that the delete freed).
  std::vector<int64_t> ids;
  for (c.First(); !c.Eof(); c.Next()) ids.push_back(c.FieldByName("ID").AsLargeInt());
  std::vector<int64_t> sourceIds;
  for (t->First(); !t->Eof(); t->Next()) sourceIds.push_back(t->FieldByName("ID").AsLargeInt());
  EXPECT_EQ(ids, sourceIds);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 3}));
  ASSERT_TRUE(c.Locate("ID", LargeInt(2)));
  EXPECT_EQ(c.FieldByName("Info").AsString(), "small");
  EXPECT_EQ(c.FieldByName("IconIndex").AsInteger(), -1);
  c.Close();
  db2.Close();

  // Onto itself, and onto an existing table without overwriting.
  EXPECT_EQ(CodeOf([&] { t->CopyTable("InfoTree", log, go); }), 30447);
  EXPECT_EQ(CodeOf([&] { t->CopyTable("InfoTree", log, go, other); }), 30448);
  log.clear();
  EXPECT_FALSE(t->CopyTable("InfoTree", log, go, other, {}, true));
  EXPECT_NE(log.find("Create table '"), std::string::npos) << log;
  EXPECT_TRUE(t->CopyTable("InfoTree", log = {}, go, other, {}, false, true)) << log;
  // Within the file, under a new name.
  t->CopyTable("InfoTreeCopy");
  auto copy = OpenTable("InfoTreeCopy");
  EXPECT_EQ(Names(*copy), Names(*t));
}

TEST_F(TableDDLTest, ImportTakesTheStructureAndRecords) {
  auto src = OpenTable("Category");
  for (const char* n : {"a", "b"}) {
    src->Append();
    src->FieldByName("CatName").SetAsString(n);
    src->Post();
  }
  TQDBTable dest;
  dest.SetDatabaseName("quirebook");
  dest.SetTableName("Imported");
  std::string log;
  ASSERT_TRUE(dest.ImportTable(*src, log)) << log;
  dest.Open();
  EXPECT_EQ(Names(dest, "CatName"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(dest.FieldByName("CatName").Required());
  EXPECT_FALSE(dest.FieldByName("CatID").Required());
  EXPECT_EQ(dest.FieldByName("CatID").AsLargeInt(), 2);
}

TEST_F(TableDDLTest, RecordCopyLogsAndGoesOnWithIgnoreErrors) {
  auto src = OpenTable("CategoryDep");
  for (int i = 0; i < 3; ++i) {
    src->Append();
    src->FieldByName("CatID").SetAsLargeInt(i);
    if (i != 1) src->FieldByName("ID").SetAsLargeInt(100 + i);
    src->Post();
  }
  TQDBTable dest;
  dest.SetDatabaseName("quirebook");
  dest.SetTableName("Strict");
  dest.AdvFieldDefs.Add("CatID", aftLargeint);
  dest.AdvFieldDefs.Add("ID", aftLargeint, 0, true);
  dest.CreateTable();
  dest.Open();
  TQDBRecordCopyOptions options;
  options.TableName = "CategoryDep";
  options.IgnoreErrors = true;
  std::vector<int32_t> progress;
  options.OnProgress = [&](TQDBDataSet&, int32_t aPercent, bool&) { progress.push_back(aPercent); };
  bool go = true;
  std::string log;
  src->SetRecNo(3);
  EXPECT_FALSE(QDBCopyRecords(*src, dest, options, go, log));
  EXPECT_EQ(log.find("Error copying table \"CategoryDep\". Record #2 was not imported due to error: "), 0u) << log;
  EXPECT_EQ(dest.RecordCount(), 2);
  EXPECT_EQ(src->RecNo(), 3);
  EXPECT_EQ(progress, (std::vector<int32_t>{33, 67, 100}));

  // Without IgnoreErrors the first failure is raised, after its log line.
  dest.EmptyTable();
  options.IgnoreErrors = false;
  log.clear();
  EXPECT_THROW(QDBCopyRecords(*src, dest, options, go, log = {}), EQDBEngineError);
  EXPECT_NE(log.find("Record #2 was not imported"), std::string::npos);

  // The handler stops the copy.
  dest.EmptyTable();
  options.IgnoreErrors = true;
  options.OnProgress = [](TQDBDataSet&, int32_t, bool& aContinue) { aContinue = false; };
  log.clear();
  EXPECT_FALSE(QDBCopyRecords(*src, dest, options, go, log));
  EXPECT_EQ(log, "Terminated by User.\n");
  EXPECT_EQ(dest.RecordCount(), 1);
}

TEST_F(TableDDLTest, PostsInsideATransactionWaitForCommit) {
  auto t = OpenTable("Category");
  FDb->StartTransaction();
  t->Append();
  t->FieldByName("CatName").SetAsString("rolled back");
  t->Post();
  FDb->Rollback();
  t->Close();
  t->Open();
  EXPECT_TRUE(t->IsEmpty());
  FDb->StartTransaction();
  t->Append();
  t->FieldByName("CatName").SetAsString("committed");
  t->Post();
  FDb->Commit(false);
  t->Close();
  t->Open();
  EXPECT_EQ(Names(*t, "CatName"), std::vector<std::string>{"committed"});
}

TEST_F(TableDDLTest, BatchUpdatesWaitForTheirEnd) {
  auto t = OpenTable("Category");
  TQDBLocalCursor* c = t->Cursor();
  c->BeginBatchUpdate();
  t->Append();
  t->FieldByName("CatName").SetAsString("dropped");
  t->Post();
  c->CancelBatchUpdate();
  t->Close();
  t->Open();
  EXPECT_TRUE(t->IsEmpty());
  c = t->Cursor();
  c->BeginBatchUpdate();
  for (const char* n : {"x", "y"}) {
    t->Append();
    t->FieldByName("CatName").SetAsString(n);
    t->Post();
  }
  c->EndBatchUpdate();
  t->Close();
  t->Open();
  EXPECT_EQ(Names(*t, "CatName"), (std::vector<std::string>{"x", "y"}));
}

TEST_F(TableDDLTest, DistinctAndIndexesOverFieldLists) {
  auto t = OpenTable("CategoryDep");
  for (int64_t cat : {2, 1, 2, 3, 1}) {
    t->Append();
    t->FieldByName("CatID").SetAsLargeInt(cat);
    t->Post();
  }
  EXPECT_FALSE(t->IndexExists({"CatID"}, {}, {}));
  bool created = false;
  const std::string name = t->FindOrCreateIndex({"CatID"}, {"DESC"}, {}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(t->FindOrCreateIndex({"CatID"}, {"DESC"}, {}, created), name);
  EXPECT_FALSE(created);
  EXPECT_TRUE(t->IndexExists({"CatID"}, {"DESC"}, {"CASE"}));
  t->ApplyDistinct({"CatID"}, {}, {});
  std::vector<int64_t> cats;
  for (t->First(); !t->Eof(); t->Next()) cats.push_back(t->FieldByName("CatID").AsLargeInt());
  EXPECT_EQ(cats, (std::vector<int64_t>{1, 2, 3}));
  // The temporary index is no part of the stored table.
  t->Close();
  t->Open();
  for (int32_t i = 0; i < t->AdvIndexDefs.Count(); ++i) EXPECT_FALSE(t->AdvIndexDefs[i].IsTemporary());
}

}  // namespace
