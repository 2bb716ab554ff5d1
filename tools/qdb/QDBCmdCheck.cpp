// qdb check FILE: a read-only check of a whole database file. First the
// catalogue (system directory, table list, every table's internal files),
// then every table: its metadata must load; its record pages, BLOB pages
// and BLOB values must hold together and no page may serve two
// structures; its B-trees must be ordered, balanced and linked with one
// entry per record; cursors must see every record once in physical order
// and along every index. Last the free-space map against every page
// found. One line per problem on stdout
// ("error: ..." or "leak: ..."), then a summary; the exit code is 1 when
// an error was found. A damaged table is reported and the check goes on
// with the next one. With --reclaim, the leaked pages of a file without
// errors are freed (and given the free page header) in one commit, when no
// other connection has the file open; otherwise they are listed and left.
#include <functional>
#include <iostream>
#include <memory>

#include "QDBCatalogueCheck.h"
#include "QDBCipherPageEncryption.h"
#include "QDBDiskPageManager.h"
#include "QDBPlatform.h"
#include "QDBRecordCheck.h"
#include "QDBTool.h"
#include "QDBToolCheck.h"
#include "QDBToolPassword.h"
#include "QDBToolTables.h"

namespace {

struct TTableFindings {
  std::vector<std::string> Errors;
  std::vector<std::string> Leaks;
};

// The checks of one table; every finding becomes one line. The pages the
// table's structures reach are claimed in aChecker, so that the free-space
// map check knows them.
void CheckTable(TQDBToolDatabase& aDb, const std::string& aName, TQDBCatalogueChecker& aChecker,
                TTableFindings& aFindings) {
  const std::string prefix = "table '" + QDBAnsiToUtf8(aName) + "': ";
  std::vector<std::string>& errors = aFindings.Errors;
  std::unique_ptr<TQDBToolTable> table;
  try {
    table = std::make_unique<TQDBToolTable>(aDb, aName);
  } catch (const std::exception& e) {
    errors.push_back(prefix + "cannot be opened: " + e.what());
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(aDb.Data().CSect());
    const TQDBRecordCheckResult r = QDBCheckTableRecords(
        aDb.Data().PageManager(), aDb.SessionID(), QDBRecordCheckTableOf(table->Data()),
        [&aChecker](int32_t aPageNo, const std::string& aOwner) {
          aChecker.AddReachable(aPageNo, QDBAnsiToUtf8(aOwner));
        });
    for (const std::string& e : r.Errors) errors.push_back(QDBAnsiToUtf8(e));
    for (const std::string& l : r.Leaks) aFindings.Leaks.push_back(QDBAnsiToUtf8(l));
  }
  try {
    for (const TQDBTableCheckIssue& i : table->Data().CheckTable(aDb.SessionID()))
      errors.push_back(prefix + i.Object + ": " + i.Message);
  } catch (const std::exception& e) {
    errors.push_back(prefix + "structure check failed: " + e.what());
  }
  try {
    for (const TQDBCursorCheckIssue& i :
         QDBCheckTableThroughCursors(table->Navigation(), table->Data().FieldDefs(), &aDb.Session()))
      errors.push_back(prefix + (i.Object == "records" ? "records" : "index " + QDBAnsiToUtf8(i.Object)) + ": " +
                       i.Message);
  } catch (const std::exception& e) {
    errors.push_back(prefix + "cursor check failed: " + e.what());
  }
}

// Every check: headers and catalogue, each table (through a connection
// aConnect makes), then the free-space map against every page found.
void RunChecks(TQDBCatalogueChecker& aChecker, TTableFindings& aTables,
               const std::function<std::unique_ptr<TQDBToolDatabase>()>& aConnect) {
  aChecker.CheckHeaders();
  aChecker.CheckCatalogue();
  if (!aChecker.Tables().empty()) {
    try {
      std::unique_ptr<TQDBToolDatabase> db = aConnect();
      for (const TQDBTableListItem& t : aChecker.Tables()) CheckTable(*db, t.TableName, aChecker, aTables);
    } catch (const std::exception& e) {
      aTables.Errors.push_back(std::string("the tables cannot be opened: ") + e.what());
    }
  }
  aChecker.CheckFreeSpaceMap();
}

// Frees the leaked pages in one commit (recomputing the extent entries
// first when asked), through a handle that has the file to itself: another
// connection's transaction may hold pages no structure names yet. The file
// must be as it was checked (same commit counter and size), else nothing is
// done.
bool Reclaim(const std::string& aFile, const TQDBToolArgs& aArgs, const std::vector<int32_t>& aPages,
             bool aRefreshExtents, int32_t aCheckedState, uint64_t aCheckedSize) {
  std::unique_ptr<TQDBPageEncryption> enc;
  if (QDBToolHasPassword(aArgs)) enc = QDBPageEncryptionFor(QDBToolReadPassword(aArgs));
  auto m = std::make_unique<TQDBDiskPageManager>();
  bool readOnly = false, repairNeeded = false, multiUser = false;
  try {
    m->OpenDatabase(aFile, std::move(enc), readOnly, repairNeeded, true, multiUser);
  } catch (const std::exception& e) {
    std::cerr << "qdb check: not reclaiming: '" << aFile << "' cannot be opened on its own (" << e.what()
              << "); is it in use?\n";
    return false;
  }
  if (readOnly) {
    std::cerr << "qdb check: not reclaiming: '" << aFile << "' cannot be written\n";
    return false;
  }
  if (m->DBHeader().State != aCheckedState || m->DatabaseFile()->Size() != aCheckedSize) {
    std::cerr << "qdb check: not reclaiming: '" << aFile << "' changed since it was checked; check it again\n";
    return false;
  }
  constexpr int32_t kSession = -2;
  try {
    if (aRefreshExtents) m->FreeSpaceManager()->RefreshExtentEntries();
    for (int32_t no : aPages) m->RemovePage(kSession, no);
    m->ApplyChanges(kSession);
    m->FlushBuffers();
    m->CloseDatabase();
  } catch (const std::exception& e) {
    std::cerr << "qdb check: reclaiming failed: " << e.what() << "\n";
    return false;
  }
  return true;
}

int RunCheck(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.size() != 1) {
    std::cerr << "qdb check: usage: qdb check FILE [--reclaim] [--password-file F]\n";
    return 2;
  }
  const bool reclaim = args.Has("--reclaim");
  const std::string& file = args.Positional[0];
  bool repairNeeded = false;
  auto pm = QDBOpenForInspection(file, repairNeeded, &args);
  if (pm->Encrypted() && !QDBToolHasPassword(args)) {
    std::cerr << "qdb check: '" << file << "' is encrypted; give its password with --password-file F\n";
    return 1;
  }
  TQDBCatalogueChecker checker(pm.get());
  TTableFindings tables;
  RunChecks(checker, tables, [&] { return std::make_unique<TQDBToolDatabase>(file, args); });

  int32_t errors = checker.ErrorCount() + int32_t(tables.Errors.size());
  if (repairNeeded) {
    std::cout << "error: the file records an unfinished commit or an old format and needs repair\n";
    ++errors;
  }
  for (const TQDBCheckProblem& p : checker.Problems())
    std::cout << (p.Severity == csError ? "error: " : "leak: ") << p.Text << "\n";
  for (const std::string& e : tables.Errors) std::cout << "error: " << e << "\n";
  for (const std::string& l : tables.Leaks) std::cout << "leak: " << l << "\n";
  std::cout << file << ": " << errors << (errors == 1 ? " error, " : " errors, ") << checker.LeakCount()
            << (checker.LeakCount() == 1 ? " leaked page, " : " leaked pages, ");
  if (!tables.Leaks.empty())
    std::cout << tables.Leaks.size() << (tables.Leaks.size() == 1 ? " leaked BLOB item, " : " leaked BLOB items, ");
  std::cout << checker.Tables().size() << (checker.Tables().size() == 1 ? " table\n" : " tables\n");
  const bool extentErrors = checker.ErrorCount() > 0 && checker.OnlyExtentEntryErrors();
  if (reclaim && (!checker.LeakedPages().empty() || extentErrors)) {
    // A damaged structure may own pages the check could not follow:
    // reclaiming on a file with errors could free live data. Extent
    // entries that disagree with their bits are mended on the way.
    if (!tables.Errors.empty() || repairNeeded || !checker.OnlyExtentEntryErrors()) {
      std::cerr << "qdb check: not reclaiming: the file has errors; its leaked pages are left\n";
      return 1;
    }
    const int32_t state = pm->DBHeader().State;
    const uint64_t size = pm->DatabaseFile()->Size();
    pm.reset();
    if (!Reclaim(file, args, checker.LeakedPages(), extentErrors, state, size)) return 1;
    std::cout << file << ": reclaimed " << checker.LeakedPages().size()
              << (checker.LeakedPages().size() == 1 ? " leaked page" : " leaked pages")
              << (extentErrors ? ", recomputed the extent entries\n" : "\n");
  }
  return errors > 0 ? 1 : 0;
}

}  // namespace

std::vector<std::string> QDBToolCheckErrors(const std::string& aFileName, const TQDBPassword* aPassword) {
  std::vector<std::string> errors;
  try {
    bool repairNeeded = false;
    auto pm = QDBOpenForInspection(aFileName, repairNeeded, aPassword);
    if (repairNeeded) errors.push_back("the file records an unfinished commit or an old format and needs repair");
    std::shared_ptr<const TQDBPassword> password;
    if (aPassword) password = std::make_shared<TQDBPassword>(*aPassword);
    TQDBCatalogueChecker checker(pm.get());
    TTableFindings tables;
    RunChecks(checker, tables, [&] { return std::make_unique<TQDBToolDatabase>(aFileName, password); });
    for (const TQDBCheckProblem& p : checker.Problems())
      if (p.Severity == csError) errors.push_back(p.Text);
    errors.insert(errors.end(), tables.Errors.begin(), tables.Errors.end());
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  return errors;
}

namespace {

const TQDBToolCommand CheckCommand("check", "check FILE [--reclaim] [--password-file F]",
                                   "Check the catalogue, every table (metadata, B-trees, records through cursors) and "
                                   "the free-space map of a database file; --reclaim frees the leaked pages of a file "
                                   "without errors that nothing else has open",
                                   RunCheck);

}  // namespace
