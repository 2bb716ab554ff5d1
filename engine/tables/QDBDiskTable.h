// QDBDiskTable: the table-level part of the disk engine. TQDBDiskTableData
// creates, opens, closes, deletes, empties and renames a disk table, renames
// its fields, adds and drops its indexes, and keeps its managers together
// (field, index, constraint and record managers) while cursors have it open.
//
// A table is reached from its table list entry: the table id and the first
// pages of its locks file (page type 7), metadata file (8, the metadata
// stream of QDBMetaData stored zlib-compressed) and most-updated file (9,
// uncompressed: N, N autoincrement values, table state, record count).
//
// What callers may rely on:
// - Structural changes run in session -2 and are committed at once; a
//   failure part-way cancels session -2's changes, so a half-created table
//   leaves no pages behind.
// - Definitions read back exactly as they were created: names, object ids,
//   defaults, index roots and the constraints' links.
// - An opened table holds a table lock for each cursor (ltX for exclusive
//   cursors, ltIS otherwise) until the cursor closes it.
//
// Thread safety: every operation holds the database data object's critical
// section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QDBBTree.h"
#include "QDBBaseEngine.h"
#include "QDBDatabaseData.h"
#include "QDBInternalFile.h"
#include "QDBMetaData.h"
#include "QDBRecords.h"

// What the table data needs of a cursor that works with it (the cursor
// classes of the table and access layers carry these).
struct TQDBTableCursorState {
  int32_t SessionID = -1;
  bool Exclusive = false;
  // A temporary cursor (of the engine itself) adds no constraints for the
  // indexes it creates.
  bool IsTemporary = false;
  bool InTransaction = false;
  // Set when a record operation failed part-way inside the transaction:
  // its partial changes are among the session's pages, so the transaction
  // may only be rolled back (the database data object refuses to commit
  // the session's changes until then).
  bool TransactionFailed = false;
  // Between BeginBatchUpdate and EndBatchUpdate (outside a transaction):
  // record operations leave their pages to the batch's end. A record
  // operation that failed part-way sets BatchUpdateFailed, and the batch
  // may then only be cancelled.
  bool InBatchUpdate = false;
  bool BatchUpdateFailed = false;
  // Whether a record operation's pages wait for a later commit.
  bool DefersCommit() const { return InTransaction || InBatchUpdate; }
  bool DisableTempFiles = false;
  // Set while the cursor holds its table lock.
  bool HoldsTableLock = false;
  // The first open of the table for this cursor repairs it (see OpenTable).
  bool Repairing = false;
};

class TQDBTemporaryPageManager;

// How often and how far apart a table lock that opening a table, or
// changing its indexes or fields, needs (ltIS, or ltX while no other
// session has the table open) is tried before the open fails with 20208 /
// 20209 (20228 for index and field changes): the engine's 50 tries 100 ms
// apart, settable process-wide for programs that must not wait so long.
TQDBLockRetry& QDBTableOpenLockRetry();

// One finding of CheckTable.
struct TQDBTableCheckIssue {
  std::string Object;
  std::string Message;
};

class TQDBDiskTableData final : public TQDBOpenTableData {
public:
  static constexpr uint8_t kMetadataCompressionMode = 6;

  TQDBDiskTableData(TQDBDiskDatabaseData* aDatabaseData, std::string aTableName);
  ~TQDBDiskTableData();
  TQDBDiskTableData(const TQDBDiskTableData&) = delete;
  TQDBDiskTableData& operator=(const TQDBDiskTableData&) = delete;

  // 20128 without fields; 30451 when the name is taken; 30040 for a
  // foreign key constraint. Index and constraint lists may be null.
  void CreateTable(TQDBTableCursorState& aCursor, const TQDBFieldDefs& aFieldDefs, const TQDBIndexDefs* aIndexDefs,
                   const TQDBConstraintDefs* aConstraintDefs);
  // 20242 for an exclusive cursor while others have the table open; 20208
  // / 20209 when the table lock cannot be had (the cursor stays in the
  // list and the caller closes the table). A Repairing cursor that opens
  // the table first checks its record page index against the record count
  // and, when either cannot be read or they disagree, rebuilds the index
  // from the record pages the table's indexes name (never from pages only
  // their headers claim: a page a crash leaked keeps old records), then
  // rewrites metadata and counters and commits them in the cursor's
  // session. A table without an index to prove its pages, or whose indexes
  // cannot be walked, is refused with 20292 and the reason.
  void OpenTable(TQDBTableCursorState& aCursor);
  void CloseTable(TQDBTableCursorState& aCursor);
  // 20017 while other cursors have the table open (unless aDesignMode).
  void DeleteTable(TQDBTableCursorState& aCursor, bool aDesignMode);
  void EmptyTable(TQDBTableCursorState& aCursor);
  void RenameTable(const std::string& aNewTableName, TQDBTableCursorState& aCursor);
  // 30343 for an unknown field, 30344 when the new name is taken.
  void RenameField(const std::string& aFieldName, const std::string& aNewFieldName);
  // Returns the new index's object id; 20022 when the name is taken.
  int32_t AddIndex(const TQDBIndexDef& aIndexDef, TQDBTableCursorState& aCursor);
  // 20021 for an unknown index.
  void DeleteIndex(int32_t aIndexID, TQDBTableCursorState& aCursor);
  // True when an index's leading columns match the names (with the
  // "ASC"/"DESC" and "CASE"/"NO_CASE" lists); 10276 / 10277 when the lists'
  // lengths differ.
  bool IndexExists(TQDBTableCursorState& aCursor, const std::vector<std::string>& aFieldNamesList,
                   const std::vector<std::string>& aCaseSensitivityList, const std::vector<std::string>& aAscDescList);
  void EmptyIndex(int32_t aIndexID, int32_t aSessionID);
  void EmptyAllIndexes(int32_t aSessionID);
  void DeleteAllIndexes(TQDBTableCursorState& aCursor);

  // Records through every manager: constraints, record, indexes, the
  // most-updated block; committed unless in a transaction or a batch
  // update. Insert returns the new record's id. A failure leaves nothing
  // of the operation to be committed later (see RecordOperationFailed).
  TQDBPageItemID InsertRecord(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer);
  void UpdateRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID, const uint8_t* aNewRecordBuffer);
  void DeleteRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID);
  bool ReadRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID, std::vector<uint8_t>& aRecordBuffer);

  // After a record operation failed (aChanged: after it had changed
  // pages): outside a transaction and a batch the session's pages are
  // dropped and the counters read back; inside one, where the partial
  // changes share the session's pages with earlier work, the transaction
  // or batch is marked failed so that it can only be rolled back.
  void RecordOperationFailed(TQDBTableCursorState& aCursor, bool aChanged);

  void LoadMostUpdated(int32_t aSessionID);
  // Multi-user: the table as other processes' last commits left it: the
  // file's changed pages are read again, the most-updated block reloaded
  // (record count, table state, autoincrement values) and temporary
  // indexes rebuilt when the table state moved (their pages kept at once
  // outside a transaction or batch). Nothing in single-user mode. The
  // caller holds a table lock that keeps committers of this table out.
  void SynchronizeWithFile(TQDBTableCursorState& aCursor);
  void SaveMostUpdated(int32_t aSessionID);
  // Commits or drops the session's pages unless a transaction is open.
  void ApplyChanges(int32_t aSessionID, bool aInTransaction);
  void CancelChanges(int32_t aSessionID, bool aInTransaction);
  // The database object dropped the session's uncommitted changes: when
  // the counters in memory are that session's, they are read again from
  // the committed most-updated block, the
  // table state moves past every state the dropped changes used (so that
  // nothing stamped with one of them passes for current), and temporary
  // indexes whose pages were dropped with them are forgotten.
  void RollbackSession(int32_t aSessionID) override;
  // Keeps the session's temporary index pages with its committed changes.
  void CommitSession(int32_t aSessionID) override;
  // A temporary index (named "TEMPORARY_INDEX_" + a GUID) over the
  // columns, held by the table's temporary page manager: the database
  // file is not touched. Returns its object id.
  int32_t AddTemporaryIndex(TQDBTableCursorState& aCursor, const std::vector<std::string>& aFieldNames,
                            const std::vector<std::string>& aCaseSensitivityList,
                            const std::vector<std::string>& aAscDescList);

  // Structural check: metadata and most-updated block parse, every B-tree
  // is ordered, balanced and linked both ways, and each record index holds
  // one entry per record. A table no cursor has open is opened (and
  // closed) for the check; a table that cannot be opened gives one issue.
  // Never throws for a damaged file: every finding is an issue.
  std::vector<TQDBTableCheckIssue> CheckTable(int32_t aSessionID);

  const std::string& TableName() const { return FTableName; }
  int32_t TableID() const { return FTableID; }
  bool Active() const { return FActive; }
  bool Exclusive() const { return FExclusive; }
  int32_t CursorCount() const { return int32_t(FCursorList.size()); }
  int32_t LastUsedTableState() const { return FLastUsedTableState; }
  TQDBFieldDefs& FieldDefs() { return FFieldDefs; }
  TQDBBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
  TQDBBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TQDBBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TQDBDiskRecordManager* RecordManager() const { return FRecordManager.get(); }
  // Root of the small-BLOB page index (-1 without BLOB fields); the BLOB
  // manager takes it over.
  TQDBBTreeBlobPageIndex* BlobPageIndex() const { return FBlobPageIndex.get(); }
  TQDBDiskDatabaseData* DatabaseData() const { return LDatabaseData; }
  // The table's locks file while open (null otherwise): table and record
  // locks are taken on it.
  TQDBTableLocksFile* TableLocksFile() const { return FTableLocksFile.get(); }
  // Holds the temporary indexes' pages while the table is open (null
  // while it is closed).
  TQDBTemporaryPageManager* TemporaryPageManager() const { return FTemporaryPageManager.get(); }

private:
  void CreateManagers();
  void FreeManagers();
  // The repair of a Repairing open (see OpenTable).
  void RepairRecordPageIndex(int32_t aSessionID);
  void WriteMetadata(int32_t aSessionID);
  void ReadMetadata(int32_t aSessionID);
  void OpenFiles(int32_t aLocksPageNo, int32_t aMostUpdatedPageNo, int32_t aMetadataPageNo);
  void CloseFiles();
  bool LockTableFor(TQDBTableCursorState& aCursor);
  void UnlockTableFor(TQDBTableCursorState& aCursor);
  void ScanRecords(int32_t aSessionID,
                   const std::function<bool(const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer)>& aVisit);

  TQDBDiskDatabaseData* LDatabaseData;
  TQDBDiskPageManager* LPageManager = nullptr;
  std::string FTableName;
  int32_t FTableID = -1;
  bool FActive = false;
  bool FExclusive = false;
  bool FIsChangingTableList = false;
  bool FDisableTempFiles = false;
  bool FRegistered = false;  // with the database object, while open
  // The session whose view of the most-updated block the counters in
  // memory follow (the last to save or load them).
  int32_t FCountersSession = -1;
  int32_t FLastUsedTableState = -1;
  int32_t FNextTemporaryIndexID = INT32_MAX;
  TQDBFieldDefs FFieldDefs;
  std::unique_ptr<TQDBBaseFieldManager> FFieldManager;
  std::unique_ptr<TQDBTemporaryPageManager> FTemporaryPageManager;
  std::unique_ptr<TQDBBaseIndexManager> FIndexManager;
  std::unique_ptr<TQDBBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TQDBDiskRecordManager> FRecordManager;
  std::unique_ptr<TQDBBTreeBlobPageIndex> FBlobPageIndex;
  std::unique_ptr<TQDBTableLocksFile> FTableLocksFile;
  std::unique_ptr<TQDBInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TQDBInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::vector<TQDBTableCursorState*> FCursorList;
};
