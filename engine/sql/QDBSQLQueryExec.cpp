// Running a query: the operator tree of a SELECT statement, its result as
// a temporary table (or the live base table), sub-queries of expressions,
// and the plan text.
#include <algorithm>
#include <mutex>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"
#include "QDBRelationalAlgebra.h"
#include "QDBSQLHost.h"
#include "QDBTempEngine.h"

// ---------------------------------------------------------------------------
// Host

namespace {
std::mutex gHostLock;
TQDBSQLHostResolver gHostResolver = nullptr;
}  // namespace

void QDBSetSQLHostResolver(TQDBSQLHostResolver aResolver) {
  std::lock_guard<std::mutex> g(gHostLock);
  gHostResolver = aResolver;
}

TQDBSQLHost& QDBSQLHostOf(TQDBQuery* aQuery) {
  TQDBSQLHostResolver resolver;
  {
    std::lock_guard<std::mutex> g(gHostLock);
    resolver = gHostResolver;
  }
  TQDBSQLHost* host = resolver && aQuery ? resolver(aQuery) : nullptr;
  if (!host) QDBRaise(30196, SQDBDatasetAndAONotAssigned);
  return *host;
}

// ---------------------------------------------------------------------------
// Results

// The cursor over a result table: the record condition searches of the
// dataset (locate, filters) through the expression engine.
class TQDBSQLResultCursor : public TQDBTableDataCursor {
public:
  using TQDBTableDataCursor::TQDBTableDataCursor;
  void ActivateFilters(const std::string& aFilterText, bool aCaseInsensitive, bool aPartialKey) override {
    QDBSetCursorFilter(*this, aFilterText, aCaseInsensitive, aPartialKey);
  }
  bool Locate(const std::vector<std::string>& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
              bool aCaseInsensitive, bool aPartialKey) override {
    std::string names;
    for (size_t i = 0; i < aKeyFields.size(); ++i) names += (i ? ";" : "") + aKeyFields[i];
    return QDBLocateRecord(*this, names, aKeyValues, aCaseInsensitive, aPartialKey);
  }
};

// The rows a statement produced: a temporary table it owns, or the live
// cursor of its one base table.
class TQDBSQLResult {
public:
  ~TQDBSQLResult() {
    if (!FTempName.empty()) {
      FTempCursor.reset();
      try {
        QDBTemporaryDatabase().RemoveTable(FTempName);
      } catch (const EQDBException&) {
        // Another cursor still has it open: it goes with the process.
      }
    }
  }
  TQDBCursor* Cursor() const { return FLive ? static_cast<TQDBCursor*>(FLive.get()) : FTempCursor.get(); }

  std::unique_ptr<TQDBTableCursor> FLive;
  std::unique_ptr<TQDBSQLResultCursor> FTempCursor;
  std::string FTempName;
};

namespace {

std::string NewTempTableName() {
  for (;;) {
    uint8_t g[16];
    QDBCreateGUID(g);
    std::string name = "TEMPORARY_TABLE_" + QDBGUIDToString(g);
    if (!QDBTemporaryDatabase().FindTable(name)) return name;
  }
}

// The stored type of a result column: autoincrement types become the plain
// integer of their width; an expression of unknown type takes the type of
// its first value.
TQDBAdvancedFieldType ResultType(const TQDBFieldLink& aLink, const std::vector<TQDBAORow>& aRows, size_t aColumn) {
  TQDBAdvancedFieldType t = aLink.FieldType;
  if (QDBIsAutoincFieldType(t)) t = QDBBaseToAdvancedFieldType(QDBAdvancedToBaseFieldType(t));
  if (t != aftUnknown) return t;
  for (const TQDBAORow& r : aRows)
    if (!r[aColumn].IsNull()) return QDBBaseToAdvancedFieldType(r[aColumn].DataType());
  return aftInteger;
}

void WriteValue(TQDBTableCursor& aCursor, int32_t aFieldNo, const TQDBVariant& aValue) {
  const TQDBFieldDef& f = aCursor.FieldDefs()[aFieldNo];
  if (aValue.IsNull()) return;  // a new record's fields start null
  if (QDBIsBlobFieldType(f.BaseFieldType)) {
    std::string bytes;
    if (aValue.IsBlobDataType()) {
      bytes = aValue.AsBytes();
    } else if (f.AdvancedFieldType == aftWideMemo) {
      const std::u16string w = aValue.AsWideString();
      bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    } else {
      bytes = aValue.AsAnsiString();
    }
    TQDBBlobFieldStream* s = aCursor.InternalCreateBlobStream(true, false, aFieldNo, bomWrite, false);
    if (!bytes.empty()) s->Write(bytes.data(), int64_t(bytes.size()));
    aCursor.InternalCloseBLOB(aFieldNo);
    return;
  }
  aCursor.SetFieldValue(aValue, aFieldNo, true);
}

// The result table's columns: the visible output columns in their order.
TQDBFieldDefs ResultFieldDefs(TQDBAO& aRoot, std::vector<size_t>& aColumns) {
  const std::vector<TQDBFieldLink>& links = aRoot.FieldLinks();
  std::vector<TQDBAORow>& rows = aRoot.Rows();
  std::vector<size_t>& columns = aColumns;
  for (size_t i = 0; i < links.size(); ++i)
    if (!links[i].IsHidden) columns.push_back(i);
  TQDBFieldDefs defs;
  std::vector<std::string> names;
  for (size_t c : columns) {
    const TQDBFieldLink& l = links[c];
    TQDBAdvancedFieldType t = ResultType(l, rows, c);
    int32_t size = l.FieldSize;
    const TQDBBaseFieldType base = QDBAdvancedToBaseFieldType(t);
    if (QDBIsStringFieldType(base)) {
      // A computed text is as long as its longest value.
      for (const TQDBAORow& r : rows)
        if (!r[c].IsNull()) {
          const size_t n = QDBIsWideStringFieldType(base) ? r[c].AsWideString().size() : r[c].AsAnsiString().size();
          size = std::max(size, int32_t(n));
        }
      size = std::max(size, 1);
    }
    if ((t == aftBytes || t == aftVarBytes) && size <= 0) size = 1;
    // Two output columns of one name (the ID of both sides of a join) are
    // told apart by a number.
    std::string name = l.DisplayName;
    for (int k = 1; std::any_of(names.begin(), names.end(), [&](const std::string& n) { return QDBSameName(n, name); });
         ++k)
      name = l.DisplayName + "_" + std::to_string(k);
    names.push_back(name);
    defs.Add(name, t, size);
  }
  return defs;
}

// Writes the root's rows into an open cursor.
void WriteRows(TQDBAO& aRoot, const std::vector<size_t>& aColumns, TQDBTableCursor& aOut) {
  for (const TQDBAORow& r : aRoot.Rows()) {
    aOut.InternalInsert();
    for (size_t k = 0; k < aColumns.size(); ++k) WriteValue(aOut, int32_t(k), r[aColumns[k]]);
    aOut.InternalPost(true);
  }
}

std::shared_ptr<TQDBSQLResult> Materialize(TQDBAO& aRoot, TQDBSQLHost& aHost) {
  auto result = std::make_shared<TQDBSQLResult>();
  std::vector<size_t> columns;
  TQDBFieldDefs defs = ResultFieldDefs(aRoot, columns);
  result->FTempName = NewTempTableName();
  result->FTempCursor =
      std::make_unique<TQDBSQLResultCursor>(&QDBTemporaryDatabase().FindOrAddTable(result->FTempName), aHost.SQLSession());
  result->FTempCursor->SetDisableTempFiles(aHost.SQLDisableTempFiles());
  result->FTempCursor->CreateTable(defs, nullptr, nullptr);
  WriteRows(aRoot, columns, *result->FTempCursor);
  result->FTempCursor->InternalFirst();
  return result;
}

// A query served live: one stored table, every column, no grouping, TOP,
// DISTINCT or sub-query in FROM.
TQDBSQLSelect* LiveBlock(TQDBSQLCursorCommand& aCommand) {
  TQDBSQLSelect* s = dynamic_cast<TQDBSQLSelect*>(&aCommand);
  if (auto* u = dynamic_cast<TQDBSQLUnion*>(&aCommand)) {
    if (u->RootNode()->NodeType != qetSelect) return nullptr;
    s = u->RootNode()->SelectCommand.get();
    if (u->OrderBySpecsCount() > 0 && s->OrderBySpecsCount() > 0) return nullptr;
  }
  if (!s || s->FromTablesCount() != 1 || s->FromTables[0]->TableType != attTable) return nullptr;
  if (!s->AllFields || s->Distinct || s->TopRowCount >= 0 || s->FirstRowNo > 1 || s->GroupByFields.ItemCount() > 0 ||
      s->HavingCondition.IsAssigned() || s->HasInto())
    return nullptr;
  return s;
}

// Whether the base table's cursor can test a condition itself: no sub-query
// (which would need the statement around it) and no BLOB column (which its
// record holds only as a reference).
bool CursorCanTest(const TQDBExprNode* aNode, const TQDBFieldDefs& aFields) {
  if (dynamic_cast<const TQDBExprNodeSubquery*>(aNode)) return false;
  if (auto* f = dynamic_cast<const TQDBExprNodeField*>(aNode)) {
    const int32_t no = aFields.IndexOf(f->FFieldName);
    if (no >= 0 && QDBIsBlobFieldType(aFields[no].BaseFieldType)) return false;
  }
  for (const auto& c : aNode->Children)
    if (!CursorCanTest(c.get(), aFields)) return false;
  return true;
}

// Null when the query cannot be served live after all.
std::shared_ptr<TQDBSQLResult> OpenLive(TQDBSQLSelect& aSelect, const std::vector<TQDBSortSpecification>& aOrder,
                                       TQDBSQLHost& aHost) {
  const TQDBTableReference& r = *aSelect.FromTables[0];
  auto result = std::make_shared<TQDBSQLResult>();
  result->FLive = aHost.OpenSQLTable(r.DatabaseName, r.TableName, r.InMemory, r.Password, true);
  TQDBTableCursor& c = *result->FLive;
  // The WHERE condition is the cursor's SQL filter, apart from any filter
  // the dataset sets; the statement owns it and outlives the result.
  if (aSelect.SearchCondition.IsAssigned()) {
    TQDBExpression& where = *aSelect.SearchCondition.Expr;
    if (!CursorCanTest(where.Root(), c.FieldDefs())) return nullptr;
    try {
      where.AssignCursor(&c);
    } catch (const EQDBException& e) {
      if (e.NativeError() == 30197) QDBRaise(30144, SQDBSearchConditionIsNotApplicable);
      throw;
    }
    c.SetSQLFilter(&where, nullptr, nullptr);
  }
  if (!aOrder.empty()) {
    std::vector<std::string> fields, ascDesc, caseList;
    for (const TQDBSortSpecification& s : aOrder) {
      std::string name = s.ColumnName;
      const int32_t pos = s.TableName.empty() ? QDBAOOrderPosition(name) : 0;
      if (pos != 0) {
        if (pos < 1 || pos > c.FieldDefs().Count()) QDBRaise(30195, SQDBColumnFromORDERBYClauseNotFound, {name});
        name = c.FieldDefs()[pos - 1].Name();
      } else if (c.FieldDefs().IndexOf(name) < 0) {
        QDBRaise(30195, SQDBColumnFromORDERBYClauseNotFound, {name});
      }
      fields.push_back(name);
      ascDesc.push_back(s.Descending ? "DESC" : "ASC");
      caseList.push_back("CASE");
    }
    bool created = false;
    c.SetIndexName(c.FindOrCreateIndex(fields, ascDesc, caseList, created));
  }
  c.InternalFirst();
  return result;
}

// Kept sub-query results of a statement's expressions go before each run.
void ResetSubqueries(TQDBExprNode* aNode) {
  if (!aNode) return;
  if (auto* s = dynamic_cast<TQDBExprNodeSubquery*>(aNode)) s->ResetResult();
  for (auto& c : aNode->Children) ResetSubqueries(c.get());
}
void ResetSubqueries(TQDBSQLExpr& aExpr) {
  if (aExpr.Expr) ResetSubqueries(aExpr.Expr->Root());
}
void ResetSubqueries(TQDBSQLUnion& aQuery);
void ResetSubqueries(TQDBTableReference& aRef) {
  ResetSubqueries(aRef.SearchCondition);
  if (aRef.LeftTable) ResetSubqueries(*aRef.LeftTable);
  if (aRef.RightTable) ResetSubqueries(*aRef.RightTable);
}
void ResetSubqueries(TQDBSQLSelect& aSelect) {
  for (TQDBSelectListItem& i : aSelect.SelectList) ResetSubqueries(i.ValueExpr);
  for (auto& r : aSelect.FromTables) ResetSubqueries(*r);
  ResetSubqueries(aSelect.SearchCondition);
  ResetSubqueries(aSelect.HavingCondition);
}
void ResetSubqueries(TQDBQueryExprNode& aNode) {
  if (aNode.SelectCommand) ResetSubqueries(*aNode.SelectCommand);
  if (aNode.Left) ResetSubqueries(*aNode.Left);
  if (aNode.Right) ResetSubqueries(*aNode.Right);
}
void ResetSubqueries(TQDBSQLUnion& aQuery) {
  if (aQuery.RootNode()) ResetSubqueries(*aQuery.RootNode());
}

}  // namespace

// ---------------------------------------------------------------------------
// Statement execution

void TQDBSQLCursorCommand::BuildAOTree(TQDBQuery* aQuery, bool, bool, TQDBCursor*, TQDBAO*) {
  TQDBAOContext context;
  context.Query = aQuery;
  context.Host = &QDBSQLHostOf(aQuery);
  std::unique_ptr<TQDBAO> root;
  if (auto* u = dynamic_cast<TQDBSQLUnion*>(this))
    root = QDBBuildAOTree(*u, context);
  else if (auto* s = dynamic_cast<TQDBSQLSelect*>(this))
    root = QDBBuildSelectAO(*s, context);
  else
    QDBRaise(30350, SQDBNotImplementedYet);
  FRootTree = std::shared_ptr<TQDBAO>(std::move(root));
  RootAO = FRootTree.get();
}

void TQDBSQLCursorCommand::ExecSQL(TQDBQuery* aQuery, bool aIsRoot, bool aRequestLive, bool& aReadOnly,
                                   TQDBAO* aParentQueryAO, TQDBCursor* aParentCursor) {
  FResult.reset();
  FRootTree.reset();
  RootAO = nullptr;
  ResultDataset = nullptr;
  if (auto* u = dynamic_cast<TQDBSQLUnion*>(this))
    ResetSubqueries(*u);
  else if (auto* s = dynamic_cast<TQDBSQLSelect*>(this))
    ResetSubqueries(*s);
  TQDBSQLHost& host = QDBSQLHostOf(aQuery);
  if (aRequestLive && aIsRoot && IntoTable.empty()) {
    if (TQDBSQLSelect* live = LiveBlock(*this)) {
      FResult = OpenLive(*live, OrderBySpecsCount() > 0 ? OrderBySpecs : live->OrderBySpecs, host);
      if (FResult) {
        aReadOnly = false;
        return;
      }
    }
  }
  BuildAOTree(aQuery, aRequestLive, false, aParentCursor, aParentQueryAO);
  TQDBAOContext context;
  context.Query = aQuery;
  context.Host = &host;
  try {
    TQDBTreeLocks locks(*FRootTree, context);
    FRootTree->Execute(context);
    locks.Release();
    if (!IntoTable.empty()) {
      // SELECT ... INTO: a new table of the result's columns gets the rows.
      std::vector<size_t> columns;
      TQDBFieldDefs defs = ResultFieldDefs(*FRootTree, columns);
      std::unique_ptr<TQDBTableCursor> target =
          host.CreateSQLTable(IntoDatabase, IntoTable, IntoMemory, defs);
      WriteRows(*FRootTree, columns, *target);
      RowsAffected = int32_t(FRootTree->RecordCount());
    }
    FResult = Materialize(*FRootTree, host);
  } catch (...) {
    FRootTree.reset();
    RootAO = nullptr;
    throw;
  }
  if (aIsRoot) aReadOnly = IntoTable.empty();
}

TQDBCursor* TQDBSQLCursorCommand::GetResultCursor() { return FResult ? FResult->Cursor() : nullptr; }

// ---------------------------------------------------------------------------
// Sub-queries of expressions

namespace {

// The enclosing query's row as a sub-query sees it, noting whether any
// column of the sub-query resolved to it: a sub-query that never reads the
// outer row gives the same rows for every outer row.
class TOuterRowTracker : public TQDBRowSource {
public:
  explicit TOuterRowTracker(TQDBRowSource* aOuter) : LOuter(aOuter) {}
  int32_t FieldCount() const override { return LOuter ? LOuter->FieldCount() : 0; }
  int32_t FindField(std::string_view aTableName, std::string_view aFieldName) const override {
    const int32_t no = LOuter ? LOuter->FindField(aTableName, aFieldName) : -1;
    if (no >= 0) FUsed = true;
    return no;
  }
  std::string FieldName(int32_t aFieldNo) const override { return LOuter->FieldName(aFieldNo); }
  TQDBAdvancedFieldType FieldType(int32_t aFieldNo) const override { return LOuter->FieldType(aFieldNo); }
  int32_t FieldSize(int32_t aFieldNo) const override { return LOuter->FieldSize(aFieldNo); }
  void GetFieldValue(int32_t aFieldNo, TQDBVariant& aValue) override { LOuter->GetFieldValue(aFieldNo, aValue); }
  bool Used() const { return FUsed; }

private:
  TQDBRowSource* LOuter;
  mutable bool FUsed = false;
};

class TRowsResult : public TQDBSubqueryResult {
public:
  bool Reusable() const override { return FReusable; }
  bool FReusable = false;
  int32_t FieldCount() const override { return FFieldCount; }
  int64_t RowCount() const override { return int64_t(FRows.size()); }
  void GetValue(int64_t aRowNo, int32_t aFieldNo, TQDBVariant& aValue) override {
    aValue = FRows[size_t(aRowNo)][size_t(aFieldNo)];
  }
  int32_t FFieldCount = 0;
  std::vector<TQDBAORow> FRows;
};

std::unique_ptr<TQDBSubqueryResult> RunSubquery(const TQDBSubqueryRequest& aRequest) {
  TQDBLexer* lex = aRequest.Lexer;
  auto* query = static_cast<TQDBQuery*>(aRequest.Dataset);
  if (!lex) QDBRaise(30196, SQDBDatasetAndAONotAssigned);
  const int32_t savedCommand = lex->CurrentCommandNo();
  const int32_t savedToken = lex->GetCurrentTokenNo();
  std::unique_ptr<TQDBSQLUnion> parsed;
  try {
    lex->SetCurrentCommandNo(aRequest.CommandNo);
    lex->SetCurrentTokenNo(aRequest.FirstTokenNo);
    parsed = std::make_unique<TQDBSQLUnion>(lex, query);
  } catch (...) {
    lex->SetCurrentCommandNo(savedCommand);
    lex->SetCurrentTokenNo(savedToken);
    throw;
  }
  lex->SetCurrentCommandNo(savedCommand);
  lex->SetCurrentTokenNo(savedToken);
  TQDBAOContext context;
  context.Query = query;
  context.Host = &QDBSQLHostOf(query);
  TOuterRowTracker outer(aRequest.OuterRow);
  context.OuterRow = &outer;
  std::unique_ptr<TQDBAO> tree = QDBBuildAOTree(*parsed, context);
  {
    TQDBTreeLocks locks(*tree, context);
    tree->Execute(context);
    locks.Release();
  }
  auto result = std::make_unique<TRowsResult>();
  result->FReusable = !outer.Used();
  std::vector<int32_t> visible;
  for (size_t i = 0; i < tree->FieldLinks().size(); ++i)
    if (!tree->FieldLinks()[i].IsHidden) visible.push_back(int32_t(i));
  result->FFieldCount = int32_t(visible.size());
  for (TQDBAORow& r : tree->Rows()) {
    TQDBAORow out;
    for (int32_t v : visible) out.push_back(std::move(r[size_t(v)]));
    result->FRows.push_back(std::move(out));
  }
  return result;
}

}  // namespace

void QDBInstallQueryExecution() { QDBSetSubqueryExecutor(RunSubquery); }

// ---------------------------------------------------------------------------
// Plan

std::string QDBDescribeStatementPlan(TQDBSQLCommand& aCommand) {
  auto* u = dynamic_cast<TQDBSQLUnion*>(&aCommand);
  if (!u) return {};
  return QDBDescribeQueryPlan(*u);
}

std::string QDBDescribeQueryPlan(TQDBSQLUnion& aQuery) {
  TQDBAOContext context;
  context.Query = aQuery.LQuery;
  context.Host = &QDBSQLHostOf(aQuery.LQuery);
  std::unique_ptr<TQDBAO> tree = QDBBuildAOTree(aQuery, context);
  return QDBDescribePlan(*tree);
}
