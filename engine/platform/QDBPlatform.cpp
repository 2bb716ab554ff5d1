// The POSIX file system: files, byte-range locks and the share-mode emulation.
//
// Share modes. Windows refuses a second open whose access the first opener's
// share mode does not allow, or whose share mode does not allow the access of
// an opener already there. Every handle therefore publishes what it does as
// read locks on four bytes far beyond any data:
//   kShareBase + 0  the handle reads (every handle does)
//   kShareBase + 1  the handle writes
//   kShareBase + 2  the handle denies readers (exclusive)
//   kShareBase + 3  the handle denies writers (exclusive, deny write)
// An opener first takes its own bytes, then asks (F_OFD_GETLK, which ignores
// the asker's own locks) whether any other handle holds a byte that conflicts.
// Because each side publishes before it looks, two racing openers can at
// worst both be refused, never both admitted. Read locks never conflict with
// each other, so publishing never waits.
//
// Byte-range locks. Windows locks do not stack: a second lock of a locked
// byte fails even through the same handle, and an unlock must name a range
// that was locked. OFD locks of one handle merge silently, so every handle
// keeps a table of the ranges it holds; that table also answers "is it
// locked" for the handle's own ranges without touching the kernel lock, so
// asking never releases anything.
#include "QDBPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t kShareBase = uint64_t(1) << 62;
constexpr uint64_t kShareReads = kShareBase + 0;
constexpr uint64_t kShareWrites = kShareBase + 1;
constexpr uint64_t kShareDeniesRead = kShareBase + 2;
constexpr uint64_t kShareDeniesWrite = kShareBase + 3;
constexpr uint64_t kShareEnd = kShareBase + 4;

struct TLockRange {
  uint64_t Offset;
  uint64_t Count;
};

struct THandleInfo {
  bool CanWrite = true;
  // The descriptor is read-only at the system level (the file grants us no
  // write permission); byte locks then have to be read locks.
  bool ReadOnlyDescriptor = false;
  std::vector<TLockRange> Locks;
};

bool Overlaps(uint64_t aOffset, uint64_t aCount, uint64_t bOffset, uint64_t bCount) {
  return aOffset < bOffset + bCount && bOffset < aOffset + aCount;
}

int SetOfdLock(int fd, short Type, uint64_t Offset, uint64_t Count) {
  struct flock fl {};
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(Offset);
  fl.l_len = off_t(Count);
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    return (errno == EACCES) ? EAGAIN : errno;
  }
}

// True when a handle other than fd holds a lock that a write lock of the
// range would conflict with; Err receives a failure of the query itself.
bool OtherHolds(int fd, uint64_t Offset, uint64_t Count, int& Err) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(Offset);
  fl.l_len = off_t(Count);
  fl.l_pid = 0;
  Err = 0;
  while (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    Err = errno;
    return false;
  }
  return fl.l_type != F_UNLCK;
}

int OpenRetry(const char* Name, int Flags, mode_t Mode, int& fd) {
  for (;;) {
    fd = ::open(Name, Flags | O_CLOEXEC, Mode);
    if (fd >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Files the engine reads page by page: their access time is not updated on
// every read (which costs a good part of a small read). Only the owner may
// ask for that; anybody else opens them as usual.
int OpenDataFile(const char* Name, int Flags, mode_t Mode, int& fd) {
#ifdef O_NOATIME
  const int err = OpenRetry(Name, Flags | O_NOATIME, Mode, fd);
  if (err != EPERM) return err;
#endif
  return OpenRetry(Name, Flags, Mode, fd);
}

int SyncDirectoryOf(const std::string& FileName) {
  std::filesystem::path dir = std::filesystem::path(FileName).parent_path();
  if (dir.empty()) dir = ".";
  int fd;
  int err = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY, 0, fd);
  if (err) return err;
  int rc = ::fsync(fd);
  err = rc == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a directory; the rename itself stands.
  return (err == EINVAL || err == EBADF) ? 0 : err;
}

bool HasNoWriteBits(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// A gathered or scattered transfer goes at most IOV_MAX buffers per call,
// and a short transfer resumes inside the slice it stopped in: aNext is the
// slice to go on with, aSkip the bytes of it already moved.
template <class TSlice>
void SlicesToIov(const TSlice* aSlices, size_t aCount, size_t aNext, size_t aSkip, std::vector<iovec>& aIov) {
  aIov.clear();
  for (size_t i = aNext; i < aCount && aIov.size() < size_t(IOV_MAX); ++i) {
    const size_t off = i == aNext ? aSkip : 0;
    if (aSlices[i].Count > off)
      aIov.push_back({const_cast<uint8_t*>(static_cast<const uint8_t*>(aSlices[i].Buffer)) + off, aSlices[i].Count - off});
  }
}

template <class TSlice>
void AdvanceSlices(const TSlice* aSlices, size_t aCount, size_t aMoved, size_t& aNext, size_t& aSkip) {
  while (aNext < aCount && aMoved >= aSlices[aNext].Count - aSkip) {
    aMoved -= aSlices[aNext].Count - aSkip;
    aSkip = 0;
    ++aNext;
  }
  aSkip += aMoved;
}

class TQDBPosixFileSystem final : public TQDBFileSystem {
public:
  int CreateFile(const std::string& FileName, bool ReplaceExisting, TQDBFileHandle& Handle) override {
    Handle = QDB_INVALID_HANDLE;
    if (FileName.empty()) return ENOENT;
    if (ReplaceExisting) {
      if (int err = CheckNotOpen(FileName)) return err;
      if (::unlink(FileName.c_str()) != 0 && errno != ENOENT) return errno;
    }
    int fd;
    if (int err = OpenDataFile(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644, fd)) return err;
    if (int err = Publish(fd, osaReadWrite, ossExclusive)) {
      ::close(fd);
      return err;
    }
    SyncDirectoryOf(FileName);
    Register(fd, true, false);
    Handle = fd;
    return 0;
  }

  int OpenFile(const std::string& FileName, TQDBOSAccess Access, TQDBOSShare Share,
               TQDBFileHandle& Handle) override {
    Handle = QDB_INVALID_HANDLE;
    if (Access > osaReadWrite || Share > ossDenyWrite) return EINVAL;
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // A file without write bits is read-only for everybody, root included,
    // as the read-only attribute is.
    if (Access == osaReadWrite && HasNoWriteBits(st)) return EACCES;
    int fd;
    bool readOnlyFd = false;
    int err = OpenDataFile(FileName.c_str(), O_RDWR, 0, fd);
    if (err && Access == osaRead && (err == EACCES || err == EROFS || err == EPERM)) {
      // Read access is enforced by this layer; the descriptor is opened for
      // writing only so that exclusive byte locks are possible.
      err = OpenDataFile(FileName.c_str(), O_RDONLY, 0, fd);
      readOnlyFd = true;
    }
    if (err) return err;
    if ((err = Publish(fd, Access, Share))) {
      ::close(fd);
      return err;
    }
    Register(fd, Access == osaReadWrite, readOnlyFd);
    Handle = fd;
    return 0;
  }

  int CloseFile(TQDBFileHandle Handle) override {
    if (Handle < 0) return EBADF;
    {
      std::lock_guard<std::mutex> g(FLock);
      FHandles.erase(Handle);
    }
    // close is not retried on EINTR: on Linux the descriptor is gone anyway.
    if (::close(Handle) != 0 && errno != EINTR) return errno;
    return 0;
  }

  int ReadAt(TQDBFileHandle Handle, void* Buffer, size_t Count, uint64_t Position, size_t& Done) override {
    Done = 0;
    auto* p = static_cast<uint8_t*>(Buffer);
    while (Done < Count) {
      ssize_t n = ::pread(Handle, p + Done, Count - Done, off_t(Position + Done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      Done += size_t(n);
    }
    return 0;
  }

  int WriteAt(TQDBFileHandle Handle, const void* Buffer, size_t Count, uint64_t Position) override {
    if (int err = CheckWritable(Handle)) return err;
    auto* p = static_cast<const uint8_t*>(Buffer);
    size_t done = 0;
    while (done < Count) {
      ssize_t n = ::pwrite(Handle, p + done, Count - done, off_t(Position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      done += size_t(n);
    }
    return 0;
  }

  int WriteAtV(TQDBFileHandle Handle, const TQDBWriteSlice* Slices, size_t SliceCount,
               uint64_t Position) override {
    if (int err = CheckWritable(Handle)) return err;
    std::vector<iovec> iov;
    size_t next = 0, skip = 0;
    while (next < SliceCount) {
      SlicesToIov(Slices, SliceCount, next, skip, iov);
      if (iov.empty()) break;
      ssize_t n = ::pwritev(Handle, iov.data(), int(iov.size()), off_t(Position));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      Position += uint64_t(n);
      AdvanceSlices(Slices, SliceCount, size_t(n), next, skip);
    }
    return 0;
  }

  int ReadAtV(TQDBFileHandle Handle, const TQDBReadSlice* Slices, size_t SliceCount, uint64_t Position,
              size_t& Done) override {
    // The end of the file ends the transfer short.
    Done = 0;
    std::vector<iovec> iov;
    size_t next = 0, skip = 0;
    while (next < SliceCount) {
      SlicesToIov(Slices, SliceCount, next, skip, iov);
      if (iov.empty()) break;
      ssize_t n = ::preadv(Handle, iov.data(), int(iov.size()), off_t(Position + Done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      Done += size_t(n);
      AdvanceSlices(Slices, SliceCount, size_t(n), next, skip);
    }
    return 0;
  }

  int GetSize(TQDBFileHandle Handle, uint64_t& Size) override {
    struct stat st {};
    Size = 0;
    if (::fstat(Handle, &st) != 0) return errno;
    Size = uint64_t(st.st_size);
    return 0;
  }

  int SetSize(TQDBFileHandle Handle, uint64_t Size) override {
    if (int err = CheckWritable(Handle)) return err;
    if (Size > uint64_t(INT64_MAX)) return EFBIG;
    while (::ftruncate(Handle, off_t(Size)) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int Sync(TQDBFileHandle Handle) override {
    while (::fdatasync(Handle) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int DeleteFile(const std::string& FileName) override {
    if (int err = CheckNotOpen(FileName)) return err;
    if (::unlink(FileName.c_str()) != 0) return errno;
    return 0;
  }

  int RenameFile(const std::string& OldName, const std::string& NewName) override {
    if (int err = CheckNotOpen(OldName)) return err;
    if (int err = CheckNotOpen(NewName)) return err;
    if (::rename(OldName.c_str(), NewName.c_str()) != 0) return errno;
    int err = SyncDirectoryOf(NewName);
    std::filesystem::path a = std::filesystem::path(OldName).parent_path();
    std::filesystem::path b = std::filesystem::path(NewName).parent_path();
    if (!err && a != b) err = SyncDirectoryOf(OldName);
    return err;
  }

  int LockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) override {
    if (Count == 0 || Offset >= kShareBase || Count > kShareBase - Offset) return EINVAL;
    std::lock_guard<std::mutex> g(FLock);
    THandleInfo& info = FHandles[Handle];
    for (const TLockRange& r : info.Locks)
      if (Overlaps(Offset, Count, r.Offset, r.Count)) return EAGAIN;
    short type = info.ReadOnlyDescriptor ? F_RDLCK : F_WRLCK;
    if (int err = SetOfdLock(Handle, type, Offset, Count)) return err;
    info.Locks.push_back({Offset, Count});
    return 0;
  }

  int UnlockRange(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) override {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FHandles.find(Handle);
    if (it == FHandles.end()) return ENOLCK;
    auto& locks = it->second.Locks;
    for (size_t i = 0; i < locks.size(); ++i) {
      if (locks[i].Offset == Offset && locks[i].Count == Count) {
        if (int err = SetOfdLock(Handle, F_UNLCK, Offset, Count)) return err;
        locks.erase(locks.begin() + ptrdiff_t(i));
        return 0;
      }
    }
    return ENOLCK;
  }

  bool IsRangeLocked(TQDBFileHandle Handle, uint64_t Offset, uint64_t Count) override {
    if (Count == 0) return false;
    {
      std::lock_guard<std::mutex> g(FLock);
      auto it = FHandles.find(Handle);
      if (it != FHandles.end())
        for (const TLockRange& r : it->second.Locks)
          if (Overlaps(Offset, Count, r.Offset, r.Count)) return true;
    }
    int err;
    bool held = OtherHolds(Handle, Offset, Count, err);
    // A handle that cannot even be asked cannot be locked by us either; the
    // answer that stops the caller from proceeding is the safe one.
    return held || err != 0;
  }

  int GetIdentity(TQDBFileHandle Handle, TQDBFileIdentity& Id) override {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) return errno;
    Id.Device = uint64_t(st.st_dev);
    Id.Inode = uint64_t(st.st_ino);
    return 0;
  }

  int GetIdentity(const std::string& FileName, TQDBFileIdentity& Id) override {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return errno;
    Id.Device = uint64_t(st.st_dev);
    Id.Inode = uint64_t(st.st_ino);
    return 0;
  }

  bool FileExists(const std::string& FileName) override {
    struct stat st {};
    return ::stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool IsReadOnly(const std::string& FileName) override {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return false;
    return HasNoWriteBits(st) || ::access(FileName.c_str(), W_OK) != 0;
  }

  void Register(int fd, bool CanWrite, bool ReadOnlyDescriptor) {
    std::lock_guard<std::mutex> g(FLock);
    THandleInfo& info = FHandles[fd];
    info = THandleInfo{};
    info.CanWrite = CanWrite;
    info.ReadOnlyDescriptor = ReadOnlyDescriptor;
  }

  int Publish(int fd, TQDBOSAccess Access, TQDBOSShare Share) {
    bool writes = Access == osaReadWrite;
    bool deniesRead = Share == ossExclusive;
    bool deniesWrite = Share != ossDenyNone;
    int err = SetOfdLock(fd, F_RDLCK, kShareReads, 1);
    if (!err && writes) err = SetOfdLock(fd, F_RDLCK, kShareWrites, 1);
    if (!err && deniesRead) err = SetOfdLock(fd, F_RDLCK, kShareDeniesRead, 1);
    if (!err && deniesWrite) err = SetOfdLock(fd, F_RDLCK, kShareDeniesWrite, 1);
    if (err) return err == EAGAIN ? EBUSY : err;
    struct TCheck {
      bool Applies;
      uint64_t Byte;
    };
    const TCheck checks[] = {
        {true, kShareDeniesRead},        // we read: nobody may deny reading
        {writes, kShareDeniesWrite},     // we write: nobody may deny writing
        {deniesRead, kShareReads},       // we deny reading: nobody may be reading
        {deniesWrite, kShareWrites},     // we deny writing: nobody may be writing
    };
    for (const TCheck& c : checks) {
      if (!c.Applies) continue;
      if (OtherHolds(fd, c.Byte, 1, err)) return EBUSY;
      if (err) return err;
    }
    return 0;
  }

  // Deleting, replacing or renaming a file that some handle has open is a
  // sharing violation, as it is for files opened without delete sharing.
  int CheckNotOpen(const std::string& FileName) {
    int fd;
    if (OpenRetry(FileName.c_str(), O_RDONLY | O_NONBLOCK, 0, fd) != 0) return 0;
    int err;
    bool held = OtherHolds(fd, kShareBase, kShareEnd - kShareBase, err);
    ::close(fd);
    return held ? EBUSY : 0;
  }

  int CheckWritable(int fd) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FHandles.find(fd);
    if (it != FHandles.end() && !it->second.CanWrite) return EBADF;
    return 0;
  }

private:
  std::mutex FLock;
  std::map<int, THandleInfo> FHandles;
};

TQDBPosixFileSystem& PosixFileSystem() {
  static TQDBPosixFileSystem fs;
  return fs;
}

TQDBFileSystem* GCurrent = nullptr;

}  // namespace

int TQDBFileSystem::WriteAtV(TQDBFileHandle Handle, const TQDBWriteSlice* Slices, size_t SliceCount,
                             uint64_t Position) {
  for (size_t i = 0; i < SliceCount; ++i) {
    if (int err = WriteAt(Handle, Slices[i].Buffer, Slices[i].Count, Position)) return err;
    Position += Slices[i].Count;
  }
  return 0;
}

int TQDBFileSystem::ReadAtV(TQDBFileHandle Handle, const TQDBReadSlice* Slices, size_t SliceCount,
                            uint64_t Position, size_t& Done) {
  Done = 0;
  for (size_t i = 0; i < SliceCount; ++i) {
    size_t got = 0;
    if (int err = ReadAt(Handle, Slices[i].Buffer, Slices[i].Count, Position + Done, got)) return err;
    Done += got;
    if (got < Slices[i].Count) break;
  }
  return 0;
}

TQDBFileSystem& QDBDefaultFileSystem() { return PosixFileSystem(); }

TQDBFileSystem& QDBFileSystem() { return GCurrent ? *GCurrent : PosixFileSystem(); }

TQDBFileSystem* QDBSetFileSystem(TQDBFileSystem* FileSystem) {
  TQDBFileSystem* previous = &QDBFileSystem();
  GCurrent = FileSystem;
  return previous;
}

std::string QDBSysErrorText(int Errno) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(Errno, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(Errno);
}

// Used by TQDBTempFile so that its handle behaves like any other.
void QDBRegisterPrivateHandle(TQDBFileHandle Handle) {
  PosixFileSystem().Register(Handle, true, false);
  PosixFileSystem().Publish(Handle, osaReadWrite, ossExclusive);
}

// ---------------------------------------------------------------------------
// Lock retries

namespace {
std::atomic<uint32_t> GLockWaitLimit{0};
}

void QDBSetLockWaitLimit(uint32_t LimitMS) { GLockWaitLimit = LimitMS; }
uint32_t QDBLockWaitLimit() { return GLockWaitLimit; }

TQDBLockBackoff::TQDBLockBackoff(int64_t TryCount, uint32_t DelayMS, bool Capped)
    : FTriesLeft(std::max<int64_t>(TryCount, 1) - 1), FDelayMS(DelayMS) {
  uint64_t budget = uint64_t(std::max<int64_t>(TryCount, 0)) * DelayMS;
  if (const uint32_t limit = GLockWaitLimit; Capped && limit > 0) budget = std::min<uint64_t>(budget, limit);
  FDeadline = QDBMonotonicMs() + budget;
}

bool TQDBLockBackoff::Next(uint32_t& WaitMS) {
  WaitMS = 0;
  if (FDelayMS == 0) return FTriesLeft-- > 0;
  const uint64_t now = QDBMonotonicMs();
  if (now >= FDeadline) return false;
  const uint32_t step = std::min({FStepMS, FDelayMS, kMaxWaitMS});
  WaitMS = step / 2 + QDBRandom(step - step / 2 + 1);
  // The last wait ends at the deadline, where one more try is made.
  WaitMS = uint32_t(std::min<uint64_t>(WaitMS, FDeadline - now));
  FStepMS = std::min<uint32_t>(FStepMS * 2, kMaxWaitMS);
  return true;
}

bool TQDBLockBackoff::Wait() {
  uint32_t ms = 0;
  if (!Next(ms)) return false;
  if (ms > 0) QDBSleep(ms);
  return true;
}
