// The browser host's growing thread pool (server_pool.hpp).
#include "hosts/browser/server_pool.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace corvane::platform {

// Jobs queue up first; a new thread is started only when queued jobs outnumber idle threads and
// the cap is not reached. For example, with one idle thread and a second job queued, a second
// thread starts.
void GrowingPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_);
  jobs_.push_back(std::move(fn));
  if (jobs_.size() > idle_ && threads_ < max_) {
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "browser host: no thread for a request (%s); it waits for one\n", e.what());
    }
  } else if (jobs_.size() > idle_ && !warned_) {
    // The warning about the cap is printed once for the pool's whole life.
    warned_ = true;
    std::fprintf(stderr, "browser host: %zu requests in progress; later ones wait\n", max_);
  }
  cv_.notify_one();
}

void GrowingPool::shutdown() {
  std::unique_lock<std::mutex> g(m_);
  stopping_ = true;
  cv_.notify_all();
  // Workers are detached, so this wait is the only way to know that every worker has left its
  // loop.
  done_.wait(g, [&] { return threads_ == 0; });
}

void GrowingPool::work() {
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    ++idle_;
    // The wait ends on a queued job, on stopping, or when the timeout runs out. Queued jobs are
    // still taken while stopping, so a worker exits only once the queue is empty.
    cv_.wait_for(g, idle_time_, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) {  // idle for too long, or stopping
      --threads_;
      done_.notify_all();
      return;
    }
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked so that enqueue and the other workers are not held up by a slow
    // command.
    g.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "browser host: %s\n", e.what());
    }
    g.lock();
  }
}

}  // namespace corvane::platform
