// QDBMemEngine: tables that live only in the process (memory tables), and
// the parts they share with temporary tables (QDBTempEngine.h).
//
// TQDBMemoryPageManager keeps every page in its own memory block, numbered
// from 0 by an allocation map (a freed number is reused first); it backs
// the indexes and BLOB values of memory tables and the in-memory share of
// the temporary page manager. TQDBMemoryRecordManager keeps a memory
// table's records in one array of slots with a delete-flag bit per slot; a
// record is named (slot, 0). TQDBTableData is what a memory or temporary
// table's cursors share: definitions, the field, record, index, constraint
// and BLOB managers over the table's own page manager, and the cursor list.
// TQDBTableDataCursor is the cursor over such a table, with the same
// interface as the disk table's cursor. TQDBMemoryDatabaseData is the one
// process-wide database of memory tables; a session connecting to it always
// gets session id 0.
//
// What callers may rely on:
// - Nothing of these tables ever reaches a database file.
// - A memory table's new record takes the slot after the highest live one;
//   a deleted slot is not reused while a higher slot is live. Record
//   numbers count live slots, so they skip deleted ones.
// - Record add, update and delete of the record managers and the table
//   data answer false on failure and change nothing then.
// - Every change of a table commits its pages at once unless the cursor's
//   transaction is open; the pages of an open transaction stay with the
//   session until the table data's ApplyChanges or CancelChanges.
// - Indexes and BLOB streams work as on disk tables; the BLOB values of a
//   record are stored in the table's page manager (separate blocks per
//   page, never in the record).
//
// Thread safety: a table data object's operations hold its own lock
// (TableDataLock); a page manager or record manager requires external
// synchronisation (that lock). The database objects' table lists are
// safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QDBBTree.h"
#include "QDBBaseEngine.h"
#include "QDBBlobs.h"
#include "QDBCursor.h"
#include "QDBDiskTable.h"
#include "QDBMetaData.h"
#include "QDBPage.h"
#include "QDBRecords.h"

// Pages in memory, one block per page number.
class TQDBMemoryPageManager : public TQDBPageManager {
public:
  static constexpr int32_t kDefaultAllocateBy = 64;

  // aPageSize includes the 40 bytes every cached page begins with.
  explicit TQDBMemoryPageManager(uint16_t aPageSize = 4096);
  ~TQDBMemoryPageManager() override;

  // The lowest free number, else the one after the highest in use; 20037
  // when that number still holds a block.
  void InternalAddPage(TQDBPage* aPage) override;
  void InternalRemovePage(int32_t aPageNo) override;
  bool InternalReadPage(TQDBPage* aPage) override;
  void InternalWritePage(TQDBPage* aPage) override;
  // Page numbers span 0 .. GetPageCount() - 1 (the highest in use + 1, as
  // a file's page count bounds its page numbers); AllocatedPageCount says
  // how many are in use.
  int32_t GetPageCount() override { return FLastAllocatedPageNo + 1; }
  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  // The committed pages: int32 page size, int32 number count N, ceil(N/8)
  // bytes of allocation map, then the page size bytes of each page in use
  // in number order. Loading replaces everything (20097 while a session
  // has uncommitted pages; 20189 for a stream that does not hold together).
  void SaveToStream(TQDBStream* aStream) override;
  void LoadFromStream(TQDBStream* aStream) override;

  bool IsAllocated(int32_t aPageNo) const {
    return aPageNo >= 0 && size_t(aPageNo) < FAllocatedPageMap.size() && FAllocatedPageMap[size_t(aPageNo)];
  }
  int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
  // The committed bytes of a page in use (page size bytes), null for a
  // free number.
  uint8_t* PageData(int32_t aPageNo) const { return IsAllocated(aPageNo) ? FDataPtrs[size_t(aPageNo)].get() : nullptr; }

private:
  std::vector<bool> FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FAllocateBy = kDefaultAllocateBy;
  int32_t FLastAllocatedPageNo = -1;
  // No number below it is free.
  int32_t FFirstFreeHint = 0;
  std::vector<TQDBMemPtr> FDataPtrs;
};

// Positions and numbers of records that are not on record pages: what the
// navigation of memory and temporary tables asks of their record managers.
class TQDBNumberedRecordManager : public TQDBBaseRecordManager {
public:
  // Positions of record bitmaps: 0 .. GetPositionCount() - 1.
  virtual int64_t GetPositionCount() const = 0;
  virtual int64_t GetRecordPosition(const TQDBPageItemID& aRecordID) const = 0;
  virtual TQDBPageItemID GetRecordIDByPosition(int64_t aPosition) const = 0;
  // 1-based number among the live records; -1 for none.
  virtual int64_t GetRecNo(const TQDBPageItemID& aRecordID) const = 0;
  // 20113 outside 1 .. RecordCount.
  virtual TQDBPageItemID GetRecordIDByRecNo(int64_t aRecNo) const = 0;
  // Takes back the record the last AddRecord added, for an insert that
  // failed after it (its index keys could not be stored); false when
  // aRecordID is not that record.
  virtual bool RemoveAddedRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) {
    return DeleteRecord(aSessionID, aRecordID);
  }
  int CompareRecordID(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) override {
    return QDBCompareRecordID(aRecordID1, aRecordID2);
  }
  int64_t GetApproximateRecNo(int32_t, const TQDBPageItemID& aRecordID) override { return GetRecNo(aRecordID); }
  // Navigation in position order over the live records, with the disk
  // record manager's answers: a step past either end leaves the cursor on
  // that end's position; grmCurrent of a record that is not there is
  // grrError; an empty table answers grrEOF.
  void GetRecordBuffer(int32_t aSessionID, TQDBNavigationInfo& aInfo) override;

protected:
  // Positions of live records (the table holds at least one): the first,
  // the last, the next after / the one before any position (-1: none), and
  // that of a record id (-1 when it names no live record).
  virtual int64_t FirstLive() const = 0;
  virtual int64_t LastLive() const = 0;
  virtual int64_t NextLive(int64_t aPosition) const = 0;
  virtual int64_t PriorLive(int64_t aPosition) const = 0;
  virtual int64_t LivePosition(const TQDBPageItemID& aRecordID) const = 0;
  // Copies the live record at aPosition (RecordBufferSize bytes).
  virtual void CopyRecord(int64_t aPosition, uint8_t* aBuffer) = 0;
};

class TQDBMemoryRecordManager : public TQDBNumberedRecordManager {
public:
  static constexpr int32_t kDefaultAllocRecordsBy = 1000;

  // Records of aRecordBufferSize bytes (memory records; BLOB slots keep
  // their location only); 10011 for size 0.
  TQDBMemoryRecordManager(uint32_t aRecordBufferSize, const TQDBFieldDefs* aFieldDefs,
                          int32_t aAllocRecordsBy = kDefaultAllocRecordsBy);
  ~TQDBMemoryRecordManager() override;

  void Empty(int32_t aSessionID) override;
  bool AddRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) override;
  bool UpdateRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID) override;
  bool DeleteRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) override;

  int64_t GetPositionCount() const override { return FAllocatedRecordCount; }
  int64_t GetRecordPosition(const TQDBPageItemID& aRecordID) const override { return aRecordID.PageNo; }
  TQDBPageItemID GetRecordIDByPosition(int64_t aPosition) const override { return {int32_t(aPosition), 0}; }
  // -1 for a slot beyond the allocation or one that holds no record.
  int64_t GetRecNo(const TQDBPageItemID& aRecordID) const override;
  TQDBPageItemID GetRecordIDByRecNo(int64_t aRecNo) const override;

  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int32_t FirstRecordID() const { return FFirstRecordID; }
  int32_t LastRecordID() const { return FLastRecordID; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }
  bool IsLive(int32_t aSlot) const;
  // The stored bytes of a live slot (valid until the next change).
  const uint8_t* RecordData(int32_t aSlot) const { return FRecordBuffer.get() + size_t(aSlot) * RecordBufferSize; }

protected:
  int64_t FirstLive() const override { return FFirstRecordID; }
  int64_t LastLive() const override { return FLastRecordID; }
  int64_t NextLive(int64_t aPosition) const override;
  int64_t PriorLive(int64_t aPosition) const override;
  int64_t LivePosition(const TQDBPageItemID& aRecordID) const override {
    return aRecordID.PageItemNo == 0 && IsLive(aRecordID.PageNo) ? aRecordID.PageNo : -1;
  }
  void CopyRecord(int64_t aPosition, uint8_t* aBuffer) override;

private:
  bool Grow();
  // Live slots in [0, aSlot].
  int64_t LiveSlotsUpTo(int32_t aSlot) const;
  void CopyIn(int32_t aSlot, const uint8_t* aRecordBuffer);

  const TQDBFieldDefs* LFieldDefs;
  TQDBMemPtr FRecordBuffer;
  TQDBMemPtr FDeleteFlagBuffer;  // bit per slot, 1 = deleted (slots beyond the last live one included)
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  bool FNoRecordsDeleted = true;
};

// The navigation primitives of a table over a numbered record manager:
// the index side is the disk table's, positions and numbers are the
// record manager's.
class TQDBNumberedTableNavigation : public TQDBDiskTableNavigation {
public:
  // The links must outlive the object.
  TQDBNumberedTableNavigation(std::recursive_mutex* aLock, TQDBNumberedRecordManager* aRecords,
                              TQDBBaseIndexManager* aIndexes, const TQDBFieldDefs* aFieldDefs, int32_t aPageDataSize);
  int64_t GetPhysicalPositionCount(int32_t aSessionID) override;
  int64_t RecordIDToPosition(const TQDBPageItemID& aRecordID) override;
  TQDBPageItemID PositionToRecordID(int64_t aPosition) override;
  int64_t GetPhysicalRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) override;
  TQDBPageItemID GetRecordIDByPhysicalRecNo(int32_t aSessionID, int64_t aRecNo) override;
  int32_t DiskRecordSize() override { return int32_t(LFieldDefs->GetDiskRecordBufferSize()); }

private:
  TQDBNumberedRecordManager* LNumbered;
  const TQDBFieldDefs* LFieldDefs;
};

// What memory and temporary tables share. A subclass supplies its page
// manager and record manager; the rest works on them.
class TQDBTableData {
public:
  virtual ~TQDBTableData();
  TQDBTableData(const TQDBTableData&) = delete;
  TQDBTableData& operator=(const TQDBTableData&) = delete;

  // Takes the definitions (index roots and ids are new; the table's
  // database gives the object ids). 10025 / 10132 without fields (by
  // kind), 10011 / 10124 for a zero record size; 30451 when it exists.
  void CreateTable(TQDBTableCursorState& aCursor, const TQDBFieldDefs& aFieldDefs, const TQDBIndexDefs* aIndexDefs,
                   const TQDBConstraintDefs* aConstraintDefs);
  bool IsCreated() const { return bool(FRecordManager); }
  void OpenTable(TQDBTableCursorState& aCursor);
  void CloseTable(TQDBTableCursorState& aCursor);
  // Drops every record, BLOB value and index entry; definitions stay.
  void EmptyTable(TQDBTableCursorState& aCursor);
  // Frees everything; the table no longer exists (nothing while cursors
  // other than aCursor have it open: 20017).
  void DeleteTable(TQDBTableCursorState& aCursor);
  int32_t AddIndex(const TQDBIndexDef& aIndexDef, TQDBTableCursorState& aCursor);
  void DeleteIndex(int32_t aIndexID, TQDBTableCursorState& aCursor);
  // A temporary index over the columns (see TQDBBaseIndexManager).
  int32_t AddTemporaryIndex(TQDBTableCursorState& aCursor, const std::vector<std::string>& aFieldNames,
                            const std::vector<std::string>& aCaseSensitivityList,
                            const std::vector<std::string>& aAscDescList);

  // Record operations with the indexes; false (nothing changed) when the
  // record manager refuses. Insert applies autoincrement values and checks
  // constraints (which raise). BLOB values of the record must already be
  // stored (the cursor does that through BlobManager()).
  virtual bool InsertRecord(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID);
  virtual bool UpdateRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID,
                            const uint8_t* aNewRecordBuffer);
  virtual bool DeleteRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID);
  bool ReadRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID, std::vector<uint8_t>& aRecordBuffer);
  int64_t LastAutoincValue(TQDBSessionContext* aSession, int32_t aFieldNo);
  // Commits or drops the session's pages unless a transaction is open.
  void ApplyChanges(int32_t aSessionID, bool aInTransaction);
  void CancelChanges(int32_t aSessionID, bool aInTransaction);

  // What cursors navigate (null until the table is created).
  TQDBNumberedTableNavigation* Navigation() const { return FNavigation.get(); }

  const std::string& TableName() const { return FTableName; }
  int32_t TableID() const { return FTableID; }
  bool IsTemporaryTable() const { return FIsTemporaryTable; }
  int32_t CursorCount() const { return int32_t(FCursorList.size()); }
  TQDBFieldDefs& FieldDefs() { return FFieldDefs; }
  TQDBBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
  TQDBBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TQDBBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TQDBNumberedRecordManager* RecordManager() const { return FRecordManager.get(); }
  TQDBDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  TQDBPageManager* PageManager() const { return FPageManager.get(); }
  std::recursive_mutex& CSect() { return FCSect; }

protected:
  // aNextObjectID hands out the database's object ids.
  TQDBTableData(std::string aTableName, bool aIsTemporaryTable, std::function<int32_t()> aNextObjectID);
  virtual std::unique_ptr<TQDBPageManager> NewPageManager(const TQDBTableCursorState& aCursor) = 0;
  virtual std::unique_ptr<TQDBNumberedRecordManager> NewRecordManager(const TQDBTableCursorState& aCursor) = 0;
  // Builds the managers for FFieldDefs and the given index definitions.
  void BuildManagers(const TQDBTableCursorState& aCursor, const TQDBIndexDefs& aIndexDefs);
  void FreeManagers();

  std::recursive_mutex FCSect;
  std::string FTableName;
  int32_t FTableID = -1;
  bool FIsTemporaryTable;
  std::function<int32_t()> FNextObjectID;
  TQDBFieldDefs FFieldDefs;
  std::unique_ptr<TQDBPageManager> FPageManager;
  std::unique_ptr<TQDBBaseFieldManager> FFieldManager;
  std::unique_ptr<TQDBNumberedRecordManager> FRecordManager;
  std::unique_ptr<TQDBBaseIndexManager> FIndexManager;
  std::unique_ptr<TQDBBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TQDBBTreeBlobPageIndex> FBlobPageIndex;
  std::unique_ptr<TQDBDiskBlobManager> FBlobManager;
  std::unique_ptr<TQDBNumberedTableNavigation> FNavigation;
  std::vector<TQDBTableCursorState*> FCursorList;
};

class TQDBMemoryTableData : public TQDBTableData {
public:
  TQDBMemoryTableData(std::string aTableName, std::function<int32_t()> aNextObjectID,
                      int32_t aAllocRecordsBy = TQDBMemoryRecordManager::kDefaultAllocRecordsBy);
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
  int64_t LoadedRecordCount() const { return FRecordManager ? FRecordManager->RecordCount : 0; }

protected:
  std::unique_ptr<TQDBPageManager> NewPageManager(const TQDBTableCursorState& aCursor) override;
  std::unique_ptr<TQDBNumberedRecordManager> NewRecordManager(const TQDBTableCursorState& aCursor) override;

private:
  int32_t FAllocRecordsBy;
};

// A database whose tables live in the process: its table list and its
// object ids. Tables are found by name without regard to case.
class TQDBProcessDatabaseData {
public:
  virtual ~TQDBProcessDatabaseData() = default;
  const std::string& DatabaseName() const { return FDatabaseName; }
  // The table of that name, null when there is none.
  TQDBTableData* FindTable(const std::string& aTableName);
  // The table of that name, made (not yet created) when there is none.
  TQDBTableData& FindOrAddTable(const std::string& aTableName);
  // Frees the table object (20017 while cursors have it open).
  void RemoveTable(const std::string& aTableName);
  void GetTablesList(std::vector<std::string>& aList);
  int32_t GetNewObjectId();
  int32_t LastObjectID() const { return FLastObjectID; }

protected:
  explicit TQDBProcessDatabaseData(std::string aDatabaseName) : FDatabaseName(std::move(aDatabaseName)) {}
  virtual std::unique_ptr<TQDBTableData> NewTableData(const std::string& aTableName) = 0;

  std::recursive_mutex FCSect;
  std::string FDatabaseName;
  int32_t FLastObjectID = 0;
  std::vector<std::unique_ptr<TQDBTableData>> FTables;
};

class TQDBMemoryDatabaseData : public TQDBProcessDatabaseData {
public:
  TQDBMemoryDatabaseData();
  // Every session of the memory database is session 0.
  static constexpr int32_t kSessionID = 0;

protected:
  std::unique_ptr<TQDBTableData> NewTableData(const std::string& aTableName) override;
};

// The cursor over a memory or temporary table: the disk cursor's interface
// and rules (QDBCursorLocal.h), with -9 / -10 for an update or delete the
// table refuses (temporary tables are append-only).
class TQDBTableDataCursor : public TQDBTableCursor {
public:
  // The links must outlive the cursor.
  TQDBTableDataCursor(TQDBTableData* aTableData, TQDBSessionContext* aSession);
  ~TQDBTableDataCursor() override;

  // Creates the table (it must not exist yet) and opens the cursor on it.
  void CreateTable(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs, TQDBConstraintDefs* aConstraintDefs) override;
  void OpenTableByFieldDefs(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs,
                            TQDBConstraintDefs* aConstraintDefs) override;
  // Opens an existing table.
  void OpenTable(bool aReadOnly = false);
  void CloseTable() override;
  void EmptyTable() override;
  void DeleteTable() override;
  void InternalInitFieldDefs() override;
  void GetIndexDefs() override;
  void AddIndex(TQDBIndexDef& aIndexDef) override;
  void DeleteIndex(const std::string& aName) override;
  std::string FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                const std::vector<std::string>& aAscDescList,
                                const std::vector<std::string>& aCaseSensitivityList, bool& aIsCreated) override;
  bool IndexExists(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAscDescList,
                   const std::vector<std::string>& aCaseSensitivityList) override;

  TQDBGetRecordResult GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel(bool aToInsert) override;
  void InternalPost(bool aToInsert) override;
  void InternalDelete() override;
  TQDBBlobFieldStream* InternalCreateBlobStream(bool aToInsert, bool aToEdit, int32_t aFieldNo,
                                                TQDBBLOBOpenMode aOpenMode, bool aCanDoGetRecordBuffer) override;
  void InternalCloseBLOB(int32_t aFieldNo) override;
  void ClearBLOBStreams(bool aWriteOnly) override;
  int64_t LastAutoincValue(int32_t aFieldNo) override;
  bool CheckConstraints(bool aToInsert) override;
  // A memory or temporary table lives in this process only and its data
  // lock guards every operation on it: a table lock is always granted.
  bool LockTable(int32_t, int32_t, int32_t, bool) override { return true; }
  void UnlockTable(int32_t, bool) override {}

  TQDBTableCursorState& State() { return FState; }
  TQDBTableData* Table() const { return LTable; }

private:
  void AssertOpen() const;
  void ReadCurrent();
  bool ReadStored(const TQDBPageItemID& aRecordID, uint8_t* aBuffer);

  TQDBTableData* LTable;
  TQDBTableCursorState FState;
  TQDBCursorPosition FInsertFrom;
};
