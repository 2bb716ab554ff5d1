// The engine cursor of the datasets (see QDBLocalCursor.h).
#include "QDBLocalCursor.h"

#include <algorithm>
#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"

// ---------------------------------------------------------------------------
// TQDBTableDataRegistry

TQDBTableDataRegistry& TQDBTableDataRegistry::Instance() {
  // Kept to the end of the process: cursors closed by static destructors
  // still release their entries here.
  static TQDBTableDataRegistry* registry = new TQDBTableDataRegistry;
  return *registry;
}

// Gives cursors on the same table of the same database one shared table data object. The registry
// holds weak references, so the object lives as long as its holders do. The lock covers both
// search and creation; otherwise two threads could each create an object for one table.
std::shared_ptr<TQDBDiskTableData> TQDBTableDataRegistry::Acquire(TQDBDiskDatabaseData* aData,
                                                                  const std::string& aTableName) {
  std::lock_guard<std::mutex> guard(FLock);
  FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), [](const Entry& e) { return e.Table.expired(); }),
                 FEntries.end());
  for (const Entry& e : FEntries) {
    if (e.Data != aData) continue;
    // The result can be null in spite of the cleanup above: a last holder may let go in between,
    // as it does not need this lock to do so.
    std::shared_ptr<TQDBDiskTableData> t = e.Table.lock();
    // The object carries the table's current name, so a rename needs no
    // bookkeeping here.
    if (t && QDBSameName(t->TableName(), aTableName)) return t;
  }
  auto t = std::make_shared<TQDBDiskTableData>(aData, aTableName);
  FEntries.push_back({aData, t});
  return t;
}

// Removes the entry even while cursors still hold the object, so the next Acquire of that name
// builds a new one. Expired entries of the same database go at the same time.
void TQDBTableDataRegistry::Forget(TQDBDiskDatabaseData* aData, const TQDBDiskTableData* aTableData) {
  std::lock_guard<std::mutex> guard(FLock);
  FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(),
                                [&](const Entry& e) {
                                  if (e.Data != aData) return false;
                                  auto t = e.Table.lock();
                                  return !t || t.get() == aTableData;
                                }),
                 FEntries.end());
}

int32_t TQDBTableDataRegistry::Count(TQDBDiskDatabaseData* aData) {
  std::lock_guard<std::mutex> guard(FLock);
  return int32_t(std::count_if(FEntries.begin(), FEntries.end(),
                               [&](const Entry& e) { return e.Data == aData && !e.Table.expired(); }));
}

// ---------------------------------------------------------------------------
// TQDBIdleCursors

TQDBIdleCursors& TQDBIdleCursors::Instance() {
  // Kept to the end of the process, as the table data registry.
  static TQDBIdleCursors* cursors = new TQDBIdleCursors;
  return *cursors;
}

// Parks an open cursor for reuse by the same owner. It takes ownership in either case: a cursor
// that does not qualify, or cannot be brought back to a plain state, is destroyed here, which
// closes its table.
void TQDBIdleCursors::Keep(const void* aOwner, std::unique_ptr<TQDBLocalCursor> aCursor) {
  if (!aCursor) return;
  bool keep = aOwner && aCursor->IsOpen() && !aCursor->Exclusive() && aCursor->Idle() &&
              aCursor->LocalSession() && !aCursor->LocalSession()->EffectiveMultiUser();
  if (keep) {
    try {
      // The next run starts from the table as it is: every record, in
      // physical order, every field.
      aCursor->SetSQLFilter(nullptr, nullptr, nullptr);
      aCursor->SetFilterExpression(nullptr);
      aCursor->ResetRange();
      if (aCursor->IndexID() >= 0) aCursor->SetIndexName("");
      // Checks that the resets worked. A view that is still restricted, or a projection that hides
      // fields, would show up in the next run, so such a cursor is not kept.
      keep = !aCursor->IsViewRestricted() &&
             aCursor->VisibleFieldDefs().Count() == aCursor->FieldDefs().Count();
    } catch (const std::exception&) {
      // A reset that throws may leave the cursor half changed, so it is closed rather than reused,
      // and the caller sees no error.
      keep = false;
    }
  }
  if (!keep) {
    aCursor.reset();
    return;
  }
  std::lock_guard<std::mutex> guard(FLock);
  FEntries.push_back({aOwner, std::move(aCursor)});
}

// Hands a matching parked cursor over to the caller, still open, or gives null when there is none.
// The entry leaves the list under the lock, so two callers cannot get the same cursor.
std::unique_ptr<TQDBLocalCursor> TQDBIdleCursors::Take(const void* aOwner, TQDBLocalSession* aSession,
                                                       const std::string& aTableName, bool aReadOnly,
                                                       bool aDisableTempFiles) {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
    TQDBLocalCursor& c = *it->Cursor;
    // Read-only is compared in the combined form OpenTable uses. In a read-only session a cursor
    // asked for as writable was opened read-only, and comparing with aReadOnly alone would miss
    // it.
    if (it->Owner != aOwner || c.LocalSession() != aSession || c.ReadOnly() != (aReadOnly || aSession->ReadOnly()) ||
        c.DisableTempFiles() != aDisableTempFiles || !QDBSameName(c.DiskTableData()->TableName(), aTableName))
      continue;
    std::unique_ptr<TQDBLocalCursor> out = std::move(it->Cursor);
    FEntries.erase(it);
    return out;
  }
  return nullptr;
}

template <typename TPick>
void TQDBIdleCursors::Release(TPick aPick) {
  // Declared outside the locked block so that the chosen cursors are destroyed after FLock is
  // released. Closing a table can take time and run other code, and FLock is not recursive.
  std::vector<std::unique_ptr<TQDBLocalCursor>> closing;
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end();) {
      if (aPick(*it)) {
        closing.push_back(std::move(it->Cursor));
        it = FEntries.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void TQDBIdleCursors::ReleaseOwner(const void* aOwner) {
  Release([&](const Entry& e) { return e.Owner == aOwner; });
}

void TQDBIdleCursors::ReleaseTable(const TQDBDiskTableData* aTable) {
  Release([&](const Entry& e) { return e.Cursor->DiskTableData() == aTable; });
}

void TQDBIdleCursors::ReleaseSession(const TQDBLocalSession* aSession) {
  Release([&](const Entry& e) { return e.Cursor->LocalSession() == aSession; });
}

int32_t TQDBIdleCursors::Count(const void* aOwner) {
  std::lock_guard<std::mutex> guard(FLock);
  return int32_t(std::count_if(FEntries.begin(), FEntries.end(), [&](const Entry& e) { return e.Owner == aOwner; }));
}

// ---------------------------------------------------------------------------
// TQDBLocalCursor

namespace {

// The constructor reaches this through AcquireFor, so a session without an open database raises
// 20001 before any table object exists.
TQDBDiskDatabaseData* DataOf(TQDBLocalSession* aSession) {
  if (!aSession || !aSession->DatabaseData()) QDBRaise(20001, SQDBErrorCreatingTableHandle);
  return aSession->DatabaseData();
}

std::shared_ptr<TQDBDiskTableData> AcquireFor(TQDBLocalSession* aSession, const std::string& aTableName) {
  return TQDBTableDataRegistry::Instance().Acquire(DataOf(aSession), aTableName);
}

// An empty direction or case list means ascending / with regard to case
// for every field; lists given keep their lengths (and their errors).
void PadLists(size_t aCount, std::vector<std::string>& aAscDesc, std::vector<std::string>& aCase) {
  // For two fields, empty lists become {"ASC", "ASC"} and {"CASE", "CASE"}.
  if (aAscDesc.empty()) aAscDesc.assign(aCount, "ASC");
  if (aCase.empty()) aCase.assign(aCount, "CASE");
}

std::string JoinNames(const std::vector<std::string>& aNames) {
  std::string s;
  for (size_t i = 0; i < aNames.size(); ++i) s += (i ? ";" : "") + aNames[i];
  return s;
}

}  // namespace

// The hold has to be the first base: the disk cursor is built on the pointer it acquires.
// Destruction runs the other way round, so the table data outlives the disk cursor that uses it.
TQDBLocalCursor::TQDBLocalCursor(TQDBLocalSession* aSession, const std::string& aTableName)
    : TQDBLocalCursorTableHold{AcquireFor(aSession, aTableName)},
      TQDBDiskTableCursor(FTableDataHold.get(), aSession),
      LLocalSession(aSession) {
  FTableName = aTableName;
}

TQDBLocalCursor::~TQDBLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // Closing cannot be reported from here; the table data lets the
    // cursor go either way.
  }
}

// Builds a fresh state for one table operation, apart from the cursor's own State(). The
// transaction flag is read from the session at this moment, so take the state when the operation
// starts and do not keep it.
TQDBTableCursorState TQDBLocalCursor::DDLState() const {
  TQDBTableCursorState s;
  s.SessionID = SessionID();
  s.InTransaction = LLocalSession->InTransaction();
  s.DisableTempFiles = FDisableTempFiles;
  return s;
}

// A transaction can start or end while the cursor stays open, so its copy of the flag goes stale.
// It is renewed on opening and before an edit, post or delete.
void TQDBLocalCursor::FollowTransaction() {
  State().InTransaction = LLocalSession->InTransaction();
}

void TQDBLocalCursor::ReleaseIdleCursors() { TQDBIdleCursors::Instance().ReleaseTable(DiskTableData()); }

void TQDBLocalCursor::OpenTable(bool aExclusive, bool aReadOnly) {
  // A cursor that is already open is left as it is, even when the flags asked for differ from
  // those it was opened with.
  if (FIsOpen) return;
  // Parked cursors still have the table open and would stand in the way of an exclusive open.
  if (aExclusive) ReleaseIdleCursors();
  {
    std::lock_guard<std::recursive_mutex> guard(DataOf(LLocalSession)->CSect());
    if (!DataOf(LLocalSession)->TableEntryExists(DiskTableData()->TableName()))
      QDBRaise(10028, SQDBTableNotFound, {DiskTableData()->TableName()});
  }
  TQDBDiskTableCursor::OpenTable(aExclusive, aReadOnly || LLocalSession->ReadOnly());
  FollowTransaction();
}

void TQDBLocalCursor::CreateTable(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs,
                                  TQDBConstraintDefs* aConstraintDefs) {
  TQDBTableCursorState s = DDLState();
  DiskTableData()->CreateTable(s, aFieldDefs, aIndexDefs, aConstraintDefs);
}

// The order matters: parked cursors and this one are closed before the table is deleted, and the
// registry entry goes last, so a failed deletion leaves it in place. This cursor still holds the
// table data, so without Forget a new table of the same name would be given the deleted table's
// object.
void TQDBLocalCursor::DeleteTable() {
  ReleaseIdleCursors();
  TQDBTableCursorState s = DDLState();
  CloseTable();
  DiskTableData()->DeleteTable(s, false);
  TQDBTableDataRegistry::Instance().Forget(DataOf(LLocalSession), DiskTableData());
}

void TQDBLocalCursor::EmptyTable() {
  ReleaseIdleCursors();
  TQDBTableCursorState s = DDLState();
  DiskTableData()->EmptyTable(s);
  if (FIsOpen) {
    // The old position and the view's record bitmap both describe records that are gone, so the
    // cursor starts again and the bitmap is switched off.
    InternalFirst();
    FView.FRecordBitmap.Disable();
  }
}

void TQDBLocalCursor::RenameTable(const std::string& aNewTableName) {
  ReleaseIdleCursors();
  TQDBTableCursorState s = DDLState();
  DiskTableData()->RenameTable(aNewTableName, s);
  // Taken from the table data after the rename, so the cursor follows the name the table really
  // has now.
  FTableName = DiskTableData()->TableName();
}

void TQDBLocalCursor::RenameField(const std::string& aFieldName, const std::string& aNewFieldName) {
  ReleaseIdleCursors();
  DiskTableData()->RenameField(aFieldName, aNewFieldName);
  if (FIsOpen) {
    InternalInitFieldDefs();
    // The visible fields follow the table's fields, keeping their order.
    for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i)
      if (QDBSameName(FVisibleFieldDefs[i].Name(), aFieldName)) FVisibleFieldDefs[i].SetName(aNewFieldName);
  }
}

// Gives true without locking for a negative session id or a table without a locks file.
// UnlockTable makes the same test, so a lock that was skipped here is not released there.
bool TQDBLocalCursor::LockTable(int32_t aLockType, int32_t aTryCount, int32_t aDelay, bool aAllowXIRWAfterSIRW) {
  TQDBTableLocksFile* locks = DiskTableData()->TableLocksFile();
  // The engine's own session takes no table locks.
  if (SessionID() < 0 || !locks) return true;
  // Parked cursors keep the table open, so they are closed before an exclusive lock is tried.
  if (aLockType == ltX) ReleaseIdleCursors();
  return DataOf(LLocalSession)
      ->TableLockManager()
      ->LockTable(SessionID(), TQDBLockType(aLockType), locks, aTryCount, aDelay, false, aAllowXIRWAfterSIRW);
}

void TQDBLocalCursor::UnlockTable(int32_t aLockType, bool aIgnoreIfNoLock) {
  TQDBTableLocksFile* locks = DiskTableData()->TableLocksFile();
  if (SessionID() < 0 || !locks) return;
  DataOf(LLocalSession)->TableLockManager()->UnlockTable(SessionID(), TQDBLockType(aLockType), locks, aIgnoreIfNoLock);
}

// Works on a closed cursor too: the table is opened for the operation and closed again on success
// and on failure, while a cursor that was open stays open. DeleteIndex and DeleteAllIndexes follow
// the same pattern.
void TQDBLocalCursor::AddIndex(TQDBIndexDef& aIndexDef) {
  ReleaseIdleCursors();
  TQDBTableCursorState s = DDLState();
  const bool wasOpen = FIsOpen;
  if (!wasOpen) OpenTable();
  try {
    DiskTableData()->AddIndex(aIndexDef, s);
  } catch (...) {
    if (!wasOpen) CloseTable();
    throw;
  }
  if (!wasOpen) CloseTable();
}

void TQDBLocalCursor::DeleteIndex(const std::string& aName) {
  ReleaseIdleCursors();
  TQDBTableCursorState s = DDLState();
  const bool wasOpen = FIsOpen;
  if (!wasOpen) OpenTable();
  try {
    const TQDBIndexDef* def = DiskTableData()->IndexManager()->IndexDefs().GetIndexDefByName(aName);
    if (!def) QDBRaise(10325, SQDBCannotFindIndex, {aName});
    // The cursor leaves the index before it is deleted; otherwise it would go on navigating by an
    // index that no longer exists.
    if (QDBSameName(FIndexName, aName)) SetIndexName({});
    DiskTableData()->DeleteIndex(def->ObjectID, s);
  } catch (...) {
    if (!wasOpen) CloseTable();
    throw;
  }
  if (!wasOpen) CloseTable();
}

void TQDBLocalCursor::DeleteAllIndexes() {
  ReleaseIdleCursors();
  TQDBTableCursorState s = DDLState();
  const bool wasOpen = FIsOpen;
  if (!wasOpen) OpenTable();
  try {
    SetIndexName({});
    DiskTableData()->DeleteAllIndexes(s);
  } catch (...) {
    if (!wasOpen) CloseTable();
    throw;
  }
  if (!wasOpen) CloseTable();
}

bool TQDBLocalCursor::IndexExists(const std::vector<std::string>& aFieldNamesList,
                                  const std::vector<std::string>& aAscDescList,
                                  const std::vector<std::string>& aCaseSensitivityList) {
  TQDBTableCursorState s = DDLState();
  std::vector<std::string> ascDesc = aAscDescList, caseSens = aCaseSensitivityList;
  PadLists(aFieldNamesList.size(), ascDesc, caseSens);
  // The order of the lists differs between calls: here case comes before direction, while
  // FindIndex takes direction first. Both are string lists, so the compiler does not notice a
  // swap.
  return DiskTableData()->IndexExists(s, aFieldNamesList, caseSens, ascDesc);
}

// Looks for an existing index that fits the columns, directions and case, and otherwise adds a
// temporary one for this session. aIsCreated turns true after the index has been added, so it
// stays false when that raises.
std::string TQDBLocalCursor::FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                               const std::vector<std::string>& aAscDescList,
                                               const std::vector<std::string>& aCaseSensitivityList,
                                               bool& aIsCreated) {
  aIsCreated = false;
  std::vector<std::string> ascDesc = aAscDescList, caseSens = aCaseSensitivityList;
  PadLists(aFieldNamesList.size(), ascDesc, caseSens);
  TQDBIndexDefs& defs = DiskTableData()->IndexManager()->IndexDefs();
  const int32_t found =
      defs.FindIndex(aFieldNamesList, ascDesc, DiskTableData()->FieldDefs(), SessionID(), caseSens);
  if (found >= 0)
    if (const TQDBIndexDef* d = defs.GetDefByObjectId(found)) return d->Name();
  TQDBIndexDef def;
  def.Temporary = true;
  def.SessionID = SessionID();
  // A new object id makes the name unique: id 57 gives "TEMPORARY_INDEX_57". The word in the name
  // also makes TQDBAdvIndexDef::IsTemporary true for it.
  def.SetName("TEMPORARY_INDEX_" + std::to_string(DataOf(LLocalSession)->GetNewObjectId()));
  for (size_t i = 0; i < aFieldNamesList.size(); ++i) {
    // Only "DESC" and "NO_CASE" have an effect, in either letter case; other text means ascending
    // and case-sensitive.
    const bool desc = QDBSameName(ascDesc[i], "DESC");
    const bool noCase = QDBSameName(caseSens[i], "NO_CASE");
    if (FFieldDefs.IndexOf(aFieldNamesList[i]) < 0) QDBRaise(20047, SQDBCannotFindIndexField, {aFieldNamesList[i]});
    def.AddColumn(aFieldNamesList[i], desc, noCase);
  }
  TQDBTableCursorState s = DDLState();
  s.IsTemporary = true;
  DiskTableData()->AddIndex(def, s);
  aIsCreated = true;
  return def.Name();
}

// Ordering by the fields puts records with equal values next to each other, so repeats can be
// recognised along the index. The count tells the cursor how many index columns take part: two
// fields, two columns.
void TQDBLocalCursor::ApplyDistinct(const std::vector<std::string>& aFieldNamesList,
                                    const std::vector<std::string>& aAscDescList,
                                    const std::vector<std::string>& aCaseSensitivityList) {
  bool created = false;
  SetIndexName(FindOrCreateIndex(aFieldNamesList, aAscDescList, aCaseSensitivityList, created));
  SetDistinctFieldCount(int32_t(aFieldNamesList.size()));
}

void TQDBLocalCursor::ActivateFilters(const std::string& aFilterText, bool aCaseInsensitive, bool aPartialKey) {
  QDBSetCursorFilter(*this, aFilterText, aCaseInsensitive, aPartialKey);
}

bool TQDBLocalCursor::Locate(const std::vector<std::string>& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
                             bool aCaseInsensitive, bool aPartialKey) {
  return QDBLocateRecord(*this, JoinNames(aKeyFields), aKeyValues, aCaseInsensitive, aPartialKey);
}

bool TQDBLocalCursor::IsAnyRecordMatchCondition(const std::string& aFieldName, int32_t aOperator,
                                                const TQDBVariant& aValue) {
  TQDBExpression condition;
  condition.ParseForIsAnyRecordMatchCondition(this, aFieldName, TQDBDataOperator(aOperator), aValue);
  // The search moves the cursor and reads into its buffer; both come back.
  const TQDBCursorPosition pos = SavePosition();
  // Position and buffer are both saved because the buffer may hold edited values that are not in
  // the table yet; going back to the record alone would not bring them back.
  std::vector<uint8_t> record(CurrentRecordBuffer(), CurrentRecordBuffer() + RecordBufferSize());
  bool found = false;
  try {
    found = LocateByCondition(&condition);
  } catch (...) {
    RestorePosition(pos);
    std::memcpy(CurrentRecordBuffer(), record.data(), record.size());
    throw;
  }
  // The position is restored first and the bytes second, so whatever the move puts into the buffer
  // is overwritten by the saved record. The error path keeps the same order.
  RestorePosition(pos);
  std::memcpy(CurrentRecordBuffer(), record.data(), record.size());
  return found;
}

int32_t TQDBLocalCursor::TableFieldNo(int32_t aFieldNo, bool aDirectAccess) const {
  int32_t tableField = 0;
  VisibleToTableField(aFieldNo, aDirectAccess, aDirectAccess ? 20191 : 10317, tableField);
  return tableField;
}

// Plain values are copied through a variant. As soon as one side is a BLOB field, the content
// passes through a byte string in memory, so a large BLOB needs that much memory for the copy.
void TQDBLocalCursor::CopyFieldValue(int32_t aSrcFieldNo, bool aDirectAccess, int32_t aDestFieldNo,
                                     TQDBCursor* aDestCursor) {
  if (!aDestCursor) QDBRaise(10201, SQDBNilPointerOccured);
  const int32_t src = TableFieldNo(aSrcFieldNo, aDirectAccess);
  auto* dest = dynamic_cast<TQDBLocalCursor*>(aDestCursor);
  const bool srcBlob = QDBIsBlobFieldType(FFieldDefs[src].BaseFieldType);
  // A destination of another cursor class has no field number here and counts as not BLOB. Plain
  // values can still be copied to it through the general interface, but a BLOB source raises 10201
  // below.
  const int32_t destNo = dest ? dest->TableFieldNo(aDestFieldNo, aDirectAccess) : -1;
  const bool destBlob = dest && QDBIsBlobFieldType(dest->FieldDefs()[destNo].BaseFieldType);
  if (!srcBlob && !destBlob) {
    TQDBVariant v;
    GetFieldValue(v, aSrcFieldNo, aDirectAccess);
    aDestCursor->SetFieldValue(v, aDestFieldNo, aDirectAccess);
    return;
  }
  if (!dest) QDBRaise(10201, SQDBNilPointerOccured);
  std::string bytes;
  if (srcBlob) {
    // The cursor owns the stream, so it is given back through CloseBLOBStream and not deleted
    // here.
    TQDBBlobFieldStream* in = InternalCreateBlobStream(false, false, src, bomRead, false);
    bytes.resize(size_t(in->GetSize()));
    if (!bytes.empty()) in->Read(bytes.data(), int64_t(bytes.size()));
    CloseBLOBStream(in);
  } else {
    TQDBVariant v;
    GetFieldValue(v, aSrcFieldNo, aDirectAccess);
    bytes = v.IsNull() ? std::string() : v.AsBytes();
  }
  if (destBlob) {
    TQDBBlobFieldStream* out = dest->InternalCreateBlobStream(true, false, destNo, bomWrite, false);
    if (!bytes.empty()) out->Write(bytes.data(), int64_t(bytes.size()));
    // Closing is what moves the written bytes into the destination's record buffer; its table
    // changes when that record is posted.
    dest->CloseBLOBStream(out);
  } else {
    TQDBVariant v;
    v.SetAsBytes(bytes);
    dest->SetFieldValue(v, aDestFieldNo, aDirectAccess);
  }
}

void TQDBLocalCursor::CloseBLOBStream(TQDBBlobFieldStream* aStream) {
  // Compares addresses without touching the stream, so a pointer that was already closed is
  // ignored. For a known stream, changed bytes go into the record buffer before the erase destroys
  // it, after which the pointer is invalid.
  auto it = std::find_if(FBLOBStreams.begin(), FBLOBStreams.end(),
                         [&](const std::unique_ptr<TQDBBlobFieldStream>& s) { return s.get() == aStream; });
  if (it == FBLOBStreams.end()) return;
  if ((*it)->Modified()) BlobManager()->WriteBLOBFieldToRecordBuffer(CurrentRecordBuffer(), **it);
  FBLOBStreams.erase(it);
}

// Unlike CloseBLOBStream, this destroys the field's write streams without storing their bytes, so
// the record buffer keeps its earlier value. Read streams on the field stay open.
void TQDBLocalCursor::DropBLOBStreams(int32_t aFieldNo) {
  FBLOBStreams.erase(std::remove_if(FBLOBStreams.begin(), FBLOBStreams.end(),
                                    [&](const std::unique_ptr<TQDBBlobFieldStream>& s) {
                                      return s->FieldNo() == aFieldNo && s->OpenMode() != bomRead;
                                    }),
                     FBLOBStreams.end());
}

void TQDBLocalCursor::InternalEdit() {
  FollowTransaction();
  TQDBDiskTableCursor::InternalEdit();
}

void TQDBLocalCursor::InternalPost(bool aToInsert) {
  FollowTransaction();
  TQDBDiskTableCursor::InternalPost(aToInsert);
}

void TQDBLocalCursor::InternalDelete() {
  FollowTransaction();
  TQDBDiskTableCursor::InternalDelete();
}

void TQDBLocalCursor::BeginBatchUpdate() {
  // Inside a transaction the pages wait for its end anyway.
  if (LLocalSession->InTransaction()) return;
  State().InBatchUpdate = true;
  State().BatchUpdateFailed = false;
}

void TQDBLocalCursor::EndBatchUpdate() {
  if (!State().InBatchUpdate) return;
  // Cleared before the changes are applied, so the batch is over even if that raises.
  // BatchUpdateFailed is cleared afterwards because the commit still has to see it; after a raise
  // it stays set until the next BeginBatchUpdate.
  State().InBatchUpdate = false;
  // A batch whose operation failed part-way is refused here (the database
  // data object commits nothing of a failed session).
  DiskTableData()->ApplyChanges(SessionID(), false);
  State().BatchUpdateFailed = false;
}

void TQDBLocalCursor::CancelBatchUpdate() {
  if (!State().InBatchUpdate) return;
  State().InBatchUpdate = false;
  State().BatchUpdateFailed = false;
  // Held over both steps, so other threads that take this lock do not come between dropping the
  // changes and loading the table's state again. The bitmap may still reflect the dropped changes
  // and is switched off.
  std::lock_guard<std::recursive_mutex> guard(DataOf(LLocalSession)->CSect());
  DiskTableData()->CancelChanges(SessionID(), false);
  DiskTableData()->LoadMostUpdated(SessionID());
  FView.FRecordBitmap.Disable();
}
