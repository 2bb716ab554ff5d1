/*
 * Keeps page images in numbered, page-sized slots of a temporary file. TakeSlots gives out slot
 * numbers, Write and Read turn a number into the file offset number * FPageSize, and ReleaseSlot
 * puts the number on a free list for reuse. FEnd is one past the highest slot handed out since the
 * last Clear, and every slot below it is either free or in use.
 */
#include "QDBSpillFile.h"

#include <algorithm>
#include <functional>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

TQDBSpillFile::TQDBSpillFile(uint32_t aPageSize) : FPageSize(aPageSize) {}

TQDBSpillFile::~TQDBSpillFile() = default;

// Reuses free slots before it extends the file. With slots 7 and 3 free and FEnd at 9, a request
// for three appends 3, 7 and 9 and leaves FEnd at 10.
void TQDBSpillFile::TakeSlots(size_t aCount, std::vector<int32_t>& aSlots) {
  if (!FFreeSorted) {
    std::sort(FFree.begin(), FFree.end(), std::greater<int32_t>());
    FFreeSorted = true;
  }
  const size_t first = aSlots.size();
  while (aCount > 0 && !FFree.empty()) {
    aSlots.push_back(FFree.back());
    FFree.pop_back();
    --aCount;
  }
  for (; aCount > 0; --aCount) aSlots.push_back(FEnd++);
  std::sort(aSlots.begin() + std::ptrdiff_t(first), aSlots.end());
}

// Release a slot once only, since the list would otherwise hand the same number out twice. Numbers
// outside 0 to FEnd - 1 are ignored, which covers releases that arrive after Clear has reset FEnd
// to 0.
void TQDBSpillFile::ReleaseSlot(int32_t aSlot) {
  if (aSlot < 0 || aSlot >= FEnd) return;
  // The list stays descending as long as each new slot is no higher than the last one; otherwise
  // the sort is put off until TakeSlots needs it.
  if (!FFree.empty() && aSlot > FFree.back()) FFreeSorted = false;
  FFree.push_back(aSlot);
}

void TQDBSpillFile::Write(const int32_t* aSlots, const uint8_t* const* aPages, size_t aCount) {
  if (!FFile) FFile = std::make_unique<TQDBTempFile>(10104, "qdbspill", /*UnlinkNow=*/true);
  TQDBFileSystem& fs = QDBFileSystem();
  std::vector<TQDBWriteSlice> slices;
  for (size_t i = 0; i < aCount;) {
    // Slots 4, 5, 6, 9 become two calls, three pages at slot 4 and one at slot 9. When a later run
    // fails, the earlier runs are already in the file.
    size_t run = 1;
    while (i + run < aCount && aSlots[i + run] == aSlots[i] + int32_t(run)) ++run;
    slices.clear();
    for (size_t k = 0; k < run; ++k) slices.push_back({aPages[i + k], FPageSize});
    if (fs.WriteAtV(FFile->Handle(), slices.data(), slices.size(), uint64_t(aSlots[i]) * FPageSize) != 0)
      QDBRaise(10125, SQDBErrorWritingToStream);
    i += run;
  }
}

void TQDBSpillFile::Read(int32_t aSlot, int32_t aCount, uint8_t* aBuffer) {
  const uint64_t offset = uint64_t(aSlot) * FPageSize;
  const size_t bytes = size_t(aCount) * FPageSize;
  size_t done = 0;
  // The null test must come first because the read uses the handle. The sum is formed in 64 bits
  // so that a large slot and count cannot overflow, and a short read counts as a failure.
  if (!FFile || aSlot < 0 || aCount < 1 || int64_t(aSlot) + aCount > FEnd ||
      QDBFileSystem().ReadAt(FFile->Handle(), aBuffer, bytes, offset, done) != 0 || done != bytes)
    QDBRaise(10130, SQDBCannotReadFromStream, {int64_t(offset), int64_t(uint64_t(FEnd) * FPageSize), int64_t(bytes),
                                               int64_t(done)});
}

void TQDBSpillFile::Clear() {
  // FFile is kept, so the next Write reuses the same temporary file and starts again from slot 0.
  FFree.clear();
  FFreeSorted = true;
  FEnd = 0;
  // Only the space is given back; a failure leaves a longer file, which
  // holds nothing anyone reads.
  if (FFile) QDBFileSystem().SetSize(FFile->Handle(), 0);
}
