/*
 * Converts text between Windows-1252 bytes, UTF-16 and UTF-8. Bytes 0x80 to 0x9F go through one
 * table, read by index in RVAnsiToWide and searched backwards by WideToAnsiByte, on which both
 * RVWideToAnsi and RVIsAnsiRepresentable rest. The UTF-8 pair does its own bit work and puts
 * U+FFFD in place of what it cannot map, so neither direction fails. No function keeps state
 * between calls.
 */
#include "RVCodePage.h"

#include <cstdint>

namespace {

// Code points of bytes 0x80..0x9F; the rest of 1252 equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Gives the byte, or -1 when there is none. U+20AC is entry 0 and gives 0x80; U+0081 is found as
// entry 1 and gives 0x81; U+0080 is not in the table and gives -1.
int WideToAnsiByte(char16_t aChar) {
  if (aChar < 0x80 || (aChar >= 0xA0 && aChar <= 0xFF)) return aChar;
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == aChar) return 0x80 + i;
  return -1;
}

}  // namespace

std::u16string RVAnsiToWide(const std::string& aAnsi) {
  std::u16string out;
  out.reserve(aAnsi.size());
  for (unsigned char c : aAnsi)
    out.push_back(c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : char16_t(c));
  return out;
}

std::string RVWideToAnsi(const std::u16string& aWide, bool* aExact) {
  std::string out;
  out.reserve(aWide.size());
  for (char16_t ch : aWide) {
    int b = WideToAnsiByte(ch);
    if (b < 0) {
      // The flag is only cleared here and never set, so the caller must set it to true first.
      if (aExact) *aExact = false;
      b = '?';
    }
    out.push_back(char(b));
  }
  return out;
}

bool RVIsAnsiRepresentable(const std::u16string& aWide) {
  for (char16_t ch : aWide)
    if (WideToAnsiByte(ch) < 0) return false;
  return true;
}

std::string RVWideToUTF8(const std::u16string& aWide) {
  std::string out;
  out.reserve(aWide.size());
  for (size_t i = 0; i < aWide.size(); ++i) {
    uint32_t cp = aWide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aWide.size() &&
        aWide[i + 1] >= 0xDC00 && aWide[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aWide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string RVUTF8ToWide(const std::string& aUTF8) {
  std::u16string out;
  out.reserve(aUTF8.size());
  const size_t n = aUTF8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = aUTF8[i];
    uint32_t cp;
    size_t len;
    uint32_t min;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F; len = 2; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F; len = 3; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07; len = 4; min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char d = aUTF8[i + k];
      if ((d & 0xC0) != 0x80) break;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Only the k bytes read
    // are skipped, so E2 82 41 gives one U+FFFD and then "A".
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i += k;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}
