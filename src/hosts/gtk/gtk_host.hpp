// The desktop host: GTK 3 windows, each with a WebKitGTK web view showing a
// page of the embedded front-end under the program's own scheme.
//
// Page-side contract (web/src/platform.js talks to it):
// - Commands: window.webkit.messageHandlers.corvane.postMessage({cmd, args, key})
//   returns a promise. It resolves with the command's JSON answer and rejects
//   with an Error whose message is the error string.
// - `key` is the per-start invoke key. A user script injected at document
//   start, into pages of corvane://localhost only, defines it as
//   window.__CORVANE_INVOKE_KEY__ (read-only), and window.__CORVANE_WINDOW_LABEL__
//   for the page's own information. The host never takes the window label from
//   the page: each web view has its own message handler, which knows its window.
// - Events: the host evaluates
//   `window.__corvane_emit && window.__corvane_emit(NAME, PAYLOAD)` in every
//   window, NAME a JSON string and PAYLOAD the JSON payload.
// - Moving the frameless window: a left press on an element that itself has the
//   attribute data-drag-region invokes "plugin:window|start_dragging"; a double
//   click there "plugin:window|internal_toggle_maximize". The same user script
//   installs that handler.
//
// The host is in several files: gtk_host.cpp (the Host calls and the exit),
// gtk_loop.cpp (the main loop and the start), gtk_windows.cpp (windows, web
// views and their signals), gtk_bridge.cpp (the command bridge and the window
// commands), gtk_dialog.cpp (the file dialog); the tray and notifications are
// gtk_tray.cpp, the asset scheme gtk_scheme.cpp.
#pragma once

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/autostart.hpp"
#include "hosts/gtk/gtk_scheme.hpp"
#include "hosts/gtk/gtk_tray.hpp"
#include "hosts/host_base.hpp"
#include "hosts/hosts.hpp"
#include "hosts/opener.hpp"
#include "hosts/window_state.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"

namespace corvane::platform {

inline std::string js_string(const std::string& s) { return dump_compact(Json(s)); }

// A page of the program's own scheme.
bool is_own_uri(const char* uri);

// The main loop's wake-up for the host's action queue: an idle source on
// GLib's default main context that runs what is queued.
ActionQueue::Wake glib_wake();

// The file dialog's title and buttons: "title", "acceptLabel" and
// "cancelLabel" of the dialog's options (the page's language), else English.
struct FileDialogTexts {
  std::string title;
  std::string accept;
  std::string cancel;
};
FileDialogTexts file_dialog_texts(const Json& options, bool directory);

struct Win {
  std::string label;
  WindowSpec spec;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool minimized = false;
  bool maximized = false;
  GdkEvent* last_press = nullptr;  // for start_dragging
  bool closing = false;
  bool mapped_once = false;  // only a window that was on screen has a state worth saving
  int crashes = 0;
  // The last script the program gave this window (the splash's status line).
  // It runs again when the page has loaded: one sent while the page was
  // still loading found nothing to call.
  std::string last_script;
};

class GtkHost;

// The data handed to each GObject signal: the host and the window's label.
struct SignalData {
  GtkHost* host;
  std::string label;
};

class GtkHost final : public HostBase {
 public:
  GtkHost(const AppContext& ctx, Hooks hooks, HostOptions opts);

  [[noreturn]] void run();

  // ---- Host: windows
  bool window_exists(const std::string& label) override;
  void window_show(const std::string& label) override;
  void window_hide(const std::string& label) override;
  void window_close(const std::string& label) override;
  void window_unminimize(const std::string& label) override;
  void window_focus(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  bool window_focused(const std::string& label) override;
  bool window_minimized(const std::string& label) override;

  // ---- Host: events and scripts
  void emit(const std::string& event, const Json& payload) override;
  void eval(const std::string& label, const std::string& script) override;

  // ---- Host: tray
  Status tray_create(const TraySpec& spec) override;
  void tray_set_text(const std::string& item_id, const std::string& text) override;
  void tray_set_checked(const std::string& item_id, bool checked) override;
  void tray_set_tooltip(const std::string& text) override;

  // ---- Host: notifications, autostart, opener
  void notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) override;
  Status autostart_possible() override { return autostart_.possible(); }
  bool autostart_exists() override { return autostart_.exists(); }
  Status autostart_enable() override { return autostart_.enable(); }
  Status autostart_disable() override { return autostart_.disable(); }
  Status open_url(const std::string& url) override { return opener_.open_url(url); }
  Status open_path(const std::string& path) override { return opener_.open_path(fs::path(path)); }

  // ---- Signal handlers (main loop)
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer d);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer d);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer d);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer d);
  static void on_destroy(GtkWidget*, gpointer d);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer d);
  static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer d);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* dec, WebKitPolicyDecisionType type,
                                   gpointer d);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* req, gpointer);
  static void on_load_changed(WebKitWebView* v, WebKitLoadEvent ev, gpointer d);
  static void on_crashed(WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer d);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer d);

 private:
  // ---- HostBase hooks
  bool window_command_impl(const std::string& cmd, const Invocation& inv) override;  // gtk_bridge.cpp
  void dialog_open_impl(const Invocation& inv) override;                             // gtk_dialog.cpp
  void before_exit_impl() override;                                                  // saves the window state

  Win* find(const std::string& label) {
    auto it = wins_.find(label);
    return it == wins_.end() || it->second->closing ? nullptr : it->second.get();
  }
  void act(const std::string& label, std::function<void(Win&)> fn) {
    post([this, label, fn = std::move(fn)] {
      if (Win* w = find(label)) fn(*w);
    });
  }
  bool ask_window(const std::string& label, std::function<bool(Win&)> fn) {
    return ask<bool>(
        [this, label, fn = std::move(fn)] {
          Win* w = find(label);
          return w ? fn(*w) : false;
        },
        false);
  }
  void run_script(Win& w, const std::string& script);

  void write_icon_file();
  void create_window(const WindowSpec& spec, bool defer_load);
  void load_page(Win& w);
  void load_deferred_pages();
  void request_close(const std::string& label);
  void handle(Win& w, JSCValue* value, WebKitScriptMessageReply* reply);
  WindowStates collect_states();

  Autostart autostart_;
  Opener opener_;
  std::optional<fs::path> state_file_;
  bool bench_;
  std::map<std::string, std::unique_ptr<Win>> wins_;
  WebKitWebView* first_view_ = nullptr;
  // The web views' context, with their stored data where make_web_context puts it.
  WebKitWebContext* web_context_ = nullptr;
  GtkTray tray_;
  std::string icon_dir_, icon_file_;
  std::atomic<bool> finished_{false};
  WindowStates saved_states_;
  std::vector<std::string> deferred_loads_;  // hidden windows whose pages wait for the shown ones'
};

}  // namespace corvane::platform
