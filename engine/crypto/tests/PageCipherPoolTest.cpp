#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "QDBExcept.h"
#include "QDBPageCipherPool.h"
#include "QDBTestSupport.h"

namespace {

std::vector<std::vector<uint8_t>> RandomPages(size_t aCount, size_t aPageSize, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  std::vector<std::vector<uint8_t>> pages(aCount, std::vector<uint8_t>(aPageSize));
  for (auto& p : pages)
    for (auto& b : p) b = uint8_t(rng());
  return pages;
}

std::vector<uint8_t*> Pointers(std::vector<std::vector<uint8_t>>& aPages) {
  std::vector<uint8_t*> v;
  for (auto& p : aPages) v.push_back(p.data());
  return v;
}

// Runs of every size around the chunk boundaries, on pools of one to four
// threads, against one cipher coding the pages one after another.
TEST(TQDBPageCipherPool, CodesRunsExactlyAsOneCipherPageByPage) {
  const TQDBPassword pw("pool", craRijndael_128);
  for (size_t threads : {1, 2, 4}) {
    TQDBPageCipherPool pool(pw, threads);
    ASSERT_EQ(pool.ThreadCount(), threads);
    for (size_t count : {1, 15, 16, 17, 63, 64, 65, 100, 256}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " pages");
      auto original = RandomPages(count, 512, uint32_t(count));
      auto ours = original, peer = original;
      std::vector<uint8_t*> ptrs = Pointers(ours);
      pool.EncryptPages(ptrs.data(), count, 512);
      TQDBPageCipher one(pw);
      for (auto& p : peer) one.EncryptPage(p.data(), p.size());
      ASSERT_EQ(ours, peer);
      // One page damaged: only it fails its check; the rest come back whole.
      ours[count / 2][100] ^= 1;
      std::unique_ptr<bool[]> ok(new bool[count]);
      pool.DecryptPages(ptrs.data(), count, 512, ok.get());
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(ok[i], i != count / 2) << i;
        if (i != count / 2) {
          EXPECT_EQ(0, std::memcmp(ours[i].data() + 40, original[i].data() + 40, 512 - 40)) << i;
        }
      }
    }
  }
}

TEST(TQDBPageCipherPool, FailedEncryptionTouchesNoPageAndUnknownAlgorithmsFailTheirCheck) {
  TQDBPageCipherPool pool(TQDBPassword("pool", craRijndael_128), 3);
  pool.SetCryptoAlgorithm(TQDBCryptoAlgorithm(200));
  auto pages = RandomPages(100, 256, 5);
  const auto before = pages;
  std::vector<uint8_t*> ptrs = Pointers(pages);
  EXPECT_EQ(QDBTest::CodeOf([&] { pool.EncryptPages(ptrs.data(), ptrs.size(), 256); }), 30440);
  EXPECT_EQ(pages, before);
  // A page naming an algorithm outside the table fails its check alone.
  for (auto& p : pages) p[20] = 200;
  std::unique_ptr<bool[]> ok(new bool[pages.size()]);
  pool.DecryptPages(ptrs.data(), ptrs.size(), 256, ok.get());
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_FALSE(ok[i]);
}

}  // namespace
