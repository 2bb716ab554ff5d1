// QDBHostVariant: the host's dynamically typed value, the form in which a
// dataset field's AsVariant hands a value to program code and takes one
// back.
//
// A TQDBHostVariant is a tagged value whose tag is the host's variant type
// code (the numbering of OLE-style variants, with the host's own 8-bit and
// UTF-16 string codes above 0x100). Only the kinds the engine maps carry a
// value here; a host variant of any other code can still be made (so that
// code from outside can be refused with the engine's error) but holds
// nothing.
//
// QDBSetVariant stores a host variant in an engine value through the
// value's typed setters, so the value keeps its current type when it has
// one; QDBGetVariant reads an engine value as the host variant of its base
// type. The pairs:
//   empty, null        <-> null
//   16/32-bit integer  <-> SIGNED INT16 / INT32, single <-> SINGLE,
//   double             <-> DOUBLE, currency -> CURRENCY (read back as double)
//   date               -> DATETIME (DATE, TIME and DATETIME read back as date)
//   OLE string         <-> WIDE VARCHAR, Boolean <-> LOGICAL
//   8-bit signed / unsigned, 16/32-bit unsigned, 64-bit signed <-> the
//   matching integer types
//   host 8-bit string  <-> VARCHAR, host UTF-16 string -> WIDE VARCHAR
//   BLOB               -> host 8-bit string (its bytes)
// Any other host variant type raises 30113 with its numeric code; reading
// a value of any other base type raises 30114 with the type's name.
//
// Thread safety: a host variant is a plain value; distinct ones may be used
// from different threads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "QDBVariant.h"

enum TQDBHostVarType : uint16_t {
  hvtEmpty = 0,
  hvtNull = 1,
  hvtSmallint = 2,
  hvtInteger = 3,
  hvtSingle = 4,
  hvtDouble = 5,
  hvtCurrency = 6,
  hvtDate = 7,
  hvtOleStr = 8,
  hvtDispatch = 9,
  hvtError = 10,
  hvtBoolean = 11,
  hvtVariant = 12,
  hvtUnknown = 13,
  hvtShortInt = 16,
  hvtByte = 17,
  hvtWord = 18,
  hvtLongWord = 19,
  hvtInt64 = 20,
  hvtUInt64 = 21,
  hvtString = 0x100,
  hvtUString = 0x102,
};

class TQDBHostVariant {
public:
  TQDBHostVariant() = default;  // empty
  static TQDBHostVariant Null() { return TQDBHostVariant(hvtNull, std::monostate{}); }
  static TQDBHostVariant Smallint(int16_t aValue) { return TQDBHostVariant(hvtSmallint, int64_t(aValue)); }
  static TQDBHostVariant Integer(int32_t aValue) { return TQDBHostVariant(hvtInteger, int64_t(aValue)); }
  static TQDBHostVariant ShortInt(int8_t aValue) { return TQDBHostVariant(hvtShortInt, int64_t(aValue)); }
  static TQDBHostVariant Byte(uint8_t aValue) { return TQDBHostVariant(hvtByte, int64_t(aValue)); }
  static TQDBHostVariant Word(uint16_t aValue) { return TQDBHostVariant(hvtWord, int64_t(aValue)); }
  static TQDBHostVariant LongWord(uint32_t aValue) { return TQDBHostVariant(hvtLongWord, int64_t(aValue)); }
  static TQDBHostVariant Int64(int64_t aValue) { return TQDBHostVariant(hvtInt64, aValue); }
  static TQDBHostVariant Single(float aValue) { return TQDBHostVariant(hvtSingle, double(aValue)); }
  static TQDBHostVariant Double(double aValue) { return TQDBHostVariant(hvtDouble, aValue); }
  static TQDBHostVariant Currency(double aValue) { return TQDBHostVariant(hvtCurrency, aValue); }
  // Days since 1899-12-30, the fraction of the day as time.
  static TQDBHostVariant Date(double aValue) { return TQDBHostVariant(hvtDate, aValue); }
  static TQDBHostVariant Boolean(bool aValue) { return TQDBHostVariant(hvtBoolean, aValue); }
  static TQDBHostVariant OleStr(std::u16string aValue) { return TQDBHostVariant(hvtOleStr, std::move(aValue)); }
  static TQDBHostVariant UString(std::u16string aValue) { return TQDBHostVariant(hvtUString, std::move(aValue)); }
  // 8-bit text (code page 1252) or raw bytes.
  static TQDBHostVariant String(std::string aValue) { return TQDBHostVariant(hvtString, std::move(aValue)); }
  // A variant of a kind the engine does not map; it holds no value.
  static TQDBHostVariant OfType(uint16_t aVarType) { return TQDBHostVariant(aVarType, std::monostate{}); }

  uint16_t VarType() const { return FVarType; }
  bool IsEmptyOrNull() const { return FVarType == hvtEmpty || FVarType == hvtNull; }
  // The value as the kind it was made with; a std::bad_variant_access for
  // a question of the wrong kind.
  int64_t IntValue() const { return std::get<int64_t>(FValue); }
  double FloatValue() const { return std::get<double>(FValue); }
  bool BoolValue() const { return std::get<bool>(FValue); }
  const std::string& StringValue() const { return std::get<std::string>(FValue); }
  const std::u16string& WideValue() const { return std::get<std::u16string>(FValue); }

  bool operator==(const TQDBHostVariant&) const = default;

private:
  using TValue = std::variant<std::monostate, int64_t, double, bool, std::string, std::u16string>;
  TQDBHostVariant(uint16_t aVarType, TValue aValue) : FVarType(aVarType), FValue(std::move(aValue)) {}

  uint16_t FVarType = hvtEmpty;
  TValue FValue;
};

// Stores aHost in aValue (see the pairs above); 30113 for an unmapped kind.
void QDBSetVariant(TQDBVariant& aValue, const TQDBHostVariant& aHost);
// Reads aValue as a host variant; a null value gives the null variant;
// 30114 for a base type without a host kind.
TQDBHostVariant QDBGetVariant(const TQDBVariant& aValue);
