/*
 * Writes tokens and names back as SQL text in one canonical spelling. Each token is spelled by its
 * type, with quoting restored, and the text of a token range is joined with blanks only where the
 * spacing rules ask for them. Work is done in UTF-16 and the public functions return UTF-8. The
 * name helpers share the same quoting rules, so names kept apart from their tokens come out in the
 * same manner.
 */
#include "QDBSQLText.h"

#include "QDBPlatform.h"

namespace {

bool IsIdentifierChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// A word the lexer reads back as the same bare word: ASCII letters,
// digits and "_", not starting with a digit, no keyword.
bool IsPlainIdentifier(std::u16string_view aText) {
  if (aText.empty() || (aText[0] >= u'0' && aText[0] <= u'9')) return false;
  for (char16_t c : aText)
    if (!IsIdentifierChar(c)) return false;
  return TQDBLexer::FindReservedWord(aText) < 0;
}

// Keywords that name a function: a "(" after them is written without a
// blank, as after any bare word.
bool IsFunctionKeyword(TReservedWord aWord) {
  switch (aWord) {
    case rwAVG: case rwCOUNT: case rwMAX: case rwMIN: case rwSUM: case rwCAST: case rwCOALESCE: case rwUPPER:
    case rwLOWER: case rwTRIM: case rwLTRIM: case rwRTRIM: case rwSUBSTRING: case rwPOSITION: case rwPOS:
    case rwLENGTH: case rwTODATE: case rwTOSTRING: case rwEXTRACT: case rwLASTAUTOINC: case rwMIMETOBIN:
    case rwNULLIF: case rwCHAR_LENGTH: case rwCHARACTER_LENGTH: case rwOCTET_LENGTH: case rwBIT_LENGTH:
    case rwCONVERT: case rwTRANSLATE:
      return true;
    default:
      // Relies on the order of the TReservedWord enumeration: every keyword from rwABS to rwSQRT
      // counts as a function. A function keyword outside that range has to be listed above.
      return aWord >= rwABS && aWord <= rwSQRT;
  }
}

bool IsOperatorText(std::u16string_view aText) {
  static const char16_t* const kOperators[] = {u"+",  u"-",  u"*",  u"/",  u"=",  u"<",
                                               u">",  u"<=", u">=", u"<>", u"||", u"|"};
  for (const char16_t* op : kOperators)
    if (aText == op) return true;
  return false;
}

// Only the closing delimiter is doubled inside the text: a]b becomes [a]]b], while a[b becomes
// [a[b]. With single quotes, it's becomes 'it''s'.
std::u16string Delimited(std::u16string_view aText, char16_t aOpen, char16_t aClose) {
  std::u16string out(1, aOpen);
  for (char16_t c : aText) {
    out.push_back(c);
    if (c == aClose) out.push_back(c);
  }
  out.push_back(aClose);
  return out;
}

std::u16string CanonicalToken(const TToken& aToken) {
  switch (aToken.TokenType) {
    case tktString:
      if (IsPlainIdentifier(aToken.Text) || IsOperatorText(aToken.Text)) return aToken.Text;
      {
        // Back-quoted again; the backslash escapes the quote and itself.
        std::u16string out(1, u'`');
        for (char16_t c : aToken.Text) {
          if (c == u'`' || c == u'\\') out.push_back(u'\\');
          out.push_back(c);
        }
        out.push_back(u'`');
        return out;
      }
    case tktQuotedString:
      return Delimited(aToken.Text, u'\'', u'\'');
    case tktBracketedString:
      return Delimited(aToken.Text, u'[', u']');
    case tktReservedWord:
      // Taken from the keyword table, so the spelling does not depend on how the word was typed.
      // The test keeps rwNone and anything above it from being used as an index.
      if (aToken.ReservedWord < rwNone) return QDBAnsiToWide(QDBReservedWords[aToken.ReservedWord]);
      return aToken.Text;
    case tktParameter: {
      // "?" markers are named Param1, Param2, ... by the lexer.
      const std::u16string& t = aToken.Text;
      // At least one digit must follow the prefix: Param12 gives ?, whereas Param and Param1x stay
      // named as :Param and :Param1x.
      if (t.size() > 5 && t.compare(0, 5, u"Param") == 0) {
        bool digits = true;
        for (size_t i = 5; i < t.size(); ++i) digits = digits && t[i] >= u'0' && t[i] <= u'9';
        if (digits) return u"?";
      }
      // Looser than IsPlainIdentifier: after the colon a leading digit or a keyword needs no
      // quotes, so only the characters are checked.
      bool plain = !t.empty();
      for (char16_t c : t) plain = plain && IsIdentifierChar(c);
      return plain ? u":" + t : u":" + Delimited(t, u'"', u'"');
    }
    case tktLeftParenthesis:
      return u"(";
    case tktRightParenthesis:
      return u")";
    case tktComma:
      return u",";
    case tktDot:
      return u".";
    default:
      return aToken.Text;
  }
}

}  // namespace

bool QDBSQLIsOperator(const TToken& aToken) {
  return aToken.TokenType == tktString && IsOperatorText(aToken.Text);
}

// Brackets a name that could not stand as a bare word: my table becomes [my table] and 2nd becomes
// [2nd]. An empty name gives [].
std::string QDBSQLName(const std::string& aAnsiName) {
  std::u16string wide = QDBAnsiToWide(aAnsiName);
  if (IsPlainIdentifier(wide)) return QDBWideToUtf8(wide);
  return QDBWideToUtf8(Delimited(wide, u'[', u']'));
}

std::string QDBSQLQualifiedName(const std::string& aFirst, const std::string& aSecond) {
  if (aFirst.empty()) return QDBSQLName(aSecond);
  return QDBSQLName(aFirst) + "." + QDBSQLName(aSecond);
}

std::string QDBSQLQuoted(const std::string& aAnsiText) {
  return QDBWideToUtf8(Delimited(QDBAnsiToWide(aAnsiText), u'\'', u'\''));
}

std::string QDBSQLNameList(const std::vector<std::string>& aNames) {
  std::string out;
  for (size_t i = 0; i < aNames.size(); ++i) {
    if (i) out += ", ";
    out += QDBSQLName(aNames[i]);
  }
  return out;
}

std::string QDBSQLTokenText(const TToken& aToken) { return QDBWideToUtf8(CanonicalToken(aToken)); }

// Takes the tokens from aFirst up to but not including aEnd. Both ends are clamped to the command,
// and an empty range gives an empty string. Whether a blank goes before a token depends on that
// token and the two before it.
std::string QDBSQLTokensText(const TSQLCommand& aCommand, int32_t aFirst, int32_t aEnd) {
  std::u16string out;
  if (aFirst < 0) aFirst = 0;
  if (aEnd > aCommand.NumTokens()) aEnd = aCommand.NumTokens();
  const TToken* prev = nullptr;
  const TToken* beforePrev = nullptr;
  for (int32_t i = aFirst; i < aEnd; ++i) {
    const TToken& t = aCommand.Tokens[size_t(i)];
    std::u16string text = CanonicalToken(t);
    if (prev) {
      bool numberBefore = prev->TokenType == tktInt || prev->TokenType == tktFloat;
      // A leading dot counts as well, since a number may be spelled .5 and must not run into a dot
      // before it.
      bool digitAfter = !text.empty() && ((text[0] >= u'0' && text[0] <= u'9') || text[0] == u'.');
      // A dot glued to a number would become part of it, so those keep
      // their blanks.
      bool call = t.TokenType == tktLeftParenthesis &&
                  ((prev->TokenType == tktString && !QDBSQLIsOperator(*prev)) ||
                   (prev->TokenType == tktReservedWord && IsFunctionKeyword(prev->ReservedWord)));
      // A sign directly before a number where no operand precedes it.
      bool sign = (t.TokenType == tktInt || t.TokenType == tktFloat) && prev->TokenType == tktString &&
                  (prev->Text == u"-" || prev->Text == u"+") &&
                  (!beforePrev || beforePrev->TokenType == tktLeftParenthesis || beforePrev->TokenType == tktComma ||
                   beforePrev->TokenType == tktReservedWord ||
                   QDBSQLIsOperator(*beforePrev));
      // COUNT ( * ) comes out as COUNT(*), and t . a as t.a. In x = - 1 the minus follows an
      // operator, so it is a sign and gives x = -1; in a - 1 it follows an operand and keeps both
      // blanks.
      bool tight = call || sign || prev->TokenType == tktLeftParenthesis || t.TokenType == tktRightParenthesis ||
                   t.TokenType == tktComma || (t.TokenType == tktDot && !numberBefore) ||
                   (prev->TokenType == tktDot && !digitAfter);
      if (!tight) out.push_back(u' ');
    }
    out += text;
    // Both pointers start as null, so the first token gets no leading blank and a minus that opens
    // the range counts as a sign. beforePrev must take the old prev before prev moves on.
    beforePrev = prev;
    prev = &t;
  }
  return QDBWideToUtf8(out);
}
