#include <gtest/gtest.h>

#include "QDBDateFormat.h"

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
  int32_t day;
  EXPECT_FALSE(QDBEncodeDayNumber(2001, 2, 29, day));
  EXPECT_FALSE(QDBEncodeDayNumber(0, 1, 1, day));
  EXPECT_FALSE(QDBEncodeDayNumber(2001, 13, 1, day));
  EXPECT_EQ(QDBDayOfWeek(1), 1);          // a Monday
  EXPECT_EQ(QDBDayOfWeek(734629), 7);     // 2012-05-06 was a Sunday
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
  EXPECT_EQ(fs.FormatTime(0), u"00:00:00");
  EXPECT_EQ(fs.FormatTime(49510000), u"13:45:10");
  EXPECT_EQ(fs.FormatDateTime(kQDBNoDate, 0), u"");
  EXPECT_EQ(fs.FormatPattern(u"EEEE d MMMM yy, h:mm a 'at' SSS", 734629, 49510123),
            u"Sunday 6 May 12, 1:45 PM at 123");
  int32_t day = 0, ms = -1;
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
  EXPECT_TRUE(fs.ParseDate(u"6 may 2012", day));
  EXPECT_EQ(day, 734629);
  EXPECT_TRUE(fs.ParseDate(u"6 MAY 12", day));
  EXPECT_EQ(day, 734629);
  EXPECT_TRUE(fs.ParseTime(u"12:00:00 AM", ms));
  EXPECT_EQ(ms, 0);
  EXPECT_TRUE(fs.ParseTime(u"1:45:10 pm", ms));
  EXPECT_EQ(ms, 49510000);
  EXPECT_FALSE(fs.ParseTime(u"13:45:10 PM", ms));
}

TEST(QDBDateFormat, FloatTextUsesTheDecimalSeparator) {
  TQDBFormatSettings fs;
  fs.DecimalSeparator = u',';
  EXPECT_EQ(fs.FormatFloat(1.5, 15), u"1,5");
  EXPECT_EQ(fs.FormatFloat(1e-7, 15), u"1E-7");
  EXPECT_EQ(fs.FormatFloat(-0.0, 15), u"-0");
  double v;
  EXPECT_TRUE(fs.ParseFloat(u" 2,25 ", v));
  EXPECT_EQ(v, 2.25);
  EXPECT_FALSE(fs.ParseFloat(u"2.25", v));
  EXPECT_TRUE(fs.ParseFloat(u"+1E3", v));
  EXPECT_EQ(v, 1000);
  EXPECT_FALSE(fs.ParseFloat(u"", v));
  EXPECT_FALSE(fs.ParseFloat(u"1,5x", v));
}

TEST(QDBDateFormat, LocaleSettingsComeFromICU) {
  const TQDBFormatSettings de = TQDBFormatSettings::FromLocale("de_DE");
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
  EXPECT_LT(en.Compare(u"apple", u"Banana"), 0);
  EXPECT_LT(en.Compare(u"\u00E9t\u00E9", u"ete2"), 0);
  EXPECT_EQ(en.Compare(u"abc", u"ABC", true), 0);
  EXPECT_NE(en.Compare(u"abc", u"ABC", false), 0);
}

}  // namespace
