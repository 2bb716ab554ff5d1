// TCipher_Square: the Square block cipher (8 rounds, 128-bit blocks and
// keys). The state is a 4x4 byte matrix filled row by row from the block.
//
//   encryption  = rho[k8] o ... o rho[k1] o sigma[k0] o theta^-1
//   rho[k]      = sigma[k] o pi o gamma o theta
// theta multiplies each row by c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1 over
// GF(2^8) with p(x) = x^8+x^7+x^6+x^5+x^4+x^2+1; gamma is the S-box (inverse
// in that field, then an affine map); pi transposes; sigma adds a round key.
//
// Key schedule in FUser (288 bytes): the round keys k0..k8, then the same
// keys with theta applied (theta(k0) is what the first step really adds).
#include <cstring>

#include "QDBCipher.h"

namespace {

const uint16_t kPoly = 0x1F5;

uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? (kPoly & 0xFF) : 0));
    b >>= 1;
  }
  return r;
}

uint8_t GInv(uint8_t a) {
  if (!a) return 0;
  for (int b = 1; b < 256; ++b)
    if (GMul(a, uint8_t(b)) == 1) return uint8_t(b);
  return 0;
}

struct TSquareTables {
  uint8_t S[256], Si[256];
  uint8_t C[4], D[4];  // theta's and its inverse's row polynomials
  TSquareTables() {
    // Rows of the affine map (bit r of the output is the parity of row r
    // AND the inverse) and its constant.
    static const uint8_t rows[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};
    for (int x = 0; x < 256; ++x) {
      const uint8_t v = GInv(uint8_t(x));
      uint8_t s = 0xB1;
      for (int r = 0; r < 8; ++r) s ^= uint8_t((__builtin_popcount(rows[r] & v) & 1) << r);
      S[x] = s;
      Si[s] = uint8_t(x);
    }
    C[0] = 2, C[1] = 1, C[2] = 1, C[3] = 3;
    InvertCirculant();
  }
  // D(x) with C(x) D(x) = 1 mod x^4 + 1: Gauss-Jordan on the circulant.
  void InvertCirculant() {
    uint8_t m[4][8] = {};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) m[i][j] = C[(i - j + 4) % 4];
      m[i][4 + i] = 1;
    }
    for (int col = 0; col < 4; ++col) {
      int piv = col;
      while (!m[piv][col]) ++piv;
      for (int j = 0; j < 8; ++j) std::swap(m[col][j], m[piv][j]);
      const uint8_t inv = GInv(m[col][col]);
      for (int j = 0; j < 8; ++j) m[col][j] = GMul(m[col][j], inv);
      for (int i = 0; i < 4; ++i)
        if (i != col && m[i][col]) {
          const uint8_t f = m[i][col];
          for (int j = 0; j < 8; ++j) m[i][j] ^= GMul(f, m[col][j]);
        }
    }
    for (int i = 0; i < 4; ++i) D[i] = m[i][4];
  }
};

const TSquareTables& T() {
  static const TSquareTables t;
  return t;
}

// Each row times the polynomial P: b[j] = sum over k of P[j-k] a[k].
void MulRows(uint8_t* a, const uint8_t* P) {
  for (int i = 0; i < 4; ++i) {
    uint8_t* row = a + 4 * i;
    uint8_t b[4];
    for (int j = 0; j < 4; ++j) {
      uint8_t v = 0;
      for (int k = 0; k < 4; ++k) v ^= GMul(P[(j - k + 4) % 4], row[k]);
      b[j] = v;
    }
    std::memcpy(row, b, 4);
  }
}

void Transpose(uint8_t* a) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) std::swap(a[4 * i + j], a[4 * j + i]);
}

inline void AddKey(uint8_t* a, const uint8_t* k) {
  for (int i = 0; i < 16; ++i) a[i] ^= k[i];
}

// cmCTS output of the common test input (key: the first 16 bytes of the
// self-test key, no vector).
const uint8_t kSquareTest[32] = {0x8E, 0x74, 0x48, 0xFB, 0x56, 0x43, 0x7D, 0x94, 0x7B, 0x81, 0x64, 0x17, 0x45, 0x69, 0xE1, 0xE2, 0x2B, 0xE2, 0x90, 0x6F, 0x10, 0x46, 0xD9, 0x42, 0x56, 0x94, 0xCC, 0x4A, 0x3D, 0xB9, 0xD8, 0xC4};

}  // namespace

TCipher_Square::TCipher_Square(const std::string& Password, std::shared_ptr<TProtection> aProtection)
    : TCipher(16, 16, 288, std::move(aProtection)) {
  CreateEnd(Password);
}

void TCipher_Square::InitCipher(const uint8_t* Key, size_t Size) {
  auto* k = reinterpret_cast<uint8_t*>(User());
  std::memset(k, 0, 16);
  std::memcpy(k, Key, Size);
  uint8_t c = 1;
  for (int t = 1; t <= 8; ++t) {
    const uint8_t* p = k + 16 * (t - 1);
    uint8_t* n = k + 16 * t;
    // row0 ^= rotl(row3) ^ C_t; each later row adds the new row before it.
    for (int j = 0; j < 4; ++j) n[j] = p[j] ^ p[12 + (j + 1) % 4];
    n[0] ^= c;
    for (int i = 1; i < 4; ++i)
      for (int j = 0; j < 4; ++j) n[4 * i + j] = p[4 * i + j] ^ n[4 * (i - 1) + j];
    c = GMul(c, 2);
  }
  std::memcpy(k + 144, k, 144);
  for (int t = 0; t <= 8; ++t) MulRows(k + 144 + 16 * t, T().C);
}

void TCipher_Square::Encode(void* Block) {
  auto* a = static_cast<uint8_t*>(Block);
  const auto* k = reinterpret_cast<const uint8_t*>(User());
  const TSquareTables& t = T();
  AddKey(a, k + 144);
  for (int r = 1; r <= 8; ++r) {
    if (r > 1) MulRows(a, t.C);
    for (int i = 0; i < 16; ++i) a[i] = t.S[a[i]];
    Transpose(a);
    AddKey(a, k + 16 * r);
  }
}

void TCipher_Square::Decode(void* Block) {
  auto* a = static_cast<uint8_t*>(Block);
  const auto* k = reinterpret_cast<const uint8_t*>(User());
  const TSquareTables& t = T();
  for (int r = 8; r >= 1; --r) {
    AddKey(a, k + 16 * r);
    Transpose(a);
    for (int i = 0; i < 16; ++i) a[i] = t.Si[a[i]];
    if (r > 1) MulRows(a, t.D);
  }
  AddKey(a, k + 144);
}

const uint8_t* TCipher_Square::TestVector() const { return kSquareTest; }
