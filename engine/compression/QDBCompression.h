// QDBCompression: the engine's compression algorithms, its CRC-32 and the
// buffer-level compress and decompress operations.
//
// What callers may rely on:
// - TQDBCompressionAlgorithm keeps its stored ordinals (one byte in BLOB
//   descriptors and table definitions); a mode is one byte 0..9 whose meaning
//   depends on the algorithm (zlib level, bzip2 block size in 100000-byte
//   units, PPM parameter set).
// - QDBCRC32 is the engine checksum: the reflected CRC-32 table
//   (polynomial 0xEDB88320) run from the seed (0 by default) with no final
//   inversion, so "abc" gives 0xCA6598D0 and an empty buffer gives the seed.
// - CompressBuffer / DecompressBuffer never throw for bad data or library
//   failures: they return false. Their output is an engine memory block of
//   exactly the result's size (no block for an empty result).
//   DecompressBuffer never produces more than aMaxOutSize bytes; a stream
//   that would expand beyond it is a failure, so a stored size bounds the
//   memory a damaged or hostile input can claim.
// - The zlib and bzip2 wrappers (ZCompressBuf, ZDecompressBuf, BZCompressBuf,
//   BZDecompressBuf) are thin and throw their library's exception families.
//
// Thread safety: every function here is safe for concurrent use; PPM work is
// serialised internally (see QDBPPM.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "QDBCRC32.h"
#include <stdexcept>
#include <string>

#include "QDBMemory.h"

enum TQDBCompressionAlgorithm : uint8_t { acaNone, acaZLIB, acaBZIP, acaPPM };

// The SQL and table-definition names, indexed by ordinal.
extern const char* const QDBCompressionAlgorithmNames[4];

// Upper-cases aName and returns the first algorithm of that name; acaNone
// (0) when none matches.
TQDBCompressionAlgorithm AlgorithmByName(const std::string& aName);

// Uncompressed bytes per block of a compressed BLOB for a mode.
int32_t DefaultBlockSize(uint8_t aMode);

// The PPM model parameters of a mode. Modes 1..9 follow the engine's table;
// mode 0 has no set of its own and uses the parameters of mode 1 (the
// smallest model), so a BLOB field declared PPM with mode 0 still works.
// False for a mode above 9.
bool QDBPPMParameters(uint8_t aMode, int& aOrder, int& aMemoryMiB);


// The 20-byte header that precedes every compressed block of a BLOB:
//   int32 CompressedSize | int32 UncompressedSize | uint32 Crc32 | int64 OffsetToNextHeader
// all little-endian; OffsetToNextHeader is CompressedSize + 20 in every block
// the engine writes.
struct TQDBCompressedStreamBlockHeader {
  static constexpr size_t kSize = 20;
  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t OffsetToNextHeader = 0;

  void Encode(uint8_t* aOut) const;
  static TQDBCompressedStreamBlockHeader Decode(const uint8_t* aIn);
};

// Compresses aSize bytes with the algorithm and mode. On success returns true,
// sets aHeader.CompressedSize (the other header fields are the caller's) and
// gives aOutput a new block of exactly that many bytes. False for acaNone, an
// empty input, an unknown algorithm or mode, an input larger than a block
// header can describe, and any library failure.
bool CompressBuffer(TQDBCompressionAlgorithm aAlgorithm, uint8_t aMode, const void* aData, size_t aSize,
                    TQDBCompressedStreamBlockHeader& aHeader, TQDBMemPtr& aOutput);

// Decompresses aSize bytes. aOutSize is the expected size on entry (0 when
// unknown) and the decompressed size on return. False on any failure,
// including output beyond aMaxOutSize.
bool DecompressBuffer(TQDBCompressionAlgorithm aAlgorithm, const void* aData, size_t aSize, size_t& aOutSize,
                      TQDBMemPtr& aOutput, size_t aMaxOutSize = TQDBMemoryManager::kMaxBlockSize);

// zlib (RFC 1950 streams) exception family.
class EZlibError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class ECompressionError : public EZlibError {
public:
  using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
public:
  using EZlibError::EZlibError;
};

// bzip2 exception family.
class EBZip2Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EBZCompressionError : public EBZip2Error {
public:
  using EBZip2Error::EBZip2Error;
};
class EBZDecompressionError : public EBZip2Error {
public:
  using EBZip2Error::EBZip2Error;
};

// zlib at aLevel (0..9; 0 = stored blocks). The output starts at
// (size + size/10 + 267) rounded down to 256 bytes and grows in 256-byte
// steps. Throws ECompressionError.
TQDBMemPtr ZCompressBuf(const void* aIn, size_t aInSize, int aLevel, size_t& aOutSize);
// Inflates a zlib stream; aOutEstimate is the first buffer size (0 = from the
// input size). Output beyond aMaxOutSize, a truncated stream and trailing
// garbage all throw EDecompressionError.
TQDBMemPtr ZDecompressBuf(const void* aIn, size_t aInSize, size_t aOutEstimate, size_t& aOutSize,
                          size_t aMaxOutSize = TQDBMemoryManager::kMaxBlockSize);
// bzip2 with block size aBlockSize100k (1..9), verbosity 0, default work
// factor. Throws EBZCompressionError (also for a block size of 0).
TQDBMemPtr BZCompressBuf(const void* aIn, size_t aInSize, int aBlockSize100k, size_t& aOutSize);
// Throws EBZDecompressionError.
TQDBMemPtr BZDecompressBuf(const void* aIn, size_t aInSize, size_t aOutEstimate, size_t& aOutSize,
                           size_t aMaxOutSize = TQDBMemoryManager::kMaxBlockSize);
