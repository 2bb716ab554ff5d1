// QDBQuery: the query dataset, the result of SQL text or a script run for
// its effect, over the SQL processor.
//
// SQL is a list of text lines. With ParamCheck (the default) every change
// of the text rebuilds Params from the ":name" markers (and "?" markers by
// position), keeping the values of names that stay. Prepare tokenizes and
// parses the whole script once and keeps every parsed statement; ExecSQL
// and Open run the kept statements, with the parameters' current values,
// without tokenizing or parsing the text again.
//
// What callers may rely on:
// - Changing the SQL text closes the query and unprepares it; closing does
//   not unprepare a query that was prepared explicitly.
// - Prepare on an open query fails with 30141; a text shorter than two
//   characters with 30142 "No SQL statement available"; ExecSQL without
//   lines with 20034. A preparation that fails (a syntax error) leaves the
//   query unprepared, with nothing of the failed parse kept.
// - While the query stays prepared, the stored tables its statements ran on
//   wait open (idle, TQDBIdleCursors in QDBLocalCursor.h) for the next
//   run; they never keep another statement from deleting, changing or
//   taking a table for itself, and go when the query unprepares or its
//   database closes. Closing a query prepared explicitly frees the results
//   of its statements, so nothing of a run but those idle tables remains.
// - RowsAffected is -1 until a statement reports a count.
// - Markers inside quoted texts ('...' or "...") are no parameters; "::"
//   stands for one colon.
//
// Thread safety: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QDBDataSet.h"
#include "QDBSQLHost.h"

class TQDBSQLProcessor;
class TQDBSQLCommand;

// One parameter of a query: its name (empty for a "?" marker), its type
// and its value.
class TQDBParam {
public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  TQDBVariant Value;

  bool IsNull() const { return Value.IsNull(); }
  void Clear() { Value.SetNull(Value.DataType()); }
  void SetAsInteger(int32_t aValue);
  void SetAsLargeInt(int64_t aValue);
  void SetAsFloat(double aValue);
  void SetAsString(const std::string& aUtf8);
  void SetAsWideString(const std::u16string& aValue);
  void SetAsBlob(const std::string& aBytes);
  void SetAsDateTime(double aValue);
};

namespace qdbexec {
class TStatementDatabase;
}

class TQDBQuery : public TQDBDataSet, public TQDBSQLHost {
public:
  TQDBQuery();
  ~TQDBQuery() override;

  // The SQL text, one entry per line.
  const std::vector<std::string>& SQL() const { return FSQL; }
  void SetSQL(const std::vector<std::string>& aLines);
  // The text as one string (lines joined by line breaks).
  void SetSQLText(const std::string& aText);
  // The text given to the processor.
  const std::string& Text() const { return FText; }

  bool ParamCheck = true;
  int32_t ParamCount() const { return int32_t(FParams.size()); }
  TQDBParam& Params(int32_t aIndex) { return FParams.at(size_t(aIndex)); }
  // "Parameter '%s' not found" as a general error.
  TQDBParam& ParamByName(const std::string& aName);

  bool RequestLive = false;

  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FPrepared; }
  // Runs every statement without a result.
  void ExecSQL();
  // The operator tree each query of the text would run, one operator per
  // line with its children indented below it and each table's access path
  // (for the shell's --explain); nothing is run. Statements that are no
  // queries add nothing.
  std::string DescribePlan();
  int64_t RowsAffected() const;
  // The processor while prepared (null otherwise).
  TQDBSQLProcessor* StmtHandle() const { return FStmtHandle.get(); }
  // The statements kept by the preparation, in script order.
  int32_t StatementCount() const { return int32_t(FCommands.size()); }
  const TQDBSQLCommand* Statement(int32_t aIndex) const { return FCommands.at(size_t(aIndex)).get(); }
  // How many times the text was tokenized and parsed.
  int32_t ParseCount() const { return FParseCount; }

  // What query execution asks of the query (QDBSQLHost.h): the database's
  // session and its tables, memory tables by MEMORY.
  TQDBSessionContext* SQLSession() override;
  std::unique_ptr<TQDBTableCursor> OpenSQLTable(const std::string& aDatabaseName, const std::string& aTableName,
                                                bool aInMemory, const std::string& aPassword, bool aLive) override;
  // Keeps the table open for the next run while the query stays prepared.
  void ReleaseSQLTable(std::unique_ptr<TQDBTableCursor> aCursor) override;
  bool SQLDisableTempFiles() const override;
  bool SQLSharesTables() const override;
  std::unique_ptr<TQDBTableCursor> CreateSQLTable(const std::string& aDatabaseName, const std::string& aTableName,
                                                  bool aInMemory, TQDBFieldDefs& aFieldDefs) override;

protected:
  TQDBCursor* CreateHandle() override;
  void DestroyHandle() override;
  bool IsQueryDataSet() const override { return true; }
  void UnPrepareFromDatabase() override { UnPrepare(); }

private:
  void TextChanged();
  void PrepareInternal();
  void CopyParams();
  // Runs every kept statement; the last one's result cursor.
  TQDBCursor* Run(bool aForResult);

  std::vector<std::string> FSQL;
  std::string FText;
  std::vector<TQDBParam> FParams;
  bool FPrepared = false;
  bool FPreparedExplicitly = false;
  int64_t FRowsAffected = -1;
  int32_t FParseCount = 0;
  // Other database files the statements named (file.table): one private
  // database object per file and password, open until the statements go
  // (declared before them, so that they go after them).
  struct TExternalDatabase {
    std::string FileName;
    std::string Password;
    std::unique_ptr<qdbexec::TStatementDatabase> Database;
  };
  std::vector<TExternalDatabase> FExternalDatabases;
  std::unique_ptr<TQDBSQLProcessor> FStmtHandle;
  // The tokens of the prepared text, which the kept statements read.
  std::unique_ptr<class TQDBLexer> FLexer;
  std::vector<std::unique_ptr<TQDBSQLCommand>> FCommands;
  TQDBDatabase& ExternalDatabase(const std::string& aFileName, const std::string& aPassword);
};
