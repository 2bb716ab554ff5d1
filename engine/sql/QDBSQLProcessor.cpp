/*
 * Splits an SQL script into commands and runs them in order. OpenQuery builds a lexer over the
 * text that PrepareStatement stored, picks a command class from the first two tokens of each
 * command, executes it and adds up the affected rows. The last command is kept, because the
 * query's result cursor comes from it. Commands read through the shared lexer and keep a copy of
 * its current token, which the helpers test and the errors quote with its position. Execution goes
 * through one process-wide slot filled from outside.
 */
#include "QDBSQLProcessor.h"

#include <atomic>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBSQLDDL.h"
#include "QDBSQLDML.h"
#include "QDBSQLSelect.h"
#include "QDBSQLText.h"
#include "QDBSQLTexts.h"

// ---------------------------------------------------------------------------
// TQDBSQLCommand: token reading and the errors every statement shares.

namespace {

// The structure count of the statement being parsed on this thread. A
// statement's parse starts at the first token of its command (nested
// blocks never do), and the count starts again there.
thread_local int gStructureCount = 0;

// Atomic, because the executor may be installed on one thread while another runs a statement.
std::atomic<TQDBStatementExecutor> gStatementExecutor{nullptr};

}  // namespace

void QDBSetStatementExecutor(TQDBStatementExecutor aExecutor) { gStatementExecutor.store(aExecutor); }

TQDBSQLCommand::TQDBSQLCommand(TQDBLexer* aLex, TQDBQuery* aQuery) : LLex(aLex), LQuery(aQuery) {
  // Without this reset, structures counted for an earlier statement on the thread, even one whose
  // parse failed, would count against this one.
  if (LLex->GetCurrentTokenNo() <= 0) gStructureCount = 0;
  ReadCurrent();
}

// The count only grows, so it limits the total in a statement and not the depth of nesting.
// Exactly kMaxStructure calls pass; the next one raises 30064.
void TQDBSQLCommand::CountStructure() {
  if (++gStructureCount > kMaxStructure) RaiseFound(30064, SQDBUnexpectedTokenFoundAtLine);
}

TQDBSQLCommand::~TQDBSQLCommand() = default;

void TQDBSQLCommand::ExecSQL(TQDBQuery* aQuery, bool aIsRoot, bool aRequestLive, bool& aReadOnly,
                             TQDBAO* aParentQueryAO, TQDBCursor* aParentCursor) {
  // The slot is read once into a local, so the pointer tested is the pointer called even if
  // another is installed meanwhile. An executor that answers false has not taken the statement,
  // which then ends in the same 30350 as an empty slot.
  if (TQDBStatementExecutor executor = gStatementExecutor.load();
      executor && executor(*this, aQuery, aIsRoot, aRequestLive, aReadOnly, aParentQueryAO, aParentCursor))
    return;
  QDBRaise(30350, SQDBNotImplementedYet);
}

// Token is a copy, so code that moves the lexer directly must call this before it tests Token
// again.
void TQDBSQLCommand::ReadCurrent() { LLex->GetCurrentToken(Token); }

void TQDBSQLCommand::NextToken() { LLex->GetNextToken(Token); }

bool TQDBSQLCommand::IsOperator(const char16_t* aText) const {
  return Token.TokenType == tktString && Token.Text == aText;
}

// aKinds is a set of nk bits naming the token types the caller accepts here; a token type without
// a case is refused whatever the bits.
bool TQDBSQLCommand::IsNameToken(uint32_t aKinds) const {
  switch (Token.TokenType) {
    case tktString:
      // Operators also arrive as tktString, so they have to be ruled out or a sign such as + would
      // pass as a bare name.
      return (aKinds & nkBare) && !Token.Text.empty() && !QDBSQLIsOperator(Token);
    case tktQuotedString:
      return (aKinds & nkQuoted) != 0;
    case tktBracketedString:
      return (aKinds & nkBracketed) != 0;
    case tktParameter:
      return (aKinds & nkParameter) != 0;
    case tktReservedWord:
      return (aKinds & nkKeyword) != 0;
    case tktInt:
      return (aKinds & nkInt) != 0;
    default:
      return false;
  }
}

// A parameter gives its value as the name; one with no value or a null gives an empty string
// rather than an error.
std::string TQDBSQLCommand::NameText() const {
  if (Token.TokenType == tktParameter)
    return Token.ParamValue && !Token.ParamValue->IsNull() ? Token.ParamValue->AsAnsiString() : std::string();
  return QDBWideToAnsi(Token.Text);
}

std::string TQDBSQLCommand::FoundText() const { return QDBWideToAnsi(Token.Text); }

// The end of the command has no position of its own, so errors there point at the command's last
// token, or at 0, 0 when it has none.
void TQDBSQLCommand::Position(int32_t& aLine, int32_t& aColumn) const {
  if (Token.TokenType != tktNone) {
    aLine = Token.LineNum;
    aColumn = Token.ColumnNum;
    return;
  }
  aLine = 0;
  aColumn = 0;
  int32_t no = LLex->CurrentCommandNo();
  if (no >= 0 && no < LLex->NumCommands()) {
    const TSQLCommand& cmd = LLex->GetCommands()[size_t(no)];
    if (!cmd.Tokens.empty()) {
      aLine = cmd.Tokens.back().LineNum;
      aColumn = cmd.Tokens.back().ColumnNum;
    }
  }
}

void TQDBSQLCommand::RaiseFound(int32_t aCode, const char* aFormat) const {
  int32_t line, column;
  Position(line, column);
  throw EQDBException(aCode, aFormat, {FoundText(), line, column});
}

void TQDBSQLCommand::RaiseExpected(int32_t aCode, const std::string& aExpected) const {
  int32_t line, column;
  Position(line, column);
  throw EQDBException(aCode, SQDBTokenExpectedBut, {aExpected, FoundText(), line, column});
}

void TQDBSQLCommand::RaiseEnd(int32_t aCode) const {
  int32_t line, column;
  Position(line, column);
  throw EQDBException(aCode, SQDBUnexpectedEndOfSQLCommandFoundAt, {line, column});
}

void TQDBSQLCommand::RaiseBlank(int32_t aCode) const { QDBRaise(aCode, SQDBBlankSQLCommand); }

void TQDBSQLCommand::CheckBlank(int32_t aCode) {
  int32_t no = LLex->CurrentCommandNo();
  // The range test comes first because the command number is used as an index.
  if (no < 0 || no >= LLex->NumCommands() || LLex->GetCommands()[size_t(no)].Tokens.empty()) RaiseBlank(aCode);
}

// The end is told apart from a wrong token so that the message does not quote an empty text; both
// cases carry the same code.
void TQDBSQLCommand::Require(uint32_t aKinds, int32_t aCode, const char* aFormat) const {
  if (IsNameToken(aKinds)) return;
  if (AtEnd()) RaiseEnd(aCode);
  RaiseFound(aCode, aFormat);
}

void TQDBSQLCommand::NextRequire(uint32_t aKinds, int32_t aCode, const char* aFormat) {
  NextToken();
  Require(aKinds, aCode, aFormat);
}

// True means another item follows. For "(a, b)" the call after a steps over the comma and answers
// true with b current; the call after b steps over the parenthesis and answers false.
bool TQDBSQLCommand::NextListItem(int32_t aSeparatorCode, int32_t aEndCode) {
  if (IsKind(tktComma)) {
    NextToken();
    return true;
  }
  if (IsKind(tktRightParenthesis)) {
    NextToken();
    return false;
  }
  if (AtEnd()) RaiseEnd(aEndCode);
  RaiseFound(aSeparatorCode, SQDBParenthesisOrCommaExpected);
}

// Once IF is read, NOT and EXISTS are required; without IF no token is taken.
bool TQDBSQLCommand::ReadIfNotExists(int32_t aNotCode, int32_t aExistsCode) {
  if (!IsWord(rwIF)) return false;
  NextToken();
  if (!IsWord(rwNOT)) RaiseExpected(aNotCode, "NOT");
  NextToken();
  if (!IsWord(rwEXISTS)) RaiseExpected(aExistsCode, "EXISTS");
  NextToken();
  return true;
}

// After AS a name is required. Without AS the pseudonym is optional, and a quoted string or a
// reserved word is not taken, so in "t WHERE" the WHERE stays current for the caller.
bool TQDBSQLCommand::CheckPseudonym(std::string& aPseudonym) {
  if (IsWord(rwAS)) {
    NextRequire(nkName, 30177, SQDBFieldPseudonymExpected);
    aPseudonym = NameText();
    NextToken();
    return true;
  }
  if (IsNameToken(nkBare | nkBracketed | nkParameter)) {
    aPseudonym = NameText();
    NextToken();
    return true;
  }
  return false;
}

// Reads at least one name and stops at the first token after a name that is not a comma, leaving
// it to the caller. The code changes from 10408 to 10407 after a comma, which tells a missing list
// from a missing next name.
void TQDBSQLCommand::ReadFieldNameList(std::vector<std::string>& aNames) {
  int32_t code = 10408;
  for (;;) {
    if (!IsNameToken(nkBare | nkQuoted | nkBracketed)) {
      if (AtEnd()) RaiseEnd(code);
      RaiseFound(code, SQDBFieldNameExpectedBut);
    }
    aNames.push_back(NameText());
    NextToken();
    if (!IsKind(tktComma)) return;
    NextToken();
    code = 10407;
  }
}

// Outputs are written only for the parts present, so the caller sets their defaults beforehand.
// The order is fixed: MEMORY, name, alias, PASSWORD.
void TQDBSQLCommand::ReadTableName(int32_t aBadName, bool& aInMemory, std::string& aDatabaseName,
                                   std::string& aTableName, std::string& aTableAlias, std::string& aPassword) {
  int32_t code = aBadName;
  if (IsWord(rwMEMORY)) {
    aInMemory = true;
    NextToken();
    code = 30231;
  }
  Require(nkName, code, SQDBTableNameExpected);
  aTableName = NameText();
  NextToken();
  // Only a dot shows that the first name was the database: for "db.t" db moves to aDatabaseName
  // and t becomes the table.
  if (IsKind(tktDot)) {
    NextRequire(nkName, code, SQDBTableNameExpected);
    aDatabaseName = aTableName;
    aTableName = NameText();
    NextToken();
  }
  CheckPseudonym(aTableAlias);
  if (IsWord(rwPASSWORD)) {
    NextRequire(nkQuoted | nkParameter, 30238, SQDBQuotedPasswordExpected);
    aPassword = NameText();
    NextToken();
  }
}

// ---------------------------------------------------------------------------
// Transactions.

void TQDBSQLStartTransaction::Parse() {
  CheckBlank(30457);
  // The first word is skipped untested, as CreateCommand chooses this class only for START.
  NextToken();
  if (AtEnd()) RaiseEnd(30459);
  if (!IsWord(rwTRANSACTION)) RaiseExpected(30460, "TRANSACTION");
  NextToken();
}

// Reading to the end of the command leaves nothing for the trailing-token check in
// ParseNextStatement.
void TQDBSQLCommit::Parse() {
  CheckBlank(30461);
  if (!IsWord(rwCOMMIT)) RaiseExpected(30462, "COMMIT");
  // Any words may follow (COMMIT WORK ...); FLUSH among them asks for the
  // file to be flushed as well.
  for (NextToken(); !AtEnd(); NextToken())
    if (IsWord(rwFLUSH)) FFlush = true;
}

void TQDBSQLRollback::Parse() {
  CheckBlank(30463);
  if (!IsWord(rwROLLBACK)) RaiseExpected(30464, "ROLLBACK");
  NextToken();
}

// ---------------------------------------------------------------------------
// TQDBSQLProcessor

TQDBSQLProcessor::TQDBSQLProcessor(TQDBQuery* aQuery) : QDBQuery(aQuery) {}

TQDBSQLProcessor::~TQDBSQLProcessor() { FreeCommand(); }

// FCursor was obtained from the command in Queries, so the two are dropped together; a cursor
// pointer kept from an earlier OpenQuery must not be used after this.
void TQDBSQLProcessor::FreeCommand() {
  Queries.reset();
  FCursor = nullptr;
}

// The text is only stored; errors in it show when OpenQuery or DescribeScript parses it.
void TQDBSQLProcessor::PrepareStatement(std::u16string aSQLText) { FSqlText = std::move(aSQLText); }

std::unique_ptr<TQDBSQLCommand> TQDBSQLProcessor::CreateCommand(TQDBLexer* aLex, TQDBQuery* aQuery) {
  TToken first, second;
  // The second token is only looked at, so the lexer still stands on token 0 when the command is
  // constructed. The constructor relies on that to restart the structure count.
  aLex->SetCurrentTokenNo(0, first);
  aLex->LookNextToken(second);
  auto word = [](const TToken& t, TReservedWord w) { return TQDBLexer::IsReservedWord(t, w); };
  int32_t line = first.LineNum, column = first.ColumnNum;
  auto secondPosition = [&](int32_t& l, int32_t& c) {
    l = second.TokenType != tktNone ? second.LineNum : line;
    c = second.TokenType != tktNone ? second.ColumnNum : column;
  };
  // Throws on both paths; the return type only lets the cases below end in a return. CREATE alone
  // raises 30148, CREATE with some other word after it 30147.
  auto objectTypeError = [&](int32_t aWrongCode, int32_t aEndCode) -> std::unique_ptr<TQDBSQLCommand> {
    int32_t l, c;
    secondPosition(l, c);
    if (second.TokenType == tktNone) throw EQDBException(aEndCode, SQDBUnexpectedEndOfSQLCommandFoundAt, {l, c});
    throw EQDBException(aWrongCode, SQDBObjectTypeKeywordExpected, {QDBWideToAnsi(second.Text), l, c});
  };

  // A single SELECT is also run as a union, so both forms share one class.
  if (first.TokenType == tktLeftParenthesis || word(first, rwSELECT))
    return std::make_unique<TQDBSQLUnion>(aLex, aQuery);
  if (first.TokenType != tktReservedWord)
    throw EQDBException(30154, SQDBSQLTokenExpected, {QDBWideToAnsi(first.Text), line, column});
  switch (first.ReservedWord) {
    case rwINSERT:
      return std::make_unique<TQDBSQLInsert>(aLex, aQuery);
    case rwUPDATE:
      return std::make_unique<TQDBSQLUpdate>(aLex, aQuery);
    case rwDELETE:
      return std::make_unique<TQDBSQLDelete>(aLex, aQuery);
    case rwCREATE:
      if (word(second, rwTABLE)) return std::make_unique<TQDBDDLCreateTable>(aLex, aQuery);
      if (word(second, rwUNIQUE) || word(second, rwINDEX)) return std::make_unique<TQDBDDLCreateIndex>(aLex, aQuery);
      return objectTypeError(30147, 30148);
    case rwDROP:
      if (word(second, rwTABLE)) return std::make_unique<TQDBDDLDropTable>(aLex, aQuery);
      if (word(second, rwINDEX)) return std::make_unique<TQDBDDLDropIndex>(aLex, aQuery);
      return objectTypeError(30149, 30150);
    case rwALTER:
      if (word(second, rwTABLE)) return std::make_unique<TQDBDDLAlterTable>(aLex, aQuery);
      return objectTypeError(30151, 30152);
    case rwRENAME:
      if (second.TokenType == tktNone) {
        int32_t l, c;
        secondPosition(l, c);
        throw EQDBException(30353, SQDBUnexpectedEndOfSQLCommandFoundAt, {l, c});
      }
      return std::make_unique<TQDBDDLRenameTable>(aLex, aQuery);
    case rwTRUNCATE:
      return std::make_unique<TQDBDDLTruncateTable>(aLex, aQuery);
    case rwSTART:
      return std::make_unique<TQDBSQLStartTransaction>(aLex, aQuery);
    case rwCOMMIT:
      return std::make_unique<TQDBSQLCommit>(aLex, aQuery);
    case rwROLLBACK:
      return std::make_unique<TQDBSQLRollback>(aLex, aQuery);
    default:
      // A reserved word that starts no statement raises 30153; a first token that is no reserved
      // word has already raised 30154.
      throw EQDBException(30153, SQDBSQLTokenExpected, {QDBWideToAnsi(first.Text), line, column});
  }
}

void TQDBSQLProcessor::StartParsing() {
  // The old command holds a raw pointer to the lexer, so it is freed before the lexer is replaced.
  FreeCommand();
  FLex.reset();
  FLex = std::make_unique<TQDBLexer>(FSqlText, &FSQLParams);
  if (FLex->NumCommands() == 0) QDBRaise(30145, SQDBBlankSQLCommand);
}

bool TQDBSQLProcessor::ParseNextStatement() {
  // The last command stays when the script is through: its result cursor
  // is the query's result.
  if (!FLex || !FLex->GetNextCommand()) return false;
  FreeCommand();
  std::unique_ptr<TQDBSQLCommand> command = CreateCommand(FLex.get(), QDBQuery);
  // Leftover tokens raise before the command reaches Queries, so a statement with unread text
  // after it is not executed.
  if (!command->AcceptsTrailingTokens()) {
    TToken left;
    if (FLex->GetCurrentToken(left))
      throw EQDBException(20260, SQDBEndOfSQLCommandExpected, {QDBWideToAnsi(left.Text), left.LineNum, left.ColumnNum});
  }
  Queries = std::move(command);
  return true;
}

// Parses every command without executing it. It starts by freeing the current command, so the
// result of an earlier OpenQuery is lost.
std::vector<std::string> TQDBSQLProcessor::DescribeScript() {
  std::vector<std::string> out;
  StartParsing();
  while (ParseNextStatement()) out.push_back(Queries->Describe());
  FreeCommand();
  return out;
}

// Each command is parsed only after the one before it has run, so a syntax error in the third is
// raised when the first two have already taken effect.
TQDBCursor* TQDBSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  StartParsing();
  while (ParseNextStatement()) {
    Queries->ExecSQL(QDBQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
    // The total covers the whole script: an UPDATE of 2 rows followed by a DELETE of 3 gives 5.
    FRowsAffected += Queries->RowsAffected;
  }
  // Query execution hands its result cursor over positioned on its first
  // row; nothing yields one before it exists.
  FCursor = Queries ? Queries->GetResultCursor() : nullptr;
  return FCursor;
}
