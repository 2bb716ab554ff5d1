// QBUpdateCheck: the decisions of the check for a newer program version;
// the download itself is the desktop program's (in the background, with a
// time limit).
//
// The version file is INI text; the program reads the value of the first
// line whose name before '=' is "Current" (any case, section headers
// ignored), a decimal number with '.' as separator, read the same in every
// locale.
//
// What callers may rely on:
// - A check ends one of three ways: the file names a newer version, it
//   names this one or an older one, or it could not be read (the download
//   failed or the value is no number). Only the first is shown; every one
//   of them counts as the check of today (CheckLast advances).
//
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr double kQBVersion = 1.05;
inline constexpr const char* kQBVersionText = "1.05";
inline constexpr const char* kQBVersionDate = "06.05.2012";
// Largest version file the program reads.
inline constexpr size_t kQBVersionFileLimit = 65536;
// Time limit of the download, in milliseconds.
inline constexpr int kQBUpdateTimeoutMs = 5000;

enum TQBCheckPeriod : int32_t { cpNever = 0, cpEveryLaunch = 1, cpEveryDay = 2, cpEveryMonth = 3 };

// Whether a check is due today (aToday and aCheckLast are day numbers).
bool IsUpdateCheckDue(int32_t aCheckPeriod, double aCheckLast, double aToday);

// The value of Current as a number; nothing when absent or not a number.
std::optional<double> ParseVersionFile(const std::string& aText);

enum TQBUpdateOutcome : uint8_t { uoUpToDate, uoNewer, uoFailed };
TQBUpdateOutcome EvaluateVersionFile(const std::string& aText);

// "http://" + site + "/qbk_version.ini"; empty when the site setting is no
// host name (letters, digits, '-', '.', an optional ":port").
std::string VersionFileUrl(const std::string& aSite);
bool IsHostName(const std::string& aSite);
// The message of a newer version.
std::string NewVersionMessage(const std::string& aSite);
