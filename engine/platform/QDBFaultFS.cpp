/*
 * Passes file calls through to a target file system and injects a planned failure into those that
 * write, resize, sync or rename. These call Enter first, which counts the call under the lock and
 * picks the action; the method then forwards, returns EIO or ends the process. Arm sets the plan
 * and restarts the count towards K, so it comes before the calls under test. The remaining file
 * methods forward directly and leave the counters and the plan alone.
 */
#include "QDBFaultFS.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

TQDBFaultFileSystem::TQDBFaultFileSystem(TQDBFileSystem& aTarget) : LTarget(&aTarget) {}

// Replaces the whole plan under one lock, so Enter sees either the old one or the new one. Each of
// the three off conditions stores an empty set, which matches no operation. FFired is cleared too,
// so read Fired() before arming again or disarming; FCounts keeps its totals.
void TQDBFaultFileSystem::Arm(TQDBFaultOps Ops, uint64_t K, TQDBFaultAction Action, bool Sticky, int ExitCode,
                              size_t TornBytes) {
  std::lock_guard<std::mutex> g(FLock);
  bool off = K == 0 || Action == faNone || Ops == 0;
  FArmedOps = off ? 0 : Ops;
  FArmedK = off ? 0 : K;
  FAction = off ? faNone : Action;
  FSeen = 0;
  FSticky = Sticky;
  FFired = false;
  FExitCode = ExitCode;
  FTornBytes = TornBytes;
}

// Takes no lock itself because Arm does, and a std::mutex must not be locked twice by one thread.
void TQDBFaultFileSystem::Disarm() { Arm(0, 0, faNone); }

bool TQDBFaultFileSystem::Fired() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFired;
}

uint64_t TQDBFaultFileSystem::Count(TQDBFaultOp Op) const {
  std::lock_guard<std::mutex> g(FLock);
  return FCounts[Op];
}

uint64_t TQDBFaultFileSystem::Count(TQDBFaultOps Ops) const {
  std::lock_guard<std::mutex> g(FLock);
  uint64_t n = 0;
  // Bit i of the set stands for FCounts[i]; a new operation needs a larger array and a higher
  // bound here.
  for (int i = 0; i < 4; ++i)
    if (Ops & (1u << i)) n += FCounts[i];
  return n;
}

void TQDBFaultFileSystem::ResetCounters() {
  std::lock_guard<std::mutex> g(FLock);
  std::fill(std::begin(FCounts), std::end(FCounts), 0);
}

// Counts before looking at the plan, so calls are counted while disarmed as well. The lock is
// released on return, so the target's I/O runs outside it.
TQDBFaultAction TQDBFaultFileSystem::Enter(TQDBFaultOp Op) {
  std::lock_guard<std::mutex> g(FLock);
  ++FCounts[Op];
  if (!(FArmedOps & QDBFaultOp(Op))) return faNone;
  ++FSeen;
  // With K = 3 the first two matching calls pass and the third fires. FSeen then moves on to 4 and
  // no longer equals K, so without FSticky the fourth passes again; with it, FFired keeps the
  // action firing.
  if (FSeen == FArmedK || (FSticky && FFired)) {
    FFired = true;
    return FAction;
  }
  return faNone;
}

int TQDBFaultFileSystem::CreateFile(const std::string& FileName, bool ReplaceExisting, TQDBFileHandle& Handle) {
  return LTarget->CreateFile(FileName, ReplaceExisting, Handle);
}

int TQDBFaultFileSystem::OpenFile(const std::string& FileName, TQDBOSAccess Access, TQDBOSShare Share,
                                  TQDBFileHandle& Handle) {
  return LTarget->OpenFile(FileName, Access, Share, Handle);
}

int TQDBFaultFileSystem::CloseFile(TQDBFileHandle Handle) { return LTarget->CloseFile(Handle); }

int TQDBFaultFileSystem::ReadAt(TQDBFileHandle Handle, void* Buffer, size_t Count, uint64_t Position,
                                size_t& Done) {
  return LTarget->ReadAt(Handle, Buffer, Count, Position, Done);
}

int TQDBFaultFileSystem::WriteAt(TQDBFileHandle Handle, const void* Buffer, size_t Count, uint64_t Position) {
  switch (Enter(fopWrite)) {
    case faNone:
      return LTarget->WriteAt(Handle, Buffer, Count, Position);
    case faFail:
      return EIO;
    case faTornExit: {
      // A TornBytes larger than the buffer means the whole buffer is written. The result of the
      // write is ignored because the process ends next.
      size_t torn = std::min(FTornBytes, Count);
      if (torn) LTarget->WriteAt(Handle, Buffer, torn, Position);
      _exit(FExitCode);
    }
    case faExit:
      _exit(FExitCode);
  }
  return EIO;
}

int TQDBFaultFileSystem::ReadAtV(TQDBFileHandle Handle, const TQDBReadSlice* Slices, size_t SliceCount,
                                 uint64_t Position, size_t& Done) {
  return LTarget->ReadAtV(Handle, Slices, SliceCount, Position, Done);
}

int TQDBFaultFileSystem::WriteAtV(TQDBFileHandle Handle, const TQDBWriteSlice* Slices, size_t SliceCount,
                                  uint64_t Position) {
  switch (Enter(fopWrite)) {
    case faNone:
      return LTarget->WriteAtV(Handle, Slices, SliceCount, Position);
    case faFail:
      return EIO;
    case faTornExit: {
      // The torn prefix runs across slices: with 10 bytes and slices of 4, 4 and 8, it writes 4, 4
      // and 2 bytes at Position, Position + 4 and Position + 8, then stops.
      size_t torn = FTornBytes;
      for (size_t i = 0; i < SliceCount && torn > 0; ++i) {
        size_t n = std::min(torn, Slices[i].Count);
        LTarget->WriteAt(Handle, Slices[i].Buffer, n, Position);
        Position += n;
        torn -= n;
      }
      _exit(FExitCode);
    }
    case faExit:
      _exit(FExitCode);
  }
  return EIO;
}

int TQDBFaultFileSystem::GetSize(TQDBFileHandle Handle, uint64_t& Size) { return LTarget->GetSize(Handle, Size); }

int TQDBFaultFileSystem::SetSize(TQDBFileHandle Handle, uint64_t Size) {
  switch (Enter(fopSetSize)) {
    case faNone:
      return LTarget->SetSize(Handle, Size);
    case faFail:
      return EIO;
    case faExit:
    case faTornExit:
      _exit(FExitCode);
  }
  return EIO;
}

int TQDBFaultFileSystem::Sync(TQDBFileHandle Handle) {
  switch (Enter(fopSync)) {
    case faNone:
      return LTarget->Sync(Handle);
    case faFail:
      return EIO;
    case faExit:
    case faTornExit:
      _exit(FExitCode);
  }
  return EIO;
}

// Deletion bypasses Enter, so it is neither counted nor failed by a plan.
int TQDBFaultFileSystem::DeleteFile(const std::string& FileName) { return LTarget->DeleteFile(FileName); }

int TQDBFaultFileSystem::RenameFile(const std::string& OldName, const std::string& NewName) {
  switch (Enter(fopRename)) {
    case faNone:
      return LTarget->RenameFile(OldName, NewName);
    case faFail:
      return EIO;
    case faExit:
    case faTornExit:
      _exit(FExitCode);
  }
  return EIO;
}

int TQDBFaultFileSystem::LockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) {
  return LTarget->LockRange(Handle, Offset, Count);
}

int TQDBFaultFileSystem::UnlockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) {
  return LTarget->UnlockRange(Handle, Offset, Count);
}

bool TQDBFaultFileSystem::IsRangeLocked(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) {
  return LTarget->IsRangeLocked(Handle, Offset, Count);
}

int TQDBFaultFileSystem::GetIdentity(TQDBFileHandle Handle, TQDBFileIdentity& Id) {
  return LTarget->GetIdentity(Handle, Id);
}

int TQDBFaultFileSystem::GetIdentity(const std::string& FileName, TQDBFileIdentity& Id) {
  return LTarget->GetIdentity(FileName, Id);
}

bool TQDBFaultFileSystem::FileExists(const std::string& FileName) { return LTarget->FileExists(FileName); }

bool TQDBFaultFileSystem::IsReadOnly(const std::string& FileName) { return LTarget->IsReadOnly(FileName); }
