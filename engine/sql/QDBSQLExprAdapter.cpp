// The statement parser's side of the expression parser: every expression
// of a statement is parsed here, from the command's token cursor, and
// remembered with the normalised text of the tokens it took.
#include "QDBExpressions.h"
#include "QDBSQLProcessor.h"
#include "QDBSQLText.h"

void TQDBExpressionDeleter::operator()(TQDBExpression* aExpression) const { delete aExpression; }

namespace {

enum TExprKind { ekValue, ekBoolean, ekRowSubquery };

TQDBSQLExpr ParseExpression(TQDBLexer* aLex, TQDBQuery* aQuery, TExprKind aKind) {
  const int32_t first = aLex->GetCurrentTokenNo();
  TQDBExpressionPtr expr(new TQDBExpression());
  switch (aKind) {
    case ekValue: expr->ParseForValueExpression(aQuery, aLex); break;
    case ekBoolean: expr->ParseForBooleanExpression(aQuery, aLex); break;
    case ekRowSubquery: expr->ParseForRowSubqueryExpression(aQuery, aLex); break;
  }
  TQDBSQLExpr out;
  if (expr->IsEmpty()) {
    aLex->SetCurrentTokenNo(first);
    return out;
  }
  const TSQLCommand& command = aLex->GetCommands()[size_t(aLex->CurrentCommandNo())];
  out.Text = QDBSQLTokensText(command, first, aLex->GetCurrentTokenNo());
  out.Expr = std::move(expr);
  return out;
}

}  // namespace

TQDBSQLExpr TQDBSQLCommand::ParseValueExpression() {
  TQDBSQLExpr out = ParseExpression(LLex, LQuery, ekValue);
  ReadCurrent();
  return out;
}

TQDBSQLExpr TQDBSQLCommand::ParseBooleanExpression() {
  TQDBSQLExpr out = ParseExpression(LLex, LQuery, ekBoolean);
  ReadCurrent();
  return out;
}

TQDBSQLExpr TQDBSQLCommand::ParseRowSubqueryExpression() {
  TQDBSQLExpr out = ParseExpression(LLex, LQuery, ekRowSubquery);
  ReadCurrent();
  return out;
}

bool QDBSQLExprFieldInfo(const TQDBSQLExpr& aExpr, std::string& aTableName, std::string& aFieldName) {
  if (!aExpr.Expr || !aExpr.Expr->IsField()) return false;
  aExpr.Expr->GetFieldInfo(aTableName, aFieldName);
  return true;
}

TQDBVariant QDBSQLExprEvaluate(TQDBSQLExpr& aExpr) { return aExpr.Expr->GetValue(); }
