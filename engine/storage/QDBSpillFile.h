// QDBSpillFile: where the dirty pages of a transaction larger than the page
// cache wait for their commit.
//
// A spill file is a private temporary file (mode 0600, exclusive create,
// unlinked at once) of page-sized slots. The page cache writes unpinned
// dirty pages into slots when a session holds more of them than it may keep
// in memory, reads a page back when it is used again, and its owner's
// commit copies the slots into the database file. Nothing else can open the
// file, so no other session or process ever reads a page that was not
// committed, and nothing is left on disk whatever ends the process. A page
// of an encrypted database is stored in a slot as the database file would
// store it (the owner seals it before it is written).
//
// What callers may rely on:
// - TakeSlots hands out free slots, lowest first, so that pages spilled
//   together lie side by side and go out (and come back) in few calls.
// - A failed write or read raises (10125 / 10130) and changes no slot's
//   ownership; a failed creation raises 10104.
// - Clear forgets every slot and gives the file's space back.
//
// Thread safety: requires external synchronisation (the page cache's owner
// serialises every call).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TQDBTempFile;

class TQDBSpillFile {
public:
  explicit TQDBSpillFile(uint32_t aPageSize);
  ~TQDBSpillFile();
  TQDBSpillFile(const TQDBSpillFile&) = delete;
  TQDBSpillFile& operator=(const TQDBSpillFile&) = delete;

  uint32_t PageSize() const { return FPageSize; }
  // aCount free slots in ascending order, appended to aSlots.
  void TakeSlots(size_t aCount, std::vector<int32_t>& aSlots);
  void ReleaseSlot(int32_t aSlot);
  // Page images into slots (ascending); slots that follow each other are
  // written with one call. The file is created on the first write.
  void Write(const int32_t* aSlots, const uint8_t* const* aPages, size_t aCount);
  // aCount consecutive slots from aSlot into aBuffer.
  void Read(int32_t aSlot, int32_t aCount, uint8_t* aBuffer);
  // Slots handed out and not released.
  int64_t SlotsInUse() const { return FEnd - int64_t(FFree.size()); }
  // Releases every slot and truncates the file.
  void Clear();

private:
  uint32_t FPageSize;
  std::unique_ptr<TQDBTempFile> FFile;
  // Slots below FEnd not in use, kept sorted descending so the lowest is
  // taken from the back.
  std::vector<int32_t> FFree;
  bool FFreeSorted = true;
  int32_t FEnd = 0;
};
