// The select list of a block: plain projection with DISTINCT, and grouping
// with aggregates and HAVING.
#include <algorithm>
#include <numeric>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"
#include "QDBRelationalAlgebra.h"

namespace {

// Copies the rows of aFrom into aTo once for each combination of values,
// reading them along an index over the columns: equal rows come together
// and every row but the first of a run is skipped (two-valued: nulls are
// equal; texts case-sensitive). A BLOB column cannot be indexed: rows
// whose other columns are equal are told apart in memory, one run of them
// at a time.
void CopyDistinct(TQDBAOResultTable& aFrom, TQDBAOResultTable& aTo) {
  std::vector<TQDBAOSortKey> order;
  std::vector<size_t> blobs;
  const TQDBFieldDefs& defs = aFrom.FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    if (QDBIsBlobFieldType(defs[i].BaseFieldType))
      blobs.push_back(size_t(i));
    else
      order.push_back({i, false});
  }
  auto equalOn = [](const TQDBAORow& a, const TQDBAORow& b, const std::vector<TQDBAOSortKey>& aColumns) {
    for (const TQDBAOSortKey& k : aColumns)
      if (QDBAOCompareValues(a[size_t(k.FieldNo)], b[size_t(k.FieldNo)]) != 0) return false;
    return true;
  };
  auto sameBlobs = [&](const TQDBAORow& a, const TQDBAORow& b) {
    for (size_t i : blobs)
      if (QDBAOCompareValues(a[i], b[i]) != 0) return false;
    return true;
  };
  std::unique_ptr<TQDBAORowReader> in = aFrom.Open(order);
  std::vector<TQDBAORow> run;  // the distinct rows of the current run
  while (in->Next()) {
    const TQDBAORow& r = in->Row();
    if (!run.empty() && !equalOn(r, run.front(), order)) run.clear();
    if (std::any_of(run.begin(), run.end(), [&](const TQDBAORow& k) { return sameBlobs(r, k); })) continue;
    aTo.Append(r);
    // Without BLOB columns a run is one row.
    if (blobs.empty()) run.clear();
    run.push_back(r);
  }
}

}  // namespace

namespace {

std::string ExprName() {
  uint8_t g[16];
  QDBCreateGUID(g);
  return "Expr" + QDBGUIDToString(g);
}

// The output columns of a select list over aSource: for each, the input
// column it copies or -1 with the expression computing it.
void ResolveSelectList(TQDBSQLSelect& aSelect, const TQDBAO& aSource, std::vector<TQDBFieldLink>& aLinks,
                       std::vector<int32_t>& aColumns, std::vector<TQDBExpression*>& aExprs) {
  const auto& in = aSource.FieldLinks();
  auto addColumn = [&](int32_t aNo, const std::string& aAlias) {
    TQDBFieldLink l = in[size_t(aNo)];
    l.IsHidden = false;
    l.IsMerged = false;
    if (!aAlias.empty()) l.DisplayName = aAlias;
    aLinks.push_back(std::move(l));
    aColumns.push_back(aNo);
    aExprs.push_back(nullptr);
  };
  // A lone * is no item of the list.
  if (aSelect.AllFields && aSelect.SelectList.empty())
    for (size_t i = 0; i < in.size(); ++i)
      if (!in[i].IsHidden) addColumn(int32_t(i), "");
  for (TQDBSelectListItem& item : aSelect.SelectList) {
    if (item.AllFields || (aSelect.AllFields && !item.IsExpression && item.FieldName.empty())) {
      bool any = false;
      for (size_t i = 0; i < in.size(); ++i) {
        if (in[i].IsHidden) continue;
        if (!item.TableName.empty() && !QDBSameName(item.TableName, in[i].TableName) &&
            !QDBSameName(item.TableName, in[i].BaseTableName))
          continue;
        addColumn(int32_t(i), "");
        any = true;
      }
      if (!any && !item.TableName.empty()) QDBRaise(10305, SQDBCannotFindField, {item.TableName + ".*"});
      continue;
    }
    if (!item.IsExpression) {
      addColumn(aSource.FieldNoOf(item.TableName, item.FieldName), item.Pseudonym);
      continue;
    }
    TQDBExpression* e = item.ValueExpr.Expr.get();
    TQDBFieldLink l;
    l.DisplayName = item.Pseudonym.empty() ? ExprName() : item.Pseudonym;
    l.FieldName = l.DisplayName;
    // An expression's type follows from the columns it reads, which it
    // knows once bound (SUM of a float column is a float), so it is bound
    // to the input columns to be typed; Execute binds it again to the rows
    // it runs over. A reference that binds only there (to an outer query)
    // leaves its part of the type unknown, as before.
    TQDBAORowSource typing(&in, nullptr);
    try {
      e->AssignRowSource(&typing);
    } catch (const EQDBException&) {
    }
    l.FieldType = e->GetDataType();
    l.FieldSize = e->GetDataSize();
    e->AssignRowSource(nullptr);
    aLinks.push_back(std::move(l));
    aColumns.push_back(-1);
    aExprs.push_back(e);
  }
}

void Bind(TQDBExpression* aExpr, TQDBRowSource* aSource) {
  aExpr->AssignRowSource(aSource);
}

}  // namespace

// ---------------------------------------------------------------------------
// Projection

TQDBAOTableExpr::TQDBAOTableExpr(std::unique_ptr<TQDBAO> aSource, TQDBSQLSelect& aSelect) {
  ResolveSelectList(aSelect, *aSource, FFieldLinks, FItemColumns, FItemExprs);
  // ORDER BY may name a source column the list leaves out: it is carried
  // along hidden (not with DISTINCT, whose rows it would split).
  if (!aSelect.Distinct)
    for (const TQDBSortSpecification& o : aSelect.OrderBySpecs) {
      if (QDBAOOrderPosition(o.ColumnName) != 0 || !FindFields(o.TableName, o.ColumnName).empty()) continue;
      const std::vector<int32_t> found = aSource->FindFields(o.TableName, o.ColumnName);
      if (found.size() != 1) continue;
      TQDBFieldLink l = aSource->FieldLinks()[size_t(found[0])];
      l.IsHidden = true;
      FFieldLinks.push_back(std::move(l));
      FItemColumns.push_back(found[0]);
      FItemExprs.push_back(nullptr);
    }
  FLeftAO = std::move(aSource);
}

void TQDBAOTableExpr::Execute(TQDBAOContext& aContext) {
  FLeftAO->Execute(aContext);
  const std::vector<TQDBFieldLink> inLinks = FLeftAO->FieldLinks();
  TQDBAORowSource source(&inLinks, aContext.OuterRow);
  for (TQDBExpression* e : FItemExprs)
    if (e) Bind(e, &source);
  NewResult(aContext);
  // With DISTINCT every row goes to a scratch table first, whose index
  // brings equal rows together.
  std::unique_ptr<TQDBAOResultTable> all;
  if (FDistinct) all = std::make_unique<TQDBAOResultTable>(FFieldLinks, aContext, true);
  TQDBAOResultTable& target = FDistinct ? *all : *FResult;
  std::unique_ptr<TQDBAORowReader> in = FLeftAO->OpenRows(aContext, {});
  TQDBAORow out(FFieldLinks.size());
  while (in->Next()) {
    const TQDBAORow& row = in->Row();
    source.SetRow(&row);
    for (size_t i = 0; i < FFieldLinks.size(); ++i)
      out[i] = FItemExprs[i] ? FItemExprs[i]->GetValue(true) : row[size_t(FItemColumns[i])];
    target.Append(out);
  }
  in.reset();
  if (FDistinct) CopyDistinct(*all, *FResult);
}

std::string TQDBAOTableExpr::DescribeSelf() const {
  std::string s = FDistinct ? "Select distinct " : "Select ";
  for (size_t i = 0; i < FFieldLinks.size(); ++i) {
    if (i) s += ", ";
    s += FItemExprs[i] ? std::string("expression AS ") + FFieldLinks[i].DisplayName : FFieldLinks[i].DisplayName;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Grouping

TQDBAOGroupBy::TQDBAOGroupBy(std::unique_ptr<TQDBAO> aSource, TQDBSQLSelect& aSelect) : LSelect(aSelect) {
  ResolveSelectList(aSelect, *aSource, FFieldLinks, FItemColumns, FItemExprs);
  for (const TQDBSelectListItem& g : aSelect.GroupByFields.Items) {
    TGroupKey key;
    const std::vector<int32_t> found = aSource->FindFields(g.TableName, g.FieldName);
    if (found.size() == 1) {
      key.FieldNo = found[0];
    } else if (found.empty() && g.TableName.empty()) {
      // GROUP BY may name the alias of a select-list expression.
      for (const TQDBSelectListItem& item : aSelect.SelectList)
        if (item.IsExpression && QDBSameName(item.Pseudonym, g.FieldName)) key.Expr = item.ValueExpr.Expr.get();
      if (!key.Expr) QDBRaise(10305, SQDBCannotFindField, {g.FieldName});
    } else {
      aSource->FieldNoOf(g.TableName, g.FieldName);  // raises the right error
    }
    FGroupKeys.push_back(key);
  }
  FLeftAO = std::move(aSource);
}

void TQDBAOGroupBy::Execute(TQDBAOContext& aContext) {
  FLeftAO->Execute(aContext);
  std::vector<TQDBFieldLink> inLinks = FLeftAO->FieldLinks();
  const size_t inCount = inLinks.size();
  TQDBAORowSource source(&inLinks, aContext.OuterRow);
  // HAVING reads the input columns first, then the output names.
  TQDBAORowSource outSource(&FFieldLinks, aContext.OuterRow);
  TQDBAORowSource havingSource(&inLinks, &outSource);
  for (TQDBExpression* e : FItemExprs)
    if (e) Bind(e, &source);
  for (TGroupKey& k : FGroupKeys)
    if (k.Expr) Bind(k.Expr, &source);
  TQDBExpression* having = LSelect.HavingCondition.Expr.get();
  if (having) {
    try {
      Bind(having, &havingSource);
    } catch (const EQDBException& e) {
      if (e.NativeError() == 30197) QDBRaise(20244, SQDBHavingConditionIsNotApplicable);
      throw;
    }
  }

  // The input is read along an index over the group columns. A group
  // column computed by an expression is computed first, into a scratch
  // table of the input's columns and the computed ones.
  std::vector<TQDBAOSortKey> order;
  std::unique_ptr<TQDBAOResultTable> keyed;
  bool computed = false;
  for (const TGroupKey& k : FGroupKeys) computed = computed || k.Expr;
  std::vector<int32_t> keyColumns;
  if (computed) {
    std::vector<TQDBFieldLink> links = inLinks;
    for (const TGroupKey& k : FGroupKeys) {
      if (!k.Expr) {
        keyColumns.push_back(k.FieldNo);
        continue;
      }
      TQDBFieldLink l;
      l.IsHidden = true;
      l.FieldType = k.Expr->GetDataType();
      l.FieldSize = k.Expr->GetDataSize();
      keyColumns.push_back(int32_t(links.size()));
      links.push_back(std::move(l));
    }
    keyed = std::make_unique<TQDBAOResultTable>(links, aContext, true);
    std::unique_ptr<TQDBAORowReader> in = FLeftAO->OpenRows(aContext, {});
    TQDBAORow row;
    while (in->Next()) {
      row = in->Row();
      source.SetRow(&row);
      row.resize(links.size());
      for (size_t i = 0; i < FGroupKeys.size(); ++i)
        if (FGroupKeys[i].Expr) row[size_t(keyColumns[i])] = FGroupKeys[i].Expr->GetValue(true);
      keyed->Append(row);
    }
  } else {
    for (const TGroupKey& k : FGroupKeys) keyColumns.push_back(k.FieldNo);
  }
  for (int32_t c : keyColumns) order.push_back({c, false});

  auto* countOnly = dynamic_cast<TQDBAOTable*>(FLeftAO.get());
  const bool useCount = countOnly && countOnly->FCountOnly;
  NewResult(aContext);
  std::unique_ptr<TQDBAOResultTable> all;
  if (LSelect.Distinct) all = std::make_unique<TQDBAOResultTable>(FFieldLinks, aContext, true);
  TQDBAOResultTable& target = LSelect.Distinct ? *all : *FResult;

  auto beginGroup = [&]() {
    for (TQDBExpression* e : FItemExprs)
      if (e && e->IsAggregated()) e->Init();
    if (having && having->IsAggregated()) having->Init();
  };
  TQDBAORow first, out(FFieldLinks.size());
  // Columns outside aggregates read the group's first row.
  auto endGroup = [&](const TQDBAORow* aFirst) {
    if (useCount)
      for (TQDBExpression* e : FItemExprs)
        if (e) e->SetCountAll(countOnly->FStoredCount);
    source.SetRow(aFirst);
    havingSource.SetRow(aFirst);
    for (size_t i = 0; i < FFieldLinks.size(); ++i) {
      if (FItemExprs[i])
        out[i] = FItemExprs[i]->GetValue(true);
      else if (aFirst)
        out[i] = (*aFirst)[size_t(FItemColumns[i])];
      else
        out[i].SetNull(QDBAdvancedToBaseFieldType(FFieldLinks[i].FieldType));
    }
    if (having) {
      outSource.SetRow(&out);
      if (having->GetTruth() != tvTrue) return;
    }
    target.Append(out);
  };
  // Two nulls count as equal; values that cannot be compared end the
  // query with 10340.
  auto sameGroup = [&](const TQDBAORow& a, const TQDBAORow& b) {
    for (int32_t c : keyColumns) {
      int r;
      try {
        r = QDBAOCompareValues(a[size_t(c)], b[size_t(c)]);
      } catch (const std::exception& e) {
        const std::string name = size_t(c) < inCount ? inLinks[size_t(c)].DisplayName : "expression";
        QDBRaise(10340, SQDBCannotCompareValuesForFields, {name, name, std::string(e.what())});
      }
      if (r != 0) return false;
    }
    return true;
  };

  bool started = false;
  if (!useCount) {
    std::unique_ptr<TQDBAORowReader> in = keyed ? keyed->Open(order) : FLeftAO->OpenRows(aContext, order);
    while (in->Next()) {
      const TQDBAORow& row = in->Row();
      if (started && !sameGroup(row, first)) {
        endGroup(&first);
        started = false;
      }
      if (!started) {
        beginGroup();
        first = row;
        started = true;
      }
      source.SetRow(&row);
      havingSource.SetRow(&row);
      for (TQDBExpression* e : FItemExprs)
        if (e && e->IsAggregated()) e->Accumulate();
      if (having && having->IsAggregated()) having->Accumulate();
    }
  }
  if (started) {
    endGroup(&first);
  } else if (FGroupKeys.empty()) {
    // Without GROUP BY there is exactly one group, also of no rows.
    beginGroup();
    endGroup(nullptr);
  }
  if (LSelect.Distinct) CopyDistinct(*all, *FResult);
}

std::string TQDBAOGroupBy::DescribeSelf() const {
  std::string s = FGroupKeys.empty() ? "Aggregate" : "Group by ";
  for (size_t i = 0; i < FGroupKeys.size(); ++i) {
    if (i) s += ", ";
    s += FGroupKeys[i].Expr ? "expression" : FLeftAO->FieldLinks()[size_t(FGroupKeys[i].FieldNo)].DisplayName;
  }
  if (LSelect.HavingCondition.IsAssigned()) s += " having " + LSelect.HavingCondition.Text;
  return s;
}
