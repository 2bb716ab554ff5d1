// Shared pieces of the catalogue tests: a private folder per test, the
// error code an action raises, and a child-process runner.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "QDBExcept.h"

class TCatalogueDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdbcat_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string& aName) const { return FDir + "/" + aName; }

  std::string FDir;
};

// The NativeError of the EQDBException the action raises; 0 when none.
inline int32_t ErrorCodeOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const EQDBException& e) {
    return e.NativeError();
  }
  return 0;
}

// Runs aBody in a child process; the child's exit status is its result.
inline int RunInChild(const std::function<int()>& aBody) {
  pid_t pid = fork();
  if (pid == 0) _exit(aBody());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
