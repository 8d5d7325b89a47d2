// The desktop host's windows: each a GTK window with a web view of its own,
// created from the context's window list, and the signals of both.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "hosts/gtk/gtk_host.hpp"

namespace corvane::platform {

namespace {

// Installed at document start in the program's own pages: the invoke key, the
// window's label and the drag-region handling.
std::string page_script(const std::string& key, const std::string& label) {
  return "(function(){"
         "Object.defineProperty(window,'__CORVANE_INVOKE_KEY__',{value:" +
         js_string(key) +
         "});"
         "Object.defineProperty(window,'__CORVANE_WINDOW_LABEL__',{value:" +
         js_string(label) +
         "});"
         "var key=" +
         js_string(key) +
         ";"
         "document.addEventListener('mousedown',function(e){"
         "if(e.button!==0)return;"
         "var t=e.target;"
         "if(!(t instanceof Element)||!t.hasAttribute('data-drag-region'))return;"
         "e.preventDefault();"
         "var cmd=e.detail===2?'plugin:window|internal_toggle_maximize':'plugin:window|start_dragging';"
         "var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.corvane;"
         "if(h)h.postMessage({cmd:cmd,args:{},key:key}).catch(function(){});"
         "},true);"
         "})();";
}

}  // namespace

void GtkHost::create_window(const WindowSpec& spec, bool defer_load) {
  auto w = std::make_unique<Win>();
  w->label = spec.label;
  w->spec = spec;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(win);
  gtk_window_set_title(w->window, spec.title.c_str());
  gtk_window_set_role(w->window, spec.label.c_str());
  gtk_widget_set_name(win, ("corvane-" + spec.label).c_str());
  gtk_window_set_decorated(w->window, spec.decorations);
  gtk_window_set_resizable(w->window, spec.resizable);
  gtk_window_set_focus_on_map(w->window, spec.focus);
  gtk_window_set_default_size(w->window, spec.width, spec.height);
  if (spec.min_size) {
    GdkGeometry g{};
    g.min_width = spec.min_size->first;
    g.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (spec.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);

  GdkRGBA bg{0, 0, 0, 0};
  if (spec.has_background) {
    bg = GdkRGBA{spec.background[0] / 255.0, spec.background[1] / 255.0, spec.background[2] / 255.0,
                 spec.background[3] / 255.0};
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", unsigned(spec.background[0]),
                  unsigned(spec.background[1]), unsigned(spec.background[2]), spec.background[3] / 255.0);
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(p),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(p);
  }

  // Each web view has its own content manager, so the message handler knows
  // which window a message comes from.
  w->ucm = webkit_user_content_manager_new();
  const char* allow[] = {"corvane://localhost/*", nullptr};
  WebKitUserScript* us =
      webkit_user_script_new(page_script(key_, spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "corvane", nullptr);
  auto free_sd = +[](gpointer p, GClosure*) { delete static_cast<SignalData*>(p); };
  g_signal_connect_data(w->ucm, "script-message-with-reply-received::corvane", G_CALLBACK(&GtkHost::on_message),
                        new SignalData{this, spec.label}, free_sd, GConnectFlags(0));

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view;
  if (!first_view_) {
    // The pages are painted without GPU compositing: they use none of what
    // needs it, and its buffers, texture caches and painting threads held
    // most of the web process's memory.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "javascript-can-access-clipboard", TRUE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-developer-extras",
        env_.has("CORVANE_DEVTOOLS") ? TRUE : FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings,
                                   "user-content-manager", w->ucm, "website-policies", policies, nullptr));
    g_object_unref(settings);
    first_view_ = WEBKIT_WEB_VIEW(view);
  } else {
    // Related to the first, so both pages share one web process.
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_, "settings",
                                   webkit_web_view_get_settings(first_view_), "user-content-manager", w->ucm,
                                   "website-policies", policies, nullptr));
  }
  g_object_unref(policies);
  w->view = WEBKIT_WEB_VIEW(view);
  if (spec.has_background) webkit_web_view_set_background_color(w->view, &bg);
  if (!spec.resizable) gtk_widget_set_size_request(view, spec.width, spec.height);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);

  auto connect = [&](gpointer obj, const char* sig, GCallback cb) {
    g_signal_connect_data(obj, sig, cb, new SignalData{this, spec.label}, free_sd, GConnectFlags(0));
  };
  connect(win, "delete-event", G_CALLBACK(&GtkHost::on_delete));
  connect(win, "focus-in-event", G_CALLBACK(&GtkHost::on_focus_in));
  connect(win, "focus-out-event", G_CALLBACK(&GtkHost::on_focus_out));
  connect(win, "window-state-event", G_CALLBACK(&GtkHost::on_window_state));
  connect(win, "destroy", G_CALLBACK(&GtkHost::on_destroy));
  connect(win, "map-event", G_CALLBACK(&GtkHost::on_map));
  connect(view, "button-press-event", G_CALLBACK(&GtkHost::on_press));
  connect(view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy));
  connect(view, "load-changed", G_CALLBACK(&GtkHost::on_load_changed));
  connect(view, "web-process-terminated", G_CALLBACK(&GtkHost::on_crashed));
  g_signal_connect(view, "permission-request", G_CALLBACK(&GtkHost::on_permission), nullptr);

  // The saved size, position and maximized state of windows that keep one.
  if (window_state_applies(spec.label)) {
    auto it = saved_states_.find(spec.label);
    if (it != saved_states_.end()) {
      const WindowGeometry& g = it->second;
      if (g.width > 0 && g.height > 0) gtk_window_set_default_size(w->window, g.width, g.height);
      gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
      gtk_window_move(w->window, g.x, g.y);
      gtk_window_set_decorated(w->window, g.decorations);
      if (g.maximized) gtk_window_maximize(w->window);
      if (g.fullscreen) gtk_window_fullscreen(w->window);
    }
  }

  if (defer_load) deferred_loads_.push_back(spec.label);
  else load_page(*w);
  if (spec.visible) gtk_widget_show(win);
  else gtk_widget_realize(win);  // a hidden window has its native window (and geometry) from the start
  wins_[spec.label] = std::move(w);
}

void GtkHost::load_page(Win& w) {
  std::string url = std::string(kGtkOrigin) + "/" + w.spec.url;
  webkit_web_view_load_uri(w.view, url.c_str());
}

// Once the page on screen has loaded (or its window has gone), the hidden
// windows' pages follow.
void GtkHost::load_deferred_pages() {
  auto labels = std::move(deferred_loads_);
  deferred_loads_.clear();
  for (const auto& label : labels)
    if (Win* w = find(label)) load_page(*w);
}

// ---- Closing

void GtkHost::request_close(const std::string& label) {
  Win* w = find(label);
  if (!w) return;
  if (fire_window_event(label, WindowEventKind::CloseRequested)) return;
  if (window_state_applies(label)) {
    WindowStates one = collect_states();
    for (auto& [l, g] : one) saved_states_[l] = g;
    if (!one.empty() && state_file_) {
      auto s = save_window_states(*state_file_, one);
      if (!s) std::fprintf(stderr, "window state: %s\n", s.error().c_str());
    }
  }
  w->closing = true;
  gtk_widget_destroy(GTK_WIDGET(w->window));
}

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  sd->host->request_close(sd->label);
  return TRUE;  // request_close destroys the window itself when the close goes ahead
}

void GtkHost::on_destroy(GtkWidget*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  GtkHost* h = sd->host;
  auto it = h->wins_.find(sd->label);
  if (it == h->wins_.end()) return;
  if (it->second->last_press) gdk_event_free(it->second->last_press);
  if (h->first_view_ == it->second->view) h->first_view_ = nullptr;
  // The content manager stays alive with its web view; drop only our reference.
  g_object_unref(it->second->ucm);
  bool shown_window = it->second->spec.visible;
  h->wins_.erase(it);
  // The last window gone ends the application, as desktop frameworks do.
  if (h->wins_.empty()) h->exit(0);
  if (shown_window) h->load_deferred_pages();
}

// ---- Window events

gboolean GtkHost::on_focus_in(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  sd->host->fire_window_event(sd->label, WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkHost::on_focus_out(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  sd->host->fire_window_event(sd->label, WindowEventKind::Blurred);
  return FALSE;
}

gboolean GtkHost::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  if (Win* w = sd->host->find(sd->label)) {
    w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  return FALSE;
}

gboolean GtkHost::on_map(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  if (Win* w = sd->host->find(sd->label)) w->mapped_once = true;
  return FALSE;
}

gboolean GtkHost::on_press(GtkWidget*, GdkEventButton* e, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  if (Win* w = sd->host->find(sd->label)) {
    if (w->last_press) gdk_event_free(w->last_press);
    w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  }
  return FALSE;  // the page gets the press as usual
}

// ---- Navigation: only the program's own pages; web links go to the opener.

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* dec, WebKitPolicyDecisionType type,
                                   gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(dec));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  bool own = is_own_uri(uri);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (own && !new_window) return FALSE;  // default handling: allowed
  webkit_policy_decision_ignore(dec);
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (!own && by_user && uri && opener_accepts_url(uri)) {
    auto s = sd->host->opener_.open_url(uri);
    if (!s) std::fprintf(stderr, "opener: %s\n", s.error().c_str());
  }
  return TRUE;
}

gboolean GtkHost::on_permission(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
  // The pages need no device, location or notification access.
  webkit_permission_request_deny(req);
  return TRUE;
}

namespace {

// Milliseconds since this process started (the kernel's start time, in clock
// ticks since boot).
double ms_since_process_start() {
  auto stat = read_file("/proc/self/stat");
  if (!stat) return -1;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return -1;
  // After the command name: field 3 (the state) onwards; starttime is field 22.
  std::istringstream rest(stat->substr(close + 1));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
  if (start == 0) return -1;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - static_cast<double>(start) / ticks) * 1000.0;
}

}  // namespace

void GtkHost::on_load_changed(WebKitWebView* v, WebKitLoadEvent ev, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  if (ev != WEBKIT_LOAD_FINISHED) return;
  if (Win* w = sd->host->find(sd->label)) {
    if (!w->last_script.empty()) sd->host->run_script(*w, w->last_script);
    if (w->spec.visible) sd->host->load_deferred_pages();
  }
  if (!sd->host->bench_) return;
  // For the start-up benchmark and the smoke test.
  std::fprintf(stderr, "corvane-bench loaded %s %.0f %s\n", sd->label.c_str(), ms_since_process_start(),
               webkit_web_view_get_uri(v));
  std::fflush(stderr);
}

void GtkHost::on_crashed(WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  // The hidden pages no longer wait for a page whose process has gone.
  sd->host->load_deferred_pages();
  Win* w = sd->host->find(sd->label);
  // A page that keeps taking its process down is not reloaded for ever.
  if (!w || ++w->crashes > 3) {
    std::fprintf(stderr, "web process of window %s ended\n", sd->label.c_str());
    return;
  }
  std::fprintf(stderr, "web process of window %s ended; reloading\n", sd->label.c_str());
  webkit_web_view_reload(v);
}

}  // namespace corvane::platform
