// The database object: creating, opening and closing files, passwords, the
// repair question, journals replayed at open, one shared data object per
// file, a second process, deleting, renaming, truncating, transactions.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "ApiTestUtil.h"
#include "QDBDiskTable.h"
#include "QDBFaultFS.h"
#include "QDBJournal.h"
#include "QDBPlatform.h"
#include "QDBReclaim.h"

namespace fs = std::filesystem;

// Fixture for the database tests. SetUp only picks a file name; the file appears when a test
// creates it, so a test can also start from a missing file. Objects made in a test live in the
// process-wide registry while open, which is why many tests end by checking its counts.
class DatabaseTest : public TApiDirTest {
protected:
  void SetUp() override {
    TApiDirTest::SetUp();
    FFile = Path("notes.qbk");
  }
  // A database object on the file with the notes program's settings.
  void Setup(TQDBDatabase& aDb, const std::string& aAlias, const std::string& aFileName) {
    // Only sets properties and opens nothing, so a test can still change the password, the mode or
    // the page size between Setup and Open. A test that needs another MaxConnections must set it
    // after this call, which puts it at 500.
    aDb.SetDatabaseName(aAlias);
    aDb.SetDatabaseFileName(aFileName);
    aDb.MaxConnections = 500;
  }
  // Runs aChange in a child process on a database object of FFile (in
  // multi-user mode when asked) that ends the process at write k of the
  // file system, for k = 1, 2, ... up to aMaxWrites, from the committed
  // bytes each time, until one run leaves the journal complete and the file
  // half-written. True when one did.
  bool LeaveAHotJournal(bool aMultiUser, uint64_t aMaxWrites, const std::function<void(TQDBDatabase&)>& aChange) {
    // Taken once, before the loop, so that each attempt starts from the same bytes and write k
    // falls on the same kind of state.
    const std::vector<uint8_t> committed = FileBytes(FFile);
    const std::string journal = TQDBRollbackJournal::JournalFileName(FFile);
    for (uint64_t k = 1; k <= aMaxWrites; ++k) {
      WriteBytes(FFile, committed);
      std::error_code ec;
      // The attempt before may have left a journal. It has to go, or the next child would replay
      // it at Open and start from something other than the committed bytes. A missing journal is
      // no error here.
      fs::remove(journal, ec);
      const int status = RunInChild([&] {
        TQDBDatabase db;
        Setup(db, "a", FFile);
        db.MultiUser = aMultiUser;
        db.Open();
        // The fault layer goes in after Open, so writes made while opening are not counted: k = 1
        // is the first write of aChange itself. When aChange needs fewer than k writes, the child
        // returns 0 and the attempt does not count.
        TQDBFaultFileSystem fault(QDBDefaultFileSystem());
        TScopedFileSystem faulty(fault);
        fault.Arm(QDBFaultOp(fopWrite), k, faExit);
        aChange(db);
        return 0;
      });
      std::vector<TQDBJournalImage> images;
      // Three things must hold: the child ended at the armed write, the journal is complete enough
      // to be replayed, and the file already differs from its committed state. Without the last
      // one a replay would have nothing to undo and the test would prove little. On success both
      // files stay as they are for the caller to open.
      if (status == TQDBFaultFileSystem::kDefaultExitCode && TQDBRollbackJournal::ReadHot(journal, 0, images) &&
          FileBytes(FFile) != committed)
        return true;
    }
    // The files are then in whatever state the last attempt left, so callers assert on the result
    // before going on.
    return false;
  }
  // Adds aRows records to the table "Notes" (made when missing) in one
  // transaction of aDb's connection, committed or rolled back; the number
  // of records afterwards.
  static int64_t AddNotes(TQDBDatabase& aDb, int aRows, bool aCommit = true) {
    // Works on the table data directly, below the dataset classes, with a cursor that carries the
    // connection's session number. The table object is local, so each call opens and closes the
    // table anew.
    TQDBDiskTableData table(aDb.Handle()->DatabaseData(), "Notes");
    TQDBTableCursorState cursor;
    cursor.SessionID = aDb.Handle()->SessionID();
    // The table is made before StartTransaction, so a rollback below drops the records but not the
    // table.
    if (!aDb.TableExists("Notes")) {
      TQDBFieldDefs f;
      f.Add("ID", aftInteger);
      f.Add("Text", aftString, 200);
      table.CreateTable(cursor, f, nullptr, nullptr);
    }
    table.OpenTable(cursor);
    // With aRows = 0 the call only opens the table and counts, which is how tests look at the
    // records after a reopen.
    if (aRows > 0) {
      aDb.StartTransaction();
      // The cursor has a transaction flag of its own. It is set by hand once the transaction has
      // started and cleared before the commit or rollback, in step with the connection.
      cursor.InTransaction = aDb.InTransaction();
      std::vector<uint8_t> r(table.FieldDefs().GetMemoryRecordBufferSize(), 0);
      // One buffer serves every insert, so the rows are not meant to be told apart; tests judge by
      // the count alone.
      SetNull(true, 0, r.data());
      for (int i = 0; i < aRows; ++i) table.InsertRecord(cursor, r.data());
      cursor.InTransaction = false;
      if (aCommit)
        aDb.Commit();
      else
        aDb.Rollback();
    }
    // Read after the transaction has ended and while the table is still open, so rolled back
    // records are not in it.
    const int64_t n = table.RecordManager()->RecordCount;
    table.CloseTable(cursor);
    return n;
  }
  std::string FFile;
};

TEST_F(DatabaseTest, NewObjectHasTheDocumentedDefaults) {
  TQDBDatabase db;
  EXPECT_EQ(db.SessionName(), "Default");
  EXPECT_EQ(db.Session(), &TQDBSessionList::Instance().DefaultSession());
  EXPECT_EQ(db.PageSize, 4096);
  EXPECT_EQ(db.PageCountInExtent, 8);
  EXPECT_EQ(db.MaxConnections, 500);
  EXPECT_EQ(db.CryptoAlgorithm(), craRijndael_128);
  EXPECT_TRUE(db.Password().IsEmpty());
  // Passes only when the six flags are all false.
  EXPECT_FALSE(db.MultiUser || db.Exclusive || db.ReadOnly || db.HandleShared || db.SilentMode || db.Temporary);
  EXPECT_TRUE(db.KeepConnection);
  EXPECT_FALSE(db.Connected());
  // The comparison is exact, including the trailing space.
  EXPECT_EQ(db.CurrentVersion(), "6.05 ");
}

TEST_F(DatabaseTest, CreatesOpensAndClosesAFile) {
  TQDBDatabase db;
  Setup(db, "quirebook", FFile);
  EXPECT_FALSE(db.Exists());
  db.CreateDatabase();
  EXPECT_TRUE(db.Exists());
  // Creating writes the file but leaves the object closed; a separate Open is needed to use it.
  EXPECT_FALSE(db.Connected());
  db.Open();
  ASSERT_TRUE(db.Connected());
  EXPECT_FALSE(db.ReadOnly);
  EXPECT_EQ(db.GetDBFileConnectionsCount(), 500);
  AddTables(db, {"InfoTree", "Category"});
  std::vector<std::string> names;
  db.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"InfoTree", "Category"}));
  // Table names are matched without regard to case.
  EXPECT_TRUE(db.TableExists("infotree"));
  EXPECT_FALSE(db.TableExists("Missing"));
  db.Close();
  EXPECT_FALSE(db.Connected());
  // The registry is shared by the whole process. An entry left here after the last close would
  // also upset the counts in later tests.
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 0);
  // Closing twice is harmless.
  db.Close();
}

TEST_F(DatabaseTest, OpenAndCreateRefuseBadSettings) {
  struct Case {
    const char* What;
    std::string Alias, File, Session;
    std::string Expected;
  };
  const std::string missing = Path("missing.qbk");
  const Case cases[] = {
      {"no alias", "", FFile, "Default", "db1: Database name missing"},
      {"missing file", "a", missing, "Default", "db1: Database file '" + missing + "' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TQDBDatabase db;
    // Name is not the alias: it is the object's own name and the prefix of the error text, so the
    // message with no alias still says which object failed.
    db.Name = "db1";
    Setup(db, c.Alias, c.File);
    EXPECT_EQ(GeneralErrorOf([&] { db.Open(); }), c.Expected);
    EXPECT_FALSE(db.Connected());
  }
  TQDBDatabase db;
  Setup(db, "a", FFile);
  // The alias and the file name are fine here, so the failure can only come from the session. Both
  // calls must refuse before a file is made, which the check on FFile confirms.
  db.SetSessionName("NoSuchSession");
  EXPECT_EQ(CodeOf([&] { db.Open(); }), 20002);
  EXPECT_EQ(CodeOf([&] { db.CreateDatabase(); }), 20002);
  EXPECT_FALSE(fs::exists(FFile));

  // A file the engine could not open again is never written.
  TQDBDatabase zero;
  Setup(zero, "z", FFile);
  zero.MaxConnections = 0;
  EXPECT_EQ(CodeOf([&] { zero.CreateDatabase(); }), 20274);
  // The connection count is made valid again so that the next refusal can only come from the page
  // size.
  zero.MaxConnections = 10;
  zero.PageSize = 100;
  EXPECT_EQ(CodeOf([&] { zero.CreateDatabase(); }), 20237);
  EXPECT_FALSE(fs::exists(FFile));
}

TEST_F(DatabaseTest, CreateTakesTheSettingsAndOpenReportsTheFilesValues) {
  TQDBDatabase maker;
  Setup(maker, "maker", FFile);
  maker.PageSize = 8192;
  maker.PageCountInExtent = 4;
  maker.MaxConnections = 12;
  maker.SetPassword("s3cret");
  maker.SetCryptoAlgorithm(craBlowfish);
  maker.CreateDatabase();

  TQDBDatabase db;
  // The reader starts with 4096, 8 and 500 where the maker used 8192, 4 and 12, and it never names
  // the cipher. Values that match the maker's after Open must therefore have come from the file.
  Setup(db, "reader", FFile);
  db.SetPassword("s3cret");
  db.Open();
  EXPECT_EQ(db.PageSize, 8192);
  EXPECT_EQ(db.PageCountInExtent, 4);
  EXPECT_EQ(db.MaxConnections, 12);
  EXPECT_EQ(db.CryptoAlgorithm(), craBlowfish);
  EXPECT_EQ(db.GetDBFileConnectionsCount(), 12);
  EXPECT_TRUE(db.Handle()->Encrypted());
}

TEST_F(DatabaseTest, CreateRefusesWhileTheFileIsOpen) {
  CreateFile(FFile);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.Open();
  EXPECT_EQ(GeneralErrorOf([&] { db.CreateDatabase(); }), "Cannot perform this operation on an open database");
  // Another object, another spelling of the same file.
  TQDBDatabase other;
  // This object is closed itself, so the refusal has to come from noticing that the file is in
  // use, although the path is spelled differently.
  Setup(other, "b", FDir + "/./notes.qbk");
  EXPECT_EQ(CodeOf([&] { other.CreateDatabase(); }), 20092);
  // The refused attempts must not have harmed the open connection: it can still add a table.
  AddTables(db, {"Kept"});
  EXPECT_TRUE(db.TableExists("Kept"));
}

TEST_F(DatabaseTest, PasswordHandlerIsAskedUntilItGivesUp) {
  CreateFile(FFile, "right");
  struct Case {
    const char* What;
    std::vector<std::string> Answers;  // what the handler enters, in turn; then it gives up
    bool Handler;
    bool Opens;
    int Calls;
  };
  // Calls counts the final refusal too. In "wrong, then gives up" the first call enters "wrong"
  // and asks to go on, that password fails, and the second call finds no answer left and leaves
  // aContinue false: two calls, and Open fails.
  const Case cases[] = {
      {"no handler", {}, false, false, 0},
      {"right at once", {"right"}, true, true, 1},
      {"wrong, then right", {"wrong", "right"}, true, true, 2},
      {"gives up at once", {}, true, false, 1},
      {"wrong, then gives up", {"wrong"}, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TQDBDatabase db;
    Setup(db, "a", FFile);
    // A value that is not the file's 4096, so it shows afterwards whether Open wrote the property.
    db.PageSize = 1024;
    int calls = 0;
    if (c.Handler)
      db.OnPassword = [&](TQDBDatabase& aSender, bool& aContinue) {
        EXPECT_EQ(&aSender, &db);
        // The flag arrives false on each call, so a handler that does nothing gives up.
        EXPECT_FALSE(aContinue);
        if (size_t(calls) < c.Answers.size()) {
          aSender.SetPassword(c.Answers[size_t(calls)]);
          aContinue = true;
        }
        ++calls;
      };
    const int32_t code = CodeOf([&] { db.Open(); });
    EXPECT_EQ(calls, c.Calls);
    EXPECT_EQ(db.Connected(), c.Opens);
    EXPECT_EQ(code, c.Opens ? 0 : 30445);
    // A failed open changes no property; a successful one reports the file's.
    EXPECT_EQ(db.PageSize, c.Opens ? 4096 : 1024);
    // Checked while db is still alive. Its destructor closes it at the end of the round; otherwise
    // the next case that fails to open would find 1 here instead of 0.
    EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), c.Opens ? 1 : 0);
  }
}

TEST_F(DatabaseTest, SilentModeAsksNoPassword) {
  CreateFile(FFile, "right");
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.SilentMode = true;
  db.OnPassword = [](TQDBDatabase& aSender, bool& aContinue) {
    aSender.SetPassword("right");
    aContinue = true;
  };
  // An assigned handler is asked even in silent mode; without one the
  // answer is no.
  db.Open();
  EXPECT_TRUE(db.Connected());
  db.Close();
  db.OnPassword = nullptr;
  // The handler above stored the right password in the object. It has to be emptied, or the second
  // Open would succeed without needing to ask.
  db.SetPassword("");
  EXPECT_EQ(CodeOf([&] { db.Open(); }), 30445);
}

TEST_F(DatabaseTest, ConnectionKeepsItsOwnCopyOfThePassword) {
  CreateFile(FFile, "first");
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.SetPassword("first");
  db.Open();
  db.SetPassword("a much longer password that replaces the first");
  // Handle() belongs to the open connection. Changing the object's password, to a longer or a
  // shorter one, affects the next Open and not this connection.
  EXPECT_EQ(db.Handle()->Password.Password, "first");
  db.SetPassword("x");
  EXPECT_EQ(db.Password().Password, "x");
  EXPECT_EQ(db.Handle()->Password.Password, "first");
  // Password bytes are the system code page's.
  db.SetPassword("caf\xC3\xA9");
  // The two UTF-8 bytes C3 A9 went in and the single byte E9 is stored, so the setter converts the
  // text.
  EXPECT_EQ(db.Password().Password, "caf\xE9");
}

TEST_F(DatabaseTest, TwoObjectsOnOneFileShareOneDataObject) {
  CreateFile(FFile, "pw");
  fs::create_symlink(FFile, Path("link.qbk"));
  TQDBDatabase a, b, c;
  Setup(a, "a", FFile);
  Setup(b, "b", Path("link.qbk"));
  // Climbs out of the directory and back in: for a directory /x/dir this gives
  // /x/dir/../dir/notes.qbk. With the plain path and the symbolic link that makes three spellings,
  // which must all lead to one registry entry.
  Setup(c, "c", FDir + "/../" + fs::path(FDir).filename().string() + "/notes.qbk");
  for (TQDBDatabase* d : {&a, &b, &c}) d->SetPassword("pw");
  a.Open();
  b.Open();
  c.Open();
  EXPECT_EQ(a.Handle()->DatabaseData(), b.Handle()->DatabaseData());
  EXPECT_EQ(a.Handle()->DatabaseData(), c.Handle()->DatabaseData());
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 1);
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().ConnectionCount(FFile), 3);
  // No reopen is needed for b to see the new table, because both connections work on the same data
  // object.
  AddTables(a, {"Seen"});
  EXPECT_TRUE(b.TableExists("Seen"));

  // Another password on the open file is refused, before it touches it.
  TQDBDatabase wrong;
  Setup(wrong, "w", FFile);
  wrong.SetPassword("other");
  // The handler counts its calls and never asks to go on. A password that differs from the open
  // file's is refused outright, so the count must stay 0.
  int asked = 0;
  wrong.OnPassword = [&](TQDBDatabase&, bool&) { ++asked; };
  EXPECT_EQ(CodeOf([&] { wrong.Open(); }), 20298);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(wrong.Connected());
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().ConnectionCount(FFile), 3);

  a.Close();
  b.Close();
  // The data object outlives the connections that opened it first; it goes away only when the last
  // one, c, closes.
  EXPECT_TRUE(c.TableExists("Seen"));
  c.Close();
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 0);
  EXPECT_FALSE(TQDBDatabaseDataRegistry::Instance().HoldsFile(FFile));
  // Once the file is closed the other password is judged by the file.
  EXPECT_EQ(CodeOf([&] { wrong.Open(); }), 30445);
}

TEST_F(DatabaseTest, OneFileIsOpenedEitherSingleUserOrMultiUser) {
  CreateFile(FFile);
  TQDBDatabase single, multi;
  Setup(single, "s", FFile);
  Setup(multi, "m", FFile);
  multi.MultiUser = true;
  single.Open();
  EXPECT_EQ(CodeOf([&] { multi.Open(); }), 20235);
  EXPECT_FALSE(multi.Connected());
  // The refused open must not stay behind as a counted connection.
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().ConnectionCount(FFile), 1);
  single.Close();
  multi.Open();
  EXPECT_EQ(CodeOf([&] { single.Open(); }), 20235);
  // In multi-user mode this is the number of connections present, here 1. In single-user mode the
  // same call returns the file's MaxConnections, such as 500 or 12 in the tests above.
  EXPECT_EQ(multi.GetDBFileConnectionsCount(), 1);
}

TEST_F(DatabaseTest, APlainFileIgnoresTheSecondObjectsPassword) {
  CreateFile(FFile);
  TQDBDatabase a, b;
  Setup(a, "a", FFile);
  Setup(b, "b", FFile);
  a.SetPassword("one");
  b.SetPassword("two");
  a.Open();
  b.Open();
  // On an encrypted file a second password that differs is refused. Here nothing is encrypted, so
  // "one" and "two" are not compared and the objects share the data as usual.
  EXPECT_EQ(a.Handle()->DatabaseData(), b.Handle()->DatabaseData());
}

// The other process of the second-process tests, started by
// RunChildProgram; skipped when run on its own.
TEST(ApiChild, Run) {
  // The role and the file come through the environment. The parent learns the outcome only from
  // the result of RunChildProgram, which it expects to be 0, so the checks for each role are made
  // here in the child.
  const char* role = std::getenv("QB_API_CHILD_ROLE");
  const char* file = std::getenv("QB_API_CHILD_FILE");
  if (!role || !file) GTEST_SKIP() << "runs only as the second process of another test";
  TQDBDatabase db;
  db.SetDatabaseName("child");
  db.SetDatabaseFileName(file);
  const std::string r = role;
  if (r == "single-held") {
    db.Open();
    // The parent has the file open single-user. The child's open still succeeds, but falls back to
    // read-only.
    EXPECT_TRUE(db.ReadOnly);
    EXPECT_EQ(db.GetDBFileConnectionsCount(), 500);
    std::vector<std::string> names;
    db.GetTablesList(names);
    EXPECT_EQ(names, std::vector<std::string>{"FromParent"});
  } else if (r == "single-free") {
    db.Open();
    EXPECT_FALSE(db.ReadOnly);
    AddTables(db, {"FromChild"});
  } else if (r == "multi") {
    db.MultiUser = true;
    db.Open();
    EXPECT_FALSE(db.ReadOnly);
    // The parent, opened first, has session 0, so the child gets 1 and the two together make a
    // count of 2.
    EXPECT_EQ(db.Handle()->SessionID(), 1);
    EXPECT_EQ(db.GetDBFileConnectionsCount(), 2);
  } else if (r == "multi-into-single") {
    // The parent holds the file single-user: no presence byte is free.
    db.MultiUser = true;
    EXPECT_EQ(CodeOf([&] { db.Open(); }), 20094);
    EXPECT_FALSE(db.Connected());
  } else {
    FAIL() << "unknown role " << r;
  }
}

TEST_F(DatabaseTest, SecondProcessSeesTheFileAsTheCatalogueRulesSay) {
  CreateFile(FFile);
  {
    // The scope matters: both children below must run while this object holds the file, and it
    // must be closed before "single-free", which expects to be able to write. "single-held" also
    // expects FromParent to be the only table, so it has to run before FromChild is added.
    TQDBDatabase db;
    Setup(db, "a", FFile);
    db.Open();
    AddTables(db, {"FromParent"});
    EXPECT_EQ(RunChildProgram("single-held", FFile), 0);
    EXPECT_EQ(RunChildProgram("multi-into-single", FFile), 0);
    // A second process coming and going must not cost the first one its write access.
    EXPECT_FALSE(db.ReadOnly);
  }
  EXPECT_EQ(RunChildProgram("single-free", FFile), 0);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  // From here the parent is a multi-user holder, so the child with the role "multi" can join it.
  db.MultiUser = true;
  db.Open();
  EXPECT_EQ(db.Handle()->SessionID(), 0);
  EXPECT_TRUE(db.TableExists("FromChild"));
  EXPECT_EQ(RunChildProgram("multi", FFile), 0);
  // The child's presence byte went with it.
  EXPECT_EQ(db.GetDBFileConnectionsCount(), 1);
}

// A file whose header says a commit was cut short, with no journal to undo it.
static void MarkNotClosedCleanly(const std::string& aFileName) {
  std::vector<uint8_t> b = FileBytes(aFileName);
  ASSERT_GT(b.size(), 43u);
  // Guards the patch: if the header layout changed, the test stops here instead of damaging some
  // other field and passing or failing for the wrong reason.
  ASSERT_EQ(b[42], 2);  // WriteChangesState: no commit in progress
  b[42] = 1;
  WriteBytes(aFileName, b);
}

TEST_F(DatabaseTest, RepairQuestionComesOnlyForAFileNotClosedCleanly) {
  struct Case {
    const char* What;
    bool Damaged;
    bool Silent;
    int NeedRepairAnswer;  // -1: no handler
    int QuestionAnswer;    // -1: no handler
    bool Repaired;  // rebuilt in place, the original kept beside it
    int Asked;      // calls of either handler
  };
  // The row "handler before the question" sets the order: OnNeedRepair answers no, OnQuestion
  // would have said yes, and the outcome is no repair after one call. An assigned OnNeedRepair
  // thus settles the matter alone. In silent mode neither is called.
  const Case cases[] = {
      {"clean file", false, false, 1, 1, false, 0},
      {"no handlers", true, false, -1, -1, false, 0},
      {"silent mode", true, true, 1, 1, false, 0},
      {"handler says no", true, false, 0, -1, false, 1},
      {"handler says yes", true, false, 1, -1, true, 1},
      {"handler before the question", true, false, 0, 1, false, 1},
      {"question answered yes", true, false, -1, 1, true, 1},
      {"question answered no", true, false, -1, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The index of the case gives each one its own file, r0.qbk to r7.qbk, so a backup left by one
    // repair cannot be mistaken for that of another.
    const std::string file = Path(std::string("r") + std::to_string(&c - cases) + ".qbk");
    CreateFile(file);
    if (c.Damaged) MarkNotClosedCleanly(file);
    TQDBDatabase db;
    Setup(db, "a", file);
    db.SilentMode = c.Silent;
    int asked = 0, warnings = 0;
    if (c.NeedRepairAnswer >= 0)
      db.OnNeedRepair = [&](TQDBDatabase&, bool& aDoRepair) {
        ++asked;
        aDoRepair = c.NeedRepairAnswer == 1;
      };
    if (c.QuestionAnswer >= 0)
      db.OnQuestion = [&](TQDBDatabase&, const std::string& aQuestion) {
        ++asked;
        EXPECT_EQ(aQuestion, "Database file was not correctly closed last time. Do you want to repair it?");
        return c.QuestionAnswer == 1;
      };
    // A file with nothing lost repairs without a warning.
    db.OnNotice = [&](TQDBDatabase&, TQDBNoticeKind, const std::string&) { ++warnings; };
    db.Open();
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(db.ReadOnly);
    EXPECT_EQ(asked, c.Asked);
    EXPECT_EQ(warnings, 0);
    // Declining the repair does not stop the open. The connection works and is writable, but goes
    // on reporting that a repair is due.
    EXPECT_EQ(db.Handle()->RepairNeeded(), c.Damaged && !c.Repaired);
    EXPECT_EQ(db.RepairBackupFileName(), c.Repaired ? file + ".bak" : "");
    EXPECT_EQ(std::filesystem::exists(file + ".bak"), c.Repaired);
  }
}

TEST_F(DatabaseTest, FileLeftWithAHotJournalOpensCleanlyAfterReplay) {
  CreateFile(FFile);
  {
    TQDBDatabase db;
    Setup(db, "a", FFile);
    db.Open();
    AddTables(db, {"Committed"});
  }
  const std::string journal = TQDBRollbackJournal::JournalFileName(FFile);
  ASSERT_TRUE(LeaveAHotJournal(false, 40, [](TQDBDatabase& aDb) { AddTables(aDb, {"Interrupted1", "Interrupted2"}); }))
      << "no write left a hot journal behind";

  TQDBDatabase db;
  Setup(db, "a", FFile);
  int asked = 0, notices = 0;
  // Both handlers are in place to show that they stay unused: a file with a replayable journal is
  // put right without asking and is not treated as one in need of repair.
  db.OnNeedRepair = [&](TQDBDatabase&, bool&) { ++asked; };
  db.OnQuestion = [&](TQDBDatabase&, const std::string&) { return ++asked, true; };
  db.OnNotice = [&](TQDBDatabase&, TQDBNoticeKind, const std::string&) { ++notices; };
  db.Open();
  EXPECT_FALSE(db.ReadOnly);
  EXPECT_FALSE(db.Handle()->RepairNeeded());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(notices, 0);
  std::vector<std::string> names;
  db.GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"Committed"});
  std::vector<TQDBJournalImage> images;
  // The journal must be spent after the open. If it were still hot, the next open would replay it
  // over newer changes.
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(journal, 0, images));
  AddTables(db, {"After"});
  db.Close();
  // The reopen shows that the table added after the replay is really in the file and that no old
  // journal undid it.
  db.Open();
  db.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Committed", "After"}));
}

// In multi-user mode the free-space map is written through, so a commit cut
// short leaves the pages of its lost transaction marked used. The first
// single-user open that replays the journal frees them again.
TEST_F(DatabaseTest, FirstOpenAfterAReplayReclaimsWhatTheLostTransactionLeaked) {
  CreateFile(FFile);
  {
    TQDBDatabase db;
    Setup(db, "a", FFile);
    db.Open();
    ASSERT_EQ(AddNotes(db, 3), 3);
  }
  ASSERT_TRUE(LeaveAHotJournal(true, 80, [](TQDBDatabase& aDb) { AddNotes(aDb, 400); }))
      << "no write left a hot journal behind";

  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.Open();
  // Adds nothing, only counts: the three committed records are there and none of the 400 from the
  // lost transaction.
  EXPECT_EQ(AddNotes(db, 0), 3);
  // Nothing is left for a second reclaim to free.
  std::string whyNot;
  // The replay and the first open should have done the freeing already, so 0 is expected. whyNot
  // is printed on failure, to show the reason if the reclaim gave one.
  EXPECT_EQ(QDBReclaimLeakedPages(*db.Handle()->DatabaseData(), db.Handle()->SessionID(), &whyNot), 0) << whyNot;
}

TEST_F(DatabaseTest, ClosedObjectListsTablesAndStaysClosed) {
  CreateFile(FFile, "pw");
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.SetPassword("pw");
  db.Open();
  AddTables(db, {"One", "Two"});
  db.Close();

  // Starts with a stale entry to show that the list is replaced, not added to.
  std::vector<std::string> names{"stale"};
  db.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
  // The call had to open the file to read the names, and closed it again because it found the
  // object closed.
  EXPECT_FALSE(db.Connected());
  EXPECT_TRUE(db.Exists());
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 0);

  // An error leaves the list as it was, and the object closed.
  db.SetPassword("wrong");
  db.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
  EXPECT_FALSE(db.Connected());

  // TableExists connects and stays connected.
  db.SetPassword("pw");
  EXPECT_TRUE(db.TableExists("two"));
  EXPECT_TRUE(db.Connected());
}

TEST_F(DatabaseTest, DeleteAndRenameReportWhyTheyFailed) {
  const std::string other = Path("other.qbk");
  struct Case {
    const char* What;
    bool Rename;
    bool HeldOpen;     // another object has the file open
    bool TargetExists;
    bool SourceExists;
    int32_t Code;
    int Errno;
  };
  // POSIX lets a file that is open be unlinked or renamed, so the two EBUSY rows depend on the
  // engine noticing the holder itself. Code 0 means that no exception is expected.
  const Case cases[] = {
      {"delete", false, false, false, true, 0, 0},
      {"delete a missing file", false, false, false, false, 30362, ENOENT},
      {"delete an open file", false, true, false, true, 30362, EBUSY},
      {"rename", true, false, false, true, 0, 0},
      {"rename onto an existing file", true, false, true, true, 30378, EEXIST},
      {"rename an open file", true, true, false, true, 30378, EBUSY},
      {"rename a missing file", true, false, false, false, 30378, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::error_code ec;
    fs::remove(FFile, ec);
    fs::remove(other, ec);
    if (c.SourceExists) CreateFile(FFile);
    if (c.TargetExists) WriteBytes(other, {'k', 'e', 'e', 'p'});
    // Compared again after a failure, so that a refused delete or rename is shown to have left the
    // file's bytes alone.
    const std::vector<uint8_t> before = FileBytes(FFile);
    TQDBDatabase holder;
    Setup(holder, "holder", FFile);
    if (c.HeldOpen) holder.Open();

    TQDBDatabase db;
    Setup(db, "a", FFile);
    std::string message;
    int32_t code = 0;
    try {
      if (c.Rename)
        db.RenameDatabase(other);
      else
        db.DeleteDatabase();
    } catch (const EQDBException& e) {
      code = e.NativeError();
      message = e.what();
    }
    EXPECT_EQ(code, c.Code);
    if (c.Code != 0) {
      // The message must carry the system's own text for the error number, since the code alone is
      // the same for each way a delete, or a rename, can fail.
      EXPECT_NE(message.find(QDBSysErrorText(c.Errno)), std::string::npos) << message;
      EXPECT_EQ(db.DatabaseFileName(), FFile);
      EXPECT_EQ(FileBytes(FFile), before);
      if (c.TargetExists) {
        EXPECT_EQ(FileBytes(other), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
      }
    } else if (c.Rename) {
      EXPECT_FALSE(fs::exists(FFile));
      // After a rename the object points at the new name and can be opened without further setup.
      // After a failure it keeps the old one.
      EXPECT_EQ(db.DatabaseFileName(), other);
      db.Open();
      EXPECT_TRUE(db.Connected());
    } else {
      EXPECT_FALSE(fs::exists(FFile));
    }
  }
}

TEST_F(DatabaseTest, DeleteAndRenameRefuseAnOpenObjectAndCarryTheJournal) {
  CreateFile(FFile);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.Open();
  EXPECT_EQ(GeneralErrorOf([&] { db.DeleteDatabase(); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(GeneralErrorOf([&] { db.RenameDatabase(Path("x.qbk")); }),
            "Cannot perform this operation on an open database");
  db.Close();

  const std::string journal = TQDBRollbackJournal::JournalFileName(FFile);
  const std::string newName = Path("renamed.qbk");
  const std::string newJournal = TQDBRollbackJournal::JournalFileName(newName);
  // Arbitrary bytes, enough to follow the journal through the renames. It must travel with its
  // file, because changes waiting to be undone are found by the journal's name.
  WriteBytes(journal, {1, 2, 3});
  db.RenameDatabase(newName);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(FileBytes(newJournal), (std::vector<uint8_t>{1, 2, 3}));

  db.RenameDatabase(FFile);
  EXPECT_EQ(FileBytes(journal), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(newJournal));

  // A journal waiting under the target name belongs to no file of ours.
  fs::remove(journal);
  // A leftover under the target name has to be removed by the rename, or it would be taken for the
  // journal of the renamed file at the next open.
  WriteBytes(newJournal, {4});
  db.RenameDatabase(newName);
  EXPECT_FALSE(fs::exists(newJournal));

  WriteBytes(newJournal, {5});
  // The object followed the last rename, so this deletes renamed.qbk together with its journal.
  db.DeleteDatabase();
  EXPECT_FALSE(fs::exists(newName));
  EXPECT_FALSE(fs::exists(newJournal));
}

TEST_F(DatabaseTest, TruncateReleasesTrailingSpaceAndLeavesTheObjectClosed) {
  CreateFile(FFile);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.Open();
  AddTables(db, {"T"});
  EXPECT_EQ(GeneralErrorOf([&] { db.TruncateDatabase(); }), "Cannot perform this operation on an open database");
  db.Close();
  const uintmax_t before = fs::file_size(FFile);
  // Needs a closed object, since it opens and closes the file itself. Exclusive is checked
  // afterwards because it must come back as it was before the call.
  db.TruncateDatabase();
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.Exclusive);
  EXPECT_LT(fs::file_size(FFile), before);
  EXPECT_TRUE(db.TableExists("T"));
  // TableExists has connected the object, so it has to be closed again.
  db.Close();

  // An error on the way still closes the object and restores Exclusive.
  TQDBDatabase enc;
  Setup(enc, "e", Path("enc.qbk"));
  enc.SetPassword("pw");
  enc.CreateDatabase();
  enc.SetPassword("wrong");
  EXPECT_EQ(CodeOf([&] { enc.TruncateDatabase(); }), 30445);
  EXPECT_FALSE(enc.Connected());
  EXPECT_FALSE(enc.Exclusive);
}

TEST_F(DatabaseTest, ExecutableDatabaseIsTheStubFollowedByTheFile) {
  CreateFile(FFile);
  {
    TQDBDatabase db;
    Setup(db, "a", FFile);
    db.Open();
    AddTables(db, {"Inside"});
  }
  const std::string stub = Path("stub.bin"), exe = Path("notes.exe");
  std::vector<uint8_t> stubBytes(1000);
  // A pattern that repeats only every 256 bytes, so shifted or missing bytes show up. The length
  // of 1000 is no multiple of the page size, which means the database inside the result does not
  // start on a page boundary.
  for (size_t i = 0; i < stubBytes.size(); ++i) stubBytes[i] = uint8_t(i * 7);
  WriteBytes(stub, stubBytes);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.MakeExecutableDatabase(stub, exe);
  std::vector<uint8_t> expected = stubBytes;
  const std::vector<uint8_t> file = FileBytes(FFile);
  expected.insert(expected.end(), file.begin(), file.end());
  EXPECT_EQ(FileBytes(exe), expected);

  TQDBDatabase fromExe;
  Setup(fromExe, "exe", exe);
  // Opened like an ordinary file, with no offset given: the engine must find where the database
  // begins behind the stub.
  EXPECT_TRUE(fromExe.TableExists("Inside"));

  EXPECT_EQ(CodeOf([&] { db.MakeExecutableDatabase(Path("nostub"), Path("out.exe")); }), 30364);
  // A failed build must not leave a partial result behind.
  EXPECT_FALSE(fs::exists(Path("out.exe")));
}

TEST_F(DatabaseTest, TransactionsNeedAnOpenObjectAndDoNotNest) {
  CreateFile(FFile);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  EXPECT_EQ(GeneralErrorOf([&] { db.StartTransaction(); }), "Cannot perform this operation on a closed database");
  EXPECT_EQ(GeneralErrorOf([&] { db.Commit(); }), "Cannot perform this operation on a closed database");
  EXPECT_EQ(GeneralErrorOf([&] { db.Rollback(); }), "Cannot perform this operation on a closed database");
  EXPECT_EQ(GeneralErrorOf([&] { db.FlushBuffers(); }), "Cannot perform this operation on a closed database");
  EXPECT_EQ(GeneralErrorOf([&] { db.GetDBFileConnectionsCount(); }),
            "Cannot perform this operation on a closed database");
  db.Open();
  // With the object open but no transaction running, the error is a different one from that of a
  // closed object.
  EXPECT_EQ(CodeOf([&] { db.Commit(); }), 20229);
  EXPECT_EQ(CodeOf([&] { db.Rollback(); }), 20229);
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(GeneralErrorOf([&] { db.StartTransaction(); }), "Database is already within a transaction");
  db.Commit(false);
  EXPECT_FALSE(db.InTransaction());
  db.StartTransaction();
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  db.FlushBuffers();
  // Closing inside a transaction ends it.
  db.StartTransaction();
  // The transaction must not survive into the next connection either, which the check after the
  // reopen covers.
  db.Close();
  EXPECT_FALSE(db.InTransaction());
  db.Open();
  EXPECT_FALSE(db.InTransaction());
}

namespace {
// A dataset that records the order in which its database closed it.
class TRecordingDataSet : public TQDBDataSetLink {
public:
  // Keeps a reference to the caller's log, not a copy, so the log must outlive the object. Several
  // datasets share one log, which is what makes their order visible.
  TRecordingDataSet(std::string aName, bool aQuery, std::vector<std::string>& aLog)
      : FName(std::move(aName)), FQuery(aQuery), LLog(aLog) {}
  bool IsQuery() const override { return FQuery; }
  void Close() override { LLog.push_back("close " + FName); }
  void UnPrepare() override { LLog.push_back("unprepare " + FName); }

private:
  std::string FName;
  bool FQuery;
  std::vector<std::string>& LLog;
};
}  // namespace

TEST_F(DatabaseTest, ClosingClosesQueriesFirstThenTablesLastToFirst) {
  CreateFile(FFile);
  std::vector<std::string> log;
  // Declared before db and therefore destroyed after it, so the attached pointers stay valid for
  // as long as the database exists.
  TRecordingDataSet t1("t1", false, log), q1("q1", true, log), t2("t2", false, log), q2("q2", true, log);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  // Attached as t1, q1, t2, q2. The expected log takes the queries in this order, each closed and
  // then unprepared, and after them the tables in reverse: t2, then t1.
  for (TQDBDataSetLink* d : std::initializer_list<TQDBDataSetLink*>{&t1, &q1, &t2, &q2}) db.AttachDataSet(d);
  EXPECT_EQ(db.DataSetCount(), 4);
  db.Open();
  // A different file name closes the object and its datasets.
  db.SetDatabaseFileName(Path("elsewhere.qbk"));
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(log, (std::vector<std::string>{"close q1", "unprepare q1", "close q2", "unprepare q2", "close t2",
                                           "close t1"}));
  log.clear();
  // Setting the name it already has must not close anything.
  db.SetDatabaseFileName(Path("elsewhere.qbk"));
  EXPECT_TRUE(log.empty());
  for (TQDBDataSetLink* d : std::initializer_list<TQDBDataSetLink*>{&t1, &q1, &t2, &q2}) db.DetachDataSet(d);
  EXPECT_EQ(db.DataSetCount(), 0);
}

TEST_F(DatabaseTest, AliasAndSessionCannotChangeWhileOpen) {
  CreateFile(FFile);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.Open();
  EXPECT_EQ(GeneralErrorOf([&] { db.SetDatabaseName("b"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(GeneralErrorOf([&] { db.SetSessionName("Other"); }), "Cannot perform this operation on an open database");
  // Assigning the current alias is no change, so it is accepted even while open.
  db.SetDatabaseName("a");
  EXPECT_EQ(db.DatabaseName(), "a");
  EXPECT_TRUE(db.Connected());
}

TEST_F(DatabaseTest, OldFormatFileIsConvertedOnlyForAProgramThatListens) {
  struct Case {
    const char* What;
    bool Silent;
    bool Listens;
    bool Converted;
    std::vector<TQDBNoticeKind> Notices;
  };
  const Case cases[] = {
      {"no notice handler", false, false, false, {}},
      {"silent mode", true, true, false, {}},
      {"listening program", false, true, true, {nkInformation}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = Path(std::string("old") + std::to_string(&c - cases) + ".qbk");
    CreateFile(file);
    std::vector<uint8_t> b = FileBytes(file);
    const double oldVersion = 2.5;
    // The format version is an 8-byte double at offset 18 of the file. Writing 2.5 puts it below
    // the 2.99 that the check on FileVersion uses to recognise a converted file.
    std::memcpy(b.data() + 18, &oldVersion, 8);
    WriteBytes(file, b);
    TQDBDatabase db;
    Setup(db, "a", file);
    db.SilentMode = c.Silent;
    int asked = 0;
    // The question is for files of the current format only.
    db.OnNeedRepair = [&](TQDBDatabase&, bool& aDoRepair) { ++asked, aDoRepair = true; };
    std::vector<TQDBNoticeKind> notices;
    // Having this handler is itself what allows the conversion. Without it, or in silent mode, the
    // file opens in its old format and is still writable.
    if (c.Listens) db.OnNotice = [&](TQDBDatabase&, TQDBNoticeKind aKind, const std::string&) { notices.push_back(aKind); };
    db.Open();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(db.ReadOnly);
    EXPECT_EQ(db.Handle()->FileVersion() >= 2.99, c.Converted);
    EXPECT_EQ(notices, c.Notices);
  }
}

TEST_F(DatabaseTest, ThreadsOpeningOneFileShareItsEntryAndLeaveNothingBehind) {
  CreateFile(FFile);
  {
    TQDBDatabase db;
    Setup(db, "a", FFile);
    db.Open();
    AddTables(db, {"T"});
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads with 25 rounds each make 100 opens. Odd threads use the plain path and even ones
  // the other spelling, so the registry entry is created, shared and dropped in changing order
  // while both names must lead to the same entry.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        TQDBDatabase db;
        db.SetDatabaseName("thread" + std::to_string(t));
        db.SetDatabaseFileName(t % 2 ? FFile : FDir + "/./notes.qbk");
        try {
          db.Open();
          if (!db.TableExists("t") || db.GetDBFileConnectionsCount() != 500 || db.ReadOnly) ++failures;
          db.Close();
        } catch (...) {
          // An exception leaving a thread function would end the whole process, so it is counted
          // as a failure instead.
          ++failures;
        }
      }
    });
  // The threads must have ended before the counts are read; only then is an empty registry to be
  // expected.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 0);
}

TEST_F(DatabaseTest, CommitKeepsAndRollbackDropsTheConnectionsChanges) {
  CreateFile(FFile);
  TQDBDatabase db;
  Setup(db, "a", FFile);
  db.Open();
  // The counts run 0, 1, 1: the first insert is rolled back, the second is kept, the third is
  // dropped without touching the second. The reopen then finds 1 again, so the commit reached the
  // file and the rollbacks did not.
  EXPECT_EQ(AddNotes(db, 1, false), 0);
  EXPECT_EQ(AddNotes(db, 1, true), 1);
  EXPECT_EQ(AddNotes(db, 1, false), 1);
  db.Close();
  db.Open();
  EXPECT_EQ(AddNotes(db, 0), 1);
}
