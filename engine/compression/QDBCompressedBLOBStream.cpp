#include "QDBCompressedBLOBStream.h"

#include <algorithm>
#include <cstring>

#include "QDBByteOrder.h"
#include "QDBExcept.h"

namespace {

const char* const kCannotSetPosition = "Cannot set stream position to %d. Position = %d, Size = %d";
const char* const kTooSmall = "Stream size = %d too small. Should be at least = %d";
const char* const kCompressFailed = "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
const char* const kCannotRead = "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
const char* const kDecompressFailed = "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
const char* const kWrongSize = "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
const char* const kWrongCrc = "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
const char* const kZeroRead = "Cannot read from stream. ReadSize = %d";
const char* const kInvalidSize = "Invalid stream size = %d. Should be = %d";
const char* const kErrorWriting = "Error writing to stream";
const char* const kCannotWrite = "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
const char* const kInvalidExtension = "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
const char* const kZeroBlockSize = "Stream block size = 0 is not allowed";

constexpr int64_t kHeaderSize = int64_t(TQDBCompressedStreamBlockHeader::kSize);

void Put(uint8_t* p, uint64_t v, int n) { QDBPutLEBytes(p, v, n); }
uint64_t Get(const uint8_t* p, int n) { return QDBGetLEBytes(p, n); }

}  // namespace

void TQDBBLOBDescriptor::Encode(uint8_t* aOut) const {
  Put(aOut, uint32_t(BlockSize), 4);
  Put(aOut + 4, uint64_t(NumBlocks), 8);
  Put(aOut + 12, uint64_t(UncompressedSize), 8);
  Put(aOut + 20, uint64_t(StartPosition), 8);
  aOut[28] = CompressionAlgorithm;
  aOut[29] = CompressionMode;
  Put(aOut + 30, Reserved, 2);
}

TQDBBLOBDescriptor TQDBBLOBDescriptor::Decode(const uint8_t* aIn) {
  TQDBBLOBDescriptor d;
  d.BlockSize = int32_t(uint32_t(Get(aIn, 4)));
  d.NumBlocks = int64_t(Get(aIn + 4, 8));
  d.UncompressedSize = int64_t(Get(aIn + 12, 8));
  d.StartPosition = int64_t(Get(aIn + 20, 8));
  d.CompressionAlgorithm = aIn[28];
  d.CompressionMode = aIn[29];
  d.Reserved = uint16_t(Get(aIn + 30, 2));
  return d;
}

// ---------------------------------------------------------------------------

TQDBCompressedBLOBStream::TQDBCompressedBLOBStream(TQDBStream* aStream, const TQDBBLOBDescriptor& aBLOBDescriptor,
                                                   bool aToCreate, bool aToRepair)
    : FRepair(aToRepair), LCompressedStream(aStream), FBLOBDescriptor(aBLOBDescriptor) {
  FCompressionAlgorithm = TQDBCompressionAlgorithm(FBLOBDescriptor.CompressionAlgorithm);
  FCompressionMode = FBLOBDescriptor.CompressionMode;
  FStartPosition = FBLOBDescriptor.StartPosition;
  SeekUnderlying(FStartPosition, 10103);

  if (Compressed()) {
    if (aToCreate) {
      if (FBLOBDescriptor.BlockSize == 0) FBLOBDescriptor.BlockSize = DefaultBlockSize(FCompressionMode);
      FBLOBDescriptor.NumBlocks = 0;
      FBLOBDescriptor.UncompressedSize = 0;
    }
    if (FBLOBDescriptor.BlockSize <= 0) throw EQDBException(10418, kZeroBlockSize);
    FBlockSize = FBLOBDescriptor.BlockSize;
    LoadHeaders();
  } else {
    FUncompressedSize = aToCreate ? 0 : FBLOBDescriptor.UncompressedSize;
    if (FUncompressedSize < 0) FUncompressedSize = 0;
    int64_t size = LCompressedStream->GetSize();
    if (size - FStartPosition < FUncompressedSize) {
      // Repairing keeps what is there.
      if (!FRepair) throw EQDBException(10081, kTooSmall, {size, FStartPosition + FUncompressedSize});
      FUncompressedSize = size - FStartPosition;
    }
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    FBLOBDescriptor.NumBlocks = 0;
  }
  UpdateTotals();
}

void TQDBCompressedBLOBStream::SeekUnderlying(int64_t aPosition, int32_t aCode) {
  if (aPosition < 0 || LCompressedStream->Seek(aPosition, soBeginning) != aPosition)
    throw EQDBException(aCode, kCannotSetPosition, {aPosition, LCompressedStream->GetPosition(), LCompressedStream->GetSize()});
}

void TQDBCompressedBLOBStream::LoadHeaders() {
  FHeaders.clear();
  const int64_t size = LCompressedStream->GetSize();
  int64_t pos = FStartPosition;
  int64_t total = 0;
  const int64_t count = FBLOBDescriptor.NumBlocks;
  // Each block needs at least a header and one byte, so the stream's size
  // bounds the loop whatever the descriptor claims.
  for (int64_t k = 0; k < count || count < 0; ++k) {
    int32_t code = 0;
    TQDBCompressedStreamBlockHeader h;
    if (count < 0 || size - pos < kHeaderSize) {
      code = 10082;
    } else {
      SeekUnderlying(pos, 10083);
      uint8_t raw[kHeaderSize];
      if (LCompressedStream->Read(raw, kHeaderSize) != kHeaderSize) {
        code = 10082;
      } else {
        h = TQDBCompressedStreamBlockHeader::Decode(raw);
        if (h.CompressedSize <= 0 || h.UncompressedSize <= 0 || h.UncompressedSize > FBlockSize ||
            h.OffsetToNextHeader != int64_t(h.CompressedSize) + kHeaderSize)
          code = 10083;
        else if (size - pos - kHeaderSize < h.CompressedSize)
          code = 10082;
      }
    }
    if (code != 0) {
      if (FRepair) break;
      if (code == 10082) {
        int64_t need = pos + kHeaderSize + (h.CompressedSize > 0 ? h.CompressedSize : 0);
        throw EQDBException(10082, kTooSmall, {size, need});
      }
      // The stored distance may be anything; the sum is shown as it wraps.
      int64_t next = int64_t(uint64_t(pos) + uint64_t(h.OffsetToNextHeader));
      throw EQDBException(10083, kCannotSetPosition, {next, pos, size});
    }
    FHeaders.push_back(TBlock{h, pos});
    total += h.UncompressedSize;
    pos += h.OffsetToNextHeader;
  }
  // Only the last block may hold fewer than BlockSize bytes; a short one
  // inside would shift every later byte. Repair keeps it as the new end.
  for (size_t k = 0; k + 1 < FHeaders.size(); ++k) {
    if (FHeaders[k].Header.UncompressedSize == FBlockSize) continue;
    if (!FRepair) {
      int64_t at = FHeaders[k + 1].Position;
      throw EQDBException(10083, kCannotSetPosition, {at, FHeaders[k].Position, size});
    }
    FHeaders.resize(k + 1);
    total = int64_t(k) * FBlockSize + FHeaders[k].Header.UncompressedSize;
    break;
  }
  FBLOBDescriptor.NumBlocks = int64_t(FHeaders.size());
  FUncompressedSize = total;
  FBLOBDescriptor.UncompressedSize = total;
}

void TQDBCompressedBLOBStream::UpdateTotals() {
  FCompressedSize = 0;
  for (const TBlock& b : FHeaders) FCompressedSize += b.Header.CompressedSize;
  FBLOBDescriptor.NumBlocks = Compressed() ? int64_t(FHeaders.size()) : 0;
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  if (!Compressed() || FUncompressedSize == 0)
    FCompressionRate = 0;
  else
    FCompressionRate = (1.0 - double(FCompressedSize) / double(FUncompressedSize)) * 100.0;
}

int64_t TQDBCompressedBLOBStream::EndOfBlocks() const {
  if (FHeaders.empty()) return FStartPosition;
  return FHeaders.back().Position + FHeaders.back().Header.OffsetToNextHeader;
}

const uint8_t* TQDBCompressedBLOBStream::BlockData(size_t aIndex) {
  if (aIndex == FCacheIndex) return FCache.get();
  DropCache();
  const TBlock& b = FHeaders[aIndex];
  const int64_t inSize = b.Header.CompressedSize;
  SeekUnderlying(b.Position + kHeaderSize, 10091);
  TQDBMemPtr packed(static_cast<uint8_t*>(QDBGetMem(size_t(inSize))));
  int64_t got = LCompressedStream->Read(packed.get(), inSize);
  if (got != inSize)
    throw EQDBException(10086, kCannotRead, {b.Position + kHeaderSize, LCompressedStream->GetSize(), inSize, got});
  // The header's size is both the first guess and the limit: a block never
  // expands beyond what it claims to hold.
  size_t outSize = size_t(b.Header.UncompressedSize);
  TQDBMemPtr out;
  if (!DecompressBuffer(FCompressionAlgorithm, packed.get(), size_t(inSize), outSize, out,
                        size_t(b.Header.UncompressedSize)))
    throw EQDBException(10087, kDecompressFailed,
                        {int(FCompressionAlgorithm), inSize, int64_t(b.Header.UncompressedSize)});
  if (outSize != size_t(b.Header.UncompressedSize))
    throw EQDBException(10088, kWrongSize, {int64_t(outSize), b.Header.UncompressedSize});
  uint32_t crc = QDBCRC32(out.get(), outSize);
  if (crc != b.Header.Crc32) throw EQDBException(10089, kWrongCrc, {crc, b.Header.Crc32});
  FCache = std::move(out);
  FCacheIndex = aIndex;
  return FCache.get();
}

int64_t TQDBCompressedBLOBStream::Read(void* aBuffer, int64_t aCount) {
  if (aCount <= 0 || FPosition >= FUncompressedSize) return 0;
  auto* dst = static_cast<uint8_t*>(aBuffer);
  if (!Compressed()) {
    // Reads stop at the BLOB's end even if the underlying stream goes on.
    int64_t n = std::min(aCount, FUncompressedSize - FPosition);
    SeekUnderlying(FStartPosition + FPosition, 10079);
    int64_t got = LCompressedStream->Read(dst, n);
    FPosition = LCompressedStream->GetPosition() - FStartPosition;
    return got;
  }
  int64_t done = 0;
  size_t k = size_t(FPosition / FBlockSize);
  while (done < aCount && FPosition < FUncompressedSize) {
    if (k >= FHeaders.size()) throw EQDBException(10090, kZeroRead, {int64_t(0)});
    const uint8_t* data = BlockData(k);
    int64_t offset = FPosition % FBlockSize;
    int64_t n = std::min({int64_t(FHeaders[k].Header.UncompressedSize) - offset, aCount - done,
                          FUncompressedSize - FPosition});
    // A block shorter than its place in the BLOB says (only a damaged one).
    if (n <= 0) throw EQDBException(10090, kZeroRead, {n});
    std::memcpy(dst + done, data + offset, size_t(n));
    done += n;
    FPosition += n;
    ++k;
  }
  FCurrentHeader = FPosition / FBlockSize;
  return done;
}

TQDBMemPtr TQDBCompressedBLOBStream::Pack(const uint8_t* aData, int64_t aCount,
                                          TQDBCompressedStreamBlockHeader& aHeader) {
  TQDBMemPtr out;
  aHeader = TQDBCompressedStreamBlockHeader{};
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, aData, size_t(aCount), aHeader, out))
    throw EQDBException(10085, kCompressFailed,
                        {int(FCompressionAlgorithm), int(FCompressionMode), aCount, int64_t(aHeader.CompressedSize)});
  aHeader.UncompressedSize = int32_t(aCount);
  aHeader.Crc32 = QDBCRC32(aData, size_t(aCount));
  aHeader.OffsetToNextHeader = int64_t(aHeader.CompressedSize) + kHeaderSize;
  return out;
}

void TQDBCompressedBLOBStream::WriteBlock(int64_t aPosition, const TQDBCompressedStreamBlockHeader& aHeader,
                                          const uint8_t* aData, int32_t aSeekError, int32_t aHeaderError,
                                          int32_t aDataError, bool aPlainErrors) {
  SeekUnderlying(aPosition, aSeekError);
  uint8_t raw[kHeaderSize];
  aHeader.Encode(raw);
  int64_t put = LCompressedStream->Write(raw, kHeaderSize);
  if (put != kHeaderSize) {
    if (aPlainErrors) throw EQDBException(aHeaderError, kErrorWriting);
    throw EQDBException(aHeaderError, kCannotWrite, {aPosition, LCompressedStream->GetSize(), kHeaderSize, put});
  }
  put = LCompressedStream->Write(aData, aHeader.CompressedSize);
  if (put != aHeader.CompressedSize) {
    if (aPlainErrors) throw EQDBException(aDataError, kErrorWriting);
    throw EQDBException(aDataError, kCannotWrite,
                        {aPosition + kHeaderSize, LCompressedStream->GetSize(), int64_t(aHeader.CompressedSize), put});
  }
}

void TQDBCompressedBLOBStream::Append(const uint8_t* aData, int64_t aCount, int32_t aRewriteError,
                                      int32_t aWriteError) {
  int64_t done = 0;
  const int64_t r = FUncompressedSize % FBlockSize;
  if (r > 0 && !FHeaders.empty()) {
    // The last block is partial: it is rebuilt with the new bytes at the
    // same place; nothing follows it, so it may grow.
    const size_t last = FHeaders.size() - 1;
    const int64_t have = FHeaders[last].Header.UncompressedSize;
    const int64_t m = std::min(aCount, int64_t(FBlockSize) - have);
    TQDBMemPtr joined(static_cast<uint8_t*>(QDBGetMem(size_t(have + m))));
    std::memcpy(joined.get(), BlockData(last), size_t(have));
    std::memcpy(joined.get() + have, aData, size_t(m));
    TQDBCompressedStreamBlockHeader h;
    TQDBMemPtr packed = Pack(joined.get(), have + m, h);
    DropCache();
    WriteBlock(FHeaders[last].Position, h, packed.get(), 10099, aRewriteError, aRewriteError, false);
    FHeaders[last].Header = h;
    done = m;
    FUncompressedSize += m;
  }
  while (done < aCount) {
    const int64_t n = std::min(aCount - done, int64_t(FBlockSize));
    TQDBCompressedStreamBlockHeader h;
    TQDBMemPtr packed = Pack(aData + done, n, h);
    const int64_t pos = EndOfBlocks();
    WriteBlock(pos, h, packed.get(), 10102, aWriteError, aWriteError, false);
    FHeaders.push_back(TBlock{h, pos});
    done += n;
    FUncompressedSize += n;
  }
  UpdateTotals();
}

void TQDBCompressedBLOBStream::AppendZeros(int64_t aCount, int32_t aRewriteError, int32_t aWriteError) {
  if (aCount <= 0) return;
  TQDBMemPtr zeros = QDBMakeBuffer(size_t(std::min(aCount, int64_t(FBlockSize))));
  while (aCount > 0) {
    // Whole blocks of zeros after the partial block is filled.
    int64_t r = FUncompressedSize % FBlockSize;
    int64_t n = std::min(aCount, int64_t(FBlockSize) - r);
    Append(zeros.get(), n, aRewriteError, aWriteError);
    aCount -= n;
  }
}

int64_t TQDBCompressedBLOBStream::Write(const void* aBuffer, int64_t aCount) {
  if (aCount <= 0) return 0;
  const auto* src = static_cast<const uint8_t*>(aBuffer);
  if (!Compressed()) {
    SeekUnderlying(FStartPosition + FPosition, 10080);
    int64_t put = LCompressedStream->Write(src, aCount);
    FUncompressedSize = LCompressedStream->GetSize() - FStartPosition;
    FPosition = LCompressedStream->GetPosition() - FStartPosition;
    UpdateTotals();
    return put;
  }
  if (FPosition < FUncompressedSize) return 0;
  AppendZeros(FPosition - FUncompressedSize, 10100, 10101);
  Append(src, aCount, 10100, 10101);
  FPosition = FUncompressedSize;
  FCurrentHeader = FPosition / FBlockSize;
  return aCount;
}

int64_t TQDBCompressedBLOBStream::Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) {
  int64_t base = aOrigin == soBeginning ? 0 : aOrigin == soCurrent ? FPosition : FUncompressedSize;
  int64_t target = base + aOffset;
  if (!Compressed()) {
    if (target < 0) target = 0;
    int64_t got = LCompressedStream->Seek(FStartPosition + target, soBeginning);
    FPosition = got - FStartPosition;
    return FPosition;
  }
  if (target <= 0) {
    FPosition = 0;
    FCurrentHeader = 0;
  } else {
    FPosition = target;
    FCurrentHeader = target / FBlockSize;
  }
  return FPosition;
}

void TQDBCompressedBLOBStream::SetSize(int64_t aNewSize) {
  if (aNewSize < 0) aNewSize = 0;
  if (!Compressed()) {
    LCompressedStream->SetSize(FStartPosition + aNewSize);
    FUncompressedSize = aNewSize;
  } else if (aNewSize > FUncompressedSize) {
    const int64_t extension = aNewSize - FUncompressedSize;
    if (extension <= 0) throw EQDBException(10098, kInvalidExtension, {aNewSize, FUncompressedSize, extension});
    AppendZeros(extension, 10097, 10097);
  } else if (aNewSize < FUncompressedSize) {
    const size_t k = size_t(aNewSize / FBlockSize);
    const int64_t r = aNewSize % FBlockSize;
    if (r > 0) {
      // Block k keeps its first r bytes and becomes the last block.
      TQDBMemPtr head(static_cast<uint8_t*>(QDBGetMem(size_t(r))));
      std::memcpy(head.get(), BlockData(k), size_t(r));
      TQDBCompressedStreamBlockHeader h;
      TQDBMemPtr packed = Pack(head.get(), r, h);
      const int64_t pos = FHeaders[k].Position;
      DropCache();
      FHeaders.resize(k + 1);
      LCompressedStream->SetSize(pos);
      if (LCompressedStream->GetSize() != pos)
        throw EQDBException(10093, kInvalidSize, {LCompressedStream->GetSize(), pos});
      WriteBlock(pos, h, packed.get(), 10094, 10095, 10096, true);
      FHeaders[k].Header = h;
    } else {
      DropCache();
      FHeaders.resize(k);
      // The bytes of the dropped blocks go too, so the underlying stream
      // never holds more than the BLOB.
      const int64_t end = EndOfBlocks();
      LCompressedStream->SetSize(end);
      if (LCompressedStream->GetSize() != end)
        throw EQDBException(10092, kInvalidSize, {LCompressedStream->GetSize(), end});
    }
    FUncompressedSize = aNewSize;
  }
  UpdateTotals();
  if (FPosition > FUncompressedSize) FPosition = FUncompressedSize;
  FCurrentHeader = Compressed() ? FPosition / FBlockSize : 0;
}
