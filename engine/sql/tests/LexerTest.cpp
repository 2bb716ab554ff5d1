/*
 * Runs TQDBLexer over literal scripts and compares the outcome as text: the Render helpers turn
 * tokens and whole scripts into short strings, so an expected stream fits on one line of a table.
 * The constructor lexes the complete script and either throws or leaves a list of commands with
 * their tokens. Further tests cover positions, error texts, the keyword table and the cursor,
 * which needs GetNextCommand before it delivers tokens of a lexed script.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "QDBExcept.h"
#include "QDBLexer.h"

namespace {

std::string Narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// One token as "<kind>:<text>": w word/operator, q quoted, b bracketed,
// i integer, f float, K keyword (by its table entry), p parameter; the
// four punctuation kinds are their own character.
std::string Render(const TToken& t) {
  switch (t.TokenType) {
    case tktLeftParenthesis: return "(";
    case tktRightParenthesis: return ")";
    case tktComma: return ",";
    case tktDot: return ".";
    // ReservedWord indexes the table directly, so this holds for keyword tokens only: rwNone is
    // 292, one past the last entry.
    case tktReservedWord: return std::string("K:") + QDBReservedWords[t.ReservedWord];
    default: break;
  }
  const char* kind = "?";
  switch (t.TokenType) {
    case tktString: kind = "w"; break;
    case tktQuotedString: kind = "q"; break;
    case tktBracketedString: kind = "b"; break;
    case tktInt: kind = "i"; break;
    case tktFloat: kind = "f"; break;
    case tktParameter: kind = "p"; break;
    default: break;
  }
  return std::string(kind) + ":" + Narrow(t.Text);
}

// All commands, tokens separated by blanks and commands by " ; ".
std::string Render(const TQDBLexer& lex) {
  std::string out;
  for (const TSQLCommand& c : lex.GetCommands()) {
    // A command without tokens between two others would show as two separators in a row. "a;;b;"
    // giving "w:a ; w:b" thus shows that the lexer drops it.
    if (!out.empty()) out += " ; ";
    std::string cmd;
    for (const TToken& t : c.Tokens) cmd += (cmd.empty() ? "" : " ") + Render(t);
    out += cmd;
  }
  return out;
}

std::string Lex(const std::u16string& sql, bool noParams = false) {
  // The list is null, so a marker in the script makes the constructor throw unless noParams is
  // true.
  TQDBLexer lex(sql, nullptr, noParams);
  return Render(lex);
}

struct StreamCase {
  const char16_t* Sql;
  const char* Tokens;
};

TEST(QDBLexer, CutsScriptsIntoTokenStreams) {
  const StreamCase cases[] = {
      {u"", ""},
      {u" \t\r\n ", ""},
      {u"SELECT 'it''s'", "K:SELECT q:it's"},
      {u"[a]]b]", "b:a]b"},
      {u"\"Name\" 'Name'", "q:Name q:Name"},
      {u"'a \"b\"' \"it''s\"", "q:a \"b\" q:it''s"},
      {u"''", "q:"},
      {u"select SeLeCt SELECT [select]", "K:SELECT K:SELECT K:SELECT b:select"},
      {u"t.Name", "w:t . w:Name"},
      {u"a.b.c", "w:a . w:b . w:c"},
      {u".5 1.5 1e5 1E+5 2.5e-3 7", "f:.5 f:1.5 f:1e5 f:1E+5 f:2.5e-3 i:7"},
      {u"1-2", "i:1 w:- i:2"},
      {u"1+2*3/4=5", "i:1 w:+ i:2 w:* i:3 w:/ i:4 w:= i:5"},
      {u"1e-2", "f:1e-2"},
      {u"x-1 x+y", "w:x w:- i:1 w:x w:+ w:y"},
      {u"a<=b", "w:a w:<= w:b"},
      {u"a<>b", "w:a w:<> w:b"},
      {u"a>=b", "w:a w:>= w:b"},
      {u"a||b", "w:a w:|| w:b"},
      {u"a|b a<b a>b =<", "w:a w:| w:b w:a w:< w:b w:a w:> w:b w:= w:<"},
      {u"a!=b", "w:a! w:= w:b"},
      {u"f(x, y)", "w:f ( w:x , w:y )"},
      {u"COUNT(*)", "K:COUNT ( w:* )"},
      {u"..5", ". f:.5"},
      {u"1.2.3", "f:1.2.3"},
      {u"END-EXEC", "K:END w:- K:EXEC"},
      {u"`my name` `a\\`b` `x``y` `select`", "w:my name w:a`b w:x`y w:select"},
      {u"N'x'", "w:N'x'"},
      // Delimited text keeps line breaks and ";".
      {u"'a;b\nc'", "q:a;b\nc"},
      {u"[x;y]", "b:x;y"},
      // Commands.
      {u"a;;b;", "w:a ; w:b"},
      {u";;;", ""},
      {u"select 1; select 2", "K:SELECT i:1 ; K:SELECT i:2"},
      // Comments count as whitespace and end the token before them.
      {u"a/*x*/b", "w:a w:b"},
      {u"a--x\nb", "w:a w:b"},
      {u"a -- comment; b", "w:a"},
      {u"a /* never closed", "w:a"},
      {u"a /* x ; y */ b", "w:a w:b"},
      {u"1/*c*/.5", "i:1 f:.5"},
      {u"select 1 -- trailing", "K:SELECT i:1"},
      {u"/* a /* nested */ b */", "w:b w:* w:/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.Sql));
    EXPECT_EQ(Lex(c.Sql), c.Tokens);
  }
}

TEST(QDBLexer, KeywordTokensKeepTheirOwnText) {
  TQDBLexer lex(u"SeLeCt x", nullptr);
  const TToken& t = lex.GetCommands().at(0).Tokens.at(0);
  EXPECT_EQ(t.TokenType, tktReservedWord);
  EXPECT_EQ(t.ReservedWord, rwSELECT);
  EXPECT_EQ(t.Text, u"SeLeCt");
  const TToken& x = lex.GetCommands().at(0).Tokens.at(1);
  EXPECT_EQ(x.ReservedWord, rwNone);
  EXPECT_EQ(x.ParamValue, nullptr);
}

TEST(QDBLexer, NoParamsLeavesMarkersAsWords) {
  EXPECT_EQ(Lex(u"a = :x and b = ?", true), "w:a w:= w::x K:AND w:b w:= w:?");
  // The colon still starts a new token, even when it is not read as a marker.
  EXPECT_EQ(Lex(u"a:b", true), "w:a w::b");
}

TEST(QDBLexer, BackQuotedNamesAreNeverMarkersOrKeywords) {
  // With a null list a real marker would throw here, so getting past this line already shows that
  // :x and ? were taken as names.
  TQDBLexer lex(u"`:x` `?` `from`", nullptr);
  EXPECT_EQ(Render(lex), "w::x w:? w:from");
}

// Expected text with its line and column, both counted from 1; a delimited token is placed at its
// opening delimiter.
struct Pos {
  const char* Text;
  int32_t Line;
  int32_t Column;
};

TEST(QDBLexer, RecordsLineAndColumnOfEveryToken) {
  // CR is not counted; LF starts a new line; a tab is one column; a line
  // comment and a multi-line string advance the line count.
  TQDBLexer lex(
      u"SELECT\ra\r\nFROM t;\n  DELETE FROM [x y]\n\tWHERE b = 'q\nr' AND c=1 -- note\n;"
      u"/* one\ntwo */ INSERT",
      nullptr);
  const std::vector<std::vector<Pos>> expected = {
      {{"SELECT", 1, 1}, {"a", 1, 7}, {"FROM", 2, 1}, {"t", 2, 6}},
      {{"DELETE", 3, 3},
       {"FROM", 3, 10},
       {"x y", 3, 15},
       {"WHERE", 4, 2},
       {"b", 4, 8},
       {"=", 4, 10},
       {"q\nr", 4, 12},
       {"AND", 5, 4},
       {"c", 5, 8},
       {"=", 5, 9},
       {"1", 5, 10}},
      {{"INSERT", 7, 8}},
  };
  ASSERT_EQ(lex.NumCommands(), int32_t(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& tokens = lex.GetCommands()[i].Tokens;
    ASSERT_EQ(tokens.size(), expected[i].size()) << "command " << i;
    for (size_t j = 0; j < tokens.size(); ++j) {
      SCOPED_TRACE(expected[i][j].Text);
      EXPECT_EQ(Narrow(tokens[j].Text), expected[i][j].Text);
      EXPECT_EQ(tokens[j].LineNum, expected[i][j].Line);
      EXPECT_EQ(tokens[j].ColumnNum, expected[i][j].Column);
    }
  }
}

struct ErrorCase {
  const char16_t* Sql;
  int32_t Code;
  const char* Message;
};

TEST(QDBLexer, RaisesCodedErrorsWithPositions) {
  // Each kind of error has its own place: an unterminated string is reported at its opening
  // delimiter, a bad number at the character that spoils it (column 3 in 12ab), a missing ")" at
  // the last "(" read. In "select f((a), b" that is the inner one at column 10, although it has
  // its partner. A ";" ends the command with its parentheses still open, so "(a; b)" fails too.
  const ErrorCase cases[] = {
      {u"(a", 30059, "Missing symbol ')' at line 1, column 1 - Native error: 30059"},
      {u"select 1;\nselect f((a), b", 30059, "Missing symbol ')' at line 2, column 10 - Native error: 30059"},
      {u"select (a; b)", 30059, "Missing symbol ')' at line 1, column 8 - Native error: 30059"},
      {u"a)", 30060, "Unexpected symbol ')' found at line 1, column 2 - Native error: 30060"},
      {u"(a)) ;", 30060, "Unexpected symbol ')' found at line 1, column 4 - Native error: 30060"},
      {u"'abc", 30061, "Unterminated string at line 1, column 1 - Native error: 30061"},
      {u"x\n  'abc; select 1", 30061, "Unterminated string at line 2, column 3 - Native error: 30061"},
      {u"[abc", 30061, "Unterminated string at line 1, column 1 - Native error: 30061"},
      {u"a `abc", 30061, "Unterminated string at line 1, column 3 - Native error: 30061"},
      {u"'it''", 30061, "Unterminated string at line 1, column 1 - Native error: 30061"},
      {u"12ab", 30062, "Invalid numeric symbol 'a' at line 1, column 3 - Native error: 30062"},
      {u"select\n 1'x'", 30062, "Invalid numeric symbol ''' at line 2, column 3 - Native error: 30062"},
      {u"1_000", 30062, "Invalid numeric symbol '_' at line 1, column 2 - Native error: 30062"},
      // Message texts are in the ANSI code page.
      {u"1\u20AC", 30062, "Invalid numeric symbol '\x80' at line 1, column 2 - Native error: 30062"},
      {u".5x", 30062, "Invalid numeric symbol 'x' at line 1, column 3 - Native error: 30062"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.Sql));
    try {
      TQDBLexer lex(c.Sql, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), c.Code);
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST(QDBReservedWords, TableHoldsTheKeywordsInOrder) {
  std::set<std::string> seen;
  for (int i = 0; i < QDBReservedWordCount; ++i) {
    std::string w = QDBReservedWords[i];
    EXPECT_TRUE(seen.insert(w).second) << "duplicate " << w;
    for (char c : w) EXPECT_FALSE(c >= 'a' && c <= 'z') << w;
  }
  // Without duplicates the set size is the number of entries. The constants run parallel to the
  // table, from 0 to 291, so a keyword added to one must be added to the other at the same place.
  EXPECT_EQ(seen.size(), 292u);
  EXPECT_STREQ(QDBReservedWords[rwABSOLUTE], "ABSOLUTE");
  EXPECT_STREQ(QDBReservedWords[rwSELECT], "SELECT");
  EXPECT_STREQ(QDBReservedWords[rwEND_EXEC], "END-EXEC");
  EXPECT_STREQ(QDBReservedWords[rwZONE], "ZONE");
  EXPECT_STREQ(QDBReservedWords[rwPASSWORD], "PASSWORD");
  EXPECT_STREQ(QDBReservedWords[rwTRUNCATE], "TRUNCATE");
  EXPECT_STREQ(QDBReservedWords[rwRNDUP], "RNDUP");
  EXPECT_EQ(int(rwRNDUP), 291);
  EXPECT_EQ(int(rwNone), 292);
}

TEST(QDBReservedWords, LookupIgnoresAsciiCaseOnly) {
  for (int i = 0; i < QDBReservedWordCount; ++i) {
    std::string upper = QDBReservedWords[i], lower, mixed;
    for (size_t k = 0; k < upper.size(); ++k) {
      char c = upper[k];
      char l = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
      lower.push_back(l);
      mixed.push_back(k % 2 ? l : c);
    }
    EXPECT_EQ(TQDBLexer::FindReservedWord(std::string_view(upper)), i) << upper;
    EXPECT_EQ(TQDBLexer::FindReservedWord(std::string_view(lower)), i) << lower;
    std::u16string wide(mixed.begin(), mixed.end());
    EXPECT_EQ(TQDBLexer::FindReservedWord(std::u16string_view(wide)), i) << mixed;
  }
  // Near misses: among them a prefix, an extension, the long s U+017F that Unicode case folding
  // would turn into "s", and END_EXEC, which is the constant's spelling while the table has a
  // hyphen.
  for (const char16_t* w : {u"", u"SELEC", u"SELECTS", u"SEL ECT", u"\u017Felect",
                            u"CREATE_", u"END_EXEC"}) {
    EXPECT_EQ(TQDBLexer::FindReservedWord(std::u16string_view(w)), -1) << Narrow(w);
  }
  // The explicit length keeps the zero and the "x" in the view; without it the lookup would see
  // just "int".
  EXPECT_EQ(TQDBLexer::FindReservedWord(std::u16string_view(u"int\0x", 5)), -1);
}

TEST(QDBReservedWords, IsReservedWordMatchesKeywordTokens) {
  TQDBLexer lex(u"from x [from]", nullptr);
  const auto& t = lex.GetCommands()[0].Tokens;
  EXPECT_TRUE(TQDBLexer::IsReservedWord(t[0], rwFROM));
  // rwNone as the second argument asks for any keyword at all, so it is false for "x" and for the
  // bracketed "[from]".
  EXPECT_TRUE(TQDBLexer::IsReservedWord(t[0], rwNone));
  EXPECT_FALSE(TQDBLexer::IsReservedWord(t[0], rwSELECT));
  EXPECT_FALSE(TQDBLexer::IsReservedWord(t[1], rwNone));
  EXPECT_FALSE(TQDBLexer::IsReservedWord(t[2], rwNone));
}

TEST(QDBLexerCursor, WalksCommandsAndTokens) {
  TQDBLexer lex(u"select a, b; drop t", nullptr);
  TToken tok;
  // Nothing is current before the first command.
  EXPECT_EQ(lex.CurrentCommandNo(), -1);
  EXPECT_FALSE(lex.GetCurrentToken(tok));
  EXPECT_FALSE(lex.GetNextToken(tok));
  EXPECT_EQ(lex.GetCurrentTokenNo(), -1);

  // Moves to a command and makes its token 0 current, so GetCurrentToken comes first; starting
  // with GetNextToken would skip "select".
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(tok));
  EXPECT_EQ(Render(tok), "K:SELECT");
  ASSERT_TRUE(lex.LookNextToken(tok));
  EXPECT_EQ(Render(tok), "w:a");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lex.GetNextToken(tok));
  EXPECT_EQ(Render(tok), "w:a");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 1);

  // The search starts after the current token. From "a" at 1 it passes the comma at 2 and stops at
  // "b", number 3.
  ASSERT_TRUE(lex.GetNextSpecifiedToken(tok, {tktString, tktInt}));
  EXPECT_EQ(Render(tok), "w:b");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 3);

  // Past the end: tktNone, empty text, false; the cursor still moves.
  EXPECT_FALSE(lex.GetNextToken(tok));
  EXPECT_EQ(tok.TokenType, tktNone);
  EXPECT_TRUE(tok.Text.empty());
  EXPECT_EQ(lex.GetCurrentTokenNo(), 4);
  EXPECT_FALSE(lex.GetCurrentToken(tok));
  EXPECT_EQ(tok.TokenType, tktNone);
  EXPECT_FALSE(lex.GetNextSpecifiedToken(tok, {tktString}));

  // Returning to a remembered position.
  EXPECT_TRUE(lex.SetCurrentTokenNo(2, tok));
  EXPECT_EQ(Render(tok), ",");
  // GetNextToken could run on to 4, but setting the position accepts only numbers of existing
  // tokens, here 0 to 3.
  EXPECT_FALSE(lex.SetCurrentTokenNo(4));
  EXPECT_FALSE(lex.SetCurrentTokenNo(-3, tok));
  EXPECT_EQ(tok.TokenType, tktNone);
  EXPECT_TRUE(lex.SetCurrentTokenNo(0));

  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(tok));
  EXPECT_EQ(Render(tok), "K:DROP");
  // After the last command nothing is current any more, and repeated calls do not change that;
  // even token number 0 is refused.
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetCurrentToken(tok));
  EXPECT_FALSE(lex.SetCurrentTokenNo(0));
}

TEST(QDBLexerCursor, BuildsTokenListsByHand) {
  TQDBLexer lex(u"", nullptr);
  EXPECT_EQ(lex.NumCommands(), 0);
  TToken t;
  t.TokenType = tktString;
  t.Text = u"x";
  lex.AddToken(t);  // opens a command
  lex.AddCommand();
  t.Text = u"y";
  lex.AddToken(t);
  lex.AddToken(t);
  EXPECT_EQ(Render(lex), "w:x ; w:y w:y");
  // Adding moves the cursor to the newest command, so a token is current without a call of
  // GetNextCommand.
  EXPECT_EQ(lex.CurrentCommandNo(), 1);
  TToken got;
  ASSERT_TRUE(lex.GetCurrentToken(got));
  EXPECT_EQ(Render(got), "w:y");
}

TEST(QDBLexer, DumpListsCommandsAndTokens) {
  TQDBLexer lex(u"select [a];\n1.5", nullptr);
  // The second argument adds the details. Delimiters are gone from the text, so [a] shows as "a",
  // and lines end in CR LF although the script has a plain LF.
  EXPECT_EQ(lex.Test(true, false), "Number of commands: 2\r\nCommand #1:\r\nselect\r\na\r\nCommand #2:\r\n1.5\r\n");
  EXPECT_EQ(lex.Test(true, true),
            "Number of commands: 2\r\n"
            "Command #1:\r\n"
            "select, ReservedWord = SELECT, Type = tktReservedWord, Line = 1, Column = 1\r\n"
            "a, ReservedWord = None, Type = tktBracketedString, Line = 1, Column = 8\r\n"
            "Command #2:\r\n"
            "1.5, ReservedWord = None, Type = tktFloat, Line = 2, Column = 1\r\n");
}

}  // namespace
