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
// share a page; small items no record names are reported as leaks.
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

using TQDBClaimPage = std::function<void(int32_t aPageNo, const std::string& aOwner)>;

TQDBRecordCheckResult QDBCheckTableRecords(TQDBPageManager* aPageManager, int32_t aSessionID,
                                           const TQDBRecordCheckTable& aTable, const TQDBClaimPage& aClaim);

// The pages of a B-tree, root first; false (with a reason) when a page is
// not an index page, lies outside the file or is reached twice.
bool QDBListBTreePages(TQDBPageManager* aPageManager, int32_t aSessionID, int32_t aRootPageNo,
                       std::vector<int32_t>& aPages, std::string& aReason);
