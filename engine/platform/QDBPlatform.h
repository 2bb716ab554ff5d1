// QDBPlatform: the only code of the engine that talks to the operating system.
//
// File access goes through TQDBFileSystem, an interface with one POSIX
// implementation (QDBDefaultFileSystem) and wrappers for tests that fail a
// call or stop the process at the k-th write or sync. Callers reach the
// current implementation through QDBFileSystem(); tests swap it with
// QDBSetFileSystem. The file operations report failures as an errno value
// (0 = success) so that callers can compose their own coded EQDBException
// with QDBSysErrorText; nothing here aborts the process.
//
// Semantics the engine relies on:
// - ReadAt/WriteAt/WriteAtV transfer exactly the bytes asked for, looping
//   on short transfers and EINTR; ReadAt reports in Done how many bytes it got before
//   the end of the file.
// - Byte-range locks are open-file-description locks: a range locked
//   through one handle cannot be locked through another handle, in this
//   process or another, nor again through the same handle. IsRangeLocked
//   never releases a lock the handle holds.
// - Share modes are emulated with locks on bytes far beyond any data, so a
//   second opener whose access or share mode conflicts with an existing
//   handle fails with EBUSY, as a sharing violation would.
// - Create never replaces an existing file unless asked to, and then only
//   by unlinking the old name first (never by truncating a file someone has open).
//
// Thread safety: the default file system is safe for concurrent use, locks
// of one handle included (its table of held ranges is kept under a lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using TQDBFileHandle = int;  // -1 when closed
constexpr TQDBFileHandle QDB_INVALID_HANDLE = -1;

enum TQDBOSAccess : uint8_t { osaRead, osaReadWrite };
enum TQDBOSShare : uint8_t { ossExclusive, ossDenyNone, ossDenyWrite };

struct TQDBFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TQDBFileIdentity&) const = default;
};

// One buffer of a gathered write.
struct TQDBWriteSlice {
  const void* Buffer = nullptr;
  size_t Count = 0;
};

// One buffer of a scattered read.
struct TQDBReadSlice {
  void* Buffer = nullptr;
  size_t Count = 0;
};

class TQDBFileSystem {
public:
  virtual ~TQDBFileSystem() = default;

  // Creates FileName for reading and writing, exclusive to this handle
  // (share mode exclusive). With ReplaceExisting an existing file is
  // unlinked first; without it an existing file gives EEXIST.
  virtual int CreateFile(const std::string& FileName, bool ReplaceExisting, TQDBFileHandle& Handle) = 0;
  // Opens an existing file with the access and share mode given.
  virtual int OpenFile(const std::string& FileName, TQDBOSAccess Access, TQDBOSShare Share,
                       TQDBFileHandle& Handle) = 0;
  virtual int CloseFile(TQDBFileHandle Handle) = 0;
  virtual int ReadAt(TQDBFileHandle Handle, void* Buffer, size_t Count, uint64_t Position, size_t& Done) = 0;
  virtual int WriteAt(TQDBFileHandle Handle, const void* Buffer, size_t Count, uint64_t Position) = 0;
  // Writes the slices back to back from Position, as WriteAt would write
  // their concatenation (the POSIX implementation uses pwritev, so a run of
  // pages costs one system call). The default writes slice by slice.
  virtual int WriteAtV(TQDBFileHandle Handle, const TQDBWriteSlice* Slices, size_t SliceCount, uint64_t Position);
  // Reads the bytes from Position on into the slices back to back, as
  // ReadAt would read their concatenation (Done: the bytes got before the
  // end of the file). The POSIX implementation uses preadv; the default
  // reads slice by slice.
  virtual int ReadAtV(TQDBFileHandle Handle, const TQDBReadSlice* Slices, size_t SliceCount, uint64_t Position,
                      size_t& Done);
  virtual int GetSize(TQDBFileHandle Handle, uint64_t& Size) = 0;
  virtual int SetSize(TQDBFileHandle Handle, uint64_t Size) = 0;
  // Makes the file's data durable (fdatasync).
  virtual int Sync(TQDBFileHandle Handle) = 0;
  virtual int DeleteFile(const std::string& FileName) = 0;
  // Atomically replaces NewName by OldName and makes the change durable
  // (rename(2), then fsync of the directory).
  virtual int RenameFile(const std::string& OldName, const std::string& NewName) = 0;
  // Non-blocking exclusive lock of [Offset, Offset+Count); EAGAIN when held elsewhere.
  virtual int LockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) = 0;
  virtual int UnlockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) = 0;
  // Locks do not stack, as on Windows: a range overlapping one this handle
  // already holds gives EAGAIN too, and UnlockRange must name exactly a range
  // that was locked (ENOLCK otherwise). Ranges from 2^62 on are reserved for
  // the share-mode emulation (EINVAL).
  // True when any lock overlaps the range, whether held through this handle
  // or another; asking never takes or releases a lock.
  virtual bool IsRangeLocked(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) = 0;
  virtual int GetIdentity(TQDBFileHandle Handle, TQDBFileIdentity& Id) = 0;
  virtual int GetIdentity(const std::string& FileName, TQDBFileIdentity& Id) = 0;
  virtual bool FileExists(const std::string& FileName) = 0;
  // True when the file exists and we have no permission to write it.
  virtual bool IsReadOnly(const std::string& FileName) = 0;
};

// The POSIX implementation.
TQDBFileSystem& QDBDefaultFileSystem();
// The implementation in use (the default unless a test replaced it).
TQDBFileSystem& QDBFileSystem();
// Replaces the implementation in use; nullptr restores the default.
// Returns the previous one. Not synchronised: for tests, at quiet points.
TQDBFileSystem* QDBSetFileSystem(TQDBFileSystem* FileSystem);

// The operating system's text for an errno value.
std::string QDBSysErrorText(int Errno);

// Clocks, sleeping, memory and randomness.
void QDBSleep(uint32_t Milliseconds);
uint64_t QDBMonotonicMs();
// Milliseconds since 1970-01-01 UTC.
int64_t QDBWallClockMs();
// Local time offset from UTC in minutes at the given instant.
int32_t QDBLocalUtcOffsetMinutes(int64_t UnixMs);
// Available physical memory in bytes (MemAvailable, limited by the cgroup
// memory limit when one is set); a reading is reused for up to a second.
// Safe for concurrent use.
uint64_t QDBAvailablePhysicalMemory();
// Bytes from the operating system's random source (getrandom).
void QDBRandomBytes(void* Buffer, size_t Count);
// A pseudo-random integer in [0, Range) (0 when Range is 0).
uint32_t QDBRandom(uint32_t Range);
// A new random (version 4) GUID as 16 bytes, and its text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
void QDBCreateGUID(uint8_t Guid[16]);
std::string QDBGUIDToString(const uint8_t Guid[16]);

// The waits between the tries of a lock held by another process or
// session. A lock is tried TryCount times DelayMS apart in the engine's
// terms; what that fixes is the time a caller may wait, TryCount x DelayMS.
// Within that time the waits back off: the first is about a millisecond,
// each next one up to twice as long, none longer than DelayMS nor than
// kMaxWaitMS, each drawn at random between half and all of its length so
// that waiters do not wake together. A lock held for a moment (a commit,
// a look at a locks file) is thus had as soon as it is free instead of a
// whole DelayMS later, and a waiter that has waited long still comes back
// often enough not to be overtaken for ever. With DelayMS 0 the tries
// follow each other without waiting, TryCount of them.
//
// A process may cap every wait for a lock it is to get (QDBSetLockWaitLimit),
// for programs that must not wait as long as the engine would; waits to
// give a lock back (Capped false) keep their whole time.
class TQDBLockBackoff {
public:
  static constexpr uint32_t kMaxWaitMS = 8;
  TQDBLockBackoff(int64_t TryCount, uint32_t DelayMS, bool Capped = true);
  // The wait before the next try, in milliseconds; false when the caller's
  // time (or, without delay, its tries) is used up and no try is left.
  // The caller sleeps (or waits otherwise) for the time given.
  bool Next(uint32_t& WaitMS);
  // Next, sleeping here.
  bool Wait();

private:
  int64_t FTriesLeft;
  uint32_t FDelayMS;
  uint64_t FDeadline;
  uint32_t FStepMS = 1;
};

// The longest any lock wait of the process lasts, in milliseconds (0: as
// long as each lock's tries x delay). Safe for concurrent use.
void QDBSetLockWaitLimit(uint32_t LimitMS);
uint32_t QDBLockWaitLimit();

// Calls LockFunction until it succeeds, for at most TryCount x DelayMS
// milliseconds, waiting as TQDBLockBackoff waits between the calls; true
// when a call succeeded.
template <class F>
bool RetryLock(int TryCount, uint32_t DelayMS, F&& LockFunction) {
  if (TryCount < 1) return false;
  TQDBLockBackoff backoff(TryCount, DelayMS);
  do {
    if (LockFunction()) return true;
  } while (backoff.Wait());
  return false;
}

// Text conversions. The engine's byte strings are Windows-1252 on every
// platform; the five bytes that code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 controls of the same value both ways, so
// every byte string round-trips. Characters that 1252 cannot hold become '?'.
std::u16string QDBAnsiToWide(const std::string& Ansi);
std::string QDBWideToAnsi(const std::u16string& Wide);
// UTF-8 <-> UTF-16; malformed input becomes U+FFFD.
std::u16string QDBUtf8ToWide(const std::string& Utf8);
std::string QDBWideToUtf8(const std::u16string& Wide);
std::string QDBAnsiToUtf8(const std::string& Ansi);
std::string QDBUtf8ToAnsi(const std::string& Utf8);

// Folders. The temporary folder is $TMPDIR, else /tmp; the configuration
// folder is $XDG_CONFIG_HOME, else ~/.config.
std::string QDBTempDir();
std::string QDBConfigDir();

// A private temporary file (mode 0600, exclusive create, name chosen by the
// system) open for reading and writing; removed from disk by the destructor
// (or at once when UnlinkNow, so nothing is left even after a crash).
// Failure raises EQDBException with ErrorCode.
class TQDBTempFile {
public:
  explicit TQDBTempFile(int32_t ErrorCode, const std::string& Prefix = "qdb", bool UnlinkNow = false);
  ~TQDBTempFile();
  TQDBTempFile(const TQDBTempFile&) = delete;
  TQDBTempFile& operator=(const TQDBTempFile&) = delete;

  TQDBFileHandle Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }  // empty when unlinked at creation

private:
  TQDBFileHandle FHandle = QDB_INVALID_HANDLE;
  std::string FFileName;
};
