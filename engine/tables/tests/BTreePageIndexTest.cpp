// Page directories: entry maintenance against a model, the room searches of
// record and BLOB pages, record numbers, and damaged index pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "BTreeTestUtil.h"
#include "QDBBTree.h"

namespace {

class PageIndexTest : public TDiskFileTest {
protected:
  void ExpectMatches(TQDBBTreePageIndex& aIndex, const std::map<int32_t, uint16_t>& aModel) {
    std::vector<std::pair<int32_t, uint16_t>> got;
    aIndex.ForEachEntry(FSession, [&](int32_t no, uint16_t v) {
      got.emplace_back(no, v);
      return true;
    });
    const std::vector<std::pair<int32_t, uint16_t>> want(aModel.begin(), aModel.end());
    ASSERT_EQ(got, want);
    TQDBBTreeCheckInfo info;
    aIndex.Tree().CheckIntegrity(FSession, info);
    EXPECT_EQ(info.LeafEntryCount, int64_t(aModel.size()));
  }
};

TEST_F(PageIndexTest, RandomInsertUpdateDeleteMatchesModelAndRootKeepsItsPage) {
  CreateFile(512);  // small pages give deep trees quickly
  TQDBBTreePageIndex index(FPM.get());
  index.CreateIndex(FSession);
  const int32_t root = index.RootPageNo();
  std::map<int32_t, uint16_t> model;
  std::mt19937 rng(7);
  for (int batch = 0; batch < 12; ++batch) {
    for (int i = 0; i < 400; ++i) {
      const int32_t no = int32_t(rng() % 5000) - 100;
      const uint16_t v = uint16_t(rng());
      const bool grow = batch < 6 ? rng() % 4 != 0 : rng() % 4 == 0;
      auto it = model.find(no);
      if (grow) {
        if (it == model.end()) {
          index.InsertPageEntry(FSession, no, v);
          model[no] = v;
        } else {
          ASSERT_TRUE(index.UpdatePageEntry(FSession, no, v));
          it->second = v;
        }
      } else {
        EXPECT_EQ(index.DeletePageEntry(FSession, no), it != model.end());
        if (it != model.end()) model.erase(it);
      }
    }
    ExpectMatches(index, model);
    EXPECT_EQ(index.RootPageNo(), root);
  }
  // Neighbour lookups agree with the model in both directions.
  for (int32_t probe : {-200, -100, 0, 1, 777, 2500, 4899, 6000}) {
    int32_t no;
    uint16_t v;
    auto up = model.upper_bound(probe);
    ASSERT_EQ(index.GetNextEntry(FSession, probe, no, v), up != model.end());
    if (up != model.end()) {
      EXPECT_EQ(no, up->first);
    }
    auto low = model.lower_bound(probe);
    ASSERT_EQ(index.GetPriorEntry(FSession, probe, no, v), low != model.begin());
    if (low != model.begin()) {
      EXPECT_EQ(no, std::prev(low)->first);
    }
  }
  // Deleting everything shrinks the tree back to an empty root leaf.
  for (auto& [no, v] : model) ASSERT_TRUE(index.DeletePageEntry(FSession, no));
  model.clear();
  ExpectMatches(index, model);
  TQDBBTreeCheckInfo info;
  index.Tree().CheckIntegrity(FSession, info);
  EXPECT_EQ(info.Depth, 1);
  EXPECT_EQ(info.PageCount, 1);
  FPM->ApplyChanges(FSession);
}

// A tree three levels deep shrinks back under random deletes: node pages
// merge into both neighbours, and after every batch each separator still
// bounds its subtree (checked by the integrity walk) and the entries match.
TEST_F(PageIndexTest, StepsFromARememberedPositionFollowTheIndexThroughSplitsMergesAndRollback) {
  CreateFile(512);  // small pages: the walks below cross many leaves and levels
  TQDBBTreePageIndex index(FPM.get());
  index.CreateIndex(FSession);
  std::map<int32_t, uint16_t> model;
  for (int32_t no = 10; no < 3000; no += 3) {
    index.InsertPageEntry(FSession, no, 1);
    model[no] = 1;
  }
  FPM->ApplyChanges(FSession);
  std::mt19937 rng(11);
  // Between steps the index changes under the remembered position: pages
  // come and go around it (splitting and merging leaves) or far away.
  auto churn = [&](int32_t aNear) {
    for (int i = 0; i < 6; ++i) {
      const int32_t no = rng() % 2 ? aNear + int32_t(rng() % 40) - 20 : int32_t(rng() % 3200);
      if (model.count(no)) {
        ASSERT_TRUE(index.DeletePageEntry(FSession, no));
        model.erase(no);
      } else {
        index.InsertPageEntry(FSession, no, 2);
        model[no] = 2;
      }
    }
  };
  for (const bool forward : {true, false}) {
    TQDBKeyPath position;
    int32_t no;
    uint16_t v;
    ASSERT_TRUE(forward ? index.GetFirstEntry(FSession, no, v, &position) : index.GetLastEntry(FSession, no, v, &position));
    int steps = 0;
    for (;;) {
      // The current page may itself have gone; the step then goes to its
      // nearest neighbour, as a search would.
      if (++steps % 3 == 0) churn(no);
      const int32_t current = no;
      const bool got = forward ? index.GetNextEntry(FSession, current, no, v, &position)
                               : index.GetPriorEntry(FSession, current, no, v, &position);
      auto want = forward ? model.upper_bound(current) : model.lower_bound(current);
      if (forward) {
        ASSERT_EQ(got, want != model.end()) << current;
        if (!got) break;
        ASSERT_EQ(no, want->first) << current;
      } else {
        ASSERT_EQ(got, want != model.begin()) << current;
        if (!got) break;
        ASSERT_EQ(no, std::prev(want)->first) << current;
      }
      ASSERT_EQ(v, model[no]);
    }
    ExpectMatches(index, model);
  }
  // A position left by a step in changes that are then rolled back names
  // pages the index no longer has; the next step must not follow it.
  int32_t no;
  uint16_t v;
  TQDBKeyPath position;
  for (int32_t added = 3001; added < 3400; ++added) index.InsertPageEntry(FSession, added, 3);
  ASSERT_TRUE(index.GetNextEntry(FSession, 3200, no, v, &position));
  EXPECT_EQ(no, 3201);
  FPM->CancelChanges(FSession);
  // The committed index: reload and step from the same page number.
  model.clear();
  index.ForEachEntry(FSession, [&](int32_t n, uint16_t val) {
    model[n] = val;
    return true;
  });
  auto want = model.upper_bound(3201);
  ASSERT_EQ(index.GetNextEntry(FSession, 3201, no, v, &position), want != model.end());
  auto low = model.lower_bound(3201);
  ASSERT_TRUE(index.GetPriorEntry(FSession, 3201, no, v, &position));
  EXPECT_EQ(no, std::prev(low)->first);
}

TEST_F(PageIndexTest, DeepTreeShrinksThroughNodeMergesWithSeparatorsInOrder) {
  CreateFile(512);
  TQDBBTreePageIndex index(FPM.get());
  index.CreateIndex(FSession);
  std::map<int32_t, uint16_t> model;
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < 30000; ++i) keys.push_back(i * 3);
  std::mt19937 rng(2024);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (int32_t k : keys) {
    index.InsertPageEntry(FSession, k, uint16_t(k));
    model[k] = uint16_t(k);
  }
  TQDBBTreeCheckInfo info;
  index.Tree().CheckIntegrity(FSession, info);
  ASSERT_GE(info.Depth, 3);
  std::shuffle(keys.begin(), keys.end(), rng);
  size_t next = 0;
  for (int batch = 0; next < keys.size(); ++batch) {
    const size_t n = batch < 10 ? 2500 : 400;
    for (size_t i = 0; i < n && next < keys.size(); ++i, ++next) {
      ASSERT_TRUE(index.DeletePageEntry(FSession, keys[next]));
      model.erase(keys[next]);
    }
    SCOPED_TRACE("after batch " + std::to_string(batch));
    ExpectMatches(index, model);
  }
  index.Tree().CheckIntegrity(FSession, info);
  EXPECT_EQ(info.Depth, 1);
  FPM->ApplyChanges(FSession);
}

TEST_F(PageIndexTest, RootSplitGivesTwoLinkedLeavesHoldingLowerAndUpperHalf) {
  CreateFile(512);
  TQDBBTreePageIndex index(FPM.get());
  index.CreateIndex(FSession);
  // (512 - 40 - 18) / 6 = 75 leaf entries fit; the 76th splits the root.
  for (int32_t i = 0; i < 76; ++i) index.InsertPageEntry(FSession, i, uint16_t(i));
  TQDBBTreeCheckInfo info;
  index.Tree().CheckIntegrity(FSession, info);
  EXPECT_EQ(info.Depth, 2);
  EXPECT_EQ(info.PageCount, 3);
  TQDBKeyPath first, last;
  ASSERT_TRUE(index.Tree().GetFirstPosition(FSession, first));
  ASSERT_TRUE(index.Tree().GetLastPosition(FSession, last));
  EXPECT_EQ(first.Count, 2);
  EXPECT_EQ(first.Leaf().EntryCount, 38);
  EXPECT_EQ(last.Leaf().EntryCount, 38);
  EXPECT_NE(first.Leaf().PageNo, last.Leaf().PageNo);
  EXPECT_EQ(index.Tree().GetRecNo(FSession, last), 76);
  TQDBKeyPath p;
  index.Tree().GetPositionByRecNo(FSession, 39, p);
  EXPECT_EQ(p.Leaf().PageNo, last.Leaf().PageNo);
  EXPECT_EQ(p.Leaf().EntryNo, 0);
  EXPECT_EQ(CodeOf([&] { index.Tree().GetPositionByRecNo(FSession, 77, p); }), 20075);
  FPM->ApplyChanges(FSession);
}

// The first key of the right leaf (38, its separator) is deleted (the leaf
// keeps 62 entries, no merge) and inserted again, as a page number that was
// freed and handed out anew is: it goes right of the separator equal to it,
// never left of it, and the check holds every key left of a separator
// strictly below it.
TEST_F(PageIndexTest, AKeyEqualToAStaleSeparatorIsInsertedRightOfIt) {
  CreateFile(512);
  TQDBBTreePageIndex index(FPM.get());
  index.CreateIndex(FSession);
  for (int32_t i = 0; i < 101; ++i) index.InsertPageEntry(FSession, i, uint16_t(i));
  TQDBKeyPath last;
  ASSERT_TRUE(index.Tree().GetLastPosition(FSession, last));
  const int32_t rightLeaf = last.Leaf().PageNo;
  ASSERT_TRUE(index.DeletePageEntry(FSession, 38));
  for (uint16_t value : {uint16_t(7), uint16_t(65535)}) {
    SCOPED_TRACE(value);
    index.InsertPageEntry(FSession, 38, value);
    TQDBBTreeCheckInfo info;
    index.Tree().CheckIntegrity(FSession, info);
    EXPECT_EQ(info.Depth, 2);
    TQDBKeyPath at;
    ASSERT_TRUE(index.Tree().FindEntry(FSession, [] {
      static uint8_t k[4];
      QDBPutI32(k, 38);
      return k;
    }(), nullptr, at, false));
    EXPECT_EQ(at.Leaf().PageNo, rightLeaf);
    EXPECT_EQ(at.Leaf().EntryNo, 0);
    uint16_t got = 0;
    ASSERT_TRUE(index.FindPageEntry(FSession, 38, got));
    EXPECT_EQ(got, value);
    ASSERT_TRUE(index.DeletePageEntry(FSession, 38));
  }
  FPM->ApplyChanges(FSession);
}

TEST_F(PageIndexTest, RecordPagesRoomSearchLooksAtLastThenFirstLeafOnly) {
  CreateFile(512);
  TQDBBTreeRecordPageIndex index(FPM.get());
  index.SetMaxRecordsOnPage(3);
  index.CreateIndex(FSession);
  int32_t page;
  EXPECT_FALSE(index.FindPageForNewRecord(FSession, page));
  for (int32_t no = 10; no < 10 + 300; ++no) index.AddRecord(FSession, no, 3);
  EXPECT_FALSE(index.FindPageForNewRecord(FSession, page));
  // A page with room in a middle leaf is not found; in the first leaf it is.
  index.DeleteRecord(FSession, 150, 1);
  EXPECT_FALSE(index.FindPageForNewRecord(FSession, page));
  index.DeleteRecord(FSession, 11, 2);
  ASSERT_TRUE(index.FindPageForNewRecord(FSession, page));
  EXPECT_EQ(page, 11);
  index.DeleteRecord(FSession, 300, 2);
  ASSERT_TRUE(index.FindPageForNewRecord(FSession, page));
  EXPECT_EQ(page, 300);
  EXPECT_EQ(CodeOf([&] { index.AddRecord(FSession, 20, 1); }), 20106);
  // Record numbers: pages 10..309 hold 3 each except 11 (2), 150 (1), 300 (2).
  int64_t recNo;
  index.GetRecNoByRecord(FSession, 12, recNo, 0);
  EXPECT_EQ(recNo, 3 + 2 + 1);
  int32_t recOnPage;
  index.GetRecordByRecNo(FSession, page, recOnPage, 6);
  EXPECT_EQ(page, 12);
  EXPECT_EQ(recOnPage, 0);
  const int64_t total = 300 * 3 - 1 - 2 - 1;
  index.Validate(FSession, total);
  EXPECT_EQ(CodeOf([&] { index.Validate(FSession, total + 1); }), 20292);
  EXPECT_EQ(CodeOf([&] { index.GetRecordByRecNo(FSession, page, recOnPage, total + 1); }), 20113);
  index.DeleteRecord(FSession, 12, 0);
  uint16_t v;
  EXPECT_FALSE(index.FindPageEntry(FSession, 12, v));
  int32_t next;
  ASSERT_TRUE(index.GetNextRecordPage(FSession, 11, next));
  EXPECT_EQ(next, 13);
  ASSERT_TRUE(index.GetPriorRecordPage(FSession, 13, next));
  EXPECT_EQ(next, 11);
  FPM->ApplyChanges(FSession);
}

TEST_F(PageIndexTest, BlobPagesCountBytesAndDropEntryAtZero) {
  CreateFile();
  TQDBBTreeBlobPageIndex index(FPM.get());
  index.CreateIndex(FSession);
  const int32_t d = FPM->PageDataSize();
  int32_t page;
  EXPECT_FALSE(index.FindPageForNewBlob(FSession, 100, page));
  index.AddBlob(FSession, d - 200, 5);
  ASSERT_TRUE(index.FindPageForNewBlob(FSession, 197, page));
  EXPECT_EQ(page, 5);
  EXPECT_FALSE(index.FindPageForNewBlob(FSession, 198, page));  // taken + size < D - 2 fails
  index.AddBlob(FSession, 50, 5);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(FSession, 5), d - 150);
  index.DeleteBlob(FSession, d - 150, 5);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(FSession, 5), -1);
  EXPECT_EQ(CodeOf([&] { index.DeleteBlob(FSession, 10, 5); }), 20112);
  FPM->ApplyChanges(FSession);
}

TEST_F(PageIndexTest, EmptyKeepsRootAndDropFreesEverything) {
  CreateFile(512);
  TQDBBTreePageIndex index(FPM.get());
  index.CreateIndex(FSession);
  const int32_t root = index.RootPageNo();
  for (int32_t i = 0; i < 1000; ++i) index.InsertPageEntry(FSession, i, 1);
  index.EmptyIndex(FSession);
  EXPECT_EQ(index.RootPageNo(), root);
  EXPECT_EQ(index.GetEntryCount(FSession), 0);
  index.InsertPageEntry(FSession, 3, 1);
  EXPECT_EQ(index.GetEntryCount(FSession), 1);
  index.DropIndex(FSession);
  EXPECT_EQ(index.RootPageNo(), -1);
  FPM->ApplyChanges(FSession);
}

// A damaged page on disk: counts, key sizes and links out of range, and
// links that form a circle, all give integrity errors instead of overruns
// or endless walks.
TEST_F(PageIndexTest, DamagedPagesGiveIntegrityErrors) {
  CreateFile(512);
  TQDBBTreePageIndex index(FPM.get());
  index.CreateIndex(FSession);
  for (int32_t i = 0; i < 300; ++i) index.InsertPageEntry(FSession, i, 1);
  FPM->ApplyChanges(FSession);
  const int32_t root = index.RootPageNo();
  TQDBKeyPath first;
  ASSERT_TRUE(index.Tree().GetFirstPosition(FSession, first));
  const int32_t leaf = first.Leaf().PageNo;

  struct TCase {
    const char* Name;
    int32_t PageNo;
    size_t Offset;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<TCase> cases = {
      {"entry count beyond the page", leaf, 14, {0xFF, 0x7F}},
      {"key size differs", leaf, 12, {5, 0}},
      {"suffixes claimed", leaf, 11, {1}},
      {"leaf flag not 0 or 1", leaf, 1, {7}},
      {"root flag on a child", leaf, 0, {1}},
      {"right link to itself", leaf, 6, {uint8_t(leaf), uint8_t(leaf >> 8), 0, 0}},
      {"child of the root is the root", root, 18 + 4, {uint8_t(root), uint8_t(root >> 8), 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQDBPage* p = FPM->GetPage(FSession, c.PageNo, ptTableIndex);
    std::vector<uint8_t> saved(p->Data(), p->Data() + p->DataSize());
    std::copy(c.Bytes.begin(), c.Bytes.end(), p->Data() + c.Offset);
    FPM->MarkDirty(p);
    FPM->PutPage(p);
    int32_t code = 0;
    try {
      TQDBBTreeCheckInfo info;
      index.Tree().CheckIntegrity(FSession, info);
      index.GetEntryCount(FSession);
      uint16_t v;
      index.FindPageEntry(FSession, 150, v);
    } catch (const EQDBException& e) {
      code = e.NativeError();
    }
    EXPECT_TRUE(code >= 20028 && code <= 20034) << code;
    p = FPM->GetPage(FSession, c.PageNo, ptTableIndex);
    std::copy(saved.begin(), saved.end(), p->Data());
    FPM->PutPage(p);
  }
  FPM->CancelChanges(FSession);
  // A circle through the leaves' right links (two leaves pointing at each
  // other's left neighbour) stops the leaf walk.
  TQDBKeyPath last;
  ASSERT_TRUE(index.Tree().GetLastPosition(FSession, last));
  TQDBPage* p = FPM->GetPage(FSession, last.Leaf().PageNo, ptTableIndex);
  QDBPutI32(p->Data() + 6, leaf);
  FPM->MarkDirty(p);
  FPM->PutPage(p);
  EXPECT_EQ(CodeOf([&] { index.GetEntryCount(FSession); }), 20032);
  FPM->CancelChanges(FSession);
}

TEST_F(PageIndexTest, KeysThatCannotFitThreeToAPageAreRefused) {
  EXPECT_EQ(CodeOf([] { TQDBBTree::CheckKeyGeometry(4056, 1341, 6); }), 20078);
  EXPECT_EQ(CodeOf([] { TQDBBTree::CheckKeyGeometry(4056, 1340, 6); }), 0);
}

}  // namespace
