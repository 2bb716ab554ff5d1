// QDBRecordOperations: inserting, updating and deleting records of an open
// disk table together with their BLOB values.
//
// TQDBDiskRecordOperations stores a record's modified BLOB values before
// the table data object adds or overwrites the record (constraints, record
// page, indexes, most-updated block, commit unless in a batch or a
// transaction), and deletes a record's stored values before the record.
// It owns the table's BLOB manager, which works on the table data's BLOB
// page index.
//
// What callers may rely on:
// - A failed operation leaves nothing of itself to be committed later.
//   Outside a transaction or batch update the session's uncommitted pages
//   are dropped and the counters (record count, table state,
//   autoincrement values) are read back from the most-updated block;
//   inside one the cursor's TransactionFailed (BatchUpdateFailed) is set
//   and the session is marked failed with the database data object once
//   the operation had changed anything, since the partial changes share
//   the session's pages with earlier work and only a rollback (cancelling
//   the batch) can remove them: until then the session's commit is
//   refused with 20239.
// - After a failure the caller's record buffer is as it was before the
//   call, modified BLOB values included, so the post can be retried.
// - In multi-user mode every operation first reads the committed counters
//   again (another connection may have changed the table) and brings
//   temporary indexes up to date.
// - Delete reports where the cursor stands afterwards: on the record that
//   followed the deleted one, else on the one before it, else on the first
//   position.
//
// Thread safety: every operation holds the database data object's
// critical section. Create the object after the table was opened and free
// it before the table is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "QDBBlobs.h"
#include "QDBDiskTable.h"
#include "QDBRecords.h"

// Answers a navigation request in the cursor's order (an index, a view).
using TQDBNavigate = std::function<void(TQDBNavigationInfo& aInfo)>;

class TQDBDiskRecordOperations {
public:
  explicit TQDBDiskRecordOperations(TQDBDiskTableData* aTableData);

  TQDBDiskBlobManager& BlobManager() { return *FBlobManager; }
  TQDBDiskTableData* TableData() const { return LTableData; }

  // The record's id; the record buffer's slots then name the stored values
  // and its modified cache entries are freed.
  TQDBPageItemID InsertRecord(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer);
  void UpdateRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID, uint8_t* aRecordBuffer);
  // aCursorRecordBuffer (may be null) is the cursor's copy of the record;
  // its cache entries are dropped once the record is gone. The answer's
  // RecordID and position flags say where the cursor stands; the neighbour
  // is looked for with aNavigate (physical order when empty).
  TQDBNavigationInfo DeleteRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID,
                                  uint8_t* aCursorRecordBuffer = nullptr, const TQDBNavigate& aNavigate = {});

private:
  bool HasModifiedBlobs(const uint8_t* aRecordBuffer) const;
  // In multi-user mode another connection may have changed the table since
  // its counters were read, and every change saves them from what it read:
  // they are read again, and temporary indexes are brought up to date.
  void Synchronize(TQDBTableCursorState& aCursor);
  // Stores the modified values, runs the table data's operation, and
  // undoes both on failure.
  template <class TOperation>
  void Post(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer, TOperation aOperation);

  TQDBDiskTableData* LTableData;
  std::unique_ptr<TQDBDiskBlobManager> FBlobManager;
};
