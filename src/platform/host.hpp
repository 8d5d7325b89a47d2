// The program's view of the desktop framework and the operating system's
// services. Every host (gtk, browser, test) implements Host.
//
// Threading: every call is safe from any thread. Actions (show, hide, close,
// emit, eval, tray updates, notify) are posted to the event loop in order and
// never block. Queries run inline on the event-loop thread and are a bounded
// round trip from elsewhere (a failed or timed-out query answers false); no
// caller holds a record lock during a query.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/task_refused.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane::platform {

enum class WindowEventKind { CloseRequested, Focused, Blurred };

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set to keep the window open.
  bool prevent_close = false;
};

enum class TrayItemKind { Normal, Disabled, Check, Separator };

struct TrayItemSpec {
  std::string id;
  std::string text;
  TrayItemKind kind = TrayItemKind::Normal;
  bool checked = false;
};

struct TraySpec {
  std::string id;  // "main"
  std::string tooltip;
  std::vector<TrayItemSpec> items;
};

enum class MouseButton { Left, Right, Middle };

// One invocation from a page. `resolve` must be called exactly once.
struct Invocation {
  std::string name;
  Json args;           // a JSON object
  std::string window;  // label of the calling window, from the host
  std::function<void(bool ok, Json answer)> resolve;

  void ok(Json v) const { resolve(true, std::move(v)); }
  void fail(const std::string& error) const { resolve(false, Json(error)); }
};

// A restart into another file than the program's own (an installed update's
// first start).
struct RestartInto {
  std::filesystem::path program;
  // Runs just before `program` starts, once every file of this process is
  // marked to close at that start; with the command line it gets. False:
  // the program's own file starts instead.
  std::function<bool(const std::vector<std::string>& args)> before_start;
  // Runs when `program` could not be started, before the program's own file is.
  std::function<void()> not_started;
};

class Host;

// The program's hooks, installed by run_app before the event loop runs.
struct Hooks {
  // Called once on the event-loop thread after the configured windows exist.
  std::function<Status(Host&)> setup;
  std::function<void(Host&, const std::string& label, WindowEvent&)> window_event;
  // Answers false for a name it does not know.
  std::function<bool(Host&, const Invocation&)> invoke;
  std::function<void(Host&, const std::vector<std::string>& args, const std::string& cwd)> second_instance;
  std::function<void(Host&, const std::string& item_id)> tray_menu;
  std::function<void(Host&, MouseButton)> tray_icon;
};

class Host {
 public:
  virtual ~Host() = default;

  // Windows, by label.
  virtual bool window_exists(const std::string& label) = 0;
  virtual void window_show(const std::string& label) = 0;
  virtual void window_hide(const std::string& label) = 0;
  virtual void window_close(const std::string& label) = 0;
  virtual void window_unminimize(const std::string& label) = 0;
  virtual void window_focus(const std::string& label) = 0;
  virtual bool window_visible(const std::string& label) = 0;
  virtual bool window_focused(const std::string& label) = 0;
  virtual bool window_minimized(const std::string& label) = 0;

  // Events to every window; script in one window.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void eval(const std::string& label, const std::string& script) = 0;

  // Tray: created once; items addressed by id afterwards.
  virtual Status tray_create(const TraySpec& spec) = 0;
  virtual void tray_set_text(const std::string& item_id, const std::string& text) = 0;
  virtual void tray_set_checked(const std::string& item_id, bool checked) = 0;
  virtual void tray_set_tooltip(const std::string& text) = 0;

  // System notification; `sound` names a system sound.
  virtual void notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) = 0;

  // Autostart entry with the launch argument "--autostart". Whether one can
  // be kept at all (a desktop host without a folder of the user's own for it
  // cannot); the reason when not.
  virtual Status autostart_possible() { return {}; }
  virtual bool autostart_exists() = 0;
  virtual Status autostart_enable() = 0;
  virtual Status autostart_disable() = 0;

  // Opener: never through a shell.
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::string& path) = 0;

  // None returns.
  [[noreturn]] virtual void exit(int code) = 0;
  [[noreturn]] virtual void restart() = 0;
  [[noreturn]] virtual void restart(const RestartInto& into) = 0;

  // The program's own file, resolved before an update could replace it: what
  // an install replaces and what restart starts.
  virtual std::filesystem::path program_path() = 0;
  // Whether this copy may replace its own file: false for a copy in a folder
  // this process may not write, and for a system package's.
  virtual bool may_replace_program() = 0;

  // Runs `action` on the event-loop thread, after the actions posted before it.
  virtual void post(std::function<void()> action) = 0;

  // The shared runtime: tasks and timers. spawn throws TaskRefused when the
  // runtime is at its bound. Neither runs once the host has ended.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // The process's command line (program path first).
  virtual const std::vector<std::string>& args() = 0;
};

}  // namespace corvane::platform
