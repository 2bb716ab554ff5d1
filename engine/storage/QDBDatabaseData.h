// QDBDatabaseData: the one object per open database file that all sessions
// of the process connected to that file share.
//
// TQDBDiskDatabaseData creates database files, opens the file at the first
// connection (building the disk page manager, the system directory, the
// active-sessions file, the table list and the table lock manager) and
// closes it at the last disconnection. It commits and rolls back sessions'
// pages and keeps the table list for the table layer.
//
// A new file holds, with the default settings (page size 4096, 8 pages per
// extent, 500 sessions), 6 pages: PFS, EAM, system directory (page 2),
// active sessions (page 3), table list (page 4) and one free page.
//
// What callers may rely on:
// - Every operation holds the object's critical section (Lock/Unlock),
//   which serialises all page work on the file within the process.
// - A failed open frees everything it built and leaves no lock behind.
// - A session that opens single-user while another process holds the file
//   gets a read-only database rather than an error.
// - After Rollback the table list in memory is the committed one, and so
//   are the counters of every open table.
// - TQDBEngineTransaction rolls the engine's own session back unless its
//   change was committed.
// - TQDBDatabaseDataList hands out one object per file (by device and inode,
//   or by name for a file not yet created) and drops it at
//   FreeIfNoSessionsConnected once its last session has gone.
// - A multi-user session that disconnects releases its table and record
//   locks; a session leaving inside a transaction is rolled back.
//
// Thread safety: safe for concurrent use; see above.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QDBDiskPageManager.h"
#include "QDBSystemDirectory.h"
#include "QDBTableLocks.h"

// What the database object needs of a connecting session (the session
// layer's connection derives from it).
class TQDBDatabaseSession {
public:
  virtual ~TQDBDatabaseSession() = default;
  // Asked for before connecting.
  bool MultiUser = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  // Set by ConnectSession.
  int32_t SessionID = -1;
  bool RepairNeeded = false;
  bool EffectiveMultiUser = false;
  bool SingleUserLockHeld = false;
  // Kept by the session layer.
  bool InTransaction = false;
};

// An open table's data as the database object sees it: told when a
// session's uncommitted changes are dropped, so that what it keeps in
// memory (counters, states) goes back to the committed pages.
class TQDBOpenTableData {
public:
  virtual void RollbackSession(int32_t aSessionID) = 0;
  // The session's changes were written: what the table keeps beside the
  // file for the session (its temporary indexes' pages) is kept too.
  virtual void CommitSession(int32_t aSessionID) { (void)aSessionID; }

protected:
  ~TQDBOpenTableData() = default;
};

// Makes the page encryption of an encrypted file (from the password); empty
// for files without one.
using TQDBEncryptionFactory = std::function<std::unique_ptr<TQDBPageEncryption>()>;

class TQDBDatabaseData {
public:
  explicit TQDBDatabaseData(std::string aDatabaseName);
  virtual ~TQDBDatabaseData();
  TQDBDatabaseData(const TQDBDatabaseData&) = delete;
  TQDBDatabaseData& operator=(const TQDBDatabaseData&) = delete;

  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }
  std::recursive_mutex& CSect() { return FCSect; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  bool ReadOnly() const { return FReadOnly; }
  bool MultiUser() const { return FMultiUser; }
  int32_t SessionCount();
  // Retries of the file-level locks (tables lock); 4500 x 20 ms by default.
  int32_t TryCount() const { return FTryCount; }
  uint32_t DelayMS() const { return FDelayMS; }
  void SetRetry(int32_t aTryCount, uint32_t aDelayMS) {
    FTryCount = aTryCount;
    FDelayMS = aDelayMS;
  }

protected:
  std::recursive_mutex FCSect;
  std::vector<TQDBDatabaseSession*> FSessionList;
  // Sessions whose uncommitted changes may only be rolled back.
  std::vector<int32_t> FFailedSessions;
  std::string FDatabaseName;
  std::unique_ptr<TQDBDiskPageManager> FPageManager;
  bool FReadOnly = false;
  int32_t FTryCount = 4500;
  uint32_t FDelayMS = 20;
  bool FMultiUser = false;
  std::string FSessionName;
};

class TQDBDiskDatabaseData : public TQDBDatabaseData {
public:
  static constexpr int32_t kDefaultMaxSessionCount = 500;

  explicit TQDBDiskDatabaseData(std::string aDatabaseName);
  ~TQDBDiskDatabaseData() override;

  // Writes a new, empty database file (replacing one of that name).
  void CreateDatabase();
  // Opens the file at the first connection; gives the session its number.
  void ConnectSession(TQDBDatabaseSession* aSession);
  void DisconnectSession(TQDBDatabaseSession* aSession);
  bool IsConnected();

  void GetTablesList(std::vector<std::string>& aList);
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();
  // The tables lock of the file (20210 when it cannot be had). Nested
  // calls pair up: the lock goes with the outermost UnlockTables. In
  // multi-user mode taking it brings the table list up to the other
  // processes' last commits (they change the list only under this lock).
  void LockTables();
  void UnlockTables();
  // Commit refuses (20239, before anything is written) the changes of a
  // session marked failed; Rollback drops them and clears the mark.
  void Commit(int32_t aSessionID, bool aDoFlushBuffers);
  // Called by the first connection when its open played back an
  // interrupted commit and the file is this process's alone (single-user,
  // writable), with the connecting session: the table layer frees there the
  // pages the lost transaction leaked. A failure of it leaves the leaks
  // (and nothing half done); the connection goes ahead either way.
  using TQDBReclaimHook = std::function<void(TQDBDiskDatabaseData& aData, int32_t aSessionID)>;
  void SetReclaimAfterRecovery(TQDBReclaimHook aHook) { FReclaimAfterRecovery = std::move(aHook); }
  // Also rolls back every registered table data (the first failure of one
  // is raised once all were told).
  void Rollback(int32_t aSessionID);
  // The open tables' data of this file; each registers while open.
  void RegisterTableData(TQDBOpenTableData* aTableData);
  void UnregisterTableData(TQDBOpenTableData* aTableData);
  // A record operation failed part-way inside the session's transaction or
  // batch update: its partial changes are among the session's pages, which
  // may then only be rolled back.
  void MarkChangesFailed(int32_t aSessionID);
  bool ChangesFailed(int32_t aSessionID);
  void FlushBuffers();
  int32_t GetNewObjectId();
  bool SuppressDBHeaderErrors();
  void SetSuppressDBHeaderErrors(bool aValue);

  // The table list, each saved (into session -2) after a change.
  void AddTableEntry(int32_t aTableID, const std::string& aTableName, int32_t aLocksFilePageNo,
                     int32_t aMostUpdatedFilePageNo, int32_t aMetadataFilePageNo);
  void OpenTableEntry(const std::string& aTableName, int32_t& aTableID, int32_t& aLocksFilePageNo,
                      int32_t& aMostUpdatedFilePageNo, int32_t& aMetadataFilePageNo);
  void RemoveTableEntry(const std::string& aTableName);
  void RenameTableEntry(const std::string& aTableName, const std::string& aNewTableName);
  bool TableEntryExists(const std::string& aTableName);

  // Settings for CreateDatabase and values of an open file.
  void SetEncryption(TQDBEncryptionFactory aFactory) { FPassword = std::move(aFactory); }
  bool Encrypted();
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t aValue) { FMaxSessionCount = aValue; }
  uint16_t PageSize() const { return FPageSize; }
  void SetPageSize(uint16_t aValue) { FPageSize = aValue; }
  uint16_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(uint16_t aValue) { FPageCountInExtent = aValue; }
  bool SingleUserConnected() const { return FSingleUserConnected; }

  // Links into the open file's objects (null while closed).
  TQDBDiskPageManager* PageManager() const { return FPageManager.get(); }
  TQDBSystemDirectory* SystemDir() const { return FSystemDir.get(); }
  TQDBActiveSessionsFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }
  TQDBTableListFile* TableListFile() const { return FTableListFile.get(); }
  TQDBDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  // Retries of the active-sessions file lock used at the next open.
  TQDBLockRetry& SessionsFileRetry() { return FSessionsFileRetry; }

private:
  void OpenDatabase(TQDBDatabaseSession* aSession);
  void CloseDatabase();
  TQDBTableListFile& TableList(int32_t aCode);
  // Multi-user: reads the table list again when another process committed
  // since it was last read. The caller holds the tables lock.
  void RefreshTableList();
  // Runs aRead on the table list as the file holds it: in multi-user mode
  // under the tables lock, after RefreshTableList.
  template <class F>
  auto ReadTableList(int32_t aCode, F&& aRead);

  std::unique_ptr<TQDBSystemDirectory> FSystemDir;
  std::unique_ptr<TQDBActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TQDBTableListFile> FTableListFile;
  std::vector<TQDBOpenTableData*> FTableDataList;
  TQDBEncryptionFactory FPassword;
  int32_t FMaxSessionCount = kDefaultMaxSessionCount;
  TQDBReclaimHook FReclaimAfterRecovery;
  uint16_t FPageSize = TQDBDiskPageManager::kDefaultPageSize;
  uint16_t FPageCountInExtent = TQDBDiskPageManager::kDefaultExtentPageCount;
  std::unique_ptr<TQDBDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
  bool FRequestedMultiUser = false;
  TQDBLockRetry FSessionsFileRetry;
  // Nesting of LockTables, and the page manager's SyncEpoch when the table
  // list was last read (-1: read it at the next look).
  int32_t FTablesLockDepth = 0;
  int32_t FTableListEpoch = -1;
};

// A structural change the engine makes in its own session (-2): what the
// session changed is rolled back when the guard goes without Commit having
// succeeded, however the scope is left (a failed Commit rolls back too).
// A failure of that rollback is dropped: the caller gets the error that
// ended the change.
class TQDBEngineTransaction {
public:
  static constexpr int32_t kSessionID = -2;
  explicit TQDBEngineTransaction(TQDBDiskDatabaseData& aDatabaseData) : LDatabaseData(&aDatabaseData) {}
  TQDBEngineTransaction(const TQDBEngineTransaction&) = delete;
  TQDBEngineTransaction& operator=(const TQDBEngineTransaction&) = delete;
  ~TQDBEngineTransaction() {
    if (FCommitted) return;
    try {
      LDatabaseData->Rollback(kSessionID);
    } catch (...) {
    }
  }
  void Commit(bool aDoFlushBuffers = false) {
    LDatabaseData->Commit(kSessionID, aDoFlushBuffers);
    FCommitted = true;
  }

private:
  TQDBDiskDatabaseData* LDatabaseData;
  bool FCommitted = false;
};

// The process's open database files: one TQDBDiskDatabaseData per file.
class TQDBDatabaseDataList {
public:
  static TQDBDatabaseDataList& Instance();
  // The object of the file (found by device and inode when the file
  // exists, else by name), created on first use.
  std::shared_ptr<TQDBDiskDatabaseData> FindOrCreate(const std::string& aDatabaseName);
  // Drops the list's reference when no session is connected.
  void FreeIfNoSessionsConnected(const std::shared_ptr<TQDBDiskDatabaseData>& aData);
  int32_t Count();

private:
  struct Item {
    std::string Name;
    TQDBFileIdentity Identity;
    bool HasIdentity = false;
    std::shared_ptr<TQDBDiskDatabaseData> Data;
  };
  std::mutex FLock;
  std::vector<Item> FItems;
};
