// The multi-user stress run: worker processes open one file in multi-user
// mode and run random transactions (insert, update, delete, with BLOB
// bodies of up to a few pages) and reads that check what they see; one of
// them may be killed and restarted at any moment. Shared by the test suite
// (a short run) and the benchmark (full size, with SQLite doing the same).
//
// The table Items(Writer, Tx, Part, Version, Body): every transaction of
// worker w, numbered t, either inserts the two records (w, t, 0..1,
// version t), updates both records of one of w's live transactions u to
// version t, or deletes both. A record's Body is a function of (w, Tx,
// Part, Version), so a record read with a body of another version is torn;
// and since every commit adds or removes two records, a record count that
// is odd saw part of a commit.
//
// Each worker logs to its own file, before its commit "P t kind u" and
// after it "A t"; a restarted worker first resolves the transaction it was
// killed in from the table ("R t 1" applied, "R t 0" not) and logs a torn
// one as "T". The final check replays the logs: every acknowledged or
// resolved transaction must be in the file exactly, nothing else.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBMain.h"
#include "QDBTable.h"

namespace qdbstress {

inline TQDBVariant Value(int32_t aValue) {
  TQDBVariant v;
  v.SetAsInteger(aValue);
  return v;
}

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The body of record (w, t, part, version): 0 to a little over two pages.
inline std::string Body(int32_t aWriter, int32_t aTx, int32_t aPart, int32_t aVersion) {
  const uint64_t h = Mix((uint64_t(uint32_t(aWriter)) << 48) ^ (uint64_t(uint32_t(aTx)) << 20) ^
                         (uint64_t(uint32_t(aPart)) << 16) ^ uint32_t(aVersion));
  static const size_t kSizes[] = {0, 17, 700, 3000, 4100, 9000};
  std::string b(kSizes[h % std::size(kSizes)], '\0');
  uint64_t s = h;
  for (char& c : b) c = char((s = Mix(s)) & 0xFF);
  return b;
}

inline void CreateFile(const std::string& aFile) {
  TQDBDatabase db;
  db.SetDatabaseName("stress_create");
  db.SetDatabaseFileName(aFile);
  db.CreateDatabase();
  db.Open();
  TQDBTable t;
  t.SetDatabaseName("stress_create");
  t.SetTableName("Items");
  t.AdvFieldDefs.Add("Writer", aftInteger);
  t.AdvFieldDefs.Add("Tx", aftInteger);
  t.AdvFieldDefs.Add("Part", aftInteger);
  t.AdvFieldDefs.Add("Version", aftInteger);
  t.AdvFieldDefs.Add("Body", aftBlob);
  t.AdvIndexDefs.Add("ByTx", "Writer;Tx");
  t.CreateTable();
}

struct TRow {
  int32_t Writer, Tx, Part, Version;
  std::string Body;
};

inline std::string ReadBody(TQDBTable& t) {
  auto s = t.CreateBlobStream(t.FieldByName("Body"), bmRead);
  std::string out(size_t(s->GetSize()), '\0');
  if (!out.empty()) s->Read(out.data(), int64_t(out.size()));
  return out;
}
// The body first: in multi-user mode opening its stream reads the record
// again, so the fields read after it are the ones the body belongs to.
inline TRow ReadRow(TQDBTable& t) {
  TRow r;
  r.Body = ReadBody(t);
  r.Writer = t.FieldByName("Writer").AsInteger();
  r.Tx = t.FieldByName("Tx").AsInteger();
  r.Part = t.FieldByName("Part").AsInteger();
  r.Version = t.FieldByName("Version").AsInteger();
  return r;
}

// Worker w's transactions as the table holds them: tx -> the versions of
// its records (by part). aTorn is set for a record whose body does not fit.
inline std::map<int32_t, std::vector<int32_t>> OwnTransactions(TQDBTable& t, int32_t aWriter, bool& aTorn) {
  std::map<int32_t, std::vector<int32_t>> own;
  for (t.First(); !t.Eof(); t.Next()) {
    TRow r = ReadRow(t);
    if (r.Body != Body(r.Writer, r.Tx, r.Part, r.Version)) aTorn = true;
    if (r.Writer != aWriter) continue;
    auto& v = own[r.Tx];
    if (v.size() <= size_t(r.Part)) v.resize(size_t(r.Part) + 1, -1);
    v[size_t(r.Part)] = r.Version;
  }
  return own;
}

struct TWorkerOptions {
  std::string File;
  std::string Log;
  int32_t Writer = 0;
  double Seconds = 2;
  // Stop after this many commits (0: only the time counts).
  int64_t MaxCommits = 0;
  uint32_t Seed = 1;
};

// Appends one line to the log (a single write on an O_APPEND file, so a
// kill leaves whole lines).
inline void LogLine(int aFd, const std::string& aLine) {
  const std::string l = aLine + "\n";
  (void)!::write(aFd, l.data(), l.size());
}

inline std::vector<std::vector<std::string>> ReadLog(const std::string& aLog) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(aLog);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (!w.empty()) lines.push_back(w);
  }
  return lines;
}

// Runs one worker; returns its exit status: 0 done, 3 a torn state seen.
// Its commits are counted in the log's "A" lines.
inline int RunWorker(const TWorkerOptions& aOptions) {
  const int log = ::open(aOptions.Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (log < 0) return 4;
  const std::string alias = "stress" + std::to_string(aOptions.Writer);
  TQDBDatabase db;
  db.SetDatabaseName(alias);
  db.SetDatabaseFileName(aOptions.File);
  db.MultiUser = true;
  db.Open();
  TQDBTable t;
  t.SetDatabaseName(alias);
  t.SetTableName("Items");
  t.Open();
  const int32_t w = aOptions.Writer;

  // Where the last run stopped: its last transaction, and whether it was
  // left unacknowledged.
  int32_t next = 1;
  std::vector<std::string> pending;
  for (auto& l : ReadLog(aOptions.Log)) {
    if (l[0] == "P" && l.size() == 4) pending = l;
    if ((l[0] == "A" || l[0] == "R") && !pending.empty() && l[1] == pending[1]) pending.clear();
    if (l[0] == "P") next = std::stoi(l[1]) + 1;
  }
  bool torn = false;
  std::map<int32_t, std::vector<int32_t>> own;
  // Only this worker changes its own records, so they hold still.
  own = OwnTransactions(t, w, torn);
  for (auto& [tx, versions] : own)
    if (versions.size() != 2 || versions[0] < 0 || versions[0] != versions[1]) torn = true;
  if (!pending.empty()) {
    const int32_t tx = std::stoi(pending[1]), u = std::stoi(pending[3]);
    const std::string& kind = pending[2];
    bool applied;
    if (kind == "I")
      applied = own.count(tx) > 0;
    else if (kind == "D")
      applied = own.count(u) == 0;
    else
      applied = own.count(u) > 0 && own[u][0] == tx;
    LogLine(log, "R " + pending[1] + (applied ? " 1" : " 0"));
  }
  if (torn) {
    LogLine(log, "T");
    ::close(log);
    return 3;
  }

  std::mt19937 rng(aOptions.Seed);
  const auto start = std::chrono::steady_clock::now();
  int64_t commits = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < aOptions.Seconds &&
         (aOptions.MaxCommits == 0 || commits < aOptions.MaxCommits)) {
    const unsigned r = rng() % 10;
    if (r == 0) {
      // A read: the count is even, and the records met are whole.
      if (t.RecordCount() % 2 != 0) torn = true;
      t.First();
      for (int k = 0; k < 8 && !t.Eof(); ++k, t.Next()) {
        // When another worker deleted the record since this one moved to
        // it, the dataset moves on to a neighbour and the row is that one's.
        TRow row = ReadRow(t);
        if (t.Eof()) break;  // all gone meanwhile
        if (row.Body != Body(row.Writer, row.Tx, row.Part, row.Version)) torn = true;
      }
      if (torn) break;
      continue;
    }
    const int32_t tx = next++;
    std::string kind = "I";
    int32_t u = 0;
    if (!own.empty() && r >= 6) {
      auto it = own.begin();
      std::advance(it, long(rng() % own.size()));
      u = it->first;
      kind = r >= 8 ? "D" : "U";
    }
    LogLine(log, "P " + std::to_string(tx) + " " + kind + " " + std::to_string(u));
    db.StartTransaction();
    try {
      if (kind == "I") {
        for (int32_t part = 0; part < 2; ++part) {
          t.Append();
          t.FieldByName("Writer").SetAsInteger(w);
          t.FieldByName("Tx").SetAsInteger(tx);
          t.FieldByName("Part").SetAsInteger(part);
          t.FieldByName("Version").SetAsInteger(tx);
          const std::string b = Body(w, tx, part, tx);
          auto s = t.CreateBlobStream(t.FieldByName("Body"), bmWrite);
          if (!b.empty()) s->Write(b.data(), int64_t(b.size()));
          s.reset();
          t.Post();
        }
      } else {
        for (int32_t part = 0; part < 2 && !torn; ++part) {
          if (!t.Locate("Writer;Tx;Part", {Value(w), Value(u), Value(part)})) {
            torn = true;
            break;
          }
          if (kind == "D") {
            t.Delete();
            continue;
          }
          t.Edit();
          t.FieldByName("Version").SetAsInteger(tx);
          const std::string b = Body(w, u, part, tx);
          auto s = t.CreateBlobStream(t.FieldByName("Body"), bmWrite);
          if (!b.empty()) s->Write(b.data(), int64_t(b.size()));
          s.reset();
          t.Post();
        }
      }
      if (torn) {
        db.Rollback();
        break;
      }
      db.Commit(false);
    } catch (...) {
      if (db.InTransaction()) db.Rollback();
      throw;
    }
    LogLine(log, "A " + std::to_string(tx));
    ++commits;
    if (kind == "I")
      own[tx] = {tx, tx};
    else if (kind == "D")
      own.erase(u);
    else
      own[u] = {tx, tx};
  }
  if (torn) LogLine(log, "T");
  ::close(log);
  return torn ? 3 : 0;
}

// The final check, on a file no worker has open: "" when the file holds
// exactly what the logs say was committed, else what differs.
inline std::string Verify(const std::string& aFile, const std::vector<std::string>& aLogs) {
  std::map<std::pair<int32_t, int32_t>, int32_t> expected;  // (w, tx) -> version
  for (int32_t w = 0; w < int32_t(aLogs.size()); ++w) {
    std::map<int32_t, std::vector<std::string>> pending;
    for (auto& l : ReadLog(aLogs[size_t(w)])) {
      if (l[0] == "T") return "worker " + std::to_string(w) + " saw a torn state";
      if (l[0] == "P" && l.size() == 4) pending[std::stoi(l[1])] = l;
      const bool done = (l[0] == "A" && l.size() == 2) || (l[0] == "R" && l.size() == 3 && l[2] == "1");
      if (!done) continue;
      const auto& p = pending[std::stoi(l[1])];
      if (p.size() != 4) return "log of worker " + std::to_string(w) + " is damaged";
      const int32_t tx = std::stoi(p[1]), u = std::stoi(p[3]);
      if (p[2] == "I")
        expected[{w, tx}] = tx;
      else if (p[2] == "D")
        expected.erase({w, u});
      else
        expected[{w, u}] = tx;
    }
  }
  TQDBDatabase db;
  db.SetDatabaseName("stress_verify");
  db.SetDatabaseFileName(aFile);
  db.Open();
  TQDBTable t;
  t.SetDatabaseName("stress_verify");
  t.SetTableName("Items");
  t.Open();
  std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> found;
  for (t.First(); !t.Eof(); t.Next()) {
    TRow r = ReadRow(t);
    if (r.Body != Body(r.Writer, r.Tx, r.Part, r.Version))
      return "record (" + std::to_string(r.Writer) + ", " + std::to_string(r.Tx) + ") has a torn body";
    found[{r.Writer, r.Tx}].push_back(r.Version);
  }
  for (auto& [key, version] : expected) {
    auto it = found.find(key);
    const std::string name = "(" + std::to_string(key.first) + ", " + std::to_string(key.second) + ")";
    if (it == found.end()) return "acknowledged transaction " + name + " is missing";
    if (it->second.size() != 2 || it->second[0] != version || it->second[1] != version)
      return "transaction " + name + " is only half there or at the wrong version";
    found.erase(it);
  }
  if (!found.empty())
    return "transaction (" + std::to_string(found.begin()->first.first) + ", " +
           std::to_string(found.begin()->first.second) + ") is there but was never committed";
  return "";
}

}  // namespace qdbstress
