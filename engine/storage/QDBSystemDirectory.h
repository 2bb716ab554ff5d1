// QDBSystemDirectory: the catalogue files of a database.
//
// - TQDBSystemDirectory: a transacted file of page type 4 that always starts
//   at page 2, an array of 5-byte (file type, first page) entries.
// - TQDBActiveSessionsFile: a direct-access file of page type 5 and
//   MaxSessionCount bytes; byte n is session n's presence byte, locked by
//   the process that connected it (single-user: all of them).
// - TQDBTableListFile: a transacted file of page type 6 holding the
//   272-byte table-list items (QDBCatalogueFormat), saved whole in session
//   -2 after every change.
// - TQDBTableLocksFile: one direct-access file of page type 7 per table,
//   12 * M bytes for M sessions: byte t*M+s is session s's lock byte for
//   lock type t (t = 0..5, row 5 doubling as its record lock byte), the six
//   bytes at 6*M+6*s the record it has locked. Byte 0 of its first page is
//   the file lock, held for every multi-byte change and, by a session with
//   an ltX lock, for as long as it holds it.
//
// What callers may rely on: a failed connect leaves no presence byte
// locked; every file lock taken by an operation here is released by it,
// also when it fails.
//
// Thread safety: requires external synchronisation (the database data
// object's critical section, and the lock manager's for table locks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QDBCatalogueFormat.h"
#include "QDBInternalFile.h"
#include "QDBPage.h"

class TQDBDiskPageManager;

constexpr int32_t QDB_SYSTEM_DIRECTORY_PAGE_NO = 2;

class TQDBSystemDirectory {
public:
  explicit TQDBSystemDirectory(TQDBPageManager* aPageManager);

  // 30392 unless the new file's first page is page 2.
  void CreateDirectory();
  void LoadDirectory();
  void SaveDirectory();
  void CreateFile(TQDBDBFileType aFileType, int32_t aFirstPageNo);
  // The first entry of that type, or -1.
  int32_t GetFileFirstPageNo(TQDBDBFileType aFileType) const;
  const std::vector<TQDBSystemDirectoryListItem>& FileList() const { return FFileList; }

private:
  TQDBPageManager* LPageManager;
  TQDBInternalDBTransactedAccessFile FHandle;
  std::vector<TQDBSystemDirectoryListItem> FFileList;
};

class TQDBTableListFile {
public:
  explicit TQDBTableListFile(TQDBPageManager* aPageManager);

  int32_t CreateFile();
  // 30393 when already open.
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  bool IsOpened() const { return FHandle.IsOpened(); }
  int32_t StartPageNo() const { return FHandle.StartPageNo(); }
  void Load();
  void Save();

  void AddTable(int32_t aTableID, const std::string& aTableName, int32_t aMetadataFilePageNo,
                int32_t aMostUpdatedFilePageNo, int32_t aLocksFilePageNo);
  void OpenTable(const std::string& aTableName, int32_t& aTableID, int32_t& aMetadataFilePageNo,
                 int32_t& aMostUpdatedFilePageNo, int32_t& aLocksFilePageNo) const;
  void RemoveTable(const std::string& aTableName);
  void RenameTable(const std::string& aTableName, const std::string& aNewTableName);
  bool TableExists(const std::string& aTableName) const { return FTableList.TableExists(aTableName); }
  // Reloads the file, then lists the names in stored order.
  void GetTablesList(std::vector<std::string>& aList);
  const TQDBTableList& TableList() const { return FTableList; }
  // Puts back a copy taken before a change whose Save failed.
  void RestoreTableList(const TQDBTableList& aList) { FTableList = aList; }

private:
  TQDBPageManager* LPageManager;
  TQDBInternalDBTransactedAccessFile FHandle;
  TQDBTableList FTableList;
};

// Lock and unlock calls on the catalogue's lock areas are retried this many
// times with this delay; tests lower them.
struct TQDBLockRetry {
  int32_t TryCount = 4500;
  uint32_t DelayMS = 20;
};

class TQDBActiveSessionsFile {
public:
  explicit TQDBActiveSessionsFile(TQDBDiskPageManager* aPageManager);

  int32_t CreateFile(int32_t aMaxSessionCount);
  // MaxSessionCount := the file's size.
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  // The first free presence byte, locked; 0 in single-user mode. 20094 when
  // none is free.
  int32_t MultiUserConnect();
  void MultiUserDisconnect(int32_t aSessionID);
  // Locks every presence byte when none is locked by anyone.
  bool SingleUserConnect();
  void SingleUserDisconnect();
  // Presence bytes locked by anyone, this process included.
  int32_t GetDBFileConnectionsCount();

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  TQDBInternalDBDirectAccessFile& Handle() { return FHandle; }
  TQDBLockRetry& Retry() { return FRetry; }

private:
  // True when the file lock was had; UnlockFileOrRaise releases only a
  // lock that was had.
  bool LockFileRetry();
  void UnlockFileOrRaise(bool aLocked, int32_t aCode);

  TQDBDiskPageManager* LPageManager;
  TQDBInternalDBDirectAccessFile FHandle;
  int32_t FMaxSessionCount = 0;
  TQDBLockRetry FRetry;
};

class TQDBTableLocksFile {
public:
  explicit TQDBTableLocksFile(TQDBDiskPageManager* aPageManager);

  int32_t CreateFile(int32_t aMaxSessionCount);
  void DeleteFile();
  // M := size div 12.
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  bool IsOpened() const { return FHandle && FHandle->IsOpened(); }
  int32_t StartPageNo() const { return FHandle ? FHandle->StartPageNo() : -1; }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }

  // The session's byte of the lock type's row (ltIS .. ltU); 20200 for a
  // session number not below M.
  bool LockTable(int32_t aSessionID, TQDBLockType aLockType);
  bool UnlockTable(int32_t aSessionID, TQDBLockType aLockType);
  // Any byte of the row but the session's own is locked; false for ltX.
  bool IsTableLockedByAnyOtherSession(int32_t aSessionID, TQDBLockType aLockType);
  // No other session holds a type incompatible with aLockType (with
  // aAllowXIRWAfterSIRW, others' ltSIRW does not block ltXIRW). Call it
  // under the file lock.
  bool IsTableLockAllowed(int32_t aSessionID, TQDBLockType aLockType, bool aAllowXIRWAfterSIRW);
  // Locks the session's record byte and stores the record; false when the
  // byte could not be locked. Call it under the file lock.
  bool LockRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID);
  bool UnlockRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID);
  bool IsRecordLockedByAnyOtherSession(int32_t aSessionID, const TQDBPageItemID& aRecordID);
  bool LockFile();
  bool UnlockFile();

private:
  TQDBInternalDBDirectAccessFile& File(int32_t aCode) const;
  void CheckSession(int32_t aSessionID) const;

  TQDBDiskPageManager* LPageManager;
  std::unique_ptr<TQDBInternalDBDirectAccessFile> FHandle;
  int32_t FMaxSessionCount = 0;
};
