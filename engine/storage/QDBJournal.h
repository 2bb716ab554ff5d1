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
// Thread safety: requires external synchronisation (used by the disk page
// manager under the header lock).
#pragma once

#include <cstdint>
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
  // The images collected since Begin.
  std::vector<TQDBJournalSpan> Spans() const;
  bool Empty() const { return FCount == 0; }
  size_t Size() const { return FSize; }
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
  static std::vector<TQDBJournalSpan> SpansOf(const std::vector<TQDBJournalImage>& aImages);
  // Empties the journal file on disk (after a recovery) and syncs it.
  static void Clear(const std::string& aJournalFileName);

private:
  void EnsureOpen();

  std::string FDatabaseFileName;
  std::string FFileName;
  std::unique_ptr<TQDBDatabaseFile> FFile;
  // Room for aCount more bytes at the end of the buffer (not initialised).
  uint8_t* Grow(size_t aCount);

  // The journal file's bytes as they will be written: header, then images.
  TQDBMemPtr FBuffer;
  size_t FSize = 0;
  size_t FCapacity = 0;
  uint32_t FCount = 0;
  uint32_t FPageSize = 0;
  uint64_t FBaseOffset = 0;
  uint64_t FFileSize = 0;
  bool FSyncPending = false;
};

// A 64-bit checksum of a byte range, seeded (used by the journal).
uint64_t QDBChecksum64(const uint8_t* aData, size_t aCount, uint64_t aSeed);
