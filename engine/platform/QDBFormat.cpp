/*
 * Expands Pascal-style format texts into strings in one scan from left to right. Plain characters
 * are copied; a directive is parsed into a Spec, takes an argument from the list, is converted by
 * its type letter and is then padded to its width. Directives and '*' values advance the same
 * position in the argument list, so their order matters. The first misfit abandons the result, and
 * QDBFormat turns that into a marked copy of the format.
 */
#include "QDBFormat.h"

#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <algorithm>

namespace {

struct Spec {
  bool Left = false;
  // -1 means not given, for Width and Precision alike.
  int Width = -1;
  int Precision = -1;
  char Type = 0;
};

// Reads a width or precision: digits, or '*' taking the next integer argument.
bool ReadNumber(std::string_view f, size_t& i, int& out, const TQDBFormatArgs& args, size_t& argNo) {
  if (i < f.size() && f[i] == '*') {
    ++i;
    if (argNo >= args.size()) return false;
    const auto& v = args[argNo++].value();
    if (auto p = std::get_if<int64_t>(&v)) out = int(*p);
    else if (auto q = std::get_if<uint64_t>(&v)) out = int(*q);
    else return false;
    return true;
  }
  size_t start = i;
  long long n = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    n = n * 10 + (f[i] - '0');
    // Tested after each digit, so a long run of digits is refused before n can overflow.
    if (n > 100000) return false;
    ++i;
  }
  if (i == start) return false;
  out = int(n);
  return true;
}

// Widens only: text already at or over the width is returned whole.
std::string Pad(std::string s, const Spec& sp) {
  if (sp.Width > 0 && int(s.size()) < sp.Width) {
    std::string fill(size_t(sp.Width) - s.size(), ' ');
    s = sp.Left ? s + fill : fill + s;
  }
  return s;
}

std::string Digits(uint64_t mag, int base, bool upper) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string s(buf, r.ptr);
  if (upper)
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> QDBTryFormat(std::string_view f, const TQDBFormatArgs& args) {
  std::string out;
  out.reserve(f.size() + 16);
  size_t argNo = 0;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= f.size()) return std::nullopt;
    if (f[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    Spec sp;
    // Optional argument index "n:".
    {
      // Looks ahead without moving i, since the same digits may be a width: "%5d" has no colon, so
      // its 5 is read again below. The index is zero-based and later directives carry on from it,
      // so "%1:s %s" takes the second and third arguments.
      size_t j = i;
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
      if (j < f.size() && f[j] == ':' && j > i) {
        int idx = 0;
        if (!ReadNumber(f, i, idx, args, argNo)) return std::nullopt;
        ++i;  // ':'
        argNo = size_t(idx);
      }
    }
    if (i < f.size() && f[i] == '-') {
      sp.Left = true;
      ++i;
    }
    if (i < f.size() && (f[i] == '*' || (f[i] >= '0' && f[i] <= '9')))
      if (!ReadNumber(f, i, sp.Width, args, argNo)) return std::nullopt;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (!ReadNumber(f, i, sp.Precision, args, argNo)) return std::nullopt;
    }
    if (i >= f.size()) return std::nullopt;
    sp.Type = char(std::tolower(static_cast<unsigned char>(f[i])));
    bool upperHex = f[i] == 'X';
    ++i;
    if (argNo >= args.size()) return std::nullopt;
    const auto& v = args[argNo++].value();
    std::string s;
    switch (sp.Type) {
      case 'd':
      case 'u':
      case 'x': {
        bool neg = false;
        uint64_t mag;
        if (auto p = std::get_if<int64_t>(&v)) {
          if (sp.Type == 'd' && *p < 0) {
            neg = true;
            // Negated as unsigned, because the lowest int64_t has no positive counterpart.
            mag = uint64_t(0) - uint64_t(*p);
          } else if (*p < 0) {
            mag = uint64_t(uint32_t(*p));  // %u and %x show the 32-bit pattern
            // -1 shows as ffffffff in hex, but a value below the 32-bit range keeps its full
            // 64-bit pattern.
            if (*p < INT32_MIN) mag = uint64_t(*p);
          } else {
            mag = uint64_t(*p);
          }
        } else if (auto q = std::get_if<uint64_t>(&v)) {
          mag = *q;
        } else {
          return std::nullopt;
        }
        s = Digits(mag, sp.Type == 'x' ? 16 : 10, upperHex);
        // The zeros go in before the sign, so -42 with "%.5d" gives -00042, five digits plus the
        // sign.
        if (sp.Precision > 0 && int(s.size()) < sp.Precision)
          s.insert(0, size_t(sp.Precision) - s.size(), '0');
        if (neg) s.insert(0, 1, '-');
        break;
      }
      case 's': {
        auto p = std::get_if<std::string>(&v);
        if (!p) return std::nullopt;
        s = *p;
        if (sp.Precision >= 0 && int(s.size()) > sp.Precision) s.resize(size_t(sp.Precision));
        break;
      }
      case 'f':
      case 'e':
      case 'g':
      case 'n': {
        double d;
        if (auto p = std::get_if<double>(&v)) d = *p;
        else if (auto q = std::get_if<int64_t>(&v)) d = double(*q);
        else if (auto r = std::get_if<uint64_t>(&v)) d = double(*r);
        else return std::nullopt;
        char buf[512];
        // The cap of 60 keeps the text inside buf: the largest double has 309 integer digits, and
        // with sign, point and 60 decimals that makes 371 characters.
        int prec = sp.Precision >= 0 ? std::min(sp.Precision, 60) : (sp.Type == 'g' ? 15 : 2);
        // In printf, %n stores a count through a pointer instead of printing, so 'n' is passed on
        // as 'f'.
        char t = sp.Type == 'n' ? 'f' : sp.Type;
        char fmt[8] = {'%', '.', '*', t, 0};
        std::snprintf(buf, sizeof buf, fmt, prec, d);  // constant format, numeric argument only
        s = buf;
        break;
      }
      default:
        return std::nullopt;
    }
    out += Pad(std::move(s), sp);
  }
  return out;
}

std::string QDBFormat(std::string_view f, const TQDBFormatArgs& args) {
  if (auto r = QDBTryFormat(f, args)) return *r;
  return std::string(f) + " Arguments are invalid!";
}
