/*
 * Keeps a short list of paths in memory; Add and Append both turn away empty and already listed
 * paths through Contains, so the list never needs a later pass for duplicates.
 */
#include "QBRecentFiles.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "QBFileUtils.h"

bool SameTextNoCase(const std::string& a, const std::string& b) {
  icu::UnicodeString x = icu::UnicodeString::fromUTF8(a), y = icu::UnicodeString::fromUTF8(b);
  return x.caseCompare(y, U_FOLD_CASE_DEFAULT) == 0;
}

bool TQBRecentFiles::Contains(const std::string& aPath) const {
  for (const std::string& s : FItems)
    if (SameTextNoCase(s, aPath)) return true;
  return false;
}

void TQBRecentFiles::Add(const std::string& aPath) {
  if (aPath.empty() || Contains(aPath)) return;
  FItems.insert(FItems.begin(), aPath);
  if (FItems.size() > MaxCount) FItems.resize(MaxCount);
}

void TQBRecentFiles::Append(const std::string& aPath) {
  // Unlike Add, a full list refuses the newcomer: with ten entries held, an eleventh is ignored
  // and nothing is pushed out.
  if (aPath.empty() || Contains(aPath) || FItems.size() >= MaxCount) return;
  FItems.push_back(aPath);
}

void TQBRecentFiles::RemoveInvalid(const std::function<bool(const std::string&)>& aExists) {
  std::vector<std::string> kept;
  // Survivors gather in a separate vector, so an exception from aExists leaves FItems unchanged.
  for (const std::string& s : FItems)
    if (aExists ? aExists(s) : FileExists(s)) kept.push_back(s);
  FItems = std::move(kept);
}

std::string TQBRecentFiles::Text() const {
  std::string t;
  for (const std::string& s : FItems) t += s + "\n";
  return t;
}
