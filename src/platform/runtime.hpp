// The shared asynchronous runtime: spawned tasks and timers.
// Tasks do blocking work (HTTP, file I/O), so a stalled one holds its thread:
// the pool grows whenever no worker is free, up to a high bound past which a
// task is refused, and workers that stay idle for a while end. Timers wait on
// a thread of their own and hand each due callback to a worker, past the bound
// if need be, so neither a timer nor a new task ever waits behind stalled tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/task_refused.hpp"

namespace corvane::platform {

class Runtime {
 public:
  struct Options {
    unsigned max_workers;                    // tasks running at once
    std::chrono::milliseconds idle_timeout;  // an idle worker ends after this
  };
  static constexpr Options kDefaults{256, std::chrono::seconds(30)};

  static Runtime& shared();  // created on first use, never shut down

  explicit Runtime(Options options = kDefaults);
  ~Runtime();  // waits for running tasks; queued ones and pending timers are dropped
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a free worker, starting one when none is free. Throws
  // TaskRefused when `max_workers` are busy already; the task is not run.
  void spawn(std::function<void()> task);
  // Runs `task` on a worker once `delay` has passed. Never refused.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  // Worker threads alive now, busy or idle.
  unsigned workers() const;

 private:
  struct Pool;
  struct Timers;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Timers> timers_;
};

}  // namespace corvane::platform
