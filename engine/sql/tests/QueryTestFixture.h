// A database file with three small tables (t1, t2, t3) holding the same
// rows as an SQLite database in memory, so that a query's result can be
// compared with SQLite's; rows are rendered as text, numbers canonically.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestUtil.h"
#include "QDBQuery.h"
#include "QDBTable.h"

using TTextRows = std::vector<std::vector<std::string>>;

// Numbers as integers when they are whole, else with six significant
// digits, so that both engines' forms meet.
inline std::string CanonicalNumber(double aValue) {
  // Infinities and NaN fail the first test and so never reach the cast, where they would be
  // undefined. Below 1e15 a whole double is exact and fits int64_t: 7.0 becomes "7", and -0.0
  // becomes "0".
  if (std::isfinite(aValue) && std::floor(aValue) == aValue && std::fabs(aValue) < 1e15)
    return std::to_string(int64_t(aValue));
  char buf[64];
  // 7.0 / 3 gives "2.33333", which hides differences in the last bits between two ways of
  // averaging. Whole values from 1e15 up come here too and are rounded the same way.
  std::snprintf(buf, sizeof buf, "%.6g", aValue);
  return buf;
}

// Needs an open query; it walks the cursor from the first row and leaves it at the end. NULL must
// be spelled as in Lite, since the two results are compared as plain text.
inline TTextRows QueryRows(TQDBQuery& aQuery) {
  TTextRows out;
  for (aQuery.First(); !aQuery.Eof(); aQuery.Next()) {
    std::vector<std::string> row;
    for (int32_t i = 0; i < aQuery.FieldCount(); ++i) {
      TQDBField& f = aQuery.Fields(i);
      if (f.IsNull()) {
        row.push_back("NULL");
        continue;
      }
      // Numeric types all pass through a double, so a sum held as a float here still matches an
      // integer from SQLite.
      switch (f.DataType()) {
        case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftAutoInc: case ftFloat:
        case ftCurrency: case ftBCD: case ftBoolean:
          row.push_back(CanonicalNumber(f.AsFloat()));
          break;
        default: row.push_back(f.AsString());
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Rows as "v,v;v,v;".
inline std::string Flat(const TTextRows& aRows) {
  // Two rows {1, x} and {2, NULL} give "1,x;2,NULL;", and no rows give an empty string.
  std::string s;
  for (const auto& r : aRows) {
    for (size_t i = 0; i < r.size(); ++i) s += (i ? "," : "") + r[i];
    s += ";";
  }
  return s;
}

// MakeTable writes the same rows to both databases; Qdb and Lite then run SQL on one side each and
// return rows in the same text form for the Expect methods to compare.
class TQueryTablesTest : public TApiDirTest {
protected:
  // A negative a or b, or a null c, is stored as NULL, so negative numbers can't be test data. The
  // text goes between quotes unescaped and must hold no apostrophe.
  struct TRow {
    int a, b;
    const char* c;
  };
  void SetUp() override {
    TApiDirTest::SetUp();
    CreateFile(Path("q.qdb"));
    FDb = std::make_unique<TQDBDatabase>();
    // Tables and queries find this database by the name "qdb", so MakeTable and Qdb must use the
    // same one.
    FDb->SetDatabaseName("qdb");
    FDb->SetDatabaseFileName(Path("q.qdb"));
    FDb->Open();
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
    // Small value ranges, so that joins find partners and groups repeat;
    // -1 stands for NULL.
    MakeTable("t1", {"a", "b", "c"}, {{1, 2, "x"}, {2, 3, "y"}, {3, -1, "x"}, {-1, 2, "z"}, {4, 4, nullptr},
                                      {2, 1, "y"}, {5, 2, "w"}, {1, 2, "x"}});
    MakeTable("t2", {"a", "d", "e"}, {{1, 10, "x"}, {2, 20, "q"}, {2, 21, "y"}, {-1, 30, "z"}, {6, 40, nullptr},
                                      {7, -1, "x"}});
    MakeTable("t3", {"b", "f", "g"}, {{2, 5, "p"}, {3, 7, "x"}, {-1, 9, "y"}, {8, 11, "p"}, {2, 13, nullptr}});
  }
  void TearDown() override {
    // Closing a null handle does nothing, so this also works when SetUp stopped before opening
    // SQLite.
    sqlite3_close(FLite);
    FDb.reset();
    TApiDirTest::TearDown();
  }
  // Columns: two integers and a string(10).
  void MakeTable(const std::string& aName, const std::vector<std::string>& aCols, const std::vector<TRow>& aRows) {
    TQDBTable t;
    t.SetDatabaseName("qdb");
    t.SetTableName(aName);
    // aCols is indexed without a check and must hold three names.
    t.AdvFieldDefs.Add(aCols[0], aftInteger);
    t.AdvFieldDefs.Add(aCols[1], aftInteger);
    t.AdvFieldDefs.Add(aCols[2], aftString, 10);
    t.CreateTable();
    t.Open();
    std::string ddl = "CREATE TABLE " + aName + " (" + aCols[0] + " INTEGER, " + aCols[1] + " INTEGER, " + aCols[2] +
                      " TEXT)";
    ASSERT_EQ(sqlite3_exec(FLite, ddl.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (const TRow& r : aRows) {
      t.Append();
      std::string ins = "INSERT INTO " + aName + " VALUES (";
      // Fills the record and the SQL text together. For NULL the field is simply left unset after
      // Append: {3, -1, "x"} in t1 becomes "INSERT INTO t1 VALUES (3, NULL, 'x')".
      auto num = [&](int v, int k) {
        if (v < 0) {
          ins += "NULL";
        } else {
          t.Fields(k).SetAsInteger(v);
          ins += std::to_string(v);
        }
      };
      num(r.a, 0);
      ins += ", ";
      num(r.b, 1);
      ins += ", ";
      if (r.c) {
        t.Fields(2).SetAsString(r.c);
        ins += std::string("'") + r.c + "'";
      } else {
        ins += "NULL";
      }
      ins += ")";
      t.Post();
      ASSERT_EQ(sqlite3_exec(FLite, ins.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << ins;
    }
  }
  TTextRows Qdb(const std::string& aSQL) {
    TQDBQuery q;
    q.SetDatabaseName("qdb");
    q.SetSQLText(aSQL);
    q.Open();
    return QueryRows(q);
  }
  // The query's rows, flattened, are aRows; an error fails the check.
  void ExpectRows(const std::string& aSQL, const std::string& aRows) {
    try {
      EXPECT_EQ(Flat(Qdb(aSQL)), aRows) << aSQL;
    } catch (const std::exception& e) {
      ADD_FAILURE() << aSQL << " raised " << e.what();
    }
  }
  // The query gives SQLite's rows, in any order; an error fails the check.
  void ExpectSQLitesRows(const std::string& aSQL) {
    TTextRows mine;
    try {
      mine = Qdb(aSQL);
    } catch (const std::exception& e) {
      ADD_FAILURE() << aSQL << " raised " << e.what();
      // Without this return, the empty rows would be compared too and report a second failure for
      // the same query.
      return;
    }
    TTextRows theirs = Lite(aSQL);
    // The texts sort as strings, "10" before "2", which is fine as both sides use the same order.
    // Duplicates stay, so a row returned too often still fails.
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(mine, theirs) << aSQL;
  }
  TTextRows Lite(const std::string& aSQL) {
    sqlite3_stmt* st = nullptr;
    TTextRows out;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // A failed prepare leaves st null, and the next line returns no rows.
    EXPECT_EQ(sqlite3_prepare_v2(FLite, aSQL.c_str(), -1, &st, nullptr), SQLITE_OK) << aSQL << sqlite3_errmsg(FLite);
    if (!st) return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // SQLite types single values rather than columns, so the type is asked for every value,
        // and before reading it, since a read may convert it.
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL: row.push_back("NULL"); break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT: row.push_back(CanonicalNumber(sqlite3_column_double(st, i))); break;
          default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        }
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }
  std::unique_ptr<TQDBDatabase> FDb;
  sqlite3* FLite = nullptr;
};
