// QDBNavigation: the request by which a cursor asks the record manager or
// an index for a record, and the cache that remembers where the current
// record stood in an index.
//
// First position means the cursor stands before the first record, last
// position after the last one; a request that finds a record clears both.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>

#include "QDBPage.h"

enum TQDBGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TQDBGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

struct TQDBNavigationInfo {
  TQDBGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;
  TQDBPageItemID RecordID;
  uint8_t* RecordBuffer = nullptr;  // memory record to fill, or none
  bool FirstPosition = false;
  bool LastPosition = false;
  TQDBGetRecordResult GetRecordResult = grrOK;
};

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
