// Task commands while many others hang on a stalled service: a new command
// still gets a worker at once, and past the runtime's bound it is answered
// with the refusal instead of waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_services.hpp"
#include "platform/runtime.hpp"
#include "program.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::wait_until;

TEST(StalledTasks, AnInstantCommandAnswersWhileFortyRequestsHang) {
  fakes::FakeServices fake;
  fakes::FakeAnswer stalled = fakes::FakeAnswer::json(200, Json::array());
  stalled.delay = std::chrono::hours(1);  // until the fakes stop
  fake.script("GET", "/api/public/ravizav", stalled);

  test::Program p;
  p.env["CORVANE_API"] = fake.base_url();
  p.start();

  std::atomic<int> answered{0};
  std::vector<std::thread> lists;
  for (int i = 0; i < 40; ++i)
    lists.emplace_back([&] {
      p.host.invoke("ravizav_list", Json::object(), "main", 120s);
      ++answered;
    });
  // The fakes serve 24 at a time; the rest wait in their queue, connected.
  auto arrived = [&] {
    int n = 0;
    for (const auto& r : fake.requests()) n += r.path == "/api/public/ravizav";
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return arrived() >= 24; }));

  auto me = p.host.invoke("auth_me", Json::object(), "main", 20s);
  EXPECT_TRUE(me.ok) << me.value.dump();
  EXPECT_TRUE(me.value.is_null());  // signed out
  EXPECT_EQ(answered, 0);           // all forty still hanging meanwhile

  fake.stop();
  for (auto& t : lists) t.join();
  EXPECT_EQ(answered, 40);
}

namespace {

// Tasks that hold a worker of the shared runtime until the end of the test.
struct Holds : test::Stalls {
  // Spawns holding tasks until the runtime refuses one.
  void fill() {
    for (int i = 0; i < 1000; ++i) {
      try {
        platform::Runtime::shared().spawn(task());
      } catch (const platform::TaskRefused&) {
        return;
      }
    }
    ADD_FAILURE() << "the runtime took 1000 tasks";
  }
};

}  // namespace

TEST(StalledTasks, PastTheBoundACommandAnswersWithTheRefusal) {
  Holds holds;
  test::Program p;
  p.start();

  // A start-up task or a timer's callback that ends frees a worker, which
  // the command may take: fill again and retry until it meets a full runtime.
  platform::TestHost::Answer me;
  for (int attempt = 0; attempt < 50; ++attempt) {
    holds.fill();
    me = p.host.invoke("auth_me", Json::object(), "main", 60s);
    if (!me.ok) break;
  }
  EXPECT_FALSE(me.ok);
  ASSERT_TRUE(me.value.is_string()) << me.value.dump();
  EXPECT_NE(me.value.get<std::string>().find("busy"), std::string::npos) << me.value.dump();
  EXPECT_TRUE(wait_until([&] { return holds.started >= 200; })) << holds.started;
  // Commands that answer at once and timers do not need a task worker.
  EXPECT_TRUE(p.invoke("platform").ok);
  std::atomic<bool> timer{false};
  p.host.after(0ms, [&] { timer = true; });
  EXPECT_TRUE(wait_until([&] { return timer.load(); }));
}
