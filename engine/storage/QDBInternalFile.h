// QDBInternalFile: the engine's internal files, byte streams kept in chains
// of pages of one page type (linked by NextPageNo, -1 after the last).
//
// The first page's data starts with the 10-byte TQDBInternalFileHeader; the
// file's bytes follow it and continue at data offset 0 of every later page.
// - TQDBInternalDBTransactedAccessFile goes through the page cache: its
//   pages are pinned for a session and its changes become durable at that
//   session's commit. Its bytes may be stored compressed.
// - TQDBInternalDBDirectAccessFile is read and written straight on disk,
//   in plain text, and serves as a lock area: each of its bytes can be
//   locked between processes (and between sessions of one process, which
//   share one file handle).
//
// What callers may rely on:
// - Every page number read from a chain is checked before it is followed:
//   it lies in the file, is not a free-space map page and has not been seen
//   earlier in the chain. A damaged chain raises 20300 (walking to a page of
//   the chain) or 30388 (reading fewer bytes than stored), never a hang.
// - A transacted file that shrinks keeps its chain; growing again reuses the
//   chain's pages before new ones are appended, so no page is orphaned.
// - The chain of a transacted file holds at least ceil((size + 10) / D)
//   pages; readers stop after the stored size.
//
// Thread safety: requires external synchronisation (the database data
// object's critical section).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "QDBCatalogueFormat.h"
#include "QDBCompression.h"

class TQDBPageManager;
class TQDBDiskPageManager;
class TQDBPage;

// The text of 30388. The error catalogue's text for this code has a
// malformed first directive and one argument fewer than its directives, so
// it could never be filled; this one takes the bytes asked for, the stored
// size and the bytes the chain held.
constexpr const char* SQDBCannotReadBytesFromInternalFile =
    "Cannot Read %d bytes from internal file. FileSize=%d. ReadSize=%d";

// Checks chain links before they are followed: range, system pages, cycles.
class TQDBChainWalker {
public:
  explicit TQDBChainWalker(TQDBPageManager* aPageManager);
  // True when aPageNo may be the next page of the chain; records it as seen.
  bool Accept(int32_t aPageNo);

private:
  TQDBPageManager* LPageManager;
  std::unordered_set<int32_t> FSeen;
};

// True when aPageNo lies in the file and is not a free-space map page.
bool QDBIsChainPageNo(TQDBPageManager* aPageManager, int32_t aPageNo);

class TQDBInternalDBTransactedAccessFile {
public:
  TQDBInternalDBTransactedAccessFile(TQDBPageManager* aPageManager, uint16_t aPageTypeID);

  // Adds the first page and writes an empty header; 30383 when open.
  void CreateFile(int32_t aSessionID);
  // Rewrites the empty header on the first page; 20301 when closed.
  void InitFileHeader(int32_t aSessionID);
  // -1 leaves the file as it is.
  void OpenFile(int32_t aStartPageNo);
  void CloseFile() { FStartPageNo = -1; }
  // Removes every page of the chain that starts at aStartPageNo (the file's
  // own chain for -1) at the session's commit and closes the file.
  void DeleteFile(int32_t aSessionID, int32_t aStartPageNo = -1);

  void GetFileSize(int32_t aSessionID, int32_t& aSize, bool aSynchronizeAllowed, bool& aFileWasChanged,
                   TQDBCompressionAlgorithm& aCompressionAlgorithm, int32_t& aDecompressedSize);
  // The logical size.
  int32_t GetSize(int32_t aSessionID);
  // Reads the first aCount logical bytes. 30387 when the file is smaller,
  // 30388 when the chain holds fewer bytes than stored, 20189 when the
  // stored bytes do not decompress.
  void ReadFile(int32_t aSessionID, void* aBuffer, bool aSynchronizeAllowed, int32_t aCount);
  // The whole logical content. Nothing is allocated for a size the file's
  // pages (or, compressed, its decompressed bytes) do not back.
  std::vector<uint8_t> ReadAll(int32_t aSessionID, bool aSynchronizeAllowed = false);
  // Replaces the whole content; 20187 when compression fails.
  void WriteFile(int32_t aSessionID, const void* aBuffer, uint8_t aCompressionMode,
                 TQDBCompressionAlgorithm aAlgorithm, int32_t aCount);
  // Re-reads every cached page of the chain that another process has
  // rewritten since it was read (pages the session changed are kept).
  void SynchronizeChain(int32_t aSessionID);
  // Lock byte 0 of the first page (only a disk page manager has byte locks;
  // on any other storage the calls succeed).
  bool LockFile();
  bool UnlockFile();

  bool IsOpened() const { return FStartPageNo >= 0; }
  int32_t StartPageNo() const { return FStartPageNo; }
  uint16_t PageTypeID() const { return FPageTypeID; }

private:
  void CheckOpened(const char* aOperation) const;
  // ReadFile of aCount bytes into aBuffer, or (aAll) of everything.
  void ReadContent(int32_t aSessionID, bool aSynchronizeAllowed, int32_t aCount, uint8_t* aBuffer,
                   std::vector<uint8_t>* aAll);
  // Pins the chain page that follows aPage; -1 link or a bad link raises
  // 20300 naming aIndex.
  TQDBPage* NextChainPage(int32_t aSessionID, TQDBPage* aPage, TQDBChainWalker& aWalker, int32_t aIndex,
                          bool aSynchronizeAllowed);

  TQDBPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
};

class TQDBInternalDBDirectAccessFile {
public:
  TQDBInternalDBDirectAccessFile(TQDBDiskPageManager* aPageManager, uint16_t aPageTypeID);

  // Adds the pages for aSize bytes in session -2 (left in its dirty list for
  // the next commit) and returns the first page; 20157 when open.
  int32_t CreateFile(int32_t aSize);
  // Reads size and chain from disk; 20155 for a page of another type,
  // 20300 for a damaged chain.
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  // Removes the chain's pages in session -2 and closes the file.
  void DeleteFile(int32_t aStartPageNo = -1);
  int32_t GetSize() const;

  // 20159 when the range does not lie within the file.
  void ReadBuffer(void* aBuffer, int32_t aCount, int32_t aPosition);
  // 20159 beyond the size, 20158 past the end.
  void WriteBuffer(const void* aBuffer, int32_t aCount, int32_t aPosition);

  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t aByteNo);
  bool UnlockByte(int32_t aByteNo);
  bool IsByteLocked(int32_t aByteNo);
  bool IsRegionLocked(int32_t aByteNo, int32_t aByteCount);

  bool IsOpened() const { return FStartPageNo >= 0; }
  int32_t StartPageNo() const { return FStartPageNo; }
  const std::vector<int32_t>& FilePages() const { return FFilePages; }

private:
  void CheckOpened(const char* aOperation) const;
  // Page number and offset within the page of file byte aByteNo.
  void Locate(int32_t aByteNo, int32_t& aPageNo, uint16_t& aOffset) const;
  template <class F>
  bool ForEachPageRange(int32_t aByteNo, int32_t aByteCount, F&& aFunction);

  TQDBDiskPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
  int32_t FFileSize = 0;
  std::vector<int32_t> FFilePages;
};
