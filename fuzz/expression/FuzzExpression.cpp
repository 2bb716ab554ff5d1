// Parses arbitrary text as an expression and evaluates the tree against a
// fixed row holding a value (and a null) of every field type. The first
// byte picks the options: condition or value, three- or two-valued
// comparisons, case-insensitive, a sub-query executor with a small result.
// Only engine errors may come out: EQDBException, the host conversion
// error EConvertError that conversions of text raise, and EListError for a
// "?" past the parameter list. expression.dict holds the words worth
// trying (-dict=fuzz/expression/expression.dict).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"

namespace {

// Row source with a single fixed row kept in three parallel vectors, where one index gives a
// column's name, type and value. The constructor fills them, FindField turns a name into that
// index, and the other methods look it up.
class TFuzzRow : public TQDBRowSource {
public:
  TFuzzRow() {
    // Each call appends two columns: the given one and a twin named with a trailing N that gets no
    // value. So "CH" lands at index 0 and "CHN" at 1. All three vectors must grow together or the
    // indexes drift apart.
    auto add = [&](const char* aName, TQDBAdvancedFieldType aType, TQDBVariant aValue) {
      Names.push_back(aName);
      Types.push_back(aType);
      Values.push_back(std::move(aValue));
      Names.push_back(std::string(aName) + "N");
      Types.push_back(aType);
      Values.emplace_back(QDBAdvancedToBaseFieldType(aType));
    };
    TQDBVariant v;
    v = TQDBVariant(bftChar), v.SetAsAnsiString("c"), add("CH", aftChar, v);
    v = TQDBVariant(bftWideChar), v.SetAsWideString(u"\u0416"), add("WCH", aftWideChar, v);
    v = TQDBVariant(bftVarchar), v.SetAsAnsiString("Some text 12"), add("S", aftString, v);
    v = TQDBVariant(bftWideVarchar), v.SetAsWideString(u"\u00C4wide"), add("WS", aftWideString, v);
    v = TQDBVariant(bftSignedInt8), v.SetAsShortint(-8), add("I8", aftShortint, v);
    v = TQDBVariant(bftSignedInt16), v.SetAsSmallint(-1600), add("I16", aftSmallint, v);
    // The largest int32 here and the smallest int64 below sit at the edge of their types: adding 1
    // to the first or negating the second no longer fits.
    v = TQDBVariant(bftSignedInt32), v.SetAsInteger(2147483647), add("I32", aftInteger, v);
    v = TQDBVariant(bftSignedInt64), v.SetAsInt64(INT64_MIN), add("I64", aftLargeint, v);
    v = TQDBVariant(bftUnsignedInt8), v.SetAsByte(255), add("U8", aftByte, v);
    v = TQDBVariant(bftUnsignedInt16), v.SetAsWord(65535), add("U16", aftWord, v);
    v = TQDBVariant(bftUnsignedInt32), v.SetAsCardinal(4294967295u), add("U32", aftCardinal, v);
    v = TQDBVariant(bftSingle), v.SetAsSingle(1.5f), add("SG", aftSingle, v);
    v = TQDBVariant(bftDouble), v.SetAsDouble(-0.0), add("DB", aftDouble, v);
    v = TQDBVariant(bftExtended), v.SetAsExtended(1e300), add("EX", aftExtended, v);
    v = TQDBVariant(bftDate), v.SetAsQDBDate(734629), add("D", aftDate, v);
    v = TQDBVariant(bftTime), v.SetAsQDBTime(86399999), add("T", aftTime, v);
    v = TQDBVariant(bftDateTime), v.SetAsQDBDateTime({1, 0}), add("DT", aftDateTime, v);
    v = TQDBVariant(bftLogical), v.SetAsBoolean(true), add("B", aftBoolean, v);
    v = TQDBVariant(bftCurrency), v.SetAsCurrency(12.34), add("CU", aftCurrency, v);
    // The explicit length 3 is needed because the literal starts with a zero byte; without it the
    // string would be empty.
    v = TQDBVariant(bftBytes), v.SetAsBytes(std::string("\x00\x01\xFF", 3)), add("BY", aftBytes, v);
    v = TQDBVariant(bftClob), v.SetAsAnsiString("memo"), add("M", aftMemo, v);
  }
  int32_t FieldCount() const override { return int32_t(Names.size()); }
  int32_t FindField(std::string_view aTable, std::string_view aName) const override {
    // A qualifier other than "R" finds nothing, while an unqualified name searches all columns.
    if (!aTable.empty() && !QDBSameName(aTable, "R")) return -1;
    for (size_t i = 0; i < Names.size(); ++i)
      if (QDBSameName(Names[i], aName)) return int32_t(i);
    return -1;
  }
  // No range check here or in the lookups below: aNo must be from 0 to FieldCount() - 1, so the -1
  // of a failed FindField must not be passed on.
  std::string FieldName(int32_t aNo) const override { return Names[size_t(aNo)]; }
  TQDBAdvancedFieldType FieldType(int32_t aNo) const override { return Types[size_t(aNo)]; }
  int32_t FieldSize(int32_t) const override { return 20; }
  void GetFieldValue(int32_t aNo, TQDBVariant& aValue) override { aValue = Values[size_t(aNo)]; }

  std::vector<std::string> Names;
  std::vector<TQDBAdvancedFieldType> Types;
  std::vector<TQDBVariant> Values;
};

class TFuzzResult : public TQDBSubqueryResult {
public:
  int32_t FieldCount() const override { return 1; }
  int64_t RowCount() const override { return 3; }
  void GetValue(int64_t aRow, int32_t, TQDBVariant& aValue) override {
    aValue.Clear(bftSignedInt32);
    // Row 1 is only cleared, so the column reads 0, no value, 2.
    if (aRow != 1) aValue.SetAsInteger(int32_t(aRow));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  static TFuzzRow row;
  // Each bit is tested on its own. For example, 0x0B (1 + 2 + 8) parses values with two-valued
  // logic, case-sensitively, with the sub-query executor set.
  const uint8_t options = Data[0];
  std::u16string text;
  // Bytes from 0x80 up become one non-ASCII UTF-16 unit, from 0x480 to 0x4FF, so the text never
  // holds a surrogate.
  for (size_t i = 1; i < Size; ++i) text.push_back(char16_t(Data[i] < 0x80 ? Data[i] : 0x400 + Data[i]));
  // Both branches set the executor, so a choice made for an earlier input does not carry over.
  if (options & 8)
    QDBSetSubqueryExecutor([](const TQDBSubqueryRequest&) { return std::make_unique<TFuzzResult>(); });
  else
    QDBSetSubqueryExecutor(nullptr);
  // Declared before the lexer, which takes its address, so it is destroyed after it. "p" holds 7
  // and "n" is given no value.
  TQDBSQLParams params;
  params.AddCreated().SetAsInteger(7);
  params.Items(0)->Name = "p";
  params.AddCreated().Name = "n";
  try {
    TQDBLexer lex(text, &params);
    // A fresh expression per command. The inner handlers let the loop go on after a failed one,
    // but an EListError leaves the loop and also skips the default-value parse.
    while (lex.GetNextCommand()) {
      TQDBExpression e;
      e.F3ValueLogic = (options & 2) == 0;
      e.FCaseInsensitive = (options & 4) != 0;
      try {
        if (options & 1)
          e.ParseForValueExpression(nullptr, &lex);
        else
          e.ParseForBooleanExpression(nullptr, &lex);
        e.AssignRowSource(&row);
        e.Init();
        e.Accumulate();
        (void)e.GetValue(options & 16);
        (void)e.GetDataType();
      } catch (const EQDBException&) {
      } catch (const EConvertError&) {
      }
    }
    // Takes the whole text again, whatever the option bits say, and only parses it.
    TQDBExpression d;
    (void)d.ParseForDefaultValueExpression(QDBWideToAnsi(text));
  } catch (const EQDBException&) {
  } catch (const EListError&) {
  }
  return 0;
}
