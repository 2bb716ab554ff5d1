// Queries over a few thousand rows with tiny memory shares for temporary
// tables, so that every operator's result table and its indexes spill to
// temporary files: the rows must still be SQLite's. And the memory a large
// sort holds stays within what the shares allow, whatever the row count.
#include "QDBMemory.h"
#include "QDBTempEngine.h"
#include "QueryTestFixture.h"

namespace {

class QuerySpillTest : public TQueryTablesTest {
protected:
  void SetUp() override {
    TQueryTablesTest::SetUp();
    FSavedLimits = QDBTemporaryDatabase().Limits();
    // Twenty records and four index pages in memory per table.
    QDBTemporaryDatabase().SetLimits({20, 4});
    FillBig("big", {"a", "b", "c"}, 2000, 1);
    FillBig("big2", {"a", "d", "e"}, 1500, 2);
  }
  void TearDown() override {
    QDBTemporaryDatabase().SetLimits(FSavedLimits);
    TQueryTablesTest::TearDown();
  }
  // Deterministic rows: a in 0..39, the second integer in 0..599 (every
  // thirty-first NULL), a short text of a few values or NULL.
  void FillBig(const std::string& aName, const std::vector<std::string>& aCols, int aCount, uint32_t aSeed) {
    // Lower-case texts: SQLite compares them byte for byte, this engine
    // with the locale's collation, which agree on these.
    static const char* const texts[] = {"x", "yy", "z", "w", "zz", nullptr};
    uint32_t r = aSeed;
    auto next = [&]() {
      r = r * 1103515245u + 12345u;
      return (r >> 8) & 0xFFFF;
    };
    MakeTable(aName, aCols, {});
    // One transaction each, so that the rows are written once.
    TQDBTable t;
    t.SetDatabaseName("qdb");
    t.SetTableName(aName);
    t.Open();
    FDb->StartTransaction();
    sqlite3_exec(FLite, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string ins = "INSERT INTO " + aName + " VALUES (?, ?, ?)";
    ASSERT_EQ(sqlite3_prepare_v2(FLite, ins.c_str(), -1, &st, nullptr), SQLITE_OK);
    for (int i = 0; i < aCount; ++i) {
      const int a = int(next() % 41) - 1;  // -1: NULL
      const int b = i % 31 == 0 ? -1 : int(next() % 600);
      const char* c = texts[next() % 6];
      t.Append();
      sqlite3_reset(st);
      if (a >= 0) {
        t.Fields(0).SetAsInteger(a);
        sqlite3_bind_int(st, 1, a);
      } else {
        sqlite3_bind_null(st, 1);
      }
      if (b >= 0) {
        t.Fields(1).SetAsInteger(b);
        sqlite3_bind_int(st, 2, b);
      } else {
        sqlite3_bind_null(st, 2);
      }
      if (c) {
        t.Fields(2).SetAsString(c);
        sqlite3_bind_text(st, 3, c, -1, SQLITE_STATIC);
      } else {
        sqlite3_bind_null(st, 3);
      }
      t.Post();
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    }
    sqlite3_finalize(st);
    sqlite3_exec(FLite, "COMMIT", nullptr, nullptr, nullptr);
    FDb->Commit();
  }
  // Same rows as SQLite, in order when the query orders all its columns.
  void ExpectInOrder(const std::string& aSQL) {
    try {
      EXPECT_EQ(Qdb(aSQL), Lite(aSQL)) << aSQL;
    } catch (const std::exception& e) {
      ADD_FAILURE() << aSQL << " raised " << e.what();
    }
  }
  TQDBTemporaryLimits FSavedLimits;
};

TEST_F(QuerySpillTest, SortsGroupsSetsAndJoinsGiveSQLitesRows) {
  for (const char* sql : {
           "SELECT a, b, c FROM big ORDER BY a DESC, b, c",
           "SELECT c, a, b FROM big WHERE b > 100 ORDER BY c, 2 DESC, b",
           "SELECT DISTINCT a, c FROM big ORDER BY a, c",
       })
    ExpectInOrder(sql);
  EXPECT_EQ(Qdb("SELECT TOP 15, 40 a, b, c FROM big ORDER BY b DESC, a, c"),
            Lite("SELECT a, b, c FROM big ORDER BY b DESC, a, c LIMIT 15 OFFSET 39"));
  for (const char* sql : {
           "SELECT a, COUNT(*), SUM(b), MIN(c), MAX(c), COUNT(c) FROM big GROUP BY a",
           "SELECT c, AVG(b), COUNT(*) FROM big GROUP BY c HAVING COUNT(*) > 330",
           "SELECT a, c, MAX(b) FROM big WHERE b < 300 GROUP BY a, c",
           "SELECT DISTINCT b FROM big",
           "SELECT a, c FROM big UNION SELECT a, e FROM big2",
           "SELECT a, c FROM big UNION ALL SELECT a, e FROM big2",
           "SELECT a, c FROM big INTERSECT SELECT a, e FROM big2",
           "SELECT a, c FROM big EXCEPT SELECT a, e FROM big2 WHERE d > 200",
           "SELECT big.a, big.c, big2.a, big2.e FROM big JOIN big2 ON big.b = big2.d",
           "SELECT big.a, big2.e FROM big LEFT JOIN big2 ON big.b = big2.d AND big2.a > 20",
           "SELECT big.a, big2.e FROM big RIGHT JOIN big2 ON big.b = big2.d",
           "SELECT big.b, big2.d FROM big FULL OUTER JOIN big2 ON big.b = big2.d AND big.a <> big2.a",
           "SELECT big.a, big2.a FROM big, big2 WHERE big.b = big2.d AND big.c = big2.e",
           "SELECT big.c, big2.e FROM big CROSS JOIN big2 WHERE big.b < 20 AND big2.d < 15",
           "SELECT big.a, big2.a FROM big JOIN big2 ON big.b < big2.d WHERE big.b > 590 AND big2.d > 593",
           "SELECT a, b FROM big WHERE b IN (SELECT d FROM big2 WHERE a = 3)",
           "SELECT x.a, COUNT(*) FROM big AS x JOIN big2 AS y ON x.a = y.a WHERE y.d < 50 GROUP BY x.a",
           // Computed texts longer than their column was made for: the
           // result table widens, also once it holds many rows. (Without
           // nulls, which this engine's || takes as empty texts.)
           "SELECT c || '-' || b || '-' || a || '-' || a AS k, COUNT(*) FROM big WHERE a >= 0 AND b >= 0 AND c IS NOT NULL GROUP BY k",
           "SELECT DISTINCT c || c || c || c || c || c AS k FROM big WHERE c IS NOT NULL",
           "SELECT a, b, CASE WHEN b > 550 THEN c || 'abcdefghijklmnopqrstuvwxyz' ELSE c END FROM big WHERE c IS NOT NULL",
       })
    ExpectSQLitesRows(sql);
  // HAVING keeps some groups and drops others.
  const size_t kept = Qdb("SELECT c FROM big GROUP BY c HAVING COUNT(*) > 330").size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 6u);
  // The results really were larger than what stays in memory.
  EXPECT_GT(Qdb("SELECT big.a FROM big JOIN big2 ON big.b = big2.d").size(), 3000u);
}

// Result tables inside a query size their texts to the values, the
// statement's result keeps the declared size: texts from a wide column,
// short at first and hundreds of characters long only after a thousand
// rows, reach the result whole through joins, unions, grouping and
// sub-queries, while the result column shows the source's size.
TEST_F(QuerySpillTest, WideTextsPassIntermediateResultsWhole) {
  TQDBTable t;
  t.SetDatabaseName("qdb");
  t.SetTableName("wide");
  t.AdvFieldDefs.Add("k", aftInteger);
  t.AdvFieldDefs.Add("n", aftInteger);
  t.AdvFieldDefs.Add("t", aftString, 800);
  t.CreateTable();
  t.Open();
  ASSERT_EQ(sqlite3_exec(FLite, "CREATE TABLE wide (k INTEGER, n INTEGER, t TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  FDb->StartTransaction();
  sqlite3_exec(FLite, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < 1400; ++i) {
    // Lengths 0..9 for the first thousand rows, then up to 790.
    const size_t len = i < 1000 ? size_t(i % 10) : size_t((i * 37) % 791);
    const std::string text = std::string(len, char('a' + i % 26)) + std::to_string(i);
    t.Append();
    t.Fields(0).SetAsInteger(i % 600);
    t.Fields(1).SetAsInteger(i);
    t.Fields(2).SetAsString(text);
    t.Post();
    const std::string ins = "INSERT INTO wide VALUES (" + std::to_string(i % 600) + ", " + std::to_string(i) + ", '" +
                            text + "')";
    ASSERT_EQ(sqlite3_exec(FLite, ins.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_exec(FLite, "COMMIT", nullptr, nullptr, nullptr);
  FDb->Commit();
  t.Close();
  for (const char* sql : {
           "SELECT wide.t, big2.a FROM wide JOIN big2 ON wide.k = big2.d",
           "SELECT t FROM wide UNION SELECT e FROM big2",
           "SELECT t, COUNT(*) FROM wide GROUP BY t",
           "SELECT DISTINCT t FROM wide WHERE n > 900",
           "SELECT x.t, x.n FROM (SELECT t, n FROM wide WHERE k < 300) AS x",
           "SELECT n, (SELECT MAX(w.t) FROM wide AS w WHERE w.k = wide.k) FROM wide",
       })
    ExpectSQLitesRows(sql);
  TQDBQuery q;
  q.SetDatabaseName("qdb");
  q.SetSQLText("SELECT t FROM wide UNION SELECT t FROM wide WHERE n < 5");
  q.Open();
  EXPECT_EQ(q.FieldByName("t").Size(), 800);
}

// The memory manager's bytes while a sorted result of many rows is open:
// records and index pages beyond the shares are in temporary files, and
// what the page managers keep in memory (their caches and spare buffers)
// has a fixed bound: past it, four times the rows need no more memory.
TEST_F(QuerySpillTest, ALargeSortStaysWithinTheMemoryShares) {
  auto heldBy = [&](const std::string& aTable) {
    TQDBQuery q;
    q.SetDatabaseName("qdb");
    q.SetSQLText("SELECT a, b, c FROM " + aTable + " ORDER BY c DESC, b, a");
    // The first run brings the stored table's pages into the file's page
    // cache, which is not the query's memory.
    q.Open();
    q.Close();
    const size_t before = TQDBMemoryManager::Instance().AllocatedBytes();
    q.Open();
    q.Last();
    const size_t during = TQDBMemoryManager::Instance().AllocatedBytes();
    return during > before ? during - before : 0;
  };
  FillBig("large", {"a", "b", "c"}, 6000, 3);
  FillBig("huge", {"a", "b", "c"}, 24000, 4);
  const size_t large = heldBy("large");
  const size_t huge = heldBy("huge");
  EXPECT_LT(huge, large + large / 4 + 64 * 1024) << large << " bytes for 6000 rows, " << huge << " for 24000";
  EXPECT_LT(huge, size_t(1) << 20);
}

}  // namespace
