// QBRecentFiles: the list of recently used notes files, newest first.
//
// What callers may rely on:
// - At most MaxCount (10) entries, no two equal without regard to case
//   (Unicode case folding of the UTF-8 paths).
// - Add of a path already present leaves the list as it is; a new path
//   goes to the top and the entries past the tenth drop off the bottom.
// - Append keeps the order it is given (the settings load entries in file
//   order with it, so the list survives any number of restarts unchanged).
//
// Thread safety: requires external synchronisation.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TQBRecentFiles {
public:
  static constexpr size_t MaxCount = 10;

  void Add(const std::string& aPath);
  void Append(const std::string& aPath);
  bool Contains(const std::string& aPath) const;
  // Removes every entry for which aExists is false (by default: no file).
  void RemoveInvalid(const std::function<bool(const std::string&)>& aExists = {});
  void Clear() { FItems.clear(); }

  size_t Count() const { return FItems.size(); }
  const std::vector<std::string>& Items() const { return FItems; }
  // One path per line, in list order.
  std::string Text() const;

private:
  std::vector<std::string> FItems;
};

// True when the two UTF-8 texts are equal without regard to case.
bool SameTextNoCase(const std::string& a, const std::string& b);
