// A database file of its own per test, for the B-tree and table suites.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "QDBBase.h"
#include "QDBDatabaseData.h"
#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBTestSupport.h"

using QDBTest::CodeOf;

// The session context of a connected database session (no sequences).
class TConnectedSessionContext : public TQDBSessionContext {
public:
  // The context keeps a reference to the session and reads SessionID from it on each call, so the
  // session must outlive the context.
  explicit TConnectedSessionContext(const TQDBDatabaseSession& aSession) : FSession(aSession) {}
  int32_t SessionID() const override { return FSession.SessionID; }
  bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
  void SetSequenceLastValue(int32_t, int64_t) override {}

private:
  const TQDBDatabaseSession& FSession;
};

class TDiskFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and counter together keep directories apart, both for tests in one process and
    // for test processes running side by side.
    static std::atomic<int> counter{0};
    FDir = std::filesystem::path(QDBTempDir()) /
           ("qdb-btree-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids come round again, so a directory left by an earlier run may have the same name.
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override {
    // FPM stays null in a test that opens no file. Otherwise pending changes are dropped and the
    // file closed before its directory goes.
    if (FPM) {
      FPM->CancelChanges(FSession);
      FPM->CloseDatabase();
      FPM.reset();
    }
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string& aName) const { return (FDir / aName).string(); }
  void CreateFile(uint16_t aPageSize = 4096) {
    FPM = std::make_unique<TQDBDiskPageManager>();
    FPM->CreateAndOpenDatabase(Path("t.qdb"), nullptr, aPageSize);
  }

  std::filesystem::path FDir;
  std::unique_ptr<TQDBDiskPageManager> FPM;
  int32_t FSession = 1;
};
