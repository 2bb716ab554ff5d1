// Expressions against one fixed row: precedence, three-valued logic,
// predicates, every function on typical, boundary and null arguments, the
// parse errors, aggregates, sub-queries through an executor, and column
// defaults written as expressions.
#include <gtest/gtest.h>

#include <map>

#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"

namespace {

// A row of named fields; values may be changed between evaluations.
class TTestRow : public TQDBRowSource {
public:
  // Type is the column type the row source reports, while Value carries a base type of its own.
  // Add aligns the two only for nulls, so a non-null value has to be built with a base type that
  // fits its column.
  struct TField {
    std::string Name;
    TQDBAdvancedFieldType Type;
    TQDBVariant Value;
  };

  void Add(const std::string& aName, TQDBAdvancedFieldType aType, TQDBVariant aValue) {
    // A null arrives without a useful type, so it takes the base type of its column. NullID
    // becomes an integer null and NullName a text null, which lets the tests tell 5 + NULL from
    // 'abc' + NULL by column as well as by literal.
    if (aValue.IsNull()) aValue.Clear(QDBAdvancedToBaseFieldType(aType));
    Fields.push_back({aName, aType, std::move(aValue)});
  }
  // The name must exist: FindField answers -1 for an unknown one, and that would be used as an
  // index here. Assigning through the reference changes what the next evaluation reads.
  TQDBVariant& operator[](const std::string& aName) { return Fields[size_t(FindField("", aName))].Value; }

  int32_t FieldCount() const override { return int32_t(Fields.size()); }
  // An unqualified name or the qualifier T reaches these fields, and other qualifiers give -1,
  // which is how T2.ID ends as error 30197. The scan stops at the first match, so a duplicate name
  // would hide the later field.
  int32_t FindField(std::string_view aTable, std::string_view aName) const override {
    if (!aTable.empty() && !QDBSameName(aTable, "T")) return -1;
    for (size_t i = 0; i < Fields.size(); ++i)
      if (QDBSameName(Fields[i].Name, aName)) return int32_t(i);
    return -1;
  }
  std::string FieldName(int32_t aNo) const override { return Fields[size_t(aNo)].Name; }
  TQDBAdvancedFieldType FieldType(int32_t aNo) const override { return Fields[size_t(aNo)].Type; }
  int32_t FieldSize(int32_t) const override { return 20; }
  // The value is copied out at the moment of the call, so an expression that is already bound sees
  // changes made to the row between evaluations. Aggregate depends on this.
  void GetFieldValue(int32_t aNo, TQDBVariant& aValue) override { aValue = Fields[size_t(aNo)].Value; }
  // Answers for T.ID alone, with a fixed 42. The false result for another table or column is what
  // LASTAUTOINC(Other, ID) turns into error 30197.
  bool LastAutoinc(std::string_view aTable, bool, std::string_view aColumn, int64_t& aValue) override {
    if (!QDBSameName(aTable, "T") || !QDBSameName(aColumn, "ID")) return false;
    aValue = 42;
    return true;
  }

  std::vector<TField> Fields;
};

TQDBVariant Int(int32_t v) {
  TQDBVariant x(bftSignedInt32);
  x.SetAsInteger(v);
  return x;
}
TQDBVariant Text(const std::string& v) {
  TQDBVariant x(bftVarchar);
  x.SetAsAnsiString(v);
  return x;
}

TTestRow MakeRow() {
  TTestRow r;
  r.Add("ID", aftInteger, Int(5));
  r.Add("NullID", aftInteger, TQDBVariant());
  r.Add("Name", aftString, Text("xABCx"));
  r.Add("NullName", aftString, TQDBVariant());
  TQDBVariant price(bftDouble);
  price.SetAsDouble(2.5);
  r.Add("Price", aftDouble, price);
  TQDBVariant wide(bftWideVarchar);
  // Six characters, one with an umlaut and one Cyrillic, so that upper and lower case, LIKE and
  // LENGTH are tried on text beyond plain ASCII.
  wide.SetAsWideString(u"\u00C4pfel\u0416");
  r.Add("Wide", aftWideString, wide);
  int32_t day = 0;
  // D and DT share this day number. D therefore equals DATE '2012-05-06', and DT differs from D
  // only by its time part.
  QDBEncodeDayNumber(2012, 5, 6, day);
  TQDBVariant d(bftDate);
  d.SetAsQDBDate(day);
  r.Add("D", aftDate, d);
  TQDBVariant dt(bftDateTime);
  // The time part counts milliseconds since midnight: 13 * 60 + 45 is 825 minutes, times 60000
  // gives 49500000 for 13:45:00.
  dt.SetAsQDBDateTime({day, (13 * 60 + 45) * 60000});
  r.Add("DT", aftDateTime, dt);
  TQDBVariant small(bftSignedInt16);
  small.SetAsSmallint(-3);
  r.Add("Small", aftSmallint, small);
  return r;
}

// Null is tested first because a typed null still reports a data type, and a null logical must
// read NULL and not FALSE. A text value that spells NULL or TRUE looks the same as the real thing
// here.
std::string Show(const TQDBVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.DataType() == bftLogical) return v.AsBoolean() ? "TRUE" : "FALSE";
  return QDBWideToUtf8(v.AsWideString());
}

// Parses aText as a condition (a value is a condition too), checks that it
// was read to its end, and evaluates it against aRow: the result's text,
// or "E" and the engine error's code.
std::string Eval(const std::string& aText, TQDBRowSource& aRow, bool aAsValue = false) {
  // Lexing, parsing and evaluation share one try block, so an expected code such as E30128 says
  // that the text fails, not in which of these phases it does.
  try {
    TQDBLexer lex(QDBUtf8ToWide(aText), nullptr);
    // The lexer has to be moved onto its first command before an expression can be parsed from it.
    lex.GetNextCommand();
    TQDBExpression e;
    if (aAsValue)
      e.ParseForValueExpression(nullptr, &lex);
    else
      e.ParseForBooleanExpression(nullptr, &lex);
    TToken left;
    // A parser that stops early does not fail by itself. Without this check a text with extra
    // tokens behind a complete expression would pass on the value of its first part.
    if (lex.GetCurrentToken(left)) return "left at '" + QDBWideToUtf8(left.Text) + "'";
    e.AssignRowSource(&aRow);
    // Gives ROWNUM a known value; the case for it in the date and system table expects 3.
    e.Context().RowNum = 3;
    return Show(e.GetValue());
  } catch (const EQDBException& x) {
    // The engine's own code is kept, so the tables can tell two errors of the same class apart.
    return "E" + std::to_string(x.NativeError());
  } catch (const EConvertError&) {
    // Conversion failures have a separate exception type and are shown without a code, as for
    // CAST('x' AS INTEGER).
    return "EConvert";
  }
}

struct TCase {
  const char* Text;
  const char* Expected;
};

// EXPECT is used and not ASSERT, so one wrong case does not hide the ones after it, and the case
// text is printed to find it. The cases share one row but parse a new expression each time.
void RunCases(const std::vector<TCase>& aCases, TQDBRowSource& aRow, bool aAsValue = false) {
  for (const TCase& c : aCases) EXPECT_EQ(Eval(c.Text, aRow, aAsValue), c.Expected) << c.Text;
}

TEST(ExpressionTest, ArithmeticPrecedenceAndConcatenation) {
  TTestRow row = MakeRow();
  // Null acts differently by type: in a concatenation it adds nothing unless both sides are null,
  // while in arithmetic it makes the result null. Two integers divide as integers, so 7 / 2 is 3
  // but 7.0 / 2 is 3.5. In 'a' || 1 + 2 the sum is formed first, which gives a3.
  RunCases({{"1 + 2 * 3", "7"},
            {"(1 + 2) * 3", "9"},
            {"10 - 2 - 3", "5"},
            {"2 * 3 - 4 / 2", "4"},
            {"-ID * 2", "-10"},
            {"- -ID", "5"},
            {"7 / 2", "3"},
            {"7.0 / 2", "3.5"},
            {"1 / 0", "E30128"},
            {"'ab' + 'cd'", "abcd"},
            {"'ab' || 'cd'", "abcd"},
            {"'a' || 1 + 2", "a3"},
            {"'abc' + NULL", "abc"},
            {"'abc' || NullName", "abc"},
            {"NullName || NullName", "NULL"},
            {"5 + NULL", "NULL"},
            {"NullID * 2", "NULL"},
            {"Price * 2", "5"},
            {"Small + ID", "2"},
            {"2147483646", "2147483646"},
            {"2147483647 + 1", "2147483648"},
            {"'a' * 2", "E30126"},
            {"T.ID + 1", "6"},
            {"[T].ID + 1", "6"},
            {"[ID] + 1", "6"}},
           row);
}

TEST(ExpressionTest, ConditionsGroupAndNegateAsWritten) {
  TTestRow row = MakeRow();
  // AND binds tighter than OR: TRUE OR (TRUE AND FALSE) is TRUE, whereas grouping from the left
  // would give FALSE. IS TRUE and its relatives apply to the whole comparison before them, so ID =
  // 5 IS TRUE tests the truth of ID = 5. Text comparison with = respects case, unlike IN further
  // below.
  RunCases({{"TRUE OR TRUE AND FALSE", "TRUE"},
            {"FALSE AND TRUE OR TRUE", "TRUE"},
            {"NOT 1 = 2", "TRUE"},
            {"NOT NOT ID = 5", "TRUE"},
            {"(ID = 5 OR ID = 6) AND Name = 'xABCx'", "TRUE"},
            {"ID = 5 AND (Name = 'x' OR Price > 2)", "TRUE"},
            {"((((ID = 5))))", "TRUE"},
            {"(ID) = 5", "TRUE"},
            {"Name = 'XABCX'", "FALSE"},
            {"Wide = '\u00E4pfel\u0416'", "FALSE"},
            {"Wide = '\u00C4pfel\u0416'", "TRUE"},
            {"ID = 5 IS TRUE", "TRUE"},
            {"ID = 5 IS NOT FALSE", "TRUE"},
            {"ID = 5 IS FALSE", "FALSE"},
            {"(NullID = 1) IS UNKNOWN", "TRUE"},
            {"(NullID = 1) IS NOT UNKNOWN", "FALSE"},
            {"(NullID = 1) IS NULL", "TRUE"},
            {"(ID = 1) IS NOT NULL", "TRUE"},
            {"(NullID = 1) IS FALSE", "FALSE"},
            {"(NullID = 1) IS NOT TRUE", "TRUE"},
            {"ID = 5 IS MAYBE", "E30067"}},
           row);
}

// Kleene's tables, with (NullID = 1) as the unknown operand.
TEST(ExpressionTest, NullTruthTablesOfTheConnectives) {
  TTestRow row = MakeRow();
  // Two maps are needed because the unknown value has no literal: as an operand it is written as a
  // comparison with a null field, while as a result Show prints it as NULL.
  const std::map<std::string, std::string> operand = {{"T", "TRUE"}, {"F", "FALSE"}, {"U", "(NullID = 1)"}};
  const std::map<std::string, std::string> name = {{"T", "TRUE"}, {"F", "FALSE"}, {"U", "NULL"}};
  struct TRow {
    const char *A, *B, *And, *Or;
  };
  // The nine rows cover both operand orders, so a connective that handles the unknown on one side
  // only is caught. F AND U is F and T OR U is T, since the known side already decides; the other
  // mixes with U stay unknown.
  const TRow table[] = {{"T", "T", "T", "T"}, {"T", "F", "F", "T"}, {"T", "U", "U", "T"},
                        {"F", "T", "F", "T"}, {"F", "F", "F", "F"}, {"F", "U", "F", "U"},
                        {"U", "T", "U", "T"}, {"U", "F", "F", "U"}, {"U", "U", "U", "U"}};
  for (const TRow& r : table) {
    const std::string a = operand.at(r.A), b = operand.at(r.B);
    EXPECT_EQ(Eval(a + " AND " + b, row), name.at(r.And)) << r.A << " AND " << r.B;
    EXPECT_EQ(Eval(a + " OR " + b, row), name.at(r.Or)) << r.A << " OR " << r.B;
  }
  EXPECT_EQ(Eval("NOT (NullID = 1)", row), "NULL");
  EXPECT_EQ(Eval("NOT TRUE", row), "FALSE");
}

TEST(ExpressionTest, AnyNullOperandMakesAPredicateUnknown) {
  TTestRow row = MakeRow();
  // The null is tried on the left, on the right, in text, on both sides and as a function result.
  // Two nulls are not equal, and <> between them is not true either.
  for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
    for (const std::string& c : {std::string("NullID ") + op + " 5", std::string("5 ") + op + " NullID",
                                 std::string("NullName ") + op + " 'x'", std::string("NullID ") + op + " NULL",
                                 std::string("LOWER(NullName) ") + op + " NULL"})
      EXPECT_EQ(Eval(c, row), "NULL") << c;
  }
  // NOT does not turn an unknown into true, so the NOT forms give NULL just like the plain ones.
  // Only IS NULL and IS NOT NULL give a definite answer for a null field.
  RunCases({{"NullName LIKE 'x%'", "NULL"},
            {"NullName NOT LIKE 'x%'", "NULL"},
            {"NullName LIKE '%'", "NULL"},
            {"Name LIKE NullName", "NULL"},
            {"NullID IN (1, 2)", "NULL"},
            {"NullID NOT IN (1, 2)", "NULL"},
            {"NullID BETWEEN 1 AND 9", "NULL"},
            {"ID BETWEEN NULL AND 9", "NULL"},
            {"NullID NOT BETWEEN 1 AND 2", "NULL"},
            {"NullID IS NULL", "TRUE"},
            {"NullID IS NOT NULL", "FALSE"},
            {"ID IS NULL", "FALSE"},
            {"'' IS NULL", "TRUE"},
            {"LENGTH('') = 0", "TRUE"}},
           row);
}

TEST(ExpressionTest, LikeInAndBetween) {
  TTestRow row = MakeRow();
  // LIKE respects case, while IN and BETWEEN ignore it: 'b' lies between 'A' and 'C', and 'xabcx'
  // matches Name. The pattern '%a_b' on 'aaab' makes the matcher retry, as % must give up its
  // first guess and take one 'a'. An escape character at the very end of a pattern stands for
  // itself. In ID BETWEEN 1 AND 9 AND Name = 'xABCx' the first AND belongs to BETWEEN.
  RunCases({{"Name LIKE '%ABC%'", "TRUE"},
            {"Name LIKE '%abc%'", "FALSE"},
            {"LOWER(Name) LIKE LOWER('%abc%')", "TRUE"},
            {"'a_c' LIKE 'a\\_c' ESCAPE '\\'", "TRUE"},
            {"'abc' LIKE 'a\\_c' ESCAPE '\\'", "FALSE"},
            {"'a%' LIKE 'a!%' ESCAPE '!'", "TRUE"},
            {"'abc' LIKE 'a!%' ESCAPE '!'", "FALSE"},
            {"'abc' LIKE 'a_c'", "TRUE"},
            {"'abc' LIKE 'a_%'", "TRUE"},
            {"'ab' LIKE 'a_%'", "TRUE"},
            {"'a' LIKE 'a_%'", "FALSE"},
            {"'abc' LIKE 'ab%'", "TRUE"},
            {"'abc' LIKE 'abcd%'", "FALSE"},
            {"'abc' NOT LIKE 'ab%'", "FALSE"},
            {"Name LIKE 'xA%'", "TRUE"},
            {"Name LIKE 'xa%'", "FALSE"},
            {"'aXbXc' LIKE '%X%X%'", "TRUE"},
            {"'aXbc' LIKE '%X%X%'", "FALSE"},
            {"'abc' LIKE '%%%d'", "FALSE"},
            {"'ab' LIKE '%'", "TRUE"},
            {"'abc' LIKE 'abc'", "TRUE"},
            {"'a\\' LIKE 'a\\' ESCAPE '\\'", "TRUE"},
            {"'ab' LIKE 'a%%b'", "TRUE"},
            {"'abc' LIKE '%_c'", "TRUE"},
            {"'c' LIKE '%_c'", "FALSE"},
            {"'aaab' LIKE '%a_b'", "TRUE"},
            {"'Ab' LIKE 'a%'", "FALSE"},
            {"Wide LIKE '%pf%'", "TRUE"},
            {"Wide LIKE '\u00C4%\u0416'", "TRUE"},
            {"'abc' LIKE 'ab'", "FALSE"},
            {"ID LIKE 5", "E30120"},
            {"'a' LIKE 'b' ESCAPE 'ab'", "E20294"},
            {"Name IN ('A', 'xabcx')", "TRUE"},
            {"5 IN (1, 2)", "FALSE"},
            {"5 IN (1, NULL)", "NULL"},
            {"1 IN (1, NULL)", "TRUE"},
            {"5 NOT IN (1, NULL)", "NULL"},
            {"5 NOT IN (1, 2)", "TRUE"},
            {"ID IN (2 + 3)", "TRUE"},
            {"ID BETWEEN 1 AND 5", "TRUE"},
            {"ID BETWEEN 6 AND 9", "FALSE"},
            {"ID NOT BETWEEN 1 AND 4", "TRUE"},
            {"'b' BETWEEN 'A' AND 'C'", "TRUE"},
            {"ID BETWEEN 1 AND 9 AND Name = 'xABCx'", "TRUE"}},
           row);
}

TEST(ExpressionTest, StringFunctions) {
  TTestRow row = MakeRow();
  RunCases({{"UPPER('abc')", "ABC"},
            {"LOWER('ABC')", "abc"},
            {"UPPER('\u00E4\u00FF')", "\u00C4\u0178"},
            {"UPPER(Wide)", "\u00C4PFEL\u0416"},
            {"LOWER(Wide)", "\u00E4pfel\u0436"},
            {"UPPER(NullName)", "NULL"},
            {"UPPER(12)", "12"},
            {"TRIM('  a b  ')", "a b"},
            {"LTRIM('  a ') || '|'", "a |"},
            {"RTRIM(' a  ') || '|'", " a|"},
            {"TRIM('   ')", "NULL"},
            {"LENGTH('abc')", "3"},
            {"LENGTH(NullName)", "0"},
            {"LENGTH(12345)", "5"},
            {"LENGTH(Wide)", "6"},
            {"POS('c', 'abcabc')", "3"},
            {"POSITION('z' IN 'abc')", "0"},
            {"POS('C', 'abc')", "0"},
            {"POS(NullName, 'abc')", "NULL"},
            {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
            {"SUBSTRING('abcdef', 4)", "def"},
            {"SUBSTRING('abcdef', 5, 10)", "ef"},
            {"SUBSTRING('abc' FROM 5)", "NULL"},
            {"SUBSTRING('abc' FROM 0 FOR 2)", "ab"},
            {"SUBSTRING(NullName FROM 1)", "NULL"},
            {"MIMETOBIN('aGVsbG8=')", "hello"},
            {"MIMETOBIN(NullName)", "NULL"},
            {"MIMETOBIN('#')", "EConvert"},
            {"UPPER()", "E20262"},
            {"UPPER('a' 'b')", "E20261"},
            {"SUBSTRING('a' 1)", "E20266"},
            {"POSITION('a', 'b')", "E20271"}},
           row);
}

TEST(ExpressionTest, NumericFunctionsAndRounding) {
  TTestRow row = MakeRow();
  // Without a mode, ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. HALFUP sends ties
  // away from zero and HALFPOS upwards, so -2.5 becomes -3 and -2. The RND modes move non-ties
  // too. Negative digits round left of the point, 1250 to 1200. As a double, 0.285 lies just below
  // the tie, yet 0.29 is expected, so a plain binary comparison is not enough. RAND(1) can be
  // tested exactly because 0 is its one possible result.
  RunCases({{"ABS(-3)", "3"},
            {"ABS(Small)", "3"},
            {"ABS(NullID)", "NULL"},
            {"SQR(3)", "9"},
            {"SQR(Price)", "6.25"},
            {"CEIL(2.1)", "3"},
            {"CEIL(-2.1)", "-2"},
            {"FLOOR(-2.1)", "-3"},
            {"FLOOR(2)", "2"},
            {"SIGN(-4.5)", "-1"},
            {"SIGN(0)", "0"},
            {"SIGN(7)", "1"},
            {"RAND(1)", "0"},
            {"RAND(10) < 10", "TRUE"},
            {"ROUND(2.5)", "2"},
            {"ROUND(3.5)", "4"},
            {"ROUND(-2.5)", "-2"},
            {"ROUND(2.345, 2, HALFUP)", "2.35"},
            {"ROUND(-2.5, 0, HALFUP)", "-3"},
            {"ROUND(2.5, 0, HALFPOS)", "3"},
            {"ROUND(-2.5, 0, HALFPOS)", "-2"},
            {"ROUND(-2.5, 0, HALFNEG)", "-3"},
            {"ROUND(2.5, 0, HALFDOWN)", "2"},
            {"ROUND(-2.5, 0, HALFDOWN)", "-2"},
            {"ROUND(2.5, 0)", "2"},
            {"ROUND(3.5, 0, HALFEVEN)", "4"},
            {"ROUND(2.1, 0, RNDUP)", "3"},
            {"ROUND(-2.1, 0, RNDUP)", "-3"},
            {"ROUND(2.9, 0, RNDDOWN)", "2"},
            {"ROUND(-2.9, 0, RNDDOWN)", "-2"},
            {"ROUND(-2.1, 0, RNDNEG)", "-3"},
            {"ROUND(2.1, 0, RNDPOS)", "3"},
            {"ROUND(2.0, 0, RNDPOS)", "2"},
            {"ROUND(1250, -2)", "1200"},
            {"ROUND(1350, -2)", "1400"},
            {"ROUND(0.285, 2, HALFUP)", "0.29"},
            {"ROUND(NullID)", "NULL"},
            {"ROUND(2.5, SQRT(-1))", "2"},
            {"SUBSTRING('abc' FROM SQRT(-1) FOR 2)", "ab"},
            {"ROUND(1, 2, NOPE)", "E20262"},
            {"POWER(2, 10)", "1024"},
            {"POWER(2 10)", "E20267"},
            {"SQRT(16)", "4"},
            {"EXP(0)", "1"},
            {"LOG(1)", "0"},
            {"COS(0)", "1"},
            {"SIN(0) + ASIN(0) + ATAN(0)", "0"},
            {"ACOS(1)", "0"}},
           row);
}

TEST(ExpressionTest, CastCaseAndCoalesce) {
  TTestRow row = MakeRow();
  // A condition in CASE WHEN that is unknown counts as not met, so NullID = 1 falls to the ELSE.
  // The simple CASE compares text without regard to case, which makes 'XABCX' match Name although
  // = would not. A CASE without a match and without ELSE gives NULL. CAST accepts a comma in place
  // of AS.
  RunCases({{"CAST(Price AS INTEGER)", "2"},
            {"CAST('12' AS INTEGER) + 1", "13"},
            {"CAST('abcdef' AS VARCHAR(3))", "abc"},
            {"CAST(ID, FLOAT) / 2", "2.5"},
            {"CAST(NullID AS VARCHAR(5))", "NULL"},
            {"CAST(1 AS BLOB)", "E30077"},
            {"CAST(1 AS NOSUCHTYPE)", "E30077"},
            {"CAST('x' AS INTEGER)", "EConvert"},
            {"CASE ID WHEN 4 THEN 'four' WHEN 5 THEN 'five' ELSE 'other' END", "five"},
            {"CASE ID WHEN 4 THEN 'four' END", "NULL"},
            {"CASE Name WHEN 'XABCX' THEN 1 ELSE 0 END", "1"},
            {"CASE WHEN ID > 9 THEN 1 END", "NULL"},
            {"CASE WHEN NullID = 1 THEN 1 ELSE 2 END", "2"},
            {"CASE WHEN ID = 5 THEN 1 ELSE 2.5 END", "1"},
            {"CASE WHEN ID = 5 THEN ID * 2 ELSE 0 END + 1", "11"},
            {"CASE WHEN THEN 1 END", "E30474"},
            {"CASE ID WHEN 1 THEN 2", "E20264"},
            {"CASE ID WHEN 1 2 END", "E20263"},
            {"COALESCE(NullID, ID)", "5"},
            {"COALESCE(NullID, NullName)", "NULL"},
            {"COALESCE(NullName, 'x') || 'y'", "xy"},
            {"COALESCE()", "E20276"}},
           row);
}

// The simple CASE is x = v for each WHEN in turn: a NULL on either side is
// unknown, so it matches nothing and the ELSE (or NULL) is the result.
TEST(ExpressionTest, SimpleCaseMatchesNoNull) {
  TTestRow row = MakeRow();
  // A null WHEN value is skipped and does not end the search: for ID = 5 the branch WHEN NULL is
  // passed over and WHEN 5 gives 3. A null operand goes to the ELSE even when a WHEN value is null
  // too.
  RunCases({{"CASE NullID WHEN NULL THEN 1 ELSE 2 END", "2"},
            {"CASE NullID WHEN NULL THEN 1 END", "NULL"},
            {"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "2"},
            {"CASE NullID WHEN NullName THEN 1 WHEN 5 THEN 3 ELSE 2 END", "2"},
            {"CASE ID WHEN NULL THEN 1 WHEN 5 THEN 3 ELSE 2 END", "3"},
            {"CASE ID WHEN NullID THEN 1 ELSE 2 END", "2"},
            {"CASE NullName WHEN 'x' THEN 1 WHEN '' THEN 3 ELSE 2 END", "2"},
            {"CASE Name WHEN 'xabcx' THEN 1 ELSE 2 END", "1"}},
           row);
}

TEST(ExpressionTest, DatesTimesAndSystemFunctions) {
  TTestRow row = MakeRow();
  // Two-digit years split between 29 and 30: 29 is read as 2029 and 30 as 1930. A date compared
  // with a timestamp counts as its midnight, so DATE '2012-05-07' is later than 13:45 on the day
  // before. Date literals need two-digit months and days and must exist in the calendar. The clock
  // functions are tested by ranges, as their values change from run to run.
  RunCases({{"EXTRACT(YEAR FROM D)", "2012"},
            {"EXTRACT(MONTH FROM DT)", "5"},
            {"EXTRACT(DAY FROM DT)", "6"},
            {"EXTRACT(HOUR FROM DT)", "13"},
            {"EXTRACT(MINUTE FROM DT)", "45"},
            {"EXTRACT(SECOND FROM DT)", "0"},
            {"EXTRACT(HOUR FROM TIME '07:08:09')", "7"},
            {"EXTRACT(YEAR FROM NullID)", "NULL"},
            {"EXTRACT(WEEK FROM D)", "E20262"},
            {"TOSTRING(D, 'DD.MM.YYYY')", "06.05.2012"},
            {"TOSTRING(DT FROM 'HH24:NN')", "13:45"},
            {"TOSTRING(TODATE('01.02.29', 'DD.MM.YY'), 'YYYY')", "2029"},
            {"TOSTRING(TODATE('01.02.30', 'DD.MM.YY'), 'YYYY')", "1930"},
            {"TODATE('06.05.2012', 'DD.MM.YYYY') = D", "TRUE"},
            {"TOSTRING(D, Name)", "E30096"},
            {"TODATE('1', ID)", "E30109"},
            {"DATE '2012-05-06' = D", "TRUE"},
            {"TIMESTAMP '2012-05-06 13:45:00' = DT", "TRUE"},
            {"DATE '2012-05-07' > DT", "TRUE"},
            {"DATE '2012-5-6'", "E20284"},
            {"DATE '2012-02-30'", "E20284"},
            {"DATE 5", "E20283"},
            {"TIME '25:00:00'", "E20286"},
            {"TIME 1", "E20285"},
            {"TIMESTAMP '2012-05-06'", "E20288"},
            {"EXTRACT(YEAR FROM CURRENT_DATE) >= 2024", "TRUE"},
            {"SYSDATE >= CURRENT_DATE AND NOW >= CURRENT_TIMESTAMP - 1", "TRUE"},
            {"CURRENT_TIME IS NOT NULL", "TRUE"},
            {"LASTAUTOINC(T, ID)", "42"},
            {"LASTAUTOINC(Other, ID)", "E30197"},
            {"ROWNUM", "3"}},
           row);
}

TEST(ExpressionTest, ParseErrorsAndUnknownNames) {
  TTestRow row = MakeRow();
  // A name followed by a dot is looked up as a field, so USER.ID gives 30197, while USER alone
  // cannot start an operand and gives 30066. The two sub-query cases expect 30196 and depend on no
  // executor being installed, so a test that installs one must remove it again.
  RunCases({{"= 1", "E30066"},
            {"Nope = 1", "E30197"},
            {"T2.ID = 1", "E30197"},
            {"USER.ID = 1", "E30197"},
            {"USER = 1", "E30066"},
            {"NoFunction(1) = 1", "E30066"},
            {"(SELECT MAX(ID) FROM T) * 2", "E30196"},
            {"EXISTS (SELECT 1 FROM T)", "E30196"}},
           row);
  // An empty command, and a nesting too deep to parse.
  TQDBLexer empty(u"", nullptr);
  TQDBExpression e;
  // A condition is required here, so an empty command throws. A value parse that finds no
  // expression instead leaves it empty, as the next test shows.
  EXPECT_THROW(e.ParseForBooleanExpression(nullptr, &empty), EQDBException);
  // The two depths bracket the nesting limit: 100 levels must still parse, and 700 must be refused
  // with an engine error before the recursion can exhaust the stack.
  EXPECT_EQ(Eval(std::string(700, '(') + "1" + std::string(700, ')'), row), "E30064");
  EXPECT_EQ(Eval(std::string(100, '(') + "ID = 5" + std::string(100, ')'), row), "TRUE");
}

TEST(ExpressionTest, ParsingStopsAtTheFirstTokenAfterTheExpression) {
  TQDBLexer lex(u"a + 1 FROM t", nullptr);
  lex.GetNextCommand();
  TQDBExpression e;
  e.ParseForValueExpression(nullptr, &lex);
  TToken t;
  // The token that ends the expression stays current and is not consumed, so a statement parser
  // can go on from it. ASSERT guards the checks on t, which would otherwise read an unset token.
  ASSERT_TRUE(lex.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"FROM");
  EXPECT_FALSE(e.IsEmpty());

  TQDBLexer lex2(u"x = 1 ORDER BY x", nullptr);
  lex2.GetNextCommand();
  // The same expression object is parsed into again; the new parse replaces the earlier content,
  // as the emptiness check on the third text confirms.
  e.ParseForBooleanExpression(nullptr, &lex2);
  ASSERT_TRUE(lex2.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"ORDER");

  TQDBLexer lex3(u"FROM t", nullptr);
  lex3.GetNextCommand();
  e.ParseForValueExpression(nullptr, &lex3);
  // FROM cannot begin a value, so nothing is parsed, nothing is thrown and the word is left for
  // the caller.
  EXPECT_TRUE(e.IsEmpty());
  ASSERT_TRUE(lex3.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"FROM");

  TQDBLexer lex4(u"Name", nullptr);
  lex4.GetNextCommand();
  e.ParseForValueExpression(nullptr, &lex4);
  // A bare name is recognised as a field from its form alone; no row source has been assigned, so
  // whether the field exists is not yet known.
  EXPECT_TRUE(e.IsField());
  std::string table, field;
  e.GetFieldInfo(table, field);
  EXPECT_EQ(field, "Name");
}

TEST(ExpressionTest, ParametersAndLiteralsKeepTheirTypes) {
  TQDBSQLParams params;
  params.AddCreated().Name = "p";
  params.Items(0)->SetAsInteger(4);
  TQDBSQLParam& s = params.AddCreated();
  s.Name = "s";
  // Gives the parameter a type but no value. It is then a typed null, and :s IS NULL holds.
  s.Clear(bftVarchar);
  TTestRow row = MakeRow();
  // The parameters reach the expression through the lexer, not through the parse call. With p = 4
  // the first term is 5 = 4 + 1, and the null s makes the second one true.
  TQDBLexer lex(u"ID = :p + 1 AND :s IS NULL", &params);
  lex.GetNextCommand();
  TQDBExpression e;
  e.ParseForBooleanExpression(nullptr, &lex);
  e.AssignRowSource(&row);
  EXPECT_TRUE(e.GetResult());

  struct TLiteral {
    const char* Text;
    TQDBBaseFieldType Type;
  };
  // 2147483647 still fits 32 bits but is already typed as 64-bit, and 2147483646 is the largest
  // literal that stays 32-bit. That is why 2147483647 + 1 gives 2147483648 without overflow in the
  // arithmetic test. A character outside the narrow set makes a text literal wide, and a bare NULL
  // is typed as an integer.
  for (const TLiteral& l : {TLiteral{"2147483646", bftSignedInt32}, TLiteral{"2147483647", bftSignedInt64},
                            TLiteral{"1.5", bftDouble}, TLiteral{"1e3", bftDouble}, TLiteral{"'abc'", bftVarchar},
                            TLiteral{"'\u0416'", bftWideVarchar}, TLiteral{"NULL", bftSignedInt32}}) {
    TQDBLexer l2(QDBUtf8ToWide(l.Text), nullptr);
    l2.GetNextCommand();
    e.ParseForValueExpression(nullptr, &l2);
    EXPECT_EQ(e.GetValue().DataType(), l.Type) << l.Text;
  }
}

// Number literals are read with '.' whatever the user's decimal separator.
TEST(ExpressionTest, NumberLiteralsIgnoreTheLocale) {
  TQDBFormatSettings comma;
  comma.DecimalSeparator = u',';
  QDBSetFormatSettings(comma);
  TTestRow row = MakeRow();
  // The three texts are evaluated while the comma is in force and compared later. Their results
  // have no fraction (1.5 * 2 is 3), so the separator used for output cannot influence the
  // outcome.
  const std::string a = Eval("1.5 * 2", row), b = Eval("Price = 2.5", row), c = Eval("0.25 * 4 = 1", row);
  // The settings are shared by later tests, so they are put back before the checks.
  QDBSetFormatSettings(TQDBFormatSettings::Invariant());
  EXPECT_EQ(a, "3");
  EXPECT_EQ(b, "TRUE");
  EXPECT_EQ(c, "TRUE");
}

// ---------------------------------------------------------------------------
// Aggregates

struct TAggregate {
  const char* Text;
  const char* Expected;
};

// Runs one group the way an executor would: parse, bind the row, Init, one Accumulate per row,
// then read the value. An engine error at any of these steps comes back as its code.
std::string Aggregate(const std::string& aText, const std::vector<TQDBVariant>& aValues) {
  TTestRow row;
  // The column type comes from the first value, or is integer when there is none or it is null. A
  // list of another type must therefore not begin with a null.
  row.Add("X", aValues.empty() || aValues[0].IsNull() ? aftInteger : QDBBaseToAdvancedFieldType(aValues[0].DataType()),
          TQDBVariant());
  TQDBLexer lex(QDBUtf8ToWide(aText), nullptr);
  lex.GetNextCommand();
  TQDBExpression e;
  try {
    e.ParseForValueExpression(nullptr, &lex);
    e.AssignRowSource(&row);
    EXPECT_TRUE(e.IsAggregated()) << aText;
    // Starts an empty group. It has to come before the first Accumulate, and it also makes a group
    // without rows give a defined result.
    e.Init();
    for (const TQDBVariant& v : aValues) {
      // The expression stays bound to the same row object; only the field's value is replaced
      // before each step.
      row["X"] = v;
      e.Accumulate();
    }
    return Show(e.GetValue());
  } catch (const EQDBException& x) {
    return "E" + std::to_string(x.NativeError());
  }
}

TEST(ExpressionTest, AggregatesOverGroups) {
  // Five rows with four values: COUNT(*) is 5, COUNT(X) is 4, the sum is 9 and the average 9 / 4 =
  // 2.25. With DISTINCT the values 3, 1 and 2 remain, giving a sum of 6 and an average of 2.
  const std::vector<TQDBVariant> ints = {Int(3), Int(1), TQDBVariant(bftSignedInt32), Int(3), Int(2)};
  const std::vector<TQDBVariant> nulls = {TQDBVariant(bftSignedInt32), TQDBVariant(bftSignedInt32)};
  // Mixed case separates two rules. MIN and MAX ignore case, so the maximum is C, where a byte
  // comparison would give b; A and a tie, and the one met first is kept. DISTINCT respects case
  // and counts all four.
  const std::vector<TQDBVariant> texts = {Text("b"), Text("A"), Text("C"), Text("a")};
  struct TCaseA {
    const char* Text;
    const std::vector<TQDBVariant>* Rows;
    const char* Expected;
  };
  const TCaseA cases[] = {
      {"COUNT(*)", &ints, "5"},
      {"COUNT(X)", &ints, "4"},
      {"COUNT(DISTINCT X)", &ints, "3"},
      {"SUM(X)", &ints, "9"},
      {"SUM(DISTINCT X)", &ints, "6"},
      {"AVG(X)", &ints, "2.25"},
      {"AVG(DISTINCT X)", &ints, "2"},
      {"MIN(X)", &ints, "1"},
      {"MAX(X)", &ints, "3"},
      {"MAX(X) - MIN(X)", &ints, "2"},
      {"COUNT(X)", &nulls, "0"},
      {"AVG(X)", &nulls, "NULL"},
      {"SUM(X)", &nulls, "NULL"},
      {"MIN(X)", &nulls, "NULL"},
      {"COUNT(*)", &nulls, "2"},
      {"MIN(X)", &texts, "A"},
      {"MAX(X)", &texts, "C"},
      {"SUM(X)", &texts, "E30132"},
      {"AVG(X)", &texts, "E30133"},
      {"COUNT(DISTINCT X)", &texts, "4"},
  };
  for (const TCaseA& c : cases) EXPECT_EQ(Aggregate(c.Text, *c.Rows), c.Expected) << c.Text;

  // The executor may give COUNT(*) a known count without visiting rows.
  TQDBLexer lex(u"COUNT(*)", nullptr);
  lex.GetNextCommand();
  TQDBExpression e;
  e.ParseForValueExpression(nullptr, &lex);
  EXPECT_TRUE(e.IsAggregatedCountAll());
  e.Init();
  // Must follow Init, which starts the group afresh. No row source is assigned and no row is
  // accumulated, so the result can come from this number alone.
  e.SetCountAll(1234);
  EXPECT_EQ(e.GetValue().AsInteger(), 1234);

  // Drives an accumulator directly, without an expression. The result keeps the type it was
  // created for: an integer 2 added to 0.5 gives the double 2.5, although the last input was an
  // integer.
  auto acc = QDBCreateAccumulator(doSUM, false, bftDouble);
  TQDBVariant half(bftDouble);
  half.SetAsDouble(0.5);
  acc->Accumulate(half);
  acc->Accumulate(Int(2));
  TQDBVariant r;
  acc->GetResult(r);
  EXPECT_EQ(r.DataType(), bftDouble);
  EXPECT_DOUBLE_EQ(r.AsDouble(), 2.5);
}

// ---------------------------------------------------------------------------
// Sub-queries through an installed executor

class TFakeResult : public TQDBSubqueryResult {
public:
  // aFields is merely the column count to report; aRows holds one value per row, whatever that
  // count is.
  TFakeResult(int32_t aFields, std::vector<TQDBVariant> aRows) : FFields(aFields), FRows(std::move(aRows)) {}
  int32_t FieldCount() const override { return FFields; }
  int64_t RowCount() const override { return int64_t(FRows.size()); }
  // The column number is ignored, so a two-column result shows the same value in both columns.
  void GetValue(int64_t aRow, int32_t, TQDBVariant& aValue) override { aValue = FRows[size_t(aRow)]; }

private:
  int32_t FFields;
  std::vector<TQDBVariant> FRows;
};

class SubqueryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The word after SELECT names the canned result.
    QDBSetSubqueryExecutor([](const TQDBSubqueryRequest& r) -> std::unique_ptr<TQDBSubqueryResult> {
      // FirstTokenNo points at SELECT itself, also when the sub-query stands in doubled
      // parentheses, so the next token is the word that picks the result.
      const std::u16string word = r.Lexer->GetCommands()[size_t(r.CommandNo)].Tokens[size_t(r.FirstTokenNo + 1)].Text;
      if (word == u"EMPTY") return std::make_unique<TFakeResult>(1, std::vector<TQDBVariant>{});
      if (word == u"MANY") return std::make_unique<TFakeResult>(1, std::vector<TQDBVariant>{Int(1), Int(2)});
      if (word == u"WITHNULL")
        return std::make_unique<TFakeResult>(1, std::vector<TQDBVariant>{Int(1), TQDBVariant(bftSignedInt32)});
      if (word == u"ONE") return std::make_unique<TFakeResult>(1, std::vector<TQDBVariant>{Int(5)});
      // Any other word, such as TWOCOLS, gives one row with two columns. A misspelled word in a
      // test therefore shows up as a column-count error or a 5, not as a missing result.
      return std::make_unique<TFakeResult>(2, std::vector<TQDBVariant>{Int(5)});
    });
  }
  // The executor is global. Left in place, it would answer the sub-queries in
  // ParseErrorsAndUnknownNames, which expect to find none.
  void TearDown() override { QDBSetSubqueryExecutor(nullptr); }
};

TEST_F(SubqueryTest, QuantifiersInAndExistsOverEmptyAndNullResults) {
  TTestRow row = MakeRow();
  // ALL over no rows is true and ANY is false. With the rows 1 and NULL, 5 > ALL is unknown,
  // because the null could still decide it, but 0 > ALL is false, since 0 > 1 already fails. A
  // comparison demands exactly one row, with separate errors for none and for several. Arithmetic
  // is looser: no row gives NULL and several give the first, so (SELECT MANY) + 1 is 2.
  RunCases({{"ID > ALL (SELECT EMPTY)", "TRUE"},
            {"ID > ANY (SELECT EMPTY)", "FALSE"},
            {"ID > SOME (SELECT MANY)", "TRUE"},
            {"ID > ALL (SELECT MANY)", "TRUE"},
            {"ID < ALL (SELECT MANY)", "FALSE"},
            {"ID > ALL (SELECT WITHNULL)", "NULL"},
            {"0 > ALL (SELECT WITHNULL)", "FALSE"},
            {"1 = ANY (SELECT WITHNULL)", "TRUE"},
            {"ID IN (SELECT EMPTY)", "FALSE"},
            {"ID NOT IN (SELECT EMPTY)", "TRUE"},
            {"ID IN (SELECT WITHNULL)", "NULL"},
            {"1 IN (SELECT WITHNULL)", "TRUE"},
            {"ID IN (SELECT MANY)", "FALSE"},
            {"ID IN (SELECT TWOCOLS)", "E20246"},
            {"EXISTS (SELECT EMPTY)", "FALSE"},
            {"EXISTS ((SELECT MANY))", "TRUE"},
            {"EXISTS (SELECT TWOCOLS)", "TRUE"},
            {"ID = (SELECT ONE)", "TRUE"},
            {"ID = ((SELECT ONE))", "TRUE"},
            {"ID = (SELECT EMPTY)", "E20249"},
            {"ID = (SELECT MANY)", "E20247"},
            {"(SELECT EMPTY) * 2", "NULL"},
            {"(SELECT MANY) + 1", "2"}},
           row);
  // As a value of its own (a select-list item) no row count is required.
  EXPECT_EQ(Eval("(SELECT EMPTY)", row, true), "NULL");

  // A row sub-query gives the columns of its first row.
  TQDBLexer lex(u"(SELECT TWOCOLS)", nullptr);
  lex.GetNextCommand();
  TQDBExpression e;
  e.ParseForRowSubqueryExpression(nullptr, &lex);
  TQDBVariant v;
  e.GetSubqueryFieldValue(0, v);
  EXPECT_EQ(Show(v), "5");
  e.GetSubqueryFieldValue(1, v);
  EXPECT_EQ(Show(v), "5");
  // Columns count from 0, so index 2 is the first one outside the two-column result and must
  // throw.
  EXPECT_THROW(e.GetSubqueryFieldValue(2, v), EQDBException);
  TQDBLexer none(u"1", nullptr);
  none.GetNextCommand();
  try {
    e.ParseForRowSubqueryExpression(nullptr, &none);
    // Reached only when the parse accepts a text that is not a sub-query; without it a missing
    // exception would pass unnoticed.
    ADD_FAILURE();
  } catch (const EQDBException& x) {
    EXPECT_EQ(x.NativeError(), 30497);
  }
}

// A NULL operand is unknown against any row, but IN over no rows is false
// whatever the operand (and NOT IN true).
TEST_F(SubqueryTest, NullInSubqueryIsUnknownUnlessTheSubqueryIsEmpty) {
  TTestRow row = MakeRow();
  // The empty result decides before the null operand is looked at. With rows present the null
  // operand wins, and NOT IN stays unknown instead of becoming true.
  RunCases({{"NullID IN (SELECT EMPTY)", "FALSE"},
            {"NullID NOT IN (SELECT EMPTY)", "TRUE"},
            {"NULL IN (SELECT EMPTY)", "FALSE"},
            {"NULL NOT IN (SELECT EMPTY)", "TRUE"},
            {"NullID IN (SELECT MANY)", "NULL"},
            {"NullID NOT IN (SELECT MANY)", "NULL"},
            {"NullID IN (SELECT WITHNULL)", "NULL"},
            {"NullID NOT IN (SELECT ONE)", "NULL"},
            {"NullID IN (1, 2)", "NULL"},
            {"NullID NOT IN (1, NULL)", "NULL"}},
           row);
}

// ---------------------------------------------------------------------------
// Column defaults

TEST(ExpressionTest, ColumnDefaultsWrittenAsExpressionsEvaluate) {
  // Installed before SetDefaultValue receives its texts, so that those can be recognised as
  // expressions.
  QDBInstallExpressionEngine();
  struct TDefault {
    const char* Text;
    bool IsExpression;
    const char* Value;
  };
  // Numbers, dates and times written out stay values: "2012-05-06" is a
  // date, not 2012 - 5 - 6.
  const TDefault cases[] = {{"2 * 3", true, "6"},
                            {"'a' || 'b'", true, "ab"},
                            {"abc", false, "abc"},
                            {"5", false, "5"},
                            {"-1", false, "-1"},
                            {"1.5", false, "1.5"},
                            {"1,5", false, "1,5"},
                            {"1e+3", false, "1e+3"},
                            {"2012-05-06", false, "2012-05-06"},
                            {"06.05.2012 13:45", false, "06.05.2012 13:45"},
                            {"555-1234", false, "555-1234"},
                            {"1 +", false, "1 +"},
                            {"1 + 2", true, "3"},
                            {"SUM(1)", false, "SUM(1)"},
                            {"COUNT(*)", false, "COUNT(*)"},
                            {"(SELECT 1)", false, "(SELECT 1)"}};
  for (const TDefault& d : cases) {
    TQDBFieldDef f;
    f.SetDefaultValue(Text(d.Text));
    // A default becomes an expression only if the text parses completely and needs no rows or
    // query: "1 +" is incomplete, and SUM(1), COUNT(*) and (SELECT 1) belong to a query, so these
    // stay plain text.
    EXPECT_EQ(bool(f.DefaultValueExpr()), d.IsExpression) << d.Text;
    // No row is passed, since a default is worked out without reading fields. Where there is no
    // expression the stored text itself is the default.
    const TQDBVariant v = f.DefaultValueExpr() ? f.DefaultValueExpr()->Evaluate(nullptr) : f.DefaultValue();
    EXPECT_EQ(Show(v), d.Value) << d.Text;
  }
  TQDBFieldDef today;
  today.SetDefaultValue(Text("CURRENT_DATE"));
  ASSERT_TRUE(today.DefaultValueExpr());
  // The type is checked and not the value, which depends on the day the test runs.
  EXPECT_EQ(today.DefaultValueExpr()->Evaluate(nullptr).DataType(), bftDate);
}

}  // namespace

namespace {

// Conditions made of AND-terms of parsed conditions: each term alone, and
// terms of two owners together, evaluate as the AND of the terms; the
// owners keep their trees (and still evaluate) when such a condition goes.
TEST(ExpressionTest, ConditionsOfSomeAndTermsEvaluateTheirAnd) {
  TTestRow row = MakeRow();
  // The lexer is taken by reference and belongs to the caller. Both lexers are declared before the
  // expressions parsed from them, so they outlive those.
  auto parse = [](TQDBLexer& aLex) {
    auto e = std::make_unique<TQDBExpression>();
    aLex.GetNextCommand();
    e->ParseForBooleanExpression(nullptr, &aLex);
    return e;
  };
  TQDBLexer lex1(u"ID = 5 AND Name = 'xABCx' AND (NullID IS NULL OR ID = 1) AND Price > 3", nullptr);
  TQDBLexer lex2(u"ID + 1 = 6", nullptr);
  auto where = parse(lex1);
  auto on = parse(lex2);
  const std::vector<TQDBExprNode*> terms = where->AndTerms();
  // The top-level ANDs are flattened into four terms in the order written. The OR in parentheses
  // stays one term, since splitting it would change the meaning.
  ASSERT_EQ(terms.size(), 4u);
  ASSERT_EQ(on->AndTerms().size(), 1u);
  // A condition without AND is its own single term, so callers need no special case for it.
  EXPECT_EQ(on->AndTerms()[0], on->Root());
  EXPECT_EQ(QDBDescribeCondition(terms[2]), "(NullID IS NULL OR ID = 1)");
  EXPECT_EQ(QDBDescribeCondition(on->Root()), "ID + 1 = 6");
  // For this row the terms are true, true, true and false: the third holds because NullID is null,
  // and the last fails because 2.5 is not above 3. A pick is thus false exactly when it contains
  // terms[3].
  struct TPick {
    std::vector<TQDBExprNode*> Terms;
    TQDBTruth Expected;
  } picks[] = {
      {{terms[0]}, tvTrue},
      {{terms[3]}, tvFalse},
      {{terms[0], terms[1], terms[2]}, tvTrue},
      {{terms[1], terms[3]}, tvFalse},
      {{terms[2], on->Root()}, tvTrue},
  };
  for (const TPick& p : picks) {
    // The part borrows nodes that remain the property of where and on, and it is destroyed at the
    // end of each pass. The last pick mixes terms of both owners.
    std::unique_ptr<TQDBExpression> part = TQDBExpression::ForTerms(*where, p.Terms);
    // The part needs a row source of its own; neither owner has been given one at this point.
    part->AssignRowSource(&row);
    EXPECT_EQ(part->GetTruth(), p.Expected) << QDBDescribeCondition(part->Root());
  }
  // Nothing of the owners went with the parts.
  where->AssignRowSource(&row);
  on->AssignRowSource(&row);
  // False because the full condition still includes Price > 3. Evaluating it also walks the nodes
  // that the destroyed parts had borrowed.
  EXPECT_EQ(where->GetTruth(), tvFalse);
  EXPECT_EQ(on->GetTruth(), tvTrue);
  // No terms give an empty expression, not one that evaluates to true, so a caller has to test
  // IsEmpty before asking for a truth value.
  EXPECT_TRUE(TQDBExpression::ForTerms(*where, {})->IsEmpty());
}

}  // namespace
