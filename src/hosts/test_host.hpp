// An in-process host for tests: records what the program does with windows,
// events, the tray and notifications, with window state the test can set.
//
// Like the real hosts it has an event loop of its own: actions are posted to
// its loop thread, queries are a round trip to it, invocations and setup run
// on it. The recorded state a test reads is what stands once the actions
// posted before the read have run. When the host ends it drops the timers the
// program left and waits for the tasks it runs.
//
// A subclass that overrides Host calls end() in its own destructor: nothing
// may run its overrides while it is being taken apart.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/context.hpp"
#include "hosts/host_base.hpp"
#include "hosts/host_state.hpp"

namespace corvane::platform {

class TestHost : public HostBase {
 public:
  using WindowState = HostWindow;
  using Notification = HostNotification;
  struct Answer {
    bool ok = false;
    Json value;
  };
  // What restart / exit would do: tests see an exception instead of an end.
  struct Exited {
    int code;
  };

  // `runtime`: where the host's tasks and timers run.
  explicit TestHost(Runtime& runtime = Runtime::shared());
  ~TestHost() override;  // end()

  // Drops the timers the host was given, waits for its running tasks, then
  // stops its loop. Nothing runs on the host afterwards.
  void end();

  // Runs the window list of the context: "main" hidden, "splash" shown.
  void create_windows(const AppContext& ctx);
  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  const Hooks& hooks() const { return hooks_; }
  void set_args(std::vector<std::string> a) { args_ = std::move(a); }

  // Runs the setup hook on the loop, as a host does once its windows exist.
  Status setup();
  // Invokes a command as a page of `window` would and waits for its answer.
  Answer invoke(const std::string& name, const Json& args, const std::string& window = "main",
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until the actions posted so far have run.
  void drain();

  // Recorded state.
  std::map<std::string, WindowState> windows();
  void set_window(const std::string& label, WindowState s);
  std::vector<std::pair<std::string, Json>> events();
  std::vector<std::pair<std::string, std::string>> evals();
  std::vector<Notification> notifications();
  std::vector<std::string> opened();
  std::optional<TraySpec> tray();
  std::string tray_tooltip();
  // A tray item as it stands now.
  std::optional<TrayItemSpec> tray_item(const std::string& id);
  std::optional<int> exit_code() const { return exit_code_.load() < 0 ? std::nullopt : std::optional<int>(exit_code_); }
  bool autostart();
  void set_autostart(bool on);
  void clear_events();

  // Host
  bool window_exists(const std::string& label) override;
  void window_show(const std::string& label) override;
  void window_hide(const std::string& label) override;
  void window_close(const std::string& label) override;
  void window_unminimize(const std::string& label) override;
  void window_focus(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  bool window_focused(const std::string& label) override;
  bool window_minimized(const std::string& label) override;
  void emit(const std::string& event, const Json& payload) override;
  void eval(const std::string& label, const std::string& script) override;
  Status tray_create(const TraySpec& spec) override;
  void tray_set_text(const std::string& item_id, const std::string& text) override;
  void tray_set_checked(const std::string& item_id, bool checked) override;
  void tray_set_tooltip(const std::string& text) override;
  void notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) override;
  bool autostart_exists() override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  [[noreturn]] void exit(int code) override;
  [[noreturn]] void restart() override;
  [[noreturn]] void restart(const RestartInto& into) override;
  // The file the last restart was into; empty for the program's own.
  std::filesystem::path restarted_into();
  // Any copy of the test program may replace itself; its program's updater
  // (the program state's) finds no update unless a test gives its own.
  bool may_replace_program() override { return true; }

 private:
  // Changes the records on the loop, after the actions posted before.
  void record(std::function<void(HostState&)> change);
  // Reads the records on the loop; `fallback` when the loop did not answer.
  template <class T>
  T read(std::function<T(HostState&)> look, T fallback);
  // Runs `look` under m_ once the actions posted before have run.
  template <class F>
  auto settled(F look) {
    drain();
    std::lock_guard<std::mutex> g(m_);
    return look();
  }
  // A window's records, or none when it does not exist. Under m_.
  HostWindow* live_window(const std::string& label);

  std::mutex m_;  // state_, events_
  HostState state_;
  std::vector<std::pair<std::string, Json>> events_;
  std::atomic<int> exit_code_{-1};
  std::mutex restart_m_;
  std::filesystem::path restarted_into_;
  std::thread loop_;
  std::once_flag ended_;
};

}  // namespace corvane::platform
