// Memory tables and what they share with temporary tables (see
// QDBMemEngine.h).
#include "QDBMemEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBStreams.h"

// ---------------------------------------------------------------------------
// Memory pages

TQDBMemoryPageManager::TQDBMemoryPageManager(uint16_t aPageSize) { SetPageGeometry(aPageSize); }

TQDBMemoryPageManager::~TQDBMemoryPageManager() = default;

// Takes the lowest free page number. Numbers below FFirstFreeHint are in use, so the search can
// start there. With pages 0 to 4 in use, removing page 2 sets the hint to 2; the next call takes
// 2, and the one after skips 3 and 4 and takes 5.
void TQDBMemoryPageManager::InternalAddPage(TQDBPage* aPage) {
  size_t no = size_t(FFirstFreeHint);
  while (no < FAllocatedPageMap.size() && FAllocatedPageMap[no]) ++no;
  if (no == FAllocatedPageMap.size()) {
    // The map and the block pointers grow together, since both are indexed by the same page
    // number.
    FAllocatedPageMap.resize(no + size_t(FAllocateBy), false);
    FDataPtrs.resize(FAllocatedPageMap.size());
  }
  FFirstFreeHint = int32_t(no) + 1;
  // A free number whose block is still there was never released: handing
  // it out would give two pages one block.
  if (FDataPtrs[no]) QDBRaise(20037, SQDBPageAllocationNotReleased);
  FDataPtrs[no] = QDBMakeBuffer(FPageSize);
  FAllocatedPageMap[no] = true;
  ++FAllocatedPageCount;
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, int32_t(no));
  aPage->SetPageNo(int32_t(no));
}

// Ignores a number that is not in use. The block is released at once and the number becomes
// available to InternalAddPage. When the highest page goes, FLastAllocatedPageNo moves down past
// other free numbers, to -1 if no page is left.
void TQDBMemoryPageManager::InternalRemovePage(int32_t aPageNo) {
  if (!IsAllocated(aPageNo)) return;
  FAllocatedPageMap[size_t(aPageNo)] = false;
  FDataPtrs[size_t(aPageNo)].reset();
  --FAllocatedPageCount;
  FFirstFreeHint = std::min(FFirstFreeHint, aPageNo);
  while (FLastAllocatedPageNo >= 0 && !FAllocatedPageMap[size_t(FLastAllocatedPageNo)]) --FLastAllocatedPageNo;
}

// Copies the block into the page's own buffer, so later changes to that buffer reach the store
// only through InternalWritePage. A page not in use gives false here, while writing one raises an
// error.
bool TQDBMemoryPageManager::InternalReadPage(TQDBPage* aPage) {
  if (!IsAllocated(aPage->PageNo())) return false;
  std::memcpy(aPage->PageBuffer(), FDataPtrs[size_t(aPage->PageNo())].get(), FPageSize);
  return true;
}

void TQDBMemoryPageManager::InternalWritePage(TQDBPage* aPage) {
  if (!IsAllocated(aPage->PageNo())) QDBRaise(20064, "Invalid page number");
  std::memcpy(FDataPtrs[size_t(aPage->PageNo())].get(), aPage->PageBuffer(), FPageSize);
}

// Writes the page size, the page count, a bitmap of the pages in use, and then those pages in
// number order. A count of 10 gives a head of 8 + 2 bytes, where page 9 is bit 1 of the second map
// byte. Free numbers take a bit but no page data, so page numbers survive a save and load.
void TQDBMemoryPageManager::SaveToStream(TQDBStream* aStream) {
  const int32_t count = FLastAllocatedPageNo + 1;
  std::vector<uint8_t> head(8 + (size_t(count) + 7) / 8, 0);
  QDBPutI32(head.data(), FPageSize);
  QDBPutI32(head.data() + 4, count);
  for (int32_t i = 0; i < count; ++i)
    if (FAllocatedPageMap[size_t(i)]) head[8 + size_t(i) / 8] |= uint8_t(1u << (i % 8));
  auto put = [&](const void* aData, size_t aSize) {
    if (aStream->Write(aData, int64_t(aSize)) != int64_t(aSize))
      QDBRaise(10147, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
               {aStream->GetPosition(), aStream->GetSize(), int64_t(aSize), int64_t(0)});
  };
  put(head.data(), head.size());
  for (int32_t i = 0; i < count; ++i)
    if (FAllocatedPageMap[size_t(i)]) put(FDataPtrs[size_t(i)].get(), FPageSize);
}

// Reads what SaveToStream wrote. The present pages are freed first, so a failed load does not
// bring them back. A page size other than this manager's, a negative count or a short read raises
// 20189.
void TQDBMemoryPageManager::LoadFromStream(TQDBStream* aStream) {
  FreeAllPages();
  auto get = [&](void* aData, size_t aSize) {
    if (aStream->Read(aData, int64_t(aSize)) != int64_t(aSize)) QDBRaise(20189, SQDBTableFileDecompressionError);
  };
  uint8_t head[8];
  get(head, sizeof head);
  const int32_t pageSize = QDBGetI32(head), count = QDBGetI32(head + 4);
  if (pageSize != FPageSize || count < 0) QDBRaise(20189, SQDBTableFileDecompressionError);
  std::vector<uint8_t> map((size_t(count) + 7) / 8);
  get(map.data(), map.size());
  // The new state is built in locals and moved into the fields after the last page has been read,
  // so a stream that ends early leaves no half-filled map behind.
  std::vector<bool> allocated(static_cast<size_t>(count), false);
  std::vector<TQDBMemPtr> data(static_cast<size_t>(count));
  int32_t used = 0, last = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (!(map[size_t(i) / 8] & (1u << (i % 8)))) continue;
    data[size_t(i)] = QDBMakeBuffer(FPageSize);
    get(data[size_t(i)].get(), FPageSize);
    allocated[size_t(i)] = true;
    ++used;
    last = i;
  }
  FAllocatedPageMap = std::move(allocated);
  FDataPtrs = std::move(data);
  FAllocatedPageCount = used;
  FLastAllocatedPageNo = last;
  // The loaded map may have gaps, so the next allocation searches from page 0.
  FFirstFreeHint = 0;
}

// ---------------------------------------------------------------------------
// Memory records

namespace {
// Zero bits of each byte value: live slots of one byte of delete flags.
struct TZeroBitCounts {
  // A flag byte of 0xF8 has three zero bits, so its entry is 3; 0xFF gives 0, a byte without live
  // slots.
  uint8_t Count[256];
  TZeroBitCounts() {
    for (int v = 0; v < 256; ++v) {
      int n = 0;
      for (int b = 0; b < 8; ++b) n += (v >> b) & 1 ? 0 : 1;
      Count[v] = uint8_t(n);
    }
  }
};
const TZeroBitCounts kZeroBits;
}  // namespace

// A record size of zero is refused because slots are found by multiplying by it. The growth step
// is at least 1, so a successful Grow adds room.
TQDBMemoryRecordManager::TQDBMemoryRecordManager(uint32_t aRecordBufferSize, const TQDBFieldDefs* aFieldDefs,
                                                 int32_t aAllocRecordsBy)
    : LFieldDefs(aFieldDefs), FAllocRecordsBy(std::max(aAllocRecordsBy, 1)) {
  if (aRecordBufferSize == 0) QDBRaise(10011, SQDBInvalidRecordSize);
  RecordBufferSize = aRecordBufferSize;
}

TQDBMemoryRecordManager::~TQDBMemoryRecordManager() = default;

// The range test comes first, so slot numbers outside the buffer simply read as not live. A set
// flag means the slot was deleted or has not been used yet.
bool TQDBMemoryRecordManager::IsLive(int32_t aSlot) const {
  return aSlot >= 0 && aSlot < FAllocatedRecordCount && !(FDeleteFlagBuffer[size_t(aSlot) / 8] & (1u << (aSlot % 8)));
}

// Prepares both new buffers completely before it replaces the old ones, so a failed allocation
// returns false with the records untouched. New slots start with their flags set, which means not
// live.
bool TQDBMemoryRecordManager::Grow() {
  try {
    const int32_t newCount = FAllocatedRecordCount + FAllocRecordsBy;
    TQDBMemPtr records = QDBMakeBuffer(size_t(newCount) * RecordBufferSize);
    const size_t flagBytes = (size_t(newCount) + 7) / 8, oldFlagBytes = (size_t(FAllocatedRecordCount) + 7) / 8;
    TQDBMemPtr flags = QDBMakeBuffer(flagBytes);
    std::memset(flags.get(), 0xFF, flagBytes);
    if (FAllocatedRecordCount > 0) {
      std::memcpy(records.get(), FRecordBuffer.get(), size_t(FAllocatedRecordCount) * RecordBufferSize);
      // Flags are copied in whole bytes: with 10 old slots, two bytes are copied, and slots 10 to
      // 15 of the second byte are then marked as not live.
      std::memcpy(flags.get(), FDeleteFlagBuffer.get(), oldFlagBytes);
      // The last old byte may hold flags of slots that did not exist yet.
      for (int32_t s = FAllocatedRecordCount; s < int32_t(oldFlagBytes * 8); ++s) flags[size_t(s) / 8] |= uint8_t(1u << (s % 8));
    }
    FRecordBuffer = std::move(records);
    FDeleteFlagBuffer = std::move(flags);
    FAllocatedRecordCount = newCount;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const EQDBException&) {
    return false;
  }
}

// Shared by adding and updating. The slot must lie inside the allocated buffer; its delete flag is
// left to the caller.
void TQDBMemoryRecordManager::CopyIn(int32_t aSlot, const uint8_t* aRecordBuffer) {
  uint8_t* slot = FRecordBuffer.get() + size_t(aSlot) * RecordBufferSize;
  std::memcpy(slot, aRecordBuffer, RecordBufferSize);
  // A stored record names its BLOB values by location only: cache
  // references belong to the record buffer they were loaded for.
  if (LFieldDefs)
    for (int32_t f = 0; f < LFieldDefs->Count(); ++f)
      if (QDBIsBlobFieldType((*LFieldDefs)[f].BaseFieldType)) QDBSetBlobCacheRef(slot + (*LFieldDefs)[f].MemoryOffset, 0);
}

// Keeps the buffers for reuse and marks the slots as free. The next record gets slot 0 again, so
// record IDs handed out earlier no longer identify the same records.
void TQDBMemoryRecordManager::Empty(int32_t) {
  if (FDeleteFlagBuffer) std::memset(FDeleteFlagBuffer.get(), 0xFF, (size_t(FAllocatedRecordCount) + 7) / 8);
  RecordCount = 0;
  FFirstRecordID = FLastRecordID = 0;
  FNoRecordsDeleted = true;
  ++TableState;
}

// Appends after the last live slot, so slot order is insertion order and gaps in the middle are
// not filled. With slots 0 to 4 live, deleting 2 makes the next record take 5, but deleting 4
// makes it take 4 again. Returns false when memory runs out.
bool TQDBMemoryRecordManager::AddRecord(int32_t, const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) {
  if (!aRecordBuffer) return false;
  const int32_t slot = RecordCount == 0 ? 0 : FLastRecordID + 1;
  if (slot < 0) return false;
  if (slot >= FAllocatedRecordCount && !Grow()) return false;
  CopyIn(slot, aRecordBuffer);
  FDeleteFlagBuffer[size_t(slot) / 8] &= uint8_t(~(1u << (slot % 8)));
  if (RecordCount == 0) FFirstRecordID = slot;
  FLastRecordID = slot;
  ++RecordCount;
  ++TableState;
  // The slot number serves as the page number of the ID, and the item number is 0; the other
  // methods refuse IDs with another item number.
  aRecordID = {slot, 0};
  return true;
}

// Overwrites the record in place, so its ID and its place in the order stay the same. Returns
// false for an ID that names no live slot.
bool TQDBMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID) {
  if (!aRecordBuffer || aRecordID.PageItemNo != 0 || !IsLive(aRecordID.PageNo)) return false;
  CopyIn(aRecordID.PageNo, aRecordBuffer);
  ++TableState;
  return true;
}

// Marks the slot as deleted without moving other records, so their IDs stay valid. Returns false
// if the record is already gone.
bool TQDBMemoryRecordManager::DeleteRecord(int32_t, const TQDBPageItemID& aRecordID) {
  const int32_t slot = aRecordID.PageNo;
  if (RecordCount == 0 || aRecordID.PageItemNo != 0 || slot < FFirstRecordID || slot > FLastRecordID || !IsLive(slot))
    return false;
  FDeleteFlagBuffer[size_t(slot) / 8] |= uint8_t(1u << (slot % 8));
  --RecordCount;
  if (RecordCount == 0) {
    FFirstRecordID = FLastRecordID = 0;
  } else {
    // The ends must stay on live slots. With 0, 1 and 2 used and 1 already deleted, deleting 0
    // moves the first ID to 2. The loops end because RecordCount above zero means a live slot
    // remains.
    if (slot == FFirstRecordID)
      while (!IsLive(FFirstRecordID)) ++FFirstRecordID;
    if (slot == FLastRecordID)
      while (!IsLive(FLastRecordID)) --FLastRecordID;
  }
  // Ends the shortcut that treats slot number plus one as the record number. Empty turns it on
  // again.
  FNoRecordsDeleted = false;
  ++TableState;
  return true;
}

// Finds the nearest live slot strictly after aPosition, or -1. Starting no lower than the first
// live slot lets a position of -1 stand for "before the beginning". In an empty table slot 0 is
// tested, is not live, and the answer is -1.
int64_t TQDBMemoryRecordManager::NextLive(int64_t aPosition) const {
  for (int64_t s = std::max<int64_t>(aPosition + 1, FFirstRecordID); s <= FLastRecordID; ++s)
    if (IsLive(int32_t(s))) return s;
  return -1;
}

// The mirror of NextLive: strictly before aPosition, starting no higher than the last live slot,
// or -1.
int64_t TQDBMemoryRecordManager::PriorLive(int64_t aPosition) const {
  for (int64_t s = std::min<int64_t>(aPosition - 1, FLastRecordID); s >= FFirstRecordID; --s)
    if (IsLive(int32_t(s))) return s;
  return -1;
}

// Makes no check that the slot is live; the caller passes a position it has already found.
void TQDBMemoryRecordManager::CopyRecord(int64_t aPosition, uint8_t* aBuffer) {
  std::memcpy(aBuffer, RecordData(int32_t(aPosition)), RecordBufferSize);
}

// Counts live slots from 0 through aSlot inclusive, which is the 1-based record number of a live
// aSlot. For aSlot 10 it takes byte 0 from the table and tests slots 8, 9 and 10 one by one.
// Without deletions the slots have no gaps, so the count is aSlot + 1.
int64_t TQDBMemoryRecordManager::LiveSlotsUpTo(int32_t aSlot) const {
  if (FNoRecordsDeleted) return int64_t(aSlot) + 1;
  int64_t n = 0;
  const size_t fullBytes = (size_t(aSlot) + 1) / 8;
  for (size_t b = 0; b < fullBytes; ++b) n += kZeroBits.Count[FDeleteFlagBuffer[b]];
  for (int32_t s = int32_t(fullBytes * 8); s <= aSlot; ++s) n += IsLive(s) ? 1 : 0;
  return n;
}

// Gives the 1-based number of the record in slot order, or -1 for an ID that is not live.
int64_t TQDBMemoryRecordManager::GetRecNo(const TQDBPageItemID& aRecordID) const {
  if (aRecordID.PageItemNo != 0 || !IsLive(aRecordID.PageNo)) return -1;
  return LiveSlotsUpTo(aRecordID.PageNo);
}

// The inverse of GetRecNo. The range check is also what lets the searches below end: they have no
// bound of their own and rely on the wanted record existing.
TQDBPageItemID TQDBMemoryRecordManager::GetRecordIDByRecNo(int64_t aRecNo) const {
  if (aRecNo < 1 || aRecNo > RecordCount) QDBRaise(20113, SQDBCannotSetRecNoGreaterThanRecordCount);
  if (FNoRecordsDeleted) return {int32_t(aRecNo - 1), 0};
  // Skips whole flag bytes while the wanted record lies beyond them. If byte 0 has 5 live slots
  // and aRecNo is 7, seen becomes 5 and the second live slot of byte 1 is the answer. For aRecNo 5
  // the search stays in byte 0.
  int64_t seen = 0;
  size_t b = 0;
  while (seen + kZeroBits.Count[FDeleteFlagBuffer[b]] < aRecNo) seen += kZeroBits.Count[FDeleteFlagBuffer[b++]];
  for (int32_t s = int32_t(b * 8);; ++s)
    if (IsLive(s) && ++seen == aRecNo) return {s, 0};
}

// ---------------------------------------------------------------------------
// Navigation over numbered records

void TQDBNumberedRecordManager::GetRecordBuffer(int32_t, TQDBNavigationInfo& aInfo) {
  // Common exit for the cases below. A position of -1 becomes beginning-of-file when moving back
  // and end-of-file otherwise. The record is copied only if the caller gave a buffer, and an error
  // leaves the position flags as they were.
  auto answer = [&](TQDBGetRecordResult aResult, int64_t aPosition) {
    if (aResult == grrOK && aPosition < 0) aResult = aInfo.GetRecordMode == grmPrior ? grrBOF : grrEOF;
    if (aResult == grrOK) {
      aInfo.RecordID = GetRecordIDByPosition(aPosition);
      if (aInfo.RecordBuffer) CopyRecord(aPosition, aInfo.RecordBuffer);
    }
    aInfo.GetRecordResult = aResult;
    if (aResult != grrError) {
      aInfo.FirstPosition = aResult == grrBOF;
      aInfo.LastPosition = aResult == grrEOF;
    }
  };
  const TQDBGetRecordMode mode = aInfo.GetRecordMode;
  // An empty table answers end-of-file in each mode, even when moving back.
  if (RecordCount == 0) return answer(grrEOF, -1);
  // Before the first record there is no current one, so asking for it is an error. Moving back
  // stays there, and moving on goes to the first live record.
  if (aInfo.FirstPosition) {
    if (mode == grmCurrent) return answer(grrError, -1);
    return mode == grmPrior ? answer(grrBOF, -1) : answer(grrOK, FirstLive());
  }
  // The same after the last record, with the directions swapped.
  if (aInfo.LastPosition) {
    if (mode == grmCurrent) return answer(grrError, -1);
    return mode == grmNext ? answer(grrEOF, -1) : answer(grrOK, LastLive());
  }
  // Reading the current record needs that very record to be live. Next and prior below make no
  // such test and search outward from its position.
  if (mode == grmCurrent) {
    const int64_t p = LivePosition(aInfo.RecordID);
    return p >= 0 ? answer(grrOK, p) : answer(grrError, -1);
  }
  const int64_t from = GetRecordPosition(aInfo.RecordID);
  answer(grrOK, mode == grmNext ? NextLive(from) : PriorLive(from));
}

// The base class and LNumbered refer to the same record manager; this class needs its numbered
// interface to translate between IDs and positions. The managers are borrowed and must outlive the
// navigation.
TQDBNumberedTableNavigation::TQDBNumberedTableNavigation(std::recursive_mutex* aLock,
                                                         TQDBNumberedRecordManager* aRecords,
                                                         TQDBBaseIndexManager* aIndexes,
                                                         const TQDBFieldDefs* aFieldDefs, int32_t aPageDataSize)
    : TQDBDiskTableNavigation(aLock, static_cast<TQDBBaseRecordManager*>(aRecords), aIndexes, aFieldDefs,
                              aPageDataSize),
      LNumbered(aRecords),
      LFieldDefs(aFieldDefs) {}

// An empty table reports one position, not zero.
int64_t TQDBNumberedTableNavigation::GetPhysicalPositionCount(int32_t) {
  return std::max<int64_t>(LNumbered->GetPositionCount(), 1);
}
int64_t TQDBNumberedTableNavigation::RecordIDToPosition(const TQDBPageItemID& aRecordID) {
  return LNumbered->GetRecordPosition(aRecordID);
}
TQDBPageItemID TQDBNumberedTableNavigation::PositionToRecordID(int64_t aPosition) {
  return LNumbered->GetRecordIDByPosition(aPosition);
}
int64_t TQDBNumberedTableNavigation::GetPhysicalRecNo(int32_t, const TQDBPageItemID& aRecordID) {
  return LNumbered->GetRecNo(aRecordID);
}
TQDBPageItemID TQDBNumberedTableNavigation::GetRecordIDByPhysicalRecNo(int32_t, int64_t aRecNo) {
  return LNumbered->GetRecordIDByRecNo(aRecNo);
}

// ---------------------------------------------------------------------------
// Table data shared by memory and temporary tables

TQDBTableData::TQDBTableData(std::string aTableName, bool aIsTemporaryTable, std::function<int32_t()> aNextObjectID)
    : FTableName(std::move(aTableName)), FIsTemporaryTable(aIsTemporaryTable), FNextObjectID(std::move(aNextObjectID)) {}

// Exceptions stop here because one leaving a destructor would end the program.
TQDBTableData::~TQDBTableData() {
  try {
    FreeManagers();
  } catch (...) {
  }
}

// Releases the users before what they use. Navigation, BLOB, constraint and index managers hold
// plain pointers to others in this list, and the page manager goes last because the index and BLOB
// managers work on its pages.
void TQDBTableData::FreeManagers() {
  FNavigation.reset();
  FBlobManager.reset();
  FBlobPageIndex.reset();
  FConstraintManager.reset();
  FIndexManager.reset();
  FRecordManager.reset();
  FFieldManager.reset();
  FPageManager.reset();
}

// Reads one stored record into a buffer that is resized and zeroed first, and returns false if the
// record cannot be found. The index manager also uses it as its record reader.
bool TQDBTableData::ReadRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID, std::vector<uint8_t>& aRecordBuffer) {
  if (!FRecordManager) QDBRaise(10018, SQDBNilPointerOccured);
  aRecordBuffer.assign(FRecordManager->RecordBufferSize, 0);
  TQDBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = aRecordID;
  nav.RecordBuffer = aRecordBuffer.data();
  FRecordManager->GetRecordBuffer(aSessionID, nav);
  return nav.GetRecordResult == grrOK;
}

// Creates the managers in dependency order and connects them by plain pointers and by lambdas that
// capture this. The table object must therefore stay at one address while they exist. FFieldDefs
// must already be filled.
void TQDBTableData::BuildManagers(const TQDBTableCursorState& aCursor, const TQDBIndexDefs& aIndexDefs) {
  FFieldDefs.RecalcFieldOffsets();
  FPageManager = NewPageManager(aCursor);
  FFieldManager = std::make_unique<TQDBBaseFieldManager>(&FFieldDefs);
  FFieldManager->InitLastAutoIncValues();
  FRecordManager = NewRecordManager(aCursor);
  TQDBPageManager* pm = FPageManager.get();
  // Walks the table from before its first record. GetRecordBuffer clears FirstPosition and updates
  // RecordID, so each call continues from the record just read. A visitor that returns false stops
  // the walk. The record buffer is reused, so a visitor must copy what it wants to keep.
  auto scanner = [this](int32_t s, const std::function<bool(const TQDBPageItemID&, const uint8_t*)>& aVisit) {
    std::vector<uint8_t> rec(FRecordManager->RecordBufferSize, 0);
    TQDBNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = rec.data();
    for (FRecordManager->GetRecordBuffer(s, nav); nav.GetRecordResult == grrOK; FRecordManager->GetRecordBuffer(s, nav)) {
      if (!aVisit(nav.RecordID, rec.data())) return;
      nav.GetRecordMode = grmNext;
    }
  };
  // Both page manager arguments are the same one, so temporary indexes keep their pages beside the
  // permanent ones.
  FIndexManager = std::make_unique<TQDBBaseIndexManager>(
      pm, pm, &FFieldDefs,
      [this](int32_t s, const TQDBPageItemID& id, std::vector<uint8_t>& rec) { return ReadRecord(s, id, rec); },
      scanner);
  FConstraintManager = std::make_unique<TQDBBaseConstraintManager>(&FFieldDefs, &FIndexManager->IndexDefs());
  // Lets the constraint manager look up keys without knowing the index manager.
  FConstraintManager->SetKeyExists([this](int32_t s, int32_t idx, const uint8_t* rec, const TQDBPageItemID& except) {
    return FIndexManager->KeyExists(s, idx, rec, except);
  });
  FBlobPageIndex = std::make_unique<TQDBBTreeBlobPageIndex>(pm);
  FBlobManager = std::make_unique<TQDBDiskBlobManager>(pm, FRecordManager.get(), FFieldManager.get(), FBlobPageIndex.get());
  // The caller's definitions are copied and reset as new: fresh object IDs, and a root of -1 so
  // that CreateIndexesByIndexDefs builds them.
  TQDBIndexDefs defs = aIndexDefs;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    defs[i].ObjectID = FNextObjectID();
    defs[i].RootPageNo = -1;
    defs[i].Temporary = false;
    defs[i].TableState = 0;
  }
  FIndexManager->CreateIndexDefs(defs);
  const int32_t s = aCursor.SessionID;
  // The BLOB page index's root comes first and so takes page 0, which a
  // BLOB location reads as "nothing stored": no value can ever be put there.
  if (FFieldManager->BlobFieldsPresent()) FBlobPageIndex->CreateIndex(s);
  FIndexManager->CreateIndexesByIndexDefs(s);
  // Comes last, once the managers it points to exist. A cursor's AssertOpen treats a table without
  // navigation as not open.
  FNavigation = std::make_unique<TQDBNumberedTableNavigation>(&FCSect, FRecordManager.get(), FIndexManager.get(),
                                                              &FFieldDefs, int32_t(pm->PageDataSize()));
}

// Works once per table: an existing record manager means the table is already created. Fields,
// indexes and constraints get their object IDs on the table's own copies of the definitions. A
// failure frees the managers and clears the fields, so creation can be tried again.
void TQDBTableData::CreateTable(TQDBTableCursorState& aCursor, const TQDBFieldDefs& aFieldDefs,
                                const TQDBIndexDefs* aIndexDefs, const TQDBConstraintDefs* aConstraintDefs) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (FRecordManager) QDBRaise(30451, SQDBTableAlreadyExists, {FTableName});
  if (aFieldDefs.Count() == 0)
    QDBRaise(FIsTemporaryTable ? 10132 : 10025, SQDBErrorCreatingTableNoFields);
  try {
    FTableID = FNextObjectID();
    FFieldDefs = aFieldDefs;
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
      // Compares each field with those before it by the engine's name rule, so the later of two
      // equal names is the one reported.
      for (int32_t j = 0; j < i; ++j)
        if (QDBSameName(FFieldDefs[j].Name(), FFieldDefs[i].Name()))
          QDBRaise(10424, SQDBDuplicateFieldName, {FFieldDefs[i].Name()});
      FFieldDefs[i].ObjectID = FNextObjectID();
    }
    FFieldDefs.RecalcFieldOffsets();
    if (FFieldDefs.GetMemoryRecordBufferSize() == 0)
      QDBRaise(FIsTemporaryTable ? 10124 : 10011, SQDBInvalidRecordSize);
    BuildManagers(aCursor, aIndexDefs ? *aIndexDefs : TQDBIndexDefs{});
    if (aConstraintDefs) {
      TQDBConstraintDefs& list = FConstraintManager->ConstraintDefs();
      for (int32_t i = 0; i < aConstraintDefs->Count(); ++i) {
        list.AddCopy((*aConstraintDefs)[i]);
        TQDBConstraintDef& c = list[list.Count() - 1];
        c.ObjectID = FNextObjectID();
        // NOT NULL and unique constraints also carry the table's name and ID; other kinds get just
        // an object ID here.
        if (auto* n = dynamic_cast<TQDBConstraintDefNotNull*>(&c)) {
          n->SetTableName(FTableName);
          n->TableObjectID = FTableID;
        } else if (auto* u = dynamic_cast<TQDBConstraintDefUnique*>(&c)) {
          u->TableName = FTableName;
          u->TableObjectID = FTableID;
        }
      }
      FConstraintManager->LinkObjectIds();
      FConstraintManager->FillConstraintAutoNames(FTableName);
    }
    // Calls the page manager directly, so the new table's pages are applied even if the cursor is
    // in a transaction.
    FPageManager->ApplyChanges(aCursor.SessionID);
  } catch (...) {
    FreeManagers();
    FFieldDefs.Clear();
    throw;
  }
}

// Keeps the address of the cursor's state, at most once. That state must stay in place until
// CloseTable removes it.
void TQDBTableData::OpenTable(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FRecordManager) QDBRaise(10010, SQDBNilPointerOccured);
  if (std::find(FCursorList.begin(), FCursorList.end(), &aCursor) == FCursorList.end()) FCursorList.push_back(&aCursor);
}

// Can be called again for a cursor that is already removed.
void TQDBTableData::CloseTable(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), &aCursor), FCursorList.end());
  // A temporary index lives as long as the session's cursors use it.
  if (FIndexManager) {
    // Memory table cursors share one session ID, so there the temporary indexes last until the
    // table's last cursor closes. In a temporary table they go with the last cursor of the session
    // that made them.
    bool others = false;
    for (TQDBTableCursorState* c : FCursorList) others = others || c->SessionID == aCursor.SessionID;
    if (!others) {
      FIndexManager->DropTemporaryIndexes(aCursor.SessionID);
      FPageManager->ApplyChanges(aCursor.SessionID);
    }
  }
}

// Records are emptied after the BLOBs and indexes, so a failure in those two steps leaves the
// records in place. Autoincrement counters start over as well.
void TQDBTableData::EmptyTable(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FRecordManager) QDBRaise(10010, SQDBNilPointerOccured);
  const int32_t s = aCursor.SessionID;
  try {
    FBlobManager->Empty(s);
    FIndexManager->EmptyAllIndexes(s);
    FRecordManager->Empty(s);
    FFieldManager->InitLastAutoIncValues();
    ApplyChanges(s, aCursor.InTransaction);
  } catch (...) {
    CancelChanges(s, aCursor.InTransaction);
    throw;
  }
}

// Refuses before changing anything if another cursor is open. Afterwards the object remains as a
// table that is not created, and CreateTable can be used on it again.
void TQDBTableData::DeleteTable(TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  for (TQDBTableCursorState* c : FCursorList)
    if (c != &aCursor) QDBRaise(20017, SQDBCannotDeleteTable, {FTableName});
  FCursorList.clear();
  FreeManagers();
  FFieldDefs.Clear();
}

// Checks the name, builds the index from the existing records and returns its new object ID.
// Outside a transaction the page changes are applied together or cancelled together.
int32_t TQDBTableData::AddIndex(const TQDBIndexDef& aIndexDef, TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FIndexManager) QDBRaise(10010, SQDBNilPointerOccured);
  if (FIndexManager->IndexDefs().GetDefNumberByName(aIndexDef.Name()) >= 0)
    QDBRaise(20022, SQDBCannotCreateIndex, {aIndexDef.Name()});
  const int32_t s = aCursor.SessionID;
  try {
    TQDBIndexDef& def = FIndexManager->CreateIndex(s, aIndexDef, FNextObjectID());
    // Only a permanent index of a permanent table is passed on to the constraint manager.
    if (!def.Temporary && !aCursor.IsTemporary)
      FConstraintManager->AddConstraintFromIndex(def, FTableName, FNextObjectID());
    ApplyChanges(s, aCursor.InTransaction);
    return def.ObjectID;
  } catch (...) {
    CancelChanges(s, aCursor.InTransaction);
    throw;
  }
}

// Takes the case list before the ascending/descending list. Both are string vectors, so swapping
// them compiles without a complaint. The index is stamped with the table's present state and so
// starts out up to date.
int32_t TQDBTableData::AddTemporaryIndex(TQDBTableCursorState& aCursor, const std::vector<std::string>& aFieldNames,
                                         const std::vector<std::string>& aCaseSensitivityList,
                                         const std::vector<std::string>& aAscDescList) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FIndexManager) QDBRaise(10010, SQDBNilPointerOccured);
  const int32_t s = aCursor.SessionID;
  try {
    const int32_t id = FIndexManager
                           ->CreateTemporaryIndex(s, aFieldNames, aCaseSensitivityList, aAscDescList, FNextObjectID(),
                                                  FRecordManager->TableState)
                           .ObjectID;
    ApplyChanges(s, aCursor.InTransaction);
    return id;
  } catch (...) {
    CancelChanges(s, aCursor.InTransaction);
    throw;
  }
}

// Checks the ID before changing anything, then removes the index together with the constraint tied
// to it.
void TQDBTableData::DeleteIndex(int32_t aIndexID, TQDBTableCursorState& aCursor) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FIndexManager) QDBRaise(10010, SQDBNilPointerOccured);
  if (!FIndexManager->IndexDefs().GetDefByObjectId(aIndexID))
    QDBRaise(20021, SQDBCannotDeleteIndex, {std::to_string(aIndexID)});
  const int32_t s = aCursor.SessionID;
  try {
    FIndexManager->DropIndex(s, aIndexID);
    FConstraintManager->DeleteConstraintForIndexID(aIndexID);
    ApplyChanges(s, aCursor.InTransaction);
  } catch (...) {
    CancelChanges(s, aCursor.InTransaction);
    throw;
  }
}

// Inside a transaction this does nothing, so the page changes stay pending and the transaction
// decides about them. CancelChanges follows the same rule.
void TQDBTableData::ApplyChanges(int32_t aSessionID, bool aInTransaction) {
  if (!aInTransaction && FPageManager) FPageManager->ApplyChanges(aSessionID);
}

void TQDBTableData::CancelChanges(int32_t aSessionID, bool aInTransaction) {
  if (!aInTransaction && FPageManager) FPageManager->CancelChanges(aSessionID);
}

// The record is stored first because the index entries need its ID. Returns false when the record
// manager has no room for it; errors from the indexes are passed on after the record is removed.
bool TQDBTableData::InsertRecord(TQDBTableCursorState& aCursor, uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FRecordManager || !aRecordBuffer) QDBRaise(10018, SQDBNilPointerOccured);
  const int32_t s = aCursor.SessionID;
  if (!FRecordManager->AddRecord(s, aRecordBuffer, aRecordID)) return false;
  try {
    FIndexManager->InsertRecord(s, aRecordBuffer, aRecordID);
    ApplyChanges(s, aCursor.DefersCommit());
  } catch (...) {
    // The record goes again: an index that could not take its key would
    // otherwise miss it for good.
    CancelChanges(s, aCursor.DefersCommit());
    // Cancelling covers pages only. Records of a memory table lie outside the pages, so the added
    // one is taken back separately.
    FRecordManager->RemoveAddedRecord(s, aRecordID);
    throw;
  }
  return true;
}

// Reads the old record first, because the indexes need its keys to find the entries to replace.
// The indexes are then called before and after the store. Returns false if the record is gone or
// the store is refused.
bool TQDBTableData::UpdateRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID,
                                 const uint8_t* aNewRecordBuffer) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FRecordManager || !aNewRecordBuffer) QDBRaise(10018, SQDBNilPointerOccured);
  const int32_t s = aCursor.SessionID;
  std::vector<uint8_t> old;
  if (!ReadRecord(s, aRecordID, old)) return false;
  FIndexManager->UpdateRecord(s, old.data(), aNewRecordBuffer, aRecordID, true);
  if (!FRecordManager->UpdateRecord(s, aNewRecordBuffer, aRecordID)) {
    CancelChanges(s, aCursor.DefersCommit());
    return false;
  }
  FIndexManager->UpdateRecord(s, old.data(), aNewRecordBuffer, aRecordID, false);
  ApplyChanges(s, aCursor.DefersCommit());
  return true;
}

// Indexes and BLOBs go first, while the record can still be read: the index manager reads it again
// by ID, and the BLOB locations come from the old copy. The record goes last.
bool TQDBTableData::DeleteRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FRecordManager) QDBRaise(10018, SQDBNilPointerOccured);
  const int32_t s = aCursor.SessionID;
  std::vector<uint8_t> old;
  if (!ReadRecord(s, aRecordID, old)) return false;
  FIndexManager->DeleteRecord(s, aRecordID);
  FBlobManager->DeleteBlobs(s, old.data());
  if (!FRecordManager->DeleteRecord(s, aRecordID)) {
    CancelChanges(s, aCursor.DefersCommit());
    return false;
  }
  ApplyChanges(s, aCursor.DefersCommit());
  return true;
}

// Field numbers count from 0; one outside the field list raises 20191.
int64_t TQDBTableData::LastAutoincValue(TQDBSessionContext* aSession, int32_t aFieldNo) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (!FFieldManager) QDBRaise(10010, SQDBNilPointerOccured);
  if (aFieldNo < 0 || aFieldNo >= FFieldDefs.Count())
    QDBRaise(20191, SQDBInvalidFieldNumber, {aFieldNo, FFieldDefs.Count()});
  return FFieldManager->GetLastAutoinc(aSession, aFieldNo);
}

// ---------------------------------------------------------------------------
// Memory tables and their database

TQDBMemoryTableData::TQDBMemoryTableData(std::string aTableName, std::function<int32_t()> aNextObjectID,
                                         int32_t aAllocRecordsBy)
    : TQDBTableData(std::move(aTableName), false, std::move(aNextObjectID)), FAllocRecordsBy(aAllocRecordsBy) {}

std::unique_ptr<TQDBPageManager> TQDBMemoryTableData::NewPageManager(const TQDBTableCursorState&) {
  return std::make_unique<TQDBMemoryPageManager>();
}

// Takes the record size from FFieldDefs, which CreateTable has filled by then, and passes a
// pointer to them so CopyIn can find the BLOB fields.
std::unique_ptr<TQDBNumberedRecordManager> TQDBMemoryTableData::NewRecordManager(const TQDBTableCursorState&) {
  return std::make_unique<TQDBMemoryRecordManager>(FFieldDefs.GetMemoryRecordBufferSize(), &FFieldDefs,
                                                   FAllocRecordsBy);
}

// Returns null for an unknown name. The list owns the table, so the pointer is good until
// RemoveTable.
TQDBTableData* TQDBProcessDatabaseData::FindTable(const std::string& aTableName) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  for (auto& t : FTables)
    if (QDBSameName(t->TableName(), aTableName)) return t.get();
  return nullptr;
}

// Holds the lock across search and addition, so two callers cannot add the same name twice;
// FindTable locks again, which the recursive mutex allows. A new entry is not yet a created table.
TQDBTableData& TQDBProcessDatabaseData::FindOrAddTable(const std::string& aTableName) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  if (TQDBTableData* t = FindTable(aTableName)) return *t;
  FTables.push_back(NewTableData(aTableName));
  return *FTables.back();
}

// Refuses while cursors are open, since they hold pointers to the table. An unknown name is
// ignored.
void TQDBProcessDatabaseData::RemoveTable(const std::string& aTableName) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  for (size_t i = 0; i < FTables.size(); ++i)
    if (QDBSameName(FTables[i]->TableName(), aTableName)) {
      if (FTables[i]->CursorCount() > 0) QDBRaise(20017, SQDBCannotDeleteTable, {aTableName});
      FTables.erase(FTables.begin() + std::ptrdiff_t(i));
      return;
    }
}

// Leaves out entries that FindOrAddTable made but that have not been created, or were deleted
// since.
void TQDBProcessDatabaseData::GetTablesList(std::vector<std::string>& aList) {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  aList.clear();
  for (auto& t : FTables)
    if (t->IsCreated()) aList.push_back(t->TableName());
}

// One counter serves the whole database, so a table, a field and an index do not share an ID.
int32_t TQDBProcessDatabaseData::GetNewObjectId() {
  std::lock_guard<std::recursive_mutex> guard(FCSect);
  return ++FLastObjectID;
}

TQDBMemoryDatabaseData::TQDBMemoryDatabaseData() : TQDBProcessDatabaseData("Memory") {}

// The lambda captures this, so the database must outlive its tables.
std::unique_ptr<TQDBTableData> TQDBMemoryDatabaseData::NewTableData(const std::string& aTableName) {
  return std::make_unique<TQDBMemoryTableData>(aTableName, [this] { return GetNewObjectId(); });
}

// ---------------------------------------------------------------------------
// The cursor

TQDBTableDataCursor::TQDBTableDataCursor(TQDBTableData* aTableData, TQDBSessionContext* aSession) : LTable(aTableData) {
  FView.LSession = aSession;
  FInMemory = !aTableData->IsTemporaryTable();
  FTemporary = aTableData->IsTemporaryTable();
  // A memory table keeps everything in memory, its BLOB streams included.
  if (FInMemory) FDisableTempFiles = true;
}

// Closing also removes the address of FState from the table's cursor list, where it would
// otherwise dangle. The table must still exist at this point.
TQDBTableDataCursor::~TQDBTableDataCursor() {
  try {
    CloseTable();
  } catch (...) {
  }
}

// Navigation is tested too because FreeManagers takes it away when a table is deleted.
void TQDBTableDataCursor::AssertOpen() const {
  if (!FIsOpen || !LTable->Navigation()) QDBRaise(10010, SQDBNilPointerOccured);
}

// Uses a state of its own for the creation, since FState is filled by OpenTable. The new table is
// then opened for writing.
void TQDBTableDataCursor::CreateTable(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs,
                                      TQDBConstraintDefs* aConstraintDefs) {
  CloseTable();
  TQDBTableCursorState state;
  // Every session of the memory database is its session 0.
  state.SessionID = LTable->IsTemporaryTable() ? SessionID() : TQDBMemoryDatabaseData::kSessionID;
  state.DisableTempFiles = FDisableTempFiles;
  state.IsTemporary = LTable->IsTemporaryTable();
  LTable->CreateTable(state, aFieldDefs, aIndexDefs, aConstraintDefs);
  OpenTable(false);
}

// An existing table is opened as it stands, and the definitions passed in are then not used.
void TQDBTableDataCursor::OpenTableByFieldDefs(TQDBFieldDefs& aFieldDefs, TQDBIndexDefs* aIndexDefs,
                                               TQDBConstraintDefs* aConstraintDefs) {
  if (!LTable->IsCreated()) {
    CreateTable(aFieldDefs, aIndexDefs, aConstraintDefs);
    return;
  }
  OpenTable(false);
}

// Does nothing if already open, so a different aReadOnly has no effect then. The state is
// registered with the table first, which raises an error if the table has not been created.
void TQDBTableDataCursor::OpenTable(bool aReadOnly) {
  if (FIsOpen) return;
  FState = TQDBTableCursorState{};
  FState.SessionID = LTable->IsTemporaryTable() ? SessionID() : TQDBMemoryDatabaseData::kSessionID;
  FState.DisableTempFiles = FDisableTempFiles;
  FState.IsTemporary = LTable->IsTemporaryTable();
  LTable->OpenTable(FState);
  FTableName = LTable->TableName();
  FReadOnly = aReadOnly;
  Open(LTable->Navigation(), LTable->FieldDefs());
  GetIndexDefs();
}

// BLOB streams and cached BLOB values are released while the BLOB manager is at hand. The table is
// told last, because that can drop temporary indexes this view was using.
void TQDBTableDataCursor::CloseTable() {
  if (!FIsOpen) return;
  ClearBLOBStreams(false);
  if (LTable->BlobManager() && FView.FCurrentRecordBuffer)
    LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  FIsOpen = false;
  FView.FRecordBitmap.Disable();
  FView.FIndexPositionCache.Clear();
  LIndexDefs = nullptr;
  LConstraintDefs = nullptr;
  LTableData = nullptr;
  LTable->CloseTable(FState);
}

// Cached BLOB values go first, while the record buffer still refers to them. Afterwards the view
// stands before the first record, and cached index positions are dropped because their records no
// longer exist.
void TQDBTableDataCursor::EmptyTable() {
  AssertOpen();
  ClearBLOBStreams(false);
  LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  LTable->EmptyTable(FState);
  FView.FirstPosition = true;
  FView.LastPosition = false;
  FView.FIndexPositionCache.Clear();
}

// If other cursors are open the table raises an error and this cursor stays open. On success
// CloseTable is not needed, as the table has already forgotten its cursors. The pointers are
// cleared because they led into managers that are now freed.
void TQDBTableDataCursor::DeleteTable() {
  AssertOpen();
  ClearBLOBStreams(false);
  LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  LTable->DeleteTable(FState);
  FIsOpen = false;
  FView.FRecordBitmap.Disable();
  LIndexDefs = nullptr;
  LConstraintDefs = nullptr;
  LTableData = nullptr;
}

void TQDBTableDataCursor::InternalInitFieldDefs() { FFieldDefs = LTable->FieldDefs(); }

// These point into the table's managers rather than to copies, so closing or deleting must reset
// them.
void TQDBTableDataCursor::GetIndexDefs() {
  LIndexDefs = &LTable->IndexManager()->IndexDefs();
  LConstraintDefs = &LTable->ConstraintManager()->ConstraintDefs();
}

void TQDBTableDataCursor::AddIndex(TQDBIndexDef& aIndexDef) {
  AssertOpen();
  LTable->AddIndex(aIndexDef, FState);
}

void TQDBTableDataCursor::DeleteIndex(const std::string& aName) {
  AssertOpen();
  TQDBIndexDef* def = LTable->IndexManager()->IndexDefs().GetIndexDefByName(aName);
  if (!def) QDBRaise(20021, SQDBCannotDeleteIndex, {aName});
  // The ID is copied because the definition disappears with the index. A view using this index is
  // switched away from it first, while it still exists.
  const int32_t id = def->ObjectID;
  if (FView.FIndexID == id) SetIndexName("");
  LTable->DeleteIndex(id, FState);
}

// Keeps the table locked from the search to the creation, so no other cursor can add the same
// index in between. Returns the index's name; aIsCreated tells whether it was made here.
std::string TQDBTableDataCursor::FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                                   const std::vector<std::string>& aAscDescList,
                                                   const std::vector<std::string>& aCaseSensitivityList,
                                                   bool& aIsCreated) {
  AssertOpen();
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  TQDBBaseIndexManager* indexes = LTable->IndexManager();
  int32_t id = indexes->FindIndex(aFieldNamesList, aAscDescList, FState.SessionID, aCaseSensitivityList);
  aIsCreated = id < 0;
  // The last two lists change places here, because AddTemporaryIndex expects case sensitivity
  // first.
  if (aIsCreated) id = LTable->AddTemporaryIndex(FState, aFieldNamesList, aCaseSensitivityList, aAscDescList);
  return indexes->IndexDefs().GetDefByObjectId(id)->Name();
}

bool TQDBTableDataCursor::IndexExists(const std::vector<std::string>& aFieldNamesList,
                                      const std::vector<std::string>& aAscDescList,
                                      const std::vector<std::string>& aCaseSensitivityList) {
  AssertOpen();
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  return LTable->IndexManager()->FindIndex(aFieldNamesList, aAscDescList, FState.SessionID, aCaseSensitivityList) >= 0;
}

// The buffer is about to be overwritten, and with it the references to its cached BLOB values, so
// those are released first.
TQDBGetRecordResult TQDBTableDataCursor::GetRecordBuffer(TQDBGetRecordMode aGetRecordMode) {
  if (FIsOpen && LTable->BlobManager())
    LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  return TQDBTableCursor::GetRecordBuffer(aGetRecordMode);
}

// Reads a stored record by ID and returns false if it is gone. The callers here hold the table
// lock while it runs.
bool TQDBTableDataCursor::ReadStored(const TQDBPageItemID& aRecordID, uint8_t* aBuffer) {
  TQDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = aRecordID;
  info.RecordBuffer = aBuffer;
  LTable->RecordManager()->GetRecordBuffer(FState.SessionID, info);
  return info.GetRecordResult == grrOK;
}

// Refreshes the buffer from the table; does nothing when the view is not on a record. Raises 10019
// if the record has disappeared.
void TQDBTableDataCursor::ReadCurrent() {
  if (!FView.IsOnRecord()) return;
  LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  if (!ReadStored(FView.CurrentRecordID, FView.FCurrentRecordBuffer.get())) QDBRaise(10019, SQDBErrorRetrievingRecord);
}

// The position and the old buffer are saved before the buffer is cleared for the new record;
// InternalCancel goes back to that position.
void TQDBTableDataCursor::InternalInsert() {
  AssertOpen();
  FInsertFrom = SavePosition();
  KeepBeforeImage();
  LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  InternalInitRecord(FView.FCurrentRecordBuffer.get(), true);
}

// The before image is kept after the checks have passed, so a refused edit does not replace it.
void TQDBTableDataCursor::InternalEdit() {
  AssertOpen();
  EnsureWholeCurrentRecord();
  if (!FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  // Temporary tables are append-only.
  if (LTable->IsTemporaryTable()) throw EQDBEngineError(-9, "");
  KeepBeforeImage();
}

// Drops pending BLOB changes and, for an insert, returns to the position saved by InternalInsert.
// The record is then read again from the table; if it is gone, the buffer is filled from the
// before image instead. Without a current record the buffer is reset.
void TQDBTableDataCursor::InternalCancel(bool aToInsert) {
  AssertOpen();
  ClearBLOBStreams(false);
  LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  if (aToInsert) RestorePosition(FInsertFrom);
  if (!FView.IsOnRecord()) {
    InternalInitRecord(FView.FCurrentRecordBuffer.get(), false);
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  if (!ReadStored(FView.CurrentRecordID, FView.FCurrentRecordBuffer.get()) && FEditRecordBuffer)
    std::memcpy(FView.FCurrentRecordBuffer.get(), FEditRecordBuffer.get(), size_t(FView.FRecordBufferSize));
}

// Moves the edited buffer into the table: BLOB streams into the buffer, a check that an edited
// record is unchanged, autoincrement values, constraints, BLOB storage, then the record with its
// indexes. Failures while checking constraints or storing put the buffer and counters back, so
// posting can be tried again.
void TQDBTableDataCursor::InternalPost(bool aToInsert) {
  AssertOpen();
  if (FReadOnly) QDBRaise(10032, SQDBDatasetIsInReadOnlyMode);
  if (!aToInsert && LTable->IsTemporaryTable()) throw EQDBEngineError(-9, "");
  if (!aToInsert && !FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  TQDBDiskBlobManager& blobs = *LTable->BlobManager();
  // Must come before ClearBLOBStreams, which drops the streams with whatever they still hold.
  for (auto& s : FBLOBStreams)
    if (s->Modified()) blobs.WriteBLOBFieldToRecordBuffer(FView.FCurrentRecordBuffer.get(), *s);
  ClearBLOBStreams(false);
  uint8_t* record = FView.FCurrentRecordBuffer.get();
  ClearStringFieldsGarbage(record);
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  const int32_t s = FState.SessionID;
  const int32_t stateBefore = LTableData->GetTableState();
  TQDBPageItemID id = FView.CurrentRecordID;
  if (!aToInsert) CheckStoredUnchanged(id, FEditRecordBuffer.get(), false);
  // Taken before autoincrement values are filled in. If a counter stands at 41 with a step of 1,
  // an insert that fails after taking 42 sets it back to 41, and the next attempt gets 42 again.
  const std::vector<uint8_t> before(record, record + FView.FRecordBufferSize);
  const std::vector<int64_t> countersBefore = LTable->FieldManager()->LastAutoIncValues();
  auto restore = [&] {
    std::memcpy(record, before.data(), before.size());
    LTable->FieldManager()->LastAutoIncValues() = countersBefore;
  };
  try {
    if (aToInsert) {
      // Runs before the constraints so that they see the generated values.
      LTable->FieldManager()->ApplyAutoincsToRecordBuffer(FView.LSession, record);
      LTable->ConstraintManager()->CheckConstraints(s, record, true, TQDBPageItemID{}, true, nullptr);
    } else {
      LTable->ConstraintManager()->CheckConstraints(s, record, true, id, false, FEditRecordBuffer.get());
    }
  } catch (const EQDBException& e) {
    restore();
    // A failed constraint reaches the caller as engine error -8 with the original text.
    throw EQDBEngineError(-8, e.what());
  }
  // The new BLOB values are stored with the record's change and dropped
  // with it when the table refuses it; the record buffer then holds the
  // values again for another attempt.
  bool done = false;
  try {
    blobs.StoreModifiedBlobs(s, record);
    done = aToInsert ? LTable->InsertRecord(FState, record, id) : LTable->UpdateRecord(FState, id, record);
  } catch (...) {
    // The table cancels its own failures, but an error in StoreModifiedBlobs happens before the
    // table is called, so pages are cancelled here as well.
    LTable->CancelChanges(s, FState.DefersCommit());
    restore();
    throw;
  }
  // The table refused without raising an error: -1 stands for an insert, -2 for an update.
  if (!done) {
    LTable->CancelChanges(s, FState.DefersCommit());
    restore();
    throw EQDBEngineError(aToInsert ? -1 : -2, "");
  }
  // The stored record now names the BLOB values by location, so the copies held for this buffer
  // can go. ReadCurrent then loads the record as it was stored.
  blobs.ReleaseStoredBlobs(record);
  StandOnPosted(aToInsert, id, record, stateBefore);
  ReadCurrent();
}

// Checks that the stored record still matches the buffer, and holds the table lock from that check
// through the deletion. Cached BLOB values are released after the table has deleted the record, so
// a refused deletion leaves the buffer whole. RecordDeleted then updates the view.
void TQDBTableDataCursor::InternalDelete() {
  AssertOpen();
  EnsureWholeCurrentRecord();
  if (FReadOnly) QDBRaise(10069, SQDBDatasetIsInReadOnlyMode);
  if (!FView.IsOnRecord()) QDBRaise(10019, SQDBErrorRetrievingRecord);
  if (LTable->IsTemporaryTable()) throw EQDBEngineError(-10, "");
  ClearBLOBStreams(false);
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  const TQDBPageItemID id = FView.CurrentRecordID;
  CheckStoredUnchanged(id, FView.FCurrentRecordBuffer.get(), true);
  const int32_t stateBefore = LTableData->GetTableState();
  if (!LTable->DeleteRecord(FState, id)) throw EQDBEngineError(-3, "");
  LTable->BlobManager()->ClearBlobsInRecordBuffer(FView.FCurrentRecordBuffer.get(), true);
  LTableData->RecordDeleted(FView, id, stateBefore);
}

TQDBBlobFieldStream* TQDBTableDataCursor::InternalCreateBlobStream(bool aToInsert, bool aToEdit, int32_t aFieldNo,
                                                                   TQDBBLOBOpenMode aOpenMode,
                                                                   bool aCanDoGetRecordBuffer) {
  AssertOpen();
  EnsureWholeCurrentRecord();
  // The lock is held while the stream is set up, and ReadCurrent, passed as a callback, takes it
  // again; the recursive mutex allows that.
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  return AddBlobStream(*LTable->BlobManager(), FState.SessionID, aToInsert, aToEdit, aFieldNo, aOpenMode,
                       aCanDoGetRecordBuffer, [this] { ReadCurrent(); });
}

void TQDBTableDataCursor::InternalCloseBLOB(int32_t aFieldNo) {
  // A closed cursor has already dropped its streams, so there is nothing to do.
  if (FIsOpen) CloseBlobStream(*LTable->BlobManager(), aFieldNo);
}

void TQDBTableDataCursor::ClearBLOBStreams(bool aWriteOnly) { DropBlobStreams(aWriteOnly); }

int64_t TQDBTableDataCursor::LastAutoincValue(int32_t aFieldNo) { return LTable->LastAutoincValue(FView.LSession, aFieldNo); }

// Tests the current buffer as InternalPost does, but without filling in autoincrement values
// first. An insert passes an empty ID and no before image, since it has no stored record yet.
bool TQDBTableDataCursor::CheckConstraints(bool aToInsert) {
  AssertOpen();
  std::lock_guard<std::recursive_mutex> guard(LTable->CSect());
  return LTable->ConstraintManager()->CheckConstraints(
      FState.SessionID, FView.FCurrentRecordBuffer.get(), false, aToInsert ? TQDBPageItemID{} : FView.CurrentRecordID,
      aToInsert, aToInsert ? nullptr : FEditRecordBuffer.get());
}
