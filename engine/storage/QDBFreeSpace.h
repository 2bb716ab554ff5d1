// QDBFreeSpace: page allocation and the free-space map of a database file.
//
// The map lives in the file, in system pages at fixed positions:
// - PFS pages (type 3) at k * P: one bit per page of their group of P pages
//   (P = 8 * page data size), 1 = used;
// - EAM pages (type 2) at x * E (or x * E + 1 when that is a PFS position):
//   two bits per extent of PageCountInExtent pages (E = 4 * data size *
//   extent pages), the higher bit set when the extent is full.
// Map pages are read and written directly through the disk page manager,
// outside the page cache and outside any session's commit, under the
// header lock; they are never encrypted. While this handle is the file's
// only writer (single-user, not read-only) the map pages it read or wrote
// are kept in memory and read from there; every write still goes to the
// file at once, so what is on disk, and when, is the same either way.
//
// What callers may rely on:
// - GetPage never returns a system page position and always returns a page
//   below the file's TotalPageCount that the map marked used for it.
// - The file never ends on a system page position (growth and shrinking
//   both step over them), so every map page the counters imply exists.
// - Every error leaves the header lock released and the counters written back.
//
// Thread safety: requires external synchronisation (the owning disk page
// manager's owner serialises calls); between processes the header lock byte
// guards every change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class TQDBDiskPageManager;
class TQDBPage;

class TQDBDatabaseFreeSpaceManager {
public:
  explicit TQDBDatabaseFreeSpaceManager(TQDBDiskPageManager* aPageManager);
  ~TQDBDatabaseFreeSpaceManager();

  // A newly allocated page; aDesiredStartPageNo is accepted and ignored.
  int32_t GetPage(int32_t aDesiredStartPageNo = -1);
  void FreePage(int32_t aPageNo);
  // 30434 for a PFS or EAM page position.
  void CheckPageNoForSystemPages(int32_t aPageNo) const;
  // The page's PFS bit (false without reading when its PFS page lies above
  // the last used page).
  bool GetPageUsageFromPFS(int32_t aPageNo);

  bool IsSystemPage(int64_t aPageNo) const;
  int64_t PFSPageNo(int64_t aIndex) const { return aIndex * FPFSPage_PagesAddressed; }
  int64_t EAMPageNo(int64_t aIndex) const;

  int32_t AddPagesStep() const;
  int32_t DelPagesStep() const { return AddPagesStep(); }
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool aValue) { FSuppressDBHeaderErrors = aValue; }

  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  int64_t PFSPage_PagesAddressed() const { return FPFSPage_PagesAddressed; }
  int64_t EAMPage_ExtentsAddressed() const { return FEAMPage_ExtentsAddressed; }
  int64_t EAMPage_PagesAddressed() const { return FEAMPage_PagesAddressed; }

  // Counts of pages the map marks used and free, over the whole file.
  void CountPages(int64_t& aUsed, int64_t& aFree);
  // Forgets the map pages kept in memory (after the file was changed
  // behind the map's back: journal replay, truncation).
  void DropMapCache() { FMapCache.clear(); }
  // Forgets one page (the disk page manager calls it for every write to a
  // map page position, whoever makes it).
  void ForgetMapPage(int64_t aPageNo) { FMapCache.erase(aPageNo); }

private:
  void LoadCounters();
  void StoreCounters();
  int32_t FindFreePage();
  int32_t FindFreePageInEAMPage(int64_t aEAMPageNo);
  int32_t AllocateAtEnd();
  int32_t FindLastUsedPage();
  void ShrinkFile();
  void SetPageUsage(int32_t aPageNo, bool aUsed);
  void SetPFSBit(int32_t aPageNo, bool aUsed);
  void UpdateEAMEntry(int32_t aPageNo);
  bool PFSBit(int32_t aPageNo, int32_t aErrorCode);
  // The bit as stored, whatever the counters say (false when its PFS page
  // lies beyond the file).
  bool PFSBitOnDisk(int64_t aPageNo);

  // A map page read for one operation; when the caller drops it, the page
  // object and its buffer go back to a small pool for the next read.
  struct TMapPageReturn {
    TQDBDatabaseFreeSpaceManager* Owner = nullptr;
    void operator()(TQDBPage* aPage) const;
  };
  using TMapPagePtr = std::unique_ptr<TQDBPage, TMapPageReturn>;
  TMapPagePtr ReadMapPage(int64_t aPageNo, uint16_t aExpectedType, int32_t aErrorCode);
  void WriteMapPage(TQDBPage* aPage);
  void CreateMapPage(int64_t aPageNo, uint16_t aPageType);
  void LockHeader(int32_t aErrorCode);
  void UnlockHeader();

  TQDBDiskPageManager* LPageManager;
  int32_t FPageCountInExtent;
  int64_t FPFSPage_PagesAddressed;
  int64_t FEAMPage_ExtentsAddressed;
  int64_t FEAMPage_PagesAddressed;
  int32_t FLastUsedPageNo;
  int32_t FTotalPageCount;
  bool FSuppressDBHeaderErrors = false;
  // The counters as last read from the header, to tell whether they moved.
  int32_t FLoadedLastUsedPageNo = -1;
  int32_t FLoadedTotalPageCount = 0;
  // Page number -> the whole page as last read or written.
  std::map<int64_t, std::vector<uint8_t>> FMapCache;
  std::vector<std::unique_ptr<TQDBPage>> FSparePages;
  bool MapCacheUsable() const;
};
