// QDBCursorLocal: the local cursor over one disk table, the piece the data
// access layer's table dataset wraps.
//
// TQDBDiskTableCursor opens a TQDBDiskTableData as one of its cursors (its
// table lock is held while open), navigates through the table data's view
// rules (QDBCursor.h), and carries out the record operations of a data set:
// insert, edit, cancel, post and delete, with BLOB streams on the fields of
// the record being read or edited.
//
// What callers may rely on:
// - Record operations refuse with the data set's codes (EQDBEngineError):
//   -8 with the constraint's message when the record breaks a constraint,
//   -6 / -4 when the record being updated vanished or was changed by
//   another cursor since the edit began, -7 / -5 likewise for a delete.
//   Other failures raise the table layer's EQDBException.
// - A post stores the record's new BLOB values, the record and its index
//   entries as one change of the cursor's session; a post that fails
//   (constraint, full page, damaged BLOB) leaves the file as it was and
//   the edited record, BLOB values included, in the cursor to be posted
//   again or cancelled.
// - A delete removes the record's BLOB values with it.
// - The cursor's own restricted view follows its changes (the bitmap's
//   bit follows the view test); other cursors on the table see a new
//   table state and rebuild theirs on next use.
// - After a post the cursor stands on the posted record; after a delete
//   it stands where the record was, so next and prior give its
//   neighbours.
// - BLOB streams are owned by the cursor and stay valid until closed
//   (InternalCloseBLOB, which moves a written stream's bytes into the
//   record), cleared, or the cursor closes. Moving to another record
//   drops BLOB values read for the one it leaves.
//
// - Multi-user (the file opened so by the session): counts, record numbers
//   and every move take the table's shared lock (ltS, 2250 tries 40 ms
//   apart; 20218 for counts, key searches, locates and order comparisons,
//   20219 / 20220 for setting / getting record numbers, grrError for a
//   move) and first bring the table up to other
//   processes' last commits, so what they see is always a whole commit.
//   Edit takes the table lock (ltSIRW, ltXIRW inside a transaction; 900
//   tries 100 ms apart; -13) and the record lock (15 tries 100 ms apart;
//   -12) and checks the record still is as shown (-6 / -4, locks released);
//   the record lock is held until the post or cancel. Post and delete take
//   the writing lock (ltRW, ltXIRW inside a transaction; -13) for the time
//   of the change, delete also the record lock (-12). A BLOB stream is
//   made under the shared lock (20218) from the record as last committed
//   (10019 when another process deleted it; a dataset then refreshes
//   itself and asks again).
//
// Thread safety: one thread at a time per cursor; table data operations
// take the database data object's lock.
#pragma once

#include <cassert>
#include <memory>
#include <vector>

#include "QDBBlobs.h"
#include "QDBCursor.h"
#include "QDBDiskTable.h"
#include "QDBRecordOperations.h"

class TQDBDiskTableCursor : public TQDBTableCursor {
public:
  // Multi-user lock retries.
  static constexpr int32_t kSharedLockTryCount = 2250, kSharedLockDelayMS = 40;
  static constexpr int32_t kEditTableLockTryCount = 900, kEditTableLockDelayMS = 100;
  static constexpr int32_t kPostTableLockTryCount = 2250, kPostTableLockDelayMS = 40;
  static constexpr int32_t kDeleteTableLockTryCount = 900, kDeleteTableLockDelayMS = 100;
  static constexpr int32_t kRecordLockTryCount = 15, kRecordLockDelayMS = 100;

  // The links must outlive the cursor.
  TQDBDiskTableCursor(TQDBDiskTableData* aTableData, TQDBSessionContext* aSession);
  ~TQDBDiskTableCursor() override;

  // Opens the table for this cursor (exclusively when asked: 20242 while
  // other cursors have it open) and stands before the first record.
  void OpenTable(bool aExclusive = false, bool aReadOnly = false);
  void CloseTable() override;
  void InternalInitFieldDefs() override;
  void GetIndexDefs() override;
  // The name of an index over exactly these columns; a temporary one
  // (aIsCreated) when there is none, kept beside the file.
  std::string FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                const std::vector<std::string>& aAscDescList,
                                const std::vector<std::string>& aCaseSensitivityList, bool& aIsCreated) override;

  TQDBGetRecordResult GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) override;
  int64_t GetRecordCount() override;
  void SetRecNo(int64_t aValue) override;
  int64_t GetRecNo() override;
  bool FindKey(TQDBSearchCondition aSearchCondition) override;
  bool LocateByCondition(TQDBRecordCondition* aCondition) override;
  int CompareRecordsOrder(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) override;
  // Starts a new record in the current record buffer: every field NULL,
  // then the defaults.
  void InternalInsert() override;
  // Keeps the record as it was read (the edit's before-image).
  void InternalEdit() override;
  // Drops the changes and BLOB streams; after an insert the cursor goes
  // back to where it stood.
  void InternalCancel(bool aToInsert) override;
  void InternalPost(bool aToInsert) override;
  // 10019 when the cursor stands on no record.
  void InternalDelete() override;
  // A stream on table field aFieldNo (20191 outside the fields); a second
  // writing stream of one field fails with 10115. With aCanDoGetRecordBuffer outside insert and edit, and no
  // stream open, the current record is read first so that the stream holds
  // the stored value.
  TQDBBlobFieldStream* InternalCreateBlobStream(bool aToInsert, bool aToEdit, int32_t aFieldNo,
                                                TQDBBLOBOpenMode aOpenMode, bool aCanDoGetRecordBuffer) override;
  void InternalCloseBLOB(int32_t aFieldNo) override;
  void ClearBLOBStreams(bool aWriteOnly) override;
  int64_t LastAutoincValue(int32_t aFieldNo) override;
  // The table's constraints for the record being posted; false on the
  // first violation.
  bool CheckConstraints(bool aToInsert) override;

  TQDBTableCursorState& State() { return FState; }
  TQDBDiskTableData* DiskTableData() const { return LDiskTableData; }
  // Set before OpenTable: the open repairs the table when this cursor is
  // the first to open it (TQDBDiskTableData::OpenTable).
  void SetRepairing(bool aValue) { FIsRepairing = aValue; }
  TQDBDiskBlobManager* BlobManager() const { return FBlobs; }

private:
  // Record operations and BLOB streams need the open table's record
  // operations; calling them on a closed cursor is the caller's mistake.
  void AssertOpen() const { assert(FIsOpen && FRecordOperations && FBlobs && "the cursor is not open"); }
  void ReadCurrent();
  bool ReadStored(const TQDBPageItemID& aRecordID, uint8_t* aBuffer);
  // Multi-user locking of a stored table (see above); nothing otherwise.
  bool MultiUser() const;
  // Takes ltS and synchronises the table; false when the lock cannot be
  // had. The caller holds the table data lock and releases ltS with
  // UnlockShared.
  bool LockShared();
  void UnlockShared();
  // Whether this session holds a table lock of aLockType on the table.
  bool HoldsTableLock(TQDBLockType aLockType);
  // aRead under the table data lock and, multi-user, the shared lock
  // (aCode "Table is locked" when it cannot be had).
  template <class F>
  auto UnderSharedLock(int32_t aCode, F&& aRead);
  // The table lock of a change: aOutsideTransaction, or ltXIRW inside a
  // transaction; -13 (EQDBEngineError) when it cannot be had. Returns the
  // type taken.
  TQDBLockType LockTableForChange(TQDBLockType aOutsideTransaction, int32_t aTryCount, int32_t aDelayMS);
  // The record lock (15 tries, 100 ms apart); -12 when it cannot be had,
  // after releasing aTableLock.
  void LockRecordForChange(const TQDBPageItemID& aRecordID, TQDBLockType aTableLock);
  void UnlockTableQuietly(TQDBLockType aLockType);
  void ReleaseEditLocks();

  // The record lock an edit holds (multi-user), with the table lock taken
  // with it.
  bool FEditLocked = false;
  TQDBPageItemID FEditLockedRecord;
  TQDBLockType FEditTableLock = ltSIRW;

  TQDBDiskTableData* LDiskTableData;
  TQDBTableCursorState FState;
  std::unique_ptr<TQDBDiskTableNavigation> FNavigation;
  std::unique_ptr<TQDBDiskRecordOperations> FRecordOperations;
  TQDBDiskBlobManager* FBlobs = nullptr;  // the record operations'

  TQDBCursorPosition FInsertFrom;
};
