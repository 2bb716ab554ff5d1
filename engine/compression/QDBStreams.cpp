/*
 * Moves bytes between seekable streams and implements the three places they can live: an engine
 * memory block, an operating-system file, and a block that turns into a file when it grows. The
 * whole-stream loads and saves go through one block-wise copy loop, which uses just the virtual
 * Read, Write and Seek family and turns a short transfer into an exception. The memory and file
 * variants each keep their own position, and report trouble in Read and Write as a smaller count
 * instead of throwing. The temporary variant forwards to whichever of its two inner streams is
 * current and must decide about the switch before it forwards a write or a resize.
 */
#include "QDBStreams.h"

#include <algorithm>
#include <cstring>

#include "QDBExcept.h"

namespace {

// The four numbers are filled in this order by the throw sites, so the argument lists there must
// keep it.
const char* const kCannotRead = "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
const char* const kCannotWrite =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
const char* const kCannotCreate = "Cannot create file. FileName = %s";
const char* const kCannotOpen = "Cannot open file. FileName = %s, Mode = %d";

}  // namespace

// ---------------------------------------------------------------------------
// TQDBStream

int64_t TQDBStream::GetSize() {
  // The position has to be fetched before the jump to the end, as it is the value restored
  // afterwards.
  int64_t pos = Seek(int64_t(0), soCurrent);
  int64_t size = Seek(int64_t(0), soEnd);
  Seek(pos, soBeginning);
  return size;
}

// A failure part way leaves the blocks already written in this stream; nothing is rolled back.
void TQDBStream::CopyFrom(TQDBStream& aSource, int64_t aCount, int32_t aReadError, int32_t aWriteError,
                          const std::function<void(int64_t, int64_t)>& aProgress) {
  if (aCount <= 0) return;
  // Capping the block at the total keeps the buffer small for short copies. With the default block
  // size, 250000 bytes go as 102400, 102400 and 45200.
  int64_t block = std::min(FCopyBlockSize, aCount);
  TQDBMemPtr buf(static_cast<uint8_t*>(QDBGetMem(size_t(block))));
  int64_t done = 0;
  while (done < aCount) {
    int64_t n = std::min(block, aCount - done);
    int64_t got = aSource.Read(buf.get(), n);
    // The caller promised aCount bytes, so an early end of the source is an error here and not a
    // normal finish.
    if (got != n)
      throw EQDBException(aReadError, kCannotRead, {aSource.GetPosition(), aSource.GetSize(), n, got});
    int64_t put = Write(buf.get(), n);
    if (put != n) throw EQDBException(aWriteError, kCannotWrite, {GetPosition(), GetSize(), n, put});
    done += n;
    if (aProgress) aProgress(done, aCount);
  }
}

// The position of this stream is moved to the start and is left at the end of the copied data, not
// restored.
void TQDBStream::SaveToStream(TQDBStream& aDest) {
  Seek(int64_t(0), soBeginning);
  aDest.CopyFrom(*this, GetSize(), 10146, 10147, OnProgress);
}

void TQDBStream::LoadFromStream(TQDBStream& aSource) {
  aSource.Seek(int64_t(0), soBeginning);
  LoadFromStreamWithPosition(aSource);
}

void TQDBStream::LoadFromStreamWithPosition(TQDBStream& aSource) {
  // The count is taken before this stream is emptied. It can come out negative because a file
  // stream may be positioned past its end; that is treated as nothing to copy.
  int64_t count = aSource.GetSize() - aSource.GetPosition();
  if (count < 0) count = 0;
  SetSize(0);
  Seek(int64_t(0), soBeginning);
  CopyFrom(aSource, count, 10146, 10147, OnProgress);
  Seek(int64_t(0), soBeginning);
}

void TQDBStream::LoadFromFile(const std::string& aFileName) {
  // Opening comes before SetSize(0), so a file that cannot be opened leaves the present contents
  // alone.
  TQDBFileStream f(aFileName, TQDBFileStream::fmOpenRead | TQDBFileStream::fmShareDenyWrite);
  SetSize(0);
  Seek(int64_t(0), soBeginning);
  CopyFrom(f, f.GetSize(), 10148, 10149, OnProgress);
  Seek(int64_t(0), soBeginning);
}

void TQDBStream::SaveToFile(const std::string& aFileName) {
  TQDBFileStream f(aFileName, TQDBFileStream::fmCreate);
  Seek(int64_t(0), soBeginning);
  f.CopyFrom(*this, GetSize(), 10148, 10149, OnProgress);
}

// ---------------------------------------------------------------------------
// TQDBMemoryStream

TQDBMemoryStream::TQDBMemoryStream(void* aBuffer, int64_t aDefaultAllocatedSize) {
  if (aBuffer) {
    FBuffer = static_cast<uint8_t*>(aBuffer);
    // An adopted block counts as fully used: size and capacity are equal, and the first write past
    // its end reallocates. The stream owns the block from here on.
    FBufferSize = FAllocatedBufferSize = int64_t(TQDBMemoryManager::Instance().BlockSize(aBuffer));
  } else if (aDefaultAllocatedSize > 0) {
    // Only capacity is set aside; the stream's size stays 0.
    Reserve(aDefaultAllocatedSize);
  }
}

TQDBMemoryStream::~TQDBMemoryStream() {
  if (!FBuffer) return;
  try {
    QDBFreeMem(FBuffer);
  } catch (...) {
    // A damaged guard cannot be reported from a destructor; the block is lost.
  }
}

// Grows the capacity and never shrinks it. The block may move, so a pointer obtained earlier from
// Memory() must not be used after a call that can grow the stream.
void TQDBMemoryStream::Reserve(int64_t aSize) {
  if (aSize <= FAllocatedBufferSize) return;
  FBuffer = static_cast<uint8_t*>(QDBReallocMem(FBuffer, size_t(aSize)));
  FAllocatedBufferSize = aSize;
}

int64_t TQDBMemoryStream::Read(void* aBuffer, int64_t aCount) {
  if (aCount <= 0 || FPosition >= FBufferSize) return 0;
  int64_t n = std::min(aCount, FBufferSize - FPosition);
  std::memcpy(aBuffer, FBuffer + FPosition, size_t(n));
  FPosition += n;
  return n;
}

int64_t TQDBMemoryStream::Write(const void* aBuffer, int64_t aCount) {
  if (aCount <= 0) return 0;
  // Growth is measured from the end of the write, not its length: 100 bytes written at position 50
  // of a 50-byte stream with no spare room reserve 300.
  int64_t end = FPosition + aCount;
  if (end > FAllocatedBufferSize) {
    // Twice what is asked for, so that appending costs amortised constant
    // time; a request beyond what one block can hold fails in the manager.
    int64_t want = end <= int64_t(TQDBMemoryManager::kMaxBlockSize) / 2 ? end * 2 : end;
    Reserve(want);
  }
  std::memcpy(FBuffer + FPosition, aBuffer, size_t(aCount));
  FPosition = end;
  // Overwriting inside the stream leaves the size as it is. Since the position never exceeds the
  // size, a write cannot leave a gap.
  if (end > FBufferSize) FBufferSize = end;
  return aCount;
}

int64_t TQDBMemoryStream::Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) {
  int64_t base = aOrigin == soBeginning ? 0 : aOrigin == soCurrent ? FPosition : FBufferSize;
  int64_t p = base + aOffset;
  // With 100 bytes stored, soEnd plus 10 gives 100 and soBeginning minus 5 gives 0.
  FPosition = std::clamp<int64_t>(p, 0, FBufferSize);
  return FPosition;
}

void TQDBMemoryStream::SetSize(int64_t aNewSize) {
  if (aNewSize <= 0) {
    if (FBuffer) QDBFreeMem(FBuffer);
    FBuffer = nullptr;
    FBufferSize = FAllocatedBufferSize = FPosition = 0;
    return;
  }
  if (aNewSize > FAllocatedBufferSize) {
    Reserve(aNewSize);  // ReallocMem zero-fills the added tail
  } else if (aNewSize > FBufferSize) {
    // Shrinking leaves old bytes in the block, so they are cleared before growth within the
    // capacity exposes them again.
    std::memset(FBuffer + FBufferSize, 0, size_t(aNewSize - FBufferSize));
  }
  FBufferSize = aNewSize;
  if (FPosition > FBufferSize) FPosition = FBufferSize;
}

// ---------------------------------------------------------------------------
// TQDBFileStream

TQDBFileStream::TQDBFileStream(const std::string& aFileName, uint32_t aMode) : FFileName(aFileName), FMode(aMode) {
  TQDBFileSystem& fs = QDBFileSystem();
  // Creation is tested on the whole value first: the bits of fmCreate examined below are all zero
  // and would read as a read-only open with no sharing limit.
  if (aMode == fmCreate) {
    if (fs.CreateFile(aFileName, true, FHandle) != 0) throw EQDBException(10104, kCannotCreate, {aFileName});
    return;
  }
  // Write-only access is also opened for reading and writing. A mode of 0x20 gives read access
  // with writers denied.
  TQDBOSAccess access = (aMode & 3) == fmOpenRead ? osaRead : osaReadWrite;
  uint32_t share = aMode & 0xF0;
  TQDBOSShare os = share == fmShareExclusive ? ossExclusive : share == fmShareDenyWrite ? ossDenyWrite : ossDenyNone;
  if (fs.OpenFile(aFileName, access, os, FHandle) != 0)
    throw EQDBException(10105, kCannotOpen, {aFileName, int64_t(aMode)});
}

// Members are initialised in declaration order, and FTempFile is declared after FHandle and
// FFileName. Moving it ahead of them would make them read through an emptied pointer.
TQDBFileStream::TQDBFileStream(std::unique_ptr<TQDBTempFile> aTempFile)
    : FHandle(aTempFile->Handle()),
      FFileName(aTempFile->FileName()),
      FMode(fmCreate),
      FIsTemporary(true),
      FTempFile(std::move(aTempFile)) {}

TQDBFileStream::~TQDBFileStream() {
  // A temporary file is closed and removed by its own object.
  if (!FTempFile && FHandle != QDB_INVALID_HANDLE) QDBFileSystem().CloseFile(FHandle);
}

int64_t TQDBFileStream::Read(void* aBuffer, int64_t aCount) {
  if (aCount <= 0) return 0;
  size_t done = 0;
  int err = QDBFileSystem().ReadAt(FHandle, aBuffer, size_t(aCount), uint64_t(FPosition), done);
  // Bytes that arrived before an error are still delivered; an error with none looks like the end
  // of the data, which CopyFrom reports as a short read.
  if (err != 0 && done == 0) return 0;
  FPosition += int64_t(done);
  return int64_t(done);
}

int64_t TQDBFileStream::Write(const void* aBuffer, int64_t aCount) {
  if (aCount <= 0) return 0;
  // A failed write reports 0 and leaves the position where it was.
  if (QDBFileSystem().WriteAt(FHandle, aBuffer, size_t(aCount), uint64_t(FPosition)) != 0) return 0;
  FPosition += aCount;
  return aCount;
}

int64_t TQDBFileStream::Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) {
  int64_t base = aOrigin == soBeginning ? 0 : aOrigin == soCurrent ? FPosition : GetSize();
  int64_t p = base + aOffset;
  // Unlike the memory stream, only the lower bound is enforced, so the position may lie past the
  // end.
  FPosition = p < 0 ? 0 : p;
  return FPosition;
}

int64_t TQDBFileStream::GetSize() {
  uint64_t size = 0;
  // A failed query gives 0, the same answer as an empty file.
  if (QDBFileSystem().GetSize(FHandle, size) != 0) return 0;
  return int64_t(size);
}

void TQDBFileStream::SetSize(int64_t aNewSize) {
  if (aNewSize < 0) aNewSize = 0;
  if (QDBFileSystem().SetSize(FHandle, uint64_t(aNewSize)) != 0)
    throw EQDBException(10147, kCannotWrite, {FPosition, GetSize(), aNewSize, int64_t(0)});
  if (FPosition > aNewSize) FPosition = aNewSize;
}

// ---------------------------------------------------------------------------
// TQDBTemporaryStream

TQDBTemporaryStream::TQDBTemporaryStream(bool aDisableTempFiles, int64_t aMemoryLimit)
    : FMemoryLimit(aMemoryLimit),
      FMemoryStream(std::make_unique<TQDBMemoryStream>()),
      FDisableTempFiles(aDisableTempFiles) {}

TQDBTemporaryStream::~TQDBTemporaryStream() = default;

// Exactly one inner stream exists at a time. MoveToFile destroys the memory stream, so a reference
// taken before it must not be used after it.
TQDBStream& TQDBTemporaryStream::Current() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

void TQDBTemporaryStream::MoveToFile() {
  // The file is unlinked as soon as it exists: only this stream can reach
  // it, and it vanishes with the handle even if the process dies.
  auto file = std::make_unique<TQDBFileStream>(std::make_unique<TQDBTempFile>(10104, "QDB", true));
  // The members are switched only after the file holds the full contents, so an exception up to
  // then leaves the memory stream in use.
  int64_t pos = FMemoryStream->GetPosition();
  int64_t size = FMemoryStream->GetSize();
  if (size > 0 && file->Write(FMemoryStream->Memory(), size) != size)
    throw EQDBException(10147, kCannotWrite, {int64_t(0), size, size, int64_t(0)});
  // Writing left the file position at the end; the caller's position is put back.
  file->Seek(pos, soBeginning);
  FFileStream = std::move(file);
  FFileName = FFileStream->FileName();
  FMemoryStream.reset();
  // The move is one way: a later shrink does not bring the data back to memory.
  FInMemory = false;
}

int64_t TQDBTemporaryStream::Read(void* aBuffer, int64_t aCount) { return Current().Read(aBuffer, aCount); }

int64_t TQDBTemporaryStream::Write(const void* aBuffer, int64_t aCount) {
  // Reaching the limit exactly still stays in memory. From position 1048000 with the default
  // limit, 576 bytes fit and 577 cause the move.
  if (FInMemory && !FDisableTempFiles && aCount > 0 && FMemoryStream->GetPosition() + aCount > FMemoryLimit)
    MoveToFile();
  return Current().Write(aBuffer, aCount);
}

int64_t TQDBTemporaryStream::Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) { return Current().Seek(aOffset, aOrigin); }

int64_t TQDBTemporaryStream::GetSize() { return Current().GetSize(); }

void TQDBTemporaryStream::SetSize(int64_t aNewSize) {
  if (FInMemory && !FDisableTempFiles && aNewSize > FMemoryLimit) MoveToFile();
  Current().SetSize(aNewSize);
}
