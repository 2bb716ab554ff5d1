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

// The rows a statement produced: a cursor on the result table of its
// tree's root (which the result keeps alive), or the live cursor of its
// one base table.
class TQDBSQLResult {
public:
  ~TQDBSQLResult() {
    // The cursor goes before the table it reads.
    FTempCursor.reset();
    FTree.reset();
  }
  TQDBCursor* Cursor() const { return FLive ? static_cast<TQDBCursor*>(FLive.get()) : FTempCursor.get(); }

  std::unique_ptr<TQDBTableCursor> FLive;
  std::unique_ptr<TQDBSQLResultCursor> FTempCursor;
  std::shared_ptr<TQDBAO> FTree;
};

namespace {

// The visible columns of the root's result table, as a new table's
// definitions, and their numbers in it.
TQDBFieldDefs VisibleFieldDefs(TQDBAO& aRoot, std::vector<int32_t>& aColumns) {
  const TQDBFieldDefs& all = aRoot.ResultTable()->FieldDefs();
  TQDBFieldDefs defs;
  for (size_t i = 0; i < aRoot.FieldLinks().size(); ++i) {
    if (aRoot.FieldLinks()[i].IsHidden) continue;
    const TQDBFieldDef& f = all[int32_t(i)];
    defs.Add(f.Name(), f.AdvancedFieldType, f.FieldSize);
    aColumns.push_back(int32_t(i));
  }
  return defs;
}

// SELECT ... INTO: the root's rows, in its order, into the new table.
void WriteRows(TQDBAO& aRoot, TQDBAOContext& aContext, const std::vector<int32_t>& aColumns, TQDBTableCursor& aOut) {
  std::unique_ptr<TQDBAORowReader> in = aRoot.OpenRows(aContext, {});
  while (in->Next()) {
    aOut.InternalInsert();
    for (size_t k = 0; k < aColumns.size(); ++k) QDBAOWriteValue(aOut, int32_t(k), in->Row()[size_t(aColumns[k])]);
    aOut.InternalPost(true);
  }
}

std::shared_ptr<TQDBSQLResult> Materialize(const std::shared_ptr<TQDBAO>& aRoot, TQDBSQLHost& aHost) {
  auto result = std::make_shared<TQDBSQLResult>();
  result->FTree = aRoot;
  TQDBAOResultTable& table = *aRoot->ResultTable();
  table.FieldDefs();  // an empty result has its table too
  result->FTempCursor = std::make_unique<TQDBSQLResultCursor>(QDBTemporaryDatabase().FindTable(table.TableName()),
                                                              aHost.SQLSession());
  TQDBSQLResultCursor& c = *result->FTempCursor;
  c.SetDisableTempFiles(aHost.SQLDisableTempFiles());
  c.OpenTable(true);
  // ORDER BY: the sort index of the result table is the cursor's index.
  const std::string index = table.IndexFor(aRoot->ResultOrder());
  if (!index.empty()) c.SetIndexName(index);
  // Columns carried only for sorting are not shown.
  std::vector<std::string> visible;
  bool hidden = false;
  for (size_t i = 0; i < aRoot->FieldLinks().size(); ++i) {
    if (aRoot->FieldLinks()[i].IsHidden)
      hidden = true;
    else
      visible.push_back(c.FieldDefs()[int32_t(i)].Name());
  }
  if (hidden && !visible.empty()) c.ApplyProjection(visible, std::vector<std::string>(visible.size()));
  c.InternalFirst();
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
  // A sort shows its child's table: that one is the statement's result.
  const TQDBAO* shown = FRootTree.get();
  while (auto* sort = dynamic_cast<const TQDBAOSort*>(shown)) shown = sort->LeftAO();
  context.ResultAO = shown;
  try {
    TQDBTreeLocks locks(*FRootTree, context);
    FRootTree->Execute(context);
    locks.Release();
    if (!IntoTable.empty()) {
      // SELECT ... INTO: a new table of the result's columns gets the rows.
      std::vector<int32_t> columns;
      TQDBFieldDefs defs = VisibleFieldDefs(*FRootTree, columns);
      std::unique_ptr<TQDBTableCursor> target =
          host.CreateSQLTable(IntoDatabase, IntoTable, IntoMemory, defs);
      WriteRows(*FRootTree, context, columns, *target);
      RowsAffected = int32_t(FRootTree->RecordCount());
    }
    FResult = Materialize(FRootTree, host);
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
  int32_t FindFieldByName(std::string_view aTableName, std::string_view aFieldName) const override {
    const int32_t no = LOuter ? LOuter->FindFieldByName(aTableName, aFieldName) : -1;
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

// A sub-query's rows, read from its root's result table in its order;
// mostly in sequence (a search walks them from the first).
class TRowsResult : public TQDBSubqueryResult {
public:
  ~TRowsResult() override {
    FReader.reset();
    FTree.reset();
  }
  bool Reusable() const override { return FReusable; }
  int32_t FieldCount() const override { return int32_t(FVisible.size()); }
  int64_t RowCount() const override { return FRowCount; }
  void GetValue(int64_t aRowNo, int32_t aFieldNo, TQDBVariant& aValue) override {
    if (aRowNo < FRowNo) {
      FReader->Rewind();
      FRowNo = -1;
    }
    while (FRowNo < aRowNo) {
      if (!FReader->Next()) QDBRaise(10010, SQDBNilPointerOccured);
      ++FRowNo;
    }
    aValue = FReader->Row()[size_t(FVisible[size_t(aFieldNo)])];
  }

  bool FReusable = false;
  std::unique_ptr<TQDBAO> FTree;
  std::unique_ptr<TQDBAORowReader> FReader;
  std::vector<int32_t> FVisible;
  int64_t FRowCount = 0;
  int64_t FRowNo = -1;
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
  for (size_t i = 0; i < tree->FieldLinks().size(); ++i)
    if (!tree->FieldLinks()[i].IsHidden) result->FVisible.push_back(int32_t(i));
  result->FRowCount = tree->RecordCount();
  result->FReader = tree->OpenRows(context, {});
  result->FTree = std::move(tree);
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
