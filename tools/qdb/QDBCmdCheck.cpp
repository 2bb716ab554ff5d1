// qdb check FILE: a read-only check of a whole database file. First the
// catalogue (system directory, table list, every table's internal files),
// then every table: its metadata must load, its B-trees be ordered,
// balanced and linked with one entry per record, and cursors must see
// every record once in physical order and along every index; last the
// free-space map against everything found. One line per problem on stdout
// ("error: ..." or "leak: ..."), then a summary; the exit code is 1 when
// an error was found. A damaged table is reported and the check goes on
// with the next one.
#include <iostream>

#include "QDBCatalogueCheck.h"
#include "QDBDiskPageManager.h"
#include "QDBPlatform.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"
#include "QDBToolTables.h"

namespace {

// The checks of one table; every finding becomes one error line.
void CheckTable(TQDBToolDatabase& aDb, const std::string& aName, std::vector<std::string>& aErrors) {
  const std::string prefix = "table '" + QDBAnsiToUtf8(aName) + "': ";
  std::unique_ptr<TQDBToolTable> table;
  try {
    table = std::make_unique<TQDBToolTable>(aDb, aName);
  } catch (const std::exception& e) {
    aErrors.push_back(prefix + "cannot be opened: " + e.what());
    return;
  }
  try {
    for (const TQDBTableCheckIssue& i : table->Data().CheckTable(aDb.SessionID()))
      aErrors.push_back(prefix + i.Object + ": " + i.Message);
  } catch (const std::exception& e) {
    aErrors.push_back(prefix + "structure check failed: " + e.what());
  }
  try {
    for (const TQDBCursorCheckIssue& i :
         QDBCheckTableThroughCursors(table->Navigation(), table->Data().FieldDefs(), &aDb.Session()))
      aErrors.push_back(prefix + (i.Object == "records" ? "records" : "index " + QDBAnsiToUtf8(i.Object)) + ": " +
                        i.Message);
  } catch (const std::exception& e) {
    aErrors.push_back(prefix + "cursor check failed: " + e.what());
  }
}

int RunCheck(const std::vector<std::string>& aArgs) {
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
  checker.CheckCatalogue();

  std::vector<std::string> tableErrors;
  if (!checker.Tables().empty()) {
    try {
      TQDBToolDatabase db(file, args);
      for (const TQDBTableListItem& t : checker.Tables()) CheckTable(db, t.TableName, tableErrors);
    } catch (const std::exception& e) {
      tableErrors.push_back(std::string("the tables cannot be opened: ") + e.what());
    }
  }
  checker.CheckFreeSpaceMap();

  int32_t errors = checker.ErrorCount() + int32_t(tableErrors.size());
  if (repairNeeded) {
    std::cout << "error: the file records an unfinished commit or an old format and needs repair\n";
    ++errors;
  }
  for (const TQDBCheckProblem& p : checker.Problems())
    std::cout << (p.Severity == csError ? "error: " : "leak: ") << p.Text << "\n";
  for (const std::string& e : tableErrors) std::cout << "error: " << e << "\n";
  std::cout << file << ": " << errors << (errors == 1 ? " error, " : " errors, ") << checker.LeakCount()
            << (checker.LeakCount() == 1 ? " leaked page, " : " leaked pages, ") << checker.Tables().size()
            << (checker.Tables().size() == 1 ? " table\n" : " tables\n");
  return errors > 0 ? 1 : 0;
}

const TQDBToolCommand CheckCommand("check", "check FILE [--password-file F]",
                                   "Check the catalogue, every table (metadata, B-trees, records through cursors) and "
                                   "the free-space map of a database file",
                                   RunCheck);

}  // namespace
