// A short multi-user stress run: three worker processes on one file run
// random transactions while one of them is killed and restarted at random
// moments. Afterwards the file holds every acknowledged commit whole and
// nothing half, no worker saw a torn state, and qdb check finds no error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <random>
#include <thread>

#include "ApiTestUtil.h"
#include "MultiUserStress.h"

namespace {

class MultiUserStressTest : public TApiDirTest {
protected:
  pid_t Start(int32_t aWriter, double aSeconds, uint32_t aSeed) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 1;
      try {
        qdbstress::TWorkerOptions o;
        o.File = FFile;
        o.Log = Log(aWriter);
        o.Writer = aWriter;
        o.Seconds = aSeconds;
        o.Seed = aSeed;
        status = qdbstress::RunWorker(o);
      } catch (const std::exception& e) {
        fprintf(stderr, "worker %d: %s\n", aWriter, e.what());
      }
      ::_exit(status);
    }
    return pid;
  }
  std::string Log(int32_t aWriter) const { return Path("worker" + std::to_string(aWriter) + ".log"); }

  // qdb check's report (with --reclaim when asked); its exit code in aCode.
  std::string Check(int& aCode, bool aReclaim = false) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(30);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      char check[] = "check", reclaim[] = "--reclaim";
      std::vector<char*> argv{const_cast<char*>(QDB_PROGRAM), check, FFile.data()};
      if (aReclaim) argv.push_back(reclaim);
      argv.push_back(nullptr);
      ::execv(QDB_PROGRAM, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = ::read(out[0], buf.data(), buf.size())) > 0) text.append(buf.data(), size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    aCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
  }

  std::string FFile;
};

TEST_F(MultiUserStressTest, WorkersWithOneKilledAndRestartedLeaveEveryAcknowledgedCommitWhole) {
  constexpr int32_t kWorkers = 3;
  constexpr double kSeconds = 2.0;
  FFile = Path("stress.qdb");
  qdbstress::CreateFile(FFile);
  std::mt19937 rng(20270101);
  std::vector<pid_t> workers;
  for (int32_t w = 0; w < kWorkers; ++w) workers.push_back(Start(w, kSeconds, uint32_t(rng())));

  // Worker 0 is killed and started again at random moments; its last start
  // runs to its end.
  const auto start = std::chrono::steady_clock::now();
  int kills = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kSeconds - 0.4)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 300));
    ::kill(workers[0], SIGKILL);
    int status = 0;
    ::waitpid(workers[0], &status, 0);
    if (WIFSIGNALED(status)) ++kills;
    workers[0] = Start(0, 0.4, uint32_t(rng()));
  }
  for (int32_t w = 0; w < kWorkers; ++w) {
    int status = 0;
    ::waitpid(workers[size_t(w)], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "worker " << w << " ended with " << status << (WEXITSTATUS(status) == 3 ? " (saw a torn state)" : "");
  }
  EXPECT_GT(kills, 1);

  std::vector<std::string> logs;
  int64_t commits = 0;
  for (int32_t w = 0; w < kWorkers; ++w) {
    logs.push_back(Log(w));
    for (auto& l : qdbstress::ReadLog(Log(w))) commits += l[0] == "A";
  }
  // Every worker got through to the file.
  for (int32_t w = 0; w < kWorkers; ++w) {
    int64_t own = 0;
    for (auto& l : qdbstress::ReadLog(Log(w))) own += l[0] == "A";
    EXPECT_GT(own, 0) << "worker " << w;
  }
  EXPECT_GT(commits, 20);
  EXPECT_EQ(qdbstress::Verify(FFile, logs), "");

  int code = 0;
  std::string report = Check(code);
  if (report.find(": 0 errors, 0 leaked pages, ") == std::string::npos && code == 0) {
    // A kill between a page's allocation and the commit that uses it
    // leaks the page (the map is written through in multi-user mode);
    // the check lists such pages and reclaims them.
    report = Check(code, true);
    report = Check(code);
  }
  EXPECT_EQ(code, 0) << report;
  EXPECT_NE(report.find(": 0 errors, 0 leaked pages, "), std::string::npos) << report;
}

}  // namespace
