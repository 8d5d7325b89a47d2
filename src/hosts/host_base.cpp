/*
 * Holds what every desktop host shares: the app context, the program's hooks, its start arguments,
 * environment, invoke key, an action queue for the main loop and a worker runtime. It calls the
 * program's hooks for setup, window events, tray choices and second starts, and turns exceptions
 * from setup and window events into an error status or a log line. route sends bridge calls
 * through route_invocation, with facility_command handling the host's own commands. exit and
 * restart run before_exit_impl first. Subclasses provide window_command_impl and dialog_open_impl;
 * the base versions handle no window command and answer the dialog with null.
 */
#include "hosts/host_base.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hosts/bridge.hpp"
#include "update/updater.hpp"
#include "util/text.hpp"

namespace corvane::platform {

HostBase::HostBase(AppContext ctx, Hooks hooks, std::vector<std::string> args, Env env, ActionQueue::Wake wake,
                   Runtime& runtime)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), args_(std::move(args)), env_(std::move(env)),
      key_(invoke_key_or_exit()), queue_(std::move(wake)), work_(runtime) {}

HostBase::~HostBase() = default;

void HostBase::post(std::function<void()> action) { queue_.post(std::move(action)); }
void HostBase::spawn(std::function<void()> task) { work_.spawn(std::move(task)); }
void HostBase::after(std::chrono::milliseconds delay, std::function<void()> task) {
  work_.after(delay, std::move(task));
}

// ---- The program's own file

std::filesystem::path HostBase::program_path() { return running_executable(); }

bool HostBase::may_replace_program() {
  const fs::path program = program_path();
  // Both checks must pass: a file that can be replaced but belongs to a package still counts as
  // not replaceable.
  return can_replace(program) && !package_managed(program);
}

// ---- Exit and restart

void HostBase::exit(int code) {
  before_exit_impl();
  std::fflush(nullptr);
  // _exit skips atexit handlers and static destructors, so host cleanup and the stdio flush must
  // come before it.
  _exit(code);
}

void HostBase::restart() {
  // An empty RestartInto names no program, so only the running program is started again. The
  // one-argument restart never returns: it ends either in a successful execv or in _exit(1).
  restart(RestartInto{});
  std::abort();  // not reached
}

void HostBase::restart(const RestartInto& into) {
  before_exit_impl();
  std::fflush(nullptr);
  // Nothing of this process may leak into the next one (the single-instance
  // socket above all, which would make the new start hand itself over).
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::vector<std::string> args = args_;
  // Without saved arguments argv is just {binary_name, nullptr}.
  if (args.empty()) args.push_back(ctx_.binary_name);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The named program is tried only when before_start is absent or returns true; otherwise the
  // code goes straight on to restart the current program.
  if (!into.program.empty() && (!into.before_start || into.before_start(args))) {
    std::fflush(nullptr);
    execv(into.program.c_str(), argv.data());
    // errno is saved because fprintf may change it, then restored so not_started sees the execv
    // failure.
    const int e = errno;
    std::fprintf(stderr, "restart into %s failed: %s\n", into.program.c_str(), std::strerror(e));
    errno = e;
    if (into.not_started) into.not_started();
  }
  // The file that was started, resolved before an update replaced it:
  // /proc/self/exe would start the old program again.
  execv(program_path().c_str(), argv.data());
  // Reached only when the resolved program path could not be executed either.
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::fflush(stderr);
  _exit(1);
}

// ---- The program's hooks

Status HostBase::run_setup() {
  try {
    // With no setup hook, setup succeeds; an exception from the hook becomes the returned error.
    return hooks_.setup ? hooks_.setup(*this) : Status{};
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Returns whether the handler asked to keep the window open. With no hook the answer is false, and
// a handler that throws still has any prevent_close it set before the throw honoured.
bool HostBase::fire_window_event(const std::string& label, WindowEventKind kind) {
  WindowEvent ev{kind};
  if (!hooks_.window_event) return false;
  try {
    hooks_.window_event(*this, label, ev);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window event handler: %s\n", e.what());
  }
  return ev.prevent_close;
}

void HostBase::choose_tray_item(const std::string& id) {
  if (hooks_.tray_menu) hooks_.tray_menu(*this, id);
}

void HostBase::click_tray_icon(MouseButton button) {
  if (hooks_.tray_icon) hooks_.tray_icon(*this, button);
}

void HostBase::deliver_second_start(const std::vector<std::string>& args, const std::string& cwd) {
  if (hooks_.second_instance) hooks_.second_instance(*this, args, cwd);
}

// ---- The command bridge

void HostBase::route(Invocation inv, bool local_page) {
  // facility_command is handed in as the host's own handler for commands the hooks do not take.
  route_invocation(
      *this, hooks_, [this](const Invocation& i) { return facility_command(i); }, std::move(inv), local_page);
}

bool HostBase::window_command_impl(const std::string&, const Invocation&) { return false; }

void HostBase::dialog_open_impl(const Invocation& inv) { inv.ok(nullptr); }

// The host's own facility commands that the front-end uses; those about
// windows and the dialog are the backend's.
bool HostBase::facility_command(const Invocation& inv) {
  const std::string& n = inv.name;
  // A missing argument and a non-string argument both give nullopt.
  auto arg_text = [&](const char* key) -> std::optional<std::string> {
    auto it = inv.args.find(key);
    if (it == inv.args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  static constexpr std::string_view window_prefix = "plugin:window|";
  // The prefix is cut off, so "plugin:window|start_dragging" arrives as "start_dragging".
  if (starts_with(n, window_prefix)) return window_command_impl(n.substr(window_prefix.size()), inv);
  if (n == "plugin:event|listen") {
    // Each listen gets the next number from a counter; unlisten only acknowledges and keeps no
    // record.
    inv.ok(next_listener_++);
  } else if (n == "plugin:event|unlisten") {
    inv.ok(nullptr);
  } else if (n == "plugin:event|emit" || n == "plugin:event|emit_to") {
    auto event = arg_text("event");
    if (!event) {
      inv.fail("missing event name");
      return true;
    }
    auto it = inv.args.find("payload");
    // Without a payload the event is emitted with null.
    emit(*event, it == inv.args.end() ? Json(nullptr) : *it);
    inv.ok(nullptr);
  } else if (n == "plugin:opener|open_url") {
    // A missing url is passed on as an empty string, and open_url's status decides the reply.
    auto st = open_url(arg_text("url").value_or(""));
    if (st) inv.ok(nullptr);
    else inv.fail(st.error());
  } else if (n == "plugin:dialog|open") {
    dialog_open_impl(inv);
  } else if (n == "plugin:app|version") {
    inv.ok(ctx_.version);
  } else if (n == "plugin:app|name") {
    inv.ok(ctx_.product_name);
  } else if (n == "plugin:app|identifier") {
    inv.ok(ctx_.identifier);
  } else if (n == "plugin:updater|check") {
    inv.ok(nullptr);  // the program's own app_update_check does the checking
  } else if (n == "plugin:process|restart") {
    inv.ok(nullptr);
    // The reply goes out first; the restart runs later from the action queue, after this handler
    // has returned.
    post([this] { restart(); });
  } else {
    // Unknown names return false and are not answered here.
    return false;
  }
  return true;
}

}  // namespace corvane::platform
