/*
 * Checks the memory manager from the outside: where the guards lie around a block, which numeric
 * error each kind of misuse raises, how the byte limit holds under competing threads, and what
 * reallocation keeps. Every test builds its own manager, so its count of allocated bytes starts at
 * zero, and the counts checked cover the callers' bytes without the guards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "QDBExcept.h"
#include "QDBMemory.h"
#include "QDBTestSupport.h"

namespace {

using QDBTest::CodeOf;

TEST(TQDBMemoryManager, LaysOutSizeMethodAndGuardsAroundTheBlock) {
  TQDBMemoryManager m;
  auto* p = static_cast<uint8_t*>(m.AllocMem(10));
  // The block is preceded by 9 bytes: size at 0, method at 4, leading guard at 5 to 8. The
  // trailing guard follows the 10 requested bytes directly, with no padding.
  uint8_t* b = p - 9;
  int32_t size;
  uint32_t lead, trail;
  std::memcpy(&size, b, 4);
  std::memcpy(&lead, b + 5, 4);
  std::memcpy(&trail, p + 10, 4);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(b[4], 0);
  EXPECT_EQ(lead, 0xACCACCACu);
  EXPECT_EQ(trail, 0xACCEACCEu);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(m.AllocatedBytes(), 10u);
  m.FreeMem(p);
  EXPECT_EQ(m.AllocatedBytes(), 0u);
}

TEST(TQDBMemoryManager, DetectsOverrunsAndForeignPointers) {
  TQDBMemoryManager m;
  auto* p = static_cast<uint8_t*>(m.GetMem(16));
  p[16] ^= 0xFF;  // one byte past the caller's block
  EXPECT_EQ(CodeOf([&] { m.FreeMem(p); }), 30137);
  p[16] ^= 0xFF;  // the block was not released, so it can still be freed
  EXPECT_NO_THROW(m.FreeMem(p));

  std::vector<uint8_t> foreign(64, 0x55);
  // Pointing 32 bytes into the 64 keeps a look at the 9 bytes before the pointer inside the
  // vector.
  EXPECT_EQ(CodeOf([&] { m.FreeMem(foreign.data() + 32); }), 30001);
  EXPECT_EQ(CodeOf([&] { m.ReallocMem(foreign.data() + 32, 8); }), 30002);
}

TEST(TQDBMemoryManager, RefusesZeroLimitAndOversizedRequests) {
  TQDBMemoryManager m;
  EXPECT_EQ(CodeOf([&] { m.GetMem(0); }), 30286);
  m.SetMaxMemorySize(100);
  void* a = m.GetMem(60);
  // 60 + 50 = 110 would pass the limit of 100.
  EXPECT_EQ(CodeOf([&] { m.GetMem(50); }), 30004);
  m.FreeMem(a);
  m.SetMaxMemorySize(0);
  // The 4-byte size field cannot describe a block of 2 GiB or more.
  EXPECT_EQ(CodeOf([&] { m.GetMem(size_t(1) << 31); }), 30015);
}

TEST(TQDBMemoryManager, ThreadsRacingForTheLastBytesNeverPassTheLimit) {
  TQDBMemoryManager m;
  m.SetMaxMemorySize(64 * 1000);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<void*>> got(4);
    std::vector<std::thread> threads;
    for (auto& mine : got)
      threads.emplace_back([&m, &mine] {
        for (int k = 0; k < 40; ++k) {
          try {
            mine.push_back(m.GetMem(1000));
          } catch (const EQDBException& e) {
            EXPECT_EQ(e.NativeError(), 30004);
          }
        }
      });
    for (auto& t : threads) t.join();
    size_t blocks = 0;
    for (auto& mine : got) blocks += mine.size();
    // The four threads ask for 4 * 40 = 160 blocks and 64 fit exactly, so neither an overshoot nor
    // a refusal while room remains goes unnoticed.
    EXPECT_EQ(blocks, 64u) << "round " << round;
    EXPECT_EQ(m.AllocatedBytes(), 64u * 1000);
    for (auto& mine : got)
      for (void* p : mine) m.FreeMem(p);
  }
  // A refused block leaves nothing counted.
  EXPECT_EQ(CodeOf([&] { m.GetMem(size_t(3) << 31); }), 30004);
  EXPECT_EQ(m.AllocatedBytes(), 0u);
  m.SetMaxMemorySize(0);
  // With no limit set, the same 6 GiB request gets past the limit check and fails on the size
  // field instead.
  EXPECT_EQ(CodeOf([&] { m.GetMem(size_t(3) << 31); }), 30015);
  EXPECT_EQ(m.AllocatedBytes(), 0u);
}

TEST(TQDBMemoryManager, ReallocKeepsThePrefixAndZeroesTheTail) {
  TQDBMemoryManager m;
  auto* p = static_cast<uint8_t*>(m.GetMem(4));
  std::memcpy(p, "abcd", 4);
  auto* q = static_cast<uint8_t*>(m.ReallocMem(p, 8));
  EXPECT_EQ(std::memcmp(q, "abcd\0\0\0\0", 8), 0);
  auto* r = static_cast<uint8_t*>(m.ReallocMem(q, 2));
  EXPECT_EQ(std::memcmp(r, "ab", 2), 0);
  EXPECT_EQ(m.BlockSize(r), 2u);
  m.FreeMem(r);
  EXPECT_EQ(m.AllocatedBytes(), 0u);
}

}  // namespace
