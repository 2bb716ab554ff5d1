/*
 * Exercises buffer compression from the bottom up: the checksum, the name and mode tables, the
 * block header, the CompressBuffer and DecompressBuffer pair, and the zlib and bzip2 wrappers. A
 * typical case compresses into a TQDBMemPtr, takes the packed length from the CompressedSize that
 * CompressBuffer put in the header, and hands both to DecompressBuffer with a size hint and
 * sometimes an output limit. CompressBuffer and DecompressBuffer report failure by returning
 * false, while the wrappers throw, so the two layers are checked differently. Random data comes
 * from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "QDBCompression.h"
#include "QDBTestSupport.h"
#include "TestData.h"

namespace {

TEST(QDBCRC32, UsesZeroStartAndNoFinalInversion) {
  // The common CRC-32, with an all-ones start and a final inversion, gives 0x352441C2 for "abc",
  // so this value tells the two variants apart.
  EXPECT_EQ(QDBCRC32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(QDBCRC32("", 0), 0u);
  // The third argument is the running value. With no bytes to add it comes back unchanged, even
  // for a null pointer.
  EXPECT_EQ(QDBCRC32(nullptr, 0, 0x1234u), 0x1234u);
  // A running value continues exactly where the first part stopped.
  EXPECT_EQ(QDBCRC32("c", 1, QDBCRC32("ab", 2)), 0xCA6598D0u);
}

TEST(TQDBCompressionAlgorithm, NamesMatchWithoutRegardToCaseAndUnknownIsNone) {
  EXPECT_EQ(AlgorithmByName("zlib"), acaZLIB);
  EXPECT_EQ(AlgorithmByName("BZip"), acaBZIP);
  EXPECT_EQ(AlgorithmByName("ppm"), acaPPM);
  EXPECT_EQ(AlgorithmByName("NONE"), acaNone);
  // An unknown name and "none" give the same result, so a caller cannot tell a misspelling from a
  // deliberate choice of no compression.
  EXPECT_EQ(AlgorithmByName("lzma"), acaNone);
  EXPECT_EQ(AlgorithmByName(""), acaNone);
  // The numbers matter as well as the names, because QDBCompressionAlgorithmNames is indexed by
  // them further down.
  EXPECT_EQ(int(acaNone), 0);
  EXPECT_EQ(int(acaPPM), 3);
}

TEST(TQDBCompressionAlgorithm, DefaultBlockSizeFollowsTheMode) {
  // In KiB this is 100 for mode 0, 512 for modes 1 to 3, 1024 for modes 4 to 6 and 1536 for modes
  // 7 to 9.
  const int32_t expected[10] = {102400, 524288, 524288, 524288, 1048576, 1048576, 1048576, 1572864, 1572864, 1572864};
  for (int m = 0; m < 10; ++m) EXPECT_EQ(DefaultBlockSize(uint8_t(m)), expected[m]) << "mode " << m;
}

TEST(TQDBCompressionAlgorithm, PPMParameterSetsPerMode) {
  const int order[10] = {2, 2, 3, 4, 5, 7, 8, 10, 13, 16};
  const int memory[10] = {2, 2, 3, 7, 16, 22, 25, 40, 100, 100};
  for (int m = 0; m < 10; ++m) {
    int o = 0, mem = 0;
    // Both results come back through reference arguments. ASSERT stops the test on a refusal, so
    // the starting zeros are not compared with the table.
    ASSERT_TRUE(QDBPPMParameters(uint8_t(m), o, mem));
    EXPECT_EQ(o, order[m]) << "mode " << m;
    EXPECT_EQ(mem, memory[m]) << "mode " << m;
  }
  // Mode 10 is the first one past the table. The outputs stay uninitialised because just the
  // return value is looked at.
  int o, mem;
  EXPECT_FALSE(QDBPPMParameters(10, o, mem));
}

TEST(TQDBCompressedStreamBlockHeader, EncodesLittleEndianIn20Bytes) {
  TQDBCompressedStreamBlockHeader h;
  // Every byte within a field differs, so a swapped or misplaced byte shows up. The sizes take
  // bytes 0 to 3 and 4 to 7, the checksum 8 to 11 and the offset 12 to 19; 0x01020304 is written
  // as 04 03 02 01.
  h.CompressedSize = 0x01020304;
  h.UncompressedSize = 0x05060708;
  h.Crc32 = 0xCA6598D0u;
  h.OffsetToNextHeader = 0x0102030405060718LL;
  uint8_t b[20];
  h.Encode(b);
  const uint8_t expected[20] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0xD0, 0x98,
                                0x65, 0xCA, 0x18, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(b, expected, 20));
  TQDBCompressedStreamBlockHeader d = TQDBCompressedStreamBlockHeader::Decode(b);
  EXPECT_EQ(d.CompressedSize, h.CompressedSize);
  EXPECT_EQ(d.UncompressedSize, h.UncompressedSize);
  EXPECT_EQ(d.Crc32, h.Crc32);
  EXPECT_EQ(d.OffsetToNextHeader, h.OffsetToNextHeader);
}

struct TRoundTripCase {
  TQDBCompressionAlgorithm Algorithm;
  int Mode;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as TRoundTripCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const TRoundTripCase& c, std::ostream* os) {
  *os << QDBCompressionAlgorithmNames[c.Algorithm] << " mode " << c.Mode;
}

// gtest accepts only letters, digits and underscores here and needs unique names, so the space
// used by PrintTo would be rejected. Algorithm and mode together are unique within AllCases.
std::string CaseName(const testing::TestParamInfo<TRoundTripCase>& i) {
  return std::string(QDBCompressionAlgorithmNames[i.param.Algorithm]) + "_mode" + std::to_string(i.param.Mode);
}

class CompressBufferRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(CompressBufferRoundTrip, RestoresEveryKindOfInput) {
  const TRoundTripCase c = GetParam();
  for (const auto& [name, data] : QDBTestInputs()) {
    SCOPED_TRACE(name);
    TQDBCompressedStreamBlockHeader h;
    TQDBMemPtr packed;
    // Empty input is refused rather than packed into an empty stream, so there is nothing to
    // restore.
    if (data.empty()) {
      EXPECT_FALSE(CompressBuffer(c.Algorithm, uint8_t(c.Mode), data.data(), 0, h, packed));
      continue;
    }
    if (c.Algorithm == acaBZIP && c.Mode == 0) {
      // bzip2 has no block size 0.
      EXPECT_FALSE(CompressBuffer(c.Algorithm, 0, data.data(), data.size(), h, packed));
      continue;
    }
    ASSERT_TRUE(CompressBuffer(c.Algorithm, uint8_t(c.Mode), data.data(), data.size(), h, packed));
    ASSERT_GT(h.CompressedSize, 0);
    // The blocks are exact, so a memory stream can adopt them.
    EXPECT_EQ(TQDBMemoryManager::Instance().BlockSize(packed.get()), size_t(h.CompressedSize));
    // The size argument works both ways: it goes in as a hint and comes back as the real length.
    // That is why it is compared with data.size() after the call.
    size_t outSize = data.size();
    TQDBMemPtr restored;
    ASSERT_TRUE(DecompressBuffer(c.Algorithm, packed.get(), size_t(h.CompressedSize), outSize, restored));
    ASSERT_EQ(outSize, data.size());
    EXPECT_EQ(0, std::memcmp(restored.get(), data.data(), outSize));
    EXPECT_EQ(TQDBMemoryManager::Instance().BlockSize(restored.get()), outSize);
    // Without a size hint the result is the same.
    size_t unknown = 0;
    TQDBMemPtr again;
    ASSERT_TRUE(DecompressBuffer(c.Algorithm, packed.get(), size_t(h.CompressedSize), unknown, again));
    ASSERT_EQ(unknown, data.size());
    EXPECT_EQ(0, std::memcmp(again.get(), data.data(), unknown));
  }
}

// Three algorithms with ten modes give 30 cases. acaNone is left out because CompressBuffer
// refuses it, while bzip2 with mode 0 stays in and is checked as a refusal inside the test.
std::vector<TRoundTripCase> AllCases() {
  std::vector<TRoundTripCase> v;
  for (auto a : {acaZLIB, acaBZIP, acaPPM})
    for (int m = 0; m <= 9; ++m) v.push_back({a, m});
  return v;
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithmAndMode, CompressBufferRoundTrip, testing::ValuesIn(AllCases()), CaseName);

TEST(CompressBuffer, RefusesNoneUnknownAlgorithmAndModeAboveNine) {
  const std::string text = "some text some text some text";
  TQDBCompressedStreamBlockHeader h;
  TQDBMemPtr out;
  EXPECT_FALSE(CompressBuffer(acaNone, 5, text.data(), text.size(), h, out));
  // The cast makes a value that no enumerator has, to check that it is refused like acaNone.
  EXPECT_FALSE(CompressBuffer(TQDBCompressionAlgorithm(7), 5, text.data(), text.size(), h, out));
  EXPECT_FALSE(CompressBuffer(acaZLIB, 10, text.data(), text.size(), h, out));
  EXPECT_FALSE(CompressBuffer(acaPPM, 10, text.data(), text.size(), h, out));
  // The same pointer went through all four calls, so it is still empty only if no refused call
  // left a block in it.
  EXPECT_FALSE(out);
}

TEST(CompressBuffer, ZlibModeZeroStoresTheBytesInAValidStream) {
  std::vector<uint8_t> data(5000, 'a');
  TQDBCompressedStreamBlockHeader h;
  TQDBMemPtr out;
  ASSERT_TRUE(CompressBuffer(acaZLIB, 0, data.data(), data.size(), h, out));
  EXPECT_GT(size_t(h.CompressedSize), data.size());  // stored blocks only add framing
  EXPECT_EQ(out[0], 0x78);                             // RFC 1950 header
  // The header and the pointer are used again, so the second call must replace both results of the
  // first. 5000 equal bytes shrink to under 100 here, which shows that the mode reaches zlib.
  ASSERT_TRUE(CompressBuffer(acaZLIB, 9, data.data(), data.size(), h, out));
  EXPECT_LT(h.CompressedSize, 100);
}

TEST(DecompressBuffer, GarbageAndTruncatedInputFailCleanlyForEveryAlgorithm) {
  std::mt19937 rng(7);
  // The input is picked by its position, so reordering QDBTestInputs changes what is tested here.
  // It must not be empty, or the CompressBuffer call below would refuse it.
  const std::vector<uint8_t>& text = QDBTestInputs()[3].second;
  for (auto a : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(QDBCompressionAlgorithmNames[a]);
    TQDBCompressedStreamBlockHeader h;
    TQDBMemPtr packed;
    ASSERT_TRUE(CompressBuffer(a, 3, text.data(), text.size(), h, packed));
    size_t n = size_t(h.CompressedSize);
    TQDBMemPtr out;
    // Cut short.
    size_t sz = text.size();
    EXPECT_FALSE(DecompressBuffer(a, packed.get(), n / 2, sz, out));
    // Random bytes, with and without the algorithm's own opening bytes.
    for (int round = 0; round < 20; ++round) {
      // The length runs from 1 to 600, so the junk is never empty; zero length has its own check
      // at the end of the loop.
      std::vector<uint8_t> junk(1 + rng() % 600);
      for (auto& b : junk) b = uint8_t(rng());
      // Odd rounds start like a real stream, which takes the decoder past its first header checks.
      // The min keeps the copy inside junk shorter than four bytes.
      if (round % 2) std::memcpy(junk.data(), packed.get(), std::min<size_t>(4, junk.size()));
      // Rounds 0, 3, 6 and so on give no hint, the others a guess of 1000.
      size_t hint = round % 3 ? 1000 : 0;
      TQDBMemPtr o;
      // Junk may happen to decode, so success is allowed as long as the output stays within the 1
      // MiB limit.
      if (DecompressBuffer(a, junk.data(), junk.size(), hint, o, 1 << 20)) {
        EXPECT_LE(hint, size_t(1) << 20);
      }
    }
    // A flipped bit in the middle either fails or (rarely, for PPM) decodes
    // to something else; it must not crash or overrun.
    std::vector<uint8_t> flipped(packed.get(), packed.get() + n);
    flipped[n / 2] ^= 0x10;
    size_t fs = text.size();
    TQDBMemPtr o;
    bool ok = DecompressBuffer(a, flipped.data(), n, fs, o, text.size());
    if (ok && a != acaPPM) {
      // zlib and bzip2 carry their own checksums.
      ADD_FAILURE() << "damaged stream accepted";
    }
    // The pointer is valid and the stream is whole, but a length of zero must still fail.
    EXPECT_FALSE(DecompressBuffer(a, packed.get(), 0, fs, o));
  }
}

TEST(DecompressBuffer, OutputBeyondTheLimitFails) {
  std::vector<uint8_t> zeros(200000, 0);
  for (auto a : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(QDBCompressionAlgorithmNames[a]);
    TQDBCompressedStreamBlockHeader h;
    TQDBMemPtr packed;
    ASSERT_TRUE(CompressBuffer(a, 1, zeros.data(), zeros.size(), h, packed));
    // The hint is far below the real 200000 bytes, so the output has to grow before it meets the
    // limit of 199999, one byte short.
    size_t hint = 1000;
    TQDBMemPtr out;
    EXPECT_FALSE(DecompressBuffer(a, packed.get(), size_t(h.CompressedSize), hint, out, 199999));
    // The hint is an in-out argument, so it is set again before the next call. The limit is
    // inclusive: 200000 bytes fit a limit of 200000.
    hint = 0;
    EXPECT_TRUE(DecompressBuffer(a, packed.get(), size_t(h.CompressedSize), hint, out, 200000));
    EXPECT_EQ(hint, zeros.size());
  }
}

// Both libraries' wrappers grow their output from a one-byte guess, stop
// exactly at the limit, and say why a stream was refused.
TEST(ZlibWrappers, DecompressionGrowsToTheLimitAndNamesWhatWentWrong) {
  std::vector<uint8_t> data(50000);
  std::mt19937 rng(11);
  // Eight equally likely letters carry about 3 bits per byte, so the data shrinks well but the
  // packed stream stays long enough to cut in half.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t("abcdefgh"[rng() % 8]);
  // Gives both libraries one call shape, so the same checks run on each. Name is also the prefix
  // expected in the error messages.
  struct TWrapper {
    const char* Name;
    std::function<TQDBMemPtr(const void*, size_t, size_t&)> Compress;
    std::function<TQDBMemPtr(const void*, size_t, size_t, size_t&, size_t)> Decompress;
  };
  const TWrapper wrappers[] = {
      {"inflate", [](const void* p, size_t n, size_t& o) { return ZCompressBuf(p, n, 6, o); }, ZDecompressBuf},
      {"BZ2_bzDecompress", [](const void* p, size_t n, size_t& o) { return BZCompressBuf(p, n, 9, o); },
       BZDecompressBuf},
  };
  for (const TWrapper& w : wrappers) {
    SCOPED_TRACE(w.Name);
    size_t packedSize = 0;
    TQDBMemPtr packed = w.Compress(data.data(), data.size(), packedSize);
    // Copied into a vector so that a byte can be appended below.
    std::vector<uint8_t> stream(packed.get(), packed.get() + packedSize);
    size_t n = 0;
    TQDBMemPtr out = w.Decompress(stream.data(), stream.size(), 1, n, data.size());
    ASSERT_EQ(n, data.size());
    EXPECT_EQ(std::memcmp(out.get(), data.data(), n), 0);
    // The limit is 49999 for 50000 bytes of data, so the last byte is the one that does not fit.
    EXPECT_EQ(QDBTest::MessageOf([&] { w.Decompress(stream.data(), stream.size(), 1, n, data.size() - 1); }),
              std::string(w.Name) + ": data expands beyond the expected size");
    std::vector<uint8_t> longer = stream;
    longer.push_back(0);
    // The stream itself is intact and its output fits the limit; the single extra input byte is
    // enough for a refusal.
    EXPECT_EQ(QDBTest::MessageOf([&] { w.Decompress(longer.data(), longer.size(), 0, n, data.size()); }),
              std::string(w.Name) + ": data after the end of the stream");
    EXPECT_EQ(QDBTest::MessageOf([&] { w.Decompress(stream.data(), stream.size() / 2, 0, n, data.size()); }),
              std::string(w.Name) + ": unexpected end of data");
  }
}

TEST(ZlibWrappers, ThrowTheirExceptionFamilies) {
  size_t n = 0;
  const char junk[] = "definitely not deflate data";
  EXPECT_THROW(ZDecompressBuf(junk, sizeof(junk), 0, n), EDecompressionError);
  // zlib levels end at 9, so 42 is refused whatever the data. The bzip2 call below passes 0, just
  // under its lowest block size of 1.
  EXPECT_THROW(ZCompressBuf(junk, sizeof(junk), 42, n), ECompressionError);
  EXPECT_THROW(BZDecompressBuf(junk, sizeof(junk), 0, n), EBZDecompressionError);
  EXPECT_THROW(BZCompressBuf(junk, sizeof(junk), 0, n), EBZCompressionError);
  // The same failures as above, now caught through the broader type, so a handler for EZlibError
  // or EBZip2Error also sees decompression errors.
  EXPECT_THROW(ZDecompressBuf(junk, sizeof(junk), 0, n), EZlibError);
  EXPECT_THROW(BZDecompressBuf(junk, sizeof(junk), 0, n), EBZip2Error);
}

}  // namespace
