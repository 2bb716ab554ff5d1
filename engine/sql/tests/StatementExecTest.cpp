// Running the statements that change data or structure through a query
// dataset: the notes program's schema scripts, table and index DDL, INSERT,
// UPDATE and DELETE (their results checked against SQLite), scripts,
// transactions that roll back, and the codes of refused statements.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NotesSchema.h"
#include "QDBLocalCursor.h"
#include "QDBQuery.h"

namespace {

const char* const kInfoTreeScript =
    "DROP TABLE InfoTree;CREATE TABLE InfoTree (ID AUTOINCLARGEINT,ParentID LARGEINT DEFAULT -1,Name "
    "WIDESTRING(1023),Info BLOB,Attach BLOB,AttachName WIDESTRING(200),FontColor STRING(16),IconIndex INTEGER "
    "DEFAULT -1,StateIconIndex INTEGER DEFAULT -1,Type INTEGER,PRIMARY KEY IDS (ID, Name));";
const char* const kCategoryScript =
    "DROP TABLE Category;CREATE TABLE Category (CatID AUTOINCLARGEINT,CatName WIDESTRING(1023) NOT NULL);";
const char* const kCategoryDepScript = "DROP TABLE CategoryDep;CREATE TABLE CategoryDep (CatID LARGEINT,ID LARGEINT);";

class StatementExecTest : public TNotesFileTest {
protected:
  // Runs a script through a query of the notes file; its RowsAffected.
  int64_t Exec(const std::string& aSQL) {
    TQDBQuery q;
    q.SetDatabaseName("quirebook");
    q.SetSQLText(aSQL);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // How the script fails: the engine code, the record-operation code (-1
  // .. -13), 1 for a general error; 0 when it runs.
  int32_t CodeOf(const std::string& aSQL) {
    try {
      Exec(aSQL);
    } catch (const EQDBException& e) {
      return e.NativeError();
    } catch (const EQDBEngineError& e) {
      return e.ErrorCode();
    } catch (const EDatabaseError&) {
      return 1;
    }
    return 0;
  }
  // The rows of a table as "a|b|c" texts (null as "-"), sorted.
  std::vector<std::string> Rows(const std::string& aTable) {
    auto t = OpenTable(aTable);
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (int32_t i = 0; i < t->FieldCount(); ++i) {
        if (i) row += "|";
        row += t->Fields(i).IsNull() ? "-" : t->Fields(i).AsString();
      }
      out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> FieldNames(const std::string& aTable) {
    auto t = OpenTable(aTable);
    std::vector<std::string> out;
    for (int32_t i = 0; i < t->FieldCount(); ++i) out.push_back(t->Fields(i).FieldName());
    return out;
  }
  // "qdb check" of the notes file, with the file closed meanwhile.
  int CheckFile(std::string& aOutput) {
    FDb->Close();
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      execl(QDB_PROGRAM, QDB_PROGRAM, "check", FFile.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    aOutput.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) aOutput.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    FDb->Open();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// ---------------------------------------------------------------------------
// The notes program's schema

TEST_F(StatementExecTest, SchemaScriptsRunOnAnEmptyFileAndOnOneThatHasTheTables) {
  // A file without the tables: every DROP of a missing table does nothing.
  for (const char* name : {"InfoTree", "Category", "CategoryDep"}) {
    TQDBTable t;
    t.SetDatabaseName("quirebook");
    t.SetTableName(name);
    t.DeleteTable();
  }
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "empty file" : "file with the tables");
    if (pass == 1) {
      auto tree = OpenTable("InfoTree");
      AddItem(*tree, "old", -1);
      Exec("INSERT INTO Category (CatName) VALUES ('tag')");
    }
    for (const char* script : {kInfoTreeScript, kCategoryScript, kCategoryDepScript}) EXPECT_EQ(Exec(script), 0);
    EXPECT_EQ(FieldNames("InfoTree"),
              (std::vector<std::string>{"ID", "ParentID", "Name", "Info", "Attach", "AttachName", "FontColor",
                                        "IconIndex", "StateIconIndex", "Type"}));
    EXPECT_EQ(FieldNames("Category"), (std::vector<std::string>{"CatID", "CatName"}));
    EXPECT_EQ(FieldNames("CategoryDep"), (std::vector<std::string>{"CatID", "ID"}));
    // Recreated empty.
    EXPECT_TRUE(Rows("InfoTree").empty());
    EXPECT_TRUE(Rows("Category").empty());
  }
  // The tables work as the program uses them: defaults, autoincrement,
  // the primary key and NOT NULL.
  auto tree = OpenTable("InfoTree");
  tree->SetIndexName("IDS");
  EXPECT_EQ(AddItem(*tree, "notes", -1), 1);
  EXPECT_EQ(tree->FieldByName("IconIndex").AsInteger(), -1);
  EXPECT_EQ(tree->FieldByName("StateIconIndex").AsInteger(), -1);
  EXPECT_EQ(Exec("INSERT INTO InfoTree (Name) VALUES ('second')"), 1);
  EXPECT_EQ(Rows("InfoTree")[1], "2|-1|second|-|-|-|-|-1|-1|-");
  EXPECT_EQ(CodeOf("INSERT INTO Category (CatName) VALUES (NULL)"), -8);
  EXPECT_TRUE(Rows("Category").empty());
}

// ---------------------------------------------------------------------------
// Table DDL

TEST_F(StatementExecTest, CreateTableRefusesAnExistingTableUnlessIfNotExists) {
  EXPECT_EQ(CodeOf("CREATE TABLE InfoTree (A INTEGER)"), 30247);
  EXPECT_EQ(CodeOf("CREATE TABLE IF NOT EXISTS InfoTree (A INTEGER)"), 0);
  EXPECT_EQ(FieldNames("InfoTree").size(), 10u);
  // A definition the table layer refuses is wrapped.
  EXPECT_EQ(CodeOf("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a, nosuch))"), 30248);
  EXPECT_FALSE(FDb->TableExists("t"));
}

TEST_F(StatementExecTest, CreateTableTakesColumnPropertiesAndIndexes) {
  Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, code STRING(8) UNIQUE, n INTEGER DEFAULT 7 NOT NULL, "
       "w WIDESTRING(20), INDEX byw (w DESC))");
  auto t = OpenTable("t");
  const TQDBAdvFieldDefs& f = t->AdvFieldDefs;
  ASSERT_EQ(f.Count(), 4);
  EXPECT_EQ(f[1].DataType, aftString);
  EXPECT_EQ(f[1].Size, 8);
  EXPECT_TRUE(f[2].Required);
  EXPECT_EQ(f[2].DefaultValue.AsInteger(), 7);
  t.reset();
  EXPECT_EQ(Exec("INSERT INTO t (id, code) VALUES (1, 'a')"), 1);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|a|7|-"}));
  // The column options are unique indexes.
  EXPECT_EQ(CodeOf("INSERT INTO t (id, code) VALUES (1, 'b')"), -8);
  EXPECT_EQ(CodeOf("INSERT INTO t (id, code) VALUES (2, 'a')"), -8);
  EXPECT_EQ(Exec("INSERT INTO t (id, code) VALUES (2, 'b')"), 1);
  auto t2 = OpenTable("t");
  t2->SetIndexName("byw");
  EXPECT_EQ(Rows("t").size(), 2u);
}

TEST_F(StatementExecTest, DropTruncateAndRename) {
  Exec("INSERT INTO Category (CatName) VALUES ('a'), ('b')");
  EXPECT_EQ(Exec("TRUNCATE TABLE Category"), 0);
  EXPECT_TRUE(Rows("Category").empty());
  EXPECT_EQ(FieldNames("Category").size(), 2u);
  EXPECT_EQ(CodeOf("TRUNCATE TABLE nosuch"), 30491);

  Exec("INSERT INTO Category (CatName) VALUES ('kept')");
  Exec("RENAME TABLE Category TO Tags");
  EXPECT_FALSE(FDb->TableExists("Category"));
  EXPECT_EQ(Rows("Tags"), (std::vector<std::string>{"1|kept"}));
  Exec("ALTER TABLE Tags RENAME TO Category");
  EXPECT_EQ(Rows("Category"), (std::vector<std::string>{"1|kept"}));

  EXPECT_EQ(CodeOf("DROP TABLE Category"), 0);
  EXPECT_FALSE(FDb->TableExists("Category"));
  EXPECT_EQ(CodeOf("DROP TABLE Category"), 0);
  EXPECT_EQ(CodeOf("DROP TABLE IF EXISTS Category"), 0);
}

TEST_F(StatementExecTest, AlterTableColumns) {
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10), (2, 20)");
  struct Case {
    const char* SQL;
    int32_t Code;
    std::vector<std::string> Fields;
    std::vector<std::string> Rows;
  } cases[] = {
      // The existing rows take the new column's default.
      {"ALTER TABLE CategoryDep ADD (x INTEGER DEFAULT 5)", 0, {"CatID", "ID", "x"}, {"1|10|5", "2|20|5"}},
      // Already there: skipped with IF NOT EXISTS, refused without.
      {"ALTER TABLE CategoryDep ADD (IF NOT EXISTS x INTEGER)", 0, {"CatID", "ID", "x"}, {"1|10|5", "2|20|5"}},
      {"ALTER TABLE CategoryDep ADD (x INTEGER)", 30265, {"CatID", "ID", "x"}, {"1|10|5", "2|20|5"}},
      {"ALTER TABLE CategoryDep MODIFY (nosuch INTEGER)", 30265, {"CatID", "ID", "x"}, {"1|10|5", "2|20|5"}},
      // The values follow the new type.
      {"ALTER TABLE CategoryDep MODIFY (x STRING(10))", 0, {"CatID", "ID", "x"}, {"1|10|5", "2|20|5"}},
      {"ALTER TABLE CategoryDep RENAME COLUMN x TO y", 0, {"CatID", "ID", "y"}, {"1|10|5", "2|20|5"}},
      {"ALTER TABLE CategoryDep DROP COLUMN y", 0, {"CatID", "ID"}, {"1|10", "2|20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    EXPECT_EQ(CodeOf(c.SQL), c.Code);
    EXPECT_EQ(FieldNames("CategoryDep"), c.Fields);
    EXPECT_EQ(Rows("CategoryDep"), c.Rows);
  }
  auto t = OpenTable("CategoryDep");
  EXPECT_EQ(t->AdvFieldDefs.Count(), 2);
}

TEST_F(StatementExecTest, CreateAndDropIndex) {
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10)");
  Exec("CREATE UNIQUE INDEX u ON CategoryDep (CatID, ID DESC)");
  EXPECT_EQ(CodeOf("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10)"), -8);
  {
    auto t = OpenTable("CategoryDep");
    t->SetIndexName("u");
    EXPECT_EQ(t->IndexFieldCount(), 2);
  }
  Exec("DROP INDEX CategoryDep.u");
  EXPECT_EQ(Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10)"), 1);
  auto t = OpenTable("CategoryDep");
  EXPECT_NE(QDBTest::CodeOf([&] { t->SetIndexName("u"); }), 0);
}

// ---------------------------------------------------------------------------
// INSERT

TEST_F(StatementExecTest, InsertRowsDefaultsAndAutoincrement) {
  EXPECT_EQ(Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 2), (3, 4)"), 2);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"1|2", "3|4"}));
  // Without a list the values fill the first fields; the others take
  // their defaults and the table's autoincrement.
  EXPECT_EQ(Exec("INSERT INTO InfoTree VALUES (NULL, 5, 'n')"), 1);
  EXPECT_EQ(Exec("INSERT INTO InfoTree (Name, Type) VALUES ('m', 1 + 2)"), 1);
  EXPECT_EQ(Rows("InfoTree"),
            (std::vector<std::string>{"1|5|n|-|-|-|-|-1|-1|-", "2|-1|m|-|-|-|-|-1|-1|3"}));
  // Text into a BLOB field is stored as its text; other values as bytes.
  Exec("INSERT INTO InfoTree (Name, Info) VALUES ('b', 'body text')");
  auto t = OpenTable("InfoTree");
  ASSERT_TRUE(t->Locate("Name", Wide("b")));
  EXPECT_EQ(Body(*t), "body text");
}

TEST_F(StatementExecTest, InsertRefusesARowThatDoesNotFitBeforePostingAnything) {
  // More values than the table has fields.
  try {
    Exec("INSERT INTO CategoryDep VALUES (1, 2), (3, 4, 5)");
    FAIL() << "inserted";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 20259);
    EXPECT_NE(std::string(e.what()).find("2 <> 3. Found at line 1, column 40"), std::string::npos) << e.what();
  }
  // An unknown column of any row.
  EXPECT_EQ(CodeOf("INSERT INTO CategoryDep (CatID, nosuch) VALUES (1, 2)"), 1);
  EXPECT_TRUE(Rows("CategoryDep").empty());
}

TEST_F(StatementExecTest, AFailingRowKeepsTheRowsPostedBeforeIt) {
  EXPECT_EQ(CodeOf("INSERT INTO Category (CatName) VALUES ('a'), ('b'), (NULL), ('c')"), -8);
  EXPECT_EQ(Rows("Category"), (std::vector<std::string>{"1|a", "2|b"}));
  // The cancelled record left nothing behind: the next insert works.
  EXPECT_EQ(Exec("INSERT INTO Category (CatName) VALUES ('d')"), 1);
  EXPECT_EQ(Rows("Category").size(), 3u);
}

// ---------------------------------------------------------------------------
// UPDATE and DELETE

TEST_F(StatementExecTest, UpdateChangesEveryRowThatLeavesTheFilter) {
  Exec("CREATE TABLE t (k INTEGER, flag INTEGER)");
  Exec("INSERT INTO t (k, flag) VALUES (1, 1), (2, 0), (3, 1), (4, 1)");
  EXPECT_EQ(Exec("UPDATE t SET flag = 0 WHERE flag = 1"), 3);
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|0", "2|0", "3|0", "4|0"}));
  EXPECT_EQ(Exec("UPDATE t SET flag = 1 WHERE flag = 1"), 0);
}

TEST_F(StatementExecTest, UpdateThatMovesEveryRowAheadInTheWalkedIndex) {
  Exec("CREATE TABLE t (k INTEGER, v INTEGER)");
  Exec("CREATE INDEX byk ON t (k)");
  std::string values;
  for (int i = 1; i <= 200; ++i) values += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", " + std::to_string(i) + ")");
  Exec("INSERT INTO t (k, v) VALUES " + values);
  // The WHERE walks the index on k, and every change moves the row past
  // the rows not yet visited.
  EXPECT_EQ(Exec("UPDATE t SET k = k + 1000 WHERE k > 0"), 200);
  const std::vector<std::string> rows = Rows("t");
  ASSERT_EQ(rows.size(), 200u);
  for (const std::string& r : rows) {
    const int k = std::stoi(r.substr(0, r.find('|')));
    const int v = std::stoi(r.substr(r.find('|') + 1));
    EXPECT_EQ(k, v + 1000) << r;
  }
}

TEST_F(StatementExecTest, AFailingUpdateChangesNothing) {
  Exec("INSERT INTO Category (CatName) VALUES ('a'), ('b'), ('c')");
  // The second value is refused by NOT NULL: the batch goes as a whole,
  // and a constraint fails each time, so no retry runs.
  EXPECT_EQ(CodeOf("UPDATE Category SET CatName = CASE WHEN CatID = 2 THEN NULL ELSE 'x' END"), -8);
  EXPECT_EQ(Rows("Category"), (std::vector<std::string>{"1|a", "2|b", "3|c"}));
}

TEST_F(StatementExecTest, DeleteRemovesExactlyTheSelectedRows) {
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (5, 1), (4, 2), (5, 3), (6, 4), (5, 5)");
  EXPECT_EQ(Exec("DELETE FROM CategoryDep WHERE CatID=5"), 3);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"4|2", "6|4"}));
  EXPECT_EQ(Exec("DELETE FROM CategoryDep WHERE CatID=5"), 0);
  EXPECT_EQ(Exec("DELETE FROM CategoryDep"), 2);
  EXPECT_TRUE(Rows("CategoryDep").empty());
}

// The same statements on the notes file and on SQLite leave the same rows
// and report the same counts.
TEST_F(StatementExecTest, ChangesMatchSQLite) {
  sqlite3* lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
  auto both = [&](const std::string& aSQL, const std::string& aLiteSQL = {}) {
    SCOPED_TRACE(aSQL);
    const int64_t ours = Exec(aSQL);
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(lite, (aLiteSQL.empty() ? aSQL : aLiteSQL).c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    EXPECT_EQ(ours, sqlite3_changes(lite));
    std::vector<std::string> expected;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(lite, "SELECT k, g, s FROM t", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < 3; ++c) {
        if (c) row += "|";
        const unsigned char* text = sqlite3_column_text(st, c);
        row += text ? reinterpret_cast<const char*>(text) : "-";
      }
      expected.push_back(row);
    }
    sqlite3_finalize(st);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Rows("t"), expected);
  };
  Exec("CREATE TABLE t (k INTEGER, g INTEGER, s WIDESTRING(20))");
  Exec("CREATE INDEX tk ON t (k)");
  sqlite3_exec(lite, "CREATE TABLE t (k INTEGER, g INTEGER, s TEXT)", nullptr, nullptr, nullptr);
  both("INSERT INTO t (k, g, s) VALUES (1, 1, 'apple'), (2, 1, 'banana'), (3, 2, NULL), (4, 2, 'cherry'), "
       "(5, NULL, 'berry'), (6, 3, 'Beet')");
  both("UPDATE t SET g = g * 10 WHERE g >= 2");
  // LIKE tells case apart here, GLOB does so in SQLite.
  both("UPDATE t SET s = UPPER(s) WHERE s LIKE 'b%'", "UPDATE t SET s = UPPER(s) WHERE s GLOB 'b*'");
  both("UPDATE t SET k = k + 1000, g = k WHERE k BETWEEN 2 AND 5");
  both("UPDATE t SET s = 'none' WHERE s IS NULL OR g IS NULL");
  both("DELETE FROM t WHERE k > 1003 AND NOT (s = 'none')");
  both("DELETE FROM t WHERE g IN (1, 3)");
  both("INSERT INTO t (s, k) VALUES ('x' || 'y', -1)");
  sqlite3_close(lite);
}

// ---------------------------------------------------------------------------
// Scripts and transactions

TEST_F(StatementExecTest, AScriptFailingHalfWayKeepsTheStatementsBeforeIt) {
  TQDBQuery q;
  q.SetDatabaseName("quirebook");
  q.SetSQLText(
      "INSERT INTO CategoryDep (CatID, ID) VALUES (1, 1);"
      "INSERT INTO CategoryDep (CatID, ID) VALUES (2, 2), (3, 3);"
      "INSERT INTO nosuch (a) VALUES (1);"
      "INSERT INTO CategoryDep (CatID, ID) VALUES (4, 4)");
  EXPECT_NE(QDBTest::CodeOf([&] { q.ExecSQL(); }), 0);
  EXPECT_EQ(q.RowsAffected(), 3);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"1|1", "2|2", "3|3"}));
  // A script that succeeds reports the sum of its statements.
  EXPECT_EQ(Exec("DELETE FROM CategoryDep WHERE CatID = 1; UPDATE CategoryDep SET ID = 0; DROP TABLE x"), 3);
}

TEST_F(StatementExecTest, EveryChangeInATransactionThatRollsBackLeavesTheFileAsItWas) {
  Exec("INSERT INTO Category (CatName) VALUES ('a'), ('b')");
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 1), (2, 1)");
  {
    auto tree = OpenTable("InfoTree");
    AddItem(*tree, "root", -1, "body");
  }
  const std::vector<std::string> before[] = {Rows("InfoTree"), Rows("Category"), Rows("CategoryDep")};
  for (const char* change : {
           "INSERT INTO Category (CatName) VALUES ('c'), ('d')",
           "INSERT INTO InfoTree (Name, ParentID, Info) VALUES ('child', 1, 'text')",
           "UPDATE Category SET CatName = 'z' WHERE CatID = 1",
           "UPDATE InfoTree SET Name = 'renamed', Info = 'new body'",
           "DELETE FROM CategoryDep WHERE CatID = 2",
           "DELETE FROM InfoTree",
       }) {
    SCOPED_TRACE(change);
    EXPECT_EQ(Exec("START TRANSACTION"), 0);
    EXPECT_GT(Exec(change), 0);
    EXPECT_EQ(Exec("ROLLBACK"), 0);
    EXPECT_FALSE(FDb->InTransaction());
    EXPECT_EQ(Rows("InfoTree"), before[0]);
    EXPECT_EQ(Rows("Category"), before[1]);
    EXPECT_EQ(Rows("CategoryDep"), before[2]);
  }
  // One transaction over several statements, as a script.
  Exec("START TRANSACTION; DELETE FROM Category; INSERT INTO CategoryDep (CatID, ID) VALUES (9, 9); "
       "UPDATE InfoTree SET Name = 'x'; ROLLBACK");
  EXPECT_EQ(Rows("InfoTree"), before[0]);
  EXPECT_EQ(Rows("Category"), before[1]);
  EXPECT_EQ(Rows("CategoryDep"), before[2]);
  auto tree = OpenTable("InfoTree");
  EXPECT_EQ(Body(*tree), "body");
  tree.reset();
  std::string report;
  EXPECT_EQ(CheckFile(report), 0) << report;
  // A committed transaction keeps its changes.
  Exec("START TRANSACTION; DELETE FROM CategoryDep WHERE CatID = 2; COMMIT FLUSH");
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"1|1"}));
  EXPECT_EQ(CheckFile(report), 0) << report;
}

TEST_F(StatementExecTest, TableDDLInsideATransactionIsRefused) {
  struct Case {
    const char* SQL;
    int32_t Code;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER)", 20182},
      {"DROP TABLE Category", 20183},
      {"TRUNCATE TABLE Category", 20181},
      {"RENAME TABLE Category TO Tags", 20183},
  };
  Exec("INSERT INTO Category (CatName) VALUES ('a')");
  Exec("START TRANSACTION");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    EXPECT_EQ(CodeOf(c.SQL), c.Code);
  }
  Exec("ROLLBACK");
  EXPECT_FALSE(FDb->TableExists("t"));
  EXPECT_EQ(Rows("Category"), (std::vector<std::string>{"1|a"}));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Sub-queries

TEST_F(StatementExecTest, SubqueriesInWhereAndInValues) {
  Exec("INSERT INTO Category (CatName) VALUES ('a'), ('b'), ('c')");
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10), (2, 20), (3, 30), (9, 90)");
  // Rows whose category is gone, as the program's tag deletion leaves them.
  EXPECT_EQ(Exec("DELETE FROM CategoryDep WHERE CatID NOT IN (SELECT CatID FROM Category)"), 1);
  EXPECT_EQ(Exec("DELETE FROM CategoryDep WHERE CatID = (SELECT MAX(CatID) FROM Category)"), 1);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"1|10", "2|20"}));
  EXPECT_EQ(Exec("UPDATE CategoryDep SET ID = (SELECT COUNT(*) FROM Category) WHERE EXISTS "
                 "(SELECT * FROM Category WHERE CatName = 'b')"),
            2);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"1|3", "2|3"}));
  EXPECT_EQ(Exec("UPDATE CategoryDep SET (CatID, ID) = (SELECT MIN(CatID), MAX(CatID) + 100 FROM Category) "
                 "WHERE CatID = 2"),
            1);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"1|103", "1|3"}));
}

}  // namespace

namespace {

TEST_F(StatementExecTest, InsertSelectCopiesTheSelectedRows) {
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10), (2, 20), (3, 30)");
  // From the target table itself: the rows inserted are not read again.
  EXPECT_EQ(Exec("INSERT INTO CategoryDep SELECT CatID + 10, ID FROM CategoryDep WHERE ID >= 20"), 2);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"12|20", "13|30", "1|10", "2|20", "3|30"}));
  // Listed columns; the others take their defaults.
  EXPECT_EQ(Exec("INSERT INTO InfoTree (Name, ParentID) (SELECT 'n' || CatID, ID FROM CategoryDep WHERE CatID < 3)"),
            2);
  EXPECT_EQ(Rows("InfoTree"), (std::vector<std::string>{"1|10|n1|-|-|-|-|-1|-1|-", "2|20|n2|-|-|-|-|-1|-1|-"}));
  // Nothing selected, nothing inserted.
  EXPECT_EQ(Exec("INSERT INTO CategoryDep SELECT CatID, ID FROM CategoryDep WHERE ID < 0"), 0);
  // More columns than the list names, before anything is posted.
  EXPECT_EQ(CodeOf("INSERT INTO CategoryDep (CatID) SELECT CatID, ID FROM CategoryDep"), 20259);
  EXPECT_EQ(Rows("CategoryDep").size(), 5u);
}

TEST_F(StatementExecTest, InsertSelectCopiesBlobsAndTextThroughUtf16) {
  {
    auto tree = OpenTable("InfoTree");
    AddItem(*tree, "with body", -1, std::string("\x01\x00\xff", 3));
  }
  Exec("CREATE TABLE copy (Name WIDESTRING(100), Info BLOB, AsBlob BLOB)");
  EXPECT_EQ(Exec("INSERT INTO copy SELECT Name, Info, Name FROM InfoTree"), 1);
  auto t = OpenTable("copy");
  t->First();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "with body");
  EXPECT_EQ(Body(*t), std::string("\x01\x00\xff", 3));
  EXPECT_EQ(t->FieldByName("AsBlob").AsWideString(), u"with body");
  t.reset();
  // Back from the BLOB into text.
  EXPECT_EQ(Exec("INSERT INTO copy (Name) SELECT AsBlob FROM copy"), 1);
  EXPECT_EQ(Rows("copy").size(), 2u);
  auto again = OpenTable("copy");
  EXPECT_TRUE(again->Locate("Name", Wide("with body")));
  again->Last();
  EXPECT_EQ(again->FieldByName("Name").AsString(), "with body");
}

TEST_F(StatementExecTest, AFailingInsertSelectInsertsNothing) {
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, NULL), (2, NULL)");
  Exec("INSERT INTO Category (CatName) VALUES ('first')");
  // The second row breaks NOT NULL: the batch goes as a whole.
  EXPECT_EQ(CodeOf("INSERT INTO Category (CatName) SELECT CASE WHEN CatID = 2 THEN NULL ELSE 'x' END FROM CategoryDep"),
            -8);
  EXPECT_EQ(Rows("Category"), (std::vector<std::string>{"1|first"}));
}

}  // namespace

namespace {

TEST_F(StatementExecTest, DeleteWithJoinsRemovesTheRowsOfItsFirstTable) {
  Exec("INSERT INTO Category (CatName) VALUES ('a'), ('b'), ('c')");
  const char* deps = "INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10), (2, 20), (2, 21), (3, 30), (9, 90)";
  struct Case {
    const char* SQL;
    int64_t Deleted;
    std::vector<std::string> Left;
  } cases[] = {
      {"DELETE FROM CategoryDep INNER JOIN Category ON Category.CatID = CategoryDep.CatID WHERE CatName = 'b'",
       2,
       {"1|10", "3|30", "9|90"}},
      {"DELETE FROM CategoryDep d JOIN Category c ON c.CatID = d.CatID WHERE c.CatName <> 'b' AND d.ID > 10",
       1,
       {"1|10", "2|20", "2|21", "9|90"}},
      // Rows without a partner are not part of an inner join.
      {"DELETE FROM CategoryDep d JOIN Category c ON c.CatID = d.CatID", 4, {"9|90"}},
      {"DELETE FROM CategoryDep d, Category c WHERE c.CatID = d.CatID AND c.CatName IN ('a', 'c')",
       2,
       {"2|20", "2|21", "9|90"}},
      // An alias in a one-table DELETE, with a correlated sub-query.
      {"DELETE FROM CategoryDep d WHERE NOT EXISTS (SELECT * FROM Category c WHERE c.CatID = d.CatID)",
       1,
       {"1|10", "2|20", "2|21", "3|30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SQL);
    Exec("DELETE FROM CategoryDep");
    Exec(deps);
    EXPECT_EQ(Exec(c.SQL), c.Deleted);
    EXPECT_EQ(Rows("CategoryDep"), c.Left);
    EXPECT_EQ(Rows("Category").size(), 3u);
  }
  // Outer joins are not run as deletes.
  EXPECT_EQ(CodeOf("DELETE FROM CategoryDep d LEFT OUTER JOIN Category c ON c.CatID = d.CatID"), 30350);
  // An alias in UPDATE.
  EXPECT_EQ(Exec("UPDATE CategoryDep AS d SET ID = d.ID + 1 WHERE d.CatID = 1"), 1);
  EXPECT_EQ(Rows("CategoryDep")[0], "1|11");
}

}  // namespace

namespace {

// A table named with a database part lives in that file, reached through a
// database object of the statement's own that is gone afterwards.
TEST_F(StatementExecTest, StatementsOnATableOfAnotherFile) {
  const std::string file = Path("other.qbk");
  CreateFile(file);
  const std::string t = "[" + file + "].t";
  std::vector<std::string> aliases;
  FDb->Session()->GetDatabaseNames(aliases);
  const size_t objects = aliases.size();
  EXPECT_EQ(Exec("CREATE TABLE " + t + " (a INTEGER, b WIDESTRING(10))"), 0);
  EXPECT_EQ(Exec("INSERT INTO " + t + " (a, b) VALUES (1, 'x'), (2, 'y'), (3, 'z')"), 3);
  EXPECT_EQ(Exec("UPDATE " + t + " SET a = a * 10 WHERE a > 1"), 2);
  EXPECT_EQ(Exec("DELETE FROM " + t + " WHERE a = 20"), 1);
  Exec("CREATE UNIQUE INDEX ua ON " + t + " (a)");
  EXPECT_EQ(CodeOf("INSERT INTO " + t + " (a) VALUES (30)"), -8);
  Exec("DROP INDEX " + t + ".ua");
  EXPECT_EQ(Exec("INSERT INTO " + t + " (a) VALUES (30)"), 1);
  Exec("ALTER TABLE " + t + " ADD (c INTEGER)");
  EXPECT_FALSE(FDb->TableExists("t"));
  aliases.clear();
  FDb->Session()->GetDatabaseNames(aliases);
  EXPECT_EQ(aliases.size(), objects);

  TQDBDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(file);
  other.Open();
  TQDBTable table;
  table.SetDatabaseName("other");
  table.SetTableName("t");
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back(table.Fields(0).AsString() + "|" + table.Fields(1).AsString() + "|" +
                   (table.Fields(2).IsNull() ? "-" : "?"));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1|x|-", "30|z|-", "30||-"}));
  table.Close();
  EXPECT_EQ(Exec("DROP TABLE " + t), 0);
  EXPECT_FALSE(other.TableExists("t"));
}

// A query reads tables of another file (file.table) beside its own, with
// the file's password, and SELECT ... INTO fills a new table there; the
// private database object goes with the query.
TEST_F(StatementExecTest, QueriesReadAndFillTablesOfAnotherFile) {
  const std::string file = Path("other.qbk");
  CreateFile(file);
  const std::string t = "[" + file + "].t";
  Exec("CREATE TABLE " + t + " (CatID LARGEINT, Label WIDESTRING(10))");
  Exec("INSERT INTO " + t + " (CatID, Label) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 10), (3, 30), (3, 31), (4, 40)");
  std::vector<std::string> aliases;
  FDb->Session()->GetDatabaseNames(aliases);
  const size_t objects = aliases.size();
  {
    TQDBQuery q;
    q.SetDatabaseName("quirebook");
    q.SetSQLText("SELECT d.ID, x.Label FROM CategoryDep d JOIN " + t + " x ON x.CatID = d.CatID WHERE x.CatID > 1");
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(q.Fields(0).AsString() + "|" + q.Fields(1).AsString());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"30|three", "31|three"}));
  }
  EXPECT_EQ(Exec("SELECT CatID, COUNT(*) AS n INTO [" + file + "].counts FROM CategoryDep GROUP BY CatID"), 3);
  aliases.clear();
  FDb->Session()->GetDatabaseNames(aliases);
  EXPECT_EQ(aliases.size(), objects);
  EXPECT_FALSE(FDb->TableExists("counts"));
  TQDBDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(file);
  other.Open();
  EXPECT_TRUE(other.TableExists("counts"));
  // A file that is not there is an error of opening it, not an empty table.
  EXPECT_NE(CodeOf("SELECT * FROM [" + Path("missing.qbk") + "].t"), 0);
}

// Writers hold the table's write lock only for the statement: another
// connection can take the table for itself right after each one.
TEST_F(StatementExecTest, WritersReleaseTheirTableLockAtTheEnd) {
  TQDBDatabase second;
  second.SetDatabaseName("second");
  second.SetDatabaseFileName(FFile);
  second.Open();
  auto exclusive = [&] {
    TQDBLocalCursor c(second.Handle(), "CategoryDep");
    c.OpenTable();
    const bool got = c.LockTable(ltX, 1, 0, false);
    if (got) c.UnlockTable(ltX, true);
    return got;
  };
  ASSERT_TRUE(exclusive());
  for (const char* change : {"INSERT INTO CategoryDep (CatID, ID) VALUES (1, 1), (2, 2)",
                             "INSERT INTO CategoryDep SELECT CatID + 2, ID FROM CategoryDep",
                             "UPDATE CategoryDep SET ID = ID + 1", "DELETE FROM CategoryDep WHERE CatID > 2"}) {
    SCOPED_TRACE(change);
    EXPECT_GT(Exec(change), 0);
    EXPECT_TRUE(exclusive());
  }
}

}  // namespace

namespace {

// The full-text search of the notes program: the result table made again,
// one INSERT per found note inside a transaction of the database object,
// then read back by a query.
TEST_F(StatementExecTest, TheSearchResultTableAsTheProgramFillsIt) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Exec("DROP TABLE SearchQuery;\nCREATE TABLE SearchQuery (ID LARGEINT, ParentID LARGEINT, Name WIDESTRING(1023));");
    FDb->StartTransaction();
    EXPECT_EQ(Exec("INSERT INTO SearchQuery (ID, ParentID, Name) VALUES (3,-1,'Bob''s list');\n"
                   "INSERT INTO SearchQuery (ID, ParentID, Name) VALUES (7,-1,'" + std::string("\xc3\xa9t\xc3\xa9") +
                   "');"),
              2);
    FDb->Commit(false);
    TQDBQuery q;
    q.SetDatabaseName("quirebook");
    q.SetSQLText("SELECT ID, ParentID, Name FROM SearchQuery;");
    q.Open();
    std::vector<std::string> found;
    for (q.First(); !q.Eof(); q.Next())
      found.push_back(q.Fields(0).AsString() + "|" + q.Fields(1).AsString() + "|" + q.Fields(2).AsString());
    EXPECT_EQ(found, (std::vector<std::string>{"3|-1|Bob's list", "7|-1|\xc3\xa9t\xc3\xa9"}));
  }
  // Deleting a note's tag links, as the program does.
  Exec("INSERT INTO CategoryDep (CatID, ID) VALUES (1, 3), (2, 3), (2, 4)");
  EXPECT_EQ(Exec("DELETE FROM CategoryDep WHERE ID=3"), 2);
  EXPECT_EQ(Rows("CategoryDep"), (std::vector<std::string>{"2|4"}));
}

}  // namespace
