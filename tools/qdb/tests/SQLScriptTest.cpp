// The script reader of qdb sql: where it cuts a script, the positions it
// reports, pieces fed in any size, and agreement with the engine's lexer,
// which cuts the same script into commands when it is given whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "QDBLexer.h"
#include "QDBPlatform.h"
#include "../QDBSQLScript.h"

namespace {

struct TPiece {
  std::string Text;
  int32_t Line, Column;
};

std::vector<TPiece> Split(const std::string& aScript) {
  std::vector<TPiece> out;
  for (const auto& s : QDBSplitSQLScript(aScript)) out.push_back({s.Text, s.Line, s.Column});
  return out;
}

// The tokens of one text as the lexer sees them: kind and text per token.
std::vector<std::string> Tokens(const TSQLCommand& aCommand) {
  std::vector<std::string> out;
  for (const TToken& t : aCommand.Tokens) out.push_back(std::to_string(int(t.TokenType)) + ":" + QDBWideToUtf8(t.Text));
  return out;
}

// Checks the reader against the lexer on a script the lexer accepts as a
// whole: the same number of commands, each statement starting where the
// lexer's command starts and lexing alone to the same tokens.
void ExpectAgreesWithLexer(const std::string& aScript) {
  SCOPED_TRACE(aScript);
  std::unique_ptr<TQDBLexer> whole;
  try {
    whole = std::make_unique<TQDBLexer>(QDBUtf8ToWide(aScript), nullptr, true);
  } catch (const std::exception&) {
    return;  // a script the lexer refuses has no commands to compare
  }
  const auto pieces = Split(aScript);
  ASSERT_EQ(int32_t(pieces.size()), whole->NumCommands());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const TSQLCommand& command = whole->GetCommands()[i];
    ASSERT_GT(command.NumTokens(), 0);
    EXPECT_EQ(pieces[i].Line, command.Tokens[0].LineNum) << "statement " << i + 1;
    EXPECT_EQ(pieces[i].Column, command.Tokens[0].ColumnNum) << "statement " << i + 1;
    TQDBLexer alone(QDBUtf8ToWide(pieces[i].Text), nullptr, true);
    ASSERT_EQ(alone.NumCommands(), 1) << pieces[i].Text;
    EXPECT_EQ(Tokens(alone.GetCommands()[0]), Tokens(command)) << pieces[i].Text;
  }
}

TEST(SQLScriptReader, CutsWhereTheLexerEndsCommands) {
  struct TCase {
    const char* Script;
    std::vector<TPiece> Expected;
  };
  const std::vector<TCase> cases = {
      {"SELECT 1", {{"SELECT 1", 1, 1}}},
      {"SELECT 1;SELECT 2;", {{"SELECT 1", 1, 1}, {"SELECT 2", 1, 10}}},
      {";; ;\n;", {}},
      {"  -- only a comment ;\n /* and ; another */ ", {}},
      {"a;\n\n  b", {{"a", 1, 1}, {"b", 3, 3}}},
      {"SELECT 'a;b', \"c;d\", [e;f], `g;h` FROM t; x",
       {{"SELECT 'a;b', \"c;d\", [e;f], `g;h` FROM t", 1, 1}, {"x", 1, 43}}},
      // Doubled closing characters stay inside the text.
      {"SELECT 'it''s;' , [a]];b];c", {{"SELECT 'it''s;' , [a]];b]", 1, 1}, {"c", 1, 27}}},
      // A backslash in back quotes takes the next character literally.
      {"SELECT `a\\`;b`;c", {{"SELECT `a\\`;b`", 1, 1}, {"c", 1, 16}}},
      // Comments hide ";" but stay in the statement they are inside.
      {"SELECT 1 -- no; end\n+ 2; SELECT /* ; */ 3",
       {{"SELECT 1 -- no; end\n+ 2", 1, 1}, {"SELECT /* ; */ 3", 2, 6}}},
      // A comment ends the open token: the bracket after it opens a name.
      {"SELECT 0-- x;\n[c;d] /* */[e;f]", {{"SELECT 0-- x;\n[c;d] /* */[e;f]", 1, 1}}},
      // A quote inside a bare word opens no text: the lexer splits there.
      {"SELECT a'b;c'", {{"SELECT a'b", 1, 1}, {"c'", 1, 12}}},
      // ... but one after an operator or a parenthesis does.
      {"SELECT a+'b;c'", {{"SELECT a+'b;c'", 1, 1}}},
      {"SELECT f('x;y')", {{"SELECT f('x;y')", 1, 1}}},
      // Quoted parameter names.
      {"SELECT :'a;b', :[c;d]; e", {{"SELECT :'a;b', :[c;d]", 1, 1}, {"e", 1, 24}}},
      // Line breaks inside texts count; CR counts nothing.
      {"SELECT 'a\r\nb';\r\nSELECT 2", {{"SELECT 'a\r\nb'", 1, 1}, {"SELECT 2", 3, 1}}},
      // Characters outside the basic plane take two columns, others one.
      {"SELECT '\xC3\xA9\xF0\x9F\x98\x80'; x", {{"SELECT '\xC3\xA9\xF0\x9F\x98\x80'", 1, 1}, {"x", 1, 15}}},
      // Unterminated texts and comments run to the end.
      {"SELECT 'open; SELECT 2", {{"SELECT 'open; SELECT 2", 1, 1}}},
      {"SELECT [open; x", {{"SELECT [open; x", 1, 1}}},
      {"SELECT 1 /* open; x", {{"SELECT 1 /* open; x", 1, 1}}},
      {"/* open; x", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    const auto got = Split(c.Script);
    ASSERT_EQ(got.size(), c.Expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Text, c.Expected[i].Text);
      EXPECT_EQ(got[i].Line, c.Expected[i].Line) << got[i].Text;
      EXPECT_EQ(got[i].Column, c.Expected[i].Column) << got[i].Text;
    }
    ExpectAgreesWithLexer(c.Script);
  }
}

TEST(SQLScriptReader, PiecesOfAnySizeGiveTheSameStatements) {
  const std::string script =
      "CREATE TABLE t (a INTEGER, b VARCHAR(10));\n"
      "INSERT INTO t VALUES (1, 'x;''y');  -- a comment; with ;\n"
      "/* block ; */ SELECT [a;]]b] FROM t WHERE b = \"q;\"\n;;\n"
      "SELECT 1e-5, .5, a.b FROM t; tail without end";
  const auto whole = Split(script);
  ASSERT_EQ(whole.size(), 5u);
  for (size_t step : {1, 2, 3, 7, 64}) {
    TQDBSQLScriptReader reader;
    std::vector<TPiece> got;
    TQDBSQLScriptStatement s;
    for (size_t i = 0; i < script.size(); i += step) {
      reader.Feed(std::string_view(script).substr(i, step));
      while (reader.Next(s)) got.push_back({s.Text, s.Line, s.Column});
    }
    while (reader.Finish(s)) got.push_back({s.Text, s.Line, s.Column});
    ASSERT_EQ(got.size(), whole.size()) << "step " << step;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Text, whole[i].Text) << "step " << step;
      EXPECT_EQ(got[i].Line, whole[i].Line) << "step " << step;
      EXPECT_EQ(got[i].Column, whole[i].Column) << "step " << step;
    }
  }
}

TEST(SQLScriptReader, PendingWhileAStatementOrTextIsOpen) {
  struct TCase {
    const char* Input;
    bool Pending;
  };
  const std::vector<TCase> cases = {
      {"", false},          {"  \n", false},        {"SELECT\n", true},     {"SELECT 1;\n", false},
      {"SELECT 1; x\n", true}, {"'a\n", true},      {"/* a\n", true},       {"/* a */\n", false},
      {"-- a\n", false},    {"SELECT 'a;\n", true}, {"SELECT 'a';\n", false},
  };
  for (const TCase& c : cases) {
    TQDBSQLScriptReader reader;
    reader.Feed(c.Input);
    TQDBSQLScriptStatement s;
    while (reader.Next(s)) {
    }
    EXPECT_EQ(reader.Pending(), c.Pending) << c.Input;
  }
}

// Random scripts over the characters that matter to the cutting rules
// (quotes, brackets, comment marks, operators, digits, line breaks): the
// reader and the lexer must agree on every one the lexer accepts.
TEST(SQLScriptReader, AgreesWithTheLexerOnRandomScripts) {
  const std::string alphabet = "ab1eE.;;;''\"\"[]]``\\ \n\r-/*+(),:?|<=>x";
  std::mt19937 random(20270101);
  int compared = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string script;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) script += alphabet[random() % alphabet.size()];
    try {
      TQDBLexer probe(QDBUtf8ToWide(script), nullptr, true);
      ++compared;
    } catch (const std::exception&) {
      continue;
    }
    ExpectAgreesWithLexer(script);
    if (HasFailure()) return;
  }
  // Enough of the scripts were accepted for the comparison to mean something.
  EXPECT_GT(compared, 400);
}

TEST(SQLScriptReader, HostileInputIsLinearAndNeverFails) {
  // NUL bytes and invalid UTF-8 are kept as they are.
  const std::string odd = std::string("SELECT '\0\xff", 10) + "';\xC0\x80";
  const auto pieces = Split(odd);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].Text, std::string("SELECT '\0\xff'", 11));
  EXPECT_EQ(pieces[1].Text, "\xC0\x80");
  // A long line of short statements, and one long open text.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "x;";
  EXPECT_EQ(QDBSplitSQLScript(many).size(), 200000u);
  const std::string open = "'" + std::string(4 << 20, ';');
  const auto one = Split(open);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Text.size(), open.size());
}

TEST(SQLScriptText, FindsInvalidUtf8) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"plain", std::string::npos},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::string::npos},
      {"ab\xFF", 2},
      {"a\xC3", 1},               // cut short
      {"a\xC0\xAF", 1},           // overlong
      {"\xED\xA0\x80", 0},        // a surrogate
      {"\xF4\x90\x80\x80", 0},    // past U+10FFFF
      {"\xC3\xA9\x80", 2},        // a lone continuation byte
      {std::string("a\0b", 3), std::string::npos},
  };
  for (const auto& [text, at] : cases) EXPECT_EQ(QDBFindInvalidUtf8(text), at) << text;
}

TEST(SQLScriptText, ShiftsPositionsIntoTheScript) {
  struct TCase {
    const char* Message;
    int32_t Line, Column;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"Unexpected token 'x' found at line 1, column 8 - Native error: 30064", 3, 5,
       "Unexpected token 'x' found at line 3, column 12 - Native error: 30064"},
      {"at line 2, column 4", 3, 5, "at line 4, column 4"},
      {"Not implemented yet - Native error: 30350", 9, 9, "Not implemented yet - Native error: 30350"},
      {"line 1, column 1 and line 2, column 2", 2, 3, "line 2, column 3 and line 3, column 2"},
      {"online x, line 5", 2, 2, "online x, line 5"},
      {"line 12345678901, column 2", 2, 2, "line 12345678901, column 2"},
  };
  for (const TCase& c : cases) EXPECT_EQ(QDBShiftSQLPositions(c.Message, c.Line, c.Column), c.Expected);
}

}  // namespace
