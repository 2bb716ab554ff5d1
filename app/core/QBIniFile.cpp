/*
 * Keeps a settings file as a list of lines and edits single lines, so comments, spacing, line ends
 * and unknown text survive a rewrite. Reload or SetText fills FText, and Parse splits it into
 * FLines. Reads search the lines afresh through Classify, with no separate index to maintain.
 * Changes edit FLines and then call Rebuild, which renews FText and marks the object as modified.
 * Nothing reaches the disk until UpdateFile writes FText.
 */
#include "QBIniFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "QBFileUtils.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Ignores case for the letters A to Z only; other bytes, such as those of UTF-8 letters, must
// match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

enum TLineKind { lkOther, lkSection, lkKey };

// Classifies one line; for a section gives its name, for a key its name
// and the position of the '='.
TLineKind Classify(const std::string& aBody, std::string& aName, size_t& aEq) {
  size_t p = 0;
  while (p < aBody.size() && IsBlank(aBody[p])) ++p;
  // aName and aEq are left unchanged for blank lines, comments and lines without '=', so callers
  // must check the kind before using them.
  if (p == aBody.size()) return lkOther;
  char c = aBody[p];
  if (c == ';' || c == '#') return lkOther;
  if (c == '[') {
    size_t close = aBody.find(']', p + 1);
    // A header without its closing bracket takes the rest of the line as its name.
    aName = Trim(aBody.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1));
    return lkSection;
  }
  // The first '=' splits the line, so a value may contain more of them.
  aEq = aBody.find('=');
  if (aEq == std::string::npos) return lkOther;
  aName = Trim(aBody.substr(0, aEq));
  return lkKey;
}

// The value of a key line as read: blanks around it removed, then one pair
// of enclosing double quotes.
std::string LineValue(const std::string& aBody, size_t aEq) {
  std::string v = Trim(aBody.substr(aEq + 1));
  // Only one pair is removed, which is what lets EncodeValue protect a value that has quotes of
  // its own.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// A value that reading would change (outer blanks, enclosing quotes) is
// protected by quotes of its own.
std::string EncodeValue(const std::string& aValue) {
  if (aValue.empty()) return aValue;
  bool outerBlank = IsBlank(aValue.front()) || IsBlank(aValue.back());
  bool quoted = aValue.size() >= 2 && aValue.front() == '"' && aValue.back() == '"';
  // The value "a" with its quotes is stored as ""a"", and LineValue strips the outer pair to give
  // it back. Plain values stay unquoted.
  if (outerBlank || quoted) return '"' + aValue + '"';
  return aValue;
}

std::string SysError(const std::string& aWhat, const std::string& aPath, int aErr) {
  return aWhat + " '" + aPath + "': " + std::strerror(aErr);
}

}  // namespace

// Only stores the name; the file is not read until Reload.
TQBIniFile::TQBIniFile(std::string aFileName) : FFileName(std::move(aFileName)) {}

void TQBIniFile::SetText(std::string aText) {
  FText = std::move(aText);
  Parse();
  FModified = true;
}

void TQBIniFile::Parse() {
  FLines.clear();
  FBOM.clear();
  size_t p = 0;
  // A UTF-8 byte order mark is kept apart, because it would otherwise hide the '[' of a header on
  // the first line. Rebuild puts it back.
  if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    FBOM = FText.substr(0, 3);
    p = 3;
  }
  while (p < FText.size()) {
    size_t e = FText.find_first_of("\r\n", p);
    TLine line;
    if (e == std::string::npos) {
      line.Body = FText.substr(p);
      p = FText.size();
    } else {
      line.Body = FText.substr(p, e - p);
      // CR LF counts as one line end; a lone CR or LF ends a line too. Each line keeps its own
      // ending, so files with mixed ends come back unchanged.
      size_t endLen = (FText[e] == '\r' && e + 1 < FText.size() && FText[e + 1] == '\n') ? 2 : 1;
      line.End = FText.substr(e, endLen);
      p = e + endLen;
    }
    FLines.push_back(std::move(line));
  }
}

// Must follow every change to FLines, since UpdateFile writes FText and not the lines.
void TQBIniFile::Rebuild() {
  std::string t = FBOM;
  for (const TLine& l : FLines) t += l.Body + l.End;
  FText = std::move(t);
  FModified = true;
}

void TQBIniFile::Reload() {
  FText.clear();
  // A file that cannot be opened gives an empty text and no error. FExists then stays false, which
  // makes UpdateFile create the file even when nothing was changed.
  FExists = false;
  FILE* f = std::fopen(FFileName.c_str(), "rb");
  if (f) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) FText.append(buf, n);
    std::fclose(f);
    FExists = true;
  }
  Parse();
  FModified = false;
}

void TQBIniFile::UpdateFile() {
  // Skips the write only when the file was there and nothing changed.
  if (!FModified && FExists) return;
  namespace fs = std::filesystem;
  // Write through the link to the real file, so a linked settings file
  // stays linked.
  std::string target = FFileName;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    fs::path real = fs::canonical(target, ec);
    if (!ec) target = real.string();
  }
  fs::path dir = fs::path(target).parent_path();
  // The temporary file sits in the real target's folder, because rename cannot cross file systems.
  std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." +
                     fs::path(target).filename().string() + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw EQBFileError(SysError("Cannot create file", FFileName, errno));
  std::string tmp(name.data());
  auto fail = [&](const char* what) {
    // errno is read before close and unlink can overwrite it.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw EQBFileError(SysError(what, FFileName, err));
  };
  struct stat st;
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    // mkstemp gives mode 0600, so the existing file's mode is copied; otherwise each save would
    // narrow its permissions.
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file gets the usual default: with a mask of 022, 0666 becomes 0644.
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) fail("Cannot write file");
  size_t done = 0;
  while (done < FText.size()) {
    ssize_t w = ::write(fd, FText.data() + done, FText.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write file");
    }
    // A short write moves done forward, and the loop sends the rest.
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) fail("Cannot write file");
  if (::close(fd) != 0) {
    // The descriptor must not be closed a second time, so this path cleans up without fail.
    int err = errno;
    ::unlink(tmp.c_str());
    throw EQBFileError(SysError("Cannot write file", FFileName, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw EQBFileError(SysError("Cannot write file", FFileName, err));
  }
  // Reached only after the rename. After an exception the object still counts as modified, so a
  // later call tries again.
  FModified = false;
  FExists = true;
}

// Returns the index of the first header with this name, or -1. With repeated headers, lookups see
// only the first.
int TQBIniFile::FindSection(const std::string& aSection) const {
  std::string name;
  size_t eq;
  for (size_t i = 0; i < FLines.size(); ++i)
    if (Classify(FLines[i].Body, name, eq) == lkSection && SameName(name, aSection)) return int(i);
  return -1;
}

int TQBIniFile::FindKey(int aHeader, const std::string& aKey) const {
  // Accepts the -1 of FindSection, so callers can chain the two calls without a check between
  // them.
  if (aHeader < 0) return -1;
  std::string name;
  size_t eq;
  for (size_t i = size_t(aHeader) + 1; i < FLines.size(); ++i) {
    TLineKind k = Classify(FLines[i].Body, name, eq);
    // The next header ends the search, so a key of the same name in another section is never
    // found.
    if (k == lkSection) break;
    if (k == lkKey && SameName(name, aKey)) return int(i);
  }
  return -1;
}

int TQBIniFile::SectionInsertPoint(int aHeader) const {
  std::string name;
  size_t eq;
  int last = aHeader;
  for (size_t i = size_t(aHeader) + 1; i < FLines.size(); ++i) {
    TLineKind k = Classify(FLines[i].Body, name, eq);
    if (k == lkSection) break;
    if (k == lkKey) last = int(i);
  }
  // The place after the last key, or right after the header when there is none. Blank lines and
  // comments before the next section therefore stay below a new key.
  return last + 1;
}

// New lines copy the first line end found in the file, so a CR LF file keeps its style; LF is used
// when there is none.
std::string TQBIniFile::NewLineEnd() const {
  for (const TLine& l : FLines)
    if (!l.End.empty()) return l.End;
  return "\n";
}

bool TQBIniFile::SectionExists(const std::string& aSection) const { return FindSection(aSection) >= 0; }

bool TQBIniFile::ValueExists(const std::string& aSection, const std::string& aKey) const {
  return FindKey(FindSection(aSection), aKey) >= 0;
}

std::vector<std::string> TQBIniFile::ReadSections() const {
  std::vector<std::string> out;
  std::string name;
  size_t eq;
  for (const TLine& l : FLines) {
    if (Classify(l.Body, name, eq) != lkSection) continue;
    bool seen = false;
    // Repeated headers are listed once, in the spelling of the first.
    for (const std::string& s : out) seen = seen || SameName(s, name);
    if (!seen) out.push_back(name);
  }
  return out;
}

std::vector<std::string> TQBIniFile::ReadSection(const std::string& aSection) const {
  std::vector<std::string> out;
  int h = FindSection(aSection);
  if (h < 0) return out;
  std::string name;
  size_t eq;
  for (size_t i = size_t(h) + 1; i < FLines.size(); ++i) {
    TLineKind k = Classify(FLines[i].Body, name, eq);
    if (k == lkSection) break;
    if (k == lkKey) out.push_back(name);
  }
  return out;
}

std::string TQBIniFile::ReadString(const std::string& aSection, const std::string& aKey,
                                   const std::string& aDefault) const {
  int k = FindKey(FindSection(aSection), aKey);
  if (k < 0) return aDefault;
  std::string name;
  size_t eq = 0;
  // Classify runs again because FindKey returns only the line number and not where the '=' is.
  Classify(FLines[size_t(k)].Body, name, eq);
  return LineValue(FLines[size_t(k)].Body, eq);
}

int32_t TQBIniFile::ReadInteger(const std::string& aSection, const std::string& aKey, int32_t aDefault) const {
  std::string v = ReadString(aSection, aKey, "");
  // A missing key and an empty value both give the default.
  if (v.empty()) return aDefault;
  bool neg = false;
  size_t p = 0;
  if (v[0] == '-' || v[0] == '+') {
    neg = v[0] == '-';
    p = 1;
  }
  int base = 10;
  // Hexadecimal is accepted in two forms, after an optional sign: "$FF" is 255 and "-0x10" is -16.
  if (v.compare(p, 1, "$") == 0) {
    base = 16;
    p += 1;
  } else if (v.size() > p + 1 && v[p] == '0' && (v[p + 1] == 'x' || v[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (p >= v.size()) return aDefault;
  int64_t n = 0;
  auto r = std::from_chars(v.data() + p, v.data() + v.size(), n, base);
  // The whole value must be a number: "12px" gives the default, not 12.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return aDefault;
  if (neg) n = -n;
  // Parsing in 64 bits lets "-2147483648" through, whose digits alone would not fit in 32 bits.
  // Values out of range give the default and are not clamped.
  if (n < INT32_MIN || n > INT32_MAX) return aDefault;
  return static_cast<int32_t>(n);
}

bool TQBIniFile::ReadBool(const std::string& aSection, const std::string& aKey, bool aDefault) const {
  // Any nonzero number is true. Words such as "yes" are not numbers and give the default.
  return ReadInteger(aSection, aKey, aDefault ? 1 : 0) != 0;
}

void TQBIniFile::WriteString(const std::string& aSection, const std::string& aKey, const std::string& aValue) {
  int h = FindSection(aSection);
  std::string end = NewLineEnd();
  if (h < 0) {
    // A last line without a line end gets one first, or the new header would be glued to it.
    if (!FLines.empty() && FLines.back().End.empty()) FLines.back().End = end;
    FLines.push_back({'[' + aSection + ']', end});
    FLines.push_back({aKey + '=' + EncodeValue(aValue), end});
    Rebuild();
    return;
  }
  int k = FindKey(h, aKey);
  if (k >= 0) {
    TLine& line = FLines[size_t(k)];
    std::string name;
    size_t eq = 0;
    Classify(line.Body, name, eq);
    // Writing the value already stored changes nothing, so the object is not marked as modified
    // and UpdateFile can skip the write.
    if (LineValue(line.Body, eq) == aValue) return;
    // Keep the key's spelling and the blanks around the value.
    size_t vb = eq + 1;
    while (vb < line.Body.size() && IsBlank(line.Body[vb])) ++vb;
    size_t ve = line.Body.size();
    while (ve > vb && IsBlank(line.Body[ve - 1])) --ve;
    // Only the text between vb and ve is replaced: "Key =  old" becomes "Key =  new".
    line.Body = line.Body.substr(0, vb) + EncodeValue(aValue) + line.Body.substr(ve);
    Rebuild();
    return;
  }
  int at = SectionInsertPoint(h);
  // The line above may be the last of a file without a final line end; the new key needs a line of
  // its own.
  if (at > 0 && FLines[size_t(at - 1)].End.empty()) FLines[size_t(at - 1)].End = end;
  FLines.insert(FLines.begin() + at, TLine{aKey + '=' + EncodeValue(aValue), end});
  Rebuild();
}

void TQBIniFile::WriteInteger(const std::string& aSection, const std::string& aKey, int32_t aValue) {
  WriteString(aSection, aKey, std::to_string(aValue));
}

void TQBIniFile::WriteBool(const std::string& aSection, const std::string& aKey, bool aValue) {
  // Stored as 1 or 0, the form ReadBool understands.
  WriteString(aSection, aKey, aValue ? "1" : "0");
}

void TQBIniFile::DeleteKey(const std::string& aSection, const std::string& aKey) {
  int k = FindKey(FindSection(aSection), aKey);
  if (k < 0) return;
  // Removes the whole line with its ending; a comment above the key stays.
  FLines.erase(FLines.begin() + k);
  Rebuild();
}

void TQBIniFile::EraseSection(const std::string& aSection) {
  int h = FindSection(aSection);
  if (h < 0) return;
  std::string name;
  size_t eq;
  size_t e = size_t(h) + 1;
  while (e < FLines.size() && Classify(FLines[e].Body, name, eq) != lkSection) ++e;
  // Takes the header and all lines up to the next header or the end, including comments and blank
  // lines between them.
  FLines.erase(FLines.begin() + h, FLines.begin() + long(e));
  Rebuild();
}
