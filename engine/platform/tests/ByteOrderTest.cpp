/*
 * Pins the exact memory images of the fixed-order store and load functions. A value is stored one
 * byte into a buffer, the raw bytes are compared with a literal list, and the value is loaded
 * back, so a store and a load that are wrong in the same way still fail. The forms that take their
 * width at run time are checked for truncation and for staying inside that width.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QDBByteOrder.h"

namespace {

// Values written at an odd offset of a buffer read back, and have exactly
// the bytes of their stated order.
TEST(QDBByteOrder, FixedOrderBytesAtAnyPosition) {
  uint8_t b[16];
  auto bytes = [&](size_t n) { return std::vector<uint8_t>(b + 1, b + 1 + n); };

  QDBStoreLE<uint32_t>(b + 1, 0x11223344u);
  EXPECT_EQ(bytes(4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(QDBLoadLE<uint32_t>(b + 1), 0x11223344u);
  EXPECT_EQ(QDBGetU32(b + 1), 0x11223344u);

  QDBStoreBE<uint32_t>(b + 1, 0x11223344u);
  EXPECT_EQ(bytes(4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(QDBLoadBE<uint32_t>(b + 1), 0x11223344u);

  QDBStoreBE<uint64_t>(b + 1, 0x0102030405060708ull);
  EXPECT_EQ(bytes(8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The buffer holds a big-endian image here, so the little-endian getter returns the value
  // reversed, with the first byte 01 lowest.
  EXPECT_EQ(QDBGetU64(b + 1), 0x0807060504030201ull);

  QDBPutI16(b + 1, -2);
  EXPECT_EQ(bytes(2), (std::vector<uint8_t>{0xFE, 0xFF}));
  EXPECT_EQ(QDBGetI16(b + 1), -2);
  EXPECT_EQ(QDBGetU16(b + 1), 0xFFFE);

  QDBPutI32(b + 1, -0x12345678);
  // The two's complement of 0x12345678 is 0xEDCBA988, stored lowest byte first.
  EXPECT_EQ(bytes(4), (std::vector<uint8_t>{0x88, 0xA9, 0xCB, 0xED}));
  EXPECT_EQ(QDBGetI32(b + 1), -0x12345678);

  // A double is stored as its IEEE bits, little-endian.
  QDBStoreLE<double>(b + 1, 1.0);
  EXPECT_EQ(bytes(8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(QDBLoadLE<double>(b + 1), 1.0);
}

TEST(QDBByteOrder, FieldsOfARunTimeWidth) {
  struct TCase {
    int Count;
    uint64_t Value;
    uint64_t ReadBack;
  };
  for (const TCase& c : {TCase{2, 0xA1B2C3D4ull, 0xC3D4ull}, TCase{4, 0x1122334455667788ull, 0x55667788ull},
                         TCase{8, 0x1122334455667788ull, 0x1122334455667788ull}}) {
    uint8_t b[10];
    // The fill makes guard bytes on both sides: at width 8 the field takes b[1] to b[8], and b[9]
    // must keep 0xEE.
    std::memset(b, 0xEE, sizeof b);
    QDBPutLEBytes(b + 1, c.Value, c.Count);
    EXPECT_EQ(b[0], 0xEE) << c.Count;
    EXPECT_EQ(b[1 + c.Count], 0xEE) << c.Count << ": wrote past its width";
    EXPECT_EQ(b[1], uint8_t(c.Value)) << c.Count;
    EXPECT_EQ(QDBGetLEBytes(b + 1, c.Count), c.ReadBack) << c.Count;
  }
}

}  // namespace
