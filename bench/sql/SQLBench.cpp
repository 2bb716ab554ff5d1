// bench_sql: SQL statements through our query datasets (prepared once,
// run with parameters) against SQLite's C API (prepared statements) on the
// same schema and rows, in the same run.
//
// Schema on both sides:
//   t (id INTEGER primary key, k INTEGER indexed, s VARCHAR(40) indexed,
//      x DOUBLE, g INTEGER)        g = k mod 100, stored, because the
//                                  dialect has no modulo operator
//   u (id INTEGER primary key, t_id INTEGER indexed, v VARCHAR(20))
// k is a permutation of 0..rows-1, so "k BETWEEN a AND a+w-1" selects w
// rows; s is eight hex digits of a hash of id, a blank and a word, so a
// three-digit prefix selects about rows/4096 rows; x is uniform in [0, 1).
// SQLite runs in its default rollback-journal mode with synchronous=FULL,
// case_sensitive_like on (our LIKE compares case-sensitively; it also lets
// SQLite serve a prefix LIKE through the index on s), 4096-byte pages and
// a page cache of the same size in bytes as ours.
//
// Workloads (counts are options):
//   insert_100k    --rows INSERTs into t, one transaction (u is filled
//                  after it, untimed)
//   select_by_pk   --lookups SELECTs of one row by id
//   range_order    --ranges SELECTs WHERE k BETWEEN ? AND ? ORDER BY k of
//                  --range-rows rows each
//   group_by       --group-runs GROUP BY g with COUNT(*), SUM(x), AVG(x)
//   join           --join-runs of u join t on t.id = u.t_id, filtered on
//                  t.x, every result row read
//   like_prefix    --like-prefix SELECTs WHERE s LIKE 'abc%'
//   like_contains  --like-contains SELECTs WHERE s LIKE '%word%'
//   update_range   one UPDATE of x WHERE k BETWEEN ? AND ? over 10% of t,
//                  in one transaction, on a copy of the file
//   delete_range   one DELETE WHERE k BETWEEN ? AND ? over 10% of t, in one
//                  transaction, on a copy of the file
//   count_star     --count-runs SELECT COUNT(*) FROM t
//   notes_queries  the notes program's statements on a notes file of
//                  --notes-items items, --notes-tags tags and 0 to 3 tags
//                  per item: the tag tree (--tag-tree-runs), the caption
//                  search (--caption-runs), listing an item's tag links and
//                  counting a tag's links (--link-runs each); the figure is
//                  their sum, the four parts have rows of their own
// Every statement is prepared once and run with new parameter values; the
// notes program concatenates its values into the text, here they are
// parameters so that both sides run prepared statements. Every result row
// is read, every column of it. Both sides' results are reduced to a row
// count and a sum of their values (numbers, and the lengths of texts); a
// workload whose results differ between the sides gets no goal line.
//
// Every run is a child process of its own, so its peak memory (VmHWM) is
// its own. Repetitions alternate which side runs first; figures are
// medians. Only the statements are timed: not opening, not preparing, not
// generating data, not copying files. A workload whose SQL our engine
// cannot run prints "not run: " and the reason, and no goal line.
//
// Options: --rows N (100000) --u-rows M (10000) --lookups L (10000)
// --ranges R (1000) --range-rows W (100) --group-runs (5) --join-runs (5)
// --like-prefix (1000) --like-contains (10) --count-runs (100)
// --notes-items (10000) --notes-tags (1000) --tag-tree-runs (3)
// --caption-runs (20) --link-runs (200) --reps (3) --quick --keep DIR
// --only W,W... (some workloads, for profiling).
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QDBExcept.h"
#include "QDBMain.h"
#include "QDBPage.h"
#include "QDBPlatform.h"
#include "QDBQuery.h"

namespace {

using QBBench::Median;
using QBBench::PeakKB;
using QBBench::Seconds;
using QBBench::TClock;

[[noreturn]] void Fail(const std::string& aWhat) { throw std::runtime_error(aWhat); }
void Check(bool aOk, const std::string& aWhat) {
  if (!aOk) Fail(aWhat + " failed");
}

// ---------------------------------------------------------------------------
// Settings and the rows both sides hold

struct TConfig {
  int64_t Rows = 100000;
  int64_t URows = 10000;
  int64_t Lookups = 10000;
  int64_t Ranges = 1000;
  int64_t RangeRows = 100;
  int64_t GroupRuns = 5;
  int64_t JoinRuns = 5;
  int64_t LikePrefix = 1000;
  int64_t LikeContains = 10;
  int64_t CountRuns = 100;
  int64_t NotesItems = 10000;
  int64_t NotesTags = 1000;
  int64_t TagTreeRuns = 3;
  int64_t CaptionRuns = 20;
  int64_t LinkRuns = 200;
  int Reps = 3;
  std::string KeepDir;
  std::string Dir;
  std::vector<std::string> Only;
  bool Want(const std::string& aName) const {
    return Only.empty() || std::find(Only.begin(), Only.end(), aName) != Only.end();
  }
};

const char* const kWords[] = {"Groceries", "Meeting", "Ideas", "Reading", "Recipes", "Travel",
                              "Project",   "Journal", "Contacts", "Garden", "Music",  "Letters"};
constexpr int kWordCount = int(sizeof kWords / sizeof kWords[0]);

uint64_t Hash(uint64_t a) {
  a ^= a >> 33;
  a *= 0xff51afd7ed558ccdull;
  a ^= a >> 33;
  a *= 0xc4ceb9fe1a85ec53ull;
  a ^= a >> 33;
  return a;
}

// The rows of t and u, made the same way in every process.
struct TData {
  std::vector<int64_t> K;  // by id - 1
  std::vector<std::string> S;
  std::vector<double> X;
  std::vector<int64_t> UT;  // u.t_id by u.id - 1
  std::vector<std::string> UV;

  explicit TData(const TConfig& c) {
    K.resize(size_t(c.Rows));
    for (int64_t i = 0; i < c.Rows; ++i) K[size_t(i)] = i;
    std::mt19937_64 rng(2027);
    std::shuffle(K.begin(), K.end(), rng);
    S.reserve(size_t(c.Rows));
    X.reserve(size_t(c.Rows));
    for (int64_t id = 1; id <= c.Rows; ++id) {
      const uint64_t h = Hash(uint64_t(id));
      char b[48];
      std::snprintf(b, sizeof b, "%08llx %s", static_cast<unsigned long long>(h >> 32), kWords[h % kWordCount]);
      S.emplace_back(b);
      X.push_back(double(Hash(h) >> 11) / double(1ull << 53));
    }
    for (int64_t id = 1; id <= c.URows; ++id) {
      UT.push_back(1 + int64_t(Hash(uint64_t(id) + 0x51ED) % uint64_t(c.Rows)));
      UV.push_back("v" + std::to_string(Hash(uint64_t(id)) % 1000000));
    }
  }
};

// The notes file's items, tags and tag links.
struct TNotes {
  struct TItem {
    int64_t ID, ParentID;
    std::string Name;
  };
  std::vector<TItem> Items;
  std::vector<std::string> Tags;  // CatID = index + 1
  std::vector<std::pair<int64_t, int64_t>> Links;  // (CatID, ID)

  explicit TNotes(const TConfig& c) {
    for (int64_t id = 1; id <= c.NotesItems; ++id) {
      const uint64_t h = Hash(uint64_t(id) * 7 + 1);
      char b[96];
      std::snprintf(b, sizeof b, "%s %06lld %s", kWords[h % kWordCount], static_cast<long long>(id),
                    kWords[(h >> 20) % kWordCount]);
      Items.push_back({id, id <= 10 ? -1 : 1 + int64_t(h % uint64_t(id - 1)), b});
      for (uint64_t n = (h >> 40) % 4, j = 0; j < n; ++j)
        Links.emplace_back(1 + int64_t(Hash(h + j) % uint64_t(c.NotesTags)), id);
    }
    for (int64_t i = 1; i <= c.NotesTags; ++i) Tags.push_back("Tag " + std::to_string(i));
  }
};

// The parameter values of the workloads, drawn in the parent so that both
// sides get the same.
struct TArgs {
  std::vector<int64_t> Lookups, RangeStarts, LinkItems, LinkTags;
  std::vector<std::string> Prefixes, Contains, Captions;
  int64_t ChangeStart = 0, ChangeRows = 0;
  double JoinLimit = 0.5;

  explicit TArgs(const TConfig& c) {
    std::mt19937_64 rng(11);
    auto below = [&](int64_t n) { return int64_t(rng() % uint64_t(std::max<int64_t>(1, n))); };
    for (int64_t i = 0; i < c.Lookups; ++i) Lookups.push_back(1 + below(c.Rows));
    for (int64_t i = 0; i < c.Ranges; ++i) RangeStarts.push_back(below(c.Rows - c.RangeRows + 1));
    for (int64_t i = 0; i < c.LikePrefix; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, "%03llx%%", static_cast<unsigned long long>(below(4096)));
      Prefixes.emplace_back(b);
    }
    for (int64_t i = 0; i < c.LikeContains; ++i) {
      const std::string w = kWords[below(kWordCount)];
      Contains.push_back("%" + w.substr(1, 4) + "%");
    }
    for (int64_t i = 0; i < c.CaptionRuns; ++i) {
      std::string w = kWords[below(kWordCount)];
      for (char& ch : w) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      Captions.push_back("%" + w.substr(0, 5) + "%");
    }
    for (int64_t i = 0; i < c.LinkRuns; ++i) {
      LinkItems.push_back(1 + below(c.NotesItems));
      LinkTags.push_back(1 + below(c.NotesTags));
    }
    ChangeRows = std::max<int64_t>(1, c.Rows / 10);
    ChangeStart = below(c.Rows - ChangeRows + 1);
  }
};

int64_t FileSize(const std::string& aPath) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(aPath, ec);
  return ec ? 0 : int64_t(n);
}

// What a run read: rows and a sum over their values, compared between the
// two sides.
struct TDigest {
  int64_t Rows = 0;
  double Sum = 0;
  void Add(const TDigest& a) {
    Rows += a.Rows;
    Sum += a.Sum;
  }
  bool Matches(const TDigest& a) const {
    return Rows == a.Rows && std::fabs(Sum - a.Sum) <= 1e-6 * std::max(1.0, std::fabs(Sum));
  }
};

// ---------------------------------------------------------------------------
// Our side: a database object on the file, statements as prepared queries

class TOurDB {
public:
  TOurDB(const std::string& aPath, bool aCreate) {
    if (aCreate) {
      std::filesystem::remove(aPath);
      TQDBDatabase creator;
      creator.SetDatabaseName("bench_create");
      creator.SetDatabaseFileName(aPath);
      creator.CreateDatabase();
    }
    FDb.SetDatabaseName("bench");
    FDb.SetDatabaseFileName(aPath);
    FDb.Open();
  }
  ~TOurDB() {
    FQueries.clear();
    FDb.Close();
  }
  TQDBDatabase& Db() { return FDb; }
  void Exec(const std::string& aSQL) {
    TQDBQuery q;
    q.SetDatabaseName("bench");
    q.SetSQLText(aSQL);
    q.ExecSQL();
  }
  // The parser reads a parameter that is null at this point as the NULL
  // constant, so aFirst gives the parameters their first values (typed)
  // before the text is prepared.
  TQDBQuery& Prepare(const std::string& aSQL, const std::function<void(TQDBQuery&)>& aFirst = nullptr) {
    auto q = std::make_unique<TQDBQuery>();
    q->SetDatabaseName("bench");
    q->SetSQLText(aSQL);
    if (aFirst) aFirst(*q);
    q->Prepare();
    FQueries.push_back(std::move(q));
    return *FQueries.back();
  }

private:
  TQDBDatabase FDb;
  std::vector<std::unique_ptr<TQDBQuery>> FQueries;
};

// Opens the prepared query, reads every column of every row, closes it.
void OurRows(TQDBQuery& q, TDigest& d) {
  q.Open();
  const int32_t n = q.FieldCount();
  for (; !q.Eof(); q.Next()) {
    for (int32_t i = 0; i < n; ++i) {
      TQDBField& f = q.Fields(i);
      if (f.IsNull()) continue;
      switch (f.DataType()) {
        case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftAutoInc: case ftBoolean:
          d.Sum += double(f.AsLargeInt());
          break;
        case ftFloat: case ftCurrency: case ftBCD: d.Sum += f.AsFloat(); break;
        default: d.Sum += double(f.AsString().size());
      }
    }
    ++d.Rows;
  }
  q.Close();
}

// ---------------------------------------------------------------------------
// SQLite's side

class TPeerDB {
public:
  TPeerDB(const std::string& aPath, bool aCreate, int64_t aCacheBytes) {
    if (aCreate) {
      std::filesystem::remove(aPath);
      std::filesystem::remove(aPath + "-journal");
    }
    Check(sqlite3_open(aPath.c_str(), &FDB) == SQLITE_OK, "sqlite open");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA case_sensitive_like=ON");
    Exec(("PRAGMA cache_size=-" + std::to_string(std::max<int64_t>(1, aCacheBytes / 1024))).c_str());
  }
  ~TPeerDB() {
    for (sqlite3_stmt* s : FStatements) sqlite3_finalize(s);
    sqlite3_close(FDB);
  }
  void Exec(const std::string& aSQL) {
    char* err = nullptr;
    if (sqlite3_exec(FDB, aSQL.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string m = "sqlite: " + aSQL + ": " + (err ? err : "?");
      sqlite3_free(err);
      Fail(m);
    }
  }
  sqlite3_stmt* Prepare(const std::string& aSQL) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDB, aSQL.c_str(), -1, &s, nullptr) != SQLITE_OK)
      Fail("sqlite prepare " + aSQL + ": " + sqlite3_errmsg(FDB));
    FStatements.push_back(s);
    return s;
  }
  // Runs a statement without a result and resets it.
  void Done(sqlite3_stmt* aStmt) {
    if (sqlite3_step(aStmt) != SQLITE_DONE) Fail(std::string("sqlite step: ") + sqlite3_errmsg(FDB));
    sqlite3_reset(aStmt);
  }
  // Steps through every row, reading every column, and resets.
  void Rows(sqlite3_stmt* aStmt, TDigest& d) {
    const int n = sqlite3_column_count(aStmt);
    int rc;
    while ((rc = sqlite3_step(aStmt)) == SQLITE_ROW) {
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(aStmt, i)) {
          case SQLITE_INTEGER: d.Sum += double(sqlite3_column_int64(aStmt, i)); break;
          case SQLITE_FLOAT: d.Sum += sqlite3_column_double(aStmt, i); break;
          case SQLITE_NULL: break;
          default: d.Sum += double(sqlite3_column_bytes(aStmt, i));
        }
      }
      ++d.Rows;
    }
    if (rc != SQLITE_DONE) Fail(std::string("sqlite step: ") + sqlite3_errmsg(FDB));
    sqlite3_reset(aStmt);
  }
  int64_t Changes() { return sqlite3_changes(FDB); }

private:
  sqlite3* FDB = nullptr;
  std::vector<sqlite3_stmt*> FStatements;
};

void Bind(sqlite3_stmt* s, int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
void Bind(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
void Bind(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// ---------------------------------------------------------------------------
// One run of a workload in a child process

struct TRun {
  bool Ok = false;
  double Seconds = 0;
  int64_t FileSize = 0;
  int64_t PeakKB = 0;
  TDigest Digest;
  // Parts of the figure, where a workload has parts.
  double Part[4] = {};
  TDigest PartDigest[4];
  char Error[400] = {};
};

std::string ErrorText(const std::exception& e) {
  std::string m = e.what();
  std::replace(m.begin(), m.end(), '\n', ' ');
  std::replace(m.begin(), m.end(), '\r', ' ');
  return m;
}

// Runs aWork in a child process; a failure comes back as the run's Error.
TRun InChild(const std::function<void(TRun&)>& aWork) {
  TRun r;
  int status = 0;
  const bool got = QBBench::InChild<TRun>(
      [&](TRun& aRun) {
        try {
          aWork(aRun);
          aRun.PeakKB = PeakKB();
          aRun.Ok = true;
        } catch (const std::exception& e) {
          aRun = TRun();
          std::snprintf(aRun.Error, sizeof aRun.Error, "%s", ErrorText(e).c_str());
        }
      },
      r, status);
  if (!got) {
    r = TRun();
    std::snprintf(r.Error, sizeof r.Error, "the process died (status %d)", status);
  }
  return r;
}

// ---------------------------------------------------------------------------
// The statements. Both sides get the same text where the dialects meet.

const char* const kInsertT = "INSERT INTO t (id, k, s, x, g) VALUES (:id, :k, :s, :x, :g)";
const char* const kInsertU = "INSERT INTO u (id, t_id, v) VALUES (:id, :t_id, :v)";
const char* const kByPK = "SELECT id, k, s, x FROM t WHERE id = :id";
const char* const kRange = "SELECT id, k, s, x FROM t WHERE k BETWEEN :lo AND :hi ORDER BY k";
const char* const kGroup = "SELECT g, COUNT(*) AS n, SUM(x) AS sx, AVG(x) AS ax FROM t GROUP BY g";
const char* const kJoin = "SELECT t.id, t.s, u.v FROM u INNER JOIN t ON t.id = u.t_id WHERE t.x < :lim";
const char* const kLike = "SELECT id, s FROM t WHERE s LIKE :p";
const char* const kUpdate = "UPDATE t SET x = x + 1 WHERE k BETWEEN :lo AND :hi";
const char* const kUpdated = "SELECT COUNT(*) AS n FROM t WHERE x >= 1";
const char* const kDelete = "DELETE FROM t WHERE k BETWEEN :lo AND :hi";
const char* const kCount = "SELECT COUNT(*) AS n FROM t";

// The notes program's statements, its values as parameters. Its lines are
// separated by a line feed and a carriage return, as the program's are.
const char* const kTagTree =
    "SELECT Category.CatId As TagId, -1 As Parent, Category.CatName, Category.CatId as UID FROM Category\n\r"
    "UNION\n\r"
    "SELECT (SELECT MAX(Category.CatId) FROM Category)*InfoTree.ID+Category.CatId, Category.CatID, InfoTree.Name, "
    "InfoTree.ID as UID\n\r"
    "FROM InfoTree, CategoryDep, Category\n\r"
    "WHERE InfoTree.Id=CategoryDep.Id AND Category.CatId=CategoryDep.CatId\n\r"
    "ORDER BY Parent;";
const char* const kCaption = "SELECT ID, -1 As ParentID, Name FROM InfoTree\n\rWHERE LOWER(Name) LIKE LOWER(:text)";
const char* const kLinks = "SELECT * FROM CategoryDep WHERE ID=:id ORDER BY CatID";
const char* const kLinkCount = "SELECT COUNT(*) a FROM CategoryDep WHERE CatID=:cat";
const char* const kNotesPartNames[4] = {"notes tag tree", "notes caption search", "notes tag links",
                                        "notes tag link count"};

class TBench {
public:
  TBench(const TConfig& aConfig, const TArgs& aArgs)
      : C(aConfig), A(aArgs), FCacheBytes(int64_t(QDBDefaultCacheCapacity()) * 4096) {}
  int64_t CacheBytes() const { return FCacheBytes; }

  // insert_100k: makes the file the other workloads read.
  TRun OurInsert(const std::string& aFile) {
    return InChild([&](TRun& r) {
      const TData d(C);
      TOurDB db(aFile, true);
      db.Exec("CREATE TABLE t (id INTEGER, k INTEGER, s VARCHAR(40), x DOUBLE, g INTEGER, PRIMARY KEY t_pk (id))");
      db.Exec("CREATE INDEX t_k ON t (k)");
      db.Exec("CREATE INDEX t_s ON t (s)");
      db.Exec("CREATE TABLE u (id INTEGER, t_id INTEGER, v VARCHAR(20), PRIMARY KEY u_pk (id))");
      db.Exec("CREATE INDEX u_t ON u (t_id)");
      auto row = [&](TQDBQuery& q, int64_t id) {
        const size_t i = size_t(id - 1);
        q.Params(0).SetAsInteger(int32_t(id));
        q.Params(1).SetAsInteger(int32_t(d.K[i]));
        q.Params(2).SetAsString(d.S[i]);
        q.Params(3).SetAsFloat(d.X[i]);
        q.Params(4).SetAsInteger(int32_t(d.K[i] % 100));
      };
      TQDBQuery& ins = db.Prepare(kInsertT, [&](TQDBQuery& q) { row(q, 1); });
      Check(ins.ParamCount() == 5, "insert parameters");
      const auto t0 = TClock::now();
      db.Db().StartTransaction();
      for (int64_t id = 1; id <= C.Rows; ++id) {
        row(ins, id);
        ins.ExecSQL();
      }
      db.Db().Commit(true);
      r.Seconds = Seconds(t0, TClock::now());
      auto urow = [&](TQDBQuery& q, int64_t id) {
        q.Params(0).SetAsInteger(int32_t(id));
        q.Params(1).SetAsInteger(int32_t(d.UT[size_t(id - 1)]));
        q.Params(2).SetAsString(d.UV[size_t(id - 1)]);
      };
      TQDBQuery& insU = db.Prepare(kInsertU, [&](TQDBQuery& q) { urow(q, 1); });
      db.Db().StartTransaction();
      for (int64_t id = 1; id <= C.URows; ++id) {
        urow(insU, id);
        insU.ExecSQL();
      }
      db.Db().Commit(true);
      OurRows(db.Prepare(kCount), r.Digest);
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerInsert(const std::string& aFile) {
    return InChild([&](TRun& r) {
      const TData d(C);
      TPeerDB db(aFile, true, FCacheBytes);
      db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, s VARCHAR(40), x DOUBLE, g INTEGER)");
      db.Exec("CREATE INDEX t_k ON t (k)");
      db.Exec("CREATE INDEX t_s ON t (s)");
      db.Exec("CREATE TABLE u (id INTEGER PRIMARY KEY, t_id INTEGER, v VARCHAR(20))");
      db.Exec("CREATE INDEX u_t ON u (t_id)");
      sqlite3_stmt* ins = db.Prepare(kInsertT);
      const auto t0 = TClock::now();
      db.Exec("BEGIN");
      for (int64_t id = 1; id <= C.Rows; ++id) {
        const size_t i = size_t(id - 1);
        Bind(ins, 1, id);
        Bind(ins, 2, d.K[i]);
        Bind(ins, 3, d.S[i]);
        Bind(ins, 4, d.X[i]);
        Bind(ins, 5, int64_t(d.K[i] % 100));
        db.Done(ins);
      }
      db.Exec("COMMIT");
      r.Seconds = Seconds(t0, TClock::now());
      sqlite3_stmt* insU = db.Prepare(kInsertU);
      db.Exec("BEGIN");
      for (int64_t id = 1; id <= C.URows; ++id) {
        Bind(insU, 1, id);
        Bind(insU, 2, d.UT[size_t(id - 1)]);
        Bind(insU, 3, d.UV[size_t(id - 1)]);
        db.Done(insU);
      }
      db.Exec("COMMIT");
      db.Rows(db.Prepare(kCount), r.Digest);
      r.FileSize = FileSize(aFile);
    });
  }

  // A read-only workload: one statement run once per parameter set.
  // aSet(i, query) gives our query the i-th values, aBind the same for
  // SQLite's statement.
  using TOurSet = std::function<void(int64_t, TQDBQuery&)>;
  using TPeerSet = std::function<void(int64_t, sqlite3_stmt*)>;
  TRun OurQuery(const std::string& aFile, const char* aSQL, int64_t aRuns, const TOurSet& aSet) {
    return InChild([&](TRun& r) {
      TOurDB db(aFile, false);
      TQDBQuery& q = db.Prepare(aSQL, [&](TQDBQuery& first) {
        if (aSet) aSet(0, first);
      });
      const auto t0 = TClock::now();
      for (int64_t i = 0; i < aRuns; ++i) {
        if (aSet) aSet(i, q);
        OurRows(q, r.Digest);
      }
      r.Seconds = Seconds(t0, TClock::now());
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerQuery(const std::string& aFile, const char* aSQL, int64_t aRuns, const TPeerSet& aSet) {
    return InChild([&](TRun& r) {
      TPeerDB db(aFile, false, FCacheBytes);
      sqlite3_stmt* s = db.Prepare(aSQL);
      const auto t0 = TClock::now();
      for (int64_t i = 0; i < aRuns; ++i) {
        if (aSet) aSet(i, s);
        db.Rows(s, r.Digest);
      }
      r.Seconds = Seconds(t0, TClock::now());
      r.FileSize = FileSize(aFile);
    });
  }

  // update_range and delete_range: one statement over A.ChangeRows rows in
  // one transaction on a fresh copy of the file; the digest is the count
  // the statement reports and a count of the rows after it.
  TRun OurChange(const std::string& aBase, const std::string& aFile, const char* aSQL, const char* aAfter) {
    std::filesystem::copy_file(aBase, aFile, std::filesystem::copy_options::overwrite_existing);
    return InChild([&](TRun& r) {
      TOurDB db(aFile, false);
      TQDBQuery& q = db.Prepare(aSQL, [&](TQDBQuery& first) {
        first.Params(0).SetAsInteger(int32_t(A.ChangeStart));
        first.Params(1).SetAsInteger(int32_t(A.ChangeStart + A.ChangeRows - 1));
      });
      const auto t0 = TClock::now();
      db.Db().StartTransaction();
      q.ExecSQL();
      db.Db().Commit(true);
      r.Seconds = Seconds(t0, TClock::now());
      r.Digest.Sum = double(q.RowsAffected());
      OurRows(db.Prepare(aAfter), r.Digest);
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerChange(const std::string& aBase, const std::string& aFile, const char* aSQL, const char* aAfter) {
    std::filesystem::remove(aFile + "-journal");
    std::filesystem::copy_file(aBase, aFile, std::filesystem::copy_options::overwrite_existing);
    return InChild([&](TRun& r) {
      TPeerDB db(aFile, false, FCacheBytes);
      sqlite3_stmt* s = db.Prepare(aSQL);
      Bind(s, 1, A.ChangeStart);
      Bind(s, 2, A.ChangeStart + A.ChangeRows - 1);
      const auto t0 = TClock::now();
      db.Exec("BEGIN");
      db.Done(s);
      db.Exec("COMMIT");
      r.Seconds = Seconds(t0, TClock::now());
      r.Digest.Sum = double(db.Changes());
      db.Rows(db.Prepare(aAfter), r.Digest);
      r.FileSize = FileSize(aFile);
    });
  }

  // The notes file, made once through each side's SQL (untimed).
  TRun OurNotesFile(const std::string& aFile) {
    return InChild([&](TRun&) {
      const TNotes n(C);
      TOurDB db(aFile, true);
      // The program's schema scripts.
      db.Exec("DROP TABLE InfoTree;CREATE TABLE InfoTree (ID AUTOINCLARGEINT,ParentID LARGEINT DEFAULT -1,Name "
              "WIDESTRING(1023),Info BLOB,Attach BLOB,AttachName WIDESTRING(200),FontColor STRING(16),IconIndex "
              "INTEGER DEFAULT -1,StateIconIndex INTEGER DEFAULT -1,Type INTEGER,PRIMARY KEY IDS (ID, Name));");
      db.Exec("DROP TABLE Category;CREATE TABLE Category (CatID AUTOINCLARGEINT,CatName WIDESTRING(1023) NOT NULL);");
      db.Exec("DROP TABLE CategoryDep;CREATE TABLE CategoryDep (CatID LARGEINT,ID LARGEINT);");
      auto item = [&](TQDBQuery& q, size_t i) {
        q.Params(0).SetAsLargeInt(n.Items[i].ID);
        q.Params(1).SetAsLargeInt(n.Items[i].ParentID);
        q.Params(2).SetAsString(n.Items[i].Name);
      };
      auto tag = [&](TQDBQuery& q, size_t i) {
        q.Params(0).SetAsLargeInt(int64_t(i + 1));
        q.Params(1).SetAsString(n.Tags[i]);
      };
      auto link = [&](TQDBQuery& q, size_t i) {
        q.Params(0).SetAsLargeInt(n.Links[i].first);
        q.Params(1).SetAsLargeInt(n.Links[i].second);
      };
      TQDBQuery& items = db.Prepare("INSERT INTO InfoTree (ID, ParentID, Name) VALUES (:id, :parent, :name)",
                                    [&](TQDBQuery& q) { item(q, 0); });
      TQDBQuery& tags = db.Prepare("INSERT INTO Category (CatID, CatName) VALUES (:id, :name)",
                                   [&](TQDBQuery& q) { tag(q, 0); });
      TQDBQuery& links = db.Prepare("INSERT INTO CategoryDep (CatID, ID) VALUES (:cat, :id)",
                                    [&](TQDBQuery& q) { link(q, 0); });
      db.Db().StartTransaction();
      for (size_t i = 0; i < n.Items.size(); ++i) {
        item(items, i);
        items.ExecSQL();
      }
      for (size_t i = 0; i < n.Tags.size(); ++i) {
        tag(tags, i);
        tags.ExecSQL();
      }
      for (size_t i = 0; i < n.Links.size(); ++i) {
        link(links, i);
        links.ExecSQL();
      }
      db.Db().Commit(true);
    });
  }
  TRun PeerNotesFile(const std::string& aFile) {
    return InChild([&](TRun&) {
      const TNotes n(C);
      TPeerDB db(aFile, true, FCacheBytes);
      db.Exec("CREATE TABLE InfoTree (ID INTEGER, ParentID INTEGER DEFAULT -1, Name VARCHAR(1023), Info BLOB, "
              "Attach BLOB, AttachName VARCHAR(200), FontColor VARCHAR(16), IconIndex INTEGER DEFAULT -1, "
              "StateIconIndex INTEGER DEFAULT -1, Type INTEGER, PRIMARY KEY (ID, Name))");
      db.Exec("CREATE TABLE Category (CatID INTEGER PRIMARY KEY, CatName VARCHAR(1023) NOT NULL)");
      db.Exec("CREATE TABLE CategoryDep (CatID INTEGER, ID INTEGER)");
      sqlite3_stmt* item = db.Prepare("INSERT INTO InfoTree (ID, ParentID, Name) VALUES (:id, :parent, :name)");
      sqlite3_stmt* tag = db.Prepare("INSERT INTO Category (CatID, CatName) VALUES (:id, :name)");
      sqlite3_stmt* link = db.Prepare("INSERT INTO CategoryDep (CatID, ID) VALUES (:cat, :id)");
      db.Exec("BEGIN");
      for (const auto& i : n.Items) {
        Bind(item, 1, i.ID);
        Bind(item, 2, i.ParentID);
        Bind(item, 3, i.Name);
        db.Done(item);
      }
      for (size_t i = 0; i < n.Tags.size(); ++i) {
        Bind(tag, 1, int64_t(i + 1));
        Bind(tag, 2, n.Tags[i]);
        db.Done(tag);
      }
      for (const auto& l : n.Links) {
        Bind(link, 1, l.first);
        Bind(link, 2, l.second);
        db.Done(link);
      }
      db.Exec("COMMIT");
    });
  }

  // notes_queries: the four statements one after the other; the run's
  // figure is their sum, the parts are kept apart as well.
  TRun OurNotes(const std::string& aFile) {
    return InChild([&](TRun& r) {
      TOurDB db(aFile, false);
      TQDBQuery* q[4] = {
          &db.Prepare(kTagTree),
          &db.Prepare(kCaption, [&](TQDBQuery& first) { first.Params(0).SetAsString(A.Captions.at(0)); }),
          &db.Prepare(kLinks, [&](TQDBQuery& first) { first.Params(0).SetAsLargeInt(A.LinkItems.at(0)); }),
          &db.Prepare(kLinkCount, [&](TQDBQuery& first) { first.Params(0).SetAsLargeInt(A.LinkTags.at(0)); })};
      const int64_t runs[4] = {C.TagTreeRuns, C.CaptionRuns, C.LinkRuns, C.LinkRuns};
      for (int p = 0; p < 4; ++p) {
        const auto t0 = TClock::now();
        for (int64_t i = 0; i < runs[p]; ++i) {
          if (p == 1) q[p]->Params(0).SetAsString(A.Captions[size_t(i)]);
          if (p == 2) q[p]->Params(0).SetAsLargeInt(A.LinkItems[size_t(i)]);
          if (p == 3) q[p]->Params(0).SetAsLargeInt(A.LinkTags[size_t(i)]);
          OurRows(*q[p], r.PartDigest[p]);
        }
        r.Part[p] = Seconds(t0, TClock::now());
        r.Seconds += r.Part[p];
        r.Digest.Add(r.PartDigest[p]);
      }
      r.FileSize = FileSize(aFile);
    });
  }
  TRun PeerNotes(const std::string& aFile) {
    return InChild([&](TRun& r) {
      TPeerDB db(aFile, false, FCacheBytes);
      sqlite3_stmt* s[4] = {db.Prepare(kTagTree), db.Prepare(kCaption), db.Prepare(kLinks), db.Prepare(kLinkCount)};
      const int64_t runs[4] = {C.TagTreeRuns, C.CaptionRuns, C.LinkRuns, C.LinkRuns};
      for (int p = 0; p < 4; ++p) {
        const auto t0 = TClock::now();
        for (int64_t i = 0; i < runs[p]; ++i) {
          if (p == 1) Bind(s[p], 1, A.Captions[size_t(i)]);
          if (p == 2) Bind(s[p], 1, A.LinkItems[size_t(i)]);
          if (p == 3) Bind(s[p], 1, A.LinkTags[size_t(i)]);
          db.Rows(s[p], r.PartDigest[p]);
        }
        r.Part[p] = Seconds(t0, TClock::now());
        r.Seconds += r.Part[p];
        r.Digest.Add(r.PartDigest[p]);
      }
      r.FileSize = FileSize(aFile);
    });
  }

private:
  const TConfig& C;
  const TArgs& A;
  int64_t FCacheBytes;
};

// ---------------------------------------------------------------------------
// Figures and the report

// The runs of one workload (or one part of one) over the repetitions.
struct TSeries {
  std::vector<double> Ours, Peer;
  int64_t OurSize = 0, PeerSize = 0, OurPeakKB = 0, PeerPeakKB = 0;
  std::string NotRun;  // why our side did not run
  std::string Differ;  // how the results differed
  bool Ran = false;

  void Add(const TRun& aOurs, const TRun& aPeer, int aPart = -1) {
    Ran = true;
    if (!aPeer.Ok) Fail(std::string("SQLite's side failed: ") + aPeer.Error);
    if (!aOurs.Ok) {
      if (NotRun.empty()) NotRun = aOurs.Error;
      return;
    }
    const TDigest& o = aPart < 0 ? aOurs.Digest : aOurs.PartDigest[aPart];
    const TDigest& p = aPart < 0 ? aPeer.Digest : aPeer.PartDigest[aPart];
    if (!o.Matches(p) && Differ.empty()) {
      char b[200];
      std::snprintf(b, sizeof b, "ours %lld rows (sum %.6g), SQLite %lld rows (sum %.6g)",
                    static_cast<long long>(o.Rows), o.Sum, static_cast<long long>(p.Rows), p.Sum);
      Differ = b;
    }
    Ours.push_back(aPart < 0 ? aOurs.Seconds : aOurs.Part[aPart]);
    Peer.push_back(aPart < 0 ? aPeer.Seconds : aPeer.Part[aPart]);
    OurSize = aOurs.FileSize, PeerSize = aPeer.FileSize;
    OurPeakKB = std::max(OurPeakKB, aOurs.PeakKB), PeerPeakKB = std::max(PeerPeakKB, aPeer.PeakKB);
  }
  bool Counts() const { return NotRun.empty() && Differ.empty() && !Ours.empty(); }
  double Ratio() const {
    const double p = Median(Peer);
    return p > 0 ? Median(Ours) / p : 0;
  }
};

void PrintRow(const std::string& aName, const TSeries& s) {
  if (!s.Ran) return;
  if (!s.NotRun.empty()) {
    std::printf("%-22s not run: %s\n", aName.c_str(), s.NotRun.c_str());
    return;
  }
  auto mb = [](int64_t b) { return double(b) / (1024.0 * 1024.0); };
  std::printf("%-22s %10.4f %10.4f %7.2f  %9.1f %9.1f  %8.1f %8.1f\n", aName.c_str(), Median(s.Ours),
              Median(s.Peer), s.Ratio(), mb(s.OurSize), mb(s.PeerSize), double(s.OurPeakKB) / 1024.0,
              double(s.PeerPeakKB) / 1024.0);
  if (!s.Differ.empty()) std::printf("%-22s   results differ: %s\n", "", s.Differ.c_str());
}

int64_t Arg(int argc, char** argv, int& i) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "bench_sql: %s needs a value\n", argv[i]);
    std::exit(2);
  }
  char* end = nullptr;
  const long long v = std::strtoll(argv[++i], &end, 10);
  if (!end || *end || v < 0) {
    std::fprintf(stderr, "bench_sql: %s needs a number, not \"%s\"\n", argv[i - 1], argv[i]);
    std::exit(2);
  }
  return v;
}

const char* const kWorkloads[] = {"insert_100k", "select_by_pk", "range_order",  "group_by",
                                  "join",        "like_prefix",  "like_contains", "update_range",
                                  "delete_range", "count_star",  "notes_queries"};

}  // namespace

int main(int argc, char** argv) {
  TConfig c;
  const std::map<std::string, int64_t TConfig::*> counts = {
      {"--rows", &TConfig::Rows},           {"--u-rows", &TConfig::URows},
      {"--lookups", &TConfig::Lookups},     {"--ranges", &TConfig::Ranges},
      {"--range-rows", &TConfig::RangeRows}, {"--group-runs", &TConfig::GroupRuns},
      {"--join-runs", &TConfig::JoinRuns},  {"--like-prefix", &TConfig::LikePrefix},
      {"--like-contains", &TConfig::LikeContains}, {"--count-runs", &TConfig::CountRuns},
      {"--notes-items", &TConfig::NotesItems}, {"--notes-tags", &TConfig::NotesTags},
      {"--tag-tree-runs", &TConfig::TagTreeRuns}, {"--caption-runs", &TConfig::CaptionRuns},
      {"--link-runs", &TConfig::LinkRuns}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (auto it = counts.find(a); it != counts.end()) {
      c.*(it->second) = Arg(argc, argv, i);
    } else if (a == "--reps") {
      c.Reps = int(Arg(argc, argv, i));
    } else if (a == "--keep" && i + 1 < argc) {
      c.KeepDir = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      const std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string w = list.substr(at, comma - at);
        if (std::find_if(std::begin(kWorkloads), std::end(kWorkloads), [&](const char* n) { return w == n; }) ==
            std::end(kWorkloads)) {
          std::fprintf(stderr, "bench_sql: no workload \"%s\"\n", w.c_str());
          return 2;
        }
        c.Only.push_back(w);
        at = comma + 1;
      }
    } else if (a == "--quick") {
      c.Rows = 3000, c.URows = 300, c.Lookups = 300, c.Ranges = 30, c.GroupRuns = 1, c.JoinRuns = 1;
      c.LikePrefix = 30, c.LikeContains = 2, c.CountRuns = 5, c.NotesItems = 500, c.NotesTags = 50;
      c.TagTreeRuns = 1, c.CaptionRuns = 3, c.LinkRuns = 10, c.Reps = 1;
    } else {
      std::fprintf(stderr,
                   "usage: bench_sql [--rows N] [--u-rows M] [--lookups L] [--ranges R] [--range-rows W]\n"
                   "                 [--group-runs G] [--join-runs J] [--like-prefix P] [--like-contains C]\n"
                   "                 [--count-runs C] [--notes-items I] [--notes-tags T] [--tag-tree-runs R]\n"
                   "                 [--caption-runs R] [--link-runs R] [--reps R] [--quick] [--keep DIR]\n"
                   "                 [--only W,W...]\n");
      return 2;
    }
  }
  if (c.Rows < 10 || c.Rows > INT32_MAX || c.URows < 1 || c.URows > INT32_MAX || c.Reps < 1 || c.RangeRows < 1 ||
      c.RangeRows > c.Rows || c.NotesItems < 1 || c.NotesTags < 1) {
    std::fprintf(stderr,
                 "bench_sql: --rows must be 10..2^31-1, --u-rows, --reps, --notes-items and --notes-tags at least 1, "
                 "--range-rows 1..rows\n");
    return 2;
  }

  std::error_code ec;
  if (!c.KeepDir.empty()) {
    c.Dir = c.KeepDir;
  } else {
    c.Dir = (std::filesystem::path(QDBTempDir()) / ("bench-sql-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(c.Dir, ec);
  }
  std::filesystem::create_directories(c.Dir, ec);
  if (ec) {
    std::fprintf(stderr, "bench_sql: cannot create %s: %s\n", c.Dir.c_str(), ec.message().c_str());
    return 1;
  }
  auto path = [&](const std::string& aName) { return (std::filesystem::path(c.Dir) / aName).string(); };
  const std::string baseQ = path("base.qdb"), baseS = path("base.sqlite");
  const std::string notesQ = path("notes.qbk"), notesS = path("notes.sqlite");

  const TArgs args(c);
  TBench b(c, args);
  std::printf("bench_sql: t %lld rows, u %lld rows; %lld lookups, %lld ranges of %lld rows, %lld group-bys, "
              "%lld joins, %lld+%lld LIKEs, updates and deletes of %lld rows, %lld counts; notes file of %lld "
              "items and %lld tags; %d repetition(s); page cache %lld KiB on both sides\n",
              static_cast<long long>(c.Rows), static_cast<long long>(c.URows), static_cast<long long>(c.Lookups),
              static_cast<long long>(c.Ranges), static_cast<long long>(c.RangeRows),
              static_cast<long long>(c.GroupRuns), static_cast<long long>(c.JoinRuns),
              static_cast<long long>(c.LikePrefix), static_cast<long long>(c.LikeContains),
              static_cast<long long>(args.ChangeRows), static_cast<long long>(c.CountRuns),
              static_cast<long long>(c.NotesItems), static_cast<long long>(c.NotesTags), c.Reps,
              static_cast<long long>(b.CacheBytes() / 1024));
  std::fflush(stdout);

  std::map<std::string, TSeries> series;
  TSeries notesPart[4];
  bool notesBuilt = false;
  std::string notesFailed;
  const auto start = TClock::now();
  try {
    for (int rep = 0; rep < c.Reps; ++rep) {
      const bool oursFirst = rep % 2 == 0;
      auto pair = [&](const std::function<TRun()>& aOurs, const std::function<TRun()>& aPeer) {
        std::pair<TRun, TRun> r;
        if (oursFirst) {
          r.first = aOurs();
          r.second = aPeer();
        } else {
          r.second = aPeer();
          r.first = aOurs();
        }
        return r;
      };
      // Everything but notes_queries reads the file insert_100k makes; it
      // runs in every repetition, also when only its readers are wanted.
      bool needBase = false;
      for (const char* w : kWorkloads) needBase |= c.Want(w) && std::string(w) != "notes_queries";
      std::string baseMissing;
      if (needBase) {
        auto p = pair([&] { return b.OurInsert(baseQ); }, [&] { return b.PeerInsert(baseS); });
        if (c.Want("insert_100k")) series["insert_100k"].Add(p.first, p.second);
        if (!p.first.Ok) baseMissing = std::string("the table could not be filled: ") + p.first.Error;
      }
      auto run = [&](const char* aName, const std::function<TRun()>& aOurs, const std::function<TRun()>& aPeer) {
        if (!c.Want(aName)) return;
        TSeries& s = series[aName];
        if (!baseMissing.empty()) {
          s.Ran = true;
          s.NotRun = baseMissing;
          return;
        }
        auto p = pair(aOurs, aPeer);
        s.Add(p.first, p.second);
      };
      auto query = [&](const char* aName, const char* aSQL, int64_t aRuns, const TBench::TOurSet& aOurSet,
                       const TBench::TPeerSet& aPeerSet) {
        run(aName, [&] { return b.OurQuery(baseQ, aSQL, aRuns, aOurSet); },
            [&] { return b.PeerQuery(baseS, aSQL, aRuns, aPeerSet); });
      };
      query("select_by_pk", kByPK, c.Lookups,
            [&](int64_t i, TQDBQuery& q) { q.Params(0).SetAsInteger(int32_t(args.Lookups[size_t(i)])); },
            [&](int64_t i, sqlite3_stmt* s) { Bind(s, 1, args.Lookups[size_t(i)]); });
      query("range_order", kRange, c.Ranges,
            [&](int64_t i, TQDBQuery& q) {
              q.Params(0).SetAsInteger(int32_t(args.RangeStarts[size_t(i)]));
              q.Params(1).SetAsInteger(int32_t(args.RangeStarts[size_t(i)] + c.RangeRows - 1));
            },
            [&](int64_t i, sqlite3_stmt* s) {
              Bind(s, 1, args.RangeStarts[size_t(i)]);
              Bind(s, 2, args.RangeStarts[size_t(i)] + c.RangeRows - 1);
            });
      query("group_by", kGroup, c.GroupRuns, nullptr, nullptr);
      query("join", kJoin, c.JoinRuns, [&](int64_t, TQDBQuery& q) { q.Params(0).SetAsFloat(args.JoinLimit); },
            [&](int64_t, sqlite3_stmt* s) { Bind(s, 1, args.JoinLimit); });
      query("like_prefix", kLike, c.LikePrefix,
            [&](int64_t i, TQDBQuery& q) { q.Params(0).SetAsString(args.Prefixes[size_t(i)]); },
            [&](int64_t i, sqlite3_stmt* s) { Bind(s, 1, args.Prefixes[size_t(i)]); });
      query("like_contains", kLike, c.LikeContains,
            [&](int64_t i, TQDBQuery& q) { q.Params(0).SetAsString(args.Contains[size_t(i)]); },
            [&](int64_t i, sqlite3_stmt* s) { Bind(s, 1, args.Contains[size_t(i)]); });
      query("count_star", kCount, c.CountRuns, nullptr, nullptr);
      run("update_range", [&] { return b.OurChange(baseQ, path("update.qdb"), kUpdate, kUpdated); },
          [&] { return b.PeerChange(baseS, path("update.sqlite"), kUpdate, kUpdated); });
      run("delete_range", [&] { return b.OurChange(baseQ, path("delete.qdb"), kDelete, kCount); },
          [&] { return b.PeerChange(baseS, path("delete.sqlite"), kDelete, kCount); });

      if (c.Want("notes_queries")) {
        TSeries& s = series["notes_queries"];
        if (!notesBuilt) {
          const TRun peer = b.PeerNotesFile(notesS);
          if (!peer.Ok) Fail(std::string("SQLite's notes file: ") + peer.Error);
          const TRun ours = b.OurNotesFile(notesQ);
          if (!ours.Ok) notesFailed = std::string("the notes file could not be made: ") + ours.Error;
          notesBuilt = true;
        }
        if (!notesFailed.empty()) {
          s.Ran = true;
          s.NotRun = notesFailed;
        } else {
          auto p = pair([&] { return b.OurNotes(notesQ); }, [&] { return b.PeerNotes(notesS); });
          s.Add(p.first, p.second);
          for (int k = 0; k < 4; ++k) notesPart[k].Add(p.first, p.second, k);
        }
      }
      std::printf("repetition %d done after %.1f s\n", rep + 1, Seconds(start, TClock::now()));
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sql: %s\n", e.what());
    if (c.KeepDir.empty()) std::filesystem::remove_all(c.Dir, ec);
    return 1;
  }

  std::printf("\n%-22s %10s %10s %7s  %9s %9s  %8s %8s\n", "workload", "ours s", "sqlite s", "ratio", "ours MiB",
              "sqlite MiB", "ours pk", "sqlite pk");
  for (const char* w : kWorkloads) {
    if (series.count(w)) PrintRow(w, series[w]);
    if (std::string(w) == "notes_queries")
      for (int k = 0; k < 4; ++k) PrintRow(std::string("  ") + kNotesPartNames[k], notesPart[k]);
  }
  std::printf("(times are medians in seconds; \"pk\" is the peak resident memory of the run in MiB; the sizes are "
              "the files after the workload; total %.1f s)\n\n",
              Seconds(start, TClock::now()));

  for (const char* w : kWorkloads) {
    auto it = series.find(w);
    if (it != series.end() && it->second.Counts())
      std::printf("goal %s_vs_sqlite=%.2f target<=1.0\n", w, it->second.Ratio());
  }
  if (c.KeepDir.empty()) std::filesystem::remove_all(c.Dir, ec);
  return 0;
}
