// The shared asynchronous runtime: a pool for spawned tasks and timers.
// Blocking work (HTTP, file I/O) runs here too, so the pool is wide enough
// that a long launch with downloads never starves the short polls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace corvane::platform {

class Runtime {
 public:
  static Runtime& shared();  // created on first use, never shut down

  explicit Runtime(unsigned threads);
  ~Runtime();
  void spawn(std::function<void()> task);
  void after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform
