/*
 * Lexes short SQL scripts against a parameter list and checks which value each marker gets. The
 * TQDBLexer constructor does the lexing and the binding, so errors surface there; afterwards the
 * tokens are gathered from the lexer's commands and their ParamValue is read. Named markers are
 * looked up by name and "?" markers by position, and the two ways fail with different exceptions.
 * The list has to be filled before the lexer is built, since tokens copy their values at that
 * moment.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QDBExcept.h"
#include "QDBLexer.h"

namespace {

std::string Narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// The parameter tokens of all commands, in order.
std::vector<TToken> ParamTokens(const TQDBLexer& lex) {
  std::vector<TToken> out;
  for (const auto& c : lex.GetCommands())
    for (const auto& t : c.Tokens)
      if (t.TokenType == tktParameter) out.push_back(t);
  return out;
}

void ExpectNotFound(const std::u16string& sql, const TQDBSQLParams* params, const std::string& name) {
  SCOPED_TRACE(Narrow(sql));
  try {
    TQDBLexer lex(sql, params);
    ADD_FAILURE() << "no error";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30358);
    EXPECT_EQ(std::string(e.what()), "Value for parameter '" + name + "' not found - Native error: 30358");
  }
}

TEST(TQDBSQLParams, AddsFindsAndClearsParameters) {
  TQDBSQLParams params;
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.Items(0), nullptr);

  // The references from AddCreated are kept over later calls and compared by address below, so the
  // list must not move its items as it grows.
  TQDBSQLParam& id = params.AddCreated();
  EXPECT_TRUE(id.IsNull());
  EXPECT_EQ(id.DataType(), bftUnknown);
  id.Name = "ID";
  id.SetAsInteger(1);
  TQDBSQLParam& second = params.AddCreated();
  second.Name = "id";  // shadowed by the first
  second.SetAsInteger(2);
  TQDBSQLParam& accented = params.AddCreated();
  accented.Name = "\xC9t\xE9";  // "Été" in code page 1252
  accented.SetAsInteger(3);

  EXPECT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Items(1), &second);
  // With three items the valid indexes are 0 to 2; one past the end and negative ones give null,
  // not an exception.
  EXPECT_EQ(params.Items(3), nullptr);
  EXPECT_EQ(params.Items(-1), nullptr);
  EXPECT_EQ(params.GetParamByName(std::string_view("iD")), &id);
  EXPECT_EQ(params.GetParamByName(std::u16string_view(u"Id")), &id);
  EXPECT_EQ(params.GetParamByName(std::string_view("ID2")), nullptr);
  // The names were set as bytes, so the UTF-16 lookup has to map between code page and Unicode:
  // U+00C9 must meet byte C9.
  EXPECT_EQ(params.GetParamByName(std::u16string_view(u"\u00C9t\u00E9")), &accented);
  // Only ASCII letters fold: "é" is not "É".
  EXPECT_EQ(params.GetParamByName(std::u16string_view(u"\u00E9T\u00C9")), nullptr);
  EXPECT_EQ(params.GetParamByName(std::string_view("\xE9T\xC9")), nullptr);

  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.GetParamByName(std::string_view("ID")), nullptr);
}

TEST(QDBLexerParams, ResolvesNamedParametersWithoutCase) {
  TQDBSQLParams params;
  auto& id = params.AddCreated();
  id.Name = "ID";
  id.SetAsInteger(42);
  auto& name = params.AddCreated();
  name.Name = "my name";
  name.SetAsWideString(u"Zo\u00EB");

  // A parameter name with a blank needs delimiters after the colon. Double quotes, single quotes
  // and brackets are each tried, and none of them ends up in Text.
  TQDBLexer lex(u"select * from t where id = :id and n = :\"My Name\" or n = :'my NAME' or n = :[MY name]",
                &params);
  auto tokens = ParamTokens(lex);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].Text, u"id");
  ASSERT_NE(tokens[0].ParamValue, nullptr);
  EXPECT_EQ(tokens[0].ParamValue->AsInteger(), 42);
  EXPECT_EQ(tokens[0].LineNum, 1);
  // The position is that of the colon: the text before it fills columns 1 to 27.
  EXPECT_EQ(tokens[0].ColumnNum, 28);
  EXPECT_EQ(tokens[1].Text, u"My Name");
  EXPECT_EQ(tokens[2].Text, u"my NAME");
  EXPECT_EQ(tokens[3].Text, u"MY name");
  for (size_t i = 1; i < 4; ++i) {
    ASSERT_NE(tokens[i].ParamValue, nullptr);
    EXPECT_EQ(tokens[i].ParamValue->AsWideString(), u"Zo\u00EB");
  }
  // Every token has its own copy.
  EXPECT_NE(tokens[1].ParamValue, tokens[2].ParamValue);
}

TEST(QDBLexerParams, NumbersPositionalParametersAcrossCommands) {
  TQDBSQLParams params;
  // The three share a name, so :ignored finds the first, 10, while the positions still reach 10,
  // 20 and 30.
  for (int i = 1; i <= 3; ++i) {
    auto& p = params.AddCreated();
    p.Name = "ignored";
    p.SetAsInteger(i * 10);
  }
  // Named markers do not take a position.
  TQDBLexer lex(u"select ?, :ignored, ?; select ?", &params);
  auto tokens = ParamTokens(lex);
  ASSERT_EQ(tokens.size(), 4u);
  // Positional tokens are named by a count from 1 that goes on across the ";", so the last "?" is
  // Param3 although it is the first in its command.
  const char16_t* names[] = {u"Param1", u"ignored", u"Param2", u"Param3"};
  const int values[] = {10, 10, 20, 30};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tokens[i].Text, names[i]);
    ASSERT_NE(tokens[i].ParamValue, nullptr);
    EXPECT_EQ(tokens[i].ParamValue->AsInteger(), values[i]);
  }
}

TEST(QDBLexerParams, MissingValuesRaiseNotFound) {
  TQDBSQLParams two;
  two.AddCreated().Name = "a";
  two.AddCreated().Name = "b";
  TQDBSQLParams none;

  ExpectNotFound(u"select :x", nullptr, "x");
  ExpectNotFound(u"select :x", &two, "x");
  ExpectNotFound(u"select :[a b]", &two, "a b");
  // Without any list a "?" is reported by its generated name; a list that is merely too short
  // raises a different exception, tested next.
  ExpectNotFound(u"select ?", nullptr, "Param1");
}

TEST(QDBLexerParams, PositionBeyondTheListRaisesTheListIndexError) {
  TQDBSQLParams two;
  two.AddCreated().Name = "a";
  two.AddCreated().Name = "b";
  TQDBSQLParams none;
  struct Case {
    const char16_t* Sql;
    const TQDBSQLParams* Params;
    // Zero-based: the third "?" asks for item 2 of a list that holds items 0 and 1.
    int64_t Index;
  } cases[] = {{u"select ?", &none, 0}, {u"select ?, ?, ?", &two, 2}, {u"select ?; select ?; select ?", &two, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Sql));
    try {
      TQDBLexer lex(c.Sql, c.Params);
      ADD_FAILURE() << "no error";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Index(), c.Index);
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(c.Index) + ")");
    }
  }
}

TEST(QDBLexerParams, TokenKeepsAnOwnedCopyOfTheValue) {
  std::unique_ptr<TQDBLexer> lex;
  std::string external = "linked text";
  {
    TQDBSQLParams params;
    auto& p = params.AddCreated();
    p.Name = "t";
    // A value linked to a buffer the lexer does not own.
    p.SetData(external.c_str(), uint32_t(external.size() + 1), bftVarchar, false);
    ASSERT_TRUE(p.IsDataLinked());
    auto& n = params.AddCreated();
    n.Name = "n";
    n.Clear(bftSignedInt64);
    lex = std::make_unique<TQDBLexer>(u":t :n", &params);
    p.SetAsAnsiString("changed");
  }
  // Overwrites the buffer at its old length, so a token that still pointed there would read x's.
  external.assign(external.size(), 'x');
  auto tokens = ParamTokens(*lex);
  ASSERT_EQ(tokens.size(), 2u);
  ASSERT_NE(tokens[0].ParamValue, nullptr);
  EXPECT_FALSE(tokens[0].ParamValue->IsDataLinked());
  EXPECT_EQ(tokens[0].ParamValue->DataType(), bftVarchar);
  EXPECT_EQ(tokens[0].ParamValue->AsAnsiString(), "linked text");
  // A null parameter keeps its own type.
  ASSERT_NE(tokens[1].ParamValue, nullptr);
  EXPECT_TRUE(tokens[1].ParamValue->IsNull());
  EXPECT_EQ(tokens[1].ParamValue->DataType(), bftSignedInt64);

  // A token copied out of the lexer keeps its value after the lexer is gone.
  TToken copy = tokens[0];
  tokens.clear();
  lex.reset();
  EXPECT_EQ(copy.ParamValue->AsAnsiString(), "linked text");
}

TEST(QDBLexerParams, NoParamsIgnoresTheList) {
  TQDBSQLParams params;
  params.AddCreated().Name = "x";
  TQDBLexer lex(u":x ?", &params, true);
  const auto& t = lex.GetCommands().at(0).Tokens;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].TokenType, tktString);
  EXPECT_EQ(t[0].Text, u":x");
  // Null although the list has an "x": with the third argument true the list is not consulted, and
  // the colon stays in the text.
  EXPECT_EQ(t[0].ParamValue, nullptr);
  EXPECT_EQ(t[1].TokenType, tktString);
}

}  // namespace
