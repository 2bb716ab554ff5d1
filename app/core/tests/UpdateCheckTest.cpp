/*
 * Checks the decisions behind an update check, without any network: whether one is due, what a
 * fetched version text means and which address it comes from. The date conversions, which the due
 * rule and the settings rely on, are tested here too.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "QBDateText.h"
#include "QBUpdateCheck.h"

// Period 1 is due at any time, 2 once the last check is a day old, 3 after more than 30 days, and
// other values never. A last check later than today is not due for period 2.
TEST(UpdateCheck, DueByPeriod) {
  const double today = EncodeDate(2027, 1, 1);
  struct {
    int32_t Period;
    double Last;
    bool Due;
  } cases[] = {
      {0, 0, false},          {1, today, true},        {2, today, false},      {2, today - 1, true},
      {3, today - 30, false}, {3, today - 31, true},   {3, today, false},      {4, 0, false},
      {-1, 0, false},         {2, today + 0.5, false},
  };
  for (auto& c : cases) EXPECT_EQ(IsUpdateCheckDue(c.Period, c.Last, today), c.Due) << c.Period << " " << c.Last;
}

// Section names and the letter case of the key don't matter, but "CurrentX" is another key. A
// value that isn't a plain number fails instead of counting as up to date.
TEST(UpdateCheck, VersionFileOutcomes) {
  struct {
    const char* Text;
    TQBUpdateOutcome Outcome;
  } cases[] = {
      {"[Version]\r\nCurrent=1.05\r\n", uoUpToDate},
      {"[Version]\nCurrent=1.10\n", uoNewer},
      {"current = 2\n", uoNewer},
      {"[Other]\nCurrentX=9\nCURRENT=1.04\n", uoUpToDate},
      {"Current=1.05\nCurrent=9\n", uoUpToDate},  // the first line counts
      {"Current=one\n", uoFailed},
      {"Current=1,10\n", uoFailed},
      {"Current=\n", uoFailed},
      {"<html>not found</html>", uoFailed},
      {"", uoFailed},
  };
  for (auto& c : cases) EXPECT_EQ(EvaluateVersionFile(c.Text), c.Outcome) << c.Text;
  // The separator of the file is '.' whatever the locale says.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_EQ(EvaluateVersionFile("Current=1.10"), uoNewer);
    std::setlocale(LC_NUMERIC, "C");
  }
}

TEST(UpdateCheck, AddressFromSetting) {
  EXPECT_EQ(VersionFileUrl("www.quirebook.example"), "http://www.quirebook.example/qbk_version.ini");
  EXPECT_EQ(VersionFileUrl("127.0.0.1:8080"), "http://127.0.0.1:8080/qbk_version.ini");
  // A bad address gives an empty string, not an exception.
  for (const char* bad : {"", "evil.example/path?", "user@host", "-x", "host:0", "host:99999", "a b"})
    EXPECT_EQ(VersionFileUrl(bad), "") << bad;
  EXPECT_EQ(NewVersionMessage("www.quirebook.example"), "There are new version on www.quirebook.example");
}

TEST(DateText, RoundTripsInLocalePatterns) {
  const double d = EncodeDate(2027, 3, 9);
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  struct {
    const char* Pattern;
    const char* Text;
  } cases[] = {{"%m/%d/%Y", "03/09/2027"}, {"%d.%m.%Y", "09.03.2027"}, {"%Y-%m-%d", "2027-03-09"}};
  for (auto& c : cases) {
    EXPECT_EQ(DateToText(d, c.Pattern), c.Text);
    double back = -1;
    ASSERT_TRUE(TextToDate(c.Text, c.Pattern, back)) << c.Text;
    EXPECT_EQ(back, d);
  }
  double v = -1;
  // A two-digit year is accepted, and noon adds half a day.
  EXPECT_TRUE(TextToDate("9.3.27 12:00", "%d.%m.%Y", v));
  EXPECT_DOUBLE_EQ(v, d + 0.5);
  // The 31st of February fits the pattern but is still refused, as is text left over after the
  // date.
  for (const char* bad : {"", "hello", "31.02.2027", "09.13.2027", "09.03.2027 25:00", "09.03.2027 x"})
    EXPECT_FALSE(TextToDate(bad, "%d.%m.%Y", v)) << bad;
  int y, m, dd;
  DecodeDate(d, y, m, dd);
  EXPECT_EQ(y * 10000 + m * 100 + dd, 20270309);
}
