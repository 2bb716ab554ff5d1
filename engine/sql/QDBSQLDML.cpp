/*
 * Turns the tokens of an INSERT, UPDATE or DELETE into a statement object and writes that object
 * back as SQL text. Parsing runs from the constructors, which move a shared lexer forward while
 * Token holds the word being looked at. INSERT ends up with either rows of value expressions or a
 * select block read from that same lexer. UPDATE and DELETE instead generate a token list of their
 * own, parse a select block from it and leave the statement's lexer at the end of its command.
 * Describe relies on a completed parse, since it reads the block and the lists that Parse filled.
 */
#include "QDBSQLDML.h"

#include <cstring>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBSQLText.h"
#include "QDBSQLTexts.h"

// ---------------------------------------------------------------------------
// TQDBSQLInsert

TQDBSQLInsert::~TQDBSQLInsert() = default;

// Reads the target first, then decides between a column list, VALUES and SELECT by looking one
// token ahead. Each branch leaves Token on the first word it did not take.
void TQDBSQLInsert::Parse() {
  CheckBlank(30204);
  NextToken();
  if (AtEnd()) RaiseEnd(30203);
  if (!IsWord(rwINTO)) RaiseExpected(30206, "INTO");
  NextToken();
  if (AtEnd()) RaiseEnd(30205);
  if (IsWord(rwMEMORY)) {
    IntoMemory = true;
    NextToken();
    if (AtEnd()) RaiseEnd(30208);
  }
  Require(nkName, 30207, SQDBTableNameExpected);
  TableName = NameText();
  NextToken();
  // A dot shows that the name just read was the database, so it moves over and the next name
  // becomes the table: in db.t, TableName is first "db", then "t".
  if (IsKind(tktDot)) {
    NextRequire(nkName, 30493, SQDBTableNameExpected);
    DatabaseFileName = TableName;
    TableName = NameText();
    NextToken();
  }
  if (IsWord(rwPASSWORD)) {
    NextToken();
    if (AtEnd()) RaiseEnd(30211);
    Require(nkQuoted | nkParameter, 30210, SQDBQuotedPasswordExpected);
    Password = NameText();
    NextToken();
  }
  if (AtEnd()) RaiseEnd(30209);

  TToken next;
  // A "(" may open a column list or a select block, and only the token after it tells which.
  // Because column names may be keywords, "(" followed by the reserved word SELECT is settled here
  // first, or the list loop would take SELECT as a column.
  LLex->LookNextToken(next);
  if (IsKind(tktLeftParenthesis) && TQDBLexer::IsReservedWord(next, rwSELECT)) {
    ParseSelect(20256);
    return;
  }
  if (IsKind(tktLeftParenthesis)) {
    NextToken();
    for (;;) {
      Require(nkBare | nkQuoted | nkBracketed | nkKeyword, 2156, SQDBFieldNameExpected);
      FieldNames.push_back(NameText());
      NextToken();
      if (!NextListItem(30212, 30212)) break;
    }
    // The earlier look-ahead saw the first token inside the column list. It has to be taken again
    // now that Token is past the ")", so that t (a, b) (SELECT ...) is recognised below.
    LLex->LookNextToken(next);
  }
  if (IsWord(rwVALUES)) {
    ParseValues();
  } else if (IsWord(rwSELECT)) {
    ParseSelect(0);
  } else if (IsKind(tktLeftParenthesis) && TQDBLexer::IsReservedWord(next, rwSELECT)) {
    ParseSelect(20256);
  } else {
    RaiseEnd(30213);
  }
}

void TQDBSQLInsert::ParseValues() {
  NextToken();
  for (;;) {
    if (!IsKind(tktLeftParenthesis)) {
      if (AtEnd()) RaiseEnd(30214);
      RaiseFound(30214, SQDBSymbolExpectedBut);
    }
    const TToken rowStart = Token;
    NextToken();
    std::vector<TQDBSQLExpr> row;
    for (;;) {
      // Kept because parsing the value may move Token on before it turns out that there is no
      // expression; the error then points at where the value should have begun. An early end of
      // the command takes the same path, with value left unassigned.
      const TToken start = Token;
      TQDBSQLExpr value;
      if (!AtEnd()) value = ParseValueExpression();
      if (!value.IsAssigned()) {
        Token = start;
        RaiseFound(30357, SQDBErrorParsingParameterAtLine);
      }
      row.push_back(std::move(value));
      if (!NextListItem(30212, 30212)) break;
    }
    // Every row must fill the columns named, or without a list as many as
    // the first row does; values are matched to columns by position.
    size_t expected = !FieldNames.empty()    ? FieldNames.size()
                      : !FieldValues.empty() ? FieldValues[0].size()
                                             : row.size();
    // With columns (a, b), the rows (1, 2), (3) fail on the second one: expected is 2 and the row
    // has 1. Without a column list the first row is compared with itself and passes; whether it
    // fits the table is checked when the statement runs.
    if (row.size() != expected)
      throw EQDBException(20259, SQDBNumberOfFieldNamesDoesNotEqual,
                          {int64_t(expected), int64_t(row.size()), rowStart.LineNum, rowStart.ColumnNum});
    FieldValues.push_back(std::move(row));
    // Pushed together with the row, so RowPositions[r] belongs to FieldValues[r].
    RowPositions.push_back({rowStart.LineNum, rowStart.ColumnNum});
    if (!IsKind(tktComma)) return;
    NextToken();
  }
}

// aMissingCode serves two purposes: zero means the block has no parentheses, any other value means
// Token is on "(" and is the error code to raise if the closing one is absent.
void TQDBSQLInsert::ParseSelect(int32_t aMissingCode) {
  const bool parenthesised = aMissingCode != 0;
  if (parenthesised) NextToken();
  // Taken before the block is built, because building it moves the lexer past the SELECT.
  RowPositions.push_back({Token.LineNum, Token.ColumnNum});
  InternalSelecter = std::make_unique<TQDBSQLSelect>(LLex, LQuery);
  // The block has advanced the shared lexer on its own, so this statement's Token is out of date
  // until it is read again.
  ReadCurrent();
  if (parenthesised) {
    if (!IsKind(tktRightParenthesis)) {
      int32_t line, column;
      Position(line, column);
      throw EQDBException(aMissingCode, SQDBMissingSymbolAtLine, {line, column});
    }
    NextToken();
  }
}

std::string TQDBSQLInsert::Describe() const {
  std::string out = "INSERT INTO ";
  if (IntoMemory) out += "MEMORY ";
  out += QDBSQLQualifiedName(DatabaseFileName, TableName);
  if (!Password.empty()) out += " PASSWORD " + QDBSQLQuoted(Password);
  if (!FieldNames.empty()) out += " (" + QDBSQLNameList(FieldNames) + ")";
  // A statement holds a block or rows, not both. The block is written without parentheses even if
  // the source had them.
  if (InternalSelecter) return out + " " + InternalSelecter->Describe();
  out += " VALUES ";
  for (size_t r = 0; r < FieldValues.size(); ++r) {
    if (r) out += ", ";
    out += "(";
    for (size_t i = 0; i < FieldValues[r].size(); ++i) {
      if (i) out += ", ";
      out += FieldValues[r][i].Text;
    }
    out += ")";
  }
  return out;
}

// ---------------------------------------------------------------------------
// The private token list of a generated select block.

TQDBSQLSelectLexer::TQDBSQLSelectLexer() : TQDBLexer(std::u16string(), nullptr, true) {
  AddCommand();
}

// The caller supplies the position, so an error inside the generated block points into the text
// the user wrote.
void TQDBSQLSelectLexer::AddWord(const char16_t* aText, TTokenType aType, int32_t aLine, int32_t aColumn) {
  TToken t;
  t.TokenType = aType;
  t.Text = aText;
  if (aType == tktReservedWord) t.ReservedWord = TReservedWord(FindReservedWord(t.Text));
  t.LineNum = aLine;
  t.ColumnNum = aColumn;
  AddToken(t);
}

// The tokens from aFirst to the end of the current command of aFrom go to
// the end of aTo; a parameter value is then held by both lists.
static void CopyTokens(const TQDBLexer& aFrom, int32_t aFirst, TQDBSQLSelectLexer& aTo) {
  const TSQLCommand& command = aFrom.GetCommands()[size_t(aFrom.CurrentCommandNo())];
  // Copies nothing when aFirst is already at NumTokens. The bound is the current command's, so a
  // following command in the same text is left out.
  for (int32_t i = aFirst; i < command.NumTokens(); ++i) aTo.AddToken(command.Tokens[size_t(i)]);
}

// The generated block must take every token it was given.
static void CheckSelectConsumed(TQDBLexer& aLex) {
  // A block stops where its own grammar ends; without this check, stray words after it would be
  // silently ignored.
  TToken left;
  if (aLex.GetCurrentToken(left))
    throw EQDBException(20260, SQDBEndOfSQLCommandExpected, {QDBWideToAnsi(left.Text), left.LineNum, left.ColumnNum});
}

// ---------------------------------------------------------------------------
// TQDBSQLUpdate

TQDBSQLUpdate::~TQDBSQLUpdate() = default;

// Returns the column name alone, dropping a table prefix, and leaves Token after it.
std::string TQDBSQLUpdate::ReadColumn() {
  Require(nkName | nkKeyword, 30223, SQDBFieldNameExpected);
  std::string name = NameText();
  NextToken();
  if (IsKind(tktDot)) {
    // table.column names the table being updated (or its alias) only.
    if (!QDBSameName(name, TableName) && !(!FTablePseudonym.empty() && QDBSameName(name, FTablePseudonym))) {
      // Token is on the dot here. Stepping back one makes the error name the wrong prefix: for
      // UPDATE t SET y.a = 1 it reports y.
      LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() - 1, Token);
      RaiseFound(30217, SQDBTableNameExpected);
    }
    NextRequire(nkName | nkKeyword, 30223, SQDBFieldNameExpected);
    name = NameText();
    NextToken();
  }
  return name;
}

void TQDBSQLUpdate::Parse() {
  CheckBlank(30216);
  NextToken();
  const TToken tableStart = Token;
  ReadTableName(30217, IntoMemory, DatabaseFileName, TableName, FTablePseudonym, Password);
  if (!IsWord(rwSET)) RaiseExpected(30220, "SET");
  NextToken();
  if (IsKind(tktLeftParenthesis)) {
    NextToken();
    for (;;) {
      FieldNames.push_back(ReadColumn());
      if (IsKind(tktComma)) {
        NextToken();
        continue;
      }
      if (!IsKind(tktRightParenthesis)) RaiseExpected(30494, ")");
      NextToken();
      break;
    }
    if (!IsOperator(u"=")) RaiseExpected(30495, "=");
    NextToken();
    FieldValuesSubqueryExpr = ParseRowSubqueryExpression();
    // Tells Describe and the run to use the one sub-query for all the columns; FieldValues stays
    // empty in this form.
    IsFieldValuesSubquery = true;
  } else {
    for (;;) {
      FieldNames.push_back(ReadColumn());
      if (!IsOperator(u"=")) RaiseExpected(30221, "=");
      NextToken();
      if (AtEnd()) RaiseEnd(30223);
      const TToken start = Token;
      TQDBSQLExpr value = ParseValueExpression();
      if (!value.IsAssigned()) {
        Token = start;
        RaiseFound(30160, SQDBExpressionExpectedBut);
      }
      // One value follows each name, so FieldNames[i] and FieldValues[i] stay paired.
      FieldValues.push_back(std::move(value));
      if (IsKind(tktComma)) {
        NextToken();
        continue;
      }
      if (AtEnd() || IsWord(rwWHERE)) break;
      RaiseExpected(30222, ",");
    }
  }

  // The rows to change: select * from the table, with the rest of the
  // statement from WHERE on.
  FSelectLexer = std::make_unique<TQDBSQLSelectLexer>();
  const int32_t line = tableStart.LineNum, column = tableStart.ColumnNum;
  // UPDATE t AS x SET a = 1 WHERE b = 2 becomes: select * from [t] [x] WHERE b = 2. All the
  // generated words carry the position of the table in the statement.
  FSelectLexer->AddWord(u"select", tktReservedWord, line, column);
  FSelectLexer->AddWord(u"*", tktString, line, column);
  FSelectLexer->AddWord(u"from", tktReservedWord, line, column);
  if (IntoMemory) FSelectLexer->AddWord(u"MEMORY", tktReservedWord, line, column);
  if (!DatabaseFileName.empty()) {
    FSelectLexer->AddWord(QDBAnsiToWide(DatabaseFileName).c_str(), tktBracketedString, line, column);
    FSelectLexer->AddWord(u".", tktDot, line, column);
  }
  // Added as a bracketed string, so a table whose name is also a reserved word is still taken as a
  // name.
  FSelectLexer->AddWord(QDBAnsiToWide(TableName).c_str(), tktBracketedString, line, column);
  if (!FTablePseudonym.empty())
    FSelectLexer->AddWord(QDBAnsiToWide(FTablePseudonym).c_str(), tktBracketedString, line, column);
  if (!Password.empty()) {
    FSelectLexer->AddWord(u"PASSWORD", tktReservedWord, line, column);
    FSelectLexer->AddWord(QDBAnsiToWide(Password).c_str(), tktQuotedString, line, column);
  }
  CopyTokens(*LLex, LLex->GetCurrentTokenNo(), *FSelectLexer);
  // The remaining tokens now belong to the block, so the statement's own lexer is moved past its
  // last token to show them as read.
  LLex->SetCurrentTokenNo(LLex->GetCommands()[size_t(LLex->CurrentCommandNo())].NumTokens(), Token);

  InternalSelecter = std::make_unique<TQDBSQLSelect>(FSelectLexer.get(), LQuery);
  CheckSelectConsumed(*FSelectLexer);
}

std::string TQDBSQLUpdate::Describe() const {
  std::string out = "UPDATE ";
  if (IntoMemory) out += "MEMORY ";
  out += QDBSQLQualifiedName(DatabaseFileName, TableName);
  if (!FTablePseudonym.empty()) out += " AS " + QDBSQLName(FTablePseudonym);
  if (!Password.empty()) out += " PASSWORD " + QDBSQLQuoted(Password);
  out += " SET ";
  if (IsFieldValuesSubquery) {
    out += "(" + QDBSQLNameList(FieldNames) + ") = " + FieldValuesSubqueryExpr.Text;
  } else {
    for (size_t i = 0; i < FieldNames.size(); ++i) {
      if (i) out += ", ";
      out += QDBSQLName(FieldNames[i]) + " = " + FieldValues[i].Text;
    }
  }
  // The WHERE is kept only in the block, so its text has to come from there.
  return out + InternalSelecter->DescribeTail();
}

// ---------------------------------------------------------------------------
// TQDBSQLDelete

TQDBSQLDelete::~TQDBSQLDelete() = default;

void TQDBSQLDelete::Parse() {
  CheckBlank(30155);
  // DELETE FROM ... reads as select * FROM ...
  FSelectLexer = std::make_unique<TQDBSQLSelectLexer>();
  FSelectLexer->AddWord(u"select", tktReservedWord, Token.LineNum, Token.ColumnNum);
  FSelectLexer->AddWord(u"*", tktString, Token.LineNum, Token.ColumnNum);
  // Token is still on DELETE, so copying starts one further: DELETE FROM t WHERE a = 1 gives
  // select * FROM t WHERE a = 1.
  CopyTokens(*LLex, LLex->GetCurrentTokenNo() + 1, *FSelectLexer);
  LLex->SetCurrentTokenNo(LLex->GetCommands()[size_t(LLex->CurrentCommandNo())].NumTokens(), Token);

  InternalSelecter = std::make_unique<TQDBSQLSelect>(FSelectLexer.get(), LQuery);
  CheckSelectConsumed(*FSelectLexer);
  const TQDBTableReference& first = *InternalSelecter->FromTables.front();
  // Stays empty when the first reference is not a plain table, such as a join; the run finds its
  // target through the block instead.
  if (first.TableType == attTable) TableName = first.TableName;
  FullDelete = !InternalSelecter->SearchCondition.IsAssigned();
}

// Depends on the block's text starting with exactly "SELECT *": from "SELECT * FROM t" the first 8
// characters are cut, leaving " FROM t" to follow "DELETE". A change to how the block writes its
// start must be matched here.
std::string TQDBSQLDelete::Describe() const {
  // The block's text after its "SELECT *".
  return "DELETE" + InternalSelecter->Describe().substr(std::strlen("SELECT *"));
}
