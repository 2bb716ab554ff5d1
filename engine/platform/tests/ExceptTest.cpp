/*
 * Checks message building from the formatter up to the exception texts. Tables of format strings
 * and arguments go through QDBTryFormat, which reports a bad format or argument as an empty result
 * instead of throwing. EQDBException is then compared by its whole text, including the native
 * error suffix, and EQDBEngineError by the text it picks for a result code.
 */
#include <gtest/gtest.h>

#include "QDBExcept.h"

namespace {

struct FormatCase {
  const char* Fmt;
  TQDBFormatArgs Args;
  const char* Expected;  // nullptr: formatting must fail
};

TEST(QDBFormat, FillsDirectivesLikeThePascalFormatter) {
  const FormatCase cases[] = {
      {"%d", {42}, "42"},
      {"%.5d", {7}, "00007"},
      {"%.5d", {-7}, "-00007"},
      {"%5d", {2011}, " 2011"},
      {"%5d", {123456}, "123456"},
      {"%-5d|", {12}, "12   |"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"%x %X", {255, 255}, "ff FF"},
      {"100%%", {}, "100%"},
      {"%.3s", {"abcdef"}, "abc"},
      {"%d", {"text"}, nullptr},
      {"%s", {5}, nullptr},
      {"%d %d", {1}, nullptr},
      {"%q", {1}, nullptr},
      {"trailing %", {}, nullptr},
      {"%d", {1, 2, 3}, "1"},
  };
  // Precision counts digits without the sign, so -7 with "%.5d" gives "-00007", while a width only
  // pads and never cuts. Too few arguments or one of the wrong type fail, but surplus arguments
  // are ignored.
  for (const auto& c : cases) {
    auto r = QDBTryFormat(c.Fmt, c.Args);
    if (c.Expected) {
      ASSERT_TRUE(r.has_value()) << c.Fmt;
      EXPECT_EQ(*r, c.Expected) << c.Fmt;
    } else {
      EXPECT_FALSE(r.has_value()) << c.Fmt;
    }
  }
}

TEST(EQDBException, ComposesPlainAndFormattedMessages) {
  struct Case {
    EQDBException E;
    const char* Message;
    int32_t Code;
  };
  const Case cases[] = {
      {EQDBException(30445, "Cannot open database - incorrect password"),
       "Cannot open database - incorrect password - Native error: 30445", 30445},
      {EQDBException(30382, "Unknown Page Type: (%d)", {13}), "Unknown Page Type: (13) - Native error: 30382", 30382},
      // The two four-digit codes get one blank in the formatted form...
      {EQDBException(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d", {"X", 1, 2}),
       "'NULL' expected (for NOT NULL), but 'X' found at line 1, column 2 - Native error:  2011", 2011},
      // ...and a zero in the plain form.
      {EQDBException(2156, "plain"), "plain - Native error: 02156", 2156},
      {EQDBException(30004, "Memory limit exceeded (Limit = %d bytes)", {"oops"}),
       "Memory limit exceeded (Limit = %d bytes) Arguments are invalid! - Native error: 30004", 30004},
  };
  // When the arguments do not fit, as with "oops" for %d, the unformatted text is kept and marked,
  // so building the exception still yields a message and its code.
  for (const auto& c : cases) {
    EXPECT_STREQ(c.E.what(), c.Message);
    EXPECT_EQ(c.E.NativeError(), c.Code);
  }
}

TEST(EQDBEngineError, UsesTheTableOfRecordOperationTexts) {
  EXPECT_STREQ(EQDBEngineError(-1, "").what(), "QDB Engine Error # -1 Error adding record");
  EXPECT_STREQ(EQDBEngineError(-13, "ignored").what(), "QDB Engine Error # -13 Table is locked");
  // Code -8 shows the text passed in, whereas -13 above ignores it in favour of its fixed text.
  EXPECT_STREQ(EQDBEngineError(-8, "Constraint failed").what(), "QDB Engine Error # -8 Constraint failed");
  // A code outside the table gives an empty message, and the blank after the number stays.
  EQDBEngineError outside(-20, "ignored");
  EXPECT_STREQ(outside.what(), "QDB Engine Error # -20 ");
  EXPECT_EQ(outside.ErrorCode(), -20);
  EXPECT_EQ(outside.ErrorMessage(), "");
  EXPECT_NO_THROW(QDBCheckEngineResult(0));
  EXPECT_THROW(QDBCheckEngineResult(-12), EQDBEngineError);
}

}  // namespace
