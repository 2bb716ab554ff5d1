/*
 * Stores fixed-size records in slotted pages and walks them in physical order. A page view reads
 * and sets the slot bitmap of one pinned page; the manager above it picks the page, converts
 * between memory and disk records, and keeps the record page index and the counters in step with
 * what the pages hold. A change goes page first, then index, then RecordCount and TableState, so
 * the counters move last. Navigation looks in the current page and asks the index for a
 * neighbouring page when that one has nothing further. Init must run before records are touched,
 * because it sets the slot count and the shared conversion buffer.
 */
#include "QDBRecords.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "QDBConst.h"
#include "QDBDiskPageManager.h"
#include "QDBExcept.h"

// The spare byte makes the result always fit: with D = 4056 and R = 100, 4055 * 8 / 801 gives 40
// slots, which take 5 bitmap bytes and 4000 record bytes, 4005 in all. A data area of 0 is refused
// first, because the unsigned subtraction would wrap.
int32_t QDBMaxRecordsOnPage(uint32_t aPageDataSize, uint32_t aRecordSize) {
  if (aPageDataSize < 1 || aRecordSize == 0) return 0;
  const uint64_t m = (uint64_t(aPageDataSize) - 1) * 8 / (uint64_t(aRecordSize) * 8 + 1);
  // Slot numbers are stored as uint16_t, so tiny records on a large page are capped here instead
  // of wrapping to a slot already in use.
  return int32_t(std::min<uint64_t>(m, 0xFFFE));
}

int QDBCompareRecordID(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) {
  if (aRecordID1.PageNo != aRecordID2.PageNo) return aRecordID1.PageNo < aRecordID2.PageNo ? -1 : 1;
  if (aRecordID1.PageItemNo != aRecordID2.PageItemNo) return aRecordID1.PageItemNo < aRecordID2.PageItemNo ? -1 : 1;
  return 0;
}

// ---- record page view ----

TQDBSmallRecordPage::TQDBSmallRecordPage(TQDBPage* aPage, int32_t aMaxRecordsOnPage, uint32_t aRecordBufferSize)
    : LPage(aPage),
      LData(aPage->Data()),
      FMaxRecordsOnPage(aMaxRecordsOnPage),
      FRecordSize(aRecordBufferSize),
      FBitmapSize(uint32_t(aMaxRecordsOnPage + 7) / 8) {
  // Checked before a slot is touched, in 64 bits so that the product cannot wrap. A slot count of
  // 0, which the manager holds until Init has run, is refused here too.
  if (aMaxRecordsOnPage <= 0 ||
      uint64_t(FBitmapSize) + uint64_t(aRecordBufferSize) * uint64_t(aMaxRecordsOnPage) > aPage->DataSize())
    QDBRaise(20140, SQDBInvalidNumberOfRecordsOnPage);
}

// Slot 10 is bit 2 of byte 1. The range test comes first, so a slot number from a stale record id
// never reads outside the bitmap.
bool TQDBSmallRecordPage::IsUsed(int32_t aSlot) const {
  return aSlot >= 0 && aSlot < FMaxRecordsOnPage && ((LData[aSlot / 8] >> (aSlot % 8)) & 1);
}

// Neither checks the range nor marks the page dirty; the callers do both.
void TQDBSmallRecordPage::SetUsed(int32_t aSlot, bool aUsed) {
  const uint8_t bit = uint8_t(1u << (aSlot % 8));
  if (aUsed)
    LData[aSlot / 8] |= bit;
  else
    LData[aSlot / 8] &= uint8_t(~bit);
}

// The page number is not compared: the caller must have pinned the page the id names.
bool TQDBSmallRecordPage::SlotInRange(const TQDBPageItemID& aRecordID) const {
  return aRecordID.PageItemNo < FMaxRecordsOnPage;
}

// Whole bytes are counted at once and a partial last byte is masked. With M = 13, byte 0 counts in
// full and byte 1 is masked with 0x1F, which leaves slots 8 to 12.
int32_t TQDBSmallRecordPage::GetRecordCount() const {
  int32_t n = 0;
  const int32_t full = FMaxRecordsOnPage / 8;
  for (int32_t i = 0; i < full; ++i) n += std::popcount(unsigned(LData[i]));
  if (FMaxRecordsOnPage % 8) n += std::popcount(unsigned(LData[full] & ((1u << (FMaxRecordsOnPage % 8)) - 1)));
  return n;
}

// The complement of the mask in GetRecordCount: with M = 13 it counts bits 5 to 7 of byte 1. When
// M is a multiple of 8 the bitmap has no spare bits.
int32_t TQDBSmallRecordPage::StrayBitCount() const {
  if (FMaxRecordsOnPage % 8 == 0) return 0;
  const int32_t last = FMaxRecordsOnPage / 8;
  return std::popcount(unsigned(LData[last] & ~((1u << (FMaxRecordsOnPage % 8)) - 1) & 0xFF));
}

void TQDBSmallRecordPage::AddRecord(const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) {
  for (int32_t s = 0; s < FMaxRecordsOnPage; ++s) {
    // A full byte is skipped in one step: from s = 8 the addition gives 15 and the loop's own
    // increment 16. A last byte that is only partly in range is tested slot by slot.
    if (s % 8 == 0 && LData[s / 8] == 0xFF && s + 8 <= FMaxRecordsOnPage) {
      s += 7;
      continue;
    }
    if (IsUsed(s)) continue;
    SetUsed(s, true);
    std::memcpy(Slot(s), aRecordBuffer, FRecordSize);
    LPage->SetIsDirty(true);
    aRecordID.PageNo = LPage->PageNo();
    aRecordID.PageItemNo = uint16_t(s);
    return;
  }
  QDBRaise(20141, SQDBCannotAddRecordToPage);
}

// An empty or out-of-range slot returns false before anything is written, so the page is not
// marked dirty for it.
bool TQDBSmallRecordPage::UpdateRecord(const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID) {
  if (!SlotInRange(aRecordID) || !IsUsed(aRecordID.PageItemNo)) return false;
  std::memcpy(Slot(aRecordID.PageItemNo), aRecordBuffer, FRecordSize);
  LPage->SetIsDirty(true);
  return true;
}

// Clears the bitmap bit alone. No other record moves, which is what keeps the record ids held by
// indexes and cursors valid.
bool TQDBSmallRecordPage::DeleteRecord(const TQDBPageItemID& aRecordID) {
  if (!SlotInRange(aRecordID) || !IsUsed(aRecordID.PageItemNo)) return false;
  SetUsed(aRecordID.PageItemNo, false);
  LPage->SetIsDirty(true);
  return true;
}

bool TQDBSmallRecordPage::GetRecordBuffer(const TQDBPageItemID& aRecordID, uint8_t* aRecordBuffer) const {
  if (!SlotInRange(aRecordID) || !IsUsed(aRecordID.PageItemNo)) return false;
  std::memcpy(aRecordBuffer, Slot(aRecordID.PageItemNo), FRecordSize);
  return true;
}

const uint8_t* TQDBSmallRecordPage::RecordData(const TQDBPageItemID& aRecordID) const {
  if (!SlotInRange(aRecordID) || !IsUsed(aRecordID.PageItemNo)) return nullptr;
  return Slot(aRecordID.PageItemNo);
}

void TQDBSmallRecordPage::GetFirstRecordID(TQDBPageItemID& aRecordID) const {
  for (int32_t s = 0; s < FMaxRecordsOnPage; ++s)
    if (IsUsed(s)) {
      aRecordID = {LPage->PageNo(), uint16_t(s)};
      return;
    }
  QDBRaise(20143, SQDBRecordNotFoundOnPage, {LPage->PageNo(), GetRecordCount()});
}

void TQDBSmallRecordPage::GetLastRecordID(TQDBPageItemID& aRecordID) const {
  for (int32_t s = FMaxRecordsOnPage - 1; s >= 0; --s)
    if (IsUsed(s)) {
      aRecordID = {LPage->PageNo(), uint16_t(s)};
      return;
    }
  QDBRaise(20144, SQDBRecordNotFound);
}

// The search starts one slot above aCurrent and does not ask whether aCurrent itself is used, so a
// walk can go on from a record that was just deleted.
bool TQDBSmallRecordPage::GetNextRecordID(const TQDBPageItemID& aCurrent, TQDBPageItemID& aRecordID) const {
  for (int32_t s = int32_t(aCurrent.PageItemNo) + 1; s < FMaxRecordsOnPage; ++s)
    if (IsUsed(s)) {
      aRecordID = {LPage->PageNo(), uint16_t(s)};
      return true;
    }
  return false;
}

bool TQDBSmallRecordPage::GetPriorRecordID(const TQDBPageItemID& aCurrent, TQDBPageItemID& aRecordID) const {
  // A slot number beyond the page is brought down to M first: with M = 40, slot 50 starts the
  // search at slot 39.
  for (int32_t s = std::min<int32_t>(aCurrent.PageItemNo, FMaxRecordsOnPage) - 1; s >= 0; --s)
    if (IsUsed(s)) {
      aRecordID = {LPage->PageNo(), uint16_t(s)};
      return true;
    }
  return false;
}

void TQDBSmallRecordPage::GetRecordID(int32_t aRecNoOnPage, TQDBPageItemID& aRecordID) const {
  int32_t n = 0;
  // n advances on used slots alone. With slots 0, 2 and 5 used, number 1 gives slot 2. A negative
  // number skips the loop and raises 20146.
  if (aRecNoOnPage >= 0)
    for (int32_t s = 0; s < FMaxRecordsOnPage; ++s)
      if (IsUsed(s) && n++ == aRecNoOnPage) {
        aRecordID = {LPage->PageNo(), uint16_t(s)};
        return;
      }
  QDBRaise(20146, SQDBRecordNotFound);
}

// The inverse of GetRecordID: with slots 0, 2 and 5 used, slot 5 gives 2. The slot itself need not
// be used.
void TQDBSmallRecordPage::GetRecNoOnPage(const TQDBPageItemID& aRecordID, int32_t& aRecNoOnPage) const {
  aRecNoOnPage = 0;
  const int32_t end = std::min<int32_t>(aRecordID.PageItemNo, FMaxRecordsOnPage);
  for (int32_t s = 0; s < end; ++s)
    if (IsUsed(s)) ++aRecNoOnPage;
}

// ---- record manager ----

class TQDBDiskRecordManager::TPinned {
public:
  // Takes over a pin the caller already obtained from GetPage or AddPage; it does not pin the page
  // itself. A null page stands for "no usable page".
  TPinned(TQDBPageManager* aPageManager, TQDBPage* aPage) : LPageManager(aPageManager), LPage(aPage) {}
  // The source gives up its page, so a pin returned from a function is put back once and not
  // twice.
  TPinned(TPinned&& aOther) noexcept : LPageManager(aOther.LPageManager), LPage(aOther.LPage) {
    aOther.LPage = nullptr;
  }
  TPinned(const TPinned&) = delete;
  TPinned& operator=(const TPinned&) = delete;
  ~TPinned() { Release(); }
  // Clearing the pointer lets a method give the page back early; the destructor then has nothing
  // left to do.
  void Release() {
    if (LPage) LPageManager->PutPage(LPage);
    LPage = nullptr;
  }
  TQDBPage* operator->() const { return LPage; }
  TQDBPage* Get() const { return LPage; }
  explicit operator bool() const { return LPage != nullptr; }

private:
  TQDBPageManager* LPageManager;
  TQDBPage* LPage;
};

TQDBDiskRecordManager::TQDBDiskRecordManager(TQDBPageManager* aPageManager, TQDBBaseFieldManager* aFieldManager,
                                             int32_t aTableID, std::string aTableName)
    : LPageManager(aPageManager),
      LFieldManager(aFieldManager),
      FRecordPageIndex(std::make_unique<TQDBBTreeRecordPageIndex>(aPageManager)),
      FTableID(aTableID),
      FTableName(std::move(aTableName)) {}

TQDBDiskRecordManager::~TQDBDiskRecordManager() = default;

void TQDBDiskRecordManager::Init(uint32_t aRecordBufferSize, uint32_t aDiskRecordBufferSize, int32_t aFieldCount) {
  // Computed into a local and checked before any member is assigned, so a record size that does
  // not fit leaves the manager as it was.
  const int32_t m = QDBMaxRecordsOnPage(LPageManager->PageDataSize(), aDiskRecordBufferSize);
  if (m == 0) QDBRaise(20174, SQDBCannotCreateTableRecordTooLarge);
  RecordBufferSize = aRecordBufferSize;
  FDiskRecordBufferSize = aDiskRecordBufferSize;
  FFieldCount = aFieldCount;
  FMaxRecordsOnPage = m;
  FRecordPageIndex->SetMaxRecordsOnPage(m);
  // One buffer serves every add and update, which is one reason callers must not run two
  // operations on this manager at once.
  FDiskRecordBuffer = QDBMakeBuffer(aDiskRecordBufferSize);
}

void TQDBDiskRecordManager::LoadMostUpdated(const uint8_t* aBuffer) {
  TableState = QDBGetI32(aBuffer);
  // Read as unsigned, so a stored count such as 3000000000 does not come back negative.
  RecordCount = int64_t(QDBGetU32(aBuffer + 4));
}

void TQDBDiskRecordManager::SaveMostUpdated(uint8_t* aBuffer) const {
  QDBPutI32(aBuffer, TableState);
  QDBPutU32(aBuffer + 4, uint32_t(uint64_t(RecordCount)));
}

void TQDBDiskRecordManager::LoadMetadata(const uint8_t* aBuffer) { FRecordPageIndex->OpenIndex(QDBGetI32(aBuffer)); }

void TQDBDiskRecordManager::SaveMetadata(uint8_t* aBuffer) const { QDBPutI32(aBuffer, FRecordPageIndex->RootPageNo()); }

void TQDBDiskRecordManager::CreateRecordPageIndex(int32_t aSessionID) { FRecordPageIndex->CreateIndex(aSessionID); }

// Under header error suppression or with a database version below 2.99 the answer is true for any
// page. Callers that go on to free or adopt the page therefore test type and owner themselves.
bool TQDBDiskRecordManager::IsValidRecordPage(TQDBPage* aPage) const {
  if (auto* disk = dynamic_cast<TQDBDiskPageManager*>(LPageManager)) {
    if (disk->FreeSpaceManager() && disk->FreeSpaceManager()->SuppressDBHeaderErrors()) return true;
    if (disk->DBHeader().Version < 2.99) return true;
  }
  return aPage->State() >= 0 && aPage->State() <= 0x7FFFFFFD && aPage->PageType() == ptTableRecord &&
         aPage->ObjectID() == FTableID;
}

// Raises 20145 instead of returning an empty pin, so callers may use the result unchecked. The
// page type is tested separately because IsValidRecordPage can accept a page of any type.
TQDBDiskRecordManager::TPinned TQDBDiskRecordManager::PinRecordPage(int32_t aSessionID, int32_t aPageNo) {
  if (aPageNo < 1) QDBRaise(20145, SQDBRecordNotFound);
  TPinned pinned(LPageManager, LPageManager->GetPage(aSessionID, aPageNo, ptTableRecord));
  // The page cache checks the type only when it reads a page, and a stale
  // record id (a bookmark of a deleted record) may name a page that now
  // belongs to another structure: such a page is never changed as a
  // record page.
  if (pinned->PageType() != ptTableRecord || !IsValidRecordPage(pinned.Get())) QDBRaise(20145, SQDBRecordNotFound);
  return pinned;
}

TQDBDiskRecordManager::TPinned TQDBDiskRecordManager::PinForNavigation(int32_t aSessionID, int32_t aPageNo) {
  TQDBPage* page = nullptr;
  try {
    // Any page type is accepted here so that a page now used by another structure is turned down
    // by the check below and gives an empty pin, not an error.
    page = LPageManager->GetPage(aSessionID, aPageNo, QDB_ANY_PAGE_TYPE);
  } catch (const EQDBException&) {
    return TPinned(LPageManager, nullptr);
  }
  TPinned pinned(LPageManager, page);
  if (!IsValidRecordPage(page)) pinned.Release();
  return pinned;
}

TQDBSmallRecordPage TQDBDiskRecordManager::View(TQDBPage* aPage) const {
  return TQDBSmallRecordPage(aPage, FMaxRecordsOnPage, FDiskRecordBufferSize);
}

// The catch turns every standard exception into false, including a full page or a failed index
// update. Page changes made before the failure are not undone here.
bool TQDBDiskRecordManager::AddRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) {
  try {
    int32_t pageNo = -1;
    TQDBPage* page;
    // With one record per page every page the index lists is full (an
    // emptied page leaves the index), so there is nothing to search for.
    if (FMaxRecordsOnPage > 1 && FRecordPageIndex->FindPageForNewRecord(aSessionID, pageNo)) {
      page = LPageManager->GetPage(aSessionID, pageNo, ptTableRecord);
    } else {
      page = LPageManager->AddPage(aSessionID, ptTableRecord);
      // The owner must be written at once: IsValidRecordPage compares it, and a rebuild finds the
      // table's pages by it.
      page->SetObjectID(FTableID);
    }
    TPinned pinned(LPageManager, page);
    LFieldManager->MemRecordBufferToDiskRecordBuffer(aRecordBuffer, FDiskRecordBuffer.get());
    // The id stays local until the index has taken the record, so a failed add leaves the caller's
    // aRecordID unchanged.
    TQDBPageItemID id;
    View(page).AddRecord(FDiskRecordBuffer.get(), id);
    FRecordPageIndex->AddRecord(aSessionID, page->PageNo(), 1);
    aRecordID = id;
    ++RecordCount;
    ++TableState;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The record keeps its page and slot, so neither the record page index nor RecordCount changes;
// TableState alone shows that something was done.
bool TQDBDiskRecordManager::UpdateRecord(int32_t aSessionID, const uint8_t* aRecordBuffer,
                                         const TQDBPageItemID& aRecordID) {
  try {
    TPinned page = PinRecordPage(aSessionID, aRecordID.PageNo);
    LFieldManager->MemRecordBufferToDiskRecordBuffer(aRecordBuffer, FDiskRecordBuffer.get());
    if (!View(page.Get()).UpdateRecord(FDiskRecordBuffer.get(), aRecordID)) return false;
    ++TableState;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TQDBDiskRecordManager::DeleteRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) {
  try {
    TPinned page = PinRecordPage(aSessionID, aRecordID.PageNo);
    TQDBSmallRecordPage view = View(page.Get());
    if (!view.DeleteRecord(aRecordID)) return false;
    // Counted while the page is still pinned, because the view points into the page's data and
    // must not be used after the release below.
    const int32_t left = view.GetRecordCount();
    page.Release();
    // An emptied page is given back to the page manager, and the index is then told that 0 records
    // are left on it. Both steps are needed, or the index would go on listing a page the table no
    // longer owns.
    if (left == 0) LPageManager->RemovePage(aSessionID, aRecordID.PageNo);
    FRecordPageIndex->DeleteRecord(aSessionID, aRecordID.PageNo, left);
    --RecordCount;
    ++TableState;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TQDBDiskRecordManager::ReadRecord(const TQDBSmallRecordPage& aView, const TQDBPageItemID& aRecordID,
                                       uint8_t* aRecordBuffer, int32_t aErrorCode) {
  // Converted straight from the pinned page: no copy of the disk record.
  const uint8_t* data = aView.RecordData(aRecordID);
  // Checked even when no buffer is given, so a navigation without a buffer still confirms that the
  // record exists.
  if (!data) QDBRaise(aErrorCode, SQDBRecordNotFound);
  if (aRecordBuffer) LFieldManager->DiskRecordBufferToMemRecordBuffer(data, aRecordBuffer);
}

TQDBGetRecordResult TQDBDiskRecordManager::ReadFirstOfPage(int32_t aSessionID, int32_t aPageNo,
                                                           TQDBNavigationInfo& aInfo) {
  TPinned page = PinForNavigation(aSessionID, aPageNo);
  if (!page) return grrError;
  TQDBSmallRecordPage view = View(page.Get());
  TQDBPageItemID id;
  view.GetFirstRecordID(id);
  ReadRecord(view, id, aInfo.RecordBuffer, 20145);
  // Set after the read succeeded: if ReadRecord raises, the request still names the record it came
  // from.
  aInfo.RecordID = id;
  return grrOK;
}

TQDBGetRecordResult TQDBDiskRecordManager::ReadLastOfPage(int32_t aSessionID, int32_t aPageNo,
                                                          TQDBNavigationInfo& aInfo) {
  TPinned page = PinForNavigation(aSessionID, aPageNo);
  if (!page) return grrError;
  TQDBSmallRecordPage view = View(page.Get());
  TQDBPageItemID id;
  view.GetLastRecordID(id);
  ReadRecord(view, id, aInfo.RecordBuffer, 20147);
  aInfo.RecordID = id;
  return grrOK;
}

TQDBGetRecordResult TQDBDiskRecordManager::NavigateFromLast(int32_t aSessionID, TQDBNavigationInfo& aInfo) {
  int32_t pageNo;
  if (!FRecordPageIndex->GetLastRecordPage(aSessionID, pageNo, &FNavigationPosition)) return grrBOF;
  return ReadLastOfPage(aSessionID, pageNo, aInfo);
}

// The position flags outrank RecordID, and FirstPosition outranks LastPosition. The results for
// the two ends mirror each other: stepping outwards answers BOF or EOF, stepping inwards reads the
// first or last record, and grmCurrent is an error because the cursor stands on no record.
TQDBGetRecordResult TQDBDiskRecordManager::Navigate(int32_t aSessionID, TQDBNavigationInfo& aInfo) {
  // An empty table answers EOF in every mode, grmPrior included, so the cursor ends up on the last
  // position.
  if (RecordCount == 0) return grrEOF;
  const TQDBGetRecordMode mode = aInfo.GetRecordMode;
  if (aInfo.FirstPosition) {
    if (mode == grmPrior) return grrBOF;
    if (mode == grmCurrent) return grrError;
    int32_t pageNo;
    if (!FRecordPageIndex->GetFirstRecordPage(aSessionID, pageNo, &FNavigationPosition)) return grrEOF;
    // A walk in stored order usually goes on to the pages that follow.
    LPageManager->ReadAhead(aSessionID, pageNo, ptTableRecord, FTableID);
    // Remembered so that the step off this first page already counts as part of a forward walk.
    FLastNextPage = pageNo;
    return ReadFirstOfPage(aSessionID, pageNo, aInfo);
  }
  if (aInfo.LastPosition) {
    if (mode == grmNext) return grrEOF;
    if (mode == grmCurrent) return grrError;
    return NavigateFromLast(aSessionID, aInfo);
  }
  // Copied because aInfo.RecordID is overwritten with the answer.
  const TQDBPageItemID current = aInfo.RecordID;
  if (mode == grmNext) {
    int32_t nextPage;
    {
      // A page that a delete emptied has left the table: the walk goes on
      // from the page after it in the page index.
      TPinned page = PinForNavigation(aSessionID, current.PageNo);
      if (page) {
        TQDBSmallRecordPage view = View(page.Get());
        TQDBPageItemID id;
        if (view.GetNextRecordID(current, id)) {
          ReadRecord(view, id, aInfo.RecordBuffer, 20148);
          aInfo.RecordID = id;
          return grrOK;
        }
      }
    }
    // Reached when the page has no used slot above the current one or is no longer usable. The
    // page's pin has ended with the block above, so it is not held during the index lookup or
    // while the next page is read.
    if (!FRecordPageIndex->GetNextRecordPage(aSessionID, current.PageNo, nextPage, &FNavigationPosition))
      return grrEOF;
    // After a start on page 5, the step to page 8 reads ahead from 8 and remembers 8. A later step
    // off page 20 does not match, so it reads no further pages and just remembers its target.
    if (current.PageNo == FLastNextPage) LPageManager->ReadAhead(aSessionID, nextPage, ptTableRecord, FTableID);
    FLastNextPage = nextPage;
    return ReadFirstOfPage(aSessionID, nextPage, aInfo);
  }
  // Mirrors grmNext with the index's prior page, but neither reads ahead nor changes
  // FLastNextPage.
  if (mode == grmPrior) {
    int32_t priorPage;
    {
      TPinned page = PinForNavigation(aSessionID, current.PageNo);
      if (page) {
        TQDBSmallRecordPage view = View(page.Get());
        TQDBPageItemID id;
        if (view.GetPriorRecordID(current, id)) {
          ReadRecord(view, id, aInfo.RecordBuffer, 20148);
          aInfo.RecordID = id;
          return grrOK;
        }
      }
    }
    if (!FRecordPageIndex->GetPriorRecordPage(aSessionID, current.PageNo, priorPage, &FNavigationPosition))
      return grrBOF;
    return ReadLastOfPage(aSessionID, priorPage, aInfo);
  }
  // What remains is grmCurrent. A slot that is now empty answers grrError here, where ReadRecord
  // would raise, so a caller can find out that a record is gone without an exception.
  TPinned page = PinForNavigation(aSessionID, current.PageNo);
  if (!page) return grrError;
  TQDBSmallRecordPage view = View(page.Get());
  const uint8_t* data = view.RecordData(current);
  if (!data) return grrError;
  if (aInfo.RecordBuffer) LFieldManager->DiskRecordBufferToMemRecordBuffer(data, aInfo.RecordBuffer);
  return grrOK;
}

// If Navigate raises, neither the result nor the flags are touched.
void TQDBDiskRecordManager::GetRecordBuffer(int32_t aSessionID, TQDBNavigationInfo& aNavigationInfo) {
  const TQDBGetRecordResult result = Navigate(aSessionID, aNavigationInfo);
  aNavigationInfo.GetRecordResult = result;
  // The cursor adopts the flags of every answer but an error: a step past
  // either end leaves it on that end's position, so the next step in the
  // other direction returns the record at that end.
  switch (result) {
    case grrOK:
      aNavigationInfo.FirstPosition = false;
      aNavigationInfo.LastPosition = false;
      break;
    case grrBOF:
      aNavigationInfo.FirstPosition = true;
      aNavigationInfo.LastPosition = false;
      break;
    case grrEOF:
      aNavigationInfo.FirstPosition = false;
      aNavigationInfo.LastPosition = true;
      break;
    case grrError:
      break;
  }
}

int TQDBDiskRecordManager::CompareRecordID(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) {
  return QDBCompareRecordID(aRecordID1, aRecordID2);
}

int64_t TQDBDiskRecordManager::GetApproximateRecNo(int32_t, const TQDBPageItemID&) { return RecordCount / 2; }

// The index turns the table-wide number into a page and a position among that page's used slots,
// which GetRecordID then resolves to a slot. Gaps left by deletes therefore do not count.
void TQDBDiskRecordManager::SetRecNo(int32_t aSessionID, TQDBPageItemID& aRecordID, int64_t aRecNo) {
  int32_t pageNo = -1, onPage = 0;
  FRecordPageIndex->GetRecordByRecNo(aSessionID, pageNo, onPage, aRecNo);
  TPinned page = PinRecordPage(aSessionID, pageNo);
  View(page.Get()).GetRecordID(onPage, aRecordID);
}

// The reverse of SetRecNo: the used slots below the record are counted on its page, and the index
// turns the page and that count into the table-wide number.
void TQDBDiskRecordManager::GetRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID, int64_t& aRecNo) {
  int32_t onPage = 0;
  {
    TPinned page = PinRecordPage(aSessionID, aRecordID.PageNo);
    View(page.Get()).GetRecNoOnPage(aRecordID, onPage);
  }
  FRecordPageIndex->GetRecNoByRecord(aSessionID, aRecordID.PageNo, aRecNo, onPage);
}

// The page numbers are gathered first, so no page is removed while the index is being walked.
// Unlike add, update and delete, failures are passed on as exceptions, and the counters are then
// left unchanged.
void TQDBDiskRecordManager::Empty(int32_t aSessionID) {
  std::vector<int32_t> pages;
  FRecordPageIndex->ForEachEntry(aSessionID, [&](int32_t aPageNo, uint16_t) {
    pages.push_back(aPageNo);
    return true;
  });
  // An index entry that does not name a record page of this table (a
  // damaged index) is dropped with the index; the page it names belongs to
  // someone else or to no one and is left alone.
  for (int32_t no : pages) {
    bool ours;
    {
      TPinned page = PinForNavigation(aSessionID, no);
      // Type and owner are tested again because PinForNavigation lets any readable page through
      // during a repair or for an old database. The pin ends with this block, before the page is
      // removed.
      ours = bool(page) && page->PageType() == ptTableRecord && page->ObjectID() == FTableID;
    }
    if (ours) LPageManager->RemovePage(aSessionID, no);
  }
  FRecordPageIndex->EmptyIndex(aSessionID);
  RecordCount = 0;
  // Set back to 0, not counted up as by the other changes.
  TableState = 0;
}

void TQDBDiskRecordManager::Delete(int32_t aSessionID) {
  // A table whose index was never created has no listed pages, so there is nothing to free.
  if (FRecordPageIndex->IsCreated()) {
    Empty(aSessionID);
    FRecordPageIndex->DropIndex(aSessionID);
  }
}

void TQDBDiskRecordManager::ValidateRecordPageIndex(int32_t aSessionID) {
  FRecordPageIndex->Validate(aSessionID, RecordCount);
}

void TQDBDiskRecordManager::RebuildRecordPageIndex(int32_t aSessionID, const std::set<int32_t>* aProvenPages) {
  // A slot needs at least one bitmap byte beside it, so a record as large as the data area can
  // never fit.
  if (FDiskRecordBufferSize >= LPageManager->PageDataSize())
    QDBRaise(10512, SQDBCannotRepairPageIndexForLargeTable, {FTableName});
  // The old index may be what is damaged; its pages are not freed (a
  // check reports them as leaked) rather than trusting its links.
  FRecordPageIndex = std::make_unique<TQDBBTreeRecordPageIndex>(LPageManager);
  // The new index object knows nothing of Init's result, so the slot count has to be given to it
  // again.
  FRecordPageIndex->SetMaxRecordsOnPage(FMaxRecordsOnPage);
  FRecordPageIndex->CreateIndex(aSessionID);
  RecordCount = 0;
  auto* disk = dynamic_cast<TQDBDiskPageManager*>(LPageManager);
  const int32_t pageCount = LPageManager->GetPageCount();
  for (int32_t no = 1; no < pageCount; ++no) {
    // Declared outside the try block so that the pin has ended before the index is changed below.
    int32_t count = 0;
    if (aProvenPages && !aProvenPages->count(no)) continue;
    try {
      if (disk && disk->FreeSpaceManager()->IsSystemPage(no)) continue;
      TPinned page(LPageManager, LPageManager->GetPage(aSessionID, no, QDB_ANY_PAGE_TYPE));
      // The explicit type and owner tests decide here, since IsValidRecordPage accepts any page
      // while header errors are suppressed.
      if (page->PageType() != ptTableRecord || page->ObjectID() != FTableID || !IsValidRecordPage(page.Get()))
        continue;
      // A page marked free is passed over even when its header still names this table; otherwise
      // records of a released page could return.
      if (disk && !disk->FreeSpaceManager()->GetPageUsageFromPFS(no)) continue;
      count = View(page.Get()).GetRecordCount();
    } catch (const std::exception&) {
      // A page that cannot be read or viewed is left out and the scan goes on, so one damaged page
      // does not stop the rebuild.
      continue;
    }
    if (count == 0) continue;
    // Outside the try block on purpose: a failure to extend the index ends the rebuild instead of
    // silently losing a readable page. The page's whole count is entered at once.
    FRecordPageIndex->AddRecord(aSessionID, no, count);
    RecordCount += count;
  }
}

// With M = 40, page 7 slot 3 is position 283; GetRecordIDByPosition gets back 283 / 40 = 7 and 283
// % 40 = 3. Positions depend on M and include empty slots, so they are not record numbers.
int64_t TQDBDiskRecordManager::GetRecordPosition(const TQDBPageItemID& aRecordID) const {
  return int64_t(aRecordID.PageNo) * FMaxRecordsOnPage + aRecordID.PageItemNo;
}

TQDBPageItemID TQDBDiskRecordManager::GetRecordIDByPosition(int64_t aPosition) const {
  return {int32_t(aPosition / FMaxRecordsOnPage), uint16_t(aPosition % FMaxRecordsOnPage)};
}

int64_t TQDBDiskRecordManager::GetPositionCount(int32_t aSessionID) {
  int32_t last;
  if (!FRecordPageIndex->GetLastRecordPage(aSessionID, last)) return 1;
  // With last page 7 and M = 40 this gives 320, enough for positions 0 to 319. Pages before the
  // last that belong to other structures are counted too, which keeps the position a plain
  // calculation.
  return (int64_t(last) + 1) * FMaxRecordsOnPage;
}
