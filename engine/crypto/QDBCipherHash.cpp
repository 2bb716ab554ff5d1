// The hashes of QDBCipher: MD4 (RFC 1320) and RIPEMD-128/-256, which share
// MD4's 64-byte blocks, little-endian words and length padding.
#include <cstring>
#include <vector>

#include "QDBCipher.h"

namespace {

// s must be 1..31: a shift by 32, which s = 0 would cause, is undefined. The rotation tables here
// stay within 3..19.
inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Digests of the common 32-byte self-test input (bytes 0..31).
const uint8_t kMD4Test[16] = {0x7B, 0xD6, 0x27, 0xA6, 0xB8, 0x2F, 0xF3, 0xD7, 0x97, 0xFF, 0xF1, 0x30, 0xD8, 0x95, 0x63, 0x91};
const uint8_t kRipeMD128Test[16] = {0x42, 0xDF, 0x4C, 0x5A, 0x38, 0x44, 0xF0, 0x0F, 0x77, 0xED, 0x84, 0xE1, 0x25, 0x23, 0x71, 0x13};
const uint8_t kRipeMD256Test[32] = {0x09, 0x61, 0x10, 0x84, 0x43, 0xDB, 0x15, 0x09, 0x5E, 0x5B, 0x77, 0xB9, 0x07, 0xA7, 0x11, 0x52, 0x17, 0x1A, 0x1A, 0x38, 0xDE, 0x98, 0x7F, 0x48, 0xFB, 0x69, 0x2B, 0x63, 0xE6, 0xF8, 0x36, 0x6A};

// RIPEMD message word order and rotations, left line then right line,
// one row per round.
const uint8_t kR[4][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                           {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8},
                           {3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12},
                           {1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2}};
// Like the tables around it, indexed by round and step; the rotation in kSR belongs to the step,
// not to the message word it happens to use.
const uint8_t kRR[4][16] = {{5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12},
                            {6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2},
                            {15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13},
                            {8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14}};
const uint8_t kS[4][16] = {{11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
                           {7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12},
                           {11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5},
                           {11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12}};
const uint8_t kSR[4][16] = {{8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6},
                            {9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11},
                            {9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5},
                            {15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8}};
const uint32_t kK[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
// The right line has its zero constant in the last round, the left line in the first.
const uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

inline uint32_t RipeF(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    default: return (x & z) | (y & ~z);
  }
}

// The two lines of RIPEMD over one block. With Swap (RIPEMD-256) the lines
// exchange one register after each round: A after the first, then B, C, D.
void RipeLines(const uint32_t* X, uint32_t* L, uint32_t* R, bool Swap) {
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 16; ++i) {
      uint32_t t = Rol(L[0] + RipeF(j, L[1], L[2], L[3]) + X[kR[j][i]] + kK[j], kS[j][i]);
      // The registers move along by one instead of being renamed per step. The order matters: each
      // value has to be copied before its place is overwritten, and the old L[0] is already
      // contained in t.
      L[0] = L[3];
      L[3] = L[2];
      L[2] = L[1];
      L[1] = t;
      t = Rol(R[0] + RipeF(3 - j, R[1], R[2], R[3]) + X[kRR[j][i]] + kKR[j], kSR[j][i]);
      R[0] = R[3];
      R[3] = R[2];
      R[2] = R[1];
      R[1] = t;
    }
    if (Swap) std::swap(L[j], R[j]);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// THash

std::string THash::DigestStr(TStringFormatCode Format) const { return StrToFormat(DigestKey(), DigestKeySize(), Format); }

// Hashes the common input with this very object, so a digest in progress is lost. The final Init
// leaves it ready for new data, and the digest cleared, whether or not the comparison succeeded.
bool THash::SelfTest() {
  Init();
  Calc(CipherTestInput(), 32);
  Done();
  bool ok = std::memcmp(DigestKey(), TestVector(), DigestKeySize()) == 0;
  Init();
  return ok;
}

std::string THash::CalcBuffer(THashClass aClass, const void* Buffer, size_t BufferSize, TStringFormatCode Format) {
  auto h = aClass();
  h->Init();
  h->Calc(Buffer, BufferSize);
  h->Done();
  return h->DigestStr(Format);
}

std::string THash::CalcString(THashClass aClass, const std::string& Data, TStringFormatCode Format) {
  return CalcBuffer(aClass, Data.data(), Data.size(), Format);
}

// A negative StreamSize reads to the end of the stream, and zero hashes no data. With 100000 the
// reads ask for 65536 and then 34464 bytes. A stream that ends early is no error here: the digest
// covers what was read.
std::string THash::CalcStream(THashClass aClass, std::istream& Stream, int64_t StreamSize, TStringFormatCode Format) {
  auto h = aClass();
  h->Init();
  std::vector<char> buf(65536);
  int64_t left = StreamSize;
  while (StreamSize < 0 || left > 0) {
    size_t want = buf.size();
    if (StreamSize >= 0 && int64_t(want) > left) want = size_t(left);
    Stream.read(buf.data(), std::streamsize(want));
    size_t got = size_t(Stream.gcount());
    h->Calc(buf.data(), got);
    // Also runs when the size is negative, where left just keeps falling; the loop condition and
    // the limit above test StreamSize first and ignore it then.
    left -= int64_t(got);
    // A short read is the only way out when no size was given. If the data ends exactly on a
    // buffer boundary, one more read returns 0 bytes and Calc does nothing with them.
    if (got < want) break;
  }
  h->Done();
  return h->DigestStr(Format);
}

// The hash takes part only when paCalc is both requested and among FActions; the call goes on to
// TProtection in either case. CodeBuf and CodeDone follow the same pattern.
void THash::CodeInit(TPAction Action) {
  if (Action == paCalc && FActions.Contains(paCalc)) Init();
  TProtection::CodeInit(Action);
}

void THash::CodeBuf(void* Buffer, size_t BufferSize, TPAction Action) {
  // Runs before the base class gets the buffer, so the digest covers the bytes as the caller
  // passed them.
  if (Action == paCalc && FActions.Contains(paCalc)) Calc(Buffer, BufferSize);
  TProtection::CodeBuf(Buffer, BufferSize, Action);
}

void THash::CodeDone(TPAction Action) {
  if (Action == paCalc && FActions.Contains(paCalc)) Done();
  TProtection::CodeDone(Action);
}

// ---------------------------------------------------------------------------
// THash_MD4 and its padding

THash_MD4::THash_MD4() { THash_MD4::Init(); }

std::unique_ptr<THash> THash_MD4::Create() { return std::make_unique<THash_MD4>(); }
std::unique_ptr<THash> THash_RipeMD128::Create() {
  auto h = std::make_unique<THash_RipeMD128>();
  h->Init();
  return h;
}
// The MD4 constructor calls its own Init by qualified name, which leaves words 4..7 zero. Only
// this Init call loads the second chain's start values.
std::unique_ptr<THash> THash_RipeMD256::Create() {
  auto h = std::make_unique<THash_RipeMD256>();
  h->Init();
  return h;
}

void THash_MD4::Init() {
  FCount = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memset(FDigestBytes, 0, sizeof FDigestBytes);
  const uint32_t iv[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  std::memcpy(FDigest, iv, sizeof iv);
  // Words 4..7 are used only by RIPEMD-256, whose Init fills them after this one.
  std::memset(FDigest + 4, 0, 16);
}

void THash_RipeMD256::Init() {
  THash_MD4::Init();
  const uint32_t iv[4] = {0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
  std::memcpy(FDigest + 4, iv, sizeof iv);
}

void THash_MD4::Calc(const void* Data, size_t DataSize) {
  const auto* p = static_cast<const uint8_t*>(Data);
  uint32_t x[16];
  // Taken before FCount grows, since it is the number of bytes waiting in FBuffer from earlier
  // calls.
  size_t used = size_t(FCount % 64);
  FCount += DataSize;
  while (DataSize) {
    // Fills the block at most to its end. With 60 bytes waiting and 10 new ones, 4 complete the
    // block and the other 6 start the next.
    size_t n = std::min(DataSize, size_t(64) - used);
    std::memcpy(FBuffer + used, p, n);
    used += n;
    p += n;
    DataSize -= n;
    if (used == 64) {
      for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(FBuffer[4 * i]) | uint32_t(FBuffer[4 * i + 1]) << 8 | uint32_t(FBuffer[4 * i + 2]) << 16 |
               uint32_t(FBuffer[4 * i + 3]) << 24;
      Transform(x);
      used = 0;
    }
  }
  ProtectBuffer(x, sizeof x);
}

void THash_MD4::Done() {
  // Must be read before padding, because Calc below adds the padding to FCount as well.
  const uint64_t bits = FCount * 8;
  uint8_t pad[72] = {0x80};
  size_t used = size_t(FCount % 64);
  // Leaves room for the 8 length bytes at the end of a block. With 10 bytes waiting the padding is
  // 46 (10 + 46 + 8 = 64); with 60 it is 60, giving 128. The largest case, 56 waiting, needs 64 +
  // 8 bytes, exactly the size of pad.
  size_t padLen = used < 56 ? 56 - used : 120 - used;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = uint8_t(bits >> (8 * i));
  Calc(pad, padLen + 8);
  for (size_t i = 0; i < DigestKeySize() / 4; ++i)
    for (int k = 0; k < 4; ++k) FDigestBytes[4 * i + k] = uint8_t(FDigest[i] >> (8 * k));
  // FDigest keeps its final state and FCount includes the padding, so Init has to come before the
  // next message.
  ProtectBuffer(FBuffer, sizeof FBuffer);
}

void THash_MD4::Transform(const uint32_t* X) {
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  static const uint8_t s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  static const uint8_t o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static const uint8_t o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  uint32_t t;
  for (int i = 0; i < 16; ++i) {
    t = Rol(a + ((b & c) | (~b & d)) + X[i], s1[i % 4]);
    // Written in this order so that each register is copied before it is replaced; b comes last
    // because c needs its old value.
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    t = Rol(a + ((b & c) | (b & d) | (c & d)) + X[o2[i]] + 0x5A827999, s2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    t = Rol(a + (b ^ c ^ d) + X[o3[i]] + 0x6ED9EBA1, s3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // Adding the old state, modulo 2^32, chains the blocks together.
  FDigest[0] += a, FDigest[1] += b, FDigest[2] += c, FDigest[3] += d;
}

const uint8_t* THash_MD4::TestVector() const { return kMD4Test; }

void THash_RipeMD128::Transform(const uint32_t* X) {
  uint32_t L[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
  uint32_t R[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
  RipeLines(X, L, R, false);
  // The new words mix old state and both lines, shifted against each other. The result for word 0
  // waits in t because the old FDigest[0] is still needed for word 3.
  const uint32_t t = FDigest[1] + L[2] + R[3];
  FDigest[1] = FDigest[2] + L[3] + R[0];
  FDigest[2] = FDigest[3] + L[0] + R[1];
  FDigest[3] = FDigest[0] + L[1] + R[2];
  FDigest[0] = t;
}

const uint8_t* THash_RipeMD128::TestVector() const { return kRipeMD128Test; }

// Each line has its own four state words and they are never added together at the end. Only the
// register exchanges inside RipeLines tie the halves to each other.
void THash_RipeMD256::Transform(const uint32_t* X) {
  uint32_t L[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
  uint32_t R[4] = {FDigest[4], FDigest[5], FDigest[6], FDigest[7]};
  RipeLines(X, L, R, true);
  for (int i = 0; i < 4; ++i) {
    FDigest[i] += L[i];
    FDigest[4 + i] += R[i];
  }
}

const uint8_t* THash_RipeMD256::TestVector() const { return kRipeMD256Test; }
