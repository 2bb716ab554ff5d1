#include "QDBCatalogueCheck.h"

#include <algorithm>
#include <set>

#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBInternalFile.h"
#include "QDBSystemDirectory.h"

static std::string Num(int64_t v) { return std::to_string(v); }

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

int32_t TQDBCatalogueChecker::ErrorCount() const {
  return int32_t(std::count_if(FProblems.begin(), FProblems.end(), [](auto& p) { return p.Severity == csError; }));
}

int32_t TQDBCatalogueChecker::LeakCount() const {
  return int32_t(std::count_if(FProblems.begin(), FProblems.end(), [](auto& p) { return p.Severity == csLeak; }));
}

void TQDBCatalogueChecker::AddReachable(int32_t aPageNo, const std::string& aOwner) {
  if (aPageNo < 0 || size_t(aPageNo) >= FOwnerOf.size()) return;
  if (FOwnerOf[size_t(aPageNo)] >= 0) {
    Error("page " + Num(aPageNo) + " belongs to both " + FOwners[size_t(FOwnerOf[size_t(aPageNo)])] + " and " + aOwner);
    return;
  }
  auto it = std::find(FOwners.begin(), FOwners.end(), aOwner);
  if (it == FOwners.end()) it = FOwners.insert(FOwners.end(), aOwner);
  FOwnerOf[size_t(aPageNo)] = int32_t(it - FOwners.begin());
}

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
    if (p < 0 || p >= total) {
      Error(where + ", outside the file (" + Num(total) + " pages)");
      return false;
    }
    if (fsm->IsSystemPage(p)) {
      Error(where + ", a free-space map page");
      return false;
    }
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
  if (h.Size < 0 || h.DecompressedSize < 0) {
    Error(aOwner + ": negative size in its header (" + Num(h.Size) + ", " + Num(h.DecompressedSize) + ")");
    return false;
  }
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
  if (count < needed) {
    Error(aOwner + ": chain of " + Num(count) + " pages, but its size " + Num(h.Size) + " needs " + Num(needed));
    return false;
  }
  if (!aTransacted && count != needed)
    Error(aOwner + ": chain of " + Num(count) + " pages, but its size " + Num(h.Size) + " needs exactly " + Num(needed));
  if (aStoredSize) *aStoredSize = h.Size;
  return true;
}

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

void TQDBCatalogueChecker::CheckCatalogue() {
  const int64_t total = LPageManager->GetPageCount();
  FOwnerOf.assign(size_t(std::max<int64_t>(total, 0)), -1);
  FOwners.clear();
  FDirectory.clear();
  FTables.clear();
  for (int64_t p = 0; p < total; ++p)
    if (LPageManager->FreeSpaceManager()->IsSystemPage(p)) AddReachable(int32_t(p), "the free-space map");

  std::vector<uint8_t> bytes;
  if (!CheckChain("system directory", QDB_SYSTEM_DIRECTORY_PAGE_NO, ptFileSystemDirectory, true) ||
      !ReadTransacted("system directory", QDB_SYSTEM_DIRECTORY_PAGE_NO, ptFileSystemDirectory, bytes))
    return;
  if (bytes.size() % TQDBSystemDirectoryListItem::kSize != 0)
    Error("system directory: size " + Num(int64_t(bytes.size())) + " is not a whole number of 5-byte entries");
  FDirectory = DecodeSystemDirectory(bytes.data(), bytes.size());
  int32_t sessionsPage = -1, tablesPage = -1, sessionsCount = 0, tablesCount = 0;
  for (size_t i = 0; i < FDirectory.size(); ++i) {
    const auto& e = FDirectory[i];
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

  if (sessionsPage != -1) {
    int32_t size = 0;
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
    for (size_t j = 0; j < i; ++j)
      if (QDBAnsiUpperCase(FTables[j].TableName) == QDBAnsiUpperCase(t.TableName))
        Error("table list: tables '" + FTables[j].TableName + "' and '" + t.TableName + "' have the same name");
    const std::string name = "table '" + t.TableName + "'";
    if (t.MetaDataFilePageNo != -1) CheckChain(name + " metadata file", t.MetaDataFilePageNo, ptTableMetaData, true);
    if (t.MostUpdatedFilePageNo != -1)
      CheckChain(name + " most-updated file", t.MostUpdatedFilePageNo, ptTableMostUpdated, true);
    if (t.LocksFilePageNo != -1) {
      int32_t size = 0;
      if (CheckChain(name + " table-locks file", t.LocksFilePageNo, ptTableLocks, false, &size) &&
          (size < 12 || size % 12 != 0))
        Error(name + " table-locks file: size " + Num(size) + " is not 12 bytes per session");
    }
  }
}

void TQDBCatalogueChecker::CheckFreeSpaceMap() {
  auto* fsm = LPageManager->FreeSpaceManager();
  const int64_t total = std::min<int64_t>(LPageManager->GetPageCount(), int64_t(FOwnerOf.size()));
  for (int64_t p = 0; p < total; ++p) {
    bool used = false;
    try {
      used = fsm->GetPageUsageFromPFS(int32_t(p));
    } catch (const EQDBException& e) {
      Error(std::string("free-space map: cannot be read: ") + e.what());
      return;
    }
    const int32_t owner = FOwnerOf[size_t(p)];
    if (owner >= 0 && !used) {
      Error("page " + Num(p) + " is used by " + FOwners[size_t(owner)] + " but marked free");
    } else if (owner < 0 && used) {
      std::string type;
      uint8_t h[2];
      try {
        LPageManager->ReadPageRegion(h, int32_t(p), uint16_t(kPHPageType), 2);
        type = ", type " + TypeText(QDBGetU16(h));
      } catch (const EQDBException&) {
      }
      Leak("page " + Num(p) + type + " is marked used but nothing reaches it (leaked)");
    }
  }
}

void TQDBCatalogueChecker::Run() {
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

std::vector<std::string> QDBDescribeCatalogue(TQDBDiskPageManager* aPageManager) {
  std::vector<std::string> lines;
  try {
    TQDBSystemDirectory dir(aPageManager);
    dir.LoadDirectory();
    for (const auto& e : dir.FileList())
      lines.push_back(std::string("directory: ") + FileTypeText(e.FileID) + " (type " + Num(e.FileID) + ") at page " +
                      Num(e.FirstPageNo));
    const int32_t sessions = dir.GetFileFirstPageNo(dbftActiveSessionsList);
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
