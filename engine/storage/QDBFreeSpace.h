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
// header lock; they are never encrypted.
//
// The map pages read are kept in memory and each change is written through
// at once, so what is on disk, and when, is the same as without them. They
// are trusted while the header lock stays held (one allocation, the pages
// of one large BLOB, every release a commit makes under its own hold), and
// across holds while this handle is the file's only writer (single-user,
// not read-only). Another process changes the map only under the header
// lock, so in multi-user mode the kept pages are dropped whenever the lock
// is taken afresh; they are dropped too when the file's size moved under
// us, when the disk page manager writes a map page position or replays a
// journal, and after any failure.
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
  void DropMapCache() { ForgetKeptState(); }
  // Forgets one page (the disk page manager calls it for every write to a
  // map page position, whoever makes it; the manager's own writes keep
  // their page).
  void ForgetMapPage(int64_t aPageNo) {
    if (aPageNo != FWritingPageNo) FMapPages.erase(aPageNo);
  }

private:
  // LoadCounters' read of the header, which brings the first two map
  // pages along into the kept pages.
  void ReadHeaderAndFirstMapPages();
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

  std::unique_ptr<TQDBPage> ReadMapPage(int64_t aPageNo, uint16_t aExpectedType, int32_t aErrorCode);
  // The map page as kept for the current hold of the header lock, read on
  // first use (callers hold the lock).
  TQDBPage* MapPage(int64_t aPageNo, uint16_t aExpectedType, int32_t aErrorCode);
  void WriteMapPage(TQDBPage* aPage);
  // Writes a page built in memory and keeps it.
  void WriteNewMapPage(std::unique_ptr<TQDBPage> aPage);
  std::unique_ptr<TQDBPage> NewMapPage(int64_t aPageNo, uint16_t aPageType);
  void CreateMapPage(int64_t aPageNo, uint16_t aPageType);
  // Takes the lock and decides whether the kept map pages still hold.
  void LockHeader(int32_t aErrorCode);
  void UnlockHeader();
  void DropMapPages() { FMapPages.clear(); }
  // Kept pages outlive a release of the header lock only while no other
  // process writes the file.
  bool MapPagesOutliveTheLock() const;
  // After a failure nothing kept can be trusted: the next step reads the
  // header and the map again.
  void ForgetKeptState() {
    DropMapPages();
    FCountersEpoch = 0;
  }
  // Drops kept pages at or beyond the file's end.
  void DropMapPagesFrom(int64_t aPageNo);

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
  // Map pages kept for the hold of the header lock numbered FMapEpoch.
  std::map<int64_t, std::unique_ptr<TQDBPage>> FMapPages;
  uint64_t FMapEpoch = 0;
  // The header lock hold during which the counters were last loaded.
  uint64_t FCountersEpoch = 0;
  std::vector<uint8_t> FHeadBuffer;
  // The map page being written by this manager, -1 when none.
  int64_t FWritingPageNo = -1;
};
