// The local cursor over a disk table (see QDBCursorLocal.h).
#include "QDBCursorLocal.h"

#include <algorithm>
#include <cassert>
#include <cstring>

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

TQDBGetRecordResult TQDBDiskTableCursor::GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) {
  // The record buffer is about to be read over; values loaded for the
  // record it holds would otherwise stay behind in the BLOB manager.
  if (FBlobs) FBlobs->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  return TQDBTableCursor::GetRecordBuffer(aGetRecordMode);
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
  if (!FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  KeepBeforeImage();
}

void TQDBDiskTableCursor::InternalCancel(bool aToInsert) {
  AssertOpen();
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
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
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
  if (FReadOnly) QDBRaise(10069, SQDBDatasetIsInReadOnlyMode);
  if (!FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  ClearBLOBStreams(false);
  std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
  const TQDBPageItemID id = FView.CurrentRecordID;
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
  return AddBlobStream(*FBlobs, SessionID(), aToInsert, aToEdit, aFieldNo, aOpenMode, aCanDoGetRecordBuffer,
                       [this] { ReadCurrent(); });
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
