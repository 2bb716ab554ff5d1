// Record pages and the disk record manager: slots per page, slot reuse,
// page freeing, navigation and its precedence rules, record numbers,
// validation and rebuilding of the record page index.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <cmath>

#include "QDBConst.h"
#include "RecordsTestUtil.h"

namespace {

// Checks record storage from the slot arithmetic up to rebuilding a damaged index. Most tests open
// a table with three 150-byte records per page, so a handful of inserts already spans several
// pages. Records go in through FTable.Add, the index entries show how many records each page
// holds, and Nav reads records back through one shared buffer. ApplyChanges is called before a
// test looks at freed pages. Two managers on one page file, told apart by table ID, show that a
// table leaves foreign pages alone.
TEST(QDBMaxRecordsOnPage, ExamplesAndEveryLayoutFitsItsPage) {
  struct Case {
    uint32_t D, R;
    int32_t M;
  };
  // For D = 4056 and R = 15, 268 slots take 4020 bytes and their bitmap 34, together 4054. R = 1
  // gives 3604 slots plus 451 bitmap bytes, 4055 in all. R = 4054 still leaves a byte for the
  // bitmap, so one record fits.
  for (const Case& c : {Case{4056, 2509, 1}, Case{4056, 15, 268}, Case{4056, 100, 40}, Case{4056, 4054, 1},
                        Case{4056, 4055, 0}, Case{4056, 1, 3604}, Case{472, 150, 3}})
    EXPECT_EQ(QDBMaxRecordsOnPage(c.D, c.R), c.M) << "D=" << c.D << " R=" << c.R;
  // The integer form never lets slots and bitmap outgrow the data area and
  // agrees with the fractional definition wherever a double is exact enough.
  for (uint32_t D : {216u, 472u, 4056u, 16344u, 65496u})
    for (uint32_t R = 1; R <= D; R += (R < 64 ? 1 : 7)) {
      const int32_t m = QDBMaxRecordsOnPage(D, R);
      // The bitmap needs one bit per slot, rounded up to whole bytes.
      EXPECT_LE(uint64_t(m + 7) / 8 + uint64_t(m) * R, D) << D << " " << R;
      // The 0.125 is the slot's bit as a part of a byte, and D - 1 leaves room for rounding the
      // bitmap up. With D = 4056 and R = 4055 the quotient 4055 / 4055.125 is below one, so the
      // result is 0.
      EXPECT_EQ(m, int32_t(std::floor((D - 1.0) / (R + 0.125)))) << D << " " << R;
    }
}

// Fixture with one table and one record buffer. Tests on FTable call OpenThreePerPage first, and
// BufferID is meaningful only after a Nav call that answered grrOK.
class RecordManagerTest : public TDiskFileTest {
protected:
  // Page size 512 (D = 472) and a 150-byte record give M = 3.
  void OpenThreePerPage() {
    CreateFile(512);
    // A payload of 140 bytes and the 8-byte ID make 148 bytes of field data, and the stored record
    // is 2 bytes longer. Three records and a one-byte bitmap take 451 of the 472 bytes; a fourth
    // record would not fit.
    FTable.Open(FPM.get(), FSession, 148 - 8);
    ASSERT_EQ(FTable.Defs.GetDiskRecordBufferSize(), 150u);
    ASSERT_EQ(FTable.Records->MaxRecordsOnPage(), 3);
  }
  // Lists the record page index as pairs of page number and the number of records on that page.
  std::vector<std::pair<int32_t, uint16_t>> IndexEntries() {
    std::vector<std::pair<int32_t, uint16_t>> out;
    FTable.Records->RecordPageIndex()->ForEachEntry(FSession, [&](int32_t no, uint16_t v) {
      out.emplace_back(no, v);
      return true;
    });
    return out;
  }
  TQDBNavigationInfo Nav(TQDBGetRecordMode aMode, TQDBPageItemID aID = {}, bool aFirst = false, bool aLast = false) {
    TQDBNavigationInfo n;
    n.GetRecordMode = aMode;
    n.RecordID = aID;
    n.FirstPosition = aFirst;
    n.LastPosition = aLast;
    // Fills the buffer anew before each request, so a call that reads nothing cannot pass by
    // leaving the record of the call before it in place.
    FBuffer.assign(FTable.Defs.GetMemoryRecordBufferSize(), 0xEE);
    n.RecordBuffer = FBuffer.data();
    FTable.Records->GetRecordBuffer(FSession, n);
    return n;
  }
  int64_t BufferID() const { return FTable.IDOf(FBuffer); }

  TTestTable FTable;
  std::vector<uint8_t> FBuffer;
};

TEST_F(RecordManagerTest, FourRecordsWithThreePerPageUseTwoPagesAndDeletingTheFourthFreesItsPage) {
  OpenThreePerPage();
  std::vector<TQDBPageItemID> ids;
  for (int i = 1; i <= 4; ++i) ids.push_back(FTable.Add(FSession, i));
  EXPECT_EQ(ids[0].PageNo, ids[2].PageNo);
  EXPECT_NE(ids[3].PageNo, ids[0].PageNo);
  EXPECT_EQ((std::vector<uint16_t>{ids[0].PageItemNo, ids[1].PageItemNo, ids[2].PageItemNo, ids[3].PageItemNo}),
            (std::vector<uint16_t>{0, 1, 2, 0}));
  // The index value is the page's record count: three on the full page, one on the page the fourth
  // record opened.
  EXPECT_EQ(IndexEntries(), (std::vector<std::pair<int32_t, uint16_t>>{{ids[0].PageNo, 3}, {ids[3].PageNo, 1}}));
  EXPECT_EQ(FTable.Records->RecordCount, 4);
  // TableState goes up by one for each successful change, here four inserts.
  EXPECT_EQ(FTable.Records->TableState, 4);
  FPM->ApplyChanges(FSession);
  // The page is a record page of this table.
  TQDBPage* page = FPM->GetPage(FSession, ids[3].PageNo);
  EXPECT_EQ(page->PageType(), ptTableRecord);
  EXPECT_EQ(page->ObjectID(), kTestTableID);
  // Every page taken with GetPage is handed back with PutPage.
  FPM->PutPage(page);

  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, ids[3]));
  // The slot is already empty, so the second delete answers false. The counters checked at the end
  // show that it was not counted.
  EXPECT_FALSE(FTable.Records->DeleteRecord(FSession, ids[3]));
  // A page whose last record goes leaves the index at once; its release in the file is checked
  // after ApplyChanges.
  EXPECT_EQ(IndexEntries(), (std::vector<std::pair<int32_t, uint16_t>>{{ids[0].PageNo, 3}}));
  FPM->ApplyChanges(FSession);
  EXPECT_FALSE(FPM->FreeSpaceManager()->GetPageUsageFromPFS(ids[3].PageNo));
  EXPECT_EQ(FTable.Records->RecordCount, 3);
  // Four inserts and one successful delete.
  EXPECT_EQ(FTable.Records->TableState, 5);
}

TEST_F(RecordManagerTest, AnInsertAfterDeletingAMiddleRecordReusesTheLowestFreeSlot) {
  OpenThreePerPage();
  std::vector<TQDBPageItemID> ids;
  for (int i = 1; i <= 6; ++i) ids.push_back(FTable.Add(FSession, i));  // two full pages
  // ids[1] is slot 1 of the first page. Both pages were full, so this is the only free slot.
  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, ids[1]));
  // The new record carries ID 6, not the old 2, so the read below can tell the new bytes from the
  // old. The record manager accepts the repeated ID.
  const TQDBPageItemID again = FTable.Add(FSession, 6);
  EXPECT_EQ(again, ids[1]);
  // The slot's old bytes were replaced.
  EXPECT_EQ(Nav(grmCurrent, again).GetRecordResult, grrOK);
  EXPECT_EQ(BufferID(), 6);
  // Updating an empty slot fails and changes nothing.
  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, ids[4]));
  // Remembered after the delete, so that the failed update can be shown to leave it alone and the
  // successful one to raise it by exactly one.
  const int32_t state = FTable.Records->TableState;
  auto r = FTable.NewRecord(9);
  EXPECT_FALSE(FTable.Records->UpdateRecord(FSession, r.data(), ids[4]));
  EXPECT_EQ(FTable.Records->TableState, state);
  EXPECT_TRUE(FTable.Records->UpdateRecord(FSession, r.data(), ids[0]));
  EXPECT_EQ(FTable.Records->TableState, state + 1);
  EXPECT_EQ(Nav(grmCurrent, ids[0]).GetRecordResult, grrOK);
  EXPECT_EQ(BufferID(), 9);
}

TEST_F(RecordManagerTest, NavigationOnAnEmptyTableAnswersEOFForEveryRequest) {
  OpenThreePerPage();
  for (TQDBGetRecordMode mode : {grmCurrent, grmNext, grmPrior})
    for (int flags = 0; flags < 3; ++flags)
      EXPECT_EQ(Nav(mode, {3, 0}, flags == 1, flags == 2).GetRecordResult, grrEOF) << int(mode) << flags;
  // Also once every record was deleted again.
  const TQDBPageItemID id = FTable.Add(FSession, 1);
  // Deleting the only record must also remove its index entry; otherwise navigation would find a
  // page without records.
  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, id));
  EXPECT_TRUE(IndexEntries().empty());
  EXPECT_EQ(Nav(grmNext, {}, true).GetRecordResult, grrEOF);
}

TEST_F(RecordManagerTest, NavigationFromPositionsAndRecordsFollowsThePrecedenceRules) {
  OpenThreePerPage();
  std::vector<TQDBPageItemID> ids;
  for (int i = 1; i <= 7; ++i) ids.push_back(FTable.Add(FSession, i));
  // The pages now hold records 1 and 2, records 4 to 6, and record 7.
  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, ids[2]));  // page 1 now has slots 0, 1

  // One request and its expected answer. Record n was stored as ids[n - 1], so the expected ID
  // also gives the expected record position.
  struct Case {
    const char* Name;
    TQDBGetRecordMode Mode;
    int From;  // index into ids, or -1
    bool First, Last;
    TQDBGetRecordResult Result;
    int64_t ID;  // record read on grrOK
  };
  // A position flag outranks the record ID, and the first position outranks the last. From record
  // 2 in slot 1, next skips the emptied slot 2 and finds record 4 on the following page. An
  // emptied slot still works as a starting point for next and prior, but reading it as current is
  // an error.
  const Case cases[] = {
      {"next from first position", grmNext, -1, true, false, grrOK, 1},
      {"prior from first position", grmPrior, -1, true, false, grrBOF, 0},
      {"current at first position", grmCurrent, -1, true, false, grrError, 0},
      {"prior from last position", grmPrior, -1, false, true, grrOK, 7},
      {"next from last position", grmNext, -1, false, true, grrEOF, 0},
      {"current at last position", grmCurrent, -1, false, true, grrError, 0},
      {"first position wins over last", grmNext, -1, true, true, grrOK, 1},
      {"next on the same page", grmNext, 0, false, false, grrOK, 2},
      {"next crosses to the next page", grmNext, 1, false, false, grrOK, 4},
      {"next from the last record", grmNext, 6, false, false, grrEOF, 0},
      {"prior crosses to the prior page", grmPrior, 3, false, false, grrOK, 2},
      {"prior from the first record", grmPrior, 0, false, false, grrBOF, 0},
      {"current reads the slot", grmCurrent, 4, false, false, grrOK, 5},
      {"current on an emptied slot", grmCurrent, 2, false, false, grrError, 0},
      {"next from an emptied slot", grmNext, 2, false, false, grrOK, 4},
      {"prior from an emptied slot", grmPrior, 2, false, false, grrOK, 2},
  };
  for (const Case& c : cases) {
    const TQDBNavigationInfo n = Nav(c.Mode, c.From >= 0 ? ids[size_t(c.From)] : TQDBPageItemID{}, c.First, c.Last);
    EXPECT_EQ(n.GetRecordResult, c.Result) << c.Name;
    if (c.Result == grrOK) {
      EXPECT_EQ(BufferID(), c.ID) << c.Name;
      EXPECT_EQ(n.RecordID, ids[size_t(c.ID - 1)]) << c.Name;
      // A successful read clears both flags, so the same navigation object can be passed again and
      // goes on from RecordID.
      EXPECT_FALSE(n.FirstPosition || n.LastPosition) << c.Name;
    }
    if (c.Result == grrBOF) {
      // Running off the front leaves the position before the first record, from which next reads
      // record 1 again.
      EXPECT_TRUE(n.FirstPosition && !n.LastPosition) << c.Name;
    }
    if (c.Result == grrEOF) {
      // Running off the end leaves the position after the last record, from which prior reads the
      // last one.
      EXPECT_TRUE(n.LastPosition && !n.FirstPosition) << c.Name;
    }
  }
  // A request without a buffer only moves.
  TQDBNavigationInfo n;
  // RecordBuffer is left at its default here, unlike in Nav, which always supplies one.
  n.GetRecordMode = grmNext;
  n.FirstPosition = true;
  FTable.Records->GetRecordBuffer(FSession, n);
  EXPECT_EQ(n.GetRecordResult, grrOK);
  EXPECT_EQ(n.RecordID, ids[0]);
}

TEST_F(RecordManagerTest, NavigationFromAPageThatIsNotARecordPageOfTheTable) {
  OpenThreePerPage();
  for (int i = 1; i <= 4; ++i) FTable.Add(FSession, i);
  // The record page index's root is an index page, not a record page.
  const TQDBPageItemID foreign{FTable.Records->RecordPageIndex()->RootPageNo(), 0};
  EXPECT_EQ(Nav(grmCurrent, foreign).GetRecordResult, grrError);
  // Next and prior go on by page number, as from a record whose page a
  // delete emptied: to the record pages after and before that number.
  std::vector<int32_t> pages;
  for (const auto& e : IndexEntries()) pages.push_back(e.first);
  const bool anyAfter = std::any_of(pages.begin(), pages.end(), [&](int32_t p) { return p > foreign.PageNo; });
  const bool anyBefore = std::any_of(pages.begin(), pages.end(), [&](int32_t p) { return p < foreign.PageNo; });
  // At least one direction must have a record page, or the checks below would prove nothing.
  ASSERT_TRUE(anyAfter || anyBefore);
  const TQDBNavigationInfo next = Nav(grmNext, foreign);
  EXPECT_EQ(next.GetRecordResult, anyAfter ? grrOK : grrEOF);
  if (anyAfter) {
    EXPECT_GT(next.RecordID.PageNo, foreign.PageNo);
  }
  const TQDBNavigationInfo prior = Nav(grmPrior, foreign);
  EXPECT_EQ(prior.GetRecordResult, anyBefore ? grrOK : grrBOF);
  if (anyBefore) {
    EXPECT_LT(prior.RecordID.PageNo, foreign.PageNo);
  }
  // A page beyond the end of the file is just as invalid.
  EXPECT_EQ(Nav(grmCurrent, {1 << 20, 0}).GetRecordResult, grrError);
  // A record page of another table.
  TTestTable other;
  // The same fields and sizes as FTable, so the table ID in the page is what tells the two apart.
  // It is built by hand because TTestTable::Open uses kTestTableID.
  other.Defs.Add("ID", aftLargeint);
  other.Defs.Add("Payload", aftBytes, 140);
  other.Defs.RecalcFieldOffsets();
  other.Fields = std::make_unique<TQDBBaseFieldManager>(&other.Defs);
  other.Records = std::make_unique<TQDBDiskRecordManager>(FPM.get(), other.Fields.get(), kTestTableID + 1);
  other.Records->Init(other.Defs.GetMemoryRecordBufferSize(), other.Defs.GetDiskRecordBufferSize(), 2);
  other.Records->CreateRecordPageIndex(FSession);
  const TQDBPageItemID theirs = other.Add(FSession, 100);
  // The page has the right type and a used slot, yet FTable must refuse it because the page
  // belongs to table 78 and not 77.
  EXPECT_EQ(Nav(grmCurrent, theirs).GetRecordResult, grrError);
}

TEST_F(RecordManagerTest, AWalkGoesOnPastARecordWhosePageADeleteFreed) {
  OpenThreePerPage();
  std::vector<TQDBPageItemID> ids;
  // Seven records fill two pages and start a third.
  for (int i = 1; i <= 7; ++i) ids.push_back(FTable.Add(FSession, i));
  // Records 4..6 fill the middle page; deleting them frees it.
  for (int i = 3; i < 6; ++i) ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, ids[size_t(i)]));
  // Applies the deletes, so that the cursor below stands on a page that has really been given
  // back.
  FPM->ApplyChanges(FSession);
  ASSERT_EQ(IndexEntries().size(), 2u);
  // A cursor still stands on record 6, the last one deleted.
  EXPECT_EQ(Nav(grmNext, ids[5]).GetRecordResult, grrOK);
  EXPECT_EQ(BufferID(), 7);
  // The freed page's number still orders it among the others, so prior ends on record 3, the last
  // slot of the page before.
  EXPECT_EQ(Nav(grmPrior, ids[5]).GetRecordResult, grrOK);
  EXPECT_EQ(BufferID(), 3);
}

TEST_F(RecordManagerTest, ARecordIdNamingAPageOfAnotherStructureChangesNothing) {
  OpenThreePerPage();
  const TQDBPageItemID id = FTable.Add(FSession, 1);
  FPM->ApplyChanges(FSession);
  // The record page index root is in the cache, and its first byte (IsRoot)
  // reads as a used slot 0.
  const int32_t root = FTable.Records->RecordPageIndex()->RootPageNo();
  TQDBPage* page = FPM->GetPage(FSession, root);
  // A copy of the index page, compared at the end to show that no refused call wrote into it.
  const std::vector<uint8_t> before(page->Data(), page->Data() + page->DataSize());
  FPM->PutPage(page);
  auto rec = FTable.NewRecord(2);
  // An index page, a negative page number and one far beyond the end of the file.
  for (const TQDBPageItemID& bad : {TQDBPageItemID{root, 0}, TQDBPageItemID{-3, 0}, TQDBPageItemID{1 << 24, 0}}) {
    SCOPED_TRACE(bad.PageNo);
    EXPECT_FALSE(FTable.Records->UpdateRecord(FSession, rec.data(), bad));
    EXPECT_FALSE(FTable.Records->DeleteRecord(FSession, bad));
    int64_t recNo = 0;
    // With a bad record ID, GetRecNo raises an error, while update and delete answer false.
    EXPECT_NE(CodeOf([&] { FTable.Records->GetRecNo(FSession, bad, recNo); }), 0);
  }
  page = FPM->GetPage(FSession, root);
  // If only the slot bit were tested, the delete would have cleared a bit in the index root.
  EXPECT_EQ(std::vector<uint8_t>(page->Data(), page->Data() + page->DataSize()), before);
  FPM->PutPage(page);
  EXPECT_EQ(FTable.Records->RecordCount, 1);
  EXPECT_EQ(Nav(grmCurrent, id).GetRecordResult, grrOK);
}

TEST_F(RecordManagerTest, RecordNumbersRunAcrossPagesAndSetRecNoPastTheEndFails) {
  OpenThreePerPage();
  std::vector<TQDBPageItemID> ids;
  for (int i = 1; i <= 8; ++i) ids.push_back(FTable.Add(FSession, i));
  // Takes record 2 off the first page, so that the numbers have to come from the real counts of 2,
  // 3 and 2 and not from three per page.
  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, ids[1]));
  ids.erase(ids.begin() + 1);  // page one holds 2 records, page two 3, page three 2
  int64_t recNo = 0;
  FTable.Records->GetRecNo(FSession, ids[2], recNo);
  EXPECT_EQ(recNo, 3);  // first record of the second page: 2 on the first page + 1
  for (size_t i = 0; i < ids.size(); ++i) {
    FTable.Records->GetRecNo(FSession, ids[i], recNo);
    EXPECT_EQ(recNo, int64_t(i) + 1);
    TQDBPageItemID back;
    // The way back: the number just obtained has to lead to the same record.
    FTable.Records->SetRecNo(FSession, back, int64_t(i) + 1);
    EXPECT_EQ(back, ids[i]);
  }
  TQDBPageItemID id;
  // Seven records remain, so the valid numbers are 1 to 7 and both 8 and 0 raise the same error.
  EXPECT_EQ(CodeOf([&] { FTable.Records->SetRecNo(FSession, id, 8); }), 20113);
  EXPECT_EQ(CodeOf([&] { FTable.Records->SetRecNo(FSession, id, 0); }), 20113);
  // The estimate for the very first record is 3, although its exact number is 1, so it does not
  // suit a caller that needs the exact place.
  EXPECT_EQ(FTable.Records->GetApproximateRecNo(FSession, ids[0]), 3);
  // Physical positions map both ways.
  for (const TQDBPageItemID& r : ids)
    EXPECT_EQ(FTable.Records->GetRecordIDByPosition(FTable.Records->GetRecordPosition(r)), r);
  // Positions count three slots for every page number from 0 to the last record page, whether or
  // not a page holds records. With a last page number of 9 there would be 30.
  EXPECT_EQ(FTable.Records->GetPositionCount(FSession), (int64_t(ids.back().PageNo) + 1) * 3);
}

TEST_F(RecordManagerTest, ARecordLargerThanThePageDataAreaCannotBeCreated) {
  CreateFile(512);
  TTestTable t;
  t.Defs.Add("ID", aftLargeint);
  // The payload alone fills the 472 bytes, so with the ID and the bitmap not even one slot fits.
  t.Defs.Add("Payload", aftBytes, 472);
  t.Defs.RecalcFieldOffsets();
  t.Fields = std::make_unique<TQDBBaseFieldManager>(&t.Defs);
  t.Records = std::make_unique<TQDBDiskRecordManager>(FPM.get(), t.Fields.get(), kTestTableID);
  // Caught by hand because the message text is checked as well as the code.
  try {
    t.Records->Init(t.Defs.GetMemoryRecordBufferSize(), t.Defs.GetDiskRecordBufferSize(), 2);
    // Ends the test at once when Init does not raise an error.
    FAIL() << "no error";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 20174);
    EXPECT_NE(std::string(e.what()).find(SQDBCannotCreateTableRecordTooLarge), std::string::npos);
  }
}

TEST_F(RecordManagerTest, APageViewRefusesMoreSlotsThanThePageHolds) {
  CreateFile(512);
  TQDBPage* page = FPM->AddPage(FSession, ptTableRecord);
  // Four slots of 150 bytes need 600 bytes, more than the 472 there are.
  EXPECT_EQ(CodeOf([&] { TQDBSmallRecordPage v(page, 4, 150); }), 20140);
  EXPECT_EQ(CodeOf([&] { TQDBSmallRecordPage v(page, 3, 150); }), 0);
  // Bits beyond M are not records.
  page->Data()[0] = 0xFF;
  TQDBSmallRecordPage v(page, 3, 150);
  EXPECT_EQ(v.GetRecordCount(), 3);
  // All eight bits of the byte are set: the lowest three are records, the other five are stray.
  EXPECT_EQ(v.StrayBitCount(), 5);
  TQDBPageItemID id;
  // Slot 2 is the last one, so the set bit of slot 3 must not be taken for a next record.
  EXPECT_FALSE(v.GetNextRecordID({page->PageNo(), 2}, id));
  EXPECT_EQ(CodeOf([&] { v.GetRecordID(3, id); }), 20146);
  std::vector<uint8_t> buf(150);
  // Bit 7 is set too, but the slot number lies beyond M, so nothing is read.
  EXPECT_FALSE(v.GetRecordBuffer({page->PageNo(), 7}, buf.data()));
  page->Data()[0] = 0;
  // On a page without records, asking for the first or last one raises an error instead of
  // answering false.
  EXPECT_EQ(CodeOf([&] { v.GetFirstRecordID(id); }), 20143);
  EXPECT_EQ(CodeOf([&] { v.GetLastRecordID(id); }), 20144);
  FPM->PutPage(page);
}

TEST_F(RecordManagerTest, ValidateComparesCountsAndRebuildRecoversTheIndexFromTheRecordPages) {
  OpenThreePerPage();
  for (int i = 1; i <= 10; ++i) FTable.Add(FSession, i);
  FPM->ApplyChanges(FSession);
  // Ten records lie on four pages with counts 3, 3, 3 and 1.
  const auto before = IndexEntries();
  FTable.Records->ValidateRecordPageIndex(FSession);
  // The pages still hold 10 records, so only the counter is off, and validation has to notice the
  // difference.
  FTable.Records->RecordCount = 12;
  EXPECT_EQ(CodeOf([&] { FTable.Records->ValidateRecordPageIndex(FSession); }), 20292);

  // Another table's record page must not be adopted.
  TTestTable other;
  other.Defs.Add("ID", aftLargeint);
  other.Defs.Add("Payload", aftBytes, 140);
  other.Defs.RecalcFieldOffsets();
  other.Fields = std::make_unique<TQDBBaseFieldManager>(&other.Defs);
  other.Records = std::make_unique<TQDBDiskRecordManager>(FPM.get(), other.Fields.get(), kTestTableID + 1);
  other.Records->Init(other.Defs.GetMemoryRecordBufferSize(), other.Defs.GetDiskRecordBufferSize(), 2);
  other.Records->CreateRecordPageIndex(FSession);
  other.Add(FSession, 1);
  FPM->ApplyChanges(FSession);

  // Nor a page of this table that nothing references any more (a crash of
  // a write-through map leaks such pages with their old records) when the
  // pages the table's indexes name are given.
  TTestTable stale;
  // Open gives this table the same ID, 77, but an index of its own. Its record page therefore
  // looks like one of FTable's while FTable's index does not name it.
  stale.Open(FPM.get(), FSession, 148 - 8);
  const TQDBPageItemID leaked = stale.Add(FSession, 99);
  FPM->ApplyChanges(FSession);
  std::set<int32_t> proven;
  for (const auto& [no, count] : before) proven.insert(no);
  // The leaked page must lie outside the proven set, or the second rebuild could not leave it out.
  ASSERT_FALSE(proven.count(leaked.PageNo));

  FTable.Records->RebuildRecordPageIndex(FSession);
  // Ten records of its own and the leaked one make 11. The other table's record would have made
  // 12.
  EXPECT_EQ(FTable.Records->RecordCount, 11) << "without proof the leaked page looks like the table's";
  FTable.Records->RebuildRecordPageIndex(FSession, &proven);
  // The rebuild also sets RecordCount from what it finds, which replaces the wrong 12 from above.
  EXPECT_EQ(FTable.Records->RecordCount, 10);
  EXPECT_EQ(IndexEntries(), before);
  FTable.Records->ValidateRecordPageIndex(FSession);
  FPM->ApplyChanges(FSession);
  // Reading backwards from the end shows that navigation works on the rebuilt index.
  TQDBNavigationInfo n = Nav(grmPrior, {}, false, true);
  EXPECT_EQ(n.GetRecordResult, grrOK);
  EXPECT_EQ(BufferID(), 10);
}

TEST_F(RecordManagerTest, EmptyFreesEveryRecordPageAndResetsTheCounters) {
  OpenThreePerPage();
  std::vector<TQDBPageItemID> ids;
  for (int i = 1; i <= 7; ++i) ids.push_back(FTable.Add(FSession, i));
  FPM->ApplyChanges(FSession);
  FTable.Records->Empty(FSession);
  FPM->ApplyChanges(FSession);
  EXPECT_EQ(FTable.Records->RecordCount, 0);
  // Emptying resets the state to 0 and does not count as one more change.
  EXPECT_EQ(FTable.Records->TableState, 0);
  EXPECT_TRUE(IndexEntries().empty());
  for (const TQDBPageItemID& id : ids) EXPECT_FALSE(FPM->FreeSpaceManager()->GetPageUsageFromPFS(id.PageNo));
  EXPECT_EQ(FTable.Add(FSession, 1).PageItemNo, 0);
  // Counters and root survive their stored forms.
  uint8_t mu[TQDBDiskRecordManager::kMostUpdatedSize], md[TQDBDiskRecordManager::kMetadataSize];
  FTable.Records->SaveMostUpdated(mu);
  FTable.Records->SaveMetadata(md);
  // A second manager for the same table that creates no index of its own, so its root page can
  // only come from the stored data.
  TQDBDiskRecordManager again(FPM.get(), FTable.Fields.get(), kTestTableID);
  again.Init(FTable.Defs.GetMemoryRecordBufferSize(), FTable.Defs.GetDiskRecordBufferSize(), 2);
  again.LoadMostUpdated(mu);
  again.LoadMetadata(md);
  // The single record added after Empty gives a count of 1 and a state of 1.
  EXPECT_EQ(again.RecordCount, 1);
  EXPECT_EQ(again.TableState, 1);
  EXPECT_EQ(again.RecordPageIndex()->RootPageNo(), FTable.Records->RecordPageIndex()->RootPageNo());
}

}  // namespace
