// bench_maintenance: compacting a notes file against SQLite's VACUUM on the
// same rows, in the same run.
//
// Both files hold the notes table InfoTree (ID, ParentID, Name, Info BLOB
// of B bytes, Attach, AttachName, FontColor, IconIndex, StateIconIndex,
// Type; primary key on (ID, Name)) with N rows, every third of which is
// then deleted, so a third of the data pages is free space. Ours is made
// through the table dataset, SQLite's through its C API with explicit IDs
// 1..N. Both use 4096-byte pages; SQLite runs in its default rollback-
// journal mode with synchronous=FULL, so each side's result is as durable.
//
// Each repetition starts from a fresh copy of each side's file (the copy is
// not timed) and times ours compacting in place (CompactDatabase: the
// rebuild into a private file, its check, the rename) and SQLite's VACUUM;
// repetitions alternate which side runs first; the figures are medians.
//
// Options: --rows N (100000) --info-size B (1024) --reps R (3) --quick
// (2000 rows, 1 repetition) --keep DIR (leave the last repetition's files
// there).
//
// Goal line: compact_vs_sqlite_vacuum, our median time over SQLite's.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QDBMain.h"
#include "QDBTable.h"

namespace {

using QBBench::Seconds;
using QBBench::TClock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct TOptions {
  int64_t Rows = 100000;
  int32_t InfoSize = 1024;
  int Reps = 3;
  std::string Keep;
};

std::string Body(int64_t aId, int32_t aSize) {
  std::string s(size_t(aSize), '\0');
  uint32_t x = uint32_t(aId) * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char('a' + (x >> 16) % 26);
  }
  return s;
}

void Sql(sqlite3* aDb, const char* aText) {
  char* error = nullptr;
  if (sqlite3_exec(aDb, aText, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

void MakeSqlite(const std::string& aFile, const TOptions& aOptions) {
  std::filesystem::remove(aFile);
  sqlite3* db = nullptr;
  sqlite3_open(aFile.c_str(), &db);
  Sql(db, "PRAGMA page_size=4096; PRAGMA synchronous=FULL;");
  Sql(db,
      "CREATE TABLE InfoTree (ID INTEGER, ParentID INTEGER DEFAULT -1, Name TEXT, Info BLOB, Attach BLOB, "
      "AttachName TEXT, FontColor TEXT, IconIndex INTEGER DEFAULT -1, StateIconIndex INTEGER DEFAULT -1, Type "
      "INTEGER, PRIMARY KEY (ID, Name))");
  Sql(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO InfoTree (ID, ParentID, Name, Info) VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
  for (int64_t id = 1; id <= aOptions.Rows; ++id) {
    const std::string name = "note " + std::to_string(id);
    const std::string body = Body(id, aOptions.InfoSize);
    sqlite3_bind_int64(ins, 1, id);
    sqlite3_bind_int64(ins, 2, id / 10);
    sqlite3_bind_text(ins, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 4, body.data(), int(body.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Sql(db, "COMMIT");
  Sql(db, "DELETE FROM InfoTree WHERE ID % 3 = 0");
  sqlite3_close(db);
}

void MakeOurs(const std::string& aFile, const TOptions& aOptions) {
  std::filesystem::remove(aFile);
  TQDBDatabase db;
  db.SetDatabaseName("bench");
  db.SetDatabaseFileName(aFile);
  db.CreateDatabase();
  db.Open();
  TQDBTable t;
  t.SetDatabaseName("bench");
  t.SetTableName("InfoTree");
  t.AdvFieldDefs.Add("ID", aftAutoIncLargeint);
  t.AdvFieldDefs.Add("ParentID", aftLargeint);
  t.AdvFieldDefs.Add("Name", aftWideString, 1023);
  t.AdvFieldDefs.Add("Info", aftBlob);
  t.AdvFieldDefs.Add("Attach", aftBlob);
  t.AdvFieldDefs.Add("AttachName", aftWideString, 200);
  t.AdvFieldDefs.Add("FontColor", aftString, 16);
  t.AdvFieldDefs.Add("IconIndex", aftInteger);
  t.AdvFieldDefs.Add("StateIconIndex", aftInteger);
  t.AdvFieldDefs.Add("Type", aftInteger);
  t.AdvIndexDefs.Add("IDS", "ID;Name", ixPrimary);
  t.CreateTable();
  t.Open();
  db.StartTransaction();
  for (int64_t id = 1; id <= aOptions.Rows; ++id) {
    t.Append();
    t.FieldByName("ParentID").SetAsLargeInt(id / 10);
    t.FieldByName("Name").SetAsString("note " + std::to_string(id));
    const std::string body = Body(id, aOptions.InfoSize);
    auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
    s->Write(body.data(), int64_t(body.size()));
    s.reset();
    t.Post();
  }
  db.Commit(true);
  db.StartTransaction();
  for (t.First(); !t.Eof();)
    if (t.FieldByName("ID").AsLargeInt() % 3 == 0)
      t.Delete();
    else
      t.Next();
  db.Commit(true);
}

double TimeOurs(const std::string& aFile) {
  TQDBDatabase db;
  db.SetDatabaseName("compact");
  db.SetDatabaseFileName(aFile);
  db.SilentMode = true;
  const auto a = TClock::now();
  db.CompactDatabase();
  return Seconds(a, TClock::now());
}

double TimeSqlite(const std::string& aFile) {
  sqlite3* db = nullptr;
  sqlite3_open(aFile.c_str(), &db);
  Sql(db, "PRAGMA synchronous=FULL;");
  const auto a = TClock::now();
  Sql(db, "VACUUM");
  const double t = Seconds(a, TClock::now());
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--rows")
      o.Rows = std::stoll(value());
    else if (a == "--info-size")
      o.InfoSize = std::stoi(value());
    else if (a == "--reps")
      o.Reps = std::stoi(value());
    else if (a == "--keep")
      o.Keep = value();
    else if (a == "--quick")
      o.Rows = 2000, o.Reps = 1;
    else {
      std::fprintf(stderr, "usage: bench_maintenance [--rows N] [--info-size B] [--reps R] [--quick] [--keep DIR]\n");
      return 2;
    }
  }
  std::string dir = (std::filesystem::temp_directory_path() / "qdbbench_maintXXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  const std::string ourSource = dir + "/source.qdb", sqliteSource = dir + "/source.sqlite";
  const std::string ours = dir + "/compact.qdb", sqlite = dir + "/vacuum.sqlite";
  MakeOurs(ourSource, o);
  MakeSqlite(sqliteSource, o);
  const auto size = [](const std::string& f) { return double(std::filesystem::file_size(f)) / (1024 * 1024); };
  std::printf("rows %lld, Info %d bytes, a third deleted: ours %.1f MB, SQLite %.1f MB\n", (long long)o.Rows,
              o.InfoSize, size(ourSource), size(sqliteSource));

  std::vector<double> ourTimes, sqliteTimes;
  double ourAfter = 0, sqliteAfter = 0;
  for (int r = 0; r < o.Reps; ++r) {
    std::filesystem::copy_file(ourSource, ours, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(sqliteSource, sqlite, std::filesystem::copy_options::overwrite_existing);
    if (r % 2 == 0) {
      ourTimes.push_back(TimeOurs(ours));
      sqliteTimes.push_back(TimeSqlite(sqlite));
    } else {
      sqliteTimes.push_back(TimeSqlite(sqlite));
      ourTimes.push_back(TimeOurs(ours));
    }
    ourAfter = size(ours);
    sqliteAfter = size(sqlite);
  }
  const double ourMedian = Median(ourTimes), sqliteMedian = Median(sqliteTimes);
  std::printf("compact: ours %.3f s (%.1f MB after), SQLite VACUUM %.3f s (%.1f MB after)\n", ourMedian, ourAfter,
              sqliteMedian, sqliteAfter);
  if (!o.Keep.empty()) {
    std::filesystem::create_directories(o.Keep);
    for (const std::string& f : {ours, sqlite})
      std::filesystem::copy_file(f, o.Keep + "/" + std::filesystem::path(f).filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove_all(dir);
  std::printf("goal compact_vs_sqlite_vacuum=%.2f target<=1.0\n", sqliteMedian > 0 ? ourMedian / sqliteMedian : 0.0);
  return 0;
}
