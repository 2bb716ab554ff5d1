// INSERT, UPDATE and DELETE over table datasets of the target table.
//
// UPDATE and DELETE select their rows by the statement's WHERE, installed
// as the record condition of a dataset on the table, and gather the record
// identifiers of every selected row before they change the first one. A
// second dataset on the same table then makes the changes by identifier,
// so the walk over the selection never sees its own changes.
#include <exception>
#include <string>
#include <vector>

#include "QDBConst.h"
#include "QDBDataSet.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"
#include "QDBQuery.h"
#include "QDBSQLDML.h"
#include "QDBSQLExec.h"
#include "QDBTable.h"

namespace qdbexec {

namespace {

// The statement's write lock on an open table, outside a transaction.
class TWriteLock {
public:
  TWriteLock(TQDBTable& aTable, bool aTake, int32_t aCode) : LTable(aTable) {
    if (!aTake) return;
    LockForWrite(aTable, aCode);
    FHeld = true;
  }
  ~TWriteLock() { Release(); }
  void Release() {
    if (!FHeld) return;
    FHeld = false;
    UnlockForWrite(LTable);
  }

private:
  TQDBTable& LTable;
  bool FHeld = false;
};

// A batch update of one table's cursor: ended by End, cancelled when it
// goes out of scope before (also while an error unwinds).
class TBatch {
public:
  TBatch(TQDBTable& aTable, bool aBegin) : LCursor(aTable.Handle()) {
    if (!aBegin) return;
    LCursor->BeginBatchUpdate();
    FActive = true;
  }
  ~TBatch() {
    if (!FActive) return;
    try {
      LCursor->CancelBatchUpdate();
    } catch (...) {
      // The original failure is the one worth reporting.
    }
  }
  void End() {
    FActive = false;
    LCursor->EndBatchUpdate();
  }

private:
  TQDBCursor* LCursor;
  bool FActive = false;
};

// The record identifiers of every row the condition selects, in the order
// of the dataset's walk.
std::vector<TQDBBookmark> SelectedRows(TQDBTable& aRows) {
  std::vector<TQDBBookmark> out;
  for (aRows.First(); !aRows.Eof(); aRows.Next()) out.push_back(aRows.GetBookmark());
  return out;
}

// Opens aRows on the table filtered by the statement's WHERE (every row
// without one).
void OpenSelection(TQDBTable& aRows, TQDBSQLExpr& aWhere) {
  aRows.Open();
  if (!aWhere.IsAssigned()) return;
  // Bound afresh: the expression may have served a cursor of an earlier
  // run of the same prepared statement.
  aWhere.Expr->AssignCursor(aRows.Handle());
  aRows.SetSQLFilter(aWhere.Expr.get(), nullptr, nullptr);
}

// Failures that another try may not meet again: another session held the
// table or the record, or changed it meanwhile.
bool MayPassOnRetry(const std::exception& aError) {
  if (auto* engine = dynamic_cast<const EQDBEngineError*>(&aError)) {
    const int32_t code = engine->ErrorCode();
    return (code <= -4 && code >= -7) || code == -12 || code == -13;
  }
  if (auto* e = dynamic_cast<const EQDBException*>(&aError))
    return e->NativeError() >= 20223 && e->NativeError() <= 20225;
  return false;
}

void InsertValues(TQDBSQLInsert& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseFileName, aStatement.Password, "TEMP_DB");
  TQDBTable table;
  target.Bind(table, aStatement.TableName, aStatement.IntoMemory);
  table.Open();
  // Every row's fields are found before the first row is posted, so a row
  // that does not fit leaves the table as it was.
  std::vector<std::vector<TQDBField*>> targets;
  for (size_t r = 0; r < aStatement.FieldValues.size(); ++r) {
    const std::vector<TQDBSQLExpr>& row = aStatement.FieldValues[r];
    std::vector<TQDBField*> fields;
    if (!aStatement.FieldNames.empty() && aStatement.FieldNames.size() == row.size()) {
      for (const std::string& name : aStatement.FieldNames) fields.push_back(&table.FieldByName(name));
    } else {
      if (int32_t(row.size()) > table.FieldCount()) {
        const auto [line, column] = r < aStatement.RowPositions.size() ? aStatement.RowPositions[r]
                                                                        : std::pair<int32_t, int32_t>{0, 0};
        throw EQDBException(20259, SQDBNumberOfFieldNamesDoesNotEqual,
                            {int64_t(table.FieldCount()), int64_t(row.size()), line, column});
      }
      for (size_t i = 0; i < row.size(); ++i) fields.push_back(&table.Fields(int32_t(i)));
    }
    targets.push_back(std::move(fields));
  }
  // Each row is posted on its own: a failing row leaves the rows before it.
  TWriteLock lock(table, !target.InTransaction(), 20224);
  for (size_t r = 0; r < aStatement.FieldValues.size(); ++r) {
    std::vector<TQDBSQLExpr>& row = aStatement.FieldValues[r];
    table.Append();
    try {
      for (size_t i = 0; i < row.size(); ++i) AssignFieldValue(*targets[r][i], row[i].Expr->GetValue(true));
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    ++aStatement.RowsAffected;
  }
}

void Update(TQDBSQLUpdate& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseFileName, aStatement.Password, "TEMP_DB");
  TQDBTable rows, table;
  target.Bind(rows, aStatement.TableName, aStatement.IntoMemory);
  target.Bind(table, aStatement.TableName, aStatement.IntoMemory);
  OpenSelection(rows, aStatement.InternalSelecter->SearchCondition);
  table.Open();
  std::vector<TQDBField*> fields;
  for (const std::string& name : aStatement.FieldNames) fields.push_back(&table.FieldByName(name));
  // The values read the row being changed, as it was before the change.
  for (TQDBSQLExpr& value : aStatement.FieldValues) value.Expr->AssignCursor(table.Handle());
  TQDBExpression* rowValues = aStatement.IsFieldValuesSubquery ? aStatement.FieldValuesSubqueryExpr.Expr.get() : nullptr;
  if (rowValues) rowValues->AssignCursor(table.Handle());

  const bool inTransaction = target.InTransaction();
  std::vector<TQDBVariant> values(fields.size());
  for (int32_t attempt = 1;; ++attempt) {
    try {
      TWriteLock lock(table, !inTransaction, 20223);
      TBatch batch(table, !inTransaction);
      int32_t changed = 0;
      for (const TQDBBookmark& id : SelectedRows(rows)) {
        table.GotoBookmark(id);
        table.Edit();
        try {
          if (rowValues) {
            rowValues->ResetSubqueryFieldValues();
            for (size_t i = 0; i < values.size(); ++i) rowValues->GetSubqueryFieldValue(int32_t(i), values[i]);
          } else {
            for (size_t i = 0; i < values.size(); ++i) values[i] = aStatement.FieldValues[i].Expr->GetValue(true);
          }
          for (size_t i = 0; i < values.size(); ++i) AssignFieldValue(*fields[i], values[i]);
          table.Post();
        } catch (...) {
          table.Cancel();
          throw;
        }
        ++changed;
      }
      batch.End();
      // Counted once the batch stands, so a retried update counts each row
      // once.
      aStatement.RowsAffected = changed;
      return;
    } catch (const std::exception& e) {
      // The batch was cancelled and the lock released on the way here.
      if (inTransaction || attempt >= kUpdateTryCount || !MayPassOnRetry(e)) throw;
    }
    QDBSleep(kUpdateRetryDelayMS);
  }
}

void Delete(TQDBSQLDelete& aStatement, TQDBQuery* aQuery) {
  TQDBSQLSelect& block = *aStatement.InternalSelecter;
  // Several tables, joins and derived tables select through query
  // execution.
  if (block.FromTables.size() != 1 || block.FromTables[0]->TableType != attTable)
    QDBRaise(30350, SQDBNotImplementedYet);
  const TQDBTableReference& reference = *block.FromTables[0];
  TStatementDatabase target(aQuery, reference.DatabaseName, reference.Password, "TEMP_DB");
  TQDBTable rows, table;
  target.Bind(rows, reference.TableName, reference.InMemory);
  target.Bind(table, reference.TableName, reference.InMemory);
  OpenSelection(rows, block.SearchCondition);
  table.Open();
  const bool inTransaction = target.InTransaction();
  TWriteLock lock(table, !inTransaction, 20223);
  TBatch batch(table, !inTransaction);
  int32_t deleted = 0;
  for (const TQDBBookmark& id : SelectedRows(rows)) {
    table.GotoBookmark(id);
    table.Delete();
    ++deleted;
  }
  batch.End();
  aStatement.RowsAffected = deleted;
}

}  // namespace

bool RunDML(TQDBSQLCommand& aCommand, TQDBQuery* aQuery) {
  if (auto* s = dynamic_cast<TQDBSQLInsert*>(&aCommand)) {
    // INSERT ... SELECT reads its rows through query execution.
    if (s->InternalSelecter) QDBRaise(30350, SQDBNotImplementedYet);
    InsertValues(*s, aQuery);
  } else if (auto* s = dynamic_cast<TQDBSQLUpdate*>(&aCommand)) {
    Update(*s, aQuery);
  } else if (auto* s = dynamic_cast<TQDBSQLDelete*>(&aCommand)) {
    Delete(*s, aQuery);
  } else {
    return false;
  }
  return true;
}

}  // namespace qdbexec
