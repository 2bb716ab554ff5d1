/*
 * Cuts SQL text that arrives in pieces into single statements with their positions, and maps
 * engine positions back onto the whole script. Feed only appends to a buffer; Next and Finish
 * drive Scan, a state machine that keeps its place, token kind and open quote between calls, so a
 * piece may end at any byte. When Scan meets a ";", the caller copies the text out before the
 * buffer is shortened, because the offsets hold only until then. Next is called until it answers
 * false, then Finish at the end of the input. The free functions at the end keep no state.
 */
#include "QDBSQLScript.h"

#include <cctype>
#include <cstring>

#include "QDBRowFormat.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void TQDBSQLScriptReader::Feed(std::string_view aText) { FBuf.append(aText); }

// Scan passes each byte through here once, so line and column stay right however the text was cut
// into pieces. A four-byte character adds 2 at its lead byte and 0 for its three continuation
// bytes.
void TQDBSQLScriptReader::Advance(char aChar) {
  const auto b = static_cast<unsigned char>(aChar);
  if (aChar == '\n') {
    ++FLine;
    FColumn = 1;
  } else if (aChar == '\r' || (b & 0xC0) == 0x80) {
    // CR counts nothing; continuation bytes belong to their lead byte.
  } else {
    FColumn += (b & 0xF8) == 0xF0 ? 2 : 1;  // a surrogate pair in UTF-16
  }
  ++FPos;
}

// Answers false with FPos still on the byte it could not decide, so the next call looks at that
// byte again with more text behind it. With aFinal nothing more will come, and the byte is taken
// as the last one.
bool TQDBSQLScriptReader::Scan(bool aFinal, size_t& aEnd) {
  const size_t n = FBuf.size();
  // The character after FPos, or 0 when it has not been read yet. Where
  // that matters and more input may come, scanning waits for it.
  auto peek = [&](size_t i) -> int { return i + 1 < n ? static_cast<unsigned char>(FBuf[i + 1]) : -1; };
  while (FPos < n) {
    const char c = FBuf[FPos];
    switch (FState) {
      case rsLineComment:
        if (c == '\n') FState = rsNormal;
        Advance(c);
        continue;
      case rsBlockComment:
        if (c == '*') {
          // A "*" at the end of a piece must wait: its "/" may open the next piece, and passing
          // over the "*" would leave the comment open.
          const int d = peek(FPos);
          if (d < 0 && !aFinal) return false;
          if (d == '/') {
            Advance(c);
            Advance('/');
            FState = rsNormal;
            continue;
          }
        }
        Advance(c);
        continue;
      case rsQuoted:
        // Only back-quoted text knows the backslash escape: in `a\`b` the middle back-quote is
        // passed together with its backslash and does not close the text.
        if (FClose == '`' && c == '\\') {
          if (FPos + 1 >= n && !aFinal) return false;
          Advance(c);
          if (FPos < n) Advance(FBuf[FPos]);
          continue;
        }
        if (c == FClose) {
          // In 'it''s' the second quote closes the text only if no third follows, so a quote at
          // the end of a piece waits for the next byte.
          const int d = peek(FPos);
          if (d < 0 && !aFinal) return false;
          if (d == FClose) {  // doubled: one literal closing character
            Advance(c);
            Advance(c);
            continue;
          }
          Advance(c);
          FState = rsNormal;
          // With no token open, whatever follows the closing character starts a new one, so a
          // quote may open text again there.
          FToken = rtNone;
          FPrev = c;
          continue;
        }
        Advance(c);
        continue;
      case rsNormal:
        break;
    }

    // Tested before the token rules, so a ";" ends the statement even in the middle of a bare
    // word. aEnd is the offset of the ";" itself, which leaves it out of the text.
    if (c == ';') {
      aEnd = FPos;
      Advance(c);
      FToken = rtNone;
      FPrev = ' ';
      return true;
    }
    // Also tested ahead of the token rules: a--b is the word a and a comment, while a single "-"
    // or "/" falls through to them.
    if (c == '-' || c == '/') {
      const int d = peek(FPos);
      if (d < 0 && !aFinal) return false;
      if ((c == '-' && d == '-') || (c == '/' && d == '*')) {
        // A comment ends the open token, as a blank would.
        FState = c == '-' ? rsLineComment : rsBlockComment;
        FToken = rtNone;
        FPrev = ' ';
        Advance(c);
        Advance(char(d));
        continue;
      }
    }
    if (IsBlank(c)) {
      FToken = rtNone;
      FPrev = c;
      Advance(c);
      continue;
    }
    // Decides whether c opens a token or continues one. In a'b the quote continues the word and
    // opens no text. In 1.5 the point stays in the number, in a.b it starts a token and so does
    // the b. In 1e-5 the "-" follows an e and belongs to the number, in 1-5 it starts a token.
    const bool starts = FToken == rtNone || std::strchr("><=(),/*:?|", c) != nullptr ||
                        (c == '.' && FToken != rtNumber) || (FToken == rtDot && !IsDigit(c)) ||
                        (FToken == rtWord && (c == '+' || c == '-')) ||
                        (FToken == rtNumber && (c == '+' || c == '-') && FPrev != 'E' && FPrev != 'e');
    if (!starts) {
      // After a point a digit makes the token a number, so .5e-3 keeps its sign.
      if (FToken == rtDot && IsDigit(c)) FToken = rtNumber;
      FPrev = c;
      Advance(c);
      continue;
    }
    // Blanks and comments never get here, so a statement begins at its first real token.
    if (FStart == std::string::npos) {
      FStart = FPos;
      FStartLine = FLine;
      FStartColumn = FColumn;
    }
    FPrev = c;
    switch (c) {
      case '\'':
      case '"':
      case '`':
        FState = rsQuoted;
        FClose = c;
        Advance(c);
        continue;
      case '[':
        FState = rsQuoted;
        FClose = ']';
        Advance(c);
        continue;
      case ':': {
        // :'name', :"name" and :[name] are quoted parameter names.
        const int d = peek(FPos);
        // Waiting here is harmless: ":" starts a token every time it is looked at, and FStart is
        // set only once.
        if (d < 0 && !aFinal) return false;
        if (d == '\'' || d == '"' || d == '[') {
          FState = rsQuoted;
          FClose = d == '[' ? ']' : char(d);
          Advance(c);
          Advance(char(d));
          continue;
        }
        FToken = rtWord;
        Advance(c);
        continue;
      }
      case '(':
      case ')':
      case ',':
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
      case '|':
      case '<':
      case '>':
        // Closed at once; what the two-character operators take next
        // ("=", ">", "|") would start a token of its own here anyway.
        FToken = rtNone;
        Advance(c);
        continue;
      case '.':
        FToken = rtDot;
        Advance(c);
        continue;
      default:
        // Bytes above 127 count as word characters. A digit inside a word does not get here, so a1
        // stays a word.
        FToken = IsDigit(c) ? rtNumber : rtWord;
        Advance(c);
        continue;
    }
  }
  return false;
}

void TQDBSQLScriptReader::Compact() {
  // Drops what was handed out, once it is the larger part, so that a long
  // script of short statements is not copied over and over.
  const size_t keep = FStart == std::string::npos ? FPos : FStart;
  // With 100 bytes buffered, 30 finished ones stay and 50 are erased. Only offsets into the buffer
  // move; the line and column counters do not.
  if (keep == 0 || keep < FBuf.size() / 2) return;
  FBuf.erase(0, keep);
  FPos -= keep;
  if (FStart != std::string::npos) FStart -= keep;
}

bool TQDBSQLScriptReader::Next(TQDBSQLScriptStatement& aStatement) {
  size_t end = 0;
  while (Scan(false, end)) {
    const size_t start = FStart;
    // Cleared before Compact, which would otherwise keep the text of the finished statement.
    FStart = std::string::npos;
    if (start == std::string::npos) continue;  // an empty statement
    aStatement.Text.assign(FBuf, start, end - start);
    aStatement.Line = FStartLine;
    aStatement.Column = FStartColumn;
    Compact();
    return true;
  }
  Compact();
  return false;
}

bool TQDBSQLScriptReader::Finish(TQDBSQLScriptStatement& aStatement) {
  size_t end = 0;
  while (Scan(true, end)) {
    // A ";" found only now: a statement that waited for one more byte.
    const size_t start = FStart;
    FStart = std::string::npos;
    if (start == std::string::npos) continue;
    aStatement.Text.assign(FBuf, start, end - start);
    aStatement.Line = FStartLine;
    aStatement.Column = FStartColumn;
    // Everything up to and including the ";" goes at once; FStart is already cleared, so only FPos
    // needs resetting.
    FBuf.erase(0, FPos);
    FPos = 0;
    return true;
  }
  const size_t start = FStart;
  const bool found = start != std::string::npos;
  if (found) {
    // Takes the rest of the buffer, including blanks and comments after the last token.
    aStatement.Text.assign(FBuf, start, std::string::npos);
    aStatement.Line = FStartLine;
    aStatement.Column = FStartColumn;
  }
  // Quote, comment and token state are dropped with the text, but FLine and FColumn stay, so text
  // fed later continues the count.
  FBuf.clear();
  FPos = 0;
  FStart = std::string::npos;
  FState = rsNormal;
  FToken = rtNone;
  FPrev = ' ';
  return found;
}

void TQDBSQLScriptReader::SkipLine() {
  if (Pending()) return;
  ++FLine;
  FColumn = 1;
}

void TQDBSQLScriptReader::RestartPositions() {
  if (Pending()) return;
  FLine = 1;
  FColumn = 1;
}

bool TQDBSQLScriptReader::Pending() const {
  // An open line comment is not pending, since the end of its line closes it.
  return FStart != std::string::npos || FState == rsQuoted || FState == rsBlockComment;
}

// For "a;;b" this gives a at column 1 and b at column 4.
std::vector<TQDBSQLScriptStatement> QDBSplitSQLScript(std::string_view aScript) {
  TQDBSQLScriptReader reader;
  reader.Feed(aScript);
  std::vector<TQDBSQLScriptStatement> out;
  TQDBSQLScriptStatement s;
  while (reader.Next(s)) out.push_back(s);
  while (reader.Finish(s)) out.push_back(s);
  return out;
}

size_t QDBFindInvalidUtf8(std::string_view aText) {
  for (size_t i = 0; i < aText.size();) {
    // A length of 0 marks bytes that form no valid sequence; i then stands at the start of that
    // sequence.
    const size_t n = QDBUtf8SequenceLength(aText, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

std::string QDBShiftSQLPositions(const std::string& aMessage, int32_t aLine, int32_t aColumn) {
  static constexpr std::string_view kLine = "line ", kColumn = ", column ";
  std::string out;
  size_t i = 0;
  // Reads at most nine digits, which cannot overflow, and fails when a tenth follows; such a
  // position stays as it was.
  auto number = [&](size_t& p, int64_t& v) {
    const size_t begin = p;
    v = 0;
    while (p < aMessage.size() && IsDigit(aMessage[p]) && p - begin < 9) v = v * 10 + (aMessage[p++] - '0');
    return p > begin && (p >= aMessage.size() || !IsDigit(aMessage[p]));
  };
  while (i < aMessage.size()) {
    const size_t at = aMessage.find(kLine, i);
    if (at == std::string::npos) break;
    size_t p = at + kLine.size();
    int64_t line = 0, column = 0;
    if (number(p, line) && aMessage.compare(p, kColumn.size(), kColumn) == 0) {
      p += kColumn.size();
      if (number(p, column) && line >= 1) {
        const int64_t scriptLine = aLine + line - 1;
        const int64_t scriptColumn = line == 1 ? aColumn + column - 1 : column;
        out.append(aMessage, i, at - i);
        out += "line " + std::to_string(scriptLine) + ", column " + std::to_string(scriptColumn);
        i = p;
        continue;
      }
    }
    // No position after this "line ": it is copied unchanged and the search goes on behind it.
    out.append(aMessage, i, at + kLine.size() - i);
    i = at + kLine.size();
  }
  out.append(aMessage, i, std::string::npos);
  return out;
}
