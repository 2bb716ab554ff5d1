// QDBCatalogueCheck: a read-only consistency check of a database file's
// catalogue and free-space map.
//
// It walks the system directory (page 2), the active-sessions file, the
// table list and the internal files every table entry names (metadata,
// most-updated and table-locks files): every chain must stay within the
// file, avoid free-space map pages, have no cycle, keep one page type and
// be long enough for the size its header records; no page may belong to two
// chains. It then reads the free-space map from its own pages and compares
// it with the pages found: a page some structure uses but the map marks
// free is an error; a page the map marks used that nothing reaches is
// reported as leaked (space lost, no data at risk). Later layers add the
// pages they own with AddReachable before calling CheckFreeSpaceMap.
//
// What callers may rely on: nothing is written to the file; a damaged
// structure is reported, never followed blindly, and never makes the check
// fail with an exception (except when the file cannot be read at all).
//
// Thread safety: requires external synchronisation (one checker per open
// page manager, used by one thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QDBCatalogueFormat.h"

class TQDBDiskPageManager;

// Lines describing a file's system directory entries and tables, for
// display ("qdb info"); a catalogue that cannot be read gives one line
// saying why.
std::vector<std::string> QDBDescribeCatalogue(TQDBDiskPageManager* aPageManager);

enum TQDBCheckSeverity : uint8_t { csError, csLeak };

struct TQDBCheckProblem {
  TQDBCheckSeverity Severity = csError;
  std::string Text;
  // An extent entry that disagrees with the PFS bits it summarises: an
  // error, but one that recomputing the entries from the bits mends
  // (a write-through map cut short between its PFS and EAM writes).
  bool ExtentEntry = false;
};

class TQDBCatalogueChecker {
public:
  explicit TQDBCatalogueChecker(TQDBDiskPageManager* aPageManager);

  // The header checks, the catalogue walk, then the free-space map.
  void Run();
  // Header and crypto-header fields that do not fit the file: reserved
  // bytes set, a crypto header in a file without a password.
  void CheckHeaders();
  void CheckCatalogue();
  // Reads every PFS and EAM page itself (whatever the header's counters
  // say) and reports: map pages of the wrong type, pages at or beyond the
  // end marked used, extent entries that disagree with their pages (or lie
  // beyond the end marked full), pages some structure uses but the map
  // marks free, pages the map marks used that nothing reaches (leaks), and
  // a structure's page above the header's last used page.
  void CheckFreeSpaceMap();

  // Walks an internal file's chain and records its pages as reachable;
  // false when the chain is damaged. aTransacted files may hold more pages
  // than their size needs; direct-access files report their size.
  bool CheckChain(const std::string& aOwner, int32_t aFirstPageNo, uint16_t aPageType, bool aTransacted,
                  int32_t* aStoredSize = nullptr);
  // Marks a page as used by aOwner (an error when another owner has it).
  void AddReachable(int32_t aPageNo, const std::string& aOwner);

  const std::vector<TQDBCheckProblem>& Problems() const { return FProblems; }
  int32_t ErrorCount() const;
  int32_t LeakCount() const;
  // True when every error found is an extent entry that disagrees with its
  // PFS bits: reclaiming may go ahead and recompute the entries.
  bool OnlyExtentEntryErrors() const;
  // The pages CheckFreeSpaceMap found marked used but reached by nothing,
  // ascending.
  const std::vector<int32_t>& LeakedPages() const { return FLeakedPages; }
  const std::vector<TQDBTableListItem>& Tables() const { return FTables; }
  const std::vector<TQDBSystemDirectoryListItem>& Directory() const { return FDirectory; }

private:
  void Error(const std::string& aText);
  void Leak(const std::string& aText);
  void ExtentError(const std::string& aText);
  // A map page as stored, of the type expected; false (reported) otherwise.
  bool ReadMapPage(int64_t aPageNo, uint16_t aType, std::vector<uint8_t>& aPage);
  // The bytes of a transacted file whose chain was checked.
  bool ReadTransacted(const std::string& aOwner, int32_t aFirstPageNo, uint16_t aPageType, std::vector<uint8_t>& aBytes);

  TQDBDiskPageManager* LPageManager;
  std::vector<TQDBCheckProblem> FProblems;
  // Owner index per page, -1 when nothing reaches it.
  std::vector<int32_t> FOwnerOf;
  std::vector<int32_t> FLeakedPages;
  std::vector<std::string> FOwners;
  std::vector<TQDBSystemDirectoryListItem> FDirectory;
  std::vector<TQDBTableListItem> FTables;
};
