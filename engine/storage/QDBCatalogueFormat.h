// QDBCatalogueFormat: the on-disk records of the engine's catalogue and the
// in-memory table list, independent of any page or file.
//
// Formats (all integers little-endian, no padding):
// - Internal file header, the first 10 bytes of an internal file's first
//   page data: header size (always 10), int32 stored size, int32 logical
//   size, compression algorithm ordinal (both 0 in direct-access files).
//   File byte p lies in chain page (p + 10) div D at data offset
//   (p + 10) mod D, D being the page data size.
// - System directory item, 5 bytes: file type, int32 first page.
// - Table list item, 272 bytes: a length-prefixed name of up to 255 bytes
//   (bytes after the name are written as zero), int32 table id, int32 first
//   pages of the metadata, most-updated and table-locks files.
// - Lock types and their compatibility; the row of lock type t of a
//   table-locks file is bytes t*M .. t*M+M-1.
//
// What callers may rely on: Decode never reads beyond the record size;
// table names are compared after Windows-1252 upper-casing, are kept in
// insertion order and are unique in a TQDBTableList; names longer than 255
// bytes are cut to 255 before any comparison or store.
//
// Thread safety: values and pure functions; a TQDBTableList requires
// external synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The 10-byte header in front of the bytes of every internal file.
struct TQDBInternalFileHeader {
  static constexpr size_t kSize = 10;
  uint8_t HeaderSize = kSize;
  int32_t Size = 0;             // stored bytes (after compression)
  int32_t DecompressedSize = 0; // logical bytes (before compression)
  uint8_t CompressionAlgorithm = 0;

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
};
static_assert(TQDBInternalFileHeader::kSize == 1 + 4 + 4 + 1);

// Chain page index and data offset of file byte aPosition.
inline int64_t InternalFilePageIndex(int64_t aPosition, uint32_t aDataSize) {
  return (aPosition + int64_t(TQDBInternalFileHeader::kSize)) / aDataSize;
}
inline uint32_t InternalFileDataOffset(int64_t aPosition, uint32_t aDataSize) {
  return uint32_t((aPosition + int64_t(TQDBInternalFileHeader::kSize)) % aDataSize);
}
// Pages a file of aStoredSize bytes needs: ceil((aStoredSize + 10) / D).
inline int64_t InternalFilePageCount(int64_t aStoredSize, uint32_t aDataSize) {
  return (aStoredSize + int64_t(TQDBInternalFileHeader::kSize) + aDataSize - 1) / aDataSize;
}

enum TQDBDBFileType : uint8_t { dbftUnknown, dbftTablesList, dbftActiveSessionsList };

struct TQDBSystemDirectoryListItem {
  static constexpr size_t kSize = 5;
  uint8_t FileID = dbftUnknown;
  int32_t FirstPageNo = -1;

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
  bool operator==(const TQDBSystemDirectoryListItem&) const = default;
};
static_assert(TQDBSystemDirectoryListItem::kSize == 1 + 4);

// The whole directory array as stored; a trailing partial item is ignored.
std::vector<uint8_t> EncodeSystemDirectory(const std::vector<TQDBSystemDirectoryListItem>& aItems);
std::vector<TQDBSystemDirectoryListItem> DecodeSystemDirectory(const uint8_t* aBuffer, size_t aSize);

constexpr size_t QDB_MAX_TABLE_NAME_LENGTH = 255;

struct TQDBTableListItem {
  static constexpr size_t kSize = 272;
  static constexpr size_t kNameFieldSize = 256;
  std::string TableName;  // Windows-1252 bytes, at most 255
  int32_t TableID = 0;
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
  bool operator==(const TQDBTableListItem&) const = default;
};
static_assert(TQDBTableListItem::kSize == TQDBTableListItem::kNameFieldSize + 4 * 4);

// Windows-1252 upper case, byte for byte (letters without an upper-case
// form in the code page, such as the sharp s, stay as they are).
std::string QDBAnsiUpperCase(const std::string& aText);
// The name as the table list keeps it: cut to 255 bytes.
std::string QDBTableListName(const std::string& aName);

// The table list in memory: entries in insertion order, names unique
// without regard to case. Failures raise EQDBException.
class TQDBTableList {
public:
  const std::vector<TQDBTableListItem>& Items() const { return FItems; }
  int32_t Count() const { return int32_t(FItems.size()); }
  // Index of the entry of that name (any case), or -1.
  int32_t IndexOf(const std::string& aTableName) const;
  bool TableExists(const std::string& aTableName) const { return IndexOf(aTableName) >= 0; }

  // 30395 when the name is taken.
  void AddTable(int32_t aTableID, const std::string& aTableName, int32_t aMetadataFilePageNo,
                int32_t aMostUpdatedFilePageNo, int32_t aLocksFilePageNo);
  // 30396 when absent.
  const TQDBTableListItem& OpenTable(const std::string& aTableName) const;
  // 30405 when absent; the entries after it close the gap.
  void RemoveTable(const std::string& aTableName);
  // 30397 when absent; 30395 when another entry already has the new name
  // (a change of letter case of the same entry is allowed).
  void RenameTable(const std::string& aTableName, const std::string& aNewTableName);
  void Clear() { FItems.clear(); }

  std::vector<uint8_t> Encode() const;
  // Replaces the entries; a trailing partial item is ignored.
  void Decode(const uint8_t* aBuffer, size_t aSize);

private:
  std::vector<TQDBTableListItem> FItems;
};

enum TQDBLockType : uint8_t { ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX };
constexpr int QDB_LOCK_TYPE_COUNT = 7;
// Lock types with a row of lock bytes in a table-locks file (ltIS .. ltU;
// ltX is the file lock itself).
constexpr int QDB_LOCK_ROW_COUNT = 6;

// True when a lock of type aRequested may be granted while another session
// holds aHeld.
bool IsLockCompatible(TQDBLockType aHeld, TQDBLockType aRequested);
// True when every type compatible with a is also compatible with b.
bool IsStrongerOrEqual(TQDBLockType a, TQDBLockType b);
const char* LockTypeName(TQDBLockType aLockType);
