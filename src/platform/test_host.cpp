/*
 * Implements the test host: each Host call records what it was asked into member maps and vectors
 * under one mutex, and the test reads them back as copies through the accessors. Window state is a
 * map keyed by label that create_windows seeds and set_window overrides, and the window actions
 * change only entries that exist. invoke routes a call through the installed hooks and blocks on a
 * promise for the answer. exit and restart throw Exited instead of ending, and tasks and timers
 * run on the process-wide Runtime.
 */
#include "platform/test_host.hpp"

#include <future>

#include "platform/bridge.hpp"
#include "platform/runtime.hpp"

namespace corvane::platform {

TestHost::TestHost() = default;

void TestHost::create_windows(const AppContext& ctx) {
  std::lock_guard<std::mutex> g(m_);
  // Focus is granted only to a window that starts visible, and an entry already under the same
  // label is overwritten.
  for (const auto& w : ctx.windows) windows_[w.label] = WindowState{true, w.visible, w.visible && w.focus, false};
}

TestHost::Answer TestHost::invoke(const std::string& name, const Json& args, const std::string& window,
                                  std::chrono::milliseconds timeout) {
  // The promise and the answer counter are shared with the resolve callback, so an answer that
  // arrives after the wait has timed out still finds them alive and is dropped unread.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto fut = promise->get_future();
  auto answered = std::make_shared<std::atomic<int>>(0);
  // The throw happens inside resolve, on whatever thread answers the second time, so the failure
  // shows where the second answer was given.
  Invocation inv{name, args, window, [promise, answered](bool ok, Json v) {
                   // A second answer would be a fault of the dispatcher; make it visible.
                   if (answered->fetch_add(1) == 0) promise->set_value(Answer{ok, std::move(v)});
                   else throw std::logic_error("invocation answered twice");
                 }};
  route_invocation(*this, hooks_, nullptr, std::move(inv), true);
  // A timeout comes back as a failed answer rather than an exception.
  if (fut.wait_for(timeout) != std::future_status::ready) return Answer{false, Json("test: no answer")};
  return fut.get();
}

// Each accessor copies its record under the lock, so the test holds a snapshot that later host
// calls do not change.
std::map<std::string, TestHost::WindowState> TestHost::windows() {
  std::lock_guard<std::mutex> g(m_);
  return windows_;
}
void TestHost::set_window(const std::string& label, WindowState s) {
  std::lock_guard<std::mutex> g(m_);
  windows_[label] = s;
}
std::vector<std::pair<std::string, Json>> TestHost::events() {
  std::lock_guard<std::mutex> g(m_);
  return events_;
}
void TestHost::clear_events() {
  std::lock_guard<std::mutex> g(m_);
  events_.clear();
}
std::vector<std::pair<std::string, std::string>> TestHost::evals() {
  std::lock_guard<std::mutex> g(m_);
  return evals_;
}
std::vector<TestHost::Notification> TestHost::notifications() {
  std::lock_guard<std::mutex> g(m_);
  return notifications_;
}
std::vector<std::string> TestHost::opened() {
  std::lock_guard<std::mutex> g(m_);
  return opened_;
}
std::optional<TraySpec> TestHost::tray() {
  std::lock_guard<std::mutex> g(m_);
  return tray_;
}
std::string TestHost::tray_tooltip() {
  std::lock_guard<std::mutex> g(m_);
  return tooltip_;
}
std::optional<TrayItemSpec> TestHost::tray_item(const std::string& id) {
  std::lock_guard<std::mutex> g(m_);
  if (!tray_) return std::nullopt;
  for (const auto& i : tray_->items)
    if (i.id == id) return i;
  return std::nullopt;
}

bool TestHost::window_exists(const std::string& label) {
  std::lock_guard<std::mutex> g(m_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.exists;
}

// Each window action takes the lock and ignores an unknown or closed label; `body` works on the
// entry through `w`.
#define WINDOW_OP(name, body)                          \
  void TestHost::name(const std::string& label) {      \
    std::lock_guard<std::mutex> g(m_);                 \
    auto it = windows_.find(label);                    \
    if (it == windows_.end() || !it->second.exists) return; \
    auto& w = it->second;                              \
    body;                                              \
  }
// Hiding also drops focus, closing resets every flag before marking the window gone, and focus is
// taken only by a visible window, so these actions give focus only after a show.
WINDOW_OP(window_show, w.visible = true)
WINDOW_OP(window_hide, w.visible = false; w.focused = false)
WINDOW_OP(window_close, w = WindowState(); w.exists = false)
WINDOW_OP(window_unminimize, w.minimized = false)
WINDOW_OP(window_focus, if (w.visible) w.focused = true)
#undef WINDOW_OP

bool TestHost::window_visible(const std::string& label) {
  std::lock_guard<std::mutex> g(m_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.exists && it->second.visible;
}
bool TestHost::window_focused(const std::string& label) {
  std::lock_guard<std::mutex> g(m_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.exists && it->second.focused;
}
bool TestHost::window_minimized(const std::string& label) {
  std::lock_guard<std::mutex> g(m_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.exists && it->second.minimized;
}

void TestHost::emit(const std::string& event, const Json& payload) {
  std::lock_guard<std::mutex> g(m_);
  events_.emplace_back(event, payload);
}
void TestHost::eval(const std::string& label, const std::string& script) {
  std::lock_guard<std::mutex> g(m_);
  evals_.emplace_back(label, script);
}
// Creating the tray again replaces the whole spec and resets the tooltip to the spec's own.
Status TestHost::tray_create(const TraySpec& spec) {
  std::lock_guard<std::mutex> g(m_);
  tray_ = spec;
  tooltip_ = spec.tooltip;
  return {};
}
// Every item with a matching id changes; an unknown id, or a call before tray_create, changes
// nothing.
void TestHost::tray_set_text(const std::string& id, const std::string& text) {
  std::lock_guard<std::mutex> g(m_);
  if (tray_)
    for (auto& i : tray_->items)
      if (i.id == id) i.text = text;
}
void TestHost::tray_set_checked(const std::string& id, bool checked) {
  std::lock_guard<std::mutex> g(m_);
  if (tray_)
    for (auto& i : tray_->items)
      if (i.id == id) i.checked = checked;
}
void TestHost::tray_set_tooltip(const std::string& text) {
  std::lock_guard<std::mutex> g(m_);
  tooltip_ = text;
}
void TestHost::notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) {
  std::lock_guard<std::mutex> g(m_);
  notifications_.push_back({title, body, sound});
}
// Autostart is a single flag, which the test may also set directly; enabling and disabling never
// fail.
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
  std::lock_guard<std::mutex> g(m_);
  opened_.push_back(url);
  return {};
}
Status TestHost::open_path(const std::string& path) {
  std::lock_guard<std::mutex> g(m_);
  opened_.push_back(path);
  return {};
}
// The code is stored before the throw, so exit_code() reports it wherever the test catches Exited;
// restart records 0.
void TestHost::exit(int code) {
  exit_code_ = code;
  throw Exited{code};
}
void TestHost::restart() {
  exit_code_ = 0;
  throw Exited{0};
}
// These behave as if the server offers nothing: a check succeeds with no update, while download
// and install fail.
Result<std::optional<UpdateInfo>> TestHost::update_check(std::chrono::milliseconds, const std::optional<std::string>&) {
  return std::optional<UpdateInfo>{};
}
Result<std::string> TestHost::update_download(const UpdateInfo&, DownloadProgress) { return err("no update"); }
Status TestHost::update_install(const UpdateInfo&, const std::string&) { return err("no update"); }
// Unlike post, tasks and timers run on worker threads of the shared runtime, so a test has to wait
// for their effects; spawn can throw TaskRefused.
void TestHost::spawn(std::function<void()> task) { Runtime::shared().spawn(std::move(task)); }
void TestHost::after(std::chrono::milliseconds delay, std::function<void()> task) {
  Runtime::shared().after(delay, std::move(task));
}

}  // namespace corvane::platform
