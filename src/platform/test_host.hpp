// An in-process host for tests: records what the program does with windows,
// events, the tray and notifications, with window state the test can set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "platform/host.hpp"

namespace corvane::platform {

class TestHost : public Host {
 public:
  struct WindowState {
    bool exists = true, visible = false, focused = false, minimized = false;
  };
  struct Notification {
    std::string title, body;
    std::optional<std::string> sound;
  };
  struct Answer {
    bool ok = false;
    Json value;
  };

  TestHost();

  // Runs the window list of the context: "main" hidden, "splash" shown.
  void create_windows(const AppContext& ctx);
  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  const Hooks& hooks() const { return hooks_; }
  void set_args(std::vector<std::string> a) { args_ = std::move(a); }

  // Invokes a command as a page of `window` would and waits for its answer.
  Answer invoke(const std::string& name, const Json& args, const std::string& window = "main",
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Recorded state.
  std::map<std::string, WindowState> windows();
  void set_window(const std::string& label, WindowState s);
  std::vector<std::pair<std::string, Json>> events();
  std::vector<std::pair<std::string, std::string>> evals();
  std::vector<Notification> notifications();
  std::vector<std::string> opened();
  std::optional<TraySpec> tray();
  std::string tray_tooltip();
  std::optional<int> exit_code() const { return exit_code_.load() < 0 ? std::nullopt : std::optional<int>(exit_code_); }
  bool autostart() { std::lock_guard<std::mutex> g(m_); return autostart_; }
  void set_autostart(bool on) { std::lock_guard<std::mutex> g(m_); autostart_ = on; }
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
  Result<std::optional<UpdateInfo>> update_check(std::chrono::milliseconds timeout,
                                                 const std::optional<std::string>& endpoint) override;
  Result<std::string> update_download(const UpdateInfo& update, DownloadProgress progress) override;
  Status update_install(const UpdateInfo& update, const std::string& package) override;
  // The test host has no loop of its own: posted actions run at once.
  void post(std::function<void()> action) override { action(); }
  void spawn(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  const std::vector<std::string>& args() override { return args_; }

  // A tray item as it stands now.
  std::optional<TrayItemSpec> tray_item(const std::string& id);
  // What restart / exit would do: tests see an exception instead of an end.
  struct Exited {
    int code;
  };

 private:
  std::mutex m_;
  Hooks hooks_;
  std::vector<std::string> args_{"corvane-servers"};
  std::map<std::string, WindowState> windows_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::pair<std::string, std::string>> evals_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::optional<TraySpec> tray_;
  std::string tooltip_;
  bool autostart_ = false;
  std::atomic<int> exit_code_{-1};
};

}  // namespace corvane::platform
