#include "QDBBTree.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

// ---------------------------------------------------------------------------
// Page header

void TQDBBTreePageHeader::Encode(uint8_t* b) const {
  b[0] = IsRoot;
  b[1] = IsLeaf;
  QDBPutI32(b + 2, LeftPageNo);
  QDBPutI32(b + 6, RightPageNo);
  b[10] = HasKeys;
  b[11] = HasSuffixes;
  QDBPutU16(b + 12, KeyPrefixSize);
  QDBPutU16(b + 14, EntryCount);
  QDBPutU16(b + 16, PagePrefixSize);
}

void TQDBBTreePageHeader::Decode(const uint8_t* b) {
  IsRoot = b[0];
  IsLeaf = b[1];
  LeftPageNo = QDBGetI32(b + 2);
  RightPageNo = QDBGetI32(b + 6);
  HasKeys = b[10];
  HasSuffixes = b[11];
  KeyPrefixSize = QDBGetU16(b + 12);
  EntryCount = QDBGetU16(b + 14);
  PagePrefixSize = QDBGetU16(b + 16);
}

// ---------------------------------------------------------------------------
// Key references

void TQDBBTreeKeyRef::SetPartCount(int32_t aValue) { Parts.resize(size_t(std::max(aValue, 0))); }

int TQDBBTreeKeyRef::CompareReferences(const uint8_t* r1, const uint8_t* r2, uint16_t aSize) {
  if (aSize == 6) {
    const int32_t p1 = QDBGetI32(r1), p2 = QDBGetI32(r2);
    if (p1 != p2) return p1 < p2 ? -1 : 1;
    const uint16_t i1 = QDBGetU16(r1 + 4), i2 = QDBGetU16(r2 + 4);
    return i1 == i2 ? 0 : (i1 < i2 ? -1 : 1);
  }
  const int c = std::memcmp(r1, r2, aSize);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Pinned pages

namespace {
constexpr uint32_t kHdr = TQDBBTreePageHeader::kSize;

[[noreturn]] void Damaged(int32_t aCode, int32_t aPageNo, int32_t aEntryNo) {
  QDBRaise(aCode, SQDBIndexIntegrityError, {aPageNo, aEntryNo});
}
}  // namespace

// One index page pinned for the duration of a step, with its header
// decoded. Changes go to H and the entry bytes; Store writes H back.
struct TQDBBTree::TLoaded {
  TQDBPageManager* LManager = nullptr;
  TQDBPage* Page = nullptr;
  TQDBBTreePageHeader H;
  uint32_t E = 0;

  TLoaded() = default;
  TLoaded(const TLoaded&) = delete;
  TLoaded& operator=(const TLoaded&) = delete;
  TLoaded(TLoaded&& o) noexcept { *this = std::move(o); }
  TLoaded& operator=(TLoaded&& o) noexcept {
    if (this != &o) {
      Put();
      LManager = o.LManager;
      Page = o.Page;
      H = o.H;
      E = o.E;
      o.Page = nullptr;
    }
    return *this;
  }
  ~TLoaded() { Put(); }
  void Put() {
    if (Page) LManager->PutPage(Page);
    Page = nullptr;
  }
  int32_t No() const { return Page->PageNo(); }
  int32_t Count() const { return H.EntryCount; }
  uint8_t* Entry(int32_t i) const { return Page->Data() + kHdr + size_t(i) * E; }
  uint8_t* Key(int32_t i) const { return Entry(i); }
  uint8_t* Ref(int32_t i) const { return Entry(i) + H.KeyPrefixSize; }
  int32_t Child(int32_t i) const { return QDBGetI32(Ref(i)); }
  void Store() {
    H.Encode(Page->Data());
    LManager->MarkDirty(Page);
  }
};

TQDBBTree::TQDBBTree(TQDBPageManager* aPageManager, TQDBBTreeKeyRef* aKeyRef)
    : LPageManager(aPageManager), LKeyRef(aKeyRef) {}

void TQDBBTree::CheckKeyGeometry(uint32_t aPageDataSize, uint32_t aShortKeySize, uint32_t aReferenceSize) {
  const uint32_t e = aShortKeySize + std::max<uint32_t>(aReferenceSize, 4);
  if (aShortKeySize == 0 || aShortKeySize > 0xFFFF || aPageDataSize < kHdr || (aPageDataSize - kHdr) / e < 3)
    QDBRaise(20078, SQDBIndexErrorInvalidParams);
}

void TQDBBTree::SetRootPageNo(int32_t aRootPageNo) {
  if (aRootPageNo >= 0) CheckKeyGeometry(LPageManager->PageDataSize(), uint32_t(LKeyRef->ShortKeySize), LKeyRef->ReferenceSize);
  FRootPageNo = aRootPageNo;
}

int32_t TQDBBTree::MaxEntriesPerPage() const {
  return int32_t((LPageManager->PageDataSize() - kHdr) / std::max(LeafEntrySize(), NodeEntrySize()));
}

// Pages a walk may meet: those of the file plus those sessions added since
// the last commit; more steps than that means the links go round.
int32_t TQDBBTree::MaxWalk(int32_t aSessionID) {
  const TQDBSessionPageInfo* info = LPageManager->FindSessionInfo(aSessionID);
  return LPageManager->GetPageCount() + (info ? info->AddedPageNumbers.Count() : 0) + 1;
}

TQDBBTree::TLoaded TQDBBTree::Load(int32_t aSessionID, int32_t aPageNo, int32_t aDepth) {
  if (aPageNo < 0) QDBRaise(20070, SQDBIndexErrorInvalidPage);
  if (aDepth >= TQDBKeyPath::kMaxLevels) Damaged(20029, aPageNo, aDepth);
  TLoaded p;
  p.LManager = LPageManager;
  p.Page = LPageManager->GetPage(aSessionID, aPageNo, ptTableIndex);
  p.H.Decode(p.Page->Data());
  const TQDBBTreePageHeader& h = p.H;
  const uint32_t d = uint32_t(p.Page->DataSize());
  if (h.IsLeaf > 1 || h.IsRoot > 1 || h.HasSuffixes != 0 || h.PagePrefixSize != 0 ||
      h.KeyPrefixSize != uint32_t(LKeyRef->ShortKeySize) || (h.IsRoot == 1) != (aPageNo == FRootPageNo) ||
      h.LeftPageNo < -1 || h.RightPageNo < -1 || h.LeftPageNo == aPageNo || h.RightPageNo == aPageNo)
    Damaged(20028, aPageNo, h.EntryCount);
  p.E = h.KeyPrefixSize + (h.IsLeaf ? LKeyRef->ReferenceSize : 4u);
  if (kHdr + uint64_t(h.EntryCount) * p.E > d) Damaged(20028, aPageNo, h.EntryCount);
  if (!h.IsLeaf && h.EntryCount == 0 && aPageNo != FRootPageNo) Damaged(20030, aPageNo, 0);
  return p;
}

void TQDBBTree::Release(TLoaded& aPage) { aPage.Put(); }

void TQDBBTree::CreateRoot(int32_t aSessionID) {
  CheckKeyGeometry(LPageManager->PageDataSize(), uint32_t(LKeyRef->ShortKeySize), LKeyRef->ReferenceSize);
  TQDBPage* page = LPageManager->AddPage(aSessionID, ptTableIndex);
  TQDBBTreePageHeader h;
  h.IsRoot = 1;
  h.IsLeaf = 1;
  h.KeyPrefixSize = uint16_t(LKeyRef->ShortKeySize);
  std::memset(page->Data(), 0, page->DataSize());
  h.Encode(page->Data());
  LPageManager->MarkDirty(page);
  FRootPageNo = page->PageNo();
  LPageManager->PutPage(page);
}

void TQDBBTree::FreeAllPages(int32_t aSessionID, bool aKeepRootPage) {
  if (FRootPageNo < 0) QDBRaise(20104, SQDBInvalidPageNumber);
  // Level by level from the root: each level's pages are the children of
  // the level above, so no sibling link is trusted for the walk.
  std::vector<int32_t> level{FRootPageNo}, toFree;
  int32_t depth = 0;
  const int32_t limit = MaxWalk(aSessionID);
  while (!level.empty()) {
    std::vector<int32_t> next;
    for (int32_t no : level) {
      TLoaded p = Load(aSessionID, no, depth);
      if (!p.H.IsLeaf)
        for (int32_t i = 0; i < p.Count(); ++i) next.push_back(p.Child(i));
      if (no != FRootPageNo) toFree.push_back(no);
      if (int32_t(toFree.size()) > limit) Damaged(20032, no, 0);
    }
    level.swap(next);
    ++depth;
  }
  for (int32_t no : toFree) LPageManager->RemovePage(aSessionID, no);
  if (aKeepRootPage) {
    TLoaded r = Load(aSessionID, FRootPageNo, 0);
    std::memset(r.Page->Data(), 0, r.Page->DataSize());
    r.H = TQDBBTreePageHeader();
    r.H.IsRoot = 1;
    r.H.IsLeaf = 1;
    r.H.KeyPrefixSize = uint16_t(LKeyRef->ShortKeySize);
    r.Store();
  } else {
    LPageManager->RemovePage(aSessionID, FRootPageNo);
    FRootPageNo = -1;
  }
}

// ---------------------------------------------------------------------------
// Comparison against page entries

bool TQDBBTree::SubtreeFirstEntry(int32_t aSessionID, int32_t aPageNo, int32_t aDepth, std::vector<uint8_t>& aKey,
                                  std::vector<uint8_t>& aReference) {
  int32_t no = aPageNo;
  for (int32_t depth = aDepth;; ++depth) {
    TLoaded p = Load(aSessionID, no, depth);
    if (p.Count() == 0) return false;
    if (p.H.IsLeaf) {
      aKey.assign(p.Key(0), p.Key(0) + p.H.KeyPrefixSize);
      aReference.assign(p.Ref(0), p.Ref(0) + LKeyRef->ReferenceSize);
      return true;
    }
    no = p.Child(0);
  }
}

// Search key against entry aEntryNo of a page. In a leaf the entry's own
// reference breaks ties. In a node an equal separator is decided against
// the first entry of that child's subtree, which is the real lower end of
// the child (a separator may lie below it after deletions); without a
// search reference a tie counts as "search key below" so that searches
// reach the first of several equal keys.
int TQDBBTree::CompareEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, const TLoaded& aPage,
                            int32_t aEntryNo, bool aMayUseFullKeys) {
  if (aPage.H.IsLeaf) return CompareLeafEntry(aSessionID, aKey, aReference, aPage, aEntryNo, aMayUseFullKeys);
  const uint8_t* sep = aPage.Key(aEntryNo);
  int c = LKeyRef->CompareKeys(aKey, sep, nullptr, aReference, aSessionID, false);
  const bool ambiguous = aMayUseFullKeys && LKeyRef->HasCutParts && LKeyRef->IsShortCompareAmbiguous(aKey, sep);
  if (c != 0 && !ambiguous) return c;
  if (c == 0 && !aReference && !ambiguous) return -1;
  std::vector<uint8_t> k, r;
  if (!SubtreeFirstEntry(aSessionID, aPage.Child(aEntryNo), 0, k, r)) return 1;
  c = LKeyRef->CompareShortKeys(aKey, k.data(), r.data(), aReference, aSessionID, aMayUseFullKeys);
  if (c != 0) return c;
  if (!aReference) return -1;
  return TQDBBTreeKeyRef::CompareReferences(aReference, r.data(), LKeyRef->ReferenceSize);
}

inline int TQDBBTree::CompareLeafEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference,
                                       const TLoaded& aPage, int32_t aEntryNo, bool aMayUseFullKeys) {
  const uint8_t* entry = aPage.Entry(aEntryNo);
  const uint8_t* entryRef = entry + aPage.H.KeyPrefixSize;
  const int c = LKeyRef->CompareKeys(aKey, entry, entryRef, aReference, aSessionID, aMayUseFullKeys);
  if (c != 0 || !aReference) return c;
  return TQDBBTreeKeyRef::CompareReferences(aReference, entryRef, LKeyRef->ReferenceSize);
}

namespace {
// Both entries the bisection may probe next are asked for ahead of time,
// so that the wait for one page line overlaps the comparison before it.
inline void PrefetchProbes(const uint8_t* aEntries, uint32_t aEntrySize, int32_t lo, int32_t mid, int32_t hi) {
  __builtin_prefetch(aEntries + size_t(lo + (mid - lo) / 2) * aEntrySize);
  __builtin_prefetch(aEntries + size_t(mid + 1 + (hi - mid - 1) / 2) * aEntrySize);
}

// First index in [aFrom, aCount) whose entry is greater than the search
// key (aStrict) or greater or equal (!aStrict); aCmp(i) = search <=> entry i.
// aEntries / aEntrySize locate the entries for prefetching. A search that
// starts from aGuess (when it is a position of the range) gallops from
// there before it bisects, which meets fewer page lines when the guess is
// near. aEqual (not strict only) tells whether the entry found equals the
// key: in sorted entries the last probe found equal is the answer whenever
// there is an equal entry at all.
template <class F>
int32_t Bound(int32_t aFrom, int32_t aCount, bool aStrict, const uint8_t* aEntries, uint32_t aEntrySize, int32_t aGuess,
              F aCmp, bool* aEqual = nullptr) {
  int32_t lo = aFrom, hi = aCount, equalAt = -1;
  // True when the answer lies after entry i.
  auto beyond = [&](int32_t i) {
    const int c = aCmp(i);
    if (c == 0) equalAt = i;
    return aStrict ? c >= 0 : c > 0;
  };
  if (aGuess >= aFrom && aGuess < aCount) {
    if (beyond(aGuess)) {
      lo = aGuess + 1;
      for (int32_t step = 1;; step *= 2) {
        const int32_t probe = lo + step - 1;
        if (probe >= hi) break;
        if (!beyond(probe)) {
          hi = probe;
          break;
        }
        lo = probe + 1;
      }
    } else {
      hi = aGuess;
      for (int32_t step = 1;; step *= 2) {
        const int32_t probe = hi - step;
        if (probe < lo) break;
        if (beyond(probe)) {
          lo = probe + 1;
          break;
        }
        hi = probe;
      }
    }
  }
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    PrefetchProbes(aEntries, aEntrySize, lo, mid, hi);
    // Selects rather than jumps: which half follows is a coin toss that a
    // branch predictor only loses on.
    const int32_t after = -int32_t(beyond(mid));  // all ones or zero
    lo = ((mid + 1) & after) | (lo & ~after);
    hi = (hi & after) | (mid & ~after);
  }
  if (aEqual) *aEqual = equalAt == lo;
  return lo;
}
}  // namespace

// Where a key of one whole integer or text part is expected among entries
// [aFrom, count) of a page, from its value between those of the end entries
// (such keys are often spread evenly); -1 for other keys, short ranges and
// NULL ends. Only a starting point: the search that uses it finds the same
// entry whatever the guess.
int32_t TQDBBTree::GuessPosition(const TLoaded& aPage, int32_t aFrom, const uint8_t* aKey) const {
  const TQDBBTreeKeyRef::TFastKind kind = LKeyRef->FastKind;
  if (kind == TQDBBTreeKeyRef::fkNone || LKeyRef->FastDescending || LKeyRef->CompareFieldCount <= 0) return -1;
  const int32_t last = aPage.Count() - 1;
  if (last - aFrom < 16) return -1;
  const uint32_t textSize = std::min<uint32_t>(LKeyRef->FastValueSize, 7);
  const bool wholeWord = LKeyRef->FastValueSize >= 8;
  auto value = [kind, textSize, wholeWord](const uint8_t* k, int64_t& v) {
    if (kind == TQDBBTreeKeyRef::fkBareInt32) {
      v = QDBLoadLE<int32_t>(k);
      return true;
    }
    if (k[0] != 0) return false;
    if (kind == TQDBBTreeKeyRef::fkAnsi) {
      // The first seven bytes as a big-endian number: the collation's order
      // for texts of one case without accents, and a fair hint otherwise.
      uint64_t x = 0;
      if (wholeWord) {
        std::memcpy(&x, k + 1, 8);
        if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
        x >>= 8;
      } else {
        for (uint32_t i = 0; i < 7; ++i) x = (x << 8) | (i < textSize ? k[1 + i] : 0);
      }
      v = int64_t(x);
      return true;
    }
    v = kind == TQDBBTreeKeyRef::fkInt64 ? QDBLoadLE<int64_t>(k + 1) : QDBLoadLE<int32_t>(k + 1);
    return true;
  };
  int64_t v, a, b;
  if (!value(aKey, v) || !value(aPage.Key(aFrom), a) || !value(aPage.Key(last), b)) return -1;
  if (v <= a) return aFrom;
  if (v >= b) return last;
  const double f = (double(v) - double(a)) / (double(b) - double(a));
  return std::clamp(aFrom + int32_t(f * double(last - aFrom)), aFrom, last);
}

// The entry of node page p whose subtree holds (aKey, aReference). With
// aForInsert, in a tree of unique keys: the last entry whose key is not
// greater than aKey (a separator left behind by a delete may equal a key
// inserted again; the key belongs right of it). Searches keep comparing
// with the subtree's first entry, which finds an entry on either side.
int32_t TQDBBTree::NodeEntryFor(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, const TLoaded& p,
                                bool aMayUseFullKeys, bool aForInsert) {
  if (aForInsert && LKeyRef->UniqueKeys && !LKeyRef->HasCutParts) {
    auto keyCmp = [&](int32_t i) { return LKeyRef->CompareKeys(aKey, p.Key(i), nullptr, nullptr, aSessionID, false); };
    return Bound(1, p.Count(), true, p.Entry(0), p.E, GuessPosition(p, 1, aKey), keyCmp) - 1;
  }
  auto cmp = [&](int32_t i) {
    // A separator that differs from a whole key decides at once; the rest
    // (ties, cut parts) goes the long way.
    if (!LKeyRef->HasCutParts) {
      const int c = LKeyRef->CompareKeys(aKey, p.Key(i), nullptr, aReference, aSessionID, false);
      if (c != 0) return c;
    }
    return CompareEntry(aSessionID, aKey, aReference, p, i, aMayUseFullKeys);
  };
  return Bound(1, p.Count(), true, p.Entry(0), p.E, GuessPosition(p, 1, aKey), cmp) - 1;
}

TQDBBTree::TLoaded TQDBBTree::DescendToLeaf(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference,
                                            TQDBKeyPath& aPath, bool aMayUseFullKeys, bool aForInsert) {
  if (FRootPageNo < 0) QDBRaise(20123, SQDBInvalidPageNumber);
  aPath.Count = 0;
  int32_t no = FRootPageNo;
  for (int32_t depth = 0;; ++depth) {
    TLoaded p = Load(aSessionID, no, depth);
    TQDBKeyPathLevel& lv = aPath.Levels[depth];
    lv.PageNo = no;
    lv.EntryCount = p.Count();
    aPath.Count = depth + 1;
    if (p.H.IsLeaf) return p;
    lv.EntryNo = NodeEntryFor(aSessionID, aKey, aReference, p, aMayUseFullKeys, aForInsert);
    no = p.Child(lv.EntryNo);
  }
}

// Descends to the leaf where (aKey, aReference) belongs; the leaf level's
// entry number is the insertion position (first entry above the key).
// The leaf stays pinned for the caller.
TQDBBTree::TLoaded TQDBBTree::DescendForInsert(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference,
                                               TQDBKeyPath& aPath, bool aMayUseFullKeys) {
  TLoaded p = DescendToLeaf(aSessionID, aKey, aReference, aPath, aMayUseFullKeys, true);
  aPath.Levels[aPath.Count - 1].EntryNo =
      Bound(0, p.Count(), true, p.Entry(0), p.E, GuessPosition(p, 0, aKey),
            [&](int32_t i) { return CompareLeafEntry(aSessionID, aKey, aReference, p, i, aMayUseFullKeys); });
  return p;
}

// ---------------------------------------------------------------------------
// Insert

void TQDBBTree::InsertEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference) {
  TQDBKeyPath path;
  TLoaded p = DescendForInsert(aSessionID, aKey, aReference, path, true);
  FEntryBuffer.resize(LeafEntrySize());
  std::memcpy(FEntryBuffer.data(), aKey, size_t(LKeyRef->ShortKeySize));
  std::memcpy(FEntryBuffer.data() + LKeyRef->ShortKeySize, aReference, LKeyRef->ReferenceSize);
  const int32_t level = path.Count - 1;
  SplitAndInsert(aSessionID, path, level, p, path.Levels[level].EntryNo, FEntryBuffer.data());
}

void TQDBBTree::InsertIntoNode(int32_t aSessionID, TQDBKeyPath& aPath, int32_t aLevel, const uint8_t* aKey,
                               int32_t aChild) {
  std::vector<uint8_t> entry(NodeEntrySize());
  std::memcpy(entry.data(), aKey, size_t(LKeyRef->ShortKeySize));
  QDBPutI32(entry.data() + LKeyRef->ShortKeySize, aChild);
  TLoaded p = Load(aSessionID, aPath.Levels[aLevel].PageNo, aLevel);
  if (p.H.IsLeaf) QDBRaise(20020, SQDBInternalIndexError);
  SplitAndInsert(aSessionID, aPath, aLevel, p, aPath.Levels[aLevel].EntryNo + 1, entry.data());
}

// Puts aEntry at position aPos of the page at path level aLevel, splitting
// the page when it would be over-full.
void TQDBBTree::SplitAndInsert(int32_t aSessionID, TQDBKeyPath& aPath, int32_t aLevel, TLoaded& aPage, int32_t aPos,
                               const uint8_t* aEntry) {
  const uint32_t e = aPage.E;
  const uint32_t d = uint32_t(aPage.Page->DataSize());
  const int32_t n = aPage.Count();
  if (kHdr + uint64_t(n + 1) * e <= d) {
    std::memmove(aPage.Entry(aPos + 1), aPage.Entry(aPos), size_t(n - aPos) * e);
    std::memcpy(aPage.Entry(aPos), aEntry, e);
    ++aPage.H.EntryCount;
    aPage.Store();
    return;
  }
  // Over-full: lay the n + 1 entries out in a scratch buffer and deal them
  // to the pages.
  std::vector<uint8_t> all(size_t(n + 1) * e);
  std::memcpy(all.data(), aPage.Entry(0), size_t(aPos) * e);
  std::memcpy(all.data() + size_t(aPos) * e, aEntry, e);
  std::memcpy(all.data() + size_t(aPos + 1) * e, aPage.Entry(aPos), size_t(n - aPos) * e);
  const int32_t total = n + 1;
  const int32_t half = total / 2;
  const size_t ks = size_t(LKeyRef->ShortKeySize);
  auto initChild = [&](TQDBPage* pg, const uint8_t* src, int32_t cnt, int32_t left, int32_t right) {
    TQDBBTreePageHeader h = aPage.H;
    h.IsRoot = 0;
    h.EntryCount = uint16_t(cnt);
    h.LeftPageNo = left;
    h.RightPageNo = right;
    std::memset(pg->Data(), 0, pg->DataSize());
    h.Encode(pg->Data());
    std::memcpy(pg->Data() + kHdr, src, size_t(cnt) * e);
    // A node's entry 0 carries no key.
    if (!h.IsLeaf) std::memset(pg->Data() + kHdr, 0, ks);
    LPageManager->MarkDirty(pg);
  };
  std::vector<uint8_t> sepKey(all.data() + size_t(half) * e, all.data() + size_t(half) * e + ks);

  if (aPage.H.IsRoot) {
    TQDBPage* left = LPageManager->AddPage(aSessionID, ptTableIndex);
    TQDBPage* right = nullptr;
    try {
      right = LPageManager->AddPage(aSessionID, ptTableIndex);
      initChild(left, all.data(), half, -1, right->PageNo());
      initChild(right, all.data() + size_t(half) * e, total - half, left->PageNo(), -1);
    } catch (...) {
      LPageManager->PutPage(left);
      LPageManager->PutPage(right);
      throw;
    }
    const int32_t leftNo = left->PageNo(), rightNo = right->PageNo();
    LPageManager->PutPage(left);
    LPageManager->PutPage(right);
    aPage.H.IsLeaf = 0;
    aPage.H.EntryCount = 2;
    aPage.H.LeftPageNo = aPage.H.RightPageNo = -1;
    aPage.E = NodeEntrySize();
    std::memset(aPage.Page->Data() + kHdr, 0, aPage.Page->DataSize() - kHdr);
    QDBPutI32(aPage.Ref(0), leftNo);
    std::memcpy(aPage.Key(1), sepKey.data(), ks);
    QDBPutI32(aPage.Ref(1), rightNo);
    aPage.Store();
    return;
  }

  TQDBPage* fresh = LPageManager->AddPage(aSessionID, ptTableIndex);
  const int32_t freshNo = fresh->PageNo();
  const int32_t oldRight = aPage.H.RightPageNo;
  try {
    initChild(fresh, all.data() + size_t(half) * e, total - half, aPage.No(), oldRight);
  } catch (...) {
    LPageManager->PutPage(fresh);
    throw;
  }
  LPageManager->PutPage(fresh);
  std::memcpy(aPage.Entry(0), all.data(), size_t(half) * e);
  aPage.H.EntryCount = uint16_t(half);
  aPage.H.RightPageNo = freshNo;
  aPage.Store();
  aPage.Put();
  if (oldRight >= 0) {
    TLoaded r = Load(aSessionID, oldRight, aLevel);
    r.H.LeftPageNo = freshNo;
    r.Store();
  }
  if (aLevel == 0) QDBRaise(20024, SQDBInternalIndexError);
  InsertIntoNode(aSessionID, aPath, aLevel - 1, sepKey.data(), freshNo);
}

// ---------------------------------------------------------------------------
// Delete

bool TQDBBTree::DeleteEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference) {
  TQDBKeyPath path;
  TLoaded leaf;
  if (!FindLeafEntry(aSessionID, aKey, aReference, path, true, leaf, nullptr)) return false;
  RemoveAt(aSessionID, path, path.Count - 1, leaf.Page ? &leaf : nullptr);
  return true;
}

// Removes entry path[aLevel].EntryNo from its page and restores the tree's
// shape: a page left less than half full merges with a sibling (see
// MergeWithSibling), an empty one that cannot is dropped, and the parent's
// entry of the page that went is removed in turn.
void TQDBBTree::RemoveAt(int32_t aSessionID, TQDBKeyPath& aPath, int32_t aLevel, TLoaded* aPinned) {
  TLoaded p = aPinned && aPinned->Page && aPinned->No() == aPath.Levels[aLevel].PageNo
                  ? std::move(*aPinned)
                  : Load(aSessionID, aPath.Levels[aLevel].PageNo, aLevel);
  const int32_t at = aPath.Levels[aLevel].EntryNo;
  if (at < 0 || at >= p.Count()) QDBRaise(20068, SQDBIndexErrorInvalid);
  const uint32_t e = p.E;
  std::memmove(p.Entry(at), p.Entry(at + 1), size_t(p.Count() - at - 1) * e);
  --p.H.EntryCount;
  if (!p.H.IsLeaf && at == 0 && p.Count() > 0) std::memset(p.Key(0), 0, size_t(LKeyRef->ShortKeySize));
  p.Store();
  const uint32_t d = uint32_t(p.Page->DataSize());

  if (aLevel == 0) {
    if (!p.H.IsLeaf && p.Count() <= 1) {
      p.Put();
      CollapseRoot(aSessionID);
    }
    return;
  }
  const int32_t n = p.Count();
  if (n > 0 && uint64_t(n) * e >= (d - kHdr) / 2) return;

  TLoaded parent = Load(aSessionID, aPath.Levels[aLevel - 1].PageNo, aLevel - 1);
  const int32_t pi = aPath.Levels[aLevel - 1].EntryNo;
  if (pi < 0 || pi >= parent.Count() || parent.Child(pi) != p.No()) Damaged(20031, parent.No(), pi);
  const int32_t emptied = MergeWithSibling(aSessionID, aLevel, p, parent, pi);
  if (emptied >= 0) {
    aPath.Levels[aLevel - 1].EntryNo = emptied;
  } else {
    if (n > 0) return;
    // An empty page whose parent has no other child it fits beside: it goes
    // all the same, its neighbours on the level linked to each other.
    const int32_t left = p.H.LeftPageNo, right = p.H.RightPageNo, gone = p.No();
    p.Put();
    parent.Put();
    UnlinkPage(aSessionID, aLevel, gone, left, right);
  }
  RemoveAt(aSessionID, aPath, aLevel - 1);
}

// Moves the entries of page p (entry aParentEntry of aParent) into its left
// sibling, or else in front of its right sibling's, when they fit there,
// and frees p. Pages merge only with a sibling under the same parent: the
// merged page's entry in that parent then bounds every key it holds, which
// a merge across parents could not promise. Returns the parent entry that
// no longer leads to a page of its own (to be removed), -1 when neither
// sibling had room; p and aParent are released when a merge was made.
int32_t TQDBBTree::MergeWithSibling(int32_t aSessionID, int32_t aLevel, TLoaded& p, TLoaded& aParent,
                                    int32_t aParentEntry) {
  const int32_t pi = aParentEntry;
  const int32_t n = p.Count();
  const uint32_t e = p.E;
  const uint32_t d = uint32_t(p.Page->DataSize());
  const size_t ks = size_t(LKeyRef->ShortKeySize);
  auto fits = [&](int32_t other) { return n == 0 || kHdr + uint64_t(n + other) * e < d; };
  if (pi > 0) {
    TLoaded l = Load(aSessionID, aParent.Child(pi - 1), aLevel);
    if (l.H.IsLeaf != p.H.IsLeaf || l.H.RightPageNo != p.No()) Damaged(20033, l.No(), pi - 1);
    if (fits(l.Count())) {
      const int32_t ln = l.Count();
      std::memcpy(l.Entry(ln), p.Entry(0), size_t(n) * e);
      if (!p.H.IsLeaf && n > 0) std::memcpy(l.Key(ln), aParent.Key(pi), ks);
      l.H.EntryCount = uint16_t(ln + n);
      l.Store();
      const int32_t right = p.H.RightPageNo, gone = p.No(), leftNo = l.No();
      l.Put();
      p.Put();
      aParent.Put();
      UnlinkPage(aSessionID, aLevel, gone, leftNo, right);
      return pi;
    }
  }
  if (pi + 1 < aParent.Count()) {
    TLoaded r = Load(aSessionID, aParent.Child(pi + 1), aLevel);
    if (r.H.IsLeaf != p.H.IsLeaf || r.H.LeftPageNo != p.No()) Damaged(20033, r.No(), pi + 1);
    if (fits(r.Count())) {
      const int32_t rn = r.Count();
      // The right page's entry 0 gets its real separator before the
      // page's entries are put in front of it.
      if (!r.H.IsLeaf && rn > 0) std::memcpy(r.Key(0), aParent.Key(pi + 1), ks);
      std::memmove(r.Entry(n), r.Entry(0), size_t(rn) * e);
      std::memcpy(r.Entry(0), p.Entry(0), size_t(n) * e);
      if (!r.H.IsLeaf) std::memset(r.Key(0), 0, ks);
      r.H.EntryCount = uint16_t(rn + n);
      r.Store();
      const int32_t left = p.H.LeftPageNo, gone = p.No(), rightNo = r.No();
      r.Put();
      p.Put();
      // The page's parent entry now leads to the right page: its separator
      // is at or below every key moved there.
      QDBPutI32(aParent.Ref(pi), rightNo);
      aParent.Store();
      aParent.Put();
      UnlinkPage(aSessionID, aLevel, gone, left, rightNo);
      return pi + 1;
    }
  }
  return -1;
}

// Takes page aGone out of its level: the neighbours aLeft and aRight
// (-1 = none) are linked to each other and the page is freed. No page of
// the level may be pinned by the caller.
void TQDBBTree::UnlinkPage(int32_t aSessionID, int32_t aLevel, int32_t aGone, int32_t aLeft, int32_t aRight) {
  if (aLeft >= 0) {
    TLoaded l = Load(aSessionID, aLeft, aLevel);
    l.H.RightPageNo = aRight;
    l.Store();
  }
  if (aRight >= 0) {
    TLoaded r = Load(aSessionID, aRight, aLevel);
    r.H.LeftPageNo = aLeft;
    r.Store();
  }
  LPageManager->RemovePage(aSessionID, aGone);
}

// While the root is a node with a single child, the child's content moves
// into the root page and the child is freed.
void TQDBBTree::CollapseRoot(int32_t aSessionID) {
  for (int32_t guard = 0; guard < TQDBKeyPath::kMaxLevels; ++guard) {
    TLoaded r = Load(aSessionID, FRootPageNo, 0);
    if (r.H.IsLeaf || r.Count() > 1) return;
    if (r.Count() == 0) {
      r.H.IsLeaf = 1;
      r.Store();
      return;
    }
    const int32_t childNo = r.Child(0);
    TLoaded c = Load(aSessionID, childNo, 1);
    TQDBBTreePageHeader h = c.H;
    h.IsRoot = 1;
    h.LeftPageNo = h.RightPageNo = -1;
    std::memset(r.Page->Data(), 0, r.Page->DataSize());
    std::memcpy(r.Page->Data() + kHdr, c.Entry(0), size_t(c.Count()) * c.E);
    r.H = h;
    r.E = c.E;
    r.Store();
    c.Put();
    LPageManager->RemovePage(aSessionID, childNo);
  }
  Damaged(20029, FRootPageNo, 0);
}

// ---------------------------------------------------------------------------
// Search and positions

bool TQDBBTree::FindEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, TQDBKeyPath& aPath,
                          bool aMayUseFullKeys, uint8_t* aFoundReference) {
  TLoaded leaf;
  return FindLeafEntry(aSessionID, aKey, aReference, aPath, aMayUseFullKeys, leaf, aFoundReference);
}

// aLeaf keeps the leaf of a match pinned when the match lies on the leaf
// the descent reached (it stays empty otherwise).
bool TQDBBTree::FindLeafEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, TQDBKeyPath& aPath,
                              bool aMayUseFullKeys, TLoaded& aLeaf, uint8_t* aFoundReference) {
  TLoaded p = DescendToLeaf(aSessionID, aKey, aReference, aPath, aMayUseFullKeys, false);
  const int32_t depth = aPath.Count - 1;
  TQDBKeyPathLevel& lv = aPath.Levels[depth];
  auto leafCmp = [&](int32_t i) { return CompareLeafEntry(aSessionID, aKey, aReference, p, i, aMayUseFullKeys); };
  bool equal;
  lv.EntryNo = Bound(0, p.Count(), false, p.Entry(0), p.E, GuessPosition(p, 0, aKey), leafCmp, &equal);
  if (equal) {
    if (aFoundReference) std::memcpy(aFoundReference, p.Ref(lv.EntryNo), LKeyRef->ReferenceSize);
    aLeaf = std::move(p);
    return true;
  }
  if (aReference) return false;
  // Without a reference the first equal key may start on a later leaf
  // (a separator equal to the key sends the descent to its left).
  if (lv.EntryNo < p.Count()) return false;
  p.Put();
  TQDBKeyPath next = aPath;
  next.Levels[depth].EntryNo = std::max(0, lv.EntryCount - 1);
  if (lv.EntryCount == 0 || !GetNextPosition(aSessionID, next)) return false;
  std::vector<uint8_t> k(size_t(LKeyRef->ShortKeySize)), r(LKeyRef->ReferenceSize);
  ReadEntry(aSessionID, next, k.data(), r.data());
  if (LKeyRef->CompareShortKeys(aKey, k.data(), nullptr, nullptr, aSessionID, false) != 0) return false;
  aPath = next;
  if (aFoundReference) std::memcpy(aFoundReference, r.data(), r.size());
  return true;
}

bool TQDBBTree::DescendEdge(int32_t aSessionID, int32_t aPageNo, bool aFirst, TQDBKeyPath& aPath) {
  int32_t no = aPageNo;
  for (int32_t depth = aPath.Count;; ++depth) {
    TLoaded p = Load(aSessionID, no, depth);
    TQDBKeyPathLevel& lv = aPath.Levels[depth];
    lv.PageNo = no;
    lv.EntryCount = p.Count();
    aPath.Count = depth + 1;
    if (p.Count() == 0) {
      lv.EntryNo = 0;
      return false;
    }
    lv.EntryNo = aFirst ? 0 : p.Count() - 1;
    if (p.H.IsLeaf) return true;
    no = p.Child(lv.EntryNo);
  }
}

bool TQDBBTree::GetFirstPosition(int32_t aSessionID, TQDBKeyPath& aPath) {
  if (FRootPageNo < 0) QDBRaise(20123, SQDBInvalidPageNumber);
  aPath.Count = 0;
  return DescendEdge(aSessionID, FRootPageNo, true, aPath);
}

bool TQDBBTree::GetLastPosition(int32_t aSessionID, TQDBKeyPath& aPath) {
  if (FRootPageNo < 0) QDBRaise(20123, SQDBInvalidPageNumber);
  aPath.Count = 0;
  return DescendEdge(aSessionID, FRootPageNo, false, aPath);
}

namespace {
bool StepPath(TQDBKeyPath& aPath, bool aForward, int32_t& aLevel) {
  for (int32_t lv = aPath.Count - 1; lv >= 0; --lv) {
    TQDBKeyPathLevel& l = aPath.Levels[lv];
    if (aForward ? l.EntryNo + 1 < l.EntryCount : l.EntryNo > 0) {
      l.EntryNo += aForward ? 1 : -1;
      aLevel = lv;
      return true;
    }
  }
  return false;
}
}  // namespace

bool TQDBBTree::StepCurrentPath(int32_t aSessionID, TQDBKeyPath& aPath, bool aForward) {
  for (;;) {
    int32_t lv;
    if (!StepPath(aPath, aForward, lv)) return false;
    if (lv == aPath.Count - 1) return true;
    TLoaded p = Load(aSessionID, aPath.Levels[lv].PageNo, lv);
    const int32_t child = p.Child(aPath.Levels[lv].EntryNo);
    p.Put();
    aPath.Count = lv + 1;
    if (DescendEdge(aSessionID, child, aForward, aPath)) return true;
    // An empty page below: continue from its position.
  }
}

bool TQDBBTree::GetNextPosition(int32_t aSessionID, TQDBKeyPath& aPath) {
  if (aPath.Count <= 0) QDBRaise(20099, SQDBIndexErrorInvalid);
  TQDBKeyPath work = aPath;
  // Page counts in the path may be stale; refresh the levels that step.
  for (int32_t lv = 0; lv < work.Count; ++lv) {
    TLoaded p = Load(aSessionID, work.Levels[lv].PageNo, lv);
    work.Levels[lv].EntryCount = p.Count();
  }
  if (!StepCurrentPath(aSessionID, work, true)) return false;
  aPath = work;
  return true;
}

bool TQDBBTree::GetPriorPosition(int32_t aSessionID, TQDBKeyPath& aPath) {
  if (aPath.Count <= 0) QDBRaise(20101, SQDBIndexErrorInvalid);
  TQDBKeyPath work = aPath;
  for (int32_t lv = 0; lv < work.Count; ++lv) {
    TLoaded p = Load(aSessionID, work.Levels[lv].PageNo, lv);
    work.Levels[lv].EntryCount = p.Count();
    if (work.Levels[lv].EntryNo > p.Count()) work.Levels[lv].EntryNo = p.Count();
  }
  if (!StepCurrentPath(aSessionID, work, false)) return false;
  aPath = work;
  return true;
}

bool TQDBBTree::StepRememberedPosition(int32_t aSessionID, TQDBKeyPath& aPath, const uint8_t* aKey, bool aForward,
                                       bool& aStepped, uint8_t* aFoundKey, uint8_t* aFoundReference,
                                       const uint8_t* aReference) {
  aStepped = false;
  // Only pages reached from the root through live links are read, so a
  // remembered page that has since been freed or reused is never trusted.
  if (FRootPageNo < 0 || aPath.Count <= 0 || aPath.Count > TQDBKeyPath::kMaxLevels ||
      aPath.Levels[0].PageNo != FRootPageNo)
    return false;
  const uint64_t epoch = LPageManager->StructureEpoch();
  const int32_t leafLevel = aPath.Count - 1;
  if (aPath.StructureEpoch == epoch && aPath.StructureSession == aSessionID && !LPageManager->MultiUser()) {
    // No page has left any structure since the path was checked from the
    // root, so its leaf is still a page of this tree: a step within it
    // needs that page only.
    TQDBKeyPathLevel& l = aPath.Levels[leafLevel];
    TLoaded p = Load(aSessionID, l.PageNo, leafLevel);
    const int32_t to = l.EntryNo + (aForward ? 1 : -1);
    if (p.H.IsLeaf && l.EntryNo >= 0 && l.EntryNo < p.Count() && to >= 0 && to < p.Count() &&
        std::memcmp(p.Key(l.EntryNo), aKey, size_t(LKeyRef->ShortKeySize)) == 0 &&
        (!aReference || std::memcmp(p.Ref(l.EntryNo), aReference, LKeyRef->ReferenceSize) == 0)) {
      l.EntryNo = to;
      l.EntryCount = p.Count();
      if (aFoundKey) std::memcpy(aFoundKey, p.Key(to), size_t(LKeyRef->ShortKeySize));
      if (aFoundReference) std::memcpy(aFoundReference, p.Ref(to), LKeyRef->ReferenceSize);
      aStepped = true;
      return true;
    }
  }
  TQDBKeyPath work = aPath;
  TLoaded leaf;
  for (int32_t lv = 0; lv <= leafLevel; ++lv) {
    TLoaded p = Load(aSessionID, work.Levels[lv].PageNo, lv);
    TQDBKeyPathLevel& l = work.Levels[lv];
    if ((p.H.IsLeaf != 0) != (lv == leafLevel) || l.EntryNo < 0 || l.EntryNo >= p.Count()) return false;
    l.EntryCount = p.Count();
    if (lv < leafLevel) {
      if (p.Child(l.EntryNo) != work.Levels[lv + 1].PageNo) return false;
      continue;
    }
    if (std::memcmp(p.Key(l.EntryNo), aKey, size_t(LKeyRef->ShortKeySize)) != 0) return false;
    if (aReference && std::memcmp(p.Ref(l.EntryNo), aReference, LKeyRef->ReferenceSize) != 0) return false;
    leaf = std::move(p);
  }
  const int32_t from = work.Levels[leafLevel].EntryNo;
  const int32_t to = from + (aForward ? 1 : -1);
  if (to >= 0 && to < leaf.Count()) {
    work.Levels[leafLevel].EntryNo = to;
    if (aFoundKey) std::memcpy(aFoundKey, leaf.Key(to), size_t(LKeyRef->ShortKeySize));
    if (aFoundReference) std::memcpy(aFoundReference, leaf.Ref(to), LKeyRef->ReferenceSize);
    aPath = work;
    aPath.StructureEpoch = epoch;
    aPath.StructureSession = aSessionID;
    aStepped = true;
    return true;
  }
  leaf.Put();
  if (!StepCurrentPath(aSessionID, work, aForward)) return true;
  if (aFoundKey || aFoundReference) ReadEntry(aSessionID, work, aFoundKey, aFoundReference);
  aPath = work;
  aPath.StructureEpoch = epoch;
  aPath.StructureSession = aSessionID;
  aStepped = true;
  return true;
}

void TQDBBTree::ReadEntry(int32_t aSessionID, const TQDBKeyPath& aPath, uint8_t* aKey, uint8_t* aReference) {
  if (aPath.Count <= 0) QDBRaise(20107, SQDBIndexErrorInvalid);
  TLoaded p = Load(aSessionID, aPath.Leaf().PageNo, aPath.Count - 1);
  if (!p.H.IsLeaf || aPath.Leaf().EntryNo < 0 || aPath.Leaf().EntryNo >= p.Count())
    QDBRaise(20108, SQDBIndexErrorInvalid);
  if (aKey) std::memcpy(aKey, p.Key(aPath.Leaf().EntryNo), size_t(LKeyRef->ShortKeySize));
  if (aReference) std::memcpy(aReference, p.Ref(aPath.Leaf().EntryNo), LKeyRef->ReferenceSize);
}

bool TQDBBTree::ScanLeaf(int32_t aSessionID, TQDBKeyPath& aPath, bool aForward,
                         const std::function<bool(const uint8_t* aKey, const uint8_t* aReference)>& aVisit) {
  if (aPath.Count <= 0) QDBRaise(20107, SQDBIndexErrorInvalid);
  TLoaded p = Load(aSessionID, aPath.Leaf().PageNo, aPath.Count - 1);
  TQDBKeyPathLevel& leaf = aPath.Levels[aPath.Count - 1];
  if (!p.H.IsLeaf || leaf.EntryNo < 0 || leaf.EntryNo >= p.Count()) QDBRaise(20108, SQDBIndexErrorInvalid);
  for (int32_t i = leaf.EntryNo; i >= 0 && i < p.Count(); i += aForward ? 1 : -1)
    if (aVisit(p.Key(i), p.Ref(i))) {
      leaf.EntryNo = i;
      return true;
    }
  return false;
}

void TQDBBTree::UpdateReference(int32_t aSessionID, const TQDBKeyPath& aPath, const uint8_t* aReference) {
  if (aPath.Count <= 0) QDBRaise(20107, SQDBIndexErrorInvalid);
  TLoaded p = Load(aSessionID, aPath.Leaf().PageNo, aPath.Count - 1);
  if (!p.H.IsLeaf || aPath.Leaf().EntryNo < 0 || aPath.Leaf().EntryNo >= p.Count())
    QDBRaise(20108, SQDBIndexErrorInvalid);
  std::memcpy(p.Ref(aPath.Leaf().EntryNo), aReference, LKeyRef->ReferenceSize);
  p.Store();
}

bool TQDBBTree::FindByCondition(int32_t aSessionID, bool aFirst, TQDBKeyPath& aPath, TQDBSearchCondition aCondition,
                                const uint8_t* aKey, bool aMayUseFullKeys, uint8_t* aFoundReference) {
  if (aCondition == scEqual && aFirst) return FindEntry(aSessionID, aKey, nullptr, aPath, aMayUseFullKeys, aFoundReference);
  if (!FindByConditionWalk(aSessionID, aFirst, aPath, aCondition, aKey, aMayUseFullKeys)) return false;
  if (aFoundReference) ReadEntry(aSessionID, aPath, nullptr, aFoundReference);
  return true;
}

bool TQDBBTree::FindByConditionWalk(int32_t aSessionID, bool aFirst, TQDBKeyPath& aPath,
                                    TQDBSearchCondition aCondition, const uint8_t* aKey, bool aMayUseFullKeys) {
  auto keyCmp = [&](const TQDBKeyPath& pos) {
    std::vector<uint8_t> k(size_t(LKeyRef->ShortKeySize)), r(LKeyRef->ReferenceSize);
    ReadEntry(aSessionID, pos, k.data(), r.data());
    // entry <=> search key
    return -LKeyRef->CompareShortKeys(aKey, k.data(), r.data(), nullptr, aSessionID, aMayUseFullKeys);
  };
  auto satisfies = [&](int c) {
    switch (aCondition) {
      case scEqual: return c == 0;
      case scLower: return c < 0;
      case scGreater: return c > 0;
      case scLowerEqual: return c <= 0;
      case scGreaterEqual: return c >= 0;
      default: return true;
    }
  };
  if (aCondition == scNone) return aFirst ? GetFirstPosition(aSessionID, aPath) : GetLastPosition(aSessionID, aPath);
  const bool lowSide = aCondition == scLower || aCondition == scLowerEqual;
  // Entries satisfying a "lower" condition form a prefix of the order, the
  // others a suffix (or, for equality, a run); start at the edge of that
  // range that was asked for.
  if ((lowSide && aFirst) || (!lowSide && !aFirst && aCondition != scEqual)) {
    const bool ok = aFirst ? GetFirstPosition(aSessionID, aPath) : GetLastPosition(aSessionID, aPath);
    return ok && satisfies(keyCmp(aPath));
  }
  // Position on the first entry >= key (or the last entry < key).
  TQDBKeyPath pos;
  const bool equalFound = FindEntry(aSessionID, aKey, nullptr, pos, aMayUseFullKeys);
  if (aCondition == scEqual && aFirst) {
    if (equalFound) aPath = pos;
    return equalFound;
  }
  // pos: leaf-level insertion point of the first equal key, possibly past
  // the page's last entry.
  auto normalise = [&](TQDBKeyPath& p) -> bool {
    if (p.Count == 0) return false;
    TLoaded pg = Load(aSessionID, p.Leaf().PageNo, p.Count - 1);
    const int32_t cnt = pg.Count();
    pg.Put();
    if (p.Leaf().EntryNo < cnt) return true;
    if (cnt == 0) return false;
    p.Levels[p.Count - 1].EntryNo = cnt - 1;
    p.Levels[p.Count - 1].EntryCount = cnt;
    return GetNextPosition(aSessionID, p);
  };
  TQDBKeyPath geq = pos;
  const bool haveGeq = normalise(geq);
  if (aCondition == scGreaterEqual || (aCondition == scEqual && aFirst)) {
    if (!haveGeq) return false;
    aPath = geq;
    return satisfies(keyCmp(aPath));
  }
  if (aCondition == scGreater) {
    if (!haveGeq) return false;
    aPath = geq;
    while (keyCmp(aPath) <= 0)
      if (!GetNextPosition(aSessionID, aPath)) return false;
    return true;
  }
  // Last entry lower than the key (scLower, last) or last <= key / last equal.
  TQDBKeyPath cur;
  if (haveGeq) {
    cur = geq;
    if (aCondition == scLowerEqual || aCondition == scEqual) {
      // Walk over the equal run to its last entry.
      bool any = false;
      while (keyCmp(cur) == 0) {
        any = true;
        TQDBKeyPath nx = cur;
        if (!GetNextPosition(aSessionID, nx)) break;
        if (keyCmp(nx) != 0) break;
        cur = nx;
      }
      if (any) {
        aPath = cur;
        return true;
      }
      if (aCondition == scEqual) return false;
    }
    if (!GetPriorPosition(aSessionID, cur)) return false;
    aPath = cur;
    return satisfies(keyCmp(aPath));
  }
  if (aCondition == scEqual) return false;
  if (!GetLastPosition(aSessionID, cur)) return false;
  aPath = cur;
  return satisfies(keyCmp(aPath));
}

// ---------------------------------------------------------------------------
// Record numbers and walks

int64_t TQDBBTree::GetRecNo(int32_t aSessionID, const TQDBKeyPath& aPath) {
  if (aPath.Count <= 0) QDBRaise(20068, SQDBIndexErrorInvalid);
  int64_t n = aPath.Leaf().EntryNo + 1;
  TLoaded p = Load(aSessionID, aPath.Leaf().PageNo, aPath.Count - 1);
  int32_t left = p.H.LeftPageNo;
  p.Put();
  const int32_t limit = MaxWalk(aSessionID);
  for (int32_t steps = 0; left >= 0; ++steps) {
    if (steps > limit) Damaged(20032, left, 0);
    TLoaded l = Load(aSessionID, left, aPath.Count - 1);
    if (!l.H.IsLeaf) Damaged(20034, left, 0);
    n += l.Count();
    left = l.H.LeftPageNo;
  }
  return n;
}

void TQDBBTree::GetPositionByRecNo(int32_t aSessionID, int64_t aRecNo, TQDBKeyPath& aPath) {
  TQDBKeyPath first;
  if (!GetFirstPosition(aSessionID, first)) QDBRaise(20074, SQDBCannotRetrieveRecordFromEmptyIndex);
  if (aRecNo < 1) QDBRaise(20069, SQDBIndexErrorInvalid);
  // Walk the leaves by their right links, then rebuild the full path of
  // the leaf found by searching for its first entry.
  int64_t before = 0;
  int32_t no = first.Leaf().PageNo;
  const int32_t limit = MaxWalk(aSessionID);
  for (int32_t steps = 0;; ++steps) {
    if (no < 0) QDBRaise(20075, SQDBCannotSetRecNoGreaterThanRecordCount);
    if (steps > limit) Damaged(20032, no, 0);
    TLoaded l = Load(aSessionID, no, first.Count - 1);
    if (!l.H.IsLeaf) Damaged(20034, no, 0);
    if (aRecNo - 1 < before + l.Count()) {
      const int32_t at = int32_t(aRecNo - 1 - before);
      std::vector<uint8_t> k(l.Key(0), l.Key(0) + LKeyRef->ShortKeySize), r(l.Ref(0), l.Ref(0) + LKeyRef->ReferenceSize);
      l.Put();
      if (!FindEntry(aSessionID, k.data(), r.data(), aPath, true) || aPath.Leaf().PageNo != no)
        Damaged(20033, no, 0);
      aPath.Levels[aPath.Count - 1].EntryNo = at;
      return;
    }
    before += l.Count();
    no = l.H.RightPageNo;
  }
}

void TQDBBTree::ForEachEntry(int32_t aSessionID,
                             const std::function<bool(const uint8_t* aKey, const uint8_t* aReference)>& aVisit) {
  TQDBKeyPath first;
  if (!GetFirstPosition(aSessionID, first)) return;
  int32_t no = first.Leaf().PageNo;
  const int32_t limit = MaxWalk(aSessionID);
  for (int32_t steps = 0; no >= 0; ++steps) {
    if (steps > limit) Damaged(20032, no, 0);
    TLoaded l = Load(aSessionID, no, first.Count - 1);
    if (!l.H.IsLeaf) Damaged(20034, no, 0);
    for (int32_t i = 0; i < l.Count(); ++i)
      if (!aVisit(l.Key(i), l.Ref(i))) return;
    no = l.H.RightPageNo;
  }
}

int64_t TQDBBTree::GetEntryCount(int32_t aSessionID) {
  int64_t n = 0;
  ForEachEntry(aSessionID, [&](const uint8_t*, const uint8_t*) {
    ++n;
    return true;
  });
  return n;
}

void TQDBBTree::CheckIntegrity(int32_t aSessionID, TQDBBTreeCheckInfo& aInfo) {
  aInfo = TQDBBTreeCheckInfo();
  if (FRootPageNo < 0) QDBRaise(20104, SQDBInvalidPageNumber);
  const size_t ks = size_t(LKeyRef->ShortKeySize);
  const uint16_t rs = LKeyRef->ReferenceSize;
  // Level by level. Each page of a level is checked against the bounds its
  // parent gives (separator below, next separator above) and against its
  // left neighbour on the same level through both sibling links.
  struct TItem {
    int32_t PageNo;
    std::vector<uint8_t> Low, High;  // empty = unbounded
  };
  std::vector<TItem> level{{FRootPageNo, {}, {}}};
  std::vector<uint8_t> lastKey, lastRef;
  bool haveLast = false;
  const int32_t limit = MaxWalk(aSessionID);
  int32_t seen = 0;
  for (int32_t depth = 0; !level.empty(); ++depth) {
    std::vector<TItem> next;
    int32_t prevNo = -1;
    bool leafLevel = false;
    for (size_t li = 0; li < level.size(); ++li) {
      const TItem& it = level[li];
      if (++seen > limit) Damaged(20032, it.PageNo, 0);
      TLoaded p = Load(aSessionID, it.PageNo, depth);
      if (li == 0) leafLevel = p.H.IsLeaf;
      if (bool(p.H.IsLeaf) != leafLevel) Damaged(20034, it.PageNo, 0);
      if (p.H.LeftPageNo != prevNo) Damaged(20033, it.PageNo, 0);
      const int32_t expectedRight = li + 1 < level.size() ? level[li + 1].PageNo : -1;
      if (p.H.RightPageNo != expectedRight) Damaged(20033, it.PageNo, p.Count());
      if (depth > 0 && p.Count() == 0) Damaged(20030, it.PageNo, 0);
      ++aInfo.PageCount;
      const int32_t from = p.H.IsLeaf ? 0 : 1;
      for (int32_t i = from; i < p.Count(); ++i) {
        const uint8_t* k = p.Key(i);
        // Separators carry no reference, so a bound that only the full
        // values could decide is not checked here (the leaf order is).
        auto outside = [&](const std::vector<uint8_t>& b, int aSign) {
          if (b.empty() || LKeyRef->IsShortCompareAmbiguous(k, b.data())) return false;
          const int c = LKeyRef->CompareShortKeys(k, b.data(), nullptr, nullptr, aSessionID, false);
          // Unique keys left of a separator are strictly lower than it.
          if (aSign > 0 && c == 0 && LKeyRef->UniqueKeys && !LKeyRef->HasCutParts) return true;
          return aSign < 0 ? c < 0 : c > 0;
        };
        if (outside(it.Low, -1) || outside(it.High, 1)) Damaged(20031, it.PageNo, i);
        if (i > from && !p.H.IsLeaf && !LKeyRef->IsShortCompareAmbiguous(p.Key(i - 1), k) &&
            LKeyRef->CompareShortKeys(p.Key(i - 1), k, nullptr, nullptr, aSessionID, false) > 0)
          Damaged(20031, it.PageNo, i);
      }
      if (p.H.IsLeaf) {
        for (int32_t i = 0; i < p.Count(); ++i) {
          if (haveLast) {
            const int c = LKeyRef->CompareShortKeys(lastKey.data(), p.Key(i), p.Ref(i), lastRef.data(), aSessionID, true);
            if (c > 0 || (c == 0 && TQDBBTreeKeyRef::CompareReferences(lastRef.data(), p.Ref(i), rs) >= 0))
              Damaged(20031, it.PageNo, i);
          }
          lastKey.assign(p.Key(i), p.Key(i) + ks);
          lastRef.assign(p.Ref(i), p.Ref(i) + rs);
          haveLast = true;
        }
        aInfo.LeafEntryCount += p.Count();
      } else {
        for (int32_t i = 0; i < p.Count(); ++i) {
          TItem c;
          c.PageNo = p.Child(i);
          c.Low = i == 0 ? it.Low : std::vector<uint8_t>(p.Key(i), p.Key(i) + ks);
          c.High = i + 1 < p.Count() ? std::vector<uint8_t>(p.Key(i + 1), p.Key(i + 1) + ks) : it.High;
          next.push_back(std::move(c));
        }
      }
      prevNo = it.PageNo;
    }
    aInfo.Depth = depth + 1;
    level.swap(next);
  }
}
