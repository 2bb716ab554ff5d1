/*
 * Exercises the rollback journal that keeps original page bytes beside a database file, and the
 * checksum that can be fed in pieces. The journal tests follow one order of calls: Begin, AddImage
 * for each range, WriteAndSync, then ReadHot on the journal's file name to see whether a complete
 * journal is found there. They then damage, truncate, clear or invalidate that file and expect
 * ReadHot to refuse it. The last test sets a small memory limit, so that images reach the file
 * before WriteAndSync completes the journal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "QDBJournal.h"
#include "StorageTestUtil.h"

namespace {

using TJournal = TStorageTest;

TEST_F(TJournal, CompleteJournalReadsBackAndAnyDamageVoidsIt) {
  std::string db = Path("x.qdb");
  std::vector<uint8_t> page(256);
  // The product wraps at 256, and as 3 is odd all 256 bytes differ, so a shifted or swapped image
  // cannot compare equal.
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 3);
  {
    TQDBRollbackJournal j(db);
    j.Begin(256, 100, 5000);
    j.AddImage(100, page.data(), 76);
    // A run of two adjacent pages, filled in place.
    uint8_t* run = j.AddImage(480, 512);
    std::memcpy(run, page.data(), 256);
    std::memcpy(run + 256, page.data(), 256);
    j.WriteAndSync();
    size_t visited = 0;
    // The two-page run came from one AddImage call and counts as one image, hence two visits and
    // not three.
    j.ForEachImage([&](const TQDBJournalSpan&) { ++visited; });
    ASSERT_EQ(visited, 2u);
    j.Close();
  }
  std::string name = TQDBRollbackJournal::JournalFileName(db);
  std::vector<TQDBJournalImage> images;
  ASSERT_TRUE(TQDBRollbackJournal::ReadHot(name, 100, images));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Offset, 100u);
  EXPECT_EQ(images[0].Bytes, std::vector<uint8_t>(page.begin(), page.begin() + 76));
  EXPECT_EQ(images[1].Offset, 480u);
  ASSERT_EQ(images[1].Bytes.size(), 512u);
  EXPECT_EQ(images[1].Bytes[256 + 5], page[5]);
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 0, images)) << "belongs to a database at another offset";

  const std::vector<uint8_t> good = ReadAll(name);
  for (size_t pos : {size_t(0), size_t(12), size_t(40), size_t(64), size_t(70), size_t(200), good.size() - 1}) {
    // Each round starts from the intact bytes, so exactly one flipped bit is responsible for the
    // refusal.
    std::vector<uint8_t> bad = good;
    bad[pos] ^= 0x01;
    WriteAll(name, bad);
    EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 100, images)) << "byte " << pos;
  }
  std::vector<uint8_t> torn(good.begin(), good.end() - 10);
  WriteAll(name, torn);
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 100, images)) << "torn";
  // The intact bytes go back first; otherwise the refusal below could come from the torn file
  // instead of from Clear.
  WriteAll(name, good);
  TQDBRollbackJournal::Clear(name);
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 100, images)) << "cleared";
}

TEST_F(TJournal, VoidedJournalIsNotHotAndIsRemovedAtTheEnd) {
  std::string db = Path("y.qdb");
  std::string name = TQDBRollbackJournal::JournalFileName(db);
  TQDBRollbackJournal j(db);
  std::vector<uint8_t> b(300, 0x44);
  j.Begin(256, 0, 1000);
  j.AddImage(0, b.data(), b.size());
  j.WriteAndSync();
  std::vector<TQDBJournalImage> images;
  EXPECT_TRUE(TQDBRollbackJournal::ReadHot(name, 0, images));
  j.DeleteIfNotHot(0);
  EXPECT_TRUE(QDBFileSystem().FileExists(name)) << "a complete journal is kept";
  // With false the voiding is left unsynced: SyncPending stays true until Close, yet ReadHot
  // already refuses the file.
  j.Invalidate(false);
  EXPECT_TRUE(j.SyncPending());
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 0, images));
  j.Close();
  EXPECT_FALSE(j.SyncPending());
  j.DeleteIfNotHot(0);
  EXPECT_FALSE(QDBFileSystem().FileExists(name));
}

TEST_F(TJournal, ChecksumOverPiecesEqualsTheChecksumOverTheWhole) {
  std::vector<uint8_t> data(1000);
  std::mt19937 rng(5);
  for (auto& b : data) b = uint8_t(rng());
  const std::vector<std::vector<size_t>> cuts = {{}, {0}, {1}, {31}, {32}, {33}, {7, 8, 9}, {100, 164, 999}, {500}};
  for (size_t n : {size_t(0), size_t(5), size_t(64), size_t(1000)}) {
    const uint64_t whole = QDBChecksum64(data.data(), n, 77);
    for (const auto& c : cuts) {
      TQDBChecksum64Stream sum(77);
      size_t at = 0;
      // Cuts beyond n or behind the current position are skipped. With n = 1000, {100, 164, 999}
      // feeds pieces of 100, 64, 835 and 1 bytes; with n = 5, {7, 8, 9} leaves one piece of 5.
      for (size_t cut : c)
        if (cut >= at && cut <= n) {
          sum.Update(data.data() + at, cut - at);
          at = cut;
        }
      sum.Update(data.data() + at, n - at);
      EXPECT_EQ(sum.Final(), whole) << n << " bytes, first cut " << (c.empty() ? 0 : c[0]);
    }
  }
}

TEST_F(TJournal, ImagesPastTheMemoryLimitGoToTheFileAndComeBackAsTheyWere) {
  std::string db = Path("z.qdb");
  std::string name = TQDBRollbackJournal::JournalFileName(db);
  constexpr size_t kLimit = 4096;
  constexpr int kImages = 1000;
  // The value depends on both image and position, cut to a byte: image 2, byte 3 gives 26 + 21 =
  // 47.
  auto fill = [](int i, size_t k) { return uint8_t(i * 13 + k * 7); };
  TQDBRollbackJournal j(db);
  j.SetMemoryLimit(kLimit);
  // A complete journal of an earlier commit: the next commit's first images
  // in the file must void it, before its own header is written.
  std::vector<uint8_t> old(300, 0x44);
  j.Begin(256, 0, 1000);
  j.AddImage(0, old.data(), old.size());
  j.WriteAndSync();
  j.Invalidate(false);

  j.Begin(256, 0, 1 << 20);
  std::vector<uint8_t> header(76, 0x5A);
  j.AddImage(0, header.data(), header.size());
  size_t total = header.size();
  for (int i = 0; i < kImages; ++i) {
    // Both ways of adding, and now and then a run of two pages.
    const size_t len = i % 7 == 0 ? 512 : 256;
    std::vector<uint8_t> b(len);
    for (size_t k = 0; k < len; ++k) b[k] = fill(i, k);
    if (i % 2)
      j.AddImage(380 + uint64_t(i) * 512, b.data(), len);
    else
      std::memcpy(j.AddImage(380 + uint64_t(i) * 512, len), b.data(), len);
    total += len;
    // The allowance of 512 is the longest single image, so usage may pass the limit by one image
    // at most, however many were added.
    ASSERT_LE(j.MemoryInUse(), kLimit + 512) << "image " << i;
  }
  std::vector<TQDBJournalImage> images;
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 0, images)) << "images in the file, header not yet written";
  // The images total 292684 bytes, so over 146342 must already be in the file.
  EXPECT_GT(ReadAll(name).size(), total / 2);

  // Index -1 stands for the 76-byte header image added first, so image i is found at position i +
  // 1.
  auto check = [&](uint64_t aOffset, const uint8_t* aBytes, size_t aCount, int aIndex) {
    if (aIndex < 0) return aOffset == 0 && std::vector<uint8_t>(aBytes, aBytes + aCount) == header;
    bool ok = aOffset == 380 + uint64_t(aIndex) * 512 && aCount == (aIndex % 7 == 0 ? 512u : 256u);
    // A wrong offset or length leaves ok false, which skips the byte comparison.
    for (size_t k = 0; ok && k < aCount; ++k) ok = aBytes[k] == fill(aIndex, k);
    return ok;
  };
  j.WriteAndSync();
  ASSERT_TRUE(TQDBRollbackJournal::ReadHot(name, 0, images));
  ASSERT_EQ(images.size(), size_t(kImages + 1));
  for (int i = -1; i < kImages; ++i) {
    auto& im = images[size_t(i + 1)];
    EXPECT_TRUE(check(im.Offset, im.Bytes.data(), im.Bytes.size(), i)) << "read hot, image " << i;
  }
  int next = -1;
  j.ForEachImage([&](const TQDBJournalSpan& s) {
    EXPECT_TRUE(check(s.Offset, s.Bytes, s.Count, next)) << "visited, image " << next;
    ++next;
  });
  // Starting at -1, 1001 visits end at 1000, which proves that no image was left out or repeated.
  EXPECT_EQ(next, kImages);

  // Damage in the part written before the header voids the journal.
  std::vector<uint8_t> bad = ReadAll(name);
  bad[64 + 16 + 100] ^= 1;
  WriteAll(name, bad);
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 0, images));
}

}  // namespace
