// RVCodePage: the text encodings of note bodies.
//
// ANSI text in a document is Windows-1252 on every platform. The table is
// total and bijective: the five bytes 1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 controls of the same value and back, so
// converting ANSI bytes to UTF-16 and back always gives the original bytes.
// UTF-8 decoding replaces malformed sequences with U+FFFD; UTF-16 encoding
// of a lone surrogate writes U+FFFD.
//
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <string>

// Windows-1252 bytes to UTF-16; never fails.
std::u16string RVAnsiToWide(const std::string& aAnsi);
// UTF-16 to Windows-1252; a code unit with no 1252 byte becomes '?' and
// clears *aExact when given.
std::string RVWideToAnsi(const std::u16string& aWide, bool* aExact = nullptr);
// True when every code unit has a Windows-1252 byte.
bool RVIsAnsiRepresentable(const std::u16string& aWide);

std::string RVWideToUTF8(const std::u16string& aWide);
std::u16string RVUTF8ToWide(const std::string& aUTF8);
