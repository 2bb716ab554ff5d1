// A catalogue change (a new table's files and list entry, a rename, a
// removal) stopped at every write or sync by the process ending there, or
// by a torn write. Reopening must show the catalogue exactly as it was
// before or after the change, and the check must find no error (pages
// allocated for the lost change may leak, never be referenced while free).
#include <gtest/gtest.h>

#include <filesystem>

#include "CatalogueTestUtil.h"
#include "QDBCatalogueCheck.h"
#include "QDBDatabaseData.h"
#include "QDBFaultFS.h"

class CatalogueCrashTest : public TCatalogueDirTest {
protected:
  void SetUp() override {
    TCatalogueDirTest::SetUp();
    FFile = Path("crash.qdb");
    FSound = Path("sound.qdb");
    TQDBDiskDatabaseData d(FFile);
    d.SetMaxSessionCount(50);
    d.CreateDatabase();
    TQDBDatabaseSession s;
    d.ConnectSession(&s);
    AddTable(d, "InfoTree", 3000);
    AddTable(d, "Category", 100);
    d.Commit(-2, true);
    d.DisconnectSession(&s);
    std::filesystem::copy_file(FFile, FSound);
  }

  static void AddTable(TQDBDiskDatabaseData& d, const std::string& aName, size_t aMetaSize) {
    TQDBInternalDBTransactedAccessFile meta(d.PageManager(), ptTableMetaData);
    meta.CreateFile(-2);
    const std::string defs(aMetaSize, aName[0]);
    meta.WriteFile(-2, defs.data(), 6, acaZLIB, int32_t(defs.size()));
    TQDBInternalDBTransactedAccessFile most(d.PageManager(), ptTableMostUpdated);
    most.CreateFile(-2);
    TQDBTableLocksFile locks(d.PageManager());
    const int32_t l = locks.CreateFile(d.MaxSessionCount());
    d.AddTableEntry(d.GetNewObjectId(), aName, l, most.StartPageNo(), meta.StartPageNo());
  }

  // The change under test, committed in the engine's session as the table
  // layer does.
  void Change() {
    TQDBDiskDatabaseData d(FFile);
    d.SessionsFileRetry() = {3, 1};
    TQDBDatabaseSession s;
    d.ConnectSession(&s);
    AddTable(d, "Tags", 9000);
    d.RenameTableEntry("infotree", "Notes");
    int32_t id, locks, most, meta;
    d.OpenTableEntry("Category", id, locks, most, meta);
    TQDBInternalDBTransactedAccessFile m(d.PageManager(), ptTableMetaData);
    m.DeleteFile(-2, meta);
    d.RemoveTableEntry("Category");
    d.Commit(-2, true);
    d.DisconnectSession(&s);
  }

  // The tables of the file and the check's verdict; "" when it cannot open.
  std::string State(int32_t& aErrors) {
    TQDBDiskDatabaseData d(FFile);
    d.SessionsFileRetry() = {3, 1};
    TQDBDatabaseSession s;
    std::vector<std::string> names;
    try {
      d.ConnectSession(&s);
      d.GetTablesList(names);
      // Every listed table's metadata reads back in full.
      for (const auto& n : names) {
        int32_t id, locks, most, meta;
        d.OpenTableEntry(n, id, locks, most, meta);
        TQDBInternalDBTransactedAccessFile m(d.PageManager(), ptTableMetaData);
        m.OpenFile(meta);
        std::vector<uint8_t> bytes(size_t(m.GetSize(-2)));
        m.ReadFile(-2, bytes.data(), false, int32_t(bytes.size()));
      }
      d.DisconnectSession(&s);
    } catch (const EQDBException& e) {
      return std::string("open failed: ") + e.what();
    }
    TQDBDiskPageManager pm;
    bool ro = true, repair = false, multi = false;
    pm.OpenDatabase(FFile, nullptr, ro, repair, false, multi);
    TQDBCatalogueChecker c(&pm);
    c.Run();
    aErrors = c.ErrorCount() + (repair ? 1 : 0);
    for (const auto& p : c.Problems())
      if (p.Severity == csError) ADD_FAILURE() << p.Text;
    std::string joined;
    for (const auto& n : names) joined += n + ",";
    return joined;
  }

  std::string FFile, FSound;
};

TEST_F(CatalogueCrashTest, EveryStopLeavesTheOldOrTheNewCatalogue) {
  const std::string before = "InfoTree,Category,";
  const std::string after = "Notes,Tags,";

  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  uint64_t writes = 0;
  {
    QDBTest::TScopedFileSystem use(fault);
    fault.ResetCounters();
    Change();
    writes = fault.Count(kQDBFaultAllWrites);
  }
  int32_t errors = 0;
  ASSERT_EQ(State(errors), after);
  ASSERT_GT(writes, 5u);

  int sawBefore = 0, sawAfter = 0;
  for (TQDBFaultAction action : {faExit, faTornExit}) {
    for (uint64_t k = 1; k <= writes; ++k) {
      SCOPED_TRACE(std::string(action == faExit ? "exit" : "torn write") + " at call " + std::to_string(k));
      std::filesystem::copy_file(FSound, FFile, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(TQDBRollbackJournal::JournalFileName(FFile));
      const int status = RunInChild([&] {
        TQDBFaultFileSystem childFault(QDBDefaultFileSystem());
        QDBTest::TScopedFileSystem use(childFault);
        childFault.Arm(kQDBFaultAllWrites, k, action, false, TQDBFaultFileSystem::kDefaultExitCode, 100);
        try {
          Change();
        } catch (...) {
          return 3;
        }
        return 0;
      });
      ASSERT_EQ(status, TQDBFaultFileSystem::kDefaultExitCode);
      errors = 0;
      const std::string state = State(errors);
      EXPECT_TRUE(state == before || state == after) << state;
      EXPECT_EQ(errors, 0);
      sawBefore += state == before;
      sawAfter += state == after;
    }
  }
  // Both outcomes occur: stops before the commit point and after it.
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
}

TEST_F(CatalogueCrashTest, AFailingWriteLeavesTheOldOrTheNewCatalogue) {
  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  uint64_t writes = 0;
  {
    QDBTest::TScopedFileSystem use(fault);
    fault.ResetCounters();
    Change();
    writes = fault.Count(kQDBFaultAllWrites);
  }
  // The file layer retries a failed call once, so a single failure may pass
  // unnoticed; a device gone bad (sticky) ends the change.
  for (bool sticky : {false, true}) {
    for (uint64_t k = 1; k <= writes; ++k) {
      SCOPED_TRACE(std::string(sticky ? "device gone bad" : "one failure") + " at call " + std::to_string(k));
      std::filesystem::copy_file(FSound, FFile, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(TQDBRollbackJournal::JournalFileName(FFile));
      {
        QDBTest::TScopedFileSystem use(fault);
        fault.Arm(kQDBFaultAllWrites, k, faFail, sticky);
        try {
          Change();
        } catch (const EQDBException&) {
        }
        fault.Disarm();
      }
      int32_t errors = 0;
      const std::string state = State(errors);
      EXPECT_TRUE(state == "InfoTree,Category," || state == "Notes,Tags,") << state;
      EXPECT_EQ(errors, 0);
    }
  }
}
