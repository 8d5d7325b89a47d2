// A tiny program on the browser host, for the host's own browser tests: the
// real asset table and context, and a handful of hooks that make every host
// callback visible as an event.
//
//   host_fixture --browser-host 127.0.0.1:0
//
// Environment: FIXTURE_SLOW_SETUP=1 makes setup take a moment (invocations
// must wait for it); FIXTURE_SETUP_FAIL=1 makes it fail.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "context/assets.hpp"
#include "context/context.hpp"
#include "hosts/hosts.hpp"

using namespace corvane;
using namespace corvane::platform;

namespace {

const char* kind_name(WindowEventKind k) {
  switch (k) {
    case WindowEventKind::CloseRequested: return "close-requested";
    case WindowEventKind::Focused: return "focused";
    case WindowEventKind::Blurred: return "blurred";
  }
  return "?";
}

const char* button_name(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    case MouseButton::Middle: return "middle";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions opts;
  opts.args.assign(argv, argv + argc);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--browser-host") opts.browser_listen = argv[i + 1];

  auto setup_done = std::make_shared<bool>(false);
  Hooks hooks;
  hooks.setup = [setup_done](Host& app) -> Status {
    if (std::getenv("FIXTURE_SLOW_SETUP")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (std::getenv("FIXTURE_SETUP_FAIL")) return err("tray icon failed");
    auto st = app.tray_create(TraySpec{"main",
                                       "Fixture",
                                       {{"show", "Open", TrayItemKind::Normal, false},
                                        {"status", "Status", TrayItemKind::Disabled, false},
                                        {"", "", TrayItemKind::Separator, false},
                                        {"mute", "Pause notifications", TrayItemKind::Check, false},
                                        {"quit", "Quit", TrayItemKind::Normal, false}}});
    app.eval("splash", "window.setStatus && setStatus(\"Checking for updates\\u2026\", null)");
    *setup_done = true;
    return st;
  };
  hooks.window_event = [](Host& app, const std::string& label, WindowEvent& ev) {
    // "main" closes to the tray, like the program with closeToTray on.
    if (ev.kind == WindowEventKind::CloseRequested && label == "main") {
      ev.prevent_close = true;
      app.window_hide("main");
    }
    app.emit("window-event", Json{{"label", label}, {"kind", kind_name(ev.kind)}});
  };
  hooks.invoke = [setup_done](Host& app, const Invocation& inv) {
    if (inv.name == "platform") {
      inv.ok(Json{{"os", "linux"}, {"setupDone", *setup_done}, {"window", inv.window}});
    } else if (inv.name == "notify") {
      app.notify(inv.args.value("title", ""), inv.args.value("body", ""), std::nullopt);
      inv.ok(nullptr);
    } else if (inv.name == "settings_get") {
      // Answered later from another thread, as the program's tasks do, with
      // an event on each side of the answer.
      app.spawn([inv, &app] {
        app.emit("hello", Json{{"from", "task"}});
        inv.ok(Json{{"answered", "later"}});
        app.emit("after-answer", nullptr);
      });
    } else if (inv.name == "app_quit") {
      app.exit(inv.args.value("code", 0));
    } else if (inv.name == "versions") {
      inv.fail("offline");
    } else {
      return false;
    }
    return true;
  };
  hooks.second_instance = [](Host& app, const std::vector<std::string>& args, const std::string&) {
    app.window_show("main");
    app.emit("second-instance", Json{{"args", args}});
  };
  hooks.tray_menu = [](Host& app, const std::string& id) {
    if (id == "quit") app.exit(0);
    app.emit("tray-menu", Json{{"id", id}});
  };
  hooks.tray_icon = [](Host& app, MouseButton b) {
    if (b == MouseButton::Left) {
      app.window_show("main");
      app.window_focus("main");
    }
    app.emit("tray-icon", Json{{"button", button_name(b)}});
  };

  static AppContext ctx = generate_context(&embedded_assets());
  run_browser_host(ctx, std::move(hooks), std::move(opts));
}
