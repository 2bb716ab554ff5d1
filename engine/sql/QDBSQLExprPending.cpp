// Stands in for the expression adapter until the expression parser is
// part of the build: every statement part that needs an expression is
// refused with 30350 "Not implemented yet"; nothing is parsed wrongly.
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBSQLProcessor.h"

void TQDBExpressionDeleter::operator()(TQDBExpression*) const {}

TQDBSQLExpr TQDBSQLCommand::ParseValueExpression() { QDBRaise(30350, SQDBNotImplementedYet); }
TQDBSQLExpr TQDBSQLCommand::ParseBooleanExpression() { QDBRaise(30350, SQDBNotImplementedYet); }
TQDBSQLExpr TQDBSQLCommand::ParseRowSubqueryExpression() { QDBRaise(30350, SQDBNotImplementedYet); }
bool QDBSQLExprFieldInfo(const TQDBSQLExpr&, std::string&, std::string&) { return false; }
TQDBVariant QDBSQLExprEvaluate(TQDBSQLExpr&) { QDBRaise(30350, SQDBNotImplementedYet); }
