// TCipher_1DES, TCipher_3DES and TCipher_3TDES: DES (FIPS 46-3) and its
// triple forms. Blocks are big-endian 64-bit values, as in the standard.
//
// One DES key schedule is 64 words: 16 encryption subkeys, each stored as
// the eight 6-bit S-box inputs packed into two words, then the same 16 in
// decryption order.
#include <cstring>

#include "QDBByteOrder.h"
#include "QDBCipher.h"

namespace {

// Each entry names the input bit, counted from 1 at the most significant end, that supplies the
// next output bit: output bit 1 is input bit 58. The final permutation has no table of its own;
// TDESTables inverts this one.
const uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22,
                         14, 6,  64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                         27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4,  25};
// The multiples of 8 (8, 16 up to 64) do not appear, so the low bit of each key byte has no effect
// and two keys that differ only there give the same schedule.
const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                          35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                          46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries stay within 1..28 and the last 24 within 29..56, so each half of a subkey
// comes from one of the two 28-bit registers in MakeKey.
const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7, 0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3, 14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit permutation with 1-based positions counted from the most significant
// of InBits bits.
uint64_t Permute(uint64_t In, int InBits, const uint8_t* Table, int OutBits) {
  uint64_t r = 0;
  // A 1-based position p from the top is bit InBits - p from the bottom; 58 of 64 becomes a shift
  // by 6. Too slow per bit for whole blocks, so it runs only for tables and key schedules.
  for (int i = 0; i < OutBits; ++i) r = r << 1 | ((In >> (InBits - Table[i])) & 1);
  return r;
}

struct TDESTables {
  uint32_t SP[8][64];       // S-box output already moved through P
  uint64_t IP[8][256];      // initial permutation, byte by byte
  uint64_t FP[8][256];      // its inverse
  TDESTables() {
    for (int s = 0; s < 8; ++s)
      for (int x = 0; x < 64; ++x) {
        // The outer two bits of the six choose the row and the inner four the column. For x = 45
        // (101101) that is row 3, column 6, which is entry 54 of the box.
        const int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
        // Box 0 owns the top nibble and box 7 the lowest. Since the nibbles do not overlap and P
        // only moves bits, DESFunc can OR the eight lookups together.
        const uint32_t v = uint32_t(kSBox[s][row * 16 + col]) << (28 - 4 * s);
        SP[s][x] = uint32_t(Permute(v, 32, kP, 32));
      }
    uint8_t fp[64];
    // Inverts kIP: output bit 1 came from bit 58, so fp[57] becomes 1.
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = uint8_t(i + 1);
    for (int b = 0; b < 8; ++b)
      for (int v = 0; v < 256; ++v) {
        // Places the byte value where byte b sits in the big-endian block, with the other bytes
        // zero. A bit permutation of the whole is the OR of the permutations of its bytes, which
        // is what ByteTable relies on.
        const uint64_t in = uint64_t(v) << (56 - 8 * b);
        IP[b][v] = Permute(in, 64, kIP, 64);
        FP[b][v] = Permute(in, 64, fp, 64);
      }
  }
};

// The tables are built on the first call and then shared; initialization of a local static is
// thread-safe in C++11 and later.
const TDESTables& T() {
  static const TDESTables t;
  return t;
}

inline uint64_t ByteTable(const uint64_t (&Tab)[8][256], uint64_t x) {
  uint64_t r = 0;
  for (int b = 0; b < 8; ++b) r |= Tab[b][(x >> (56 - 8 * b)) & 0xFF];
  return r;
}

inline uint64_t LoadBE(const uint8_t* p) { return QDBLoadBE<uint64_t>(p); }
inline void StoreBE(uint8_t* p, uint64_t v) { QDBStoreBE(p, v); }

// Exchanges words 1 and 2, and words 3 and 4, of a 24-byte block; words 0 and 5 stay. The order 0
// 1 2 3 4 5 becomes 0 2 1 4 3 5, so the neighbouring 8-byte blocks trade halves. A second call
// undoes the first.
void SwapMiddleWords(uint8_t* b) {
  uint8_t t[4];
  std::memcpy(t, b + 4, 4), std::memcpy(b + 4, b + 8, 4), std::memcpy(b + 8, t, 4);
  std::memcpy(t, b + 12, 4), std::memcpy(b + 12, b + 16, 4), std::memcpy(b + 16, t, 4);
}

// cmCTS outputs of the common test input (key: the first KeySize bytes of
// the self-test key, no vector).
const uint8_t k1DESTest[32] = {0x66, 0x27, 0xA7, 0x28, 0x7A, 0x57, 0xE4, 0xF0, 0x04, 0x9C, 0x35, 0x30, 0x16, 0x70, 0x7B, 0x9B, 0x8C, 0xDD, 0x80, 0x3B, 0xDD, 0xF5, 0x2D, 0xBE, 0x84, 0xD2, 0x32, 0x4C, 0x57, 0xD1, 0x04, 0x6C};
const uint8_t k3DESTest[32] = {0xFA, 0x8F, 0x88, 0xAB, 0x4B, 0x9F, 0xDF, 0xAD, 0xD8, 0x4F, 0x36, 0x97, 0xCE, 0x29, 0x65, 0x5B, 0x00, 0x25, 0xB4, 0x6E, 0x79, 0x21, 0x77, 0x21, 0x92, 0x38, 0x7E, 0xDB, 0x3C, 0xFB, 0xFF, 0x56};
const uint8_t k3TDESTest[32] = {0x84, 0x65, 0xB3, 0x78, 0x4D, 0x68, 0x65, 0x99, 0x85, 0x44, 0x0C, 0xFC, 0x57, 0x9E, 0x36, 0x79, 0x6A, 0x5D, 0x66, 0xAC, 0xAD, 0xE3, 0x79, 0x98, 0xEA, 0x63, 0x88, 0x55, 0xA6, 0xDB, 0xEE, 0x77};

}  // namespace

// Reads 8 key bytes and fills all 64 words at Schedule, both directions at once, so that
// encryption and decryption can use the same DESFunc.
void TCipher_1DES::MakeKey(const uint8_t* Key, uint32_t* Schedule) {
  const uint64_t cd = Permute(LoadBE(Key), 64, kPC1, 56);
  uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF, d = uint32_t(cd) & 0x0FFFFFFF;
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < kShifts[i]; ++k) {
      // A 28-bit rotation inside a 32-bit word: the bit leaving position 27 returns at position 0,
      // and the mask drops its copy in bit 28.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t k48 = Permute(uint64_t(c) << 28 | d, 56, kPC2, 48);
    uint32_t hi = 0, lo = 0;
    for (int j = 0; j < 4; ++j) {
      // Six-bit group j of each 24-bit half goes to byte j of its word, lowest byte first. Group
      // 1, for example, is bits 36..41 of k48 and lands in bits 8..13 of hi. DESFunc unpacks with
      // the same layout, so the two must change together.
      hi |= uint32_t((k48 >> (42 - 6 * j)) & 0x3F) << (8 * j);
      lo |= uint32_t((k48 >> (18 - 6 * j)) & 0x3F) << (8 * j);
    }
    Schedule[2 * i] = hi, Schedule[2 * i + 1] = lo;
    // Subkey i goes to slot 15 - i of the second half: the first one to words 62 and 63, the last
    // to words 32 and 33.
    Schedule[32 + 2 * (15 - i)] = hi, Schedule[32 + 2 * (15 - i) + 1] = lo;
  }
}

// Transforms 8 bytes in place. The direction is decided by K alone: the start of a schedule
// encrypts, the start plus 32 words decrypts.
void TCipher_1DES::DESFunc(const uint32_t* K, uint8_t* Block) {
  const TDESTables& t = T();
  const uint64_t x = ByteTable(t.IP, LoadBE(Block));
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  for (int i = 0; i < 16; ++i, K += 2) {
    // E expansion: chunk j is bits 4j..4j+5 (1-based) of R rotated right by one.
    const uint32_t rr = (r >> 1) | (r << 31);
    // Two copies side by side let the last group wrap without a special case: for j = 7 the shift
    // is 30, which takes four bits from the upper copy and two from the lower.
    const uint64_t e = uint64_t(rr) << 32 | rr;
    uint32_t f = 0;
    for (int j = 0; j < 8; ++j) {
      const uint32_t key6 = (K[j >> 2] >> (8 * (j & 3))) & 0x3F;
      f |= t.SP[j][((e >> (58 - 4 * j)) & 0x3F) ^ key6];
    }
    const uint32_t nl = r;
    r = l ^ f;
    l = nl;
  }
  // The halves go out in the order r, l, which cancels the exchange of the last round. Without
  // this the reversed subkeys would not undo an encryption.
  StoreBE(Block, ByteTable(t.FP, uint64_t(r) << 32 | l));
}

// 256 bytes hold the 64 schedule words. CreateEnd is called here and not in the protected
// constructor, because virtual calls made during construction reach only the class being
// constructed; each derived class therefore calls it from its own body.
TCipher_1DES::TCipher_1DES(const std::string& Password, std::shared_ptr<TProtection> aProtection)
    : TCipher(8, 8, 256, std::move(aProtection)) {
  CreateEnd(Password);
}

TCipher_1DES::TCipher_1DES(size_t BufSize, size_t KeySize, size_t UserSize, std::shared_ptr<TProtection> aProtection)
    : TCipher(BufSize, KeySize, UserSize, std::move(aProtection)) {}

// A key shorter than 8 bytes is filled up with zeros. Size must not exceed 8, as the copy has no
// limit of its own.
void TCipher_1DES::InitCipher(const uint8_t* Key, size_t Size) {
  uint8_t k[8] = {0};
  std::memcpy(k, Key, Size);
  MakeKey(k, User());
  // Has to stay behind MakeKey, the last reader of the local key copy.
  ProtectBuffer(k, sizeof k);
}

void TCipher_1DES::Encode(void* Block) { DESFunc(User(), static_cast<uint8_t*>(Block)); }
void TCipher_1DES::Decode(void* Block) { DESFunc(User() + 32, static_cast<uint8_t*>(Block)); }
const uint8_t* TCipher_1DES::TestVector() const { return k1DESTest; }

TCipher_3DES::TCipher_3DES(const std::string& Password, std::shared_ptr<TProtection> aProtection)
    : TCipher_1DES(8, 24, 768, std::move(aProtection)) {
  CreateEnd(Password);
}

TCipher_3DES::TCipher_3DES(size_t BufSize, size_t KeySize, size_t UserSize, std::shared_ptr<TProtection> aProtection)
    : TCipher_1DES(BufSize, KeySize, UserSize, std::move(aProtection)) {}

// Bytes 0..7, 8..15 and 16..23 of the zero-filled key each get a complete schedule, 64 words
// apart. Size may be at most 24.
void TCipher_3DES::InitCipher(const uint8_t* Key, size_t Size) {
  uint8_t k[24] = {0};
  std::memcpy(k, Key, Size);
  for (int i = 0; i < 3; ++i) MakeKey(k + 8 * i, User() + 64 * i);
  ProtectBuffer(k, sizeof k);
}

// Encrypt, decrypt, encrypt with three keys. With three equal keys the first two steps cancel and
// the result is plain single DES.
void TCipher_3DES::Encode(void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  DESFunc(Schedule(0), b);
  DESFunc(Schedule(1) + 32, b);
  DESFunc(Schedule(2), b);
}

// Undoes Encode from the last step back, so both the order of the keys and each direction are
// reversed.
void TCipher_3DES::Decode(void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  DESFunc(Schedule(2) + 32, b);
  DESFunc(Schedule(1), b);
  DESFunc(Schedule(0) + 32, b);
}

const uint8_t* TCipher_3DES::TestVector() const { return k3DESTest; }

// The block grows to 24 bytes while key and schedule sizes stay those of 3DES, so the inherited
// InitCipher fits unchanged.
TCipher_3TDES::TCipher_3TDES(const std::string& Password, std::shared_ptr<TProtection> aProtection)
    : TCipher_3DES(24, 24, 768, std::move(aProtection)) {
  CreateEnd(Password);
}

// Each pass runs DES over three 8-byte parts. The swap between passes spreads the halves over
// different parts, so a change in one part can reach the others.
void TCipher_3TDES::Encode(void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  for (int i = 0; i < 3; ++i) DESFunc(Schedule(0), b + 8 * i);
  SwapMiddleWords(b);
  for (int i = 0; i < 3; ++i) DESFunc(Schedule(1) + 32, b + 8 * i);
  // Restores the word order before the last pass; Decode depends on the swaps standing in these
  // same two places.
  SwapMiddleWords(b);
  for (int i = 0; i < 3; ++i) DESFunc(Schedule(2), b + 8 * i);
}

void TCipher_3TDES::Decode(void* Block) {
  auto* b = static_cast<uint8_t*>(Block);
  for (int i = 0; i < 3; ++i) DESFunc(Schedule(2) + 32, b + 8 * i);
  SwapMiddleWords(b);
  for (int i = 0; i < 3; ++i) DESFunc(Schedule(1), b + 8 * i);
  SwapMiddleWords(b);
  for (int i = 0; i < 3; ++i) DESFunc(Schedule(0) + 32, b + 8 * i);
}

const uint8_t* TCipher_3TDES::TestVector() const { return k3TDESTest; }
