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

  // The smaller input of an inner or full join is the outer one: the
  // larger is sorted on its keys once, and each outer row finds its
  // partners there by binary search; a null key never has partners. The
  // output columns stay left then right whichever side is outer.
  const bool swapped = (FJoinType == ajtInner || FJoinType == ajtFullOuter) && right.size() < left.size();
  FOuterIsRight = swapped;
  std::vector<TQDBAORow>& outer = swapped ? right : left;
  std::vector<TQDBAORow>& inner = swapped ? left : right;
  auto keyOf = [&](const TQDBAORow& aRow, bool aLeftSide, size_t k) -> const TQDBVariant& {
    return aRow[size_t(aLeftSide ? FKeys[k].first : FKeys[k].second)];
  };
  auto keyLess = [&](const TQDBAORow& a, bool aLeftSide, const TQDBAORow& b, bool bLeftSide) {
    for (size_t k = 0; k < FKeys.size(); ++k) {
      const int c = QDBAOCompareValues(keyOf(a, aLeftSide, k), keyOf(b, bLeftSide, k));
      if (c != 0) return c < 0;
    }
    return false;
  };
  auto hasNullKey = [&](const TQDBAORow& r, bool aLeftSide) {
    for (size_t k = 0; k < FKeys.size(); ++k)
      if (keyOf(r, aLeftSide, k).IsNull()) return true;
    return false;
  };
  const bool outerLeft = !swapped, innerLeft = swapped;
  std::vector<size_t> order(inner.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = j;
  if (!FKeys.empty())
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keyLess(inner[a], innerLeft, inner[b], innerLeft); });

  // Rows without partners: those of the preserved sides of an outer join.
  const bool keepOuter = FJoinType == ajtFullOuter || (outerLeft && FJoinType == ajtLeftOuter);
  const bool keepInner = FJoinType == ajtFullOuter || (!innerLeft && FJoinType == ajtRightOuter);
  std::vector<bool> innerMatched(inner.size(), false);
  for (const TQDBAORow& o : outer) {
    bool matched = false;
    auto tryInner = [&](size_t j) {
      if (swapped)
        joinPair(&inner[j], &o);
      else
        joinPair(&o, &inner[j]);
      if (!onHolds()) return;
      matched = true;
      innerMatched[j] = true;
      FRows.push_back(pair);
    };
    if (FKeys.empty()) {
      for (size_t j = 0; j < inner.size(); ++j) tryInner(j);
    } else if (!hasNullKey(o, outerLeft)) {
      auto lo = std::lower_bound(order.begin(), order.end(), 0,
                                 [&](size_t j, int) { return keyLess(inner[j], innerLeft, o, outerLeft); });
      for (auto it = lo; it != order.end() && !keyLess(o, outerLeft, inner[*it], innerLeft); ++it) tryInner(*it);
    }
    if (!matched && keepOuter) {
      if (swapped)
        joinPair(nullptr, &o);
      else
        joinPair(&o, nullptr);
      FRows.push_back(pair);
    }
  }
  if (keepInner)
    for (size_t j = 0; j < inner.size(); ++j)
      if (!innerMatched[j]) {
        if (swapped)
          joinPair(&inner[j], nullptr);
        else
          joinPair(nullptr, &inner[j]);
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
  if (FOuterIsRight) s += " (right input outer)";
  return s;
}
