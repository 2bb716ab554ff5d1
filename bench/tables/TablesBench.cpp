// bench_tables: the notes table InfoTree through our table data, record
// operations and cursors (no SQL), against SQLite's C API on the same
// schema, in the same run.
//
// Both sides hold InfoTree with its primary key on (ID, Name) and the BLOB
// fields Info and Attach. SQLite runs in its default rollback-journal mode
// with synchronous=FULL, so each of its commits is as durable as ours; both
// use 4096-byte pages and a page cache of the same size in bytes (ours at
// its default capacity). IDs are 1..N on both sides: ours from the
// autoincrement field, SQLite's bound explicitly.
//
// Workloads (sizes are options):
//   insert_batch        N rows with an Info of B bytes, one transaction
//   insert_commit_each  C rows like those, one commit each (a new file)
//   lookup              L random keys (ID, Name) through the primary index
//   scan                every row, reading its Name (SQLite reads it from its
//                       primary-key index; ours could only where the key
//                       holds the whole Name, which the notes schema's key,
//                       keeping ten characters of it, does not, so ours reads
//                       the rows in stored order)
//   scan_table          every row in stored order, reading its Info: a table
//                       scan on both sides
//   update              U random rows get a new Name, one transaction
//   delete              D random rows deleted, one transaction
//   blob_1kb/_1mb/_100mb  rows with an Attach of that size written in one
//                       transaction, then read back in stored order; the
//                       figure is write + read
//   pread               the raw read of a file as large as the largest
//                       BLOB, the physical limit for reading it back
//   encrypted           insert_batch and scan on a craRijndael_128 file,
//                       against the same on a plain one
// Every workload runs in a child process of its own, so its peak memory
// (VmHWM) is its own; the workloads that follow insert_batch open the file
// it left. Repetitions alternate which side runs first; figures are
// medians. Only the work itself is timed: not opening, not generating or
// checking data.
//
// Options: --rows N (100000) --info-size B (1024) --commit-each C (1000)
// --lookups L (10000) --updates U (10000) --deletes D (10000)
// --blob-1kb K (10000) --blob-1mb M (100) --blob-large-mb S (100)
// --reps R (3) --quick --keep DIR, and --only W,W... to run some workloads
// (insert_batch, insert_commit_each, lookup, scan, scan_table, update, delete,
// blob_1kb, blob_1mb, blob_100mb, encrypted; for profiling) and print only
// their goal lines.
// With --keep the database files of the last repetition stay in DIR, one
// per workload and side (insert_batch.qdb and .sqlite are also what
// lookup, scan, scan_table, update and delete ran on, in that order;
// insert_batch-encrypted.qdb is the encrypted one). The encrypted file's
// password is QB_BENCH_PASSWORD when set, else a random one that is never
// shown.
//
// Goal lines: each workload's median time over SQLite's; the BLOB goals on
// write + read; encrypted_vs_plain the larger of the insert and scan
// ratios; blob_100mb_read_vs_pread our read throughput over pread's;
// insert_batch_peak_mib, update_peak_mib and delete_peak_mib our peak
// resident memory in those workloads, printed only for a run of at least
// 1,000,000 rows (what the goals are about).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QDBCipherPageEncryption.h"
#include "QDBCursor.h"
#include "QDBDatabaseData.h"
#include "QBBench.h"
#include "QDBDiskTable.h"
#include "QDBPlatform.h"
#include "QDBRecordOperations.h"

namespace {

using QBBench::Median;
using QBBench::PeakKB;
using QBBench::Seconds;
using QBBench::TClock;

[[noreturn]] void Fail(const std::string& aWhat) { throw std::runtime_error(aWhat); }
void Check(bool aOk, const std::string& aWhat) {
  if (!aOk) Fail(aWhat + " failed");
}

// ---------------------------------------------------------------------------
// Settings and data shared by both sides

struct TConfig {
  int64_t Rows = 100000;
  int64_t InfoSize = 1024;
  int64_t CommitEach = 1000;
  int64_t Lookups = 10000;
  int64_t Updates = 10000;
  int64_t Deletes = 10000;
  int64_t Blob1KB = 10000;
  int64_t Blob1MB = 100;
  int64_t BlobLargeMB = 100;
  int Reps = 3;
  std::string KeepDir;
  std::string Dir;
  // Workloads to run (--only); empty = all.
  std::vector<std::string> Only;
  bool Want(const std::string& aName) const {
    return Only.empty() || std::find(Only.begin(), Only.end(), aName) != Only.end();
  }
  std::string Password;
};

// Field numbers of InfoTree.
enum : int32_t { fID, fParentID, fName, fInfo, fAttach, fAttachName, fFontColor, fIconIndex, fStateIconIndex, fType };

const char* const kWords[] = {"Groceries", "Meeting notes", "Ideas", "Reading list", "Recipes", "Travel",
                              "Project plan", "Journal", "Contacts", "Passwords to change", "Garden", "Music"};

std::string NameOf(int64_t aID, bool aRenamed) {
  char b[96];
  const uint64_t h = uint64_t(aID) * 0x9E3779B97F4A7C15ull;
  std::snprintf(b, sizeof b, "%s %07lld %s", aRenamed ? "Renamed" : "Note", static_cast<long long>(aID),
                kWords[(h >> 32) % (sizeof kWords / sizeof kWords[0])]);
  return b;
}
std::u16string Wide(const std::string& a) { return std::u16string(a.begin(), a.end()); }
int64_t ParentOf(int64_t aID) { return aID <= 10 ? -1 : 1 + int64_t((uint64_t(aID) * 2654435761u) % uint64_t(aID - 1)); }

// A value of aSize bytes whose first 8 bytes carry the row's ID; the rest is
// the same pseudo-random bytes for every row, so a read can be checked.
class TPayload {
public:
  explicit TPayload(int64_t aSize) : FData(size_t(aSize)) {
    std::mt19937_64 rng(uint64_t(aSize) * 31 + 7);
    for (size_t i = 0; i < FData.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(FData.data() + i, &v, std::min<size_t>(8, FData.size() - i));
    }
  }
  const uint8_t* For(int64_t aID) {
    if (FData.size() >= 8) std::memcpy(FData.data(), &aID, 8);
    return FData.data();
  }
  bool Matches(const uint8_t* aData, int64_t aSize, int64_t aID) const {
    if (aSize != int64_t(FData.size())) return false;
    if (FData.size() < 8) return std::memcmp(aData, FData.data(), FData.size()) == 0;
    int64_t id = 0;
    std::memcpy(&id, aData, 8);
    return id == aID && std::memcmp(aData + 8, FData.data() + 8, FData.size() - 8) == 0;
  }
  int64_t Size() const { return int64_t(FData.size()); }

private:
  std::vector<uint8_t> FData;
};

// aCount IDs out of 1..aRows in random order, distinct while they last.
std::vector<int64_t> RandomIDs(int64_t aCount, int64_t aRows, uint64_t aSeed) {
  std::mt19937_64 rng(aSeed);
  std::vector<int64_t> all(static_cast<size_t>(aRows));
  for (int64_t i = 0; i < aRows; ++i) all[size_t(i)] = i + 1;
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<int64_t> out;
  out.reserve(size_t(aCount));
  for (int64_t i = 0; i < aCount; ++i) out.push_back(all[size_t(i % aRows)]);
  return out;
}

int64_t FileSize(const std::string& aPath) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(aPath, ec);
  return ec ? 0 : int64_t(n);
}

// ---------------------------------------------------------------------------
// Our side: a database file with InfoTree open through the table layer

class TBenchSession : public TQDBSessionContext {
public:
  int32_t ID = -1;
  int32_t SessionID() const override { return ID; }
  bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
  void SetSequenceLastValue(int32_t, int64_t) override {}
};

class TOurFile {
public:
  TOurFile(const std::string& aPath, bool aCreate, const std::string& aPassword) {
    FData = std::make_unique<TQDBDiskDatabaseData>(aPath);
    if (!aPassword.empty()) {
      FData->SetEncryption(
          [aPassword] { return QDBPageEncryptionFor(TQDBPassword(aPassword, craRijndael_128)); });
    }
    if (aCreate) FData->CreateDatabase();
    FData->ConnectSession(&FSession);
    FContext.ID = FSession.SessionID;
    State.SessionID = FSession.SessionID;
    FTable = std::make_unique<TQDBDiskTableData>(FData.get(), "InfoTree");
    if (aCreate) CreateInfoTree();
    FTable->OpenTable(State);
    FOps = std::make_unique<TQDBDiskRecordOperations>(FTable.get());
    FNav = std::make_unique<TQDBDiskTableNavigation>(&FData->CSect(), FTable->RecordManager(),
                                                     FTable->IndexManager(), &FTable->FieldDefs(),
                                                     int32_t(FData->PageManager()->PageDataSize()));
  }
  ~TOurFile() {
    FNav.reset();
    FOps.reset();
    FTable->CloseTable(State);
    FTable.reset();
    FData->DisconnectSession(&FSession);
  }

  TQDBDiskTableData& Table() { return *FTable; }
  TQDBDiskRecordOperations& Ops() { return *FOps; }
  TQDBBaseFieldManager& Fields() { return *FTable->FieldManager(); }
  int32_t Session() const { return State.SessionID; }

  // A cursor over the table, on the named index or in stored order.
  std::unique_ptr<TQDBTableCursor> OpenCursor(const std::string& aIndexName) {
    auto c = std::make_unique<TQDBTableCursor>();
    c->SetSession(&FContext);
    c->Open(FNav.get(), FTable->FieldDefs());
    c->SetIndexName(aIndexName);
    return c;
  }

  // A new record as a client would start it: all NULL, then the defaults.
  std::vector<uint8_t> NewRecord() {
    const TQDBFieldDefs& defs = FTable->FieldDefs();
    std::vector<uint8_t> rec(defs.GetMemoryRecordBufferSize(), 0);
    for (int32_t i = 0; i < defs.Count(); ++i) SetNull(true, uint32_t(i), rec.data());
    Fields().ApplyDefaultValuesToRecordBuffer(&FContext, rec.data());
    return rec;
  }
  void SetInt(uint8_t* aRec, int32_t aField, int64_t aValue) {
    TQDBVariant v;
    v.SetAsInt64(aValue);
    Fields().SetFieldValue(aRec, aField, v);
  }
  void SetText(uint8_t* aRec, int32_t aField, const std::string& aValue) {
    TQDBVariant v;
    v.SetAsWideString(Wide(aValue));
    Fields().SetFieldValue(aRec, aField, v);
  }
  // Gives a BLOB field of the record a new value (stored with the record).
  void SetBlob(uint8_t* aRec, int32_t aField, const uint8_t* aData, int64_t aSize) {
    auto s = FOps->BlobManager().CreateBlobStream(Session(), aRec, aField, bomWrite);
    Check(s->Write(aData, aSize) == aSize, "BLOB write");
    FOps->BlobManager().WriteBLOBFieldToRecordBuffer(aRec, *s);
  }
  // Reads a BLOB field of a record into aOut; drops the loaded value after.
  int64_t ReadBlob(uint8_t* aRec, int32_t aField, std::vector<uint8_t>& aOut) {
    auto s = FOps->BlobManager().CreateBlobStream(Session(), aRec, aField, bomRead);
    const int64_t n = s->GetSize();
    if (int64_t(aOut.size()) < n) aOut.resize(size_t(n));
    Check(s->Read(aOut.data(), n) == n, "BLOB read");
    s.reset();
    FOps->BlobManager().ClearBlobInRecordBuffer(aRec, aField, true);
    return n;
  }

  void Begin() { State.InTransaction = true; }
  void Commit() {
    State.InTransaction = false;
    FTable->ApplyChanges(State.SessionID, false);
  }

  TQDBTableCursorState State;

private:
  void CreateInfoTree() {
    auto num = [](int64_t v) {
      TQDBVariant x;
      x.SetAsInt64(v);
      return x;
    };
    TQDBFieldDefs f;
    f.Add("ID", aftAutoIncLargeint);
    f.Add("ParentID", aftLargeint).SetDefaultValue(num(-1));
    f.Add("Name", aftWideString, 1023);
    f.Add("Info", aftBlob);
    f.Add("Attach", aftBlob);
    f.Add("AttachName", aftWideString, 200);
    f.Add("FontColor", aftString, 16);
    f.Add("IconIndex", aftInteger).SetDefaultValue(num(-1));
    f.Add("StateIconIndex", aftInteger).SetDefaultValue(num(-1));
    f.Add("Type", aftInteger);
    TQDBIndexDefs idx;
    TQDBIndexDef& pk = idx.AddCreated();
    pk.SetName("IDS");
    pk.Primary = true;
    pk.Unique = true;
    pk.AddColumn("ID");
    pk.AddColumn("Name");
    TQDBConstraintDefs cons;
    cons.AddPK("IDS", "IDS", {"ID", "Name"});
    FTable->CreateTable(State, f, &idx, &cons);
  }

  std::unique_ptr<TQDBDiskDatabaseData> FData;
  TQDBDatabaseSession FSession;
  TBenchSession FContext;
  std::unique_ptr<TQDBDiskTableData> FTable;
  std::unique_ptr<TQDBDiskRecordOperations> FOps;
  std::unique_ptr<TQDBDiskTableNavigation> FNav;
};

// Positions the cursor on the row with this ID (and Name when given).
bool OurFind(TOurFile& aFile, TQDBTableCursor& aCursor, int64_t aID, const std::string* aName) {
  uint8_t* key = aCursor.KeyBuffer();
  aCursor.InternalInitKeyBuffer(key);
  aFile.SetInt(key, fID, aID);
  aCursor.SetKeyFieldCount(1);
  if (aName) {
    aFile.SetText(key, fName, *aName);
    aCursor.SetKeyFieldCount(2);
  }
  return aCursor.FindKey(scEqual);
}

int64_t OurInt(TOurFile& aFile, const uint8_t* aRec, int32_t aField) {
  TQDBVariant v;
  aFile.Fields().GetFieldValue(aRec, aField, v);
  return v.IsNull() ? INT64_MIN : v.AsInt64();
}

// Characters of a wide string slot up to its terminator.
size_t WideLength(const uint8_t* aSlot, size_t aMax) {
  size_t n = 0;
  while (n < aMax && (aSlot[2 * n] | aSlot[2 * n + 1]) != 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// SQLite's side

class TPeerFile {
public:
  TPeerFile(const std::string& aPath, bool aCreate, int64_t aCacheBytes) {
    if (aCreate) {
      std::filesystem::remove(aPath);
      std::filesystem::remove(aPath + "-journal");
    }
    Check(sqlite3_open(aPath.c_str(), &FDB) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA synchronous=FULL");
    Exec(("PRAGMA cache_size=-" + std::to_string(std::max<int64_t>(1, aCacheBytes / 1024))).c_str());
    if (aCreate)
      Exec("CREATE TABLE InfoTree (ID INTEGER, ParentID INTEGER DEFAULT -1, Name TEXT, Info BLOB, Attach BLOB, "
           "AttachName TEXT, FontColor TEXT, IconIndex INTEGER DEFAULT -1, StateIconIndex INTEGER DEFAULT -1, "
           "Type INTEGER, PRIMARY KEY (ID, Name))");
  }
  ~TPeerFile() {
    for (sqlite3_stmt* s : FStatements) sqlite3_finalize(s);
    sqlite3_close(FDB);
  }
  void Exec(const char* aSQL) {
    char* err = nullptr;
    if (sqlite3_exec(FDB, aSQL, nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string m = std::string("sqlite: ") + aSQL + ": " + (err ? err : "?");
      sqlite3_free(err);
      Fail(m);
    }
  }
  sqlite3_stmt* Prepare(const char* aSQL) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(FDB, aSQL, -1, &s, nullptr) == SQLITE_OK, std::string("sqlite prepare ") + aSQL);
    FStatements.push_back(s);
    return s;
  }
  void Done(sqlite3_stmt* aStmt, const char* aWhat) {
    Check(sqlite3_step(aStmt) == SQLITE_DONE, aWhat);
    sqlite3_reset(aStmt);
    sqlite3_clear_bindings(aStmt);
  }
  int64_t Count() {
    sqlite3_stmt* s = Prepare("SELECT COUNT(*) FROM InfoTree");
    Check(sqlite3_step(s) == SQLITE_ROW, "sqlite count");
    const int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return n;
  }
  int Changes() { return sqlite3_changes(FDB); }

private:
  sqlite3* FDB = nullptr;
  std::vector<sqlite3_stmt*> FStatements;
};

// ---------------------------------------------------------------------------
// One run of a workload in a child process

struct TRun {
  double Seconds = 0;
  double Seconds2 = 0;  // second phase where there is one (BLOB read)
  int64_t FileSize = 0;
  int64_t PeakKB = 0;
};

struct TChildReport {
  TRun Run;
  int32_t Ok = 0;
  char Error[512] = {};
};

// The run's own folder, removed when a run fails (empty with --keep).
std::string gScratchDir;

TRun InChild(const char* aLabel, const std::function<void(TRun&)>& aWork) {
  TChildReport r;
  int status = 0;
  const bool got = QBBench::InChild<TChildReport>(
      [&](TChildReport& aReport) {
        try {
          aWork(aReport.Run);
          aReport.Run.PeakKB = PeakKB();
          aReport.Ok = 1;
        } catch (const std::exception& e) {
          std::snprintf(aReport.Error, sizeof aReport.Error, "%s", e.what());
        }
      },
      r, status);
  if (!got || !r.Ok) {
    std::fprintf(stderr, "bench_tables: %s: %s\n", aLabel, got ? r.Error : "the child process died");
    std::error_code ec;
    if (!gScratchDir.empty()) std::filesystem::remove_all(gScratchDir, ec);
    std::exit(1);
  }
  return r.Run;
}

// ---------------------------------------------------------------------------
// The workloads, ours and SQLite's

struct TPaths {
  std::string Ours, Peer;
};

class TBench {
public:
  explicit TBench(const TConfig& aConfig) : C(aConfig) {
    FCacheBytes = int64_t(QDBDefaultCacheCapacity()) * 4096;
  }

  std::string OurPath(const std::string& aName) const { return (std::filesystem::path(C.Dir) / (aName + ".qdb")).string(); }
  std::string PeerPath(const std::string& aName) const {
    return (std::filesystem::path(C.Dir) / (aName + ".sqlite")).string();
  }
  int64_t CacheBytes() const { return FCacheBytes; }

  // insert_batch (and insert_commit_each with aCommitEach).
  TRun OurInsert(const std::string& aFile, int64_t aRows, bool aCommitEach, const std::string& aPassword) {
    return InChild("insert (ours)", [&](TRun& r) {
      TPayload info(C.InfoSize);
      TOurFile f(aFile, true, aPassword);
      std::vector<uint8_t> blank = f.NewRecord(), rec;
      const auto t0 = TClock::now();
      if (!aCommitEach) f.Begin();
      for (int64_t id = 1; id <= aRows; ++id) {
        rec = blank;
        f.SetInt(rec.data(), fParentID, ParentOf(id));
        f.SetText(rec.data(), fName, NameOf(id, false));
        if (C.InfoSize > 0) f.SetBlob(rec.data(), fInfo, info.For(id), info.Size());
        f.Ops().InsertRecord(f.State, rec.data());
      }
      if (!aCommitEach) f.Commit();
      r.Seconds = Seconds(t0, TClock::now());
      Check(f.Table().RecordManager()->RecordCount == aRows, "our insert count");
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerInsert(const std::string& aFile, int64_t aRows, bool aCommitEach) {
    return InChild("insert (sqlite)", [&](TRun& r) {
      TPayload info(C.InfoSize);
      TPeerFile f(aFile, true, FCacheBytes);
      sqlite3_stmt* ins = f.Prepare("INSERT INTO InfoTree (ID, ParentID, Name, Info) VALUES (?, ?, ?, ?)");
      const auto t0 = TClock::now();
      if (!aCommitEach) f.Exec("BEGIN");
      for (int64_t id = 1; id <= aRows; ++id) {
        const std::string name = NameOf(id, false);
        sqlite3_bind_int64(ins, 1, id);
        sqlite3_bind_int64(ins, 2, ParentOf(id));
        sqlite3_bind_text(ins, 3, name.data(), int(name.size()), SQLITE_STATIC);
        if (C.InfoSize > 0) sqlite3_bind_blob64(ins, 4, info.For(id), sqlite3_uint64(info.Size()), SQLITE_STATIC);
        f.Done(ins, "sqlite insert");
      }
      if (!aCommitEach) f.Exec("COMMIT");
      r.Seconds = Seconds(t0, TClock::now());
      Check(f.Count() == aRows, "sqlite insert count");
      r.FileSize = FileSize(aFile);
    });
  }

  TRun OurLookup(const std::string& aFile, const std::vector<int64_t>& aIDs) {
    return InChild("lookup (ours)", [&](TRun& r) {
      TOurFile f(aFile, false, C.Password);
      auto c = f.OpenCursor("IDS");
      std::vector<std::string> names;
      for (int64_t id : aIDs) names.push_back(NameOf(id, false));
      size_t found = 0;
      const auto t0 = TClock::now();
      for (size_t i = 0; i < aIDs.size(); ++i)
        if (OurFind(f, *c, aIDs[i], &names[i]) && OurInt(f, c->CurrentRecordBuffer(), fParentID) == ParentOf(aIDs[i]))
          ++found;
      r.Seconds = Seconds(t0, TClock::now());
      Check(found == aIDs.size(), "our lookup");
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerLookup(const std::string& aFile, const std::vector<int64_t>& aIDs) {
    return InChild("lookup (sqlite)", [&](TRun& r) {
      TPeerFile f(aFile, false, FCacheBytes);
      sqlite3_stmt* sel = f.Prepare("SELECT ParentID FROM InfoTree WHERE ID = ? AND Name = ?");
      std::vector<std::string> names;
      for (int64_t id : aIDs) names.push_back(NameOf(id, false));
      size_t found = 0;
      const auto t0 = TClock::now();
      // One read transaction, so SQLite takes its file lock once.
      f.Exec("BEGIN");
      for (size_t i = 0; i < aIDs.size(); ++i) {
        sqlite3_bind_int64(sel, 1, aIDs[i]);
        sqlite3_bind_text(sel, 2, names[i].data(), int(names[i].size()), SQLITE_STATIC);
        if (sqlite3_step(sel) == SQLITE_ROW && sqlite3_column_int64(sel, 0) == ParentOf(aIDs[i])) ++found;
        sqlite3_reset(sel);
      }
      f.Exec("COMMIT");
      r.Seconds = Seconds(t0, TClock::now());
      Check(found == aIDs.size(), "sqlite lookup");
      r.FileSize = FileSize(aFile);
    });
  }

  TRun OurScan(const std::string& aFile, int64_t aRows, const std::string& aPassword) {
    return InChild("scan (ours)", [&](TRun& r) {
      TOurFile f(aFile, false, aPassword);
      auto c = f.OpenCursor("");
      const TQDBFieldDef& name = f.Table().FieldDefs()[fName];
      std::vector<uint8_t> slot(size_t(name.MemoryDataSize));
      int64_t rows = 0, chars = 0;
      const auto t0 = TClock::now();
      c->InternalFirst();
      while (c->GetRecordBuffer(grmNext) == grrOK) {
        ++rows;
        if (c->GetFieldData(fName, slot.data(), c->CurrentRecordBuffer()))
          chars += int64_t(WideLength(slot.data(), slot.size() / 2));
      }
      r.Seconds = Seconds(t0, TClock::now());
      Check(rows == aRows && chars > 0, "our scan");
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerScan(const std::string& aFile, int64_t aRows) {
    return InChild("scan (sqlite)", [&](TRun& r) {
      TPeerFile f(aFile, false, FCacheBytes);
      sqlite3_stmt* sel = f.Prepare("SELECT Name FROM InfoTree");
      int64_t rows = 0, chars = 0;
      const auto t0 = TClock::now();
      while (sqlite3_step(sel) == SQLITE_ROW) {
        ++rows;
        if (sqlite3_column_text(sel, 0)) chars += sqlite3_column_bytes(sel, 0);
      }
      sqlite3_reset(sel);
      r.Seconds = Seconds(t0, TClock::now());
      Check(rows == aRows && chars > 0, "sqlite scan");
      r.FileSize = FileSize(aFile);
    });
  }

  // Every row's Info in stored order; the figure is the bytes read.
  TRun OurScanTable(const std::string& aFile, int64_t aRows) {
    return InChild("scan_table (ours)", [&](TRun& r) {
      TOurFile f(aFile, false, C.Password);
      auto c = f.OpenCursor("");
      std::vector<uint8_t> out;
      int64_t rows = 0, bytes = 0;
      const auto t0 = TClock::now();
      c->InternalFirst();
      while (c->GetRecordBuffer(grmNext) == grrOK) {
        ++rows;
        bytes += f.ReadBlob(c->CurrentRecordBuffer(), fInfo, out);
      }
      r.Seconds = Seconds(t0, TClock::now());
      Check(rows == aRows && bytes == aRows * C.InfoSize, "our table scan");
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerScanTable(const std::string& aFile, int64_t aRows) {
    return InChild("scan_table (sqlite)", [&](TRun& r) {
      TPeerFile f(aFile, false, FCacheBytes);
      sqlite3_stmt* sel = f.Prepare("SELECT Info FROM InfoTree");
      int64_t rows = 0, bytes = 0;
      const auto t0 = TClock::now();
      while (sqlite3_step(sel) == SQLITE_ROW) {
        ++rows;
        if (sqlite3_column_blob(sel, 0)) bytes += sqlite3_column_bytes(sel, 0);
      }
      sqlite3_reset(sel);
      r.Seconds = Seconds(t0, TClock::now());
      Check(rows == aRows && bytes == aRows * C.InfoSize, "sqlite table scan");
      r.FileSize = FileSize(aFile);
    });
  }

  TRun OurUpdate(const std::string& aFile, const std::vector<int64_t>& aIDs) {
    return InChild("update (ours)", [&](TRun& r) {
      TOurFile f(aFile, false, C.Password);
      auto c = f.OpenCursor("IDS");
      std::vector<std::string> names;
      for (int64_t id : aIDs) names.push_back(NameOf(id, true));
      std::vector<uint8_t> rec(f.Table().FieldDefs().GetMemoryRecordBufferSize());
      const auto t0 = TClock::now();
      f.Begin();
      for (size_t i = 0; i < aIDs.size(); ++i) {
        Check(OurFind(f, *c, aIDs[i], nullptr), "our update: find");
        std::memcpy(rec.data(), c->CurrentRecordBuffer(), rec.size());
        f.SetText(rec.data(), fName, names[i]);
        f.Ops().UpdateRecord(f.State, c->CurrentRecordID(), rec.data());
      }
      f.Commit();
      r.Seconds = Seconds(t0, TClock::now());
      Check(OurFind(f, *c, aIDs.back(), &names.back()), "our update: renamed row");
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerUpdate(const std::string& aFile, const std::vector<int64_t>& aIDs) {
    return InChild("update (sqlite)", [&](TRun& r) {
      TPeerFile f(aFile, false, FCacheBytes);
      sqlite3_stmt* upd = f.Prepare("UPDATE InfoTree SET Name = ? WHERE ID = ?");
      std::vector<std::string> names;
      for (int64_t id : aIDs) names.push_back(NameOf(id, true));
      int64_t changed = 0;
      const auto t0 = TClock::now();
      f.Exec("BEGIN");
      for (size_t i = 0; i < aIDs.size(); ++i) {
        sqlite3_bind_text(upd, 1, names[i].data(), int(names[i].size()), SQLITE_STATIC);
        sqlite3_bind_int64(upd, 2, aIDs[i]);
        f.Done(upd, "sqlite update");
        changed += f.Changes();
      }
      f.Exec("COMMIT");
      r.Seconds = Seconds(t0, TClock::now());
      Check(changed == int64_t(aIDs.size()), "sqlite update");
      r.FileSize = FileSize(aFile);
    });
  }

  TRun OurDelete(const std::string& aFile, const std::vector<int64_t>& aIDs, int64_t aRowsLeft) {
    return InChild("delete (ours)", [&](TRun& r) {
      TOurFile f(aFile, false, C.Password);
      auto c = f.OpenCursor("IDS");
      const auto t0 = TClock::now();
      f.Begin();
      for (int64_t id : aIDs) {
        Check(OurFind(f, *c, id, nullptr), "our delete: find");
        f.Ops().DeleteRecord(f.State, c->CurrentRecordID(), c->CurrentRecordBuffer());
      }
      f.Commit();
      r.Seconds = Seconds(t0, TClock::now());
      Check(f.Table().RecordManager()->RecordCount == aRowsLeft, "our delete count");
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerDelete(const std::string& aFile, const std::vector<int64_t>& aIDs, int64_t aRowsLeft) {
    return InChild("delete (sqlite)", [&](TRun& r) {
      TPeerFile f(aFile, false, FCacheBytes);
      sqlite3_stmt* del = f.Prepare("DELETE FROM InfoTree WHERE ID = ?");
      const auto t0 = TClock::now();
      f.Exec("BEGIN");
      for (int64_t id : aIDs) {
        sqlite3_bind_int64(del, 1, id);
        f.Done(del, "sqlite delete");
      }
      f.Exec("COMMIT");
      r.Seconds = Seconds(t0, TClock::now());
      Check(f.Count() == aRowsLeft, "sqlite delete count");
      r.FileSize = FileSize(aFile);
    });
  }

  // aCount rows with an Attach of aSize bytes in one transaction (Seconds),
  // then every Attach read back in stored order (Seconds2).
  TRun OurBlobs(const std::string& aFile, int64_t aCount, int64_t aSize) {
    return InChild("BLOBs (ours)", [&](TRun& r) {
      TPayload data(aSize);
      TOurFile f(aFile, true, "");
      std::vector<uint8_t> blank = f.NewRecord(), rec;
      auto t0 = TClock::now();
      f.Begin();
      for (int64_t id = 1; id <= aCount; ++id) {
        rec = blank;
        f.SetText(rec.data(), fName, NameOf(id, false));
        f.SetText(rec.data(), fAttachName, "attachment-" + std::to_string(id) + ".bin");
        f.SetInt(rec.data(), fStateIconIndex, 49);
        f.SetBlob(rec.data(), fAttach, data.For(id), aSize);
        f.Ops().InsertRecord(f.State, rec.data());
      }
      f.Commit();
      r.Seconds = Seconds(t0, TClock::now());
      auto c = f.OpenCursor("");
      // Sized before the clock runs, as the raw read's buffer is.
      std::vector<uint8_t> out(static_cast<size_t>(aSize));
      int64_t good = 0, rows = 0;
      double read = 0;
      c->InternalFirst();
      while (true) {
        t0 = TClock::now();
        if (c->GetRecordBuffer(grmNext) != grrOK) break;
        const int64_t n = f.ReadBlob(c->CurrentRecordBuffer(), fAttach, out);
        read += Seconds(t0, TClock::now());
        ++rows;
        if (data.Matches(out.data(), n, OurInt(f, c->CurrentRecordBuffer(), fID))) ++good;
      }
      r.Seconds2 = read;
      Check(rows == aCount && good == aCount, "our BLOB read back");
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerBlobs(const std::string& aFile, int64_t aCount, int64_t aSize) {
    return InChild("BLOBs (sqlite)", [&](TRun& r) {
      TPayload data(aSize);
      TPeerFile f(aFile, true, FCacheBytes);
      sqlite3_stmt* ins = f.Prepare(
          "INSERT INTO InfoTree (ID, Name, AttachName, StateIconIndex, Attach) VALUES (?, ?, ?, 49, ?)");
      auto t0 = TClock::now();
      f.Exec("BEGIN");
      for (int64_t id = 1; id <= aCount; ++id) {
        const std::string name = NameOf(id, false), attach = "attachment-" + std::to_string(id) + ".bin";
        sqlite3_bind_int64(ins, 1, id);
        sqlite3_bind_text(ins, 2, name.data(), int(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, attach.data(), int(attach.size()), SQLITE_STATIC);
        sqlite3_bind_blob64(ins, 4, data.For(id), sqlite3_uint64(aSize), SQLITE_STATIC);
        f.Done(ins, "sqlite BLOB insert");
      }
      f.Exec("COMMIT");
      r.Seconds = Seconds(t0, TClock::now());
      sqlite3_stmt* sel = f.Prepare("SELECT ID, Attach FROM InfoTree");
      int64_t good = 0, rows = 0;
      double read = 0;
      f.Exec("BEGIN");
      while (true) {
        t0 = TClock::now();
        if (sqlite3_step(sel) != SQLITE_ROW) break;
        const void* p = sqlite3_column_blob(sel, 1);
        const int64_t n = sqlite3_column_bytes(sel, 1);
        read += Seconds(t0, TClock::now());
        ++rows;
        if (p && data.Matches(static_cast<const uint8_t*>(p), n, sqlite3_column_int64(sel, 0))) ++good;
      }
      sqlite3_reset(sel);
      f.Exec("COMMIT");
      r.Seconds2 = read;
      Check(rows == aCount && good == aCount, "sqlite BLOB read back");
      r.FileSize = FileSize(aFile);
    });
  }

  // Writes and syncs a raw file of aSize bytes, then times reading it back
  // whole with pread (1 MiB per call) into one buffer.
  TRun RawPread(const std::string& aFile, int64_t aSize) {
    return InChild("pread", [&](TRun& r) {
      TPayload data(aSize);
      const int fd = ::open(aFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      Check(fd >= 0, "raw file create");
      const uint8_t* p = data.For(1);
      for (int64_t off = 0; off < aSize;) {
        const ssize_t n = ::pwrite(fd, p + off, size_t(std::min<int64_t>(aSize - off, 1 << 20)), off);
        Check(n > 0, "raw file write");
        off += n;
      }
      Check(::fsync(fd) == 0, "raw file sync");
      std::vector<uint8_t> out(static_cast<size_t>(aSize));
      const auto t0 = TClock::now();
      for (int64_t off = 0; off < aSize;) {
        const ssize_t n = ::pread(fd, out.data() + off, size_t(std::min<int64_t>(aSize - off, 1 << 20)), off);
        Check(n > 0, "raw file read");
        off += n;
      }
      r.Seconds2 = Seconds(t0, TClock::now());
      ::close(fd);
      Check(data.Matches(out.data(), aSize, 1), "raw read back");
      r.FileSize = aSize;
    });
  }

private:
  const TConfig& C;
  int64_t FCacheBytes = 0;
};

// ---------------------------------------------------------------------------
// Figures and the report

struct TSeries {
  std::vector<double> Ours, Peer;
  int64_t OurSize = 0, PeerSize = 0, OurPeakKB = 0, PeerPeakKB = 0;
  void Add(const TRun& aOurs, const TRun& aPeer, double TRun::*aField = &TRun::Seconds) {
    Ours.push_back(aOurs.*aField);
    Peer.push_back(aPeer.*aField);
    OurSize = aOurs.FileSize, PeerSize = aPeer.FileSize;
    OurPeakKB = std::max(OurPeakKB, aOurs.PeakKB), PeerPeakKB = std::max(PeerPeakKB, aPeer.PeakKB);
  }
  void AddSum(const TRun& aOurs, const TRun& aPeer) {
    Ours.push_back(aOurs.Seconds + aOurs.Seconds2);
    Peer.push_back(aPeer.Seconds + aPeer.Seconds2);
    OurSize = aOurs.FileSize, PeerSize = aPeer.FileSize;
    OurPeakKB = std::max(OurPeakKB, aOurs.PeakKB), PeerPeakKB = std::max(PeerPeakKB, aPeer.PeakKB);
  }
  double Ratio() const {
    const double p = Median(Peer);
    return p > 0 ? Median(Ours) / p : 0;
  }
};

void PrintRow(const char* aName, const char* aPeer, const TSeries& s) {
  auto mb = [](int64_t b) { return double(b) / (1024.0 * 1024.0); };
  std::printf("%-22s %10.4f  %-8s %10.4f %7.2f  %9.1f %9.1f  %8.1f %8.1f\n", aName, Median(s.Ours), aPeer,
              Median(s.Peer), s.Ratio(), mb(s.OurSize), mb(s.PeerSize), double(s.OurPeakKB) / 1024.0,
              double(s.PeerPeakKB) / 1024.0);
}

std::string RandomPassword() {
  std::random_device rd;
  const char* const set = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string s;
  for (int i = 0; i < 24; ++i) s += set[rd() % 57];
  return s;
}

int64_t Arg(int argc, char** argv, int& i) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "bench_tables: %s needs a value\n", argv[i]);
    std::exit(2);
  }
  char* end = nullptr;
  const long long v = std::strtoll(argv[++i], &end, 10);
  if (!end || *end || v < 0) {
    std::fprintf(stderr, "bench_tables: %s needs a number, not \"%s\"\n", argv[i - 1], argv[i]);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  TConfig c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows")
      c.Rows = Arg(argc, argv, i);
    else if (a == "--info-size")
      c.InfoSize = Arg(argc, argv, i);
    else if (a == "--commit-each")
      c.CommitEach = Arg(argc, argv, i);
    else if (a == "--lookups")
      c.Lookups = Arg(argc, argv, i);
    else if (a == "--updates")
      c.Updates = Arg(argc, argv, i);
    else if (a == "--deletes")
      c.Deletes = Arg(argc, argv, i);
    else if (a == "--blob-1kb")
      c.Blob1KB = Arg(argc, argv, i);
    else if (a == "--blob-1mb")
      c.Blob1MB = Arg(argc, argv, i);
    else if (a == "--blob-large-mb")
      c.BlobLargeMB = Arg(argc, argv, i);
    else if (a == "--reps")
      c.Reps = int(Arg(argc, argv, i));
    else if (a == "--keep") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_tables: --keep needs a folder\n");
        return 2;
      }
      c.KeepDir = argv[++i];
    } else if (a == "--only") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_tables: --only needs workload names\n");
        return 2;
      }
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        c.Only.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (a == "--quick") {
      c.Rows = 2000, c.CommitEach = 20, c.Lookups = 500, c.Updates = 300, c.Deletes = 300;
      c.Blob1KB = 500, c.Blob1MB = 4, c.BlobLargeMB = 8, c.Reps = 1;
    } else {
      std::fprintf(stderr,
                   "usage: bench_tables [--rows N] [--info-size B] [--commit-each C] [--lookups L] [--updates U]\n"
                   "                    [--deletes D] [--blob-1kb K] [--blob-1mb M] [--blob-large-mb S] [--reps R]\n"
                   "                    [--quick] [--keep DIR] [--only W,W...]\n");
      return 2;
    }
  }
  if (c.Rows < 1 || c.Reps < 1 || c.CommitEach < 1 || c.Blob1KB < 1 || c.Blob1MB < 1 || c.BlobLargeMB < 1) {
    std::fprintf(stderr, "bench_tables: --rows, --commit-each, --reps and the BLOB counts must be at least 1\n");
    return 2;
  }
  if (c.Updates > c.Rows || c.Deletes > c.Rows || c.Lookups < 1 || c.Updates < 1 || c.Deletes < 1) {
    std::fprintf(stderr, "bench_tables: --lookups, --updates and --deletes must be 1..rows (updates, deletes)\n");
    return 2;
  }

  std::error_code ec;
  if (!c.KeepDir.empty()) {
    c.Dir = c.KeepDir;
    std::filesystem::create_directories(c.Dir, ec);
  } else {
    c.Dir = (std::filesystem::path(QDBTempDir()) / ("bench-tables-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(c.Dir, ec);
    std::filesystem::create_directories(c.Dir, ec);
    gScratchDir = c.Dir;
  }
  if (ec) {
    std::fprintf(stderr, "bench_tables: cannot create %s: %s\n", c.Dir.c_str(), ec.message().c_str());
    return 1;
  }
  const char* pw = std::getenv("QB_BENCH_PASSWORD");
  const std::string password = pw && *pw ? pw : RandomPassword();
  c.Password = "";  // the plain files

  TBench b(c);
  const std::string rowsQ = b.OurPath("insert_batch"), rowsS = b.PeerPath("insert_batch");
  const std::string rowsE = b.OurPath("insert_batch-encrypted");
  const std::string eachQ = b.OurPath("insert_commit_each"), eachS = b.PeerPath("insert_commit_each");
  const int64_t largeSize = c.BlobLargeMB << 20;
  struct TBlobClass {
    const char* Name;
    int64_t Count, Size;
  } blobs[] = {{"blob_1kb", c.Blob1KB, 1024}, {"blob_1mb", c.Blob1MB, 1 << 20}, {"blob_100mb", 1, largeSize}};
  const std::string raw = (std::filesystem::path(c.Dir) / "pread.raw").string();

  const auto lookups = RandomIDs(c.Lookups, c.Rows, 11);
  const auto updates = RandomIDs(c.Updates, c.Rows, 12);
  const auto deletes = RandomIDs(c.Deletes, c.Rows, 13);
  const int64_t rowsLeft = c.Rows - c.Deletes;

  std::printf("bench_tables: %lld rows with a %lld-byte Info, %lld commits, %lld lookups, %lld updates, "
              "%lld deletes; BLOBs %lld x 1 KiB, %lld x 1 MiB, 1 x %lld MiB; %d repetition(s); page cache %lld KiB "
              "on both sides\n",
              static_cast<long long>(c.Rows), static_cast<long long>(c.InfoSize),
              static_cast<long long>(c.CommitEach), static_cast<long long>(c.Lookups),
              static_cast<long long>(c.Updates), static_cast<long long>(c.Deletes),
              static_cast<long long>(c.Blob1KB), static_cast<long long>(c.Blob1MB),
              static_cast<long long>(c.BlobLargeMB), c.Reps, static_cast<long long>(b.CacheBytes() / 1024));
  std::fflush(stdout);

  TSeries insert, each, lookup, scan, scanTable, update, del, encInsert, encScan, blobW[3], blobR[3], blobT[3], large;
  const auto start = TClock::now();
  for (int rep = 0; rep < c.Reps; ++rep) {
    const bool oursFirst = rep % 2 == 0;
    // Runs our side and SQLite's in this repetition's order.
    auto pair = [&](const std::function<TRun()>& aOurs, const std::function<TRun()>& aPeer) {
      std::pair<TRun, TRun> r;
      if (oursFirst) {
        r.first = aOurs();
        r.second = aPeer();
      } else {
        r.second = aPeer();
        r.first = aOurs();
      }
      return r;
    };
    // The same with our encrypted run in the middle (so that it is never
    // the first or last of the three).
    auto triple = [&](const std::function<TRun()>& aOurs, const std::function<TRun()>& aEncrypted,
                      const std::function<TRun()>& aPeer, TRun& aEncryptedRun) {
      std::pair<TRun, TRun> r;
      if (oursFirst) {
        r.first = aOurs();
        aEncryptedRun = aEncrypted();
        r.second = aPeer();
      } else {
        r.second = aPeer();
        aEncryptedRun = aEncrypted();
        r.first = aOurs();
      }
      return r;
    };
    const bool encrypted = c.Want("encrypted");
    std::pair<TRun, TRun> p;
    TRun e;
    const bool rows = c.Want("insert_batch") || c.Want("lookup") || c.Want("scan") || c.Want("scan_table") ||
                      c.Want("update") || c.Want("delete") || c.Want("encrypted");
    if (rows) {
      auto ours = [&] { return b.OurInsert(rowsQ, c.Rows, false, ""); };
      auto peer = [&] { return b.PeerInsert(rowsS, c.Rows, false); };
      p = encrypted ? triple(ours, [&] { return b.OurInsert(rowsE, c.Rows, false, password); }, peer, e)
                    : pair(ours, peer);
      insert.Add(p.first, p.second);
      if (encrypted) encInsert.Add(e, p.first);
    }
    if (c.Want("lookup")) {
      p = pair([&] { return b.OurLookup(rowsQ, lookups); }, [&] { return b.PeerLookup(rowsS, lookups); });
      lookup.Add(p.first, p.second);
    }
    if (c.Want("scan") || encrypted) {
      auto ours = [&] { return b.OurScan(rowsQ, c.Rows, ""); };
      auto peer = [&] { return b.PeerScan(rowsS, c.Rows); };
      p = encrypted ? triple(ours, [&] { return b.OurScan(rowsE, c.Rows, password); }, peer, e) : pair(ours, peer);
      scan.Add(p.first, p.second);
      if (encrypted) encScan.Add(e, p.first);
    }
    if (c.Want("scan_table")) {
      p = pair([&] { return b.OurScanTable(rowsQ, c.Rows); }, [&] { return b.PeerScanTable(rowsS, c.Rows); });
      scanTable.Add(p.first, p.second);
    }
    if (c.Want("update")) {
      p = pair([&] { return b.OurUpdate(rowsQ, updates); }, [&] { return b.PeerUpdate(rowsS, updates); });
      update.Add(p.first, p.second);
    }
    if (c.Want("delete")) {
      p = pair([&] { return b.OurDelete(rowsQ, deletes, rowsLeft); },
               [&] { return b.PeerDelete(rowsS, deletes, rowsLeft); });
      del.Add(p.first, p.second);
    }
    if (c.Want("insert_commit_each")) {
      p = pair([&] { return b.OurInsert(eachQ, c.CommitEach, true, ""); },
               [&] { return b.PeerInsert(eachS, c.CommitEach, true); });
      each.Add(p.first, p.second);
    }
    for (int k = 0; k < 3; ++k) {
      if (!c.Want(blobs[k].Name)) continue;
      const std::string q = b.OurPath(blobs[k].Name), s = b.PeerPath(blobs[k].Name);
      p = pair([&] { return b.OurBlobs(q, blobs[k].Count, blobs[k].Size); },
               [&] { return b.PeerBlobs(s, blobs[k].Count, blobs[k].Size); });
      blobW[k].Add(p.first, p.second, &TRun::Seconds);
      blobR[k].Add(p.first, p.second, &TRun::Seconds2);
      blobT[k].AddSum(p.first, p.second);
      if (k == 2) {
        const TRun rp = b.RawPread(raw, largeSize);
        large.Add(p.first, rp, &TRun::Seconds2);
        std::filesystem::remove(raw, ec);
      }
    }
    std::printf("repetition %d done after %.1f s\n", rep + 1, Seconds(start, TClock::now()));
    std::fflush(stdout);
  }

  std::printf("\n%-22s %10s  %-8s %10s %7s  %9s %9s  %8s %8s\n", "workload", "ours s", "peer", "peer s", "ratio",
              "ours MiB", "peer MiB", "ours pk", "peer pk");
  auto row = [](const std::string& aName, const char* aPeer, const TSeries& aSeries) {
    if (!aSeries.Ours.empty()) PrintRow(aName.c_str(), aPeer, aSeries);
  };
  // The row count goes with the row whose peak memory the goal reads.
  row("insert_batch x" + std::to_string(c.Rows), "sqlite", insert);
  row("insert_commit_each", "sqlite", each);
  row("lookup", "sqlite", lookup);
  row("scan", "sqlite", scan);
  row("scan_table", "sqlite", scanTable);
  row("update", "sqlite", update);
  row("delete", "sqlite", del);
  for (int k = 0; k < 3; ++k) {
    row(std::string(blobs[k].Name) + " write", "sqlite", blobW[k]);
    row(std::string(blobs[k].Name) + " read", "sqlite", blobR[k]);
    row(blobs[k].Name, "sqlite", blobT[k]);
  }
  row("blob_100mb read", "pread", large);
  row("insert_batch encrypted", "plain", encInsert);
  row("scan encrypted", "plain", encScan);
  std::printf("(times are medians in seconds; \"pk\" is the peak resident memory of the run in MiB; the sizes are "
              "the files after the workload; total %.1f s)\n\n",
              Seconds(start, TClock::now()));

  auto goal = [](const char* aName, const TSeries& aSeries, double aValue, const char* aTarget) {
    if (!aSeries.Ours.empty()) std::printf("goal %s=%.2f %s\n", aName, aValue, aTarget);
  };
  goal("insert_batch_vs_sqlite", insert, insert.Ratio(), "target<=1.0");
  goal("insert_commit_each_vs_sqlite", each, each.Ratio(), "target<=1.0");
  goal("lookup_vs_sqlite", lookup, lookup.Ratio(), "target<=1.0");
  goal("scan_vs_sqlite", scan, scan.Ratio(), "target<=1.0");
  goal("scan_table_vs_sqlite", scanTable, scanTable.Ratio(), "target<=1.0");
  goal("update_vs_sqlite", update, update.Ratio(), "target<=1.0");
  goal("delete_vs_sqlite", del, del.Ratio(), "target<=1.0");
  goal("blob_1kb_vs_sqlite", blobT[0], blobT[0].Ratio(), "target<=1.0");
  goal("blob_1mb_vs_sqlite", blobT[1], blobT[1].Ratio(), "target<=1.0");
  goal("blob_100mb_vs_sqlite", blobT[2], blobT[2].Ratio(), "target<=1.0");
  // The worse of the two encrypted workloads.
  goal("encrypted_vs_plain", encInsert, std::max(encInsert.Ratio(), encScan.Ratio()), "target<=1.3");
  // Throughput: pread's time over ours for the same bytes.
  const double ourRead = Median(large.Ours);
  goal("blob_100mb_read_vs_pread", large, ourRead > 0 ? Median(large.Peer) / ourRead : 0, "target>=0.5");
  // Memory bounded whatever the transaction's size: measured where the
  // file is many times the cache.
  if (c.Rows >= 1000000) {
    goal("insert_batch_peak_mib", insert, double(insert.OurPeakKB) / 1024.0, "target<=64");
    // Transactions rewriting pages all over such a file.
    goal("update_peak_mib", update, double(update.OurPeakKB) / 1024.0, "target<=64");
    goal("delete_peak_mib", del, double(del.OurPeakKB) / 1024.0, "target<=64");
  }

  if (c.KeepDir.empty()) std::filesystem::remove_all(c.Dir, ec);
  return 0;
}
