// A small program on the desktop host for the smoke test and the start-up
// benchmark while the real program is not built: the configured windows, a
// tray, the single-instance guard, and a second start that shows "main".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/hosts.hpp"
#include "hosts/single_instance.hpp"
#include "util/env.hpp"

namespace corvane {
// From context/assets.hpp, which cannot be included next to context.hpp yet
// (both define kCspTemplate).
const AssetTable& embedded_assets();
std::string_view icon_png_128();
// The context's icon source, until the program's own definition lands (a
// strong definition elsewhere wins over this one).
__attribute__((weak)) std::string_view default_icon_png_bytes() { return icon_png_128(); }
}  // namespace corvane

using namespace corvane;
using namespace corvane::platform;

namespace {

// Runs in the main page: an allowed command, a refused one, a wrong key, and
// the answer to an event; each result goes back through "notify". Every run
// also asks the splash page for its report, and takes the event hook back
// from the page's own script, which may have set it since.
const char* kProbe = R"js(
(function () {
  if (!window.__CORVANE_INVOKE_KEY__) return;  // not the program's page yet
  var h = window.webkit.messageHandlers.corvane;
  var key = window.__CORVANE_INVOKE_KEY__;
  var report = function (what, value) { h.postMessage({cmd: 'notify', args: {what: what, value: value}, key: key}); };
  if (window.__corvane_emit !== window.__smokeEmit) {
    var prev = window.__corvane_emit;
    window.__smokeEmit = function (name, payload) {
      if (name === 'smoke-ping') report('event', payload);
      else if (prev) prev(name, payload);
    };
    window.__corvane_emit = window.__smokeEmit;
  }
  if (!window.__smokeProbe) {
    window.__smokeProbe = true;
    var seen = false;
    window.__smokeChannel = new BroadcastChannel('corvane-smoke');
    window.__smokeChannel.onmessage = function (ev) {
      if (!seen) { seen = true; report('splash', ev.data); }
    };
    var msg = function (e) { return e && e.message !== undefined ? e.message : String(e); };
    h.postMessage({cmd: 'platform', args: {x: [1, 'two']}, key: key})
      .then(function (v) { report('allowed', v); }, function (e) { report('allowed', {error: msg(e)}); })
      .then(function () { return h.postMessage({cmd: 'plugin:window|set_title', args: {}, key: key}); })
      .then(function (v) { report('set_title', {answer: v}); }, function (e) { report('set_title', {error: msg(e)}); })
      .then(function () { return h.postMessage({cmd: 'platform', args: {}, key: 'wrong'}); })
      .then(function (v) { report('wrong_key', {answer: v}); }, function (e) { report('wrong_key', {error: msg(e)}); });
  }
  window.__smokeChannel.postMessage('ask');
})();
)js";

// Sent to the splash once, at setup, while its page is still loading (as the
// program's first status line is), so it does anything only if the host runs
// it again once the page has loaded. It sets the status line, then tries a
// command, which the splash page may not invoke; the report travels to the
// main page over a broadcast channel (same origin), whenever that asks.
const char* kSplashProbe = R"js(
window.setStatus && (function () {
  setStatus("Checking for updates\u2026", null);
  var report = {status: document.getElementById('st').textContent};
  var bc = new BroadcastChannel('corvane-smoke');
  var send = function () { bc.postMessage(report); };
  window.webkit.messageHandlers.corvane.postMessage({cmd: 'platform', args: {}, key: window.__CORVANE_INVOKE_KEY__})
    .then(function (v) { report.answer = v; }, function (e) { report.error = e.message; })
    .then(function () { bc.onmessage = send; send(); });
})();
)js";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  AppContext ctx = context_thread(&embedded_assets());

  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  // Later starts reach the host's loop once setup has run; the smoke test
  // starts the second one only when the splash is up.
  static std::atomic<Host*> host{nullptr};
  auto on_second = [](std::vector<std::string> a, std::string c) {
    Host* h = host.load();
    if (!h) return;
    h->post([h, a = std::move(a), c = std::move(c)] {
      std::string line;
      for (const auto& s : a) line += " " + s;
      std::fprintf(stderr, "second start:%s\n", line.c_str());
      h->window_show("main");
      h->window_unminimize("main");
      h->window_focus("main");
    });
  };
  auto guard = acquire_single_instance(single_instance_dirs(Env::process(), ctx.identifier), args, cwd, on_second);
  if (!guard) {
    std::fprintf(stderr, "single instance: %s\n", guard.error().c_str());
    return 1;
  }
  if (*guard == GuardOutcome::HandedOver) return 0;

  Hooks hooks;
  hooks.setup = [](Host& app) -> Status {
    host = &app;
    TraySpec tray{"main",
                  "Corvane Ravizav",
                  {{"show", "Open Corvane Ravizav", TrayItemKind::Normal, false},
                   {"status", "Corvane Ravizav", TrayItemKind::Disabled, false},
                   {"", "", TrayItemKind::Separator, false},
                   {"mute", "Pause notifications", TrayItemKind::Check, false},
                   {"quit", "Quit Corvane Ravizav", TrayItemKind::Normal, false}}};
    return app.tray_create(tray);
  };
  hooks.tray_menu = [](Host& app, const std::string& id) {
    if (id == "quit") app.exit(0);
  };
  // The bridge probe: "platform" echoes who called it; "notify" carries the
  // probe's report to standard error, where the smoke test reads it.
  static std::atomic<bool> reported{false}, allowed{false}, pinged{false};
  hooks.invoke = [](Host&, const Invocation& inv) {
    if (inv.name == "platform") {
      inv.ok(Json{{"window", inv.window}, {"args", inv.args}});
      return true;
    }
    if (inv.name == "notify") {
      std::fprintf(stderr, "bridge report: %s\n", dump_compact(inv.args).c_str());
      std::string what = inv.args.value("what", std::string());
      if (what == "allowed") allowed = true;
      if (what == "event") pinged = true;
      if (what == "splash") reported = true;
      inv.ok(nullptr);
      return true;
    }
    return false;
  };
  if (std::getenv("CORVANE_SMOKE_PROBE")) {
    // Repeated until the main page has answered (its load time is unknown).
    static std::function<void(Host&)> probe = [](Host& app) {
      if (reported && pinged) return;
      app.eval("main", kProbe);
      if (allowed && !pinged) app.emit("smoke-ping", Json{{"n", 1}});
      app.after(std::chrono::milliseconds(500), [&app] { probe(app); });
    };
    auto setup = hooks.setup;
    hooks.setup = [setup](Host& app) -> Status {
      app.eval("splash", kSplashProbe);
      probe(app);
      return setup(app);
    };
  }
  run_gtk_host(ctx, std::move(hooks), HostOptions{args, ""});
}
