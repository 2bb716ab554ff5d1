// bench_expression: counting the rows of a table that satisfy a condition
// through a filtered cursor, against SQLite's SELECT count(*) ... WHERE on
// the same rows, in the same run.
//
// Both sides hold t(a INTEGER, b VARCHAR(8), c INTEGER, d DOUBLE) with N
// rows and no index; SQLite keeps it in a file table. Both are warm: each
// condition runs once untimed first, and both page caches hold the whole
// table (the same number of bytes on both sides). Our figure is setting
// the filter and asking the cursor for its record count, which walks every
// record and evaluates the condition on it.
//
// Conditions (walk is the floor: one cheap comparison, not a goal):
//   walk      a >= 0
//   logic     a > ? AND b LIKE 'x%' OR c IN (1, 2, 3)
//   case      CASE WHEN a > 500 THEN a - 500 ELSE a * 2 END + c > 700
//   string    UPPER(b) = 'XK17'
// Repetitions alternate which side runs first; figures are medians.
//
// Options: --rows N (1000000) --reps R (5) --quick (20000 rows, 2 reps),
// --dir D (a folder for the two files; default a new one in the temporary
// folder, removed at the end).
//
// Goal line: filter_eval_vs_sqlite, the largest of the three ratios of our
// median time to SQLite's.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QDBCursorLocal.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"

namespace {

using QBBench::Median;
using QBBench::Seconds;
using QBBench::TClock;

void Check(bool aOk, const std::string& aWhat) {
  if (!aOk) throw std::runtime_error(aWhat + " failed");
}

// Row k of the table, the same on both sides.
struct TRow {
  int32_t A, C;
  std::string B;
  double D;
};
TRow MakeRow(int64_t k) {
  const uint64_t h = uint64_t(k) * 2654435761u + 12345;
  TRow r;
  r.A = int32_t(h % 1000);
  r.C = int32_t((h >> 10) % 50);
  static const char* const prefixes[] = {"x", "y", "xk", "ab", "z"};
  r.B = std::string(prefixes[(h >> 16) % 5]) + std::to_string((h >> 20) % 100);
  r.D = double((h >> 8) % 10000) / 16.0;
  return r;
}

class TBenchSession : public TQDBSessionContext {
public:
  int32_t ID = -1;
  int32_t SessionID() const override { return ID; }
  bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
  void SetSequenceLastValue(int32_t, int64_t) override {}
};

class TOurs {
public:
  TOurs(const std::string& aPath, int64_t aRows) {
    FData = std::make_unique<TQDBDiskDatabaseData>(aPath);
    FData->CreateDatabase();
    FData->ConnectSession(&FSession);
    FContext.ID = FSession.SessionID;
    FTable = std::make_unique<TQDBDiskTableData>(FData.get(), "t");
    TQDBFieldDefs f;
    f.Add("a", aftInteger);
    f.Add("b", aftString, 8);
    f.Add("c", aftInteger);
    f.Add("d", aftDouble);
    TQDBTableCursorState creator;
    creator.SessionID = FSession.SessionID;
    FTable->CreateTable(creator, f, nullptr, nullptr);
    FCursor = std::make_unique<TQDBDiskTableCursor>(FTable.get(), &FContext);
    FCursor->OpenTable();
    FCursor->State().InTransaction = true;
    TQDBVariant a, b, c, d;
    for (int64_t k = 0; k < aRows; ++k) {
      const TRow r = MakeRow(k);
      FCursor->InternalInsert();
      a.SetAsInteger(r.A);
      b.SetAsAnsiString(r.B);
      c.SetAsInteger(r.C);
      d.SetAsDouble(r.D);
      FCursor->SetFieldValue(a, 0, true);
      FCursor->SetFieldValue(b, 1, true);
      FCursor->SetFieldValue(c, 2, true);
      FCursor->SetFieldValue(d, 3, true);
      FCursor->InternalPost(true);
    }
    FCursor->State().InTransaction = false;
    FTable->ApplyChanges(FSession.SessionID, false);
  }
  ~TOurs() {
    FCursor.reset();
    FTable.reset();
    FData->DisconnectSession(&FSession);
  }
  void SetCacheBytes(int64_t aBytes) {
    FData->PageManager()->SetCacheCapacity(int32_t(aBytes / FData->PageManager()->PageSize()));
  }
  int64_t Count(const std::string& aCondition) {
    QDBSetCursorFilter(*FCursor, aCondition, false, false);
    return FCursor->GetRecordCount();
  }

private:
  std::unique_ptr<TQDBDiskDatabaseData> FData;
  TQDBDatabaseSession FSession;
  TBenchSession FContext;
  std::unique_ptr<TQDBDiskTableData> FTable;
  std::unique_ptr<TQDBDiskTableCursor> FCursor;
};

class TPeer {
public:
  TPeer(const std::string& aPath, int64_t aRows) {
    Check(sqlite3_open(aPath.c_str(), &FDb) == SQLITE_OK, "sqlite3_open");
    Exec("PRAGMA page_size = 4096");
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("CREATE TABLE t (a INTEGER, b VARCHAR(8), c INTEGER, d DOUBLE)");
    Exec("BEGIN");
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &st, nullptr) == SQLITE_OK, "prepare");
    for (int64_t k = 0; k < aRows; ++k) {
      const TRow r = MakeRow(k);
      sqlite3_bind_int(st, 1, r.A);
      sqlite3_bind_text(st, 2, r.B.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, r.C);
      sqlite3_bind_double(st, 4, r.D);
      Check(sqlite3_step(st) == SQLITE_DONE, "insert");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec("COMMIT");
  }
  ~TPeer() { sqlite3_close(FDb); }
  void SetCacheBytes(int64_t aBytes) { Exec("PRAGMA cache_size = -" + std::to_string(aBytes / 1024)); }
  int64_t Count(const std::string& aCondition) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT count(*) FROM t WHERE " + aCondition;
    Check(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) == SQLITE_OK, "prepare " + sql);
    Check(sqlite3_step(st) == SQLITE_ROW, "count");
    const int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }

private:
  void Exec(const std::string& aSQL) {
    Check(sqlite3_exec(FDb, aSQL.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, aSQL);
  }
  sqlite3* FDb = nullptr;
};

int64_t Arg(int argc, char** argv, int& i) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "bench_expression: %s needs a value\n", argv[i]);
    std::exit(2);
  }
  return std::atoll(argv[++i]);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 1000000;
  int reps = 5;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows")
      rows = Arg(argc, argv, i);
    else if (a == "--reps")
      reps = int(Arg(argc, argv, i));
    else if (a == "--quick")
      rows = 20000, reps = 2;
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_expression [--rows N] [--reps R] [--quick] [--dir D]\n");
      return 2;
    }
  }
  if (rows < 1 || reps < 1) {
    std::fprintf(stderr, "bench_expression: --rows and --reps must be at least 1\n");
    return 2;
  }
  const bool ownDir = dir.empty();
  if (ownDir) dir = (std::filesystem::path(QDBTempDir()) / ("qdb-bench-expr-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  int status = 0;
  try {
    const std::string ourFile = (std::filesystem::path(dir) / "t.qdb").string();
    const std::string peerFile = (std::filesystem::path(dir) / "t.sqlite").string();
    std::filesystem::remove(ourFile);
    std::filesystem::remove(peerFile);
    TOurs ours(ourFile, rows);
    TPeer peer(peerFile, rows);
    // Both caches hold the larger of the two files, with room to spare.
    const int64_t cache =
        std::max(std::filesystem::file_size(ourFile), std::filesystem::file_size(peerFile)) * 2 + (4 << 20);
    ours.SetCacheBytes(cache);
    peer.SetCacheBytes(cache);

    struct TCondition {
      const char* Name;
      const char* Text;
    };
    const TCondition conditions[] = {
        {"walk", "a >= 0"},
        {"logic", "a > 500 AND b LIKE 'x%' OR c IN (1, 2, 3)"},
        {"case", "CASE WHEN a > 500 THEN a - 500 ELSE a * 2 END + c > 700"},
        {"string", "UPPER(b) = 'XK17'"},
    };
    double worst = 0;
    std::printf("rows=%lld reps=%d\n", (long long)rows, reps);
    for (const TCondition& c : conditions) {
      const int64_t expected = peer.Count(c.Text);
      Check(ours.Count(c.Text) == expected, std::string("the same count for ") + c.Name);
      std::vector<double> us, them;
      for (int r = 0; r < reps; ++r) {
        for (int side = 0; side < 2; ++side) {
          const bool oursNow = (side == 0) == (r % 2 == 0);
          const auto t0 = TClock::now();
          const int64_t n = oursNow ? ours.Count(c.Text) : peer.Count(c.Text);
          const auto t1 = TClock::now();
          Check(n == expected, "count");
          (oursNow ? us : them).push_back(Seconds(t0, t1));
        }
      }
      const double ratio = Median(us) / Median(them);
      if (std::string(c.Name) != "walk") worst = std::max(worst, ratio);
      std::printf("%-7s count=%lld ours=%.4fs sqlite=%.4fs ratio=%.2f\n", c.Name, (long long)expected, Median(us),
                  Median(them), ratio);
    }
    std::printf("goal filter_eval_vs_sqlite=%.2f target<=1.0\n", worst);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_expression: %s\n", e.what());
    status = 1;
  }
  if (ownDir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return status;
}
