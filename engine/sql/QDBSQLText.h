// QDBSQLText: writes parsed statement parts back as normalised SQL text.
//
// The forms are chosen so that the lexer reads them back as the same
// tokens: a name is written bare when it is a plain identifier that is no
// keyword, else in brackets with "]" doubled; a text literal in single
// quotes with "'" doubled; a token as its kind's canonical form (keywords
// in upper case, back-quoted words that are no plain identifier back-quoted
// again, parameters as ":name" or "?"; the lexer names the "?" markers
// Param1, Param2, ..., so a named parameter of such a name is written as
// "?" as well). Every text is UTF-8.
//
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QDBLexer.h"

// Whether a bare-word token is an operator (+ - * / = < > <= >= <> ||):
// the lexer gives operators the kind of bare words, but they are no names.
bool QDBSQLIsOperator(const TToken& aToken);
// A name given as ANSI text.
std::string QDBSQLName(const std::string& aAnsiName);
// [db .] name
std::string QDBSQLQualifiedName(const std::string& aFirst, const std::string& aSecond);
// A text literal of ANSI text.
std::string QDBSQLQuoted(const std::string& aAnsiText);
// "a, b, c" of names.
std::string QDBSQLNameList(const std::vector<std::string>& aNames);
// One token in its canonical form.
std::string QDBSQLTokenText(const TToken& aToken);
// Tokens [aFirst, aEnd) of a command, blank-separated except inside
// "name.name", after "(" and before ")" and ",".
std::string QDBSQLTokensText(const TSQLCommand& aCommand, int32_t aFirst, int32_t aEnd);
