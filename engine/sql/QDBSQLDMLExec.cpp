// INSERT, UPDATE and DELETE over table datasets of the target table.
//
// UPDATE and DELETE select their rows by the statement's WHERE, installed
// as the record condition of a dataset on the table, and gather the record
// identifiers of every selected row before they change the first one. A
// second dataset on the same table then makes the changes by identifier,
// so the walk over the selection never sees its own changes.
#include <cstring>
#include <exception>
#include <memory>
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
#include "QDBSQLProcessor.h"
#include "QDBSQLSelect.h"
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
  ~TWriteLock() {
    if (!FHeld) return;
    try {
      UnlockForWrite(LTable);
    } catch (...) {
      // The session's locks go with it; the statement's own outcome stands.
    }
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

// Fills the record being inserted or edited and posts it; on any failure
// the record is cancelled, so the dataset is back in browse mode.
template <typename TFill>
void PostRecord(TQDBTable& aTable, TFill aFill) {
  try {
    aFill();
    aTable.Post();
  } catch (...) {
    aTable.Cancel();
    throw;
  }
}

// The record identifiers of every row the condition selects, in the order
// of the dataset's walk.
std::vector<TQDBBookmark> SelectedRows(TQDBTable& aRows) {
  std::vector<TQDBBookmark> out;
  for (aRows.First(); !aRows.Eof(); aRows.Next()) out.push_back(aRows.GetBookmark());
  return out;
}

// Opens aRows on the table filtered by the condition (every row without
// one); the condition's columns may name the table by aAlias.
void OpenSelection(TQDBTable& aRows, TQDBExpression* aCondition, const std::string& aAlias) {
  aRows.Open();
  if (!aCondition) return;
  // Bound afresh: the expression may have served a cursor of an earlier
  // run of the same prepared statement.
  aCondition->FTableAlias = aAlias;
  aCondition->AssignCursor(aRows.Handle());
  aRows.SetSQLFilter(aCondition, nullptr, nullptr);
}

// The tables and ON conditions of a FROM reference made only of inner and
// cross joins; false for any other join.
bool FlattenJoins(const TQDBTableReference& aReference, std::vector<const TQDBTableReference*>& aTables,
                  std::vector<std::string>& aConditions) {
  if (aReference.TableType != attJoinedTable) {
    aTables.push_back(&aReference);
    return true;
  }
  if ((aReference.JoinType != ajtInner && aReference.JoinType != ajtCross) || aReference.NaturalJoin ||
      !aReference.UsingFields.empty() || !aReference.Pseudonym.empty())
    return false;
  if (!FlattenJoins(*aReference.LeftTable, aTables, aConditions) ||
      !FlattenJoins(*aReference.RightTable, aTables, aConditions))
    return false;
  if (aReference.SearchCondition.IsAssigned()) aConditions.push_back(aReference.SearchCondition.Text);
  return true;
}

// A DELETE over several tables removes the rows of its first table that
// take part in at least one row of the join. That is the first table
// filtered by EXISTS over the other tables with the join conditions and
// the WHERE, each row of the first table seen by the sub-query as an outer
// row; the rows then go by their record identifiers as for one table.
class TJoinSelection {
public:
  TJoinSelection(TQDBSQLSelect& aBlock, TQDBQuery* aQuery) {
    std::vector<const TQDBTableReference*> tables;
    std::vector<std::string> conditions;
    for (const auto& reference : aBlock.FromTables)
      if (!FlattenJoins(*reference, tables, conditions)) QDBRaise(30350, SQDBNotImplementedYet);
    if (tables.empty() || tables[0]->TableType != attTable) QDBRaise(30350, SQDBNotImplementedYet);
    LTarget = tables[0];
    if (tables.size() == 1) {
      if (!conditions.empty()) QDBRaise(30350, SQDBNotImplementedYet);
      LCondition = aBlock.SearchCondition.IsAssigned() ? aBlock.SearchCondition.Expr.get() : nullptr;
      return;
    }
    if (aBlock.SearchCondition.IsAssigned()) conditions.push_back(aBlock.SearchCondition.Text);
    std::string text = "EXISTS (SELECT * FROM ";
    for (size_t i = 1; i < tables.size(); ++i) text += (i > 1 ? ", " : "") + tables[i]->Describe();
    for (size_t i = 0; i < conditions.size(); ++i) text += (i ? ") AND (" : " WHERE (") + conditions[i];
    if (!conditions.empty()) text += ")";
    text += ")";
    TQDBSQLProcessor* processor = aQuery->StmtHandle();
    FLexer = std::make_unique<TQDBLexer>(QDBAnsiToWide(text), processor ? &processor->SQLParams() : nullptr);
    FLexer->GetNextCommand();
    FCondition = std::make_unique<TQDBExpression>();
    FCondition->ParseForBooleanExpression(aQuery, FLexer.get());
    LCondition = FCondition.get();
  }
  const TQDBTableReference& Target() const { return *LTarget; }
  TQDBExpression* Condition() const { return LCondition; }

private:
  const TQDBTableReference* LTarget = nullptr;
  TQDBExpression* LCondition = nullptr;
  // The sub-query is read again from these tokens each time it runs.
  std::unique_ptr<TQDBLexer> FLexer;
  std::unique_ptr<TQDBExpression> FCondition;
};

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
  target.BindKept(table, aStatement.TableName, aStatement.IntoMemory);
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
    PostRecord(table, [&] {
      for (size_t i = 0; i < row.size(); ++i) AssignFieldValue(*targets[r][i], row[i].Expr->GetValue(true));
    });
    ++aStatement.RowsAffected;
  }
}

// A field of the current record of a result cursor; BLOBs as their bytes
// (null when the slot is null and there are none).
void ReadResultValue(TQDBCursor& aCursor, int32_t aFieldNo, TQDBVariant& aValue) {
  const int32_t tableField = aCursor.VisibleFieldDefs()[aFieldNo].FieldNoReference;
  const TQDBBaseFieldType type = aCursor.FieldDefs()[tableField].BaseFieldType;
  if (!QDBIsBlobFieldType(type)) {
    aCursor.GetFieldValue(aValue, aFieldNo, false);
    return;
  }
  TQDBBlobFieldStream* s = aCursor.InternalCreateBlobStream(false, false, tableField, bomRead, false);
  std::string bytes;
  try {
    bytes.resize(size_t(s->GetSize()));
    if (!bytes.empty()) bytes.resize(size_t(s->Read(bytes.data(), int64_t(bytes.size()))));
  } catch (...) {
    aCursor.InternalCloseBLOB(tableField);
    throw;
  }
  aCursor.InternalCloseBLOB(tableField);
  uint8_t probe[16];
  if (bytes.empty() && !aCursor.GetFieldData(tableField, probe, aCursor.CurrentRecordBuffer())) {
    aValue.SetNull(type);
    return;
  }
  // A fresh value: SetAsBytes keeps the type of a value that holds bytes
  // already, and a text type would end the bytes at their first zero.
  aValue = TQDBVariant();
  aValue.SetAsBytes(bytes);
}

// A copied value keeps its type; text goes into a BLOB and a BLOB into a
// text field as UTF-16.
void CopyFieldValue(TQDBField& aField, const TQDBVariant& aValue) {
  if (aValue.IsNull()) {
    aField.Clear();
  } else if (aField.IsBlob() && aValue.IsStringDataType()) {
    aField.SetAsWideString(aValue.AsWideString());
  } else if (!aField.IsBlob() && aValue.IsBlobDataType() && QDBIsStringFieldType(QDBAdvancedToBaseFieldType(aField.EngineType()))) {
    const std::string bytes = aValue.AsBytes();
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    aField.SetAsWideString(text);
  } else {
    AssignFieldValue(aField, aValue);
  }
}

void InsertSelect(TQDBSQLInsert& aStatement, TQDBQuery* aQuery) {
  // The rows are read from a result of their own (not live), so a SELECT
  // from the target table does not see the rows being inserted.
  TQDBSQLSelect& block = *aStatement.InternalSelecter;
  bool readOnly = true;
  block.ExecSQL(aQuery, false, false, readOnly, nullptr, nullptr);
  TQDBCursor* source = block.GetResultCursor();
  TStatementDatabase target(aQuery, aStatement.DatabaseFileName, aStatement.Password, "TEMP_DB");
  TQDBTable table;
  target.BindKept(table, aStatement.TableName, aStatement.IntoMemory);
  table.Open();
  const int32_t count = source ? source->VisibleFieldDefs().Count() : 0;
  const int32_t expected = aStatement.FieldNames.empty() ? table.FieldCount() : int32_t(aStatement.FieldNames.size());
  if (count > expected || (!aStatement.FieldNames.empty() && count != expected)) {
    const auto [line, column] =
        aStatement.RowPositions.empty() ? std::pair<int32_t, int32_t>{0, 0} : aStatement.RowPositions[0];
    throw EQDBException(20259, SQDBNumberOfFieldNamesDoesNotEqual, {int64_t(expected), int64_t(count), line, column});
  }
  std::vector<TQDBField*> fields;
  for (int32_t i = 0; i < count; ++i)
    fields.push_back(aStatement.FieldNames.empty() ? &table.Fields(i)
                                                   : &table.FieldByName(aStatement.FieldNames[size_t(i)]));
  if (!source) return;
  const bool inTransaction = target.InTransaction();
  TWriteLock lock(table, !inTransaction, 20224);
  TBatch batch(table, !inTransaction);
  int32_t inserted = 0;
  TQDBVariant value;
  source->InternalFirst();
  while (source->GetRecordBuffer(grmNext) == grrOK) {
    table.Append();
    PostRecord(table, [&] {
      for (int32_t i = 0; i < count; ++i) {
        ReadResultValue(*source, i, value);
        CopyFieldValue(*fields[size_t(i)], value);
      }
    });
    ++inserted;
  }
  batch.End();
  aStatement.RowsAffected = inserted;
}

void Update(TQDBSQLUpdate& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseFileName, aStatement.Password, "TEMP_DB");
  TQDBTable rows, table;
  target.BindKept(rows, aStatement.TableName, aStatement.IntoMemory);
  target.BindKept(table, aStatement.TableName, aStatement.IntoMemory);
  TQDBSQLExpr& where = aStatement.InternalSelecter->SearchCondition;
  OpenSelection(rows, where.IsAssigned() ? where.Expr.get() : nullptr, aStatement.FTablePseudonym);
  table.Open();
  std::vector<TQDBField*> fields;
  for (const std::string& name : aStatement.FieldNames) fields.push_back(&table.FieldByName(name));
  // The values read the row being changed, as it was before the change.
  auto bind = [&](TQDBExpression& aValue) {
    aValue.FTableAlias = aStatement.FTablePseudonym;
    aValue.AssignCursor(table.Handle());
  };
  for (TQDBSQLExpr& value : aStatement.FieldValues) bind(*value.Expr);
  TQDBExpression* rowValues = aStatement.IsFieldValuesSubquery ? aStatement.FieldValuesSubqueryExpr.Expr.get() : nullptr;
  if (rowValues) bind(*rowValues);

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
        PostRecord(table, [&] {
          if (rowValues) {
            rowValues->ResetSubqueryFieldValues();
            for (size_t i = 0; i < values.size(); ++i) rowValues->GetSubqueryFieldValue(int32_t(i), values[i]);
          } else {
            for (size_t i = 0; i < values.size(); ++i) values[i] = aStatement.FieldValues[i].Expr->GetValue(true);
          }
          for (size_t i = 0; i < values.size(); ++i) AssignFieldValue(*fields[i], values[i]);
        });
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
  const TJoinSelection selection(*aStatement.InternalSelecter, aQuery);
  const TQDBTableReference& reference = selection.Target();
  TStatementDatabase target(aQuery, reference.DatabaseName, reference.Password, "TEMP_DB");
  TQDBTable rows, table;
  target.BindKept(rows, reference.TableName, reference.InMemory);
  target.BindKept(table, reference.TableName, reference.InMemory);
  OpenSelection(rows, selection.Condition(), reference.Pseudonym);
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
    if (s->InternalSelecter)
      InsertSelect(*s, aQuery);
    else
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
