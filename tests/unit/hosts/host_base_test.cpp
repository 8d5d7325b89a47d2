// The pieces every host shares: the action queue, the scope of a host's tasks
// and timers, and the facility commands, seen through the test host.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hosts/action_queue.hpp"
#include "hosts/task_scope.hpp"
#include "hosts/test_host.hpp"
#include "platform/runtime.hpp"
#include "support.hpp"

using namespace corvane;
using namespace corvane::platform;
using namespace std::chrono_literals;
using corvane::test::Stalls;
using corvane::test::wait_until;

TEST(ActionQueue, RunsInOrderOnTheLoopAndAnswersCalls) {
  ActionQueue q;
  std::thread loop([&] { q.run(); });
  std::vector<int> seen;  // the loop's only
  for (int i = 0; i < 100; ++i) q.post([&, i] { seen.push_back(i); });
  auto on_loop = q.call([&] { return q.on_loop_thread(); }, 10s);
  auto count = q.call([&] { return seen.size(); }, 10s);
  EXPECT_FALSE(q.on_loop_thread());
  EXPECT_EQ(on_loop, std::optional<bool>(true));
  EXPECT_EQ(count, std::optional<std::size_t>(100));
  // An action that throws leaves the loop running; a call's exception reaches the caller.
  q.post([] { throw std::runtime_error("one action"); });
  EXPECT_THROW(q.call([]() -> int { throw std::runtime_error("asked"); }, 10s), std::runtime_error);
  q.stop();
  loop.join();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(seen[i], i);
}

TEST(ActionQueue, AToolkitLoopIsWokenOncePerBatch) {
  int wakes = 0;
  ActionQueue q([&](ActionQueue&) { ++wakes; });
  q.bind_current_thread();
  int ran = 0;
  q.post([&] { ++ran; });
  q.post([&] {
    ++ran;
    q.post([&] { ++ran; });  // posted while the batch runs: a new wake-up
  });
  EXPECT_EQ(wakes, 1);
  q.run_pending();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(wakes, 2);
  q.run_pending();
  EXPECT_EQ(ran, 3);
  // On the loop thread a call runs inline, without the queue.
  EXPECT_EQ(q.call([] { return 7; }, 0ms), std::optional<int>(7));
}

TEST(TaskScope, ClosingDropsTimersAndWaitsForRunningTasks) {
  Stalls stall;
  auto held = std::make_shared<int>(0);  // what a left-over timer would keep alive
  std::atomic<bool> task_done{false};
  bool done_when_closed = false;
  Runtime rt;  // the test's own: no thread of it outlives the test
  TaskScope scope(rt);
  scope.after(1h, [held] {});
  scope.spawn([&] {
    stall.hold();
    task_done = true;
  });
  ASSERT_TRUE(wait_until([&] { return stall.started == 1; }));
  std::thread closer([&] {
    scope.close();
    done_when_closed = task_done.load();
  });
  stall.release();
  closer.join();
  EXPECT_TRUE(done_when_closed);
  EXPECT_EQ(held.use_count(), 1);  // the timer's task is gone with its captures
  // A closed scope takes nothing more: the tasks are dropped at once.
  scope.spawn([held] {});
  scope.after(0ms, [held] {});
  EXPECT_EQ(held.use_count(), 1);
}

TEST(TestHost, PostedActionsRunOnItsOwnLoopInOrder) {
  Runtime rt;
  TestHost host(rt);
  std::thread::id where;
  std::vector<int> order;
  host.post([&] { where = std::this_thread::get_id(); });
  for (int i = 0; i < 3; ++i) host.post([&, i] { order.push_back(i); });
  host.drain();
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // A query sees what was posted before it.
  host.create_windows(generate_context(nullptr));
  host.window_show("main");
  EXPECT_TRUE(host.window_visible("main"));
}

TEST(TestHost, EndingDropsTheTimersItWasGiven) {
  auto held = std::make_shared<int>(0);
  Runtime rt;
  {
    TestHost host(rt);
    host.after(1h, [held] {});
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

TEST(HostBase, FacilityCommandsEveryHostAnswers) {
  Runtime rt;
  TestHost host(rt);
  auto first = host.invoke("plugin:event|listen", Json::object());
  auto second = host.invoke("plugin:event|listen", Json::object());
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_EQ(second.value.get<long long>(), first.value.get<long long>() + 1);
  EXPECT_TRUE(host.invoke("plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_EQ(host.events(), (std::vector<std::pair<std::string, Json>>{{"ping", Json{{"n", 1}}}}));
  EXPECT_EQ(host.invoke("plugin:event|emit", Json::object()).value, "missing event name");
  EXPECT_TRUE(host.invoke("plugin:opener|open_url", Json{{"url", "https://corvane.example/x"}}).ok);
  EXPECT_EQ(host.opened(), std::vector<std::string>{"https://corvane.example/x"});
  auto dialog = host.invoke("plugin:dialog|open", Json{{"directory", true}});
  EXPECT_TRUE(dialog.ok);
  EXPECT_TRUE(dialog.value.is_null());  // as if cancelled
  // Refused before any facility sees it; unknown facility commands are not found.
  EXPECT_EQ(host.invoke("plugin:event|listen", Json::object(), "elsewhere").value,
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(host.invoke("plugin:webview|webview_size", Json::object()).value,
            "Command plugin:webview|webview_size not found");
}
