// QDBSQLShell: the statement runner and dot-commands behind qdb sql.
//
// A shell works on one open database object. Each statement of a script
// runs as a query of its own, numbered from 1 in script order: a SELECT (or
// a set operation of them) without INTO is opened and its rows are written;
// every other statement is executed and its count of rows affected is
// written. A failed statement writes the engine's code and message, with
// any "line L, column C" of the message moved to the position in the whole
// script, and changes nothing further; the shell then goes on or stops as
// its caller decides. Parameter markers are not filled in: a statement
// that holds one fails with the engine's "Value for parameter ... not
// found".
//
// With Explain, a query writes the operator tree it would run instead of
// its rows, and nothing else runs.
//
// Dot-commands (interactive use and scripts run by .read): .help, .tables,
// .schema [TABLE], .read FILE, .mode table|csv|json, .headers on|off,
// .timer on|off, .quit (.exit). An unknown one, or one with bad arguments,
// prints an error and does nothing else.
//
// Thread safety: one thread; the shell and its database object are not
// shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "QDBSQLOutput.h"
#include "QDBSQLScript.h"

class TQDBDatabase;

class TQDBSQLShell {
public:
  // aDatabase is open and outlives the shell; datasets find it by its
  // DatabaseName.
  TQDBSQLShell(TQDBDatabase& aDatabase, std::ostream& aOut, std::ostream& aErr);
  ~TQDBSQLShell();

  void SetMode(TQDBSQLOutputMode aMode);
  TQDBSQLOutputMode Mode() const { return FMode; }
  void SetHeaders(bool aOn);
  bool Timer = false;
  // Write each query's operator tree (as rows of one column "plan")
  // instead of running it; other statements are not run at all.
  bool Explain = false;

  // Runs one statement under the next number; false when it failed.
  bool RunStatement(const TQDBSQLScriptStatement& aStatement);
  // Runs every statement of a stream (dot-commands too, at the start of a
  // line between statements); stops after the first failure unless
  // aKeepGoing. False when any statement failed.
  bool RunStream(std::istream& aIn, bool aKeepGoing);
  // A line starting with "."; false when it asks to quit. Errors of the
  // command itself count as failures (Failed()).
  bool DotCommand(const std::string& aLine);

  int32_t StatementCount() const { return FNumber; }
  // Whether any statement or dot-command failed so far.
  bool Failed() const { return FFailed; }

private:
  void Fail(int32_t aCode, const std::string& aMessage, const std::string& aPosition);
  void DotError(const std::string& aMessage);
  void ShowTables();
  void ShowSchema(const std::string& aTable);

  TQDBDatabase& FDatabase;
  std::ostream& FOut;
  std::ostream& FErr;
  TQDBSQLOutputMode FMode = omTable;
  bool FHeaders = true;
  std::unique_ptr<TQDBSQLResultWriter> FWriter;
  int32_t FNumber = 0;
  bool FFailed = false;
  int32_t FReadDepth = 0;
  bool FQuit = false;
};
