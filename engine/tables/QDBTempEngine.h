// QDBTempEngine: temporary tables, the append-only scratch tables the SQL
// layer fills with intermediate and final results, and the temporary page
// manager that holds their pages and every table's temporary indexes.
//
// TQDBTemporaryPageManager gives out pages of 4096 data bytes (each cached
// page also carries the page cache's 40 bytes of bookkeeping in front,
// which travel with it). While fewer pages than its memory share are in
// use they live in memory; beyond it new pages go to a private temporary
// file made on first need (unless temporary files are disabled).
// TQDBTemporaryRecordManager collects records into pages of
// FRecordsPerPage records: full pages stay in memory while the cached
// record count is below its share and go to a temporary file of their own
// beyond it. Records are numbered in insertion order; record n is named
// (n div RecordsPerPage, n mod RecordsPerPage).
//
// What callers may rely on:
// - Temporary files are created exclusive with mode 0600 in the temporary
//   folder and unlinked at once: nothing else can open them and nothing is
//   left behind, whatever ends the process. They close with their owner.
// - A failed write or read of a temporary file raises EQDBException
//   (10125 / 10130); a record or page is never dropped silently.
// - Update and delete of temporary records answer false (append-only) and
//   change nothing.
// - The memory shares are fixed when the object is made: a tenth of the
//   free memory, or the limit given (for tests and for callers that know
//   better).
//
// Thread safety: requires external synchronisation (the owning table data
// object's lock); the database object's table list is safe for concurrent
// use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "QDBMemEngine.h"
#include "QDBPlatform.h"

// A private temporary file of fixed-size blocks.
class TQDBTemporaryPageFile {
public:
  // 10104 when the file cannot be created.
  explicit TQDBTemporaryPageFile(uint32_t aBlockSize);
  // Grows the file to 1.5 times what block aBlockNo needs when it is too
  // small; 10125 when the file cannot take the block.
  void WriteBlock(int64_t aBlockNo, const uint8_t* aData);
  // 10130 when the block cannot be read whole.
  void ReadBlock(int64_t aBlockNo, uint8_t* aData);
  uint64_t FileSize() const { return FFileSize; }

private:
  uint32_t FBlockSize;
  uint64_t FFileSize = 0;
  TQDBTempFile FFile;
};

// -1 takes a tenth of the free memory.
struct TQDBTemporaryLimits {
  int64_t MaxCachedRecordCount = -1;
  int32_t MaxMemoryPageCount = -1;
};

class TQDBTemporaryPageManager : public TQDBPageManager {
public:
  static constexpr uint16_t kPageDataSize = 4096;

  explicit TQDBTemporaryPageManager(bool aDisableTempFiles = false, int32_t aMaxMemoryPageCount = -1);
  ~TQDBTemporaryPageManager() override;

  void InternalAddPage(TQDBPage* aPage) override;
  void InternalRemovePage(int32_t aPageNo) override;
  bool InternalReadPage(TQDBPage* aPage) override;
  void InternalWritePage(TQDBPage* aPage) override;
  // The highest page number in use + 1 (see TQDBMemoryPageManager).
  int32_t GetPageCount() override;
  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }

  int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  // Pages now kept in the temporary file, and whether there is one.
  int32_t FilePageCount() const { return FFilePageCount; }
  bool HasTempPageFile() const { return bool(FTempPageFile); }
  bool IsPageAllocated(int32_t aPageNo) const {
    return aPageNo >= 0 && size_t(aPageNo) < FAllocatedPageMap.size() && FAllocatedPageMap[size_t(aPageNo)];
  }

private:
  // Where a page number's bytes are: a page of the inner memory manager,
  // or a block of the temporary file.
  struct TLocation {
    bool InFile = false;
    int32_t Slot = -1;
  };

  std::vector<bool> FAllocatedPageMap;
  std::vector<TLocation> FLocations;
  int32_t FAllocatedPageCount = 0;
  int32_t FMemoryPageCount = 0;
  int32_t FFilePageCount = 0;
  int32_t FFileBlockCount = 0;
  std::vector<int32_t> FFreeFileBlocks;
  std::unique_ptr<TQDBTemporaryPageFile> FTempPageFile;
  int32_t FMaxMemoryPageCount;
  std::unique_ptr<TQDBMemoryPageManager> FMemoryPageManager;
  bool FDisableTempFiles;
};

class TQDBTemporaryRecordManager : public TQDBNumberedRecordManager {
public:
  static constexpr int32_t kDefaultRecordsPerPage = 10;
  static constexpr int32_t kDefaultAllocRecordsBy = 1000;

  // 10124 for record size 0.
  TQDBTemporaryRecordManager(uint32_t aRecordBufferSize, const TQDBFieldDefs* aFieldDefs,
                             int32_t aRecordsPerPage = kDefaultRecordsPerPage,
                             int32_t aAllocRecordsBy = kDefaultAllocRecordsBy, bool aDisableTempFiles = false,
                             int64_t aMaxCachedRecordCount = -1);
  ~TQDBTemporaryRecordManager() override;

  void Empty(int32_t aSessionID) override;
  // Raises when a full page cannot be written to the temporary file (the
  // record is then not added).
  bool AddRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, TQDBPageItemID& aRecordID) override;
  // Only the last record: its page comes back from the cache or the file
  // when the add had completed it.
  bool RemoveAddedRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) override;
  bool UpdateRecord(int32_t, const uint8_t*, const TQDBPageItemID&) override { return false; }
  bool DeleteRecord(int32_t, const TQDBPageItemID&) override { return false; }

  int64_t GetPositionCount() const override { return RecordCount; }
  int64_t GetRecordPosition(const TQDBPageItemID& aRecordID) const override;
  TQDBPageItemID GetRecordIDByPosition(int64_t aPosition) const override;
  int64_t GetRecNo(const TQDBPageItemID& aRecordID) const override;
  TQDBPageItemID GetRecordIDByRecNo(int64_t aRecNo) const override;

  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  int64_t CachedRecordCount() const { return FCachedRecordCount; }
  // Full pages written to the temporary file so far.
  int64_t FilePageCount() const { return FFilePageCount; }

protected:
  int64_t FirstLive() const override { return 0; }
  int64_t LastLive() const override { return RecordCount - 1; }
  int64_t NextLive(int64_t aPosition) const override {
    const int64_t p = std::max<int64_t>(aPosition + 1, 0);
    return p < RecordCount ? p : -1;
  }
  int64_t PriorLive(int64_t aPosition) const override {
    const int64_t p = std::min<int64_t>(aPosition - 1, RecordCount - 1);
    return p >= 0 ? p : -1;
  }
  int64_t LivePosition(const TQDBPageItemID& aRecordID) const override { return GetRecNo(aRecordID) - 1; }
  void CopyRecord(int64_t aPosition, uint8_t* aBuffer) override;

private:
  // The record's bytes (valid until the next read), null past the end.
  const uint8_t* Record(int64_t aIndex);

  const TQDBFieldDefs* LFieldDefs;
  int32_t FRecordsPerPage;
  uint32_t FPageSize;
  int64_t FCachedRecordCount = 0;
  std::vector<TQDBMemPtr> FCache;
  int64_t FAllocatedRecordCount = 0;
  TQDBMemPtr FTempPage;
  int32_t FTempPageRecordCount = 0;
  std::unique_ptr<TQDBTemporaryPageFile> FTempPageFile;
  int64_t FFilePageCount = 0;
  // The file page read last.
  TQDBMemPtr FReadPage;
  int64_t FReadPageNo = -1;
  int64_t FMaxCachedRecordCount;
  int32_t FAllocRecordsBy;
  bool FDisableTempFiles;
};

class TQDBTemporaryTableData : public TQDBTableData {
public:
  TQDBTemporaryTableData(std::string aTableName, std::function<int32_t()> aNextObjectID,
                         TQDBTemporaryLimits aLimits = {},
                         int32_t aRecordsPerPage = TQDBTemporaryRecordManager::kDefaultRecordsPerPage,
                         int32_t aAllocRecordsBy = TQDBTemporaryRecordManager::kDefaultAllocRecordsBy);
  // Append-only: always false.
  bool UpdateRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID,
                    const uint8_t* aNewRecordBuffer) override;
  bool DeleteRecord(TQDBTableCursorState& aCursor, const TQDBPageItemID& aRecordID) override;
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  TQDBTemporaryPageManager* TemporaryPageManager() const {
    return static_cast<TQDBTemporaryPageManager*>(FPageManager.get());
  }
  TQDBTemporaryRecordManager* TemporaryRecordManager() const {
    return static_cast<TQDBTemporaryRecordManager*>(FRecordManager.get());
  }

protected:
  std::unique_ptr<TQDBPageManager> NewPageManager(const TQDBTableCursorState& aCursor) override;
  std::unique_ptr<TQDBNumberedRecordManager> NewRecordManager(const TQDBTableCursorState& aCursor) override;

private:
  TQDBTemporaryLimits FLimits;
  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
};

// The one process-wide database of temporary tables, named "TEMP".
class TQDBTemporaryDatabaseData : public TQDBProcessDatabaseData {
public:
  TQDBTemporaryDatabaseData();
  // The memory shares new tables get (settable for tests).
  TQDBTemporaryLimits Limits() const { return FLimits; }
  void SetLimits(const TQDBTemporaryLimits& aLimits) { FLimits = aLimits; }

protected:
  std::unique_ptr<TQDBTableData> NewTableData(const std::string& aTableName) override;

private:
  TQDBTemporaryLimits FLimits;
};

// The two process-wide databases, made when the engine starts (the first
// call; the session list makes it before its default session) and freed
// at exit.
TQDBMemoryDatabaseData& QDBMemoryDatabase();
TQDBTemporaryDatabaseData& QDBTemporaryDatabase();
