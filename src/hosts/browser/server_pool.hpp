// The browser host's HTTP server's task queue: a thread pool that grows
// while every thread is busy and shrinks when threads stay idle.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane::platform {

// A request never waits behind commands that have not answered yet (a
// network command may take half a minute), because a thread is started
// whenever no idle one is there to take it.
class GrowingPool final : public httplib::TaskQueue {
 public:
  GrowingPool(std::size_t max_threads, std::chrono::seconds idle) : max_(max_threads), idle_time_(idle) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void work();

  const std::size_t max_;
  const std::chrono::seconds idle_time_;
  std::mutex m_;
  std::condition_variable cv_, done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0;
  bool stopping_ = false, warned_ = false;
};

}  // namespace corvane::platform
