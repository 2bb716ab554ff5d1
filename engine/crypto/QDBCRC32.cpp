/*
 * Folds the input into the checksum four bytes per step through four 256-entry tables, which are
 * built once on first use, and takes the last zero to three bytes one at a time through row 0.
 */
#include "QDBCRC32.h"

#include <array>

namespace {

// Slicing-by-4 tables; row 0 is the classic byte table.
struct TCRCTables {
  std::array<std::array<uint32_t, 256>, 4> T{};
  TCRCTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      T[0][i] = c;
    }
    // Row r is row r - 1 advanced by one more zero byte, so row 0 must be complete first.
    for (uint32_t i = 0; i < 256; ++i)
      for (int r = 1; r < 4; ++r) T[r][i] = (T[r - 1][i] >> 8) ^ T[0][T[r - 1][i] & 0xFF];
  }
};

const TCRCTables& Tables() {
  static const TCRCTables t;
  return t;
}

}  // namespace

uint32_t QDBCRC32(const void* Data, size_t Size, uint32_t CRC) {
  const auto& t = Tables().T;
  const auto* p = static_cast<const uint8_t*>(Data);
  while (Size >= 4) {
    // Assembling the word by shifts gives the same value on either host byte order and needs no
    // alignment.
    CRC ^= uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    CRC = t[3][CRC & 0xFF] ^ t[2][(CRC >> 8) & 0xFF] ^ t[1][(CRC >> 16) & 0xFF] ^ t[0][CRC >> 24];
    p += 4;
    Size -= 4;
  }
  while (Size--) CRC = (CRC >> 8) ^ t[0][(CRC ^ *p++) & 0xFF];
  return CRC;
}
