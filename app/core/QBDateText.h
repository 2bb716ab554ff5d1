// QBDateText: dates as days since 30 December 1899 (the stored form of
// CheckLast) and their text in the user's locale.
//
// The text follows the date pattern of the C library's current LC_TIME
// locale (nl_langinfo D_FMT) with the year always in four digits; a
// pattern with other conversions than day, month and year falls back to
// year-month-day. Only whole days are written (the time of midnight is
// left out); reading accepts a time "hh:mm[:ss]" after the date and adds
// it as the fraction of the day.
//
// Thread safety: safe for concurrent use while nobody changes the locale.
#pragma once

#include <string>

// The day number of a civil date (1899-12-30 is 0).
double EncodeDate(int aYear, int aMonth, int aDay);
void DecodeDate(double aDate, int& aYear, int& aMonth, int& aDay);
// Today's local date, without a time part.
double TodayDate();

// The date pattern in force, as strftime-style text (for example
// "%m/%d/%Y" or "%d.%m.%Y").
std::string LocaleDatePattern();
std::string DateToText(double aDate);
std::string DateToText(double aDate, const std::string& aPattern);
// False (and aDate untouched) when the text is no date of the pattern.
bool TextToDate(const std::string& aText, double& aDate);
bool TextToDate(const std::string& aText, const std::string& aPattern, double& aDate);
