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
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/autostart.hpp"
#include "platform/bridge.hpp"
#include "platform/gtk/gtk_scheme.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/hosts.hpp"
#include "platform/opener.hpp"
#include "platform/runtime.hpp"
#include "update/updater.hpp"
#include "platform/window_state.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace corvane::platform {

namespace {

// Bound on how long a thread other than the loop's waits for an answer in Loop::query. After that
// the caller gets its fallback value, so a busy or blocked main loop cannot hang the caller.
constexpr auto kQueryTimeout = std::chrono::seconds(2);

// Turns a C++ string into a JavaScript string literal by serializing it as a JSON string, quotes
// and escapes included, so it can be pasted into generated script text.
std::string js_string(const std::string& s) { return dump_compact(Json(s)); }

// A null URI, as from a view with nothing loaded, counts as foreign. Requiring the slash after the
// origin means a URI whose text merely starts like the origin, with more characters before its
// first slash, does not match.
bool is_own_uri(const char* uri) {
  if (!uri) return false;
  std::string prefix = std::string(kGtkOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// ---- The main loop's queue: actions run in the order they were posted.

class Loop {
 public:
  // Must run on the thread that runs the GTK main loop before any query. on_loop compares against
  // this id, and a default-constructed id matches no running thread.
  void bind_current_thread() { thread_ = std::this_thread::get_id(); }
  bool on_loop() const { return std::this_thread::get_id() == thread_; }

  // Callable from any thread. It appends under the lock and schedules at most one idle source at a
  // time. Posts made before the drain runs join the same batch, so actions run in posting order.
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_);
    q_.push_back(std::move(fn));
    if (!scheduled_) {
      scheduled_ = true;
      // The idle callback holds a raw pointer to this Loop, so the Loop must outlive every drain
      // still scheduled.
      g_idle_add_full(G_PRIORITY_DEFAULT, &Loop::drain, this, nullptr);
    }
  }

  // Runs `fn` on the loop and waits a bounded time for its answer.
  template <class T>
  T query(std::function<T()> fn, T fallback) {
    // On the loop thread the function runs directly. Posting and then waiting would block the very
    // loop that has to drain the queue.
    if (on_loop()) return fn();
    // Held in a shared pointer so the posted action can still set the value after a timed-out
    // caller has returned and dropped its future.
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    post([p, fn = std::move(fn)] { p->set_value(fn()); });
    // On a timeout the action stays queued and still runs later; only its answer is thrown away.
    if (f.wait_for(kQueryTimeout) != std::future_status::ready) return fallback;
    return f.get();
  }

 private:
  // Swaps the whole queue out and clears scheduled_ under the lock before running anything.
  // Actions posted by this batch, or by other threads meanwhile, therefore land in a fresh queue
  // and schedule a new idle source.
  static gboolean drain(gpointer p) {
    auto* self = static_cast<Loop*>(p);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> g(self->m_);
      batch.swap(self->q_);
      self->scheduled_ = false;
    }
    // An exception from one action is logged, and the rest of the batch still runs.
    for (auto& fn : batch) {
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "gtk host: %s\n", e.what());
      }
    }
    // One-shot source: post adds a new one when more work arrives.
    return G_SOURCE_REMOVE;
  }

  std::mutex m_;
  std::deque<std::function<void()>> q_;
  // True while an idle source is pending; guarded by m_ together with q_.
  bool scheduled_ = false;
  std::thread::id thread_;
};

// Per-window state, read and changed only on the loop thread. The host owns each one through
// wins_, keyed by label.
struct Win {
  std::string label;
  WindowSpec spec;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  // Cached from window-state events, so queries and toggle_maximize need not ask GDK.
  bool minimized = false;
  bool maximized = false;
  // Owned copy of the latest button press on the web view, freed when replaced or when the window
  // is destroyed. start_dragging takes its button, root coordinates and time from it.
  GdkEvent* last_press = nullptr;  // for start_dragging
  // Set just before destruction, so find() treats the window as gone during teardown.
  bool closing = false;
  bool mapped_once = false;  // only a window that was on screen has a state worth saving
  // Web-process terminations so far. It is never reset, so a window's page is reloaded at most
  // three times: the fourth termination only logs.
  int crashes = 0;
  // The last script the program gave this window (the splash's status line).
  // It runs again when the page has loaded: one sent while the page was
  // still loading found nothing to call.
  std::string last_script;
};

class GtkHost;

// The data handed to each GObject signal: the host and the window's label.
struct SignalData {
  // Raw pointer: the host is never destroyed, so it outlives every signal connection.
  GtkHost* host;
  std::string label;
};

// Implements Host on GTK. Public methods may be called from any thread and reach GTK only through
// loop_. The static signal handlers run on the loop thread and look up their window by label.
class GtkHost final : public Host {
 public:
  // opener_, autostart_ and state_file_ are built from env_. That works only because env_ is
  // declared before them, and fields are initialized in declaration order.
  GtkHost(const AppContext& ctx, Hooks hooks, HostOptions opts)
      : ctx_(ctx), hooks_(std::move(hooks)), opts_(std::move(opts)), env_(Env::process()),
        key_(invoke_key_or_exit()), opener_(Opener::system(env_)),
        autostart_(autostart_file(env_, ctx_.identifier), current_program_path(), ctx_.product_name),
        state_file_(window_state_file(env_, ctx_.identifier)), bench_(env_.has("CORVANE_BENCH_STARTUP")) {}

  [[noreturn]] void run();

  // ---- Host: windows
  bool window_exists(const std::string& label) override {
    // Answers false when the loop does not reply within the timeout. Because find skips them, a
    // window being closed also counts as absent.
    return loop_.query<bool>([this, label] { return find(label) != nullptr; }, false);
  }
  // Fire-and-forget: a label with no open window is ignored without any error.
  void window_show(const std::string& label) override {
    act(label, [](Win& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
  }
  void window_hide(const std::string& label) override {
    act(label, [](Win& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
  }
  // Goes through request_close, so the window_event hook can veto the close and window state is
  // saved, as with the window's own close button.
  void window_close(const std::string& label) override {
    loop_.post([this, label] { request_close(label); });
  }
  void window_unminimize(const std::string& label) override {
    act(label, [](Win& w) { gtk_window_deiconify(w.window); });
  }
  void window_focus(const std::string& label) override {
    act(label, [](Win& w) { gtk_window_present(w.window); });
  }
  bool window_visible(const std::string& label) override {
    // False also for an unknown window or a timed-out query, so false does not prove the window is
    // hidden.
    return ask(label, [](Win& w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
  }
  bool window_focused(const std::string& label) override {
    return ask(label, [](Win& w) { return static_cast<bool>(gtk_window_is_active(w.window)); });
  }
  bool window_minimized(const std::string& label) override {
    return ask(label, [](Win& w) { return w.minimized; });
  }

  // ---- Host: events and scripts
  void emit(const std::string& event, const Json& payload) override {
    // The script is built once on the caller's thread. For example, event "tick" with payload
    // {"n":1} gives window.__corvane_emit && window.__corvane_emit("tick", {"n":1}).
    std::string script = "window.__corvane_emit && window.__corvane_emit(" + js_string(event) + ", " +
                         dump_compact(payload) + ")";
    loop_.post([this, script] {
      // run_script skips each window showing a page that is not the program's own.
      for (auto& [label, w] : wins_) run_script(*w, script);
    });
  }
  void eval(const std::string& label, const std::string& script) override {
    // The script is kept even when it cannot run yet, so on_load_changed can replay it once the
    // page has finished loading.
    act(label, [this, script](Win& w) {
      w.last_script = script;
      run_script(w, script);
    });
  }

  // ---- Host: tray
  Status tray_create(const TraySpec& spec) override {
    // The tray id is the app identifier plus "-" plus the spec id. An icon name is passed only
    // when write_icon_file managed to write the icon. The callbacks fire later and forward clicks
    // to the hooks with this host.
    auto make = [this, spec]() -> Status {
      return tray_.create(
          spec, ctx_.identifier + "-" + spec.id, icon_dir_, icon_dir_.empty() ? "" : "corvane-tray",
          [this](const std::string& id) {
            if (hooks_.tray_menu) hooks_.tray_menu(*this, id);
          },
          [this](MouseButton b) {
            if (hooks_.tray_icon) hooks_.tray_icon(*this, b);
          });
    };
    // On the loop it runs at once. From any other thread it waits up to the timeout and answers an
    // error if the loop has not run it by then.
    if (loop_.on_loop()) return make();
    return loop_.query<Status>(make, err("the tray icon could not be created in time"));
  }
  void tray_set_text(const std::string& item_id, const std::string& text) override {
    loop_.post([this, item_id, text] { tray_.set_text(item_id, text); });
  }
  void tray_set_checked(const std::string& item_id, bool checked) override {
    loop_.post([this, item_id, checked] { tray_.set_checked(item_id, checked); });
  }
  void tray_set_tooltip(const std::string& text) override {
    loop_.post([this, text] { tray_.set_tooltip(text); });
  }

  // ---- Host: notifications, autostart, opener
  void notify(const std::string& title, const std::string& body, const std::optional<std::string>& sound) override {
    // Runs on the caller's thread, not through the loop.
    gtk_notify(ctx_.product_name, icon_file_, title, body, sound);
  }
  bool autostart_exists() override { return autostart_.exists(); }
  Status autostart_enable() override { return autostart_.enable(); }
  Status autostart_disable() override { return autostart_.disable(); }
  Status open_url(const std::string& url) override { return opener_.open_url(url); }
  Status open_path(const std::string& path) override { return opener_.open_path(fs::path(path)); }

  // ---- Host: exit and restart
  [[noreturn]] void exit(int code) override {
    // finish saves window state once and removes the icon file. _exit then skips static
    // destructors and atexit handlers, which is why stdio is flushed by hand first.
    finish();
    std::fflush(nullptr);
    _exit(code);
  }
  [[noreturn]] void restart() override {
    finish();
    std::fflush(nullptr);
    // Nothing of this process may leak into the next one (the single-instance
    // socket above all, which would make the new start hand itself over).
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    std::vector<char*> argv;
    // opts_.args becomes the whole argv, including argv[0]. With no args, the binary name alone is
    // passed. The pointers stay valid because nothing changes opts_.args before exec.
    for (auto& a : opts_.args) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(ctx_.binary_name.c_str()));
    argv.push_back(nullptr);
    // The file that was started, resolved before an update replaced it:
    // /proc/self/exe would start the old program again.
    execv(running_executable().c_str(), argv.data());
    // Reached only if the first execv failed. If this one fails too, the process logs and exits
    // with 1.
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    _exit(1);
  }

  // ---- Host: updater
  Result<std::optional<UpdateInfo>> update_check(std::chrono::milliseconds timeout,
                                                 const std::optional<std::string>& endpoint) override {
    // The update calls run on the caller's thread, not on the loop.
    return host_update_check(ctx_, env_, timeout, endpoint);
  }
  Result<std::string> update_download(const UpdateInfo& update, DownloadProgress progress) override {
    return host_update_download(ctx_, env_, update, progress);
  }
  Status update_install(const UpdateInfo& update, const std::string& package) override {
    return host_update_install(ctx_, env_, update, package);
  }

  // Lets other code run actions on the GTK thread, in posting order along with the host's own.
  void post(std::function<void()> action) override { loop_.post(std::move(action)); }

  // ---- Host: runtime
  void spawn(std::function<void()> task) override { Runtime::shared().spawn(std::move(task)); }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    Runtime::shared().after(delay, std::move(task));
  }
  const std::vector<std::string>& args() override { return opts_.args; }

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
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer d);

 private:
  // Every act, ask and plugin path looks windows up here. An unknown label and a closing window
  // both give null, so a closing window receives no further actions.
  Win* find(const std::string& label) {
    auto it = wins_.find(label);
    return it == wins_.end() || it->second->closing ? nullptr : it->second.get();
  }
  // fn runs later on the loop, and the label is looked up again then, because the window may have
  // gone in the meantime.
  void act(const std::string& label, std::function<void(Win&)> fn) {
    loop_.post([this, label, fn = std::move(fn)] {
      if (Win* w = find(label)) fn(*w);
    });
  }
  bool ask(const std::string& label, std::function<bool(Win&)> fn) {
    return loop_.query<bool>(
        [this, label, fn = std::move(fn)] {
          Win* w = find(label);
          return w ? fn(*w) : false;
        },
        false);
  }
  // Fire-and-forget evaluation: with no callback, the script's result and any error in it are
  // dropped.
  void run_script(Win& w, const std::string& script) {
    // A page that is not ours never sees the program's events or scripts.
    if (!is_own_uri(webkit_web_view_get_uri(w.view))) return;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void write_icon_file();
  void create_window(const WindowSpec& spec, bool defer_load);
  void load_page(Win& w);
  void load_deferred_pages();
  void request_close(const std::string& label);
  void handle(Win& w, JSCValue* value, WebKitScriptMessageReply* reply);
  bool plugin(const Invocation& inv);
  void open_dialog(const Invocation& inv);
  WindowStates collect_states();
  void finish();

  // A reference: the AppContext must outlive the host.
  const AppContext& ctx_;
  Hooks hooks_;
  HostOptions opts_;
  Env env_;
  std::string key_;
  Opener opener_;
  Autostart autostart_;
  fs::path state_file_;
  bool bench_;
  Loop loop_;
  // unique_ptr keeps each Win at a fixed address, so a Win* from find stays valid until on_destroy
  // erases its entry.
  std::map<std::string, std::unique_ptr<Win>> wins_;
  // The view every later one is related to, sharing its web process and settings. It is cleared
  // when its window is destroyed, so the next window created starts afresh.
  WebKitWebView* first_view_ = nullptr;
  GtkTray tray_;
  std::string icon_dir_, icon_file_;
  // Makes finish run its work only once, whichever path or thread reaches it first.
  std::atomic<bool> finished_{false};
  // The first listen gets id 1; each later one gets the next number.
  std::atomic<int> listen_ids_{0};
  // Loaded at start and updated whenever a state-keeping window closes. collect_states reads it to
  // keep a maximized window's normal geometry.
  WindowStates saved_states_;
  std::vector<std::string> deferred_loads_;  // hidden windows whose pages wait for the shown ones'
};

// ---- Window creation

void GtkHost::write_icon_file() {
  // Writes the embedded PNG into a fresh private temporary directory, so the tray and
  // notifications can refer to it by path. On any failure icon_dir_ and icon_file_ stay empty, and
  // tray_create and finish check for that.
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

// Decodes the PNG from memory and sets it as the default icon for windows that have none of their
// own. The loader is closed on the failure path too, before the final unref.
void set_default_icon(std::string_view png) {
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

// Installed at document start in the program's own pages: the invoke key, the
// window's label and the drag-region handling.
std::string page_script(const std::string& key, const std::string& label) {
  // The two window properties are defined without writable or configurable, so page code cannot
  // replace them. The mousedown listener runs in the capture phase, for the left button only, and
  // only when the target itself carries data-drag-region. A double click sends two mousedowns,
  // detail 1 then 2: the first starts dragging, the second toggles maximize. A rejected answer is
  // swallowed.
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

// Builds the GTK window, its web view and that view's own content manager, and connects signals by
// label. It then applies any saved geometry and either loads the page now or queues it. Runs on
// the loop thread.
void GtkHost::create_window(const WindowSpec& spec, bool defer_load) {
  auto w = std::make_unique<Win>();
  w->label = spec.label;
  w->spec = spec;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(win);
  gtk_window_set_title(w->window, spec.title.c_str());
  // Role and widget name come from the label, so the window manager and CSS can tell the windows
  // apart.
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
    // Example: background {255,255,255,128} becomes CSS rgba(255,255,255,0.502), and alpha 128/255
    // ≈ 0.502 in the GdkRGBA used for the web view below.
    bg = GdkRGBA{spec.background[0] / 255.0, spec.background[1] / 255.0, spec.background[2] / 255.0,
                 spec.background[3] / 255.0};
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }",
                  unsigned(spec.background[0]), unsigned(spec.background[1]), unsigned(spec.background[2]),
                  spec.background[3] / 255.0);
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(p),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so dropping ours here is enough.
    g_object_unref(p);
  }

  // Each web view has its own content manager, so the message handler knows
  // which window a message comes from.
  w->ucm = webkit_user_content_manager_new();
  // The user script is injected only into top-frame pages matching this pattern, so the invoke key
  // never reaches a page from anywhere else.
  const char* allow[] = {"corvane://localhost/*", nullptr};
  WebKitUserScript* us =
      webkit_user_script_new(page_script(key_, spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->ucm, us);
  webkit_user_script_unref(us);
  // Messages to the handler "corvane" reach on_message through the detailed signal connected next.
  // free_sd deletes its SignalData when that connection goes away.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "corvane", nullptr);
  auto free_sd = +[](gpointer p, GClosure*) { delete static_cast<SignalData*>(p); };
  g_signal_connect_data(w->ucm, "script-message-with-reply-received::corvane", G_CALLBACK(&GtkHost::on_message),
                        new SignalData{this, spec.label}, free_sd, GConnectFlags(0));

  // Media in these pages may autoplay. The policies object is shared by the view and released once
  // the view holds it.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view;
  // Only the first view gets fresh settings and the default web context. Later views copy both
  // from it by relation.
  if (!first_view_) {
    // The pages are painted without GPU compositing: they use none of what
    // needs it, and its buffers, texture caches and painting threads held
    // most of the web process's memory.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "javascript-can-access-clipboard", TRUE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-developer-extras",
        env_.has("CORVANE_DEVTOOLS") ? TRUE : FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                   "settings", settings, "user-content-manager", w->ucm, "website-policies",
                                   policies, nullptr));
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
  // A fixed-size window's view requests exactly the spec size, so the window cannot be made
  // smaller than that.
  if (!spec.resizable) gtk_widget_set_size_request(view, spec.width, spec.height);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);

  // Each connection owns its own SignalData copy, freed with that connection. The handlers then
  // look the window up by label instead of holding a Win*.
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

  // A deferred label waits until load_deferred_pages runs, either when a shown window's page
  // finishes loading or when a shown window is destroyed.
  if (defer_load)
    deferred_loads_.push_back(spec.label);
  else
    load_page(*w);
  if (spec.visible)
    gtk_widget_show(win);
  else
    gtk_widget_realize(win);  // a hidden window has its native window (and geometry) from the start
  // The window is registered only now, so a signal handler that runs before this line finds no
  // entry for the label.
  wins_[spec.label] = std::move(w);
}

void GtkHost::load_page(Win& w) {
  // Example: spec.url "index.html" becomes the origin followed by "/index.html".
  std::string url = std::string(kGtkOrigin) + "/" + w.spec.url;
  webkit_web_view_load_uri(w.view, url.c_str());
}

// Once the page on screen has loaded (or its window has gone), the hidden
// windows' pages follow.
void GtkHost::load_deferred_pages() {
  // The list is taken out first, so each deferred page loads once. Later calls find it empty, and
  // windows closed in the meantime are skipped by find.
  auto labels = std::move(deferred_loads_);
  deferred_loads_.clear();
  for (const auto& label : labels)
    if (Win* w = find(label)) load_page(*w);
}

// ---- Closing

void GtkHost::request_close(const std::string& label) {
  // The order matters. The hook may veto, then state is saved, then the window is marked closing
  // and destroyed; on_destroy does the rest.
  Win* w = find(label);
  if (!w) return;
  WindowEvent ev{WindowEventKind::CloseRequested, false};
  if (hooks_.window_event) hooks_.window_event(*this, label, ev);
  if (ev.prevent_close) return;
  if (window_state_applies(label)) {
    // collect_states gathers every shown state-keeping window, not only this one. This window is
    // still included because closing is set only afterwards.
    WindowStates one = collect_states();
    for (auto& [l, g] : one) saved_states_[l] = g;
    if (!one.empty()) {
      auto s = save_window_states(state_file_, one);
      if (!s) std::fprintf(stderr, "window state: %s\n", s.error().c_str());
    }
  }
  w->closing = true;
  gtk_widget_destroy(GTK_WIDGET(w->window));
}

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  // Every close, whether from the window manager or from the program, goes through the same veto
  // and save path.
  sd->host->request_close(sd->label);
  return TRUE;  // request_close destroys the window itself when the close goes ahead
}

// Runs for every destruction of a window. It frees the press copy, drops the content-manager
// reference, clears first_view_ if needed and erases the Win. exit never returns, so deferred
// pages load here only while other windows remain.
void GtkHost::on_destroy(GtkWidget*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  GtkHost* h = sd->host;
  auto it = h->wins_.find(sd->label);
  if (it == h->wins_.end()) return;
  if (it->second->last_press) gdk_event_free(it->second->last_press);
  if (h->first_view_ == it->second->view) h->first_view_ = nullptr;
  // The content manager stays alive with its web view; drop only our reference.
  g_object_unref(it->second->ucm);
  // Read before erase, which destroys the Win.
  bool shown_window = it->second->spec.visible;
  h->wins_.erase(it);
  // The last window gone ends the application, as desktop frameworks do.
  if (h->wins_.empty()) h->exit(0);
  // Otherwise a shown window closed before its page finished would leave the hidden pages waiting
  // for ever.
  if (shown_window) h->load_deferred_pages();
}

// ---- Window events

gboolean GtkHost::on_focus_in(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  WindowEvent ev{WindowEventKind::Focused, false};
  // prevent_close has no effect for focus events. Returning FALSE leaves GTK's default handling in
  // place.
  if (sd->host->hooks_.window_event) sd->host->hooks_.window_event(*sd->host, sd->label, ev);
  return FALSE;
}

gboolean GtkHost::on_focus_out(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  WindowEvent ev{WindowEventKind::Blurred, false};
  if (sd->host->hooks_.window_event) sd->host->hooks_.window_event(*sd->host, sd->label, ev);
  return FALSE;
}

gboolean GtkHost::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  if (Win* w = sd->host->find(sd->label)) {
    // The flags are set from GDK's new state on every change. window_minimized, toggle_maximize
    // and collect_states all read these cached values.
    w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  return FALSE;
}

gboolean GtkHost::on_map(GtkWidget*, GdkEvent*, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  // collect_states skips windows that were never mapped, so the default geometry of a window never
  // shown cannot overwrite a saved one.
  if (Win* w = sd->host->find(sd->label)) w->mapped_once = true;
  return FALSE;
}

gboolean GtkHost::on_press(GtkWidget*, GdkEventButton* e, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  if (Win* w = sd->host->find(sd->label)) {
    if (w->last_press) gdk_event_free(w->last_press);
    // Every press on the view is recorded, not only presses on drag regions. The page's handler
    // asks for start_dragging afterwards, which uses this copy.
    w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  }
  return FALSE;  // the page gets the press as usual
}

// ---- Navigation: only the program's own pages; web links go to the opener.

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* dec, WebKitPolicyDecisionType type,
                                   gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  // Response decisions, such as what to do with a MIME type, keep default handling. Only
  // navigation and new-window decisions reach the code below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(dec));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  bool own = is_own_uri(uri);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Same-view navigation within the program's origin is allowed. A request for a new window is
  // always refused, even for the program's own URI.
  if (own && !new_window) return FALSE;  // default handling: allowed
  webkit_policy_decision_ignore(dec);
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A foreign URI goes to the opener only for user-driven navigation that opener_accepts_url
  // admits. For example, a clicked web link opens outside the program, while a script redirect to
  // a foreign site is simply dropped.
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

// Milliseconds since this process started (the kernel's start time, in clock
// ticks since boot).
double ms_since_process_start() {
  // Returns -1 when /proc cannot be read or parsed. The last ')' is used because the command name
  // may itself contain spaces or parentheses.
  auto stat = read_file("/proc/self/stat");
  if (!stat) return -1;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return -1;
  // After the command name: field 3 (the state) onwards; starttime is field 22.
  std::istringstream rest(stat->substr(close + 1));
  std::string field;
  unsigned long long start = 0;
  // The first token after ')' is field 3; reading stops at field 22 or at the end of the input.
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
  if (start == 0) return -1;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  // starttime counts from boot, as CLOCK_BOOTTIME does. Example: 500 ticks at 100 ticks per second
  // is 5 s after boot, and now = 7.25 s gives 2250 ms.
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - static_cast<double>(start) / ticks) * 1000.0;
}

void GtkHost::on_load_changed(WebKitWebView* v, WebKitLoadEvent ev, gpointer d) {
  auto* sd = static_cast<SignalData*>(d);
  // Only a finished load matters. Earlier load stages are ignored.
  if (ev != WEBKIT_LOAD_FINISHED) return;
  if (Win* w = sd->host->find(sd->label)) {
    // Replays the status script a page may have missed while loading. run_script still checks that
    // the page is the program's own.
    if (!w->last_script.empty()) sd->host->run_script(*w, w->last_script);
    if (w->spec.visible) sd->host->load_deferred_pages();
  }
  // The bench line is printed for every finished load, including loads of windows that are already
  // closing.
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

// ---- The command bridge

gboolean GtkHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer d) {
  // Returns TRUE in every case, so WebKit leaves answering to the code here. A message from a
  // window already closing gets "window closed".
  auto* sd = static_cast<SignalData*>(d);
  Win* w = sd->host->find(sd->label);
  if (!w) {
    webkit_script_message_reply_return_error_message(reply, "window closed");
    return TRUE;
  }
  sd->host->handle(*w, value, reply);
  return TRUE;
}

void GtkHost::handle(Win& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // A null result from jsc_value_to_json is handed to the parser as an empty string and meets the
  // same check as a malformed message.
  char* text = jsc_value_to_json(value, 0);
  auto parsed = parse_json(text ? text : "");
  g_free(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid invocation");
    return;
  }
  Json& msg = *parsed;
  std::string name = msg["cmd"].get<std::string>();
  // A missing or non-string key becomes an empty string, which goes through the same key_matches
  // comparison.
  std::string key = msg.contains("key") && msg["key"].is_string() ? msg["key"].get<std::string>() : "";
  bool local_page = is_own_uri(webkit_web_view_get_uri(w.view));
  // The page's origin and the per-start key must both pass. Otherwise the page gets an error
  // naming the command, for example "Command plugin:app|version not allowed by ACL".
  if (!local_page || !key_matches(key, key_)) {
    std::string e = "Command " + name + " not allowed by ACL";
    webkit_script_message_reply_return_error_message(reply, e.c_str());
    return;
  }

  // The answer may come from any thread; the reply goes out on the loop.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* jsc;
    // The first resolve wins. Later calls return at once, so the reply is sent, and its references
    // dropped, only once.
    std::atomic<bool> done{false};
  };
  auto p = std::make_shared<Pending>();
  p->reply = webkit_script_message_reply_ref(reply);
  p->jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Invocation inv;
  inv.name = name;
  inv.args = msg.contains("args") ? msg["args"] : Json::object();
  inv.window = w.label;
  // May be called from any thread. It turns the answer into text there and posts the JSC work to
  // the loop. A string error becomes the message as it is; any other error becomes its compact
  // JSON, so {"code":2} gives the message {"code":2}.
  inv.resolve = [this, p](bool ok, Json answer) {
    if (p->done.exchange(true)) return;
    std::string body = ok ? dump_compact(answer) : "";
    std::string error = ok ? "" : (answer.is_string() ? answer.get<std::string>() : dump_compact(answer));
    loop_.post([p, ok, body, error] {
      if (ok) {
        // The answer is rebuilt as a value in the page's own context. If it cannot be parsed back,
        // the page gets an error instead.
        JSCValue* v = jsc_value_new_from_json(p->jsc, body.c_str());
        if (v) {
          webkit_script_message_reply_return_value(p->reply, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(p->reply, "answer could not be read");
        }
      } else {
        webkit_script_message_reply_return_error_message(p->reply, error.c_str());
      }
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->jsc);
    });
  };
  // route_invocation receives this host, the hooks, plugin as the handler for the host's own
  // commands, and the invocation. local_page is true here, because the check above has already
  // returned otherwise.
  route_invocation(*this, hooks_, [this](const Invocation& i) { return plugin(i); }, std::move(inv), local_page);
}

// The host's own facility commands that the front-end uses.
bool GtkHost::plugin(const Invocation& inv) {
  // Returns true when the command is the host's own and has been answered, or will be. Returns
  // false so the caller can look elsewhere.
  const std::string& n = inv.name;
  // The ids are not stored; unlisten answers null whatever id it is given.
  if (n == "plugin:event|listen") {
    inv.ok(++listen_ids_);
    return true;
  }
  if (n == "plugin:event|unlisten") {
    inv.ok(nullptr);
    return true;
  }
  if (n == "plugin:opener|open_url") {
    std::string url = inv.args.value("url", std::string());
    auto s = opener_.open_url(url);
    if (s)
      inv.ok(nullptr);
    else
      inv.fail(s.error());
    return true;
  }
  if (n == "plugin:dialog|open") {
    open_dialog(inv);
    return true;
  }
  if (n == "plugin:process|restart") {
    // The answer is given before the restart is posted, so the restart runs only after actions
    // already waiting on the loop.
    inv.ok(nullptr);
    loop_.post([this] { restart(); });
    return true;
  }
  // A comma expression: answer first, then report the command as handled.
  if (n == "plugin:app|version") return inv.ok(ctx_.version), true;
  if (n == "plugin:app|name") return inv.ok(ctx_.product_name), true;
  if (n == "plugin:app|identifier") return inv.ok(ctx_.identifier), true;

  static const char* window_prefix = "plugin:window|";
  if (!starts_with(n, window_prefix)) return false;
  std::string cmd = n.substr(std::strlen(window_prefix));
  // Window commands act on the window whose handler received the message, never on a label
  // supplied by the page.
  Win* w = find(inv.window);
  if (!w) {
    inv.fail("window not found");
    return true;
  }
  if (cmd == "minimize") {
    gtk_window_iconify(w->window);
  } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    // Only the drag-region double click sends the internal variant; a plain toggle_maximize
    // ignores resizable.
    if (cmd == "internal_toggle_maximize" && !w->spec.resizable) {
      // a double click on the drag region of a fixed-size window does nothing
    } else if (w->maximized) {
      gtk_window_unmaximize(w->window);
    } else {
      gtk_window_maximize(w->window);
    }
  } else if (cmd == "close") {
    // The label is copied, and the close is posted so this answer is given before the window is
    // destroyed.
    std::string label = w->label;
    inv.ok(nullptr);
    loop_.post([this, label] { request_close(label); });
    return true;
  } else if (cmd == "start_dragging") {
    GdkEvent* e = w->last_press;
    // Only a single button press is accepted. The copy recorded for the second press of a double
    // click has a different event type and is refused.
    if (!e || e->type != GDK_BUTTON_PRESS) {
      inv.fail("no mouse button is pressed");
      return true;
    }
    gtk_window_begin_move_drag(w->window, static_cast<gint>(e->button.button), static_cast<gint>(e->button.x_root),
                               static_cast<gint>(e->button.y_root), e->button.time);
  } else if (cmd == "show") {
    gtk_widget_show(GTK_WIDGET(w->window));
  } else if (cmd == "hide") {
    gtk_widget_hide(GTK_WIDGET(w->window));
  } else if (cmd == "is_maximized") {
    return inv.ok(w->maximized), true;
  } else if (cmd == "is_minimized") {
    return inv.ok(w->minimized), true;
  } else if (cmd == "is_visible") {
    return inv.ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)))), true;
  } else if (cmd == "is_focused") {
    return inv.ok(static_cast<bool>(gtk_window_is_active(w->window))), true;
  } else {
    // An unknown window command is left unanswered for the caller to route.
    return false;
  }
  inv.ok(nullptr);
  return true;
}

// A native folder (or file) picker; answers the chosen path, or null.
void GtkHost::open_dialog(const Invocation& inv) {
  // Options may be nested under "options" or given at top level. Example:
  // {"options":{"directory":true}} opens a folder picker titled "Choose a folder".
  const Json& a = inv.args.contains("options") && inv.args["options"].is_object() ? inv.args["options"] : inv.args;
  bool directory = a.value("directory", false);
  bool multiple = a.value("multiple", false);
  std::string title = a.contains("title") && a["title"].is_string() ? a["title"].get<std::string>()
                                                                      : (directory ? "Choose a folder" : "Open");
  Win* w = find(inv.window);
  GtkWidget* dlg = gtk_file_chooser_dialog_new(
      title.c_str(), w ? w->window : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), multiple);
  if (a.contains("defaultPath") && a["defaultPath"].is_string()) {
    std::string p = a["defaultPath"].get<std::string>();
    // defaultPath is used only when it names an existing directory; a file path is ignored.
    if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), p.c_str());
  }
  // Heap copy of resolve, owned by the response handler, which deletes it after answering. The
  // multiple flag lives on the dialog and is freed with it.
  auto* answer = new std::function<void(bool, Json)>(inv.resolve);
  auto* mult = new bool(multiple);
  g_object_set_data_full(G_OBJECT(dlg), "corvane-multiple", mult, [](gpointer p) { delete static_cast<bool*>(p); });
  // The dialog is not run in a nested loop. open_dialog returns at once, and the answer comes from
  // this handler: null on cancel or close.
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* resolve = static_cast<std::function<void(bool, Json)>*>(p);
                     bool many = *static_cast<bool*>(g_object_get_data(G_OBJECT(d), "corvane-multiple"));
                     Json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json list = Json::array();
                       for (GSList* f = files; f; f = f->next) {
                         // File names in the file system's encoding are converted to UTF-8,
                         // replacing invalid bytes, before they go into JSON.
                         list.push_back(utf8_lossy(static_cast<const char*>(f->data)));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       // Example: with two files chosen and multiple false, only the first path is
                       // answered.
                       if (many)
                         result = list;
                       else if (!list.empty())
                         result = list[0];
                     }
                     (*resolve)(true, result);
                     delete resolve;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   answer);
  gtk_widget_show(dlg);
}

// ---- Exit

WindowStates GtkHost::collect_states() {
  WindowStates out;
  for (auto& [label, w] : wins_) {
    // Skips windows whose state is not kept, windows being closed and windows never mapped.
    if (!window_state_applies(label) || w->closing || !w->mapped_once) continue;
    WindowGeometry g;
    gtk_window_get_size(w->window, &g.width, &g.height);
    gtk_window_get_position(w->window, &g.x, &g.y);
    g.maximized = w->maximized;
    // A maximized window keeps the size it returns to.
    auto prev = saved_states_.find(label);
    // Example: saved 800x600 at (10,20), now maximized at 1920x1080, gives 800x600 at (10,20) with
    // maximized set. Without an earlier saved width, the maximized size is stored.
    if (g.maximized && prev != saved_states_.end() && prev->second.width > 0) {
      g.width = prev->second.width;
      g.height = prev->second.height;
      g.x = prev->second.x;
      g.y = prev->second.y;
    }
    g.decorations = gtk_window_get_decorated(w->window);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
    // A window without a native GDK window counts as not fullscreen.
    g.fullscreen = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    out[label] = g;
  }
  return out;
}

// Saves the window state once; from another thread through the loop, bounded.
void GtkHost::finish() {
  // Only the first call does the work; any later or concurrent call returns at once.
  if (finished_.exchange(true)) return;
  // On the loop collect_states runs directly. From another thread a timeout gives an empty map,
  // and then nothing is saved.
  WindowStates states = loop_.query<WindowStates>([this] { return collect_states(); }, {});
  if (!states.empty()) {
    auto s = save_window_states(state_file_, states);
    if (!s) std::fprintf(stderr, "window state: %s\n", s.error().c_str());
  }
  if (!icon_file_.empty()) {
    ::unlink(icon_file_.c_str());
    ::rmdir(icon_dir_.c_str());
  }
}

// ---- Start

void GtkHost::run() {
  // Binds the loop thread first, so the on_loop checks in create_window and tray_create work from
  // the start.
  loop_.bind_current_thread();
  g_set_prgname(ctx_.binary_name.c_str());
  g_set_application_name(ctx_.product_name.c_str());
  int argc = 0;
  char** argv = nullptr;
  // Called with no arguments, so GTK parses no command-line options of its own.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "corvane-servers: no display; run it under a desktop session or with: xvfb-run -a scripts/run\n");
    std::fflush(stderr);
    _exit(1);
  }
  write_icon_file();
  set_default_icon(ctx_.default_icon_png);
  // The scheme is registered on the default context before any view exists. The saved states are
  // loaded before create_window reads them.
  register_asset_scheme(webkit_web_context_get_default(), ctx_.assets);
  saved_states_ = load_window_states(state_file_);

  // The shown windows first, and the hidden ones' pages only after theirs:
  // the splash is what the user looks at while the program starts.
  bool any_shown = std::any_of(ctx_.windows.begin(), ctx_.windows.end(), [](const WindowSpec& s) { return s.visible; });
  for (const auto& spec : ctx_.windows)
    if (spec.visible) create_window(spec, false);
  for (const auto& spec : ctx_.windows)
    if (!spec.visible) create_window(spec, any_shown);

  if (hooks_.setup) {
    // The setup hook runs once every window exists. A failure ends the process with status 1.
    Status s = hooks_.setup(*this);
    if (!s) {
      std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
      std::fflush(stderr);
      _exit(1);
    }
  }
  // The session's end (or a kill) saves the window state like any other exit.
  auto on_signal = +[](gpointer p) -> gboolean { static_cast<GtkHost*>(p)->exit(0); };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
  gtk_main();
  exit(0);
}

}  // namespace

// Builds the host and gives the calling thread to GTK, which makes this thread the loop thread.
void run_gtk_host(const AppContext& ctx, Hooks hooks, HostOptions opts) {
  // Lives until the process ends; never destroyed.
  auto* host = new GtkHost(ctx, std::move(hooks), std::move(opts));
  host->run();
  _exit(0);  // run() never returns
}

}  // namespace corvane::platform
