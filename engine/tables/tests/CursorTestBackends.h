// The two tables the cursor suites run on: the in-memory model of the
// stored table's rules, and a real disk table (record manager and index
// manager on a database file of its own). Every cursor test runs on both,
// so the rules are checked against the stored structures and the model is
// checked against them too.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "CursorTestTable.h"
#include "QDBDiskPageManager.h"
#include "QDBPlatform.h"
#include "QDBTempEngine.h"

// The session the test tables' changes are made in.
class TTestSession : public TQDBSessionContext {
public:
  // The same number as TDiskBackend::kSession and the SessionID that TTableDataBackend puts in its
  // state, so work is done under one session id whichever table a test uses.
  int32_t SessionID() const override { return 1; }
  // False reports that the session has no last value for a sequence; the output argument is left
  // untouched.
  bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
  void SetSequenceLastValue(int32_t, int64_t) override {}
};
inline TTestSession gTestSession;

// An index described independently of the table kind. Each backend's Define translates it into its
// own form; the memory model takes over the name, uniqueness, column order flags and case flag,
// but not MaxIndexedSize.
struct TIndexSpec {
  std::string Name;
  std::vector<TQDBIndexColumn> Columns;
  bool Unique = false;
};

// Define must be called once before anything else, because the other methods use the structures it
// builds. Add returns the id that Update and Delete later take.
class TCursorBackend {
public:
  // MakeBackend hands out base pointers, so the destructor has to be virtual for the disk
  // backend's cleanup to run.
  virtual ~TCursorBackend() = default;
  // Fields must have their offsets computed.
  virtual void Define(const TQDBFieldDefs& aFields, const std::vector<TIndexSpec>& aIndexes) = 0;
  virtual TQDBTableDataNavigation& Nav() = 0;
  virtual const TQDBFieldDefs& Defs() = 0;
  virtual TQDBBaseFieldManager& Fields() = 0;
  virtual TQDBPageItemID Add(const uint8_t* aRecord) = 0;
  virtual void Update(const TQDBPageItemID& aID, const uint8_t* aRecord) = 0;
  virtual void Delete(const TQDBPageItemID& aID) = 0;
  int32_t State() { return Nav().GetTableState(); }
  // Starts with every field flagged null, so a test has to fill in only the fields it cares about.
  // The size comes from Defs(), hence the need for Define first.
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> r(Defs().GetMemoryRecordBufferSize(), 0);
    for (int32_t i = 0; i < Defs().Count(); ++i) SetNull(true, uint32_t(i), r.data());
    return r;
  }
};

class TMemoryBackend : public TCursorBackend {
public:
  void Define(const TQDBFieldDefs& aFields, const std::vector<TIndexSpec>& aIndexes) override {
    // The definitions are copied before Init, which computes offsets and builds the field manager
    // on this copy, and before the loop, which looks field names up in it.
    FTable.Defs = aFields;
    FTable.Init();
    for (const TIndexSpec& s : aIndexes) {
      std::vector<TQDBCursorKeyColumn> cols;
      for (const TQDBIndexColumn& c : s.Columns)
        cols.push_back({FTable.Defs.IndexOf(c.FieldName), c.Descending, c.CaseInsensitive});
      FTable.AddIndex(s.Name, cols, s.Unique);
    }
  }
  TQDBTableDataNavigation& Nav() override { return FTable; }
  const TQDBFieldDefs& Defs() override { return FTable.Defs; }
  TQDBBaseFieldManager& Fields() override { return *FTable.Fields; }
  TQDBPageItemID Add(const uint8_t* aRecord) override { return FTable.Add(aRecord); }
  // ASSERT_TRUE returns from the function on failure and therefore works only in void functions.
  // The Add methods that return an id use EXPECT_TRUE instead.
  void Update(const TQDBPageItemID& aID, const uint8_t* aRecord) override { ASSERT_TRUE(FTable.Update(aID, aRecord)); }
  void Delete(const TQDBPageItemID& aID) override { ASSERT_TRUE(FTable.Delete(aID)); }

private:
  TNavTestTable FTable;
};

class TDiskBackend : public TCursorBackend {
public:
  static constexpr int32_t kSession = 1;

  TDiskBackend() {
    // The process id separates test processes running at once, and the counter separates backends
    // within one process: process 4321 gets qdb-cursor-4321-0, then qdb-cursor-4321-1.
    static std::atomic<int> counter{0};
    FDir = std::filesystem::path(QDBTempDir()) /
           ("qdb-cursor-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a directory left by an earlier run that ended abruptly can have
    // the same name.
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
    FPM = std::make_unique<TQDBDiskPageManager>();
    FPM->CreateAndOpenDatabase((FDir / "t.qdb").string(), nullptr, 4096);
  }
  // Tears down in reverse order of dependency: navigation points to the record and index managers,
  // and both of those point to the page manager. The session's changes are cancelled before the
  // database closes, and the directory goes only once the file is no longer open.
  ~TDiskBackend() override {
    FNav.reset();
    FIndexes.reset();
    FRecords.reset();
    FPM->CancelChanges(kSession);
    FPM->CloseDatabase();
    FPM.reset();
    // With an error code, remove_all reports file system errors without throwing; an exception
    // leaving a destructor would end the test process.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  void Define(const TQDBFieldDefs& aFields, const std::vector<TIndexSpec>& aIndexes) override {
    // The managers and the navigation built below all receive the address of FDefs, so the copy
    // must be complete before them and stay in place for as long as they live.
    FDefs = aFields;
    FFields = std::make_unique<TQDBBaseFieldManager>(&FDefs);
    FFields->InitLastAutoIncValues();
    FRecords = std::make_unique<TQDBDiskRecordManager>(FPM.get(), FFields.get(), 77, "T");
    FRecords->Init(FDefs.GetMemoryRecordBufferSize(), FDefs.GetDiskRecordBufferSize(), FDefs.Count());
    FRecords->CreateRecordPageIndex(kSession);
    // Lets the index manager fetch a record by id. The vector is sized before its pointer goes
    // into info, and false means the record could not be read. It captures this, so it must not be
    // used after FRecords is reset.
    TQDBRecordReader reader = [this](int32_t aSession, const TQDBPageItemID& aID, std::vector<uint8_t>& aRec) {
      aRec.assign(FDefs.GetMemoryRecordBufferSize(), 0);
      TQDBNavigationInfo info;
      info.RecordID = aID;
      info.RecordBuffer = aRec.data();
      FRecords->GetRecordBuffer(aSession, info);
      return info.GetRecordResult == grrOK;
    };
    // Walks the stored records for the index manager until reading stops giving grrOK or the
    // visitor returns false. The loop does not clear FirstPosition itself but relies on
    // GetRecordBuffer to do so, as Deliver does in the memory model.
    TQDBRecordScanner scanner = [this](int32_t aSession, const std::function<bool(const TQDBPageItemID&, const uint8_t*)>& aVisit) {
      std::vector<uint8_t> rec(FDefs.GetMemoryRecordBufferSize(), 0);
      TQDBNavigationInfo info;
      info.GetRecordMode = grmNext;
      info.FirstPosition = true;
      info.RecordBuffer = rec.data();
      for (FRecords->GetRecordBuffer(aSession, info); info.GetRecordResult == grrOK;
           FRecords->GetRecordBuffer(aSession, info)) {
        // One buffer serves the whole scan, so the visitor must copy whatever it wants to keep
        // past its return.
        if (!aVisit(info.RecordID, rec.data())) return;
        info.GetRecordMode = grmNext;
      }
    };
    FIndexes = std::make_unique<TQDBBaseIndexManager>(FPM.get(), FPM.get(), &FDefs, reader, scanner);
    // Ids run 500, 501 and so on in the order of aIndexes, while the memory model counts from
    // 1000. Tests shared by the backends should therefore look indexes up by name.
    int32_t id = 500;
    for (const TIndexSpec& s : aIndexes) {
      TQDBIndexDef def;
      def.SetName(s.Name);
      def.Unique = s.Unique;
      for (const TQDBIndexColumn& c : s.Columns) def.AddColumn(c.FieldName, c.Descending, c.CaseInsensitive, c.MaxIndexedSize);
      FIndexes->CreateIndex(kSession, def, id++);
    }
    FNav = std::make_unique<TQDBDiskTableNavigation>(&FLock, FRecords.get(), FIndexes.get(), &FDefs,
                                                     int32_t(FPM->PageSize()) - 40);
  }
  TQDBTableDataNavigation& Nav() override { return *FNav; }
  const TQDBFieldDefs& Defs() override { return FDefs; }
  TQDBBaseFieldManager& Fields() override { return *FFields; }
  TQDBPageItemID Add(const uint8_t* aRecord) override {
    TQDBPageItemID id;
    // The record is stored first because AddRecord supplies the id that the index entries need.
    EXPECT_TRUE(FRecords->AddRecord(kSession, aRecord, id));
    FIndexes->InsertRecord(kSession, aRecord, id);
    return id;
  }
  void Update(const TQDBPageItemID& aID, const uint8_t* aRecord) override {
    // The old image is read before anything changes, since both index calls need it and the record
    // write replaces it. A missing record ends the update before any index is touched.
    std::vector<uint8_t> old(FDefs.GetMemoryRecordBufferSize(), 0);
    TQDBNavigationInfo info;
    info.RecordID = aID;
    info.RecordBuffer = old.data();
    FRecords->GetRecordBuffer(kSession, info);
    ASSERT_EQ(info.GetRecordResult, grrOK);
    // The index manager is called on both sides of the record write with the same two images, the
    // last argument being true before and false after. Keep the three calls in this order.
    FIndexes->UpdateRecord(kSession, old.data(), aRecord, aID, true);
    ASSERT_TRUE(FRecords->UpdateRecord(kSession, aRecord, aID));
    FIndexes->UpdateRecord(kSession, old.data(), aRecord, aID, false);
  }
  void Delete(const TQDBPageItemID& aID) override {
    // The index manager gets only the id here, so the indexes go first, while the record can still
    // be read through the reader set up in Define.
    FIndexes->DeleteRecord(kSession, aID);
    ASSERT_TRUE(FRecords->DeleteRecord(kSession, aID));
  }

  TQDBDiskRecordManager& Records() { return *FRecords; }
  TQDBBaseIndexManager& Indexes() { return *FIndexes; }

private:
  std::filesystem::path FDir;
  std::unique_ptr<TQDBDiskPageManager> FPM;
  TQDBFieldDefs FDefs;
  std::unique_ptr<TQDBBaseFieldManager> FFields;
  std::unique_ptr<TQDBDiskRecordManager> FRecords;
  std::unique_ptr<TQDBBaseIndexManager> FIndexes;
  std::unique_ptr<TQDBDiskTableNavigation> FNav;
  // Declared after FNav and so destroyed before it by default; the explicit FNav.reset() in the
  // destructor keeps the navigation from outliving the lock it points to.
  std::recursive_mutex FLock;
};

// A memory table ("MemTable") or a temporary table ("TempTable", which
// takes no updates or deletes; its small memory shares make full pages and
// index pages go to temporary files).
class TTableDataBackend : public TCursorBackend {
public:
  explicit TTableDataBackend(bool aTemporary) {
    // Hands out 1, 2, 3 and so on, because the counter is raised before it is returned.
    auto next = [this] { return ++FLastObjectID; };
    if (aTemporary)
      FTable = std::make_unique<TQDBTemporaryTableData>("T", next, TQDBTemporaryLimits{4, 1}, 4);
    else
      FTable = std::make_unique<TQDBMemoryTableData>("T", next, 3);
    FState.SessionID = 1;
  }
  void Define(const TQDBFieldDefs& aFields, const std::vector<TIndexSpec>& aIndexes) override {
    TQDBIndexDefs defs;
    for (const TIndexSpec& s : aIndexes) {
      // AddCreated returns a reference to the new definition inside defs, so it is filled in place
      // and needs no separate add.
      TQDBIndexDef& def = defs.AddCreated();
      def.SetName(s.Name);
      def.Unique = s.Unique;
      for (const TQDBIndexColumn& c : s.Columns) def.AddColumn(c.FieldName, c.Descending, c.CaseInsensitive, c.MaxIndexedSize);
    }
    FTable->CreateTable(FState, aFields, &defs, nullptr);
  }
  TQDBTableDataNavigation& Nav() override { return *FTable->Navigation(); }
  const TQDBFieldDefs& Defs() override { return FTable->FieldDefs(); }
  TQDBBaseFieldManager& Fields() override { return *FTable->FieldManager(); }
  TQDBPageItemID Add(const uint8_t* aRecord) override {
    TQDBPageItemID id;
    // InsertRecord is given a writable buffer; the copy keeps the caller's const record unchanged
    // whatever happens to it.
    std::vector<uint8_t> copy(aRecord, aRecord + Defs().GetMemoryRecordBufferSize());
    EXPECT_TRUE(FTable->InsertRecord(FState, copy.data(), id));
    return id;
  }
  void Update(const TQDBPageItemID& aID, const uint8_t* aRecord) override {
    ASSERT_TRUE(FTable->UpdateRecord(FState, aID, aRecord));
  }
  void Delete(const TQDBPageItemID& aID) override { ASSERT_TRUE(FTable->DeleteRecord(FState, aID)); }
  TQDBTableData& Table() { return *FTable; }

private:
  // Declared before FTable so that it is destroyed later: the table was given a function that
  // increments this counter.
  int32_t FLastObjectID = 0;
  std::unique_ptr<TQDBTableData> FTable;
  TQDBTableCursorState FState;
};

// Names are matched exactly, including case. Any other string, "disk" for example, gives the
// memory model.
inline std::unique_ptr<TCursorBackend> MakeBackend(const std::string& aKind) {
  if (aKind == "Disk") return std::make_unique<TDiskBackend>();
  if (aKind == "MemTable") return std::make_unique<TTableDataBackend>(false);
  if (aKind == "TempTable") return std::make_unique<TTableDataBackend>(true);
  return std::make_unique<TMemoryBackend>();
}
