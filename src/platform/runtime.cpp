#include "platform/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "util/guarded.hpp"

namespace corvane::platform {

// Workers share this through shared_ptr, so one that ends after the Runtime
// has gone still finds its mutex.
struct Runtime::Pool : std::enable_shared_from_this<Pool> {
  explicit Pool(Options o) : options(o) {}

  const Options options;
  mutable std::mutex m;
  std::condition_variable work;  // a task queued, or stopping
  std::condition_variable gone;  // a worker ended
  std::deque<std::function<void()>> queue;
  unsigned threads = 0;  // alive
  unsigned idle = 0;     // waiting for work
  bool stopping = false;

  // `bounded`: refuse rather than pass max_workers (timers are never refused).
  void enqueue(std::function<void()> task, bool bounded) {
    std::unique_lock lk(m);
    if (stopping) return;
    // Every queued task has a worker of its own: an idle one, or a new one.
    if (idle > queue.size()) {
      queue.push_back(std::move(task));
      work.notify_one();
      return;
    }
    if (bounded && threads >= options.max_workers)
      throw TaskRefused("busy: " + std::to_string(options.max_workers) + " tasks are running already");
    try {
      std::thread(&Pool::worker, shared_from_this()).detach();
    } catch (const std::system_error& e) {
      // No new thread: a timer's callback waits for a busy worker; a task is refused.
      if (bounded || threads == 0) throw TaskRefused(std::string("no thread for the task: ") + e.what());
      queue.push_back(std::move(task));
      return;
    }
    ++threads;
    queue.push_back(std::move(task));
  }

  static void worker(std::shared_ptr<Pool> self) { self->serve(); }

  void serve() {
    std::unique_lock lk(m);
    for (;;) {
      while (queue.empty() && !stopping) {
        ++idle;
        bool woke = work.wait_for(lk, options.idle_timeout, [&] { return !queue.empty() || stopping; });
        --idle;
        if (!woke) break;
      }
      if (queue.empty() || stopping) break;
      auto task = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      run_guarded("task failed", task);
      task = nullptr;  // its captures go before the next wait
      lk.lock();
    }
    --threads;
    gone.notify_all();
  }

  void stop() {
    std::unique_lock lk(m);
    stopping = true;
    queue.clear();
    work.notify_all();
    gone.wait(lk, [&] { return threads == 0; });
  }
};

struct Runtime::Timers {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  std::thread thread{[this] { io.run(); }};

  ~Timers() {
    keep.reset();
    io.stop();
    thread.join();
  }
};

Runtime& Runtime::shared() {
  static auto* rt = new Runtime();  // never destroyed: tasks may run until _exit
  return *rt;
}

Runtime::Runtime(Options options) : pool_(std::make_shared<Pool>(options)), timers_(std::make_unique<Timers>()) {}

Runtime::~Runtime() {
  timers_.reset();
  pool_->stop();
}

void Runtime::spawn(std::function<void()> task) { pool_->enqueue(std::move(task), true); }

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(timers_->io, delay);
  // The callback may block, so it runs on a worker, never on the timer thread.
  timer->async_wait([timer, pool = pool_.get(), t = std::move(task)](const std::error_code& ec) mutable {
    if (ec) return;
    try {
      pool->enqueue(std::move(t), false);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "timer dropped: %s\n", e.what());
    }
  });
}

unsigned Runtime::workers() const {
  std::lock_guard lk(pool_->m);
  return pool_->threads;
}

}  // namespace corvane::platform
