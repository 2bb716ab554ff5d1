// QDBSQLTexts: message texts of the statement parser that the shared
// catalogue (QDBConst.h) does not hold yet. Texts are the system's own and
// used exactly as they stand.
//
// Thread safety: constants only.
#pragma once

// 30177, 30162
constexpr const char* SQDBFieldPseudonymExpected = "Field pseudonym expected, but '%s' found at line %d, column %d";
// 30178, 30210, 30238, 30275
constexpr const char* SQDBQuotedPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
// 30228
constexpr const char* SQDBFieldTypeExpected = "Field type expected, but '%s' found at line %d, column %d";
// 30235
constexpr const char* SQDBDecimalConstantExpected = "Decimal constant expected, but '%s' found at line %d, column %d";
// 30212, 30229, 30236, 30276
constexpr const char* SQDBParenthesisOrCommaExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
