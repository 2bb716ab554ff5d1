// QDBLocalEngine: the engine side of a database object's connection.
//
// TQDBLocalSession is one connection of a database object to a database
// file. Connecting finds the file's shared TQDBDiskDatabaseData in the
// process-wide registry (TQDBDatabaseDataRegistry) or creates it there, and
// connects to it; the first connection to a file opens the file, the last
// disconnection closes it. Every connection of the process to one file
// shares that one object, whatever path or letter case names the file: the
// file is recognised by its device and inode.
//
// What callers may rely on:
// - A connection holds a copy of its password (TQDBPassword, wiped when
//   released); nothing it keeps refers to the caller's storage.
// - A failed Connect leaves the connection disconnected and the registry as
//   it was: no entry, no open file and no presence byte left behind.
// - A second connection to an encrypted file already open in the process
//   with another non-empty password fails with 20298, before it touches
//   the file.
// - CreateDatabase refuses (20092) a file the registry holds open.
// - A connection whose DatabaseName is "MEMORY" or "TEMP" (exactly so
//   written) connects to the process's memory or temporary database, which
//   exist from engine start to exit; it gets session id 0 and no file.
// - After Connect, ReadOnly says whether this connection may write (false
//   also when another process holds the file single-user), and Password,
//   PageSize, PageCountInExtent and MaxSessionCount hold the file's values.
//
// Thread safety: the registry is safe for concurrent use (its lock covers
// finding, connecting and releasing entries). One connection is used by one
// thread at a time; the shared database data object serialises page work.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QDBBase.h"
#include "QDBDatabaseData.h"
#include "QDBSecurity.h"
#include "QDBTempEngine.h"

// The engine's base session: what the table layer asks of the session that
// calls it (its number and its named session objects, the sequence values).
class TQDBBaseSession : public TQDBSessionContext {
public:
  bool GetSequenceLastValue(int32_t aObjectID, int64_t& aValue) const override;
  void SetSequenceLastValue(int32_t aObjectID, int64_t aValue) override;
  void ClearSessionObjects() { FSessionObjects.clear(); }

protected:
  std::map<int32_t, int64_t> FSessionObjects;
};

class TQDBLocalSession : public TQDBBaseSession {
public:
  TQDBLocalSession();
  // Disconnects (a failure to do so cleanly is swallowed: the file is
  // released either way).
  ~TQDBLocalSession() override;
  TQDBLocalSession(const TQDBLocalSession&) = delete;
  TQDBLocalSession& operator=(const TQDBLocalSession&) = delete;

  int32_t SessionID() const override { return FConnection.SessionID; }

  // Settings, given before connecting.
  std::string DatabaseName;
  std::string DatabaseFileName;
  bool Exclusive = false;
  bool InMemory = false;
  std::string Login;
  int32_t MaxSessionCount = TQDBDiskDatabaseData::kDefaultMaxSessionCount;
  bool MultiUser = false;
  // Filled only in multi-user mode.
  std::string SessionName;
  TQDBPassword Password;
  int32_t PageSize = TQDBDiskPageManager::kDefaultPageSize;
  int32_t PageCountInExtent = TQDBDiskPageManager::kDefaultExtentPageCount;

  bool ReadOnly() const { return FConnection.ReadOnly; }
  void SetReadOnly(bool aValue) { FConnection.ReadOnly = aValue; }

  bool Connected() const { return FDatabaseData != nullptr || LProcessDatabase != nullptr; }
  void SetConnected(bool aValue);
  void Connect();
  void Disconnect();

  // Writes a new, empty database file from the settings (see the header).
  void CreateDatabase();

  // Set by Connect.
  bool RepairNeeded() const { return FConnection.RepairNeeded; }
  bool EffectiveMultiUser() const { return FConnection.EffectiveMultiUser; }
  // The format version in the file's header.
  double FileVersion() const;
  bool Encrypted() const;
  TQDBDiskDatabaseData* DatabaseData() const { return FDatabaseData.get(); }
  // The memory or temporary database when connected to one, else null.
  TQDBProcessDatabaseData* ProcessDatabase() const { return LProcessDatabase; }

  // Transactions: the mark is the connection's; Commit and Rollback hand
  // the session's pages to the database data object.
  bool InTransaction() const { return FConnection.InTransaction; }
  void StartTransaction();
  void Commit(bool aDoFlushBuffers);
  void Rollback();

  // Operations on the connected file (10459 while disconnected).
  void GetTablesList(std::vector<std::string>& aList);
  bool TableExists(const std::string& aTableName);
  void FlushBuffers();
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();

private:
  friend class TQDBDatabaseDataRegistry;
  TQDBDiskDatabaseData& Data() const;

  TQDBDatabaseSession FConnection;
  std::shared_ptr<TQDBDiskDatabaseData> FDatabaseData;
  TQDBProcessDatabaseData* LProcessDatabase = nullptr;
};

// The process's open database files as the connections see them: one entry
// per file, holding the shared database data object and the password the
// file was opened with.
class TQDBDatabaseDataRegistry {
public:
  // Made at engine start (before the default session), with the two
  // built-in entries.
  static TQDBDatabaseDataRegistry& Instance();
  static constexpr const char* kMemoryAlias = "MEMORY";
  static constexpr const char* kTemporaryAlias = "TEMP";
  // The built-in database an alias names ("MEMORY", "TEMP", exactly so
  // written), else null.
  TQDBProcessDatabaseData* FindBuiltIn(const std::string& aAlias) const;
  TQDBMemoryDatabaseData& MemoryDatabase() const { return *LMemoryDatabase; }
  TQDBTemporaryDatabaseData& TemporaryDatabase() const { return *LTemporaryDatabase; }

  void Connect(TQDBLocalSession& aSession);
  void Disconnect(TQDBLocalSession& aSession);
  // True when an entry holds the file (by device and inode).
  bool HoldsFile(const std::string& aFileName);
  // Connections of this process to the file (0 when it is not open here).
  int32_t ConnectionCount(const std::string& aFileName);
  int32_t Count();
  std::recursive_mutex& Lock() { return FLock; }

private:
  TQDBDatabaseDataRegistry();
  struct Entry {
    std::shared_ptr<TQDBDiskDatabaseData> Data;
    TQDBFileIdentity Identity;
    TQDBPassword Password;
    int32_t Connections = 0;
  };
  Entry* FindEntry(const TQDBDiskDatabaseData* aData);
  Entry* FindEntry(const std::string& aFileName);
  void Release(const std::shared_ptr<TQDBDiskDatabaseData>& aData);

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<Entry>> FEntries;
  TQDBMemoryDatabaseData* LMemoryDatabase;
  TQDBTemporaryDatabaseData* LTemporaryDatabase;
};
