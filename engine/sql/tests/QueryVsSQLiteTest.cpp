// About two hundred random queries over t1, t2 and t3, run by this engine
// and by SQLite on the same rows; results must agree (as sorted rows, or
// in order when the query sorts them for TOP).
//
// Where the two dialects differ the generator writes each engine's form:
//   TOP n, m ... ORDER BY k       SQLite: ... ORDER BY k LIMIT n OFFSET m-1
//   TOP n ... ORDER BY k          SQLite: ... ORDER BY k LIMIT n
// Everything else is written once and read by both.
#include <random>

#include "QueryTestFixture.h"

namespace {

struct TTable {
  const char* Name;
  const char* Int1;
  const char* Int2;
  const char* Text;
};
const TTable kTables[] = {{"t1", "a", "b", "c"}, {"t2", "a", "d", "e"}, {"t3", "b", "f", "g"}};

class TGenerator {
public:
  explicit TGenerator(uint32_t aSeed) : FRandom(aSeed) {}
  int Pick(int aCount) { return std::uniform_int_distribution<int>(0, aCount - 1)(FRandom); }
  bool Chance(int aPercent) { return Pick(100) < aPercent; }

  // A condition on the columns of one table, qualified with aPrefix.
  std::string Condition(const TTable& t, const std::string& aPrefix, int aDepth = 0) {
    const std::string i1 = aPrefix + t.Int1, i2 = aPrefix + t.Int2, s = aPrefix + t.Text;
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    if (aDepth < 2 && Chance(30)) {
      const std::string l = Condition(t, aPrefix, aDepth + 1), r = Condition(t, aPrefix, aDepth + 1);
      switch (Pick(3)) {
        case 0: return "(" + l + " AND " + r + ")";
        case 1: return "(" + l + " OR " + r + ")";
        default: return "NOT (" + l + ")";
      }
    }
    switch (Pick(8)) {
      case 0: return i1 + " " + ops[Pick(6)] + " " + std::to_string(Pick(6));
      case 1: return i2 + " " + ops[Pick(6)] + " " + std::to_string(Pick(12));
      case 2: return i1 + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 3: return i2 + " BETWEEN " + std::to_string(Pick(3)) + " AND " + std::to_string(2 + Pick(10));
      case 4: return i1 + " IN (" + std::to_string(Pick(4)) + ", " + std::to_string(Pick(7)) + ")";
      case 5: return s + " = '" + "xyzwpq"[Pick(6)] + "'";
      case 6: return s + " LIKE '" + "xyzwpq"[Pick(6)] + "%'";
      default: return i1 + " + " + i2 + " " + ops[Pick(6)] + " " + std::to_string(Pick(10));
    }
  }

  struct TQuery {
    std::string Qdb, Lite;
    bool Ordered = false;
  };

  TQuery Next() {
    switch (Pick(9)) {
      case 0: return Single();
      case 1: return Join();
      case 2: return ListJoin();
      case 3: return Group();
      case 4: return SetOp();
      case 5: return Subquery();
      case 6: return Top();
      case 7: return Distinct();
      default: return Global();
    }
  }

private:
  const TTable& AnyTable() { return kTables[Pick(3)]; }
  static TQuery Same(const std::string& aSQL) { return {aSQL, aSQL, false}; }

  TQuery Single() {
    const TTable& t = AnyTable();
    std::string q = std::string("SELECT ") + (Chance(30) ? "*" : std::string(t.Text) + ", " + t.Int2 + " * 2 AS twice");
    q += std::string(" FROM ") + t.Name;
    if (Chance(80)) q += " WHERE " + Condition(t, "");
    return Same(q);
  }
  TQuery Join() {
    static const char* const kinds[] = {"JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN", "RIGHT JOIN",
                                        "FULL OUTER JOIN", "CROSS JOIN"};
    const int k = Pick(7);
    std::string q = "SELECT t1.a, t1.c, t2.d, t2.e FROM t1 ";
    q += kinds[k];
    q += " t2";
    if (k != 6) {
      q += Chance(70) ? " ON t1.a = t2.a" : " ON t1.c = t2.e";
      if (Chance(40)) q += " AND " + Condition(kTables[1], "t2.");
    }
    if (Chance(40)) q += " WHERE " + Condition(kTables[0], "t1.");
    return Same(q);
  }
  TQuery ListJoin() {
    std::string q = "SELECT t1.a, t2.d, t3.f FROM t1, t2, t3 WHERE t1.a = t2.a AND t3.b = t1.b";
    if (Chance(50)) q += " AND " + Condition(kTables[2], "t3.");
    return Same(q);
  }
  TQuery Group() {
    const TTable& t = AnyTable();
    static const char* const aggs[] = {"COUNT(*)", "COUNT(%)", "SUM(%)", "MIN(%)", "MAX(%)", "AVG(%)"};
    auto agg = [&](const char* col) {
      std::string a = aggs[Pick(6)];
      const auto p = a.find('%');
      if (p != std::string::npos) a.replace(p, 1, col);
      return a;
    };
    const bool byText = Chance(50);
    const std::string key = byText ? t.Text : t.Int1;
    std::string q = "SELECT " + key + ", " + agg(t.Int2) + " AS v1, " + agg(byText ? t.Int1 : t.Int2) + " AS v2 FROM " +
                    t.Name;
    if (Chance(40)) q += " WHERE " + Condition(t, "");
    q += " GROUP BY " + key;
    if (Chance(40)) q += " HAVING COUNT(*) " + std::string(Chance(50) ? ">" : "<=") + " 1";
    return Same(q);
  }
  TQuery SetOp() {
    static const char* const ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    const TTable& l = AnyTable();
    const TTable& r = AnyTable();
    std::string q = std::string("SELECT ") + l.Int1 + ", " + l.Text + " FROM " + l.Name;
    if (Chance(50)) q += " WHERE " + Condition(l, "");
    q += std::string(" ") + ops[Pick(4)] + " SELECT " + r.Int1 + ", " + r.Text + " FROM " + r.Name;
    if (Chance(50)) q += " WHERE " + Condition(r, "");
    return Same(q);
  }
  TQuery Subquery() {
    switch (Pick(5)) {
      case 0: return Same("SELECT a, c FROM t1 WHERE a IN (SELECT a FROM t2 WHERE " + Condition(kTables[1], "") + ")");
      case 1: return Same("SELECT a, c FROM t1 WHERE a NOT IN (SELECT a FROM t2 WHERE a IS NOT NULL)");
      case 2: return Same("SELECT a, b FROM t1 WHERE EXISTS (SELECT * FROM t2 WHERE t2.a = t1.a AND " +
                          Condition(kTables[1], "t2.") + ")");
      case 3: return Same("SELECT a, (SELECT MAX(d) FROM t2 WHERE t2.a = t1.a) AS m FROM t1");
      default: return Same("SELECT b, f FROM t3 WHERE f > (SELECT AVG(f) FROM t3)");
    }
  }
  TQuery Top() {
    const TTable& t = AnyTable();
    const int n = 1 + Pick(5), m = 1 + Pick(4);
    const std::string order = std::string(" ORDER BY ") + t.Int1 + (Chance(50) ? " DESC" : "") + ", " + t.Int2 + ", " +
                              t.Text;
    const std::string cols = std::string(t.Int1) + ", " + t.Int2 + ", " + t.Text;
    const std::string from = std::string(" FROM ") + t.Name;
    TQuery q;
    q.Ordered = true;
    if (Chance(50)) {
      q.Qdb = "SELECT TOP " + std::to_string(n) + ", " + std::to_string(m) + " " + cols + from + order;
      q.Lite = "SELECT " + cols + from + order + " LIMIT " + std::to_string(n) + " OFFSET " + std::to_string(m - 1);
    } else {
      q.Qdb = "SELECT TOP " + std::to_string(n) + " " + cols + from + order;
      q.Lite = "SELECT " + cols + from + order + " LIMIT " + std::to_string(n);
    }
    return q;
  }
  TQuery Distinct() {
    const TTable& t = AnyTable();
    std::string q = std::string("SELECT DISTINCT ") + (Chance(50) ? t.Text : t.Int1) + " FROM " + t.Name;
    if (Chance(50)) q += " WHERE " + Condition(t, "");
    TQuery out = Same(q + " ORDER BY 1");
    out.Ordered = true;
    return out;
  }
  TQuery Global() {
    const TTable& t = AnyTable();
    std::string q = std::string("SELECT COUNT(*), COUNT(") + t.Int2 + "), SUM(" + t.Int1 + "), MAX(" + t.Text +
                    ") FROM " + t.Name;
    if (Chance(60)) q += " WHERE " + Condition(t, "");
    return Same(q);
  }

  std::mt19937 FRandom;
};

using QueryVsSQLiteTest = TQueryTablesTest;

TEST_F(QueryVsSQLiteTest, RandomQueriesGiveSQLitesRows) {
  TGenerator gen(20270101);
  int failures = 0;
  for (int i = 0; i < 200 && failures < 10; ++i) {
    const TGenerator::TQuery q = gen.Next();
    TTextRows mine, theirs = Lite(q.Lite);
    try {
      mine = Qdb(q.Qdb);
    } catch (const std::exception& e) {
      ADD_FAILURE() << q.Qdb << "\n  raised " << e.what();
      ++failures;
      continue;
    }
    if (!q.Ordered) {
      std::sort(mine.begin(), mine.end());
      std::sort(theirs.begin(), theirs.end());
    }
    if (mine != theirs) {
      ++failures;
      std::string a, b;
      for (auto& r : mine) {
        for (auto& v : r) a += v + "|";
        a += " ";
      }
      for (auto& r : theirs) {
        for (auto& v : r) b += v + "|";
        b += " ";
      }
      ADD_FAILURE() << q.Qdb << "\n  ours:   " << a << "\n  sqlite: " << b;
    }
  }
}

}  // namespace

namespace {

// Every join type with and without partners, NULL keys on both sides and
// an empty side, against SQLite; either side is the smaller one, so that
// inner and full joins run with each input as the outer one.
TEST_F(QueryVsSQLiteTest, JoinsWithAndWithoutPartners) {
  const char* kinds[] = {"INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL OUTER JOIN"};
  const char* lefts[] = {"t1", "(SELECT * FROM t1 WHERE a = 2) t1"};
  const char* rights[] = {"t2", "(SELECT * FROM t2 WHERE 1 = 0) t2", "(SELECT * FROM t2 WHERE a IS NULL) t2"};
  const char* ons[] = {"t1.a = t2.a", "t1.a = t2.a AND t2.d > 20", "t1.a = t2.a OR t1.c = t2.e", "t1.a > t2.d"};
  for (const char* k : kinds)
    for (const char* l : lefts)
      for (const char* r : rights)
        for (const char* on : ons)
          ExpectSQLitesRows(std::string("SELECT t1.a, t1.c, t2.a, t2.d FROM ") + l + " " + k + " " + r + " ON " + on);
}

}  // namespace

namespace {

// A sub-query naming a column by its table's stored name, where the
// sub-query reads the same table under an alias: the name is the enclosing
// query's table (or the aliased one when nothing encloses it), against
// SQLite. Also the self-join a table name and an alias of the same table
// tell apart, and the NULL cases of CASE and IN over real rows.
TEST_F(QueryVsSQLiteTest, CorrelatedNamesAndNullOperands) {
  const char* queries[] = {
      "SELECT a, b FROM t1 WHERE EXISTS (SELECT 1 FROM t1 AS x WHERE x.b < t1.b)",
      "SELECT a, (SELECT count(*) FROM t1 AS x WHERE x.b < t1.b) FROM t1",
      "SELECT a, (SELECT count(*) FROM t1 x WHERE x.a > t1.a AND x.c = t1.c) FROM t1",
      "SELECT a FROM t1 WHERE b > (SELECT min(x.b) FROM t1 AS x WHERE x.a = t1.a)",
      "SELECT a FROM t1 WHERE a IN (SELECT x.a FROM t1 AS x WHERE x.b <> t1.b)",
      "SELECT a FROM t1 AS y WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.a = y.a AND t2.d > 10)",
      "SELECT a FROM t1 WHERE NOT EXISTS (SELECT 1 FROM t1 AS x WHERE x.a = t1.b)",
      "SELECT t1.a, x.a FROM t1, t1 AS x WHERE t1.a = x.b",
      "SELECT a FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.a = t1.a AND EXISTS "
      "(SELECT 1 FROM t1 AS x WHERE x.b = t2.a AND x.a <> t1.a))",
      "SELECT a, CASE b WHEN 2 THEN 'two' WHEN NULL THEN 'null' ELSE 'else' END FROM t1",
      "SELECT a, CASE (SELECT max(t3.b) FROM t3 WHERE t3.f > t1.a * 4) WHEN NULL THEN 'n' WHEN 8 THEN 'e' "
      "ELSE 'o' END FROM t1",
      "SELECT a, CASE WHEN b IN (SELECT t3.b FROM t3 WHERE t3.f > 6) THEN 1 "
      "WHEN b NOT IN (SELECT t3.b FROM t3 WHERE t3.f > 6) THEN 0 ELSE -1 END FROM t1",
      "SELECT a, CASE WHEN b IN (SELECT t3.b FROM t3 WHERE t3.f > 100) THEN 1 "
      "WHEN b NOT IN (SELECT t3.b FROM t3 WHERE t3.f > 100) THEN 0 ELSE -1 END FROM t1",
      "SELECT a FROM t1 WHERE b NOT IN (SELECT x.a FROM t1 AS x WHERE x.a < t1.a)",
  };
  for (const char* sql : queries) ExpectSQLitesRows(sql);
  // With every table aliased, the stored name is the innermost table's
  // (SQLite knows no such name: its rows come from the written alias).
  EXPECT_EQ(Flat(Qdb("SELECT count(*) FROM t1 AS y WHERE EXISTS (SELECT 1 FROM t1 AS x WHERE x.a = t1.b)")),
            Flat(Lite("SELECT count(*) FROM t1 AS y WHERE EXISTS (SELECT 1 FROM t1 AS x WHERE x.a = x.b)")));
}

}  // namespace

namespace {

// Conditions placed below joins (at the tables, as join keys, at the join)
// keep the rows: inner joins with terms for either side and both, aliases,
// a join of three; outer joins whose WHERE terms on the side without
// partner must see the rows the join added, against SQLite.
TEST_F(QueryVsSQLiteTest, ConditionsPushedBelowJoinsKeepTheRows) {
  for (const char* sql : {
           "SELECT t1.a, t2.d FROM t1 JOIN t2 ON t1.a = t2.a WHERE t1.a = 2",
           "SELECT x.c, y.e FROM t1 AS x JOIN t2 AS y ON x.a = y.a AND y.d > 15 WHERE x.b < 3",
           "SELECT t1.a, t2.d, t3.f FROM t1, t2, t3 WHERE t1.a = t2.a AND t2.a = t3.b AND t3.f > 5 AND t1.b + t2.d > 12",
           "SELECT t1.a, t2.d FROM t1 JOIN t2 ON t1.a = t2.a WHERE t1.b = 1 OR t2.d = 10",
           "SELECT t1.a, t2.d FROM t1 LEFT JOIN t2 ON t1.a = t2.a WHERE t2.d IS NULL",
           "SELECT t1.a, t2.d FROM t1 LEFT JOIN t2 ON t1.a = t2.a AND t2.d > 20 WHERE t1.a < 3",
           "SELECT t1.a, t2.d FROM t1 RIGHT JOIN t2 ON t1.a = t2.a WHERE t1.c IS NULL",
           "SELECT t1.a, t2.d FROM t1 FULL OUTER JOIN t2 ON t1.a = t2.a WHERE t1.b = 2 OR t2.d > 20",
           "SELECT t1.a, t2.d FROM t1 LEFT JOIN t2 ON t1.a = t2.a JOIN t3 ON t3.b = t1.b WHERE t3.f = 5",
       })
    ExpectSQLitesRows(sql);
}

}  // namespace

namespace {

// Set operations over long texts (which they compare in memory among the
// rows that agree on the other columns) keep SQLite's rows.
TEST_F(QueryVsSQLiteTest, SetOperationsOverLongTexts) {
  for (const char* op : {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"}) {
    const std::string ours = std::string("SELECT b, CAST(c AS VARCHAR(300)) FROM t1 ") + op +
                             " SELECT b, CAST(g AS VARCHAR(300)) FROM t3";
    const std::string theirs = std::string("SELECT b, c FROM t1 ") + op + " SELECT b, g FROM t3";
    TTextRows mine = Qdb(ours), lite = Lite(theirs);
    std::sort(mine.begin(), mine.end());
    std::sort(lite.begin(), lite.end());
    EXPECT_EQ(mine, lite) << ours;
  }
}

}  // namespace
