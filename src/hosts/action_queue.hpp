// The event loop's queue, one class for every host: actions run on the loop
// thread, one after another, in the order they were posted.
//
// A host whose loop is its own (browser, test) runs run() on its loop thread,
// which waits on a condition variable. A host whose loop belongs to a toolkit
// (GLib) gives a wake-up hook instead: it is called when actions wait and none
// is scheduled yet, and arranges for run_pending() to be called on the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::platform {

class ActionQueue {
 public:
  using Wake = std::function<void(ActionQueue&)>;

  explicit ActionQueue(Wake wake = nullptr) : wake_(std::move(wake)) {}
  ActionQueue(const ActionQueue&) = delete;
  ActionQueue& operator=(const ActionQueue&) = delete;

  // The loop thread is the one that called this (run() calls it itself).
  void bind_current_thread() { loop_id_ = std::this_thread::get_id(); }
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_id_.load(); }

  // Never blocks. Dropped once stop() has been called.
  void post(std::function<void()> action);

  // Runs `f` on the loop and waits at most `timeout` for its value; inline when
  // called on the loop thread. None when it did not run in time; an exception
  // from `f` reaches the caller.
  template <class F>
  auto call(F f, std::chrono::milliseconds timeout) -> std::optional<decltype(f())> {
    using R = decltype(f());
    if (on_loop_thread()) return f();
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    post([done, f = std::move(f)]() mutable {
      try {
        done->set_value(f());
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  // Runs the actions queued now, on the loop (the wake-up's doing).
  void run_pending();
  // Runs actions on the calling thread until stop().
  void run();
  // Ends run() once the running action has returned; what is queued is dropped.
  void stop();

 private:
  static void run_one(std::function<void()>& action);

  const Wake wake_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;  // a wake-up is on its way
  bool stopped_ = false;
  std::atomic<std::thread::id> loop_id_{};
};

}  // namespace corvane::platform
