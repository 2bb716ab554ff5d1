// Reads from index entries alone: a cursor told that its client needs only
// fields of the current index's key steps along the index without reading
// records, and must show exactly what reading the records shows, for every
// kind of key column (integers, descending, case-insensitive texts, wide
// texts kept in part, dates, NULLs), after changes inside a transaction and
// after another connection's commit in multi-user mode. Editing after such
// a step works on the whole record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BTreeTestUtil.h"
#include "QDBCursorLocal.h"
#include "QDBTestSupport.h"

namespace {

using TSession = TConnectedSessionContext;

enum : int32_t { fID, fNum, fBig, fTitle, fWide, fDay, fNote, fBody };

// One connection to the file: its database data, session and table.
struct TConnection {
  std::unique_ptr<TQDBDiskDatabaseData> Data;
  TQDBDatabaseSession Session;
  std::unique_ptr<TSession> Context;
  std::unique_ptr<TQDBDiskTableData> Table;
  std::vector<std::unique_ptr<TQDBDiskTableCursor>> Cursors;

  TConnection(const std::string& aFile, bool aMultiUser) {
    Data = std::make_unique<TQDBDiskDatabaseData>(aFile);
    Data->SetRetry(3, 1);
    Session.MultiUser = aMultiUser;
    Data->ConnectSession(&Session);
    Context = std::make_unique<TSession>(Session);
    Table = std::make_unique<TQDBDiskTableData>(Data.get(), "Items");
  }
  ~TConnection() {
    Cursors.clear();
    Table.reset();
    Data->DisconnectSession(&Session);
  }
  TQDBDiskTableCursor& NewCursor(const std::string& aIndex) {
    Cursors.push_back(std::make_unique<TQDBDiskTableCursor>(Table.get(), Context.get()));
    TQDBDiskTableCursor& c = *Cursors.back();
    c.OpenTable();
    c.SetIndexName(aIndex);
    return c;
  }
};

// A field's value as text, "<null>" for NULL.
std::string Repr(TQDBCursor& c, int32_t aField) {
  TQDBVariant v;
  c.GetFieldValue(v, aField, true);
  if (v.IsNull()) return "<null>";
  switch (c.FieldDefs()[aField].BaseFieldType) {
    case bftWideVarchar:
    case bftWideChar: {
      std::string s;
      for (char16_t ch : v.AsWideString()) s += ch < 128 ? char(ch) : '?';
      return s;
    }
    case bftVarchar:
    case bftChar:
      return v.AsAnsiString();
    case bftDate:
      return "d" + std::to_string(v.AsQDBDate());
    default:
      return std::to_string(v.AsInt64());
  }
}

struct TStep {
  TQDBPageItemID ID;
  std::string Values;
  bool KeyOnly;
  bool operator==(const TStep& o) const { return ID == o.ID && Values == o.Values; }
};

class CursorKeyReadTest : public TDiskFileTest {
protected:
  struct TIndex {
    const char* Name;
    std::vector<int32_t> Fields;
  };
  const std::vector<TIndex> kIndexes = {{"ByNum", {fNum}},
                                        {"ByTitle", {fTitle}},
                                        {"ByWideDay", {fWide, fDay}},
                                        {"ByBigTitle", {fBig, fTitle}}};

  void SetUp() override {
    TDiskFileTest::SetUp();
    FFile = Path("items.qdb");
    TQDBDiskDatabaseData(FFile).CreateDatabase();
    TConnection c(FFile, false);
    TQDBFieldDefs f;
    f.Add("ID", aftAutoIncInteger);
    f.Add("Num", aftInteger);
    f.Add("Big", aftLargeint);
    f.Add("Title", aftString, 40);
    f.Add("Wide", aftWideString, 30);
    f.Add("Day", aftDate);
    f.Add("Note", aftString, 50);
    f.Add("Body", aftBlob);
    TQDBIndexDefs idx;
    TQDBIndexDef& byNum = idx.AddCreated();
    byNum.SetName("ByNum");
    byNum.AddColumn("Num", true);
    TQDBIndexDef& byTitle = idx.AddCreated();
    byTitle.SetName("ByTitle");
    byTitle.AddColumn("Title", false, true, 100);  // kept whole
    TQDBIndexDef& byWide = idx.AddCreated();
    byWide.SetName("ByWideDay");
    byWide.AddColumn("Wide", true, true, 20);  // ten characters kept
    byWide.AddColumn("Day");
    TQDBIndexDef& byBig = idx.AddCreated();
    byBig.SetName("ByBigTitle");
    byBig.Unique = true;
    byBig.AddColumn("Big");
    byBig.AddColumn("Title", false, false, 100);
    TQDBTableCursorState creator;
    creator.SessionID = c.Session.SessionID;
    c.Table->CreateTable(creator, f, &idx, nullptr);
    TQDBDiskTableCursor& cur = c.NewCursor("");
    for (int32_t i = 0; i < 300; ++i) Insert(cur, i);
  }

  static void Set(TQDBCursor& c, int32_t aField, const TQDBVariant& v) { c.SetFieldValue(v, aField, true); }
  // Row i: NULLs every few rows, repeated numbers, titles in mixed case,
  // wide texts of 3 to 15 characters (those of ten or more are cut in the
  // index), a spread of dates.
  static void Fill(TQDBCursor& c, int32_t i, const std::string& aTag) {
    TQDBVariant num, big, title, wide, day, note;
    if (i % 7 != 3) num.SetAsInteger((i * 37) % 50 - 25);
    Set(c, fNum, num);
    big.SetAsInt64(int64_t(i) * 1000003 - 150000000);
    Set(c, fBig, big);
    if (i % 11 != 5) title.SetAsAnsiString((i % 2 ? "Item " : "ITEM ") + std::to_string(i % 40) + aTag);
    Set(c, fTitle, title);
    if (i % 13 != 6) {
      std::u16string w;
      for (int k = 0; k < 3 + i % 13; ++k) w += char16_t('a' + (i + k) % 26);
      wide.SetAsWideString(w);
    }
    Set(c, fWide, wide);
    if (i % 9 != 4) day.SetAsQDBDate(730000 + (i * 17) % 400);
    Set(c, fDay, day);
    note.SetAsAnsiString("note " + std::to_string(i) + aTag);
    Set(c, fNote, note);
  }
  static void Insert(TQDBCursor& c, int32_t i) {
    c.InternalInsert();
    Fill(c, i, "");
    auto* s = c.InternalCreateBlobStream(true, false, fBody, bomWrite, false);
    const std::string body = "body " + std::to_string(i);
    s->Write(body.data(), int64_t(body.size()));
    c.InternalCloseBLOB(fBody);
    c.InternalPost(true);
  }

  // The walk along the cursor's index in one direction: each record's id,
  // the values of aFields, and whether the step read the entry only.
  static std::vector<TStep> Walk(TQDBCursor& c, const std::vector<int32_t>& aFields, bool aForward) {
    std::vector<TStep> out;
    if (aForward) c.InternalFirst(); else c.InternalLast();
    while (c.GetRecordBuffer(aForward ? grmNext : grmPrior) == grrOK) {
      TStep s{c.CurrentRecordID(), "", c.CurrentRecordIsKeyOnly()};
      for (int32_t f : aFields) s.Values += Repr(c, f) + "|";
      out.push_back(s);
    }
    return out;
  }

  // Every index walked both ways with its key fields needed equals the
  // walk that reads the records; aKeyOnlyAtLeast steps of each walk came
  // from the entries alone.
  void ExpectKeyReadsMatchRecordReads(TConnection& aConn, size_t aRows) {
    for (const TIndex& ix : kIndexes) {
      SCOPED_TRACE(ix.Name);
      TQDBDiskTableCursor& keys = aConn.NewCursor(ix.Name);
      TQDBDiskTableCursor& records = aConn.NewCursor(ix.Name);
      keys.SetNeededFields(ix.Fields);
      for (bool forward : {true, false}) {
        const std::vector<TStep> a = Walk(keys, ix.Fields, forward), b = Walk(records, ix.Fields, forward);
        ASSERT_EQ(a.size(), aRows);
        EXPECT_EQ(a, b);
        size_t keyOnly = 0;
        for (const TStep& s : a) keyOnly += s.KeyOnly ? 1 : 0;
        for (const TStep& s : b) EXPECT_FALSE(s.KeyOnly);
        // Only the wide texts of ten characters or more are cut.
        if (std::string(ix.Name) == "ByWideDay") {
          EXPECT_GT(keyOnly, aRows / 3);
          EXPECT_LT(keyOnly, aRows);
        } else {
          EXPECT_EQ(keyOnly, aRows);
        }
      }
    }
  }

  std::string FFile;
};

TEST_F(CursorKeyReadTest, KeyReadsShowWhatRecordReadsShowForEveryKindOfKey) {
  TConnection c(FFile, false);
  ExpectKeyReadsMatchRecordReads(c, 300);
  // A field outside the key makes every step read the record.
  TQDBDiskTableCursor& cur = c.NewCursor("ByNum");
  cur.SetNeededFields({fNum, fNote});
  for (const TStep& s : Walk(cur, {fNum, fNote}, true)) ASSERT_FALSE(s.KeyOnly);
  EXPECT_EQ(CodeOf([&] { cur.SetNeededFields({8}); }), 20191);
  EXPECT_TRUE(c.Table->CheckTable(c.Session.SessionID).empty());
}

// Editing, deleting and reading a BLOB after a step that read the entry
// only work on the whole stored record.
TEST_F(CursorKeyReadTest, ChangesAfterAKeyOnlyStepKeepTheRestOfTheRecord) {
  TConnection c(FFile, false);
  TQDBDiskTableCursor& cur = c.NewCursor("ByBigTitle");
  cur.SetNeededFields({fBig, fTitle});
  cur.InternalFirst();
  ASSERT_EQ(cur.GetRecordBuffer(grmNext), grrOK);
  ASSERT_TRUE(cur.CurrentRecordIsKeyOnly());
  EXPECT_EQ(Repr(cur, fNote), "<null>");  // not read
  auto* s = cur.InternalCreateBlobStream(false, false, fBody, bomRead, true);
  std::string body(size_t(s->GetSize()), '\0');
  s->Read(body.data(), int64_t(body.size()));
  cur.InternalCloseBLOB(fBody);
  EXPECT_EQ(body, "body 0");
  ASSERT_EQ(cur.GetRecordBuffer(grmNext), grrOK);
  ASSERT_TRUE(cur.CurrentRecordIsKeyOnly());
  const TQDBPageItemID id = cur.CurrentRecordID();
  cur.InternalEdit();
  EXPECT_EQ(Repr(cur, fNote), "note 1");
  TQDBVariant v;
  v.SetAsInteger(999);
  cur.SetFieldValue(v, fNum, true);
  cur.InternalPost(false);
  ASSERT_EQ(cur.GetRecordBuffer(grmNext), grrOK);
  cur.InternalDelete();

  TQDBDiskTableCursor& check = c.NewCursor("");
  std::vector<std::string> seen;
  check.InternalFirst();
  while (check.GetRecordBuffer(grmNext) == grrOK)
    if (check.CurrentRecordID() == id) seen = {Repr(check, fNum), Repr(check, fNote), Repr(check, fWide)};
  EXPECT_EQ(seen, (std::vector<std::string>{"999", "note 1", "bcde"}));
  EXPECT_EQ(check.GetRecordCount(), 299);
  EXPECT_TRUE(c.Table->CheckTable(c.Session.SessionID).empty());
}

// Inside a transaction a key-only walk sees the session's own changes:
// keys changed, records deleted and added, the cursor standing on a record
// whose key another cursor changed.
TEST_F(CursorKeyReadTest, KeyReadsFollowChangesInsideATransaction) {
  TConnection c(FFile, false);
  TQDBDiskTableCursor& writer = c.NewCursor("");
  TQDBDiskTableCursor& reader = c.NewCursor("ByTitle");
  reader.SetNeededFields({fTitle});
  reader.InternalFirst();
  for (int k = 0; k < 5; ++k) ASSERT_EQ(reader.GetRecordBuffer(grmNext), grrOK);
  const TQDBPageItemID standing = reader.CurrentRecordID();

  writer.State().InTransaction = true;
  reader.State().InTransaction = true;
  int32_t n = 0;
  writer.InternalFirst();
  while (writer.GetRecordBuffer(grmNext) == grrOK) {
    ++n;
    if (writer.CurrentRecordID() == standing || n % 10 == 0) {
      writer.InternalEdit();
      Fill(writer, n * 3, " changed");
      writer.InternalPost(false);
    } else if (n % 10 == 5) {
      writer.InternalDelete();
    }
  }
  for (int32_t i = 300; i < 330; ++i) Insert(writer, i);
  const size_t rows = size_t(writer.GetRecordCount());
  EXPECT_EQ(rows, 300u - 30u + 30u);
  // The reader steps on from the record whose key moved.
  EXPECT_EQ(reader.GetRecordBuffer(grmNext), grrOK);
  ExpectKeyReadsMatchRecordReads(c, rows);
  c.Data->Rollback(c.Session.SessionID);
  writer.State().InTransaction = reader.State().InTransaction = false;
  ExpectKeyReadsMatchRecordReads(c, 300);
  EXPECT_TRUE(c.Table->CheckTable(c.Session.SessionID).empty());
}

// Multi-user: what another connection commits is what the next key-only
// walk shows, also for a cursor that stood on a record the other changed.
TEST_F(CursorKeyReadTest, KeyReadsSeeAnotherConnectionsCommitInMultiUserMode) {
  TConnection mine(FFile, true), theirs(FFile, true);
  ASSERT_TRUE(mine.Data->MultiUser());
  TQDBDiskTableCursor& reader = mine.NewCursor("ByNum");
  reader.SetNeededFields({fNum});
  reader.InternalFirst();
  for (int k = 0; k < 3; ++k) ASSERT_EQ(reader.GetRecordBuffer(grmNext), grrOK);
  const TQDBPageItemID standing = reader.CurrentRecordID();

  TQDBDiskTableCursor& writer = theirs.NewCursor("");
  // Edits first, then deletes: in this connection an edit after a delete
  // is refused with -13 (a lock the delete leaves behind), which is not
  // what this test is about.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t n = 0;
    writer.InternalFirst();
    while (writer.GetRecordBuffer(grmNext) == grrOK) {
      ++n;
      if (pass == 0 && (writer.CurrentRecordID() == standing || n % 4 == 0)) {
        writer.InternalEdit();
        Fill(writer, n + 1000, " theirs");
        writer.InternalPost(false);
      } else if (pass == 1 && n % 3 == 1) {
        writer.InternalDelete();
      }
    }
  }
  const int64_t left = writer.GetRecordCount();
  EXPECT_LT(left, 250);
  EXPECT_EQ(reader.GetRecordBuffer(grmNext), grrOK);
  ExpectKeyReadsMatchRecordReads(mine, size_t(left));
}

}  // namespace
