/*
 * Checks the scope guards by leaving blocks normally and by exception, then looking at what ran.
 * Locals are destroyed in reverse order, so the guard declared last acts first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "QDBScope.h"

namespace {

struct TExit {
  bool Throw;
  bool OnExitRan;
  bool OnFailureRan;
};

TEST(TQDBScope, ActionsRunOnTheExitsTheyAreFor) {
  for (TExit c : {TExit{false, true, false}, TExit{true, true, true}}) {
    bool exitRan = false, failureRan = false;
    int value = 1;
    try {
      TQDBOnExit exit([&] { exitRan = true; });
      TQDBOnFailure failure([&] { failureRan = true; });
      TQDBRestore<int> restore(value, 2);
      EXPECT_EQ(value, 2);
      if (c.Throw) throw std::runtime_error("left by an error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(exitRan, c.OnExitRan) << "throw=" << c.Throw;
    EXPECT_EQ(failureRan, c.OnFailureRan) << "throw=" << c.Throw;
    EXPECT_EQ(value, 1) << "throw=" << c.Throw;
  }
}

TEST(TQDBScope, FailureGuardInsideADestructorSeesOnlyItsOwnScope) {
  // A guard made while another exception unwinds runs only when a new one
  // leaves its own scope.
  bool ran = true;
  // The guard's destructor runs after Ran = false, so a guard that mistook the outer exception for
  // its own would set it back to true. Starting from true also proves that this destructor ran at
  // all.
  struct TUnwinding {
    bool& Ran;
    ~TUnwinding() {
      TQDBOnFailure failure([&] { Ran = true; });
      Ran = false;
    }
  };
  try {
    TUnwinding u{ran};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(ran);
}

TEST(TQDBScope, FailingCleanUpKeepsTheOriginalError) {
  std::string caught;
  try {
    TQDBOnFailure failure([] { throw std::runtime_error("clean-up"); });
    // Both clean-ups throw during unwinding; an exception escaping a destructor there would end
    // the process through std::terminate.
    TQDBOnExit exit([] { throw std::logic_error("exit"); });
    throw std::runtime_error("original");
  } catch (const std::exception& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "original");
}

}  // namespace
