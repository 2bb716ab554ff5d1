/*
 * Keeps a cursor's working state in one view, FView, and lets the table do the reading: the
 * navigation methods of the table cursor pass the view on and set little more than flags
 * themselves. The role classes at the top supply a refusing body for each operation that a
 * concrete cursor has not overridden. Open has to come first, since it fixes the field offsets,
 * the field manager and the buffer sizes that the field, key and range methods rely on. A change
 * of index, range, filter or distinct count then disables the record bitmap, which was valid only
 * for the earlier selection. The last part handles edits: before-images, BLOB streams, the check
 * that the stored record is unchanged, and the position after a post.
 */
#include "QDBCursor.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"

// ---------------------------------------------------------------------------
// TQDBCursor: abstract slots.

namespace {

// Because this function is declared noreturn, the value-returning defaults below need no return
// statement. The error names TQDBCursor as the class, whichever role class the method belongs to.
[[noreturn]] void NotOverriddenInCursor(const char* aMethod) {
  QDBRaise(30339, SQDBTheMethodNotOverridedInClass, {aMethod, "TQDBCursor"});
}

}  // namespace

// ---------------------------------------------------------------------------
// The roles' defaults: every abstract operation the local cursor does not
// override refuses.

void TQDBCursorTableDDL::CreateTable(TQDBFieldDefs&, TQDBIndexDefs*, TQDBConstraintDefs*) {
  NotOverriddenInCursor("CreateTable");
}
void TQDBCursorTableDDL::DeleteTable() { NotOverriddenInCursor("DeleteTable"); }
void TQDBCursorTableDDL::EmptyTable() { NotOverriddenInCursor("EmptyTable"); }
void TQDBCursorTableDDL::RenameTable(const std::string&) { NotOverriddenInCursor("RenameTable"); }
void TQDBCursorTableDDL::InternalInitFieldDefs() { NotOverriddenInCursor("InternalInitFieldDefs"); }
void TQDBCursorTableDDL::OpenTableByFieldDefs(TQDBFieldDefs&, TQDBIndexDefs*, TQDBConstraintDefs*) {
  NotOverriddenInCursor("OpenTableByFieldDefs");
}
void TQDBCursorTableDDL::CloseTable() { NotOverriddenInCursor("CloseTable"); }
void TQDBCursorTableDDL::LockTableData() { NotOverriddenInCursor("LockTableData"); }
void TQDBCursorTableDDL::UnlockTableData() { NotOverriddenInCursor("UnlockTableData"); }
bool TQDBCursorTableDDL::LockTable(int32_t, int32_t, int32_t, bool) { NotOverriddenInCursor("LockTable"); }
void TQDBCursorTableDDL::UnlockTable(int32_t, bool) { NotOverriddenInCursor("UnlockTable"); }
void TQDBCursorTableDDL::RenameField(const std::string&, const std::string&) { NotOverriddenInCursor("RenameField"); }
void TQDBCursorTableDDL::GetIndexDefs() { NotOverriddenInCursor("GetIndexDefs"); }
void TQDBCursorTableDDL::AddIndex(TQDBIndexDef&) { NotOverriddenInCursor("AddIndex"); }
void TQDBCursorTableDDL::DeleteIndex(const std::string&) { NotOverriddenInCursor("DeleteIndex"); }
void TQDBCursorTableDDL::DeleteAllIndexes() { NotOverriddenInCursor("DeleteAllIndexes"); }
std::string TQDBCursorTableDDL::FindOrCreateIndex(const std::vector<std::string>&, const std::vector<std::string>&,
                                                  const std::vector<std::string>&, bool&) {
  NotOverriddenInCursor("FindOrCreateIndex");
}
bool TQDBCursorTableDDL::IndexExists(const std::vector<std::string>&, const std::vector<std::string>&,
                                     const std::vector<std::string>&) {
  NotOverriddenInCursor("IndexExists");
}

TQDBGetRecordResult TQDBCursorNavigation::GetRecordBuffer(TQDBGetRecordMode) {
  NotOverriddenInCursor("GetRecordBuffer");
}
int64_t TQDBCursorNavigation::GetRecordCount() { NotOverriddenInCursor("GetRecordCount"); }
void TQDBCursorNavigation::SetRecNo(int64_t) { NotOverriddenInCursor("SetRecNo"); }
int64_t TQDBCursorNavigation::GetRecNo() { NotOverriddenInCursor("GetRecNo"); }
int TQDBCursorNavigation::CompareRecordsOrder(const TQDBPageItemID&, const TQDBPageItemID&) {
  NotOverriddenInCursor("CompareRecordsOrder");
}
void TQDBCursorNavigation::InternalFirst() { NotOverriddenInCursor("InternalFirst"); }
void TQDBCursorNavigation::InternalLast() { NotOverriddenInCursor("InternalLast"); }
void TQDBCursorNavigation::ApplyDistinct(const std::vector<std::string>&, const std::vector<std::string>&,
                                         const std::vector<std::string>&) {
  NotOverriddenInCursor("ApplyDistinct");
}
void TQDBCursorNavigation::ActivateFilters(const std::string&, bool, bool) { NotOverriddenInCursor("ActivateFilters"); }
void TQDBCursorNavigation::DeactivateFilters() { NotOverriddenInCursor("DeactivateFilters"); }
bool TQDBCursorNavigation::Locate(const std::vector<std::string>&, const std::vector<TQDBVariant>&, bool, bool) {
  NotOverriddenInCursor("Locate");
}
bool TQDBCursorNavigation::FindKey(TQDBSearchCondition) { NotOverriddenInCursor("FindKey"); }
bool TQDBCursorNavigation::IsAnyRecordMatchCondition(const std::string&, int32_t, const TQDBVariant&) {
  NotOverriddenInCursor("IsAnyRecordMatchCondition");
}

void TQDBCursorEditing::CopyFieldValue(int32_t, bool, int32_t, TQDBCursor*) { NotOverriddenInCursor("CopyFieldValue"); }
void TQDBCursorEditing::InternalInitRecord(uint8_t*, bool) { NotOverriddenInCursor("InternalInitRecord"); }
void TQDBCursorEditing::FreeRecordBuffer(TQDBMemPtr&) { NotOverriddenInCursor("FreeRecordBuffer"); }
void TQDBCursorEditing::InternalInsert() { NotOverriddenInCursor("InternalInsert"); }
void TQDBCursorEditing::InternalEdit() { NotOverriddenInCursor("InternalEdit"); }
void TQDBCursorEditing::InternalCancel(bool) { NotOverriddenInCursor("InternalCancel"); }
void TQDBCursorEditing::InternalPost(bool) { NotOverriddenInCursor("InternalPost"); }
void TQDBCursorEditing::InternalDelete() { NotOverriddenInCursor("InternalDelete"); }
int64_t TQDBCursorEditing::LastAutoincValue(int32_t) { NotOverriddenInCursor("LastAutoincValue"); }
void TQDBCursorEditing::BeginBatchUpdate() { NotOverriddenInCursor("BeginBatchUpdate"); }
void TQDBCursorEditing::EndBatchUpdate() { NotOverriddenInCursor("EndBatchUpdate"); }
void TQDBCursorEditing::CancelBatchUpdate() { NotOverriddenInCursor("CancelBatchUpdate"); }
bool TQDBCursorEditing::CheckConstraints(bool) { NotOverriddenInCursor("CheckConstraints"); }

TQDBBlobFieldStream* TQDBCursorBlobStreams::InternalCreateBlobStream(bool, bool, int32_t, TQDBBLOBOpenMode, bool) {
  NotOverriddenInCursor("InternalCreateBlobStream");
}
void TQDBCursorBlobStreams::InternalCloseBLOB(int32_t) { NotOverriddenInCursor("InternalCloseBLOB"); }
void TQDBCursorBlobStreams::ClearBLOBStreams(bool) { NotOverriddenInCursor("ClearBLOBStreams"); }

// ---------------------------------------------------------------------------
// TQDBCursor

TQDBCursor::TQDBCursor() { FView.LCursor = this; }
TQDBCursor::~TQDBCursor() = default;

// Changes the name in the in-memory definitions only; nothing is written to the table here. Both
// lookups are done before the change, so a raised error leaves the list as it was.
void TQDBCursor::RenameField(const std::string& aFieldName, const std::string& aNewFieldName) {
  const int32_t n = FFieldDefs.IndexOf(aFieldName);
  if (n < 0) QDBRaise(30345, SQDBFieldNotFound, {aFieldName});
  const int32_t other = FFieldDefs.IndexOf(aNewFieldName);
  // A new name that resolves to the field being renamed is no clash, so only a match on a
  // different field is refused.
  if (other >= 0 && other != n) QDBRaise(30346, SQDBCannotRenameField, {aFieldName, aNewFieldName});
  FFieldDefs[n].SetName(aNewFieldName);
}

// ---------------------------------------------------------------------------
// TQDBCursor: concrete operations.

void TQDBCursor::Open(TQDBTableDataNavigation* aTableData, const TQDBFieldDefs& aFieldDefs) {
  // The table is borrowed: the cursor keeps the plain pointer and does not delete it, so the table
  // must outlive its use here.
  LTableData = aTableData;
  // The cursor works on its own copy of the definitions. Offsets are recalculated before the
  // visible list is copied and before the record size is taken, so that both agree with the final
  // layout.
  FFieldDefs = aFieldDefs;
  FFieldDefs.RecalcFieldOffsets();
  FVisibleFieldDefs = FFieldDefs;
  // Until ApplyProjection replaces the list, visible field i stands for table field i.
  for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) FVisibleFieldDefs[i].FieldNoReference = i;
  // The manager is given the address of FFieldDefs, so that list must stay in place while the
  // manager lives. The view's pointer is set again below because a repeated Open destroys the
  // previous manager.
  FFieldManager = std::make_unique<TQDBBaseFieldManager>(&FFieldDefs);
  FFieldManager->InitLastAutoIncValues();
  FView.LFieldManager = FFieldManager.get();
  // The sizes must be known before the two buffers are allocated below.
  FRecordSize = int32_t(FFieldDefs.GetMemoryRecordBufferSize());
  FView.FRecordBufferSize = FRecordSize;
  // A key buffer is as large as a whole record, so a key field sits at the same offset as in a
  // record.
  FKeyBufferSize = FRecordSize;
  FView.FCurrentRecordBuffer = AllocateRecordBuffer();
  FView.FKeyBuffer = AllocateKeyRecordBuffer();
  // The cursor starts before the first record with an empty identifier; no record has been read at
  // this point.
  FView.FirstPosition = true;
  FView.LastPosition = false;
  FView.CurrentRecordID = TQDBPageItemID{};
  FView.FIndexPositionCache.Clear();
  FView.FRecordBitmap.Disable();
  FIsOpen = true;
}

// Takes effect at once on the view but reads no record; the next navigation call follows the new
// order.
void TQDBCursor::SetIndexName(const std::string& aValue) {
  FIndexName = aValue;
  // The name is looked up in the table attached at this moment. An empty name or no table gives
  // -1, and a negative id means physical order.
  FView.FIndexID = (aValue.empty() || !LTableData) ? -1 : LTableData->FindIndexIDByName(aValue);
  FPhysicalOrder = FView.FIndexID < 0;
  // Cached positions and the bitmap belong to the order just left and must not be used along the
  // new one.
  FView.FIndexPositionCache.Clear();
  FView.FRecordBitmap.Disable();
}

// Returns false for a NULL field and leaves aBuffer untouched. With a null aBuffer the call is a
// mere test for NULL; otherwise the buffer must have room for the field's MemoryDataSize bytes.
bool TQDBCursor::GetFieldData(int32_t aFieldNo, uint8_t* aBuffer, const uint8_t* aRecordBuffer) const {
  if (aFieldNo < 0 || aFieldNo >= FFieldDefs.Count())
    QDBRaise(10005, SQDBInvalidFieldNumber, {aFieldNo, FFieldDefs.Count()});
  if (IsNull(uint32_t(aFieldNo), aRecordBuffer)) return false;
  const TQDBFieldDef& f = FFieldDefs[aFieldNo];
  if (aBuffer) std::memcpy(aBuffer, aRecordBuffer + f.MemoryOffset, size_t(f.MemoryDataSize));
  return true;
}

// Copies exactly MemoryDataSize bytes, so aBuffer must hold that many even if the value itself is
// shorter.
void TQDBCursor::SetFieldData(int32_t aFieldNo, const uint8_t* aBuffer, uint8_t* aRecordBuffer) {
  if (aFieldNo < 0 || aFieldNo >= FFieldDefs.Count())
    QDBRaise(10006, SQDBInvalidFieldNumber, {aFieldNo, FFieldDefs.Count()});
  const TQDBFieldDef& f = FFieldDefs[aFieldNo];
  // A null source sets the field to NULL. Only the flag changes; the old value bytes stay in the
  // record, so readers must test the flag first, as GetFieldData does.
  if (!aBuffer) {
    ::SetNull(true, uint32_t(aFieldNo), aRecordBuffer);
    return;
  }
  std::memcpy(aRecordBuffer + f.MemoryOffset, aBuffer, size_t(f.MemoryDataSize));
  ::SetNull(false, uint32_t(aFieldNo), aRecordBuffer);
}

// Turns a caller's field number into a table field number. With direct access the number is used
// as it is; otherwise it goes through FieldNoReference. After a projection of table fields 3 and
// 0, visible field 0 gives 3 and visible field 1 gives 0. The caller passes aCode so that the
// error tells which operation failed.
const TQDBFieldDef& TQDBCursor::VisibleToTableField(int32_t aFieldNo, bool aDirectAccess, int32_t aCode,
                                                    int32_t& aTableFieldNo) const {
  const TQDBFieldDefs& list = aDirectAccess ? FFieldDefs : FVisibleFieldDefs;
  if (aFieldNo < 0 || aFieldNo >= list.Count()) QDBRaise(aCode, SQDBInvalidFieldNumber, {aFieldNo, list.Count()});
  aTableFieldNo = aDirectAccess ? aFieldNo : list[aFieldNo].FieldNoReference;
  // The first check covers the number passed in, this one the reference stored in the visible
  // list, which must also fall inside the table's fields.
  if (aTableFieldNo < 0 || aTableFieldNo >= FFieldDefs.Count())
    QDBRaise(aCode, SQDBInvalidFieldNumber, {aTableFieldNo, FFieldDefs.Count()});
  return FFieldDefs[aTableFieldNo];
}

void TQDBCursor::GetFieldValue(TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess) const {
  int32_t tableField = 0;
  // Called for the range check and the mapping; the returned definition is not needed, since the
  // manager works from the field number.
  VisibleToTableField(aFieldNo, aDirectAccess, aDirectAccess ? 20191 : 10317, tableField);
  FFieldManager->GetFieldValue(FView.FCurrentRecordBuffer.get(), tableField, aValue, false);
}

// A null aRecordBuffer means the current record's buffer. Only memory changes; storing the record
// is a separate step.
void TQDBCursor::SetFieldValue(const TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess,
                               uint8_t* aRecordBuffer) {
  int32_t tableField = 0;
  VisibleToTableField(aFieldNo, aDirectAccess, aDirectAccess ? 20192 : 20193, tableField);
  FFieldManager->SetFieldValue(aRecordBuffer ? aRecordBuffer : FView.FCurrentRecordBuffer.get(), tableField, aValue);
}

void TQDBCursor::ClearStringFieldsGarbage(uint8_t* aRecordBuffer) const {
  FFieldManager->ClearStringFieldsGarbage(aRecordBuffer);
}

TQDBMemPtr TQDBCursor::AllocateRecordBuffer() const { return FView.AllocateRecordBuffer(); }
// Key buffers go by FKeyBufferSize, which is kept apart from the view's record size although Open
// makes the two equal.
TQDBMemPtr TQDBCursor::AllocateKeyRecordBuffer() const { return QDBMakeBuffer(size_t(FKeyBufferSize)); }

// The whole key buffer is cleared by its own size first. Initialising without insert mode then
// leaves out the default values, which would otherwise end up in the key as values the caller
// never gave.
void TQDBCursor::InternalInitKeyBuffer(uint8_t* aRecordBuffer) {
  std::memset(aRecordBuffer, 0, size_t(FKeyBufferSize));
  InternalInitRecord(aRecordBuffer, false);
}

void TQDBCursor::DisableRecordBitmap() { FView.FRecordBitmap.Disable(); }

void TQDBCursor::SetNeededFields(const std::vector<int32_t>& aTableFieldNos) {
  // All numbers are checked before anything is stored, so a bad list leaves the previous setting
  // in force.
  for (int32_t f : aTableFieldNos)
    if (f < 0 || f >= FFieldDefs.Count()) QDBRaise(20191, SQDBInvalidFieldNumber, {f, FFieldDefs.Count()});
  FView.FNeededFields = aTableFieldNos;
  // The flag tells an empty list, where no fields are needed, from no list at all, which is the
  // state ClearNeededFields restores.
  FView.FNeededFieldsSet = true;
}

void TQDBCursor::ClearNeededFields() {
  FView.FNeededFields.clear();
  FView.FNeededFieldsSet = false;
}

// For callers that need more than the key fields after a read that filled only those. It costs
// nothing if the record is already whole.
void TQDBCursor::EnsureWholeCurrentRecord() {
  if (!FView.FCurrentRecordKeyOnly) return;
  FView.FCurrentRecordKeyOnly = false;
  // Reads the same record again without moving. Off a record there is nothing to read, and
  // clearing the flag is enough.
  if (FView.IsOnRecord()) GetRecordBuffer(grmCurrent);
}

// Both lists run in parallel: an empty alias keeps the field's own name. Names are looked up among
// the table's fields, not the present visible ones, so a new projection replaces the old one
// instead of narrowing it.
void TQDBCursor::ApplyProjection(const std::vector<std::string>& aFieldNamesList,
                                 const std::vector<std::string>& aAliasList) {
  if (aFieldNamesList.size() != aAliasList.size())
    QDBRaise(10321, SQDBErrorDifferentListLengths, {int64_t(aFieldNamesList.size()), int64_t(aAliasList.size())});
  if (aFieldNamesList.empty()) QDBRaise(10322, SQDBNoFieldsWereSpecifiedWhileSettingProjection);
  // The new list is built aside and assigned at the end, so an unknown field name raises an error
  // with the old projection still intact.
  TQDBFieldDefs visible;
  for (size_t i = 0; i < aFieldNamesList.size(); ++i) {
    const int32_t n = FFieldDefs.IndexOf(aFieldNamesList[i]);
    if (n < 0) QDBRaise(10323, SQDBCannotFindField, {aFieldNamesList[i]});
    const TQDBFieldDef& src = FFieldDefs[n];
    std::string name = src.Name();
    if (!aAliasList[i].empty()) {
      // Only an alias is made unique; a plain field name stays as it is.
      name = aAliasList[i];
      // Tries suffixes until the name is free among the fields added so far: the alias "x" given
      // three times yields x, x_1 and x_2.
      for (int k = 1; visible.IndexOf(name) >= 0; ++k) name = aAliasList[i] + "_" + std::to_string(k);
    }
    TQDBFieldDef& copy = visible.Add(src.Name(), src.AdvancedFieldType, src.FieldSize);
    copy.Assign(src);
    // Set after Assign, so that nothing copied from the source can replace the table field number
    // or the chosen name.
    copy.FieldNoReference = n;
    copy.SetName(name);
  }
  FSettingProjection = true;
  FVisibleFieldDefs = visible;
  FSettingProjection = false;
}

void TQDBCursor::ResetRange() {
  FView.FRangeStartBuffer.reset();
  FView.FRangeEndBuffer.reset();
  FView.FRangeStartKeyFieldCount = FView.FRangeEndKeyFieldCount = 0;
  FView.FRangeStartExclusive = FView.FRangeEndExclusive = false;
  FView.FRecordBitmap.Disable();
}

// Each bound is copied at the full key buffer size, so the caller must pass whole key buffers,
// even when only a few leading fields count.
void TQDBCursor::ApplyRange(const uint8_t* aStartBuffer, const uint8_t* aEndBuffer, int32_t aStartKeyFieldCount,
                            int32_t aEndKeyFieldCount, bool aStartExclusive, bool aEndExclusive) {
  // Releases the old bounds and disables the bitmap before anything is copied. For that reason the
  // arguments must not point into the view's own range buffers.
  ResetRange();
  // A null bound leaves that side without a buffer, since ResetRange has just released the old
  // one. Its field count and exclusive flag are still stored as given.
  if (aStartBuffer) {
    FView.FRangeStartBuffer = AllocateKeyRecordBuffer();
    std::memcpy(FView.FRangeStartBuffer.get(), aStartBuffer, size_t(FKeyBufferSize));
  }
  if (aEndBuffer) {
    FView.FRangeEndBuffer = AllocateKeyRecordBuffer();
    std::memcpy(FView.FRangeEndBuffer.get(), aEndBuffer, size_t(FKeyBufferSize));
  }
  FView.FRangeStartKeyFieldCount = aStartKeyFieldCount;
  FView.FRangeEndKeyFieldCount = aEndKeyFieldCount;
  FView.FRangeStartExclusive = aStartExclusive;
  FView.FRangeEndExclusive = aEndExclusive;
}

// The view only borrows this condition, unlike the one given to SetFilterExpression, so the caller
// must keep it alive while it is set. The other two arguments are ignored.
void TQDBCursor::SetSQLFilter(TQDBRecordCondition* aFilterExpr, void*, TQDBCursor*) {
  FView.LSQLFilterExpression = aFilterExpr;
  FView.FRecordBitmap.Disable();
}

// The view takes over ownership; the filter set before is destroyed by the assignment.
void TQDBCursor::SetFilterExpression(std::unique_ptr<TQDBRecordCondition> aFilter) {
  FView.FFilterExpression = std::move(aFilter);
  FView.FRecordBitmap.Disable();
}

void TQDBCursor::SetFilterRecord(TQDBFilterRecordEvent aEvent) {
  FView.FilterRecord = std::move(aEvent);
  FView.FRecordBitmap.Disable();
}

void TQDBCursor::SetDistinctFieldCount(int32_t aCount) {
  FView.FDistinctFieldCount = aCount;
  FView.FRecordBitmap.Disable();
}

// ---------------------------------------------------------------------------
// TQDBTableCursor

TQDBGetRecordResult TQDBTableCursor::GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) {
  return Table().GetRecordBuffer(FView, aGetRecordMode);
}
int64_t TQDBTableCursor::GetRecordCount() {
  return Table().GetRecordCount(FView);
}
void TQDBTableCursor::SetRecNo(int64_t aValue) {
  Table().SetRecNo(FView, aValue);
}
int64_t TQDBTableCursor::GetRecNo() {
  return Table().GetRecNo(FView);
}

int TQDBTableCursor::CompareRecordsOrder(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) {
  // Along an index the order is that of the entries' numbers; physically
  // that of the identifiers (page, then item).
  TQDBTableDataNavigation& table = Table();
  // Index order needs the records themselves, because an entry's number is found from the record's
  // contents together with its identifier.
  if (FView.FIndexID >= 0) {
    // Held across both reads and both lookups, so that the two numbers come from the same state of
    // the index. The mutex is recursive, so a thread that already holds it through LockTableData
    // can enter.
    std::lock_guard<std::recursive_mutex> lock(table.TableDataLock());
    // Separate buffers keep the current record in the view untouched.
    auto a = AllocateRecordBuffer(), b = AllocateRecordBuffer();
    TQDBNavigationInfo info;
    info.RecordID = aRecordID1;
    info.RecordBuffer = a.get();
    table.GetPhysicalRecord(SessionID(), info);
    const bool okA = info.GetRecordResult == grrOK;
    info.RecordID = aRecordID2;
    info.RecordBuffer = b.get();
    // The same info serves both reads, so the first result is saved in okA and cleared here.
    info.GetRecordResult = grrOK;
    table.GetPhysicalRecord(SessionID(), info);
    // If either record cannot be read, the comparison falls through to the physical order below.
    if (okA && info.GetRecordResult == grrOK) {
      bool e1 = false, e2 = false;
      const int64_t n1 = table.GetIndexRecNo(SessionID(), FView.FIndexID, a.get(), aRecordID1, e1);
      const int64_t n2 = table.GetIndexRecNo(SessionID(), FView.FIndexID, b.get(), aRecordID2, e2);
      // Compared rather than subtracted, because a 64-bit difference may not fit in the int
      // result.
      return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
    }
  }
  return aRecordID1 < aRecordID2 ? -1 : (aRecordID2 < aRecordID1 ? 1 : 0);
}

// Only marks the place, as InternalLast does for the other end. The record is fetched by a later
// GetRecordBuffer call, and CurrentRecordID keeps its old value until then.
void TQDBTableCursor::InternalFirst() {
  FView.FirstPosition = true;
  FView.LastPosition = false;
}

void TQDBTableCursor::InternalLast() {
  FView.FirstPosition = false;
  FView.LastPosition = true;
}

void TQDBTableCursor::InternalInitRecord(uint8_t* aRecordBuffer, bool aInsertMode) {
  // Clearing first removes whatever an earlier record left in the buffer, so no old bytes remain
  // beneath the NULL flags.
  std::memset(aRecordBuffer, 0, size_t(FView.FRecordBufferSize));
  // Every field starts NULL; an inserted record then takes its defaults.
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) ::SetNull(true, uint32_t(i), aRecordBuffer);
  if (aInsertMode) FFieldManager->ApplyDefaultValuesToRecordBuffer(FView.LSession, aRecordBuffer);
}

void TQDBTableCursor::FreeRecordBuffer(TQDBMemPtr& aBuffer) { aBuffer.reset(); }
// No guard object holds this lock. Each call must be matched by one UnlockTableData on the same
// thread, also when an exception is thrown in between.
void TQDBTableCursor::LockTableData() {
  Table().TableDataLock().lock();
}
void TQDBTableCursor::UnlockTableData() {
  Table().TableDataLock().unlock();
}

bool TQDBTableCursor::FindKey(TQDBSearchCondition aSearchCondition) {
  return Table().FindKey(FView, aSearchCondition);
}

// Removes the filter expression and the filter event, but leaves the SQL filter set by
// SetSQLFilter in force.
void TQDBTableCursor::DeactivateFilters() {
  FView.FFilterExpression.reset();
  FView.FilterRecord = nullptr;
  FView.FRecordBitmap.Disable();
}

bool TQDBTableCursor::LocateByCondition(TQDBRecordCondition* aCondition) {
  return Table().Locate(FView, aCondition);
}

// ---------------------------------------------------------------------------
// BLOB streams and before-images of the stored-table cursors

void TQDBTableCursor::KeepBeforeImage() {
  // Allocated at the first edit and reused by later ones; each call overwrites the previous image.
  if (!FEditRecordBuffer) FEditRecordBuffer = AllocateRecordBuffer();
  std::memcpy(FEditRecordBuffer.get(), FView.FCurrentRecordBuffer.get(), size_t(FView.FRecordBufferSize));
  // The byte copy also duplicated the BLOB cache references. They are set to 0 in the image, so
  // that only the current record refers to the cached BLOB data.
  for (int32_t f = 0; f < FFieldDefs.Count(); ++f)
    if (QDBIsBlobFieldType(FFieldDefs[f].BaseFieldType))
      QDBSetBlobCacheRef(FEditRecordBuffer.get() + FFieldDefs[f].MemoryOffset, 0);
}

// The cursor owns the stream and the caller gets a plain pointer, valid until CloseBlobStream or
// DropBlobStreams removes it. Opening further streams does not move it, since the list holds
// pointers.
TQDBBlobFieldStream* TQDBTableCursor::AddBlobStream(TQDBDiskBlobManager& aBlobs, int32_t aSessionID, bool aToInsert,
                                                    bool aToEdit, int32_t aFieldNo, TQDBBLOBOpenMode aOpenMode,
                                                    bool aCanDoGetRecordBuffer,
                                                    const std::function<void()>& aReadCurrent) {
  if (aFieldNo < 0 || aFieldNo >= FFieldDefs.Count())
    QDBRaise(20191, SQDBInvalidFieldNumber, {aFieldNo, FFieldDefs.Count()});
  // A mode beyond the three is taken as read-write, as it always was.
  const TQDBBLOBOpenMode mode = aOpenMode == bomWrite ? bomWrite : aOpenMode == bomRead ? bomRead : bomReadWrite;
  // Two writers of one field would each replace the other's bytes.
  if (mode != bomRead)
    for (auto& s : FBLOBStreams)
      if (s->FieldNo() == aFieldNo && s->OpenMode() != bomRead)
        QDBRaise(10115, SQDBBLOBFieldAlreadyOpened, {aFieldNo, FFieldDefs[aFieldNo].Name()});
  const bool changing = aToInsert || aToEdit;
  // Refreshes the record only for the first stream and outside an insert or edit. A new read
  // during a change would overwrite pending values in the buffer, and with streams already open it
  // would replace the record they were created from.
  if (aCanDoGetRecordBuffer && !changing && FBLOBStreams.empty()) aReadCurrent();
  // During an insert or edit the buffer is valid even though the cursor may not stand on a stored
  // record. Otherwise, off a record, the stream is created with no record at all.
  uint8_t* record = (!changing && !FView.IsOnRecord()) ? nullptr : FView.FCurrentRecordBuffer.get();
  FBLOBStreams.push_back(aBlobs.CreateBlobStream(aSessionID, record, aFieldNo, mode, FDisableTempFiles));
  return FBLOBStreams.back().get();
}

void TQDBTableCursor::CloseBlobStream(TQDBDiskBlobManager& aBlobs, int32_t aFieldNo) {
  // One field may have several readers but only one writer. The writer is looked for first, as it
  // may hold changes to be kept; failing that, the first reader is closed. Each call closes one
  // stream at most.
  auto it = std::find_if(FBLOBStreams.begin(), FBLOBStreams.end(), [&](const std::unique_ptr<TQDBBlobFieldStream>& s) {
    return s->FieldNo() == aFieldNo && s->OpenMode() != bomRead;
  });
  if (it == FBLOBStreams.end())
    it = std::find_if(FBLOBStreams.begin(), FBLOBStreams.end(),
                      [&](const std::unique_ptr<TQDBBlobFieldStream>& s) { return s->FieldNo() == aFieldNo; });
  if (it == FBLOBStreams.end()) return;
  // Must precede the erase, which destroys the stream and its data. The change reaches only the
  // record buffer here and still has to be posted.
  if ((*it)->Modified()) aBlobs.WriteBLOBFieldToRecordBuffer(FView.FCurrentRecordBuffer.get(), **it);
  FBLOBStreams.erase(it);
}

// Discards streams without writing them back, so unlike CloseBlobStream it loses their changes.
// With aWriteOnly the readers stay open.
void TQDBTableCursor::DropBlobStreams(bool aWriteOnly) {
  if (!aWriteOnly) {
    FBLOBStreams.clear();
    return;
  }
  FBLOBStreams.erase(std::remove_if(FBLOBStreams.begin(), FBLOBStreams.end(),
                                    [](const std::unique_ptr<TQDBBlobFieldStream>& s) { return s->OpenMode() != bomRead; }),
                     FBLOBStreams.end());
}

// Detects a change made by someone else since the before-image was taken, by reading the stored
// record into a buffer of its own. Returning normally means the update or delete may go on; the
// current record is not touched.
void TQDBTableCursor::CheckStoredUnchanged(const TQDBPageItemID& aRecordID, const uint8_t* aBeforeImage,
                                           bool aForDelete) {
  TQDBMemPtr stored = AllocateRecordBuffer();
  TQDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = aRecordID;
  info.RecordBuffer = stored.get();
  Table().GetPhysicalRecord(SessionID(), info);
  // The record can no longer be read: -7 for a delete, -6 for an update.
  if (info.GetRecordResult != grrOK) throw EQDBEngineError(aForDelete ? -7 : -6, "");
  // The record exists but differs from the image: -5 for a delete, -4 for an update. Without an
  // image, only its existence is checked.
  if (aBeforeImage && !FFieldManager->CompareRecordBuffers(stored.get(), aBeforeImage))
    throw EQDBEngineError(aForDelete ? -5 : -4, "");
}

void TQDBTableCursor::StandOnPosted(bool aToInsert, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer,
                                    int32_t aStateBefore) {
  // The table is told while the view still holds its former position; only afterwards is the view
  // moved to the posted record.
  if (aToInsert)
    Table().RecordInserted(FView, aRecordID, aRecordBuffer, aStateBefore);
  else
    Table().RecordUpdated(FView, aRecordID, aRecordBuffer, aStateBefore);
  FView.CurrentRecordID = aRecordID;
  FView.FirstPosition = FView.LastPosition = false;
  // The post may have added an index entry or moved one, so positions cached earlier no longer
  // hold.
  FView.FIndexPositionCache.Clear();
}
