// Query execution over small tables: results against SQLite, and the
// cases SQLite does not share.
#include "QueryTestFixture.h"

namespace {

using QueryExecTest = TQueryTablesTest;

TEST_F(QueryExecTest, Smoke) {
  EXPECT_EQ(Qdb("SELECT a, c FROM t1 WHERE b = 2 ORDER BY a"), Lite("SELECT a, c FROM t1 WHERE b = 2 ORDER BY a"));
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
