// The desktop host's Host calls and its exit; see gtk_host.hpp.
#include "hosts/gtk/gtk_host.hpp"

#include <unistd.h>

#include <cstdio>

#include "update/updater.hpp"

namespace corvane::platform {

bool is_own_uri(const char* uri) {
  // A view with no URI yet counts as a foreign page.
  if (!uri) return false;
  // Because the prefix ends in a slash, a URI whose host only begins with the origin's text and
  // then continues does not match.
  std::string prefix = std::string(kGtkOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// The base is built first, so env_ and ctx_ are ready for the members' initializers. bench_
// depends only on whether the variable is set.
GtkHost::GtkHost(const AppContext& ctx, Hooks hooks, HostOptions opts)
    : HostBase(ctx, std::move(hooks), std::move(opts.args), Env::process(), glib_wake()),
      autostart_(autostart_file(env_, ctx_.identifier), running_executable(), ctx_.product_name),
      opener_(Opener::system(env_)), state_file_(window_state_file(env_, ctx_.identifier)),
      bench_(env_.has("CORVANE_BENCH_STARTUP")) {}

// ---- Host: windows

bool GtkHost::window_exists(const std::string& label) {
  // ask runs the check on the loop thread and hands back its answer; false is the fallback it is
  // given.
  return ask<bool>([this, label] { return find(label) != nullptr; }, false);
}
void GtkHost::window_show(const std::string& label) {
  // act posts to the loop and does nothing for an unknown or closing label.
  act(label, [](Win& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
void GtkHost::window_hide(const std::string& label) {
  act(label, [](Win& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
void GtkHost::window_close(const std::string& label) {
  post([this, label] { request_close(label); });
}
void GtkHost::window_unminimize(const std::string& label) {
  act(label, [](Win& w) { gtk_window_deiconify(w.window); });
}
void GtkHost::window_focus(const std::string& label) {
  act(label, [](Win& w) { gtk_window_present(w.window); });
}
bool GtkHost::window_visible(const std::string& label) {
  return ask_window(label, [](Win& w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
}
bool GtkHost::window_focused(const std::string& label) {
  return ask_window(label, [](Win& w) { return static_cast<bool>(gtk_window_is_active(w.window)); });
}
bool GtkHost::window_minimized(const std::string& label) {
  // The minimized flag is the one the host keeps itself, not a fresh query to GTK.
  return ask_window(label, [](Win& w) { return w.minimized; });
}

// ---- Host: events and scripts

void GtkHost::emit(const std::string& event, const Json& payload) {
  // The event name is quoted as a JSON string and the payload is inlined as a JSON literal. The
  // guard lets a page without __corvane_emit ignore the event.
  std::string script =
      "window.__corvane_emit && window.__corvane_emit(" + js_string(event) + ", " + dump_compact(payload) + ")";
  post([this, script] {
    // Every window is sent the script, but run_script drops it for pages not on the program's own
    // scheme.
    for (auto& [label, w] : wins_) run_script(*w, script);
  });
}
void GtkHost::eval(const std::string& label, const std::string& script) {
  act(label, [this, script](Win& w) {
    // The script is remembered before it runs, so it can run again once the page has loaded.
    w.last_script = script;
    run_script(w, script);
  });
}

void GtkHost::run_script(Win& w, const std::string& script) {
  // A page that is not ours never sees the program's events or scripts.
  if (!is_own_uri(webkit_web_view_get_uri(w.view))) return;
  // The evaluation is started with no callback, so its result and any error are not reported back.
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// ---- Host: tray

Status GtkHost::tray_create(const TraySpec& spec) {
  auto make = [this, spec]() -> Status {
    // The tray's name is the identifier plus the item id. The icon name is passed only when the
    // icon folder was written.
    return tray_.create(spec, ctx_.identifier + "-" + spec.id, icon_dir_, icon_dir_.empty() ? "" : "corvane-tray",
                        [this](const std::string& id) { choose_tray_item(id); });
  };
  return ask<Status>(make, err("the tray icon could not be created in time"));
}
void GtkHost::tray_set_text(const std::string& item_id, const std::string& text) {
  post([this, item_id, text] { tray_.set_text(item_id, text); });
}
void GtkHost::tray_set_checked(const std::string& item_id, bool checked) {
  post([this, item_id, checked] { tray_.set_checked(item_id, checked); });
}
void GtkHost::tray_set_tooltip(const std::string& text) {
  post([this, text] { tray_.set_tooltip(text); });
}

// ---- Host: notifications

void GtkHost::notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) {
  // Unlike the window calls, notify runs on the calling thread, not through the loop.
  gtk_notify(ctx_.product_name, ctx_.identifier, icon_file_, title, body, sound);
}

// ---- Exit

WindowStates GtkHost::collect_states() {
  WindowStates out;
  for (auto& [label, w] : wins_) {
    // Windows that are excluded, closing, or never mapped keep whatever state was saved before.
    if (!window_state_applies(label) || w->closing || !w->mapped_once) continue;
    WindowGeometry g;
    gtk_window_get_size(w->window, &g.width, &g.height);
    gtk_window_get_position(w->window, &g.x, &g.y);
    g.maximized = w->maximized;
    // A maximized window keeps the size it returns to.
    auto prev = saved_states_.find(label);
    // A maximized window saves its earlier normal geometry. For example, if 800x600 at (10,20) was
    // saved and the window is now 1920x1080, 800x600 at (10,20) is saved again. Without an earlier
    // entry, the maximized size is stored.
    if (g.maximized && prev != saved_states_.end() && prev->second.width > 0) {
      g.width = prev->second.width;
      g.height = prev->second.height;
      g.x = prev->second.x;
      g.y = prev->second.y;
    }
    g.decorations = gtk_window_get_decorated(w->window);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    // The GdkWindow is null for an unrealized window, which then counts as not fullscreen.
    g.fullscreen = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    out[label] = g;
  }
  return out;
}

// Saves the window state once; from another thread through the loop, bounded.
void GtkHost::before_exit_impl() {
  // exchange lets only the first caller save, even if several exit paths reach here.
  if (finished_.exchange(true)) return;
  // If the loop does not answer, the fallback is an empty map and nothing is written.
  WindowStates states = ask<WindowStates>([this] { return collect_states(); }, {});
  if (!states.empty() && state_file_) {
    auto s = save_window_states(*state_file_, states);
    if (!s) std::fprintf(stderr, "window state: %s\n", s.error().c_str());
  }
  // The temporary icon file goes first; rmdir removes its folder only once that folder is empty.
  if (!icon_file_.empty()) {
    ::unlink(icon_file_.c_str());
    ::rmdir(icon_dir_.c_str());
  }
}

}  // namespace corvane::platform
