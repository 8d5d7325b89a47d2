// A value behind its own lock. A section that leaves by an exception marks the
// record broken: its state may be half-updated, so the next user stops the
// process instead of reading it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace corvane {

[[noreturn]] void fatal(const char* what);

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs f(value) under the lock and returns what f returns.
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> g(m_);
    if (broken_) fatal("a shared record's lock is poisoned");
    try {
      return f(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  T get() {
    return with([](T& v) { return v; });
  }
  void set(T value) {
    with([&](T& v) { v = std::move(value); });
  }
  T exchange(T value) {
    return with([&](T& v) { return std::exchange(v, std::move(value)); });
  }

 private:
  std::mutex m_;
  T value_{};
  bool broken_ = false;
};

}  // namespace corvane
