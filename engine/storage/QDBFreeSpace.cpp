#include "QDBFreeSpace.h"

#include <algorithm>
#include <cstring>

#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBPage.h"
#include "QDBPlatform.h"

TQDBDatabaseFreeSpaceManager::TQDBDatabaseFreeSpaceManager(TQDBDiskPageManager* aPageManager)
    : LPageManager(aPageManager) {
  const TQDBDBHeader& h = aPageManager->DBHeader();
  FPageCountInExtent = h.PageCountInExtent;
  FLastUsedPageNo = h.LastUsedPageNo;
  FTotalPageCount = h.TotalPageCount;
  int64_t d = aPageManager->PageDataSize();
  FPFSPage_PagesAddressed = 8 * d;
  FEAMPage_ExtentsAddressed = 4 * d;
  FEAMPage_PagesAddressed = FEAMPage_ExtentsAddressed * FPageCountInExtent;
  // Returning a page to the pool then never allocates (it runs in a deleter).
  FSparePages.reserve(8);
}

TQDBDatabaseFreeSpaceManager::~TQDBDatabaseFreeSpaceManager() = default;

namespace {

// The first index from aFrom on whose byte is not 0xFF (aCount when none):
// a map page of a full file is all 0xFF up to its free part, so the bytes
// are passed over eight at a time.
size_t SkipFullBytes(const uint8_t* aData, size_t aFrom, size_t aCount) {
  size_t i = aFrom;
  for (; i + 8 <= aCount; i += 8) {
    uint64_t w;
    std::memcpy(&w, aData + i, 8);
    if (w != ~uint64_t(0)) break;
  }
  while (i < aCount && aData[i] == 0xFF) ++i;
  return i;
}

}  // namespace

int64_t TQDBDatabaseFreeSpaceManager::EAMPageNo(int64_t x) const {
  int64_t n = x * FEAMPage_PagesAddressed;
  return n % FPFSPage_PagesAddressed != 0 ? n : n + 1;
}

bool TQDBDatabaseFreeSpaceManager::IsSystemPage(int64_t n) const {
  if (n < 0) return false;
  const int64_t p = FPFSPage_PagesAddressed, e = FEAMPage_PagesAddressed;
  return n % p == 0 || n % e == 0 || ((n - 1) % p == 0 && (n - 1) % e == 0);
}

int32_t TQDBDatabaseFreeSpaceManager::AddPagesStep() const {
  if (FTotalPageCount == 0) return 6;
  return std::max(FTotalPageCount / 10, FPageCountInExtent);
}

void TQDBDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t aPageNo) const {
  if (IsSystemPage(aPageNo)) QDBRaise(30434, "Cannot delete PFS or EAM page. PageNo=%d", {aPageNo});
}

void TQDBDatabaseFreeSpaceManager::LockHeader(int32_t aErrorCode) {
  if (!RetryLock(4500, 20, [&] { return LPageManager->LockDBHeader(); })) QDBRaise(aErrorCode, "Database is locked");
}

void TQDBDatabaseFreeSpaceManager::UnlockHeader() { LPageManager->UnlockDBHeader(); }

void TQDBDatabaseFreeSpaceManager::LoadCounters() {
  LPageManager->ReadDBHeader();
  FLastUsedPageNo = FLoadedLastUsedPageNo = LPageManager->DBHeader().LastUsedPageNo;
  FTotalPageCount = FLoadedTotalPageCount = LPageManager->DBHeader().TotalPageCount;
}

void TQDBDatabaseFreeSpaceManager::StoreCounters() {
  TQDBDBHeader& h = LPageManager->FDBHeader;
  if (FLastUsedPageNo == FLoadedLastUsedPageNo && FTotalPageCount == FLoadedTotalPageCount &&
      h.LastUsedPageNo == FLastUsedPageNo && h.TotalPageCount == FTotalPageCount)
    return;
  h.LastUsedPageNo = FLastUsedPageNo;
  h.TotalPageCount = FTotalPageCount;
  LPageManager->WriteDBHeader();
  FLoadedLastUsedPageNo = FLastUsedPageNo;
  FLoadedTotalPageCount = FTotalPageCount;
}

void TQDBDatabaseFreeSpaceManager::TMapPageReturn::operator()(TQDBPage* aPage) const {
  if (Owner && Owner->FSparePages.size() < 8) {
    Owner->FSparePages.emplace_back(aPage);
    return;
  }
  delete aPage;
}

TQDBDatabaseFreeSpaceManager::TMapPagePtr TQDBDatabaseFreeSpaceManager::ReadMapPage(int64_t aPageNo,
                                                                                    uint16_t aExpectedType,
                                                                                    int32_t aErrorCode) {
  TMapPagePtr page(nullptr, TMapPageReturn{this});
  if (!FSparePages.empty()) {
    // Every byte of a spare page's buffer is overwritten below.
    page.reset(FSparePages.back().release());
    FSparePages.pop_back();
    page->SetPageNo(int32_t(aPageNo));
  } else {
    page.reset(new TQDBPage(LPageManager, int32_t(aPageNo)));
    page->SetEncryptionEnabled(false);
    page->AllocateBuffer();
  }
  if (aPageNo >= FTotalPageCount)
    QDBRaise(20299, "Error reading database file page. Page No: %d, type %d", {aPageNo, aExpectedType});
  const bool usable = MapCacheUsable();
  const auto cached = usable ? FMapCache.find(aPageNo) : FMapCache.end();
  if (cached != FMapCache.end()) {
    std::memcpy(page->PageBuffer(), cached->second.data(), cached->second.size());
  } else {
    if (!LPageManager->InternalReadPage(page.get()))
      QDBRaise(20299, "Error reading database file page. Page No: %d, type %d", {aPageNo, aExpectedType});
  }
  CheckPageType(page->PageType(), aExpectedType, aErrorCode);
  if (usable && cached == FMapCache.end())
    FMapCache[aPageNo].assign(page->PageBuffer(), page->PageBuffer() + page->PageSize());
  return page;
}

bool TQDBDatabaseFreeSpaceManager::MapCacheUsable() const {
  return !LPageManager->MultiUser() && !LPageManager->ReadOnly();
}

void TQDBDatabaseFreeSpaceManager::WriteMapPage(TQDBPage* aPage) {
  // The page manager forgets the page first: until the write has
  // succeeded the file's bytes are not known.
  LPageManager->InternalWritePage(aPage);
  if (MapCacheUsable()) FMapCache[aPage->PageNo()].assign(aPage->PageBuffer(), aPage->PageBuffer() + aPage->PageSize());
}

void TQDBDatabaseFreeSpaceManager::CreateMapPage(int64_t aPageNo, uint16_t aPageType) {
  TQDBPage page(LPageManager, int32_t(aPageNo));
  page.SetEncryptionEnabled(false);
  page.AllocateBuffer();
  page.SetPageType(aPageType);
  page.Data()[0] = 1;
  WriteMapPage(&page);
}

int32_t TQDBDatabaseFreeSpaceManager::GetPage(int32_t) {
  LockHeader(20231);
  int32_t result = -1;
  try {
    LoadCounters();
    result = FindFreePage();
    if (result != -1) {
      // The header covers a page before its bit is set: after a crash a
      // set bit above LastUsedPageNo would be handed out again at the end.
      if (FLastUsedPageNo < result) {
        FLastUsedPageNo = result;
        StoreCounters();
      }
      SetPageUsage(result, true);
    } else {
      result = AllocateAtEnd();
    }
    if (FLastUsedPageNo < result) FLastUsedPageNo = result;
    StoreCounters();
  } catch (...) {
    try {
      StoreCounters();
    } catch (...) {
    }
    UnlockHeader();
    throw;
  }
  UnlockHeader();
  return result;
}

void TQDBDatabaseFreeSpaceManager::FreePage(int32_t aPageNo) {
  LockHeader(20232);
  try {
    LoadCounters();
    SetPageUsage(aPageNo, false);
    FLastUsedPageNo = FindLastUsedPage();
    ShrinkFile();
    StoreCounters();
  } catch (...) {
    try {
      StoreCounters();
    } catch (...) {
    }
    UnlockHeader();
    throw;
  }
  UnlockHeader();
}

int32_t TQDBDatabaseFreeSpaceManager::FindFreePage() {
  if (FLastUsedPageNo == -1) return -1;
  int64_t last = int64_t(std::max(FTotalPageCount - 1, 0)) / FEAMPage_PagesAddressed;
  int32_t result = FindFreePageInEAMPage(EAMPageNo(last));
  for (int64_t x = 0; result == -1 && x < last; ++x) result = FindFreePageInEAMPage(EAMPageNo(x));
  return result;
}

int32_t TQDBDatabaseFreeSpaceManager::FindFreePageInEAMPage(int64_t aEAMPageNo) {
  int64_t extent = -1;
  {
    auto eam = ReadMapPage(aEAMPageNo, ptEAM, 30423);
    const uint8_t* d = eam->Data();
    size_t n = eam->DataSize();
    // Only the first byte that is not all full extents is looked at.
    const size_t i = SkipFullBytes(d, 0, n);
    if (i < n) {
      for (int j = 0; j < 4; ++j)
        if ((d[i] & (2 << (2 * j))) == 0) {
          extent = (aEAMPageNo / FEAMPage_PagesAddressed) * FEAMPage_ExtentsAddressed + 4 * int64_t(i) + j;
          break;
        }
    }
  }
  if (extent < 0) return -1;
  int64_t first = (extent * FPageCountInExtent) / FPFSPage_PagesAddressed;
  int64_t last = ((extent + 1) * FPageCountInExtent - 1) / FPFSPage_PagesAddressed;
  if (PFSPageNo(first) >= FTotalPageCount) return -1;
  while (last >= first && PFSPageNo(last) >= FTotalPageCount) --last;
  if (last < first) return -1;
  int64_t found = -1;
  for (int64_t k = first; k <= last; ++k) {
    auto pfs = ReadMapPage(PFSPageNo(k), ptPFS, 30424);
    const uint8_t* d = pfs->Data();
    size_t n = pfs->DataSize();
    // A map page whose bit a crash left clear is never handed out.
    for (size_t i = SkipFullBytes(d, 0, n); i < n && found < 0; i = SkipFullBytes(d, i + 1, n)) {
      for (int j = 0; j < 8; ++j)
        if (!(d[i] & (1 << j)) && !IsSystemPage(PFSPageNo(k) + 8 * int64_t(i) + j)) {
          found = PFSPageNo(k) + 8 * int64_t(i) + j;
          break;
        }
    }
  }
  return found >= 0 && found < FTotalPageCount ? int32_t(found) : -1;
}

int32_t TQDBDatabaseFreeSpaceManager::AllocateAtEnd() {
  bool empty = FLastUsedPageNo == -1;
  int64_t lastIndexBase = std::max(FTotalPageCount - 1, 0);
  int64_t fp = empty ? -1 : lastIndexBase / FPFSPage_PagesAddressed;
  int64_t fe = empty ? -1 : lastIndexBase / FEAMPage_PagesAddressed;

  int64_t n = FLastUsedPageNo;
  // A set bit above the last used page is an allocation a crash or power
  // cut cut short (its header write was lost): that page is leaked, not
  // handed out a second time.
  do ++n;
  while (n <= INT32_MAX - 1 && (IsSystemPage(n) || (!empty && PFSBitOnDisk(n))));
  if (n > INT32_MAX - 1) QDBRaise(20064, "Invalid page number");

  int64_t g = AddPagesStep();
  if (n >= FTotalPageCount + g) g = n - FTotalPageCount + 1;
  while (IsSystemPage(FTotalPageCount + g - 1)) ++g;
  LPageManager->ExtendFile(int32_t(g));
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;

  int64_t newBase = std::max(FTotalPageCount - 1, 0);
  int64_t lp = newBase / FPFSPage_PagesAddressed;
  int64_t le = newBase / FEAMPage_PagesAddressed;
  // Map pages first, then the header that makes them part of the file, then
  // the page's bit: a crash at any point leaves at worst a page leaked,
  // never a map page missing or a set bit the counters do not cover. The
  // bits of new EAM pages go into their PFS page before the header; they are
  // system positions, which allocation never takes anyway.
  for (int64_t k = fp + 1; k <= lp; ++k) {
    TQDBPage page(LPageManager, int32_t(PFSPageNo(k)));
    page.SetEncryptionEnabled(false);
    page.AllocateBuffer();
    page.SetPageType(ptPFS);
    page.Data()[0] = 1;
    for (int64_t x = fe + 1; x <= le; ++x) {
      int64_t e = EAMPageNo(x);
      if (e / FPFSPage_PagesAddressed == k) {
        int64_t off = e - PFSPageNo(k);
        page.Data()[off / 8] |= uint8_t(1 << (off % 8));
      }
    }
    WriteMapPage(&page);
  }
  for (int64_t x = fe + 1; x <= le; ++x) CreateMapPage(EAMPageNo(x), ptEAM);
  for (int64_t x = fe + 1; x <= le; ++x)
    if (EAMPageNo(x) / FPFSPage_PagesAddressed <= fp) SetPFSBit(int32_t(EAMPageNo(x)), true);

  // The new size and map pages are durable before the header that counts
  // them, so no power cut leaves a header pointing past the file's end or at
  // a map page never written. (Growth is geometric: this sync is rare.)
  LPageManager->DatabaseFile()->FlushFileBuffers();
  FLastUsedPageNo = int32_t(n);
  StoreCounters();
  for (int64_t k = fp + 1; k <= lp; ++k) UpdateEAMEntry(int32_t(PFSPageNo(k)));
  SetPageUsage(int32_t(n), true);
  return int32_t(n);
}

void TQDBDatabaseFreeSpaceManager::SetPageUsage(int32_t aPageNo, bool aUsed) {
  SetPFSBit(aPageNo, aUsed);
  UpdateEAMEntry(aPageNo);
}

void TQDBDatabaseFreeSpaceManager::SetPFSBit(int32_t aPageNo, bool aUsed) {
  if (aPageNo < 0 || aPageNo >= FTotalPageCount)
    QDBRaise(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {aPageNo, FTotalPageCount});
  int64_t k = aPageNo / FPFSPage_PagesAddressed;
  auto pfs = ReadMapPage(PFSPageNo(k), ptPFS, 30430);
  int64_t bit = aPageNo - PFSPageNo(k);
  uint8_t& b = pfs->Data()[bit / 8];
  uint8_t mask = uint8_t(1 << (bit % 8));
  if (aUsed && (b & mask)) QDBRaise(30425, "Page: %d already used", {aPageNo});
  if (!aUsed && !(b & mask)) QDBRaise(30427, "Page: %d already free", {aPageNo});
  b = aUsed ? uint8_t(b | mask) : uint8_t(b & ~mask);
  WriteMapPage(pfs.get());
}

void TQDBDatabaseFreeSpaceManager::UpdateEAMEntry(int32_t aPageNo) {
  if (aPageNo < 0 || aPageNo >= FTotalPageCount)
    QDBRaise(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {aPageNo, FTotalPageCount});
  int64_t x = aPageNo / FEAMPage_PagesAddressed;
  auto eam = ReadMapPage(EAMPageNo(x), ptEAM, 30428);
  int64_t extent = aPageNo / FPageCountInExtent;
  int64_t used = 0, freeCount = 0;
  // The extent's pages are looked up in their PFS page, read once per PFS
  // page rather than once per page.
  TMapPagePtr pfs(nullptr, TMapPageReturn{this});
  int64_t pfsNo = -1;
  for (int64_t p = extent * FPageCountInExtent; p < (extent + 1) * FPageCountInExtent; ++p) {
    int64_t k = p / FPFSPage_PagesAddressed;
    bool bit = false;
    if (PFSPageNo(k) <= FLastUsedPageNo && PFSPageNo(k) < FTotalPageCount) {
      if (PFSPageNo(k) != pfsNo) {
        pfs = ReadMapPage(PFSPageNo(k), ptPFS, 30432);
        pfsNo = PFSPageNo(k);
      }
      int64_t off = p - pfsNo;
      bit = (pfs->Data()[off / 8] >> (off % 8)) & 1;
    }
    (bit ? used : freeCount)++;
    if (used && freeCount) break;
  }
  uint8_t value = used && !freeCount ? 3 : (!used && !freeCount) ? 0 : 1;
  int64_t e = extent - x * FEAMPage_ExtentsAddressed;
  uint8_t& b = eam->Data()[e / 4];
  int shift = int(2 * (e % 4));
  uint8_t nb = uint8_t((b & ~(3 << shift)) | (value << shift));
  if (nb == b) return;
  b = nb;
  WriteMapPage(eam.get());
}

bool TQDBDatabaseFreeSpaceManager::PFSBit(int32_t aPageNo, int32_t aErrorCode) {
  int64_t k = aPageNo / FPFSPage_PagesAddressed;
  if (PFSPageNo(k) > FLastUsedPageNo || PFSPageNo(k) >= FTotalPageCount) return false;
  auto pfs = ReadMapPage(PFSPageNo(k), ptPFS, aErrorCode);
  int64_t off = aPageNo - PFSPageNo(k);
  return (pfs->Data()[off / 8] >> (off % 8)) & 1;
}

bool TQDBDatabaseFreeSpaceManager::PFSBitOnDisk(int64_t aPageNo) {
  int64_t k = aPageNo / FPFSPage_PagesAddressed;
  if (PFSPageNo(k) >= FTotalPageCount) return false;
  auto pfs = ReadMapPage(PFSPageNo(k), ptPFS, 30424);
  int64_t off = aPageNo - PFSPageNo(k);
  return (pfs->Data()[off / 8] >> (off % 8)) & 1;
}

bool TQDBDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t aPageNo) {
  if (aPageNo < 0) return false;
  // Outside an allocation the working counters follow the manager's header.
  FLastUsedPageNo = LPageManager->DBHeader().LastUsedPageNo;
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
  return PFSBit(aPageNo, 30432);
}

int32_t TQDBDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (FLastUsedPageNo == -1) return -1;
  for (int64_t k = int64_t(std::max(FTotalPageCount - 1, 0)) / FPFSPage_PagesAddressed; k >= 0; --k) {
    auto pfs = ReadMapPage(PFSPageNo(k), ptPFS, 30423);
    const uint8_t* d = pfs->Data();
    for (int64_t i = int64_t(pfs->DataSize()) - 1; i >= 0; --i) {
      if (d[i] == 0) continue;
      for (int j = 7; j >= 0; --j) {
        int64_t p = PFSPageNo(k) + 8 * i + j;
        if ((d[i] >> j) & 1 && !IsSystemPage(p)) return int32_t(p);
      }
    }
  }
  return -1;
}

void TQDBDatabaseFreeSpaceManager::ShrinkFile() {
  int64_t freePages = int64_t(FTotalPageCount) - FLastUsedPageNo - 1;
  int64_t s = DelPagesStep();
  if (freePages < s) return;
  int64_t cut = (freePages / s) * s;
  // The file must not end on a system page: a PFS page kept while the EAM
  // page after it is cut off would make the next growth skip writing that
  // EAM page and then read past the end of the file.
  while (cut > 0 && FTotalPageCount - cut > 0 && IsSystemPage(FTotalPageCount - cut - 1)) --cut;
  if (cut <= 0) return;
  LPageManager->TruncateFile(int32_t(cut));
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
  FLoadedTotalPageCount = FTotalPageCount;
}

void TQDBDatabaseFreeSpaceManager::CountPages(int64_t& aUsed, int64_t& aFree) {
  aUsed = aFree = 0;
  const TQDBDBHeader& h = LPageManager->DBHeader();
  FTotalPageCount = h.TotalPageCount;
  FLastUsedPageNo = h.LastUsedPageNo;
  for (int64_t k = 0; PFSPageNo(k) < FTotalPageCount; ++k) {
    auto pfs = ReadMapPage(PFSPageNo(k), ptPFS, 30432);
    int64_t end = std::min<int64_t>(FTotalPageCount, PFSPageNo(k) + FPFSPage_PagesAddressed);
    for (int64_t p = PFSPageNo(k); p < end; ++p) {
      int64_t off = p - PFSPageNo(k);
      ((pfs->Data()[off / 8] >> (off % 8)) & 1 ? aUsed : aFree)++;
    }
  }
}
