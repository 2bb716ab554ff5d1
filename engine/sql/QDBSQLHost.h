// QDBSQLHost: what query execution asks of the query dataset that runs a
// statement: its session, its stored tables and its temporary-file setting.
//
// The SQL layer lies below the data access layer, so it reaches the query
// dataset through this interface; the dataset layer installs the resolver
// that turns a statement's query into its host.
//
// What callers may rely on:
// - QDBSQLHostOf raises 30196 when no resolver is installed or the query
//   has no host; it never answers null.
// - A table opened through the host is a cursor of the host's session,
//   positioned before its first record, owned by the caller.
//
// Thread safety: the resolver may be installed from any thread; a host is
// used by the thread that runs its query.
#pragma once

#include <memory>
#include <string>

#include "QDBCursor.h"

class TQDBQuery;

class TQDBSQLHost {
public:
  virtual ~TQDBSQLHost() = default;
  virtual TQDBSessionContext* SQLSession() = 0;
  // A stored table of the query's database (another database file when
  // aDatabaseName is not empty), read-only unless aLive.
  virtual std::unique_ptr<TQDBTableCursor> OpenSQLTable(const std::string& aDatabaseName,
                                                        const std::string& aTableName, bool aInMemory,
                                                        const std::string& aPassword, bool aLive) = 0;
  // Gives back a table OpenSQLTable answered once the caller is done with
  // it (with its record position, filter and index of no further use);
  // the host may keep it open for the next run of the statement. By
  // default it is closed.
  virtual void ReleaseSQLTable(std::unique_ptr<TQDBTableCursor> aCursor) { aCursor.reset(); }
  virtual bool SQLDisableTempFiles() const = 0;
  // Whether other processes may use the query's database file at the same
  // time (it is open multi-user): only then can another session hold a
  // table lock that a query must wait for.
  virtual bool SQLSharesTables() const { return true; }
  // Creates a table for SELECT ... INTO (a memory table with aInMemory) and
  // answers a cursor open on it for writing; 30451 when the name is taken.
  virtual std::unique_ptr<TQDBTableCursor> CreateSQLTable(const std::string& aDatabaseName,
                                                          const std::string& aTableName, bool aInMemory,
                                                          TQDBFieldDefs& aFieldDefs) = 0;
};

using TQDBSQLHostResolver = TQDBSQLHost* (*)(TQDBQuery*);
void QDBSetSQLHostResolver(TQDBSQLHostResolver aResolver);
TQDBSQLHost& QDBSQLHostOf(TQDBQuery* aQuery);

// Installs query execution as the expression layer's sub-query executor.
// The dataset layer calls it with its resolver; calling it again is
// harmless.
void QDBInstallQueryExecution();
