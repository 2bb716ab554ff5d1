/*
 * Pins how dates, times, floats and display text are turned into strings and back, using fixed
 * expected results. Most cases share one moment, day number 734629 (Sunday 2012-05-06) with
 * 49510000 ms (13:45:10), so formatting and parsing can be held against each other.
 * TQDBFormatSettings works on day numbers and milliseconds, whereas TDateFormater works on a
 * double whose whole part counts days from kQDBDateDelta; HostDate converts between the two.
 * TDateFormater receives no settings object, so tests that need known names or sizes call
 * QDBSetFormatSettings first.
 */
#include <gtest/gtest.h>

#include "QDBDateFormat.h"
#include "QDBExcept.h"
#include "QDBVariant.h"

namespace {

TEST(QDBDateFormat, DayNumbersCountFromYearOne) {
  struct Case {
    int32_t Y;
    int M, D;
    int32_t Day;
  };
  const Case cases[] = {{1, 1, 1, 1},          {1899, 12, 30, kQDBDateDelta}, {1970, 1, 1, 719163},
                        {2012, 5, 6, 734629},  {2000, 2, 29, 730179},         {9999, 12, 31, kQDBMaxDayNumber}};
  for (const auto& c : cases) {
    int32_t day = 0;
    ASSERT_TRUE(QDBEncodeDayNumber(c.Y, c.M, c.D, day));
    EXPECT_EQ(day, c.Day);
    int32_t y;
    int m, d;
    QDBDecodeDayNumber(c.Day, y, m, d);
    EXPECT_EQ(y, c.Y);
    EXPECT_EQ(m, c.M);
    EXPECT_EQ(d, c.D);
  }
  // Impossible dates are reported by a false return, not by an exception: 2001 is no leap year,
  // year 0 lies before the first day number, and there is no month 13.
  int32_t day;
  EXPECT_FALSE(QDBEncodeDayNumber(2001, 2, 29, day));
  EXPECT_FALSE(QDBEncodeDayNumber(0, 1, 1, day));
  EXPECT_FALSE(QDBEncodeDayNumber(2001, 13, 1, day));
  EXPECT_EQ(QDBDayOfWeek(1), 1);          // a Monday
  EXPECT_EQ(QDBDayOfWeek(734629), 7);     // 2012-05-06 was a Sunday
  // 2012 is a leap year, so 6 May is day 31 + 29 + 31 + 30 + 6 = 127.
  EXPECT_EQ(QDBDayOfYear(734629), 127);
  int32_t y;
  int m, d;
  QDBDecodeDayNumber(kQDBNoDate, y, m, d);  // decodes without failing
  EXPECT_LT(y, 0);
}

TEST(QDBDateFormat, InvariantFormsAndLenientParsing) {
  const TQDBFormatSettings fs;
  EXPECT_EQ(fs.FormatDate(734629), u"2012-05-06");
  EXPECT_EQ(fs.FormatDate(kQDBNoDate), u"");
  // The time argument is milliseconds since midnight: 49510000 = 13 * 3600000 + 45 * 60000 + 10 *
  // 1000.
  EXPECT_EQ(fs.FormatTime(0), u"00:00:00");
  EXPECT_EQ(fs.FormatTime(49510000), u"13:45:10");
  EXPECT_EQ(fs.FormatDateTime(kQDBNoDate, 0), u"");
  // Text in single quotes is copied as it stands, so the a in 'at' is not taken for the AM/PM
  // field. Hour 13 gives 1 under h, and SSS shows the 123 ms left after the whole seconds.
  EXPECT_EQ(fs.FormatPattern(u"EEEE d MMMM yy, h:mm a 'at' SSS", 734629, 49510123),
            u"Sunday 6 May 12, 1:45 PM at 123");
  int32_t day = 0, ms = -1;
  // Parsing forgives missing leading zeros, outer blanks and a slash in place of the dash, but it
  // still wants all three parts and a day that exists.
  EXPECT_TRUE(fs.ParseDate(u"2012-5-6", day));
  EXPECT_EQ(day, 734629);
  EXPECT_TRUE(fs.ParseDate(u" 2012/05/06 ", day));
  EXPECT_FALSE(fs.ParseDate(u"2012-02-30", day));
  EXPECT_FALSE(fs.ParseDate(u"2012-05", day));
  EXPECT_TRUE(fs.ParseTime(u"13:45", ms));
  EXPECT_EQ(ms, 49500000);
  EXPECT_FALSE(fs.ParseTime(u"13:60:00", ms));
  EXPECT_TRUE(fs.ParseDateTime(u"2012-05-06 1:02:03", day, ms));
  EXPECT_EQ(ms, 3723000);
  // A missing time part is written as midnight. ms still holds 3723000 (1:02:03) from the call
  // before, so the 0 shows that it was overwritten.
  EXPECT_TRUE(fs.ParseDateTime(u"2012-05-06", day, ms));
  EXPECT_EQ(ms, 0);
}

TEST(QDBDateFormat, TwelveHourPatternsAndMonthNames) {
  TQDBFormatSettings fs;
  fs.ShortDateFormat = u"d MMM yyyy";
  fs.LongTimeFormat = u"h:mm:ss a";
  EXPECT_EQ(fs.FormatDate(734629), u"6 May 2012");
  EXPECT_EQ(fs.FormatTime(0), u"12:00:00 AM");
  EXPECT_EQ(fs.FormatTime(49510000), u"1:45:10 PM");
  int32_t day, ms;
  // Month names match in any case, and the two-digit year 12 is read as 2012 although the pattern
  // says yyyy.
  EXPECT_TRUE(fs.ParseDate(u"6 may 2012", day));
  EXPECT_EQ(day, 734629);
  EXPECT_TRUE(fs.ParseDate(u"6 MAY 12", day));
  EXPECT_EQ(day, 734629);
  EXPECT_TRUE(fs.ParseTime(u"12:00:00 AM", ms));
  EXPECT_EQ(ms, 0);
  EXPECT_TRUE(fs.ParseTime(u"1:45:10 pm", ms));
  EXPECT_EQ(ms, 49510000);
  // With an AM/PM pattern the hour has to fit a 12-hour clock, so 13 PM is refused rather than
  // read as 13:45:10.
  EXPECT_FALSE(fs.ParseTime(u"13:45:10 PM", ms));
}

TEST(QDBDateFormat, FloatTextUsesTheDecimalSeparator) {
  TQDBFormatSettings fs;
  fs.DecimalSeparator = u',';
  EXPECT_EQ(fs.FormatFloat(1.5, 15), u"1,5");
  EXPECT_EQ(fs.FormatFloat(1e-7, 15), u"1E-7");
  // The sign of negative zero is kept in the text.
  EXPECT_EQ(fs.FormatFloat(-0.0, 15), u"-0");
  double v;
  EXPECT_TRUE(fs.ParseFloat(u" 2,25 ", v));
  EXPECT_EQ(v, 2.25);
  // Once the separator is a comma, a point is not accepted as a second choice.
  EXPECT_FALSE(fs.ParseFloat(u"2.25", v));
  EXPECT_TRUE(fs.ParseFloat(u"+1E3", v));
  EXPECT_EQ(v, 1000);
  EXPECT_FALSE(fs.ParseFloat(u"", v));
  EXPECT_FALSE(fs.ParseFloat(u"1,5x", v));
}

TEST(QDBDateFormat, LocaleSettingsComeFromICU) {
  const TQDBFormatSettings de = TQDBFormatSettings::FromLocale("de_DE");
  // Name arrays start at zero: month index 2 is March and day index 0 is Sunday.
  EXPECT_EQ(de.DecimalSeparator, u',');
  EXPECT_EQ(de.LongMonthNames[2], u"M\u00E4rz");
  EXPECT_EQ(de.LongDayNames[0], u"Sonntag");
  // A 2-digit year pattern is widened, so dates keep their century.
  EXPECT_NE(de.ShortDateFormat.find(u"yyyy"), std::u16string::npos);
  const std::u16string text = de.FormatDate(734629);
  int32_t day = 0;
  ASSERT_TRUE(de.ParseDate(text, day));
  EXPECT_EQ(day, 734629);
  int32_t ms = 0;
  // The round trip works only if the locale's time pattern shows seconds; without them 13:45:10
  // would come back as 49500000.
  ASSERT_TRUE(de.ParseTime(de.FormatTime(49510000), ms));
  EXPECT_EQ(ms, 49510000);

  const TQDBFormatSettings us = TQDBFormatSettings::FromLocale("en_US");
  EXPECT_EQ(us.DecimalSeparator, u'.');
  ASSERT_TRUE(us.ParseDate(us.FormatDate(734629), day));
  EXPECT_EQ(day, 734629);
  ASSERT_TRUE(us.ParseTime(us.FormatTime(49510000), ms));
  EXPECT_EQ(ms, 49510000);
}

TEST(QDBDateFormat, DisplayCollatorOrdersForPeople) {
  const TQDBDisplayCollator en("en_US");
  // Plain code unit order would put B (0x42) before a (0x61). The next line shows that accents
  // weigh less than length: the extra 2 decides before the accents do.
  EXPECT_LT(en.Compare(u"apple", u"Banana"), 0);
  EXPECT_LT(en.Compare(u"\u00E9t\u00E9", u"ete2"), 0);
  EXPECT_EQ(en.Compare(u"abc", u"ABC", true), 0);
  EXPECT_NE(en.Compare(u"abc", u"ABC", false), 0);
}

}  // namespace

namespace {

// Gives the double TDateFormater uses: 2012-05-06 13:45:10 is 734629 - 693594 = 41035 days plus
// 49510000 / 86400000, about 41035.573. An impossible date fails the calling test but does not
// stop it.
double HostDate(int32_t y, int m, int d, int32_t ms = 0) {
  int32_t day = 0;
  EXPECT_TRUE(QDBEncodeDayNumber(y, m, d, day));
  return double(day - kQDBDateDelta) + double(ms) / kQDBMSecsPerDay;
}

TEST(TDateFormater, ParsesModelsIntoTokens) {
  // Keywords match in any case while the token keeps its spelling, as in Mm. Quoted text and the
  // blank after it share one token, and a quoted q is text where a bare Q is the quarter.
  const TDateFormater f("dd.Mm.yyyy 'at' HH24:nn \"q\"Q");
  const std::vector<std::string> expected = {
      "0 <dfDD> = 'dd'",   "1 <dfText> = '.'",  "2 <dfMM> = 'Mm'",    "3 <dfText> = '.'", "4 <dfYYYY> = 'yyyy'",
      "5 <dfText> = ' '",  "6 <dfText> = 'at '", "7 <dfHH24> = 'HH24'", "8 <dfText> = ':'", "9 <dfNN> = 'nn'",
      "10 <dfText> = ' '", "11 <dfText> = 'q'", "12 <dfQ> = 'Q'"};
  EXPECT_EQ(f.DebugGetTotenList(), expected);
  // The longest name wins: MONTH over MON over M, DDD over DD over D.
  const TDateFormater g("MONTHMONDDDDAYDYDWHH12H12AMPMYEAR");
  // The model has no separators, so the split rests on the longest match alone: DDDDAY becomes DDD
  // and DAY.
  std::vector<TDateFormatType> types;
  for (const auto& t : g.DateFormat()) types.push_back(t.TokenType);
  EXPECT_EQ(types, (std::vector<TDateFormatType>{dfMONTH, dfMON, dfDDD, dfDAY, dfDY, dfDW, dfHH12, dfH12, dfAMPM,
                                                 dfYEAR}));
}

TEST(TDateFormater, ToStringFillsEveryToken) {
  QDBSetFormatSettings(TQDBFormatSettings::Invariant());
  const double dt = HostDate(2012, 5, 6, 49510000);  // Sunday 13:45:10
  struct Case {
    const char* Model;
    const char* Text;
  };
  // DDD is the short day name here, while DY is the day of the year and DW the weekday number with
  // Sunday as 7. HH and H without a suffix use the 12-hour clock, so 13:45 prints as 01 and 1.
  const Case cases[] = {
      {"DD.MM.YYYY", "06.05.2012"},
      {"D.M.YY", "6.5.12"},
      {"YEAR Q RM", "2012 2 V"},
      {"MONTH MON", "May May"},
      {"DAY DDD DY DW", "Sunday Sun 127 7"},
      {"HH24:NN:SS", "13:45:10"},
      {"H24 H12 HH12 HH H", "13 1 01 01 1"},
      {"N S AMPM", "45 10 PM"},
      {"'YYYY' \"DD\"", "YYYY DD"},
  };
  for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.Model).ToString(dt), c.Text) << c.Model;
  // Noon and midnight are 12 on a 12-hour clock.
  EXPECT_EQ(TDateFormater("HH12 AMPM").ToString(HostDate(2012, 5, 6, 0)), "12 AM");
  EXPECT_EQ(TDateFormater("H AMPM").ToString(HostDate(2012, 5, 6, 43200000)), "12 PM");
}

TEST(TDateFormater, ToDateReadsAlongTheModel) {
  EXPECT_DOUBLE_EQ(TDateFormater("DD.MM.YYYY").ToDate("06.05.2012"), HostDate(2012, 5, 6));
  EXPECT_DOUBLE_EQ(TDateFormater("YY").ToDate("29"), TDateFormater("YYYY").ToDate("2029"));
  // Two-digit years turn over between 29 and 30: 29 is read as 2029, 30 as 1930.
  EXPECT_DOUBLE_EQ(TDateFormater("YY-MM-DD").ToDate("29-01-01"), HostDate(2029, 1, 1));
  EXPECT_DOUBLE_EQ(TDateFormater("YY-MM-DD").ToDate("30-01-01"), HostDate(1930, 1, 1));
  EXPECT_DOUBLE_EQ(TDateFormater("D/M/YYYY").ToDate("6/5/2012"), HostDate(2012, 5, 6));
  // D and M take a second digit when there is one, so the same model reads both 6/5 and 16/11.
  EXPECT_DOUBLE_EQ(TDateFormater("D/M/YYYY").ToDate("16/11/2012"), HostDate(2012, 11, 16));
  EXPECT_DOUBLE_EQ(TDateFormater("YYYY-MM-DD HH24:NN:SS").ToDate("2012-05-06 13:45:10"),
                   HostDate(2012, 5, 6, 49510000));
  EXPECT_DOUBLE_EQ(TDateFormater("HH:NN AMPM").ToDate("01:45 pm"), double(13 * 60 + 45) / 1440);
  EXPECT_DOUBLE_EQ(TDateFormater("HH:NN AMPM").ToDate("12:30 AM"), 30.0 / 1440);
  EXPECT_DOUBLE_EQ(TDateFormater("HH:NN AMPM").ToDate("12:30 PM"), 750.0 / 1440);
  EXPECT_DOUBLE_EQ(TDateFormater("H").ToDate("5"), 5.0 / 24);
  // Without a full date the date part is the host zero, 1899-12-30.
  EXPECT_DOUBLE_EQ(TDateFormater("HH24:NN").ToDate("06:00"), 0.25);
  EXPECT_DOUBLE_EQ(TDateFormater("DAY DD.MM.YYYY").ToDate("Sun 06.05.2012"), HostDate(2012, 5, 6));
  try {
    TDateFormater("HH AMPM").ToDate("01 XM");
    // Without this line a call that throws nothing would let the test pass.
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30129);
    EXPECT_NE(std::string(e.what()).find("AM/PM word expected, but 'XM' found"), std::string::npos);
  }
  EXPECT_THROW(TDateFormater("DD.MM.YYYY").ToDate("06.05.20"), EConvertError);
  EXPECT_THROW(TDateFormater("DD.MM.YYYY").ToDate("31.02.2012"), EConvertError);
  EXPECT_THROW(TDateFormater("HH24").ToDate("25"), EConvertError);
}

TEST(TDateFormater, SizeAndDataType) {
  QDBSetFormatSettings(TQDBFormatSettings::Invariant());
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetStringMaxSize(), 10);
  // The terms follow the model from left to right: DAY, the comma and blank, MONTH, blank, Q,
  // blank, RM (VIII is the longest numeral), blank and the quoted x, 32 in all.
  EXPECT_EQ(TDateFormater("DAY, MONTH Q RM 'x'").GetStringMaxSize(), 12 + 2 + 9 + 1 + 1 + 1 + 4 + 1 + 1);
  EXPECT_EQ(TDateFormater("DY").GetStringMaxSize(), 3);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetDataType(), aftDate);
  EXPECT_EQ(TDateFormater("HH24:NN AMPM").GetDataType(), aftTime);
  EXPECT_EQ(TDateFormater("YYYY HH24").GetDataType(), aftDateTime);
}

}  // namespace
