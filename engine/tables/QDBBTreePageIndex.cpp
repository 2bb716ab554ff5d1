// The page directories of a table: the B-tree page indexes of record and BLOB pages (see QDBBTree.h).
#include "QDBBTree.h"

#include <algorithm>
#include <climits>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

// ---------------------------------------------------------------------------
// Page keys

TQDBPageKeyRef::TQDBPageKeyRef() {
  // A page key is the bare four-byte page number, without the NULL flag byte that starts each part
  // of a record key, so its size is 4 where a 32-bit record key part takes 5. Nothing is cut,
  // which is why the short and full sizes are equal.
  FastKind = fkBareInt32;
  ShortKeySize = FullKeySize = 4;
  // The reference holds no record address here, just the 16-bit figure kept for the page. The
  // two-byte buffers used throughout the page index methods depend on this size.
  ReferenceSize = 2;
  CompareFieldCount = 1;
  // One entry per page: the lookups below pass a null reference and rely on the page number alone
  // to pick the entry.
  UniqueKeys = true;
  SetPartCount(1);
  Parts[0].ShortSize = Parts[0].FullSize = 4;
  Parts[0].DataType = bftSignedInt32;
}

// The whole key is always present, so the references, the session and the permission to use full
// keys play no part in the order.
int TQDBPageKeyRef::CompareShortKeys(const uint8_t* k1, const uint8_t* k2, const uint8_t*, const uint8_t*, int32_t,
                                     bool) {
  const int32_t a = QDBGetI32(k1), b = QDBGetI32(k2);
  // The numbers are compared rather than subtracted, because the difference of two distant signed
  // values could overflow.
  return a == b ? 0 : (a < b ? -1 : 1);
}

int TQDBPageKeyRef::CompareFullKeys(const uint8_t* k1, const uint8_t* k2) {
  // Both key forms are the same four bytes, so the short comparison serves; the null references
  // and the session number passed here are ignored by it.
  return CompareShortKeys(k1, k2, nullptr, nullptr, -2, false);
}

// ---------------------------------------------------------------------------
// Page indexes

TQDBBTreePageIndex::TQDBBTreePageIndex(TQDBPageManager* aPageManager)
    : LPageManager(aPageManager), FTree(aPageManager, &FKeyRef) {}

TQDBBTreePageIndex::~TQDBBTreePageIndex() = default;

void TQDBBTreePageIndex::CreateIndex(int32_t aSessionID) {
  IndexReset();
  FTree.CreateRoot(aSessionID);
}

void TQDBBTreePageIndex::DropIndex(int32_t aSessionID) {
  IndexReset();
  // Dropping an index that has no root is a quiet no-op, whereas EmptyIndex raises an error for
  // the same state.
  if (FTree.RootPageNo() < 0) return;
  FTree.FreeAllPages(aSessionID, false);
}

void TQDBBTreePageIndex::EmptyIndex(int32_t aSessionID) {
  IndexReset();
  if (FTree.RootPageNo() < 0) QDBRaise(20105, SQDBInvalidPageNumber);
  FTree.FreeAllPages(aSessionID, true);
}

void TQDBBTreePageIndex::OpenIndex(int32_t aRootPageNo) {
  IndexReset();
  FTree.SetRootPageNo(aRootPageNo);
}

namespace {
// Encodes a page number as QDBGetI32 reads it back in the comparison, so searches and stored keys
// share one layout.
struct TPageKey {
  uint8_t B[4];
  explicit TPageKey(int32_t aPageNo) { QDBPutI32(B, aPageNo); }
};
}  // namespace

// On failure aValue keeps its old content. A caller that wants to change the figure passes
// aPosition and hands it to SetFigureAt, which saves a second search.
bool TQDBBTreePageIndex::FindPageEntry(int32_t aSessionID, int32_t aPageNo, uint16_t& aValue,
                                       TQDBKeyPath* aPosition) {
  TPageKey k(aPageNo);
  TQDBKeyPath local;
  TQDBKeyPath& path = aPosition ? *aPosition : local;
  uint8_t r[2];
  if (!FTree.FindEntry(aSessionID, k.B, nullptr, path, false, r)) return false;
  aValue = QDBGetU16(r);
  return true;
}

// Overwrites the figure at a position without looking at the key there, so the position must come
// from a search of this tree with no insert or delete since.
void TQDBBTreePageIndex::SetFigureAt(int32_t aSessionID, const TQDBKeyPath& aPosition, uint16_t aValue) {
  uint8_t r[2];
  QDBPutU16(r, aValue);
  FTree.UpdateReference(aSessionID, aPosition, r);
}

void TQDBBTreePageIndex::InsertPageEntry(int32_t aSessionID, int32_t aPageNo, uint16_t aValue) {
  TPageKey k(aPageNo);
  uint8_t r[2];
  QDBPutU16(r, aValue);
  FTree.InsertEntry(aSessionID, k.B, r);
}

// Replaces the figure instead of adding to it, and returns false without inserting when the page
// is not listed.
bool TQDBBTreePageIndex::UpdatePageEntry(int32_t aSessionID, int32_t aPageNo, uint16_t aValue) {
  TPageKey k(aPageNo);
  TQDBKeyPath path;
  if (!FTree.FindEntry(aSessionID, k.B, nullptr, path, false)) return false;
  uint8_t r[2];
  QDBPutU16(r, aValue);
  FTree.UpdateReference(aSessionID, path, r);
  return true;
}

bool TQDBBTreePageIndex::DeletePageEntry(int32_t aSessionID, int32_t aPageNo) {
  TPageKey k(aPageNo);
  TQDBKeyPath path;
  uint8_t r[2];
  // The search also fetches the stored figure, because the tree's delete is given the key together
  // with its reference.
  if (!FTree.FindEntry(aSessionID, k.B, nullptr, path, false, r)) return false;
  return FTree.DeleteEntry(aSessionID, k.B, r);
}

namespace {
void ReadPageEntry(TQDBBTree& aTree, int32_t aSessionID, const TQDBKeyPath& aPath, int32_t& aPageNo, uint16_t& aValue) {
  uint8_t k[4], r[2];
  aTree.ReadEntry(aSessionID, aPath, k, r);
  aPageNo = QDBGetI32(k);
  aValue = QDBGetU16(r);
}
}  // namespace

bool TQDBBTreePageIndex::GetFirstEntry(int32_t aSessionID, int32_t& aPageNo, uint16_t& aValue,
                                       TQDBKeyPath* aPosition) {
  TQDBKeyPath path;
  if (!FTree.GetFirstPosition(aSessionID, path)) {
    // An empty directory also clears the caller's position, so that a later step does not start
    // from a stale place.
    if (aPosition) aPosition->Clear();
    return false;
  }
  ReadPageEntry(FTree, aSessionID, path, aPageNo, aValue);
  if (aPosition) *aPosition = path;
  return true;
}

bool TQDBBTreePageIndex::GetLastEntry(int32_t aSessionID, int32_t& aPageNo, uint16_t& aValue,
                                      TQDBKeyPath* aPosition) {
  TQDBKeyPath path;
  if (!FTree.GetLastPosition(aSessionID, path)) {
    if (aPosition) aPosition->Clear();
    return false;
  }
  ReadPageEntry(FTree, aSessionID, path, aPageNo, aValue);
  if (aPosition) *aPosition = path;
  return true;
}

namespace {
// One step of the page directory in either direction: from a remembered
// position when it still names the current page's entry, else by a search
// for the nearest greater / lower page.
bool StepPageEntry(TQDBBTree& aTree, int32_t aSessionID, int32_t aCurrentPageNo, bool aForward, int32_t& aPageNo,
                   uint16_t& aValue, TQDBKeyPath* aPosition) {
  TPageKey k(aCurrentPageNo);
  if (aPosition && aPosition->Count > 0) {
    uint8_t key[4], ref[2];
    bool stepped = false;
    // A false result means the position no longer names the current page's entry, and the search
    // below takes over. With pages 3, 7 and 9 and current page 7, a forward step gives 9 either
    // way, even if the entry of 7 has been deleted meanwhile.
    if (aTree.StepRememberedPosition(aSessionID, *aPosition, k.B, aForward, stepped, key, ref)) {
      // The position was good but there is no entry beyond it: this is the end of the directory,
      // and a search would find nothing more.
      if (!stepped) {
        aPosition->Clear();
        return false;
      }
      aPageNo = QDBGetI32(key);
      aValue = QDBGetU16(ref);
      return true;
    }
  }
  TQDBKeyPath path;
  // The condition is strict, so the current page itself is not returned and need not be listed any
  // more.
  if (!aTree.FindByCondition(aSessionID, aForward, path, aForward ? scGreater : scLower, k.B, false)) {
    if (aPosition) aPosition->Clear();
    return false;
  }
  ReadPageEntry(aTree, aSessionID, path, aPageNo, aValue);
  if (aPosition) *aPosition = path;
  return true;
}
}  // namespace

bool TQDBBTreePageIndex::GetNextEntry(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo, uint16_t& aValue,
                                      TQDBKeyPath* aPosition) {
  return StepPageEntry(FTree, aSessionID, aCurrentPageNo, true, aPageNo, aValue, aPosition);
}

bool TQDBBTreePageIndex::GetPriorEntry(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo,
                                       uint16_t& aValue, TQDBKeyPath* aPosition) {
  return StepPageEntry(FTree, aSessionID, aCurrentPageNo, false, aPageNo, aValue, aPosition);
}

void TQDBBTreePageIndex::ForEachEntry(int32_t aSessionID,
                                      const std::function<bool(int32_t aPageNo, uint16_t aValue)>& aVisit) {
  FTree.ForEachEntry(aSessionID, [&](const uint8_t* k, const uint8_t* r) { return aVisit(QDBGetI32(k), QDBGetU16(r)); });
}

int32_t TQDBBTreePageIndex::GetEntryCount(int32_t aSessionID) { return int32_t(FTree.GetEntryCount(aSessionID)); }

int64_t TQDBBTreePageIndex::GetValueSum(int32_t aSessionID) {
  // The figures are 16-bit but their total over many pages is not, hence the wider sum.
  int64_t s = 0;
  ForEachEntry(aSessionID, [&](int32_t, uint16_t v) {
    s += v;
    return true;
  });
  return s;
}

bool TQDBBTreePageIndex::FindPageWithRoom(int32_t aSessionID, const std::function<bool(uint16_t)>& aHasRoom,
                                          int32_t& aPageNo) {
  TQDBKeyPath path;
  // The last leaf page from its last entry backwards, then the first leaf
  // page forwards; each page is read once.
  const auto visit = [&](const uint8_t* aKey, const uint8_t* aReference) {
    // False means "go on" here, the opposite of the ForEachEntry visitors, where false ends the
    // walk.
    if (!aHasRoom(QDBGetU16(aReference))) return false;
    aPageNo = QDBGetI32(aKey);
    return true;
  };
  // At most two leaf pages are examined, so a false result does not prove that no page in between
  // has room; it bounds the cost of a search in a large directory.
  if (!FTree.GetLastPosition(aSessionID, path)) return false;
  const int32_t lastLeaf = path.Leaf().PageNo;
  if (FTree.ScanLeaf(aSessionID, path, false, visit)) return true;
  // When the first leaf is also the last one, it has been scanned already.
  if (!FTree.GetFirstPosition(aSessionID, path) || path.Leaf().PageNo == lastLeaf) return false;
  return FTree.ScanLeaf(aSessionID, path, true, visit);
}

// --- record pages

bool TQDBBTreeRecordPageIndex::FindPageForNewRecord(int32_t aSessionID, int32_t& aPageNo) {
  const int32_t m = FMaxRecordsOnPage;
  // The figure of a record page is its record count. With a maximum of 10, a page holding 9
  // qualifies and one holding 10 does not.
  return FindPageWithRoom(aSessionID, [m](uint16_t v) { return int32_t(v) < m; }, aPageNo);
}

// Limits are checked before the index is changed, so a refused addition leaves the figure as it
// was. With a maximum of 10 and a figure of 8, adding 2 stores 10 and adding 3 raises the error.
void TQDBBTreeRecordPageIndex::AddRecord(int32_t aSessionID, int32_t aPageNo, int32_t aAddCount) {
  uint16_t v;
  TQDBKeyPath at;
  if (!FindPageEntry(aSessionID, aPageNo, v, &at)) {
    if (aAddCount > FMaxRecordsOnPage || aAddCount > 0xFFFF) QDBRaise(20106, SQDBCannotAddDataItemToPage);
    InsertPageEntry(aSessionID, aPageNo, uint16_t(aAddCount));
    return;
  }
  if (int32_t(v) + aAddCount > FMaxRecordsOnPage || int32_t(v) + aAddCount > 0xFFFF)
    QDBRaise(20106, SQDBCannotAddDataItemToPage);
  SetFigureAt(aSessionID, at, uint16_t(v + aAddCount));
}

// aNewItemCount is the number of records left on the page, not the number removed. A page with
// none left loses its entry.
void TQDBBTreeRecordPageIndex::DeleteRecord(int32_t aSessionID, int32_t aPageNo, int32_t aNewItemCount) {
  if (aNewItemCount <= 0) {
    if (!DeletePageEntry(aSessionID, aPageNo)) QDBRaise(20027, SQDBIndexErrorCannot);
    return;
  }
  // The cap keeps the conversion from wrapping: 65536 would otherwise be stored as 0.
  if (!UpdatePageEntry(aSessionID, aPageNo, uint16_t(std::min(aNewItemCount, 0xFFFF))))
    QDBRaise(20027, SQDBIndexErrorCannot);
}

bool TQDBBTreeRecordPageIndex::GetFirstRecordPage(int32_t aSessionID, int32_t& aPageNo, TQDBKeyPath* aPosition) {
  uint16_t v;
  return GetFirstEntry(aSessionID, aPageNo, v, aPosition);
}

bool TQDBBTreeRecordPageIndex::GetLastRecordPage(int32_t aSessionID, int32_t& aPageNo, TQDBKeyPath* aPosition) {
  uint16_t v;
  return GetLastEntry(aSessionID, aPageNo, v, aPosition);
}

bool TQDBBTreeRecordPageIndex::GetNextRecordPage(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo,
                                                 TQDBKeyPath* aPosition) {
  uint16_t v;
  return GetNextEntry(aSessionID, aCurrentPageNo, aPageNo, v, aPosition);
}

bool TQDBBTreeRecordPageIndex::GetPriorRecordPage(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo,
                                                  TQDBKeyPath* aPosition) {
  uint16_t v;
  return GetPriorEntry(aSessionID, aCurrentPageNo, aPageNo, v, aPosition);
}

void TQDBBTreeRecordPageIndex::GetRecordByRecNo(int32_t aSessionID, int32_t& aPageNo, int32_t& aRecNoOnPage,
                                                int64_t aRecNo) {
  int64_t sum = 0;
  bool found = false;
  ForEachEntry(aSessionID, [&](int32_t no, uint16_t v) {
    // Record numbers start at 1 and places on a page at 0. If page 4 holds 3 records and page 7
    // holds 5, record 5 fails 4 < 3, then passes 4 < 8, giving page 7 and place 5 - 1 - 3 = 1.
    if (aRecNo - 1 < sum + v) {
      aPageNo = no;
      aRecNoOnPage = int32_t(aRecNo - 1 - sum);
      found = true;
      return false;
    }
    sum += v;
    return true;
  });
  // A number below 1 passes the test at the first entry and sets found, so it has to be refused
  // separately.
  if (!found || aRecNo < 1) QDBRaise(20113, SQDBCannotSetRecNoGreaterThanRecordCount);
}

void TQDBBTreeRecordPageIndex::GetRecNoByRecord(int32_t aSessionID, int32_t aPageNo, int64_t& aRecNo,
                                                int32_t aRecNoOnPage) {
  int64_t sum = 0;
  ForEachEntry(aSessionID, [&](int32_t no, uint16_t v) {
    // The sum covers the pages before aPageNo, which relies on the walk going in ascending page
    // order. This inverts GetRecordByRecNo: 3 records before page 7 and place 1 give 3 + 1 + 1 =
    // 5.
    if (no >= aPageNo) return false;
    sum += v;
    return true;
  });
  aRecNo = sum + aRecNoOnPage + 1;
}

void TQDBBTreeRecordPageIndex::Validate(int32_t aSessionID, int64_t aStoredRecordCount) {
  const int64_t sum = GetValueSum(aSessionID);
  if (sum != aStoredRecordCount)
    QDBRaise(20292, SQDBInvalidTableRecordPageIndexOrMostUpdated, {sum, aStoredRecordCount});
}

// --- BLOB pages

namespace {
// The smallest item a page can take: the item header and one byte.
constexpr int32_t kSmallestItem = 22 + 1;
}  // namespace

// The next FindPageForNewBlob rebuilds the summary from the index.
void TQDBBTreeBlobPageIndex::ForgetRoomSummary() {
  FRoom.clear();
  FRoomBuilt = false;
}

// A negative old figure means the page was not listed before, and a negative new one that it is
// listed no longer. Without a built summary there is nothing to keep up, since the build reads the
// index's current figures.
void TQDBBTreeBlobPageIndex::NoteTaken(int32_t aPageNo, int32_t aOldTaken, int32_t aNewTaken) {
  if (!FRoomBuilt) return;
  // The set is ordered by room and then page, so an entry can only be removed by its exact old
  // room.
  if (aOldTaken >= 0) FRoom.erase({RoomFor(aOldTaken), aPageNo});
  // Room must exceed the item size, so a page whose room is just kSmallestItem cannot take even
  // the smallest item and is left out.
  if (aNewTaken >= 0 && RoomFor(aNewTaken) > kSmallestItem) FRoom.insert({RoomFor(aNewTaken), aPageNo});
}

void TQDBBTreeBlobPageIndex::BuildRoomSummary(int32_t aSessionID) {
  FRoom.clear();
  // The flag is set again only after the whole walk, so an exception during it leaves the summary
  // marked as not built.
  FRoomBuilt = false;
  ForEachEntry(aSessionID, [&](int32_t aPageNo, uint16_t aTaken) {
    if (RoomFor(aTaken) > kSmallestItem) FRoom.insert({RoomFor(aTaken), aPageNo});
    return true;
  });
  FRoomBuilt = true;
}

bool TQDBBTreeBlobPageIndex::FindPageForNewBlob(int32_t aSessionID, int32_t aBlobSize, int32_t& aPageNo,
                                                int32_t* aTaken) {
  if (!FRoomBuilt) BuildRoomSummary(aSessionID);
  // A page qualifies when taken + size < D - 2, that is room > size.
  for (;;) {
    // Finds the tightest fit, and the lowest page number among equals. With entries (40, 9), (100,
    // 3) and (100, 5), a size of 40 searches from 41 and gets page 3.
    auto it = FRoom.lower_bound({aBlobSize + 1, INT32_MIN});
    if (it == FRoom.end()) return false;
    // Both values are copied because the iterator is no longer valid after the erase below, while
    // the page number is still needed.
    const int32_t pageNo = it->second, room = it->first;
    uint16_t taken;
    const bool listed = FindPageEntry(aSessionID, pageNo, taken);
    if (listed && RoomFor(taken) == room) {
      aPageNo = pageNo;
      if (aTaken) *aTaken = taken;
      return true;
    }
    // The summary was behind the index: the entry takes the index's figure
    // (or goes) and the search looks again. A corrected entry is accepted
    // or passed over when met again, so the loop ends.
    FRoom.erase(it);
    if (listed && RoomFor(taken) > kSmallestItem) FRoom.insert({RoomFor(taken), pageNo});
  }
}

void TQDBBTreeBlobPageIndex::AddBlob(int32_t aSessionID, int32_t aBlobSize, int32_t aPageNo) {
  uint16_t v;
  TQDBKeyPath at;
  if (!FindPageEntry(aSessionID, aPageNo, v, &at)) {
    if (aBlobSize < 0 || aBlobSize > 0xFFFF) QDBRaise(20106, SQDBCannotAddDataItemToPage);
    InsertPageEntry(aSessionID, aPageNo, uint16_t(aBlobSize));
    // The summary follows only after the index has accepted the change, so an error raised there
    // leaves it unchanged.
    NoteTaken(aPageNo, -1, aBlobSize);
    return;
  }
  // The figure of a BLOB page is a sum of sizes and this test guards its 16-bit range; the room on
  // the page is judged in FindPageForNewBlob.
  if (aBlobSize < 0 || int32_t(v) + aBlobSize > 0xFFFF) QDBRaise(20106, SQDBCannotAddDataItemToPage);
  SetFigureAt(aSessionID, at, uint16_t(v + aBlobSize));
  NoteTaken(aPageNo, v, int32_t(v) + aBlobSize);
}

void TQDBBTreeBlobPageIndex::DeleteBlob(int32_t aSessionID, int32_t aBlobSize, int32_t aPageNo) {
  uint16_t v;
  TQDBKeyPath at;
  if (!FindPageEntry(aSessionID, aPageNo, v, &at) || v == 0) QDBRaise(20112, SQDBIndexErrorPage);
  // A figure of 120 less 50 leaves 70, while taking 120 or more gives 0 and removes the entry.
  const int32_t rest = std::max(0, int32_t(v) - aBlobSize);
  if (rest == 0) {
    DeletePageEntry(aSessionID, aPageNo);
    NoteTaken(aPageNo, v, -1);
  } else {
    SetFigureAt(aSessionID, at, uint16_t(rest));
    NoteTaken(aPageNo, v, rest);
  }
}

int32_t TQDBBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t aSessionID, int32_t aPageNo) {
  uint16_t v;
  // The -1 tells an unlisted page from a listed one whose figure is 0.
  return FindPageEntry(aSessionID, aPageNo, v) ? int32_t(v) : -1;
}
