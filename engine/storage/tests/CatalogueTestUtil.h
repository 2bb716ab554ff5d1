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
#include "QDBTestSupport.h"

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

using QDBTest::CodeOf;
using QDBTest::RunInChild;
