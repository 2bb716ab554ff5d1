/*
 * Checks a table by walking its B-trees first, then the small BLOB pages, then the record pages,
 * and matching each BLOB location in a record against what was found before. Problems are
 * collected as text in the result instead of being thrown, and one bad page normally costs only
 * that page. The maps of small items and large values are shared by the steps: the BLOB pass fills
 * the first, the record pass marks what records name, and the leak report reads what stayed
 * unmarked. The two B-tree listing functions also stand alone, and the table check uses the first
 * to claim index pages.
 */
#include "QDBRecordCheck.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "QDBBTree.h"
#include "QDBBlobs.h"
#include "QDBDiskPageManager.h"
#include "QDBDiskTable.h"
#include "QDBFreeSpace.h"
#include "QDBRecords.h"

namespace {

std::string Str(int64_t aValue) { return std::to_string(aValue); }

std::string LocationText(const TQDBPageItemID& aID) { return "(" + Str(aID.PageNo) + ", " + Str(aID.PageItemNo) + ")"; }

// A page pinned for one look; released on every path.
class TLook {
public:
  // When GetPage throws, the object was never constructed, so the destructor does not run and no
  // page is put back that was not obtained.
  TLook(TQDBPageManager* aPageManager, int32_t aSessionID, int32_t aPageNo)
      : LPageManager(aPageManager), LPage(aPageManager->GetPage(aSessionID, aPageNo, QDB_ANY_PAGE_TYPE)) {}
  ~TLook() { LPageManager->PutPage(LPage); }
  TLook(const TLook&) = delete;
  TLook& operator=(const TLook&) = delete;
  TQDBPage* operator->() const { return LPage; }
  TQDBPage* Get() const { return LPage; }

private:
  TQDBPageManager* LPageManager;
  TQDBPage* LPage;
};

// One small item found on a listed BLOB page.
struct TSmallItem {
  int64_t DataSize = 0;
  // Set by the first record that names the item. A second one is an error, and an item still unset
  // at the end is a leak.
  bool Named = false;
};

// Serves one run over one table. It keeps references to the table description, the claim callback
// and the result, so these must outlive it.
class TRecordCheck {
public:
  // LDisk stays null for a page manager that is not a disk one, which switches off the free-space
  // map tests and leaves the page count as the only bound.
  TRecordCheck(TQDBPageManager* aPageManager, int32_t aSessionID, const TQDBRecordCheckTable& aTable,
               const TQDBClaimPage& aClaim, TQDBRecordCheckResult& aResult)
      : LPM(aPageManager), FSession(aSessionID), LTable(aTable), LClaim(aClaim), LResult(aResult),
        FD(aPageManager->PageDataSize()), FPageCount(aPageManager->GetPageCount()),
        LDisk(dynamic_cast<TQDBDiskPageManager*>(aPageManager)) {
    FPrefix = "table \"" + aTable.TableName + "\": ";
  }

  void Run();

private:
  void Error(const std::string& aText) { LResult.Errors.push_back(FPrefix + aText); }
  // Opens a page index at aRoot, checks its tree and lists its entries;
  // false (with the failure reported) when any of that fails.
  bool ReadPageIndex(TQDBBTreePageIndex& aIndex, int32_t aRoot, const std::string& aOwner,
                     std::vector<std::pair<int32_t, uint16_t>>& aEntries) {
    try {
      aIndex.OpenIndex(aRoot);
      TQDBBTreeCheckInfo info;
      // The tree is verified before its entries are listed, so no caller works on entries from a
      // tree that failed the check.
      aIndex.Tree().CheckIntegrity(FSession, info);
      aIndex.ForEachEntry(FSession, [&](int32_t aPageNo, uint16_t aValue) {
        aEntries.emplace_back(aPageNo, aValue);
        return true;
      });
    } catch (const std::exception& e) {
      Error(aOwner + ": " + e.what());
      return false;
    }
    return true;
  }
  // Hands the page to the caller's callback, if there is one, and then compares it with the
  // free-space map. The claim comes first, so it is made even when the map cannot be read.
  void Claim(int32_t aPageNo, const std::string& aOwner) {
    if (LClaim) LClaim(aPageNo, FPrefix + aOwner);
    // A page a structure uses must be marked used in the free-space map.
    if (LDisk && LDisk->FreeSpaceManager()) {
      // A map entry that cannot be read becomes an error for this page alone, and the check goes
      // on.
      try {
        if (!LDisk->FreeSpaceManager()->GetPageUsageFromPFS(aPageNo))
          Error(aOwner + " uses page " + Str(aPageNo) + ", which the free-space map marks free");
      } catch (const std::exception& e) {
        Error("free-space map entry of page " + Str(aPageNo) + " cannot be read: " + e.what());
      }
    }
  }
  // Tells whether a page number read from disk may be opened as table data. With 100 pages in the
  // file, 1 to 99 pass unless the free-space manager counts them as system pages; 0 and negative
  // numbers fail.
  bool InFile(int32_t aPageNo) const {
    if (aPageNo < 1 || aPageNo >= FPageCount) return false;
    if (LDisk && LDisk->FreeSpaceManager() && LDisk->FreeSpaceManager()->IsSystemPage(aPageNo)) return false;
    return true;
  }
  // Decides whether the object number and state in record page headers are compared at all. On
  // disk that needs a header version of at least 2.99 and header errors not suppressed.
  bool OwnerChecked() const {
    if (!LDisk) return true;
    if (LDisk->FreeSpaceManager() && LDisk->FreeSpaceManager()->SuppressDBHeaderErrors()) return false;
    return LDisk->DBHeader().Version >= 2.99;
  }
  // Lists a B-tree's pages and claims them; false when it is damaged.
  bool ClaimTree(int32_t aRoot, const std::string& aOwner);
  void CheckRecordPages();
  void CheckBlobPages();
  void CheckRecord(const TQDBPageItemID& aRecordID, const uint8_t* aDiskRecord);
  void CheckBlobLocation(const TQDBPageItemID& aRecordID, const std::string& aField, const TQDBPageItemID& aLocation);
  bool CheckLarge(const std::string& aOwner, int32_t aFirstPageNo, std::string& aReason);
  bool CheckSmall(const std::string& aOwner, const TQDBPageItemID& aLocation, std::string& aReason);
  void ReportLeaks();

  TQDBPageManager* LPM;
  int32_t FSession;
  const TQDBRecordCheckTable& LTable;
  const TQDBClaimPage& LClaim;
  TQDBRecordCheckResult& LResult;
  // Held as a signed 64-bit value so that the products in CheckBlobLocation neither overflow nor
  // turn unsigned when n is below 2.
  int64_t FD;
  int32_t FPageCount;
  TQDBDiskPageManager* LDisk;
  std::string FPrefix;
  int32_t FMaxRecordsOnPage = 0;
  uint32_t FDiskRecordSize = 0;
  // Set once the BLOB page index has been read in full, even if single pages it lists turn out
  // damaged.
  bool FBlobIndexUsable = false;
  // Whether every record was examined; leaks are told only then.
  bool FAllRecordsSeen = true;
  // Items of every listed small BLOB page, by page and item id.
  std::map<int32_t, std::map<uint16_t, TSmallItem>> FSmallPages;
  // Listed small BLOB pages whose items cannot be read.
  std::set<int32_t> FDamagedSmallPages;
  // Large values already seen, by first page.
  std::set<int32_t> FLargeValues;
};

// The BLOB pages must come before the record pages, because each record's small BLOB locations are
// looked up in the map that pass fills. Without field definitions, or with a record too large for
// a page, no slot can be located, so the run stops before any page is read.
void TRecordCheck::Run() {
  const TQDBFieldDefs* defs = LTable.FieldDefs;
  if (!defs || defs->Count() == 0) {
    Error("no field definitions");
    return;
  }
  FDiskRecordSize = defs->GetDiskRecordBufferSize();
  FMaxRecordsOnPage = QDBMaxRecordsOnPage(uint32_t(FD), FDiskRecordSize);
  if (FMaxRecordsOnPage <= 0) {
    Error("record of " + Str(FDiskRecordSize) + " bytes does not fit a page");
    return;
  }
  for (const auto& [name, root] : LTable.IndexRoots)
    if (root >= 0) ClaimTree(root, "index \"" + name + "\"");
  CheckBlobPages();
  CheckRecordPages();
  if (FBlobIndexUsable && FAllRecordsSeen) ReportLeaks();
}

// Pages listed before the damage was met are claimed too, so a page shared with another structure
// still shows up when the tree is broken.
bool TRecordCheck::ClaimTree(int32_t aRoot, const std::string& aOwner) {
  std::vector<int32_t> pages;
  std::string reason;
  const bool ok = QDBListBTreePages(LPM, FSession, aRoot, pages, reason);
  for (int32_t p : pages) Claim(p, aOwner);
  if (!ok) Error(aOwner + ": " + reason);
  return ok;
}

// A negative root means there is no BLOB page index, which is no error here. A record that names a
// small item then fails in CheckSmall.
void TRecordCheck::CheckBlobPages() {
  const int32_t root = LTable.BlobPageIndexRoot;
  if (root < 0) return;
  const std::string owner = "BLOB page index";
  if (!ClaimTree(root, owner)) return;
  TQDBBTreeBlobPageIndex index(LPM);
  std::vector<std::pair<int32_t, uint16_t>> entries;
  if (!ReadPageIndex(index, root, owner, entries)) return;
  FBlobIndexUsable = true;
  for (const auto& [pageNo, taken] : entries) {
    const std::string where = "small BLOB page " + Str(pageNo);
    if (!InFile(pageNo)) {
      Error(owner + " lists page " + Str(pageNo) + ", which lies outside the file");
      continue;
    }
    if (FSmallPages.count(pageNo)) {
      Error(owner + " lists page " + Str(pageNo) + " twice");
      continue;
    }
    Claim(pageNo, where);
    try {
      TLook page(LPM, FSession, pageNo);
      if (page->PageType() != ptTableBlob) {
        Error(where + " has page type " + Str(page->PageType()));
        continue;
      }
      TQDBSmallBlobPage view(page.Get());
      std::vector<TQDBSmallBlobPage::TItem> items;
      uint32_t end = 0;
      // Items of a page that does not scan are not entered in the map. The page is remembered as
      // damaged, so that records naming its items get that reason.
      if (!view.ScanItems(items, end)) {
        FDamagedSmallPages.insert(pageNo);
        Error(where + ": its " + Str(view.BlobCount()) + " items do not lie within the page");
        continue;
      }
      if (items.empty()) Error(where + " holds no item");
      // The index figure is the scan's end offset less 2: an end of 502 agrees with an entry of
      // 500.
      if (int64_t(end) - 2 != int64_t(taken))
        Error(where + ": items take " + Str(int64_t(end) - 2) + " bytes, the index says " + Str(taken));
      // The entry is made even for a page without items, so CheckLarge still recognises the page
      // as a small BLOB page.
      auto& found = FSmallPages[pageNo];
      for (const auto& item : items) {
        const uint16_t id = uint16_t(item.Header.ItemID);
        // That number in a record's location marks a large value, so no record could name such an
        // item as a small one.
        if (id == kQDBLargeBlobItemNo) Error(where + " holds an item with id 65535");
        // The first item with an id stays in the map; a repeat is reported and dropped.
        if (!found.emplace(id, TSmallItem{item.Header.DataSize, false}).second)
          Error(where + " holds item id " + Str(id) + " twice");
      }
    } catch (const std::exception& e) {
      Error(where + " cannot be read: " + e.what());
    }
  }
}

void TRecordCheck::CheckRecordPages() {
  const int32_t root = LTable.RecordPageIndexRoot;
  const std::string owner = "record page index";
  // Stays false on the early returns below. Items named by records that were not examined would
  // otherwise be reported as leaks.
  FAllRecordsSeen = false;
  if (root < 0) {
    Error(owner + " is missing");
    return;
  }
  if (!ClaimTree(root, owner)) return;
  TQDBBTreeRecordPageIndex index(LPM);
  index.SetMaxRecordsOnPage(FMaxRecordsOnPage);
  std::vector<std::pair<int32_t, uint16_t>> entries;
  if (!ReadPageIndex(index, root, owner, entries)) return;
  FAllRecordsSeen = true;
  int64_t listed = 0;
  std::set<int32_t> seen;
  std::vector<uint8_t> record(FDiskRecordSize);
  const bool ownerChecked = OwnerChecked();
  for (const auto& [pageNo, count] : entries) {
    // Added before any test of the entry, so the total compares the whole index with the stored
    // record count, skipped pages included.
    listed += count;
    const std::string where = "record page " + Str(pageNo);
    if (!InFile(pageNo)) {
      Error(owner + " lists page " + Str(pageNo) + ", which lies outside the file");
      FAllRecordsSeen = false;
      continue;
    }
    // A repeat leaves FAllRecordsSeen alone, since the page was already dealt with at its first
    // entry. Reading it again would count its records twice and report their BLOBs as named by
    // another record.
    if (!seen.insert(pageNo).second) {
      Error(owner + " lists page " + Str(pageNo) + " twice");
      continue;
    }
    Claim(pageNo, where);
    // A count out of range is only reported. The slots are still read by the page's own bitmap,
    // not by this count.
    if (count == 0 || count > FMaxRecordsOnPage)
      Error(owner + " gives page " + Str(pageNo) + " " + Str(count) + " records (1 to " + Str(FMaxRecordsOnPage) +
            " possible)");
    try {
      TLook page(LPM, FSession, pageNo);
      if (page->PageType() != ptTableRecord) {
        Error(where + " has page type " + Str(page->PageType()));
        FAllRecordsSeen = false;
        continue;
      }
      // A wrong owner or state does not stop the page from being examined, so the BLOBs its
      // records name are still marked.
      if (ownerChecked && page->ObjectID() != LTable.TableID)
        Error(where + " belongs to object " + Str(page->ObjectID()));
      if (ownerChecked && (page->State() < 0 || page->State() > 0x7FFFFFFD))
        Error(where + " has state " + Str(page->State()));
      TQDBSmallRecordPage view(page.Get(), FMaxRecordsOnPage, FDiskRecordSize);
      if (const int32_t stray = view.StrayBitCount())
        Error(where + ": " + Str(stray) + " bitmap bits are set beyond its " + Str(FMaxRecordsOnPage) + " slots");
      const int32_t used = view.GetRecordCount();
      if (used != count) Error(where + " holds " + Str(used) + " records, the index says " + Str(count));
      // Counts slots the bitmaps mark used, so it can differ from both the index total and the
      // stored count.
      LResult.RecordCount += used;
      for (int32_t slot = 0; slot < FMaxRecordsOnPage; ++slot) {
        if (!view.IsUsed(slot)) continue;
        const TQDBPageItemID id{pageNo, uint16_t(slot)};
        view.GetRecordBuffer(id, record.data());
        CheckRecord(id, record.data());
      }
    } catch (const std::exception& e) {
      // Some records of this page may not have been examined, so leaks can no longer be told, but
      // the remaining pages are still checked.
      Error(where + " cannot be read: " + e.what());
      FAllRecordsSeen = false;
    }
  }
  if (listed != LTable.StoredRecordCount)
    Error(owner + " counts " + Str(listed) + " records, the table stores " + Str(LTable.StoredRecordCount));
}

// Follows the BLOB fields of one record in its disk layout. Fields whose location names no stored
// value are passed over.
void TRecordCheck::CheckRecord(const TQDBPageItemID& aRecordID, const uint8_t* aDiskRecord) {
  const TQDBFieldDefs& defs = *LTable.FieldDefs;
  for (int32_t f = 0; f < defs.Count(); ++f) {
    if (!QDBIsBlobFieldType(defs[f].BaseFieldType)) continue;
    const TQDBPageItemID loc = QDBGetBlobLocation(aDiskRecord + defs[f].DiskOffset);
    if (!QDBBlobLocationIsStored(loc)) continue;
    const std::string field = "field \"" + defs[f].Name() + "\"";
    // The value is still checked after this error, which marks it as named and keeps it from being
    // reported as a leak as well.
    if (IsNull(uint32_t(f), aDiskRecord))
      Error("record " + LocationText(aRecordID) + ": NULL " + field + " names the stored value " + LocationText(loc));
    CheckBlobLocation(aRecordID, field, loc);
  }
}

// The item number picks the reading: kQDBLargeBlobItemNo means a large value starting at that
// page, other numbers a small item on it, and 255 can mean either.
void TRecordCheck::CheckBlobLocation(const TQDBPageItemID& aRecordID, const std::string& aField,
                                     const TQDBPageItemID& aLocation) {
  const std::string owner = "BLOB " + LocationText(aLocation) + " of record " + LocationText(aRecordID) + " " + aField;
  if (!InFile(aLocation.PageNo)) {
    Error(owner + " lies outside the file");
    return;
  }
  std::string reason;
  if (aLocation.PageItemNo == kQDBLargeBlobItemNo) {
    if (!CheckLarge(owner, aLocation.PageNo, reason)) Error(owner + ": " + reason);
    return;
  }
  if (aLocation.PageItemNo != kQDBAmbiguousBlobItemNo) {
    if (!CheckSmall(owner, aLocation, reason)) Error(owner + ": " + reason);
    return;
  }
  // Item 255: the reading an old file may mean, and the other one when
  // that fails.
  bool looksLarge = false;
  try {
    TLook page(LPM, FSession, aLocation.PageNo);
    const int64_t size = int64_t(QDBGetU64(page->Data() + 6));
    const int64_t n = QDBGetI32(page->Data() + 28);
    // The size must lie strictly between n - 2 and n pages of data. With FD 4000 and n 5, a size
    // of 15000 lies between 12000 and 20000 and suggests a large value, while 12000 does not.
    looksLarge = (n - 2) * FD < size && size < n * FD;
  } catch (const std::exception& e) {
    Error(owner + " cannot be read: " + e.what());
    return;
  }
  std::string other;
  // The second reading is tried only when the first fails, and each fills its own reason so that
  // the error can show both. Failed readings claim no page and mark no item, so the first cannot
  // disturb the second.
  const bool ok = looksLarge ? CheckLarge(owner, aLocation.PageNo, reason) || CheckSmall(owner, aLocation, other)
                             : CheckSmall(owner, aLocation, reason) || CheckLarge(owner, aLocation.PageNo, other);
  if (!ok) Error(owner + ": " + reason + "; read the other way: " + other);
}

// Checks a large value from its first page and claims its pages only once all of it has passed. On
// failure aReason says why, and the caller reports it.
bool TRecordCheck::CheckLarge(const std::string& aOwner, int32_t aFirstPageNo, std::string& aReason) {
  if (FSmallPages.count(aFirstPageNo)) {
    aReason = "its first page is a listed small BLOB page";
    return false;
  }
  // Entered before the layout is read and taken out again on each later failure. Another record
  // naming the same broken value then gets the real reason, not a false report of sharing. When
  // the insertion itself fails, the entry belongs to the earlier record and stays.
  if (!FLargeValues.insert(aFirstPageNo).second) {
    aReason = "another record names the same large value";
    return false;
  }
  TQDBDiskBlobManager reader(LPM, nullptr, nullptr);
  TQDBLargeBlobLayout layout;
  try {
    if (!reader.ReadLargeLayout(FSession, aFirstPageNo, layout, &aReason)) {
      FLargeValues.erase(aFirstPageNo);
      return false;
    }
    for (int32_t p : layout.DataPages) {
      TLook page(LPM, FSession, p);
      if (page->PageType() != ptTableBlob) {
        aReason = "data page " + Str(p) + " has page type " + Str(page->PageType());
        FLargeValues.erase(aFirstPageNo);
        return false;
      }
    }
  } catch (const std::exception& e) {
    aReason = std::string("cannot be read: ") + e.what();
    FLargeValues.erase(aFirstPageNo);
    return false;
  }
  // Claiming waits until here because a reading given up halfway, as can happen for item 255, must
  // not leave claims on pages of other owners.
  for (int32_t p : layout.DataPages) Claim(p, aOwner);
  for (int32_t p : layout.ListPages) Claim(p, aOwner + " page list");
  ++LResult.LargeBlobCount;
  return true;
}

// Works only on the maps built by CheckBlobPages and opens no page, so its answer is only as
// complete as that pass.
bool TRecordCheck::CheckSmall(const std::string& aOwner, const TQDBPageItemID& aLocation, std::string& aReason) {
  (void)aOwner;
  auto page = FSmallPages.find(aLocation.PageNo);
  if (page == FSmallPages.end()) {
    // Tells apart a page whose items could not be scanned, a page the index does not give as
    // usable, and an index that could not be read at all.
    aReason = FDamagedSmallPages.count(aLocation.PageNo) ? "the items of its page are damaged"
              : FBlobIndexUsable ? "page " + Str(aLocation.PageNo) + " is not a small BLOB page of the index"
                               : "the BLOB page index cannot be used";
    return false;
  }
  auto item = page->second.find(aLocation.PageItemNo);
  if (item == page->second.end()) {
    aReason = "page " + Str(aLocation.PageNo) + " holds no item " + Str(aLocation.PageItemNo);
    return false;
  }
  if (item->second.Named) {
    aReason = "another record names the same item";
    return false;
  }
  // Marked only after every test has passed, so a later record naming the same item is the one
  // reported.
  item->second.Named = true;
  ++LResult.SmallBlobCount;
  return true;
}

// Lists the items no record marked, in order of page and item id. It is valid only after every
// record was examined, which Run makes sure of.
void TRecordCheck::ReportLeaks() {
  for (const auto& [pageNo, items] : FSmallPages)
    for (const auto& [id, item] : items)
      if (!item.Named)
        LResult.Leaks.push_back(FPrefix + "small BLOB item " + LocationText({pageNo, id}) + " of " +
                                Str(item.DataSize) + " bytes is named by no record");
}

}  // namespace

// The description points at the table's own field definitions, so the table must stay alive while
// it is used. Roots and counts are copied as they stand now.
TQDBRecordCheckTable QDBRecordCheckTableOf(TQDBDiskTableData& aTable) {
  TQDBRecordCheckTable t;
  t.TableID = aTable.TableID();
  t.TableName = aTable.TableName();
  t.FieldDefs = &aTable.FieldDefs();
  t.RecordPageIndexRoot = aTable.RecordManager()->RecordPageIndex()->RootPageNo();
  t.BlobPageIndexRoot = aTable.BlobPageIndex()->RootPageNo();
  t.StoredRecordCount = aTable.RecordManager()->RecordCount;
  const TQDBIndexDefs& defs = aTable.IndexManager()->IndexDefs();
  // Temporary indexes are left out, so their pages are neither walked nor claimed.
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (!defs[i].Temporary) t.IndexRoots.emplace_back(defs[i].Name(), defs[i].RootPageNo);
  return t;
}

// The first owner is kept, so a third claim on a page is reported against the first owner and not
// the second.
void TQDBPageClaims::Claim(int32_t aPageNo, const std::string& aOwner) {
  auto [it, added] = FOwners.emplace(aPageNo, aOwner);
  if (!added) FConflicts.push_back("page " + Str(aPageNo) + " is used by both " + it->second + " and " + aOwner);
}

// The run writes straight into result, so what was found before an exception is still returned,
// with one more error saying that the check stopped.
TQDBRecordCheckResult QDBCheckTableRecords(TQDBPageManager* aPageManager, int32_t aSessionID,
                                           const TQDBRecordCheckTable& aTable, const TQDBClaimPage& aClaim) {
  TQDBRecordCheckResult result;
  try {
    TRecordCheck(aPageManager, aSessionID, aTable, aClaim, result).Run();
  } catch (const std::exception& e) {
    result.Errors.push_back("table \"" + aTable.TableName + "\": check stopped: " + e.what());
  } catch (...) {
    result.Errors.push_back("table \"" + aTable.TableName + "\": check stopped");
  }
  return result;
}

// Walks breadth first, which puts the root at the front of aPages. On failure aPages keeps the
// pages reached so far, and ClaimTree makes use of that.
bool QDBListBTreePages(TQDBPageManager* aPageManager, int32_t aSessionID, int32_t aRootPageNo,
                       std::vector<int32_t>& aPages, std::string& aReason) {
  aPages.clear();
  try {
    const int32_t pageCount = aPageManager->GetPageCount();
    const uint32_t d = aPageManager->PageDataSize();
    auto* disk = dynamic_cast<TQDBDiskPageManager*>(aPageManager);
    auto inFile = [&](int32_t aPageNo) {
      if (aPageNo < 1 || aPageNo >= pageCount) return false;
      return !(disk && disk->FreeSpaceManager() && disk->FreeSpaceManager()->IsSystemPage(aPageNo));
    };
    std::set<int32_t> seen;
    // Level by level from the root; a page reached twice means the links
    // go round or two parents share a child.
    std::vector<int32_t> level{aRootPageNo};
    for (int32_t depth = 0; !level.empty(); ++depth) {
      // Bounds the walk by the number of levels a key path can hold.
      if (depth >= TQDBKeyPath::kMaxLevels) {
        aReason = "deeper than " + Str(TQDBKeyPath::kMaxLevels) + " levels";
        return false;
      }
      std::vector<int32_t> next;
      for (int32_t pageNo : level) {
        // Tested before the page is opened, because the number may come from a damaged parent
        // entry.
        if (!inFile(pageNo)) {
          aReason = "page " + Str(pageNo) + " lies outside the file";
          return false;
        }
        if (!seen.insert(pageNo).second) {
          aReason = "page " + Str(pageNo) + " is reached twice";
          return false;
        }
        // Added before the page is looked at, so a page of the wrong type is in the list too.
        aPages.push_back(pageNo);
        TLook page(aPageManager, aSessionID, pageNo);
        if (page->PageType() != ptTableIndex) {
          aReason = "page " + Str(pageNo) + " has page type " + Str(page->PageType());
          return false;
        }
        TQDBBTreePageHeader h;
        h.Decode(page->Data());
        // The root flag must be set on the starting page and on no other, so a link to another
        // tree's root is caught here.
        if (h.IsLeaf > 1 || (h.IsRoot == 1) != (pageNo == aRootPageNo)) {
          aReason = "page " + Str(pageNo) + " has a damaged index header";
          return false;
        }
        if (h.IsLeaf) continue;
        // An inner entry is the short key followed by a 4-byte child page number. With a key of 8
        // bytes an entry takes 12, and the child number starts at byte 8 of it. The 64-bit type
        // keeps a damaged entry count from wrapping the product below.
        const uint64_t entry = uint64_t(h.KeyPrefixSize) + 4;
        // This bound keeps the reads of child numbers inside the page. An inner page without
        // entries leads nowhere and counts as damage.
        if (TQDBBTreePageHeader::kSize + uint64_t(h.EntryCount) * entry > d || h.EntryCount == 0) {
          aReason = "page " + Str(pageNo) + " holds " + Str(h.EntryCount) + " entries that do not fit";
          return false;
        }
        for (uint32_t i = 0; i < h.EntryCount; ++i)
          next.push_back(QDBGetI32(page->Data() + TQDBBTreePageHeader::kSize + i * entry + h.KeyPrefixSize));
      }
      level = std::move(next);
    }
    return true;
  } catch (const std::exception& e) {
    aReason = e.what();
    return false;
  }
}

// Collects the union over all indexes, so a page named by just one of them still counts as named.
// The set proves something only when true is returned.
bool QDBRecordPagesNamedByIndexes(TQDBPageManager* aPageManager, int32_t aSessionID,
                                  const TQDBRecordCheckTable& aTable, std::set<int32_t>& aPages, std::string& aReason) {
  aPages.clear();
  // An empty set would otherwise read as proof that no page holds a live record.
  if (aTable.IndexRoots.empty()) {
    aReason = "the table has no index";
    return false;
  }
  try {
    const uint32_t d = aPageManager->PageDataSize();
    for (const auto& [name, root] : aTable.IndexRoots) {
      std::vector<int32_t> pages;
      if (!QDBListBTreePages(aPageManager, aSessionID, root, pages, aReason)) {
        aReason = "index " + name + ": " + aReason;
        return false;
      }
      for (int32_t pageNo : pages) {
        TLook page(aPageManager, aSessionID, pageNo);
        TQDBBTreePageHeader h;
        h.Decode(page->Data());
        if (!h.IsLeaf) continue;
        // Leaf entries: the short key, then the record's identifier.
        const uint64_t entry = uint64_t(h.KeyPrefixSize) + 6;
        if (TQDBBTreePageHeader::kSize + uint64_t(h.EntryCount) * entry > d) {
          aReason = "index " + name + ": page " + Str(pageNo) + " holds entries that do not fit";
          return false;
        }
        for (uint32_t i = 0; i < h.EntryCount; ++i)
          aPages.insert(QDBGetI32(page->Data() + TQDBBTreePageHeader::kSize + i * entry + h.KeyPrefixSize));
      }
    }
    return true;
  } catch (const std::exception& e) {
    aReason = e.what();
    aPages.clear();
    return false;
  }
}
