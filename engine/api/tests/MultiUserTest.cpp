// Several processes on one file in multi-user mode: a record one process
// edits is locked for the others, a change one commits is what the others'
// next move sees, and a count never sees part of another's commit.
//
// Each test forks its second process before the first opens anything, so
// the two never share an open file description (and with it their byte
// locks); they take turns through pipes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "ApiTestUtil.h"
#include "QDBDiskTable.h"
#include "QDBLocalCursor.h"
#include "QDBTable.h"

namespace {

TQDBVariant IntValue(int32_t aValue) {
  TQDBVariant v;
  v.SetAsInteger(aValue);
  return v;
}

// One direction of a pipe between the two processes.
class TChannel {
public:
  TChannel() {
    if (pipe(FFds) != 0) FFds[0] = FFds[1] = -1;
  }
  ~TChannel() {
    for (int fd : FFds)
      if (fd >= 0) close(fd);
  }
  void Send(char aWhat = '.') const { (void)!write(FFds[1], &aWhat, 1); }
  // Whether a message (or the other side's end) is waiting.
  bool Ready() const {
    pollfd p{FFds[0], POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // The next message; 0 when the other side is gone.
  char Receive() const {
    char c = 0;
    return read(FFds[0], &c, 1) == 1 ? c : 0;
  }

private:
  int FFds[2];
};

class MultiUserTest : public TApiDirTest {
protected:
  void SetUp() override {
    TApiDirTest::SetUp();
    FFile = Path("shared.qdb");
    CreateFile(FFile);
    TQDBDatabase db;
    db.SetDatabaseName("setup");
    db.SetDatabaseFileName(FFile);
    db.Open();
    TQDBTable t;
    t.SetDatabaseName("setup");
    t.SetTableName("Items");
    t.AdvFieldDefs.Add("ID", aftAutoIncLargeint);
    t.AdvFieldDefs.Add("Value", aftInteger);
    t.AdvFieldDefs.Add("Body", aftBlob);
    t.AdvIndexDefs.Add("ByValue", "Value");
    t.CreateTable();
  }

  // A multi-user connection of this process and a dataset on the table.
  struct TSide {
    TQDBDatabase Db;
    TQDBTable Table;
  };
  std::unique_ptr<TSide> Connect(const std::string& aAlias) {
    auto s = std::make_unique<TSide>();
    s->Db.SetDatabaseName(aAlias);
    s->Db.SetDatabaseFileName(FFile);
    s->Db.MultiUser = true;
    s->Db.Open();
    s->Table.SetDatabaseName(aAlias);
    s->Table.SetTableName("Items");
    s->Table.Open();
    return s;
  }
  // A multi-user connection of this process alone (no table opened).
  std::unique_ptr<TQDBDatabase> ConnectOnly(const std::string& aAlias) {
    auto db = std::make_unique<TQDBDatabase>();
    db->SetDatabaseName(aAlias);
    db->SetDatabaseFileName(FFile);
    db->MultiUser = true;
    db->Open();
    return db;
  }
  static void Bind(TQDBTable& t, const std::string& aAlias, const std::string& aTableName) {
    t.SetDatabaseName(aAlias);
    t.SetTableName(aTableName);
  }
  static void Add(TQDBTable& t, int32_t aValue, const std::string& aBody = {}) {
    t.Append();
    t.FieldByName("Value").SetAsInteger(aValue);
    if (!aBody.empty()) {
      auto s = t.CreateBlobStream(t.FieldByName("Body"), bmWrite);
      s->Write(aBody.data(), int64_t(aBody.size()));
    }
    t.Post();
  }
  static std::string Body(TQDBTable& t) {
    auto s = t.CreateBlobStream(t.FieldByName("Body"), bmRead);
    std::string out(size_t(s->GetSize()), '\0');
    if (!out.empty()) s->Read(out.data(), int64_t(out.size()));
    return out;
  }

  // Runs aChild in a forked process (its exit status: 0 when it ended
  // normally, 1 on an exception, 2 when a check failed) and aParent here;
  // returns the child's status.
  int RunBoth(const std::function<void()>& aChild, const std::function<void()>& aParent) {
    const pid_t pid = fork();
    if (pid == 0) {
      int status = 0;
      try {
        aChild();
      } catch (...) {
        status = 1;
      }
      if (status == 0 && ::testing::Test::HasFailure()) status = 2;
      _exit(status);
    }
    aParent();
    // A parent that stopped at a failed check no longer answers: its child
    // would wait for it forever.
    if (::testing::Test::HasFailure()) kill(pid, SIGKILL);
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }

  std::string FFile;
};

TEST_F(MultiUserTest, ARecordBeingEditedIsLockedForTheOtherProcessUntilTheEditEnds) {
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        auto s = Connect("child");
        Add(s->Table, 1);
        Add(s->Table, 2);
        s->Table.First();
        s->Table.Edit();
        s->Table.FieldByName("Value").SetAsInteger(10);
        toParent.Send();  // the first record is locked
        toChild.Receive();
        s->Table.Cancel();
        toParent.Send();  // and free again
        toChild.Receive();
      },
      [&] {
        ASSERT_EQ(toParent.Receive(), '.');
        auto s = Connect("parent");
        s->Table.First();
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 1);
        // The edit waits for the lock (its tries take over a second) and
        // then fails with "Record is locked".
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CodeOf([&] { s->Table.Edit(); }), -12);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(s->Table.State(), dsBrowse);
        // Another record of the table is free.
        s->Table.Next();
        s->Table.Edit();
        s->Table.FieldByName("Value").SetAsInteger(20);
        s->Table.Post();
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        s->Table.First();
        s->Table.Edit();
        s->Table.FieldByName("Value").SetAsInteger(11);
        s->Table.Post();
        toChild.Send();
      });
  EXPECT_EQ(child, 0);
  auto s = Connect("check");
  s->Table.First();
  EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 11);
  s->Table.Next();
  EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 20);
}

TEST_F(MultiUserTest, AnEditOfARecordAnotherProcessChangedOrDeletedIsRefused) {
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        auto s = Connect("child");
        Add(s->Table, 1);
        Add(s->Table, 2);
        toParent.Send();
        toChild.Receive();
        s->Table.First();
        s->Table.Edit();
        s->Table.FieldByName("Value").SetAsInteger(100);
        s->Table.Post();
        s->Table.Next();
        s->Table.Delete();
        toParent.Send();
        toChild.Receive();
      },
      [&] {
        ASSERT_EQ(toParent.Receive(), '.');
        auto s = Connect("parent");
        s->Table.First();
        // Both records are read here before the other process changes them.
        auto second = std::make_unique<TQDBTable>();
        second->SetDatabaseName("parent");
        second->SetTableName("Items");
        second->Open();
        second->Last();
        EXPECT_EQ(second->FieldByName("Value").AsInteger(), 2);
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        EXPECT_EQ(CodeOf([&] { s->Table.Edit(); }), -4);
        EXPECT_EQ(CodeOf([&] { second->Edit(); }), -6);
        // The refusals left no lock behind: the changed record can be
        // edited once it is read again.
        s->Table.Refresh();
        s->Table.First();
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 100);
        s->Table.Edit();
        s->Table.FieldByName("Value").SetAsInteger(101);
        s->Table.Post();
        toChild.Send();
      });
  EXPECT_EQ(child, 0);
}

TEST_F(MultiUserTest, ATableEmptiedByOneProcessIsSeenEmptyByTheOthersNextMove) {
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        auto s = Connect("child");
        for (int i = 1; i <= 5; ++i) Add(s->Table, i);
        toParent.Send();
        toChild.Receive();
        // Empties the table record by record, then through the table.
        s->Table.First();
        while (!s->Table.Eof()) s->Table.Delete();
        toParent.Send();
        toChild.Receive();
        for (int i = 1; i <= 3; ++i) Add(s->Table, i);
        toParent.Send();
        toChild.Receive();
      },
      [&] {
        ASSERT_EQ(toParent.Receive(), '.');
        auto s = Connect("parent");
        s->Table.First();
        s->Table.Next();
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 2);
        EXPECT_EQ(s->Table.RecordCount(), 5);
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        s->Table.Next();
        EXPECT_TRUE(s->Table.Eof());
        EXPECT_EQ(s->Table.RecordCount(), 0);
        s->Table.First();
        EXPECT_TRUE(s->Table.Eof());
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        // New records of the other process come in on the next move too,
        // along an index as well as in physical order.
        EXPECT_EQ(s->Table.RecordCount(), 3);
        s->Table.Last();
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 3);
        EXPECT_EQ(s->Table.RecNo(), 3);
        toChild.Send();
      });
  EXPECT_EQ(child, 0);
}

TEST_F(MultiUserTest, ACountUnderTheSharedLockNeverSeesHalfOfAnotherProcessesCommit) {
  // The writer adds and later removes records ten at a time, each ten in
  // one transaction; every count the reader takes must be a multiple of ten.
  constexpr int kBatch = 10, kRounds = 30;
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        auto s = Connect("writer");
        toParent.Send();
        // Starts once the reader counts.
        toChild.Receive();
        for (int round = 0; round < kRounds; ++round) {
          s->Db.StartTransaction();
          if (round % 3 == 2) {
            s->Table.First();
            for (int i = 0; i < kBatch; ++i) s->Table.Delete();
          } else {
            for (int i = 0; i < kBatch; ++i) Add(s->Table, round);
          }
          s->Db.Commit();
          // A reader waiting for the lock retries every 20 to 40 ms; a
          // pause lets it in between commits.
          usleep(10000);
        }
        toParent.Send('!');
      },
      [&] {
        ASSERT_EQ(toParent.Receive(), '.');
        auto s = Connect("reader");
        int64_t distinct = 0, last = -1;
        EXPECT_EQ(s->Table.RecordCount(), 0);
        toChild.Send();
        while (!toParent.Ready()) {
          const int64_t n = s->Table.RecordCount();
          EXPECT_EQ(n % kBatch, 0) << "a count saw " << n << " records";
          if (n != last) ++distinct, last = n;
        }
        EXPECT_EQ(toParent.Receive(), '!');
        // The reader saw the writer's commits come in, not only the end.
        EXPECT_GT(distinct, 1);
        EXPECT_EQ(s->Table.RecordCount(), kRounds / 3 * kBatch);
      });
  EXPECT_EQ(child, 0);
}

TEST_F(MultiUserTest, TablesAndIndexesAnotherProcessCreatesRenamesOrDropsAreSeenHere) {
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        ASSERT_EQ(toChild.Receive(), '.');
        auto db = ConnectOnly("child");
        TQDBTable t;
        Bind(t, "child", "Notes");
        t.AdvFieldDefs.Add("ID", aftAutoIncLargeint);
        t.AdvFieldDefs.Add("Value", aftInteger);
        t.CreateTable();
        t.Open();
        Add(t, 1);
        Add(t, 2);
        t.Close();
        toParent.Send();  // Notes made, with two records
        ASSERT_EQ(toChild.Receive(), '.');
        t.AddIndex("ByValue", "Value");
        t.RenameTable("Papers");
        TQDBTable items;
        Bind(items, "child", "Items");
        items.DeleteTable();
        toParent.Send();  // indexed, renamed; Items dropped
        ASSERT_EQ(toChild.Receive(), '.');
        // What the other process added went into the index it learnt of.
        t.Open();
        t.SetIndexName("ByValue");
        EXPECT_TRUE(t.FindKey({IntValue(3)}));
        EXPECT_EQ(t.RecordCount(), 3);
        t.First();
        std::vector<int32_t> order;
        for (; !t.Eof(); t.Next()) order.push_back(t.FieldByName("Value").AsInteger());
        EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3}));
        toParent.Send();
      },
      [&] {
        auto db = ConnectOnly("parent");
        std::vector<std::string> names;
        db->GetTablesList(names);
        EXPECT_EQ(names, std::vector<std::string>{"Items"});
        TQDBTable t;
        Bind(t, "parent", "Notes");
        EXPECT_FALSE(t.Exists());
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        EXPECT_TRUE(t.Exists());
        t.Open();
        EXPECT_EQ(t.RecordCount(), 2);
        t.Close();
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        db->GetTablesList(names);
        EXPECT_EQ(names, std::vector<std::string>{"Papers"});
        EXPECT_FALSE(t.Exists());
        TQDBTable papers;
        Bind(papers, "parent", "Papers");
        papers.Open();
        EXPECT_EQ(papers.RecordCount(), 2);
        EXPECT_TRUE(papers.AdvIndexDefs.IndexOf("ByValue") >= 0);
        Add(papers, 3);
        papers.Close();
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
      });
  EXPECT_EQ(child, 0);
}

TEST_F(MultiUserTest, ATableOpenInOneProcessCannotBeDroppedRenamedOrReindexedByAnother) {
  // A short wait for the exclusive lock: the refusal is what counts.
  QDBTableOpenLockRetry() = {3, 10};
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        QDBTableOpenLockRetry() = {3, 10};
        ASSERT_EQ(toChild.Receive(), '.');
        auto db = ConnectOnly("child");
        TQDBTable t;
        Bind(t, "child", "Items");
        EXPECT_EQ(CodeOf([&] { t.DeleteTable(); }), 20208);
        EXPECT_EQ(CodeOf([&] { t.RenameTable("Other"); }), 20208);
        EXPECT_EQ(CodeOf([&] { t.AddIndex("ByValue", "Value"); }), 20228);
        t.Open();
        EXPECT_EQ(CodeOf([&] { t.RenameField("Value", "Amount"); }), 20228);
        EXPECT_EQ(t.RecordCount(), 2);
        t.Close();
        toParent.Send();
      },
      [&] {
        auto s = Connect("parent");
        Add(s->Table, 1);
        Add(s->Table, 2);
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        // The open cursor reads on as before.
        s->Table.First();
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 1);
        s->Table.Next();
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 2);
      });
  QDBTableOpenLockRetry() = {50, 100};
  EXPECT_EQ(child, 0);
}

TEST_F(MultiUserTest, LocateAndFindKeyWaitForAnotherProcessesCommitAndSeeIt) {
  // The other process holds the writing lock of its commit for a while:
  // a search taking the shared lock waits for it, and finds what it wrote.
  constexpr int kHoldMs = 300;
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        auto s = Connect("child");
        for (int32_t value : {42, 43}) {
          ASSERT_EQ(toChild.Receive(), '.');
          s->Db.StartTransaction();
          Add(s->Table, value);
          ASSERT_TRUE(s->Table.Cursor()->LockTable(ltRW, 1, 0, false));
          toParent.Send();
          usleep(kHoldMs * 1000);
          s->Db.Commit();
        }
      },
      [&] {
        auto s = Connect("parent");
        using Clock = std::chrono::steady_clock;
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        auto start = Clock::now();
        EXPECT_TRUE(s->Table.Locate("Value", {IntValue(42)}));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kHoldMs / 2));
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 42);
        s->Table.SetIndexName("ByValue");
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        start = Clock::now();
        EXPECT_TRUE(s->Table.FindKey({IntValue(43)}));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kHoldMs / 2));
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 43);
      });
  EXPECT_EQ(child, 0);
}

TEST_F(MultiUserTest, ABlobOfARecordAnotherProcessDeletedComesFromTheRecordTheDatasetRefreshedTo) {
  TChannel toParent, toChild;
  const int child = RunBoth(
      [&] {
        auto s = Connect("child");
        Add(s->Table, 1, "one");
        Add(s->Table, 2, "two");
        Add(s->Table, 3, "three");
        toParent.Send();
        for (int32_t value : {2, 3}) {
          ASSERT_EQ(toChild.Receive(), '.');
          ASSERT_TRUE(s->Table.Locate("Value", {IntValue(value)}));
          s->Table.Delete();
          toParent.Send();
        }
      },
      [&] {
        ASSERT_EQ(toParent.Receive(), '.');
        auto s = Connect("parent");
        s->Table.First();
        s->Table.Next();
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 2);
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        // The record it stood on is gone: the one after it is current, and
        // the stream is that record's.
        EXPECT_EQ(Body(s->Table), "three");
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 3);
        EXPECT_FALSE(s->Table.Eof());
        toChild.Send();
        ASSERT_EQ(toParent.Receive(), '.');
        // The last one gone: the one before it.
        EXPECT_EQ(Body(s->Table), "one");
        EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 1);
        s->Table.Next();
        EXPECT_TRUE(s->Table.Eof());
      });
  EXPECT_EQ(child, 0);
}

}  // namespace

// One connection alone on a shared file: deleting a record and then
// editing the record the cursor moved to must not find the table locked
// by this very cursor.
TEST_F(MultiUserTest, AnEditRightAfterADeleteOnTheSameCursorSucceeds) {
  auto s = Connect("alone");
  for (int v = 1; v <= 3; ++v) Add(s->Table, v);
  s->Table.First();
  s->Table.Delete();
  ASSERT_EQ(s->Table.FieldByName("Value").AsInteger(), 2);
  s->Table.Edit();
  s->Table.FieldByName("Value").SetAsInteger(20);
  s->Table.Post();
  s->Table.First();
  EXPECT_EQ(s->Table.FieldByName("Value").AsInteger(), 20);
  EXPECT_EQ(s->Table.RecordCount(), 2);
}
