// QDBSQLProcessor: runs SQL scripts statement by statement, and the base of
// every statement (command) object.
//
// The processor tokenizes a script once (QDBLexer), then for each command
// recognises the statement from its first keyword, builds the command
// object, whose constructor parses the statement by recursive descent over
// the lexer's token cursor, executes it and frees it before the next one
// is parsed. Expressions inside statements are parsed by TQDBExpression
// over the same cursor.
//
// What callers may rely on:
// - A syntax error is an EQDBException with the code and text of the place
//   it was found, carrying the line and column of the offending token (at
//   the end of a command, of the command's last token). The failed command
//   object is never handed out: everything it had parsed is freed.
// - A statement may hold at most 1000 set operations, joins, parenthesised
//   parts and sub-queries together (30064 beyond).
// - Every statement must be wholly consumed: a token left after a complete
//   statement raises 20260 "End of SQL command expected" naming it (only
//   COMMIT takes any trailing words).
// - Describe() gives a statement's normalised SQL text: keywords in upper
//   case, names bare when they are plain identifiers and bracketed
//   otherwise, one blank between tokens. Parsing a description again gives
//   the same description.
// - Execution plugs into ExecSQL of each command: queries override it
//   (query execution, QDBRelationalAlgebra), and the statements that run
//   over table datasets reach the executor that the data access layer
//   installs (QDBSetStatementExecutor). A statement that nothing runs
//   raises 30350 "Not implemented yet" and changes nothing.
//
// Thread safety: a processor and its commands belong to one query dataset
// and require external synchronisation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QDBLexer.h"
#include "QDBVariant.h"

class TQDBExpression;
class TQDBQuery;
class TQDBDataSet;
class TQDBCursor;
class TQDBAO;

// Frees an expression; defined beside the expression adapter so that the
// statement modules need not see the expression tree.
struct TQDBExpressionDeleter {
  void operator()(TQDBExpression* aExpression) const;
};
using TQDBExpressionPtr = std::unique_ptr<TQDBExpression, TQDBExpressionDeleter>;

// One parsed expression of a statement and the normalised text of the
// tokens it was parsed from.
struct TQDBSQLExpr {
  TQDBExpressionPtr Expr;
  std::string Text;        // UTF-8
  int32_t FirstTokenNo = -1;  // where it starts in its command

  bool IsAssigned() const { return Expr != nullptr; }
};

// The expression adapter: whether the expression is one plain column
// reference, and its names (ANSI) when it is.
bool QDBSQLExprFieldInfo(const TQDBSQLExpr& aExpr, std::string& aTableName, std::string& aFieldName);
// Evaluates an expression that reads no row.
TQDBVariant QDBSQLExprEvaluate(TQDBSQLExpr& aExpr);

// One column of an index definition.
struct TQDBIndexField {
  std::string FieldName;
  bool desc = false;
  bool nocase = false;
};

class TQDBSQLCommand;

// Runs a statement and answers true, or answers false when it does not run
// statements of that kind.
using TQDBStatementExecutor = bool (*)(TQDBSQLCommand& aCommand, TQDBQuery* aQuery, bool aIsRoot, bool aRequestLive,
                                       bool& aReadOnly, TQDBAO* aParentQueryAO, TQDBCursor* aParentCursor);
// Installs the executor that ExecSQL hands statements to (null removes it).
// Safe to call from any thread.
void QDBSetStatementExecutor(TQDBStatementExecutor aExecutor);

class TQDBSQLCommand {
public:
  // The most set operations, joins, parenthesised parts and sub-queries a
  // statement may hold together.
  static constexpr int kMaxStructure = 1000;

  // The constructor of every concrete command parses its statement from
  // the lexer's current command, starting at the cursor.
  TQDBSQLCommand(TQDBLexer* aLex, TQDBQuery* aQuery);
  virtual ~TQDBSQLCommand();
  TQDBSQLCommand(const TQDBSQLCommand&) = delete;
  TQDBSQLCommand& operator=(const TQDBSQLCommand&) = delete;

  virtual void Parse() = 0;
  // Runs the statement. Execution layers override it; here it goes to the
  // installed statement executor, and raises 30350 "Not implemented yet"
  // when none runs it.
  virtual void ExecSQL(TQDBQuery* aQuery, bool aIsRoot, bool aRequestLive, bool& aReadOnly, TQDBAO* aParentQueryAO,
                       TQDBCursor* aParentCursor);
  virtual TQDBCursor* GetResultCursor() { return nullptr; }
  // Lets go of what the last run produced (its result cursor is no longer
  // used); the parsed statement stays for the next run.
  virtual void CloseResult() {}
  virtual TQDBDataSet* GetResultDataset() { return nullptr; }
  // The statement's normalised SQL text (UTF-8).
  virtual std::string Describe() const = 0;
  // Whether words may follow the statement (COMMIT only).
  virtual bool AcceptsTrailingTokens() const { return false; }

  TQDBLexer* LLex;
  TToken Token;  // copy of the token at the cursor
  TQDBQuery* LQuery;
  int32_t RowsAffected = 0;
  bool IntoMemory = false;

protected:
  // Kinds of token accepted as a name, combined as bit flags.
  enum : uint32_t {
    nkBare = 1,        // a bare word that is no operator
    nkQuoted = 2,
    nkBracketed = 4,
    nkParameter = 8,   // its value, read as a string
    nkKeyword = 16,
    nkInt = 32,
    nkName = nkBare | nkQuoted | nkBracketed | nkParameter,
  };

  // Token reading. Token always mirrors the token at the cursor.
  void ReadCurrent();
  void NextToken();
  bool AtEnd() const { return Token.TokenType == tktNone; }
  bool IsWord(TReservedWord aWord) const { return TQDBLexer::IsReservedWord(Token, aWord); }
  bool IsKind(TTokenType aType) const { return Token.TokenType == aType; }
  bool IsOperator(const char16_t* aText) const;
  bool IsNameToken(uint32_t aKinds) const;
  // The current token as a name (ANSI text).
  std::string NameText() const;
  // The current token's text as written (ANSI), for messages.
  std::string FoundText() const;
  // Moves on and requires a token of aKinds, else raises aCode: the
  // unexpected-end text when the command ended, aFormat otherwise (a
  // message of the form "... '%s' found at line %d, column %d").
  void NextRequire(uint32_t aKinds, int32_t aCode, const char* aFormat);
  void Require(uint32_t aKinds, int32_t aCode, const char* aFormat) const;

  // Errors at the current token.
  [[noreturn]] void RaiseFound(int32_t aCode, const char* aFormat) const;
  [[noreturn]] void RaiseExpected(int32_t aCode, const std::string& aExpected) const;
  [[noreturn]] void RaiseEnd(int32_t aCode) const;
  [[noreturn]] void RaiseBlank(int32_t aCode) const;
  // The position reported for the current token.
  void Position(int32_t& aLine, int32_t& aColumn) const;
  // After an item of a parenthesised list: true when a "," leads to the
  // next item, false when the closing ")" was read; otherwise raises
  // aSeparatorCode "')' or ',' symbol expected" (aEndCode when the command
  // ended).
  bool NextListItem(int32_t aSeparatorCode, int32_t aEndCode);
  // [IF NOT EXISTS]: true when it was written.
  bool ReadIfNotExists(int32_t aNotCode, int32_t aExistsCode);
  // Counts one more set operation, join, parenthesised part or sub-query
  // of the statement; past kMaxStructure raises 30064 "Unexpected token" at
  // the current token, so that no statement builds a tree too deep to
  // parse, describe or free on the stack.
  void CountStructure();
  // Raises aCode "Blank SQL command" when the current command has no token.
  void CheckBlank(int32_t aCode);

  // An alias: AS name, or a bare word, bracketed string or parameter.
  // Leaves the cursor after it; false (cursor unchanged) when none.
  bool CheckPseudonym(std::string& aPseudonym);
  // name {, name}; 10408 for a bad first name, 10407 after a comma.
  void ReadFieldNameList(std::vector<std::string>& aNames);
  // [MEMORY] name [. name] [alias] [PASSWORD password] for statements
  // that name one table: aBadName for a bad first token.
  void ReadTableName(int32_t aBadName, bool& aInMemory, std::string& aDatabaseName, std::string& aTableName,
                     std::string& aTableAlias, std::string& aPassword);

  // ( name [ASC | DESC | NOCASE | CASE] {, ...} ) with the cursor on "(":
  // aNameCode for a bad name, aSeparatorCode when neither "," nor ")"
  // follows, aEndCode when the command ends; with aPassword, PASSWORD p may
  // stand among the columns.
  void ParseIndexColumns(std::vector<TQDBIndexField>& aFields, int32_t aOpenCode, int32_t aNameCode,
                         int32_t aSeparatorCode, int32_t aEndCode, std::string* aPassword);
  static std::string DescribeIndexColumns(const std::vector<TQDBIndexField>& aFields);

  // Expressions from the current token; the cursor ends after them.
  TQDBSQLExpr ParseValueExpression();
  TQDBSQLExpr ParseBooleanExpression();
  TQDBSQLExpr ParseRowSubqueryExpression();
};

class TQDBSQLStartTransaction : public TQDBSQLCommand {
public:
  TQDBSQLStartTransaction(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override { return "START TRANSACTION"; }
};

class TQDBSQLCommit : public TQDBSQLCommand {
public:
  TQDBSQLCommit(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override { return FFlush ? "COMMIT FLUSH" : "COMMIT"; }
  bool AcceptsTrailingTokens() const override { return true; }

  bool FFlush = false;  // the commit also flushes the file to disk
};

class TQDBSQLRollback : public TQDBSQLCommand {
public:
  TQDBSQLRollback(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override { return "ROLLBACK"; }
};

class TQDBSQLProcessor {
public:
  explicit TQDBSQLProcessor(TQDBQuery* aQuery = nullptr);
  virtual ~TQDBSQLProcessor();
  TQDBSQLProcessor(const TQDBSQLProcessor&) = delete;
  TQDBSQLProcessor& operator=(const TQDBSQLProcessor&) = delete;

  // Stores the script; nothing is parsed yet.
  void PrepareStatement(std::u16string aSQLText);
  // Runs the whole script and answers the last statement's result cursor
  // on its first row, or null when it yields no rows. An error aborts the
  // rest of the script.
  TQDBCursor* OpenQuery();
  void ExecuteQuery() { OpenQuery(); }

  // The parse step on its own: tokenizes the script (30145 when it holds
  // no statement), then parses each statement, one at a time, into the
  // current command, freeing the previous one. False past the last.
  void StartParsing();
  bool ParseNextStatement();
  TQDBSQLCommand* CurrentCommand() const { return Queries.get(); }
  // Parses every statement of the script and answers their descriptions.
  std::vector<std::string> DescribeScript();

  // Recognises the statement at the lexer's current command and builds
  // (parses) its command object.
  static std::unique_ptr<TQDBSQLCommand> CreateCommand(TQDBLexer* aLex, TQDBQuery* aQuery);

  bool ReadOnly() const { return FReadOnly; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool aValue) { FRequestLive = aValue; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool aValue) { FInMemory = aValue; }
  int64_t RowsAffected() const { return FRowsAffected; }
  TQDBSQLParams& SQLParams() { return FSQLParams; }
  TQDBLexer* Lexer() const { return FLex.get(); }

  TQDBQuery* QDBQuery;

private:
  void FreeCommand();

  bool FReadOnly = true;
  bool FRequestLive = false;
  bool FInMemory = false;
  int64_t FRowsAffected = 0;
  std::unique_ptr<TQDBLexer> FLex;
  std::u16string FSqlText;
  TQDBSQLParams FSQLParams;
  TQDBCursor* FCursor = nullptr;
  std::unique_ptr<TQDBSQLCommand> Queries;  // the command being processed
};
