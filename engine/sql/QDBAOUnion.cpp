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
  TQDBAOResultTable& out = NewResult(aContext);
  const size_t n = FPairs.size();
  TQDBAORow projected(n);
  // Each value in its column's common type, so that the two sides'
  // values compare (and are stored) alike.
  std::vector<TQDBBaseFieldType> types(n);
  for (size_t i = 0; i < n; ++i) types[i] = QDBAdvancedToBaseFieldType(FFieldLinks[i].FieldType);
  auto projectInto = [&](const TQDBAORow& aRow, bool aLeft, TQDBAORow& aOut) -> const TQDBAORow& {
    aOut.resize(n);
    for (size_t i = 0; i < n; ++i) {
      TQDBVariant& v = aOut[i];
      v = aRow[size_t(aLeft ? FPairs[i].first : FPairs[i].second)];
      if (v.DataType() == types[i]) continue;
      try {
        v.Cast(types[i]);
      } catch (const EConvertError& e) {
        QDBRaise(10335, SQDBCannotCompareValuesForFields,
                 {FLeftAO->FieldLinks()[size_t(FPairs[i].first)].DisplayName,
                  FRightAO->FieldLinks()[size_t(FPairs[i].second)].DisplayName, std::string(e.what())});
      }
    }
    return aOut;
  };
  auto project = [&](const TQDBAORow& aRow, bool aLeft) -> const TQDBAORow& {
    return projectInto(aRow, aLeft, projected);
  };
  if (FUnionType == autUnion && FAll) {
    for (bool left : {true, false}) {
      std::unique_ptr<TQDBAORowReader> in = (left ? FLeftAO : FRightAO)->OpenRows(aContext, {});
      while (in->Next()) out.Append(project(in->Row(), left));
    }
    return;
  }
  // Both inputs are read along an index over their paired columns and
  // merged. A BLOB column cannot be indexed: the order covers the other
  // pairs, and rows whose indexed values are equal are told apart by all
  // values in memory (one such run at a time; without such pairs a run is
  // one row and its count).
  std::vector<TQDBAOSortKey> leftOrder, rightOrder;
  std::vector<bool> blobPair(n, false);
  for (size_t i = 0; i < n; ++i) {
    // A pair of two types (a number and a text) sorts in neither side's
    // order either: like a BLOB, it is compared in memory, in the common
    // type.
    const TQDBBaseFieldType lt = QDBAdvancedToBaseFieldType(FLeftAO->FieldLinks()[size_t(FPairs[i].first)].FieldType);
    const TQDBBaseFieldType rt = QDBAdvancedToBaseFieldType(FRightAO->FieldLinks()[size_t(FPairs[i].second)].FieldType);
    const bool alike = lt == rt || (QDBIsNumericFieldType(lt) && QDBIsNumericFieldType(rt)) ||
                       (QDBIsStringFieldType(lt) && QDBIsStringFieldType(rt)) ||
                       (QDBIsDateTimeFieldType(lt) && QDBIsDateTimeFieldType(rt));
    blobPair[i] = !alike || QDBIsBlobFieldType(lt) || QDBIsBlobFieldType(rt);
    if (blobPair[i]) continue;
    leftOrder.push_back({FPairs[i].first, false});
    rightOrder.push_back({FPairs[i].second, false});
  }
  // Long texts make long index keys, which cost more to build and compare
  // than telling the few rows apart that agree on every other column: with
  // another column to sort by, they are compared in memory as well.
  constexpr int32_t kLongText = 255;
  auto isLong = [&](size_t i) {
    const TQDBFieldLink& l = FLeftAO->FieldLinks()[size_t(FPairs[i].first)];
    const TQDBFieldLink& r = FRightAO->FieldLinks()[size_t(FPairs[i].second)];
    return QDBIsStringFieldType(QDBAdvancedToBaseFieldType(l.FieldType)) &&
           std::max(l.FieldSize, r.FieldSize) > kLongText;
  };
  size_t shortKeys = 0;
  for (size_t i = 0; i < n; ++i) shortKeys += !blobPair[i] && !isLong(i);
  if (shortKeys > 0) {
    leftOrder.clear();
    rightOrder.clear();
    for (size_t i = 0; i < n; ++i) {
      if (blobPair[i]) continue;
      if (isLong(i)) {
        blobPair[i] = true;
        continue;
      }
      leftOrder.push_back({FPairs[i].first, false});
      rightOrder.push_back({FPairs[i].second, false});
    }
  }
  auto compareOrdered = [&](const TQDBAORow& a, const TQDBAORow& b) {
    for (size_t i = 0; i < n; ++i) {
      if (blobPair[i]) continue;
      const int c = QDBAOCompareValues(a[i], b[i]);
      if (c != 0) return c;
    }
    return 0;
  };
  auto sameRow = [&](const TQDBAORow& a, const TQDBAORow& b) {
    for (size_t i = 0; i < n; ++i)
      if (QDBAOCompareValues(a[i], b[i]) != 0) return false;
    return true;
  };
  // One run: the distinct rows of equal indexed values on one side, each
  // with how often it came.
  struct TDistinctRow {
    TQDBAORow Row;
    int64_t Count = 0;
  };
  using TRun = std::vector<TDistinctRow>;
  struct TSide {
    std::unique_ptr<TQDBAORowReader> Reader;
    bool Left = true;
    bool Have = false;
    TQDBAORow Current;  // projected
  };
  auto advance = [&](TSide& s) {
    s.Have = s.Reader->Next();
    if (s.Have) projectInto(s.Reader->Row(), s.Left, s.Current);
  };
  // The run's first row is its head; the rows after it that sort equal
  // belong to it.
  auto takeRun = [&](TSide& s, TRun& run) {
    run.clear();
    run.push_back({s.Current, 1});
    advance(s);
    while (s.Have && compareOrdered(s.Current, run.front().Row) == 0) {
      auto it = std::find_if(run.begin(), run.end(), [&](const TDistinctRow& d) { return sameRow(d.Row, s.Current); });
      if (it == run.end()) run.push_back({s.Current, 1});
      else ++it->Count;
      advance(s);
    }
  };
  TSide l, r;
  l.Reader = FLeftAO->OpenRows(aContext, leftOrder);
  l.Left = true;
  r.Reader = FRightAO->OpenRows(aContext, rightOrder);
  r.Left = false;
  advance(l);
  advance(r);
  TRun lr, rr;
  auto put = [&](const TQDBAORow& aRow, int64_t aTimes) {
    for (int64_t k = 0; k < aTimes; ++k) out.Append(aRow);
  };
  while (l.Have || r.Have) {
    const int c = !l.Have ? 1 : !r.Have ? -1 : compareOrdered(l.Current, r.Current);
    lr.clear();
    rr.clear();
    if (c <= 0) takeRun(l, lr);
    if (c >= 0) takeRun(r, rr);
    // Each distinct row with its count on either side.
    for (const TDistinctRow& d : lr) {
      auto it = std::find_if(rr.begin(), rr.end(), [&](const TDistinctRow& e) { return sameRow(d.Row, e.Row); });
      const int64_t onRight = it == rr.end() ? 0 : it->Count;
      switch (FUnionType) {
        case autUnion: put(d.Row, 1); break;
        case autIntersect: put(d.Row, onRight == 0 ? 0 : FAll ? std::min(d.Count, onRight) : 1); break;
        case autExcept: put(d.Row, FAll ? std::max<int64_t>(d.Count - onRight, 0) : onRight == 0 ? 1 : 0); break;
      }
    }
    if (FUnionType == autUnion)
      for (const TDistinctRow& e : rr)
        if (std::none_of(lr.begin(), lr.end(), [&](const TDistinctRow& d) { return sameRow(d.Row, e.Row); }))
          put(e.Row, 1);
  }
}

std::string TQDBAOUnion::DescribeSelf() const {
  static const char* const kNames[] = {"Union", "Intersect", "Except"};
  std::string s = kNames[FUnionType];
  if (FAll) s += " all";
  if (FCorresponding) s += " corresponding";
  return s;
}
