// QDBSQLExec: running the statements that change data or structure
// (INSERT, UPDATE, DELETE, the table and index DDL, START TRANSACTION,
// COMMIT, ROLLBACK) over table datasets of the statement's database.
//
// The statements are parsed in the SQL layer, but they run over the table
// datasets of the data access layer, which sits above it. The SQL layer
// therefore only holds a slot (QDBSetStatementExecutor in QDBSQLProcessor.h)
// that this module fills; it is built into the data access library and
// installed by every query dataset (QDBInstallStatementExecution), so no
// library depends on one above it.
//
// What callers may rely on:
// - Each run sets the statement's RowsAffected: the rows inserted, changed
//   or deleted; 0 for DDL and transaction statements, which give no result
//   cursor.
// - Every dataset and private database object a statement opens is freed
//   before it returns, also on error; a batch update it began is ended or
//   cancelled.
// - Outside a transaction writers lock the table (ltXIRW) for the
//   statement, trying kLockTryCount times kLockDelayMS apart. UPDATE,
//   DELETE and INSERT ... SELECT change it in one batch update, all their
//   rows or none (a failed UPDATE is tried again kUpdateTryCount times in
//   all when the failure may pass: a lock, or a record another session
//   changed); INSERT ... VALUES posts row by row and keeps the rows before
//   a failing one. Inside a transaction the transaction's own locks apply
//   and nothing is batched.
// - INSERT finds the target field of every value before it posts the first
//   row: too many values for the table raise 20259, an unknown column its
//   error, and the table is unchanged.
// - UPDATE and DELETE first collect the record identifiers of the rows
//   their WHERE selects and only then change them, so a change that moves
//   a row within the index being walked never makes it be visited twice or
//   skipped. A DELETE over inner and cross joins removes the rows of its
//   first table that take part in the join; outer joins are refused with
//   30350, as are MEMORY tables, which table datasets do not reach yet.
// - A statement's table alias qualifies its table's columns (UPDATE t AS x
//   ... WHERE x.a = 1).
// - Table DDL inside a transaction is refused with the table layer's code
//   (20175 .. 20183) as it stands; other failures of CREATE, DROP, ALTER and
//   TRUNCATE are wrapped (30248, 30250, 30265, 30491).
//
// Thread safety: as the query dataset that runs the statement (one thread
// at a time); installing is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QDBVariant.h"

class TQDBDatabase;
class TQDBQuery;
class TQDBTable;
class TQDBField;
class TQDBSQLCommand;
class TQDBAO;
class TQDBCursor;

// Fills the statement-execution slot of the SQL layer (idempotent).
void QDBInstallStatementExecution();

namespace qdbexec {

// Table locks of writers: tries and pause between them.
constexpr int32_t kLockTryCount = 1125;
constexpr int32_t kLockDelayMS = 80;
// A failed UPDATE batch is tried again this often in all, this far apart.
constexpr int32_t kUpdateTryCount = 15;
constexpr int32_t kUpdateRetryDelayMS = 100;

// The database a statement works on: the query's own, or, for a table
// named with a database part, a private database object on that file in
// the query's session, freed with this object.
class TStatementDatabase {
public:
  // aPrefix names the private object ("TEMP_DB", "ExternalDb") followed
  // by a new GUID string.
  TStatementDatabase(TQDBQuery* aQuery, const std::string& aDatabaseFile, const std::string& aPassword,
                     const char* aPrefix);
  ~TStatementDatabase();
  TStatementDatabase(const TStatementDatabase&) = delete;
  TStatementDatabase& operator=(const TStatementDatabase&) = delete;

  TQDBDatabase& Database() const { return *LDatabase; }
  bool InTransaction() const;
  // Binds a table dataset to this database.
  void Bind(TQDBTable& aTable, const std::string& aTableName, bool aInMemory) const;
  // The same for a dataset of a statement that may run again: on the
  // query's own database its table stays open between runs while the
  // query is prepared (a private database goes with the statement).
  void BindKept(TQDBTable& aTable, const std::string& aTableName, bool aInMemory) const;

private:
  TQDBQuery* LQuery;
  TQDBDatabase* LDatabase = nullptr;
  std::unique_ptr<TQDBDatabase> FPrivate;
};

// Assigns a statement value to a field of a dataset in the edit or insert
// state: null clears it; BLOB and memo fields take text values as text
// (UTF-16 for wide memos, the code page otherwise) and other values as
// their bytes; every other field converts the value to its type.
void AssignFieldValue(TQDBField& aField, const TQDBVariant& aValue);

// Locks the open table for writing, or raises aCode "Table is locked".
void LockForWrite(TQDBTable& aTable, int32_t aCode);
void UnlockForWrite(TQDBTable& aTable);

}  // namespace qdbexec

namespace qdbexec {

// The concern modules: each runs the statements of its kind and answers
// false for any other.
bool RunTableDDL(TQDBSQLCommand& aCommand, TQDBQuery* aQuery);
bool RunDML(TQDBSQLCommand& aCommand, TQDBQuery* aQuery);
bool RunTransaction(TQDBSQLCommand& aCommand, TQDBQuery* aQuery);

// True for the table layer's refusal of an operation inside a transaction
// (20175 .. 20183), which statements pass on unwrapped.
bool IsTransactionRefusal(int32_t aCode);

}  // namespace qdbexec
