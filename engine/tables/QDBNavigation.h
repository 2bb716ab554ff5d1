// QDBNavigation: the cache that remembers where a cursor's current record
// stood in an index (the navigation request itself is the record
// manager's, QDBRecords.h).
//
// Thread safety: plain values.
#pragma once

#include <cstdint>

#include "QDBRecords.h"

// Valid for one index, one record and one table state: the record's
// 0-based position along that index.
struct TQDBIndexPositionCache {
  int64_t Position = -1;
  int32_t IndexID = -1;
  TQDBPageItemID RecordID;
  int32_t TableState = -1;

  bool Matches(int32_t aIndexID, const TQDBPageItemID& aRecordID, int32_t aTableState) const {
    return Position >= 0 && IndexID == aIndexID && RecordID == aRecordID && TableState == aTableState;
  }
  void Clear() { Position = -1; }
};
