// The engine CRC-32: reflected, initial value 0, no final inversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "QDBCRC32.h"

TEST(QDBCRC32, IsReflectedWithZeroInitialValueAndNoFinalInversion) {
  EXPECT_EQ(QDBCRC32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(QDBCRC32("", 0), 0u);
  const std::string m = "123456789 and some more bytes to cross the word loop";
  // With no final inversion a result is also the running state, so the CRC of the first five bytes
  // can start the rest and must equal one pass over the whole.
  EXPECT_EQ(QDBCRC32(m.data() + 5, m.size() - 5, QDBCRC32(m.data(), 5)), QDBCRC32(m.data(), m.size()));
  // Bit-by-bit reference of the same definition.
  uint32_t crc = 0;
  for (unsigned char ch : m) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  EXPECT_EQ(QDBCRC32(m.data(), m.size()), crc);
  EXPECT_EQ(QDBCRC32Table(m.data(), m.size()), crc);
}

TEST(QDBCRC32, FoldingAndTableFormsAgreeOnEveryLengthAndStart) {
  std::mt19937 rng(9);
  std::string buf(5000, '\0');
  for (auto& ch : buf) ch = char(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 4055u, 4056u, 4096u, 5000u}) lengths.push_back(n);
  for (size_t n : lengths) {
    // Lengths divisible by 3 start from 0 and the others from a random state; the fixed seed
    // repeats the same values on each run.
    const uint32_t start = n % 3 == 0 ? 0 : uint32_t(rng());
    const size_t off = n % 7;  // unaligned starts too
    // Only n = 5000 is cut: its offset is 5000 % 7 = 2, which leaves 4998 bytes.
    const size_t len = std::min(n, buf.size() - off);
    ASSERT_EQ(QDBCRC32(buf.data() + off, len, start), QDBCRC32Table(buf.data() + off, len, start))
        << "length " << len << " start " << start;
  }
}
