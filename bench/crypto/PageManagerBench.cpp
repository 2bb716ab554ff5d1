// The second goal of bench_crypto: writing, committing and reading back
// pages through the disk page manager, encrypted (craRijndael_128) against
// plain, in the same run, alternating.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QDBCipherPageEncryption.h"
#include "QDBPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

// One round: create, add Pages data pages, commit, close, open, read every
// page back from disk, close. Returns seconds; false in aOk when a page did
// not come back as written or (encrypted) its data were found in the clear.
double Round(const std::string& aFile, bool aEncrypted, size_t aPages, const std::vector<uint8_t>& aContent,
             bool& aOk) {
  const TQDBPassword pw("bench password", craRijndael_128);
  auto hook = [&]() -> std::unique_ptr<TQDBPageEncryption> {
    if (!aEncrypted) return nullptr;
    return std::make_unique<TQDBCipherPageEncryption>(pw);
  };
  const size_t dataSize = 4096 - 40;
  std::vector<int32_t> numbers;
  const auto t0 = Clock::now();
  {
    TQDBDiskPageManager pm;
    pm.CreateAndOpenDatabase(aFile, hook());
    for (size_t i = 0; i < aPages; ++i) {
      TQDBPage* p = pm.AddPage(1, ptTableRecord);
      std::memcpy(p->Data(), aContent.data() + i * dataSize, dataSize);
      numbers.push_back(p->PageNo());
      pm.PutPage(p);
    }
    pm.ApplyChanges(1);
    pm.CloseDatabase();
  }
  {
    TQDBDiskPageManager pm;
    bool ro = false, repair = false, multi = false;
    pm.OpenDatabase(aFile, hook(), ro, repair, false, multi);
    for (size_t i = 0; i < aPages; ++i) {
      TQDBPage* p = pm.GetPage(1, numbers[i]);
      if (std::memcmp(p->Data(), aContent.data() + i * dataSize, dataSize) != 0) aOk = false;
      pm.PutPage(p);
    }
    if (aEncrypted) {
      std::vector<uint8_t> raw(dataSize);
      pm.ReadPageRegion(raw.data(), numbers[0], 40, uint16_t(dataSize));
      if (std::memcmp(raw.data(), aContent.data(), dataSize) == 0) aOk = false;
    }
    pm.CloseDatabase();
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::filesystem::remove(aFile);
  std::filesystem::remove(aFile + "-journal");
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// Prints the figures and the goal line; non-zero when a round went wrong.
int RunPageManagerGoal(size_t aPages, int aReps) {
  std::mt19937 rng(7);
  std::vector<uint8_t> content(aPages * (4096 - 40));
  for (auto& b : content) b = uint8_t(rng());
  const std::string dir = QDBTempDir();
  const std::string file = dir + "/bench_crypto_" + std::to_string(QDBMonotonicMs()) + "_" +
                           std::to_string(QDBRandom(1000000)) + ".qdb";
  bool ok = true;
  Round(file, false, aPages, content, ok);  // warm-up
  Round(file, true, aPages, content, ok);
  std::vector<double> plain, enc;
  for (int r = 0; r < aReps; ++r) {
    plain.push_back(Round(file, false, aPages, content, ok));
    enc.push_back(Round(file, true, aPages, content, ok));
  }
  if (!ok) {
    std::fprintf(stderr, "bench_crypto: pages did not round-trip through the page manager\n");
    return 1;
  }
  const double p = Median(plain), e = Median(enc);
  std::printf("page manager, %zu pages written, committed, read back: plain %.3f s, encrypted %.3f s\n", aPages, p, e);
  std::printf("goal encrypted_vs_plain=%.3f target<=1.1\n", e / p);
  return 0;
}
