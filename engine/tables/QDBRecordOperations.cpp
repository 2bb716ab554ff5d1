/*
 * Wraps the table data's record operations with the handling of BLOB values, which must be stored
 * before the record that names them. Insert and update share Post: it synchronises with the file,
 * stores modified BLOBs, runs the operation, and on failure puts the caller's buffer back. Delete
 * first works out where the cursor goes, then removes the record's BLOBs and the record. All three
 * hold the database's critical section throughout.
 */
#include "QDBRecordOperations.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "QDBConst.h"
#include "QDBExcept.h"

// The BLOB manager is given the table data's own managers, so the table data must outlive this
// object.
TQDBDiskRecordOperations::TQDBDiskRecordOperations(TQDBDiskTableData* aTableData)
    : LTableData(aTableData),
      FBlobManager(std::make_unique<TQDBDiskBlobManager>(aTableData->DatabaseData()->PageManager(),
                                                         aTableData->RecordManager(), aTableData->FieldManager(),
                                                         aTableData->BlobPageIndex())) {}

bool TQDBDiskRecordOperations::HasModifiedBlobs(const uint8_t* aRecordBuffer) const {
  const TQDBFieldDefs& defs = LTableData->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f)
    if (QDBIsBlobFieldType(defs[f].BaseFieldType))
      if (const TQDBDiskBLOBCache* entry = FBlobManager->CacheEntry(aRecordBuffer, f); entry && entry->Modified)
        return true;
  return false;
}

void TQDBDiskRecordOperations::Synchronize(TQDBTableCursorState& aCursor) { LTableData->SynchronizeWithFile(aCursor); }

// Runs aOperation between storing the buffer's modified BLOBs and releasing them. An exception is
// passed on after the clean-up.
template <class TOperation>
void TQDBDiskRecordOperations::Post(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer, TOperation aOperation) {
  std::lock_guard<std::recursive_mutex> guard(LTableData->DatabaseData()->CSect());
  const size_t size = LTableData->FieldDefs().GetMemoryRecordBufferSize();
  // Storing BLOBs works on the caller's buffer, so a copy is needed to give it back unchanged when
  // a later step fails.
  const std::vector<uint8_t> before(aRecordBuffer, aRecordBuffer + size);
  bool changed = false;
  bool inTable = false;
  try {
    Synchronize(aCursor);
    if (HasModifiedBlobs(aRecordBuffer)) {
      // Set before the call, because storing may fail after some values were already written.
      changed = true;
      FBlobManager->StoreModifiedBlobs(aCursor.SessionID, aRecordBuffer);
    }
    inTable = true;
    aOperation();
  } catch (...) {
    // The table data cleans up after its own failures outside a
    // transaction or batch, which drops the stored values with the rest;
    // inside one only the marking may be left to do.
    if (!inTable || aCursor.DefersCommit()) LTableData->RecordOperationFailed(aCursor, changed);
    std::memcpy(aRecordBuffer, before.data(), size);
    throw;
  }
  // Reached only on success, so after a failure the modified values are still cached for another
  // try.
  FBlobManager->ReleaseStoredBlobs(aRecordBuffer);
}

TQDBPageItemID TQDBDiskRecordOperations::InsertRecord(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer) {
  TQDBPageItemID id;
  Post(aCursor, aRecordBuffer, [&] { id = LTableData->InsertRecord(aCursor, aRecordBuffer); });
  return id;
}

void TQDBDiskRecordOperations::UpdateRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID,
                                            uint8_t* aRecordBuffer) {
  Post(aCursor, aRecordBuffer, [&] { LTableData->UpdateRecord(aCursor, aRecordID, aRecordBuffer); });
}

TQDBNavigationInfo TQDBDiskRecordOperations::DeleteRecord(TQDBTableCursorState& aCursor,
                                                          const TQDBPageItemID& aRecordID,
                                                          uint8_t* aCursorRecordBuffer,
                                                          const TQDBNavigate& aNavigate) {
  std::lock_guard<std::recursive_mutex> guard(LTableData->DatabaseData()->CSect());
  const int32_t s = aCursor.SessionID;
  TQDBDiskRecordManager* records = LTableData->RecordManager();
  Synchronize(aCursor);
  auto navigate = [&](TQDBNavigationInfo& aInfo) {
    if (aNavigate)
      aNavigate(aInfo);
    else
      records->GetRecordBuffer(s, aInfo);
  };

  // Where the cursor goes: the next record, else the prior, else the
  // first position.
  TQDBNavigationInfo where;
  where.RecordID = aRecordID;
  where.GetRecordMode = grmNext;
  // The neighbour must be found before the deletion, while aRecordID still has a place to step
  // from.
  navigate(where);
  if (where.GetRecordResult != grrOK) {
    where = TQDBNavigationInfo();
    where.RecordID = aRecordID;
    where.GetRecordMode = grmPrior;
    navigate(where);
  }
  if (where.GetRecordResult != grrOK) {
    where = TQDBNavigationInfo();
    where.FirstPosition = true;
    where.GetRecordResult = grrBOF;
  }

  bool inTable = false;
  bool changed = false;
  try {
    std::vector<uint8_t> stored;
    // The BLOB locations come from the stored record and not from the cursor's buffer, which may
    // hold edits or be null.
    if (!LTableData->ReadRecord(s, aRecordID, stored)) QDBRaise(20145, SQDBRecordNotFound);
    changed = true;
    FBlobManager->DeleteBlobs(s, stored.data());
    inTable = true;
    LTableData->DeleteRecord(aCursor, aRecordID);
  } catch (...) {
    // A failure in the table data outside a transaction or batch is left to its own clean-up, as
    // in Post.
    if (!inTable || aCursor.DefersCommit()) LTableData->RecordOperationFailed(aCursor, changed);
    throw;
  }
  if (aCursorRecordBuffer) FBlobManager->ClearBlobsInRecordBuffer(aCursorRecordBuffer, true);
  return where;
}
