// pread and pwrite are replaced in this program by versions that transfer
// at most a few bytes per call and fail every other call with EINTR, as a
// slow device or a signal would make them; the file layer must still move
// every byte.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "PlatformTestUtil.h"
#include "QDBPlatform.h"

namespace {
bool GChoppy = false;
unsigned GCalls = 0;

bool Interrupt() { return GChoppy && (++GCalls % 2) == 0; }
size_t Chop(size_t n) { return GChoppy && n > 7 ? 7 : n; }
}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  if (Interrupt()) {
    errno = EINTR;
    return -1;
  }
  return syscall(SYS_pread64, fd, buf, Chop(n), off);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (Interrupt()) {
    errno = EINTR;
    return -1;
  }
  return syscall(SYS_pwrite64, fd, buf, Chop(n), off);
}

namespace {

using ShortIoTest = TTempDirTest;

TEST_F(ShortIoTest, ReadAndWriteLoopOverShortTransfersAndInterruptions) {
  TQDBFileSystem& fs = QDBDefaultFileSystem();
  TQDBFileHandle h;
  ASSERT_EQ(fs.CreateFile(Path("f"), false, h), 0);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
  GChoppy = true;
  ASSERT_EQ(fs.WriteAt(h, data.data(), data.size(), 50), 0);
  std::vector<uint8_t> back(data.size() + 20);
  size_t done = 0;
  ASSERT_EQ(fs.ReadAt(h, back.data(), back.size(), 50, done), 0);
  unsigned calls = GCalls;
  GChoppy = false;
  EXPECT_GT(calls, 2 * (data.size() / 7));  // the replacements were really in use
  EXPECT_EQ(done, data.size());
  back.resize(done);
  EXPECT_EQ(back, data);
  fs.CloseFile(h);
}

}  // namespace
