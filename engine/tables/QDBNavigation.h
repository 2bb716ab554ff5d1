// QDBNavigation: the cache that remembers where a cursor's current record
// stood in an index (the navigation request itself is the record
// manager's, QDBRecords.h).
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "QDBRecords.h"

// Valid for one index, one record and one table state: the record's
// 0-based position along that index.
//
// Beside it, the path to the record's leaf entry as the last step along
// the index left it, with the entry's short key: the next step starts
// there when the tree still holds that entry at that place (checked from
// the root, whatever the table state), so it need not read the record and
// search for its key again.
struct TQDBIndexPositionCache {
  int64_t Position = -1;
  int32_t IndexID = -1;
  TQDBPageItemID RecordID;
  int32_t TableState = -1;

  int32_t PathIndexID = -1;
  TQDBPageItemID PathRecordID;
  TQDBKeyPath Path;
  std::vector<uint8_t> PathKey;
  std::vector<uint8_t> PathScratch;  // the key stepped to, before it is taken

  bool Matches(int32_t aIndexID, const TQDBPageItemID& aRecordID, int32_t aTableState) const {
    return Position >= 0 && IndexID == aIndexID && RecordID == aRecordID && TableState == aTableState;
  }
  bool HasPath(int32_t aIndexID, const TQDBPageItemID& aRecordID) const {
    return PathIndexID >= 0 && PathIndexID == aIndexID && PathRecordID == aRecordID;
  }
  void Clear() {
    Position = -1;
    PathIndexID = -1;
  }
};
