// The table data object's navigation rules over its stored primitives (see
// QDBCursor.h).
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "QDBConst.h"
#include "QDBCursor.h"
#include "QDBExcept.h"

namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

// Reduces a variant comparison to a sign for key ordering. A NULL on the left gives -1 and a NULL
// on the right gives 1, so NULL sorts before every present value; any result not listed counts as
// equal.
int CompareResultToInt(TQDBCompareResult aResult) {
  switch (aResult) {
    case cmprLower:
    case cmprLeftNull:
      return -1;
    case cmprGreater:
    case cmprRightNull:
      return 1;
    default:
      return 0;
  }
}

// aCompare is the sign of record against key, in that order: with scGreaterEqual a record equal to
// the key (0) passes and one before it (-1) does not. scNone falls to the default and holds for
// every record, which FindKey relies on when it is called without a condition.
bool ConditionHolds(TQDBSearchCondition aCondition, int aCompare) {
  switch (aCondition) {
    case scEqual:
      return aCompare == 0;
    case scLower:
      return aCompare < 0;
    case scGreater:
      return aCompare > 0;
    case scLowerEqual:
      return aCompare <= 0;
    case scGreaterEqual:
      return aCompare >= 0;
    default:
      return true;
  }
}

// The navigation rules move views of open cursors only: a view without its
// record buffer or fields is the caller's mistake.
[[maybe_unused]] bool IsOpenView(const TQDBCursorView& aView) {
  return aView.FCurrentRecordBuffer && aView.LFieldManager;
}

// Equality is neither a lower nor an upper bound here. Code that wants it to act as both, as the
// index scan does, has to test scEqual itself.
bool IsLowerBound(TQDBSearchCondition c) { return c == scGreater || c == scGreaterEqual; }
bool IsUpperBound(TQDBSearchCondition c) { return c == scLower || c == scLowerEqual; }

}  // namespace

// Compares the leading aFieldCount key columns in turn; the first that differs decides. The count
// is capped at the index's columns, and a count of 0 makes any two records equal. The sign means
// index order, not value order: for an index on A ascending, B descending, record (5, 2) against
// key (5, 7) ties on A, compares -1 on B and returns 1, so the record lies after the key.
int TQDBTableDataNavigation::CompareKeyRecords(const TQDBBaseFieldManager& aFields, const TQDBCursorIndexInfo& aIndex,
                                               const uint8_t* aRecord, const uint8_t* aKeyRecord,
                                               int32_t aFieldCount, bool aPartialKey) const {
  const int32_t n = std::min<int32_t>(aFieldCount, int32_t(aIndex.Columns.size()));
  const TQDBFieldDefs* defs = aFields.FieldDefs();
  for (int32_t i = 0; i < n; ++i) {
    const TQDBCursorKeyColumn& col = aIndex.Columns[size_t(i)];
    // Two present values with the same slot bytes are equal under every
    // comparison mode (floating-point values aside, where NaN is not equal
    // to itself): the values need not be built to learn that.
    if (defs && col.FieldNo >= 0 && col.FieldNo < defs->Count()) {
      // Only equality can be concluded from the bytes. Different bytes may still compare equal,
      // such as "abc" and "ABC" in a case-insensitive column, so a mismatch goes on to the full
      // comparison below.
      const TQDBFieldDef& f = (*defs)[col.FieldNo];
      if (!QDBIsFloatFieldType(f.BaseFieldType) && !QDBIsBlobFieldType(f.BaseFieldType) &&
          !IsNull(uint32_t(col.FieldNo), aRecord) && !IsNull(uint32_t(col.FieldNo), aKeyRecord) &&
          std::memcmp(aRecord + f.MemoryOffset, aKeyRecord + f.MemoryOffset, size_t(f.MemoryDataSize)) == 0)
        continue;
    }
    TQDBVariant a, b;
    aFields.GetFieldValue(aRecord, col.FieldNo, a, true);
    aFields.GetFieldValue(aKeyRecord, col.FieldNo, b, true);
    int c = CompareResultToInt(a.Compare(b, false, col.CaseInsensitive, aPartialKey));
    // The sign is turned after NULLs have been ranked, so in a descending column NULL comes after
    // the present values.
    if (col.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// Tests a record against both ends of the range in index order. Each end has its own number of
// leading columns, so a start on one column can go with an end on two, and an end without a buffer
// is open.
bool TQDBTableDataNavigation::IsInRange(TQDBCursorView& aView, const TQDBCursorIndexInfo& aIndex,
                                        const uint8_t* aRecordBuffer) {
  if (aView.FRangeStartBuffer) {
    const int c = CompareKeyRecords(aView.FieldManager(), aIndex, aRecordBuffer, aView.FRangeStartBuffer.get(),
                                    aView.FRangeStartKeyFieldCount);
    // With an exclusive start at 10, a record holding 10 compares 0 and is out; with an inclusive
    // start it stays in. The end below mirrors this with the signs reversed.
    if (aView.FRangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (aView.FRangeEndBuffer) {
    const int c =
        CompareKeyRecords(aView.FieldManager(), aIndex, aRecordBuffer, aView.FRangeEndBuffer.get(), aView.FRangeEndKeyFieldCount);
    if (aView.FRangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

// The view test for a single record: range first, then the filters. DISTINCT is not tested here,
// because it depends on which record was kept before this one; BuildRecordBitmap handles it during
// its walk.
bool TQDBTableDataNavigation::IsRecordVisible(TQDBCursorView& aView, const uint8_t* aRecordBuffer) {
  if (aView.IsRangeApplied() && aView.FIndexID >= 0) {
    if (const TQDBCursorIndexInfo* index = FindIndexInfo(aView.FIndexID))
      if (!IsInRange(aView, *index, aRecordBuffer)) return false;
  }
  if (!aView.IsFilterApplied()) return true;
  // Filters are asked about the cursor whose view this is.
  assert(aView.LCursor && "a filtered view belongs to a cursor");
  TQDBCursor& cursor = *aView.LCursor;
  // The three filters are combined with AND and the first refusal ends the test. Each judges the
  // record in aRecordBuffer, which during a bitmap build is not the cursor's current record.
  if (aView.FFilterExpression && !aView.FFilterExpression->IsTrue(cursor, aRecordBuffer)) return false;
  if (aView.LSQLFilterExpression && !aView.LSQLFilterExpression->IsTrue(cursor, aRecordBuffer)) return false;
  if (aView.FilterRecord && !aView.FilterRecord(cursor, aRecordBuffer)) return false;
  return true;
}

// Reads one record by its ID through a fresh navigation info, so the view's position and flags
// stay as they are. False means the record could not be read, and aBuffer must then not be used.
bool TQDBTableDataNavigation::ReadRecord(TQDBCursorView& aView, const TQDBPageItemID& aRecordID, uint8_t* aBuffer) {
  TQDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = aRecordID;
  info.RecordBuffer = aBuffer;
  GetPhysicalRecord(aView.SessionID(), info);
  return info.GetRecordResult == grrOK;
}

// Rebuilds the bitmap only when it does not match the present table state. Callers hold the table
// data lock, so the state cannot move between this check and their use of the bits.
void TQDBTableDataNavigation::EnsureRecordBitmap(TQDBCursorView& aView) {
  if (aView.FRecordBitmap.IsOutdated(GetTableState())) BuildRecordBitmap(aView);
}

// A view whose filters offer index conditions: when the scan choice
// prefers an index, only the records of the chosen condition (or range)
// along that index are tested. A physical view sets their physical bits;
// a view along its own index sets the bits of their entry numbers, and
// only when the choice is that index. False when the whole table (or
// index) is to be walked.
static bool BuildFromIndexScan(TQDBTableDataNavigation& aTable, TQDBCursorView& aView,
                               const TQDBCursorIndexInfo* aCurrentIndex) {
  // Both filter expressions add to one list. Since a record must satisfy every filter, a condition
  // from either one may narrow the walk. The FilterRecord callback offers no conditions but is
  // still asked for each candidate through IsRecordVisible.
  std::vector<TQDBScanSearchCondition> conditions;
  if (aView.FFilterExpression) aView.FFilterExpression->CreateIndexScanConditions(*aView.LCursor, conditions);
  if (aView.LSQLFilterExpression) aView.LSQLFilterExpression->CreateIndexScanConditions(*aView.LCursor, conditions);
  if (conditions.empty()) return false;
  const int32_t session = aView.SessionID();
  std::vector<const TQDBCursorIndexInfo*> indexes;
  for (int32_t id : aTable.GetIndexIDs())
    if (const TQDBCursorIndexInfo* info = aTable.FindIndexInfo(id)) indexes.push_back(info);
  TQDBScanFigures figures;
  figures.RecordCount = aTable.GetStoredRecordCount(session);
  figures.DiskRecordSize = aTable.DiskRecordSize();
  figures.PageDataSize = aTable.PageDataSize();
  // Each candidate is read and tested against the whole view below, so the cost of reading records
  // counts even when the scan runs along the current index.
  figures.RecordTestRemains = true;
  figures.CurrentIndexID = aCurrentIndex ? aCurrentIndex->IndexID : -1;
  const bool alongIndex = aCurrentIndex != nullptr;
  // Without per-range statistics the share of records a condition keeps
  // is estimated from its kind alone.
  auto approx = [&](const TQDBScanSearchCondition* aStart, const TQDBScanSearchCondition* aEnd) -> int64_t {
    const int64_t n = figures.RecordCount;
    // Each equal column is taken to keep one record in a hundred, with at least one left: of 50000
    // records, one column gives 500 and two give 5.
    if (aStart->Condition == scEqual)
      return std::max<int64_t>(1, int64_t(double(n) / std::pow(100.0, std::max(1, aStart->KeyFieldCount))));
    // A single bound is taken to keep a third and a pair a ninth: of 9000 records, 3000 or 1000.
    return aEnd ? n / 9 : n / 3;
  };
  const TQDBScanChoice choice = QDBChooseScan(conditions, indexes, nullptr, approx, figures);
  if (choice.IndexID < 0 || choice.ConditionNumbers.empty()) return false;
  const TQDBCursorIndexInfo* index = aTable.FindIndexInfo(choice.IndexID);
  // In an index view the bits are entry numbers of that view's own index. A walk along another
  // index would count entries in a different order, so its numbers could not be used as bits.
  if (!index || (alongIndex && choice.IndexID != aCurrentIndex->IndexID)) return false;

  const TQDBScanSearchCondition* lower = nullptr;
  const TQDBScanSearchCondition* upper = nullptr;
  for (int32_t no : choice.ConditionNumbers) {
    const TQDBScanSearchCondition& c = conditions[size_t(no)];
    // An equality serves as both ends, so the walk starts at the first equal entry and stops after
    // the last. For two conditions their order in the list does not matter.
    if (c.Condition == scEqual || IsLowerBound(c.Condition)) lower = &c;
    if (c.Condition == scEqual || IsUpperBound(c.Condition)) upper = &c;
  }
  TQDBRecordBitmap& bm = aView.FRecordBitmap;
  if (alongIndex)
    bm.BeginBuild(aTable.GetTableState(), true, aTable.GetIndexEntryCount(session, index->IndexID));
  else
    bm.BeginBuild(aTable.GetTableState(), false, aTable.GetPhysicalPositionCount(session));
  auto buffer = aView.AllocateRecordBuffer();
  TQDBPageItemID id;
  // The entry number is followed only for an index view; the search below then replaces this 1
  // with the number of the entry it finds. A physical view derives its bits from the record IDs
  // instead.
  int64_t recNo = 1;
  bool found;
  if (lower) {
    // Searching for 7 with "greater or equal" lands on the first 7, or on the next larger key when
    // there is none. In the latter case the upper test ends the walk at once and the bitmap stays
    // empty.
    const TQDBSearchCondition start = lower->Condition == scEqual ? scGreaterEqual : lower->Condition;
    found = aTable.FindIndexEntry(session, index->IndexID, true, start, lower->KeyRecordBuffer, lower->KeyFieldCount,
                                  false, id, alongIndex ? &recNo : nullptr);
  } else {
    // Without a lower bound the walk starts at entry 1, which exists only if the index has
    // entries.
    found = aTable.GetIndexEntryCount(session, index->IndexID) > 0;
    if (found) id = aTable.GetIndexRecordIDByRecNo(session, index->IndexID, 1);
  }
  auto read = [&](const TQDBPageItemID& aID) {
    TQDBNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = aID;
    info.RecordBuffer = buffer.get();
    aTable.GetPhysicalRecord(session, info);
    return info.GetRecordResult == grrOK;
  };
  if (found && !read(id)) found = false;
  // The walk steps with a cache of its own, leaving the view's FIndexPositionCache alone.
  TQDBIndexPositionCache walkCache;
  while (found) {
    // Entries satisfying the upper bound end at one point of the index, so the first that fails it
    // finishes the walk. The comparison follows index order, which makes this hold for descending
    // columns too.
    if (upper && !ConditionHolds(upper->Condition,
                                 aTable.CompareKeyRecords(aView.FieldManager(), *index, buffer.get(),
                                                          upper->KeyRecordBuffer, upper->KeyFieldCount)))
      break;
    // Meeting the chosen condition is not enough to be shown: the record must also pass all
    // filters. For an index view entry 1 is bit 0, hence recNo - 1.
    if (aTable.IsRecordVisible(aView, buffer.get()))
      bm.SetVisible(alongIndex ? recNo - 1 : aTable.RecordIDToPosition(id), true);
    TQDBNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.IndexID = index->IndexID;
    info.RecordID = id;
    info.RecordBuffer = buffer.get();
    aTable.GetIndexRecord(session, info, walkCache);
    if (info.GetRecordResult != grrOK) break;
    id = info.RecordID;
    // Counted for hidden records as well, since recNo must remain the entry's number in the whole
    // index.
    ++recNo;
  }
  bm.EndBuild();
  return true;
}

// Fills the view's bitmap by one of three walks: the narrowed index scan, the whole table in
// physical order, or the current index between the range's ends. The first is tried only without
// DISTINCT and range. The bitmap is stamped with the table state at BeginBuild, which
// EnsureRecordBitmap later compares.
void TQDBTableDataNavigation::BuildRecordBitmap(TQDBCursorView& aView) {
  const int32_t session = aView.SessionID();
  const TQDBCursorIndexInfo* index = aView.FIndexID >= 0 ? FindIndexInfo(aView.FIndexID) : nullptr;
  TQDBRecordBitmap& bm = aView.FRecordBitmap;
  auto buffer = aView.AllocateRecordBuffer();

  // DISTINCT and a range decide the walk along the current index
  // themselves.
  if (aView.FDistinctFieldCount == 0 && !aView.IsRangeApplied() && BuildFromIndexScan(*this, aView, index))
    return;
  if (!index) {
    bm.BeginBuild(GetTableState(), false, GetPhysicalPositionCount(session));
    TQDBNavigationInfo info;
    info.GetRecordMode = grmNext;
    // FirstPosition with grmNext asks for the first record, so the loop needs no separate opening
    // read.
    info.FirstPosition = true;
    info.RecordBuffer = buffer.get();
    for (GetPhysicalRecord(session, info); info.GetRecordResult == grrOK; GetPhysicalRecord(session, info)) {
      if (IsRecordVisible(aView, buffer.get())) bm.SetVisible(RecordIDToPosition(info.RecordID), true);
      // The same info is used for each step. The flags are cleared so that the next call goes on
      // from the record just read rather than starting over.
      info.FirstPosition = info.LastPosition = false;
      info.GetRecordMode = grmNext;
    }
    bm.EndBuild();
    return;
  }

  // Along the index the bit of an entry is its number - 1. The walk starts
  // at the range's start and stops past its end, since the range bounds a
  // contiguous run of the index.
  bm.BeginBuild(GetTableState(), true, GetIndexEntryCount(session, index->IndexID));
  TQDBPageItemID id;
  // The range search reports the number of the entry it finds, so bits keep their place in the
  // whole index: a range starting at entry 40 sets bit 39 first and leaves bits 0 to 38 clear.
  int64_t recNo = 0;
  bool found;
  if (aView.FRangeStartBuffer && aView.FRangeStartKeyFieldCount > 0)
    found = FindIndexEntry(session, index->IndexID, true, aView.FRangeStartExclusive ? scGreater : scGreaterEqual,
                           aView.FRangeStartBuffer.get(), aView.FRangeStartKeyFieldCount, false, id, &recNo);
  else {
    found = GetIndexEntryCount(session, index->IndexID) > 0;
    if (found) {
      recNo = 1;
      id = GetIndexRecordIDByRecNo(session, index->IndexID, 1);
    }
  }
  if (found && !ReadRecord(aView, id, buffer.get())) found = false;
  // Holds the last record that was given a bit, not simply the previous entry. A filtered record
  // therefore does not use up its combination: for keys A (filtered), A, A, B the second A and the
  // B are kept.
  auto lastKept = aView.AllocateRecordBuffer();
  bool haveKept = false;
  TQDBIndexPositionCache walkCache;
  while (found) {
    // IsRecordVisible would reject records past the end too, but only one by one; stopping here
    // avoids walking the rest of the index.
    if (aView.FRangeEndBuffer) {
      const int c = CompareKeyRecords(aView.FieldManager(), *index, buffer.get(), aView.FRangeEndBuffer.get(),
                                      aView.FRangeEndKeyFieldCount);
      if (aView.FRangeEndExclusive ? c >= 0 : c > 0) break;
    }
    if (IsRecordVisible(aView, buffer.get())) {
      // DISTINCT keeps the first record of each combination of the leading
      // key columns, in index order.
      const bool duplicate = aView.FDistinctFieldCount > 0 && haveKept &&
                             CompareKeyRecords(aView.FieldManager(), *index, buffer.get(), lastKept.get(),
                                               aView.FDistinctFieldCount) == 0;
      if (!duplicate) {
        bm.SetVisible(recNo - 1, true);
        if (aView.FDistinctFieldCount > 0) {
          std::memcpy(lastKept.get(), buffer.get(), size_t(aView.FRecordBufferSize));
          haveKept = true;
        }
      }
    }
    TQDBNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.IndexID = index->IndexID;
    info.RecordID = id;
    info.RecordBuffer = buffer.get();
    GetIndexRecord(session, info, walkCache);
    if (info.GetRecordResult != grrOK) break;
    id = info.RecordID;
    ++recNo;
  }
  bm.EndBuild();
}

// The current record's entry number along the cursor's index, taken from
// the stored record when it still exists (another cursor may have moved
// it) and from the cursor's copy otherwise.
static int64_t CurrentIndexRecNo(TQDBTableDataNavigation& aTable, TQDBCursorView& aView, bool& aExists,
                                 uint8_t* aScratch) {
  TQDBNavigationInfo info;
  info.RecordID = aView.CurrentRecordID;
  info.RecordBuffer = aScratch;
  aTable.GetPhysicalRecord(aView.SessionID(), info);
  // If another cursor changed the key from 5 to 9, the index entry is now under 9, and a search
  // with the cursor's old copy would look under 5. The old copy serves only when the stored record
  // cannot be read.
  const uint8_t* key = info.GetRecordResult == grrOK ? aScratch : aView.FCurrentRecordBuffer.get();
  return aTable.GetIndexRecNo(aView.SessionID(), aView.FIndexID, key, aView.CurrentRecordID, aExists);
}

// Gives the bit from which a move in the given direction sets out; GetRecordBuffer then looks for
// the next set bit beyond it.
int64_t TQDBTableDataNavigation::CurrentBitNo(TQDBCursorView& aView, bool aForward) {
  if (!aView.FRecordBitmap.IndexBased()) return RecordIDToPosition(aView.CurrentRecordID);
  auto scratch = aView.AllocateRecordBuffer();
  bool exists = false;
  const int64_t recNo = CurrentIndexRecNo(*this, aView, exists, scratch.get());
  // A vanished record stands between its neighbours: stepping forward
  // starts at the entry that now holds its number.
  if (exists) return recNo - 1;
  // Say the record was entry 5 and is gone, so its number is now held by the former entry 6.
  // Forward returns bit 3 and the search can reach bit 4, that former entry 6; backward returns
  // bit 4 and the search can reach bit 3, entry 4. Returning bit 4 for both would skip a record
  // going forward.
  return aForward ? recNo - 2 : recNo - 1;
}

// The inverse of the bit numbering used in the build: a physical position, or an index entry
// number less one.
TQDBPageItemID TQDBTableDataNavigation::BitToRecordID(TQDBCursorView& aView, int64_t aBitNo) {
  if (!aView.FRecordBitmap.IndexBased()) return PositionToRecordID(aBitNo);
  return GetIndexRecordIDByRecNo(aView.SessionID(), aView.FIndexID, aBitNo + 1);
}

// Moves or rereads the view's position. Unrestricted moves step directly through the table or
// index, restricted ones search the bitmap and read the record by its ID. The position is worked
// out in info and copied to the view only at the end, but the record is read straight into the
// view's current buffer.
TQDBGetRecordResult TQDBTableDataNavigation::GetRecordBuffer(TQDBCursorView& aView, TQDBGetRecordMode aMode) {
  assert(IsOpenView(aView));
  TLock lock(TableDataLock());
  const int32_t session = aView.SessionID();
  // An empty table answers grrEOF in every mode, grmPrior included, and the position flags are
  // left untouched.
  if (GetStoredRecordCount(session) == 0) return grrEOF;

  TQDBNavigationInfo info;
  info.GetRecordMode = aMode;
  info.IndexID = aView.FIndexID;
  info.RecordID = aView.CurrentRecordID;
  info.RecordBuffer = aView.FCurrentRecordBuffer.get();
  info.FirstPosition = aView.FirstPosition;
  info.LastPosition = aView.LastPosition;
  if (aView.FNeededFieldsSet) info.NeededFields = &aView.FNeededFields;
  const bool restricted = aView.IsViewRestricted();

  if (!restricted || aMode == grmCurrent) {
    if (aView.FIndexID >= 0 && aMode != grmCurrent)
      GetIndexRecord(session, info, aView.FIndexPositionCache);
    else
      GetPhysicalRecord(session, info);
    // Rereading the current record needs no bitmap: it is tested directly, and one that has left
    // the view, for instance through a changed filter field, is reported as grrError.
    if (restricted && info.GetRecordResult == grrOK && !IsRecordVisible(aView, info.RecordBuffer))
      info.GetRecordResult = grrError;
  } else {
    EnsureRecordBitmap(aView);
    const bool forward = aMode == grmNext;
    const TQDBRecordBitmap& bm = aView.FRecordBitmap;
    // Going forward, FirstPosition means standing before the first record, so the search begins at
    // the near end of the bitmap. LastPosition means already past the end, so nothing is searched
    // and grrEOF follows. Going backward the two flags swap roles.
    const bool restart = forward ? aView.FirstPosition : aView.LastPosition;
    const bool pastEnd = forward ? aView.LastPosition : aView.FirstPosition;
    int64_t bit = -1;
    bool found = false;
    if (!pastEnd) found = bm.Bitmap().Find(restart, forward, bit, restart ? 0 : CurrentBitNo(aView, forward));
    if (found) {
      assert(bit >= 0 && bit < bm.Bitmap().BitCount());
      info.GetRecordMode = grmCurrent;
      info.RecordID = BitToRecordID(aView, bit);
      info.FirstPosition = info.LastPosition = false;
      GetPhysicalRecord(session, info);
      if (info.GetRecordResult == grrOK && bm.IndexBased()) {
        // Records which entry the view now stands on, together with the table state for which that
        // number holds. The cache counts from 0, like the bit.
        aView.FIndexPositionCache.Position = bit;
        aView.FIndexPositionCache.IndexID = aView.FIndexID;
        aView.FIndexPositionCache.RecordID = info.RecordID;
        aView.FIndexPositionCache.TableState = GetTableState();
      }
    } else {
      info.GetRecordResult = forward ? grrEOF : grrBOF;
    }
  }

  switch (info.GetRecordResult) {
    case grrOK:
      aView.FCurrentRecordKeyOnly = info.KeyOnly;
      aView.CurrentRecordID = info.RecordID;
      aView.FirstPosition = info.FirstPosition;
      aView.LastPosition = info.LastPosition;
      break;
    // Running off either end changes only the flags; CurrentRecordID keeps the last record
    // reached. Results other than OK, EOF and BOF leave ID and flags alone.
    case grrEOF:
      aView.FirstPosition = false;
      aView.LastPosition = true;
      break;
    case grrBOF:
      aView.FirstPosition = true;
      aView.LastPosition = false;
      break;
    default:
      break;
  }
  return info.GetRecordResult;
}

// For a restricted view this is the number of set bits, so range, filters and DISTINCT all count.
// The first call after a table change may cost a whole rebuild.
int64_t TQDBTableDataNavigation::GetRecordCount(TQDBCursorView& aView) {
  assert(IsOpenView(aView));
  TLock lock(TableDataLock());
  if (!aView.IsViewRestricted()) return GetStoredRecordCount(aView.SessionID());
  EnsureRecordBitmap(aView);
  return aView.FRecordBitmap.Bitmap().NonZeroBitCount();
}

// Returns the current record's number within the view, counted from 1, or -1 when it has none:
// before the first or after the last record, in an empty view, or when the record is hidden or no
// longer in the index.
int64_t TQDBTableDataNavigation::GetRecNo(TQDBCursorView& aView) {
  assert(IsOpenView(aView));
  TLock lock(TableDataLock());
  if (aView.FirstPosition || aView.LastPosition) return -1;
  const int32_t session = aView.SessionID();
  const bool restricted = aView.IsViewRestricted();
  if (restricted) {
    EnsureRecordBitmap(aView);
    if (aView.FRecordBitmap.Bitmap().NonZeroBitCount() == 0) return -1;
  } else if (GetStoredRecordCount(session) == 0) {
    return -1;
  }
  const TQDBBitsArray& bits = aView.FRecordBitmap.Bitmap();
  if (aView.FIndexID >= 0) {
    auto scratch = aView.AllocateRecordBuffer();
    bool exists = false;
    const int64_t recNo = CurrentIndexRecNo(*this, aView, exists, scratch.get());
    if (!exists) return -1;
    if (!restricted) return recNo;
    if (!aView.FRecordBitmap.IsVisible(recNo - 1)) return -1;
    // Turns a bit into its rank among the set bits. With bits 1, 4 and 6 set, index entry 5 is bit
    // 4, the second one shown, and its number is 2. SetRecNo goes the opposite way.
    return bits.GetBitPositionByBitNo(recNo - 1) + 1;
  }
  if (!restricted) return GetPhysicalRecNo(session, aView.CurrentRecordID);
  const int64_t pos = RecordIDToPosition(aView.CurrentRecordID);
  if (!aView.FRecordBitmap.IsVisible(pos)) return -1;
  return bits.GetBitPositionByBitNo(pos) + 1;
}

void TQDBTableDataNavigation::SetRecNo(TQDBCursorView& aView, int64_t aRecNo) {
  assert(IsOpenView(aView));
  TLock lock(TableDataLock());
  const int32_t session = aView.SessionID();
  // Besides counting, this call brings a restricted view's bitmap up to date, which the lookups
  // below depend on. The mutex is recursive, so the nested lock is harmless.
  const int64_t count = GetRecordCount(aView);
  // A view without records keeps its position, flags and buffer. Otherwise the number is brought
  // into range: with 10 records, 25 becomes 10.
  if (count <= 0) return;
  if (aRecNo >= count) aRecNo = count;
  // Numbers below 1 name the first record, as the dataset's RecNo does.
  if (aRecNo < 1) aRecNo = 1;
  aView.FirstPosition = aView.LastPosition = false;
  const bool restricted = aView.IsViewRestricted();
  const TQDBBitsArray& bits = aView.FRecordBitmap.Bitmap();
  TQDBPageItemID id;
  if (aView.FIndexID >= 0)
    id = GetIndexRecordIDByRecNo(session, aView.FIndexID,
                                 restricted ? bits.GetBitNoByBitPosition(aRecNo - 1) + 1 : aRecNo);
  else
    id = restricted ? PositionToRecordID(bits.GetBitNoByBitPosition(aRecNo - 1))
                    : GetRecordIDByPhysicalRecNo(session, aRecNo);
  aView.CurrentRecordID = id;
  // The cached entry belongs to the position just left, so the next move must not continue from
  // it.
  aView.FIndexPositionCache.Clear();
  ReadRecord(aView, id, aView.FCurrentRecordBuffer.get());
}

// Finds the first record in index order that meets the condition against the view's key buffer and
// is shown by the view. Candidates are read into a separate buffer, so a search that fails leaves
// the current record and position as they were.
bool TQDBTableDataNavigation::FindKey(TQDBCursorView& aView, TQDBSearchCondition aSearchCondition) {
  assert(IsOpenView(aView));
  TLock lock(TableDataLock());
  if (aView.FIndexID < 0) QDBRaise(20258, SQDBNoActiveIndexIsSetForKey);
  const TQDBCursorIndexInfo* index = FindIndexInfo(aView.FIndexID);
  if (!index) QDBRaise(10324, SQDBCannotFindIndexByID, {aView.FIndexID});
  const int32_t session = aView.SessionID();
  const bool restricted = aView.IsViewRestricted();
  if (restricted) EnsureRecordBitmap(aView);

  const uint8_t* key = aView.FKeyBuffer.get();
  const int32_t keyFields = aView.FKeyFieldCount;
  TQDBPageItemID id;
  int64_t recNo = 0;
  bool found = false;
  // Without a condition the walk starts at entry 1 and every entry qualifies, so the answer is the
  // first visible record.
  if (aSearchCondition == scNone) {
    found = GetIndexEntryCount(session, index->IndexID) > 0;
    if (found) {
      recNo = 1;
      id = GetIndexRecordIDByRecNo(session, index->IndexID, 1);
    }
  } else {
    // The entry's number is needed only to ask the restricted view.
    found = FindIndexEntry(session, index->IndexID, true, aSearchCondition, key, keyFields, false, id,
                           restricted ? &recNo : nullptr);
  }
  // The entries that satisfy a condition form one run of the index; the
  // first of them that the view shows is the answer.
  auto buffer = aView.AllocateRecordBuffer();
  TQDBIndexPositionCache walkCache;
  // A search that had to compare full keys has read the record it found;
  // it is taken from there instead of being read again.
  bool preRead = found && aSearchCondition != scNone &&
                 TakeFoundRecord(id, buffer.get(), size_t(aView.FRecordBufferSize));
  while (found && (preRead || ReadRecord(aView, id, buffer.get()))) {
    // The record taken over belongs to the first candidate only; each later one is filled in by
    // the GetIndexRecord call.
    preRead = false;
    // For an equal search on 7 with entries 3 to 5 holding 7 and entry 3 hidden, entry 4 is the
    // answer. Were all three hidden, entry 6 with a larger key would end the search here instead
    // of the walk running through the index.
    if (!ConditionHolds(aSearchCondition, CompareKeyRecords(aView.FieldManager(), *index, buffer.get(), key, keyFields))) break;
    if (!restricted || aView.FRecordBitmap.IsVisible(recNo - 1)) {
      std::memcpy(aView.FCurrentRecordBuffer.get(), buffer.get(), size_t(aView.FRecordBufferSize));
      aView.CurrentRecordID = id;
      aView.FirstPosition = aView.LastPosition = false;
      aView.FIndexPositionCache.Clear();
      return true;
    }
    TQDBNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.IndexID = index->IndexID;
    info.RecordID = id;
    info.RecordBuffer = buffer.get();
    GetIndexRecord(session, info, walkCache);
    if (info.GetRecordResult != grrOK) break;
    id = info.RecordID;
    ++recNo;
  }
  return false;
}

// Searches by walking the view from its start with GetRecordBuffer, so order, range and filters
// apply and the search begins at the first record wherever the cursor stood. On success the cursor
// is already on the match.
bool TQDBTableDataNavigation::Locate(TQDBCursorView& aView, TQDBRecordCondition* aSearchExpression) {
  assert(IsOpenView(aView));
  TLock lock(TableDataLock());
  if (!aSearchExpression) QDBRaise(10272, SQDBNilPointerOccured);
  assert(aView.LCursor && "a searched view belongs to a cursor");
  // The walk moves the view itself, so both position and record buffer are kept for the case that
  // nothing matches. The buffer is copied back rather than read again, which returns the record
  // exactly as the cursor had it.
  const TQDBCursorPosition saved = aView.SavePosition();
  auto savedBuffer = aView.AllocateRecordBuffer();
  std::memcpy(savedBuffer.get(), aView.FCurrentRecordBuffer.get(), size_t(aView.FRecordBufferSize));
  aView.FirstPosition = true;
  aView.LastPosition = false;
  while (GetRecordBuffer(aView, grmNext) == grrOK)
    if (aSearchExpression->IsTrue(*aView.LCursor, aView.FCurrentRecordBuffer.get())) return true;
  aView.RestorePosition(saved);
  std::memcpy(aView.FCurrentRecordBuffer.get(), savedBuffer.get(), size_t(aView.FRecordBufferSize));
  aView.FIndexPositionCache.Clear();
  return false;
}

// Brings the view's own bitmap in line with a change by touching one bit instead of rebuilding.
// aStateBefore is the table state before that change.
void TQDBTableDataNavigation::RecordInserted(TQDBCursorView& aView, const TQDBPageItemID& aRecordID,
                                             const uint8_t* aRecordBuffer, int32_t aStateBefore) {
  TQDBRecordBitmap& bm = aView.FRecordBitmap;
  if (!bm.Active()) return;
  // A new index entry shifts the numbers of those after it: inserting at entry 3 turns the old
  // entry 3 into 4. One bit cannot express that, so an index-based bitmap is dropped.
  if (bm.IndexBased()) {
    bm.Disable();
    return;
  }
  // If the bitmap matched state 8 before the change and the table is now at 9, this bit was the
  // only difference and state 9 can be adopted. A bitmap still at 6 has missed other changes; it
  // keeps its old state and is rebuilt on next use. With DISTINCT the change can alter which
  // record stands for a combination, so the state is not adopted then either.
  const bool wasCurrent = bm.TableState() == aStateBefore;
  bm.SetVisible(RecordIDToPosition(aRecordID), IsRecordVisible(aView, aRecordBuffer));
  if (wasCurrent && aView.FDistinctFieldCount == 0) bm.AdoptTableState(GetTableState());
}

// An update is treated like an insert: the bit follows the view test on the new contents, so an
// edited record can enter or leave the view. In an index-based bitmap a changed key may move the
// entry, and the bitmap is dropped.
void TQDBTableDataNavigation::RecordUpdated(TQDBCursorView& aView, const TQDBPageItemID& aRecordID,
                                            const uint8_t* aRecordBuffer, int32_t aStateBefore) {
  RecordInserted(aView, aRecordID, aRecordBuffer, aStateBefore);
}

// Clears the bit without a view test, as there is no record left to test. The rules for
// index-based bitmaps and for adopting the state are those of RecordInserted.
void TQDBTableDataNavigation::RecordDeleted(TQDBCursorView& aView, const TQDBPageItemID& aRecordID,
                                            int32_t aStateBefore) {
  TQDBRecordBitmap& bm = aView.FRecordBitmap;
  if (!bm.Active()) return;
  if (bm.IndexBased()) {
    bm.Disable();
    return;
  }
  const bool wasCurrent = bm.TableState() == aStateBefore;
  bm.SetVisible(RecordIDToPosition(aRecordID), false);
  if (wasCurrent && aView.FDistinctFieldCount == 0) bm.AdoptTableState(GetTableState());
}

// ---------------------------------------------------------------------------
// Choosing how to scan.

TQDBScanChoice QDBChooseScan(const std::vector<TQDBScanSearchCondition>& aConditions,
                             const std::vector<const TQDBCursorIndexInfo*>& aIndexes,
                             const std::function<bool(int32_t aFieldNo)>& aIsAutoincField,
                             const std::function<int64_t(const TQDBScanSearchCondition* aStart,
                                                         const TQDBScanSearchCondition* aEnd)>& aApproxRange,
                             const TQDBScanFigures& aFigures) {
  // Gives null for an index not in the list; each step below then passes over conditions on it.
  auto indexOf = [&](int32_t aIndexID) -> const TQDBCursorIndexInfo* {
    for (const TQDBCursorIndexInfo* i : aIndexes)
      if (i && i->IndexID == aIndexID) return i;
    return nullptr;
  };
  const int32_t count = int32_t(aConditions.size());

  // 1. Equality on a single-column index that identifies one record.
  for (int32_t i = 0; i < count; ++i) {
    const TQDBScanSearchCondition& c = aConditions[size_t(i)];
    const TQDBCursorIndexInfo* index = indexOf(c.IndexID);
    // The first such condition is taken with cost 0, without comparing it to others. An index of
    // several columns does not qualify even when unique, and goes on to the cost comparison.
    if (c.Condition != scEqual || !index || index->Columns.size() != 1) continue;
    if (index->Unique || index->Primary || (aIsAutoincField && aIsAutoincField(index->Columns[0].FieldNo)))
      return {c.IndexID, {i}, 0};
  }

  // 2. The only index condition, when it is on the current index.
  std::vector<int32_t> indexConditions;
  // Conditions created from an expression are not counted here, but they still compete by cost in
  // step 3.
  for (int32_t i = 0; i < count; ++i)
    if (!aConditions[size_t(i)].CreatedFromExpression && indexOf(aConditions[size_t(i)].IndexID))
      indexConditions.push_back(i);
  if (indexConditions.size() == 1 && aConditions[size_t(indexConditions[0])].IndexID == aFigures.CurrentIndexID &&
      aFigures.CurrentIndexID >= 0)
    return {aFigures.CurrentIndexID, {indexConditions[0]}, 0};

  // 3. The cheapest condition, or range of two consecutive conditions, on
  // one index.
  const double d = aFigures.PageDataSize > 0 ? double(aFigures.PageDataSize) : 1.0;
  const double r = double(aFigures.DiskRecordSize);
  TQDBScanChoice best;
  best.Cost = std::numeric_limits<double>::infinity();
  auto consider = [&](int32_t aFirst, int32_t aSecond) {
    const TQDBScanSearchCondition& a = aConditions[size_t(aFirst)];
    const TQDBCursorIndexInfo* index = indexOf(a.IndexID);
    if (!index) return;
    const TQDBScanSearchCondition* b = aSecond >= 0 ? &aConditions[size_t(aSecond)] : nullptr;
    // Without an estimator each condition is assumed to keep all records, which makes an index
    // scan look as dear as it can be.
    const double n = double(aApproxRange ? aApproxRange(&a, b) : aFigures.RecordCount);
    const double e = double(index->EntrySize);
    const bool current = index->IndexID == aFigures.CurrentIndexID;
    const size_t used = b ? 2 : 1;
    // Cost is in pages: entries read, plus records read, plus the entries once more for an index
    // other than the current one. With 1000 records kept, 20-byte entries, 200-byte records and
    // 4000-byte pages, that is 5 + 50 + 5 = 60.
    double cost = n * e / d;
    if (aFigures.RecordTestRemains || aConditions.size() > used || !current) cost += n * r / d;
    if (!current) cost += n * e / d;
    // The comparison is strict, so of two equally cheap candidates the earlier in the list stays.
    if (cost < double(aFigures.RecordCount) && cost < best.Cost) {
      best.IndexID = index->IndexID;
      best.ConditionNumbers = b ? std::vector<int32_t>{aFirst, aSecond} : std::vector<int32_t>{aFirst};
      best.Cost = cost;
    }
  };
  for (int32_t i = 0; i < count; ++i) {
    if (aConditions[size_t(i)].Condition == scNone) continue;
    consider(i, -1);
    // Only neighbours in the list are joined into a range, in either order. A lower and an upper
    // bound with another condition between them are weighed separately, and an equality is never
    // paired.
    if (i + 1 < count) {
      const TQDBScanSearchCondition& a = aConditions[size_t(i)];
      const TQDBScanSearchCondition& b = aConditions[size_t(i + 1)];
      if (a.IndexID == b.IndexID && ((IsLowerBound(a.Condition) && IsUpperBound(b.Condition)) ||
                                     (IsUpperBound(a.Condition) && IsLowerBound(b.Condition))))
        consider(i, i + 1);
    }
  }

  // 4. The full scan when it is not dearer.
  const double rest = double(aFigures.RecordCount - aFigures.ApproxCurrentRecNo);
  // Without a current index the rest of the table is counted in pages, along an index as one unit
  // per record. For 9000 remaining records of 200 bytes and 4000-byte pages that is 450 against
  // 9000, so a view along an index turns to an index scan sooner.
  const double full = aFigures.CurrentIndexID < 0 ? rest * r / d : rest;
  // A tie goes to the full scan. Index -1 with no condition numbers is what BuildFromIndexScan
  // takes as the sign to leave the walk to BuildRecordBitmap.
  if (best.IndexID < 0 || full <= best.Cost) return {-1, {}, full};
  return best;
}
