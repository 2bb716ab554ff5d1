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

void QDBAORemoveDuplicates(std::vector<TQDBAORow>& aRows, const std::vector<int32_t>& aColumns) {
  std::vector<size_t> order(aRows.size());
  std::iota(order.begin(), order.end(), size_t(0));
  auto cmp = [&](size_t a, size_t b) {
    for (int32_t c : aColumns) {
      const int r = QDBAOCompareValues(aRows[a][size_t(c)], aRows[b][size_t(c)]);
      if (r != 0) return r;
    }
    return 0;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cmp(a, b) < 0; });
  std::vector<bool> keep(aRows.size(), true);
  for (size_t i = 1; i < order.size(); ++i)
    if (cmp(order[i - 1], order[i]) == 0) keep[order[i]] = false;
  std::vector<TQDBAORow> out;
  for (size_t i = 0; i < aRows.size(); ++i)
    if (keep[i]) out.push_back(std::move(aRows[i]));
  aRows = std::move(out);
}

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
  FRows.clear();
  for (TQDBAORow& in : FLeftAO->Rows()) {
    source.SetRow(&in);
    TQDBAORow out(FFieldLinks.size());
    for (size_t i = 0; i < FFieldLinks.size(); ++i)
      out[i] = FItemExprs[i] ? FItemExprs[i]->GetValue(true) : in[size_t(FItemColumns[i])];
    FRows.push_back(std::move(out));
  }
  FLeftAO->Rows().clear();
  if (FDistinct) {
    std::vector<int32_t> all(FFieldLinks.size());
    std::iota(all.begin(), all.end(), 0);
    QDBAORemoveDuplicates(FRows, all);
  }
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
  const std::vector<TQDBFieldLink> inLinks = FLeftAO->FieldLinks();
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

  std::vector<TQDBAORow>& in = FLeftAO->Rows();
  // Each row's group key, then rows ordered by it (stable, so a group keeps
  // its input order).
  std::vector<TQDBAORow> keys(in.size());
  for (size_t r = 0; r < in.size(); ++r) {
    source.SetRow(&in[r]);
    for (const TGroupKey& k : FGroupKeys) keys[r].push_back(k.Expr ? k.Expr->GetValue(true) : in[r][size_t(k.FieldNo)]);
  }
  auto cmp = [&](size_t a, size_t b) {
    for (size_t i = 0; i < FGroupKeys.size(); ++i) {
      const int c = QDBAOCompareValues(keys[a][i], keys[b][i]);
      if (c != 0) return c;
    }
    return 0;
  };
  std::vector<size_t> order(in.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cmp(a, b) < 0; });

  auto* countOnly = dynamic_cast<TQDBAOTable*>(FLeftAO.get());
  const bool useCount = countOnly && countOnly->FCountOnly;
  FRows.clear();
  auto emitGroup = [&](size_t aBegin, size_t aEnd) {
    for (TQDBExpression* e : FItemExprs)
      if (e && e->IsAggregated()) e->Init();
    if (having && having->IsAggregated()) having->Init();
    for (size_t i = aBegin; i < aEnd; ++i) {
      source.SetRow(&in[order[i]]);
      havingSource.SetRow(&in[order[i]]);
      for (TQDBExpression* e : FItemExprs)
        if (e && e->IsAggregated()) e->Accumulate();
      if (having && having->IsAggregated()) having->Accumulate();
    }
    if (useCount)
      for (TQDBExpression* e : FItemExprs)
        if (e) e->SetCountAll(countOnly->FStoredCount);
    // Columns outside aggregates read the group's first row.
    const TQDBAORow* first = aBegin < aEnd ? &in[order[aBegin]] : nullptr;
    source.SetRow(first);
    havingSource.SetRow(first);
    TQDBAORow out(FFieldLinks.size());
    for (size_t i = 0; i < FFieldLinks.size(); ++i) {
      if (FItemExprs[i])
        out[i] = FItemExprs[i]->GetValue(true);
      else if (first)
        out[i] = (*first)[size_t(FItemColumns[i])];
      else
        out[i].SetNull(QDBAdvancedToBaseFieldType(FFieldLinks[i].FieldType));
    }
    if (having) {
      outSource.SetRow(&out);
      if (having->GetTruth() != tvTrue) return;
    }
    FRows.push_back(std::move(out));
  };
  if (FGroupKeys.empty()) {
    emitGroup(0, in.size());
  } else {
    size_t begin = 0;
    for (size_t i = 1; i <= order.size(); ++i)
      if (i == order.size() || cmp(order[begin], order[i]) != 0) {
        emitGroup(begin, i);
        begin = i;
      }
  }
  in.clear();
  if (LSelect.Distinct) {
    std::vector<int32_t> all(FFieldLinks.size());
    std::iota(all.begin(), all.end(), 0);
    QDBAORemoveDuplicates(FRows, all);
  }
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
