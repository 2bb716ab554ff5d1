#include "QDBFreeSpace.h"

#include <algorithm>
#include <cstring>

#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBPage.h"
#include "QDBPlatform.h"
#include "QDBScope.h"

namespace {

// The first byte at or after aFrom that differs from aSkip (aEnd when none),
// eight bytes at a time: a busy file's map starts with long runs of full
// bytes that every search walks over.
size_t FirstByteNotEqual(const uint8_t* aData, size_t aFrom, size_t aEnd, uint8_t aSkip) {
  const uint64_t pattern = 0x0101010101010101ull * aSkip;
  size_t i = aFrom;
  for (; i + 8 <= aEnd; i += 8) {
    uint64_t w;
    std::memcpy(&w, aData + i, 8);
    if (w != pattern) break;
  }
  while (i < aEnd && aData[i] == aSkip) ++i;
  return i;
}

// The last byte before aEnd that is not zero, or -1.
int64_t LastNonZeroByte(const uint8_t* aData, size_t aEnd) {
  size_t i = aEnd;
  while (i >= 8) {
    uint64_t w;
    std::memcpy(&w, aData + i - 8, 8);
    if (w != 0) break;
    i -= 8;
  }
  while (i > 0 && aData[i - 1] == 0) --i;
  return int64_t(i) - 1;
}

}  // namespace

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
}

TQDBDatabaseFreeSpaceManager::~TQDBDatabaseFreeSpaceManager() = default;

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

TQDBDBHeaderLock TQDBDatabaseFreeSpaceManager::LockHeader(int32_t aErrorCode) {
  TQDBDBHeaderLock lock(*LPageManager, aErrorCode);
  // Taken afresh: another process may have changed the map since.
  if (LPageManager->FDBHeaderLockEpoch != FMapEpoch) {
    if (!MapPagesOutliveTheLock()) DropMapPages();
    FMapEpoch = LPageManager->FDBHeaderLockEpoch;
  }
  return lock;
}

bool TQDBDatabaseFreeSpaceManager::MapPagesOutliveTheLock() const { return Transactional(); }

bool TQDBDatabaseFreeSpaceManager::Transactional() const {
  return !LPageManager->MultiUser() && !LPageManager->ReadOnly();
}

void TQDBDatabaseFreeSpaceManager::ForgetKeptState() {
  if (Transactional() && HoldsUnwrittenState()) return;
  DropMapPages();
  FCommitted.clear();
  FCommittedDirty.clear();
  FCountersEpoch = 0;
}

void TQDBDatabaseFreeSpaceManager::ForgetMapPage(int64_t aPageNo) {
  if (aPageNo == FWritingPageNo) return;
  if (!Transactional()) {
    FMapPages.erase(aPageNo);
    return;
  }
  // Someone else wrote the position (a test's damage, a tool): the disk is
  // no longer the committed map's source; a page still to be written is
  // written over it at the next commit.
  if (!FCommittedDirty.count(aPageNo)) FCommitted.erase(aPageNo);
  if (!HoldsUnwrittenState()) FMapPages.erase(aPageNo);
}

template <class F>
void TQDBDatabaseFreeSpaceManager::OnCommittedMap(F aStep) {
  if (!Transactional()) return;
  TQDBRestore<decltype(LActive)> active(LActive, &FCommitted);
  aStep();
}

template <class F>
void TQDBDatabaseFreeSpaceManager::OnBothMaps(F aStep) {
  aStep();
  OnCommittedMap(aStep);
}

void TQDBDatabaseFreeSpaceManager::UnlockHeader() { LPageManager->UnlockDBHeader(); }

void TQDBDatabaseFreeSpaceManager::DropMapPagesFrom(int64_t aPageNo) {
  FMapPages.erase(FMapPages.lower_bound(aPageNo), FMapPages.end());
  FCommitted.erase(FCommitted.lower_bound(aPageNo), FCommitted.end());
  FCommittedDirty.erase(FCommittedDirty.lower_bound(aPageNo), FCommittedDirty.end());
}

void TQDBDatabaseFreeSpaceManager::LoadCounters() {
  // Within one hold of the header lock nobody else writes the header, nor
  // at all while this handle is the only writer, and every write of ours
  // goes through the manager's copy.
  // In transactional mode the manager's header is the working state and
  // the file's header the committed one: once loaded, never read again.
  const bool current = FCountersEpoch != 0 && (FCountersEpoch == LPageManager->FDBHeaderLockEpoch ||
                                                MapPagesOutliveTheLock());
  if (!current || (LPageManager->FLockDBHeaderCount <= 0 && !Transactional())) {
    ReadHeaderAndFirstMapPages();
    FCountersEpoch = LPageManager->FDBHeaderLockEpoch;
  }
  FLastUsedPageNo = FLoadedLastUsedPageNo = LPageManager->DBHeader().LastUsedPageNo;
  FTotalPageCount = FLoadedTotalPageCount = LPageManager->DBHeader().TotalPageCount;
  DropMapPagesFrom(FTotalPageCount);
}

void TQDBDatabaseFreeSpaceManager::ReadHeaderAndFirstMapPages() {
  TQDBDiskPageManager& m = *LPageManager;
  // PFS page 0 and EAM page 0 (pages 0 and 1) lie right behind the header,
  // and a search in a file below some hundred megabytes needs both: one
  // read brings all three.
  const size_t pageSize = m.PageSize();
  const uint64_t gap = m.FOffsetToFirstPage - m.FOffsetToDBHeader;
  if (!m.IsOpened() || m.FOffsetToFirstPage < m.FOffsetToDBHeader + TQDBDBHeader::kSize) {
    m.ReadDBHeader();
    return;
  }
  if (FMapPages.count(0) && FMapPages.count(1)) {
    m.ReadDBHeader();
    return;
  }
  FHeadBuffer.resize(size_t(gap) + 2 * pageSize);
  if (!m.FileTryRead(FHeadBuffer.data(), FHeadBuffer.size(), m.FOffsetToDBHeader)) {
    // A file of fewer than two pages.
    m.ReadDBHeader();
    return;
  }
  m.FDBHeader.Decode(FHeadBuffer.data());
  if (m.FDBHeader.TotalPageCount < 2) return;
  // Their types are checked where they are used, as for any map page.
  for (int32_t no = 0; no < 2; ++no) {
    if (FMapPages.count(no)) continue;
    auto page = std::make_unique<TQDBPage>(LPageManager, no);
    page->SetEncryptionEnabled(false);
    page->AllocateBuffer();
    std::memcpy(page->PageBuffer(), FHeadBuffer.data() + gap + size_t(no) * pageSize, pageSize);
    FMapPages.emplace(no, std::move(page));
  }
}

void TQDBDatabaseFreeSpaceManager::StoreCounters() {
  TQDBDBHeader& h = LPageManager->FDBHeader;
  if (FLastUsedPageNo == FLoadedLastUsedPageNo && FTotalPageCount == FLoadedTotalPageCount &&
      h.LastUsedPageNo == FLastUsedPageNo && h.TotalPageCount == FTotalPageCount)
    return;
  h.LastUsedPageNo = FLastUsedPageNo;
  h.TotalPageCount = FTotalPageCount;
  // A transaction's counters reach the file with its commit.
  if (Transactional() && !FWriting) return;
  LPageManager->WriteDBHeader();
  FLoadedLastUsedPageNo = FLastUsedPageNo;
  FLoadedTotalPageCount = FTotalPageCount;
}

std::unique_ptr<TQDBPage> TQDBDatabaseFreeSpaceManager::ReadMapPage(int64_t aPageNo, uint16_t aExpectedType,
                                                                    int32_t aErrorCode) {
  auto page = std::make_unique<TQDBPage>(LPageManager, int32_t(aPageNo));
  page->SetEncryptionEnabled(false);
  page->AllocateBuffer();
  if (aPageNo >= FTotalPageCount || !LPageManager->InternalReadPage(page.get()))
    QDBRaise(20299, "Error reading database file page. Page No: %d, type %d", {aPageNo, aExpectedType});
  CheckPageType(page->PageType(), aExpectedType, aErrorCode);
  return page;
}

TQDBPage* TQDBDatabaseFreeSpaceManager::MapPage(int64_t aPageNo, uint16_t aExpectedType, int32_t aErrorCode) {
  auto& pages = *LActive;
  auto it = pages.find(aPageNo);
  if (it == pages.end() || aPageNo >= FTotalPageCount) {
    std::unique_ptr<TQDBPage> page;
    // A working page not kept yet equals its committed page, which may be
    // ahead of the disk.
    if (LActive == &FMapPages && aPageNo < FTotalPageCount) {
      auto c = FCommitted.find(aPageNo);
      if (c != FCommitted.end()) {
        page = CopyOfMapPage(aPageNo, c->second->PageBuffer());
        CheckPageType(page->PageType(), aExpectedType, aErrorCode);
      }
    }
    if (!page) page = ReadMapPage(aPageNo, aExpectedType, aErrorCode);
    it = pages.insert_or_assign(aPageNo, std::move(page)).first;
  } else {
    CheckPageType(it->second->PageType(), aExpectedType, aErrorCode);
  }
  return it->second.get();
}

// A failed write leaves the kept copy ahead of the disk: callers drop the
// kept pages on any error.
void TQDBDatabaseFreeSpaceManager::WriteMapPage(TQDBPage* aPage) {
  if (Transactional() && !FWriting) {
    // The working map is never written; the committed map at the commit.
    if (LActive == &FCommitted) FCommittedDirty.insert(aPage->PageNo());
    return;
  }
  FWritingPageNo = aPage->PageNo();
  TQDBOnExit written([&] { FWritingPageNo = -1; });
  LPageManager->InternalWritePage(aPage);
}

std::unique_ptr<TQDBPage> TQDBDatabaseFreeSpaceManager::CopyOfMapPage(int64_t aPageNo, const uint8_t* aBytes) {
  auto page = std::make_unique<TQDBPage>(LPageManager, int32_t(aPageNo));
  page->SetEncryptionEnabled(false);
  page->AllocateBuffer();
  std::memcpy(page->PageBuffer(), aBytes, LPageManager->PageSize());
  return page;
}

std::unique_ptr<TQDBPage> TQDBDatabaseFreeSpaceManager::NewMapPage(int64_t aPageNo, uint16_t aPageType) {
  auto page = std::make_unique<TQDBPage>(LPageManager, int32_t(aPageNo));
  page->SetEncryptionEnabled(false);
  page->AllocateBuffer();
  page->SetPageType(aPageType);
  page->Data()[0] = 1;
  return page;
}

void TQDBDatabaseFreeSpaceManager::WriteNewMapPage(std::unique_ptr<TQDBPage> aPage) {
  const int64_t no = aPage->PageNo();
  LActive->erase(no);
  WriteMapPage(aPage.get());
  LActive->emplace(no, std::move(aPage));
}

void TQDBDatabaseFreeSpaceManager::CreateMapPage(int64_t aPageNo, uint16_t aPageType) {
  WriteNewMapPage(NewMapPage(aPageNo, aPageType));
}

// A failed step leaves nothing kept (ForgetKeptState) and the counters as
// far as they got.
void TQDBDatabaseFreeSpaceManager::AfterFailedStep() {
  ForgetKeptState();
  StoreCounters();
}

int32_t TQDBDatabaseFreeSpaceManager::GetPage(int32_t) {
  TQDBDBHeaderLock lock = LockHeader(20231);
  TQDBOnFailure failed([&] { AfterFailedStep(); });
  LoadCounters();
  int32_t result = FindFreePage();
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
  if (Transactional()) {
    OnCommittedMap([&] { SetPageUsage(result, true); });
    WriteThrough();
  }
  StoreCounters();
  return result;
}

void TQDBDatabaseFreeSpaceManager::FreePage(int32_t aPageNo) {
  TQDBDBHeaderLock lock = LockHeader(20232);
  TQDBOnFailure failed([&] { AfterFailedStep(); });
  LoadCounters();
  SetPageUsage(aPageNo, false);
  OnCommittedMap([&] { SetPageUsage(aPageNo, false); });
  FLastUsedPageNo = FindLastUsedPage();
  ShrinkFile();
  if (Transactional()) WriteThrough();
  StoreCounters();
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
    TQDBPage* eam = MapPage(aEAMPageNo, ptEAM, 30423);
    const uint8_t* d = eam->Data();
    size_t n = eam->DataSize();
    for (size_t i = FirstByteNotEqual(d, 0, n, 0xFF); i < n && extent < 0; ++i) {
      for (int j = 0; j < 4; ++j)
        if ((d[i] & (2 << (2 * j))) == 0) {
          extent = (aEAMPageNo / FEAMPage_PagesAddressed) * FEAMPage_ExtentsAddressed + 4 * int64_t(i) + j;
          break;
        }
      break;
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
    TQDBPage* pfs = MapPage(PFSPageNo(k), ptPFS, 30424);
    const uint8_t* d = pfs->Data();
    size_t n = pfs->DataSize();
    // A map page whose bit a crash left clear is never handed out.
    for (size_t i = FirstByteNotEqual(d, 0, n, 0xFF); i < n && found < 0; i = FirstByteNotEqual(d, i + 1, n, 0xFF)) {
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
  FGrown = true;

  int64_t newBase = std::max(FTotalPageCount - 1, 0);
  int64_t lp = newBase / FPFSPage_PagesAddressed;
  int64_t le = newBase / FEAMPage_PagesAddressed;
  // Map pages first, then the header that makes them part of the file, then
  // the page's bit: a crash at any point leaves at worst a page leaked,
  // never a map page missing or a set bit the counters do not cover. The
  // bits of new EAM pages go into their PFS page before the header; they are
  // system positions, which allocation never takes anyway. The growth
  // belongs to no session: in transactional mode the new map pages join
  // both maps and go out with the next commit, whichever session makes it.
  OnBothMaps([&] {
    for (int64_t k = fp + 1; k <= lp; ++k) {
      auto page = NewMapPage(PFSPageNo(k), ptPFS);
      for (int64_t x = fe + 1; x <= le; ++x) {
        int64_t e = EAMPageNo(x);
        if (e / FPFSPage_PagesAddressed == k) {
          int64_t off = e - PFSPageNo(k);
          page->Data()[off / 8] |= uint8_t(1 << (off % 8));
        }
      }
      WriteNewMapPage(std::move(page));
    }
    for (int64_t x = fe + 1; x <= le; ++x) CreateMapPage(EAMPageNo(x), ptEAM);
    for (int64_t x = fe + 1; x <= le; ++x)
      if (EAMPageNo(x) / FPFSPage_PagesAddressed <= fp) SetPFSBit(int32_t(EAMPageNo(x)), true);
  });

  // The new size and map pages are durable before the header that counts
  // them, so no power cut leaves a header pointing past the file's end or at
  // a map page never written. (Growth is geometric: this sync is rare.) A
  // transaction's commit makes them durable before its header instead.
  if (!Transactional()) LPageManager->DatabaseFile()->FlushFileBuffers();
  FLastUsedPageNo = int32_t(n);
  StoreCounters();
  OnBothMaps([&] {
    for (int64_t k = fp + 1; k <= lp; ++k) UpdateEAMEntry(int32_t(PFSPageNo(k)));
  });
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
  TQDBPage* pfs = MapPage(PFSPageNo(k), ptPFS, 30430);
  int64_t bit = aPageNo - PFSPageNo(k);
  uint8_t& b = pfs->Data()[bit / 8];
  uint8_t mask = uint8_t(1 << (bit % 8));
  if (aUsed && (b & mask)) QDBRaise(30425, "Page: %d already used", {aPageNo});
  if (!aUsed && !(b & mask)) QDBRaise(30427, "Page: %d already free", {aPageNo});
  b = aUsed ? uint8_t(b | mask) : uint8_t(b & ~mask);
  WriteMapPage(pfs);
}

void TQDBDatabaseFreeSpaceManager::UpdateEAMEntry(int32_t aPageNo) {
  if (aPageNo < 0 || aPageNo >= FTotalPageCount)
    QDBRaise(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {aPageNo, FTotalPageCount});
  int64_t x = aPageNo / FEAMPage_PagesAddressed;
  TQDBPage* eam = MapPage(EAMPageNo(x), ptEAM, 30428);
  int64_t extent = aPageNo / FPageCountInExtent;
  int64_t used = 0, freeCount = 0;
  TQDBPage* pfs = nullptr;
  int64_t pfsNo = -1;
  for (int64_t p = extent * FPageCountInExtent; p < (extent + 1) * FPageCountInExtent; ++p) {
    int64_t k = p / FPFSPage_PagesAddressed;
    bool bit = false;
    if (PFSPageNo(k) <= FLastUsedPageNo && PFSPageNo(k) < FTotalPageCount) {
      if (PFSPageNo(k) != pfsNo) {
        pfs = MapPage(PFSPageNo(k), ptPFS, 30432);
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
  WriteMapPage(eam);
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
  TQDBPage* pfs = MapPage(PFSPageNo(k), ptPFS, 30424);
  int64_t off = aPageNo - PFSPageNo(k);
  return (pfs->Data()[off / 8] >> (off % 8)) & 1;
}

bool TQDBDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t aPageNo) {
  if (aPageNo < 0) return false;
  // Outside an allocation the working counters follow the manager's header.
  FLastUsedPageNo = LPageManager->DBHeader().LastUsedPageNo;
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
  if (!Transactional()) return PFSBit(aPageNo, 30432);
  // This handle's view: the working map, with the pages of its own
  // transactions in flight.
  const int64_t k = aPageNo / FPFSPage_PagesAddressed;
  if (PFSPageNo(k) > FLastUsedPageNo || PFSPageNo(k) >= FTotalPageCount) return false;
  TQDBPage* pfs = MapPage(PFSPageNo(k), ptPFS, 30432);
  const int64_t off = aPageNo - PFSPageNo(k);
  return (pfs->Data()[off / 8] >> (off % 8)) & 1;
}

int32_t TQDBDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (FLastUsedPageNo == -1) return -1;
  for (int64_t k = int64_t(std::max(FTotalPageCount - 1, 0)) / FPFSPage_PagesAddressed; k >= 0; --k) {
    TQDBPage* pfs = MapPage(PFSPageNo(k), ptPFS, 30423);
    const uint8_t* d = pfs->Data();
    for (int64_t i = LastNonZeroByte(d, pfs->DataSize()); i >= 0; i = LastNonZeroByte(d, size_t(i))) {
      for (int j = 7; j >= 0; --j) {
        int64_t p = PFSPageNo(k) + 8 * i + j;
        if ((d[i] >> j) & 1 && !IsSystemPage(p)) return int32_t(p);
      }
    }
  }
  return -1;
}

void TQDBDatabaseFreeSpaceManager::ShrinkFile() {
  // Pages beyond the working map's last used page may still be used in no
  // map, but a transaction's growth is shared by every session: the file
  // shrinks only when none holds an uncommitted page.
  if (Transactional() && FInFlight > 0) return;
  int64_t freePages = int64_t(FTotalPageCount) - FLastUsedPageNo - 1;
  int64_t s = DelPagesStep();
  if (freePages < s) return;
  int64_t cut = (freePages / s) * s;
  // The file must not end on a system page: a PFS page kept while the EAM
  // page after it is cut off would make the next growth skip writing that
  // EAM page and then read past the end of the file.
  while (cut > 0 && FTotalPageCount - cut > 0 && IsSystemPage(FTotalPageCount - cut - 1)) --cut;
  if (cut <= 0) return;
  if (Transactional() && !FCommittedDirty.empty()) {
    // The truncation writes the header: map pages of a growth no commit
    // wrote yet must be on disk (durably) before a header may count them.
    TQDBRestore<bool> writing(FWriting, true);
    WriteCommittedPages();
    LPageManager->DatabaseFile()->FlushFileBuffers();
  }
  LPageManager->TruncateFile(int32_t(cut));
  FTotalPageCount = LPageManager->DBHeader().TotalPageCount;
  FLoadedTotalPageCount = FTotalPageCount;
  DropMapPagesFrom(FTotalPageCount);
}

void TQDBDatabaseFreeSpaceManager::RefreshExtentEntries() {
  TQDBDBHeaderLock lock = LockHeader(20231);
  TQDBOnFailure failed([&] { ForgetKeptState(); });
  LoadCounters();
  OnBothMaps([&] {
    for (int64_t x = 0; EAMPageNo(x) < FTotalPageCount; ++x)
      for (int64_t e = 0; e < FEAMPage_ExtentsAddressed; ++e) {
        const int64_t first = (x * FEAMPage_ExtentsAddressed + e) * FPageCountInExtent;
        if (first < FTotalPageCount) {
          UpdateEAMEntry(int32_t(first));
          continue;
        }
        TQDBPage* eam = MapPage(EAMPageNo(x), ptEAM, 30428);
        uint8_t& b = eam->Data()[e / 4];
        const int shift = int(2 * (e % 4));
        if ((b >> shift) & 2) {
          b = uint8_t(b & ~(3 << shift));
          WriteMapPage(eam);
        }
      }
  });
  if (Transactional()) WriteThrough();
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

// ---- transactional map ----

void TQDBDatabaseFreeSpaceManager::WriteThrough() {
  // Map pages before the header that may count them (see AllocateAtEnd).
  TQDBOnExit written([&] { FWriting = false; });
  FWriting = true;
  WriteCommittedPages();
  if (FGrown) LPageManager->DatabaseFile()->FlushFileBuffers();
  FGrown = false;
  TQDBDBHeader& h = LPageManager->FDBHeader;
  h.LastUsedPageNo = FLastUsedPageNo;
  h.TotalPageCount = FTotalPageCount;
  LPageManager->WriteDBHeader();
  FLoadedLastUsedPageNo = FLastUsedPageNo;
  FLoadedTotalPageCount = FTotalPageCount;
}

int32_t TQDBDatabaseFreeSpaceManager::AllocatePage() {
  if (!Transactional()) return GetPage(-1);
  if (!FTransactionLock) {
    LockHeader(20231).Keep();
    FTransactionLock = true;
  }
  int32_t result = -1;
  {
    // Nothing of a failed step reached the file; what it changed in memory
    // before failing concerns a damaged map only.
    TQDBOnFailure failed([&] {
      if (FInFlight == 0) EndTransaction();
    });
    LoadCounters();
    result = FindFreePage();
    if (result != -1)
      SetPageUsage(result, true);
    else
      result = AllocateAtEnd();
    if (FLastUsedPageNo < result) FLastUsedPageNo = result;
    StoreCounters();
  }
  ++FInFlight;
  return result;
}

void TQDBDatabaseFreeSpaceManager::BeginCommit(const std::vector<int32_t>& aAdded,
                                               const std::vector<int32_t>& aRemoved) {
  FSnapshot.clear();
  const size_t size = LPageManager->PageSize();
  for (auto& [no, page] : FCommitted) FSnapshot[no].assign(page->PageBuffer(), page->PageBuffer() + size);
  FSnapshotDirty = FCommittedDirty;
  TQDBOnFailure failed([&] { AbortCommit(); });
  {
    // A working page not kept is taken from its committed page, which is
    // about to move ahead: the working map keeps its own copy of every
    // page the commit changes.
    int64_t lastPFS = -1, lastEAM = -1;
    for (const std::vector<int32_t>* list : {&aAdded, &aRemoved})
      for (int32_t no : *list) {
        const int64_t k = no / FPFSPage_PagesAddressed, x = no / FEAMPage_PagesAddressed;
        if (k != lastPFS) MapPage(PFSPageNo(lastPFS = k), ptPFS, 30430);
        if (x != lastEAM) MapPage(EAMPageNo(lastEAM = x), ptEAM, 30428);
      }
    OnCommittedMap([&] {
      // A page both added and removed by the session never was committed.
      for (int32_t no : aAdded)
        if (!std::binary_search(aRemoved.begin(), aRemoved.end(), no)) SetPageUsage(no, true);
      for (int32_t no : aRemoved)
        if (!std::binary_search(aAdded.begin(), aAdded.end(), no)) SetPageUsage(no, false);
    });
  }
}

std::vector<int64_t> TQDBDatabaseFreeSpaceManager::CommittedPagesToWrite() const {
  return std::vector<int64_t>(FCommittedDirty.begin(), FCommittedDirty.end());
}

void TQDBDatabaseFreeSpaceManager::WriteCommittedPages() {
  {
    TQDBRestore<bool> writing(FWriting, true);
    for (int64_t no : FCommittedDirty) {
      auto it = FCommitted.find(no);
      if (it != FCommitted.end()) WriteMapPage(it->second.get());
    }
  }
  FCommittedDirty.clear();
}

int32_t TQDBDatabaseFreeSpaceManager::CommittedLastUsedPageNo() {
  if (!Transactional()) return FLastUsedPageNo;
  int32_t result = -1;
  OnCommittedMap([&] { result = FindLastUsedPage(); });
  return result;
}

void TQDBDatabaseFreeSpaceManager::EndCommit(const std::vector<int32_t>& aAdded,
                                             const std::vector<int32_t>& aRemoved) {
  FSnapshot.clear();
  FSnapshotDirty.clear();
  FCommittedDirty.clear();
  // Every removed page, also one added in the same session, is free now.
  // Should that fail (a damaged map), the commit stands all the same.
  SettleInWorkingMap(int64_t(aAdded.size()), aRemoved);
}

void TQDBDatabaseFreeSpaceManager::SettleInWorkingMap(int64_t aSettled, const std::vector<int32_t>& aFreed) {
  FInFlight = std::max<int64_t>(0, FInFlight - aSettled);
  TQDBOnExit settled([&] {
    if (FInFlight == 0) EndTransaction();
  });
  for (int32_t no : aFreed) SetPageUsage(no, false);
  FLastUsedPageNo = FindLastUsedPage();
  StoreCounters();
  // What a transaction grew the file by and no commit kept goes again.
  if (FInFlight == 0) ShrinkFile();
}

void TQDBDatabaseFreeSpaceManager::AbortCommit() {
  FCommitted.clear();
  for (auto& [no, bytes] : FSnapshot) FCommitted.emplace(no, CopyOfMapPage(no, bytes.data()));
  FCommittedDirty = FSnapshotDirty;
  FSnapshot.clear();
  FSnapshotDirty.clear();
}

void TQDBDatabaseFreeSpaceManager::ReleaseAllocations(const std::vector<int32_t>& aPageNos) {
  if (!Transactional()) {
    for (int32_t no : aPageNos) FreePage(no);
    return;
  }
  SettleInWorkingMap(int64_t(aPageNos.size()), aPageNos);
}

void TQDBDatabaseFreeSpaceManager::EndTransaction() {
  if (!FTransactionLock) return;
  FTransactionLock = false;
  UnlockHeader();
}
