// Disk tables: the notes schema through create, close and reopen, the rules
// of creation, opening, renaming and indexes, and the stored formats.
#include <gtest/gtest.h>

#include "BTreeTestUtil.h"
#include "QDBDiskTable.h"

namespace {

// Gives each test a new database file with one connected session. FTables keeps table objects by
// name; they are built on the raw FData pointer, so they have to be destroyed before FData is
// replaced or reset.
class DiskTableTest : public TDiskFileTest {
protected:
  void SetUp() override {
    TDiskFileTest::SetUp();
    FFile = Path("notes.qbk");
    auto d = NewData();
    d->CreateDatabase();
    Connect();
  }
  // Tears down in order of dependence: tables first, then the session, then the database data, and
  // the base fixture last. The check on FData covers a SetUp that failed before Connect.
  void TearDown() override {
    FTables.clear();
    if (FData) FData->DisconnectSession(&FSessionObj);
    FData.reset();
    TDiskFileTest::TearDown();
  }
  std::unique_ptr<TQDBDiskDatabaseData> NewData() {
    auto d = std::make_unique<TQDBDiskDatabaseData>(FFile);
    d->SessionsFileRetry() = {3, 1};
    d->SetRetry(3, 1);
    return d;
  }
  // The cursor copies its SessionID after ConnectSession has run on the fresh session object;
  // copying it earlier would take the value of an unconnected session.
  void Connect() {
    FData = NewData();
    FSessionObj = TQDBDatabaseSession();
    FData->ConnectSession(&FSessionObj);
    FCursor = TQDBTableCursorState();
    FCursor.SessionID = FSessionObj.SessionID;
  }
  // Destroys the table objects and the database data, so what a test reads afterwards has to come
  // from the file. References obtained from Table() before this call dangle; fetch them again.
  void Reconnect() {
    FTables.clear();
    FData->DisconnectSession(&FSessionObj);
    Connect();
  }
  // Makes the table object on first use and returns the same one afterwards. It neither creates
  // nor opens the table; the test calls CreateTable or OpenTable itself.
  TQDBDiskTableData& Table(const std::string& aName) {
    auto& t = FTables[aName];
    if (!t) t = std::make_unique<TQDBDiskTableData>(FData.get(), aName);
    return *t;
  }
  static TQDBVariant Int(int64_t v) {
    TQDBVariant x;
    x.SetAsInt64(v);
    return x;
  }
  // Builds the ten-field notes schema. Tests address fields by position, so the order matters: 0
  // is ID, 2 is Name and 9 is Type. The primary key constraint names the index IDS, which is
  // defined over the same two columns, ID and Name.
  void CreateInfoTree() {
    TQDBFieldDefs f;
    f.Add("ID", aftAutoIncLargeint);
    f.Add("ParentID", aftLargeint).SetDefaultValue(Int(-1));
    f.Add("Name", aftWideString, 1023);
    f.Add("Info", aftBlob);
    f.Add("Attach", aftBlob);
    f.Add("AttachName", aftWideString, 200);
    f.Add("FontColor", aftString, 16);
    f.Add("IconIndex", aftInteger).SetDefaultValue(Int(-1));
    f.Add("StateIconIndex", aftInteger).SetDefaultValue(Int(-1));
    f.Add("Type", aftInteger);
    TQDBIndexDefs idx;
    TQDBIndexDef& pk = idx.AddCreated();
    pk.SetName("IDS");
    pk.Primary = true;
    pk.Unique = true;
    pk.AddColumn("ID");
    pk.AddColumn("Name");
    TQDBConstraintDefs cons;
    cons.AddPK("IDS", "IDS", {"ID", "Name"});
    Table("InfoTree").CreateTable(FCursor, f, &idx, &cons);
  }
  // Returns a record buffer with each field flagged NULL, so a test sets just the fields it cares
  // about. ID can stay NULL for an insert because the autoincrement fills it.
  std::vector<uint8_t> NewRecord(TQDBDiskTableData& t) {
    std::vector<uint8_t> rec(t.FieldDefs().GetMemoryRecordBufferSize(), 0);
    for (int32_t i = 0; i < t.FieldDefs().Count(); ++i) SetNull(true, uint32_t(i), rec.data());
    return rec;
  }

  std::string FFile;
  std::unique_ptr<TQDBDiskDatabaseData> FData;
  TQDBDatabaseSession FSessionObj;
  TQDBTableCursorState FCursor;
  std::map<std::string, std::unique_ptr<TQDBDiskTableData>> FTables;
};

TEST_F(DiskTableTest, NotesSchemaRoundTripsThroughCloseAndReopen) {
  CreateInfoTree();
  TQDBDiskTableData& t = Table("InfoTree");
  t.OpenTable(FCursor);
  // These are copies, not references, because Reconnect destroys t and its definitions before the
  // comparison below.
  const TQDBFieldDefs before = t.FieldDefs();
  const TQDBIndexDef pkBefore = t.IndexManager()->IndexDefs()[0];
  const int32_t tableID = t.TableID();
  t.CloseTable(FCursor);
  Reconnect();

  TQDBDiskTableData& u = Table("InfoTree");
  u.OpenTable(FCursor);
  EXPECT_EQ(u.TableID(), tableID);
  const TQDBFieldDefs& after = u.FieldDefs();
  ASSERT_EQ(after.Count(), 10);
  for (int32_t i = 0; i < after.Count(); ++i) {
    SCOPED_TRACE(before[i].Name());
    EXPECT_EQ(after[i].Name(), before[i].Name());
    EXPECT_EQ(after[i].ObjectID, before[i].ObjectID);
    // Equality alone would also hold if both sides had kept an unassigned negative id.
    EXPECT_GE(after[i].ObjectID, 0);
    EXPECT_EQ(after[i].BaseFieldType, before[i].BaseFieldType);
    EXPECT_EQ(after[i].AdvancedFieldType, before[i].AdvancedFieldType);
    EXPECT_EQ(after[i].FieldSize, before[i].FieldSize);
    EXPECT_EQ(after[i].MemoryOffset, before[i].MemoryOffset);
    EXPECT_EQ(after[i].DiskDataSize, before[i].DiskDataSize);
    EXPECT_EQ(after[i].BLOBBlockSize, before[i].BLOBBlockSize);
    EXPECT_EQ(after[i].AutoincMaxValue, before[i].AutoincMaxValue);
    EXPECT_EQ(after[i].DefaultValue().IsNull(), before[i].DefaultValue().IsNull());
    // The value is read only where a default exists: ParentID, IconIndex and StateIconIndex, each
    // with -1.
    if (!before[i].DefaultValue().IsNull()) {
      EXPECT_EQ(after[i].DefaultValue().AsInt64(), -1);
    }
  }
  const TQDBIndexDef& pk = u.IndexManager()->IndexDefs()[0];
  EXPECT_EQ(pk.Name(), "IDS");
  EXPECT_EQ(pk.ObjectID, pkBefore.ObjectID);
  EXPECT_EQ(pk.RootPageNo, pkBefore.RootPageNo);
  EXPECT_TRUE(pk.Primary);
  EXPECT_EQ(pk.IndexColumns, pkBefore.IndexColumns);
  // The primary key constraint is linked to its index and columns by id.
  TQDBConstraintDefs& cons = u.ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(cons.Count(), 1);
  auto* c = dynamic_cast<TQDBConstraintDefPrimary*>(&cons[0]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->IndexObjectID, pk.ObjectID);
  EXPECT_EQ(c->TableObjectID, tableID);
  ASSERT_EQ(c->Columns.size(), 2u);
  // Constraint columns refer to fields by object id. Name is field 2 because ParentID stands
  // between it and ID, hence after[2] for the second column.
  EXPECT_EQ(c->Columns[0].ColumnObjectID, after[0].ObjectID);
  EXPECT_EQ(c->Columns[1].ColumnObjectID, after[2].ObjectID);

  // Records go through the constraint, the index and the counters.
  auto rec = NewRecord(u);
  TQDBVariant name;
  name.SetAsWideString(u"notes");
  u.FieldManager()->SetFieldValue(rec.data(), 2, name);
  const TQDBPageItemID first = u.InsertRecord(FCursor, rec.data());
  // Copied after the insert, so the buffer already carries the ID that InsertRecord wrote into it.
  // That makes it a true duplicate; a buffer from NewRecord would be given a new ID, as second is
  // below.
  auto again = rec;
  EXPECT_EQ(CodeOf([&] { u.InsertRecord(FCursor, again.data()); }), 30319);  // same ID and Name
  auto second = NewRecord(u);
  u.FieldManager()->SetFieldValue(second.data(), 2, name);
  u.InsertRecord(FCursor, second.data());  // ID 2
  // The refused duplicate is not counted: two of the three inserts succeeded.
  EXPECT_EQ(u.RecordManager()->RecordCount, 2);
  EXPECT_TRUE(u.CheckTable(FCursor.SessionID).empty());
  u.DeleteRecord(FCursor, first);
  EXPECT_EQ(u.RecordManager()->RecordCount, 1);
  u.CloseTable(FCursor);
  Reconnect();
  TQDBDiskTableData& w = Table("InfoTree");
  w.OpenTable(FCursor);
  // Both counters survive the reopen and stay independent: one record is left after the delete,
  // yet the last ID given out is still 2.
  EXPECT_EQ(w.RecordManager()->RecordCount, 1);
  EXPECT_EQ(w.FieldManager()->LastAutoIncValues()[0], 2);
  EXPECT_TRUE(w.CheckTable(FCursor.SessionID).empty());
  w.CloseTable(FCursor);
}

TEST_F(DiskTableTest, PrimaryKeyOfNullsAndNotNullConstraints) {
  CreateInfoTree();
  TQDBFieldDefs f;
  f.Add("CatID", aftAutoIncLargeint);
  f.Add("CatName", aftWideString, 1023);
  TQDBConstraintDefs cons;
  cons.AddNotNull("", "CatName");
  Table("Category").CreateTable(FCursor, f, nullptr, &cons);
  TQDBDiskTableData& cat = Table("Category");
  cat.OpenTable(FCursor);
  ASSERT_EQ(cat.ConstraintManager()->ConstraintDefs().Count(), 1);
  // A constraint added without a name gets one built from its kind, the table and the column.
  EXPECT_EQ(cat.ConstraintManager()->ConstraintDefs()[0].Name(), "$C_NotNull$Category$CatName");
  // CatName is left NULL, which the constraint refuses; the count below shows that nothing was
  // stored.
  auto rec = NewRecord(cat);
  EXPECT_EQ(CodeOf([&] { cat.InsertRecord(FCursor, rec.data()); }), 30026);
  EXPECT_EQ(cat.RecordManager()->RecordCount, 0);
  cat.CloseTable(FCursor);

  // A primary key whose columns are all NULL: the autoincrement fills ID,
  // so only a key made NULL on purpose by an update can be tested here.
  TQDBDiskTableData& t = Table("InfoTree");
  t.OpenTable(FCursor);
  auto r = NewRecord(t);
  const TQDBPageItemID id = t.InsertRecord(FCursor, r.data());
  // UpdateRecord does not fill the autoincrement, so ID and Name both stay NULL here. The insert
  // above went through with a NULL Name because its ID was filled: the rule concerns a key that is
  // NULL in all its columns.
  auto nulls = NewRecord(t);
  EXPECT_EQ(CodeOf([&] { t.UpdateRecord(FCursor, id, nulls.data()); }), 30330);
  t.CloseTable(FCursor);
}

TEST_F(DiskTableTest, CreationRulesAndFailuresLeaveNothingBehind) {
  // Taken before the failing creations, so the comparison further down shows that none of them
  // left pages allocated.
  const int32_t pagesBefore = FData->PageManager()->GetPageCount();
  TQDBFieldDefs none;
  EXPECT_EQ(CodeOf([&] { Table("Empty").CreateTable(FCursor, none, nullptr, nullptr); }), 20128);
  // A record that cannot fit a page, an index over a BLOB: the table is
  // not created and its list entry is absent.
  TQDBFieldDefs big;
  big.Add("Text", aftString, 5000);
  EXPECT_EQ(CodeOf([&] { Table("Big").CreateTable(FCursor, big, nullptr, nullptr); }), 20174);
  TQDBFieldDefs blob;
  blob.Add("Pic", aftBlob);
  TQDBIndexDefs idx;
  idx.AddCreated().AddColumn("Pic");
  EXPECT_EQ(CodeOf([&] { Table("Blob").CreateTable(FCursor, blob, &idx, nullptr); }), 20295);
  TQDBConstraintDefs fk;
  // This is a UNIQUE constraint that names an index called Missing. No index definitions are
  // passed, so the name cannot be resolved and creation fails.
  fk.AddUnique("U", "Missing", {"Pic"});
  EXPECT_EQ(CodeOf([&] { Table("Blob").CreateTable(FCursor, blob, nullptr, &fk); }), 30325);
  EXPECT_FALSE(FData->TableEntryExists("Big"));
  EXPECT_FALSE(FData->TableEntryExists("Blob"));
  EXPECT_EQ(FData->PageManager()->GetPageCount(), pagesBefore);
  // The first creation succeeds; the second meets the existing name and is refused.
  CreateInfoTree();
  EXPECT_EQ(CodeOf([&] { CreateInfoTree(); }), 30451);
}

TEST_F(DiskTableTest, OpeningRenamingAndIndexes) {
  CreateInfoTree();
  TQDBDiskTableData& t = Table("InfoTree");
  t.OpenTable(FCursor);
  // The table is already open through FCursor, so a second cursor that asks for exclusive use is
  // turned away.
  TQDBTableCursorState second = FCursor;
  second.Exclusive = true;
  EXPECT_EQ(CodeOf([&] { t.OpenTable(second); }), 20242);
  // Field names are compared without regard to case: NAME collides with the existing Name. A field
  // that does not exist gives a different code.
  EXPECT_EQ(CodeOf([&] { t.RenameField("Type", "NAME"); }), 30344);
  EXPECT_EQ(CodeOf([&] { t.RenameField("Nope", "X"); }), 30343);
  t.RenameField("Name", "Caption");
  // Renaming a field also updates the index columns that refer to it by name.
  EXPECT_EQ(t.IndexManager()->IndexDefs()[0].IndexColumns[1].FieldName, "Caption");
  for (int i = 0; i < 30; ++i) {
    auto rec = NewRecord(t);
    TQDBVariant v;
    // Gives Type the values 0 to 6 over and over, so duplicates exist before the unique index is
    // added. ID differs in each record, which keeps the primary key satisfied.
    v.SetAsInt64(i % 7);
    t.FieldManager()->SetFieldValue(rec.data(), 9, v);
    t.InsertRecord(FCursor, rec.data());
  }
  TQDBIndexDef byType;
  byType.SetName("ByType");
  byType.Unique = true;
  byType.AddColumn("Type");
  // 30 records with 7 distinct types: a unique index still builds (it is
  // the constraint that refuses duplicates), and it gets its constraint.
  const int32_t id = t.AddIndex(byType, FCursor);
  EXPECT_TRUE(t.IndexExists(FCursor, {"type"}, {""}, {"ASC"}));
  // Column names match in any case, an empty direction matches an ascending column, and CASE
  // matches a column added without options. Caption alone is not found further down, since it is
  // the second column of IDS and not an index by itself.
  EXPECT_TRUE(t.IndexExists(FCursor, {"ID", "caption"}, {"", "CASE"}, {"", ""}));
  EXPECT_FALSE(t.IndexExists(FCursor, {"Type"}, {""}, {"DESC"}));
  EXPECT_FALSE(t.IndexExists(FCursor, {"Caption"}, {""}, {""}));
  // The primary key plus the unique constraint that AddIndex created along with the index.
  EXPECT_EQ(t.ConstraintManager()->ConstraintDefs().Count(), 2);
  EXPECT_TRUE(t.CheckTable(FCursor.SessionID).empty());
  auto dup = NewRecord(t);
  TQDBVariant three;
  // Type 3 is already held by the records with i = 3, 10, 17 and 24. The new record gets its own
  // ID, so the unique constraint and not the primary key refuses it.
  three.SetAsInt64(3);
  t.FieldManager()->SetFieldValue(dup.data(), 9, three);
  EXPECT_EQ(CodeOf([&] { t.InsertRecord(FCursor, dup.data()); }), 30320);
  // The same definition a second time is refused because an index with its name exists.
  EXPECT_EQ(CodeOf([&] { t.AddIndex(byType, FCursor); }), 20022);
  t.DeleteIndex(id, FCursor);
  // Deleting the index removed its constraint too, leaving the primary key.
  EXPECT_EQ(t.ConstraintManager()->ConstraintDefs().Count(), 1);
  t.CloseTable(FCursor);

  // Renaming is done on the closed table. The object stays in FTables under its old name, and the
  // Reconnect below clears that entry before Table("Notes") makes a new one.
  Table("InfoTree").RenameTable("Notes", FCursor);
  EXPECT_TRUE(FData->TableEntryExists("Notes"));
  Reconnect();
  TQDBDiskTableData& n = Table("Notes");
  n.OpenTable(FCursor);
  EXPECT_EQ(n.FieldDefs()[2].Name(), "Caption");
  EXPECT_EQ(n.IndexManager()->IndexDefs().Count(), 1);
  // Neither the refused duplicate nor the added and deleted index changed the 30 stored records.
  EXPECT_EQ(n.RecordManager()->RecordCount, 30);
  n.CloseTable(FCursor);
  // Emptying is also done while the table is closed. It resets the autoincrement counter as well
  // as the record count, but keeps the table itself.
  n.EmptyTable(FCursor);
  n.OpenTable(FCursor);
  EXPECT_EQ(n.RecordManager()->RecordCount, 0);
  EXPECT_EQ(n.FieldManager()->LastAutoIncValues()[0], 0);
  EXPECT_TRUE(n.CheckTable(FCursor.SessionID).empty());
  n.CloseTable(FCursor);
  n.DeleteTable(FCursor, false);
  EXPECT_FALSE(FData->TableEntryExists("Notes"));
}

// The check reports a damaged index or unreadable metadata as findings and
// never throws; a sound table gives none, opened or not.
TEST_F(DiskTableTest, CheckTableReportsDamageWithoutThrowing) {
  CreateInfoTree();
  TQDBDiskTableData& t = Table("InfoTree");
  t.OpenTable(FCursor);
  for (int i = 0; i < 300; ++i) {
    auto rec = NewRecord(t);
    t.InsertRecord(FCursor, rec.data());
  }
  // Read after the inserts, so it names the root page as it stands when the table is closed.
  const int32_t root = t.IndexManager()->IndexDefs()[0].RootPageNo;
  t.CloseTable(FCursor);
  Reconnect();
  EXPECT_TRUE(Table("InfoTree").CheckTable(FCursor.SessionID).empty());
  // CheckTable was called on a table that was not open, and it leaves no cursor behind.
  EXPECT_EQ(Table("InfoTree").CursorCount(), 0);

  // Overwrites bytes of a page and commits them, then reconnects so that the next check reads the
  // damaged page anew. GetPage is paired with PutPage, and MarkDirty comes before the release. The
  // offset plus the byte count has to stay within the page, and table references held by the
  // caller are invalid afterwards.
  auto patch = [&](int32_t aPageNo, size_t aOffset, const std::vector<uint8_t>& aBytes) {
    TQDBDiskPageManager* pm = FData->PageManager();
    TQDBPage* p = pm->GetPage(FCursor.SessionID, aPageNo);
    std::copy(aBytes.begin(), aBytes.end(), p->Data() + aOffset);
    pm->MarkDirty(p);
    pm->PutPage(p);
    FData->Commit(FCursor.SessionID, false);
    Reconnect();
  };
  // The root's entry count claims more entries than a page holds.
  patch(root, 14, {0xFF, 0xFF});
  std::vector<TQDBTableCheckIssue> issues;
  ASSERT_NO_THROW(issues = Table("InfoTree").CheckTable(FCursor.SessionID));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Object, "index IDS");

  // Metadata that cannot be read: the table cannot be opened, which is the
  // one finding.
  int32_t id, locks, mostUpdated, metadata;
  // Fills the four numbers of the table's list entry; the last one is the page where the metadata
  // starts, which is then overwritten.
  FData->OpenTableEntry("InfoTree", id, locks, mostUpdated, metadata);
  patch(metadata, 0, std::vector<uint8_t>(200, 0xA5));
  ASSERT_NO_THROW(issues = Table("InfoTree").CheckTable(FCursor.SessionID));
  // The index root is still damaged from the step before, but the table no longer opens, so the
  // check never gets as far as reporting the index.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Object, "table InfoTree");
  EXPECT_EQ(Table("InfoTree").CursorCount(), 0);
}

TEST_F(DiskTableTest, StoredFormats) {
  // The most-updated block of a 10-field table.
  TQDBMostUpdatedBlock b;
  b.LastAutoIncValues.assign(10, 7);
  b.TableState = 3;
  b.RecordCount = 2;
  const auto bytes = b.Save();
  EXPECT_EQ(bytes.size(), 92u);
  TQDBMostUpdatedBlock back;
  back.Load(bytes.data(), bytes.size());
  EXPECT_EQ(back.LastAutoIncValues, b.LastAutoIncValues);
  // A buffer one byte shorter than the 92 saved is refused instead of being partly read.
  EXPECT_EQ(CodeOf([&] { back.Load(bytes.data(), 91); }), 20189);

  // A constraint section holding type byte 1 (foreign key) fails to load.
  TQDBConstraintDefs one;
  one.AddNotNull("nn", "A");
  TQDBMetaWriter w;
  one.SaveToStream(w);
  w.Data()[4] = 1;  // the type byte after the int32 count
  TQDBConstraintDefs cons;
  TQDBMetaReader r(w.Data().data(), w.Data().size());
  EXPECT_EQ(CodeOf([&] { cons.LoadFromStream(r); }), 30316);

  // NOT NULL names that a one-byte L+1 cannot carry are cut so the stream
  // reads back; a 255-character auto-name base still leaves room to be
  // made unique.
  TQDBConstraintDefs nn;
  // A byte that stores L+1 holds at most 255, so the longest name it can carry has 254 characters;
  // this one is a character too long.
  const std::string longName(255, 'c');
  nn.AddNotNull("", longName).SetTableName(std::string(255, 't'));
  auto& chk = nn.AddCheck("", longName, Int(1), Int(5));
  EXPECT_EQ(chk.ColumnName.size(), 254u);
  TQDBMetaWriter out;
  nn.SaveToStream(out);
  TQDBConstraintDefs read;
  TQDBMetaReader in(out.Data().data(), out.Data().size());
  read.LoadFromStream(in);
  ASSERT_EQ(read.Count(), 2);
  auto* c1 = dynamic_cast<TQDBConstraintDefNotNull*>(&read[0]);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->ColumnName, std::string(254, 'c'));
  auto* c2 = dynamic_cast<TQDBConstraintDefCheck*>(&read[1]);
  ASSERT_NE(c2, nullptr);
  // The value lies after the cut names in the stream, so reading 5 shows that lengths and contents
  // stayed in step.
  EXPECT_EQ(c2->MaxValue.AsInt64(), 5);

  TQDBFieldDefs fields;
  fields.Add(longName, aftInteger);
  fields.RecalcFieldOffsets();
  TQDBIndexDefs noIndexes;
  // The manager is given the addresses of both definition lists, so they have to outlive it.
  TQDBBaseConstraintManager m(&fields, &noIndexes);
  // Two unnamed constraints on the same column start from the same automatic name, which is
  // already overlong, so the naming has to shorten it to make room for a difference.
  m.ConstraintDefs().AddNotNull("", longName);
  m.ConstraintDefs().AddNotNull("", longName);
  m.FillConstraintAutoNames(std::string(255, 't'));
  EXPECT_NE(m.ConstraintDefs()[0].Name(), m.ConstraintDefs()[1].Name());

  // Truncated metadata streams give an error, never an overrun.
  TQDBTableMetadata md;
  md.FieldDefs.Add("A", aftInteger);
  md.IndexDefs.AddCreated().AddColumn("A");
  md.ConstraintDefs.AddNotNull("nn", "A");
  const auto full = md.Save();
  // Tries each proper prefix of the stream, from no bytes at all up to one byte short, so the cut
  // falls inside each field once.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    TQDBTableMetadata x;
    EXPECT_NE(CodeOf([&] { x.Load(full.data(), cut); }), 0) << cut;
  }
  TQDBTableMetadata y;
  // The full stream loads, so the errors above come from the missing bytes and not from the
  // content.
  y.Load(full.data(), full.size());
  EXPECT_EQ(y.FieldDefs[0].Name(), "A");
}

}  // namespace
