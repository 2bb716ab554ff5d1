/*
 * Runs the table cursor against several storage backends and checks what it shows: record order,
 * record numbers, filters, ranges, DISTINCT, key searches, projections, errors, and positions
 * after the table changes. A fixture builds a backend, defines the fields and indexes, fills the
 * table and opens cursors on the backend's navigation object, so the table must be defined before
 * a cursor is opened. Changes go to the table first and are then reported to one cursor's view, or
 * to none, which is how the tests tell a view that is kept up to date from one that must notice a
 * change itself. The last test needs no table and checks how a scan is picked from made-up cost
 * figures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "CursorTestBackends.h"
#include "QDBTestSupport.h"

namespace {

using QDBTest::CodeOf;

// Turns a lambda into a record condition for LocateByCondition. The cursor argument is dropped, so
// a lambda that wants to read a field has to capture something that can decode the record buffer.
class TCallbackCondition : public TQDBRecordCondition {
public:
  explicit TCallbackCondition(std::function<bool(const uint8_t*)> aTest) : FTest(std::move(aTest)) {}
  bool IsTrue(TQDBCursor&, const uint8_t* aRecordBuffer) override { return FTest(aRecordBuffer); }

private:
  std::function<bool(const uint8_t*)> FTest;
};


// Table (ID INTEGER, NAME STRING(20), GRP INTEGER) with indexes on GRP,
// NAME (case-insensitive) and ID (unique), on the named backend.
class TCursorTable : public ::testing::Test {
protected:
  // Has to run before any other helper here, since they all work through B. In an index column the
  // name is followed by the descending flag, the case-insensitive flag and, where given, the
  // number of characters kept; the value after the column list makes the index unique.
  void Define(const std::string& aBackend) {
    B = MakeBackend(aBackend);
    TQDBFieldDefs defs;
    defs.Add("ID", aftInteger);
    defs.Add("NAME", aftString, 20);
    defs.Add("GRP", aftInteger);
    // Offsets depend on the complete field list, so they are computed after the last Add and
    // before the definitions reach the backend.
    defs.RecalcFieldOffsets();
    B->Define(defs, {{"BYGRP", {{"GRP"}}}, {"BYNAME", {{"NAME", false, true}}}, {"BYID", {{"ID"}}, true}});
  }

  // The new cursor stands before the first record in physical order, so a first grmNext reads
  // record one without a call to InternalFirst. It is opened on a pointer into the backend and
  // must not outlive it.
  std::unique_ptr<TQDBTableCursor> NewCursor() {
    auto c = std::make_unique<TQDBTableCursor>();
    c->Open(&B->Nav(), B->Defs());
    c->SetSession(&gTestSession);
    return c;
  }

  std::vector<uint8_t> Rec(int32_t aID, const std::string& aName, std::optional<int32_t> aGrp) {
    auto r = B->NewRecord();
    TQDBVariant v;
    v.SetAsInteger(aID);
    B->Fields().SetFieldValue(r.data(), 0, v);
    TQDBVariant n;
    n.SetAsAnsiString(aName);
    B->Fields().SetFieldValue(r.data(), 1, n);
    // A typed variant that is given no value is NULL, so passing std::nullopt for the group stores
    // a NULL in field 2.
    TQDBVariant g(bftSignedInt32);
    if (aGrp) g.SetAsInteger(*aGrp);
    B->Fields().SetFieldValue(r.data(), 2, g);
    return r;
  }

  // Changes made through a cursor, as the table data's record operations
  // will make them (the cursor's bitmap follows the change).
  TQDBPageItemID Insert(TQDBCursor* aCursor, int32_t aID, const std::string& aName, std::optional<int32_t> aGrp) {
    auto r = Rec(aID, aName, aGrp);
    // The state is read before Add because the view is told which table state the change started
    // from; read afterwards, it would already be the new state. With a null cursor the table
    // changes and no view is told.
    const int32_t before = B->State();
    const TQDBPageItemID id = B->Add(r.data());
    if (aCursor) B->Nav().RecordInserted(aCursor->View(), id, r.data(), before);
    return id;
  }
  // Replaces the whole record, so the caller passes the fields that stay the same as well. The
  // order matches Insert: old state, table change, then the report to the view if there is a
  // cursor.
  void Update(TQDBCursor* aCursor, const TQDBPageItemID& aRID, int32_t aID, const std::string& aName,
              std::optional<int32_t> aGrp) {
    auto r = Rec(aID, aName, aGrp);
    const int32_t before = B->State();
    B->Update(aRID, r.data());
    if (aCursor) B->Nav().RecordUpdated(aCursor->View(), aRID, r.data(), before);
  }
  void Delete(TQDBCursor* aCursor, const TQDBPageItemID& aRID) {
    const int32_t before = B->State();
    B->Delete(aRID);
    if (aCursor) B->Nav().RecordDeleted(aCursor->View(), aRID, before);
  }

  // The true in GetFieldValue selects the table's own field numbers, so field 0 is ID whatever
  // projection the cursor has.
  int32_t IDOf(TQDBCursor& aCursor) {
    TQDBVariant v;
    aCursor.GetFieldValue(v, 0, true);
    return v.AsInteger();
  }
  // Collects the IDs the view shows, from one end to the other. A backward walk puts each ID at
  // the front of the list, so both directions must give the same list and a test can compare them
  // with one expected order. The cursor ends up past the end it walked towards.
  std::vector<int32_t> Walk(TQDBCursor& aCursor, bool aForward = true) {
    std::vector<int32_t> ids;
    if (aForward)
      aCursor.InternalFirst();
    else
      aCursor.InternalLast();
    while (aCursor.GetRecordBuffer(aForward ? grmNext : grmPrior) == grrOK) {
      if (aForward)
        ids.push_back(IDOf(aCursor));
      else
        ids.insert(ids.begin(), IDOf(aCursor));
    }
    return ids;
  }
  // Moves the cursor onto the record with this ID (by walking).
  void MoveTo(TQDBCursor& aCursor, int32_t aID) {
    // The search follows the cursor's current view, so a record hidden by a filter, range or
    // DISTINCT counts as missing.
    aCursor.InternalFirst();
    while (aCursor.GetRecordBuffer(grmNext) == grrOK)
      if (IDOf(aCursor) == aID) return;
    // FAIL returns from this helper and marks the test as failed, but the calling test goes on,
    // with the cursor past the last record. It also requires the function to return void.
    FAIL() << "no record " << aID;
  }
  // Loads rows without reporting them to a cursor, which suits tables that are filled before a
  // cursor is opened. Insertion order is the physical order the tests expect.
  void Fill(const std::vector<std::tuple<int32_t, std::string, std::optional<int32_t>>>& aRows) {
    for (auto& [id, name, grp] : aRows) Insert(nullptr, id, name, grp);
  }

  std::unique_ptr<TCursorBackend> B;
};

class CursorTest : public TCursorTable, public ::testing::WithParamInterface<std::string> {
protected:
  void SetUp() override { Define(GetParam()); }
};

// Only records of even groups pass.
bool EvenGroup(TQDBCursor& aCursor, const uint8_t* aRecord) {
  TQDBVariant v;
  aCursor.FieldManager().GetFieldValue(aRecord, 2, v);
  return !v.IsNull() && v.AsInteger() % 2 == 0;
}

// A kind of view: physical or index order, with or without a filter (one
// that every record passes, so the records are those of the plain view
// but reached through the record bitmap).
struct TViewKind {
  // An empty name means physical order; Indexed looks at the first character to tell the two
  // apart.
  const char* Index;
  bool Filtered;
};

class CursorViewTest : public TCursorTable,
                       public ::testing::WithParamInterface<std::tuple<std::string, TViewKind>> {
protected:
  void SetUp() override { Define(std::get<0>(GetParam())); }
  const TViewKind& Kind() const { return std::get<1>(GetParam()); }
  bool Indexed() const { return Kind().Index[0] != 0; }
  // The index is chosen before the filter is set. The filter passes every record, so a filtered
  // kind must give the same answers as its plain twin, and a difference points at the bitmap path.
  std::unique_ptr<TQDBTableCursor> NewViewCursor() {
    auto c = NewCursor();
    c->SetIndexName(Kind().Index);
    if (Kind().Filtered) c->SetFilterRecord([](TQDBCursor&, const uint8_t*) { return true; });
    return c;
  }
};

TEST_P(CursorViewTest, AnEmptyTableAnswersEOFInEveryMode) {
  auto c = NewViewCursor();
  // On an empty table both ends coincide, so grmCurrent, grmNext and grmPrior must all report the
  // end from either side.
  for (TQDBGetRecordMode m : {grmCurrent, grmNext, grmPrior}) {
    c->InternalFirst();
    EXPECT_EQ(c->GetRecordBuffer(m), grrEOF) << "mode " << int(m);
    c->InternalLast();
    EXPECT_EQ(c->GetRecordBuffer(m), grrEOF) << "mode " << int(m);
  }
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_EQ(c->GetRecNo(), -1);
  // With no records there is no number to clamp to, so SetRecNo must leave both end flags exactly
  // as InternalLast and the last read set them.
  const TQDBCursorPosition before = c->SavePosition();
  c->SetRecNo(1);
  EXPECT_EQ(c->View().FirstPosition, before.FirstPosition);
  EXPECT_EQ(c->View().LastPosition, before.LastPosition);
}

TEST_P(CursorTest, PhysicalAndIndexOrderBothWays) {
  // Seven records over three pages of three slots; group order differs
  // from insertion order, names tie-break on case.
  Fill({{1, "d", 30}, {2, "B", 10}, {3, "a", 20}, {4, "E", 10}, {5, "c", 40}, {6, "g", 20}, {7, "F", 5}});
  auto c = NewCursor();
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Walk(*c, false), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  // The lower-case name must find BYGRP, so index names are matched without regard to case.
  // Expected order by group: 5 is record 7, 10 is 2 and 4, 20 is 3 and 6, 30 is 1, 40 is 5. Equal
  // groups keep insertion order.
  c->SetIndexName("bygrp");
  EXPECT_EQ(c->IndexID(), B->Nav().FindIndexIDByName("BYGRP"));
  EXPECT_GE(c->IndexID(), 0);
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{7, 2, 4, 3, 6, 1, 5}));
  EXPECT_EQ(Walk(*c, false), (std::vector<int32_t>{7, 2, 4, 3, 6, 1, 5}));
  c->SetIndexName("BYNAME");
  // Without regard to case the names run a, B, c, d, E, F, g, which are records 3, 2, 5, 1, 4, 7,
  // 6. A case-sensitive order by character code would put B, E and F first.
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{3, 2, 5, 1, 4, 7, 6}));
  // An unknown name raises no error here; the cursor is left with index -1, meaning no index.
  c->SetIndexName("NOSUCH");
  EXPECT_EQ(c->IndexID(), -1);
}

// Record numbers follow the view's order; SetRecNo clamps to the count.
TEST_P(CursorViewTest, RecordNumbersFollowTheOrder) {
  Fill({{1, "d", 30}, {2, "B", 10}, {3, "a", 20}, {4, "E", 10}, {5, "c", 40}, {6, "g", 20}, {7, "F", 5}});
  auto c = NewViewCursor();
  const std::vector<int32_t> order = Walk(*c);
  EXPECT_EQ(order, Indexed() ? (std::vector<int32_t>{7, 2, 4, 3, 6, 1, 5}) : (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  for (int64_t n = 1; n <= 7; ++n) {
    c->SetRecNo(n);
    EXPECT_TRUE(c->View().IsOnRecord());
    EXPECT_EQ(IDOf(*c), order[size_t(n - 1)]) << "#" << n;
    EXPECT_EQ(c->GetRecNo(), n);
  }
  // 99 is cut down to 7, the last record, so the next read runs off the end. Past the end there is
  // no record number, hence -1, and grmPrior from there must return to the last record instead of
  // skipping it.
  c->SetRecNo(99);
  EXPECT_EQ(c->GetRecNo(), 7);
  EXPECT_EQ(c->GetRecordBuffer(grmNext), grrEOF);
  EXPECT_TRUE(c->View().LastPosition);
  EXPECT_EQ(c->GetRecNo(), -1);
  EXPECT_EQ(c->GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(IDOf(*c), order.back());
  EXPECT_EQ(c->GetRecordCount(), 7);
}

TEST_P(CursorTest, AFilterThatNothingPassesShowsNoRecord) {
  Fill({{1, "a", 1}, {2, "b", 2}, {3, "c", 3}});
  auto c = NewCursor();
  c->SetFilterRecord([](TQDBCursor&, const uint8_t*) { return false; });
  c->InternalFirst();
  EXPECT_EQ(c->GetRecordBuffer(grmNext), grrEOF);
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_EQ(c->GetRecNo(), -1);
}

TEST_P(CursorTest, TheFilteredViewFollowsRecordsInsertedThroughTheCursor) {
  Fill({{1, "a", 1}, {2, "b", 2}, {3, "c", 3}});
  auto c = NewCursor();
  c->SetFilterRecord(EvenGroup);
  EXPECT_EQ(c->GetRecordCount(), 1);
  // Only record 2 has an even group, so the view starts with one record. The bitmap's table state
  // is noted here to prove below that it moves on even when the inserted record is hidden.
  const int32_t builtFor = c->View().FRecordBitmap.TableState();
  Insert(c.get(), 4, "d", 5);
  // The bitmap followed the change instead of going stale, and the count
  // of the view did not move.
  EXPECT_FALSE(c->View().FRecordBitmap.IsOutdated(B->State()));
  EXPECT_NE(c->View().FRecordBitmap.TableState(), builtFor);
  EXPECT_EQ(c->GetRecordCount(), 1);
  // Group 8 is even, so this record does join the view: the count goes from 1 to 2 and record 5
  // becomes number 2, although it is the fifth record of the table.
  Insert(c.get(), 5, "e", 8);
  EXPECT_EQ(c->GetRecordCount(), 2);
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(Walk(*c, false), (std::vector<int32_t>{2, 5}));
  c->SetRecNo(2);
  EXPECT_EQ(IDOf(*c), 5);
  EXPECT_EQ(c->GetRecNo(), 2);
}

TEST_P(CursorTest, ARecordTheViewHidesReadsAsAnErrorWithCurrent) {
  Fill({{1, "a", 1}, {2, "b", 2}, {3, "c", 3}});
  auto c = NewCursor();
  c->SetFilterRecord(EvenGroup);
  MoveTo(*c, 2);
  // The null cursor matters: the view is not told that record 2 moved to group 3. Reading it again
  // with grmCurrent must find that the filter now rejects it and answer grrError, not the end of
  // the table and not the stale record.
  Update(nullptr, c->CurrentRecordID(), 2, "b", 3);
  EXPECT_EQ(c->GetRecordBuffer(grmCurrent), grrError);
}

TEST_P(CursorTest, AFilterAlongAnIndexAndDroppingIt) {
  Fill({{1, "a", 1}, {2, "b", 3}, {3, "c", 3}, {4, "d", 5}, {5, "e", 8}});
  auto c = NewCursor();
  c->SetFilterRecord(EvenGroup);
  // The index is set after the filter, so the restriction has to survive a change of order. Record
  // 5, with group 8, is the one even group.
  c->SetIndexName("BYNAME");
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{5}));
  c->DeactivateFilters();
  EXPECT_FALSE(c->IsViewRestricted());
  EXPECT_EQ(c->GetRecordCount(), 5);
}

TEST_P(CursorTest, DistinctShowsTheFirstRecordOfEachGroup) {
  Fill({{1, "x", 1}, {2, "y", 1}, {3, "z", 2}});
  auto c = NewCursor();
  c->SetIndexName("BYGRP");
  // The count is the number of leading index columns that make up a group, here GRP alone. Groups
  // 1, 1, 2 therefore shrink to two records, and of the pair with group 1 the one that comes first
  // in the index, record 1, is shown in both directions.
  c->SetDistinctFieldCount(1);
  EXPECT_TRUE(c->IsDistinctApplied());
  EXPECT_EQ(c->GetRecordCount(), 2);
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Walk(*c, false), (std::vector<int32_t>{1, 3}));
  // NULLs form one group of their own, ahead of every value.
  Insert(c.get(), 4, "w", std::nullopt);
  // The two NULL records share one group, so record 4 stands for both and record 5 stays hidden.
  // The view becomes 4, 1, 3, which makes record 3 number 3.
  Insert(c.get(), 5, "v", std::nullopt);
  EXPECT_EQ(Walk(*c), (std::vector<int32_t>{4, 1, 3}));
  c->SetRecNo(3);
  EXPECT_EQ(IDOf(*c), 3);
  EXPECT_EQ(c->GetRecNo(), 3);
}

TEST_P(CursorTest, FindKeyWithEveryCondition) {
  Fill({{1, "a", 10}, {2, "b", 20}, {3, "c", 20}, {4, "d", 30}});
  auto c = NewCursor();
  // A key search needs an index; in physical order it raises 20258.
  EXPECT_EQ(CodeOf([&] { c->FindKey(scEqual); }), 20258);
  c->SetIndexName("BYGRP");

  struct Case {
    TQDBSearchCondition Cond;
    int32_t Key;
    int32_t Expected;  // ID found, 0 = none
  };
  // A match is the first entry in index order that satisfies the condition, not the nearest one.
  // With groups 10, 20, 20, 30, key 20 gives record 2 for equal, 4 for greater and 1 for lower.
  // scNone accepts whatever entry comes first.
  const Case cases[] = {
      {scEqual, 20, 2},       {scEqual, 25, 0},        {scEqual, 5, 0},         {scGreater, 20, 4},
      {scGreater, 30, 0},     {scGreaterEqual, 20, 2}, {scGreaterEqual, 31, 0}, {scGreaterEqual, 0, 1},
      {scLower, 20, 1},       {scLower, 10, 0},        {scLowerEqual, 10, 1},   {scLowerEqual, 9, 0},
      {scNone, 0, 1},
  };
  for (const Case& k : cases) {
    // Each case starts on record 3, which gives a failed search a known position to leave
    // untouched. Record 3 is not an expected result in the table above, so a search that found
    // nothing but claimed success would show up.
    MoveTo(*c, 3);
    const TQDBPageItemID before = c->CurrentRecordID();
    c->InternalInitKeyBuffer(c->KeyBuffer());
    TQDBVariant v;
    v.SetAsInteger(k.Key);
    c->FieldManager().SetFieldValue(c->KeyBuffer(), 2, v);
    c->SetKeyFieldCount(1);
    const bool found = c->FindKey(k.Cond);
    EXPECT_EQ(found, k.Expected != 0) << int(k.Cond) << " " << k.Key;
    if (found) {
      EXPECT_EQ(IDOf(*c), k.Expected) << int(k.Cond) << " " << k.Key;
      EXPECT_FALSE(c->View().FirstPosition || c->View().LastPosition);
    } else {
      EXPECT_EQ(c->CurrentRecordID(), before);
      EXPECT_EQ(IDOf(*c), 3);
    }
  }

  // In a restricted view the first match the view shows is taken.
  c->SetFilterRecord([&](TQDBCursor& aC, const uint8_t* aRec) {
    TQDBVariant v;
    aC.FieldManager().GetFieldValue(aRec, 0, v);
    return v.AsInteger() != 2;
  });
  TQDBVariant v;
  v.SetAsInteger(20);
  // The filter hides record 2, the first entry with group 20, so the search has to go on to record
  // 3. That is number 2 in the visible order 1, 3, 4. The key field count of 1 from the loop still
  // applies.
  c->FieldManager().SetFieldValue(c->KeyBuffer(), 2, v);
  ASSERT_TRUE(c->FindKey(scEqual));
  EXPECT_EQ(IDOf(*c), 3);
  EXPECT_EQ(c->GetRecNo(), 2);
}

TEST_P(CursorTest, FindKeyOnACutKeyPartGivesTheRecordWhoseFullValueMatches) {
  // NAME keeps only 4 characters in the index: the search decides between
  // the equal short keys on full values, and the record it settles on is
  // the one the cursor must then hold.
  auto b = MakeBackend(GetParam());
  TQDBFieldDefs defs;
  defs.Add("ID", aftInteger);
  defs.Add("NAME", aftString, 20);
  defs.Add("GRP", aftInteger);
  defs.RecalcFieldOffsets();
  // The final 4 is the number of characters of NAME kept in the index. All five names begin with
  // "abcd", so their index keys are identical and the index alone cannot tell them apart.
  b->Define(defs, {{"BYGRPNAME", {{"GRP"}, {"NAME", false, false, 4}}}});
  auto rec = [&](int32_t aID, const std::string& aName) {
    auto r = b->NewRecord();
    TQDBVariant v, n, g;
    v.SetAsInteger(aID);
    n.SetAsAnsiString(aName);
    g.SetAsInteger(7);
    b->Fields().SetFieldValue(r.data(), 0, v);
    b->Fields().SetFieldValue(r.data(), 1, n);
    b->Fields().SetFieldValue(r.data(), 2, g);
    return r;
  };
  for (auto& [id, name] : std::vector<std::pair<int32_t, std::string>>{
           {1, "abcdefZ"}, {2, "abcdefX"}, {3, "abcd"}, {4, "abcdefY"}, {5, "abcdefXY"}}) {
    auto r = rec(id, name);
    b->Add(r.data());
  }
  TQDBTableCursor c;
  c.Open(&b->Nav(), b->Defs());
  c.SetSession(&gTestSession);
  c.SetIndexName("BYGRPNAME");
  struct Case {
    TQDBSearchCondition Cond;
    const char* Name;
    int32_t Expected;  // ID found, 0 = none
  };
  // Among entries with equal short keys the smallest full value that fits is expected. Greater
  // than "abcdefXY" holds for records 1 (Z) and 4 (Y), and 4 is wanted although 1 was inserted
  // first. "abcdefXa" leads to "abcdefXY", which works only if a sorts before Y, unlike their
  // character codes. "abcz" already differs within the four kept characters.
  const Case cases[] = {{scEqual, "abcdefY", 4},        {scEqual, "abcdefX", 2}, {scEqual, "abcdefXY", 5},
                        {scEqual, "abcd", 3},           {scEqual, "abcdefW", 0}, {scGreaterEqual, "abcdefXa", 5},
                        {scGreater, "abcdefXY", 4},     {scEqual, "abcz", 0}};
  for (const Case& k : cases) {
    // Puts the cursor on a real record first, so that a failed search has a position it must keep.
    c.InternalFirst();
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    const TQDBPageItemID before = c.CurrentRecordID();
    c.InternalInitKeyBuffer(c.KeyBuffer());
    TQDBVariant g, n;
    g.SetAsInteger(7);
    n.SetAsAnsiString(k.Name);
    c.FieldManager().SetFieldValue(c.KeyBuffer(), 2, g);
    c.FieldManager().SetFieldValue(c.KeyBuffer(), 1, n);
    c.SetKeyFieldCount(2);
    const bool found = c.FindKey(k.Cond);
    ASSERT_EQ(found, k.Expected != 0) << k.Name;
    TQDBVariant id, name;
    c.GetFieldValue(id, 0, true);
    c.GetFieldValue(name, 1, true);
    if (found) {
      EXPECT_EQ(id.AsInteger(), k.Expected) << k.Name;
      // The buffer is the stored record, not a copy of the key.
      TQDBNavigationInfo info;
      info.RecordID = c.CurrentRecordID();
      auto stored = b->NewRecord();
      info.RecordBuffer = stored.data();
      // Reads the record again by its ID, past the cursor, and compares all its bytes. Comparing
      // ID and NAME alone would not show that other parts of the buffer came from the key.
      b->Nav().GetPhysicalRecord(1, info);
      ASSERT_EQ(info.GetRecordResult, grrOK);
      EXPECT_EQ(std::memcmp(stored.data(), c.CurrentRecordBuffer(), stored.size()), 0) << k.Name;
    } else {
      EXPECT_EQ(c.CurrentRecordID(), before) << k.Name;
    }
  }
}

TEST_P(CursorTest, LocateByConditionAndRestoreWhenNotFound) {
  Fill({{1, "a", 10}, {2, "b", 20}, {3, "c", 30}});
  auto c = NewCursor();
  // A missing condition is refused with 10272 before the cursor is moved.
  EXPECT_EQ(CodeOf([&] { c->LocateByCondition(nullptr); }), 10272);
  MoveTo(*c, 1);
  TCallbackCondition grp30([&](const uint8_t* r) {
    TQDBVariant v;
    B->Fields().GetFieldValue(r, 2, v);
    return v.AsInteger() == 30;
  });
  EXPECT_TRUE(c->LocateByCondition(&grp30));
  EXPECT_EQ(IDOf(*c), 3);
  TCallbackCondition none([](const uint8_t*) { return false; });
  // A search without a match visits the whole table, yet the cursor must be back on record 3. The
  // grmPrior below shows that the underlying position came back too and not just the buffer: it
  // must give record 2.
  EXPECT_FALSE(c->LocateByCondition(&none));
  EXPECT_EQ(IDOf(*c), 3);
  EXPECT_EQ(c->GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(IDOf(*c), 2);
}

// A second cursor on the same table changes records under the first one;
// the first continues from where the change leaves its record, in every

// A second cursor on the same table changes records under the first one;
// the first continues from where the change leaves its record, in every
// kind of view. Each step starts from the table the steps before it leave.
class CursorChangedByAnotherTest : public CursorViewTest {
protected:
  void SetUp() override {
    // The base set-up defines the table, which Fill and both cursors need, so it runs first. Other
    // has no filter and shares the order of A.
    CursorViewTest::SetUp();
    Fill({{1, "a", 10}, {2, "b", 20}, {3, "c", 30}, {4, "d", 40}, {5, "e", 50}});
    A = NewViewCursor();
    Other = NewCursor();
    Other->SetIndexName(Kind().Index);
  }
  // On a new page, in group 35: after record 3 in both orders.
  void InsertSix() { Insert(Other.get(), 6, "f", 35); }
  // A is used to find the records, while the deletions are reported to the view of Other. A is
  // therefore never told and has to recover when it is moved again.
  void DeleteThreeAndFour() {
    MoveTo(*A, 3);
    Delete(Other.get(), A->CurrentRecordID());
    MoveTo(*A, 4);
    Delete(Other.get(), A->CurrentRecordID());
  }

  // As members of the derived fixture both cursors are destroyed before the backend in the base
  // fixture, on which they were opened.
  std::unique_ptr<TQDBTableCursor> A, Other;
};

TEST_P(CursorChangedByAnotherTest, ARecordInsertedAheadIsSeen) {
  MoveTo(*A, 3);
  EXPECT_EQ(A->GetRecNo(), 3);
  // The insertion is reported to Other alone, so A must notice it. Group 35 lies between 30 and
  // 40, which makes record 6 the next one along the index; in physical order record 4 still
  // follows.
  InsertSix();
  ASSERT_EQ(A->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(IDOf(*A), Indexed() ? 6 : 4);
  EXPECT_EQ(A->GetRecordCount(), 6);
}

TEST_P(CursorChangedByAnotherTest, AfterTheCurrentRecordIsDeletedNextAndPriorAreItsNeighbours) {
  InsertSix();
  MoveTo(*A, 3);
  // The index order was 1, 2, 3, 6, 4, 5. With 3 gone, next must give 6 along the index and 4
  // physically, without skipping a record. Once 4 is deleted as well, prior gives 6 along the
  // index, and physically 2, because 3 no longer exists. Six records less two leaves four.
  Delete(Other.get(), A->CurrentRecordID());
  ASSERT_EQ(A->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(IDOf(*A), Indexed() ? 6 : 4);
  MoveTo(*A, 4);
  Delete(Other.get(), A->CurrentRecordID());
  ASSERT_EQ(A->GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(IDOf(*A), Indexed() ? 6 : 2);
  EXPECT_EQ(A->GetRecordCount(), 4);
  EXPECT_EQ(A->GetRecordBuffer(grmCurrent), grrOK);
}

// An update that moves the current record to the end of the index: the
// cursor follows the stored record, so next is past the end there.
TEST_P(CursorChangedByAnotherTest, AnUpdateTakesTheCurrentRecordAlong) {
  InsertSix();
  DeleteThreeAndFour();
  MoveTo(*A, 2);
  // Group 20 becomes 99, so along the index record 2 moves from second place to last: 1, 6, 5, 2.
  // In physical order the record stays where it is and record 5 still follows it.
  Update(Other.get(), A->CurrentRecordID(), 2, "b", 99);
  if (Indexed()) {
    EXPECT_EQ(A->GetRecordBuffer(grmNext), grrEOF);
    EXPECT_EQ(A->GetRecordBuffer(grmPrior), grrOK);
    EXPECT_EQ(IDOf(*A), 2);
    EXPECT_EQ(A->GetRecNo(), 4);
    EXPECT_EQ(Walk(*A), (std::vector<int32_t>{1, 6, 5, 2}));
  } else {
    ASSERT_EQ(A->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(IDOf(*A), 5);
    EXPECT_EQ(Walk(*A), (std::vector<int32_t>{1, 2, 5, 6}));
  }
}

const TViewKind kViewKinds[] = {{"", false}, {"", true}, {"BYGRP", false}, {"BYGRP", true}};

// googletest needs unique names made of letters, digits and underscores, so the empty index name
// is spelled out as Physical. An example is MemoryBYGRPFiltered.
std::string ViewTestName(const ::testing::TestParamInfo<std::tuple<std::string, TViewKind>>& aInfo) {
  const TViewKind& k = std::get<1>(aInfo.param);
  return std::get<0>(aInfo.param) + (k.Index[0] ? k.Index : "Physical") + (k.Filtered ? "Filtered" : "");
}

INSTANTIATE_TEST_SUITE_P(Views, CursorViewTest,
                         ::testing::Combine(::testing::Values("Memory", "Disk", "MemTable"), ::testing::ValuesIn(kViewKinds)),
                         ViewTestName);
// A derived fixture is a test suite of its own and does not inherit the instantiation above. The
// tests of CursorViewTest are not run again through it.
INSTANTIATE_TEST_SUITE_P(Views, CursorChangedByAnotherTest,
                         ::testing::Combine(::testing::Values("Memory", "Disk", "MemTable"), ::testing::ValuesIn(kViewKinds)),
                         ViewTestName);

// Ranges and DISTINCT over a key of every kind: five distinct values (two
// for logicals), each stored twice, in ascending and descending columns.
struct KeyKind {
  const char* Name;
  TQDBAdvancedFieldType Type;
  int32_t Size;
  // The number of distinct values KeyValue may be asked for, numbered from 0. It must share no
  // factor with 3, or the scrambled insertion order in KeyKindTest would miss some values.
  int Values;
};

// Gives value number aI of a kind. Values must grow strictly with aI for every type, because
// RankOf and the expected lists treat the number as the sort position.
TQDBVariant KeyValue(const KeyKind& aKind, int aI) {
  TQDBVariant v;
  const TQDBBaseFieldType base = QDBAdvancedToBaseFieldType(aKind.Type);
  switch (base) {
    case bftChar:
    case bftVarchar:
      v.SetAsAnsiString(std::string("k") + char('a' + aI) + "z");
      break;
    case bftWideChar:
    case bftWideVarchar:
      v.SetAsWideString(std::u16string(u"\u0416") + char16_t(u'a' + aI));
      break;
    case bftDate:
      v.SetAsQDBDate(738000 + aI);
      break;
    case bftTime:
      v.SetAsQDBTime(1000 * aI + 1);
      break;
    case bftDateTime:
      // Pairs of values share a date and differ in time, so both parts take part in the order.
      // Numbers 0 to 4 give day offsets 0, 0, 1, 1, 2 with times 1, 1001, 1, 1001, 1.
      v.SetAsQDBDateTime({738000 + aI / 2, 1000 * (aI % 2) + 1});
      break;
    case bftLogical:
      v.SetAsBoolean(aI != 0);
      break;
    case bftBytes:
    case bftVarBytes:
      v.SetAsBytes(std::string(1, char(0x80 + aI)) + "\x01");
      break;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      // Numbers 0 to 4 give -1.5, -0.75, 0, 0.75 and 1.5, so the order is checked across zero.
      v.SetAsDouble(-1.5 + aI * 0.75);
      break;
    default:
      // Gives 1, 8, 15, 22 and 29, small enough for the narrowest integer type in the list.
      v.SetAsInteger(aI * 7 + 1);
      break;
  }
  return v;
}


// The table holds each value twice in a scrambled physical order; the
// cursor runs along the key's index, ascending or descending.
class KeyKindTest : public ::testing::TestWithParam<std::tuple<KeyKind, std::string, bool>> {
protected:
  void SetUp() override {
    FKind = std::get<0>(GetParam());
    FDescending = std::get<2>(GetParam());
    FBackend = MakeBackend(std::get<1>(GetParam()));
    TQDBFieldDefs defs;
    defs.Add("K", FKind.Type, FKind.Size);
    defs.Add("N", aftInteger);
    defs.RecalcFieldOffsets();
    FBackend->Define(defs, {{"BYK", {{"K", FDescending, false}}}});
    // Insert in a scrambled order so that physical and index order differ.
    std::vector<int> order;
    for (int round = 0; round < 2; ++round)
      for (int i = FKind.Values - 1; i >= 0; --i) order.push_back((i * 3 + round) % FKind.Values);
    int n = 0;
    for (int i : order) {
      auto r = FBackend->NewRecord();
      FBackend->Fields().SetFieldValue(r.data(), 0, KeyValue(FKind, i));
      TQDBVariant nv;
      // N carries the value number in the hundreds and a running number below it. At most ten rows
      // are stored, so dividing by 100 gives the value number back, whatever the key type: 307 is
      // value 3.
      nv.SetAsInteger(i * 100 + n++);
      FBackend->Fields().SetFieldValue(r.data(), 1, nv);
      FBackend->Add(r.data());
    }
    C.Open(&FBackend->Nav(), FBackend->Defs());
    C.SetSession(&gTestSession);
    C.SetIndexName("BYK");
    // Index order of the value numbers, each value twice.
    for (int i = 0; i < FKind.Values; ++i) FAll.insert(FAll.end(), {i, i});
    if (FDescending) std::reverse(FAll.begin(), FAll.end());
  }

  // The value numbers of the view's records, in its order.
  std::vector<int> ValueIndexes() {
    std::vector<int> seen;
    C.InternalFirst();
    while (C.GetRecordBuffer(grmNext) == grrOK) {
      TQDBVariant v;
      C.GetFieldValue(v, 1, true);
      seen.push_back(v.AsInteger() / 100);
    }
    return seen;
  }
  // Builds a range bound with the key field filled in. The caller owns the buffer.
  TQDBMemPtr Key(int i) {
    auto b = C.AllocateKeyRecordBuffer();
    C.FieldManager().SetFieldValue(b.get(), 0, KeyValue(FKind, i));
    return b;
  }
  // The place of value v in index order.
  int RankOf(int v) const { return FDescending ? FKind.Values - 1 - v : v; }
  // The values next to either end of index order, bounds of a range that
  // leaves out the first and the last value.
  int Lo1() const { return FDescending ? FKind.Values - 2 : 1; }
  int Hi1() const { return FDescending ? 1 : FKind.Values - 2; }

  KeyKind FKind{};
  bool FDescending = false;
  std::unique_ptr<TCursorBackend> FBackend;
  // Declared after FBackend so that it is destroyed first, as it was opened on a pointer into the
  // backend.
  TQDBTableCursor C;
  std::vector<int> FAll;
};

TEST_P(KeyKindTest, IndexOrderAndRangesWithEitherEndExclusiveOrOpen) {
  EXPECT_EQ(ValueIndexes(), FAll);
  // A range from the second value to the last but one in index order,
  // inclusive and exclusive at either end.
  auto s = Key(Lo1()), e = Key(Hi1());
  // With five values the ranks are 1 and 3, so excluding both ends leaves value 2 twice. With two
  // values the ranks are 1 and 0: the start lies behind the end, and the range must come out
  // empty, not fail.
  const int rs = RankOf(Lo1()), re = RankOf(Hi1());
  for (int excl = 0; excl < 4; ++excl) {
    // Bit 0 excludes the start and bit 1 the end, so the four passes cover each combination.
    const bool se = excl & 1, ee = excl & 2;
    C.ApplyRange(s.get(), e.get(), 1, 1, se, ee);
    std::vector<int> expected;
    for (int v : FAll) {
      const int rank = RankOf(v);
      if (rank < rs || rank > re || (se && rank == rs) || (ee && rank == re)) continue;
      expected.push_back(v);
    }
    EXPECT_EQ(ValueIndexes(), expected) << "exclusive " << excl;
    EXPECT_EQ(C.GetRecordCount(), int64_t(expected.size()));
  }
  // Open ends.
  C.ApplyRange(s.get(), nullptr, 1, 0, false, false);
  EXPECT_EQ(C.GetRecordCount(), int64_t(FAll.size()) - 2);
  // The end is exclusive, so the last two values drop out, two records each: 6 of 10 are left. For
  // logicals the same sum gives 4 - 4 = 0.
  C.ApplyRange(nullptr, e.get(), 0, 1, false, true);
  EXPECT_EQ(C.GetRecordCount(), int64_t(FAll.size()) - 4);
  C.ResetRange();
  EXPECT_EQ(C.GetRecordCount(), int64_t(FAll.size()));
}

// The first entry in index order whose key stands in the condition's
// relation to the key (by index-order rank).
TEST_P(KeyKindTest, FindKeyWithEveryCondition) {
  for (TQDBSearchCondition cond : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
    // Tries the first, middle and last value, so that for one end nothing is lower and for the
    // other nothing is greater. For logicals the middle is also the last.
    for (int k : {0, FKind.Values / 2, FKind.Values - 1}) {
      int expected = -1;
      // Works out the answer by a plain scan in index order, independent of the search. Lower than
      // the middle value therefore expects the first entry of the index, not the neighbour just
      // before the key.
      for (int v : FAll) {
        const int a = RankOf(v), b = RankOf(k);
        const bool holds = cond == scEqual          ? a == b
                           : cond == scLower        ? a < b
                           : cond == scGreater      ? a > b
                           : cond == scLowerEqual   ? a <= b
                                                    : a >= b;
        if (holds) {
          expected = v;
          break;
        }
      }
      C.InternalFirst();
      C.FieldManager().SetFieldValue(C.KeyBuffer(), 0, KeyValue(FKind, k));
      C.SetKeyFieldCount(1);
      const bool found = C.FindKey(cond);
      EXPECT_EQ(found, expected >= 0) << "condition " << int(cond) << " key " << k;
      if (found && expected >= 0) {
        TQDBVariant v;
        C.GetFieldValue(v, 1, true);
        EXPECT_EQ(v.AsInteger() / 100, expected) << "condition " << int(cond) << " key " << k;
      }
    }
  }
}

// DISTINCT: one record per value, alone and inside a range.
TEST_P(KeyKindTest, DistinctAloneAndInsideARange) {
  C.SetDistinctFieldCount(1);
  std::vector<int> distinct;
  // FAll holds each value as a neighbouring pair, so every second element gives one entry per
  // value.
  for (size_t i = 0; i < FAll.size(); i += 2) distinct.push_back(FAll[i]);
  EXPECT_EQ(ValueIndexes(), distinct);
  EXPECT_EQ(C.GetRecordCount(), FKind.Values);
  auto s = Key(Lo1());
  // The range drops the first value and DISTINCT still folds the pairs, so five values leave four
  // records. The DISTINCT setting must survive ApplyRange.
  C.ApplyRange(s.get(), nullptr, 1, 0, false, false);
  EXPECT_EQ(C.GetRecordCount(), FKind.Values - 1);
}

// 21 kinds, 4 backends and 2 directions make 168 runs of each KeyKindTest test. Kinds without a
// length pass size 0, and Boolean passes 2 values.
INSTANTIATE_TEST_SUITE_P(
    EveryKeyType, KeyKindTest,
    ::testing::Combine(::testing::Values(KeyKind{"Shortint", aftShortint, 0, 5}, KeyKind{"Smallint", aftSmallint, 0, 5},
                                         KeyKind{"Integer", aftInteger, 0, 5}, KeyKind{"Largeint", aftLargeint, 0, 5},
                                         KeyKind{"Byte", aftByte, 0, 5}, KeyKind{"Word", aftWord, 0, 5},
                                         KeyKind{"Cardinal", aftCardinal, 0, 5}, KeyKind{"Single", aftSingle, 0, 5},
                                         KeyKind{"Double", aftDouble, 0, 5}, KeyKind{"Extended", aftExtended, 0, 5},
                                         KeyKind{"Currency", aftCurrency, 0, 5}, KeyKind{"Boolean", aftBoolean, 0, 2},
                                         KeyKind{"Date", aftDate, 0, 5}, KeyKind{"Time", aftTime, 0, 5},
                                         KeyKind{"DateTime", aftDateTime, 0, 5}, KeyKind{"Char", aftChar, 5, 5},
                                         KeyKind{"String", aftString, 10, 5}, KeyKind{"WideChar", aftWideChar, 4, 5},
                                         KeyKind{"WideString", aftWideString, 10, 5}, KeyKind{"Bytes", aftBytes, 4, 5},
                                         KeyKind{"VarBytes", aftVarBytes, 4, 5}),
                       ::testing::Values("Memory", "Disk", "MemTable", "TempTable"), ::testing::Bool()),
    [](const auto& aInfo) {
      return std::string(std::get<0>(aInfo.param).Name) + std::get<1>(aInfo.param) +
             (std::get<2>(aInfo.param) ? "Desc" : "Asc");
    });

// Tests of this suite that are defined further down are covered as well, since googletest pairs
// tests and parameters when the program starts.
INSTANTIATE_TEST_SUITE_P(Tables, CursorTest, ::testing::Values("Memory", "Disk", "MemTable"),
                         [](const auto& aInfo) { return aInfo.param; });

TEST_P(CursorTest, ANullSetThroughSetFieldValueReadsBackNull) {
  Fill({{7, "seven", 70}});
  auto c = NewCursor();
  ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
  // NULL reads back NULL whatever the slot holds.
  TQDBVariant null(bftSignedInt32);
  c->SetFieldValue(null, 2, true);
  TQDBVariant v;
  c->GetFieldValue(v, 2, true);
  EXPECT_TRUE(v.IsNull());
  uint8_t raw[4];
  // For a NULL field GetFieldData answers false, so the result has to be tested before the raw
  // bytes are used.
  EXPECT_FALSE(c->GetFieldData(2, raw, c->CurrentRecordBuffer()));
}

TEST_P(CursorTest, AProjectionNamesItsFieldsAndReachesTheTableFields) {
  Fill({{7, "seven", 70}});
  auto c = NewCursor();
  ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
  // The second list holds the new names and must be as long as the first; an empty one keeps the
  // field's own name. Field names match without regard to case, and a repeated new name gets a
  // suffix, so the second X becomes X_1.
  c->ApplyProjection({"GRP", "id", "ID"}, {"", "X", "X"});
  ASSERT_EQ(c->VisibleFieldDefs().Count(), 3);
  EXPECT_EQ(c->VisibleFieldDefs()[0].Name(), "GRP");
  EXPECT_EQ(c->VisibleFieldDefs()[1].Name(), "X");
  EXPECT_EQ(c->VisibleFieldDefs()[2].Name(), "X_1");
  EXPECT_EQ(c->VisibleFieldDefs()[2].FieldNoReference, 0);
  TQDBVariant v;
  // False selects the numbers of the projection: visible field 2 refers to table field 0, which is
  // ID. The write through visible field 1 reaches that same table field, so reading table field 0
  // then gives 9.
  c->GetFieldValue(v, 2, false);
  EXPECT_EQ(v.AsInteger(), 7);
  TQDBVariant nine;
  nine.SetAsInteger(9);
  c->SetFieldValue(nine, 1, false);
  c->GetFieldValue(v, 0, true);
  EXPECT_EQ(v.AsInteger(), 9);
}

TEST_P(CursorTest, FieldAccessProjectionAndRenameErrors) {
  Fill({{7, "seven", 70}});
  auto c = NewCursor();
  ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
  TQDBVariant v;
  uint8_t raw[4];
  struct Err {
    std::function<void()> Call;
    int32_t Code;
  };
  // Field 3 is the first number out of range, as the table has three fields. Reads, writes and raw
  // access have codes of their own, and for GetFieldValue and SetFieldValue the code also depends
  // on whether table or projection numbers are used. Renaming ID to "name" collides with NAME
  // despite the different case.
  const Err errors[] = {
      {[&] { c->GetFieldValue(v, 3, true); }, 20191},
      {[&] { c->GetFieldValue(v, 3, false); }, 10317},
      {[&] { c->SetFieldValue(v, -1, true); }, 20192},
      {[&] { c->SetFieldValue(v, 3, false); }, 20193},
      {[&] { c->GetFieldData(3, raw, c->CurrentRecordBuffer()); }, 10005},
      {[&] { c->SetFieldData(3, raw, c->CurrentRecordBuffer()); }, 10006},
      {[&] { c->ApplyProjection({"ID"}, {}); }, 10321},
      {[&] { c->ApplyProjection({}, {}); }, 10322},
      {[&] { c->ApplyProjection({"NOPE"}, {""}); }, 10323},
      {[&] { c->RenameField("NOPE", "Z"); }, 30345},
      {[&] { c->RenameField("ID", "name"); }, 30346},
      {[&] { c->InternalPost(true); }, 30339},
  };
  for (const Err& e : errors) EXPECT_EQ(CodeOf(e.Call), e.Code);
  EXPECT_EQ(QDBTest::MessageOf([&] { c->GetFieldValue(v, 5, true); }),
            "Invalid field number - FieldNo = 5, FieldCount = 3 - Native error: 20191");
  c->RenameField("id", "Ident");
  EXPECT_EQ(c->FieldDefs().IndexOf("IDENT"), 0);
}

TEST_P(CursorTest, SavedPositionsComeBack) {
  Fill({{1, "a", 2}, {2, "b", 1}});
  auto c = NewCursor();
  c->GetRecordBuffer(grmNext);
  const TQDBCursorPosition p = c->SavePosition();
  // The first call reaches record 2 and the second runs past the end, so the restore has to bring
  // back both the record and the end flag.
  c->GetRecordBuffer(grmNext);
  c->GetRecordBuffer(grmNext);
  EXPECT_TRUE(c->View().LastPosition);
  c->RestorePosition(p);
  EXPECT_FALSE(c->View().LastPosition);
  EXPECT_EQ(c->GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(IDOf(*c), 1);
  const TQDBPageItemID second = B->Nav().GetRecordIDByPhysicalRecNo(1, 2);
  // The result is -1 when the first record comes earlier in the current order, 1 when it comes
  // later, and 0 for the same record. Record 1 is stored first but has group 2, so the sign turns
  // once the order is by group.
  EXPECT_EQ(c->CompareRecordsOrder(c->CurrentRecordID(), second), -1);
  // Along an index the order is the index's: group 1 comes first.
  c->SetIndexName("BYGRP");
  EXPECT_EQ(c->CompareRecordsOrder(c->CurrentRecordID(), second), 1);
  EXPECT_EQ(c->CompareRecordsOrder(second, second), 0);
}

TEST_P(CursorTest, TableCheckThroughCursorsFindsIndexesThatDisagreeWithTheRecords) {
  for (int32_t i = 1; i <= 12; ++i) Insert(nullptr, i, std::string(1, char('a' + i % 5)), i % 4);
  EXPECT_TRUE(QDBCheckTableThroughCursors(B->Nav(), B->Defs(), &gTestSession).empty());
  // The damage below changes the index store and the record store separately, which is done
  // through the disk backend's own objects. For the other backends the test ends after the check
  // of an undamaged table.
  auto* disk = dynamic_cast<TDiskBackend*>(B.get());
  if (!disk) return;

  // An index that lost the entry of a record.
  const TQDBPageItemID victim = B->Nav().GetRecordIDByPhysicalRecNo(1, 5);
  std::vector<uint8_t> rec(disk->Defs().GetMemoryRecordBufferSize());
  TQDBNavigationInfo read;
  read.RecordID = victim;
  read.RecordBuffer = rec.data();
  // The record's bytes are fetched first because the index deletion takes the record as well as
  // its ID.
  B->Nav().GetPhysicalRecord(1, read);
  ASSERT_EQ(read.GetRecordResult, grrOK);
  disk->Indexes().OpenIndex(B->Nav().FindIndexIDByName("BYGRP")).DeleteRecord(1, rec.data(), victim);
  auto issues = QDBCheckTableThroughCursors(B->Nav(), B->Defs(), &gTestSession);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Object, "BYGRP");
  EXPECT_EQ(issues[0].Message, "the index holds 11 records, the table 12");

  // Indexes that name a record the table no longer has.
  ASSERT_TRUE(disk->Records().DeleteRecord(1, B->Nav().GetRecordIDByPhysicalRecNo(1, 2)));
  issues = QDBCheckTableThroughCursors(B->Nav(), B->Defs(), &gTestSession);
  std::set<std::string> objects;
  for (auto& i : issues) objects.insert(i.Object);
  EXPECT_EQ(objects, (std::set<std::string>{"BYGRP", "BYNAME", "BYID"}));
  for (auto& i : issues)
    if (i.Object == "BYNAME") {
      EXPECT_NE(i.Message.find("20170"), std::string::npos) << i.Message;
    }
}

// How a scan is chosen from its conditions.
TEST(ChooseScan, RulesInOrder) {
  // Index numbers 1 to 4 are what the conditions refer to. Index 3 covers two columns, and field
  // 4, under index 4, is the one isAutoinc answers true for.
  TQDBCursorIndexInfo uniqueId{1, "U", {{0}}, true, false, false, 10};
  TQDBCursorIndexInfo plainA{2, "A", {{1}}, false, false, false, 10};
  TQDBCursorIndexInfo plainB{3, "B", {{2}, {3}}, false, false, false, 10};
  TQDBCursorIndexInfo autoinc{4, "AI", {{4}}, false, false, false, 10};
  const std::vector<const TQDBCursorIndexInfo*> indexes{&uniqueId, &plainA, &plainB, &autoinc};
  auto isAutoinc = [](int32_t f) { return f == 4; };
  auto cond = [](int32_t aIndexID, TQDBSearchCondition c, bool fromExpr = false) {
    TQDBScanSearchCondition s;
    s.IndexID = aIndexID;
    s.Condition = c;
    s.CreatedFromExpression = fromExpr;
    return s;
  };
  TQDBScanFigures f;
  f.RecordCount = 100000;
  f.ApproxCurrentRecNo = 50000;
  f.DiskRecordSize = 200;
  f.PageDataSize = 4056;
  // Equalities and ranges of two bounds hold 10 records, single bounds
  // 1000, except on index 3 where they are wide.
  auto approx = [](const TQDBScanSearchCondition* a, const TQDBScanSearchCondition* b) -> int64_t {
    if (b || a->Condition == scEqual) return 10;
    return a->IndexID == 3 ? 90000 : 1000;
  };

  struct Case {
    const char* Name;
    std::vector<TQDBScanSearchCondition> Conds;
    int32_t CurrentIndex;
    int32_t ExpectedIndex;
    // Positions in Conds of the conditions the scan uses; empty for a full scan, whose index is -1
    // in these cases.
    std::vector<int32_t> ExpectedConds;
  };
  // The same wide condition on index 3 appears twice: it is taken when index 3 is already current,
  // but with no current index its 90000 records of 100000 lose to the full scan. Two bounds on
  // index 2 together hold 10 records against 1000 for one, so both positions are expected.
  const std::vector<Case> cases = {
      {"equality on a unique index wins", {cond(2, scGreater), cond(1, scEqual)}, 2, 1, {1}},
      {"equality on an autoincrement column", {cond(2, scEqual), cond(4, scEqual)}, -1, 4, {1}},
      {"equality on a two-column index is no shortcut", {cond(3, scEqual)}, -1, 3, {0}},
      {"the only index condition on the current index", {cond(3, scGreater)}, 3, 3, {0}},
      {"a range beats a single bound", {cond(2, scGreater), cond(2, scLower)}, -1, 2, {0, 1}},
      {"the cheaper of two conditions", {cond(3, scGreater), cond(2, scGreater, true)}, -1, 2, {1}},
      {"a wide condition loses to the full scan", {cond(3, scGreater)}, -1, -1, {}},
      {"nothing but expressions: full scan", {}, -1, -1, {}},
  };
  for (const Case& k : cases) {
    f.CurrentIndexID = k.CurrentIndex;
    const TQDBScanChoice choice = QDBChooseScan(k.Conds, indexes, isAutoinc, approx, f);
    EXPECT_EQ(choice.IndexID, k.ExpectedIndex) << k.Name;
    EXPECT_EQ(choice.ConditionNumbers, k.ExpectedConds) << k.Name;
  }
  // With the current index the full scan costs only its entries: a range of
  // 1000 records read through another index loses to it when few remain.
  f.CurrentIndexID = 2;
  // The position is 99990 of 100000, which leaves 10 entries to read, while each condition is put
  // at 1000 records.
  f.ApproxCurrentRecNo = f.RecordCount - 10;
  const TQDBScanChoice choice = QDBChooseScan({cond(3, scEqual), cond(2, scEqual, true)}, indexes, isAutoinc,
                                              [](auto*, auto*) -> int64_t { return 1000; }, f);
  EXPECT_EQ(choice.IndexID, -1);
}

}  // namespace
