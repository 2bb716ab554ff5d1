// QDBExprNodes: the node tree of a parsed expression and its evaluation.
//
// A tree is built by the expression parser (QDBExpressions) and evaluated
// against the current row of a row source: a table cursor now, the
// relational operators of query execution later. Every node keeps its last
// result in Value; GetDataValue answers a reference to it that stays valid
// until the node is evaluated again. A field node's value may be linked to
// the row's storage and is valid only while the row stays where it is.
//
// Conditions are three-valued: a Boolean result is a bftLogical value, null
// standing for unknown. GetTruth answers the same as tvTrue / tvFalse /
// tvUnknown without building a value. A comparison, LIKE, IN or BETWEEN
// with a null operand is unknown, NOT unknown is unknown, AND and OR follow
// the usual truth tables and stop at the deciding child. Comparisons made
// two-valued (locating records, record-match searches) sort a null below
// every value and take two nulls as equal.
//
// Sub-queries are run through an executor that query execution installs
// (QDBSetSubqueryExecutor); while none is installed, evaluating a
// sub-query raises 30196. Aggregates are driven by their Init / Accumulate
// / GetDataValue cycle and expose a TQDBAccumulator for grouping.
//
// Thread safety: a tree requires external synchronisation; the installed
// executor is swapped under a lock and may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QDBBase.h"
#include "QDBDateFormat.h"
#include "QDBTypes.h"
#include "QDBVariant.h"

class TQDBLexer;

enum TQDBDataOperator : uint8_t {
  doUNDEFINED,
  doEQ,
  doNE,
  doGT,
  doLT,
  doGE,
  doLE,
  doNOT,
  doAND,
  doOR,
  doIN,
  doNOTIN,
  doEXISTS,
  doBETWEEN,
  doNOTBETWEEN,
  doLIKE,
  doNOTLIKE,
  doISNULL,
  doISNOTNULL,
  doTRUE,
  doFALSE,
  doADD,
  doSUB,
  doMUL,
  doDIV,
  doCONCAT,
  doUPPER,
  doLOWER,
  doTRIM,
  doLTRIM,
  doRTRIM,
  doLENGTH,
  doPOS,
  doSUBSTRING,
  doSUM,
  doAVG,
  doMIN,
  doMAX,
  doCOUNT,
  doCOUNTALL,
  doSYSDATE,
  doCURRENT_DATE,
  doCURRENT_TIME,
  doTODATE,
  doTOSTRING,
  doEXTRACT,
  doCAST,
  doLASTAUTOINC,
  doMIMETOBIN,
  doROWNUM,
  doABS,
  doACOS,
  doASIN,
  doATAN,
  doCEIL,
  doCOS,
  doEXP,
  doFLOOR,
  doLOG,
  doPOWER,
  doRAND,
  doROUND,
  doSIGN,
  doSIN,
  doSQR,
  doSQRT
};

enum TQDBQuantifier : uint8_t { qUNDEFINED, qALL, qANY };
enum TQDBDateTimeExtractField : uint8_t { dtefYear, dtefMonth, dtefDay, dtefHour, dtefMinute, dtefSecond };
// Rounding modes of ROUND(x, n, mode), in keyword order.
enum TQDBRoundMode : uint8_t {
  rmHALFEVEN,
  rmHALFPOS,
  rmHALFNEG,
  rmHALFDOWN,
  rmHALFUP,
  rmRNDNEG,
  rmRNDPOS,
  rmRNDDOWN,
  rmRNDUP
};

// Truth of a condition.
enum TQDBTruth : uint8_t { tvFalse, tvTrue, tvUnknown };

// The operator's name in messages ("=", "LIKE", "COUNT(*)", "unknown").
const char* QDBOperatorName(TQDBDataOperator aOperator);

// The row an expression reads. Field numbers run from 0 to FieldCount - 1.
class TQDBRowSource {
public:
  virtual ~TQDBRowSource() = default;
  virtual int32_t FieldCount() const = 0;
  // The field called aFieldName (and, when aTableName is not empty, of
  // that table), names compared without regard to case: its number, -1
  // when none has the name, -2 when several have it.
  virtual int32_t FindField(std::string_view aTableName, std::string_view aFieldName) const = 0;
  // As FindField, but a table part counts only as the name the query knows
  // the table by (its alias when it has one), not as an aliased table's
  // stored name. Sources that know no aliases need not tell the two apart.
  virtual int32_t FindFieldByName(std::string_view aTableName, std::string_view aFieldName) const {
    return FindField(aTableName, aFieldName);
  }
  virtual std::string FieldName(int32_t aFieldNo) const = 0;
  virtual TQDBAdvancedFieldType FieldType(int32_t aFieldNo) const = 0;
  virtual int32_t FieldSize(int32_t aFieldNo) const = 0;
  // The current row's value of the field, possibly linked to the row.
  virtual void GetFieldValue(int32_t aFieldNo, TQDBVariant& aValue) = 0;
  // The last value given out by the autoincrement column aColumn of table
  // aTable; false when this source cannot tell.
  virtual bool LastAutoinc(std::string_view aTable, bool aInMemory, std::string_view aColumn, int64_t& aValue) {
    (void)aTable;
    (void)aInMemory;
    (void)aColumn;
    (void)aValue;
    return false;
  }
};

// The rows of an executed sub-query.
class TQDBSubqueryResult {
public:
  virtual ~TQDBSubqueryResult() = default;
  virtual int32_t FieldCount() const = 0;
  virtual int64_t RowCount() const = 0;
  virtual void GetValue(int64_t aRowNo, int32_t aFieldNo, TQDBVariant& aValue) = 0;
  // True when the result does not depend on the outer row and may be kept
  // for every later evaluation.
  virtual bool Reusable() const { return false; }
};

// Where a sub-query's tokens lie and the outer row it runs against.
struct TQDBSubqueryRequest {
  TQDBLexer* Lexer = nullptr;
  int32_t CommandNo = -1;
  int32_t FirstTokenNo = 0;  // the SELECT
  int32_t EndTokenNo = 0;    // the first token after the sub-query
  TQDBRowSource* OuterRow = nullptr;
  void* Dataset = nullptr;
};

using TQDBSubqueryExecutor = std::function<std::unique_ptr<TQDBSubqueryResult>(const TQDBSubqueryRequest&)>;
void QDBSetSubqueryExecutor(TQDBSubqueryExecutor aExecutor);

// What evaluation reads besides the tree.
struct TQDBExprContext {
  TQDBRowSource* Row = nullptr;
  TQDBSessionContext* Session = nullptr;
  TQDBLexer* Lexer = nullptr;
  void* Dataset = nullptr;
  int64_t RowNum = 0;  // ROWNUM: the number of the row being produced
};

// One aggregate over the rows of a group.
class TQDBAccumulator {
public:
  virtual ~TQDBAccumulator() = default;
  virtual void Init() = 0;
  virtual void Accumulate(const TQDBVariant& aValue) = 0;
  virtual void GetResult(TQDBVariant& aResult) const = 0;
};
// The accumulator of SUM, AVG, MIN, MAX or COUNT (COUNT(*) counts every
// call). With aDistinct each distinct value is taken once.
std::unique_ptr<TQDBAccumulator> QDBCreateAccumulator(TQDBDataOperator aOperator, bool aDistinct,
                                                      TQDBBaseFieldType aArgumentType);

class TQDBExprNode {
public:
  explicit TQDBExprNode(TQDBDataOperator aOperator = doUNDEFINED) : Operator(aOperator) {}
  virtual ~TQDBExprNode() = default;
  TQDBExprNode(const TQDBExprNode&) = delete;
  TQDBExprNode& operator=(const TQDBExprNode&) = delete;

  virtual const TQDBVariant& GetDataValue(TQDBExprContext& aContext) = 0;
  // Truth of the value: null is unknown, any other value its Boolean.
  virtual TQDBTruth GetTruth(TQDBExprContext& aContext);
  // Binds column references to the row source (30197 when a name is not
  // found, 10404 when it is ambiguous); children first.
  virtual void AssignRowSource(TQDBRowSource* aSource);
  virtual bool IsAggregated() const;
  virtual bool IsAggregatedCountAll() const;
  virtual void Init();
  virtual void Accumulate(TQDBExprContext& aContext);
  virtual void SetCountAll(int64_t aRecordCount);
  // The declared type of the result (the first child's by default).
  virtual TQDBAdvancedFieldType GetDataType() const;
  virtual int32_t GetDataSize() const;
  // True when the subtree reads a column or a sub-query.
  virtual bool ReadsRow() const;

  std::vector<std::unique_ptr<TQDBExprNode>> Children;
  TQDBDataOperator Operator;
  TQDBVariant Value;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;

protected:
  const TQDBVariant& SetTruth(TQDBTruth aTruth);
};

class TQDBExprNodeConst : public TQDBExprNode {
public:
  explicit TQDBExprNodeConst(const TQDBVariant& aValue) { Value = aValue; }
  const TQDBVariant& GetDataValue(TQDBExprContext&) override { return Value; }
  TQDBAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool ReadsRow() const override { return false; }
};

// A parameter marker of a statement: its value is read from the
// statement's parameter at every evaluation, so a statement parsed once
// sees each run's values. Never folded at parse time as a constant is.
class TQDBExprNodeParam : public TQDBExprNode {
public:
  explicit TQDBExprNodeParam(std::shared_ptr<const TQDBVariant> aParam) : LParam(std::move(aParam)) {}
  const TQDBVariant& GetDataValue(TQDBExprContext&) override;
  TQDBAdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool ReadsRow() const override { return false; }

private:
  std::shared_ptr<const TQDBVariant> LParam;
  TQDBVariant FValue;
};

class TQDBExprNodeField : public TQDBExprNode {
public:
  TQDBExprNodeField(std::string aTableName, std::string aFieldName)
      : FTableName(std::move(aTableName)), FFieldName(std::move(aFieldName)) {}
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  void AssignRowSource(TQDBRowSource* aSource) override;
  TQDBAdvancedFieldType GetDataType() const override { return FFieldType; }
  int32_t GetDataSize() const override { return FFieldSize; }
  bool ReadsRow() const override { return true; }

  TQDBRowSource* LSource = nullptr;
  std::string FTableName;
  std::string FFieldName;
  int32_t FFieldNo = -1;
  TQDBAdvancedFieldType FFieldType = aftUnknown;
  TQDBBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
};

class TQDBExprNodeSubquery;

// doEQ .. doLE between Children[0] and Children[1]; with a quantifier the
// right child is a sub-query.
class TQDBExprNodeComparison : public TQDBExprNode {
public:
  using TQDBExprNode::TQDBExprNode;
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override { return SetTruth(GetTruth(aContext)); }
  TQDBTruth GetTruth(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override { return aftBoolean; }
  void AssignRowSource(TQDBRowSource* aSource) override;

  bool F3ValueLogic = true;
  TQDBQuantifier FQuantifier = qUNDEFINED;

private:
  TQDBTruth Compare(const TQDBVariant& aLeft, const TQDBVariant& aRight) const;
};

// NOT, AND, OR, IN, NOT IN, EXISTS, BETWEEN, LIKE, IS NULL and the truth
// tests: doTRUE / doFALSE without children are the constants, with one
// child the test "child IS TRUE" / "child IS FALSE" (never unknown).
class TQDBExprNodeBoolean : public TQDBExprNode {
public:
  using TQDBExprNode::TQDBExprNode;
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override { return SetTruth(GetTruth(aContext)); }
  TQDBTruth GetTruth(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override { return aftBoolean; }

  // LIKE: the escape character, empty for none.
  std::u16string EscapeStr;
  bool FHasEscape = false;
  // IN: the list is Children[1..]; IN (sub-query): Children[1] is one.
  bool FInSubquery = false;

private:
  TQDBTruth Like(TQDBExprContext& aContext);
  std::u16string FSubject, FPattern;  // LIKE's texts, kept to spare allocations
  TQDBTruth In(TQDBExprContext& aContext);
};

class TQDBExprNodeArithmetic : public TQDBExprNode {
public:
  using TQDBExprNode::TQDBExprNode;
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override;

  TQDBRoundMode FRoundMode = rmHALFEVEN;
};

class TQDBExprNodeAggregated : public TQDBExprNode {
public:
  using TQDBExprNode::TQDBExprNode;
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  bool IsAggregated() const override { return true; }
  bool IsAggregatedCountAll() const override { return Operator == doCOUNTALL; }
  void Init() override;
  void Accumulate(TQDBExprContext& aContext) override;
  void SetCountAll(int64_t aRecordCount) override;
  TQDBAdvancedFieldType GetDataType() const override;
  bool ReadsRow() const override { return true; }

  bool distinct = false;

private:
  std::unique_ptr<TQDBAccumulator> FAccumulator;
  int64_t FCountAll = -1;
};

class TQDBExprNodeCast : public TQDBExprNode {
public:
  TQDBExprNodeCast() : TQDBExprNode(doCAST) {}
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override { return FCastType; }
  int32_t GetDataSize() const override { return FCastSize; }

  TQDBAdvancedFieldType FCastType = aftUnknown;
  int32_t FCastSize = 0;
};

// CASE x WHEN v THEN r ... ELSE e END, CASE WHEN c THEN r ... END and
// COALESCE(a, b, ...). The parts are kept in the named lists, not in
// Children.
class TQDBExprNodeCase : public TQDBExprNode {
public:
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  void AssignRowSource(TQDBRowSource* aSource) override;
  bool IsAggregated() const override;
  void Init() override;
  void Accumulate(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override;
  bool ReadsRow() const override;

  std::vector<std::unique_ptr<TQDBExprNode>> FWhenExpressions;
  std::vector<std::unique_ptr<TQDBExprNode>> FResultExpressions;
  std::unique_ptr<TQDBExprNode> FElseResultExpression;
  std::unique_ptr<TQDBExprNode> FInputExpression;
  std::vector<std::unique_ptr<TQDBExprNode>> FCoalesceNodes;
  bool FIsCoalesceExpression = false;

private:
  template <class F>
  void ForEachPart(F&& aVisit) const;
  TQDBAdvancedFieldType ResultType() const;
  // The result type, known once the columns are bound.
  mutable TQDBAdvancedFieldType FResultType = aftUnknown;
  const TQDBVariant& Result(TQDBExprNode* aNode, TQDBExprContext& aContext);
};

class TQDBExprNodeBlob : public TQDBExprNode {
public:
  TQDBExprNodeBlob() : TQDBExprNode(doMIMETOBIN) {}
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override { return aftString; }
};

class TQDBExprNodeStringFunction : public TQDBExprNode {
public:
  using TQDBExprNode::TQDBExprNode;
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override;

private:
  std::string FText;  // scratch text, kept to spare an allocation per row
};

class TQDBExprNodeSystem : public TQDBExprNode {
public:
  using TQDBExprNode::TQDBExprNode;
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override;
  bool ReadsRow() const override { return true; }

  std::string FTableName;
  std::string FColumnName;
  bool FInMemory = false;
};

class TQDBExprNodeDateFunction : public TQDBExprNode {
public:
  using TQDBExprNode::TQDBExprNode;
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  TQDBAdvancedFieldType GetDataType() const override;

  std::unique_ptr<TDateFormater> DateFormater;
  TQDBDateTimeExtractField ExtractDateTimeField = dtefYear;
};

class TQDBExprNodeSubquery : public TQDBExprNode {
public:
  const TQDBVariant& GetDataValue(TQDBExprContext& aContext) override;
  bool ReadsRow() const override { return true; }
  // The result for the current outer row (kept when it is reusable);
  // checks the column count (20246).
  TQDBSubqueryResult& Execute(TQDBExprContext& aContext);
  // The result of the last execution, or null.
  TQDBSubqueryResult* Result() const { return FSubquery.get(); }
  // Forgets a kept result: a new run of the statement may see other rows
  // or parameter values.
  void ResetResult() { FSubquery.reset(); }

  bool FMustHaveOneField = true;
  bool FMustHaveOneRow = false;
  int32_t FCommandNo = -1;
  int32_t FTokenNo = 0;
  int32_t FEndTokenNo = 0;

private:
  std::unique_ptr<TQDBSubqueryResult> FSubquery;
};

// Gives aValue the type aType for a setter to follow; an owned buffer of
// that type is kept, so a node storing a result of the same type again
// does not allocate.
inline void QDBRetype(TQDBVariant& aValue, TQDBBaseFieldType aType) {
  if (aValue.DataType() != aType || aValue.IsDataLinked()) aValue.Clear(aType);
}

// ROUND(x, n, mode) as defined for the engine: ties and directions by the
// mode, with a tolerance for values that are not exact in binary.
double QDBRoundTo(double aValue, int32_t aDigits, TQDBRoundMode aMode);
// aValue in aType when it converts there and back unchanged (a whole
// number of a float type, an integer within the type's range, a text
// that survives the 8-bit code page); false otherwise and for null.
bool QDBExactValueOfType(const TQDBVariant& aValue, TQDBBaseFieldType aType, TQDBVariant& aResult);
// The text of a non-null string or CLOB value as UTF-16 into aText (its
// capacity reused); other types through their text conversion.
void QDBTextOf(const TQDBVariant& aValue, std::u16string& aText);
// LIKE matching of two texts of the same kind (% any run, _ one
// character, aEscape the character that makes the next one literal, or 0).
bool QDBLikeMatch(std::u16string_view aText, std::u16string_view aPattern, char16_t aEscape, bool aCaseInsensitive);
