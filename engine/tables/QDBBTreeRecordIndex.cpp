// Record indexes: a table index over the B-tree (see QDBBTree.h).
#include "QDBBTree.h"

#include <algorithm>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

// ---------------------------------------------------------------------------
// Record indexes

namespace {
struct TRef6 {
  uint8_t B[6];
  explicit TRef6(const TQDBPageItemID& aID) {
    QDBPutI32(B, aID.PageNo);
    QDBPutU16(B + 4, aID.PageItemNo);
  }
};
TQDBPageItemID IdOf(const uint8_t* r) { return TQDBPageItemID{QDBGetI32(r), QDBGetU16(r + 4)}; }

// Sets the key reference's record link for one operation.
struct TRecordLink {
  TQDBRecordKeyRef& K;
  TRecordLink(TQDBRecordKeyRef& aKey, const uint8_t* aRecord) : K(aKey) { K.LRecordBuffer = aRecord; }
  ~TRecordLink() { K.LRecordBuffer = nullptr; }
};
}  // namespace

TQDBBTreeRecordIndex::TQDBBTreeRecordIndex(TQDBPageManager* aPageManager, const TQDBFieldDefs* aFieldDefs,
                                           TQDBRecordReader aReader)
    : LFieldDefs(aFieldDefs), FTree(aPageManager, &FKeyRef) {
  FKeyRef.RecordReader = std::move(aReader);
}

void TQDBBTreeRecordIndex::CreateIndex(int32_t aSessionID, TQDBIndexDef& aIndexDef) {
  FKeyRef.Build(aIndexDef, LFieldDefs);
  FTree.CreateRoot(aSessionID);
  aIndexDef.RootPageNo = FTree.RootPageNo();
  FIndexDef.Assign(aIndexDef);
}

void TQDBBTreeRecordIndex::OpenIndex(const TQDBIndexDef& aIndexDef) {
  if (aIndexDef.RootPageNo < 0) QDBRaise(20119, SQDBInvalidPageNumber);
  FKeyRef.Build(aIndexDef, LFieldDefs);
  FTree.SetRootPageNo(aIndexDef.RootPageNo);
  FIndexDef.Assign(aIndexDef);
}

void TQDBBTreeRecordIndex::DropIndex(int32_t aSessionID) {
  if (FTree.RootPageNo() < 0) QDBRaise(20120, SQDBInvalidPageNumber);
  FTree.FreeAllPages(aSessionID, false);
  FIndexDef.RootPageNo = -1;
}

void TQDBBTreeRecordIndex::EmptyIndex(int32_t aSessionID) {
  if (FTree.RootPageNo() < 0) QDBRaise(20121, SQDBInvalidPageNumber);
  FTree.FreeAllPages(aSessionID, true);
}

const uint8_t* TQDBBTreeRecordIndex::ShortKey(const uint8_t* aRecordBuffer) {
  FKeyBuffer.resize(size_t(FKeyRef.ShortKeySize));
  FKeyRef.BuildShortKey(aRecordBuffer, FKeyBuffer.data());
  return FKeyBuffer.data();
}

void TQDBBTreeRecordIndex::InsertRecord(int32_t aSessionID, const uint8_t* aRecordBuffer,
                                        const TQDBPageItemID& aRecordID) {
  TRecordLink link(FKeyRef, aRecordBuffer);
  const uint8_t* k = ShortKey(aRecordBuffer);
  TRef6 r(aRecordID);
  FTree.InsertEntry(aSessionID, k, r.B);
}

void TQDBBTreeRecordIndex::DeleteRecord(int32_t aSessionID, const uint8_t* aRecordBuffer,
                                        const TQDBPageItemID& aRecordID) {
  TRecordLink link(FKeyRef, aRecordBuffer);
  const uint8_t* k = ShortKey(aRecordBuffer);
  TRef6 r(aRecordID);
  if (!FTree.DeleteEntry(aSessionID, k, r.B)) QDBRaise(20027, SQDBIndexErrorCannot);
}

void TQDBBTreeRecordIndex::UpdateRecord(int32_t aSessionID, const uint8_t* aOldRecordBuffer,
                                        const uint8_t* aNewRecordBuffer, const TQDBPageItemID& aRecordID,
                                        bool aBeforeNewRecordIsStored) {
  if (CompareRecordBuffersByIndex(aOldRecordBuffer, aNewRecordBuffer) == 0) return;
  if (aBeforeNewRecordIsStored) {
    TRecordLink link(FKeyRef, aOldRecordBuffer);
    const uint8_t* k = ShortKey(aOldRecordBuffer);
    TRef6 r(aRecordID);
    if (!FTree.DeleteEntry(aSessionID, k, r.B)) QDBRaise(20250, SQDBIndexErrorCannot);
  } else {
    InsertRecord(aSessionID, aNewRecordBuffer, aRecordID);
  }
}

bool TQDBBTreeRecordIndex::KeyExists(int32_t aSessionID, const uint8_t* aRecordBuffer,
                                     const TQDBPageItemID& aExceptRecordID) {
  TRecordLink link(FKeyRef, aRecordBuffer);
  const uint8_t* k = ShortKey(aRecordBuffer);
  TQDBKeyPath path;
  if (!FTree.FindByCondition(aSessionID, true, path, scEqual, k, true)) return false;
  std::vector<uint8_t> ek(size_t(FKeyRef.ShortKeySize));
  uint8_t er[6];
  do {
    FTree.ReadEntry(aSessionID, path, ek.data(), er);
    if (FKeyRef.CompareShortKeys(k, ek.data(), er, nullptr, aSessionID, true) != 0) return false;
    if (aExceptRecordID.PageNo < 0 || IdOf(er) != aExceptRecordID) return true;
  } while (FTree.GetNextPosition(aSessionID, path));
  return false;
}

bool TQDBBTreeRecordIndex::CanInsertRecord(int32_t aSessionID, const uint8_t* aRecordBuffer) {
  if (!FIndexDef.Unique && !FIndexDef.Primary) return true;
  return !KeyExists(aSessionID, aRecordBuffer, TQDBPageItemID{});
}

bool TQDBBTreeRecordIndex::CanUpdateRecord(int32_t aSessionID, const uint8_t* aOldRecordBuffer,
                                           const uint8_t* aNewRecordBuffer) {
  if (CompareRecordBuffersByIndex(aOldRecordBuffer, aNewRecordBuffer) == 0) return true;
  return CanInsertRecord(aSessionID, aNewRecordBuffer);
}

bool TQDBBTreeRecordIndex::FindRecord(int32_t aSessionID, bool aFirst, TQDBSearchCondition aCondition,
                                      const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID, TQDBKeyPath* aPath) {
  TRecordLink link(FKeyRef, aRecordBuffer);
  FKeyRef.LastReadRecordID = TQDBPageItemID{};
  const uint8_t* k = ShortKey(aRecordBuffer);
  TQDBKeyPath path;
  uint8_t r[6];
  if (!FTree.FindByCondition(aSessionID, aFirst, path, aCondition, k, true, r)) return false;
  aRecordID = IdOf(r);
  if (aPath) *aPath = path;
  return true;
}

bool TQDBBTreeRecordIndex::GetIndexPosition(int32_t aSessionID, const TQDBPageItemID& aRecordID,
                                            const uint8_t* aRecordBuffer, TQDBKeyPath& aPath) {
  TRecordLink link(FKeyRef, aRecordBuffer);
  const uint8_t* k = ShortKey(aRecordBuffer);
  TRef6 r(aRecordID);
  return FTree.FindEntry(aSessionID, k, r.B, aPath, true);
}

TQDBPageItemID TQDBBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t aSessionID, const TQDBKeyPath& aPath) {
  uint8_t r[6];
  FTree.ReadEntry(aSessionID, aPath, nullptr, r);
  return IdOf(r);
}

void TQDBBTreeRecordIndex::ReadIndexEntry(int32_t aSessionID, const TQDBKeyPath& aPath, uint8_t* aKey,
                                          TQDBPageItemID& aRecordID) {
  uint8_t r[6];
  FTree.ReadEntry(aSessionID, aPath, aKey, r);
  aRecordID = IdOf(r);
}

bool TQDBBTreeRecordIndex::StepRememberedPosition(int32_t aSessionID, TQDBKeyPath& aPath, const uint8_t* aKey,
                                                  const TQDBPageItemID& aRecordID, bool aForward, bool& aStepped,
                                                  uint8_t* aFoundKey, TQDBPageItemID& aFoundRecordID) {
  const TRef6 ref(aRecordID);
  uint8_t found[6];
  if (!FTree.StepRememberedPosition(aSessionID, aPath, aKey, aForward, aStepped, aFoundKey, found, ref.B))
    return false;
  if (aStepped) aFoundRecordID = IdOf(found);
  return true;
}

int64_t TQDBBTreeRecordIndex::GetRecNoByRecordID(int32_t aSessionID, const TQDBPageItemID& aRecordID,
                                                 const uint8_t* aRecordBuffer) {
  TQDBKeyPath path;
  if (!GetIndexPosition(aSessionID, aRecordID, aRecordBuffer, path)) return -1;
  return FTree.GetRecNo(aSessionID, path);
}

TQDBPageItemID TQDBBTreeRecordIndex::GetRecordIDByRecNo(int32_t aSessionID, int64_t aRecNo) {
  TQDBKeyPath path;
  FTree.GetPositionByRecNo(aSessionID, aRecNo, path);
  return GetRecordIDByIndexPosition(aSessionID, path);
}

int TQDBBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* aBuffer1, const uint8_t* aBuffer2,
                                                      int32_t aIndexFieldCount) {
  std::vector<uint8_t> a(size_t(FKeyRef.FullKeySize)), b(size_t(FKeyRef.FullKeySize));
  FKeyRef.BuildFullKey(aBuffer1, a.data());
  FKeyRef.BuildFullKey(aBuffer2, b.data());
  const int32_t saved = FKeyRef.CompareFieldCount;
  if (aIndexFieldCount >= 0) FKeyRef.CompareFieldCount = std::min(aIndexFieldCount, saved);
  const int c = FKeyRef.CompareFullKeys(a.data(), b.data());
  FKeyRef.CompareFieldCount = saved;
  return c;
}

int32_t TQDBBTreeRecordIndex::GetMaxEntriesPerPage() const {
  return int32_t(FTree.PageManager()->PageDataSize()) / (FKeyRef.ShortKeySize + 4);
}
