// Joins: cross products, and inner and outer joins on equal keys with the
// rest of the ON condition checked for every candidate pair.
#include <algorithm>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBRelationalAlgebra.h"

// Joins two executed inputs into a result table. The constructor, TakeEqualityKeys, SetOnTerms and
// PushFilter collect equal-key column pairs, the rest of the ON condition and a filter, and all of
// that has to be in place before Execute. Execute runs both inputs, picks an outer and an inner
// one, and either merges them along their keys or, without keys, tries every pair. Each candidate
// goes through one shared pair row, which both conditions read through the row source. Inner rows
// that found partners are remembered by number, so that a last pass can add the others for an
// outer join.
TQDBAOJoin::TQDBAOJoin(std::unique_ptr<TQDBAO> aLeft, std::unique_ptr<TQDBAO> aRight, TQDBJoinType aJoinType,
                       TQDBExpression* aOnCondition, bool aNatural, const std::vector<std::string>& aUsing)
    : FJoinType(aJoinType), LOnCondition(aOnCondition) {
  FLeftAO = std::move(aLeft);
  FRightAO = std::move(aRight);
  const auto& l = FLeftAO->FieldLinks();
  const auto& r = FRightAO->FieldLinks();
  if (aNatural) {
    for (size_t i = 0; i < l.size(); ++i) {
      // Hidden columns take no part in name matching, so a column already merged away by a nested
      // join is not paired again.
      if (l[i].IsHidden) continue;
      for (size_t j = 0; j < r.size(); ++j)
        if (!r[j].IsHidden && QDBSameName(l[i].DisplayName, r[j].DisplayName)) {
          // With left columns (ID, Name) and right columns (Name, City) this adds the key {1, 0}
          // and hides right column 0.
          FKeys.push_back({int32_t(i), int32_t(j)});
          FHiddenRight.push_back(int32_t(j));
          break;
        }
    }
  }
  for (size_t k = 0; k < aUsing.size(); ++k) {
    const std::vector<int32_t> a = FLeftAO->FindFields("", aUsing[k]);
    const std::vector<int32_t> b = FRightAO->FindFields("", aUsing[k]);
    // Exactly one match is required: zero means the name is missing on this side, more than one
    // that it is ambiguous. The count goes into the error.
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
  // Starts again from the left input's links, so calling this a second time does not double the
  // columns.
  FFieldLinks = FLeftAO->FieldLinks();
  const size_t leftCount = FFieldLinks.size();
  for (const TQDBFieldLink& l : FRightAO->FieldLinks()) FFieldLinks.push_back(l);
  for (int32_t j : FHiddenRight) {
    // FHiddenRight counts within the right input. With 3 left columns, right column 1 is output
    // column 4.
    FFieldLinks[leftCount + size_t(j)].IsHidden = true;
    FFieldLinks[leftCount + size_t(j)].IsMerged = true;
  }
}

// Each number counts within its own input, not within the joined row. The pairs are added to those
// from NATURAL or USING, but their right columns stay visible.
void TQDBAOJoin::TakeEqualityKeys(const std::vector<std::pair<int32_t, int32_t>>& aKeys) {
  const int32_t lc = FLeftAO->FieldCount(), rc = FRightAO->FieldCount();
  for (const auto& [l, r] : aKeys) {
    if (l < 0 || l >= lc || r < 0 || r >= rc)
      QDBRaise(10334, SQDBBothJoinFieldsAreFromTheSame,
               {l >= 0 && l < lc ? FLeftAO->FieldLinks()[size_t(l)].FieldName : std::string(),
                r >= 0 && r < rc ? FRightAO->FieldLinks()[size_t(r)].FieldName : std::string(), l, r});
    FKeys.push_back({l, r});
  }
  // Only inner and full joins may swap their inputs in Execute, so a cross join that gains keys
  // has to change its type to profit from that.
  if (!FKeys.empty() && FJoinType == ajtCross) FJoinType = ajtInner;
}

void TQDBAOJoin::SetOnTerms(const TQDBExpression& aOwner, const std::vector<TQDBExprNode*>& aTerms) {
  FOnRest = aTerms.empty() ? nullptr : TQDBExpression::ForTerms(aOwner, aTerms);
  // LOnCondition now points into FOnRest, replacing the expression given to the constructor; with
  // no terms left it becomes null and every candidate pair holds.
  LOnCondition = FOnRest.get();
  if (FJoinType == ajtInner && FKeys.empty() && !LOnCondition && FHiddenRight.empty()) FJoinType = ajtCross;
}

void TQDBAOJoin::PushFilter(const TQDBExpression& aOwner, TQDBExprNode* aTerm) {
  FFilterTerms.push_back(aTerm);
  // The filter is rebuilt from all terms pushed so far, so a later call narrows it rather than
  // replacing it.
  FFilter = TQDBExpression::ForTerms(aOwner, FFilterTerms);
}

namespace {

// Which rows of the inner input found a partner, by their number in the
// order they are read: a bit per row.
class TMatchedRows {
public:
  void Set(int64_t aNo) {
    // Grows on demand, as the number of inner rows is not needed beforehand. Get treats numbers
    // past the end as unmatched.
    if (size_t(aNo) >= FBits.size()) FBits.resize(size_t(aNo) + 1, false);
    FBits[size_t(aNo)] = true;
  }
  bool Get(int64_t aNo) const { return size_t(aNo) < FBits.size() && FBits[size_t(aNo)]; }

private:
  std::vector<bool> FBits;
};

}  // namespace

void TQDBAOJoin::Execute(TQDBAOContext& aContext) {
  FLeftAO->Execute(aContext);
  FRightAO->Execute(aContext);
  // The links are taken again now that both inputs have run, before the result table is made from
  // them.
  BuildLinks();
  const size_t lc = FLeftAO->FieldLinks().size(), rc = FRightAO->FieldLinks().size();
  TQDBAOResultTable& out = NewResult(aContext);

  TQDBAORowSource pairSource(&FFieldLinks, aContext.OuterRow);
  // A column that binds nowhere makes the condition inapplicable.
  auto bind = [&](TQDBExpression* aCondition, int32_t aCode, const char* aText) {
    if (!aCondition) return;
    try {
      aCondition->AssignRowSource(&pairSource);
    } catch (const EQDBException& e) {
      // Only this error code is translated to the join's own message; other errors pass through
      // unchanged.
      if (e.NativeError() == 30197) QDBRaise(aCode, aText);
      throw;
    }
  };
  bind(LOnCondition, 20270, SQDBONConditionForJOINIsNotApplicable);
  bind(FFilter.get(), 30144, SQDBSearchConditionIsNotApplicable);
  TQDBAORow pair(lc + rc);
  // A null pointer stands for the side without a partner, whose columns become nulls of their own
  // types. Every column is written on each call, because the same row is reused for all pairs.
  auto joinPair = [&](const TQDBAORow* a, const TQDBAORow* b) {
    for (size_t i = 0; i < lc; ++i) {
      if (a)
        pair[i] = (*a)[i];
      else
        pair[i].SetNull(QDBAdvancedToBaseFieldType(FFieldLinks[i].FieldType));
    }
    for (size_t j = 0; j < rc; ++j) {
      if (b)
        pair[lc + j] = (*b)[j];
      else
        pair[lc + j].SetNull(QDBAdvancedToBaseFieldType(FFieldLinks[lc + j].FieldType));
    }
    // The visible column of a NATURAL or USING pair carries the right
    // value on rows the left side does not have.
    if (!a && b)
      for (const auto& [li, rj] : FKeys)
        if (std::find(FHiddenRight.begin(), FHiddenRight.end(), rj) != FHiddenRight.end())
          pair[size_t(li)] = (*b)[size_t(rj)];
    pairSource.SetRow(&pair);
  };
  // An unknown result, such as a comparison with null, counts as no match, just like false.
  auto onHolds = [&]() { return !LOnCondition || LOnCondition->GetTruth() == tvTrue; };
  auto emit = [&]() {
    // The filter runs after matching is decided. A pair it drops has still matched, so its rows do
    // not come back padded with nulls.
    if (FFilter && FFilter->GetTruth() != tvTrue) return;
    out.Append(pair);
  };

  // The smaller input of an inner or full join is the outer one: the
  // other's rows of one key are replayed for every outer row of that key.
  // The output columns stay left then right whichever side is outer.
  const bool swapped = (FJoinType == ajtInner || FJoinType == ajtFullOuter) &&
                       FRightAO->RecordCount() < FLeftAO->RecordCount();
  FOuterIsRight = swapped;
  TQDBAO& outerAO = swapped ? *FRightAO : *FLeftAO;
  TQDBAO& innerAO = swapped ? *FLeftAO : *FRightAO;
  // Rows without partners: those of the preserved sides of an outer join.
  const bool keepLeft = FJoinType == ajtFullOuter || FJoinType == ajtLeftOuter;
  const bool keepRight = FJoinType == ajtFullOuter || FJoinType == ajtRightOuter;
  const bool keepOuter = swapped ? keepRight : keepLeft;
  const bool keepInner = swapped ? keepLeft : keepRight;
  auto pairOf = [&](const TQDBAORow* o, const TQDBAORow* i) {
    if (swapped)
      joinPair(i, o);
    else
      joinPair(o, i);
  };
  // Entry k of both orders belongs to FKeys[k], which compareKeys relies on. For the key {2, 0}
  // with swapped inputs, the outer side sorts by right column 0 and the inner side by left column
  // 2.
  std::vector<TQDBAOSortKey> outerOrder, innerOrder;
  for (const auto& [l, r] : FKeys) {
    outerOrder.push_back({swapped ? r : l, false});
    innerOrder.push_back({swapped ? l : r, false});
  }
  // Values that cannot be compared end the join with 10328.
  auto compareKeys = [&](const TQDBAORow& o, const TQDBAORow& i) {
    for (size_t k = 0; k < outerOrder.size(); ++k) {
      int c;
      try {
        c = QDBAOCompareValues(o[size_t(outerOrder[k].FieldNo)], i[size_t(innerOrder[k].FieldNo)]);
      } catch (const EConvertError& e) {
        // Looked up through FKeys, so the message names the left field first even when the inputs
        // are swapped.
        const TQDBFieldLink& a = FLeftAO->FieldLinks()[size_t(FKeys[k].first)];
        const TQDBFieldLink& b = FRightAO->FieldLinks()[size_t(FKeys[k].second)];
        QDBRaise(10328, SQDBCannotCompareValuesForFields,
                 {a.TableName + "." + a.FieldName, b.TableName + "." + b.FieldName, std::string(e.what())});
      }
      if (c != 0) return c;
    }
    return 0;
  };
  auto sameOuterKey = [&](const TQDBAORow& a, const TQDBAORow& b) {
    for (const TQDBAOSortKey& k : outerOrder)
      if (QDBAOCompareValues(a[size_t(k.FieldNo)], b[size_t(k.FieldNo)]) != 0) return false;
    return true;
  };
  auto hasNullKey = [&](const TQDBAORow& r, const std::vector<TQDBAOSortKey>& aKeys) {
    for (const TQDBAOSortKey& k : aKeys)
      if (r[size_t(k.FieldNo)].IsNull()) return true;
    return false;
  };

  TMatchedRows innerMatched;
  // Declared outside the block because the last pass reads it again, while the outer reader closes
  // with the block.
  std::unique_ptr<TQDBAORowReader> inner;
  {
    std::unique_ptr<TQDBAORowReader> o = outerAO.OpenRows(aContext, outerOrder);
    inner = innerAO.OpenRows(aContext, innerOrder);
    if (FKeys.empty()) {
      // Every pair is a candidate.
      while (o->Next()) {
        bool matched = false;
        inner->Rewind();
        for (int64_t no = 0; inner->Next(); ++no) {
          pairOf(&o->Row(), &inner->Row());
          if (!onHolds()) continue;
          matched = true;
          innerMatched.Set(no);
          emit();
        }
        if (!matched && keepOuter) {
          pairOf(&o->Row(), nullptr);
          emit();
        }
      }
    } else {
      // Merge: both inputs along their keys, nulls first; a null key
      // never has partners.
      bool haveO = o->Next(), haveI = inner->Next();
      // Must step with every inner->Next(), including skipped rows, since the last pass counts
      // from zero in the same order.
      int64_t innerNo = 0;
      TQDBAORow key;
      while (haveO) {
        const TQDBAORow& orow = o->Row();
        while (haveI && (hasNullKey(inner->Row(), innerOrder) || compareKeys(orow, inner->Row()) > 0)) {
          haveI = inner->Next();
          ++innerNo;
        }
        // The order of the tests matters: without a current inner row there is nothing to compare.
        if (hasNullKey(orow, outerOrder) || !haveI || compareKeys(orow, inner->Row()) < 0) {
          if (keepOuter) {
            pairOf(&orow, nullptr);
            emit();
          }
          haveO = o->Next();
          continue;
        }
        // The inner rows of this key, from the bookmark on, for every
        // outer row of the key.
        const TQDBCursorPosition start = inner->Bookmark();
        const int64_t startNo = innerNo;
        // A copy, because o->Next() overwrites the reader's row while the key is still needed.
        key = orow;
        for (;;) {
          bool matched = false;
          while (haveI && compareKeys(o->Row(), inner->Row()) == 0) {
            pairOf(&o->Row(), &inner->Row());
            if (onHolds()) {
              matched = true;
              innerMatched.Set(innerNo);
              emit();
            }
            haveI = inner->Next();
            ++innerNo;
          }
          // Decided per outer row: the ON condition may reject all pairs of one row and accept
          // those of another with the same key.
          if (!matched && keepOuter) {
            pairOf(&o->Row(), nullptr);
            emit();
          }
          haveO = o->Next();
          if (!haveO || !sameOuterKey(o->Row(), key)) break;
          inner->GoTo(start);
          // GoTo has already loaded the bookmarked row, so it is used without calling Next; its
          // number is restored with it.
          haveI = true;
          innerNo = startNo;
        }
      }
    }
  }
  if (keepInner) {
    // The same reader along the same index returns the rows in the same order, so the numbers set
    // during matching still fit. Rows with null keys were never marked and appear here too.
    inner->Rewind();
    for (int64_t no = 0; inner->Next(); ++no)
      if (!innerMatched.Get(no)) {
        pairOf(nullptr, &inner->Row());
        emit();
      }
  }
}

std::string TQDBAOJoin::DescribeSelf() const {
  // Indexed by FJoinType, so the names must keep the order of the enumeration's values.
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
  if (FFilter) s += " where " + QDBDescribeCondition(FFilter->Root());
  // Reflects the choice made by Execute, which depends on the record counts of the inputs.
  if (FOuterIsRight) s += " (right input outer)";
  return s;
}
