/*
 * Maintains the catalogue in two ways. The system directory and the table list are read whole,
 * decoded into memory, changed there and written back whole, so a change reaches the file only
 * with the matching save call. The active sessions and table locks files are used mainly through
 * locks on single bytes, whose offsets are computed from the session number and, for tables, the
 * lock type. Both lock-based classes rely on FMaxSessionCount, set on create or open, for these
 * offsets and loops. A file lock around several byte operations makes them one step for other
 * sessions.
 */
#include "QDBSystemDirectory.h"

#include <cstring>

#include "QDBConst.h"
#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

// Catalogue files are read in the engine's session and, in multi-user
// mode, synchronised with the disk first, since another process may have
// rewritten them (their pages belong to no table, so the cache's table
// states never mark them stale).
static void ReadWholeFile(TQDBPageManager* aPageManager, TQDBInternalDBTransactedAccessFile& aFile,
                          std::vector<uint8_t>& aBytes) {
  // The synchronisation has to come before ReadAll, which would otherwise be able to return pages
  // cached before another process rewrote the file.
  if (aPageManager->MultiUser()) aFile.SynchronizeChain(-2);
  aBytes = aFile.ReadAll(-2, true);
}

// ---------------------------------------------------------------------------
// System directory

TQDBSystemDirectory::TQDBSystemDirectory(TQDBPageManager* aPageManager)
    : LPageManager(aPageManager), FHandle(aPageManager, ptFileSystemDirectory) {}

// The list starts empty and is not written here; SaveDirectory does that once entries have been
// added.
void TQDBSystemDirectory::CreateDirectory() {
  FHandle.CreateFile(-2);
  // LoadDirectory opens the directory by this constant and has no other way to find it, so a file
  // that starts elsewhere could not be loaded again.
  if (FHandle.StartPageNo() != QDB_SYSTEM_DIRECTORY_PAGE_NO)
    QDBRaise(30392, SQDBErrorCreatingSystemDirectory, {QDB_SYSTEM_DIRECTORY_PAGE_NO, FHandle.StartPageNo()});
  FFileList.clear();
}

void TQDBSystemDirectory::LoadDirectory() {
  // Closing first lets the directory be loaded again over an earlier load or creation.
  FHandle.CloseFile();
  FHandle.OpenFile(QDB_SYSTEM_DIRECTORY_PAGE_NO);
  std::vector<uint8_t> bytes;
  ReadWholeFile(LPageManager, FHandle, bytes);
  FFileList = DecodeSystemDirectory(bytes.data(), bytes.size());
}

void TQDBSystemDirectory::SaveDirectory() {
  const std::vector<uint8_t> bytes = EncodeSystemDirectory(FFileList);
  FHandle.WriteFile(-2, bytes.data(), 0, acaNone, int32_t(bytes.size()));
}

// Adds to the list in memory only. Types are not checked for duplicates, and a second entry of the
// same type would stay hidden behind the first in GetFileFirstPageNo.
void TQDBSystemDirectory::CreateFile(TQDBDBFileType aFileType, int32_t aFirstPageNo) {
  FFileList.push_back({aFileType, aFirstPageNo});
}

int32_t TQDBSystemDirectory::GetFileFirstPageNo(TQDBDBFileType aFileType) const {
  for (const auto& item : FFileList)
    if (item.FileID == aFileType) return item.FirstPageNo;
  return -1;
}

// ---------------------------------------------------------------------------
// Table list

TQDBTableListFile::TQDBTableListFile(TQDBPageManager* aPageManager)
    : LPageManager(aPageManager), FHandle(aPageManager, ptTableList) {}

// Returns the first page, which the caller has to keep in order to pass it to OpenFile later. The
// empty list is not written until Save.
int32_t TQDBTableListFile::CreateFile() {
  FHandle.CreateFile(-2);
  FTableList.Clear();
  return FHandle.StartPageNo();
}

// Opens the chain without reading it; FTableList is filled by Load.
void TQDBTableListFile::OpenFile(int32_t aStartPageNo) {
  if (FHandle.IsOpened()) QDBRaise(30393, SQDBTableListFileAlreadyOpened);
  FHandle.OpenFile(aStartPageNo);
}

void TQDBTableListFile::CloseFile() {
  FHandle.CloseFile();
  FTableList.Clear();
}

void TQDBTableListFile::Load() {
  std::vector<uint8_t> bytes;
  ReadWholeFile(LPageManager, FHandle, bytes);
  FTableList.Decode(bytes.data(), bytes.size());
}

void TQDBTableListFile::Save() {
  const std::vector<uint8_t> bytes = FTableList.Encode();
  FHandle.WriteFile(-2, bytes.data(), 0, acaNone, int32_t(bytes.size()));
}

// Changes the list in memory only, as do RemoveTable and RenameTable. Save makes the change
// lasting, and RestoreTableList undoes it when Save fails.
void TQDBTableListFile::AddTable(int32_t aTableID, const std::string& aTableName, int32_t aMetadataFilePageNo,
                                 int32_t aMostUpdatedFilePageNo, int32_t aLocksFilePageNo) {
  FTableList.AddTable(aTableID, aTableName, aMetadataFilePageNo, aMostUpdatedFilePageNo, aLocksFilePageNo);
}

void TQDBTableListFile::OpenTable(const std::string& aTableName, int32_t& aTableID, int32_t& aMetadataFilePageNo,
                                  int32_t& aMostUpdatedFilePageNo, int32_t& aLocksFilePageNo) const {
  const TQDBTableListItem& item = FTableList.OpenTable(aTableName);
  aTableID = item.TableID;
  aMetadataFilePageNo = item.MetaDataFilePageNo;
  aMostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  aLocksFilePageNo = item.LocksFilePageNo;
}

void TQDBTableListFile::RemoveTable(const std::string& aTableName) { FTableList.RemoveTable(aTableName); }

void TQDBTableListFile::RenameTable(const std::string& aTableName, const std::string& aNewTableName) {
  FTableList.RenameTable(aTableName, aNewTableName);
}

// Load decodes into the same FTableList that AddTable and RenameTable change, so save pending
// changes before calling this.
void TQDBTableListFile::GetTablesList(std::vector<std::string>& aList) {
  Load();
  aList.clear();
  for (const auto& item : FTableList.Items()) aList.push_back(item.TableName);
}

// ---------------------------------------------------------------------------
// Active sessions

TQDBActiveSessionsFile::TQDBActiveSessionsFile(TQDBDiskPageManager* aPageManager)
    : LPageManager(aPageManager), FHandle(aPageManager, ptActiveSessionList) {}

// The file has one byte per session, so its size in bytes is the session limit. OpenFile gets the
// limit back from that size.
int32_t TQDBActiveSessionsFile::CreateFile(int32_t aMaxSessionCount) {
  FMaxSessionCount = aMaxSessionCount;
  return FHandle.CreateFile(aMaxSessionCount);
}

void TQDBActiveSessionsFile::OpenFile(int32_t aStartPageNo) {
  FHandle.OpenFile(aStartPageNo);
  FMaxSessionCount = FHandle.GetSize();
}

void TQDBActiveSessionsFile::CloseFile() {
  FHandle.CloseFile();
  FMaxSessionCount = 0;
}

// A process that cannot get the file lock within the retries goes on
// without it, as the lock protocol has it: the byte locks that follow are
// still exclusive each. Only a lock that was had is released, so contention
// does not turn into an unlock error.
bool TQDBActiveSessionsFile::LockFileRetry() {
  return RetryLock(FRetry.TryCount, FRetry.DelayMS, [&] { return FHandle.LockFile(); });
}

void TQDBActiveSessionsFile::UnlockFileOrRaise(bool aLocked, int32_t aCode) {
  if (aLocked && !FHandle.UnlockFile()) QDBRaise(aCode, SQDBCannotUnlockSessionsFile);
}

// The session number is the index of the presence byte that gets locked. In single-user mode no
// byte is taken here, since SingleUserConnect locks them all.
int32_t TQDBActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager->MultiUser()) return 0;
  const bool fileLocked = LockFileRetry();
  int32_t result = -1;
  // Takes the lowest byte that tests free and can then be locked: with bytes 0 and 1 locked the
  // result is 2. Without the file lock another process can win the byte between the test and
  // LockByte, and the scan then moves on.
  for (int32_t i = 0; i < FMaxSessionCount && result < 0; ++i)
    if (!FHandle.IsByteLocked(i) && FHandle.LockByte(i)) result = i;
  // The file lock goes back before the check for a full list raises, so a refused connect does not
  // keep it.
  UnlockFileOrRaise(fileLocked, 20093);
  if (result < 0) QDBRaise(20094, SQDBCannotConnectSession);
  return result;
}

void TQDBActiveSessionsFile::MultiUserDisconnect(int32_t aSessionID) {
  const bool fileLocked = LockFileRetry();
  // The outcome is kept until the file lock has been released. If both steps fail, the error
  // raised is the one for the file lock, 20096.
  const bool ok = FHandle.UnlockByte(aSessionID);
  UnlockFileOrRaise(fileLocked, 20096);
  if (!ok) QDBRaise(20095, SQDBCannotDisconnectSession);
}

// Succeeds only with every presence byte in hand, which keeps sessions of other processes out. A
// refusal is reported as false, not raised.
bool TQDBActiveSessionsFile::SingleUserConnect() {
  const bool fileLocked = LockFileRetry();
  // One region test finds a connected session before any byte is taken. The locks below can still
  // fail if another process comes in between, so each result is checked.
  bool ok = !FHandle.IsRegionLocked(0, FMaxSessionCount);
  int32_t locked = 0;
  while (ok && locked < FMaxSessionCount) {
    if (FHandle.LockByte(locked))
      ++locked;
    else
      ok = false;
  }
  // The counter locked equals the number of bytes taken, so exactly those are given back: if byte
  // 3 fails, bytes 0, 1 and 2 are unlocked.
  if (!ok)
    for (int32_t i = 0; i < locked; ++i) FHandle.UnlockByte(i);
  UnlockFileOrRaise(fileLocked, 20240);
  return ok;
}

void TQDBActiveSessionsFile::SingleUserDisconnect() {
  const bool fileLocked = LockFileRetry();
  // A byte that cannot be unlocked does not stop the loop, so the remaining bytes are still tried.
  for (int32_t i = 0; i < FMaxSessionCount; ++i) FHandle.UnlockByte(i);
  UnlockFileOrRaise(fileLocked, 20241);
}

int32_t TQDBActiveSessionsFile::GetDBFileConnectionsCount() {
  const bool fileLocked = LockFileRetry();
  int32_t count = 0;
  for (int32_t i = 0; i < FMaxSessionCount; ++i)
    if (FHandle.IsByteLocked(i)) ++count;
  UnlockFileOrRaise(fileLocked, 30484);
  return count;
}

// ---------------------------------------------------------------------------
// Table locks

TQDBTableLocksFile::TQDBTableLocksFile(TQDBDiskPageManager* aPageManager) : LPageManager(aPageManager) {}

int32_t TQDBTableLocksFile::CreateFile(int32_t aMaxSessionCount) {
  auto handle = std::make_unique<TQDBInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  // Each session needs 12 bytes: one in each of six lock rows and six for a record ID. For 100
  // sessions the file has 1200 bytes, lock rows in 0 to 599 and record IDs in 600 to 1199.
  const int32_t first = handle->CreateFile(12 * aMaxSessionCount);
  // The member takes the handle only after the file has been created, so a raised error leaves the
  // object as it was. OpenFile works the same way.
  FHandle = std::move(handle);
  FMaxSessionCount = aMaxSessionCount;
  return first;
}

// Raises 10483 when no file is open. CloseFile afterwards drops the handle, so later calls find
// the object closed.
void TQDBTableLocksFile::DeleteFile() {
  File(10483).DeleteFile();
  CloseFile();
}

void TQDBTableLocksFile::OpenFile(int32_t aStartPageNo) {
  auto handle = std::make_unique<TQDBInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  handle->OpenFile(aStartPageNo);
  // The inverse of the size in CreateFile: 1200 bytes give 100 sessions. Row offsets depend on
  // this number, so all users of the file must derive the same one.
  FMaxSessionCount = handle->GetSize() / 12;
  FHandle = std::move(handle);
}

void TQDBTableLocksFile::CloseFile() {
  FHandle.reset();
  FMaxSessionCount = 0;
}

// Gate for the calls that need an open file. Each caller passes its own code, so the error tells
// which operation found the file closed.
TQDBInternalDBDirectAccessFile& TQDBTableLocksFile::File(int32_t aCode) const {
  if (!FHandle || !FHandle->IsOpened()) QDBRaise(aCode, SQDBNilPointerOccured);
  return *FHandle;
}

// Keeps a session inside its row. With 100 sessions, type 1 and session 100 would give byte 200,
// which belongs to session 0 in row 2.
void TQDBTableLocksFile::CheckSession(int32_t aSessionID) const {
  if (aSessionID < 0 || aSessionID >= FMaxSessionCount) QDBRaise(20200, SQDBCannotSetTableLockRepair);
}

bool TQDBTableLocksFile::LockTable(int32_t aSessionID, TQDBLockType aLockType) {
  auto& f = File(10489);
  CheckSession(aSessionID);
  // Types without a row, such as ltX, have no byte to lock. The lock manager uses the file lock
  // for ltX instead.
  if (aLockType >= QDB_LOCK_ROW_COUNT) return false;
  // With 100 sessions, type 3 and session 7 give byte 307.
  return f.LockByte(aLockType * FMaxSessionCount + aSessionID);
}

bool TQDBTableLocksFile::UnlockTable(int32_t aSessionID, TQDBLockType aLockType) {
  auto& f = File(10490);
  CheckSession(aSessionID);
  if (aLockType >= QDB_LOCK_ROW_COUNT) return false;
  return f.UnlockByte(aLockType * FMaxSessionCount + aSessionID);
}

bool TQDBTableLocksFile::IsTableLockedByAnyOtherSession(int32_t aSessionID, TQDBLockType aLockType) {
  auto& f = File(10491);
  if (aLockType >= QDB_LOCK_ROW_COUNT) return false;
  const int32_t row = aLockType * FMaxSessionCount;
  // Sessions of this process share one handle, whose own locks count as
  // locked, so the session's byte is left out of the test.
  if (aSessionID < 0 || aSessionID >= FMaxSessionCount) return f.IsRegionLocked(row, FMaxSessionCount);
  // Tests the row on both sides of the session's byte. With 100 sessions, row start 200 and
  // session 7, these are bytes 200 to 206 and the 92 bytes from 208 to 299.
  return f.IsRegionLocked(row, aSessionID) || f.IsRegionLocked(row + aSessionID + 1, FMaxSessionCount - aSessionID - 1);
}

bool TQDBTableLocksFile::IsTableLockAllowed(int32_t aSessionID, TQDBLockType aLockType, bool aAllowXIRWAfterSIRW) {
  // Called only for its check, so that a closed file raises even if no row needs testing.
  File(10491);
  // Looks at the rows only. An ltX of another session shows in no row, but its holder keeps the
  // file lock, so a caller that has the file lock knows there is none.
  for (int h = 0; h < QDB_LOCK_ROW_COUNT; ++h) {
    if (IsLockCompatible(TQDBLockType(h), aLockType)) continue;
    if (aAllowXIRWAfterSIRW && h == ltSIRW && aLockType == ltXIRW) continue;
    if (IsTableLockedByAnyOtherSession(aSessionID, TQDBLockType(h))) return false;
  }
  return true;
}

// Four bytes of page number and two of item number. LockRecord stores this form and
// IsRecordLockedByAnyOtherSession compares it byte for byte, so both must use this function.
static void EncodeRecordID(uint8_t* p, const TQDBPageItemID& aRecordID) {
  QDBPutI32(p, aRecordID.PageNo);
  QDBPutU16(p + 4, aRecordID.PageItemNo);
}

bool TQDBTableLocksFile::LockRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) {
  auto& f = File(10492);
  CheckSession(aSessionID);
  // The byte is locked before the ID is written, so a session that fails to get it leaves the
  // stored ID untouched.
  if (!f.LockByte(ltU * FMaxSessionCount + aSessionID)) return false;
  uint8_t id[6];
  EncodeRecordID(id, aRecordID);
  // The IDs follow the six lock rows: with 100 sessions, session 7 writes at 600 + 42 = 642.
  f.WriteBuffer(id, 6, 6 * FMaxSessionCount + 6 * aSessionID);
  return true;
}

// Only the byte is released and the record argument is not used. The ID stays in the file but no
// longer counts, since a match also requires a locked byte.
bool TQDBTableLocksFile::UnlockRecord(int32_t aSessionID, const TQDBPageItemID&) {
  auto& f = File(10493);
  CheckSession(aSessionID);
  return f.UnlockByte(ltU * FMaxSessionCount + aSessionID);
}

bool TQDBTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t aSessionID, const TQDBPageItemID& aRecordID) {
  auto& f = File(10494);
  uint8_t want[6];
  EncodeRecordID(want, aRecordID);
  std::vector<uint8_t> ids(size_t(6 * FMaxSessionCount));
  // All IDs are fetched in one read, and a lock test is made only for those that match. The test
  // is still needed because a released lock leaves its ID behind.
  f.ReadBuffer(ids.data(), int32_t(ids.size()), 6 * FMaxSessionCount);
  for (int32_t s = 0; s < FMaxSessionCount; ++s) {
    if (s == aSessionID) continue;
    if (std::memcmp(ids.data() + 6 * s, want, 6) == 0 && f.IsByteLocked(ltU * FMaxSessionCount + s)) return true;
  }
  return false;
}

bool TQDBTableLocksFile::LockFile() { return File(10483).LockFile(); }

bool TQDBTableLocksFile::UnlockFile() { return File(10483).UnlockFile(); }
