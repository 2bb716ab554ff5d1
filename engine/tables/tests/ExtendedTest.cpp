/*
 * Checks the conversion between double and the ten-byte x87 extended format, and the ordering of
 * stored extended values. Make lays out an encoding by hand, Encode produces one through the code
 * under test, and Bits turns a double into its bit pattern for comparison. Known values and random
 * round trips cover what a double can hold, hand-made encodings cover what it cannot, and on x86
 * hosts the processor's own conversion serves as a second opinion.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "QDBExtended.h"

namespace {

using Bytes = std::array<uint8_t, 10>;

// Writes the significand low byte first, then the sign and exponent word. For 1.0 (0x3FFF,
// 0x8000000000000000) that gives seven zero bytes, then 80 FF 3F. Unlike in a double, the leading
// 1 is stored, as bit 63.
Bytes Make(uint16_t signExp, uint64_t significand) {
  Bytes b{};
  for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(significand >> (8 * i));
  b[8] = uint8_t(signExp);
  b[9] = uint8_t(signExp >> 8);
  return b;
}

Bytes Encode(double v) {
  Bytes b{};
  QDBDoubleToExtended(v, b.data());
  return b;
}

// Results are compared as bits because == finds 0.0 equal to -0.0 and a NaN unequal to itself.
uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

TEST(QDBExtended, KnownEncodings) {
  struct Case {
    double Value;
    uint16_t SignExp;
    uint64_t Significand;
  };
  // The exponent is stored with a bias of 16383, so -2.0 is the sign bit 0x8000 plus 0x4000. The
  // 53 significant bits of a double sit at the top, leaving 11 zero bits, as in DBL_MAX. The wider
  // exponent range makes even denorm_min, 2^-1074, a normal number here.
  const Case cases[] = {
      {1.0, 0x3FFF, 0x8000000000000000ull},
      {-2.0, 0xC000, 0x8000000000000000ull},
      {0.5, 0x3FFE, 0x8000000000000000ull},
      {3.0, 0x4000, 0xC000000000000000ull},
      {0.0, 0x0000, 0},
      {-0.0, 0x8000, 0},
      {std::numeric_limits<double>::infinity(), 0x7FFF, 0x8000000000000000ull},
      {-std::numeric_limits<double>::infinity(), 0xFFFF, 0x8000000000000000ull},
      {std::numeric_limits<double>::quiet_NaN(), 0x7FFF, 0xC000000000000000ull},
      {std::numeric_limits<double>::denorm_min(), uint16_t(16383 - 1074), 0x8000000000000000ull},
      {DBL_MAX, uint16_t(16383 + 1023), 0xFFFFFFFFFFFFF800ull},
      {DBL_MIN, uint16_t(16383 - 1022), 0x8000000000000000ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.Value), Make(c.SignExp, c.Significand)) << c.Value;
    const Bytes b = Make(c.SignExp, c.Significand);
    EXPECT_EQ(Bits(QDBExtendedToDouble(b.data())), Bits(c.Value)) << c.Value;
  }
}

TEST(QDBExtended, EveryDoubleRoundTripsBitForBit) {
  // A fixed seed makes a failing pattern reproducible. The listed patterns are the borders: zero,
  // the smallest and largest subnormals, the smallest normal, the largest finite value, and NaNs
  // with payloads.
  std::mt19937_64 rng(7);
  std::vector<uint64_t> patterns = {0, 1, 2, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull,
                                    0x7FF0000000000001ull, 0x7FF4000000000000ull, 0xFFF8000000000001ull};
  for (int i = 0; i < 200000; ++i) patterns.push_back(rng());
  // The mask clears the 11 exponent bits and keeps the sign and fraction.
  for (int i = 0; i < 2000; ++i) patterns.push_back(rng() & 0x800FFFFFFFFFFFFFull);  // subnormals
  for (uint64_t p : patterns) {
    const double d = std::bit_cast<double>(p);
    const Bytes b = Encode(d);
    ASSERT_EQ(Bits(QDBExtendedToDouble(b.data())), p) << std::hex << p;
  }
}

struct DecodeCase {
  const char* Name;
  Bytes Stored;
  uint64_t Expected;  // bits of the double
};

TEST(QDBExtended, ValuesBeyondADoubleFollowTheRoundingRule) {
  const uint64_t kInf = 0x7FF0000000000000ull;
  // A double keeps the top 53 of 64 bits, so the low 11 bits decide and 0x400 is exactly half. For
  // 0x...0C00 that is a tie with an odd last bit, so it rounds up to 1.0 plus two units. Near zero
  // the unit is fixed at 2^-1074: 1.5 * 2^-1070 becomes 24 units.
  const DecodeCase cases[] = {
      // 1 + 2^-53 is a tie between 1 and 1 + 2^-52: even wins.
      {"tie to even down", Make(0x3FFF, 0x8000000000000400ull), Bits(1.0)},
      {"tie to even up", Make(0x3FFF, 0x8000000000000C00ull), Bits(1.0) + 2},
      {"above half", Make(0x3FFF, 0x8000000000000401ull), Bits(1.0) + 1},
      {"below half", Make(0x3FFF, 0x80000000000003FFull), Bits(1.0)},
      {"carry into exponent", Make(0x3FFF, 0xFFFFFFFFFFFFFC00ull), Bits(2.0)},
      {"overflow", Make(0x7FFE, 0x8000000000000000ull), kInf},
      {"negative overflow", Make(0xFFFE, 0x8000000000000000ull), kInf | (1ull << 63)},
      {"rounds up to infinity", Make(16383 + 1023, 0xFFFFFFFFFFFFFC00ull), kInf},
      {"underflow", Make(0x0001, 0x8000000000000000ull), 0},
      {"negative underflow", Make(0x8001, 0x8000000000000000ull), 1ull << 63},
      {"half of denorm_min ties to zero", Make(uint16_t(16383 - 1075), 0x8000000000000000ull), 0},
      {"above half of denorm_min", Make(uint16_t(16383 - 1075), 0x8000000000000001ull), 1},
      {"subnormal rounding", Make(uint16_t(16383 - 1070), 0xC000000000000000ull), 24},
      {"subnormal carries to normal", Make(uint16_t(16383 - 1023), 0xFFFFFFFFFFFFFFFFull), 0x0010000000000000ull},
      {"x87 denormal", Make(0x0000, 0x0000000000000001ull), 0},
      {"pseudo-denormal", Make(0x8000, 0x8000000000000000ull), 1ull << 63},
      {"unnormal", Make(0x3FFF, 0x4000000000000000ull), 0x7FF8000000000000ull},
      {"pseudo-zero", Make(0x3FFF, 0), 0x7FF8000000000000ull},
      {"pseudo-infinity", Make(0x7FFF, 0), 0x7FF8000000000000ull},
      {"NaN payload below double precision", Make(0xFFFF, 0x8000000000000001ull), 0xFFF8000000000000ull},
      {"signalling NaN keeps its payload", Make(0x7FFF, 0x8000000000000800ull), 0x7FF0000000000001ull},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bits(QDBExtendedToDouble(c.Stored.data())), c.Expected) << c.Name;
}

#if defined(__x86_64__) || defined(__i386__)
// Where the host's long double is the x87 format, the hardware conversion
// is the reference for both directions.
TEST(QDBExtended, AgreesWithTheX87Hardware) {
  // A 64-bit mantissa identifies the x87 format; with another long double the byte copies below
  // would mean nothing.
  static_assert(LDBL_MANT_DIG == 64);
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    const double d = std::bit_cast<double>(rng());
    long double ld = d;
    Bytes hw{};
    // Ten bytes hold the value; the rest of a long double is padding and would spoil the
    // comparison.
    std::memcpy(hw.data(), &ld, 10);
    if (std::isnan(d)) continue;  // the hardware quietens signalling NaNs
    ASSERT_EQ(Encode(d), hw) << d;
  }
  for (int i = 0; i < 200000; ++i) {
    Bytes b{};
    uint64_t m = rng();
    uint16_t se = uint16_t(rng());
    // Favour exponents around the double range so rounding paths are hit.
    if (i % 2) se = uint16_t((se & 0x8000) | (16383 - 1100 + (rng() % 2200)));
    // Sets the leading bit in two of three rounds. The others leave it to chance, so invalid
    // encodings are tested too.
    if (i % 3) m |= 1ull << 63;
    b = Make(se, m);
    long double ld;
    std::memcpy(&ld, b.data(), 10);
    const double mine = QDBExtendedToDouble(b.data());
    // With a nonzero exponent the leading bit has to be set. Encodings that break this are
    // expected to decode as NaN.
    const bool validEncoding = ((se & 0x7FFF) == 0) || (m >> 63);
    if (!validEncoding || std::isnan(ld)) {
      EXPECT_TRUE(std::isnan(mine));
      continue;
    }
    const double hwd = double(ld);
    ASSERT_EQ(Bits(mine), Bits(hwd)) << std::hex << se << " " << m;
  }
}
#endif

TEST(QDBExtended, ComparisonIsExactAndTotal) {
  const Bytes one = Encode(1.0);
  // 1 + 2^-63 uses the last of the 64 bits. Comparing by way of double would round it to 1.0 and
  // report equality.
  const Bytes oneAndABit = Make(0x3FFF, 0x8000000000000001ull);  // not a double
  const Bytes minusOne = Encode(-1.0);
  const Bytes minusOneAndABit = Make(0xBFFF, 0x8000000000000001ull);
  const Bytes zero = Encode(0.0), minusZero = Encode(-0.0);
  const Bytes nan = Encode(std::numeric_limits<double>::quiet_NaN());
  const Bytes inf = Encode(std::numeric_limits<double>::infinity());
  const Bytes denormal = Make(0x0000, 1), pseudoDenormal = Make(0x0000, 0x8000000000000000ull),
              smallestNormal = Make(0x0001, 0x8000000000000000ull);
  EXPECT_EQ(QDBCompareExtended(one.data(), oneAndABit.data()), -1);
  EXPECT_EQ(QDBCompareExtended(oneAndABit.data(), one.data()), 1);
  // For negative values the larger magnitude comes first.
  EXPECT_EQ(QDBCompareExtended(minusOneAndABit.data(), minusOne.data()), -1);
  EXPECT_EQ(QDBCompareExtended(zero.data(), minusZero.data()), 0);
  EXPECT_EQ(QDBCompareExtended(minusOne.data(), zero.data()), -1);
  // NaN sorts below the numbers and equals itself, which gives sorting a consistent order.
  EXPECT_EQ(QDBCompareExtended(nan.data(), minusOne.data()), -1);
  EXPECT_EQ(QDBCompareExtended(nan.data(), nan.data()), 0);
  EXPECT_EQ(QDBCompareExtended(inf.data(), oneAndABit.data()), 1);
  EXPECT_EQ(QDBCompareExtended(zero.data(), denormal.data()), -1);
  EXPECT_EQ(QDBCompareExtended(denormal.data(), pseudoDenormal.data()), -1);
  // Exponent field 0 has the same scale as field 1, so with the leading bit set both encodings
  // mean 2^-16382 and compare equal although their bytes differ.
  EXPECT_EQ(QDBCompareExtended(pseudoDenormal.data(), smallestNormal.data()), 0);
}

}  // namespace
