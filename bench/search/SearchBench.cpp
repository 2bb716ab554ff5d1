// Full-text search over a notes file against SQLite FTS5 with the trigram
// tokenizer (substring matching without regard to case) over the same
// texts, in the same run.
//
// Each note holds about 1 KB of text drawn from a vocabulary with a
// skewed (Zipf) word frequency; every fifth note also has a table. Our
// side is the program's search: TQBSearch::FindText, which reads every
// note once into its text index (the build, timed apart) and then answers
// from it. SQLite's side puts the same plain texts into an FTS5 trigram
// table (its build) and runs SELECT rowid ... MATCH for each text. Both
// sides must find the same notes for every text; the run fails otherwise.
//
// Options: --notes N (10000) --body B (bytes of text per note, 1024)
// --reps R (5) --quick (1000 notes, 3 reps) --each (also one time per text). The query figure is the
// median over the repetitions of the time for all 20 texts, the two sides
// alternating. Goal line: our median query time over SQLite's.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QBNoteBody.h"
#include "QBNotesFile.h"
#include "QBSearch.h"
#include "QDBPlatform.h"
#include "RVExport.h"
#include "RVFile.h"

namespace {

using QBBench::Median;
using QBBench::Seconds;



void Check(int aRc, sqlite3* aDb, const char* aWhat) {
  if (aRc != SQLITE_OK && aRc != SQLITE_DONE && aRc != SQLITE_ROW) {
    std::fprintf(stderr, "bench_search: sqlite %s: %s\n", aWhat, sqlite3_errmsg(aDb));
    std::exit(1);
  }
}

// Pronounceable made-up words; rank 0 is the most frequent.
std::vector<std::string> Vocabulary(size_t aCount) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "zi", "po",
                                           "da", "fe", "gu", "hi", "jo", "wu", "xa", "ye", "bo", "ci"};
  std::vector<std::string> words;
  std::mt19937 rng(7);
  while (words.size() < aCount) {
    std::string w;
    int n = 2 + int(rng() % 3);
    for (int i = 0; i < n; ++i) w += kSyllables[rng() % 20];
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
  }
  return words;
}

TRVDocument NoteDocument(std::mt19937& aRng, const std::vector<std::string>& aWords,
                         std::discrete_distribution<size_t>& aZipf, size_t aSize, bool aTable) {
  std::u16string text;
  std::vector<std::u16string> cells;
  while (text.size() < aSize) {
    const std::string& w = aWords[aZipf(aRng)];
    std::u16string word(w.begin(), w.end());
    if (aRng() % 9 == 0) word[0] = char16_t(word[0] - 'a' + 'A');
    text += word;
    text += aRng() % 14 == 0 ? u'\n' : u' ';
  }
  TRVDocument doc = QBPlainTextDocument(text);
  if (aTable) {
    TRVItem table;
    table.StyleNo = rvsTable;
    table.Table = std::make_unique<TRVTableItem>();
    table.Table->SetSize(2, 2);
    for (auto& cell : table.Table->Cells) {
      const std::string& w = aWords[aZipf(aRng)];
      cell.Data = std::make_unique<TRVDocument>();
      cell.Data->Items.push_back(TRVItem::MakeText(std::u16string(w.begin(), w.end()), 0, 0, true));
    }
    doc.Items.push_back(std::move(table));
  }
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t notes = 10000, bodySize = 1024;
  int reps = 5;
  bool each = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto num = [&]() -> int64_t {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_search: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return std::strtoll(argv[++i], nullptr, 10);
    };
    if (a == "--notes") notes = num();
    else if (a == "--body") bodySize = num();
    else if (a == "--reps") reps = int(num());
    else if (a == "--each") each = true;
    else if (a == "--quick") {
      notes = 1000;
      reps = 3;
    } else {
      std::fprintf(stderr, "bench_search: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (notes < 1 || bodySize < 1 || reps < 1) {
    std::fprintf(stderr, "bench_search: sizes must be positive\n");
    return 2;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench_search_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl;

  const std::vector<std::string> words = Vocabulary(3000);
  std::vector<double> weights;
  for (size_t r = 0; r < words.size(); ++r) weights.push_back(1.0 / double(r + 1));
  std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
  // 20 texts from the most frequent word to ones no note holds: whole
  // words of falling frequency, pieces of words, two words in a row.
  std::vector<std::string> texts;
  for (size_t rank : {0, 1, 3, 8, 20, 50, 120, 300, 700, 1500, 2500, 2999}) texts.push_back(words[rank]);
  texts.push_back(words[2].substr(1, 3));
  texts.push_back(words[40].substr(1));
  texts.push_back(words[0] + " " + words[1]);
  texts.push_back(words[5] + " " + words[9]);
  texts.push_back("KA" + words[10]);
  texts.push_back("qqq");
  texts.push_back("zzzyx");
  texts.push_back(words[4].substr(0, 3));

  std::printf("building %lld notes of %lld bytes of text...\n", (long long)notes, (long long)bodySize);
  const std::string ours = dir + "/bench.qbk", lite = dir + "/bench.sqlite";
  std::vector<std::u16string> plain;
  {
    TQBNotesFile f("bench_search_build");
    f.New(ours);
    TQDBTable& t = f.InfoTreeTable();
    std::mt19937 rng(11);
    // One transaction: the file is written once, not once per note.
    f.Database1().StartTransaction();
    for (int64_t i = 0; i < notes; ++i) {
      TRVDocument doc = NoteDocument(rng, words, zipf, size_t(bodySize), i % 5 == 0);
      plain.push_back(RVGetPlainText(doc));
      std::string body = RVFSave(doc);
      t.Append();
      t.FieldByName("ParentID").SetAsLargeInt(1);
      t.FieldByName("Name").SetAsString("note " + std::to_string(i));
      {
        auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
        s->Write(body.data(), int64_t(body.size()));
      }
      t.Post();
    }
    f.Database1().Commit();
    f.Close();
  }
  // SQLite keeps the same texts; rowid i + 2 is the note's ID (item 1 is
  // the file's first item, which has no body).
  sqlite3* db = nullptr;
  Check(sqlite3_open(lite.c_str(), &db), db, "open");
  double buildLite = Seconds([&] {
    Check(sqlite3_exec(db, "CREATE VIRTUAL TABLE notes USING fts5(body, tokenize='trigram'); BEGIN", nullptr,
                       nullptr, nullptr),
          db, "create");
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO notes (rowid, body) VALUES (?, ?)", -1, &ins, nullptr), db, "prepare");
    for (size_t i = 0; i < plain.size(); ++i) {
      std::string utf8 = QDBWideToUtf8(plain[i]);
      sqlite3_bind_int64(ins, 1, int64_t(i) + 2);
      sqlite3_bind_text(ins, 2, utf8.c_str(), int(utf8.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(ins), db, "insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  });
  sqlite3_stmt* match = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT rowid FROM notes WHERE notes MATCH ? ORDER BY rowid", -1, &match, nullptr), db,
        "prepare");
  auto liteFind = [&](const std::string& aText) {
    std::vector<int64_t> ids;
    // A phrase in double quotes: the trigram tokenizer matches it as a
    // substring.
    std::string phrase = "\"" + aText + "\"";
    sqlite3_bind_text(match, 1, phrase.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(match) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(match, 0));
    Check(sqlite3_reset(match), db, "match");
    return ids;
  };

  TQBNotesFile f("bench_search");
  f.Open(ours);
  TQBSearch search(f);
  double buildOurs = Seconds([&] { search.Index().Build(); });

  // Both sides must find the same notes.
  size_t totalHits = 0;
  for (const std::string& text : texts) {
    std::vector<int64_t> mine;
    for (const auto& h : search.FindText(QDBUtf8ToWide(text)).Hits) mine.push_back(h.ID);
    std::vector<int64_t> theirs = liteFind(text);
    if (mine != theirs) {
      std::fprintf(stderr, "bench_search: '%s': %zu hits, SQLite %zu\n", text.c_str(), mine.size(), theirs.size());
      return 1;
    }
    totalHits += mine.size();
  }

  if (each)
    for (const std::string& text : texts) {
      double a = Seconds([&] { search.FindText(QDBUtf8ToWide(text)); });
      double b = Seconds([&] { liteFind(text); });
      std::printf("  %-16s %zu hits: ours %.3f ms, SQLite %.3f ms\n", text.c_str(), liteFind(text).size(), a * 1e3,
                  b * 1e3);
    }
  std::vector<double> queryOurs, queryLite;
  size_t sink = 0;
  for (int r = 0; r < reps; ++r) {
    queryOurs.push_back(Seconds([&] {
      for (const std::string& text : texts) sink += search.FindText(QDBUtf8ToWide(text)).Hits.size();
    }));
    queryLite.push_back(Seconds([&] {
      for (const std::string& text : texts) sink += liteFind(text).size();
    }));
  }
  sqlite3_finalize(match);
  sqlite3_close(db);
  f.Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  const double ours20 = Median(queryOurs), lite20 = Median(queryLite);
  std::printf("notes %lld, %zu texts, %zu hits in all (%zu counted)\n", (long long)notes, texts.size(), totalHits,
              sink);
  std::printf("index build: ours %.3f s (reading every note), SQLite FTS5 trigram %.3f s\n", buildOurs, buildLite);
  std::printf("20 searches: ours %.3f ms, SQLite FTS5 trigram %.3f ms\n", ours20 * 1e3, lite20 * 1e3);
  std::printf("goal fulltext_vs_sqlite_fts5=%.3f target<=1.0\n", ours20 / lite20);
  return 0;
}
