#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "util/locked.hpp"

using namespace corvane;

TEST(Locked, SectionsSeeAndChangeTheValue) {
  Locked<std::string> v("a");
  EXPECT_EQ(v.with([](std::string& s) { return s.size(); }), 1u);
  v.set("bc");
  EXPECT_EQ(v.exchange("d"), "bc");
  EXPECT_EQ(v.get(), "d");
}

// A section that throws may have left the value half changed: the exception
// reaches its caller, and the next user ends the process instead of reading it.
TEST(LockedDeathTest, TheUseAfterAnExceptionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Locked<int> v(1);
  auto half_done = [](int& x) -> int {
    x = 2;
    throw std::runtime_error("half done");
  };
  EXPECT_THROW(v.with(half_done), std::runtime_error);
  EXPECT_EXIT(v.get(), testing::ExitedWithCode(101), "poisoned");
  EXPECT_EXIT(v.set(3), testing::ExitedWithCode(101), "poisoned");
}
