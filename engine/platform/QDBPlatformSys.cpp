// Clocks, sleeping, free memory, randomness, folders and private temporary files.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

void QDBRegisterPrivateHandle(TQDBFileHandle Handle);

void QDBSleep(uint32_t Milliseconds) {
  struct timespec ts {};
  ts.tv_sec = time_t(Milliseconds / 1000);
  ts.tv_nsec = long(Milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t QDBMonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

int64_t QDBWallClockMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t QDBLocalUtcOffsetMinutes(int64_t UnixMs) {
  // Floor division, so that instants before 1970 fall in the right second.
  int64_t secs = UnixMs / 1000 - ((UnixMs % 1000) < 0 ? 1 : 0);
  time_t t = time_t(secs);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return int32_t(local.tm_gmtoff / 60);
}

namespace {

// A limit file holds a byte count or "max".
bool ReadLimit(const std::string& Path, uint64_t& Value) {
  std::ifstream f(Path);
  std::string s;
  if (!(f >> s) || s == "max") return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str()) return false;
  Value = v;
  return true;
}

uint64_t CgroupRoom() {
  uint64_t room = UINT64_MAX;
  std::ifstream cg("/proc/self/cgroup");
  std::string line;
  while (std::getline(cg, line)) {
    // "hierarchy-id:controllers:path"; v2 is "0::/path", v1 memory is "N:memory:/path".
    size_t a = line.find(':');
    size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
    bool v1 = false;
    std::stringstream cs(controllers);
    for (std::string c; std::getline(cs, c, ',');) v1 = v1 || c == "memory";
    if (!v1 && !v2) continue;
    std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
    const char* maxName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usedName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    // A limit set on any ancestor binds as well; walk up to the root.
    for (std::string p = path;;) {
      std::string dir = root + (p == "/" ? "" : p);
      uint64_t limit, used = 0;
      if (ReadLimit(dir + maxName, limit) && limit < (uint64_t(1) << 60)) {
        ReadLimit(dir + usedName, used);
        room = std::min(room, limit > used ? limit - used : 0);
      }
      if (p.empty() || p == "/") break;
      size_t slash = p.find_last_of('/');
      p = slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
    }
  }
  return room;
}

uint64_t MemAvailable() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  uint64_t kb;
  std::string unit;
  while (f >> key >> kb) {
    std::getline(f, unit);
    if (key == "MemAvailable:") return kb * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

}  // namespace

uint64_t QDBAvailablePhysicalMemory() {
  // Reading the figure walks /proc and the cgroup files, and every table
  // open and page manager asks for it (a prepared INSERT opens its table on
  // each run); it only sizes caches, so one reading serves for a second.
  static std::mutex lock;
  static uint64_t reading = 0, readAt = 0;
  static bool haveReading = false;
  std::lock_guard<std::mutex> guard(lock);
  const uint64_t now = QDBMonotonicMs();
  if (!haveReading || now - readAt >= 1000) {
    reading = std::min(MemAvailable(), CgroupRoom());
    readAt = now;
    haveReading = true;
  }
  return reading;
}

void QDBRandomBytes(void* Buffer, size_t Count) {
  auto* p = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Count) {
    ssize_t n = getrandom(p + done, Count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += size_t(n);
  }
  if (done < Count) {
    // getrandom is missing only on very old kernels; the device serves then.
    if (FILE* f = std::fopen("/dev/urandom", "rb")) {
      done += std::fread(p + done, 1, Count - done, f);
      std::fclose(f);
    }
  }
  // No code of the engine names this failure; it has never been seen.
  if (done < Count) throw EQDBException(0, "Cannot read the system random source");
}

uint32_t QDBRandom(uint32_t Range) {
  if (Range == 0) return 0;
  thread_local std::mt19937_64 gen = [] {
    uint64_t seed[4];
    QDBRandomBytes(seed, sizeof seed);
    std::seed_seq seq{seed[0], seed[1], seed[2], seed[3]};
    return std::mt19937_64(seq);
  }();
  return uint32_t(std::uniform_int_distribution<uint64_t>(0, Range - 1)(gen));
}

// The 16 bytes are kept in the layout of the Windows GUID structure: a
// little-endian 32-bit Data1, two little-endian 16-bit words, eight bytes.
// The text form prints the three numbers, then the eight bytes, in hex.
void QDBCreateGUID(uint8_t Guid[16]) {
  QDBRandomBytes(Guid, 16);
  Guid[7] = uint8_t((Guid[7] & 0x0F) | 0x40);  // version 4, high nibble of Data3
  Guid[8] = uint8_t((Guid[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::string QDBGUIDToString(const uint8_t Guid[16]) {
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char hex[] = "0123456789ABCDEF";
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    uint8_t b = Guid[order[i]];
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  s += '}';
  return s;
}

std::string QDBTempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string QDBConfigDir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // XDG ignores a relative value.
  if (x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.config";
}

TQDBTempFile::TQDBTempFile(int32_t ErrorCode, const std::string& Prefix, bool UnlinkNow) {
  std::string name = QDBTempDir() + "/" + (Prefix.empty() ? "qdb" : Prefix) + "XXXXXX";
  int fd;
  do {
    fd = mkostemp(name.data(), O_CLOEXEC);  // exclusive create, mode 0600
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    throw EQDBException(ErrorCode, SQDBCannotCreateFileError, {name, err, QDBSysErrorText(err)});
  }
  if (UnlinkNow) {
    ::unlink(name.c_str());
    name.clear();
  }
  QDBRegisterPrivateHandle(fd);
  FHandle = fd;
  FFileName = std::move(name);
}

TQDBTempFile::~TQDBTempFile() {
  if (FHandle != QDB_INVALID_HANDLE) QDBDefaultFileSystem().CloseFile(FHandle);
  if (!FFileName.empty()) ::unlink(FFileName.c_str());
}
