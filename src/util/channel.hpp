// An unbounded many-senders, one-receiver queue. Sending never blocks; it fails
// once the receiver has gone.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

template <class T>
class Channel {
 public:
  bool send(T v) {
    std::lock_guard<std::mutex> g(m_);
    if (closed_) return false;
    q_.push_back(std::move(v));
    cv_.notify_one();
    return true;
  }
  // Waits for the next message.
  T recv() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return !q_.empty(); });
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  // Waits at most `d`; none when nothing arrived.
  template <class D>
  std::optional<T> recv_for(D d) {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, d, [&] { return !q_.empty(); })) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> g(m_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  void close() {
    std::lock_guard<std::mutex> g(m_);
    closed_ = true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace corvane
