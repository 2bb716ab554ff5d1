/*
 * Checks a BLOB stream that cuts data into separately compressed blocks and keeps them in an
 * underlying stream, here a memory stream so that the stored bytes can be inspected and damaged.
 * Most tests write a BLOB, take its descriptor, then open a second stream over the same store with
 * that descriptor and compare what comes back. The store and the descriptor are thus the only
 * state that links writer and reader. The later tests corrupt either of them, or make the store
 * refuse work, and expect the error code that belongs to the failing step. Block sizes matter
 * throughout: the expected layouts use 102400 bytes for mode 0 and 524288 for mode 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "QDBCompressedBLOBStream.h"
#include "QDBExcept.h"
#include "QDBTestSupport.h"
#include "TestData.h"

namespace {

using QDBTest::CodeOf;

// Takes a copy, so the snapshot stays valid when the store later reallocates or changes. An empty
// store gives an empty vector.
std::vector<uint8_t> Contents(TQDBMemoryStream& s) { return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize()); }

// Sets just the fields a new BLOB needs from its creator; the sizes and block count are filled in
// by the stream as it writes.
TQDBBLOBDescriptor NewDescriptor(TQDBCompressionAlgorithm aAlg, uint8_t aMode, int64_t aStart = 0) {
  TQDBBLOBDescriptor d;
  d.CompressionAlgorithm = aAlg;
  d.CompressionMode = aMode;
  d.StartPosition = aStart;
  return d;
}

// Writes aData as a new BLOB into aStore and returns its descriptor.
TQDBBLOBDescriptor StoreBLOB(TQDBMemoryStream& aStore, TQDBCompressionAlgorithm aAlg, uint8_t aMode,
                             const std::vector<uint8_t>& aData, int64_t aStart = 0) {
  // The BLOB stream is gone when this returns while the caller goes on using aStore, so the
  // pointer passed here is borrowed.
  TQDBCompressedBLOBStream b(&aStore, NewDescriptor(aAlg, aMode, aStart), true);
  EXPECT_EQ(b.Write(aData.data(), int64_t(aData.size())), int64_t(aData.size()));
  return b.BLOBDescriptor();
}

// Opens a fresh stream, so a match proves that the stored bytes and the descriptor suffice without
// anything the writer held in memory.
std::vector<uint8_t> ReadAll(TQDBMemoryStream& aStore, const TQDBBLOBDescriptor& aDesc) {
  TQDBCompressedBLOBStream b(&aStore, aDesc, false);
  std::vector<uint8_t> out(size_t(b.GetSize()));
  EXPECT_EQ(b.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
  return out;
}

// Overwrites bytes of the stored stream.
void Patch(TQDBMemoryStream& aStore, int64_t aPos, const void* aBytes, size_t aCount) {
  // Goes straight to the buffer, without moving the position or checking the range: aPos + aCount
  // must lie within the store.
  std::memcpy(aStore.Memory() + aPos, aBytes, aCount);
}

TEST(TQDBBLOBDescriptor, EncodesLittleEndianIn32Bytes) {
  TQDBBLOBDescriptor d;
  d.BlockSize = 102400;
  d.NumBlocks = 3;
  d.UncompressedSize = 250000;
  // Five significant bytes, so an encoder that kept only 32 bits of the position would be caught.
  d.StartPosition = 0x0102030405LL;
  d.CompressionAlgorithm = acaZLIB;
  d.CompressionMode = 7;
  uint8_t b[32];
  d.Encode(b);
  // The layout is block size in 4 bytes, then block count, uncompressed size and start position in
  // 8 each, then one byte each for algorithm and mode, and two zero bytes. For example 102400 is
  // 0x19000, stored as 00 90 01 00.
  const uint8_t expected[32] = {0x00, 0x90, 0x01, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0x90, 0xD0, 0x03, 0, 0, 0, 0, 0,
                                0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 1, 7, 0, 0};
  EXPECT_EQ(0, std::memcmp(b, expected, 32));
  TQDBBLOBDescriptor e = TQDBBLOBDescriptor::Decode(b);
  EXPECT_EQ(e.BlockSize, d.BlockSize);
  EXPECT_EQ(e.NumBlocks, d.NumBlocks);
  EXPECT_EQ(e.UncompressedSize, d.UncompressedSize);
  EXPECT_EQ(e.StartPosition, d.StartPosition);
  EXPECT_EQ(e.CompressionAlgorithm, d.CompressionAlgorithm);
  EXPECT_EQ(e.CompressionMode, d.CompressionMode);
}

// One round trip: the algorithm, its mode and the number of text bytes to store.
struct TBLOBCase {
  TQDBCompressionAlgorithm Algorithm;
  uint8_t Mode;
  size_t Size;
};

class BLOBRoundTrip : public testing::TestWithParam<TBLOBCase> {};

TEST_P(BLOBRoundTrip, StoresAndReadsBackAtAnOffsetInTheUnderlyingStream) {
  const TBLOBCase c = GetParam();
  std::vector<uint8_t> data = QDBTestText(c.Size);
  // Something unrelated before the BLOB must stay untouched.
  TQDBMemoryStream store;
  std::vector<uint8_t> prefix(37, 0xEE);
  store.Write(prefix.data(), 37);
  // The BLOB starts at 37, right behind the prefix, so a write that ignored the start position
  // would overwrite the 0xEE bytes.
  TQDBBLOBDescriptor d = StoreBLOB(store, c.Algorithm, c.Mode, data, 37);
  EXPECT_EQ(d.UncompressedSize, int64_t(c.Size));
  EXPECT_EQ(0, std::memcmp(store.Memory(), prefix.data(), 37));
  EXPECT_EQ(ReadAll(store, d), data);
  // A plain BLOB is stored without blocks, so the block checks apply to the compressed algorithms
  // only.
  if (c.Algorithm != acaNone) {
    int64_t bs = DefaultBlockSize(c.Mode);
    EXPECT_EQ(d.BlockSize, bs);
    // Division rounded up. With blocks of 102400, a size of 102401 gives 2, 102400 gives 1 and 0
    // gives no blocks.
    EXPECT_EQ(d.NumBlocks, (int64_t(c.Size) + bs - 1) / bs);
  }
}

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in its output, so it must stay in the namespace of TBLOBCase.
void PrintTo(const TBLOBCase& c, std::ostream* os) {
  *os << QDBCompressionAlgorithmNames[c.Algorithm] << " mode " << int(c.Mode) << ", " << c.Size << " bytes";
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, hence the form without spaces. Two cases with equal algorithm, mode and size would
// collide.
std::string BLOBCaseName(const testing::TestParamInfo<TBLOBCase>& i) {
  return std::string(QDBCompressionAlgorithmNames[i.param.Algorithm]) + "_mode" + std::to_string(i.param.Mode) +
         "_" + std::to_string(i.param.Size) + "bytes";
}

// The sizes sit at the edges of a block: nothing, one byte, exactly one full block, and one byte
// more, which forces a second block.
INSTANTIATE_TEST_SUITE_P(Sizes, BLOBRoundTrip,
                         testing::Values(TBLOBCase{acaNone, 0, 5000}, TBLOBCase{acaZLIB, 0, 0},
                                         TBLOBCase{acaZLIB, 0, 1}, TBLOBCase{acaZLIB, 0, 102400},
                                         TBLOBCase{acaZLIB, 0, 102401}, TBLOBCase{acaZLIB, 9, 204800},
                                         TBLOBCase{acaBZIP, 1, 1}, TBLOBCase{acaBZIP, 9, 102401},
                                         TBLOBCase{acaPPM, 0, 102401}, TBLOBCase{acaPPM, 5, 1},
                                         TBLOBCase{acaPPM, 9, 5000}),
                         BLOBCaseName);

// The block layouts of a 250000-byte BLOB.
struct TLayoutCase {
  uint8_t Mode;
  // Expected uncompressed sizes in stream order.
  std::vector<int32_t> Blocks;
};

// At mode 1 the 250000 bytes fit in one block; at mode 0 they need two full blocks and a remainder
// of 45200.
TEST(TQDBCompressedBLOBStream, CutsDataIntoBlocksOfTheModesBlockSize) {
  const std::vector<TLayoutCase> cases = {{1, {250000}}, {0, {102400, 102400, 45200}}};
  std::vector<uint8_t> data = QDBTestBinary(250000);
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(int(c.Mode));
    TQDBMemoryStream store;
    TQDBCompressedBLOBStream b(&store, NewDescriptor(acaZLIB, c.Mode), true);
    ASSERT_EQ(b.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
    ASSERT_EQ(b.Blocks().size(), c.Blocks.size());
    int64_t pos = 0, compressed = 0;
    for (size_t k = 0; k < c.Blocks.size(); ++k) {
      const auto& blk = b.Blocks()[k];
      EXPECT_EQ(blk.Header.UncompressedSize, c.Blocks[k]);
      // Blocks lie back to back from the start of the BLOB, which is 0 here, so each position is
      // the running sum of the earlier offsets.
      EXPECT_EQ(blk.Position, pos);
      // The offset counts from the block's own header and covers that 20-byte header plus the
      // compressed data.
      EXPECT_EQ(blk.Header.OffsetToNextHeader, int64_t(blk.Header.CompressedSize) + 20);
      // The checksum is taken over the uncompressed bytes, so it can be computed from the source
      // data alone.
      EXPECT_EQ(blk.Header.Crc32, QDBCRC32(data.data() + k * size_t(b.BLOBDescriptor().BlockSize), size_t(c.Blocks[k])));
      pos += blk.Header.OffsetToNextHeader;
      compressed += blk.Header.CompressedSize;
    }
    EXPECT_EQ(store.GetSize(), pos);
    EXPECT_EQ(b.CompressedSize(), pos);
    // The rate leaves the headers out whereas CompressedSize() includes them. With three blocks
    // the two totals differ by 60 bytes.
    EXPECT_DOUBLE_EQ(b.CompressionRate(), (1.0 - double(compressed) / 250000.0) * 100.0);
    EXPECT_EQ(b.BLOBDescriptor().NumBlocks, int64_t(c.Blocks.size()));
  }
}

TEST(TQDBCompressedBLOBStream, ReadsAcrossBlockBoundariesAndAtRandomPlaces) {
  std::vector<uint8_t> data = QDBTestRandom(250000);
  TQDBMemoryStream store;
  TQDBBLOBDescriptor d = StoreBLOB(store, acaZLIB, 0, data);
  TQDBCompressedBLOBStream b(&store, d, false);
  uint8_t buf[10];
  // Five bytes before the boundary at 102400, so the ten-byte read takes five from each of two
  // blocks and must continue without a break.
  EXPECT_EQ(b.Seek(int64_t(102395), soBeginning), 102395);
  ASSERT_EQ(b.Read(buf, 10), 10);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 102395, 10));
  EXPECT_EQ(b.GetPosition(), 102405);
  // The end: a short read, then nothing.
  b.Seek(int64_t(-4), soEnd);
  EXPECT_EQ(b.Read(buf, 10), 4);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 249996, 4));
  EXPECT_EQ(b.Read(buf, 10), 0);
  EXPECT_EQ(b.Read(buf, 0), 0);
  // A negative position is the start.
  EXPECT_EQ(b.Seek(int64_t(-5), soBeginning), 0);
  std::vector<uint8_t> all(250000);
  // Asks for more than the buffer holds; this relies on the read stopping at the end of the BLOB
  // after 250000 bytes.
  EXPECT_EQ(b.Read(all.data(), 300000), 250000);
  EXPECT_EQ(all, data);
}

TEST(TQDBCompressedBLOBStream, WritesOnlyAtTheEnd) {
  std::vector<uint8_t> data = QDBTestText(150000);
  TQDBMemoryStream store;
  TQDBBLOBDescriptor d = StoreBLOB(store, acaZLIB, 0, data);
  std::vector<uint8_t> before = Contents(store);
  TQDBCompressedBLOBStream b(&store, d, false);
  // Into the middle: nothing happens.
  b.Seek(int64_t(1000), soBeginning);
  // A refused write reports 0 and raises nothing, and the store must stay identical byte for byte.
  EXPECT_EQ(b.Write("xyz", 3), 0);
  EXPECT_EQ(Contents(store), before);
  EXPECT_EQ(b.GetSize(), 150000);
  // At the end: the partial last block takes the bytes first.
  b.Seek(int64_t(0), soEnd);
  std::vector<uint8_t> more = QDBTestRandom(60000);
  // The last block holds 47600 bytes, so 54800 of the new ones fill it up and the remaining 5200
  // open a third block.
  EXPECT_EQ(b.Write(more.data(), int64_t(more.size())), 60000);
  ASSERT_EQ(b.Blocks().size(), 3u);
  EXPECT_EQ(b.Blocks()[1].Header.UncompressedSize, 102400);
  EXPECT_EQ(b.Blocks()[2].Header.UncompressedSize, 210000 - 204800);
  // Beyond the end: the gap reads as zeros.
  b.Seek(int64_t(215000), soBeginning);
  // The size was 210000, so 5000 zero bytes are filled in before the single new byte.
  EXPECT_EQ(b.Write("!", 1), 1);
  EXPECT_EQ(b.GetSize(), 215001);
  std::vector<uint8_t> expected = data;
  expected.insert(expected.end(), more.begin(), more.end());
  expected.resize(215000, 0);
  expected.push_back('!');
  // Uses the descriptor as it stands now; d still describes the 150000 bytes from before the
  // appends.
  EXPECT_EQ(ReadAll(store, b.BLOBDescriptor()), expected);
}

TEST(TQDBCompressedBLOBStream, CuttingKeepsWholeBlocksUnchanged) {
  std::vector<uint8_t> data = QDBTestText(250000);
  // The size to cut to and the uncompressed block sizes that should remain.
  struct TCut {
    int64_t NewSize;
    std::vector<int32_t> Blocks;
  };
  // The cuts fall on a boundary, one byte past it, at nothing, and inside the last full block:
  // 204899 is two blocks of 102400 plus 99.
  const std::vector<TCut> cuts = {{102400, {102400}}, {102401, {102400, 1}}, {0, {}}, {204899, {102400, 102400, 99}}};
  for (const TCut& c : cuts) {
    SCOPED_TRACE(c.NewSize);
    TQDBMemoryStream store;
    TQDBBLOBDescriptor d = StoreBLOB(store, acaZLIB, 0, data);
    std::vector<uint8_t> before = Contents(store);
    TQDBCompressedBLOBStream b(&store, d, false);
    // Starting from the end makes the cut pull the position back; it must land on the new end.
    b.Seek(int64_t(0), soEnd);
    b.SetSize(c.NewSize);
    EXPECT_EQ(b.GetSize(), c.NewSize);
    EXPECT_EQ(b.GetPosition(), c.NewSize);
    ASSERT_EQ(b.Blocks().size(), c.Blocks.size());
    for (size_t k = 0; k < c.Blocks.size(); ++k) EXPECT_EQ(b.Blocks()[k].Header.UncompressedSize, c.Blocks[k]);
    // Block 0 is kept byte for byte when it is whole.
    if (c.NewSize >= 102400) {
      // Header and compressed data together, so the comparison covers the whole stored first
      // block.
      size_t keep = size_t(b.Blocks()[0].Header.OffsetToNextHeader);
      EXPECT_EQ(0, std::memcmp(store.Memory(), before.data(), keep));
    }
    // The store has to end exactly where the last remaining block ends, with no leftover bytes of
    // the removed ones.
    EXPECT_EQ(store.GetSize(), c.Blocks.empty() ? 0
                                                : b.Blocks().back().Position + b.Blocks().back().Header.OffsetToNextHeader);
    EXPECT_EQ(b.BLOBDescriptor().UncompressedSize, c.NewSize);
    EXPECT_EQ(b.BLOBDescriptor().NumBlocks, int64_t(c.Blocks.size()));
    std::vector<uint8_t> expected(data.begin(), data.begin() + c.NewSize);
    EXPECT_EQ(ReadAll(store, b.BLOBDescriptor()), expected);
  }
}

TEST(TQDBCompressedBLOBStream, GrowingAppendsZeroBytes) {
  std::vector<uint8_t> data = QDBTestText(1000);
  TQDBMemoryStream store;
  TQDBBLOBDescriptor d = StoreBLOB(store, acaBZIP, 1, data);
  TQDBCompressedBLOBStream b(&store, d, false);
  // The 1000-byte block is filled up to 524288 first, and the remaining 75712 zero bytes go into a
  // second block.
  b.SetSize(600000);
  EXPECT_EQ(b.GetSize(), 600000);
  ASSERT_EQ(b.Blocks().size(), 2u);
  EXPECT_EQ(b.Blocks()[0].Header.UncompressedSize, 524288);
  std::vector<uint8_t> expected = data;
  expected.resize(600000, 0);
  EXPECT_EQ(ReadAll(store, b.BLOBDescriptor()), expected);
}

TEST(TQDBCompressedBLOBStream, PlainBLOBUsesTheUnderlyingStreamDirectly) {
  TQDBMemoryStream store;
  store.SetSize(10);
  // A start equal to the store's size is allowed: the BLOB begins at the end and grows the store
  // from 10 to 21 bytes.
  TQDBCompressedBLOBStream b(&store, NewDescriptor(acaNone, 0, 10), true);
  EXPECT_EQ(b.Write("hello world", 11), 11);
  EXPECT_EQ(b.GetSize(), 11);
  EXPECT_EQ(store.GetSize(), 21);
  EXPECT_EQ(b.BLOBDescriptor().NumBlocks, 0);
  EXPECT_EQ(b.CompressionRate(), 0.0);
  b.Seek(int64_t(6), soBeginning);
  // Zero-filled so that the five bytes read are already terminated for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(b.Read(buf, 16), 5);
  EXPECT_STREQ(buf, "world");
  // The cut passes through to the store, leaving the 10 bytes in front of the BLOB plus 5.
  b.SetSize(5);
  EXPECT_EQ(store.GetSize(), 15);
  // A stored size beyond the stream: 10081, or the bytes that exist in repair mode.
  TQDBBLOBDescriptor d = b.BLOBDescriptor();
  // From start 10 the descriptor now claims bytes up to 60 while the store ends at 15. Repair mode
  // settles for the 5 that exist.
  d.UncompressedSize = 50;
  EXPECT_EQ(CodeOf([&] { TQDBCompressedBLOBStream x(&store, d, false); }), 10081);
  TQDBCompressedBLOBStream r(&store, d, false, true);
  EXPECT_EQ(r.GetSize(), 5);
}

TEST(TQDBCompressedBLOBStream, StartBeyondTheUnderlyingStreamFails) {
  TQDBMemoryStream store;
  store.SetSize(10);
  // One past the end is refused, as is a negative start below.
  EXPECT_EQ(CodeOf([&] { TQDBCompressedBLOBStream x(&store, NewDescriptor(acaZLIB, 1, 11), true); }), 10103);
  EXPECT_EQ(CodeOf([&] { TQDBCompressedBLOBStream x(&store, NewDescriptor(acaZLIB, 1, -1), true); }), 10103);
  TQDBBLOBDescriptor d = NewDescriptor(acaZLIB, 1, 0);
  // The start is valid now, but the ten stored bytes are too few for even one 20-byte block
  // header, which has its own code.
  d.NumBlocks = 1;
  EXPECT_EQ(CodeOf([&] { TQDBCompressedBLOBStream x(&store, d, false); }), 10418);
}

TEST(TQDBCompressedBLOBStream, CompressionFailureRaises10085) {
  TQDBMemoryStream store;
  // BZIP with mode 0 is the combination that cannot be compressed; the other BZIP cases use modes
  // 1 and 9.
  TQDBCompressedBLOBStream b(&store, NewDescriptor(acaBZIP, 0), true);
  int32_t code = CodeOf([&] { b.Write("abc", 3); });
  EXPECT_EQ(code, 10085);
  // The failed block must not be counted in the size.
  EXPECT_EQ(b.GetSize(), 0);
}

// Damage to stored headers and data, and what opening or reading then gives.
struct TDamage {
  const char* Name;
  // May change the stored bytes, the descriptor, or both; the repair attempt later sees the same
  // damage.
  std::function<void(TQDBMemoryStream&, TQDBBLOBDescriptor&)> Apply;
  int32_t OpenCode;  // 0 = opens
  int32_t ReadCode;  // when it opens
  // Looked at only when the normal open fails, so the cases that open carry 0 here without it
  // being checked.
  int64_t RepairedSize;
};

// Stores the low byte first: 0x12345678 in 4 bytes becomes 78 56 34 12. The local array limits
// aBytes to 8.
void PutLE(TQDBMemoryStream& s, int64_t aPos, uint64_t aValue, int aBytes) {
  uint8_t b[8];
  for (int i = 0; i < aBytes; ++i) b[i] = uint8_t(aValue >> (8 * i));
  Patch(s, aPos, b, size_t(aBytes));
}

TEST(TQDBCompressedBLOBStream, DamagedHeadersAndBlocksFailWithTheirCodes) {
  const std::vector<uint8_t> data = QDBTestText(250000);
  // The patches address fields of a 20-byte block header: compressed size at 0, uncompressed size
  // at 4, checksum at 8 and offset to the next header at 12, with the block's data from 20 on. A
  // header that contradicts itself or the store fails at opening; wrong data, or a wrong but
  // plausible size in the last block, shows up only when the block is read.
  const std::vector<TDamage> cases = {
      {"crc mismatch", [](TQDBMemoryStream& s, TQDBBLOBDescriptor&) { PutLE(s, 8, 0x12345678, 4); }, 0, 10089, 0},
      {"more blocks than stored",
       [](TQDBMemoryStream&, TQDBBLOBDescriptor& d) { d.NumBlocks = 4; }, 10082, 0, 250000},
      {"negative block count", [](TQDBMemoryStream&, TQDBBLOBDescriptor& d) { d.NumBlocks = -1; }, 10082, 0, 0},
      {"next header not after the data",
       [](TQDBMemoryStream& s, TQDBBLOBDescriptor&) {
         uint8_t h[20];
         std::memcpy(h, s.Memory(), 20);
         // Seven bytes too far breaks the rule that the offset equals the compressed size plus 20.
         // It is the first block, so repair keeps nothing.
         PutLE(s, 12, TQDBCompressedStreamBlockHeader::Decode(h).OffsetToNextHeader + 7, 8);
       },
       10083, 0, 0},
      {"compressed size beyond the stream",
       [](TQDBMemoryStream& s, TQDBBLOBDescriptor& d) {
         int64_t last = 0;
         // Two hops along the header offsets lead to the third and last block.
         for (int k = 0; k < 2; ++k) {
           uint8_t h[20];
           std::memcpy(h, s.Memory() + last, 20);
           last += TQDBCompressedStreamBlockHeader::Decode(h).OffsetToNextHeader;
         }
         // Size and offset are changed together so that they still agree with each other; what
         // fails is the reach beyond the store. Repair then keeps the two blocks before it, 204800
         // bytes.
         PutLE(s, last, 0x7FFFFF00, 4);
         PutLE(s, last + 12, 0x7FFFFF00 + 20ULL, 8);
         (void)d;
       },
       10082, 0, 204800},
      {"block larger than the block size",
       [](TQDBMemoryStream& s, TQDBBLOBDescriptor&) { PutLE(s, 4, 0x7FFFFFFF, 4); }, 10083, 0, 0},
      {"inner block shorter than the block size",
       [](TQDBMemoryStream& s, TQDBBLOBDescriptor&) { PutLE(s, 4, 102399, 4); }, 10083, 0, 102399},
      {"expands beyond its header", [](TQDBMemoryStream& s, TQDBBLOBDescriptor& d) {
         // The last block claims one byte less than it holds.
         int64_t last = 0;
         for (int k = 0; k < 2; ++k) {
           uint8_t h[20];
           std::memcpy(h, s.Memory() + last, 20);
           last += TQDBCompressedStreamBlockHeader::Decode(h).OffsetToNextHeader;
         }
         // The last block really holds 45200 bytes. It may be shorter than the block size, so the
         // false size passes at opening and fails when the data expands past it.
         PutLE(s, last + 4, 45199, 4);
         (void)d;
       }, 0, 10087, 0},
      {"shorter than its header",
       [](TQDBMemoryStream& s, TQDBBLOBDescriptor&) {
         int64_t last = 0;
         for (int k = 0; k < 2; ++k) {
           uint8_t h[20];
           std::memcpy(h, s.Memory() + last, 20);
           last += TQDBCompressedStreamBlockHeader::Decode(h).OffsetToNextHeader;
         }
         // One byte more than the block holds: decompression succeeds but ends short of the stated
         // size, which gives a different code.
         PutLE(s, last + 4, 45201, 4);
       },
       0, 10088, 0},
      {"garbage data", [](TQDBMemoryStream& s, TQDBBLOBDescriptor&) { PutLE(s, 20, 0xFFFFFFFFFFFFFFFFULL, 8); }, 0,
       10087, 0},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.Name);
    TQDBMemoryStream store;
    TQDBBLOBDescriptor d = StoreBLOB(store, acaZLIB, 0, data);
    c.Apply(store, d);
    std::unique_ptr<TQDBCompressedBLOBStream> b;
    // The stream is built inside the callable so that an exception from its constructor becomes a
    // code; b then stays null.
    EXPECT_EQ(CodeOf([&] { b = std::make_unique<TQDBCompressedBLOBStream>(&store, d, false); }), c.OpenCode);
    if (c.OpenCode == 0) {
      ASSERT_TRUE(b);
      std::vector<uint8_t> out(250000);
      EXPECT_EQ(CodeOf([&] { b->Read(out.data(), int64_t(out.size())); }), c.ReadCode);
    } else {
      // Repair mode opens what is intact.
      TQDBCompressedBLOBStream r(&store, d, false, true);
      EXPECT_EQ(r.GetSize(), c.RepairedSize);
      // Repair also corrects the descriptor, so a false block count such as 4 or -1 is replaced by
      // the number of blocks kept.
      EXPECT_EQ(r.BLOBDescriptor().NumBlocks, int64_t(r.Blocks().size()));
      std::vector<uint8_t> out(size_t(r.GetSize()));
      // Contents are compared only where the kept blocks are whole, which among these cases means
      // 204800. For 102399 the altered header no longer matches its data, so reading it back is
      // not attempted.
      if (c.RepairedSize > 0 && c.RepairedSize % 102400 == 0) {
        EXPECT_EQ(r.Read(out.data(), int64_t(out.size())), c.RepairedSize);
        EXPECT_EQ(0, std::memcmp(out.data(), data.data(), out.size()));
      }
    }
  }
}

// An underlying stream that runs out of room: writes stop after a budget
// of bytes, and cutting can be refused.
class TFullStream : public TQDBMemoryStream {
public:
  int64_t Write(const void* aBuffer, int64_t aCount) override {
    // Writes as much as the budget allows and reports the smaller count, so the caller meets a
    // short write first and zeros afterwards.
    int64_t n = std::min(aCount, FBudget);
    if (n <= 0) return 0;
    FBudget -= n;
    return TQDBMemoryStream::Write(aBuffer, n);
  }
  void SetSize(int64_t aNewSize) override {
    // A refused cut is silent: the size just stays as it was, and the caller can notice only by
    // asking for it. Growing is still carried out.
    if (!FRefuseCut || aNewSize >= GetSize()) TQDBMemoryStream::SetSize(aNewSize);
  }
  int64_t FBudget = INT64_MAX;
  bool FRefuseCut = false;
};

TEST(TQDBCompressedBLOBStream, ShortWritesOfTheUnderlyingStreamRaiseTheirCodes) {
  const std::vector<uint8_t> data = QDBTestText(150000);
  struct TCase {
    const char* Name;
    bool Existing;  // start from a stored 150000-byte BLOB at mode 0
    // Bytes the store still accepts once the BLOB under test has been set up.
    int64_t Budget;
    bool RefuseCut;
    std::function<void(TQDBCompressedBLOBStream&)> Act;
    int32_t Code;
  };
  // The codes tell the steps apart. Cutting to 1000 falls inside the first block, so it needs both
  // a write of the shortened block and a cut of the store, and each can fail. Cutting to 102400
  // falls on a boundary and keeps the first block as it is, so only the cut can fail.
  const std::vector<TCase> cases = {
      {"new block", false, 10, false, [&](TQDBCompressedBLOBStream& b) { b.Write(data.data(), 5000); }, 10101},
      {"partial last block", true, 0, false,
       [&](TQDBCompressedBLOBStream& b) {
         // The last block holds 47600 bytes, so this one byte has to go into it and makes the
         // stream store that block again.
         b.Seek(int64_t(0), soEnd);
         b.Write("x", 1);
       },
       10100},
      {"growing", false, 0, false, [](TQDBCompressedBLOBStream& b) { b.SetSize(10); }, 10097},
      {"cutting", true, 0, false, [](TQDBCompressedBLOBStream& b) { b.SetSize(1000); }, 10095},
      {"cut refused", true, INT64_MAX, true, [](TQDBCompressedBLOBStream& b) { b.SetSize(1000); }, 10093},
      {"whole-block cut refused", true, INT64_MAX, true, [](TQDBCompressedBLOBStream& b) { b.SetSize(102400); },
       10092},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFullStream store;
    TQDBBLOBDescriptor d = NewDescriptor(acaZLIB, 0);
    if (c.Existing) d = StoreBLOB(store, acaZLIB, 0, data);
    // Limits are applied after StoreBLOB, otherwise preparing the existing BLOB would already run
    // into them.
    store.FBudget = c.Budget;
    store.FRefuseCut = c.RefuseCut;
    TQDBCompressedBLOBStream b(&store, d, !c.Existing);
    EXPECT_EQ(CodeOf([&] { c.Act(b); }), c.Code);
  }
}

}  // namespace
