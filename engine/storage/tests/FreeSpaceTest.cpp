#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

#include "QDBDiskPageManager.h"
#include "QDBFaultFS.h"
#include "StorageTestUtil.h"

namespace {

std::unique_ptr<TQDBDiskPageManager> CreateDb(const std::string& aFile, uint16_t aPageSize = 4096,
                                              uint16_t aExtent = 8) {
  auto m = std::make_unique<TQDBDiskPageManager>();
  m->CreateAndOpenDatabase(aFile, nullptr, aPageSize, aExtent);
  return m;
}

struct TRawPage {
  uint16_t Type;
  std::vector<uint8_t> Data;
};

TRawPage ReadRaw(TQDBDiskPageManager& m, int32_t aPageNo) {
  std::vector<uint8_t> b(m.PageSize());
  m.ReadPageRegion(b.data(), aPageNo, 0, m.PageSize());
  return {QDBGetU16(b.data() + 8), std::vector<uint8_t>(b.begin() + 40, b.end())};
}

using TFreeSpace = TStorageTest;

TEST_F(TFreeSpace, NewFileHandsOutTwoToFiveThenGrowsByOneExtent) {
  auto m = CreateDb(Path("a.qdb"));
  auto* fsm = m->FreeSpaceManager();
  EXPECT_EQ(fsm->GetPage(-1), 2);
  EXPECT_EQ(m->DBHeader().TotalPageCount, 6);
  TRawPage pfs = ReadRaw(*m, 0), eam = ReadRaw(*m, 1);
  EXPECT_EQ(pfs.Type, ptPFS);
  EXPECT_EQ(pfs.Data[0], 0x07);
  EXPECT_EQ(eam.Type, ptEAM);
  EXPECT_EQ(eam.Data[0], 0x01);

  const struct {
    int32_t Page, TotalAfter;
  } steps[] = {{3, 6}, {4, 6}, {5, 6}, {6, 14}, {7, 14}, {8, 14}};
  for (auto& s : steps) {
    EXPECT_EQ(fsm->GetPage(-1), s.Page);
    EXPECT_EQ(m->DBHeader().TotalPageCount, s.TotalAfter) << "after page " << s.Page;
    EXPECT_EQ(m->DBHeader().LastUsedPageNo, s.Page);
  }
  // The counters are in the header on disk, not only in memory.
  m.reset();
  auto r = std::make_unique<TQDBDiskPageManager>();
  bool ro = false, repair = false, multi = false;
  r->OpenDatabase(Path("a.qdb"), nullptr, ro, repair, false, multi);
  EXPECT_EQ(r->DBHeader().TotalPageCount, 14);
  EXPECT_EQ(r->DBHeader().LastUsedPageNo, 8);
  EXPECT_EQ(r->FreeSpaceManager()->GetPage(-1), 9);
}

TEST_F(TFreeSpace, SystemPagePositionsWithDefaultGeometry) {
  auto m = CreateDb(Path("a.qdb"));
  auto* fsm = m->FreeSpaceManager();
  EXPECT_EQ(fsm->PFSPage_PagesAddressed(), 32448);
  EXPECT_EQ(fsm->EAMPage_ExtentsAddressed(), 16224);
  EXPECT_EQ(fsm->EAMPage_PagesAddressed(), 129792);
  const struct {
    int64_t Page;
    bool System;
  } cases[] = {{0, true},          {1, true},          {2, false},         {32447, false},
               {32448, true},      {32449, false},     {64896, true},      {129791, false},
               {129792, true},     {129793, true},     {129794, false},    {162240, true},
               {259584, true},     {259585, true},     {259586, false}};
  for (auto& c : cases) EXPECT_EQ(fsm->IsSystemPage(c.Page), c.System) << c.Page;
  EXPECT_EQ(fsm->EAMPageNo(1), 129793);
  EXPECT_EQ(CodeOf([&] { fsm->CheckPageNoForSystemPages(32448); }), 30434);
  EXPECT_EQ(CodeOf([&] { fsm->CheckPageNoForSystemPages(129793); }), 30434);
}

TEST_F(TFreeSpace, AllocationStepsOverTheMapPagesOfTheDefaultGeometry) {
  auto m = CreateDb(Path("big.qdb"));
  auto* fsm = m->FreeSpaceManager();
  std::set<int32_t> handedOut;
  // Up to the first page of the second EAM range, every page is used once.
  for (int32_t p = 0; p < 129794;) {
    p = fsm->GetPage(-1);
    ASSERT_FALSE(fsm->IsSystemPage(p)) << p;
    ASSERT_TRUE(handedOut.insert(p).second) << "page handed out twice: " << p;
  }
  for (int32_t sys : {0, 1, 32448, 64896, 97344, 129792, 129793}) {
    TRawPage r = ReadRaw(*m, sys);
    EXPECT_EQ(r.Type, sys == 1 || sys == 129793 ? ptEAM : ptPFS) << sys;
    EXPECT_TRUE(fsm->GetPageUsageFromPFS(sys)) << sys;
    EXPECT_EQ(handedOut.count(sys), 0u);
  }
  EXPECT_FALSE(fsm->IsSystemPage(m->DBHeader().TotalPageCount - 1));
}

TEST_F(TFreeSpace, FreeingLowersLastUsedAndShrinksByWholeSteps) {
  auto m = CreateDb(Path("a.qdb"));
  auto* fsm = m->FreeSpaceManager();
  for (int32_t p = 2; p <= 6; ++p) ASSERT_EQ(fsm->GetPage(-1), p);
  ASSERT_EQ(m->DBHeader().TotalPageCount, 14);
  fsm->FreePage(4);
  EXPECT_EQ(m->DBHeader().LastUsedPageNo, 6);
  EXPECT_EQ(m->DBHeader().TotalPageCount, 14);
  EXPECT_FALSE(fsm->GetPageUsageFromPFS(4));
  // Gap to the end: 14 - 5 - 1 = 8 free pages = one step of max(14 / 10, 8).
  fsm->FreePage(6);
  EXPECT_EQ(m->DBHeader().LastUsedPageNo, 5);
  EXPECT_EQ(m->DBHeader().TotalPageCount, 6);
  EXPECT_EQ(m->DatabaseFile()->Size(), m->OffsetToFirstPage() + 6 * 4096u);
  // The lowest free page is reused first.
  EXPECT_EQ(fsm->GetPage(-1), 4);
}

TEST_F(TFreeSpace, FreeingTwiceAndTouchingMapPagesFail) {
  auto m = CreateDb(Path("a.qdb"));
  auto* fsm = m->FreeSpaceManager();
  int32_t p = fsm->GetPage(-1);
  fsm->GetPage(-1);
  fsm->FreePage(p);
  EXPECT_EQ(CodeOf([&] { fsm->FreePage(p); }), 30427);
  EXPECT_EQ(CodeOf([&] { m->RemovePage(1, 0); }), 30434);
  EXPECT_EQ(CodeOf([&] { m->RemovePage(1, 1); }), 30434);
  EXPECT_EQ(CodeOf([&] { m->GetPage(1, 0); }), 30434);
  EXPECT_EQ(CodeOf([&] { m->GetPage(1, 1); }), 30434);
  EXPECT_EQ(CodeOf([&] { fsm->FreePage(1000); }), 30430);
  // The header lock was released by the failures.
  EXPECT_TRUE(m->LockDBHeader());
  EXPECT_TRUE(m->UnlockDBHeader());
}

TEST_F(TFreeSpace, BitsLeftAboveTheCountersByALostHeaderWriteAreSkipped) {
  auto m = CreateDb(Path("a.qdb"));
  auto* fsm = m->FreeSpaceManager();
  for (int32_t p = 2; p <= 5; ++p) ASSERT_EQ(fsm->GetPage(-1), p);
  // Page 6 marked used on disk while the header still ends at page 5, as a
  // power cut after the map write but before the header write leaves it.
  uint8_t b = 0x7F;
  m->WritePageRegion(&b, 0, 40, 1);
  EXPECT_EQ(fsm->GetPage(-1), 7);
  EXPECT_EQ(fsm->GetPage(-1), 8);
}

TEST_F(TFreeSpace, MapChangesThroughAnotherHandleAreSeenByTheNextAllocation) {
  {
    auto m = CreateDb(Path("m.qdb"));
    for (int32_t p = 2; p <= 5; ++p) ASSERT_EQ(m->FreeSpaceManager()->GetPage(-1), p);
  }
  auto open = [&] {
    auto m = std::make_unique<TQDBDiskPageManager>();
    bool ro = false, repair = false, multi = true;
    m->OpenDatabase(Path("m.qdb"), nullptr, ro, repair, false, multi);
    return m;
  };
  auto a = open(), b = open();
  ASSERT_EQ(a->FreeSpaceManager()->GetPage(-1), 6);
  a->FreeSpaceManager()->FreePage(6);
  b->FreeSpaceManager()->FreePage(3);
  EXPECT_EQ(a->FreeSpaceManager()->GetPage(-1), 3) << "the page the other handle freed";
  EXPECT_EQ(b->FreeSpaceManager()->GetPage(-1), 6) << "after the other handle's allocation";
  EXPECT_EQ(a->FreeSpaceManager()->GetPage(-1), 7);
  a->FreeSpaceManager()->FreePage(4);
  EXPECT_EQ(b->FreeSpaceManager()->GetPage(-1), 4);
}

TEST_F(TFreeSpace, ShrinkingNeverCutsOffTheEAMPageAfterAKeptPFSPage) {
  // 256-byte pages, 2 per extent: PFS pages at 1728 k, EAM page 1 at 1729.
  auto m = CreateDb(Path("s.qdb"), 256, 2);
  auto* fsm = m->FreeSpaceManager();
  while (m->DBHeader().LastUsedPageNo < 1730) fsm->GetPage(-1);
  ASSERT_EQ(m->DBHeader().LastUsedPageNo, 1730);
  int32_t below = 1729;
  while (fsm->IsSystemPage(below) || !fsm->GetPageUsageFromPFS(below)) --below;
  // A page count for which freeing page 1730 makes a whole number of steps
  // past the last used page end exactly on PFS page 1728 or EAM page 1729.
  int32_t total = 0;
  for (int32_t t = m->DBHeader().TotalPageCount; t < 4000 && total == 0; ++t) {
    int32_t step = std::max(t / 10, 2), freePages = t - below - 1;
    int32_t end = t - (freePages / step) * step - 1;
    if (freePages >= step && (end == 1728 || end == 1729)) total = t;
  }
  ASSERT_NE(total, 0);
  m->ExtendFile(total - m->DBHeader().TotalPageCount);
  m->WriteDBHeader();
  fsm->FreePage(1730);
  EXPECT_EQ(m->DBHeader().LastUsedPageNo, below);
  EXPECT_LT(m->DBHeader().TotalPageCount, total);
  EXPECT_FALSE(fsm->IsSystemPage(m->DBHeader().TotalPageCount - 1));
  int32_t p = fsm->GetPage(-1);
  EXPECT_FALSE(fsm->IsSystemPage(p));
  EXPECT_EQ(ReadRaw(*m, 1729).Type, ptEAM);
}

// Small pages put map pages every few hundred pages; both layouts occur:
// EAM pages after PFS pages (extent 2) and EAM pages on their own (extent 1).
// In single-user mode a transaction's allocations and releases change the
// map in memory only (no write, no sync, no growth within the file's room)
// while the header lock stays held; the commit writes them with the pages
// and ends the hold; a rollback leaves the file as it was.
TEST_F(TFreeSpace, ATransactionsMapChangesReachTheFileOnlyWithItsCommit) {
  auto m = CreateDb(Path("t.qdb"));
  constexpr int32_t kSession = 1;
  // 46 pages, 40 of them used.
  for (int i = 0; i < 40; ++i) m->PutPage(m->AddPage(kSession, ptTableRecord));
  m->ApplyChanges(kSession);
  std::vector<int32_t> kept;
  for (int32_t no = 2; no < m->DBHeader().TotalPageCount; ++no)
    if (!m->IsSystemPage(no) && m->FreeSpaceManager()->GetPageUsageFromPFS(no)) kept.push_back(no);
  // Holes in the middle, so the file keeps its size.
  ASSERT_GT(kept.size(), 30u);
  for (size_t i = 2; i < 17; ++i) m->RemovePage(kSession, kept[i]);
  m->ApplyChanges(kSession);
  // Open again, shared, so that another handle can look at the lock.
  m.reset();
  m = std::make_unique<TQDBDiskPageManager>();
  bool ro = false, repair = false, multi = false;
  m->OpenDatabase(Path("t.qdb"), nullptr, ro, repair, false, multi);
  const std::vector<uint8_t> committed = ReadAll(Path("t.qdb"));

  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  QDBTest::TScopedFileSystem faulty(fault);
  TQDBDatabaseFile probe;
  probe.OpenFile(Path("t.qdb"), amReadOnly, smShareDenyNone);
  const uint64_t headerLock = m->OffsetToLockedBytes() + 4;
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    fault.ResetCounters();
    std::vector<int32_t> added;
    for (int i = 0; i < 15; ++i) {
      TQDBPage* p = m->AddPage(kSession, ptTableRecord);
      added.push_back(p->PageNo());
      m->PutPage(p);
    }
    m->RemovePage(kSession, kept[0]);
    EXPECT_EQ(fault.Count(kQDBFaultAllWrites), 0u) << "allocation wrote to the file";
    EXPECT_TRUE(probe.IsRegionLocked(headerLock, 1)) << "the transaction holds the header lock";
    EXPECT_EQ(ReadAll(Path("t.qdb")), committed);
    for (int32_t no : added) EXPECT_TRUE(m->FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
    if (!commit) {
      m->CancelChanges(kSession);
      EXPECT_EQ(ReadAll(Path("t.qdb")), committed);
      for (int32_t no : added) EXPECT_FALSE(m->FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
    } else {
      m->ApplyChanges(kSession);
      const std::vector<uint8_t> after = ReadAll(Path("t.qdb"));
      for (int32_t no : added) EXPECT_TRUE((after[380 + 40 + size_t(no / 8)] >> (no % 8)) & 1) << no;
      EXPECT_FALSE((after[380 + 40 + size_t(kept[0] / 8)] >> (kept[0] % 8)) & 1) << "freed by its commit";
    }
    EXPECT_FALSE(probe.IsRegionLocked(headerLock, 1)) << "the header lock outlived the transaction";
  }
}

class TFreeSpaceRandom : public TStorageTest, public ::testing::WithParamInterface<int> {};

TEST_P(TFreeSpaceRandom, RandomAllocateAndFreeKeepsMapAndFileConsistent) {
  uint16_t extent = uint16_t(GetParam());
  auto m = CreateDb(Path("r.qdb"), 256, extent);
  auto* fsm = m->FreeSpaceManager();
  std::mt19937 rnd(1234 + extent);
  std::set<int32_t> used;
  for (int step = 0; step < 6000; ++step) {
    bool alloc = used.size() < 50 || (rnd() % 100) < (step < 3500 ? 70u : 20u);
    if (alloc) {
      int32_t p = fsm->GetPage(-1);
      ASSERT_FALSE(fsm->IsSystemPage(p)) << p;
      ASSERT_TRUE(used.insert(p).second) << "page handed out twice: " << p;
    } else {
      // Mostly the highest pages, so the file shrinks back over map pages.
      auto it = used.end();
      size_t back = rnd() % std::min<size_t>(used.size(), 4);
      std::advance(it, -1 - std::ptrdiff_t(back));
      fsm->FreePage(*it);
      used.erase(it);
    }
    const TQDBDBHeader& h = m->DBHeader();
    ASSERT_EQ(h.LastUsedPageNo, used.empty() ? -1 : *used.rbegin()) << "step " << step;
    ASSERT_GE(h.TotalPageCount, h.LastUsedPageNo + 1);
    if (h.TotalPageCount > 0) {
      ASSERT_FALSE(fsm->IsSystemPage(h.TotalPageCount - 1)) << "file ends on a map page";
    }
    ASSERT_EQ(m->DatabaseFile()->Size(), m->OffsetToFirstPage() + uint64_t(h.TotalPageCount) * 256);
  }
  for (int32_t p : used) ASSERT_TRUE(fsm->GetPageUsageFromPFS(p)) << p;
  int64_t usedCount = 0, freeCount = 0;
  fsm->CountPages(usedCount, freeCount);
  int64_t system = 0;
  for (int64_t p = 0; p < m->DBHeader().TotalPageCount; ++p) system += fsm->IsSystemPage(p);
  EXPECT_EQ(usedCount, int64_t(used.size()) + system);

  // The map this handle worked with (partly from memory) is the one on
  // disk: a fresh handle reads the same.
  m.reset();
  auto r = std::make_unique<TQDBDiskPageManager>();
  bool ro = false, repair = false, multi = false;
  r->OpenDatabase(Path("r.qdb"), nullptr, ro, repair, false, multi);
  for (int32_t p : used) ASSERT_TRUE(r->FreeSpaceManager()->GetPageUsageFromPFS(p)) << p;
  int64_t usedAgain = 0, freeAgain = 0;
  r->FreeSpaceManager()->CountPages(usedAgain, freeAgain);
  EXPECT_EQ(usedAgain, usedCount);
  EXPECT_EQ(freeAgain, freeCount);
}

INSTANTIATE_TEST_SUITE_P(Extents, TFreeSpaceRandom, ::testing::Values(1, 2));

}  // namespace
