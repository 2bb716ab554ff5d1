// Processes killed at random writes while they run small transactions with
// BLOB values: after every kill the reopened file holds exactly the last
// acknowledged commit or the one in flight, and qdb check finds no error and
// no leaked page. In single-user mode the free-space map is part of each
// commit, so nothing leaks; in multi-user mode it is written through, and
// what a kill leaks is reclaimed by the next single-user open when a commit
// was cut short, else by qdb check --reclaim. Encrypted files behave alike,
// and so do transactions that outgrow a cache of two pages and spill.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "QDBCipherPageEncryption.h"
#include "QDBFaultFS.h"
#include "QDBReclaim.h"
#include "RecordOperationsTestUtil.h"
#include "ToolProcess.h"

namespace {

// One change of a transaction, drawn from the keys the table holds.
struct TOp {
  enum TKind { okInsert, okUpdate, okDelete } Kind = okInsert;
  int64_t ID = 0;
  std::string Name;
  bool SetBody = false, SetPacked = false;
  size_t BodySize = 0, PackedSize = 0;
  uint32_t BodySeed = 0, PackedSeed = 0;
};

struct TRow {
  std::string Name;
  std::vector<uint8_t> Body, Packed;
  bool operator==(const TRow&) const = default;
};

using TModel = std::map<int64_t, TRow>;

struct TMode {
  bool MultiUser = false;
  bool Encrypted = false;
  bool TinyCache = false;
};
void PrintTo(const TMode& aMode, std::ostream* aOut) {
  *aOut << (aMode.MultiUser ? "multi-user" : "single-user") << (aMode.Encrypted ? ", encrypted" : "")
        << (aMode.TinyCache ? ", tiny cache" : "");
}

class KillLoopTest : public TRecordTableTest, public ::testing::WithParamInterface<TMode> {
protected:
  static constexpr const char* kPassword = "kill loop";

  std::unique_ptr<TQDBDiskDatabaseData> NewDataOfMode() {
    auto d = NewData();
    if (GetParam().Encrypted) {
      auto password = std::make_shared<TQDBPassword>(QDBPasswordFromUtf8(kPassword, craRijndael_128));
      d->SetEncryption([password] { return QDBPageEncryptionFor(*password); });
    }
    return d;
  }
  // A connection in the test's mode (aMultiUser) or a single-user one
  // that reclaims after a recovery.
  void ConnectAs(bool aMultiUser, bool aReclaiming) {
    FData = NewDataOfMode();
    if (aReclaiming) QDBReclaimAfterRecovery(*FData);
    FSessionObj = TQDBDatabaseSession();
    FSessionObj.MultiUser = aMultiUser;
    FData->ConnectSession(&FSessionObj);
    if (GetParam().TinyCache) {
      FData->PageManager()->SetCacheCapacity(2);
      // And room for two originals: commits write their journal in pieces.
      FData->PageManager()->SetJournalMemoryLimit(2 * 4096);
    }
    FCursor = TQDBTableCursorState();
    FCursor.SessionID = FSessionObj.SessionID;
  }

  // Sizes from empty to several pages, now and then one of 60 KB.
  static size_t RandomSize(std::mt19937& aRng) {
    const size_t D = 4096 - TQDBDiskPageHeader::kSize;
    const size_t sizes[] = {0, 1, 300, D - 25, D - 24, 2 * D + 7, 3 * D + 100, 60000};
    return sizes[aRng() % std::size(sizes)];
  }

  // The changes of one transaction, planned on the model alone so that the
  // child that runs them and the parent that checks them agree.
  static std::vector<TOp> Plan(std::mt19937& aRng, const TModel& aModel, int64_t& aNextID) {
    std::vector<TOp> ops;
    std::vector<int64_t> keys;
    for (auto& [id, row] : aModel) keys.push_back(id);
    for (int k = 1 + int(aRng() % 5); k > 0; --k) {
      TOp op;
      const unsigned r = aRng() % 10;
      if (r < 5 || keys.empty()) {
        op.Kind = TOp::okInsert;
        op.ID = aNextID++;
        op.SetBody = op.SetPacked = true;
        keys.push_back(op.ID);
      } else {
        const size_t at = aRng() % keys.size();
        op.ID = keys[at];
        if (r < 8) {
          op.Kind = TOp::okUpdate;
          op.SetBody = aRng() % 2;
          op.SetPacked = aRng() % 3 == 0;
        } else {
          op.Kind = TOp::okDelete;
          keys.erase(keys.begin() + long(at));
        }
      }
      op.Name = "n" + std::to_string(aRng() % 1000);
      op.BodySize = RandomSize(aRng);
      op.PackedSize = RandomSize(aRng);
      op.BodySeed = uint32_t(aRng());
      op.PackedSeed = uint32_t(aRng());
      ops.push_back(op);
    }
    return ops;
  }

  static void Apply(const std::vector<TOp>& aOps, TModel& aModel) {
    for (const TOp& op : aOps) {
      if (op.Kind == TOp::okDelete) {
        aModel.erase(op.ID);
        continue;
      }
      TRow& row = aModel[op.ID];
      row.Name = op.Name;
      if (op.SetBody) row.Body = TestBytes(op.BodySize, op.BodySeed);
      if (op.SetPacked) row.Packed = TestBytes(op.PackedSize, op.PackedSeed, true);
    }
  }

  // Runs one transaction against the open table; true when some of its
  // pages were spilled before the commit.
  bool Run(const std::vector<TOp>& aOps, std::map<int64_t, TQDBPageItemID>& aIDs) {
    TQDBTableCursorState& c = Cursor("R");
    c.InTransaction = true;
    for (const TOp& op : aOps) {
      if (op.Kind == TOp::okDelete) {
        Ops("R").DeleteRecord(c, aIDs.at(op.ID));
        aIDs.erase(op.ID);
        continue;
      }
      std::vector<uint8_t> rec =
          op.Kind == TOp::okInsert ? NewRecord("R", op.ID, op.Name) : Load("R", aIDs.at(op.ID));
      SetName("R", rec, op.Name);
      if (op.SetBody) WriteBlob("R", rec, kBody, TestBytes(op.BodySize, op.BodySeed));
      if (op.SetPacked) WriteBlob("R", rec, kPacked, TestBytes(op.PackedSize, op.PackedSeed, true));
      if (op.Kind == TOp::okInsert)
        aIDs[op.ID] = Ops("R").InsertRecord(c, rec.data());
      else
        Ops("R").UpdateRecord(c, aIDs.at(op.ID), rec.data());
    }
    const bool spilled = FData->PageManager()->FindSessionInfo(S())->SpilledPages.Count() > 0;
    FData->Commit(S(), false);
    c.InTransaction = false;
    return spilled;
  }

  TModel Stored() {
    TModel out;
    for (auto& [rid, rec] : Scan("R")) {
      TRow row;
      const TQDBFieldDef& name = Open("R").FieldDefs()[kName];
      row.Name = reinterpret_cast<const char*>(rec.data() + name.MemoryOffset);
      row.Body = ReadBlob("R", rec, kBody);
      row.Packed = ReadBlob("R", rec, kPacked);
      out[IDOf("R", rec)] = row;
    }
    return out;
  }

  // The child: opens the file (recovering it), runs the planned
  // transactions and reports each one that returned; a fault kills it at
  // the aKill-th write (and, after the acknowledgement, tells of a
  // transaction that spilled).
  [[noreturn]] void Child(int aPipe, uint64_t aKill, uint32_t aSeed, const TModel& aStart, int64_t aNextID) {
    TQDBFaultFileSystem fault(QDBDefaultFileSystem());
    QDBSetFileSystem(&fault);
    fault.Arm(kQDBFaultAllWrites, aKill, faExit);
    try {
      ConnectAs(GetParam().MultiUser, false);
      std::map<int64_t, TQDBPageItemID> ids;
      for (auto& [rid, rec] : Scan("R")) ids[IDOf("R", rec)] = rid;
      std::mt19937 rng(aSeed);
      TModel model = aStart;
      for (int t = 0; t < 12; ++t) {
        std::vector<TOp> ops = Plan(rng, model, aNextID);
        Apply(ops, model);
        const bool spilled = Run(ops, ids);
        const char c = 'c', s = 's';
        if (::write(aPipe, &c, 1) != 1 || (spilled && ::write(aPipe, &s, 1) != 1)) ::_exit(4);
      }
      CloseAll();
      FData->DisconnectSession(&FSessionObj);
      FData.reset();
    } catch (const std::exception&) {
      ::_exit(3);
    }
    ::_exit(0);
  }

  // qdb check's report (with --reclaim when asked), its standard output
  // followed by its standard error; its exit code in aCode.
  std::string Check(int& aCode, bool aReclaim = false) {
    std::vector<std::string> args{"check", FFile};
    if (aReclaim) args.push_back("--reclaim");
    if (GetParam().Encrypted) {
      args.push_back("--password-file");
      args.push_back(FFile + ".password");
    }
    std::string out, err;
    aCode = RunQdb(args, out, &err);
    return out + err;
  }
};

TEST_P(KillLoopTest, EveryKillLeavesTheLastOrTheInFlightCommitAndAFileThatChecksClean) {
  const bool multiUser = GetParam().MultiUser;
  if (GetParam().Encrypted) {
    FData->DisconnectSession(&FSessionObj);
    FData.reset();
    std::filesystem::remove(FFile);
    NewDataOfMode()->CreateDatabase();
    std::ofstream(FFile + ".password") << kPassword << "\n";
    ConnectAs(false, false);
    ASSERT_TRUE(FData->PageManager()->Encrypted());
  }
  CreateTable("R");
  CloseAll();
  FData->DisconnectSession(&FSessionObj);
  FData.reset();

  std::mt19937 rng(20270101);
  TModel model;
  int64_t nextID = 0;
  int kills = 0, recovered = 0, spills = 0;
  for (int cycle = 0; cycle < 30; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const uint32_t seed = uint32_t(rng());
    // Most kills fall inside the transactions; some never come. A tiny
    // cache's transactions write more (spill file, journal in pieces).
    const uint64_t kill = 1 + rng() % (GetParam().TinyCache ? 330 : 220);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      FMultiUser = multiUser;
      Child(fds[1], kill, seed, model, nextID);
    }
    ::close(fds[1]);
    uint32_t acknowledged = 0;
    char c;
    while (::read(fds[0], &c, 1) == 1) {
      if (c == 'c') ++acknowledged;
      else ++spills;
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == TQDBFaultFileSystem::kDefaultExitCode) << "child exit " << code;
    if (code != 0) ++kills;

    // The states the file may hold: after the acknowledged commits, or
    // after the one in flight too.
    std::mt19937 replay(seed);
    TModel acked = model, inFlight;
    int64_t ackedNext = nextID, inFlightNext = nextID;
    for (uint32_t t = 0; t <= acknowledged && t < 12; ++t) {
      TModel next = acked;
      int64_t n = ackedNext;
      Apply(Plan(replay, next, n), next);
      if (t < acknowledged) {
        acked = next;
        ackedNext = n;
      } else {
        inFlight = next;
        inFlightNext = n;
      }
    }

    ConnectAs(false, true);
    const bool recovery = FData->PageManager()->RecoveredFromJournal();
    recovered += recovery;
    const TModel stored = Stored();
    if (stored == acked) {
      model = acked;
      nextID = ackedNext;
    } else {
      ASSERT_TRUE(acknowledged < 12 && stored == inFlight)
          << "the file holds neither the " << acknowledged << " acknowledged commits nor the one in flight ("
          << stored.size() << " rows, expected " << acked.size() << " or " << inFlight.size() << ")";
      model = inFlight;
      nextID = inFlightNext;
    }
    CloseAll();
    FData->DisconnectSession(&FSessionObj);
    FData.reset();

    int checkCode = 0;
    std::string report = Check(checkCode);
    if (multiUser && report.find(": 0 errors, 0 leaked pages, ") == std::string::npos) {
      // Killed between commits, no journal tells the open that anything
      // was lost, or between a PFS write and its EAM write: the check lists
      // the leaks and the extent entries that disagree, and mends both.
      report = Check(checkCode, true);
      ASSERT_NE(report.find(": reclaimed "), std::string::npos) << report;
      report = Check(checkCode);
    }
    ASSERT_EQ(checkCode, 0) << report;
    ASSERT_NE(report.find(": 0 errors, 0 leaked pages, "), std::string::npos) << report;
  }
  EXPECT_GT(kills, 10) << "most cycles end in a kill";
  EXPECT_GT(recovered, 3) << "some kills cut a commit short";
  if (GetParam().TinyCache) {
    EXPECT_GT(spills, 10) << "transactions outgrow the cache";
  }
  // The fixture's TearDown disconnects a session of its own.
  ConnectAs(false, false);
}

INSTANTIATE_TEST_SUITE_P(Modes, KillLoopTest,
                         ::testing::Values(TMode{false, false}, TMode{true, false}, TMode{false, true},
                                           TMode{false, false, true}, TMode{false, true, true}),
                         [](const ::testing::TestParamInfo<TMode>& i) {
                           return std::string(i.param.MultiUser ? "MultiUser" : "SingleUser") +
                                  (i.param.Encrypted ? "Encrypted" : "") + (i.param.TinyCache ? "TinyCache" : "");
                         });

}  // namespace
