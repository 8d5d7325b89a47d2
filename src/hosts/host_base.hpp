// What every host does alike. The public calls that are the same for all of
// them live here: the event loop's queue, the tasks and timers on the shared
// runtime, the program's own file, exit and restart, and the facility commands
// ("plugin:…") that do not depend on the backend. Where a backend differs, a
// public call runs one of the protected *_impl hooks, so each backend holds
// only what is its own: windows, events, the tray, notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "hosts/action_queue.hpp"
#include "hosts/task_scope.hpp"
#include "platform/host.hpp"
#include "util/env.hpp"

namespace corvane::platform {

class HostBase : public Host {
 public:
  ~HostBase() override;

  // Runs `action` on the loop thread, after the actions posted before it.
  void post(std::function<void()> action) override;
  // The host's tasks and timers on the shared runtime; none runs once the host has ended.
  void spawn(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  const std::vector<std::string>& args() override { return args_; }

  // The running program's file; a system package's copy, or one in a folder
  // this process may not write, is not replaced.
  std::filesystem::path program_path() override;
  bool may_replace_program() override;

  // All run before_exit_impl() first. Restart starts the file that was
  // started (or the one given), with the same arguments, and passes on no
  // open file.
  [[noreturn]] void exit(int code) override;
  [[noreturn]] void restart() override;
  [[noreturn]] void restart(const RestartInto& into) override;

 protected:
  // `wake`: for a loop that belongs to a toolkit (see ActionQueue); none for
  // a host that runs queue_.run() on its loop thread. `runtime` runs the
  // host's tasks and timers (tests may give one of their own).
  HostBase(AppContext ctx, Hooks hooks, std::vector<std::string> args, Env env, ActionQueue::Wake wake = nullptr,
           Runtime& runtime = Runtime::shared());

  // Ends the host's work: timers not yet due are dropped, nothing new starts,
  // running tasks are waited for. A host that ends calls it before its own
  // members go (the real hosts never end).
  void end_work() { work_.close(); }

  // The program's hooks, called on the loop thread; a missing one does nothing.
  Status run_setup();  // an exception in setup is its error
  // Answers whether the program kept a window that was asked to close.
  bool fire_window_event(const std::string& label, WindowEventKind kind);
  void choose_tray_item(const std::string& id);
  void click_tray_icon(MouseButton button);
  void deliver_second_start(const std::vector<std::string>& args, const std::string& cwd);

  // Checks and routes one invocation from a page (on the loop thread): the
  // permission check, then the facility commands or the program's dispatcher.
  void route(Invocation inv, bool local_page);

  // A query's bounded round trip to the loop (inline on it); `fallback` when
  // the loop did not answer in time or the query threw.
  template <class T, class F>
  T ask(F f, T fallback) {
    try {
      auto v = queue_.call(std::move(f), query_timeout_);
      return v ? std::move(*v) : std::move(fallback);
    } catch (const std::exception&) {
      return fallback;
    }
  }

  // ---- Per backend.
  // "plugin:window|CMD" for the window `inv` came from; false: no such command.
  virtual bool window_command_impl(const std::string& cmd, const Invocation& inv);
  // "plugin:dialog|open": answers the chosen path (or paths), or null.
  virtual void dialog_open_impl(const Invocation& inv);
  // Runs once before the process ends or starts again.
  virtual void before_exit_impl() {}

  const AppContext ctx_;
  Hooks hooks_;
  std::vector<std::string> args_;  // the process's command line
  const Env env_;
  const std::string key_;  // this start's invoke key
  ActionQueue queue_;
  std::chrono::milliseconds query_timeout_{std::chrono::seconds(2)};

 private:
  bool facility_command(const Invocation& inv);

  TaskScope work_;
  std::atomic<long long> next_listener_{1};
};

}  // namespace corvane::platform
