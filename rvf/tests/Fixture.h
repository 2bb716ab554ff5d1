// Byte builders for hand-made RVF and component-stream fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// A text line ended by CR LF.
inline std::string L(const std::string& aLine) { return aLine + "\r\n"; }

// Lowest byte first whatever the host's byte order, since the value is shifted and not copied from
// memory: U32(300) gives 2C 01 00 00.
inline std::string U32(uint32_t aValue) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char(aValue >> (8 * i)));
  return s;
}

// A binary block: 32-bit length, then the bytes.
inline std::string B(const std::string& aBytes) { return U32(uint32_t(aBytes.size())) + aBytes; }

// A Unicode line: UTF-16LE code units ended by U+2029.
inline std::string U(const std::u16string& aText) {
  std::string s;
  for (char16_t c : aText) {
    s.push_back(char(c & 0xFF));
    s.push_back(char(c >> 8));
  }
  // U+2029 goes out low byte first like the text units before it, hence 29 and then 20.
  return s + "\x29\x20";
}

// Takes ints so that a list can hold values above 127 without a cast; each is cut to its low 8
// bits.
inline std::string Bytes(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes) s.push_back(char(b));
  return s;
}

// Component-stream pieces.
inline std::string SS(const std::string& aText) { return std::string(1, char(aText.size())) + aText; }
// The mask keeps the two's complement byte, so Int8(-3) is 02 FD.
inline std::string Int8(int v) { return Bytes({2, v & 0xFF}); }
inline std::string Int16(int v) { return Bytes({3, v & 0xFF, (v >> 8) & 0xFF}); }
inline std::string Int32(int32_t v) { return std::string(1, 4) + U32(uint32_t(v)); }
inline std::string Str(const std::string& aText) { return std::string(1, 6) + SS(aText); }
inline std::string Ident(const std::string& aText) { return std::string(1, 7) + SS(aText); }
inline std::string Bin(const std::string& aBytes) { return std::string(1, 10) + U32(uint32_t(aBytes.size())) + aBytes; }
inline std::string Prop(const std::string& aName, const std::string& aValue) { return SS(aName) + aValue; }
// Built by count, because a std::string made from a literal holding only a zero byte would be
// empty.
inline const std::string kNull(1, '\0');
inline const std::string kTrue(1, '\x09');
inline const std::string kFalse(1, '\x08');

inline std::string Hex(const std::string& aBytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that byte FF gives the indexes 15 and 15 and not a negative one.
  for (unsigned char c : aBytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}
