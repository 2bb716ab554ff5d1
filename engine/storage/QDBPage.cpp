/*
 * Holds database pages in memory between the sessions that use them and the file behind them.
 * GetPage looks in the session's dirty list, then its spilled pages, then the shared cache, and
 * reads the file last; it pins the page, and each call needs a matching PutPage. The last PutPage
 * moves a changed page to the dirty list, which may spill, while an unchanged page becomes the
 * most recently used and may trigger eviction. ApplyChanges writes a session's dirty list and
 * passes its pages to the shared cache; CancelChanges deletes them. Both kinds of list search by
 * page number and age by a chain of last use.
 */
#include "QDBPage.h"

#include <algorithm>
#include <cstring>

#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBScope.h"

namespace {
// Indexed directly by the numeric page type, so the order must follow those values, with
// ptTableIndex last. A type added after it needs a name here and a wider range check in
// PageTypeName and CheckPageType.
const char* const kPageTypeNames[] = {
    "Unknown Page",      "Empty Page",        "EAM Page",
    "PFS Page",          "FileSystemDirectory Page", "ActiveSessionList Page",
    "TableList Page",    "TableLocks Page",   "TableMetaData Page",
    "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
    "TableIndex Page",
};
}  // namespace

std::string PageTypeName(uint32_t aPageType) {
  // The type is unsigned, so this single comparison bounds the index at both ends; type 0 passes
  // and gives "Unknown Page".
  if (aPageType > ptTableIndex) QDBRaise(30382, "Unknown Page Type: (%d)", {aPageType});
  return kPageTypeNames[aPageType];
}

void CheckPageType(uint32_t aFound, uint32_t aExpected, int32_t aErrorCode) {
  if (aFound == aExpected) return;
  // A damaged file may hold any value here; name it rather than fail on the name.
  auto name = [](uint32_t t) { return t <= ptTableIndex ? PageTypeName(t) : "(" + std::to_string(t) + ")"; };
  QDBRaise(aErrorCode, "Wrong page type. Found '%s', but expecting: '%s'", {name(aFound), name(aExpected)});
}

// Has to stay the exact mirror of Decode: both use the same fixed offsets, and pages already
// stored rely on them. A field moved in one of the two only would be read back from the wrong
// bytes.
void TQDBDiskPageHeader::Encode(uint8_t* b) const {
  std::memcpy(b + kPHSignature, Signature, 4);
  QDBPutI32(b + kPHState, State);
  QDBPutU16(b + kPHPageType, PageType);
  QDBPutI32(b + kPHNextPageNo, NextPageNo);
  QDBPutU32(b + kPHCRC32, CRC32);
  b[18] = CRCType;
  b[19] = HashType;
  b[kPHCipherype] = Cipherype;
  b[21] = MACType;
  QDBPutI32(b + kPHObjectID, ObjectID);
  QDBPutI32(b + kPHRecordPageNo, RecordID.PageNo);
  QDBPutU16(b + kPHRecordItemNo, RecordID.PageItemNo);
  std::memcpy(b + 32, Reserved, 8);
}

void TQDBDiskPageHeader::Decode(const uint8_t* b) {
  std::memcpy(Signature, b + kPHSignature, 4);
  State = QDBGetI32(b + kPHState);
  PageType = QDBGetU16(b + kPHPageType);
  NextPageNo = QDBGetI32(b + kPHNextPageNo);
  CRC32 = QDBGetU32(b + kPHCRC32);
  CRCType = b[18];
  HashType = b[19];
  Cipherype = b[kPHCipherype];
  MACType = b[21];
  ObjectID = QDBGetI32(b + kPHObjectID);
  RecordID.PageNo = QDBGetI32(b + kPHRecordPageNo);
  RecordID.PageItemNo = QDBGetU16(b + kPHRecordItemNo);
  std::memcpy(Reserved, b + 32, 8);
}

// ---- TQDBPage ----

TQDBPage::TQDBPage(TQDBPageManager* aPageManager, int32_t aPageNo) : LPageManager(aPageManager), FPageNo(aPageNo) {}

TQDBPage::~TQDBPage() { FreeBuffer(); }

size_t TQDBPage::PageSize() const { return LPageManager->PageSize(); }

size_t TQDBPage::DataSize() const { return LPageManager->PageDataSize(); }

// Only an owned buffer goes back to the manager; a borrowed one is just forgotten and stays with
// its owner. Both members are reset, so a second call does nothing.
void TQDBPage::FreeBuffer() {
  if (FOwnBuffer && FPageBuffer) LPageManager->ReturnPageBuffer(FPageBuffer);
  FPageBuffer = nullptr;
  FOwnBuffer = false;
}

void TQDBPage::AllocateBuffer() {
  FreeBuffer();
  FPageBuffer = LPageManager->TakePageBuffer();
  FOwnBuffer = true;
  InitPageHeader();
}

// Unlike AllocateBuffer, leaves the content undefined and writes no header. The caller has to fill
// the whole page before anything reads it, as GetPage and LoadSpilledPage do from the file and the
// spill file.
void TQDBPage::AllocateBufferToFill() {
  FreeBuffer();
  FPageBuffer = LPageManager->TakePageBuffer(false);
  FOwnBuffer = true;
}

// The page uses aBuffer without owning it, so the buffer must stay valid until the page gets
// another buffer or is destroyed.
void TQDBPage::SetBorrowedBuffer(uint8_t* aBuffer) {
  FreeBuffer();
  FPageBuffer = aBuffer;
  FOwnBuffer = false;
}

void TQDBPage::InitPageHeader() { TQDBDiskPageHeader().Encode(FPageBuffer); }

// Keeps the page's content and makes the page the owner of the larger block. A borrowed buffer is
// copied, never reallocated, since it belongs to someone else. The address may change, so pointers
// taken from the old buffer must not be used afterwards.
void TQDBPage::EnlargePageBuffer(size_t aNewSize) {
  if (!FPageBuffer) QDBRaise(20038, "Invalid page buffer. Buffer is Nil");
  if (aNewSize < PageSize()) QDBRaise(20039, "Invalid page modification");
  if (FOwnBuffer) {
    FPageBuffer = static_cast<uint8_t*>(QDBReallocMem(FPageBuffer, aNewSize));
  } else {
    auto* b = static_cast<uint8_t*>(QDBAllocMem(aNewSize));
    std::memcpy(b, FPageBuffer, PageSize());
    FPageBuffer = b;
    FOwnBuffer = true;
  }
}

std::string TQDBPage::Signature() const { return std::string(reinterpret_cast<const char*>(FPageBuffer), 4); }

void TQDBPage::SetSignature(const char aSignature[4]) { std::memcpy(FPageBuffer + kPHSignature, aSignature, 4); }

TQDBPageItemID TQDBPage::RecordID() const {
  return {QDBGetI32(FPageBuffer + kPHRecordPageNo), QDBGetU16(FPageBuffer + kPHRecordItemNo)};
}

void TQDBPage::SetRecordID(const TQDBPageItemID& v) {
  QDBPutI32(FPageBuffer + kPHRecordPageNo, v.PageNo);
  QDBPutU16(FPageBuffer + kPHRecordItemNo, v.PageItemNo);
}

// ---- TQDBSortedPageList ----

int32_t TQDBSortedPageList::IndexOf(int32_t aPageNo) const {
  // Every page fetch and release looks here: the halving selects instead of
  // branching, as the direction taken at each step cannot be predicted.
  size_t n = FKeyItems.size();
  if (n == 0) return -1;
  const int32_t* base = FKeyItems.data();
  while (n > 1) {
    const size_t half = n / 2;
    // The comparison gives 0 or 1, and subtracting it from 0 gives a mask of no bits or all bits,
    // so base moves by 0 or by half. For 9 in {2, 5, 9, 14}: half is 2 and 5 < 9, so base moves to
    // 9 with n = 2; then 9 < 9 fails, base stays, n = 1, and the index is 2.
    base += half & (size_t(0) - size_t(base[half - 1] < aPageNo));
    n -= half;
  }
  if (*base != aPageNo) return -1;
  return int32_t(base - FKeyItems.data());
}

// Tries the hot entry for this number before the binary search and refills it after a successful
// one. Whatever takes a page out of the list or replaces it must therefore correct that entry, or
// Find would return a page that is gone. Misses are not remembered, so adding new numbers needs no
// such care.
TQDBPage* TQDBSortedPageList::Find(int32_t aPageNo) const {
  THotEntry& hot = HotEntry(aPageNo);
  if (hot.PageNo == aPageNo && aPageNo >= 0) return hot.Page;
  int32_t i = IndexOf(aPageNo);
  if (i < 0) return nullptr;
  hot = {aPageNo, FValueItems[size_t(i)].Page};
  return hot.Page;
}

int64_t TQDBSortedPageList::NextStamp() {
  // The low half wrapping to 0 carries into the high half, so stamps keep rising: after high 0,
  // low 0xFFFFFFFF comes high 1, low 0, which is 4294967296.
  if (++FLRUCountLow == 0) ++FLRUCountHigh;
  return int64_t((uint64_t(FLRUCountHigh) << 32) | FLRUCountLow);
}

// Both arrays get the same room because they are parallel: entry i of one belongs to entry i of
// the other. The step doubles up to kMaxAllocBy, so a growing list reallocates less and less
// often.
void TQDBSortedPageList::Grow() {
  size_t want = FKeyItems.capacity() + size_t(FAllocBy);
  FKeyItems.reserve(want);
  FValueItems.reserve(want);
  FAllocBy = std::min(FAllocBy * 2, kMaxAllocBy);
}

// Erasing from a vector does not give memory back, so the entries are copied into smaller vectors
// and swapped in. Half the threshold is left as slack to keep the next insert from growing at
// once. With a threshold of 100, 50 entries in a capacity of 151 are moved to room for 100. The
// threshold then doubles, up to its cap, so that shrinking becomes rarer.
void TQDBSortedPageList::MaybeShrink() {
  if (FKeyItems.capacity() - FKeyItems.size() <= size_t(FDeAllocBy)) return;
  std::vector<int32_t> k;
  std::vector<TQDBPageElement> v;
  k.reserve(FKeyItems.size() + size_t(FDeAllocBy) / 2);
  v.reserve(k.capacity());
  k.assign(FKeyItems.begin(), FKeyItems.end());
  v.assign(FValueItems.begin(), FValueItems.end());
  FKeyItems.swap(k);
  FValueItems.swap(v);
  FDeAllocBy = std::min(FDeAllocBy * 2, kMaxAllocBy);
}

void TQDBSortedPageList::Chain(TQDBPage* aPage) {
  // A new stamp is above every stamp found so far: with no member after
  // the last one found, this page becomes the next.
  aPage->FLRUPrev = FLRUTail;
  aPage->FLRUNext = nullptr;
  // The list's current epoch marks the page as a member of this chain; Clear ends that for all
  // members at once by moving the epoch on.
  aPage->FLRUEpoch = FEpoch;
  if (FLRUTail) FLRUTail->FLRUNext = aPage;
  else FLRUHead = aPage;
  FLRUTail = aPage;
  // A null cursor means that a walk has reached the end, so the page just appended is what
  // NextByLRU returns next.
  if (!FLRUCursor) FLRUCursor = aPage;
}

// The page must be chained in this list. An unchained page has null links, which would be taken
// for those of the only member and would empty both head and tail.
void TQDBSortedPageList::Unchain(TQDBPage* aPage) {
  // Moves a walk past the page before its links are cut, so pages can be removed while the list is
  // being walked.
  if (FLRUCursor == aPage) FLRUCursor = aPage->FLRUNext;
  if (aPage->FLRUPrev) aPage->FLRUPrev->FLRUNext = aPage->FLRUNext;
  else FLRUHead = aPage->FLRUNext;
  if (aPage->FLRUNext) aPage->FLRUNext->FLRUPrev = aPage->FLRUPrev;
  else FLRUTail = aPage->FLRUPrev;
  aPage->FLRUPrev = aPage->FLRUNext = nullptr;
  aPage->FLRUEpoch = 0;
}

// Puts the page at its sorted place, or in place of the page with the same number, and makes it
// the most recently used. A replaced page is detached but not deleted; freeing it is up to the
// caller. For a page coming from another list only the old chain is undone here: its key there has
// to be deleted first, as PutPage does.
void TQDBSortedPageList::Insert(TQDBPage* aPage) {
  auto it = std::lower_bound(FKeyItems.begin(), FKeyItems.end(), aPage->PageNo());
  size_t i = size_t(it - FKeyItems.begin());
  const int64_t stamp = NextStamp();
  if (it != FKeyItems.end() && *it == aPage->PageNo()) {
    // The page replaced is no longer in this list and must not pass for a
    // member of it.
    TQDBPage* old = FValueItems[i].Page;
    if (old && IsChained(old)) Unchain(old);
    if (old && old != aPage && old->FParentList == this) old->FParentList = nullptr;
    FValueItems[i] = {aPage};
    // The hot entry still points to the replaced page and would be returned by Find without a
    // search.
    if (HotEntry(aPage->PageNo()).PageNo == aPage->PageNo()) HotEntry(aPage->PageNo()).Page = aPage;
  } else {
    if (FKeyItems.size() == FKeyItems.capacity()) Grow();
    FKeyItems.insert(FKeyItems.begin() + std::ptrdiff_t(i), aPage->PageNo());
    FValueItems.insert(FValueItems.begin() + std::ptrdiff_t(i), TQDBPageElement{aPage});
  }
  // A page moved here from another list is no longer chained there.
  if (aPage->FParentList && aPage->FParentList != this && aPage->FParentList->IsChained(aPage))
    aPage->FParentList->Unchain(aPage);
  if (IsChained(aPage)) Unchain(aPage);
  aPage->FLRUStamp = stamp;
  aPage->FParentList = this;
  Chain(aPage);
}

// Adds many pages in one pass instead of shifting the arrays for each. The pages must be in
// ascending order, without repeats and with no number already in the list; none of this is
// checked, and a duplicate would leave two entries for one page number.
void TQDBSortedPageList::InsertAscending(TQDBPage* const* aPages, size_t aCount) {
  if (aCount == 0) return;
  size_t old = FKeyItems.size();
  while (FKeyItems.capacity() < old + aCount) Grow();
  FKeyItems.resize(old + aCount);
  FValueItems.resize(old + aCount);
  // Merged from the back, so every entry moves at most once.
  size_t to = old + aCount, from = old, add = aCount;
  // Adding {5, 9} to {3, 8}: 9 goes to the last place, 8 moves up one, 5 takes the place before
  // it, and the loop ends with 3 untouched, giving {3, 5, 8, 9}. Once the new pages are placed,
  // the remaining old entries are already where they belong.
  while (add > 0) {
    const int32_t no = aPages[add - 1]->PageNo();
    if (from > 0 && FKeyItems[from - 1] > no) {
      --to;
      --from;
      FKeyItems[to] = FKeyItems[from];
      FValueItems[to] = FValueItems[from];
    } else {
      --to;
      --add;
      FKeyItems[to] = no;
      FValueItems[to] = {aPages[add]};
    }
  }
  // Stamps are given in page order, so among pages added together the lowest number counts as the
  // least recently used and is evicted first.
  for (size_t i = 0; i < aCount; ++i) {
    TQDBPage* p = aPages[i];
    if (p->FParentList && p->FParentList != this && p->FParentList->IsChained(p)) p->FParentList->Unchain(p);
    p->FLRUStamp = NextStamp();
    p->FParentList = this;
    Chain(p);
  }
}

void TQDBSortedPageList::UpdateLRU(TQDBPage* aPage) {
  if (!IsChained(aPage)) QDBRaise(20167, "Page not found");
  aPage->FLRUStamp = NextStamp();
  if (FLRUTail == aPage) {
    // Already last in the chain; a walk that has passed it meets it again.
    if (!FLRUCursor) FLRUCursor = aPage;
    return;
  }
  Unchain(aPage);
  Chain(aPage);
}

// Takes the page out of the list without freeing it. Its parent list becomes null, which is how
// PutPage later recognises a page that its last holder has to delete.
void TQDBSortedPageList::Delete(int32_t aPageNo) {
  if (FKeyItems.empty()) QDBRaise(20165, "TSortedPageList.Delete - no elements in array!");
  int32_t i = IndexOf(aPageNo);
  if (i < 0)
    QDBRaise(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
             {aPageNo, ItemCount()});
  TQDBPage* p = FValueItems[size_t(i)].Page;
  if (HotEntry(aPageNo).PageNo == aPageNo) HotEntry(aPageNo) = THotEntry{};
  if (p && IsChained(p)) Unchain(p);
  if (p && p->FParentList == this) p->FParentList = nullptr;
  FKeyItems.erase(FKeyItems.begin() + i);
  FValueItems.erase(FValueItems.begin() + i);
  MaybeShrink();
}

TQDBPage* TQDBSortedPageList::FirstByLRU() {
  // The cursor is set to the second page before the first is handed out, so the caller may delete
  // what it receives. The list has a single cursor: starting another walk on it abandons the one
  // in progress.
  FLRUCursor = FLRUHead ? FLRUHead->FLRUNext : nullptr;
  return FLRUHead;
}

TQDBPage* TQDBSortedPageList::NextByLRU() {
  // The member stamped next after the last one found, whatever was removed
  // or restamped since. (Taking one stamped *before* the last found, after
  // the minimum was found, would end every walk at once, so a single
  // pinned page would stop eviction for good and the cache would grow
  // without bound.)
  TQDBPage* p = FLRUCursor;
  if (p) FLRUCursor = p->FLRUNext;
  return p;
}

// Clears the links between the list and a page that is still alive, but leaves the key and value
// arrays alone; the entry itself has to be removed by the caller.
void TQDBSortedPageList::Forget(TQDBPage* aPage) {
  const int32_t no = aPage->PageNo();
  if (HotEntry(no).PageNo == no) HotEntry(no) = THotEntry{};
  if (IsChained(aPage)) Unchain(aPage);
  if (aPage->FParentList == this) aPage->FParentList = nullptr;
}

void TQDBSortedPageList::Clear() {
  // The pages may already be freed: they are not touched, and the new
  // epoch unchains them all.
  FKeyItems.clear();
  FValueItems.clear();
  for (THotEntry& e : FHot) e = THotEntry{};
  FLRUHead = FLRUTail = FLRUCursor = nullptr;
  ++FEpoch;
}

// An entry holds the slot and the plain flag in one number, with -1 for a page that is not
// spilled: slot 5 is stored as 11 when plain and as 10 when not. The array is indexed by page
// number, which must not be negative, and grows by at least half: from 100 entries, page 120 makes
// it 150.
void TQDBSpilledPages::Set(int32_t aPageNo, int32_t aSlot, bool aPlain) {
  if (size_t(aPageNo) >= FEntries.size())
    FEntries.resize(std::max(size_t(aPageNo) + 1, FEntries.size() + FEntries.size() / 2), -1);
  // Counted only when the page had no entry, so overwriting one does not count the page twice.
  if (FEntries[size_t(aPageNo)] < 0) ++FCount;
  FEntries[size_t(aPageNo)] = aSlot * 2 + (aPlain ? 1 : 0);
}

// Returns the combined entry, not the slot; the caller decodes it with Slot and Plain. Negative
// means that the page was not spilled.
int32_t TQDBSpilledPages::Remove(int32_t aPageNo) {
  const int32_t e = Entry(aPageNo);
  if (e < 0) return -1;
  FEntries[size_t(aPageNo)] = -1;
  if (--FCount == 0) Clear();
  return e;
}

// Short arrays are scanned; longer ones are looked up in a set that is filled on demand.
// FLookupCount tells how many items the set already has, so each call adds just those appended
// since the last one. An item changed in place below that count would go unnoticed.
bool TQDBIntegerArray::Contains(int32_t v) const {
  if (FItems.size() <= kLinearSearchMax) return std::find(FItems.begin(), FItems.end(), v) != FItems.end();
  for (; FLookupCount < FItems.size(); ++FLookupCount) FLookup.insert(FItems[FLookupCount]);
  return FLookup.count(v) != 0;
}

// ---- TQDBPageManager ----

int32_t QDBDefaultCacheCapacity() {
  // Allows one cached page for each 64 KiB of available memory, or of the memory manager's limit
  // if that is lower (0 means no limit), and at most 1000. So 32 MiB gives 512 pages, and less
  // than 64 KiB gives 0.
  uint64_t freeBytes = QDBAvailablePhysicalMemory();
  size_t limit = TQDBMemoryManager::Instance().MaxMemorySize();
  if (limit != 0) freeBytes = std::min<uint64_t>(freeBytes, limit);
  return int32_t(std::min<uint64_t>(freeBytes / 65536, 1000));
}

TQDBPageManager::TQDBPageManager() : FCacheCapacity(QDBDefaultCacheCapacity()) {}

TQDBPageManager::~TQDBPageManager() {
  // The destructor cannot report uncommitted pages; FreeAllPages does.
  for (auto& s : FSessions) {
    for (int32_t i = 0; i < s->DirtyPages.ItemCount(); ++i) delete s->DirtyPages.Value(i).Page;
    s->DirtyPages.Clear();
  }
  for (int32_t i = 0; i < FSharedPages.ItemCount(); ++i) delete FSharedPages.Value(i).Page;
  FSharedPages.Clear();
  // Deleting the pages above can put their buffers among the spares, so the spares are freed last.
  // An exception must not leave a destructor.
  try {
    FreeSpareBuffers();
  } catch (...) {
  }
}

// Without aZeroed the buffer holds arbitrary bytes, possibly those of another page, so the caller
// has to overwrite all of it.
uint8_t* TQDBPageManager::TakePageBuffer(bool aZeroed) {
  if (FSpareBuffers.empty()) return static_cast<uint8_t*>(aZeroed ? QDBAllocMem(FPageSize) : QDBGetMem(FPageSize));
  uint8_t* b = FSpareBuffers.back();
  FSpareBuffers.pop_back();
  if (aZeroed) std::memset(b, 0, FPageSize);
  return b;
}

void TQDBPageManager::ReturnPageBuffer(uint8_t* aBuffer) {
  if (!aBuffer) return;
  // A buffer given back twice is refused as the memory manager refuses a
  // second release; it must never be handed to two pages.
  if (std::find(FSpareBuffers.begin(), FSpareBuffers.end(), aBuffer) != FSpareBuffers.end())
    throw EQDBException(30001, "Invalid pointer");
  if (FSpareBuffers.size() < kMaxSpareBuffers) {
    size_t size = 0;
    try {
      size = TQDBMemoryManager::Instance().BlockSize(aBuffer);
    } catch (const EQDBException&) {
      size = 0;  // a foreign block: freeing it reports it
    }
    // Checked here as freeing would check it.
    if (size == FPageSize && QDBGetU32(aBuffer + FPageSize) == TQDBMemoryManager::kTrailingGuard) {
      FSpareBuffers.push_back(aBuffer);
      return;
    }
  }
  QDBFreeMem(aBuffer);
}

void TQDBPageManager::FreeSpareBuffers() {
  std::vector<uint8_t*> spare;
  // The list is emptied before the first block is freed, so an exception half-way leaves no freed
  // pointer behind to be handed out again.
  spare.swap(FSpareBuffers);
  for (uint8_t* b : spare) QDBFreeMem(b);
}

void TQDBPageManager::SetPageGeometry(uint16_t aPageSize) {
  // Spares have the old page size and would be too small or too large for the pages to come.
  if (aPageSize != FPageSize) FreeSpareBuffers();
  FPageSize = aPageSize;
  FPageHeaderSize = TQDBDiskPageHeader::kSize;
  FPageDataSize = uint16_t(aPageSize - TQDBDiskPageHeader::kSize);
}

int32_t TQDBPageManager::GetPageCount() { return FPageCount; }
bool TQDBPageManager::IsPageTableStateCurrent(int32_t, TQDBPage*) { return true; }
void TQDBPageManager::UpdatePageTableState(int32_t, TQDBPage*) {}
void TQDBPageManager::LoadFromStream(TQDBStream*) {}
void TQDBPageManager::SaveToStream(TQDBStream*) {}

void TQDBPageManager::CheckSessionID(int32_t aSessionID) {
  // Accepts 0 and above and the special value -2; -1 and anything below -2 are refused.
  if (aSessionID == -1 || aSessionID < -2) QDBRaise(20186, "Invalid Session ID");
}

// Creates the entry on first use and remembers it in LLastSession. Entries are allocated one by
// one, so references to them stay valid when FSessions grows.
TQDBSessionPageInfo& TQDBPageManager::FindOrAddSessionInfo(int32_t aSessionID) {
  for (auto& s : FSessions)
    if (s->SessionID == aSessionID) return *(LLastSession = s.get());
  FSessions.push_back(std::make_unique<TQDBSessionPageInfo>());
  FSessions.back()->SessionID = aSessionID;
  return *(LLastSession = FSessions.back().get());
}

const TQDBSessionPageInfo* TQDBPageManager::FindSessionInfo(int32_t aSessionID) const {
  for (auto& s : FSessions)
    if (s->SessionID == aSessionID) return s.get();
  return nullptr;
}

// Page numbers count as well as pages: a session that has only removed pages holds no dirty page
// but still has something to commit. Asking does not create an entry for an unknown session.
bool TQDBPageManager::HasChanges(int32_t aSessionID) const {
  auto* s = FindSessionInfo(aSessionID);
  return s && (s->DirtyPages.ItemCount() > 0 || !s->SpilledPages.Empty() || s->AddedPageNumbers.Count() > 0 ||
               s->RemovedPageNumbers.Count() > 0);
}

void TQDBPageManager::DeletePage(TQDBPage* aPage) { delete aPage; }

// The page returned is pinned, and repeated calls by one session add up. The expected type is
// checked only when the page is read from the file, not when it is found in memory.
TQDBPage* TQDBPageManager::GetPage(int32_t aSessionID, int32_t aPageNo, int32_t aPageType, bool aSynchronizeAllowed) {
  CheckSessionID(aSessionID);
  TQDBSessionPageInfo& info = SessionInfo(aSessionID);
  bool missed = false;
  TQDBPage* page = info.DirtyPages.Find(aPageNo);
  // The dirty list's stamps tell which pages a spill may take: the ones
  // in use again and again (index roots, the current leaf) stay.
  if (page && FSpillEnabled) info.DirtyPages.UpdateLRU(page);
  // Must come before the file is read: for a spilled page the file still has the content without
  // this session's changes.
  if (!page && !info.SpilledPages.Empty() && info.SpilledPages.Entry(aPageNo) >= 0)
    page = LoadSpilledPage(info, aPageNo);
  if (!page) {
    page = FSharedPages.Find(aPageNo);
    if (page) {
      // In multi-user mode every use of a cached page may need it checked
      // against the file (another process may have committed over it).
      if ((aSynchronizeAllowed || FMultiUser) && !IsPageTableStateCurrent(aSessionID, page))
        SynchronizePage(aSessionID, page);
    } else {
      // The page joins the cache only once it was read and checked, so a
      // failed read can never be served from the cache later.
      auto fresh = std::make_unique<TQDBPage>(this, aPageNo);
      fresh->AllocateBufferToFill();
      if (!InternalReadPage(fresh.get()))
        QDBRaise(20299, "Error reading database file page. Page No: %d, type %d", {aPageNo, aPageType});
      if (aPageType != QDB_ANY_PAGE_TYPE && uint32_t(aPageType) != fresh->PageType())
        QDBRaise(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                 {aPageType, fresh->PageType()});
      page = fresh.release();
      FSharedPages.Insert(page);
      UpdatePageTableState(aSessionID, page);
      missed = true;
    }
  }
  // A pinned page belongs to one session at a time; once released, it passes to whichever session
  // asks next. The check stands before the count is raised, so a refused call leaves the pin count
  // as it was.
  if (page->FUseCount > 0 && page->FSessionID != aSessionID) QDBRaise(20090, "Page is used by other session");
  page->FSessionID = aSessionID;
  ++page->FUseCount;
  if (missed) {
    // Misses on pages that follow each other (a chain, a structure laid
    // out in page order) are met by reading on ahead: the pages after this
    // one of its type and owner join the cache with one read, decrypted
    // together.
    FSequentialMisses = aPageNo == FLastMissPageNo + 1 ? FSequentialMisses + 1 : 0;
    FLastMissPageNo = aPageNo;
    // Misses on pages 10, 11 and 12 count 0, 1 and 2, so the third one reads ahead from page 13.
    // The page to be returned is pinned by now, so an eviction caused by the pages read ahead
    // passes over it. The INT32_MAX test keeps aPageNo + 1 from overflowing.
    if (FSequentialMisses >= 2 && aPageNo < INT32_MAX)
      ReadAhead(aSessionID, aPageNo + 1, page->PageType(), page->ObjectID());
  }
  return page;
}

void TQDBPageManager::SynchronizePage(int32_t, TQDBPage*) {}

void TQDBPageManager::ReadAhead(int32_t aSessionID, int32_t aPageNo, uint16_t aPageType, int32_t aObjectID) {
  if (FMultiUser || aPageNo < 0 || aSessionID == -1 || aSessionID < -2) return;
  TQDBSessionPageInfo& info = SessionInfo(aSessionID);
  if (info.DirtyPages.Find(aPageNo) || FSharedPages.Find(aPageNo)) return;
  try {
    InternalReadAhead(aSessionID, aPageNo, aPageType, aObjectID);
  } catch (const std::exception&) {
    // Only a hint: the GetPage that follows reads the page itself and
    // reports what goes wrong.
  }
}

void TQDBPageManager::InternalReadAhead(int32_t, int32_t, uint16_t, int32_t) {}

// Takes ownership of the pages, which must be in ascending order without repeats because they go
// to InsertAscending; null entries are skipped. A page the session already has is dropped in
// favour of the one in memory, which may carry changes.
void TQDBPageManager::AdoptReadPages(int32_t aSessionID, std::vector<std::unique_ptr<TQDBPage>>& aPages) {
  std::vector<TQDBPage*> adopted;
  adopted.reserve(aPages.size());
  for (auto& p : aPages) {
    if (!p) continue;
    if (HasPageFor(aSessionID, p->PageNo())) {
      p.reset();
      continue;
    }
    // Room was reserved above, so push_back cannot throw between releasing the page from its
    // unique_ptr and storing it.
    adopted.push_back(p.release());
  }
  aPages.clear();
  FSharedPages.InsertAscending(adopted.data(), adopted.size());
  for (TQDBPage* p : adopted) UpdatePageTableState(aSessionID, p);
  EvictIfOverCapacity();
}

// Returns a new page that is already pinned once and already in the dirty list, so it needs a
// PutPage like one from GetPage. Its number is recorded so that CancelChanges can give it back.
TQDBPage* TQDBPageManager::AddPage(int32_t aSessionID, uint16_t aPageType) {
  CheckSessionID(aSessionID);
  TQDBSessionPageInfo& info = SessionInfo(aSessionID);
  auto fresh = std::make_unique<TQDBPage>(this, -1);
  InternalAddPage(fresh.get());
  if (fresh->PageNo() == -1) QDBRaise(20064, "Invalid page number");
  if (!fresh->PageBuffer()) fresh->AllocateBuffer();
  TQDBPage* page = fresh.release();
  page->FUseCount = 1;
  page->FSessionID = aSessionID;
  page->FIsDirty = true;
  page->FReloaded = false;
  page->SetPageType(aPageType);
  page->SetState(int32_t(QDBRandom(0x3FFFFFFF)));
  // A number can be used again while the cache still has the page that had it before; that copy
  // must not be found in place of the new one.
  if (TQDBPage* stale = FSharedPages.Find(page->PageNo())) {
    FSharedPages.Delete(stale->PageNo());
    // A holder still pinning the stale copy frees it at its PutPage.
    if (stale->FUseCount == 0) DeletePage(stale);
  }
  // A page number may be dirty or spilled but not both; SessionPageNumbers relies on it.
  DropSpilledPage(info, page->PageNo());
  info.DirtyPages.Insert(page);
  info.AddedPageNumbers.Append(page->PageNo());
  return page;
}

// Releases one pin; only the last release goes past the count check. The page may be deleted in
// here, by eviction or because it left its list, so the caller must not use the pointer
// afterwards.
void TQDBPageManager::PutPage(TQDBPage* aPage) {
  if (!aPage) return;
  if (aPage->FUseCount > 0) --aPage->FUseCount;
  if (aPage->FUseCount > 0) return;
  aPage->FReloaded = false;
  // The page was taken out of its list while pinned, and its last holder frees it.
  if (!aPage->FParentList) {
    DeletePage(aPage);
    return;
  }
  if (aPage->FParentList != &FSharedPages) {
    if (FSpillEnabled && aPage->FIsDirty) MaybeSpill(SessionInfo(aPage->FSessionID));
    return;
  }
  if (aPage->FIsDirty) {
    // A changed page leaves the cache before it joins the dirty list, so other sessions do not
    // find uncommitted content and eviction does not meet it.
    FSharedPages.Delete(aPage->PageNo());
    TQDBSessionPageInfo& info = SessionInfo(aPage->FSessionID);
    info.DirtyPages.Insert(aPage);
    if (FSpillEnabled) MaybeSpill(info);
    return;
  }
  FSharedPages.UpdateLRU(aPage);
  EvictIfOverCapacity();
}

int32_t TQDBPageManager::InMemoryDirtyCount() const {
  int32_t n = 0;
  for (auto& s : FSessions) n += s->DirtyPages.ItemCount();
  return n;
}

void TQDBPageManager::MaybeSpill(TQDBSessionPageInfo& aInfo) {
  const int32_t dirty = InMemoryDirtyCount();
  // After a failure the next try waits for another full limit of pages: with a limit of 1000 and a
  // failure at 1001 pages, nothing is tried again until there are more than 2001.
  if (dirty <= std::max(DirtyPageLimit(), FSpillRetryAt)) return;
  try {
    SpillDirtyPages(aInfo);
    FSpillRetryAt = 0;
  } catch (const std::exception&) {
    // Only memory is at stake: the pages stay, and the next try waits until
    // another limit's worth of pages has come.
    FSpillRetryAt = InMemoryDirtyCount() + DirtyPageLimit();
  }
}

// Goes down to half the limit, so that not every further page causes a spill: with a limit of 1000
// and 1001 dirty pages, up to 501 are written out. The count covers all sessions, but only this
// session's unpinned pages are taken, least recently used first, so fewer may go.
void TQDBPageManager::SpillDirtyPages(TQDBSessionPageInfo& aInfo) {
  const int32_t keep = DirtyPageLimit() / 2;
  int32_t excess = InMemoryDirtyCount() - keep;
  if (excess <= 0) return;
  std::vector<TQDBPage*> victims;
  for (TQDBPage* p = aInfo.DirtyPages.FirstByLRU(); p && int32_t(victims.size()) < excess;
       p = aInfo.DirtyPages.NextByLRU())
    if (p->FUseCount == 0 && p->FIsDirty) victims.push_back(p);
  if (victims.empty()) return;
  std::sort(victims.begin(), victims.end(), [](TQDBPage* a, TQDBPage* b) { return a->PageNo() < b->PageNo(); });
  if (!FSpillFile || FSpillFile->PageSize() != FPageSize) FSpillFile = std::make_unique<TQDBSpillFile>(FPageSize);
  // Batches bound the scratch copies; a batch is written before any of its
  // pages leaves memory, so a failure loses nothing.
  constexpr size_t kBatch = 256;
  std::vector<int32_t> slots;
  std::vector<uint8_t*> copies;
  size_t gone = 0;
  // Runs however the function ends and drops only the pages already written and recorded. With 600
  // victims in batches of 256, 256 and 88, a failure in the second batch removes the first 256
  // from memory and leaves 344 in the dirty list.
  TQDBOnExit dropGone([&] {
    victims.resize(gone);
    RemoveAndDelete(aInfo.DirtyPages, victims);
  });
  for (size_t first = 0; first < victims.size(); first += kBatch) {
    const size_t n = std::min(kBatch, victims.size() - first);
    if (FSpillScratch.size() < n * FPageSize) FSpillScratch.resize(n * FPageSize);
    copies.clear();
    for (size_t k = 0; k < n; ++k) copies.push_back(FSpillScratch.data() + k * FPageSize);
    // Sealing works on scratch copies, so the pages themselves stay usable if the write fails.
    SealSpilledPages(victims.data() + first, copies.data(), n);
    slots.clear();
    FSpillFile->TakeSlots(n, slots);
    try {
      FSpillFile->Write(slots.data(), copies.data(), n);
    } catch (...) {
      for (int32_t slot : slots) FSpillFile->ReleaseSlot(slot);
      throw;
    }
    for (size_t k = 0; k < n; ++k) {
      TQDBPage* p = victims[first + k];
      aInfo.SpilledPages.Set(p->PageNo(), slots[k], !p->EncryptionEnabled());
    }
    gone = first + n;
  }
}

// Brings a spilled page back into the dirty list, unpinned; GetPage pins it. It is marked dirty
// again because its changes are not in the database file yet.
TQDBPage* TQDBPageManager::LoadSpilledPage(TQDBSessionPageInfo& aInfo, int32_t aPageNo) {
  const int32_t entry = aInfo.SpilledPages.Entry(aPageNo);
  auto page = std::make_unique<TQDBPage>(this, aPageNo);
  page->AllocateBufferToFill();
  FSpillFile->Read(TQDBSpilledPages::Slot(entry), 1, page->FPageBuffer);
  const bool plain = TQDBSpilledPages::Plain(entry);
  if (!UnsealSpilledPage(page->FPageBuffer, aPageNo, !plain))
    QDBRaise(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {aPageNo});
  page->FEncryptionEnabled = !plain;
  page->FIsDirty = true;
  page->FSessionID = aInfo.SessionID;
  // The slot is released only after the page was read and unsealed, so a failure before this keeps
  // the spilled copy. It comes before the insert so that the number is never both spilled and
  // dirty.
  DropSpilledPage(aInfo, aPageNo);
  TQDBPage* p = page.release();
  aInfo.DirtyPages.Insert(p);
  return p;
}

void TQDBPageManager::DropSpilledPage(TQDBSessionPageInfo& aInfo, int32_t aPageNo) {
  const int32_t entry = aInfo.SpilledPages.Remove(aPageNo);
  if (entry >= 0) FSpillFile->ReleaseSlot(TQDBSpilledPages::Slot(entry));
  // The spill file is shared by all sessions, so it is emptied only when no session has a slot
  // left in it.
  if (FSpillFile && FSpillFile->SlotsInUse() == 0) FSpillFile->Clear();
}

void TQDBPageManager::ForgetSpilledPages(TQDBSessionPageInfo& aInfo) {
  if (aInfo.SpilledPages.Empty()) return;
  aInfo.SpilledPages.ForEach(
      [&](int32_t, int32_t aEntry) { FSpillFile->ReleaseSlot(TQDBSpilledPages::Slot(aEntry)); });
  aInfo.SpilledPages.Clear();
  if (FSpillFile->SlotsInUse() == 0) FSpillFile->Clear();
}

// Gives the session's changed pages in ascending order, in memory or spilled, without loading any.
// Dirty {2, 7, 9} and spilled {4, 8} give 2, 4, 7, 8, 9: each spilled number first lets the
// smaller dirty ones through, and the rest follow at the end.
std::vector<int32_t> TQDBPageManager::SessionPageNumbers(const TQDBSessionPageInfo& aInfo) const {
  std::vector<int32_t> all;
  all.reserve(size_t(aInfo.DirtyPages.ItemCount() + aInfo.SpilledPages.Count()));
  int32_t i = 0;
  const int32_t n = aInfo.DirtyPages.ItemCount();
  // Both are ascending and disjoint (a page comes back from the spill file
  // before it rejoins the dirty list): a merge.
  aInfo.SpilledPages.ForEach([&](int32_t aPageNo, int32_t) {
    while (i < n && aInfo.DirtyPages.Key(i) < aPageNo) all.push_back(aInfo.DirtyPages.Key(i++));
    all.push_back(aPageNo);
  });
  while (i < n) all.push_back(aInfo.DirtyPages.Key(i++));
  return all;
}

// Makes plain copies here, and UnsealSpilledPage accepts them unchanged. The two form a pair:
// whatever is done to the copy in one has to be undone in the other.
void TQDBPageManager::SealSpilledPages(TQDBPage* const* aPages, uint8_t* const* aCopies, size_t aCount) {
  for (size_t i = 0; i < aCount; ++i) std::memcpy(aCopies[i], aPages[i]->PageBuffer(), FPageSize);
}

bool TQDBPageManager::UnsealSpilledPage(uint8_t*, int32_t, bool) { return true; }

void TQDBPageManager::EvictIfOverCapacity() {
  int32_t excess = FSharedPages.ItemCount() - FCacheCapacity;
  if (excess <= 0) return;
  // Pinned pages are passed over: the list stays at the capacity plus the
  // pinned pages that are least recently used.
  if (excess == 1) {
    for (TQDBPage* p = FSharedPages.FirstByLRU(); p; p = FSharedPages.NextByLRU())
      if (p->FUseCount == 0 && !p->FIsDirty) {
        FSharedPages.Delete(p->PageNo());
        DeletePage(p);
        return;
      }
    return;
  }
  // Several at once (after a read-ahead): the victims are chosen first and
  // leave the list in one pass.
  std::vector<TQDBPage*> victims;
  victims.reserve(size_t(excess));
  for (TQDBPage* p = FSharedPages.FirstByLRU(); p && int32_t(victims.size()) < excess; p = FSharedPages.NextByLRU())
    if (p->FUseCount == 0 && !p->FIsDirty) victims.push_back(p);
  RemoveAndDelete(FSharedPages, victims);
}

// Each page must be a member of aList. One that is not would stop the pairing at its place, and
// the pages after it would be deleted while still listed. Going through the list once replaces a
// search and an array shift for each page.
void TQDBPageManager::RemoveAndDelete(TQDBSortedPageList& aList, std::vector<TQDBPage*>& aPages) {
  if (aPages.empty()) return;
  std::sort(aPages.begin(), aPages.end(), [](TQDBPage* a, TQDBPage* b) { return a->PageNo() < b->PageNo(); });
  // The list is in page order too: one walk pairs them.
  size_t next = 0;
  aList.RemoveIf([&](TQDBPage* p) {
    if (next < aPages.size() && aPages[next] == p) {
      ++next;
      return true;
    }
    return false;
  });
  for (TQDBPage* p : aPages) DeletePage(p);
  aPages.clear();
}

// Only schedules the removal: the page stays readable until ApplyChanges carries it out, and
// CancelChanges drops the request.
void TQDBPageManager::RemovePage(int32_t aSessionID, int32_t aPageNo) {
  CheckSessionID(aSessionID);
  ++FStructureEpoch;
  SessionInfo(aSessionID).RemovedPageNumbers.Append(aPageNo);
}

// Checks everything before ApplyChanges alters anything, so a refused commit leaves the session's
// pages and lists as they were. A page the session still has pinned in the shared cache blocks the
// commit even if it is unchanged.
void TQDBPageManager::CheckSessionCanCommit(TQDBSessionPageInfo& aInfo) {
  for (int32_t i = 0; i < FSharedPages.ItemCount(); ++i) {
    TQDBPage* p = FSharedPages.Value(i).Page;
    if (p->FSessionID == aInfo.SessionID && p->FUseCount > 0) QDBRaise(20152, "Some session pages not released");
  }
  for (int32_t i = 0; i < aInfo.DirtyPages.ItemCount(); ++i) {
    TQDBPage* p = aInfo.DirtyPages.Value(i).Page;
    // A page to be removed is not going to be written, so its state does not matter here.
    if (aInfo.RemovedPageNumbers.Contains(p->PageNo())) continue;
    if (!p->FIsDirty) QDBRaise(20085, "Invalid page");
    if (p->FUseCount > 0) QDBRaise(20086, "Cannot write used page");
  }
}

void TQDBPageManager::ForgetRemovedPages(TQDBSessionPageInfo& aInfo) {
  for (int32_t no : aInfo.RemovedPageNumbers.Items()) {
    if (!aInfo.SpilledPages.Empty()) DropSpilledPage(aInfo, no);
    for (TQDBSortedPageList* list : {&aInfo.DirtyPages, &FSharedPages}) {
      if (TQDBPage* p = list->Find(no)) {
        list->Delete(no);
        // A pinned page is only detached; the PutPage of its last holder deletes it.
        if (p->FUseCount == 0) DeletePage(p);
      }
    }
  }
}

// Has to run before WriteDirtyPages, so that pages about to disappear are no longer in the dirty
// list and are not written. With the added numbers cleared, a later CancelChanges no longer gives
// those pages back.
void TQDBPageManager::RemoveScheduledPages(TQDBSessionPageInfo& aInfo) {
  for (int32_t no : aInfo.RemovedPageNumbers.Items()) InternalRemovePage(no);
  ForgetRemovedPages(aInfo);
  aInfo.RemovedPageNumbers.Clear();
  aInfo.AddedPageNumbers.Clear();
}

void TQDBPageManager::WriteDirtyPages(TQDBSessionPageInfo& aInfo) {
  for (int32_t i = 0; i < aInfo.DirtyPages.ItemCount(); ++i) {
    TQDBPage* p = aInfo.DirtyPages.Value(i).Page;
    if (!p->FIsDirty) QDBRaise(20085, "Invalid page");
    if (p->FUseCount > 0) QDBRaise(20086, "Cannot write used page");
    InternalWritePage(p);
  }
}

// To be called only after the pages were written, as it marks them clean and discards the spilled
// copies. Pages enter the cache in page order until it is full, and the rest are deleted: with a
// capacity of 100, 98 pages cached and 5 new ones written, the two lowest stay.
void TQDBPageManager::ReleaseWrittenPages(TQDBSessionPageInfo& aInfo) {
  ForgetSpilledPages(aInfo);
  std::vector<TQDBPage*> written;
  for (int32_t i = 0; i < aInfo.DirtyPages.ItemCount(); ++i) written.push_back(aInfo.DirtyPages.Value(i).Page);
  aInfo.DirtyPages.Clear();
  for (TQDBPage* p : written) {
    p->FIsDirty = false;
    // Clear does not touch the pages, so each still names the dirty list as its parent until this
    // line.
    p->FParentList = nullptr;
    if (FSharedPages.ItemCount() < FCacheCapacity) {
      if (TQDBPage* old = FSharedPages.Find(p->PageNo())) {
        // The cached copy has the content from before the commit and gives way to the page just
        // written.
        FSharedPages.Delete(old->PageNo());
        if (old->FUseCount == 0) DeletePage(old);
      }
      FSharedPages.Insert(p);
    } else {
      DeletePage(p);
    }
  }
}

void TQDBPageManager::ApplyChanges(int32_t aSessionID) {
  CheckSessionID(aSessionID);
  TQDBSessionPageInfo& info = SessionInfo(aSessionID);
  CheckSessionCanCommit(info);
  RemoveScheduledPages(info);
  WriteDirtyPages(info);
  ReleaseWrittenPages(info);
}

void TQDBPageManager::CancelChanges(int32_t aSessionID) {
  CheckSessionID(aSessionID);
  ++FStructureEpoch;
  TQDBSessionPageInfo& info = SessionInfo(aSessionID);
  // All pages are checked before the first is deleted, so a page still in use stops the cancel
  // with the dirty list intact.
  for (int32_t i = 0; i < info.DirtyPages.ItemCount(); ++i) {
    TQDBPage* p = info.DirtyPages.Value(i).Page;
    if (!p->FIsDirty) QDBRaise(20087, "Invalid index page");
    if (p->FUseCount > 0) QDBRaise(20088, "Cannot remove used page");
  }
  for (int32_t i = 0; i < info.DirtyPages.ItemCount(); ++i) DeletePage(info.DirtyPages.Value(i).Page);
  info.DirtyPages.Clear();
  ForgetSpilledPages(info);
  // The numbers are copied because the session's lists are emptied first; the session is then
  // already reset if giving the pages back raises an error.
  std::vector<int32_t> added = info.AddedPageNumbers.Items();
  info.AddedPageNumbers.Clear();
  info.RemovedPageNumbers.Clear();
  InternalReleaseAddedPages(added);
}

void TQDBPageManager::InternalReleaseAddedPages(const std::vector<int32_t>& aPageNos) {
  for (int32_t no : aPageNos) InternalRemovePage(no);
}

// Refuses while any session has dirty or spilled pages, before anything is freed. Pages still
// pinned are not deleted but detached, and their last PutPage frees them.
void TQDBPageManager::FreeAllPages() {
  for (auto& s : FSessions)
    if (s->DirtyPages.ItemCount() > 0 || !s->SpilledPages.Empty()) QDBRaise(20097, "Cannot free non-commited pages");
  for (int32_t i = 0; i < FSharedPages.ItemCount(); ++i) {
    TQDBPage* p = FSharedPages.Value(i).Page;
    if (p->FUseCount == 0) DeletePage(p);
    else p->FParentList = nullptr;
  }
  FSharedPages.Clear();
}
