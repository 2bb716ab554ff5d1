// The catalogue's on-disk records, the in-memory table list and the lock
// compatibility rules.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "QDBCatalogueFormat.h"
#include "QDBExcept.h"
#include "QDBTestSupport.h"

using QDBTest::CodeOf;

// Each number has distinct bytes, so a swapped field or byte order would show. The first byte is
// the header's own length, 10, and -2 is stored as FE FF FF FF.
TEST(InternalFileHeader, TenBytesSizeLogicalSizeAlgorithm) {
  TQDBInternalFileHeader h;
  h.Size = 0x01020304;
  h.DecompressedSize = -2;
  h.CompressionAlgorithm = 1;
  uint8_t b[10];
  h.Encode(b);
  const uint8_t expected[10] = {10, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 1};
  EXPECT_EQ(std::vector<uint8_t>(b, b + 10), std::vector<uint8_t>(expected, expected + 10));
  TQDBInternalFileHeader d;
  d.Decode(b);
  EXPECT_EQ(d.HeaderSize, 10);
  EXPECT_EQ(d.Size, 0x01020304);
  EXPECT_EQ(d.DecompressedSize, -2);
  EXPECT_EQ(d.CompressionAlgorithm, 1);
}

// The file header takes the first 10 data bytes of the first page only, so a position is shifted
// by 10 before it is divided by the 4056 data bytes of a page. Position 4045 becomes 4055, the
// last byte of page 0, and 4046 becomes 4056, the first byte of page 1.
TEST(InternalFileHeader, PositionsAndPageCountsFollowTheTenByteOffset) {
  const uint32_t D = 4056;
  struct Case {
    int64_t Position;
    int64_t Page;
    uint32_t Offset;
  } cases[] = {{0, 0, 10}, {4045, 0, 4055}, {4046, 1, 0}, {4046 + 4056, 2, 0}, {4046 + 4055, 1, 4055}};
  for (const Case& c : cases) {
    EXPECT_EQ(InternalFilePageIndex(c.Position, D), c.Page) << c.Position;
    EXPECT_EQ(InternalFileDataOffset(c.Position, D), c.Offset) << c.Position;
  }
  // An empty file still needs one page for its header. Size 4046 fills that page exactly, and one
  // byte more needs a second.
  EXPECT_EQ(InternalFilePageCount(0, D), 1);
  EXPECT_EQ(InternalFilePageCount(4046, D), 1);
  EXPECT_EQ(InternalFilePageCount(4047, D), 2);
  EXPECT_EQ(InternalFilePageCount(500, D), 1);
  EXPECT_EQ(InternalFilePageCount(2 * 4056 - 10, D), 2);
  EXPECT_EQ(InternalFilePageCount(2 * 4056 - 9, D), 3);
}

// An entry is a type byte and a four-byte page number. With the extra byte, 11 bytes hold two
// whole entries and the remainder is ignored.
TEST(SystemDirectoryItem, FiveBytesPerEntryNoPadding) {
  std::vector<TQDBSystemDirectoryListItem> items = {{dbftActiveSessionsList, 3}, {dbftTablesList, 4}};
  const std::vector<uint8_t> bytes = EncodeSystemDirectory(items);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 3, 0, 0, 0, 1, 4, 0, 0, 0}));
  std::vector<uint8_t> withTail = bytes;
  withTail.push_back(7);  // a partial entry is not an entry
  EXPECT_EQ(DecodeSystemDirectory(withTail.data(), withTail.size()), items);
}

TEST(TableListItem, LayoutWithZeroedUnusedNameBytes) {
  TQDBTableListItem item;
  item.TableName = "Notes";
  item.TableID = 7;
  item.MetaDataFilePageNo = 8;
  item.MostUpdatedFilePageNo = 9;
  item.LocksFilePageNo = -1;
  // Filled with 0xAA so that the zeros checked below can only come from Encode.
  std::vector<uint8_t> b(TQDBTableListItem::kSize, 0xAA);
  item.Encode(b.data());
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 6), "Notes");
  for (size_t i = 6; i < 256; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 256, b.end()),
            (std::vector<uint8_t>{7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  TQDBTableListItem d;
  d.Decode(b.data());
  EXPECT_EQ(d, item);
}

TEST(TableList, NamesAreUniqueWithoutRegardToCaseAndKeepTheirOrder) {
  TQDBTableList list;
  // The page numbers are given as metadata, most-updated, locks, as the lookups below show. This
  // is the reverse of AddTableEntry in the database class, which takes the locks page first.
  list.AddTable(1, "InfoTree", 10, 11, 12);
  list.AddTable(2, "Category", 20, 21, 22);
  EXPECT_EQ(CodeOf([&] { list.AddTable(3, "INFOTREE", 30, 31, 32); }), 30395);
  EXPECT_EQ(list.OpenTable("infotree").TableID, 1);
  EXPECT_EQ(list.OpenTable("InfoTree").LocksFilePageNo, 12);
  EXPECT_EQ(list.OpenTable("CATEGORY").MetaDataFilePageNo, 20);
  // Windows-1252 letters beyond ASCII fold too: é/É, š/Š, ÿ/Ÿ.
  list.AddTable(4, "caf\xE9 \x9A\xFF", 40, 41, 42);
  EXPECT_TRUE(list.TableExists("CAF\xC9 \x8A\x9F"));
  EXPECT_EQ(CodeOf([&] { list.AddTable(5, "CAF\xC9 \x8A\x9F", 0, 0, 0); }), 30395);
  EXPECT_FALSE(list.TableExists("caf\xE9 \x9A"));

  // The spelling differs from the stored one on purpose. Two entries remain, in their old order,
  // which also shows that the refused additions of tables 3 and 5 left nothing behind.
  list.RemoveTable("INFOtree");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items()[0].TableName, "Category");
  EXPECT_EQ(list.Items()[1].TableID, 4);
}

// A missing name has its own code for opening (30396), removing (30405) and renaming (30397),
// while a name already taken gives 30395 for adding and renaming alike.
TEST(TableList, MissingNamesAndTakenNewNamesFailWithTheirCodes) {
  TQDBTableList list;
  list.AddTable(1, "A", 1, 2, 3);
  list.AddTable(2, "B", 1, 2, 3);
  EXPECT_EQ(CodeOf([&] { list.OpenTable("C"); }), 30396);
  EXPECT_EQ(CodeOf([&] { list.RemoveTable("C"); }), 30405);
  EXPECT_EQ(CodeOf([&] { list.RenameTable("C", "D"); }), 30397);
  EXPECT_EQ(CodeOf([&] { list.RenameTable("A", "b"); }), 30395);
  list.RenameTable("a", "a");  // same entry, new spelling
  EXPECT_EQ(list.Items()[0].TableName, "a");
  // Only the name changes; the entry keeps its table id.
  list.RenameTable("b", "Books");
  EXPECT_EQ(list.OpenTable("BOOKS").TableID, 2);
  try {
    list.OpenTable("Zz");
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_STREQ(e.what(), "Table 'Zz' not exists. - Native error: 30396");
  }
}

// A name's length is stored in one byte, hence the limit of 255. Names are cut before they are
// compared, so the 261-byte name below still finds the table and the 256-byte one is refused as a
// duplicate.
TEST(TableList, LongNamesAreCutTo255AndRoundTrip) {
  TQDBTableList list;
  const std::string longName(300, 'x');
  list.AddTable(9, longName, 1, 2, 3);
  EXPECT_EQ(list.Items()[0].TableName.size(), 255u);
  // The cut name and any name sharing its first 255 bytes are the same table.
  EXPECT_TRUE(list.TableExists(std::string(255, 'X')));
  EXPECT_TRUE(list.TableExists(std::string(260, 'x') + "y"));
  EXPECT_EQ(CodeOf([&] { list.AddTable(10, std::string(256, 'x'), 0, 0, 0); }), 30395);
  // An empty name is accepted and must survive the round trip too.
  list.AddTable(11, "", 4, 5, 6);

  const std::vector<uint8_t> bytes = list.Encode();
  ASSERT_EQ(bytes.size(), 2 * TQDBTableListItem::kSize);
  EXPECT_EQ(bytes[0], 255);
  TQDBTableList copy;
  copy.Decode(bytes.data(), bytes.size());
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items()[0], list.Items()[0]);
  EXPECT_EQ(copy.Items()[1], list.Items()[1]);
}

// The table is symmetric, so it does not matter which of two locks came first. X is compatible
// with nothing, not even another X, hence its row and column of zeros.
TEST(LockTypes, CompatibilityIsTheTableOfTheLockProtocol) {
  // Each string is one held type's row over the requested types IS..X.
  const char* rows[QDB_LOCK_TYPE_COUNT] = {"1111110", "1111010", "1110110", "1100010",
                                           "1010010", "1111110", "0000000"};
  for (int h = 0; h < QDB_LOCK_TYPE_COUNT; ++h)
    for (int r = 0; r < QDB_LOCK_TYPE_COUNT; ++r)
      EXPECT_EQ(IsLockCompatible(TQDBLockType(h), TQDBLockType(r)), rows[h][r] == '1')
          << LockTypeName(TQDBLockType(h)) << " held, " << LockTypeName(TQDBLockType(r)) << " asked";
}

// A is stronger or equal when whatever is compatible with A is also compatible with B. Row 1100010
// is thus stronger than 1111010. Rows 1111010 and 1110110 each allow a type that the other
// forbids, so neither covers the other, as with ltS and ltSIRW. Types with equal rows, ltIS and
// ltU, cover each other.
TEST(LockTypes, StrongerOrEqualMeansNoMoreCompatibleTypes) {
  struct Case {
    TQDBLockType A, B;
    bool Expected;
  } cases[] = {
      {ltX, ltIS, true},     {ltX, ltRW, true},     {ltIS, ltX, false},    {ltS, ltIS, true},
      {ltIS, ltS, false},    {ltXIRW, ltSIRW, true}, {ltSIRW, ltXIRW, false}, {ltXIRW, ltS, true},
      {ltRW, ltS, true},     {ltRW, ltSIRW, true},  {ltU, ltIS, true},     {ltIS, ltU, true},
      {ltS, ltSIRW, false},  {ltSIRW, ltS, false},  {ltXIRW, ltRW, false},  {ltRW, ltXIRW, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsStrongerOrEqual(c.A, c.B), c.Expected) << LockTypeName(c.A) << " vs " << LockTypeName(c.B);
  // Holds for ltX as well, although it is not compatible with itself, because a row is compared
  // with itself here.
  for (int t = 0; t < QDB_LOCK_TYPE_COUNT; ++t) EXPECT_TRUE(IsStrongerOrEqual(TQDBLockType(t), TQDBLockType(t)));
}
