/*
 * Checks the system services against the real machine: temporary files, folders, GUIDs, random
 * numbers, clocks, memory and lock retries. Tests that depend on the environment change it through
 * a guard object which puts the old value back at the end of its block, so nested changes undo in
 * reverse order. Timing checks use loose bounds, because a sleep may last longer than asked.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "PlatformTestUtil.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

namespace {

// Sets an environment variable for the life of the object.
class TEnvVar {
public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. A
  // null Value removes the variable. Name is kept as a pointer and must outlive the object.
  TEnvVar(const char* Name, const char* Value) : FName(Name) {
    if (const char* old = getenv(Name)) FOld = old, FHad = true;
    if (Value) setenv(Name, Value, 1);
    else unsetenv(Name);
  }
  ~TEnvVar() {
    if (FHad) setenv(FName, FOld.c_str(), 1);
    else unsetenv(FName);
  }

private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}", upper-case hex, Y one of 8 9 A B.
bool IsVersion4Text(const std::string& s) {
  const std::string shape = "{........-....-4...-y...-............}";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i], p = shape[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    // A dot in the shape takes a hex digit, y takes one of 8 9 A B, and anything else must match
    // literally.
    if (p == '.' ? !hex : p == 'y' ? std::string("89AB").find(c) == std::string::npos : c != p) return false;
  }
  return true;
}

using TempFileTest = TTempDirTest;

TEST_F(TempFileTest, IsPrivateInTheTempFolderAndGoneAfterwards) {
  TEnvVar tmp("TMPDIR", FDir.c_str());
  std::string name;
  {
    TQDBTempFile f(30361, "tst");
    name = f.FileName();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind(FDir + "/tst", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(QDBFileSystem().WriteAt(f.Handle(), "abc", 3, 0), 0);
    // Made while f still exists, so the same prefix must lead to a second name.
    TQDBTempFile g(30361, "tst");
    EXPECT_NE(g.FileName(), name);
  }
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(std::filesystem::is_empty(FDir));
}

TEST_F(TempFileTest, UnlinkNowLeavesNoNameButAUsableHandle) {
  TEnvVar tmp("TMPDIR", FDir.c_str());
  TQDBTempFile f(30361, "qdb", true);
  EXPECT_TRUE(f.FileName().empty());
  EXPECT_TRUE(std::filesystem::is_empty(FDir));
  ASSERT_EQ(QDBFileSystem().WriteAt(f.Handle(), "abcdef", 6, 0), 0);
  char buf[6];
  size_t done;
  ASSERT_EQ(QDBFileSystem().ReadAt(f.Handle(), buf, 6, 0, done), 0);
  EXPECT_EQ(std::string(buf, done), "abcdef");
}

TEST_F(TempFileTest, FailureRaisesTheCallersCodeWithTheSystemText) {
  // The folder is never created, so making a file in it fails with ENOENT.
  TEnvVar tmp("TMPDIR", Path("missing").c_str());
  try {
    TQDBTempFile f(10104);
    FAIL() << "created " << f.FileName();
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 10104);
    EXPECT_NE(std::string(e.what()).find(QDBSysErrorText(ENOENT)), std::string::npos) << e.what();
  }
}

TEST(Folders, FollowTheEnvironmentWithTheUsualFallbacks) {
  {
    TEnvVar tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(QDBTempDir(), "/var/tmp");
  }
  {
    TEnvVar tmp("TMPDIR", nullptr);
    EXPECT_EQ(QDBTempDir(), "/tmp");
  }
  TEnvVar home("HOME", "/home/someone");
  {
    TEnvVar xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(QDBConfigDir(), "/cfg");
  }
  // The inner block has restored the variable by now; it is removed here so that HOME decides.
  TEnvVar xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(QDBConfigDir(), "/home/someone/.config");
}

TEST(Guid, IsVersion4InBracedUpperCaseTextAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    uint8_t g[16];
    QDBCreateGUID(g);
    std::string s = QDBGUIDToString(g);
    EXPECT_TRUE(IsVersion4Text(s)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
  // The first three groups are little-endian numbers, as the structure keeps them.
  const uint8_t fixed[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // The bytes 33 22 11 00 print as 00112233, while the last eight print in stored order.
  EXPECT_EQ(QDBGUIDToString(fixed), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

TEST(Random, StaysInRangeAndCoversIt) {
  EXPECT_EQ(QDBRandom(0), 0u);
  int hits[10] = {};
  for (int i = 0; i < 2000; ++i) {
    uint32_t r = QDBRandom(10);
    ASSERT_LT(r, 10u);
    ++hits[r];
  }
  // An even spread gives about 200 hits per value, so 100 leaves ample room for chance.
  for (int h : hits) EXPECT_GT(h, 100);
  uint8_t a[32] = {}, b[32] = {};
  QDBRandomBytes(a, sizeof a);
  QDBRandomBytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(Clocks, MonotonicClockAdvancesOverASleepAndWallClockIsNow) {
  uint64_t t0 = QDBMonotonicMs();
  QDBSleep(30);
  EXPECT_GE(QDBMonotonicMs() - t0, 29u);
  int64_t now = QDBWallClockMs();
  // time() drops the fraction of a second, which alone can account for almost 1000 ms of
  // difference.
  EXPECT_LE(std::llabs(now - int64_t(time(nullptr)) * 1000), 2000);
  {
    TEnvVar tz("TZ", "UTC0");
    tzset();
    EXPECT_EQ(QDBLocalUtcOffsetMinutes(now), 0);
  }
  {
    TEnvVar tz("TZ", "XYZ-5:30");  // five and a half hours east of UTC
    tzset();
    // POSIX TZ offsets count westwards, hence the minus sign: 5 * 60 + 30 = 330 minutes east.
    EXPECT_EQ(QDBLocalUtcOffsetMinutes(now), 330);
  }
  // TZ has its old value again, but the C library keeps the last zone it read until tzset runs.
  tzset();
}

TEST(Memory, AvailablePhysicalMemoryIsPlausible) {
  uint64_t m = QDBAvailablePhysicalMemory();
  EXPECT_GT(m, uint64_t(1) << 20);
  EXPECT_LE(m, uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)));
}

}  // namespace

TEST(LockBackoff, WaitsTheTriesTimesDelayInShortStepsAndNoLongerThanTheProcessLimit) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  struct TCase {
    int Tries;
    uint32_t DelayMS, LimitMS;
  };
  // The budgets are 5 * 20 = 100 ms, no wait at all, and 100000 ms cut to 40 by the limit.
  for (const TCase& c : {TCase{5, 20, 0}, TCase{3, 0, 0}, TCase{1000, 100, 40}}) {
    QDBSetLockWaitLimit(c.LimitMS);
    int calls = 0;
    const auto start = Clock::now();
    // The comma counts the call and then yields false, so the lock never comes free.
    EXPECT_FALSE(RetryLock(c.Tries, c.DelayMS, [&] { return ++calls, false; }));
    const int64_t took = ms(Clock::now() - start);
    const int64_t budget = c.LimitMS ? c.LimitMS : int64_t(c.Tries) * c.DelayMS;
    // The whole budget is waited, with more tries along it than whole
    // delays would give, and the limit cuts a long budget short.
    // (the clock counts whole milliseconds)
    EXPECT_GE(took, budget - 1) << c.Tries << "x" << c.DelayMS;
    // Without a delay the tries are exact. Otherwise the first case needs more than 100 / 20 + 1 =
    // 6 calls, and the limited one more than 40 / 100 + 1 = 1.
    if (c.DelayMS == 0)
      EXPECT_EQ(calls, c.Tries);
    else
      EXPECT_GT(calls, budget / c.DelayMS + 1) << c.Tries << "x" << c.DelayMS;
    if (c.LimitMS) EXPECT_LT(took, 10 * budget);
  }
  // The limit holds for the whole process, so it is cleared before the calls below and any later
  // test.
  QDBSetLockWaitLimit(0);
  // A lock that comes free is taken at the next try.
  int calls = 0;
  EXPECT_TRUE(RetryLock(10, 50, [&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
  // With zero tries the result is false even though the action would succeed.
  EXPECT_FALSE(RetryLock(0, 50, [] { return true; }));
}
