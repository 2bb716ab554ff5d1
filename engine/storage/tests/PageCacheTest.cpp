#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "QDBCipherPageEncryption.h"
#include "QDBDiskPageManager.h"
#include "QDBFaultFS.h"
#include "StorageTestUtil.h"

namespace {

class TPageCache : public TStorageTest {
protected:
  void SetUp() override {
    TStorageTest::SetUp();
    FFile = Path("cache.qdb");
    FM = std::make_unique<TQDBDiskPageManager>();
    FM->CreateAndOpenDatabase(FFile, nullptr, 256, 2);
    for (int i = 0; i < 8; ++i) {
      TQDBPage* p = FM->AddPage(-2, ptTableRecord);
      p->Data()[0] = uint8_t(10 + i);
      FPages.push_back(p->PageNo());
      FM->PutPage(p);
    }
    FM->ApplyChanges(-2);
  }
  uint8_t FirstByte(int32_t aSession, int32_t aPageNo) {
    TQDBPage* p = FM->GetPage(aSession, aPageNo);
    uint8_t v = p->Data()[0];
    FM->PutPage(p);
    return v;
  }

  std::string FFile;
  std::unique_ptr<TQDBDiskPageManager> FM;
  std::vector<int32_t> FPages;
};

TEST_F(TPageCache, PinnedPageIsRefusedToOtherSessionsUntilReleased) {
  TQDBPage* a = FM->GetPage(1, FPages[0]);
  EXPECT_EQ(a->UseCount(), 1);
  EXPECT_EQ(FM->GetPage(1, FPages[0]), a);
  EXPECT_EQ(a->UseCount(), 2);
  EXPECT_EQ(CodeOf([&] { FM->GetPage(2, FPages[0]); }), 20090);
  FM->PutPage(a);
  FM->PutPage(a);
  TQDBPage* b = FM->GetPage(2, FPages[0]);
  EXPECT_EQ(b, a);
  FM->PutPage(b);
  EXPECT_EQ(CodeOf([&] { FM->GetPage(-1, FPages[0]); }), 20186);
}

TEST_F(TPageCache, DirtyPageIsPrivateToItsSessionUntilCommitted) {
  TQDBPage* p = FM->GetPage(1, FPages[1]);
  p->Data()[0] = 99;
  FM->MarkDirty(p);
  FM->PutPage(p);
  EXPECT_EQ(FM->SharedPages().IndexOf(FPages[1]), -1);
  EXPECT_EQ(FirstByte(1, FPages[1]), 99);
  EXPECT_EQ(FirstByte(2, FPages[1]), 11);
  FM->ApplyChanges(1);
  EXPECT_EQ(FirstByte(2, FPages[1]), 99);
  FM.reset();
  auto r = std::make_unique<TQDBDiskPageManager>();
  bool ro = false, repair = false, multi = false;
  r->OpenDatabase(FFile, nullptr, ro, repair, false, multi);
  EXPECT_FALSE(repair);
  TQDBPage* q = r->GetPage(1, FPages[1]);
  EXPECT_EQ(q->Data()[0], 99);
  r->PutPage(q);
}

TEST_F(TPageCache, CommitRefusesPinnedPagesBeforeWritingAnything) {
  TQDBPage* p = FM->AddPage(1, ptTableRecord);
  int32_t stateBefore = FM->DBHeader().State;
  EXPECT_EQ(CodeOf([&] { FM->ApplyChanges(1); }), 20086);
  TQDBPage* shared = FM->GetPage(1, FPages[2]);
  EXPECT_EQ(CodeOf([&] { FM->ApplyChanges(1); }), 20152);
  FM->ReadDBHeader();
  EXPECT_EQ(FM->DBHeader().State, stateBefore);
  EXPECT_EQ(FM->DBHeader().WriteChangesState, 2);
  FM->PutPage(shared);
  FM->PutPage(p);
  FM->ApplyChanges(1);
  EXPECT_EQ(FM->DBHeader().State, stateBefore + 1);
}

TEST_F(TPageCache, ReleasingEvictsOnlyTheLeastRecentlyUsedUnpinnedPage) {
  FM->FreeAllPages();
  FM->SetCacheCapacity(3);
  for (int32_t no : FPages) FirstByte(1, no);
  EXPECT_EQ(FM->SharedPages().ItemCount(), 3);
  // The most recently released pages stay.
  for (size_t i = FPages.size() - 3; i < FPages.size(); ++i) EXPECT_GE(FM->SharedPages().IndexOf(FPages[i]), 0);

  // Pinned least-recently-used pages are passed over, never evicted; the
  // list exceeds the capacity only while more pages than that are pinned.
  FM->FreeAllPages();
  TQDBPage* pinned = FM->GetPage(1, FPages[0]);
  for (size_t i = 1; i < FPages.size(); ++i) FirstByte(1, FPages[i]);
  EXPECT_EQ(FM->SharedPages().ItemCount(), 3);
  EXPECT_GE(FM->SharedPages().IndexOf(FPages[0]), 0);
  EXPECT_GE(FM->SharedPages().IndexOf(FPages[7]), 0);
  std::vector<TQDBPage*> more;
  for (size_t i = 1; i < 4; ++i) more.push_back(FM->GetPage(1, FPages[i]));
  EXPECT_EQ(FM->SharedPages().ItemCount(), 6);
  FirstByte(1, FPages[6]);
  EXPECT_EQ(FM->SharedPages().ItemCount(), 4);
  EXPECT_EQ(pinned->Data()[0], 10);
  FM->PutPage(pinned);
  for (TQDBPage* p : more) FM->PutPage(p);
  EXPECT_EQ(FM->SharedPages().ItemCount(), 3);
}

TEST_F(TPageCache, CancelDropsChangesAndReleasesAddedPages) {
  TQDBPage* p = FM->GetPage(1, FPages[3]);
  p->Data()[0] = 77;
  FM->MarkDirty(p);
  FM->PutPage(p);
  TQDBPage* added = FM->AddPage(1, ptTableRecord);
  int32_t addedNo = added->PageNo();
  EXPECT_EQ(CodeOf([&] { FM->CancelChanges(1); }), 20088);
  FM->PutPage(added);
  EXPECT_TRUE(FM->FreeSpaceManager()->GetPageUsageFromPFS(addedNo));
  FM->RemovePage(1, FPages[4]);
  FM->CancelChanges(1);
  EXPECT_FALSE(FM->HasChanges(1));
  EXPECT_FALSE(FM->FreeSpaceManager()->GetPageUsageFromPFS(addedNo));
  EXPECT_TRUE(FM->FreeSpaceManager()->GetPageUsageFromPFS(FPages[4]));
  EXPECT_EQ(FirstByte(1, FPages[3]), 13);
}

TEST_F(TPageCache, RemovedPageIsReleasedAtCommit) {
  FM->RemovePage(1, FPages[5]);
  EXPECT_TRUE(FM->FreeSpaceManager()->GetPageUsageFromPFS(FPages[5]));
  FM->ApplyChanges(1);
  EXPECT_FALSE(FM->FreeSpaceManager()->GetPageUsageFromPFS(FPages[5]));
  uint8_t state[4];
  FM->ReadPageRegion(state, FPages[5], 4, 4);
  EXPECT_EQ(QDBGetI32(state), QDB_INVALID_PAGE_STATE);
}

TEST_F(TPageCache, FailedReadsAreNotCached) {
  int32_t beyond = FM->DBHeader().TotalPageCount + 3;
  EXPECT_EQ(CodeOf([&] { FM->GetPage(1, beyond); }), 20299);
  EXPECT_EQ(FM->SharedPages().IndexOf(beyond), -1);
  FM->FreeAllPages();
  EXPECT_EQ(CodeOf([&] { FM->GetPage(1, FPages[6], ptTableIndex); }), 20153);
  EXPECT_EQ(FM->SharedPages().IndexOf(FPages[6]), -1);
  TQDBPage* p = FM->GetPage(1, FPages[6], ptTableRecord);
  EXPECT_EQ(p->Data()[0], 16);
  FM->PutPage(p);
  EXPECT_EQ(CodeOf([&] { FM->GetPage(1, -1); }), 10471);
}

TEST_F(TPageCache, AddedPageIsPinnedDirtyAndTyped) {
  TQDBPage* p = FM->AddPage(1, ptTableBlob);
  EXPECT_TRUE(p->IsDirty());
  EXPECT_EQ(p->UseCount(), 1);
  EXPECT_EQ(p->PageType(), ptTableBlob);
  EXPECT_EQ(p->Signature(), "QDBP");
  EXPECT_EQ(p->NextPageNo(), -1);
  EXPECT_EQ(p->ObjectID(), -1);
  EXPECT_EQ(p->RecordID(), (TQDBPageItemID{-1, 0}));
  EXPECT_GE(p->State(), 0);
  EXPECT_LE(p->State(), 0x3FFFFFFE);
  FM->PutPage(p);
  EXPECT_EQ(CodeOf([&] { FM->FreeAllPages(); }), 20097);
  FM->CancelChanges(1);
}

TEST(TQDBSortedPageList, KeepsKeysSortedAndFindsLeastRecentlyUsed) {
  TQDBDiskPageManager m;
  std::vector<std::unique_ptr<TQDBPage>> pages;
  TQDBSortedPageList list;
  for (int32_t no : {40, 10, 30, 20}) {
    pages.push_back(std::make_unique<TQDBPage>(&m, no));
    list.Insert(pages.back().get());
  }
  ASSERT_EQ(list.ItemCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Key(i), 10 * (i + 1));
  EXPECT_EQ(list.FirstByLRU()->PageNo(), 40);
  EXPECT_EQ(list.NextByLRU()->PageNo(), 10);
  EXPECT_EQ(list.NextByLRU()->PageNo(), 30);
  EXPECT_EQ(list.NextByLRU()->PageNo(), 20);
  EXPECT_EQ(list.NextByLRU(), nullptr);
  list.UpdateLRU(pages[0].get());
  EXPECT_EQ(list.FirstByLRU()->PageNo(), 10);
  list.Delete(30);
  EXPECT_EQ(list.IndexOf(30), -1);
  EXPECT_EQ(CodeOf([&] { list.Delete(30); }), 20166);
  EXPECT_EQ(CodeOf([&] { list.UpdateLRU(pages[2].get()); }), 20167);
  list.Clear();
  EXPECT_EQ(CodeOf([&] { list.Delete(10); }), 20165);
}

// The eviction walk against a plain model of the stamps: inserts,
// re-inserts, touches and deletes, some of them in the middle of a walk
// (as eviction deletes the pages it visits), must give the same pages in
// the same order as "smallest stamp above the last one found".
// A small list also reaches the walk's end often, where a touch of the last
// page must bring it back into the walk. Find follows along, also where a
// page replaces another of its number, and with more pages than it keeps
// at hand.
TEST(TQDBSortedPageList, LeastRecentlyUsedWalkMatchesTheStampsThroughChanges) {
  for (const int32_t count : {64, 3, 300}) {
    SCOPED_TRACE(count);
    TQDBDiskPageManager m;
    std::vector<std::unique_ptr<TQDBPage>> pages, others;
    for (int32_t no = 0; no < count; ++no) {
      pages.push_back(std::make_unique<TQDBPage>(&m, no));
      others.push_back(std::make_unique<TQDBPage>(&m, no));
    }
    TQDBSortedPageList list;
    std::map<int32_t, int64_t> model;  // page -> stamp
    std::map<int32_t, TQDBPage*> member;
    std::mt19937 objects(6);
    int64_t clock = 0, lastFound = 0;
    auto modelFirst = [&]() -> int32_t {
      int32_t best = -1;
      for (auto& [no, st] : model)
        if (best < 0 || st < model[best]) best = no;
      if (best >= 0) lastFound = model[best];
      return best;
    };
    auto modelNext = [&]() -> int32_t {
      int32_t best = -1;
      for (auto& [no, st] : model)
        if (st > lastFound && (best < 0 || st < model[best])) best = no;
      if (best >= 0) lastFound = model[best];
      return best;
    };
    auto no = [](TQDBPage* p) { return p ? p->PageNo() : -1; };
    std::mt19937 rng(5);
    for (int step = 0; step < 4000; ++step) {
      const int32_t k = int32_t(rng() % uint32_t(count));
      switch (rng() % 6) {
        case 0:
        case 1: {
          // New, re-inserted or replaced by another page object: stamped now.
          TQDBPage* page = (objects() % 4 == 0 ? others : pages)[size_t(k)].get();
          list.Insert(page);
          model[k] = ++clock;
          member[k] = page;
          break;
        }
        case 2:
          if (model.count(k)) {
            list.UpdateLRU(member[k]);
            model[k] = ++clock;
          }
          break;
        case 3:
          if (model.count(k)) {
            list.Delete(k);
            model.erase(k);
            member.erase(k);
          }
          break;
        case 4:
          ASSERT_EQ(no(list.FirstByLRU()), modelFirst()) << "step " << step;
          break;
        default: {
          // A few steps of a walk, deleting what it visits.
          const int32_t got = no(list.NextByLRU()), want = modelNext();
          ASSERT_EQ(got, want) << "step " << step;
          if (got >= 0 && rng() % 2) {
            list.Delete(got);
            model.erase(got);
            member.erase(got);
          }
        }
      }
      ASSERT_EQ(list.ItemCount(), int32_t(model.size()));
      const int32_t probe = int32_t(objects() % uint32_t(count));
      ASSERT_EQ(list.Find(probe), member.count(probe) ? member[probe] : nullptr) << "step " << step;
    }
  }
}

TEST(TQDBSortedPageList, GrowsInDoublingStepsUpToTenThousand) {
  TQDBDiskPageManager m;
  std::vector<std::unique_ptr<TQDBPage>> pages;
  TQDBSortedPageList list;
  for (int32_t no = 0; no < 1001; ++no) {
    pages.push_back(std::make_unique<TQDBPage>(&m, no));
    list.Insert(pages.back().get());
  }
  EXPECT_EQ(list.Capacity(), 3000);
  EXPECT_EQ(list.AllocBy(), 4000);
  for (int32_t no = 1001; no < 20000; ++no) {
    pages.push_back(std::make_unique<TQDBPage>(&m, no));
    list.Insert(pages.back().get());
  }
  EXPECT_EQ(list.AllocBy(), TQDBSortedPageList::kMaxAllocBy);
}

TEST(TQDBIntegerArray, GrowsInDoublingStepsFromTenUpToTenThousand) {
  TQDBIntegerArray a;
  EXPECT_EQ(a.Capacity(), 100);
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 200000; ++i) {
    a.Append(i);
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  // 100, +10, +20, +40, ... then +10000 each time.
  ASSERT_GE(capacities.size(), 4u);
  EXPECT_EQ(capacities[0], 100);
  EXPECT_EQ(capacities[1], 110);
  EXPECT_EQ(capacities[2], 130);
  EXPECT_EQ(capacities[3], 170);
  EXPECT_EQ(capacities.back() - capacities[capacities.size() - 2], 10000);
  EXPECT_LT(capacities.size(), 40u);
  ASSERT_EQ(a.Count(), 200000);
  for (int32_t i : {0, 99, 100, 12345, 199999}) EXPECT_EQ(a[i], i);
  EXPECT_TRUE(a.Contains(150000));
  EXPECT_FALSE(a.Contains(200000));
}

TEST(TQDBPage, EnlargingNeedsABufferAndAtLeastThePageSize) {
  TQDBDiskPageManager m;
  TQDBPage p(&m, 5);
  EXPECT_EQ(CodeOf([&] { p.EnlargePageBuffer(8192); }), 20038);
  std::vector<uint8_t> borrowed(m.PageSize(), 0xAB);
  p.SetBorrowedBuffer(borrowed.data());
  EXPECT_EQ(CodeOf([&] { p.EnlargePageBuffer(100); }), 20039);
  p.EnlargePageBuffer(8192);
  EXPECT_TRUE(p.OwnBuffer());
  EXPECT_NE(p.PageBuffer(), borrowed.data());
  EXPECT_EQ(p.PageBuffer()[m.PageSize() - 1], 0xAB);
}

TEST(TQDBPage, TypeNamesAndChecks) {
  EXPECT_EQ(PageTypeName(ptPFS), "PFS Page");
  EXPECT_EQ(PageTypeName(ptTableIndex), "TableIndex Page");
  EXPECT_EQ(CodeOf([] { PageTypeName(13); }), 30382);
  EXPECT_EQ(CodeOf([] { CheckPageType(3, 3, 30424); }), 0);
  EXPECT_EQ(MessageOf([] { CheckPageType(2, 3, 30424); }),
            "Wrong page type. Found 'EAM Page', but expecting: 'PFS Page' - Native error: 30424");
}

}  // namespace

namespace {

// Buffers of freed pages are reused, but a reused buffer is as fresh as a
// new one, and the memory manager's checks still catch an overrun and a
// second release.
TEST(TQDBPage, ReusedBufferIsZeroFilledAndDamageIsStillReported) {
  TQDBDiskPageManager m;
  const size_t size = m.PageSize();
  std::vector<uint8_t> fresh(size);
  {
    TQDBPage p(&m, 1);
    p.AllocateBuffer();
    std::memcpy(fresh.data(), p.PageBuffer(), size);
  }
  uint8_t* first = nullptr;
  {
    TQDBPage p(&m, 2);
    p.AllocateBuffer();
    first = p.PageBuffer();
    std::memset(p.PageBuffer(), 0xEE, size);
  }
  {
    TQDBPage p(&m, 3);
    p.AllocateBuffer();
    EXPECT_EQ(p.PageBuffer(), first) << "the spare buffer is taken first";
    EXPECT_EQ(std::vector<uint8_t>(p.PageBuffer(), p.PageBuffer() + size), fresh);
  }
  uint8_t* b = m.TakePageBuffer();
  b[size] ^= 0x01;  // one byte past the end: the trailing guard
  EXPECT_EQ(CodeOf([&] { m.ReturnPageBuffer(b); }), 30137);
  b[size] ^= 0x01;
  m.ReturnPageBuffer(b);
  EXPECT_EQ(CodeOf([&] { m.ReturnPageBuffer(b); }), 30001);
  // A buffer of another size is not kept for pages.
  auto* other = static_cast<uint8_t*>(QDBAllocMem(size * 2));
  m.ReturnPageBuffer(other);
  uint8_t* next = m.TakePageBuffer();
  EXPECT_NE(next, other);
  m.ReturnPageBuffer(next);
}



// Membership through appends between questions, past the length where the
// search changes method, and after a clear.
TEST(TQDBIntegerArray, ContainsFollowsAppendsAndClear) {
  TQDBIntegerArray a;
  std::set<int32_t> model;
  std::mt19937 rng(9);
  for (int round = 0; round < 2; ++round) {
    for (int step = 0; step < 400; ++step) {
      const int32_t v = int32_t(rng() % 300);
      if (rng() % 2) {
        a.Append(v);
        model.insert(v);
      }
      const int32_t q = int32_t(rng() % 300);
      ASSERT_EQ(a.Contains(q), model.count(q) == 1) << "round " << round << " step " << step << " value " << q;
    }
    a.Clear();
    model.clear();
    EXPECT_FALSE(a.Contains(int32_t(rng() % 300)));
  }
}

// Transactions larger than the cache: their pages wait in the spill file,
// never in the database file, until the commit.
class TSpilling : public TStorageTest, public ::testing::WithParamInterface<bool> {
protected:
  static constexpr int32_t kPages = 120;
  std::unique_ptr<TQDBPageEncryption> Encryption() const {
    if (!GetParam()) return nullptr;
    return QDBPageEncryptionFor(TQDBPassword("spill", craRijndael_128));
  }
  void SetUp() override {
    TStorageTest::SetUp();
    FFile = Path("spill.qdb");
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(FFile, Encryption(), 512, 4);
    for (int32_t i = 0; i < kPages; ++i) {
      TQDBPage* p = m.AddPage(1, ptTableRecord);
      std::memset(p->Data(), 0x11, p->DataSize());
      FPages.push_back(p->PageNo());
      m.PutPage(p);
    }
    m.ApplyChanges(1);
    m.CloseDatabase();
  }
  std::unique_ptr<TQDBDiskPageManager> Open(bool aReadOnly = false) {
    auto m = std::make_unique<TQDBDiskPageManager>();
    bool ro = aReadOnly, repair = false, multi = false;
    m->OpenDatabase(FFile, Encryption(), ro, repair, false, multi);
    m->SetCacheCapacity(8);
    return m;
  }
  // Every page rewritten with aFill, most of them spilled. Page 5, used
  // again after every other page, stays in memory between spilled
  // neighbours that lie side by side in the spill file: the commit then
  // writes runs in which pages from memory and from the spill file take
  // turns.
  void RewriteAll(TQDBDiskPageManager& m, uint8_t aFill) {
    for (int32_t no : FPages) {
      TQDBPage* p = m.GetPage(1, no, ptTableRecord);
      std::memset(p->Data(), aFill, p->DataSize());
      m.MarkDirty(p);
      m.PutPage(p);
      if (no > FPages[5]) m.PutPage(m.GetPage(1, FPages[5], ptTableRecord));
    }
    EXPECT_LT(m.FindSessionInfo(1)->SpilledPages.Entry(FPages[5]), 0);
    EXPECT_GE(m.FindSessionInfo(1)->SpilledPages.Entry(FPages[6]), 0);
    const TQDBSessionPageInfo* info = m.FindSessionInfo(1);
    ASSERT_GT(info->SpilledPages.Count(), kPages / 2);
    EXPECT_LE(info->DirtyPages.ItemCount(), m.DirtyPageLimit());
  }
  static std::set<uint8_t> Fills(TQDBDiskPageManager& m, int32_t aSession, const std::vector<int32_t>& aPages) {
    std::set<uint8_t> seen;
    for (int32_t no : aPages) {
      TQDBPage* p = m.GetPage(aSession, no, ptTableRecord);
      for (size_t i = 0; i < p->DataSize(); ++i) seen.insert(p->Data()[i]);
      m.PutPage(p);
    }
    return seen;
  }

  std::string FFile;
  std::vector<int32_t> FPages;
};

TEST_P(TSpilling, SpilledPagesComeBackChangedAndAreCommittedWithTheRest) {
  auto m = Open();
  RewriteAll(*m, 0x22);
  // Changed again after coming back: the newest change wins.
  TQDBPage* p = m->GetPage(1, FPages[3], ptTableRecord);
  std::memset(p->Data(), 0x33, p->DataSize());
  m->PutPage(p);
  m->ApplyChanges(1);
  EXPECT_FALSE(m->HasChanges(1));
  EXPECT_EQ(m->FindSessionInfo(1)->SpilledPages.Count(), 0);
  m->CloseDatabase();
  auto r = Open();
  std::vector<int32_t> others = FPages;
  others.erase(others.begin() + 3);
  EXPECT_EQ(Fills(*r, 1, others), std::set<uint8_t>{0x22});
  EXPECT_EQ(Fills(*r, 1, {FPages[3]}), std::set<uint8_t>{0x33});
}

TEST_P(TSpilling, NoReaderSeesASpilledPageAndARollbackLeavesTheFileAsItWas) {
  const std::vector<uint8_t> before = ReadAll(FFile);
  auto m = Open();
  RewriteAll(*m, 0x44);
  // Nothing of the transaction is in the file: neither another handle, nor
  // another process, nor a look at the bytes finds it.
  EXPECT_EQ(ReadAll(FFile), before);
  {
    auto reader = Open(/*aReadOnly=*/true);
    EXPECT_EQ(Fills(*reader, 1, FPages), std::set<uint8_t>{0x11});
  }
  EXPECT_EQ(Fills(*m, 2, FPages), std::set<uint8_t>{0x11}) << "another session of the handle";
  // The writing session reads its changes back, spilled or not, and the
  // cache keeps within its limit meanwhile.
  EXPECT_EQ(Fills(*m, 1, FPages), std::set<uint8_t>{0x44});
  EXPECT_LE(m->FindSessionInfo(1)->DirtyPages.ItemCount(), m->DirtyPageLimit());
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      auto reader = Open(/*aReadOnly=*/true);
      code = Fills(*reader, 1, FPages) == std::set<uint8_t>{0x11} ? 0 : 2;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process";
  m->CancelChanges(1);
  EXPECT_FALSE(m->HasChanges(1));
  EXPECT_EQ(Fills(*m, 1, FPages), std::set<uint8_t>{0x11});
  m->CloseDatabase();
  EXPECT_EQ(ReadAll(FFile), before);
}

TEST_P(TSpilling, SpillFileThatCannotBeWrittenKeepsThePagesInMemory) {
  auto m = Open();
  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  {
    QDBTest::TScopedFileSystem use(fault);
    fault.Arm(QDBFaultOp(fopWrite), 1, faFail, /*Sticky=*/true);
    for (int32_t no : FPages) {
      TQDBPage* p = m->GetPage(1, no, ptTableRecord);
      std::memset(p->Data(), 0x55, p->DataSize());
      m->MarkDirty(p);
      m->PutPage(p);
    }
    EXPECT_TRUE(fault.Fired());
    EXPECT_EQ(m->FindSessionInfo(1)->SpilledPages.Count(), 0);
    EXPECT_EQ(m->FindSessionInfo(1)->DirtyPages.ItemCount(), kPages);
  }
  m->ApplyChanges(1);
  m->CloseDatabase();
  auto r = Open();
  EXPECT_EQ(Fills(*r, 1, FPages), std::set<uint8_t>{0x55});
}

TEST_P(TSpilling, PagesStoredPlainStayPlainThroughTheSpillFile) {
  // As the pages of the engine's direct-access files: encryption disabled.
  auto m = Open();
  std::vector<int32_t> added;
  for (int i = 0; i < 40; ++i) {
    TQDBPage* p = m->AddPage(1, ptTableRecord);
    p->SetEncryptionEnabled(false);
    std::memset(p->Data(), 0x66, p->DataSize());
    added.push_back(p->PageNo());
    m->PutPage(p);
  }
  ASSERT_GT(m->FindSessionInfo(1)->SpilledPages.Count(), 16);
  // One comes back and goes out again with the rest.
  TQDBPage* back = m->GetPage(1, added[0], ptTableRecord);
  EXPECT_FALSE(back->EncryptionEnabled());
  m->PutPage(back);
  m->ApplyChanges(1);
  for (int32_t no : {added[0], added[1], added[39]}) {
    std::vector<uint8_t> raw(512 - 40);
    m->ReadPageRegion(raw.data(), no, 40, uint16_t(raw.size()));
    EXPECT_EQ(std::set<uint8_t>(raw.begin(), raw.end()), std::set<uint8_t>{0x66}) << no;
  }
}

TEST_P(TSpilling, ACommitsOriginalsStayWithinTheJournalLimitAndUndoAFailedCommitExactly) {
  // Room for eight originals: the commit journals fifteen times as many.
  constexpr size_t kLimit = 8 * 512;
  const std::vector<uint8_t> before = ReadAll(FFile);
  uint64_t commitWrites = 0;
  {
    auto m = Open();
    m->SetJournalMemoryLimit(kLimit);
    RewriteAll(*m, 0x77);
    TQDBFaultFileSystem count(QDBDefaultFileSystem());
    QDBTest::TScopedFileSystem use(count);
    m->ApplyChanges(1);
    commitWrites = count.Count(fopWrite);
    EXPECT_LE(m->JournalMemoryInUse(), kLimit + 1024);
    m->CloseDatabase();
    auto r = Open();
    EXPECT_EQ(Fills(*r, 1, FPages), std::set<uint8_t>{0x77});
  }
  // Again from the same file, the commit failing at the write of the header
  // that ends it (the last but the journal's voiding) and every write
  // after: the undo reads the originals back from the journal file once
  // the device works again.
  WriteAll(FFile, before);
  auto m = Open();
  m->SetJournalMemoryLimit(kLimit);
  RewriteAll(*m, 0x77);
  {
    TQDBFaultFileSystem fault(QDBDefaultFileSystem());
    QDBTest::TScopedFileSystem use(fault);
    fault.Arm(QDBFaultOp(fopWrite), commitWrites - 1, faFail, /*Sticky=*/true);
    EXPECT_THROW(m->ApplyChanges(1), EQDBException);
    EXPECT_TRUE(fault.Fired());
    EXPECT_TRUE(m->NeedsRecovery());
  }
  m->CancelChanges(1);
  m->CloseDatabase();
  EXPECT_FALSE(m->NeedsRecovery());
  EXPECT_EQ(ReadAll(FFile), before);
}

INSTANTIATE_TEST_SUITE_P(Files, TSpilling, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Encrypted" : "Plain"; });

}  // namespace
