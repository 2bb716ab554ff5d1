// Parses arbitrary scripts through the statement processor. The first
// byte picks the options (UTF-16LE or one byte per character; a parameter
// list of three values, all integers or all texts, so that a "?" means the
// same wherever it stands), the rest is the script. Parsing may fail only
// with EQDBException, or EListError for a "?" past the list. Every
// statement that parses is described, and its description must parse, on
// its own, to one statement with the same description.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBSQLProcessor.h"

namespace {

void FillParams(TQDBSQLParams& aParams, uint8_t aOptions) {
  const char* names[] = {"a", "B", "\xC9t\xE9"};
  for (const char* name : names) {
    TQDBSQLParam& p = aParams.AddCreated();
    p.Name = name;
    if (aOptions & 4) p.SetAsAnsiString("x y");
    else p.SetAsInteger(7);
  }
}

}  // namespace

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
  const bool withParams = (options & 2) != 0;

  std::vector<std::string> descriptions;
  TQDBSQLProcessor processor;
  if (withParams) FillParams(processor.SQLParams(), options);
  processor.PrepareStatement(sql);
  try {
    processor.StartParsing();
    while (processor.ParseNextStatement()) descriptions.push_back(processor.CurrentCommand()->Describe());
  } catch (const EQDBException&) {
  } catch (const EListError&) {
  }

  for (const std::string& description : descriptions) {
    TQDBSQLProcessor again;
    if (withParams) FillParams(again.SQLParams(), options);
    again.PrepareStatement(QDBUtf8ToWide(description));
    std::vector<std::string> second;
    try {
      second = again.DescribeScript();
    } catch (const EQDBException&) {
      __builtin_trap();  // a description that does not parse
    }
    if (second.size() != 1 || second[0] != description) __builtin_trap();
  }
  return 0;
}
