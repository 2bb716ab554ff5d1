// String formats and the protection chain.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "QDBCipher.h"
#include "QDBDecUtil.h"
#include "QDBPlatform.h"

namespace {

// A row is read in both directions: Bytes must encode to Text, and Text must decode back to Bytes.
struct FormatCase {
  TStringFormatCode Format;
  std::string Bytes;
  std::string Text;
};

TEST(TStringFormat, EncodesPublishedExamples) {
  // Rows with zero bytes pass an explicit length, since a plain literal would end at the first
  // zero. "Cat" splits into the 6-bit values 16, 54, 5, 52; uuencode adds 32 to each, giving 0V%T,
  // and the length 3 becomes '#' (35). xxencode looks the same values up in its own alphabet.
  const FormatCase cases[] = {
      {fmtHEX, std::string("\x00\x1F\xAB\xFF", 4), "001FABFF"},
      {fmtHEXL, std::string("\x00\x1F\xAB\xFF", 4), "001fabff"},
      // RFC 4648 section 10
      {fmtMIME64, "", ""},
      {fmtMIME64, "f", "Zg=="},
      {fmtMIME64, "fo", "Zm8="},
      {fmtMIME64, "foo", "Zm9v"},
      {fmtMIME64, "foob", "Zm9vYg=="},
      {fmtMIME64, "fooba", "Zm9vYmE="},
      {fmtMIME64, "foobar", "Zm9vYmFy"},
      // uuencode and xxencode of "Cat": one line, length character first
      {fmtUU, "Cat", "#0V%T"},
      {fmtXX, "Cat", "1Eq3o"},
      {fmtUU, "", ""},
      {fmtCOPY, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToFormat(c.Bytes.data(), c.Bytes.size(), c.Format), c.Text) << c.Text;
    EXPECT_EQ(FormatToStr(c.Text, c.Format), c.Bytes) << c.Text;
    EXPECT_TRUE(IsValidFormat(c.Text, c.Format)) << c.Text;
  }
}

TEST(TStringFormat, RoundTripsRandomBytesOfEveryLength) {
  std::mt19937 rng(8);
  for (TStringFormatCode f : {fmtHEX, fmtHEXL, fmtMIME64, fmtUU, fmtXX}) {
    // 1, 2 and 3 cover the possible remainders of a 3-byte group; 44 to 46 and 90, 91 sit around
    // the 45-byte line limit of uuencode.
    for (size_t len : {1u, 2u, 3u, 44u, 45u, 46u, 90u, 91u, 200u}) {
      std::string b(len, '\0');
      for (auto& ch : b) ch = char(rng());
      const std::string t = StrToFormat(b.data(), b.size(), f);
      EXPECT_EQ(FormatToStr(t, f), b) << StringFormat(f).Name() << " " << len;
    }
  }
  // 46 bytes make two uu lines: 45 bytes, then one, joined by CR LF.
  const std::string b(46, 'x');
  const std::string uu = StrToFormat(b.data(), b.size(), fmtUU);
  ASSERT_NE(uu.find("\r\n"), std::string::npos);
  EXPECT_EQ(uu[0], 'M');  // 32 + 45
  // Skips the CR LF to reach the second line's length character: 32 + 1 is '!'.
  EXPECT_EQ(uu.substr(uu.find("\r\n") + 2, 1), "!");
}

TEST(TStringFormat, AcceptsCommonVariantsWhenDecoding) {
  EXPECT_EQ(FormatToStr("abCD", fmtHEX), "\xAB\xCD");
  // A line break inside the text is skipped, not treated as a bad character.
  EXPECT_EQ(FormatToStr("Zm9v\r\nYmFy", fmtMIME64), "foobar");
  EXPECT_EQ(FormatToStr("#0V%T\n", fmtUU), "Cat");
  // ' ' and '`' both stand for zero in uuencode.
  EXPECT_EQ(FormatToStr("!    ", fmtUU), std::string(1, '\0'));
  // The length character says one byte, so of the three zero bytes the group decodes to, two are
  // dropped.
  EXPECT_EQ(FormatToStr("!````", fmtUU), std::string(1, '\0'));
}

TEST(TStringFormat, InvalidTextRaisesEStringFormat) {
  // The bad inputs cover odd length, foreign characters, short groups, misplaced or surplus
  // padding and text past the stated length. "Zh==" fails because h is 33, which leaves a 1 in the
  // bits that padding discards; the valid "Zg==" has 32 there.
  const std::pair<TStringFormatCode, const char*> bad[] = {
      {fmtHEX, "ABC"},      {fmtHEX, "G0"},    {fmtMIME64, "Zm9"},  {fmtMIME64, "Zm=v"},
      {fmtMIME64, "Z*=="},  {fmtMIME64, "Zh=="},  // data bits left in a padded group
      {fmtMIME64, "Zg==="}, {fmtUU, "#0V%"},  {fmtUU, "#0V%T~"}, {fmtXX, "1EJ3*"},
  };
  for (auto [f, text] : bad) {
    EXPECT_THROW(FormatToStr(text, f), EStringFormat) << text;
    // The same input must yield a plain false here, so callers can test text without handling an
    // exception.
    EXPECT_FALSE(IsValidFormat(text, f)) << text;
  }
  EXPECT_THROW(StringFormat(TStringFormatCode(99)), EStringFormat);
}

TEST(THash, DigestStrUsesTheChosenFormat) {
  auto h = THash_MD4::Create();
  h->Calc("abc", 3);
  // Done finishes the digest and has to come before it is read; both formats then show the same 16
  // bytes.
  h->Done();
  EXPECT_EQ(h->DigestStr(fmtHEX), "A448017AAF21D8525FC10AE87AA6729D");
  EXPECT_EQ(h->DigestStr(fmtMIME64), "pEgBeq8h2FJfwQroeqZynQ==");
}

TEST(THash, StreamAndFileHelpersHashWhatTheyRead) {
  const std::string abc = "abc";
  std::istringstream all("abc"), part("abcdef");
  EXPECT_EQ(THash::CalcStream(THash_MD4::Create, all, -1, fmtHEXL), "a448017aaf21d8525fc10ae87aa6729d");
  // A size of -1 reads to the end of the stream, while 3 stops after "abc" and ignores the rest,
  // so both digests match.
  EXPECT_EQ(THash::CalcStream(THash_MD4::Create, part, 3, fmtHEXL), "a448017aaf21d8525fc10ae87aa6729d");

  TQDBFileSystem& fs = QDBFileSystem();
  // Clock and random number keep runs that share the temp directory from colliding on a name.
  const std::string name = QDBTempDir() + "/qdb_hash_test_" + std::to_string(QDBMonotonicMs()) + "_" +
                           std::to_string(QDBRandom(1000000));
  const std::string data(200000, 'a');  // more than one read buffer
  TQDBFileHandle h;
  ASSERT_EQ(fs.CreateFile(name, false, h), 0);
  ASSERT_EQ(fs.WriteAt(h, data.data(), data.size(), 0), 0);
  // Closed before hashing, because CalcFile opens the file by name.
  ASSERT_EQ(fs.CloseFile(h), 0);
  EXPECT_EQ(THash::CalcFile(THash_RipeMD128::Create, name), THash::CalcString(THash_RipeMD128::Create, data));
  fs.DeleteFile(name);
  // The file has just been deleted, so this checks that a missing file raises instead of giving
  // the digest of empty input.
  EXPECT_THROW(THash::CalcFile(THash_RipeMD128::Create, name), ECipherException);
}

// A protection that records what passes through it.
class TRecorder : public TProtection {
public:
  using TProtection::TProtection;
  // Holds the latest buffer alone, since each CodeBuf overwrites it.
  std::string Seen;
  int Inits = 0, Dones = 0;
  void CodeInit(TPAction a) override {
    ++Inits;
    TProtection::CodeInit(a);
  }
  void CodeBuf(void* b, size_t n, TPAction a) override {
    // Copied before the base class runs, so it shows the data as it arrived at this link.
    Seen.assign(static_cast<char*>(b), n);
    TProtection::CodeBuf(b, n, a);
  }
  void CodeDone(TPAction a) override {
    ++Dones;
    TProtection::CodeDone(a);
  }
};

TEST(TProtection, EncodingPassesDownTheChainFirstDecodingLast) {
  auto rec = std::make_shared<TRecorder>();
  // The recorder hangs below the cipher, so calls on the cipher reach it through the chain.
  TCipher_Rijndael c("key", rec);
  const std::string plain = "protected text";
  std::string buf = plain;
  c.CodeInit(paEncode);
  c.CodeBuf(buf.data(), buf.size(), paEncode);
  c.CodeDone(paEncode);
  EXPECT_EQ(rec->Seen, plain);  // the chain saw the plaintext
  EXPECT_NE(buf, plain);
  EXPECT_EQ(rec->Inits, 1);
  EXPECT_EQ(rec->Dones, 1);
  c.CodeInit(paDecode);
  c.CodeBuf(buf.data(), buf.size(), paDecode);
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(rec->Seen, plain);  // ... and gets it back after decryption

  // An action outside FActions is only passed on.
  c.SetActions(TPActions{paDecode});
  std::string untouched = plain;
  c.CodeBuf(untouched.data(), untouched.size(), paEncode);
  EXPECT_EQ(untouched, plain);
}

TEST(TProtection, WipeScramblesTheChainRegister) {
  TCipher_Rijndael c("key");
  // Copied into a string, because Feedback points at the live register that the wipe is about to
  // change.
  const std::string before(reinterpret_cast<const char*>(c.Feedback()), 16);
  char dummy[1] = {};
  // The length is zero, so the change comes from the wipe action itself and not from coded data.
  c.CodeBuf(dummy, 0, paWipe);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(c.Feedback()), 16), before);
}

TEST(TProtection, HashCalcActionHashesTheBuffer) {
  auto h = std::make_shared<THash_RipeMD128>();
  std::string data = "abc";
  // The hash is driven through the protection interface: init starts it, each buffer is added, and
  // done completes the digest read below.
  h->CodeInit(paCalc);
  h->CodeBuf(data.data(), data.size(), paCalc);
  h->CodeDone(paCalc);
  EXPECT_EQ(h->DigestStr(fmtHEXL), "c14a12199c66e4ba84636b0f69144c77");
}

TEST(TProtection, CircularChainIsRejected) {
  auto a = std::make_shared<TRecorder>();
  auto b = std::make_shared<TRecorder>(a);
  auto c = std::make_shared<TRecorder>(b);
  try {
    // The links already run c to b to a, so this one would close a loop, and a call handed down
    // the chain would never reach an end.
    a->SetProtection(c);
    FAIL() << "no exception";
  } catch (const EProtection& e) {
    EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
  }
  // A refused link must leave the object as it was, here with no protection at all.
  EXPECT_EQ(a->Protection(), nullptr);
  // The shortest loop, an object protecting itself, is refused as well.
  EXPECT_THROW(a->SetProtection(a), EProtection);
  EXPECT_NO_THROW(a->SetProtection(std::make_shared<TRecorder>()));
}

}  // namespace
