// TCipher_Twofish: Twofish with 128-, 192- and 256-bit keys; other key
// lengths are zero-padded to the next of these. Words are little-endian,
// as in the published algorithm.
//
// Key schedule in FUser (4256 bytes): the 40 round subkeys, then the four
// key-dependent S-boxes with the MDS matrix already applied (256 words each).
#include <cstring>

#include "QDBByteOrder.h"
#include "QDBCipher.h"

namespace {

inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
inline uint32_t Ror(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }

uint8_t GMul(uint8_t a, uint8_t b, uint16_t Poly) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? (Poly & 0xFF) : 0));
    b >>= 1;
  }
  return r;
}

const uint8_t kMDS[4][4] = {{0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
const uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                           {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                           {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                           {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
const uint16_t kMDSPoly = 0x169, kRSPoly = 0x14D;

// The 4-bit tables from which the fixed permutations q0 and q1 are built.
const uint8_t kQT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

struct TTwofishTables {
  uint8_t Q[2][256];
  TTwofishTables() {
    for (int q = 0; q < 2; ++q)
      for (int x = 0; x < 256; ++x) {
        auto ror4 = [](int v) { return ((v >> 1) | (v << 3)) & 15; };
        int a = x >> 4, b = x & 15;
        int a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
        int a2 = kQT[q][0][a1], b2 = kQT[q][1][b1];
        int a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 15;
        int a4 = kQT[q][2][a3], b4 = kQT[q][3][b3];
        Q[q][x] = uint8_t(16 * b4 + a4);
      }
  }
};

const TTwofishTables& T() {
  static const TTwofishTables t;
  return t;
}

// Byte i of the input passes through its chain of q permutations and key
// bytes L[j][i] (k words of list L); returns the byte before the MDS step.
uint8_t HColumn(int i, uint8_t y, const uint8_t (*L)[4], int k) {
  const auto& Q = T().Q;
  // q0 = Q[0], q1 = Q[1]; the chains per column, outermost stage first.
  static const uint8_t q4[4] = {1, 0, 0, 1}, q3[4] = {1, 1, 0, 0}, q2[4] = {0, 1, 0, 1}, q1s[4] = {0, 0, 1, 1},
                       q0s[4] = {1, 0, 1, 0};
  if (k == 4) y = Q[q4[i]][y] ^ L[3][i];
  if (k >= 3) y = Q[q3[i]][y] ^ L[2][i];
  y = Q[q2[i]][y] ^ L[1][i];
  y = Q[q1s[i]][y] ^ L[0][i];
  return Q[q0s[i]][y];
}

uint32_t MDSColumn(int i, uint8_t y) {
  uint32_t r = 0;
  for (int row = 0; row < 4; ++row) r |= uint32_t(GMul(kMDS[row][i], y, kMDSPoly)) << (8 * row);
  return r;
}

uint32_t H(uint32_t X, const uint8_t (*L)[4], int k) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r ^= MDSColumn(i, HColumn(i, uint8_t(X >> (8 * i)), L, k));
  return r;
}

inline uint32_t Load32(const uint8_t* p) { return QDBGetU32(p); }
inline void Store32(uint8_t* p, uint32_t v) { QDBPutU32(p, v); }

inline uint32_t G(const uint32_t* S, uint32_t x) {
  return S[x & 0xFF] ^ S[256 + ((x >> 8) & 0xFF)] ^ S[512 + ((x >> 16) & 0xFF)] ^ S[768 + (x >> 24)];
}

// cmCTS output of the common test input (key: the first 32 bytes of the
// self-test key, no vector).
const uint8_t kTwofishTest[32] = {0x84, 0x6F, 0xF5, 0x74, 0x04, 0x05, 0xA2, 0xB5, 0xCB, 0x2D, 0x43, 0x18, 0xC7, 0xFC, 0x86, 0x7A, 0x48, 0x22, 0xBC, 0x72, 0x17, 0x79, 0x52, 0x09, 0xA0, 0x36, 0x8A, 0xF9, 0xCC, 0x72, 0x45, 0x41};

}  // namespace

TCipher_Twofish::TCipher_Twofish(const std::string& Password, std::shared_ptr<TProtection> aProtection)
    : TCipher(16, 32, 4256, std::move(aProtection)) {
  CreateEnd(Password);
}

void TCipher_Twofish::InitCipher(const uint8_t* Key, size_t Size) {
  uint8_t key[32] = {0};
  std::memcpy(key, Key, Size);
  const int k = Size <= 16 ? 2 : Size <= 24 ? 3 : 4;
  uint8_t me[4][4], mo[4][4], s[4][4];
  for (int i = 0; i < k; ++i) {
    std::memcpy(me[i], key + 8 * i, 4);
    std::memcpy(mo[i], key + 8 * i + 4, 4);
    // The S-box key words are used in reverse order: list entry k-1-i is S_i.
    for (int r = 0; r < 4; ++r) {
      uint8_t v = 0;
      for (int c = 0; c < 8; ++c) v ^= GMul(kRS[r][c], key[8 * i + c], kRSPoly);
      s[k - 1 - i][r] = v;
    }
  }
  uint32_t* K = User();
  for (int i = 0; i < 20; ++i) {
    const uint32_t a = H(0x01010101u * uint32_t(2 * i), me, k);
    const uint32_t b = Rol(H(0x01010101u * uint32_t(2 * i + 1), mo, k), 8);
    K[2 * i] = a + b;
    K[2 * i + 1] = Rol(a + 2 * b, 9);
  }
  uint32_t* S = User() + 40;
  for (int i = 0; i < 4; ++i)
    for (int x = 0; x < 256; ++x) S[256 * i + x] = MDSColumn(i, HColumn(i, uint8_t(x), s, k));
  ProtectBuffer(key, sizeof key);
  ProtectBuffer(me, sizeof me);
  ProtectBuffer(mo, sizeof mo);
  ProtectBuffer(s, sizeof s);
}

void TCipher_Twofish::Encode(void* Block) {
  auto* p = static_cast<uint8_t*>(Block);
  const uint32_t* K = User();
  const uint32_t* S = User() + 40;
  uint32_t a = Load32(p) ^ K[0], b = Load32(p + 4) ^ K[1], c = Load32(p + 8) ^ K[2], d = Load32(p + 12) ^ K[3];
  for (int r = 0; r < 16; r += 2) {
    uint32_t t0 = G(S, a), t1 = G(S, Rol(b, 8));
    c = Ror(c ^ (t0 + t1 + K[2 * r + 8]), 1);
    d = Rol(d, 1) ^ (t0 + 2 * t1 + K[2 * r + 9]);
    t0 = G(S, c), t1 = G(S, Rol(d, 8));
    a = Ror(a ^ (t0 + t1 + K[2 * r + 10]), 1);
    b = Rol(b, 1) ^ (t0 + 2 * t1 + K[2 * r + 11]);
  }
  Store32(p, c ^ K[4]), Store32(p + 4, d ^ K[5]), Store32(p + 8, a ^ K[6]), Store32(p + 12, b ^ K[7]);
}

void TCipher_Twofish::Decode(void* Block) {
  auto* p = static_cast<uint8_t*>(Block);
  const uint32_t* K = User();
  const uint32_t* S = User() + 40;
  uint32_t c = Load32(p) ^ K[4], d = Load32(p + 4) ^ K[5], a = Load32(p + 8) ^ K[6], b = Load32(p + 12) ^ K[7];
  for (int r = 14; r >= 0; r -= 2) {
    uint32_t t0 = G(S, c), t1 = G(S, Rol(d, 8));
    a = Rol(a, 1) ^ (t0 + t1 + K[2 * r + 10]);
    b = Ror(b ^ (t0 + 2 * t1 + K[2 * r + 11]), 1);
    t0 = G(S, a), t1 = G(S, Rol(b, 8));
    c = Rol(c, 1) ^ (t0 + t1 + K[2 * r + 8]);
    d = Ror(d ^ (t0 + 2 * t1 + K[2 * r + 9]), 1);
  }
  Store32(p, a ^ K[0]), Store32(p + 4, b ^ K[1]), Store32(p + 8, c ^ K[2]), Store32(p + 12, d ^ K[3]);
}

const uint8_t* TCipher_Twofish::TestVector() const { return kTwofishTest; }
