// Known-answer tests of every block cipher and hash against published vectors.
#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QDBCipher.h"
#include "QDBSecurity.h"

namespace {

// Turns hex text into raw bytes; StrToFormat with fmtHEX goes the other way when results are
// compared.
std::string Hex(const std::string& s) { return FormatToStr(s, fmtHEX); }

// One vector, with key and blocks as hex text. Plain and Cipher are a single block of the cipher,
// and the key's length selects the variant: 32 digits give a 16-byte key, 64 give 32 bytes.
struct BlockCase {
  const char* Name;
  std::function<std::unique_ptr<TCipher>()> Make;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

std::vector<BlockCase> BlockCases() {
  auto aes = [] { return std::unique_ptr<TCipher>(new TCipher_Rijndael()); };
  auto des = [] { return std::unique_ptr<TCipher>(new TCipher_1DES()); };
  // TCipher_3DES works on 8-byte blocks, as the vector needs. The page algorithm craDES_Triple
  // uses TCipher_3TDES, whose block is 24 bytes.
  auto tdes = [] { return std::unique_ptr<TCipher>(new TCipher_3DES()); };
  auto bf = [] { return std::unique_ptr<TCipher>(new TCipher_Blowfish()); };
  auto tf = [] { return std::unique_ptr<TCipher>(new TCipher_Twofish()); };
  auto sq = [] { return std::unique_ptr<TCipher>(new TCipher_Square()); };
  return {
      // FIPS-197 appendices B and C
      {"AES-128 B", aes, "2B7E151628AED2A6ABF7158809CF4F3C", "3243F6A8885A308D313198A2E0370734",
       "3925841D02DC09FBDC118597196A0B32"},
      {"AES-128 C.1", aes, "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
       "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {"AES-192 C.2", aes, "000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
       "DDA97CA4864CDFE06EAF70A0EC0D7191"},
      {"AES-256 C.3", aes, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
      // DES: the worked example and the NBS "Now is t" vector
      {"DES worked", des, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"DES NBS", des, "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      // Triple DES, three independent keys
      {"3DES 3-key", tdes, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663",
       "A826FD8CE53B855F"},
      // Blowfish: Eric Young's ECB vectors
      {"Blowfish zero", bf, "0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"Blowfish ones", bf, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"Blowfish 3000", bf, "3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"Blowfish FEDC", bf, "FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      // Twofish: the designers' ECB vectors for each key size
      {"Twofish-128", tf, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {"Twofish-192", tf, "0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
       "CFD1D2E5A9BE9CDF501F13B892BD2248"},
      {"Twofish-256", tf, "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
       "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
      // Square: the designers' vectors
      {"Square zero", sq, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "3C00428F8ABBC0B84F057CC19C26F8CF"},
      {"Square 0..F/0", sq, "000102030405060708090A0B0C0D0E0F", "00000000000000000000000000000000",
       "FF596FA668BFC3014200AE01E2BBA0A0"},
      {"Square 0..F", sq, "000102030405060708090A0B0C0D0E0F", "000102030405060708090A0B0C0D0E0F",
       "7C3491D94994E70F0EC2E7A5CCB5A14F"},
      {"Square C76C", sq, "000102030405060708090A0B0C0D0E0F", "C76C696289898137077A4A59FAEEEA4D",
       "88C6FF4B92604C6E66656B02DDAF9F40"},
      {"Square 915F", sq, "915F4619BE41B2516355A50110A9CE91", "21A5DBEE154B8F6D6FF33B98F448E95A",
       "3388801F66E7FCC0BCE522A23A4F0C7F"},
  };
}

TEST(TCipherBlock, EncodeAndDecodeMatchPublishedVectors) {
  for (const auto& c : BlockCases()) {
    // AES runs its vectors through the table code and the AES instructions.
    for (bool hardware : {true, false}) {
      // A fresh object for each pass, so no key or state from the other code path can hide a
      // fault.
      auto cipher = c.Make();
      // Only Rijndael has two paths to choose from. Other ciphers run in the first pass and skip
      // the second, which would repeat it.
      if (auto* aes = dynamic_cast<TCipher_Rijndael*>(cipher.get()))
        aes->SetUseHardware(hardware);
      else if (!hardware)
        continue;
      std::string key = Hex(c.Key), block = Hex(c.Plain);
      // Encode works on a whole block in place, so a vector of the wrong length must stop the test
      // before the buffer is used.
      ASSERT_EQ(block.size(), cipher->BufSize()) << c.Name;
      // Init takes the raw key bytes. InitKey, used for pages, hashes a password first and could
      // not reproduce these vectors.
      cipher->Init(key.data(), key.size(), nullptr);
      cipher->Encode(block.data());
      EXPECT_EQ(StrToFormat(block.data(), block.size(), fmtHEX), c.Cipher) << c.Name << " hw " << hardware;
      // Decodes the block just produced, so the plaintext must come back from the cipher's own
      // output.
      cipher->Decode(block.data());
      EXPECT_EQ(StrToFormat(block.data(), block.size(), fmtHEX), c.Plain) << c.Name << " hw " << hardware;
    }
  }
}


// The hashed message is Message repeated Repeat times: "1234567890" with 8 is 80 bytes, more than
// one 64-byte hash block. Digests are lower-case hex.
struct HashCase {
  const char* Message;
  size_t Repeat;
  const char* MD4;  // RFC 1320 appendix A.5 (nullptr: not in its suite)
  const char* RipeMD128;
  const char* RipeMD256;
};

// The RFC 1320 suite and the RIPEMD-128/-256 reference suites.
const HashCase kHashCases[] = {
    {"", 1, "31d6cfe0d16ae931b73c59d7e0c089c0", "cdf26213a150dc3ecb610f18f6b38b46",
     "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"a", 1, "bde52cb31de33e46245e05fbdbd6fb24", "86be7afa339d0fc7cfc785e72f578d33",
     "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"abc", 1, "a448017aaf21d8525fc10ae87aa6729d", "c14a12199c66e4ba84636b0f69144c77",
     "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"message digest", 1, "d9130a8164549fe818874806e1c7014b", "9e327b3d6e523062afc1132d7df9d1b8",
     "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"abcdefghijklmnopqrstuvwxyz", 1, "d79e1c308aa5bbcdeea8ed63df412da9", "fd2aa607f71dc8f510714922b371834e",
     "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, nullptr, "a1aa0689d0fafa2ddc22e88b49133a06",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1, "043f8582f241db351ce627e153e7f0e4",
     "d1e959eb179c911faea4624c60c5c702", "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {"1234567890", 8, "e33b4ddc9c38f2199c3e7b164fcc0536", "3f45ef194732c2dbb2c4a2c769795fa3",
     "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    {"a", 1000000, nullptr, "4a7f5723f954eba1216c9d8f6320431f",
     "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
};

TEST(THash, DigestsMatchPublishedSuites) {
  for (const auto& c : kHashCases) {
    std::string m;
    for (size_t i = 0; i < c.Repeat; ++i) m += c.Message;
    // A null MD4 means there is no expected value for that row; the two RIPEMD digests are still
    // checked.
    if (c.MD4) {
      EXPECT_EQ(THash::CalcString(THash_MD4::Create, m, fmtHEXL), c.MD4) << c.Message;
    }
    EXPECT_EQ(THash::CalcString(THash_RipeMD128::Create, m, fmtHEXL), c.RipeMD128) << c.Message;
    EXPECT_EQ(THash::CalcString(THash_RipeMD256::Create, m, fmtHEXL), c.RipeMD256) << c.Message;
  }
}

// Feeds the same 300 bytes in two pieces and expects the digest of one call, which tests how a
// hash buffers an incomplete block between calls.
TEST(THash, PiecewiseCalcEqualsOneCallAcrossBlockBoundaries) {
  std::string m;
  // Neighbouring bytes differ (1, 8, 15, ...), so bytes lost or moved at the split would change
  // the digest.
  for (int i = 0; i < 300; ++i) m += char(i * 7 + 1);
  const THashClass classes[] = {THash_MD4::Create, THash_RipeMD128::Create, THash_RipeMD256::Create};
  for (THashClass cls : classes) {
    const std::string whole = THash::CalcString(cls, m);
    // Chosen around the 64-byte block: 63, 64 and 65 stop just before, at and after its end, 128
    // leaves nothing buffered, and 299 leaves a single byte for the second call. 55 is the longest
    // message whose padding still fits in one block, 56 the first that needs another.
    for (size_t split : {1u, 55u, 56u, 63u, 64u, 65u, 128u, 299u}) {
      auto h = cls();
      h->Init();
      h->Calc(m.data(), split);
      h->Calc(m.data() + split, m.size() - split);
      h->Done();
      EXPECT_EQ(h->DigestStr(), whole) << h->ClassName() << " split " << split;
    }
  }
}

TEST(THash, SelfTestsPassAndDigestSizesAreThePublishedOnes) {
  const std::pair<THashClass, size_t> classes[] = {
      {THash_MD4::Create, 16}, {THash_RipeMD128::Create, 16}, {THash_RipeMD256::Create, 32}};
  // Each entry is a creation function, so calling it yields a new hash object.
  for (auto [cls, size] : classes) {
    auto h = cls();
    EXPECT_TRUE(h->SelfTest()) << h->ClassName();
    EXPECT_EQ(h->DigestKeySize(), size) << h->ClassName();
  }
  // A hash constructed directly starts from its own initial state.
  THash_RipeMD256 direct;
  // No Init call here, unlike the piecewise test: the constructor alone must have set the starting
  // state.
  direct.Calc("abc", 3);
  direct.Done();
  // The same digest as the "abc" row of kHashCases.
  EXPECT_EQ(direct.DigestStr(fmtHEXL), "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
}

// Covers all seven cipher classes, including TCipher_3DES, which the page algorithm table does not
// use.
TEST(TCipher, EveryCipherPassesItsSelfTestAndIsLeftUninitialised) {
  std::vector<std::unique_ptr<TCipher>> all;
  all.emplace_back(new TCipher_Rijndael());
  all.emplace_back(new TCipher_Blowfish());
  all.emplace_back(new TCipher_1DES());
  all.emplace_back(new TCipher_3DES());
  all.emplace_back(new TCipher_3TDES());
  all.emplace_back(new TCipher_Twofish());
  all.emplace_back(new TCipher_Square());
  for (auto& c : all) {
    EXPECT_TRUE(c->SelfTest()) << c->ClassName();
    // A self-test needs a key of its own; the object must not stay keyed with it, or a caller
    // could code data without having set a key.
    EXPECT_FALSE(c->Initialized()) << c->ClassName();
  }
  // Where the processor has AES instructions the loop above tests that path, so the portable code
  // gets a run of its own.
  TCipher_Rijndael portable;
  portable.SetUseHardware(false);
  EXPECT_TRUE(portable.SelfTest());
}

// Pins the sizes other code builds on: the block size sets the length of the page cipher's initial
// vector, and 480-byte slices work only because every block is 8, 16 or 24 bytes.
TEST(TCipher, ParametersAreThoseOfTheCipherTable) {
  // Block, Key and User are the expected BufSize, KeySize and UserSize of the cipher in C.
  struct P {
    std::unique_ptr<TCipher> C;
    size_t Block, Key, User;
  };
  P table[] = {{std::make_unique<TCipher_Rijndael>(), 16, 32, 480}, {std::make_unique<TCipher_Blowfish>(), 8, 56, 4168},
               {std::make_unique<TCipher_1DES>(), 8, 8, 256},       {std::make_unique<TCipher_3DES>(), 8, 24, 768},
               {std::make_unique<TCipher_3TDES>(), 24, 24, 768},    {std::make_unique<TCipher_Twofish>(), 16, 32, 4256},
               {std::make_unique<TCipher_Square>(), 16, 16, 288}};
  // Taken by reference, since the unique_ptr in each row cannot be copied.
  for (auto& p : table) {
    EXPECT_EQ(p.C->BufSize(), p.Block) << p.C->ClassName();
    EXPECT_EQ(p.C->KeySize(), p.Key) << p.C->ClassName();
    EXPECT_EQ(p.C->UserSize(), p.User) << p.C->ClassName();
    // The default mode of a new object, before any SetMode call.
    EXPECT_EQ(p.C->Mode(), cmCTS) << p.C->ClassName();
  }
}

TEST(TCipher_Rijndael, RoundsFollowKeyLengthAndShortKeysAreZeroPadded) {
  // A key of KeyLen bytes must behave like one filled with zeros up to PaddedTo, and give this
  // many rounds.
  struct R {
    size_t KeyLen;
    int Rounds;
    size_t PaddedTo;
  };
  // All 32 bytes differ, so using too few or too many of them shows up in the result.
  const std::string key = Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  for (R r : {R{1, 10, 16}, R{5, 10, 16}, R{16, 10, 16}, R{17, 12, 24}, R{20, 12, 24}, R{24, 12, 24}, R{25, 14, 32},
              R{31, 14, 32}, R{32, 14, 32}, R{40, 14, 32}}) {
    TCipher_Rijndael a, b;
    a.Init(key.data(), r.KeyLen, nullptr);
    EXPECT_EQ(a.Rounds(), r.Rounds) << r.KeyLen;
    // Bytes beyond 32 are dropped, so the row of 40 expects the same result as the full 32-byte
    // key.
    std::string padded = key.substr(0, std::min(r.KeyLen, size_t(32)));
    // With KeyLen 5 this appends 11 zero bytes to make 16; with 17 it appends 7 to make 24.
    padded.resize(r.PaddedTo, '\0');
    b.Init(padded.data(), padded.size(), nullptr);
    // Equal ciphertext for one block stands in for comparing the two key schedules directly.
    std::string x = Hex("00112233445566778899AABBCCDDEEFF"), y = x;
    a.Encode(x.data());
    b.Encode(y.data());
    EXPECT_EQ(x, y) << r.KeyLen;
  }
}

// Both chaining modes of the instruction paths; the 256-bit decryption
// (where the processor has it) against the 128-bit one too. The 4056 bytes
// are whole groups of sixteen and eight blocks, single blocks and a tail.
TEST(TCipher_Rijndael, HardwareAndPortablePathsAgree) {
  if (!TCipher_Rijndael::HardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  // The fixed seed gives the same keys and data on every run, so a failure can be repeated.
  std::mt19937 rng(4);
  // One combination to test. Wide asks for the 256-bit decryption, and KeyLen is in bytes.
  struct TCase {
    bool Wide;
    TCipherMode Mode;
    size_t KeyLen;
  };
  // Two widths, two modes and three key lengths make twelve cases.
  std::vector<TCase> cases;
  for (const bool wide : {true, false})
    for (const TCipherMode mode : {cmCTS, cmCBC})
      for (size_t keyLen : {16u, 24u, 32u}) cases.push_back({wide, mode, keyLen});
  for (const auto& [wide, mode, keyLen] : cases) {
    SCOPED_TRACE(testing::Message() << "wide " << wide << " mode " << int(mode));
    // Skips only the wide cases on a processor without them; the 128-bit ones still run.
    if (wide && !TCipher_Rijndael::WideHardwareAvailable()) continue;
    // The data size of a 4096-byte page. With 16-byte blocks it is 253 blocks and 8 bytes over:
    // fifteen groups of sixteen, one group of eight, five single blocks and the tail.
    std::string key(keyLen, '\0'), data(4056, '\0');
    for (auto& ch : key) ch = char(rng());
    for (auto& ch : data) ch = char(rng());
    TCipher_Rijndael hw, sw;
    hw.SetUseWideHardware(wide);
    hw.SetMode(mode);
    sw.SetMode(mode);
    sw.SetUseHardware(false);
    // Makes sure the two objects really take different paths; otherwise the comparison would pass
    // without testing anything.
    ASSERT_TRUE(hw.UseHardware());
    ASSERT_FALSE(sw.UseHardware());
    hw.Init(key.data(), keyLen, nullptr);
    sw.Init(key.data(), keyLen, nullptr);
    std::string a = data, b = data;
    hw.EncodeBuffer(a.data(), a.data(), a.size());
    sw.EncodeBuffer(b.data(), b.data(), b.size());
    EXPECT_EQ(a, b) << keyLen;
    // Returns both chains to the initial vector. Decoding would otherwise start from where
    // encoding ended and give wrong data.
    hw.Done();
    sw.Done();
    // Cross over: each path decodes what the other produced.
    const std::string cipherText = b;
    // The buffers are swapped on purpose: hw decodes what sw encoded and the reverse. Since b is
    // overwritten here, cipherText was copied from it first.
    hw.DecodeBuffer(b.data(), b.data(), b.size());
    sw.DecodeBuffer(a.data(), a.data(), a.size());
    EXPECT_EQ(a, data) << keyLen;
    EXPECT_EQ(b, data) << keyLen;
    // And into another buffer.
    hw.Done();
    // In-place decoding overwrites ciphertext that the chain still needs for the next block, while
    // a separate output leaves it intact, so both ways are checked.
    std::string out(cipherText.size(), '\0');
    hw.DecodeBuffer(cipherText.data(), out.data(), cipherText.size());
    EXPECT_EQ(out, data) << keyLen;
  }
}

}  // namespace
