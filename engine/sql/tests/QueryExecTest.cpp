// Query execution over small tables: results against SQLite, and the
// cases SQLite does not share.
#include "QueryTestFixture.h"

namespace {

using QueryExecTest = TQueryTablesTest;

TEST_F(QueryExecTest, Smoke) {
  EXPECT_EQ(Qdb("SELECT a, c FROM t1 WHERE b = 2 ORDER BY a"), Lite("SELECT a, c FROM t1 WHERE b = 2 ORDER BY a"));
}

}  // namespace
