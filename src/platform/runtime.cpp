#include "platform/runtime.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>

namespace corvane::platform {

struct Runtime::Impl {
  explicit Impl(unsigned n) : pool(n) {}
  asio::thread_pool pool;
};

namespace {
// A task that throws must not take a worker (or the process) with it.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}
}  // namespace

Runtime& Runtime::shared() {
  static auto* rt = new Runtime(32);  // never destroyed: tasks may run until _exit
  return *rt;
}

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>(threads)) {}

Runtime::~Runtime() {
  impl_->pool.stop();
  impl_->pool.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->pool, [t = std::move(task)] { run_guarded(t); });
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->pool.get_executor(), delay);
  timer->async_wait([timer, t = std::move(task)](const std::error_code& ec) {
    if (!ec) run_guarded(t);
  });
}

}  // namespace corvane::platform
