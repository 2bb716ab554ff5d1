#include <gtest/gtest.h>

#include <cstring>

#include "QDBJournal.h"
#include "StorageTestUtil.h"

namespace {

using TJournal = TStorageTest;

TEST_F(TJournal, CompleteJournalReadsBackAndAnyDamageVoidsIt) {
  std::string db = Path("x.qdb");
  std::vector<uint8_t> page(256);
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
    ASSERT_EQ(j.Spans().size(), 2u);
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
    std::vector<uint8_t> bad = good;
    bad[pos] ^= 0x01;
    WriteAll(name, bad);
    EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 100, images)) << "byte " << pos;
  }
  std::vector<uint8_t> torn(good.begin(), good.end() - 10);
  WriteAll(name, torn);
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 100, images)) << "torn";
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
  j.Invalidate(false);
  EXPECT_TRUE(j.SyncPending());
  EXPECT_FALSE(TQDBRollbackJournal::ReadHot(name, 0, images));
  j.Close();
  EXPECT_FALSE(j.SyncPending());
  j.DeleteIfNotHot(0);
  EXPECT_FALSE(QDBFileSystem().FileExists(name));
}

}  // namespace
