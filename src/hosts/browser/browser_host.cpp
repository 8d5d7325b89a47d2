// The browser host: the program's windows served as pages to an ordinary
// browser on loopback, with simulated windows, tray and notifications that
// tests read and drive over HTTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "context/assets.hpp"
#include "hosts/bridge.hpp"
#include "hosts/host_base.hpp"
#include "hosts/host_state.hpp"
#include "hosts/hosts.hpp"
#include "hosts/opener.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace corvane::platform {

namespace {

// Test controls wait for the program's handler; a stuck one must not hang them.
constexpr auto kControlTimeout = std::chrono::seconds(30);
// Comments on an idle event stream find closed connections.
constexpr auto kStreamPing = std::chrono::seconds(15);
constexpr std::size_t kMaxBody = 16 << 20;
// Requests served at once. Each holds a thread until its command has
// answered, so a thread is added whenever none is free; past this many the
// next requests wait for one.
constexpr std::size_t kMaxServingThreads = 1024;
// A thread with nothing to do for this long ends.
constexpr auto kIdleThread = std::chrono::seconds(30);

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

struct ListenAddress {
  std::string host;
  int port = 0;
};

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

struct Subscriber {
  std::string label;
  std::mutex m;
  std::condition_variable cv;
  std::string pending;
  bool greeted = false;
};

// Where an HTTP thread waits for an invocation's answer.
struct Answer {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, ok = false;
  Json value;

  void set(bool good, Json v) {
    std::lock_guard<std::mutex> g(m);
    if (done) return;
    done = true;
    ok = good;
    value = std::move(v);
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return done; });
  }
};

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump_compact(body), "application/json");
}

std::optional<std::string> cookie_value(const std::string& header, std::string_view name) {
  std::string_view rest(header);
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view part = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
  }
  return std::nullopt;
}

std::string sse_frame(const std::string& event, const std::string& data) {
  return "event: " + event + "\ndata: " + data + "\n\n";
}

// The server's task queue: a request never waits behind commands that have
// not answered yet (a network command may take half a minute), because a
// thread is started whenever no idle one is there to take it.
class GrowingPool final : public httplib::TaskQueue {
 public:
  GrowingPool(std::size_t max_threads, std::chrono::seconds idle) : max_(max_threads), idle_time_(idle) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> g(m_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_ < max_) {
      try {
        std::thread([this] { work(); }).detach();
        ++threads_;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "browser host: no thread for a request (%s); it waits for one\n", e.what());
      }
    } else if (jobs_.size() > idle_ && !warned_) {
      warned_ = true;
      std::fprintf(stderr, "browser host: %zu requests in progress; later ones wait\n", max_);
    }
    cv_.notify_one();
  }

  void shutdown() override {
    std::unique_lock<std::mutex> g(m_);
    stopping_ = true;
    cv_.notify_all();
    done_.wait(g, [&] { return threads_ == 0; });
  }

 private:
  void work() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      ++idle_;
      cv_.wait_for(g, idle_time_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (jobs_.empty()) {  // idle for too long, or stopping
        --threads_;
        done_.notify_all();
        return;
      }
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      g.unlock();
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "browser host: %s\n", e.what());
      }
      g.lock();
    }
  }

  const std::size_t max_;
  const std::chrono::seconds idle_time_;
  std::mutex m_;
  std::condition_variable cv_, done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0, idle_ = 0;
  bool stopping_ = false, warned_ = false;
};

class BrowserHost final : public HostBase {
 public:
  BrowserHost(const AppContext& ctx, Hooks hooks, HostOptions opts)
      : HostBase(ctx, std::move(hooks), std::move(opts.args), Env::process()) {
    for (const auto& w : ctx_.windows) {
      HostWindow hw;
      hw.exists = true;
      hw.visible = w.visible;
      hw.focused = w.visible && w.focus;
      state_.windows[w.label] = hw;
    }
  }

  [[noreturn]] void run(const ListenAddress& addr) {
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
  bool window_exists(const std::string& label) override {
    return ask<bool>([this, label] { return window(label).exists; }, false);
  }
  bool window_visible(const std::string& label) override {
    return ask<bool>([this, label] { return window(label).visible; }, false);
  }
  bool window_focused(const std::string& label) override {
    return ask<bool>([this, label] { return window(label).focused; }, false);
  }
  bool window_minimized(const std::string& label) override {
    return ask<bool>([this, label] { return window(label).minimized; }, false);
  }
  void window_show(const std::string& label) override {
    post([this, label] { update_window(label, [](HostWindow& w) { w.visible = true; }); });
  }
  void window_hide(const std::string& label) override {
    post([this, label] {
      update_window(label, [](HostWindow& w) { w.visible = false; });
      blur(label);
    });
  }
  void window_close(const std::string& label) override {
    post([this, label] { close_window(label); });
  }
  void window_unminimize(const std::string& label) override {
    post([this, label] { update_window(label, [](HostWindow& w) { w.minimized = false; }); });
  }
  void window_focus(const std::string& label) override {
    post([this, label] { focus(label); });
  }

  void emit(const std::string& event, const Json& payload) override {
    if (event.find_first_of("\r\n") != std::string::npos) return;
    post([this, frame = sse_frame(event, dump_compact(payload))] { publish(std::nullopt, frame); });
  }

  // Recorded, and sent to that window's pages as "__eval" with the script as
  // a JSON string; a page under the policy decides itself whether to run it.
  void eval(const std::string& label, const std::string& script) override {
    post([this, label, script] {
      {
        std::lock_guard<std::mutex> g(m_);
        state_.evals.push_back({label, script});
      }
      publish(label, sse_frame("__eval", dump_compact(Json(script))));
    });
  }

  Status tray_create(const TraySpec& spec) override {
    std::lock_guard<std::mutex> g(m_);
    state_.tray = spec;
    return {};
  }
  void tray_set_text(const std::string& item_id, const std::string& text) override {
    post([this, item_id, text] {
      std::lock_guard<std::mutex> g(m_);
      if (auto* item = state_.tray_item(item_id)) item->text = text;
    });
  }
  void tray_set_checked(const std::string& item_id, bool checked) override {
    post([this, item_id, checked] {
      std::lock_guard<std::mutex> g(m_);
      if (auto* item = state_.tray_item(item_id)) item->checked = checked;
    });
  }
  void tray_set_tooltip(const std::string& text) override {
    post([this, text] {
      std::lock_guard<std::mutex> g(m_);
      if (state_.tray) state_.tray->tooltip = text;
    });
  }

  void notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) override {
    post([this, n = HostNotification{title, body, sound}] {
      std::lock_guard<std::mutex> g(m_);
      state_.notifications.push_back(n);
    });
  }

  // The autostart entry is simulated: a development run must not register
  // itself in the user's session.
  bool autostart_exists() override {
    std::lock_guard<std::mutex> g(m_);
    return state_.autostart;
  }
  Status autostart_enable() override {
    std::lock_guard<std::mutex> g(m_);
    state_.autostart = true;
    return {};
  }
  Status autostart_disable() override {
    std::lock_guard<std::mutex> g(m_);
    state_.autostart = false;
    return {};
  }

  // Recorded instead of opened; the same addresses are refused as on the desktop.
  Status open_url(const std::string& url) override {
    if (!opener_accepts_url(url)) return err("not allowed to open url " + url);
    std::lock_guard<std::mutex> g(m_);
    state_.opened.push_back(url);
    return {};
  }
  Status open_path(const std::string& path) override {
    std::lock_guard<std::mutex> g(m_);
    state_.opened.push_back(path);
    return {};
  }

 private:
  // A development or test run looks for updates only where it is told to.
  // An address that does not parse reaches the updater as none: the configured one.
  bool update_check_enabled_impl() override { return env_.has("CORVANE_UPDATE_URL"); }

  // A copy of a window's state; a missing window answers all false.
  HostWindow window(const std::string& label) {
    std::lock_guard<std::mutex> g(m_);
    auto it = state_.windows.find(label);
    return it == state_.windows.end() ? HostWindow{} : it->second;
  }

  template <class F>
  bool update_window(const std::string& label, F f) {
    std::lock_guard<std::mutex> g(m_);
    auto it = state_.windows.find(label);
    if (it == state_.windows.end() || !it->second.exists) return false;
    f(it->second);
    return true;
  }

  // Loop thread only, like everything below.
  void focus(const std::string& label) {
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

  void blur(const std::string& label) {
    bool lost = false;
    update_window(label, [&](HostWindow& w) {
      lost = w.focused;
      w.focused = false;
    });
    if (lost) fire_window_event(label, WindowEventKind::Blurred);
  }

  void close_window(const std::string& label) {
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

  // What the user's close button does: ask the program, then close unless it
  // kept the window.
  void close_request(const std::string& label) {
    if (!window(label).exists) return;
    if (!fire_window_event(label, WindowEventKind::CloseRequested)) close_window(label);
  }

  void minimize(const std::string& label) {
    update_window(label, [](HostWindow& w) { w.minimized = true; });
    blur(label);
  }

  void publish(const std::optional<std::string>& label, const std::string& frame) {
    std::lock_guard<std::mutex> g(subs_m_);
    for (const auto& s : subs_) {
      if (label && s->label != *label) continue;
      std::lock_guard<std::mutex> sg(s->m);
      s->pending += frame;
      s->cv.notify_all();
    }
  }

  // "plugin:window|…" on the loop thread, for the window in "label" or the
  // calling one.
  bool window_command_impl(const std::string& cmd, const Invocation& inv) override {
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
  void dialog_open_impl(const Invocation& inv) override {
    Json answer;
    {
      std::lock_guard<std::mutex> g(m_);
      answer = std::exchange(dialog_answer_, Json());
    }
    inv.ok(answer);
  }

  bool key_matches(std::string_view v) const { return platform::key_matches(v, key_); }

  // A request made by a page of another origin. Same-site cookies are sent
  // from every port of this machine, so the cookie alone proves nothing then.
  bool foreign_origin(const httplib::Request& req) const {
    return req.has_header("Origin") && req.get_header_value("Origin") != origin_;
  }

  // The header, the cookie, or (for a GET) the "key" query parameter.
  bool authorized(const httplib::Request& req, bool* via_query = nullptr) const {
    if (req.has_header("X-Invoke-Key") && key_matches(req.get_header_value("X-Invoke-Key"))) return true;
    if (req.has_header("Cookie")) {
      auto c = cookie_value(req.get_header_value("Cookie"), key_cookie_);
      if (c && key_matches(*c)) return true;
    }
    if (req.method == "GET" && req.has_param("key") && key_matches(req.get_param_value("key"))) {
      if (via_query) *via_query = true;
      return true;
    }
    return false;
  }

  // Runs a test control on the loop and answers when it has run.
  void control(httplib::Response& res, std::function<void()> action) {
    bool ran = false;
    try {
      // By value: after a time-out the action still runs, later, on the loop.
      auto run = [action = std::move(action)] {
        action();
        return true;
      };
      ran = queue_.call(std::move(run), kControlTimeout).value_or(false);
    } catch (const std::exception& e) {
      send_json(res, 500, Json(e.what()));
      return;
    }
    if (ran) send_json(res, 200, Json::object());
    else send_json(res, 504, Json("the program did not answer in time"));
  }

  void install_routes() {
    server_.new_task_queue = [] { return new GrowingPool(kMaxServingThreads, kIdleThread); };
    server_.set_payload_max_length(kMaxBody);
    server_.set_socket_options([this](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::fcntl(sock, F_SETFD, FD_CLOEXEC);  // a restart must not inherit the listener
      listen_fd_ = sock;
    });
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The host's controls and its event stream answer only the host's own
      // pages (and clients that send no Origin); a command from elsewhere is
      // refused by the permission check instead.
      bool controls = starts_with(req.path, "/host/") || req.path == "/events";
      if (authorized(req) && !(controls && foreign_origin(req))) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });

    server_.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) { ipc(req, res); });
    server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    server_.Get("/host/state", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> g(m_);
      send_json(res, 200, state_.to_json());
    });
    server_.Post(R"(/host/tray/menu/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      tray_menu_click(req.matches[1].str(), res);
    });
    server_.Post(R"(/host/tray/icon/([a-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
      tray_icon_click(req.matches[1].str(), res);
    });
    server_.Post(R"(/host/window/([^/]+)/([a-z-]+))", [this](const httplib::Request& req, httplib::Response& res) {
      window_action(req.matches[1].str(), req.matches[2].str(), res);
    });
    // {"answer": a path or null}: what the next folder dialog answers.
    server_.Post("/host/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      auto parsed = parse_json(req.body);
      Json body = parsed ? std::move(*parsed) : Json();
      if (!body.is_object() || !body.contains("answer") || !(body["answer"].is_string() || body["answer"].is_null())) {
        send_json(res, 400, Json{{"error", "answer must be a path or null"}});
        return;
      }
      std::lock_guard<std::mutex> g(m_);
      dialog_answer_ = body["answer"];
      send_json(res, 200, Json::object());
    });
    server_.Post("/host/second-instance", [this](const httplib::Request& req, httplib::Response& res) {
      second_instance(req, res);
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { page(req, res); });
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    Json args = Json::object();
    if (!trim(req.body).empty()) {
      auto parsed = parse_json(req.body);
      if (!parsed) return send_json(res, 400, Json("invalid arguments: " + parsed.error()));
      if (!parsed->is_object()) return send_json(res, 400, Json("invalid arguments: expected a JSON object"));
      args = std::move(*parsed);
    }
    // A request from a page of another origin is never one of ours, whatever
    // key it carries.
    const bool local = !foreign_origin(req);
    auto answer = std::make_shared<Answer>();
    Invocation inv{req.matches[1].str(), std::move(args), req.get_header_value("X-Window-Label"),
                   [answer](bool ok, Json v) { answer->set(ok, std::move(v)); }};
    post([this, inv = std::move(inv), local]() mutable {
      route(std::move(inv), local);
    });
    answer->wait();
    send_json(res, answer->ok ? 200 : 400, answer->value);
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    sub->label = req.has_param("label") ? req.get_param_value("label") : "main";
    {
      std::lock_guard<std::mutex> g(subs_m_);
      subs_.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](std::size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock<std::mutex> g(sub->m);
            if (!sub->greeted) {
              sub->greeted = true;
              out = ": connected\n\n";
            } else {
              sub->cv.wait_for(g, kStreamPing, [&] { return !sub->pending.empty(); });
              out = sub->pending.empty() ? std::string(": ping\n\n") : std::exchange(sub->pending, {});
            }
          }
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) {
          std::lock_guard<std::mutex> g(subs_m_);
          std::erase(subs_, sub);
        });
  }

  void tray_menu_click(const std::string& id, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> g(m_);
      auto* item = state_.tray_item(id);
      if (!item) return send_json(res, 404, Json("no tray item " + id));
      if (item->kind == TrayItemKind::Disabled || item->kind == TrayItemKind::Separator)
        return send_json(res, 409, Json("tray item " + id + " cannot be chosen"));
    }
    control(res, [this, id] {
      {
        // A check item flips its own mark when chosen, as the desktop's do.
        std::lock_guard<std::mutex> g(m_);
        if (auto* item = state_.tray_item(id); item && item->kind == TrayItemKind::Check) item->checked = !item->checked;
      }
      choose_tray_item(id);
    });
  }

  void tray_icon_click(const std::string& button, httplib::Response& res) {
    MouseButton b;
    if (button == "left") b = MouseButton::Left;
    else if (button == "right") b = MouseButton::Right;
    else if (button == "middle") b = MouseButton::Middle;
    else return send_json(res, 404, Json("no mouse button " + button));
    {
      std::lock_guard<std::mutex> g(m_);
      if (!state_.tray) return send_json(res, 404, Json("there is no tray icon"));
    }
    control(res, [this, b] { click_tray_icon(b); });
  }

  void window_action(const std::string& label, const std::string& action, httplib::Response& res) {
    std::function<void()> act;
    if (action == "close-request") act = [this, label] { close_request(label); };
    else if (action == "focus") act = [this, label] { focus(label); };
    else if (action == "blur") act = [this, label] { blur(label); };
    else if (action == "minimize") act = [this, label] { minimize(label); };
    else if (action == "restore") act = [this, label] { update_window(label, [](HostWindow& w) { w.minimized = false; }); };
    else return send_json(res, 404, Json("no window action " + action));
    if (!window(label).exists) return send_json(res, 404, Json("no window " + label));
    control(res, std::move(act));
  }

  void second_instance(const httplib::Request& req, httplib::Response& res) {
    auto body = parse_json(req.body.empty() ? std::string("{}") : req.body);
    if (!body || !body->is_object()) return send_json(res, 400, Json("expected {\"args\": [...]}"));
    std::vector<std::string> args;
    if (auto it = body->find("args"); it != body->end()) {
      if (!it->is_array()) return send_json(res, 400, Json("\"args\" must be an array of strings"));
      for (const auto& a : *it) {
        if (!a.is_string()) return send_json(res, 400, Json("\"args\" must be an array of strings"));
        args.push_back(a.get<std::string>());
      }
    }
    std::string cwd;
    if (auto it = body->find("cwd"); it != body->end() && it->is_string()) cwd = it->get<std::string>();
    control(res, [this, args = std::move(args), cwd = std::move(cwd)] {
      deliver_second_start(args, cwd);
    });
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    if (!ctx_.assets) return send_json(res, 404, Json("no front-end in this build"));
    auto served = resolve_asset_path(*ctx_.assets, req.target, origin_);
    if (!served) return send_json(res, 404, Json("not found"));
    bool via_query = false;
    authorized(req, &via_query);
    if (via_query)
      res.set_header("Set-Cookie", key_cookie_ + "=" + key_ + "; Path=/; HttpOnly; SameSite=Strict");
    if (served->csp) res.set_header("Content-Security-Policy", *served->csp);
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // /splash.html is the window "splash"; every other page is "main".
    if (ends_with(served->key, ".html"))
      res.set_header("X-Window-Label", served->key == "/splash.html" ? "splash" : "main");
    res.set_content(std::move(served->bytes), served->mime);
  }

  std::string origin_;
  std::string key_cookie_;
  std::atomic<int> listen_fd_{-1};

  std::mutex m_;  // state_
  HostState state_;
  Json dialog_answer_;  // the next folder dialog's answer; null: cancelled
  std::mutex subs_m_;  // subs_
  std::vector<std::shared_ptr<Subscriber>> subs_;

  httplib::Server server_;
};

}  // namespace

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
