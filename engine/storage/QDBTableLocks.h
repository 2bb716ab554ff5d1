// QDBTableLocks: table and record locks of the sessions of one database file.
//
// TQDBDatabaseTableLockManager keeps, per session, the list of locks it
// holds (type, table, nesting count, whether a byte of the table-locks file
// is really locked for it) and takes or releases the bytes of the tables'
// table-locks files (QDBSystemDirectory) following the compatibility table
// of QDBCatalogueFormat. A lock already covered by a stronger lock the
// session holds on the same table is recorded without a byte of its own
// ("non-physical"); when the stronger lock goes, the weaker ones are made
// physical first. An ltX lock is the table-locks file's own lock, held
// until the ltX is released.
//
// What callers may rely on:
// - A session holds at most one record lock per table.
// - Every operation returns false (or raises) without changing the lock
//   lists when it cannot get what it asked for, and every file lock it took
//   is released again, except the one that an ltX grant keeps.
// - Retry counts and delays come from the caller, except for unlocking,
//   which uses UnlockRetry() (4500 x 20 ms unless changed, e.g. by tests).
//   They bound the time a call waits (tries x delay); within it the tries
//   back off from a millisecond (TQDBLockBackoff), so a lock held for a
//   moment is had as soon as it is free.
//
// Thread safety: safe for concurrent use by the sessions of one process; the
// manager's own critical section is left while sleeping between tries.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "QDBCatalogueFormat.h"
#include "QDBPage.h"
#include "QDBPlatform.h"
#include "QDBSystemDirectory.h"

class TQDBDiskPageManager;

struct TableLockEntry {
  TQDBLockType LockType = ltIS;
  int32_t LocksFilePageNo = -1;
  int32_t Count = 0;
  bool HasPhysicalLock = false;
  bool XIRWAfterSIRW = false;
  // An ltU entry taken by LockRecord, and its record.
  bool IsRecordLock = false;
  TQDBPageItemID RecordID;
};

class TQDBTableLockList {
public:
  TQDBTableLockList() = default;
  // Raises 20201 while entries remain (the manager calls it on teardown).
  void CheckEmpty() const;

  std::vector<TableLockEntry> FLockList;
};

class TQDBDatabaseTableLockManager {
public:
  TQDBDatabaseTableLockManager(int32_t aMaxSessionCount, TQDBDiskPageManager* aPageManager);
  ~TQDBDatabaseTableLockManager();
  TQDBDatabaseTableLockManager(const TQDBDatabaseTableLockManager&) = delete;
  TQDBDatabaseTableLockManager& operator=(const TQDBDatabaseTableLockManager&) = delete;

  bool LockTable(int32_t aSessionID, TQDBLockType aLockType, TQDBTableLocksFile* aTableLocksFile, int32_t aTryCount,
                 int32_t aDelayMS, bool aNoThreadLock = false, bool aAllowXIRWAfterSIRW = false);
  // 20202 for a lock the session does not hold unless aIgnoreIfNoLock;
  // aIgnoreCount drops the entry whatever its nesting count.
  bool UnlockTable(int32_t aSessionID, TQDBLockType aLockType, TQDBTableLocksFile* aTableLocksFile,
                   bool aIgnoreIfNoLock = false, bool aIgnoreCount = false);
  // False when the session already holds a record lock on the table or the
  // record stays locked by another session for the tries given.
  bool LockRecord(int32_t aSessionID, TQDBTableLocksFile* aTableLocksFile, const TQDBPageItemID& aRecordID,
                  int32_t aTryCount, int32_t aDelayMS);
  bool UnlockRecord(int32_t aSessionID, TQDBTableLocksFile* aTableLocksFile, const TQDBPageItemID& aRecordID);
  // Multi-user commit: ltRW on every table the session changed (holds
  // ltXIRW on) without a lock at least as strong.
  bool AddRWLocksBeforeCommit(int32_t aSessionID);
  // After a multi-user commit or rollback.
  bool ClearTransactionLocks(int32_t aSessionID);

  // Drops every lock of a session that leaves, releasing its bytes (best
  // effort: what cannot be released goes with the file handle at close).
  void ReleaseSessionLocks(int32_t aSessionID);
  // The session's entries, for inspection.
  std::vector<TableLockEntry> SessionLocks(int32_t aSessionID);
  // Raises 20201 when any session still holds a lock.
  void CheckNoLocks();

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  TQDBLockRetry& UnlockRetry() { return FUnlockRetry; }
  // Tries and delay of the commit-time locks (900 x 100 ms).
  TQDBLockRetry& CommitRetry() { return FCommitRetry; }

private:
  std::vector<TableLockEntry>& Locks(int32_t aSessionID);
  TableLockEntry* FindEntry(std::vector<TableLockEntry>& aList, TQDBLockType aLockType, int32_t aLocksFilePageNo);
  bool HoldsPhysicalX(std::vector<TableLockEntry>& aList, int32_t aLocksFilePageNo);
  // Takes the table-locks file's lock unless the session's ltX already holds it.
  bool TakeFileLock(std::vector<TableLockEntry>& aList, TQDBTableLocksFile* aFile);
  bool ReleaseFileLock(std::vector<TableLockEntry>& aList, TQDBTableLocksFile* aFile);
  // Runs aStep under the file lock, up to UnlockRetry() times until it succeeds.
  template <class F>
  bool RetryUnderFileLock(std::unique_lock<std::recursive_mutex>& aLock, std::vector<TableLockEntry>& aList,
                          TQDBTableLocksFile* aFile, F&& aStep);
  // Opens the table-locks file of a table known only by its page number.
  std::unique_ptr<TQDBTableLocksFile> OpenLocksFile(int32_t aLocksFilePageNo);
  // The backoff's wait before the next try, out of the critical section;
  // false when no try is left.
  bool WaitBeforeNextTry(std::unique_lock<std::recursive_mutex>& aLock, TQDBLockBackoff& aBackoff);

  std::vector<std::unique_ptr<TQDBTableLockList>> FSessionLockList;
  int32_t FMaxSessionCount;
  std::recursive_mutex FCSect;
  TQDBDiskPageManager* LPageManager;
  TQDBLockRetry FUnlockRetry;
  TQDBLockRetry FCommitRetry{900, 100};
};
