// bench_pages: committing and reading pages through the disk page manager,
// against raw pwrite/fdatasync and pread of the same bytes in the same run.
//
// Per repetition (ours and the raw peer alternate):
//   fresh commit    N newly added pages committed (journal: the header only);
//   rewrite commit  the same N pages changed and committed (journal: the
//                   original image of every page);
//   cold read       a new manager reads the N pages after the file was
//                   dropped from the OS cache; warm read: again, from the cache.
// The raw peer of a commit writes the bytes that commit must write, journal
// included: the journal bytes to one file and fdatasync, then the pages
// (and the two header writes) to another and fdatasync.
//
// Options: --pages N (2000), --page-size N (4096), --reps N (5), --quick.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QBBench.h"
#include "QDBDiskPageManager.h"

namespace {

using QBBench::Median;
using QBBench::Seconds;
using QBBench::TClock;

void DropCache(const std::string& aFile) {
  int fd = ::open(aFile.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct TRaw {
  std::string Journal, Data;
  size_t PageSize;
  // Writes aJournalBytes to the journal file and syncs it, then aPages pages
  // and two small header writes to the data file and syncs it.
  double Commit(size_t aJournalBytes, int aPages) {
    std::vector<uint8_t> buf(std::max(aJournalBytes, PageSize), 0x5A);
    auto t0 = TClock::now();
    int j = ::open(Journal.c_str(), O_RDWR | O_CREAT, 0600);
    if (::pwrite(j, buf.data(), aJournalBytes, 0) < 0) std::perror("pwrite");
    ::fdatasync(j);
    ::close(j);
    int d = ::open(Data.c_str(), O_RDWR | O_CREAT, 0600);
    if (::pwrite(d, buf.data(), 76, 0) < 0) std::perror("pwrite");
    for (int i = 0; i < aPages; ++i)
      if (::pwrite(d, buf.data(), PageSize, off_t(380 + size_t(i + 2) * PageSize)) < 0) std::perror("pwrite");
    if (::pwrite(d, buf.data(), 76, 0) < 0) std::perror("pwrite");
    ::fdatasync(d);
    ::close(d);
    return Seconds(t0, TClock::now());
  }
  double Read(int aPages) {
    std::vector<uint8_t> buf(PageSize);
    auto t0 = TClock::now();
    int d = ::open(Data.c_str(), O_RDONLY);
    for (int i = 0; i < aPages; ++i)
      if (::pread(d, buf.data(), PageSize, off_t(380 + size_t(i + 2) * PageSize)) < 0) std::perror("pread");
    ::close(d);
    return Seconds(t0, TClock::now());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int pages = 2000, reps = 5;
  size_t pageSize = 4096;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      pages = 300;
      reps = 3;
    } else if (a == "--pages" && i + 1 < argc) {
      pages = std::atoi(argv[++i]);
    } else if (a == "--page-size" && i + 1 < argc) {
      pageSize = size_t(std::atoi(argv[++i]));
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_pages [--pages N] [--page-size N] [--reps N] [--quick]\n");
      return 2;
    }
  }
  if (pages < 1 || reps < 1 || pageSize < TQDBDiskPageManager::kMinPageSize || pageSize > 65535) {
    std::fprintf(stderr, "bench_pages: bad option value\n");
    return 2;
  }
  std::filesystem::path dir = std::filesystem::path(QDBTempDir()) / ("bench_pages-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string db = (dir / "bench.qdb").string();
  TRaw raw{(dir / "raw.journal").string(), (dir / "raw.data").string(), pageSize};

  std::vector<double> freshOurs, freshRaw, rewriteOurs, rewriteRaw, coldOurs, coldRaw, warmOurs, warmRaw;
  for (int r = 0; r < reps; ++r) {
    std::filesystem::remove(raw.Journal);
    std::filesystem::remove(raw.Data);
    std::vector<int32_t> numbers;
    uint64_t journalFresh = 0, journalRewrite = 0;
    {
      TQDBDiskPageManager m;
      m.CreateAndOpenDatabase(db, nullptr, uint16_t(pageSize), 8);
      m.SetCacheCapacity(pages + 16);
      for (int i = 0; i < pages; ++i) {
        TQDBPage* p = m.AddPage(1, ptTableRecord);
        std::memset(p->Data(), i & 0xFF, p->DataSize());
        numbers.push_back(p->PageNo());
        m.PutPage(p);
      }
      auto t0 = TClock::now();
      m.ApplyChanges(1);
      freshOurs.push_back(Seconds(t0, TClock::now()));
      journalFresh = 64 + 16 + TQDBDBHeader::kSize;
      freshRaw.push_back(raw.Commit(journalFresh, pages));

      for (int32_t no : numbers) {
        TQDBPage* p = m.GetPage(1, no);
        p->Data()[7] ^= 0xFF;
        m.MarkDirty(p);
        m.PutPage(p);
      }
      t0 = TClock::now();
      m.ApplyChanges(1);
      rewriteOurs.push_back(Seconds(t0, TClock::now()));
      journalRewrite = 64 + 16 + TQDBDBHeader::kSize + uint64_t(pages) * (16 + pageSize);
      rewriteRaw.push_back(raw.Commit(journalRewrite, pages));
    }
    DropCache(db);
    DropCache(raw.Data);
    {
      TQDBDiskPageManager m;
      bool ro = false, repair = false, multi = false;
      m.OpenDatabase(db, nullptr, ro, repair, false, multi);
      m.SetCacheCapacity(pages + 16);
      for (int pass = 0; pass < 2; ++pass) {
        auto t0 = TClock::now();
        for (int32_t no : numbers) m.PutPage(m.GetPage(1, no));
        (pass == 0 ? coldOurs : warmOurs).push_back(Seconds(t0, TClock::now()));
        (pass == 0 ? coldRaw : warmRaw).push_back(raw.Read(pages));
      }
    }
  }
  std::filesystem::remove_all(dir);

  auto line = [&](const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    double o = Median(ours), p = Median(peer);
    std::printf("%-15s %10.0f pages/s   raw %10.0f pages/s   ratio %.2f\n", what, pages / o, pages / p, o / p);
    return o / p;
  };
  std::printf("bench_pages: %d pages of %zu bytes, %d repetitions (medians)\n", pages, pageSize, reps);
  double fresh = line("fresh commit", freshOurs, freshRaw);
  double rewrite = line("rewrite commit", rewriteOurs, rewriteRaw);
  line("cold read", coldOurs, coldRaw);
  line("warm read", warmOurs, warmRaw);
  std::printf("goal commit_vs_raw_io=%.2f target<=1.0\n", std::max(fresh, rewrite));
  return 0;
}
