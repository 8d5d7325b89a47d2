// The desktop host's main loop and its start: GTK's main loop runs the host's
// action queue from an idle source, and the program's setup before it runs.
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "hosts/gtk/gtk_host.hpp"

namespace corvane::platform {

namespace {

// The web views' stored data (WebKit's caches, the pages' storage) in the
// user's own cache and data folders, where WebKit keeps it by default; kept
// in memory alone without such folders (no HOME, a relative one, or another
// user's folder in the way), never relative to the start folder.
WebKitWebContext* make_web_context(const Env& env) {
  const char* name = g_get_prgname();
  auto cache = xdg_base_dir(env, "XDG_CACHE_HOME", ".cache");
  auto data = xdg_base_dir(env, "XDG_DATA_HOME", ".local/share");
  WebKitWebsiteDataManager* manager = nullptr;
  if (name && *name && cache && data && check_own_folder(*cache / name) && check_own_folder(*data / name)) {
    manager = webkit_website_data_manager_new("base-cache-directory", (*cache / name).c_str(), "base-data-directory",
                                              (*data / name).c_str(), nullptr);
  } else {
    std::fprintf(stderr, "web view: no cache and data folders of the user's own; its data stays in memory\n");
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

gboolean run_queued(gpointer queue) {
  static_cast<ActionQueue*>(queue)->run_pending();
  return G_SOURCE_REMOVE;
}

// An installed copy finds its icon in the icon theme under the identifier, and
// its windows then carry every installed size; a run from the build folder has
// none there and keeps the built-in one.
void set_default_icon(const std::string& icon_name, std::string_view png) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str())) {
    gtk_window_set_default_icon_name(icon_name.c_str());
    return;
  }
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pb);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

ActionQueue::Wake glib_wake() {
  return [](ActionQueue& queue) { g_idle_add_full(G_PRIORITY_DEFAULT, &run_queued, &queue, nullptr); };
}

void GtkHost::write_icon_file() {
  if (ctx_.default_icon_png.empty()) return;
  gchar* dir = g_dir_make_tmp("corvane-icon-XXXXXX", nullptr);
  if (!dir) return;
  std::string d = dir;
  g_free(dir);
  std::string file = d + "/corvane-tray.png";
  if (!g_file_set_contents(file.c_str(), ctx_.default_icon_png.data(),
                           static_cast<gssize>(ctx_.default_icon_png.size()), nullptr))
    return;
  icon_dir_ = d;
  icon_file_ = file;
}

void GtkHost::run() {
  queue_.bind_current_thread();
  g_set_prgname(ctx_.binary_name.c_str());
  g_set_application_name(ctx_.product_name.c_str());
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr,
                 "corvane-servers: no display; run it under a desktop session or with: xvfb-run -a scripts/run\n");
    std::fflush(stderr);
    _exit(1);
  }
  // The windows are dark: the web view's own pop-ups (drop-down lists) follow
  // the toolkit's theme, so ask for its dark variant.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  write_icon_file();
  set_default_icon(ctx_.identifier, ctx_.default_icon_png);
  web_context_ = make_web_context(env_);
  register_asset_scheme(web_context_, ctx_.assets);
  // Without a configuration folder the windows' state is not kept.
  if (state_file_) saved_states_ = load_window_states(*state_file_);

  // The shown windows first, and the hidden ones' pages only after theirs:
  // the splash is what the user looks at while the program starts.
  bool any_shown = std::any_of(ctx_.windows.begin(), ctx_.windows.end(), [](const WindowSpec& s) { return s.visible; });
  for (const auto& spec : ctx_.windows)
    if (spec.visible) create_window(spec, false);
  for (const auto& spec : ctx_.windows)
    if (!spec.visible) create_window(spec, any_shown);

  if (Status s = run_setup(); !s) {
    std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
    std::fflush(stderr);
    _exit(1);
  }
  // The session's end (or a kill, or the hang-up of a closed terminal) saves
  // the window state and clears up like any other exit.
  auto on_signal = +[](gpointer p) -> gboolean { static_cast<GtkHost*>(p)->exit(0); };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
  g_unix_signal_add(SIGHUP, on_signal, this);
  gtk_main();
  exit(0);
}

void run_gtk_host(const AppContext& ctx, Hooks hooks, HostOptions opts) {
  // Lives until the process ends; never destroyed.
  auto* host = new GtkHost(ctx, std::move(hooks), std::move(opts));
  host->run();
  _exit(0);  // run() never returns
}

}  // namespace corvane::platform
