#include "hosts/task_scope.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace corvane::platform {

// Shared with the runtime's callbacks, which may run after the scope is gone.
struct TaskScope::State {
  std::mutex m;
  std::condition_variable idle;
  bool closed = false;
  unsigned outstanding = 0;  // tickets alive: tasks spawned and not yet run or dropped, or running
  std::uint64_t next_timer = 0;
  std::map<std::uint64_t, std::function<void()>> timers;  // not due yet
};

namespace {

// One task on its way through the runtime, counted as outstanding from the
// moment it was accepted until the runtime lets go of it, run or not (a
// runtime that stops drops its queue).
struct Ticket {
  std::shared_ptr<TaskScope::State> s;
  std::function<void()> task;

  // Made once `outstanding` was raised for it, while the scope was open.
  Ticket(std::shared_ptr<TaskScope::State> state, std::function<void()> t) : s(std::move(state)), task(std::move(t)) {}
  ~Ticket() {
    task = nullptr;  // its captures go while the scope still waits for them
    std::lock_guard<std::mutex> g(s->m);
    if (--s->outstanding == 0) s->idle.notify_all();
  }
  void run() {
    {
      std::lock_guard<std::mutex> g(s->m);
      if (s->closed) return;
    }
    task();
  }
};

}  // namespace

TaskScope::TaskScope(Runtime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}

TaskScope::~TaskScope() { close(); }

void TaskScope::spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(state_->m);
    if (state_->closed) return;
    ++state_->outstanding;
  }
  auto ticket = std::make_shared<Ticket>(state_, std::move(task));
  runtime_.spawn([ticket] { ticket->run(); });  // a refusal drops the ticket with the closure
}

void TaskScope::after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> g(state_->m);
    if (state_->closed) return;
    id = state_->next_timer++;
    state_->timers.emplace(id, std::move(task));
  }
  // The callback runs on a worker already.
  runtime_.after(delay, [s = state_, id] {
    std::function<void()> due;
    {
      std::lock_guard<std::mutex> g(s->m);
      auto it = s->timers.find(id);
      if (it == s->timers.end()) return;  // dropped by close()
      due = std::move(it->second);
      s->timers.erase(it);
      ++s->outstanding;
    }
    Ticket(s, std::move(due)).run();
  });
}

void TaskScope::close() {
  std::map<std::uint64_t, std::function<void()>> dropped;
  {
    std::unique_lock<std::mutex> g(state_->m);
    state_->closed = true;
    dropped.swap(state_->timers);
  }
  dropped.clear();  // outside the lock: a capture's destructor may use the scope
  std::unique_lock<std::mutex> g(state_->m);
  state_->idle.wait(g, [&] { return state_->outstanding == 0; });
}

}  // namespace corvane::platform
