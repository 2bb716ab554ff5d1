/*
 * Runs SQL statements and dot-commands against one database and writes their outcome. RunStream
 * reads lines, gives those that start with "." between statements to DotCommand, and feeds the
 * others to a script reader whose finished statements go to RunStatement. Results and statement
 * errors leave through FWriter, dot-command errors through DotError; both kinds of error set
 * FFailed. The .read command calls RunStream again, so nested files share the statement number,
 * the output mode, the failure flag and FQuit, which ends every open stream.
 */
#include "QDBSQLShell.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBLocalCursor.h"
#include "QDBMain.h"
#include "QDBPlatform.h"
#include "QDBQuery.h"
#include "QDBRelationalAlgebra.h"
#include "QDBSQLSelect.h"
#include "QDBSchemaText.h"
#include "QDBTypes.h"

namespace {

// A query that can describe the operator tree of its prepared statement:
// building the tree opens the tables it reads, through the database the
// query holds for the while.
class TExplainQuery : public TQDBQuery {
public:
  // The hold is given back on both ways out. The plan is a plain string, so it stays usable after
  // the release.
  std::string Plan(TQDBSQLUnion& aStatement) {
    HoldDatabase();
    try {
      std::string plan = QDBDescribeQueryPlan(aStatement);
      ReleaseDatabase();
      return plan;
    } catch (...) {
      ReleaseDatabase();
      throw;
    }
  }
};

// .read may nest, but not without end (a file that reads itself).
constexpr int32_t kMaxReadDepth = 16;

// The line and column of byte aOffset of a statement that begins at
// aLine/aColumn, counted as the script reader counts.
void PositionOf(const TQDBSQLScriptStatement& aStatement, size_t aOffset, int32_t& aLine, int32_t& aColumn) {
  aLine = aStatement.Line;
  aColumn = aStatement.Column;
  for (size_t i = 0; i < aOffset && i < aStatement.Text.size(); ++i) {
    const auto b = static_cast<unsigned char>(aStatement.Text[i]);
    if (b == '\n') {
      ++aLine;
      aColumn = 1;
    } else if (b != '\r' && (b & 0xC0) != 0x80) {
      aColumn += (b & 0xF8) == 0xF0 ? 2 : 1;
    }
  }
}

std::string PositionText(int32_t aLine, int32_t aColumn) {
  return "line " + std::to_string(aLine) + ", column " + std::to_string(aColumn);
}

// The last "line L, column C" of a message, or empty.
std::string MessagePosition(const std::string& aMessage) {
  // Only the last "line " is tried; if no full position follows it, the answer is empty even when
  // an earlier one would match.
  const size_t at = aMessage.rfind("line ");
  if (at == std::string::npos) return {};
  size_t p = at + 5;
  auto digits = [&] {
    const size_t b = p;
    while (p < aMessage.size() && aMessage[p] >= '0' && aMessage[p] <= '9') ++p;
    return p > b;
  };
  if (!digits() || aMessage.compare(p, 9, ", column ") != 0) return {};
  p += 9;
  if (!digits()) return {};
  return aMessage.substr(at, p - at);
}

std::string Trim(const std::string& aText) {
  const size_t b = aText.find_first_not_of(" \t\r\n");
  // Text of blanks only ends here, so both positions used below exist.
  if (b == std::string::npos) return {};
  const size_t e = aText.find_last_not_of(" \t\r\n");
  return aText.substr(b, e - b + 1);
}

// Leaves aValue untouched when it answers false, so callers read it only after true. Mixed case
// such as "On" is not accepted.
bool OnOff(const std::string& aText, bool& aValue) {
  if (aText == "on" || aText == "ON" || aText == "1" || aText == "yes") aValue = true;
  else if (aText == "off" || aText == "OFF" || aText == "0" || aText == "no") aValue = false;
  else return false;
  return true;
}

const char* kHelp =
    ".connections        Number of connections to the file (of every process)\n"
    ".headers on|off     Column names above results (table and csv)\n"
    ".help               This list\n"
    ".mode table|csv|json\n"
    "                    How results are written\n"
    ".quit               Leave the shell (also .exit)\n"
    ".read FILE          Run the statements of FILE\n"
    ".schema [TABLE]     Fields, indexes and constraints of a table (or all)\n"
    ".tables             Names of the tables\n"
    ".timer on|off       Time each statement\n"
    "Statements end at ';' and may span lines.\n";

}  // namespace

TQDBSQLShell::TQDBSQLShell(TQDBDatabase& aDatabase, std::ostream& aOut, std::ostream& aErr)
    : FDatabase(aDatabase), FOut(aOut), FErr(aErr) {
  // Creates the writer, which SetHeaders and Fail use without testing for null.
  SetMode(omTable);
}

TQDBSQLShell::~TQDBSQLShell() = default;

void TQDBSQLShell::SetMode(TQDBSQLOutputMode aMode) {
  FMode = aMode;
  FWriter = QDBNewSQLResultWriter(aMode, FOut, FErr);
  // The new writer starts with its own default for headers, so the shell's setting is carried over
  // and .headers off outlives a .mode.
  FWriter->Headers = FHeaders;
}

void TQDBSQLShell::SetHeaders(bool aOn) {
  FHeaders = aOn;
  FWriter->Headers = aOn;
}

// Reports under the current FNumber, so RunStatement must have counted the statement first.
void TQDBSQLShell::Fail(int32_t aCode, const std::string& aMessage, const std::string& aPosition) {
  FFailed = true;
  FWriter->Error(FNumber, aCode, aMessage, aPosition);
}

bool TQDBSQLShell::RunStatement(const TQDBSQLScriptStatement& aStatement) {
  // Counted before anything can fail, so a refused or failed statement uses up its number too.
  ++FNumber;
  const auto started = std::chrono::steady_clock::now();
  // Bytes that are not UTF-8 would reach the engine as U+FFFD and could be
  // stored so; the statement is refused instead.
  if (const size_t bad = QDBFindInvalidUtf8(aStatement.Text); bad != std::string::npos) {
    int32_t line, column;
    PositionOf(aStatement, bad, line, column);
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(aStatement.Text[bad]));
    Fail(0, std::string("Invalid UTF-8 byte ") + byte + " at " + PositionText(line, column),
         PositionText(line, column));
    // Leaves before the timer, so a refused statement prints no run time.
    return false;
  }
  bool ok = true;
  try {
    TExplainQuery query;
    query.ParamCheck = false;
    query.SetDatabaseName(FDatabase.DatabaseName());
    query.SetSQLText(aStatement.Text);
    query.Prepare();
    // The last command in the prepared text decides which branch below is taken.
    const TQDBSQLCommand* last = query.Statement(query.StatementCount() - 1);
    // A query (a SELECT or a set operation of them) gives rows unless it
    // goes INTO a table.
    auto* select = const_cast<TQDBSQLUnion*>(dynamic_cast<const TQDBSQLUnion*>(last));
    // The cast gives null for anything that is not a query, and a query with INTO counts as a
    // statement without rows.
    const bool rowsResult = select && !(select->RootNode() && select->RootNode()->HasInto());
    if (rowsResult && Explain) {
      // The operator tree as rows of one column, one operator per row.
      const std::string plan = query.Plan(*select);
      FWriter->BeginRows(FNumber, {"plan"}, {"VARCHAR"});
      std::istringstream lines(plan);
      for (std::string l; std::getline(lines, l);) {
        TQDBDumpCell cell;
        cell.Kind = TQDBDumpCell::ckText;
        cell.Value = QDBAnsiToUtf8(l);
        FWriter->Row({cell});
      }
      FWriter->EndRows();
    } else if (Explain) {
      // Nothing is changed while queries are only being described.
      FOut << std::flush;
      // The statement has been prepared by now, so errors found in preparing it are still
      // reported. It keeps its number and does not count as failed. Results are flushed first to
      // keep the order when both streams go to one screen.
      FErr << "statement " << FNumber << " not run: --explain describes queries only\n" << std::flush;
    } else if (rowsResult) {
      query.Open();
      std::vector<std::string> columns, types;
      for (int32_t i = 0; i < query.FieldCount(); ++i) {
        TQDBField& f = query.Fields(i);
        columns.push_back(QDBAnsiToUtf8(f.FieldName()));
        types.push_back(QDBAdvancedFieldTypeToSQLName(f.EngineType()));
      }
      // Every row is read before anything is written, so that a failure
      // while reading gives an error instead of half a result.
      std::vector<std::vector<TQDBDumpCell>> rows;
      // The whole result is held in memory until the last row has been read.
      for (query.First(); !query.Eof(); query.Next()) {
        std::vector<TQDBDumpCell> row;
        for (int32_t i = 0; i < query.FieldCount(); ++i) {
          TQDBField& f = query.Fields(i);
          row.push_back(QDBSQLValueCell(f.Value(), f.EngineType()));
        }
        rows.push_back(std::move(row));
      }
      query.Close();
      FWriter->BeginRows(FNumber, columns, types);
      for (const auto& r : rows) FWriter->Row(r);
      FWriter->EndRows();
    } else {
      query.ExecSQL();
      // A negative count is written as 0.
      FWriter->Affected(FNumber, std::max<int64_t>(0, query.RowsAffected()));
    }
  } catch (const EQDBException& e) {
    const std::string m = QDBShiftSQLPositions(e.what(), aStatement.Line, aStatement.Column);
    std::string at = MessagePosition(m);
    Fail(e.NativeError(), m, at.empty() ? PositionText(aStatement.Line, aStatement.Column) : at);
    ok = false;
  } catch (const EQDBEngineError& e) {
    Fail(e.ErrorCode(), e.what(), PositionText(aStatement.Line, aStatement.Column));
    ok = false;
  } catch (const std::exception& e) {
    // Comes last because the first matching handler wins; above the others it would take
    // exceptions derived from std::exception and lose their codes.
    Fail(0, e.what(), PositionText(aStatement.Line, aStatement.Column));
    ok = false;
  }
  if (Timer) {
    // Covers preparing, running and writing, and is printed for statements that failed in the
    // engine as well.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[64];
    std::snprintf(text, sizeof text, "Run Time: %.3f s\n", s);
    // JSON Lines hold results only.
    (FMode == omJSON ? FErr : FOut) << text << std::flush;
  }
  return ok;
}

bool TQDBSQLShell::RunStream(std::istream& aIn, bool aKeepGoing) {
  TQDBSQLScriptReader reader;
  TQDBSQLScriptStatement s;
  bool ok = true;
  std::string line;
  while (!FQuit && std::getline(aIn, line)) {
    // Inside an open statement, quoted text or block comment a line such as ".5" is SQL and goes
    // to the reader.
    if (!reader.Pending() && !line.empty() && line[0] == '.') {
      reader.SkipLine();
      const bool before = FFailed;
      // DotCommand's answer only says whether to go on. The flag is cleared so that a failure of
      // this one command shows, then joined with the earlier value so that Failed() forgets
      // nothing.
      FFailed = false;
      const bool goOn = DotCommand(line);
      const bool failed = FFailed;
      FFailed = before || failed;
      if (failed) {
        ok = false;
        if (!aKeepGoing) return false;
      }
      if (!goOn) break;
      continue;
    }
    reader.Feed(line);
    // getline removes the line feed, which the reader needs to end a "--" comment and to count
    // lines. At end of file the last line had none, so none is added.
    if (!aIn.eof()) reader.Feed("\n");
    while (reader.Next(s)) {
      if (!RunStatement(s)) {
        ok = false;
        // Stops at once: statements still in the reader and the lines after them are not run.
        if (!aKeepGoing) return false;
      }
    }
  }
  // Runs a last statement that has no ";", unless the shell is quitting.
  while (!FQuit && reader.Finish(s)) {
    if (!RunStatement(s)) {
      ok = false;
      if (!aKeepGoing) return false;
    }
  }
  return ok;
}

void TQDBSQLShell::DotError(const std::string& aMessage) {
  // RunStream learns of the failure through this flag. The message bypasses FWriter, so it is
  // plain text on the error stream in JSON mode too.
  FFailed = true;
  FOut << std::flush;
  FErr << "Error: " << aMessage << "\n" << std::flush;
}

bool TQDBSQLShell::DotCommand(const std::string& aLine) {
  std::istringstream words(aLine);
  std::string command;
  words >> command;
  std::string rest;
  std::getline(words, rest);
  // The text after the command is kept whole for .read, so ".read my file.sql" opens "my
  // file.sql"; the other commands use the separate words in args.
  rest = Trim(rest);
  std::vector<std::string> args;
  {
    std::istringstream a(rest);
    std::string w;
    while (a >> w) args.push_back(w);
  }
  try {
    if (command == ".quit" || command == ".exit") {
      // RunStream tests FQuit as well as the answer, so a .quit inside a file run by .read also
      // ends the streams around it.
      FQuit = true;
      return false;
    }
    if (command == ".help") {
      FOut << kHelp << std::flush;
    } else if (command == ".connections") {
      // The comma form reports the error and answers true, meaning the shell goes on.
      if (!args.empty()) return DotError("usage: .connections"), true;
      FOut << "connections: " << FDatabase.GetDBFileConnectionsCount() << "\n" << std::flush;
    } else if (command == ".tables") {
      if (!args.empty()) return DotError("usage: .tables"), true;
      ShowTables();
    } else if (command == ".schema") {
      if (args.size() > 1) return DotError("usage: .schema [TABLE]"), true;
      ShowSchema(args.empty() ? std::string() : args[0]);
    } else if (command == ".read") {
      if (rest.empty()) return DotError("usage: .read FILE"), true;
      // The depth is 0 outside any .read, so sixteen files can be open inside one another and a
      // seventeenth is refused.
      if (FReadDepth >= kMaxReadDepth) return DotError(".read nested too deeply"), true;
      // Binary mode hands over the bytes as stored; a CR left at the end of a line is a blank to
      // the reader and to the word splitting above.
      std::ifstream in(rest, std::ios::binary);
      if (!in) return DotError("cannot open '" + rest + "'"), true;
      ++FReadDepth;
      // A failed statement does not stop the file. The failure is passed on through FFailed, so
      // the outer stream counts the .read itself as failed and stops there unless it keeps going.
      const bool ok = RunStream(in, true);
      --FReadDepth;
      if (!ok) FFailed = true;
      return !FQuit;
    } else if (command == ".mode") {
      TQDBSQLOutputMode mode;
      // mode is set only by a successful parse; without an argument it is never read and the
      // current mode is shown.
      if (args.size() > 1 || (args.size() == 1 && !QDBParseSQLOutputMode(args[0], mode)))
        return DotError("usage: .mode table|csv|json"), true;
      if (args.empty())
        FOut << "current output mode: " << QDBSQLOutputModeName(FMode) << "\n" << std::flush;
      else
        SetMode(mode);
    } else if (command == ".headers") {
      bool on;
      if (args.size() != 1 || !OnOff(args[0], on)) return DotError("usage: .headers on|off"), true;
      SetHeaders(on);
    } else if (command == ".timer") {
      bool on;
      if (args.size() != 1 || !OnOff(args[0], on)) return DotError("usage: .timer on|off"), true;
      Timer = on;
    } else {
      DotError("unknown command '" + command + "' (see .help)");
    }
  } catch (const std::exception& e) {
    // Exceptions from the database calls above become ordinary command errors, so the shell
    // carries on with the next line.
    DotError(e.what());
  }
  return true;
}

void TQDBSQLShell::ShowTables() {
  std::vector<std::string> names;
  FDatabase.GetTablesList(names);
  // Folds ASCII letters only, so "apple" sorts before "Zebra", which plain byte order would
  // reverse. Names are compared before they are converted to UTF-8.
  auto upper = [](std::string t) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return t;
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  for (const std::string& n : names) FOut << QDBAnsiToUtf8(n) << "\n";
  FOut << std::flush;
}

void TQDBSQLShell::ShowSchema(const std::string& aTable) {
  std::vector<std::string> names;
  if (aTable.empty())
    FDatabase.GetTablesList(names);
  else
    names.push_back(QDBUtf8ToAnsi(aTable));
  // The text is collected first and written at the end, so an exception at a later table leaves no
  // partial schema in the output.
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The handle is needed below, so a closed database is opened first.
    if (!FDatabase.Connected()) FDatabase.Open();
    // A read-only cursor keeps the table's definitions loaded while they
    // are written out.
    TQDBLocalCursor cursor(FDatabase.Handle(), names[i]);
    cursor.OpenTable(false, true);
    // Declared after the cursor and therefore released before it, so the cursor outlasts every use
    // of data.
    std::shared_ptr<TQDBDiskTableData> data =
        TQDBTableDataRegistry::Instance().Acquire(FDatabase.Handle()->DatabaseData(), names[i]);
    // A line break goes in front of every table but the first.
    out += (i ? "\n" : "") + QDBTableSchemaText(*data);
  }
  FOut << out << std::flush;
}
