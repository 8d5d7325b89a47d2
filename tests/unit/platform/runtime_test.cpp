#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using corvane::platform::Runtime;
using corvane::platform::TaskRefused;
using corvane::test::Stalls;
using corvane::test::wait_until;

namespace {

// Declared after the Runtime: releases the stalls before the Runtime waits for
// its tasks, also when an assertion ends the test early.
struct ReleaseAtEnd {
  Stalls& stalls;
  ~ReleaseAtEnd() { stalls.release(); }
};

}  // namespace

TEST(Runtime, NewTasksAndTimersDoNotWaitForStalledTasks) {
  Stalls stalls;
  std::atomic<bool> task_ran{false}, timer_ran{false};
  Runtime rt;  // after what its tasks use, so it ends first
  ReleaseAtEnd guard{stalls};
  for (int i = 0; i < 40; ++i) rt.spawn(stalls.task());
  ASSERT_TRUE(wait_until([&] { return stalls.started == 40; }));

  rt.spawn([&] { task_ran = true; });
  rt.after(1ms, [&] { timer_ran = true; });
  EXPECT_TRUE(wait_until([&] { return task_ran && timer_ran; }));
  EXPECT_EQ(stalls.finished, 0);  // all forty still blocked meanwhile

  stalls.release();
  EXPECT_TRUE(wait_until([&] { return stalls.finished == 40; }));
}

TEST(Runtime, PastTheBoundTasksAreRefusedAndTimersStillRun) {
  Stalls stalls;
  std::atomic<bool> refused_ran{false}, later{false};
  std::atomic<int> timers{0};
  Runtime rt({4, 30s});
  ReleaseAtEnd guard{stalls};
  for (int i = 0; i < 4; ++i) rt.spawn(stalls.task());
  ASSERT_TRUE(wait_until([&] { return stalls.started == 4; }));

  try {
    rt.spawn([&] { refused_ran = true; });
    ADD_FAILURE() << "a fifth task was taken";
  } catch (const TaskRefused& e) {
    EXPECT_NE(std::string(e.what()).find("4 tasks"), std::string::npos) << e.what();
  }
  for (int i = 0; i < 3; ++i) rt.after(0ms, [&] { ++timers; });
  EXPECT_TRUE(wait_until([&] { return timers == 3; }));
  EXPECT_EQ(stalls.finished, 0);

  // Once the stalled ones end, their workers take new tasks again.
  stalls.release();
  EXPECT_TRUE(wait_until([&] {
    try {
      rt.spawn([&] { later = true; });
      return true;
    } catch (const TaskRefused&) {
      return false;  // a worker between its task and its next wait
    }
  }));
  EXPECT_TRUE(wait_until([&] { return later.load(); }));
  EXPECT_FALSE(refused_ran);
}

TEST(Runtime, IdleWorkersEndAndTheRuntimeStillServes) {
  Stalls stalls;
  std::atomic<bool> ran{false};
  Runtime rt({16, 20ms});
  ReleaseAtEnd guard{stalls};
  for (int i = 0; i < 8; ++i) rt.spawn(stalls.task());
  ASSERT_TRUE(wait_until([&] { return stalls.started == 8; }));
  EXPECT_GE(rt.workers(), 8u);
  stalls.release();
  EXPECT_TRUE(wait_until([&] { return rt.workers() == 0; }));

  // A task that throws ends alone; the next one runs.
  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn([&] { ran = true; });
  EXPECT_TRUE(wait_until([&] { return ran.load(); }));
}
