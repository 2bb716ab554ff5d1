// Helpers shared by the storage suites: a private folder per test, error
// codes of a call, and whole-file byte access for checking what is on disk.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBTestSupport.h"

using QDBTest::CodeOf;
using QDBTest::MessageOf;

// Gives each test a folder of its own under QDBTempDir and removes it afterwards; Path turns a
// bare file name into a full path inside it.
class TStorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // Process id plus counter keeps folders apart between parallel processes and between tests of
    // one process.
    FDir = std::filesystem::path(QDBTempDir()) /
           ("qdb-storage-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A process id can come round again, so leftovers under the same name are cleared first.
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code, a failed removal does not throw out of TearDown.
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string& aName) const { return (FDir / aName).string(); }

  std::filesystem::path FDir;
};

// Yields an empty vector for a file that cannot be opened.
inline std::vector<uint8_t> ReadAll(const std::string& aFile) {
  std::ifstream f(aFile, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& aFile, const std::vector<uint8_t>& aBytes) {
  std::ofstream f(aFile, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
}
