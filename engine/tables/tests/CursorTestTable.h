// A table held in memory that answers the table data primitives exactly as
// the stored record manager and index manager define them: records in
// pages of three slots (lowest free slot first, empty pages dropped),
// physical positions PageNo x 3 + slot, indexes ordered by key and then
// record id, index navigation that re-reads the current record and falls
// back to the closest entry when it is gone. The cursor rules under test
// run on top of it unchanged.
#pragma once

#include <algorithm>
#include <map>
#include <optional>

#include "QDBConst.h"
#include "QDBCursor.h"
#include "QDBExcept.h"

// Only records are stored. Index order is worked out from Pages on each call through Entries, so
// Add, Update and Delete have no index upkeep to do. Set Defs and call Init before adding records
// or using an index.
class TNavTestTable : public TQDBTableDataNavigation {
public:
  // Slots per page. Add uses it to size pages and the position methods use it for their
  // arithmetic, so the two always agree.
  static constexpr int32_t M = 3;

  TQDBFieldDefs Defs;
  std::unique_ptr<TQDBBaseFieldManager> Fields;
  int32_t RecordSize = 0;
  // Keyed by page number, so walking the map gives physical order. An empty optional is a free
  // slot. Each page kept here has M slots and at least one record, because Delete erases a page
  // with its last record.
  std::map<int32_t, std::vector<std::optional<std::vector<uint8_t>>>> Pages;
  std::vector<TQDBCursorIndexInfo> Indexes;
  int64_t Count = 0;
  // Goes up by one with each successful Add, Update or Delete and never down, so an unchanged
  // value means unchanged records.
  int32_t State = 0;
  // The methods here do not take this lock themselves; TableDataLock hands it to the caller.
  std::recursive_mutex Mutex;

  // Offsets come first, since the record size is read from the definitions afterwards. The field
  // manager gets the address of Defs, so Defs must not be replaced by another object later.
  void Init() {
    Defs.RecalcFieldOffsets();
    Fields = std::make_unique<TQDBBaseFieldManager>(&Defs);
    Fields->InitLastAutoIncValues();
    RecordSize = int32_t(Defs.GetMemoryRecordBufferSize());
  }

  // Ids follow the order of creation: 1000, 1001 and so on. Uniqueness is only recorded for the
  // cursor to read; Add and Update do not compare keys. An index added late still covers earlier
  // records, as Entries sorts whatever is stored.
  int32_t AddIndex(const std::string& aName, std::vector<TQDBCursorKeyColumn> aColumns, bool aUnique = false) {
    TQDBCursorIndexInfo info;
    info.IndexID = 1000 + int32_t(Indexes.size());
    info.Name = aName;
    info.Columns = std::move(aColumns);
    info.Unique = aUnique;
    info.EntrySize = 30;
    Indexes.push_back(info);
    return info.IndexID;
  }

  std::vector<uint8_t> NewRecord() const {
    std::vector<uint8_t> r(size_t(RecordSize), 0);
    for (int32_t i = 0; i < Defs.Count(); ++i) SetNull(true, uint32_t(i), r.data());
    return r;
  }

  // Record operations as the stored table performs them.
  TQDBPageItemID Add(const uint8_t* aRecord) {
    int32_t page = -1;
    // Pages are visited in ascending order, so the lowest page with a free slot wins. If page 1 is
    // full and page 2 lacks only slot 1, the new record gets page 2, slot 1.
    for (auto& [no, slots] : Pages)
      if (std::any_of(slots.begin(), slots.end(), [](auto& s) { return !s; })) {
        page = no;
        break;
      }
    if (page < 0) {
      // Numbering starts at 1 and continues from the highest page present. With pages 1 and 3 full
      // and page 2 dropped, the next is 4; had page 3 been the one dropped, 3 would be used again.
      page = Pages.empty() ? 1 : Pages.rbegin()->first + 1;
      Pages[page].resize(M);
    }
    auto& slots = Pages[page];
    // The search needs no bound because the chosen page has at least one free slot.
    uint16_t slot = 0;
    while (slots[slot]) ++slot;
    slots[slot] = std::vector<uint8_t>(aRecord, aRecord + RecordSize);
    ++Count;
    ++State;
    return {page, slot};
  }
  bool Update(const TQDBPageItemID& aID, const uint8_t* aRecord) {
    // Slot gives null when the page or slot number does not exist and an empty optional when the
    // slot is free; both mean there is no record, and State stays as it was.
    auto* s = Slot(aID);
    if (!s || !*s) return false;
    *s = std::vector<uint8_t>(aRecord, aRecord + RecordSize);
    ++State;
    return true;
  }
  bool Delete(const TQDBPageItemID& aID) {
    auto* s = Slot(aID);
    if (!s || !*s) return false;
    s->reset();
    --Count;
    ++State;
    // Dropping the emptied page destroys the slot that s points to, so s must not be used after
    // this.
    auto& slots = Pages[aID.PageNo];
    if (std::none_of(slots.begin(), slots.end(), [](auto& x) { return bool(x); })) Pages.erase(aID.PageNo);
    return true;
  }

  // --- primitives ---
  std::recursive_mutex& TableDataLock() override { return Mutex; }
  int64_t GetStoredRecordCount(int32_t) override { return Count; }
  int32_t GetTableState() override { return State; }

  void GetPhysicalRecord(int32_t, TQDBNavigationInfo& aInfo) override {
    // This result stands for requests that no branch below answers, such as grmCurrent on a
    // deleted record or at either end position.
    aInfo.GetRecordResult = grrError;
    std::optional<TQDBPageItemID> found;
    // An empty table reports grrEOF in every mode, grmPrior included. Unlike GetIndexRecord, this
    // method leaves the position flags alone when it finds nothing.
    if (Count == 0) {
      aInfo.GetRecordResult = grrEOF;
      return;
    }
    if (aInfo.FirstPosition) {
      if (aInfo.GetRecordMode == grmPrior) aInfo.GetRecordResult = grrBOF;
      if (aInfo.GetRecordMode != grmNext) return;
      // No stored page has a number below 1, so a start at page -1 precedes every record;
      // INT32_MAX plays the same part at the other end.
      found = FirstFrom({-1, 0}, true);
    } else if (aInfo.LastPosition) {
      if (aInfo.GetRecordMode == grmNext) aInfo.GetRecordResult = grrEOF;
      if (aInfo.GetRecordMode != grmPrior) return;
      found = FirstFrom({INT32_MAX, 0}, false);
    } else if (aInfo.GetRecordMode == grmCurrent) {
      auto* s = Slot(aInfo.RecordID);
      if (s && *s) found = aInfo.RecordID;
    } else {
      // The start id need not exist any more. With slots 0 and 2 of page 1 filled and slot 1
      // deleted, going on from slot 1 finds slot 2 and going back finds slot 0.
      found = FirstFrom(aInfo.RecordID, aInfo.GetRecordMode == grmNext);
      if (!found) aInfo.GetRecordResult = aInfo.GetRecordMode == grmNext ? grrEOF : grrBOF;
    }
    if (!found) return;
    Deliver(*found, aInfo);
  }

  void GetIndexRecord(int32_t, TQDBNavigationInfo& aInfo, TQDBIndexPositionCache& aCache) override {
    // Index navigation only steps between entries, so a request for the current record is rejected
    // before any lookup. IndexID must be one that AddIndex returned.
    if (aInfo.GetRecordMode == grmCurrent) QDBRaise(20053, SQDBInvalidGetRecordModeForIndex);
    const TQDBCursorIndexInfo& index = *FindIndexInfo(aInfo.IndexID);
    auto entries = Entries(index);
    const bool next = aInfo.GetRecordMode == grmNext;
    int64_t pos;
    if (aInfo.FirstPosition) {
      pos = next ? 0 : -1;
    } else if (aInfo.LastPosition) {
      pos = next ? int64_t(entries.size()) : int64_t(entries.size()) - 1;
    } else {
      auto* s = Slot(aInfo.RecordID);
      // The stored key is preferred, so after an update the step starts from the record's new
      // place. For a deleted record the key comes from RecordBuffer, which must then still hold
      // its last contents.
      const uint8_t* key = (s && *s) ? (*s)->data() : aInfo.RecordBuffer;
      bool exists = false;
      // If the record sits at index 2, next leads to 3 and prior to 1. If it is gone and two
      // entries sort below it, next leads to 2 and prior to 1.
      const int64_t at = Rank(index, entries, key, aInfo.RecordID, exists);
      // at = entries lower than (key, id); a vanished record's neighbours
      // are the entries around that point.
      pos = exists ? (next ? at + 1 : at - 1) : (next ? at : at - 1);
    }
    // On an empty index prior ends here with -1, while next gets 0 or more and ends in the grrEOF
    // branch.
    if (pos < 0) {
      aInfo.GetRecordResult = grrBOF;
      aInfo.FirstPosition = true;
      aInfo.LastPosition = false;
      return;
    }
    if (pos >= int64_t(entries.size())) {
      aInfo.GetRecordResult = grrEOF;
      aInfo.LastPosition = true;
      aInfo.FirstPosition = false;
      return;
    }
    Deliver(entries[size_t(pos)], aInfo);
    // The cache is only written here, and only after a record was delivered; the position itself
    // is always worked out afresh.
    aCache.Position = pos;
    aCache.IndexID = index.IndexID;
    aCache.RecordID = entries[size_t(pos)];
    aCache.TableState = State;
  }

  // One more than the highest possible position: with page 2 last, (2 + 1) x 3 = 9, for positions
  // 0 to 8. Positions 0 to 2 hold no record, as pages start at 1. An empty table still reports 1.
  int64_t GetPhysicalPositionCount(int32_t) override { return Pages.empty() ? 1 : (int64_t(Pages.rbegin()->first) + 1) * M; }
  // Page 2, slot 1 becomes 2 x 3 + 1 = 7, and PositionToRecordID turns 7 back into 7 / 3 = 2 and 7
  // % 3 = 1. Neither checks that a record is there.
  int64_t RecordIDToPosition(const TQDBPageItemID& aID) override { return int64_t(aID.PageNo) * M + aID.PageItemNo; }
  TQDBPageItemID PositionToRecordID(int64_t aPosition) override {
    return {int32_t(aPosition / M), uint16_t(aPosition % M)};
  }
  // Counts from 1 in physical order; -1 means the id holds no record.
  int64_t GetPhysicalRecNo(int32_t, const TQDBPageItemID& aID) override {
    int64_t n = 0;
    for (auto& id : AllIDs()) {
      ++n;
      if (id == aID) return n;
    }
    return -1;
  }
  TQDBPageItemID GetRecordIDByPhysicalRecNo(int32_t, int64_t aRecNo) override {
    auto ids = AllIDs();
    if (aRecNo < 1 || aRecNo > int64_t(ids.size())) QDBRaise(20113, SQDBCannotSetRecNoGreaterThanRecordCount);
    return ids[size_t(aRecNo - 1)];
  }
  // Gives the same figure for every id, so it serves only as a rough estimate.
  int64_t GetApproximateRecNo(int32_t, const TQDBPageItemID&) override { return Count / 2; }

  // The pointer leads into the Indexes vector, so a later AddIndex can invalidate it. Unknown ids
  // give null.
  const TQDBCursorIndexInfo* FindIndexInfo(int32_t aIndexID) override {
    for (auto& i : Indexes)
      if (i.IndexID == aIndexID) return &i;
    return nullptr;
  }
  int32_t FindIndexIDByName(const std::string& aName) override {
    for (auto& i : Indexes)
      if (QDBSameName(i.Name, aName)) return i.IndexID;
    return -1;
  }
  std::vector<int32_t> GetIndexIDs() override {
    std::vector<int32_t> ids;
    for (auto& i : Indexes) ids.push_back(i.IndexID);
    return ids;
  }
  // Each record has exactly one entry in each index, whatever its key, so the record count is the
  // answer.
  int64_t GetIndexEntryCount(int32_t, int32_t) override { return Count; }
  int64_t GetIndexRecNo(int32_t, int32_t aIndexID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID,
                        bool& aExists) override {
    const TQDBCursorIndexInfo& index = *FindIndexInfo(aIndexID);
    auto entries = Entries(index);
    // Rank counts from 0 and record numbers from 1. For a record not in the index this is the
    // number it would have, with aExists false.
    return Rank(index, entries, aRecordBuffer, aRecordID, aExists) + 1;
  }
  TQDBPageItemID GetIndexRecordIDByRecNo(int32_t, int32_t aIndexID, int64_t aRecNo) override {
    auto entries = Entries(*FindIndexInfo(aIndexID));
    if (entries.empty()) QDBRaise(20074, SQDBCannotRetrieveRecordFromEmptyIndex);
    if (aRecNo < 1 || aRecNo > int64_t(entries.size())) QDBRaise(20075, SQDBCannotSetRecNoGreaterThanRecordCount);
    return entries[size_t(aRecNo - 1)];
  }
  // Scans in index order, keeping the first match if aFirst is set and otherwise the last. For
  // keys 10, 20, 20, 30 and a search for 20, scEqual gives record number 2 or 3, and scLower with
  // aFirst false gives 1. Without a match both outputs stay unchanged.
  bool FindIndexEntry(int32_t, int32_t aIndexID, bool aFirst, TQDBSearchCondition aCondition,
                      const uint8_t* aKeyRecordBuffer, int32_t aKeyFieldCount, bool aPartialKey,
                      TQDBPageItemID& aRecordID, int64_t* aRecNo) override {
    const TQDBCursorIndexInfo& index = *FindIndexInfo(aIndexID);
    auto entries = Entries(index);
    std::optional<size_t> hit;
    for (size_t i = 0; i < entries.size(); ++i) {
      const int c = CompareKeyRecords(*Fields, index, Record(entries[i]), aKeyRecordBuffer, aKeyFieldCount, aPartialKey);
      const bool ok = aCondition == scEqual          ? c == 0
                      : aCondition == scLower        ? c < 0
                      : aCondition == scGreater      ? c > 0
                      : aCondition == scLowerEqual   ? c <= 0
                      : aCondition == scGreaterEqual ? c >= 0
                                                     : true;
      if (!ok) continue;
      hit = i;
      if (aFirst) break;
    }
    if (!hit) return false;
    aRecordID = entries[*hit];
    if (aRecNo) *aRecNo = int64_t(*hit) + 1;
    return true;
  }
  int32_t DiskRecordSize() override { return int32_t(Defs.GetDiskRecordBufferSize()); }
  int32_t PageDataSize() override { return 4056; }

  // The slot must hold a record. The pointer is good until that record is updated or deleted.
  const uint8_t* Record(const TQDBPageItemID& aID) { return (*Slot(aID))->data(); }

private:
  std::optional<std::vector<uint8_t>>* Slot(const TQDBPageItemID& aID) {
    auto it = Pages.find(aID.PageNo);
    if (it == Pages.end() || aID.PageItemNo >= it->second.size()) return nullptr;
    return &it->second[aID.PageItemNo];
  }
  std::vector<TQDBPageItemID> AllIDs() {
    std::vector<TQDBPageItemID> ids;
    for (auto& [no, slots] : Pages)
      for (uint16_t s = 0; s < slots.size(); ++s)
        if (slots[s]) ids.push_back({no, s});
    return ids;
  }
  // The comparison is strict in both directions, so aFrom itself is never returned.
  std::optional<TQDBPageItemID> FirstFrom(const TQDBPageItemID& aFrom, bool aForward) {
    auto ids = AllIDs();
    if (aForward) {
      for (auto& id : ids)
        if (aFrom < id) return id;
    } else {
      for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (*it < aFrom) return *it;
    }
    return std::nullopt;
  }
  // Clearing both flags makes the next step start from RecordID instead of an end of the table. A
  // null RecordBuffer is allowed and yields only the id.
  void Deliver(const TQDBPageItemID& aID, TQDBNavigationInfo& aInfo) {
    if (aInfo.RecordBuffer) std::copy_n(Record(aID), RecordSize, aInfo.RecordBuffer);
    aInfo.RecordID = aID;
    aInfo.FirstPosition = aInfo.LastPosition = false;
    aInfo.GetRecordResult = grrOK;
  }
  int Compare(const TQDBCursorIndexInfo& aIndex, const uint8_t* aKey1, const TQDBPageItemID& aID1,
              const uint8_t* aKey2, const TQDBPageItemID& aID2) {
    // Equal keys are ordered by record id, so two different records never compare as equal and
    // duplicates keep a fixed order.
    const int c = CompareKeyRecords(*Fields, aIndex, aKey1, aKey2, int32_t(aIndex.Columns.size()));
    if (c != 0) return c;
    return aID1 < aID2 ? -1 : (aID2 < aID1 ? 1 : 0);
  }
  std::vector<TQDBPageItemID> Entries(const TQDBCursorIndexInfo& aIndex) {
    auto ids = AllIDs();
    std::stable_sort(ids.begin(), ids.end(), [&](auto& a, auto& b) {
      return Compare(aIndex, Record(a), a, Record(b), b) < 0;
    });
    return ids;
  }
  // aExists needs both key and id to match: an outdated key for a record that is still stored
  // gives false, and the result is then the place where that key would go.
  int64_t Rank(const TQDBCursorIndexInfo& aIndex, const std::vector<TQDBPageItemID>& aEntries, const uint8_t* aKey,
               const TQDBPageItemID& aID, bool& aExists) {
    int64_t lower = 0;
    aExists = false;
    for (auto& e : aEntries) {
      const int c = Compare(aIndex, Record(e), e, aKey, aID);
      if (c < 0) ++lower;
      if (c == 0) aExists = true;
    }
    return lower;
  }
};
