// QDBLocalCursor: the engine cursor a table dataset works through, opened on
// one stored table of a connection's file.
//
// TQDBTableDataRegistry keeps one TQDBDiskTableData per table per database
// data object: every cursor (of every connection and dataset of the
// process) on a table shares it, so that they see one set of counters, one
// table state and one list of open cursors. The object lives while a cursor
// holds it; deleting a table forgets it, renaming moves it to its new name.
//
// TQDBLocalCursor adds to the disk table cursor what the dataset layer and
// the SQL layer ask of a cursor: table DDL (create, delete, empty, rename,
// fields, indexes) through the shared table data, table locks, filters,
// locate and record-match through the expression engine's conditions,
// DISTINCT over a found or temporary index, field copies between cursors
// and batch updates.
//
// What callers may rely on:
// - Record operations run inside the connection's transaction when one is
//   open (its pages wait for Commit), else each is committed at once.
// - Between BeginBatchUpdate and EndBatchUpdate (outside a transaction)
//   the record operations' pages wait; EndBatchUpdate commits them,
//   CancelBatchUpdate drops them and reloads the table's counters.
// - FindOrCreateIndex answers an existing index over exactly the columns
//   when there is one; otherwise it creates a temporary index, which is
//   never written into the table's metadata.
// - Locate, ActivateFilters and IsAnyRecordMatchCondition raise the
//   expression engine's parse errors for unknown fields or bad texts;
//   IsAnyRecordMatchCondition leaves the cursor where it stood.
//
// Thread safety: one thread at a time per cursor; the registry is safe for
// concurrent use.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QDBCursorLocal.h"
#include "QDBLocalEngine.h"

// The engine stream under a dataset's BLOB stream: the table layer's field
// stream (open mode, buffered content, field number, position), owned by
// the cursor that created it.
using TQDBLocalBLOBStream = TQDBBlobFieldStream;

class TQDBTableDataRegistry {
public:
  static TQDBTableDataRegistry& Instance();

  // The table data object of aTableName in aData, created on first use.
  std::shared_ptr<TQDBDiskTableData> Acquire(TQDBDiskDatabaseData* aData, const std::string& aTableName);
  // The table was deleted: later Acquires make a new object.
  void Forget(TQDBDiskDatabaseData* aData, const TQDBDiskTableData* aTableData);
  // Live table data objects of aData (for inspection).
  int32_t Count(TQDBDiskDatabaseData* aData);

private:
  struct Entry {
    TQDBDiskDatabaseData* Data;
    std::weak_ptr<TQDBDiskTableData> Table;
  };
  std::mutex FLock;
  std::vector<Entry> FEntries;
};

class TQDBLocalCursor;

// The cursors that prepared statements keep open between their runs, so
// that a run finds its tables open instead of opening (reading the table's
// definitions, taking its open lock) and closing them every time. A kept
// cursor is idle: no run uses it, and it has no filter, range, index or
// projection left from the run before.
//
// What callers may rely on:
// - An idle cursor never stands in the way: deleting, emptying or renaming
//   a table, changing its fields or indexes, opening it exclusively or
//   locking it for the session alone (through TQDBLocalCursor) first closes
//   the idle cursors on it (ReleaseTable), and a session's idle cursors are
//   closed before it disconnects (ReleaseSession).
// - Cursors of a file open multi-user are not kept: another process may
//   want the table, and an idle cursor would hold its open lock.
// - Take answers only a cursor its owner gave, on the same table of the
//   same session, opened the same way (read-only or not, temporary files
//   allowed or not).
//
// Thread safety: safe for concurrent use; a cursor taken belongs to the
// taker alone until it is kept again.
class TQDBIdleCursors {
public:
  static TQDBIdleCursors& Instance();

  // Keeps an open cursor for its owner; one that cannot be kept (not open,
  // exclusive, on a multi-user file, or with a view it cannot drop) is
  // closed and freed instead.
  void Keep(const void* aOwner, std::unique_ptr<TQDBLocalCursor> aCursor);
  // An idle cursor of the owner on that table, or null; aReadOnly as for
  // TQDBLocalCursor::OpenTable.
  std::unique_ptr<TQDBLocalCursor> Take(const void* aOwner, TQDBLocalSession* aSession, const std::string& aTableName,
                                        bool aReadOnly, bool aDisableTempFiles);
  // Closes the idle cursors of an owner, of a table, of a session.
  void ReleaseOwner(const void* aOwner);
  void ReleaseTable(const TQDBDiskTableData* aTable);
  void ReleaseSession(const TQDBLocalSession* aSession);
  // The idle cursors an owner has (for inspection).
  int32_t Count(const void* aOwner);

private:
  struct Entry {
    const void* Owner;
    std::unique_ptr<TQDBLocalCursor> Cursor;
  };
  // Frees the cursors of the entries a predicate picks, outside the lock:
  // closing a cursor takes the table's locks.
  template <typename TPick>
  void Release(TPick aPick);
  std::mutex FLock;
  std::vector<Entry> FEntries;
};

// Base-from-member: the shared table data must exist before the disk
// cursor is built on it and outlive the cursor's own close.
struct TQDBLocalCursorTableHold {
  std::shared_ptr<TQDBDiskTableData> FTableDataHold;
};

class TQDBLocalCursor : private TQDBLocalCursorTableHold, public TQDBDiskTableCursor {
public:
  // The connection must be connected and outlive the cursor.
  TQDBLocalCursor(TQDBLocalSession* aSession, const std::string& aTableName);
  ~TQDBLocalCursor() override;

  TQDBLocalSession* LocalSession() const { return LLocalSession; }
  // Opens the cursor on the stored table (10028 when the file has no table
  // of that name).
  void OpenTable(bool aExclusive = false, bool aReadOnly = false);

  // Table DDL. CreateTable raises 30451 when the name is taken; the others
  // need no open cursor and close this one where the table goes away.
  void CreateTable(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs, TQDBConstraintDefs* aConstraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& aNewTableName) override;
  void RenameField(const std::string& aFieldName, const std::string& aNewFieldName) override;
  bool LockTable(int32_t aLockType, int32_t aTryCount, int32_t aDelay, bool aAllowXIRWAfterSIRW) override;
  void UnlockTable(int32_t aLockType, bool aIgnoreIfNoLock) override;
  void AddIndex(TQDBIndexDef& aIndexDef) override;
  // 10325 for an unknown index name.
  void DeleteIndex(const std::string& aName) override;
  void DeleteAllIndexes() override;
  std::string FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                const std::vector<std::string>& aAscDescList,
                                const std::vector<std::string>& aCaseSensitivityList, bool& aIsCreated) override;
  bool IndexExists(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAscDescList,
                   const std::vector<std::string>& aCaseSensitivityList) override;

  void ApplyDistinct(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAscDescList,
                     const std::vector<std::string>& aCaseSensitivityList) override;
  // An empty text removes the filter.
  void ActivateFilters(const std::string& aFilterText, bool aCaseInsensitive, bool aPartialKey) override;
  bool Locate(const std::vector<std::string>& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
              bool aCaseInsensitive, bool aPartialKey) override;
  // aOperator is a TQDBDataOperator from doEQ to doLE.
  bool IsAnyRecordMatchCondition(const std::string& aFieldName, int32_t aOperator, const TQDBVariant& aValue) override;

  // BLOB values go through streams, every other value through the typed
  // access; the destination is any cursor's current record.
  void CopyFieldValue(int32_t aSrcFieldNo, bool aDirectAccess, int32_t aDestFieldNo, TQDBCursor* aDestCursor) override;

  void InternalEdit() override;
  void InternalPost(bool aToInsert) override;
  void InternalDelete() override;
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;

  // Closes that one stream (a written one gives its bytes to the record);
  // other streams on the same field stay open.
  void CloseBLOBStream(TQDBBlobFieldStream* aStream);
  // Drops the field's writing streams without putting their bytes into
  // the record.
  void DropBLOBStreams(int32_t aFieldNo);

  // Nothing is under way on the cursor: no batch update, no table lock of
  // its own, no open BLOB stream (so it may wait idle for another run).
  bool Idle() const { return !FBatchUpdate && !FTableLockedByCursor && FBLOBStreams.empty(); }

  // The size of the cursor's key records (KeyBuffer, range buffers).
  int32_t KeyBufferSize() const { return FKeyBufferSize; }

  // The table number of a visible field (or the number itself with
  // aDirectAccess).
  int32_t TableFieldNo(int32_t aFieldNo, bool aDirectAccess) const;

private:
  // Idle cursors of prepared statements on this table let go of it first.
  void ReleaseIdleCursors();
  // The cursor state the table data's DDL calls work with.
  TQDBTableCursorState DDLState() const;
  void FollowTransaction();

  TQDBLocalSession* LLocalSession;
};
