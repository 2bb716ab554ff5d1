// qdb sql: JSON values read back by a real JSON parser, the batch modes
// through files and standard input with their exit statuses, errors with
// their script positions, dot-commands, and the interactive shell through
// a pseudo-terminal (history, continuation prompt, .tables).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../QDBSQLOutput.h"
#include "QDBDateFormat.h"
#include "QDBMain.h"
#include "QDBTable.h"

namespace {

std::string ReadFile(const std::string& aName) {
  std::ifstream f(aName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& aName, const std::string& aBytes) {
  std::ofstream(aName, std::ios::binary | std::ios::trunc) << aBytes;
}
std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> out;
  std::istringstream in(aText);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
size_t Count(const std::string& aText, const std::string& aWhat) {
  size_t n = 0;
  for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) ++n;
  return n;
}

class SQLShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdbsql_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    FFile = FDir + "/s.qdb";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  struct TResult {
    int Status = -1;
    std::string Out, Err;
  };
  // Runs qdb with the arguments and aInput on standard input.
  TResult Run(const std::vector<std::string>& aArgs, const std::string& aInput = {}) {
    const std::string in = FDir + "/stdin", out = FDir + "/stdout", err = FDir + "/stderr";
    WriteFile(in, aInput);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(30);  // a hanging shell is killed and fails the test
      const int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(i, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<std::string> args = aArgs;
      std::vector<char*> argv{const_cast<char*>(QDB_PROGRAM)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QDB_PROGRAM, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    TResult r;
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = ReadFile(out);
    r.Err = ReadFile(err);
    return r;
  }

  // A file with two tables made through table datasets.
  void MakeTables() {
    TQDBDatabase db;
    db.SetDatabaseName("sqlshelltest");
    db.SetDatabaseFileName(FFile);
    db.CreateDatabase();
    db.Open();
    TQDBTable t;
    t.SetDatabaseName("sqlshelltest");
    t.SetTableName("Notes");
    t.AdvFieldDefs.Add("ID", aftAutoIncLargeint);
    t.AdvFieldDefs.Add("Name", aftWideString, 100, true);
    t.AdvIndexDefs.Add("ByID", "ID", ixPrimary);
    t.CreateTable();
    t.SetTableName("attachments");
    t.AdvFieldDefs.Clear();
    t.AdvIndexDefs.Clear();
    t.AdvFieldDefs.Add("Data", aftBlob);
    t.CreateTable();
  }

  // Each line of JSON Lines output parsed by Python's json module and
  // written back as "statement|kind|detail": the test reads what a real
  // parser made of the output, not the text itself.
  std::vector<std::string> ParseJsonLines(const std::string& aOutput) {
    const std::string data = FDir + "/lines.json", script = FDir + "/parse.py", parsed = FDir + "/parsed";
    WriteFile(data, aOutput);
    WriteFile(script,
              "import json, sys\n"
              "for line in open(sys.argv[1], encoding='utf-8'):\n"
              "    o = json.loads(line)\n"
              "    if 'error' in o:\n"
              "        print('%d|error|%d|%s' % (o['statement'], o['error']['code'], o['error']['message']))\n"
              "    elif 'rows_affected' in o:\n"
              "        print('%d|rows_affected|%d' % (o['statement'], o['rows_affected']))\n"
              "    else:\n"
              "        print('%d|rows|%r|%r|%r' % (o['statement'], o['columns'], o['types'], o['rows']))\n");
    const std::string cmd = "python3 " + script + " " + data + " > " + parsed + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(parsed);
    return Lines(ReadFile(parsed));
  }

  std::string FDir, FFile;
};

int32_t Day(int32_t aYear, int aMonth, int aDay) {
  int32_t d = 0;
  EXPECT_TRUE(QDBEncodeDayNumber(aYear, aMonth, aDay, d));
  return d;
}

TEST_F(SQLShellTest, JsonValuesOfEveryTypeReadBackThroughAJsonParser) {
  struct TCase {
    TQDBVariant Value;
    const char* Column;
    const char* Parsed;  // Python's repr of what the parser read
  };
  auto make = [](auto aSet) {
    TQDBVariant v;
    aSet(v);
    return v;
  };
  const double tenth = 0.1, big = 1e300, third = 1.0 / 3.0;
  const std::vector<TCase> cases = {
      {make([](TQDBVariant& v) { v.SetAsInt64(std::numeric_limits<int64_t>::min()); }), "LARGEINT",
       "-9223372036854775808"},
      {make([](TQDBVariant& v) { v.SetAsInteger(42); }), "INTEGER", "42"},
      {make([&](TQDBVariant& v) { v.SetAsDouble(tenth); }), "FLOAT", "0.1"},
      {make([&](TQDBVariant& v) { v.SetAsDouble(third); }), "FLOAT", "0.3333333333333333"},
      {make([&](TQDBVariant& v) { v.SetAsDouble(big); }), "FLOAT", "1e+300"},
      {make([](TQDBVariant& v) { v.SetAsDouble(3.0); }), "FLOAT", "3.0"},
      {make([](TQDBVariant& v) { v.SetAsDouble(-0.0); }), "FLOAT", "-0.0"},
      {make([](TQDBVariant& v) { v.SetAsDouble(std::nan("")); }), "FLOAT", "'nan'"},
      {make([](TQDBVariant& v) { v.SetAsBoolean(true); }), "BOOLEAN", "True"},
      {make([](TQDBVariant& v) { v.SetAsBoolean(false); }), "BOOLEAN", "False"},
      {make([](TQDBVariant& v) { v.SetAsAnsiString("quote \" back \\ tab \t nl \n \x01 caf\xE9"); }),
       "VARCHAR", "'quote \" back \\\\ tab \\t nl \\n \\x01 café'"},
      {make([](TQDBVariant& v) { v.SetAsWideString(u"wide \u00e9 \U0001F600"); }), "WIDEVARCHAR",
       "'wide é 😀'"},
      {make([](TQDBVariant& v) { v.SetNull(bftSignedInt32); }), "INTEGER", "None"},
      {make([](TQDBVariant& v) { v.SetAsBytes(std::string("\x00\xff\x10", 3)); }), "BLOB", "{'hex': '00ff10'}"},
      {make([](TQDBVariant& v) {
         v.SetNull(bftVarBytes);
         v.SetAsBytes("\xAB");
       }),
       "VARBYTES", "{'hex': 'ab'}"},
      {make([](TQDBVariant& v) { v.SetAsSingle(0.5f); }), "SINGLE", "0.5"},
      {make([](TQDBVariant& v) { v.SetAsQDBDate(Day(2024, 2, 29)); }), "DATE", "'2024-02-29'"},
      {make([](TQDBVariant& v) { v.SetAsQDBTime(13 * 3600000 + 5 * 60000 + 250); }), "TIME", "'13:05:00.250'"},
      {make([](TQDBVariant& v) { v.SetAsQDBDateTime({Day(1999, 12, 31), 86399999}); }),
       "TIMESTAMP", "'1999-12-31T23:59:59.999'"},
  };
  std::ostringstream out, err;
  auto writer = QDBNewSQLResultWriter(omJSON, out, err);
  std::vector<std::string> columns, types;
  std::vector<TQDBDumpCell> row;
  std::string expected = "[[";
  for (size_t i = 0; i < cases.size(); ++i) {
    columns.push_back("c" + std::to_string(i));
    types.push_back(cases[i].Column);
    row.push_back(QDBSQLValueCell(cases[i].Value));
    expected += (i ? ", " : "") + std::string(cases[i].Parsed);
  }
  expected += "]]";
  writer->BeginRows(1, columns, types);
  writer->Row(row);
  writer->EndRows();
  writer->BeginRows(2, {"empty"}, {"INTEGER"});
  writer->EndRows();
  writer->Affected(3, 7);
  writer->Error(4, 30061, "Unterminated string at line 1, column 8 \"q\"", "line 1, column 8");
  EXPECT_TRUE(err.str().empty());
  const auto parsed = ParseJsonLines(out.str());
  ASSERT_EQ(parsed.size(), 4u) << out.str();
  std::string columnsRepr = "[", typesRepr = "[";
  for (size_t i = 0; i < cases.size(); ++i) {
    columnsRepr += (i ? ", '" : "'") + columns[i] + "'";
    typesRepr += (i ? ", '" : "'") + types[i] + "'";
  }
  EXPECT_EQ(parsed[0], "1|rows|" + columnsRepr + "]|" + typesRepr + "]|" + expected);
  EXPECT_EQ(parsed[1], "2|rows|['empty']|['INTEGER']|[]");
  EXPECT_EQ(parsed[2], "3|rows_affected|7");
  EXPECT_EQ(parsed[3], "4|error|30061|Unterminated string at line 1, column 8 \"q\"");
}

TEST_F(SQLShellTest, BatchRunsStopAtTheFirstFailureUnlessToldToGoOn) {
  MakeTables();
  const std::string script = "SELEC 1;\n\n   SELECT FROM;\nSELECT 'open";
  WriteFile(FDir + "/script.sql", script);
  struct TCase {
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    std::vector<std::string> Lines;  // as the JSON parser read them
  };
  const std::string syntax1 =
      "1|error|30154|SQL token expected, but 'SELEC' found at line 1, column 1 - Native error: 30154";
  const std::vector<TCase> cases = {
      {{"--json"}, script, 1, {syntax1}},
      {{"--json", "--keep-going"}, script, 1, {}},
      {{"--json", "--file", FDir + "/script.sql"}, "", 1, {syntax1}},
      {{"--json", "-c", "SELEC 1", "-c", "SELEC 2", "--keep-going"}, "", 1, {}},
      {{"--json"}, "", 0, {}},
      {{"--json"}, "  -- nothing but a comment;\n;;", 0, {}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args{"sql", FFile};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TResult r = Run(args, c.Input);
    SCOPED_TRACE(r.Out + r.Err);
    EXPECT_EQ(r.Status, c.Status);
    const auto parsed = r.Out.empty() ? std::vector<std::string>{} : ParseJsonLines(r.Out);
    if (!c.Lines.empty()) {
      EXPECT_EQ(parsed, c.Lines);
    }
    if (std::find(c.Args.begin(), c.Args.end(), "--keep-going") != c.Args.end()) {
      // Every statement has its line, numbered in order.
      ASSERT_GE(parsed.size(), 2u);
      for (size_t i = 0; i < parsed.size(); ++i)
        EXPECT_EQ(parsed[i].substr(0, parsed[i].find('|')), std::to_string(i + 1));
    }
  }
  // With --keep-going the positions are those of the whole script, and the
  // open quote is the engine's error.
  const TResult all = Run({"sql", FFile, "--json", "--keep-going"}, script);
  const auto parsed = ParseJsonLines(all.Out);
  ASSERT_EQ(parsed.size(), 3u) << all.Out;
  EXPECT_NE(parsed[1].find("at line 3, column "), std::string::npos) << parsed[1];
  EXPECT_EQ(parsed[2].rfind("3|error|30061|Unterminated string at line 4, column 8", 0), 0u) << parsed[2];
}

TEST_F(SQLShellTest, HostileScriptsGiveErrorsNotCrashes) {
  MakeTables();
  struct TCase {
    std::string Script;
    std::string Expected;  // the start of the parsed line; "1|error|" for any engine code
  };
  const std::vector<TCase> cases = {
      {"SELECT 'caf\xE9' FROM Notes;", "1|error|0|Invalid UTF-8 byte 0xE9 at line 1, column 12"},
      {"\n  SELECT \xC3\xA9, \xFF;", "1|error|0|Invalid UTF-8 byte 0xFF at line 2, column 13"},
      {std::string("SELECT \0 FROM Notes;", 20), "1|error|"},
      {"SELECT ((((1);", "1|error|30059|Missing symbol ')'"},
      {"SELECT [x FROM Notes", "1|error|30061|Unterminated string"},
      {"SELECT " + std::string(1 << 20, 'x') + " FROM;", "1|error|"},
      {"SELECT :p FROM Notes;", "1|error|30358|Value for parameter 'p' not found"},
  };
  for (const TCase& c : cases) {
    const TResult r = Run({"sql", FFile, "--json", "--keep-going"}, c.Script);
    EXPECT_EQ(r.Status, 1) << r.Err;
    const auto parsed = ParseJsonLines(r.Out);
    ASSERT_EQ(parsed.size(), 1u) << r.Out;
    EXPECT_EQ(parsed[0].rfind(c.Expected, 0), 0u) << parsed[0];
    // Only text that is not UTF-8 is refused by the shell itself (code 0).
    if (c.Expected == "1|error|") {
      EXPECT_NE(parsed[0].rfind("1|error|0|", 0), 0u) << parsed[0];
    }
  }
}

TEST_F(SQLShellTest, ArgumentsAndFilesAreChecked) {
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char* Err;
  };
  const std::string other = FDir + "/other.qdb";
  const std::vector<TCase> cases = {
      {{"sql"}, 2, "the database file is missing"},
      {{"sql", other, "--bogus"}, 2, "unknown option '--bogus'"},
      {{"sql", other, "--json", "--csv"}, 2, "only one of"},
      {{"sql", other, "-c"}, 2, "needs a value"},
      {{"sql", other, "--force"}, 2, "--force goes with --create"},
      {{"sql", other, "-c", "SELEC 1"}, 1, "does not exist (use --create"},
  };
  for (const TCase& c : cases) {
    const TResult r = Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(other));
  }
  EXPECT_EQ(Run({"sql", other, "--create", "-c", ".tables"}).Status, 0);
  EXPECT_TRUE(std::filesystem::exists(other));
  const TResult again = Run({"sql", other, "--create", "-c", ".tables"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_NE(again.Err.find("already exists (use --force"), std::string::npos) << again.Err;
  EXPECT_EQ(Run({"sql", other, "--create", "--force", "-c", ".tables"}).Status, 0);
}

TEST_F(SQLShellTest, PlainModesWriteErrorsWithCodeAndPosition) {
  MakeTables();
  for (const char* mode : {"--csv", "--table"}) {
    const TResult r = Run({"sql", FFile, mode, "--keep-going"}, ".tables\n\n  SELEC 1;\n.bogus\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "attachments\nNotes\n") << mode;
    EXPECT_NE(r.Err.find("Error 30154 in statement 1 at line 3, column 3: SQL token expected, but 'SELEC' found"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("Error: unknown command '.bogus'"), std::string::npos) << r.Err;
  }
}

TEST_F(SQLShellTest, DotCommandsInScripts) {
  MakeTables();
  WriteFile(FDir + "/inner.sql", ".tables\nSELEC 2;\n");
  const TResult r = Run({"sql", FFile, "--keep-going"},
                        ".schema Notes\n.mode json\nSELEC 1;\n.read " + FDir + "/inner.sql\n.mode\n"
                        ".headers maybe\n.schema Missing\n.quit\nSELEC 3;\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out,
            "table Notes\n"
            "  field ID AUTOINCLARGEINT\n"
            "  field Name WIDESTRING(100)\n"
            "  index ByID PRIMARY UNIQUE (ID)\n"
            "  constraint C_NotNull$Name NOT NULL (Name)\n"
            "  constraint C_PK$ID PRIMARY KEY (ID) INDEX ByID\n"
            "{\"statement\":1,\"error\":{\"code\":30154,\"message\":\"SQL token expected, but 'SELEC' found at line 3, "
            "column 1 - Native error: 30154\"}}\n"
            "attachments\nNotes\n"
            "{\"statement\":2,\"error\":{\"code\":30154,\"message\":\"SQL token expected, but 'SELEC' found at line 2, "
            "column 1 - Native error: 30154\"}}\n"
            "current output mode: json\n")
      << r.Err;
  EXPECT_NE(r.Err.find("usage: .headers on|off"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("Missing"), std::string::npos) << r.Err;
  // Nothing after .quit ran.
  EXPECT_EQ(Count(r.Out, "\"statement\":3"), 0u);
  // Without --keep-going a failed dot-command stops the script too.
  const TResult stop = Run({"sql", FFile}, ".nope\n.tables\n");
  EXPECT_EQ(stop.Status, 1);
  EXPECT_EQ(stop.Out, "");
}

// Real statements through the program: counts, rows of the column types
// SQL can fill, read back by the JSON parser; the same rows as CSV and as
// a grid.
TEST_F(SQLShellTest, StatementsGiveCountsAndRowsInEveryMode) {
  const std::string script =
      "CREATE TABLE v (i INTEGER, l LARGEINT, f FLOAT, s VARCHAR(20), w WIDEVARCHAR(20), b BOOLEAN, d DATE,\n"
      "  t TIME, ts TIMESTAMP, m MEMO, bl BLOB);\n"
      "INSERT INTO v VALUES (1, -9223372036854775807, 0.1, 'it''s \"q\"', 'caf\xC3\xA9 \xE2\x82\xAC', TRUE,\n"
      "  CAST('2024-02-29' AS DATE), CAST('13:05:00' AS TIME), CAST('1999-12-31 23:59:59' AS TIMESTAMP), 'memo', "
      "'raw');\n"
      "INSERT INTO v (i) VALUES (2); INSERT INTO v (i, f) VALUES (3, 2.5);\n"
      "UPDATE v SET f = 3 WHERE i = 1;\n"
      "SELECT * FROM v ORDER BY i;\n"
      "DELETE FROM v WHERE i >= 2;\n"
      "SELECT i AS n FROM v WHERE i > 5;\n";
  const TResult json = Run({"sql", FFile, "--create", "--json"}, script);
  ASSERT_EQ(json.Status, 0) << json.Out << json.Err;
  const std::vector<std::string> expected = {
      "1|rows_affected|0",
      "2|rows_affected|1",
      "3|rows_affected|1",
      "4|rows_affected|1",
      "5|rows_affected|1",
      "6|rows|['i', 'l', 'f', 's', 'w', 'b', 'd', 't', 'ts', 'm', 'bl']|"
      "['INTEGER', 'LARGEINT', 'FLOAT', 'STRING', 'WIDESTRING', 'LOGICAL', 'DATE', 'TIME', 'TIMESTAMP', 'MEMO', "
      "'BLOB']|"
      "[[1, -9223372036854775807, 3.0, 'it\\'s \"q\"', 'café €', True, '2024-02-29', '13:05:00.000', "
      "'1999-12-31T23:59:59.000', 'memo', {'hex': '726177'}], "
      "[2, None, None, None, None, None, None, None, None, None, None], "
      "[3, None, 2.5, None, None, None, None, None, None, None, None]]",
      "7|rows_affected|2",
      "8|rows|['n']|['INTEGER']|[]",
  };
  EXPECT_EQ(ParseJsonLines(json.Out), expected) << json.Out;

  const std::string select = "SELECT i, s, f, b, bl FROM v ORDER BY i";
  const TResult csv = Run({"sql", FFile, "--csv", "-c", select});
  EXPECT_EQ(csv.Status, 0) << csv.Err;
  EXPECT_EQ(csv.Out, "i,s,f,b,bl\n1,\"it's \"\"q\"\"\",3,true,726177\n");
  const TResult table = Run({"sql", FFile, "-c", select, "-c", "INSERT INTO v (i) VALUES (NULL)"});
  EXPECT_EQ(table.Status, 0) << table.Err;
  EXPECT_EQ(table.Out,
            "+---+----------+---+------+-----------+\n"
            "| i | s        | f | b    | bl        |\n"
            "+---+----------+---+------+-----------+\n"
            "| 1 | it's \"q\" | 3 | TRUE | X'726177' |\n"
            "+---+----------+---+------+-----------+\n"
            "(1 row)\n"
            "(1 row affected)\n");
}

TEST_F(SQLShellTest, ExplainShowsTheOperatorTreeAndRunsNothing) {
  ASSERT_EQ(Run({"sql", FFile, "--create", "-c",
                 "CREATE TABLE t (a INTEGER, b VARCHAR(5)); CREATE INDEX ta ON t (a); INSERT INTO t VALUES (1, 'x')"})
                .Status,
            0);
  const TResult r = Run({"sql", FFile, "--explain", "--csv", "-c",
                         "SELECT b FROM t WHERE a = 1; INSERT INTO t VALUES (2, 'y'); SELECT b FROM t ORDER BY b"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  const auto lines = Lines(r.Out);
  ASSERT_GE(lines.size(), 3u) << r.Out;
  EXPECT_EQ(lines[0], "plan");
  EXPECT_NE(r.Out.find("index scan on ta"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Sort by b"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("statement 2 not run: --explain describes queries only"), std::string::npos) << r.Err;
  // The INSERT did not run.
  const TResult count = Run({"sql", FFile, "--csv", "-c", "SELECT a FROM t"});
  EXPECT_EQ(count.Out, "a\n1\n") << count.Err;
}

// The interactive shell on a pseudo-terminal: what is typed, the prompts
// it answers with, and the history it keeps.
class TTerminal {
public:
  TTerminal(const std::vector<std::string>& aArgs, const std::string& aHistory) {
    FPid = forkpty(&FMaster, nullptr, nullptr, nullptr);
    if (FPid == 0) {
      alarm(30);
      setenv("TERM", "xterm", 1);
      setenv("QDB_HISTORY", aHistory.c_str(), 1);
      std::vector<std::string> args = aArgs;
      std::vector<char*> argv{const_cast<char*>(QDB_PROGRAM)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QDB_PROGRAM, argv.data());
      _exit(127);
    }
  }
  ~TTerminal() {
    if (FPid > 0 && !FExited) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0) close(FMaster);
  }
  void Type(const std::string& aKeys) { ASSERT_EQ(write(FMaster, aKeys.data(), aKeys.size()), ssize_t(aKeys.size())); }
  // Reads until the output holds aText aTimes times in all and the line
  // editor has the terminal (canonical mode off): keys typed while the
  // terminal is still in cooked mode are edited by the kernel, not by the
  // shell, and an end of input typed then is lost. False after a few
  // seconds without it.
  bool WaitFor(const std::string& aText, size_t aTimes = 1) {
    if (!ReadUntil(aText, aTimes)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    termios mode{};
    while (tcgetattr(FMaster, &mode) == 0 && (mode.c_lflag & ICANON)) {
      if (std::chrono::steady_clock::now() > end) return false;
      ReadAvailable(10);
    }
    return true;
  }
  void ReadAvailable(int aMilliseconds) {
    pollfd p{FMaster, POLLIN, 0};
    if (poll(&p, 1, aMilliseconds) <= 0) return;
    std::array<char, 4096> buf;
    const ssize_t n = read(FMaster, buf.data(), buf.size());
    if (n > 0) FOutput.append(buf.data(), size_t(n));
  }
  bool ReadUntil(const std::string& aText, size_t aTimes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Count(FOutput, aText) < aTimes) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{FMaster, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      std::array<char, 4096> buf;
      const ssize_t n = read(FMaster, buf.data(), buf.size());
      if (n <= 0) return Count(FOutput, aText) >= aTimes;
      FOutput.append(buf.data(), size_t(n));
    }
    return true;
  }
  int Wait() {
    int status = 0;
    // Drain what is left so that the child is not blocked on a full pty.
    while (true) {
      pollfd p{FMaster, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      std::array<char, 4096> buf;
      const ssize_t n = read(FMaster, buf.data(), buf.size());
      if (n <= 0) break;
      FOutput.append(buf.data(), size_t(n));
    }
    waitpid(FPid, &status, 0);
    FExited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Types aKeys (which must end the session) until the shell has left; the
  // line editor may discard keys that arrive while it sets the terminal up
  // after its prompt, so a lost end of input is typed again. The exit
  // status, or -1.
  int TypeUntilExit(const std::string& aKeys) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // A shell already on its way out may have closed its side.
      if (write(FMaster, aKeys.data(), aKeys.size()) < 0) break;
      for (int i = 0; i < 20; ++i) {
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
          FExited = true;
          return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        pollfd p{FMaster, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
          std::array<char, 4096> buf;
          const ssize_t n = read(FMaster, buf.data(), buf.size());
          if (n > 0) FOutput.append(buf.data(), size_t(n));
        }
      }
    }
    return Wait();
  }
  const std::string& Output() const { return FOutput; }

private:
  int FMaster = -1;
  pid_t FPid = -1;
  bool FExited = false;
  std::string FOutput;
};

TEST_F(SQLShellTest, InteractiveShellOnATerminal) {
  MakeTables();
  const std::string history = FDir + "/history";
  {
    TTerminal t({"sql", FFile}, history);
    ASSERT_TRUE(t.WaitFor("qdb> ")) << t.Output();
    t.Type(".tables\r");
    ASSERT_TRUE(t.WaitFor("attachments")) << t.Output();
    ASSERT_TRUE(t.WaitFor("qdb> ", 2)) << t.Output();
    // A statement over two lines: the second prompt is the continuation;
    // positions count from the statement's first line.
    t.Type("SELEC\r");
    ASSERT_TRUE(t.WaitFor("...> ")) << t.Output();
    t.Type("1;\r");
    ASSERT_TRUE(t.WaitFor("Error 30154 in statement 1 at line 1, column 1")) << t.Output();
    // The error did not end the session; the arrow key brings back the
    // last entry (the whole statement), which runs again as statement 2.
    ASSERT_TRUE(t.WaitFor("qdb> ", 3)) << t.Output();
    t.Type("\x1b[A\r");
    ASSERT_TRUE(t.WaitFor("Error 30154 in statement 2")) << t.Output();
    EXPECT_EQ(t.TypeUntilExit(".quit\r"), 0) << t.Output();
  }
  const std::string kept = ReadFile(history);
  EXPECT_NE(kept.find(".tables"), std::string::npos) << kept;
  EXPECT_NE(kept.find("SELEC"), std::string::npos) << kept;
  {
    // A new session starts with that history: four arrows up go past
    // .quit and the statement (kept twice) back to .tables.
    TTerminal t({"sql", FFile}, history);
    ASSERT_TRUE(t.WaitFor("qdb> ")) << t.Output();
    t.Type("\x1b[A\x1b[A\x1b[A\x1b[A\r");
    ASSERT_TRUE(t.WaitFor("attachments")) << t.Output();
    // End of input (Ctrl-D) leaves too.
    ASSERT_TRUE(t.WaitFor("qdb> ", 2)) << t.Output();
    EXPECT_EQ(t.TypeUntilExit("\x04"), 0) << t.Output();
  }
}

TEST_F(SQLShellTest, PasswordFilesAndFilesSharedBetweenProcesses) {
  WriteFile(FDir + "/pw", "secret\n");
  WriteFile(FDir + "/wrong", "wrong\n");
  ASSERT_EQ(Run({"sql", FFile, "--create", "--password-file", FDir + "/pw", "-c",
                 "CREATE TABLE x (a INTEGER); INSERT INTO x VALUES (7)"})
                .Status,
            0);
  EXPECT_EQ(ReadFile(FFile).find("secret"), std::string::npos);
  const TResult good = Run({"sql", FFile, "--password-file", FDir + "/pw", "--csv", "-c", "SELECT a FROM x"});
  EXPECT_EQ(good.Out, "a\n7\n") << good.Err;
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"sql", FFile, "-c", "SELECT a FROM x"},
        std::vector<std::string>{"sql", FFile, "--password-file", FDir + "/wrong", "-c", "SELECT a FROM x"}}) {
    const TResult r = Run(bad);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("30445"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }

  // An interactive session and a batch run on the same file at once, both
  // multi-user: the session sees the batch run's row.
  TTerminal t({"sql", FFile, "--multi-user", "--password-file", FDir + "/pw"}, FDir + "/history");
  ASSERT_TRUE(t.WaitFor("qdb> ")) << t.Output();
  const TResult other =
      Run({"sql", FFile, "--multi-user", "--password-file", FDir + "/pw", "-c", "INSERT INTO x VALUES (8)"});
  EXPECT_EQ(other.Status, 0) << other.Err;
  t.Type(".mode csv\rSELECT a FROM x ORDER BY a;\r");
  ASSERT_TRUE(t.WaitFor("7\r\n8\r\n")) << t.Output();
  ASSERT_TRUE(t.WaitFor("qdb> ", 2)) << t.Output();
  EXPECT_EQ(t.TypeUntilExit(".quit\r"), 0) << t.Output();
}

TEST_F(SQLShellTest, TwoMultiUserShellsOnOneFile) {
  ASSERT_EQ(Run({"sql", FFile, "--create", "-c", "CREATE TABLE seed (a INTEGER)"}).Status, 0);
  TTerminal a({"sql", FFile, "--multi-user"}, FDir + "/history");
  ASSERT_TRUE(a.WaitFor("qdb> ")) << a.Output();
  // A table one shell makes, and its rows, are the other's at once.
  a.Type("CREATE TABLE notes (id INTEGER, txt VARCHAR(20)); INSERT INTO notes VALUES (1, 'one'); "
         "INSERT INTO notes VALUES (2, 'two');\r");
  ASSERT_TRUE(a.WaitFor("qdb> ", 2)) << a.Output();
  const std::vector<std::string> other{"sql", FFile, "--multi-user", "--csv", "--lock-wait", "400"};
  auto otherRun = [&](const std::string& aSQL) {
    std::vector<std::string> args = other;
    args.push_back("-c");
    args.push_back(aSQL);
    return Run(args);
  };
  TResult r = otherRun("SELECT id, txt FROM notes ORDER BY id");
  EXPECT_EQ(r.Out, "id,txt\n1,one\n2,two\n") << r.Err;
  // Both are present in the file's sessions.
  r = otherRun(".connections");
  EXPECT_EQ(r.Out, "connections: 2\n") << r.Err;

  // A transaction of the first holds the table for writing: the other's
  // write waits (here 400 ms, the engine's own wait being 90 s) and fails
  // with "Table is locked"; it reads the table as last committed.
  a.Type("START TRANSACTION; DELETE FROM notes WHERE id = 1;\r");
  ASSERT_TRUE(a.WaitFor("qdb> ", 3)) << a.Output();
  const auto start = std::chrono::steady_clock::now();
  r = otherRun("DELETE FROM notes WHERE id = 2");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Table is locked - Native error: 20223"), std::string::npos) << r.Err;
  r = otherRun("SELECT id FROM notes ORDER BY id");
  EXPECT_EQ(r.Out, "id\n1\n2\n") << r.Err;
  a.Type("COMMIT;\r");
  ASSERT_TRUE(a.WaitFor("qdb> ", 4)) << a.Output();
  r = otherRun("DELETE FROM notes WHERE id = 2");
  EXPECT_EQ(r.Status, 0) << r.Err;
  a.Type(".mode csv\rSELECT COUNT(*) AS n FROM notes;\r");
  ASSERT_TRUE(a.WaitFor("n\r\n0\r\n")) << a.Output();
  ASSERT_TRUE(a.WaitFor("qdb> ", 6)) << a.Output();
  // And the other way round, into the shell that has the file open all along.
  r = otherRun("CREATE TABLE tags (name VARCHAR(10)); INSERT INTO tags VALUES ('red')");
  EXPECT_EQ(r.Status, 0) << r.Err;
  a.Type("SELECT name FROM tags;\r");
  ASSERT_TRUE(a.WaitFor("name\r\nred\r\n")) << a.Output();
  ASSERT_TRUE(a.WaitFor("qdb> ", 7)) << a.Output();
  EXPECT_EQ(a.TypeUntilExit(".quit\r"), 0) << a.Output();
  r = otherRun(".connections");
  EXPECT_EQ(r.Out, "connections: 1\n") << r.Err;
}

}  // namespace
