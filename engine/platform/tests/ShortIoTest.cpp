// pread and pwrite are replaced in this program by versions that transfer
// at most a few bytes per call and fail every other call with EINTR, as a
// slow device or a signal would make them; the file layer must still move
// every byte.
#include <sys/syscall.h>
#include <sys/uio.h>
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

// At most 7 bytes of the gathered or scattered buffers, which may end
// inside any of them; aCall is the system call's number.
static ssize_t ChoppedVector(long aCall, int fd, const struct iovec* iov, int cnt, off_t off) {
  if (Interrupt()) {
    errno = EINTR;
    return -1;
  }
  std::vector<struct iovec> cut;
  size_t room = GChoppy ? 7 : ~size_t(0);
  for (int i = 0; i < cnt && room > 0; ++i) {
    size_t n = iov[i].iov_len < room ? iov[i].iov_len : room;
    cut.push_back({iov[i].iov_base, n});
    room -= n;
  }
  return syscall(aCall, fd, cut.data(), int(cut.size()), long(off), 0L);
}

extern "C" ssize_t pwritev(int fd, const struct iovec* iov, int cnt, off_t off) {
  return ChoppedVector(SYS_pwritev, fd, iov, cnt, off);
}

extern "C" ssize_t preadv(int fd, const struct iovec* iov, int cnt, off_t off) {
  return ChoppedVector(SYS_preadv, fd, iov, cnt, off);
}

namespace {

using ShortIoTest = TTempDirTest;

TEST_F(ShortIoTest, GatheredWriteResumesInsideTheSliceWhereATransferStopped) {
  TQDBFileSystem& fs = QDBDefaultFileSystem();
  TQDBFileHandle h;
  ASSERT_EQ(fs.CreateFile(Path("v"), false, h), 0);
  // Slices of awkward lengths, empty ones among them.
  const size_t lengths[] = {3, 0, 10, 1, 7, 0, 0, 25, 2, 64};
  std::vector<std::vector<uint8_t>> parts;
  std::vector<TQDBWriteSlice> slices;
  std::vector<uint8_t> whole;
  for (size_t n : lengths) {
    parts.emplace_back(n);
    for (size_t i = 0; i < n; ++i) parts.back()[i] = uint8_t(whole.size() + i * 7 + 1);
    whole.insert(whole.end(), parts.back().begin(), parts.back().end());
  }
  for (auto& p : parts) slices.push_back({p.data(), p.size()});
  GChoppy = true;
  GCalls = 0;
  ASSERT_EQ(fs.WriteAtV(h, slices.data(), slices.size(), 11), 0);
  unsigned calls = GCalls;
  GChoppy = false;
  EXPECT_GE(calls, whole.size() / 7);  // the replacement was really in use
  std::vector<uint8_t> back(whole.size() + 5);
  size_t done = 0;
  ASSERT_EQ(fs.ReadAt(h, back.data(), back.size(), 11, done), 0);
  back.resize(done);
  EXPECT_EQ(back, whole);
  // Read back scattered into the same slices (and one past the end), also
  // in bites of 7 bytes with interruptions.
  std::vector<std::vector<uint8_t>> again;
  std::vector<TQDBReadSlice> into;
  for (size_t n : lengths) again.emplace_back(n, 0);
  again.emplace_back(4, 0xEE);
  for (auto& p : again) into.push_back({p.data(), p.size()});
  GChoppy = true;
  ASSERT_EQ(fs.ReadAtV(h, into.data(), into.size(), 11, done), 0);
  GChoppy = false;
  EXPECT_EQ(done, whole.size());
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(again[i], parts[i]) << i;
  EXPECT_EQ(again.back(), std::vector<uint8_t>(4, 0xEE));
  fs.CloseFile(h);
}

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
