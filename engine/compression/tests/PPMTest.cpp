/*
 * Tests the PPM coder directly, below the CompressBuffer layer, with order and memory given as
 * numbers instead of a mode. Pack and Unpack turn the coder's blocks into vectors, so whole
 * streams can be compared by value. The cases cover the parameter word at the front, the end
 * marker, model rebuilds, damaged input and calls from several threads. Errors arrive as EPPMError
 * and pass through both helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "QDBPPM.h"
#include "TestData.h"

namespace {

std::vector<uint8_t> Pack(const std::vector<uint8_t>& aData, int aOrder, int aMemory) {
  size_t n = 0;
  TQDBMemPtr p = QDBPPMCompress(aData.data(), aData.size(), aOrder, aMemory, n);
  return std::vector<uint8_t>(p.get(), p.get() + n);
}

// aMax is the largest output allowed. The real length is learned from decoding, so the caller need
// not know it.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& aPacked, size_t aMax) {
  size_t n = 0;
  TQDBMemPtr p = QDBPPMDecompress(aPacked.data(), aPacked.size(), n, aMax);
  return std::vector<uint8_t>(p.get(), p.get() + n);
}

TEST(QDBPPM, StreamOpensWithTheParameterWord) {
  std::vector<uint8_t> packed = Pack(QDBTestText(1000), 7, 22);
  // 0x6000 | (21 << 4) | 6 = 0x6156, little-endian.
  ASSERT_GE(packed.size(), 4u);
  EXPECT_EQ(packed[0], 0x56);
  EXPECT_EQ(packed[1], 0x61);
  EXPECT_EQ(packed[2], 0x00);
  EXPECT_EQ(packed[3], 0x00);
  int order = 0, memory = 0;
  // Parsing reverses the packing: the low nibble 6 plus 1 is order 7, and the next eight bits,
  // 0x15 or 21, plus 1 are 22 MiB.
  EXPECT_TRUE(QDBPPMParseParameterWord(0x6156, order, memory));
  EXPECT_EQ(order, 7);
  EXPECT_EQ(memory, 22);
  // The top nibble must be 6, and the next line shows that bits above the low 16 must be clear.
  EXPECT_FALSE(QDBPPMParseParameterWord(0x7156, order, memory));
  EXPECT_FALSE(QDBPPMParseParameterWord(0x16156, order, memory));
}

TEST(QDBPPM, EmptyInputIsJustTheEndMarker) {
  std::vector<uint8_t> packed = Pack({}, 4, 7);
  EXPECT_LE(packed.size(), 10u);
  EXPECT_TRUE(Unpack(packed, 100).empty());
}

TEST(QDBPPM, CompressesTextWellAndIsDeterministic) {
  std::vector<uint8_t> text = QDBTestText(50000);
  std::vector<uint8_t> a = Pack(text, 7, 22);
  EXPECT_LT(a.size(), text.size() / 3);
  // Equal output on a second run means that nothing left in the model's memory by the first
  // affects the stream.
  EXPECT_EQ(a, Pack(text, 7, 22));
  EXPECT_EQ(Unpack(a, text.size()), text);
}

TEST(QDBPPM, RebuildsTheModelWhenMemoryRunsOut) {
  // Order 16 on 1 MiB fills the model many times over on this input.
  std::vector<uint8_t> data = QDBTestText(200000);
  std::vector<uint8_t> r = QDBTestRandom(60000, 5);
  // Random bytes between two stretches of text add many new contexts. The decoder must rebuild its
  // model at the same points as the encoder, or all later output differs.
  data.insert(data.begin() + 50000, r.begin(), r.end());
  std::vector<uint8_t> packed = Pack(data, 16, 1);
  EXPECT_EQ(Unpack(packed, data.size()), data);
}

TEST(QDBPPM, DamagedStreamsFailWithoutOverrun) {
  std::vector<uint8_t> text = QDBTestText(4000);
  std::vector<uint8_t> packed = Pack(text, 5, 16);
  // Truncated.
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + long(packed.size() / 2));
  EXPECT_THROW(Unpack(cut, text.size()), EPPMError);
  // Not a parameter word.
  std::vector<uint8_t> bad = packed;
  // Order 5 with 16 MiB gives the word 0x60F4, so byte 1 is 0x60. Writing 0x71 there makes it
  // 0x71F4, whose top nibble is wrong.
  bad[1] = 0x71;
  EXPECT_THROW(Unpack(bad, text.size()), EPPMError);
  // Too short to hold a word and the coder's start.
  EXPECT_THROW(Unpack(std::vector<uint8_t>(packed.begin(), packed.begin() + 5), 100), EPPMError);
  // More output than allowed.
  EXPECT_THROW(Unpack(packed, text.size() - 1), EPPMError);
  // The same stream still decodes after the failures above, so a throw does not spoil later calls.
  EXPECT_EQ(Unpack(packed, text.size()).size(), text.size());
}

TEST(QDBPPM, RefusesParametersOutsideTheFormat) {
  size_t n;
  uint8_t b = 1;
  // The word holds order minus 1 in four bits and memory minus 1 in eight, so orders 1 to 16 and
  // sizes 1 to 256 fit. These calls sit just outside both ranges.
  EXPECT_THROW(QDBPPMCompress(&b, 1, 0, 10, n), EPPMError);
  EXPECT_THROW(QDBPPMCompress(&b, 1, 17, 10, n), EPPMError);
  EXPECT_THROW(QDBPPMCompress(&b, 1, 4, 0, n), EPPMError);
  EXPECT_THROW(QDBPPMCompress(&b, 1, 4, 257, n), EPPMError);
}

TEST(QDBPPM, ConcurrentCallersGetTheSameResultsAsOneCaller) {
  // The model's memory is shared between calls; callers on several threads
  // with different parameter sets must not see each other's state.
  const std::vector<uint8_t> text = QDBTestText(20000);
  const std::vector<uint8_t> random = QDBTestRandom(5000, 3);
  const std::vector<uint8_t> a = Pack(text, 7, 22), b = Pack(random, 2, 2), c = Pack(text, 16, 100);
  std::vector<std::thread> threads;
  // One int per thread, so the threads need no lock. A vector of bool would pack the flags into
  // shared words and make the writes race.
  std::vector<int> bad(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        // Six threads share three workloads, two threads on each. The largest parameter set only
        // compresses.
        if (t % 3 == 0) bad[t] += Pack(text, 7, 22) != a || Unpack(a, text.size()) != text;
        if (t % 3 == 1) bad[t] += Pack(random, 2, 2) != b || Unpack(b, random.size()) != random;
        if (t % 3 == 2) bad[t] += Pack(text, 16, 100) != c;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
