// The navigation primitives of a stored table over its record manager and
// index manager (see QDBCursor.h).
#include <cstring>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBCursor.h"
#include "QDBExcept.h"
#include "QDBScope.h"

TQDBDiskTableNavigation::TQDBDiskTableNavigation(std::recursive_mutex* aLock, TQDBDiskRecordManager* aRecords,
                                                 TQDBBaseIndexManager* aIndexes, const TQDBFieldDefs* aFieldDefs,
                                                 int32_t aPageDataSize)
    : LLock(aLock),
      LRecords(aRecords),
      LBaseRecords(aRecords),
      LIndexes(aIndexes),
      LFieldDefs(aFieldDefs),
      FPageDataSize(aPageDataSize) {}

TQDBDiskTableNavigation::TQDBDiskTableNavigation(std::recursive_mutex* aLock, TQDBBaseRecordManager* aRecords,
                                                 TQDBBaseIndexManager* aIndexes, const TQDBFieldDefs* aFieldDefs,
                                                 int32_t aPageDataSize)
    : LLock(aLock),
      LRecords(nullptr),
      LBaseRecords(aRecords),
      LIndexes(aIndexes),
      LFieldDefs(aFieldDefs),
      FPageDataSize(aPageDataSize) {}

int64_t TQDBDiskTableNavigation::GetStoredRecordCount(int32_t) { return LBaseRecords->RecordCount; }
int32_t TQDBDiskTableNavigation::GetTableState() { return LBaseRecords->TableState; }

void TQDBDiskTableNavigation::GetPhysicalRecord(int32_t aSessionID, TQDBNavigationInfo& aInfo) {
  LBaseRecords->GetRecordBuffer(aSessionID, aInfo);
}

bool TQDBDiskTableNavigation::ReadStored(int32_t aSessionID, const TQDBPageItemID& aRecordID, uint8_t* aBuffer) {
  TQDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = aRecordID;
  info.RecordBuffer = aBuffer;
  LBaseRecords->GetRecordBuffer(aSessionID, info);
  return info.GetRecordResult == grrOK;
}

bool TQDBDiskTableNavigation::FirstEntryAfter(int32_t aSessionID, TQDBBTreeRecordIndex& aIndex,
                                              const uint8_t* aKeyRecord, const TQDBPageItemID& aRecordID,
                                              TQDBKeyPath& aPath) {
  TQDBPageItemID id;
  if (!aIndex.FindRecord(aSessionID, true, scGreaterEqual, aKeyRecord, id, &aPath)) return false;
  // Entries of equal keys stand in identifier order; step over those up to
  // the record's own identifier.
  TQDBMemPtr scratch = QDBMakeBuffer(LBaseRecords->RecordBufferSize);
  for (;;) {
    id = aIndex.GetRecordIDByIndexPosition(aSessionID, aPath);
    if (!ReadStored(aSessionID, id, scratch.get())) QDBRaise(20170, SQDBCannotRetrieveRecordForIndex);
    const int c = aIndex.CompareRecordBuffersByIndex(scratch.get(), aKeyRecord);
    if (c > 0 || (c == 0 && aRecordID < id)) return true;
    if (!aIndex.Tree().GetNextPosition(aSessionID, aPath)) return false;
  }
}

namespace {
// Whether every field the caller reads is a part of the index's key.
bool KeyHoldsFields(const TQDBRecordKeyRef& aKeyRef, const std::vector<int32_t>* aFields) {
  if (!aFields) return false;
  for (int32_t f : *aFields)
    if (!aKeyRef.HasField(f)) return false;
  return true;
}
}  // namespace

void TQDBDiskTableNavigation::GetIndexRecord(int32_t aSessionID, TQDBNavigationInfo& aInfo,
                                             TQDBIndexPositionCache& aCache) {
  if (aInfo.GetRecordMode == grmCurrent) QDBRaise(20053, SQDBInvalidGetRecordModeForIndex);
  TQDBBTreeRecordIndex& index = LIndexes->OpenIndex(aInfo.IndexID);
  TQDBBTree& tree = index.Tree();
  const bool next = aInfo.GetRecordMode == grmNext;
  aInfo.KeyOnly = false;
  // The entry the step lands on: its short key when known, else read.
  std::vector<uint8_t>& key = aCache.PathKey;
  TQDBKeyPath path;
  bool have = false, haveEntry = false;
  TQDBPageItemID id;
  const bool remembered = !aInfo.FirstPosition && !aInfo.LastPosition && aCache.HasPath(aInfo.IndexID, aInfo.RecordID) &&
                          key.size() == size_t(index.KeyRef().ShortKeySize);
  aCache.Clear();
  bool stepped = false, done = false;
  if (remembered) {
    // The current record's entry where the last step left it: when the
    // tree still holds it there, step from it without reading the record.
    path = aCache.Path;
    std::vector<uint8_t>& found = aCache.PathScratch;
    found.resize(key.size());
    if (index.StepRememberedPosition(aSessionID, path, key.data(), aInfo.RecordID, next, stepped, found.data(), id)) {
      done = true;
      have = haveEntry = stepped;
      if (stepped) key.swap(found);
    }
  }
  if (done) {
  } else if (aInfo.FirstPosition) {
    have = next && tree.GetFirstPosition(aSessionID, path);
  } else if (aInfo.LastPosition) {
    have = !next && tree.GetLastPosition(aSessionID, path);
  } else {
    TQDBMemPtr stored = QDBMakeBuffer(LBaseRecords->RecordBufferSize);
    if (ReadStored(aSessionID, aInfo.RecordID, stored.get())) {
      if (!index.GetIndexPosition(aSessionID, aInfo.RecordID, stored.get(), path)) {
        aInfo.GetRecordResult = grrError;
        return;
      }
      have = next ? tree.GetNextPosition(aSessionID, path) : tree.GetPriorPosition(aSessionID, path);
    } else if (aInfo.RecordBuffer) {
      // The record is gone: its old key and identifier still say where it
      // stood.
      if (FirstEntryAfter(aSessionID, index, aInfo.RecordBuffer, aInfo.RecordID, path))
        have = next || tree.GetPriorPosition(aSessionID, path);
      else
        have = !next && tree.GetLastPosition(aSessionID, path);
    } else {
      aInfo.GetRecordResult = grrError;
      return;
    }
  }
  if (!have) {
    aInfo.GetRecordResult = next ? grrEOF : grrBOF;
    aInfo.FirstPosition = !next;
    aInfo.LastPosition = next;
    return;
  }
  if (!haveEntry) {
    key.resize(size_t(index.KeyRef().ShortKeySize));
    index.ReadIndexEntry(aSessionID, path, key.data(), id);
  }
  // A record the key holds whole is taken from the entry when the caller
  // reads only the key's fields; otherwise the record is read.
  if (aInfo.RecordBuffer && KeyHoldsFields(index.KeyRef(), aInfo.NeededFields) &&
      index.KeyRef().RecordFromShortKey(key.data(), aInfo.RecordBuffer, size_t(LBaseRecords->RecordBufferSize),
                                        LFieldDefs->Count())) {
    aInfo.KeyOnly = true;
  } else {
    TQDBNavigationInfo read;
    read.GetRecordMode = grmCurrent;
    read.RecordID = id;
    read.RecordBuffer = aInfo.RecordBuffer;
    LBaseRecords->GetRecordBuffer(aSessionID, read);
    if (read.GetRecordResult != grrOK) QDBRaise(20170, SQDBCannotRetrieveRecordForIndex);
  }
  aInfo.RecordID = id;
  aInfo.FirstPosition = aInfo.LastPosition = false;
  aInfo.GetRecordResult = grrOK;
  aCache.IndexID = aInfo.IndexID;
  aCache.RecordID = id;
  aCache.TableState = LBaseRecords->TableState;
  aCache.Path = path;
  aCache.PathIndexID = aInfo.IndexID;
  aCache.PathRecordID = id;
}

int64_t TQDBDiskTableNavigation::GetPhysicalPositionCount(int32_t aSessionID) {
  return LRecords->GetPositionCount(aSessionID);
}
int64_t TQDBDiskTableNavigation::RecordIDToPosition(const TQDBPageItemID& aRecordID) {
  return LRecords->GetRecordPosition(aRecordID);
}
TQDBPageItemID TQDBDiskTableNavigation::PositionToRecordID(int64_t aPosition) {
  return LRecords->GetRecordIDByPosition(aPosition);
}
int64_t TQDBDiskTableNavigation::GetPhysicalRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) {
  int64_t recNo = -1;
  LRecords->GetRecNo(aSessionID, aRecordID, recNo);
  return recNo;
}
TQDBPageItemID TQDBDiskTableNavigation::GetRecordIDByPhysicalRecNo(int32_t aSessionID, int64_t aRecNo) {
  TQDBPageItemID id;
  LRecords->SetRecNo(aSessionID, id, aRecNo);
  return id;
}
int64_t TQDBDiskTableNavigation::GetApproximateRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) {
  return LBaseRecords->GetApproximateRecNo(aSessionID, aRecordID);
}

namespace {
// True while aInfo still describes aDef over aFields: same name, flags and
// columns (each column's field still carries the column's field name, so a
// renamed, dropped or reordered field is noticed).
bool StillDescribes(const TQDBCursorIndexInfo& aInfo, const TQDBIndexDef& aDef, const TQDBFieldDefs& aFields) {
  if (aInfo.Name != aDef.Name() || aInfo.Unique != aDef.Unique || aInfo.Primary != aDef.Primary ||
      aInfo.Temporary != aDef.Temporary || aInfo.Columns.size() != aDef.IndexColumns.size())
    return false;
  for (size_t i = 0; i < aInfo.Columns.size(); ++i) {
    const TQDBCursorKeyColumn& have = aInfo.Columns[i];
    const TQDBIndexColumn& col = aDef.IndexColumns[i];
    if (have.FieldNo < 0 || have.FieldNo >= aFields.Count() || have.Descending != col.Descending ||
        have.CaseInsensitive != col.CaseInsensitive || !QDBSameName(aFields[have.FieldNo].Name(), col.FieldName))
      return false;
  }
  return true;
}
}  // namespace

const TQDBCursorIndexInfo* TQDBDiskTableNavigation::FindIndexInfo(int32_t aIndexID) {
  TQDBIndexDef* def = LIndexes->IndexDefs().GetDefByObjectId(aIndexID);
  if (!def) {
    FIndexInfos.erase(aIndexID);
    return nullptr;
  }
  // Definitions change under the table (a renamed field, a rebuilt
  // temporary index): the cached description is checked against the
  // definition on every call and rebuilt when it no longer fits.
  TQDBBTreeRecordIndex& index = LIndexes->OpenIndex(aIndexID);
  TQDBCursorIndexInfo& info = FIndexInfos[aIndexID];
  if (info.IndexID == aIndexID && StillDescribes(info, *def, *LFieldDefs)) {
    info.EntrySize = int32_t(index.Tree().LeafEntrySize());
    return &info;
  }
  info = TQDBCursorIndexInfo{};
  info.Name = def->Name();
  info.Unique = def->Unique;
  info.Primary = def->Primary;
  info.Temporary = def->Temporary;
  for (const TQDBIndexColumn& col : def->IndexColumns) {
    const int32_t fieldNo = LFieldDefs->IndexOf(col.FieldName);
    if (fieldNo < 0) {
      FIndexInfos.erase(aIndexID);
      QDBRaise(30027, SQDBFieldNotFound, {col.FieldName});
    }
    info.Columns.push_back({fieldNo, col.Descending, col.CaseInsensitive});
  }
  info.EntrySize = int32_t(index.Tree().LeafEntrySize());
  info.IndexID = aIndexID;
  return &info;
}

int32_t TQDBDiskTableNavigation::FindIndexIDByName(const std::string& aName) {
  TQDBIndexDef* def = LIndexes->IndexDefs().GetIndexDefByName(aName);
  return def ? def->ObjectID : -1;
}

std::vector<int32_t> TQDBDiskTableNavigation::GetIndexIDs() {
  std::vector<int32_t> ids;
  TQDBIndexDefs& defs = LIndexes->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) ids.push_back(defs[i].ObjectID);
  return ids;
}

int64_t TQDBDiskTableNavigation::GetIndexEntryCount(int32_t, int32_t) {
  // Every index holds one entry per record.
  return LBaseRecords->RecordCount;
}

int64_t TQDBDiskTableNavigation::GetIndexRecNo(int32_t aSessionID, int32_t aIndexID, const uint8_t* aRecordBuffer,
                                               const TQDBPageItemID& aRecordID, bool& aExists) {
  TQDBBTreeRecordIndex& index = LIndexes->OpenIndex(aIndexID);
  const int64_t recNo = index.GetRecNoByRecordID(aSessionID, aRecordID, aRecordBuffer);
  aExists = recNo > 0;
  if (aExists) return recNo;
  TQDBKeyPath path;
  if (FirstEntryAfter(aSessionID, index, aRecordBuffer, aRecordID, path)) return index.Tree().GetRecNo(aSessionID, path);
  return LBaseRecords->RecordCount + 1;
}

TQDBPageItemID TQDBDiskTableNavigation::GetIndexRecordIDByRecNo(int32_t aSessionID, int32_t aIndexID, int64_t aRecNo) {
  return LIndexes->OpenIndex(aIndexID).GetRecordIDByRecNo(aSessionID, aRecNo);
}

bool TQDBDiskTableNavigation::FindIndexEntry(int32_t aSessionID, int32_t aIndexID, bool aFirst,
                                             TQDBSearchCondition aCondition, const uint8_t* aKeyRecordBuffer,
                                             int32_t aKeyFieldCount, bool, TQDBPageItemID& aRecordID,
                                             int64_t* aRecNo) {
  LFoundIndex = nullptr;
  TQDBBTreeRecordIndex& index = LIndexes->OpenIndex(aIndexID);
  // The key record fills only its first aKeyFieldCount columns; the others
  // must not take part in the comparison.
  TQDBRecordKeyRef& keyRef = index.KeyRef();
  TQDBKeyPath path;
  bool found;
  {
    TQDBRestore<int32_t> compared(keyRef.CompareFieldCount);
    if (aKeyFieldCount > 0 && aKeyFieldCount < keyRef.CompareFieldCount) keyRef.CompareFieldCount = aKeyFieldCount;
    found = index.FindRecord(aSessionID, aFirst, aCondition, aKeyRecordBuffer, aRecordID, &path);
  }
  if (found && aRecNo) *aRecNo = index.Tree().GetRecNo(aSessionID, path);
  if (found) {
    LFoundIndex = &index;
    FFoundRecordID = aRecordID;
  }
  return found;
}

bool TQDBDiskTableNavigation::TakeFoundRecord(const TQDBPageItemID& aRecordID, uint8_t* aBuffer, size_t aBufferSize) {
  TQDBBTreeRecordIndex* index = LFoundIndex;
  LFoundIndex = nullptr;
  if (!index || !(FFoundRecordID == aRecordID)) return false;
  const TQDBRecordKeyRef& keyRef = index->KeyRef();
  if (!(keyRef.LastReadRecordID == aRecordID) || keyRef.LastReadRecord().size() != aBufferSize) return false;
  std::memcpy(aBuffer, keyRef.LastReadRecord().data(), aBufferSize);
  return true;
}

int32_t TQDBDiskTableNavigation::DiskRecordSize() { return int32_t(LRecords->DiskRecordBufferSize()); }
