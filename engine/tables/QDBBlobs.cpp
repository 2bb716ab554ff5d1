/*
 * Stores BLOB field values in table pages and holds loaded bytes in cache entries that record
 * slots refer to by number. A write fills an entry marked modified; StoreBlob then frees the old
 * stored value and places the new one, either among others on a shared page or on pages of its
 * own, and puts its location in the slot. Reading runs the other way through ReadBlob and
 * LoadValue. The BLOB page index tracks how full the shared pages are, and its figures must agree
 * with the page contents. Entries have to be released before Destroy.
 */
#include "QDBBlobs.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "QDBConst.h"
#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBHeaderLock.h"
#include "QDBPlatform.h"
#include "QDBRecords.h"

// ---- stored forms ----

void TQDBBlobItemHeader::Encode(uint8_t* aOut) const {
  // The fields are packed at fixed offsets, taking 2, 4, 8 and 8 bytes, 22 in all. On a large
  // value's first page the 10-byte locator comes next, which is why the value's bytes start at 32
  // there.
  QDBPutI16(aOut, ItemID);
  QDBPutI32(aOut + 2, NumBlocks);
  QDBPutU64(aOut + 6, uint64_t(DataSize));
  QDBPutU64(aOut + 14, uint64_t(UncompressedSize));
}

TQDBBlobItemHeader TQDBBlobItemHeader::Decode(const uint8_t* aIn) {
  TQDBBlobItemHeader h;
  h.ItemID = QDBGetI16(aIn);
  h.NumBlocks = QDBGetI32(aIn + 2);
  h.DataSize = int64_t(QDBGetU64(aIn + 6));
  h.UncompressedSize = int64_t(QDBGetU64(aIn + 14));
  return h;
}

void TQDBLargeBlobLocator::Encode(uint8_t* aOut) const {
  // EntryCount counts the data pages named in the list, not the pages the list itself occupies.
  QDBPutI32(aOut, ListPageNo);
  QDBPutU16(aOut + 4, ListOffset);
  QDBPutI32(aOut + 6, EntryCount);
}

TQDBLargeBlobLocator TQDBLargeBlobLocator::Decode(const uint8_t* aIn) {
  TQDBLargeBlobLocator l;
  l.ListPageNo = QDBGetI32(aIn);
  l.ListOffset = QDBGetU16(aIn + 4);
  l.EntryCount = QDBGetI32(aIn + 6);
  return l;
}

void TQDBPartialTemporaryBLOBDescriptor::Encode(uint8_t* aOut) const {
  QDBPutI32(aOut, NumBlocks);
  QDBPutU64(aOut + 4, uint64_t(UncompressedSize));
  QDBPutU64(aOut + 12, uint64_t(CompressedSize));
}

TQDBPartialTemporaryBLOBDescriptor TQDBPartialTemporaryBLOBDescriptor::Decode(const uint8_t* aIn) {
  TQDBPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = QDBGetI32(aIn);
  d.UncompressedSize = int64_t(QDBGetU64(aIn + 4));
  d.CompressedSize = int64_t(QDBGetU64(aIn + 12));
  return d;
}

void TQDBDiskBLOBCache::SetData(const uint8_t* aData, int64_t aSize) {
  // A new buffer is made instead of overwriting the old one, so a stream that shares the old bytes
  // keeps reading them unchanged. The old buffer is let go before the copy, so aData must not
  // depend on this entry to keep it alive.
  BlobData.reset();
  DataSize = aSize;
  if (aSize <= 0) return;
  TQDBMemPtr buffer = QDBMakeBuffer(size_t(aSize));
  std::memcpy(buffer.get(), aData, size_t(aSize));
  BlobData = std::move(buffer);
}

TQDBPageItemID QDBGetBlobLocation(const uint8_t* aSlot) {
  return {QDBGetI32(aSlot), QDBGetU16(aSlot + 4)};
}

void QDBSetBlobLocation(uint8_t* aSlot, const TQDBPageItemID& aLocation) {
  QDBPutI32(aSlot, aLocation.PageNo);
  QDBPutU16(aSlot + 4, aLocation.PageItemNo);
}

namespace {

// Written into a slot after its value is deleted, or when there is nothing to store, so that no
// later call follows a location whose pages have been freed.
const TQDBPageItemID kNoBlob{-1, kQDBLargeBlobItemNo};

// Unpins on scope exit.
class TPin {
public:
  TPin(TQDBPageManager* aPageManager, TQDBPage* aPage) : LPageManager(aPageManager), LPage(aPage) {}
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;
  ~TPin() { Release(); }
  // May be called before the scope ends, when the page must be unpinned early. Clearing LPage
  // keeps the destructor from unpinning it a second time.
  void Release() {
    if (LPage) LPageManager->PutPage(LPage);
    LPage = nullptr;
  }
  TQDBPage* operator->() const { return LPage; }
  TQDBPage* Get() const { return LPage; }

private:
  TQDBPageManager* LPageManager;
  TQDBPage* LPage;
};

// Holds a disk file's header lock over the page allocations of one large
// value: the free-space map keeps its pages for as long as the lock is held,
// so they are read once for the whole value instead of once per page.
std::optional<TQDBDBHeaderLock> HoldHeaderLock(TQDBPageManager* aPageManager) {
  // Only a disk page manager gets the lock. With any other the caller receives an empty optional
  // and goes on without one.
  auto* disk = dynamic_cast<TQDBDiskPageManager*>(aPageManager);
  // A file that cannot be written refuses the first page as before.
  if (!disk || disk->ReadOnly()) return std::nullopt;
  return std::optional<TQDBDBHeaderLock>(std::in_place, *disk, 20231);
}

bool ItemIDInUse(const std::vector<TQDBSmallBlobPage::TItem>& aItems, uint16_t aID) {
  for (const auto& it : aItems)
    if (uint16_t(it.Header.ItemID) == aID) return true;
  return false;
}

}  // namespace

// ---- small BLOB page ----

TQDBSmallBlobPage::TQDBSmallBlobPage(TQDBPage* aPage)
    : LPage(aPage), LData(aPage->Data()), FDataSize(uint32_t(aPage->DataSize())) {}

uint16_t TQDBSmallBlobPage::BlobCount() const { return QDBGetU16(LData); }

void TQDBSmallBlobPage::SetBlobCount(uint16_t aValue) {
  QDBPutU16(LData, aValue);
  // Marks the page for its other changes too: AddBlob and DeleteBlob write through LData directly
  // and call this last.
  LPage->SetIsDirty(true);
}

// Walks the items from offset 2, just after the count, since each header tells where the next one
// starts. Two values of 10 and 5 bytes lie at offsets 2 and 34, and aEndOffset becomes 61. False
// means the page contents do not add up, and then aItems holds only the items before the bad one.
bool TQDBSmallBlobPage::ScanItems(std::vector<TItem>& aItems, uint32_t& aEndOffset) const {
  aItems.clear();
  const uint32_t count = BlobCount();
  uint32_t offset = 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + TQDBBlobItemHeader::kSize > FDataSize) return false;
    TItem item;
    item.Offset = offset;
    item.Header = TQDBBlobItemHeader::Decode(LData + offset);
    // Worked out in 64 bits and compared before the offset moves, so a damaged size can neither
    // wrap the offset nor lead the walk off the page.
    const int64_t room = int64_t(FDataSize) - offset - int64_t(TQDBBlobItemHeader::kSize);
    if (item.Header.DataSize < 0 || item.Header.DataSize > room) return false;
    aItems.push_back(item);
    offset += uint32_t(TQDBBlobItemHeader::kSize + item.Header.DataSize);
  }
  aEndOffset = offset;
  return true;
}

void TQDBSmallBlobPage::AddBlob(const TQDBDiskBLOBCache& aBlobCache, TQDBPageItemID& aPageItemID) {
  std::vector<TItem> items;
  uint32_t end = 0;
  const int64_t size = aBlobCache.DataSize + int64_t(TQDBBlobItemHeader::kSize);
  // Everything that could refuse the value is checked before the page is touched. The new item
  // goes directly at the end of the last one, so end plus header plus data must fit in the page.
  if (!ScanItems(items, end) || aBlobCache.DataSize < 0 || int64_t(end) + size > int64_t(FDataSize))
    QDBRaise(20290, SQDBCannotAddBlob,
             {int32_t(BlobCount()), int32_t(end), int32_t(size), int32_t(FDataSize), int32_t(end >= 2 ? end - 2 : 0)});
  // Ids start at the item count and skip ids in use; 255 and 65535 are
  // never handed out because readers take them for large values.
  uint32_t candidate = items.size();
  uint32_t tries = 0;
  while (candidate == kQDBAmbiguousBlobItemNo || candidate == kQDBLargeBlobItemNo ||
         ItemIDInUse(items, uint16_t(candidate))) {
    // Runs through 0 to 65534 and wraps around. With ids 0, 2 and 3 in use, the candidate starts
    // at 3, is taken, and becomes 4. The tries counter ends the search when no id is free.
    candidate = candidate >= 65534 ? 0 : candidate + 1;
    if (++tries > 65536) QDBRaise(20172, SQDBInvalidBlobFieldID);
  }
  TQDBBlobItemHeader h;
  h.ItemID = int16_t(uint16_t(candidate));
  h.NumBlocks = aBlobCache.NumBlocks;
  h.DataSize = aBlobCache.DataSize;
  h.UncompressedSize = aBlobCache.UncompressedSize;
  h.Encode(LData + end);
  if (aBlobCache.DataSize > 0)
    std::memcpy(LData + end + TQDBBlobItemHeader::kSize, aBlobCache.BlobData.get(), size_t(aBlobCache.DataSize));
  SetBlobCount(uint16_t(items.size() + 1));
  aPageItemID = {LPage->PageNo(), uint16_t(candidate)};
}

void TQDBSmallBlobPage::DeleteBlob(const TQDBPageItemID& aPageItemID, int64_t& aBlobSize) {
  std::vector<TItem> items;
  uint32_t end = 0;
  if (!ScanItems(items, end)) QDBRaise(20171, SQDBCannotFindBlobField);
  for (size_t i = 0; i < items.size(); ++i) {
    if (uint16_t(items[i].Header.ItemID) != aPageItemID.PageItemNo) continue;
    aBlobSize = items[i].Header.DataSize + int64_t(TQDBBlobItemHeader::kSize);
    const uint32_t from = items[i].Offset + uint32_t(aBlobSize);
    // Later items slide down over the deleted one and the freed tail is zeroed, because items must
    // stay contiguous for ScanItems. Their offsets change but their ids travel with them, so
    // locations held in other records remain right.
    std::memmove(LData + items[i].Offset, LData + from, end - from);
    std::memset(LData + end - aBlobSize, 0, size_t(aBlobSize));
    SetBlobCount(uint16_t(items.size() - 1));
    return;
  }
  QDBRaise(20171, SQDBCannotFindBlobField);
}

bool TQDBSmallBlobPage::ReadBlob(TQDBDiskBLOBCache& aBlobCache, const TQDBPageItemID& aPageItemID) const {
  std::vector<TItem> items;
  uint32_t end = 0;
  // A page that cannot be walked raises, while a page that is sound but lacks the id only returns
  // false, so the caller can choose how to treat a missing item.
  if (!ScanItems(items, end)) QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
  for (const TItem& it : items) {
    if (uint16_t(it.Header.ItemID) != aPageItemID.PageItemNo) continue;
    aBlobCache.NumBlocks = it.Header.NumBlocks;
    aBlobCache.UncompressedSize = it.Header.UncompressedSize;
    aBlobCache.SetData(LData + it.Offset + TQDBBlobItemHeader::kSize, it.Header.DataSize);
    aBlobCache.Modified = false;
    return true;
  }
  return false;
}

// ---- image stream ----

void TQDBBlobImageStream::View(std::shared_ptr<const uint8_t[]> aData, int64_t aSize) {
  // Dropping the temporary content leaves the stream with one source at a time. A null pointer
  // gives an empty view whatever aSize says.
  FTemp.SetSize(0);
  FView = std::move(aData);
  FViewSize = FView ? std::max<int64_t>(aSize, 0) : 0;
  FPosition = 0;
  FViewing = true;
}

// Turns a shared view into a private copy before the first change, since the viewed bytes also
// belong to a cache entry and must not be altered. The position is carried over, so a read
// followed by a write continues at the same place.
void TQDBBlobImageStream::Materialize() {
  if (!FViewing) return;
  FTemp.SetSize(0);
  if (FViewSize > 0 && FTemp.Write(FView.get(), FViewSize) != FViewSize)
    QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
  FTemp.SetPosition(FPosition);
  FView.reset();
  FViewSize = 0;
  FViewing = false;
}

int64_t TQDBBlobImageStream::Read(void* aBuffer, int64_t aCount) {
  if (!FViewing) return FTemp.Read(aBuffer, aCount);
  if (aCount <= 0 || FPosition >= FViewSize) return 0;
  const int64_t n = std::min(aCount, FViewSize - FPosition);
  std::memcpy(aBuffer, FView.get() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

int64_t TQDBBlobImageStream::Write(const void* aBuffer, int64_t aCount) {
  // Tested before materializing, so an empty write leaves the view shared and copies nothing.
  if (aCount <= 0) return 0;
  Materialize();
  return FTemp.Write(aBuffer, aCount);
}

int64_t TQDBBlobImageStream::Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) {
  if (!FViewing) return FTemp.Seek(aOffset, aOrigin);
  const int64_t base = aOrigin == soBeginning ? 0 : aOrigin == soCurrent ? FPosition : FViewSize;
  // While viewing, the position stays between 0 and the size. At position 90 of 100 bytes, seeking
  // 20 forward from the current position ends at 100.
  FPosition = std::clamp<int64_t>(base + aOffset, 0, FViewSize);
  return FPosition;
}

int64_t TQDBBlobImageStream::GetSize() { return FViewing ? FViewSize : FTemp.GetSize(); }

void TQDBBlobImageStream::SetSize(int64_t aNewSize) {
  // The contents have to be private before resizing, because the viewed buffer cannot change its
  // length.
  Materialize();
  FTemp.SetSize(aNewSize);
}

// ---- field stream ----

TQDBBlobFieldStream::TQDBBlobFieldStream(int32_t aFieldNo, TQDBBLOBOpenMode aOpenMode, bool aDisableTempFiles)
    : FFieldNo(aFieldNo), FOpenMode(aOpenMode), FModified(aOpenMode == bomWrite), FImage(aDisableTempFiles) {}

int64_t TQDBBlobFieldStream::Write(const void* aBuffer, int64_t aCount) {
  const int64_t n = FStream->Write(aBuffer, aCount);
  // Only bytes actually accepted count as a change. A stream opened with bomWrite is already
  // marked when constructed, so closing it without any write still replaces the old value with an
  // empty one.
  if (n > 0) FModified = true;
  return n;
}

void TQDBBlobFieldStream::SetSize(int64_t aNewSize) {
  FStream->SetSize(aNewSize);
  // Set even when the size stays the same, so any resize leads to the value being written back.
  FModified = true;
}

// ---- BLOB manager ----

TQDBDiskBlobManager::TQDBDiskBlobManager(TQDBPageManager* aPageManager, TQDBBaseRecordManager* aRecordManager,
                                         TQDBBaseFieldManager* aFieldManager, TQDBBTreeBlobPageIndex* aBlobPageIndex)
    : LPageManager(aPageManager),
      LRecordManager(aRecordManager),
      LFieldManager(aFieldManager),
      FOwnBlobPageIndex(aBlobPageIndex ? nullptr : std::make_unique<TQDBBTreeBlobPageIndex>(aPageManager)),
      LBlobPageIndex(aBlobPageIndex ? aBlobPageIndex : FOwnBlobPageIndex.get()) {}

TQDBDiskBlobManager::~TQDBDiskBlobManager() = default;

void TQDBDiskBlobManager::Destroy() {
  // A remaining entry means some record buffer still refers to the cache. Buffers must be cleared
  // through ClearBlobsInRecordBuffer, or written out, before this call.
  if (CacheEntryCount() > 0) QDBRaise(20150, SQDBBlobCacheNotReleased);
}

// The BLOB manager's metadata is just the 4-byte root page number of the page index, in the same
// form SaveMetadata writes.
void TQDBDiskBlobManager::LoadMetadata(const uint8_t* aBuffer) { LBlobPageIndex->OpenIndex(QDBGetI32(aBuffer)); }

void TQDBDiskBlobManager::SaveMetadata(uint8_t* aBuffer) const { QDBPutI32(aBuffer, LBlobPageIndex->RootPageNo()); }

void TQDBDiskBlobManager::CreateBlobPageIndex(int32_t aSessionID) { LBlobPageIndex->CreateIndex(aSessionID); }

const TQDBFieldDef& TQDBDiskBlobManager::BlobField(int32_t aFieldNo) const {
  TQDBFieldDefs& defs = *LFieldManager->FieldDefs();
  // Also refuses fields that are not BLOBs, because the callers read the slot as a location and a
  // cache reference, which other field types do not hold.
  if (aFieldNo < 0 || aFieldNo >= defs.Count() || !QDBIsBlobFieldType(defs[aFieldNo].BaseFieldType))
    QDBRaise(30402, SQDBFieldNoNotFound, {aFieldNo});
  return defs[aFieldNo];
}

uint8_t* TQDBDiskBlobManager::Slot(uint8_t* aRecordBuffer, int32_t aFieldNo) const {
  return aRecordBuffer + BlobField(aFieldNo).MemoryOffset;
}

int32_t TQDBDiskBlobManager::CacheEntryCount() const {
  // Released entries leave an empty place in the list and their number in the free list, so the
  // difference is the number of live ones.
  return int32_t(FBlobCacheList.size() - FFreeCacheRefs.size());
}

TQDBDiskBLOBCache* TQDBDiskBlobManager::CacheEntry(const uint8_t* aRecordBuffer, int32_t aFieldNo) const {
  const uint32_t ref = QDBGetBlobCacheRef(aRecordBuffer + BlobField(aFieldNo).MemoryOffset);
  // References are list indexes plus one, so 0 can mean that nothing is cached. A reference past
  // the list, or to a released place, raises instead of being followed.
  if (ref == 0) return nullptr;
  if (ref > FBlobCacheList.size() || !FBlobCacheList[ref - 1]) QDBRaise(20161, SQDBPointerIsNil);
  return FBlobCacheList[ref - 1].get();
}

TQDBDiskBLOBCache* TQDBDiskBlobManager::NewCacheEntry(uint8_t* aRecordBuffer, int32_t aFieldNo) {
  uint8_t* slot = Slot(aRecordBuffer, aFieldNo);
  uint32_t ref;
  // Reuses a released number before extending the list. The entries are held by pointer, so those
  // already handed out stay valid when the list grows. A previous entry of this slot must be
  // released first, or its reference is overwritten and the entry can no longer be reached.
  if (!FFreeCacheRefs.empty()) {
    ref = FFreeCacheRefs.back();
    FFreeCacheRefs.pop_back();
    FBlobCacheList[ref - 1] = std::make_unique<TQDBDiskBLOBCache>();
  } else {
    FBlobCacheList.push_back(std::make_unique<TQDBDiskBLOBCache>());
    ref = uint32_t(FBlobCacheList.size());
  }
  QDBSetBlobCacheRef(slot, ref);
  return FBlobCacheList[ref - 1].get();
}

void TQDBDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* aRecordBuffer, int32_t aFieldNo, bool aForceClear) {
  TQDBDiskBLOBCache* entry = CacheEntry(aRecordBuffer, aFieldNo);
  // Without aForceClear a modified entry survives, because it holds the only copy of a value not
  // yet stored.
  if (!entry || (entry->Modified && !aForceClear)) return;
  uint8_t* slot = Slot(aRecordBuffer, aFieldNo);
  const uint32_t ref = QDBGetBlobCacheRef(slot);
  FBlobCacheList[ref - 1].reset();
  FFreeCacheRefs.push_back(ref);
  QDBSetBlobCacheRef(slot, 0);
}

void TQDBDiskBlobManager::ClearBlobsInRecordBuffer(uint8_t* aRecordBuffer, bool aForceClear) {
  const TQDBFieldDefs& defs = *LFieldManager->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f)
    if (QDBIsBlobFieldType(defs[f].BaseFieldType)) ClearBlobInRecordBuffer(aRecordBuffer, f, aForceClear);
}

bool TQDBDiskBlobManager::IsBlobPageNo(int32_t aPageNo) const {
  // Page 0 is never accepted, nor is a number past the end of the file. On a disk file the
  // free-space manager's own pages are excluded as well.
  if (aPageNo < 1 || aPageNo >= LPageManager->GetPageCount()) return false;
  if (auto* disk = dynamic_cast<TQDBDiskPageManager*>(LPageManager))
    if (disk->FreeSpaceManager() && disk->FreeSpaceManager()->IsSystemPage(aPageNo)) return false;
  return true;
}

// ---- storing ----

TQDBPageItemID TQDBDiskBlobManager::StoreValue(int32_t aSessionID, const TQDBDiskBLOBCache& aValue) {
  // The choice depends on the stored size in DataSize, which may differ from UncompressedSize.
  return IsSmall(aValue.DataSize) ? StoreSmall(aSessionID, aValue) : StoreLarge(aSessionID, aValue);
}

TQDBPageItemID TQDBDiskBlobManager::StoreSmall(int32_t aSessionID, const TQDBDiskBLOBCache& aValue) {
  // The header is part of the size, here and in the index, so a page's index figure equals its end
  // offset minus the 2 count bytes. A 100-byte value on a new page gives 122 in the index and an
  // end of 124.
  const int32_t size = int32_t(aValue.DataSize + int64_t(TQDBBlobItemHeader::kSize));
  int32_t pageNo = -1, inIndex = -1;
  const bool found = LBlobPageIndex->FindPageForNewBlob(aSessionID, size, pageNo, &inIndex);
  TPin page(LPageManager, found ? LPageManager->GetPage(aSessionID, pageNo, ptTableBlob)
                                : LPageManager->AddPage(aSessionID, ptTableBlob));
  TQDBSmallBlobPage view(page.Get());
  if (found) {
    // A page whose items disagree with its index figure is not extended.
    std::vector<TQDBSmallBlobPage::TItem> items;
    uint32_t end = 0;
    if (!view.ScanItems(items, end) || int64_t(end) - 2 != inIndex)
      QDBRaise(20290, SQDBCannotAddBlob,
               {int32_t(view.BlobCount()), int32_t(end), size, int32_t(page->DataSize()), inIndex});
  }
  if (aValue.DataSize > 0 && !aValue.BlobData) QDBRaise(20161, SQDBPointerIsNil);
  TQDBPageItemID id;
  view.AddBlob(aValue, id);
  // The page is unpinned before the index is told, once the item is written. AddBlob has then
  // accepted the value, so a refused one never reaches the index.
  page.Release();
  LBlobPageIndex->AddBlob(aSessionID, size, id.PageNo);
  return id;
}

TQDBPageItemID TQDBDiskBlobManager::StoreLarge(int32_t aSessionID, const TQDBDiskBLOBCache& aValue) {
  const uint32_t D = LPageManager->PageDataSize();
  const uint8_t* data = aValue.BlobData.get();
  int64_t remaining = aValue.DataSize;
  if (remaining > 0 && !data) QDBRaise(20161, SQDBPointerIsNil);
  std::vector<int32_t> pages;

  const auto hold = HoldHeaderLock(LPageManager);
  TQDBPage* first = LPageManager->AddPage(aSessionID, ptTableBlob);
  const int32_t firstNo = first->PageNo();
  TQDBBlobItemHeader h;
  h.NumBlocks = aValue.NumBlocks;
  h.DataSize = aValue.DataSize;
  h.UncompressedSize = aValue.UncompressedSize;
  h.Encode(first->Data());
  pages.push_back(firstNo);

  TQDBPage* cur = first;
  // The first page keeps 32 bytes for header and locator. With 4000-byte pages, a value of 10000
  // bytes puts 3968 on the first page, 4000 on the second and 2032 on the third.
  uint32_t pos = 32;
  try {
    while (remaining > 0) {
      if (pos == D) {
        LPageManager->PutPage(cur);
        // Cleared between PutPage and AddPage, so that a failing AddPage does not make the catch
        // block unpin the same page again.
        cur = nullptr;
        cur = LPageManager->AddPage(aSessionID, ptTableBlob);
        pages.push_back(cur->PageNo());
        pos = 0;
      }
      const uint32_t n = uint32_t(std::min<int64_t>(remaining, D - pos));
      std::memcpy(cur->Data() + pos, data, n);
      data += n;
      remaining -= n;
      pos += n;
    }
    TQDBLargeBlobLocator loc;
    // Taken before the list is written, because writing it may add pages that are not data pages.
    loc.EntryCount = int32_t(pages.size());
    // The page list normally follows the data on the last data page. When the value fills that
    // page exactly, the list starts at offset 0 of a new one.
    if (pos == D) {
      LPageManager->PutPage(cur);
      cur = nullptr;
      cur = LPageManager->AddPage(aSessionID, ptTableBlob);
      pos = 0;
    }
    loc.ListPageNo = cur->PageNo();
    loc.ListOffset = uint16_t(pos);
    for (int32_t no : pages) {
      uint8_t entry[4];
      QDBPutI32(entry, no);
      for (int b = 0; b < 4; ++b) {
        // Entries go out byte by byte because one may straddle two pages: at offset 3998 of a
        // 4000-byte page, two bytes fit here and two go to the next. List pages are chained by
        // their next page number, whereas data pages are found through the list alone.
        if (pos == D) {
          TQDBPage* next = LPageManager->AddPage(aSessionID, ptTableBlob);
          cur->SetNextPageNo(next->PageNo());
          LPageManager->MarkDirty(cur);
          LPageManager->PutPage(cur);
          cur = next;
          pos = 0;
        }
        cur->Data()[pos++] = entry[b];
      }
    }
    LPageManager->MarkDirty(cur);
    LPageManager->PutPage(cur);
    cur = nullptr;
    // The first page was unpinned when the data moved on, and the place of the list is known only
    // now, so it is pinned again to receive its locator.
    TPin firstAgain(LPageManager, LPageManager->GetPage(aSessionID, firstNo, ptTableBlob));
    loc.Encode(firstAgain->Data() + TQDBLargeBlobLocator::kOffset);
    LPageManager->MarkDirty(firstAgain.Get());
  } catch (...) {
    if (cur) LPageManager->PutPage(cur);
    throw;
  }
  return {firstNo, kQDBLargeBlobItemNo};
}

// ---- reading ----

bool TQDBDiskBlobManager::ReadLargeLayout(int32_t aSessionID, int32_t aFirstPageNo, TQDBLargeBlobLayout& aLayout,
                                          std::string* aReason) {
  // Reports the cause only when the caller asks for it and leaves the choice of error code to that
  // caller.
  auto fail = [&](const char* aText) {
    if (aReason) *aReason = aText;
    return false;
  };
  const int64_t D = LPageManager->PageDataSize();
  const int64_t pageCount = LPageManager->GetPageCount();
  const TQDBSessionPageInfo* session = LPageManager->FindSessionInfo(aSessionID);
  // Pages the session has removed still have valid numbers, so they are tested separately wherever
  // a page number is about to be used.
  auto removed = [&](int32_t no) { return session && session->RemovedPageNumbers.Contains(no); };
  if (!IsBlobPageNo(aFirstPageNo) || removed(aFirstPageNo)) return fail("first page outside the file");
  {
    TPin first(LPageManager, LPageManager->GetPage(aSessionID, aFirstPageNo, QDB_ANY_PAGE_TYPE));
    if (first->PageType() != ptTableBlob) return fail("first page is not a BLOB page");
    aLayout.Header = TQDBBlobItemHeader::Decode(first->Data());
    aLayout.Locator = TQDBLargeBlobLocator::Decode(first->Data() + TQDBLargeBlobLocator::kOffset);
  }
  const int64_t size = aLayout.Header.DataSize;
  // A shared page spends 24 bytes on its count and one header, so a value smaller than D - 24
  // would fit there and cannot be a large one. The upper bound stops a damaged size before it is
  // used to size the buffers.
  if (size < D - 24 || size > pageCount * D) return fail("stored size does not fit a large value");
  const int64_t afterFirst = size - (D - 32);
  // With D = 4000 and a size of 10000, afterFirst is 6032, n is 1 + 2 = 3 and lastEnd is 2032. The
  // lower bound on the size makes afterFirst at least 8, so n is never below 2.
  const int64_t n = 1 + (afterFirst + D - 1) / D;
  if (aLayout.Locator.EntryCount != n) return fail("page list length does not match the stored size");
  const int64_t lastEnd = afterFirst - (n - 2) * D;  // bytes used in the last data page, 1 .. D
  if (aLayout.Locator.ListOffset >= D) return fail("page list offset outside the page");

  // The list, as a byte run over its pages.
  std::vector<uint8_t> bytes(size_t(n) * 4);
  size_t done = 0;
  int32_t cur = aLayout.Locator.ListPageNo;
  int64_t off = aLayout.Locator.ListOffset;
  std::vector<int32_t> listPages;
  // The most pages a list of this length can span from its offset. Together with the search for
  // repeats, it ends the walk on a chain that loops or runs on too long.
  const size_t maxListPages = size_t((off + int64_t(bytes.size()) + D - 1) / D);
  while (true) {
    if (!IsBlobPageNo(cur) || removed(cur) || std::find(listPages.begin(), listPages.end(), cur) != listPages.end() ||
        listPages.size() >= maxListPages)
      return fail("page list chain is broken");
    listPages.push_back(cur);
    TPin page(LPageManager, LPageManager->GetPage(aSessionID, cur, QDB_ANY_PAGE_TYPE));
    if (page->PageType() != ptTableBlob) return fail("page list page is not a BLOB page");
    // Only the first list page starts at an offset; the following ones are read from 0, matching
    // how StoreLarge continues the list.
    const size_t take = size_t(std::min<int64_t>(D - off, int64_t(bytes.size() - done)));
    std::memcpy(bytes.data() + done, page->Data() + off, take);
    done += take;
    if (done == bytes.size()) break;
    cur = page->NextPageNo();
    off = 0;
  }
  aLayout.DataPages.resize(size_t(n));
  for (size_t i = 0; i < size_t(n); ++i) {
    aLayout.DataPages[i] = QDBGetI32(bytes.data() + 4 * i);
    if (!IsBlobPageNo(aLayout.DataPages[i]) || removed(aLayout.DataPages[i]))
      return fail("page list names a page outside the file");
  }
  if (aLayout.DataPages[0] != aFirstPageNo) return fail("page list does not start at the first page");
  std::vector<int32_t> all = aLayout.DataPages;
  const int32_t lastData = aLayout.DataPages.back();
  // A list sharing the last data page must begin at or after the end of the value. That page is
  // then left out of ListPages, so DataPages and ListPages together name each page once.
  if (listPages[0] == lastData) {
    if (aLayout.Locator.ListOffset < lastEnd) return fail("page list overlaps the value");
    aLayout.ListPages.assign(listPages.begin() + 1, listPages.end());
  } else {
    if (aLayout.Locator.ListOffset != 0) return fail("page list offset on a page of its own");
    aLayout.ListPages = listPages;
  }
  all.insert(all.end(), aLayout.ListPages.begin(), aLayout.ListPages.end());
  std::sort(all.begin(), all.end());
  // A page listed twice would be removed twice by DeleteLarge, so the layout is refused.
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) return fail("a page is listed twice");
  return true;
}

TQDBPage* TQDBDiskBlobManager::PinBlobPage(int32_t aSessionID, int32_t aPageNo, int32_t aErrorCode) {
  const char* text = aErrorCode == 20171 ? SQDBCannotFindBlobField : SQDBCannotReadBLOBFieldValue;
  // The page cache checks a page's type only when it reads the page, so a
  // location that names a cached page of another structure is caught here.
  if (!IsBlobPageNo(aPageNo)) QDBRaise(aErrorCode, text);
  TQDBPage* page = LPageManager->GetPage(aSessionID, aPageNo, ptTableBlob);
  if (page->PageType() != ptTableBlob) {
    // The caller receives a pinned page and must unpin it, so a page of the wrong type is unpinned
    // here before raising.
    LPageManager->PutPage(page);
    QDBRaise(aErrorCode, text);
  }
  return page;
}

bool TQDBDiskBlobManager::AmbiguousLocationLooksLarge(int32_t aSessionID, int32_t aPageNo, int32_t aErrorCode) {
  TPin page(LPageManager, PinBlobPage(aSessionID, aPageNo, aErrorCode));
  const int64_t D = LPageManager->PageDataSize();
  // Reads the page as if it began with a large value's header: the size at byte 6 and the list's
  // entry count at byte 28. On a shared page these bytes belong to other data and will seldom
  // match. For 10000 bytes on three 4000-byte pages the test is 4000 < 10000 < 12000. It remains
  // an estimate, so callers try the other form if this one fails.
  const int64_t size = int64_t(QDBGetU64(page->Data() + 6));
  const int64_t n = QDBGetI32(page->Data() + 28);
  return (n - 2) * D < size && size < n * D;
}

bool TQDBDiskBlobManager::LoadSmall(int32_t aSessionID, const TQDBPageItemID& aLocation, TQDBDiskBLOBCache& aValue) {
  TPin page(LPageManager, PinBlobPage(aSessionID, aLocation.PageNo, 20162));
  return TQDBSmallBlobPage(page.Get()).ReadBlob(aValue, aLocation);
}

void TQDBDiskBlobManager::LoadLarge(int32_t aSessionID, int32_t aFirstPageNo, TQDBDiskBLOBCache& aValue) {
  TQDBLargeBlobLayout layout;
  if (!ReadLargeLayout(aSessionID, aFirstPageNo, layout)) QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
  const int64_t D = LPageManager->PageDataSize();
  const int64_t size = layout.Header.DataSize;
  // Every byte is filled below: no zero-filling first.
  TQDBMemPtr buffer(static_cast<uint8_t*>(QDBGetMem(size_t(size))));
  int64_t done = 0;
  auto fromPage = [&](const uint8_t* aPage, int64_t aFrom) {
    // Expects a whole page with its header, so it serves both pinned pages and pages read in a
    // run. The last page is cut to what the value still needs.
    if (QDBGetU16(aPage + kPHPageType) != ptTableBlob) QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
    const int64_t take = std::min<int64_t>(D - aFrom, size - done);
    std::memcpy(buffer.get() + done, aPage + LPageManager->PageHeaderSize() + aFrom, size_t(take));
    done += take;
  };
  // Pages this session has not changed are read from the file in runs of
  // consecutive pages, without passing each through the page cache (which
  // a large value would only flush).
  auto* disk = dynamic_cast<TQDBDiskPageManager*>(LPageManager);
  const TQDBSessionPageInfo* session = LPageManager->FindSessionInfo(aSessionID);
  // A page changed by this session must come from the page manager, because the file does not hold
  // its new contents yet.
  auto direct = [&](int32_t aNo) { return disk && !(session && session->DirtyPages.Find(aNo)); };
  constexpr int32_t kRunPages = 64;
  std::vector<uint8_t> run;
  const size_t count = layout.DataPages.size();
  for (size_t i = 0; i < count;) {
    const int32_t no = layout.DataPages[i];
    const int64_t from = i == 0 ? 32 : 0;
    // The first page always goes through the page manager, since its data starts at 32 and it
    // cannot join a run of full pages.
    if (i == 0 || !direct(no)) {
      TPin page(LPageManager, LPageManager->GetPage(aSessionID, no, QDB_ANY_PAGE_TYPE));
      fromPage(page->PageBuffer(), from);
      ++i;
      continue;
    }
    // Extends the run while the numbers follow each other. Data pages 7, 20, 21, 22 and 40 give
    // page 7 alone, then a run of 3, then a run of 1.
    size_t n = 1;
    while (i + n < count && n < size_t(kRunPages) && layout.DataPages[i + n] == no + int32_t(n) &&
           direct(no + int32_t(n)))
      ++n;
    // A plain file's data bytes go straight into the value.
    const int64_t want = std::min<int64_t>(int64_t(n) * D, size - done);
    run.resize(n * LPageManager->PageHeaderSize());
    // On success the headers land in run and the data in the value, and only the page types remain
    // to be checked. Otherwise whole pages are read below and their data is copied out.
    if (disk->ReadPlainPageRun(no, int32_t(n), run.data(), buffer.get() + done, size_t(want))) {
      for (size_t k = 0; k < n; ++k)
        if (QDBGetU16(run.data() + k * LPageManager->PageHeaderSize() + kPHPageType) != ptTableBlob)
          QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
      done += want;
      i += n;
      continue;
    }
    const size_t pageSize = LPageManager->PageSize();
    run.resize(n * pageSize);
    if (!disk->ReadPageRun(no, int32_t(n), run.data())) QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
    for (size_t k = 0; k < n; ++k) fromPage(run.data() + k * pageSize, 0);
    i += n;
  }
  aValue.NumBlocks = layout.Header.NumBlocks;
  aValue.UncompressedSize = layout.Header.UncompressedSize;
  aValue.DataSize = layout.Header.DataSize;
  // The value is filled in only after all pages have been read and checked, so a failed load
  // leaves aValue as it was.
  aValue.BlobData = std::move(buffer);
  aValue.Modified = false;
}

void TQDBDiskBlobManager::LoadValue(int32_t aSessionID, const TQDBPageItemID& aLocation, TQDBDiskBLOBCache& aValue) {
  if (!QDBBlobLocationIsStored(aLocation)) return;
  if (aLocation.PageItemNo == kQDBLargeBlobItemNo) return LoadLarge(aSessionID, aLocation.PageNo, aValue);
  if (aLocation.PageItemNo != kQDBAmbiguousBlobItemNo) {
    LoadSmall(aSessionID, aLocation, aValue);
    return;
  }
  // Item number 255 may mean an item on a shared page or a large value. The likelier form is tried
  // first and the other one after an error, and only a failure of both reaches the caller.
  const bool large = AmbiguousLocationLooksLarge(aSessionID, aLocation.PageNo);
  try {
    if (large)
      LoadLarge(aSessionID, aLocation.PageNo, aValue);
    else if (!LoadSmall(aSessionID, aLocation, aValue))
      QDBRaise(20171, SQDBCannotFindBlobField);
  } catch (const EQDBException&) {
    if (large) {
      if (!LoadSmall(aSessionID, aLocation, aValue)) QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
    } else {
      LoadLarge(aSessionID, aLocation.PageNo, aValue);
    }
  }
}

// ---- deleting ----

void TQDBDiskBlobManager::DeleteSmall(int32_t aSessionID, const TQDBPageItemID& aLocation) {
  int64_t size = 0;
  int32_t left;
  {
    TPin page(LPageManager, PinBlobPage(aSessionID, aLocation.PageNo, 20171));
    TQDBSmallBlobPage view(page.Get());
    std::vector<TQDBSmallBlobPage::TItem> items;
    uint32_t end = 0;
    const int32_t inIndex = LBlobPageIndex->GetBlobPageAllocatedSpace(aSessionID, aLocation.PageNo);
    // The page and its index figure must agree before anything is removed; otherwise the later
    // index update would carry the mismatch further.
    if (!view.ScanItems(items, end) || int64_t(end) - 2 != inIndex) QDBRaise(20171, SQDBCannotFindBlobField);
    view.DeleteBlob(aLocation, size);
    left = view.BlobCount();
  }
  // The page has been unpinned by now, as its pin ended with the block above. A page without items
  // is given back, and the index is updated in either case with the size including the header.
  if (left == 0) LPageManager->RemovePage(aSessionID, aLocation.PageNo);
  LBlobPageIndex->DeleteBlob(aSessionID, int32_t(size), aLocation.PageNo);
}

void TQDBDiskBlobManager::DeleteLarge(int32_t aSessionID, int32_t aFirstPageNo) {
  TQDBLargeBlobLayout layout;
  if (!ReadLargeLayout(aSessionID, aFirstPageNo, layout)) QDBRaise(20171, SQDBCannotFindBlobField);
  std::vector<int32_t> pages = layout.DataPages;
  pages.insert(pages.end(), layout.ListPages.begin(), layout.ListPages.end());
  // Every page must be a BLOB page that no small-value entry claims before
  // any is freed.
  for (int32_t no : pages) {
    TPin page(LPageManager, LPageManager->GetPage(aSessionID, no, QDB_ANY_PAGE_TYPE));
    if (page->PageType() != ptTableBlob || LBlobPageIndex->GetBlobPageAllocatedSpace(aSessionID, no) != -1)
      QDBRaise(20171, SQDBCannotFindBlobField);
  }
  for (int32_t no : pages) LPageManager->RemovePage(aSessionID, no);
}

void TQDBDiskBlobManager::DeleteValue(int32_t aSessionID, const TQDBPageItemID& aLocation) {
  if (!QDBBlobLocationIsStored(aLocation)) return;
  if (aLocation.PageItemNo == kQDBLargeBlobItemNo) return DeleteLarge(aSessionID, aLocation.PageNo);
  if (aLocation.PageItemNo != kQDBAmbiguousBlobItemNo) return DeleteSmall(aSessionID, aLocation);
  const bool large = AmbiguousLocationLooksLarge(aSessionID, aLocation.PageNo, 20171);
  try {
    if (large)
      DeleteLarge(aSessionID, aLocation.PageNo);
    else
      DeleteSmall(aSessionID, aLocation);
  } catch (const EQDBException&) {
    // Both deletes check the value before changing a page, so a refusal by those checks leaves the
    // pages intact for this second attempt.
    if (large)
      DeleteSmall(aSessionID, aLocation);
    else
      DeleteLarge(aSessionID, aLocation.PageNo);
  }
}

// ---- record buffer operations ----

void TQDBDiskBlobManager::ReadBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo) {
  const TQDBPageItemID loc = QDBGetBlobLocation(Slot(aRecordBuffer, aFieldNo));
  // An entry already in the cache wins over the stored value, because it may hold changes that
  // have not been stored yet.
  if (!QDBBlobLocationIsStored(loc) || CacheEntry(aRecordBuffer, aFieldNo)) return;
  TQDBDiskBLOBCache* entry = NewCacheEntry(aRecordBuffer, aFieldNo);
  try {
    LoadValue(aSessionID, loc, *entry);
  } catch (...) {
    // Without this the slot would keep a reference to an empty entry, and a later read would take
    // it for the loaded value.
    ClearBlobInRecordBuffer(aRecordBuffer, aFieldNo, true);
    throw;
  }
}

void TQDBDiskBlobManager::StoreBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo) {
  TQDBDiskBLOBCache* entry = CacheEntry(aRecordBuffer, aFieldNo);
  if (!entry || !entry->Modified) return;
  uint8_t* slot = Slot(aRecordBuffer, aFieldNo);
  const TQDBPageItemID old = QDBGetBlobLocation(slot);
  if (QDBBlobLocationIsStored(old)) {
    DeleteValue(aSessionID, old);
    // The slot is reset before the new value is stored, so if storing fails it does not name pages
    // that have just been freed.
    QDBSetBlobLocation(slot, kNoBlob);
  }
  // An empty value takes no page and is recorded as having no location. The entry stays modified,
  // so the caller can release it separately once the record itself is written.
  QDBSetBlobLocation(slot, entry->UncompressedSize > 0 ? StoreValue(aSessionID, *entry) : kNoBlob);
}

void TQDBDiskBlobManager::WriteBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo) {
  TQDBDiskBLOBCache* entry = CacheEntry(aRecordBuffer, aFieldNo);
  if (!entry || !entry->Modified) return;
  // Stores and releases in one step. After this the slot holds only the location, and the next
  // read loads the value from its pages.
  StoreBlob(aSessionID, aRecordBuffer, aFieldNo);
  entry->Modified = false;
  ClearBlobInRecordBuffer(aRecordBuffer, aFieldNo, true);
}

void TQDBDiskBlobManager::WriteBlobs(int32_t aSessionID, uint8_t* aRecordBuffer) {
  const TQDBFieldDefs& defs = *LFieldManager->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f)
    if (QDBIsBlobFieldType(defs[f].BaseFieldType)) WriteBlob(aSessionID, aRecordBuffer, f);
}

void TQDBDiskBlobManager::StoreModifiedBlobs(int32_t aSessionID, uint8_t* aRecordBuffer) {
  const TQDBFieldDefs& defs = *LFieldManager->FieldDefs();
  // Keeps the entries after storing, unlike WriteBlobs; ReleaseStoredBlobs is the second half.
  // Calling this twice in between would delete and store the same values again.
  for (int32_t f = 0; f < defs.Count(); ++f)
    if (QDBIsBlobFieldType(defs[f].BaseFieldType)) StoreBlob(aSessionID, aRecordBuffer, f);
}

void TQDBDiskBlobManager::ReleaseStoredBlobs(uint8_t* aRecordBuffer) {
  const TQDBFieldDefs& defs = *LFieldManager->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f) {
    if (!QDBIsBlobFieldType(defs[f].BaseFieldType)) continue;
    if (TQDBDiskBLOBCache* entry = CacheEntry(aRecordBuffer, f)) {
      // Entries that were only read stay cached. Modified ones are taken to be stored, so this
      // must follow StoreModifiedBlobs, or their contents are lost.
      if (!entry->Modified) continue;
      entry->Modified = false;
      ClearBlobInRecordBuffer(aRecordBuffer, f, true);
    }
  }
}

void TQDBDiskBlobManager::DeleteBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo) {
  uint8_t* slot = Slot(aRecordBuffer, aFieldNo);
  const TQDBPageItemID loc = QDBGetBlobLocation(slot);
  if (QDBBlobLocationIsStored(loc)) {
    DeleteValue(aSessionID, loc);
    QDBSetBlobLocation(slot, kNoBlob);
  }
  // The deletion cancels a pending change, so a later StoreBlob does not bring the value back. The
  // entry itself remains until it is cleared.
  if (TQDBDiskBLOBCache* entry = CacheEntry(aRecordBuffer, aFieldNo)) entry->Modified = false;
}

void TQDBDiskBlobManager::DeleteBlobs(int32_t aSessionID, uint8_t* aRecordBuffer) {
  const TQDBFieldDefs& defs = *LFieldManager->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f)
    if (QDBIsBlobFieldType(defs[f].BaseFieldType) && !IsNull(uint32_t(f), aRecordBuffer))
      DeleteBlob(aSessionID, aRecordBuffer, f);
}

TQDBDiskBLOBCache* TQDBDiskBlobManager::LoadForStream(int32_t aSessionID, uint8_t* aRecordBuffer,
                                                      TQDBBLOBDescriptor& aBLOBDescriptor, int32_t aFieldNo) {
  try {
    ReadBlob(aSessionID, aRecordBuffer, aFieldNo);
  } catch (const std::exception&) {
    QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
  }
  TQDBDiskBLOBCache* entry = CacheEntry(aRecordBuffer, aFieldNo);
  // A field without a stored or cached value gives a null entry and zeroes in the descriptor. The
  // other descriptor fields are left as the caller set them.
  aBLOBDescriptor.NumBlocks = entry ? entry->NumBlocks : 0;
  aBLOBDescriptor.UncompressedSize = entry ? entry->UncompressedSize : 0;
  if (entry && entry->DataSize > 0 && !entry->BlobData) QDBRaise(20161, SQDBPointerIsNil);
  return entry;
}

void TQDBDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t aSessionID, uint8_t* aRecordBuffer,
                                                           TQDBStream& aStream, TQDBBLOBDescriptor& aBLOBDescriptor,
                                                           int32_t aFieldNo) {
  TQDBDiskBLOBCache* entry = LoadForStream(aSessionID, aRecordBuffer, aBLOBDescriptor, aFieldNo);
  // Writes the bytes in the form they are stored, without decompressing them; the descriptor
  // carries what is needed to interpret them.
  if (entry && entry->DataSize > 0) aStream.Write(entry->BlobData.get(), entry->DataSize);
}

void TQDBDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* aRecordBuffer, int32_t aFieldNo,
                                                           TQDBCompressedBLOBStream& aStream) {
  TQDBStream* image = aStream.CompressedStream();
  const int64_t size = image->GetSize();
  TQDBMemPtr data;
  // The whole image is read before the record is touched, so a failed read leaves the old value
  // and null flag in place. Reads may return less than asked, hence the loop.
  if (size > 0) {
    // Filled whole by the reads below (or given up).
    data.reset(static_cast<uint8_t*>(QDBGetMem(size_t(size))));
    image->SetPosition(0);
    int64_t done = 0;
    while (done < size) {
      const int64_t n = image->Read(data.get() + done, size - done);
      if (n <= 0) QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
      done += n;
    }
  }
  // Even a modified entry is dropped, as the stream replaces it. The stored location stays in the
  // slot, because StoreBlob needs it to free the old value.
  ClearBlobInRecordBuffer(aRecordBuffer, aFieldNo, true);
  TQDBDiskBLOBCache* entry = NewCacheEntry(aRecordBuffer, aFieldNo);
  entry->NumBlocks = int32_t(aStream.BLOBDescriptor().NumBlocks);
  entry->UncompressedSize = aStream.GetSize();
  entry->DataSize = size;
  entry->BlobData = std::move(data);
  entry->Modified = true;
  // An empty image makes the field NULL, yet the entry remains marked modified, so the next store
  // still deletes the previous value.
  SetNull(size == 0, uint32_t(aFieldNo), aRecordBuffer);
}

void TQDBDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(int32_t aSessionID, uint8_t* aRecordBuffer,
                                                            const uint8_t*& aBlobData,
                                                            TQDBPartialTemporaryBLOBDescriptor& aBLOBDescriptor,
                                                            int32_t aFieldNo) {
  aBlobData = nullptr;
  aBLOBDescriptor = {};
  if (IsNull(uint32_t(aFieldNo), aRecordBuffer)) return;
  try {
    ReadBlob(aSessionID, aRecordBuffer, aFieldNo);
  } catch (const std::exception&) {
    QDBRaise(20291, SQDBCannotReadBLOBFieldValue);
  }
  TQDBDiskBLOBCache* entry = CacheEntry(aRecordBuffer, aFieldNo);
  if (!entry) return;
  aBLOBDescriptor.NumBlocks = entry->NumBlocks;
  aBLOBDescriptor.UncompressedSize = entry->UncompressedSize;
  aBLOBDescriptor.CompressedSize = entry->DataSize;
  // The pointer still belongs to the cache entry and is valid only until that entry is cleared or
  // replaced; the caller must not free it.
  aBlobData = entry->BlobData.get();
}

void TQDBDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(int32_t, uint8_t* aRecordBuffer, const uint8_t* aBlobData,
                                                            const TQDBPartialTemporaryBLOBDescriptor& aBLOBDescriptor,
                                                            int32_t aFieldNo) {
  if (aBLOBDescriptor.CompressedSize < 0 || (aBLOBDescriptor.CompressedSize > 0 && !aBlobData))
    QDBRaise(20161, SQDBPointerIsNil);
  // The old entry is released before the new bytes are copied, so aBlobData must not be the
  // pointer obtained from this same field's entry.
  ClearBlobInRecordBuffer(aRecordBuffer, aFieldNo, true);
  TQDBDiskBLOBCache* entry = NewCacheEntry(aRecordBuffer, aFieldNo);
  entry->NumBlocks = aBLOBDescriptor.NumBlocks;
  entry->UncompressedSize = aBLOBDescriptor.UncompressedSize;
  entry->SetData(aBlobData, aBLOBDescriptor.CompressedSize);
  entry->Modified = true;
  SetNull(aBLOBDescriptor.CompressedSize == 0, uint32_t(aFieldNo), aRecordBuffer);
}

std::unique_ptr<TQDBBlobFieldStream> TQDBDiskBlobManager::CreateBlobStream(int32_t aSessionID, uint8_t* aRecordBuffer,
                                                                           int32_t aFieldNo, TQDBBLOBOpenMode aOpenMode,
                                                                           bool aDisableTempFiles) {
  const TQDBFieldDef& field = BlobField(aFieldNo);
  TQDBBLOBDescriptor d;
  d.CompressionAlgorithm = field.BLOBCompressionAlgorithm;
  d.CompressionMode = field.BLOBCompressionMode;
  d.BlockSize = field.BLOBBlockSize;
  d.StartPosition = 0;
  if (d.BlockSize <= 0) QDBRaise(20149, SQDBStreamBlockSize);
  auto s = std::make_unique<TQDBBlobFieldStream>(aFieldNo, aOpenMode, aDisableTempFiles);
  // Writing always starts from an empty image, so the old contents are neither loaded nor visible
  // through the stream.
  if (aOpenMode == bomWrite || !aRecordBuffer || IsNull(uint32_t(aFieldNo), aRecordBuffer)) {
    s->FStream = std::make_unique<TQDBCompressedBLOBStream>(&s->FImage, d, true);
    return s;
  }
  // The stream reads the loaded value in place; the entry and the stream
  // share its bytes, so either may go first.
  TQDBDiskBLOBCache* entry = LoadForStream(aSessionID, aRecordBuffer, d, aFieldNo);
  // Must come after LoadForStream, which also fills the block count and size in d, and before the
  // compressed stream is built on the image. That stream keeps a pointer to FImage, so the object
  // holding both is created on the heap first.
  if (entry && entry->DataSize > 0) s->FImage.View(entry->BlobData, entry->DataSize);
  if (d.UncompressedSize < 0) QDBRaise(20248, SQDBInvalidBlobFieldSize);
  s->FStream = std::make_unique<TQDBCompressedBLOBStream>(&s->FImage, d, false);
  return s;
}

void TQDBDiskBlobManager::WriteBLOBFieldToRecordBuffer(uint8_t* aRecordBuffer, TQDBBlobFieldStream& aStream) {
  // An unmodified stream leaves the record alone. A modified one changes only the cache entry and
  // the null flag; the pages follow when the record's BLOBs are stored.
  if (!aStream.Modified()) return;
  CopyBlobFromStreamToRecordBuffer(aRecordBuffer, aStream.FieldNo(), aStream.BLOBStream());
}

// ---- whole-table operations ----

void TQDBDiskBlobManager::Empty(int32_t aSessionID) {
  // Has to run while the records still exist, since their slots are the only way to find the
  // values. The index is emptied last, because each deletion checks its figures.
  if (!LBlobPageIndex->IsCreated() || !LFieldManager->BlobFieldsPresent()) return;
  std::vector<uint8_t> record(LRecordManager->RecordBufferSize, 0);
  TQDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = record.data();
  while (true) {
    LRecordManager->GetRecordBuffer(aSessionID, nav);
    if (nav.GetRecordResult != grrOK) break;
    DeleteBlobs(aSessionID, record.data());
  }
  LBlobPageIndex->EmptyIndex(aSessionID);
}

void TQDBDiskBlobManager::Delete(int32_t aSessionID) {
  if (!LBlobPageIndex->IsCreated()) return;
  // Returns at once for a table without BLOB fields, but an index that was created is still
  // dropped below.
  Empty(aSessionID);
  LBlobPageIndex->DropIndex(aSessionID);
}
