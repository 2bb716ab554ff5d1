// The local cursor over a disk table (see QDBCursorLocal.h).
#include "QDBCursorLocal.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBScope.h"

TQDBDiskTableCursor::TQDBDiskTableCursor(TQDBDiskTableData* aTableData, TQDBSessionContext* aSession)
    : LDiskTableData(aTableData) {
  FView.LSession = aSession;
}

TQDBDiskTableCursor::~TQDBDiskTableCursor() {
  try {
    CloseTable();
  } catch (...) {
    // A destructor cannot report; the table data drops the cursor anyway
    // when the database closes.
  }
}

void TQDBDiskTableCursor::OpenTable(bool aExclusive, bool aReadOnly) {
  if (FIsOpen) return;
  FState = TQDBTableCursorState{};
  FState.SessionID = SessionID();
  FState.Exclusive = aExclusive;
  FState.DisableTempFiles = FDisableTempFiles;
  FState.Repairing = FIsRepairing;
  {
    // A table whose lock could not be had still lists the cursor.
    TQDBOnFailure close([&] { LDiskTableData->CloseTable(FState); });
    LDiskTableData->OpenTable(FState);
  }
  TQDBDiskDatabaseData* data = LDiskTableData->DatabaseData();
  TQDBDiskPageManager* pm = data->PageManager();
  FNavigation = std::make_unique<TQDBDiskTableNavigation>(
      &data->CSect(), LDiskTableData->RecordManager(), LDiskTableData->IndexManager(), &LDiskTableData->FieldDefs(),
      int32_t(pm->PageDataSize()));
  FRecordOperations = std::make_unique<TQDBDiskRecordOperations>(LDiskTableData);
  FBlobs = &FRecordOperations->BlobManager();
  FTableName = LDiskTableData->TableName();
  FExclusive = aExclusive;
  FReadOnly = aReadOnly;
  Open(FNavigation.get(), LDiskTableData->FieldDefs());
  GetIndexDefs();
}

void TQDBDiskTableCursor::CloseTable() {
  if (!FIsOpen) return;
  ClearBLOBStreams(false);
  if (FBlobs && FView.FCurrentRecordBuffer) FBlobs->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  FBlobs = nullptr;
  FRecordOperations.reset();
  FIsOpen = false;
  FView.FRecordBitmap.Disable();
  FView.FIndexPositionCache.Clear();
  LIndexDefs = nullptr;
  LConstraintDefs = nullptr;
  LTableData = nullptr;
  FNavigation.reset();
  LDiskTableData->CloseTable(FState);
}

void TQDBDiskTableCursor::InternalInitFieldDefs() { FFieldDefs = LDiskTableData->FieldDefs(); }

void TQDBDiskTableCursor::GetIndexDefs() {
  LIndexDefs = &LDiskTableData->IndexManager()->IndexDefs();
  LConstraintDefs = &LDiskTableData->ConstraintManager()->ConstraintDefs();
}

std::string TQDBDiskTableCursor::FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                                   const std::vector<std::string>& aAscDescList,
                                                   const std::vector<std::string>& aCaseSensitivityList,
                                                   bool& aIsCreated) {
  AssertOpen();
  std::lock_guard<std::recursive_mutex> lock(LDiskTableData->DatabaseData()->CSect());
  TQDBBaseIndexManager* indexes = LDiskTableData->IndexManager();
  int32_t id = indexes->FindIndex(aFieldNamesList, aAscDescList, SessionID(), aCaseSensitivityList);
  aIsCreated = id < 0;
  if (aIsCreated) id = LDiskTableData->AddTemporaryIndex(FState, aFieldNamesList, aCaseSensitivityList, aAscDescList);
  return indexes->IndexDefs().GetDefByObjectId(id)->Name();
}

// ---- multi-user ----

bool TQDBDiskTableCursor::MultiUser() const {
  return FIsOpen && LDiskTableData->DatabaseData()->MultiUser() && LDiskTableData->TableLocksFile();
}

bool TQDBDiskTableCursor::LockShared() {
  TQDBDiskDatabaseData* data = LDiskTableData->DatabaseData();
  if (!data->TableLockManager()->LockTable(SessionID(), ltS, LDiskTableData->TableLocksFile(), kSharedLockTryCount,
                                           kSharedLockDelayMS))
    return false;
  try {
    LDiskTableData->SynchronizeWithFile(FState);
  } catch (...) {
    UnlockShared();
    throw;
  }
  return true;
}

void TQDBDiskTableCursor::UnlockShared() { UnlockTableQuietly(ltS); }

bool TQDBDiskTableCursor::HoldsTableLock(TQDBLockType aLockType) {
  const int32_t table = LDiskTableData->TableLocksFile()->StartPageNo();
  for (const auto& e : LDiskTableData->DatabaseData()->TableLockManager()->SessionLocks(SessionID()))
    if (!e.IsRecordLock && e.LockType == aLockType && e.LocksFilePageNo == table) return true;
  return false;
}

void TQDBDiskTableCursor::UnlockTableQuietly(TQDBLockType aLockType) {
  // The commit of a change releases the transaction's writing locks
  // itself, so a lock may already be gone; a lock that cannot be released
  // stays with the session and goes when it disconnects.
  try {
    LDiskTableData->DatabaseData()->TableLockManager()->UnlockTable(SessionID(), aLockType,
                                                                    LDiskTableData->TableLocksFile(), true);
  } catch (const EQDBException&) {
  }
}

TQDBLockType TQDBDiskTableCursor::LockTableForChange(TQDBLockType aOutsideTransaction, int32_t aTryCount,
                                                     int32_t aDelayMS) {
  const TQDBLockType type = FState.InTransaction ? ltXIRW : aOutsideTransaction;
  if (!LDiskTableData->DatabaseData()->TableLockManager()->LockTable(SessionID(), type, LDiskTableData->TableLocksFile(),
                                                                    aTryCount, aDelayMS))
    throw EQDBEngineError(-13, "");
  return type;
}

void TQDBDiskTableCursor::LockRecordForChange(const TQDBPageItemID& aRecordID, TQDBLockType aTableLock) {
  if (!LDiskTableData->DatabaseData()->TableLockManager()->LockRecord(SessionID(), LDiskTableData->TableLocksFile(),
                                                                     aRecordID, kRecordLockTryCount,
                                                                     kRecordLockDelayMS)) {
    UnlockTableQuietly(aTableLock);
    throw EQDBEngineError(-12, "");
  }
}

void TQDBDiskTableCursor::ReleaseEditLocks() {
  if (!FEditLocked) return;
  FEditLocked = false;
  try {
    LDiskTableData->DatabaseData()->TableLockManager()->UnlockRecord(SessionID(), LDiskTableData->TableLocksFile(),
                                                                     FEditLockedRecord);
  } catch (const EQDBException&) {
  }
  // Inside a transaction the table lock stays to its end.
  if (!FState.InTransaction) UnlockTableQuietly(FEditTableLock);
}

namespace {
// Runs Release when the scope ends, however it ends (lock releases).
struct TQDBOnScopeExit {
  std::function<void()> Release;
  ~TQDBOnScopeExit() { Release(); }
};
}  // namespace

TQDBGetRecordResult TQDBDiskTableCursor::GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) {
  // The record buffer is about to be read over; values loaded for the
  // record it holds would otherwise stay behind in the BLOB manager.
  if (FBlobs) FBlobs->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  if (!MultiUser()) return TQDBTableCursor::GetRecordBuffer(aGetRecordMode);
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  if (!LockShared()) return grrError;
  TQDBOnScopeExit scope{[this] { UnlockShared(); }};
  return TQDBTableCursor::GetRecordBuffer(aGetRecordMode);
}

template <class F>
auto TQDBDiskTableCursor::UnderSharedLock(int32_t aCode, F&& aRead) {
  if (!MultiUser()) return aRead();
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  if (!LockShared()) QDBRaise(aCode, SQDBTableIsLocked);
  TQDBOnScopeExit scope{[this] { UnlockShared(); }};
  return aRead();
}

int64_t TQDBDiskTableCursor::GetRecordCount() {
  return UnderSharedLock(20218, [this] { return TQDBTableCursor::GetRecordCount(); });
}

void TQDBDiskTableCursor::SetRecNo(int64_t aValue) {
  UnderSharedLock(20219, [&] { TQDBTableCursor::SetRecNo(aValue); });
}

int64_t TQDBDiskTableCursor::GetRecNo() {
  return UnderSharedLock(20220, [this] { return TQDBTableCursor::GetRecNo(); });
}

bool TQDBDiskTableCursor::FindKey(TQDBSearchCondition aSearchCondition) {
  return UnderSharedLock(20218, [&] { return TQDBTableCursor::FindKey(aSearchCondition); });
}

bool TQDBDiskTableCursor::LocateByCondition(TQDBRecordCondition* aCondition) {
  return UnderSharedLock(20218, [&] { return TQDBTableCursor::LocateByCondition(aCondition); });
}

int TQDBDiskTableCursor::CompareRecordsOrder(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) {
  return UnderSharedLock(20218, [&] { return TQDBTableCursor::CompareRecordsOrder(aRecordID1, aRecordID2); });
}

void TQDBDiskTableCursor::ReadCurrent() {
  AssertOpen();
  if (!FView.IsOnRecord()) return;
  FBlobs->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  TQDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = FView.CurrentRecordID;
  info.RecordBuffer = FView.FCurrentRecordBuffer.get();
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  LTableData->GetPhysicalRecord(SessionID(), info);
  if (info.GetRecordResult != grrOK) QDBRaise(10019, SQDBErrorRetrievingRecord);
}

bool TQDBDiskTableCursor::ReadStored(const TQDBPageItemID& aRecordID, uint8_t* aBuffer) {
  TQDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = aRecordID;
  info.RecordBuffer = aBuffer;
  LTableData->GetPhysicalRecord(SessionID(), info);
  return info.GetRecordResult == grrOK;
}

void TQDBDiskTableCursor::InternalInsert() {
  AssertOpen();
  FInsertFrom = SavePosition();
  KeepBeforeImage();
  FBlobs->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  InternalInitRecord(FView.FCurrentRecordBuffer.get(), true);
}

void TQDBDiskTableCursor::InternalEdit() {
  AssertOpen();
  EnsureWholeCurrentRecord();
  if (!FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  if (MultiUser() && !FEditLocked) {
    const TQDBPageItemID id = FView.CurrentRecordID;
    const TQDBLockType tableLock = LockTableForChange(ltSIRW, kEditTableLockTryCount, kEditTableLockDelayMS);
    LockRecordForChange(id, tableLock);
    FEditLocked = true;
    FEditLockedRecord = id;
    FEditTableLock = tableLock;
    // Under both locks the record is what another process left: the edit
    // begins only from the record as shown.
    try {
      std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
      LDiskTableData->SynchronizeWithFile(FState);
      CheckStoredUnchanged(id, FView.FCurrentRecordBuffer.get(), false);
    } catch (...) {
      ReleaseEditLocks();
      throw;
    }
  }
  KeepBeforeImage();
}

void TQDBDiskTableCursor::InternalCancel(bool aToInsert) {
  AssertOpen();
  ReleaseEditLocks();
  ClearBLOBStreams(false);
  FBlobs->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  if (aToInsert) RestorePosition(FInsertFrom);
  if (!FView.IsOnRecord()) {
    InternalInitRecord(FView.FCurrentRecordBuffer.get(), false);
    return;
  }
  // The stored record when it is still there; else (another cursor
  // deleted it meanwhile) the record as the cursor showed it before.
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  if (!ReadStored(FView.CurrentRecordID, FView.FCurrentRecordBuffer.get()) && FEditRecordBuffer)
    std::memcpy(FView.FCurrentRecordBuffer.get(), FEditRecordBuffer.get(), size_t(FView.FRecordBufferSize));
}

void TQDBDiskTableCursor::InternalPost(bool aToInsert) {
  AssertOpen();
  if (FReadOnly) QDBRaise(10032, SQDBDatasetIsInReadOnlyMode);
  if (!aToInsert && !FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  // Written streams give their bytes to the record first.
  for (auto& s : FBLOBStreams)
    if (s->Modified()) FBlobs->WriteBLOBFieldToRecordBuffer(FView.FCurrentRecordBuffer.get(), *s);
  ClearBLOBStreams(false);
  uint8_t* record = FView.FCurrentRecordBuffer.get();
  ClearStringFieldsGarbage(record);
  // The writing lock is waited for without the table data lock, so that
  // other cursors of the process go on meanwhile.
  const bool multiUser = MultiUser();
  const TQDBLockType writeLock =
      multiUser ? LockTableForChange(ltRW, kPostTableLockTryCount, kPostTableLockDelayMS) : ltRW;
  bool keepEditLocks = false;
  TQDBOnScopeExit release{[&] {
    if (!multiUser) return;
    if (!FState.InTransaction) UnlockTableQuietly(writeLock);
    if (!aToInsert && !keepEditLocks) ReleaseEditLocks();
  }};
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  // The newest committed state: counters and autoincrement values for an
  // insert, the stored record for an update.
  if (multiUser) LDiskTableData->SynchronizeWithFile(FState);
  const int32_t stateBefore = LTableData->GetTableState();
  TQDBPageItemID id = FView.CurrentRecordID;
  if (!aToInsert) CheckStoredUnchanged(id, FEditRecordBuffer.get(), false);
  // Autoincrement values first, so that the constraints see them; a
  // refused record gets its NULLs back and the counters are reloaded.
  std::vector<uint8_t> beforeAutoinc(record, record + FView.FRecordBufferSize);
  try {
    if (aToInsert) {
      LDiskTableData->FieldManager()->ApplyAutoincsToRecordBuffer(FView.LSession, record);
      LDiskTableData->ConstraintManager()->CheckConstraints(SessionID(), record, true, TQDBPageItemID{}, true, nullptr);
    } else {
      LDiskTableData->ConstraintManager()->CheckConstraints(SessionID(), record, true, id, false,
                                                            FEditRecordBuffer.get());
    }
  } catch (const EQDBException& e) {
    if (aToInsert) {
      std::memcpy(record, beforeAutoinc.data(), beforeAutoinc.size());
      LDiskTableData->LoadMostUpdated(SessionID());
    }
    // The edit goes on, with its record still locked.
    keepEditLocks = true;
    throw EQDBEngineError(-8, e.what());
  }
  // The record operations store the BLOB values with the record and, when
  // that fails, give the record back as it was, values included.
  if (aToInsert)
    id = FRecordOperations->InsertRecord(FState, record);
  else
    FRecordOperations->UpdateRecord(FState, id, record);
  StandOnPosted(aToInsert, id, record, stateBefore);
  // The stored form (autoincrement values, BLOB locations) is what the
  // cursor now shows.
  ReadCurrent();
}

void TQDBDiskTableCursor::InternalDelete() {
  AssertOpen();
  EnsureWholeCurrentRecord();
  if (FReadOnly) QDBRaise(10069, SQDBDatasetIsInReadOnlyMode);
  if (!FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  ClearBLOBStreams(false);
  const TQDBPageItemID id = FView.CurrentRecordID;
  const bool multiUser = MultiUser();
  bool recordLocked = false;
  bool heldSIRW = false;
  TQDBLockType writeLock = ltRW;
  if (multiUser) {
    writeLock = LockTableForChange(ltRW, kDeleteTableLockTryCount, kDeleteTableLockDelayMS);
    if (!(FEditLocked && FEditLockedRecord == id)) {
      heldSIRW = HoldsTableLock(ltSIRW);
      LockRecordForChange(id, writeLock);
      recordLocked = true;
    }
  }
  TQDBOnScopeExit release{[&] {
    if (recordLocked) try {
        LDiskTableData->DatabaseData()->TableLockManager()->UnlockRecord(SessionID(), LDiskTableData->TableLocksFile(),
                                                                         id);
      } catch (const EQDBException&) {
      }
    if (multiUser && !FState.InTransaction) {
      UnlockTableQuietly(writeLock);
      // The commit keeps a record lock that outlives it under an ltSIRW it
      // takes for it; the record lock of a delete is gone now, and so must
      // that ltSIRW be, or this session's next edit finds it already held.
      if (recordLocked && !heldSIRW && HoldsTableLock(ltSIRW)) UnlockTableQuietly(ltSIRW);
    }
  }};
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  if (multiUser) LDiskTableData->SynchronizeWithFile(FState);
  // Only the record the cursor shows is deleted.
  CheckStoredUnchanged(id, FView.FCurrentRecordBuffer.get(), true);
  const int32_t stateBefore = LTableData->GetTableState();
  FRecordOperations->DeleteRecord(FState, id, FView.FCurrentRecordBuffer.get());
  LTableData->RecordDeleted(FView, id, stateBefore);
  // The cursor keeps the record's identifier and (in FView.FCurrentRecordBuffer)
  // its key: index navigation continues from where it stood.
}

TQDBBlobFieldStream* TQDBDiskTableCursor::InternalCreateBlobStream(bool aToInsert, bool aToEdit, int32_t aFieldNo,
                                                                   TQDBBLOBOpenMode aOpenMode,
                                                                   bool aCanDoGetRecordBuffer) {
  AssertOpen();
  EnsureWholeCurrentRecord();
  if (!MultiUser())
    return AddBlobStream(*FBlobs, SessionID(), aToInsert, aToEdit, aFieldNo, aOpenMode, aCanDoGetRecordBuffer,
                         [this] { ReadCurrent(); });
  // The value is loaded as the stream is made: under the shared lock, and
  // outside insert and edit from the record as the last commit left it,
  // read again first (another process may have replaced or dropped the
  // value the cursor's copy points to).
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  if (!LockShared()) QDBRaise(20218, SQDBTableIsLocked);
  TQDBOnScopeExit scope{[this] { UnlockShared(); }};
  (void)aCanDoGetRecordBuffer;
  return AddBlobStream(*FBlobs, SessionID(), aToInsert, aToEdit, aFieldNo, aOpenMode, true, [this] { ReadCurrent(); });
}

void TQDBDiskTableCursor::InternalCloseBLOB(int32_t aFieldNo) {
  if (FBlobs) CloseBlobStream(*FBlobs, aFieldNo);
}

void TQDBDiskTableCursor::ClearBLOBStreams(bool aWriteOnly) { DropBlobStreams(aWriteOnly); }

int64_t TQDBDiskTableCursor::LastAutoincValue(int32_t aFieldNo) {
  if (aFieldNo < 0 || aFieldNo >= FFieldDefs.Count())
    QDBRaise(20191, SQDBInvalidFieldNumber, {aFieldNo, FFieldDefs.Count()});
  std::lock_guard<std::recursive_mutex> lock(LDiskTableData->DatabaseData()->CSect());
  return LDiskTableData->FieldManager()->GetLastAutoinc(FView.LSession, aFieldNo);
}

bool TQDBDiskTableCursor::CheckConstraints(bool aToInsert) {
  std::lock_guard<std::recursive_mutex> lock(LDiskTableData->DatabaseData()->CSect());
  return LDiskTableData->ConstraintManager()->CheckConstraints(
      SessionID(), FView.FCurrentRecordBuffer.get(), false, aToInsert ? TQDBPageItemID{} : FView.CurrentRecordID, aToInsert,
      aToInsert ? nullptr : FEditRecordBuffer.get());
}
