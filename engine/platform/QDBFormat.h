// QDBFormat: the engine's type-safe text formatter.
//
// Messages of the engine are format texts in the classic Pascal style
// ("%d", "%s", "%.5d", "%5d", "%-10s", "%x", "%%", "%f"). QDBFormat fills
// them from a list of typed arguments; it never passes outside text to
// printf. A directive whose argument is missing or of the wrong kind makes
// the whole call fail (returns std::nullopt) instead of guessing, so the
// caller can fall back to the unfilled text. Extra arguments are ignored.
//
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TQDBFormatArg {
public:
  TQDBFormatArg(int v) : FValue(int64_t(v)) {}
  TQDBFormatArg(long v) : FValue(int64_t(v)) {}
  TQDBFormatArg(long long v) : FValue(int64_t(v)) {}
  TQDBFormatArg(unsigned v) : FValue(int64_t(v)) {}
  TQDBFormatArg(unsigned long v) : FValue(uint64_t(v)) {}
  TQDBFormatArg(unsigned long long v) : FValue(uint64_t(v)) {}
  TQDBFormatArg(short v) : FValue(int64_t(v)) {}
  TQDBFormatArg(unsigned short v) : FValue(int64_t(v)) {}
  TQDBFormatArg(signed char v) : FValue(int64_t(v)) {}
  TQDBFormatArg(unsigned char v) : FValue(int64_t(v)) {}
  TQDBFormatArg(double v) : FValue(v) {}
  TQDBFormatArg(const char* v) : FValue(std::string(v ? v : "")) {}
  TQDBFormatArg(std::string v) : FValue(std::move(v)) {}
  TQDBFormatArg(std::string_view v) : FValue(std::string(v)) {}

  using Value = std::variant<int64_t, uint64_t, double, std::string>;
  const Value& value() const { return FValue; }

private:
  Value FValue;
};

using TQDBFormatArgs = std::vector<TQDBFormatArg>;

// Fills Fmt with Args; std::nullopt when a directive is malformed or does
// not fit its argument.
std::optional<std::string> QDBTryFormat(std::string_view Fmt, const TQDBFormatArgs& Args);

// Like QDBTryFormat, but a failure yields Fmt followed by " Arguments are invalid!".
std::string QDBFormat(std::string_view Fmt, const TQDBFormatArgs& Args);
