#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "QDBCollation.h"

namespace {

int Compare(std::initializer_list<uint8_t> aLeft, std::initializer_list<uint8_t> aRight, bool aCaseInsensitive) {
  return QDBCompareAnsiText(aLeft.begin(), aLeft.size(), aRight.begin(), aRight.size(), aCaseInsensitive);
}

// Texts equal byte for byte are the only equal ones, which holds only while
// no two bytes share all three weights.
TEST(QDBCollation, EveryByteHasAWeightTripleOfItsOwn) {
  const TQDBAnsiWeights* w = QDBAnsiWeights();
  std::set<std::tuple<uint16_t, uint8_t, uint8_t>> seen;
  for (int b = 0; b < 256; ++b) EXPECT_TRUE(seen.insert({w[b].Primary, w[b].Secondary, w[b].Tertiary}).second) << b;
}

// Key building may order texts by the rank table alone on the first level;
// the ranks must then say what the comparison says: a one-byte text against
// a two-byte text that starts with the other byte is lower both ways
// exactly when its byte weighs less on the first level.
TEST(QDBCollation, PrimaryRanksAgreeWithTheComparison) {
  const uint16_t* rank = QDBAnsiPrimaryRanks();
  uint16_t highest = 0;
  for (int a = 0; a < 256; ++a) {
    highest = std::max(highest, rank[a]);
    for (int b = 0; b < 256; ++b) {
      const uint8_t x = uint8_t(a), y = uint8_t(b);
      const bool lower = Compare({x}, {y, 0x20}, false) < 0 && Compare({x, 0x20}, {y}, false) < 0;
      ASSERT_EQ(rank[a] < rank[b], lower) << a << " " << b;
    }
  }
  // Dense: every rank up to the highest is taken.
  std::set<uint16_t> ranks(rank, rank + 256);
  EXPECT_EQ(ranks.size(), size_t(highest) + 1);
  // Letters share a rank across accents and case; digits stand below them.
  EXPECT_EQ(rank['a'], rank['A']);
  EXPECT_EQ(rank['a'], rank[0xE4]);
  EXPECT_LT(rank['9'], rank['a']);
  EXPECT_LT(rank['!'], rank['0']);
  EXPECT_GT(rank[0xFE], rank['z']);
}

}  // namespace
