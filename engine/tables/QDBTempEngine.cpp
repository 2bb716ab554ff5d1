// Temporary tables and the temporary page manager (see QDBTempEngine.h).
#include "QDBTempEngine.h"

#include <algorithm>
#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"

namespace {
// A tenth of the free memory in units of aUnitSize, at least 1.
int64_t TenthOfFreeMemory(uint64_t aUnitSize) {
  uint64_t freeBytes = QDBAvailablePhysicalMemory();
  const size_t limit = TQDBMemoryManager::Instance().MaxMemorySize();
  if (limit != 0) freeBytes = std::min<uint64_t>(freeBytes, limit);
  return std::max<int64_t>(int64_t(freeBytes / 10 / std::max<uint64_t>(aUnitSize, 1)), 1);
}
}  // namespace

// ---------------------------------------------------------------------------
// The temporary file

TQDBTemporaryPageFile::TQDBTemporaryPageFile(uint32_t aBlockSize)
    : FBlockSize(aBlockSize), FFile(10104, "qdbtmp", /*UnlinkNow=*/true) {}

void TQDBTemporaryPageFile::WriteBlock(int64_t aBlockNo, const uint8_t* aData) {
  const uint64_t offset = uint64_t(aBlockNo) * FBlockSize, end = offset + FBlockSize;
  TQDBFileSystem& fs = QDBFileSystem();
  if (end > FFileSize) {
    const uint64_t grown = end + end / 2;
    if (fs.SetSize(FFile.Handle(), grown) != 0) QDBRaise(10125, SQDBErrorWritingToStream);
    FFileSize = grown;
  }
  if (fs.WriteAt(FFile.Handle(), aData, FBlockSize, offset) != 0) QDBRaise(10125, SQDBErrorWritingToStream);
}

void TQDBTemporaryPageFile::ReadBlock(int64_t aBlockNo, uint8_t* aData) {
  const uint64_t offset = uint64_t(aBlockNo) * FBlockSize;
  size_t done = 0;
  const int err = QDBFileSystem().ReadAt(FFile.Handle(), aData, FBlockSize, offset, done);
  if (err != 0 || done != FBlockSize)
    QDBRaise(10130, SQDBCannotReadFromStream, {int64_t(offset), int64_t(FFileSize), int64_t(FBlockSize), int64_t(done)});
}

// ---------------------------------------------------------------------------
// Temporary pages

TQDBTemporaryPageManager::TQDBTemporaryPageManager(bool aDisableTempFiles, int32_t aMaxMemoryPageCount)
    : FDisableTempFiles(aDisableTempFiles) {
  // All 4096 bytes are the page's data; the 40 in front are the cache's.
  SetPageGeometry(uint16_t(kPageDataSize + TQDBDiskPageHeader::kSize));
  FMaxMemoryPageCount =
      aMaxMemoryPageCount >= 0 ? aMaxMemoryPageCount : int32_t(std::min<int64_t>(TenthOfFreeMemory(kPageDataSize), INT32_MAX));
  FMemoryPageManager = std::make_unique<TQDBMemoryPageManager>(FPageSize);
  // The page cache in front holds copies of pages in memory too: it may
  // not keep more than the memory share allows, or a table whose pages
  // went to the temporary file would still hold them all in its cache.
  // (A few pages always: a B-tree walk pins a path of them.)
  if (!FDisableTempFiles) SetCacheCapacity(std::min(CacheCapacity(), std::max(FMaxMemoryPageCount, 16)));
}

TQDBTemporaryPageManager::~TQDBTemporaryPageManager() = default;

void TQDBTemporaryPageManager::InternalAddPage(TQDBPage* aPage) {
  size_t no = 0;
  while (no < FAllocatedPageMap.size() && FAllocatedPageMap[no]) ++no;
  if (no == FAllocatedPageMap.size()) {
    FAllocatedPageMap.resize(no + size_t(TQDBMemoryPageManager::kDefaultAllocateBy), false);
    FLocations.resize(FAllocatedPageMap.size());
  }
  TLocation loc;
  if (!FDisableTempFiles && FMemoryPageCount >= FMaxMemoryPageCount) {
    if (!FTempPageFile) FTempPageFile = std::make_unique<TQDBTemporaryPageFile>(FPageSize);
    loc.InFile = true;
    if (!FFreeFileBlocks.empty()) {
      loc.Slot = FFreeFileBlocks.back();
      FFreeFileBlocks.pop_back();
    } else {
      loc.Slot = FFileBlockCount++;
    }
    ++FFilePageCount;
  } else {
    TQDBPage inner(FMemoryPageManager.get(), -1);
    FMemoryPageManager->InternalAddPage(&inner);
    loc.Slot = inner.PageNo();
    ++FMemoryPageCount;
  }
  FLocations[no] = loc;
  FAllocatedPageMap[no] = true;
  ++FAllocatedPageCount;
  aPage->SetPageNo(int32_t(no));
}

int32_t TQDBTemporaryPageManager::GetPageCount() {
  int32_t n = int32_t(FAllocatedPageMap.size());
  while (n > 0 && !FAllocatedPageMap[size_t(n - 1)]) --n;
  return n;
}

void TQDBTemporaryPageManager::InternalRemovePage(int32_t aPageNo) {
  if (aPageNo < 0 || size_t(aPageNo) >= FAllocatedPageMap.size() || !FAllocatedPageMap[size_t(aPageNo)]) return;
  TLocation& loc = FLocations[size_t(aPageNo)];
  if (loc.InFile) {
    FFreeFileBlocks.push_back(loc.Slot);
    --FFilePageCount;
  } else {
    FMemoryPageManager->InternalRemovePage(loc.Slot);
    --FMemoryPageCount;
  }
  loc = TLocation{};
  FAllocatedPageMap[size_t(aPageNo)] = false;
  --FAllocatedPageCount;
}

bool TQDBTemporaryPageManager::InternalReadPage(TQDBPage* aPage) {
  const int32_t no = aPage->PageNo();
  if (no < 0 || size_t(no) >= FAllocatedPageMap.size() || !FAllocatedPageMap[size_t(no)]) return false;
  const TLocation& loc = FLocations[size_t(no)];
  if (loc.InFile) {
    FTempPageFile->ReadBlock(loc.Slot, aPage->PageBuffer());
    return true;
  }
  const uint8_t* data = FMemoryPageManager->PageData(loc.Slot);
  if (!data) return false;
  std::memcpy(aPage->PageBuffer(), data, FPageSize);
  return true;
}

void TQDBTemporaryPageManager::InternalWritePage(TQDBPage* aPage) {
  const int32_t no = aPage->PageNo();
  if (no < 0 || size_t(no) >= FAllocatedPageMap.size() || !FAllocatedPageMap[size_t(no)])
    QDBRaise(20064, "Invalid page number");
  const TLocation& loc = FLocations[size_t(no)];
  if (loc.InFile)
    FTempPageFile->WriteBlock(loc.Slot, aPage->PageBuffer());
  else
    std::memcpy(FMemoryPageManager->PageData(loc.Slot), aPage->PageBuffer(), FPageSize);
}

// ---------------------------------------------------------------------------
// Temporary records

TQDBTemporaryRecordManager::TQDBTemporaryRecordManager(uint32_t aRecordBufferSize, const TQDBFieldDefs* aFieldDefs,
                                                       int32_t aRecordsPerPage, int32_t aAllocRecordsBy,
                                                       bool aDisableTempFiles, int64_t aMaxCachedRecordCount)
    : LFieldDefs(aFieldDefs),
      FRecordsPerPage(std::max(aRecordsPerPage, 1)),
      FAllocRecordsBy(std::max(aAllocRecordsBy, 1)),
      FDisableTempFiles(aDisableTempFiles) {
  if (aRecordBufferSize == 0) QDBRaise(10124, SQDBInvalidRecordSize);
  RecordBufferSize = aRecordBufferSize;
  FPageSize = uint32_t(FRecordsPerPage) * aRecordBufferSize;
  FMaxCachedRecordCount = aMaxCachedRecordCount >= 0 ? aMaxCachedRecordCount : TenthOfFreeMemory(aRecordBufferSize);
  FTempPage = QDBMakeBuffer(FPageSize);
}

TQDBTemporaryRecordManager::~TQDBTemporaryRecordManager() = default;

void TQDBTemporaryRecordManager::Empty(int32_t) {
  FCache.clear();
  FCachedRecordCount = 0;
  FAllocatedRecordCount = 0;
  FTempPageRecordCount = 0;
  FTempPageFile.reset();
  FFilePageCount = 0;
  FReadPageNo = -1;
  RecordCount = 0;
  ++TableState;
}

bool TQDBTemporaryRecordManager::AddRecord(int32_t, const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) {
  if (!aRecordBuffer) return false;
  uint8_t* slot = FTempPage.get() + size_t(FTempPageRecordCount) * RecordBufferSize;
  std::memcpy(slot, aRecordBuffer, RecordBufferSize);
  if (LFieldDefs)
    for (int32_t f = 0; f < LFieldDefs->Count(); ++f)
      if (QDBIsBlobFieldType((*LFieldDefs)[f].BaseFieldType)) QDBSetBlobCacheRef(slot + (*LFieldDefs)[f].MemoryOffset, 0);
  if (FTempPageRecordCount + 1 == FRecordsPerPage) {
    // The page is full: it joins the cache while the cache has room (or
    // temporary files are disabled), else the file. Once a page went to
    // the file every later one follows it, so page n is cached exactly
    // when n is below the cached page count.
    if (FDisableTempFiles || (FFilePageCount == 0 && FCachedRecordCount < FMaxCachedRecordCount)) {
      if (FCache.size() == FCache.capacity())
        FCache.reserve(FCache.size() + size_t(std::max(FAllocRecordsBy / FRecordsPerPage, 1)));
      // Not zeroed: a page's slots are read only once a record filled them.
      TQDBMemPtr next(static_cast<uint8_t*>(QDBGetMem(FPageSize)));
      FCache.push_back(std::move(FTempPage));
      FTempPage = std::move(next);
      FCachedRecordCount += FRecordsPerPage;
    } else {
      if (!FTempPageFile) FTempPageFile = std::make_unique<TQDBTemporaryPageFile>(FPageSize);
      // A failure raises before anything is counted: the record is not in
      // the table and the caller hears of it.
      FTempPageFile->WriteBlock(FFilePageCount, FTempPage.get());
      ++FFilePageCount;
    }
    FTempPageRecordCount = 0;
  } else {
    ++FTempPageRecordCount;
  }
  const int64_t index = RecordCount;
  aRecordID = {int32_t(index / FRecordsPerPage), uint16_t(index % FRecordsPerPage)};
  ++RecordCount;
  FAllocatedRecordCount = std::max(FAllocatedRecordCount, RecordCount);
  ++TableState;
  return true;
}

bool TQDBTemporaryRecordManager::RemoveAddedRecord(int32_t, const TQDBPageItemID& aRecordID) {
  if (RecordCount == 0 || GetRecordPosition(aRecordID) != RecordCount - 1 || aRecordID.PageItemNo >= FRecordsPerPage)
    return false;
  if (FTempPageRecordCount == 0) {
    // The record completed a page, which went to the cache or the file.
    if (FFilePageCount > 0) {
      FTempPageFile->ReadBlock(FFilePageCount - 1, FTempPage.get());
      --FFilePageCount;
      if (FReadPageNo >= int64_t(FCache.size()) + FFilePageCount) FReadPageNo = -1;
    } else {
      FTempPage = std::move(FCache.back());
      FCache.pop_back();
      FCachedRecordCount -= FRecordsPerPage;
    }
    FTempPageRecordCount = FRecordsPerPage - 1;
  } else {
    --FTempPageRecordCount;
  }
  --RecordCount;
  ++TableState;
  return true;
}

const uint8_t* TQDBTemporaryRecordManager::Record(int64_t aIndex) {
  if (aIndex < 0 || aIndex >= RecordCount) return nullptr;
  const int64_t page = aIndex / FRecordsPerPage;
  const size_t offset = size_t(aIndex % FRecordsPerPage) * RecordBufferSize;
  const int64_t cachedPages = int64_t(FCache.size());
  if (page < cachedPages) return FCache[size_t(page)].get() + offset;
  if (page < cachedPages + FFilePageCount) {
    if (FReadPageNo != page) {
      if (!FReadPage) FReadPage = QDBMakeBuffer(FPageSize);
      FReadPageNo = -1;
      FTempPageFile->ReadBlock(page - cachedPages, FReadPage.get());
      FReadPageNo = page;
    }
    return FReadPage.get() + offset;
  }
  return FTempPage.get() + offset;
}

int64_t TQDBTemporaryRecordManager::GetRecordPosition(const TQDBPageItemID& aRecordID) const {
  return int64_t(aRecordID.PageNo) * FRecordsPerPage + aRecordID.PageItemNo;
}

TQDBPageItemID TQDBTemporaryRecordManager::GetRecordIDByPosition(int64_t aPosition) const {
  return {int32_t(aPosition / FRecordsPerPage), uint16_t(aPosition % FRecordsPerPage)};
}

int64_t TQDBTemporaryRecordManager::GetRecNo(const TQDBPageItemID& aRecordID) const {
  if (aRecordID.PageNo < 0 || aRecordID.PageItemNo >= FRecordsPerPage) return -1;
  const int64_t index = GetRecordPosition(aRecordID);
  return index < RecordCount ? index + 1 : -1;
}

TQDBPageItemID TQDBTemporaryRecordManager::GetRecordIDByRecNo(int64_t aRecNo) const {
  if (aRecNo < 1 || aRecNo > RecordCount) QDBRaise(20113, SQDBCannotSetRecNoGreaterThanRecordCount);
  return GetRecordIDByPosition(aRecNo - 1);
}

void TQDBTemporaryRecordManager::CopyRecord(int64_t aPosition, uint8_t* aBuffer) {
  std::memcpy(aBuffer, Record(aPosition), RecordBufferSize);
}

// ---------------------------------------------------------------------------
// Temporary tables and their database

TQDBTemporaryTableData::TQDBTemporaryTableData(std::string aTableName, std::function<int32_t()> aNextObjectID,
                                               TQDBTemporaryLimits aLimits, int32_t aRecordsPerPage,
                                               int32_t aAllocRecordsBy)
    : TQDBTableData(std::move(aTableName), true, std::move(aNextObjectID)),
      FLimits(aLimits),
      FRecordsPerPage(aRecordsPerPage),
      FAllocRecordsBy(aAllocRecordsBy) {}

bool TQDBTemporaryTableData::UpdateRecord(TQDBTableCursorState&, const TQDBPageItemID&, const uint8_t*) { return false; }

bool TQDBTemporaryTableData::DeleteRecord(TQDBTableCursorState&, const TQDBPageItemID&) { return false; }

std::unique_ptr<TQDBPageManager> TQDBTemporaryTableData::NewPageManager(const TQDBTableCursorState& aCursor) {
  return std::make_unique<TQDBTemporaryPageManager>(aCursor.DisableTempFiles, FLimits.MaxMemoryPageCount);
}

std::unique_ptr<TQDBNumberedRecordManager> TQDBTemporaryTableData::NewRecordManager(const TQDBTableCursorState& aCursor) {
  return std::make_unique<TQDBTemporaryRecordManager>(FFieldDefs.GetMemoryRecordBufferSize(), &FFieldDefs,
                                                      FRecordsPerPage, FAllocRecordsBy, aCursor.DisableTempFiles,
                                                      FLimits.MaxCachedRecordCount);
}

TQDBTemporaryDatabaseData::TQDBTemporaryDatabaseData() : TQDBProcessDatabaseData("TEMP") {}

std::unique_ptr<TQDBTableData> TQDBTemporaryDatabaseData::NewTableData(const std::string& aTableName) {
  return std::make_unique<TQDBTemporaryTableData>(aTableName, [this] { return GetNewObjectId(); }, FLimits);
}

TQDBMemoryDatabaseData& QDBMemoryDatabase() {
  static TQDBMemoryDatabaseData database;
  return database;
}

TQDBTemporaryDatabaseData& QDBTemporaryDatabase() {
  static TQDBTemporaryDatabaseData database;
  return database;
}
