// QDBDiskPageManager: the page cache bound to a database file.
//
// File layout, all offsets relative to the base offset B at which the
// database header was found (0 unless the database follows other data):
//   B+0    76  TQDBDBHeader
//   B+76  280  TQDBCryptoHeader
//   B+356  20  TQDBLockedBytes (lock targets for other processes)
//   B+376   4  last object identifier
//   B+380      pages 0, 1, 2, ... of PageSize bytes each
// The positions of an open file are computed from the stored sizes.
//
// What callers may rely on:
// - Commits are atomic under a crash: ApplyChanges journals the original
//   images of everything it overwrites (see QDBJournal) before touching the
//   file, and the next open after a crash at any point sees exactly the
//   last fully committed state.
// - Single-user and writable, the free-space map is part of that state
//   (see QDBFreeSpace): a commit writes the map pages and header counters
//   its session changed with its pages, pages it removed are free from that
//   commit on, and pages of a transaction that never committed (crashed or
//   rolled back) are free; a crash leaks nothing. The header lock is held
//   from a transaction's first allocation until no session holds an
//   uncommitted page, so allocating costs no system call.
// - Multi-user, pages a session removed are released in the map only after
//   the commit that stopped referencing them is durable, and allocations are
//   written through at once: a crash may leak pages but never frees a
//   referenced one.
// - A freed page gets the free page header (signature "QDB1", type 1, no
//   owner, no next page, State 0x7FFFFFFF) in the commit that frees it (in
//   multi-user mode right after it); its data bytes are left as they were,
//   so an encrypted page still passes its checksum, but nothing that looks
//   at page type and owner takes it for a page of a live structure.
// - A commit that fails part-way releases the header lock and undoes what
//   it wrote (or, when even that fails, leaves the journal for the next
//   open and refuses further work on the file until it is recovered).
//   An error raised after the commit point (while releasing removed pages)
//   leaves the commit in place.
// - ApplyChanges always syncs the journal before the file and the file
//   before the journal is emptied; only the sync of the emptied journal waits
//   for FlushBuffers (or the next change of the file). A commit without
//   FlushBuffers may thus be lost to a power cut, but never half-applied.
// - Header values read from a file are range-checked before use: a damaged
//   or hostile file fails with 20237 or 10470 and nothing is written to it.
// - A commit keeps at most JournalMemoryLimit bytes of original images in
//   memory whatever the number of pages it rewrites: the rest wait in the
//   journal file, from which a failed commit is undone.
// - A transaction larger than the page cache keeps only DirtyPageLimit
//   dirty pages in memory: the rest wait in a private spill file (see
//   QDBPage), stored as this file would store them (encrypted on an
//   encrypted file), and the commit journals and writes them with the
//   others. The database file is never written before the commit, so
//   neither another handle nor another process can read an uncommitted
//   page, and a rollback leaves the file untouched.
// - Encryption is a hook: an object implementing TQDBPageEncryption, owned
//   by the manager and null for plain files, encrypts and decrypts page
//   data in place around the file I/O. System pages and pages with
//   encryption disabled are always stored plain.
//
// Thread safety: requires external synchronisation (the database data
// object's critical section serialises every call). Between processes the
// byte locks of the locked-bytes area guard the header and the map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QDBDatabaseFile.h"
#include "QDBFreeSpace.h"
#include "QDBJournal.h"
#include "QDBPage.h"

// The database header (76 bytes at B).
struct TQDBDBHeader {
  static constexpr size_t kSize = 76;
  static constexpr double kVersion = 6.05;
  char Signature[16] = {'Q', 'D', 'B', 'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E', 'F', 'I', 'L', 'E', '1'};
  int16_t HeaderSize = int16_t(kSize);
  double Version = kVersion;
  uint16_t PageSize = 0;
  uint16_t PageCountInExtent = 0;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t State = 0;
  // 2 = no commit in progress; 1 = a commit is writing pages.
  uint8_t WriteChangesState = 2;
  uint8_t Encrypted = 0;
  uint8_t Reserved[32] = {};

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
};
static_assert(TQDBDBHeader::kSize == 16 + 2 + 8 + 2 + 2 + 4 + 4 + 4 + 1 + 1 + 32);

// The crypto header (280 bytes after the database header).
struct TQDBCryptoHeader {
  static constexpr size_t kSize = 280;
  int16_t CryptoHeaderSize = int16_t(kSize);
  uint8_t CryptoAlgorithm = 0;
  uint8_t CryptoMode = 0;
  uint8_t ControlBlock[256] = {};
  uint32_t ControlBlockCRC = 0;
  uint8_t Reserverd[16] = {};

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
};
static_assert(TQDBCryptoHeader::kSize == 2 + 1 + 1 + 256 + 4 + 16);

// The locked-bytes area (20 bytes after the crypto header).
struct TQDBLockedBytes {
  static constexpr size_t kSize = 20;
  int16_t LockedByteSize = int16_t(kSize);
  uint8_t FSMByte = 0;
  uint8_t TablesByte = 0;
  uint8_t DBHeaderByte = 0;
  uint8_t Reserved[15] = {};

  void Encode(uint8_t* aBuffer) const;
  void Decode(const uint8_t* aBuffer);
};
static_assert(TQDBLockedBytes::kSize == 2 + 1 + 1 + 1 + 15);

// Page encryption as the disk page manager needs it. An implementation
// holds the password and cipher; the manager owns it.
class TQDBPageEncryption {
public:
  virtual ~TQDBPageEncryption() = default;
  // The algorithm ordinal stored in the crypto header and in Cipherype.
  virtual uint8_t CryptoAlgorithm() const = 0;
  // Fills the crypto header of a new file: algorithm, random control
  // block, its CRC, then the block encrypted.
  virtual void InitCryptoHeader(TQDBCryptoHeader& aHeader) = 0;
  // True when the password opens a file with this crypto header (the
  // implementation takes the file's algorithm from the header).
  virtual bool CheckCryptoHeader(const TQDBCryptoHeader& aHeader) = 0;
  // Encrypts the data bytes of a whole page buffer in place, storing the
  // algorithm in Cipherype and the plaintext CRC-32 in CRC32.
  virtual void EncryptPage(uint8_t* aPage, size_t aPageSize, int32_t aPageNo) = 0;
  // EncryptPage on several pages (copies the manager drops when this
  // raises); an implementation may code them side by side.
  virtual void EncryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize, const int32_t* aPageNos) {
    for (size_t i = 0; i < aCount; ++i) EncryptPage(aPages[i], aPageSize, aPageNos[i]);
  }
  // Decrypts in place with the page's own Cipherype; false when the CRC of
  // the result does not match.
  virtual bool DecryptPage(uint8_t* aPage, size_t aPageSize, int32_t aPageNo) = 0;
  // DecryptPage on several pages, each page's result in aOk; an
  // implementation may decrypt them on several threads.
  virtual void DecryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize, const int32_t* aPageNos,
                            bool* aOk) {
    for (size_t i = 0; i < aCount; ++i) aOk[i] = DecryptPage(aPages[i], aPageSize, aPageNos[i]);
  }
};

// Divisibility by a divisor fixed in advance, with one multiplication
// instead of a division: n is a multiple of d exactly when n * M wraps to
// at most M - 1, M being 2^64 / d rounded up (for n and d below 2^32).
// Divisors from 2^32 on divide no positive 32-bit number.
class TQDBDivisorTest {
public:
  explicit TQDBDivisorTest(int64_t aDivisor = 1)
      : FBig(aDivisor >= (int64_t(1) << 32)), FM(FBig || aDivisor < 1 ? 0 : ~uint64_t(0) / uint64_t(aDivisor) + 1) {}
  // For 0 <= n < 2^32.
  bool Divides(uint32_t n) const { return FBig ? n == 0 : uint64_t(n) * FM <= FM - 1; }

private:
  bool FBig;
  uint64_t FM;
};

// Per-session table states of the multi-user page cache.
struct TQDBDTPCTableInfo {
  int32_t TableID = 0;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = 0;
};

struct TQDBDTPCSessionInfo {
  int32_t SessionID = 0;
  std::vector<TQDBDTPCTableInfo> Tables;
  TQDBDTPCTableInfo* Find(int32_t aTableID);
};

// In multi-user mode a cached page is reused by a session only while the
// table state recorded on it for that session equals the session's current
// state of the page's table; single-user mode never consults this.
class TQDBDiskTablePagesCacheManager {
public:
  TQDBDTPCSessionInfo& Session(int32_t aSessionID);
  // The table's entry for the session, created on first use.
  TQDBDTPCTableInfo& Table(int32_t aSessionID, int32_t aTableID);
  // The session's state of the table, or -1 when the session does not work with it.
  int32_t TableState(int32_t aSessionID, int32_t aTableID);
  void SetTableState(int32_t aSessionID, int32_t aTableID, int32_t aState);
  void RemoveSession(int32_t aSessionID);

private:
  std::vector<TQDBDTPCSessionInfo> FSessions;
};

class TQDBDiskPageManager : public TQDBPageManager {
public:
  static constexpr uint16_t kDefaultPageSize = 4096;
  static constexpr uint16_t kDefaultExtentPageCount = 8;
  // Smallest page that can hold the page header and the engine's structures.
  static constexpr uint16_t kMinPageSize = 256;

  TQDBDiskPageManager();
  ~TQDBDiskPageManager() override;

  int32_t GetPageCount() override;
  bool IsPageTableStateCurrent(int32_t aSessionID, TQDBPage* aPage) override;
  void UpdatePageTableState(int32_t aSessionID, TQDBPage* aPage) override;
  void InternalAddPage(TQDBPage* aPage) override;
  void InternalRemovePage(int32_t aPageNo) override;
  void InternalReleaseAddedPages(const std::vector<int32_t>& aPageNos) override;
  bool InternalReadPage(TQDBPage* aPage) override;
  // Up to kReadAheadPages pages (and an eighth of the cache at most) from
  // aPageNo on, in one read; those of the wanted type and owner that pass
  // their checks join the cache.
  void InternalReadAhead(int32_t aSessionID, int32_t aPageNo, uint16_t aPageType, int32_t aObjectID) override;
  static constexpr int32_t kReadAheadPages = 32;
  void InternalWritePage(TQDBPage* aPage) override;
  void RemovePage(int32_t aSessionID, int32_t aPageNo) override;
  TQDBPage* GetPage(int32_t aSessionID, int32_t aPageNo, int32_t aPageType = QDB_ANY_PAGE_TYPE,
                    bool aSynchronizeAllowed = false) override;
  void ApplyChanges(int32_t aSessionID) override;
  void SynchronizePage(int32_t aSessionID, TQDBPage* aPage) override;
  // Multi-user: looks whether another handle committed since this one last
  // looked (the header's commit counter). When one did, every cached page
  // is read again at its next use, and the header's counters are the
  // file's. A commit found in flight or cut short by the
  // death of its process is waited for or undone first (under the header
  // lock), so no page of a half-applied commit is ever read. Does nothing
  // in single-user mode. Callers hold the table locks that keep the pages
  // they are about to read from changing under them.
  void SynchronizeWithFile();
  // Counts the other handles' commits this one has noticed (multi-user):
  // what was read from the file before it last moved is outdated when it
  // differs from the count at that read.
  int32_t SyncEpoch() const { return FSyncEpoch; }

  // Creates a new file (replacing one of that name). aEncryption null = no password.
  void CreateAndOpenDatabase(const std::string& aDatabaseFileName, std::unique_ptr<TQDBPageEncryption> aEncryption,
                             uint16_t aPageSize = kDefaultPageSize,
                             uint16_t aExtentPageCount = kDefaultExtentPageCount);
  // Opens an existing file; rolls back a commit a crash interrupted.
  // aEncryption is used only when the file is encrypted (30445 when it is
  // null or does not open the file).
  void OpenDatabase(const std::string& aDatabaseFileName, std::unique_ptr<TQDBPageEncryption> aEncryption,
                    bool& aReadOnly, bool& aRepairNeeded, bool aExclusive, bool& aMultiUser);
  void CloseDatabase();
  // Makes everything written so far durable (the file and the journal's
  // emptying).
  void FlushBuffers();

  void ReadDBHeader();
  void WriteDBHeader();
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();

  // aCount consecutive pages from aFirstPageNo read in one go from the file
  // into aBuffer (aCount * PageSize bytes), decrypted as InternalReadPage
  // decrypts them (30446 on a CRC mismatch); false when a page lies beyond
  // the file or the read fails. Bypasses the page cache: a caller takes the
  // pages its session changed from the cache.
  bool ReadPageRun(int32_t aFirstPageNo, int32_t aCount, uint8_t* aBuffer);
  // ReadPageRun without a copy for a plain file: one scattered read puts
  // the pages' headers one after another into aHeaders (aCount *
  // PageHeaderSize bytes) and their data bytes one after another into aData
  // (the first aDataBytes of them; aDataBytes at most aCount *
  // PageDataSize). False also when the file is encrypted or a commit is
  // writing it: the caller then uses ReadPageRun.
  bool ReadPlainPageRun(int32_t aFirstPageNo, int32_t aCount, uint8_t* aHeaders, uint8_t* aData, size_t aDataBytes);
  // Raw part of a page on disk, bypassing cache and encryption.
  void ReadPageRegion(void* aBuffer, int32_t aPageNo, uint16_t aOffset, uint16_t aCount);
  void WritePageRegion(const void* aBuffer, int32_t aPageNo, uint16_t aOffset, uint16_t aCount);
  void WriteEmptyPage(int32_t aPageNo);
  int32_t InternalReadPageState(int32_t aPageNo);
  void InternalWritePageState(int32_t aPageNo, int32_t aPageState);

  void ExtendFile(int32_t aPageCount);
  void TruncateFile(int32_t aPageCount);
  void TruncateDatabase();

  int32_t GetNextObjectID(int32_t aTryCount = 5, int32_t aDelayMS = 100);
  void InitObjectID(int32_t aTryCount = 5, int32_t aDelayMS = 100);

  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockTables();
  bool UnlockTables();
  bool LockDBHeader();
  bool UnlockDBHeader();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockPageByte(int32_t aPageNo, uint16_t aOffset);
  bool UnlockPageByte(int32_t aPageNo, uint16_t aOffset);
  bool IsPageByteLocked(int32_t aPageNo, uint16_t aOffset);
  bool IsPageRegionLocked(int32_t aPageNo, uint16_t aOffset, uint16_t aCount);

  // True for the free-space map's own pages (as the map says, with the
  // divisions done ahead: this runs on every page fetch).
  bool IsSystemPage(int32_t aPageNo) const {
    if (!FDatabaseFreeSpaceManager || aPageNo < 0) return false;
    const uint32_t n = uint32_t(aPageNo);
    return FPFSDivisor.Divides(n) || FEAMDivisor.Divides(n) ||
           (n > 0 && FPFSDivisor.Divides(n - 1) && FEAMDivisor.Divides(n - 1));
  }

  // The file offset of a page; 10471 for -1.
  uint64_t PageOffset(int32_t aPageNo) const;

  TQDBDatabaseFile* DatabaseFile() const { return FDatabaseFile.get(); }
  const TQDBDBHeader& DBHeader() const { return FDBHeader; }
  const TQDBCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  const TQDBLockedBytes& LockedBytes() const { return FLockedBytes; }
  TQDBPageEncryption* Encryption() const { return FEncryption.get(); }
  bool IsOpened() const { return FDatabaseFile->IsOpened(); }
  bool ReadOnly() const { return FReadOnly; }
  uint64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  uint64_t OffsetToCryptoHeader() const { return FOffsetToCryptoHeader; }
  uint64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  uint64_t OffsetToLastObjectID() const { return FOffsetToLastObjectID; }
  uint64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  TQDBDatabaseFreeSpaceManager* FreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
  TQDBDiskTablePagesCacheManager* TablePagesCacheManager() const { return FTablePagesCacheManager.get(); }
  bool Exclusive() const { return FExclusive; }
  bool Encrypted() const { return FDBHeader.Encrypted != 0; }
  // True when the header says a commit was interrupted (or the file is old)
  // and no journal could undo it.
  bool RepairNeeded() const { return FRepairNeeded; }
  // True when the open played back a commit a crash interrupted: a
  // transaction was lost, and in multi-user mode pages it allocated or a
  // commit freed may have leaked.
  bool RecoveredFromJournal() const { return FRecoveredFromJournal; }
  // The bytes of original images a commit keeps in memory; past them they
  // wait in the journal file (see QDBJournal). For tests and tuning.
  void SetJournalMemoryLimit(size_t aBytes);
  size_t JournalMemoryInUse() const { return FJournal ? FJournal->MemoryInUse() : 0; }
  // True when an earlier failure left changes on disk that could not be
  // undone yet; every further operation first retries the undo.
  bool NeedsRecovery() const { return FNeedsRecovery; }

private:
  friend class TQDBDatabaseFreeSpaceManager;

  void ResetOffsets();
  void InitHeaders();
  // Range checks of a header read from a file (20237).
  void CheckHeaderValues(uint64_t aFileSize);
  void InitSystemPageTest();
  bool CheckFileWritable(const std::string& aFileName, bool aMultiUser);
  // Every write to the database file goes through these two, so that an
  // emptied journal is durable before the file changes outside a commit.
  void FileWrite(const void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode);
  bool FileTryWrite(const void* aBuffer, size_t aCount, uint64_t aPosition);
  void FileSetSize(uint64_t aSize);
  void BeforeFileChange();
  // Reads through the images of a journal that could not be replayed
  // (a read-only open after a crash).
  bool FileTryRead(void* aBuffer, size_t aCount, uint64_t aPosition);
  void FileRead(void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode);
  void ApplyOverlay(void* aBuffer, size_t aCount, uint64_t aPosition) const;
  // Writes a hot journal's images back and empties it (header lock held).
  void RecoverFromJournal();
  void Replay(const std::function<void(const TQDBRollbackJournal::TImageVisitor&)>& aForEach);
  // Undoes this handle's commit from its journal's images.
  void ReplayOwnJournal();
  void EnsureRecovered();
  // Journals and writes the session's pages, the free-space map pages the
  // commit changed and the wiped headers of the pages it frees (aFreed,
  // sorted), with the header, as one atomic step. aAdded: the session's
  // added pages sorted, when the caller has them (else sorted here).
  void CommitPages(TQDBSessionPageInfo& aInfo, const std::vector<int32_t>& aFreed,
                   const std::vector<int32_t>* aAdded = nullptr);
  // A transactional commit: the free-space map changes go with the pages.
  void CommitTransactional(TQDBSessionPageInfo& aInfo);
  // The header of a freed page as it is written: the free page type, no
  // owner, no chain (the rest of the page is left as it was, so an
  // encrypted page still passes its checksum).
  static void WipePageHeader(uint8_t* aHeader);

  // Advances the page's state; answers the bytes to write: the page's own
  // buffer, or, where the page is stored encrypted, aScratch (a page-sized
  // buffer) holding the encrypted copy.
  // Counts a write of the page in its state; true when it is stored
  // encrypted (from a copy).
  bool BeginPageWrite(TQDBPage* aPage);
  const uint8_t* PrepareWrite(TQDBPage* aPage, uint8_t* aScratch);
  // Writes the session's dirty pages (aPageNos: in memory or spilled,
  // ascending), each run of adjacent ones with one call.
  void WriteDirtyPageRuns(TQDBSessionPageInfo& aInfo, const std::vector<int32_t>& aPageNos);
  // Spilled pages are stored sealed: their state counted as written and,
  // on an encrypted file, encrypted as the file stores them, so that the
  // commit writes their slots as they are.
  void SealSpilledPages(TQDBPage* const* aPages, uint8_t* const* aCopies, size_t aCount) override;
  bool UnsealSpilledPage(uint8_t* aBuffer, int32_t aPageNo, bool aEncryptionEnabled) override;
  // A write refused up front on a file opened read-only (10469).
  [[noreturn]] void RaiseReadOnly();

  std::unique_ptr<TQDBDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  // Encrypted copies of the pages being written.
  std::vector<uint8_t> FWriteScratch;
  TQDBDivisorTest FPFSDivisor;
  TQDBDivisorTest FEAMDivisor;
  std::unique_ptr<TQDBDatabaseFile> FDatabaseFile;
  TQDBDBHeader FDBHeader;
  TQDBCryptoHeader FCryptoHeader;
  std::unique_ptr<TQDBPageEncryption> FEncryption;
  TQDBLockedBytes FLockedBytes;
  int32_t FLockDBHeaderCount = 0;
  // Counts the times the header lock was taken afresh (not re-entered): the
  // free-space manager keeps map pages only while this stays the same.
  uint64_t FDBHeaderLockEpoch = 0;
  bool FExclusive = false;
  std::unique_ptr<TQDBDiskTablePagesCacheManager> FTablePagesCacheManager;
  // Multi-user: the header's commit counter as this handle last saw it,
  // and the number of times it found it moved by another handle; a cached
  // page stamped with an older count is checked before it is used again.
  int32_t FSeenFileState = 0;
  int32_t FSyncEpoch = 0;
  uint64_t FOffsetToDBHeader = 0;
  uint64_t FOffsetToCryptoHeader = 0;
  uint64_t FOffsetToLockedBytes = 0;
  uint64_t FOffsetToLastObjectID = 0;
  uint64_t FOffsetToFirstPage = 0;

  bool FReadOnly = false;
  bool FRepairNeeded = false;
  bool FRecoveredFromJournal = false;
  std::unique_ptr<TQDBRollbackJournal> FJournal;
  size_t FJournalMemoryLimit = TQDBRollbackJournal::kDefaultMemoryLimit;
  bool FInCommit = false;
  // The journal of a durable commit could not be emptied: nothing may
  // change the file before it is.
  bool FJournalMustClear = false;
  bool FNeedsRecovery = false;
  std::map<uint64_t, std::vector<uint8_t>> FOverlay;
};
