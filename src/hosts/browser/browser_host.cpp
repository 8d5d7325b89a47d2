// The browser host's Host calls, its simulated windows, tray and
// notifications, and its start (browser_host.hpp).
#include "hosts/browser/browser_host.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "hosts/opener.hpp"
#include "util/env.hpp"
#include "util/json.hpp"

namespace corvane::platform {

namespace {

// Ways around the faults of what the host stands on, each to go once its
// cause has gone.
namespace workarounds {

// Debian builds cpp-httplib as a library with its listen queue of 5
// connections compiled in (CPPHTTPLIB_LISTEN_BACKLOG), which drops bursts of
// connections from a browser. Listening again on the bound socket only
// lengthens the queue. Goes when the library lets the queue be set.
void lengthen_listen_queue(int fd) {
  if (fd >= 0 && ::listen(fd, SOMAXCONN) != 0)
    std::fprintf(stderr, "browser host: the listen queue stays short: %s\n", errno_text(errno).c_str());
}

}  // namespace workarounds

// "127.x.y.z:PORT" only: the host answers every command of the program, so it
// must never be reachable from another machine.
Result<ListenAddress> parse_listen(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return err("expected 127.0.0.1:PORT, got \"" + text + "\"");
  ListenAddress a;
  a.host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  in_addr addr{};
  if (inet_pton(AF_INET, a.host.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127)
    return err("refusing to listen on \"" + a.host + "\": only loopback addresses (127.0.0.0/8) are allowed");
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535)
    return err("invalid port \"" + port + "\"");
  a.port = std::stoi(port);
  return a;
}

std::string sse_frame(const std::string& event, const std::string& data) {
  return "event: " + event + "\ndata: " + data + "\n\n";
}

}  // namespace

BrowserHost::BrowserHost(const AppContext& ctx, Hooks hooks, HostOptions opts)
    : HostBase(ctx, std::move(hooks), std::move(opts.args), Env::process()) {
  for (const auto& w : ctx_.windows) {
    HostWindow hw;
    hw.exists = true;
    hw.visible = w.visible;
    hw.focused = w.visible && w.focus;
    state_.windows[w.label] = hw;
  }
}

void BrowserHost::run(const ListenAddress& addr) {
  install_routes();
  int port = addr.port;
  if (port == 0) {
    port = server_.bind_to_any_port(addr.host);
  } else if (!server_.bind_to_port(addr.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "error while running Corvane Ravizav: cannot listen on %s:%d\n", addr.host.c_str(), addr.port);
    std::fflush(stderr);
    std::_Exit(1);
  }
  workarounds::lengthen_listen_queue(listen_fd_.load());
  origin_ = "http://" + addr.host + ":" + std::to_string(port);
  // Cookies ignore ports: with the port in its name, two hosts opened in one
  // browser keep a key each.
  key_cookie_ = "corvane_key_" + std::to_string(port);
  std::printf("browser-host %s %s\n", origin_.c_str(), key_.c_str());
  std::fflush(stdout);

  // Setup is the loop's first action, so every invocation (posted to the
  // same loop) waits until it has returned.
  post([this] {
    if (Status st = run_setup(); !st) {
      std::fprintf(stderr, "Failed to setup app: %s\n", st.error().c_str());
      exit(1);
    }
  });
  std::thread([this] {
    server_.listen_after_bind();
    std::fprintf(stderr, "browser host: the server stopped\n");
    std::fflush(stderr);
    std::_Exit(1);
  }).detach();
  queue_.run();
  std::_Exit(1);  // the loop is never stopped
}

// Windows.
bool BrowserHost::window_exists(const std::string& label) {
  return ask<bool>([this, label] { return window(label).exists; }, false);
}
bool BrowserHost::window_visible(const std::string& label) {
  return ask<bool>([this, label] { return window(label).visible; }, false);
}
bool BrowserHost::window_focused(const std::string& label) {
  return ask<bool>([this, label] { return window(label).focused; }, false);
}
bool BrowserHost::window_minimized(const std::string& label) {
  return ask<bool>([this, label] { return window(label).minimized; }, false);
}
void BrowserHost::window_show(const std::string& label) {
  post([this, label] { update_window(label, [](HostWindow& w) { w.visible = true; }); });
}
void BrowserHost::window_hide(const std::string& label) {
  post([this, label] {
    update_window(label, [](HostWindow& w) { w.visible = false; });
    blur(label);
  });
}
void BrowserHost::window_close(const std::string& label) {
  post([this, label] { close_window(label); });
}
void BrowserHost::window_unminimize(const std::string& label) {
  post([this, label] { update_window(label, [](HostWindow& w) { w.minimized = false; }); });
}
void BrowserHost::window_focus(const std::string& label) {
  post([this, label] { focus(label); });
}

void BrowserHost::emit(const std::string& event, const Json& payload) {
  if (event.find_first_of("\r\n") != std::string::npos) return;
  post([this, frame = sse_frame(event, dump_compact(payload))] { publish(std::nullopt, frame); });
}

// Recorded, and sent to that window's pages as "__eval" with the script as
// a JSON string; a page under the policy decides itself whether to run it.
void BrowserHost::eval(const std::string& label, const std::string& script) {
  post([this, label, script] {
    {
      std::lock_guard<std::mutex> g(m_);
      state_.evals.push_back({label, script});
    }
    publish(label, sse_frame("__eval", dump_compact(Json(script))));
  });
}

Status BrowserHost::tray_create(const TraySpec& spec) {
  std::lock_guard<std::mutex> g(m_);
  state_.tray = spec;
  return {};
}
void BrowserHost::tray_set_text(const std::string& item_id, const std::string& text) {
  post([this, item_id, text] {
    std::lock_guard<std::mutex> g(m_);
    if (auto* item = state_.tray_item(item_id)) item->text = text;
  });
}
void BrowserHost::tray_set_checked(const std::string& item_id, bool checked) {
  post([this, item_id, checked] {
    std::lock_guard<std::mutex> g(m_);
    if (auto* item = state_.tray_item(item_id)) item->checked = checked;
  });
}
void BrowserHost::tray_set_tooltip(const std::string& text) {
  post([this, text] {
    std::lock_guard<std::mutex> g(m_);
    if (state_.tray) state_.tray->tooltip = text;
  });
}

void BrowserHost::notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) {
  post([this, n = HostNotification{title, body, sound}] {
    std::lock_guard<std::mutex> g(m_);
    state_.notifications.push_back(n);
  });
}

// The autostart entry is simulated: a development run must not register
// itself in the user's session.
bool BrowserHost::autostart_exists() {
  std::lock_guard<std::mutex> g(m_);
  return state_.autostart;
}
Status BrowserHost::autostart_enable() {
  std::lock_guard<std::mutex> g(m_);
  state_.autostart = true;
  return {};
}
Status BrowserHost::autostart_disable() {
  std::lock_guard<std::mutex> g(m_);
  state_.autostart = false;
  return {};
}

// Recorded instead of opened; the same addresses are refused as on the desktop.
Status BrowserHost::open_url(const std::string& url) {
  if (!opener_accepts_url(url)) return err("not allowed to open url " + url);
  std::lock_guard<std::mutex> g(m_);
  state_.opened.push_back(url);
  return {};
}
Status BrowserHost::open_path(const std::string& path) {
  std::lock_guard<std::mutex> g(m_);
  state_.opened.push_back(path);
  return {};
}

HostWindow BrowserHost::window(const std::string& label) {
  std::lock_guard<std::mutex> g(m_);
  auto it = state_.windows.find(label);
  return it == state_.windows.end() ? HostWindow{} : it->second;
}

void BrowserHost::focus(const std::string& label) {
  std::vector<std::string> lost;
  bool gained = false;
  {
    std::lock_guard<std::mutex> g(m_);
    auto it = state_.windows.find(label);
    if (it == state_.windows.end() || !it->second.exists) return;
    for (auto& [other, w] : state_.windows) {
      if (other != label && w.focused) {
        w.focused = false;
        lost.push_back(other);
      }
    }
    gained = !it->second.focused;
    it->second.focused = true;
  }
  for (const auto& other : lost) fire_window_event(other, WindowEventKind::Blurred);
  if (gained) fire_window_event(label, WindowEventKind::Focused);
}

void BrowserHost::blur(const std::string& label) {
  bool lost = false;
  update_window(label, [&](HostWindow& w) {
    lost = w.focused;
    w.focused = false;
  });
  if (lost) fire_window_event(label, WindowEventKind::Blurred);
}

void BrowserHost::close_window(const std::string& label) {
  bool any_left = false;
  {
    std::lock_guard<std::mutex> g(m_);
    auto it = state_.windows.find(label);
    if (it == state_.windows.end() || !it->second.exists) return;
    it->second = HostWindow{};
    for (const auto& [l, w] : state_.windows) any_left = any_left || w.exists;
  }
  // As the desktop framework does: the application ends with its last window.
  if (!any_left) exit(0);
}

void BrowserHost::close_request(const std::string& label) {
  if (!window(label).exists) return;
  if (!fire_window_event(label, WindowEventKind::CloseRequested)) close_window(label);
}

void BrowserHost::minimize(const std::string& label) {
  update_window(label, [](HostWindow& w) { w.minimized = true; });
  blur(label);
}

void Subscriber::push(const std::string& frame) {
  std::lock_guard<std::mutex> g(m);
  pending += frame;
  cv.notify_all();
}

void BrowserHost::publish(const std::optional<std::string>& label, const std::string& frame) {
  std::lock_guard<std::mutex> g(subs_m_);
  for (const auto& s : subs_)
    if (!label || s->label == *label) s->push(frame);
}

std::uint64_t BrowserHost::mark_answer(const std::string& stream) {
  if (stream.empty()) return 0;
  const std::uint64_t mark = ++answer_marks_;
  const std::string frame = sse_frame("__answered", std::to_string(mark));
  bool sent = false;
  std::lock_guard<std::mutex> g(subs_m_);
  for (const auto& s : subs_) {
    if (s->stream != stream) continue;
    s->push(frame);
    sent = true;
  }
  return sent ? mark : 0;
}

// "plugin:window|…" on the loop thread, for the window in "label" or the
// calling one.
bool BrowserHost::window_command_impl(const std::string& cmd, const Invocation& inv) {
  auto it = inv.args.find("label");
  const std::string target = it != inv.args.end() && it->is_string() ? it->get<std::string>() : inv.window;
  if (cmd == "minimize") {
    minimize(target);
    inv.ok(nullptr);
  } else if (cmd == "close") {
    close_request(target);
    inv.ok(nullptr);
  } else if (cmd == "hide") {
    update_window(target, [](HostWindow& w) { w.visible = false; });
    blur(target);
    inv.ok(nullptr);
  } else if (cmd == "show") {
    update_window(target, [](HostWindow& w) { w.visible = true; });
    inv.ok(nullptr);
  } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize" || cmd == "start_dragging") {
    inv.ok(nullptr);  // a page in a browser tab has no frame to move or maximize
  } else if (cmd == "is_visible") {
    inv.ok(window(target).visible);
  } else if (cmd == "is_focused") {
    inv.ok(window(target).focused);
  } else if (cmd == "is_minimized") {
    inv.ok(window(target).minimized);
  } else if (cmd == "is_maximized" || cmd == "is_fullscreen") {
    inv.ok(false);
  } else {
    return false;
  }
  return true;
}

// No dialog here: the answer a test set with /host/dialog, else as if the
// user cancelled it.
void BrowserHost::dialog_open_impl(const Invocation& inv) {
  Json answer;
  {
    std::lock_guard<std::mutex> g(m_);
    answer = std::exchange(dialog_answer_, Json());
  }
  inv.ok(answer);
}

void run_browser_host(const AppContext& ctx, Hooks hooks, HostOptions opts) {
  auto addr = parse_listen(opts.browser_listen);
  if (!addr) {
    std::fprintf(stderr, "browser host: %s\n", addr.error().c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
  // Lives until the process ends: nothing returns from here.
  auto* host = new BrowserHost(ctx, std::move(hooks), std::move(opts));
  host->run(*addr);
}

}  // namespace corvane::platform
