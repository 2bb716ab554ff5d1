// bench_multiuser: 1, 2 and 4 processes committing random transactions to
// one file in multi-user mode, against SQLite in rollback-journal mode
// (journal_mode=DELETE, synchronous=FULL) doing the same from the same
// number of processes, in the same run.
//
// The work is the stress run's (MultiUserStress.h): each transaction
// inserts two records with BLOB bodies of 0 bytes to a little over two
// pages, or rewrites both records of an earlier transaction of the same
// process with new bodies, or deletes them; one step in ten is a read (a
// count and the first eight records with their bodies). SQLite's processes
// run the same steps, drawn from the same seeds, through BEGIN IMMEDIATE
// (its writers take the file's write lock up front, as ours take the
// table's writing lock at their first change), with an index on
// (writer, tx, part) and a busy timeout. Our commits do not wait for the
// emptied journal's sync; SQLite's FULL mode syncs the journal and the
// file, as ours do, and then deletes the journal.
//
// Figures: commits per second with 1, 2 and 4 processes, each the median
// of the repetitions (alternating which side runs first). The goal is the
// time for the same number of commits with 4 processes, ours over SQLite's.
//
// Options: --commits C (2000: the total for each process count), --reps R
// (3), --quick (C = 80, R = 1), --keep DIR (leave the last files there).
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "MultiUserStress.h"
#include "QBBench.h"

namespace {

using QBBench::Median;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs aWork(i) in aCount child processes at once; the wall time until the
// last ends, or -1 when one failed.
template <class TWork>
double RunProcesses(int aCount, TWork aWork) {
  const double start = Now();
  std::vector<pid_t> pids;
  for (int i = 0; i < aCount; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      int status = 1;
      try {
        status = aWork(i);
      } catch (const std::exception& e) {
        fprintf(stderr, "process %d: %s\n", i, e.what());
      }
      _exit(status);
    }
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t p : pids) {
    int status = 0;
    waitpid(p, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok ? Now() - start : -1;
}

double RunOurs(const std::string& aDir, int aProcesses, int64_t aCommits) {
  const std::string file = aDir + "/multi.qdb";
  std::filesystem::remove(file);
  for (int i = 0; i < aProcesses; ++i) std::filesystem::remove(aDir + "/w" + std::to_string(i) + ".log");
  qdbstress::CreateFile(file);
  return RunProcesses(aProcesses, [&](int i) {
    qdbstress::TWorkerOptions o;
    o.File = file;
    o.Log = aDir + "/w" + std::to_string(i) + ".log";
    o.Writer = i;
    o.Seconds = 1e9;
    o.MaxCommits = aCommits / aProcesses;
    o.Seed = uint32_t(1000 + i);
    return qdbstress::RunWorker(o);
  });
}

void Exec(sqlite3* aDb, const char* aSql) {
  char* error = nullptr;
  if (sqlite3_exec(aDb, aSql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string e = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(std::string(aSql) + ": " + e);
  }
}

struct TStatement {
  sqlite3_stmt* S = nullptr;
  TStatement(sqlite3* aDb, const char* aSql) {
    if (sqlite3_prepare_v2(aDb, aSql, -1, &S, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(aDb));
  }
  ~TStatement() { sqlite3_finalize(S); }
  void Done() {
    if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error("step failed");
    sqlite3_reset(S);
  }
};

// The stress worker's steps (same draws from the same seed) through SQLite.
int SQLiteWorker(const std::string& aFile, int32_t w, int64_t aCommits) {
  sqlite3* db = nullptr;
  if (sqlite3_open(aFile.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 60000);
  Exec(db, "PRAGMA journal_mode=DELETE");
  Exec(db, "PRAGMA synchronous=FULL");
  TStatement insert(db, "INSERT INTO items(writer, tx, part, version, body) VALUES (?, ?, ?, ?, ?)");
  TStatement update(db, "UPDATE items SET version = ?, body = ? WHERE writer = ? AND tx = ? AND part = ?");
  TStatement remove(db, "DELETE FROM items WHERE writer = ? AND tx = ? AND part = ?");
  TStatement count(db, "SELECT count(*) FROM items");
  TStatement first(db, "SELECT writer, tx, part, version, body FROM items LIMIT 8");
  std::mt19937 rng(uint32_t(1000 + w));
  std::vector<int32_t> own;
  int32_t next = 1;
  int64_t commits = 0;
  bool torn = false;
  while (commits < aCommits) {
    const unsigned r = rng() % 10;
    if (r == 0) {
      Exec(db, "BEGIN");
      sqlite3_step(count.S);
      if (sqlite3_column_int64(count.S, 0) % 2 != 0) torn = true;
      sqlite3_reset(count.S);
      while (sqlite3_step(first.S) == SQLITE_ROW) {
        const std::string body(static_cast<const char*>(sqlite3_column_blob(first.S, 4)) ?: "",
                               size_t(sqlite3_column_bytes(first.S, 4)));
        if (body != qdbstress::Body(sqlite3_column_int(first.S, 0), sqlite3_column_int(first.S, 1),
                                    sqlite3_column_int(first.S, 2), sqlite3_column_int(first.S, 3)))
          torn = true;
      }
      sqlite3_reset(first.S);
      Exec(db, "COMMIT");
      continue;
    }
    const int32_t tx = next++;
    char kind = 'I';
    int32_t u = 0;
    size_t at = 0;
    if (!own.empty() && r >= 6) {
      // The same pick as the stress worker's (its map is ordered by tx).
      at = rng() % own.size();
      u = own[at];
      kind = r >= 8 ? 'D' : 'U';
    }
    Exec(db, "BEGIN IMMEDIATE");
    for (int32_t part = 0; part < 2; ++part) {
      if (kind == 'I') {
        const std::string b = qdbstress::Body(w, tx, part, tx);
        sqlite3_bind_int(insert.S, 1, w);
        sqlite3_bind_int(insert.S, 2, tx);
        sqlite3_bind_int(insert.S, 3, part);
        sqlite3_bind_int(insert.S, 4, tx);
        sqlite3_bind_blob(insert.S, 5, b.data(), int(b.size()), SQLITE_TRANSIENT);
        insert.Done();
      } else if (kind == 'U') {
        const std::string b = qdbstress::Body(w, u, part, tx);
        sqlite3_bind_int(update.S, 1, tx);
        sqlite3_bind_blob(update.S, 2, b.data(), int(b.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(update.S, 3, w);
        sqlite3_bind_int(update.S, 4, u);
        sqlite3_bind_int(update.S, 5, part);
        update.Done();
      } else {
        sqlite3_bind_int(remove.S, 1, w);
        sqlite3_bind_int(remove.S, 2, u);
        sqlite3_bind_int(remove.S, 3, part);
        remove.Done();
      }
    }
    Exec(db, "COMMIT");
    ++commits;
    if (kind == 'I') own.push_back(tx);
    if (kind == 'D') own.erase(own.begin() + long(at));
  }
  sqlite3_close(db);
  return torn ? 3 : 0;
}

double RunSQLite(const std::string& aDir, int aProcesses, int64_t aCommits) {
  const std::string file = aDir + "/multi.sqlite";
  std::filesystem::remove(file);
  {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, "PRAGMA page_size=4096");
    Exec(db, "CREATE TABLE items(writer INTEGER, tx INTEGER, part INTEGER, version INTEGER, body BLOB)");
    Exec(db, "CREATE INDEX bytx ON items(writer, tx, part)");
    sqlite3_close(db);
  }
  return RunProcesses(aProcesses, [&](int i) { return SQLiteWorker(file, i, aCommits / aProcesses); });
}

}  // namespace

int main(int argc, char** argv) {
  int64_t commits = 2000;
  int reps = 3;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      commits = 80;
      reps = 1;
    } else if (a == "--commits" && i + 1 < argc) {
      commits = std::atoll(argv[++i]);
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      fprintf(stderr, "usage: bench_multiuser [--commits C] [--reps R] [--quick] [--keep DIR]\n");
      return 2;
    }
  }
  std::string dir = keep;
  if (dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdbmulti_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  } else {
    std::filesystem::create_directories(dir);
  }
  double ours4 = 0, theirs4 = 0;
  for (int processes : {1, 2, 4}) {
    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; ++r) {
      const bool oursFirst = r % 2 == 0;
      double a = 0, b = 0;
      if (oursFirst) a = RunOurs(dir, processes, commits);
      b = RunSQLite(dir, processes, commits);
      if (!oursFirst) a = RunOurs(dir, processes, commits);
      if (a < 0 || b < 0) {
        fprintf(stderr, "a worker failed (%s)\n", a < 0 ? "ours" : "SQLite");
        return 1;
      }
      ours.push_back(a);
      theirs.push_back(b);
    }
    const double o = Median(ours), t = Median(theirs);
    const int64_t done = commits / processes * processes;
    printf("processes=%d commits=%lld  qdb %.0f commits/s  sqlite %.0f commits/s\n", processes, (long long)done,
           double(done) / o, double(done) / t);
    if (processes == 4) ours4 = o, theirs4 = t;
  }
  if (keep.empty()) std::filesystem::remove_all(dir);
  printf("goal multi_user_4_vs_sqlite=%.3f target<=1.0\n", ours4 / theirs4);
  return 0;
}
