/*
 * Converts day numbers, milliseconds of the day and doubles to text and back, and compares texts
 * in locale order. Two text paths share the calendar arithmetic. In the first, SplitPattern cuts a
 * locale pattern into items that FormatPattern writes out, or that ParseAlong reads into a TParsed
 * for DateOf and TimeOf to check and convert. In the second, TDateFormater tokenises its own
 * format once, in the constructor, and its other methods walk that token list. Its month and day
 * names come from process-wide settings, replaced as whole immutable objects under a mutex, so a
 * reader keeps a consistent snapshot.
 */
#include "QDBDateFormat.h"

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <mutex>
#include <vector>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBVariant.h"

// ---------------------------------------------------------------- calendar

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back; exact for
// every 32-bit day number when computed in 64 bits.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day falls at the very end of its year and needs no
  // special case. January and February therefore belong to the year before.
  y -= m <= 2;
  // Subtracting 399 first turns the truncating division into a floor for negative years, which
  // keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0, 31, 61 and
  // so on. For 1970-01-01 the shifted month is 10, which gives 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the sum is 4 * 146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

// Runs the steps of DaysFromCivil backwards: era, year of era, day of the March-based year, then
// month and day. The constants of the two functions have to change together.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The correction terms take out the leap days before dividing by 365. Day 1460, the 29th of
  // February that closes the first four years, gives (1460 - 1) / 365 = 3 and so stays in year 3
  // instead of opening year 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March shift: January and February belong to the next calendar year.
  y += (m <= 2);
}

// Day number of 1970-01-01.
constexpr int64_t kUnixDayNumber = 719163;

}  // namespace

// Century years are leap only when divisible by 400, so 1900 is not and 2000 is.
bool QDBIsLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int QDBDaysInMonth(int32_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An invalid month gives 0 days, which makes every day of it out of range and keeps the table
  // index within bounds.
  if (m < 1 || m > 12) return 0;
  return m == 2 && QDBIsLeapYear(y) ? 29 : kDays[m - 1];
}

// Accepts only real dates from 0001-01-01, which is day 1, to 9999-12-31. On failure it returns
// false and leaves aDayNumber as it was.
bool QDBEncodeDayNumber(int32_t aYear, int aMonth, int aDay, int32_t& aDayNumber) {
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 || aDay > QDBDaysInMonth(aYear, aMonth))
    return false;
  aDayNumber = int32_t(DaysFromCivil(aYear, aMonth, aDay) + kUnixDayNumber);
  return true;
}

// The inverse of QDBEncodeDayNumber, but without its range check: any 32-bit number decodes, and
// day 0 or below gives year 0 or a negative year. Month and day come out valid in every case, so
// callers may index name tables with them.
void QDBDecodeDayNumber(int32_t aDayNumber, int32_t& aYear, int& aMonth, int& aDay) {
  int64_t y;
  CivilFromDays(int64_t(aDayNumber) - kUnixDayNumber, y, aMonth, aDay);
  aYear = int32_t(y);
}

// Returns 1 for Monday through 7 for Sunday.
int QDBDayOfWeek(int32_t aDayNumber) {
  // Day 1, 0001-01-01, was a Monday.
  int64_t r = (int64_t(aDayNumber) - 1) % 7;
  // The remainder takes the sign of the dividend, so days before day 1 need lifting. Day 0 gives
  // -1, then 6, and so 7, a Sunday.
  if (r < 0) r += 7;
  return int(r) + 1;
}

// Counts from 1: the distance to January 1 of the same year, plus one, so February 1 is 32.
int QDBDayOfYear(int32_t aDayNumber) {
  int32_t y;
  int m, d;
  QDBDecodeDayNumber(aDayNumber, y, m, d);
  return int(int64_t(aDayNumber) - (DaysFromCivil(y, 1, 1) + kUnixDayNumber)) + 1;
}

// ---------------------------------------------------------------- settings

TQDBFormatSettings::TQDBFormatSettings() {
  static const char16_t* const kLongMonths[12] = {u"January", u"February", u"March",     u"April",
                                                  u"May",     u"June",     u"July",      u"August",
                                                  u"September", u"October", u"November", u"December"};
  // The day names start with Sunday, while QDBDayOfWeek starts with Monday as 1. Code that indexes
  // them takes the weekday modulo 7, which sends Sunday from 7 to 0.
  static const char16_t* const kLongDays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                               u"Thursday", u"Friday", u"Saturday"};
  for (int i = 0; i < 12; ++i) {
    LongMonthNames[i] = kLongMonths[i];
    ShortMonthNames[i] = LongMonthNames[i].substr(0, 3);
  }
  for (int i = 0; i < 7; ++i) {
    LongDayNames[i] = kLongDays[i];
    ShortDayNames[i] = LongDayNames[i].substr(0, 3);
  }
}

namespace {

std::u16string ToU16(const icu::UnicodeString& s) {
  // The length is passed explicitly because ICU does not promise a terminating zero in
  // getBuffer().
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), size_t(s.length()));
}

// A pattern's fields and literals.
struct TPatternItem {
  char16_t Letter;  // 0 for literal text
  // Length of the run of equal letters, as in 4 for yyyy; 0 for literal text.
  int Count;
  std::u16string Text;
};

bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Runs of one letter become fields, and neighbouring literal characters merge into a single item,
// quoted or not. "dd 'de' MMM" gives d with count 2, the literal " de " and M with count 3. Both
// formatting and parsing use this split, so they agree on quoting.
std::vector<TPatternItem> SplitPattern(std::u16string_view p) {
  std::vector<TPatternItem> items;
  auto literal = [&](char16_t c) {
    if (items.empty() || items.back().Letter != 0) items.push_back({0, 0, {}});
    items.back().Text.push_back(c);
  };
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (c == u'\'') {
      // A doubled quote stands for one apostrophe, here outside quoted text and below inside it.
      if (i + 1 < p.size() && p[i + 1] == u'\'') {
        literal(u'\'');
        i += 2;
        continue;
      }
      size_t j = i + 1;
      while (j < p.size()) {
        if (p[j] == u'\'') {
          if (j + 1 < p.size() && p[j + 1] == u'\'') {
            literal(u'\'');
            j += 2;
            continue;
          }
          break;
        }
        literal(p[j]);
        ++j;
      }
      // With no closing quote j stops at the end of the pattern, so the rest counts as literal and
      // the outer loop ends.
      i = j + 1;
      continue;
    }
    if (IsPatternLetter(c)) {
      size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      items.push_back({c, int(j - i), {}});
      i = j;
      continue;
    }
    literal(c);
    ++i;
  }
  return items;
}

// minDigits counts digits only, not the sign: -5 with 2 digits becomes "-05". Longer numbers are
// written in full, never cut.
void AppendNumber(std::u16string& out, int64_t v, int minDigits) {
  if (v < 0) {
    out.push_back(u'-');
    v = -v;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = int(r.ptr - buf); n < minDigits; ++n) out.push_back(u'0');
  for (char* q = buf; q < r.ptr; ++q) out.push_back(char16_t(*q));
}

// Wraps a time into a single day, so that the hour never passes 23. A negative time counts back
// from the end of the day: -1 becomes the last millisecond.
int32_t NormaliseTime(int32_t ms) {
  int64_t t = int64_t(ms) % kQDBMSecsPerDay;
  if (t < 0) t += kQDBMSecsPerDay;
  return int32_t(t);
}

// Simple folding maps one character to one character, so folded texts keep their length. MatchesAt
// depends on this when it compares position by position and its callers advance by the size of the
// word.
char16_t Fold(char16_t c) { return char16_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT)); }

bool MatchesAt(std::u16string_view text, size_t pos, const std::u16string& word) {
  // An empty word has to fail: a settings entry left empty would otherwise match anywhere and
  // consume nothing.
  if (word.empty() || pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Fold(text[pos + i]) != Fold(word[i])) return false;
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Includes the no-break space and the narrow no-break space, which locale data and pasted text
// often use as separators.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x202F; }
bool IsAlnum(char16_t c) { return IsDigit(c) || u_isalpha(UChar32(c)); }

// A value of -1 marks a field that was not read. Minutes, seconds and milliseconds start at 0
// instead, because a text that leaves out its trailing parts means zero there.
struct TParsed {
  int64_t Year = -1;
  int Month = -1, Day = -1;
  int Hour = -1, Minute = 0, Second = 0, Milli = 0;
  int HourKind = 0;  // 'H', 'h', 'k', 'K'
  int AmPm = -1;     // 0 AM, 1 PM
};

// Reads the text along a pattern. Trailing seconds, fractions and the AM/PM
// word may be missing when the text ends before them.
bool ParseAlong(const TQDBFormatSettings& fs, std::u16string_view pattern, std::u16string_view text, TParsed& r) {
  const auto items = SplitPattern(pattern);
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  for (size_t k = 0; k < items.size(); ++k) {
    const auto& it = items[k];
    // Once the text runs out, this and all remaining items must be optional. With "h:mm:ss a" the
    // text "9:05" is accepted as 9:05:00, while "9" fails because the minutes are still due.
    if (pos >= text.size()) {
      bool optional = true;
      for (size_t j = k; j < items.size(); ++j) {
        const char16_t l = items[j].Letter;
        if (l != 0 && l != u's' && l != u'S' && l != u'a' && l != u'z' && l != u'Z' && l != u'v' && l != u'O')
          optional = false;
      }
      if (optional) break;
      return false;
    }
    if (it.Letter == 0) {
      for (char16_t c : it.Text) {
        // White space in the pattern matches any amount of it in the text, including none.
        if (IsSpace(c)) {
          while (pos < text.size() && IsSpace(text[pos])) ++pos;
          continue;
        }
        if (pos >= text.size()) return false;
        const char16_t t = text[pos];
        // Punctuation is interchangeable, so "1/2/2024" is accepted by the pattern "M.d.yyyy".
        // Letters and digits must match the pattern, apart from case.
        if (t == c || Fold(t) == Fold(c) || (!IsAlnum(c) && !IsAlnum(t) && !IsSpace(t)))
          ++pos;
        else
          return false;
      }
      continue;
    }
    // Reads at most maxDigits digits and reports how many there were. The limit is what separates
    // fields with nothing between them: "ddMMyyyy" reads "05012024" as 05, 01 and 2024.
    auto readNumber = [&](int maxDigits, int64_t& v, int& digits) {
      v = 0;
      digits = 0;
      while (pos < text.size() && IsDigit(text[pos]) && digits < maxDigits) {
        v = v * 10 + (text[pos] - u'0');
        ++pos;
        ++digits;
      }
      return digits > 0;
    };
    int64_t v;
    int digits;
    switch (it.Letter) {
      case u'y':
      case u'Y':
      case u'u':
        // Four digits are allowed even when the pattern has fewer letters, so a full year can be
        // typed for a "yy" pattern.
        if (!readNumber(it.Count > 4 ? it.Count : 4, v, digits)) return false;
        // The century is added by the number of digits typed, not by value: "49" becomes 2049 and
        // "50" becomes 1950, but "0049" stays year 49.
        if (digits <= 2) v += v < 50 ? 2000 : 1900;
        r.Year = v;
        break;
      case u'M':
      case u'L': {
        // Digits are taken as a month number even where the pattern asks for a name.
        if (pos < text.size() && IsDigit(text[pos])) {
          if (!readNumber(2, v, digits)) return false;
          r.Month = int(v);
          break;
        }
        bool found = false;
        // Long names go first. If "Mar" were tried before "March", the letters "ch" would be left
        // over and the next item would fail.
        for (const auto* names : {&fs.LongMonthNames, &fs.ShortMonthNames}) {
          for (int i = 0; i < 12 && !found; ++i)
            if (MatchesAt(text, pos, (*names)[i])) {
              pos += (*names)[i].size();
              r.Month = i + 1;
              found = true;
            }
          if (found) break;
        }
        if (!found) return false;
        if (pos < text.size() && text[pos] == u'.') ++pos;  // abbreviations may carry a period
        break;
      }
      case u'd':
        if (!readNumber(2, v, digits)) return false;
        r.Day = int(v);
        break;
      case u'E':
      case u'c':
      // The weekday name has to be present and known, but it is only skipped; it is not checked
      // against the date.
      case u'e': {
        bool found = false;
        for (const auto* names : {&fs.LongDayNames, &fs.ShortDayNames}) {
          for (int i = 0; i < 7 && !found; ++i)
            if (MatchesAt(text, pos, (*names)[i])) {
              pos += (*names)[i].size();
              found = true;
            }
          if (found) break;
        }
        if (!found) return false;
        break;
      }
      case u'H':
      case u'h':
      case u'k':
      case u'K':
        if (!readNumber(2, v, digits)) return false;
        r.Hour = int(v);
        // TimeOf needs the pattern letter to tell which range of hours is valid and what 12 or 24
        // means.
        r.HourKind = it.Letter;
        break;
      case u'm':
        if (!readNumber(2, v, digits)) return false;
        r.Minute = int(v);
        break;
      case u's':
        if (!readNumber(2, v, digits)) return false;
        r.Second = int(v);
        break;
      case u'S': {
        if (!readNumber(it.Count, v, digits)) return false;
        // The digits are a decimal fraction, so they are scaled to milliseconds by how many were
        // read: "5" means 500, and "123456" is cut to 123.
        while (digits < 3) {
          v *= 10;
          ++digits;
        }
        while (digits > 3) {
          v /= 10;
          --digits;
        }
        r.Milli = int(v);
        break;
      }
      case u'a':
      case u'b':
      case u'B':
        if (MatchesAt(text, pos, fs.TimeAMString)) {
          pos += fs.TimeAMString.size();
          r.AmPm = 0;
        } else if (MatchesAt(text, pos, fs.TimePMString)) {
          pos += fs.TimePMString.size();
          r.AmPm = 1;
        } else {
          return false;
        }
        break;
      default:
        break;  // eras and zones are not part of the engine's values
    }
  }
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  // The whole text has to be used up, so trailing characters that the pattern does not cover make
  // the parse fail.
  return pos == text.size();
}

// Turns the parsed fields into milliseconds of the day. Fails when no hour was read or a field is
// out of range, and writes ms only on success.
bool TimeOf(const TParsed& r, int32_t& ms) {
  int h = r.Hour;
  if (h < 0) return false;
  switch (r.HourKind) {
    case u'h':
      if (h < 1 || h > 12) return false;
      // On the 1 to 12 clock, 12 counts as 0 before PM adds its 12 hours: 12 AM gives 0 and 12 PM
      // gives 12. Without an AM/PM word the hour is taken as morning.
      if (h == 12) h = 0;
      if (r.AmPm == 1) h += 12;
      break;
    case u'K':
      if (h > 11) return false;
      if (r.AmPm == 1) h += 12;
      break;
    case u'k':
      if (h < 1 || h > 24) return false;
      if (h == 24) h = 0;
      break;
    default:
      if (h > 23) return false;
      // A 24-hour pattern still accepts a trailing PM for hours below 12.
      if (r.AmPm == 1 && h < 12) h += 12;
      break;
  }
  if (r.Minute > 59 || r.Second > 59) return false;
  // The largest value is 86399999, which fits in 32 bits.
  ms = ((h * 60 + r.Minute) * 60 + r.Second) * 1000 + r.Milli;
  return true;
}

bool DateOf(const TParsed& r, int32_t& day) {
  // The upper limit on the year must be tested here, while it is still 64 bits wide, because the
  // next line narrows it. Year 0 and impossible days are left to QDBEncodeDayNumber.
  if (r.Year < 0 || r.Month < 0 || r.Day < 0 || r.Year > 9999) return false;
  return QDBEncodeDayNumber(int32_t(r.Year), r.Month, r.Day, day);
}

}  // namespace

// Starts from the built-in defaults and overwrites each part only when ICU supplies it, so the
// result is complete even for a locale with missing data. An empty name selects ICU's default
// locale.
TQDBFormatSettings TQDBFormatSettings::FromLocale(const std::string& aLocaleName) {
  TQDBFormatSettings fs;
  const icu::Locale loc = aLocaleName.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(aLocaleName.c_str());
  UErrorCode st = U_ZERO_ERROR;

  std::unique_ptr<icu::DateFormat> df(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, loc));
  // The cast gives null both when no format was created and when it is of a class without a
  // pattern; in either case the default pattern stays.
  if (auto* sdf = dynamic_cast<icu::SimpleDateFormat*>(df.get())) {
    icu::UnicodeString p;
    sdf->toPattern(p);
    std::u16string pattern = ToU16(p);
    // Widen 2-digit years so that dates keep their century through text.
    std::u16string widened;
    bool quoted = false;
    for (size_t i = 0; i < pattern.size();) {
      // Letters inside quotes are text and must not be widened. A doubled quote flips the flag
      // twice and so leaves it unchanged.
      if (pattern[i] == u'\'') quoted = !quoted;
      if (!quoted && pattern[i] == u'y') {
        size_t j = i;
        while (j < pattern.size() && pattern[j] == u'y') ++j;
        // Only a run of exactly two is changed: "dd.MM.yy" becomes "dd.MM.yyyy", while "y" and
        // "yyyy" stay as they are.
        widened += (j - i == 2) ? u"yyyy" : pattern.substr(i, j - i);
        i = j;
        continue;
      }
      widened.push_back(pattern[i++]);
    }
    if (!widened.empty()) fs.ShortDateFormat = widened;
  }
  std::unique_ptr<icu::DateFormat> tf(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, loc));
  if (auto* stf = dynamic_cast<icu::SimpleDateFormat*>(tf.get())) {
    icu::UnicodeString p;
    stf->toPattern(p);
    if (!p.isEmpty()) fs.LongTimeFormat = ToU16(p);
  }
  // Some locales separate with no-break spaces, which code page 1252 texts
  // cannot carry; a plain space keeps 8-bit texts parseable.
  for (auto* pattern : {&fs.ShortDateFormat, &fs.LongTimeFormat})
    for (auto& c : *pattern)
      if (c == 0x00A0 || c == 0x202F) c = u' ';

  icu::DecimalFormatSymbols sym(loc, st);
  if (U_SUCCESS(st)) {
    const icu::UnicodeString sep = sym.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
    // The setting holds one UTF-16 unit, so a longer separator leaves the default in place.
    if (sep.length() == 1) fs.DecimalSeparator = char16_t(sep.charAt(0));
  }
  // ICU calls do nothing when handed a status that already holds an error, so an earlier failure
  // must be cleared first.
  st = U_ZERO_ERROR;
  icu::DateFormatSymbols dfs(loc, st);
  if (U_SUCCESS(st)) {
    int32_t n = 0;
    const icu::UnicodeString* v = dfs.getMonths(n);
    // The arrays belong to dfs, so the names are copied out. The second bound guards against a
    // shorter array, and any entries past the twelfth are ignored.
    for (int i = 0; i < 12 && i < n; ++i) fs.LongMonthNames[i] = ToU16(v[i]);
    v = dfs.getShortMonths(n);
    for (int i = 0; i < 12 && i < n; ++i) fs.ShortMonthNames[i] = ToU16(v[i]);
    // ICU numbers weekdays from 1 = Sunday; entry 0 is empty.
    v = dfs.getWeekdays(n);
    for (int i = 0; i < 7 && i + 1 < n; ++i) fs.LongDayNames[i] = ToU16(v[i + 1]);
    v = dfs.getShortWeekdays(n);
    for (int i = 0; i < 7 && i + 1 < n; ++i) fs.ShortDayNames[i] = ToU16(v[i + 1]);
    v = dfs.getAmPmStrings(n);
    if (n >= 2) {
      fs.TimeAMString = ToU16(v[0]);
      fs.TimePMString = ToU16(v[1]);
    }
  }
  return fs;
}

// Writes a day and time along any pattern, not just the stored ones. The date is decoded even if
// the pattern has no date fields, and letters without a case below produce no text.
std::u16string TQDBFormatSettings::FormatPattern(std::u16string_view aPattern, int32_t aDayNumber,
                                                 int32_t aMilliseconds) const {
  int32_t year;
  int month, day;
  QDBDecodeDayNumber(aDayNumber, year, month, day);
  const int32_t t = NormaliseTime(aMilliseconds);
  const int hour = t / 3600000, minute = t / 60000 % 60, second = t / 1000 % 60, milli = t % 1000;
  std::u16string out;
  for (const auto& it : SplitPattern(aPattern)) {
    const int n = it.Count;
    switch (it.Letter) {
      case 0:
        out += it.Text;
        break;
      case u'y':
      case u'Y':
      case u'u':
        // The extra + 100 keeps the two digits positive for negative years: -5 gives 95.
        if (n == 2)
          AppendNumber(out, ((year % 100) + 100) % 100, 2);
        else
          AppendNumber(out, year, n);
        break;
      case u'M':
      case u'L':
        if (n >= 4)
          out += LongMonthNames[size_t(month - 1)];
        else if (n == 3)
          out += ShortMonthNames[size_t(month - 1)];
        else
          AppendNumber(out, month, n);
        break;
      case u'd':
        AppendNumber(out, day, n);
        break;
      case u'E':
      case u'c':
      case u'e': {
        const int dow = QDBDayOfWeek(aDayNumber) % 7;  // 0 = Sunday
        out += n >= 4 ? LongDayNames[size_t(dow)] : ShortDayNames[size_t(dow)];
        break;
      }
      case u'H':
        AppendNumber(out, hour, n);
        break;
      case u'k':
        // This clock runs from 1 to 24, so midnight is written as 24.
        AppendNumber(out, hour == 0 ? 24 : hour, n);
        break;
      case u'h':
        AppendNumber(out, hour % 12 == 0 ? 12 : hour % 12, n);
        break;
      case u'K':
        AppendNumber(out, hour % 12, n);
        break;
      case u'm':
        AppendNumber(out, minute, n);
        break;
      case u's':
        AppendNumber(out, second, n);
        break;
      // The fraction is cut or extended on the right, without rounding. 45 ms is first "045", then
      // "04" for two letters or "0450" for four.
      case u'S': {
        std::u16string f;
        AppendNumber(f, milli, 3);
        while (int(f.size()) < n) f.push_back(u'0');
        out += f.substr(0, size_t(n));
        break;
      }
      case u'a':
      case u'b':
      case u'B':
        out += hour < 12 ? TimeAMString : TimePMString;
        break;
      default:
        break;
    }
  }
  return out;
}

std::u16string TQDBFormatSettings::FormatDate(int32_t aDayNumber) const {
  // A missing date is written as empty text.
  if (aDayNumber == kQDBNoDate) return {};
  return FormatPattern(ShortDateFormat, aDayNumber, 0);
}

std::u16string TQDBFormatSettings::FormatTime(int32_t aMilliseconds) const {
  // A pattern needs some date to decode, so day 1 stands in; it shows up only if the time pattern
  // has date fields.
  return FormatPattern(LongTimeFormat, 1, aMilliseconds);
}

std::u16string TQDBFormatSettings::FormatDateTime(int32_t aDayNumber, int32_t aMilliseconds) const {
  // Without a date, a nonzero time is still shown on its own; with a zero time too, the text is
  // empty.
  if (aDayNumber == kQDBNoDate) return aMilliseconds == 0 ? std::u16string() : FormatTime(aMilliseconds);
  return FormatDate(aDayNumber) + u" " + FormatTime(aMilliseconds);
}

bool TQDBFormatSettings::ParseDate(std::u16string_view aText, int32_t& aDayNumber) const {
  TParsed r;
  return ParseAlong(*this, ShortDateFormat, aText, r) && DateOf(r, aDayNumber);
}

bool TQDBFormatSettings::ParseTime(std::u16string_view aText, int32_t& aMilliseconds) const {
  TParsed r;
  return ParseAlong(*this, LongTimeFormat, aText, r) && TimeOf(r, aMilliseconds);
}

// Tries date and time first, then a date alone, which counts as midnight. Rely on the two outputs
// only when the result is true.
bool TQDBFormatSettings::ParseDateTime(std::u16string_view aText, int32_t& aDayNumber, int32_t& aMilliseconds) const {
  TParsed r;
  // Date and time are joined by one space, the same way FormatDateTime writes them.
  if (ParseAlong(*this, ShortDateFormat + u" " + LongTimeFormat, aText, r) && DateOf(r, aDayNumber) &&
      TimeOf(r, aMilliseconds))
    return true;
  // A fresh record is needed, since the failed attempt may have filled some fields of r.
  TParsed d;
  if (ParseAlong(*this, ShortDateFormat, aText, d) && DateOf(d, aDayNumber)) {
    aMilliseconds = 0;
    return true;
  }
  return false;
}

// aPrecision counts significant digits, not decimals. The number is produced with a point whatever
// the locale, and the point is then replaced by DecimalSeparator.
std::u16string TQDBFormatSettings::FormatFloat(double aValue, int aPrecision) const {
  if (std::isnan(aValue)) return u"NAN";
  if (std::isinf(aValue)) return aValue < 0 ? u"-INF" : u"INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::general, aPrecision);
  std::u16string out;
  for (char* p = buf; p < r.ptr; ++p) {
    const char c = *p;
    if (c == 'e') {
      // "e+20" -> "E20", "e-07" -> "E-7"
      out.push_back(u'E');
      ++p;
      // The exponent always starts with a sign; a minus is kept and a plus is dropped. The loop
      // below strips leading zeros but leaves at least one digit.
      if (*p == '-') out.push_back(u'-');
      ++p;
      while (p + 1 < r.ptr && *p == '0') ++p;
      for (; p < r.ptr; ++p) out.push_back(char16_t(*p));
      break;
    }
    out.push_back(c == '.' ? DecimalSeparator : char16_t(c));
  }
  return out;
}

bool TQDBFormatSettings::ParseFloat(std::u16string_view aText, double& aValue) const {
  size_t b = 0, e = aText.size();
  while (b < e && IsSpace(aText[b])) ++b;
  while (e > b && IsSpace(aText[e - 1])) --e;
  if (b == e) return false;
  std::string s;
  for (size_t i = b; i < e; ++i) {
    const char16_t c = aText[i];
    // The separator is tested first, so a point is accepted only when it is the separator itself.
    // With a comma as separator "1,5" is read as 1.5 and "1.5" is refused.
    if (c == DecimalSeparator)
      s.push_back('.');
    else if (c == u'.' || c > 0x7F)
      return false;
    else
      s.push_back(char(c));
  }
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // std::from_chars does not accept a leading plus, so it is skipped here; a plus with nothing
  // after it fails on the next line.
  if (*first == '+') ++first;
  if (first == last) return false;
  auto r = std::from_chars(first, last, aValue, std::chars_format::general);
  // Both tests are needed: the first catches values out of range such as "1e999", the second
  // catches text left over after a valid number.
  return r.ec == std::errc() && r.ptr == last;
}

namespace {

// A local static is created on first use, so the lock is ready even when called while other
// globals are being initialised.
std::mutex& SettingsLock() {
  static std::mutex m;
  return m;
}

// Holds the current settings, starting with the built-in defaults. The reference may only be read
// or replaced while SettingsLock is held.
std::shared_ptr<const TQDBFormatSettings>& SettingsSlot() {
  static std::shared_ptr<const TQDBFormatSettings> s = std::make_shared<const TQDBFormatSettings>();
  return s;
}

}  // namespace

// Returns a counted reference, so the caller's settings stay alive and unchanged even if another
// thread installs new ones. Fetch once per operation to work with one consistent set.
std::shared_ptr<const TQDBFormatSettings> QDBFormatSettings() {
  std::lock_guard<std::mutex> g(SettingsLock());
  return SettingsSlot();
}

void QDBSetFormatSettings(const TQDBFormatSettings& aSettings) {
  // The copy is made before the lock is taken, which keeps the locked section down to a pointer
  // swap.
  auto next = std::make_shared<const TQDBFormatSettings>(aSettings);
  std::lock_guard<std::mutex> g(SettingsLock());
  SettingsSlot() = std::move(next);
}

// Strength is a property of the collator object, so each kind of comparison has its own instance
// instead of switching one back and forth.
struct TQDBDisplayCollator::TImpl {
  std::unique_ptr<icu::Collator> Tertiary, Secondary;
};

TQDBDisplayCollator::TQDBDisplayCollator(const std::string& aLocaleName) : FImpl(std::make_unique<TImpl>()) {
  const icu::Locale loc =
      aLocaleName.empty() ? icu::Locale::getDefault() : icu::Locale::createFromName(aLocaleName.c_str());
  UErrorCode st = U_ZERO_ERROR;
  FImpl->Tertiary.reset(icu::Collator::createInstance(loc, st));
  // A null collator is a valid state: Compare then falls back to plain code unit order.
  if (U_FAILURE(st)) FImpl->Tertiary.reset();
  st = U_ZERO_ERROR;
  FImpl->Secondary.reset(icu::Collator::createInstance(loc, st));
  if (U_FAILURE(st)) FImpl->Secondary.reset();
  // Secondary strength ignores differences of case but still tells accented letters apart.
  if (FImpl->Secondary) FImpl->Secondary->setStrength(icu::Collator::SECONDARY);
}

// Defined here because destroying the unique_ptr needs the complete TImpl.
TQDBDisplayCollator::~TQDBDisplayCollator() = default;

// Callers should look only at the sign: the collator path gives -1, 0 or 1, but the fallback
// comparison may return other magnitudes.
int TQDBDisplayCollator::Compare(std::u16string_view aLeft, std::u16string_view aRight, bool aCaseInsensitive) const {
  icu::Collator* c = aCaseInsensitive ? FImpl->Secondary.get() : FImpl->Tertiary.get();
  if (!c) return aLeft.compare(aRight);
  UErrorCode st = U_ZERO_ERROR;
  const UCollationResult r = c->compare(reinterpret_cast<const UChar*>(aLeft.data()), int32_t(aLeft.size()),
                                        reinterpret_cast<const UChar*>(aRight.data()), int32_t(aRight.size()), st);
  if (U_FAILURE(st)) return aLeft.compare(aRight);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int QDBDisplayCompare(std::u16string_view aLeft, std::u16string_view aRight, bool aCaseInsensitive) {
  // Built once, on the first call, because creating ICU collators is expensive.
  static const TQDBDisplayCollator collator;
  return collator.Compare(aLeft, aRight, aCaseInsensitive);
}

// ---------------------------------------------------------------- format models

namespace {

struct TTokenName {
  const char* Name;
  TDateFormatType Type;
};

// Names must be in upper case, since MatchesToken folds only the format text. Their order does not
// matter for tokenising, where the longest match wins.
const TTokenName kTokenNames[] = {
    {"YYYY", dfYYYY}, {"YY", dfYY},     {"YEAR", dfYEAR}, {"Q", dfQ},       {"MONTH", dfMONTH}, {"MON", dfMON},
    {"MM", dfMM},     {"M", dfM},       {"RM", dfRM},     {"DDD", dfDDD},   {"DD", dfDD},       {"DAY", dfDAY},
    {"DY", dfDY},     {"DW", dfDW},     {"D", dfD},       {"HH12", dfHH12}, {"HH24", dfHH24},   {"HH", dfHH},
    {"H12", dfH12},   {"H24", dfH24},   {"H", dfH},       {"NN", dfNN},     {"N", dfN},         {"SS", dfSS},
    {"S", dfS},       {"AMPM", dfAMPM},
};

const char* TokenName(TDateFormatType t) {
  for (const auto& n : kTokenNames)
    if (n.Type == t) return n.Name;
  return "Text";
}

bool MatchesToken(const std::string& s, size_t pos, const char* name) {
  const size_t n = std::strlen(name);
  if (pos + n > s.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != name[i]) return false;
  }
  return true;
}

// The sign is added after padding and does not count as a digit: -5 padded to 4 becomes "-0005".
std::string Pad(int64_t v, int digits) {
  std::string s = std::to_string(v < 0 ? -v : v);
  while (int(s.size()) < digits) s.insert(s.begin(), '0');
  return v < 0 ? "-" + s : s;
}

int Hour12(int h) { return h % 12 == 0 ? 12 : h % 12; }

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Splits the format into tokens, ignoring the case of names. Letters outside quotes are matched
// wherever they occur, so an unquoted "Date" becomes the day token D followed by the text "ate";
// words meant literally have to be quoted.
TDateFormater::TDateFormater(const std::string& aDateFormat) {
  const std::string& f = aDateFormat;
  auto literal = [&](const std::string& text) {
    // Unquoted characters extend a text token that is already last, including one that came from
    // quotes.
    if (!FDateFormat.empty() && FDateFormat.back().TokenType == dfText)
      FDateFormat.back().Text += text;
    else
      FDateFormat.push_back({dfText, text});
  };
  for (size_t i = 0; i < f.size();) {
    if (f[i] == '\'' || f[i] == '"') {
      // Only the same kind of quote closes the text, so each kind can contain the other. With no
      // closing quote the text runs to the end of the format.
      const size_t end = f.find(f[i], i + 1);
      const size_t stop = end == std::string::npos ? f.size() : end;
      // Quoted text stays a token of its own, so it never merges with a name.
      FDateFormat.push_back({dfText, f.substr(i + 1, stop - i - 1)});
      i = end == std::string::npos ? f.size() : end + 1;
      continue;
    }
    const TTokenName* best = nullptr;
    size_t bestLen = 0;
    for (const auto& n : kTokenNames) {
      const size_t len = std::strlen(n.Name);
      // Picks the longest name at this position, so "MONTH" is not read as "MON" or "M", nor
      // "YYYY" as two "YY".
      if (len > bestLen && MatchesToken(f, i, n.Name)) {
        best = &n;
        bestLen = len;
      }
    }
    if (best) {
      FDateFormat.push_back({best->Type, f.substr(i, bestLen)});
      i += bestLen;
    } else {
      literal(std::string(1, f[i]));
      ++i;
    }
  }
}

// Writes each token in turn. Numeric tokens do not depend on the settings; only month and day
// names do, and they are converted to 8-bit text.
std::string TDateFormater::ToString(double aDateTime) const {
  const TQDBDateTime dt = QDBHostToDateTime(aDateTime);
  int32_t year;
  int month, day;
  QDBDecodeDayNumber(dt.Date, year, month, day);
  const int hour = dt.Time / 3600000, minute = dt.Time / 60000 % 60, second = dt.Time / 1000 % 60;
  const auto fs = QDBFormatSettings();
  const int dow = QDBDayOfWeek(dt.Date);  // 1 = Monday
  static const char* const kRoman[12] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};
  std::string out;
  for (const auto& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: out += Pad(year, 4); break;
      case dfYY: out += Pad(((year % 100) + 100) % 100, 2); break;
      // Months 1 to 3 give quarter 1; May gives (5 - 1) / 3 + 1 = 2.
      case dfQ: out += std::to_string((month - 1) / 3 + 1); break;
      case dfMONTH: out += QDBWideToAnsi(fs->LongMonthNames[size_t(month - 1)]); break;
      case dfMON: out += QDBWideToAnsi(fs->ShortMonthNames[size_t(month - 1)]); break;
      case dfMM: out += Pad(month, 2); break;
      case dfM: out += std::to_string(month); break;
      case dfRM: out += kRoman[month - 1]; break;
      case dfDDD: out += QDBWideToAnsi(fs->ShortDayNames[size_t(dow % 7)]); break;
      case dfDD: out += Pad(day, 2); break;
      case dfDAY: out += QDBWideToAnsi(fs->LongDayNames[size_t(dow % 7)]); break;
      // Here DY is the day of the year, while DDD above is the short weekday name.
      case dfDY: out += std::to_string(QDBDayOfYear(dt.Date)); break;
      case dfDW: out += std::to_string(dow); break;
      case dfD: out += std::to_string(day); break;
      case dfHH12:
      // A plain HH is on the 12-hour clock; only HH24 and H24 write hours from 0 to 23.
      case dfHH: out += Pad(Hour12(hour), 2); break;
      case dfHH24: out += Pad(hour, 2); break;
      case dfH12:
      case dfH: out += std::to_string(Hour12(hour)); break;
      case dfH24: out += std::to_string(hour); break;
      case dfNN: out += Pad(minute, 2); break;
      case dfN: out += std::to_string(minute); break;
      case dfSS: out += Pad(second, 2); break;
      case dfS: out += std::to_string(second); break;
      // These words are fixed and not taken from the settings, which matches what ToDate accepts.
      case dfAMPM: out += hour > 11 ? "PM" : "AM"; break;
      case dfText: out += t.Text; break;
    }
  }
  return out;
}

// Reads the text by position along the tokens, and throws as soon as a number or an AM/PM word is
// not where the format puts it.
double TDateFormater::ToDate(const std::string& aText) const {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool pm = false, am = false;
  size_t pos = 0;
  auto digits = [&](size_t n) {
    // pos may already lie past the end, because literals advance it unchecked. Clamping keeps
    // substr from throwing, and the length test then reports the missing digits.
    const std::string part = aText.substr(std::min(pos, aText.size()), n);
    if (part.size() != n || !std::all_of(part.begin(), part.end(), IsDigitChar))
      throw EConvertError("'" + part + "' is not a valid integer value");
    pos += n;
    return std::stoll(part);
  };
  // One digit when the character after it is not a digit, else two.
  auto shortNumber = [&]() {
    const bool two = pos + 1 < aText.size() && IsDigitChar(aText[pos + 1]);
    return digits(two ? 2 : 1);
  };
  for (const auto& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: year = digits(4); break;
      case dfYY: {
        const int64_t y = digits(2);
        // The century changes at 30 here, so "29" is 2029 and "30" is 1930. ParseAlong uses 50 for
        // the same purpose.
        year = y < 30 ? 2000 + y : 1900 + y;
        break;
      }
      case dfMM: month = digits(2); break;
      case dfDD: day = digits(2); break;
      case dfHH24: hour = digits(2); break;
      case dfNN: minute = digits(2); break;
      case dfSS: second = digits(2); break;
      case dfM: month = shortNumber(); break;
      case dfD: day = shortNumber(); break;
      case dfHH12:
      case dfHH:
      case dfH12:
      case dfH:
      case dfH24: hour = shortNumber(); break;
      case dfN: minute = shortNumber(); break;
      case dfS: second = shortNumber(); break;
      case dfAMPM: {
        const std::string word = aText.substr(std::min(pos, aText.size()), 2);
        std::string upper = word;
        for (auto& c : upper)
          if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (upper == "PM")
          pm = true;
        else if (upper == "AM")
          am = true;
        else
          QDBRaise(30129, SQDBAMPMWordExpected, {word});
        pos += 2;
        break;
      }
      // Literal text is skipped by its length without being compared, so a different separator of
      // the same length is accepted.
      default: pos += t.Text.size(); break;
    }
  }
  // Applied after the loop, because the AM/PM word may come before the hour in the format. 12 PM
  // stays 12, 12 AM becomes 0, and an hour already above 12 is left alone.
  if (pm && hour < 12) hour += 12;
  if (am && hour == 12) hour = 0;
  // This day is used when year, month or day is zero or not in the format, for example when only a
  // time is read.
  int32_t dayNumber = kQDBDateDelta;
  if (year != 0 && month != 0 && day != 0) {
    if (year > 9999 || month > 12 || day > 31 || !QDBEncodeDayNumber(int32_t(year), int(month), int(day), dayNumber))
      throw EConvertError("Invalid argument to date encode");
  }
  if (hour > 23 || minute > 59 || second > 59) throw EConvertError("Invalid argument to time encode");
  const int32_t ms = int32_t(((hour * 60 + minute) * 60 + second) * 1000);
  return QDBDateTimeToHost({dayNumber, ms});
}

// Adds up the largest width of each token. Names are measured in the current settings, so the
// result can change when these are replaced; the given minimum applies when the names are shorter.
int32_t TDateFormater::GetStringMaxSize() const {
  const auto fs = QDBFormatSettings();
  auto longest = [](const auto& names, size_t atLeast) {
    size_t n = atLeast;
    for (const auto& s : names) n = std::max(n, s.size());
    return int32_t(n);
  };
  int32_t n = 0;
  for (const auto& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR:
      // The longest Roman month is VIII, with four letters.
      case dfRM: n += 4; break;
      case dfQ: n += 1; break;
      case dfMONTH: n += longest(fs->LongMonthNames, 9); break;
      case dfMON: n += longest(fs->ShortMonthNames, 3); break;
      case dfDDD: n += longest(fs->ShortDayNames, 3); break;
      case dfDAY: n += longest(fs->LongDayNames, 12); break;
      case dfDY: n += 3; break;  // days of the year run to 366
      case dfText: n += int32_t(t.Text.size()); break;
      default: n += 2; break;
    }
  }
  return n;
}

TQDBAdvancedFieldType TDateFormater::GetDataType() const {
  bool date = false, time = false;
  for (const auto& t : FDateFormat) {
    if (t.TokenType == dfText) continue;
    // Relies on the order of the enumeration: date tokens come up to and including dfD, time
    // tokens after it. A new token has to be placed on the right side.
    if (t.TokenType <= dfD)
      date = true;
    else
      time = true;
  }
  if (date && time) return aftDateTime;
  if (time) return aftTime;
  // Also the answer for a format that holds nothing but text.
  return aftDate;
}

std::vector<std::string> TDateFormater::DebugGetTotenList() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < FDateFormat.size(); ++i) {
    const auto& t = FDateFormat[i];
    // The format "yyyy" gives the line: 0 <dfYYYY> = 'yyyy'. The text keeps the case in which it
    // was written.
    lines.push_back(std::to_string(i) + " <df" + TokenName(t.TokenType) + "> = '" + t.Text + "'");
  }
  return lines;
}
