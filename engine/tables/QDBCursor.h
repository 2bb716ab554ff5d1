// QDBCursor: one client's view of one table, and the navigation rules of
// the table data object that all cursors on a table share.
//
// TQDBCursor holds the fields it shows (projection) and owns its view
// (TQDBCursorView): the current record and index, the range, the filters
// and DISTINCT that restrict which records it sees, and the record bitmap
// that materialises such a restricted view. Its abstract operations come
// in four roles, TQDBCursorTableDDL, TQDBCursorNavigation,
// TQDBCursorEditing and TQDBCursorBlobStreams; the local cursor
// (QDBCursorLocal.h over a disk table) implements them, and each raises
// 30339 where it is not overridden.
//
// TQDBTableDataNavigation is the table side. Its primitives (pure virtual)
// are what the stored table offers: physical navigation and numbering of
// the record manager, navigation, numbering and key search along an index.
// On them it builds the view rules callers rely on, each receiving the
// view it reads and moves:
// - GetRecordBuffer answers grrEOF on an empty table; an unrestricted view
//   (or grmCurrent) goes to the index or the record manager, a restricted
//   view steps through the record bitmap; a record read with grmCurrent
//   that the view hides answers grrError.
// - Record counts and numbers of a restricted view are those of the
//   bitmap's set bits; numbers are 1-based, -1 off a record.
// - FindKey and Locate leave the cursor where it was when nothing matches.
// - The bitmap is rebuilt whenever the table state differs from the one it
//   was built for; a change made through a cursor keeps that cursor's
//   physical bitmap valid (the record's bit follows the view test).
//
// Filters written as expressions come from the expression engine, which
// implements TQDBRecordCondition; the cursor only evaluates them.
//
// Thread safety: a cursor is used by one thread at a time; every table
// data operation runs under the table data lock (TableDataLock).
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QDBBTree.h"
#include "QDBBase.h"
#include "QDBBaseEngine.h"
#include "QDBBitmap.h"
#include "QDBBlobs.h"
#include "QDBMetaData.h"
#include "QDBNavigation.h"
#include "QDBRecords.h"

class TQDBCursor;
class TQDBTableDataNavigation;
struct TQDBScanSearchCondition;

// A filter or search condition over one record (the expression engine's
// parsed conditions implement it).
class TQDBRecordCondition {
public:
  virtual ~TQDBRecordCondition() = default;
  virtual bool IsTrue(TQDBCursor& aCursor, const uint8_t* aRecordBuffer) = 0;
  // Appends index conditions that every record the condition accepts
  // satisfies, so a view can walk an index instead of every record (the
  // view test still runs on each record found). Key buffers stay valid
  // until the next call or the condition's end.
  virtual void CreateIndexScanConditions(TQDBCursor& aCursor, std::vector<TQDBScanSearchCondition>& aConditions) {
    (void)aCursor;
    (void)aConditions;
  }
};

// The data set's record filter callback.
using TQDBFilterRecordEvent = std::function<bool(TQDBCursor& aCursor, const uint8_t* aRecordBuffer)>;

// One key column as the cursor layer compares key records.
struct TQDBCursorKeyColumn {
  int32_t FieldNo = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// What the cursor layer needs to know of one index.
struct TQDBCursorIndexInfo {
  int32_t IndexID = -1;
  std::string Name;
  std::vector<TQDBCursorKeyColumn> Columns;
  bool Unique = false;
  bool Primary = false;
  bool Temporary = false;
  // Short key size + reference size: what one entry costs to read.
  int32_t EntrySize = 0;
};

// A condition on an index: entries whose key stands in Condition to the
// key record over its first KeyFieldCount columns.
struct TQDBScanSearchCondition {
  TQDBRecordCondition* Expression = nullptr;
  TQDBSearchCondition Condition = scNone;
  const uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyRecordBufferSize = 0;
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  bool PartialCompare = false;
};

// How a view is scanned: the conditions used on one index (none: the whole
// table in physical order), and the estimate that chose it.
struct TQDBScanChoice {
  int32_t IndexID = -1;
  std::vector<int32_t> ConditionNumbers;
  double Cost = 0;
};

// Figures the scan choice weighs.
struct TQDBScanFigures {
  int64_t RecordCount = 0;
  int64_t ApproxCurrentRecNo = 0;
  int32_t DiskRecordSize = 0;
  int32_t PageDataSize = 4056;
  int32_t CurrentIndexID = -1;
  // Whether records must be read to finish the test beyond the chosen
  // conditions (other conditions, a record filter callback).
  bool RecordTestRemains = false;
};

// Picks how to scan for the given conditions. aIsAutoincField tells
// whether a field is an autoincrement field; aApproxRange estimates the
// records between one or two conditions of an index.
TQDBScanChoice QDBChooseScan(const std::vector<TQDBScanSearchCondition>& aConditions,
                             const std::vector<const TQDBCursorIndexInfo*>& aIndexes,
                             const std::function<bool(int32_t aFieldNo)>& aIsAutoincField,
                             const std::function<int64_t(const TQDBScanSearchCondition* aStart,
                                                         const TQDBScanSearchCondition* aEnd)>& aApproxRange,
                             const TQDBScanFigures& aFigures);

// The position a cursor can return to (8 bytes in its stored form).
struct TQDBCursorPosition {
  bool FirstPosition = false;
  bool LastPosition = false;
  TQDBPageItemID CurrentRecordID;
};

// One cursor's view state: where it stands and what restricts the records
// it sees. The cursor owns it; the table data's navigation rules receive
// it explicitly and move it. The memory record buffers are the view's
// (FRecordBufferSize bytes each); the links must outlive the view.
struct TQDBCursorView {
  // The cursor the view belongs to: filters and search conditions are
  // asked about it.
  TQDBCursor* LCursor = nullptr;
  // The session whose changes the view sees (none: session -2).
  TQDBSessionContext* LSession = nullptr;
  // The table's fields, as the view's record buffers lay them out.
  const TQDBBaseFieldManager* LFieldManager = nullptr;
  int32_t FRecordBufferSize = 0;

  // Position: the current index (-1: physical order) and the record the
  // cursor stands on, or the first/last flag when it stands before the
  // first or after the last record.
  int32_t FIndexID = -1;
  TQDBPageItemID CurrentRecordID;
  bool FirstPosition = true;
  bool LastPosition = false;
  TQDBMemPtr FCurrentRecordBuffer;
  TQDBIndexPositionCache FIndexPositionCache;

  // Key search: the key record FindKey searches for, over its first
  // FKeyFieldCount columns of the current index.
  TQDBMemPtr FKeyBuffer;
  int32_t FKeyFieldCount = 0;

  // Range on the current index: key records bounding it (none: open end),
  // each compared over its own number of leading key columns.
  TQDBMemPtr FRangeStartBuffer;
  TQDBMemPtr FRangeEndBuffer;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  int32_t FRangeStartKeyFieldCount = 0;
  int32_t FRangeEndKeyFieldCount = 0;

  // Filters: the expression engine's condition (owned), the WHERE clause
  // the SQL layer pushed down (its own), the data set's callback.
  std::unique_ptr<TQDBRecordCondition> FFilterExpression;
  TQDBRecordCondition* LSQLFilterExpression = nullptr;
  TQDBFilterRecordEvent FilterRecord;
  // DISTINCT over the first FDistinctFieldCount columns of the current
  // index (0: none).
  int32_t FDistinctFieldCount = 0;

  // The restricted view materialised; rebuilt whenever it is outdated.
  TQDBRecordBitmap FRecordBitmap;

  // The table fields the client reads from the current record
  // (TQDBCursor::SetNeededFields); all while FNeededFieldsSet is false.
  std::vector<int32_t> FNeededFields;
  bool FNeededFieldsSet = false;
  // Set when the last step filled the current record buffer from an index
  // entry: the key's fields are there, every other field reads as NULL.
  bool FCurrentRecordKeyOnly = false;

  int32_t SessionID() const { return LSession ? LSession->SessionID() : -2; }
  const TQDBBaseFieldManager& FieldManager() const {
    assert(LFieldManager && "the view is not open on a table");
    return *LFieldManager;
  }
  bool IsOnRecord() const { return !FirstPosition && !LastPosition; }
  bool IsIndexApplied() const { return FIndexID >= 0; }
  bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
  bool IsFilterApplied() const { return FFilterExpression || LSQLFilterExpression || bool(FilterRecord); }
  bool IsRangeApplied() const { return FRangeStartBuffer || FRangeEndBuffer; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }
  // A zero-filled record buffer of the view's size.
  TQDBMemPtr AllocateRecordBuffer() const { return QDBMakeBuffer(size_t(FRecordBufferSize)); }
  TQDBCursorPosition SavePosition() const { return {FirstPosition, LastPosition, CurrentRecordID}; }
  void RestorePosition(const TQDBCursorPosition& aPos) {
    FirstPosition = aPos.FirstPosition;
    LastPosition = aPos.LastPosition;
    CurrentRecordID = aPos.CurrentRecordID;
  }
};

// The cursor's abstract operations, grouped by role. Each defaults to
// raising 30339 ("The method %s is not overrided in class TQDBCursor");
// the local cursor implements them. Record buffers are the cursor's
// memory records (its record buffer size). Within a role the operations
// keep their slot order.

// The table under the cursor: creating, opening, locking and reshaping it.
class TQDBCursorTableDDL {
public:
  virtual ~TQDBCursorTableDDL() = default;
  // Creates the table from the definitions (the lists are taken as given).
  virtual void CreateTable(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs, TQDBConstraintDefs* aConstraintDefs);
  // Removes the table and everything stored for it; the cursor is closed.
  virtual void DeleteTable();
  // Deletes every record, keeping the definitions.
  virtual void EmptyTable();
  // Renames the open table.
  virtual void RenameTable(const std::string& aNewTableName);
  // Loads the table's field list into the cursor.
  virtual void InternalInitFieldDefs();
  // Opens a table whose definitions the caller holds (memory tables).
  virtual void OpenTableByFieldDefs(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs,
                                    TQDBConstraintDefs* aConstraintDefs);
  // Closes the cursor; BLOB streams and restricted views are dropped. A
  // closed cursor closes again without effect.
  virtual void CloseTable();
  // Takes and releases the table data lock (re-entrant; calls pair up).
  virtual void LockTableData();
  virtual void UnlockTableData();
  // Takes a table lock, trying aTryCount times aDelay ms apart; false
  // when it cannot be had.
  virtual bool LockTable(int32_t aLockType, int32_t aTryCount, int32_t aDelay, bool aAllowXIRWAfterSIRW);
  virtual void UnlockTable(int32_t aLockType, bool aIgnoreIfNoLock);
  // Renames a field of the cursor's field list: 30345 when absent, 30346
  // when the new name is taken by another field.
  virtual void RenameField(const std::string& aFieldName, const std::string& aNewFieldName);
  // Links the cursor to the table's index and constraint definitions.
  virtual void GetIndexDefs();
  virtual void AddIndex(TQDBIndexDef& aIndexDef);
  virtual void DeleteIndex(const std::string& aName);
  virtual void DeleteAllIndexes();
  // The name of an index over exactly these columns, created (aIsCreated)
  // when there is none.
  virtual std::string FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                        const std::vector<std::string>& aAscDescList,
                                        const std::vector<std::string>& aCaseSensitivityList, bool& aIsCreated);
  virtual bool IndexExists(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAscDescList,
                           const std::vector<std::string>& aCaseSensitivityList);
};

// Moving through the view and searching it.
class TQDBCursorNavigation {
public:
  virtual ~TQDBCursorNavigation() = default;
  // Reads the next, prior or current record of the view into the current
  // record buffer: grrEOF/grrBOF past either end (and grrEOF on an empty
  // table), grrError for a current record the view hides.
  virtual TQDBGetRecordResult GetRecordBuffer(TQDBGetRecordMode aGetRecordMode);
  // The number of records the view shows.
  virtual int64_t GetRecordCount();
  // Makes the record of that 1-based number current (clamped to the
  // count; nothing happens on an empty view).
  virtual void SetRecNo(int64_t aValue);
  // The current record's 1-based number in the view, -1 off a record.
  virtual int64_t GetRecNo();
  // <0, 0, >0 as the first record comes before, with or after the second
  // in the cursor's order.
  virtual int CompareRecordsOrder(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2);
  // Stand before the first / after the last record; nothing is read.
  virtual void InternalFirst();
  virtual void InternalLast();
  // Restricts the view to the first record of each combination of the
  // listed columns.
  virtual void ApplyDistinct(const std::vector<std::string>& aFieldNamesList,
                             const std::vector<std::string>& aAscDescList,
                             const std::vector<std::string>& aCaseSensitivityList);
  // Filters the view through a filter text; DeactivateFilters drops the
  // filter expression and the record callback.
  virtual void ActivateFilters(const std::string& aFilterText, bool aCaseInsensitive, bool aPartialKey);
  virtual void DeactivateFilters();
  // Finds the first record of the view with these field values and makes
  // it current; false leaves the cursor where it was.
  virtual bool Locate(const std::vector<std::string>& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
                      bool aCaseInsensitive, bool aPartialKey);
  // Finds the first record of the view whose key on the current index
  // stands in aSearchCondition to the key buffer (20258 without a current
  // index); false leaves the cursor where it was.
  virtual bool FindKey(TQDBSearchCondition aSearchCondition);
  virtual bool IsAnyRecordMatchCondition(const std::string& aFieldName, int32_t aOperator, const TQDBVariant& aValue);
};

// Changing records: the record being inserted or edited is the current
// record buffer until it is posted or cancelled.
class TQDBCursorEditing {
public:
  virtual ~TQDBCursorEditing() = default;
  // Copies one field's value into a field of another cursor's record.
  virtual void CopyFieldValue(int32_t aSrcFieldNo, bool aDirectAccess, int32_t aDestFieldNo, TQDBCursor* aDestCursor);
  // Every field NULL; with aInsertMode the defaults are applied too.
  virtual void InternalInitRecord(uint8_t* aRecordBuffer, bool aInsertMode);
  virtual void FreeRecordBuffer(TQDBMemPtr& aBuffer);
  // Starts a new record / an edit of the current one.
  virtual void InternalInsert();
  virtual void InternalEdit();
  // Drops the changes; the cursor shows the stored record again.
  virtual void InternalCancel(bool aToInsert);
  // Stores the record; on failure the file is unchanged and the record
  // stays in the cursor.
  virtual void InternalPost(bool aToInsert);
  // Deletes the current record.
  virtual void InternalDelete();
  // The last value an autoincrement field handed out.
  virtual int64_t LastAutoincValue(int32_t aFieldNo);
  // Record operations between Begin and End wait for the batch's end;
  // Cancel drops them.
  virtual void BeginBatchUpdate();
  virtual void EndBatchUpdate();
  virtual void CancelBatchUpdate();
  // Whether the record being posted satisfies the table's constraints.
  virtual bool CheckConstraints(bool aToInsert);
};

// BLOB streams on the fields of the current record. The cursor owns every
// stream it hands out; a stream stays valid until it is closed, cleared or
// the cursor closes.
class TQDBCursorBlobStreams {
public:
  virtual ~TQDBCursorBlobStreams() = default;
  // A stream on table field aFieldNo of the record being read, inserted
  // or edited.
  virtual TQDBBlobFieldStream* InternalCreateBlobStream(bool aToInsert, bool aToEdit, int32_t aFieldNo,
                                                        TQDBBLOBOpenMode aOpenMode, bool aCanDoGetRecordBuffer);
  // Closes the field's stream; a written stream's bytes go into the record.
  virtual void InternalCloseBLOB(int32_t aFieldNo);
  // Drops every stream (aWriteOnly: every writing stream) unwritten.
  virtual void ClearBLOBStreams(bool aWriteOnly);
};

class TQDBCursor : public TQDBCursorTableDDL,
                   public TQDBCursorNavigation,
                   public TQDBCursorEditing,
                   public TQDBCursorBlobStreams {
public:
  TQDBCursor();
  ~TQDBCursor() override;
  TQDBCursor(const TQDBCursor&) = delete;
  TQDBCursor& operator=(const TQDBCursor&) = delete;

  void RenameField(const std::string& aFieldName, const std::string& aNewFieldName) override;

  // Concrete operations.
  // FIndexID becomes the named index's object id, -1 when there is none
  // (or the name is empty: physical order).
  void SetIndexName(const std::string& aValue);
  // Slot access by table field number; false when the field is NULL.
  // 10005 / 10006 for numbers outside the table's fields.
  bool GetFieldData(int32_t aFieldNo, uint8_t* aBuffer, const uint8_t* aRecordBuffer) const;
  void SetFieldData(int32_t aFieldNo, const uint8_t* aBuffer, uint8_t* aRecordBuffer);
  // With aDirectAccess the number is a table field, otherwise a visible
  // field (20191 / 10317 outside); reads the current record buffer.
  void GetFieldValue(TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess) const;
  // Into aRecordBuffer (the current record buffer when null); 20192 / 20193.
  void SetFieldValue(const TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess, uint8_t* aRecordBuffer = nullptr);
  void ClearStringFieldsGarbage(uint8_t* aRecordBuffer) const;
  TQDBMemPtr AllocateRecordBuffer() const;
  TQDBMemPtr AllocateKeyRecordBuffer() const;
  void InternalInitKeyBuffer(uint8_t* aRecordBuffer);
  TQDBCursorPosition SavePosition() const { return FView.SavePosition(); }
  void RestorePosition(const TQDBCursorPosition& aPos) { FView.RestorePosition(aPos); }
  void DisableRecordBitmap();
  // Visible fields = copies of the named table fields (10321, 10322,
  // 10323); a taken alias gets "_1", "_2"... appended.
  void ApplyProjection(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAliasList);
  bool IsIndexApplied() const { return FView.IsIndexApplied(); }
  bool IsDistinctApplied() const { return FView.IsDistinctApplied(); }
  bool IsFilterApplied() const { return FView.IsFilterApplied(); }
  bool IsRangeApplied() const { return FView.IsRangeApplied(); }
  bool IsViewRestricted() const { return FView.IsViewRestricted(); }
  void ResetRange();
  // The buffers are key records (record layout); null = open end. They
  // are copied.
  void ApplyRange(const uint8_t* aStartBuffer, const uint8_t* aEndBuffer, int32_t aStartKeyFieldCount,
                  int32_t aEndKeyFieldCount, bool aStartExclusive, bool aEndExclusive);
  // The SQL layer's WHERE filter (it keeps owning it), or none.
  void SetSQLFilter(TQDBRecordCondition* aFilterExpr, void* aParentQueryAO, TQDBCursor* aParentCursor);
  // Filters the view through the expression engine's condition (owned),
  // or none.
  void SetFilterExpression(std::unique_ptr<TQDBRecordCondition> aFilter);
  void SetFilterRecord(TQDBFilterRecordEvent aEvent);
  void SetDistinctFieldCount(int32_t aCount);
  // Tells the cursor which table fields its client reads from the records
  // it steps to (20191 for a number outside the table's fields). While
  // they are set, a step along the current index of an unrestricted view
  // whose key holds them all, whole, reads the index entry only: the
  // current record buffer then holds the key's fields, as stored, and
  // NULL in every other field (CurrentRecordIsKeyOnly). Editing, deleting
  // and BLOB streams read the whole record first. ClearNeededFields makes
  // every step read the whole record again.
  void SetNeededFields(const std::vector<int32_t>& aTableFieldNos);
  void ClearNeededFields();
  bool CurrentRecordIsKeyOnly() const { return FView.FCurrentRecordKeyOnly; }
  // Reads the whole current record when the buffer holds only key fields.
  void EnsureWholeCurrentRecord();

  // Opens the cursor on a table: takes its field list, sizes the buffers
  // and stands before the first record.
  void Open(TQDBTableDataNavigation* aTableData, const TQDBFieldDefs& aFieldDefs);
  TQDBTableDataNavigation* TableData() const { return LTableData; }
  const TQDBBaseFieldManager& FieldManager() const { return *FFieldManager; }

  // The view the table data's navigation moves.
  TQDBCursorView& View() { return FView; }
  const TQDBCursorView& View() const { return FView; }
  // The record the cursor shows (or is inserting or editing), and where
  // it stands.
  uint8_t* CurrentRecordBuffer() const { return FView.FCurrentRecordBuffer.get(); }
  const TQDBPageItemID& CurrentRecordID() const { return FView.CurrentRecordID; }
  int32_t IndexID() const { return FView.FIndexID; }
  const std::string& IndexName() const { return FIndexName; }
  // The key record FindKey searches for, and how many of its leading key
  // columns take part.
  uint8_t* KeyBuffer() const { return FView.FKeyBuffer.get(); }
  void SetKeyFieldCount(int32_t aCount) { FView.FKeyFieldCount = aCount; }

  // The owning session (a link; none: session -2).
  TQDBSessionContext* Session() const { return FView.LSession; }
  void SetSession(TQDBSessionContext* aSession) { FView.LSession = aSession; }
  int32_t SessionID() const { return FView.SessionID(); }
  // The owning data set (a link the cursor only carries).
  void* Dataset() const { return LDataset; }
  void SetDataset(void* aDataset) { LDataset = aDataset; }

  // The table's fields, and the fields the cursor shows in display order.
  const TQDBFieldDefs& FieldDefs() const { return FFieldDefs; }
  const TQDBFieldDefs& VisibleFieldDefs() const { return FVisibleFieldDefs; }
  const std::string& TableName() const { return FTableName; }
  bool IsOpen() const { return FIsOpen; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  int32_t RecordBufferSize() const { return FView.FRecordBufferSize; }
  // Open BLOB streams, oldest first.
  const std::vector<std::unique_ptr<TQDBBlobFieldStream>>& BLOBStreams() const { return FBLOBStreams; }
  // Temporary files of BLOB streams are kept in memory instead.
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool aValue) { FDisableTempFiles = aValue; }

protected:
  const TQDBFieldDef& VisibleToTableField(int32_t aFieldNo, bool aDirectAccess, int32_t aCode,
                                          int32_t& aTableFieldNo) const;

  TQDBCursorView FView;
  TQDBTableDataNavigation* LTableData = nullptr;
  std::unique_ptr<TQDBBaseFieldManager> FFieldManager;

  // The cursor's own state (the view aside), as the local cursor keeps it.
  bool FSettingProjection = false;
  std::string FTableName;
  std::string FIndexName;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  bool FTemporary = false;
  bool FIsOpen = false;
  bool FPhysicalOrder = true;
  int64_t FCurrentRecordPositionInIndex = -1;
  TQDBMemPtr FDistinctRecordBuffer;
  // The record as it was when the edit (or insert) began.
  TQDBMemPtr FEditRecordBuffer;
  std::string FPassword;
  TQDBConstraintDefs* LConstraintDefs = nullptr;
  bool FBLOBCompression = false;
  TQDBFieldDefs FFieldDefs;
  TQDBFieldDefs FVisibleFieldDefs;
  TQDBIndexDefs* LIndexDefs = nullptr;
  std::vector<std::unique_ptr<TQDBBlobFieldStream>> FBLOBStreams;
  bool FTableLockedByCursor = false;
  bool FBatchUpdate = false;
  bool FDisableTempFiles = false;
  bool FIsRepairing = false;
  int32_t FErrorCode = 0;
  std::string FErrorMessage;
  bool FIsDesignMode = false;
  int32_t FRecordSize = 0;
  int32_t FKeyBufferSize = 0;
  int32_t FKeyOffset = 0;
  int32_t FFieldValuesOffset = 0;
  int32_t FCalculatedFieldsOffset = 0;
  int32_t FBookmarkOffset = 0;
  int32_t CurrentIndexID = -1;
  void* LDataset = nullptr;
};

// The local cursor over a stored table: navigation, counts, numbers and
// key search go to the table data object.
class TQDBTableCursor : public TQDBCursor {
public:
  TQDBGetRecordResult GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) override;
  int64_t GetRecordCount() override;
  void SetRecNo(int64_t aValue) override;
  int64_t GetRecNo() override;
  int CompareRecordsOrder(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(uint8_t* aRecordBuffer, bool aInsertMode) override;
  void FreeRecordBuffer(TQDBMemPtr& aBuffer) override;
  void LockTableData() override;
  void UnlockTableData() override;
  bool FindKey(TQDBSearchCondition aSearchCondition) override;
  void DeactivateFilters() override;
  // Locate through a condition of the expression engine.
  virtual bool LocateByCondition(TQDBRecordCondition* aCondition);

protected:
  // What the stored-table cursors share of BLOB streams and edits, over
  // the table's BLOB manager.
  // FEditRecordBuffer = the current record, without BLOB cache references
  // (the entries stay with the record buffer they were loaded for).
  void KeepBeforeImage();
  // A stream on table field aFieldNo (20191 outside the fields; 10115 for
  // a second writer of one field). With aCanDoGetRecordBuffer outside
  // insert and edit, and no stream open, aReadCurrent first reads the
  // current record so that the stream holds the stored value.
  TQDBBlobFieldStream* AddBlobStream(TQDBDiskBlobManager& aBlobs, int32_t aSessionID, bool aToInsert, bool aToEdit,
                                     int32_t aFieldNo, TQDBBLOBOpenMode aOpenMode, bool aCanDoGetRecordBuffer,
                                     const std::function<void()>& aReadCurrent);
  // Closes the field's writer, else its first reader; a written stream's
  // bytes go into the current record.
  void CloseBlobStream(TQDBDiskBlobManager& aBlobs, int32_t aFieldNo);
  // Drops every stream (aWriteOnly: every writing one) unwritten.
  void DropBlobStreams(bool aWriteOnly);
  // Only the record a change began from is changed: one that vanished
  // (-6 for an update, -7 for a delete) or that differs from aBeforeImage
  // (-4 / -5; null: not compared) is refused with EQDBEngineError.
  void CheckStoredUnchanged(const TQDBPageItemID& aRecordID, const uint8_t* aBeforeImage, bool aForDelete);
  // After a post: the cursor's view follows the change (aStateBefore is
  // the table state before it) and the cursor stands on the record.
  void StandOnPosted(bool aToInsert, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer,
                     int32_t aStateBefore);

private:
  // Navigating a cursor that is not open on a table is the caller's
  // mistake, not a state any file can bring about.
  TQDBTableDataNavigation& Table() const {
    assert(LTableData && "the cursor is not open on a table");
    return *LTableData;
  }
};

class TQDBTableDataNavigation {
public:
  virtual ~TQDBTableDataNavigation() = default;

  // --- What the stored table provides. ---
  virtual std::recursive_mutex& TableDataLock() = 0;
  virtual int64_t GetStoredRecordCount(int32_t aSessionID) = 0;
  virtual int32_t GetTableState() = 0;
  // Physical order, record manager rules (also grmCurrent by record id).
  virtual void GetPhysicalRecord(int32_t aSessionID, TQDBNavigationInfo& aInfo) = 0;
  // Index order, index manager rules: re-reads the current record first
  // and continues from the closest key when it is gone.
  virtual void GetIndexRecord(int32_t aSessionID, TQDBNavigationInfo& aInfo, TQDBIndexPositionCache& aCache) = 0;
  // Physical positions (PageNo x M + PageItemNo).
  virtual int64_t GetPhysicalPositionCount(int32_t aSessionID) = 0;
  virtual int64_t RecordIDToPosition(const TQDBPageItemID& aRecordID) = 0;
  virtual TQDBPageItemID PositionToRecordID(int64_t aPosition) = 0;
  virtual int64_t GetPhysicalRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) = 0;
  virtual TQDBPageItemID GetRecordIDByPhysicalRecNo(int32_t aSessionID, int64_t aRecNo) = 0;
  virtual int64_t GetApproximateRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) = 0;
  // Indexes.
  virtual const TQDBCursorIndexInfo* FindIndexInfo(int32_t aIndexID) = 0;
  virtual int32_t FindIndexIDByName(const std::string& aName) = 0;
  virtual std::vector<int32_t> GetIndexIDs() = 0;
  virtual int64_t GetIndexEntryCount(int32_t aSessionID, int32_t aIndexID) = 0;
  // The 1-based number the entry (key of aRecordBuffer, aRecordID) has
  // along the index, or would have if inserted; aExists tells which.
  virtual int64_t GetIndexRecNo(int32_t aSessionID, int32_t aIndexID, const uint8_t* aRecordBuffer,
                                const TQDBPageItemID& aRecordID, bool& aExists) = 0;
  virtual TQDBPageItemID GetIndexRecordIDByRecNo(int32_t aSessionID, int32_t aIndexID, int64_t aRecNo) = 0;
  // The first (aFirst) or last entry with "entry aCondition key" over the
  // key record's first aKeyFieldCount columns; its record, and its number
  // when aRecNo is given (finding the number may cost a walk along the
  // index, so callers ask only when they use it).
  virtual bool FindIndexEntry(int32_t aSessionID, int32_t aIndexID, bool aFirst, TQDBSearchCondition aCondition,
                              const uint8_t* aKeyRecordBuffer, int32_t aKeyFieldCount, bool aPartialKey,
                              TQDBPageItemID& aRecordID, int64_t* aRecNo) = 0;
  // Right after a FindIndexEntry that found aRecordID: copies that record
  // (memory form, aBufferSize bytes) into aBuffer when the search already
  // read it to compare full keys, so it need not be read again. False when
  // it did not (the caller reads the record itself).
  virtual bool TakeFoundRecord(const TQDBPageItemID& aRecordID, uint8_t* aBuffer, size_t aBufferSize) {
    (void)aRecordID;
    (void)aBuffer;
    (void)aBufferSize;
    return false;
  }
  virtual int32_t DiskRecordSize() = 0;
  virtual int32_t PageDataSize() = 0;

  // --- Navigation rules of the table data object, over one cursor's view. ---
  TQDBGetRecordResult GetRecordBuffer(TQDBCursorView& aView, TQDBGetRecordMode aMode);
  bool FindKey(TQDBCursorView& aView, TQDBSearchCondition aSearchCondition);
  // 10272 without a condition; on success the record is in the buffer.
  bool Locate(TQDBCursorView& aView, TQDBRecordCondition* aSearchExpression);
  int64_t GetRecordCount(TQDBCursorView& aView);
  void SetRecNo(TQDBCursorView& aView, int64_t aRecNo);
  int64_t GetRecNo(TQDBCursorView& aView);

  // The view test: range on the current index, then the filters.
  bool IsRecordVisible(TQDBCursorView& aView, const uint8_t* aRecordBuffer);
  // Compares the keys of two records on an index over its first
  // aFieldCount columns (<0, 0, >0); aPartialKey compares strings over
  // the right one's length.
  int CompareKeyRecords(const TQDBBaseFieldManager& aFields, const TQDBCursorIndexInfo& aIndex, const uint8_t* aRecord,
                        const uint8_t* aKeyRecord, int32_t aFieldCount, bool aPartialKey = false) const;

  // Keeps a cursor's bitmap in step with a change that cursor made.
  // aStateBefore is the table state before the change.
  void RecordInserted(TQDBCursorView& aView, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer,
                      int32_t aStateBefore);
  void RecordUpdated(TQDBCursorView& aView, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer,
                     int32_t aStateBefore);
  void RecordDeleted(TQDBCursorView& aView, const TQDBPageItemID& aRecordID, int32_t aStateBefore);

  // Rebuilds the cursor's bitmap when it is outdated.
  void EnsureRecordBitmap(TQDBCursorView& aView);

private:
  void BuildRecordBitmap(TQDBCursorView& aView);
  bool ReadRecord(TQDBCursorView& aView, const TQDBPageItemID& aRecordID, uint8_t* aBuffer);
  int64_t CurrentBitNo(TQDBCursorView& aView, bool aForward);
  TQDBPageItemID BitToRecordID(TQDBCursorView& aView, int64_t aBitNo);
  bool IsInRange(TQDBCursorView& aView, const TQDBCursorIndexInfo& aIndex, const uint8_t* aRecordBuffer);
};

// The primitives of a stored table: its record manager and index manager,
// which the table data object owns (the links must outlive this object).
// Index navigation follows the index manager's rules: the current record is
// re-read first, and when it is gone the cursor continues from the place
// its old key and identifier had, so records sharing that key are neither
// skipped nor repeated.
class TQDBDiskTableNavigation : public TQDBTableDataNavigation {
public:
  TQDBDiskTableNavigation(std::recursive_mutex* aLock, TQDBDiskRecordManager* aRecords,
                          TQDBBaseIndexManager* aIndexes, const TQDBFieldDefs* aFieldDefs, int32_t aPageDataSize);

  std::recursive_mutex& TableDataLock() override { return *LLock; }
  int64_t GetStoredRecordCount(int32_t aSessionID) override;
  int32_t GetTableState() override;
  void GetPhysicalRecord(int32_t aSessionID, TQDBNavigationInfo& aInfo) override;
  void GetIndexRecord(int32_t aSessionID, TQDBNavigationInfo& aInfo, TQDBIndexPositionCache& aCache) override;
  int64_t GetPhysicalPositionCount(int32_t aSessionID) override;
  int64_t RecordIDToPosition(const TQDBPageItemID& aRecordID) override;
  TQDBPageItemID PositionToRecordID(int64_t aPosition) override;
  int64_t GetPhysicalRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) override;
  TQDBPageItemID GetRecordIDByPhysicalRecNo(int32_t aSessionID, int64_t aRecNo) override;
  int64_t GetApproximateRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) override;
  const TQDBCursorIndexInfo* FindIndexInfo(int32_t aIndexID) override;
  int32_t FindIndexIDByName(const std::string& aName) override;
  std::vector<int32_t> GetIndexIDs() override;
  int64_t GetIndexEntryCount(int32_t aSessionID, int32_t aIndexID) override;
  int64_t GetIndexRecNo(int32_t aSessionID, int32_t aIndexID, const uint8_t* aRecordBuffer,
                        const TQDBPageItemID& aRecordID, bool& aExists) override;
  TQDBPageItemID GetIndexRecordIDByRecNo(int32_t aSessionID, int32_t aIndexID, int64_t aRecNo) override;
  bool FindIndexEntry(int32_t aSessionID, int32_t aIndexID, bool aFirst, TQDBSearchCondition aCondition,
                      const uint8_t* aKeyRecordBuffer, int32_t aKeyFieldCount, bool aPartialKey,
                      TQDBPageItemID& aRecordID, int64_t* aRecNo) override;
  bool TakeFoundRecord(const TQDBPageItemID& aRecordID, uint8_t* aBuffer, size_t aBufferSize) override;
  int32_t DiskRecordSize() override;
  int32_t PageDataSize() override { return FPageDataSize; }

protected:
  // For tables whose records are not on record pages (memory and
  // temporary tables): the index side is the same, the physical
  // primitives above that name record pages are the subclass's to give.
  TQDBDiskTableNavigation(std::recursive_mutex* aLock, TQDBBaseRecordManager* aRecords, TQDBBaseIndexManager* aIndexes,
                          const TQDBFieldDefs* aFieldDefs, int32_t aPageDataSize);
  TQDBBaseRecordManager* BaseRecords() const { return LBaseRecords; }

private:
  bool ReadStored(int32_t aSessionID, const TQDBPageItemID& aRecordID, uint8_t* aBuffer);
  // The first entry after (key of aKeyRecord, aRecordID) in index order.
  bool FirstEntryAfter(int32_t aSessionID, TQDBBTreeRecordIndex& aIndex, const uint8_t* aKeyRecord,
                       const TQDBPageItemID& aRecordID, TQDBKeyPath& aPath);

  std::recursive_mutex* LLock;
  // The disk record manager (null for other tables) and the same object
  // as the base every table kind shares.
  TQDBDiskRecordManager* LRecords;
  TQDBBaseRecordManager* LBaseRecords;
  TQDBBaseIndexManager* LIndexes;
  const TQDBFieldDefs* LFieldDefs;
  int32_t FPageDataSize;
  std::map<int32_t, TQDBCursorIndexInfo> FIndexInfos;
  // The index and record of the last FindIndexEntry that found one; reset
  // by every search and taken at most once.
  TQDBBTreeRecordIndex* LFoundIndex = nullptr;
  TQDBPageItemID FFoundRecordID;
};

// One finding of QDBCheckTableThroughCursors.
struct TQDBCursorCheckIssue {
  std::string Object;  // "records" or the index name
  std::string Message;
};

// Walks a table with cursors in physical order (both ways) and along every
// index, as a client would see it: each order must visit every record once
// and end, index orders must be sorted by their keys (equal keys by record
// identifier), and record numbers must match the place in the walk (for
// large tables a spread sample of them). Engine errors met on the way are
// findings, not failures.
std::vector<TQDBCursorCheckIssue> QDBCheckTableThroughCursors(TQDBTableDataNavigation& aTable,
                                                              const TQDBFieldDefs& aFieldDefs,
                                                              TQDBSessionContext* aSession);
