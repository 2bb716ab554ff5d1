// START TRANSACTION, COMMIT [FLUSH] and ROLLBACK on the query's database.
#include "QDBMain.h"
#include "QDBQuery.h"
#include "QDBSQLExec.h"
#include "QDBSQLProcessor.h"

namespace qdbexec {

// Returns false before any database is opened when the command is none of the three kinds, and
// true once one has run. Only the commit pointer is kept, because its FFlush decides how the
// commit is made.
bool RunTransaction(TQDBSQLCommand& aCommand, TQDBQuery* aQuery) {
  const bool start = dynamic_cast<TQDBSQLStartTransaction*>(&aCommand) != nullptr;
  auto* commit = dynamic_cast<TQDBSQLCommit*>(&aCommand);
  const bool rollback = dynamic_cast<TQDBSQLRollback*>(&aCommand) != nullptr;
  if (!start && !commit && !rollback) return false;
  TStatementDatabase target(aQuery, {}, {}, "");
  if (start)
    target.Database().StartTransaction();
  else if (commit)
    target.Database().Commit(commit->FFlush);
  else
    target.Database().Rollback();
  return true;
}

}  // namespace qdbexec
