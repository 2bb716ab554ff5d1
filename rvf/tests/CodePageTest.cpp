/*
 * Tests the conversions between Windows-1252 bytes, UTF-16 and UTF-8 in both directions. Valid
 * text must come back unchanged, and characters or bytes that cannot be converted must turn into a
 * fixed substitute.
 */
#include <gtest/gtest.h>

#include "RVCodePage.h"

TEST(RVCodePage, Windows1252MapsTheHighControlRangeAndUndefinedBytes) {
  struct Case { unsigned char Byte; char16_t Wide; };
  // Bytes such as 0x81 that Windows-1252 leaves undefined map to the control character of the same
  // value, which keeps the round trip exact.
  const Case cases[] = {{0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
                        {0x90, 0x0090}, {0x9D, 0x009D}, {0x92, 0x2019}, {0x9F, 0x0178}, {0xA0, 0x00A0},
                        {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (const Case& c : cases) {
    EXPECT_EQ(RVAnsiToWide(std::string(1, char(c.Byte))), std::u16string(1, c.Wide)) << int(c.Byte);
    EXPECT_EQ(RVWideToAnsi(std::u16string(1, c.Wide)), std::string(1, char(c.Byte))) << int(c.Byte);
  }
}

TEST(RVCodePage, EveryAnsiByteSurvivesAConversionToUTF16AndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  bool exact = true;
  EXPECT_EQ(RVWideToAnsi(RVAnsiToWide(all), &exact), all);
  EXPECT_TRUE(exact);
}

TEST(RVCodePage, CharactersOutsideWindows1252AreReported) {
  // Starts as true, so the test passes only if the call clears it.
  bool exact = true;
  EXPECT_EQ(RVWideToAnsi(u"a\u0416b", &exact), "a?b");
  EXPECT_FALSE(exact);
  EXPECT_FALSE(RVIsAnsiRepresentable(u"\u0080"));  // C1 0x80 has no byte: 0x80 is the euro sign
  EXPECT_TRUE(RVIsAnsiRepresentable(u"\u20AC\u0081"));
}

TEST(RVCodePage, UTF8HandlesSurrogatePairsAndMalformedInput) {
  const std::u16string wide = u"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(RVWideToUTF8(wide), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(RVUTF8ToWide(RVWideToUTF8(wide)), wide);
  EXPECT_EQ(RVUTF8ToWide("a\xC3"), u"a\uFFFD");          // truncated sequence
  EXPECT_EQ(RVUTF8ToWide("\xC0\x80"), u"\uFFFD");        // overlong
  EXPECT_EQ(RVUTF8ToWide("\xED\xA0\x80x"), u"\uFFFDx");  // encoded surrogate
  // A lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(RVWideToUTF8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
