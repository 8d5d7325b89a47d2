#include "hosts/action_queue.hpp"

#include "util/guarded.hpp"

namespace corvane::platform {

void ActionQueue::post(std::function<void()> action) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopped_) return;
    queue_.push_back(std::move(action));
    if (wake_ && !scheduled_) wake = scheduled_ = true;
  }
  if (wake) wake_(*this);
  else cv_.notify_one();
}

void ActionQueue::run_one(std::function<void()>& action) {
  // One action that throws must not end the loop.
  run_guarded("event loop", action);
  action = nullptr;  // its captures go before the next action runs
}

void ActionQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> g(m_);
    batch.swap(queue_);
    scheduled_ = false;  // what is posted from now on wakes the loop again
  }
  for (auto& action : batch) run_one(action);
}

void ActionQueue::run() {
  bind_current_thread();
  for (;;) {
    std::function<void()> action;
    {
      std::unique_lock<std::mutex> g(m_);
      cv_.wait(g, [&] { return !queue_.empty() || stopped_; });
      if (stopped_) return;
      action = std::move(queue_.front());
      queue_.pop_front();
    }
    run_one(action);
  }
}

void ActionQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
}

}  // namespace corvane::platform
