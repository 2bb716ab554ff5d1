// Sessions: the session list and its default session, activation, alias
// resolution with temporary database objects, shared handles, and the
// progress events of maintenance operations.
#include <gtest/gtest.h>

#include <algorithm>

#include "ApiTestUtil.h"

class SessionTest : public TApiDirTest {
protected:
  void SetUp() override {
    TApiDirTest::SetUp();
    FFile = Path("notes.qbk");
    CreateFile(FFile);
  }
  std::string FFile;
};

TEST_F(SessionTest, DefaultSessionIsFoundByEmptyNameAndWithoutRegardToCase) {
  TQDBSessionList& list = TQDBSessionList::Instance();
  TQDBSession& def = list.DefaultSession();
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_TRUE(def.IsDefault());
  EXPECT_EQ(list.FindSession(""), &def);
  EXPECT_EQ(list.FindSession("DEFAULT"), &def);
  EXPECT_EQ(list.FindSession("nope"), nullptr);
  EXPECT_EQ(CodeOf([&] { list.SessionByName("nope"); }), 20002);
  EXPECT_EQ(QDBTest::MessageOf([&] { list.SessionByName("nope"); }),
            "Invalid session name 'nope' - Native error: 20002");
  EXPECT_EQ(list.GetCurrentSession(), &def);

  TQDBSession& opened = list.OpenSession("Worker");
  EXPECT_TRUE(opened.Active());
  EXPECT_EQ(&list.OpenSession("worker"), &opened);
  std::vector<std::string> names;
  list.GetSessionNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "Worker"), names.end());
  list.SetCurrentSession(&opened);
  EXPECT_EQ(list.GetCurrentSession(), &opened);
  list.SetCurrentSession(nullptr);
  EXPECT_EQ(list.GetCurrentSession(), &def);
}

TEST_F(SessionTest, ActivationChecksTheName) {
  TQDBSession unnamed;
  unnamed.Name = "Session1";
  EXPECT_EQ(GeneralErrorOf([&] { unnamed.Open(); }), "Session1: Session name missing");
  TQDBSession twin("default");
  EXPECT_EQ(GeneralErrorOf([&] { twin.Open(); }), "Duplicate session name 'default'");
  EXPECT_FALSE(twin.Active());

  TQDBSession s("Mine");
  int started = 0;
  s.OnStartup = [&](TQDBSession&) { ++started; };
  s.Open();
  s.Open();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(GeneralErrorOf([&] { s.SetSessionName("Other"); }), "Cannot perform this operation on an active session");
  s.Close();
  s.SetSessionName("Other");
  EXPECT_EQ(s.SessionName(), "Other");
}

TEST_F(SessionTest, AutomaticNamesTakeFreeNumbers) {
  TQDBSession a, b;
  a.Name = "Form1Session";
  b.Name = "Form2Session";
  a.SetAutoSessionName(true);
  b.SetAutoSessionName(true);
  EXPECT_EQ(a.SessionName(), "Form1Session_1");
  EXPECT_EQ(b.SessionName(), "Form2Session_2");
  EXPECT_EQ(GeneralErrorOf([&] { a.SetSessionName("x"); }),
            "Form1Session: Cannot modify SessionName while AutoSessionName is enabled");
  a.SetAutoSessionName(false);
  TQDBSession c;
  c.Name = "S";
  c.SetAutoSessionName(true);
  EXPECT_EQ(c.SessionName(), "S_1");
}

TEST_F(SessionTest, AnAliasIsUsedOnceInASession) {
  TQDBDatabase a, b;
  b.Name = "Database2";
  a.SetDatabaseName("quirebook");
  EXPECT_EQ(GeneralErrorOf([&] { b.SetDatabaseName("QUIREBOOK"); }), "Database2: Duplicate database name 'QUIREBOOK'");
  b.SetDatabaseName("quirebook2");
  std::vector<std::string> names;
  TQDBSessionList::Instance().DefaultSession().GetDatabaseNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"quirebook", "quirebook2"}));
  EXPECT_EQ(TQDBSessionList::Instance().DefaultSession().FindDatabase("QuireBook"), &a);

  // Another session may use the same alias.
  TQDBSession other("Other");
  TQDBDatabase c;
  c.SetSessionName("Other");
  c.SetDatabaseName("quirebook");
  EXPECT_EQ(c.Session(), &other);
  EXPECT_EQ(other.FindDatabase("quirebook"), &c);
  // Moving back into a session that has the alias is refused.
  EXPECT_ANY_THROW(c.SetSessionName("Default"));
}

TEST_F(SessionTest, DatasetsFindOrCreateTheirDatabaseObject) {
  TQDBSession s("Data");
  s.KeepConnections = false;
  // An alias no object has: a temporary object on the file it names.
  TQDBDatabase* temp = s.OpenDatabase(FFile);
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(temp->Temporary);
  EXPECT_TRUE(temp->SilentMode);
  EXPECT_TRUE(temp->Connected());
  EXPECT_EQ(temp->RefCount(), 1);
  EXPECT_EQ(s.OpenDatabase(FFile), temp);
  EXPECT_EQ(temp->RefCount(), 2);
  s.CloseDatabase(temp);
  EXPECT_EQ(s.FindDatabase(FFile), temp);
  s.CloseDatabase(temp);
  // Freed with its last user.
  EXPECT_EQ(s.FindDatabase(FFile), nullptr);
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 0);

  // A permanent object is opened and, without KeepConnection, closed again.
  TQDBDatabase perm;
  perm.SetSessionName("Data");
  perm.SetDatabaseName("notes");
  perm.SetDatabaseFileName(FFile);
  perm.KeepConnection = false;
  EXPECT_EQ(s.OpenDatabase("NOTES"), &perm);
  EXPECT_TRUE(perm.Connected());
  s.CloseDatabase(&perm);
  EXPECT_FALSE(perm.Connected());

  std::vector<std::string> tables{"old"};
  s.GetTableNames("notes", tables);
  EXPECT_TRUE(tables.empty());
  EXPECT_FALSE(perm.Connected());

}

TEST_F(SessionTest, TemporaryObjectsGiveWayAndGo) {
  TQDBSession s("Temp");
  TQDBDatabase* temp = s.OpenDatabase(FFile);
  s.CloseDatabase(temp);
  // Kept while the session keeps connections; a permanent object that
  // takes the alias frees it.
  ASSERT_EQ(s.FindDatabase(FFile), temp);
  EXPECT_TRUE(temp->Connected());
  TQDBDatabase perm;
  perm.SetSessionName("Temp");
  perm.SetDatabaseName(FFile);
  perm.SetDatabaseFileName(FFile);
  EXPECT_EQ(s.FindDatabase(FFile), &perm);
  EXPECT_EQ(s.Databases().size(), 1u);
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 0);

  // A temporary object whose file cannot be opened is not kept.
  EXPECT_ANY_THROW(s.OpenDatabase(Path("missing.qbk")));
  EXPECT_EQ(s.FindDatabase(Path("missing.qbk")), nullptr);

  const std::string second = Path("second.qbk");
  CreateFile(second);
  s.CloseDatabase(s.OpenDatabase(second));
  EXPECT_NE(s.FindDatabase(second), nullptr);
  s.DropConnections();
  EXPECT_EQ(s.FindDatabase(second), nullptr);

  // Deactivating closes the permanent objects.
  perm.Open();
  s.Close();
  EXPECT_FALSE(perm.Connected());
  EXPECT_EQ(s.FindDatabase(FFile), &perm);
}

TEST_F(SessionTest, SharedHandleOutlivesTheObjectThatOpenedIt) {
  TQDBDatabase first, second;
  first.SetDatabaseName("shared");
  first.SetDatabaseFileName(FFile);
  first.HandleShared = true;
  second.HandleShared = true;
  second.SetDatabaseName("shared");
  first.Open();
  AddTables(first, {"T"});
  second.Open();
  EXPECT_EQ(second.Handle(), first.Handle());
  first.Close();
  EXPECT_TRUE(second.Connected());
  EXPECT_TRUE(second.TableExists("T"));
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 1);
  second.Close();
  EXPECT_EQ(TQDBDatabaseDataRegistry::Instance().Count(), 0);
}

TEST_F(SessionTest, ProgressEventsBelongToTheirOperationAndCanStopIt) {
  TQDBDatabase db;
  const TQDBMaintenanceOperation ops[] = {mopRepair, mopCompact, mopChangePassword, mopChangeDatabaseSettings};
  TQDBProgressEvents* events[] = {&db.RepairEvents, &db.CompactEvents, &db.ChangePasswordEvents,
                                  &db.ChangeDatabaseSettingsEvents};
  std::vector<std::string> log;
  for (int i = 0; i < 4; ++i) {
    const std::string tag = std::to_string(i);
    events[i]->Before = [&log, tag](TQDBDatabase&) { log.push_back("before " + tag); };
    events[i]->OnProgress = [&log, tag](TQDBDatabase&, int32_t aPercent, bool& aContinue) {
      EXPECT_TRUE(aContinue);
      log.push_back(tag + ":" + std::to_string(aPercent));
      aContinue = aPercent < 50;
    };
    events[i]->After = [&log, tag](TQDBDatabase&) { log.push_back("after " + tag); };
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    log.clear();
    const std::string tag = std::to_string(i);
    db.DoBeforeProgress(ops[i]);
    EXPECT_TRUE(db.DoProgress(ops[i], 10));
    EXPECT_FALSE(db.DoProgress(ops[i], 50));
    EXPECT_FALSE(db.DoProgress(ops[i], 150));
    db.DoAfterProgress(ops[i]);
    EXPECT_EQ(log, (std::vector<std::string>{"before " + tag, tag + ":10", tag + ":50", tag + ":100", "after " + tag}));
  }
  // Without handlers an operation runs to its end.
  TQDBDatabase plain;
  plain.DoBeforeProgress(mopCompact);
  EXPECT_TRUE(plain.DoProgress(mopCompact, 99));
  plain.DoAfterProgress(mopCompact);
}

TEST(BuiltInDatabases, MemoryAndTempExistFromStartAndConnectionsNamedSoReachThem) {
  // The session list's default session comes after the registry, which
  // holds the two databases.
  TQDBSessionList::Instance();
  TQDBDatabaseDataRegistry& registry = TQDBDatabaseDataRegistry::Instance();
  EXPECT_EQ(registry.FindBuiltIn("MEMORY"), &QDBMemoryDatabase());
  EXPECT_EQ(registry.FindBuiltIn("TEMP"), &QDBTemporaryDatabase());
  EXPECT_EQ(QDBTemporaryDatabase().DatabaseName(), "TEMP");
  // Exactly so written; other names are files.
  EXPECT_EQ(registry.FindBuiltIn("temp"), nullptr);
  EXPECT_EQ(registry.FindBuiltIn("Memory"), nullptr);

  const int32_t files = registry.Count();
  for (const char* alias : {"MEMORY", "TEMP"}) {
    TQDBLocalSession s;
    s.DatabaseName = alias;
    s.Connect();
    EXPECT_TRUE(s.Connected()) << alias;
    EXPECT_EQ(s.SessionID(), 0) << alias;
    EXPECT_EQ(s.ProcessDatabase(), registry.FindBuiltIn(alias));
    EXPECT_EQ(registry.Count(), files);
    s.Disconnect();
    EXPECT_FALSE(s.Connected());
  }
}
