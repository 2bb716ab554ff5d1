// Block functions and every chaining mode against independent
// implementations: OpenSSL's libcrypto (AES, triple DES, and its CBC, ECB and
// CFB-8 modes) and nettle (DES, Blowfish, Twofish, and its CBC), on random
// inputs.
#include <gtest/gtest.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/twofish.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QDBCipher.h"

namespace {

using Bytes = std::string;
using BlockFn = std::function<void(uint8_t*)>;

// Each byte keeps the low 8 bits of one draw. Tests build their generator from a fixed seed, so a
// failing case comes back on the next run; adding or moving a draw changes the values that follow
// it.
Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n, '\0');
  for (auto& c : b) c = char(rng());
  return b;
}

// Views the string's own storage, so the pointer holds only until the string is resized, moved or
// destroyed.
uint8_t* U(Bytes& b) { return reinterpret_cast<uint8_t*>(b.data()); }
const uint8_t* U(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

// One EVP context per direction, used as a raw block function (ECB, no padding).
struct EvpBlock {
  // std::function needs a copyable callable, so copies of an EvpBlock share one context. That does
  // no harm in ECB, which carries no chaining state from one block to the next.
  std::shared_ptr<EVP_CIPHER_CTX> Ctx;
  EvpBlock(const EVP_CIPHER* c, const Bytes& key, bool enc) : Ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    // ECB takes no vector, hence the null after the key. The direction is fixed here for the life
    // of the context.
    EVP_CipherInit_ex(Ctx.get(), c, nullptr, U(key), nullptr, enc);
    // With padding on, a decrypting context holds back the last block until the final call, and a
    // single-block update would write nothing.
    EVP_CIPHER_CTX_set_padding(Ctx.get(), 0);
  }
  void operator()(uint8_t* b) const {
    int n = 0;
    // Codes one block in place. EVP insists on an output count, but n is not needed because one
    // whole block in gives one whole block out.
    EVP_CipherUpdate(Ctx.get(), b, &n, b, EVP_CIPHER_CTX_block_size(Ctx.get()));
  }
};

// Runs a whole buffer through an EVP cipher with the given vector.
Bytes EvpRun(const EVP_CIPHER* c, const Bytes& key, const Bytes& iv, const Bytes& in, bool enc) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // An empty iv stands for "no vector" and becomes a null pointer, as the ECB callers need.
  EVP_CipherInit_ex(ctx.get(), c, nullptr, U(key), iv.empty() ? nullptr : U(iv), enc);
  // Without padding the output is as long as the input, so it can be compared byte for byte with
  // the cipher under test. In CBC and ECB the input must then be a whole number of blocks, which
  // the callers provide.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP may write up to a block more than it was given, so the buffer starts with spare room and
  // is cut to the real length at the end.
  Bytes out(in.size() + 64, '\0');
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx.get(), U(out), &n, U(in), int(in.size()));
  // The final call writes behind the n bytes already produced. For whole blocks without padding it
  // adds nothing, so m stays 0.
  EVP_CipherFinal_ex(ctx.get(), U(out) + n, &m);
  out.resize(size_t(n + m));
  return out;
}

// One row of the comparison table: how to build the cipher under test, and the outside
// implementation that must agree with it for the same key.
struct Peer {
  const char* Name;
  size_t KeyLen;
  // A factory rather than an object, so each test gets a cipher with no key, mode or register left
  // over from another.
  std::function<std::unique_ptr<TCipher>()> Make;
  // Block functions of the independent implementation for a key.
  std::function<std::pair<BlockFn, BlockFn>(const Bytes&)> Blocks;
  // A null Cbc makes the OpenSSL mode test skip the row. Ecb and Cfb8 are then called without a
  // check of their own, so a row that sets Cbc must set all three.
  const EVP_CIPHER* (*Cbc)() = nullptr;  // EVP counterparts, where OpenSSL has them
  const EVP_CIPHER* (*Ecb)() = nullptr;
  const EVP_CIPHER* (*Cfb8)() = nullptr;
};

// An EVP context works in one direction, so two are made from the same key. Encrypt comes first
// and decrypt second; callers unpack the pair as [E, D] in that order.
std::pair<BlockFn, BlockFn> EvpBlocks(const EVP_CIPHER* c, const Bytes& key) {
  return {EvpBlock(c, key, true), EvpBlock(c, key, false)};
}

std::vector<Peer> Peers() {
  auto aes = [] { return std::unique_ptr<TCipher>(new TCipher_Rijndael()); };
  // Same class with hardware use switched off. The portable rows are held to the same OpenSSL
  // references as the plain AES rows, so the two settings cannot drift apart unnoticed.
  auto aesSoft = [] {
    auto c = std::make_unique<TCipher_Rijndael>();
    c->SetUseHardware(false);
    return std::unique_ptr<TCipher>(std::move(c));
  };
  // Rows are positional: name, key length in bytes, factory, block functions, then the three EVP
  // getters. Rows that stop after the block functions keep null getters. Row order also decides
  // which random values each cipher receives.
  return {
      {"AES-128", 16, aes, [](const Bytes& k) { return EvpBlocks(EVP_aes_128_ecb(), k); }, EVP_aes_128_cbc,
       EVP_aes_128_ecb, EVP_aes_128_cfb8},
      {"AES-192", 24, aes, [](const Bytes& k) { return EvpBlocks(EVP_aes_192_ecb(), k); }, EVP_aes_192_cbc,
       EVP_aes_192_ecb, EVP_aes_192_cfb8},
      {"AES-256", 32, aes, [](const Bytes& k) { return EvpBlocks(EVP_aes_256_ecb(), k); }, EVP_aes_256_cbc,
       EVP_aes_256_ecb, EVP_aes_256_cfb8},
      {"AES-128 portable", 16, aesSoft, [](const Bytes& k) { return EvpBlocks(EVP_aes_128_ecb(), k); },
       EVP_aes_128_cbc, EVP_aes_128_ecb, EVP_aes_128_cfb8},
      {"AES-256 portable", 32, aesSoft, [](const Bytes& k) { return EvpBlocks(EVP_aes_256_ecb(), k); },
       EVP_aes_256_cbc, EVP_aes_256_ecb, EVP_aes_256_cfb8},
      {"3DES", 24, [] { return std::unique_ptr<TCipher>(new TCipher_3DES()); },
       [](const Bytes& k) { return EvpBlocks(EVP_des_ede3_ecb(), k); }, EVP_des_ede3_cbc, EVP_des_ede3_ecb,
       EVP_des_ede3_cfb8},
      {"DES", 8, [] { return std::unique_ptr<TCipher>(new TCipher_1DES()); },
       [](const Bytes& k) {
         // Both lambdas hold the shared context, which keeps the key schedule alive after this
         // function returns and for as long as either direction is in use.
         auto ctx = std::make_shared<des_ctx>();
         des_set_key(ctx.get(), U(k));
         return std::pair<BlockFn, BlockFn>{[ctx](uint8_t* b) { des_encrypt(ctx.get(), 8, b, b); },
                                            [ctx](uint8_t* b) { des_decrypt(ctx.get(), 8, b, b); }};
       }},
      {"Blowfish", 16, [] { return std::unique_ptr<TCipher>(new TCipher_Blowfish()); },
       [](const Bytes& k) {
         auto ctx = std::make_shared<blowfish_ctx>();
         blowfish_set_key(ctx.get(), k.size(), U(k));
         return std::pair<BlockFn, BlockFn>{[ctx](uint8_t* b) { blowfish_encrypt(ctx.get(), 8, b, b); },
                                            [ctx](uint8_t* b) { blowfish_decrypt(ctx.get(), 8, b, b); }};
       }},
      {"Blowfish-448", 56, [] { return std::unique_ptr<TCipher>(new TCipher_Blowfish()); },
       [](const Bytes& k) {
         // 56 bytes are 448 bits, the longest key Blowfish accepts, so this row covers the upper
         // end of the key range.
         auto ctx = std::make_shared<blowfish_ctx>();
         blowfish_set_key(ctx.get(), k.size(), U(k));
         return std::pair<BlockFn, BlockFn>{[ctx](uint8_t* b) { blowfish_encrypt(ctx.get(), 8, b, b); },
                                            [ctx](uint8_t* b) { blowfish_decrypt(ctx.get(), 8, b, b); }};
       }},
      {"Twofish-160", 20, [] { return std::unique_ptr<TCipher>(new TCipher_Twofish()); },
       [](const Bytes& k) {
         // 20 bytes lie between Twofish's native sizes of 16 and 24, so this row checks how a
         // short key is filled up, not just the rounds.
         auto ctx = std::make_shared<twofish_ctx>();
         twofish_set_key(ctx.get(), k.size(), U(k));  // zero-pads to 24 bytes, as we do
         return std::pair<BlockFn, BlockFn>{[ctx](uint8_t* b) { twofish_encrypt(ctx.get(), 16, b, b); },
                                            [ctx](uint8_t* b) { twofish_decrypt(ctx.get(), 16, b, b); }};
       }},
      {"Twofish-256", 32, [] { return std::unique_ptr<TCipher>(new TCipher_Twofish()); },
       [](const Bytes& k) {
         // 32 bytes is a native Twofish size, so no key padding takes part here.
         auto ctx = std::make_shared<twofish_ctx>();
         twofish_set_key(ctx.get(), k.size(), U(k));
         return std::pair<BlockFn, BlockFn>{[ctx](uint8_t* b) { twofish_encrypt(ctx.get(), 16, b, b); },
                                            [ctx](uint8_t* b) { twofish_decrypt(ctx.get(), 16, b, b); }};
       }},
  };
}

// The modes written out from their definitions, over the peer's block
// function. Returns the output (empty for the MAC modes) and leaves the final
// feedback register in F.
Bytes ReferenceEncode(TCipherMode m, const BlockFn& E, size_t B, Bytes& F, const Bytes& P) {
  // F must hold exactly B bytes on entry. P may have any length, zero included, in which case F
  // comes back unchanged.
  Bytes C;
  // A MAC mode runs the same steps as its namesake, CTS, CBC or CFB, and differs only in returning
  // no output; its result is the register.
  const bool mac = m == cmCTSMAC || m == cmCBCMAC || m == cmCFBMAC;
  Bytes buf(B, '\0');
  // These modes work byte by byte: each input byte costs one block encryption, of which just the
  // first byte is used. Any length therefore works without a tail step.
  if (m == cmCFB || m == cmCFBMAC || m == cmOFB) {
    for (unsigned char p : P) {
      buf = F;
      E(U(buf));
      const char c = char(p ^ uint8_t(buf[0]));
      // Shifts the register left one byte and appends the feedback byte. With register 00 01 ..
      // 07, p = 41 and buf[0] = A0 (hex), c is E1 and the register becomes 01 .. 07 E1; OFB
      // appends A0 instead, so its keystream does not depend on the data.
      F = F.substr(1) + (m == cmOFB ? buf[0] : c);
      C += c;
    }
    return mac ? Bytes() : C;
  }
  size_t i = 0;
  // Comparing i + B avoids the unsigned wrap that P.size() - B would give for inputs shorter than
  // a block. For B = 8 and 43 bytes the loop runs five times and leaves i at 40.
  for (; i + B <= P.size(); i += B) {
    // ECB XORs with zero and leaves F alone in this loop; the other modes mix the register into
    // the plaintext first.
    for (size_t k = 0; k < B; ++k) buf[k] = char(P[i + k] ^ (m == cmECB ? 0 : F[k]));
    E(U(buf));
    // CTS folds the ciphertext into the old register, so F gathers the XOR of the vector and the
    // ciphertext blocks so far. CBC simply replaces F with the last ciphertext block.
    if (m == cmCTS || m == cmCTSMAC)
      for (size_t k = 0; k < B; ++k) F[k] = char(F[k] ^ buf[k]);
    else if (m != cmECB)
      F = buf;
    C += buf;
  }
  // A short tail is XORed with the encrypted register, so the output never grows past the input.
  // ECB takes this path too, which is the one place where its register matters.
  if (i < P.size()) {
    buf = F;
    E(U(buf));
    for (size_t k = 0; i + k < P.size(); ++k) C += char(P[i + k] ^ buf[k]);
    // The full encrypted block goes into the register, not just the bytes the tail used. Stopping
    // at the tail length would give a different final register.
    for (size_t k = 0; k < B; ++k) F[k] = char(F[k] ^ buf[k]);
  }
  return mac ? Bytes() : C;
}

const TCipherMode kModes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC};

// Runs the cipher and ReferenceEncode side by side from the same vector, comparing both the output
// and the register left behind. The register check matters most for the MAC modes, where it is the
// sole result.
TEST(TCipherModes, EveryModeMatchesItsDefinitionOverIndependentBlockFunctions) {
  std::mt19937 rng(1);
  for (const Peer& peer : Peers()) {
    for (TCipherMode mode : kModes) {
      for (bool withVector : {true, false}) {
        const Bytes key = Random(rng, peer.KeyLen);
        auto cipher = peer.Make();
        const size_t B = cipher->BufSize();
        auto [E, D] = peer.Blocks(key);
        Bytes iv = Random(rng, B);
        cipher->SetMode(mode);
        cipher->Init(key.data(), key.size(), withVector ? iv.data() : nullptr);
        // The expected vector is rebuilt with the peer's block function, so the derivation is
        // checked independently of the cipher under test.
        if (!withVector) {
          // Without a vector the fill pattern, encrypted, becomes the vector.
          iv.assign(B, char(kCipherFillPattern));
          E(U(iv));
        }
        // Each length below starts from iv, so a wrong start vector is caught here rather than
        // showing up as a mode failure.
        ASSERT_EQ(Bytes(reinterpret_cast<const char*>(cipher->Vector()), B), iv) << peer.Name;
        // The lengths sit on and around a block boundary. 4056 is 253 blocks and 8 bytes for a
        // 16-byte block but exactly 507 blocks for an 8-byte one, so it has a tail for some
        // ciphers and none for others.
        for (size_t len : {size_t(0), size_t(1), B - 1, B, B + 1, 5 * B + 3, size_t(1000), size_t(4056)}) {
          const Bytes plain = Random(rng, len);
          Bytes F = iv;
          const Bytes expect = ReferenceEncode(mode, E, B, F, plain);
          // Puts the register back to the vector, so each length stands on its own; otherwise the
          // chain would go on from the previous one.
          cipher->Done();
          // Filled with a known byte so that a MAC mode writing to its output would be noticed.
          Bytes out(len, '\x5A');
          cipher->EncodeBuffer(plain.data(), out.data(), len);
          const std::string where = std::string(peer.Name) + " mode " + std::to_string(mode) + " len " +
                                    std::to_string(len) + (withVector ? " iv" : " no-iv");
          // Must be read before the next Done, which resets the register.
          ASSERT_EQ(Bytes(reinterpret_cast<const char*>(cipher->Feedback()), B), F) << where;
          if (mode == cmCTSMAC || mode == cmCBCMAC || mode == cmCFBMAC) {
            EXPECT_EQ(out, Bytes(len, '\x5A')) << where << ": a MAC mode writes nothing";
            cipher->Done();
            // In a MAC mode decoding takes the plaintext as well and must arrive at the same
            // register as encoding.
            cipher->DecodeBuffer(plain.data(), out.data(), len);
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(cipher->Feedback()), B), F) << where;
            continue;
          }
          ASSERT_EQ(out, expect) << where;
          // Encoding has moved the register, and decoding needs the vector the message began with.
          cipher->Done();
          cipher->DecodeBuffer(out.data(), out.data(), len);  // in place
          ASSERT_EQ(out, plain) << where;
        }
      }
    }
  }
}

// Compares complete modes with OpenSSL's own, which also guards against a mistake in
// ReferenceEncode. Lengths are whole blocks because EvpRun turns padding off.
TEST(TCipherModes, CbcEcbAndCfb8EqualOpenSSL) {
  std::mt19937 rng(2);
  for (const Peer& peer : Peers()) {
    if (!peer.Cbc) continue;
    const Bytes key = Random(rng, peer.KeyLen);
    auto cipher = peer.Make();
    const size_t B = cipher->BufSize();
    const Bytes iv = Random(rng, B);
    for (size_t blocks : {1u, 2u, 253u}) {
      const Bytes plain = Random(rng, blocks * B);
      struct M {
        TCipherMode Mode;
        // cmCFB is paired with CFB-8, not full-block CFB, because it feeds back one byte at a
        // time.
        const EVP_CIPHER* Evp;
      } modes[] = {{cmCBC, peer.Cbc()}, {cmECB, peer.Ecb()}, {cmCFB, peer.Cfb8()}};
      for (auto [mode, evp] : modes) {
        cipher->SetMode(mode);
        // One cipher object serves all modes and lengths, so it is keyed again after each mode
        // change and starts from iv.
        cipher->Init(key.data(), key.size(), iv.data());
        const Bytes ours = cipher->EncodeString(plain);
        EXPECT_EQ(ours, EvpRun(evp, key, mode == cmECB ? Bytes() : iv, plain, true))
            << peer.Name << " mode " << int(mode) << " blocks " << blocks;
        cipher->Done();
        EXPECT_EQ(cipher->DecodeString(ours), plain) << peer.Name << " mode " << int(mode);
        // OpenSSL decrypts what we encrypted.
        EXPECT_EQ(EvpRun(evp, key, mode == cmECB ? Bytes() : iv, ours, false), plain) << peer.Name;
      }
      // The CBC-MAC is the last CBC ciphertext block.
      cipher->SetMode(cmCBCMAC);
      cipher->Init(key.data(), key.size(), iv.data());
      // Works on a copy so that plain stays intact for the OpenSSL run below, whatever the call
      // does to its buffer.
      Bytes scratch = plain;
      cipher->EncodeBuffer(scratch.data(), scratch.data(), scratch.size());
      const Bytes cbc = EvpRun(peer.Cbc(), key, iv, plain, true);
      // There is at least one block, so the subtraction cannot wrap; with a single block the MAC
      // is the entire ciphertext.
      EXPECT_EQ(Bytes(reinterpret_cast<const char*>(cipher->Feedback()), B), cbc.substr(cbc.size() - B)) << peer.Name;
    }
  }
}

// DES and Blowfish, which OpenSSL keeps out of its default provider, in CBC
// against nettle's own CBC.
TEST(TCipherModes, DESAndBlowfishCbcEqualNettle) {
  std::mt19937 rng(4);
  struct N {
    const char* Name;
    std::function<std::unique_ptr<TCipher>()> Make;
    size_t KeyLen;
  } ciphers[] = {{"DES", [] { return std::unique_ptr<TCipher>(new TCipher_1DES()); }, 8},
                 {"Blowfish", [] { return std::unique_ptr<TCipher>(new TCipher_Blowfish()); }, 16},
                 {"Blowfish-448", [] { return std::unique_ptr<TCipher>(new TCipher_Blowfish()); }, 56}};
  for (const N& c : ciphers) {
    const Bytes key = Random(rng, c.KeyLen);
    des_ctx des;
    blowfish_ctx bf;
    // The key length tells the two ciphers apart, so a Blowfish row with an 8-byte key would be
    // taken for DES.
    const bool isDes = c.KeyLen == 8;
    if (isDes)
      des_set_key(&des, U(key));
    else
      blowfish_set_key(&bf, key.size(), U(key));
    // Nettle's CBC takes an untyped context and function pointer. The compiler cannot check that
    // they belong together, so ctx, enc and dec must follow the same isDes choice; just the chosen
    // context has been keyed.
    const void* ctx = isDes ? static_cast<const void*>(&des) : static_cast<const void*>(&bf);
    nettle_cipher_func* enc = isDes ? reinterpret_cast<nettle_cipher_func*>(&des_encrypt)
                                    : reinterpret_cast<nettle_cipher_func*>(&blowfish_encrypt);
    nettle_cipher_func* dec = isDes ? reinterpret_cast<nettle_cipher_func*>(&des_decrypt)
                                    : reinterpret_cast<nettle_cipher_func*>(&blowfish_decrypt);
    const Bytes iv = Random(rng, 8);
    for (size_t blocks : {1u, 2u, 509u}) {
      const Bytes plain = Random(rng, blocks * 8);
      auto cipher = c.Make();
      cipher->SetMode(cmCBC);
      cipher->Init(key.data(), key.size(), iv.data());
      const Bytes ours = cipher->EncodeString(plain);
      // cbc_encrypt updates the vector it is given, so it gets a copy, and v is set back to iv
      // before decrypting.
      Bytes theirs(plain.size(), '\0'), v = iv;
      cbc_encrypt(ctx, enc, 8, U(v), plain.size(), U(theirs), U(plain));
      EXPECT_EQ(ours, theirs) << c.Name << " blocks " << blocks;
      Bytes back(plain.size(), '\0');
      v = iv;
      cbc_decrypt(ctx, dec, 8, U(v), ours.size(), U(back), U(ours));
      EXPECT_EQ(back, plain) << c.Name << " blocks " << blocks;
      cipher->Done();
      // Decodes nettle's ciphertext, the reverse of the step above, so both directions are checked
      // across the two libraries.
      EXPECT_EQ(cipher->DecodeString(theirs), plain) << c.Name << " blocks " << blocks;
    }
  }
}

// Separate buffers coded side by side give the bytes and the final register
// of one buffer after the other, in every mode and on every AES path.
TEST(TCipherModes, BuffersCodedTogetherEqualBuffersCodedInTurn) {
  std::mt19937 rng(6);
  for (const Peer& peer : Peers()) {
    const Bytes key = Random(rng, peer.KeyLen);
    // Two objects with the same key and vector, so the register of one cannot influence the other.
    auto together = peer.Make(), single = peer.Make();
    const size_t B = together->BufSize();
    const Bytes iv = Random(rng, B);
    for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmECB}) {
      together->SetMode(mode);
      single->SetMode(mode);
      together->Init(key.data(), key.size(), iv.data());
      single->Init(key.data(), key.size(), iv.data());
      for (size_t count : {1u, 2u, 5u, 8u, 13u}) {
        // The sizes cover whole blocks with a possible tail, whole blocks alone, and a tail with
        // no whole block before it.
        for (size_t size : {size_t(4056), 3 * B, B - 1}) {
          std::vector<Bytes> a, b;
          for (size_t i = 0; i < count; ++i) a.push_back(Random(rng, size));
          b = a;
          std::vector<uint8_t*> ptrs;
          // Pointers are collected after the vector is full: growth moves the strings, and short
          // ones keep their bytes inside the object.
          for (Bytes& x : a) ptrs.push_back(U(x));
          // There is no Done between calls on this object, while the single one gets a Done before
          // each buffer. The results agree only if EncodeBuffers starts each buffer from the
          // vector by itself.
          together->EncodeBuffers(ptrs.data(), ptrs.size(), size);
          for (Bytes& x : b) {
            single->Done();
            single->EncodeBuffer(x.data(), x.data(), x.size());
          }
          const std::string where = std::string(peer.Name) + " mode " + std::to_string(int(mode)) + " count " +
                                    std::to_string(count) + " size " + std::to_string(size);
          EXPECT_EQ(a, b) << where;
          // The single object last coded the final buffer, so the joint call must leave that
          // buffer's register behind.
          EXPECT_EQ(0, std::memcmp(together->Feedback(), single->Feedback(), B)) << where;
        }
      }
    }
  }
}

// Leaves the modes out: Encode and Decode transform one bare block. A fresh key per round
// exercises the key schedule as well as the rounds.
TEST(TCipherBlock, BlockFunctionsEqualIndependentImplementationsOnRandomInputs) {
  std::mt19937 rng(3);
  for (const Peer& peer : Peers()) {
    for (int round = 0; round < 50; ++round) {
      const Bytes key = Random(rng, peer.KeyLen);
      auto cipher = peer.Make();
      cipher->Init(key.data(), key.size(), nullptr);
      auto [E, D] = peer.Blocks(key);
      Bytes a = Random(rng, cipher->BufSize()), b = a;
      cipher->Encode(a.data());
      E(U(b));
      ASSERT_EQ(a, b) << peer.Name << " encode, round " << round;
      cipher->Decode(a.data());
      D(U(b));
      ASSERT_EQ(a, b) << peer.Name << " decode, round " << round;
    }
  }
}

TEST(TCipherBlock, TripleDESTakesZeroK3FromA16ByteKeyAnd3TDESIsBuiltFromIt) {
  std::mt19937 rng(5);
  const Bytes key16 = Random(rng, 16);
  // The 16-byte key must act as if the third DES key were eight zero bytes, not a repeat of the
  // first key as in common two-key triple DES.
  const Bytes key24 = key16 + Bytes(8, '\0');
  TCipher_3DES a, b;
  a.Init(key16.data(), 16, nullptr);
  b.Init(key24.data(), 24, nullptr);
  Bytes x = Random(rng, 8), y = x, z = x;
  a.Encode(x.data());
  b.Encode(y.data());
  EXPECT_EQ(x, y);
  EvpBlock(EVP_des_ede3_ecb(), key24, true)(U(z));
  EXPECT_EQ(x, z);

  // 3TDES: DES with K1 on each third, swap w1<->w2 and w3<->w4, DES decrypt
  // with K2, swap again, DES with K3.
  const Bytes key = Random(rng, 24);
  TCipher_3TDES t;
  t.Init(key.data(), key.size(), nullptr);
  const Bytes plain = Random(rng, 24);
  Bytes ours = plain, ref = plain;
  t.Encode(ours.data());
  // Runs DES over the three 8-byte parts of the 24-byte block, each on its own; the swaps are what
  // mix them.
  auto pass = [&](const Bytes& k, bool enc) {
    EvpBlock des(EVP_des_ede3_ecb(), k + k + k, enc);  // K,K,K is single DES
    for (int i = 0; i < 3; ++i) des(U(ref) + 8 * i);
  };
  // Counting 4-byte words from w0, this exchanges bytes 4-7 with 8-11 and 12-15 with 16-19. w0 and
  // w5 stay in place, and doing it twice restores the block.
  auto swap = [&] {
    std::swap_ranges(ref.begin() + 4, ref.begin() + 8, ref.begin() + 8);
    std::swap_ranges(ref.begin() + 12, ref.begin() + 16, ref.begin() + 16);
  };
  pass(key.substr(0, 8), true);
  swap();
  pass(key.substr(8, 8), false);
  swap();
  pass(key.substr(16, 8), true);
  EXPECT_EQ(ours, ref);
  t.Decode(ours.data());
  EXPECT_EQ(ours, plain);
}

TEST(TCipherModes, CtsOverAPageCodesWholeBlocksThenTheTailAndDoneRestartsTheChain) {
  std::mt19937 rng(6);
  const Bytes key = Random(rng, 16), page = Random(rng, 4056);
  // No mode is set, so the checks below also pin CTS as the mode a new cipher starts with.
  TCipher_Rijndael c;
  c.Init(key.data(), key.size(), Bytes(16, '\0').data());
  const Bytes first = c.EncodeString(page);
  // Without Done the chain goes on from the first buffer's register.
  const Bytes continued = c.EncodeString(page);
  c.Done();
  const Bytes again = c.EncodeString(page);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, continued);
  // 253 whole blocks: the first 4048 bytes depend only on them; the 8-byte
  // tail is the plaintext XOR the encrypted register.
  c.Done();
  Bytes head = page.substr(0, 4048);
  EXPECT_EQ(c.EncodeString(head), first.substr(0, 4048));
  // Copied before the Done below resets it: this is the register after the whole blocks, the one
  // that masks the tail.
  Bytes reg(reinterpret_cast<const char*>(c.Feedback()), 16);
  EvpBlock(EVP_aes_128_ecb(), key, true)(U(reg));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(char(page[4048 + i] ^ reg[i]), first[4048 + i]) << i;
  c.Done();
  EXPECT_EQ(c.DecodeString(first), page);
}

TEST(TCipher, CodingBeforeInitRaisesWithTheClassName) {
  TCipher_Rijndael aes;
  TCipher_Square sq;
  char buf[16] = {};
  try {
    aes.EncodeBuffer(buf, buf, 16);
    FAIL() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(sq.DecodeBuffer(buf, buf, 16), ECipherException);
  // Neither refused call may touch the buffer.
  for (char ch : buf) EXPECT_EQ(ch, 0);
}

TEST(TCipher, LongKeysAreCutUnlessTheStrictCheckIsOn) {
  std::mt19937 rng(7);
  const Bytes key = Random(rng, 20);
  TCipher_1DES a, b;
  // DES takes 8 key bytes, so the 20-byte key must act like its first 8, which is what b is given.
  a.Init(key.data(), key.size(), nullptr);
  b.Init(key.data(), 8, nullptr);
  Bytes x(8, 'x'), y(8, 'x');
  a.Encode(x.data());
  b.Encode(y.data());
  EXPECT_EQ(x, y);
  a.SetStrictKeySize(true);
  try {
    a.Init(key.data(), key.size(), nullptr);
    FAIL() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_STREQ(e.what(), "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_1DES must be to 1-8 bytes");
  }
  // The object was keyed before, yet a refused Init leaves it uninitialized instead of keeping the
  // old key in force.
  EXPECT_FALSE(a.Initialized());
  EXPECT_THROW(a.Init(key.data(), 0, nullptr), ECipherException);
  // The earlier failures do not stick: a key of valid length is accepted even under the strict
  // check.
  EXPECT_NO_THROW(a.Init(key.data(), 8, nullptr));
}

TEST(TCipher, InitKeyKeysWithTheHashDigestAndLeavesNoPlainDigest) {
  const std::string password = "correct horse";
  const Bytes iv(16, '\x11');
  for (auto [cls, digestLen] : {std::pair<THashClass, size_t>{THash_RipeMD128::Create, 16},
                                std::pair<THashClass, size_t>{THash_RipeMD256::Create, 32},
                                std::pair<THashClass, size_t>{THash_MD4::Create, 16}}) {
    TCipher_Rijndael a, b;
    a.SetHashClass(cls);
    a.InitKey(password, iv.data());
    // CalcString gives hex text, turned back into raw bytes here: 32 characters become a 16-byte
    // digest. Those bytes, not the text, are the cipher key.
    const Bytes digest = FormatToStr(THash::CalcString(cls, password), fmtHEX);
    ASSERT_EQ(digest.size(), digestLen);
    b.Init(digest.data(), digest.size(), iv.data());
    Bytes data(100, 'd');
    EXPECT_EQ(a.EncodeString(data), b.EncodeString(data));
    // The hash object stays reachable through the cipher, so its digest storage must no longer
    // hold the key.
    EXPECT_NE(Bytes(reinterpret_cast<const char*>(a.Hash().DigestKey()), digestLen), digest);
  }
  // Blowfish takes 32 of RIPEMD-256's bytes; DES only the first 8.
  TCipher_1DES d, e;
  d.SetHashClass(THash_RipeMD256::Create);
  d.InitKey(password, nullptr);
  const Bytes digest = FormatToStr(THash::CalcString(THash_RipeMD256::Create, password), fmtHEX);
  e.Init(digest.data(), 8, nullptr);
  Bytes data(40, 'q');
  EXPECT_EQ(d.EncodeString(data), e.EncodeString(data));
}

TEST(TCipher, HashClassDefaultsToRipeMD256AndNullRestoresIt) {
  TCipher_Twofish c;
  EXPECT_STREQ(c.Hash().ClassName(), "THash_RipeMD256");
  c.SetHashClass(THash_MD4::Create);
  EXPECT_STREQ(c.Hash().ClassName(), "THash_MD4");
  c.SetHashClass(nullptr);
  EXPECT_STREQ(c.Hash().ClassName(), "THash_RipeMD256");
  // A password given to the constructor keys the cipher with InitKey.
  TCipher_Twofish keyed("secret"), manual;
  manual.InitKey("secret", nullptr);
  // 33 bytes make two Twofish blocks and a one-byte tail, so the comparison covers both paths.
  Bytes x(33, 'z');
  EXPECT_TRUE(keyed.Initialized());
  EXPECT_EQ(keyed.EncodeString(x), manual.EncodeString(x));
}

}  // namespace
