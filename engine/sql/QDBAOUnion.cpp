// Set operations: UNION, INTERSECT and EXCEPT, with ALL and CORRESPONDING.
#include <algorithm>
#include <map>
#include <numeric>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBRelationalAlgebra.h"

namespace {

bool IsIntegerType(TQDBAdvancedFieldType t) {
  return QDBIsIntegerFieldType(QDBAdvancedToBaseFieldType(t));
}

// The type both columns' values fit in without loss.
TQDBAdvancedFieldType CommonType(TQDBAdvancedFieldType a, TQDBAdvancedFieldType b) {
  if (QDBIsAutoincFieldType(a)) a = QDBBaseToAdvancedFieldType(QDBAdvancedToBaseFieldType(a));
  if (QDBIsAutoincFieldType(b)) b = QDBBaseToAdvancedFieldType(QDBAdvancedToBaseFieldType(b));
  if (a == b || b == aftUnknown) return a;
  if (a == aftUnknown) return b;
  const TQDBBaseFieldType ba = QDBAdvancedToBaseFieldType(a), bb = QDBAdvancedToBaseFieldType(b);
  if (QDBIsNumericFieldType(ba) && QDBIsNumericFieldType(bb)) {
    if (IsIntegerType(a) && IsIntegerType(b)) return aftLargeint;
    return aftDouble;
  }
  if (QDBIsStringFieldType(ba) && QDBIsStringFieldType(bb))
    return QDBIsWideStringFieldType(ba) || QDBIsWideStringFieldType(bb) ? aftWideString : aftString;
  if (a == aftMemo && QDBIsStringFieldType(bb)) return QDBIsWideStringFieldType(bb) ? aftWideMemo : aftMemo;
  if (b == aftMemo && QDBIsStringFieldType(ba)) return QDBIsWideStringFieldType(ba) ? aftWideMemo : aftMemo;
  if (QDBIsDateTimeFieldType(ba) && QDBIsDateTimeFieldType(bb)) return aftDateTime;
  // Anything else holds both as text.
  return aftWideMemo;
}

}  // namespace

TQDBAOUnion::TQDBAOUnion(std::unique_ptr<TQDBAO> aLeft, std::unique_ptr<TQDBAO> aRight, TQDBUnionType aType,
                         bool aAll, bool aCorresponding, const std::vector<std::string>& aFields)
    : FUnionType(aType), FAll(aAll), FCorresponding(aCorresponding), FCorrespondingFields(aFields) {
  FLeftAO = std::move(aLeft);
  FRightAO = std::move(aRight);
  PairColumns();
}

void TQDBAOUnion::PairColumns() {
  auto visible = [](const TQDBAO& ao) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < ao.FieldLinks().size(); ++i)
      if (!ao.FieldLinks()[i].IsHidden) v.push_back(int32_t(i));
    return v;
  };
  const std::vector<int32_t> l = visible(*FLeftAO), r = visible(*FRightAO);
  const auto& ll = FLeftAO->FieldLinks();
  const auto& rl = FRightAO->FieldLinks();
  FPairs.clear();
  if (!FCorresponding) {
    // Inputs of different widths are a mistake in the query; dropping the
    // surplus columns would hide it.
    if (l.size() != r.size()) QDBRaise(10330, SQDBErrorDifferentListLengths, {int32_t(l.size()), int32_t(r.size())});
    for (size_t i = 0; i < l.size(); ++i) FPairs.push_back({l[i], r[i]});
  } else if (FCorrespondingFields.empty()) {
    for (int32_t a : l)
      for (int32_t b : r)
        if (QDBSameName(ll[size_t(a)].DisplayName, rl[size_t(b)].DisplayName)) {
          FPairs.push_back({a, b});
          break;
        }
  } else {
    for (const std::string& name : FCorrespondingFields) {
      int32_t a = -1, b = -1;
      for (int32_t x : l)
        if (a < 0 && QDBSameName(ll[size_t(x)].DisplayName, name)) a = x;
      for (int32_t x : r)
        if (b < 0 && QDBSameName(rl[size_t(x)].DisplayName, name)) b = x;
      if (a >= 0 && b >= 0) FPairs.push_back({a, b});
    }
  }
  if (FPairs.empty()) QDBRaise(10339, SQDBEmptyFieldList, {int32_t(0)});
  FFieldLinks.clear();
  for (const auto& [a, b] : FPairs) {
    TQDBFieldLink link = ll[size_t(a)];
    link.FieldType = CommonType(ll[size_t(a)].FieldType, rl[size_t(b)].FieldType);
    link.FieldSize = std::max(ll[size_t(a)].FieldSize, rl[size_t(b)].FieldSize);
    link.FieldName = link.DisplayName;
    link.TableName.clear();
    link.BaseTableName.clear();
    FFieldLinks.push_back(std::move(link));
  }
}

void TQDBAOUnion::Execute(TQDBAOContext& aContext) {
  FLeftAO->Execute(aContext);
  FRightAO->Execute(aContext);
  auto project = [&](std::vector<TQDBAORow>& aRows, bool aLeft) {
    std::vector<TQDBAORow> out;
    out.reserve(aRows.size());
    for (TQDBAORow& r : aRows) {
      TQDBAORow p;
      p.reserve(FPairs.size());
      for (const auto& pr : FPairs) p.push_back(std::move(r[size_t(aLeft ? pr.first : pr.second)]));
      out.push_back(std::move(p));
    }
    aRows.clear();
    return out;
  };
  std::vector<TQDBAORow> left = project(FLeftAO->Rows(), true);
  std::vector<TQDBAORow> right = project(FRightAO->Rows(), false);
  std::vector<int32_t> all(FPairs.size());
  std::iota(all.begin(), all.end(), 0);
  FRows.clear();
  if (FUnionType == autUnion) {
    FRows = std::move(left);
    for (TQDBAORow& r : right) FRows.push_back(std::move(r));
    if (!FAll) QDBAORemoveDuplicates(FRows, all);
    return;
  }
  // INTERSECT and EXCEPT: each left row against the right rows of the same
  // values, counted so that ALL keeps as many as the multiset rules say.
  auto less = [](const TQDBAORow& a, const TQDBAORow& b) {
    for (size_t i = 0; i < a.size(); ++i) {
      const int c = QDBAOCompareValues(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return false;
  };
  std::vector<TQDBAORow> sortedRight = std::move(right);
  std::sort(sortedRight.begin(), sortedRight.end(), less);
  std::vector<int64_t> used(sortedRight.size(), 0);
  if (!FAll) QDBAORemoveDuplicates(left, all);
  for (TQDBAORow& a : left) {
    auto range = std::equal_range(sortedRight.begin(), sortedRight.end(), a, less);
    bool partner = false;
    for (auto it = range.first; it != range.second; ++it) {
      const size_t k = size_t(it - sortedRight.begin());
      if (!FAll) {
        partner = true;
        break;
      }
      if (used[k] == 0) {
        used[k] = 1;
        partner = true;
        break;
      }
    }
    if (partner == (FUnionType == autIntersect)) FRows.push_back(std::move(a));
  }
}

std::string TQDBAOUnion::DescribeSelf() const {
  static const char* const kNames[] = {"Union", "Intersect", "Except"};
  std::string s = kNames[FUnionType];
  if (FAll) s += " all";
  if (FCorresponding) s += " corresponding";
  return s;
}
