// The local cursor over a disk table: record operations with BLOB streams,
// what a failed operation leaves behind, and two cursors on one table.
#include <gtest/gtest.h>

#include <cstring>

#include "BTreeTestUtil.h"
#include "QDBCursorLocal.h"
#include "QDBFaultFS.h"
#include "QDBTestSupport.h"

namespace {

using TSession = TConnectedSessionContext;

using QDBTest::CodeOf;

// Notes (ID AUTOINC, Name STRING(20) NOT NULL, Body BLOB) with a unique
// index on Name.
class CursorLocalTest : public TDiskFileTest {
protected:
  void SetUp() override {
    TDiskFileTest::SetUp();
    FFile = Path("notes.qdb");
    TQDBDiskDatabaseData(FFile).CreateDatabase();
    Connect();
    TQDBFieldDefs f;
    f.Add("ID", aftAutoIncInteger);
    f.Add("Name", aftString, 20);
    f.Add("Body", aftBlob);
    TQDBIndexDefs idx;
    TQDBIndexDef& byName = idx.AddCreated();
    byName.SetName("ByName");
    byName.Unique = true;
    byName.AddColumn("Name");
    TQDBConstraintDefs cons;
    cons.AddNotNull("NN_Name", "Name");
    cons.AddUnique("UQ_Name", "ByName", {"Name"});
    TQDBTableCursorState creator;
    creator.SessionID = FSessionObj.SessionID;
    FTable->CreateTable(creator, f, &idx, &cons);
  }
  void TearDown() override {
    Disconnect();
    TDiskFileTest::TearDown();
  }
  void Connect(bool aReadOnly = false) {
    FData = std::make_unique<TQDBDiskDatabaseData>(FFile);
    FSessionObj = TQDBDatabaseSession();
    FSessionObj.ReadOnly = aReadOnly;
    FData->ConnectSession(&FSessionObj);
    FContext = std::make_unique<TSession>(FSessionObj);
    FTable = std::make_unique<TQDBDiskTableData>(FData.get(), "Notes");
  }
  void Disconnect() {
    FCursors.clear();
    FTable.reset();
    if (FData) FData->DisconnectSession(&FSessionObj);
    FData.reset();
  }
  TQDBDiskTableCursor& NewCursor(const std::string& aIndex = {}) {
    FCursors.push_back(std::make_unique<TQDBDiskTableCursor>(FTable.get(), FContext.get()));
    TQDBDiskTableCursor& c = *FCursors.back();
    c.OpenTable();
    c.SetIndexName(aIndex);
    return c;
  }
  static void SetName(TQDBCursor& c, const char* aName) {
    TQDBVariant v;
    if (aName) v.SetAsAnsiString(aName);
    c.SetFieldValue(v, 1, true);
  }
  static std::string Name(TQDBCursor& c) {
    TQDBVariant v;
    c.GetFieldValue(v, 1, true);
    return v.IsNull() ? "<null>" : v.AsAnsiString();
  }
  static int32_t ID(TQDBCursor& c) {
    TQDBVariant v;
    c.GetFieldValue(v, 0, true);
    return v.AsInteger();
  }
  static void WriteBody(TQDBCursor& c, const std::string& aBytes, bool aToInsert) {
    auto* s = c.InternalCreateBlobStream(aToInsert, !aToInsert, 2, bomWrite, false);
    s->Write(aBytes.data(), int64_t(aBytes.size()));
    c.InternalCloseBLOB(2);
  }
  static std::string ReadBody(TQDBCursor& c) {
    auto* s = c.InternalCreateBlobStream(false, false, 2, bomRead, true);
    std::string out(size_t(s->GetSize()), '\0');
    if (!out.empty()) {
      EXPECT_EQ(s->Read(out.data(), int64_t(out.size())), int64_t(out.size()));
    }
    c.InternalCloseBLOB(2);
    return out;
  }
  void Insert(TQDBCursor& c, const char* aName, const std::string& aBody) {
    c.InternalInsert();
    SetName(c, aName);
    if (!aBody.empty()) WriteBody(c, aBody, true);
    c.InternalPost(true);
  }
  std::vector<std::string> Names(TQDBCursor& c) {
    std::vector<std::string> out;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) out.push_back(Name(c));
    return out;
  }
  int64_t UsedPages() {
    int64_t used = 0, free = 0;
    FData->PageManager()->FreeSpaceManager()->CountPages(used, free);
    return used;
  }

  std::string FFile;
  std::unique_ptr<TQDBDiskDatabaseData> FData;
  TQDBDatabaseSession FSessionObj;
  std::unique_ptr<TSession> FContext;
  std::unique_ptr<TQDBDiskTableData> FTable;
  std::vector<std::unique_ptr<TQDBDiskTableCursor>> FCursors;
};

TEST_F(CursorLocalTest, PostedRecordsAndBlobsSurviveReopeningAndDeleteFreesTheirPages) {
  TQDBDiskTableCursor& c = NewCursor("ByName");
  const int64_t emptyPages = UsedPages();
  const std::string large(20000, 'L');
  Insert(c, "beta", "small body");
  // After the post the cursor shows the stored record, autoincrement value
  // included.
  EXPECT_EQ(ID(c), 1);
  EXPECT_EQ(Name(c), "beta");
  Insert(c, "alpha", large);
  EXPECT_EQ(ID(c), 2);
  Insert(c, "gamma", "");
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(c.GetRecNo(), 3);

  // Edit: a small body becomes a large one, a large one small.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(Name(c), "alpha");
  c.InternalEdit();
  WriteBody(c, "now small", false);
  c.InternalPost(false);
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  c.InternalEdit();
  WriteBody(c, large, false);
  c.InternalPost(false);

  Disconnect();
  Connect();
  TQDBDiskTableCursor& d = NewCursor("ByName");
  EXPECT_EQ(Names(d), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  const std::vector<std::string> bodies{"now small", large, ""};
  d.InternalFirst();
  for (const std::string& body : bodies) {
    ASSERT_EQ(d.GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(ReadBody(d), body) << Name(d);
  }
  EXPECT_EQ(d.LastAutoincValue(0), 3);
  EXPECT_TRUE(FTable->CheckTable(FSessionObj.SessionID).empty());

  // Deleting every record gives back the pages of their BLOBs.
  d.InternalFirst();
  while (d.GetRecordBuffer(grmNext) == grrOK) d.InternalDelete();
  EXPECT_EQ(d.GetRecordCount(), 0);
  EXPECT_LE(UsedPages(), emptyPages + 1) << "a record page may stay";
  EXPECT_EQ(d.BlobManager()->CacheEntryCount(), 0);
}

// A failed post leaves the file and the edited record as they were.
TEST_F(CursorLocalTest, ARecordWithoutItsNotNullFieldIsRefusedWithTheConstraintsMessage) {
  TQDBDiskTableCursor& c = NewCursor("ByName");
  Insert(c, "taken", "first");
  // Refused as -8 with its message; the autoincrement counter does not
  // move.
  c.InternalInsert();
  WriteBody(c, std::string(9000, 'b'), true);
  try {
    c.InternalPost(true);
    ADD_FAILURE() << "posted a record without a name";
  } catch (const EQDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_NE(e.ErrorMessage().find("NN_Name"), std::string::npos) << e.ErrorMessage();
  }
  TQDBVariant id;
  c.GetFieldValue(id, 0, true);
  EXPECT_TRUE(id.IsNull());
  SetName(c, "fresh");
  c.InternalPost(true);
  EXPECT_EQ(ID(c), 2);
}

// So is a duplicate name; the BLOB written for the record is still in it,
// and the same record posts once it is named anew.
TEST_F(CursorLocalTest, ARefusedDuplicateKeepsItsBlobAndPostsOnceRenamed) {
  TQDBDiskTableCursor& c = NewCursor("ByName");
  Insert(c, "taken", "first");
  const std::string body(9000, 'b');
  c.InternalInsert();
  WriteBody(c, body, true);
  SetName(c, "taken");
  const int64_t pages = UsedPages();
  EXPECT_EQ(CodeOf([&] { c.InternalPost(true); }), -8);
  EXPECT_EQ(UsedPages(), pages);
  EXPECT_EQ(c.GetRecordCount(), 1);
  SetName(c, "fresh");
  c.InternalPost(true);
  EXPECT_EQ(ID(c), 2);
  EXPECT_EQ(ReadBody(c), body);
}

TEST_F(CursorLocalTest, CancellingAnInsertGoesBackToTheRecordTheCursorStoodOn) {
  TQDBDiskTableCursor& c = NewCursor("ByName");
  Insert(c, "taken", "first");
  Insert(c, "fresh", std::string(9000, 'b'));
  c.InternalInsert();
  SetName(c, "never");
  WriteBody(c, "dropped", true);
  c.InternalCancel(true);
  EXPECT_EQ(Name(c), "fresh");
  EXPECT_EQ(Names(c), (std::vector<std::string>{"fresh", "taken"}));
  EXPECT_EQ(c.BlobManager()->CacheEntryCount(), 0);
}

// The commit itself fails (the disk refuses a write), after the BLOB was
// handed to the table: the record keeps it, and posts once the disk is
// back.
TEST_F(CursorLocalTest, ARecordWhoseCommitFailedKeepsItsBlobAndPostsOnceTheDiskIsBack) {
  TQDBDiskTableCursor& c = NewCursor("ByName");
  Insert(c, "taken", "first");
  Insert(c, "fresh", std::string(9000, 'b'));
  // A small value: it joins a BLOB page the file already has, so nothing
  // is written before the commit.
  const std::string late = "late body";
  c.InternalInsert();
  SetName(c, "late");
  WriteBody(c, late, true);
  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  int32_t failed = 0;
  {
    QDBTest::TScopedFileSystem use(fault);
    fault.Arm(QDBFaultOp(fopWrite), 1, faFail, true);
    failed = CodeOf([&] { c.InternalPost(true); });
    fault.Disarm();
  }
  EXPECT_NE(failed, 0);
  EXPECT_EQ(c.GetRecordCount(), 2);
  c.InternalPost(true);
  Disconnect();
  Connect();
  TQDBDiskTableCursor& r = NewCursor("ByName");
  EXPECT_EQ(Names(r), (std::vector<std::string>{"fresh", "late", "taken"}));
  r.InternalFirst();
  r.GetRecordBuffer(grmNext);
  r.GetRecordBuffer(grmNext);
  EXPECT_EQ(ReadBody(r), late);
  EXPECT_TRUE(FTable->CheckTable(FSessionObj.SessionID).empty());
}

TEST_F(CursorLocalTest, ASecondCursorChangesTheRecordTheFirstStandsOn) {
  TQDBDiskTableCursor& a = NewCursor("ByName");
  TQDBDiskTableCursor& b = NewCursor();
  for (const char* n : {"a", "b", "c", "d"}) Insert(b, n, "");
  // a sees only names after "a", through its record bitmap.
  a.SetFilterRecord([](TQDBCursor& aC, const uint8_t* aRec) {
    TQDBVariant v;
    aC.FieldManager().GetFieldValue(aRec, 1, v);
    return v.AsAnsiString() > "a";
  });
  EXPECT_EQ(a.GetRecordCount(), 3);

  // b changes the record a is editing: a's post is refused (-4), and when
  // b deletes it, with -6; a's delete of a vanished record gives -7.
  a.InternalFirst();
  ASSERT_EQ(a.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(Name(a), "b");
  a.InternalEdit();
  b.InternalFirst();
  ASSERT_EQ(b.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(b.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(Name(b), "b");
  b.InternalEdit();
  SetName(b, "bb");
  b.InternalPost(false);
  SetName(a, "b2");
  EXPECT_EQ(CodeOf([&] { a.InternalPost(false); }), -4);
  a.InternalCancel(false);
  EXPECT_EQ(Name(a), "bb");
  a.InternalEdit();
  b.InternalDelete();
  EXPECT_EQ(CodeOf([&] { a.InternalPost(false); }), -6);
  // Cancelling shows the record as it was when the edit began.
  a.InternalCancel(false);
  EXPECT_EQ(Name(a), "bb");
  EXPECT_EQ(CodeOf([&] { a.InternalDelete(); }), -7);

  // a continues from where the deleted record stood, and its view counts
  // what b inserted.
  ASSERT_EQ(a.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(Name(a), "c");
  Insert(b, "e", "");
  EXPECT_EQ(a.GetRecordCount(), 3);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"c", "d", "e"}));

  // A record a posts itself that its view hides is not counted.
  Insert(a, "0", "");
  EXPECT_EQ(a.GetRecordCount(), 3);
}

TEST_F(CursorLocalTest, StreamsAndReadOnlyCursorsRefuseWhatTheyCannotDo) {
  TQDBDiskTableCursor& c = NewCursor();
  Insert(c, "x", "body");
  c.InternalEdit();
  c.InternalCreateBlobStream(false, true, 2, bomWrite, false);
  EXPECT_EQ(CodeOf([&] { c.InternalCreateBlobStream(false, true, 2, bomReadWrite, false); }), 10115);
  EXPECT_NE(c.InternalCreateBlobStream(false, true, 2, bomRead, false), nullptr);
  EXPECT_EQ(CodeOf([&] { c.InternalCreateBlobStream(false, true, 3, bomRead, false); }), 20191);
  c.InternalCancel(false);
  EXPECT_TRUE(c.BLOBStreams().empty());
  EXPECT_EQ(ReadBody(c), "body");
  // The value just read stays loaded in the record; the record is still
  // the stored one and can be deleted.
  ASSERT_NE(c.BlobManager()->CacheEntry(c.CurrentRecordBuffer(), 2), nullptr);
  c.InternalDelete();
  EXPECT_EQ(c.GetRecordCount(), 0);
  Insert(c, "x", "body");

  FCursors.push_back(std::make_unique<TQDBDiskTableCursor>(FTable.get(), FContext.get()));
  TQDBDiskTableCursor& r = *FCursors.back();
  r.OpenTable(false, true);
  ASSERT_EQ(r.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CodeOf([&] { r.InternalDelete(); }), 10069);
  r.InternalEdit();
  EXPECT_EQ(CodeOf([&] { r.InternalPost(false); }), 10032);
  // An exclusive open waits for no one: the table is in use.
  FCursors.push_back(std::make_unique<TQDBDiskTableCursor>(FTable.get(), FContext.get()));
  EXPECT_EQ(CodeOf([&] { FCursors.back()->OpenTable(true); }), 20242);
}

}  // namespace
