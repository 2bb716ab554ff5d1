/*
 * Converts catalogue records between memory and their fixed byte layouts, keeps the in-memory
 * table list and answers questions about lock types. Each record codes itself at fixed offsets,
 * and the array functions step through a buffer by the record's kSize, so the caller must supply a
 * buffer of at least that many bytes per record. The list operations all find entries through
 * IndexOf, which cuts and upper-cases the name first, so every one of them agrees on which names
 * are equal. Nothing here touches a page or a file.
 */
#include "QDBCatalogueFormat.h"

#include <algorithm>
#include <cstring>

#include "QDBByteOrder.h"
#include "QDBConst.h"
#include "QDBExcept.h"


void TQDBInternalFileHeader::Encode(uint8_t* aBuffer) const {
  aBuffer[0] = HeaderSize;
  QDBPutI32(aBuffer + 1, Size);
  QDBPutI32(aBuffer + 5, DecompressedSize);
  aBuffer[9] = CompressionAlgorithm;
}

// Takes the fields as stored without checking them: a header size other than 10 or a negative
// length comes through unchanged.
void TQDBInternalFileHeader::Decode(const uint8_t* aBuffer) {
  HeaderSize = aBuffer[0];
  Size = QDBGetI32(aBuffer + 1);
  DecompressedSize = QDBGetI32(aBuffer + 5);
  CompressionAlgorithm = aBuffer[9];
}

void TQDBSystemDirectoryListItem::Encode(uint8_t* aBuffer) const {
  aBuffer[0] = FileID;
  QDBPutI32(aBuffer + 1, FirstPageNo);
}

void TQDBSystemDirectoryListItem::Decode(const uint8_t* aBuffer) {
  FileID = aBuffer[0];
  FirstPageNo = QDBGetI32(aBuffer + 1);
}

std::vector<uint8_t> EncodeSystemDirectory(const std::vector<TQDBSystemDirectoryListItem>& aItems) {
  std::vector<uint8_t> out(aItems.size() * TQDBSystemDirectoryListItem::kSize);
  for (size_t i = 0; i < aItems.size(); ++i) aItems[i].Encode(out.data() + i * TQDBSystemDirectoryListItem::kSize);
  return out;
}

// The division drops a trailing partial item: 12 bytes give 12 / 5 = 2 items and the last 2 bytes
// are not read.
std::vector<TQDBSystemDirectoryListItem> DecodeSystemDirectory(const uint8_t* aBuffer, size_t aSize) {
  std::vector<TQDBSystemDirectoryListItem> items(aSize / TQDBSystemDirectoryListItem::kSize);
  for (size_t i = 0; i < items.size(); ++i) items[i].Decode(aBuffer + i * TQDBSystemDirectoryListItem::kSize);
  return items;
}

void TQDBTableListItem::Encode(uint8_t* aBuffer) const {
  // Clears the whole name field so that no old buffer contents reach the file after a short name.
  // The name "abc" gives byte 0 = 3, bytes 1 to 3 the letters and bytes 4 to 255 zero; the four
  // integers then fill bytes 256 to 271.
  std::memset(aBuffer, 0, kNameFieldSize);
  const size_t n = std::min(TableName.size(), QDB_MAX_TABLE_NAME_LENGTH);
  aBuffer[0] = uint8_t(n);
  std::memcpy(aBuffer + 1, TableName.data(), n);
  QDBPutI32(aBuffer + 256, TableID);
  QDBPutI32(aBuffer + 260, MetaDataFilePageNo);
  QDBPutI32(aBuffer + 264, MostUpdatedFilePageNo);
  QDBPutI32(aBuffer + 268, LocksFilePageNo);
}

void TQDBTableListItem::Decode(const uint8_t* aBuffer) {
  // The length byte cannot exceed 255, so even a damaged record reads no further than byte 255,
  // just before the table id.
  TableName.assign(reinterpret_cast<const char*>(aBuffer + 1), aBuffer[0]);
  TableID = QDBGetI32(aBuffer + 256);
  MetaDataFilePageNo = QDBGetI32(aBuffer + 260);
  MostUpdatedFilePageNo = QDBGetI32(aBuffer + 264);
  LocksFilePageNo = QDBGetI32(aBuffer + 268);
}

// Upper case of each Windows-1252 byte: ASCII letters, the accented
// letters 0xE0..0xFE (but the division sign 0xF7), and the four letters
// whose capitals sit elsewhere in the code page (š œ ž ÿ).
static uint8_t AnsiUpper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 0x20);
  // 0xE9 becomes 0xC9. The division sign 0xF7 is left out because subtracting 0x20 would turn it
  // into 0xD7, the multiplication sign, and make two different names compare equal.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

std::string QDBAnsiUpperCase(const std::string& aText) {
  std::string out(aText);
  // The cast to uint8_t matters where char is signed: without it bytes from 0x80 up would be
  // negative.
  for (char& c : out) c = char(AnsiUpper(uint8_t(c)));
  return out;
}

std::string QDBTableListName(const std::string& aName) {
  return aName.size() > QDB_MAX_TABLE_NAME_LENGTH ? aName.substr(0, QDB_MAX_TABLE_NAME_LENGTH) : aName;
}

// A linear search that returns the first match. The key is cut before it is upper-cased, so a
// 300-byte name finds the entry stored under its first 255 bytes.
int32_t TQDBTableList::IndexOf(const std::string& aTableName) const {
  const std::string key = QDBAnsiUpperCase(QDBTableListName(aTableName));
  for (size_t i = 0; i < FItems.size(); ++i)
    if (QDBAnsiUpperCase(FItems[i].TableName) == key) return int32_t(i);
  return -1;
}

void TQDBTableList::AddTable(int32_t aTableID, const std::string& aTableName, int32_t aMetadataFilePageNo,
                             int32_t aMostUpdatedFilePageNo, int32_t aLocksFilePageNo) {
  // Cut before the test, so two long names that differ only after byte 255 count as the same
  // table. Only the name is tested for duplicates, not the table id.
  const std::string name = QDBTableListName(aTableName);
  if (IndexOf(name) >= 0) QDBRaise(30395, SQDBCannotCreateTableExists, {name});
  TQDBTableListItem item;
  item.TableName = name;
  item.TableID = aTableID;
  item.MetaDataFilePageNo = aMetadataFilePageNo;
  item.MostUpdatedFilePageNo = aMostUpdatedFilePageNo;
  item.LocksFilePageNo = aLocksFilePageNo;
  FItems.push_back(std::move(item));
}

// The reference points into FItems, so adding or removing a table, or Decode, may leave it
// dangling; copy the entry if it must outlive such a call.
const TQDBTableListItem& TQDBTableList::OpenTable(const std::string& aTableName) const {
  const int32_t i = IndexOf(aTableName);
  if (i < 0) QDBRaise(30396, SQDBTableNotExists, {QDBTableListName(aTableName)});
  return FItems[size_t(i)];
}

void TQDBTableList::RemoveTable(const std::string& aTableName) {
  const int32_t i = IndexOf(aTableName);
  if (i < 0) QDBRaise(30405, SQDBTableNotExists, {QDBTableListName(aTableName)});
  FItems.erase(FItems.begin() + i);
}

void TQDBTableList::RenameTable(const std::string& aTableName, const std::string& aNewTableName) {
  const int32_t i = IndexOf(aTableName);
  if (i < 0) QDBRaise(30397, SQDBTableNotExists, {QDBTableListName(aTableName)});
  const std::string name = QDBTableListName(aNewTableName);
  const int32_t other = IndexOf(name);
  // Finding the entry itself is no conflict: renaming "orders" to "Orders" gives other == i and
  // goes through.
  if (other >= 0 && other != i) QDBRaise(30395, SQDBCannotCreateTableExists, {name});
  FItems[size_t(i)].TableName = name;
}

std::vector<uint8_t> TQDBTableList::Encode() const {
  std::vector<uint8_t> out(FItems.size() * TQDBTableListItem::kSize);
  for (size_t i = 0; i < FItems.size(); ++i) FItems[i].Encode(out.data() + i * TQDBTableListItem::kSize);
  return out;
}

void TQDBTableList::Decode(const uint8_t* aBuffer, size_t aSize) {
  // Decoded into a separate vector first, so an allocation failure leaves the present entries as
  // they were.
  std::vector<TQDBTableListItem> items(aSize / TQDBTableListItem::kSize);
  for (size_t i = 0; i < items.size(); ++i) items[i].Decode(aBuffer + i * TQDBTableListItem::kSize);
  FItems = std::move(items);
}

// Rows: the type another session holds; columns: the type asked for.
static constexpr bool kCompatible[QDB_LOCK_TYPE_COUNT][QDB_LOCK_TYPE_COUNT] = {
    //  IS     S      SIRW   XIRW   RW     U      X
    {true, true, true, true, true, true, false},       // ltIS
    {true, true, true, true, false, true, false},      // ltS
    {true, true, true, false, true, true, false},      // ltSIRW
    {true, true, false, false, false, true, false},    // ltXIRW
    {true, false, true, false, false, true, false},    // ltRW
    {true, true, true, true, true, true, false},       // ltU
    {false, false, false, false, false, false, false}, // ltX
};

// The held type picks the row and the requested type the column: with ltRW held, ltS is refused
// but ltSIRW is granted. A value outside the enum is compatible with nothing, which also keeps the
// table index in range.
bool IsLockCompatible(TQDBLockType aHeld, TQDBLockType aRequested) {
  return aHeld < QDB_LOCK_TYPE_COUNT && aRequested < QDB_LOCK_TYPE_COUNT && kCompatible[aHeld][aRequested];
}

// Looks for a held type t that admits a but refuses b. With a = ltS and b = ltIS there is none, so
// the result is true; the other way round, ltRW admits ltIS but refuses ltS, so it is false. The
// order is only partial: neither of ltS and ltSIRW covers the other. ltX, which nothing admits,
// covers every type.
bool IsStrongerOrEqual(TQDBLockType a, TQDBLockType b) {
  for (int t = 0; t < QDB_LOCK_TYPE_COUNT; ++t)
    if (IsLockCompatible(TQDBLockType(t), a) && !IsLockCompatible(TQDBLockType(t), b)) return false;
  return true;
}

const char* LockTypeName(TQDBLockType aLockType) {
  static const char* const kNames[QDB_LOCK_TYPE_COUNT] = {"ltIS", "ltS", "ltSIRW", "ltXIRW", "ltRW", "ltU", "ltX"};
  return aLockType < QDB_LOCK_TYPE_COUNT ? kNames[aLockType] : "?";
}
