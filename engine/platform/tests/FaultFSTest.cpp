/*
 * Tests the fault-injecting file system, which wraps the default one, counts calls by kind and
 * makes a chosen call fail or end the process. A test arms a fault, issues calls and then compares
 * error codes, counters and the bytes left on disk. Faults that end the process run in a child, so
 * that the parent can look at the exit code and the file afterwards.
 */
#include "PlatformTestUtil.h"
#include "QDBFaultFS.h"

namespace {

using FaultFSTest = TTempDirTest;

// Reads in binary and by length, so zero bytes survive; a file that cannot be opened gives an
// empty string, the same as an empty file.
std::string Contents(const std::string& Name) {
  std::string s;
  if (FILE* f = fopen(Name.c_str(), "rb")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

TEST_F(FaultFSTest, FailsTheKthWriteOnlyAndCountsEveryCall) {
  TQDBFaultFileSystem fs(QDBDefaultFileSystem());
  TQDBFileHandle h;
  ASSERT_EQ(fs.CreateFile(Path("f"), false, h), 0);
  fs.Arm(QDBFaultOp(fopWrite), 3, faFail);
  for (int i = 0; i < 5; ++i) {
    char c = char('a' + i);
    EXPECT_EQ(fs.WriteAt(h, &c, 1, uint64_t(i)), i == 2 ? EIO : 0) << i;
  }
  EXPECT_TRUE(fs.Fired());
  EXPECT_EQ(fs.Sync(h), 0);  // not in the armed set
  EXPECT_EQ(fs.Count(fopWrite), 5u);
  EXPECT_EQ(fs.Count(fopSync), 1u);
  // Five writes and one sync make 6: the mask covers syncs, and the failed write is counted too.
  EXPECT_EQ(fs.Count(kQDBFaultAllWrites), 6u);
  fs.CloseFile(h);
  // Byte 2 was never written, but the later write at offset 3 extends the file, so the hole reads
  // as zero. The explicit length 5 keeps the literal from ending at that zero.
  EXPECT_EQ(Contents(Path("f")), std::string("ab\0de", 5));
}

TEST_F(FaultFSTest, StickyFaultKeepsFailingAcrossOperations) {
  TQDBFaultFileSystem fs(QDBDefaultFileSystem());
  TQDBFileHandle h;
  ASSERT_EQ(fs.CreateFile(Path("f"), false, h), 0);
  fs.Arm(kQDBFaultAllWrites, 2, faFail, true);
  EXPECT_EQ(fs.WriteAt(h, "x", 1, 0), 0);
  EXPECT_EQ(fs.SetSize(h, 100), EIO);
  EXPECT_EQ(fs.Sync(h), EIO);
  // The file is still open, yet the answer is EIO and not a sharing error, so the fault comes
  // before the real rename.
  EXPECT_EQ(fs.RenameFile(Path("f"), Path("g")), EIO);
  EXPECT_TRUE(fs.FileExists(Path("f")));
  fs.Disarm();
  EXPECT_EQ(fs.SetSize(h, 100), 0);
  fs.CloseFile(h);
}

TEST_F(FaultFSTest, ExitAtTheKthWriteLeavesExactlyTheEarlierWritesOnDisk) {
  // One child per k, as a crash test does it: three writes and a sync, and
  // a k beyond them that never fires.
  for (uint64_t k = 1; k <= 5; ++k) {
    std::string name = Path("crash" + std::to_string(k));
    int rc = RunInChild([&] {
      TQDBFaultFileSystem fs(QDBDefaultFileSystem());
      // The calls below go through QDBFileSystem(), so fs has to be installed there for the fault
      // to reach them.
      QDBTest::TScopedFileSystem use(fs);
      fs.Arm(kQDBFaultAllWrites, k, faExit);
      TQDBFileHandle h;
      if (QDBFileSystem().CreateFile(name, false, h)) return 1;
      for (int i = 0; i < 3; ++i) {
        std::string block = std::string(1, char('A' + i)) + "---";
        QDBFileSystem().WriteAt(h, block.data(), 4, uint64_t(i) * 4);
      }
      QDBFileSystem().Sync(h);
      return 0;
    });
    EXPECT_EQ(rc, k <= 4 ? TQDBFaultFileSystem::kDefaultExitCode : 0) << k;
    // For k = 3 two writes came before the exit, so 2 * 4 = 8 bytes remain, "A---B---". For k = 4
    // the exit is at the sync and all 12 bytes are there; the minimum keeps k = 5 at 12 as well.
    std::string expected = std::string("A---B---C---").substr(0, size_t(std::min<uint64_t>(k - 1, 3)) * 4);
    EXPECT_EQ(Contents(name), expected) << k;
  }
}

TEST_F(FaultFSTest, TornExitWritesOnlyThePrefix) {
  std::string name = Path("torn");
  int rc = RunInChild([&] {
    TQDBFaultFileSystem fs(QDBDefaultFileSystem());
    TQDBFileHandle h;
    if (fs.CreateFile(name, false, h)) return 1;
    // The last two arguments are the exit code and the number of bytes written before the exit.
    fs.Arm(QDBFaultOp(fopWrite), 1, faTornExit, false, 9, 3);
    fs.WriteAt(h, "abcdef", 6, 0);
    return 0;
  });
  EXPECT_EQ(rc, 9);
  EXPECT_EQ(Contents(name), "abc");
}

TEST_F(FaultFSTest, GatheredWriteIsOneCountedWriteAndTearsAcrossItsSlices) {
  const TQDBWriteSlice slices[] = {{"ab", 2}, {"cdef", 4}, {"", 0}, {"ghij", 4}};
  {
    TQDBFaultFileSystem fs(QDBDefaultFileSystem());
    TQDBFileHandle h;
    ASSERT_EQ(fs.CreateFile(Path("f"), false, h), 0);
    fs.Arm(QDBFaultOp(fopWrite), 2, faFail);
    EXPECT_EQ(fs.WriteAtV(h, slices, 4, 0), 0);
    EXPECT_EQ(fs.WriteAtV(h, slices, 4, 10), EIO);
    EXPECT_EQ(fs.Count(fopWrite), 2u);
    fs.CloseFile(h);
    EXPECT_EQ(Contents(Path("f")), "abcdefghij");
  }
  // The slices end at bytes 2, 6, 6 and 10, so the cuts fall inside the first slice, on a border,
  // inside the second and inside the last. 100 is more than the whole write: all ten bytes land
  // and the process still exits.
  for (size_t torn : {size_t(1), size_t(2), size_t(5), size_t(7), size_t(100)}) {
    std::string name = Path("torn" + std::to_string(torn));
    int rc = RunInChild([&] {
      TQDBFaultFileSystem fs(QDBDefaultFileSystem());
      TQDBFileHandle h;
      if (fs.CreateFile(name, false, h)) return 1;
      fs.Arm(QDBFaultOp(fopWrite), 1, faTornExit, false, 9, torn);
      fs.WriteAtV(h, slices, 4, 0);
      return 0;
    });
    EXPECT_EQ(rc, 9);
    EXPECT_EQ(Contents(name), std::string("abcdefghij").substr(0, torn)) << torn;
  }
}

}  // namespace
