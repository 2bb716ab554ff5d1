// QDBRecordCheck: a read-only check of one disk table's record and BLOB
// storage, for qdb check and the tests.
//
// It checks that every page the record page index lists is a record page
// of the table whose slot bitmap (within M slots, no bit set beyond) holds
// as many records as the index says, that the counts add up to the stored
// record count, that every small BLOB page the BLOB page index lists holds
// items that lie within the page and add up to the index's figure, and that
// every BLOB slot of every record names a live small item (no item named
// twice) or a large value whose pages hold together. Every page it reaches
// (B-tree pages of the table's indexes included) is handed to a claim
// callback with its owner, so that a caller can tell when two structures
// share a page (TQDBPageClaims does that); small items no record names are
// reported as leaks when every record could be examined.
//
// What callers may rely on: nothing is written; damaged structures are
// reported and never followed beyond the file or round a cycle; the check
// itself raises nothing.
//
// Thread safety: requires external synchronisation (one check per page
// manager at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QDBBase.h"
#include "QDBPage.h"

struct TQDBRecordCheckTable {
  int32_t TableID = -1;
  std::string TableName;
  const TQDBFieldDefs* FieldDefs = nullptr;  // offsets computed
  int32_t RecordPageIndexRoot = -1;
  int32_t BlobPageIndexRoot = -1;
  int64_t StoredRecordCount = 0;
  // Roots of the table's record index B-trees, with their names.
  std::vector<std::pair<std::string, int32_t>> IndexRoots;
};

struct TQDBRecordCheckResult {
  std::vector<std::string> Errors;
  std::vector<std::string> Leaks;
  int64_t RecordCount = 0;
  int64_t SmallBlobCount = 0;
  int64_t LargeBlobCount = 0;
};

class TQDBDiskTableData;

// What the check needs of an open disk table.
TQDBRecordCheckTable QDBRecordCheckTableOf(TQDBDiskTableData& aTable);

using TQDBClaimPage = std::function<void(int32_t aPageNo, const std::string& aOwner)>;

// Remembers the owner of every claimed page and reports each page that a
// second owner claims.
class TQDBPageClaims {
public:
  void Claim(int32_t aPageNo, const std::string& aOwner);
  // A callback that claims into this object (which must outlive it).
  TQDBClaimPage Callback() {
    return [this](int32_t aPageNo, const std::string& aOwner) { Claim(aPageNo, aOwner); };
  }
  // "page N is used by both A and B", in the order found.
  const std::vector<std::string>& Conflicts() const { return FConflicts; }
  const std::map<int32_t, std::string>& Owners() const { return FOwners; }

private:
  std::map<int32_t, std::string> FOwners;
  std::vector<std::string> FConflicts;
};

TQDBRecordCheckResult QDBCheckTableRecords(TQDBPageManager* aPageManager, int32_t aSessionID,
                                           const TQDBRecordCheckTable& aTable, const TQDBClaimPage& aClaim);

// The record pages the table's record indexes name: every record of a
// table has an entry in each of its indexes, so a page none of them names
// holds no live record, whatever its header says (a page a crash leaked
// keeps the table's records of before). False (with a reason) when the
// table has no index or one of them cannot be walked: then nothing is
// proven.
bool QDBRecordPagesNamedByIndexes(TQDBPageManager* aPageManager, int32_t aSessionID,
                                  const TQDBRecordCheckTable& aTable, std::set<int32_t>& aPages, std::string& aReason);

// The pages of a B-tree, root first; false (with a reason) when a page is
// not an index page, lies outside the file or is reached twice.
bool QDBListBTreePages(TQDBPageManager* aPageManager, int32_t aSessionID, int32_t aRootPageNo,
                       std::vector<int32_t>& aPages, std::string& aReason);
