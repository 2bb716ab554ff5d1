/*
 * Gathers the pages reached from the catalogue and from each listed table into one checker, then
 * frees the pages the free-space map marks used that nothing claimed. The free-space comparison
 * has to follow the last table, since pages of a table not yet walked would look leaked. Until the
 * final block the function only inspects or recomputes, and each refusal returns -1 before a page
 * is removed.
 */
#include "QDBReclaim.h"

#include <mutex>

#include "QDBCatalogueCheck.h"
#include "QDBDatabaseData.h"
#include "QDBDiskTable.h"
#include "QDBRecordCheck.h"
#include "QDBScope.h"

int64_t QDBReclaimLeakedPages(TQDBDiskDatabaseData& aData, int32_t aSessionID, std::string* aWhyNot) {
  std::lock_guard<std::recursive_mutex> guard(aData.CSect());
  auto refuse = [aWhyNot](const std::string& aWhy) {
    if (aWhyNot) *aWhyNot = aWhy;
    return int64_t(-1);
  };
  TQDBDiskPageManager* pm = aData.PageManager();
  if (!pm || pm->ReadOnly() || pm->MultiUser()) return refuse("the file is not this handle's alone");
  // The removals below run and commit as session -2, so its pending changes would be committed, or
  // cancelled, together with them.
  if (pm->HasChanges(-2)) return refuse("the engine's session has changes not committed");
  TQDBCatalogueChecker checker(pm);
  checker.CheckHeaders();
  checker.CheckCatalogue();
  for (const TQDBTableListItem& item : checker.Tables()) {
    TQDBDiskTableData table(&aData, item.TableName);
    TQDBTableCursorState cursor;
    cursor.SessionID = aSessionID;
    try {
      table.OpenTable(cursor);
    } catch (const std::exception& e) {
      return refuse("table '" + item.TableName + "' cannot be opened: " + e.what());
    }
    const TQDBRecordCheckResult r = QDBCheckTableRecords(
        pm, aSessionID, QDBRecordCheckTableOf(table),
        [&checker](int32_t aPageNo, const std::string& aOwner) { checker.AddReachable(aPageNo, aOwner); });
    table.CloseTable(cursor);
    if (!r.Errors.empty()) return refuse(r.Errors.front());
  }
  checker.CheckFreeSpaceMap();
  for (const TQDBCheckProblem& p : checker.Problems())
    if (p.Severity == csError && !p.ExtentEntry) return refuse(p.Text);
  // Errors still counted here can only be extent entries, because the loop above returned on the
  // others.
  if (checker.ErrorCount() > 0) pm->FreeSpaceManager()->RefreshExtentEntries();
  const std::vector<int32_t>& leaked = checker.LeakedPages();
  if (leaked.empty()) return 0;
  {
    // Set up before the first removal, so a throw halfway drops the removals already made.
    TQDBOnFailure cancel([&] { pm->CancelChanges(-2); });
    for (int32_t no : leaked) pm->RemovePage(-2, no);
    aData.Commit(-2, true);
  }
  return int64_t(leaked.size());
}

void QDBReclaimAfterRecovery(TQDBDiskDatabaseData& aData) {
  aData.SetReclaimAfterRecovery([](TQDBDiskDatabaseData& aOpened, int32_t aSessionID) {
    QDBReclaimLeakedPages(aOpened, aSessionID);
  });
}
