/*
 * Shares one open database file among the sessions of this process. The process-wide list hands
 * out one data object per file; the first session to connect opens the file and the last to
 * disconnect closes it. In between, sessions commit or roll back by session number through the
 * shared page manager, and the open tables registered here are told of each outcome. FCSect guards
 * the shared state and is recursive because the public methods call one another. In multi-user
 * mode, reads of the table list also hold a lock in the file and reload the list when the page
 * manager's sync epoch has moved.
 */
#include "QDBDatabaseData.h"

#include <algorithm>
#include <exception>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBScope.h"

TQDBDatabaseData::TQDBDatabaseData(std::string aDatabaseName) : FDatabaseName(std::move(aDatabaseName)) {}

TQDBDatabaseData::~TQDBDatabaseData() = default;

int32_t TQDBDatabaseData::SessionCount() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  return int32_t(FSessionList.size());
}

TQDBDiskDatabaseData::TQDBDiskDatabaseData(std::string aDatabaseName) : TQDBDatabaseData(std::move(aDatabaseName)) {}

TQDBDiskDatabaseData::~TQDBDiskDatabaseData() {
  try {
    CloseDatabase();
  } catch (...) {
    // Nothing can be reported from here; the file is closed either way.
  }
}

// Builds the new file through a local page manager and closes it again, so FPageManager stays null
// and a session must still connect to use the database. The initial structures are written as
// changes of session -2.
void TQDBDiskDatabaseData::CreateDatabase() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (FPageManager) QDBRaise(10461, SQDBErrorDatabaseFileIsInUse, {FDatabaseName});
  auto pm = std::make_unique<TQDBDiskPageManager>();
  pm->CreateAndOpenDatabase(FDatabaseName, FPassword ? FPassword() : nullptr, FPageSize, FPageCountInExtent);
  // Declared before the directory and file objects, so on an exception they are destroyed first,
  // while the page manager they point to is still open.
  TQDBOnFailure failed([&] {
    pm->CancelChanges(-2);
    pm->CloseDatabase();
  });
  TQDBSystemDirectory dir(pm.get());
  dir.CreateDirectory();
  TQDBActiveSessionsFile sessions(pm.get());
  dir.CreateFile(dbftActiveSessionsList, sessions.CreateFile(FMaxSessionCount));
  TQDBTableListFile tables(pm.get());
  dir.CreateFile(dbftTablesList, tables.CreateFile());
  // Saved only after both files have their first pages entered, since OpenDatabase looks them up
  // in this directory.
  dir.SaveDirectory();
  pm->ApplyChanges(-2);
  pm->CloseDatabase();
}

// Gathers everything in locals and moves it into the members only once all of it has loaded, so a
// failed load does not leave a half-open database behind. It takes no lock itself; ConnectSession
// calls it with FCSect held.
void TQDBDiskDatabaseData::OpenDatabase(TQDBDatabaseSession* aSession) {
  auto pm = std::make_unique<TQDBDiskPageManager>();
  bool readOnly = aSession->ReadOnly;
  bool repairNeeded = false;
  bool multiUser = aSession->MultiUser;
  std::unique_ptr<TQDBSystemDirectory> dir;
  std::unique_ptr<TQDBActiveSessionsFile> sessions;
  std::unique_ptr<TQDBTableListFile> tables;
  {
    // These pointers live outside the block, so unwinding would not yet have destroyed them; they
    // are reset by hand before the page manager they use is closed.
    TQDBOnFailure failed([&] {
      tables.reset();
      sessions.reset();
      dir.reset();
      pm->CancelChanges(-2);
      pm->CloseDatabase();
    });
    pm->OpenDatabase(FDatabaseName, FPassword ? FPassword() : nullptr, readOnly, repairNeeded, aSession->Exclusive,
                     multiUser);
    dir = std::make_unique<TQDBSystemDirectory>(pm.get());
    dir->LoadDirectory();
    const int32_t sessionsPage = dir->GetFileFirstPageNo(dbftActiveSessionsList);
    const int32_t tablesPage = dir->GetFileFirstPageNo(dbftTablesList);
    // The database cannot be used without both files, so a missing directory entry is reported as
    // a format error.
    if (sessionsPage < 0 || tablesPage < 0) QDBRaise(20237, SQDBInvalidDatabaseFormat);
    sessions = std::make_unique<TQDBActiveSessionsFile>(pm.get());
    sessions->Retry() = FSessionsFileRetry;
    sessions->OpenFile(sessionsPage);
    if (sessions->MaxSessionCount() < 1) QDBRaise(20237, SQDBInvalidDatabaseFormat);
    tables = std::make_unique<TQDBTableListFile>(pm.get());
    tables->OpenFile(tablesPage);
    tables->Load();
  }
  FReadOnly = readOnly;
  // FMultiUser is the mode as the open call left it, FRequestedMultiUser the mode the session
  // asked for. ConnectSession compares later sessions with the requested one, so they are not
  // refused merely because the open settled on another mode.
  FMultiUser = multiUser;
  FRequestedMultiUser = aSession->MultiUser;
  aSession->RepairNeeded = repairNeeded;
  FPageSize = pm->PageSize();
  FPageCountInExtent = pm->DBHeader().PageCountInExtent;
  FMaxSessionCount = sessions->MaxSessionCount();
  // Moving the unique_ptr further down does not move the page manager, so the raw pointers handed
  // out here and above stay valid.
  FTableLockManager = std::make_unique<TQDBDatabaseTableLockManager>(FMaxSessionCount, pm.get());
  FSystemDir = std::move(dir);
  FActiveSessionsFile = std::move(sessions);
  FTableListFile = std::move(tables);
  FPageManager = std::move(pm);
  FSingleUserConnected = false;
  FTablesLockDepth = 0;
  // Read before the tables lock was held: another process may have been
  // changing it.
  FTableListEpoch = -1;
}

// The helper objects go first because they hold raw pointers to the page manager. Calling this
// when nothing is open is harmless. It takes no lock of its own.
void TQDBDiskDatabaseData::CloseDatabase() {
  FTableLockManager.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FSystemDir.reset();
  if (FPageManager) {
    // Taken out of the member before the steps that may throw, so even after a failure the
    // database counts as closed and a second call does not repeat the work.
    std::unique_ptr<TQDBDiskPageManager> pm = std::move(FPageManager);
    // Whatever no session committed is not going to be committed now.
    pm->CancelChanges(-2);
    for (int32_t s = 0; s < FMaxSessionCount; ++s)
      if (pm->HasChanges(s)) pm->CancelChanges(s);
    pm->CloseDatabase();
  }
  FSingleUserConnected = false;
}

// Opens the file for the first session and lets later ones join it. On failure the session is not
// in the list, and the file is closed again if no other session uses it.
void TQDBDiskDatabaseData::ConnectSession(TQDBDatabaseSession* aSession) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  const bool first = !FPageManager;
  if (first) {
    OpenDatabase(aSession);
  } else {
    if (aSession->MultiUser != FRequestedMultiUser) QDBRaise(20235, SQDBCannotOpenDatabaseInMultiUserAnd);
    aSession->RepairNeeded = FPageManager->RepairNeeded();
  }
  try {
    aSession->EffectiveMultiUser = FMultiUser;
    if (FMultiUser) {
      // In multi-user mode the number comes from the active-sessions file. In single-user mode
      // every session gets number 0, so they share one set of changes in the page manager.
      aSession->SessionID = FActiveSessionsFile->MultiUserConnect();
    } else {
      aSession->SessionID = 0;
      // Only the session that opened the file tries for the single-user lock; later ones take over
      // the result from FSingleUserConnected.
      if (first) {
        FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
        // Someone else holds the file: this process may look but not write.
        if (!FSingleUserConnected) FReadOnly = true;
      }
      aSession->SingleUserLockHeld = FSingleUserConnected;
    }
    aSession->ReadOnly = aSession->ReadOnly || FReadOnly;
    FSessionList.push_back(aSession);
  } catch (...) {
    // With other sessions still connected the file must stay open for them.
    if (FSessionList.empty()) CloseDatabase();
    throw;
  }
  // Runs only for the session that opened the file, after a journal recovery, and when this
  // process holds the single-user lock and may write, so no other session can be working on the
  // file. A std::exception from the callback is swallowed and what is pending under session -2 is
  // dropped: the connection itself has succeeded and stays.
  if (first && FReclaimAfterRecovery && !FMultiUser && FSingleUserConnected && !FReadOnly &&
      FPageManager->RecoveredFromJournal()) {
    try {
      FReclaimAfterRecovery(*this, aSession->SessionID);
    } catch (const std::exception&) {
      try {
        FPageManager->CancelChanges(-2);
      } catch (...) {
      }
    }
  }
}

// Runs to the end whatever fails: the first exception is kept, the session still leaves the list,
// the file is closed after the last one, and only then is the exception thrown again. A session
// not in the list is ignored.
void TQDBDiskDatabaseData::DisconnectSession(TQDBDatabaseSession* aSession) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  auto it = std::find(FSessionList.begin(), FSessionList.end(), aSession);
  if (it == FSessionList.end()) return;
  std::exception_ptr failure;
  try {
    // A session that leaves in a transaction takes its changes with it;
    // left in the cache they would be inherited by the next session of
    // that number.
    if ((aSession->InTransaction || ChangesFailed(aSession->SessionID)) && FPageManager) {
      Rollback(aSession->SessionID);
      aSession->InTransaction = false;
    }
    if (FPageManager) {
      // A presence byte given up may go to a new session at once, which
      // must not find this one's locks under its number.
      if (FMultiUser) FTableLockManager->ReleaseSessionLocks(aSession->SessionID);
      if (FMultiUser)
        FActiveSessionsFile->MultiUserDisconnect(aSession->SessionID);
      else if (FSessionList.size() == 1 && FSingleUserConnected) {
        FActiveSessionsFile->SingleUserDisconnect();
        FSingleUserConnected = false;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  FSessionList.erase(std::find(FSessionList.begin(), FSessionList.end(), aSession));
  aSession->SessionID = -1;
  if (FSessionList.empty()) {
    try {
      CloseDatabase();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TQDBDiskDatabaseData::IsConnected() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  return FPageManager != nullptr;
}

// aCode is the error number to raise when no database is open, so each caller keeps its own.
TQDBTableListFile& TQDBDiskDatabaseData::TableList(int32_t aCode) {
  if (!FTableListFile) QDBRaise(aCode, SQDBPointerIsNil);
  return *FTableListFile;
}

// Reloads the list only when the epoch differs from the one last loaded. OpenDatabase sets
// FTableListEpoch to -1 so that its own early read is not taken as current.
void TQDBDiskDatabaseData::RefreshTableList() {
  if (!FMultiUser || !FPageManager || !FTableListFile) return;
  FPageManager->SynchronizeWithFile();
  const int32_t epoch = FPageManager->SyncEpoch();
  if (epoch == FTableListEpoch) return;
  // The list's pages are read again: the synchronisation outdated every
  // cached page another process may have written.
  FTableListFile->Load();
  // Stored only after the load succeeded; if it throws, the next refresh tries again.
  FTableListEpoch = epoch;
}

// Runs aRead on the table list. In single-user mode no other process can change it, so no file
// lock is taken; otherwise LockTables also brings the list up to date first.
template <class F>
auto TQDBDiskDatabaseData::ReadTableList(int32_t aCode, F&& aRead) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  TQDBTableListFile& list = TableList(aCode);
  if (!FMultiUser) return aRead(list);
  LockTables();
  // Released after aRead's result has been computed, and also when aRead throws.
  TQDBOnExit unlock([&] { UnlockTables(); });
  return aRead(list);
}

void TQDBDiskDatabaseData::GetTablesList(std::vector<std::string>& aList) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  ReadTableList(20129, [&](TQDBTableListFile& aList_) {
    // Read again whole here whatever the mode: the list a caller is shown
    // is the file's.
    aList_.GetTablesList(aList);
    // Records that the list is current, so the next refresh at this epoch need not load it again.
    if (FPageManager) FTableListEpoch = FPageManager->SyncEpoch();
  });
}

void TQDBDiskDatabaseData::TruncateDatabase() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FPageManager) QDBRaise(10459, SQDBErrorDatabaseFileIsNotOpened);
  FPageManager->TruncateDatabase();
}

int32_t TQDBDiskDatabaseData::GetDBFileConnectionsCount() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FActiveSessionsFile) return 0;
  return FActiveSessionsFile->GetDBFileConnectionsCount();
}

// Takes the lock on the file's table list, or just counts up when this object already holds it.
// Each successful call needs one UnlockTables; a call that throws needs none.
void TQDBDiskDatabaseData::LockTables() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FPageManager) QDBRaise(20210, SQDBDatabaseTablesAreLocked);
  // The byte lock belongs to the file handle, so a nested lock would be
  // given up by the inner unlock: only the outermost pair touches it.
  if (FTablesLockDepth > 0) {
    ++FTablesLockDepth;
    return;
  }
  // Another process may hold the lock for a short while, so the attempt is repeated under
  // FTryCount and FDelayMS before giving up.
  if (!RetryLock(FTryCount, FDelayMS, [&] { return FPageManager->LockTables(); }))
    QDBRaise(20210, SQDBDatabaseTablesAreLocked);
  FTablesLockDepth = 1;
  try {
    RefreshTableList();
  } catch (...) {
    // The caller sees an exception and will not unlock, so the count and the file lock are both
    // undone here.
    FTablesLockDepth = 0;
    FPageManager->UnlockTables();
    throw;
  }
}

void TQDBDiskDatabaseData::UnlockTables() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FPageManager || FTablesLockDepth <= 0) QDBRaise(20211, SQDBCannotUnlockDatabaseTables);
  // After two nested locks the first unlock takes the depth from 2 to 1 and returns; the second
  // reaches 0 and releases the file lock.
  if (--FTablesLockDepth > 0) return;
  if (!FPageManager->UnlockTables()) QDBRaise(20211, SQDBCannotUnlockDatabaseTables);
}

// Writes a session's changes in a fixed order: get the commit locks, apply the pages, flush if
// asked, then drop the transaction's locks. Dropping them earlier would let other sessions at
// pages not yet written.
void TQDBDiskDatabaseData::Commit(int32_t aSessionID, bool aDoFlushBuffers) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FPageManager) QDBRaise(10459, SQDBErrorDatabaseFileIsNotOpened);
  // Changes marked by MarkChangesFailed may be incomplete, so they can only be rolled back;
  // Rollback clears the mark.
  if (ChangesFailed(aSessionID)) QDBRaise(20239, SQDBCannotCommitFailedChanges);
  // The engine's own session -2 holds no table locks.
  const bool locks = FMultiUser && aSessionID >= 0;
  // Tried before any page is applied, so a refusal leaves the session's changes pending and the
  // caller may still roll back.
  if (locks && !FTableLockManager->AddRWLocksBeforeCommit(aSessionID)) QDBRaise(20233, SQDBCannotCommitChanges);
  FPageManager->ApplyChanges(aSessionID);
  if (aDoFlushBuffers) FPageManager->FlushBuffers();
  if (locks) FTableLockManager->ClearTransactionLocks(aSessionID);
  // Goes through a copy of the list, so a table that unregisters itself during the call does not
  // upset the loop.
  for (TQDBOpenTableData* t : std::vector<TQDBOpenTableData*>(FTableDataList)) t->CommitSession(aSessionID);
}

// Drops a session's pending pages, then brings what was cached from them back in line: the failure
// mark, the table list and every registered table.
void TQDBDiskDatabaseData::Rollback(int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FPageManager) QDBRaise(10459, SQDBErrorDatabaseFileIsNotOpened);
  if (FMultiUser && aSessionID >= 0) FTableLockManager->ClearTransactionLocks(aSessionID);
  FPageManager->CancelChanges(aSessionID);
  // Cleared only after CancelChanges returned; if that throws, the session stays barred from
  // committing.
  FFailedSessions.erase(std::remove(FFailedSessions.begin(), FFailedSessions.end(), aSessionID),
                        FFailedSessions.end());
  // The table list may have been changed in the pages just dropped.
  FTableListFile->Load();
  // One table's failure must not keep the others from dropping their stale state, so all are
  // called and the first exception is thrown afterwards.
  std::exception_ptr first;
  for (TQDBOpenTableData* t : std::vector<TQDBOpenTableData*>(FTableDataList)) {
    try {
      t->RollbackSession(aSessionID);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Registering the same table twice has no effect, so Commit and Rollback notify it once. The list
// holds plain pointers: a table must unregister before it is destroyed.
void TQDBDiskDatabaseData::RegisterTableData(TQDBOpenTableData* aTableData) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (std::find(FTableDataList.begin(), FTableDataList.end(), aTableData) == FTableDataList.end())
    FTableDataList.push_back(aTableData);
}

void TQDBDiskDatabaseData::UnregisterTableData(TQDBOpenTableData* aTableData) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  FTableDataList.erase(std::remove(FTableDataList.begin(), FTableDataList.end(), aTableData), FTableDataList.end());
}

void TQDBDiskDatabaseData::MarkChangesFailed(int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!ChangesFailed(aSessionID)) FFailedSessions.push_back(aSessionID);
}

bool TQDBDiskDatabaseData::ChangesFailed(int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  return std::find(FFailedSessions.begin(), FFailedSessions.end(), aSessionID) != FFailedSessions.end();
}

void TQDBDiskDatabaseData::FlushBuffers() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (FPageManager) FPageManager->FlushBuffers();
}

int32_t TQDBDiskDatabaseData::GetNewObjectId() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FPageManager) QDBRaise(30399, SQDBErrorDatabaseFileIsNotOpened);
  return FPageManager->GetNextObjectID(5, 100);
}

bool TQDBDiskDatabaseData::SuppressDBHeaderErrors() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  return FPageManager && FPageManager->FreeSpaceManager() &&
         FPageManager->FreeSpaceManager()->SuppressDBHeaderErrors();
}

void TQDBDiskDatabaseData::SetSuppressDBHeaderErrors(bool aValue) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (FPageManager && FPageManager->FreeSpaceManager()) FPageManager->FreeSpaceManager()->SetSuppressDBHeaderErrors(aValue);
}

bool TQDBDiskDatabaseData::Encrypted() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  // With no file open there is no header to ask, so the answer is whether FPassword is set.
  return FPageManager ? FPageManager->Encrypted() : bool(FPassword);
}

// The list is reloaded before a change, so that a table another process
// added meanwhile is kept; a change that cannot be saved is taken back in
// memory too, so the list never shows what the file does not hold.
template <class F>
static void ChangeAndSave(TQDBTableListFile& aFile, F&& aChange) {
  aFile.Load();
  // Taken after the reload, so what is restored on failure is the list as the file holds it, not
  // an older copy.
  const TQDBTableList before = aFile.TableList();
  aChange();
  try {
    aFile.Save();
  } catch (...) {
    aFile.RestoreTableList(before);
    throw;
  }
}

// The page numbers come in the order locks, most-updated, metadata, the reverse of what the table
// list's AddTable takes. All are int32_t, so the compiler would not notice a mix-up.
void TQDBDiskDatabaseData::AddTableEntry(int32_t aTableID, const std::string& aTableName, int32_t aLocksFilePageNo,
                                         int32_t aMostUpdatedFilePageNo, int32_t aMetadataFilePageNo) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  auto& list = TableList(20129);
  ChangeAndSave(list, [&] {
    list.AddTable(aTableID, aTableName, aMetadataFilePageNo, aMostUpdatedFilePageNo, aLocksFilePageNo);
  });
}

// Fills the four output arguments while the list is locked; like AddTableEntry it has its page
// numbers in the reverse order of the call below.
void TQDBDiskDatabaseData::OpenTableEntry(const std::string& aTableName, int32_t& aTableID, int32_t& aLocksFilePageNo,
                                          int32_t& aMostUpdatedFilePageNo, int32_t& aMetadataFilePageNo) {
  ReadTableList(20129, [&](TQDBTableListFile& aList) {
    aList.OpenTable(aTableName, aTableID, aMetadataFilePageNo, aMostUpdatedFilePageNo, aLocksFilePageNo);
  });
}

void TQDBDiskDatabaseData::RemoveTableEntry(const std::string& aTableName) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  auto& list = TableList(20130);
  ChangeAndSave(list, [&] { list.RemoveTable(aTableName); });
}

void TQDBDiskDatabaseData::RenameTableEntry(const std::string& aTableName, const std::string& aNewTableName) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  auto& list = TableList(20131);
  ChangeAndSave(list, [&] { list.RenameTable(aTableName, aNewTableName); });
}

bool TQDBDiskDatabaseData::TableEntryExists(const std::string& aTableName) {
  return ReadTableList(20129, [&](TQDBTableListFile& aList) { return aList.TableExists(aTableName); });
}

// ---------------------------------------------------------------------------
// The process's open files

// Left to the end of the process on purpose: a database object closed by a
// static destructor still finds the list.
TQDBDatabaseDataList& TQDBDatabaseDataList::Instance() {
  static TQDBDatabaseDataList* list = new TQDBDatabaseDataList;
  return *list;
}

// Returns the one data object for a file, making it on first use. Sessions must share it because
// separate objects would each open the file with a cache of their own.
std::shared_ptr<TQDBDiskDatabaseData> TQDBDatabaseDataList::FindOrCreate(const std::string& aDatabaseName) {
  std::lock_guard<std::mutex> guard(FLock);
  TQDBFileIdentity id;
  const bool hasId = QDBFileSystem().GetIdentity(aDatabaseName, id) == 0;
  for (auto& item : FItems) {
    // Two paths to the same file compare equal by identity. When either side has none, for
    // instance because the file does not exist yet, the names must match exactly.
    if (hasId && item.HasIdentity ? item.Identity == id : item.Name == aDatabaseName) return item.Data;
  }
  Item item{aDatabaseName, id, hasId, std::make_shared<TQDBDiskDatabaseData>(aDatabaseName)};
  FItems.push_back(item);
  return item.Data;
}

// Takes FLock and then, through SessionCount, FCSect. Code that holds FCSect must therefore not
// call into this list, or two threads could block each other.
void TQDBDatabaseDataList::FreeIfNoSessionsConnected(const std::shared_ptr<TQDBDiskDatabaseData>& aData) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!aData || aData->SessionCount() > 0) return;
  // Drops only the list's reference; the object lives on until the last shared_ptr to it is gone.
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [&](const Item& i) { return i.Data == aData; }),
               FItems.end());
}

int32_t TQDBDatabaseDataList::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return int32_t(FItems.size());
}
