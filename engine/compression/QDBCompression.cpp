#include "QDBCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstring>

#include "QDBByteOrder.h"
#include "QDBPPM.h"
#include "QDBScope.h"

const char* const QDBCompressionAlgorithmNames[4] = {"NONE", "ZLIB", "BZIP", "PPM"};

TQDBCompressionAlgorithm AlgorithmByName(const std::string& aName) {
  std::string up = aName;
  for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  for (int i = 0; i < 4; ++i)
    if (up == QDBCompressionAlgorithmNames[i]) return TQDBCompressionAlgorithm(i);
  return acaNone;
}

int32_t DefaultBlockSize(uint8_t aMode) {
  if (aMode == 0) return 102400;
  if (aMode <= 3) return 524288;
  if (aMode <= 6) return 1048576;
  return 1572864;
}

bool QDBPPMParameters(uint8_t aMode, int& aOrder, int& aMemoryMiB) {
  static constexpr int kOrder[10] = {2, 2, 3, 4, 5, 7, 8, 10, 13, 16};
  static constexpr int kMemory[10] = {2, 2, 3, 7, 16, 22, 25, 40, 100, 100};
  if (aMode > 9) return false;
  aOrder = kOrder[aMode];
  aMemoryMiB = kMemory[aMode];
  return true;
}

// ---------------------------------------------------------------------------

namespace {


TQDBMemPtr NewBlock(size_t aSize) { return TQDBMemPtr(static_cast<uint8_t*>(QDBGetMem(aSize ? aSize : 1))); }

// Moves the first aUsed bytes into a block of aNewSize bytes.
void Resize(TQDBMemPtr& aBlock, size_t aUsed, size_t aNewSize) {
  TQDBMemPtr n = NewBlock(aNewSize);
  if (aUsed) std::memcpy(n.get(), aBlock.get(), aUsed);
  aBlock = std::move(n);
}

// Gives the block exactly aSize bytes: callers may adopt it into a memory
// stream, which takes its size from the block. An empty result is no block.
void Trim(TQDBMemPtr& aBlock, size_t aSize) {
  if (aSize == 0) {
    aBlock.reset();
    return;
  }
  if (TQDBMemoryManager::Instance().BlockSize(aBlock.get()) == aSize) return;
  void* p = QDBReallocMem(aBlock.get(), aSize);
  (void)aBlock.release();
  aBlock.reset(static_cast<uint8_t*>(p));
}

size_t CompressCapacity(size_t aSize) {
  size_t c = (aSize + aSize / 10 + 267) & ~size_t(255);
  return c ? c : 256;
}

// zlib and bzip2 count in 32-bit units; a larger buffer is fed in pieces.
constexpr size_t kChunk = size_t(1) << 30;

unsigned Piece(size_t aLeft) { return unsigned(aLeft > kChunk ? kChunk : aLeft); }

std::string ZText(const char* aWhat, int aErr, const char* aMsg) {
  return std::string(aWhat) + ": " + (aMsg ? aMsg : zError(aErr));
}

std::string BZText(const char* aWhat, int aErr) { return std::string(aWhat) + ": bzip2 error " + std::to_string(aErr); }

}  // namespace


void TQDBCompressedStreamBlockHeader::Encode(uint8_t* aOut) const {
  QDBPutU32(aOut, uint32_t(CompressedSize));
  QDBPutU32(aOut + 4, uint32_t(UncompressedSize));
  QDBPutU32(aOut + 8, Crc32);
  QDBPutU32(aOut + 12, uint32_t(uint64_t(OffsetToNextHeader)));
  QDBPutU32(aOut + 16, uint32_t(uint64_t(OffsetToNextHeader) >> 32));
}

TQDBCompressedStreamBlockHeader TQDBCompressedStreamBlockHeader::Decode(const uint8_t* aIn) {
  TQDBCompressedStreamBlockHeader h;
  h.CompressedSize = int32_t(QDBGetU32(aIn));
  h.UncompressedSize = int32_t(QDBGetU32(aIn + 4));
  h.Crc32 = QDBGetU32(aIn + 8);
  h.OffsetToNextHeader = int64_t(uint64_t(QDBGetU32(aIn + 12)) | uint64_t(QDBGetU32(aIn + 16)) << 32);
  return h;
}

// ---------------------------------------------------------------------------
// zlib

namespace {

// The two libraries' streams, seen alike by the pass below.
void SetInput(z_stream& s, const uint8_t* p, unsigned n) {
  s.next_in = const_cast<Bytef*>(p);
  s.avail_in = n;
}
void SetOutput(z_stream& s, uint8_t* p, unsigned n) {
  s.next_out = p;
  s.avail_out = n;
}
void SetInput(bz_stream& s, const uint8_t* p, unsigned n) {
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(p));
  s.avail_in = n;
}
void SetOutput(bz_stream& s, uint8_t* p, unsigned n) {
  s.next_out = reinterpret_cast<char*>(p);
  s.avail_out = n;
}

// A whole buffer through one zlib or bzip2 stream into a growing block of
// aCapacity bytes at first; returns the bytes written. The input goes in
// pieces the libraries' 32-bit counts can hold. aStep runs the library
// once (its argument: all input has been handed over) and returns true at
// the end of the stream; it raises the library's errors itself. Compressing,
// a full block grows by 256 bytes: the first size is already above what the
// data can need. Decompressing, it doubles up to aMaxOutSize, and a stream
// that stops short, expands beyond that or is followed by more data is
// refused through aRaise.
enum TPassKind { pkCompress, pkDecompress };
template <class TStream, class FStep, class FRaise>
size_t GrowingPass(TStream& aStream, TPassKind aKind, const void* aIn, size_t aInSize, TQDBMemPtr& aOut,
                   size_t aCapacity, size_t aMaxOutSize, FStep aStep, FRaise aRaise) {
  const bool decompressing = aKind == pkDecompress;
  const auto* in = static_cast<const uint8_t*>(aIn);
  size_t inLeft = aInSize, used = 0, cap = aCapacity;
  aOut = NewBlock(cap);
  for (;;) {
    if (aStream.avail_in == 0 && inLeft) {
      SetInput(aStream, in + (aInSize - inLeft), Piece(inLeft));
      inLeft -= aStream.avail_in;
    }
    SetOutput(aStream, aOut.get() + used, Piece(cap - used));
    const unsigned before = aStream.avail_out;
    const bool ended = aStep(inLeft == 0);
    used += before - aStream.avail_out;
    if (ended) break;
    if (used == cap) {
      size_t next = cap + 256;
      if (decompressing) {
        if (cap >= aMaxOutSize) aRaise("data expands beyond the expected size");
        next = cap * 2 > aMaxOutSize || cap * 2 < cap ? aMaxOutSize : cap * 2;
      }
      Resize(aOut, used, next);
      cap = next;
      continue;
    }
    // Room was left and every input byte was taken, yet the stream did not end.
    if (decompressing && aStream.avail_in == 0 && inLeft == 0) aRaise("unexpected end of data");
  }
  if (decompressing && (aStream.avail_in != 0 || inLeft != 0)) aRaise("data after the end of the stream");
  return used;
}

// The first block of a decompression: the caller's estimate, else the
// input's size rounded up, never above the most the data may expand to.
size_t FirstDecompressCapacity(size_t aInSize, size_t aOutEstimate, size_t aMaxOutSize) {
  size_t cap = aOutEstimate ? aOutEstimate : ((aInSize + 255) & ~size_t(255));
  if (cap == 0) cap = 256;
  return cap > aMaxOutSize ? aMaxOutSize : cap;
}

}  // namespace

TQDBMemPtr ZCompressBuf(const void* aIn, size_t aInSize, int aLevel, size_t& aOutSize) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  int rc = deflateInit(&zs, aLevel);
  if (rc != Z_OK) throw ECompressionError(ZText("deflateInit", rc, zs.msg));
  TQDBOnExit end([&] { deflateEnd(&zs); });
  TQDBMemPtr out;
  aOutSize = GrowingPass(
      zs, pkCompress, aIn, aInSize, out, CompressCapacity(aInSize), 0,
      [&](bool aAllIn) {
        rc = deflate(&zs, aAllIn ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) throw ECompressionError(ZText("deflate", rc, zs.msg));
        return rc == Z_STREAM_END;
      },
      [](const char*) {});
  return out;
}

TQDBMemPtr ZDecompressBuf(const void* aIn, size_t aInSize, size_t aOutEstimate, size_t& aOutSize,
                          size_t aMaxOutSize) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  int rc = inflateInit(&zs);
  if (rc != Z_OK) throw EDecompressionError(ZText("inflateInit", rc, zs.msg));
  TQDBOnExit end([&] { inflateEnd(&zs); });
  TQDBMemPtr out;
  aOutSize = GrowingPass(
      zs, pkDecompress, aIn, aInSize, out, FirstDecompressCapacity(aInSize, aOutEstimate, aMaxOutSize), aMaxOutSize,
      [&](bool) {
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
          throw EDecompressionError(ZText("inflate", rc == Z_NEED_DICT ? Z_DATA_ERROR : rc, zs.msg));
        return rc == Z_STREAM_END;
      },
      [](const char* aWhat) { throw EDecompressionError(std::string("inflate: ") + aWhat); });
  return out;
}

// ---------------------------------------------------------------------------
// bzip2

TQDBMemPtr BZCompressBuf(const void* aIn, size_t aInSize, int aBlockSize100k, size_t& aOutSize) {
  bz_stream bs;
  std::memset(&bs, 0, sizeof(bs));
  int rc = BZ2_bzCompressInit(&bs, aBlockSize100k, 0, 0);
  if (rc != BZ_OK) throw EBZCompressionError(BZText("BZ2_bzCompressInit", rc));
  TQDBOnExit end([&] { BZ2_bzCompressEnd(&bs); });
  TQDBMemPtr out;
  aOutSize = GrowingPass(
      bs, pkCompress, aIn, aInSize, out, CompressCapacity(aInSize), 0,
      [&](bool aAllIn) {
        rc = BZ2_bzCompress(&bs, aAllIn ? BZ_FINISH : BZ_RUN);
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
          throw EBZCompressionError(BZText("BZ2_bzCompress", rc));
        return rc == BZ_STREAM_END;
      },
      [](const char*) {});
  return out;
}

TQDBMemPtr BZDecompressBuf(const void* aIn, size_t aInSize, size_t aOutEstimate, size_t& aOutSize,
                           size_t aMaxOutSize) {
  bz_stream bs;
  std::memset(&bs, 0, sizeof(bs));
  int rc = BZ2_bzDecompressInit(&bs, 0, 0);
  if (rc != BZ_OK) throw EBZDecompressionError(BZText("BZ2_bzDecompressInit", rc));
  TQDBOnExit end([&] { BZ2_bzDecompressEnd(&bs); });
  TQDBMemPtr out;
  aOutSize = GrowingPass(
      bs, pkDecompress, aIn, aInSize, out, FirstDecompressCapacity(aInSize, aOutEstimate, aMaxOutSize), aMaxOutSize,
      [&](bool) {
        rc = BZ2_bzDecompress(&bs);
        if (rc != BZ_OK && rc != BZ_STREAM_END) throw EBZDecompressionError(BZText("BZ2_bzDecompress", rc));
        return rc == BZ_STREAM_END;
      },
      [](const char* aWhat) { throw EBZDecompressionError(std::string("BZ2_bzDecompress: ") + aWhat); });
  return out;
}

// ---------------------------------------------------------------------------

bool CompressBuffer(TQDBCompressionAlgorithm aAlgorithm, uint8_t aMode, const void* aData, size_t aSize,
                    TQDBCompressedStreamBlockHeader& aHeader, TQDBMemPtr& aOutput) {
  if (aAlgorithm == acaNone || aSize == 0 || aSize > size_t(INT32_MAX)) return false;
  size_t outSize = 0;
  TQDBMemPtr out;
  try {
    switch (aAlgorithm) {
      case acaZLIB:
        out = ZCompressBuf(aData, aSize, aMode, outSize);
        break;
      case acaBZIP:
        out = BZCompressBuf(aData, aSize, aMode, outSize);
        break;
      case acaPPM: {
        int order = 0, memory = 0;
        if (!QDBPPMParameters(aMode, order, memory)) return false;
        out = QDBPPMCompress(aData, aSize, order, memory, outSize);
        break;
      }
      default:
        return false;
    }
  } catch (...) {
    // Failures of the libraries, of the model and of the memory manager all
    // mean "not compressed"; the caller decides how to report it.
    return false;
  }
  if (outSize == 0 || outSize > size_t(INT32_MAX)) return false;
  try {
    Trim(out, outSize);
  } catch (...) {
    return false;
  }
  aHeader.CompressedSize = int32_t(outSize);
  aOutput = std::move(out);
  return true;
}

bool DecompressBuffer(TQDBCompressionAlgorithm aAlgorithm, const void* aData, size_t aSize, size_t& aOutSize,
                      TQDBMemPtr& aOutput, size_t aMaxOutSize) {
  if (aSize == 0) return false;
  size_t hint = aOutSize > aMaxOutSize ? aMaxOutSize : aOutSize;
  // A stored size is trusted as a limit, not as a first allocation: the
  // first buffer stays within what the input could plausibly expand to and
  // grows (doubling, up to the limit) when the data really is that large.
  const size_t plausible = aSize > (SIZE_MAX - 65536) / 64 ? SIZE_MAX : aSize * 64 + 65536;
  if (hint > plausible) hint = plausible;
  size_t got = 0;
  TQDBMemPtr out;
  try {
    switch (aAlgorithm) {
      case acaZLIB:
        out = ZDecompressBuf(aData, aSize, hint, got, aMaxOutSize);
        break;
      case acaBZIP:
        out = BZDecompressBuf(aData, aSize, hint, got, aMaxOutSize);
        break;
      case acaPPM:
        got = hint;
        out = QDBPPMDecompress(aData, aSize, got, aMaxOutSize);
        break;
      default:
        return false;
    }
    Trim(out, got);
  } catch (...) {
    return false;
  }
  aOutSize = got;
  aOutput = std::move(out);
  return true;
}
