// Cuts arbitrary bytes into statements as qdb sql does. The first byte
// gives the size of the pieces the input is fed in (1 to 256); the
// statements must be the same as when the whole input is cut at once, the
// reader must never fail, and where the engine's lexer accepts the script
// (read as UTF-8) it must find the same number of commands, each starting
// where a statement starts. The UTF-8 check and the position shifting run
// over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "QDBLexer.h"
#include "QDBPlatform.h"
#include "QDBSQLScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const size_t step = size_t(Data[0]) + 1;
  const std::string_view script(reinterpret_cast<const char*>(Data + 1), Size - 1);

  const auto whole = QDBSplitSQLScript(script);
  TQDBSQLScriptReader reader;
  TQDBSQLScriptStatement s;
  size_t n = 0;
  auto same = [&](const TQDBSQLScriptStatement& a) {
    if (n >= whole.size() || a.Text != whole[n].Text || a.Line != whole[n].Line || a.Column != whole[n].Column)
      std::abort();
    ++n;
  };
  for (size_t i = 0; i < script.size(); i += step) {
    reader.Feed(script.substr(i, step));
    (void)reader.Pending();
    while (reader.Next(s)) same(s);
  }
  while (reader.Finish(s)) same(s);
  if (n != whole.size()) std::abort();

  const size_t bad = QDBFindInvalidUtf8(script);
  if (bad != std::string_view::npos && bad >= script.size()) std::abort();
  (void)QDBShiftSQLPositions(std::string(script), 7, 3);

  // Only valid UTF-8 reaches the engine from the shell.
  if (bad == std::string_view::npos) {
    std::unique_ptr<TQDBLexer> lexer;
    try {
      lexer = std::make_unique<TQDBLexer>(QDBUtf8ToWide(std::string(script)), nullptr, true);
    } catch (const std::exception&) {
      return 0;
    }
    if (size_t(lexer->NumCommands()) != whole.size()) std::abort();
    for (size_t i = 0; i < whole.size(); ++i) {
      const TToken& first = lexer->GetCommands()[i].Tokens.at(0);
      if (first.LineNum != whole[i].Line || first.ColumnNum != whole[i].Column) std::abort();
    }
  }
  return 0;
}
