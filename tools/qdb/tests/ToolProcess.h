// Runs the qdb program built with the tests (QDB_PROGRAM) in a process of
// its own and collects what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

inline std::string DrainDescriptor(int aFd) {
  std::string s;
  std::array<char, 4096> buf;
  ssize_t n;
  while ((n = read(aFd, buf.data(), buf.size())) > 0) s.append(buf.data(), size_t(n));
  close(aFd);
  return s;
}

// The exit code (-1 when it did not exit normally); stdout into aOut,
// stderr into aErr when given. A command that hangs is killed after
// aTimeoutSeconds, and fails its test.
inline int RunQdb(std::vector<std::string> aArgs, std::string& aOut, std::string* aErr = nullptr,
                  unsigned aTimeoutSeconds = 30) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    alarm(aTimeoutSeconds);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv{const_cast<char*>(QDB_PROGRAM)};
    for (auto& a : aArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(QDB_PROGRAM, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  aOut = DrainDescriptor(out[0]);
  std::string e = DrainDescriptor(err[0]);
  if (aErr) *aErr = e;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
