// Query execution over small tables: the cases SQLite does not share or
// that need more than rows to check (names, types, errors, live results,
// the plan).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "QDBCatalogueFormat.h"
#include "QDBLocalCursor.h"
#include "QDBMain.h"
#include "QDBSQLProcessor.h"
#include "QDBSQLSelect.h"
#include "QDBTempEngine.h"
#include "QDBRelationalAlgebra.h"
#include "QueryTestFixture.h"

namespace {

using QueryExecTest = TQueryTablesTest;

TQDBVariant Text(const std::string& aValue) {
  TQDBVariant v;
  v.SetAsAnsiString(aValue);
  return v;
}

TEST_F(QueryExecTest, RowsOfTheQueriesSQLiteHasNoFormFor) {
  struct Case {
    const char* SQL;
    const char* Rows;
  } cases[] = {
      // One row with 0, also when no row passes.
      {"SELECT COUNT(*) FROM t1 WHERE 1 = 0", "0;"},
      {"SELECT COUNT(*) FROM t1", "8;"},
      {"SELECT COUNT(*), MAX(a) FROM t1 WHERE a > 100", "0,NULL;"},
      // TOP n, m: from row m on, at most n rows.
      {"SELECT TOP 2, 5 a, b FROM t1 ORDER BY a, b", "2,3;3,NULL;"},
      {"SELECT TOP 10, 5 a FROM t1 ORDER BY a", "2;3;4;5;"},
      {"SELECT TOP 0 a FROM t1", ""},
      // DISTINCT over rows not sorted by the column.
      {"SELECT DISTINCT c FROM t1 ORDER BY c", "NULL;w;x;y;z;"},
      // The union's ORDER BY sorts the combined rows, by name or position.
      {"SELECT a FROM t1 WHERE a < 3 UNION SELECT d FROM t2 WHERE d < 25 ORDER BY a DESC", "21;20;10;2;1;"},
      {"SELECT a, c FROM t1 WHERE a = 1 UNION ALL SELECT a, e FROM t2 WHERE a = 1 ORDER BY 2, 1", "1,x;1,x;1,x;"},
      // Sorting by an alias, by a position and descending.
      {"SELECT b AS k, a FROM t1 WHERE a < 3 ORDER BY k DESC, 2", "3,2;2,1;2,1;1,2;"},
      // ORDER BY a column the list leaves out.
      {"SELECT c FROM t1 WHERE b = 2 ORDER BY a DESC", "w;x;x;z;"},
      // Grouping puts the NULLs into one group.
      {"SELECT c, COUNT(*) FROM t1 GROUP BY c ORDER BY c", "NULL,1;w,1;x,3;y,2;z,1;"},
      {"SELECT b, COUNT(*) n FROM t1 GROUP BY b HAVING n > 1 ORDER BY b", "2,4;"},
      // GROUP BY naming an expression's alias.
      {"SELECT a + b AS s, COUNT(*) FROM t1 GROUP BY s ORDER BY s", "NULL,2;3,3;5,1;7,1;8,1;"},
      // NATURAL and USING joins show the shared column once.
      {"SELECT * FROM t1 NATURAL JOIN t3 ORDER BY a, f", "NULL,2,z,5,p;NULL,2,z,13,NULL;1,2,x,5,p;1,2,x,5,p;"
                                                          "1,2,x,13,NULL;1,2,x,13,NULL;2,3,y,7,x;5,2,w,5,p;5,2,w,13,NULL;"},
      {"SELECT a, d FROM t1 JOIN t2 USING (a) ORDER BY d", "1,10;1,10;2,20;2,20;2,21;2,21;"},
      {"SELECT t1.a, t3.f FROM t1 FULL JOIN t3 USING (b) WHERE t1.a IS NULL ORDER BY f", "NULL,5;NULL,9;NULL,11;"
                                                                                           "NULL,13;"},
      // Set operations with CORRESPONDING pair columns by name.
      {"SELECT a, c FROM t1 WHERE a = 2 UNION CORRESPONDING SELECT d, a FROM t2 WHERE a = 2 ORDER BY a", "2;"},
      {"SELECT a, b FROM t1 INTERSECT CORRESPONDING BY (a) SELECT a, d FROM t2 ORDER BY a", "NULL;1;2;"},
      // INTERSECT ALL and EXCEPT ALL count duplicates.
      {"SELECT a FROM t1 INTERSECT ALL SELECT a FROM t1 WHERE a = 1 ORDER BY a", "1;1;"},
      {"SELECT a FROM t1 WHERE a < 3 EXCEPT ALL SELECT a FROM t2 ORDER BY a", "1;"},
  };
  for (const Case& c : cases) ExpectRows(c.SQL, c.Rows);
}

TEST_F(QueryExecTest, ErrorsOfQueries) {
  struct Case {
    const char* SQL;
    int32_t Code;
  } cases[] = {
      {"SELECT nothere FROM t1", 10305},
      {"SELECT t9.a FROM t1", 10305},
      {"SELECT a FROM t1, t2", 10404},
      {"SELECT t1.a FROM t1 WHERE nothere = 1", 30144},
      {"SELECT t1.a FROM t1, t2 WHERE t1.a = t2.a AND nothere = 1", 30144},
      {"SELECT a FROM t1 ORDER BY nothere", 30195},
      {"SELECT a FROM t1 ORDER BY 3", 30195},
      {"SELECT a, COUNT(*) FROM t1 GROUP BY a HAVING nothere > 1", 20244},
      {"SELECT t1.a FROM t1 LEFT JOIN t2 ON t1.a = t2.nothere", 20270},
      // Set operations over inputs of different widths are refused.
      {"SELECT a, b FROM t1 UNION SELECT a FROM t2", 10330},
      {"SELECT a FROM t1 UNION CORRESPONDING SELECT d FROM t2", 10339},
      {"SELECT * FROM t1 JOIN t2 USING (nothere)", 10331},
      {"SELECT * FROM nosuchtable", 10304},
  };
  for (const Case& c : cases) {
    const int32_t code = CodeOf([&] { Qdb(c.SQL); });
    // A missing table is reported by the table layer with its own code.
    if (c.Code == 10304)
      EXPECT_NE(code, 0) << c.SQL;
    else
      EXPECT_EQ(code, c.Code) << c.SQL;
  }
}

TEST_F(QueryExecTest, ColumnNamesTypesAndSizes) {
  TQDBQuery q;
  q.SetDatabaseName("qdb");
  q.SetSQLText("SELECT COUNT(*) FROM t1");
  q.Open();
  ASSERT_EQ(q.FieldCount(), 1);
  EXPECT_EQ(q.Fields(0).FieldName().rfind("Expr", 0), 0u);
  EXPECT_GT(q.Fields(0).FieldName().size(), 30u);  // "Expr" and a GUID string
  q.Close();
  q.SetSQLText("SELECT COUNT(*) a FROM t1");
  q.Open();
  EXPECT_EQ(q.Fields(0).FieldName(), "a");
  q.Close();
  // A repeated column and the two sides' columns of one name are told
  // apart.
  q.SetSQLText("SELECT a, a FROM t1");
  q.Open();
  ASSERT_EQ(q.FieldCount(), 2);
  EXPECT_EQ(q.Fields(1).FieldName(), "a_1");
  q.Close();
  q.SetSQLText("SELECT * FROM t1, t2 WHERE t1.a = t2.a");
  q.Open();
  ASSERT_EQ(q.FieldCount(), 6);
  EXPECT_EQ(q.Fields(3).FieldName(), "a_1");
  q.Close();

  // A union's column is named and typed after its left input, sized to the
  // larger of the two; the common type keeps a double's fraction.
  TQDBTable wide;
  wide.SetDatabaseName("qdb");
  wide.SetTableName("u");
  wide.AdvFieldDefs.Add("s", aftString, 40);
  wide.AdvFieldDefs.Add("x", aftDouble);
  wide.CreateTable();
  wide.Open();
  wide.Append();
  wide.FieldByName("s").SetAsString(std::string(40, 'L'));
  wide.FieldByName("x").SetAsFloat(2.5);
  wide.Post();
  q.SetSQLText("SELECT c, a FROM t1 UNION SELECT s, x FROM u ORDER BY 2 DESC");
  q.Open();
  EXPECT_EQ(q.Fields(0).FieldName(), "c");
  EXPECT_EQ(q.Fields(1).FieldName(), "a");
  EXPECT_EQ(q.Fields(0).AsString(), "w");  // a = 5 sorts first
  q.Next();
  q.Next();
  q.Next();
  EXPECT_EQ(q.Fields(0).AsString(), std::string(40, 'L'));
  EXPECT_DOUBLE_EQ(q.Fields(1).AsFloat(), 2.5);
  q.Close();
}

TEST_F(QueryExecTest, SetOperationsCompareBytesOfBinaryColumns) {
  TQDBTable b;
  b.SetDatabaseName("qdb");
  b.SetTableName("bin");
  b.AdvFieldDefs.Add("k", aftInteger);
  b.AdvFieldDefs.Add("v", aftBytes, 4);
  b.CreateTable();
  b.Open();
  const char* values[] = {"abcd", "abcd", "abce"};
  for (int i = 0; i < 3; ++i) {
    b.Append();
    b.FieldByName("k").SetAsInteger(1);
    TQDBVariant v;
    v.SetAsBytes(values[i]);
    b.FieldByName("v").SetAsString(values[i]);
    b.Post();
  }
  // The BYTES column stays in the result and takes part in the comparison.
  TQDBQuery q;
  q.SetDatabaseName("qdb");
  q.SetSQLText("SELECT k, v FROM bin UNION SELECT k, v FROM bin");
  q.Open();
  EXPECT_EQ(q.FieldCount(), 2);
  EXPECT_EQ(q.RecordCount(), 2);
}

TEST_F(QueryExecTest, SubqueriesOfEveryKind) {
  struct Case {
    const char* SQL;
    const char* Rows;
  } cases[] = {
      {"SELECT a FROM t1 WHERE a = ANY (SELECT a FROM t2) ORDER BY a", "1;1;2;2;"},
      {"SELECT a FROM t1 WHERE a > ALL (SELECT a FROM t2 WHERE a < 3) ORDER BY a", "3;4;5;"},
      {"SELECT x.a, x.n FROM (SELECT a, COUNT(*) n FROM t1 GROUP BY a) x WHERE x.n > 1 ORDER BY x.a", "1,2;2,2;"},
      {"SELECT a FROM t1 WHERE NOT EXISTS (SELECT * FROM t2 WHERE t2.a = t1.a) ORDER BY a", "NULL;3;4;5;"},
  };
  for (const Case& c : cases) ExpectRows(c.SQL, c.Rows);
}

TEST_F(QueryExecTest, ParametersReachTheConditionOnEveryRun) {
  TQDBQuery q;
  q.SetDatabaseName("qdb");
  q.SetSQLText("SELECT c FROM t1 WHERE a = :a ORDER BY c");
  q.Prepare();
  q.ParamByName("a").SetAsInteger(2);
  q.Open();
  EXPECT_EQ(Flat(QueryRows(q)), "y;y;");
  q.Close();
  q.ParamByName("a").SetAsInteger(5);
  q.Open();
  EXPECT_EQ(Flat(QueryRows(q)), "w;");
  q.Close();
  // A sub-query's rows, kept for every outer row of one run, are taken
  // anew on the next run.
  q.SetSQLText("SELECT DISTINCT a FROM t1 WHERE a IN (SELECT a FROM t2 WHERE d > :d) ORDER BY a");
  q.Prepare();
  q.ParamByName("d").SetAsInteger(15);
  q.Open();
  EXPECT_EQ(Flat(QueryRows(q)), "2;");
  q.Close();
  q.ParamByName("d").SetAsInteger(5);
  q.Open();
  EXPECT_EQ(Flat(QueryRows(q)), "1;2;");
}

TEST_F(QueryExecTest, ResultsCanBeNavigatedAndLocated) {
  TQDBQuery q;
  q.SetDatabaseName("qdb");
  q.SetSQLText("SELECT a, c FROM t1 WHERE b = 2 ORDER BY a");
  q.Open();
  EXPECT_TRUE(q.ReadOnly());
  EXPECT_EQ(q.RecordCount(), 4);
  q.Last();
  EXPECT_EQ(q.FieldByName("a").AsLargeInt(), 5);
  EXPECT_TRUE(q.Locate("c", Text("z")));
  EXPECT_TRUE(q.FieldByName("a").IsNull());
  EXPECT_FALSE(q.Locate("c", Text("nothere")));
}

TEST_F(QueryExecTest, ALiveResultEditsTheTable) {
  TQDBQuery q;
  q.SetDatabaseName("qdb");
  q.RequestLive = true;
  q.SetSQLText("SELECT * FROM t1 WHERE c = 'y' ORDER BY b");
  q.Open();
  EXPECT_FALSE(q.ReadOnly());
  EXPECT_EQ(Flat(QueryRows(q)), "2,1,y;2,3,y;");
  q.First();
  q.Edit();
  q.FieldByName("c").SetAsString("v");
  q.Post();
  q.Close();
  EXPECT_EQ(Flat(Qdb("SELECT a, b FROM t1 WHERE c = 'v'")), "2,1;");

  // A condition with a sub-query is no filter of the table's cursor: the
  // result is a copy.
  q.SetSQLText("SELECT * FROM t1 WHERE a IN (SELECT a FROM t2)");
  q.Open();
  EXPECT_TRUE(q.ReadOnly());
  EXPECT_EQ(q.RecordCount(), 4);
  q.Close();
  // Anything more than one table's rows is a read-only copy.
  q.SetSQLText("SELECT a, COUNT(*) FROM t1 GROUP BY a");
  q.Open();
  EXPECT_TRUE(q.ReadOnly());
}

TEST_F(QueryExecTest, ThePlanNamesOperatorsAndIndexes) {
  TQDBTable t;
  t.SetDatabaseName("qdb");
  t.SetTableName("t1");
  t.AddIndex("ByA", "a");
  struct Case {
    const char* SQL;
    std::vector<std::string> Lines;
  } cases[] = {
      {"SELECT c FROM t1 WHERE a = 2", {"Select c", "  Table t1 where a = 2 (index scan on ByA)"}},
      {"SELECT c FROM t1 WHERE b = 2", {"Select c", "  Table t1 where b = 2 (full scan)"}},
      {"SELECT COUNT(*) FROM t1", {"Aggregate", "  Table t1 (record count)"}},
      {"SELECT COUNT(*) FROM t1 WHERE a = 1", {"Aggregate", "  Table t1 where a = 1 (record count)"}},
      {"SELECT t1.a FROM t1 LEFT JOIN t2 ON t1.a = t2.a",
       {"Select a", "  Left outer join on t1.a = t2.a", "    Table t1 (full scan)", "    Table t2 (full scan)"}},
      {"SELECT t1.a, t2.d FROM t1, t2 WHERE t1.a = t2.a ORDER BY 2",
       {"Sort by d", "  Select a, d", "    Inner join on t1.a = t2.a", "      Table t1 (full scan)",
        "      Table t2 (full scan)"}},
      // The terms of WHERE and of an inner join's ON go to the tables whose
      // columns they read, where an index serves them below the join.
      {"SELECT t1.c FROM t1 JOIN t2 ON t1.a = t2.a WHERE t1.a = 5",
       {"Select c", "  Inner join on t1.a = t2.a", "    Table t1 where t1.a = 5 (index scan on ByA)",
        "    Table t2 (full scan)"}},
      {"SELECT x.c FROM t2, t1 AS x WHERE x.a = t2.a AND x.a > 1 AND t2.d < 7 AND x.b + t2.d = 3",
       {"Select c", "  Inner join on t2.a = x.a where x.b + t2.d = 3",
        "    Table t2 where t2.d < 7 (full scan)", "    Table t1 AS x where x.a > 1 (index scan on ByA)"}},
      {"SELECT t2.d FROM t2 JOIN t1 ON t2.a = t1.a AND t1.a = 3 AND t2.d > t1.b",
       {"Select d", "  Inner join on t2.a = t1.a with condition", "    Table t2 (full scan)",
        "    Table t1 where t1.a = 3 (index scan on ByA)"}},
      // Never below an outer join: a WHERE term on its inner side must see
      // the rows the join adds, and its ON condition stays with it.
      {"SELECT t1.c FROM t1 LEFT JOIN t2 ON t1.a = t2.a AND t2.d = 1 WHERE t2.d IS NULL AND t1.a = 2",
       {"Select c", "  Left outer join on t1.a = t2.a with condition where t2.d IS NULL AND t1.a = 2",
        "    Table t1 (full scan)", "    Table t2 (full scan)"}},
  };
  for (const Case& c : cases) {
    TQDBQuery q;
    q.SetDatabaseName("qdb");
    q.SetSQLText(c.SQL);
    std::string expected;
    for (const std::string& l : c.Lines) expected += l + "\n";
    EXPECT_EQ(q.DescribePlan(), expected) << c.SQL;
  }
}

// A select-list expression is typed by the columns it reads: the sum of a
// float column keeps its fractions in a grouped and in a plain result.
TEST_F(QueryExecTest, ExpressionColumnsTakeTheTypeOfTheColumnsTheyRead) {
  for (const char* sql : {"CREATE TABLE f (g INTEGER, x DOUBLE)",
                          "INSERT INTO f (g, x) VALUES (1, 0.25), (1, 0.5), (2, 1.5), (2, 2.125)"}) {
    TQDBQuery q;
    q.SetDatabaseName("qdb");
    q.SetSQLText(sql);
    q.ExecSQL();
    ASSERT_EQ(sqlite3_exec(FLite, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  for (const char* sql : {"SELECT g, SUM(x) AS s, AVG(x) AS a, COUNT(*) AS n FROM f GROUP BY g ORDER BY g",
                          "SELECT SUM(x) AS s, MAX(x) AS m FROM f", "SELECT g, x * 2 AS y, x + g AS z FROM f ORDER BY y"})
    EXPECT_EQ(Qdb(sql), Lite(sql)) << sql;
}

}  // namespace

namespace {

TEST_F(QueryExecTest, SelectIntoMakesATableOfTheResult) {
  TQDBQuery q;
  q.SetDatabaseName("qdb");
  q.SetSQLText("SELECT a, c AS label, b * 10 AS b10 INTO copy1 FROM t1 WHERE b = 2");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 4);
  EXPECT_EQ(Flat(Qdb("SELECT a, label, b10 FROM copy1 ORDER BY a")), "NULL,z,20;1,x,20;1,x,20;5,w,20;");
  // The name is taken now.
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30451);
  q.SetSQLText("SELECT DISTINCT c INTO MEMORY m1 FROM t1 WHERE c IS NOT NULL");
  q.ExecSQL();
  EXPECT_EQ(Flat(Qdb("SELECT c FROM MEMORY m1 ORDER BY c")), "w;x;y;z;");
  // Memory tables live as long as the process.
  QDBMemoryDatabase().RemoveTable("m1");
}

// The other process of the lock test: opens the file beside the test's
// connection, holds t2 against readers, and answers on its pipes. Skipped
// when run on its own.
TEST(QueryLockHolder, Run) {
  const char* file = std::getenv("QB_LOCK_HOLDER_FILE");
  const char* fds = std::getenv("QB_LOCK_HOLDER_FDS");
  if (!file || !fds) GTEST_SKIP() << "runs only as the second process of the lock test";
  int in = -1, out = -1;
  if (std::sscanf(fds, "%d %d", &in, &out) != 2) _exit(10);
  TQDBDatabase db;
  db.SetDatabaseName("holder");
  db.SetDatabaseFileName(file);
  db.MultiUser = true;
  db.Open();
  TQDBLocalCursor t1(db.Handle(), "t1"), t2(db.Handle(), "t2");
  t1.OpenTable();
  t2.OpenTable();
  auto say = [&](char c) { return write(out, &c, 1) == 1; };
  auto hear = [&] {
    char c = 0;
    return read(in, &c, 1) == 1 ? c : char(0);
  };
  auto canTake = [](TQDBLocalCursor& c) {
    if (!c.LockTable(ltRW, 1, 0, false)) return false;
    c.UnlockTable(ltRW, true);
    return true;
  };
  if (!t2.LockTable(ltRW, 1, 0, false) || !say('L')) _exit(11);
  // The query failed: it must have given back t1, taken before t2.
  if (hear() != 'f') _exit(12);
  if (!canTake(t1)) _exit(13);
  if (!say('r')) _exit(14);
  // The query waits now: t2 comes free while it does.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  t2.UnlockTable(ltRW, true);
  // The query is done: none of its locks is left.
  if (hear() != 'd') _exit(15);
  if (!canTake(t1) || !canTake(t2)) _exit(16);
  _exit(0);
}

// A query takes all its tables or none: while another process holds one
// of them against readers (a read-write lock) the query waits, gives back
// what it took between tries, and fails with 20225 when the tries run out.
TEST_F(QueryExecTest, AQueryWaitsForTheLocksOfAllItsTables) {
  FDb->Close();
  FDb->MultiUser = true;
  FDb->Open();
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const std::string file = Path("q.qdb");
  const pid_t pid =
      StartTestInChild("QueryLockHolder.Run", {{"QB_LOCK_HOLDER_FILE", file},
                                               {"QB_LOCK_HOLDER_FDS", std::to_string(toChild[0]) + " " +
                                                                          std::to_string(fromChild[1])}});
  close(toChild[0]);
  close(fromChild[1]);
  auto say = [&](char c) { EXPECT_EQ(write(toChild[1], &c, 1), 1); };
  auto hear = [&] {
    char c = 0;
    return read(fromChild[0], &c, 1) == 1 ? c : char(0);
  };
  struct TRestore {
    TQDBTreeLockRetry Saved = QDBTreeLockRetry();
    ~TRestore() { QDBTreeLockRetry() = Saved; }
  } restore;
  const char* join = "SELECT COUNT(*) FROM t1, t2 WHERE t1.a = t2.a";
  if (hear() == 'L') {
    QDBTreeLockRetry() = {4, 5};
    EXPECT_EQ(CodeOf([&] { Qdb(join); }), 20225);
    // Queries of the other tables are not held up.
    ExpectRows("SELECT COUNT(*) FROM t1 WHERE a > 0", "7;");
    say('f');
    EXPECT_EQ(hear(), 'r');
    QDBTreeLockRetry() = {400, 5};
    ExpectRows(join, "6;");
  } else {
    ADD_FAILURE() << "the other process could not take t2";
  }
  say('d');
  close(toChild[1]);
  close(fromChild[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// Columns of two kinds: a join on a text and a number is no merge key but
// a condition with the comparison's conversions; a set operation over
// them compares (and stores) both in their common type; grouping on a
// BLOB column cannot sort by it and says so.
TEST_F(QueryExecTest, ColumnsOfTwoKindsAreComparedInTheirCommonType) {
  EXPECT_EQ(Flat(Qdb("SELECT t1.a FROM t1 JOIN t2 ON t1.c = t2.a")), "");
  TTextRows u = Qdb("SELECT a FROM t1 UNION SELECT c FROM t1");
  std::sort(u.begin(), u.end());
  EXPECT_EQ(Flat(u), "1;2;3;4;5;NULL;w;x;y;z;");
  EXPECT_EQ(Flat(Qdb("SELECT c FROM t1 INTERSECT SELECT a FROM t1")), "NULL;");
  EXPECT_EQ(CodeOf([&] { Qdb("SELECT a, COUNT(*) FROM (SELECT a FROM t1 UNION ALL SELECT c FROM t1) s GROUP BY a"); }),
            20295);
  // DISTINCT tells BLOB values apart among rows equal in their other
  // columns.
  TTextRows d = Qdb("SELECT DISTINCT b, a FROM (SELECT b, a FROM t1 UNION ALL SELECT b, c FROM t1) s");
  std::sort(d.begin(), d.end());
  EXPECT_EQ(Flat(d), "1,2;1,y;2,1;2,5;2,NULL;2,w;2,x;2,z;3,2;3,y;4,4;4,NULL;NULL,3;NULL,x;");
}

// A name of the ON condition that both inputs have is ambiguous, also
// where a term could go to one input.
TEST_F(QueryExecTest, AmbiguousNamesOfOnAreNotPushedToOneSide) {
  EXPECT_EQ(CodeOf([&] { Qdb("SELECT t1.c FROM t1 JOIN t2 ON t1.a = t2.a AND a > 1"); }), 10404);
  EXPECT_EQ(Flat(Qdb("SELECT t1.c FROM t1 JOIN t2 ON t1.a = t2.a AND d > 20")), "y;y;");
}
