// The statement parser against SQLite on SQLite's own sqllogictest corpus:
// every statement of the corpus that the engine's dialect accepts is
// described, the description must parse back to itself, and SQLite must
// give the same answer for the description as for the original text. Two
// SQLite databases run side by side: one is fed the original statements,
// the other the descriptions, so a description that changes what an
// INSERT, UPDATE or query does shows up as a difference in the rows.
//
// The corpus is read from $QB_SQLLOGICTEST (default
// /work/shared/sqllogictest/test); the test is skipped where it is absent.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBSQLProcessor.h"

namespace {

struct TRecord {
  bool Query = false;
  std::string SQL;
  int Line = 0;
};

std::vector<TRecord> ReadRecords(const std::filesystem::path& aFile) {
  std::ifstream in(aFile);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<TRecord> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    bool statement = l.rfind("statement", 0) == 0, query = l.rfind("query", 0) == 0;
    if (!statement && !query) continue;
    TRecord r;
    r.Query = query;
    r.Line = int(i + 1);
    size_t j = i + 1;
    for (; j < lines.size() && !lines[j].empty() && lines[j] != "----"; ++j)
      r.SQL += (r.SQL.empty() ? "" : "\n") + lines[j];
    out.push_back(r);
    i = j;
  }
  return out;
}

// The rows of a query, one text per row in the order SQLite gives them, or
// "error".
std::string Rows(sqlite3* aDb, const std::string& aSQL) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(aDb, aSQL.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "error";
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* t = sqlite3_column_text(stmt, c);
      row += (t ? reinterpret_cast<const char*>(t) : "NULL") + std::string("|");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return "error";
  // Rows keep their order: ORDER BY must survive the description.
  std::string out = std::to_string(rows.size()) + " rows\n";
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

bool Exec(sqlite3* aDb, const std::string& aSQL) {
  return sqlite3_exec(aDb, aSQL.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The descriptions of a script's statements; false when the dialect
// refuses any of them.
bool DescribeScript(const std::string& aSQL, std::vector<std::string>& aOut) {
  TQDBSQLProcessor p;
  p.PrepareStatement(QDBUtf8ToWide(aSQL));
  try {
    aOut = p.DescribeScript();
    return true;
  } catch (const EQDBException&) {
    return false;
  }
}

}  // namespace

TEST(SQLParserCorpus, DescriptionsMeanTheSameToSQLite) {
  const char* env = std::getenv("QB_SQLLOGICTEST");
  std::filesystem::path root = env ? env : "/work/shared/sqllogictest/test";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no sqllogictest corpus at " << root;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().extension() == ".test") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  bool comparedAQuery = false;

  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    sqlite3* original = nullptr;
    sqlite3* described = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &original), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(":memory:", &described), SQLITE_OK);
    for (const TRecord& r : ReadRecords(file)) {
      SCOPED_TRACE("line " + std::to_string(r.Line) + ": " + r.SQL);
      std::vector<std::string> descriptions;
      // Double quotes name columns in SQLite and quote text here.
      bool parsed = r.SQL.find('"') == std::string::npos && DescribeScript(r.SQL, descriptions);
      std::string text = r.SQL;
      if (parsed) {
        text.clear();
        for (const std::string& d : descriptions) {
          std::vector<std::string> again;
          ASSERT_TRUE(DescribeScript(d, again)) << d;
          EXPECT_EQ(again, std::vector<std::string>{d});
          text += d + ";\n";
        }
      }
      if (r.Query) {
        std::string expected = Rows(original, r.SQL);
        std::string got = Rows(described, parsed ? descriptions.at(0) : r.SQL);
        EXPECT_EQ(got, expected) << (parsed ? descriptions.at(0) : r.SQL);
        comparedAQuery = comparedAQuery || (parsed && expected != "error");
      } else {
        bool a = Exec(original, r.SQL);
        bool b = Exec(described, text);
        EXPECT_EQ(b, a) << text;
      }
    }
    sqlite3_close(original);
    sqlite3_close(described);
  }
  EXPECT_TRUE(comparedAQuery) << "no query of the corpus was read by the parser";
}
