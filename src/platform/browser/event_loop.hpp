// The browser host's event loop: one thread that runs posted actions in the
// order they were posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::platform {

class EventLoop {
 public:
  // The loop belongs to the thread that creates it; run() must be called there.
  EventLoop() : loop_id_(std::this_thread::get_id()) {}

  void post(std::function<void()> action) {
    {
      std::lock_guard<std::mutex> g(m_);
      queue_.push_back(std::move(action));
    }
    cv_.notify_one();
  }

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_id_; }

  // Runs `f` on the loop and waits at most `timeout` for its value; inline when
  // called on the loop thread itself. None when it did not finish in time.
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

  // Runs actions on the calling thread, for ever.
  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> action;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return !queue_.empty(); });
        action = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        action();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "event loop: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "event loop: unknown error\n");
      }
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  const std::thread::id loop_id_;
};

}  // namespace corvane::platform
