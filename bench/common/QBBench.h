// QBBench: what every benchmark program needs for measuring: a clock,
// medians, the peak memory of this process, and runs in a child process of
// their own (so each run's peak memory and page cache are its own).
//
// Header only; the benchmarks are single-threaded programs.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace QBBench {

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point a, TClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// How long aBody takes, in seconds.
inline double Seconds(const std::function<void()>& aBody) {
  const auto t0 = TClock::now();
  aBody();
  return Seconds(t0, TClock::now());
}

// The middle value (0 for none).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The process's peak resident size so far, in KiB (VmHWM; 0 where unknown).
inline int64_t PeakKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Runs aWork on a fresh T in a child process and copies the T it filled back
// through a pipe. aWork must not throw (catch and record failures in T).
// False when the child died before handing its T back; aStatus gets the
// child's wait status.
template <class T>
bool InChild(const std::function<void(T&)>& aWork, T& aResult, int& aStatus) {
  static_assert(std::is_trivially_copyable_v<T>, "a child's result crosses a pipe as bytes");
  int fds[2];
  if (::pipe(fds) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    T r{};
    aWork(r);
    const ssize_t w = ::write(fds[1], &r, sizeof r);
    ::_exit(w == ssize_t(sizeof r) ? 0 : 1);
  }
  ::close(fds[1]);
  size_t got = 0;
  while (got < sizeof aResult) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&aResult) + got, sizeof aResult - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fds[0]);
  aStatus = 0;
  ::waitpid(pid, &aStatus, 0);
  return got == sizeof aResult;
}

}  // namespace QBBench
