// Feeds arbitrary bytes to the three decompressors and to the compressed
// BLOB stream reader. Input layout: byte 0 picks the target; for the stream
// reader the next 32 bytes are the BLOB descriptor and the rest is the
// underlying stream. Every outcome but a clean result or a coded engine
// error is a bug (sanitizers catch overruns, the limits catch runaway
// allocation).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QDBCompressedBLOBStream.h"
#include "QDBCompression.h"
#include "QDBExcept.h"

namespace {

constexpr size_t kMaxOut = 1 << 16;

void FuzzBuffer(TQDBCompressionAlgorithm aAlg, const uint8_t* aData, size_t aSize, size_t aHint) {
  size_t outSize = aHint;
  TQDBMemPtr out;
  if (DecompressBuffer(aAlg, aData, aSize, outSize, out, kMaxOut)) {
    if (outSize > kMaxOut) __builtin_trap();
    // Touch every byte so that a short buffer shows up under ASan.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < outSize; ++i) sink = sink ^ out[i];
  }
}

void FuzzStream(const uint8_t* aData, size_t aSize) {
  if (aSize < 1 + TQDBBLOBDescriptor::kSize) return;
  const uint8_t flags = aData[0];
  TQDBBLOBDescriptor d = TQDBBLOBDescriptor::Decode(aData + 1);
  d.CompressionAlgorithm = uint8_t(1 + d.CompressionAlgorithm % 3);
  d.CompressionMode = uint8_t(d.CompressionMode % 10);
  // Block sizes above the engine's largest would only test the allocator.
  if (d.BlockSize > 4 * 1048576 || d.BlockSize < -1) d.BlockSize = int32_t(uint32_t(d.BlockSize) % (4 * 1048576));
  d.StartPosition = d.StartPosition & 0xFF;
  TQDBMemoryStream store;
  store.Write(aData + 1 + TQDBBLOBDescriptor::kSize, int64_t(aSize - 1 - TQDBBLOBDescriptor::kSize));
  try {
    TQDBCompressedBLOBStream b(&store, d, false, (flags & 0x10) != 0);
    std::vector<uint8_t> buf(4096);
    int64_t size = b.GetSize();
    int64_t pos = size > 0 ? int64_t(d.Reserved) % size : 0;
    b.Seek(pos, soBeginning);
    for (int i = 0; i < 64 && b.GetPosition() < size; ++i) {
      if (b.Read(buf.data(), int64_t(buf.size())) <= 0) break;
    }
    if (flags & 0x20) b.SetSize(size / 2);
  } catch (const EQDBException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  const uint8_t sel = aData[0] & 3;
  const size_t hint = (aData[0] >> 2) * 1024;
  switch (sel) {
    case 0: FuzzBuffer(acaZLIB, aData + 1, aSize - 1, hint); break;
    case 1: FuzzBuffer(acaBZIP, aData + 1, aSize - 1, hint); break;
    case 2: {
      // The model's memory only decides when it restarts; small models keep
      // the runs fast (a large one costs a fresh mapping per input).
      std::vector<uint8_t> d(aData + 1, aData + aSize);
      if (d.size() >= 2 && (d[1] & 0xF0) == 0x60) {
        d[1] = 0x60;
        d[0] = uint8_t(d[0] & 0x3F);
      }
      FuzzBuffer(acaPPM, d.data(), d.size(), hint);
      break;
    }
    default: FuzzStream(aData, aSize); break;
  }
  return 0;
}
