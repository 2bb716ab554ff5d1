/*
 * Decides whether an update check is due, builds the address of the version file, and judges that
 * file's text once the caller has it. Nothing here opens a connection or stores a date. Text
 * without a usable version counts as a failed check, not as being up to date.
 */
#include "QBUpdateCheck.h"

#include <charconv>
#include <cmath>

bool IsUpdateCheckDue(int32_t aCheckPeriod, double aCheckLast, double aToday) {
  switch (aCheckPeriod) {
    case cpEveryLaunch: return true;
    case cpEveryDay: return aToday > aCheckLast;
    // Dates count in days and the comparison is strict: after a check on day 100, day 130 is not
    // yet due and day 131 is.
    case cpEveryMonth: return aToday > aCheckLast + 30.0;
    default: return false;
  }
}

static std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::optional<double> ParseVersionFile(const std::string& aText) {
  size_t p = 0;
  while (p <= aText.size()) {
    size_t e = aText.find('\n', p);
    std::string line = aText.substr(p, e == std::string::npos ? std::string::npos : e - p);
    // Moving past the end of the text stops the loop after a last line that has no line feed.
    p = e == std::string::npos ? aText.size() + 1 : e + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    if (name.size() != 7) continue;
    bool match = true;
    for (size_t i = 0; i < 7; ++i) match = match && std::tolower(static_cast<unsigned char>(name[i])) == "current"[i];
    if (!match) continue;
    std::string value = Trim(line.substr(eq + 1));
    double v = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), v, std::chars_format::fixed);
    // The whole value must be a finite number in plain notation, so "1.2b" and "1e3" both fail.
    // The first "current" line decides; a bad one is not made up for by a later one.
    if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || !std::isfinite(v))
      return std::nullopt;
    return v;
  }
  return std::nullopt;
}

TQBUpdateOutcome EvaluateVersionFile(const std::string& aText) {
  std::optional<double> v = ParseVersionFile(aText);
  if (!v) return uoFailed;
  return *v > kQBVersion ? uoNewer : uoUpToDate;
}

bool IsHostName(const std::string& aSite) {
  if (aSite.empty() || aSite.size() > 253) return false;
  size_t colon = aSite.find(':');
  std::string host = aSite.substr(0, colon);
  if (host.empty() || host.front() == '-' || host.front() == '.') return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  if (colon != std::string::npos) {
    std::string port = aSite.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // At most five digits get this far, so std::stoi cannot overflow; 99999 converts and is then
    // refused by the range.
    if (std::stoi(port) < 1 || std::stoi(port) > 65535) return false;
  }
  return true;
}

std::string VersionFileUrl(const std::string& aSite) {
  return IsHostName(aSite) ? "http://" + aSite + "/qbk_version.ini" : std::string();
}

std::string NewVersionMessage(const std::string& aSite) {
  return "There are new version on " + aSite.substr(0, aSite.find(':'));
}
