// bench_query: SELECT statements through a query dataset (parse once, run,
// read every result row) against SQLite's prepared statements on the same
// rows, in the same run.
//
// Both sides hold items(id INTEGER, grp INTEGER, name VARCHAR(20)) with N
// rows and links(id INTEGER, tag INTEGER) with 2N rows, an index on
// items.grp, in a file each; both are warm (each query runs once untimed).
//
// Queries:
//   group   SELECT grp, COUNT(*), MAX(name) FROM items GROUP BY grp
//   join    SELECT items.name, links.tag FROM items, links
//           WHERE items.id = links.id AND links.tag = 3
//   count   SELECT COUNT(*) FROM items WHERE grp = 7   (index on grp)
//   sort    SELECT id, name FROM items WHERE grp < 10 ORDER BY name DESC
// Repetitions alternate which side runs first; figures are medians.
//
// Options: --rows N (20000) --reps R (5) --quick (2000 rows, 2 reps).
//
// Goal line: query_vs_sqlite, the largest ratio of our median time to
// SQLite's over the queries. The target is ours to set (no figure is given
// for it): within five times SQLite's time.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QDBMain.h"
#include "QDBQuery.h"
#include "QDBTable.h"

namespace {

using QBBench::Median;
using QBBench::TClock;

std::string Name(int64_t k) { return "n" + std::to_string((k * 7919) % 100003); }

int64_t RunOurs(const std::string& aSQL) {
  TQDBQuery q;
  q.SetDatabaseName("bench");
  q.SetSQLText(aSQL);
  q.Open();
  int64_t n = 0;
  for (q.First(); !q.Eof(); q.Next()) n += q.FieldCount();
  return n;
}

int64_t RunLite(sqlite3* aDb, const std::string& aSQL) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(aDb, aSQL.c_str(), -1, &st, nullptr);
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) (void)sqlite3_column_text(st, i);
    n += sqlite3_column_count(st);
  }
  sqlite3_finalize(st);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 20000;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      rows = 2000;
      reps = 2;
    } else if (a == "--rows" && i + 1 < argc) {
      rows = std::atoll(argv[++i]);
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    }
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qdb-bench-query-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  TQDBDatabase db;
  db.SetDatabaseName("bench");
  db.SetDatabaseFileName((dir / "q.qdb").string());
  db.CreateDatabase();
  db.Open();
  sqlite3* lite = nullptr;
  sqlite3_open((dir / "q.sqlite").string().c_str(), &lite);
  sqlite3_exec(lite, "CREATE TABLE items (id INTEGER, grp INTEGER, name VARCHAR(20));"
                     "CREATE TABLE links (id INTEGER, tag INTEGER); CREATE INDEX bygrp ON items (grp);",
               nullptr, nullptr, nullptr);
  {
    TQDBTable items, links;
    items.SetDatabaseName("bench");
    items.SetTableName("items");
    items.AdvFieldDefs.Add("id", aftInteger);
    items.AdvFieldDefs.Add("grp", aftInteger);
    items.AdvFieldDefs.Add("name", aftString, 20);
    items.CreateTable();
    items.AddIndex("bygrp", "grp");
    links.SetDatabaseName("bench");
    links.SetTableName("links");
    links.AdvFieldDefs.Add("id", aftInteger);
    links.AdvFieldDefs.Add("tag", aftInteger);
    links.CreateTable();
    items.Open();
    links.Open();
    db.StartTransaction();
    sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t k = 0; k < rows; ++k) {
      const int32_t grp = int32_t(k % 97);
      items.Append();
      items.Fields(0).SetAsInteger(int32_t(k));
      items.Fields(1).SetAsInteger(grp);
      items.Fields(2).SetAsString(Name(k));
      items.Post();
      const std::string ins = "INSERT INTO items VALUES (" + std::to_string(k) + ", " + std::to_string(grp) + ", '" +
                              Name(k) + "')";
      sqlite3_exec(lite, ins.c_str(), nullptr, nullptr, nullptr);
      for (int32_t t : {int32_t(k % 11), int32_t((k * 3) % 13)}) {
        links.Append();
        links.Fields(0).SetAsInteger(int32_t(k));
        links.Fields(1).SetAsInteger(t);
        links.Post();
        const std::string l = "INSERT INTO links VALUES (" + std::to_string(k) + ", " + std::to_string(t) + ")";
        sqlite3_exec(lite, l.c_str(), nullptr, nullptr, nullptr);
      }
    }
    db.Commit(false);
    sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
  }

  struct TCase {
    const char* Name;
    const char* SQL;
  } cases[] = {
      {"group", "SELECT grp, COUNT(*), MAX(name) FROM items GROUP BY grp"},
      {"join", "SELECT items.name, links.tag FROM items, links WHERE items.id = links.id AND links.tag = 3"},
      {"count", "SELECT COUNT(*) FROM items WHERE grp = 7"},
      {"sort", "SELECT id, name FROM items WHERE grp < 10 ORDER BY name DESC"},
  };
  double worst = 0;
  std::printf("rows=%lld reps=%d\n", static_cast<long long>(rows), reps);
  for (const TCase& c : cases) {
    if (RunOurs(c.SQL) != RunLite(lite, c.SQL)) {
      std::printf("%s: the two results differ\n", c.Name);
      return 1;
    }
    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; ++r) {
      for (int side = 0; side < 2; ++side) {
        const bool mine = (side == 0) == (r % 2 == 0);
        const auto t0 = TClock::now();
        if (mine)
          RunOurs(c.SQL);
        else
          RunLite(lite, c.SQL);
        const double s = std::chrono::duration<double>(TClock::now() - t0).count();
        (mine ? ours : theirs).push_back(s);
      }
    }
    const double ratio = Median(ours) / Median(theirs);
    worst = std::max(worst, ratio);
    std::printf("%-6s ours %.4fs sqlite %.4fs ratio %.2f\n", c.Name, Median(ours), Median(theirs), ratio);
  }
  sqlite3_close(lite);
  db.Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf("goal query_vs_sqlite=%.2f target<=5.0\n", worst);
  return 0;
}
