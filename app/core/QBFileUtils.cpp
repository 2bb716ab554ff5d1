/*
 * Wraps the system calls the program needs for folders, file sizes, copies, temporary files and
 * opening links. Queries report trouble through their return value, while CopyFileTo and
 * MakeTempFileName throw EQBFileError with the system's message. OpenWithShell filters its target
 * with IsShellTarget and then passes it to the installed handler or, without one, to xdg-open. The
 * handler is the state shared between calls, guarded by GShellLock.
 */
#include "QBFileUtils.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::string GetAppDir() {
  std::error_code ec;
  // The link names the running executable. If it cannot be read, the current folder stands in.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string dir = ec ? fs::current_path(ec).string() : exe.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string GetAppDataDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative value.
  if (xdg && xdg[0] == '/') {
    std::string d = xdg;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  const char* home = std::getenv("HOME");
  std::string h = home && home[0] ? home : "/";
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  // A home of "/" is turned into an empty prefix, giving "/.config" and not "//.config".
  return (h == "/" ? std::string() : h) + "/.config";
}

std::string GetTempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && t[0] ? std::string(t) : std::string("/tmp");
}

int64_t GetFileSize64(const std::string& aPath) {
  struct stat st;
  // stat follows links, so a link to a regular file gives that file's size. Folders and devices
  // give -1, which makes FileExists false for them as well.
  if (aPath.empty() || ::stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FileExists(const std::string& aPath) { return GetFileSize64(aPath) >= 0; }

char LocaleDecimalSeparator() {
  const lconv* lc = std::localeconv();
  return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

// "#.##": an integer part only when it is not zero, then at most two
// decimals without trailing zeros.
static std::string FormatTwoDecimals(double aValue, char aSep) {
  // Works on whole hundredths so rounding happens once: 1536 bytes is 1.5 KB, held as 150 and
  // split into 1 and 50.
  int64_t hundredths = std::llround(aValue * 100.0);
  bool neg = hundredths < 0;
  // Adding one before negating keeps the smallest int64 value from overflowing.
  uint64_t u = neg ? uint64_t(-(hundredths + 1)) + 1 : uint64_t(hundredths);
  uint64_t ip = u / 100, fp = u % 100;
  std::string s = neg && u != 0 ? "-" : "";
  if (ip != 0) s += std::to_string(ip);
  if (fp != 0) {
    s += aSep;
    // The tens digit is written even when it is zero, so 105 hundredths print as 1.05.
    s += char('0' + fp / 10);
    if (fp % 10) s += char('0' + fp % 10);
  }
  return s;
}

std::string FormatFileSize(int64_t aSize, char aSep) {
  // The comparisons are strict: exactly 1024 bytes print as "1024 bytes", not as 1 KB.
  if (aSize > 1073741824) return FormatTwoDecimals(double(aSize) / 1073741824.0, aSep) + " GB";
  if (aSize > 1048576) return FormatTwoDecimals(double(aSize) / 1048576.0, aSep) + " MB";
  if (aSize > 1024) return FormatTwoDecimals(double(aSize) / 1024.0, aSep) + " KB";
  return FormatTwoDecimals(double(aSize), aSep) + " bytes";
}

std::string FormatFileSize(int64_t aSize) { return FormatFileSize(aSize, LocaleDecimalSeparator()); }

void CopyFileTo(const std::string& aSource, const std::string& aDest) {
  int in = ::open(aSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw EQBFileError("Cannot open file '" + aSource + "': " + std::strerror(errno));
  std::string tmp = aDest + ".XXXXXX";
  // mkstemp writes the chosen name into its argument, so it needs a writable, zero-terminated
  // buffer.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int out = ::mkstemp(name.data());
  if (out < 0) {
    int err = errno;
    ::close(in);
    throw EQBFileError("Cannot create file '" + aDest + "': " + std::strerror(err));
  }
  tmp = name.data();
  auto fail = [&](const std::string& what, const std::string& path) {
    // errno is saved first, because the clean-up calls may change it.
    int err = errno;
    ::close(in);
    ::close(out);
    ::unlink(tmp.c_str());
    throw EQBFileError(what + " '" + path + "': " + std::strerror(err));
  };
  struct stat st;
  // mkstemp creates the file with mode 0600; the copy takes over the source's permission bits.
  if (::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 0777);
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read file", aSource);
    }
    if (r == 0) break;
    ssize_t done = 0;
    while (done < r) {
      ssize_t w = ::write(out, buf + done, size_t(r - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("Cannot write file", aDest);
      }
      done += w;
    }
  }
  if (::fsync(out) != 0) fail("Cannot write file", aDest);
  ::close(in);
  // Both descriptors are given up by now, so this failure cannot go through fail, which would
  // close them again.
  if (::close(out) != 0 || ::rename(tmp.c_str(), aDest.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw EQBFileError("Cannot write file '" + aDest + "': " + std::strerror(err));
  }
}

std::string MakeTempFileName(const std::string& aExt) {
  static std::mutex lock;
  static std::mt19937 rng{std::random_device{}()};
  uint32_t n;
  {
    std::lock_guard<std::mutex> g(lock);
    // The engine is shared by all threads, hence the lock. The start number lies between 1 and
    // 1073741823.
    n = std::uniform_int_distribution<uint32_t>(0, 1073741822)(rng) + 1;
  }
  std::string dir = GetTempDir();
  if (dir.back() != '/') dir += '/';
  // The name is taken by creating the file, never by testing for it first.
  for (uint32_t tries = 0; tries < 100000; ++tries, ++n) {
    std::string path = dir + "tmp" + std::to_string(n) + aExt;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth trying the next number. Other errors, such as a missing folder,
    // would repeat.
    if (errno != EEXIST) throw EQBFileError("Cannot create file '" + path + "': " + std::strerror(errno));
  }
  throw EQBFileError("Cannot create a temporary file in '" + dir + "'");
}

bool ForceDirectories(const std::string& aDir) {
  std::error_code ec;
  fs::create_directories(aDir, ec);
  // Asks for the end state, since create_directories also returns false when the folder already
  // exists.
  return fs::is_directory(aDir, ec);
}

bool IsShellTarget(const std::string& aTarget) {
  auto starts = [&](const char* p) {
    size_t n = std::strlen(p);
    if (aTarget.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(aTarget[i])) != p[i]) return false;
    return true;
  };
  if (!(starts("http://") || starts("https://") || starts("mailto:"))) return false;
  for (unsigned char c : aTarget)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

namespace {
std::mutex GShellLock;
TQBShellHandler GShellHandler;

bool SpawnXdgOpen(const std::string& aTarget) {
  // Argument vector, no shell: the target can never become a command.
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(aTarget.c_str()), nullptr};
  pid_t pid;
  // posix_spawnp returns its error number directly, so any nonzero result means nothing was
  // started.
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  // Waits for xdg-open to end, which also reaps the child process; a signal only restarts the
  // wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

void SetOpenWithShellHandler(TQBShellHandler aHandler) {
  std::lock_guard<std::mutex> g(GShellLock);
  GShellHandler = std::move(aHandler);
}

bool OpenWithShell(const std::string& aTarget) {
  if (!IsShellTarget(aTarget)) return false;
  TQBShellHandler h;
  {
    std::lock_guard<std::mutex> g(GShellLock);
    // The handler is copied so that it runs without the lock held and may itself install another
    // handler.
    h = GShellHandler;
  }
  return h ? h(aTarget) : SpawnXdgOpen(aTarget);
}
