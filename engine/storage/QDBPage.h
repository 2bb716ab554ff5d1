// QDBPage: fixed-size pages and the page cache.
//
// A page is PageSize bytes: the 40-byte TQDBDiskPageHeader followed by the
// page data. TQDBPage holds one page in memory (its buffer comes from the
// engine memory manager); TQDBPageManager is the cache over some storage:
// pages are pinned for a session by GetPage/AddPage and unpinned by PutPage,
// a changed page is marked dirty and moves to its session's dirty list, and a
// session's changes reach storage only at ApplyChanges (or are dropped by
// CancelChanges). The storage itself is supplied by a subclass through the
// four Internal operations.
//
// What callers may rely on:
// - A page returned by GetPage/AddPage stays valid and is not evicted until
//   the matching PutPage; clean unpinned pages may be evicted at any PutPage.
// - A page whose read failed (or whose type did not match) is never left in
//   the cache.
// - Every page in the manager's lists is owned by the manager.
// - Memory stays bounded whatever a transaction's size, where the storage
//   allows it (the disk page manager does): when the sessions hold more
//   unpinned dirty pages than DirtyPageLimit, the least recently used of
//   the session's go to a private spill file (see QDBSpillFile) and come
//   back at their next GetPage; the commit takes them from there. A spilled
//   page is never visible to another session or process, and a failure to
//   spill only keeps the pages in memory.
//
// Thread safety: none of its own. The owner (one database data object per
// file) serialises every call with its critical section.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "QDBByteOrder.h"
#include "QDBMemory.h"
#include "QDBSpillFile.h"

class TQDBStream;
class TQDBPageManager;
class TQDBSortedPageList;

// Page type codes as stored in TQDBDiskPageHeader.PageType.
enum TQDBPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};
// GetPage accepts any type when asked for this one.
constexpr int32_t QDB_ANY_PAGE_TYPE = 255;

// Marks a removed or unreadable page in its State field; live pages cycle
// through 0 .. QDB_MAX_PAGE_STATE.
constexpr int32_t QDB_INVALID_PAGE_STATE = 0x7FFFFFFF;
constexpr int32_t QDB_MAX_PAGE_STATE = 0x7FFFFFFC;

// The display name of a page type; 30382 above 12.
std::string PageTypeName(uint32_t aPageType);
// Raises aErrorCode with "Wrong page type..." when the types differ.
void CheckPageType(uint32_t aFound, uint32_t aExpected, int32_t aErrorCode);

// Names a record, a small BLOB or (item 65535) a large BLOB.
struct TQDBPageItemID {
  int32_t PageNo = -1;
  uint16_t PageItemNo = 0;
  auto operator<=>(const TQDBPageItemID&) const = default;
};

// The 40-byte header in front of every page.
struct TQDBDiskPageHeader {
  static constexpr size_t kSize = 40;
  char Signature[4] = {'Q', 'D', 'B', 'P'};
  int32_t State = 0;
  uint16_t PageType = ptUnknown;
  int32_t NextPageNo = -1;
  uint32_t CRC32 = 0;
  uint8_t CRCType = 0;
  uint8_t HashType = 0;
  uint8_t Cipherype = 0;
  uint8_t MACType = 0;
  int32_t ObjectID = -1;
  TQDBPageItemID RecordID;
  uint8_t Reserved[8] = {};

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
};
static_assert(TQDBDiskPageHeader::kSize == 4 + 4 + 2 + 4 + 4 + 1 + 1 + 1 + 1 + 4 + 6 + 8);

// Byte offsets of the page header's fields, for in-place access.
constexpr size_t kPHSignature = 0, kPHState = 4, kPHPageType = 8, kPHNextPageNo = 10, kPHCRC32 = 14,
                 kPHCipherype = 20, kPHObjectID = 22, kPHRecordPageNo = 26, kPHRecordItemNo = 30;

// Per-session table state recorded on a cached page (multi-user only).
struct TQDBPageTableStateInfo {
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

// One page in memory.
class TQDBPage {
public:
  TQDBPage(TQDBPageManager* aPageManager, int32_t aPageNo);
  virtual ~TQDBPage();
  TQDBPage(const TQDBPage&) = delete;
  TQDBPage& operator=(const TQDBPage&) = delete;

  TQDBPageManager* PageManager() const { return LPageManager; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t aPageNo) { FPageNo = aPageNo; }
  uint8_t* PageBuffer() const { return FPageBuffer; }
  bool OwnBuffer() const { return FOwnBuffer; }
  size_t PageSize() const;
  uint8_t* Data() const { return FPageBuffer ? FPageBuffer + TQDBDiskPageHeader::kSize : nullptr; }
  size_t DataSize() const;

  // Allocates a fresh zero-filled buffer with an initialised header
  // (releasing an owned one first).
  void AllocateBuffer();
  // A buffer for bytes the caller overwrites whole at once (a read): taken
  // from the manager's spare buffers as it is, neither zeroed nor given a
  // header.
  void AllocateBufferToFill();
  // Uses a caller's buffer; the page does not free it.
  void SetBorrowedBuffer(uint8_t* aBuffer);
  void InitPageHeader();
  // Grows the buffer to aNewSize (at least the page size), taking ownership
  // of a borrowed one. 20038 without a buffer, 20039 below the page size.
  void EnlargePageBuffer(size_t aNewSize);

  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool aValue) { FIsDirty = aValue; }
  int32_t UseCount() const { return FUseCount; }
  int32_t SessionID() const { return FSessionID; }
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool aValue) { FReloaded = aValue; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool aValue) { FEncryptionEnabled = aValue; }
  TQDBSortedPageList* ParentList() const { return FParentList; }
  std::vector<TQDBPageTableStateInfo>& TableStates() { return FTableStates; }

  // Header fields, read and written in place in the buffer.
  std::string Signature() const;
  void SetSignature(const char aSignature[4]);
  int32_t State() const { return QDBGetI32(FPageBuffer + kPHState); }
  void SetState(int32_t v) { QDBPutI32(FPageBuffer + kPHState, v); }
  uint16_t PageType() const { return QDBGetU16(FPageBuffer + kPHPageType); }
  void SetPageType(uint16_t v) { QDBPutU16(FPageBuffer + kPHPageType, v); }
  int32_t NextPageNo() const { return QDBGetI32(FPageBuffer + kPHNextPageNo); }
  void SetNextPageNo(int32_t v) { QDBPutI32(FPageBuffer + kPHNextPageNo, v); }
  uint32_t CRC32() const { return QDBGetU32(FPageBuffer + kPHCRC32); }
  void SetCRC32(uint32_t v) { QDBPutU32(FPageBuffer + kPHCRC32, v); }
  uint8_t Cipherype() const { return FPageBuffer[kPHCipherype]; }
  void SetCipherype(uint8_t v) { FPageBuffer[kPHCipherype] = v; }
  int32_t ObjectID() const { return QDBGetI32(FPageBuffer + kPHObjectID); }
  void SetObjectID(int32_t v) { QDBPutI32(FPageBuffer + kPHObjectID, v); }
  TQDBPageItemID RecordID() const;
  void SetRecordID(const TQDBPageItemID& v);

private:
  friend class TQDBPageManager;
  friend class TQDBSortedPageList;
  void FreeBuffer();

  TQDBPageManager* LPageManager;
  int32_t FPageNo;
  uint8_t* FPageBuffer = nullptr;
  bool FOwnBuffer = false;
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  TQDBSortedPageList* FParentList = nullptr;
  int32_t FSessionID = -2;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  // The stamp its list gave it when it was last inserted or touched; only
  // meaningful while FParentList is set (a page is in one list at a time).
  int64_t FLRUStamp = 0;
  // Its neighbours in its list's stamp order, valid while FParentList is
  // set and FLRUEpoch is that list's epoch (a cleared list forgets its
  // pages without touching them).
  TQDBPage* FLRUPrev = nullptr;
  TQDBPage* FLRUNext = nullptr;
  uint64_t FLRUEpoch = 0;
  std::vector<TQDBPageTableStateInfo> FTableStates;
};

// A thin accessor over one page, for code that works on a page it was handed.
class TQDBPageController {
public:
  explicit TQDBPageController(TQDBPage* aPage = nullptr) : LPage(aPage) {}
  void SetPage(TQDBPage* aPage) { LPage = aPage; }
  TQDBPage* Page() const { return LPage; }
  int32_t PageNo() const { return LPage->PageNo(); }
  size_t PageSize() const { return LPage->PageSize(); }
  uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetIsDirty(bool aValue) { LPage->SetIsDirty(aValue); }
  int32_t UseCount() const { return LPage->UseCount(); }
  uint8_t* Data() const { return LPage->Data(); }
  size_t DataSize() const { return LPage->DataSize(); }

private:
  TQDBPage* LPage;
};

struct TQDBPageElement {
  TQDBPage* Page = nullptr;
};

// Pages keyed by page number (binary search over ascending keys), each
// stamped (on the page itself) with the value of a 64-bit access counter
// when inserted or touched. The list does not own its pages, but they must
// stay alive while they are in it. The members are also chained in stamp
// order (a stamp is always the newest, so a stamped page moves to the
// tail), which makes finding the least recently used page, walking on from
// it, stamping and removing each cost a few pointer moves (the cache
// evicts on every miss once it is full).
class TQDBSortedPageList {
public:
  static constexpr int32_t kInitialAllocBy = 1000;
  static constexpr int32_t kMaxAllocBy = 10000;

  int32_t ItemCount() const { return int32_t(FKeyItems.size()); }
  int32_t Capacity() const { return int32_t(FKeyItems.capacity()); }
  int32_t Key(int32_t aIndex) const { return FKeyItems[size_t(aIndex)]; }
  const TQDBPageElement& Value(int32_t aIndex) const { return FValueItems[size_t(aIndex)]; }

  // Index of the key, or -1.
  int32_t IndexOf(int32_t aPageNo) const;
  TQDBPage* Find(int32_t aPageNo) const;
  // Inserts (or, for a key already present, replaces) and stamps the page;
  // the page's parent list becomes this one.
  void Insert(TQDBPage* aPage);
  // Inserts pages none of which is in the list, given in ascending page
  // order, in one merge; they are stamped in that order.
  void InsertAscending(TQDBPage* const* aPages, size_t aCount);
  // Restamps a page of the list (no search: the stamp lives on the page);
  // 20167 when the page is not in this list.
  void UpdateLRU(TQDBPage* aPage);
  // Removes the key; 20165 on an empty list, 20166 when absent.
  void Delete(int32_t aPageNo);
  // The least recently stamped element (ties: lowest page number).
  TQDBPage* FirstByLRU();
  // The element stamped next after the last one found.
  TQDBPage* NextByLRU();
  void Clear();
  // Removes every page for which aDrop(page) is true, in one pass over the
  // list (the pages themselves are not freed); answers how many went.
  template <class F>
  int32_t RemoveIf(F aDrop);

  int32_t AllocBy() const { return FAllocBy; }
  int32_t DeAllocBy() const { return FDeAllocBy; }

private:
  int64_t NextStamp();
  // Unlinks a page that RemoveIf drops from the chain and the hot entries.
  void Forget(TQDBPage* aPage);
  // Whether the page is chained in this list now.
  bool IsChained(const TQDBPage* aPage) const { return aPage->FParentList == this && aPage->FLRUEpoch == FEpoch; }
  void Chain(TQDBPage* aPage);
  void Unchain(TQDBPage* aPage);
  void Grow();
  void MaybeShrink();

  std::vector<int32_t> FKeyItems;
  std::vector<TQDBPageElement> FValueItems;
  // Pages found lately, by page number modulo its size: the pages asked for
  // again and again (index roots and nodes, map pages) skip the bisection
  // of a long list. Kept exact by Insert, Delete and Clear.
  struct THotEntry {
    int32_t PageNo = -1;
    TQDBPage* Page = nullptr;
  };
  static constexpr size_t kHotEntries = 64;
  mutable THotEntry FHot[kHotEntries];
  THotEntry& HotEntry(int32_t aPageNo) const { return FHot[uint32_t(aPageNo) % kHotEntries]; }
  // The chain in stamp order, oldest first. FLRUCursor is the member
  // stamped next after the one the last FirstByLRU or NextByLRU found
  // (nullptr when there is none yet), kept so through removals and
  // restamps. FEpoch changes with every Clear.
  TQDBPage* FLRUHead = nullptr;
  TQDBPage* FLRUTail = nullptr;
  TQDBPage* FLRUCursor = nullptr;
  uint64_t FEpoch = 1;
  int32_t FAllocBy = kInitialAllocBy;
  int32_t FDeAllocBy = kInitialAllocBy;
  // The counter is kept as two words so that a wrap of the low word carries.
  uint32_t FLRUCountLow = 0;
  uint32_t FLRUCountHigh = 0;
};

// A growable array of page numbers (initial capacity 100, first growth
// step 10). The step doubles with each growth up to kMaxAllocBy, as the
// sorted page list's does: a fixed step of 10 made the added-pages list of
// a long transaction cost time quadratic in its length.
class TQDBIntegerArray {
public:
  static constexpr int32_t kInitialAllocBy = 10;
  static constexpr int32_t kMaxAllocBy = 10000;

  TQDBIntegerArray() { FItems.reserve(100); }
  void Append(int32_t v) {
    if (FItems.size() == FItems.capacity()) {
      FItems.reserve(FItems.capacity() + size_t(FAllocBy));
      FAllocBy = std::min(FAllocBy * 2, kMaxAllocBy);
    }
    FItems.push_back(v);
  }
  int32_t Capacity() const { return int32_t(FItems.capacity()); }
  // Linear while short; beyond that through a set that catches up with
  // the items appended since the last call (a long transaction asks it
  // for every page it commits).
  bool Contains(int32_t v) const;
  int32_t Count() const { return int32_t(FItems.size()); }
  int32_t operator[](int32_t i) const { return FItems[size_t(i)]; }
  void Clear() {
    FItems.clear();
    FLookup.clear();
    FLookupCount = 0;
  }
  const std::vector<int32_t>& Items() const { return FItems; }

private:
  static constexpr size_t kLinearSearchMax = 64;
  std::vector<int32_t> FItems;
  int32_t FAllocBy = kInitialAllocBy;
  mutable std::unordered_set<int32_t> FLookup;  // the first FLookupCount items
  mutable size_t FLookupCount = 0;
};

template <class F>
int32_t TQDBSortedPageList::RemoveIf(F aDrop) {
  size_t kept = 0;
  const size_t n = FKeyItems.size();
  for (size_t i = 0; i < n; ++i) {
    TQDBPage* p = FValueItems[i].Page;
    if (p && aDrop(p)) {
      Forget(p);
      continue;
    }
    FKeyItems[kept] = FKeyItems[i];
    FValueItems[kept] = FValueItems[i];
    ++kept;
  }
  FKeyItems.resize(kept);
  FValueItems.resize(kept);
  MaybeShrink();
  return int32_t(n - kept);
}

// The pages of a session that wait in the spill file, by page number: a
// page's entry is its slot times two, plus one when the page is stored
// with encryption disabled; -1 when it is not spilled. Page numbers are
// dense, so a plain array is the smallest index.
class TQDBSpilledPages {
public:
  int32_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // -1 when not spilled.
  int32_t Entry(int32_t aPageNo) const {
    return aPageNo >= 0 && size_t(aPageNo) < FEntries.size() ? FEntries[size_t(aPageNo)] : -1;
  }
  static int32_t Slot(int32_t aEntry) { return aEntry >> 1; }
  static bool Plain(int32_t aEntry) { return (aEntry & 1) != 0; }
  void Set(int32_t aPageNo, int32_t aSlot, bool aPlain);
  // Forgets the page; answers its entry (-1 when it was not spilled).
  int32_t Remove(int32_t aPageNo);
  // Calls aVisit(pageNo, entry) for every spilled page, ascending.
  template <class F>
  void ForEach(F aVisit) const {
    if (FCount == 0) return;
    for (size_t i = 0; i < FEntries.size(); ++i)
      if (FEntries[i] >= 0) aVisit(int32_t(i), FEntries[i]);
  }
  void Clear() {
    FEntries.clear();
    FEntries.shrink_to_fit();
    FCount = 0;
  }

private:
  std::vector<int32_t> FEntries;
  int32_t FCount = 0;
};

struct TQDBSessionPageInfo {
  int32_t SessionID = 0;
  TQDBSortedPageList DirtyPages;
  TQDBIntegerArray AddedPageNumbers;
  TQDBIntegerArray RemovedPageNumbers;
  // Dirty pages moved out of memory (see TQDBPageManager::SpillDirtyPages).
  TQDBSpilledPages SpilledPages;
};

// The page cache, abstract about storage.
class TQDBPageManager {
public:
  TQDBPageManager();
  virtual ~TQDBPageManager();
  TQDBPageManager(const TQDBPageManager&) = delete;
  TQDBPageManager& operator=(const TQDBPageManager&) = delete;

  virtual int32_t GetPageCount();
  virtual bool IsPageTableStateCurrent(int32_t aSessionID, TQDBPage* aPage);
  virtual void UpdatePageTableState(int32_t aSessionID, TQDBPage* aPage);
  virtual void LoadFromStream(TQDBStream* aStream);
  virtual void SaveToStream(TQDBStream* aStream);
  // Gives aPage a number (-1 when none could be had) and a buffer.
  virtual void InternalAddPage(TQDBPage* aPage) = 0;
  virtual void InternalRemovePage(int32_t aPageNo) = 0;
  // Gives back the pages a rolled-back session added (CancelChanges); the
  // base removes each with InternalRemovePage.
  virtual void InternalReleaseAddedPages(const std::vector<int32_t>& aPageNos);
  // False when the page could not be read.
  virtual bool InternalReadPage(TQDBPage* aPage) = 0;
  virtual void InternalWritePage(TQDBPage* aPage) = 0;
  // Schedules the page's release at the session's commit.
  virtual void RemovePage(int32_t aSessionID, int32_t aPageNo);
  // The page pinned for the session. aPageType QDB_ANY_PAGE_TYPE accepts
  // any type; otherwise a different stored type fails with 20153.
  virtual TQDBPage* GetPage(int32_t aSessionID, int32_t aPageNo, int32_t aPageType = QDB_ANY_PAGE_TYPE,
                            bool aSynchronizeAllowed = false);
  // Writes the session's changes to storage.
  virtual void ApplyChanges(int32_t aSessionID);
  // Re-reads a shared page that another process may have changed (multi-user).
  virtual void SynchronizePage(int32_t aSessionID, TQDBPage* aPage);

  // A new pinned, dirty page with a fresh number.
  TQDBPage* AddPage(int32_t aSessionID, uint16_t aPageType);
  void PutPage(TQDBPage* aPage);
  // Marks a pinned page changed.
  void MarkDirty(TQDBPage* aPage) { aPage->SetIsDirty(true); }
  // Drops the session's changes and releases its added pages.
  void CancelChanges(int32_t aSessionID);
  // True when a session has changes not yet applied.
  bool HasChanges(int32_t aSessionID) const;
  // A buffer of the page size, from the memory manager or from the spare
  // ones kept from freed pages (a cache that evicts on every miss would
  // otherwise free and allocate one per fetch); zero-filled unless the
  // caller overwrites it whole anyway (!aZeroed).
  uint8_t* TakePageBuffer(bool aZeroed = true);
  // Takes back an owned page buffer: kept as a spare when it is of the
  // page size and intact, freed through the memory manager otherwise (so
  // that a damaged guard is still reported).
  void ReturnPageBuffer(uint8_t* aBuffer);
  static constexpr size_t kMaxSpareBuffers = 64;
  // Releases every cached page; 20097 while a session still has dirty pages.
  void FreeAllPages();
  // A hint that aPageNo and the pages after it are about to be read as
  // pages of aPageType owned by aObjectID (-1: any owner): when aPageNo is
  // not cached, the storage may read several of them at once (single-user
  // only). It never raises and caches only what GetPage and PutPage of
  // each would have cached; whatever it cannot read is left for GetPage.
  void ReadAhead(int32_t aSessionID, int32_t aPageNo, uint16_t aPageType, int32_t aObjectID);

  std::recursive_mutex& CSect() { return FCSect; }
  // The in-memory dirty pages (of all sessions) beyond which unpinned ones
  // are spilled: the cache capacity, at least kMinDirtyPageLimit.
  static constexpr int32_t kMinDirtyPageLimit = 16;
  int32_t DirtyPageLimit() const { return std::max(FCacheCapacity, kMinDirtyPageLimit); }
  bool SpillEnabled() const { return FSpillEnabled; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  void SetCacheCapacity(int32_t aValue) { FCacheCapacity = aValue; }
  const TQDBSortedPageList& SharedPages() const { return FSharedPages; }
  uint16_t PageSize() const { return FPageSize; }
  uint16_t PageHeaderSize() const { return FPageHeaderSize; }
  uint16_t PageDataSize() const { return FPageDataSize; }
  bool MultiUser() const { return FMultiUser; }
  // Changes whenever a page may have left the structure it belonged to: a
  // page removed, freed, or the session changes dropped. A structure that
  // remembered where it stood, and finds this unchanged, knows every page
  // it reached is still its own (in single-user mode; in multi-user mode
  // another process may change pages at any time).
  uint64_t StructureEpoch() const { return FStructureEpoch; }
  // The session's entry, or null when the session never used the manager.
  const TQDBSessionPageInfo* FindSessionInfo(int32_t aSessionID) const;

protected:
  TQDBSessionPageInfo& SessionInfo(int32_t aSessionID) {
    // Nearly every call names the session of the call before.
    if (LLastSession && LLastSession->SessionID == aSessionID) return *LLastSession;
    return FindOrAddSessionInfo(aSessionID);
  }
  static void CheckSessionID(int32_t aSessionID);
  // Commit steps, in the order the base ApplyChanges runs them; a subclass
  // may run them in another order around its own durability steps.
  // 20152 when a page of the session is still pinned in the shared list,
  // 20085/20086 when a dirty-listed page is clean or pinned.
  void CheckSessionCanCommit(TQDBSessionPageInfo& aInfo);
  void RemoveScheduledPages(TQDBSessionPageInfo& aInfo);
  void WriteDirtyPages(TQDBSessionPageInfo& aInfo);
  // Writes nothing: drops removed pages from the cache and forgets the numbers.
  void ForgetRemovedPages(TQDBSessionPageInfo& aInfo);
  // After the dirty pages were written: clean them into the shared list.
  void ReleaseWrittenPages(TQDBSessionPageInfo& aInfo);
  void DeletePage(TQDBPage* aPage);
  void SetPageGeometry(uint16_t aPageSize);

  // Spilling (see the header): only a storage whose commit writes the
  // spilled pages (through SessionPageNumbers and ReadSpilledPages) turns
  // it on.
  void SetSpillEnabled(bool aValue) { FSpillEnabled = aValue; }
  // Makes the bytes a spilled page is stored with from the pinned-free
  // pages (aCopies are page-sized); the base copies them as they are.
  virtual void SealSpilledPages(TQDBPage* const* aPages, uint8_t* const* aCopies, size_t aCount);
  // Turns stored bytes back into the page as it was cached; false when
  // they do not check out. The base takes them as they are.
  virtual bool UnsealSpilledPage(uint8_t* aBuffer, int32_t aPageNo, bool aEncryptionEnabled);
  // The session's changed pages, in memory or spilled, ascending.
  std::vector<int32_t> SessionPageNumbers(const TQDBSessionPageInfo& aInfo) const;
  // aCount spilled pages whose slots follow each other from aSlot (10130).
  void ReadSpilledPages(int32_t aSlot, int32_t aCount, uint8_t* aBuffer) { FSpillFile->Read(aSlot, aCount, aBuffer); }
  // Forgets the session's spilled pages (written or dropped) and their slots.
  void ForgetSpilledPages(TQDBSessionPageInfo& aInfo);
  // Moves unpinned dirty pages of the session to the spill file, least
  // recently used first, until the sessions keep half the limit in memory.
  // Raises when the spill file fails; the pages of the failed batch stay.
  void SpillDirtyPages(TQDBSessionPageInfo& aInfo);
  // Reads pages from aPageNo on and adopts those wanted (see ReadAhead);
  // the base reads nothing.
  virtual void InternalReadAhead(int32_t aSessionID, int32_t aPageNo, uint16_t aPageType, int32_t aObjectID);
  // Joins pages read ahead (unpinned, clean, in ascending page order) to
  // the shared cache, except those the session has changed or the cache
  // holds already, which are freed; then keeps the cache within its
  // capacity. One merge and one eviction pass for the lot.
  void AdoptReadPages(int32_t aSessionID, std::vector<std::unique_ptr<TQDBPage>>& aPages);
  // Whether the session would get the page from memory or its spill file
  // (a read-ahead leaves those alone: they need no reading, nor deciphering).
  bool HasPageFor(int32_t aSessionID, int32_t aPageNo) {
    TQDBSessionPageInfo& info = SessionInfo(aSessionID);
    return info.DirtyPages.Find(aPageNo) || info.SpilledPages.Entry(aPageNo) >= 0 || FSharedPages.Find(aPageNo);
  }

  std::recursive_mutex FCSect;
  int32_t FCacheCapacity;
  TQDBSortedPageList FSharedPages;
  std::vector<std::unique_ptr<TQDBSessionPageInfo>> FSessions;
  uint16_t FPageSize = 4096;
  uint16_t FPageHeaderSize = TQDBDiskPageHeader::kSize;
  uint16_t FPageDataSize = 4096 - TQDBDiskPageHeader::kSize;
  int32_t FPageCount = 0;
  bool FMultiUser = false;
  uint64_t FStructureEpoch = 1;

private:
  TQDBSessionPageInfo& FindOrAddSessionInfo(int32_t aSessionID);
  void EvictIfOverCapacity();
  int32_t InMemoryDirtyCount() const;
  // Spills when the sessions hold too many dirty pages; never raises (a
  // failure keeps the pages in memory and waits for another limit's worth
  // before trying again).
  void MaybeSpill(TQDBSessionPageInfo& aInfo);
  // The spilled page brought back into the session's dirty list.
  TQDBPage* LoadSpilledPage(TQDBSessionPageInfo& aInfo, int32_t aPageNo);
  void DropSpilledPage(TQDBSessionPageInfo& aInfo, int32_t aPageNo);
  // Takes the pages out of the list in one pass and frees them.
  void RemoveAndDelete(TQDBSortedPageList& aList, std::vector<TQDBPage*>& aPages);

  void FreeSpareBuffers();

  // The entry SessionInfo found last (entries are never removed).
  TQDBSessionPageInfo* LLastSession = nullptr;
  std::vector<uint8_t*> FSpareBuffers;
  bool FSpillEnabled = false;
  std::unique_ptr<TQDBSpillFile> FSpillFile;
  // In-memory dirty pages above which the next spill is tried.
  int32_t FSpillRetryAt = 0;
  // The last page GetPage had to read, and how many misses before it were
  // on the pages just before it.
  int32_t FLastMissPageNo = -2;
  int32_t FSequentialMisses = 0;
  std::vector<uint8_t> FSpillScratch;
};

// Default cache capacity: one page per 64 KiB of available memory (limited
// by the memory manager's limit), at most 1000 pages.
int32_t QDBDefaultCacheCapacity();
