// QDBBlobs: BLOB storage of disk tables.
//
// A BLOB field's record slot names where its stored value begins: a
// TQDBPageItemID (page, item). Page 0 or -1 means nothing is stored; item
// 65535 marks a large value whose first page is the page; any other item is
// a small value on that page. What is stored is the byte image the
// compressed BLOB stream produced for the field (compressed blocks with
// their headers, or the plain bytes), with its block count and logical
// size.
//
// Every stored value starts with a 22-byte item header:
//   int16 item id | int32 NumBlocks | int64 DataSize | int64 UncompressedSize
// Small BLOB page (type 11; D = page data size):
//   0  uint16 item count
//   2  items packed in the order they were added: header, DataSize bytes
// A value of DataSize S is small when S + 24 < D. The table's BLOB page
// index lists every small BLOB page with the bytes its items take.
// Large value, a chain of pages of type 11 of its own:
//   first page  0 header (item id 0) | 22 int32 page of the page list |
//               26 uint16 offset of the list in that page | 28 int32
//               list entry count | 32 the value's first D - 32 bytes
//   data pages  D bytes each, the last one partly
//   page list   int32 page numbers of all data pages, first included, as
//               a byte run that starts right after the value's last byte
//               when the last data page has room left (else at offset 0
//               of a new page) and continues at offset 0 of further pages
//               linked through NextPageNo.
// Item 255 is read as an old file may mean it: large when the list count N
// and the size at the large-header places satisfy (N-2)D < size < ND, small
// otherwise, and the other way when that reading fails.
//
// What callers may rely on:
// - New small values never get item id 255 or 65535, so no value written
//   here is ever open to the two readings above.
// - Every count, size, offset and page number read from a BLOB page is
//   checked before use; a value whose pages do not hold together raises
//   20162 (read) or 20171 (delete) and nothing is freed. A small page is
//   changed by a delete only when its items add up to the figure the BLOB
//   page index records for it, and a large value's pages are freed only
//   when every one is a BLOB page, none is listed twice and the list
//   matches the value's size, so a damaged file never makes a delete free
//   pages of another structure.
// - Page changes go to the session's dirty pages and commit with the record.
// - Loading a large value reads the pages the session changed from the
//   page cache and the others straight from the file, in runs of
//   consecutive pages; a read stream works on the loaded bytes in place
//   (shared with the cache entry, so either may be freed first) and takes a
//   copy of its own only when written to.
// - A memory record refers to at most one cache entry per BLOB field (the
//   4-byte reference after the slot's location, entry number + 1).
//
// Thread safety: requires external synchronisation (the owning table data
// object's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QDBBTree.h"
#include "QDBBaseEngine.h"
#include "QDBCompressedBLOBStream.h"
#include "QDBMemory.h"
#include "QDBPage.h"
#include "QDBStreams.h"

class TQDBBaseRecordManager;

constexpr uint16_t kQDBLargeBlobItemNo = 65535;
constexpr uint16_t kQDBAmbiguousBlobItemNo = 255;

enum TQDBBLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };

struct TQDBBlobItemHeader {
  static constexpr size_t kSize = 22;
  int16_t ItemID = 0;
  int32_t NumBlocks = 0;
  int64_t DataSize = 0;
  int64_t UncompressedSize = 0;

  void Encode(uint8_t* aOut) const;
  static TQDBBlobItemHeader Decode(const uint8_t* aIn);
};
static_assert(TQDBBlobItemHeader::kSize == 2 + 4 + 8 + 8);

// Where a large value's page list lies (offset 22 of its first page).
struct TQDBLargeBlobLocator {
  static constexpr size_t kSize = 10;
  static constexpr size_t kOffset = TQDBBlobItemHeader::kSize;
  int32_t ListPageNo = -1;
  uint16_t ListOffset = 0;
  int32_t EntryCount = 0;

  void Encode(uint8_t* aOut) const;
  static TQDBLargeBlobLocator Decode(const uint8_t* aIn);
};
static_assert(TQDBLargeBlobLocator::kOffset + TQDBLargeBlobLocator::kSize == 32);

// Sizes of a value handed between tables without decompression:
//   int32 NumBlocks | int64 UncompressedSize | int64 CompressedSize
struct TQDBPartialTemporaryBLOBDescriptor {
  static constexpr size_t kSize = 20;
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;

  void Encode(uint8_t* aOut) const;
  static TQDBPartialTemporaryBLOBDescriptor Decode(const uint8_t* aIn);
};
static_assert(TQDBPartialTemporaryBLOBDescriptor::kSize == 4 + 8 + 8);

// One loaded or newly written value.
class TQDBDiskBLOBCache {
public:
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  bool Modified = false;
  int64_t DataSize = 0;
  // DataSize bytes, or none. Shared with the read streams opened on the
  // value, which see it without a copy of their own.
  std::shared_ptr<uint8_t[]> BlobData;

  void SetData(const uint8_t* aData, int64_t aSize);
};

// True when a location names a stored value.
inline bool QDBBlobLocationIsStored(const TQDBPageItemID& aLocation) {
  return aLocation.PageNo != 0 && aLocation.PageNo != -1;
}
// The location in a memory (or disk) BLOB slot.
TQDBPageItemID QDBGetBlobLocation(const uint8_t* aSlot);
void QDBSetBlobLocation(uint8_t* aSlot, const TQDBPageItemID& aLocation);

// A view over one pinned small BLOB page.
class TQDBSmallBlobPage {
public:
  struct TItem {
    uint32_t Offset = 0;  // of the header in the data area
    TQDBBlobItemHeader Header;
  };

  explicit TQDBSmallBlobPage(TQDBPage* aPage);

  uint16_t BlobCount() const;
  void SetBlobCount(uint16_t aValue);
  // The items, checked to lie within the data area one after another;
  // false (aItems incomplete) when they do not.
  bool ScanItems(std::vector<TItem>& aItems, uint32_t& aEndOffset) const;
  // Appends a value; 20290 when it does not fit, 20172 when no item id is
  // left. aBlobSize is what the value takes on the page (DataSize + 22).
  void AddBlob(const TQDBDiskBLOBCache& aBlobCache, TQDBPageItemID& aPageItemID);
  // Removes an item and shifts the later ones down; 20171 when absent or
  // when the page's items do not hold together.
  void DeleteBlob(const TQDBPageItemID& aPageItemID, int64_t& aBlobSize);
  // False when the page has no such item; 20162 when its items do not hold
  // together.
  bool ReadBlob(TQDBDiskBLOBCache& aBlobCache, const TQDBPageItemID& aPageItemID) const;

private:
  TQDBPage* LPage;
  uint8_t* LData;
  uint32_t FDataSize;
};

// The pages of one large value, as read and checked from its first page.
struct TQDBLargeBlobLayout {
  TQDBBlobItemHeader Header;
  TQDBLargeBlobLocator Locator;
  std::vector<int32_t> DataPages;
  // Pages holding the page list other than the last data page.
  std::vector<int32_t> ListPages;
};

// The stored image under a field stream. Opened on a loaded value it reads
// that value's bytes in place; the first change copies them into a
// temporary stream of its own, which then takes every access.
class TQDBBlobImageStream : public TQDBStream {
public:
  explicit TQDBBlobImageStream(bool aDisableTempFiles) : FTemp(aDisableTempFiles) {}

  // Starts viewing aData (aSize bytes, kept alive by the stream) at 0.
  void View(std::shared_ptr<const uint8_t[]> aData, int64_t aSize);
  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  using TQDBStream::Seek;
  int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) override;
  int64_t GetSize() override;
  void SetSize(int64_t aNewSize) override;
  bool Viewing() const { return FViewing; }

private:
  void Materialize();

  bool FViewing = false;
  std::shared_ptr<const uint8_t[]> FView;
  int64_t FViewSize = 0;
  int64_t FPosition = 0;
  TQDBTemporaryStream FTemp;
};

// A stream on one BLOB field of a record: the compressed BLOB stream over
// the stored image. Remembers whether it was written to.
class TQDBBlobFieldStream : public TQDBStream {
public:
  TQDBBlobFieldStream(int32_t aFieldNo, TQDBBLOBOpenMode aOpenMode, bool aDisableTempFiles);

  int64_t Read(void* aBuffer, int64_t aCount) override { return FStream->Read(aBuffer, aCount); }
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  using TQDBStream::Seek;
  int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) override { return FStream->Seek(aOffset, aOrigin); }
  int64_t GetSize() override { return FStream->GetSize(); }
  void SetSize(int64_t aNewSize) override;

  int32_t FieldNo() const { return FFieldNo; }
  TQDBBLOBOpenMode OpenMode() const { return FOpenMode; }
  bool Modified() const { return FModified; }
  TQDBCompressedBLOBStream& BLOBStream() { return *FStream; }
  TQDBBlobImageStream& Image() { return FImage; }

private:
  friend class TQDBDiskBlobManager;
  int32_t FFieldNo;
  TQDBBLOBOpenMode FOpenMode;
  bool FModified = false;
  TQDBBlobImageStream FImage;
  std::unique_ptr<TQDBCompressedBLOBStream> FStream;
};

class TQDBDiskBlobManager {
public:
  static constexpr size_t kMetadataSize = 4;

  // The links must outlive the manager. aBlobPageIndex, when given, is the
  // table's own index object (a link); otherwise the manager owns one.
  TQDBDiskBlobManager(TQDBPageManager* aPageManager, TQDBBaseRecordManager* aRecordManager,
                      TQDBBaseFieldManager* aFieldManager, TQDBBTreeBlobPageIndex* aBlobPageIndex = nullptr);
  // Frees whatever cache entries remain.
  ~TQDBDiskBlobManager();
  // 20150 while cache entries remain.
  void Destroy();

  void LoadMetadata(const uint8_t* aBuffer);
  void SaveMetadata(uint8_t* aBuffer) const;
  void CreateBlobPageIndex(int32_t aSessionID);
  // Deletes the stored values of every record, then empties the index.
  void Empty(int32_t aSessionID);
  void Delete(int32_t aSessionID);

  // Loads the field's cache entry when the slot names a stored value and
  // the record has none yet.
  void ReadBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo);
  // Stores a modified cache entry (deleting the value it replaces) and
  // frees the entry; the slot receives the new location.
  void WriteBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo);
  void WriteBlobs(int32_t aSessionID, uint8_t* aRecordBuffer);
  // WriteBlobs in two steps, for callers that must be able to undo: the
  // first stores every modified entry and sets the slots but keeps the
  // entries (still modified); the second, once the record is stored, frees
  // them. After a failure the caller puts the slots' old locations back
  // and the entries are still there for another attempt.
  void StoreModifiedBlobs(int32_t aSessionID, uint8_t* aRecordBuffer);
  void ReleaseStoredBlobs(uint8_t* aRecordBuffer);
  // Deletes the stored value the slot names; the slot becomes (-1, 65535)
  // and a cache entry loses its Modified mark.
  void DeleteBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo);
  // DeleteBlob for every non-NULL BLOB field.
  void DeleteBlobs(int32_t aSessionID, uint8_t* aRecordBuffer);

  // Writes the stored image into aStream and sets the descriptor's block
  // count and size; 20162 when it cannot be read.
  void CopyBlobFromRecordBufferToStream(int32_t aSessionID, uint8_t* aRecordBuffer, TQDBStream& aStream,
                                        TQDBBLOBDescriptor& aBLOBDescriptor, int32_t aFieldNo);
  // Replaces the field's cache entry with a modified one holding the
  // stream's whole image; the field is NULL exactly when the image is empty.
  void CopyBlobFromStreamToRecordBuffer(uint8_t* aRecordBuffer, int32_t aFieldNo, TQDBCompressedBLOBStream& aStream);
  // Frees the field's entry when it is not modified (or aForceClear).
  void ClearBlobInRecordBuffer(uint8_t* aRecordBuffer, int32_t aFieldNo, bool aForceClear);
  void ClearBlobsInRecordBuffer(uint8_t* aRecordBuffer, bool aForceClear);
  // For copies without decompression. A NULL field gives zeros and no data;
  // 20291 when the value cannot be read. aBlobData stays valid until the
  // entry is freed.
  void GetDirectBlobInfoFromRecordBuffer(int32_t aSessionID, uint8_t* aRecordBuffer, const uint8_t*& aBlobData,
                                         TQDBPartialTemporaryBLOBDescriptor& aBLOBDescriptor, int32_t aFieldNo);
  void SetDirectBlobInfoFromRecordBuffer(int32_t aSessionID, uint8_t* aRecordBuffer, const uint8_t* aBlobData,
                                         const TQDBPartialTemporaryBLOBDescriptor& aBLOBDescriptor, int32_t aFieldNo);

  // Opens a stream on a field (aRecordBuffer null: no current record).
  // 20149 for a field without a block size, 20162 when the stored value
  // cannot be read, 20248 for a negative stored size.
  std::unique_ptr<TQDBBlobFieldStream> CreateBlobStream(int32_t aSessionID, uint8_t* aRecordBuffer,
                                                        int32_t aFieldNo, TQDBBLOBOpenMode aOpenMode,
                                                        bool aDisableTempFiles = false);
  // Closing a stream: a modified stream's image becomes the field's
  // modified cache entry.
  void WriteBLOBFieldToRecordBuffer(uint8_t* aRecordBuffer, TQDBBlobFieldStream& aStream);

  // Stored values by location.
  TQDBPageItemID StoreValue(int32_t aSessionID, const TQDBDiskBLOBCache& aValue);
  // An absent small item leaves aValue empty.
  void LoadValue(int32_t aSessionID, const TQDBPageItemID& aLocation, TQDBDiskBLOBCache& aValue);
  void DeleteValue(int32_t aSessionID, const TQDBPageItemID& aLocation);
  // Reads and checks a large value's pages; false (with a reason) when they
  // do not hold together.
  bool ReadLargeLayout(int32_t aSessionID, int32_t aFirstPageNo, TQDBLargeBlobLayout& aLayout,
                       std::string* aReason = nullptr);
  // True when an item-255 location reads as a large value first.
  // aErrorCode (20162 or 20171) when the page is not a BLOB page.
  bool AmbiguousLocationLooksLarge(int32_t aSessionID, int32_t aPageNo, int32_t aErrorCode = 20162);

  TQDBDiskBLOBCache* CacheEntry(const uint8_t* aRecordBuffer, int32_t aFieldNo) const;
  int32_t CacheEntryCount() const;
  TQDBBTreeBlobPageIndex* BlobPageIndex() const { return LBlobPageIndex; }
  TQDBBaseFieldManager* FieldManager() const { return LFieldManager; }
  // True when a value of aDataSize stored bytes goes on a small page.
  bool IsSmall(int64_t aDataSize) const { return aDataSize + 24 < int64_t(LPageManager->PageDataSize()); }

private:
  uint8_t* Slot(uint8_t* aRecordBuffer, int32_t aFieldNo) const;
  const TQDBFieldDef& BlobField(int32_t aFieldNo) const;
  TQDBDiskBLOBCache* NewCacheEntry(uint8_t* aRecordBuffer, int32_t aFieldNo);
  // Loads the field's entry and sets the descriptor's block count and
  // size from it; 20162 when it cannot be read. Null for nothing stored.
  TQDBDiskBLOBCache* LoadForStream(int32_t aSessionID, uint8_t* aRecordBuffer, TQDBBLOBDescriptor& aBLOBDescriptor,
                                   int32_t aFieldNo);
  // Stores the entry's value and sets the slot; the entry stays.
  void StoreBlob(int32_t aSessionID, uint8_t* aRecordBuffer, int32_t aFieldNo);
  TQDBPageItemID StoreSmall(int32_t aSessionID, const TQDBDiskBLOBCache& aValue);
  TQDBPageItemID StoreLarge(int32_t aSessionID, const TQDBDiskBLOBCache& aValue);
  bool LoadSmall(int32_t aSessionID, const TQDBPageItemID& aLocation, TQDBDiskBLOBCache& aValue);
  void LoadLarge(int32_t aSessionID, int32_t aFirstPageNo, TQDBDiskBLOBCache& aValue);
  void DeleteSmall(int32_t aSessionID, const TQDBPageItemID& aLocation);
  void DeleteLarge(int32_t aSessionID, int32_t aFirstPageNo);
  bool IsBlobPageNo(int32_t aPageNo) const;
  // A page of the file of type 11, pinned; aErrorCode (20162 or 20171)
  // otherwise.
  TQDBPage* PinBlobPage(int32_t aSessionID, int32_t aPageNo, int32_t aErrorCode);

  TQDBPageManager* LPageManager;
  TQDBBaseRecordManager* LRecordManager;
  TQDBBaseFieldManager* LFieldManager;
  std::unique_ptr<TQDBBTreeBlobPageIndex> FOwnBlobPageIndex;
  TQDBBTreeBlobPageIndex* LBlobPageIndex;
  // Entry i is referred to as i + 1; freed entries leave a null to reuse.
  std::vector<std::unique_ptr<TQDBDiskBLOBCache>> FBlobCacheList;
  std::vector<uint32_t> FFreeCacheRefs;
};
