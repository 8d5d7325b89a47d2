#include <gtest/gtest.h>

#include <chrono>

#include "util/clock.hpp"

using namespace corvane;

TEST(UnixNowSecs, FollowsTheSystemClock) {
  // Bracketed with the clock it reads: std::time() may come from a coarser
  // clock that lags it by some milliseconds.
  const auto secs = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  auto before = secs();
  auto now = unix_now_secs();
  auto after = secs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}
