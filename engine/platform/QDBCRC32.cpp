// The engine CRC-32 (see QDBCRC32.h). Every page read and write of an
// encrypted file runs it over the page data, once or twice, so there are
// two forms: slicing-by-16 tables (sixteen bytes per step), and, on
// processors with carry-less multiplication, folding of 16-byte blocks
// (four streams at once) with a table pass over the folded remainder.
#include <array>
#include <cstring>

#include "QDBByteOrder.h"
#include "QDBCRC32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QDB_HAVE_CLMUL 1
#endif

namespace {

constexpr int kSlices = 16;

struct TCRCTables {
  std::array<std::array<uint32_t, 256>, kSlices> T{};
  TCRCTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      T[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int r = 1; r < kSlices; ++r) T[r][i] = (T[r - 1][i] >> 8) ^ T[0][T[r - 1][i] & 0xFF];
  }
};

const TCRCTables& Tables() {
  static const TCRCTables t;
  return t;
}

inline uint32_t Le32(const uint8_t* p) { return QDBGetU32(p); }

}  // namespace

uint32_t QDBCRC32Table(const void* Data, size_t Size, uint32_t CRC) {
  const auto& t = Tables().T;
  const auto* p = static_cast<const uint8_t*>(Data);
  while (Size >= 16) {
    const uint32_t a = Le32(p) ^ CRC, b = Le32(p + 4), c = Le32(p + 8), d = Le32(p + 12);
    CRC = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    Size -= 16;
  }
  while (Size--) CRC = (CRC >> 8) ^ t[0][(CRC ^ *p++) & 0xFF];
  return CRC;
}

#ifdef QDB_HAVE_CLMUL
namespace {

// Folding works on the reflected bit order of the checksum: a 16-byte block
// loaded little-endian has bit k as the coefficient of x^(127-k). A
// carry-less product of two such 64-bit halves comes out multiplied by x,
// so the constant for a shift by x^n is x^(n-1) mod P, stored with the
// coefficient of x^d at bit 63-d.
uint64_t FoldConstant(int n) {
  uint64_t r = 1;  // normal bit order: bit d = coefficient of x^d
  for (int i = 0; i < n - 1; ++i) {
    r <<= 1;
    if (r & (uint64_t(1) << 32)) r ^= 0x104C11DB7u;
  }
  uint64_t c = 0;
  for (int d = 0; d < 32; ++d)
    if (r & (uint64_t(1) << d)) c |= uint64_t(1) << (63 - d);
  return c;
}

struct TFoldConstants {
  uint64_t By128[2], By512[2];
  TFoldConstants() {
    // The high-order half of a block moves by n + 64, the low-order half by n.
    By128[0] = FoldConstant(128 + 64), By128[1] = FoldConstant(128);
    By512[0] = FoldConstant(512 + 64), By512[1] = FoldConstant(512);
  }
};

const TFoldConstants& Folds() {
  static const TFoldConstants f;
  return f;
}

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i v, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(v, k, 0x00), _mm_clmulepi64_si128(v, k, 0x11)), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t CRC32Fold(const uint8_t* p, size_t Size, uint32_t CRC) {
  const TFoldConstants& f = Folds();
  const __m128i k128 = _mm_set_epi64x(int64_t(f.By128[1]), int64_t(f.By128[0]));
  const __m128i k512 = _mm_set_epi64x(int64_t(f.By512[1]), int64_t(f.By512[0]));
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // A starting register equals XORing it into the first four bytes.
  __m128i a = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(CRC)));
  size_t n = Size / 16;  // whole blocks, the first one loaded
  p += 16;
  --n;
  if (n >= 7) {
    __m128i b = load(p), c = load(p + 16), d = load(p + 32);
    p += 48;
    n -= 3;
    for (; n >= 4; n -= 4, p += 64) {
      a = Fold(a, k512, load(p));
      b = Fold(b, k512, load(p + 16));
      c = Fold(c, k512, load(p + 32));
      d = Fold(d, k512, load(p + 48));
    }
    a = Fold(a, k128, b);
    a = Fold(a, k128, c);
    a = Fold(a, k128, d);
  }
  for (; n; --n, p += 16) a = Fold(a, k128, load(p));
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), a);
  return QDBCRC32Table(p, Size % 16, QDBCRC32Table(rest, 16, 0));
}

bool HaveCLMUL() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}

}  // namespace
#endif

uint32_t QDBCRC32(const void* Data, size_t Size, uint32_t CRC) {
#ifdef QDB_HAVE_CLMUL
  if (Size >= 32 && HaveCLMUL()) return CRC32Fold(static_cast<const uint8_t*>(Data), Size, CRC);
#endif
  return QDBCRC32Table(Data, Size, CRC);
}
