/*
 * Compares a bit array and a record bitmap with answers worked out independently. ExpectMatches is
 * the core: it derives rank, select and the Find order from a plain vector and asks the array for
 * the same, so the random test only has to apply equal changes to both sides. The other array
 * tests pin down what random changes do not reach, namely search ends, resizing, error codes and
 * the stream format. The last test follows a record bitmap from unbuilt through building and
 * growing to disabled.
 */
#include <gtest/gtest.h>

#include <random>

#include "QDBBitmap.h"
#include "QDBExcept.h"
#include "QDBTestSupport.h"

namespace {

using QDBTest::CodeOf;

// Checks every query of the array against a plain vector of bools.
void ExpectMatches(const TQDBBitsArray& a, const std::vector<bool>& ref) {
  // A failed ASSERT leaves only this helper, so the calling test goes on with its next step.
  ASSERT_EQ(a.BitCount(), int64_t(ref.size()));
  std::vector<int64_t> set;
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(a.GetBit(int64_t(i)), bool(ref[i])) << "bit " << i;
    // The rank counts the set bits before i and leaves out bit i itself, which is why i is added
    // to the list afterwards. Bits 1, 0, 1 give ranks 0, 1, 1.
    ASSERT_EQ(a.GetBitPositionByBitNo(int64_t(i)), int64_t(set.size())) << "rank of " << i;
    if (ref[i]) set.push_back(int64_t(i));
  }
  ASSERT_EQ(a.NonZeroBitCount(), int64_t(set.size()));
  // The bit count itself is a valid argument here and gives the total number of set bits.
  ASSERT_EQ(a.GetBitPositionByBitNo(a.BitCount()), int64_t(set.size()));
  for (size_t n = 0; n < set.size(); ++n) ASSERT_EQ(a.GetBitNoByBitPosition(int64_t(n)), set[n]) << "select " << n;
  // Walking forwards and backwards with Find visits exactly the set bits.
  std::vector<int64_t> walked;
  int64_t bit = -1;
  // One variable is both start and result, so each call goes on from the last hit. Restart makes
  // the first call ignore the start value.
  for (bool restart = true; a.Find(restart, true, bit, bit); restart = false) walked.push_back(bit);
  ASSERT_EQ(walked, set);
  walked.clear();
  // Hits arrive in falling order, and inserting at the front turns them round for the comparison.
  for (bool restart = true; a.Find(restart, false, bit, bit); restart = false) walked.insert(walked.begin(), bit);
  ASSERT_EQ(walked, set);
}

TEST(BitsArray, RankSelectAndFindAgreeWithPlainBitsUnderRandomChanges) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  // Sizes around word and block borders, and a sparse large one.
  for (int64_t size : {0, 1, 63, 64, 65, 511, 512, 513, 1500, 5000}) {
    TQDBBitsArray a;
    a.SetSize(size);
    std::vector<bool> ref(size_t(size), false);
    ExpectMatches(a, ref);
    // The random bit number below is taken modulo the size, which must not be zero.
    if (size == 0) continue;
    for (int round = 0; round < 4; ++round) {
      for (int k = 0; k < int(size / 3) + 1; ++k) {
        const int64_t b = int64_t(rng() % uint64_t(size));
        // About two draws in three set a bit. Setting a set bit or clearing a clear one also
        // happens, and must leave the counts right.
        const bool v = (rng() % 3) != 0;
        a.SetBit(b, v);
        ref[size_t(b)] = v;
      }
      ExpectMatches(a, ref);
    }
  }
}

TEST(BitsArray, FindFromOutsideAndAtTheEnds) {
  TQDBBitsArray a;
  a.SetSize(2000);
  int64_t found = -7;
  EXPECT_FALSE(a.Find(true, true, found, 0));
  EXPECT_FALSE(a.Find(true, false, found, 0));
  a.SetBit(0, true);
  a.SetBit(1999, true);
  a.SetBit(1024, true);
  // The search leaves out its start bit: from -1 it reaches bit 0, and from 0 it goes on to 1024.
  // Backwards, 2000 is the start that still reaches bit 1999.
  EXPECT_TRUE(a.Find(false, true, found, -1));
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(a.Find(false, true, found, 0));
  EXPECT_EQ(found, 1024);
  EXPECT_TRUE(a.Find(false, false, found, 2000));
  EXPECT_EQ(found, 1999);
  EXPECT_TRUE(a.Find(false, false, found, 1024));
  EXPECT_EQ(found, 0);
  EXPECT_FALSE(a.Find(false, false, found, 0));
  EXPECT_FALSE(a.Find(false, true, found, 1999));
}

TEST(BitsArray, ResizingKeepsLowBitsAndClearsNewOnes) {
  TQDBBitsArray a;
  a.SetSize(130);
  a.SetAllBits(true);
  EXPECT_EQ(a.NonZeroBitCount(), 130);
  a.SetSize(70);
  EXPECT_EQ(a.NonZeroBitCount(), 70);
  // Bits 70 to 129 were set before the cut to 70. If shrinking or growing did not clear them, they
  // would come back here.
  a.SetSize(600);
  EXPECT_EQ(a.NonZeroBitCount(), 70);
  EXPECT_FALSE(a.GetBit(70));
  EXPECT_TRUE(a.GetBit(69));
  EXPECT_EQ(a.GetBitNoByBitPosition(69), 69);
  a.SetAllBits(false);
  EXPECT_EQ(a.NonZeroBitCount(), 0);
}

TEST(BitsArray, OutOfRangeBitNumbersRaiseTheirCodes) {
  TQDBBitsArray a;
  a.SetSize(10);
  a.SetBit(3, true);
  EXPECT_EQ(CodeOf([&] { a.GetBit(10); }), 10394);
  EXPECT_EQ(CodeOf([&] { a.GetBit(-1); }), 10394);
  EXPECT_EQ(CodeOf([&] { a.SetBit(10, true); }), 10395);
  // One bit is set, so position 0 is the only valid one.
  EXPECT_EQ(CodeOf([&] { a.GetBitNoByBitPosition(1); }), 10428);
  EXPECT_EQ(CodeOf([&] { a.GetBitPositionByBitNo(11); }), 10429);
  EXPECT_NE(QDBTest::MessageOf([&] { a.GetBit(12); }).find("Invalid bit no = 12, number of bits = 10"),
            std::string::npos);
}

TEST(BitsArray, StreamRoundTripAndDamagedStreams) {
  TQDBBitsArray a;
  a.SetSize(1037);
  for (int64_t b : {0, 5, 511, 512, 1036}) a.SetBit(b, true);
  TQDBMemoryValueStream s;
  a.SaveToStream(s);
  // An 8-byte count is followed by the bits in whole bytes: 1037 bits need 130.
  EXPECT_EQ(s.Data().size(), 8u + 130u);

  TQDBBitsArray b;
  s.SetPosition(0);
  b.LoadFromStream(s);
  std::vector<bool> ref(1037, false);
  for (int64_t i : {0, 5, 511, 512, 1036}) ref[size_t(i)] = true;
  ExpectMatches(b, ref);

  // Padding bits in the last byte are not taken as bits.
  std::vector<uint8_t> padded = s.Data();
  ASSERT_EQ(padded.size(), 138u);
  // 1037 is 129 * 8 + 5, so the last byte holds five real bits and three of padding. Bit 1036 was
  // already set, which leaves four new ones.
  padded[137] = 0xFF;
  TQDBMemoryValueStream ps(padded);
  b.LoadFromStream(ps);
  EXPECT_EQ(b.NonZeroBitCount(), 5 + 4);

  // A count that the stream cannot hold is refused before allocating, and
  // the array keeps what it had.
  std::vector<uint8_t> shortData(s.Data().begin(), s.Data().end() - 1);
  TQDBMemoryValueStream ss(shortData);
  EXPECT_EQ(CodeOf([&] { b.LoadFromStream(ss); }), 10090);
  std::vector<uint8_t> huge(8, 0);
  QDBStoreLE<int64_t>(huge.data(), int64_t(1) << 60);
  TQDBMemoryValueStream hs(huge);
  EXPECT_EQ(CodeOf([&] { b.LoadFromStream(hs); }), 10090);
  // Eight bytes of 0xFF read as a count of -1.
  std::vector<uint8_t> negative(8, 0xFF);
  TQDBMemoryValueStream ns(negative);
  EXPECT_EQ(CodeOf([&] { b.LoadFromStream(ns); }), 10090);
  EXPECT_EQ(b.BitCount(), 1037);
  EXPECT_EQ(b.NonZeroBitCount(), 9);
}

TEST(RecordBitmap, OutdatedUntilBuiltForTheTableStateAndGrowsForNewPositions) {
  TQDBRecordBitmap bm;
  EXPECT_TRUE(bm.IsOutdated(-1));
  bm.BeginBuild(5, false, 10);
  // A bitmap still being built counts as outdated even for its own state, until EndBuild.
  EXPECT_TRUE(bm.IsOutdated(5));
  bm.SetVisible(3, true);
  bm.EndBuild();
  EXPECT_FALSE(bm.IsOutdated(5));
  EXPECT_TRUE(bm.IsOutdated(6));
  // Showing position 40 grows the map to 41 bits. Hiding position 100 does not grow it, since a
  // position past the end reads as not visible.
  bm.SetVisible(40, true);
  EXPECT_EQ(bm.Bitmap().BitCount(), 41);
  bm.SetVisible(100, false);
  EXPECT_EQ(bm.Bitmap().BitCount(), 41);
  EXPECT_TRUE(bm.IsVisible(40));
  EXPECT_FALSE(bm.IsVisible(100));
  EXPECT_EQ(bm.Bitmap().NonZeroBitCount(), 2);
  bm.Disable();
  EXPECT_TRUE(bm.IsOutdated(5));
  EXPECT_EQ(bm.Bitmap().BitCount(), 0);
}

}  // namespace
