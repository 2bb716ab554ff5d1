// QDBMain: sessions and database objects, the way a program reaches a
// database file.
//
// TQDBSession groups database objects under a name; TQDBSessionList holds
// every session of the process, the first of them the default session
// "Default". TQDBDatabase names a database file by its path, carries the
// password and the file's physical settings, opens and closes the file
// through its engine connection (TQDBLocalSession), and creates, deletes,
// renames and truncates files. Datasets find their database object through
// their session by the object's alias (DatabaseName).
//
// The engine shows no windows. What would be a dialog is a callback, empty
// by default; an object without a handler gets the answer it would get in
// SilentMode:
// - OnPassword: asked when the file rejects the password (30445); the
//   handler sets the password and answers Continue = true to try again.
// - OnNeedRepair, else OnQuestion with the system's question: asked when
//   the file was not closed cleanly and no journal could undo the
//   interrupted commit. A journal replay at open repairs an interrupted
//   commit by itself and asks nothing. Answering yes repairs the file in
//   place (RepairDatabase, the original kept as NAME.bak) before it is
//   opened, and tells OnNotice what the repair could not recover.
// - OnNotice: information and warnings for the user.
// - Before/On...Progress/After events of the maintenance operations, with
//   Continue = false to stop (DoProgress).
//
// What callers may rely on:
// - A failed Open leaves the object closed and its properties as they
//   were, except the password, which keeps what the last OnPassword set.
// - The password lives only in TQDBPassword storage (wiped when released);
//   the connection holds a copy, never a reference to the object's.
// - DeleteDatabase and RenameDatabase raise an engine error with the
//   system's reason when they cannot do their work; neither touches a file
//   that any connection, of this process or another, holds open, and
//   RenameDatabase never replaces an existing file. The file's rollback
//   journal goes with it.
// - Destroying a database object closes it; destroying a session closes
//   its database objects and frees the temporary ones.
//
// General errors (the dataset framework's) are EDatabaseError, prefixed
// with the object's component name and ": " when it has one; the others are
// EQDBException with their engine code.
//
// Thread safety: one process-wide session lock (TQDBSessionList::Lock)
// guards the session list, registration, alias resolution, opening and
// creation. A database object and its datasets are used from one thread at
// a time; sessions are meant for separate threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QDBLocalEngine.h"
#include "QDBRebuild.h"
#include "QDBSecurity.h"

class TQDBDatabase;
class TQDBSession;

// What a database object needs of a dataset attached to it.
class TQDBDataSetLink {
public:
  virtual ~TQDBDataSetLink() = default;
  virtual bool IsQuery() const = 0;
  virtual void Close() = 0;
  // Queries drop their prepared statements when their database closes.
  virtual void UnPrepare() {}
};

enum TQDBNoticeKind : uint8_t { nkInformation, nkWarning };

// The maintenance operations with progress events.
enum TQDBMaintenanceOperation : uint8_t { mopRepair, mopCompact, mopChangePassword, mopChangeDatabaseSettings };

using TQDBNotifyEvent = std::function<void(TQDBDatabase& Sender)>;
using TQDBProgressEvent = std::function<void(TQDBDatabase& Sender, int32_t PercentDone, bool& Continue)>;
using TQDBPasswordEvent = std::function<void(TQDBDatabase& Sender, bool& Continue)>;
using TQDBNeedRepairEvent = std::function<void(TQDBDatabase& Sender, bool& DoRepair)>;
using TQDBQuestionEvent = std::function<bool(TQDBDatabase& Sender, const std::string& Question)>;
using TQDBNoticeEvent = std::function<void(TQDBDatabase& Sender, TQDBNoticeKind Kind, const std::string& Text)>;

struct TQDBProgressEvents {
  TQDBNotifyEvent Before;
  TQDBProgressEvent OnProgress;
  TQDBNotifyEvent After;
};

class TQDBSession {
public:
  // Registers the session with the process's session list.
  explicit TQDBSession(std::string aSessionName = {});
  ~TQDBSession();
  TQDBSession(const TQDBSession&) = delete;
  TQDBSession& operator=(const TQDBSession&) = delete;

  // The component name, from which AutoSessionName derives the session name.
  std::string Name;
  bool KeepConnections = true;
  std::function<void(TQDBSession& Sender)> OnStartup;

  const std::string& SessionName() const { return FSessionName; }
  // "Cannot perform this operation on an active session" while active;
  // "Cannot modify SessionName while AutoSessionName is enabled".
  void SetSessionName(const std::string& aValue);
  bool AutoSessionName() const { return FAutoSessionName; }
  // Derives the name "%s_%d" from Name and a free session number + 1.
  void SetAutoSessionName(bool aValue);

  bool Active() const { return FActive; }
  // Activating: "Session name missing", "Duplicate session name '%s'";
  // deactivating closes the permanent database objects and frees the
  // temporary ones.
  void SetActive(bool aValue);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool IsDefault() const { return FDefault; }

  TQDBDatabase* FindDatabase(const std::string& aDatabaseName);
  // The database object a dataset of aOwner uses: one of that owner that
  // shares handles, else any with the alias, else a new temporary one on
  // the file named by the alias. Opened, and its reference count raised.
  TQDBDatabase* OpenDatabase(const std::string& aDatabaseName, const void* aOwner = nullptr);
  // Lowers the count; at zero an object without KeepConnection is closed,
  // a temporary one freed (aDatabase is then gone).
  void CloseDatabase(TQDBDatabase* aDatabase);
  void GetDatabaseNames(std::vector<std::string>& aList);
  void GetTableNames(const std::string& aDatabaseName, std::vector<std::string>& aList);
  // Frees every temporary database object that no dataset uses.
  void DropConnections();
  // The process-wide session lock, activating the session.
  void LockSession();
  void UnlockSession();

  const std::vector<TQDBDatabase*>& Databases() const { return FDatabases; }

private:
  friend class TQDBDatabase;
  friend class TQDBSessionList;
  struct DefaultTag {};
  TQDBSession(DefaultTag);
  [[noreturn]] void SessionError(const std::string& aText) const;
  void AddDatabase(TQDBDatabase* aDatabase);
  void RemoveDatabase(TQDBDatabase* aDatabase);
  void FreeTemporary(TQDBDatabase* aDatabase);

  std::string FSessionName;
  bool FActive = false;
  bool FAutoSessionName = false;
  int32_t FAutoSessionNumber = -1;
  bool FDefault = false;
  std::vector<TQDBDatabase*> FDatabases;
  std::vector<std::unique_ptr<TQDBDatabase>> FTemporary;
};

class TQDBSessionList {
public:
  static constexpr const char* kDefaultSessionName = "Default";

  static TQDBSessionList& Instance();
  TQDBSession& DefaultSession() { return *FDefault; }

  // The session of that name (case-insensitive); an empty name gives the
  // default session; nullptr when none has it.
  TQDBSession* FindSession(const std::string& aSessionName);
  // The same, raising 20002 "Invalid session name '%s'".
  TQDBSession& SessionByName(const std::string& aSessionName);
  // Finds or creates the session, then activates it.
  TQDBSession& OpenSession(const std::string& aSessionName);
  void GetSessionNames(std::vector<std::string>& aList);
  TQDBSession* GetCurrentSession();
  void SetCurrentSession(TQDBSession* aSession);

  std::recursive_mutex& Lock() { return FLock; }

private:
  friend class TQDBSession;
  TQDBSessionList();
  ~TQDBSessionList();
  void AddSession(TQDBSession* aSession);
  void RemoveSession(TQDBSession* aSession);
  int32_t TakeSessionNumber();
  void ReleaseSessionNumber(int32_t aNumber);

  std::recursive_mutex FLock;
  std::vector<TQDBSession*> FSessions;
  std::vector<std::unique_ptr<TQDBSession>> FOwned;
  std::vector<bool> FSessionNumbers;
  TQDBSession* FDefault = nullptr;
  TQDBSession* FCurrent = nullptr;
};

class TQDBDatabase {
public:
  static constexpr const char* kCurrentVersion = "6.05 ";
  static constexpr const char* kNeedRepairQuestion =
      "Database file was not correctly closed last time. Do you want to repair it?";

  // Registers the object with the default session.
  TQDBDatabase();
  virtual ~TQDBDatabase();
  TQDBDatabase(const TQDBDatabase&) = delete;
  TQDBDatabase& operator=(const TQDBDatabase&) = delete;

  // The component name (prefixes general errors) and the owner a dataset
  // is matched with when handles are shared.
  std::string Name;
  const void* Owner = nullptr;

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& aValue);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // A different name closes the object first.
  void SetDatabaseFileName(const std::string& aValue);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& aValue);
  TQDBSession* Session() const { return LSession; }

  // The password (bytes in the system code page) and, with it, the cipher.
  const TQDBPassword& Password() const { return FPassword; }
  // From UTF-8 (characters outside the code page become '?').
  void SetPassword(const std::string& aUtf8Password);
  // Takes the bytes, keeping CryptoAlgorithm.
  void SetPassword(const TQDBPassword& aPassword);
  TQDBCryptoAlgorithm CryptoAlgorithm() const { return FPassword.CryptoAlgorithm; }
  void SetCryptoAlgorithm(TQDBCryptoAlgorithm aValue) { FPassword.CryptoAlgorithm = aValue; }

  // Settings for new files; after opening, the file's values.
  int32_t PageSize = TQDBDiskPageManager::kDefaultPageSize;
  int32_t PageCountInExtent = TQDBDiskPageManager::kDefaultExtentPageCount;
  int32_t MaxConnections = TQDBDiskDatabaseData::kDefaultMaxSessionCount;
  bool MultiUser = false;
  bool Exclusive = false;
  // Asked for before opening; after opening, whether the file could be
  // opened for writing.
  bool ReadOnly = false;
  bool KeepConnection = true;
  bool HandleShared = false;
  bool SilentMode = false;
  bool DisableTempFiles = false;
  bool Temporary = false;

  TQDBPasswordEvent OnPassword;
  TQDBNeedRepairEvent OnNeedRepair;
  TQDBQuestionEvent OnQuestion;
  TQDBNoticeEvent OnNotice;
  TQDBProgressEvents RepairEvents;
  TQDBProgressEvents CompactEvents;
  TQDBProgressEvents ChangePasswordEvents;
  TQDBProgressEvents ChangeDatabaseSettingsEvents;

  void Open();
  void Close();
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool aValue);
  bool Exists() const;
  bool InTransaction() const { return FHandle && FHandle->InTransaction(); }
  int32_t DataSetCount() const { return int32_t(FDataSets.size()); }
  std::string CurrentVersion() const { return kCurrentVersion; }
  // The engine connection; null while closed.
  TQDBLocalSession* Handle() const { return FHandle.get(); }

  void CreateDatabase();
  void DeleteDatabase();

  // Whole-file maintenance (QDBRebuild.h): the object must be closed. The
  // file is rebuilt under a private name and replaces its target only once
  // complete, durable and checked. CompactDatabase raises 30456 when the
  // rebuild fails or is stopped; without a name it compacts in place.
  bool CompactDatabase(const std::string& aNewDatabaseFileName);
  bool CompactDatabase();
  // With IgnoreErrors: whatever could not be recovered is in aLog. In
  // place, the original is kept (RepairBackupFileName).
  bool RepairDatabase(const std::string& aNewDatabaseFileName, std::string& aLog);
  // In place; the log, "Unknown error" when it failed without one.
  std::string RepairDatabase();
  // In place; the log (empty when all went well). The object takes the
  // new password and cipher on success.
  std::string ChangePassword(const std::string& aNewPassword);
  std::string ChangePassword(const std::string& aNewPassword, TQDBCryptoAlgorithm aNewCryptoAlgorithm);
  // 20274 for a connection count below 1, before anything is touched.
  bool ChangeDatabaseSettings(std::string& aLog, bool aIgnoreErrors, const std::string& aNewPassword,
                              TQDBCryptoAlgorithm aNewCryptoAlgorithm, int32_t aNewPageSize,
                              int32_t aNewPageCountInExtent, int32_t aNewMaxConnections);
  // Where the last in-place repair kept the original (empty when none).
  const std::string& RepairBackupFileName() const { return FRepairBackupFileName; }
  // Checks a rebuilt file before it replaces anything (empty: sound);
  // QDBCheckRebuiltFile when not set.
  TQDBRebuildCheck OnCheckRebuilt;

  void RenameDatabase(const std::string& aNewDatabaseFileName);
  void TruncateDatabase();
  void MakeExecutableDatabase(const std::string& aExeStubFileName, const std::string& aExeDbFileName);
  int32_t GetDBFileConnectionsCount();
  void FlushBuffers();
  void CloseDataSets();
  // Connects for the call when closed; any error leaves the list as it was.
  void GetTablesList(std::vector<std::string>& aList);
  // Connects when necessary and stays connected.
  bool TableExists(const std::string& aTableName);
  void StartTransaction();
  void Commit(bool aDoFlushBuffers = true);
  void Rollback();
  // "Duplicate database name '%s'" when another object of the session
  // has the alias (unless both share handles); a temporary object with no
  // users that has it is freed instead.
  void ValidateName(const std::string& aName);

  // The progress events of a maintenance operation; DoProgress answers
  // false once a handler asked to stop.
  void DoBeforeProgress(TQDBMaintenanceOperation aOperation);
  bool DoProgress(TQDBMaintenanceOperation aOperation, int32_t aPercentDone);
  void DoAfterProgress(TQDBMaintenanceOperation aOperation);

  // Datasets attach while they use the object.
  void AttachDataSet(TQDBDataSetLink* aDataSet);
  void DetachDataSet(TQDBDataSetLink* aDataSet);
  int32_t RefCount() const { return FRefCount; }

  [[noreturn]] void DatabaseError(const std::string& aText) const;

private:
  friend class TQDBSession;
  friend class TQDBRebuild;
  TQDBSession& CheckAliasAndSession();
  // The answer to the repair question was yes: repair in place, 20238
  // when that fails.
  void RepairOnOpen();
  void CheckClosed() const;
  void CheckOpen() const;
  std::unique_ptr<TQDBLocalSession> NewConnection() const;
  bool AskPassword();
  bool AskRepair(double aFileVersion);
  void Notice(TQDBNoticeKind aKind, const std::string& aText);
  void MoveToSession(TQDBSession* aSession);
  TQDBProgressEvents& EventsOf(TQDBMaintenanceOperation aOperation);

  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::string FSessionName;
  TQDBPassword FPassword;
  TQDBSession* LSession = nullptr;
  // Shared with the objects that took it over (HandleShared).
  std::shared_ptr<TQDBLocalSession> FHandle;
  // The connection is another object's.
  bool FHandleIsShared = false;
  int32_t FRefCount = 0;
  std::vector<TQDBDataSetLink*> FDataSets;
  bool FSuppressRepairRequests = false;
  std::string FRepairBackupFileName;
};
