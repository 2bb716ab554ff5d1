// QDBBTree: the B+-tree page engine behind every index of a table and behind
// the table's page directories (record pages and small BLOB pages).
//
// One source file per part: QDBBTree.cpp the tree and its walks,
// QDBBTreeKeys.cpp building and comparing record keys,
// QDBBTreePageIndex.cpp the page directories, QDBBTreeRecordIndex.cpp the
// record indexes, QDBIndexManager.cpp a table's set of indexes.
//
// Index page layout (page type 12). The data area (page size - 40 bytes)
// starts with an 18-byte index header:
//   0  1  IsRoot          1 on the root page
//   1  1  IsLeaf          1 on leaf pages
//   2  4  LeftPageNo      left sibling on the same level, -1 = none
//   6  4  RightPageNo     right sibling on the same level, -1 = none
//  10  1  HasKeys         always 1
//  11  1  HasSuffixes     always 0
//  12  2  KeyPrefixSize   key bytes per entry (the short key size)
//  14  2  EntryCount
//  16  2  PagePrefixSize  always 0
//  18  .. entries, fixed size, in key order: key bytes then reference
// In a leaf the reference is the key reference object's ReferenceSize bytes
// (a 6-byte record id for record indexes, a 16-bit count for page indexes);
// in a node it is the signed 32-bit page number of a child. Entry 0 of a
// node carries a zero key and leads to everything below entry 1's key;
// entry i >= 1 carries a key at or below every key of child i's subtree.
// Entries with equal keys are kept in reference order, so every leaf entry
// (key, reference) is unique. The root's page number never changes.
//
// What callers may rely on:
// - Every count, key size and page link read from an index page is checked
//   before use; a damaged tree raises "Index integrity error" (20028..20034)
//   or "Index error: invalid page number" (20070..), never reads outside a
//   page, and never walks for ever (depth is bounded by 32 levels, sibling
//   walks by the file's page count).
// - All pages are pinned per step in the caller's session, so every change
//   joins that session's dirty pages and commits or rolls back with them.
// - An index whose entries cannot fit three to a page is refused when it
//   is created or opened (20078).
//
// Thread safety: none of its own; every call runs under the owning table
// data object's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QDBMetaData.h"
#include "QDBPage.h"
#include "QDBTypes.h"

enum TQDBSearchCondition : uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

// The index header at the front of an index page's data area.
struct TQDBBTreePageHeader {
  static constexpr size_t kSize = 18;
  uint8_t IsRoot = 0;
  uint8_t IsLeaf = 1;
  int32_t LeftPageNo = -1;
  int32_t RightPageNo = -1;
  uint8_t HasKeys = 1;
  uint8_t HasSuffixes = 0;
  uint16_t KeyPrefixSize = 0;
  uint16_t EntryCount = 0;
  uint16_t PagePrefixSize = 0;

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
};
static_assert(TQDBBTreePageHeader::kSize == 1 + 1 + 4 + 4 + 1 + 1 + 2 + 2 + 2);

// One index column as the key reference sees it.
struct TQDBKeyPart {
  int32_t OffsetInShortKeyBuffer = 0;
  int32_t OffsetInFullKeyBuffer = 0;
  int32_t OffsetInRecordBuffer = 0;
  int32_t FieldNo = 0;
  int32_t ShortSize = 0;
  int32_t FullSize = 0;
  int32_t AddedSize = 0;
  TQDBBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// Builds and compares the keys of one tree. Comparisons return <0, 0, >0.
class TQDBBTreeKeyRef {
public:
  virtual ~TQDBBTreeKeyRef() = default;
  virtual void SetPartCount(int32_t aValue);
  // Compares key 1 with key 2. aReference1/aReference2 (either may be null)
  // are the leaf references that go with the keys; with aMayUseFullKeys a
  // truncated part that compares equal is decided on the full values.
  virtual int CompareShortKeys(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2, const uint8_t* aReference2,
                               const uint8_t* aReference1, int32_t aSessionID, bool aMayUseFullKeys) = 0;
  virtual int CompareFullKeys(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2) = 0;
  // True when comparing the two short keys alone may not give the order of
  // the full values (a cut part decides the comparison).
  virtual bool IsShortCompareAmbiguous(const uint8_t*, const uint8_t*) const { return false; }

  // CompareShortKeys, with keys of one whole integer or text part compared
  // in place (the same order, without the general path).
  int CompareKeys(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2, const uint8_t* aReference2,
                  const uint8_t* aReference1, int32_t aSessionID, bool aMayUseFullKeys) {
    if (FastKind != fkNone && CompareFieldCount > 0) {
      int c;
      if (FastKind == fkBareInt32) {
        c = Sign(int64_t(QDBLoadLE<int32_t>(aKeyBuffer1)) - QDBLoadLE<int32_t>(aKeyBuffer2));
      } else if ((aKeyBuffer1[0] | aKeyBuffer2[0]) != 0) {
        // NULL (marker 1) before any value; two NULLs are equal.
        c = aKeyBuffer1[0] == aKeyBuffer2[0] ? 0 : (aKeyBuffer1[0] ? -1 : 1);
      } else if (FastKind == fkAnsi) {
        c = CompareWholeAnsi(aKeyBuffer1 + 1, aKeyBuffer2 + 1);
      } else if (FastKind == fkInt64) {
        const int64_t x = QDBLoadLE<int64_t>(aKeyBuffer1 + 1), y = QDBLoadLE<int64_t>(aKeyBuffer2 + 1);
        c = x < y ? -1 : (x > y ? 1 : 0);
      } else {
        c = Sign(int64_t(QDBLoadLE<int32_t>(aKeyBuffer1 + 1)) - QDBLoadLE<int32_t>(aKeyBuffer2 + 1));
      }
      return FastDescending ? -c : c;
    }
    return CompareShortKeys(aKeyBuffer1, aKeyBuffer2, aReference2, aReference1, aSessionID, aMayUseFullKeys);
  }

  std::vector<uint8_t> AllocShortKeyBuffer() const { return std::vector<uint8_t>(size_t(ShortKeySize), 0); }
  std::vector<uint8_t> AllocFullKeyBuffer() const { return std::vector<uint8_t>(size_t(FullKeySize), 0); }
  // 6-byte references compare as record ids (page, then item), others as
  // unsigned bytes.
  static int CompareReferences(const uint8_t* aReference1, const uint8_t* aReference2, uint16_t aSize);

  int32_t ShortKeySize = 0;
  int32_t FullKeySize = 0;
  // Set when some part keeps only the start of its values, so that short
  // keys alone may not order two entries.
  bool HasCutParts = false;
  uint16_t ReferenceSize = 0;
  bool KeyIsReference = false;
  // Set when no two entries share a short key (page numbers; unique
  // indexes whose parts are kept whole): a node's separator then bounds its
  // child's keys from below and every key left of it is strictly lower, so
  // an insert equal to a separator goes right of it, whatever the
  // references.
  bool UniqueKeys = false;
  int32_t CompareFieldCount = 0;
  std::vector<TQDBKeyPart> Parts;

  // Set by the subclasses for keys of one whole integer part, and by
  // record keys for one whole 8-bit text part.
  enum TFastKind : uint8_t { fkNone, fkInt64, fkInt32, fkBareInt32, fkAnsi };
  TFastKind FastKind = fkNone;
  bool FastDescending = false;
  bool FastCaseInsensitive = false;
  uint32_t FastValueSize = 0;
  // First-level collation rank of each 8-bit character.
  const uint16_t* FastRanks = nullptr;

private:
  int CompareWholeAnsi(const uint8_t* aValue1, const uint8_t* aValue2) const;
  static int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
};

// Page index keys: one signed 32-bit page number; the reference is a 16-bit
// count.
class TQDBPageKeyRef : public TQDBBTreeKeyRef {
public:
  TQDBPageKeyRef();
  int CompareShortKeys(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2, const uint8_t* aReference2,
                       const uint8_t* aReference1, int32_t aSessionID, bool aMayUseFullKeys) override;
  int CompareFullKeys(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2) override;
};

// A position: the path from the root to one leaf entry.
struct TQDBKeyPathLevel {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};
struct TQDBKeyPath {
  static constexpr int32_t kMaxLevels = 32;
  TQDBKeyPathLevel Levels[kMaxLevels];
  int32_t Count = 0;
  int32_t ItemNo = 0;
  uint8_t PositionType = 0;
  int32_t IndexState = 0;
  // The page manager's structure epoch when the path was last checked from
  // the root (0: never), and the session whose view of the pages that was.
  uint64_t StructureEpoch = 0;
  int32_t StructureSession = 0;

  const TQDBKeyPathLevel& Leaf() const { return Levels[Count - 1]; }
  void Clear() { Count = 0; }
};

// What a structural check found (qdb check, tests).
struct TQDBBTreeCheckInfo {
  int64_t LeafEntryCount = 0;
  int32_t PageCount = 0;
  int32_t Depth = 0;
};

// The tree itself: page format, search, insert with splits, delete with
// merges. Owned by an index object; the key reference is a link.
class TQDBBTree {
public:
  TQDBBTree(TQDBPageManager* aPageManager, TQDBBTreeKeyRef* aKeyRef);

  TQDBPageManager* PageManager() const { return LPageManager; }
  TQDBBTreeKeyRef* KeyRef() const { return LKeyRef; }
  int32_t RootPageNo() const { return FRootPageNo; }
  // Adopts an existing root (checks the key geometry, 20078).
  void SetRootPageNo(int32_t aRootPageNo);
  uint32_t LeafEntrySize() const { return uint32_t(LKeyRef->ShortKeySize) + LKeyRef->ReferenceSize; }
  uint32_t NodeEntrySize() const { return uint32_t(LKeyRef->ShortKeySize) + 4; }
  // Entries of the larger kind that fit one page.
  int32_t MaxEntriesPerPage() const;
  // 20078 when fewer than three entries of either kind fit a page.
  static void CheckKeyGeometry(uint32_t aPageDataSize, uint32_t aShortKeySize, uint32_t aReferenceSize);

  // Adds a page of type 12 initialised as an empty root leaf.
  void CreateRoot(int32_t aSessionID);
  // Frees every page (and forgets the root) or every page but the root,
  // which becomes an empty leaf again.
  void FreeAllPages(int32_t aSessionID, bool aKeepRootPage);

  void InsertEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference);
  // False when no entry has both this key and this reference.
  bool DeleteEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference);
  // The entry with this key and reference (aReference null: the first entry
  // with an equal key).
  // aFoundReference (optional) receives the reference of the entry found.
  bool FindEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, TQDBKeyPath& aPath,
                 bool aMayUseFullKeys = true, uint8_t* aFoundReference = nullptr);
  // The first (aFirst) or last entry satisfying "entry <condition> aKey".
  bool FindByCondition(int32_t aSessionID, bool aFirst, TQDBKeyPath& aPath, TQDBSearchCondition aCondition,
                       const uint8_t* aKey, bool aMayUseFullKeys = true, uint8_t* aFoundReference = nullptr);
  bool GetFirstPosition(int32_t aSessionID, TQDBKeyPath& aPath);
  bool GetLastPosition(int32_t aSessionID, TQDBKeyPath& aPath);
  // Steps a position; false past the end / beginning (the path then
  // stays where it was).
  bool GetNextPosition(int32_t aSessionID, TQDBKeyPath& aPath);
  bool GetPriorPosition(int32_t aSessionID, TQDBKeyPath& aPath);
  // Steps a position remembered from an earlier call, after checking it
  // from the root down: each node entry on the path must still lead to the
  // page of the next level and the leaf entry must still carry aKey
  // (ShortKeySize bytes). False when the position no longer holds; then
  // nothing changes and the caller searches instead. Otherwise aStepped
  // tells whether there was a next / prior entry, which becomes the
  // position and whose key and reference are copied out (either may be
  // null). With aReference the leaf entry must carry that reference too
  // (keys that several entries share).
  bool StepRememberedPosition(int32_t aSessionID, TQDBKeyPath& aPath, const uint8_t* aKey, bool aForward,
                              bool& aStepped, uint8_t* aFoundKey, uint8_t* aFoundReference,
                              const uint8_t* aReference = nullptr);
  // Copies the key (ShortKeySize bytes) and/or the reference of a position.
  void ReadEntry(int32_t aSessionID, const TQDBKeyPath& aPath, uint8_t* aKey, uint8_t* aReference);
  // Visits the entries of the position's leaf page from the position on,
  // forwards or backwards, with one page load; the first entry for which
  // aVisit answers true becomes the position and the answer is true.
  bool ScanLeaf(int32_t aSessionID, TQDBKeyPath& aPath, bool aForward,
                const std::function<bool(const uint8_t* aKey, const uint8_t* aReference)>& aVisit);
  void UpdateReference(int32_t aSessionID, const TQDBKeyPath& aPath, const uint8_t* aReference);
  // 1-based number of a position among all leaf entries.
  int64_t GetRecNo(int32_t aSessionID, const TQDBKeyPath& aPath);
  // The position of the aRecNo-th entry (1-based); 20074 on an empty tree,
  // 20075 past the last entry.
  void GetPositionByRecNo(int32_t aSessionID, int64_t aRecNo, TQDBKeyPath& aPath);
  // Number of leaf entries (walks the leaves).
  int64_t GetEntryCount(int32_t aSessionID);
  // Visits leaf entries in order until aVisit returns false.
  void ForEachEntry(int32_t aSessionID, const std::function<bool(const uint8_t* aKey, const uint8_t* aReference)>& aVisit);
  // Full structural check: ordered within and across pages, separators
  // below their subtrees, all leaves at one depth, siblings linked both
  // ways. Raises 20028..20034 on the first fault.
  void CheckIntegrity(int32_t aSessionID, TQDBBTreeCheckInfo& aInfo);

private:
  struct TLoaded;
  TLoaded Load(int32_t aSessionID, int32_t aPageNo, int32_t aDepth);
  void Release(TLoaded& aPage);
  int CompareEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, const TLoaded& aPage,
                   int32_t aEntryNo, bool aMayUseFullKeys);
  int32_t GuessPosition(const TLoaded& aPage, int32_t aFrom, const uint8_t* aKey) const;
  int CompareLeafEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, const TLoaded& aPage,
                       int32_t aEntryNo, bool aMayUseFullKeys);
  bool SubtreeFirstEntry(int32_t aSessionID, int32_t aPageNo, int32_t aDepth, std::vector<uint8_t>& aKey,
                         std::vector<uint8_t>& aReference);
  int32_t NodeEntryFor(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, const TLoaded& aPage,
                       bool aMayUseFullKeys, bool aForInsert = false);
  // The root-to-leaf descent of every keyed search: each level's page and
  // entry count go into aPath, and the node entries chosen (NodeEntryFor);
  // the leaf comes back pinned, its entry number left to the caller.
  TLoaded DescendToLeaf(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, TQDBKeyPath& aPath,
                        bool aMayUseFullKeys, bool aForInsert);
  TLoaded DescendForInsert(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, TQDBKeyPath& aPath,
                           bool aMayUseFullKeys);
  bool FindLeafEntry(int32_t aSessionID, const uint8_t* aKey, const uint8_t* aReference, TQDBKeyPath& aPath,
                     bool aMayUseFullKeys, TLoaded& aLeaf, uint8_t* aFoundReference);
  bool FindByConditionWalk(int32_t aSessionID, bool aFirst, TQDBKeyPath& aPath, TQDBSearchCondition aCondition,
                           const uint8_t* aKey, bool aMayUseFullKeys);
  bool DescendEdge(int32_t aSessionID, int32_t aPageNo, bool aFirst, TQDBKeyPath& aPath);
  // Steps a path whose entry counts are current; false past the edge.
  bool StepCurrentPath(int32_t aSessionID, TQDBKeyPath& aPath, bool aForward);
  void InsertIntoNode(int32_t aSessionID, TQDBKeyPath& aPath, int32_t aLevel, const uint8_t* aKey, int32_t aChild);
  void SplitAndInsert(int32_t aSessionID, TQDBKeyPath& aPath, int32_t aLevel, TLoaded& aPage, int32_t aPos,
                      const uint8_t* aEntry);
  void RemoveAt(int32_t aSessionID, TQDBKeyPath& aPath, int32_t aLevel, TLoaded* aPinned = nullptr);
  int32_t MergeWithSibling(int32_t aSessionID, int32_t aLevel, TLoaded& aPage, TLoaded& aParent, int32_t aParentEntry);
  void UnlinkPage(int32_t aSessionID, int32_t aLevel, int32_t aGone, int32_t aLeft, int32_t aRight);
  void CollapseRoot(int32_t aSessionID);
  int32_t MaxWalk(int32_t aSessionID);

  TQDBPageManager* LPageManager;
  TQDBBTreeKeyRef* LKeyRef;
  int32_t FRootPageNo = -1;
  // The leaf entry being inserted.
  std::vector<uint8_t> FEntryBuffer;
};

// A page directory of a table: one leaf entry per page (key = page number,
// reference = a 16-bit figure for that page). Owns its tree and key ref.
class TQDBBTreePageIndex {
public:
  explicit TQDBBTreePageIndex(TQDBPageManager* aPageManager);
  virtual ~TQDBBTreePageIndex();

  // Adds the root page (type 12) and remembers its number.
  void CreateIndex(int32_t aSessionID);
  // Frees every page; the root becomes -1.
  void DropIndex(int32_t aSessionID);
  // Frees every page but the root, which becomes an empty leaf.
  void EmptyIndex(int32_t aSessionID);
  void OpenIndex(int32_t aRootPageNo);
  int32_t RootPageNo() const { return FTree.RootPageNo(); }
  bool IsCreated() const { return FTree.RootPageNo() >= 0; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  void SetMaxRecordsOnPage(int32_t aValue) { FMaxRecordsOnPage = aValue; }
  TQDBPageManager* PageManager() const { return LPageManager; }
  TQDBBTree& Tree() { return FTree; }

  // The entry of a page: false when the page has none. aPosition
  // (optional) receives where it stands, for SetFigureAt.
  bool FindPageEntry(int32_t aSessionID, int32_t aPageNo, uint16_t& aValue, TQDBKeyPath* aPosition = nullptr);
  // Stores a new figure in the entry a FindPageEntry just found (no change
  // to the index in between).
  void SetFigureAt(int32_t aSessionID, const TQDBKeyPath& aPosition, uint16_t aValue);
  // Inserts a new entry (the page must have none).
  void InsertPageEntry(int32_t aSessionID, int32_t aPageNo, uint16_t aValue);
  // Stores a new figure for an existing entry; false when there is none.
  bool UpdatePageEntry(int32_t aSessionID, int32_t aPageNo, uint16_t aValue);
  bool DeletePageEntry(int32_t aSessionID, int32_t aPageNo);
  // aPosition (optional) receives the position of the entry found, so
  // that the next step from that page need not search from the root.
  bool GetFirstEntry(int32_t aSessionID, int32_t& aPageNo, uint16_t& aValue, TQDBKeyPath* aPosition = nullptr);
  bool GetLastEntry(int32_t aSessionID, int32_t& aPageNo, uint16_t& aValue, TQDBKeyPath* aPosition = nullptr);
  // The entry after / before the one of aCurrentPageNo (which need not
  // have an entry: the nearest greater / lower page is taken). aPosition
  // (optional) is a position an earlier call left: when it still names
  // aCurrentPageNo's entry the step starts there; it is left on the entry
  // found (cleared when there is none).
  bool GetNextEntry(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo, uint16_t& aValue,
                    TQDBKeyPath* aPosition = nullptr);
  bool GetPriorEntry(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo, uint16_t& aValue,
                     TQDBKeyPath* aPosition = nullptr);
  // Visits entries in page order until aVisit returns false.
  void ForEachEntry(int32_t aSessionID, const std::function<bool(int32_t aPageNo, uint16_t aValue)>& aVisit);
  // Number of entries and the sum of their figures.
  int32_t GetEntryCount(int32_t aSessionID);
  int64_t GetValueSum(int32_t aSessionID);

protected:
  // Called when the index gets a new root or loses its pages: whatever a
  // subclass keeps about the old pages is void.
  virtual void IndexReset() {}
  // The first entry, scanning the last leaf backwards and then the first
  // leaf forwards, whose figure passes aHasRoom.
  bool FindPageWithRoom(int32_t aSessionID, const std::function<bool(uint16_t)>& aHasRoom, int32_t& aPageNo);

  TQDBPageManager* LPageManager;
  TQDBPageKeyRef FKeyRef;
  TQDBBTree FTree;
  int32_t FMaxRecordsOnPage = 0;
};

// The record page index of a disk table: figure = records on the page.
// Record numbers are 1-based; a record's number on its page is 0-based
// (the number of used slots below it).
class TQDBBTreeRecordPageIndex : public TQDBBTreePageIndex {
public:
  using TQDBBTreePageIndex::TQDBBTreePageIndex;

  // A page whose count is below MaxRecordsOnPage: the last leaf page is
  // examined from its last entry backwards, then the first leaf page
  // forwards; no other page is considered.
  bool FindPageForNewRecord(int32_t aSessionID, int32_t& aPageNo);
  // Inserts the page with aAddCount or adds to its count; 20106 when the
  // count would pass MaxRecordsOnPage.
  void AddRecord(int32_t aSessionID, int32_t aPageNo, int32_t aAddCount);
  // Stores the page's new count; 0 removes its entry.
  void DeleteRecord(int32_t aSessionID, int32_t aPageNo, int32_t aNewItemCount);
  // aPosition as for the entry steps of the page index.
  bool GetFirstRecordPage(int32_t aSessionID, int32_t& aPageNo, TQDBKeyPath* aPosition = nullptr);
  bool GetLastRecordPage(int32_t aSessionID, int32_t& aPageNo, TQDBKeyPath* aPosition = nullptr);
  bool GetNextRecordPage(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo,
                         TQDBKeyPath* aPosition = nullptr);
  bool GetPriorRecordPage(int32_t aSessionID, int32_t aCurrentPageNo, int32_t& aPageNo,
                          TQDBKeyPath* aPosition = nullptr);
  // The page holding record aRecNo and the record's number on it; 20113
  // past the last record (and on an empty index).
  void GetRecordByRecNo(int32_t aSessionID, int32_t& aPageNo, int32_t& aRecNoOnPage, int64_t aRecNo);
  // aRecNo = records on all pages before aPageNo + aRecNoOnPage + 1.
  void GetRecNoByRecord(int32_t aSessionID, int32_t aPageNo, int64_t& aRecNo, int32_t aRecNoOnPage);
  // 20292 when the counts do not add up to aStoredRecordCount.
  void Validate(int32_t aSessionID, int64_t aStoredRecordCount);
};

// The small-BLOB page index: figure = bytes taken by the page's items
// (each item's data size + 22).
//
// Finding room looks at every page of the index, not only at its ends: a
// summary kept in memory orders the pages by the room they have left, so
// a new value goes to the page whose room fits it most closely, in
// O(log n). The summary is built from the index's leaves on first use and
// kept in step by AddBlob and DeleteBlob. It is a hint only: the page it
// names is checked against the index (in the caller's session) before it
// is used, and an entry found wrong is corrected, so a summary outdated
// by a rollback or another process's commit can cost a page left unused
// but never a wrong choice. Forget drops it (rebuilt on next use).
class TQDBBTreeBlobPageIndex : public TQDBBTreePageIndex {
public:
  using TQDBBTreePageIndex::TQDBBTreePageIndex;

  // aBlobSize is the item's data size + 22; a page qualifies when its
  // bytes taken + aBlobSize < page data size - 2. Of those, the one with
  // the least room left is chosen (the lowest page number among equals).
  // aTaken (optional) receives the page's figure as the index holds it.
  bool FindPageForNewBlob(int32_t aSessionID, int32_t aBlobSize, int32_t& aPageNo, int32_t* aTaken = nullptr);
  // New entry, or adds to the page's byte count.
  void AddBlob(int32_t aSessionID, int32_t aBlobSize, int32_t aPageNo);
  // Subtracts from the page's byte count and removes the entry at 0; 20112
  // when the entry is already at 0 (or missing).
  void DeleteBlob(int32_t aSessionID, int32_t aBlobSize, int32_t aPageNo);
  // -1 when the page has no entry.
  int32_t GetBlobPageAllocatedSpace(int32_t aSessionID, int32_t aPageNo);
  // Drops the room summary: the index's pages may have changed behind it
  // (a rolled-back session, another process's commit, a new root).
  void ForgetRoomSummary();
  // Pages the summary lists as having room (tests, diagnostics).
  size_t RoomSummarySize() const { return FRoom.size(); }

protected:
  void IndexReset() override { ForgetRoomSummary(); }

private:
  // Room left for an entry of aTaken bytes; pages with less room than any
  // item needs are not listed.
  int32_t RoomFor(int32_t aTaken) const { return int32_t(LPageManager->PageDataSize()) - 2 - aTaken; }
  void NoteTaken(int32_t aPageNo, int32_t aOldTaken, int32_t aNewTaken);
  void BuildRoomSummary(int32_t aSessionID);

  // (room left, page number), for pages with room for the smallest item.
  std::set<std::pair<int32_t, int32_t>> FRoom;
  bool FRoomBuilt = false;
};

// Reads the stored record aRecordID into aRecordBuffer (memory form);
// false when there is no such record.
using TQDBRecordReader =
    std::function<bool(int32_t aSessionID, const TQDBPageItemID& aRecordID, std::vector<uint8_t>& aRecordBuffer)>;

// Record index keys. Per index column, with W = the field's memory slot
// width and S = the column's MaxIndexedSize:
//   full part:  null marker (1 = NULL) + the W slot bytes
//   short part: when S < W, null marker + the first S slot bytes + 2 zero
//               bytes; otherwise the full part
// Parts are concatenated; the leaf reference is the record's 6-byte id.
class TQDBRecordKeyRef : public TQDBBTreeKeyRef {
public:
  // 20043 for an unknown column, 20295 for a BLOB column, 20044 without
  // field definitions.
  void Build(const TQDBIndexDef& aIndexDef, const TQDBFieldDefs* aFieldDefs);
  void BuildShortKey(const uint8_t* aRecordBuffer, uint8_t* aKey) const;
  void BuildFullKey(const uint8_t* aRecordBuffer, uint8_t* aKey) const;
  // A truncated part decides on the full values when full keys may be used:
  // the stored entry's record is read through aReference2, the search
  // key's through aReference1 or, without one, taken from LRecordBuffer.
  // 20170 when a referenced record cannot be read.
  int CompareShortKeys(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2, const uint8_t* aReference2,
                       const uint8_t* aReference1, int32_t aSessionID, bool aMayUseFullKeys) override;
  int CompareFullKeys(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2) override;
  bool IsShortCompareAmbiguous(const uint8_t* aKeyBuffer1, const uint8_t* aKeyBuffer2) const override;
  bool HasTruncatedParts() const { return FHasTruncatedParts; }
  // Whether the key holds field aFieldNo as one of its parts.
  bool HasField(int32_t aFieldNo) const;
  // Fills a memory record (aRecordSize bytes, aFieldCount fields) from a
  // short key when every part holds its whole value: a part kept whole, a
  // NULL, or a text that ends within the bytes kept. The key's fields get
  // their slot bytes as the record stores them, every other field is NULL.
  // False (and the record untouched) when some part was cut.
  bool RecordFromShortKey(const uint8_t* aKey, uint8_t* aRecordBuffer, size_t aRecordSize, int32_t aFieldCount) const;

  // The stored record FullKeyOf read last (memory form) and its id; PageNo
  // -1 when there is none. Valid only until the table changes: a search
  // clears it first, so right after a search it is a record of that search.
  const std::vector<uint8_t>& LastReadRecord() const { return FScratchRecord; }
  TQDBPageItemID LastReadRecordID;

  const uint8_t* LRecordBuffer = nullptr;
  TQDBRecordReader RecordReader;
  // Compare length per part, -1 = whole value.
  std::vector<int32_t> CompareLengths;

private:
  int ComparePart(const TQDBKeyPart& aPart, const uint8_t* aKey1, const uint8_t* aKey2, bool aFull, int32_t aLength) const;
  bool FullKeyOf(int32_t aSessionID, const uint8_t* aReference, std::vector<uint8_t>& aKey);
  bool FHasTruncatedParts = false;
  std::vector<uint8_t> FScratchRecord;
};

// The B-tree of one index of a table.
class TQDBBTreeRecordIndex {
public:
  TQDBBTreeRecordIndex(TQDBPageManager* aPageManager, const TQDBFieldDefs* aFieldDefs, TQDBRecordReader aReader);

  // Builds the key reference, adds the root page and stores its number in
  // aIndexDef.RootPageNo. 20078 when three entries cannot fit a page.
  void CreateIndex(int32_t aSessionID, TQDBIndexDef& aIndexDef);
  // 20119 for a definition without a root page.
  void OpenIndex(const TQDBIndexDef& aIndexDef);
  void DropIndex(int32_t aSessionID);
  void EmptyIndex(int32_t aSessionID);

  void InsertRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID);
  // 20027 when the entry is missing.
  void DeleteRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID);
  // Nothing when the full keys are equal; before the record is stored the
  // old entry goes (20250 when missing), after it the new one comes.
  void UpdateRecord(int32_t aSessionID, const uint8_t* aOldRecordBuffer, const uint8_t* aNewRecordBuffer,
                    const TQDBPageItemID& aRecordID, bool aBeforeNewRecordIsStored);
  // True when an entry with the key of aRecordBuffer exists for a record
  // other than aExceptRecordID (PageNo -1 = any record).
  bool KeyExists(int32_t aSessionID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aExceptRecordID);
  bool CanInsertRecord(int32_t aSessionID, const uint8_t* aRecordBuffer);
  bool CanUpdateRecord(int32_t aSessionID, const uint8_t* aOldRecordBuffer, const uint8_t* aNewRecordBuffer);

  // The first or last record whose key (built from aRecordBuffer) satisfies
  // the condition.
  bool FindRecord(int32_t aSessionID, bool aFirst, TQDBSearchCondition aCondition, const uint8_t* aRecordBuffer,
                  TQDBPageItemID& aRecordID, TQDBKeyPath* aPath = nullptr);
  // The position of a record's entry; false when it has none.
  bool GetIndexPosition(int32_t aSessionID, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer,
                        TQDBKeyPath& aPath);
  TQDBPageItemID GetRecordIDByIndexPosition(int32_t aSessionID, const TQDBKeyPath& aPath);
  // The short key (ShortKeySize bytes) and the record of a position.
  void ReadIndexEntry(int32_t aSessionID, const TQDBKeyPath& aPath, uint8_t* aKey, TQDBPageItemID& aRecordID);
  // Steps from a position an earlier step left when the tree still holds
  // the entry (aKey, aRecordID) there (TQDBBTree::StepRememberedPosition);
  // the entry stepped to comes back in aFoundKey and aFoundRecordID.
  bool StepRememberedPosition(int32_t aSessionID, TQDBKeyPath& aPath, const uint8_t* aKey,
                              const TQDBPageItemID& aRecordID, bool aForward, bool& aStepped, uint8_t* aFoundKey,
                              TQDBPageItemID& aFoundRecordID);
  // -1 when the record has no entry.
  int64_t GetRecNoByRecordID(int32_t aSessionID, const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer);
  // 20074 on an empty index, 20075 past the last entry.
  TQDBPageItemID GetRecordIDByRecNo(int32_t aSessionID, int64_t aRecNo);
  // Compares two records on their first aIndexFieldCount key columns (all
  // for -1), full values.
  int CompareRecordBuffersByIndex(const uint8_t* aBuffer1, const uint8_t* aBuffer2, int32_t aIndexFieldCount = -1);
  int32_t GetMaxEntriesPerPage() const;

  TQDBIndexDef& IndexDef() { return FIndexDef; }
  TQDBRecordKeyRef& KeyRef() { return FKeyRef; }
  TQDBBTree& Tree() { return FTree; }

private:
  // The short key of a record, in FKeyBuffer (valid until the next call).
  const uint8_t* ShortKey(const uint8_t* aRecordBuffer);
  TQDBIndexDef FIndexDef;
  std::vector<uint8_t> FKeyBuffer;
  const TQDBFieldDefs* LFieldDefs;
  TQDBRecordKeyRef FKeyRef;
  TQDBBTree FTree;
};

// Visits every stored record of a table in physical order (for building a
// new index); aVisit returns false to stop.
using TQDBRecordScanner = std::function<void(
    int32_t aSessionID, const std::function<bool(const TQDBPageItemID& aRecordID, const uint8_t* aRecordBuffer)>& aVisit)>;

// All indexes of one open table, kept in step with its records.
class TQDBBaseIndexManager {
public:
  TQDBBaseIndexManager(TQDBPageManager* aPageManager, TQDBPageManager* aTemporaryPageManager,
                       const TQDBFieldDefs* aFieldDefs, TQDBRecordReader aReader, TQDBRecordScanner aScanner);
  ~TQDBBaseIndexManager();

  TQDBIndexDefs& IndexDefs() { return FIndexDefs; }
  void LoadMetadata(TQDBMetaReader& aReader);
  void SaveMetadata(TQDBMetaWriter& aWriter) const { FIndexDefs.SaveToStream(aWriter); }
  void CreateIndexDefs(const TQDBIndexDefs& aIndexDefs) { FIndexDefs = aIndexDefs; }
  // Builds the tree of every definition that has none yet.
  void CreateIndexesByIndexDefs(int32_t aSessionID);
  // Registers a copy of the definition under aNewObjectID and builds it
  // from the table's records; the definition is removed again when building
  // fails. Returns the stored definition.
  TQDBIndexDef& CreateIndex(int32_t aSessionID, const TQDBIndexDef& aIndexDef, int32_t aNewObjectID);
  // A temporary index (MaxIndexedSize 20 per column) named
  // "TEMPORARY_INDEX_" + a GUID, in the temporary page manager.
  TQDBIndexDef& CreateTemporaryIndex(int32_t aSessionID, const std::vector<std::string>& aFieldNames,
                                     const std::vector<std::string>& aCaseSensitivityList,
                                     const std::vector<std::string>& aAscDescList, int32_t aNewObjectID,
                                     int32_t aTableState);
  int32_t FindIndex(const std::vector<std::string>& aFieldNames, const std::vector<std::string>& aAscDescList,
                    int32_t aSessionID, const std::vector<std::string>& aCaseSensitivityList) const {
    return FIndexDefs.FindIndex(aFieldNames, aAscDescList, *LFieldDefs, aSessionID, aCaseSensitivityList);
  }
  // The open index object; 20018 for an unknown id.
  TQDBBTreeRecordIndex& OpenIndex(int32_t aIndexID);
  TQDBBTreeRecordIndex* FindOpenIndex(int32_t aIndexID);
  void CloseIndex(int32_t aIndexID);
  // Closes the index and removes its definition without touching its
  // pages (which are no longer its own).
  void ForgetIndex(int32_t aIndexID);
  void DropIndex(int32_t aSessionID, int32_t aIndexID);
  void DropAllIndexes(int32_t aSessionID);
  void DropTemporaryIndexes(int32_t aSessionID);
  void EmptyIndex(int32_t aSessionID, int32_t aIndexID);
  void EmptyAllIndexes(int32_t aSessionID);

  void InsertRecord(int32_t aSessionID, const uint8_t* aRecordBuffer, const TQDBPageItemID& aRecordID);
  void UpdateRecord(int32_t aSessionID, const uint8_t* aOldRecordBuffer, const uint8_t* aNewRecordBuffer,
                    const TQDBPageItemID& aRecordID, bool aBeforeNewRecordIsStored);
  // Removes the keys built from the stored record (read by id); nothing
  // when it cannot be read.
  void DeleteRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID);
  // Rebuilds every temporary index whose table state differs from
  // aTableState; aIsChanged tells whether any was.
  void SynchronizeTemporaryIndexes(int32_t aSessionID, int32_t aTableState, bool& aIsChanged);
  void RenameField(const std::string& aFieldName, const std::string& aNewFieldName);
  TQDBPageManager* GetPageManager(const TQDBIndexDef& aIndexDef) const;
  // For the constraint manager.
  bool KeyExists(int32_t aSessionID, int32_t aIndexObjectID, const uint8_t* aRecordBuffer,
                 const TQDBPageItemID& aExceptRecordID);

private:
  void Build(int32_t aSessionID, TQDBBTreeRecordIndex& aIndex);

  TQDBPageManager* FPageManager;
  TQDBPageManager* FTemporaryPageManager;
  const TQDBFieldDefs* LFieldDefs;
  TQDBRecordReader FReader;
  TQDBRecordScanner FScanner;
  TQDBIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TQDBBTreeRecordIndex>> FOpenIndexList;
  bool FSynchronizingTemporaryIndexes = false;
};
