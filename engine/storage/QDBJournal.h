// QDBJournal: the rollback journal that makes a commit atomic.
//
// Before a commit touches the database file, the original bytes of every
// region it will overwrite (the database header and each existing page it
// rewrites) are written to a journal file beside the database
// (<database file>-journal) and synced. After the commit's pages and header
// are written and the database file is synced, the journal is voided (its
// header zeroed, its space kept for the next commit). A
// journal found complete at open belongs to a commit that may have stopped
// half-way: writing its images back restores the last committed state
// exactly. The database file format is not changed by any of this.
//
// Journal file layout (little-endian):
//   0   8  magic "QDBJRNL1"
//   8   4  page size of the database
//   12  4  number of images
//   16  8  base offset of the database in its file
//   24  8  size of the database file when the commit began
//   32  8  salt (random per commit; mixes into every checksum)
//   40  8  checksum of the image area
//   48  8  checksum of bytes 0..47
//   64     images: offset (8), length (4), zero (4), bytes (length); an
//          image covers one region or a run of adjacent pages
// The header is written after the images and everything is synced before
// the database is touched, so a journal whose checksums hold is complete.
//
// Memory: a commit's images are kept in memory only up to MemoryLimit bytes;
// past it those collected so far go to the journal file at once (behind a
// zeroed header, so the file is not a complete journal until WriteAndSync
// writes the header), and they are read back from there when the commit is
// undone. A commit rewriting any number of pages thus needs a fixed amount
// of memory, and so does the recovery of one (ReplayHot). The images hold the bytes as the database file stores them
// (encrypted pages stay encrypted).
//
// Thread safety: requires external synchronisation (used by the disk page
// manager under the header lock).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QDBDatabaseFile.h"
#include "QDBMemory.h"

struct TQDBJournalImage {
  uint64_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

// An image inside a journal buffer.
struct TQDBJournalSpan {
  uint64_t Offset = 0;
  const uint8_t* Bytes = nullptr;
  size_t Count = 0;
};

class TQDBRollbackJournal {
public:
  static constexpr size_t kHeaderSize = 64;

  explicit TQDBRollbackJournal(std::string aDatabaseFileName);
  ~TQDBRollbackJournal();

  static std::string JournalFileName(const std::string& aDatabaseFileName);
  const std::string& FileName() const { return FFileName; }

  // Starts collecting the images of a new commit.
  void Begin(uint32_t aPageSize, uint64_t aBaseOffset, uint64_t aFileSize);
  void AddImage(uint64_t aOffset, const uint8_t* aBytes, size_t aCount);
  // Room for an image of aCount bytes, to be filled by the caller before
  // the next call (the journal reads the originals straight into it).
  uint8_t* AddImage(uint64_t aOffset, size_t aCount);
  // Visits the images collected since Begin, in the order they were added
  // (those already in the journal file are read back from it; 10130 when
  // that fails). A span is valid during its call only.
  using TImageVisitor = std::function<void(const TQDBJournalSpan&)>;
  void ForEachImage(const TImageVisitor& aVisit);
  bool Empty() const { return FCount == 0; }
  // Bytes of images kept in memory before they go to the file (at least
  // one image is always held).
  void SetMemoryLimit(size_t aBytes) { FMemoryLimit = std::max<size_t>(aBytes, 1); }
  size_t MemoryLimit() const { return FMemoryLimit; }
  // The memory the journal holds for images now (its buffer's capacity).
  size_t MemoryInUse() const { return FCapacity; }
  static constexpr size_t kDefaultMemoryLimit = size_t(2) << 20;
  // Writes the collected images and syncs the journal (creating the
  // journal file durably first when needed). Raises on failure.
  void WriteAndSync();
  // Voids the journal by zeroing its header (its space is kept for the next
  // commit); made durable now (aSync) or by the next SyncIfPending.
  void Invalidate(bool aSync);
  bool SyncPending() const { return FSyncPending; }
  void SyncIfPending();
  void Close();
  // Removes the journal file unless it holds a complete journal.
  void DeleteIfNotHot(uint64_t aBaseOffset);

  // Reads the journal on disk; true when it is complete and belongs to a
  // database at this base offset. A missing, empty or torn journal gives false.
  static bool ReadHot(const std::string& aJournalFileName, uint64_t aBaseOffset,
                      std::vector<TQDBJournalImage>& aImages);
  // As ReadHot, but hands each image to aVisit (when not null) instead of
  // keeping them, so that a journal of any length is played back in fixed
  // memory; raises 10130 when the journal stops being readable after its
  // checksums held.
  static bool ReplayHot(const std::string& aJournalFileName, uint64_t aBaseOffset, const TImageVisitor* aVisit);
  // Empties the journal file on disk (after a recovery) and syncs it.
  static void Clear(const std::string& aJournalFileName);

private:
  void EnsureOpen();
  // Writes the images held in memory to the file after those written
  // before (the first time with the zeroed header in front).
  void FlushImages();

  std::string FDatabaseFileName;
  std::string FFileName;
  std::unique_ptr<TQDBDatabaseFile> FFile;
  // Room for aCount more bytes at the end of the buffer (not initialised).
  uint8_t* Grow(size_t aCount);

  // Header room, then the images not yet in the file.
  TQDBMemPtr FBuffer;
  size_t FSize = 0;
  size_t FCapacity = 0;
  uint32_t FCount = 0;
  uint32_t FPageSize = 0;
  uint64_t FBaseOffset = 0;
  uint64_t FFileSize = 0;
  bool FSyncPending = false;
  size_t FMemoryLimit = kDefaultMemoryLimit;
  // Bytes of the image area already in the file, and the checksum of them.
  uint64_t FWritten = 0;
  std::unique_ptr<class TQDBChecksum64Stream> FAreaSum;
  uint64_t FSalt = 0;
  // Image bytes read back from the file by ForEachImage.
  std::vector<uint8_t> FReadBack;
};

// QDBChecksum64 over data that arrives in pieces: Update with the pieces in
// order, then Final gives what QDBChecksum64 gives over their concatenation.
class TQDBChecksum64Stream {
public:
  explicit TQDBChecksum64Stream(uint64_t aSeed);
  void Update(const uint8_t* aData, size_t aCount);
  uint64_t Final() const;

private:
  uint64_t FLanes[4];
  uint8_t FPending[32];
  size_t FPendingCount = 0;
  uint64_t FTotal = 0;
};

// A 64-bit checksum of a byte range, seeded (used by the journal).
uint64_t QDBChecksum64(const uint8_t* aData, size_t aCount, uint64_t aSeed);
