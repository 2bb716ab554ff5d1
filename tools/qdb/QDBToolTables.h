// QDBToolTables: the tables of a database file for the qdb commands that
// show them (tables, schema, dump, check).
//
// TQDBToolDatabase connects one read-only, single-user session to a file:
// nothing is ever written to it (table locks are byte locks only), and when
// another process has the file open for writing, the session simply reads
// what is committed. An encrypted file needs --password-file; without it
// the commands fail with one clear line instead of reading ciphertext.
//
// TQDBToolTable opens one table of that session as a cursor would (its
// metadata, record and index managers, its table lock) and hands out
// cursors over it, plus read access to its BLOB values. It closes the table
// again when destroyed, also after a failed open.
//
// Thread safety: one thread; the objects are not shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QDBBlobs.h"
#include "QDBCursor.h"
#include "QDBDatabaseData.h"
#include "QDBDiskTable.h"
#include "QDBTool.h"

class TQDBToolDatabase {
public:
  // 'aFileName' must exist; a wrong password fails with 30445.
  TQDBToolDatabase(const std::string& aFileName, const TQDBToolArgs& aArgs);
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
  TQDBDiskTableNavigation& Navigation() { return *FNavigation; }
  // A cursor in physical order before the first record; aIndexName selects
  // an index order (raises when the table has no such index).
  std::unique_ptr<TQDBTableCursor> NewCursor(const std::string& aIndexName = {});
  // The value's length in bytes; with aBytes, also its (decompressed)
  // bytes. A NULL field has length 0. Raises 20162 when the stored value
  // cannot be read.
  int64_t ReadBlob(uint8_t* aRecordBuffer, int32_t aFieldNo, std::string* aBytes);

private:
  TQDBToolDatabase& FDatabase;
  std::unique_ptr<TQDBDiskTableData> FTable;
  TQDBTableCursorState FCursorState;
  std::unique_ptr<TQDBDiskTableNavigation> FNavigation;
  std::unique_ptr<TQDBDiskBlobManager> FBlobs;
};

// A table name from the command line (UTF-8) as the file stores it.
std::string QDBToolTableName(const std::string& aUtf8);
