// Table datasets on the notes schema: what the notes program does with
// them, events in order, two datasets on one table, BLOB streams, locate
// and filters (against SQLite for the same condition), bookmarks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "NotesSchema.h"
#include "QDBLocalCursor.h"
#include "QDBPlatform.h"

namespace {

using DataSetTest = TNotesFileTest;

int32_t EngineErrorOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const EQDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST_F(DataSetTest, TheNotesProgramsTableOperationsOnInfoTree) {
  auto t = OpenTable("InfoTree");
  EXPECT_TRUE(t->Eof());
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(t->RecordCount(), 0);
  // An empty table gives the initial last value; the next insert one more.
  EXPECT_EQ(t->LastAutoincValue("ID"), 0);

  const int64_t root = AddItem(*t, "Root", -1, "body of root");
  EXPECT_EQ(root, 1);
  EXPECT_EQ(t->LastAutoincValue("ID"), root);
  const int64_t child = AddItem(*t, "Child ü", root);
  AddItem(*t, "Second", -1);
  EXPECT_EQ(t->RecordCount(), 3);

  // Defaults and nulls of the new record as the program reads them.
  ASSERT_TRUE(t->Locate("ID", LargeInt(child)));
  EXPECT_EQ(t->FieldByName("Name").AsString(), "Child ü");
  EXPECT_EQ(t->FieldByName("IconIndex").AsInteger(), -1);
  EXPECT_EQ(t->FieldByName("StateIconIndex").AsInteger(), -1);
  EXPECT_TRUE(t->FieldByName("Type").IsNull());
  EXPECT_TRUE(t->FieldByName("FontColor").IsNull());
  EXPECT_TRUE(t->FieldByName("Attach").IsNull());
  EXPECT_EQ(t->FieldByName("ID").DataType(), ftLargeint);
  EXPECT_EQ(t->FieldByName("IconIndex").DataType(), ftInteger);
  EXPECT_EQ(t->FieldByName("Name").DataType(), ftWideString);
  EXPECT_EQ(t->FieldByName("Name").Size(), 1023);
  EXPECT_EQ(t->FieldByName("FontColor").DataType(), ftString);
  EXPECT_EQ(t->FieldByName("Info").DataType(), ftBlob);

  // Edit: the program's state test, a colour, a null written back.
  t->Edit();
  EXPECT_TRUE(t->IsEditing());
  t->FieldByName("FontColor").SetAsString("FF0000");
  t->FieldByName("Type").SetAsInteger(2);
  t->FieldByName("ParentID").Clear();
  t->Post();
  EXPECT_FALSE(t->IsEditing());
  ASSERT_TRUE(t->Locate("ID", LargeInt(child)));
  EXPECT_EQ(t->FieldByName("FontColor").AsString(), "FF0000");
  EXPECT_EQ(t->FieldByName("Type").AsInteger(), 2);
  EXPECT_TRUE(t->FieldByName("ParentID").IsNull());

  // RecNo read and set; the body read back through a stream.
  t->SetRecNo(1);
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(t->FieldByName("ID").AsLargeInt(), root);
  EXPECT_EQ(Body(*t), "body of root");
  t->SetRecNo(3);
  EXPECT_EQ(t->RecNo(), 3);

  // Filter and Filtered.
  t->SetFilter("ParentID = -1");
  t->SetFiltered(true);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Root", "Second"}));
  t->SetFiltered(false);
  EXPECT_EQ(Names(*t).size(), 3u);

  // Delete makes the next record current; after the last, the prior one.
  // Each InfoTree record fills a page of its own, so a delete also takes
  // its page out of the table.
  t->SetRecNo(1);
  t->Delete();
  EXPECT_EQ(t->FieldByName("ID").AsLargeInt(), child);
  t->Last();
  t->Delete();
  EXPECT_EQ(t->FieldByName("ID").AsLargeInt(), child);
  EXPECT_EQ(t->RecordCount(), 1);
  t->Delete();
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_TRUE(t->FieldByName("Name").IsNull());

  // Keys keep counting after deletes.
  EXPECT_EQ(AddItem(*t, "Again", -1), 4);
}

TEST_F(DataSetTest, NavigationStaysOnTheLastRecordAndRecNoFollowsTheOrder) {
  auto t = OpenTable("Category");
  for (const char* n : {"b", "a", "c"}) {
    t->Append();
    t->FieldByName("CatName").SetAsString(n);
    t->Post();
  }
  t->First();
  EXPECT_TRUE(t->Bof());
  t->Next();
  t->Next();
  EXPECT_FALSE(t->Eof());
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("CatName").AsString(), "c");
  t->Prior();
  EXPECT_EQ(t->FieldByName("CatName").AsString(), "a");
  EXPECT_EQ(t->MoveBy(-5), -1);
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(t->FieldByName("CatName").AsString(), "b");

  t->AddIndex("ByName", "CatName");
  t->SetIndexName("ByName");
  EXPECT_EQ(Names(*t, "CatName"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t->IndexFieldMap(), std::vector<int32_t>{2});
  t->SetRecNo(2);
  EXPECT_EQ(t->FieldByName("CatName").AsString(), "b");
  EXPECT_EQ(t->RecNo(), 2);
  EXPECT_EQ(CodeOf([&] { t->SetIndexName("NoSuchIndex"); }), 10325);
  EXPECT_EQ(t->IndexName(), "ByName");
}

TEST_F(DataSetTest, EventsFireInOrderAroundEachOperation) {
  // The log outlives the table, whose close at the end still reports.
  std::vector<std::string> log;
  TQDBTable t;
  t.SetDatabaseName("quirebook");
  t.SetTableName("Category");
  auto note = [&](const char* aName) { return [&log, aName](TQDBDataSet&) { log.push_back(aName); }; };
  t.BeforeOpen = note("BeforeOpen");
  t.AfterOpen = note("AfterOpen");
  t.BeforeInsert = note("BeforeInsert");
  t.AfterInsert = note("AfterInsert");
  t.BeforeEdit = note("BeforeEdit");
  t.AfterEdit = note("AfterEdit");
  t.BeforePost = note("BeforePost");
  t.AfterPost = note("AfterPost");
  t.BeforeCancel = note("BeforeCancel");
  t.AfterCancel = note("AfterCancel");
  t.BeforeDelete = note("BeforeDelete");
  t.AfterDelete = note("AfterDelete");
  t.BeforeScroll = note("BeforeScroll");
  t.AfterScroll = note("AfterScroll");
  t.BeforeClose = note("BeforeClose");
  t.AfterClose = note("AfterClose");
  t.Open();
  t.Append();
  t.FieldByName("CatName").SetAsString("x");
  t.Post();
  t.Edit();
  t.FieldByName("CatName").SetAsString("y");
  // Moving posts the changed record first.
  t.First();
  t.Edit();
  t.Cancel();
  t.Delete();
  t.Close();
  const std::vector<std::string> expected = {
      "BeforeOpen", "BeforeScroll", "AfterScroll", "AfterOpen",  "BeforeInsert", "AfterInsert", "BeforePost",
      "AfterPost",  "BeforeEdit",   "AfterEdit",   "BeforePost", "AfterPost",    "BeforeScroll", "AfterScroll",
      "BeforeEdit", "AfterEdit",    "BeforeCancel", "AfterCancel", "BeforeDelete", "BeforeScroll", "AfterDelete",
      "AfterScroll", "BeforeClose", "AfterClose"};
  EXPECT_EQ(log, expected);
  t.Open();
  EXPECT_EQ(Names(t, "CatName"), std::vector<std::string>{});

  // A Before handler that throws stops the operation.
  t.BeforePost = [](TQDBDataSet&) { throw std::runtime_error("refused"); };
  t.Append();
  t.FieldByName("CatName").SetAsString("z");
  EXPECT_THROW(t.Post(), std::runtime_error);
  EXPECT_EQ(t.State(), dsInsert);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(DataSetTest, TwoDatasetsOnOneTableShareItsDataAndRefuseAStaleUpdate) {
  auto a = OpenTable("Category");
  auto b = OpenTable("Category");
  EXPECT_EQ(a->Cursor()->DiskTableData(), b->Cursor()->DiskTableData());
  EXPECT_EQ(TQDBTableDataRegistry::Instance().Count(FDb->Handle()->DatabaseData()), 1);

  a->Append();
  a->FieldByName("CatName").SetAsString("first");
  a->Post();
  b->First();
  ASSERT_FALSE(b->Eof());
  EXPECT_EQ(b->FieldByName("CatName").AsString(), "first");

  a->Edit();
  a->FieldByName("CatName").SetAsString("from a");
  b->Edit();
  b->FieldByName("CatName").SetAsString("from b");
  b->Post();
  // A's edit began from a record that B has changed since.
  EXPECT_EQ(EngineErrorOf([&] { a->Post(); }), -4);
  EXPECT_EQ(a->State(), dsEdit);
  EXPECT_EQ(a->FieldByName("CatName").AsString(), "from a");
  a->Cancel();
  EXPECT_EQ(a->FieldByName("CatName").AsString(), "from b");

  // Refresh shows the other dataset's change; a vanished record gives way
  // to the first one.
  b->Edit();
  b->FieldByName("CatName").SetAsString("again from b");
  b->Post();
  a->Refresh();
  EXPECT_EQ(a->FieldByName("CatName").AsString(), "again from b");

  // A record that the other dataset deleted: -6 on post.
  a->Edit();
  a->FieldByName("CatName").SetAsString("late");
  b->First();
  b->Delete();
  EXPECT_EQ(EngineErrorOf([&] { a->Post(); }), -6);
  a->Cancel();
  a->First();
  EXPECT_TRUE(a->IsEmpty());

  // A required field left null gives -8 and keeps the insert.
  a->Append();
  EXPECT_EQ(EngineErrorOf([&] { a->Post(); }), -8);
  EXPECT_EQ(a->State(), dsInsert);
  a->FieldByName("CatName").SetAsString("named");
  a->Post();
  EXPECT_EQ(a->FieldByName("CatID").AsLargeInt(), 3 - 1);
}

TEST_F(DataSetTest, StateErrorsCarryTheirCodes) {
  TQDBTable closed;
  closed.SetDatabaseName("quirebook");
  closed.SetTableName("Category");
  auto t = OpenTable("Category");
  struct Case {
    const char* Name;
    std::function<void()> Body;
    int32_t Code;
  } cases[] = {
      {"next on a closed dataset", [&] { closed.Next(); }, 10029},
      {"locate on a closed dataset", [&] { closed.Locate("CatID", LargeInt(1)); }, 10271},
      {"post in browse", [&] { t->Post(); }, 10030},
      {"field write in browse", [&] { t->FieldByName("CatName").SetAsString("x"); }, 10007},
      {"write stream in browse", [&] { t->CreateBlobStream(t->FieldByName("CatName"), bmWrite); }, 10111},
      {"table name of an open dataset", [&] { t->SetTableName("Other"); }, 30141},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.Body), c.Code) << c.Name;
  EXPECT_EQ(GeneralErrorOf([&] { t->FieldByName("Nope"); }), "CategoryTable: Field 'Nope' not found");

  TQDBTable noAlias;
  EXPECT_EQ(GeneralErrorOf([&] { noAlias.Open(); }), "DatabaseName property is blank");
  TQDBTable missing;
  missing.SetDatabaseName("quirebook");
  missing.SetTableName("NoSuchTable");
  EXPECT_EQ(CodeOf([&] { missing.Open(); }), 10028);
  EXPECT_FALSE(missing.Active());

  TQDBTable memory;
  memory.SetDatabaseName("quirebook");
  memory.SetTableName("Category");
  memory.InMemory = true;
  EXPECT_EQ(CodeOf([&] { memory.Open(); }), 30350);
  EXPECT_EQ(CodeOf([&] { memory.CreateTable(); }), 30350);

  TQDBTable readOnly;
  readOnly.SetDatabaseName("quirebook");
  readOnly.SetTableName("Category");
  readOnly.SetReadOnly(true);
  readOnly.Open();
  EXPECT_EQ(CodeOf([&] { readOnly.Append(); }), 10032);
  EXPECT_EQ(CodeOf([&] { readOnly.Edit(); }), 10032);
  readOnly.Close();
  readOnly.SetReadOnly(false);
  EXPECT_FALSE(readOnly.ReadOnly());
}

TEST_F(DataSetTest, BlobStreamsInEveryMode) {
  auto t = OpenTable("InfoTree");
  const int64_t id = AddItem(*t, "note", -1, "original");

  // Two writers of one field are refused; closing the first allows another.
  t->Edit();
  auto w1 = t->CreateBlobStream(t->FieldByName("Info"), bmWrite);
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(t->FieldByName("Info"), bmWrite); }), 10115);
  w1->Write("new", 3);
  w1.reset();
  auto w2 = t->CreateBlobStream(t->FieldByName("Info"), bmReadWrite);
  EXPECT_EQ(w2->GetSize(), 3);
  w2->Seek(int64_t(0), soEnd);
  w2->Write("er", 2);
  w2.reset();
  // Written but not posted: the table still holds the original.
  {
    auto other = OpenTable("InfoTree");
    ASSERT_TRUE(other->Locate("ID", LargeInt(id)));
    EXPECT_EQ(Body(*other), "original");
  }
  // Cancel discards what the streams wrote.
  t->Cancel();
  EXPECT_EQ(Body(*t), "original");

  // A writer abandoned by an exception leaves the field as it was, even
  // when the record is posted afterwards.
  t->Edit();
  try {
    auto w = t->CreateBlobStream(t->FieldByName("Info"), bmWrite);
    w->Write("half", 4);
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  t->FieldByName("Name").SetAsString("renamed");
  t->Post();
  EXPECT_EQ(Body(*t), "original");
  EXPECT_EQ(t->FieldByName("Name").AsString(), "renamed");

  // Posting a written stream stores it; the field's value follows.
  t->Edit();
  {
    auto w = t->CreateBlobStream(t->FieldByName("Info"), bmWrite);
    w->Write("stored", 6);
  }
  EXPECT_TRUE(t->Modified());
  t->Post();
  auto other = OpenTable("InfoTree");
  ASSERT_TRUE(other->Locate("ID", LargeInt(id)));
  EXPECT_EQ(Body(*other), "stored");
  EXPECT_EQ(other->FieldByName("Info").AsString(), "stored");

  // Reading a stream cannot write.
  auto r = other->CreateBlobStream(other->FieldByName("Info"), bmRead);
  EXPECT_EQ(CodeOf([&] { r->Write("x", 1); }), 10115);
  EXPECT_EQ(CodeOf([&] { r->SetSize(0); }), 10116);
  // Reading the field's value opens and closes a stream of its own; the
  // open one stays usable.
  EXPECT_FALSE(other->FieldByName("Info").IsNull());
  std::string bytes(6, '\0');
  EXPECT_EQ(r->Read(bytes.data(), 6), 6);
  EXPECT_EQ(bytes, "stored");
  // A stream that outlives its dataset's close refuses to work.
  other->Close();
  EXPECT_EQ(CodeOf([&] { r->GetSize(); }), 10075);
  r.reset();
}

TEST_F(DataSetTest, LocateFindsTheSameRecordsWithAndWithoutAnIndex) {
  auto t = OpenTable("Category");
  for (const char* n : {"Work", "home", "Travel", "work", "Home"}) {
    t->Append();
    t->FieldByName("CatName").SetAsString(n);
    t->Post();
  }
  struct Case {
    const char* Value;
    TQDBLocateOptions Options;
    int64_t Expected;  // CatID, 0: not found
  } cases[] = {
      {"work", 0, 4},
      {"WORK", loCaseInsensitive, 1},
      {"Tra", loPartialKey, 3},
      {"tra", loPartialKey, 0},
      {"tra", loPartialKey | loCaseInsensitive, 3},
      {"nothing", 0, 0},
  };
  auto run = [&](const char* aWhen) {
    for (const Case& c : cases) {
      t->SetRecNo(2);
      const bool found = t->Locate("CatName", Wide(c.Value), c.Options);
      EXPECT_EQ(found, c.Expected != 0) << aWhen << " " << c.Value;
      // Not found: the current record stays.
      EXPECT_EQ(t->FieldByName("CatID").AsLargeInt(), found ? c.Expected : 2) << aWhen << " " << c.Value;
    }
  };
  run("without an index");
  t->AddIndex("ByName", "CatName");
  run("with an index");
  t->SetIndexName("ByName");
  // RecNo 2 is now in name order; what Locate finds does not depend on it.
  for (const Case& c : cases) {
    const bool found = t->Locate("CatName", Wide(c.Value), c.Options);
    EXPECT_EQ(found, c.Expected != 0) << "along the index " << c.Value;
    if (found) {
      EXPECT_EQ(t->FieldByName("CatID").AsLargeInt(), c.Expected) << c.Value;
    }
  }
  // Two fields, and Lookup, which does not move.
  t->SetIndexName("");
  t->SetRecNo(1);
  std::vector<TQDBVariant> keys = {LargeInt(3), Wide("Travel")};
  EXPECT_TRUE(t->Locate("CatID;CatName", keys));
  t->SetRecNo(1);
  std::vector<TQDBVariant> got = t->Lookup("CatID", {LargeInt(5)}, "CatName");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(QDBWideToUtf8(got[0].AsWideString()), "Home");
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_TRUE(t->Lookup("CatID", {LargeInt(99)}, "CatName")[0].IsNull());
}

// The rows of the filter fixture, in SQLite and in the engine.
struct TRow {
  int64_t Parent;
  const char* Name;
  int32_t Type;  // -100: null
};
const TRow kRows[] = {{-1, "Alpha", 1},  {1, "beta", 2},    {1, "Gamma", -100}, {2, "delta", 1},
                      {-1, "alpha two", 3}, {3, "Epsilon", 2}, {2, "zeta", -100}, {-1, "Eta", 1}};

std::vector<int64_t> SqliteIDs(const std::string& aWhere) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The engine's LIKE compares with regard to case.
  sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE InfoTree (ID INTEGER PRIMARY KEY, ParentID INTEGER, Name TEXT, Type INTEGER)",
               nullptr, nullptr, nullptr);
  int64_t id = 1;
  for (const TRow& r : kRows) {
    const std::string type = r.Type == -100 ? "NULL" : std::to_string(r.Type);
    const std::string sql = "INSERT INTO InfoTree VALUES (" + std::to_string(id++) + "," + std::to_string(r.Parent) +
                            ",'" + r.Name + "'," + type + ")";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::vector<int64_t> out;
  sqlite3_stmt* st = nullptr;
  const std::string q = "SELECT ID FROM InfoTree WHERE " + aWhere + " ORDER BY ID";
  EXPECT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST_F(DataSetTest, FiltersKeepTheRecordsSQLiteSelectsForTheSameCondition) {
  auto t = OpenTable("InfoTree");
  for (const TRow& r : kRows) {
    t->Append();
    t->FieldByName("ParentID").SetAsLargeInt(r.Parent);
    t->FieldByName("Name").SetAsString(r.Name);
    if (r.Type != -100) t->FieldByName("Type").SetAsInteger(r.Type);
    t->Post();
  }
  const char* conditions[] = {
      "ParentID = -1",
      "ParentID <> -1 AND Type = 2",
      "Type IS NULL",
      "Type > 1 OR ParentID = 2",
      "NOT (Type = 1)",
      "Name LIKE 'a%'",
      "LOWER(Name) LIKE '%eta%'",
      "ID >= 3 AND ID <= 6",
  };
  for (const char* c : conditions) {
    t->SetFilter(c);
    t->SetFiltered(true);
    std::vector<int64_t> ids;
    for (t->First(); !t->Eof(); t->Next()) ids.push_back(t->FieldByName("ID").AsLargeInt());
    EXPECT_EQ(ids, SqliteIDs(c)) << c;
    EXPECT_EQ(t->RecordCount(), int64_t(ids.size())) << c;
    t->SetFiltered(false);
  }
  // A record callback filters as well, seeing the record being tested.
  t->OnFilterRecord = [](TQDBDataSet& ds) { return ds.FieldByName("ID").AsLargeInt() % 2 == 0; };
  t->SetFilter("");
  t->SetFiltered(true);
  std::vector<int64_t> even;
  for (t->First(); !t->Eof(); t->Next()) even.push_back(t->FieldByName("ID").AsLargeInt());
  EXPECT_EQ(even, (std::vector<int64_t>{2, 4, 6, 8}));
}

TEST_F(DataSetTest, BookmarksCompareAndReturn) {
  auto t = OpenTable("Category");
  for (const char* n : {"a", "b", "c"}) {
    t->Append();
    t->FieldByName("CatName").SetAsString(n);
    t->Post();
  }
  t->First();
  const TQDBBookmark first = t->GetBookmark();
  t->Last();
  const TQDBBookmark last = t->GetBookmark();
  EXPECT_EQ(t->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(t->CompareBookmarks({}, first), -1);
  EXPECT_EQ(t->CompareBookmarks(first, {}), 1);
  EXPECT_EQ(t->CompareBookmarks(first, last), -1);
  EXPECT_EQ(t->CompareBookmarks(last, first), 1);
  EXPECT_EQ(t->CompareBookmarks(last, last), 0);
  t->GotoBookmark(first);
  EXPECT_EQ(t->FieldByName("CatName").AsString(), "a");
  EXPECT_TRUE(t->BookmarkValid(last));
  t->Last();
  t->Delete();
  EXPECT_FALSE(t->BookmarkValid(last));
  EXPECT_EQ(CodeOf([&] { t->GotoBookmark(last); }), 10026);
}

TEST_F(DataSetTest, LastAutoincValueMapsTheFieldByNameThroughAProjection) {
  auto t = OpenTable("InfoTree");
  AddItem(*t, "one", -1);
  AddItem(*t, "two", -1);
  // The dataset shows ParentID first: its position 0 is not the engine's
  // field 0.
  t->ApplyProjection({"ParentID", "Name", "ID"}, {"ParentID", "Name", "ID"});
  EXPECT_EQ(t->Fields(0).FieldName(), "ParentID");
  EXPECT_EQ(t->LastAutoincValue("ID"), 2);
  EXPECT_EQ(t->LastAutoincValue(2), 2);
  // By name also while closed.
  t->Close();
  EXPECT_EQ(t->LastAutoincValue("ID"), 2);
}

TEST_F(DataSetTest, RangesAndKeysOnTheCurrentIndex) {
  auto t = OpenTable("CategoryDep");
  for (int64_t cat : {3, 1, 2, 1, 3, 2})
    for (int64_t id : {10, 20}) {
      t->Append();
      t->FieldByName("CatID").SetAsLargeInt(cat);
      t->FieldByName("ID").SetAsLargeInt(id * cat);
      t->Post();
    }
  t->SetIndexFieldNames("CatID;ID");
  EXPECT_EQ(t->IndexFieldCount(), 2);
  t->SetRange({LargeInt(2)}, {LargeInt(2)});
  std::vector<int64_t> cats;
  for (t->First(); !t->Eof(); t->Next()) cats.push_back(t->FieldByName("CatID").AsLargeInt());
  EXPECT_EQ(cats, std::vector<int64_t>(4, 2));
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 12);
  EXPECT_TRUE(t->FindKey({LargeInt(3), LargeInt(60)}));
  EXPECT_EQ(t->FieldByName("ID").AsLargeInt(), 60);
  EXPECT_FALSE(t->FindKey({LargeInt(3), LargeInt(61)}));
  t->FindNearest({LargeInt(2), LargeInt(21)});
  EXPECT_EQ(t->FieldByName("ID").AsLargeInt(), 40);
  // In the set-key state only index fields may be assigned.
  t->SetIndexFieldNames("ID");
  t->SetKey();
  EXPECT_EQ(CodeOf([&] { t->FieldByName("CatID").SetAsLargeInt(1); }), 20019);
  t->FieldByName("ID").SetAsLargeInt(40);
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(t->FieldByName("CatID").AsLargeInt(), 2);
  EXPECT_EQ(t->State(), dsBrowse);
}

TEST_F(DataSetTest, ClosingTheDatabaseClosesItsDatasets) {
  auto t = OpenTable("InfoTree");
  AddItem(*t, "x", -1);
  t->Edit();
  t->FieldByName("Name").SetAsString("unsaved");
  FDb->Close();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->Database(), nullptr);
  FDb->Open();
  t->Open();
  EXPECT_EQ(Names(*t), std::vector<std::string>{"x"});
}

}  // namespace

namespace {

TEST_F(DataSetTest, AppendWritesTheDefaultsOfBlobFields) {
  TQDBTable t;
  t.SetDatabaseName("quirebook");
  t.SetTableName("Notes");
  t.AdvFieldDefs.Add("ID", aftAutoIncLargeint);
  TQDBVariant text;
  text.SetAsAnsiString("empty note");
  t.AdvFieldDefs.Add("Body", aftBlob).DefaultValue = text;
  t.AdvFieldDefs.Add("Memo", aftMemo).DefaultValue = text;
  t.AdvFieldDefs.Add("Plain", aftBlob);
  t.CreateTable();
  t.Open();
  t.Append();
  EXPECT_EQ(t.FieldByName("Body").AsString(), "empty note");
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("Body").AsString(), "empty note");
  EXPECT_EQ(t.FieldByName("Memo").AsString(), "empty note");
  EXPECT_TRUE(t.FieldByName("Plain").IsNull());
}

}  // namespace
