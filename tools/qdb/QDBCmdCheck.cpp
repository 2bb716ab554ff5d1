// qdb check FILE: a read-only walk of a database file's catalogue and
// free-space map. One line per problem on stdout ("error: ..." or
// "leak: ..."), then a summary; the exit code is 1 when an error was found.
#include <iostream>

#include "QDBCatalogueCheck.h"
#include "QDBDiskPageManager.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"

// Defined with qdb info.

static int RunCheck(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.size() != 1) {
    std::cerr << "qdb check: usage: qdb check FILE [--password-file F]\n";
    return 2;
  }
  const std::string& file = args.Positional[0];
  bool repairNeeded = false;
  auto pm = QDBOpenForInspection(file, repairNeeded, &args);
  if (pm->Encrypted() && !QDBToolHasPassword(args)) {
    std::cerr << "qdb check: '" << file << "' is encrypted; give its password with --password-file F\n";
    return 1;
  }
  TQDBCatalogueChecker checker(pm.get());
  checker.Run();
  int32_t errors = checker.ErrorCount();
  if (repairNeeded) {
    std::cout << "error: the file records an unfinished commit or an old format and needs repair\n";
    ++errors;
  }
  for (const TQDBCheckProblem& p : checker.Problems())
    std::cout << (p.Severity == csError ? "error: " : "leak: ") << p.Text << "\n";
  std::cout << file << ": " << errors << (errors == 1 ? " error, " : " errors, ") << checker.LeakCount()
            << (checker.LeakCount() == 1 ? " leaked page, " : " leaked pages, ") << checker.Tables().size()
            << (checker.Tables().size() == 1 ? " table\n" : " tables\n");
  return errors > 0 ? 1 : 0;
}

static TQDBToolCommand CheckCommand("check", "check FILE [--password-file F]",
                                    "Check the catalogue, internal file chains and free-space map of a database file",
                                    RunCheck);
