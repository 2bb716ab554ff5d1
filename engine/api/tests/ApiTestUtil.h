// Shared pieces of the session and database object tests: a private folder
// per test, the code or text an action fails with, a second process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "QDBExcept.h"
#include "QDBMain.h"
#include "QDBTestSupport.h"

// Table list entries committed into an open object's file.
inline void AddTables(TQDBDatabase& aDb, const std::vector<std::string>& aNames) {
  TQDBDiskDatabaseData* d = aDb.Handle()->DatabaseData();
  for (const std::string& n : aNames) d->AddTableEntry(d->GetNewObjectId(), n, 100, 101, 102);
  d->Commit(-2, true);
}
inline std::vector<uint8_t> FileBytes(const std::string& aFileName) {
  std::ifstream in(aFileName, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void WriteBytes(const std::string& aFileName, const std::vector<uint8_t>& aBytes) {
  std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
}

class TApiDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdbapi_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string& aName) const { return FDir + "/" + aName; }

  // A new database file with the given password (empty: a plain file).
  void CreateFile(const std::string& aFileName, const std::string& aPassword = {},
                  TQDBCryptoAlgorithm aAlgorithm = craRijndael_128) {
    TQDBDatabase db;
    db.SetDatabaseName("creator");
    db.SetDatabaseFileName(aFileName);
    db.SetPassword(aPassword);
    db.SetCryptoAlgorithm(aAlgorithm);
    db.CreateDatabase();
  }
  std::string FDir;
};


// The message of the general (dataset framework) error the action raises;
// empty when it raises none.
inline std::string GeneralErrorOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const EQDBException&) {
    return "<engine error>";
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return {};
}

// RunInChild: the child inherits the parent's memory, so it must not use a
// file the parent has open.
using QDBTest::CodeOf;
using QDBTest::RunInChild;
using QDBTest::TScopedFileSystem;

// Runs the ApiChild test of this program in a process of its own (fork and
// exec: nothing of this process's open files is shared with it), with the
// role and file in its environment; 0 when the child's checks passed.
// Starts one test of this program in a process of its own (fork and exec),
// with the given environment; open descriptors without close-on-exec (the
// ends of a pipe) go with it. The caller waits for the returned process.
inline pid_t StartTestInChild(const std::string& aTestName,
                              const std::vector<std::pair<std::string, std::string>>& aEnvironment) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : aEnvironment) setenv(name.c_str(), value.c_str(), 1);
    char self[] = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + aTestName;
    char* argv[] = {self, filter.data(), nullptr};
    execv(self, argv);
    _exit(126);
  }
  return pid;
}

inline int RunChildProgram(const std::string& aRole, const std::string& aFileName) {
  const pid_t pid = StartTestInChild("ApiChild.Run", {{"QB_API_CHILD_ROLE", aRole}, {"QB_API_CHILD_FILE", aFileName}});
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
