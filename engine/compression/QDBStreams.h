// QDBStreams: the engine's byte streams.
//
// TQDBStream is the abstract seekable stream every engine layer passes
// around (BLOB data, internal files, temporary tables). Its variants:
// - TQDBMemoryStream keeps its bytes in one engine memory block; the
//   position never goes past the end (a seek beyond it stops at the end).
// - TQDBFileStream is an operating-system file reached through
//   QDBFileSystem(); it may own a private temporary file, which then goes
//   with the stream.
// - TQDBTemporaryStream starts in memory and moves its contents into a
//   private temporary file (exclusive create, mode 0600, already unlinked
//   from its folder, so nothing is left behind whatever happens) once it
//   would grow past its memory limit of 1048576 bytes.
//
// Read returns the bytes actually read (fewer at the end); Write returns the
// bytes written. Failures of the operating system raise EQDBException with
// the stream error codes (10104, 10105 on open; 10146..10149 on copies).
//
// Thread safety: a stream is used by one caller at a time; callers that
// share one take its Lock()/Unlock() (re-entrant) around their work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "QDBMemory.h"
#include "QDBPlatform.h"

enum TQDBSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TQDBStream {
public:
  static constexpr int64_t kDefaultCopyBlockSize = 102400;

  TQDBStream() = default;
  TQDBStream(const TQDBStream&) = delete;
  TQDBStream& operator=(const TQDBStream&) = delete;
  virtual ~TQDBStream() = default;

  virtual int64_t Read(void* aBuffer, int64_t aCount) = 0;
  virtual int64_t Write(const void* aBuffer, int64_t aCount) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) = 0;
  int32_t Seek(int32_t aOffset, TQDBSeekOrigin aOrigin) { return int32_t(Seek(int64_t(aOffset), aOrigin)); }
  virtual int64_t GetSize();
  virtual void SetSize(int64_t aNewSize) = 0;

  int64_t GetPosition() { return Seek(int64_t(0), soCurrent); }
  void SetPosition(int64_t aPosition) { Seek(aPosition, soBeginning); }

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

  int64_t CopyBlockSize() const { return FCopyBlockSize; }
  void SetCopyBlockSize(int64_t aSize) { FCopyBlockSize = aSize > 0 ? aSize : kDefaultCopyBlockSize; }
  // Called after every block of a copy with the bytes done and the total.
  std::function<void(int64_t aDone, int64_t aTotal)> OnProgress;

  // Writes this stream's whole contents into aDest at aDest's position.
  void SaveToStream(TQDBStream& aDest);
  // Replaces the contents with aSource's whole contents; the position ends at 0.
  void LoadFromStream(TQDBStream& aSource);
  // Replaces the contents with aSource's bytes from its current position on.
  void LoadFromStreamWithPosition(TQDBStream& aSource);
  void LoadFromFile(const std::string& aFileName);
  void SaveToFile(const std::string& aFileName);

protected:
  // Copies aCount bytes from aSource's position to this stream's position,
  // reporting to aProgress (the callback of the stream the caller asked).
  void CopyFrom(TQDBStream& aSource, int64_t aCount, int32_t aReadError, int32_t aWriteError,
                const std::function<void(int64_t, int64_t)>& aProgress);

private:
  std::recursive_mutex FLock;
  int64_t FCopyBlockSize = kDefaultCopyBlockSize;
};

class TQDBMemoryStream : public TQDBStream {
public:
  // Adopts aBuffer (an engine block, whose whole size becomes the stream's
  // size), or, without one, preallocates aDefaultAllocatedSize bytes.
  explicit TQDBMemoryStream(void* aBuffer = nullptr, int64_t aDefaultAllocatedSize = 0);
  ~TQDBMemoryStream() override;

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  using TQDBStream::Seek;
  int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) override;
  int64_t GetSize() override { return FBufferSize; }
  // Growing keeps the bytes and zero-fills the new ones; 0 frees the buffer.
  void SetSize(int64_t aNewSize) override;

  uint8_t* Memory() { return FBuffer; }
  int64_t AllocatedSize() const { return FAllocatedBufferSize; }

private:
  void Reserve(int64_t aSize);

  uint8_t* FBuffer = nullptr;
  int64_t FBufferSize = 0;
  int64_t FAllocatedBufferSize = 0;
  int64_t FPosition = 0;
};

class TQDBFileStream : public TQDBStream {
public:
  // Mode 0xFF00 creates the file (replacing an existing one); otherwise the
  // low bits give the access (0 read, 1 write, 2 read/write) and 0x10,
  // 0x20, 0x40 the share mode (exclusive, deny write, deny none).
  static constexpr uint32_t fmCreate = 0xFF00;
  static constexpr uint32_t fmOpenRead = 0x0000;
  static constexpr uint32_t fmOpenWrite = 0x0001;
  static constexpr uint32_t fmOpenReadWrite = 0x0002;
  static constexpr uint32_t fmShareExclusive = 0x0010;
  static constexpr uint32_t fmShareDenyWrite = 0x0020;
  static constexpr uint32_t fmShareDenyNone = 0x0040;

  // 10104 when the file cannot be created, 10105 when it cannot be opened.
  TQDBFileStream(const std::string& aFileName, uint32_t aMode);
  // Takes over a private temporary file; it is closed and gone with the stream.
  explicit TQDBFileStream(std::unique_ptr<TQDBTempFile> aTempFile);
  ~TQDBFileStream() override;

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  using TQDBStream::Seek;
  int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) override;
  int64_t GetSize() override;
  void SetSize(int64_t aNewSize) override;

  const std::string& FileName() const { return FFileName; }
  uint32_t Mode() const { return FMode; }
  bool IsTemporary() const { return FIsTemporary; }

private:
  TQDBFileHandle FHandle = QDB_INVALID_HANDLE;
  std::string FFileName;
  uint32_t FMode = 0;
  bool FIsTemporary = false;
  std::unique_ptr<TQDBTempFile> FTempFile;
  int64_t FPosition = 0;
};

class TQDBTemporaryStream : public TQDBStream {
public:
  static constexpr int64_t kMemoryLimit = 1048576;

  explicit TQDBTemporaryStream(bool aDisableTempFiles = false, int64_t aMemoryLimit = kMemoryLimit);
  ~TQDBTemporaryStream() override;

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  using TQDBStream::Seek;
  int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) override;
  int64_t GetSize() override;
  void SetSize(int64_t aNewSize) override;

  bool InMemory() const { return FInMemory; }

private:
  // Moves the contents into a new temporary file, keeping the position.
  void MoveToFile();
  TQDBStream& Current();

  int64_t FMemoryLimit;
  std::unique_ptr<TQDBMemoryStream> FMemoryStream;
  std::unique_ptr<TQDBFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles;
};
