// Known-answer tests of every block cipher and hash against published vectors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QDBCipher.h"
#include "QDBCRC32.h"

namespace {

std::string Hex(const std::string& s) { return FormatToStr(s, fmtHEX); }
std::string ToHex(const uint8_t* p, size_t n) { return StrToFormat(p, n, fmtHEX); }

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
    auto cipher = c.Make();
    std::string key = Hex(c.Key), block = Hex(c.Plain);
    ASSERT_EQ(block.size(), cipher->BufSize()) << c.Name;
    cipher->Init(key.data(), key.size(), nullptr);
    cipher->Encode(block.data());
    EXPECT_EQ(StrToFormat(block.data(), block.size(), fmtHEX), c.Cipher) << c.Name;
    cipher->Decode(block.data());
    EXPECT_EQ(StrToFormat(block.data(), block.size(), fmtHEX), c.Plain) << c.Name;
  }
}

}  // namespace
