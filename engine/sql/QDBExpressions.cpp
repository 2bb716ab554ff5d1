// TQDBExpression: the parse entry points, evaluation, the record-condition
// plug-in of the cursor layer with its index scan conditions, and the
// column-default parser (see QDBExpressions.h).
#include "QDBExpressions.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExprParser.h"
#include "QDBPlatform.h"

// ---------------------------------------------------------------------------
// TQDBCursorRowSource

int32_t TQDBCursorRowSource::FieldCount() const { return LCursor->FieldDefs().Count(); }

int32_t TQDBCursorRowSource::FindField(std::string_view aTableName, std::string_view aFieldName) const {
  if (!aTableName.empty() && !QDBSameName(aTableName, LCursor->TableName()) &&
      (FTableAlias.empty() || !QDBSameName(aTableName, FTableAlias)))
    return -1;
  return LCursor->FieldDefs().IndexOf(aFieldName);
}

std::string TQDBCursorRowSource::FieldName(int32_t aFieldNo) const { return LCursor->FieldDefs()[aFieldNo].Name(); }

TQDBAdvancedFieldType TQDBCursorRowSource::FieldType(int32_t aFieldNo) const {
  return LCursor->FieldDefs()[aFieldNo].AdvancedFieldType;
}

int32_t TQDBCursorRowSource::FieldSize(int32_t aFieldNo) const { return LCursor->FieldDefs()[aFieldNo].FieldSize; }

TQDBCursorRowSource::TQDBCursorRowSource(TQDBCursor* aCursor) : LCursor(aCursor) {
  // Fixed-size slots hold their value's exact form: such a field is read
  // by linking to the slot, without asking the field manager.
  for (int32_t i = 0; i < aCursor->FieldDefs().Count(); ++i) {
    const TQDBFieldDef& f = aCursor->FieldDefs()[i];
    const uint32_t size = QDBFixedDataSize(f.BaseFieldType);
    const bool fixed = size > 0 && int32_t(size) == f.MemoryDataSize && !QDBIsBlobFieldType(f.BaseFieldType);
    FSlots.push_back({f.MemoryOffset, fixed ? f.MemoryDataSize : 0, f.BaseFieldType});
  }
}

void TQDBCursorRowSource::GetFieldValue(int32_t aFieldNo, TQDBVariant& aValue) {
  const uint8_t* record = LRecordBuffer ? LRecordBuffer : LCursor->CurrentRecordBuffer();
  if (aFieldNo >= 0 && size_t(aFieldNo) < FSlots.size() && FSlots[size_t(aFieldNo)].FixedSize > 0) {
    const TSlot& s = FSlots[size_t(aFieldNo)];
    if (IsNull(uint32_t(aFieldNo), record))
      aValue.Clear(s.Type);
    else
      aValue.SetData(record + s.Offset, uint32_t(s.FixedSize), s.Type, false);
    return;
  }
  LCursor->FieldManager().GetFieldValue(record, aFieldNo, aValue, true);
}

bool TQDBCursorRowSource::LastAutoinc(std::string_view aTable, bool, std::string_view aColumn, int64_t& aValue) {
  if (!QDBSameName(aTable, LCursor->TableName())) return false;
  const int32_t no = LCursor->FieldDefs().IndexOf(aColumn);
  if (no < 0) return false;
  aValue = LCursor->LastAutoincValue(no);
  return true;
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

void RaiseAtToken(TQDBLexer& aLexer, int32_t aCode, const char* aFormat, bool aWithText) {
  TToken t;
  aLexer.GetCurrentToken(t);
  int32_t line = t.LineNum, column = t.ColumnNum;
  const int32_t no = aLexer.CurrentCommandNo();
  if (t.TokenType == tktNone && no >= 0 && no < aLexer.NumCommands() &&
      !aLexer.GetCommands()[size_t(no)].Tokens.empty()) {
    line = aLexer.GetCommands()[size_t(no)].Tokens.back().LineNum;
    column = aLexer.GetCommands()[size_t(no)].Tokens.back().ColumnNum;
  }
  if (aWithText) QDBRaise(aCode, aFormat, {QDBWideToAnsi(t.Text), line, column});
  QDBRaise(aCode, aFormat, {line, column});
}

bool AtCommandEnd(TQDBLexer& aLexer) {
  TToken t;
  return !aLexer.GetCurrentToken(t);
}

// AND children of an AND root are taken into the root.
void MoveAndNodesToRoot(std::unique_ptr<TQDBExprNode>& aRoot) {
  if (!aRoot || aRoot->Operator != doAND || !dynamic_cast<TQDBExprNodeBoolean*>(aRoot.get())) return;
  std::vector<std::unique_ptr<TQDBExprNode>> flat;
  std::vector<std::unique_ptr<TQDBExprNode>> work = std::move(aRoot->Children);
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i]->Operator == doAND && dynamic_cast<TQDBExprNodeBoolean*>(work[i].get())) {
      for (auto& c : work[i]->Children) work.push_back(std::move(c));
      continue;
    }
    flat.push_back(std::move(work[i]));
  }
  aRoot->Children = std::move(flat);
}

}  // namespace

TQDBExpression::TQDBExpression() = default;
TQDBExpression::~TQDBExpression() {
  if (!FBorrowsTerms || !FRootExprNode) return;
  // The linked terms belong to other expressions.
  if (FBorrowedAnd) {
    for (auto& c : FRootExprNode->Children) (void)c.release();
  } else {
    (void)FRootExprNode.release();
  }
}

void TQDBExpression::Reset() {
  FRootExprNode.reset();
  FHasSubquery = FHasAggregate = false;
  LCursor = nullptr;
  FCursorSource.reset();
  FContext.Row = nullptr;
}

void TQDBExpression::Begin(void* aDataset, TQDBLexer* aLexer) {
  Reset();
  LLex = aLexer;
  LDataset = aDataset;
  FContext.Lexer = aLexer;
  FContext.Dataset = aDataset;
}

void TQDBExpression::ParseForBooleanExpression(void* aDataset, TQDBLexer* aLexer) {
  Begin(aDataset, aLexer);
  if (AtCommandEnd(*aLexer)) RaiseAtToken(*aLexer, 30118, SQDBUnexpectedEndOfSQLCommandFoundAt, false);
  TQDBExprParser parser(*aLexer, *this);
  std::unique_ptr<TQDBExprNode> root = parser.ParseCondition();
  if (!root) RaiseAtToken(*aLexer, 30066, SQDBBooleanExpressionExpected, true);
  MoveAndNodesToRoot(root);
  FRootExprNode = std::move(root);
}

void TQDBExpression::ParseForValueExpression(void* aDataset, TQDBLexer* aLexer) {
  Begin(aDataset, aLexer);
  if (AtCommandEnd(*aLexer)) RaiseAtToken(*aLexer, 30136, SQDBUnexpectedEndOfSQLCommandFoundAt, false);
  TQDBExprParser parser(*aLexer, *this);
  FRootExprNode = parser.ParseValueExpression();
}

void TQDBExpression::ParseForRowSubqueryExpression(void* aDataset, TQDBLexer* aLexer) {
  Begin(aDataset, aLexer);
  TQDBExprParser parser(*aLexer, *this);
  if (AtCommandEnd(*aLexer) || !parser.AtSubquery())
    RaiseAtToken(*aLexer, 30497, SQDBUnexpectedEndOfSQLCommandFoundAt, false);
  auto sub = parser.ParseSubquery();
  sub->FMustHaveOneField = false;
  FRootExprNode = std::move(sub);
}

namespace {

// A number, date or time written out ("-1", "1.5", "1,5", "2012-05-06",
// "06.05.2012 13:45", "555-1234"): a value as it stands, not arithmetic on
// its digits. Only digits, blanks and the separators . , : / - may occur,
// with a sign at the start and an exponent sign after E.
bool IsPlainValueText(const std::string& aText) {
  bool digit = false;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.' || c == ',' || c == ':' || c == '/' || c == '-' || c == ' ' || c == '\t')
      continue;
    else if ((c == 'e' || c == 'E') && digit)
      continue;
    else if (c == '+' &&
             (aText.find_first_not_of(" \t") == i || (i > 0 && (aText[i - 1] == 'e' || aText[i - 1] == 'E'))))
      continue;
    else
      return false;
  }
  return digit;
}

}  // namespace

bool TQDBExpression::ParseForDefaultValueExpression(const std::string& aDefaultValue) {
  try {
    Reset();
    if (IsPlainValueText(aDefaultValue)) return false;
    FOwnLexer = std::make_unique<TQDBLexer>(QDBAnsiToWide(aDefaultValue), nullptr, true);
    if (FOwnLexer->NumCommands() != 1 || !FOwnLexer->GetNextCommand()) return false;
    ParseForValueExpression(nullptr, FOwnLexer.get());
    if (!FRootExprNode || !AtCommandEnd(*FOwnLexer) || FRootExprNode->ReadsRow() || FHasAggregate) {
      Reset();
      return false;
    }
    return true;
  } catch (const std::exception&) {
    Reset();
    return false;
  }
}

void TQDBExpression::ParseForFilter(TQDBCursor* aCursor, const std::string& aFilter, bool aCaseInsensitive,
                                    bool aPartialKey) {
  Reset();
  FOwnLexer = std::make_unique<TQDBLexer>(QDBAnsiToWide(aFilter), nullptr, true);
  if (FOwnLexer->NumCommands() == 0 || !FOwnLexer->GetNextCommand()) QDBRaise(30119, SQDBBlankSQLCommand);
  FCaseInsensitive = aCaseInsensitive;
  FPartialKey = aPartialKey;
  F3ValueLogic = true;
  FStarPrefix = aPartialKey;
  ParseForBooleanExpression(nullptr, FOwnLexer.get());
  if (!AtCommandEnd(*FOwnLexer) || FOwnLexer->NumCommands() > 1) {
    if (AtCommandEnd(*FOwnLexer)) FOwnLexer->GetNextCommand();
    RaiseAtToken(*FOwnLexer, 30064, SQDBUnexpectedTokenFoundAtLine, true);
  }
  if (aCursor) Bind(aCursor);
}

void TQDBExpression::ParseForLocate(TQDBCursor* aCursor, const std::string& aFieldNames,
                                    const std::vector<TQDBVariant>& aKeyValues, bool aCaseInsensitive,
                                    bool aPartialKey) {
  Reset();
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t semi = aFieldNames.find(';', start);
    std::string name = aFieldNames.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    const size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
    name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
    if (!name.empty()) names.push_back(name);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (names.size() != aKeyValues.size())
    QDBRaise(30112, SQDBCountOfFieldNames, {int(names.size()), int(aKeyValues.size())});
  FCaseInsensitive = aCaseInsensitive;
  FPartialKey = aPartialKey;
  F3ValueLogic = false;
  std::vector<std::unique_ptr<TQDBExprNode>> terms;
  for (size_t i = 0; i < names.size(); ++i) {
    auto field = std::make_unique<TQDBExprNodeField>(std::string(), names[i]);
    TQDBVariant key(aKeyValues[i]);
    if (aCursor) {
      const int32_t no = aCursor->FieldDefs().IndexOf(names[i]);
      // A number located in a date-time field is a host date-time.
      if (no >= 0 && !key.IsNull() && key.IsNumericDataType() &&
          QDBIsDateTimeFieldType(aCursor->FieldDefs()[no].BaseFieldType)) {
        const double host = key.AsDouble();
        key.Clear(aCursor->FieldDefs()[no].BaseFieldType);
        key.SetAsTDateTime(host);
      }
    }
    auto cmp = std::make_unique<TQDBExprNodeComparison>(doEQ);
    cmp->F3ValueLogic = false;
    cmp->FCaseInsensitive = aCaseInsensitive;
    cmp->FPartialKey = aPartialKey && key.IsStringDataType();
    cmp->Children.push_back(std::move(field));
    cmp->Children.push_back(std::make_unique<TQDBExprNodeConst>(key));
    terms.push_back(std::move(cmp));
  }
  if (terms.size() == 1)
    FRootExprNode = std::move(terms[0]);
  else if (!terms.empty()) {
    auto n = std::make_unique<TQDBExprNodeBoolean>(doAND);
    n->Children = std::move(terms);
    FRootExprNode = std::move(n);
  }
  if (aCursor) Bind(aCursor);
}

void TQDBExpression::ParseForIsAnyRecordMatchCondition(TQDBCursor* aCursor, const std::string& aFieldName,
                                                       TQDBDataOperator aOperator, const TQDBVariant& aValue) {
  Reset();
  if (aOperator < doEQ || aOperator > doLE) QDBRaise(30338, SQDBUnknownOperator, {QDBOperatorName(aOperator)});
  F3ValueLogic = false;
  auto cmp = std::make_unique<TQDBExprNodeComparison>(aOperator);
  cmp->F3ValueLogic = false;
  cmp->Children.push_back(std::make_unique<TQDBExprNodeField>(std::string(), aFieldName));
  cmp->Children.push_back(std::make_unique<TQDBExprNodeConst>(aValue));
  FRootExprNode = std::move(cmp);
  if (aCursor) Bind(aCursor);
}

// ---------------------------------------------------------------------------
// Binding and evaluation

void TQDBExpression::AssignRowSource(TQDBRowSource* aSource) {
  FContext.Row = aSource;
  if (FRootExprNode) FRootExprNode->AssignRowSource(aSource);
}

void TQDBExpression::Bind(TQDBCursor* aCursor) {
  LCursor = aCursor;
  FCursorSource = std::make_unique<TQDBCursorRowSource>(aCursor);
  FCursorSource->SetTableAlias(FTableAlias);
  FContext.Session = aCursor->Session();
  AssignRowSource(FCursorSource.get());
}

void TQDBExpression::AssignCursor(TQDBCursor* aCursor) { Bind(aCursor); }

TQDBVariant TQDBExpression::GetValue(bool aTrueFalseNullLogic) {
  if (!FRootExprNode) return TQDBVariant();
  if (FCursorSource) FCursorSource->SetRecordBuffer(nullptr);
  TQDBVariant v(FRootExprNode->GetDataValue(FContext));
  if (!aTrueFalseNullLogic && v.IsNull()) {
    v.Clear(bftLogical);
    v.SetAsBoolean(false);
  }
  return v;
}

TQDBTruth TQDBExpression::GetTruth() {
  if (!FRootExprNode) QDBRaise(30110, SQDBValueIsNull);
  if (FCursorSource) FCursorSource->SetRecordBuffer(nullptr);
  return FRootExprNode->GetTruth(FContext);
}

void TQDBExpression::GetSubqueryFieldValue(int32_t aFieldNo, TQDBVariant& aValue) {
  auto* sub = dynamic_cast<TQDBExprNodeSubquery*>(FRootExprNode.get());
  if (!sub) QDBRaise(30198, SQDBNodeIsNotAField);
  if (FCursorSource) FCursorSource->SetRecordBuffer(nullptr);
  TQDBSubqueryResult& rows = FRowSubqueryDone && sub->Result() ? *sub->Result() : sub->Execute(FContext);
  FRowSubqueryDone = true;
  if (aFieldNo < 0 || aFieldNo >= rows.FieldCount())
    QDBRaise(20246, SQDBSubqueryMustHaveOnlyOneResultField, {rows.FieldCount()});
  if (rows.RowCount() == 0)
    aValue.Clear(bftSignedInt32);
  else
    rows.GetValue(0, aFieldNo, aValue);
}

bool TQDBExpression::IsField() const { return dynamic_cast<TQDBExprNodeField*>(FRootExprNode.get()) != nullptr; }

bool TQDBExpression::IsFieldsExpression() const {
  // Reads columns and nothing that needs a query around it.
  return FRootExprNode && FRootExprNode->ReadsRow() && !FHasSubquery && !FHasAggregate;
}

void TQDBExpression::GetFieldInfo(std::string& aTableName, std::string& aFieldName) const {
  auto* f = dynamic_cast<TQDBExprNodeField*>(FRootExprNode.get());
  if (!f) QDBRaise(30198, SQDBNodeIsNotAField);
  aTableName = f->FTableName;
  aFieldName = f->FFieldName;
}

TQDBAdvancedFieldType TQDBExpression::GetDataType() const {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}
int32_t TQDBExpression::GetDataSize() const { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }
bool TQDBExpression::IsAggregated() const { return FRootExprNode && FRootExprNode->IsAggregated(); }
bool TQDBExpression::IsAggregatedCountAll() const { return FRootExprNode && FRootExprNode->IsAggregatedCountAll(); }
void TQDBExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}
void TQDBExpression::Accumulate() {
  if (FCursorSource) FCursorSource->SetRecordBuffer(nullptr);
  if (FRootExprNode) FRootExprNode->Accumulate(FContext);
}
void TQDBExpression::SetCountAll(int64_t aRecordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(aRecordCount);
}

bool TQDBExpression::IsTrue(TQDBCursor& aCursor, const uint8_t* aRecordBuffer) {
  if (!FRootExprNode) return true;
  if (LCursor != &aCursor || !FCursorSource) Bind(&aCursor);
  FCursorSource->SetRecordBuffer(aRecordBuffer);
  const TQDBTruth t = FRootExprNode->GetTruth(FContext);
  FCursorSource->SetRecordBuffer(nullptr);
  return t == tvTrue;
}

// ---------------------------------------------------------------------------
// Index scan conditions

namespace {

TQDBSearchCondition ToSearchCondition(TQDBDataOperator aOperator, bool aDescending) {
  switch (aOperator) {
    case doEQ:
      return scEqual;
    case doGT:
      return aDescending ? scLower : scGreater;
    case doLT:
      return aDescending ? scGreater : scLower;
    case doGE:
      return aDescending ? scLowerEqual : scGreaterEqual;
    case doLE:
      return aDescending ? scGreaterEqual : scLowerEqual;
    default:
      return scNone;
  }
}

TQDBDataOperator Mirror(TQDBDataOperator aOperator) {
  switch (aOperator) {
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return aOperator;
  }
}

// The constant a scan on a column of aType can use for "column op c":
// exactly c, or for an integer column and a fractional c the nearest whole
// number on the side that keeps the same records (< 1.5 is <= 1, > 1.5 is
// >= 2). False when no exact key exists (= 1.5 matches no integer; a text
// too long for the column; a value outside its type).
bool ScanConstant(const TQDBVariant& aConstant, const TQDBFieldDef& aField, TQDBDataOperator& aOperator,
                  TQDBVariant& aKey) {
  const TQDBBaseFieldType type = aField.BaseFieldType;
  if (QDBIsBlobFieldType(type) || aConstant.IsNull()) return false;
  if (QDBIsIntegerFieldType(type) && QDBIsFloatFieldType(aConstant.DataType())) {
    const double d = aConstant.AsDouble();
    if (!std::isfinite(d)) return false;
    if (d != std::trunc(d)) {
      if (aOperator == doEQ) return false;
      TQDBVariant whole(bftDouble);
      if (aOperator == doLT || aOperator == doLE) {
        whole.SetAsDouble(std::floor(d));
        aOperator = doLE;
      } else {
        whole.SetAsDouble(std::ceil(d));
        aOperator = doGE;
      }
      return QDBExactValueOfType(whole, type, aKey);
    }
  }
  // Texts and numbers meet in the column's type only when the comparison
  // itself is made in that type; otherwise index order and the
  // comparison's order could differ.
  if (QDBIsStringFieldType(type) != aConstant.IsStringDataType()) return false;
  if (QDBIsStringFieldType(type)) {
    if (QDBIsWideStringFieldType(type) != aConstant.IsWideStringDataType()) return false;
    const uint32_t unit = QDBIsWideStringFieldType(type) ? 2 : 1;
    if (uint32_t(std::max(aConstant.StrLen(), 0)) * unit >= uint32_t(aField.MemoryDataSize)) return false;
  }
  if (QDBIsDateTimeFieldType(type) != QDBIsDateTimeFieldType(aConstant.DataType())) return false;
  return QDBExactValueOfType(aConstant, type, aKey);
}

// True for a subtree whose value cannot change between records: no
// column, sub-query, aggregate, random number or clock.
bool IsStable(const TQDBExprNode* aNode) {
  if (aNode->ReadsRow() || aNode->IsAggregated() || aNode->Operator == doRAND) return false;
  if (dynamic_cast<const TQDBExprNodeDateFunction*>(aNode) && aNode->Children.empty()) return false;
  if (dynamic_cast<const TQDBExprNodeCase*>(aNode)) return false;
  for (const auto& c : aNode->Children)
    if (!IsStable(c.get())) return false;
  return true;
}

// The keys between which every text that starts with aPrefix lies, in the
// order an index on a column of aType keeps (8-bit texts by the fixed
// collation, which weighs the first level of every character before any
// other; UTF-16 texts by code unit): aLow is the prefix itself, aHigh the
// least text above them all. False when the prefix has no form of the
// column's type (no 8-bit text starts with a character the code page
// lacks); aHasHigh is false when no text is above them (a prefix of
// characters that weigh the most).
bool PrefixRange(const std::u16string& aPrefix, TQDBBaseFieldType aType, TQDBVariant& aLow, TQDBVariant& aHigh,
                 bool& aHasHigh) {
  aHasHigh = false;
  if (QDBIsWideStringFieldType(aType)) {
    aLow = TQDBVariant(bftWideVarchar);
    aLow.SetAsWideString(aPrefix);
    std::u16string high = aPrefix;
    while (!high.empty() && high.back() == u'\xFFFF') high.pop_back();
    if (high.empty()) return true;
    ++high.back();
    aHigh = TQDBVariant(bftWideVarchar);
    aHigh.SetAsWideString(high);
    aHasHigh = true;
    return true;
  }
  const std::string bytes = QDBWideToAnsi(aPrefix);
  if (bytes.find('\0') != std::string::npos || QDBAnsiToWide(bytes) != aPrefix) return false;
  aLow = TQDBVariant(bftVarchar);
  aLow.SetAsAnsiString(bytes);
  // A text starting with the prefix has the prefix's first-level weights
  // first, so any text whose first-level weights rise above them at some
  // character (the same before it) is greater: the last character that
  // has a heavier one is replaced by the lightest of those.
  const uint16_t* ranks = QDBAnsiPrimaryRanks();
  for (size_t i = bytes.size(); i-- > 0;) {
    int best = -1;
    for (int b = 1; b < 256; ++b)
      if (ranks[b] > ranks[uint8_t(bytes[i])] && (best < 0 || ranks[b] < ranks[best])) best = b;
    if (best < 0) continue;
    std::string high = bytes.substr(0, i);
    high.push_back(char(best));
    aHigh = TQDBVariant(bftVarchar);
    aHigh.SetAsAnsiString(high);
    aHasHigh = true;
    return true;
  }
  return true;
}

// The literal start of a LIKE pattern without an escape character: its
// characters before the first wildcard ('%' or '_'), empty when it starts
// with one.
std::u16string LikePrefix(const std::u16string& aPattern) {
  const size_t wild = aPattern.find_first_of(u"%_");
  return aPattern.substr(0, wild == std::u16string::npos ? aPattern.size() : wild);
}

}  // namespace

void TQDBExpression::CreateIndexScanConditions(TQDBCursor& aCursor, std::vector<TQDBScanSearchCondition>& aConditions) {
  FScanKeys.clear();
  if (!FRootExprNode || !aCursor.TableData()) return;
  if (LCursor != &aCursor || !FCursorSource) Bind(&aCursor);
  // Only terms that every accepted record satisfies: the root, or the
  // children of a root AND.
  std::vector<TQDBExprNode*> terms;
  if (FRootExprNode->Operator == doAND && dynamic_cast<TQDBExprNodeBoolean*>(FRootExprNode.get()))
    for (auto& c : FRootExprNode->Children) terms.push_back(c.get());
  else
    terms.push_back(FRootExprNode.get());

  TQDBTableDataNavigation& table = *aCursor.TableData();
  std::vector<const TQDBCursorIndexInfo*> indexes;
  for (int32_t id : table.GetIndexIDs())
    if (const TQDBCursorIndexInfo* info = table.FindIndexInfo(id); info && !info->Temporary && !info->Columns.empty())
      indexes.push_back(info);

  auto fieldOf = [&](TQDBExprNode* n) -> int32_t {
    auto* f = dynamic_cast<TQDBExprNodeField*>(n);
    return f && f->LSource == FCursorSource.get() ? f->FFieldNo : -1;
  };
  // A constant, or a subtree that reads no row and gives the same value
  // each time (1 + 1, CAST('5' AS INTEGER)), evaluated once here.
  std::vector<std::unique_ptr<TQDBVariant>> folded;
  auto constOf = [&](TQDBExprNode* n) -> const TQDBVariant* {
    if (auto* c = dynamic_cast<TQDBExprNodeConst*>(n)) return c->Value.IsNull() ? nullptr : &c->Value;
    if (!IsStable(n)) return nullptr;
    try {
      auto v = std::make_unique<TQDBVariant>(n->GetDataValue(FContext));
      if (v->IsNull()) return nullptr;
      folded.push_back(std::move(v));
      return folded.back().get();
    } catch (const std::exception&) {
      return nullptr;  // the record test will raise it
    }
  };

  // An equality key on an index of several columns grows one column at a
  // time while another top-level term fixes the next column with = or IS
  // NULL (the key starts with every column null).
  auto Extend = [&](const TQDBCursorIndexInfo& aIndex, uint8_t* aKey, int32_t& aKeyFields) {
    while (aKeyFields < int32_t(aIndex.Columns.size())) {
      const TQDBCursorKeyColumn& col = aIndex.Columns[size_t(aKeyFields)];
      const TQDBFieldDef& field = aCursor.FieldDefs()[col.FieldNo];
      bool found = false;
      for (TQDBExprNode* term : terms) {
        if (auto* b = dynamic_cast<TQDBExprNodeBoolean*>(term)) {
          found = b->Operator == doISNULL && b->Children.size() == 1 && fieldOf(b->Children[0].get()) == col.FieldNo;
        } else if (auto* cmp = dynamic_cast<TQDBExprNodeComparison*>(term);
                   cmp && cmp->Operator == doEQ && cmp->FQuantifier == qUNDEFINED && !cmp->FPartialKey &&
                   cmp->F3ValueLogic &&
                   (!QDBIsStringFieldType(field.BaseFieldType) || col.CaseInsensitive == cmp->FCaseInsensitive)) {
          for (int side = 0; side < 2 && !found; ++side) {
            if (fieldOf(cmp->Children[size_t(side)].get()) != col.FieldNo) continue;
            const TQDBVariant* c = constOf(cmp->Children[size_t(1 - side)].get());
            TQDBDataOperator op = doEQ;
            TQDBVariant k;
            if (!c || !ScanConstant(*c, field, op, k) || op != doEQ) continue;
            aCursor.FieldManager().SetFieldValue(aKey, col.FieldNo, k);
            found = true;
          }
        }
        if (found) break;
      }
      if (!found) return;
      ++aKeyFields;
    }
  };
  auto add = [&](int32_t aFieldNo, TQDBDataOperator aOperator, const TQDBVariant* aConstant, bool aCaseInsensitive) {
    const TQDBFieldDef& field = aCursor.FieldDefs()[aFieldNo];
    for (const TQDBCursorIndexInfo* index : indexes) {
      const TQDBCursorKeyColumn& col = index->Columns[0];
      if (col.FieldNo != aFieldNo) continue;
      if (QDBIsStringFieldType(field.BaseFieldType) && col.CaseInsensitive != aCaseInsensitive) continue;
      TQDBDataOperator op = aOperator;
      TQDBSearchCondition condition;
      TQDBMemPtr key = aCursor.AllocateRecordBuffer();
      for (int32_t i = 0; i < aCursor.FieldDefs().Count(); ++i) SetNull(true, uint32_t(i), key.get());
      if (aOperator == doISNULL || aOperator == doISNOTNULL) {
        // Nulls sort lowest: IS NULL is the null key, IS NOT NULL all after it.
        condition = aOperator == doISNULL ? scEqual : (col.Descending ? scLower : scGreater);
      } else {
        TQDBVariant k;
        if (!ScanConstant(*aConstant, field, op, k)) continue;
        condition = ToSearchCondition(op, col.Descending);
        if (condition == scNone) continue;
        aCursor.FieldManager().SetFieldValue(key.get(), aFieldNo, k);
      }
      int32_t keyFields = 1;
      if (condition == scEqual) Extend(*index, key.get(), keyFields);
      TQDBScanSearchCondition s;
      s.Expression = this;
      s.Condition = condition;
      s.KeyRecordBuffer = key.get();
      s.KeyRecordBufferSize = aCursor.RecordBufferSize();
      s.KeyFieldCount = keyFields;
      s.IndexID = index->IndexID;
      s.CreatedFromExpression = true;
      s.PartialCompare = false;
      FScanKeys.push_back(std::move(key));
      aConditions.push_back(s);
    }
  };
  // Both bounds of a range on each index, one after the other: the scan
  // choice takes a range from two neighbouring conditions on one index.
  auto addRange = [&](int32_t aFieldNo, TQDBDataOperator aLowOp, const TQDBVariant* aLow, TQDBDataOperator aHighOp,
                      const TQDBVariant* aHigh, bool aCaseInsensitive) {
    const size_t start = aConditions.size();
    add(aFieldNo, aLowOp, aLow, aCaseInsensitive);
    const size_t middle = aConditions.size();
    if (!aHigh) return;
    add(aFieldNo, aHighOp, aHigh, aCaseInsensitive);
    const size_t lows = middle - start;
    if (lows < 2 || aConditions.size() - middle != lows) return;
    std::vector<TQDBScanSearchCondition> paired;
    for (size_t i = 0; i < lows; ++i) {
      paired.push_back(aConditions[start + i]);
      paired.push_back(aConditions[middle + i]);
    }
    std::copy(paired.begin(), paired.end(), aConditions.begin() + std::ptrdiff_t(start));
  };
  // A text column that must start with a given text (a prefix comparison,
  // or LIKE with a pattern that starts with characters before its first
  // wildcard, the pattern given as a constant or a parameter): the index
  // walks only the range where such texts lie. The term itself is still
  // tested on every record the range gives: the range is a bound, never
  // the answer. Only case-sensitive matching, on a case-sensitive index:
  // folded characters need not lie in one range.
  auto addPrefixRange = [&](TQDBExprNode* aColumn, const std::u16string& aPrefix) {
    const int32_t f = fieldOf(aColumn);
    if (f < 0 || aPrefix.empty()) return;
    const TQDBBaseFieldType type = aCursor.FieldDefs()[f].BaseFieldType;
    if (!QDBIsStringFieldType(type)) return;
    TQDBVariant low, high;
    bool hasHigh = false;
    if (!PrefixRange(aPrefix, type, low, high, hasHigh)) return;
    folded.push_back(std::make_unique<TQDBVariant>(low));
    const TQDBVariant* lowKey = folded.back().get();
    folded.push_back(std::make_unique<TQDBVariant>(high));
    addRange(f, doGE, lowKey, doLT, hasHigh ? folded.back().get() : nullptr, false);
  };
  for (TQDBExprNode* term : terms) {
    if (auto* cmp = dynamic_cast<TQDBExprNodeComparison*>(term)) {
      if (cmp->FPartialKey && cmp->Operator == doEQ && cmp->FQuantifier == qUNDEFINED && !cmp->FCaseInsensitive) {
        const TQDBVariant* c = constOf(cmp->Children[1].get());
        if (c && c->IsStringDataType()) addPrefixRange(cmp->Children[0].get(), c->AsWideString());
        continue;
      }
      // Prefix comparisons and two-valued ones (which let nulls through
      // as the lowest value) are left to the record test.
      if (cmp->FQuantifier != qUNDEFINED || cmp->FPartialKey || !cmp->F3ValueLogic || cmp->Operator == doNE) continue;
      for (int side = 0; side < 2; ++side) {
        const int32_t f = fieldOf(cmp->Children[size_t(side)].get());
        const TQDBVariant* c = constOf(cmp->Children[size_t(1 - side)].get());
        if (f < 0 || !c) continue;
        add(f, side == 0 ? cmp->Operator : Mirror(cmp->Operator), c, cmp->FCaseInsensitive);
        break;
      }
    } else if (auto* b = dynamic_cast<TQDBExprNodeBoolean*>(term)) {
      if ((b->Operator == doISNULL || b->Operator == doISNOTNULL) && b->Children.size() == 1) {
        const int32_t f = fieldOf(b->Children[0].get());
        if (f >= 0) add(f, b->Operator, nullptr, false);
      } else if (b->Operator == doBETWEEN && b->Children.size() == 3) {
        // A range: the two bounds one after the other, for the scan choice
        // to take as a pair. BETWEEN ignores case, so texts need a
        // case-insensitive index.
        const int32_t f = fieldOf(b->Children[0].get());
        const TQDBVariant* lo = constOf(b->Children[1].get());
        const TQDBVariant* hi = constOf(b->Children[2].get());
        if (f < 0 || !lo || !hi) continue;
        addRange(f, doGE, lo, doLE, hi, true);
      } else if (b->Operator == doLIKE && b->Children.size() == 2 && !b->FHasEscape && !b->FCaseInsensitive) {
        const TQDBVariant* pattern = constOf(b->Children[1].get());
        if (pattern && pattern->IsStringDataType())
          addPrefixRange(b->Children[0].get(), LikePrefix(pattern->AsWideString()));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Cursor helpers and the column-default parser

void QDBSetCursorFilter(TQDBCursor& aCursor, const std::string& aFilter, bool aCaseInsensitive, bool aPartialKey) {
  if (aFilter.find_first_not_of(" \t\r\n") == std::string::npos) {
    aCursor.SetFilterExpression(nullptr);
    return;
  }
  auto e = std::make_unique<TQDBExpression>();
  e->ParseForFilter(&aCursor, aFilter, aCaseInsensitive, aPartialKey);
  aCursor.SetFilterExpression(std::move(e));
}

bool QDBLocateRecord(TQDBTableCursor& aCursor, const std::string& aFieldNames,
                     const std::vector<TQDBVariant>& aKeyValues, bool aCaseInsensitive, bool aPartialKey) {
  TQDBExpression e;
  e.ParseForLocate(&aCursor, aFieldNames, aKeyValues, aCaseInsensitive, aPartialKey);
  return aCursor.LocateByCondition(&e);
}

namespace {

// One parsed default; copies of a field list share it, so evaluation (which
// keeps results in the tree) is serialised.
class TDefaultExpression : public TQDBDefaultValueExpression {
public:
  TQDBVariant Evaluate(TQDBSessionContext* aSession) override {
    std::lock_guard<std::mutex> g(FLock);
    FExpression.Context().Session = aSession;
    return FExpression.GetValue();
  }
  TQDBExpression FExpression;

private:
  std::mutex FLock;
};

// Linking the expression engine installs it: a program that can parse
// expressions reads its column defaults with it.
const bool gInstalled = (QDBInstallExpressionEngine(), true);

}  // namespace

void QDBInstallExpressionEngine() {
  (void)gInstalled;
  QDBSetDefaultExpressionParser([](const std::string& aText) -> std::shared_ptr<TQDBDefaultValueExpression> {
    auto e = std::make_shared<TDefaultExpression>();
    if (!e->FExpression.ParseForDefaultValueExpression(aText)) return nullptr;
    return e;
  });
}
