// The tasks and timers that one host hands to the shared runtime. A host that
// ends closes its scope: timers that have not fired are dropped, nothing new
// starts, and the tasks already running are waited for, so none of them meets
// the host (or what it runs) after it has gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime.hpp"

namespace corvane::platform {

class TaskScope {
 public:
  explicit TaskScope(Runtime& runtime = Runtime::shared());
  ~TaskScope();  // closes
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // As Runtime::spawn (throws TaskRefused at the runtime's bound); once the
  // scope is closed, the task is dropped.
  void spawn(std::function<void()> task);
  // As Runtime::after; dropped when the scope closes before it is due.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  // Drops the timers that are not due yet and the tasks that have not
  // started, and waits for the running ones. Must not be called from one.
  void close();

  struct State;  // shared with the runtime's callbacks

 private:
  Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::platform
