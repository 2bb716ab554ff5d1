// Evaluation of the expression node tree (see QDBExprNodes.h). The
// functions of one argument family live in QDBExprFunctions.cpp.
#include "QDBExprNodes.h"

#include <cstring>
#include <mutex>

#include "QDBConst.h"
#include "QDBExcept.h"

namespace {

// A function-local static is built on first use, so an executor can be installed from another
// file's static initialiser, whatever order the files are initialised in.
std::mutex& ExecutorLock() {
  static std::mutex m;
  return m;
}
TQDBSubqueryExecutor& Executor() {
  static TQDBSubqueryExecutor e;
  return e;
}

// Relies on the order of TQDBCompareResult: the outcomes that involve a null must stay at
// cmprLeftNull or above, and the plain lower, equal and greater below it.
bool IsLogicalResult(TQDBCompareResult aResult) { return aResult >= cmprLeftNull; }

}  // namespace

// Passing an empty function uninstalls the executor; sub-queries that need to run after that raise
// 30196.
void QDBSetSubqueryExecutor(TQDBSubqueryExecutor aExecutor) {
  std::lock_guard<std::mutex> g(ExecutorLock());
  Executor() = std::move(aExecutor);
}

// Only operators listed here have a name. The others, such as doIN, doBETWEEN or the numeric
// functions, come out as "unknown" in messages.
const char* QDBOperatorName(TQDBDataOperator aOperator) {
  switch (aOperator) {
    case doEQ:
      return "=";
    case doNE:
      return "<>";
    case doGT:
      return ">";
    case doLT:
      return "<";
    case doGE:
      return ">=";
    case doLE:
      return "<=";
    case doNOT:
      return "NOT";
    case doAND:
      return "AND";
    case doOR:
      return "OR";
    case doLIKE:
      return "LIKE";
    case doNOTLIKE:
      return "NOT LIKE";
    case doISNULL:
      return "IS NULL";
    case doISNOTNULL:
      return "IS NOT NULL";
    case doADD:
      return "+";
    case doSUB:
      return "-";
    case doMUL:
      return "*";
    case doDIV:
      return "/";
    case doCONCAT:
      return "||";
    case doUPPER:
      return "UPPER";
    case doLOWER:
      return "LOWER";
    case doTRIM:
      return "TRIM";
    case doLTRIM:
      return "LTRIM";
    case doRTRIM:
      return "RTRIM";
    case doSUM:
      return "SUM";
    case doAVG:
      return "AVG";
    case doMIN:
      return "MIN";
    case doMAX:
      return "MAX";
    case doCOUNT:
      return "COUNT";
    case doCOUNTALL:
      return "COUNT(*)";
    default:
      return "unknown";
  }
}

// ---------------------------------------------------------------------------
// TQDBExprNode

TQDBTruth TQDBExprNode::GetTruth(TQDBExprContext& aContext) {
  const TQDBVariant& v = GetDataValue(aContext);
  // Null is tested before the conversion, so that it becomes unknown and not whatever Boolean a
  // null would convert to.
  if (v.IsNull()) return tvUnknown;
  return v.AsBoolean() ? tvTrue : tvFalse;
}

const TQDBVariant& TQDBExprNode::SetTruth(TQDBTruth aTruth) {
  // The type is set first, so an unknown result is a null of type bftLogical and not a null of
  // some type left in Value.
  QDBRetype(Value, bftLogical);
  if (aTruth == tvUnknown)
    Value.SetNull();
  else
    Value.SetAsBoolean(aTruth == tvTrue);
  return Value;
}

void TQDBExprNode::AssignRowSource(TQDBRowSource* aSource) {
  for (auto& c : Children) c->AssignRowSource(aSource);
}

bool TQDBExprNode::IsAggregated() const {
  for (const auto& c : Children)
    if (c->IsAggregated()) return true;
  return false;
}

bool TQDBExprNode::IsAggregatedCountAll() const {
  for (const auto& c : Children)
    if (c->IsAggregatedCountAll()) return true;
  return false;
}

void TQDBExprNode::Init() {
  for (auto& c : Children) c->Init();
}

// The walk ends at an aggregate node, whose override evaluates its argument for the row and does
// not pass the call on to its children.
void TQDBExprNode::Accumulate(TQDBExprContext& aContext) {
  for (auto& c : Children) c->Accumulate(aContext);
}

// Hands down a record count that is already known, so that COUNT(*) can answer without a pass over
// the rows.
void TQDBExprNode::SetCountAll(int64_t aRecordCount) {
  for (auto& c : Children) c->SetCountAll(aRecordCount);
}

TQDBAdvancedFieldType TQDBExprNode::GetDataType() const {
  return Children.empty() ? aftUnknown : Children[0]->GetDataType();
}

int32_t TQDBExprNode::GetDataSize() const { return Children.empty() ? 0 : Children[0]->GetDataSize(); }

bool TQDBExprNode::ReadsRow() const {
  for (const auto& c : Children)
    if (c->ReadsRow()) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Constants and fields

const TQDBVariant& TQDBExprNodeParam::GetDataValue(TQDBExprContext&) {
  // The parameter is shared and const. Working on the node's own copy lets the next step give it a
  // type without touching the statement's parameter.
  FValue = *LParam;
  // A parameter without a type is a null integer.
  if (FValue.DataType() == bftUnknown) FValue.Clear(bftSignedInt32);
  return FValue;
}

// Must agree with GetDataValue: an untyped parameter is an integer in both. The type is read from
// the current parameter, so it can differ from one run to the next.
TQDBAdvancedFieldType TQDBExprNodeParam::GetDataType() const {
  const TQDBBaseFieldType t = LParam->DataType();
  return t == bftUnknown ? aftInteger : QDBBaseToAdvancedFieldType(t);
}

// The length of the present text in units of its own kind: UTF-16 units for wide strings, bytes
// for 8-bit ones. Null and values that are not text give 0.
int32_t TQDBExprNodeParam::GetDataSize() const {
  if (LParam->IsNull()) return 0;
  if (LParam->IsWideStringDataType()) return int32_t(LParam->AsWideString().size());
  if (LParam->IsStringDataType()) return int32_t(LParam->AsAnsiString().size());
  return 0;
}

TQDBAdvancedFieldType TQDBExprNodeConst::GetDataType() const {
  const TQDBAdvancedFieldType t = QDBBaseToAdvancedFieldType(Value.DataType());
  return t == aftUnknown ? aftInteger : t;
}

int32_t TQDBExprNodeConst::GetDataSize() const {
  // A negative length from StrLen is reported as size 0.
  const int32_t n = Value.StrLen();
  return n < 0 ? 0 : n;
}

void TQDBExprNodeField::AssignRowSource(TQDBRowSource* aSource) {
  LSource = aSource;
  // The number is cleared before the lookup, so a name that fails to bind leaves the node unbound
  // and a later GetDataValue raises instead of reading a column of the former source. A null
  // source simply unbinds the node.
  FFieldNo = -1;
  if (!aSource) return;
  const int32_t no = aSource->FindField(FTableName, FFieldName);
  const std::string shown = FTableName.empty() ? FFieldName : FTableName + "." + FFieldName;
  // -2 has to be tested before the general negative case, which would otherwise report an
  // ambiguous name as not found.
  if (no == -2) QDBRaise(10404, SQDBAmbiguousFieldReferenceTo, {shown});
  if (no < 0) QDBRaise(30197, SQDBFieldNotFound, {shown});
  FFieldNo = no;
  FFieldType = aSource->FieldType(no);
  FBaseFieldType = QDBAdvancedToBaseFieldType(FFieldType);
  FFieldSize = aSource->FieldSize(no);
}

const TQDBVariant& TQDBExprNodeField::GetDataValue(TQDBExprContext&) {
  if (!LSource || FFieldNo < 0) {
    const std::string shown = FTableName.empty() ? FFieldName : FTableName + "." + FFieldName;
    QDBRaise(30197, SQDBFieldNotFound, {shown});
  }
  // Uses the number cached at binding, so a source with a different column layout needs a new
  // AssignRowSource first.
  LSource->GetFieldValue(FFieldNo, Value);
  return Value;
}

// ---------------------------------------------------------------------------
// Comparisons

void TQDBExprNodeComparison::AssignRowSource(TQDBRowSource* aSource) {
  // The children are bound first because the column type read below is only set by binding.
  TQDBExprNode::AssignRowSource(aSource);
  if (Children.size() != 2 || FQuantifier != qUNDEFINED) return;
  // A constant compared with a column is brought to the column's type
  // once, when that loses nothing: an 8-bit column against a UTF-16 text,
  // an integer column against a whole float. Comparing in the column's
  // own type is then the same comparison, done without a conversion per
  // row.
  for (int side = 0; side < 2; ++side) {
    // The two passes cover "column op constant" and "constant op column". With two columns or two
    // constants one of the casts fails in both passes and nothing changes.
    auto* field = dynamic_cast<TQDBExprNodeField*>(Children[size_t(side)].get());
    auto* constant = dynamic_cast<TQDBExprNodeConst*>(Children[size_t(1 - side)].get());
    if (!field || !constant || constant->Value.IsNull()) continue;
    const TQDBBaseFieldType ft = field->FBaseFieldType, ct = constant->Value.DataType();
    if (ft == ct) continue;
    // Only an 8-bit column against a wide constant is handled here; a wide column against an 8-bit
    // constant is left to the general comparison.
    const bool text = (ft == bftVarchar || ft == bftChar) && QDBIsWideStringFieldType(ct);
    const bool number = QDBIsNumericFieldType(ft) && QDBIsNumericFieldType(ct);
    TQDBVariant exact;
    // With a 32-bit integer column, the constant 5.0 becomes the integer 5 and each row then takes
    // the short path of CompareSameNumbers. 5.5 has no exact integer value, so it stays a float.
    // The replacement is permanent and is still there when the tree is bound again.
    if ((text || number) && QDBExactValueOfType(constant->Value, ft, exact)) constant->Value = std::move(exact);
  }
}

// Two non-null numbers, dates or times of one fixed-size type compared
// without the general conversion machinery: false when the pair is not of
// that kind. Floats follow the same order as the general comparison.
static bool CompareSameNumbers(const TQDBVariant& aLeft, const TQDBVariant& aRight, TQDBCompareResult& aResult) {
  const TQDBBaseFieldType t = aLeft.DataType();
  // aResult is written only when the function returns true; on false the caller has to obtain the
  // result from the general comparison.
  if (t != aRight.DataType() || aLeft.IsNull() || aRight.IsNull()) return false;
  auto order = [&](auto a, auto b) {
    // Ordered by comparing twice and not by subtracting, which could overflow for values far
    // apart.
    aResult = a < b ? cmprLower : (b < a ? cmprGreater : cmprEqual);
    return true;
  };
  const uint8_t* a = aLeft.pData();
  const uint8_t* b = aRight.pData();
  switch (t) {
    // Dates and times are held as 32-bit signed integers here, so their order is that of the
    // integers.
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return order(QDBLoadLE<int32_t>(a), QDBLoadLE<int32_t>(b));
    case bftSignedInt64:
      return order(QDBLoadLE<int64_t>(a), QDBLoadLE<int64_t>(b));
    case bftSignedInt16:
      return order(QDBLoadLE<int16_t>(a), QDBLoadLE<int16_t>(b));
    case bftUnsignedInt16:
      return order(QDBLoadLE<uint16_t>(a), QDBLoadLE<uint16_t>(b));
    case bftUnsignedInt32:
      return order(QDBLoadLE<uint32_t>(a), QDBLoadLE<uint32_t>(b));
    case bftSignedInt8:
      return order(int8_t(a[0]), int8_t(b[0]));
    case bftUnsignedInt8:
      return order(a[0], b[0]);
    // A type not listed above is left to the caller, which falls back on TQDBVariant::Compare.
    default:
      return false;
  }
}

// Whether two non-null texts of one string type are equal, case counting
// (with aPrefix: the left begins with the right): false when the pair is
// not of that kind. Texts that collate equal with case counting are equal
// byte for byte, so equality needs no collation.
static bool SameTextEquality(const TQDBVariant& aLeft, const TQDBVariant& aRight, bool aPrefix, bool& aEqual) {
  const TQDBBaseFieldType t = aLeft.DataType();
  if (t != aRight.DataType() || !QDBIsStringFieldType(t) || aLeft.IsNull() || aRight.IsNull()) return false;
  const size_t unit = QDBIsWideStringFieldType(t) ? 2 : 1;
  // A text ends at its first zero unit or at the end of its data, whichever comes first, so bytes
  // after a terminator do not count. The bound is checked before the bytes are read: in a wide
  // buffer of 5 bytes the scan stops at n = 4, since 4 + 2 > 5, and the odd byte is left out.
  auto length = [unit](const TQDBVariant& v) {
    const uint8_t* d = v.pData();
    size_t n = 0;
    while (n + unit <= v.DataSize() && (d[n] != 0 || (unit == 2 && d[n + 1] != 0))) n += unit;
    return n;
  };
  // Lengths are in bytes, as memcmp needs them: "abc" is 3 in an 8-bit string and 6 in a wide one.
  const size_t l = length(aLeft), r = length(aRight);
  // The length test comes first, so memcmp does not read past the shorter text. As a prefix match,
  // "Smith" against "Smi" has l = 5 and r = 3 and compares 3 bytes; an empty right side matches
  // any left side.
  if (aPrefix)
    aEqual = l >= r && std::memcmp(aLeft.pData(), aRight.pData(), r) == 0;
  else
    aEqual = l == r && std::memcmp(aLeft.pData(), aRight.pData(), r) == 0;
  return true;
}

// Tries two shortcuts before the general comparison. Both refuse nulls, so a null operand reaches
// TQDBVariant::Compare, where F3ValueLogic chooses between an unknown and a two-valued answer.
TQDBTruth TQDBExprNodeComparison::Compare(const TQDBVariant& aLeft, const TQDBVariant& aRight) const {
  bool equal;
  // Only = and <> can skip collation, as an order between texts depends on it. For 'abc' <> 'abd',
  // equal is false and so is Operator == doEQ; the two agree and the answer is true.
  if ((Operator == doEQ || Operator == doNE) && !FCaseInsensitive &&
      SameTextEquality(aLeft, aRight, FPartialKey, equal))
    return equal == (Operator == doEQ) ? tvTrue : tvFalse;
  TQDBCompareResult r;
  if (!CompareSameNumbers(aLeft, aRight, r)) r = aLeft.Compare(aRight, F3ValueLogic, FCaseInsensitive, FPartialKey);
  // Has to come before the switch: a null outcome differs from cmprEqual, so <> would otherwise
  // answer true for it, and >= and <= could do the same.
  if (IsLogicalResult(r)) return tvUnknown;
  switch (Operator) {
    case doEQ:
      return r == cmprEqual ? tvTrue : tvFalse;
    case doNE:
      return r != cmprEqual ? tvTrue : tvFalse;
    case doGT:
      return r == cmprGreater ? tvTrue : tvFalse;
    case doLT:
      return r == cmprLower ? tvTrue : tvFalse;
    case doGE:
      return r != cmprLower ? tvTrue : tvFalse;
    case doLE:
      return r != cmprGreater ? tvTrue : tvFalse;
    default:
      QDBRaise(30116, SQDBUnknownOperator, {QDBOperatorName(Operator)});
  }
}

TQDBTruth TQDBExprNodeComparison::GetTruth(TQDBExprContext& aContext) {
  const TQDBVariant& left = Children[0]->GetDataValue(aContext);
  if (FQuantifier == qUNDEFINED) return Compare(left, Children[1]->GetDataValue(aContext));
  // x op ANY (...) is true when some row satisfies it, x op ALL (...) when
  // no row violates it; an unknown row makes an otherwise undecided
  // answer unknown. ALL over no rows is true, ANY over no rows false.
  TQDBVariant x(left);
  // The cast is not checked at run time, so a quantifier may be set only when Children[1] is a
  // sub-query node.
  auto* sub = static_cast<TQDBExprNodeSubquery*>(Children[1].get());
  TQDBSubqueryResult& rows = sub->Execute(aContext);
  const int64_t n = rows.RowCount();
  // An unknown row does not end the loop, because a later row may still decide. For 5 > ALL over
  // the rows 3 and NULL the answer is unknown; with a further row 7 it is false, wherever that row
  // stands.
  bool unknown = false;
  TQDBVariant c;
  for (int64_t i = 0; i < n; ++i) {
    rows.GetValue(i, 0, c);
    const TQDBTruth t = Compare(x, c);
    if (t == tvUnknown)
      unknown = true;
    else if (FQuantifier == qANY && t == tvTrue)
      return tvTrue;
    else if (FQuantifier == qALL && t == tvFalse)
      return tvFalse;
  }
  if (unknown) return tvUnknown;
  return FQuantifier == qALL ? tvTrue : tvFalse;
}

// ---------------------------------------------------------------------------
// Boolean operators and predicates

TQDBTruth TQDBExprNodeBoolean::GetTruth(TQDBExprContext& aContext) {
  switch (Operator) {
    case doTRUE:
    case doFALSE: {
      if (Children.empty()) return Operator == doTRUE ? tvTrue : tvFalse;
      const TQDBTruth t = Children[0]->GetTruth(aContext);
      // An unknown child equals neither constant, so both NULL IS TRUE and NULL IS FALSE are
      // false.
      return t == (Operator == doTRUE ? tvTrue : tvFalse) ? tvTrue : tvFalse;
    }
    case doNOT: {
      const TQDBTruth t = Children[0]->GetTruth(aContext);
      return t == tvUnknown ? tvUnknown : (t == tvTrue ? tvFalse : tvTrue);
    }
    case doAND: {
      // Unknown is only remembered, since a later false child still decides: NULL AND FALSE is
      // false. Children after the first false one are not evaluated.
      bool unknown = false;
      for (auto& c : Children) {
        const TQDBTruth t = c->GetTruth(aContext);
        if (t == tvFalse) return tvFalse;
        if (t == tvUnknown) unknown = true;
      }
      return unknown ? tvUnknown : tvTrue;
    }
    case doOR: {
      // The mirror image of AND: NULL OR TRUE is true, and the first true child ends the
      // evaluation.
      bool unknown = false;
      for (auto& c : Children) {
        const TQDBTruth t = c->GetTruth(aContext);
        if (t == tvTrue) return tvTrue;
        if (t == tvUnknown) unknown = true;
      }
      return unknown ? tvUnknown : tvFalse;
    }
    case doISNULL:
      return Children[0]->GetDataValue(aContext).IsNull() ? tvTrue : tvFalse;
    case doISNOTNULL:
      return Children[0]->GetDataValue(aContext).IsNull() ? tvFalse : tvTrue;
    case doEXISTS: {
      // Calls Execute and not GetDataValue, so the one-row rule of a scalar sub-query does not
      // apply. Only the number of rows matters; a row holding just NULL still counts.
      auto* sub = static_cast<TQDBExprNodeSubquery*>(Children[0].get());
      return sub->Execute(aContext).RowCount() > 0 ? tvTrue : tvFalse;
    }
    case doBETWEEN:
    case doNOTBETWEEN: {
      // Each child keeps its own value, so the three may be held at once.
      const TQDBVariant& v = Children[0]->GetDataValue(aContext);
      if (v.IsNull()) return tvUnknown;
      const TQDBVariant& lo = Children[1]->GetDataValue(aContext);
      const TQDBVariant& hi = Children[2]->GetDataValue(aContext);
      // One null bound is enough for unknown, even if the other bound alone would exclude the
      // value: 5 BETWEEN 10 AND NULL is unknown.
      if (lo.IsNull() || hi.IsNull()) return tvUnknown;
      // BETWEEN compares ignoring case, as IN does.
      const TQDBCompareResult a = v.Compare(lo, true, true, false);
      const TQDBCompareResult b = v.Compare(hi, true, true, false);
      // Both ends are included and the bounds are not swapped. 5 BETWEEN 10 AND 1 finds a lower
      // than the first bound and is false, so NOT BETWEEN is true.
      const bool in = a != cmprLower && b != cmprGreater;
      return (in == (Operator == doBETWEEN)) ? tvTrue : tvFalse;
    }
    case doIN:
    case doNOTIN: {
      const TQDBTruth t = In(aContext);
      // Unknown must survive the negation: 2 NOT IN (1, NULL) is unknown, because the NULL might
      // have been 2.
      if (Operator == doIN || t == tvUnknown) return t;
      return t == tvTrue ? tvFalse : tvTrue;
    }
    case doLIKE:
    case doNOTLIKE: {
      const TQDBTruth t = Like(aContext);
      if (Operator == doLIKE || t == tvUnknown) return t;
      return t == tvTrue ? tvFalse : tvTrue;
    }
    default:
      QDBRaise(30117, SQDBUnknownOperator, {QDBOperatorName(Operator)});
  }
}

TQDBTruth TQDBExprNodeBoolean::In(TQDBExprContext& aContext) {
  const TQDBVariant& v = Children[0]->GetDataValue(aContext);
  if (v.IsNull()) {
    // A NULL operand is unknown against any value, but there is nothing
    // to be unknown about in an empty set: NULL IN (no rows) is false and
    // NULL NOT IN (no rows) true.
    if (FInSubquery) {
      auto* sub = static_cast<TQDBExprNodeSubquery*>(Children[1].get());
      // The sub-query has to run even though the operand is null, since only its row count
      // separates false from unknown.
      return sub->Execute(aContext).RowCount() == 0 ? tvFalse : tvUnknown;
    }
    return Children.size() > 1 ? tvUnknown : tvFalse;
  }
  bool unknown = false;
  // Answers whether the item matches and, as a side effect, notes an unknown comparison for the
  // final answer.
  auto test = [&](const TQDBVariant& aItem) {
    TQDBCompareResult r;
    if (!CompareSameNumbers(v, aItem, r)) r = v.Compare(aItem, true, true, false);
    if (IsLogicalResult(r)) unknown = true;
    return r == cmprEqual;
  };
  if (FInSubquery) {
    auto* sub = static_cast<TQDBExprNodeSubquery*>(Children[1].get());
    TQDBSubqueryResult& rows = sub->Execute(aContext);
    TQDBVariant c;
    // A match outranks an earlier unknown and ends the search: 2 IN (NULL, 2) is true.
    for (int64_t i = 0, n = rows.RowCount(); i < n; ++i) {
      rows.GetValue(i, 0, c);
      if (test(c)) return tvTrue;
    }
  } else {
    // Starts at 1 because Children[0] is the operand. Items after the first match are not
    // evaluated.
    for (size_t i = 1; i < Children.size(); ++i)
      if (test(Children[i]->GetDataValue(aContext))) return tvTrue;
  }
  return unknown ? tvUnknown : tvFalse;
}

TQDBTruth TQDBExprNodeBoolean::Like(TQDBExprContext& aContext) {
  const TQDBVariant& subject = Children[0]->GetDataValue(aContext);
  const TQDBVariant& pattern = Children[1]->GetDataValue(aContext);
  // Nulls are answered before the type check, so a null operand gives unknown even where its type
  // would raise 30120.
  if (pattern.IsNull() || subject.IsNull()) return tvUnknown;
  const TQDBBaseFieldType common = CommonDataType(subject.DataType(), pattern.DataType(), false);
  if (!QDBIsStringFieldType(common) && common != bftClob && common != bftWideClob)
    QDBRaise(30120, SQDBNotStringArgumentInFunction, {"LIKE"});
  // Only the first UTF-16 unit of EscapeStr is used; 0 tells QDBLikeMatch that there is no escape
  // character.
  const char16_t escape = FHasEscape && !EscapeStr.empty() ? EscapeStr[0] : 0;
  // Both texts are brought to UTF-16, so an 8-bit column can be matched against a wide pattern.
  QDBTextOf(subject, FSubject);
  QDBTextOf(pattern, FPattern);
  return QDBLikeMatch(FSubject, FPattern, escape, FCaseInsensitive) ? tvTrue : tvFalse;
}

// ---------------------------------------------------------------------------
// Aggregates

const TQDBVariant& TQDBExprNodeAggregated::GetDataValue(TQDBExprContext&) {
  // A count handed over by SetCountAll takes precedence over the accumulator; -1 means that none
  // was given.
  if (FCountAll >= 0) {
    QDBRetype(Value, bftSignedInt32);
    Value.SetAsInteger(int32_t(FCountAll));
    return Value;
  }
  // With no rows accumulated there may be no accumulator yet. Creating one here yields the
  // aggregate's result over an empty group.
  if (!FAccumulator) Init();
  FAccumulator->GetResult(Value);
  return Value;
}

// Starts a new group: the former accumulator is replaced and a known count forgotten, so
// SetCountAll must be called after Init. The columns must be bound before it, because the
// accumulator is chosen by the argument's declared type.
void TQDBExprNodeAggregated::Init() {
  FCountAll = -1;
  const TQDBBaseFieldType arg = Children.empty() ? bftUnknown : QDBAdvancedToBaseFieldType(Children[0]->GetDataType());
  FAccumulator = QDBCreateAccumulator(Operator, distinct, arg);
}

void TQDBExprNodeAggregated::Accumulate(TQDBExprContext& aContext) {
  if (!FAccumulator) Init();
  if (Operator == doCOUNTALL || Children.empty()) {
    // COUNT(*) counts calls and not values, so a placeholder variant without a value is passed.
    FAccumulator->Accumulate(TQDBVariant(bftSignedInt32));
    return;
  }
  FAccumulator->Accumulate(Children[0]->GetDataValue(aContext));
}

void TQDBExprNodeAggregated::SetCountAll(int64_t aRecordCount) {
  // Other aggregates ignore the count. An expression that also holds a SUM, for instance, still
  // needs its rows accumulated.
  if (Operator == doCOUNTALL) FCountAll = aRecordCount;
}

TQDBAdvancedFieldType TQDBExprNodeAggregated::GetDataType() const {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      return aftInteger;
    case doAVG:
      return aftDouble;
    // Currency stays currency and a float type stays as it is; everything else is widened, so the
    // sum of a 16-bit column is declared aftLargeint.
    case doSUM: {
      const TQDBAdvancedFieldType t = Children.empty() ? aftUnknown : Children[0]->GetDataType();
      const TQDBBaseFieldType b = QDBAdvancedToBaseFieldType(t);
      if (b == bftCurrency) return aftCurrency;
      if (QDBIsFloatFieldType(b)) return t;
      return aftLargeint;
    }
    default:
      return TQDBExprNode::GetDataType();
  }
}

// ---------------------------------------------------------------------------
// CAST

const TQDBVariant& TQDBExprNodeCast::GetDataValue(TQDBExprContext& aContext) {
  // The value is copied before the cast, so the child's own value, which for a constant serves
  // later rows too, keeps its type.
  Value = Children[0]->GetDataValue(aContext);
  const TQDBBaseFieldType target = QDBAdvancedToBaseFieldType(FCastType);
  if (Value.DataType() != target) Value.Cast(target);
  if (QDBIsStringFieldType(target) && !Value.IsNull()) {
    // A size of 0 or less means that none was given, and 4096 then applies. A longer text is cut
    // and not refused: with size 3, 'abcdef' becomes 'abc'. The limit counts UTF-16 units for wide
    // strings and bytes for 8-bit ones.
    const int32_t limit = FCastSize > 0 ? FCastSize : 4096;
    if (Value.StrLen() > limit) {
      if (QDBIsWideStringFieldType(target))
        Value.SetAsWideString(Value.AsWideString().substr(0, size_t(limit)));
      else
        Value.SetAsAnsiString(Value.AsAnsiString().substr(0, size_t(limit)));
    }
  }
  return Value;
}

// ---------------------------------------------------------------------------
// CASE and COALESCE

template <class F>
void TQDBExprNodeCase::ForEachPart(F&& aVisit) const {
  // The one place that knows where the parts are kept. Binding, aggregation and ReadsRow all go
  // through it, so a new part list has to be added here or they will pass it by. The ELSE and
  // input expressions are optional and may be null.
  for (const auto& n : FWhenExpressions) aVisit(n.get());
  for (const auto& n : FResultExpressions) aVisit(n.get());
  for (const auto& n : FCoalesceNodes) aVisit(n.get());
  if (FElseResultExpression) aVisit(FElseResultExpression.get());
  if (FInputExpression) aVisit(FInputExpression.get());
}

void TQDBExprNodeCase::AssignRowSource(TQDBRowSource* aSource) {
  ForEachPart([&](TQDBExprNode* n) { n->AssignRowSource(aSource); });
  // The cached type is dropped because new columns may change the types of the results.
  FResultType = aftUnknown;
}

bool TQDBExprNodeCase::IsAggregated() const {
  bool any = false;
  ForEachPart([&](TQDBExprNode* n) { any = any || n->IsAggregated(); });
  return any;
}

void TQDBExprNodeCase::Init() {
  ForEachPart([&](TQDBExprNode* n) { n->Init(); });
}

void TQDBExprNodeCase::Accumulate(TQDBExprContext& aContext) {
  // Every branch sees every row, not just the one that would be chosen: which branch applies is
  // known only when the value is read, and its aggregates must be complete by then.
  ForEachPart([&](TQDBExprNode* n) { n->Accumulate(aContext); });
}

bool TQDBExprNodeCase::ReadsRow() const {
  bool any = false;
  ForEachPart([&](TQDBExprNode* n) { any = any || n->ReadsRow(); });
  return any;
}

TQDBAdvancedFieldType TQDBExprNodeCase::GetDataType() const {
  // ResultType does not return aftUnknown, so that value can mark "not yet worked out" and the
  // folding is done once per binding.
  if (FResultType == aftUnknown) FResultType = ResultType();
  return FResultType;
}

TQDBAdvancedFieldType TQDBExprNodeCase::ResultType() const {
  // The common type of the results, folded from the first to the last.
  TQDBAdvancedFieldType t = aftUnknown;
  // The first typed result is taken as it is and each later one is merged into it. For the results
  // NULL, integer and double, the NULL is skipped, t becomes integer, and is then combined with
  // double.
  auto fold = [&](const TQDBExprNode* n) {
    TQDBAdvancedFieldType r = n->GetDataType();
    // A bare NULL result takes no part in the type.
    if (auto* c = dynamic_cast<const TQDBExprNodeConst*>(n); c && c->Value.IsNull()) return;
    if (r == aftUnknown) return;
    t = t == aftUnknown ? r : CommonAdvancedDataType(t, r, false);
  };
  if (FIsCoalesceExpression)
    for (const auto& n : FCoalesceNodes) fold(n.get());
  else {
    // Only THEN and ELSE results shape the type; the WHEN values and the input expression are
    // compared but not returned.
    for (const auto& n : FResultExpressions) fold(n.get());
    if (FElseResultExpression) fold(FElseResultExpression.get());
  }
  // When all results are bare NULLs the type is integer, as for an untyped parameter.
  return t == aftUnknown ? aftInteger : t;
}

const TQDBVariant& TQDBExprNodeCase::Result(TQDBExprNode* aNode, TQDBExprContext& aContext) {
  // Evaluates the chosen part and casts a copy to the common type, so rows taking different
  // branches still yield one type. For COALESCE this is a second evaluation of the part, after the
  // null test.
  Value = aNode->GetDataValue(aContext);
  const TQDBBaseFieldType target = QDBAdvancedToBaseFieldType(GetDataType());
  if (target != bftUnknown && Value.DataType() != target) Value.Cast(target);
  return Value;
}

const TQDBVariant& TQDBExprNodeCase::GetDataValue(TQDBExprContext& aContext) {
  if (FIsCoalesceExpression) {
    for (auto& n : FCoalesceNodes)
      if (!n->GetDataValue(aContext).IsNull()) return Result(n.get(), aContext);
  } else if (FInputExpression) {
    // The simple form is x = v for each WHEN in turn, compared ignoring
    // case. x = v is unknown when either side is NULL, so a NULL operand
    // matches no WHEN (not even a NULL one) and falls through to ELSE.
    TQDBVariant x(FInputExpression->GetDataValue(aContext));
    if (!x.IsNull())
      for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
        const TQDBVariant& w = FWhenExpressions[i]->GetDataValue(aContext);
        // Both sides are known to be non-null here, so the two-valued comparison, which would take
        // two nulls as equal, does not have to deal with any.
        if (!w.IsNull() && x.Compare(w, false, true, false) == cmprEqual)
          return Result(FResultExpressions[i].get(), aContext);
      }
  } else {
    // A condition that is unknown is passed over just like a false one.
    for (size_t i = 0; i < FWhenExpressions.size(); ++i)
      if (FWhenExpressions[i]->GetTruth(aContext) == tvTrue) return Result(FResultExpressions[i].get(), aContext);
  }
  if (!FIsCoalesceExpression && FElseResultExpression) return Result(FElseResultExpression.get(), aContext);
  // Reached when nothing matched and there is no ELSE, or when all COALESCE parts are null. The
  // null carries the common type, so the column keeps its type in such rows too.
  Value.Clear(QDBAdvancedToBaseFieldType(GetDataType()));
  return Value;
}

// ---------------------------------------------------------------------------
// Sub-queries

TQDBSubqueryResult& TQDBExprNodeSubquery::Execute(TQDBExprContext& aContext) {
  // A reusable result is kept over rows until ResetResult; any other is run again at each
  // evaluation, even for the same outer row.
  if (FSubquery && FSubquery->Reusable()) return *FSubquery;
  TQDBSubqueryExecutor executor;
  {
    // The lock covers only the copying of the executor and not the call. Running a sub-query may
    // evaluate a nested one, which comes back here, and std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> g(ExecutorLock());
    executor = Executor();
  }
  // Without query execution there is nothing to run the sub-query in.
  if (!executor) QDBRaise(30196, SQDBDatasetAndAONotAssigned);
  TQDBSubqueryRequest request;
  request.Lexer = aContext.Lexer;
  request.CommandNo = FCommandNo;
  request.FirstTokenNo = FTokenNo;
  request.EndTokenNo = FEndTokenNo;
  request.OuterRow = aContext.Row;
  request.Dataset = aContext.Dataset;
  // The former result is released before the new run, which ends the validity of references from
  // earlier calls. If the executor raises, Result() answers null and not stale rows.
  FSubquery.reset();
  std::unique_ptr<TQDBSubqueryResult> result = executor(request);
  if (!result) QDBRaise(30196, SQDBDatasetAndAONotAssigned);
  // Checked before the result is stored, so one with the wrong number of columns is not kept, even
  // when it is reusable.
  if (FMustHaveOneField && result->FieldCount() != 1)
    QDBRaise(20246, SQDBSubqueryMustHaveOnlyOneResultField, {result->FieldCount()});
  FSubquery = std::move(result);
  return *FSubquery;
}

const TQDBVariant& TQDBExprNodeSubquery::GetDataValue(TQDBExprContext& aContext) {
  TQDBSubqueryResult& rows = Execute(aContext);
  const int64_t n = rows.RowCount();
  // Where one row is required, none and several raise different errors. Otherwise no rows give a
  // null integer, and of several rows the first is used.
  if (FMustHaveOneRow) {
    if (n == 0) QDBRaise(20249, SQDBSubqueryMustHaveOneRow);
    if (n > 1) QDBRaise(20247, SQDBSubqueryMustHaveOnlyOneRow);
  }
  if (n == 0)
    Value.Clear(bftSignedInt32);
  else
    rows.GetValue(0, 0, Value);
  return Value;
}
