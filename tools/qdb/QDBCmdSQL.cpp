// qdb sql FILE: the SQL shell.
//
// On a terminal (and without -c or --file) it is interactive: libedit
// line editing with history kept in $QDB_HISTORY (default ~/.qdb_history),
// the prompt "qdb> " and "...> " while a statement goes on, dot-commands at
// the start of a statement, and errors printed without ending the session.
// Otherwise it runs the statements of every -c text, then of --file, or of
// standard input, and stops at the first failing statement unless
// --keep-going. --lock-wait MS caps every wait for another session's or
// process's locks (the engine's own waits run up to a minute and a half).
// Exit status: 0 when every statement succeeded (and after an
// interactive session), 1 when one failed, 2 for bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <editline/readline.h>

#include "QDBMain.h"
#include "QDBPlatform.h"
#include "QDBSQLShell.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"

namespace {

const char* kUsage =
    "usage: qdb sql FILE [--password-file F] [--create [--force]] [--multi-user] [--lock-wait MS] [-c SQL]...\n"
    "               [--file SCRIPT] [--json|--csv|--table] [--keep-going] [--explain]";

struct TSQLOptions {
  std::string File;
  std::vector<std::string> PasswordArgs;  // for the password helpers
  bool Create = false, Force = false, MultiUser = false, KeepGoing = false, Explain = false;
  // 0: the engine's own lock waits.
  uint32_t LockWaitMS = 0;
  std::vector<std::string> Commands;
  std::string ScriptFile;
  bool HasMode = false;
  TQDBSQLOutputMode Mode = omTable;
};

TSQLOptions ParseOptions(const std::vector<std::string>& aArgs) {
  TSQLOptions o;
  auto value = [&](size_t& i) -> const std::string& {
    if (i + 1 >= aArgs.size()) throw std::invalid_argument("option " + aArgs[i] + " needs a value");
    return aArgs[++i];
  };
  auto mode = [&](TQDBSQLOutputMode aMode) {
    if (o.HasMode && o.Mode != aMode) throw std::invalid_argument("give only one of --json, --csv and --table");
    o.HasMode = true;
    o.Mode = aMode;
  };
  for (size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& a = aArgs[i];
    if (a == "--password-file" || a == "--cipher") {
      o.PasswordArgs.push_back(a);
      o.PasswordArgs.push_back(value(i));
    } else if (a == "--create") o.Create = true;
    else if (a == "--force") o.Force = true;
    else if (a == "--multi-user") o.MultiUser = true;
    else if (a == "--lock-wait") {
      const std::string& v = value(i);
      char* end = nullptr;
      const unsigned long ms = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || v[0] == '-' || ms == 0 || ms > 3600000)
        throw std::invalid_argument("--lock-wait takes milliseconds from 1 to 3600000");
      o.LockWaitMS = uint32_t(ms);
    }
    else if (a == "--keep-going") o.KeepGoing = true;
    else if (a == "--explain") o.Explain = true;
    else if (a == "-c") o.Commands.push_back(value(i));
    else if (a == "--file") {
      if (!o.ScriptFile.empty()) throw std::invalid_argument("--file may be given once");
      o.ScriptFile = value(i);
    } else if (a == "--json") mode(omJSON);
    else if (a == "--csv") mode(omCSV);
    else if (a == "--table") mode(omTable);
    else if (a.size() > 1 && a[0] == '-') throw std::invalid_argument("unknown option '" + a + "'");
    else if (o.File.empty()) o.File = a;
    else throw std::invalid_argument("only one database file may be given");
  }
  if (o.File.empty()) throw std::invalid_argument("the database file is missing");
  if (o.Force && !o.Create) throw std::invalid_argument("--force goes with --create");
  return o;
}

std::string HistoryFile() {
  if (const char* h = std::getenv("QDB_HISTORY"); h && *h) return h;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.qdb_history";
  return {};
}

void Interactive(TQDBSQLShell& aShell) {
  const std::string history = HistoryFile();
  using_history();
  stifle_history(2000);
  if (!history.empty()) read_history(history.c_str());
  std::cout << "qdb sql: statements end with ';', .help lists the commands, .quit leaves.\n" << std::flush;
  TQDBSQLScriptReader reader;
  TQDBSQLScriptStatement s;
  // The lines of the statement being typed, kept in history as one entry.
  std::string entry;
  bool quit = false;
  while (!quit) {
    reader.RestartPositions();
    char* raw = readline(reader.Pending() ? "...> " : "qdb> ");
    if (!raw) {  // end of input (Ctrl-D)
      std::cout << "\n";
      break;
    }
    const std::string line = raw;
    std::free(raw);
    if (!reader.Pending()) {
      const size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line[first] == '.') {
        add_history(line.c_str());
        quit = !aShell.DotCommand(line.substr(first));
        continue;
      }
    }
    entry += entry.empty() ? line : "\n" + line;
    reader.Feed(line);
    reader.Feed("\n");
    while (reader.Next(s)) aShell.RunStatement(s);
    if (!reader.Pending()) {
      if (entry.find_first_not_of(" \t\r\n") != std::string::npos) add_history(entry.c_str());
      entry.clear();
    }
  }
  // A statement left without ';' at the end runs, as it would in a script.
  while (reader.Finish(s)) aShell.RunStatement(s);
  if (!history.empty()) write_history(history.c_str());
}

int Run(const std::vector<std::string>& aArgs) {
  TSQLOptions o;
  try {
    o = ParseOptions(aArgs);
  } catch (const std::invalid_argument& e) {
    std::cerr << "qdb sql: " << e.what() << "\n" << kUsage << "\n";
    return 2;
  }
  TQDBToolArgs passwordArgs(o.PasswordArgs, kQDBPasswordOptions);
  if (passwordArgs.Has("--cipher") && !QDBToolHasPassword(passwordArgs))
    throw std::runtime_error("--cipher needs the password: --password-file F (or - for standard input)");
  const bool exists = QDBFileSystem().FileExists(o.File);
  if (o.Create && exists && !o.Force)
    throw std::runtime_error("'" + o.File + "' already exists (use --force to replace it)");
  if (!o.Create && !exists) throw std::runtime_error("'" + o.File + "' does not exist (use --create to make it)");
  // A password file read from standard input leaves no script there.
  if (passwordArgs.Value("--password-file") == "-" && o.Commands.empty() && o.ScriptFile.empty())
    throw std::runtime_error("with --password-file - the statements come from -c or --file");

  if (o.LockWaitMS > 0) QDBSetLockWaitLimit(o.LockWaitMS);
  TQDBDatabase db;
  db.SetDatabaseName("qdbsql");
  db.SetDatabaseFileName(o.File);
  db.MultiUser = o.MultiUser;
  if (QDBToolHasPassword(passwordArgs)) db.SetPassword(QDBToolReadPassword(passwordArgs));
  if (o.Create) db.CreateDatabase();
  db.Open();

  TQDBSQLShell shell(db, std::cout, std::cerr);
  shell.SetMode(o.Mode);
  shell.Explain = o.Explain;

  const bool scripted = !o.Commands.empty() || !o.ScriptFile.empty();
  if (!scripted && isatty(STDIN_FILENO)) {
    // Errors were shown as they came; leaving the session is no failure.
    Interactive(shell);
    return 0;
  }
  bool ok = true;
  for (const std::string& c : o.Commands) {
    std::istringstream in(c);
    if (!shell.RunStream(in, o.KeepGoing)) {
      ok = false;
      if (!o.KeepGoing) return 1;
    }
  }
  if (!o.ScriptFile.empty()) {
    std::ifstream in(o.ScriptFile, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open script '" + o.ScriptFile + "'");
    ok = shell.RunStream(in, o.KeepGoing) && ok;
  } else if (!scripted) {
    ok = shell.RunStream(std::cin, o.KeepGoing) && ok;
  }
  return ok ? 0 : 1;
}

const TQDBToolCommand kSQL("sql",
                           "sql FILE [--password-file F] [--create [--force]] [--multi-user] [--lock-wait MS] "
                           "[-c SQL]... [--file SCRIPT] [--json|--csv|--table] [--keep-going] [--explain]",
                           "Run SQL statements: an interactive shell on a terminal, else the script of -c, "
                           "--file or standard input (stops at the first failing statement unless --keep-going).",
                           Run);

}  // namespace
