/*
 * Converts, compares and combines typed values held as little-endian byte buffers, and implements
 * the variant that owns or links to such a buffer. Convert turns bytes of one base type into a
 * fresh buffer of another; the typed getters and setters, Cast, comparison and arithmetic rest on
 * it. CommonDataType decides the type in which two operands meet, after which both are converted
 * and handled as that type. The variant's state is a type, a size, a data pointer, a linked flag
 * and a null flag, and methods that replace the data have to keep these in step. Empty text counts
 * as null. Values can also be written to a stream and are checked when read back.
 */
#include "QDBVariant.h"

#include <array>

#include <charconv>
#include <cmath>
#include <limits>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExtended.h"
#include "QDBPlatform.h"

// ------------------------------------------------------------ buffers

namespace {

// Engine buffers refuse zero sizes; a value of size 0 still gets one byte
// so that "has a buffer" and "is empty" stay distinct.
TQDBMemPtr NewBuffer(uint32_t aSize) {
  try {
    return QDBMakeBuffer(aSize == 0 ? 1 : aSize);
  } catch (const EQDBException& e) {
    // This one code passes through unchanged; other engine errors and a failed allocation are
    // reported as 30054.
    if (e.NativeError() == 30004) throw;
    QDBRaise(30054, SQDBCannotCopyDataIntoNewMemory);
  } catch (const std::bad_alloc&) {
    QDBRaise(30054, SQDBCannotCopyDataIntoNewMemory);
  }
}

TQDBMemPtr CopyBuffer(const void* aData, uint32_t aSize) {
  TQDBMemPtr p = NewBuffer(aSize);
  // The copy is skipped for size 0, so aData may then be null while the caller still gets a real
  // one-byte buffer.
  if (aSize) std::memcpy(p.get(), aData, aSize);
  return p;
}

bool IsAnsiText(TQDBBaseFieldType t) { return t == bftChar || t == bftVarchar || t == bftClob; }
bool IsWideText(TQDBBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar || t == bftWideClob; }
bool IsText(TQDBBaseFieldType t) { return IsAnsiText(t) || IsWideText(t); }
bool IsByteType(TQDBBaseFieldType t) { return t == bftBlob || t == bftBytes || t == bftVarBytes; }
// CLOBs are text but carry no terminator: their length is the stored size alone. The Make
// functions use this to decide whether to add room for a zero.
bool Terminated(TQDBBaseFieldType t) { return QDBIsStringFieldType(t); }

// 8-bit text of a value: up to the terminator for strings, every byte of a CLOB.
std::string AnsiOf(const uint8_t* d, uint32_t size, TQDBBaseFieldType t) {
  const char* c = reinterpret_cast<const char*>(d);
  if (t == bftClob) return std::string(c, size);
  // The scan is bounded by size, so text lacking a terminator ends at the end of the buffer.
  size_t n = 0;
  while (n < size && c[n] != 0) ++n;
  return std::string(c, n);
}

std::u16string WideOf(const uint8_t* d, uint32_t size, TQDBBaseFieldType t) {
  // An odd last byte is dropped by the division, so each unit read below lies inside the buffer.
  const uint32_t units = size / 2;
  std::u16string w;
  w.reserve(units);
  for (uint32_t i = 0; i < units; ++i) {
    // Units are assembled from single bytes, low byte first, because the buffer may be unaligned
    // and the host may use another byte order.
    const char16_t c = char16_t(d[2 * i] | (d[2 * i + 1] << 8));
    if (c == 0 && t != bftWideClob) break;
    w.push_back(c);
  }
  return w;
}

std::u16string TextAsWide(const uint8_t* d, uint32_t size, TQDBBaseFieldType t) {
  return IsWideText(t) ? WideOf(d, size, t) : QDBAnsiToWide(AnsiOf(d, size, t));
}

std::string TextAsAnsi(const uint8_t* d, uint32_t size, TQDBBaseFieldType t) {
  return IsWideText(t) ? QDBWideToAnsi(WideOf(d, size, t)) : AnsiOf(d, size, t);
}

// Size is the logical length. For an empty value it is 0 although Data still holds one byte.
struct TBuffer {
  TQDBMemPtr Data;
  uint32_t Size = 0;
};

TBuffer MakeAnsi(const std::string& s, TQDBBaseFieldType t) {
  // "abc" takes 4 bytes as bftVarchar and 3 as bftClob. Only the characters are copied below, so
  // the terminator relies on the buffer arriving zero-filled.
  const uint32_t n = uint32_t(s.size()) + (Terminated(t) ? 1 : 0);
  TBuffer b{NewBuffer(n), n};
  std::memcpy(b.Data.get(), s.data(), s.size());
  return b;
}

TBuffer MakeWide(const std::u16string& w, TQDBBaseFieldType t) {
  // "abc" takes 8 bytes as bftWideVarchar and 6 as bftWideClob. As in MakeAnsi, the terminating
  // unit is not written here.
  const uint32_t n = uint32_t(w.size() + (Terminated(t) ? 1 : 0)) * 2;
  TBuffer b{NewBuffer(n), n};
  for (size_t i = 0; i < w.size(); ++i) QDBStoreLE<uint16_t>(b.Data.get() + 2 * i, uint16_t(w[i]));
  return b;
}

// Text of the target's kind (8-bit or UTF-16, terminated or not).
TBuffer MakeTextW(const std::u16string& w, TQDBBaseFieldType t) {
  return IsWideText(t) ? MakeWide(w, t) : MakeAnsi(QDBWideToAnsi(w), t);
}
TBuffer MakeTextA(const std::string& s, TQDBBaseFieldType t) {
  return IsWideText(t) ? MakeWide(QDBAnsiToWide(s), t) : MakeAnsi(s, t);
}

TBuffer MakeRaw(const void* d, uint32_t n) { return {CopyBuffer(d, n), n}; }

// Stores the low bytes of v in the target width (conversions truncate).
TBuffer MakeInt(int64_t v, TQDBBaseFieldType t) {
  // The target must be a type of fixed size of at most 8 bytes; the shift below is undefined for a
  // ninth byte.
  const uint32_t n = QDBFixedDataSize(t);
  TBuffer b{NewBuffer(n), n};
  const uint64_t u = uint64_t(v);
  // No range check is made: 300 stored as bftUnsignedInt8 keeps its low byte, 44. Code that needs
  // overflow detected checks before calling.
  for (uint32_t i = 0; i < n; ++i) b.Data[i] = uint8_t(u >> (8 * i));
  return b;
}

// Values outside the float range are settled by hand because C++ leaves such a conversion
// undefined. NaN is handled first since it fails every ordering test, and negative values reuse
// the positive path by symmetry.
float ToSingle(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v > double(std::numeric_limits<float>::max())) {
    // Values above the largest float that still round to it stay finite.
    const double limit = double(std::numeric_limits<float>::max()) * (1.0 + std::ldexp(1.0, -25));
    return v < limit ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  }
  if (v < -double(std::numeric_limits<float>::max())) return -ToSingle(-v);
  return float(v);
}

TBuffer MakeFloat(double v, TQDBBaseFieldType t) {
  switch (t) {
    case bftSingle: {
      TBuffer b{NewBuffer(4), 4};
      QDBStoreLE<float>(b.Data.get(), ToSingle(v));
      return b;
    }
    case bftExtended: {
      TBuffer b{NewBuffer(10), 10};
      QDBDoubleToExtended(v, b.Data.get());
      return b;
    }
    // bftCurrency shares this branch with bftDouble: both are stored as an 8-byte double.
    default: {
      TBuffer b{NewBuffer(8), 8};
      QDBStoreLE<double>(b.Data.get(), v);
      return b;
    }
  }
}

TBuffer MakeInt32(int32_t v) {
  TBuffer b{NewBuffer(4), 4};
  QDBStoreLE<int32_t>(b.Data.get(), v);
  return b;
}

TBuffer MakeDateTime(int32_t d, int32_t t) {
  TBuffer b{NewBuffer(8), 8};
  QDBStoreLE<int32_t>(b.Data.get(), d);
  QDBStoreLE<int32_t>(b.Data.get() + 4, t);
  return b;
}

TBuffer MakeLogical(bool v) {
  TBuffer b{NewBuffer(2), 2};
  // True is written with all bits set, yet readers accept any non-zero word as true, so two
  // logicals must not be compared byte by byte.
  QDBStoreLE<uint16_t>(b.Data.get(), v ? 0xFFFF : 0);
  return b;
}

int64_t ReadInt(const uint8_t* d, TQDBBaseFieldType t) {
  return QDBLoadIntegerSlot(d, t);
}

double ReadFloat(const uint8_t* d, TQDBBaseFieldType t) {
  switch (t) {
    case bftSingle: return double(QDBLoadLE<float>(d));
    case bftExtended: return QDBExtendedToDouble(d);
    default: return QDBLoadLE<double>(d);
  }
}

[[noreturn]] void ConvertFail(const std::string& aMessage) { throw EConvertError(aMessage); }

std::string Quoted(const std::u16string& w) { return "'" + QDBWideToAnsi(w) + "'"; }

// Truncation toward zero with the range check the host performs.
int64_t TruncToInt64(double v) {
  const double t = std::trunc(v);
  // The test is written as a negation so that NaN fails it too. The upper bound is exclusive
  // because 2^63 is representable as a double but not as an int64_t.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) ConvertFail("Invalid floating point operation");
  return int64_t(t);
}

// ------------------------------------------------------------ text parsing

std::u16string_view Trimmed(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

// Accepts an optional sign and decimal digits, with spaces or tabs around them. The bounds lo and
// hi are inclusive. On a range failure v has already been overwritten, so it is meaningful only
// when the result is true.
bool ParseInteger(std::u16string_view text, int64_t lo, int64_t hi, int64_t& v) {
  std::u16string_view s = Trimmed(text);
  bool neg = false;
  if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
    neg = s.front() == u'-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t mag = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    // Keeps the next step from wrapping: the largest magnitude let through is 922337203685477581,
    // and ten times that plus 9 still fits in 64 unsigned bits.
    if (mag > (uint64_t(1) << 63) / 10 + 1) return false;
    mag = mag * 10 + uint64_t(c - u'0');
    if (mag > (uint64_t(1) << 63)) return false;
  }
  if (!neg && mag > uint64_t(INT64_MAX)) return false;
  // The magnitude 2^63 is only valid with a minus sign and cannot be negated as an int64_t, so it
  // maps to INT64_MIN directly.
  v = neg ? (mag == (uint64_t(1) << 63) ? INT64_MIN : -int64_t(mag)) : int64_t(mag);
  return v >= lo && v <= hi;
}

// The fixed forms: groups of exactly the digits shown, any single
// character between groups, nothing after the last group.
bool FixedGroups(std::u16string_view s, const int* widths, int count, int* values) {
  size_t pos = 0;
  for (int g = 0; g < count; ++g) {
    if (g > 0) {
      // The separator is skipped without being looked at. With widths 4, 2, 2 the text
      // "2024-03-07" gives 2024, 3 and 7, while "2024-3-07" fails on the character after the 3.
      if (pos >= s.size()) return false;
      ++pos;
    }
    int v = 0;
    for (int i = 0; i < widths[g]; ++i, ++pos) {
      if (pos >= s.size() || s[pos] < u'0' || s[pos] > u'9') return false;
      v = v * 10 + (s[pos] - u'0');
    }
    values[g] = v;
  }
  return pos == s.size();
}

bool ValidTime(int h, int n, int sec, int32_t& ms) {
  // No lower bounds are needed, since the groups hold digits only. The latest accepted time,
  // 23:59:59, gives 86399000 ms.
  if (h > 23 || n > 59 || sec > 59) return false;
  ms = ((h * 60 + n) * 60 + sec) * 1000;
  return true;
}

bool FixedDateTime(std::u16string_view s, int32_t& day, int32_t& ms) {
  static const int w[6] = {4, 2, 2, 2, 2, 2};
  int v[6];
  // The groups must parse before v is read, and && guarantees that order. QDBEncodeDayNumber may
  // still refuse a date whose digits were well formed.
  return FixedGroups(s, w, 6, v) && QDBEncodeDayNumber(v[0], v[1], v[2], day) && ValidTime(v[3], v[4], v[5], ms);
}

bool FixedDate(std::u16string_view s, int32_t& day) {
  static const int w[3] = {4, 2, 2};
  int v[3];
  return FixedGroups(s, w, 3, v) && QDBEncodeDayNumber(v[0], v[1], v[2], day);
}

bool FixedTime(std::u16string_view s, int32_t& ms) {
  static const int w[3] = {2, 2, 2};
  int v[3];
  return FixedGroups(s, w, 3, v) && ValidTime(v[0], v[1], v[2], ms);
}

int32_t TextToDate(const std::u16string& w) {
  int32_t day, ms;
  // The fixed forms come before the format settings, so text such as "2024-03-07" reads the same
  // under any settings. A full date and time is accepted as well and its time dropped.
  if (FixedDateTime(w, day, ms) || FixedDate(w, day)) return day;
  if (QDBFormatSettings()->ParseDate(w, day)) return day;
  ConvertFail(Quoted(w) + " is not a valid date");
}

int32_t TextToTime(const std::u16string& w) {
  int32_t ms;
  // Unlike TextToDate, a combined date and time is not tried as a fixed form here; such text is
  // left to the settings' parser.
  if (FixedTime(w, ms)) return ms;
  if (QDBFormatSettings()->ParseTime(w, ms)) return ms;
  ConvertFail(Quoted(w) + " is not a valid time");
}

TQDBDateTime TextToDateTime(const std::u16string& w) {
  TQDBDateTime r;
  // Preset because FixedDate fills in only the date, so a date without a time means midnight.
  r.Time = 0;
  if (FixedDateTime(w, r.Date, r.Time) || FixedDate(w, r.Date)) return r;
  if (QDBFormatSettings()->ParseDateTime(w, r.Date, r.Time)) return r;
  ConvertFail(Quoted(w) + " is not a valid date and time");
}

std::u16string IntToText(int64_t v) {
  // The longest 64-bit value in decimal has 20 characters including the sign. to_chars adds no
  // terminator, hence the end pointer below.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::u16string(buf, r.ptr);
}

// A single holds about 7 significant decimal digits and a double about 15; asking for more would
// show the binary rounding error as digits.
int FloatPrecision(TQDBBaseFieldType t) { return t == bftSingle ? 7 : 15; }

// ------------------------------------------------------------ conversion

TBuffer Convert(const uint8_t* d, uint32_t size, TQDBBaseFieldType from, TQDBBaseFieldType to) {
  // The order of the tests below matters: same type first, then text targets, byte targets, text
  // sources, and last the numeric and date families. Each successful path returns a new buffer
  // that never aliases d, so callers may free the source afterwards.
  if (from == to) return MakeRaw(d, size);
  // Declared to return a TBuffer only so that "return fail()" fits each branch; it leaves by
  // exception.
  const auto fail = [&]() -> TBuffer {
    ConvertFail("Cannot convert a value of type " + QDBDataTypeName(from) + " to " + QDBDataTypeName(to));
  };

  // Text targets.
  if (IsText(to)) {
    if (IsText(from)) {
      // Text that stays 8-bit skips the trip through UTF-16, so its bytes are kept even if they
      // have no exact wide counterpart.
      if (IsAnsiText(from) && IsAnsiText(to)) return MakeAnsi(AnsiOf(d, size, from), to);
      return MakeTextW(TextAsWide(d, size, from), to);
    }
    const auto fs = QDBFormatSettings();
    // Every integer width takes the same path because ReadInt widens to 64 bits first, with sign
    // extension for signed types.
    if (QDBIsIntegerFieldType(from)) return MakeTextW(IntToText(ReadInt(d, from)), to);
    if (QDBIsFloatFieldType(from)) return MakeTextW(fs->FormatFloat(ReadFloat(d, from), FloatPrecision(from)), to);
    switch (from) {
      case bftDate: return MakeTextW(fs->FormatDate(QDBLoadLE<int32_t>(d)), to);
      case bftTime: return MakeTextW(fs->FormatTime(QDBLoadLE<int32_t>(d)), to);
      case bftDateTime:
        return MakeTextW(fs->FormatDateTime(QDBLoadLE<int32_t>(d), QDBLoadLE<int32_t>(d + 4)), to);
      case bftLogical: return MakeTextA(QDBLoadLE<uint16_t>(d) ? "True" : "False", to);
      case bftBlob:
      case bftBytes:
      case bftVarBytes:
        // Raw bytes by their stored length, read as 8-bit text.
        return MakeTextA(std::string(reinterpret_cast<const char*>(d), size), to);
      default: return fail();
    }
  }

  // Byte targets.
  if (IsByteType(to)) {
    if (IsByteType(from)) return MakeRaw(d, size);
    if (IsText(from)) {
      const std::string a = TextAsAnsi(d, size, from);
      // The text arrives without its terminator, so a bftVarchar "abc" becomes exactly 3 bytes.
      // Numbers, dates and logicals have no byte form and fail below.
      return MakeRaw(a.data(), uint32_t(a.size()));
    }
    return fail();
  }

  // Source-family rules for every other target.
  enum { kInt, kFloat, kDate, kTime, kDateTime, kLogical } kind;
  int64_t i = 0;
  double f = 0;
  // A source fills only the fields of its own family; kind tells the target code which of them to
  // read.
  int32_t date = kQDBNoDate, time = 0;
  bool logical = false;

  if (IsText(from)) {
    // Text sources are parsed straight into the target type and return from this block, so kind is
    // never set for them.
    const std::u16string w = TextAsWide(d, size, from);
    switch (to) {
      case bftSignedInt64:
      case bftUnsignedInt32:
        // Both need the 64-bit range to hold every value of their own type.
        if (!ParseInteger(w, INT64_MIN, INT64_MAX, i)) ConvertFail(Quoted(w) + " is not a valid integer value");
        return MakeInt(i, to);
      case bftSignedInt8:
      case bftSignedInt16:
      case bftSignedInt32:
      case bftUnsignedInt8:
      case bftUnsignedInt16:
        // The small types are parsed against the 32-bit range and then truncated: "300" into
        // bftUnsignedInt8 is accepted and stores 44, while "3000000000" is refused.
        if (!ParseInteger(w, INT32_MIN, INT32_MAX, i)) ConvertFail(Quoted(w) + " is not a valid integer value");
        return MakeInt(i, to);
      case bftSingle:
      case bftDouble:
      case bftExtended:
      case bftCurrency:
        if (!QDBFormatSettings()->ParseFloat(w, f)) ConvertFail(Quoted(w) + " is not a valid floating point value");
        return MakeFloat(f, to);
      case bftDate: return MakeInt32(TextToDate(w));
      case bftTime: return MakeInt32(TextToTime(w));
      case bftDateTime: {
        const TQDBDateTime dt = TextToDateTime(w);
        return MakeDateTime(dt.Date, dt.Time);
      }
      case bftLogical: {
        std::u16string u;
        for (char16_t c : w) u.push_back(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
        // Only "1" and "TRUE" in any case count as true. Other text, including " true" with a
        // leading space, gives false rather than an error.
        return MakeLogical(u == u"1" || u == u"TRUE");
      }
      default: return fail();
    }
  }
  if (QDBIsIntegerFieldType(from)) {
    kind = kInt;
    i = ReadInt(d, from);
  } else if (QDBIsFloatFieldType(from)) {
    kind = kFloat;
    f = ReadFloat(d, from);
  } else if (from == bftDate) {
    kind = kDate;
    date = QDBLoadLE<int32_t>(d);
  } else if (from == bftTime) {
    kind = kTime;
    time = QDBLoadLE<int32_t>(d);
  } else if (from == bftDateTime) {
    kind = kDateTime;
    date = QDBLoadLE<int32_t>(d);
    time = QDBLoadLE<int32_t>(d + 4);
  } else if (from == bftLogical) {
    kind = kLogical;
    logical = QDBLoadLE<uint16_t>(d) != 0;
  } else {
    // Reached by byte sources and types without a family; byte values convert only to text or to
    // other byte types.
    return fail();
  }

  if (QDBIsIntegerFieldType(to)) {
    switch (kind) {
      case kInt: return MakeInt(i, to);
      // The fraction is cut toward zero and the rest reduced to the target width. Only NaN and
      // values beyond 64 bits raise an error.
      case kFloat: return MakeInt(TruncToInt64(f), to);
      case kDate:
      // A date-time yields its day number and loses the time of day, just as a plain date does.
      case kDateTime: return MakeInt(date, to);
      case kTime: return MakeInt(time, to);
      case kLogical: return MakeInt(logical ? 1 : 0, to);
    }
  }
  if (QDBIsFloatFieldType(to)) {
    switch (kind) {
      case kInt: return MakeFloat(double(i), to);
      case kFloat: return MakeFloat(f, to);
      case kDate: return MakeFloat(double(date), to);
      case kTime: return MakeFloat(double(time), to);
      case kDateTime: {
        // The result is days with the time as a fraction: day 10 at 43200000 ms gives 10.5. When
        // there is no date the time is left out, so the marker kQDBNoDate keeps its exact value.
        double v = double(date);
        if (time != 0 && date != kQDBNoDate) v += double(time) / kQDBMSecsPerDay;
        return MakeFloat(v, to);
      }
      case kLogical: return MakeFloat(logical ? 1.0 : 0.0, to);
    }
  }
  switch (to) {
    case bftDate:
      switch (kind) {
        // A bftDate slot has the layout of a signed 32-bit integer, so the number becomes the day
        // number as it stands, cut to 32 bits.
        case kInt: return MakeInt(i, bftSignedInt32);
        case kFloat: return MakeInt(TruncToInt64(f), bftSignedInt32);
        case kDate:
        case kDateTime: return MakeInt32(date);
        // A time by itself names no day, so the marker is stored instead of day 0, which would be
        // a real day number.
        case kTime: return MakeInt32(kQDBNoDate);
        default: return fail();
      }
    case bftTime:
      switch (kind) {
        case kInt: return MakeInt(i, bftSignedInt32);
        // The number is taken as milliseconds, not as a fraction of a day, and the remainder drops
        // whole days. A negative input leaves a negative remainder.
        case kFloat: return MakeInt(TruncToInt64(f) % kQDBMSecsPerDay, bftSignedInt32);
        case kDate: return MakeInt32(0);  // a date is that day's midnight
        case kTime:
        case kDateTime: return MakeInt32(time);
        default: return fail();
      }
    case bftDateTime:
      switch (kind) {
        // The casts through unsigned types keep the low 32 bits, the same result MakeInt gives for
        // a plain date.
        case kInt: return MakeDateTime(int32_t(uint32_t(uint64_t(i))), 0);
        case kFloat: {
          const int64_t whole = TruncToInt64(f);
          // Here the number counts days: 2.25 becomes day 2 and 21600000 ms. The fraction is made
          // positive, so -1.25 gives day -1 with the same time.
          const double frac = std::fabs(f - std::trunc(f));
          return MakeDateTime(int32_t(uint32_t(uint64_t(whole))), int32_t(frac * kQDBMSecsPerDay));
        }
        case kDate: return MakeDateTime(date, 0);
        case kTime: return MakeDateTime(kQDBNoDate, time);
        case kDateTime: return MakeDateTime(date, time);
        default: return fail();
      }
    case bftLogical:
      switch (kind) {
        case kInt: return MakeLogical(i != 0);
        case kFloat: return MakeLogical(f != 0);
        case kDate:
        // Truth for a date means that a date is present, so day 0 counts as true. For a bare time
        // it means "not midnight".
        case kDateTime: return MakeLogical(date != kQDBNoDate);
        case kTime: return MakeLogical(time != 0);
        case kLogical: return MakeLogical(logical);
      }
      return fail();
    default: return fail();
  }
}

}  // namespace

TQDBMemPtr ConvertValue(const void* aData, uint32_t aSize, TQDBBaseFieldType aFromType, TQDBBaseFieldType aToType,
                        uint32_t& aNewSize) {
  TBuffer b = Convert(static_cast<const uint8_t*>(aData), aSize, aFromType, aToType);
  // The size is reported apart from the allocation: an empty result comes back as a valid pointer
  // with size 0.
  aNewSize = b.Size;
  return std::move(b.Data);
}

std::string QDBDataTypeName(TQDBBaseFieldType aType) { return QDBBaseFieldTypeToSQLName(aType); }

double QDBDateTimeToHost(TQDBDateTime aValue) {
  const double d = double(int64_t(aValue.Date) - kQDBDateDelta);
  const double t = double(aValue.Time) / kQDBMSecsPerDay;
  // For days before the host's zero day the fraction grows away from zero, so day -1 at 06:00 is
  // -1.25 and not -0.75. QDBHostToDateTime undoes the same convention.
  return d >= 0 ? d + t : d - t;
}

TQDBDateTime QDBHostToDateTime(double aValue) {
  // Rounding to whole milliseconds comes before the split into day and time, so a value a hair
  // below midnight moves to the next day instead of giving a time of a full day.
  const double ms = std::round(aValue * kQDBMSecsPerDay);
  // Written as a negation so that NaN and infinity fail too; the bound also keeps the cast to
  // int64_t defined.
  if (!(std::fabs(ms) < 1.8e17)) ConvertFail("Invalid floating point operation");
  const int64_t total = int64_t(ms);
  // C++ division and remainder both truncate toward zero. For -1.25 the total is -108000000,
  // giving day -1 and remainder -21600000, whose sign is then dropped.
  const int64_t days = total / kQDBMSecsPerDay + kQDBDateDelta;
  int64_t t = total % kQDBMSecsPerDay;
  if (t < 0) t = -t;
  if (days < INT32_MIN + 1 || days > INT32_MAX) ConvertFail("Invalid floating point operation");
  return {int32_t(days), int32_t(t)};
}

// ------------------------------------------------------------ common types

TQDBBaseFieldType CommonDataType(TQDBBaseFieldType a, TQDBBaseFieldType b, bool aForComparison) {
  // Byte types and BLOBs have no common type even with themselves. CompareValues therefore deals
  // with equal byte types before it asks for one.
  auto excluded = [](TQDBBaseFieldType t) {
    return t == bftUnknown || t == bftBlob || t == bftBytes || t == bftVarBytes || t >= bftBFile;
  };
  if (excluded(a) || excluded(b)) return bftUnknown;
  const bool aStr = QDBIsStringFieldType(a), bStr = QDBIsStringFieldType(b);
  const bool aNum = QDBIsNumericFieldType(a), bNum = QDBIsNumericFieldType(b);
  const bool aDT = QDBIsDateTimeFieldType(a), bDT = QDBIsDateTimeFieldType(b);
  const bool bScalar = bNum || b == bftLogical;  // numbers, currency, logical

  // A string meets a date-time as the date-time in comparisons, as the
  // string otherwise.
  if (aStr && bDT) return aForComparison ? b : a;
  // Comparing "2024-03-07" with a date parses the text as a date, while adding the two turns the
  // date into text and concatenates.
  if (aDT && bStr) return aForComparison ? a : b;

  switch (a) {
    case bftChar:
      // A CHAR keeps its type against numbers and 8-bit CLOBs, gives way to VARCHAR, and becomes
      // wide as soon as the other side is wide.
      if (b == bftChar || bScalar || b == bftClob) return bftChar;
      if (b == bftWideChar || b == bftWideClob) return bftWideChar;
      if (b == bftVarchar) return bftVarchar;
      if (b == bftWideVarchar) return bftWideVarchar;
      return bftUnknown;
    case bftWideChar:
      if (b == bftWideVarchar) return bftWideVarchar;
      if (bStr || bScalar || b == bftClob || b == bftWideClob) return bftWideChar;
      return bftUnknown;
    case bftVarchar:
      if (b == bftWideChar) return bftWideChar;
      if (b == bftWideVarchar || b == bftWideClob) return bftWideVarchar;
      if (bStr || bScalar || b == bftClob) return bftVarchar;
      return bftUnknown;
    case bftWideVarchar:
      if (bStr || bScalar || b == bftClob || b == bftWideClob) return bftWideVarchar;
      return bftUnknown;
    case bftClob:
      // The result is a string type and never a CLOB, even for two CLOBs, because CompareSame has
      // no CLOB case.
      if (b == bftChar || b == bftClob) return bftChar;
      if (b == bftWideChar || b == bftWideClob) return bftWideChar;
      if (b == bftVarchar) return bftVarchar;
      if (b == bftWideVarchar) return bftWideVarchar;
      return bftUnknown;
    case bftWideClob:
      if (b == bftChar || b == bftWideChar || b == bftClob || b == bftWideClob) return bftWideChar;
      if (b == bftVarchar || b == bftWideVarchar) return bftWideVarchar;
      return bftUnknown;
    case bftDate:
      if ((bNum && b != bftCurrency) || b == bftDate) return bftDate;
      // A date and a time meet as a date-time, the one type that holds both parts.
      if (b == bftTime || b == bftDateTime) return bftDateTime;
      return bftUnknown;
    case bftTime:
      if ((bNum && b != bftCurrency) || b == bftTime) return bftTime;
      if (b == bftDate || b == bftDateTime) return bftDateTime;
      return bftUnknown;
    case bftDateTime:
      if ((bNum && b != bftCurrency) || bDT) return bftDateTime;
      return bftUnknown;
    default:
      break;
  }

  // Numbers, logical and currency.
  if (aNum && a != bftCurrency) {
    // A non-currency number yields to a string or a date-time, so 10 against "9" is handled as the
    // text "10", and a number against a date as a day number.
    if (bStr) return b;
    if (bDT) return b;
  }
  if (!(aNum || a == bftLogical) || !(bNum || b == bftLogical)) return bftUnknown;
  constexpr TQDBBaseFieldType L = bftLogical, C = bftCurrency, U = bftUnknown;
  // Rows and columns: 5..14, L, C. The rows of the 8- and 16-bit signed
  // types meet the unsigned 16- and 32-bit types in a signed type wide
  // enough for both, as the unsigned rows already meet them.
  static const TQDBBaseFieldType kTable[12][12] = {
      /* 5 */ {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftSignedInt16, bftSignedInt32,
               bftSignedInt64, bftSingle, bftDouble, bftExtended, bftSignedInt8, C},
      /* 6 */ {bftSignedInt16, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftSignedInt16, bftSignedInt32,
               bftSignedInt64, bftSingle, bftDouble, bftExtended, bftSignedInt16, C},
      /* 7 */ {bftSignedInt32, bftSignedInt32, bftSignedInt32, bftSignedInt64, bftSignedInt32, bftSignedInt32,
               bftSignedInt64, bftSingle, bftDouble, bftExtended, bftSignedInt32, C},
      /* 8 */ {bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64,
               bftSignedInt64, bftSingle, bftDouble, bftExtended, bftSignedInt64, C},
      /* 9 */ {bftSignedInt16, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16,
               bftUnsignedInt32, bftSingle, bftDouble, bftExtended, bftUnsignedInt8, C},
      /* 10 */ {bftSignedInt32, bftSignedInt32, bftSignedInt32, bftSignedInt64, bftUnsignedInt16, bftUnsignedInt16,
                bftUnsignedInt32, bftSingle, bftDouble, bftExtended, bftUnsignedInt16, C},
      /* 11 */ {bftSignedInt64, bftSignedInt64, bftSignedInt64, bftSignedInt64, bftUnsignedInt32, bftUnsignedInt32,
                bftUnsignedInt32, bftSingle, bftDouble, bftExtended, bftUnsignedInt32, C},
      /* 12 */ {bftSingle, bftSingle, bftSingle, bftSingle, bftSingle, bftSingle, bftSingle, bftSingle, bftDouble,
                bftExtended, bftSingle, C},
      /* 13 */ {bftDouble, bftDouble, bftDouble, bftDouble, bftDouble, bftDouble, bftDouble, bftDouble, bftDouble,
                bftExtended, bftDouble, C},
      /* 14 */ {bftExtended, bftExtended, bftExtended, bftExtended, bftExtended, bftExtended, bftExtended, bftExtended,
                bftExtended, bftExtended, bftExtended, C},
      /* L */ {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16,
               bftUnsignedInt32, bftSingle, bftDouble, bftExtended, L, U},
      /* C */ {C, C, C, C, C, C, C, bftSingle, bftDouble, bftExtended, U, C},
  };
  // Maps a type to its row and column: ordinals 5 to 14 become 0 to 9, then logical 10 and
  // currency 11. It depends on the enumeration order, and the check above keeps other types out.
  // For example bftSignedInt8 with bftUnsignedInt8 reads row 0, column 4, which is bftSignedInt16.
  auto index = [](TQDBBaseFieldType t) { return t == bftLogical ? 10 : (t == bftCurrency ? 11 : int(t) - 5); };
  return kTable[index(a)][index(b)];
}

TQDBAdvancedFieldType CommonAdvancedDataType(TQDBAdvancedFieldType aType1, TQDBAdvancedFieldType aType2,
                                             bool aForComparison) {
  const TQDBBaseFieldType b1 = QDBAdvancedToBaseFieldType(aType1), b2 = QDBAdvancedToBaseFieldType(aType2);
  const TQDBBaseFieldType c = CommonDataType(b1, b2, aForComparison);
  if (c == bftUnknown) return aftUnknown;
  // An operand's own advanced type is preferred, so aftAutoInc with aftSmallint stays aftAutoInc.
  // Only when neither side has the common storage, as with aftShortint and aftByte, does the table
  // supply one, here aftSmallint.
  if (c == b1) return aType1;
  if (c == b2) return aType2;
  return QDBBaseToAdvancedFieldType(c);
}

// ------------------------------------------------------------ comparison

namespace {

TQDBCompareResult FromSign(int s) { return s < 0 ? cmprLower : (s > 0 ? cmprGreater : cmprEqual); }

TQDBCompareResult CompareSame(const uint8_t* d1, uint32_t s1, const uint8_t* d2, uint32_t s2, TQDBBaseFieldType t,
                              bool ci, int32_t maxLen) {
  switch (t) {
    case bftChar:
    case bftVarchar: {
      // Each length stops at the terminator or the buffer size, whichever comes first, so bytes
      // after the terminator never influence the result.
      size_t n1 = 0, n2 = 0;
      while (n1 < s1 && d1[n1]) ++n1;
      while (n2 < s2 && d2[n2]) ++n2;
      // A negative maxLen means no limit. Otherwise both sides are cut, which lets a partial key
      // equal any longer text that starts with it.
      if (maxLen >= 0) {
        n1 = std::min(n1, size_t(maxLen));
        n2 = std::min(n2, size_t(maxLen));
      }
      return FromSign(QDBCompareAnsiText(d1, n1, d2, n2, ci));
    }
    case bftWideChar:
    case bftWideVarchar: {
      std::u16string a = WideOf(d1, s1, t), b = WideOf(d2, s2, t);
      if (maxLen >= 0) {
        if (a.size() > size_t(maxLen)) a.resize(size_t(maxLen));
        if (b.size() > size_t(maxLen)) b.resize(size_t(maxLen));
      }
      const size_t n = std::min(a.size(), b.size());
      for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        // Only ASCII letters are folded. Wide text is ordered by UTF-16 code unit value, not by
        // linguistic rules.
        if (ci) {
          if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
          if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        }
        if (x != y) return x < y ? cmprLower : cmprGreater;
      }
      // With equal units up to the shorter length, the shorter text sorts first. The lengths are
      // widened to signed 64 bits because an unsigned difference could never be negative.
      return FromSign(int64_t(a.size()) - int64_t(b.size()));
    }
    case bftBytes:
    case bftVarBytes: {
      uint32_t n1 = s1, n2 = s2;
      if (maxLen >= 0) {
        n1 = std::min(n1, uint32_t(maxLen));
        n2 = std::min(n2, uint32_t(maxLen));
      }
      // memcmp compares bytes as unsigned, so 0x80 sorts above 0x7F.
      const int c = std::memcmp(d1, d2, std::min(n1, n2));
      if (c != 0) return FromSign(c);
      return FromSign(int64_t(n1) - int64_t(n2));
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: {
      // All integer widths fit in a signed 64-bit value, the unsigned 32-bit type included, so one
      // comparison serves them all.
      const int64_t a = ReadInt(d1, t), b = ReadInt(d2, t);
      return a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
    }
    case bftExtended:
      // Compared in the 10-byte form, because narrowing to double could make two different values
      // look equal.
      return FromSign(QDBCompareExtended(d1, d2));
    case bftSingle:
    case bftDouble:
    case bftCurrency: {
      const double a = ReadFloat(d1, t), b = ReadFloat(d2, t);
      // NaNs are equal to each other and below every number, so that
      // the order stays total.
      const bool na = std::isnan(a), nb = std::isnan(b);
      if (na || nb) return na && nb ? cmprEqual : (na ? cmprLower : cmprGreater);
      return a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
    }
    case bftDate:
    case bftTime: {
      const int32_t a = QDBLoadLE<int32_t>(d1), b = QDBLoadLE<int32_t>(d2);
      return a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
    }
    case bftDateTime: {
      const int32_t a = QDBLoadLE<int32_t>(d1), b = QDBLoadLE<int32_t>(d2);
      // The date decides first; the time counts only within the same day.
      if (a != b) return a < b ? cmprLower : cmprGreater;
      const int32_t x = QDBLoadLE<int32_t>(d1 + 4), y = QDBLoadLE<int32_t>(d2 + 4);
      return x < y ? cmprLower : (x > y ? cmprGreater : cmprEqual);
    }
    case bftLogical: {
      // Both words are reduced to bool first, since any non-zero word means true. False sorts
      // below true.
      const bool a = QDBLoadLE<uint16_t>(d1) != 0, b = QDBLoadLE<uint16_t>(d2) != 0;
      return a == b ? cmprEqual : (a ? cmprGreater : cmprLower);
    }
    default:
      QDBRaise(30047, SQDBUnknownDataType, {QDBDataTypeName(t)});
  }
}

}  // namespace

TQDBCompareResult CompareValues(const void* aData1, uint32_t aSize1, const void* aData2, uint32_t aSize2,
                                TQDBBaseFieldType aType1, TQDBBaseFieldType aType2, bool aCaseInsensitive,
                                int32_t aMaxLength, bool aIsNull1, bool aIsNull2) {
  // Nulls are settled before the pointers are checked, because a null value may well have no
  // buffer.
  if (aIsNull1 || aIsNull2) {
    if (aIsNull1 && aIsNull2) return cmprBothNull;
    return aIsNull1 ? cmprLeftNull : cmprRightNull;
  }
  if (!aData1 || !aData2) QDBRaise(30140, SQDBValueIsNull);
  const auto* d1 = static_cast<const uint8_t*>(aData1);
  const auto* d2 = static_cast<const uint8_t*>(aData2);
  // Equal types are compared in place without any conversion. CLOBs are excluded and take the path
  // through the common type.
  if (aType1 == aType2 && aType1 != bftClob && aType1 != bftWideClob)
    return CompareSame(d1, aSize1, d2, aSize2, aType1, aCaseInsensitive, aMaxLength);
  // The common type is asked for in comparison mode, so text facing a date is parsed, and text
  // that is not a date raises a conversion error.
  const TQDBBaseFieldType ct = CommonDataType(aType1, aType2, true);
  if (ct == bftUnknown)
    QDBRaise(30044, SQDBCannotCompareIncompatibleDataTypes, {QDBDataTypeName(aType1), QDBDataTypeName(aType2)});
  TBuffer a = Convert(d1, aSize1, aType1, ct);
  TBuffer b = Convert(d2, aSize2, aType2, ct);
  return CompareSame(a.Data.get(), a.Size, b.Data.get(), b.Size, ct, aCaseInsensitive, aMaxLength);
}

// ------------------------------------------------------------ streams

uint32_t TQDBMemoryValueStream::Read(void* aBuffer, uint32_t aCount) {
  // A read near the end returns fewer bytes instead of raising; callers detect the shortage by
  // comparing the counts.
  const size_t n = std::min<size_t>(aCount, FData.size() - FPosition);
  if (n) std::memcpy(aBuffer, FData.data() + FPosition, n);
  FPosition += n;
  return uint32_t(n);
}

uint32_t TQDBMemoryValueStream::Write(const void* aBuffer, uint32_t aCount) {
  // Existing bytes are overwritten in place and the buffer grows only for the part past the end:
  // writing 4 bytes at position 8 of 10 gives a size of 12.
  if (FPosition + aCount > FData.size()) FData.resize(FPosition + aCount);
  if (aCount) std::memcpy(FData.data() + FPosition, aBuffer, aCount);
  FPosition += aCount;
  return aCount;
}

// ------------------------------------------------------------ TQDBVariant

TQDBVariant::TQDBVariant(const TQDBVariant& aSource) { Assign(aSource, true); }

TQDBVariant::TQDBVariant(TQDBVariant&& s) noexcept
    : FDataType(s.FDataType), FDataSize(s.FDataSize), FPData(s.FPData), FIsDataLinked(s.FIsDataLinked),
      FIsNull(s.FIsNull) {
  // Ownership has moved, so the source must forget the buffer or both destructors would free it.
  // It keeps its type and reads as null.
  s.FPData = nullptr;
  s.FDataSize = 0;
  s.FIsDataLinked = false;
  s.FIsNull = true;
}

TQDBVariant& TQDBVariant::operator=(const TQDBVariant& aSource) {
  if (this != &aSource) Assign(aSource, true);
  return *this;
}

TQDBVariant& TQDBVariant::operator=(TQDBVariant&& s) noexcept {
  if (this != &s) {
    // The old buffer has to go before the pointer is overwritten, or it would leak. The self-check
    // above keeps this from freeing the data about to be taken.
    FreeData();
    FDataType = s.FDataType;
    FDataSize = s.FDataSize;
    FPData = s.FPData;
    FIsDataLinked = s.FIsDataLinked;
    FIsNull = s.FIsNull;
    s.FPData = nullptr;
    s.FDataSize = 0;
    s.FIsDataLinked = false;
    s.FIsNull = true;
  }
  return *this;
}

TQDBVariant::~TQDBVariant() { FreeData(); }

// Frees only an owned buffer; linked data belongs to someone else. The null flag is left alone, so
// the caller has to set it afterwards.
void TQDBVariant::FreeData() {
  if (FPData && !FIsDataLinked) QDBFreeMem(FPData);
  FPData = nullptr;
  FDataSize = 0;
  FIsDataLinked = false;
}

void TQDBVariant::TakeOwned(TQDBMemPtr aData, uint32_t aSize, TQDBBaseFieldType aDataType) {
  // The new data is already complete at this point, so it may have been computed from the buffer
  // freed here. A conversion that throws earlier leaves the old value intact.
  FreeData();
  FDataType = aDataType;
  FDataSize = aSize;
  FPData = aData.release();
  // Must be cleared before StrLen is called, which returns -1 for a null value and would hide an
  // empty text.
  FIsNull = false;
  // The engine does not tell an empty text from null.
  if (StrLen() == 0) FIsNull = true;
}

// Keeps the type and buffer, so a later store of the same size can reuse the memory. Clear is the
// variant that gives the buffer up.
void TQDBVariant::SetNull(TQDBBaseFieldType) { FIsNull = true; }

void TQDBVariant::Clear(TQDBBaseFieldType aDataType) {
  FreeData();
  FDataType = aDataType;
  FIsNull = true;
}

// Never passes on a failed conversion: if the value has no form in the new type, it becomes a null
// of that type. Cast is the one that raises.
void TQDBVariant::SetDataType(TQDBBaseFieldType aDataType) {
  if (IsNull()) {
    FDataType = aDataType;
    return;
  }
  try {
    Cast(aDataType);
  } catch (const std::exception&) {
    Clear(aDataType);
  }
}

void TQDBVariant::Assign(const TQDBVariant& aSource, bool aCopyDataFlag) {
  if (&aSource == this) return;
  // A source without a buffer is null whatever its flag says; only its type is carried over.
  if (aSource.FPData == nullptr) {
    Clear(aSource.FDataType);
    FIsNull = true;
    return;
  }
  if (aCopyDataFlag) {
    if (!ReuseBuffer(aSource.FDataSize)) {
      // The copy is made before the old buffer is freed, so a failed allocation leaves this value
      // unchanged.
      TQDBMemPtr p = CopyBuffer(aSource.FPData, aSource.FDataSize);
      FreeData();
      FPData = p.release();
    } else
      std::memcpy(FPData, aSource.FPData, aSource.FDataSize);
  } else {
    FreeData();
    // Only the pointer is shared, so the source's buffer has to outlive this value and must not be
    // replaced while the link exists.
    FPData = aSource.FPData;
    FIsDataLinked = true;
  }
  FDataType = aSource.FDataType;
  FDataSize = aSource.FDataSize;
  // Copied as it is, since a source can be null while still holding a buffer after SetNull.
  FIsNull = aSource.FIsNull;
}

void TQDBVariant::SetData(const void* aBuffer, uint32_t aSize, TQDBBaseFieldType aDataType, bool aCopyDataFlag) {
  // No data means null of the given type; the type is kept so that later setters convert to it.
  if (aSize == 0 || aBuffer == nullptr) {
    Clear(aDataType);
    return;
  }
  if (aCopyDataFlag) {
    StoreBytes(aBuffer, aSize, aDataType);
    return;
  }
  FreeData();
  // The const is cast away only to fit the member. The buffer stays the caller's, is not freed
  // here, and must outlive the link.
  FPData = static_cast<uint8_t*>(const_cast<void*>(aBuffer));
  FIsDataLinked = true;
  FDataType = aDataType;
  FDataSize = aSize;
  FIsNull = false;
  if (StrLen() == 0) FIsNull = true;
}

bool TQDBVariant::CopyDataToAddress(void* aBuffer, int64_t aMaxSize) const {
  if (IsNull() || StrLen() == 0) return false;
  // A limit of -1 means the caller vouches for the room. The full stored size is compared, so a
  // string needs space for its terminator too.
  if (aMaxSize != -1 && aMaxSize < int64_t(FDataSize)) QDBRaise(20056, SQDBBufferSizeExceeded);
  std::memcpy(aBuffer, FPData, FDataSize);
  return true;
}

// Counts characters, not bytes, and returns -1 for null or non-text values. Other methods rely on
// 0 meaning an empty text and nothing else.
int32_t TQDBVariant::StrLen() const {
  if (IsNull() || !IsText(FDataType)) return -1;
  if (IsAnsiText(FDataType)) return int32_t(AnsiOf(FPData, FDataSize, FDataType).size());
  if (FDataType == bftWideClob) return int32_t(FDataSize / 2);
  uint32_t n = 0;
  while (2 * n + 1 < FDataSize && (FPData[2 * n] | FPData[2 * n + 1])) ++n;
  return int32_t(n);
}

// Changes the stored type in place; a null only changes its type. If the conversion throws, the
// value keeps its old type and data.
void TQDBVariant::Cast(TQDBBaseFieldType aNewDataType) {
  if (IsNull()) {
    FDataType = aNewDataType;
    return;
  }
  // A linked value of the right type still goes on, because the conversion to the same type copies
  // the bytes and so makes the value own its data.
  if (aNewDataType == FDataType && !FIsDataLinked) return;
  uint32_t size;
  TQDBMemPtr p = ConvertValue(FPData, FDataSize, FDataType, aNewDataType, size);
  TakeOwned(std::move(p), size, aNewDataType);
}

void TQDBVariant::StoreTyped(const void* aData, uint32_t aSize, TQDBBaseFieldType aSetterType) {
  // A value that already has a type keeps it, and the setter's data is converted instead: storing
  // the integer 42 in a bftVarchar value gives "42". Only an untyped value adopts the setter's
  // type.
  const TQDBBaseFieldType target = FDataType == bftUnknown ? aSetterType : FDataType;
  if (target == aSetterType) {
    StoreBytes(aData, aSize, target);
    return;
  }
  uint32_t size = aSize;
  TQDBMemPtr p = ConvertValue(aData, aSize, aSetterType, target, size);
  TakeOwned(std::move(p), size, target);
}

bool TQDBVariant::ReuseBuffer(uint32_t aSize) const {
  // Linked memory is never reused, since writing to it would change data owned by someone else.
  return FPData != nullptr && !FIsDataLinked && FDataSize == aSize;
}

void TQDBVariant::StoreBytes(const void* aData, uint32_t aSize, TQDBBaseFieldType aDataType) {
  // Expression results are stored again and again in the same value: an
  // owned buffer of the right size is kept rather than freed and taken
  // anew from the memory manager.
  if (ReuseBuffer(aSize) && aData != FPData) {
    // Overwrites the buffer without touching the size, which ReuseBuffer has found to be equal.
    // Copying a buffer onto itself is ruled out by the pointer test, because memcpy must not
    // overlap.
    std::memcpy(FPData, aData, aSize);
    FDataType = aDataType;
    FIsNull = false;
    if (StrLen() == 0) FIsNull = true;
    return;
  }
  TakeOwned(CopyBuffer(aData, aSize), aSize, aDataType);
}

// T has to be the C++ type of aGetterType's slot, as its width is read without a size check. The
// value itself is not changed by a conversion; the result lives in converted, which is declared
// outside the branch so that d stays valid for the read.
template <class T>
T TQDBVariant::GetTyped(TQDBBaseFieldType aGetterType) const {
  if (IsNull()) QDBRaise(30016, SQDBValueIsNull);
  TBuffer converted;
  const uint8_t* d = FPData;
  if (FDataType != aGetterType) {
    converted = Convert(FPData, FDataSize, FDataType, aGetterType);
    d = converted.Data.get();
  }
  return QDBLoadLE<T>(d);
}

int8_t TQDBVariant::AsShortint() const { return GetTyped<int8_t>(bftSignedInt8); }
int16_t TQDBVariant::AsSmallint() const { return GetTyped<int16_t>(bftSignedInt16); }
int32_t TQDBVariant::AsInteger() const { return GetTyped<int32_t>(bftSignedInt32); }
int64_t TQDBVariant::AsInt64() const { return GetTyped<int64_t>(bftSignedInt64); }
uint8_t TQDBVariant::AsByte() const { return GetTyped<uint8_t>(bftUnsignedInt8); }
uint16_t TQDBVariant::AsWord() const { return GetTyped<uint16_t>(bftUnsignedInt16); }
uint32_t TQDBVariant::AsCardinal() const { return GetTyped<uint32_t>(bftUnsignedInt32); }
float TQDBVariant::AsSingle() const { return GetTyped<float>(bftSingle); }
double TQDBVariant::AsDouble() const { return GetTyped<double>(bftDouble); }
double TQDBVariant::AsCurrency() const { return GetTyped<double>(bftCurrency); }
int32_t TQDBVariant::AsQDBDate() const { return GetTyped<int32_t>(bftDate); }
int32_t TQDBVariant::AsQDBTime() const { return GetTyped<int32_t>(bftTime); }
bool TQDBVariant::AsBoolean() const { return GetTyped<uint16_t>(bftLogical) != 0; }

double TQDBVariant::AsExtended() const {
  if (IsNull()) QDBRaise(30016, SQDBValueIsNull);
  // Extended has no C++ type to load here, so it cannot go through GetTyped. The result is rounded
  // to double.
  if (FDataType == bftExtended) return QDBExtendedToDouble(FPData);
  TBuffer b = Convert(FPData, FDataSize, FDataType, bftExtended);
  return QDBExtendedToDouble(b.Data.get());
}

TQDBDateTime TQDBVariant::AsQDBDateTime() const {
  if (IsNull()) QDBRaise(30016, SQDBValueIsNull);
  TBuffer converted;
  const uint8_t* d = FPData;
  if (FDataType != bftDateTime) {
    converted = Convert(FPData, FDataSize, FDataType, bftDateTime);
    d = converted.Data.get();
  }
  // The slot holds two 32-bit halves, the date first and the time 4 bytes later, as MakeDateTime
  // writes them.
  return {QDBLoadLE<int32_t>(d), QDBLoadLE<int32_t>(d + 4)};
}

double TQDBVariant::AsTDate() const { return double(int64_t(AsQDBDate()) - kQDBDateDelta); }
double TQDBVariant::AsTTime() const { return double(AsQDBTime()) / kQDBMSecsPerDay; }
double TQDBVariant::AsTDateTime() const { return QDBDateTimeToHost(AsQDBDateTime()); }

std::string TQDBVariant::AsAnsiString() const {
  // A null gives an empty string here and in the other two string getters, whereas the numeric
  // getters raise 30016.
  if (IsNull()) return {};
  if (IsText(FDataType)) return TextAsAnsi(FPData, FDataSize, FDataType);
  TBuffer b = Convert(FPData, FDataSize, FDataType, bftVarchar);
  return AnsiOf(b.Data.get(), b.Size, bftVarchar);
}

std::u16string TQDBVariant::AsWideString() const {
  if (IsNull()) return {};
  if (IsText(FDataType)) return TextAsWide(FPData, FDataSize, FDataType);
  TBuffer b = Convert(FPData, FDataSize, FDataType, bftWideVarchar);
  return WideOf(b.Data.get(), b.Size, bftWideVarchar);
}

std::string TQDBVariant::AsBytes() const {
  if (IsNull()) return {};
  if (IsByteType(FDataType)) return std::string(reinterpret_cast<const char*>(FPData), FDataSize);
  // Text comes out as its 8-bit form without a terminator; a number or date fails, as Convert has
  // no byte form for it.
  TBuffer b = Convert(FPData, FDataSize, FDataType, bftBlob);
  return std::string(reinterpret_cast<const char*>(b.Data.get()), b.Size);
}

namespace {
// A value's little-endian bytes, for the typed setters.
template <class T>
std::array<uint8_t, sizeof(T)> LEBytes(T aValue) {
  std::array<uint8_t, sizeof(T)> b;
  QDBStoreLE(b.data(), aValue);
  return b;
}
}  // namespace

void TQDBVariant::SetAsShortint(int8_t v) { StoreTyped(&v, 1, bftSignedInt8); }
// The temporary array lives until the end of the full expression, so the pointer stays valid
// throughout StoreTyped. Single bytes need no such step because they have no byte order.
void TQDBVariant::SetAsSmallint(int16_t v) { StoreTyped(LEBytes(v).data(), sizeof v, bftSignedInt16); }
void TQDBVariant::SetAsInteger(int32_t v) { StoreTyped(LEBytes(v).data(), sizeof v, bftSignedInt32); }
void TQDBVariant::SetAsInt64(int64_t v) { StoreTyped(LEBytes(v).data(), sizeof v, bftSignedInt64); }
void TQDBVariant::SetAsByte(uint8_t v) { StoreTyped(&v, 1, bftUnsignedInt8); }
void TQDBVariant::SetAsWord(uint16_t v) { StoreTyped(LEBytes(v).data(), sizeof v, bftUnsignedInt16); }
void TQDBVariant::SetAsCardinal(uint32_t v) { StoreTyped(LEBytes(v).data(), sizeof v, bftUnsignedInt32); }
void TQDBVariant::SetAsSingle(float v) { StoreTyped(LEBytes(v).data(), sizeof v, bftSingle); }
void TQDBVariant::SetAsDouble(double v) { StoreTyped(LEBytes(v).data(), sizeof v, bftDouble); }
void TQDBVariant::SetAsCurrency(double v) { StoreTyped(LEBytes(v).data(), sizeof v, bftCurrency); }
void TQDBVariant::SetAsExtended(double v) {
  uint8_t b[10];
  // Encoded by hand into 10 bytes, the slot width of bftExtended, which no standard C++ type
  // guarantees.
  QDBDoubleToExtended(v, b);
  StoreTyped(b, 10, bftExtended);
}
void TQDBVariant::SetAsQDBDate(int32_t v) { StoreTyped(LEBytes(v).data(), sizeof v, bftDate); }
void TQDBVariant::SetAsQDBTime(int32_t v) { StoreTyped(LEBytes(v).data(), sizeof v, bftTime); }
void TQDBVariant::SetAsQDBDateTime(TQDBDateTime v) {
  uint8_t b[8];
  QDBStoreLE(b, v.Date);
  QDBStoreLE(b + 4, v.Time);
  StoreTyped(b, 8, bftDateTime);
}
void TQDBVariant::SetAsTDate(double v) {
  // The fraction is cut first; otherwise the rounding to milliseconds could push a time just
  // before midnight into the next day.
  SetAsQDBDate(QDBHostToDateTime(std::trunc(v)).Date);
}
void TQDBVariant::SetAsTTime(double v) {
  double ms = std::round(std::fabs(v - std::trunc(v)) * kQDBMSecsPerDay);
  // Rounding can reach a full day, for instance from 0.999999999999. The clamp keeps the last
  // millisecond of the day instead of storing an out-of-range time.
  if (ms >= kQDBMSecsPerDay) ms = kQDBMSecsPerDay - 1;
  SetAsQDBTime(int32_t(ms));
}
void TQDBVariant::SetAsTDateTime(double v) { SetAsQDBDateTime(QDBHostToDateTime(v)); }
void TQDBVariant::SetAsBoolean(bool v) {
  uint8_t b[2];
  QDBStoreLE<uint16_t>(b, v ? 0xFFFF : 0);
  StoreTyped(b, 2, bftLogical);
}

void TQDBVariant::SetAsAnsiString(const std::string& v) {
  if (v.empty()) {
    // An empty text becomes null at once, but the value keeps its established type so that later
    // setters still convert to it.
    Clear(FDataType == bftUnknown ? bftVarchar : FDataType);
    return;
  }
  TBuffer b = MakeAnsi(v, bftVarchar);
  StoreTyped(b.Data.get(), b.Size, bftVarchar);
}

void TQDBVariant::SetAsWideString(const std::u16string& v) {
  if (v.empty()) {
    Clear(FDataType == bftUnknown ? bftWideVarchar : FDataType);
    return;
  }
  TBuffer b = MakeWide(v, bftWideVarchar);
  StoreTyped(b.Data.get(), b.Size, bftWideVarchar);
}

void TQDBVariant::SetAsBytes(const std::string& v) {
  if (v.empty()) {
    Clear(FDataType == bftUnknown ? bftBlob : FDataType);
    return;
  }
  // A value of any byte type receives the bytes unconverted under its own type. Otherwise they
  // enter as a BLOB and are converted, for example to text in a bftVarchar value.
  StoreTyped(v.data(), uint32_t(v.size()), IsByteType(FDataType) ? FDataType : bftBlob);
}

void TQDBVariant::TryToReduceWideStringToAnsiString() {
  if (!IsWideText(FDataType) || IsNull()) return;
  const std::u16string w = AsWideString();
  const std::string a = QDBWideToAnsi(w);
  // The narrowing is accepted only if it can be undone exactly; one character without an 8-bit
  // form leaves the value wide.
  if (QDBAnsiToWide(a) != w) return;
  // The kind of text is kept, so a CHAR stays a CHAR and an unterminated wide CLOB becomes an
  // unterminated CLOB.
  const TQDBBaseFieldType t =
      FDataType == bftWideChar ? bftChar : (FDataType == bftWideVarchar ? bftVarchar : bftClob);
  TBuffer b = MakeAnsi(a, t);
  TakeOwned(std::move(b.Data), b.Size, t);
}

// ------------------------------------------------------------ arithmetic

namespace {

[[noreturn]] void RaiseArithmetic(const char* aWhat) { QDBRaise(30128, SQDBDivisionError, {aWhat}); }

int32_t OperatorCode(char op) {
  switch (op) {
    case '+': return 30124;
    case '-': return 30125;
    case '*': return 30126;
    // Division has no case of its own, so its code is the default.
    default: return 30127;
  }
}

// One integer operation with every overflow detected.
int64_t CheckedOp(int64_t a, int64_t b, char op, int64_t lo, int64_t hi) {
  int64_t r = 0;
  bool overflow = false;
  switch (op) {
    case '+': overflow = __builtin_add_overflow(a, b, &r); break;
    case '-': overflow = __builtin_sub_overflow(a, b, &r); break;
    case '*': overflow = __builtin_mul_overflow(a, b, &r); break;
    default:
      // Both tests precede the division, because dividing by zero and INT64_MIN / -1 are undefined
      // in C++. The second counts as overflow, since its result would be 2^63.
      if (b == 0) RaiseArithmetic("Division by zero");
      if (a == INT64_MIN && b == -1)
        overflow = true;
      else
        r = a / b;
      break;
  }
  // Besides 64-bit overflow this enforces the range of the result type: 200 + 100 in
  // bftUnsignedInt8 is 300, above 255, and raises.
  if (overflow || r < lo || r > hi) RaiseArithmetic("Integer overflow");
  return r;
}

double FloatOp(double a, double b, char op) {
  switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default:
      // A zero divisor raises instead of giving an infinity; 0 / 0 and NaN / 0 are told apart from
      // 1 / 0 by the message.
      if (b == 0) RaiseArithmetic(a == 0 || std::isnan(a) ? "Invalid floating point operation"
                                                          : "Floating point division by zero");
      {
        const double r = a / b;
        // An infinity counts as overflow only when the dividend was finite; an infinite dividend
        // passes its infinity on.
        if (std::isinf(r) && !std::isinf(a)) RaiseArithmetic("Floating point overflow");
        return r;
      }
  }
}

}  // namespace

void TQDBVariant::Arithmetic(const TQDBVariant& aValue, char op) {
  const bool leftNull = IsNull(), rightNull = aValue.IsNull();
  if (op == '+' && IsText(FDataType)) {
    // With text on the left, a null operand of "+" acts as an empty string: a null on the right
    // changes nothing, and a null on the left takes over the other value together with its type.
    if (rightNull) return;
    if (leftNull) {
      Assign(aValue, true);
      return;
    }
  }
  if (leftNull || rightNull) {
    // Elsewhere one null operand makes the result null. The left value keeps its type and buffer.
    FIsNull = true;
    return;
  }
  // Asked for outside comparison mode, so text with a date gives text. The left value becomes the
  // common type, whatever type it had before.
  const TQDBBaseFieldType ct = CommonDataType(FDataType, aValue.FDataType, false);
  const std::string opText(1, op);
  if (ct == bftUnknown) QDBRaise(OperatorCode(op), SQDBNotNumericArgumentInNumericOperator, {opText});
  if (IsText(ct)) {
    // Concatenation is the only operation on text: 12 + "3" gives "123", while 12 * "3" is refused
    // with the operator's own code.
    if (op != '+') QDBRaise(OperatorCode(op), SQDBNotNumericArgumentInNumericOperator, {opText});
    if (IsWideText(ct)) {
      // The joined text is a separate string before the old buffer is replaced, so a value can be
      // appended to itself.
      const std::u16string r = AsWideString() + aValue.AsWideString();
      TBuffer b = MakeWide(r, ct);
      TakeOwned(std::move(b.Data), b.Size, ct);
    } else {
      const std::string r = AsAnsiString() + aValue.AsAnsiString();
      TBuffer b = MakeAnsi(r, ct);
      TakeOwned(std::move(b.Data), b.Size, ct);
    }
    return;
  }
  // The left value is converted before the result is computed, so an overflow raised later leaves
  // it in the common type with its old amount.
  Cast(ct);
  TBuffer right;
  // Read after Cast on purpose: if aValue is this same object, Cast may have replaced the buffer.
  const uint8_t* r = aValue.FPData;
  if (aValue.FDataType != ct) {
    right = Convert(aValue.FPData, aValue.FDataSize, aValue.FDataType, ct);
    r = right.Data.get();
  }
  if (QDBIsIntegerFieldType(ct)) {
    int64_t lo, hi;
    QDBIntegerTypeRange(ct, lo, hi);
    // The common type's range applies, so adding two bytes does not widen the result. Integer
    // division truncates toward zero: 7 / 2 is 3.
    const uint64_t u = uint64_t(CheckedOp(ReadInt(FPData, ct), ReadInt(r, ct), op, lo, hi));
    uint8_t b[8];
    const uint32_t n = QDBFixedDataSize(ct);
    for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(u >> (8 * i));
    StoreBytes(b, n, ct);
    return;
  }
  if (QDBIsFloatFieldType(ct)) {
    // These two take the path through StoreBytes, which reuses the 8-byte buffer and so avoids an
    // allocation in repeated expressions.
    if (ct == bftDouble || ct == bftCurrency) {
      uint8_t b[8];
      QDBStoreLE<double>(b, FloatOp(ReadFloat(FPData, ct), ReadFloat(r, ct), op));
      StoreBytes(b, 8, ct);
      return;
    }
    // Single and extended operands are computed as double and then stored in their own format.
    TBuffer b = MakeFloat(FloatOp(ReadFloat(FPData, ct), ReadFloat(r, ct), op), ct);
    TakeOwned(std::move(b.Data), b.Size, ct);
    return;
  }
  switch (ct) {
    case bftDate:
    case bftTime: {
      // An integer operand has already become a day number or a millisecond count, so day 100 plus
      // 5 is day 105. Times are not wrapped at midnight here, unlike the time part of a date-time.
      const int64_t v = CheckedOp(QDBLoadLE<int32_t>(FPData), QDBLoadLE<int32_t>(r), op, INT32_MIN, INT32_MAX);
      TBuffer b = MakeInt32(int32_t(v));
      TakeOwned(std::move(b.Data), b.Size, ct);
      return;
    }
    case bftDateTime: {
      // Date and time parts are combined separately. Adding 2 adds two days, and adding 0.5 adds
      // 43200000 ms, because Convert has already split the number that way.
      int64_t date = CheckedOp(QDBLoadLE<int32_t>(FPData), QDBLoadLE<int32_t>(r), op, INT32_MIN, INT32_MAX);
      int64_t time = CheckedOp(QDBLoadLE<int32_t>(FPData + 4), QDBLoadLE<int32_t>(r + 4), op, INT32_MIN, INT32_MAX);
      // Whole days of the time part move into the date, in both directions,
      // so the time stays within one day.
      int64_t carry = time / kQDBMSecsPerDay;
      time %= kQDBMSecsPerDay;
      // Two times of 50000000 ms sum to 100000000, giving carry 1 and 13600000 ms. A time of -1 ms
      // has quotient 0 and remainder -1, so a day is borrowed, leaving 86399999 ms.
      if (time < 0) {
        time += kQDBMSecsPerDay;
        --carry;
      }
      // Checked again, since the carry can push a date at the edge of the 32-bit range over it.
      date = CheckedOp(date, carry, '+', INT32_MIN, INT32_MAX);
      TBuffer b = MakeDateTime(int32_t(date), int32_t(time));
      TakeOwned(std::move(b.Data), b.Size, ct);
      return;
    }
    case bftLogical: {
      TBuffer b = MakeLogical(QDBLoadLE<uint16_t>(FPData) != 0 || QDBLoadLE<uint16_t>(r) != 0);
      TakeOwned(std::move(b.Data), b.Size, ct);
      return;
    }
    default:
      QDBRaise(OperatorCode(op), SQDBNotNumericArgumentInNumericOperator, {opText});
  }
}

void TQDBVariant::Add(const TQDBVariant& aValue) { Arithmetic(aValue, '+'); }
void TQDBVariant::Sub(const TQDBVariant& aValue) { Arithmetic(aValue, '-'); }
void TQDBVariant::Mul(const TQDBVariant& aValue) { Arithmetic(aValue, '*'); }

void TQDBVariant::Division(const TQDBVariant& aValue) {
  try {
    Arithmetic(aValue, '/');
  } catch (const EQDBException&) {
    // Engine errors keep their own codes. Only other exceptions, such as a failed conversion of an
    // operand, are reported as a division error.
    throw;
  } catch (const std::exception& e) {
    QDBRaise(30128, SQDBDivisionError, {std::string(e.what())});
  }
}

void TQDBVariant::InvertValue() {
  if (IsNull()) return;
  switch (FDataType) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: {
      // Indexed by the distance from bftUnsignedInt8, so its order must follow the unsigned types
      // in the enumeration.
      static const TQDBBaseFieldType kSigned[] = {bftSignedInt8, bftSignedInt16, bftSignedInt32};
      const TQDBBaseFieldType t =
          QDBIsSignedIntegerFieldType(FDataType) ? FDataType : kSigned[FDataType - bftUnsignedInt8];
      int64_t lo, hi;
      QDBIntegerTypeRange(t, lo, hi);
      // An unsigned value becomes signed of the same width: byte 100 gives -100, while byte 200
      // would need -200 and raises. Negating the lowest value of a signed type raises as well.
      TBuffer b = MakeInt(CheckedOp(0, ReadInt(FPData, FDataType), '-', lo, hi), t);
      TakeOwned(std::move(b.Data), b.Size, t);
      return;
    }
    case bftExtended: {
      // Flipping the sign bit is exact, whatever the stored precision.
      TQDBMemPtr p = CopyBuffer(FPData, FDataSize);
      // The value is little-endian, so the sign is the top bit of the last of its 10 bytes.
      p[9] ^= 0x80;
      TakeOwned(std::move(p), FDataSize, FDataType);
      return;
    }
    case bftSingle:
    case bftDouble:
    case bftCurrency: {
      TBuffer b = MakeFloat(-ReadFloat(FPData, FDataType), FDataType);
      TakeOwned(std::move(b.Data), b.Size, FDataType);
      return;
    }
    case bftDate: {
      TBuffer b = MakeInt32(int32_t(CheckedOp(0, QDBLoadLE<int32_t>(FPData), '-', INT32_MIN, INT32_MAX)));
      TakeOwned(std::move(b.Data), b.Size, FDataType);
      return;
    }
    case bftLogical: {
      TBuffer b = MakeLogical(QDBLoadLE<uint16_t>(FPData) == 0);
      TakeOwned(std::move(b.Data), b.Size, FDataType);
      return;
    }
    // Text, byte types, times and date-times end up here; among the calendar types only a plain
    // date can be negated.
    default:
      QDBRaise(30123, SQDBCannotInvertValueWithNotNumericType, {QDBDataTypeName(FDataType)});
  }
}

TQDBCompareResult TQDBVariant::Compare(const TQDBVariant& aValue, bool aTrueFalseNullLogic, bool aCaseInsensitive,
                                       bool aPartialKey) const {
  // For a partial key the right-hand value sets the length, so "SMITHSON" equals the key "SMITH".
  // Non-text keys give -1 and are compared whole.
  const int32_t maxLen = aPartialKey && !aValue.IsNull() ? aValue.StrLen() : -1;
  const TQDBCompareResult r = CompareValues(FPData, FDataSize, aValue.FPData, aValue.FDataSize, FDataType,
                                            aValue.FDataType, aCaseInsensitive, maxLen, IsNull(), aValue.IsNull());
  if (aTrueFalseNullLogic) return r;
  // For callers that need a plain order, null sorts below every value and equals another null.
  switch (r) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return r;
  }
}

// ------------------------------------------------------------ stream form

namespace {

[[noreturn]] void RaiseRead(int32_t code, int64_t pos, int64_t size, int64_t block, int64_t got) {
  QDBRaise(code, SQDBCannotReadFromStream, {pos, size, block, got});
}

// The size rules a stored value must keep to be read safely.
bool ValidStoredForm(TQDBBaseFieldType t, const uint8_t* d, uint32_t n) {
  // The getters read a type's full width without looking at the size, so a fixed-size value of
  // another length must be rejected before it is stored.
  if (const uint32_t fixed = QDBFixedDataSize(t)) return n == fixed;
  switch (t) {
    case bftChar:
    case bftVarchar: return n >= 1 && d[n - 1] == 0;
    case bftWideChar:
    // The size must be at least 2 and even, so that both bytes of the closing zero unit lie inside
    // the buffer.
    case bftWideVarchar: return n >= 2 && n % 2 == 0 && d[n - 1] == 0 && d[n - 2] == 0;
    case bftWideClob: return n % 2 == 0;
    default: return true;
  }
}

}  // namespace

void TQDBVariant::SaveToStream(TQDBValueStream& aStream) const {
  auto put = [&](int32_t code, const void* p, uint32_t n) {
    // Taken before the write, so the error reports where the failed part began.
    const int64_t pos = aStream.Position();
    const uint32_t done = aStream.Write(p, n);
    if (done != n) QDBRaise(code, SQDBCannotWriteToStream, {pos, aStream.Size(), int64_t(n), int64_t(done)});
  };
  const uint8_t type = FDataType;
  const uint8_t isNull = IsNull() ? 1 : 0;
  put(10179, &type, 1);
  put(10180, &isNull, 1);
  // A null takes 2 bytes, type and flag, and loses any buffer it still held. Otherwise a 4-byte
  // little-endian size and the data follow, which makes 10 bytes for a 32-bit integer.
  if (isNull) return;
  uint8_t size[4];
  QDBStoreLE<uint32_t>(size, FDataSize);
  put(10181, size, 4);
  put(10182, FPData, FDataSize);
}

// Reads the fields in the order SaveToStream writes them. The data goes to a local buffer and the
// variant changes only once everything has been accepted, so a failed load leaves the old value in
// place.
void TQDBVariant::LoadFromStream(TQDBValueStream& aStream) {
  auto get = [&](int32_t code, void* p, uint32_t n) {
    const int64_t pos = aStream.Position();
    const uint32_t got = aStream.Read(p, n);
    if (got != n) RaiseRead(code, pos, aStream.Size(), n, got);
  };
  uint8_t type, isNull;
  int64_t pos = aStream.Position();
  get(10183, &type, 1);
  // Checked before the byte is cast to the enumeration, since later code indexes and switches on
  // it.
  if (type >= kQDBBaseFieldTypeCount) RaiseRead(10183, pos, aStream.Size(), 1, 1);
  get(10184, &isNull, 1);
  if (isNull) {
    Clear(TQDBBaseFieldType(type));
    return;
  }
  uint8_t sizeBytes[4];
  get(10185, sizeBytes, 4);
  const uint32_t size = QDBLoadLE<uint32_t>(sizeBytes);
  pos = aStream.Position();
  const int64_t remaining = aStream.Size() - pos;
  // The stored size is compared with what the stream has left before any memory is taken, so a
  // damaged size cannot cause a huge allocation.
  if (int64_t(size) > remaining) RaiseRead(10186, pos, aStream.Size(), size, remaining < 0 ? 0 : remaining);
  // A non-null value with no bytes becomes null, the same rule SetData follows.
  if (size == 0) {
    Clear(TQDBBaseFieldType(type));
    return;
  }
  TQDBMemPtr p = NewBuffer(size);
  get(10186, p.get(), size);
  if (!ValidStoredForm(TQDBBaseFieldType(type), p.get(), size)) RaiseRead(10186, pos, aStream.Size(), size, size);
  TakeOwned(std::move(p), size, TQDBBaseFieldType(type));
}
