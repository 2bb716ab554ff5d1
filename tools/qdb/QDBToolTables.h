// QDBToolTables: the tables of a database file for the qdb commands that
// show them (tables, schema, dump, check).
//
// TQDBToolDatabase connects one read-only, single-user session to a file:
// nothing is ever written to it (table locks are byte locks only), and when
// another process has the file open for writing, the session simply reads
// what is committed. An encrypted file needs --password-file; without it
// the commands fail with one clear line instead of reading ciphertext.
//
// TQDBToolTable opens one table of that session through a read-only local
// cursor (its metadata, record and index managers, its table lock) and
// hands out more such cursors, plus read access to BLOB values. It closes
// the table again when destroyed, also after a failed open.
//
// Thread safety: one thread; the objects are not shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QDBCursorLocal.h"
#include "QDBDatabaseData.h"
#include "QDBDiskTable.h"
#include "QDBSecurity.h"
#include "QDBTool.h"

class TQDBToolDatabase {
public:
  // 'aFileName' must exist; a wrong password fails with 30445.
  TQDBToolDatabase(const std::string& aFileName, const TQDBToolArgs& aArgs);
  // With a password already read (null: a file without one).
  TQDBToolDatabase(const std::string& aFileName, std::shared_ptr<const TQDBPassword> aPassword);
  ~TQDBToolDatabase();
  TQDBToolDatabase(const TQDBToolDatabase&) = delete;
  TQDBToolDatabase& operator=(const TQDBToolDatabase&) = delete;

  // Names in the table list's order (code page 1252).
  std::vector<std::string> TableNames();
  TQDBDiskDatabaseData& Data() { return *FData; }
  TQDBSessionContext& Session();
  int32_t SessionID() const { return FSession.SessionID; }
  bool RepairNeeded() const { return FSession.RepairNeeded; }

private:
  class TContext;
  std::unique_ptr<TQDBDiskDatabaseData> FData;
  TQDBDatabaseSession FSession;
  std::unique_ptr<TContext> FContext;
  bool FConnected = false;
};

class TQDBToolTable {
public:
  // aTableName in code page 1252; raises the table layer's error when the
  // table is missing or its metadata cannot be read.
  TQDBToolTable(TQDBToolDatabase& aDatabase, const std::string& aTableName);
  ~TQDBToolTable();
  TQDBToolTable(const TQDBToolTable&) = delete;
  TQDBToolTable& operator=(const TQDBToolTable&) = delete;

  TQDBDiskTableData& Data() { return *FTable; }
  // The table data's navigation rules, as cursors on the table use them.
  TQDBTableDataNavigation& Navigation() { return *FMain->TableData(); }
  // A read-only cursor in physical order before the first record;
  // aIndexName selects an index order (raises when the table has no such
  // index).
  std::unique_ptr<TQDBDiskTableCursor> NewCursor(const std::string& aIndexName = {});
  // The length in bytes of a BLOB field of the record a cursor of this
  // table holds; with aBytes, also its (decompressed) bytes. A NULL field
  // has length 0. Raises 20162 when the stored value cannot be read.
  static int64_t ReadBlob(TQDBDiskTableCursor& aCursor, int32_t aFieldNo, std::string* aBytes);

private:
  TQDBToolDatabase& FDatabase;
  std::unique_ptr<TQDBDiskTableData> FTable;
  // Keeps the table open while the object lives.
  std::unique_ptr<TQDBDiskTableCursor> FMain;
};

// A table name from the command line (UTF-8) as the file stores it.
std::string QDBToolTableName(const std::string& aUtf8);
