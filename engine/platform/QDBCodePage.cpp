// Text conversions: Windows-1252 <-> UTF-16 by table, UTF-8 <-> UTF-16.
//
// Windows-1252 differs from Latin-1 only in 0x80..0x9F. Its five undefined
// bytes there map to the C1 control of the same value, both ways, so that
// every byte string survives a trip through UTF-16 unchanged.
#include <array>

#include "QDBPlatform.h"

namespace {

constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The byte for a UTF-16 unit, or 0 when Windows-1252 has none (NUL itself
// is handled by the caller).
uint8_t AnsiByteFor(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return uint8_t(0x80 + i);
  return 0;
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += char16_t(cp);
  } else {
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::u16string QDBAnsiToWide(const std::string& Ansi) {
  std::u16string out;
  out.reserve(Ansi.size());
  for (unsigned char b : Ansi) out += (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : char16_t(b);
  return out;
}

std::string QDBWideToAnsi(const std::u16string& Wide) {
  std::string out;
  out.reserve(Wide.size());
  for (size_t i = 0; i < Wide.size(); ++i) {
    char16_t c = Wide[i];
    if (c == 0) {
      out += '\0';
      continue;
    }
    uint8_t b = AnsiByteFor(c);
    if (b == 0) {
      out += '?';
      // A surrogate pair is one character and gets one replacement.
      if (IsHighSurrogate(c) && i + 1 < Wide.size() && IsLowSurrogate(Wide[i + 1])) ++i;
    } else {
      out += char(b);
    }
  }
  return out;
}

// Malformed sequences are replaced the way the Unicode standard recommends:
// each maximal prefix of a valid sequence, or each stray byte, becomes one
// U+FFFD. Overlong forms, encoded surrogates and values above U+10FFFF are
// malformed.
std::u16string QDBUtf8ToWide(const std::string& Utf8) {
  std::u16string out;
  out.reserve(Utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(Utf8.data());
  size_t n = Utf8.size(), i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      unsigned char c = j < n ? s[j] : 0;
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (j >= n || c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      AppendUtf16(out, cp);
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

// Unpaired surrogates cannot be written as UTF-8 and become U+FFFD.
std::string QDBWideToUtf8(const std::u16string& Wide) {
  std::string out;
  out.reserve(Wide.size());
  for (size_t i = 0; i < Wide.size(); ++i) {
    uint32_t cp = Wide[i];
    if (IsHighSurrogate(char16_t(cp)) && i + 1 < Wide.size() && IsLowSurrogate(Wide[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (Wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string QDBAnsiToUtf8(const std::string& Ansi) { return QDBWideToUtf8(QDBAnsiToWide(Ansi)); }

std::string QDBUtf8ToAnsi(const std::string& Utf8) { return QDBWideToAnsi(QDBUtf8ToWide(Utf8)); }
