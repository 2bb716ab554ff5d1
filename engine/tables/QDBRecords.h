// QDBRecords: record pages and the record manager of disk tables.
//
// A record page is a page of type 10 whose header ObjectID is the owning
// table's TableID. Its data area (D = page size - 40 bytes) holds
//   0             ceil(M/8) bytes  slot bitmap: bit (s mod 8) of byte
//                                  (s div 8) is 1 when slot s holds a record
//   ceil(M/8)+sR  R bytes          slot s: a disk record
// where R is the table's disk record size and M the number of slots per
// page, floor((D - 1) / (R + 1/8)), computed in integers as
// floor(8(D - 1) / (8R + 1)): each record costs R bytes and a bitmap bit,
// and one byte is kept for rounding the bitmap up. Records never span pages
// and a record keeps its slot for life; a record is named by its
// TQDBPageItemID (page number, slot number).
//
// The table's record page index (a page-index B-tree) lists every record
// page with its record count; it finds pages with room, maps record
// numbers to pages and steps between pages.
//
// What callers may rely on:
// - Bitmap bits at or above M are never read as records, so a damaged page
//   cannot make a slot beyond the data area look used.
// - Navigation uses a page only when it is a record page of this table
//   (state, page type and owner checked), except while the database is
//   being repaired or was written by an engine older than 2.99.
// - Update, delete and record numbering change or read a page only when
//   it is a record page of this table (checked even when the page cache
//   holds it), so a stale record id never overwrites another structure.
// - Add, update and delete report failure by returning false; the record
//   count and table state change only when the operation succeeded. The
//   pages an operation changed stay in the session's dirty pages: a caller
//   that must not commit a half-done operation drops them (see
//   QDBRecordOperations).
// - Empty and rebuild never free or adopt a page that is not a record page
//   of this table.
//
// Thread safety: requires external synchronisation (the owning table data
// object's lock). Page views hold no state beyond one call.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QDBBTree.h"
#include "QDBBaseEngine.h"
#include "QDBMemory.h"
#include "QDBPage.h"

enum TQDBGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TQDBGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

// A navigation request and its answer. FirstPosition means the cursor
// stands before the first record, LastPosition after the last one.
struct TQDBNavigationInfo {
  TQDBGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;
  TQDBPageItemID RecordID;
  uint8_t* RecordBuffer = nullptr;  // memory record to fill, or none
  bool FirstPosition = false;
  bool LastPosition = false;
  TQDBGetRecordResult GetRecordResult = grrError;
  // The table fields the caller will read from RecordBuffer (null: all).
  // A step along an index whose key holds them all, whole, may then fill
  // RecordBuffer from the index entry alone: the key's fields as stored,
  // every other field NULL; KeyOnly tells that it did.
  const std::vector<int32_t>* NeededFields = nullptr;
  bool KeyOnly = false;
};

// Slots per record page for data area aPageDataSize and disk record size
// aRecordSize; 0 when not even one record fits.
int32_t QDBMaxRecordsOnPage(uint32_t aPageDataSize, uint32_t aRecordSize);
// -1, 0 or 1 in physical order (page, then slot).
int QDBCompareRecordID(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2);

// A view over one pinned record page. Changes mark the page dirty.
class TQDBSmallRecordPage {
public:
  // 20140 when M slots of aRecordBufferSize bytes and their bitmap do not
  // fit the page's data area.
  TQDBSmallRecordPage(TQDBPage* aPage, int32_t aMaxRecordsOnPage, uint32_t aRecordBufferSize);

  int32_t GetRecordCount() const;
  // Lowest free slot; 20141 when the page is full.
  void AddRecord(const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID);
  bool UpdateRecord(const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID);
  bool DeleteRecord(const TQDBPageItemID& aRecordID);
  // Copies the slot's R bytes; false when the slot is empty.
  bool GetRecordBuffer(const TQDBPageItemID& aRecordID, uint8_t* aRecordBuffer) const;
  // The slot's R bytes in the page, valid while the page is pinned; null
  // when the slot is empty.
  const uint8_t* RecordData(const TQDBPageItemID& aRecordID) const;
  // 20143 / 20144 on a page without records.
  void GetFirstRecordID(TQDBPageItemID& aRecordID) const;
  void GetLastRecordID(TQDBPageItemID& aRecordID) const;
  // The nearest used slot above / below aCurrent's slot.
  bool GetNextRecordID(const TQDBPageItemID& aCurrent, TQDBPageItemID& aRecordID) const;
  bool GetPriorRecordID(const TQDBPageItemID& aCurrent, TQDBPageItemID& aRecordID) const;
  // The aRecNoOnPage-th used slot (from 0); 20146 when there are fewer.
  void GetRecordID(int32_t aRecNoOnPage, TQDBPageItemID& aRecordID) const;
  // Used slots below aRecordID's slot.
  void GetRecNoOnPage(const TQDBPageItemID& aRecordID, int32_t& aRecNoOnPage) const;
  // Set bitmap bits at or above M (a sign of damage; never read as records).
  int32_t StrayBitCount() const;

  bool IsUsed(int32_t aSlot) const;

private:
  bool SlotInRange(const TQDBPageItemID& aRecordID) const;
  void SetUsed(int32_t aSlot, bool aUsed);
  uint8_t* Slot(int32_t aSlot) const { return LData + FBitmapSize + size_t(aSlot) * FRecordSize; }

  TQDBPage* LPage;
  uint8_t* LData;
  int32_t FMaxRecordsOnPage;
  uint32_t FRecordSize;
  uint32_t FBitmapSize;
};

class TQDBBaseRecordManager {
public:
  virtual ~TQDBBaseRecordManager() = default;

  virtual void Empty(int32_t aSessionID) = 0;
  virtual bool AddRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) = 0;
  virtual bool UpdateRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID) = 0;
  virtual bool DeleteRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) = 0;
  virtual void GetRecordBuffer(int32_t aSessionID, TQDBNavigationInfo& aNavigationInfo) = 0;
  virtual int CompareRecordID(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) = 0;
  virtual int64_t GetApproximateRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) = 0;

  int64_t RecordCount = 0;
  // Counts successful changes; persisted with the record count.
  int32_t TableState = 0;
  uint32_t RecordBufferSize = 0;
};

class TQDBDiskRecordManager : public TQDBBaseRecordManager {
public:
  // Bytes of the record manager's part of the most-updated block (int32
  // table state, int32 low word of the record count) and of the metadata
  // stream (int32 root of the record page index).
  static constexpr size_t kMostUpdatedSize = 8;
  static constexpr size_t kMetadataSize = 4;

  // The links must outlive the manager. aTableID is the owner written into
  // and expected in record page headers.
  TQDBDiskRecordManager(TQDBPageManager* aPageManager, TQDBBaseFieldManager* aFieldManager, int32_t aTableID,
                        std::string aTableName = {});
  ~TQDBDiskRecordManager() override;

  // Computes M; 20174 when not one record fits a page.
  void Init(uint32_t aRecordBufferSize, uint32_t aDiskRecordBufferSize, int32_t aFieldCount);

  void Empty(int32_t aSessionID) override;
  bool AddRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) override;
  bool UpdateRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID) override;
  bool DeleteRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) override;
  void GetRecordBuffer(int32_t aSessionID, TQDBNavigationInfo& aNavigationInfo) override;
  int CompareRecordID(const TQDBPageItemID& aRecordID1, const TQDBPageItemID& aRecordID2) override;
  // Half the record count: an estimate, whatever the record.
  int64_t GetApproximateRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID) override;

  void LoadMostUpdated(const uint8_t* aBuffer);
  void SaveMostUpdated(uint8_t* aBuffer) const;
  void LoadMetadata(const uint8_t* aBuffer);
  void SaveMetadata(uint8_t* aBuffer) const;

  void CreateRecordPageIndex(int32_t aSessionID);
  // Empties the table, then drops the record page index.
  void Delete(int32_t aSessionID);
  // 1-based record numbers in physical order; 20113 past the last record.
  void SetRecNo(int32_t aSessionID, TQDBPageItemID& aRecordID, int64_t aRecNo);
  void GetRecNo(int32_t aSessionID, const TQDBPageItemID& aRecordID, int64_t& aRecNo);
  // Rebuilds the index from the record pages found in the file (repair):
  // pages of the table's type and owner that the free-space map marks used
  // and, when aProvenPages is given, that it lists (the pages the table's
  // record indexes name, see QDBRecordPagesNamedByIndexes); 10512 when a
  // record could never fit a page.
  void RebuildRecordPageIndex(int32_t aSessionID, const std::set<int32_t>* aProvenPages = nullptr);
  // 20292 when the index's counts disagree with RecordCount.
  void ValidateRecordPageIndex(int32_t aSessionID);

  // True when aPage may be used as a record page of this table.
  bool IsValidRecordPage(TQDBPage* aPage) const;

  TQDBBTreeRecordPageIndex* RecordPageIndex() const { return FRecordPageIndex.get(); }
  TQDBPageManager* PageManager() const { return LPageManager; }
  TQDBBaseFieldManager* FieldManager() const { return LFieldManager; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  uint32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  int32_t TableID() const { return FTableID; }
  const std::string& TableName() const { return FTableName; }
  // Physical positions used by record bitmaps: PageNo x M + slot, and the
  // number of positions ((last record page + 1) x M, 1 without pages).
  int64_t GetRecordPosition(const TQDBPageItemID& aRecordID) const;
  TQDBPageItemID GetRecordIDByPosition(int64_t aPosition) const;
  int64_t GetPositionCount(int32_t aSessionID);

private:
  // A page pinned for the duration of one operation.
  class TPinned;
  TPinned PinRecordPage(int32_t aSessionID, int32_t aPageNo);
  // Reads a page for navigation: null when it cannot be read or is not a
  // valid record page of this table.
  TPinned PinForNavigation(int32_t aSessionID, int32_t aPageNo);
  TQDBSmallRecordPage View(TQDBPage* aPage) const;
  void ReadRecord(const TQDBSmallRecordPage& aView, const TQDBPageItemID& aRecordID, uint8_t* aRecordBuffer,
                  int32_t aErrorCode);
  TQDBGetRecordResult ReadFirstOfPage(int32_t aSessionID, int32_t aPageNo, TQDBNavigationInfo& aInfo);
  TQDBGetRecordResult ReadLastOfPage(int32_t aSessionID, int32_t aPageNo, TQDBNavigationInfo& aInfo);
  TQDBGetRecordResult Navigate(int32_t aSessionID, TQDBNavigationInfo& aInfo);
  TQDBGetRecordResult NavigateFromLast(int32_t aSessionID, TQDBNavigationInfo& aInfo);

  TQDBPageManager* LPageManager;
  TQDBBaseFieldManager* LFieldManager;
  std::unique_ptr<TQDBBTreeRecordPageIndex> FRecordPageIndex;
  int32_t FTableID;
  std::string FTableName;
  int32_t FMaxRecordsOnPage = 0;
  uint32_t FDiskRecordBufferSize = 0;
  int32_t FFieldCount = 0;
  TQDBMemPtr FDiskRecordBuffer;
  // Where the last physical step left the record page index: the next
  // step from that page starts there instead of searching from the root
  // (the position is checked against the index before it is used).
  TQDBKeyPath FNavigationPosition;
  // The page the last forward step went on to: a step on from it is part
  // of a walk in stored order, which reading ahead serves; a single step
  // from anywhere else (the neighbour after a delete) is not.
  int32_t FLastNextPage = -1;
};
