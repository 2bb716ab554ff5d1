// QDBDatabaseFile: one operating-system file of the engine, with 64-bit
// positions, byte-range locks and a reopen-and-retry policy.
//
// Every call goes through the platform file system (QDBFileSystem()), so
// tests can inject faults. A failing seek, read, write, size, flush or lock
// is retried once after ReopenDatabaseFile, which reopens the file only when
// the handle no longer reports a size, and accepts the reopened handle only
// when it names the same file (device and inode) as the one first opened.
//
// What callers may rely on:
// - ReadBuffer/WriteBuffer transfer exactly Count bytes or raise the
//   caller's error code (the Try forms return false instead).
// - A lock call returns true only when the lock or unlock really happened.
// - FindSignature finds a database header after any prefix, also one that
//   straddles two scan windows.
//
// Thread safety: requires external synchronisation (the disk page manager's
// owner serialises all calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QDBPlatform.h"

enum TQDBAccessMode : uint8_t { amReadOnly, amReadWrite };
enum TQDBShareMode : uint8_t { smExclusive, smShareDenyNone, smShareDenyWrite };

// The 16 bytes a database file starts with (after any prefix).
constexpr char QDB_DB_SIGNATURE[] = "QDBDATABASEFILE1";
constexpr size_t QDB_DB_SIGNATURE_SIZE = 16;

class TQDBDatabaseFile {
public:
  static constexpr uint32_t kDefaultAttrFlags = 0x08000080;

  TQDBDatabaseFile() = default;
  ~TQDBDatabaseFile();
  TQDBDatabaseFile(const TQDBDatabaseFile&) = delete;
  TQDBDatabaseFile& operator=(const TQDBDatabaseFile&) = delete;

  // Creates the file anew (an existing one is deleted first), read-write and not shared.
  void CreateAndOpenFile(const std::string& aFileName);
  void OpenFile(const std::string& aFileName, TQDBAccessMode aAccessMode, TQDBShareMode aShareMode);
  void CloseFile();
  void DeleteFile(const std::string& aFileName);
  void RenameFile(const std::string& aOldFileName, const std::string& aNewFileName);

  void ReadBuffer(void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode);
  bool TryReadBuffer(void* aBuffer, size_t aCount, uint64_t aPosition);
  // TryReadBuffer into several buffers back to back (one call).
  bool TryReadBuffers(const TQDBReadSlice* aSlices, size_t aSliceCount, uint64_t aPosition);
  void WriteBuffer(const void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode);
  bool TryWriteBuffer(const void* aBuffer, size_t aCount, uint64_t aPosition);
  // Writes the slices back to back from aPosition in one call of the file
  // system (retried once after a reopen, as WriteBuffer is).
  void WriteBuffers(const TQDBWriteSlice* aSlices, size_t aSliceCount, uint64_t aPosition, int32_t aErrorCode);

  uint64_t Size();
  // Truncates or extends.
  void SetSize(uint64_t aSize);
  // The position after the last transfer (the file layer works with
  // explicit positions; this is kept for messages and FindSignature).
  uint64_t Position();
  void SetPosition(uint64_t aPosition);
  void FlushFileBuffers();

  bool LockByte(uint64_t aOffset, uint64_t aCount = 1);
  bool UnlockByte(uint64_t aOffset, uint64_t aCount = 1);
  bool IsByteLocked(uint64_t aOffset);
  bool IsRegionLocked(uint64_t aOffset, uint64_t aCount);

  // The offset of the database header: at 0 when the file starts with one,
  // else the first offset found by scanning the file. False when none.
  bool FindSignature(uint64_t& aOffset);

  bool IsOpened() const { return FIsOpened; }
  const std::string& FileName() const { return FFileName; }
  TQDBAccessMode AccessMode() const { return FAccessMode; }
  TQDBShareMode ShareMode() const { return FShareMode; }
  uint32_t AttrFlags() const { return FAttrFlags; }
  void SetAttrFlags(uint32_t aValue) { FAttrFlags = aValue; }
  TQDBFileHandle Handle() const { return FHandle; }
  bool WasCriticalError() const { return FWasCriticalError; }
  const TQDBFileIdentity& Identity() const { return FIdentity; }

  int32_t DesignOpenCount = 0;

  // Errors from which a reopen may help (bad handle, I/O, device, network).
  static bool IsRetryableFileError(int aErrno);

private:
  void CheckOpened(const char* aOperation) const;
  // Reopens a handle that no longer works; true when a valid handle of the
  // same file results.
  bool ReopenDatabaseFile();
  int DoRead(void* aBuffer, size_t aCount, uint64_t aPosition);
  int DoWrite(const void* aBuffer, size_t aCount, uint64_t aPosition);
  [[noreturn]] void RaiseTransfer(bool aRead, int32_t aErrorCode, size_t aCount, uint64_t aPosition, int aErrno);
  bool LockCall(bool aLock, uint64_t aOffset, uint64_t aCount);

  std::string FFileName;
  TQDBAccessMode FAccessMode = amReadWrite;
  TQDBShareMode FShareMode = smShareDenyNone;
  uint32_t FAttrFlags = kDefaultAttrFlags;
  TQDBFileHandle FHandle = QDB_INVALID_HANDLE;
  bool FIsOpened = false;
  bool FWasCriticalError = false;
  uint64_t FPosition = 0;
  TQDBFileIdentity FIdentity;
};
