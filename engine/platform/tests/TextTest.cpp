#include <gtest/gtest.h>

#include "QDBPlatform.h"

namespace {

TEST(CodePage, EveryByteSurvivesTheTripThroughUtf16) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  std::u16string wide = QDBAnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(QDBWideToAnsi(wide), all);
  EXPECT_EQ(QDBUtf8ToAnsi(QDBAnsiToUtf8(all)), all);
}

TEST(CodePage, MapsTheWindows1252RangeAndTheFiveUndefinedBytes) {
  const struct {
    unsigned char Byte;
    char16_t Wide;
  } cases[] = {
      {0x41, u'A'},    {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D},
      {0x8F, 0x008F},  {0x90, 0x0090}, {0x92, 0x2019}, {0x9D, 0x009D}, {0x9F, 0x0178},
      {0xA0, 0x00A0},  {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Byte));
    EXPECT_EQ(QDBAnsiToWide(std::string(1, char(c.Byte))), std::u16string(1, c.Wide));
    EXPECT_EQ(QDBWideToAnsi(std::u16string(1, c.Wide)), std::string(1, char(c.Byte)));
  }
}

TEST(CodePage, CharactersOutsideWindows1252BecomeOneQuestionMarkEach) {
  // U+0080 is a C1 control that 1252 puts the euro sign in place of; the
  // emoji is one character written as a surrogate pair.
  std::u16string wide = u"a\u0080b\u0100\u4E2D\U0001F600c";
  EXPECT_EQ(QDBWideToAnsi(wide), "a?b???c");
  EXPECT_EQ(QDBWideToAnsi(std::u16string(u"x\0y", 3)), std::string("x\0y", 3));
}

TEST(Utf8, DecodesValidTextIncludingSupplementaryCharacters) {
  EXPECT_EQ(QDBUtf8ToWide("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"A\u00E9\u20AC\U0001F600");
  EXPECT_EQ(QDBWideToUtf8(u"A\u00E9\u20AC\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(QDBAnsiToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(QDBUtf8ToAnsi("\xE2\x82\xAC\xE4\xB8\xAD"), "\x80?");
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
  const struct {
    const char* In;
    std::u16string Out;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},                       // byte that never starts a sequence
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong NUL
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // truncated at the end
      {"\xE2\x82" "A", u"\uFFFDA"},                       // truncated before ASCII
      {"\x80\xBF", u"\uFFFD\uFFFD"},                      // stray continuation bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(QDBUtf8ToWide(c.In), c.Out);
  }
  // An unpaired surrogate cannot be written in UTF-8.
  EXPECT_EQ(QDBWideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
