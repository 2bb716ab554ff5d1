// The notes program's two everyday waits, against SQLite on the same rows
// in the same run: opening a notes file and filling the tree model, and
// switching between notes (loading each body into the document model).
//
// Our side is the program's own path: TQBNotesFile::Open + TQBNoteTree::Load,
// and TQBNoteBody::Load (locate by key, read the Info BLOB, read the RVF).
// SQLite's side opens its file, runs SELECT ID, ParentID, Name into the same
// tree model (TQBNoteTree::LoadItems), and reads the same body bytes by key
// with a prepared statement, reading them as RVF the same way.
//
// Options: --items N (10000) --body B (bytes of text per body, 1024)
// --switches S (1000) --reps R (5) --quick (1000 items, 200 switches, 3
// reps) --keep DIR (build the files there and leave them; files already
// there are measured again without building).
// Each figure is the median over the repetitions, the two sides
// alternating. Goal lines: our median time over SQLite's.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QBNoteBody.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QDBPlatform.h"
#include "RVFile.h"

namespace {

using QBBench::Median;
using QBBench::Seconds;

struct TConfig {
  int64_t Items = 10000;
  int64_t BodySize = 1024;
  int64_t Switches = 1000;
  int Reps = 5;
  std::string KeepDir;
};



void Check(int aRc, sqlite3* aDb, const char* aWhat) {
  if (aRc != SQLITE_OK && aRc != SQLITE_DONE && aRc != SQLITE_ROW) {
    std::fprintf(stderr, "bench_app: sqlite %s: %s\n", aWhat, sqlite3_errmsg(aDb));
    std::exit(1);
  }
}

// A complete ten-way tree: item 1 is the root, the parent of item i > 1 is
// (i - 2) / 10 + 1, which gives five levels for 10,000 items.
int64_t ParentOfItem(int64_t i) { return i == 1 ? -1 : (i - 2) / 10 + 1; }

std::string BodyBytes(int64_t i, int64_t aSize) {
  static const char* words[] = {"note", "tree", "file", "quire", "book", "page", "line", "word", "text", "item"};
  std::u16string text;
  std::mt19937 rng{uint32_t(i)};
  while (int64_t(text.size()) < aSize) {
    std::string w = words[rng() % 10];
    text += std::u16string(w.begin(), w.end());
    text += (rng() % 12 == 0) ? u'\n' : u' ';
  }
  return RVFSave(QBPlainTextDocument(text));
}

void Build(const TConfig& c, const std::string& aOurs, const std::string& aSQLite) {
  {
    TQBNotesFile f("bench_build");
    f.New(aOurs);
    TQDBTable& t = f.InfoTreeTable();
    for (int64_t i = 2; i <= c.Items; ++i) {
      std::string body = BodyBytes(i, c.BodySize);
      t.Append();
      t.FieldByName("ParentID").SetAsLargeInt(ParentOfItem(i));
      t.FieldByName("Name").SetAsString("item " + std::to_string(i));
      {
        auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
        s->Write(body.data(), int64_t(body.size()));
      }
      t.Post();
    }
    f.Close();
  }
  sqlite3* db = nullptr;
  std::filesystem::remove(aSQLite);
  Check(sqlite3_open(aSQLite.c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "CREATE TABLE InfoTree (ID INTEGER PRIMARY KEY, ParentID INTEGER DEFAULT -1, Name TEXT, "
                     "Info BLOB, Attach BLOB, AttachName TEXT, FontColor TEXT, IconIndex INTEGER DEFAULT -1, "
                     "StateIconIndex INTEGER DEFAULT -1, Type INTEGER); BEGIN",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* ins = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO InfoTree (ID, ParentID, Name, Info) VALUES (?,?,?,?)", -1, &ins, nullptr),
        db, "prepare");
  for (int64_t i = 1; i <= c.Items; ++i) {
    std::string name = i == 1 ? "bench" : "item " + std::to_string(i);
    std::string body = i == 1 ? std::string() : BodyBytes(i, c.BodySize);
    sqlite3_bind_int64(ins, 1, i);
    sqlite3_bind_int64(ins, 2, ParentOfItem(i));
    sqlite3_bind_text(ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 4, body.data(), int(body.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  TConfig c;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto num = [&]() -> int64_t {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_app: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return std::strtoll(argv[++i], nullptr, 10);
    };
    if (a == "--items") c.Items = num();
    else if (a == "--body") c.BodySize = num();
    else if (a == "--switches") c.Switches = num();
    else if (a == "--reps") c.Reps = int(num());
    else if (a == "--quick") {
      c.Items = 1000;
      c.Switches = 200;
      c.Reps = 3;
    } else if (a == "--keep" && i + 1 < argc) c.KeepDir = argv[++i];
    else {
      std::fprintf(stderr, "bench_app: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (c.Items < 2 || c.Reps < 1 || c.Switches < 1) {
    std::fprintf(stderr, "bench_app: sizes must be positive (at least 2 items)\n");
    return 2;
  }
  std::string dir = c.KeepDir;
  if (dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench_app_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  } else {
    std::filesystem::create_directories(dir);
  }
  std::string ours = dir + "/bench.qbk", lite = dir + "/bench.sqlite";
  // A kept folder that already holds both files is measured as it is.
  if (c.KeepDir.empty() || !std::filesystem::exists(ours) || !std::filesystem::exists(lite)) {
    std::printf("building %lld items, %lld-byte bodies, five levels...\n", (long long)c.Items, (long long)c.BodySize);
    Build(c, ours, lite);
  }

  std::mt19937_64 rng(42);
  std::vector<int64_t> picks;
  for (int64_t i = 0; i < c.Switches; ++i) picks.push_back(int64_t(rng() % uint64_t(c.Items)) + 1);

  std::vector<double> openOurs, openLite, switchOurs, switchLite;
  size_t sink = 0;
  for (int r = 0; r < c.Reps; ++r) {
    {
      TQBNotesFile f("bench");
      TQBNoteTree tree(f);
      openOurs.push_back(Seconds([&] {
        f.Open(ours);
        tree.Load();
      }));
      sink += tree.Count();
      TQBNoteBody body(f);
      switchOurs.push_back(Seconds([&] {
        for (int64_t id : picks) {
          body.Load(id);
          sink += body.Document().Items.size();
        }
      }));
      f.Close();
    }
    {
      sqlite3* db = nullptr;
      TQBNotesFile unused("bench_lite");
      TQBNoteTree tree(unused);
      openLite.push_back(Seconds([&] {
        Check(sqlite3_open_v2(lite.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        sqlite3_stmt* q = nullptr;
        Check(sqlite3_prepare_v2(db, "SELECT ID, ParentID, Name FROM InfoTree", -1, &q, nullptr), db, "prepare");
        std::vector<TQBTreeItem> items;
        while (sqlite3_step(q) == SQLITE_ROW) {
          TQBTreeItem item;
          item.ID = sqlite3_column_int64(q, 0);
          item.ParentID = sqlite3_column_int64(q, 1);
          item.Name = QDBUtf8ToWide(reinterpret_cast<const char*>(sqlite3_column_text(q, 2)));
          items.push_back(std::move(item));
        }
        sqlite3_finalize(q);
        tree.LoadItems(std::move(items));
      }));
      sink += tree.Count();
      sqlite3_stmt* q = nullptr;
      Check(sqlite3_prepare_v2(db, "SELECT Info FROM InfoTree WHERE ID=?", -1, &q, nullptr), db, "prepare");
      switchLite.push_back(Seconds([&] {
        for (int64_t id : picks) {
          sqlite3_bind_int64(q, 1, id);
          TRVDocument doc;
          if (sqlite3_step(q) == SQLITE_ROW) {
            const char* p = static_cast<const char*>(sqlite3_column_blob(q, 0));
            std::string bytes(p ? p : "", size_t(sqlite3_column_bytes(q, 0)));
            if (!bytes.empty()) RVFLoad(bytes, doc);
          }
          sqlite3_reset(q);
          sink += doc.Items.size();
        }
      }));
      sqlite3_finalize(q);
      sqlite3_close(db);
    }
  }
  if (c.KeepDir.empty()) std::filesystem::remove_all(dir);
  double oo = Median(openOurs), ol = Median(openLite), so = Median(switchOurs), sl = Median(switchLite);
  std::printf("open+fill tree, %lld items: ours %.2f ms, sqlite %.2f ms\n", (long long)c.Items, oo * 1e3, ol * 1e3);
  std::printf("switch %lld items:          ours %.2f ms, sqlite %.2f ms\n", (long long)c.Switches, so * 1e3,
              sl * 1e3);
  std::printf("(checksum %zu)\n", sink);
  std::printf("goal open_10k_vs_sqlite=%.2f target<=1.0\n", oo / ol);
  std::printf("goal switch_item_vs_sqlite=%.2f target<=1.0\n", so / sl);
  return 0;
}
