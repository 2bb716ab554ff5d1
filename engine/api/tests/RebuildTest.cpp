// Whole-file maintenance: compaction, repair, password and settings changes
// rebuild a notes file into a new one that replaces the old only when
// complete. Every operation is compared row by row and definition by
// definition with the file it came from; cancelled, refused and failing
// rebuilds (every write, sync and rename of one failed in turn) must leave
// the original as it was and nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "ApiTestUtil.h"
#include "NotesSchema.h"
#include "QDBCompression.h"
#include "QDBDiskPageManager.h"
#include "QDBFaultFS.h"
#include "QDBLocalCursor.h"
#include "QDBRebuild.h"
#include "QDBTable.h"

namespace {

// What a table holds, in physical order, and how it is defined.
struct TTableImage {
  std::vector<std::string> Definitions;
  std::vector<std::vector<std::string>> Rows;
  std::map<std::string, int64_t> LastAutoinc;
  bool operator==(const TTableImage&) const = default;
};
using TFileImage = std::map<std::string, TTableImage>;

std::string DefinitionText(const TQDBAdvFieldDef& f) {
  return f.Name + " " + std::to_string(int(f.DataType)) + "(" + std::to_string(f.Size) + ")" +
         (f.Required ? " required" : "") + " default=" + (f.DefaultValue.IsNull() ? "null" : f.DefaultValue.AsAnsiString()) +
         " autoinc=" + std::to_string(f.AutoincInitialValue) + "/" + std::to_string(f.AutoincIncrement) +
         " blob=" + std::to_string(f.BLOBCompressionAlgorithm) + "/" + std::to_string(f.BLOBCompressionMode) + "/" +
         std::to_string(f.BLOBBlockSize);
}

TFileImage ImageOf(const std::string& aFileName, const std::string& aPassword = {}) {
  TQDBDatabase db;
  db.SetDatabaseName("image");
  db.SetDatabaseFileName(aFileName);
  db.SetPassword(aPassword);
  db.SilentMode = true;
  db.Open();
  std::vector<std::string> names;
  db.Handle()->GetTablesList(names);
  TFileImage image;
  for (const std::string& name : names) {
    TQDBTable t;
    t.SetDatabaseName("image");
    t.SetTableName(name);
    t.Open();
    TTableImage& ti = image[name];
    for (int32_t i = 0; i < t.AdvFieldDefs.Count(); ++i) {
      ti.Definitions.push_back(DefinitionText(t.AdvFieldDefs[i]));
      if (QDBIsAutoincFieldType(t.AdvFieldDefs[i].DataType))
        ti.LastAutoinc[t.AdvFieldDefs[i].Name] = t.LastAutoincValue(t.AdvFieldDefs[i].Name);
    }
    for (int32_t i = 0; i < t.AdvIndexDefs.Count(); ++i) {
      const TQDBAdvIndexDef& x = t.AdvIndexDefs[i];
      if (!x.IsTemporary())
        ti.Definitions.push_back("index " + x.Name + " " + x.Fields + " " + std::to_string(x.Options) + " " +
                                 x.DescFields + " " + x.CaseInsFields);
    }
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (int32_t i = 0; i < t.FieldCount(); ++i)
        row.push_back(t.Fields(i).IsNull() ? "<null>" : t.Fields(i).AsString());
      ti.Rows.push_back(std::move(row));
    }
  }
  return image;
}

std::set<std::string> FilesIn(const std::string& aDir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(aDir)) out.insert(e.path().filename().string());
  return out;
}

class RebuildTest : public TApiDirTest {
protected:
  void SetUp() override {
    TApiDirTest::SetUp();
    FFile = Path("notes.qbk");
  }

  // The notes schema with items (bodies small, large and compressed),
  // tags and links; the last items and a third of the rest deleted, so the
  // file has free space and counters past its largest keys.
  void MakeNotesFile(const std::string& aPassword = {}, int aItems = 24, TQDBCryptoAlgorithm aCipher = craRijndael_128) {
    CreateFile(FFile, aPassword, aCipher);
    TQDBDatabase db;
    db.SetDatabaseName("fill");
    db.SetDatabaseFileName(FFile);
    db.SetPassword(aPassword);
    db.Open();
    for (auto define : {&DefineInfoTree, &DefineCategory, &DefineCategoryDep}) {
      TQDBTable t;
      t.SetDatabaseName("fill");
      t.SetTableName(define == &DefineInfoTree ? "InfoTree" : define == &DefineCategory ? "Category" : "CategoryDep");
      define(t);
      if (define == &DefineInfoTree) {
        t.AdvFieldDefs.Find("Attach")->BLOBCompressionAlgorithm = acaZLIB;
        t.AdvFieldDefs.Find("Attach")->BLOBCompressionMode = 6;
        t.AdvIndexDefs.Add("ByParent", "ParentID;Name", 0, "Name", "Name");
      }
      t.CreateTable();
    }
    TQDBTable items;
    items.SetDatabaseName("fill");
    items.SetTableName("InfoTree");
    items.Open();
    for (int i = 0; i < aItems; ++i) {
      items.Append();
      items.FieldByName("Name").SetAsString("note \xC3\xA9 " + std::to_string(i));
      items.FieldByName("ParentID").SetAsLargeInt(i / 4);
      if (i % 3 == 0) items.FieldByName("FontColor").SetAsString("FF00" + std::to_string(10 + i));
      {
        auto s = items.CreateBlobStream(items.FieldByName("Info"), bmWrite);
        const std::string body = i == 1 ? std::string(250000, char('a' + i % 26)) : "body " + std::to_string(i);
        s->Write(body.data(), int64_t(body.size()));
      }
      if (i % 4 == 2) {
        auto s = items.CreateBlobStream(items.FieldByName("Attach"), bmWrite);
        const std::string file(40000 + i, char(i));
        s->Write(file.data(), int64_t(file.size()));
        items.FieldByName("AttachName").SetAsString("file" + std::to_string(i) + ".bin");
      }
      items.Post();
    }
    items.Last();
    items.Delete();  // the counter stays past the largest key
    for (items.First(); !items.Eof();)
      if (items.FieldByName("ID").AsLargeInt() % 3 == 0)
        items.Delete();
      else
        items.Next();
    TQDBTable cats;
    cats.SetDatabaseName("fill");
    cats.SetTableName("Category");
    cats.Open();
    TQDBTable deps;
    deps.SetDatabaseName("fill");
    deps.SetTableName("CategoryDep");
    deps.Open();
    for (int c = 0; c < 5; ++c) {
      cats.Append();
      cats.FieldByName("CatName").SetAsString("tag" + std::to_string(c));
      cats.Post();
      deps.Append();
      deps.FieldByName("CatID").SetAsLargeInt(cats.FieldByName("CatID").AsLargeInt());
      deps.FieldByName("ID").SetAsLargeInt(c + 1);
      deps.Post();
    }
  }

  std::unique_ptr<TQDBDatabase> Object(const std::string& aPassword = {}) {
    auto db = std::make_unique<TQDBDatabase>();
    db->SetDatabaseName("quirebook");
    db->SetDatabaseFileName(FFile);
    db->SetPassword(aPassword);
    return db;
  }

  std::string FFile;
};

TEST_F(RebuildTest, EveryOperationKeepsRowsDefinitionsAndCounters) {
  struct Case {
    const char* What;
    std::string OldPassword;
    std::function<void(TQDBDatabase&)> Run;
    std::string NewPassword;
    TQDBCryptoAlgorithm NewCipher;
    int32_t NewPageSize;
  };
  const Case cases[] = {
      {"compact in place", "", [](TQDBDatabase& db) { EXPECT_TRUE(db.CompactDatabase()); }, "", craRijndael_128,
       4096},
      {"compact an encrypted file", "old",
       [](TQDBDatabase& db) { EXPECT_TRUE(db.CompactDatabase(db.DatabaseFileName())); }, "old", craRijndael_128, 4096},
      {"repair in place", "", [](TQDBDatabase& db) { EXPECT_EQ(db.RepairDatabase(), ""); }, "", craRijndael_128,
       4096},
      {"repair an encrypted file", "old", [](TQDBDatabase& db) { EXPECT_EQ(db.RepairDatabase(), ""); }, "old",
       craRijndael_128, 4096},
      {"password for a plain file", "", [](TQDBDatabase& db) { EXPECT_EQ(db.ChangePassword("new", craTwofish_256), ""); },
       "new", craTwofish_256, 4096},
      {"password removed", "old", [](TQDBDatabase& db) { EXPECT_EQ(db.ChangePassword(""), ""); }, "",
       craRijndael_128, 4096},
      {"password changed, cipher kept", "old", [](TQDBDatabase& db) { EXPECT_EQ(db.ChangePassword("n\xC3\xBC"), ""); },
       "n\xC3\xBC", craRijndael_128, 4096},
      {"settings", "old",
       [](TQDBDatabase& db) {
         std::string log;
         EXPECT_TRUE(db.ChangeDatabaseSettings(log, false, "other", craBlowfish, 8192, 16, 40)) << log;
         EXPECT_EQ(log, "");
       },
       "other", craBlowfish, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directory(FDir);
    MakeNotesFile(c.OldPassword);
    const TFileImage before = ImageOf(FFile, c.OldPassword);
    ASSERT_EQ(before.at("InfoTree").Rows.size(), 16u);
    const auto sizeBefore = std::filesystem::file_size(FFile);
    auto db = Object(c.OldPassword);
    std::vector<int32_t> progress;
    for (TQDBProgressEvents* e : {&db->CompactEvents, &db->RepairEvents, &db->ChangePasswordEvents,
                                  &db->ChangeDatabaseSettingsEvents})
      e->OnProgress = [&](TQDBDatabase&, int32_t aPercent, bool&) { progress.push_back(aPercent); };
    c.Run(*db);
    EXPECT_FALSE(db->Connected());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    EXPECT_EQ(ImageOf(FFile, c.NewPassword), before);
    EXPECT_EQ(QDBCheckRebuiltFile(FFile, TQDBPassword(QDBUtf8ToAnsi(c.NewPassword), c.NewCipher)), "");
    db->Open();
    EXPECT_EQ(db->Handle()->Encrypted(), !c.NewPassword.empty());
    if (!c.NewPassword.empty()) {
      EXPECT_EQ(db->CryptoAlgorithm(), c.NewCipher);
    }
    EXPECT_EQ(db->PageSize, c.NewPageSize);
    db->Close();
    if (c.NewPageSize == 4096) {
      EXPECT_LT(std::filesystem::file_size(FFile), sizeBefore);
    }
    // The old file is gone but for the backup a repair keeps.
    std::set<std::string> expected{"notes.qbk"};
    if (std::string(c.What).rfind("repair", 0) == 0) expected.insert("notes.qbk.bak");
    EXPECT_EQ(FilesIn(FDir), expected);
  }
}

TEST_F(RebuildTest, CompactIntoAnotherFileLeavesTheSourceAndTheNextKeyAlone) {
  MakeNotesFile();
  const std::vector<uint8_t> original = FileBytes(FFile);
  const TFileImage before = ImageOf(FFile);
  auto db = Object();
  const std::string copy = Path("copy.qbk");
  EXPECT_TRUE(db->CompactDatabase(copy));
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(ImageOf(copy), before);

  // The next note of the compacted file gets the key the old file would
  // have given it, not the deleted last item's.
  db->SetDatabaseFileName(copy);
  db->Open();
  TQDBTable t;
  t.SetDatabaseName("quirebook");
  t.SetTableName("InfoTree");
  t.Open();
  t.Append();
  t.FieldByName("Name").SetAsString("next");
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsLargeInt(), 25);
}

TEST_F(RebuildTest, CancelOrRefusalLeavesTheOriginalAndNoLeftover) {
  MakeNotesFile("pw");
  const std::vector<uint8_t> original = FileBytes(FFile);
  const std::set<std::string> files = FilesIn(FDir);
  auto db = Object("pw");
  db->CompactEvents.OnProgress = [](TQDBDatabase&, int32_t aPercent, bool& aContinue) {
    if (aPercent > 0) aContinue = false;
  };
  int32_t afterCalls = 0;
  db->CompactEvents.After = [&](TQDBDatabase&) { ++afterCalls; };
  try {
    db->CompactDatabase();
    ADD_FAILURE() << "a cancelled compaction reported success";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30456);
    EXPECT_NE(std::string(e.what()).find("Operation CompactDatabase failed: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Terminated by User."), std::string::npos) << e.what();
  }
  EXPECT_EQ(afterCalls, 1);
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(FilesIn(FDir), files);

  // Cancelled password change: the log says so, the old password still opens.
  db->ChangePasswordEvents.OnProgress = db->CompactEvents.OnProgress;
  EXPECT_NE(db->ChangePassword("new").find("Terminated by User."), std::string::npos);
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(FilesIn(FDir), files);

  std::string log;
  EXPECT_EQ(CodeOf([&] { db->ChangeDatabaseSettings(log, false, "", craRijndael_128, 4096, 8, 0); }), 20274);

  // Open elsewhere in this process, by another name for the same file.
  std::filesystem::create_symlink(FFile, Path("link.qbk"));
  TQDBDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(Path("link.qbk"));
  other.SetPassword("pw");
  other.Open();
  db->CompactEvents.OnProgress = nullptr;
  EXPECT_EQ(CodeOf([&] { db->CompactDatabase(); }), 10462);
  EXPECT_EQ(CodeOf([&] { db->RepairDatabase(); }), 10462);
  EXPECT_EQ(CodeOf([&] { db->ChangePassword("x"); }), 10462);
  other.Close();
  std::filesystem::remove(Path("link.qbk"));
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(FilesIn(FDir), files);

  // An open object is refused outright.
  db->Open();
  EXPECT_EQ(GeneralErrorOf([&] { db->CompactDatabase(); }), "Cannot perform this operation on an open database");
  db->Close();

  // Open in another process.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // A fresh exec is not needed: the child opens the file itself and only
    // then says so; the parent has no connection to it at that time.
    TQDBDatabase holder;
    holder.SetDatabaseName("holder");
    holder.SetDatabaseFileName(FFile);
    holder.SetPassword("pw");
    holder.Open();
    char b = 1;
    (void)!write(ready[1], &b, 1);
    (void)!read(done[0], &b, 1);
    _exit(0);
  }
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  db->ChangePasswordEvents.OnProgress = nullptr;
  EXPECT_EQ(CodeOf([&] { db->CompactDatabase(); }), 10462);
  EXPECT_EQ(CodeOf([&] { db->ChangePassword("x"); }), 10462);
  (void)!write(done[1], &b, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(FilesIn(FDir), files);
}

TEST_F(RebuildTest, RepairReportsWhatItCouldNotRecoverAndKeepsTheOriginal) {
  MakeNotesFile();
  {
    // A table whose entry names pages the file does not have.
    TQDBDatabase db;
    db.SetDatabaseName("damage");
    db.SetDatabaseFileName(FFile);
    db.Open();
    AddTables(db, {"Lost"});
  }
  const std::vector<uint8_t> original = FileBytes(FFile);
  // Compaction gives up on the first error and changes nothing.
  auto db = Object();
  EXPECT_NE(CodeOf([&] { db->CompactDatabase(); }), 0);
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(FilesIn(FDir), std::set<std::string>{"notes.qbk"});

  // A backup of an earlier repair is kept too.
  WriteBytes(FFile + ".bak", {1, 2, 3});
  const std::string log = db->RepairDatabase();
  EXPECT_NE(log.find("Table 'Lost' could not be recovered: "), std::string::npos) << log;
  EXPECT_EQ(db->RepairBackupFileName(), FFile + ".bak.1");
  EXPECT_EQ(FileBytes(FFile + ".bak.1"), original);
  EXPECT_EQ(FileBytes(FFile + ".bak"), (std::vector<uint8_t>{1, 2, 3}));
  const TFileImage after = ImageOf(FFile);
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after.at("InfoTree").Rows.size(), 16u);
  EXPECT_EQ(QDBCheckRebuiltFile(FFile, {}), "");
}

TEST_F(RebuildTest, RepairRebuildsADamagedRecordPageIndexFromTheProvenPages) {
  struct Case {
    const char* Table;
    bool Recovered;      // an index names every page that holds a record
    const char* Logged;  // the start of the log, empty when nothing is lost
  };
  const Case cases[] = {
      {"InfoTree", true, ""},
      {"Category", false, "Table 'Category' could not be repaired: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directory(FDir);
    MakeNotesFile();
    TFileImage expected = ImageOf(FFile);
    uint64_t offset = 0, pageSize = 0;
    {
      auto db = Object();
      db->Open();
      TQDBTable t;
      t.SetDatabaseName("quirebook");
      t.SetTableName(c.Table);
      t.Open();
      TQDBDiskPageManager* pm = t.Cursor()->DiskTableData()->DatabaseData()->PageManager();
      const int32_t root = t.Cursor()->DiskTableData()->RecordManager()->RecordPageIndex()->RootPageNo();
      offset = pm->PageOffset(root);
      pageSize = pm->PageOffset(root + 1) - offset;
    }
    // The index of the table's record pages is gone.
    std::vector<uint8_t> bytes = FileBytes(FFile);
    ASSERT_LE(offset + pageSize, bytes.size());
    std::fill(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + pageSize), 0);
    WriteBytes(FFile, bytes);

    auto db = Object();
    EXPECT_NE(CodeOf([&] { db->CompactDatabase(); }), 0);
    EXPECT_EQ(FileBytes(FFile), bytes);

    const std::string log = db->RepairDatabase();
    EXPECT_EQ(log.rfind(c.Logged, 0), 0u) << log;
    if (!*c.Logged) {
      EXPECT_EQ(log, "");
    }
    EXPECT_EQ(FileBytes(db->RepairBackupFileName()), bytes);
    // Every record back, in its place; a table that nothing can vouch for
    // and that cannot be read is left out, and the log says so.
    if (!c.Recovered) {
      EXPECT_NE(log.find(std::string("Table '") + c.Table + "' could not be recovered: "), std::string::npos) << log;
      expected.erase(c.Table);
    }
    EXPECT_EQ(ImageOf(FFile), expected);
    EXPECT_EQ(QDBCheckRebuiltFile(FFile, {}), "");
  }
}

TEST_F(RebuildTest, RebuiltFileThatFailsItsCheckReplacesNothing) {
  MakeNotesFile({}, 4);
  const std::vector<uint8_t> original = FileBytes(FFile);
  auto db = Object();
  std::string checked;
  db->OnCheckRebuilt = [&](const std::string& aFileName, const TQDBPassword&) {
    checked = aFileName;
    EXPECT_TRUE(std::filesystem::exists(aFileName));
    return std::string("page 7 is used by both A and B");
  };
  try {
    db->CompactDatabase();
    ADD_FAILURE() << "compaction replaced the file with one that failed its check";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30456);
    EXPECT_NE(std::string(e.what()).find("page 7 is used by both A and B"), std::string::npos);
  }
  EXPECT_EQ(std::filesystem::path(checked).parent_path(), std::filesystem::path(FFile).parent_path());
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(FilesIn(FDir), std::set<std::string>{"notes.qbk"});
}

// Every write, sync, resize and rename of a compaction fails in turn (and
// every one after it): the operation reports the failure, the original
// still opens with all its rows, and no file is left behind.
TEST_F(RebuildTest, EveryFailedWriteSyncOrRenameLeavesTheOriginalReadable) {
  MakeNotesFile("pw", 3);
  const TFileImage before = ImageOf(FFile, "pw");
  const std::vector<uint8_t> original = FileBytes(FFile);
  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  for (TQDBFaultOp op : {fopWrite, fopSync, fopRename, fopSetSize}) {
    SCOPED_TRACE(int(op));
    // The calls one compaction makes.
    TQDBFileSystem* old = QDBSetFileSystem(&fault);
    const uint64_t start = fault.Count(op);
    {
      auto db = Object("pw");
      db->CompactDatabase();
    }
    const uint64_t n = fault.Count(op) - start;
    QDBSetFileSystem(old);
    if (op != fopSetSize) {
      EXPECT_GT(n, 0u);
    }
    for (uint64_t k = 1; k <= n; ++k) {
      SCOPED_TRACE(k);
      WriteBytes(FFile, original);
      old = QDBSetFileSystem(&fault);
      // The file layer retries a failed call once; from the K-th call on
      // the device stays bad.
      fault.Arm(QDBFaultOp(op), k, faFail, true);
      bool failed = false;
      try {
        auto db = Object("pw");
        db->CompactDatabase();
      } catch (const std::exception&) {
        failed = true;
      }
      const bool fired = fault.Fired();
      fault.Disarm();
      QDBSetFileSystem(old);
      EXPECT_TRUE(fired);
      // A failure on the way reports itself; the file under the name is
      // the old one or the finished new one, and opens with every row.
      EXPECT_TRUE(failed) << "a failed call was reported as success";
      EXPECT_EQ(ImageOf(FFile, "pw"), before);
      EXPECT_EQ(FilesIn(FDir), std::set<std::string>{"notes.qbk"});
    }
  }
}

}  // namespace
