/*
 * Tests the stream classes: memory, file, temporary and compressed BLOB streams, which share Read,
 * Write, Seek and SetSize. Tests that touch the disk use the StreamFolder fixture, which gives
 * each one an empty folder and points TMPDIR at it, so that temporary files would show up there.
 * Failures are checked by native error code, 10104 when a file cannot be created and 10105 when it
 * cannot be opened. The last test writes a compressed BLOB into a file and finds it again through
 * its encoded descriptor.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "QDBCompressedBLOBStream.h"
#include "QDBExcept.h"
#include "QDBStreams.h"
#include "QDBTestSupport.h"
#include "TestData.h"

namespace fs = std::filesystem;

namespace {

using QDBTest::CodeOf;

// A fresh folder, also used as the temporary folder while the test runs.
class StreamFolder : public testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The path is built before TMPDIR changes,
    // because temp_directory_path reads that variable.
    FDir = fs::temp_directory_path() / ("qdbstreams-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    const char* old = std::getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer from getenv. FHadTmp is kept
    // apart so that TearDown can tell an unset variable from an empty one.
    FOldTmp = old ? old : "";
    FHadTmp = old != nullptr;
    ::setenv("TMPDIR", FDir.c_str(), 1);
  }
  // Restores TMPDIR before the folder goes, so later tests are not left pointing at a deleted
  // path.
  void TearDown() override {
    if (FHadTmp)
      ::setenv("TMPDIR", FOldTmp.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(FDir);
  }
  // Counts directory entries, so a file that is unlinked but still open is not included.
  size_t FilesInFolder() const {
    return size_t(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()));
  }
  fs::path FDir;
  std::string FOldTmp;
  bool FHadTmp = false;
};

TEST(TQDBMemoryStream, ReadsWritesAndClipsThePositionToTheSize) {
  TQDBMemoryStream s;
  EXPECT_EQ(s.Write("abcdef", 6), 6);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.AllocatedSize(), 12);  // twice the size asked for
  // Targets outside the stream are clipped and the resulting position is returned: 100 becomes 6,
  // then 100 back from there becomes 0, and 2 before the end is 4.
  EXPECT_EQ(s.Seek(int64_t(100), soBeginning), 6);
  EXPECT_EQ(s.Seek(int64_t(-100), soCurrent), 0);
  EXPECT_EQ(s.Seek(int64_t(-2), soEnd), 4);
  char b[8] = {};
  EXPECT_EQ(s.Read(b, 8), 2);
  EXPECT_STREQ(b, "ef");
  s.Seek(int64_t(2), soBeginning);
  // Writing 5 bytes at position 2 replaces "cdef" and adds one more, so the size grows from 6 to
  // 7.
  EXPECT_EQ(s.Write("XYZWV", 5), 5);
  EXPECT_EQ(s.GetSize(), 7);
  EXPECT_EQ(0, std::memcmp(s.Memory(), "abXYZWV", 7));
  s.SetSize(10);
  // Bytes gained by growing the size read as zero.
  EXPECT_EQ(0, std::memcmp(s.Memory() + 7, "\0\0\0", 3));
  s.SetSize(3);
  // The position was past the new end, so shrinking pulls it back to 3.
  EXPECT_EQ(s.GetPosition(), 3);
  s.SetSize(0);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.AllocatedSize(), 0);
}

TEST(TQDBMemoryStream, AdoptsAnEngineBlockOrPreallocates) {
  auto* block = static_cast<uint8_t*>(QDBAllocMem(40));
  std::memcpy(block, "adopted", 7);
  // The stream takes over the block, so the test does not free it. Its size is that of the
  // allocation, 40, and not the 7 bytes copied in.
  TQDBMemoryStream a(block);
  EXPECT_EQ(a.GetSize(), 40);
  EXPECT_EQ(a.Memory(), block);
  char b[8] = {};
  EXPECT_EQ(a.Read(b, 7), 7);
  EXPECT_STREQ(b, "adopted");

  // Without a block the second argument reserves room only: the capacity is 5000 but the size
  // stays 0.
  TQDBMemoryStream p(nullptr, 5000);
  EXPECT_EQ(p.GetSize(), 0);
  EXPECT_EQ(p.AllocatedSize(), 5000);
  uint8_t* before = p.Memory();
  std::vector<uint8_t> data(5000, 7);
  p.Write(data.data(), 5000);
  EXPECT_EQ(p.Memory(), before);  // fits the preallocation
}

TEST_F(StreamFolder, FileStreamCreatesOpensAndReportsFailures) {
  std::string name = (FDir / "data.bin").string();
  {
    TQDBFileStream f(name, TQDBFileStream::fmCreate);
    EXPECT_EQ(f.Write("0123456789", 10), 10);
    f.SetSize(8);
    EXPECT_EQ(f.GetSize(), 8);
  }
  {
    TQDBFileStream f(name, TQDBFileStream::fmOpenRead | TQDBFileStream::fmShareDenyNone);
    char b[12] = {};
    f.Seek(int64_t(3), soBeginning);
    // The file was cut to 8 bytes, so a read of 12 from position 3 returns 5. The zeroed buffer
    // ends the string for the next check.
    EXPECT_EQ(f.Read(b, 12), 5);
    EXPECT_STREQ(b, "34567");
    EXPECT_FALSE(f.IsTemporary());
  }
  // Caught by hand instead of through CodeOf, because the message text is checked too.
  try {
    TQDBFileStream f((FDir / "missing").string(), TQDBFileStream::fmOpenReadWrite);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 10105);
    EXPECT_NE(std::string(e.what()).find("Cannot open file. FileName = " + (FDir / "missing").string() + ", Mode = 2"),
              std::string::npos);
  }
  // The parent folder does not exist, so creation fails with its own code instead of the one for
  // opening.
  EXPECT_EQ(CodeOf([&] { TQDBFileStream f((FDir / "no" / "such").string(), TQDBFileStream::fmCreate); }), 10104);
}

TEST_F(StreamFolder, SaveAndLoadCopyInBlocksWithProgress) {
  std::vector<uint8_t> data = QDBTestRandom(250000);
  TQDBMemoryStream src;
  src.Write(data.data(), int64_t(data.size()));
  std::vector<int64_t> steps;
  src.OnProgress = [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 250000);
    steps.push_back(done);
  };
  std::string name = (FDir / "copy.bin").string();
  src.SaveToFile(name);
  // The copy runs in blocks of 102400 bytes and reports the running total after each: two full
  // blocks and a last one of 45200. The write left src at its end, yet the whole stream is saved.
  EXPECT_EQ(steps, (std::vector<int64_t>{102400, 204800, 250000}));
  EXPECT_EQ(fs::file_size(name), 250000u);

  TQDBMemoryStream back;
  // Old content has to be replaced, not appended to, and the position has to return to 0.
  back.Write("junk", 4);
  back.LoadFromFile(name);
  ASSERT_EQ(back.GetSize(), 250000);
  EXPECT_EQ(back.GetPosition(), 0);
  EXPECT_EQ(0, std::memcmp(back.Memory(), data.data(), data.size()));

  // From the source's current position only.
  src.Seek(int64_t(249000), soBeginning);
  TQDBMemoryStream tail;
  // Starts at 249000, so 1000 of the 250000 bytes are copied.
  tail.LoadFromStreamWithPosition(src);
  ASSERT_EQ(tail.GetSize(), 1000);
  EXPECT_EQ(0, std::memcmp(tail.Memory(), data.data() + 249000, 1000));
  // The whole source, whatever its position.
  TQDBMemoryStream whole;
  whole.LoadFromStream(src);
  EXPECT_EQ(whole.GetSize(), 250000);
  TQDBMemoryStream out;
  whole.SaveToStream(out);
  EXPECT_EQ(0, std::memcmp(out.Memory(), data.data(), data.size()));

  EXPECT_EQ(CodeOf([&] { back.LoadFromFile((FDir / "missing").string()); }), 10105);
}

TEST_F(StreamFolder, TemporaryStreamMovesToAPrivateFileBeyondItsLimitAndLeavesNothing) {
  std::vector<uint8_t> data = QDBTestRandom(1048576 + 100);
  {
    TQDBTemporaryStream t;
    // Exactly 1 MiB still stays in memory; the limit is inclusive.
    EXPECT_EQ(t.Write(data.data(), 1048576), 1048576);
    EXPECT_TRUE(t.InMemory());
    t.Seek(int64_t(10), soBeginning);
    // Overwriting inside the stream does not make it larger, so it does not trigger the move to a
    // file.
    EXPECT_EQ(t.Write(data.data() + 10, 10), 10);
    EXPECT_TRUE(t.InMemory());
    t.Seek(int64_t(0), soEnd);
    EXPECT_EQ(t.Write(data.data() + 1048576, 100), 100);
    EXPECT_FALSE(t.InMemory());
    // The file never shows in the folder: it is unlinked once created.
    EXPECT_EQ(FilesInFolder(), 0u);
    EXPECT_EQ(t.GetSize(), int64_t(data.size()));
    std::vector<uint8_t> back(data.size());
    t.Seek(int64_t(0), soBeginning);
    // Reads across the old limit, which shows that the bytes held in memory were carried into the
    // file ahead of the new ones.
    EXPECT_EQ(t.Read(back.data(), int64_t(back.size())), int64_t(back.size()));
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(FilesInFolder(), 0u);
  {
    // Passing true keeps the stream in memory even at twice the limit.
    TQDBTemporaryStream t(true);
    t.SetSize(2 * 1048576);
    EXPECT_TRUE(t.InMemory());
    EXPECT_EQ(t.GetSize(), 2 * 1048576);
  }
  {
    TQDBTemporaryStream t;
    // Growing through SetSize moves the data as well, here at one byte past the limit.
    t.SetSize(1048577);
    EXPECT_FALSE(t.InMemory());
    EXPECT_EQ(t.GetSize(), 1048577);
  }
  EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(StreamFolder, TemporaryStreamKeepsItsDataWhenNoFileCanBeMade) {
  ::setenv("TMPDIR", (FDir / "missing").c_str(), 1);
  std::vector<uint8_t> data = QDBTestText(1048576);
  TQDBTemporaryStream t;
  t.Write(data.data(), int64_t(data.size()));
  // The stream is exactly full, so one more byte needs a file, and the folder named in TMPDIR does
  // not exist. The failed write must leave size, content and memory mode as they were, which the
  // rest of the test checks.
  EXPECT_EQ(CodeOf([&] { t.Write("x", 1); }), 10104);
  EXPECT_TRUE(t.InMemory());
  EXPECT_EQ(t.GetSize(), int64_t(data.size()));
  std::vector<uint8_t> back(data.size());
  t.Seek(int64_t(0), soBeginning);
  EXPECT_EQ(t.Read(back.data(), int64_t(back.size())), int64_t(back.size()));
  EXPECT_EQ(back, data);
}

TEST_F(StreamFolder, CompressedBLOBOverAFileSurvivesReopening) {
  std::string name = (FDir / "blobs.bin").string();
  std::vector<uint8_t> data = QDBTestText(120000);
  TQDBBLOBDescriptor d;
  d.CompressionAlgorithm = acaBZIP;
  d.CompressionMode = 1;
  d.BlockSize = 50000;
  // The BLOB starts after 16 bytes that belong to someone else; they are compared at the end.
  d.StartPosition = 16;
  {
    TQDBFileStream f(name, TQDBFileStream::fmCreate);
    f.Write("sixteen bytes...", 16);
    TQDBCompressedBLOBStream b(&f, d, true);
    // The first write crosses the 50000 byte block boundary and the second continues in a
    // part-filled block. 120000 bytes in total make blocks of 50000, 50000 and 20000, hence three.
    EXPECT_EQ(b.Write(data.data(), 70000), 70000);
    EXPECT_EQ(b.Write(data.data() + 70000, 50000), 50000);
    // Taken after the writes, since it has to describe the finished BLOB. It is what the reopening
    // below starts from.
    d = b.BLOBDescriptor();
  }
  EXPECT_EQ(d.NumBlocks, 3);
  uint8_t raw[32];
  d.Encode(raw);
  TQDBFileStream f(name, TQDBFileStream::fmOpenReadWrite | TQDBFileStream::fmShareExclusive);
  // The last argument is false to open the existing BLOB, where true above created a new one.
  TQDBCompressedBLOBStream b(&f, TQDBBLOBDescriptor::Decode(raw), false);
  std::vector<uint8_t> back(120000);
  // 20 bytes from 49990 take 10 from the first block and 10 from the second.
  b.Seek(int64_t(49990), soBeginning);
  EXPECT_EQ(b.Read(back.data(), 20), 20);
  EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 49990, 20));
  b.Seek(int64_t(0), soBeginning);
  // Asks for more than there is; the read stops at the end of the BLOB.
  EXPECT_EQ(b.Read(back.data(), 200000), 120000);
  EXPECT_EQ(back, data);
  char head[17] = {};
  f.Seek(int64_t(0), soBeginning);
  f.Read(head, 16);
  EXPECT_STREQ(head, "sixteen bytes...");
}

}  // namespace
