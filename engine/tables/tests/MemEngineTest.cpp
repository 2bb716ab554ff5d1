// Memory tables: the slot record manager, the memory page manager, and a
// memory table used through its cursor with indexes and BLOB values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBMemEngine.h"
#include "QDBStreams.h"
#include "QDBTempEngine.h"
#include "QDBTestSupport.h"

namespace {

using QDBTest::CodeOf;

// One Integer field; records are 1 + 4 bytes.
struct TIntRecords {
  // Offsets must be computed before Record or a test asks for the buffer size.
  TIntRecords() {
    Defs.Add("V", aftInteger);
    Defs.RecalcFieldOffsets();
  }
  // Builds a full record image through a temporary field manager. The manager takes a pointer to
  // non-const definitions, hence the cast in this const method.
  std::vector<uint8_t> Record(int32_t aValue) const {
    std::vector<uint8_t> r(Defs.GetMemoryRecordBufferSize(), 0);
    TQDBBaseFieldManager f(const_cast<TQDBFieldDefs*>(&Defs));
    TQDBVariant v;
    v.SetAsInteger(aValue);
    f.SetFieldValue(r.data(), 0, v);
    return r;
  }
  TQDBFieldDefs Defs;
};

// The live slots walked forwards with grmNext from the first position.
std::vector<int32_t> WalkSlots(TQDBNumberedRecordManager& aRecords) {
  // Answers slot numbers, not values. Each call of GetRecordBuffer starts from the position the
  // previous one left in nav, so the same nav must be used throughout, and buf has to live as long
  // as the loop because nav only points to it.
  std::vector<int32_t> out;
  std::vector<uint8_t> buf(aRecords.RecordBufferSize);
  TQDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  // Together with grmNext this makes the first call answer the first live slot rather than the one
  // after RecordID.
  nav.FirstPosition = true;
  nav.RecordBuffer = buf.data();
  for (aRecords.GetRecordBuffer(0, nav); nav.GetRecordResult == grrOK; aRecords.GetRecordBuffer(0, nav))
    out.push_back(nav.RecordID.PageNo);
  return out;
}

// Follows one table through growth, deletes, refused operations and slot reuse. Record numbers
// count live records from 1, while slots keep their place.
TEST(MemoryRecordManager, DeletesKeepCountsNumbersAndTheNextSlotRight) {
  TIntRecords t;
  // A small allocation step, so that the table grows several times and the
  // delete flags cross byte boundaries.
  TQDBMemoryRecordManager m(t.Defs.GetMemoryRecordBufferSize(), &t.Defs, 3);
  for (int32_t i = 0; i < 20; ++i) {
    TQDBPageItemID id;
    ASSERT_TRUE(m.AddRecord(0, t.Record(i).data(), id));
    // The slot number is carried in PageNo, and the item number is 0.
    EXPECT_EQ(id, (TQDBPageItemID{i, 0}));
  }
  EXPECT_TRUE(m.NoRecordsDeleted());
  EXPECT_EQ(m.GetRecNo({7, 0}), 8);
  // Slots 0 and 19 are the ends, so the first and last live slots move to 1 and 18. Slots 7 and 8
  // lie on both sides of a byte boundary of the delete flags, and 15 is the end of the second
  // byte. This leaves 20 - 5 = 15 records.
  for (int32_t slot : {0, 7, 8, 15, 19}) ASSERT_TRUE(m.DeleteRecord(0, {slot, 0})) << slot;
  EXPECT_EQ(m.RecordCount, 15);
  EXPECT_EQ(m.FirstRecordID(), 1);
  EXPECT_EQ(m.LastRecordID(), 18);

  // Numbers skip deleted slots and map both ways.
  const std::vector<int32_t> live = WalkSlots(m);
  ASSERT_EQ(live.size(), 15u);
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(m.GetRecNo({live[i], 0}), int64_t(i) + 1);
    EXPECT_EQ(m.GetRecordIDByRecNo(int64_t(i) + 1), (TQDBPageItemID{live[i], 0}));
  }
  // A deleted slot and one past the end both have no number and give -1. The reverse lookup of
  // number 16, one above the count, raises an error instead.
  EXPECT_EQ(m.GetRecNo({8, 0}), -1);
  EXPECT_EQ(m.GetRecNo({500, 0}), -1);
  EXPECT_EQ(CodeOf([&] { m.GetRecordIDByRecNo(16); }), 20113);

  // Refused deletes change nothing: a deleted slot, one outside first..last.
  const int32_t state = m.TableState;
  for (int32_t slot : {7, 0, 19, 40, -1}) EXPECT_FALSE(m.DeleteRecord(0, {slot, 0})) << slot;
  EXPECT_FALSE(m.UpdateRecord(0, t.Record(1).data(), {8, 0}));
  EXPECT_EQ(m.TableState, state);
  EXPECT_EQ(m.RecordCount, 15);

  // The last record deleted, the next one takes the slot after the highest
  // live one (the deleted slot 19 is the first one free above it).
  TQDBPageItemID id;
  ASSERT_TRUE(m.AddRecord(0, t.Record(99).data(), id));
  EXPECT_EQ(id.PageNo, 19);
  ASSERT_TRUE(m.DeleteRecord(0, {19, 0}));
  // With 19 and 18 gone the highest live slot is 17, so the next record takes 18. The holes at 0,
  // 7, 8 and 15 are not filled. The count goes 15, 16, 15, 14, 15.
  ASSERT_TRUE(m.DeleteRecord(0, {18, 0}));
  ASSERT_TRUE(m.AddRecord(0, t.Record(100).data(), id));
  EXPECT_EQ(id.PageNo, 18);
  EXPECT_EQ(m.RecordCount, 15);
}

// Removes the records one by one, so the last delete leaves no live slot for first and last to
// move to.
TEST(MemoryRecordManager, AnEmptiedTableStartsAtSlotZeroAndAnswersEofEverywhere) {
  TIntRecords t;
  TQDBMemoryRecordManager m(t.Defs.GetMemoryRecordBufferSize(), &t.Defs, 4);
  TQDBPageItemID id;
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(m.AddRecord(0, t.Record(i).data(), id));
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(m.DeleteRecord(0, {i, 0}));
  EXPECT_EQ(m.RecordCount, 0);
  EXPECT_FALSE(m.DeleteRecord(0, {0, 0}));
  for (TQDBGetRecordMode mode : {grmCurrent, grmNext, grmPrior}) {
    TQDBNavigationInfo nav;
    nav.GetRecordMode = mode;
    // Points at a slot that was used but is now deleted. With no live record in either direction,
    // each mode has to end with EOF rather than return the old bytes.
    nav.RecordID = {1, 0};
    m.GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrEOF) << int(mode);
  }
  // Once no record is live, numbering starts again at slot 0, not after the highest slot used
  // before.
  ASSERT_TRUE(m.AddRecord(0, t.Record(5).data(), id));
  EXPECT_EQ(id.PageNo, 0);
  EXPECT_EQ(m.GetRecNo(id), 1);
  // A record size of zero is refused by the constructor.
  EXPECT_EQ(CodeOf([&] { TQDBMemoryRecordManager bad(0, nullptr); }), 10011);
}

// Pages get the lowest free number, here 0 to 2. Each page added or fetched is given back with
// PutPage when the test is done with it, before the changes are applied or cancelled.
TEST(MemoryPageManager, NumbersAreReusedAndCommittedPagesSurviveAStreamRoundTrip) {
  TQDBMemoryPageManager pm;
  TQDBPage* a = pm.AddPage(0, ptTableIndex);
  TQDBPage* b = pm.AddPage(0, ptTableIndex);
  TQDBPage* c = pm.AddPage(0, ptTableIndex);
  EXPECT_EQ(a->PageNo(), 0);
  EXPECT_EQ(c->PageNo(), 2);
  std::memset(b->Data(), 0xB1, b->DataSize());
  std::memset(c->Data(), 0xC1, c->DataSize());
  pm.PutPage(a);
  pm.PutPage(b);
  pm.PutPage(c);
  pm.ApplyChanges(0);
  // The removal is applied next, which leaves two pages, 1 and 2, and makes number 0 free for the
  // following AddPage.
  pm.RemovePage(0, 0);
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.AllocatedPageCount(), 2);
  TQDBPage* again = pm.AddPage(0, ptTableIndex);
  EXPECT_EQ(again->PageNo(), 0);
  pm.PutPage(again);
  // Uncommitted: dropped, and the number is free again.
  pm.CancelChanges(0);
  EXPECT_FALSE(pm.IsAllocated(0));

  TQDBMemoryStream stream;
  // At this point pages 1 and 2 are committed and 0 is free, and the stream has to carry that gap.
  pm.SaveToStream(&stream);
  TQDBMemoryPageManager copy;
  // Saving leaves the position at the end, so it has to be set back before loading.
  stream.SetPosition(0);
  copy.LoadFromStream(&stream);
  EXPECT_EQ(copy.AllocatedPageCount(), 2);
  EXPECT_FALSE(copy.IsAllocated(0));
  // The page is found under its old number 2, although only two pages exist, and a byte from its
  // middle shows that the content came along.
  TQDBPage* p = copy.GetPage(0, 2, ptTableIndex);
  EXPECT_EQ(p->Data()[100], 0xC1);
  copy.PutPage(p);
  // A cut stream is refused, not read past its end.
  TQDBMemoryStream cut;
  // Ten bytes short of the full stream, so loading has to notice the end inside the data and raise
  // its error.
  cut.Write(stream.Memory(), stream.GetSize() - 10);
  cut.SetPosition(0);
  TQDBMemoryPageManager broken;
  EXPECT_EQ(CodeOf([&] { broken.LoadFromStream(&cut); }), 20189);
}

// Notes (ID AUTOINC, Name STRING(20), Body BLOB) with an index on Name, as
// a memory table in a database object of its own.
class MemoryTableTest : public ::testing::Test {
protected:
  // A session without sequences: it answers that it has no last value and ignores what it is told,
  // so the IDs in these tests come from the table's own counters.
  class TSession : public TQDBSessionContext {
  public:
    int32_t SessionID() const override { return 0; }
    bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
    void SetSequenceLastValue(int32_t, int64_t) override {}
  };

  // Creating the table also leaves FCursor open on it, so tests can insert at once. Further
  // cursors have to call OpenTable.
  void SetUp() override {
    TQDBFieldDefs f;
    f.Add("ID", aftAutoIncInteger);
    f.Add("Name", aftString, 20);
    f.Add("Body", aftBlob);
    TQDBIndexDefs idx;
    TQDBIndexDef& byName = idx.AddCreated();
    byName.SetName("ByName");
    byName.AddColumn("Name");
    FCursor = NewCursor();
    FCursor->CreateTable(f, &idx, nullptr);
  }
  // Each cursor is built on the table data the database holds under this name, so all of them see
  // the same records.
  std::unique_ptr<TQDBTableDataCursor> NewCursor() {
    return std::make_unique<TQDBTableDataCursor>(&FDatabase.FindOrAddTable("Notes"), &FSession);
  }
  static void SetName(TQDBCursor& c, const std::string& aName) {
    TQDBVariant v;
    v.SetAsAnsiString(aName);
    c.SetFieldValue(v, 1, true);
  }
  static std::string Name(TQDBCursor& c) {
    TQDBVariant v;
    c.GetFieldValue(v, 1, true);
    return v.IsNull() ? "<null>" : v.AsAnsiString();
  }
  // Call it between InternalInsert or InternalEdit and InternalPost, with aToInsert telling which
  // of the two it is. The stream belongs to the cursor and must not be used after
  // InternalCloseBLOB.
  static void WriteBody(TQDBCursor& c, const std::string& aBytes, bool aToInsert) {
    auto* s = c.InternalCreateBlobStream(aToInsert, !aToInsert, 2, bomWrite, false);
    s->Write(aBytes.data(), int64_t(aBytes.size()));
    c.InternalCloseBLOB(2);
  }
  // Reads the body of the cursor's current record. An absent or empty value has size 0 and gives
  // an empty string without a read.
  static std::string ReadBody(TQDBCursor& c) {
    auto* s = c.InternalCreateBlobStream(false, false, 2, bomRead, true);
    std::string out(size_t(s->GetSize()), '\0');
    if (!out.empty()) EXPECT_EQ(s->Read(out.data(), int64_t(out.size())), int64_t(out.size()));
    c.InternalCloseBLOB(2);
    return out;
  }
  static void Insert(TQDBCursor& c, const std::string& aName, const std::string& aBody) {
    c.InternalInsert();
    SetName(c, aName);
    if (!aBody.empty()) WriteBody(c, aBody, true);
    c.InternalPost(true);
  }
  // InternalFirst places the cursor before the first record, so the first grmNext returns that
  // record. The walk leaves the cursor at the end, so a test has to position it again before
  // reading a record.
  static std::vector<std::string> Names(TQDBCursor& c) {
    std::vector<std::string> out;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) out.push_back(Name(c));
    return out;
  }
  // The pattern repeats after 23 bytes, so a piece of the value that lands in the wrong place
  // shows unless it is shifted by a multiple of 23.
  static std::string Big(char aSeed, size_t aSize) {
    std::string s(aSize, '\0');
    for (size_t i = 0; i < aSize; ++i) s[i] = char(aSeed + i % 23);
    return s;
  }

  // Declared before FCursor, as is the database, so that the cursor is destroyed first while both
  // still exist.
  TSession FSession;
  TQDBMemoryDatabaseData FDatabase;
  std::unique_ptr<TQDBTableDataCursor> FCursor;
};

// Follows the same four records in insertion order and in index order, through an edit, a delete
// and a second cursor.
TEST_F(MemoryTableTest, RecordsAndBlobsReadBackThroughEveryOrderAndAfterEditsAndDeletes) {
  TQDBCursor& c = *FCursor;
  // Small and large values (the large one spans several pages).
  Insert(c, "carol", "short body");
  Insert(c, "alice", Big('a', 30000));
  Insert(c, "bob", "");
  Insert(c, "dave", Big('d', 5000));
  EXPECT_EQ(Names(c), (std::vector<std::string>{"carol", "alice", "bob", "dave"}));
  c.SetIndexName("ByName");
  EXPECT_EQ(Names(c), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  // First in name order is alice, whose body is the large one, although she was inserted second.
  EXPECT_EQ(ReadBody(c), Big('a', 30000));
  EXPECT_EQ(c.GetRecNo(), 1);

  // Edit a body and a name; the index follows.
  c.InternalEdit();
  SetName(c, "erin");
  WriteBody(c, "replaced", false);
  c.InternalPost(false);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"bob", "carol", "dave", "erin"}));
  // Record numbers follow the active index: after the rename erin sorts last and is number 4.
  c.SetRecNo(4);
  EXPECT_EQ(Name(c), "erin");
  EXPECT_EQ(ReadBody(c), "replaced");

  // Deletes keep counts and numbers right; BLOB pages go with the records.
  TQDBTableData& table = *FDatabase.FindTable("Notes");
  const int32_t pagesWithBodies = static_cast<TQDBMemoryPageManager*>(table.PageManager())->AllocatedPageCount();
  c.SetRecNo(3);
  ASSERT_EQ(Name(c), "dave");
  c.InternalDelete();
  // Deleting dave leaves the cursor placed so that the next record is the one that followed him.
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(Name(c), "erin");
  EXPECT_EQ(c.GetRecordCount(), 3);
  // The 5000 bytes of dave's body must have given their pages back, so fewer pages are allocated
  // than before the delete.
  EXPECT_LT(static_cast<TQDBMemoryPageManager*>(table.PageManager())->AllocatedPageCount(), pagesWithBodies);
  c.SetIndexName("");
  // In insertion order erin still stands where alice was, second: an edit keeps the record in its
  // slot.
  EXPECT_EQ(Names(c), (std::vector<std::string>{"carol", "erin", "bob"}));
  c.InternalFirst();
  c.GetRecordBuffer(grmNext);
  c.GetRecordBuffer(grmNext);
  EXPECT_EQ(c.GetRecNo(), 2);
  EXPECT_EQ(ReadBody(c), "replaced");

  // A second cursor sees the same table; the key search works on it.
  auto other = NewCursor();
  other->OpenTable();
  other->SetIndexName("ByName");
  // The key buffer is initialised before the value is put in, and the field count tells the search
  // how many key fields to compare.
  other->InternalInitKeyBuffer(other->KeyBuffer());
  TQDBVariant key;
  key.SetAsAnsiString("carol");
  other->SetFieldValue(key, 1, true, other->KeyBuffer());
  other->SetKeyFieldCount(1);
  ASSERT_TRUE(other->FindKey(scEqual));
  EXPECT_EQ(ReadBody(*other), "short body");
  EXPECT_EQ(other->GetRecordCount(), 3);
}

// The index on ID descending is made on request, stays active while the table is emptied, and must
// serve the record inserted afterwards.
TEST_F(MemoryTableTest, AutoincrementsTemporaryIndexesAndEmptying) {
  TQDBTableDataCursor& c = *FCursor;
  for (const char* n : {"x", "y", "z"}) Insert(c, n, n);
  EXPECT_EQ(c.LastAutoincValue(0), 3);
  bool created = false;
  const std::string name = c.FindOrCreateIndex({"ID"}, {"DESC"}, {"CASE"}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
  // The same fields, direction and case setting find the index made before: the name is the same
  // and created turns false.
  EXPECT_EQ(c.FindOrCreateIndex({"ID"}, {"DESC"}, {"CASE"}, created), name);
  EXPECT_FALSE(created);
  c.SetIndexName(name);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"z", "y", "x"}));

  // Emptying removes records, index entries and BLOB values and also restarts the autoincrement,
  // so the next record gets ID 1 instead of 4.
  c.EmptyTable();
  EXPECT_EQ(c.GetRecordCount(), 0);
  c.InternalFirst();
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
  Insert(c, "again", Big('q', 9000));
  EXPECT_EQ(Names(c), (std::vector<std::string>{"again"}));
  c.InternalFirst();
  c.GetRecordBuffer(grmNext);
  EXPECT_EQ(ReadBody(c), Big('q', 9000));
  TQDBVariant id;
  c.GetFieldValue(id, 0, true);
  EXPECT_EQ(id.AsInteger(), 1);
}

// Creation fails without fields, and also for a name that is already in use.
TEST_F(MemoryTableTest, TablesWithoutFieldsOrNamedTwiceAreRefused) {
  TQDBFieldDefs none;
  TQDBTableDataCursor empty(&FDatabase.FindOrAddTable("Empty"), &FSession);
  EXPECT_EQ(CodeOf([&] { empty.CreateTable(none, nullptr, nullptr); }), 10025);
  // The entry made by FindOrAddTable remains, but the failed creation must not mark it as created.
  EXPECT_FALSE(FDatabase.FindTable("Empty")->IsCreated());
  TQDBTemporaryDatabaseData temp;
  TQDBTableDataCursor scratch(&temp.FindOrAddTable("Scratch"), &FSession);
  EXPECT_EQ(CodeOf([&] { scratch.CreateTable(none, nullptr, nullptr); }), 10132);

  TQDBFieldDefs f;
  f.Add("A", aftInteger);
  // Table names ignore case: "notes" finds the existing table Notes, and creating that again is
  // refused.
  TQDBTableDataCursor again(&FDatabase.FindOrAddTable("notes"), &FSession);
  EXPECT_EQ(CodeOf([&] { again.CreateTable(f, nullptr, nullptr); }), 30451);
  std::vector<std::string> tables;
  FDatabase.GetTablesList(tables);
  // Only created tables are listed, so "Empty" does not appear although it has an entry.
  EXPECT_EQ(tables, (std::vector<std::string>{"Notes"}));
  // Open cursors keep the table; closed, it can go.
  EXPECT_EQ(CodeOf([&] { FDatabase.RemoveTable("Notes"); }), 20017);
  // With the only open cursor closed, the removal that was refused just before goes through.
  FCursor->CloseTable();
  FDatabase.RemoveTable("Notes");
  EXPECT_EQ(FDatabase.FindTable("Notes"), nullptr);
  FCursor.reset();
}

}  // namespace
