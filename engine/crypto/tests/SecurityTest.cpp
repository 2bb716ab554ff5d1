// Page encryption, the control block and the password check.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBSecurity.h"
#include "QDBTestSupport.h"

namespace {

using Page = std::vector<uint8_t>;

// Each byte is widened to uint32_t before the shift, because p[3] << 24 on a promoted int would
// reach the sign bit for bytes from 0x80 up. The result is little-endian whatever the host order,
// and it shares no code with the engine's own loaders.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A page with a recognisable header and random data bytes.
Page MakePage(std::mt19937& rng, size_t size = 4096) {
  // size must be at least 40: the header fill below writes up to offset 39 whatever the size. At
  // exactly 40 the page has no data bytes.
  Page p(size);
  std::memcpy(p.data(), "QDBP", 4);
  // Each header byte holds its own offset, so a stray write shows where it landed. Byte 20 starts
  // as 20, which is no algorithm number, so a test that finds an algorithm there knows encryption
  // wrote it.
  for (size_t i = 4; i < 40; ++i) p[i] = uint8_t(i);
  for (size_t i = 40; i < size; ++i) p[i] = uint8_t(rng());
  return p;
}

const TQDBCryptoAlgorithm kAll[] = {craRijndael_128, craRijndael_256, craDES_Single, craDES_Triple,
                                    craBlowfish,     craTwofish_128,  craTwofish_256, craSquare};

using QDBTest::CodeOf;

// The rows are indexed by the enum's number, so their order is part of the check. Encrypted pages
// carry that number in byte 20, and renumbering the enum would make existing pages name another
// cipher.
TEST(TQDBCryptoAlgorithm, TableNamesClassesHashesAndLengths) {
  struct Row {
    const char* Name;
    const char* Cipher;
    const char* Hash;
    size_t Key, Block;
  } rows[] = {
      {"craRijndael_128", "TCipher_Rijndael", "THash_RipeMD128", 16, 16},
      {"craRijndael_256", "TCipher_Rijndael", "THash_RipeMD256", 32, 16},
      {"craDES_Single", "TCipher_1DES", "THash_RipeMD128", 8, 8},
      {"craDES_Triple", "TCipher_3TDES", "THash_RipeMD128", 16, 24},
      {"craBlowfish", "TCipher_Blowfish", "THash_RipeMD256", 32, 8},
      {"craTwofish_128", "TCipher_Twofish", "THash_RipeMD128", 16, 16},
      {"craTwofish_256", "TCipher_Twofish", "THash_RipeMD256", 32, 16},
      {"craSquare", "TCipher_Square", "THash_RipeMD128", 16, 16},
  };
  for (int i = 0; i < kQDBCryptoAlgorithmCount; ++i) {
    const auto& info = QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm(i));
    EXPECT_EQ(int(info.Algorithm), i);
    EXPECT_STREQ(info.Name, rows[i].Name);
    auto c = info.CreateCipher();
    EXPECT_STREQ(c->ClassName(), rows[i].Cipher);
    EXPECT_STREQ(info.HashClass()->ClassName(), rows[i].Hash);
    // The key is as long as the shorter of digest and cipher key: the 16 bytes of RIPEMD-128
    // against the 8 of single DES give 8.
    EXPECT_EQ(info.KeyLength, std::min(info.HashClass()->DigestKeySize(), c->KeySize()));
    EXPECT_EQ(info.KeyLength, rows[i].Key);
    // The block size decides how data splits into full blocks and a tail. The 24 of triple DES is
    // why a 256-byte control block ends in a 16-byte tail.
    EXPECT_EQ(c->BufSize(), rows[i].Block);
  }
  // 8 is the first number past the table. The predicate answers false for it, while the lookup
  // throws.
  EXPECT_FALSE(QDBIsCryptoAlgorithm(8));
  EXPECT_THROW(QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm(8)), ECipherException);
}

TEST(TQDBCryptoAlgorithm, NamesParseWithOrWithoutPrefixInAnyCase) {
  const std::pair<const char*, TQDBCryptoAlgorithm> good[] = {
      {"craRijndael_128", craRijndael_128}, {"rijndael_128", craRijndael_128}, {"RIJNDAEL_256", craRijndael_256},
      {"CRAdes_triple", craDES_Triple},     {"blowfish", craBlowfish},         {"craSquare", craSquare},
      {"twofish_128", craTwofish_128}};
  for (auto [name, alg] : good) {
    // Starting from craSquare means a parse that returns true without storing its result fails for
    // the other names.
    TQDBCryptoAlgorithm a = craSquare;
    ASSERT_TRUE(QDBCryptoAlgorithmFromName(name, a)) << name;
    EXPECT_EQ(a, alg) << name;
  }
  TQDBCryptoAlgorithm a;
  // After the optional prefix the whole name has to match: a bare prefix, a missing key size, a
  // trailing space and a prefix that is not at the start are each refused.
  for (const char* bad : {"", "cra", "rijndael", "aes", "rijndael_128 ", "xcraSquare"})
    EXPECT_FALSE(QDBCryptoAlgorithmFromName(bad, a)) << bad;
}

TEST(TQDBPageCipher, EveryAlgorithmRoundTripsAPageAndSetsTheHeaderFields) {
  std::mt19937 rng(10);
  for (TQDBCryptoAlgorithm alg : kAll) {
    TQDBPageCipher pc(TQDBPassword("pass word", alg));
    // The sizes leave 4056, 984, 1 and 0 data bytes. One byte is shorter than any block, so it is
    // coded purely as a tail; with none, the stored CRC is that of an empty buffer, 0.
    for (size_t size : {size_t(4096), size_t(1024), size_t(41), size_t(40)}) {
      const Page plain = MakePage(rng, size);
      Page p = plain;
      pc.EncryptPage(p.data(), p.size());
      // The checksum covers the plain data without the header, so it can only be compared after
      // decryption. That is how a wrong key is noticed.
      EXPECT_EQ(Get32(p.data() + 14), QDBCRC32(plain.data() + 40, size - 40)) << int(alg);
      EXPECT_EQ(p[20], uint8_t(alg));
      // Only the CRC and Cipherype of the header change.
      for (size_t i = 0; i < 40; ++i)
        if (i < 14 || (i >= 18 && i != 20)) {
          EXPECT_EQ(p[i], plain[i]) << int(alg) << " header byte " << i;
        }
      // Very short data is left out: a single byte may encrypt to itself by chance, and at size 40
      // both ranges are empty and therefore equal.
      if (size > 48) {
        EXPECT_NE(Page(p.begin() + 40, p.end()), Page(plain.begin() + 40, plain.end()));
      }
      pc.DecryptPage(p.data(), p.size(), 7);
      EXPECT_TRUE(std::equal(p.begin() + 40, p.end(), plain.begin() + 40)) << int(alg) << " size " << size;
    }
  }
}

TEST(TQDBPageCipher, CachedSetupGivesTheBytesOfAFreshSetupPerPage) {
  std::mt19937 rng(11);
  for (TQDBCryptoAlgorithm alg : kAll) {
    const TQDBPassword pw("s3cret", alg);
    TQDBPageCipher cached(pw);
    // From the second round on, cached has already coded a page, so a chaining value left over
    // from the previous page would make its bytes differ from those of the fresh object.
    for (int n = 0; n < 3; ++n) {
      const Page plain = MakePage(rng);
      Page a = plain, b = plain;
      cached.EncryptPage(a.data(), a.size());
      TQDBPageCipher(pw).EncryptPage(b.data(), b.size());
      EXPECT_EQ(a, b) << int(alg) << " page " << n;
      // The same through the bare cipher set-up.
      Page c(plain.begin() + 40, plain.end());
      // Running the bare cipher over the bytes from offset 40 must give the same result, which
      // shows that the header takes no part in the chain.
      QDBCreatePageCipher(pw, alg)->EncodeBuffer(c.data(), c.data(), c.size());
      EXPECT_TRUE(std::equal(c.begin(), c.end(), a.begin() + 40)) << int(alg);
    }
  }
}

// The on-disk form of craRijndael_128 written out independently: key =
// RIPEMD-128 of the password bytes, AES-128 from OpenSSL, the chain
// C = E(P ^ F), F := C ^ F from an all-zero vector, the 8-byte tail XORed
// with E(F).
TEST(TQDBPageCipher, Rijndael128PageBytesFollowTheFileFormat) {
  std::mt19937 rng(12);
  const std::string password = "Quirebook \xE9t\xE9";  // Windows-1252 bytes
  // The digest is needed as 16 raw bytes, since key.data() goes straight to AES-128, which reads
  // exactly that many.
  const std::string key = FormatToStr(THash::CalcString(THash_RipeMD128::Create, password), fmtHEX);
  const Page plain = MakePage(rng);
  Page p = plain;
  TQDBPageCipher(TQDBPassword(password, craRijndael_128)).EncryptPage(p.data(), p.size());

  // The deleter frees the context on every way out, including the early return of the ASSERT
  // below.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uint8_t*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // E encrypts one 16-byte block in place. ECB carries nothing from call to call, so the chaining
  // is done entirely by the loop below.
  auto E = [&](uint8_t* b) {
    int n;
    EVP_EncryptUpdate(ctx.get(), b, &n, b, 16);
  };
  uint8_t F[16] = {0}, buf[16];
  Page expect(plain.begin() + 40, plain.end());
  size_t i = 0;
  for (; i + 16 <= expect.size(); i += 16) {
    // With F starting at zero, C0 = E(P0) and F becomes C0; then C1 = E(P1 ^ C0) and F becomes C1
    // ^ C0. Plain CBC would keep F = C1, so the two forms part from the third block on.
    for (int k = 0; k < 16; ++k) buf[k] = expect[i + k] ^ F[k];
    E(buf);
    for (int k = 0; k < 16; ++k) F[k] ^= buf[k], expect[i + k] = buf[k];
  }
  // The tail loop below is fixed at 8 bytes, so another page size has to stop the test here.
  ASSERT_EQ(expect.size() - i, 8u);  // 4056 = 253 blocks + 8
  std::memcpy(buf, F, 16);
  // The encrypted F serves as a mask for the tail, which keeps the data at its length. F is copied
  // to buf first because E overwrites its argument.
  E(buf);
  for (int k = 0; k < 8; ++k) expect[i + k] ^= buf[k];
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), p.begin() + 40));
}

// No page number or random value goes into the encryption, so two separate objects must produce
// identical pages. The checksum and cipher byte agree in a and c too, as both come from the same
// plain page and algorithm; the difference lies in the data.
TEST(TQDBPageCipher, EqualPagesUnderEqualPasswordsEncryptAlikeAndOtherPasswordsDiffer) {
  std::mt19937 rng(13);
  const Page plain = MakePage(rng);
  Page a = plain, b = plain, c = plain;
  TQDBPageCipher(TQDBPassword("pw", craTwofish_256)).EncryptPage(a.data(), a.size());
  TQDBPageCipher(TQDBPassword("pw", craTwofish_256)).EncryptPage(b.data(), b.size());
  TQDBPageCipher(TQDBPassword("pW", craTwofish_256)).EncryptPage(c.data(), c.size());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(TQDBPageCipher, DamagedPagesFailWith30446AndTheirPageNumber) {
  std::mt19937 rng(14);
  TQDBPageCipher pc(TQDBPassword("pw", craRijndael_128));
  const Page plain = MakePage(rng);
  Page enc = plain;
  pc.EncryptPage(enc.data(), enc.size());

  // Offset 15 lies inside the CRC at 14 to 17. The page's algorithm number is 0, so XOR with 0x07
  // gives 7, craSquare, a valid but wrong cipher, and XOR with 0xF0 gives 240, which is outside
  // the table. Both must end as a failed check, not as a lookup error.
  struct Damage {
    const char* What;
    size_t Offset;
    uint8_t Xor;
  } cases[] = {{"first data byte", 40, 0x01}, {"middle data byte", 2000, 0x80}, {"tail byte", 4095, 0x10},
               {"stored CRC", 15, 0x01},      {"cipher byte to another algorithm", 20, 0x07},
               {"cipher byte outside the table", 20, 0xF0}};
  for (const auto& d : cases) {
    Page p = enc;
    // XOR with a non-zero mask is certain to change the byte, whatever the encryption put there.
    p[d.Offset] ^= d.Xor;
    try {
      pc.DecryptPage(p.data(), p.size(), 1234);
      FAIL() << d.What << ": no exception";
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), 30446) << d.What;
      EXPECT_STREQ(e.what(), "Decrypt page error. Check CRC failed. PageNo: 1234 - Native error: 30446") << d.What;
    }
  }
  // The cipher object is still sound after the failures.
  Page p = enc;
  // One byte is enough to compare, since DecryptPage would have thrown if the checksum over the
  // data had not matched.
  pc.DecryptPage(p.data(), p.size(), 1);
  EXPECT_EQ(p[100], plain[100]);
  // The wrong password's key cannot read the page either.
  p = enc;
  // A page holds nothing that identifies its password, so a wrong one gives the same code as
  // damage.
  EXPECT_EQ(CodeOf([&] { TQDBPageCipher(TQDBPassword("px", craRijndael_128)).DecryptPage(p.data(), p.size(), 3); }),
            30446);
}

TEST(TQDBPageCipher, TryDecryptReportsAMismatchAsFalse) {
  std::mt19937 rng(18);
  TQDBPageCipher pc(TQDBPassword("pw", craTwofish_128));
  const Page plain = MakePage(rng);
  Page p = plain;
  pc.EncryptPage(p.data(), p.size());
  Page bad = p;
  bad[3000] ^= 0x40;
  EXPECT_FALSE(pc.TryDecryptPage(bad.data(), bad.size()));
  bad = p;
  // A number outside the table also comes back as false, where DecryptPage would raise 30446.
  bad[20] = 8;
  EXPECT_FALSE(pc.TryDecryptPage(bad.data(), bad.size()));
  EXPECT_TRUE(pc.TryDecryptPage(p.data(), p.size()));
  // Decryption leaves the CRC and the cipher byte in the header, so the expected page is the plain
  // one with those two fields filled in. The CRC is taken from p itself and is not tested here.
  EXPECT_EQ(p, [&] {
    Page expect = plain;
    std::memcpy(expect.data() + 14, p.data() + 14, 4);
    expect[20] = craTwofish_128;
    return expect;
  }());
  // Pages written after an open use the file's algorithm.
  pc.SetCryptoAlgorithm(craSquare);
  Page q = plain;
  pc.EncryptPage(q.data(), q.size());
  // The object has already coded pages as craTwofish_128, so the switch must replace a set-up that
  // is in use.
  EXPECT_EQ(q[20], uint8_t(craSquare));
}

// Only the password has to agree: the object made for craSquare finds craBlowfish in byte 20 and
// decrypts with that.
TEST(TQDBPageCipher, DecryptionUsesThePagesOwnCipherByte) {
  std::mt19937 rng(15);
  const Page plain = MakePage(rng);
  Page p = plain;
  TQDBPageCipher(TQDBPassword("pw", craBlowfish)).EncryptPage(p.data(), p.size());
  // The file's current algorithm differs; the page names its own.
  TQDBPageCipher(TQDBPassword("pw", craSquare)).DecryptPage(p.data(), p.size(), 5);
  EXPECT_TRUE(std::equal(p.begin() + 40, p.end(), plain.begin() + 40));
}

TEST(TQDBPageCipher, PagesEncryptedTogetherEqualPagesEncryptedOneByOne) {
  std::mt19937 rng(17);
  for (TQDBCryptoAlgorithm alg : kAll) {
    TQDBPageCipher together(TQDBPassword("side by side", alg)), single(TQDBPassword("side by side", alg));
    // The odd counts leave a remainder for any grouping by an even number of pages, so pages coded
    // in a group and those left over are both compared. The two objects live through all counts
    // and sizes, which also tests their reuse.
    for (size_t count : {2u, 3u, 8u, 11u, 17u}) {
      for (size_t size : {size_t(4096), size_t(1024), size_t(41)}) {
        std::vector<Page> a, b;
        for (size_t i = 0; i < count; ++i) a.push_back(MakePage(rng, size));
        // The copy is taken before encryption, and ptrs refers to the buffers inside a, which must
        // not be resized until the call returns.
        b = a;
        std::vector<uint8_t*> ptrs;
        for (Page& p : a) ptrs.push_back(p.data());
        together.EncryptPages(ptrs.data(), ptrs.size(), size);
        for (Page& p : b) single.EncryptPage(p.data(), p.size());
        EXPECT_EQ(a, b) << int(alg) << " count " << count << " size " << size;
      }
    }
  }
  // A set-up that fails leaves every page as it was.
  TQDBPageCipher broken(TQDBPassword("pw", TQDBCryptoAlgorithm(9)));
  std::vector<Page> pages = {MakePage(rng), MakePage(rng), MakePage(rng)};
  const std::vector<Page> before = pages;
  std::vector<uint8_t*> ptrs;
  for (Page& p : pages) ptrs.push_back(p.data());
  // The unknown algorithm is accepted at construction and reported only here, with the encryption
  // code 30440 and not the 30446 of a failed page check.
  EXPECT_EQ(CodeOf([&] { broken.EncryptPages(ptrs.data(), ptrs.size(), 4096); }), 30440);
  EXPECT_EQ(pages, before);
}

TEST(TQDBPageCipher, ACipherFailureWhileEncryptingRaisesAndLeavesThePageUntouched) {
  std::mt19937 rng(16);
  const Page plain = MakePage(rng);
  Page p = plain;
  TQDBPageCipher pc(TQDBPassword("pw", TQDBCryptoAlgorithm(9)));
  try {
    pc.EncryptPage(p.data(), p.size());
    FAIL() << "no exception";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30440);
    // The text is searched for a part only, leaving the rest of the message free to vary.
    EXPECT_NE(std::string(e.what()).find("Encrypt page error."), std::string::npos);
  }
  EXPECT_EQ(p, plain);
  EXPECT_EQ(CodeOf([&] { pc.EncryptPage(p.data(), 39); }), 30440);
  EXPECT_EQ(p, plain);
}

TEST(QDBControlBlock, RightPasswordOpensWrongOrEmptyFailsWith30445) {
  std::mt19937 rng(17);
  for (TQDBCryptoAlgorithm alg : kAll) {
    uint8_t random[256], block[256];
    for (auto& b : random) b = uint8_t(rng());
    uint32_t crc = 0;
    // The block is the encrypted form of the 256 random bytes, and crc is taken over them before
    // encryption. A password is checked by decrypting the block and comparing, so neither value
    // contains the password.
    QDBCreateControlBlock(TQDBPassword("open sesame", alg), random, block, crc);
    EXPECT_EQ(crc, QDBCRC32(random, 256)) << int(alg);
    EXPECT_NE(std::memcmp(block, random, 256), 0) << int(alg);

    // The header's algorithm overrides the caller's.
    TQDBPassword right("open sesame", alg == craSquare ? craRijndael_128 : craSquare);
    // right was built with an algorithm that differs from alg in every round, so success depends
    // on the alg argument, and the next line sees it written back.
    EXPECT_NO_THROW(QDBCheckPassword(right, alg, block, crc)) << int(alg);
    EXPECT_EQ(right.CryptoAlgorithm, alg);

    // Letter case and a trailing space count, and an empty password gets the same message as a
    // wrong one.
    for (const char* wrong : {"open sesamE", "", "open sesame "}) {
      TQDBPassword pw(wrong, alg);
      try {
        QDBCheckPassword(pw, alg, block, crc);
        // ADD_FAILURE lets the loop go on to the remaining passwords, where FAIL would leave the
        // test.
        ADD_FAILURE() << int(alg) << " '" << wrong << "': no exception";
      } catch (const EQDBException& e) {
        EXPECT_EQ(e.NativeError(), 30445);
        EXPECT_STREQ(e.what(), "Cannot open database - incorrect password - Native error: 30445");
      }
    }
  }
}

TEST(QDBControlBlock, DamagedBlockCrcOrAlgorithmFailsWith30445) {
  uint8_t random[256], block[256];
  // 31 is odd, so the 256 values are all different, and the block is the same on every run.
  for (int i = 0; i < 256; ++i) random[i] = uint8_t(i * 31 + 7);
  uint32_t crc;
  QDBCreateControlBlock(TQDBPassword("pw", craDES_Triple), random, block, crc);
  TQDBPassword pw("pw", craDES_Triple);
  // 239 is the last byte of the tenth full block and 240 the first of the tail, so damage is tried
  // on both sides of the boundary.
  for (size_t at : {0u, 100u, 239u, 240u, 255u}) {  // 3TDES: 10 blocks of 24, then a 16-byte tail
    uint8_t damaged[256];
    std::memcpy(damaged, block, 256);
    damaged[at] ^= 0x04;
    EXPECT_EQ(CodeOf([&] { QDBCheckPassword(pw, craDES_Triple, damaged, crc); }), 30445) << at;
  }
  EXPECT_EQ(CodeOf([&] { QDBCheckPassword(pw, craDES_Triple, block, crc ^ 1); }), 30445);
  EXPECT_EQ(CodeOf([&] { QDBCheckPassword(pw, craRijndael_128, block, crc); }), 30445);
  // 200 names no algorithm, yet the caller sees the password error and not the table's
  // ECipherException.
  EXPECT_EQ(CodeOf([&] { QDBCheckPassword(pw, 200, block, crc); }), 30445);
  EXPECT_NO_THROW(QDBCheckPassword(pw, craDES_Triple, block, crc));
  // The boolean form changes the caller's algorithm only on a match.
  TQDBPassword other("pw", craSquare);
  // A caller can therefore try a password and still hold its own algorithm when the answer is
  // false.
  EXPECT_FALSE(QDBPasswordMatches(other, craRijndael_128, block, crc));
  EXPECT_EQ(other.CryptoAlgorithm, craSquare);
  EXPECT_TRUE(QDBPasswordMatches(other, craDES_Triple, block, crc));
  EXPECT_EQ(other.CryptoAlgorithm, craDES_Triple);
}

TEST(QDBControlBlock, NewBlocksDrawFreshRandomBytes) {
  const TQDBPassword pw("pw", craRijndael_128);
  uint8_t a[256], b[256];
  uint32_t ca, cb;
  QDBCreateControlBlock(pw, a, ca);
  QDBCreateControlBlock(pw, b, cb);
  // Under one password, equal blocks would mean equal random bytes, so a difference shows that
  // each call drew its own.
  EXPECT_NE(std::memcmp(a, b, 256), 0);
  TQDBPassword check = pw;
  EXPECT_NO_THROW(QDBCheckPassword(check, craRijndael_128, a, ca));
  EXPECT_NO_THROW(QDBCheckPassword(check, craRijndael_128, b, cb));
  // No control block without a password; the output is left alone.
  uint8_t untouched[256] = {};
  // 77 and the zeroed buffer are markers: a write made before the exception would disturb them.
  uint32_t crc = 77;
  EXPECT_THROW(QDBCreateControlBlock(TQDBPassword("", craRijndael_128), untouched, crc), ECipherException);
  EXPECT_EQ(crc, 77u);
  for (uint8_t v : untouched) EXPECT_EQ(v, 0);
}

TEST(TQDBPassword, Utf8PasswordsAreHashedAsWindows1252Bytes) {
  // "é" is one byte (0xE9) in Windows-1252; one trailing line end is dropped.
  EXPECT_EQ(QDBPasswordFromUtf8("caf\xC3\xA9\n", craSquare).Password, "caf\xE9");
  EXPECT_EQ(QDBPasswordFromUtf8("caf\xC3\xA9\r\n", craSquare).Password, "caf\xE9");
  // Only one line end goes, so a password that itself ends in a newline keeps it.
  EXPECT_EQ(QDBPasswordFromUtf8("a\n\n", craSquare).Password, "a\n");
  EXPECT_EQ(QDBPasswordFromUtf8("x", craBlowfish).CryptoAlgorithm, craBlowfish);
  // Two characters outside the code page both become '?', so both open the file.
  const TQDBPassword a = QDBPasswordFromUtf8("\xE4\xB8\x80", craRijndael_128);  // U+4E00
  const TQDBPassword b = QDBPasswordFromUtf8("\xE4\xBA\x8C", craRijndael_128);  // U+4E8C
  // Each three-byte sequence decodes to one character and so to one '?', which makes both
  // passwords the same single byte.
  EXPECT_EQ(a.Password, b.Password);
  uint8_t block[256], random[256] = {1, 2, 3};
  uint32_t crc;
  QDBCreateControlBlock(a, random, block, crc);
  TQDBPassword other = b;
  // The key comes from the converted bytes, so a block made with a opens with b although the typed
  // texts differ.
  EXPECT_NO_THROW(QDBCheckPassword(other, craRijndael_128, block, crc));
}

}  // namespace
