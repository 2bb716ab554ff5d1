/*
 * Turns an SQL script into commands made of typed tokens, and gives parsers a cursor over the
 * result. The lexer's constructor runs a tokenizer once over the text: a loop looks at one
 * character at a time, opens, extends or closes the current token, and pushes finished tokens into
 * the open command and finished commands into the lexer. Closing a token is where its final kind
 * is settled, so keyword lookup, int versus float and parameter binding happen there. Bracket
 * balance and open quotes are judged when a command closes. Afterwards a command must be made
 * current before its tokens can be read. The parameter list at the end supplies the values that
 * markers are bound to.
 */
#include "QDBLexer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

// The index of a word here is cast straight to TReservedWord, so a new keyword must go at the same
// place in this table and in the enumeration, and QDBReservedWordCount must grow with them. Too
// few words would leave null pointers at the end, which the sort below would read. The words need
// not be in alphabetical order, but they must be upper case, because only the searched text is
// folded.
const char* const QDBReservedWords[QDBReservedWordCount] = {
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC",
    "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH",
    "BY", "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH",
    "CHARACTER_LENGTH", "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT",
    "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING",
    "COUNT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS",
    "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE",
    "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH",
    "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO",
    "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INDICATOR", "INITIALLY",
    "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO",
    "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE",
    "LOCAL", "LOWER", "MATCH", "MAX", "MEMORY", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH",
    "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC",
    "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT",
    "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY",
    "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL", "REFERENCES", "RELATIVE",
    "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION",
    "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME", "SPACE", "SQL",
    "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY",
    "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING",
    "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN",
    "UPDATE", "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW",
    "WHEN", "WHENEVER", "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD",
    "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY",
    "NEW", "INDEX", "NOCASE", "LTRIM", "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE",
    "TOSTRING", "AUTOINDEXES", "NOAUTOINDEXES", "INCREMENT", "LASTVALUE", "MAXVALUE", "MINVALUE",
    "CYCLED", "NOMAXVALUE", "NOMINVALUE", "NOCYCLED", "INITIALVALUE", "STARTVALUE", "RENAME",
    "START", "FLUSH", "AUTOINC", "MIMETOBIN", "ROWNUM", "IF", "TRUNCATE", "ABS", "ACOS", "ASIN",
    "ATAN", "CEIL", "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN", "SIN", "SQR",
    "SQRT", "HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP", "RNDNEG", "RNDPOS", "RNDDOWN",
    "RNDUP",
};

namespace {

// Lower and upper case ASCII letters are 32 apart ('a' 97, 'A' 65). Other characters come back
// unchanged, independent of any locale.
constexpr char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// The keyword table sorted by word, for binary search.
struct TKeywordIndex {
  // Holds table indexes, not words: the table keeps its enumeration order while the search runs
  // over this sorted view.
  std::array<uint16_t, QDBReservedWordCount> Order;
  TKeywordIndex() {
    for (int i = 0; i < QDBReservedWordCount; ++i) Order[i] = uint16_t(i);
    std::sort(Order.begin(), Order.end(), [](uint16_t a, uint16_t b) {
      return std::string_view(QDBReservedWords[a]) < std::string_view(QDBReservedWords[b]);
    });
  }
};

// Built on the first lookup; C++ guarantees that a local static is initialized once even when
// several threads arrive together, and it is const from then on.
const TKeywordIndex& KeywordIndex() {
  static const TKeywordIndex index;
  return index;
}

// Compares aText, upper-cased in ASCII, with an upper-case keyword.
template <class Ch>
int CompareUpper(std::basic_string_view<Ch> aText, std::string_view aWord) {
  // Compares the common prefix first; if that is equal the shorter text sorts first, so "CHAR"
  // comes before "CHARACTER". This must agree with the string_view order used for sorting, or the
  // binary search would miss words.
  size_t n = std::min(aText.size(), aWord.size());
  for (size_t i = 0; i < n; ++i) {
    // Going through the unsigned type keeps a byte above 127 from being sign-extended: where char
    // is signed, 0xE4 would otherwise become 0xFFE4.
    char16_t a = AsciiUpper(char16_t(std::make_unsigned_t<Ch>(aText[i])));
    char16_t b = char16_t(static_cast<unsigned char>(aWord[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (aText.size() == aWord.size()) return 0;
  return aText.size() < aWord.size() ? -1 : 1;
}

template <class Ch>
int FindKeyword(std::basic_string_view<Ch> aText) {
  // No keyword is longer than 24 characters; longer words are never looked up.
  if (aText.empty() || aText.size() > 32) return -1;
  const auto& order = KeywordIndex().Order;
  // Finds the first keyword not less than the text. That may be a different word or the end, so
  // equality is tested afterwards, and *it yields the table index rather than the sorted position.
  auto it = std::lower_bound(order.begin(), order.end(), aText, [](uint16_t k, std::basic_string_view<Ch> t) {
    return CompareUpper(t, QDBReservedWords[k]) > 0;
  });
  if (it != order.end() && CompareUpper(aText, QDBReservedWords[*it]) == 0) return *it;
  return -1;
}

// std::to_string gives just ASCII digits and perhaps a minus sign here, so widening char by char
// is exact.
std::u16string DecimalText(int32_t aValue) {
  std::u16string r;
  for (char c : std::to_string(aValue)) r.push_back(char16_t(c));
  return r;
}

// Just these four characters separate tokens. Others, such as a form feed or a no-break space, are
// taken as word characters, and inside a number they raise 30062.
bool IsWhitespace(char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n' || c == u' '; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsNumber(TTokenType t) { return t == tktInt || t == tktFloat; }

}  // namespace

// One pass over the script. The state it keeps is exactly what the
// character rules below consult: position, line and column, the previous
// character, the open token (if any), the open command's parenthesis depth
// with the positions of the last "(" and ")", the last quoted text's start
// and whether it was left open, and the count of "?" markers so far (which
// runs over the whole script, not per command).
class TQDBTokenizer {
public:
  explicit TQDBTokenizer(TQDBLexer& aLexer) : L(aLexer), S(aLexer.FSQL) {}

  void Run();

private:
  // Answers a zero character past the end, so looking one character ahead needs no bounds check.
  // HasAt is for loops that must tell the end of the script from a zero character in it.
  char16_t At(size_t i) const { return i < S.size() ? S[i] : u'\0'; }
  bool HasAt(size_t i) const { return i < S.size(); }

  // Consumes one character, keeping line and column: LF starts a new line,
  // CR is not counted, everything else advances the column.
  void Consume() {
    // The caller must have made sure that a character is left. Columns count UTF-16 code units: a
    // tab adds one, a surrogate pair two.
    char16_t c = S[FPos++];
    if (c == u'\n') {
      if (FLine < INT32_MAX) ++FLine;
      FColumn = 1;
    } else if (c != u'\r' && FColumn < INT32_MAX) {
      ++FColumn;
    }
    FPrev = c;
  }

  void StartToken();
  void CloseToken();
  void CloseCommand();
  void ReadDelimited(char16_t aClose, bool aBackslashEscapes);
  void ResolveParameter();
  void SkipLineComment();
  void SkipBlockComment();
  [[noreturn]] void RaiseInvalidNumeric(char16_t c) const;

  TQDBLexer& L;
  // Refers to the lexer's own script text, so the lexer must have initialized FSQL before the
  // tokenizer is made and must outlive it.
  const std::u16string& S;
  size_t FPos = 0;
  int32_t FLine = 1;
  int32_t FColumn = 1;
  char16_t FPrev = u' ';

  bool FTokenOpen = false;
  bool FBackQuoted = false;  // the open token is a back-quoted name
  // Meaningful while FTokenOpen is set; likewise FCommand goes with FCommandOpen.
  TToken FToken;
  bool FCommandOpen = false;
  TSQLCommand FCommand;

  // Goes up at "(" and down at ")", and can fall below zero; the sign decides which error
  // CloseCommand raises.
  int32_t FDepth = 0;
  int32_t FOpenLine = 0, FOpenColumn = 0;
  int32_t FCloseLine = 0, FCloseColumn = 0;
  int32_t FQuoteLine = 0, FQuoteColumn = 0;
  bool FUnterminated = false;
  int32_t FPositional = 0;
};

void TQDBTokenizer::Run() {
  while (FPos < S.size()) {
    char16_t c = S[FPos];
    // A ";" inside quotes does not get here, since ReadDelimited has already consumed it. The open
    // token is closed first so that it lands in the command that ends here.
    if (c == u';') {
      CloseToken();
      Consume();
      CloseCommand();
      FPrev = u' ';
      continue;
    }
    // Comments are tested before operators, so "5--3" is the number 5 followed by a comment, not
    // two minus signs.
    if (c == u'-' && At(FPos + 1) == u'-') {
      CloseToken();
      SkipLineComment();
      continue;
    }
    if (c == u'/' && At(FPos + 1) == u'*') {
      CloseToken();
      SkipBlockComment();
      continue;
    }
    if (IsWhitespace(c)) {
      CloseToken();
      Consume();
      continue;
    }
    // Whether the character starts a new token or extends the open one.
    // Operator characters and punctuation always split; "." splits words
    // but belongs to numbers; "+" and "-" split words, and split numbers
    // except directly after an exponent mark ("1e-2" is one number).
    if (FTokenOpen) {
      TTokenType t = FToken.TokenType;
      bool starts = false;
      switch (c) {
        case u'>': case u'<': case u'=': case u'(': case u')': case u',':
        case u'/': case u'*': case u':': case u'?': case u'|':
          starts = true;
          break;
        default:
          break;
      }
      if (!starts) {
        // "a.b" becomes three tokens, "a", "." and "b": the point splits the word, and the next
        // rule splits "b" from the point because it is not a digit.
        if (c == u'.' && !IsNumber(t)) {
          starts = true;
        } else if (t == tktDot && !IsDigit(c)) {
          starts = true;
        } else if ((c == u'+' || c == u'-') &&
                   (t == tktString || (IsNumber(t) && FPrev != u'E' && FPrev != u'e'))) {
          starts = true;
        }
      }
      if (!starts) {
        // A stray character is reported before it is consumed, so the line and column are its own:
        // "12x" at the start of a script gives column 3. For ".5" the kind set here is
        // provisional; CloseToken sees the point in the text and makes it tktFloat.
        if (IsNumber(t)) {
          if (!(IsDigit(c) || c == u'.' || c == u'E' || c == u'e' || c == u'+' || c == u'-')) RaiseInvalidNumeric(c);
        } else if (t == tktDot) {
          // A digit after a lone "." makes it a number (".5").
          FToken.TokenType = tktInt;
        }
        FToken.Text.push_back(c);
        Consume();
        continue;
      }
      // The character that caused the split has not been consumed; StartToken below begins the
      // next token with it.
      CloseToken();
    }
    StartToken();
  }
  // The last command needs no ";": the end of the script closes it and runs the same checks.
  CloseToken();
  CloseCommand();
}

// Expects no open token and FPos on a character that is not whitespace. It consumes at least one
// character, which keeps Run moving. Quoted text, brackets, commas and operators are closed before
// it returns; words, numbers, a lone ".", ":" and "?" stay open for Run to extend.
void TQDBTokenizer::StartToken() {
  // A command is opened by its first token, so ";;" or a stretch holding nothing but comments adds
  // no empty command.
  if (!FCommandOpen) {
    FCommandOpen = true;
    FCommand = TSQLCommand();
    FDepth = 0;
  }
  char16_t c = S[FPos];
  FToken = TToken();
  FToken.Text.assign(1, c);
  // Taken before anything is consumed, so a quoted token is placed at its opening delimiter and a
  // parameter at its colon.
  FToken.LineNum = FLine;
  FToken.ColumnNum = FColumn;
  FTokenOpen = true;
  FBackQuoted = false;

  switch (c) {
    case u'\'':
    case u'"':
      FToken.TokenType = tktQuotedString;
      ReadDelimited(c, false);
      CloseToken();
      return;
    case u'[':
      FToken.TokenType = tktBracketedString;
      ReadDelimited(u']', false);
      CloseToken();
      return;
    case u'`':
      FToken.TokenType = tktString;
      FBackQuoted = true;
      ReadDelimited(u'`', true);
      CloseToken();
      return;
    case u':': {
      char16_t q = At(FPos + 1);
      if (q == u'\'' || q == u'"' || q == u'[') {
        FToken.TokenType = tktString;
        Consume();  // the colon; the text keeps it so that closing sees a parameter
        ReadDelimited(q == u'[' ? u']' : q, false);
        // ReadDelimited clears the text, so the colon goes back in afterwards. For :'my id' the
        // text becomes ":my id"; ResolveParameter strips the colon again, while with FNoParams the
        // token stays a tktString that includes it.
        FToken.Text.insert(FToken.Text.begin(), u':');
        CloseToken();
        return;
      }
      break;
    }
    case u'(':
      FToken.TokenType = tktLeftParenthesis;
      ++FDepth;
      FOpenLine = FLine;
      FOpenColumn = FColumn;
      Consume();
      CloseToken();
      return;
    case u')':
      FToken.TokenType = tktRightParenthesis;
      --FDepth;
      FCloseLine = FLine;
      FCloseColumn = FColumn;
      Consume();
      CloseToken();
      return;
    case u',':
      FToken.TokenType = tktComma;
      Consume();
      CloseToken();
      return;
    case u'.':
      FToken.TokenType = tktDot;
      // Left open on purpose, because a following digit turns the point into a number.
      Consume();
      return;
    default:
      break;
  }

  FToken.TokenType = IsDigit(c) ? tktInt : tktString;
  Consume();
  // c has been consumed, so At(FPos) is the character after it. Operators close at once as
  // tktString: "<=", "<>", ">=" and "||" are taken as pairs, and "-5" at the start of an
  // expression gives "-" and "5", so a sign is not part of the number.
  switch (c) {
    case u'-': case u'+': case u'*': case u'/': case u'=':
      CloseToken();
      break;
    case u'|':
      if (At(FPos) == u'|') {
        FToken.Text.push_back(u'|');
        Consume();
      }
      CloseToken();
      break;
    case u'<':
      if (At(FPos) == u'=' || At(FPos) == u'>') {
        FToken.Text.push_back(At(FPos));
        Consume();
      }
      CloseToken();
      break;
    case u'>':
      if (At(FPos) == u'=') {
        FToken.Text.push_back(u'=');
        Consume();
      }
      CloseToken();
      break;
    default:
      break;
  }
}

// Reads delimited text from the opening character at FPos. A doubled
// closing character stands for one literal closing character; in
// back-quoted names a backslash also takes the next character literally.
// Line breaks and ";" are ordinary text here. Running out of script leaves
// the text marked unterminated; the end-of-command checks report it.
void TQDBTokenizer::ReadDelimited(char16_t aClose, bool aBackslashEscapes) {
  FQuoteLine = FLine;
  FQuoteColumn = FColumn;
  // Assumed open until the closing character is found; running off the end of the script simply
  // leaves this set.
  FUnterminated = true;
  Consume();  // the opening character
  FToken.Text.clear();
  while (HasAt(FPos)) {
    char16_t c = S[FPos];
    // A backslash that is the last character of the script has nothing to take, so it falls
    // through and is kept as text.
    if (aBackslashEscapes && c == u'\\' && HasAt(FPos + 1)) {
      Consume();
      FToken.Text.push_back(S[FPos]);
      Consume();
      continue;
    }
    if (c == aClose) {
      // 'it''s' yields it's, and [a]]b] yields a]b. For '' the first quote after the opening one
      // has no twin behind it, so the text is empty.
      if (HasAt(FPos + 1) && S[FPos + 1] == aClose) {
        FToken.Text.push_back(c);
        Consume();
        Consume();
        continue;
      }
      Consume();
      FUnterminated = false;
      return;
    }
    FToken.Text.push_back(c);
    Consume();
  }
}

void TQDBTokenizer::SkipLineComment() {
  // The line feed is consumed with the comment, which keeps the line count right.
  while (HasAt(FPos)) {
    char16_t c = S[FPos];
    Consume();
    if (c == u'\n') break;
  }
  FPrev = u' ';
}

void TQDBTokenizer::SkipBlockComment() {
  Consume();  // "/"
  Consume();  // "*"
  while (HasAt(FPos)) {
    if (S[FPos] == u'*' && At(FPos + 1) == u'/') {
      Consume();
      Consume();
      break;
    }
    Consume();
  }
  FPrev = u' ';
}

// Does nothing without an open token, so callers may call it at any boundary. It settles the final
// kind and moves the token into the open command.
void TQDBTokenizer::CloseToken() {
  if (!FTokenOpen) return;
  FTokenOpen = false;
  TToken& t = FToken;
  if (t.TokenType == tktInt) {
    for (char16_t c : t.Text)
      if (c == u'.' || c == u'E' || c == u'e') {
        t.TokenType = tktFloat;
        break;
      }
  } else if (t.TokenType == tktString && !FBackQuoted) {
    // A back-quoted name is a name whatever it spells: quoting is how a
    // script names a column `:x`, `?` or `select`, so it never becomes a
    // parameter marker or a keyword.
    if (!L.FNoParams && (t.Text[0] == u':' || t.Text[0] == u'?')) {
      ResolveParameter();
    } else {
      int rw = TQDBLexer::FindReservedWord(std::u16string_view(t.Text));
      if (rw >= 0) {
        // The kind and ordinal change but the text keeps the script's spelling, so "select" stays
        // in lower case.
        t.TokenType = tktReservedWord;
        t.ReservedWord = TReservedWord(rw);
      }
    }
  }
  FCommand.Tokens.push_back(std::move(FToken));
  FToken = TToken();
}

// Binds a marker to a parameter and copies its value into the token. Two uses of :id find the same
// parameter but get separate copies. It throws when no value is found, which ends the construction
// of the lexer.
void TQDBTokenizer::ResolveParameter() {
  TToken& t = FToken;
  t.TokenType = tktParameter;
  const TQDBSQLParams* params = L.FSQLParams;
  const TQDBSQLParam* found = nullptr;
  if (t.Text[0] == u':') {
    t.Text.erase(0, 1);
    if (params) found = params->GetParamByName(std::u16string_view(t.Text));
  } else {
    // Without a list a "?" has no value like an unknown name (30358); a
    // position past the end of a list is the list's own index error, raised
    // before anything outside the list is read.
    ++FPositional;
    // The text becomes a generated name from the running count, so the second "?" of the script is
    // "Param2" even if it stands in a later command. It reads list index 1, and with a single
    // parameter in the list EListError carries that 1.
    t.Text = u"Param" + DecimalText(FPositional);
    if (params) {
      found = params->Items(FPositional - 1);
      if (!found) throw EListError(FPositional - 1);
    }
  }
  if (!found) throw EQDBException(30358, SQDBValueForParameterNotFound, {QDBWideToAnsi(t.Text)});
  // Created as a non-const object and then shared as const; RefreshParamValues relies on this when
  // it casts the const away to write a new value.
  auto value = std::make_shared<TQDBVariant>();
  value->Assign(*found, true);
  t.ParamValue = std::move(value);
  // The lookup gave a pointer, so its index is found by comparing addresses. Each list entry is a
  // separate object, so at most one matches.
  for (int32_t i = 0; i < params->Count(); ++i)
    if (params->Items(i) == found) t.ParamIndex = i;
}

void TQDBTokenizer::CloseCommand() {
  // The command is stored before the checks; if one throws, the constructor fails and the whole
  // list is destroyed with it.
  if (FCommandOpen) {
    FCommandOpen = false;
    L.Commands.push_back(std::move(FCommand));
    FCommand = TSQLCommand();
  }
  // Depth is checked before quotes, so for "('abc" the error is 30059 at the bracket, not 30061 at
  // the quote.
  if (FDepth > 0)
    throw EQDBException(30059, SQDBMissingSymbolAtLine, {FOpenLine, FOpenColumn});
  if (FDepth < 0)
    throw EQDBException(30060, SQDBUnexpectedSymbolFoundAtLine, {FCloseLine, FCloseColumn});
  if (FUnterminated)
    throw EQDBException(30061, SQDBUnterminatedStringAtLine, {FQuoteLine, FQuoteColumn});
  FDepth = 0;
}

void TQDBTokenizer::RaiseInvalidNumeric(char16_t c) const {
  throw EQDBException(30062, SQDBInvalidNumericSymbolAtLine,
                      {QDBWideToAnsi(std::u16string(1, c)), FLine, FColumn});
}

// ---------------------------------------------------------------------------

TQDBLexer::TQDBLexer(std::u16string aSQLScript, const TQDBSQLParams* aSQLParams, bool aNoParams)
    : FSQL(std::move(aSQLScript)), FSQLParams(aSQLParams), FNoParams(aNoParams) {
  // Runs on a temporary that refers to this object's FSQL, FSQLParams and FNoParams, which are
  // already initialized. An exception here means no lexer comes into being.
  TQDBTokenizer(*this).Run();
  // The caller's list may be gone after construction, so the link is dropped; the tokens hold
  // their own values.
  FSQLParams = nullptr;
  // Stands before the first command, so a parser must call GetNextCommand once before it can read
  // any token.
  FCurrentCommandNo = -1;
  for (auto& c : Commands) c.CurrentTokenNo = 0;
}

const TSQLCommand* TQDBLexer::CurrentCommand() const {
  // Covers both resting places, -1 before the first command and NumCommands() after the last, as
  // well as a number out of range passed to SetCurrentCommandNo.
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &Commands[size_t(FCurrentCommandNo)];
}

TSQLCommand* TQDBLexer::CurrentCommand() {
  return const_cast<TSQLCommand*>(static_cast<const TQDBLexer*>(this)->CurrentCommand());
}

void TQDBLexer::RefreshParamValues(const TQDBSQLParams& aParams) {
  for (TSQLCommand& c : Commands)
    for (TToken& t : c.Tokens) {
      // Writing into the existing value object, rather than replacing it, lets copies of the token
      // held elsewhere see the new value through their shared pointer. The match is by position,
      // so the list must keep its order.
      if (t.TokenType != tktParameter || !t.ParamValue || t.ParamIndex < 0) continue;
      const TQDBSQLParam* p = aParams.Items(t.ParamIndex);
      // The value object is the lexer's own (made mutable here only).
      if (p) const_cast<TQDBVariant&>(*t.ParamValue).Assign(*p, true);
    }
}

bool TQDBLexer::GetNextCommand() {
  // Stops at NumCommands(): with two commands the calls answer true, true, false, and further
  // calls stay false without moving.
  if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
  return FCurrentCommandNo < NumCommands();
}

namespace {
// Copies the token out, so the caller's copy does not depend on the token list. A failed read
// resets aToken, so nothing from an earlier read is left in it.
bool TokenAt(const TSQLCommand* aCommand, int64_t aIndex, TToken& aToken) {
  if (aCommand && aIndex >= 0 && aIndex < aCommand->NumTokens()) {
    aToken = aCommand->Tokens[size_t(aIndex)];
    return true;
  }
  aToken = TToken();
  return false;
}
}  // namespace

bool TQDBLexer::GetCurrentToken(TToken& aToken) const {
  const TSQLCommand* c = CurrentCommand();
  return TokenAt(c, c ? c->CurrentTokenNo : -1, aToken);
}

bool TQDBLexer::LookNextToken(TToken& aToken) const {
  const TSQLCommand* c = CurrentCommand();
  // Widened to 64 bits before adding one, so a cursor resting at INT32_MAX does not overflow.
  return TokenAt(c, c ? int64_t(c->CurrentTokenNo) + 1 : -1, aToken);
}

// In a fresh command the cursor is at 0, so the first call answers token 1; token 0 is read with
// GetCurrentToken. A failed call still moves the cursor, so a parser that wants to go back should
// save GetCurrentTokenNo first.
bool TQDBLexer::GetNextToken(TToken& aToken) {
  bool found = LookNextToken(aToken);
  if (TSQLCommand* c = CurrentCommand()) {
    // The cursor may run past the end but never wraps.
    if (c->CurrentTokenNo < INT32_MAX) ++c->CurrentTokenNo;
  }
  return found;
}

// The token at the cursor is not tested, since the search begins with the one after it. On failure
// the cursor is left past the end.
bool TQDBLexer::GetNextSpecifiedToken(TToken& aToken, TTokenTypes aTokenTypes) {
  while (GetNextToken(aToken))
    if (aTokenTypes.Contains(aToken.TokenType)) return true;
  return false;
}

int32_t TQDBLexer::GetCurrentTokenNo() const {
  const TSQLCommand* c = CurrentCommand();
  return c ? c->CurrentTokenNo : -1;
}

bool TQDBLexer::SetCurrentTokenNo(int32_t aTokenNo) {
  TSQLCommand* c = CurrentCommand();
  if (!c) return false;
  // Stored even when out of range, in which case the result is false. Setting -1 makes the next
  // GetNextToken answer token 0.
  c->CurrentTokenNo = aTokenNo;
  return aTokenNo >= 0 && aTokenNo < c->NumTokens();
}

bool TQDBLexer::SetCurrentTokenNo(int32_t aTokenNo, TToken& aToken) {
  // The result can be ignored, because GetCurrentToken fails in the same cases.
  SetCurrentTokenNo(aTokenNo);
  return GetCurrentToken(aToken);
}

void TQDBLexer::AddCommand() {
  // Growing the vector can move the commands, so pointers from CurrentCommand or references from
  // GetCommands must not be kept across this call.
  Commands.emplace_back();
  FCurrentCommandNo = NumCommands() - 1;
}

void TQDBLexer::AddToken(const TToken& aToken) {
  if (!CurrentCommand()) AddCommand();
  // Looked up again rather than kept from the test above, because AddCommand may just have made
  // it.
  CurrentCommand()->Tokens.push_back(aToken);
}

const char* TokenTypeName(TTokenType aType) {
  static const char* const names[] = {
      "tktNone",          "tktString",         "tktQuotedString",     "tktBracketedString",
      "tktInt",           "tktFloat",          "tktReservedWord",     "tktParameter",
      "tktLeftParenthesis", "tktRightParenthesis", "tktComma",         "tktDot"};
  // The names are indexed by ordinal, so a new kind needs its name at the same place, and this
  // bound must follow if the kind is added after tktDot.
  return aType <= tktDot ? names[aType] : "tktNone";
}

// With details, the first token of "select 1" prints as: select, ReservedWord = SELECT, Type =
// tktReservedWord, Line = 1, Column = 1.
std::string TQDBLexer::Test(bool /*aGenerate*/, bool aShowDetails) const {
  std::string out = "Number of commands: " + std::to_string(Commands.size()) + "\r\n";
  for (size_t i = 0; i < Commands.size(); ++i) {
    out += "Command #" + std::to_string(i + 1) + ":\r\n";
    for (const TToken& t : Commands[i].Tokens) {
      out += QDBWideToAnsi(t.Text);
      if (aShowDetails) {
        out += ", ReservedWord = ";
        // The range test keeps a hand-built keyword token that still has rwNone from reading past
        // the table.
        out += t.TokenType == tktReservedWord && t.ReservedWord < rwNone ? QDBReservedWords[t.ReservedWord] : "None";
        out += ", Type = ";
        out += TokenTypeName(t.TokenType);
        out += ", Line = " + std::to_string(t.LineNum) + ", Column = " + std::to_string(t.ColumnNum);
      }
      out += "\r\n";
    }
  }
  return out;
}

int TQDBLexer::FindReservedWord(std::u16string_view aText) { return FindKeyword(aText); }
int TQDBLexer::FindReservedWord(std::string_view aText) { return FindKeyword(aText); }

bool TQDBLexer::IsReservedWord(const TToken& aToken, TReservedWord aWord) {
  return aToken.TokenType == tktReservedWord && (aWord == rwNone || aToken.ReservedWord == aWord);
}

// ---------------------------------------------------------------------------

TQDBSQLParam& TQDBSQLParams::AddCreated() {
  // The list stores pointers, so when it grows the parameters themselves stay where they are and
  // references returned earlier remain valid.
  FParamList.push_back(std::make_unique<TQDBSQLParam>());
  return *FParamList.back();
}

TQDBSQLParam* TQDBSQLParams::Items(int32_t aIndex) {
  // Shares the const version's bounds check; casting const away is legal because this object is
  // not const here.
  return const_cast<TQDBSQLParam*>(static_cast<const TQDBSQLParams*>(this)->Items(aIndex));
}

const TQDBSQLParam* TQDBSQLParams::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return nullptr;
  return FParamList[size_t(aIndex)].get();
}

TQDBSQLParam* TQDBSQLParams::GetParamByName(std::string_view aName) {
  return const_cast<TQDBSQLParam*>(static_cast<const TQDBSQLParams*>(this)->GetParamByName(aName));
}

const TQDBSQLParam* TQDBSQLParams::GetParamByName(std::string_view aName) const {
  // A linear search in list order, so of two parameters with equal names the first one wins.
  for (const auto& p : FParamList) {
    const std::string& n = p->Name;
    if (n.size() != aName.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i)
      same = AsciiUpper(char16_t(uint8_t(n[i]))) == AsciiUpper(char16_t(uint8_t(aName[i])));
    if (same) return p.get();
  }
  return nullptr;
}

const TQDBSQLParam* TQDBSQLParams::GetParamByName(std::u16string_view aName) const {
  // Names are held in the ANSI code page; compare them as the UTF-16 text
  // they stand for, so that non-ASCII letters match exactly.
  for (const auto& p : FParamList) {
    std::u16string n = QDBAnsiToWide(p->Name);
    // Lengths are compared after the conversion, because in a multi-byte code page the byte count
    // can differ from the number of UTF-16 units.
    if (n.size() != aName.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) same = AsciiUpper(n[i]) == AsciiUpper(aName[i]);
    if (same) return p.get();
  }
  return nullptr;
}
