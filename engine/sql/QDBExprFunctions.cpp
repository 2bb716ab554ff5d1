// The functions of expressions: arithmetic and numeric functions, string,
// date-time, system and MIME functions, ROUND, LIKE matching and the
// aggregate accumulators (see QDBExprNodes.h).
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "QDBByteOrder.h"
#include "QDBConst.h"
#include "QDBDecUtil.h"
#include "QDBExcept.h"
#include "QDBExprNodes.h"
#include "QDBPlatform.h"

namespace {

// A value of a string type (a non-string converted to bftVarchar).
TQDBVariant AsText(const TQDBVariant& aValue) {
  // Works on a copy, so the caller's value keeps its type. CLOBs are cast first, so the last test
  // only catches values that are not text at all, such as numbers.
  TQDBVariant v(aValue);
  if (v.DataType() == bftClob) v.Cast(bftVarchar);
  if (v.DataType() == bftWideClob) v.Cast(bftWideVarchar);
  if (!QDBIsStringFieldType(v.DataType())) v.Cast(bftVarchar);
  return v;
}

// The counterpart of AsText for types: CLOBs become the matching varchar, other string types stay,
// and anything else becomes bftVarchar. The two must agree, or a node would declare one type and
// return another.
TQDBBaseFieldType TextResultType(TQDBBaseFieldType aType) {
  if (aType == bftClob) return bftVarchar;
  if (aType == bftWideClob) return bftWideVarchar;
  return QDBIsStringFieldType(aType) ? aType : bftVarchar;
}

// The text is assigned as varchar or wide varchar first and only then cast to the exact type. When
// the value is null after the assignment the cast is skipped, and the null is given the requested
// type instead.
void SetText(TQDBVariant& aValue, TQDBBaseFieldType aType, const std::u16string& aText) {
  aValue.Clear(QDBIsWideStringFieldType(aType) ? bftWideVarchar : bftVarchar);
  aValue.SetAsWideString(aText);
  if (aValue.DataType() != aType && !aValue.IsNull()) aValue.Cast(aType);
  if (aValue.IsNull()) aValue.Clear(aType);
}

// Case mapping of code page 1252 text, one character at a time through
// Unicode; a character whose mapping lies outside the code page stays as
// it is. [0] maps to upper case, [1] to lower case.
struct TAnsiCaseTables {
  uint8_t Map[2][256];
  TAnsiCaseTables() {
    for (int c = 0; c < 256; ++c) {
      // Each byte is converted on its own; one that does not give exactly one UTF-16 unit keeps
      // the identity entry set just below.
      const std::u16string w = QDBAnsiToWide(std::string(1, char(c)));
      for (int lower = 0; lower < 2; ++lower) {
        Map[lower][c] = uint8_t(c);
        if (w.size() != 1) continue;
        const UChar32 m = lower ? u_tolower(w[0]) : u_toupper(w[0]);
        if (m > 0xFFFF || m == UChar32(w[0])) continue;
        const std::string back = QDBWideToAnsi(std::u16string(1, char16_t(m)));
        // The converter may substitute another character for one it cannot hold, so a mapping
        // counts only if it survives the way back. 0xFF maps to U+0178, which the code page has at
        // 0x9F; 0xB5 would map to U+039C, which it lacks, and so stays 0xB5.
        if (back.size() == 1 && QDBAnsiToWide(back) == std::u16string(1, char16_t(m))) Map[lower][c] = uint8_t(back[0]);
      }
    }
  }
};
// The tables are built on the first call and shared from then on; the language makes the
// initialization of a local static thread-safe.
const TAnsiCaseTables& AnsiCase() {
  static const TAnsiCaseTables t;
  return t;
}

std::u16string MapCase(const std::u16string& aText, bool aUpper) {
  UErrorCode status = U_ZERO_ERROR;
  // Full case mapping can lengthen a text: U+00DF becomes "SS" in upper case, and some characters
  // become three units. The buffer allows three units for each one, plus a terminator.
  std::u16string out(aText.size() * 3 + 1, u'\0');
  const int32_t n =
      aUpper ? u_strToUpper(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                            reinterpret_cast<const UChar*>(aText.data()), int32_t(aText.size()), "", &status)
             : u_strToLower(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                            reinterpret_cast<const UChar*>(aText.data()), int32_t(aText.size()), "", &status);
  // Only real errors count here, not ICU warnings. On an error the text comes back with its case
  // unchanged.
  if (U_FAILURE(status)) return aText;
  out.resize(size_t(n));
  return out;
}

// A null argument yields 0.0 with aIsNull set, so callers must test the flag before they use the
// number.
double ArgDouble(TQDBExprNode& aNode, TQDBExprContext& aContext, bool& aIsNull) {
  const TQDBVariant& v = aNode.GetDataValue(aContext);
  aIsNull = v.IsNull();
  return aIsNull ? 0.0 : v.AsDouble();
}

// Stores a whole number in the narrowest fitting type of 32-bit integer, 64-bit integer and
// double: 5 becomes 32-bit, 3000000000 becomes 64-bit and 1e19 stays a double. NaN fails both
// range tests and also ends up as a double. The 9.2e18 bound lies just below 2^63, which keeps the
// cast to int64_t defined.
void SetWhole(TQDBVariant& aValue, double aWhole) {
  if (aWhole >= -2147483648.0 && aWhole <= 2147483647.0) {
    QDBRetype(aValue, bftSignedInt32);
    aValue.SetAsInteger(int32_t(aWhole));
  } else if (std::isfinite(aWhole) && std::fabs(aWhole) < 9.2e18) {
    QDBRetype(aValue, bftSignedInt64);
    aValue.SetAsInt64(int64_t(aWhole));
  } else {
    QDBRetype(aValue, bftDouble);
    aValue.SetAsDouble(aWhole);
  }
}

void SetDouble(TQDBVariant& aValue, double aNumber) {
  QDBRetype(aValue, bftDouble);
  aValue.SetAsDouble(aNumber);
}

// The whole part of x limited to -aLimit .. aLimit (0 for not a number),
// safe to convert to an integer type that holds aLimit.
double WholeWithin(double x, double aLimit) { return std::isnan(x) ? 0.0 : std::clamp(std::trunc(x), -aLimit, aLimit); }

// Nearest whole number, ties to even, whatever rounding mode the thread
// was left in.
double RoundHalfEven(double x) {
  // std::round takes ties away from zero, so ties need the next line: 2.5 gives 2 * round(1.25) =
  // 2, and 3.5 gives 2 * round(1.75) = 4. Halving first makes the result even.
  const double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exact conversion

bool QDBExactValueOfType(const TQDBVariant& aValue, TQDBBaseFieldType aType, TQDBVariant& aResult) {
  // Converts aValue to aType only if nothing is lost. aResult is written only when the answer is
  // true; a null, an inexact conversion, a pair of types with no rule below and a failing cast all
  // give false.
  if (aValue.IsNull()) return false;
  try {
    TQDBVariant v(aValue);
    if (v.DataType() == aType) {
      aResult = std::move(v);
      return true;
    }
    if (QDBIsNumericFieldType(aValue.DataType()) && QDBIsIntegerFieldType(aType)) {
      const double d = aValue.AsDouble();
      // Rejects fractions such as 2.5, and NaN too, since it never equals itself. Infinity passes
      // here and is stopped by the range test further down.
      if (d != std::trunc(d)) return false;
      TQDBVariant wide(bftSignedInt64);
      // Integers are taken over as integers, because d cannot hold every 64-bit value exactly.
      if (QDBIsIntegerFieldType(aValue.DataType()))
        wide.SetAsInt64(aValue.AsInt64());
      else {
        if (!(d >= -9.2e18 && d <= 9.2e18)) return false;
        wide.SetAsInt64(int64_t(d));
      }
      const int64_t n = wide.AsInt64();
      int64_t lo = 0, hi = 0;
      // The range is checked before the cast, so the cast below cannot overflow: 300 is refused
      // for a type that ends at 255.
      if (!QDBIntegerTypeRange(aType, lo, hi) || n < lo || n > hi) return false;
      wide.Cast(aType);
      aResult = std::move(wide);
      return true;
    }
    if (QDBIsNumericFieldType(aValue.DataType()) && QDBIsFloatFieldType(aType)) {
      v.Cast(aType);
      // The value must come back unchanged from the target type: 0.5 fits a narrower float, 0.1
      // does not.
      if (v.AsDouble() != aValue.AsDouble()) return false;
      // Comparing as doubles is not enough for large integers, as both sides may be rounded alike.
      // 9007199254740993 turns into 9007199254740992 on both sides of the test above; only the
      // integer comparison sees the difference.
      if (QDBIsIntegerFieldType(aValue.DataType()) && int64_t(v.AsDouble()) != aValue.AsInt64()) return false;
      aResult = std::move(v);
      return true;
    }
    if (QDBIsStringFieldType(aValue.DataType()) && QDBIsStringFieldType(aType)) {
      v.Cast(aType);
      // Both texts are compared as UTF-16, so anything the cast replaces or cuts off makes the
      // conversion inexact.
      if (v.AsWideString() != aValue.AsWideString()) return false;
      aResult = std::move(v);
      return true;
    }
    if (QDBIsDateTimeFieldType(aValue.DataType()) && QDBIsDateTimeFieldType(aType)) {
      const TQDBDateTime dt = aValue.AsQDBDateTime();
      v.Cast(aType);
      // A part that the cast drops, such as the time of day when a date-time becomes a date, makes
      // the values differ.
      if (!(v.AsQDBDateTime() == dt)) return false;
      aResult = std::move(v);
      return true;
    }
  } catch (const std::exception&) {
  }
  // An exception from a cast also arrives here: to the caller a failed conversion is simply not an
  // exact one.
  return false;
}

// ---------------------------------------------------------------------------
// Texts

void QDBTextOf(const TQDBVariant& aValue, std::u16string& aText) {
  // Byte to UTF-16 table, filled once, so that the loop below needs no converter call for each
  // character. A byte without a single-unit mapping keeps its own number.
  static const std::array<char16_t, 256> ansi = [] {
    std::array<char16_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const std::u16string w = QDBAnsiToWide(std::string(1, char(c)));
      t[size_t(c)] = w.size() == 1 ? w[0] : char16_t(c);
    }
    return t;
  }();
  // The caller's string is reused, so repeated calls with the same buffer can avoid new
  // allocations.
  aText.clear();
  const TQDBBaseFieldType t = aValue.DataType();
  const uint8_t* d = aValue.pData();
  // A null counts as size 0 and leaves the text empty for the string types.
  const uint32_t size = aValue.IsNull() ? 0 : aValue.DataSize();
  if (t == bftVarchar || t == bftChar || t == bftClob) {
    // Varchar and char texts end at the first zero byte, while a CLOB is read to its full size
    // with any zeros included.
    for (uint32_t i = 0; i < size && (d[i] != 0 || t == bftClob); ++i) aText.push_back(ansi[d[i]]);
  } else if (t == bftWideVarchar || t == bftWideChar || t == bftWideClob) {
    // Testing i + 1 keeps an odd last byte from being read as half a character.
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      const char16_t c = char16_t(QDBGetU16(d + i));
      if (c == 0 && t != bftWideClob) break;
      aText.push_back(c);
    }
  } else
    aText = aValue.AsWideString();
}

// ---------------------------------------------------------------------------
// ROUND

double QDBRoundTo(double aValue, int32_t aDigits, TQDBRoundMode aMode) {
  // Scales the value so that the wanted digit becomes the unit, rounds to a whole number in the
  // given mode and scales back. NaN and infinities are returned as they are.
  if (!std::isfinite(aValue)) return aValue;
  // 10^308 is the largest power of ten a double holds; a larger exponent would make the scale
  // infinite.
  const int32_t digits = std::min<int32_t>(std::abs(aDigits), 308);
  const double s = std::pow(10.0, double(digits));
  const bool down = aDigits < 0;
  // Negative digits round to the left of the decimal point: 1234 with -2 gives 12.34, then 12,
  // then 1200.
  const double f = down ? aValue / s : aValue * s;
  // A small tolerance, proportional to the value and scaled with it, makes up for decimal
  // fractions that a double cannot hold. 1.005 * 100 gives 100.49999999999999; with the tolerance
  // added it passes 100.5, so rmHALFUP yields 1.01 and not 1.00.
  double e = std::fabs(aValue * 5.481726184209375e-16);
  e = down ? e / s : e * s;
  const double af = std::fabs(f);
  double d = 0;
  bool magnitude = false;
  switch (aMode) {
    case rmHALFEVEN:
      // The lower candidate is taken first and kept if it is even; if it is odd, the upper one is
      // tried. For two digits 0.125 gives 12 and stays 0.12, while 0.135 gives 13, then 14, and so
      // 0.14. Away from a tie both attempts agree.
      d = RoundHalfEven(f - e);
      if (std::fmod(d, 2.0) != 0) d = RoundHalfEven(f + e);
      break;
    // Ties go towards positive infinity: 2.5 gives 3 and -2.5 gives -2. rmHALFNEG is the mirror
    // image, with 2 and -3.
    case rmHALFPOS:
      d = RoundHalfEven(f + e);
      break;
    case rmHALFNEG:
      d = RoundHalfEven(f - e);
      break;
    // This mode and rmHALFUP round the magnitude, so that ties go towards or away from zero alike
    // for both signs; the sign is put back at the end.
    case rmHALFDOWN:
      d = RoundHalfEven(af - e), magnitude = true;
      break;
    case rmHALFUP:
      d = RoundHalfEven(af + e), magnitude = true;
      break;
    // Rounds towards negative infinity by shifting half a unit down: 2.3 gives 1.8 and then 2,
    // -2.3 gives -2.8 and then -3. The tolerance matters for whole numbers: 3 would become the tie
    // 2.5 and go to the even 2 without it.
    case rmRNDNEG:
      d = RoundHalfEven(f + e - 0.5);
      break;
    // Rounds towards positive infinity: 2.3 gives 2.8 and then 3. Here the tolerance is
    // subtracted, so that a whole 3 stays just below 3.5.
    case rmRNDPOS:
      d = RoundHalfEven(f - e + 0.5);
      break;
    // Cuts towards zero: -2.7 has the magnitude 2.7, which gives 2.2, then 2, and finally -2.
    case rmRNDDOWN:
      d = RoundHalfEven(af + e - 0.5), magnitude = true;
      break;
    // Rounds away from zero: -2.1 gives 2.6, then 3, and finally -3.
    case rmRNDUP:
      d = RoundHalfEven(af - e + 0.5), magnitude = true;
      break;
  }
  double r = down ? d * s : d / s;
  if (magnitude && aValue < 0) r = -r;
  return r;
}

// ---------------------------------------------------------------------------
// LIKE

namespace {

// Folds one UTF-16 unit to one unit, so text and pattern keep their lengths: U+00DF does not match
// "ss". It also means that a surrogate pair counts as two characters for '_'.
char16_t Fold(char16_t c, bool aCaseInsensitive) {
  if (!aCaseInsensitive) return c;
  const UChar32 m = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  return m <= 0xFFFF ? char16_t(m) : c;
}

}  // namespace

// True only when the pattern covers the whole text. For "abcbc" and "a%bc" the '%' first stands
// for nothing and "bc" matches at once, but text is left over. The match then resumes after the
// '%' one character further on, and again, until the last "bc" ends the text.
bool QDBLikeMatch(std::u16string_view aText, std::u16string_view aPattern, char16_t aEscape, bool aCaseInsensitive) {
  // The pattern is read item by item where it stands: an escaped
  // character (two units), '%' (any run), '_' (one character) or a
  // literal. Kind: 0 literal, 1 one character, 2 any run.
  const size_t n = aPattern.size();
  auto item = [&](size_t k, uint8_t& aKind, char16_t& aChar) -> size_t {
    const char16_t c = aPattern[k];
    // An aEscape of 0 means that there is no escape character. An escape at the very end of the
    // pattern has nothing to escape and is taken as an ordinary character.
    if (aEscape && c == aEscape && k + 1 < n) {
      aKind = 0;
      aChar = Fold(aPattern[k + 1], aCaseInsensitive);
      return 2;
    }
    aKind = c == u'%' ? 2 : (c == u'_' ? 1 : 0);
    aChar = Fold(c, aCaseInsensitive);
    return 1;
  };
  // Greedy matching that returns to the last '%' on a mismatch: each '%'
  // only ever moves forward, so the work is bounded by text x pattern.
  size_t t = 0, k = 0, starK = SIZE_MAX, starT = 0;
  uint8_t kind;
  char16_t ch;
  while (t < aText.size()) {
    // A width of 0 means that the pattern is used up. kind and ch are not set then, so every test
    // below looks at width first.
    const size_t width = k < n ? item(k, kind, ch) : 0;
    // Must come before the literal test: ch holds '%' here, and a '%' in the text would otherwise
    // be matched as a plain character.
    if (width && kind == 2) {
      starK = k + width;
      starT = t;
      k = starK;
    } else if (width && (kind == 1 || ch == Fold(aText[t], aCaseInsensitive))) {
      k += width;
      ++t;
    } else if (starK != SIZE_MAX) {
      k = starK;
      // The last '%' takes in one more character, and matching restarts from there.
      t = ++starT;
    } else
      return false;
  }
  // With the text used up, only '%' items can still match: "abc" fits "abc%%" but not "abc_". An
  // empty text fits an empty pattern or one of '%' alone.
  while (k < n) {
    const size_t width = item(k, kind, ch);
    if (kind != 2) return false;
    k += width;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Arithmetic and numeric functions

TQDBAdvancedFieldType TQDBExprNodeArithmetic::GetDataType() const {
  switch (Operator) {
    case doADD:
    case doMUL:
    case doDIV: {
      // aftUnknown stands for no type yet; each operand then widens the result to the type common
      // with those before it.
      TQDBAdvancedFieldType t = aftUnknown;
      for (const auto& c : Children) {
        const TQDBAdvancedFieldType r = c->GetDataType();
        t = t == aftUnknown ? r : CommonAdvancedDataType(t, r, false);
      }
      return t;
    }
    // This is the declared type. The value itself can be a 64-bit integer or a double when
    // SetWhole finds the number too large for 32 bits.
    case doCEIL:
    case doFLOOR:
    case doSIGN:
    case doRAND:
      return aftInteger;
    case doROUND:
      return Children.size() > 1 ? aftDouble : aftInteger;
    case doSUB:
    case doABS:
    case doSQR:
      return TQDBExprNode::GetDataType();
    default:
      return aftDouble;
  }
}

namespace {

// aLeft op aRight for two 32-bit integers or two doubles whose result
// needs no error, stored in aResult (which may be aLeft); false when the
// general arithmetic must decide (other types, nulls, overflow, division
// by zero), which then raises what it raises.
bool FastArithmetic(const TQDBVariant& aLeft, const TQDBVariant& aRight, char aOp, TQDBVariant& aResult) {
  const TQDBBaseFieldType t = aLeft.DataType();
  if (t != aRight.DataType() || aLeft.IsNull() || aRight.IsNull()) return false;
  if (t == bftSignedInt32) {
    // Both operands are read into locals before aResult is touched, which is what allows aResult
    // to be aLeft. 64 bits hold any sum, difference or product of two 32-bit numbers.
    const int64_t a = QDBLoadLE<int32_t>(aLeft.pData()), b = QDBLoadLE<int32_t>(aRight.pData());
    int64_t r;
    switch (aOp) {
      case '+':
        r = a + b;
        break;
      case '-':
        r = a - b;
        break;
      case '*':
        r = a * b;
        break;
      default:
        if (b == 0) return false;
        // Integer division drops the fraction: 7 / 2 gives 3 and -7 / 2 gives -3.
        r = a / b;
    }
    // Also catches -2147483648 / -1, whose result is one above the range. aResult must still be
    // untouched at this point, because the caller goes on with the same operands.
    if (r < INT32_MIN || r > INT32_MAX) return false;
    QDBRetype(aResult, bftSignedInt32);
    aResult.SetAsInteger(int32_t(r));
    return true;
  }
  if (t == bftDouble && aOp != '/') {
    const double a = QDBLoadLE<double>(aLeft.pData()), b = QDBLoadLE<double>(aRight.pData());
    QDBRetype(aResult, bftDouble);
    aResult.SetAsDouble(aOp == '+' ? a + b : (aOp == '-' ? a - b : a * b));
    return true;
  }
  return false;
}

}  // namespace

// The result lives in the node's own Value and is overwritten by the next evaluation. The
// operators of the first switch work on variants and deal with nulls and types there; the others
// share the conversion of the first argument to double below it.
const TQDBVariant& TQDBExprNodeArithmetic::GetDataValue(TQDBExprContext& aContext) {
  switch (Operator) {
    case doADD: {
      const TQDBVariant& first = Children[0]->GetDataValue(aContext);
      size_t i = 1;
      // If the fast way succeeds, Value already holds the first two operands and the loop goes on
      // with the third. Otherwise Value starts as a copy of the first, and the loop adds the
      // second by the general way.
      if (!FastArithmetic(first, Children[1]->GetDataValue(aContext), '+', Value)) {
        Value = first;
        i = 1;
      } else
        i = 2;
      for (; i < Children.size(); ++i) {
        const TQDBVariant& r = Children[i]->GetDataValue(aContext);
        if (!FastArithmetic(Value, r, '+', Value)) Value.Add(r);
      }
      return Value;
    }
    // Only the first child is read, so this operator is a negation and not a difference of two
    // operands.
    case doSUB:
      Value = Children[0]->GetDataValue(aContext);
      Value.InvertValue();
      return Value;
    case doMUL:
    case doDIV: {
      const TQDBVariant& l = Children[0]->GetDataValue(aContext);
      const TQDBVariant& r = Children[1]->GetDataValue(aContext);
      if (FastArithmetic(l, r, Operator == doMUL ? '*' : '/', Value)) return Value;
      // The general operations change Value in place, so it first needs the left operand. The
      // failed fast attempt has left it alone.
      Value = l;
      if (Operator == doMUL)
        Value.Mul(r);
      else
        Value.Division(r);
      return Value;
    }
    case doABS:
    case doSQR: {
      Value = Children[0]->GetDataValue(aContext);
      if (Value.IsNull()) return Value;
      // Lets a value that is not numeric, such as a text, take part as a double.
      if (!Value.IsNumericDataType()) Value.Cast(bftDouble);
      if (Operator == doSQR) {
        // The factor is a separate copy, because Mul changes Value while it reads its argument.
        const TQDBVariant copy(Value);
        Value.Mul(copy);
      } else if (Value.AsDouble() < 0)
        Value.InvertValue();
      return Value;
    }
    default:
      break;
  }
  bool null = false;
  const double x = ArgDouble(*Children[0], aContext, null);
  if (null) {
    // A null argument gives a null of the declared type, whatever the operator.
    Value.Clear(QDBAdvancedToBaseFieldType(GetDataType()));
    return Value;
  }
  switch (Operator) {
    case doCEIL:
      SetWhole(Value, std::ceil(x));
      break;
    case doFLOOR:
      SetWhole(Value, std::floor(x));
      break;
    case doSIGN:
      // NaN is neither above nor below zero and so gives 0.
      SetWhole(Value, x > 0 ? 1 : (x < 0 ? -1 : 0));
      break;
    case doRAND: {
      const double n = std::trunc(x);
      QDBRetype(Value, bftSignedInt32);
      // The bounds keep the cast to uint32_t defined; an argument below 1, above 4294967295 or NaN
      // gives 0.
      Value.SetAsInteger(n >= 1 && n <= 4294967295.0 ? int32_t(QDBRandom(uint32_t(n))) : 0);
      break;
    }
    case doROUND: {
      if (Children.size() == 1) {
        // Without a digits argument FRoundMode plays no part: ties go to even, so ROUND(2.5) is 2
        // and ROUND(3.5) is 4.
        SetWhole(Value, std::isfinite(x) ? RoundHalfEven(x) : x);
        break;
      }
      const double n = ArgDouble(*Children[1], aContext, null);
      if (null) {
        Value.Clear(bftDouble);
        break;
      }
      // Limiting the number first keeps the cast to int32_t defined for any input. NaN counts as 0
      // digits, and QDBRoundTo narrows the range further.
      const int32_t digits = int32_t(WholeWithin(n, 400));
      SetDouble(Value, QDBRoundTo(x, digits, FRoundMode));
      break;
    }
    case doPOWER: {
      const double y = ArgDouble(*Children[1], aContext, null);
      if (null)
        Value.Clear(bftDouble);
      else
        SetDouble(Value, std::pow(x, y));
      break;
    }
    case doACOS:
      // No domain check is made for this group: ACOS(2), LOG(-1) or SQRT(-1) produce the NaN of
      // the math library, which is stored as the result.
      SetDouble(Value, std::acos(x));
      break;
    case doASIN:
      SetDouble(Value, std::asin(x));
      break;
    case doATAN:
      SetDouble(Value, std::atan(x));
      break;
    case doCOS:
      SetDouble(Value, std::cos(x));
      break;
    case doSIN:
      SetDouble(Value, std::sin(x));
      break;
    case doEXP:
      SetDouble(Value, std::exp(x));
      break;
    case doLOG:
      SetDouble(Value, std::log(x));
      break;
    case doSQRT:
      SetDouble(Value, std::sqrt(x));
      break;
    default:
      QDBRaise(30121, SQDBUnknownOperator, {QDBOperatorName(Operator)});
  }
  return Value;
}

// ---------------------------------------------------------------------------
// String functions

TQDBAdvancedFieldType TQDBExprNodeStringFunction::GetDataType() const {
  switch (Operator) {
    case doLENGTH:
    case doPOS:
      return aftInteger;
    case doCONCAT: {
      TQDBBaseFieldType t = bftVarchar;
      for (const auto& c : Children)
        if (QDBIsWideStringFieldType(TextResultType(QDBAdvancedToBaseFieldType(c->GetDataType())))) t = bftWideVarchar;
      return QDBBaseToAdvancedFieldType(t);
    }
    default: {
      const TQDBBaseFieldType b =
          Children.empty() ? bftVarchar : TextResultType(QDBAdvancedToBaseFieldType(Children[0]->GetDataType()));
      return QDBBaseToAdvancedFieldType(b);
    }
  }
}

const TQDBVariant& TQDBExprNodeStringFunction::GetDataValue(TQDBExprContext& aContext) {
  if (Operator == doCONCAT) {
    // Nulls (and so empty texts) add nothing; the result is null only
    // when every part is.
    Value.Clear(bftVarchar);
    bool any = false;
    for (auto& c : Children) {
      const TQDBVariant& part = c->GetDataValue(aContext);
      if (part.IsNull()) continue;
      if (!any) {
        // The first part that is not null sets the type the result starts with; later parts are
        // appended to it.
        Value = AsText(part);
        any = true;
      } else
        Value.Add(AsText(part));
    }
    return Value;
  }
  const TQDBVariant& arg = Children[0]->GetDataValue(aContext);
  if (Operator == doLENGTH) {
    // The length of a null is 0 and not null, unlike the other functions below.
    const int32_t n = arg.IsNull() ? 0 : AsText(arg).StrLen();
    QDBRetype(Value, bftSignedInt32);
    Value.SetAsInteger(n < 0 ? 0 : n);
    return Value;
  }
  // A present argument decides the result type by its actual type; the declared type serves only
  // for nulls.
  const TQDBBaseFieldType type =
      arg.IsNull() ? QDBAdvancedToBaseFieldType(GetDataType()) : TextResultType(arg.DataType());
  if (arg.IsNull()) {
    Value.Clear(Operator == doPOS ? bftSignedInt32 : type);
    return Value;
  }
  if ((arg.DataType() == bftVarchar || arg.DataType() == bftChar) &&
      (Operator == doUPPER || Operator == doLOWER || Operator == doTRIM || Operator == doLTRIM ||
       Operator == doRTRIM)) {
    // 8-bit text is worked on as it is stored, without a UTF-16 copy.
    const char* p = reinterpret_cast<const char*>(arg.pData());
    size_t a = 0, b = size_t(std::max(arg.StrLen(), 0));
    if (Operator == doUPPER || Operator == doLOWER) {
      const uint8_t* map = AnsiCase().Map[Operator == doLOWER ? 1 : 0];
      FText.assign(p, b);
      // The cast to uint8_t is needed because char may be signed, and a byte from 0x80 up would
      // then give a negative index.
      for (char& c : FText) c = char(map[uint8_t(c)]);
    } else {
      // Everything up to the blank is trimmed, so tabs, line ends and other control characters go
      // too. The second loop stops at a, so a text of blanks alone ends as an empty range.
      if (Operator != doRTRIM)
        while (a < b && uint8_t(p[a]) <= ' ') ++a;
      if (Operator != doLTRIM)
        while (b > a && uint8_t(p[b - 1]) <= ' ') --b;
      FText.assign(p + a, b - a);
    }
    // The result is linked to the node's own text, which stays until the
    // node is evaluated again.
    FText.push_back('\0');
    // The size passed on counts the terminating zero. A bftChar value takes the other branch,
    // where the text goes through the setter without that zero.
    if (arg.DataType() == bftVarchar)
      Value.SetData(FText.data(), uint32_t(FText.size()), bftVarchar, false);
    else {
      QDBRetype(Value, arg.DataType());
      Value.SetAsAnsiString(FText.substr(0, FText.size() - 1));
    }
    return Value;
  }
  // From here on come wide texts, CLOBs and values that are not text, as well as POS and SUBSTRING
  // for every type.
  const TQDBVariant text = AsText(arg);
  std::u16string s = text.AsWideString();
  switch (Operator) {
    case doUPPER:
    case doLOWER:
      // Wide text gets the full Unicode mapping and may change its length: U+00DF becomes "SS" in
      // upper case. In 8-bit text the table maps byte to byte, so the same letter stays as it is.
      if (text.IsWideStringDataType())
        SetText(Value, type, MapCase(s, Operator == doUPPER));
      else {
        const uint8_t* map = AnsiCase().Map[Operator == doLOWER ? 1 : 0];
        std::string bytes = text.AsAnsiString();
        for (char& c : bytes) c = char(map[uint8_t(c)]);
        SetText(Value, type, QDBAnsiToWide(bytes));
      }
      return Value;
    case doTRIM:
    case doLTRIM:
    case doRTRIM: {
      size_t a = 0, b = s.size();
      if (Operator != doRTRIM)
        while (a < b && s[a] <= u' ') ++a;
      if (Operator != doLTRIM)
        while (b > a && s[b - 1] <= u' ') --b;
      SetText(Value, type, s.substr(a, b - a));
      return Value;
    }
    case doPOS: {
      // POS(sub, s): Children[0] is the text searched for.
      const TQDBVariant& in = Children[1]->GetDataValue(aContext);
      if (in.IsNull()) {
        Value.Clear(bftSignedInt32);
        return Value;
      }
      const std::u16string hay = AsText(in).AsWideString();
      // An empty search text has to be ruled out first, since find would report it at the very
      // start and POS would return 1 instead of 0.
      const size_t at = s.empty() ? std::u16string::npos : hay.find(s);
      QDBRetype(Value, bftSignedInt32);
      // Positions count from 1 and 0 means not found: 'b' in 'abc' is found at index 1 and gives
      // 2.
      Value.SetAsInteger(at == std::u16string::npos ? 0 : int32_t(at + 1));
      return Value;
    }
    case doSUBSTRING: {
      const TQDBVariant& startV = Children[1]->GetDataValue(aContext);
      if (startV.IsNull()) {
        Value.Clear(type);
        return Value;
      }
      // Positions as the host's copy routine takes them: a start below 1
      // counts from 1, a length below 1 gives nothing.
      int64_t start = int64_t(WholeWithin(startV.AsDouble(), 1e15));
      // Without a third argument the whole text length is used, which always reaches the end
      // because substr clips it.
      int64_t len = int64_t(s.size());
      if (Children.size() > 2) {
        const TQDBVariant& lenV = Children[2]->GetDataValue(aContext);
        if (lenV.IsNull()) {
          Value.Clear(type);
          return Value;
        }
        len = int64_t(WholeWithin(lenV.AsDouble(), 1e15));
      }
      if (start < 1) start = 1;
      std::u16string out;
      // For 'hello', start 2 and length 3 give substr(1, 3), "ell". A start of 0 becomes 1 and the
      // length is not shortened, so 0 and 3 give "hel". The test of start keeps substr from
      // throwing when it lies past the end.
      if (len > 0 && start <= int64_t(s.size())) out = s.substr(size_t(start - 1), size_t(len));
      SetText(Value, type, out);
      return Value;
    }
    default:
      QDBRaise(30130, SQDBUnknownOperator, {QDBOperatorName(Operator)});
  }
}

// ---------------------------------------------------------------------------
// MIMETOBIN

const TQDBVariant& TQDBExprNodeBlob::GetDataValue(TQDBExprContext& aContext) {
  const TQDBVariant& arg = Children[0]->GetDataValue(aContext);
  if (arg.IsNull()) {
    Value.Clear(bftVarchar);
    return Value;
  }
  std::string bytes;
  // Whatever the decoder throws is replaced by one conversion error, which quotes at most the
  // first 64 bytes of the argument.
  try {
    bytes = TStringFormat_MIME64().StrTo(arg.AsAnsiString());
  } catch (const std::exception&) {
    throw EConvertError("'" + arg.AsAnsiString().substr(0, 64) + "' is not a valid MIME text");
  }
  Value.Clear(bftVarchar);
  // The bytes as 8-bit text: a zero byte ends the text.
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  Value.SetAsAnsiString(bytes);
  return Value;
}

// ---------------------------------------------------------------------------
// Date-time functions

namespace {

// The current local date-time.
TQDBDateTime LocalNow() {
  // The day number of 1970-01-01, from which the wall clock counts, is worked out once; LocalNow
  // adds the elapsed days to it.
  static const int32_t epoch = [] {
    int32_t d = 0;
    QDBEncodeDayNumber(1970, 1, 1, d);
    return d;
  }();
  const int64_t utc = QDBWallClockMs();
  const int64_t local = utc + int64_t(QDBLocalUtcOffsetMinutes(utc)) * 60000;
  int64_t days = local / kQDBMSecsPerDay, ms = local % kQDBMSecsPerDay;
  // Division truncates towards zero, so a moment before 1970 leaves a negative remainder. One
  // millisecond before gives day 0 and -1 ms, corrected to day -1 and the last millisecond of that
  // day.
  if (ms < 0) ms += kQDBMSecsPerDay, --days;
  return {int32_t(epoch + days), int32_t(ms)};
}

}  // namespace

TQDBAdvancedFieldType TQDBExprNodeDateFunction::GetDataType() const {
  switch (Operator) {
    case doSYSDATE:
      return aftDateTime;
    case doCURRENT_DATE:
      return aftDate;
    case doCURRENT_TIME:
      return aftTime;
    case doTODATE:
      // With a formatter the mask decides the type; without one the declaration falls back to a
      // date-time.
      return DateFormater ? DateFormater->GetDataType() : aftDateTime;
    case doTOSTRING:
      return aftString;
    default:
      return aftInteger;
  }
}

static int32_t ExtractPart(const TQDBDateTime& aValue, TQDBDateTimeExtractField aField) {
  int32_t y = 0;
  int m = 0, d = 0;
  // Relies on year, month and day standing before the time fields in the enumeration. A value
  // without a date leaves all three at 0.
  if (aField <= dtefDay && aValue.Date != kQDBNoDate) QDBDecodeDayNumber(aValue.Date, y, m, d);
  switch (aField) {
    case dtefYear:
      return y;
    case dtefMonth:
      return m;
    case dtefDay:
      return d;
    case dtefHour:
      // Time is in milliseconds since midnight: 45296000 gives 12 hours, 754 % 60 = 34 minutes and
      // 45296 % 60 = 56 seconds.
      return aValue.Time / 3600000;
    case dtefMinute:
      return aValue.Time / 60000 % 60;
    case dtefSecond:
      return aValue.Time / 1000 % 60;
  }
  return 0;
}

const TQDBVariant& TQDBExprNodeDateFunction::GetDataValue(TQDBExprContext& aContext) {
  // These three take no argument and must return before Children[0] is read below. The clock is
  // read anew at every call.
  switch (Operator) {
    case doSYSDATE:
      QDBRetype(Value, bftDateTime);
      Value.SetAsQDBDateTime(LocalNow());
      return Value;
    case doCURRENT_DATE:
      QDBRetype(Value, bftDate);
      Value.SetAsQDBDate(LocalNow().Date);
      return Value;
    case doCURRENT_TIME:
      QDBRetype(Value, bftTime);
      Value.SetAsQDBTime(LocalNow().Time);
      return Value;
    default:
      break;
  }
  const TQDBVariant& arg = Children[0]->GetDataValue(aContext);
  const TQDBBaseFieldType type = QDBAdvancedToBaseFieldType(GetDataType());
  if (arg.IsNull()) {
    Value.Clear(type);
    return Value;
  }
  switch (Operator) {
    case doTODATE: {
      const double host = DateFormater->ToDate(arg.AsAnsiString());
      // Clear sets the target type first, so the setter knows whether a date, a time or both are
      // wanted.
      Value.Clear(type);
      Value.SetAsTDateTime(host);
      return Value;
    }
    case doTOSTRING: {
      const std::string text = DateFormater->ToString(arg.AsTDateTime());
      QDBRetype(Value, bftVarchar);
      Value.SetAsAnsiString(text);
      return Value;
    }
    case doEXTRACT: {
      TQDBDateTime dt;
      // A time alone has no date, so it is paired with kQDBNoDate, and extracting its year, month
      // or day gives 0.
      if (arg.DataType() == bftTime)
        dt = {kQDBNoDate, arg.AsQDBTime()};
      else
        dt = arg.AsQDBDateTime();
      QDBRetype(Value, bftSignedInt32);
      Value.SetAsInteger(ExtractPart(dt, ExtractDateTimeField));
      return Value;
    }
    default:
      QDBRaise(30131, SQDBUnknownOperator, {QDBOperatorName(Operator)});
  }
}

// ---------------------------------------------------------------------------
// LASTAUTOINC and ROWNUM

TQDBAdvancedFieldType TQDBExprNodeSystem::GetDataType() const {
  return Operator == doROWNUM ? aftInteger : aftLargeint;
}

const TQDBVariant& TQDBExprNodeSystem::GetDataValue(TQDBExprContext& aContext) {
  if (Operator == doROWNUM) {
    QDBRetype(Value, bftSignedInt32);
    Value.SetAsInteger(int32_t(aContext.RowNum));
    return Value;
  }
  int64_t last = 0;
  // Both a missing row and a column that the row does not know end in the same field-not-found
  // error.
  if (!aContext.Row || !aContext.Row->LastAutoinc(FTableName, FInMemory, FColumnName, last))
    QDBRaise(30197, SQDBFieldNotFound, {FTableName + "." + FColumnName});
  QDBRetype(Value, bftSignedInt64);
  Value.SetAsInt64(last);
  return Value;
}

// ---------------------------------------------------------------------------
// Accumulators

namespace {

// Gives the set of DISTINCT values its order. Two values of which neither is lower count as
// duplicates, so Compare with its default options decides what is distinct.
struct TVariantLess {
  bool operator()(const TQDBVariant& a, const TQDBVariant& b) const { return a.Compare(b) == cmprLower; }
};

// Collects one aggregate: Init, then Accumulate for each value, then GetResult, which changes
// nothing and may be called repeatedly. Init starts again for another group.
class TAccumulator : public TQDBAccumulator {
public:
  TAccumulator(TQDBDataOperator aOperator, bool aDistinct, TQDBBaseFieldType aType)
      : FOperator(aOperator), FDistinct(aDistinct), FType(aType) {}

  void Init() override {
    FCount = 0;
    // The sum starts as null and not as 0, so a SUM that meets no value other than null returns
    // null.
    FSum.Clear(SumType());
    FAvgSum = 0;
    FBest.Clear(FType);
    FSeen.clear();
  }

  void Accumulate(const TQDBVariant& aValue) override {
    // COUNTALL counts rows and must come before the null test, which makes all the other
    // aggregates skip nulls.
    if (FOperator == doCOUNTALL) {
      ++FCount;
      return;
    }
    if (aValue.IsNull()) return;
    if ((FOperator == doSUM || FOperator == doAVG) && !aValue.IsNumericDataType() && aValue.DataType() != bftLogical)
      QDBRaise(FOperator == doSUM ? 30132 : 30133, SQDBNotNumericArgumentInNumericOperator,
               {QDBOperatorName(FOperator)});
    // Duplicates cannot change a minimum or maximum, so those two do without the set and the
    // copies it holds.
    if (FDistinct && FOperator != doMIN && FOperator != doMAX) {
      if (!FSeen.insert(TQDBVariant(aValue)).second) return;
    }
    // Counts only what passed the null and DISTINCT tests, which makes it the right divisor for
    // AVG: distinct 2, 2, 4 gives 6 / 2 = 3.
    ++FCount;
    switch (FOperator) {
      case doSUM: {
        // Without a declared argument type the first value decides.
        if (FType == bftUnknown) FType = aValue.DataType();
        TQDBVariant v(aValue);
        // Casting to the sum type before adding lets 32-bit values add up beyond 2147483647.
        if (v.DataType() != SumType()) v.Cast(SumType());
        if (FSum.IsNull())
          FSum = std::move(v);
        else
          FSum.Add(v);
        break;
      }
      case doAVG:
        // Averages are summed as doubles whatever the argument type, so 1 and 2 give 1.5.
        FAvgSum += aValue.AsDouble();
        break;
      case doMIN:
      case doMAX: {
        if (FBest.IsNull()) {
          FBest = aValue;
          break;
        }
        // MIN and MAX compare strings ignoring case.
        const TQDBCompareResult r = aValue.Compare(FBest, false, true, false);
        // Only a strictly better value replaces the current one; of 'abc' and 'ABC', which compare
        // as equal here, the first one met is kept.
        if ((FOperator == doMIN && r == cmprLower) || (FOperator == doMAX && r == cmprGreater)) FBest = aValue;
        break;
      }
      default:
        break;
    }
  }

  void GetResult(TQDBVariant& aResult) const override {
    switch (FOperator) {
      case doCOUNT:
      case doCOUNTALL:
        QDBRetype(aResult, bftSignedInt32);
        aResult.SetAsInteger(int32_t(FCount));
        return;
      case doSUM:
        aResult = FSum;
        return;
      case doAVG:
        aResult.Clear(bftDouble);
        // With no values counted the result stays the null left by Clear, and the division by zero
        // is avoided.
        if (FCount > 0) aResult.SetAsDouble(FAvgSum / double(FCount));
        return;
      default:
        aResult = FBest;
        return;
    }
  }

private:
  TQDBBaseFieldType SumType() const {
    // Currency and floating types are summed in their own type; integers, logical values and a
    // still unknown type use a 64-bit integer.
    if (FType == bftCurrency || QDBIsFloatFieldType(FType)) return FType;
    return bftSignedInt64;
  }

  TQDBDataOperator FOperator;
  bool FDistinct;
  TQDBBaseFieldType FType;
  int64_t FCount = 0;
  TQDBVariant FSum;
  double FAvgSum = 0;
  TQDBVariant FBest;
  // Holds a copy of each distinct value until the next Init, so its memory grows with the number
  // of different values.
  std::set<TQDBVariant, TVariantLess> FSeen;
};

}  // namespace

std::unique_ptr<TQDBAccumulator> QDBCreateAccumulator(TQDBDataOperator aOperator, bool aDistinct,
                                                      TQDBBaseFieldType aArgumentType) {
  // The range test relies on the aggregate operators standing together in the enumeration, from
  // doSUM to doCOUNTALL.
  if (aOperator < doSUM || aOperator > doCOUNTALL) QDBRaise(30134, SQDBUnknownOperator, {QDBOperatorName(aOperator)});
  auto a = std::make_unique<TAccumulator>(aOperator, aDistinct, aArgumentType);
  // The constructor leaves the sum and the best value without their types, so Init runs here and
  // the caller gets an accumulator ready for its first value.
  a->Init();
  return a;
}
