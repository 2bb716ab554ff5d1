// Commits stopped at every write or sync: by the process ending there (as a
// crash or power cut would leave the file), by a torn write, or by the call
// failing. Reopening must show exactly the last committed state or the one
// being committed, and the free-space map must never hand out a page that
// state still references. The spilling cases run transactions larger than
// a tiny cache, so that writes of the spill file, and the commit's reading
// back from it, are stopped too (on a plain and an encrypted file), and
// with a journal that keeps only two original pages in memory, so that the
// journal's early writes are stopped and failed commits are undone from
// the images in its file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>

#include "QDBCipherPageEncryption.h"
#include "QDBDiskPageManager.h"
#include "QDBFaultFS.h"
#include "StorageTestUtil.h"

namespace {

constexpr uint16_t kPageSize = 256;
constexpr uint16_t kExtent = 2;
constexpr int32_t kSession = 1;
constexpr uint32_t kCommits = 4;

struct TCrashCase {
  const char* Name;
  // The next growth creates a new PFS and EAM page (pages 1728 and 1729
  // with 256-byte pages), so that crashes also stop their writing.
  bool GrowingMap;
  // 40 data pages, half of them rewritten by each commit, with a cache of
  // 4 pages and room for 2 originals in the journal's memory: every commit
  // spills, and writes its journal in pieces.
  bool Spilling;
  bool Encrypted;
};
// The case of the running test (the helpers below are free functions).
TCrashCase GCase{};
int32_t GMostSpilled = 0;
size_t GMostJournalMemory = 0;
size_t GLongestJournal = 0;
constexpr size_t kJournalLimit = 2 * kPageSize + 100;

std::unique_ptr<TQDBPageEncryption> CaseEncryption() {
  if (!GCase.Encrypted) return nullptr;
  return QDBPageEncryptionFor(TQDBPassword("crash test", craRijndael_128));
}

// A committed state: the root page lists the data pages; each data page
// carries the version of the commit that last wrote it.
struct TState {
  uint32_t RootVersion = 0;
  std::map<int32_t, uint32_t> Pages;
  bool operator==(const TState&) const = default;
};

uint8_t Fill(uint32_t aVersion, int32_t aPageNo, size_t i) { return uint8_t(aVersion * 31 + aPageNo * 7 + i); }

void WriteData(TQDBPage* p, uint32_t aVersion) {
  uint8_t* d = p->Data();
  QDBPutU32(d, aVersion);
  QDBPutI32(d + 4, p->PageNo());
  for (size_t i = 8; i < p->DataSize(); ++i) d[i] = Fill(aVersion, p->PageNo(), i);
}

void WriteRoot(TQDBPage* p, const TState& s) {
  uint8_t* d = p->Data();
  QDBPutU32(d, s.RootVersion);
  QDBPutU32(d + 4, uint32_t(s.Pages.size()));
  size_t o = 8;
  for (auto& [no, v] : s.Pages) {
    QDBPutI32(d + o, no);
    o += 4;
  }
}

std::unique_ptr<TQDBDiskPageManager> OpenDb(const std::string& aFile) {
  auto m = std::make_unique<TQDBDiskPageManager>();
  bool ro = false, repair = false, multi = false;
  m->OpenDatabase(aFile, CaseEncryption(), ro, repair, false, multi);
  if (GCase.Spilling) {
    m->SetCacheCapacity(4);
    m->SetJournalMemoryLimit(kJournalLimit);
  }
  return m;
}

// Commit number aVersion of the sequence: rewrites some pages, removes one,
// adds two, and rewrites the root.
void RunCommit(TQDBDiskPageManager& m, int32_t aRoot, TState& s, uint32_t aVersion) {
  size_t idx = 0;
  int32_t removed = -1;
  for (auto& [no, v] : s.Pages) {
    if (idx == aVersion % s.Pages.size()) {
      removed = no;
    } else if ((idx + aVersion) % 2 == 0) {
      TQDBPage* p = m.GetPage(kSession, no, ptTableRecord);
      WriteData(p, aVersion);
      m.MarkDirty(p);
      m.PutPage(p);
      v = aVersion;
    }
    ++idx;
  }
  m.RemovePage(kSession, removed);
  s.Pages.erase(removed);
  for (int i = 0; i < 2; ++i) {
    TQDBPage* p = m.AddPage(kSession, ptTableRecord);
    WriteData(p, aVersion);
    s.Pages[p->PageNo()] = aVersion;
    m.PutPage(p);
  }
  s.RootVersion = aVersion;
  TQDBPage* root = m.GetPage(kSession, aRoot, ptTableRecord);
  WriteRoot(root, s);
  m.MarkDirty(root);
  m.PutPage(root);
  GMostSpilled = std::max(GMostSpilled, m.FindSessionInfo(kSession)->SpilledPages.Count());
  m.ApplyChanges(kSession);
  GMostJournalMemory = std::max(GMostJournalMemory, m.JournalMemoryInUse());
  // A voided journal keeps its length until the file is closed.
  GLongestJournal = std::max(GLongestJournal, ReadAll(TQDBRollbackJournal::JournalFileName(m.DatabaseFile()->FileName())).size());
}

// Which committed state the file holds (-1: none of them), then checks
// the map against it.
int CheckFile(const std::string& aFile, int32_t aRoot, const std::vector<TState>& aStates, std::string& aWhy) {
  auto m = OpenDb(aFile);
  TQDBPage* root = m->GetPage(kSession, aRoot, ptTableRecord);
  TState found;
  found.RootVersion = QDBGetU32(root->Data());
  uint32_t count = QDBGetU32(root->Data() + 4);
  std::vector<int32_t> listed;
  for (uint32_t i = 0; i < count && 8 + 4 * i < root->DataSize(); ++i) listed.push_back(QDBGetI32(root->Data() + 8 + 4 * i));
  m->PutPage(root);
  if (found.RootVersion >= aStates.size()) {
    aWhy = "root version " + std::to_string(found.RootVersion);
    return -1;
  }
  for (int32_t no : listed) {
    TQDBPage* p = m->GetPage(kSession, no, ptTableRecord);
    uint32_t v = QDBGetU32(p->Data());
    bool ok = QDBGetI32(p->Data() + 4) == no;
    for (size_t i = 8; ok && i < p->DataSize(); ++i) ok = p->Data()[i] == Fill(v, no, i);
    m->PutPage(p);
    if (!ok) {
      aWhy = "page " + std::to_string(no) + " is torn";
      return -1;
    }
    found.Pages[no] = v;
  }
  if (!(found == aStates[found.RootVersion])) {
    aWhy = "pages do not match the root's version " + std::to_string(found.RootVersion);
    return -1;
  }
  auto* fsm = m->FreeSpaceManager();
  std::set<int32_t> live(listed.begin(), listed.end());
  live.insert(aRoot);
  for (int32_t no : live)
    if (!fsm->GetPageUsageFromPFS(no)) {
      aWhy = "live page " + std::to_string(no) + " is free in the map";
      return -1;
    }
  for (int i = 0; i < 12; ++i) {
    int32_t p = fsm->GetPage(-1);
    if (live.count(p) || fsm->IsSystemPage(p)) {
      aWhy = "map handed out page " + std::to_string(p);
      return -1;
    }
  }
  return int(found.RootVersion);
}

class TCrash : public TStorageTest, public ::testing::WithParamInterface<TCrashCase> {
protected:
  void SetUp() override {
    TStorageTest::SetUp();
    GCase = GetParam();
    GMostSpilled = 0;
    GMostJournalMemory = 0;
    GLongestJournal = 0;
    FBase = Path("base.qdb");
    FWork = Path("work.qdb");
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(FBase, CaseEncryption(), kPageSize, kExtent);
    TQDBPage* root = m.AddPage(kSession, ptTableRecord);
    FRoot = root->PageNo();
    TState s;
    for (int i = 0; i < (GCase.Spilling ? 40 : 3); ++i) {
      TQDBPage* p = m.AddPage(kSession, ptTableRecord);
      WriteData(p, 0);
      s.Pages[p->PageNo()] = 0;
      m.PutPage(p);
    }
    WriteRoot(root, s);
    m.PutPage(root);
    m.ApplyChanges(kSession);
    if (GCase.GrowingMap) {
      // Pages allocated and never referenced, up to the end of the file.
      while (m.DBHeader().LastUsedPageNo < 1718) m.FreeSpaceManager()->GetPage(-1);
      ASSERT_EQ(m.DBHeader().TotalPageCount, 1719);
    }
    m.CloseDatabase();
    FStates.push_back(s);
    FBaseBytes = ReadAll(FBase);

    // The reference run gives the states and the number of counted calls.
    Reset();
    TQDBFaultFileSystem fault(QDBDefaultFileSystem());
    {
      QDBTest::TScopedFileSystem use(fault);
      auto w = OpenDb(FWork);
      for (uint32_t v = 1; v <= kCommits; ++v) {
        RunCommit(*w, FRoot, s, v);
        FStates.push_back(s);
      }
      FCalls = fault.Count(kQDBFaultAllWrites);
      FWrites = fault.Count(fopWrite);
    }
    std::string why;
    ASSERT_EQ(CheckFile(FWork, FRoot, FStates, why), int(kCommits)) << why;
    if (GCase.Spilling) {
      ASSERT_GT(GMostSpilled, 8);
      // Ten times as many originals per commit went through it.
      ASSERT_LE(GMostJournalMemory, kJournalLimit + 2 * kPageSize);
      ASSERT_GT(GLongestJournal, 10 * kPageSize);
    }
    if (GCase.GrowingMap) {
      auto w = OpenDb(FWork);
      uint8_t b[TQDBDiskPageHeader::kSize];
      w->ReadPageRegion(b, 1728, 0, sizeof b);
      ASSERT_EQ(QDBGetU16(b + kPHPageType), ptPFS);
      w->ReadPageRegion(b, 1729, 0, sizeof b);
      ASSERT_EQ(QDBGetU16(b + kPHPageType), ptEAM);
    }
  }

  void Reset() {
    WriteAll(FWork, FBaseBytes);
    QDBDefaultFileSystem().DeleteFile(TQDBRollbackJournal::JournalFileName(FWork));
  }

  // Runs the sequence in a child armed as given; returns the number of
  // commits that returned before the child ended.
  uint32_t RunChild(TQDBFaultOps aOps, uint64_t aK, TQDBFaultAction aAction, size_t aTorn, bool aOpenOnly = false) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      TQDBFaultFileSystem fault(QDBDefaultFileSystem());
      QDBTest::TScopedFileSystem use(fault);
      fault.Arm(aOps, aK, aAction, false, TQDBFaultFileSystem::kDefaultExitCode, aTorn);
      try {
        auto m = OpenDb(FWork);
        if (!aOpenOnly) {
          TState s = FStates[0];
          for (uint32_t v = 1; v <= kCommits; ++v) {
            RunCommit(*m, FRoot, s, v);
            char c = 'c';
            if (::write(fds[1], &c, 1) != 1) ::_exit(4);
          }
        }
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    uint32_t done = 0;
    char c;
    while (::read(fds[0], &c, 1) == 1) ++done;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == TQDBFaultFileSystem::kDefaultExitCode || code == 0) << "child exit " << code << " at k=" << aK;
    return done;
  }

  void ExpectOldOrNew(uint32_t aDone, uint64_t aK, const char* aWhat) {
    std::string why;
    int v = CheckFile(FWork, FRoot, FStates, why);
    EXPECT_TRUE(v == int(aDone) || v == int(aDone) + 1) << aWhat << " k=" << aK << ": state " << v << " after "
                                                        << aDone << " commits; " << why;
  }

  std::string FBase, FWork;
  std::vector<uint8_t> FBaseBytes;
  int32_t FRoot = -1;
  std::vector<TState> FStates;
  uint64_t FCalls = 0, FWrites = 0;
};

TEST_P(TCrash, ProcessEndingAtAnyWriteOrSyncLeavesOldOrNewState) {
  ASSERT_GT(FCalls, 20u);
  for (uint64_t k = 1; k <= FCalls; ++k) {
    Reset();
    uint32_t done = RunChild(kQDBFaultAllWrites, k, faExit, 0);
    // Recovery itself may be stopped at any of its own calls.
    if (k % 5 == 0) {
      std::vector<uint8_t> crashed = ReadAll(FWork);
      std::vector<uint8_t> journal = ReadAll(TQDBRollbackJournal::JournalFileName(FWork));
      for (uint64_t k2 = 1; k2 <= 4; ++k2) {
        WriteAll(FWork, crashed);
        WriteAll(TQDBRollbackJournal::JournalFileName(FWork), journal);
        RunChild(kQDBFaultAllWrites, k2, faExit, 0, true);
        ExpectOldOrNew(done, k, "recovery stopped");
        if (HasFailure()) return;
      }
      WriteAll(FWork, crashed);
      WriteAll(TQDBRollbackJournal::JournalFileName(FWork), journal);
    }
    ExpectOldOrNew(done, k, "exit");
    if (HasFailure()) return;
  }
}

TEST_P(TCrash, TornWriteAtAnyWriteLeavesOldOrNewState) {
  for (uint64_t k = 1; k <= FWrites; ++k) {
    Reset();
    uint32_t done = RunChild(QDBFaultOp(fopWrite), k, faTornExit, 37);
    ExpectOldOrNew(done, k, "torn");
    if (HasFailure()) return;
  }
}

TEST_P(TCrash, FailingCallAtAnyWriteOrSyncLeavesOldOrNewStateAndReleasesTheLock) {
  // A one-shot failure is mostly absorbed by the retry; once is enough.
  for (bool sticky : {true, false}) {
    if (!sticky && GCase.GrowingMap) continue;
    for (uint64_t k = 1; k <= FCalls; ++k) {
      Reset();
      TQDBFaultFileSystem fault(QDBDefaultFileSystem());
      uint32_t done = 0;
      {
        QDBTest::TScopedFileSystem use(fault);
        fault.Arm(kQDBFaultAllWrites, k, faFail, sticky);
        std::unique_ptr<TQDBDiskPageManager> m;
        try {
          m = OpenDb(FWork);
          TState s = FStates[0];
          for (uint32_t v = 1; v <= kCommits; ++v) {
            RunCommit(*m, FRoot, s, v);
            ++done;
          }
        } catch (const EQDBException&) {
        }
        fault.Disarm();
        try {
          if (m) m->CancelChanges(kSession);
        } catch (const EQDBException&) {
        }
        // A single-user transaction keeps the header lock until it ends;
        // the failed commit's rollback ends it.
        if (m) {
          TQDBDatabaseFile probe;
          probe.OpenFile(FWork, amReadOnly, smShareDenyNone);
          EXPECT_FALSE(probe.IsRegionLocked(m->OffsetToLockedBytes() + 4, 1)) << "header lock kept, k=" << k;
        }
        try {
          if (m) m->CloseDatabase();
        } catch (const EQDBException&) {
        }
      }
      ExpectOldOrNew(done, k, sticky ? "failing device" : "one failed call");
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TCrash,
                         ::testing::Values(TCrashCase{"Small", false, false, false},
                                           TCrashCase{"GrowingMap", true, false, false},
                                           TCrashCase{"Spilling", false, true, false},
                                           TCrashCase{"SpillingEncrypted", false, true, true}),
                         [](const ::testing::TestParamInfo<TCrashCase>& i) { return std::string(i.param.Name); });

}  // namespace
