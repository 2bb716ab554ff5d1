// Temporary tables and the temporary page manager: filling past the memory
// shares with small limits, temporary files disabled, append-only refusals,
// failing and private temporary files, and disk tables' temporary indexes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BTreeTestUtil.h"
#include "QDBCursorLocal.h"
#include "QDBExcept.h"
#include "QDBFaultFS.h"
#include "QDBTempEngine.h"
#include "QDBTestSupport.h"

namespace {

using QDBTest::CodeOf;

// Tests storage that spills from memory into temporary files. The first group fills a temporary
// table through a cursor, with limits small enough to be passed, and reads every row and blob back
// in both orders. The next tests drive the record and page managers directly, with a file system
// that fails on demand; it is set globally, so the old one is put back afterwards. The last group
// adds temporary indexes to a disk table and checks that they follow commits and rollbacks but
// leave the database file as it was. This session class gives the cursor a fixed session number
// and no sequence values.
class TSession : public TQDBSessionContext {
public:
  int32_t SessionID() const override { return 3; }
  bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
  void SetSequenceLastValue(int32_t, int64_t) override {}
};

// The temporary files this process holds open: /proc/self/fd entries
// whose target names one of ours ("qdbtmp..."), with their mode and whether
// the name is gone from the folder.
struct TOpenTempFile {
  // The link text as the system reports it. Linux appends "(deleted)" once the file's name is
  // gone, which the first test looks for.
  std::string Target;
  mode_t Mode = 0;
};
std::vector<TOpenTempFile> OpenTempFiles() {
  std::vector<TOpenTempFile> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    // A descriptor can disappear during the walk, so one whose link cannot be read is skipped.
    if (ec || target.find("/qdbtmp") == std::string::npos) continue;
    struct stat st {};
    // Goes through the /proc link to the open file itself, so it works although the name no longer
    // exists.
    if (::stat(e.path().c_str(), &st) != 0) continue;
    out.push_back({target, st.st_mode & 0777});
  }
  return out;
}

// Rows (N INTEGER, Label STRING(30), Data BLOB) with an index on Label
// descending, in a temporary table with the given shares.
class TemporaryTableTest : public ::testing::Test {
protected:
  void Create(const TQDBTemporaryLimits& aLimits, bool aDisableTempFiles) {
    // The limits are in place before the table is made, and the switch for temporary files is set
    // before CreateTable.
    FDatabase.SetLimits(aLimits);
    FCursor = std::make_unique<TQDBTableDataCursor>(&FDatabase.FindOrAddTable("Result"), &FSession);
    FCursor->SetDisableTempFiles(aDisableTempFiles);
    TQDBFieldDefs f;
    f.Add("N", aftInteger);
    f.Add("Label", aftString, 30);
    f.Add("Data", aftBlob);
    TQDBIndexDefs idx;
    TQDBIndexDef& byLabel = idx.AddCreated();
    byLabel.SetName("ByLabel");
    byLabel.AddColumn("Label", true);
    FCursor->CreateTable(f, &idx, nullptr);
  }
  // Requires Create to have run, as the table looked up by name is used without a null check.
  TQDBTemporaryTableData& Table() { return static_cast<TQDBTemporaryTableData&>(*FDatabase.FindTable("Result")); }
  // Adding 100000 keeps the number at six digits, so text order equals number order: "row 100009"
  // sorts before "row 100010", while "row 9" would sort after "row 10".
  static std::string Label(int32_t i) { return "row " + std::to_string(100000 + i); }
  static std::string Body(int32_t i) {
    // Every tenth value spans several pages; the others are small.
    std::string s(size_t(i % 10 == 0 ? 9000 + i : 20 + i % 50), '\0');
    // The text starts at a letter that depends on i, so neighbouring records differ. For i = 57
    // the size is 20 + 7 = 27 and the first letter is F, since 57 % 26 = 5.
    for (size_t k = 0; k < s.size(); ++k) s[k] = char('A' + (i + k) % 26);
    return s;
  }
  // Adds one row the way a caller would: start the insert, set the fields, write the blob, close
  // it and only then post.
  void Append(int32_t i) {
    TQDBCursor& c = *FCursor;
    c.InternalInsert();
    TQDBVariant v;
    v.SetAsInteger(i);
    c.SetFieldValue(v, 0, true);
    TQDBVariant label;
    label.SetAsAnsiString(Label(i));
    c.SetFieldValue(label, 1, true);
    const std::string b = Body(i);
    auto* s = c.InternalCreateBlobStream(true, false, 2, bomWrite, false);
    s->Write(b.data(), int64_t(b.size()));
    c.InternalCloseBLOB(2);
    c.InternalPost(true);
  }
  int32_t N() {
    TQDBVariant v;
    FCursor->GetFieldValue(v, 0, true);
    return v.AsInteger();
  }
  std::string ReadData() {
    auto* s = FCursor->InternalCreateBlobStream(false, false, 2, bomRead, true);
    std::string out(size_t(s->GetSize()), '\0');
    // An empty value has no bytes to read, so the read is skipped.
    if (!out.empty()) EXPECT_EQ(s->Read(out.data(), int64_t(out.size())), int64_t(out.size()));
    // Closes the stream before the cursor moves on to the next record.
    FCursor->InternalCloseBLOB(2);
    return out;
  }
  // Every record in insertion order, then along the index backwards from
  // the end, each with its value.
  void ExpectAll(int32_t aCount) {
    // Leaves the cursor on index ByLabel, which is why the natural order is selected first on each
    // call.
    TQDBCursor& c = *FCursor;
    c.SetIndexName("");
    c.InternalFirst();
    for (int32_t i = 0; i < aCount; ++i) {
      ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK) << i;
      ASSERT_EQ(N(), i);
      ASSERT_EQ(ReadData(), Body(i)) << i;
      ASSERT_EQ(c.GetRecNo(), i + 1);
    }
    EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
    EXPECT_EQ(c.GetRecordCount(), aCount);
    c.SetIndexName("ByLabel");
    c.InternalLast();
    for (int32_t i = 0; i < aCount; ++i) {
      // The index is descending, so walking it backwards from the end gives the rows in ascending
      // order again.
      ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK) << i;
      ASSERT_EQ(N(), i);
    }
    EXPECT_EQ(c.GetRecordBuffer(grmPrior), grrBOF);
    c.SetRecNo(aCount / 2);
    // Record number p along the descending index is row aCount - p. With three rows, number 1 is
    // row 2; with 400, number 200 is row 200.
    EXPECT_EQ(N(), aCount - aCount / 2);
  }

  TSession FSession;
  // Declared before the cursor, so the cursor is destroyed first and never outlives the table it
  // refers to.
  TQDBTemporaryDatabaseData FDatabase;
  std::unique_ptr<TQDBTableDataCursor> FCursor;
};

TEST_F(TemporaryTableTest, PastItsMemorySharesEveryRecordAndBlobReadsBackFromTheFiles) {
  Create({/*records*/ 30, /*pages*/ 6}, false);
  const int32_t n = 400;
  for (int32_t i = 0; i < n; ++i) Append(i);
  TQDBTemporaryTableData& t = Table();
  // The record share is used up exactly, and the remaining records are in the file or on the page
  // being filled.
  EXPECT_EQ(t.TemporaryRecordManager()->CachedRecordCount(), 30);
  EXPECT_GT(t.TemporaryRecordManager()->FilePageCount(), 30);
  EXPECT_GT(t.TemporaryPageManager()->FilePageCount(), 0);
  // Pages that are allocated but not in the file are in memory, and there must be exactly as many
  // as the limit of 6.
  EXPECT_EQ(t.TemporaryPageManager()->AllocatedPageCount() - t.TemporaryPageManager()->FilePageCount(), 6);
  ExpectAll(n);
  // Both files are private and already gone from the folder.
  const std::vector<TOpenTempFile> files = OpenTempFiles();
  // One file for records and one for the pages that hold blobs and index entries.
  ASSERT_GE(files.size(), 2u);
  for (const TOpenTempFile& f : files) {
    // Readable and writable by the owner only.
    EXPECT_EQ(f.Mode, 0600u) << f.Target;
    EXPECT_NE(f.Target.find("(deleted)"), std::string::npos) << f.Target;
  }
  // The cursor refers to the table, so it goes before the table is removed. With their names
  // already gone, the files vanish once the table closes them.
  FCursor.reset();
  FDatabase.RemoveTable("Result");
  EXPECT_TRUE(OpenTempFiles().empty());
}

TEST_F(TemporaryTableTest, WithTemporaryFilesDisabledEverythingStaysInMemory) {
  Create({5, 2}, true);
  const int32_t n = 120;
  for (int32_t i = 0; i < n; ++i) Append(i);
  EXPECT_EQ(Table().TemporaryRecordManager()->FilePageCount(), 0);
  // Both limits are exceeded in memory, because with files disabled the shares must not make an
  // insert fail.
  EXPECT_GT(Table().TemporaryRecordManager()->CachedRecordCount(), 5);
  EXPECT_FALSE(Table().TemporaryPageManager()->HasTempPageFile());
  EXPECT_GT(Table().TemporaryPageManager()->AllocatedPageCount(), 2);
  EXPECT_TRUE(OpenTempFiles().empty());
  ExpectAll(n);
}

TEST_F(TemporaryTableTest, UpdatesAndDeletesAreRefusedAndChangeNothing) {
  Create({}, false);
  for (int32_t i = 0; i < 3; ++i) Append(i);
  TQDBCursor& c = *FCursor;
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  // Edits are refused with -9 and deletes with -10, already at the cursor.
  EXPECT_EQ(CodeOf([&] { c.InternalEdit(); }), -9);
  EXPECT_EQ(CodeOf([&] { c.InternalPost(false); }), -9);
  EXPECT_EQ(CodeOf([&] { c.InternalDelete(); }), -10);
  TQDBTableCursorState state;
  state.SessionID = 3;
  std::vector<uint8_t> rec;
  ASSERT_TRUE(Table().ReadRecord(3, c.CurrentRecordID(), rec));
  TQDBBaseFieldManager f(&Table().FieldDefs());
  TQDBVariant v;
  v.SetAsInteger(77);
  // The first row has N = 0, so a change to 77 that slipped through would show in ExpectAll.
  f.SetFieldValue(rec.data(), 0, v);
  // Below the cursor the refusal is a false result and no error, both in the table and in its
  // record manager.
  EXPECT_FALSE(Table().UpdateRecord(state, c.CurrentRecordID(), rec.data()));
  EXPECT_FALSE(Table().DeleteRecord(state, c.CurrentRecordID()));
  EXPECT_FALSE(Table().RecordManager()->UpdateRecord(3, rec.data(), c.CurrentRecordID()));
  EXPECT_FALSE(Table().RecordManager()->DeleteRecord(3, c.CurrentRecordID()));
  ExpectAll(3);
}

TEST(TemporaryFiles, AFailedWriteRaisesAndLosesNoRecord) {
  TQDBFieldDefs defs;
  defs.Add("V", aftInteger);
  defs.RecalcFieldOffsets();
  TQDBBaseFieldManager fields(&defs);
  // Two records per page, one page cached: the fifth record's page (the
  // third) goes to the file.
  TQDBTemporaryRecordManager records(defs.GetMemoryRecordBufferSize(), &defs, 2, 10, false, 2);
  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  // Returns the file system in use until now, which is kept so that it can be put back.
  TQDBFileSystem* old = QDBSetFileSystem(&fault);
  std::vector<uint8_t> rec(defs.GetMemoryRecordBufferSize(), 0);
  auto add = [&](int32_t aValue) {
    TQDBVariant v;
    v.SetAsInteger(aValue);
    fields.SetFieldValue(rec.data(), 0, v);
    TQDBPageItemID id;
    return records.AddRecord(0, rec.data(), id);
  };
  // Records 0 and 1 fill the cached page, and record 2 starts the second page.
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(add(i));
  fault.Arm(QDBFaultOp(fopWrite), 1, faFail);
  // The fourth record completes the second page, which then has to go to the file, and the first
  // write fails.
  EXPECT_EQ(CodeOf([&] { add(3); }), 10125);
  // The failed record must not be counted, or the retry below would store it twice.
  EXPECT_EQ(records.RecordCount, 3);
  fault.Disarm();
  // The same value again: the manager has to be able to go on from the state before the failure.
  ASSERT_TRUE(add(3));
  ASSERT_TRUE(add(4));
  QDBSetFileSystem(old);
  std::vector<uint8_t> buf(rec.size());
  TQDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buf.data();
  // Five records in order, with no gap and no repeat where the write failed.
  for (int32_t i = 0; i < 5; ++i) {
    records.GetRecordBuffer(0, nav);
    ASSERT_EQ(nav.GetRecordResult, grrOK) << i;
    TQDBVariant v;
    fields.GetFieldValue(buf.data(), 0, v);
    EXPECT_EQ(v.AsInteger(), i);
  }

  // A page the temporary page manager cannot write fails its commit.
  TQDBTemporaryPageManager pages(false, 1);
  // The first page fits into the memory share of one page.
  pages.PutPage(pages.AddPage(0, ptTableIndex));
  pages.ApplyChanges(0);
  TQDBFileSystem* before = QDBSetFileSystem(&fault);
  // Growing the file is made to fail as well as writing to it, so it does not matter which the
  // manager tries first.
  fault.Arm(QDBFaultOp(fopWrite) | QDBFaultOp(fopSetSize), 1, faFail, true);
  pages.PutPage(pages.AddPage(0, ptTableIndex));
  EXPECT_EQ(CodeOf([&] { pages.ApplyChanges(0); }), 10125);
  fault.Disarm();
  QDBSetFileSystem(before);
  // Once the file takes writes again the page commits and reads back.
  pages.ApplyChanges(0);
  // Drops the pages held in memory, so that the page below has to be read back.
  pages.FreeAllPages();
  TQDBPage* p = pages.GetPage(0, 1, ptTableIndex);
  EXPECT_EQ(p->PageNo(), 1);
  pages.PutPage(p);
}

// Values of a one-Integer temporary record manager, read in order.
std::vector<int32_t> Values(TQDBTemporaryRecordManager& aRecords, TQDBBaseFieldManager& aFields) {
  std::vector<int32_t> out;
  std::vector<uint8_t> buf(aRecords.RecordBufferSize);
  TQDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buf.data();
  // The first request starts before the first record, and each success moves the position on, so
  // the same object serves the whole walk.
  for (aRecords.GetRecordBuffer(0, nav); nav.GetRecordResult == grrOK; aRecords.GetRecordBuffer(0, nav)) {
    TQDBVariant v;
    aFields.GetFieldValue(buf.data(), 0, v);
    out.push_back(v.AsInteger());
  }
  return out;
}

TEST(TemporaryRecordManager, TheLastRecordIsTakenBackEvenFromACompletedPage) {
  TQDBFieldDefs defs;
  defs.Add("V", aftInteger);
  defs.RecalcFieldOffsets();
  TQDBBaseFieldManager fields(&defs);
  // Pages of two records; the first page is cached, later ones go to the file.
  TQDBTemporaryRecordManager records(defs.GetMemoryRecordBufferSize(), &defs, 2, 10, false, 2);
  std::vector<uint8_t> rec(defs.GetMemoryRecordBufferSize(), 0);
  std::vector<TQDBPageItemID> ids;
  auto add = [&](int32_t aValue) {
    TQDBVariant v;
    v.SetAsInteger(aValue);
    fields.SetFieldValue(rec.data(), 0, v);
    // The ID is stored even for records that are taken back later, so only the newest entries of
    // ids are sure to name existing records.
    ids.emplace_back();
    ASSERT_TRUE(records.AddRecord(0, rec.data(), ids.back()));
  };
  for (int32_t i = 0; i < 4; ++i) add(i);
  // Records 2 and 3 have completed the second page, which went to the file.
  ASSERT_EQ(records.FilePageCount(), 1);
  // Only the newest record can be taken back; record 3 still lies behind this one.
  EXPECT_FALSE(records.RemoveAddedRecord(0, ids[2]));
  EXPECT_TRUE(records.RemoveAddedRecord(0, ids[3]));  // from the file
  // The page is no longer complete once record 3 is gone, so it leaves the file.
  EXPECT_EQ(records.FilePageCount(), 0);
  EXPECT_TRUE(records.RemoveAddedRecord(0, ids[2]));
  EXPECT_TRUE(records.RemoveAddedRecord(0, ids[1]));  // from the cache
  // Record 0 still exists, as the next check shows, but its page is open again and the cached
  // count leaves it out.
  EXPECT_EQ(records.CachedRecordCount(), 0);
  EXPECT_EQ(Values(records, fields), (std::vector<int32_t>{0}));
  // Adding over the removed places shows that they are reused cleanly: record 10 joins record 0 on
  // the first page.
  for (int32_t i = 10; i < 14; ++i) add(i);
  EXPECT_EQ(Values(records, fields), (std::vector<int32_t>{0, 10, 11, 12, 13}));
  // Record 13 is the fifth after 0, 10, 11 and 12.
  EXPECT_EQ(records.GetRecNo(ids.back()), 5);
}

// A disk table's temporary index lives in the table's temporary page
// manager: building and using it leaves the file's bytes as they were.
class DiskTemporaryIndexTest : public TDiskFileTest {
protected:
  // Table T (K INTEGER, S STRING(12)) of the file, created on first use,
  // open through one cursor while the object lives.
  struct TOpen {
    // Table takes the address of Data and Cursor that of Table, so this relies on the order in
    // which the members are declared below.
    explicit TOpen(const std::string& aFile) : Data(aFile), Table(&Data, "T"), Cursor(&Table, nullptr) {
      Data.ConnectSession(&Session);
      // A second object on the same file finds the table and opens it with the rows it already
      // has.
      if (!Data.TableEntryExists("T")) {
        TQDBTableCursorState creator;
        creator.SessionID = Session.SessionID;
        TQDBFieldDefs f;
        f.Add("K", aftInteger);
        f.Add("S", aftString, 12);
        Table.CreateTable(creator, f, nullptr, nullptr);
      }
      Cursor.OpenTable();
    }
    ~TOpen() {
      // The table is closed while its session is still connected.
      Cursor.CloseTable();
      Data.DisconnectSession(&Session);
    }
    void Insert(int32_t aKey) {
      Cursor.InternalInsert();
      TQDBVariant k, s;
      k.SetAsInteger(aKey);
      Cursor.SetFieldValue(k, 0, true);
      s.SetAsAnsiString("s" + std::to_string(aKey));
      Cursor.SetFieldValue(s, 1, true);
      Cursor.InternalPost(true);
    }
    // The keys along the named index.
    std::vector<int32_t> Keys(const std::string& aIndexName) {
      // The cursor stays on this index afterwards, so a test that needs the natural order has to
      // select it again.
      Cursor.SetIndexName(aIndexName);
      std::vector<int32_t> keys;
      Cursor.InternalFirst();
      while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
        TQDBVariant v;
        Cursor.GetFieldValue(v, 0, true);
        keys.push_back(v.AsInteger());
      }
      return keys;
    }
    std::string IndexName(int32_t aIndexID) {
      TQDBIndexDef* def = Table.IndexManager()->IndexDefs().GetDefByObjectId(aIndexID);
      // An empty name means that no index with this ID is defined, which the rollback test uses as
      // proof that the index is gone.
      return def ? def->Name() : std::string();
    }
    TQDBDiskDatabaseData Data;
    TQDBDatabaseSession Session;
    TQDBDiskTableData Table;
    TQDBDiskTableCursor Cursor;
  };
  void SetUp() override {
    TDiskFileTest::SetUp();
    FFile = Path("t.qdb");
    TQDBDiskDatabaseData(FFile).CreateDatabase();
  }
  std::string FFile;
};

std::string FileBytes(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  // Binary mode, so that no byte is translated before the comparison.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DiskTemporaryIndexTest, ATemporaryIndexLeavesTheDatabaseFileUnchanged) {
  std::vector<int32_t> descending;
  {
    TOpen t(FFile);
    // 37 and 300 share no factor, so each key from 0 to 299 comes up exactly once but out of
    // order: 0, 37, 74 and so on, with 333 % 300 = 33 at i = 9.
    for (int32_t i = 0; i < 300; ++i) t.Insert((i * 37) % 300);
  }
  for (int32_t k = 299; k >= 0; --k) descending.push_back(k);
  // Read after the inner block has ended, so the table is closed and the session disconnected.
  const std::string before = FileBytes(FFile);
  {
    TOpen t(FFile);
    bool created = false;
    const std::string name = t.Cursor.FindOrCreateIndex({"K"}, {"DESC"}, {"CASE"}, created);
    EXPECT_TRUE(created);
    ASSERT_TRUE(t.Table.IndexManager()->IndexDefs().GetIndexDefByName(name)->Temporary);
    // The same request finds the index made just before and returns its name, with the flag set to
    // false.
    EXPECT_EQ(t.Cursor.FindOrCreateIndex({"K"}, {"DESC"}, {"CASE"}, created), name);
    EXPECT_FALSE(created);
    EXPECT_GE(t.Table.TemporaryPageManager()->AllocatedPageCount(), 1);
    EXPECT_EQ(t.Keys(name), descending);
  }
  // Compared as a condition, so that a failure does not print two whole files.
  EXPECT_TRUE(FileBytes(FFile) == before);
}

TEST_F(DiskTemporaryIndexTest, ATemporaryIndexFollowsCommittedAndRolledBackChanges) {
  TOpen t(FFile);
  t.Insert(1);
  // Built while record 1 already exists, so the index has to take in old rows as well as follow
  // new ones.
  const std::string name = t.IndexName(t.Table.AddTemporaryIndex(t.Cursor.State(), {"K"}, {"CASE"}, {"ASC"}));
  t.Insert(3);
  // Inside a transaction, then rolled back: the index loses the entry
  // with the record.
  const int32_t s = t.Cursor.SessionID();
  // The flag is set by hand in the cursor state and keeps the next insert uncommitted, as the
  // HasChanges check shows. It has to be cleared again after the commit or rollback.
  t.Cursor.State().InTransaction = true;
  t.Insert(2);
  EXPECT_TRUE(t.Table.TemporaryPageManager()->HasChanges(s));
  // Called on the disk database, yet it also has to undo the pending changes of the table's
  // temporary pages.
  t.Data.Rollback(s);
  t.Cursor.State().InTransaction = false;
  EXPECT_FALSE(t.Table.TemporaryPageManager()->HasChanges(s));
  EXPECT_EQ(t.Keys(name), (std::vector<int32_t>{1, 3}));
  // Committed inside a transaction, the entry stays.
  t.Cursor.State().InTransaction = true;
  t.Insert(2);
  t.Data.Commit(s, false);
  t.Cursor.State().InTransaction = false;
  EXPECT_FALSE(t.Table.TemporaryPageManager()->HasChanges(s));
  // Key 2 was rolled back once and inserted again, so it must appear exactly once.
  EXPECT_EQ(t.Keys(name), (std::vector<int32_t>{1, 2, 3}));
  // A temporary index made inside a rolled-back transaction is gone.
  t.Cursor.SetIndexName("");
  t.Cursor.State().InTransaction = true;
  // The ID is kept because the name can only be looked up while the definition exists.
  const int32_t inside = t.Table.AddTemporaryIndex(t.Cursor.State(), {"K"}, {"CASE"}, {"DESC"});
  t.Data.Rollback(s);
  t.Cursor.State().InTransaction = false;
  EXPECT_EQ(t.IndexName(inside), "");
}

}  // namespace
