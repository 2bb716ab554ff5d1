// The operator base, table access, filters, sorting, TOP, the tree built
// from a parsed query and its plan text.
#include "QDBRelationalAlgebra.h"

#include <algorithm>

#include "QDBBase.h"
#include "QDBBlobs.h"
#include "QDBCatalogueFormat.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"
#include "QDBSQLHost.h"

// ---------------------------------------------------------------------------
// Row source

int32_t TQDBAORowSource::FieldCount() const {
  return int32_t(LLinks->size()) + (LOuter ? LOuter->FieldCount() : 0);
}

namespace {

// How a column reference names a link: not at all, by the stored table's
// name of an aliased table, or by the name the query knows the table by
// (its alias, or its name when it has none; always so when unqualified).
enum TLinkMatch { lmNone, lmBaseName, lmName };

TLinkMatch MatchLink(const TQDBFieldLink& l, std::string_view aTableName, std::string_view aFieldName) {
  if (l.IsMerged && aTableName.empty()) return lmNone;
  if (!QDBSameName(aFieldName, l.DisplayName) && !QDBSameName(aFieldName, l.FieldName)) return lmNone;
  if (aTableName.empty() || QDBSameName(aTableName, l.TableName)) return lmName;
  return QDBSameName(aTableName, l.BaseTableName) ? lmBaseName : lmNone;
}

// The links a reference names at the given strength, in order.
std::vector<int32_t> MatchLinks(const std::vector<TQDBFieldLink>& aLinks, std::string_view aTableName,
                                std::string_view aFieldName, TLinkMatch aMatch) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < aLinks.size(); ++i)
    if (MatchLink(aLinks[i], aTableName, aFieldName) == aMatch) out.push_back(int32_t(i));
  return out;
}

// The one link found, -1 for none, -2 when the reference is ambiguous.
int32_t OneOf(const std::vector<int32_t>& aFound) {
  return aFound.empty() ? -1 : aFound.size() == 1 ? aFound[0] : -2;
}

}  // namespace

int32_t TQDBAORowSource::FindFieldByName(std::string_view aTableName, std::string_view aFieldName) const {
  const int32_t found = OneOf(MatchLinks(*LLinks, aTableName, aFieldName, lmName));
  if (found != -1 || !LOuter) return found;
  const int32_t outer = LOuter->FindFieldByName(aTableName, aFieldName);
  return outer >= 0 ? int32_t(LLinks->size()) + outer : outer;
}

// An aliased table may still be named by its stored name, but only where
// that name means nothing else: a table known by that name, here or in an
// enclosing query, comes first, so that in
//   SELECT ... FROM t1 WHERE EXISTS (SELECT 1 FROM t1 AS x WHERE x.b < t1.b)
// t1.b is the outer row's column. Among stored names the innermost wins.
int32_t TQDBAORowSource::FindField(std::string_view aTableName, std::string_view aFieldName) const {
  const int32_t named = FindFieldByName(aTableName, aFieldName);
  if (named != -1) return named;
  const int32_t found = OneOf(MatchLinks(*LLinks, aTableName, aFieldName, lmBaseName));
  if (found != -1 || !LOuter) return found;
  const int32_t outer = LOuter->FindField(aTableName, aFieldName);
  return outer >= 0 ? int32_t(LLinks->size()) + outer : outer;
}

std::string TQDBAORowSource::FieldName(int32_t aFieldNo) const {
  if (size_t(aFieldNo) < LLinks->size()) return (*LLinks)[size_t(aFieldNo)].DisplayName;
  return LOuter->FieldName(aFieldNo - int32_t(LLinks->size()));
}

TQDBAdvancedFieldType TQDBAORowSource::FieldType(int32_t aFieldNo) const {
  if (size_t(aFieldNo) < LLinks->size()) return (*LLinks)[size_t(aFieldNo)].FieldType;
  return LOuter->FieldType(aFieldNo - int32_t(LLinks->size()));
}

int32_t TQDBAORowSource::FieldSize(int32_t aFieldNo) const {
  if (size_t(aFieldNo) < LLinks->size()) return (*LLinks)[size_t(aFieldNo)].FieldSize;
  return LOuter->FieldSize(aFieldNo - int32_t(LLinks->size()));
}

void TQDBAORowSource::GetFieldValue(int32_t aFieldNo, TQDBVariant& aValue) {
  if (size_t(aFieldNo) < LLinks->size()) {
    if (!LRow) {
      aValue.SetNull(QDBAdvancedToBaseFieldType((*LLinks)[size_t(aFieldNo)].FieldType));
      return;
    }
    aValue = (*LRow)[size_t(aFieldNo)];
    return;
  }
  LOuter->GetFieldValue(aFieldNo - int32_t(LLinks->size()), aValue);
}

int32_t QDBAOOrderPosition(const std::string& aName) {
  if (aName.empty() || !std::all_of(aName.begin(), aName.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return 0;
  return aName.size() < 10 ? int32_t(std::stol(aName)) : -1;
}

int QDBAOCompareValues(const TQDBVariant& a, const TQDBVariant& b) {
  const bool an = a.IsNull(), bn = b.IsNull();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  switch (a.Compare(b)) {
    case cmprLower: return -1;
    case cmprGreater: return 1;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Base

TQDBAO::~TQDBAO() = default;

TQDBAOResultTable& TQDBAO::NewResult(TQDBAOContext& aContext) {
  FResult = std::make_unique<TQDBAOResultTable>(FFieldLinks, aContext, aContext.ResultAO != this);
  return *FResult;
}

std::unique_ptr<TQDBAORowReader> TQDBAO::OpenRows(TQDBAOContext& aContext, const std::vector<TQDBAOSortKey>& aOrder) {
  if (!FResult) NewResult(aContext);
  return FResult->Open(aOrder);
}

int64_t TQDBAO::RecordCount() { return FResult ? FResult->RecordCount() : 0; }

std::vector<int32_t> TQDBAO::FindFields(const std::string& aTableName, const std::string& aFieldName) const {
  std::vector<int32_t> out = MatchLinks(FFieldLinks, aTableName, aFieldName, lmName);
  if (out.empty()) out = MatchLinks(FFieldLinks, aTableName, aFieldName, lmBaseName);
  return out;
}

bool TQDBAO::KnowsTableAs(const std::string& aTableName) const {
  return std::any_of(FFieldLinks.begin(), FFieldLinks.end(),
                     [&](const TQDBFieldLink& l) { return QDBSameName(aTableName, l.TableName); });
}

int32_t TQDBAO::FieldNoOf(const std::string& aTableName, const std::string& aFieldName) const {
  const std::vector<int32_t> found = FindFields(aTableName, aFieldName);
  const std::string name = aTableName.empty() ? aFieldName : aTableName + "." + aFieldName;
  if (found.empty()) QDBRaise(10305, SQDBCannotFindField, {name});
  if (found.size() > 1) QDBRaise(10404, SQDBAmbiguousFieldReferenceTo, {name});
  return found[0];
}

// ---------------------------------------------------------------------------
// Table access

bool TQDBAOTable::HasAlias() const {
  return !LReference->Pseudonym.empty() && !QDBSameName(LReference->Pseudonym, LReference->TableName);
}

void TQDBAOTable::Prepare(TQDBAOContext& aContext) {
  if (FCursor) return;
  const TQDBTableReference& r = *LReference;
  FCursor = aContext.Host->OpenSQLTable(r.DatabaseName, r.TableName, r.InMemory, r.Password, false);
  LHost = aContext.Host;
  FTableAlias = r.Pseudonym.empty() ? r.TableName : r.Pseudonym;
  const TQDBFieldDefs& defs = FCursor->FieldDefs();
  FFieldLinks.clear();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    TQDBFieldLink l;
    l.FieldName = defs[i].Name();
    l.DisplayName = l.FieldName;
    l.TableName = FTableAlias;
    l.BaseTableName = r.TableName;
    l.FieldType = defs[i].AdvancedFieldType;
    l.FieldSize = defs[i].FieldSize;
    FFieldLinks.push_back(std::move(l));
  }
}

TQDBAOTable::~TQDBAOTable() {
  if (!FCursor) return;
  // The cursor keeps only a link to the condition.
  FCursor->SetSQLFilter(nullptr, nullptr, nullptr);
  // The table goes back to the host that opened it, which may keep it open
  // for the statement's next run.
  if (!LHost) return;
  try {
    LHost->ReleaseSQLTable(std::move(FCursor));
  } catch (...) {
    // A table that cannot be kept is closed either way.
  }
}

void TQDBAOTable::PushFilter(const TQDBExpression& aOwner, TQDBExprNode* aTerm) {
  FFilterTerms.push_back(aTerm);
  FFilter = TQDBExpression::ForTerms(aOwner, FFilterTerms);
  // The cursor knows its table by its stored name; the query may name it
  // by its alias.
  FFilter->FTableAlias = FTableAlias;
}

void TQDBAOTable::Execute(TQDBAOContext& aContext) {
  Prepare(aContext);
  FResult.reset();
  FCursor->SetSQLFilter(FFilter.get(), this, nullptr);
  // With a filter this is the count of the records it lets through.
  if (FCountOnly) FStoredCount = FCursor->GetRecordCount();
}

std::unique_ptr<TQDBAORowReader> TQDBAOTable::OpenRows(TQDBAOContext& aContext,
                                                      const std::vector<TQDBAOSortKey>& aOrder) {
  if (aOrder.empty() && !FResult) {
    FCursor->SetIndexName("");
    return std::make_unique<TQDBAORowReader>(*FCursor, &FSkipColumn);
  }
  if (!FResult) {
    // Another order: along an index of the table (one it has, or a
    // temporary one made for this session)...
    std::vector<std::string> fields, ascDesc, caseList;
    bool indexable = true;
    for (const TQDBAOSortKey& k : aOrder) {
      const TQDBFieldLink& l = FFieldLinks[size_t(k.FieldNo)];
      indexable = indexable && !QDBIsBlobFieldType(QDBAdvancedToBaseFieldType(l.FieldType));
      fields.push_back(l.FieldName);
      ascDesc.push_back(k.Descending ? "DESC" : "ASC");
      caseList.push_back("CASE");
    }
    if (indexable && !FFilter) {
      bool created = false;
      FCursor->SetIndexName(FCursor->FindOrCreateIndex(fields, ascDesc, caseList, created));
      if (FCursor->IndexID() >= 0) return std::make_unique<TQDBAORowReader>(*FCursor, &FSkipColumn);
    }
    // ... else (a filter leaves only some rows) the rows that pass go into
    // a result table of their own, whose index gives the order.
    NewResult(aContext);
    TQDBAORowReader rows(*FCursor, &FSkipColumn);
    while (rows.Next()) FResult->Append(rows.Row());
  }
  return FResult->Open(aOrder);
}

int64_t TQDBAOTable::RecordCount() {
  if (FCountOnly) return FStoredCount;
  return FResult ? FResult->RecordCount() : FCursor->GetRecordCount();
}

std::string TQDBAOTable::DescribeSelf() const {
  std::string s = "Table " + LReference->TableName;
  if (!LReference->Pseudonym.empty()) s += " AS " + LReference->Pseudonym;
  if (FFilter) s += " where " + QDBDescribeCondition(FFilter->Root());
  // The indexes the filter offers scans on (asked only for the plan).
  std::vector<std::string> scans;
  if (FFilter) {
    std::vector<TQDBScanSearchCondition> conditions;
    FFilter->CreateIndexScanConditions(*FCursor, conditions);
    for (const TQDBScanSearchCondition& c : conditions)
      if (const TQDBCursorIndexInfo* info = FCursor->TableData()->FindIndexInfo(c.IndexID))
        if (std::find(scans.begin(), scans.end(), info->Name) == scans.end()) scans.push_back(info->Name);
  }
  if (FCountOnly)
    s += " (record count)";
  else if (!scans.empty()) {
    s += " (index scan on ";
    for (size_t i = 0; i < scans.size(); ++i) s += (i ? ", " : "") + scans[i];
    s += ")";
  } else
    s += " (full scan)";
  return s;
}

bool TQDBAOTable::LockForRead() {
  if (FLocked) return true;
  // A shared lock keeps out only sessions that want the table for
  // themselves; writers (intent locks) go on beside the query.
  FLocked = FCursor->LockTable(ltS, 1, 0, false);
  return FLocked;
}

void TQDBAOTable::UnlockForRead() {
  if (!FLocked) return;
  FLocked = false;
  FCursor->UnlockTable(ltS, true);
}

// ---------------------------------------------------------------------------
// Locks of a tree

TQDBTreeLockRetry& QDBTreeLockRetry() {
  static TQDBTreeLockRetry retry;
  return retry;
}

namespace {
void CollectTables(TQDBAO* aAO, std::vector<TQDBAOTable*>& aTables) {
  if (!aAO) return;
  if (auto* t = dynamic_cast<TQDBAOTable*>(aAO)) aTables.push_back(t);
  CollectTables(aAO->LeftAO(), aTables);
  CollectTables(aAO->RightAO(), aTables);
}
}  // namespace

TQDBTreeLocks::TQDBTreeLocks(TQDBAO& aRoot, TQDBAOContext& aContext) {
  CollectTables(&aRoot, FTables);
  for (TQDBAOTable* t : FTables) t->Prepare(aContext);
  // Without other sessions there is nothing to wait for, and a table lock
  // costs a round trip to the table's locks file.
  if (aContext.Host && !aContext.Host->SQLSharesTables()) {
    FTables.clear();
    return;
  }
  const TQDBTreeLockRetry retry = QDBTreeLockRetry();
  // The tries back off within the retry's time (TQDBLockBackoff).
  TQDBLockBackoff backoff(std::max(retry.TryCount, 1), uint32_t(std::max(retry.DelayMS, 0)));
  for (int32_t attempt = 0;; ++attempt) {
    if (attempt > 0 && !backoff.Wait()) break;
    bool all = true;
    for (TQDBAOTable* t : FTables)
      if (!t->LockForRead()) {
        all = false;
        break;
      }
    if (all) return;
    // Holding some tables while waiting for another could deadlock with a
    // session that waits the other way round.
    if (!ReleaseAll()) QDBRaise(20226, SQDBCannotUnlockTable);
  }
  QDBRaise(20225, SQDBTableIsLocked);
}

bool TQDBTreeLocks::ReleaseAll() {
  bool ok = true;
  for (TQDBAOTable* t : FTables) {
    try {
      t->UnlockForRead();
    } catch (const EQDBException&) {
      ok = false;
    }
  }
  return ok;
}

void TQDBTreeLocks::Release() {
  if (!ReleaseAll()) QDBRaise(20227, SQDBCannotUnlockTable);
}

TQDBTreeLocks::~TQDBTreeLocks() { ReleaseAll(); }

// ---------------------------------------------------------------------------
// Sub-query in FROM

TQDBAOSubquery::TQDBAOSubquery(TQDBSQLUnion& aQuery, std::string aAlias) : LQuery(aQuery) {
  FTableAlias = std::move(aAlias);
}

void TQDBAOSubquery::Execute(TQDBAOContext& aContext) {
  // It ran when the tree was built (its columns come from its result);
  // its rows do not depend on the row of the block around it.
  if (FExecuted) return;
  FExecuted = true;
  TQDBAOContext inner = aContext;
  std::unique_ptr<TQDBAO> tree = QDBBuildAOTree(LQuery, inner);
  TQDBTreeLocks locks(*tree, inner);
  tree->Execute(inner);
  locks.Release();
  FFieldLinks.clear();
  for (const TQDBFieldLink& l : tree->FieldLinks()) {
    TQDBFieldLink c = l;
    c.FieldName = l.DisplayName;
    c.TableName = FTableAlias;
    c.BaseTableName.clear();
    FFieldLinks.push_back(std::move(c));
  }
  FLeftAO = std::move(tree);
}

// ---------------------------------------------------------------------------
// Filter

TQDBAOFilter::TQDBAOFilter(std::unique_ptr<TQDBAO> aSource, std::unique_ptr<TQDBExpression> aCondition)
    : FCondition(std::move(aCondition)) {
  FFieldLinks = aSource->FieldLinks();
  FLeftAO = std::move(aSource);
}

void TQDBAOFilter::Execute(TQDBAOContext& aContext) {
  FLeftAO->Execute(aContext);
  FFieldLinks = FLeftAO->FieldLinks();
  TQDBAORowSource source(&FFieldLinks, aContext.OuterRow);
  try {
    FCondition->AssignRowSource(&source);
  } catch (const EQDBException& e) {
    if (e.NativeError() == 30197) QDBRaise(30144, SQDBSearchConditionIsNotApplicable);
    throw;
  }
  TQDBAOResultTable& out = NewResult(aContext);
  std::unique_ptr<TQDBAORowReader> in = FLeftAO->OpenRows(aContext, {});
  while (in->Next()) {
    source.SetRow(&in->Row());
    if (FCondition->GetTruth() == tvTrue) out.Append(in->Row());
  }
}

std::string TQDBAOFilter::DescribeSelf() const { return "Filter " + QDBDescribeCondition(FCondition->Root()); }

// ---------------------------------------------------------------------------
// Sort

TQDBAOSort::TQDBAOSort(std::unique_ptr<TQDBAO> aSource, const std::vector<TQDBSortSpecification>& aSpecs) {
  FFieldLinks = aSource->FieldLinks();
  // Positions count the visible columns from 1.
  std::vector<int32_t> visible;
  for (size_t i = 0; i < FFieldLinks.size(); ++i)
    if (!FFieldLinks[i].IsHidden) visible.push_back(int32_t(i));
  for (const TQDBSortSpecification& s : aSpecs) {
    int32_t no = -1;
    const std::string& c = s.ColumnName;
    const int32_t pos = s.TableName.empty() ? QDBAOOrderPosition(c) : 0;
    if (pos != 0) {
      if (pos < 1 || size_t(pos) > visible.size()) QDBRaise(30195, SQDBColumnFromORDERBYClauseNotFound, {c});
      no = visible[size_t(pos - 1)];
    } else {
      std::vector<int32_t> found = FindFields(s.TableName, c);
      // An output name wins over a source column of the same name.
      if (found.size() > 1) {
        std::vector<int32_t> byAlias;
        for (int32_t f : found)
          if (QDBSameName(FFieldLinks[size_t(f)].DisplayName, c)) byAlias.push_back(f);
        if (byAlias.size() == 1) found = byAlias;
      }
      const std::string name = s.TableName.empty() ? c : s.TableName + "." + c;
      if (found.empty()) QDBRaise(30195, SQDBColumnFromORDERBYClauseNotFound, {name});
      if (found.size() > 1) QDBRaise(10404, SQDBAmbiguousFieldReferenceTo, {name});
      no = found[0];
    }
    FColumns.push_back({no, s.Descending});
  }
  FLeftAO = std::move(aSource);
}

TQDBAOResultTable* TQDBAOSort::ResultTable() {
  TQDBAOResultTable* t = FLeftAO->ResultTable();
  return t;
}

std::string TQDBAOSort::DescribeSelf() const {
  std::string s = "Sort by ";
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (i) s += ", ";
    s += FFieldLinks[size_t(FColumns[i].FieldNo)].DisplayName;
    if (FColumns[i].Descending) s += " DESC";
  }
  return s;
}

// ---------------------------------------------------------------------------
// TOP

TQDBAOSQLTopRowCount::TQDBAOSQLTopRowCount(std::unique_ptr<TQDBAO> aSource, int64_t aFirstRowNo,
                                           int64_t aTopRowCount)
    : FFirstRowNo(aFirstRowNo), FTopRowCount(aTopRowCount) {
  FFieldLinks = aSource->FieldLinks();
  FLeftAO = std::move(aSource);
}

void TQDBAOSQLTopRowCount::Execute(TQDBAOContext& aContext) {
  FLeftAO->Execute(aContext);
  TQDBAOResultTable& out = NewResult(aContext);
  // FirstRowNo counts from 1: rows before it are skipped; the child's
  // order (a sort below) is the order counted in.
  const int64_t skip = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  std::unique_ptr<TQDBAORowReader> in = FLeftAO->OpenRows(aContext, {});
  for (int64_t i = 0; (FTopRowCount < 0 || out.RecordCount() < FTopRowCount) && in->Next(); ++i)
    if (i >= skip) out.Append(in->Row());
}

std::string TQDBAOSQLTopRowCount::DescribeSelf() const {
  std::string s = "Top " + std::to_string(FTopRowCount);
  if (FFirstRowNo > 1) s += " from row " + std::to_string(FFirstRowNo);
  return s;
}

// ---------------------------------------------------------------------------
// Building the tree

namespace {

void EqualityKeys(TQDBExprNode* aNode, const TQDBAO& aLeft, const TQDBAO& aRight,
                  std::vector<std::pair<int32_t, int32_t>>& aKeys, std::vector<TQDBExprNode*>* aUsed = nullptr);
std::unique_ptr<TQDBAO> BuildReference(TQDBTableReference& aRef, TQDBAOContext& aContext);
bool ApplyFilterParts(TQDBAO* aAO, const TQDBExpression& aOwner, TQDBExprNode* aTerm);
bool CanBePlaced(const TQDBExprNode* aNode, const TQDBAO& aSource);

// The AND-terms of a condition that the keys did not take.
std::vector<TQDBExprNode*> TermsBut(const TQDBExpression* aCondition, const std::vector<TQDBExprNode*>& aTaken) {
  std::vector<TQDBExprNode*> out;
  if (!aCondition) return out;
  for (TQDBExprNode* t : aCondition->AndTerms())
    if (std::find(aTaken.begin(), aTaken.end(), t) == aTaken.end()) out.push_back(t);
  return out;
}

// An explicit join: the equalities of ON between its two sides are its
// keys too, so partners are found by key.
std::unique_ptr<TQDBAO> BuildJoin(TQDBTableReference& aRef, TQDBAOContext& aContext) {
  auto left = BuildReference(*aRef.LeftTable, aContext);
  auto right = BuildReference(*aRef.RightTable, aContext);
  std::vector<std::pair<int32_t, int32_t>> keys;
  std::vector<TQDBExprNode*> used;
  TQDBExpression* on = aRef.SearchCondition.Expr.get();
  if (on) EqualityKeys(on->Root(), *left, *right, keys, &used);
  auto join = std::make_unique<TQDBAOJoin>(std::move(left), std::move(right), aRef.JoinType, on, aRef.NaturalJoin,
                                           aRef.UsingFields);
  join->TakeEqualityKeys(keys);
  if (on) {
    // The keys are out of the ON condition. Of an inner join the rest is
    // pushed down like WHERE: its inputs take the terms they can read
    // (index scans below the join); an outer join checks all of it for
    // every pair, as the rows it adds without partner depend on it.
    std::vector<TQDBExprNode*> rest = TermsBut(on, used);
    if (aRef.JoinType == ajtInner) {
      std::vector<TQDBExprNode*> kept;
      for (TQDBExprNode* t : rest) {
        bool placed = false;
        if (CanBePlaced(t, *join))
          for (TQDBAO* child : {join->LeftAO(), join->RightAO()})
            if (!placed) placed = ApplyFilterParts(child, *on, t);
        if (!placed) kept.push_back(t);
      }
      rest = std::move(kept);
    }
    join->SetOnTerms(*on, rest);
  }
  return join;
}

std::unique_ptr<TQDBAO> BuildReference(TQDBTableReference& aRef, TQDBAOContext& aContext) {
  switch (aRef.TableType) {
    case attTable: {
      auto t = std::make_unique<TQDBAOTable>(aRef);
      t->Prepare(aContext);
      return t;
    }
    case attSubQuery: {
      auto s = std::make_unique<TQDBAOSubquery>(*aRef.SubQuery, aRef.Pseudonym);
      // Its columns are known only once it ran; a sub-query in FROM does
      // not depend on the row of its own block, so it runs now.
      s->Execute(aContext);
      return s;
    }
    case attJoinedTable: return BuildJoin(aRef, aContext);
  }
  return nullptr;
}

// The AND-terms of a condition that are column = column with one column on
// each side of a join: the pairs of column numbers (left, right).
void EqualityKeys(TQDBExprNode* aNode, const TQDBAO& aLeft, const TQDBAO& aRight,
                  std::vector<std::pair<int32_t, int32_t>>& aKeys, std::vector<TQDBExprNode*>* aUsed) {
  if (!aNode) return;
  if (aNode->Operator == doAND && !dynamic_cast<TQDBExprNodeComparison*>(aNode)) {
    for (auto& c : aNode->Children) EqualityKeys(c.get(), aLeft, aRight, aKeys, aUsed);
    return;
  }
  auto* cmp = dynamic_cast<TQDBExprNodeComparison*>(aNode);
  if (!cmp || cmp->Operator != doEQ || cmp->FQuantifier != qUNDEFINED || cmp->Children.size() != 2) return;
  auto* a = dynamic_cast<TQDBExprNodeField*>(cmp->Children[0].get());
  auto* b = dynamic_cast<TQDBExprNodeField*>(cmp->Children[1].get());
  if (!a || !b) return;
  // In t1, t1 AS x the name t1 means the first: the other side's stored
  // name does not count where one side knows the table by that name.
  auto one = [](const TQDBAO& ao, const TQDBAO& other, const TQDBExprNodeField* f) {
    if (!f->FTableName.empty() && !ao.KnowsTableAs(f->FTableName) && other.KnowsTableAs(f->FTableName)) return -1;
    std::vector<int32_t> v = ao.FindFields(f->FTableName, f->FFieldName);
    return v.size() == 1 ? v[0] : (v.empty() ? -1 : -2);
  };
  const int32_t al = one(aLeft, aRight, a), ar = one(aRight, aLeft, a), bl = one(aLeft, aRight, b),
                br = one(aRight, aLeft, b);
  auto raiseIfBoth = [](int32_t l, int32_t r, const TQDBExprNodeField* f) {
    if ((l >= 0 && r >= 0) || l == -2 || r == -2) {
      const std::string name = f->FTableName.empty() ? f->FFieldName : f->FTableName + "." + f->FFieldName;
      QDBRaise(10404, SQDBAmbiguousFieldReferenceTo, {name});
    }
  };
  if ((al >= 0 || ar >= 0) && (bl >= 0 || br >= 0)) {
    raiseIfBoth(al, ar, a);
    raiseIfBoth(bl, br, b);
  }
  std::pair<int32_t, int32_t> key;
  if (al >= 0 && br >= 0)
    key = {al, br};
  else if (bl >= 0 && ar >= 0)
    key = {bl, ar};
  else
    return;
  // A merge compares the keys in the order each side's index sorts them:
  // only columns of one kind (numbers, texts, dates and times, or one
  // type) sort alike. Any other equality stays a condition, evaluated with
  // the conversions of comparisons.
  const TQDBBaseFieldType lt = QDBAdvancedToBaseFieldType(aLeft.FieldLinks()[size_t(key.first)].FieldType);
  const TQDBBaseFieldType rt = QDBAdvancedToBaseFieldType(aRight.FieldLinks()[size_t(key.second)].FieldType);
  const bool alike = lt == rt || (QDBIsNumericFieldType(lt) && QDBIsNumericFieldType(rt)) ||
                     (QDBIsStringFieldType(lt) && QDBIsStringFieldType(rt)) ||
                     (QDBIsDateTimeFieldType(lt) && QDBIsDateTimeFieldType(rt));
  if (!alike || QDBIsBlobFieldType(lt) || QDBIsBlobFieldType(rt)) return;
  aKeys.push_back(key);
  if (aUsed) aUsed->push_back(aNode);
}

// Whether some node of a condition passes aTest.
template <class TTest>
bool AnyNode(const TQDBExprNode* aNode, const TTest& aTest) {
  if (aTest(aNode)) return true;
  for (const auto& c : aNode->Children)
    if (AnyNode(c.get(), aTest)) return true;
  return false;
}

// Whether every column a term names is exactly one column of this
// operator's, named by a table it knows under that name.
bool ReadableAt(const TQDBExprNode* aNode, const TQDBAO& aAO) {
  return !AnyNode(aNode, [&](const TQDBExprNode* n) {
    auto* f = dynamic_cast<const TQDBExprNodeField*>(n);
    return f && ((!f->FTableName.empty() && !aAO.KnowsTableAs(f->FTableName)) ||
                 aAO.FindFields(f->FTableName, f->FFieldName).size() != 1);
  });
}

// Whether a term may be placed below the top of a block at all: no
// aggregate and no sub-query (which needs the statement around it), and
// it is readable at the block's whole source. Anything else (an ambiguous
// name, a column of an enclosing query, the stored name of an aliased
// table, which may mean an enclosing query's table) is left to the filter
// at the top, which resolves it or raises.
bool CanBePlaced(const TQDBExprNode* aNode, const TQDBAO& aSource) {
  return !AnyNode(aNode,
                  [](const TQDBExprNode* n) {
                    return dynamic_cast<const TQDBExprNodeSubquery*>(n) ||
                           dynamic_cast<const TQDBExprNodeAggregated*>(n);
                  }) &&
         ReadableAt(aNode, aSource);
}

// Whether a term can go to a table's own cursor: it reads only that
// table's columns and no BLOB (a record condition reads the record
// buffer, where a BLOB is only a reference).
bool ReadsOnlyTable(const TQDBExprNode* aNode, const TQDBAOTable& aTable) {
  return ReadableAt(aNode, aTable) && !AnyNode(aNode, [&](const TQDBExprNode* n) {
    auto* f = dynamic_cast<const TQDBExprNodeField*>(n);
    if (!f) return false;
    const int32_t no = aTable.FindFields(f->FTableName, f->FFieldName)[0];
    return QDBIsBlobFieldType(QDBAdvancedToBaseFieldType(aTable.FieldLinks()[size_t(no)].FieldType));
  });
}

// Places one AND-term as low in the tree as its columns can be read: the
// children are offered it first (never below an outer join, whose added
// rows the term must see); a stored table takes it into its cursor's
// filter, an inner or cross join takes an equality between its two
// inputs as a join key, and any join takes a term over both inputs as its
// filter. False when no operator could take it.
bool ApplyFilterParts(TQDBAO* aAO, const TQDBExpression& aOwner, TQDBExprNode* aTerm) {
  if (auto* t = dynamic_cast<TQDBAOTable*>(aAO)) {
    if (!ReadsOnlyTable(aTerm, *t)) return false;
    t->PushFilter(aOwner, aTerm);
    return true;
  }
  auto* j = dynamic_cast<TQDBAOJoin*>(aAO);
  if (!j) return false;
  const bool outer = j->FJoinType != ajtInner && j->FJoinType != ajtCross;
  if (!outer) {
    if (ApplyFilterParts(j->LeftAO(), aOwner, aTerm) || ApplyFilterParts(j->RightAO(), aOwner, aTerm)) return true;
    std::vector<std::pair<int32_t, int32_t>> keys;
    EqualityKeys(aTerm, *j->LeftAO(), *j->RightAO(), keys);
    if (!keys.empty()) {
      j->TakeEqualityKeys(keys);
      return true;
    }
  }
  if (!ReadableAt(aTerm, *j)) return false;
  j->PushFilter(aOwner, aTerm);
  return true;
}

// A sub-query is parsed only when it runs, so the columns of the block
// around it that it may read are not known: every word of its text counts
// as one (a superset: its own columns, tables, keywords and functions are
// kept as well, which only reads more). False without its tokens.
bool CollectSubqueryNames(const TQDBExprNodeSubquery& aNode, const TQDBLexer* aLexer,
                          std::vector<std::string>& aNames) {
  if (!aLexer || aNode.FCommandNo < 0 || aNode.FCommandNo >= aLexer->NumCommands()) return false;
  const std::vector<TToken>& tokens = aLexer->GetCommands()[size_t(aNode.FCommandNo)].Tokens;
  if (aNode.FTokenNo < 0 || aNode.FEndTokenNo > int32_t(tokens.size()) || aNode.FTokenNo > aNode.FEndTokenNo)
    return false;
  for (int32_t i = aNode.FTokenNo; i < aNode.FEndTokenNo; ++i) {
    const TToken& t = tokens[size_t(i)];
    if (t.TokenType == tktString || t.TokenType == tktQuotedString || t.TokenType == tktBracketedString ||
        t.TokenType == tktReservedWord)
      aNames.push_back(QDBWideToAnsi(t.Text));
  }
  return true;
}

// The column names a block may read, for leaving unread columns out.
// False when it may read any column (*, table.*) or when a node is of a
// kind not known here to keep all its operands in Children: a column
// missed would read null.
bool CollectNames(const TQDBExprNode* aNode, const TQDBLexer* aLexer, std::vector<std::string>& aNames) {
  if (!aNode) return true;
  if (auto* q = dynamic_cast<const TQDBExprNodeSubquery*>(aNode)) return CollectSubqueryNames(*q, aLexer, aNames);
  if (auto* f = dynamic_cast<const TQDBExprNodeField*>(aNode)) {
    aNames.push_back(f->FFieldName);
    return true;
  }
  if (auto* c = dynamic_cast<const TQDBExprNodeCase*>(aNode)) {
    for (const auto* list : {&c->FWhenExpressions, &c->FResultExpressions, &c->FCoalesceNodes})
      for (const auto& n : *list)
        if (!CollectNames(n.get(), aLexer, aNames)) return false;
    if (!CollectNames(c->FElseResultExpression.get(), aLexer, aNames) ||
        !CollectNames(c->FInputExpression.get(), aLexer, aNames))
      return false;
  } else if (!dynamic_cast<const TQDBExprNodeConst*>(aNode) && !dynamic_cast<const TQDBExprNodeParam*>(aNode) &&
             !dynamic_cast<const TQDBExprNodeComparison*>(aNode) && !dynamic_cast<const TQDBExprNodeBoolean*>(aNode) &&
             !dynamic_cast<const TQDBExprNodeArithmetic*>(aNode) &&
             !dynamic_cast<const TQDBExprNodeAggregated*>(aNode) && !dynamic_cast<const TQDBExprNodeCast*>(aNode) &&
             !dynamic_cast<const TQDBExprNodeBlob*>(aNode) && !dynamic_cast<const TQDBExprNodeStringFunction*>(aNode) &&
             !dynamic_cast<const TQDBExprNodeDateFunction*>(aNode)) {
    return false;
  }
  for (const auto& c : aNode->Children)
    if (!CollectNames(c.get(), aLexer, aNames)) return false;
  return true;
}
bool CollectNames(const TQDBSQLExpr& aExpr, std::vector<std::string>& aNames) {
  return !aExpr.Expr || CollectNames(aExpr.Expr->Root(), aExpr.Expr->Lexer(), aNames);
}
bool CollectNames(const TQDBTableReference& aRef, std::vector<std::string>& aNames) {
  if (!CollectNames(aRef.SearchCondition, aNames)) return false;
  for (const std::string& u : aRef.UsingFields) aNames.push_back(u);
  if (aRef.NaturalJoin) return false;
  if (aRef.LeftTable && !CollectNames(*aRef.LeftTable, aNames)) return false;
  return !aRef.RightTable || CollectNames(*aRef.RightTable, aNames);
}
bool CollectNames(const TQDBSQLSelect& aSelect, std::vector<std::string>& aNames) {
  if (aSelect.AllFields) return false;
  for (const TQDBSelectListItem& i : aSelect.SelectList) {
    if (i.AllFields) return false;
    if (!i.FieldName.empty()) aNames.push_back(i.FieldName);
    if (!CollectNames(i.ValueExpr, aNames)) return false;
  }
  for (const auto& r : aSelect.FromTables)
    if (!CollectNames(*r, aNames)) return false;
  for (const TQDBSelectListItem& g : aSelect.GroupByFields.Items) {
    if (g.AllFields) return false;
    aNames.push_back(g.FieldName);
    if (!CollectNames(g.ValueExpr, aNames)) return false;
  }
  for (const TQDBSortSpecification& o : aSelect.OrderBySpecs) aNames.push_back(o.ColumnName);
  return CollectNames(aSelect.SearchCondition, aNames) && CollectNames(aSelect.HavingCondition, aNames);
}
void SkipUnnamedColumns(TQDBAO* aAO, const std::vector<std::string>& aNames) {
  if (!aAO || dynamic_cast<TQDBAOSubquery*>(aAO)) return;
  if (auto* t = dynamic_cast<TQDBAOTable*>(aAO)) {
    const auto& links = t->FieldLinks();
    t->FSkipColumn.assign(links.size(), false);
    for (size_t i = 0; i < links.size(); ++i)
      t->FSkipColumn[i] = std::none_of(aNames.begin(), aNames.end(),
                                       [&](const std::string& n) { return QDBSameName(n, links[i].FieldName); });
  }
  SkipUnnamedColumns(aAO->LeftAO(), aNames);
  SkipUnnamedColumns(aAO->RightAO(), aNames);
}

bool HasAggregate(const TQDBSQLSelect& aSelect) {
  for (const TQDBSelectListItem& i : aSelect.SelectList)
    if (i.IsExpression && i.ValueExpr.Expr && i.ValueExpr.Expr->IsAggregated()) return true;
  return false;
}

bool OnlyCountAll(const TQDBSQLSelect& aSelect) {
  bool any = false;
  for (const TQDBSelectListItem& i : aSelect.SelectList) {
    if (!i.IsExpression || !i.ValueExpr.Expr || !i.ValueExpr.Expr->IsAggregatedCountAll()) return false;
    any = true;
  }
  return any;
}

}  // namespace

std::unique_ptr<TQDBAO> QDBBuildSelectAO(TQDBSQLSelect& aSelect, TQDBAOContext& aContext) {
  if (!aSelect.HasInto() && aSelect.FromTables.empty()) QDBRaise(30144, SQDBSearchConditionIsNotApplicable);
  // Source: the FROM references joined left to right, as cross joins
  // that the equalities of WHERE between their inputs turn into
  // equi-joins below.
  std::unique_ptr<TQDBAO> source;
  for (auto& ref : aSelect.FromTables) {
    std::unique_ptr<TQDBAO> next = BuildReference(*ref, aContext);
    if (!source) {
      source = std::move(next);
      continue;
    }
    source = std::make_unique<TQDBAOJoin>(std::move(source), std::move(next), ajtCross, nullptr, false,
                                          std::vector<std::string>());
  }
  std::vector<std::string> names;
  if (CollectNames(aSelect, names)) SkipUnnamedColumns(source.get(), names);
  const bool grouping = aSelect.GroupByFields.ItemCount() > 0 || HasAggregate(aSelect) ||
                        aSelect.HavingCondition.IsAssigned();
  // WHERE: each AND-term goes where its columns can be read; the rest is
  // checked over the whole source.
  std::vector<TQDBExprNode*> rest;
  TQDBExpression* where = aSelect.SearchCondition.IsAssigned() ? aSelect.SearchCondition.Expr.get() : nullptr;
  if (where)
    for (TQDBExprNode* term : where->AndTerms())
      if (!CanBePlaced(term, *source) || !ApplyFilterParts(source.get(), *where, term)) rest.push_back(term);
  auto* table = dynamic_cast<TQDBAOTable*>(source.get());
  if (table && grouping && aSelect.GroupByFields.ItemCount() == 0 && rest.empty() &&
      !aSelect.HavingCondition.IsAssigned() && OnlyCountAll(aSelect))
    table->FCountOnly = true;
  if (!rest.empty()) source = std::make_unique<TQDBAOFilter>(std::move(source), TQDBExpression::ForTerms(*where, rest));
  std::unique_ptr<TQDBAO> top;
  if (grouping) {
    top = std::make_unique<TQDBAOGroupBy>(std::move(source), aSelect);
  } else {
    auto expr = std::make_unique<TQDBAOTableExpr>(std::move(source), aSelect);
    expr->FDistinct = aSelect.Distinct;
    top = std::move(expr);
  }
  if (aSelect.OrderBySpecsCount() > 0) top = std::make_unique<TQDBAOSort>(std::move(top), aSelect.OrderBySpecs);
  if (aSelect.TopRowCount >= 0 || aSelect.FirstRowNo > 1)
    top = std::make_unique<TQDBAOSQLTopRowCount>(std::move(top), aSelect.FirstRowNo, aSelect.TopRowCount);
  return top;
}

namespace {

std::unique_ptr<TQDBAO> BuildNode(TQDBQueryExprNode& aNode, TQDBAOContext& aContext) {
  if (aNode.NodeType == qetSelect) return QDBBuildSelectAO(*aNode.SelectCommand, aContext);
  auto left = BuildNode(*aNode.Left, aContext);
  auto right = BuildNode(*aNode.Right, aContext);
  const TQDBUnionType type =
      aNode.NodeType == qetUnion ? autUnion : aNode.NodeType == qetExcept ? autExcept : autIntersect;
  return std::make_unique<TQDBAOUnion>(std::move(left), std::move(right), type, aNode.All, aNode.Corresponding,
                                       aNode.CorrespondingFields);
}

void DescribeInto(const TQDBAO& aAO, int aDepth, std::string& aOut) {
  aOut += std::string(size_t(aDepth) * 2, ' ') + aAO.DescribeSelf() + "\n";
  if (aAO.LeftAO()) DescribeInto(*aAO.LeftAO(), aDepth + 1, aOut);
  if (aAO.RightAO()) DescribeInto(*aAO.RightAO(), aDepth + 1, aOut);
}

}  // namespace

std::unique_ptr<TQDBAO> QDBBuildAOTree(TQDBSQLUnion& aQuery, TQDBAOContext& aContext) {
  std::unique_ptr<TQDBAO> root = BuildNode(*aQuery.RootNode(), aContext);
  if (aQuery.OrderBySpecsCount() > 0) root = std::make_unique<TQDBAOSort>(std::move(root), aQuery.OrderBySpecs);
  return root;
}

std::string QDBDescribePlan(const TQDBAO& aRoot) {
  std::string out;
  DescribeInto(aRoot, 0, out);
  return out;
}
