// QDBCursor: one client's view of one table, and the navigation rules of
// the table data object that all cursors on a table share.
//
// TQDBCursor holds the view: the current record and index, the fields it
// shows (projection), the range, the filters and DISTINCT that restrict
// which records it sees, and the record bitmap that materialises such a
// restricted view. Its abstract operations (creating tables, posting,
// BLOB streams...) are implemented by the local cursor (QDBCursorLocal.h
// over a disk table); the base raises 30339 for any it does not override.
//
// TQDBTableDataNavigation is the table side. Its primitives (pure virtual)
// are what the stored table offers: physical navigation and numbering of
// the record manager, navigation, numbering and key search along an index.
// On them it builds the view rules callers rely on:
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

class TQDBCursor {
public:
  TQDBCursor();
  virtual ~TQDBCursor();
  TQDBCursor(const TQDBCursor&) = delete;
  TQDBCursor& operator=(const TQDBCursor&) = delete;

  // Abstract operations, in slot order.
  virtual void CreateTable(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs, TQDBConstraintDefs* aConstraintDefs);
  virtual void DeleteTable();
  virtual void EmptyTable();
  virtual void RenameTable(const std::string& aNewTableName);
  virtual void InternalInitFieldDefs();
  virtual void OpenTableByFieldDefs(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs,
                                    TQDBConstraintDefs* aConstraintDefs);
  virtual void CloseTable();
  virtual void LockTableData();
  virtual void UnlockTableData();
  virtual bool LockTable(int32_t aLockType, int32_t aTryCount, int32_t aDelay, bool aAllowXIRWAfterSIRW);
  virtual void UnlockTable(int32_t aLockType, bool aIgnoreIfNoLock);
  // Renames in FFieldDefs: 30345 when absent, 30346 when the new name is
  // taken.
  virtual void RenameField(const std::string& aFieldName, const std::string& aNewFieldName);
  virtual void GetIndexDefs();
  virtual void AddIndex(TQDBIndexDef& aIndexDef);
  virtual void DeleteIndex(const std::string& aName);
  virtual void DeleteAllIndexes();
  virtual std::string FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                        const std::vector<std::string>& aAscDescList,
                                        const std::vector<std::string>& aCaseSensitivityList, bool& aIsCreated);
  virtual bool IndexExists(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAscDescList,
                           const std::vector<std::string>& aCaseSensitivityList);
  virtual void CopyFieldValue(int32_t aSrcFieldNo, bool aDirectAccess, int32_t aDestFieldNo, TQDBCursor* aDestCursor);
  virtual void InternalInitRecord(uint8_t* aRecordBuffer, bool aInsertMode);
  virtual void FreeRecordBuffer(TQDBMemPtr& aBuffer);
  virtual TQDBGetRecordResult GetRecordBuffer(TQDBGetRecordMode aGetRecordMode);
  virtual int64_t GetRecordCount();
  virtual void SetRecNo(int64_t aValue);
  virtual int64_t GetRecNo();
  virtual int CompareRecordsOrder(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2);
  virtual void InternalFirst();
  virtual void InternalLast();
  virtual void InternalInsert();
  virtual void InternalEdit();
  virtual void InternalCancel(bool aToInsert);
  virtual void InternalPost(bool aToInsert);
  virtual void InternalDelete();
  virtual void ApplyDistinct(const std::vector<std::string>& aFieldNamesList,
                             const std::vector<std::string>& aAscDescList,
                             const std::vector<std::string>& aCaseSensitivityList);
  virtual void ActivateFilters(const std::string& aFilterText, bool aCaseInsensitive, bool aPartialKey);
  virtual void DeactivateFilters();
  virtual bool Locate(const std::vector<std::string>& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
                      bool aCaseInsensitive, bool aPartialKey);
  virtual bool FindKey(TQDBSearchCondition aSearchCondition);
  virtual bool IsAnyRecordMatchCondition(const std::string& aFieldName, int32_t aOperator, const TQDBVariant& aValue);
  virtual void* InternalCreateBlobStream(bool aToInsert, bool aToEdit, int32_t aFieldNo, uint8_t aOpenMode,
                                         bool aCanDoGetRecordBuffer);
  virtual void InternalCloseBLOB(int32_t aFieldNo);
  virtual void ClearBLOBStreams(bool aWriteOnly);
  virtual int64_t LastAutoincValue(int32_t aFieldNo);
  virtual void BeginBatchUpdate();
  virtual void EndBatchUpdate();
  virtual void CancelBatchUpdate();
  virtual bool CheckConstraints(bool aToInsert);

  // Concrete operations.
  // FIndexID becomes the named index's object id, -1 when there is none
  // (or the name is empty: physical order).
  void SetIndexName(const std::string& aValue);
  // Slot access by table field number; false when the field is NULL.
  // 10005 / 10006 for numbers outside FFieldDefs.
  bool GetFieldData(int32_t aFieldNo, uint8_t* aBuffer, const uint8_t* aRecordBuffer) const;
  void SetFieldData(int32_t aFieldNo, const uint8_t* aBuffer, uint8_t* aRecordBuffer);
  // With aDirectAccess the number is a table field, otherwise a visible
  // field (20191 / 10317 outside); reads FCurrentRecordBuffer.
  void GetFieldValue(TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess) const;
  // Into aRecordBuffer (FCurrentRecordBuffer when null); 20192 / 20193.
  void SetFieldValue(const TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess, uint8_t* aRecordBuffer = nullptr);
  void ClearStringFieldsGarbage(uint8_t* aRecordBuffer) const;
  TQDBMemPtr AllocateRecordBuffer() const;
  TQDBMemPtr AllocateKeyRecordBuffer() const;
  void InternalInitKeyBuffer(uint8_t* aRecordBuffer);
  TQDBCursorPosition SavePosition() const;
  void RestorePosition(const TQDBCursorPosition& aPos);
  void DisableRecordBitmap();
  // Visible fields = copies of the named table fields (10321, 10322,
  // 10323); a taken alias gets "_1", "_2"... appended.
  void ApplyProjection(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAliasList);
  bool IsIndexApplied() const { return FIndexID >= 0; }
  bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
  bool IsFilterApplied() const { return FFilterExpression || FSQLFilterExpression || bool(FilterRecord); }
  bool IsRangeApplied() const { return FRangeStartBuffer || FRangeEndBuffer; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }
  void ResetRange();
  // The buffers are key records (record layout); null = open end. They
  // are copied.
  void ApplyRange(const uint8_t* aStartBuffer, const uint8_t* aEndBuffer, int32_t aStartKeyFieldCount,
                  int32_t aEndKeyFieldCount, bool aStartExclusive, bool aEndExclusive);
  void SetSQLFilter(TQDBRecordCondition* aFilterExpr, void* aParentQueryAO, TQDBCursor* aParentCursor);
  // Filters the view through the expression engine's condition (owned),
  // or none.
  void SetFilterExpression(std::unique_ptr<TQDBRecordCondition> aFilter);
  void SetFilterRecord(TQDBFilterRecordEvent aEvent);
  void SetDistinctFieldCount(int32_t aCount);

  // Opens the cursor on a table: takes its field list, sizes the buffers
  // and stands before the first record.
  void Open(TQDBTableDataNavigation* aTableData, const TQDBFieldDefs& aFieldDefs);
  TQDBTableDataNavigation* TableData() const { return LTableData; }
  const TQDBBaseFieldManager& FieldManager() const { return *FFieldManager; }
  int32_t SessionID() const { return FSession ? FSession->SessionID() : -2; }

  // State; the table data object reads and moves it.
  bool FSettingProjection = false;
  std::string FTableName;
  std::string FIndexName;
  int32_t FIndexID = -1;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  bool FTemporary = false;
  TQDBSessionContext* FSession = nullptr;  // link
  bool FIsOpen = false;
  bool FPhysicalOrder = true;
  int64_t FCurrentRecordPositionInIndex = -1;
  TQDBMemPtr FCurrentRecordBuffer;
  TQDBMemPtr FDistinctRecordBuffer;
  TQDBMemPtr FEditRecordBuffer;
  std::string FPassword;
  TQDBConstraintDefs* FConstraintDefs = nullptr;  // link
  bool FBLOBCompression = false;
  TQDBFieldDefs FFieldDefs;
  TQDBFieldDefs FVisibleFieldDefs;
  TQDBIndexDefs* FIndexDefs = nullptr;  // link
  std::vector<void*> FBLOBStreams;
  TQDBRecordBitmap FRecordBitmap;
  TQDBIndexPositionCache FIndexPositionCache;
  bool FTableLockedByCursor = false;
  bool FBatchUpdate = false;
  bool FDisableTempFiles = false;
  bool FIsRepairing = false;
  int32_t FErrorCode = 0;
  std::string FErrorMessage;
  bool FIsDesignMode = false;
  int32_t FRecordBufferSize = 0;
  int32_t FRecordSize = 0;
  int32_t FKeyBufferSize = 0;
  int32_t FKeyOffset = 0;
  int32_t FKeyFieldCount = 0;
  int32_t FFieldValuesOffset = 0;
  int32_t FCalculatedFieldsOffset = 0;
  int32_t FBookmarkOffset = 0;
  std::unique_ptr<TQDBRecordCondition> FFilterExpression;
  TQDBRecordCondition* FSQLFilterExpression = nullptr;  // link, owned by the SQL layer
  TQDBMemPtr FKeyBuffer;
  TQDBMemPtr FRangeStartBuffer;
  TQDBMemPtr FRangeEndBuffer;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  int32_t FRangeStartKeyFieldCount = 0;
  int32_t FRangeEndKeyFieldCount = 0;
  int32_t FDistinctFieldCount = 0;
  TQDBPageItemID CurrentRecordID;
  int32_t CurrentIndexID = -1;
  bool FirstPosition = true;
  bool LastPosition = false;
  TQDBFilterRecordEvent FilterRecord;
  void* Dataset = nullptr;  // link

protected:
  [[noreturn]] void NotOverridden(const char* aMethod) const;
  const TQDBFieldDef& VisibleToTableField(int32_t aFieldNo, bool aDirectAccess, int32_t aCode,
                                          int32_t& aTableFieldNo) const;

  TQDBTableDataNavigation* LTableData = nullptr;
  std::unique_ptr<TQDBBaseFieldManager> FFieldManager;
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
  bool LocateByCondition(TQDBRecordCondition* aCondition);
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

  // --- Navigation rules of the table data object. ---
  TQDBGetRecordResult GetRecordBuffer(TQDBCursor& aCursor, TQDBGetRecordMode aMode);
  bool FindKey(TQDBCursor& aCursor, TQDBSearchCondition aSearchCondition);
  // 10272 without a condition; on success the record is in the buffer.
  bool Locate(TQDBCursor& aCursor, TQDBRecordCondition* aSearchExpression);
  int64_t GetRecordCount(TQDBCursor& aCursor);
  void SetRecNo(TQDBCursor& aCursor, int64_t aRecNo);
  int64_t GetRecNo(TQDBCursor& aCursor);

  // The view test: range on the current index, then the filters.
  bool IsRecordVisible(TQDBCursor& aCursor, const uint8_t* aRecordBuffer);
  // Compares the keys of two records on an index over its first
  // aFieldCount columns (<0, 0, >0); aPartialKey compares strings over
  // the right one's length.
  int CompareKeyRecords(const TQDBBaseFieldManager& aFields, const TQDBCursorIndexInfo& aIndex, const uint8_t* aRecord,
                        const uint8_t* aKeyRecord, int32_t aFieldCount, bool aPartialKey = false) const;

  // Keeps a cursor's bitmap in step with a change that cursor made.
  // aStateBefore is the table state before the change.
  void RecordInserted(TQDBCursor& aCursor, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer,
                      int32_t aStateBefore);
  void RecordUpdated(TQDBCursor& aCursor, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer,
                     int32_t aStateBefore);
  void RecordDeleted(TQDBCursor& aCursor, const TQDBPageItemID& aRecordID, int32_t aStateBefore);

  // Rebuilds the cursor's bitmap when it is outdated.
  void EnsureRecordBitmap(TQDBCursor& aCursor);

private:
  void BuildRecordBitmap(TQDBCursor& aCursor);
  bool ReadRecord(TQDBCursor& aCursor, const TQDBPageItemID& aRecordID, uint8_t* aBuffer);
  int64_t CurrentBitNo(TQDBCursor& aCursor, bool aForward);
  TQDBPageItemID BitToRecordID(TQDBCursor& aCursor, int64_t aBitNo);
  bool IsInRange(TQDBCursor& aCursor, const TQDBCursorIndexInfo& aIndex, const uint8_t* aRecordBuffer);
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

private:
  bool ReadStored(int32_t aSessionID, const TQDBPageItemID& aRecordID, uint8_t* aBuffer);
  // The first entry after (key of aKeyRecord, aRecordID) in index order.
  bool FirstEntryAfter(int32_t aSessionID, TQDBBTreeRecordIndex& aIndex, const uint8_t* aKeyRecord,
                       const TQDBPageItemID& aRecordID, TQDBKeyPath& aPath);

  std::recursive_mutex* LLock;
  TQDBDiskRecordManager* LRecords;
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
