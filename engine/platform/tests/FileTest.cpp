/*
 * Exercises the default file system against real files in a temporary folder: creation, 64-bit
 * positions, gathered and scattered transfers, renaming, share modes and byte-range locks. Calls
 * return 0 or an errno value, and the tests pin which value each refusal gives. Sharing and
 * locking are tried both through a second handle in this process and from a child process, since a
 * refusal has to hold in both. Children also confine the process-wide file-size limit. The last
 * test covers swapping the installed file system.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <vector>

#include "PlatformTestUtil.h"
#include "QDBPlatform.h"

namespace {

TQDBFileSystem& FS() { return QDBDefaultFileSystem(); }

// Byte i is i * 31 + seed modulo 256, so seed 7 starts 7, 38, 69. As 31 is odd, the values repeat
// only after 256 bytes, and data moved by a smaller distance does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed);
  return v;
}

using FileTest = TTempDirTest;

TEST_F(FileTest, CreateIsExclusiveAndReplaceNeedsTheFileClosed) {
  TQDBFileHandle a, b;
  ASSERT_EQ(FS().CreateFile(Path("db"), false, a), 0);
  ASSERT_EQ(FS().WriteAt(a, "abc", 3, 0), 0);
  EXPECT_EQ(FS().CreateFile(Path("db"), false, b), EEXIST);
  // A failed create also leaves the output handle invalid, not at some earlier value.
  EXPECT_EQ(b, QDB_INVALID_HANDLE);
  // Replacing a file someone has open is a sharing violation, and the
  // open file is left as it was.
  EXPECT_EQ(FS().CreateFile(Path("db"), true, b), EBUSY);
  uint64_t size;
  ASSERT_EQ(FS().GetSize(a, size), 0);
  EXPECT_EQ(size, 3u);
  ASSERT_EQ(FS().CloseFile(a), 0);
  ASSERT_EQ(FS().CreateFile(Path("db"), true, b), 0);
  ASSERT_EQ(FS().GetSize(b, size), 0);
  EXPECT_EQ(size, 0u);
  struct stat st {};
  ASSERT_EQ(stat(Path("db").c_str(), &st), 0);
  // umask can only be read by setting it, so it is put to 0 for a moment and restored at once.
  mode_t mask = umask(0);
  umask(mask);
  // With a umask of 022 the mode is 0644, with 077 it is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  FS().CloseFile(b);
}

TEST_F(FileTest, ReadsAndWritesAt64BitPositionsAndReportsTheEnd) {
  TQDBFileHandle h;
  ASSERT_EQ(FS().CreateFile(Path("big"), false, h), 0);
  const uint64_t far = (uint64_t(1) << 32) + 12345;  // beyond 32-bit offsets; sparse
  auto data = Pattern(3 << 20, 7);
  ASSERT_EQ(FS().WriteAt(h, data.data(), data.size(), far), 0);
  uint64_t size;
  ASSERT_EQ(FS().GetSize(h, size), 0);
  EXPECT_EQ(size, far + data.size());
  // The buffer asks for 100 bytes more than the file holds: meeting the end is not an error, and
  // only the count in done tells how much arrived.
  std::vector<uint8_t> back(data.size() + 100);
  size_t done = 0;
  ASSERT_EQ(FS().ReadAt(h, back.data(), back.size(), far, done), 0);
  EXPECT_EQ(done, data.size());
  back.resize(done);
  EXPECT_EQ(back, data);
  ASSERT_EQ(FS().SetSize(h, 10), 0);
  ASSERT_EQ(FS().GetSize(h, size), 0);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(FS().Sync(h), 0);
  FS().CloseFile(h);
}

TEST_F(FileTest, WriteThatTheSystemCutsShortIsAnError) {
  // The file-size limit makes the kernel accept only part of a write and
  // refuse the rest; the loop must report that, not success.
  std::string name = Path("short");
  int rc = RunInChild([&] {
    // By default SIGXFSZ would kill the child; ignored, it lets the write return EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {1000, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &rl);
    TQDBFileHandle h;
    if (FS().CreateFile(name, false, h)) return 1;
    auto data = Pattern(4096, 1);
    // Of the 4096 bytes the first 1000 fit under the limit. Exit code 2 marks a wrong result of
    // the write and 1 a failed create.
    return FS().WriteAt(h, data.data(), data.size(), 0) == EFBIG ? 0 : 2;
  });
  EXPECT_EQ(rc, 0);
  // The part written before the error stays in the file; it is not rolled back.
  EXPECT_EQ(std::filesystem::file_size(name), 1000u);
}

TEST_F(FileTest, GatheredWriteOfMoreSlicesThanOneCallTakesWritesTheirConcatenation) {
  TQDBFileHandle h;
  ASSERT_EQ(FS().CreateFile(Path("v"), false, h), 0);
  // More slices than IOV_MAX (1024 on Linux), at a position past 4 GiB.
  auto data = Pattern(3000 * 5, 9);
  std::vector<TQDBWriteSlice> slices;
  for (size_t i = 0; i < 3000; ++i) slices.push_back({data.data() + 5 * i, 5});
  const uint64_t at = (uint64_t(1) << 32) + 17;
  ASSERT_EQ(FS().WriteAtV(h, slices.data(), slices.size(), at), 0);
  std::vector<uint8_t> back(data.size());
  size_t done = 0;
  ASSERT_EQ(FS().ReadAt(h, back.data(), back.size(), at, done), 0);
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(back, data);
  // A count of zero slices succeeds and writes nothing.
  EXPECT_EQ(FS().WriteAtV(h, slices.data(), 0, 0), 0);
  FS().CloseFile(h);
  ASSERT_EQ(FS().OpenFile(Path("v"), osaRead, ossDenyNone, h), 0);
  EXPECT_EQ(FS().WriteAtV(h, slices.data(), 1, 0), EBADF);
  // Read back scattered, in slices of other sizes, the last ones past the
  // end of the file: they stay as they were and Done says where it ended.
  std::vector<uint8_t> scattered(data.size() + 40, 0xEE);
  std::vector<TQDBReadSlice> parts;
  // 15040 bytes make 3760 slices of 4, and the 15000 bytes of data end exactly after slice 3750,
  // so the last ten slices get nothing.
  for (size_t i = 0; i < scattered.size() / 4; ++i) parts.push_back({scattered.data() + 4 * i, 4});
  done = 0;
  ASSERT_EQ(FS().ReadAtV(h, parts.data(), parts.size(), at, done), 0);
  EXPECT_EQ(done, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), scattered.begin()));
  EXPECT_EQ(scattered.back(), 0xEE);
  FS().CloseFile(h);
}

TEST_F(FileTest, ReadAccessRefusesWritesAndReadOnlyFilesOpenOnlyForReading) {
  TQDBFileHandle h;
  ASSERT_EQ(FS().CreateFile(Path("ro"), false, h), 0);
  FS().WriteAt(h, "x", 1, 0);
  FS().CloseFile(h);
  ASSERT_EQ(FS().OpenFile(Path("ro"), osaRead, ossDenyNone, h), 0);
  // The handle's own access decides here: the file's mode would still allow writing, but the
  // handle was opened for reading.
  EXPECT_EQ(FS().WriteAt(h, "y", 1, 0), EBADF);
  EXPECT_EQ(FS().SetSize(h, 0), EBADF);
  FS().CloseFile(h);

  EXPECT_FALSE(FS().IsReadOnly(Path("ro")));
  chmod(Path("ro").c_str(), 0444);
  EXPECT_TRUE(FS().IsReadOnly(Path("ro")));
  EXPECT_EQ(FS().OpenFile(Path("ro"), osaReadWrite, ossDenyNone, h), EACCES);
  ASSERT_EQ(FS().OpenFile(Path("ro"), osaRead, ossDenyNone, h), 0);
  char c = 0;
  size_t done;
  ASSERT_EQ(FS().ReadAt(h, &c, 1, 0, done), 0);
  EXPECT_EQ(c, 'x');
  // Byte locks still work on a read-only file.
  EXPECT_EQ(FS().LockRange(h, 0, 1), 0);
  EXPECT_EQ(FS().UnlockRange(h, 0, 1), 0);
  FS().CloseFile(h);
  // A file that does not exist counts as not read-only, so false does not prove that the file is
  // there.
  EXPECT_FALSE(FS().IsReadOnly(Path("missing")));
  EXPECT_EQ(FS().OpenFile(Path("missing"), osaRead, ossDenyNone, h), ENOENT);
}

TEST_F(FileTest, RenameReplacesAtomicallyAndDeleteRefusesOpenFiles) {
  TQDBFileHandle h;
  ASSERT_EQ(FS().CreateFile(Path("new"), false, h), 0);
  FS().WriteAt(h, "new", 3, 0);
  FS().CloseFile(h);
  ASSERT_EQ(FS().CreateFile(Path("old"), false, h), 0);
  FS().CloseFile(h);
  TQDBFileIdentity idNew, idAfter;
  ASSERT_EQ(FS().GetIdentity(Path("new"), idNew), 0);
  ASSERT_EQ(FS().RenameFile(Path("new"), Path("old")), 0);
  EXPECT_FALSE(FS().FileExists(Path("new")));
  ASSERT_EQ(FS().GetIdentity(Path("old"), idAfter), 0);
  // The identity belongs to the file and not to its name: after the rename "old" answers with the
  // identity that "new" had.
  EXPECT_EQ(idAfter, idNew);
  EXPECT_EQ(std::filesystem::file_size(Path("old")), 3u);

  ASSERT_EQ(FS().OpenFile(Path("old"), osaRead, ossDenyNone, h), 0);
  TQDBFileIdentity idHandle;
  ASSERT_EQ(FS().GetIdentity(h, idHandle), 0);
  EXPECT_EQ(idHandle, idNew);
  // Even a reader that denies nothing to others blocks deleting and renaming until its handle is
  // closed.
  EXPECT_EQ(FS().DeleteFile(Path("old")), EBUSY);
  EXPECT_EQ(FS().RenameFile(Path("old"), Path("other")), EBUSY);
  FS().CloseFile(h);
  EXPECT_EQ(FS().DeleteFile(Path("old")), 0);
  EXPECT_FALSE(FS().FileExists(Path("old")));
  EXPECT_EQ(FS().DeleteFile(Path("old")), ENOENT);
  EXPECT_FALSE(QDBSysErrorText(ENOENT).empty());
}

// Share modes: a second opener is refused exactly where Windows refuses it.
struct ShareCase {
  // Access and share mode of the opener that comes first, then those of the second, and whether
  // the second gets in.
  TQDBOSAccess A1;
  TQDBOSShare S1;
  TQDBOSAccess A2;
  TQDBOSShare S2;
  bool Admitted;
};

constexpr TQDBOSAccess R = osaRead, RW = osaReadWrite;
constexpr TQDBOSShare Ex = ossExclusive, DN = ossDenyNone, DW = ossDenyWrite;

// All 36 combinations of two accesses and three share modes on each side. Ex on either side
// refuses. DW refuses when the other side has write access, whichever came first: {R, DW, RW, DN}
// fails because the first denies writing, {RW, DN, R, DW} because the second denies what the first
// already holds. All other pairs are admitted.
const ShareCase kShareCases[] = {
    {R, Ex, R, Ex, false},   {R, Ex, R, DN, false},   {R, Ex, R, DW, false},
    {R, Ex, RW, Ex, false},  {R, Ex, RW, DN, false},  {R, Ex, RW, DW, false},
    {RW, Ex, R, Ex, false},  {RW, Ex, R, DN, false},  {RW, Ex, R, DW, false},
    {RW, Ex, RW, Ex, false}, {RW, Ex, RW, DN, false}, {RW, Ex, RW, DW, false},
    {R, DN, R, Ex, false},   {R, DN, R, DN, true},    {R, DN, R, DW, true},
    {R, DN, RW, Ex, false},  {R, DN, RW, DN, true},   {R, DN, RW, DW, true},
    {RW, DN, R, Ex, false},  {RW, DN, R, DN, true},   {RW, DN, R, DW, false},
    {RW, DN, RW, Ex, false}, {RW, DN, RW, DN, true},  {RW, DN, RW, DW, false},
    {R, DW, R, Ex, false},   {R, DW, R, DN, true},    {R, DW, R, DW, true},
    {R, DW, RW, Ex, false},  {R, DW, RW, DN, false},  {R, DW, RW, DW, false},
    {RW, DW, R, Ex, false},  {RW, DW, R, DN, true},   {RW, DW, R, DW, false},
    {RW, DW, RW, Ex, false}, {RW, DW, RW, DN, false}, {RW, DW, RW, DW, false},
};

using ShareTest = TTempDirTest;

TEST_F(ShareTest, SecondOpenerInThisProcessAndInAnotherSeesTheSharingRules) {
  std::string name = Path("shared");
  TQDBFileHandle h;
  ASSERT_EQ(FS().CreateFile(name, false, h), 0);
  FS().CloseFile(h);
  int i = 0;
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(i++);
    TQDBFileHandle first, second;
    ASSERT_EQ(FS().OpenFile(name, c.A1, c.S1, first), 0);
    int err = FS().OpenFile(name, c.A2, c.S2, second);
    EXPECT_EQ(err, c.Admitted ? 0 : EBUSY);
    // This has to close before the child tries, or the child would be judged against two open
    // handles. In {R, DN, RW, DW} the second handle would refuse it, though the first admits it.
    if (err == 0) FS().CloseFile(second);
    // The error code travels back as the exit status of the child, and the end of the child also
    // closes the handle it opened.
    int childErr = RunInChild([&] {
      TQDBFileHandle other;
      return QDBDefaultFileSystem().OpenFile(name, c.A2, c.S2, other);
    });
    EXPECT_EQ(childErr, c.Admitted ? 0 : EBUSY);
    FS().CloseFile(first);
    // Once the first handle is gone, nothing is left that refuses.
    ASSERT_EQ(FS().OpenFile(name, c.A2, c.S2, second), 0);
    FS().CloseFile(second);
  }
}

TEST_F(ShareTest, CreatedFileIsExclusiveUntilClosed) {
  TQDBFileHandle h, other;
  ASSERT_EQ(FS().CreateFile(Path("c"), false, h), 0);
  // The refused request is the mildest one, reading with nothing denied, so the creator's handle
  // holds the file exclusively.
  EXPECT_EQ(FS().OpenFile(Path("c"), osaRead, ossDenyNone, other), EBUSY);
  FS().CloseFile(h);
  ASSERT_EQ(FS().OpenFile(Path("c"), osaRead, ossDenyNone, other), 0);
  FS().CloseFile(other);
}

using LockTest = TTempDirTest;

TEST_F(LockTest, LockHeldThroughOneHandleRefusesEveryOtherAndTheSameHandle) {
  std::string name = Path("locks");
  TQDBFileHandle a, b;
  ASSERT_EQ(FS().CreateFile(name, false, a), 0);
  FS().CloseFile(a);
  ASSERT_EQ(FS().OpenFile(name, osaReadWrite, ossDenyNone, a), 0);
  // Two handles on one file in the same process: the lock has to conflict between handles and not
  // only between processes.
  ASSERT_EQ(FS().OpenFile(name, osaReadWrite, ossDenyNone, b), 0);

  ASSERT_EQ(FS().LockRange(a, 100, 10), 0);
  EXPECT_EQ(FS().LockRange(b, 105, 1), EAGAIN);
  // This asks for 109 to 113 and shares just byte 109 with the held range 100 to 109.
  EXPECT_EQ(FS().LockRange(a, 109, 5), EAGAIN);  // locks do not stack
  EXPECT_EQ(FS().LockRange(b, 110, 1), 0);       // adjacent is free
  EXPECT_TRUE(FS().IsRangeLocked(b, 100, 1));
  EXPECT_FALSE(FS().IsRangeLocked(b, 99, 1));
  // Asking through the holder sees its own lock and keeps it.
  EXPECT_TRUE(FS().IsRangeLocked(a, 100, 10));
  // Asked twice on purpose: a query that tried the lock and released it would drop the holder's
  // own lock, and the second answer would be false.
  EXPECT_TRUE(FS().IsRangeLocked(a, 100, 10));
  EXPECT_EQ(FS().LockRange(b, 100, 1), EAGAIN);

  // Each failed check sets its own bit, so the exit code tells which ones failed; their sum is at
  // most 7, which keeps 10 distinct for a failed open.
  int child = RunInChild([&] {
    TQDBFileHandle c;
    if (QDBDefaultFileSystem().OpenFile(name, osaReadWrite, ossDenyNone, c)) return 10;
    int r = 0;
    if (QDBDefaultFileSystem().LockRange(c, 104, 2) != EAGAIN) r |= 1;
    if (!QDBDefaultFileSystem().IsRangeLocked(c, 100, 10)) r |= 2;
    if (QDBDefaultFileSystem().LockRange(c, 200, 1) != 0) r |= 4;
    return r;
  });
  EXPECT_EQ(child, 0);

  EXPECT_EQ(FS().UnlockRange(a, 100, 5), ENOLCK);  // only whole ranges unlock
  ASSERT_EQ(FS().UnlockRange(a, 100, 10), 0);
  EXPECT_FALSE(FS().IsRangeLocked(b, 100, 10));
  EXPECT_EQ(FS().LockRange(b, 100, 10), 0);
  EXPECT_EQ(FS().LockRange(a, uint64_t(1) << 62, 1), EINVAL);

  // Closing a handle drops its locks.
  FS().CloseFile(b);
  // Handle b held 100 to 109 and also byte 110 from the earlier adjacent lock, so 11 bytes are
  // asked for to cover both.
  EXPECT_FALSE(FS().IsRangeLocked(a, 100, 11));
  FS().CloseFile(a);
}

TEST_F(LockTest, LockOfAnotherProcessLastsUntilItEnds) {
  std::string name = Path("plock");
  TQDBFileHandle h;
  ASSERT_EQ(FS().CreateFile(name, false, h), 0);
  FS().CloseFile(h);
  // One pipe tells the parent that the child has its lock, the other tells the child when to end,
  // so the order does not depend on timing.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    TQDBFileHandle c;
    char x = 1;
    if (QDBDefaultFileSystem().OpenFile(name, osaReadWrite, ossDenyNone, c) ||
        QDBDefaultFileSystem().LockRange(c, 7, 1))
      x = 0;
    // Sends 1 when the lock was taken and 0 when the open or the lock failed, so the parent stops
    // at its check of x instead of testing a lock that is not there.
    if (write(ready[1], &x, 1) != 1) _exit(1);
    // Blocks with the lock held until the parent writes its byte.
    if (read(release[0], &x, 1) != 1) _exit(1);
    _exit(0);
  }
  char x = 0;
  // Without this wait the parent could ask about byte 7 before the child has locked it.
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  ASSERT_EQ(x, 1);
  ASSERT_EQ(FS().OpenFile(name, osaReadWrite, ossDenyNone, h), 0);
  // One locked byte inside the asked range is enough: byte 7 makes 0 to 99 count as locked.
  EXPECT_TRUE(FS().IsRangeLocked(h, 0, 100));
  EXPECT_EQ(FS().LockRange(h, 7, 1), EAGAIN);
  // Byte 8 next to the child's lock is free, so the refusal concerns only the locked byte.
  EXPECT_TRUE(RetryLock(3, 1, [&] { return FS().LockRange(h, 8, 1) == 0; }));
  ASSERT_EQ(write(release[1], &x, 1), 1);
  int status;
  // The child never unlocks byte 7 itself; its end has to release the lock, so it is reaped before
  // the parent tries again.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(RetryLock(100, 10, [&] { return FS().LockRange(h, 7, 1) == 0; }));
  FS().CloseFile(h);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(FileSystemSwap, SetFileSystemReturnsThePreviousAndNullRestoresTheDefault) {
  // The previous file system must be the default one, so this also fails if an earlier test in the
  // same process left a replacement installed.
  TQDBFileSystem* before = QDBSetFileSystem(nullptr);
  EXPECT_EQ(before, &QDBDefaultFileSystem());
  EXPECT_EQ(&QDBFileSystem(), &QDBDefaultFileSystem());
}

}  // namespace
