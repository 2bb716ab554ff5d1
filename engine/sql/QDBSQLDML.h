// QDBSQLDML: INSERT, UPDATE and DELETE as parsed statements.
//
//   INSERT INTO [MEMORY] [db .] table [PASSWORD p] [(columns)]
//          (VALUES (values) {, (values)} | [(] select block [)])
//   UPDATE table SET (column = value {, column = value} | (columns) = row sub-query) [WHERE c]
//   DELETE FROM references [WHERE c ...]
//
// What callers may rely on:
// - Every VALUES row has as many values as the column list names (or, with
//   no column list, as the first row has): a row that differs is refused
//   at parse time with 20259, so no value is ever matched to the wrong
//   column.
// - UPDATE and DELETE find their rows through a select block (the
//   InternalSelecter) parsed from a private token list: "select * from"
//   and the table, then the statement's own tokens from WHERE on (for
//   DELETE, every token after DELETE). Parameter values are shared by
//   reference count between the two token lists, so each is freed exactly
//   once, when the last list that holds it goes. The statement's own token
//   list is never changed.
//
// Thread safety: as QDBSQLProcessor.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QDBSQLSelect.h"

class TQDBSQLInsert : public TQDBSQLCommand {
public:
  TQDBSQLInsert(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  ~TQDBSQLInsert() override;
  void Parse() override;
  std::string Describe() const override;

  std::string TableName;
  std::string DatabaseFileName;
  std::string Password;
  std::vector<std::string> FieldNames;
  std::vector<std::vector<TQDBSQLExpr>> FieldValues;  // one list per row
  // Line and column of each VALUES row's "(" (of the SELECT for INSERT ...
  // SELECT), for errors found when the statement runs.
  std::vector<std::pair<int32_t, int32_t>> RowPositions;
  std::unique_ptr<TQDBSQLSelect> InternalSelecter;    // INSERT ... SELECT

private:
  void ParseValues();
  void ParseSelect(int32_t aMissingCode);
};

// Builds a private token list for a generated select block: the tokens
// already added, then copies of the given command's tokens.
class TQDBSQLSelectLexer : public TQDBLexer {
public:
  TQDBSQLSelectLexer();
  void AddWord(const char16_t* aText, TTokenType aType, int32_t aLine, int32_t aColumn);
};

class TQDBSQLUpdate : public TQDBSQLCommand {
public:
  TQDBSQLUpdate(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  ~TQDBSQLUpdate() override;
  void Parse() override;
  std::string Describe() const override;

  std::string DatabaseFileName;
  std::string TableName;
  std::string Password;
  std::vector<std::string> FieldNames;
  std::vector<TQDBSQLExpr> FieldValues;
  bool IsFieldValuesSubquery = false;
  TQDBSQLExpr FieldValuesSubqueryExpr;
  // The private lexer is declared before the block that reads from it, so
  // that the block goes first whenever the statement is freed (also when
  // its parse fails half-way).
  std::unique_ptr<TQDBSQLSelectLexer> FSelectLexer;
  std::unique_ptr<TQDBSQLSelect> InternalSelecter;
  std::string FTablePseudonym;

private:
  std::string ReadColumn();
};

class TQDBSQLDelete : public TQDBSQLCommand {
public:
  TQDBSQLDelete(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  ~TQDBSQLDelete() override;
  void Parse() override;
  std::string Describe() const override;

  std::unique_ptr<TQDBSQLSelectLexer> FSelectLexer;  // before the block, as for UPDATE
  std::unique_ptr<TQDBSQLSelect> InternalSelecter;
  std::string TableName;
  bool FullDelete = false;  // no WHERE: every row goes
};
