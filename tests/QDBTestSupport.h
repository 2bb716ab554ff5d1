// What every engine test suite shares: the engine error code an action
// raises, the scoped swap of the current file system, and running a body in
// a child process. The suites' own helpers build on these.
//
// Thread safety: the file-system swap is not synchronised (nor is
// QDBSetFileSystem); swap only while no other thread uses files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "QDBExcept.h"
#include "QDBPlatform.h"

namespace QDBTest {

// The code of the engine error aBody raises: a data set's code
// (EQDBEngineError) or the NativeError of an EQDBException; 0 when it
// raises none. Other exceptions pass through to the test.
inline int32_t CodeOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const EQDBEngineError& e) {
    return e.ErrorCode();
  } catch (const EQDBException& e) {
    return e.NativeError();
  }
  return 0;
}

// The message of whatever aBody throws; empty when it throws nothing.
inline std::string MessageOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Makes aFileSystem the current file system for the scope's life and puts
// the previous one back when the scope ends, however it ends (a failed
// ASSERT returns early, an engine error unwinds).
class TScopedFileSystem {
public:
  explicit TScopedFileSystem(TQDBFileSystem& aFileSystem) : LPrevious(QDBSetFileSystem(&aFileSystem)) {}
  ~TScopedFileSystem() { QDBSetFileSystem(LPrevious); }
  TScopedFileSystem(const TScopedFileSystem&) = delete;
  TScopedFileSystem& operator=(const TScopedFileSystem&) = delete;

private:
  TQDBFileSystem* LPrevious;
};

// Runs aBody in a child process; the child's exit status is aBody's result
// (128 + the signal when the child was killed).
inline int RunInChild(const std::function<int()>& aBody) {
  const pid_t pid = fork();
  if (pid == 0) _exit(aBody());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace QDBTest
