// Joins: cross products, and inner and outer joins on equal keys with the
// rest of the ON condition checked for every candidate pair.
#include <algorithm>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBRelationalAlgebra.h"

TQDBAOJoin::TQDBAOJoin(std::unique_ptr<TQDBAO> aLeft, std::unique_ptr<TQDBAO> aRight, TQDBJoinType aJoinType,
                       TQDBExpression* aOnCondition, bool aNatural, const std::vector<std::string>& aUsing)
    : FJoinType(aJoinType), LOnCondition(aOnCondition) {
  FLeftAO = std::move(aLeft);
  FRightAO = std::move(aRight);
  const auto& l = FLeftAO->FieldLinks();
  const auto& r = FRightAO->FieldLinks();
  if (aNatural) {
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i].IsHidden) continue;
      for (size_t j = 0; j < r.size(); ++j)
        if (!r[j].IsHidden && QDBSameName(l[i].DisplayName, r[j].DisplayName)) {
          FKeys.push_back({int32_t(i), int32_t(j)});
          FHiddenRight.push_back(int32_t(j));
          break;
        }
    }
  }
  for (size_t k = 0; k < aUsing.size(); ++k) {
    const std::vector<int32_t> a = FLeftAO->FindFields("", aUsing[k]);
    const std::vector<int32_t> b = FRightAO->FindFields("", aUsing[k]);
    if (a.size() != 1)
      QDBRaise(10331, SQDBInvalidFieldForJoinOperation, {FLeftAO->FTableAlias, aUsing[k], int32_t(k), int32_t(a.size())});
    if (b.size() != 1)
      QDBRaise(10332, SQDBInvalidFieldForJoinOperation, {FRightAO->FTableAlias, aUsing[k], int32_t(k), int32_t(b.size())});
    FKeys.push_back({a[0], b[0]});
    FHiddenRight.push_back(b[0]);
  }
  BuildLinks();
  // A join with neither keys nor ON condition is a cross product.
  if (FJoinType == ajtInner && FKeys.empty() && !LOnCondition && !aNatural && aUsing.empty()) FJoinType = ajtCross;
}

void TQDBAOJoin::BuildLinks() {
  FFieldLinks = FLeftAO->FieldLinks();
  const size_t leftCount = FFieldLinks.size();
  for (const TQDBFieldLink& l : FRightAO->FieldLinks()) FFieldLinks.push_back(l);
  for (int32_t j : FHiddenRight) {
    FFieldLinks[leftCount + size_t(j)].IsHidden = true;
    FFieldLinks[leftCount + size_t(j)].IsMerged = true;
  }
}

void TQDBAOJoin::Execute(TQDBAOContext& aContext) {
  FLeftAO->Execute(aContext);
  FRightAO->Execute(aContext);
  BuildLinks();
  std::vector<TQDBAORow>& left = FLeftAO->Rows();
  std::vector<TQDBAORow>& right = FRightAO->Rows();
  const size_t lc = FLeftAO->FieldLinks().size(), rc = FRightAO->FieldLinks().size();
  FRows.clear();

  TQDBAORowSource pairSource(&FFieldLinks, aContext.OuterRow);
  if (LOnCondition) {
    try {
      LOnCondition->AssignRowSource(&pairSource);
    } catch (const EQDBException& e) {
      if (e.NativeError() == 30197) QDBRaise(20270, SQDBONConditionForJOINIsNotApplicable);
      throw;
    }
  }
  TQDBAORow pair(lc + rc);
  auto joinPair = [&](const TQDBAORow* a, const TQDBAORow* b) {
    for (size_t i = 0; i < lc; ++i) {
      if (a)
        pair[i] = a->at(i);
      else
        pair[i].SetNull(QDBAdvancedToBaseFieldType(FFieldLinks[i].FieldType));
    }
    for (size_t j = 0; j < rc; ++j) {
      if (b)
        pair[lc + j] = b->at(j);
      else
        pair[lc + j].SetNull(QDBAdvancedToBaseFieldType(FFieldLinks[lc + j].FieldType));
    }
    // The visible column of a NATURAL or USING pair carries the right
    // value on rows the left side does not have.
    if (!a && b)
      for (const auto& [li, rj] : FKeys)
        if (std::find(FHiddenRight.begin(), FHiddenRight.end(), rj) != FHiddenRight.end())
          pair[size_t(li)] = b->at(size_t(rj));
  };
  auto onHolds = [&]() {
    if (!LOnCondition) return true;
    pairSource.SetRow(&pair);
    return LOnCondition->GetTruth() == tvTrue;
  };

  // Right rows sorted on their keys, so that each left row finds its
  // partners by binary search; a null key never has partners.
  std::vector<size_t> order(right.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = j;
  auto keyLess = [&](const TQDBAORow& a, bool aLeftSide, const TQDBAORow& b, bool bLeftSide) {
    for (const auto& [li, rj] : FKeys) {
      const int c = QDBAOCompareValues(a[size_t(aLeftSide ? li : rj)], b[size_t(bLeftSide ? li : rj)]);
      if (c != 0) return c < 0;
    }
    return false;
  };
  if (!FKeys.empty())
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keyLess(right[a], false, right[b], false); });
  auto hasNullKey = [&](const TQDBAORow& r, bool aLeftSide) {
    for (const auto& [li, rj] : FKeys)
      if (r[size_t(aLeftSide ? li : rj)].IsNull()) return true;
    return false;
  };

  std::vector<bool> rightMatched(right.size(), false);
  for (const TQDBAORow& a : left) {
    bool matched = false;
    auto tryRight = [&](size_t j) {
      joinPair(&a, &right[j]);
      if (!onHolds()) return;
      matched = true;
      rightMatched[j] = true;
      FRows.push_back(pair);
    };
    if (FKeys.empty()) {
      for (size_t j = 0; j < right.size(); ++j) tryRight(j);
    } else if (!hasNullKey(a, true)) {
      auto lo = std::lower_bound(order.begin(), order.end(), 0,
                                 [&](size_t j, int) { return keyLess(right[j], false, a, true); });
      for (auto it = lo; it != order.end() && !keyLess(a, true, right[*it], false); ++it) tryRight(*it);
    }
    if (!matched && (FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter)) {
      joinPair(&a, nullptr);
      FRows.push_back(pair);
    }
  }
  if (FJoinType == ajtRightOuter || FJoinType == ajtFullOuter)
    for (size_t j = 0; j < right.size(); ++j)
      if (!rightMatched[j]) {
        joinPair(nullptr, &right[j]);
        FRows.push_back(pair);
      }
  left.clear();
  right.clear();
}

std::string TQDBAOJoin::DescribeSelf() const {
  static const char* const kNames[] = {"Cross join", "Inner join", "Left outer join", "Right outer join",
                                       "Full outer join"};
  std::string s = kNames[FJoinType];
  if (!FKeys.empty()) {
    s += " on ";
    for (size_t i = 0; i < FKeys.size(); ++i) {
      if (i) s += ", ";
      const TQDBFieldLink& a = FLeftAO->FieldLinks()[size_t(FKeys[i].first)];
      const TQDBFieldLink& b = FRightAO->FieldLinks()[size_t(FKeys[i].second)];
      s += a.TableName + "." + a.FieldName + " = " + b.TableName + "." + b.FieldName;
    }
  }
  if (LOnCondition) s += " with condition";
  return s;
}
