// The browser host's HTTP routes: the key check in front of every request,
// the pages of the asset table, the command channel, the event streams and
// the host's own state and controls for tests.
#include <fcntl.h>
#include <sys/socket.h>

#include <cstdio>

#include "context/assets.hpp"
#include "hosts/bridge.hpp"
#include "hosts/browser/browser_host.hpp"
#include "hosts/browser/server_pool.hpp"
#include "util/json.hpp"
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

// Where an HTTP thread waits for an invocation's answer.
struct Answer {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, ok = false;
  Json value;
  std::uint64_t mark = 0;  // on the page's event stream; 0: none

  void set(bool good, Json v, std::uint64_t stream_mark) {
    std::lock_guard<std::mutex> g(m);
    if (done) return;
    done = true;
    ok = good;
    value = std::move(v);
    mark = stream_mark;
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

}  // namespace

bool BrowserHost::key_matches(std::string_view v) const { return platform::key_matches(v, key_); }

bool BrowserHost::foreign_origin(const httplib::Request& req) const {
  return req.has_header("Origin") && req.get_header_value("Origin") != origin_;
}

bool BrowserHost::authorized(const httplib::Request& req, bool* via_query) const {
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

void BrowserHost::control(httplib::Response& res, std::function<void()> action) {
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

void BrowserHost::install_routes() {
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

  // For engines that do not know frame-ancestors; on every answer, as no
  // answer of this host is meant to be shown inside another page.
  server_.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { res.set_header("X-Frame-Options", "DENY"); });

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
  server_.Post("/host/second-instance",
               [this](const httplib::Request& req, httplib::Response& res) { second_instance(req, res); });
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { page(req, res); });
}

void BrowserHost::ipc(const httplib::Request& req, httplib::Response& res) {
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
  // The answer goes out through the loop, as the desktop host's does, so it
  // follows every event emitted before it. The answer and the events travel
  // on two connections, though: a page that names its event stream gets a
  // mark on that stream behind those events, and waits for it before it
  // takes the answer.
  auto answer = std::make_shared<Answer>();
  Invocation inv{req.matches[1].str(), std::move(args), req.get_header_value("X-Window-Label"),
                 [this, answer, stream = req.get_header_value("X-Event-Stream")](bool ok, Json v) {
                   post([this, answer, stream, ok, v = std::move(v)]() mutable {
                     answer->set(ok, std::move(v), mark_answer(stream));
                   });
                 }};
  post([this, inv = std::move(inv), local]() mutable { route(std::move(inv), local); });
  answer->wait();
  if (answer->mark) res.set_header("X-Event-Mark", std::to_string(answer->mark));
  send_json(res, answer->ok ? 200 : 400, answer->value);
}

void BrowserHost::events(const httplib::Request& req, httplib::Response& res) {
  auto sub = std::make_shared<Subscriber>();
  sub->label = req.has_param("label") ? req.get_param_value("label") : "main";
  sub->stream = req.get_param_value("stream");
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

void BrowserHost::tray_menu_click(const std::string& id, httplib::Response& res) {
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

void BrowserHost::tray_icon_click(const std::string& button, httplib::Response& res) {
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

void BrowserHost::window_action(const std::string& label, const std::string& action, httplib::Response& res) {
  std::function<void()> act;
  if (action == "close-request") act = [this, label] { close_request(label); };
  else if (action == "focus") act = [this, label] { focus(label); };
  else if (action == "blur") act = [this, label] { blur(label); };
  else if (action == "minimize") act = [this, label] { minimize(label); };
  else if (action == "restore")
    act = [this, label] { update_window(label, [](HostWindow& w) { w.minimized = false; }); };
  else return send_json(res, 404, Json("no window action " + action));
  if (!window(label).exists) return send_json(res, 404, Json("no window " + label));
  control(res, std::move(act));
}

void BrowserHost::second_instance(const httplib::Request& req, httplib::Response& res) {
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
  control(res, [this, args = std::move(args), cwd = std::move(cwd)] { deliver_second_start(args, cwd); });
}

void BrowserHost::page(const httplib::Request& req, httplib::Response& res) {
  if (!ctx_.assets) return send_json(res, 404, Json("no front-end in this build"));
  auto served = resolve_asset_path(*ctx_.assets, req.target, origin_);
  if (!served) return send_json(res, 404, Json("not found"));
  bool via_query = false;
  authorized(req, &via_query);
  if (via_query) res.set_header("Set-Cookie", key_cookie_ + "=" + key_ + "; Path=/; HttpOnly; SameSite=Strict");
  // Only this host's pages forbid framing: they are served over HTTP, where
  // a page on another port of this machine could frame them and lead clicks
  // onto them with the key cookie sent along (same site).
  if (served->csp) res.set_header("Content-Security-Policy", *served->csp + "; frame-ancestors 'none'");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  // /splash.html is the window "splash"; every other page is "main".
  if (ends_with(served->key, ".html"))
    res.set_header("X-Window-Label", served->key == "/splash.html" ? "splash" : "main");
  res.set_content(std::move(served->bytes), served->mime);
}

}  // namespace corvane::platform
