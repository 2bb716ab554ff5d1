/*
 * Checks a database file's headers, its catalogue and its free-space map against one another,
 * collecting findings in FProblems so that one run can report many. The catalogue pass walks the
 * page chains from the system directory down to the per-table files and records in FOwnerOf which
 * structure holds a page, as an index into FOwners or -1. The free-space pass must come after it,
 * because it compares those owners with the used bits on disk to find pages wrongly marked free
 * and leaked pages. QDBDescribeCatalogue works apart from the checker and lists the catalogue's
 * contents through the regular directory and file classes.
 */
#include "QDBCatalogueCheck.h"

#include <algorithm>
#include <set>

#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBInternalFile.h"
#include "QDBSystemDirectory.h"

static std::string Num(int64_t v) { return std::to_string(v); }

// Falls back to the bare number when PageTypeName throws, so a corrupt type field still yields a
// message instead of ending the check.
static std::string TypeText(uint32_t aType) {
  try {
    return Num(aType) + " (" + PageTypeName(aType) + ")";
  } catch (const EQDBException&) {
    return Num(aType);
  }
}

TQDBCatalogueChecker::TQDBCatalogueChecker(TQDBDiskPageManager* aPageManager) : LPageManager(aPageManager) {}

void TQDBCatalogueChecker::Error(const std::string& aText) { FProblems.push_back({csError, aText}); }
void TQDBCatalogueChecker::Leak(const std::string& aText) { FProblems.push_back({csLeak, aText}); }
// The third member sets ExtentEntry, which lets OnlyExtentEntryErrors tell these errors from the
// rest.
void TQDBCatalogueChecker::ExtentError(const std::string& aText) { FProblems.push_back({csError, aText, true}); }

int32_t TQDBCatalogueChecker::ErrorCount() const {
  return int32_t(std::count_if(FProblems.begin(), FProblems.end(), [](auto& p) { return p.Severity == csError; }));
}

// Leaks don't count against the result, and an empty list gives true, so combine this with
// ErrorCount to learn whether there are errors at all.
bool TQDBCatalogueChecker::OnlyExtentEntryErrors() const {
  return std::all_of(FProblems.begin(), FProblems.end(),
                     [](auto& p) { return p.Severity != csError || p.ExtentEntry; });
}

int32_t TQDBCatalogueChecker::LeakCount() const {
  return int32_t(std::count_if(FProblems.begin(), FProblems.end(), [](auto& p) { return p.Severity == csLeak; }));
}

// The first claim on a page stands; a later one is reported and changes nothing. Numbers outside
// the file are ignored here because CheckChain reports them itself.
void TQDBCatalogueChecker::AddReachable(int32_t aPageNo, const std::string& aOwner) {
  if (aPageNo < 0 || size_t(aPageNo) >= FOwnerOf.size()) return;
  if (FOwnerOf[size_t(aPageNo)] >= 0) {
    Error("page " + Num(aPageNo) + " belongs to both " + FOwners[size_t(FOwnerOf[size_t(aPageNo)])] + " and " + aOwner);
    return;
  }
  // Owners are matched by their text, so the pages of one chain share a single FOwners entry and
  // FOwnerOf needs just an integer per page.
  auto it = std::find(FOwners.begin(), FOwners.end(), aOwner);
  if (it == FOwners.end()) it = FOwners.insert(FOwners.end(), aOwner);
  FOwnerOf[size_t(aPageNo)] = int32_t(it - FOwners.begin());
}

// Walks the chain through the raw page headers, claims its pages, then checks the file header
// against the chain's length. False means the content should not be read any further; pages
// claimed before the failure stay claimed. aStoredSize is optional and is written only when the
// result is true. Since -1 is the end-of-chain mark, callers filter it out of page numbers taken
// from disk.
bool TQDBCatalogueChecker::CheckChain(const std::string& aOwner, int32_t aFirstPageNo, uint16_t aPageType,
                                      bool aTransacted, int32_t* aStoredSize) {
  const int64_t total = LPageManager->GetPageCount();
  const uint32_t D = LPageManager->PageDataSize();
  auto* fsm = LPageManager->FreeSpaceManager();
  std::set<int32_t> seen;
  int64_t count = 0;
  int32_t from = -1;
  for (int32_t p = aFirstPageNo; p != -1;) {
    const std::string where = from < 0 ? aOwner + ": first page " + Num(p) : aOwner + ": page " + Num(from) + " links to page " + Num(p);
    // The range test comes first because the steps below use p as a valid page number.
    if (p < 0 || p >= total) {
      Error(where + ", outside the file (" + Num(total) + " pages)");
      return false;
    }
    if (fsm->IsSystemPage(p)) {
      Error(where + ", a free-space map page");
      return false;
    }
    // Without this set a looped chain would never end. With 7 -> 9 -> 7, the second insert of 7
    // fails and the message names page 9 as the one linking back.
    if (!seen.insert(p).second) {
      Error(where + " again: the chain has a cycle");
      return false;
    }
    uint8_t header[TQDBDiskPageHeader::kSize];
    try {
      LPageManager->ReadPageRegion(header, p, 0, uint16_t(sizeof header));
    } catch (const EQDBException& e) {
      Error(aOwner + ": page " + Num(p) + " cannot be read: " + e.what());
      return false;
    }
    const uint16_t type = QDBGetU16(header + kPHPageType);
    if (type != aPageType) {
      Error(aOwner + ": page " + Num(p) + " has type " + TypeText(type) + ", expected " + TypeText(aPageType));
      return false;
    }
    // A page is claimed only once its type matches, so a stray link into another structure does
    // not produce a double-owner error as well.
    AddReachable(p, aOwner);
    ++count;
    from = p;
    p = QDBGetI32(header + kPHNextPageNo);
  }

  // The header lives in the first page's data, which is encrypted for
  // transacted files of an encrypted database: read it through the cache.
  // Direct-access files are plain on disk and read raw.
  TQDBInternalFileHeader h;
  try {
    if (aTransacted) {
      TQDBPage* page = LPageManager->GetPage(-2, aFirstPageNo, aPageType);
      h.Decode(page->Data());
      LPageManager->PutPage(page);
    } else {
      uint8_t raw[TQDBInternalFileHeader::kSize];
      LPageManager->ReadPageRegion(raw, aFirstPageNo, uint16_t(TQDBDiskPageHeader::kSize), uint16_t(sizeof raw));
      h.Decode(raw);
    }
  } catch (const EQDBException& e) {
    Error(aOwner + ": first page " + Num(aFirstPageNo) + " cannot be read: " + e.what());
    return false;
  }
  if (h.HeaderSize != TQDBInternalFileHeader::kSize) {
    Error(aOwner + ": header size " + Num(h.HeaderSize) + ", expected 10");
    return false;
  }
  // The sizes are signed, and the page count computed below needs a size that is not negative.
  if (h.Size < 0 || h.DecompressedSize < 0) {
    Error(aOwner + ": negative size in its header (" + Num(h.Size) + ", " + Num(h.DecompressedSize) + ")");
    return false;
  }
  // Only transacted files may be compressed. Without compression their two sizes must agree;
  // direct-access files must leave the logical size and the algorithm at zero.
  if (aTransacted) {
    if (h.CompressionAlgorithm > acaPPM) {
      Error(aOwner + ": unknown compression algorithm " + Num(h.CompressionAlgorithm));
      return false;
    }
    if (h.CompressionAlgorithm == acaNone && h.Size != h.DecompressedSize) {
      Error(aOwner + ": stored size " + Num(h.Size) + " differs from its size " + Num(h.DecompressedSize) +
            " without compression");
      return false;
    }
  } else if (h.DecompressedSize != 0 || h.CompressionAlgorithm != 0) {
    Error(aOwner + ": a direct-access file with a logical size or compression in its header");
    return false;
  }
  const int64_t needed = InternalFilePageCount(h.Size, D);
  // Too short a chain is fatal for both kinds of file, as the stored size would run past the last
  // page.
  if (count < needed) {
    Error(aOwner + ": chain of " + Num(count) + " pages, but its size " + Num(h.Size) + " needs " + Num(needed));
    return false;
  }
  // A transacted file may keep more pages than its size needs, but a direct-access file may not.
  // The surplus is reported without returning false, since the content can still be read.
  if (!aTransacted && count != needed)
    Error(aOwner + ": chain of " + Num(count) + " pages, but its size " + Num(h.Size) + " needs exactly " + Num(needed));
  if (aStoredSize) *aStoredSize = h.Size;
  return true;
}

// Reads the whole content through the regular file class. Callers run CheckChain first, so this
// reader follows a chain already known to end and to stay inside the file.
bool TQDBCatalogueChecker::ReadTransacted(const std::string& aOwner, int32_t aFirstPageNo, uint16_t aPageType,
                                          std::vector<uint8_t>& aBytes) {
  try {
    TQDBInternalDBTransactedAccessFile f(LPageManager, aPageType);
    f.OpenFile(aFirstPageNo);
    aBytes = f.ReadAll(-2);
    return true;
  } catch (const EQDBException& e) {
    Error(aOwner + ": cannot be read: " + e.what());
    return false;
  }
}

// Rebuilds the ownership data from scratch. An early return leaves the structures below that point
// unclaimed, so their used pages later appear as leaks in CheckFreeSpaceMap.
void TQDBCatalogueChecker::CheckCatalogue() {
  const int64_t total = LPageManager->GetPageCount();
  FOwnerOf.assign(size_t(std::max<int64_t>(total, 0)), -1);
  FOwners.clear();
  FDirectory.clear();
  FTables.clear();
  // The map's own pages belong to no chain; claiming them here keeps them from being reported as
  // leaked and requires them to be marked used.
  for (int64_t p = 0; p < total; ++p)
    if (LPageManager->FreeSpaceManager()->IsSystemPage(p)) AddReachable(int32_t(p), "the free-space map");

  std::vector<uint8_t> bytes;
  if (!CheckChain("system directory", QDB_SYSTEM_DIRECTORY_PAGE_NO, ptFileSystemDirectory, true) ||
      !ReadTransacted("system directory", QDB_SYSTEM_DIRECTORY_PAGE_NO, ptFileSystemDirectory, bytes))
    return;
  // A ragged size is reported but decoding still goes ahead: 12 bytes would be two entries with 2
  // bytes left over.
  if (bytes.size() % TQDBSystemDirectoryListItem::kSize != 0)
    Error("system directory: size " + Num(int64_t(bytes.size())) + " is not a whole number of 5-byte entries");
  FDirectory = DecodeSystemDirectory(bytes.data(), bytes.size());
  int32_t sessionsPage = -1, tablesPage = -1, sessionsCount = 0, tablesCount = 0;
  for (size_t i = 0; i < FDirectory.size(); ++i) {
    const auto& e = FDirectory[i];
    // Entries of a known type are counted, but only the first one's page is followed; any count
    // other than 1 is reported after the loop.
    if (e.FileID == dbftActiveSessionsList) {
      if (sessionsCount++ == 0) sessionsPage = e.FirstPageNo;
    } else if (e.FileID == dbftTablesList) {
      if (tablesCount++ == 0) tablesPage = e.FirstPageNo;
    } else {
      Error("system directory: entry " + Num(int64_t(i)) + " has unknown file type " + Num(e.FileID));
    }
  }
  if (sessionsCount != 1) Error("system directory: " + Num(sessionsCount) + " active-sessions entries, expected 1");
  if (tablesCount != 1) Error("system directory: " + Num(tablesCount) + " table-list entries, expected 1");

  // The page is -1 both when the entry is missing and when the entry itself holds -1; either way
  // there is no chain to walk.
  if (sessionsPage != -1) {
    int32_t size = 0;
    // QDBDescribeCatalogue shows this same size as the number of sessions allowed, hence the
    // minimum of 1.
    if (CheckChain("active-sessions file", sessionsPage, ptActiveSessionList, false, &size) && size < 1)
      Error("active-sessions file: size 0, no session could connect");
  }
  if (tablesPage == -1) return;
  if (!CheckChain("table list", tablesPage, ptTableList, true) ||
      !ReadTransacted("table list", tablesPage, ptTableList, bytes))
    return;
  if (bytes.size() % TQDBTableListItem::kSize != 0)
    Error("table list: size " + Num(int64_t(bytes.size())) + " is not a whole number of 272-byte entries");
  TQDBTableList list;
  list.Decode(bytes.data(), bytes.size());
  FTables = list.Items();
  for (size_t i = 0; i < FTables.size(); ++i) {
    const TQDBTableListItem& t = FTables[i];
    // Comparing only with earlier tables reports a clashing pair once. Names are compared in upper
    // case, so 'Orders' and 'ORDERS' clash.
    for (size_t j = 0; j < i; ++j)
      if (QDBAnsiUpperCase(FTables[j].TableName) == QDBAnsiUpperCase(t.TableName))
        Error("table list: tables '" + FTables[j].TableName + "' and '" + t.TableName + "' have the same name");
    const std::string name = "table '" + t.TableName + "'";
    // For the per-table files, -1 means the table has no such file, which is not an error.
    if (t.MetaDataFilePageNo != -1) CheckChain(name + " metadata file", t.MetaDataFilePageNo, ptTableMetaData, true);
    if (t.MostUpdatedFilePageNo != -1)
      CheckChain(name + " most-updated file", t.MostUpdatedFilePageNo, ptTableMostUpdated, true);
    if (t.LocksFilePageNo != -1) {
      int32_t size = 0;
      // The size must be a positive multiple of 12: 36 passes, while 0 and 30 are reported.
      if (CheckChain(name + " table-locks file", t.LocksFilePageNo, ptTableLocks, false, &size) &&
          (size < 12 || size % 12 != 0))
        Error(name + " table-locks file: size " + Num(size) + " is not 12 bytes per session");
    }
  }
}

// aPage may be used only when the result is true. It is resized on every call, so callers can
// reuse one buffer.
bool TQDBCatalogueChecker::ReadMapPage(int64_t aPageNo, uint16_t aType, std::vector<uint8_t>& aPage) {
  aPage.assign(LPageManager->PageSize(), 0);
  try {
    // Map pages are never encrypted: what is on disk is the map.
    LPageManager->ReadPageRegion(aPage.data(), int32_t(aPageNo), 0, LPageManager->PageSize());
  } catch (const EQDBException& e) {
    Error("free-space map: page " + Num(aPageNo) + " cannot be read: " + e.what());
    return false;
  }
  const uint16_t type = QDBGetU16(aPage.data() + kPHPageType);
  if (type != aType) {
    Error("free-space map: page " + Num(aPageNo) + " has type " + TypeText(type) + ", expected " + TypeText(aType));
    return false;
  }
  return true;
}

// Works in three steps: gather the used bits from the PFS pages, check the EAM extent entries
// against those bits, then check the bits against the owners found by CheckCatalogue.
void TQDBCatalogueChecker::CheckFreeSpaceMap() {
  auto* fsm = LPageManager->FreeSpaceManager();
  const int64_t total = LPageManager->GetPageCount();
  const int64_t P = fsm->PFSPage_PagesAddressed(), X = fsm->EAMPage_ExtentsAddressed();
  const int64_t C = fsm->PageCountInExtent();
  const size_t H = TQDBDiskPageHeader::kSize;
  // Keeps the owners already collected and fills any new slots with -1. Without a catalogue pass
  // before it, every used page would count as leaked.
  FOwnerOf.resize(size_t(std::max<int64_t>(total, 0)), -1);

  FLeakedPages.clear();
  // Every bit as the PFS pages hold it, whatever the header's counters say.
  std::vector<uint8_t> used(size_t(std::max<int64_t>(total, 0)), 0);
  // Separates "free" from "could not be read": pages whose PFS page failed stay unknown, and the
  // later steps draw no conclusion from them.
  std::vector<bool> known(used.size(), false);
  std::vector<uint8_t> page;
  int64_t beyond = 0, firstBeyond = -1;
  for (int64_t k = 0; fsm->PFSPageNo(k) < total; ++k) {
    const int64_t base = fsm->PFSPageNo(k);
    if (!ReadMapPage(base, ptPFS, page)) continue;
    // A PFS page describes P pages starting with itself. Bits run from the lowest upwards, so i =
    // 13 is bit 5 of byte 1.
    for (int64_t i = 0; i < P; ++i) {
      const bool bit = (page[H + size_t(i / 8)] >> (i % 8)) & 1;
      const int64_t no = base + i;
      if (no < total) {
        used[size_t(no)] = bit;
        known[size_t(no)] = true;
      } else if (bit) {
        // Bits past the end are counted and only the first is named, giving one message instead of
        // one per page.
        if (beyond++ == 0) firstBeyond = no;
      }
    }
  }
  if (beyond > 0)
    Error("free-space map: " + Num(beyond) + (beyond == 1 ? " page" : " pages") +
          " at or beyond the end of the file (" + Num(total) + " pages) marked used, the first " + Num(firstBeyond));

  // Extent entries: the higher bit says full, and must say so exactly when
  // every page of the extent is used; 2 is never written; an extent wholly
  // beyond the end cannot be full.
  int64_t badBeyond = 0, firstBadBeyond = -1;
  for (int64_t x = 0; fsm->EAMPageNo(x) < total; ++x) {
    if (!ReadMapPage(fsm->EAMPageNo(x), ptEAM, page)) continue;
    for (int64_t e = 0; e < X; ++e) {
      const int64_t extent = x * X + e;
      // Four two-bit entries share a byte, lowest first: e = 6 is in byte 1, shifted right by 4.
      const int value = (page[H + size_t(e / 4)] >> (2 * (e % 4))) & 3;
      const int64_t first = extent * C;
      if (first >= total) {
        // Past the end only the higher bit matters, so an entry of 1 passes there while 2 and 3
        // are counted.
        if (value & 2 && badBeyond++ == 0) firstBadBeyond = extent;
        continue;
      }
      if (value == 2) {
        ExtentError("free-space map: extent " + Num(extent) + " has the entry 2, which is never written");
        // Skips the fullness test, which would otherwise report the same entry a second time.
        continue;
      }
      int64_t freePages = 0;
      bool readable = true;
      for (int64_t p = first; p < first + C; ++p) {
        // Pages past the end count as free, so an extent cut off by the end of the file cannot be
        // full. With C = 8 and total = 20, extent 2 covers pages 16 to 23 and has at least 4 free.
        if (p >= total) {
          ++freePages;
        } else if (!known[size_t(p)]) {
          readable = false;
        } else if (!used[size_t(p)]) {
          ++freePages;
        }
      }
      // With part of the extent unknown, the free count proves nothing in either direction.
      if (!readable) continue;
      // Only the higher bit is compared with the count; entries 0 and 1 are treated alike.
      if ((value & 2) && freePages > 0)
        ExtentError("free-space map: extent " + Num(extent) + " marked full but " + Num(freePages) + " of " + Num(C) +
                    " pages are free");
      else if (!(value & 2) && freePages == 0)
        ExtentError("free-space map: all " + Num(C) + " pages of extent " + Num(extent) +
                    " are used but it is not marked full");
    }
  }
  if (badBeyond > 0)
    ExtentError("free-space map: " + Num(badBeyond) + (badBeyond == 1 ? " extent" : " extents") +
                " at or beyond the end of the file marked full, the first " + Num(firstBadBeyond));

  // Owners against the map, both ways.
  int64_t highest = -1;
  for (int64_t p = 0; p < total; ++p) {
    if (!known[size_t(p)]) continue;
    const bool isUsed = used[size_t(p)];
    if (isUsed && !fsm->IsSystemPage(p)) highest = p;
    const int32_t owner = FOwnerOf[size_t(p)];
    // An owned page marked free is an error rather than a leak, because the map offers a page that
    // is in use for allocation.
    if (owner >= 0 && !isUsed) {
      Error("page " + Num(p) + " is used by " + FOwners[size_t(owner)] + " but marked free");
    } else if (owner < 0 && isUsed) {
      std::string type;
      uint8_t h[2];
      // The type is an optional extra: if the page cannot be read, the leak is still reported
      // without it.
      try {
        LPageManager->ReadPageRegion(h, int32_t(p), uint16_t(kPHPageType), 2);
        type = ", type " + TypeText(QDBGetU16(h));
      } catch (const EQDBException&) {
      }
      Leak("page " + Num(p) + type + " is marked used but nothing reaches it (leaked)");
      FLeakedPages.push_back(int32_t(p));
    }
  }
  // Set bits above the header's last used page that nothing reaches are
  // leaks (allocation steps over them) and reported as such, and a last
  // used page above every used one (a write-through map cut short between
  // its two writes) only keeps the file from shrinking; a structure's page
  // above it means the header and the map disagree.
  const bool mapWhole = std::find(known.begin(), known.end(), false) == known.end();
  const int32_t last = LPageManager->DBHeader().LastUsedPageNo;
  int64_t highestOwned = -1;
  // Scans down from the highest used page and stops at the first one with an owner. With last =
  // 40, a leaked page 45 and an owned page 43, it names 43. If nothing used lies above last, the
  // loop does not run.
  for (int64_t p = highest; p > last && p >= 0 && highestOwned < 0; --p)
    if (FOwnerOf[size_t(p)] >= 0 && used[size_t(p)]) highestOwned = p;
  // Judged only when every PFS page was read, since unknown pages hold 0 in used and the picture
  // would be partial.
  if (mapWhole && highestOwned > last)
    Error("header: the last used page is " + Num(last) + ", but page " + Num(highestOwned) + " above it is used by " +
          FOwners[size_t(FOwnerOf[size_t(highestOwned)])]);
}

void TQDBCatalogueChecker::CheckHeaders() {
  const TQDBDBHeader& h = LPageManager->DBHeader();
  int32_t nonZero = 0;
  for (uint8_t b : h.Reserved) nonZero += b != 0;
  if (nonZero) Error("header: " + Num(nonZero) + " of its 32 reserved bytes are not zero");
  const TQDBCryptoHeader& c = LPageManager->CryptoHeader();
  if (!LPageManager->Encrypted()) {
    uint8_t raw[TQDBCryptoHeader::kSize];
    // Encoding the header back into bytes lets one loop cover all its fields; the first two bytes
    // are left out of the zero test.
    c.Encode(raw);
    nonZero = 0;
    for (size_t i = 2; i < sizeof raw; ++i) nonZero += raw[i] != 0;
    if (nonZero)
      Error("crypto header: the file is not encrypted, but " + Num(nonZero) + " of its bytes are not zero");
  } else {
    // For an encrypted file a nonzero CryptoMode is counted as one more reserved byte, together
    // with the reserved array.
    nonZero = c.CryptoMode != 0;
    for (uint8_t b : c.Reserverd) nonZero += b != 0;
    if (nonZero) Error("crypto header: " + Num(nonZero) + " of its reserved bytes are not zero");
  }
}

// Neither this method nor its steps clear FProblems, so a second run on the same checker adds to
// the earlier findings.
void TQDBCatalogueChecker::Run() {
  CheckHeaders();
  CheckCatalogue();
  CheckFreeSpaceMap();
}

static const char* FileTypeText(uint8_t aFileType) {
  switch (aFileType) {
    case dbftTablesList: return "table list";
    case dbftActiveSessionsList: return "active-sessions file";
    default: return "unknown file";
  }
}

// Lines gathered before a failure are kept, and the failure becomes the last line, so a damaged
// catalogue still gives a partial listing. Only EQDBException is handled this way.
std::vector<std::string> QDBDescribeCatalogue(TQDBDiskPageManager* aPageManager) {
  std::vector<std::string> lines;
  try {
    TQDBSystemDirectory dir(aPageManager);
    dir.LoadDirectory();
    for (const auto& e : dir.FileList())
      lines.push_back(std::string("directory: ") + FileTypeText(e.FileID) + " (type " + Num(e.FileID) + ") at page " +
                      Num(e.FirstPageNo));
    const int32_t sessions = dir.GetFileFirstPageNo(dbftActiveSessionsList);
    // A negative page number is taken as "no such file", and its lines are simply left out.
    if (sessions >= 0) {
      TQDBInternalDBDirectAccessFile f(aPageManager, ptActiveSessionList);
      f.OpenFile(sessions);
      lines.push_back("sessions: " + Num(f.GetSize()) + " allowed");
    }
    const int32_t tables = dir.GetFileFirstPageNo(dbftTablesList);
    if (tables >= 0) {
      TQDBTableListFile list(aPageManager);
      list.OpenFile(tables);
      list.Load();
      lines.push_back("tables: " + Num(list.TableList().Count()));
      for (const auto& t : list.TableList().Items())
        lines.push_back("table '" + t.TableName + "': id " + Num(t.TableID) + ", metadata page " +
                        Num(t.MetaDataFilePageNo) + ", most-updated page " + Num(t.MostUpdatedFilePageNo) +
                        ", table-locks page " + Num(t.LocksFilePageNo));
    }
  } catch (const EQDBException& e) {
    lines.push_back(std::string("catalogue cannot be read: ") + e.what());
  }
  return lines;
}
