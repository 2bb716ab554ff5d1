/*
 * Converts between day numbers, calendar dates and text. Dates are counted from 1970 by integer
 * arithmetic on 400-year cycles and then shifted by kEpochOffset to the stored numbering.
 * Formatting and parsing share one small pattern language of %d, %m and %Y, to which
 * NormalisePattern reduces the locale's pattern. The time of day is the fraction above the floor
 * of the number.
 */
#include "QBDateText.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <langinfo.h>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // The year is taken to start in March, so the leap day comes last and month lengths follow one
  // formula. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 is 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + long(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based year. Day 0 gives doe 135080, yoe 369,
// doy 306 and mp 10, which is January, so the last line moves the year from 1969 to 1970.
void CivilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = long(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

const long kEpochOffset = 25569;  // 1970-01-01 as a day number

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// Expands %D and %F and keeps only day, month and year conversions.
bool NormalisePattern(const std::string& aIn, std::string& aOut) {
  aOut.clear();
  for (size_t i = 0; i < aIn.size(); ++i) {
    if (aIn[i] != '%') {
      aOut += aIn[i];
      continue;
    }
    // A pattern ending in a bare '%' is refused.
    if (++i == aIn.size()) return false;
    char c = aIn[i];
    // Flags of the GNU library (%-d, %0e) change only the padding.
    while ((c == '-' || c == '_' || c == '0' || c == '^' || c == '#') && i + 1 < aIn.size()) c = aIn[++i];
    switch (c) {
      case 'd': case 'e': aOut += "%d"; break;
      case 'm': aOut += "%m"; break;
      // Two-digit years are widened to four, so written text leaves no doubt about the century.
      case 'y': case 'Y': aOut += "%Y"; break;
      case 'D': aOut += "%m/%d/%Y"; break;
      case 'F': aOut += "%Y-%m-%d"; break;
      default: return false;
    }
  }
  // All three parts must be present, or the text could not be read back as a date.
  return aOut.find("%d") != std::string::npos && aOut.find("%m") != std::string::npos &&
         aOut.find("%Y") != std::string::npos;
}

}  // namespace

double EncodeDate(int aYear, int aMonth, int aDay) {
  return double(DaysFromCivil(aYear, unsigned(aMonth), unsigned(aDay)) + kEpochOffset);
}

void DecodeDate(double aDate, int& aYear, int& aMonth, int& aDay) {
  long y;
  unsigned m, d;
  // floor, not truncation, keeps the time of day out of the date for negative numbers too: -0.25
  // belongs to day -1.
  CivilFromDays(long(std::floor(aDate)) - kEpochOffset, y, m, d);
  aYear = int(y);
  aMonth = int(m);
  aDay = int(d);
}

double TodayDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string LocaleDatePattern() {
  std::string out;
  const char* fmt = nl_langinfo(D_FMT);
  if (fmt && NormalisePattern(fmt, out)) return out;
  return "%Y-%m-%d";
}

std::string DateToText(double aDate) { return DateToText(aDate, LocaleDatePattern()); }

std::string DateToText(double aDate, const std::string& aPattern) {
  int y, m, d;
  DecodeDate(aDate, y, m, d);
  std::string out;
  for (size_t i = 0; i < aPattern.size(); ++i) {
    if (aPattern[i] != '%' || i + 1 == aPattern.size()) {
      out += aPattern[i];
      continue;
    }
    char buf[16];
    char c = aPattern[++i];
    if (c == 'd') std::snprintf(buf, sizeof buf, "%02d", d);
    else if (c == 'm') std::snprintf(buf, sizeof buf, "%02d", m);
    else std::snprintf(buf, sizeof buf, "%04d", y);
    out += buf;
  }
  double frac = aDate - std::floor(aDate);
  if (frac > 0) {
    long secs = std::lround(frac * 86400.0);
    // A fraction just below one day can round up to 86400 seconds; the cap prints 23:59:59 instead
    // of 24:00:00.
    if (secs >= 86400) secs = 86399;
    char buf[32];
    std::snprintf(buf, sizeof buf, " %02ld:%02ld:%02ld", secs / 3600, secs / 60 % 60, secs % 60);
    out += buf;
  }
  return out;
}

bool TextToDate(const std::string& aText, double& aDate) { return TextToDate(aText, LocaleDatePattern(), aDate); }

bool TextToDate(const std::string& aText, const std::string& aPattern, double& aDate) {
  size_t p = 0;
  // Reads up to maxDigits digits at p and moves p past them; false when there is none. One digit
  // is enough, so "1.2.2024" fits "%d.%m.%Y".
  auto number = [&](int maxDigits, int& v) {
    size_t start = p;
    v = 0;
    while (p < aText.size() && p - start < size_t(maxDigits) && aText[p] >= '0' && aText[p] <= '9')
      v = v * 10 + (aText[p++] - '0');
    return p > start;
  };
  while (p < aText.size() && aText[p] == ' ') ++p;
  int y = -1, m = -1, d = -1;
  for (size_t i = 0; i < aPattern.size(); ++i) {
    if (aPattern[i] == '%' && i + 1 < aPattern.size()) {
      char c = aPattern[++i];
      int* target = c == 'd' ? &d : c == 'm' ? &m : &y;
      if (!number(c == 'Y' ? 4 : 2, *target)) return false;
      // Short years fall into 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
      if (c == 'Y' && *target < 100) *target += *target < 50 ? 2000 : 1900;
    } else if (p < aText.size() && aText[p] == aPattern[i]) {
      ++p;
    } else {
      return false;
    }
  }
  // The month is checked first because DaysInMonth uses it as an array index.
  if (m < 1 || m > 12 || d < 1 || y < 1 || y > 9999 || d > DaysInMonth(y, m)) return false;
  double frac = 0;
  if (p < aText.size()) {
    while (p < aText.size() && aText[p] == ' ') ++p;
    int hh, mm, ss = 0;
    if (!number(2, hh) || p >= aText.size() || aText[p++] != ':' || !number(2, mm)) return false;
    if (p < aText.size() && aText[p] == ':') {
      ++p;
      if (!number(2, ss)) return false;
    }
    while (p < aText.size() && aText[p] == ' ') ++p;
    if (p != aText.size() || hh > 23 || mm > 59 || ss > 59) return false;
    // For example 13:30 is 48600 seconds, or 0.5625 of a day.
    frac = (hh * 3600 + mm * 60 + ss) / 86400.0;
  }
  aDate = EncodeDate(y, m, d) + frac;
  return true;
}
