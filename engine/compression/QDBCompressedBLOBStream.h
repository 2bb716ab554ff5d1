// QDBCompressedBLOBStream: a BLOB seen as a stream, compressed in blocks.
//
// The BLOB lives in an underlying stream from StartPosition on. Stored
// uncompressed (acaNone) it is its plain bytes. Compressed, it is NumBlocks
// blocks one after another, each a 20-byte TQDBCompressedStreamBlockHeader
// followed by the compressed bytes of BlockSize uncompressed bytes (the last
// block may hold fewer). The 32-byte TQDBBLOBDescriptor kept with the record
// tells where the BLOB starts and how it is cut; this stream keeps a copy up
// to date as it changes.
//
// What callers may rely on:
// - Random reads decompress only the blocks they touch; one block's bytes
//   (compressed and uncompressed) bound the memory any operation needs.
// - Stored headers are checked before use: sizes that do not fit the
//   underlying stream or disagree with each other fail with the stream error
//   codes (10082, 10083), never with an overrun or an unbounded allocation; a
//   block that decodes to other than its header's size or checksum fails with
//   10087, 10088 or 10089. In repair mode the headers are read up to the
//   first damaged one and the BLOB is cut there.
// - Writing a compressed BLOB appends only: a write that starts inside the
//   existing data writes nothing and returns 0; one that starts beyond the
//   end first fills the gap with zero bytes.
//
// Thread safety: one caller at a time; the underlying stream is a link that
// must outlive this object and is not used by anyone else meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "QDBCompression.h"
#include "QDBStreams.h"

// The BLOB descriptor, 32 bytes little-endian:
//   int32 BlockSize | int64 NumBlocks | int64 UncompressedSize |
//   int64 StartPosition | uint8 CompressionAlgorithm | uint8 CompressionMode | uint16 Reserved
struct TQDBBLOBDescriptor {
  static constexpr size_t kSize = 32;
  int32_t BlockSize = 0;  // 0 = not chosen yet
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  uint8_t CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  uint16_t Reserved = 0;

  void Encode(uint8_t* aOut) const;
  static TQDBBLOBDescriptor Decode(const uint8_t* aIn);
};

class TQDBCompressedBLOBStream : public TQDBStream {
public:
  // A header and where it lies in the underlying stream.
  struct TBlock {
    TQDBCompressedStreamBlockHeader Header;
    int64_t Position = 0;
  };

  // aToCreate starts a new, empty BLOB at the descriptor's StartPosition;
  // otherwise the existing one is opened. 10103 when the underlying stream
  // cannot be positioned at StartPosition; 10081/10082/10083 for stored sizes
  // that do not fit (unless aToRepair); 10418 for a compressed BLOB without a
  // block size.
  TQDBCompressedBLOBStream(TQDBStream* aStream, const TQDBBLOBDescriptor& aBLOBDescriptor, bool aToCreate,
                           bool aToRepair = false);

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  using TQDBStream::Seek;
  int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) override;
  int64_t GetSize() override { return FUncompressedSize; }
  void SetSize(int64_t aNewSize) override;

  TQDBStream* CompressedStream() const { return LCompressedStream; }
  // (1 - compressed / uncompressed) x 100; 0 when stored plain or empty.
  double CompressionRate() const { return FCompressionRate; }
  TQDBCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
  uint8_t CompressionMode() const { return FCompressionMode; }
  // The underlying stream's size.
  int64_t CompressedSize() const { return LCompressedStream->GetSize(); }
  const TQDBBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
  const std::vector<TBlock>& Blocks() const { return FHeaders; }

private:
  bool Compressed() const { return FCompressionAlgorithm != acaNone; }
  void LoadHeaders();
  // The uncompressed bytes of block aIndex (cached until the BLOB changes).
  const uint8_t* BlockData(size_t aIndex);
  // Adds bytes at the end; a short write raises aRewriteError while the
  // partial last block is rebuilt and aWriteError for new blocks.
  void Append(const uint8_t* aData, int64_t aCount, int32_t aRewriteError, int32_t aWriteError);
  void AppendZeros(int64_t aCount, int32_t aRewriteError, int32_t aWriteError);
  // Compresses aCount bytes into a header (all fields set) and its data.
  TQDBMemPtr Pack(const uint8_t* aData, int64_t aCount, TQDBCompressedStreamBlockHeader& aHeader);
  void WriteBlock(int64_t aPosition, const TQDBCompressedStreamBlockHeader& aHeader, const uint8_t* aData,
                  int32_t aSeekError, int32_t aHeaderError, int32_t aDataError, bool aPlainErrors);
  void SeekUnderlying(int64_t aPosition, int32_t aCode);
  int64_t EndOfBlocks() const;
  void UpdateTotals();
  void DropCache() {
    FCacheIndex = SIZE_MAX;
    FCache.reset();
  }

  bool FRepair;
  std::vector<TBlock> FHeaders;
  int64_t FUncompressedSize = 0;
  int64_t FCompressedSize = 0;
  int64_t FStartPosition = 0;
  int64_t FCurrentHeader = 0;
  int64_t FPosition = 0;
  uint8_t FCompressionMode = 0;
  TQDBCompressionAlgorithm FCompressionAlgorithm = acaNone;
  double FCompressionRate = 0;
  TQDBStream* LCompressedStream;
  TQDBBLOBDescriptor FBLOBDescriptor;
  int32_t FBlockSize = 0;

  size_t FCacheIndex = SIZE_MAX;
  TQDBMemPtr FCache;
};
