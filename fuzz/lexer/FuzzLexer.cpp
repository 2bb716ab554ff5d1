// Tokenizes arbitrary scripts. The first byte picks the options (UTF-16LE
// or one byte per character, markers off, detailed dump, a parameter list
// of three values), the rest is the script. Tokenizing may fail only with
// EQDBException, or EListError for a "?" past the list; every command and
// token is then walked through the cursor interface and dumped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QDBExcept.h"
#include "QDBLexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t options = Data[0];
  ++Data;
  --Size;
  std::u16string sql;
  if (options & 1) {
    for (size_t i = 0; i + 1 < Size; i += 2) sql.push_back(char16_t(Data[i] | (Data[i + 1] << 8)));
    if (Size % 2) sql.push_back(char16_t(Data[Size - 1]));
  } else {
    for (size_t i = 0; i < Size; ++i) sql.push_back(char16_t(Data[i]));
  }
  const bool noParams = (options & 2) != 0;
  TQDBSQLParams params;
  if (options & 8) {
    auto& a = params.AddCreated();
    a.Name = "a";
    a.SetAsInteger(1);
    auto& b = params.AddCreated();
    b.Name = "B";
    b.SetAsWideString(u"text");
    params.AddCreated().Name = "\xC9t\xE9";
  }
  try {
    TQDBLexer lex(sql, (options & 8) ? &params : nullptr, noParams);
    TToken tok;
    size_t seen = 0;
    while (lex.GetNextCommand()) {
      if (lex.GetCurrentToken(tok)) ++seen;
      while (lex.GetNextToken(tok)) {
        ++seen;
        if (tok.TokenType == tktNone) __builtin_trap();
        if (tok.LineNum < 1 || tok.ColumnNum < 1) __builtin_trap();
        if ((tok.TokenType == tktParameter) != (tok.ParamValue != nullptr)) __builtin_trap();
      }
      if (lex.SetCurrentTokenNo(0, tok)) lex.GetNextSpecifiedToken(tok, {tktReservedWord, tktParameter});
    }
    size_t total = 0;
    for (const auto& c : lex.GetCommands()) {
      if (c.Tokens.empty()) __builtin_trap();  // empty statements make no command
      total += c.Tokens.size();
    }
    if (seen != total) __builtin_trap();
    (void)lex.Test(true, (options & 4) != 0);
  } catch (const EQDBException&) {
  } catch (const EListError&) {
  }
  return 0;
}
