/*
 * Keeps one flag per position in 64-bit words and answers rank and select questions over them. The
 * words, a set-bit count per 512-bit block, a Fenwick tree over those counts and a running total
 * form one state. SetBit moves all of them together through AddToBlock, while SetSize, SetAllBits
 * and LoadFromStream change words in bulk and then bring the counts into line. Find,
 * GetBitNoByBitPosition and GetBitPositionByBitNo rely on that agreement. The record bitmap on top
 * is sized by BeginBuild and stays inactive until EndBuild.
 */
#include "QDBBitmap.h"

#include <bit>
#include <cassert>

#include "QDBConst.h"
#include "QDBExcept.h"

namespace {
[[noreturn]] void RaiseInvalidBitNo(int32_t aCode, int64_t aBitNo, int64_t aBitCount) {
  throw EQDBException(aCode, SQDBInvalidBitNo, {aBitNo, aBitCount});
}
}  // namespace

// Invariant: bits at and beyond FBitCount in the last word are always 0, so
// word-wide counts and scans never see them.

void TQDBBitsArray::SetSize(int64_t aBitCount) {
  if (aBitCount < 0) aBitCount = 0;
  // An array without set bits stays without them: its counts are all zero,
  // and counting the words again would cost a pass over every one of them
  // (a view rebuilt for each run of a statement starts this way).
  const bool clear = FNonZeroBitCount == 0;
  // Resizing keeps the surviving words and appends zero words. For 130 bits there are 3 words, and
  // the mask below leaves 2 bits of the last one, so bits cut off by shrinking cannot reappear
  // when the array grows again.
  FBits.resize(size_t((aBitCount + 63) / 64), 0);
  FBitCount = aBitCount;
  if (aBitCount % 64 != 0) FBits.back() &= (uint64_t(1) << (aBitCount % 64)) - 1;
  if (!clear) {
    RebuildCounts();
    return;
  }
  const int64_t blocks = (FBitCount + kBlockBits - 1) / kBlockBits;
  FBlockCounts.assign(size_t(blocks), 0);
  FBlockTree.assign(size_t(blocks + 1), 0);
}

bool TQDBBitsArray::GetBit(int64_t aBitNo) const {
  if (aBitNo < 0 || aBitNo >= FBitCount) RaiseInvalidBitNo(10394, aBitNo, FBitCount);
  return (FBits[size_t(aBitNo / 64)] >> (aBitNo % 64)) & 1;
}

void TQDBBitsArray::SetBit(int64_t aBitNo, bool aValue) {
  if (aBitNo < 0 || aBitNo >= FBitCount) RaiseInvalidBitNo(10395, aBitNo, FBitCount);
  uint64_t& word = FBits[size_t(aBitNo / 64)];
  const uint64_t mask = uint64_t(1) << (aBitNo % 64);
  // A write that changes nothing must stop here, or the total and the block counts would move
  // without any bit having changed.
  if (bool(word & mask) == aValue) return;
  if (aValue) {
    word |= mask;
    ++FNonZeroBitCount;
    AddToBlock(aBitNo / kBlockBits, 1);
  } else {
    word &= ~mask;
    --FNonZeroBitCount;
    AddToBlock(aBitNo / kBlockBits, -1);
  }
}

void TQDBBitsArray::SetAllBits(bool aValue) {
  for (uint64_t& w : FBits) w = aValue ? ~uint64_t(0) : 0;
  if (aValue && FBitCount % 64 != 0) FBits.back() &= (uint64_t(1) << (FBitCount % 64)) - 1;
  RebuildCounts();
}

void TQDBBitsArray::RebuildCounts() {
  const int64_t blocks = (FBitCount + kBlockBits - 1) / kBlockBits;
  FBlockCounts.assign(size_t(blocks), 0);
  FBlockTree.assign(size_t(blocks + 1), 0);
  FNonZeroBitCount = 0;
  for (size_t i = 0; i < FBits.size(); ++i) {
    const int c = std::popcount(FBits[i]);
    FBlockCounts[i / kWordsPerBlock] = uint16_t(FBlockCounts[i / kWordsPerBlock] + c);
    FNonZeroBitCount += c;
  }
  // Linear Fenwick construction: each node passes its sum to its parent.
  for (int64_t i = 1; i <= blocks; ++i) {
    FBlockTree[size_t(i)] += FBlockCounts[size_t(i - 1)];
    // i & -i is the lowest set bit of i, which is also how many blocks node i covers. With 4
    // blocks, node 1 passes its sum to 2, and nodes 2 and 3 pass theirs to 4.
    const int64_t parent = i + (i & -i);
    if (parent <= blocks) FBlockTree[size_t(parent)] += FBlockTree[size_t(i)];
  }
}

void TQDBBitsArray::AddToBlock(int64_t aBlock, int32_t aDelta) {
  assert(aBlock >= 0 && aBlock < int64_t(FBlockCounts.size()));
  // A block holds between none and all of its bits.
  assert(int32_t(FBlockCounts[size_t(aBlock)]) + aDelta >= 0 &&
         int32_t(FBlockCounts[size_t(aBlock)]) + aDelta <= int32_t(kBlockBits));
  FBlockCounts[size_t(aBlock)] = uint16_t(FBlockCounts[size_t(aBlock)] + aDelta);
  const int64_t n = int64_t(FBlockCounts.size());
  // Climbs through the nodes whose range includes the block. With 8 blocks, a change in block 2
  // touches nodes 3, 4 and 8.
  for (int64_t i = aBlock + 1; i <= n; i += i & -i) FBlockTree[size_t(i)] += aDelta;
}

int64_t TQDBBitsArray::PrefixCount(int64_t aBlockCount) const {
  assert(aBlockCount >= 0 && aBlockCount <= int64_t(FBlockCounts.size()));
  int64_t sum = 0;
  // Dropping the lowest set bit moves to the range just before. For 7 blocks the sum takes nodes
  // 7, 6 and 4, which cover block 6, blocks 4 to 5 and blocks 0 to 3.
  for (int64_t i = aBlockCount; i > 0; i -= i & -i) sum += FBlockTree[size_t(i)];
  return sum;
}

bool TQDBBitsArray::Find(bool aRestart, bool aGoForward, int64_t& aFoundBitNo, int64_t aCurBitNo) const {
  if (FNonZeroBitCount == 0) return false;
  const int64_t wordCount = int64_t(FBits.size());
  if (aGoForward) {
    const int64_t start = aRestart ? 0 : (aCurBitNo < 0 ? 0 : aCurBitNo + 1);
    if (start >= FBitCount) return false;
    int64_t w = start / 64;
    // Bits before the start are masked off. A start of 70 begins in word 1 with its low 6 bits
    // cleared.
    uint64_t word = FBits[size_t(w)] & (~uint64_t(0) << (start % 64));
    while (true) {
      if (word != 0) {
        aFoundBitNo = w * 64 + std::countr_zero(word);
        // Bits beyond the count are kept clear, so none is ever found.
        assert(aFoundBitNo < FBitCount);
        return true;
      }
      ++w;
      // Whole empty blocks are stepped over by their counts.
      while (w < wordCount && w % kWordsPerBlock == 0 && FBlockCounts[size_t(w / kWordsPerBlock)] == 0)
        w += kWordsPerBlock;
      if (w >= wordCount) return false;
      word = FBits[size_t(w)];
    }
  }
  // A cursor beyond the end is pulled back to the last bit; one equal to the bit count gets there
  // by the subtraction. A cursor at 0 gives -1 and finds nothing.
  const int64_t start = aRestart ? FBitCount - 1 : (aCurBitNo > FBitCount ? FBitCount - 1 : aCurBitNo - 1);
  if (start < 0) return false;
  int64_t w = start / 64;
  // For a start of 70 the shift is 57, which keeps the low 7 bits of word 1, that is bits 64 to
  // 70.
  const int shift = int(63 - start % 64);
  uint64_t word = FBits[size_t(w)] & (~uint64_t(0) >> shift);
  while (true) {
    if (word != 0) {
      aFoundBitNo = w * 64 + 63 - std::countl_zero(word);
      assert(aFoundBitNo >= 0 && aFoundBitNo < FBitCount);
      return true;
    }
    --w;
    // A block's count is consulted only on its last word, where a backward scan enters it, so a
    // jump of 8 words lands on the last word of the block before.
    while (w >= 0 && w % kWordsPerBlock == kWordsPerBlock - 1 && FBlockCounts[size_t(w / kWordsPerBlock)] == 0)
      w -= kWordsPerBlock;
    if (w < 0) return false;
    word = FBits[size_t(w)];
  }
}

int64_t TQDBBitsArray::GetBitNoByBitPosition(int64_t aPosition) const {
  if (aPosition < 0 || aPosition >= FNonZeroBitCount) RaiseInvalidBitNo(10428, aPosition, FNonZeroBitCount);
  // Fenwick descent: the last block whose preceding blocks hold at most
  // aPosition set bits contains the wanted one.
  const int64_t n = int64_t(FBlockCounts.size());
  int64_t block = 0;
  int64_t rest = aPosition;
  // With block counts 3, 0 and 5 and position 3, step 2 finds 3 bits in the first two blocks and
  // skips both, leaving rest 0. Step 1 would skip 5 more and is refused, so the scan starts in
  // block 2.
  for (int64_t step = std::bit_floor(uint64_t(n)); step > 0; step >>= 1) {
    if (block + step <= n && FBlockTree[size_t(block + step)] <= rest) {
      block += step;
      rest -= FBlockTree[size_t(block)];
    }
  }
  for (int64_t w = block * kWordsPerBlock;; ++w) {
    // The counts said the bit lies in this block or after it.
    assert(w < int64_t(FBits.size()));
    uint64_t word = FBits[size_t(w)];
    const int c = std::popcount(word);
    if (rest >= c) {
      rest -= c;
      continue;
    }
    // Each step clears the lowest set bit. For the word 0b10110 and rest 1, bit 1 goes and bit 2
    // is the answer.
    for (; rest > 0; --rest) word &= word - 1;
    return w * 64 + std::countr_zero(word);
  }
}

int64_t TQDBBitsArray::GetBitPositionByBitNo(int64_t aBitNo) const {
  if (aBitNo < 0 || aBitNo > FBitCount) RaiseInvalidBitNo(10429, aBitNo, FBitCount);
  if (aBitNo == FBitCount) return FNonZeroBitCount;
  const int64_t block = aBitNo / kBlockBits;
  // For bit 1000 the tree supplies block 0, the loop adds words 8 to 14 whole, and the mask adds
  // the low 40 bits of word 15.
  int64_t count = PrefixCount(block);
  const int64_t lastWord = aBitNo / 64;
  for (int64_t w = block * kWordsPerBlock; w < lastWord; ++w) count += std::popcount(FBits[size_t(w)]);
  if (aBitNo % 64 != 0) count += std::popcount(FBits[size_t(lastWord)] & ((uint64_t(1) << (aBitNo % 64)) - 1));
  return count;
}

void TQDBBitsArray::SaveToStream(TQDBValueStream& aStream) const {
  uint8_t head[8];
  QDBStoreLE<int64_t>(head, FBitCount);
  if (aStream.Write(head, 8) != 8) throw EQDBException(10095, SQDBErrorWritingToStream);
  std::vector<uint8_t> bytes(size_t((FBitCount + 7) / 8));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(FBits[i / 8] >> (8 * (i % 8)));
  if (!bytes.empty() && aStream.Write(bytes.data(), uint32_t(bytes.size())) != bytes.size())
    throw EQDBException(10095, SQDBErrorWritingToStream);
}

void TQDBBitsArray::LoadFromStream(TQDBValueStream& aStream) {
  uint8_t head[8];
  if (aStream.Read(head, 8) != 8) throw EQDBException(10090, SQDBCannotReadFromStreamReadSize, {int64_t(8)});
  const int64_t count = QDBLoadLE<int64_t>(head);
  const int64_t remaining = aStream.Size() - aStream.Position();
  if (count < 0 || (count + 7) / 8 > remaining || (count + 7) / 8 > int64_t(UINT32_MAX))
    throw EQDBException(10090, SQDBCannotReadFromStreamReadSize, {count < 0 ? count : (count + 7) / 8});
  std::vector<uint8_t> bytes(size_t((count + 7) / 8));
  if (!bytes.empty() && aStream.Read(bytes.data(), uint32_t(bytes.size())) != bytes.size())
    throw EQDBException(10090, SQDBCannotReadFromStreamReadSize, {int64_t(bytes.size())});
  std::vector<uint64_t> bits(size_t((count + 63) / 64), 0);
  for (size_t i = 0; i < bytes.size(); ++i) bits[i / 8] |= uint64_t(bytes[i]) << (8 * (i % 8));
  FBits = std::move(bits);
  FBitCount = count;
  if (count % 64 != 0) FBits.back() &= (uint64_t(1) << (count % 64)) - 1;
  RebuildCounts();
}

void TQDBRecordBitmap::BeginBuild(int32_t aTableState, bool aIndexBased, int64_t aBitCount) {
  FActive = false;
  FTableState = aTableState;
  FIndexBased = aIndexBased;
  // SetSize keeps bits below the new size, so the old ones are discarded by going through size 0.
  // That also brings the total to 0, which lets the second call skip the recount.
  FBitmap.SetSize(0);
  FBitmap.SetSize(aBitCount);
}

void TQDBRecordBitmap::Disable() {
  FActive = false;
  FTableState = -1;
  FBitmap.SetSize(0);
}

void TQDBRecordBitmap::SetVisible(int64_t aPosition, bool aVisible) {
  // Hiding a position beyond the array needs no storage, as IsVisible already answers false there.
  // Showing position 600 in a 512-bit array grows it to 601 bits, with the positions between left
  // hidden.
  if (aPosition >= FBitmap.BitCount()) {
    if (!aVisible) return;
    FBitmap.SetSize(aPosition + 1);
  }
  FBitmap.SetBit(aPosition, aVisible);
}

bool TQDBRecordBitmap::IsVisible(int64_t aPosition) const {
  return aPosition >= 0 && aPosition < FBitmap.BitCount() && FBitmap.GetBit(aPosition);
}
