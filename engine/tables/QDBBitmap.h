// QDBBitmap: the bit array and the record bitmap that materialise a
// cursor's restricted view (filter, range, DISTINCT).
//
// TQDBBitsArray is a plain array of bits with rank and select: how many set
// bits lie below a bit, and which bit is the n-th set one. Both answer in
// O(log n) through per-block counts (blocks of 512 bits) kept in a Fenwick
// tree beside the bits; setting a bit updates them in O(log n), so a view
// that changes one record at a time never recounts the whole array.
//
// Stream form (SaveToStream / LoadFromStream), little-endian: int64 bit
// count N, then ceil(N / 8) bytes, bit i in bit (i mod 8) of byte (i div 8).
// Loading checks the count against the bytes that remain before it
// allocates, and ignores padding bits of the last byte.
//
// TQDBRecordBitmap is one cursor's bitmap: a bit per physical record
// position (PageNo x records-per-page + PageItemNo) or, when index based,
// per position along the cursor's index. It remembers the table state it
// was built for; the cursor layer rebuilds it whenever that state differs
// from the table's.
//
// Thread safety: requires external synchronisation (the owning table data
// object's lock).
#pragma once

#include <cstdint>
#include <vector>

#include "QDBVariant.h"

class TQDBBitsArray {
public:
  TQDBBitsArray() = default;

  int64_t BitCount() const { return FBitCount; }
  int64_t NonZeroBitCount() const { return FNonZeroBitCount; }

  // Bits below the new size keep their values; new bits are clear.
  void SetSize(int64_t aBitCount);
  // 10394 / 10395 for a bit outside 0 .. BitCount - 1.
  bool GetBit(int64_t aBitNo) const;
  void SetBit(int64_t aBitNo, bool aValue);
  void SetAllBits(bool aValue);

  // The next (aGoForward) or prior set bit after / before aCurBitNo, or,
  // with aRestart, the first / last set bit. aCurBitNo may lie outside the
  // array (-1 before the first bit, BitCount after the last).
  bool Find(bool aRestart, bool aGoForward, int64_t& aFoundBitNo, int64_t aCurBitNo) const;
  // The number of the aPosition-th set bit, from 0; 10428 when there are
  // not that many.
  int64_t GetBitNoByBitPosition(int64_t aPosition) const;
  // How many set bits precede aBitNo (0 .. BitCount; BitCount gives all);
  // 10429 outside.
  int64_t GetBitPositionByBitNo(int64_t aBitNo) const;

  void SaveToStream(TQDBValueStream& aStream) const;
  // 10090 when the stream ends early; the array is unchanged then.
  void LoadFromStream(TQDBValueStream& aStream);

private:
  static constexpr int64_t kBlockBits = 512;
  static constexpr int64_t kWordsPerBlock = kBlockBits / 64;

  void RebuildCounts();
  void AddToBlock(int64_t aBlock, int32_t aDelta);
  int64_t PrefixCount(int64_t aBlockCount) const;

  std::vector<uint64_t> FBits;
  int64_t FBitCount = 0;
  int64_t FNonZeroBitCount = 0;
  // Set bits per block, and the same counts as a Fenwick tree (1-based).
  std::vector<uint16_t> FBlockCounts;
  std::vector<int64_t> FBlockTree;
};

class TQDBRecordBitmap {
public:
  TQDBBitsArray& Bitmap() { return FBitmap; }
  const TQDBBitsArray& Bitmap() const { return FBitmap; }

  bool Active() const { return FActive; }
  bool IndexBased() const { return FIndexBased; }
  int32_t TableState() const { return FTableState; }
  // True when it is not active or was built for another table state.
  bool IsOutdated(int32_t aTableState) const { return !FActive || FTableState != aTableState; }

  // Starts a build: cleared, sized, tied to the state; not yet active.
  void BeginBuild(int32_t aTableState, bool aIndexBased, int64_t aBitCount);
  void EndBuild() { FActive = true; }
  // Clears it; the next use rebuilds it.
  void Disable();
  // After a change that kept the bitmap valid, the new table state.
  void AdoptTableState(int32_t aTableState) { FTableState = aTableState; }

  // Shows or hides one position, growing the array when the position lies
  // beyond it (a record added on a new page).
  void SetVisible(int64_t aPosition, bool aVisible);
  bool IsVisible(int64_t aPosition) const;

private:
  TQDBBitsArray FBitmap;
  bool FActive = false;
  bool FIndexBased = false;
  int32_t FTableState = -1;
};
