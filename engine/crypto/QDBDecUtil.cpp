/*
 * Converts bytes to text and back through stateless format objects. StrToFormat, FormatToStr and
 * IsValidFormat pick an object with StringFormat and call it virtually. The hexadecimal and UU
 * classes hold the coding loops, and their lower-case and XX variants replace only the digit or
 * alphabet lookups, so a change to a loop affects both. Decoders report bad text by throwing from
 * Invalid, which discards the partly built result; IsValid turns that exception into false.
 * ProtectBuffer is independent of the formats.
 */
#include "QDBDecUtil.h"

#include <cstring>

namespace {

const char* const kMime64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const kXX = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Mime64Value(char c) {
  // strchr also matches the terminating zero, so without the test a NUL character would get the
  // value 64.
  const char* p = c ? std::strchr(kMime64, c) : nullptr;
  return p ? int(p - kMime64) : -1;
}

[[noreturn]] void Invalid(const char* Format) {
  throw EStringFormat(std::string("Input is not an valid ") + Format + " Format");
}

// Splits uu/xx text into its lines, accepting CR LF and LF.
template <class F>
void ForEachLine(const std::string& s, F&& f) {
  // A line end at the very end of the text yields no extra empty line, because pos then equals the
  // size and the loop stops.
  size_t pos = 0;
  while (pos < s.size()) {
    size_t e = s.find('\n', pos);
    if (e == std::string::npos) e = s.size();
    size_t len = e - pos;
    if (len && s[pos + len - 1] == '\r') --len;
    f(s.substr(pos, len));
    pos = e + 1;
  }
}

}  // namespace

bool TStringFormat::IsValid(const std::string& Value) const {
  try {
    // Validity is tested by a complete decode whose result is dropped, so it costs as much as
    // StrTo. Exceptions other than EStringFormat still reach the caller.
    StrTo(Value);
    return true;
  } catch (const EStringFormat&) {
    return false;
  }
}

std::string TStringFormat_COPY::ToStr(const void* Value, size_t Len) const {
  return Len ? std::string(static_cast<const char*>(Value), Len) : std::string();
}

std::string TStringFormat_COPY::StrTo(const std::string& Value) const { return Value; }

std::string TStringFormat_HEX::ToStr(const void* Value, size_t Len) const {
  const char* d = Digits();
  const auto* p = static_cast<const uint8_t*>(Value);
  std::string r(Len * 2, '\0');
  for (size_t i = 0; i < Len; ++i) {
    r[2 * i] = d[p[i] >> 4];
    r[2 * i + 1] = d[p[i] & 15];
  }
  return r;
}

std::string TStringFormat_HEX::StrTo(const std::string& Value) const {
  if (Value.size() % 2) Invalid(Name());
  std::string r(Value.size() / 2, '\0');
  for (size_t i = 0; i < r.size(); ++i) {
    int h = HexValue(Value[2 * i]), l = HexValue(Value[2 * i + 1]);
    if (h < 0 || l < 0) Invalid(Name());
    r[i] = char(h << 4 | l);
  }
  return r;
}

std::string TStringFormat_MIME64::ToStr(const void* Value, size_t Len) const {
  const auto* p = static_cast<const uint8_t*>(Value);
  std::string r;
  r.reserve((Len + 2) / 3 * 4);
  // Each group of up to three bytes fills v from the top, missing bytes counting as zero. The
  // single byte 0x4D gives v = 0x4D0000, hence the values 19 and 16 and the text "TQ==".
  for (size_t i = 0; i < Len; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < Len) v |= uint32_t(p[i + 1]) << 8;
    if (i + 2 < Len) v |= p[i + 2];
    r += kMime64[v >> 18];
    r += kMime64[(v >> 12) & 63];
    r += i + 1 < Len ? kMime64[(v >> 6) & 63] : '=';
    r += i + 2 < Len ? kMime64[v & 63] : '=';
  }
  return r;
}

std::string TStringFormat_MIME64::StrTo(const std::string& Value) const {
  std::string r;
  uint32_t acc = 0;
  int bits = 0, pad = 0;
  size_t count = 0;
  for (char c : Value) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      ++count;
      continue;
    }
    int v = Mime64Value(c);
    if (v < 0 || pad) Invalid(Name());  // nothing may follow the padding
    // Old bits shifted out of the top of acc have already been emitted, since at most 6 bits are
    // pending here. For "TQ==", acc becomes 19 * 64 + 16 = 1232 with 12 bits; shifting right by 4
    // gives 0x4D, and the 4 bits left must be zero.
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      r += char((acc >> bits) & 0xFF);
    }
  }
  // Whole groups of four, at most two pad characters, and no data bits left
  // in a group that padding closed early.
  if (count % 4 || pad > 2 || (acc & ((1u << bits) - 1)) != 0) Invalid(Name());
  return r;
}

const char* TStringFormat_UU::Alphabet() const { return "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"; }

int TStringFormat_UU::ValueOf(char c) const {
  // The backquote lies just past '_', outside the range tested next, so it needs its own case.
  if (c == '`') return 0;
  if (c >= ' ' && c <= '_') return (c - ' ') & 63;
  return -1;
}

const char* TStringFormat_XX::Alphabet() const { return kXX; }

int TStringFormat_XX::ValueOf(char c) const {
  const char* p = c ? std::strchr(kXX, c) : nullptr;
  return p ? int(p - kXX) : -1;
}

std::string TStringFormat_UU::ToStr(const void* Value, size_t Len) const {
  const char* a = Alphabet();
  const auto* p = static_cast<const uint8_t*>(Value);
  std::string r;
  for (size_t line = 0; line < Len; line += 45) {
    size_t n = Len - line < 45 ? Len - line : 45;
    if (line) r += "\r\n";
    // The length character uses the same alphabet as the data: a full line of 45 bytes starts with
    // 'M' in UU and 'h' in XX.
    r += a[n];
    for (size_t i = 0; i < n; i += 3) {
      uint32_t v = uint32_t(p[line + i]) << 16;
      if (i + 1 < n) v |= uint32_t(p[line + i + 1]) << 8;
      if (i + 2 < n) v |= p[line + i + 2];
      r += a[v >> 18];
      r += a[(v >> 12) & 63];
      r += a[(v >> 6) & 63];
      r += a[v & 63];
    }
  }
  return r;
}

std::string TStringFormat_UU::StrTo(const std::string& Value) const {
  std::string r;
  ForEachLine(Value, [&](const std::string& l) {
    if (l.empty()) return;
    int n = ValueOf(l[0]);
    if (n < 0 || n > 45) Invalid(Name());
    // Data comes in whole groups even when n is no multiple of 3: n = 4 requires 8 characters,
    // which decode to 6 bytes. A zero-length line must consist of its length character alone.
    size_t chars = (size_t(n) + 2) / 3 * 4;
    if (l.size() != 1 + chars) Invalid(Name());
    std::string bytes;
    for (size_t i = 0; i < chars; i += 4) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        int c = ValueOf(l[1 + i + k]);
        if (c < 0) Invalid(Name());
        v = v << 6 | uint32_t(c);
      }
      bytes += char(v >> 16);
      bytes += char((v >> 8) & 0xFF);
      bytes += char(v & 0xFF);
    }
    // Cuts off the filler bytes of the last group.
    r.append(bytes, 0, size_t(n));
  });
  return r;
}

const TStringFormat& StringFormat(TStringFormatCode Format) {
  // Function-local statics are built on first use and live until program exit, so callers may keep
  // the returned reference.
  static const TStringFormat_COPY copy;
  static const TStringFormat_HEX hex;
  static const TStringFormat_HEXL hexl;
  static const TStringFormat_MIME64 mime;
  static const TStringFormat_UU uu;
  static const TStringFormat_XX xx;
  switch (Format) {
    case fmtCOPY: return copy;
    case fmtHEX: return hex;
    case fmtHEXL: return hexl;
    case fmtMIME64: return mime;
    case fmtUU: return uu;
    case fmtXX: return xx;
  }
  throw EStringFormat("String format not supported");
}

std::string StrToFormat(const void* Value, size_t Len, TStringFormatCode Format) {
  return StringFormat(Format).ToStr(Value, Len);
}

std::string FormatToStr(const std::string& Value, TStringFormatCode Format) {
  return StringFormat(Format).StrTo(Value);
}

bool IsValidFormat(const std::string& Value, TStringFormatCode Format) { return StringFormat(Format).IsValid(Value); }

void ProtectBuffer(void* Buffer, size_t Size) {
  // Writes through a volatile pointer count as observable, so the compiler may not drop them even
  // if the buffer is never read again.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(Buffer);
  while (Size--) *p++ = 0;
}
