#include "QDBCursor.h"

#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"

// ---------------------------------------------------------------------------
// TQDBCursor: abstract slots.

TQDBCursor::TQDBCursor() = default;
TQDBCursor::~TQDBCursor() = default;

void TQDBCursor::NotOverridden(const char* aMethod) const {
  QDBRaise(30339, SQDBTheMethodNotOverridedInClass, {aMethod, "TQDBCursor"});
}

void TQDBCursor::CreateTable(TQDBFieldDefs&, TQDBIndexDefs*, TQDBConstraintDefs*) { NotOverridden("CreateTable"); }
void TQDBCursor::DeleteTable() { NotOverridden("DeleteTable"); }
void TQDBCursor::EmptyTable() { NotOverridden("EmptyTable"); }
void TQDBCursor::RenameTable(const std::string&) { NotOverridden("RenameTable"); }
void TQDBCursor::InternalInitFieldDefs() { NotOverridden("InternalInitFieldDefs"); }
void TQDBCursor::OpenTableByFieldDefs(TQDBFieldDefs&, TQDBIndexDefs*, TQDBConstraintDefs*) {
  NotOverridden("OpenTableByFieldDefs");
}
void TQDBCursor::CloseTable() { NotOverridden("CloseTable"); }
void TQDBCursor::LockTableData() { NotOverridden("LockTableData"); }
void TQDBCursor::UnlockTableData() { NotOverridden("UnlockTableData"); }
bool TQDBCursor::LockTable(int32_t, int32_t, int32_t, bool) { NotOverridden("LockTable"); }
void TQDBCursor::UnlockTable(int32_t, bool) { NotOverridden("UnlockTable"); }

void TQDBCursor::RenameField(const std::string& aFieldName, const std::string& aNewFieldName) {
  const int32_t n = FFieldDefs.IndexOf(aFieldName);
  if (n < 0) QDBRaise(30345, SQDBFieldNotFound, {aFieldName});
  const int32_t other = FFieldDefs.IndexOf(aNewFieldName);
  if (other >= 0 && other != n) QDBRaise(30346, SQDBCannotRenameField, {aFieldName, aNewFieldName});
  FFieldDefs[n].SetName(aNewFieldName);
}

void TQDBCursor::GetIndexDefs() { NotOverridden("GetIndexDefs"); }
void TQDBCursor::AddIndex(TQDBIndexDef&) { NotOverridden("AddIndex"); }
void TQDBCursor::DeleteIndex(const std::string&) { NotOverridden("DeleteIndex"); }
void TQDBCursor::DeleteAllIndexes() { NotOverridden("DeleteAllIndexes"); }
std::string TQDBCursor::FindOrCreateIndex(const std::vector<std::string>&, const std::vector<std::string>&,
                                          const std::vector<std::string>&, bool&) {
  NotOverridden("FindOrCreateIndex");
}
bool TQDBCursor::IndexExists(const std::vector<std::string>&, const std::vector<std::string>&,
                             const std::vector<std::string>&) {
  NotOverridden("IndexExists");
}
void TQDBCursor::CopyFieldValue(int32_t, bool, int32_t, TQDBCursor*) { NotOverridden("CopyFieldValue"); }
void TQDBCursor::InternalInitRecord(uint8_t*, bool) { NotOverridden("InternalInitRecord"); }
void TQDBCursor::FreeRecordBuffer(TQDBMemPtr&) { NotOverridden("FreeRecordBuffer"); }
TQDBGetRecordResult TQDBCursor::GetRecordBuffer(TQDBGetRecordMode) { NotOverridden("GetRecordBuffer"); }
int64_t TQDBCursor::GetRecordCount() { NotOverridden("GetRecordCount"); }
void TQDBCursor::SetRecNo(int64_t) { NotOverridden("SetRecNo"); }
int64_t TQDBCursor::GetRecNo() { NotOverridden("GetRecNo"); }
int TQDBCursor::CompareRecordsOrder(const TQDBPageItemID&, const TQDBPageItemID&) {
  NotOverridden("CompareRecordsOrder");
}
void TQDBCursor::InternalFirst() { NotOverridden("InternalFirst"); }
void TQDBCursor::InternalLast() { NotOverridden("InternalLast"); }
void TQDBCursor::InternalInsert() { NotOverridden("InternalInsert"); }
void TQDBCursor::InternalEdit() { NotOverridden("InternalEdit"); }
void TQDBCursor::InternalCancel(bool) { NotOverridden("InternalCancel"); }
void TQDBCursor::InternalPost(bool) { NotOverridden("InternalPost"); }
void TQDBCursor::InternalDelete() { NotOverridden("InternalDelete"); }
void TQDBCursor::ApplyDistinct(const std::vector<std::string>&, const std::vector<std::string>&,
                               const std::vector<std::string>&) {
  NotOverridden("ApplyDistinct");
}
void TQDBCursor::ActivateFilters(const std::string&, bool, bool) { NotOverridden("ActivateFilters"); }
void TQDBCursor::DeactivateFilters() { NotOverridden("DeactivateFilters"); }
bool TQDBCursor::Locate(const std::vector<std::string>&, const std::vector<TQDBVariant>&, bool, bool) {
  NotOverridden("Locate");
}
bool TQDBCursor::FindKey(TQDBSearchCondition) { NotOverridden("FindKey"); }
bool TQDBCursor::IsAnyRecordMatchCondition(const std::string&, int32_t, const TQDBVariant&) {
  NotOverridden("IsAnyRecordMatchCondition");
}
void* TQDBCursor::InternalCreateBlobStream(bool, bool, int32_t, uint8_t, bool) {
  NotOverridden("InternalCreateBlobStream");
}
void TQDBCursor::InternalCloseBLOB(int32_t) { NotOverridden("InternalCloseBLOB"); }
void TQDBCursor::ClearBLOBStreams(bool) { NotOverridden("ClearBLOBStreams"); }
int64_t TQDBCursor::LastAutoincValue(int32_t) { NotOverridden("LastAutoincValue"); }
void TQDBCursor::BeginBatchUpdate() { NotOverridden("BeginBatchUpdate"); }
void TQDBCursor::EndBatchUpdate() { NotOverridden("EndBatchUpdate"); }
void TQDBCursor::CancelBatchUpdate() { NotOverridden("CancelBatchUpdate"); }
bool TQDBCursor::CheckConstraints(bool) { NotOverridden("CheckConstraints"); }

// ---------------------------------------------------------------------------
// TQDBCursor: concrete operations.

void TQDBCursor::Open(TQDBTableDataNavigation* aTableData, const TQDBFieldDefs& aFieldDefs) {
  LTableData = aTableData;
  FFieldDefs = aFieldDefs;
  FFieldDefs.RecalcFieldOffsets();
  FVisibleFieldDefs = FFieldDefs;
  for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) FVisibleFieldDefs[i].FieldNoReference = i;
  FFieldManager = std::make_unique<TQDBBaseFieldManager>(&FFieldDefs);
  FFieldManager->InitLastAutoIncValues();
  FRecordSize = int32_t(FFieldDefs.GetMemoryRecordBufferSize());
  FRecordBufferSize = FRecordSize;
  FKeyBufferSize = FRecordSize;
  FCurrentRecordBuffer = AllocateRecordBuffer();
  FKeyBuffer = AllocateKeyRecordBuffer();
  FirstPosition = true;
  LastPosition = false;
  CurrentRecordID = TQDBPageItemID{};
  FIndexPositionCache.Clear();
  FRecordBitmap.Disable();
  FIsOpen = true;
}

void TQDBCursor::SetIndexName(const std::string& aValue) {
  FIndexName = aValue;
  FIndexID = (aValue.empty() || !LTableData) ? -1 : LTableData->FindIndexIDByName(aValue);
  FPhysicalOrder = FIndexID < 0;
  FIndexPositionCache.Clear();
  FRecordBitmap.Disable();
}

bool TQDBCursor::GetFieldData(int32_t aFieldNo, uint8_t* aBuffer, const uint8_t* aRecordBuffer) const {
  if (aFieldNo < 0 || aFieldNo >= FFieldDefs.Count())
    QDBRaise(10005, SQDBInvalidFieldNumber, {aFieldNo, FFieldDefs.Count()});
  if (IsNull(uint32_t(aFieldNo), aRecordBuffer)) return false;
  const TQDBFieldDef& f = FFieldDefs[aFieldNo];
  if (aBuffer) std::memcpy(aBuffer, aRecordBuffer + f.MemoryOffset, size_t(f.MemoryDataSize));
  return true;
}

void TQDBCursor::SetFieldData(int32_t aFieldNo, const uint8_t* aBuffer, uint8_t* aRecordBuffer) {
  if (aFieldNo < 0 || aFieldNo >= FFieldDefs.Count())
    QDBRaise(10006, SQDBInvalidFieldNumber, {aFieldNo, FFieldDefs.Count()});
  const TQDBFieldDef& f = FFieldDefs[aFieldNo];
  if (!aBuffer) {
    ::SetNull(true, uint32_t(aFieldNo), aRecordBuffer);
    return;
  }
  std::memcpy(aRecordBuffer + f.MemoryOffset, aBuffer, size_t(f.MemoryDataSize));
  ::SetNull(false, uint32_t(aFieldNo), aRecordBuffer);
}

const TQDBFieldDef& TQDBCursor::VisibleToTableField(int32_t aFieldNo, bool aDirectAccess, int32_t aCode,
                                                    int32_t& aTableFieldNo) const {
  const TQDBFieldDefs& list = aDirectAccess ? FFieldDefs : FVisibleFieldDefs;
  if (aFieldNo < 0 || aFieldNo >= list.Count()) QDBRaise(aCode, SQDBInvalidFieldNumber, {aFieldNo, list.Count()});
  aTableFieldNo = aDirectAccess ? aFieldNo : list[aFieldNo].FieldNoReference;
  if (aTableFieldNo < 0 || aTableFieldNo >= FFieldDefs.Count())
    QDBRaise(aCode, SQDBInvalidFieldNumber, {aTableFieldNo, FFieldDefs.Count()});
  return FFieldDefs[aTableFieldNo];
}

void TQDBCursor::GetFieldValue(TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess) const {
  int32_t tableField = 0;
  VisibleToTableField(aFieldNo, aDirectAccess, aDirectAccess ? 20191 : 10317, tableField);
  FFieldManager->GetFieldValue(FCurrentRecordBuffer.get(), tableField, aValue, false);
}

void TQDBCursor::SetFieldValue(const TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess,
                               uint8_t* aRecordBuffer) {
  int32_t tableField = 0;
  VisibleToTableField(aFieldNo, aDirectAccess, aDirectAccess ? 20192 : 20193, tableField);
  FFieldManager->SetFieldValue(aRecordBuffer ? aRecordBuffer : FCurrentRecordBuffer.get(), tableField, aValue);
}

void TQDBCursor::ClearStringFieldsGarbage(uint8_t* aRecordBuffer) const {
  FFieldManager->ClearStringFieldsGarbage(aRecordBuffer);
}

TQDBMemPtr TQDBCursor::AllocateRecordBuffer() const { return QDBMakeBuffer(size_t(FRecordBufferSize)); }
TQDBMemPtr TQDBCursor::AllocateKeyRecordBuffer() const { return QDBMakeBuffer(size_t(FKeyBufferSize)); }

void TQDBCursor::InternalInitKeyBuffer(uint8_t* aRecordBuffer) {
  std::memset(aRecordBuffer, 0, size_t(FKeyBufferSize));
  InternalInitRecord(aRecordBuffer, false);
}

TQDBCursorPosition TQDBCursor::SavePosition() const { return {FirstPosition, LastPosition, CurrentRecordID}; }

void TQDBCursor::RestorePosition(const TQDBCursorPosition& aPos) {
  FirstPosition = aPos.FirstPosition;
  LastPosition = aPos.LastPosition;
  CurrentRecordID = aPos.CurrentRecordID;
}

void TQDBCursor::DisableRecordBitmap() { FRecordBitmap.Disable(); }

void TQDBCursor::ApplyProjection(const std::vector<std::string>& aFieldNamesList,
                                 const std::vector<std::string>& aAliasList) {
  if (aFieldNamesList.size() != aAliasList.size())
    QDBRaise(10321, SQDBErrorDifferentListLengths, {int64_t(aFieldNamesList.size()), int64_t(aAliasList.size())});
  if (aFieldNamesList.empty()) QDBRaise(10322, SQDBNoFieldsWereSpecifiedWhileSettingProjection);
  TQDBFieldDefs visible;
  for (size_t i = 0; i < aFieldNamesList.size(); ++i) {
    const int32_t n = FFieldDefs.IndexOf(aFieldNamesList[i]);
    if (n < 0) QDBRaise(10323, SQDBCannotFindField, {aFieldNamesList[i]});
    const TQDBFieldDef& src = FFieldDefs[n];
    std::string name = src.Name();
    if (!aAliasList[i].empty()) {
      // Only an alias is made unique; a plain field name stays as it is.
      name = aAliasList[i];
      for (int k = 1; visible.IndexOf(name) >= 0; ++k) name = aAliasList[i] + "_" + std::to_string(k);
    }
    TQDBFieldDef& copy = visible.Add(src.Name(), src.AdvancedFieldType, src.FieldSize);
    copy.Assign(src);
    copy.FieldNoReference = n;
    copy.SetName(name);
  }
  FSettingProjection = true;
  FVisibleFieldDefs = visible;
  FSettingProjection = false;
}

void TQDBCursor::ResetRange() {
  FRangeStartBuffer.reset();
  FRangeEndBuffer.reset();
  FRangeStartKeyFieldCount = FRangeEndKeyFieldCount = 0;
  FRangeStartExclusive = FRangeEndExclusive = false;
  FRecordBitmap.Disable();
}

void TQDBCursor::ApplyRange(const uint8_t* aStartBuffer, const uint8_t* aEndBuffer, int32_t aStartKeyFieldCount,
                            int32_t aEndKeyFieldCount, bool aStartExclusive, bool aEndExclusive) {
  ResetRange();
  if (aStartBuffer) {
    FRangeStartBuffer = AllocateKeyRecordBuffer();
    std::memcpy(FRangeStartBuffer.get(), aStartBuffer, size_t(FKeyBufferSize));
  }
  if (aEndBuffer) {
    FRangeEndBuffer = AllocateKeyRecordBuffer();
    std::memcpy(FRangeEndBuffer.get(), aEndBuffer, size_t(FKeyBufferSize));
  }
  FRangeStartKeyFieldCount = aStartKeyFieldCount;
  FRangeEndKeyFieldCount = aEndKeyFieldCount;
  FRangeStartExclusive = aStartExclusive;
  FRangeEndExclusive = aEndExclusive;
}

void TQDBCursor::SetSQLFilter(TQDBRecordCondition* aFilterExpr, void*, TQDBCursor*) {
  FSQLFilterExpression = aFilterExpr;
  FRecordBitmap.Disable();
}

void TQDBCursor::SetFilterExpression(std::unique_ptr<TQDBRecordCondition> aFilter) {
  FFilterExpression = std::move(aFilter);
  FRecordBitmap.Disable();
}

void TQDBCursor::SetFilterRecord(TQDBFilterRecordEvent aEvent) {
  FilterRecord = std::move(aEvent);
  FRecordBitmap.Disable();
}

void TQDBCursor::SetDistinctFieldCount(int32_t aCount) {
  FDistinctFieldCount = aCount;
  FRecordBitmap.Disable();
}

// ---------------------------------------------------------------------------
// TQDBTableCursor

TQDBGetRecordResult TQDBTableCursor::GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) {
  return LTableData->GetRecordBuffer(*this, aGetRecordMode);
}
int64_t TQDBTableCursor::GetRecordCount() { return LTableData->GetRecordCount(*this); }
void TQDBTableCursor::SetRecNo(int64_t aValue) { LTableData->SetRecNo(*this, aValue); }
int64_t TQDBTableCursor::GetRecNo() { return LTableData->GetRecNo(*this); }

int TQDBTableCursor::CompareRecordsOrder(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) {
  // Along an index the order is that of the entries' numbers; physically
  // that of the identifiers (page, then item).
  if (FIndexID >= 0) {
    std::lock_guard<std::recursive_mutex> lock(LTableData->TableDataLock());
    auto a = AllocateRecordBuffer(), b = AllocateRecordBuffer();
    TQDBNavigationInfo info;
    info.RecordID = aRecordID1;
    info.RecordBuffer = a.get();
    LTableData->GetPhysicalRecord(SessionID(), info);
    const bool okA = info.GetRecordResult == grrOK;
    info.RecordID = aRecordID2;
    info.RecordBuffer = b.get();
    info.GetRecordResult = grrOK;
    LTableData->GetPhysicalRecord(SessionID(), info);
    if (okA && info.GetRecordResult == grrOK) {
      bool e1 = false, e2 = false;
      const int64_t n1 = LTableData->GetIndexRecNo(SessionID(), FIndexID, a.get(), aRecordID1, e1);
      const int64_t n2 = LTableData->GetIndexRecNo(SessionID(), FIndexID, b.get(), aRecordID2, e2);
      return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
    }
  }
  return aRecordID1 < aRecordID2 ? -1 : (aRecordID2 < aRecordID1 ? 1 : 0);
}

void TQDBTableCursor::InternalFirst() {
  FirstPosition = true;
  LastPosition = false;
}

void TQDBTableCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

void TQDBTableCursor::InternalInitRecord(uint8_t* aRecordBuffer, bool aInsertMode) {
  std::memset(aRecordBuffer, 0, size_t(FRecordBufferSize));
  // Every field starts NULL; an inserted record then takes its defaults.
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) ::SetNull(true, uint32_t(i), aRecordBuffer);
  if (aInsertMode) FFieldManager->ApplyDefaultValuesToRecordBuffer(FSession, aRecordBuffer);
}

void TQDBTableCursor::FreeRecordBuffer(TQDBMemPtr& aBuffer) { aBuffer.reset(); }
void TQDBTableCursor::LockTableData() { LTableData->TableDataLock().lock(); }
void TQDBTableCursor::UnlockTableData() { LTableData->TableDataLock().unlock(); }

bool TQDBTableCursor::FindKey(TQDBSearchCondition aSearchCondition) {
  return LTableData->FindKey(*this, aSearchCondition);
}

void TQDBTableCursor::DeactivateFilters() {
  FFilterExpression.reset();
  FilterRecord = nullptr;
  FRecordBitmap.Disable();
}

bool TQDBTableCursor::LocateByCondition(TQDBRecordCondition* aCondition) {
  return LTableData->Locate(*this, aCondition);
}
