/*
 * Keeps one disk table of a database: its creation, opening and closing, its structural changes,
 * its record and index changes, and its integrity check. The first cursor's OpenTable finds the
 * table's three internal files (locks, metadata, most-updated block), builds the managers and
 * loads them; later cursors share these until the last CloseTable frees them. Record and index
 * changes pass through the managers, save the counters or metadata, and end in ApplyChanges or
 * CancelChanges, which leave the database alone inside a transaction. Public operations hold the
 * database's recursive mutex, so they may call one another.
 */
#include "QDBDiskTable.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "QDBBlobs.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBRecordCheck.h"
#include "QDBScope.h"
#include "QDBTempEngine.h"

namespace {
// The engine's own session for structural changes.
constexpr int32_t kEngineSession = -2;
// A metadata stream larger than this is taken for damage rather than read.
constexpr int32_t kMaxMetadataSize = 64 << 20;

// Holds the database's tables lock for a scope.
class TTablesLock {
public:
  // With aTake false nothing is locked or unlocked. OpenTable needs this when DeleteTable or
  // RenameTable calls it while already holding the tables lock.
  explicit TTablesLock(TQDBDiskDatabaseData* aData, bool aTake) : LData(aTake ? aData : nullptr) {
    if (LData) LData->LockTables();
  }
  ~TTablesLock() {
    if (LData) LData->UnlockTables();
  }
  TTablesLock(const TTablesLock&) = delete;
  TTablesLock& operator=(const TTablesLock&) = delete;

private:
  TQDBDiskDatabaseData* LData;
};

}  // namespace

// Hands out a reference to one process-wide object, so a change to it affects every later
// LockTableFor call.
TQDBLockRetry& QDBTableOpenLockRetry() {
  static TQDBLockRetry retry{50, 100};
  return retry;
}

TQDBDiskTableData::TQDBDiskTableData(TQDBDiskDatabaseData* aDatabaseData, std::string aTableName)
    : LDatabaseData(aDatabaseData), FTableName(std::move(aTableName)) {}

// Unregisters first, so that the database object no longer knows the table by the time its
// managers and files go away.
TQDBDiskTableData::~TQDBDiskTableData() {
  if (FRegistered) LDatabaseData->UnregisterTableData(this);
  FreeManagers();
  CloseFiles();
}

// ---------------------------------------------------------------------------
// Managers and files

void TQDBDiskTableData::CreateManagers() {
  // The order matters: the record manager takes the field manager's pointer, the index manager
  // takes the temporary page manager's, and the constraint manager takes the address of the index
  // definitions. The managers start out empty; ReadMetadata or CreateTable fills them.
  LPageManager = LDatabaseData->PageManager();
  if (!LPageManager) QDBRaise(10459, SQDBErrorDatabaseFileIsNotOpened);
  FFieldManager = std::make_unique<TQDBBaseFieldManager>(&FFieldDefs, LDatabaseData->MultiUser());
  FRecordManager = std::make_unique<TQDBDiskRecordManager>(LPageManager, FFieldManager.get(), FTableID, FTableName);
  // Temporary indexes are scratch: their pages never go to the file.
  FTemporaryPageManager = std::make_unique<TQDBTemporaryPageManager>(FDisableTempFiles);
  // The index manager has no access to records of its own. It reads single records and scans the
  // table through these two callbacks, which capture this and so must not outlive the table
  // object.
  FIndexManager = std::make_unique<TQDBBaseIndexManager>(
      LPageManager, FTemporaryPageManager.get(), &FFieldDefs,
      [this](int32_t s, const TQDBPageItemID& id, std::vector<uint8_t>& rec) { return ReadRecord(s, id, rec); },
      [this](int32_t s, const std::function<bool(const TQDBPageItemID&, const uint8_t*)>& visit) {
        ScanRecords(s, visit);
      });
  FConstraintManager = std::make_unique<TQDBBaseConstraintManager>(&FFieldDefs, &FIndexManager->IndexDefs());
  // Lets key checks search the indexes without tying the constraint manager to the index manager.
  // The record id in except names the record whose own key does not count as a duplicate.
  FConstraintManager->SetKeyExists(
      [this](int32_t s, int32_t idx, const uint8_t* rec, const TQDBPageItemID& except) {
        return FIndexManager->KeyExists(s, idx, rec, except);
      });
  FBlobPageIndex = std::make_unique<TQDBBTreeBlobPageIndex>(LPageManager);
}

// Frees users before what they point to: constraints before indexes, indexes before the temporary
// page manager, records before the field manager. Clearing FActive makes a later RollbackSession
// return at once.
void TQDBDiskTableData::FreeManagers() {
  FConstraintManager.reset();
  FIndexManager.reset();
  FTemporaryPageManager.reset();
  FBlobPageIndex.reset();
  FRecordManager.reset();
  FFieldManager.reset();
  FActive = false;
}

// Finds each file by its start page, as given by the table's entry in the database. Builds only
// the file objects; the contents are read by ReadMetadata and LoadMostUpdated.
void TQDBDiskTableData::OpenFiles(int32_t aLocksPageNo, int32_t aMostUpdatedPageNo, int32_t aMetadataPageNo) {
  LPageManager = LDatabaseData->PageManager();
  FTableLocksFile = std::make_unique<TQDBTableLocksFile>(LPageManager);
  FTableLocksFile->OpenFile(aLocksPageNo);
  FTableMetadataFile = std::make_unique<TQDBInternalDBTransactedAccessFile>(LPageManager, ptTableMetaData);
  FTableMetadataFile->OpenFile(aMetadataPageNo);
  FTableMostUpdatedFile = std::make_unique<TQDBInternalDBTransactedAccessFile>(LPageManager, ptTableMostUpdated);
  FTableMostUpdatedFile->OpenFile(aMostUpdatedPageNo);
}

// Tests the pointers before use, so it also cleans up after an open or create that stopped
// halfway, and may be called twice.
void TQDBDiskTableData::CloseFiles() {
  if (FTableLocksFile && FTableLocksFile->IsOpened()) FTableLocksFile->CloseFile();
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
}

// Writes field definitions, indexes, constraints, the record manager's root data and the BLOB
// index root, in exactly the order ReadMetadata takes them back. The stream has to change in both
// methods together.
void TQDBDiskTableData::WriteMetadata(int32_t aSessionID) {
  TQDBMetaWriter w;
  QDBSaveFieldDefs(w, FFieldDefs);
  FIndexManager->SaveMetadata(w);
  FConstraintManager->SaveMetadata(w);
  uint8_t root[TQDBDiskRecordManager::kMetadataSize];
  FRecordManager->SaveMetadata(root);
  w.Bytes(root, sizeof root);
  w.I32(FBlobPageIndex->RootPageNo());
  FTableMetadataFile->WriteFile(aSessionID, w.Data().data(), kMetadataCompressionMode, acaZLIB,
                                int32_t(w.Data().size()));
}

void TQDBDiskTableData::ReadMetadata(int32_t aSessionID) {
  const int32_t size = FTableMetadataFile->GetSize(aSessionID);
  // The size comes from the file, so it is checked before memory is allocated for it: an empty
  // stream, or one above 64 MB (67108864 bytes), is refused.
  if (size <= 0 || size > kMaxMetadataSize) QDBRaise(20189, SQDBTableFileDecompressionError);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  FTableMetadataFile->ReadFile(aSessionID, data.data(), false, size);
  TQDBMetaReader r(data.data(), data.size());
  QDBLoadFieldDefs(r, FFieldDefs);
  FFieldManager->InitLastAutoIncValues();
  // The buffer sizes are derived from the field definitions, which therefore have to be loaded
  // before this call.
  FRecordManager->Init(FFieldDefs.GetMemoryRecordBufferSize(), FFieldDefs.GetDiskRecordBufferSize(),
                       FFieldDefs.Count());
  FIndexManager->LoadMetadata(r);
  FConstraintManager->LoadMetadata(r);
  uint8_t root[TQDBDiskRecordManager::kMetadataSize];
  r.Bytes(root, sizeof root);
  FRecordManager->LoadMetadata(root);
  const int32_t blobRoot = r.I32();
  // A negative root page means the table has no BLOB page index, so the object stays unopened.
  if (blobRoot >= 0) FBlobPageIndex->OpenIndex(blobRoot);
}

// Stores the values that change with nearly every record operation apart from the metadata, so
// that an insert need not rewrite all definitions. The metadata must be written separately when a
// definition or root page changes.
void TQDBDiskTableData::SaveMostUpdated(int32_t aSessionID) {
  TQDBMostUpdatedBlock b;
  b.LastAutoIncValues = FFieldManager->LastAutoIncValues();
  // One counter per field, zero where none was set. LoadMostUpdated accepts only a block of
  // exactly the size that belongs to the field count.
  b.LastAutoIncValues.resize(size_t(FFieldDefs.Count()), 0);
  b.TableState = FRecordManager->TableState;
  b.RecordCount = int32_t(FRecordManager->RecordCount);
  const std::vector<uint8_t> data = b.Save();
  FTableMostUpdatedFile->WriteFile(aSessionID, data.data(), 0, acaNone, int32_t(data.size()));
  FLastUsedTableState = FRecordManager->TableState;
  // Remembers whose view of the file the counters in memory reflect; RollbackSession reloads them
  // only for that session.
  FCountersSession = aSessionID;
}

// Needs the field definitions in place, since the expected block size follows from their count.
// The counters in memory are replaced only after both size checks have passed.
void TQDBDiskTableData::LoadMostUpdated(int32_t aSessionID) {
  if (!FTableMostUpdatedFile) QDBRaise(20176, SQDBPointerIsNil);
  const int32_t size = FTableMostUpdatedFile->GetSize(aSessionID);
  if (size < 0 || size_t(size) != TQDBMostUpdatedBlock::SizeFor(FFieldDefs.Count()))
    QDBRaise(20189, SQDBTableFileDecompressionError);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  FTableMostUpdatedFile->ReadFile(aSessionID, data.data(), false, size);
  TQDBMostUpdatedBlock b;
  b.Load(data.data(), data.size());
  if (int32_t(b.LastAutoIncValues.size()) != FFieldDefs.Count()) QDBRaise(20189, SQDBTableFileDecompressionError);
  FFieldManager->LastAutoIncValues() = b.LastAutoIncValues;
  FRecordManager->TableState = b.TableState;
  FRecordManager->RecordCount = uint32_t(b.RecordCount);
  FLastUsedTableState = b.TableState;
  FCountersSession = aSessionID;
}

void TQDBDiskTableData::SynchronizeWithFile(TQDBTableCursorState& aCursor) {
  // Without other users nobody else can have changed the file, so the state in memory is already
  // current.
  if (!LDatabaseData->MultiUser()) return;
  LPageManager->SynchronizeWithFile();
  const int32_t stateBefore = FRecordManager->TableState;
  LoadMostUpdated(aCursor.SessionID);
  // Another process's commit may have moved BLOB values between pages.
  if (FRecordManager->TableState != stateBefore && FBlobPageIndex) FBlobPageIndex->ForgetRoomSummary();
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(aCursor.SessionID, FRecordManager->TableState, changed);
  // Pages of temporary indexes rebuilt here are applied at once, unless the cursor is in a state
  // where its commits wait; then they stay pending with its other changes.
  if (changed && FTemporaryPageManager && !aCursor.DefersCommit())
    FTemporaryPageManager->ApplyChanges(aCursor.SessionID);
}

void TQDBDiskTableData::ApplyChanges(int32_t aSessionID, bool aInTransaction) {
  // Inside a transaction the changes stay pending for this session until the transaction itself
  // ends.
  if (aInTransaction) return;
  LDatabaseData->Commit(aSessionID, false);
  // A table not registered with the database object is not told of it.
  CommitSession(aSessionID);
}

// The counterpart of ApplyChanges. It drops the session's pages but does not restore definitions
// or counters in memory; callers reload those with ReadMetadata or LoadMostUpdated.
void TQDBDiskTableData::CancelChanges(int32_t aSessionID, bool aInTransaction) {
  if (aInTransaction) return;
  LDatabaseData->Rollback(aSessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(aSessionID);
}

void TQDBDiskTableData::CommitSession(int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  // Touches only the temporary index pages, which live outside the file and are not covered by the
  // page manager's own commit.
  if (FTemporaryPageManager && FTemporaryPageManager->HasChanges(aSessionID))
    FTemporaryPageManager->ApplyChanges(aSessionID);
}

int32_t TQDBDiskTableData::AddTemporaryIndex(TQDBTableCursorState& aCursor, const std::vector<std::string>& aFieldNames,
                                             const std::vector<std::string>& aCaseSensitivityList,
                                             const std::vector<std::string>& aAscDescList) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  if (!FIndexManager) QDBRaise(20132, SQDBTableNameNotFound, {FTableName});
  const int32_t s = aCursor.SessionID;
  try {
    // Not an object id of the file: taking one would advance the file's
    // last-object-id word for an index the file never holds. Ids are
    // handed out downwards from the top of the range, which the file's own
    // ids (counted up from 1) do not reach.
    int32_t newID = FNextTemporaryIndexID;
    while (FIndexManager->IndexDefs().GetDefByObjectId(newID)) --newID;
    // Starts the next search below the id just taken. If the counter stands at N and N is in use,
    // N-1 is taken and the counter moves to N-2.
    FNextTemporaryIndexID = newID - 1;
    // The current table state is stored with the index, so that a later synchronization can tell
    // whether the index still matches the records.
    const int32_t id = FIndexManager
                           ->CreateTemporaryIndex(s, aFieldNames, aCaseSensitivityList, aAscDescList, newID,
                                                  FRecordManager->TableState)
                           .ObjectID;
    if (!aCursor.InTransaction) CommitSession(s);
    return id;
  } catch (...) {
    // Only temporary pages were written, so the database itself needs no rollback. Inside a
    // transaction they are left for its end to settle.
    if (!aCursor.InTransaction) FTemporaryPageManager->CancelChanges(s);
    throw;
  }
}

void TQDBDiskTableData::RollbackSession(int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  // A table that is closed, or not yet fully opened, has nothing in memory to put right.
  if (!FActive || !FRecordManager) return;
  // The dropped changes may have filled or emptied BLOB pages.
  if (FBlobPageIndex) FBlobPageIndex->ForgetRoomSummary();
  // The session's temporary index pages go with its other changes; a
  // temporary index made inside them has lost its pages, which are free
  // again: its definition goes without touching them. One that is left
  // follows the table state and is rebuilt when it no longer matches.
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(aSessionID);
  TQDBIndexDefs& defs = FIndexManager->IndexDefs();
  // Runs from the end because ForgetIndex takes definitions out of the list being walked.
  for (int32_t i = defs.Count() - 1; i >= 0; --i)
    if (defs[i].Temporary && !(FTemporaryPageManager && FTemporaryPageManager->IsPageAllocated(defs[i].RootPageNo)))
      FIndexManager->ForgetIndex(defs[i].ObjectID);
  // The counters in memory come from another session's view, which this rollback did not change.
  if (aSessionID != FCountersSession) return;
  const int32_t before = FRecordManager->TableState;
  LoadMostUpdated(aSessionID);
  // The state must not fall back to a number already used for the dropped changes, or a temporary
  // index built then would seem to match. With 12 in memory and 10 in the file, the result is
  // max(12, 10) + 1 = 13.
  if (FRecordManager->TableState != before)
    FRecordManager->TableState = std::max(before, FRecordManager->TableState) + 1;
}

// ---------------------------------------------------------------------------
// Create, open, close

void TQDBDiskTableData::CreateTable(TQDBTableCursorState& aCursor, const TQDBFieldDefs& aFieldDefs,
                                    const TQDBIndexDefs* aIndexDefs, const TQDBConstraintDefs* aConstraintDefs) {
  // Builds the whole table under the engine's own session and one engine transaction, then leaves
  // it closed. A cursor has to call OpenTable afterwards, which reads everything back from the
  // file.
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  if (aFieldDefs.Count() == 0) QDBRaise(20128, SQDBErrorCreatingTableNoFields);
  FDisableTempFiles = aCursor.DisableTempFiles;
  // Taken before the name is looked up and held to the end, so that no one else can add the same
  // table name between the check and AddTableEntry.
  TTablesLock tables(LDatabaseData, true);
  if (LDatabaseData->TableEntryExists(FTableName)) QDBRaise(30451, SQDBTableAlreadyExists, {FTableName});
  TQDBEngineTransaction change(*LDatabaseData);
  // Declared after the transaction and therefore run before it is undone: the managers and files
  // in memory go first, then the pages are rolled back.
  TQDBOnFailure forget([&] {
    FreeManagers();
    CloseFiles();
    FFieldDefs.Clear();
  });
  FTableID = LDatabaseData->GetNewObjectId();
  LPageManager = LDatabaseData->PageManager();
  FTableLocksFile = std::make_unique<TQDBTableLocksFile>(LPageManager);
  // The locks file is laid out for the database's largest session count.
  const int32_t locksPage = FTableLocksFile->CreateFile(LDatabaseData->MaxSessionCount());
  FTableMetadataFile = std::make_unique<TQDBInternalDBTransactedAccessFile>(LPageManager, ptTableMetaData);
  FTableMetadataFile->CreateFile(kEngineSession);
  FTableMostUpdatedFile = std::make_unique<TQDBInternalDBTransactedAccessFile>(LPageManager, ptTableMostUpdated);
  FTableMostUpdatedFile->CreateFile(kEngineSession);

  FFieldDefs = aFieldDefs;
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    // Compares each field with those before it by the engine's own rule for equal names; a
    // duplicate ends the creation with error 10424.
    for (int32_t j = 0; j < i; ++j)
      if (QDBSameName(FFieldDefs[j].Name(), FFieldDefs[i].Name()))
        QDBRaise(10424, SQDBDuplicateFieldName, {FFieldDefs[i].Name()});
    FFieldDefs[i].ObjectID = LDatabaseData->GetNewObjectId();
  }
  // Offsets must be final before the record manager is given its buffer sizes further down.
  FFieldDefs.RecalcFieldOffsets();
  CreateManagers();
  FFieldManager->InitLastAutoIncValues();
  if (aIndexDefs) {
    // Works on a copy, because ids and root pages are assigned here and the caller's definitions
    // must keep theirs. A root page of -1 marks an index without pages until
    // CreateIndexesByIndexDefs runs.
    TQDBIndexDefs defs = *aIndexDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
      defs[i].ObjectID = LDatabaseData->GetNewObjectId();
      defs[i].RootPageNo = -1;
      defs[i].Temporary = false;
      defs[i].TableState = 0;
    }
    FIndexManager->CreateIndexDefs(defs);
  }
  if (aConstraintDefs) {
    TQDBConstraintDefs& list = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < aConstraintDefs->Count(); ++i) {
      list.AddCopy((*aConstraintDefs)[i]);
      TQDBConstraintDef& c = list[list.Count() - 1];
      c.ObjectID = LDatabaseData->GetNewObjectId();
      if (auto* n = dynamic_cast<TQDBConstraintDefNotNull*>(&c)) {
        n->SetTableName(FTableName);
        n->TableObjectID = FTableID;
        n->SetColumnName(n->ColumnName);
        n->SetTableSchemaName(n->TableSchemaName);
      } else if (auto* u = dynamic_cast<TQDBConstraintDefUnique*>(&c)) {
        u->TableName = FTableName;
        u->TableObjectID = FTableID;
      }
    }
    // Can run only now that fields, indexes and constraints all have their object ids.
    FConstraintManager->LinkObjectIds();
    FConstraintManager->FillConstraintAutoNames(FTableName);
  }
  FRecordManager->Init(FFieldDefs.GetMemoryRecordBufferSize(), FFieldDefs.GetDiskRecordBufferSize(),
                       FFieldDefs.Count());
  SaveMostUpdated(kEngineSession);
  FRecordManager->CreateRecordPageIndex(kEngineSession);
  if (FFieldManager->BlobFieldsPresent()) FBlobPageIndex->CreateIndex(kEngineSession);
  FIndexManager->CreateIndexesByIndexDefs(kEngineSession);
  // Comes after the record, BLOB and index trees are created, because their root pages are part of
  // what it stores.
  WriteMetadata(kEngineSession);
  // The entry makes the table findable by name. OpenTableEntry later returns these three start
  // pages to OpenTable.
  LDatabaseData->AddTableEntry(FTableID, FTableName, locksPage, FTableMostUpdatedFile->StartPageNo(),
                               FTableMetadataFile->StartPageNo());
  FreeManagers();
  CloseFiles();
  change.Commit();
}

bool TQDBDiskTableData::LockTableFor(TQDBTableCursorState& aCursor) {
  // The engine's own session takes no table locks.
  if (aCursor.SessionID < 0) return true;
  // An exclusive cursor asks for ltX, any other for ltIS. False means that the lock could not be
  // had within the configured tries; OpenTable turns that into an error.
  return LDatabaseData->TableLockManager()->LockTable(aCursor.SessionID, aCursor.Exclusive ? ltX : ltIS,
                                                       FTableLocksFile.get(), QDBTableOpenLockRetry().TryCount,
                                                       int32_t(QDBTableOpenLockRetry().DelayMS),
                                                       false, true);
}

void TQDBDiskTableData::UnlockTableFor(TQDBTableCursorState& aCursor) {
  // The flag makes a second call do nothing: DeleteTable unlocks early, and the CloseTable that
  // follows passes here again.
  if (!aCursor.HoldsTableLock) return;
  aCursor.HoldsTableLock = false;
  if (aCursor.SessionID < 0 || !FTableLocksFile) return;
  // The mode is worked out again from aCursor.Exclusive, so that flag must not change while the
  // cursor holds its lock.
  LDatabaseData->TableLockManager()->UnlockTable(aCursor.SessionID, aCursor.Exclusive ? ltX : ltIS,
                                                 FTableLocksFile.get(), true);
}

void TQDBDiskTableData::OpenTable(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  // Cursors of this process that already share the table rule out exclusive use, whatever the lock
  // file would say. A table opened exclusively by its first cursor passes on to the lock request.
  if (!FCursorList.empty() && aCursor.Exclusive && !FExclusive)
    QDBRaise(20242, SQDBCannotAccessTableOpenByCursors, {FTableName});
  if (FCursorList.empty()) {
    // The tables lock keeps the entry from being renamed or removed while it is read. DeleteTable
    // and RenameTable set FIsChangingTableList because they hold the lock already.
    TTablesLock tables(LDatabaseData, !FIsChangingTableList);
    FDisableTempFiles = aCursor.DisableTempFiles;
    try {
      int32_t locks, mostUpdated, metadata;
      // Each step feeds the next: the entry gives the start pages, the files give the metadata,
      // and the metadata gives the field count against which LoadMostUpdated checks its block.
      LDatabaseData->OpenTableEntry(FTableName, FTableID, locks, mostUpdated, metadata);
      OpenFiles(locks, mostUpdated, metadata);
      CreateManagers();
      ReadMetadata(aCursor.SessionID);
      if (aCursor.Repairing)
        RepairRecordPageIndex(aCursor.SessionID);
      else
        LoadMostUpdated(aCursor.SessionID);
      FExclusive = aCursor.Exclusive;
      FActive = true;
      // Done only after loading has succeeded, so the database object never gets to see a
      // half-loaded table. FRegistered records that an unregister is owed.
      LDatabaseData->RegisterTableData(this);
      FRegistered = true;
    } catch (...) {
      // The cursor is not in the list yet, so clearing the managers, files and definitions returns
      // the object to its closed state and the next open starts afresh.
      FreeManagers();
      CloseFiles();
      FFieldDefs.Clear();
      throw;
    }
  }
  // A cursor opens a table once; a second entry would outlive its close.
  assert(std::find(FCursorList.begin(), FCursorList.end(), &aCursor) == FCursorList.end());
  FCursorList.push_back(&aCursor);
  // A refused lock throws with the cursor already listed and the table loaded. Only CloseTable
  // takes the cursor out again, so it must be called after this failure too.
  if (!LockTableFor(aCursor)) {
    if (aCursor.Exclusive) QDBRaise(20208, SQDBCannotAccessTableOpenByUser, {FTableName});
    QDBRaise(20209, SQDBCannotOpenTable, {FTableName});
  }
  aCursor.HoldsTableLock = true;
}

// Runs in place of the plain counter load when a cursor opens for repair. An index that loads and
// validates is left as it is; otherwise it is rebuilt from the pages which the table's indexes
// name.
void TQDBDiskTableData::RepairRecordPageIndex(int32_t aSessionID) {
  std::string damage;
  try {
    LoadMostUpdated(aSessionID);
    FRecordManager->ValidateRecordPageIndex(aSessionID);
    return;
  } catch (const std::exception& e) {
    damage = e.what();
  }
  std::set<int32_t> pages;
  std::string reason;
  // The table's other indexes are the source for the lost page list. If they cannot supply it,
  // nothing is written, and the error carries both the first damage and the reason the repair
  // failed.
  if (!QDBRecordPagesNamedByIndexes(LPageManager, aSessionID, QDBRecordCheckTableOf(*this), pages, reason))
    QDBRaise(20292, "Cannot repair table '%s': %s (%s)", {FTableName, damage, reason});
  FRecordManager->RebuildRecordPageIndex(aSessionID, &pages);
  // The rebuild changes the record manager's counters as well as its root data, so both stored
  // blocks are written before the one commit.
  SaveMostUpdated(aSessionID);
  WriteMetadata(aSessionID);
  LDatabaseData->Commit(aSessionID, false);
}

void TQDBDiskTableData::CloseTable(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  // Must come before CloseFiles, because unlocking needs the table's lock file.
  UnlockTableFor(aCursor);
  auto it = std::find(FCursorList.begin(), FCursorList.end(), &aCursor);
  // A cursor missing from the list is tolerated, so closing after a failed open does no harm.
  if (it != FCursorList.end()) FCursorList.erase(it);
  // Only the last cursor to leave frees the managers and files. The table is unregistered first,
  // while it is still complete.
  if (FCursorList.empty()) {
    if (FRegistered) LDatabaseData->UnregisterTableData(this);
    FRegistered = false;
    FreeManagers();
    CloseFiles();
    FExclusive = false;
  }
}

// ---------------------------------------------------------------------------
// Delete, empty, rename

void TQDBDiskTableData::DeleteTable(TQDBTableCursorState& aCursor, bool aDesignMode) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  // Counts the cursors besides the caller's own. With aCursor and one more in the list, 2 - 1 = 1
  // other remains, and the delete is refused unless aDesignMode is set.
  const size_t others = FCursorList.size() - (std::find(FCursorList.begin(), FCursorList.end(), &aCursor) !=
                                                      FCursorList.end()
                                                  ? 1
                                                  : 0);
  if (others > 0 && !aDesignMode) QDBRaise(20017, SQDBCannotDeleteTable, {FTableName});
  TTablesLock tables(LDatabaseData, true);
  // Tells the nested OpenTable that the tables lock is already held; the old value returns when
  // the scope ends.
  TQDBRestore<bool> changing(FIsChangingTableList, true);
  TQDBTableCursorState own;
  own.SessionID = aCursor.SessionID;
  own.Exclusive = true;
  OpenTable(own);
  TQDBEngineTransaction change(*LDatabaseData);
  TQDBOnFailure close([&] { CloseTable(own); });
  // Indexes go first, then stored BLOB values, then records: the BLOB manager works through the
  // record manager, so the records must still be there.
  FIndexManager->DropAllIndexes(kEngineSession);
  // The stored values go with the index that lists their pages.
  TQDBDiskBlobManager(LPageManager, FRecordManager.get(), FFieldManager.get(), FBlobPageIndex.get())
      .Delete(kEngineSession);
  FRecordManager->Delete(kEngineSession);
  // The lock has to be given up while its file still exists. CloseTable below then finds
  // HoldsTableLock cleared and skips the unlock.
  UnlockTableFor(own);
  FTableLocksFile->DeleteFile();
  FTableMetadataFile->DeleteFile(kEngineSession);
  FTableMostUpdatedFile->DeleteFile(kEngineSession);
  CloseTable(own);
  // Removed inside the same transaction as the pages, so a failure leaves both the entry and the
  // table's contents.
  LDatabaseData->RemoveTableEntry(FTableName);
  change.Commit();
}

void TQDBDiskTableData::EmptyTable(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  // Works through an exclusive cursor of its own. If the table is already open it must be open
  // exclusively, or OpenTable refuses. The caller's transaction flag is copied, so that inside a
  // transaction the emptying can still be rolled back.
  TQDBTableCursorState own;
  own.SessionID = aCursor.SessionID;
  own.Exclusive = true;
  own.InTransaction = aCursor.InTransaction;
  OpenTable(own);
  try {
    const int32_t s = own.SessionID;
    // Automatic numbering starts over as well; SaveMostUpdated below stores the reset counters
    // along with the new record count.
    FFieldManager->InitLastAutoIncValues();
    FIndexManager->EmptyAllIndexes(s);
    // Every record's stored values are deleted before the BLOB page index
    // is emptied; emptying the index alone would leave their pages used.
    TQDBDiskBlobManager(LPageManager, FRecordManager.get(), FFieldManager.get(), FBlobPageIndex.get()).Empty(s);
    FRecordManager->Empty(s);
    SaveMostUpdated(s);
    ApplyChanges(s, own.InTransaction);
  } catch (...) {
    // Cancelling comes before closing, because the close may free the temporary page manager that
    // still holds this session's pages.
    CancelChanges(own.SessionID, own.InTransaction);
    CloseTable(own);
    throw;
  }
  CloseTable(own);
}

void TQDBDiskTableData::RenameTable(const std::string& aNewTableName, TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  TTablesLock tables(LDatabaseData, true);
  TQDBRestore<bool> changing(FIsChangingTableList, true);
  TQDBTableCursorState own;
  own.SessionID = aCursor.SessionID;
  own.Exclusive = true;
  {
    // Opened only to prove that no other process has the table open.
    TQDBOnFailure close([&] { CloseTable(own); });
    OpenTable(own);
  }
  CloseTable(own);
  TQDBEngineTransaction change(*LDatabaseData);
  LDatabaseData->RenameTableEntry(FTableName, aNewTableName);
  change.Commit();
  // Changed only after the commit, so that a failed rename leaves the object under the name the
  // file still has.
  FTableName = aNewTableName;
}

void TQDBDiskTableData::RenameField(const std::string& aFieldName, const std::string& aNewFieldName) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  // A closed table is opened just for the rename, under the engine's session, which takes no table
  // lock. An open one is changed in place, and its cursors stay as they are.
  TQDBTableCursorState own;
  own.SessionID = kEngineSession;
  const bool wasOpen = !FCursorList.empty();
  if (!wasOpen) OpenTable(own);
  {
    TQDBOnFailure restore([&] {
      // The definitions in memory may be ahead of the file: read them again.
      if (wasOpen) ReadMetadata(kEngineSession);
      if (!wasOpen) CloseTable(own);
    });
    // Rolled back before the definitions are read again.
    TQDBEngineTransaction change(*LDatabaseData);
    const int32_t f = FFieldDefs.IndexOf(aFieldName);
    if (f < 0) QDBRaise(30343, SQDBFieldNotFound, {aFieldName});
    const int32_t other = FFieldDefs.IndexOf(aNewFieldName);
    // Finding the same field under the new name is allowed; only a different field with that name
    // stops the rename.
    if (other >= 0 && other != f) QDBRaise(30344, SQDBCannotRenameField, {aFieldName, aNewFieldName});
    // The name is kept in three places: the field, the index columns and the constraint columns.
    // All are changed in memory before WriteMetadata stores them in one stream.
    FFieldDefs[f].SetName(aNewFieldName);
    FIndexManager->RenameField(aFieldName, aNewFieldName);
    // The constraints' own copies of the column name follow the field; they
    // are linked by id, so this only keeps their stored text in step.
    TQDBConstraintDefs& cons = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < cons.Count(); ++i) {
      if (auto* n = dynamic_cast<TQDBConstraintDefNotNull*>(&cons[i])) {
        if (QDBSameName(n->ColumnName, aFieldName)) n->SetColumnName(aNewFieldName);
      } else if (auto* u = dynamic_cast<TQDBConstraintDefUnique*>(&cons[i])) {
        for (TQDBConstraintColumn& c : u->Columns)
          if (QDBSameName(c.ColumnName, aFieldName)) c.ColumnName = aNewFieldName;
      }
    }
    WriteMetadata(kEngineSession);
    change.Commit();
  }
  if (!wasOpen) CloseTable(own);
}

// ---------------------------------------------------------------------------
// Indexes

int32_t TQDBDiskTableData::AddIndex(const TQDBIndexDef& aIndexDef, TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  if (!FIndexManager) QDBRaise(20132, SQDBTableNameNotFound, {FTableName});
  // Index names are unique within the table. The check stands before the try block, so a refused
  // name causes no rollback.
  if (FIndexManager->IndexDefs().GetDefNumberByName(aIndexDef.Name()) >= 0)
    QDBRaise(20022, SQDBCannotCreateIndex, {aIndexDef.Name()});
  const int32_t s = aCursor.SessionID;
  try {
    TQDBIndexDef& def = FIndexManager->CreateIndex(s, aIndexDef, LDatabaseData->GetNewObjectId());
    // The constraint manager is told only of lasting indexes on lasting tables, and whatever it
    // adds gets an object id of its own.
    if (!def.Temporary && !aCursor.IsTemporary)
      FConstraintManager->AddConstraintFromIndex(def, FTableName, LDatabaseData->GetNewObjectId());
    const int32_t id = def.ObjectID;
    // A temporary index is no part of the file, so the stored definitions remain valid as they
    // are.
    if (!def.Temporary) WriteMetadata(s);
    ApplyChanges(s, aCursor.InTransaction);
    return id;
  } catch (...) {
    CancelChanges(s, aCursor.InTransaction);
    ReadMetadata(s);
    throw;
  }
}

void TQDBDiskTableData::DeleteIndex(int32_t aIndexID, TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  if (!FIndexManager) QDBRaise(20132, SQDBTableNameNotFound, {FTableName});
  TQDBIndexDef* def = FIndexManager->IndexDefs().GetDefByObjectId(aIndexID);
  if (!def) QDBRaise(20021, SQDBCannotDeleteIndex, {std::to_string(aIndexID)});
  // Read before the drop, because DropIndex removes the definition that def points to.
  const bool temporary = def->Temporary;
  const int32_t s = aCursor.SessionID;
  try {
    FIndexManager->DropIndex(s, aIndexID);
    // Removes the constraint resting on the index, so that no constraint is left pointing to an id
    // that is gone.
    FConstraintManager->DeleteConstraintForIndexID(aIndexID);
    if (!temporary) WriteMetadata(s);
    ApplyChanges(s, aCursor.InTransaction);
  } catch (...) {
    CancelChanges(s, aCursor.InTransaction);
    ReadMetadata(s);
    throw;
  }
}

bool TQDBDiskTableData::IndexExists(TQDBTableCursorState& aCursor, const std::vector<std::string>& aFieldNamesList,
                                    const std::vector<std::string>& aCaseSensitivityList,
                                    const std::vector<std::string>& aAscDescList) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  if (!FIndexManager) QDBRaise(20132, SQDBTableNameNotFound, {FTableName});
  // FindIndex takes the sort directions second and the case list last, unlike this method's own
  // parameters. Both are string lists, so swapping them would still compile.
  return FIndexManager->FindIndex(aFieldNamesList, aAscDescList, aCursor.SessionID, aCaseSensitivityList) >= 0;
}

// Neither commits nor saves anything itself; that is left to the caller. The table must be open,
// as the manager is used without a check.
void TQDBDiskTableData::EmptyIndex(int32_t aIndexID, int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  FIndexManager->EmptyIndex(aSessionID, aIndexID);
}

void TQDBDiskTableData::EmptyAllIndexes(int32_t aSessionID) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  FIndexManager->EmptyAllIndexes(aSessionID);
}

void TQDBDiskTableData::DeleteAllIndexes(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  const int32_t s = aCursor.SessionID;
  try {
    TQDBIndexDefs& defs = FIndexManager->IndexDefs();
    // Takes the last definition each time until none is left, temporary indexes included. The
    // metadata is written once at the end rather than after each drop.
    while (defs.Count() > 0) {
      const int32_t id = defs[defs.Count() - 1].ObjectID;
      FIndexManager->DropIndex(s, id);
      FConstraintManager->DeleteConstraintForIndexID(id);
    }
    WriteMetadata(s);
    ApplyChanges(s, aCursor.InTransaction);
  } catch (...) {
    CancelChanges(s, aCursor.InTransaction);
    ReadMetadata(s);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Records

bool TQDBDiskTableData::ReadRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID,
                                   std::vector<uint8_t>& aRecordBuffer) {
  // Sizes and clears the buffer for the caller, so it may be passed in empty. False covers both a
  // record that was not found and an engine error while reading; other exceptions pass through.
  aRecordBuffer.assign(FFieldDefs.GetMemoryRecordBufferSize(), 0);
  TQDBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = aRecordID;
  nav.RecordBuffer = aRecordBuffer.data();
  try {
    FRecordManager->GetRecordBuffer(aSessionID, nav);
  } catch (const EQDBException&) {
    return false;
  }
  return nav.GetRecordResult == grrOK;
}

void TQDBDiskTableData::ScanRecords(
    int32_t aSessionID, const std::function<bool(const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer)>& aVisit) {
  // Visits the records in the record manager's order until the end, or until aVisit returns false.
  // One buffer serves all records, so a visitor has to copy whatever it wants to keep.
  std::vector<uint8_t> rec(FFieldDefs.GetMemoryRecordBufferSize(), 0);
  TQDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = rec.data();
  for (;;) {
    FRecordManager->GetRecordBuffer(aSessionID, nav);
    if (nav.GetRecordResult != grrOK) return;
    if (!aVisit(nav.RecordID, rec.data())) return;
    // After the first record the position flags must be cleared, so that the next read goes on
    // from nav.RecordID instead of starting over.
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = nav.LastPosition = false;
  }
}

void TQDBDiskTableData::RecordOperationFailed(TQDBTableCursorState& aCursor, bool aChanged) {
  if (aCursor.InTransaction || aCursor.InBatchUpdate) {
    // A failure before any change, such as a violated constraint on insert, leaves the transaction
    // or batch usable. Once data may have been touched, the changes are marked as failed, since a
    // single operation cannot be taken back out of them.
    if (aChanged) {
      (aCursor.InTransaction ? aCursor.TransactionFailed : aCursor.BatchUpdateFailed) = true;
      LDatabaseData->MarkChangesFailed(aCursor.SessionID);
    }
    return;
  }
  // The caller needs the original error; a failure to clean up after it
  // leaves the counters as the failure left them.
  try {
    // Outside a transaction or batch the operation stands alone: its pages are dropped, and the
    // counters are read again to match the file.
    CancelChanges(aCursor.SessionID, false);
    LoadMostUpdated(aCursor.SessionID);
  } catch (const std::exception&) {
  }
}

TQDBPageItemID TQDBDiskTableData::InsertRecord(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  const int32_t s = aCursor.SessionID;
  TQDBPageItemID id;
  bool changed = false;
  try {
    // Writes the automatic values into the caller's buffer first, so that the constraints are
    // checked against the values that will be stored.
    FFieldManager->ApplyAutoincsToRecordBuffer(nullptr, aRecordBuffer);
    FConstraintManager->CheckConstraints(s, aRecordBuffer, true, TQDBPageItemID{}, true, nullptr);
    // Set before the first write rather than after it, because AddRecord may fail with part of its
    // work done.
    changed = true;
    // The record is stored first, because it gets its id here and the index entries need that id.
    if (!FRecordManager->AddRecord(s, aRecordBuffer, id)) QDBRaise(20141, SQDBCannotAddRecordToPage);
    FIndexManager->InsertRecord(s, aRecordBuffer, id);
    SaveMostUpdated(s);
    ApplyChanges(s, aCursor.DefersCommit());
  } catch (...) {
    RecordOperationFailed(aCursor, changed);
    throw;
  }
  return id;
}

void TQDBDiskTableData::UpdateRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID,
                                     const uint8_t* aNewRecordBuffer) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  const int32_t s = aCursor.SessionID;
  bool changed = false;
  try {
    std::vector<uint8_t> old;
    // The old contents are needed to find the index entries that are to be replaced, and for the
    // constraint check.
    if (!ReadRecord(s, aRecordID, old)) QDBRaise(10019, SQDBErrorRetrievingRecord);
    // Passing aRecordID lets the record keep its own unique key without being taken for a
    // duplicate of itself.
    FConstraintManager->CheckConstraints(s, aNewRecordBuffer, true, aRecordID, false, old.data());
    changed = true;
    // The indexes are updated in two passes around the record write. The last argument is true
    // while the old record is still stored and false once the new one is in place.
    FIndexManager->UpdateRecord(s, old.data(), aNewRecordBuffer, aRecordID, true);
    if (!FRecordManager->UpdateRecord(s, aNewRecordBuffer, aRecordID)) QDBRaise(10019, SQDBErrorRetrievingRecord);
    FIndexManager->UpdateRecord(s, old.data(), aNewRecordBuffer, aRecordID, false);
    SaveMostUpdated(s);
    ApplyChanges(s, aCursor.DefersCommit());
  } catch (...) {
    RecordOperationFailed(aCursor, changed);
    throw;
  }
}

void TQDBDiskTableData::DeleteRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID) {
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  const int32_t s = aCursor.SessionID;
  try {
    // Goes before the record itself: the index manager gets only the id, so the record must still
    // be readable for its keys. There is no check ahead of this step, so any failure here counts
    // as having changed data.
    FIndexManager->DeleteRecord(s, aRecordID);
    if (!FRecordManager->DeleteRecord(s, aRecordID)) QDBRaise(10019, SQDBErrorRetrievingRecord);
    SaveMostUpdated(s);
    ApplyChanges(s, aCursor.DefersCommit());
  } catch (...) {
    RecordOperationFailed(aCursor, true);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Check

std::vector<TQDBTableCheckIssue> TQDBDiskTableData::CheckTable(int32_t aSessionID) {
  // Gathers problems instead of throwing: each part is checked on its own, so damage in one does
  // not hide damage in the next. An empty result means that no check reported anything.
  std::lock_guard<std::recursive_mutex> guard(LDatabaseData->CSect());
  std::vector<TQDBTableCheckIssue> issues;
  auto guarded = [&](const std::string& aObject, const std::function<void()>& aCheck) {
    try {
      aCheck();
    } catch (const std::exception& e) {
      issues.push_back({aObject, e.what()});
    } catch (...) {
      issues.push_back({aObject, "unknown failure"});
    }
  };
  // A table no cursor has open is opened for the check: reading its
  // metadata and most-updated block is the first thing checked.
  TQDBTableCursorState own;
  own.SessionID = aSessionID;
  const bool openHere = FCursorList.empty();
  if (openHere) {
    bool opened = false;
    guarded("table " + FTableName, [&] {
      OpenTable(own);
      opened = true;
    });
    if (!opened) {
      // An open that failed at the lock has left the cursor in the list, so it is closed even
      // though opening did not succeed.
      guarded("table " + FTableName, [&] { CloseTable(own); });
      return issues;
    }
  }
  // Reads both stored blocks again into separate objects, so that damage in the file shows up
  // without disturbing the definitions and counters in use.
  guarded("metadata", [&] {
    const int32_t size = FTableMetadataFile->GetSize(aSessionID);
    if (size <= 0 || size > kMaxMetadataSize) QDBRaise(20189, SQDBTableFileDecompressionError);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    FTableMetadataFile->ReadFile(aSessionID, data.data(), false, size);
    TQDBTableMetadata md;
    md.Load(data.data(), data.size());
    TQDBMostUpdatedBlock b;
    const int32_t muSize = FTableMostUpdatedFile->GetSize(aSessionID);
    if (muSize < 0 || size_t(muSize) != TQDBMostUpdatedBlock::SizeFor(md.FieldDefs.Count()))
      QDBRaise(20189, SQDBTableFileDecompressionError);
    std::vector<uint8_t> mu(static_cast<size_t>(muSize));
    FTableMostUpdatedFile->ReadFile(aSessionID, mu.data(), false, muSize);
    b.Load(mu.data(), mu.size());
  });
  guarded("record page index", [&] {
    TQDBBTreeCheckInfo info;
    FRecordManager->RecordPageIndex()->Tree().CheckIntegrity(aSessionID, info);
    FRecordManager->ValidateRecordPageIndex(aSessionID);
  });
  // A table without a BLOB page index has no such tree to check, and that is not an issue.
  if (FBlobPageIndex->IsCreated())
    guarded("BLOB page index", [&] {
      TQDBBTreeCheckInfo info;
      FBlobPageIndex->Tree().CheckIntegrity(aSessionID, info);
    });
  TQDBIndexDefs& defs = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const std::string name = "index " + defs[i].Name();
    const int32_t id = defs[i].ObjectID;
    guarded(name, [&] {
      TQDBBTreeCheckInfo info;
      FIndexManager->OpenIndex(id).Tree().CheckIntegrity(aSessionID, info);
      // Every index is expected to hold one leaf entry per record. With 98 entries and a count of
      // 100, the tree itself may be sound, yet the issue reads "holds 98 entries for 100 records".
      if (info.LeafEntryCount != FRecordManager->RecordCount)
        issues.push_back({name, "holds " + std::to_string(info.LeafEntryCount) + " entries for " +
                                    std::to_string(FRecordManager->RecordCount) + " records"});
    });
  }
  // Closes only what this check opened; a table that cursors had open stays open for them.
  if (openHere) guarded("table " + FTableName, [&] { CloseTable(own); });
  return issues;
}
