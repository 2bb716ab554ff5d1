// Record operations of an open disk table with BLOB values: insert, update
// and delete through the table data, where the cursor stands after a
// delete, when pages are committed, and what a failure part-way leaves.
#include <gtest/gtest.h>

#include "QDBCursor.h"
#include "QDBRecordCheck.h"
#include "RecordOperationsTestUtil.h"

namespace {

class RecordOperationsTest : public TRecordTableTest {};

TEST_F(RecordOperationsTest, InsertUpdateAndDeleteCarryTheirBlobValuesAndCommitEachPost) {
  CreateTable("Notes");
  const int64_t baseline = UsedPages();
  const size_t D = FData->PageManager()->PageDataSize();
  struct Value {
    size_t Body, Packed;
  };
  const Value values[] = {{0, 1}, {1, 0}, {D - 25, D - 24}, {100 * 1024, 3 * D}};
  std::vector<TQDBPageItemID> ids;
  for (size_t i = 0; i < std::size(values); ++i) {
    auto rec = NewRecord("Notes", int64_t(i), "n" + std::to_string(i));
    WriteBlob("Notes", rec, kBody, TestBytes(values[i].Body, uint32_t(i)));
    WriteBlob("Notes", rec, kPacked, TestBytes(values[i].Packed, uint32_t(i) + 100, true));
    ids.push_back(Ops("Notes").InsertRecord(Cursor("Notes"), rec.data()));
    EXPECT_EQ(Ops("Notes").BlobManager().CacheEntryCount(), 0);
    EXPECT_EQ(PendingPages(), 0u) << "each post is committed";
  }

  // What was committed is there for a new connection.
  Reconnect();
  ASSERT_EQ(Open("Notes").RecordManager()->RecordCount, int64_t(std::size(values)));
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    auto rec = Load("Notes", ids[i]);
    EXPECT_EQ(IsNull(kBody, rec.data()), values[i].Body == 0);
    EXPECT_EQ(ReadBlob("Notes", rec, kBody), TestBytes(values[i].Body, uint32_t(i)));
    EXPECT_EQ(ReadBlob("Notes", rec, kPacked), TestBytes(values[i].Packed, uint32_t(i) + 100, true));
  }

  // Replacing values (small by large, large by small, value by nothing).
  for (size_t i = 0; i < std::size(values); ++i) {
    auto rec = Load("Notes", ids[i]);
    WriteBlob("Notes", rec, kBody, TestBytes(values[(i + 1) % std::size(values)].Body, uint32_t(i) + 200));
    WriteBlob("Notes", rec, kPacked, {});
    Ops("Notes").UpdateRecord(Cursor("Notes"), ids[i], rec.data());
    EXPECT_EQ(PendingPages(), 0u);
  }
  Reconnect();
  for (size_t i = 0; i < std::size(values); ++i) {
    auto rec = Load("Notes", ids[i]);
    EXPECT_EQ(ReadBlob("Notes", rec, kBody), TestBytes(values[(i + 1) % std::size(values)].Body, uint32_t(i) + 200));
    EXPECT_TRUE(IsNull(kPacked, rec.data()));
  }

  // Deleting every record frees every BLOB and record page.
  for (const TQDBPageItemID& id : ids) {
    auto rec = Load("Notes", id);
    ReadBlob("Notes", rec, kBody);
    Ops("Notes").BlobManager().ReadBlob(S(), rec.data(), kBody);  // the cursor's loaded entry
    Ops("Notes").DeleteRecord(Cursor("Notes"), id, rec.data());
    EXPECT_EQ(PendingPages(), 0u);
  }
  EXPECT_EQ(Ops("Notes").BlobManager().CacheEntryCount(), 0);
  EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 0);
  EXPECT_EQ(Open("Notes").BlobPageIndex()->GetEntryCount(S()), 0);
  EXPECT_EQ(UsedPages(), baseline);
}

TEST_F(RecordOperationsTest, EmptyingAndDeletingATableFreeItsBlobPages) {
  const int64_t empty = UsedPages();
  CreateTable("Notes");
  const int64_t baseline = UsedPages();
  for (int64_t i = 0; i < 6; ++i) {
    auto rec = NewRecord("Notes", i, "n");
    WriteBlob("Notes", rec, kBody, TestBytes(i % 2 ? 500 : 9000, uint32_t(i)));
    Ops("Notes").InsertRecord(Cursor("Notes"), rec.data());
  }
  CloseAll();
  TQDBDiskTableData(FData.get(), "Notes").EmptyTable(FCursor);
  EXPECT_EQ(UsedPages(), baseline);
  auto rec = NewRecord("Notes", 1, "n");
  WriteBlob("Notes", rec, kBody, TestBytes(9000, 1));
  Ops("Notes").InsertRecord(Cursor("Notes"), rec.data());
  CloseAll();
  TQDBDiskTableData(FData.get(), "Notes").DeleteTable(FCursor, false);
  EXPECT_EQ(UsedPages(), empty);
}

// In multi-user mode the counters another table data object (another
// connection) committed are read again before a change saves them.
TEST_F(RecordOperationsTest, InMultiUserModeAChangeStartsFromTheCommittedCounters) {
  CreateTable("Notes");
  FMultiUser = true;
  Reconnect();
  ASSERT_TRUE(FData->MultiUser());
  TQDBDiskTableData& mine = Open("Notes");
  TQDBDiskTableData other(FData.get(), "Notes");
  TQDBTableCursorState otherCursor;
  otherCursor.SessionID = S();
  other.OpenTable(otherCursor);
  {
    TQDBDiskRecordOperations otherOps(&other);
    auto rec = NewRecord("Notes", 1, "theirs");
    otherOps.InsertRecord(otherCursor, rec.data());
  }
  EXPECT_EQ(mine.RecordManager()->RecordCount, 0);  // not read yet
  auto rec = NewRecord("Notes", 2, "mine");
  const TQDBPageItemID id = Ops("Notes").InsertRecord(Cursor("Notes"), rec.data());
  EXPECT_EQ(mine.RecordManager()->RecordCount, 2);
  Ops("Notes").DeleteRecord(Cursor("Notes"), id);
  other.CloseTable(otherCursor);
  Reconnect();
  EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 1);
  EXPECT_EQ(Scan("Notes").size(), 1u);
}

TEST_F(RecordOperationsTest, TransactionsAndBatchUpdatesLeaveTheCommitToTheirEnd) {
  CreateTable("Notes");
  for (bool transaction : {true, false}) {
    SCOPED_TRACE(transaction ? "transaction" : "batch update");
    TQDBTableCursorState& c = Cursor("Notes");
    (transaction ? c.InTransaction : c.InBatchUpdate) = true;
    auto rec = NewRecord("Notes", 1, "kept");
    WriteBlob("Notes", rec, kBody, TestBytes(5000, 1));
    const TQDBPageItemID id = Ops("Notes").InsertRecord(c, rec.data());
    auto second = NewRecord("Notes", 2, "dropped");
    Ops("Notes").InsertRecord(c, second.data());
    EXPECT_GT(PendingPages(), 0u);
    EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 2);
    // Nothing reached the file: a new connection sees an empty table.
    Reconnect();
    EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 0);
    EXPECT_TRUE(Scan("Notes").empty());
    std::vector<uint8_t> gone;
    EXPECT_FALSE(Open("Notes").ReadRecord(S(), id, gone));
  }
}

// A rollback drops the transaction's pages; a table that stayed open goes
// on from the committed state: its counters, its record pages and its
// indexes are those of before the transaction, and its state is one that
// no state of the dropped changes can be mistaken for.
TEST_F(RecordOperationsTest, AfterARollbackAnOpenTableGoesOnFromTheCommittedState) {
  CreateTable("Notes");
  auto kept = NewRecord("Notes", 1, "kept");
  WriteBlob("Notes", kept, kBody, TestBytes(700, 1));
  Ops("Notes").InsertRecord(Cursor("Notes"), kept.data());
  TQDBDiskTableData& t = Open("Notes");
  TQDBBaseIndexManager& indexes = *t.IndexManager();
  // A temporary index from before the transaction, committed with it.
  const int32_t before = indexes.CreateTemporaryIndex(S(), {"Name"}, {"NO_CASE"}, {"DESC"}, FData->GetNewObjectId(),
                                                      t.RecordManager()->TableState).ObjectID;
  FData->Commit(S(), false);
  const int64_t used = UsedPages();
  TQDBTableCursorState& c = Cursor("Notes");
  c.InTransaction = true;
  for (int64_t i = 2; i < 40; ++i) {
    auto rec = NewRecord("Notes", i, "dropped" + std::to_string(i));
    WriteBlob("Notes", rec, kBody, TestBytes(i % 2 ? 300 : 9000, uint32_t(i)));
    Ops("Notes").InsertRecord(c, rec.data());
  }
  // And one made inside it, whose pages go with it.
  const int32_t inside = indexes.CreateTemporaryIndex(S(), {"Name"}, {"CASE"}, {"ASC"}, FData->GetNewObjectId(),
                                                      t.RecordManager()->TableState).ObjectID;
  const int32_t lastState = t.RecordManager()->TableState;
  EXPECT_EQ(t.RecordManager()->RecordCount, 39);
  FData->Rollback(S());
  c.InTransaction = false;
  EXPECT_EQ(t.RecordManager()->RecordCount, 1);
  EXPECT_GT(t.RecordManager()->TableState, lastState);
  EXPECT_EQ(Scan("Notes").size(), 1u);
  EXPECT_EQ(UsedPages(), used);
  EXPECT_EQ(indexes.IndexDefs().GetDefNumberByObjectId(inside), -1);
  ASSERT_GE(indexes.IndexDefs().GetDefNumberByObjectId(before), 0);

  // Posts after it build on the committed pages.
  for (int64_t i = 2; i < 5; ++i) {
    auto rec = NewRecord("Notes", i, "after" + std::to_string(i));
    WriteBlob("Notes", rec, kBody, TestBytes(9000, uint32_t(i)));
    Ops("Notes").InsertRecord(c, rec.data());
  }
  EXPECT_EQ(Scan("Notes").size(), 4u);
  EXPECT_EQ(indexes.OpenIndex(before).Tree().GetEntryCount(S()), 4);
  indexes.DropTemporaryIndexes(S());
  FData->Commit(S(), false);
  Reconnect();
  EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 4);
  EXPECT_EQ(Scan("Notes").size(), 4u);
  TQDBPageClaims claims;
  const TQDBRecordCheckResult check =
      QDBCheckTableRecords(FData->PageManager(), S(), QDBRecordCheckTableOf(Open("Notes")), claims.Callback());
  for (const std::string& e : check.Errors) ADD_FAILURE() << e;
  for (const std::string& e : check.Leaks) ADD_FAILURE() << "leak: " << e;
  EXPECT_EQ(check.RecordCount, 4);
}

// Dropping the changes of one session (here the engine's own, -2, as a
// failed structure change does) leaves the counters that another session's
// open transaction has changed alone.
TEST_F(RecordOperationsTest, ARollbackOfAnotherSessionKeepsTheCountersOfATransaction) {
  CreateTable("Notes");
  TQDBTableCursorState& c = Cursor("Notes");
  c.InTransaction = true;
  for (int64_t i = 1; i <= 3; ++i) {
    auto rec = NewRecord("Notes", i, "n" + std::to_string(i));
    Ops("Notes").InsertRecord(c, rec.data());
  }
  FData->Rollback(-2);
  EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 3);
  auto rec = NewRecord("Notes", 4, "n4");
  Ops("Notes").InsertRecord(c, rec.data());
  FData->Commit(S(), false);
  c.InTransaction = false;
  Reconnect();
  EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 4);
  EXPECT_EQ(Scan("Notes").size(), 4u);
}

// A walk in stored order reads the record pages ahead; a single step on to
// the next page from anywhere else (as after a delete) reads that page only.
TEST_F(RecordOperationsTest, OnlyAWalkInStoredOrderReadsAhead) {
  CreateTable("Notes", false);
  std::vector<int32_t> pages;
  Cursor("Notes").InTransaction = true;  // one commit for them all
  for (int64_t i = 0; pages.size() < 40; ++i) {
    auto rec = NewRecord("Notes", i, "n" + std::to_string(i));
    const TQDBPageItemID id = Ops("Notes").InsertRecord(Cursor("Notes"), rec.data());
    if (pages.empty() || pages.back() != id.PageNo) pages.push_back(id.PageNo);
  }
  FData->Commit(S(), false);
  Cursor("Notes").InTransaction = false;
  const auto cached = [&](int32_t aPageNo) { return FData->PageManager()->SharedPages().IndexOf(aPageNo) >= 0; };
  auto stored = Scan("Notes");
  // The last record of the tenth page.
  TQDBPageItemID last;
  for (auto& [id, rec] : stored)
    if (id.PageNo == pages[9]) last = id;
  Reconnect();
  TQDBDiskRecordManager& records = *Open("Notes").RecordManager();
  std::vector<uint8_t> rec(Open("Notes").FieldDefs().GetMemoryRecordBufferSize());
  TQDBNavigationInfo nav;
  nav.RecordBuffer = rec.data();
  nav.GetRecordMode = grmNext;
  nav.RecordID = last;
  records.GetRecordBuffer(S(), nav);
  ASSERT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(nav.RecordID.PageNo, pages[10]);
  for (size_t k = 11; k < 20; ++k) EXPECT_FALSE(cached(pages[k])) << k;

  // A walk from the first record: the pages ahead are read with the first.
  nav = TQDBNavigationInfo{};
  nav.RecordBuffer = rec.data();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  records.GetRecordBuffer(S(), nav);
  ASSERT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_TRUE(cached(pages[5]));
  // And on from page to page, ahead again before the cached ones run out.
  for (size_t n = 1; n < stored.size() && nav.GetRecordResult == grrOK; ++n) {
    nav.FirstPosition = false;
    records.GetRecordBuffer(S(), nav);
  }
  EXPECT_EQ(nav.RecordID, stored.back().first);
  EXPECT_TRUE(cached(pages[39]));
}

TEST_F(RecordOperationsTest, AfterADeleteTheCursorStandsOnTheNextElseThePriorElseTheFirstPosition) {
  CreateTable("Notes");
  std::vector<TQDBPageItemID> ids;
  for (int64_t i = 0; i < 4; ++i) {
    auto rec = NewRecord("Notes", i, std::string(1, char('d' - i)));  // names d, c, b, a
    ids.push_back(Ops("Notes").InsertRecord(Cursor("Notes"), rec.data()));
  }
  // Physical order 0 1 2 3.
  auto where = Ops("Notes").DeleteRecord(Cursor("Notes"), ids[1]);
  EXPECT_EQ(where.GetRecordResult, grrOK);
  EXPECT_EQ(where.RecordID, ids[2]);
  where = Ops("Notes").DeleteRecord(Cursor("Notes"), ids[3]);
  EXPECT_EQ(where.GetRecordResult, grrOK);
  EXPECT_EQ(where.RecordID, ids[2]) << "the last record's neighbour is the one before it";

  // In the order of ByName (names a, b, c, d = ids 3, 2, 1, 0) through the
  // cursor layer's index navigation: left are 2 ("b") and 0 ("d").
  TQDBDiskTableData& t = Open("Notes");
  TQDBDiskTableNavigation nav(&FData->CSect(), t.RecordManager(), t.IndexManager(), &t.FieldDefs(),
                              int32_t(FData->PageManager()->PageDataSize()));
  const int32_t byName = t.IndexManager()->IndexDefs()[t.IndexManager()->IndexDefs().GetDefNumberByName("ByName")].ObjectID;
  TQDBIndexPositionCache cache;
  const TQDBNavigate inNameOrder = [&](TQDBNavigationInfo& aInfo) {
    aInfo.IndexID = byName;
    nav.GetIndexRecord(S(), aInfo, cache);
  };
  where = Ops("Notes").DeleteRecord(Cursor("Notes"), ids[2], nullptr, inNameOrder);
  EXPECT_EQ(where.GetRecordResult, grrOK);
  EXPECT_EQ(where.RecordID, ids[0]);

  where = Ops("Notes").DeleteRecord(Cursor("Notes"), ids[0]);
  EXPECT_TRUE(where.FirstPosition);
  EXPECT_NE(where.GetRecordResult, grrOK);
  EXPECT_EQ(t.RecordManager()->RecordCount, 0);
  EXPECT_EQ(t.RecordManager()->RecordPageIndex()->GetEntryCount(S()), 0) << "no record page is left";
}

// A failure after BLOB values or index keys were changed. Outside a
// transaction nothing of it may be committed by the next successful post
// and the counters are those of before; inside one the transaction is
// marked failed.
TEST_F(RecordOperationsTest, AFailurePartWayLeavesNothingForTheNextPostToCommit) {
  CreateTable("Notes");
  CreateTable("Other", false);
  const auto oldBody = TestBytes(3000, 1);
  auto rec = NewRecord("Notes", 1, "first");
  WriteBlob("Notes", rec, kBody, oldBody);
  const TQDBPageItemID id = Ops("Notes").InsertRecord(Cursor("Notes"), rec.data());
  TQDBDiskTableData& t = Open("Notes");

  // The record's ByName entry is lost, so changing its name fails in the
  // index after the new BLOB value was stored and the old one deleted.
  {
    auto stored = Load("Notes", id);
    TQDBBTreeRecordIndex& byName =
        t.IndexManager()->OpenIndex(t.IndexManager()->IndexDefs()[t.IndexManager()->IndexDefs().GetDefNumberByName("ByName")].ObjectID);
    byName.DeleteRecord(S(), stored.data(), id);
    FData->Commit(S(), false);
  }
  const int64_t used = UsedPages();
  const int32_t state = t.RecordManager()->TableState;

  auto edit = Load("Notes", id);
  const TQDBPageItemID oldLocation = QDBGetBlobLocation(edit.data() + t.FieldDefs()[kBody].MemoryOffset);
  SetName("Notes", edit, "renamed");
  WriteBlob("Notes", edit, kBody, TestBytes(20000, 2));
  const auto before = edit;
  EXPECT_NE(CodeOf([&] { Ops("Notes").UpdateRecord(Cursor("Notes"), id, edit.data()); }), 0);
  EXPECT_EQ(edit, before) << "the record buffer is as it was, the new value still waiting";
  EXPECT_EQ(QDBGetBlobLocation(edit.data() + t.FieldDefs()[kBody].MemoryOffset), oldLocation);
  EXPECT_TRUE(Ops("Notes").BlobManager().CacheEntry(edit.data(), kBody)->Modified);
  EXPECT_EQ(PendingPages(), 0u);
  EXPECT_EQ(t.RecordManager()->TableState, state);

  auto other = NewRecord("Other", 1, "x");
  Ops("Other").InsertRecord(Cursor("Other"), other.data());
  const int64_t otherPages = UsedPages() - used;  // record page of Other
  Reconnect();
  auto stored = Load("Notes", id);
  EXPECT_EQ(ReadBlob("Notes", stored, kBody), oldBody);
  EXPECT_EQ(UsedPages(), used + otherPages);
  EXPECT_EQ(otherPages, 1);

  // The ByName root is damaged, so an insert fails in the index after the
  // record was added and counted.
  {
    TQDBPage* root = FData->PageManager()->GetPage(S(), IndexRoot("Notes", "ByName"));
    root->SetPageType(ptTableBlob);
    FData->PageManager()->MarkDirty(root);
    FData->PageManager()->PutPage(root);
    FData->Commit(S(), false);
  }
  Reconnect();  // the page type is checked when the page is read
  TQDBDiskTableData& reopened = Open("Notes");
  const int64_t count = reopened.RecordManager()->RecordCount;
  const int32_t state2 = reopened.RecordManager()->TableState;
  const int64_t used2 = UsedPages();
  auto fresh = NewRecord("Notes", 2, "second");
  WriteBlob("Notes", fresh, kBody, TestBytes(9000, 3));
  EXPECT_NE(CodeOf([&] { Ops("Notes").InsertRecord(Cursor("Notes"), fresh.data()); }), 0);
  EXPECT_EQ(reopened.RecordManager()->RecordCount, count);
  EXPECT_EQ(reopened.RecordManager()->TableState, state2);
  auto other2 = NewRecord("Other", 2, "y");
  Ops("Other").InsertRecord(Cursor("Other"), other2.data());
  EXPECT_EQ(UsedPages(), used2);
  Reconnect();
  EXPECT_EQ(Scan("Notes").size(), 1u);
  EXPECT_EQ(Open("Notes").RecordManager()->RecordCount, 1);
}

TEST_F(RecordOperationsTest, InsideATransactionOrBatchAFailurePartWayMarksItFailed) {
  CreateTable("Notes");
  auto first = NewRecord("Notes", 1, "one");
  Ops("Notes").InsertRecord(Cursor("Notes"), first.data());
  struct Case {
    const char* Name;
    bool Transaction;
    bool WithBlob;  // stored before the duplicate key is found
    bool Failed;
  };
  for (const Case& c : {Case{"duplicate key, nothing changed", true, false, false},
                        Case{"duplicate key after a BLOB was stored", true, true, true},
                        Case{"batch, nothing changed", false, false, false},
                        Case{"batch, after a BLOB was stored", false, true, true}}) {
    SCOPED_TRACE(c.Name);
    TQDBTableCursorState& cur = Cursor("Notes");
    cur.InTransaction = c.Transaction;
    cur.InBatchUpdate = !c.Transaction;
    cur.TransactionFailed = cur.BatchUpdateFailed = false;
    auto dup = NewRecord("Notes", 1, "two");
    if (c.WithBlob) WriteBlob("Notes", dup, kBody, TestBytes(700, 4));
    EXPECT_NE(CodeOf([&] { Ops("Notes").InsertRecord(cur, dup.data()); }), 0);
    EXPECT_EQ(c.Transaction ? cur.TransactionFailed : cur.BatchUpdateFailed, c.Failed);
    EXPECT_FALSE(c.Transaction ? cur.BatchUpdateFailed : cur.TransactionFailed);
    // The session's changes cannot be committed until they are rolled back
    // (a transaction) or the session leaves (a batch that was not cancelled).
    EXPECT_EQ(FData->ChangesFailed(S()), c.Failed);
    if (c.Failed) {
      EXPECT_EQ(CodeOf([&] { FData->Commit(S(), false); }), 20239);
    }
    if (c.Failed && c.Transaction) {
      FData->Rollback(S());
      EXPECT_FALSE(FData->ChangesFailed(S()));
    }
    if (!c.Failed) FData->Commit(S(), false);
    cur.InTransaction = cur.InBatchUpdate = false;
    Reconnect();
    EXPECT_FALSE(FData->ChangesFailed(S()));
  }
  EXPECT_EQ(Scan("Notes").size(), 1u);
}

}  // namespace
