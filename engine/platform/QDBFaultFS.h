// QDBFaultFS: a file system that breaks on purpose, for I/O-error and crash tests.
//
// TQDBFaultFileSystem forwards every call to another TQDBFileSystem and
// counts the calls that change the disk: WriteAt and WriteAtV (both
// fopWrite; a gathered write is one call), Sync, SetSize and RenameFile. Armed with a set of those operations, a number K and an
// action, the K-th counted call (counting only the operations in the set,
// from the moment of arming) does not reach the target and instead
//   - faFail: returns EIO (with Sticky, every later counted call fails too,
//     as a device that has gone bad does);
//   - faExit: ends the process at once with _exit(ExitCode), so that no
//     destructor, buffer flush or atexit handler runs: what is on disk is
//     exactly what the calls before the K-th left there;
//   - faTornExit (WriteAt only; other operations exit as faExit): writes
//     the first TornBytes bytes of the buffer, then exits the same way.
//
// A crash test for every K typically runs the operation once unarmed to
// learn N = Count(mask) - before, then for K = 1..N forks, arms the wrapper
// with faExit in the child, runs the operation there, and in the parent
// checks that the file reopens in a consistent state:
//
//   TQDBFaultFileSystem fault(QDBDefaultFileSystem());
//   TQDBFileSystem* old = QDBSetFileSystem(&fault);
//   fault.Arm(kQDBFaultAllWrites, k, faExit);
//   ...
//   QDBSetFileSystem(old);
//
// Reads, opens, closes and locks are forwarded unchanged and not counted.
//
// Thread safety: counters and arming are guarded by a lock; the wrapper may
// be shared by threads, but the K-th call is then whichever thread gets there.
#pragma once

#include <cstdint>
#include <mutex>

#include "QDBPlatform.h"

enum TQDBFaultOp : uint8_t { fopWrite, fopSync, fopSetSize, fopRename };
enum TQDBFaultAction : uint8_t { faNone, faFail, faExit, faTornExit };

// Bit set of TQDBFaultOp.
using TQDBFaultOps = uint8_t;
constexpr TQDBFaultOps QDBFaultOp(TQDBFaultOp Op) { return TQDBFaultOps(1u << Op); }
constexpr TQDBFaultOps kQDBFaultAllWrites =
    QDBFaultOp(fopWrite) | QDBFaultOp(fopSync) | QDBFaultOp(fopSetSize) | QDBFaultOp(fopRename);

class TQDBFaultFileSystem : public TQDBFileSystem {
public:
  // The exit status of the process when a faExit fault fires.
  static constexpr int kDefaultExitCode = 77;

  // aTarget is a link: it must outlive the wrapper.
  explicit TQDBFaultFileSystem(TQDBFileSystem& aTarget);

  // The K-th (from 1) call of an operation in Ops from now on performs
  // Action. K = 0 or Action = faNone disarms.
  void Arm(TQDBFaultOps Ops, uint64_t K, TQDBFaultAction Action, bool Sticky = false,
           int ExitCode = kDefaultExitCode, size_t TornBytes = 0);
  void Disarm();
  // True once the armed fault has fired (faFail only; the others do not return).
  bool Fired() const;

  // Calls of one operation, or of all operations in a set, since construction
  // or ResetCounters; calls refused by a fault count too.
  uint64_t Count(TQDBFaultOp Op) const;
  uint64_t Count(TQDBFaultOps Ops) const;
  void ResetCounters();

  int CreateFile(const std::string& FileName, bool ReplaceExisting, TQDBFileHandle& Handle) override;
  int OpenFile(const std::string& FileName, TQDBOSAccess Access, TQDBOSShare Share,
               TQDBFileHandle& Handle) override;
  int CloseFile(TQDBFileHandle Handle) override;
  int ReadAt(TQDBFileHandle Handle, void* Buffer, size_t Count, uint64_t Position, size_t& Done) override;
  int WriteAt(TQDBFileHandle Handle, const void* Buffer, size_t Count, uint64_t Position) override;
  int WriteAtV(TQDBFileHandle Handle, const TQDBWriteSlice* Slices, size_t SliceCount, uint64_t Position) override;
  int ReadAtV(TQDBFileHandle Handle, const TQDBReadSlice* Slices, size_t SliceCount, uint64_t Position,
              size_t& Done) override;
  int GetSize(TQDBFileHandle Handle, uint64_t& Size) override;
  int SetSize(TQDBFileHandle Handle, uint64_t Size) override;
  int Sync(TQDBFileHandle Handle) override;
  int DeleteFile(const std::string& FileName) override;
  int RenameFile(const std::string& OldName, const std::string& NewName) override;
  int LockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) override;
  int UnlockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) override;
  bool IsRangeLocked(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) override;
  int GetIdentity(TQDBFileHandle Handle, TQDBFileIdentity& Id) override;
  int GetIdentity(const std::string& FileName, TQDBFileIdentity& Id) override;
  bool FileExists(const std::string& FileName) override;
  bool IsReadOnly(const std::string& FileName) override;

private:
  // Counts the call and returns the action it must take.
  TQDBFaultAction Enter(TQDBFaultOp Op);

  TQDBFileSystem* LTarget;
  mutable std::mutex FLock;
  uint64_t FCounts[4] = {0, 0, 0, 0};
  TQDBFaultOps FArmedOps = 0;
  uint64_t FArmedK = 0;
  uint64_t FSeen = 0;  // counted calls of the armed set since arming
  TQDBFaultAction FAction = faNone;
  bool FSticky = false;
  bool FFired = false;
  int FExitCode = kDefaultExitCode;
  size_t FTornBytes = 0;
};
