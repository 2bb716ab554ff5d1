/*
 * Grants table and record locks to sessions by combining a list of entries per session in memory
 * with the bytes of each table's locks file. A request is first answered from the session's own
 * list; otherwise it is tested and locked under the file lock, with retries, and then entered in
 * the list. An entry with HasPhysicalLock stands for a real lock in the file, while one without it
 * is covered by a stronger lock of the same session on the same table. Unlocking therefore gives
 * covered locks their own bytes before the stronger one goes. FCSect guards the lists and is given
 * up while a retry sleeps.
 */
#include "QDBTableLocks.h"

#include <algorithm>

#include "QDBConst.h"
#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBScope.h"

void TQDBTableLockList::CheckEmpty() const {
  if (!FLockList.empty()) QDBRaise(20201, SQDBSomeTableLocksStillExist);
}

TQDBDatabaseTableLockManager::TQDBDatabaseTableLockManager(int32_t aMaxSessionCount, TQDBDiskPageManager* aPageManager)
    : FMaxSessionCount(aMaxSessionCount), LPageManager(aPageManager) {
  FSessionLockList.reserve(size_t(std::max(aMaxSessionCount, 0)));
  // Each list is its own heap object, so a reference from Locks to one session's list does not
  // depend on the others.
  for (int32_t i = 0; i < aMaxSessionCount; ++i) FSessionLockList.push_back(std::make_unique<TQDBTableLockList>());
}

TQDBDatabaseTableLockManager::~TQDBDatabaseTableLockManager() = default;

// Call it with FCSect held. The range check comes before the index, so a wrong session number
// raises 20200 instead of reading past the list.
std::vector<TableLockEntry>& TQDBDatabaseTableLockManager::Locks(int32_t aSessionID) {
  if (aSessionID < 0 || aSessionID >= FMaxSessionCount) QDBRaise(20200, SQDBCannotSetTableLockRepair);
  return FSessionLockList[size_t(aSessionID)]->FLockList;
}

// The pointer leads into the vector, so use it before any insertion or erasure there.
TableLockEntry* TQDBDatabaseTableLockManager::FindEntry(std::vector<TableLockEntry>& aList, TQDBLockType aLockType,
                                                        int32_t aLocksFilePageNo) {
  for (auto& e : aList)
    if (e.LockType == aLockType && e.LocksFilePageNo == aLocksFilePageNo) return &e;
  return nullptr;
}

bool TQDBDatabaseTableLockManager::HoldsPhysicalX(std::vector<TableLockEntry>& aList, int32_t aLocksFilePageNo) {
  const TableLockEntry* e = FindEntry(aList, ltX, aLocksFilePageNo);
  return e && e->HasPhysicalLock;
}

// A session's granted ltX is the held lock of the table-locks file; asking
// for that lock again through the shared handle would fail, so the session
// simply works under the lock it has.
bool TQDBDatabaseTableLockManager::TakeFileLock(std::vector<TableLockEntry>& aList, TQDBTableLocksFile* aFile) {
  return HoldsPhysicalX(aList, aFile->StartPageNo()) || aFile->LockFile();
}

// Mirrors TakeFileLock: under a granted ltX the file lock stays, because releasing it would give
// up the ltX itself.
bool TQDBDatabaseTableLockManager::ReleaseFileLock(std::vector<TableLockEntry>& aList, TQDBTableLocksFile* aFile) {
  return HoldsPhysicalX(aList, aFile->StartPageNo()) || aFile->UnlockFile();
}

// Returns false once the tries are used up. FCSect is released for the sleep so that other threads
// of this process can get in and release the lock being waited for.
bool TQDBDatabaseTableLockManager::WaitBeforeNextTry(std::unique_lock<std::recursive_mutex>& aLock,
                                                     TQDBLockBackoff& aBackoff) {
  uint32_t ms = 0;
  if (!aBackoff.Next(ms)) return false;
  if (ms == 0) return true;
  // With aNoThreadLock the mutex was not taken through this object, so it must not be unlocked
  // here. The mutex is recursive, and unlock gives up one level only: a caller that holds it
  // further out keeps it through the sleep.
  const bool held = aLock.owns_lock();
  if (held) aLock.unlock();
  QDBSleep(ms);
  if (held) aLock.lock();
  return true;
}

template <class F>
bool TQDBDatabaseTableLockManager::RetryUnderFileLock(std::unique_lock<std::recursive_mutex>& aLock,
                                                      std::vector<TableLockEntry>& aList, TQDBTableLocksFile* aFile,
                                                      F&& aStep) {
  if (FUnlockRetry.TryCount < 1) return false;
  TQDBLockBackoff backoff(FUnlockRetry.TryCount, FUnlockRetry.DelayMS, false);
  do {
    // In a do-while loop, continue goes to the condition, so failing to get the file lock also
    // uses up a try and waits.
    if (!TakeFileLock(aList, aFile)) continue;
    const bool ok = aStep();
    ReleaseFileLock(aList, aFile);
    if (ok) return true;
  } while (WaitBeforeNextTry(aLock, backoff));
  return false;
}

std::unique_ptr<TQDBTableLocksFile> TQDBDatabaseTableLockManager::OpenLocksFile(int32_t aLocksFilePageNo) {
  auto file = std::make_unique<TQDBTableLocksFile>(LPageManager);
  file->OpenFile(aLocksFilePageNo);
  return file;
}

bool TQDBDatabaseTableLockManager::LockTable(int32_t aSessionID, TQDBLockType aLockType,
                                             TQDBTableLocksFile* aTableLocksFile, int32_t aTryCount, int32_t aDelayMS,
                                             bool aNoThreadLock, bool aAllowXIRWAfterSIRW) {
  // Nothing is entered in exclusive mode, and UnlockTable returns just as early, so the two stay
  // in step.
  if (LPageManager->Exclusive()) return true;
  std::unique_lock<std::recursive_mutex> lock(FCSect, std::defer_lock);
  // With aNoThreadLock the list is used without the mutex, so the caller must keep other threads
  // away from it.
  if (!aNoThreadLock) lock.lock();
  auto& list = Locks(aSessionID);
  const int32_t table = aTableLocksFile->StartPageNo();

  if (TableLockEntry* same = FindEntry(list, aLockType, table)) {
    // A second ltSIRW of the same session on a table is refused; other types are counted, and each
    // needs its own unlock unless the count is ignored.
    if (aLockType == ltSIRW) return false;
    ++same->Count;
    return true;
  }
  // Only locks on this table cover the request: a lock on another table
  // says nothing about who may use this one.
  for (const auto& e : list)
    if (e.LocksFilePageNo == table && IsStrongerOrEqual(e.LockType, aLockType)) {
      // Entered without a physical lock: the file shows only the stronger one. The loop must end
      // right after the insertion, which may invalidate its iterators.
      list.push_back({aLockType, table, 1, false, false, false, {}});
      return true;
    }

  // With no tries allowed, only requests the session's own list can answer succeed.
  if (aTryCount < 1) return false;
  // A negative delay becomes 0; converted directly to unsigned it would be an enormous wait.
  TQDBLockBackoff backoff(aTryCount, uint32_t(std::max(aDelayMS, 0)));
  do {
    if (!TakeFileLock(list, aTableLocksFile)) continue;
    bool granted = false;
    {
      // Covers the calls in this block that can raise. When they return normally, the release
      // below does the work.
      TQDBOnFailure failed([&] { ReleaseFileLock(list, aTableLocksFile); });
      if (aTableLocksFile->IsTableLockAllowed(aSessionID, aLockType, aAllowXIRWAfterSIRW)) {
        // ltX has no byte in the file. Keeping the file lock after the grant is the lock, which is
        // why the release below leaves it out.
        if (aLockType != ltX && !aTableLocksFile->LockTable(aSessionID, aLockType))
          QDBRaise(20203, SQDBCannotSetTableLock);
        granted = true;
      }
    }
    if (!(granted && aLockType == ltX)) ReleaseFileLock(list, aTableLocksFile);
    if (granted) {
      // XIRWAfterSIRW records that the ltXIRW was granted although others may hold ltSIRW.
      // LockRecord reads it and does not treat such a lock as covering its records.
      list.push_back({aLockType, table, 1, true, aAllowXIRWAfterSIRW && aLockType == ltXIRW, false, {}});
      return true;
    }
  } while (WaitBeforeNextTry(lock, backoff));
  return false;
}

bool TQDBDatabaseTableLockManager::UnlockTable(int32_t aSessionID, TQDBLockType aLockType,
                                               TQDBTableLocksFile* aTableLocksFile, bool aIgnoreIfNoLock,
                                               bool aIgnoreCount) {
  if (LPageManager->Exclusive()) return true;
  std::unique_lock<std::recursive_mutex> lock(FCSect);
  auto& list = Locks(aSessionID);
  const int32_t table = aTableLocksFile->StartPageNo();
  auto it = std::find_if(list.begin(), list.end(), [&](const TableLockEntry& e) {
    return e.LockType == aLockType && e.LocksFilePageNo == table;
  });
  if (it == list.end()) {
    if (aIgnoreIfNoLock) return true;
    QDBRaise(20202, SQDBCannotRemoveTableLock);
  }
  // After three LockTable calls for one type, two unlocks only lower the count and the third
  // releases. With aIgnoreCount the first one releases.
  if (!aIgnoreCount && it->Count > 1) {
    --it->Count;
    return true;
  }
  // A copy, because erasing invalidates the iterator and the entry may have to be put back.
  const TableLockEntry entry = *it;
  const size_t index = size_t(it - list.begin());
  list.erase(it);
  // The file needs no change when the entry was covered, or when another entry of the same type
  // still stands for this table.
  if (!entry.HasPhysicalLock || FindEntry(list, aLockType, table)) return true;

  // The weaker locks this one covered need bytes of their own before it goes.
  auto makeWeakerPhysical = [&] {
    // Entries that got their byte are marked at once, so a retry after a failure skips them and
    // goes on with the rest.
    for (auto& w : list) {
      if (w.LocksFilePageNo != table || w.HasPhysicalLock || w.LockType == ltX) continue;
      if (!IsStrongerOrEqual(entry.LockType, w.LockType)) continue;
      const bool got = w.IsRecordLock ? aTableLocksFile->LockRecord(aSessionID, w.RecordID)
                                      : aTableLocksFile->LockTable(aSessionID, w.LockType);
      if (!got) return false;
      w.HasPhysicalLock = true;
    }
    return true;
  };

  bool released = false;
  if (aLockType == ltX) {
    // The file lock is ours; giving it up is the unlock.
    if (FUnlockRetry.TryCount > 0) {
      TQDBLockBackoff backoff(FUnlockRetry.TryCount, FUnlockRetry.DelayMS, false);
      // Order matters: the weaker locks get their bytes while the file lock still keeps others
      // out. The entry has already been erased, so TakeFileLock would no longer see the ltX and
      // would ask for the lock again.
      do released = makeWeakerPhysical() && aTableLocksFile->UnlockFile();
      while (!released && WaitBeforeNextTry(lock, backoff));
    }
  } else {
    released = RetryUnderFileLock(lock, list, aTableLocksFile, [&] {
      return makeWeakerPhysical() && (entry.IsRecordLock ? aTableLocksFile->UnlockRecord(aSessionID, entry.RecordID)
                                                         : aTableLocksFile->UnlockTable(aSessionID, aLockType));
    });
  }
  if (!released) {
    // Puts the entry back where it was, so the list still shows a lock that the file still has.
    // The index is limited to the size because the list may have changed while a wait released
    // FCSect.
    list.insert(list.begin() + std::ptrdiff_t(std::min(index, list.size())), entry);
    QDBRaise(20204, SQDBCannotUnlockTable);
  }
  return true;
}

bool TQDBDatabaseTableLockManager::LockRecord(int32_t aSessionID, TQDBTableLocksFile* aTableLocksFile,
                                              const TQDBPageItemID& aRecordID, int32_t aTryCount, int32_t aDelayMS) {
  std::unique_lock<std::recursive_mutex> lock(FCSect);
  auto& list = Locks(aSessionID);
  const int32_t table = aTableLocksFile->StartPageNo();
  // A session can have one ltU entry per table, so a second request returns false, even for the
  // same record.
  if (FindEntry(list, ltU, table)) return false;
  for (const auto& e : list)
    if (e.LocksFilePageNo == table && (e.LockType == ltX || (e.LockType == ltXIRW && !e.XIRWAfterSIRW))) {
      list.push_back({ltU, table, 1, false, false, true, aRecordID});
      return true;
    }

  if (aTryCount < 1) return false;
  TQDBLockBackoff backoff(aTryCount, uint32_t(std::max(aDelayMS, 0)));
  do {
    if (!TakeFileLock(list, aTableLocksFile)) continue;
    bool granted = false;
    {
      TQDBOnFailure failed([&] { ReleaseFileLock(list, aTableLocksFile); });
      // Test and lock happen under one file lock, so two sessions cannot both find the record
      // free.
      if (!aTableLocksFile->IsRecordLockedByAnyOtherSession(aSessionID, aRecordID)) {
        if (!aTableLocksFile->LockRecord(aSessionID, aRecordID)) QDBRaise(20205, SQDBCannotLockRecord);
        granted = true;
      }
    }
    ReleaseFileLock(list, aTableLocksFile);
    if (granted) {
      list.push_back({ltU, table, 1, true, false, true, aRecordID});
      return true;
    }
  } while (WaitBeforeNextTry(lock, backoff));
  return false;
}

bool TQDBDatabaseTableLockManager::UnlockRecord(int32_t aSessionID, TQDBTableLocksFile* aTableLocksFile,
                                                const TQDBPageItemID& aRecordID) {
  std::unique_lock<std::recursive_mutex> lock(FCSect);
  auto& list = Locks(aSessionID);
  const int32_t table = aTableLocksFile->StartPageNo();
  // The entry is found by table alone, as there is one ltU per table. The record passed in is not
  // compared with the stored one.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const TableLockEntry& e) { return e.LockType == ltU && e.LocksFilePageNo == table; });
  if (it == list.end()) return false;
  const TableLockEntry entry = *it;
  const size_t index = size_t(it - list.begin());
  list.erase(it);
  if (!entry.HasPhysicalLock) return true;
  const bool released =
      RetryUnderFileLock(lock, list, aTableLocksFile, [&] { return aTableLocksFile->UnlockRecord(aSessionID, aRecordID); });
  if (!released) {
    list.insert(list.begin() + std::ptrdiff_t(std::min(index, list.size())), entry);
    QDBRaise(20206, SQDBCannotUnlockRecord);
  }
  return true;
}

// Gives the session an ltRW on each table where it has ltXIRW and nothing at least as strong as
// ltRW. It succeeds for all these tables or returns false with the ones taken here released.
bool TQDBDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t aSessionID) {
  std::vector<int32_t> tables;
  {
    // The guard ends before LockTable is called. Held any longer, the recursive mutex would stay
    // locked during the waits there and block the threads that could free the lock.
    std::lock_guard<std::recursive_mutex> guard(FCSect);
    auto& list = Locks(aSessionID);
    for (const auto& e : list) {
      if (e.LockType != ltXIRW) continue;
      const bool covered = std::any_of(list.begin(), list.end(), [&](const TableLockEntry& o) {
        return o.LocksFilePageNo == e.LocksFilePageNo && IsStrongerOrEqual(o.LockType, ltRW);
      });
      if (!covered && std::find(tables.begin(), tables.end(), e.LocksFilePageNo) == tables.end())
        tables.push_back(e.LocksFilePageNo);
    }
  }
  std::vector<std::unique_ptr<TQDBTableLocksFile>> taken;
  for (int32_t table : tables) {
    auto file = OpenLocksFile(table);
    if (!LockTable(aSessionID, ltRW, file.get(), FCommitRetry.TryCount, int32_t(FCommitRetry.DelayMS))) {
      // The opened files are kept in taken for this step, which needs them to undo the locks.
      for (auto& f : taken) {
        try {
          UnlockTable(aSessionID, ltRW, f.get(), false, true);
        } catch (const EQDBException&) {
          QDBRaise(20234, SQDBSomeTableLocksStillExist);
        }
      }
      return false;
    }
    taken.push_back(std::move(file));
  }
  return true;
}

// Keeps an ltSIRW on each table with a record lock and then drops the ltXIRW and ltRW entries. The
// ltSIRW is sought first so that, once granted, it protects the table before the stronger locks
// go.
bool TQDBDatabaseTableLockManager::ClearTransactionLocks(int32_t aSessionID) {
  std::vector<int32_t> sirwTables;
  std::vector<TableLockEntry> toRelease;
  {
    std::lock_guard<std::recursive_mutex> guard(FCSect);
    auto& list = Locks(aSessionID);
    for (const auto& e : list)
      if (e.IsRecordLock && !FindEntry(list, ltSIRW, e.LocksFilePageNo)) sirwTables.push_back(e.LocksFilePageNo);
    // Under an ltX the table needs no byte of its own.
    for (int32_t table : sirwTables)
      if (FindEntry(list, ltX, table)) list.push_back({ltSIRW, table, 1, false, false, false, {}});
  }
  bool result = true;
  for (int32_t table : sirwTables) {
    {
      std::lock_guard<std::recursive_mutex> guard(FCSect);
      // Skips the tables that got their entry under an ltX above; a second ltSIRW request would be
      // refused and reported as a failure.
      if (FindEntry(Locks(aSessionID), ltSIRW, table)) continue;
    }
    auto file = OpenLocksFile(table);
    // A failure is only remembered, so the other tables and the release below are still handled.
    if (!LockTable(aSessionID, ltSIRW, file.get(), FCommitRetry.TryCount, int32_t(FCommitRetry.DelayMS)))
      result = false;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(FCSect);
    // Copied first, because UnlockTable erases from the list while the loop below runs.
    for (const auto& e : Locks(aSessionID))
      if (e.LockType == ltXIRW || e.LockType == ltRW) toRelease.push_back(e);
  }
  for (const auto& e : toRelease) {
    auto file = OpenLocksFile(e.LocksFilePageNo);
    // Counts are ignored, so one call removes a lock however often it was taken, and an entry that
    // is already gone is no error.
    UnlockTable(aSessionID, e.LockType, file.get(), true, true);
  }
  return result;
}

void TQDBDatabaseTableLockManager::ReleaseSessionLocks(int32_t aSessionID) {
  std::vector<TableLockEntry> held;
  {
    std::lock_guard<std::recursive_mutex> guard(FCSect);
    // Works on a copy, since the unlock calls below change the list itself.
    held = Locks(aSessionID);
  }
  // Record locks first, then the table locks from the weakest up, so that
  // no covered lock has to be made physical on the way.
  std::stable_sort(held.begin(), held.end(), [](const TableLockEntry& a, const TableLockEntry& b) {
    return a.IsRecordLock != b.IsRecordLock ? a.IsRecordLock : a.LockType < b.LockType;
  });
  for (const auto& e : held) {
    // An error on one table is dropped so that the remaining locks are still tried.
    try {
      auto file = OpenLocksFile(e.LocksFilePageNo);
      if (e.IsRecordLock)
        UnlockRecord(aSessionID, file.get(), e.RecordID);
      else
        UnlockTable(aSessionID, e.LockType, file.get(), true, true);
    } catch (const EQDBException&) {
    }
  }
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  // Unlocks that failed have put their entries back, so the list is emptied here whatever happened
  // above.
  Locks(aSessionID).clear();
}

// Returns a copy made under the mutex, so the caller can read it while the list changes.
std::vector<TableLockEntry> TQDBDatabaseTableLockManager::SessionLocks(int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  return Locks(aSessionID);
}

// Raises 20201 at the first session that still has an entry, covered ones included.
void TQDBDatabaseTableLockManager::CheckNoLocks() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  for (const auto& l : FSessionLockList) l->CheckEmpty();
}
