// QDBSQLScript: cutting an SQL script into statements for qdb sql.
//
// The reader splits at every ";" that the engine's lexer would take as the
// end of a command: outside quoted ('...', "..."), bracketed ([...]) and
// back-quoted (`...`) text and outside -- and /* */ comments. It follows
// the lexer's own rule for where a token starts, so a quote inside a bare
// word (a'b) opens no text there either, and a script split here gives the
// same commands as the whole script given to the engine at once.
//
// Text is fed in pieces of any size (a line typed at the prompt, a block
// of a file); a statement is handed out once its ";" has been read, with
// the line and column (from 1, as the lexer counts them: LF starts a line,
// CR counts nothing, a character outside the basic plane counts two) of its
// first token. Statement text runs from that token up to the ";" (not
// included); empty statements (";;", a trailing ";", comments only) give
// nothing.
//
// What callers may rely on:
// - Any bytes are accepted (NUL, invalid UTF-8, unbalanced quotes, lines
//   of any length): the reader never fails; its work and memory are linear
//   in the input. A statement whose quote or bracket is never closed runs
//   to the end of the input, where Finish hands it out, so the engine
//   reports it ("Unterminated string").
// - QDBFindInvalidUtf8 tells where a text stops being UTF-8, so the shell
//   can refuse it instead of letting the bytes become U+FFFD.
// - QDBShiftSQLPositions turns the "line L, column C" of an engine message
//   about one statement into the position inside the whole script.
//
// Thread safety: a reader is used by one thread; the functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TQDBSQLScriptStatement {
  std::string Text;
  int32_t Line = 1;
  int32_t Column = 1;
};

class TQDBSQLScriptReader {
public:
  // Appends text to what is waiting.
  void Feed(std::string_view aText);
  // The next complete statement; false when none is complete yet.
  bool Next(TQDBSQLScriptStatement& aStatement);
  // At the end of the input: the statement left without ";" (false when
  // only blanks and comments are left). The reader is then empty and
  // starts again at the position reached. Call it until it answers false.
  bool Finish(TQDBSQLScriptStatement& aStatement);
  // True while a statement has begun but not ended, or a quoted text or
  // block comment is open: the interactive shell's continuation prompt.
  bool Pending() const;
  // A line that was not fed (a dot-command between statements) still
  // counts, so that later positions stay those of the script. Only while
  // nothing is pending.
  void SkipLine();
  // Counts positions from line 1, column 1 again (the interactive shell
  // reports them per statement). Only while nothing is pending.
  void RestartPositions();
  // The line the next character fed will be on.
  int32_t Line() const { return FLine; }

private:
  enum TState : uint8_t { rsNormal, rsQuoted, rsLineComment, rsBlockComment };
  // The kind of the open token, as far as the splitting rules need it.
  enum TToken : uint8_t { rtNone, rtWord, rtNumber, rtDot };

  // Scans from FPos; stops at a ";" (true) or where it needs more input.
  bool Scan(bool aFinal, size_t& aEnd);
  void Advance(char aChar);
  void Compact();

  std::string FBuf;
  size_t FPos = 0;                  // next byte to scan
  size_t FStart = std::string::npos;  // first byte of the open statement
  TState FState = rsNormal;
  TToken FToken = rtNone;
  char FClose = 0;     // the closing character of the open quoted text
  char FPrev = ' ';    // the previous character outside quotes
  int32_t FLine = 1, FColumn = 1;
  int32_t FStartLine = 1, FStartColumn = 1;
};

// All statements of a whole script, the last one with or without ";".
std::vector<TQDBSQLScriptStatement> QDBSplitSQLScript(std::string_view aScript);

// The byte offset of the first byte that is not part of valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included), or npos.
size_t QDBFindInvalidUtf8(std::string_view aText);

// The message with every "line L, column C" moved by the position at which
// the statement begins in its script: lines after the first keep their
// column.
std::string QDBShiftSQLPositions(const std::string& aMessage, int32_t aLine, int32_t aColumn);
