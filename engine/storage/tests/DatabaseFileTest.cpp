/*
 * Checks how TQDBDatabaseFile copes when the file system below it fails. TBrokenFS passes calls
 * through unless a test has set one of its switches, and the fixture installs it for the whole
 * test. The tests open a file first and set the switches afterwards, so the opening itself
 * succeeds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "QDBDatabaseFile.h"
#include "QDBFaultFS.h"
#include "StorageTestUtil.h"

namespace {

// Fails chosen calls the way a dropped network share or a dead device would.
class TBrokenFS : public TQDBFaultFileSystem {
public:
  using TQDBFaultFileSystem::TQDBFaultFileSystem;
  int ReadAt(TQDBFileHandle h, void* b, size_t n, uint64_t p, size_t& done) override {
    // Counts down, so a test can choose whether the retry succeeds (1) or fails too (2).
    if (FailReads > 0) {
      --FailReads;
      return EIO;
    }
    return TQDBFaultFileSystem::ReadAt(h, b, n, p, done);
  }
  int GetSize(TQDBFileHandle h, uint64_t& s) override {
    if (h == DeadHandle) return EBADF;
    return TQDBFaultFileSystem::GetSize(h, s);
  }
  int LockRange(TQDBFileHandle h, uint64_t o, uint64_t c) override {
    if (FailLocks) return EIO;
    return TQDBFaultFileSystem::LockRange(h, o, c);
  }
  int UnlockRange(TQDBFileHandle h, uint64_t o, uint64_t c) override {
    if (FailLocks) return EIO;
    return TQDBFaultFileSystem::UnlockRange(h, o, c);
  }
  int FailReads = 0;
  TQDBFileHandle DeadHandle = QDB_INVALID_HANDLE;
  bool FailLocks = false;
};

class TDatabaseFile : public TStorageTest {
protected:
  // Must be declared before FUse, which refers to it: members are destroyed in reverse order, so
  // it outlives that use.
  TBrokenFS FFS{QDBDefaultFileSystem()};
  // In use for the whole test.
  QDBTest::TScopedFileSystem FUse{FFS};
};

TEST_F(TDatabaseFile, FailedReadIsRetriedOnceAfterReopeningTheSameFile) {
  WriteAll(Path("a.qdb"), std::vector<uint8_t>(100, 0x42));
  TQDBDatabaseFile f;
  f.OpenFile(Path("a.qdb"), amReadWrite, smShareDenyNone);
  uint8_t b[10] = {};
  FFS.FailReads = 1;
  FFS.DeadHandle = f.Handle();
  f.ReadBuffer(b, 10, 5, 1234);
  EXPECT_EQ(b[9], 0x42);
  FFS.DeadHandle = QDB_INVALID_HANDLE;
  // Both the first read and its single retry fail now, so the code given as the last argument is
  // raised.
  FFS.FailReads = 2;
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(b, 10, 5, 1234); }), 1234);
}

TEST_F(TDatabaseFile, ReopenRefusesAnotherFileUnderTheSameName) {
  WriteAll(Path("a.qdb"), std::vector<uint8_t>(100, 0x42));
  WriteAll(Path("b.qdb"), std::vector<uint8_t>(100, 0x66));
  TQDBDatabaseFile f;
  f.OpenFile(Path("a.qdb"), amReadWrite, smShareDenyNone);
  // The name now leads to b's file, while the handle opened earlier still belongs to the old one.
  std::filesystem::rename(Path("b.qdb"), Path("a.qdb"));
  FFS.FailReads = 1;
  FFS.DeadHandle = f.Handle();
  uint8_t b[10] = {};
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(b, 10, 5, 1234); }), 1234);
  EXPECT_NE(b[0], 0x66) << "read from the file that replaced ours";
  uint8_t zeros[10] = {};
  // Writing must be refused as well, or the zeros would land in the replacement file.
  EXPECT_FALSE(f.TryWriteBuffer(zeros, 10, 0));
  EXPECT_EQ(ReadAll(Path("a.qdb"))[0], 0x66);
}

TEST_F(TDatabaseFile, LockCallsNeverReportSuccessAfterAFailure) {
  WriteAll(Path("a.qdb"), std::vector<uint8_t>(100, 0));
  TQDBDatabaseFile f;
  f.OpenFile(Path("a.qdb"), amReadWrite, smShareDenyNone);
  FFS.FailLocks = true;
  EXPECT_FALSE(f.LockByte(10));
  EXPECT_TRUE(f.WasCriticalError());
  EXPECT_FALSE(f.LockByte(11));
  EXPECT_FALSE(f.UnlockByte(11));
  FFS.FailLocks = false;
  // The earlier critical error does not stick: once the calls work again, locking succeeds without
  // reopening the file.
  EXPECT_TRUE(f.LockByte(11));
  EXPECT_TRUE(f.UnlockByte(11));
}

}  // namespace
