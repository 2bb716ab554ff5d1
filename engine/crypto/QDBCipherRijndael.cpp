// TCipher_Rijndael: AES (FIPS-197) with 128-, 192- and 256-bit keys.
//
// Key schedule in FUser (480 bytes): 60 encryption words, then 60 words of
// the equivalent inverse cipher (round keys reversed, InvMixColumns applied
// to the inner ones). Words hold the key bytes in little-endian order, so
// the same 16-byte round keys serve the table code and the AES instructions.
#include <cstring>

#include "QDBByteOrder.h"
#include "QDBCipher.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Decides at compile time only whether the instruction paths exist. Whether they may run is asked
// of the CPU by HardwareAvailable and HasVAES.
#define QDB_HAVE_AESNI 1
#endif

namespace {

// Multiplies in AES's field GF(2^8) by shift and add; a bit leaving the top is reduced with 0x1B.
// For 0x80 times 2, the doubling gives 0x1B, which is the result. Used for the tables and the
// round constants, not per block.
uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return r;
}

inline uint32_t Rotl8(uint32_t x) { return (x << 8) | (x >> 24); }

struct TAESTables {
  uint8_t S[256], Si[256];
  uint32_t Te[4][256], Td[4][256];
  TAESTables() {
    // Zero has no inverse, and its entry stays 0, as the S-box definition asks; S[0] thus becomes
    // 0x63.
    uint8_t inv[256] = {0};
    for (int a = 1; a < 256; ++a)
      for (int b = 1; b < 256; ++b)
        if (GMul(uint8_t(a), uint8_t(b)) == 1) {
          inv[a] = uint8_t(b);
          break;
        }
    for (int x = 0; x < 256; ++x) {
      uint8_t v = inv[x], s = v;
      // XORs the inverse with itself rotated left by 1 to 4 bits. For x = 1 that gives 0x1F, and
      // with 0x63 the entry 0x7C.
      for (int k = 1; k < 5; ++k) s ^= uint8_t((v << k) | (v >> (8 - k)));
      S[x] = s ^ 0x63;
      Si[S[x]] = uint8_t(x);
    }
    // Needs a loop of its own: the one above fills Si in scattered order, so it is complete only
    // after all 256 values.
    for (int x = 0; x < 256; ++x) {
      const uint8_t s = S[x], si = Si[x];
      // One entry is the S-box value already multiplied by a MixColumns column (2, 1, 1, 3),
      // lowest byte first. For x = 0 the S-box gives 0x63 and the entry is 0xA56363C6.
      Te[0][x] = uint32_t(GMul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(GMul(s, 3)) << 24;
      Td[0][x] = uint32_t(GMul(si, 14)) | uint32_t(GMul(si, 9)) << 8 | uint32_t(GMul(si, 13)) << 16 |
                 uint32_t(GMul(si, 11)) << 24;
      for (int t = 1; t < 4; ++t) {
        // The columns for the other three byte positions are the same numbers moved on by one
        // byte, hence a rotation of the previous table.
        Te[t][x] = Rotl8(Te[t - 1][x]);
        Td[t][x] = Rotl8(Td[t - 1][x]);
      }
    }
  }
};

const TAESTables& T() {
  static const TAESTables t;
  return t;
}

inline uint32_t Load32(const uint8_t* p) { return QDBGetU32(p); }
inline void Store32(uint8_t* p, uint32_t v) { QDBPutU32(p, v); }

// Replaces each of the four bytes in its place; InitCipher does the rotation separately, since the
// middle step of 256-bit keys needs the substitution alone.
inline uint32_t SubWord(const uint8_t* S, uint32_t w) {
  return uint32_t(S[w & 0xFF]) | uint32_t(S[(w >> 8) & 0xFF]) << 8 | uint32_t(S[(w >> 16) & 0xFF]) << 16 |
         uint32_t(S[w >> 24]) << 24;
}

// rk is the encryption half of the schedule, with 4 * (Nr + 1) words. The block is replaced in
// place.
void EncryptPortable(const uint32_t* rk, int Nr, uint8_t* b) {
  const TAESTables& t = T();
  uint32_t s0 = Load32(b) ^ rk[0], s1 = Load32(b + 4) ^ rk[1], s2 = Load32(b + 8) ^ rk[2], s3 = Load32(b + 12) ^ rk[3];
  for (int r = 1; r < Nr; ++r) {
    rk += 4;
    // Each lookup does SubBytes and MixColumns for one byte; ShiftRows lies in the choice of
    // words. Column 0 takes its bytes from columns 0, 1, 2 and 3, column 1 from 1, 2, 3 and 0, and
    // so on.
    const uint32_t t0 = t.Te[0][s0 & 0xFF] ^ t.Te[1][(s1 >> 8) & 0xFF] ^ t.Te[2][(s2 >> 16) & 0xFF] ^ t.Te[3][s3 >> 24] ^ rk[0];
    const uint32_t t1 = t.Te[0][s1 & 0xFF] ^ t.Te[1][(s2 >> 8) & 0xFF] ^ t.Te[2][(s3 >> 16) & 0xFF] ^ t.Te[3][s0 >> 24] ^ rk[1];
    const uint32_t t2 = t.Te[0][s2 & 0xFF] ^ t.Te[1][(s3 >> 8) & 0xFF] ^ t.Te[2][(s0 >> 16) & 0xFF] ^ t.Te[3][s1 >> 24] ^ rk[2];
    const uint32_t t3 = t.Te[0][s3 & 0xFF] ^ t.Te[1][(s0 >> 8) & 0xFF] ^ t.Te[2][(s1 >> 16) & 0xFF] ^ t.Te[3][s2 >> 24] ^ rk[3];
    // Only now may the state change, since each of the four new columns reads all four old ones.
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const uint8_t* S = t.S;
  // The last round has no MixColumns, so it uses the bare S-box with the same choice of columns.
  auto last = [S](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return uint32_t(S[a & 0xFF]) | uint32_t(S[(b1 >> 8) & 0xFF]) << 8 | uint32_t(S[(c >> 16) & 0xFF]) << 16 |
           uint32_t(S[d >> 24]) << 24;
  };
  Store32(b, last(s0, s1, s2, s3) ^ rk[0]);
  Store32(b + 4, last(s1, s2, s3, s0) ^ rk[1]);
  Store32(b + 8, last(s2, s3, s0, s1) ^ rk[2]);
  Store32(b + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// The same shape as encryption, but rk must be the second half of the schedule: the combined Td
// lookup applies InvMixColumns before the round key, which is right only for keys that went
// through it too.
void DecryptPortable(const uint32_t* rk, int Nr, uint8_t* b) {
  const TAESTables& t = T();
  uint32_t s0 = Load32(b) ^ rk[0], s1 = Load32(b + 4) ^ rk[1], s2 = Load32(b + 8) ^ rk[2], s3 = Load32(b + 12) ^ rk[3];
  for (int r = 1; r < Nr; ++r) {
    rk += 4;
    // InvShiftRows moves the other way, so column 0 takes its bytes from columns 0, 3, 2 and 1.
    const uint32_t t0 = t.Td[0][s0 & 0xFF] ^ t.Td[1][(s3 >> 8) & 0xFF] ^ t.Td[2][(s2 >> 16) & 0xFF] ^ t.Td[3][s1 >> 24] ^ rk[0];
    const uint32_t t1 = t.Td[0][s1 & 0xFF] ^ t.Td[1][(s0 >> 8) & 0xFF] ^ t.Td[2][(s3 >> 16) & 0xFF] ^ t.Td[3][s2 >> 24] ^ rk[1];
    const uint32_t t2 = t.Td[0][s2 & 0xFF] ^ t.Td[1][(s1 >> 8) & 0xFF] ^ t.Td[2][(s0 >> 16) & 0xFF] ^ t.Td[3][s3 >> 24] ^ rk[2];
    const uint32_t t3 = t.Td[0][s3 & 0xFF] ^ t.Td[1][(s2 >> 8) & 0xFF] ^ t.Td[2][(s1 >> 16) & 0xFF] ^ t.Td[3][s0 >> 24] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const uint8_t* Si = t.Si;
  auto last = [Si](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return uint32_t(Si[a & 0xFF]) | uint32_t(Si[(b1 >> 8) & 0xFF]) << 8 | uint32_t(Si[(c >> 16) & 0xFF]) << 16 |
           uint32_t(Si[d >> 24]) << 24;
  };
  Store32(b, last(s0, s3, s2, s1) ^ rk[0]);
  Store32(b + 4, last(s1, s0, s3, s2) ^ rk[1]);
  Store32(b + 8, last(s2, s1, s0, s3) ^ rk[2]);
  Store32(b + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

#ifdef QDB_HAVE_AESNI
// The target attribute lets this function alone use the instructions without special build flags.
// It may be called only after HardwareAvailable has returned true.
__attribute__((target("aes,sse2"))) void EncryptAESNI(const uint32_t* rk, int Nr, uint8_t* b) {
  const __m128i* k = reinterpret_cast<const __m128i*>(rk);
  __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), _mm_loadu_si128(k));
  // One instruction is a full round including the key, so rounds 1 to Nr - 1 run here and the one
  // without MixColumns follows.
  for (int r = 1; r < Nr; ++r) s = _mm_aesenc_si128(s, _mm_loadu_si128(k + r));
  s = _mm_aesenclast_si128(s, _mm_loadu_si128(k + Nr));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), s);
}

// aesdec expects the keys of the equivalent inverse cipher, so rk has to be the same second half
// that DecryptPortable takes.
__attribute__((target("aes,sse2"))) void DecryptAESNI(const uint32_t* rk, int Nr, uint8_t* b) {
  const __m128i* k = reinterpret_cast<const __m128i*>(rk);
  __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), _mm_loadu_si128(k));
  for (int r = 1; r < Nr; ++r) s = _mm_aesdec_si128(s, _mm_loadu_si128(k + r));
  s = _mm_aesdeclast_si128(s, _mm_loadu_si128(k + Nr));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), s);
}

// Whole blocks of cmCTS (Cts) or cmCBC: the round keys stay in registers for
// the whole buffer. Encryption is serial by nature; decryption deciphers
// eight blocks at a time, since each plaintext needs only its own ciphertext
// and the register, which itself depends only on earlier ciphertext.
template <int Nr>
__attribute__((target("aes,sse2"))) void EncodeChainAESNI(const uint32_t* rk, uint8_t* f, const uint8_t* s,
                                                          uint8_t* d, size_t n, bool Cts, bool Output) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk) + r);
  __m128i F = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
  for (size_t i = 0; i < n; ++i, s += 16, d += 16) {
    // Feedback and first round key are XORed in together. The source is loaded before the result
    // is stored, so s and d may be the same buffer.
    __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), F), k[0]);
    for (int r = 1; r < Nr; ++r) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[Nr]);
    // In CBC the register becomes the ciphertext; in CTS it gathers the XOR of its old value and
    // each ciphertext so far.
    F = Cts ? _mm_xor_si128(F, x) : x;
    // Without Output only the register in f changes and d is not written.
    if (Output) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x);
  }
  // Written back so that the next call continues the chain.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f), F);
}

// G separate chains side by side: each chain is serial, but the rounds of
// G of them keep the AES unit busy where one chain would wait on each
// round's latency.
template <int Nr, int G>
__attribute__((target("aes,sse2"))) void EncodeChainsAESNI(const uint32_t* rk, uint8_t* const* bufs, uint8_t* f,
                                                           size_t n, bool Cts) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk) + r);
  __m128i F[G];
  // f holds G registers of 16 bytes in a row, in the order of bufs.
  for (int g = 0; g < G; ++g) F[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f) + g);
  // All chains advance together and so must have the same number of blocks; each buffer is
  // encrypted in place.
  for (size_t i = 0; i < n; ++i) {
    // Unrolled in full, as in decryption.
    __m128i x[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
      x[g] = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bufs[g]) + i), F[g]), k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r)
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) x[g] = _mm_aesenc_si128(x[g], k[r]);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      x[g] = _mm_aesenclast_si128(x[g], k[Nr]);
      F[g] = Cts ? _mm_xor_si128(F[g], x[g]) : x[g];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bufs[g]) + i, x[g]);
    }
  }
  for (int g = 0; g < G; ++g) _mm_storeu_si128(reinterpret_cast<__m128i*>(f) + g, F[g]);
}

// Splits the buffers into groups of 8, 4, 2 and 1: fifteen use each size once. Buffers and
// registers advance by the same index, so buffer i always goes with the 16 bytes at f + 16 * i. A
// count of zero does nothing.
template <int Nr>
void EncodeChainsAESNIAll(const uint32_t* rk, uint8_t* const* bufs, size_t count, uint8_t* f, size_t n, bool Cts) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) EncodeChainsAESNI<Nr, 8>(rk, bufs + i, f + 16 * i, n, Cts);
  if (i + 4 <= count) {
    EncodeChainsAESNI<Nr, 4>(rk, bufs + i, f + 16 * i, n, Cts);
    i += 4;
  }
  if (i + 2 <= count) {
    EncodeChainsAESNI<Nr, 2>(rk, bufs + i, f + 16 * i, n, Cts);
    i += 2;
  }
  if (i < count) EncodeChainsAESNI<Nr, 1>(rk, bufs + i, f + 16 * i, n, Cts);
}

// G blocks of cmCTS (Cts) or cmCBC decryption, register F. Unrolled in
// full, so the blocks stay in registers through the rounds (a loop over them
// goes through memory each round at -O2).
template <int Nr, int G>
__attribute__((target("aes,sse2"), always_inline)) inline void DecodeGroupAESNI(const __m128i* k, __m128i& F,
                                                                               const uint8_t* s, uint8_t* d,
                                                                               bool Cts) {
  const __m128i* in = reinterpret_cast<const __m128i*>(s);
  __m128i x[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) x[g] = _mm_xor_si128(_mm_loadu_si128(in + g), k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < Nr; ++r)
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) x[g] = _mm_aesdec_si128(x[g], k[r]);
  __m128i* out = reinterpret_cast<__m128i*>(d);
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) {
    // The ciphertext for the register is loaded again rather than kept, and
    // before the store, which may overwrite it (in place).
    const __m128i c = _mm_loadu_si128(in + g);
    x[g] = _mm_aesdeclast_si128(x[g], k[Nr]);
    _mm_storeu_si128(out + g, _mm_xor_si128(x[g], F));
    // Must follow the store, because the plaintext of block g needs the register as it was before
    // this block's ciphertext entered it.
    F = Cts ? _mm_xor_si128(F, c) : c;
  }
}

template <int Nr>
__attribute__((target("aes,sse2"))) void DecodeChainAESNI(const uint32_t* rk, uint8_t* f, const uint8_t* s,
                                                          uint8_t* d, size_t n, bool Cts) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk) + r);
  __m128i F = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
  size_t i = 0;
  // 23 blocks, for example, go as 8 + 8 + 4 + 2 + 1. F is passed by reference, so each group picks
  // up where the last one stopped.
  for (; i + 8 <= n; i += 8, s += 16 * 8, d += 16 * 8) DecodeGroupAESNI<Nr, 8>(k, F, s, d, Cts);
  // The rest in groups of four, two and one rather than one by one, each
  // of which would wait on the latency of every round.
  if (i + 4 <= n) {
    DecodeGroupAESNI<Nr, 4>(k, F, s, d, Cts);
    i += 4, s += 16 * 4, d += 16 * 4;
  }
  if (i + 2 <= n) {
    DecodeGroupAESNI<Nr, 2>(k, F, s, d, Cts);
    i += 2, s += 16 * 2, d += 16 * 2;
  }
  if (i < n) DecodeGroupAESNI<Nr, 1>(k, F, s, d, Cts);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f), F);
}

// Whole groups of sixteen blocks of DecodeChainAESNI with the 256-bit AES
// instructions, two blocks to an instruction; returns the number of blocks
// done (the rest is left to DecodeChainAESNI, register in f).
template <int Nr>
__attribute__((target("vaes,avx2,aes,sse2"))) size_t DecodeChainVAES(const uint32_t* rk, uint8_t* f,
                                                                     const uint8_t* s, uint8_t* d, size_t n,
                                                                     bool Cts) {
  constexpr int G = 8;  // registers of two blocks
  // Fewer than sixteen blocks are left entirely to DecodeChainAESNI; f has not been touched.
  if (n < 2 * G) return 0;
  __m256i k[Nr + 1];
  // Each round key is copied into both 128-bit halves, because the two blocks of a register go
  // through the same round.
  for (int r = 0; r <= Nr; ++r)
    k[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk) + r));
  __m128i F = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
  auto next = [Cts](__m128i aF, __m128i c) { return Cts ? _mm_xor_si128(aF, c) : c; };
  size_t i = 0;
  for (; i + 2 * G <= n; i += 2 * G, s += 32 * G, d += 32 * G) {
    const __m256i* in = reinterpret_cast<const __m256i*>(s);
    __m256i x[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) x[g] = _mm256_xor_si256(_mm256_loadu_si256(in + g), k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r)
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) x[g] = _mm256_aesdec_epi128(x[g], k[r]);
    const __m128i* in1 = reinterpret_cast<const __m128i*>(s);
    __m256i* out = reinterpret_cast<__m256i*>(d);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      // The pair's ciphertext is loaded before the store, which may
      // overwrite it (in place).
      const __m128i c0 = _mm_loadu_si128(in1 + 2 * g), c1 = _mm_loadu_si128(in1 + 2 * g + 1);
      // The register for the second block of the pair depends on the first block's ciphertext, so
      // it is worked out here and F moves on by two blocks per pass.
      const __m128i F1 = next(F, c0);
      // The low half belongs to the earlier block and so takes F; the high half takes F1.
      const __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(F), F1, 1);
      _mm256_storeu_si256(out + g, _mm256_xor_si256(_mm256_aesdeclast_epi128(x[g], k[Nr]), pair));
      F = next(F1, c1);
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f), F);
  // A multiple of sixteen; the caller advances both pointers by this many blocks.
  return i;
}

bool HasVAES() {
  // Not every compiler knows "vaes" for __builtin_cpu_supports: leaf 7, ECX
  // bit 9. The AVX2 test also covers the system's saving of the registers.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __builtin_cpu_supports("avx2") && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
  }();
  return has;
}
#endif

// cmCTS output of the common test input (key: the first 32 bytes of the
// self-test key, no vector).
const uint8_t kRijndaelTest[32] = {0xA4, 0xA4, 0x2E, 0x61, 0x0A, 0x20, 0x38, 0xFB, 0xEE, 0xDB, 0x55, 0x07, 0xBE, 0xF8, 0x18, 0xDA, 0x11, 0x87, 0x63, 0xE6, 0xCF, 0x03, 0x74, 0xB0, 0x90, 0xAB, 0x65, 0x9F, 0x23, 0x1C, 0x87, 0xDA};

}  // namespace

bool TCipher_Rijndael::HardwareAvailable() {
#ifdef QDB_HAVE_AESNI
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  return has;
#else
  return false;
#endif
}

// 480 bytes are twice 60 words, enough for the 15 round keys of a 256-bit key in both directions.
TCipher_Rijndael::TCipher_Rijndael(const std::string& Password, std::shared_ptr<TProtection> aProtection)
    : TCipher(16, 32, 480, std::move(aProtection)), FUseHardware(HardwareAvailable()) {
  CreateEnd(Password);
}

bool TCipher_Rijndael::WideHardwareAvailable() {
#ifdef QDB_HAVE_AESNI
  return HardwareAvailable() && HasVAES();
#else
  return false;
#endif
}

// A request for hardware has no effect where the CPU lacks it. Both paths read the same schedule,
// so switching does not need the key to be set again.
void TCipher_Rijndael::SetUseHardware(bool Value) { FUseHardware = Value && HardwareAvailable(); }

// The schedule always starts at words 0 and 60, whatever the key length; shorter keys leave the
// end of each half unused. Size must be at most 32.
void TCipher_Rijndael::InitCipher(const uint8_t* Key, size_t Size) {
  uint8_t key[32] = {0};
  std::memcpy(key, Key, Size);
  // Rounds the length up to the next AES key size, with zeros in the gap: 20 bytes are treated as
  // a 192-bit key, giving Nk = 6 and 12 rounds.
  const int Nk = Size <= 16 ? 4 : Size <= 24 ? 6 : 8;
  FRounds = Nk + 6;
  // 44, 52 or 60 words, one round key more than there are rounds.
  const int words = 4 * (FRounds + 1);
  uint32_t* ek = User();
  uint32_t* dk = User() + 60;
  const TAESTables& t = T();
  for (int i = 0; i < Nk; ++i) ek[i] = Load32(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = Nk; i < words; ++i) {
    uint32_t w = ek[i - 1];
    if (i % Nk == 0) {
      // With the first key byte lowest in the word, RotWord is a rotation right by 8 and the round
      // constant enters the low byte.
      w = SubWord(t.S, (w >> 8) | (w << 24)) ^ rcon;
      // Doubling in the field and not with a plain shift: a 128-bit key uses ten constants, and
      // after 0x80 come 0x1B and 0x36.
      rcon = GMul(rcon, 2);
    } else if (Nk > 6 && i % Nk == 4) {
      // Only 256-bit keys have this extra substitution, halfway through each group of eight words.
      w = SubWord(t.S, w);
    }
    ek[i] = ek[i - Nk] ^ w;
  }
  for (int r = 0; r <= FRounds; ++r)
    for (int c = 0; c < 4; ++c) {
      // Takes the round keys from the last to the first but keeps the four words of each in order.
      // With 10 rounds, r = 1 reads words 36..39.
      const uint32_t w = ek[4 * (FRounds - r) + c];
      // Td contains the inverse S-box, so looking up S first cancels it and leaves InvMixColumns
      // alone. The outer two keys stay as they are, since they are XORed in where no InvMixColumns
      // takes place.
      dk[4 * r + c] = (r == 0 || r == FRounds) ? w
                                               : t.Td[0][t.S[w & 0xFF]] ^ t.Td[1][t.S[(w >> 8) & 0xFF]] ^
                                                     t.Td[2][t.S[(w >> 16) & 0xFF]] ^ t.Td[3][t.S[w >> 24]];
    }
  ProtectBuffer(key, sizeof key);
}

// Both branches give the same result from the same round keys; only the speed differs.
void TCipher_Rijndael::Encode(void* Block) {
#ifdef QDB_HAVE_AESNI
  if (FUseHardware) {
    EncryptAESNI(User(), FRounds, static_cast<uint8_t*>(Block));
    return;
  }
#endif
  EncryptPortable(User(), FRounds, static_cast<uint8_t*>(Block));
}

void TCipher_Rijndael::Decode(void* Block) {
#ifdef QDB_HAVE_AESNI
  if (FUseHardware) {
    DecryptAESNI(User() + 60, FRounds, static_cast<uint8_t*>(Block));
    return;
  }
#endif
  DecryptPortable(User() + 60, FRounds, static_cast<uint8_t*>(Block));
}

const uint8_t* TCipher_Rijndael::TestVector() const { return kRijndaelTest; }

// Returns false without touching anything when the mode or the hardware does not fit, so the
// caller has to process the blocks another way. After true, FFeedback holds the register behind
// the last block.
bool TCipher_Rijndael::EncodeChain(const uint8_t* s, uint8_t* d, size_t n, bool Output) {
#ifdef QDB_HAVE_AESNI
  if (!FUseHardware) return false;
  const bool cts = FMode == cmCTS || FMode == cmCTSMAC;
  if (!cts && FMode != cmCBC && FMode != cmCBCMAC) return false;
  uint8_t* f = FFeedback.get();
  // The round count is a template argument, so each key size gets loops of constant length.
  // InitCipher sets only 10, 12 or 14, which makes the default case 14.
  switch (FRounds) {
    case 10: EncodeChainAESNI<10>(User(), f, s, d, n, cts, Output); return true;
    case 12: EncodeChainAESNI<12>(User(), f, s, d, n, cts, Output); return true;
    default: EncodeChainAESNI<14>(User(), f, s, d, n, cts, Output); return true;
  }
#else
  (void)s, (void)d, (void)n, (void)Output;
  return false;
#endif
}

// Works on the registers in Feedbacks and leaves FFeedback alone. The MAC modes that EncodeChain
// accepts are refused here.
bool TCipher_Rijndael::EncodeChains(uint8_t* const* Buffers, size_t Count, size_t n, uint8_t* Feedbacks) {
#ifdef QDB_HAVE_AESNI
  if (!FUseHardware || (FMode != cmCTS && FMode != cmCBC)) return false;
  const bool cts = FMode == cmCTS;
  switch (FRounds) {
    case 10: EncodeChainsAESNIAll<10>(User(), Buffers, Count, Feedbacks, n, cts); return true;
    case 12: EncodeChainsAESNIAll<12>(User(), Buffers, Count, Feedbacks, n, cts); return true;
    default: EncodeChainsAESNIAll<14>(User(), Buffers, Count, Feedbacks, n, cts); return true;
  }
#else
  (void)Buffers, (void)Count, (void)n, (void)Feedbacks;
  return false;
#endif
}

bool TCipher_Rijndael::DecodeChain(const uint8_t* s, uint8_t* d, size_t n) {
#ifdef QDB_HAVE_AESNI
  if (!FUseHardware || (FMode != cmCTS && FMode != cmCBC)) return false;
  const bool cts = FMode == cmCTS;
  uint8_t* f = FFeedback.get();
  const uint32_t* rk = User() + 60;
  const bool wide = FUseWide && HasVAES();
  size_t done = 0;
  switch (FRounds) {
    case 10:
      if (wide) done = DecodeChainVAES<10>(rk, f, s, d, n, cts);
      // The wide code leaves its register in f, so this call carries on at block done with the
      // right feedback. With done = 0 it handles the whole run, and with nothing left it only
      // writes f back unchanged.
      DecodeChainAESNI<10>(rk, f, s + 16 * done, d + 16 * done, n - done, cts);
      return true;
    case 12:
      if (wide) done = DecodeChainVAES<12>(rk, f, s, d, n, cts);
      DecodeChainAESNI<12>(rk, f, s + 16 * done, d + 16 * done, n - done, cts);
      return true;
    default:
      if (wide) done = DecodeChainVAES<14>(rk, f, s, d, n, cts);
      DecodeChainAESNI<14>(rk, f, s + 16 * done, d + 16 * done, n - done, cts);
      return true;
  }
#else
  (void)s, (void)d, (void)n;
  return false;
#endif
}
