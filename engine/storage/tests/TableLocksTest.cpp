// Table and record locks between sessions, in one process and across two.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "CatalogueTestUtil.h"
#include "QDBDatabaseData.h"

// Runs two multi-user sessions, FA and FB, on one database object and lets them compete for table
// and record locks on two locks files, T1 and T2. Refusals are checked through return values, the
// manager's bookkeeping through SessionLocks, and the locks on disk through AnyByteLocked. Two
// tests open the database a second time, one in a child process and one exclusively. A test must
// give back what it locked and leave both sessions either connected or disconnected, because
// TearDown disconnects them as a pair.
class TableLocksTest : public TCatalogueDirTest {
protected:
  static constexpr int32_t kSessions = 4;

  void SetUp() override {
    TCatalogueDirTest::SetUp();
    FFile = Path("locks.qdb");
    auto c = std::make_unique<TQDBDiskDatabaseData>(FFile);
    c->SetMaxSessionCount(kSessions);
    c->CreateDatabase();
    FData = Open();
    FA.MultiUser = FB.MultiUser = true;
    FData->ConnectSession(&FA);
    FData->ConnectSession(&FB);
    FLM = FData->TableLockManager();
    // Small retry settings let the tests that expect a refusal finish quickly.
    FLM->UnlockRetry() = {3, 1};
    FLM->CommitRetry() = {2, 1};
    T1 = CreateLocksFile();
    T2 = CreateLocksFile();
  }
  void TearDown() override {
    // The locks files work through FData's page manager, so they go before FData does.
    T1.reset();
    T2.reset();
    // The exclusive test has already disconnected both sessions by the time it gets here.
    if (FData->IsConnected()) {
      FData->DisconnectSession(&FA);
      FData->DisconnectSession(&FB);
    }
    FData.reset();
    TCatalogueDirTest::TearDown();
  }
  std::unique_ptr<TQDBDiskDatabaseData> Open() {
    auto d = std::make_unique<TQDBDiskDatabaseData>(FFile);
    d->SessionsFileRetry() = {3, 1};
    return d;
  }
  std::unique_ptr<TQDBTableLocksFile> CreateLocksFile() {
    auto f = std::make_unique<TQDBTableLocksFile>(FData->PageManager());
    f->CreateFile(kSessions);
    // Committed at once, so that a second database object or another process can open the file by
    // its start page number.
    FData->Commit(-2, false);
    return f;
  }
  // The fixed 2, 1 is a short retry setting; a test that needs a real wait calls LockTable itself.
  bool Lock(TQDBDatabaseSession& s, TQDBLockType t, TQDBTableLocksFile* f, bool aAllowXIRWAfterSIRW = false) {
    return FLM->LockTable(s.SessionID, t, f, 2, 1, false, aAllowXIRWAfterSIRW);
  }
  bool Unlock(TQDBDatabaseSession& s, TQDBLockType t, TQDBTableLocksFile* f) {
    return FLM->UnlockTable(s.SessionID, t, f);
  }
  // Probes twice: first the region of 12 bytes per session, 48 for four sessions, then a lock on
  // the whole file. The second probe runs only when the first finds nothing, and UnlockFile takes
  // it back at once. A failure of either call counts as locked.
  bool AnyByteLocked(TQDBTableLocksFile* f) {
    TQDBInternalDBDirectAccessFile raw(FData->PageManager(), ptTableLocks);
    raw.OpenFile(f->StartPageNo());
    return raw.IsRegionLocked(0, 12 * kSessions) || !raw.LockFile() || !raw.UnlockFile();
  }

  std::string FFile;
  std::unique_ptr<TQDBDiskDatabaseData> FData;
  TQDBDatabaseSession FA, FB;
  TQDBDatabaseTableLockManager* FLM = nullptr;
  std::unique_ptr<TQDBTableLocksFile> T1, T2;
};

TEST_F(TableLocksTest, TwoSessionsShareATableExactlyWhenTheirTypesAreCompatible) {
  // Other tests pass 0 and 1 to the lock manager directly in place of FA and FB, so this numbering
  // must hold.
  ASSERT_EQ(FA.SessionID, 0);
  ASSERT_EQ(FB.SessionID, 1);
  for (int h = 0; h < QDB_LOCK_TYPE_COUNT; ++h)
    for (int r = 0; r < QDB_LOCK_TYPE_COUNT; ++r) {
      const auto held = TQDBLockType(h), asked = TQDBLockType(r);
      SCOPED_TRACE(std::string(LockTypeName(held)) + " held, " + LockTypeName(asked) + " asked");
      ASSERT_TRUE(Lock(FA, held, T1.get()));
      // The other table is not affected by what is held on this one.
      EXPECT_TRUE(Lock(FB, asked, T2.get()));
      EXPECT_TRUE(Unlock(FB, asked, T2.get()));
      const bool granted = Lock(FB, asked, T1.get());
      EXPECT_EQ(granted, IsLockCompatible(held, asked));
      // Only a granted lock is released, since unlocking a table lock that is not held raises
      // 20202.
      if (granted) {
        EXPECT_TRUE(Unlock(FB, asked, T1.get()));
      }
      EXPECT_TRUE(Unlock(FA, held, T1.get()));
      // Each pair must end with no byte and no list entry left, or the next pair would start from
      // a wrong state.
      EXPECT_FALSE(AnyByteLocked(T1.get()));
      EXPECT_TRUE(FLM->SessionLocks(0).empty());
      EXPECT_TRUE(FLM->SessionLocks(1).empty());
    }
}

TEST_F(TableLocksTest, NestedAndCoveredLocksKeepTheirBytesUntilTheLastRelease) {
  ASSERT_TRUE(Lock(FA, ltS, T1.get()));
  ASSERT_TRUE(Lock(FA, ltS, T1.get()));
  // Taking the same type again raises the count of the one entry instead of adding a second, so
  // two unlocks are needed.
  EXPECT_EQ(FLM->SessionLocks(0).size(), 1u);
  EXPECT_EQ(FLM->SessionLocks(0)[0].Count, 2);
  EXPECT_TRUE(Unlock(FA, ltS, T1.get()));
  EXPECT_FALSE(Lock(FB, ltRW, T1.get()));  // still held once
  EXPECT_TRUE(Unlock(FA, ltS, T1.get()));
  EXPECT_TRUE(Lock(FB, ltRW, T1.get()));
  EXPECT_TRUE(Unlock(FB, ltRW, T1.get()));

  // Under an ltX, weaker locks need no byte; releasing the ltX gives them one.
  ASSERT_TRUE(Lock(FA, ltX, T1.get()));
  ASSERT_TRUE(Lock(FA, ltS, T1.get()));
  auto locks = FLM->SessionLocks(0);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_TRUE(locks[0].HasPhysicalLock);
  EXPECT_FALSE(locks[1].HasPhysicalLock);
  EXPECT_FALSE(Lock(FB, ltIS, T1.get()));
  EXPECT_TRUE(Unlock(FA, ltX, T1.get()));
  locks = FLM->SessionLocks(0);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_TRUE(locks[0].HasPhysicalLock);
  EXPECT_TRUE(Lock(FB, ltIS, T1.get()));
  EXPECT_FALSE(Lock(FB, ltRW, T1.get()));  // the S lives on as a byte
  EXPECT_TRUE(Unlock(FB, ltIS, T1.get()));
  EXPECT_TRUE(Unlock(FA, ltS, T1.get()));
  EXPECT_FALSE(AnyByteLocked(T1.get()));

  // ltSIRW does not nest.
  ASSERT_TRUE(Lock(FA, ltSIRW, T1.get()));
  EXPECT_FALSE(Lock(FA, ltSIRW, T1.get()));
  // With AllowXIRWAfterSIRW another session's ltSIRW does not block ltXIRW.
  EXPECT_FALSE(Lock(FB, ltXIRW, T1.get()));
  EXPECT_TRUE(Lock(FB, ltXIRW, T1.get(), true));
  EXPECT_TRUE(FLM->SessionLocks(1)[0].XIRWAfterSIRW);
  EXPECT_TRUE(Unlock(FB, ltXIRW, T1.get()));
  EXPECT_TRUE(Unlock(FA, ltSIRW, T1.get()));

  // Releasing a lock that is not held raises an error, unless the last argument is true; then the
  // call just succeeds.
  EXPECT_EQ(CodeOf([&] { Unlock(FA, ltS, T1.get()); }), 20202);
  EXPECT_TRUE(FLM->UnlockTable(0, ltS, T1.get(), true));
  // Valid session numbers run from 0 to kSessions - 1, so 4 is the first one refused.
  EXPECT_EQ(CodeOf([&] { FLM->LockTable(kSessions, ltS, T1.get(), 1, 1); }), 20200);
}

TEST_F(TableLocksTest, OneRecordLockPerTablePerSession) {
  const TQDBPageItemID r1{7, 1}, r2{7, 2};
  ASSERT_TRUE(FLM->LockRecord(0, T1.get(), r1, 2, 1));
  // r2 is free, as session 1 shows by taking it below; the refusal comes from the lock session 0
  // already has in this table.
  EXPECT_FALSE(FLM->LockRecord(0, T1.get(), r2, 2, 1));
  EXPECT_TRUE(FLM->LockRecord(0, T2.get(), r1, 2, 1));  // another table
  EXPECT_FALSE(FLM->LockRecord(1, T1.get(), r1, 2, 1));
  EXPECT_TRUE(FLM->LockRecord(1, T1.get(), r2, 2, 1));
  // Record locks keep an ltX away.
  EXPECT_FALSE(Lock(FA, ltX, T1.get()));
  EXPECT_TRUE(FLM->UnlockRecord(1, T1.get(), r2));
  EXPECT_TRUE(FLM->UnlockRecord(0, T1.get(), r1));
  // Unlike a table lock, a record lock released twice gives false and no error.
  EXPECT_FALSE(FLM->UnlockRecord(0, T1.get(), r1));
  EXPECT_TRUE(FLM->LockRecord(1, T1.get(), r1, 2, 1));
  EXPECT_TRUE(FLM->UnlockRecord(1, T1.get(), r1));
  EXPECT_TRUE(FLM->UnlockRecord(0, T2.get(), r1));
  EXPECT_FALSE(AnyByteLocked(T1.get()));

  // Under the session's own ltX a record lock touches nothing on disk and
  // becomes a real one when the ltX goes.
  ASSERT_TRUE(Lock(FA, ltX, T1.get()));
  ASSERT_TRUE(FLM->LockRecord(0, T1.get(), r1, 2, 1));
  EXPECT_FALSE(FLM->SessionLocks(0)[1].HasPhysicalLock);
  EXPECT_TRUE(Unlock(FA, ltX, T1.get()));
  // The record lock was entry 1 behind the ltX and moves up to entry 0 once that is released.
  EXPECT_TRUE(FLM->SessionLocks(0)[0].HasPhysicalLock);
  EXPECT_FALSE(FLM->LockRecord(1, T1.get(), r1, 2, 1));
  EXPECT_TRUE(FLM->UnlockRecord(0, T1.get(), r1));
  EXPECT_FALSE(AnyByteLocked(T1.get()));
}

TEST_F(TableLocksTest, CommitTakesReadWriteLocksOnChangedTablesAndThenDropsThem) {
  ASSERT_TRUE(Lock(FA, ltXIRW, T1.get()));
  ASSERT_TRUE(FLM->LockRecord(0, T2.get(), {3, 0}, 2, 1));
  EXPECT_TRUE(FLM->AddRWLocksBeforeCommit(0));
  auto locks = FLM->SessionLocks(0);
  // The three are the ltXIRW on T1, the record lock on T2 and the new ltRW. Only T1, held with
  // ltXIRW, counts as changed; the record lock alone brings no ltRW for T2.
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[2].LockType, ltRW);
  EXPECT_TRUE(locks[2].HasPhysicalLock);
  EXPECT_FALSE(Lock(FB, ltS, T1.get()));
  EXPECT_TRUE(FLM->ClearTransactionLocks(0));
  // What remains: the record lock and the ltSIRW taken again for it.
  locks = FLM->SessionLocks(0);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].LockType, ltU);
  EXPECT_EQ(locks[1].LockType, ltSIRW);
  EXPECT_EQ(locks[1].LocksFilePageNo, T2->StartPageNo());
  // Succeeds only because both the ltXIRW and the ltRW on T1 are gone. This lock stays on as the
  // reader that blocks the next commit.
  EXPECT_TRUE(Lock(FB, ltS, T1.get()));

  // A reader on a changed table makes the commit fail, leaving no ltRW.
  ASSERT_TRUE(Lock(FA, ltXIRW, T1.get()));
  EXPECT_FALSE(FLM->AddRWLocksBeforeCommit(0));
  // Record lock, ltSIRW and ltXIRW: the failed attempt keeps the session's earlier locks, so the
  // commit can be tried again once the reader has left.
  EXPECT_EQ(FLM->SessionLocks(0).size(), 3u);
  EXPECT_EQ(CodeOf([&] { FData->Commit(0, false); }), 20233);
  EXPECT_TRUE(Unlock(FB, ltS, T1.get()));
  FData->Commit(0, false);
  EXPECT_EQ(FLM->SessionLocks(0).size(), 2u);

  EXPECT_EQ(CodeOf([&] { FLM->CheckNoLocks(); }), 20201);
  EXPECT_TRUE(FLM->UnlockRecord(0, T2.get(), {3, 0}));
  // Unlocking the record does not release the ltSIRW on its table; that takes a call of its own,
  // or CheckNoLocks would raise 20201 again.
  EXPECT_TRUE(Unlock(FA, ltSIRW, T2.get()));
  FLM->CheckNoLocks();
}

// The parent holds an ltS as session 0 and a record lock as session 1 while a child process opens
// the same file and tries locks that clash and locks that do not.
TEST_F(TableLocksTest, LocksHoldBetweenProcesses) {
  ASSERT_TRUE(Lock(FA, ltS, T1.get()));
  ASSERT_TRUE(FLM->LockRecord(1, T1.get(), {9, 9}, 2, 1));
  const int32_t t1 = T1->StartPageNo();
  const int child = RunInChild([&] {
    auto d = Open();
    TQDBDatabaseSession s;
    s.MultiUser = true;
    d->ConnectSession(&s);
    auto* lm = d->TableLockManager();
    TQDBTableLocksFile f(d->PageManager());
    f.OpenFile(t1);
    // Each failed check sets its own bit, so the child's one result names all of them: 10 would
    // mean that both the ltRW (2) and the record {9, 9} (8) were wrongly granted.
    int result = 0;
    // Sessions 0 and 1 are taken by the parent, so the child must be given 2.
    if (s.SessionID != 2) result |= 1;
    if (lm->LockTable(s.SessionID, ltRW, &f, 2, 1)) result |= 2;
    if (!lm->LockTable(s.SessionID, ltIS, &f, 2, 1)) result |= 4;
    if (lm->LockRecord(s.SessionID, &f, {9, 9}, 2, 1)) result |= 8;
    if (!lm->LockRecord(s.SessionID, &f, {9, 8}, 2, 1)) result |= 16;
    lm->UnlockRecord(s.SessionID, &f, {9, 8});
    lm->UnlockTable(s.SessionID, ltIS, &f);
    d->DisconnectSession(&s);
    return result;
  });
  EXPECT_EQ(child, 0);
  EXPECT_TRUE(FLM->UnlockRecord(1, T1.get(), {9, 9}));
  EXPECT_TRUE(Unlock(FA, ltS, T1.get()));
}

TEST_F(TableLocksTest, AnExclusiveFileNeedsNoTableLocks) {
  // Both shared sessions leave first, so that the second database object can connect exclusively.
  FData->DisconnectSession(&FA);
  FData->DisconnectSession(&FB);
  auto d = Open();
  TQDBDatabaseSession s;
  s.Exclusive = true;
  d->ConnectSession(&s);
  ASSERT_TRUE(d->PageManager()->Exclusive());
  TQDBTableLocksFile f(d->PageManager());
  f.OpenFile(T1->StartPageNo());
  auto* lm = d->TableLockManager();
  EXPECT_TRUE(lm->LockTable(0, ltX, &f, 1, 1));
  EXPECT_TRUE(lm->LockTable(0, ltS, &f, 1, 1));
  // Both requests were granted without being recorded. Unlocking therefore succeeds as well, where
  // a shared file would raise 20202 for a lock not in the list.
  EXPECT_TRUE(lm->SessionLocks(0).empty());
  EXPECT_TRUE(lm->UnlockTable(0, ltS, &f));
  d->DisconnectSession(&s);
}

TEST_F(TableLocksTest, AWaitingSessionLeavesTheManagerFreeForTheHolder) {
  ASSERT_TRUE(Lock(FA, ltX, T1.get()));
  bool granted = false;
  // The retry setting of 500, 2 has to outlast the sleep below; with the 2, 1 of Lock the waiter
  // could give up before the release. The thread writes granted, which is read only after join.
  std::thread waiter([&] { granted = FLM->LockTable(1, ltS, T1.get(), 500, 2); });
  // The holder can release while the other session sleeps between tries.
  QDBSleep(30);
  EXPECT_TRUE(Unlock(FA, ltX, T1.get()));
  waiter.join();
  EXPECT_TRUE(granted);
  EXPECT_TRUE(Unlock(FB, ltS, T1.get()));
}

TEST_F(TableLocksTest, ASessionThatLeavesTakesItsLocksWithIt) {
  ASSERT_TRUE(Lock(FB, ltS, T1.get()));
  ASSERT_TRUE(Lock(FB, ltX, T2.get()));
  // The ltX already covers this ltIS, so leaving has to clear a covered lock as well as those with
  // bytes of their own.
  ASSERT_TRUE(Lock(FB, ltIS, T2.get()));
  ASSERT_TRUE(FLM->LockRecord(1, T1.get(), {4, 4}, 2, 1));
  FData->DisconnectSession(&FB);
  EXPECT_TRUE(FLM->SessionLocks(1).empty());
  EXPECT_FALSE(AnyByteLocked(T1.get()));
  EXPECT_FALSE(AnyByteLocked(T2.get()));
  TQDBDatabaseSession next;
  next.MultiUser = true;
  FData->ConnectSession(&next);
  // The freed number is given out again, so any lock left behind by FB would now seem to belong to
  // the new session.
  EXPECT_EQ(next.SessionID, 1);
  EXPECT_TRUE(FLM->LockRecord(1, T1.get(), {4, 4}, 2, 1));
  EXPECT_TRUE(FLM->UnlockRecord(1, T1.get(), {4, 4}));
  FData->DisconnectSession(&next);
  // TearDown disconnects FB together with FA, so it has to be connected again.
  FData->ConnectSession(&FB);
}
