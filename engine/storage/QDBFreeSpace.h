// QDBFreeSpace: page allocation and the free-space map of a database file.
//
// The map lives in the file, in system pages at fixed positions:
// - PFS pages (type 3) at k * P: one bit per page of their group of P pages
//   (P = 8 * page data size), 1 = used;
// - EAM pages (type 2) at x * E (or x * E + 1 when that is a PFS position):
//   two bits per extent of PageCountInExtent pages (E = 4 * data size *
//   extent pages), the higher bit set when the extent is full.
// Map pages are read and written directly through the disk page manager,
// outside the page cache; they are never encrypted.
//
// Two ways of keeping the map, chosen by how the file is open:
//
// Transactional (single-user, writable). The manager keeps two copies of
// the map pages it has read: the working map, which every allocation and
// release of the sessions changes in memory only, and the committed map,
// which holds what the file holds (and the map pages of a growth no commit
// has written yet) and moves only at commits. A session's allocations
// (AllocatePage) are marked used in the working map at once, so no two
// sessions get one page; at the session's commit the disk page manager
// calls BeginCommit, which
// applies the session's added and removed pages to the committed map, then
// journals and writes the changed committed map pages together with the
// session's own pages and the header counters (TotalPageCount,
// LastUsedPageNo), and calls EndCommit, after which the removed pages are
// free in the working map too. A crash at any moment therefore leaves the
// map exactly as the last commit left it: pages a killed transaction took
// are free again, pages a commit freed are free from that commit on. The
// header lock is taken at a transaction's first allocation and kept until
// no session holds an uncommitted page, so an allocation costs no system
// call (file growth, geometric, costs one to extend the file).
//
// Written through (multi-user or read-only). Each change is written at
// once under the header lock, and the kept pages are dropped whenever the
// lock is taken afresh, since another process may change the map in
// between. A crash here may leak pages (marked used, reached by nothing);
// qdb check lists them and reclaiming (QDBReclaim) frees them.
//
// GetPage and FreePage are the map operations on their own: each changes
// and writes the map (both copies in transactional mode) at once, outside
// any commit. The page manager uses them only when not transactional.
//
// What callers may rely on:
// - GetPage and AllocatePage never return a system page position and always
//   return a page below the file's TotalPageCount that the working map
//   marked used for it.
// - The file never ends on a system page position (growth and shrinking
//   both step over them), so every map page the counters imply exists.
// - Every error leaves the header lock released (except the transaction's
//   own hold while sessions still hold uncommitted pages) and the counters
//   as consistent as before the call.
//
// Thread safety: requires external synchronisation (the owning disk page
// manager's owner serialises calls); between processes the header lock byte
// guards every change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "QDBHeaderLock.h"

class TQDBDiskPageManager;
class TQDBPage;

class TQDBDatabaseFreeSpaceManager {
public:
  explicit TQDBDatabaseFreeSpaceManager(TQDBDiskPageManager* aPageManager);
  ~TQDBDatabaseFreeSpaceManager();

  // A newly allocated page; aDesiredStartPageNo is accepted and ignored.
  // The map change is written at once.
  int32_t GetPage(int32_t aDesiredStartPageNo = -1);
  // Returns a page to the map, written at once.
  void FreePage(int32_t aPageNo);

  // True when the map changes belong to the transactions (see above).
  bool Transactional() const;
  // A page for a session's transaction: in transactional mode marked used
  // in the working map only (the header lock is then held until every such
  // page was committed or released); otherwise GetPage.
  int32_t AllocatePage();
  // The session pages of a commit, both sorted: applies them to the
  // committed map (added pages used, removed pages free). Raises, with
  // nothing changed, when the committed map disagrees (a damaged file).
  void BeginCommit(const std::vector<int32_t>& aAdded, const std::vector<int32_t>& aRemoved);
  // The committed map pages BeginCommit (or a growth) changed, ascending.
  std::vector<int64_t> CommittedPagesToWrite() const;
  // Writes them (inside the commit, after they were journalled).
  void WriteCommittedPages();
  // The committed map's highest used ordinary page (-1 when none).
  int32_t CommittedLastUsedPageNo();
  // After the commit is durable: the removed pages become free in the
  // working map, the transaction's hold of the header lock ends when no
  // uncommitted page is left, and the file shrinks when it may.
  void EndCommit(const std::vector<int32_t>& aAdded, const std::vector<int32_t>& aRemoved);
  // After a failed commit (the file restored from the journal): the
  // committed map as it was before BeginCommit.
  void AbortCommit();
  // A rolled-back session's pages, free again in the working map.
  void ReleaseAllocations(const std::vector<int32_t>& aPageNos);
  // Ends the transaction's hold of the header lock (no uncommitted page left).
  void EndTransaction();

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

  // Recomputes every extent entry from the PFS bits (entries of extents
  // beyond the end lose a full mark), written at once: mends a map a crash
  // cut short between its PFS and EAM writes.
  void RefreshExtentEntries();
  // Counts of pages the map marks used and free, over the whole file.
  void CountPages(int64_t& aUsed, int64_t& aFree);
  // Forgets the map pages kept in memory (after the file was changed
  // behind the map's back: journal replay, truncation).
  void DropMapCache() { ForgetKeptState(); }
  // Forgets one page (the disk page manager calls it for every write to a
  // map page position, whoever makes it; the manager's own writes keep
  // their page).
  void ForgetMapPage(int64_t aPageNo);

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
  // A kept page made from a page's bytes.
  std::unique_ptr<TQDBPage> CopyOfMapPage(int64_t aPageNo, const uint8_t* aBytes);
  // aSettled uncommitted pages were committed or released, aFreed are free
  // in the working map now; ends the transaction's hold of the header lock
  // (shrinking the file first) when no uncommitted page is left.
  void SettleInWorkingMap(int64_t aSettled, const std::vector<int32_t>& aFreed);
  void CreateMapPage(int64_t aPageNo, uint16_t aPageType);
  // Takes the lock and decides whether the kept map pages still hold.
  [[nodiscard]] TQDBDBHeaderLock LockHeader(int32_t aErrorCode);
  void AfterFailedStep();
  void UnlockHeader();
  void DropMapPages() { FMapPages.clear(); }
  // Kept pages outlive a release of the header lock only while no other
  // process writes the file.
  bool MapPagesOutliveTheLock() const;
  // After a failure nothing kept can be trusted: the next step reads the
  // header and the map again. In transactional mode the kept pages are the
  // only record of uncommitted allocations and of committed changes not yet
  // written; they stay while there are any.
  void ForgetKeptState();
  bool HoldsUnwrittenState() const { return FInFlight > 0 || !FCommittedDirty.empty(); }
  // Runs aStep on the working map, then, in transactional mode, on the
  // committed map.
  template <class F>
  void OnBothMaps(F aStep);
  template <class F>
  void OnCommittedMap(F aStep);
  // The direct operations' write of the committed map and the counters.
  void WriteThrough();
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

  // Transactional mode: the committed map (FMapPages is the working map),
  // the pages of it not yet written, and the copy of it a commit may have
  // to go back to.
  std::map<int64_t, std::unique_ptr<TQDBPage>> FCommitted;
  std::set<int64_t> FCommittedDirty;
  std::map<int64_t, std::vector<uint8_t>> FSnapshot;
  std::set<int64_t> FSnapshotDirty;
  // The map the steps work on: &FMapPages or &FCommitted.
  std::map<int64_t, std::unique_ptr<TQDBPage>>* LActive = &FMapPages;
  int64_t FInFlight = 0;
  bool FTransactionLock = false;
  // Set while a map page is really to be written (direct operations and
  // commits); otherwise transactional steps change memory only.
  bool FWriting = false;
  // The file grew since the map was last written through.
  bool FGrown = false;
};
