// The browser host: the program's windows served as pages to an ordinary
// browser on loopback, with simulated windows, tray and notifications that
// tests read and drive over HTTP.
//
// The host is in three files: browser_host.cpp (the Host calls, the simulated
// windows and the start), browser_routes.cpp (the HTTP routes: the key check,
// pages, commands, events and the test controls) and server_pool.cpp (the
// server's growing thread pool).
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host_base.hpp"
#include "hosts/host_state.hpp"
#include "hosts/hosts.hpp"

namespace corvane::platform {

struct ListenAddress {
  std::string host;
  int port = 0;
};

// One open event stream: the frames not yet written to it.
struct Subscriber {
  std::string label;
  std::string stream;  // the page's own name for it, sent again with its commands
  std::mutex m;
  std::condition_variable cv;
  std::string pending;
  bool greeted = false;

  void push(const std::string& frame);
};

class BrowserHost final : public HostBase {
 public:
  BrowserHost(const AppContext& ctx, Hooks hooks, HostOptions opts);

  [[noreturn]] void run(const ListenAddress& addr);

  // Windows.
  bool window_exists(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  bool window_focused(const std::string& label) override;
  bool window_minimized(const std::string& label) override;
  void window_show(const std::string& label) override;
  void window_hide(const std::string& label) override;
  void window_close(const std::string& label) override;
  void window_unminimize(const std::string& label) override;
  void window_focus(const std::string& label) override;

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

 private:
  // ---- browser_host.cpp
  // A copy of a window's state; a missing window answers all false.
  HostWindow window(const std::string& label);

  template <class F>
  bool update_window(const std::string& label, F f) {
    std::lock_guard<std::mutex> g(m_);
    auto it = state_.windows.find(label);
    if (it == state_.windows.end() || !it->second.exists) return false;
    f(it->second);
    return true;
  }

  // Loop thread only, like everything down to publish.
  void focus(const std::string& label);
  void blur(const std::string& label);
  void close_window(const std::string& label);
  // What the user's close button does: ask the program, then close unless it
  // kept the window.
  void close_request(const std::string& label);
  void minimize(const std::string& label);
  void publish(const std::optional<std::string>& label, const std::string& frame);
  // Sends the next answer mark to the page's stream named `stream`; answers
  // the mark, or 0 when no such stream is open.
  std::uint64_t mark_answer(const std::string& stream);

  bool window_command_impl(const std::string& cmd, const Invocation& inv) override;
  void dialog_open_impl(const Invocation& inv) override;

  // ---- browser_routes.cpp
  bool key_matches(std::string_view v) const;
  // A request made by a page of another origin. Same-site cookies are sent
  // from every port of this machine, so the cookie alone proves nothing then.
  bool foreign_origin(const httplib::Request& req) const;
  // The header, the cookie, or (for a GET) the "key" query parameter.
  bool authorized(const httplib::Request& req, bool* via_query = nullptr) const;
  // Runs a test control on the loop and answers when it has run.
  void control(httplib::Response& res, std::function<void()> action);

  void install_routes();
  void ipc(const httplib::Request& req, httplib::Response& res);
  void events(const httplib::Request& req, httplib::Response& res);
  void tray_menu_click(const std::string& id, httplib::Response& res);
  void tray_icon_click(const std::string& button, httplib::Response& res);
  void window_action(const std::string& label, const std::string& action, httplib::Response& res);
  void second_instance(const httplib::Request& req, httplib::Response& res);
  void page(const httplib::Request& req, httplib::Response& res);

  std::string origin_;
  std::string key_cookie_;
  std::atomic<int> listen_fd_{-1};

  std::mutex m_;  // state_
  HostState state_;
  Json dialog_answer_;  // the next folder dialog's answer; null: cancelled
  std::mutex subs_m_;   // subs_
  std::vector<std::shared_ptr<Subscriber>> subs_;
  std::uint64_t answer_marks_ = 0;  // loop thread only

  httplib::Server server_;
};

}  // namespace corvane::platform
