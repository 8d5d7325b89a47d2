/*
 * A host for tests that records in a HostState what the program asks of windows, the tray,
 * notifications and the opener, instead of showing it. Its own thread runs the action queue as the
 * loop. Actions are posted through record(), and queries make a bounded round trip to that loop
 * through read(), so a query sees every change posted before it. m_ guards the state because test
 * threads read it too. exit and restart throw Exited instead of ending the process.
 */
#include "hosts/test_host.hpp"

#include <cstdlib>
#include <future>

namespace corvane::platform {

namespace {
// Tests run beside other builds and under sanitizers: a query waits longer
// than on the desktop before it answers false.
constexpr auto kTestQueryTimeout = std::chrono::seconds(30);
}  // namespace

// The command line is a single program name, and there are no hooks or windows. The given runtime
// carries the host's tasks and timers.
TestHost::TestHost(Runtime& runtime)
    : HostBase(AppContext{}, Hooks{}, {"corvane-servers"}, Env::process(), nullptr, runtime) {
  query_timeout_ = kTestQueryTimeout;
  // Started last, after the timeout is set. queue_.run() occupies this thread until end() stops
  // the queue.
  loop_ = std::thread([this] { queue_.run(); });
}

TestHost::~TestHost() { end(); }

void TestHost::end() {
  // call_once lets a test call end() and the destructor call it again harmlessly. The stop and
  // join come after end_work, so no task outlives the loop.
  std::call_once(ended_, [this] {
    // Tasks still running may post and query: the loop serves them until they end.
    end_work();
    queue_.stop();
    loop_.join();
  });
}

void TestHost::create_windows(const AppContext& ctx) {
  record([windows = ctx.windows](HostState& st) {
    // Every window from the context exists and none starts minimized. A window is focused only
    // when both visible and focus are set, and a label given twice keeps the last entry.
    for (const auto& w : windows) st.windows[w.label] = HostWindow{true, w.visible, w.visible && w.focus, false};
  });
}

Status TestHost::setup() {
  // Setup runs on the loop, as on a real host. A loop that does not answer within 30 seconds gives
  // an error instead of blocking the test.
  auto s = queue_.call([this] { return run_setup(); }, kTestQueryTimeout);
  return s ? *s : err("test: setup did not return");
}

TestHost::Answer TestHost::invoke(const std::string& name, const Json& args, const std::string& window,
                                  std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto fut = promise->get_future();
  // The promise is shared because the callback travels with the invocation and may outlive this
  // call. answered counts the calls, so only the first one sets the promise.
  auto answered = std::make_shared<std::atomic<int>>(0);
  Invocation inv{name, args, window, [promise, answered](bool ok, Json v) {
                   // A second answer would be a fault of the dispatcher; make it visible.
                   if (answered->fetch_add(1) == 0) promise->set_value(Answer{ok, std::move(v)});
                   else throw std::logic_error("invocation answered twice");
                 }};
  // As a page's invocation reaches the program: on the loop.
  post([this, inv = std::move(inv)]() mutable { route(std::move(inv), true); });
  // After a timeout the invocation can still be answered later; that answer goes to a promise
  // nobody waits on.
  if (fut.wait_for(timeout) != std::future_status::ready) return Answer{false, Json("test: no answer")};
  return fut.get();
}

void TestHost::drain() {
  // On the loop thread a round trip would wait on itself, so it returns at once. Elsewhere, the
  // no-op call returns once everything posted before it has run, or after 30 seconds.
  if (queue_.on_loop_thread()) return;
  queue_.call([] { return true; }, kTestQueryTimeout);
}

void TestHost::record(std::function<void(HostState&)> change) {
  // Changes are applied on the loop in posting order, under m_, so readers on other threads only
  // ever see whole changes.
  post([this, change = std::move(change)] {
    std::lock_guard<std::mutex> g(m_);
    change(state_);
  });
}

template <class T>
T TestHost::read(std::function<T(HostState&)> look, T fallback) {
  // look runs on the loop under m_, after every change recorded before it. fallback is returned
  // when the loop misses query_timeout_ or look throws a std::exception.
  return ask<T>(
      [this, look = std::move(look)] {
        std::lock_guard<std::mutex> g(m_);
        return look(state_);
      },
      std::move(fallback));
}

// Callers hold m_. A closed window stays in the map with exists false, and counts as missing here.
HostWindow* TestHost::live_window(const std::string& label) {
  auto it = state_.windows.find(label);
  return it == state_.windows.end() || !it->second.exists ? nullptr : &it->second;
}

// ---- Recorded state, once what was posted before has run

std::map<std::string, TestHost::WindowState> TestHost::windows() {
  return settled([&] { return state_.windows; });
}
void TestHost::set_window(const std::string& label, WindowState s) {
  record([label, s](HostState& st) { st.windows[label] = s; });
  // Called off the loop, this waits until the change is applied, so a following query sees it.
  drain();
}
std::vector<std::pair<std::string, Json>> TestHost::events() {
  return settled([&] { return events_; });
}
void TestHost::clear_events() {
  settled([&] { events_.clear(); });
}
std::vector<std::pair<std::string, std::string>> TestHost::evals() {
  return settled([&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : state_.evals) out.emplace_back(e.label, e.script);
    return out;
  });
}
std::vector<TestHost::Notification> TestHost::notifications() {
  return settled([&] { return state_.notifications; });
}
std::vector<std::string> TestHost::opened() {
  return settled([&] { return state_.opened; });
}
std::optional<TraySpec> TestHost::tray() {
  return settled([&] { return state_.tray; });
}
std::string TestHost::tray_tooltip() {
  auto t = tray();
  return t ? t->tooltip : std::string();
}
std::optional<TrayItemSpec> TestHost::tray_item(const std::string& id) {
  return settled([&] {
    auto* item = state_.tray_item(id);
    return item ? std::optional<TrayItemSpec>(*item) : std::nullopt;
  });
}
bool TestHost::autostart() {
  // Autostart is read and written directly under m_, not through the loop, so it is not ordered
  // after posted changes.
  std::lock_guard<std::mutex> g(m_);
  return state_.autostart;
}
void TestHost::set_autostart(bool on) {
  std::lock_guard<std::mutex> g(m_);
  state_.autostart = on;
}

// ---- Host: windows. Actions are posted; queries are a round trip to the loop.

bool TestHost::window_exists(const std::string& label) {
  // A missing or closed window answers false, as does a loop that does not answer in time.
  return read<bool>([this, label](HostState&) { return live_window(label) != nullptr; }, false);
}
bool TestHost::window_visible(const std::string& label) {
  return read<bool>(
      [this, label](HostState&) {
        auto* w = live_window(label);
        return w && w->visible;
      },
      false);
}
bool TestHost::window_focused(const std::string& label) {
  return read<bool>(
      [this, label](HostState&) {
        auto* w = live_window(label);
        return w && w->focused;
      },
      false);
}
bool TestHost::window_minimized(const std::string& label) {
  return read<bool>(
      [this, label](HostState&) {
        auto* w = live_window(label);
        return w && w->minimized;
      },
      false);
}

// Each window action is recorded on the loop and ignored for a missing or closed window. Hiding
// also drops focus, closing resets to a non-existing window, and only a visible window can take
// focus.
#define WINDOW_OP(name, body)                     \
  void TestHost::name(const std::string& label) { \
    record([this, label](HostState&) {            \
      HostWindow* w = live_window(label);         \
      if (!w) return;                             \
      body;                                       \
    });                                           \
  }
WINDOW_OP(window_show, w->visible = true)
WINDOW_OP(window_hide, w->visible = false; w->focused = false)
WINDOW_OP(window_close, *w = HostWindow{})
WINDOW_OP(window_unminimize, w->minimized = false)
WINDOW_OP(window_focus, if (w->visible) w->focused = true)
#undef WINDOW_OP

// ---- Host: events, tray, notifications

void TestHost::emit(const std::string& event, const Json& payload) {
  // Events go to events_ rather than HostState, so to_json leaves them out; they share m_.
  post([this, event, payload] {
    std::lock_guard<std::mutex> g(m_);
    events_.emplace_back(event, payload);
  });
}
void TestHost::eval(const std::string& label, const std::string& script) {
  record([label, script](HostState& st) { st.evals.push_back({label, script}); });
}
Status TestHost::tray_create(const TraySpec& spec) {
  // Unlike the other tray calls, creation waits for the loop, so a loop that does not answer in
  // time yields an error. A new spec replaces any existing tray.
  return read<Status>(
      [spec](HostState& st) -> Status {
        st.tray = spec;
        return {};
      },
      err("the tray icon could not be created in time"));
}
void TestHost::tray_set_text(const std::string& id, const std::string& text) {
  // Unknown ids, an empty id and a missing tray leave everything unchanged.
  record([id, text](HostState& st) {
    if (auto* item = st.tray_item(id)) item->text = text;
  });
}
void TestHost::tray_set_checked(const std::string& id, bool checked) {
  record([id, checked](HostState& st) {
    if (auto* item = st.tray_item(id)) item->checked = checked;
  });
}
void TestHost::tray_set_tooltip(const std::string& text) {
  record([text](HostState& st) {
    if (st.tray) st.tray->tooltip = text;
  });
}
void TestHost::notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) {
  record([n = HostNotification{title, body, sound}](HostState& st) { st.notifications.push_back(n); });
}

// ---- Host: autostart, opener, exit

bool TestHost::autostart_exists() { return autostart(); }
Status TestHost::autostart_enable() {
  set_autostart(true);
  return {};
}
Status TestHost::autostart_disable() {
  set_autostart(false);
  return {};
}
Status TestHost::open_url(const std::string& url) {
  // Recorded directly under m_, with no check of the address.
  std::lock_guard<std::mutex> g(m_);
  state_.opened.push_back(url);
  return {};
}
Status TestHost::open_path(const std::string& path) {
  std::lock_guard<std::mutex> g(m_);
  state_.opened.push_back(path);
  return {};
}
void TestHost::exit(int code) {
  // The code is recorded and Exited is thrown, so the test unwinds instead of the process ending.
  exit_code_ = code;
  throw Exited{code};
}
void TestHost::restart() {
  restart(RestartInto{});
  std::abort();  // not reached: it throws
}
void TestHost::restart(const RestartInto& into) {
  {
    std::lock_guard<std::mutex> g(restart_m_);
    // A plain restart arrives here with a default RestartInto. Both forms record the target
    // program and exit with code 0.
    restarted_into_ = into.program;
  }
  exit_code_ = 0;
  throw Exited{0};
}
std::filesystem::path TestHost::restarted_into() {
  // Answers the program given to the last restart.
  std::lock_guard<std::mutex> g(restart_m_);
  return restarted_into_;
}

}  // namespace corvane::platform
