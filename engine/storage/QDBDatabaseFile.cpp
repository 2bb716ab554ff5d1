/*
 * Wraps one operating-system file handle for positioned reads and writes, sizing, flushing,
 * byte-range locks and the search for the database header. Calls go through QDBFileSystem(), which
 * answers with an error number, 0 meaning success. When a transfer, size, flush or lock call
 * fails, ReopenDatabaseFile checks or replaces the handle and the call is made once more. If that
 * fails too, the Try and lock methods return false and the others raise. CreateAndOpenFile or
 * OpenFile must come first: they record the name, modes and identity that a later reopening relies
 * on.
 */
#include "QDBDatabaseFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "QDBExcept.h"
#include "QDBPage.h"

namespace {
// The scan for a header after a prefix reads windows of this size; each
// window starts a header's length before the end of the previous one, so a
// header that straddles two windows lies whole inside the second.
constexpr size_t kScanWindow = 10000;
// With this overlap, windows start at 0, 9924, 19848 and so on. A header at 9930 runs to 10006,
// past the first window, and is found at index 6 of the second.
constexpr size_t kScanOverlap = 76;
constexpr size_t kProbeSize = 92;

// Code 0 reaches this only from a short read, which has no system error of its own; see DoRead and
// RaiseTransfer.
std::string ErrText(int e) { return e == 0 ? std::string("End of file reached") : QDBSysErrorText(e); }

// Looks at bytes up to offset 17, so the caller must have 18 readable bytes at p. The value 76 at
// offset 16 is tested as well, so that the signature bytes alone, occurring by chance in a prefix,
// are not taken for a header.
bool LooksLikeHeader(const uint8_t* p) {
  return std::memcmp(p, QDB_DB_SIGNATURE, QDB_DB_SIGNATURE_SIZE) == 0 && QDBGetI16(p + 16) == 76;
}
}  // namespace

// Closes the handle directly because CloseFile raises on failure, and an exception leaving a
// destructor ends the program.
TQDBDatabaseFile::~TQDBDatabaseFile() {
  if (FIsOpened) QDBFileSystem().CloseFile(FHandle);
}

// LockCall uses the answer only to set FWasCriticalError; whether a call is repeated does not
// depend on it.
bool TQDBDatabaseFile::IsRetryableFileError(int e) {
  switch (e) {
    case EBADF: case EIO: case ENODEV: case ENXIO: case ESTALE: case ENETDOWN: case ENETUNREACH:
    case ENETRESET: case ECONNRESET: case ENOLINK: case EHOSTDOWN: case EHOSTUNREACH: case EACCES:
      return true;
    default:
      return false;
  }
}

// Tests the flag, not the handle. After a failed ReopenDatabaseFile the handle is invalid but the
// flag stays set, so a later operation still passes here and, when its own call fails, tries the
// reopening again.
void TQDBDatabaseFile::CheckOpened(const char* aOperation) const {
  if (!FIsOpened) QDBRaise(30376, "Cannot perform this operation (%s) on a closed file", {aOperation});
}

void TQDBDatabaseFile::CreateAndOpenFile(const std::string& aFileName) {
  if (FIsOpened) QDBRaise(30377, "Cannot perform this operation (%s) on a opened file", {"CreateAndOpenFile"});
  // An empty name is caught too, since find_first_not_of gives npos for it as well.
  if (aFileName.find_first_not_of(" \t") == std::string::npos) QDBRaise(30374, "Cannot create file with blank FileName");
  TQDBFileHandle h = QDB_INVALID_HANDLE;
  int e = QDBFileSystem().CreateFile(aFileName, true, h);
  if (e != 0)
    QDBRaise(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", {aFileName, e, QDBSysErrorText(e)});
  // The members change only once the file exists, so a failed creation leaves the object closed
  // and its earlier state untouched.
  FHandle = h;
  FFileName = aFileName;
  FAccessMode = amReadWrite;
  // ReopenDatabaseFile opens the file again with the recorded modes, so these must match how the
  // file is held.
  FShareMode = smExclusive;
  FIsOpened = true;
  FPosition = 0;
  FWasCriticalError = false;
  QDBFileSystem().GetIdentity(FHandle, FIdentity);
}

void TQDBDatabaseFile::OpenFile(const std::string& aFileName, TQDBAccessMode aAccessMode, TQDBShareMode aShareMode) {
  if (FIsOpened) QDBRaise(30377, "Cannot perform this operation (%s) on a opened file", {"OpenFile"});
  TQDBOSAccess access;
  // Both modes are translated before the system is asked for anything, so an unknown value raises
  // with no handle to release.
  switch (aAccessMode) {
    case amReadOnly: access = osaRead; break;
    case amReadWrite: access = osaReadWrite; break;
    default: QDBRaise(30366, "Unknown Access mode: '%d'", {int(aAccessMode)});
  }
  TQDBOSShare share;
  switch (aShareMode) {
    case smExclusive: share = ossExclusive; break;
    case smShareDenyNone: share = ossDenyNone; break;
    case smShareDenyWrite: share = ossDenyWrite; break;
    default: QDBRaise(30367, "Unknown Share mode: '%d'", {int(aShareMode)});
  }
  TQDBFileHandle h = QDB_INVALID_HANDLE;
  int e = QDBFileSystem().OpenFile(aFileName, access, share, h);
  if (e != 0)
    QDBRaise(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", {aFileName, e, QDBSysErrorText(e)});
  FHandle = h;
  FFileName = aFileName;
  FAccessMode = aAccessMode;
  FShareMode = aShareMode;
  FIsOpened = true;
  FPosition = 0;
  FWasCriticalError = false;
  // Taken while the handle is fresh from the opening; ReopenDatabaseFile accepts only a file with
  // this same identity.
  QDBFileSystem().GetIdentity(FHandle, FIdentity);
}

void TQDBDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  int e = QDBFileSystem().CloseFile(FHandle);
  // The state is cleared before the error is raised: even after a failed close the object counts
  // as closed, and the destructor does not close the handle a second time.
  FHandle = QDB_INVALID_HANDLE;
  FIsOpened = false;
  if (e != 0)
    QDBRaise(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s", {FFileName, e, QDBSysErrorText(e)});
}

void TQDBDatabaseFile::DeleteFile(const std::string& aFileName) {
  if (FIsOpened) QDBRaise(30377, "Cannot perform this operation (%s) on a opened file", {"DeleteFile"});
  int e = QDBFileSystem().DeleteFile(aFileName);
  if (e != 0)
    QDBRaise(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s", {aFileName, e, QDBSysErrorText(e)});
}

void TQDBDatabaseFile::RenameFile(const std::string& aOld, const std::string& aNew) {
  int e = QDBFileSystem().RenameFile(aOld, aNew);
  if (e != 0)
    QDBRaise(30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
             {aOld, aNew, e, QDBSysErrorText(e)});
}

// Returns true when FHandle may be used again. A handle that still answers a size query is kept,
// so the caller just repeats its call on it. Otherwise the handle is closed and the recorded name
// opened up to three times, with a pause after each failed try. A file of another identity ends
// the tries at once, and FHandle then stays invalid.
bool TQDBDatabaseFile::ReopenDatabaseFile() {
  uint64_t size = 0;
  if (FHandle != QDB_INVALID_HANDLE && QDBFileSystem().GetSize(FHandle, size) == 0) return true;
  if (FHandle != QDB_INVALID_HANDLE) QDBFileSystem().CloseFile(FHandle);
  FHandle = QDB_INVALID_HANDLE;
  TQDBOSAccess access = FAccessMode == amReadOnly ? osaRead : osaReadWrite;
  TQDBOSShare share = FShareMode == smExclusive ? ossExclusive : FShareMode == smShareDenyWrite ? ossDenyWrite : ossDenyNone;
  for (int attempt = 0; attempt < 3; ++attempt) {
    TQDBFileHandle h = QDB_INVALID_HANDLE;
    if (QDBFileSystem().OpenFile(FFileName, access, share, h) == 0) {
      // The name may now lead to another file (replaced or moved); writing
      // this database's pages into it would destroy it.
      TQDBFileIdentity id;
      if (QDBFileSystem().GetIdentity(h, id) == 0 && id == FIdentity) {
        FHandle = h;
        FWasCriticalError = false;
        return true;
      }
      QDBFileSystem().CloseFile(h);
      return false;
    }
    QDBSleep(1000);
  }
  return false;
}

// Returns 0, an error number, or -1 when the file ended early: 4096 bytes asked at 20480 of a
// 22528-byte file yield 2048 and so -1. FPosition moves only after a full transfer.
int TQDBDatabaseFile::DoRead(void* aBuffer, size_t aCount, uint64_t aPosition) {
  size_t done = 0;
  int e = QDBFileSystem().ReadAt(FHandle, aBuffer, aCount, aPosition, done);
  if (e == 0 && done != aCount) return -1;
  if (e == 0) FPosition = aPosition + aCount;
  return e;
}

int TQDBDatabaseFile::DoWrite(const void* aBuffer, size_t aCount, uint64_t aPosition) {
  int e = QDBFileSystem().WriteAt(FHandle, aBuffer, aCount, aPosition);
  if (e == 0) FPosition = aPosition + aCount;
  return e;
}

// In the message, Position is the offset asked for, while FilePosition is FPosition, which a
// failed transfer leaves where it was. FileSize shows 0 when the handle has been lost.
void TQDBDatabaseFile::RaiseTransfer(bool aRead, int32_t aErrorCode, size_t aCount, uint64_t aPosition, int aErrno) {
  uint64_t size = 0;
  if (FHandle != QDB_INVALID_HANDLE) QDBFileSystem().GetSize(FHandle, size);
  int e = aErrno < 0 ? 0 : aErrno;
  const char* fmt = aRead ? "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                            "ErrorCode:%d. ErrorMessage: %s"
                          : "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                            "ErrorCode:%d. ErrorMessage: %s";
  QDBRaise(aErrorCode, fmt, {FFileName, aPosition, aCount, FPosition, size, e, ErrText(e)});
}

bool TQDBDatabaseFile::TryReadBuffer(void* aBuffer, size_t aCount, uint64_t aPosition) {
  if (!FIsOpened) return false;
  int e = DoRead(aBuffer, aCount, aPosition);
  if (e != 0) {
    IsRegionLocked(aPosition, aCount);
    // A short read comes here too. If its handle still answers, nothing is reopened and the read
    // is simply made once more before false is returned.
    if (ReopenDatabaseFile()) e = DoRead(aBuffer, aCount, aPosition);
  }
  return e == 0;
}

bool TQDBDatabaseFile::TryReadBuffers(const TQDBReadSlice* aSlices, size_t aSliceCount, uint64_t aPosition) {
  if (!FIsOpened) return false;
  size_t total = 0;
  for (size_t i = 0; i < aSliceCount; ++i) total += aSlices[i].Count;
  // Fills the slices from one contiguous region: three of 4096 bytes at 8192 cover the file up to
  // 20480. FHandle is looked up at each call, so the second call uses a reopened handle.
  auto read = [&] {
    size_t done = 0;
    int e = QDBFileSystem().ReadAtV(FHandle, aSlices, aSliceCount, aPosition, done);
    if (e == 0 && done != total) return -1;
    if (e == 0) FPosition = aPosition + total;
    return e;
  };
  int e = read();
  if (e != 0) {
    IsRegionLocked(aPosition, total);
    if (ReopenDatabaseFile()) e = read();
  }
  return e == 0;
}

void TQDBDatabaseFile::ReadBuffer(void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode) {
  CheckOpened("ReadBuffer");
  int e = DoRead(aBuffer, aCount, aPosition);
  if (e != 0) {
    IsRegionLocked(aPosition, aCount);
    if (ReopenDatabaseFile()) e = DoRead(aBuffer, aCount, aPosition);
  }
  if (e != 0) RaiseTransfer(true, aErrorCode, aCount, aPosition, e);
}

bool TQDBDatabaseFile::TryWriteBuffer(const void* aBuffer, size_t aCount, uint64_t aPosition) {
  if (!FIsOpened) return false;
  int e = DoWrite(aBuffer, aCount, aPosition);
  // The second try writes the whole buffer at the same absolute offset, so whatever part the first
  // one managed to write is overwritten.
  if (e != 0 && ReopenDatabaseFile()) e = DoWrite(aBuffer, aCount, aPosition);
  return e == 0;
}

void TQDBDatabaseFile::WriteBuffer(const void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode) {
  CheckOpened("WriteBuffer");
  int e = DoWrite(aBuffer, aCount, aPosition);
  if (e != 0 && ReopenDatabaseFile()) e = DoWrite(aBuffer, aCount, aPosition);
  if (e != 0) RaiseTransfer(false, aErrorCode, aCount, aPosition, e);
}

void TQDBDatabaseFile::WriteBuffers(const TQDBWriteSlice* aSlices, size_t aSliceCount, uint64_t aPosition,
                                    int32_t aErrorCode) {
  CheckOpened("WriteBuffer");
  size_t total = 0;
  for (size_t i = 0; i < aSliceCount; ++i) total += aSlices[i].Count;
  auto write = [&] {
    int e = QDBFileSystem().WriteAtV(FHandle, aSlices, aSliceCount, aPosition);
    if (e == 0) FPosition = aPosition + total;
    return e;
  };
  int e = write();
  // Starts again from the first slice, for the same reason as in TryWriteBuffer.
  if (e != 0 && ReopenDatabaseFile()) e = write();
  if (e != 0) RaiseTransfer(false, aErrorCode, total, aPosition, e);
}

uint64_t TQDBDatabaseFile::Size() {
  CheckOpened("GetSize");
  uint64_t size = 0;
  int e = QDBFileSystem().GetSize(FHandle, size);
  if (e != 0 && ReopenDatabaseFile()) e = QDBFileSystem().GetSize(FHandle, size);
  if (e != 0)
    QDBRaise(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
             {FFileName, e, QDBSysErrorText(e)});
  return size;
}

void TQDBDatabaseFile::SetSize(uint64_t aSize) {
  CheckOpened("SetSize");
  int e = QDBFileSystem().SetSize(FHandle, aSize);
  // The size is absolute, so setting it twice does no harm. FPosition is not adjusted and may lie
  // beyond the new end.
  if (e != 0 && ReopenDatabaseFile()) e = QDBFileSystem().SetSize(FHandle, aSize);
  if (e != 0)
    QDBRaise(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
             {FFileName, aSize, e, QDBSysErrorText(e)});
}

uint64_t TQDBDatabaseFile::Position() {
  CheckOpened("GetPosition");
  return FPosition;
}

void TQDBDatabaseFile::SetPosition(uint64_t aPosition) {
  CheckOpened("SetPosition");
  // Only the recorded value changes: DoRead and DoWrite are given their offset by the caller and
  // do not start from FPosition.
  FPosition = aPosition;
}

void TQDBDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  int e = QDBFileSystem().Sync(FHandle);
  if (e != 0 && ReopenDatabaseFile()) e = QDBFileSystem().Sync(FHandle);
  if (e != 0)
    QDBRaise(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
             {FFileName, e, QDBSysErrorText(e)});
}

// False can mean that the range is held elsewhere or that the call itself failed; the caller
// cannot tell which from the result. The one repeat follows without a wait when the handle is
// still good, so waiting for a lock is up to the caller.
bool TQDBDatabaseFile::LockCall(bool aLock, uint64_t aOffset, uint64_t aCount) {
  if (!FIsOpened) return false;
  auto call = [&] {
    return aLock ? QDBFileSystem().LockRange(FHandle, aOffset, aCount)
                 : QDBFileSystem().UnlockRange(FHandle, aOffset, aCount);
  };
  int e = call();
  if (e == 0) return true;
  // Must precede the reopening, which clears the flag when it really opens the file again. If the
  // old handle still answers, the flag stays set.
  if (IsRetryableFileError(e)) FWasCriticalError = true;
  // A failure is reported as a failure, also after a critical error: a
  // caller told that it holds a lock it does not hold would write under it.
  if (ReopenDatabaseFile()) e = call();
  return e == 0;
}

bool TQDBDatabaseFile::LockByte(uint64_t aOffset, uint64_t aCount) { return LockCall(true, aOffset, aCount); }

bool TQDBDatabaseFile::UnlockByte(uint64_t aOffset, uint64_t aCount) { return LockCall(false, aOffset, aCount); }

bool TQDBDatabaseFile::IsByteLocked(uint64_t aOffset) { return IsRegionLocked(aOffset, 1); }

bool TQDBDatabaseFile::IsRegionLocked(uint64_t aOffset, uint64_t aCount) {
  if (!FIsOpened) return false;
  return QDBFileSystem().IsRangeLocked(FHandle, aOffset, aCount);
}

// Gives the absolute offset of the first header, trying offset 0 before scanning for one after a
// prefix. When none is found, aOffset is left unchanged. FPosition is put back at the end because
// the reads move it.
bool TQDBDatabaseFile::FindSignature(uint64_t& aOffset) {
  CheckOpened("FindSignature");
  uint64_t saved = FPosition;
  uint64_t size = Size();
  bool found = false;
  uint8_t probe[kProbeSize] = {};
  size_t n = size_t(std::min<uint64_t>(kProbeSize, size));
  if (n >= 18 && TryReadBuffer(probe, n, 0) && LooksLikeHeader(probe)) {
    aOffset = 0;
    found = true;
  }
  std::vector<uint8_t> window(kScanWindow);
  for (uint64_t start = 0; !found && start < size; start += kScanWindow - kScanOverlap) {
    size_t len = size_t(std::min<uint64_t>(kScanWindow, size - start));
    // Only a file under 18 bytes has so short a window: one that is not the last leaves at least
    // 77 bytes for the next. A failed read ends the search as not found.
    if (len < 18 || !TryReadBuffer(window.data(), len, start)) break;
    // Offsets up to the overlap's start belong to this window; the rest are
    // tried again, whole, by the next one (except in the last window).
    bool last = start + len >= size;
    // For a file of 10050 bytes, the first window tests offsets 0 to 9923. The second starts at
    // 9924 with 126 bytes and tests indexes 0 to 108; the last candidate, at 10032, has its 18
    // bytes end exactly at 10050.
    size_t limit = last ? len - 18 + 1 : kScanWindow - kScanOverlap;
    for (size_t i = 0; i < limit; ++i)
      if (LooksLikeHeader(window.data() + i)) {
        aOffset = start + i;
        found = true;
        break;
      }
    if (last) break;
  }
  FPosition = saved;
  return found;
}
