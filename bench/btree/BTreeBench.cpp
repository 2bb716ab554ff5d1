// bench_btree: insert, lookup and delete of keys in a B-tree index of a
// database file, against SQLite's index B-tree of the same keys in the same
// run.
//
// Both sides hold (key, record reference) entries: ours a record index with
// the key column and a 6-byte record id, SQLite a WITHOUT ROWID table whose
// primary key is (key, ref), which is exactly an index B-tree. Per phase:
//   insert  every key in random order, one transaction, committed;
//   lookup  every key once in another random order (equality search);
//   delete  every entry in random order, one transaction, committed.
// Both use 4096-byte pages and a cache that holds the whole tree, so the
// figures compare the trees rather than the I/O. Repetitions alternate
// which side runs first; the figure of each phase is the median.
//
// Key sets: N 64-bit integers and M 40-character strings. Each goal's value
// is the larger of the two key sets' time ratios (ours / SQLite).
//
// Options: --ints N (1000000), --strings M (100000), --reps R (5), --quick.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QDBBTree.h"
#include "QDBBaseEngine.h"
#include "QDBDiskPageManager.h"
#include "QDBPlatform.h"

namespace {

using QBBench::Median;
using QBBench::Seconds;
using QBBench::TClock;

struct TTimes {
  double Insert = 0, Lookup = 0, Delete = 0;
};

// One key set: either integers or strings.
struct TKeys {
  bool Strings = false;
  std::vector<int64_t> Ints;
  std::vector<std::string> Texts;
  size_t Count() const { return Strings ? Texts.size() : Ints.size(); }
};

std::string TempPath(const char* aName) {
  return (std::filesystem::path(QDBTempDir()) / ("bench-btree-" + std::to_string(::getpid()) + "-" + aName)).string();
}

void Check(bool aOk, const char* aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "bench_btree: %s failed\n", aWhat);
    std::exit(1);
  }
}

TTimes RunOurs(const TKeys& aKeys, const std::vector<size_t>& aInsertOrder, const std::vector<size_t>& aLookupOrder,
               const std::vector<size_t>& aDeleteOrder) {
  const std::string file = TempPath("ours.qdb");
  TTimes t;
  {
    TQDBDiskPageManager pm;
    pm.CreateAndOpenDatabase(file, nullptr, 4096);
    // Like SQLite's cache below: room for the whole tree.
    pm.SetCacheCapacity(200000);
    TQDBFieldDefs fields;
    if (aKeys.Strings)
      fields.Add("K", aftString, 40);
    else
      fields.Add("K", aftLargeint);
    fields.RecalcFieldOffsets();
    TQDBBaseFieldManager fm(&fields);
    TQDBIndexDef def;
    def.SetName("ByK");
    // The column keeps the whole value in the index pages.
    def.AddColumn("K", false, false, 64);
    TQDBBTreeRecordIndex index(&pm, &fields, nullptr);
    const int32_t s = 1;
    index.CreateIndex(s, def);
    pm.ApplyChanges(s);
    std::vector<uint8_t> rec(fields.GetMemoryRecordBufferSize(), 0);
    auto fill = [&](size_t i) {
      if (aKeys.Strings) {
        std::memset(rec.data() + fields[0].MemoryOffset, 0, size_t(fields[0].MemoryDataSize));
        std::memcpy(rec.data() + fields[0].MemoryOffset, aKeys.Texts[i].data(), aKeys.Texts[i].size());
      } else {
        QDBStoreLE<int64_t>(rec.data() + fields[0].MemoryOffset, aKeys.Ints[i]);
      }
    };
    auto id = [](size_t i) { return TQDBPageItemID{int32_t(i / 64), uint16_t(i % 64)}; };

    auto t0 = TClock::now();
    for (size_t i : aInsertOrder) {
      fill(i);
      index.InsertRecord(s, rec.data(), id(i));
    }
    pm.ApplyChanges(s);
    auto t1 = TClock::now();
    size_t found = 0;
    for (size_t i : aLookupOrder) {
      fill(i);
      TQDBPageItemID r;
      if (index.FindRecord(s, true, scEqual, rec.data(), r) && r == id(i)) ++found;
    }
    auto t2 = TClock::now();
    Check(found == aLookupOrder.size(), "our lookup");
    for (size_t i : aDeleteOrder) {
      fill(i);
      index.DeleteRecord(s, rec.data(), id(i));
    }
    pm.ApplyChanges(s);
    auto t3 = TClock::now();
    Check(index.Tree().GetEntryCount(s) == 0, "our delete");
    t = {Seconds(t0, t1), Seconds(t1, t2), Seconds(t2, t3)};
    pm.CloseDatabase();
  }
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-journal");
  return t;
}

TTimes RunSQLite(const TKeys& aKeys, const std::vector<size_t>& aInsertOrder, const std::vector<size_t>& aLookupOrder,
                 const std::vector<size_t>& aDeleteOrder) {
  const std::string file = TempPath("peer.sqlite");
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "sqlite open");
  auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); };
  exec("PRAGMA page_size=4096");
  exec("PRAGMA cache_size=-400000");
  exec(aKeys.Strings ? "CREATE TABLE t(k TEXT, r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID"
                     : "CREATE TABLE t(k INTEGER, r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID");
  sqlite3_stmt *ins, *sel, *del;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ?", -1, &sel, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ? AND r = ?", -1, &del, nullptr);
  auto bindKey = [&](sqlite3_stmt* st, size_t i) {
    if (aKeys.Strings)
      sqlite3_bind_text(st, 1, aKeys.Texts[i].data(), int(aKeys.Texts[i].size()), SQLITE_STATIC);
    else
      sqlite3_bind_int64(st, 1, aKeys.Ints[i]);
  };
  auto t0 = TClock::now();
  exec("BEGIN");
  for (size_t i : aInsertOrder) {
    bindKey(ins, i);
    sqlite3_bind_int64(ins, 2, int64_t(i));
    Check(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(ins);
  }
  exec("COMMIT");
  auto t1 = TClock::now();
  size_t found = 0;
  // One read transaction for all lookups, so that SQLite does not take and
  // drop its file lock per statement (ours takes none).
  exec("BEGIN");
  for (size_t i : aLookupOrder) {
    bindKey(sel, i);
    if (sqlite3_step(sel) == SQLITE_ROW && sqlite3_column_int64(sel, 0) == int64_t(i)) ++found;
    sqlite3_reset(sel);
  }
  exec("COMMIT");
  auto t2 = TClock::now();
  Check(found == aLookupOrder.size(), "sqlite lookup");
  exec("BEGIN");
  for (size_t i : aDeleteOrder) {
    bindKey(del, i);
    sqlite3_bind_int64(del, 2, int64_t(i));
    Check(sqlite3_step(del) == SQLITE_DONE, "sqlite delete");
    sqlite3_reset(del);
  }
  exec("COMMIT");
  auto t3 = TClock::now();
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_finalize(del);
  sqlite3_close(db);
  std::filesystem::remove(file);
  return {Seconds(t0, t1), Seconds(t1, t2), Seconds(t2, t3)};
}

std::vector<size_t> Shuffled(size_t n, std::mt19937_64& rng) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

struct TRatios {
  double Insert, Lookup, Delete;
};

TRatios Measure(const TKeys& aKeys, int aReps, const char* aLabel) {
  std::mt19937_64 rng(42);
  const auto ins = Shuffled(aKeys.Count(), rng), look = Shuffled(aKeys.Count(), rng),
             del = Shuffled(aKeys.Count(), rng);
  std::vector<double> oi, ol, od, si, sl, sd;
  for (int r = 0; r < aReps; ++r) {
    TTimes o, q;
    if (r % 2 == 0) {
      o = RunOurs(aKeys, ins, look, del);
      q = RunSQLite(aKeys, ins, look, del);
    } else {
      q = RunSQLite(aKeys, ins, look, del);
      o = RunOurs(aKeys, ins, look, del);
    }
    oi.push_back(o.Insert), ol.push_back(o.Lookup), od.push_back(o.Delete);
    si.push_back(q.Insert), sl.push_back(q.Lookup), sd.push_back(q.Delete);
  }
  const TRatios x{Median(oi) / Median(si), Median(ol) / Median(sl), Median(od) / Median(sd)};
  std::printf("%-10s %9zu keys  insert %8.3f s vs %8.3f s (%.2f)  lookup %8.3f s vs %8.3f s (%.2f)  "
              "delete %8.3f s vs %8.3f s (%.2f)\n",
              aLabel, aKeys.Count(), Median(oi), Median(si), x.Insert, Median(ol), Median(sl), x.Lookup, Median(od),
              Median(sd), x.Delete);
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  size_t ints = 1000000, strings = 100000;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> long {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_btree: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return std::atol(argv[++i]);
    };
    if (a == "--ints")
      ints = size_t(next());
    else if (a == "--strings")
      strings = size_t(next());
    else if (a == "--reps")
      reps = int(next());
    else if (a == "--quick")
      ints = 20000, strings = 5000, reps = 1;
    else {
      std::fprintf(stderr, "usage: bench_btree [--ints N] [--strings M] [--reps R] [--quick]\n");
      return 2;
    }
  }
  std::mt19937_64 rng(7);
  TKeys a;
  a.Ints.resize(ints);
  // Distinct keys spread over the whole 64-bit range.
  for (size_t i = 0; i < ints; ++i) a.Ints[i] = int64_t(uint64_t(i) * 0x9E3779B97F4A7C15ull);
  TKeys b;
  b.Strings = true;
  b.Texts.resize(strings);
  for (size_t i = 0; i < strings; ++i) {
    std::string s(40, 'a');
    for (char& c : s) c = char('a' + rng() % 26);
    // A running number in the middle keeps the texts distinct.
    std::snprintf(s.data() + 16, 9, "%08u", unsigned(i % 100000000));
    s[24] = 'q';
    b.Texts[i] = s;
  }
  const TRatios x = Measure(a, reps, "int64");
  const TRatios y = Measure(b, reps, "string40");
  std::printf("goal btree_insert_vs_sqlite=%.2f target<=0.5\n", std::max(x.Insert, y.Insert));
  std::printf("goal btree_lookup_vs_sqlite=%.2f target<=0.5\n", std::max(x.Lookup, y.Lookup));
  std::printf("goal btree_delete_vs_sqlite=%.2f target<=0.5\n", std::max(x.Delete, y.Delete));
  return 0;
}
