// QDBDateFormat: the locale-dependent text forms of numbers, dates and
// times, and the calendar they rest on.
//
// TQDBFormatSettings holds what a user's regional settings decide: the
// decimal separator, the short date and long time patterns, month and day
// names and the AM/PM words. Patterns use the CLDR letters (y M d E H h k K
// m s S a, text in single quotes), so a locale read through ICU is taken as
// it is. The invariant settings (ISO-like "yyyy-MM-dd", "HH:mm:ss", '.' and
// English names) are the process default until someone installs the
// user's settings with QDBSetFormatSettings(TQDBFormatSettings::FromLocale()).
//
// Day numbers count days from 0001-01-01 (day 1) in the proleptic Gregorian
// calendar; kQDBNoDate (the smallest 32-bit value) stands for no date.
// Times are milliseconds since midnight.
//
// QDBDisplayCompare orders texts for showing them to the user (ICU collator
// of the user's locale). It must never order anything that is stored: its
// order changes with the locale and the ICU version.
//
// Thread safety: the settings object is a value; the process-wide settings
// are swapped atomically and may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QDBTypes.h"

constexpr int32_t kQDBNoDate = INT32_MIN;
constexpr int32_t kQDBMSecsPerDay = 86400000;
// Day number of the host date-time zero, 1899-12-30.
constexpr int32_t kQDBDateDelta = 693594;
// Day number of 9999-12-31.
constexpr int32_t kQDBMaxDayNumber = 3652059;

bool QDBIsLeapYear(int32_t aYear);
int QDBDaysInMonth(int32_t aYear, int aMonth);
// False (and nothing set) for a date outside 0001-01-01 .. 9999-12-31.
bool QDBEncodeDayNumber(int32_t aYear, int aMonth, int aDay, int32_t& aDayNumber);
// Any day number (no date included) decodes; years may then lie outside 1..9999.
void QDBDecodeDayNumber(int32_t aDayNumber, int32_t& aYear, int& aMonth, int& aDay);
// 1 = Monday .. 7 = Sunday.
int QDBDayOfWeek(int32_t aDayNumber);
// 1 .. 366.
int QDBDayOfYear(int32_t aDayNumber);

class TQDBFormatSettings {
public:
  char16_t DecimalSeparator = u'.';
  std::u16string ShortDateFormat = u"yyyy-MM-dd";
  std::u16string LongTimeFormat = u"HH:mm:ss";
  std::array<std::u16string, 12> ShortMonthNames;
  std::array<std::u16string, 12> LongMonthNames;
  std::array<std::u16string, 7> ShortDayNames;  // [0] is Sunday
  std::array<std::u16string, 7> LongDayNames;
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";

  TQDBFormatSettings();  // the invariant settings

  static TQDBFormatSettings Invariant() { return TQDBFormatSettings(); }
  // The settings of an ICU locale ("de_DE", "en_US"); an empty name takes
  // the user's default locale. A 2-digit year in the locale's short date
  // pattern is widened to 4 digits so that dates survive a round trip
  // through text.
  static TQDBFormatSettings FromLocale(const std::string& aLocaleName = {});

  // Empty text for kQDBNoDate.
  std::u16string FormatDate(int32_t aDayNumber) const;
  // Every time, midnight included, has a text.
  std::u16string FormatTime(int32_t aMilliseconds) const;
  // Date and time separated by a space; only the time when there is no
  // date but a time; empty for no date at midnight.
  std::u16string FormatDateTime(int32_t aDayNumber, int32_t aMilliseconds) const;
  // Formats with a pattern of this module's letters.
  std::u16string FormatPattern(std::u16string_view aPattern, int32_t aDayNumber, int32_t aMilliseconds) const;

  // Lenient parsing along the patterns: separators may be any single
  // non-alphanumeric character, numbers may have fewer digits, month names
  // match without regard to case, trailing seconds may be left out.
  bool ParseDate(std::u16string_view aText, int32_t& aDayNumber) const;
  bool ParseTime(std::u16string_view aText, int32_t& aMilliseconds) const;
  // Date, then optionally whitespace and a time.
  bool ParseDateTime(std::u16string_view aText, int32_t& aDayNumber, int32_t& aMilliseconds) const;

  // General float form with at most aPrecision significant digits:
  // "1.5", "1E20", "1.25E-7", "INF", "-INF", "NAN".
  std::u16string FormatFloat(double aValue, int aPrecision) const;
  // The whole text (spaces around allowed) with this decimal separator.
  bool ParseFloat(std::u16string_view aText, double& aValue) const;
};

// Date format models of the TODATE and TOSTRING functions ("DD.MM.YYYY",
// "HH24:NN:SS", "DAY, DD MONTH YYYY"). Token names match without regard to
// case, the longest first; text in ' or " quotes is literal, as is every
// character between tokens. Names of months and days come from the
// process-wide settings. The 12-hour tokens show 12 for noon and midnight
// and read "12 AM" as hour 0 and "12 PM" as hour 12. Texts are code page
// 1252.
enum TDateFormatType : uint8_t {
  dfYYYY, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM, dfDDD, dfDD, dfDAY, dfDY, dfDW, dfD,
  dfHH12, dfHH24, dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfAMPM, dfText
};

struct TDateFormatToken {
  TDateFormatType TokenType;
  std::string Text;
};

class TDateFormater {
public:
  explicit TDateFormater(const std::string& aDateFormat);

  const std::vector<TDateFormatToken>& DateFormat() const { return FDateFormat; }
  // Host date-time (days since 1899-12-30) to text.
  std::string ToString(double aDateTime) const;
  // Text to host date-time. Digits that are missing or not digits raise
  // EConvertError (declared in QDBVariant), a bad AM/PM word 30129.
  double ToDate(const std::string& aText) const;
  // The longest text ToString can produce with the current settings.
  int32_t GetStringMaxSize() const;
  // aftDate with only date tokens, aftTime with only time tokens, else aftDateTime.
  TQDBAdvancedFieldType GetDataType() const;
  // One line per token: "0 <dfDD> = 'DD'", "1 <dfText> = '.'".
  std::vector<std::string> DebugGetTotenList() const;

private:
  std::vector<TDateFormatToken> FDateFormat;
};

// The process-wide settings used by value conversions.
std::shared_ptr<const TQDBFormatSettings> QDBFormatSettings();
void QDBSetFormatSettings(const TQDBFormatSettings& aSettings);

// Display order of a locale (an empty name: the user's default locale).
// Comparisons are safe for concurrent use once constructed.
class TQDBDisplayCollator {
public:
  explicit TQDBDisplayCollator(const std::string& aLocaleName = {});
  ~TQDBDisplayCollator();
  TQDBDisplayCollator(const TQDBDisplayCollator&) = delete;
  TQDBDisplayCollator& operator=(const TQDBDisplayCollator&) = delete;
  // Negative, 0 or positive; case-insensitive still tells accents apart.
  int Compare(std::u16string_view aLeft, std::u16string_view aRight, bool aCaseInsensitive = false) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The same with the user's default locale.
int QDBDisplayCompare(std::u16string_view aLeft, std::u16string_view aRight, bool aCaseInsensitive = false);
