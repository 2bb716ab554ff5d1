// An open disk table with BLOB fields on a database file of its own, with
// its record operations: ID (LARGEINT, primary key), Name (STRING 24,
// non-unique index ByName), Body (BLOB) and Packed (MEMO, zlib).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BTreeTestUtil.h"
#include "QDBBlobs.h"
#include "QDBDiskTable.h"
#include "QDBRecordOperations.h"

// Gives tests a real database file, one connected session and tables that open on first use.
// Connect builds the data object and session, and has to run before any table call, because each
// table object keeps a pointer to that data object. Open fills three maps under the table's name
// (table, cursor state, record operations), and the helpers for records, blobs and indexes reach a
// table through it. Records are plain memory buffers: NewRecord builds one, WriteBlob attaches a
// value to it, and the test then stores it. CloseAll empties the maps again and has to come before
// the session is disconnected.
inline std::vector<uint8_t> TestBytes(size_t aSize, uint32_t aSeed, bool aCompressible = false) {
  std::vector<uint8_t> v(aSize);
  std::mt19937 rng(aSeed);
  // The compressible form repeats 15 characters and shifts them by (i / 997) % 5. At i = 997 the
  // index is 997 % 15 = 7, the letter n, and the shift is 1, which gives o. The other form takes
  // the low byte of each generator value, so equal seeds give equal bytes.
  for (size_t i = 0; i < aSize; ++i) v[i] = aCompressible ? uint8_t("notes and tags "[i % 15] + (i / 997) % 5) : uint8_t(rng());
  return v;
}

class TRecordTableTest : public TDiskFileTest {
protected:
  // These numbers follow the order in which CreateTable adds the fields. kBody and kPacked exist
  // only in a table created with blobs.
  static constexpr int32_t kID = 0, kName = 1, kBody = 2, kPacked = 3;
  // Gives 87 slots per 4096-byte page, so the bitmap's last byte has bits
  // beyond the slots.
  static constexpr int32_t kNameSize = 24;

  void SetUp() override {
    TDiskFileTest::SetUp();
    FFile = Path("ops.qdb");
    // The object that creates the database is a temporary and is gone at the end of this
    // statement, before Connect opens the file with another one.
    NewData()->CreateDatabase();
    Connect();
  }
  void TearDown() override {
    CloseAll();
    // FData is still null when SetUp failed before Connect, hence the test.
    if (FData) FData->DisconnectSession(&FSessionObj);
    FData.reset();
    TDiskFileTest::TearDown();
  }
  std::unique_ptr<TQDBDiskDatabaseData> NewData() {
    auto d = std::make_unique<TQDBDiskDatabaseData>(FFile);
    d->SessionsFileRetry() = {3, 1};
    d->SetRetry(3, 1);
    return d;
  }
  // FMultiUser and FCacheCapacity are read here, so a test that changes them sees the effect only
  // from the next connection on. Tables must be closed beforehand, since assigning FData destroys
  // the data object they point to.
  void Connect() {
    FData = NewData();
    FSessionObj = TQDBDatabaseSession();
    FSessionObj.MultiUser = FMultiUser;
    FData->ConnectSession(&FSessionObj);
    if (FCacheCapacity > 0) FData->PageManager()->SetCacheCapacity(FCacheCapacity);
    FCursor = TQDBTableCursorState();
    // Copied after ConnectSession, because S() and every table opened later take their session
    // number from this cursor.
    FCursor.SessionID = FSessionObj.SessionID;
  }
  // Drops whatever the session has not committed and opens the file anew.
  void Reconnect() {
    CloseAll();
    // S() still names the old session here; Connect replaces FCursor afterwards.
    FData->Rollback(S());
    FData->DisconnectSession(&FSessionObj);
    Connect();
  }
  int32_t S() const { return FCursor.SessionID; }
  // The page cache's capacity at every connection (0: the default).
  int32_t FCacheCapacity = 0;

  // Only creates the table and does not open it: the table object is local, and a later Open makes
  // its own. The order of the Add calls fixes the field numbers.
  void CreateTable(const std::string& aName, bool aWithBlobs = true) {
    TQDBFieldDefs f;
    f.Add("ID", aftLargeint);
    f.Add("Name", aftString, kNameSize);
    if (aWithBlobs) {
      f.Add("Body", aftBlob);
      TQDBFieldDef& packed = f.Add("Packed", aftMemo);
      packed.BLOBCompressionAlgorithm = acaZLIB;
      packed.BLOBCompressionMode = 1;
    }
    TQDBIndexDefs idx;
    TQDBIndexDef& pk = idx.AddCreated();
    pk.SetName("PK");
    pk.Primary = true;
    pk.Unique = true;
    pk.AddColumn("ID");
    TQDBIndexDef& byName = idx.AddCreated();
    byName.SetName("ByName");
    byName.AddColumn("Name");
    TQDBConstraintDefs cons;
    cons.AddPK("PK", "PK", {"ID"});
    TQDBDiskTableData t(FData.get(), aName);
    t.CreateTable(FCursor, f, &idx, &cons);
  }
  // The map lookup inserts a null pointer for a new name, which marks the table as not yet open.
  // The cursor state lives in a map too, whose elements keep their address, so references handed
  // out stay valid until CloseAll.
  TQDBDiskTableData& Open(const std::string& aName) {
    auto& t = FTables[aName];
    if (!t) {
      t = std::make_unique<TQDBDiskTableData>(FData.get(), aName);
      TQDBTableCursorState& c = FCursors[aName];
      c.SessionID = S();
      t->OpenTable(c);
      FOps[aName] = std::make_unique<TQDBDiskRecordOperations>(t.get());
    }
    return *t;
  }
  // The cursor through which the table was opened.
  TQDBTableCursorState& Cursor(const std::string& aName) {
    // Opening first puts the session number into the state; a bare map lookup for a new name would
    // give a default one.
    Open(aName);
    return FCursors[aName];
  }
  TQDBDiskRecordOperations& Ops(const std::string& aName) {
    Open(aName);
    return *FOps[aName];
  }
  void CloseAll() {
    // The record operations hold plain pointers to the tables, so they go first. Each table is
    // then closed with the same cursor state that opened it, which is why the states are cleared
    // last.
    FOps.clear();
    for (auto& [name, t] : FTables) t->CloseTable(FCursors[name]);
    FTables.clear();
    FCursors.clear();
  }

  std::vector<uint8_t> NewRecord(const std::string& aTable, int64_t aID, const std::string& aName) {
    TQDBDiskTableData& t = Open(aTable);
    std::vector<uint8_t> r(t.FieldDefs().GetMemoryRecordBufferSize(), 0);
    // Every field starts as null and only ID and Name are set, so blob fields stay null until
    // WriteBlob.
    for (int32_t i = 0; i < t.FieldDefs().Count(); ++i) SetNull(true, uint32_t(i), r.data());
    SetNull(false, kID, r.data());
    QDBStoreLE<int64_t>(r.data() + t.FieldDefs()[kID].MemoryOffset, aID);
    SetName(aTable, r, aName);
    return r;
  }
  void SetName(const std::string& aTable, std::vector<uint8_t>& aRecord, const std::string& aName) {
    const TQDBFieldDef& d = Open(aTable).FieldDefs()[kName];
    // Clears all 25 bytes, so changing a long name to a short one leaves no tail of the old name.
    // aName must fit in 24 bytes, as the copy below does not check its length.
    std::memset(aRecord.data() + d.MemoryOffset, 0, kNameSize + 1);
    std::memcpy(aRecord.data() + d.MemoryOffset, aName.data(), aName.size());
    SetNull(false, kName, aRecord.data());
  }
  int64_t IDOf(const std::string& aTable, const std::vector<uint8_t>& aRecord) {
    return QDBLoadLE<int64_t>(aRecord.data() + Open(aTable).FieldDefs()[kID].MemoryOffset);
  }
  void WriteBlob(const std::string& aTable, std::vector<uint8_t>& aRecord, int32_t aField,
                 const std::vector<uint8_t>& aBytes) {
    TQDBDiskBlobManager& b = Ops(aTable).BlobManager();
    auto s = b.CreateBlobStream(S(), aRecord.data(), aField, bomWrite);
    for (size_t done = 0; done < aBytes.size();) {
      // Writes at most 1,048,576 bytes at a time: 2,500,000 bytes go out as two full pieces and
      // one of 402,848.
      const size_t n = std::min<size_t>(aBytes.size() - done, 1 << 20);
      ASSERT_EQ(s->Write(aBytes.data() + done, int64_t(n)), int64_t(n));
      done += n;
    }
    // This puts the finished value into the record buffer, so WriteBlob has to run before the
    // record is added or updated. After a failed write above, the function has already returned
    // and the buffer is not touched.
    b.WriteBLOBFieldToRecordBuffer(aRecord.data(), *s);
  }
  std::vector<uint8_t> ReadBlob(const std::string& aTable, std::vector<uint8_t>& aRecord, int32_t aField) {
    TQDBDiskBlobManager& b = Ops(aTable).BlobManager();
    auto s = b.CreateBlobStream(S(), aRecord.data(), aField, bomRead);
    std::vector<uint8_t> out(size_t(s->GetSize()));
    for (size_t done = 0; done < out.size();) {
      const int64_t n = s->Read(out.data() + done, int64_t(out.size() - done));
      // A short read ends the loop and leaves the rest of the result zero, so the size still
      // matches and only a comparison of the bytes shows the loss.
      if (n <= 0) break;
      done += size_t(n);
    }
    b.ClearBlobsInRecordBuffer(aRecord.data(), false);
    return out;
  }
  std::vector<uint8_t> Load(const std::string& aTable, const TQDBPageItemID& aID) {
    std::vector<uint8_t> r;
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    EXPECT_TRUE(Open(aTable).ReadRecord(S(), aID, r));
    return r;
  }
  // Every record of the table in physical order.
  std::vector<std::pair<TQDBPageItemID, std::vector<uint8_t>>> Scan(const std::string& aTable) {
    TQDBDiskTableData& t = Open(aTable);
    std::vector<std::pair<TQDBPageItemID, std::vector<uint8_t>>> out;
    std::vector<uint8_t> rec(t.FieldDefs().GetMemoryRecordBufferSize());
    TQDBNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = rec.data();
    for (;;) {
      t.RecordManager()->GetRecordBuffer(S(), nav);
      // Any answer other than grrOK ends the walk, so an error shows up as a list that is too
      // short.
      if (nav.GetRecordResult != grrOK) break;
      // Copies the record, since the next request overwrites the same buffer.
      out.emplace_back(nav.RecordID, rec);
      nav.GetRecordMode = grmNext;
    }
    return out;
  }
  int64_t UsedPages() {
    int64_t used = 0, free = 0;
    FData->PageManager()->FreeSpaceManager()->CountPages(used, free);
    return used;
  }
  size_t PendingPages() {
    const TQDBSessionPageInfo* i = FData->PageManager()->FindSessionInfo(S());
    // Adds up three lists, so a page that stands in two of them counts twice. A session without
    // page information has nothing pending and gives 0.
    return i ? size_t(i->DirtyPages.ItemCount() + i->AddedPageNumbers.Count() + i->RemovedPageNumbers.Count()) : 0;
  }
  int32_t IndexRoot(const std::string& aTable, const std::string& aIndex) {
    TQDBIndexDefs& defs = Open(aTable).IndexManager()->IndexDefs();
    // aIndex must name an existing index, as the number found is used without a check.
    return defs[defs.GetDefNumberByName(aIndex)].RootPageNo;
  }

  std::string FFile;
  bool FMultiUser = false;  // for the next Connect
  // Declared before the maps, so that the tables and record operations are destroyed before the
  // data object they point to.
  std::unique_ptr<TQDBDiskDatabaseData> FData;
  TQDBDatabaseSession FSessionObj;
  TQDBTableCursorState FCursor;
  std::map<std::string, TQDBTableCursorState> FCursors;
  std::map<std::string, std::unique_ptr<TQDBDiskTableData>> FTables;
  std::map<std::string, std::unique_ptr<TQDBDiskRecordOperations>> FOps;
};
