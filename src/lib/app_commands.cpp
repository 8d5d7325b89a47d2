// The commands about the program itself: its facts for the front-end, the end
// of its start, quitting, an update check, its autostart entry, notifications
// and the Discord presence's status.
#include <cmath>
#include <limits>

#include "api/api.hpp"
#include "bg/notifications.hpp"
#include "bg/presence.hpp"
#include "bg/self_update.hpp"
#include "bg/startup_handoff.hpp"
#include "bg/watcher.hpp"
#include "context/context.hpp"
#include "lib/commands.hpp"
#include "os/system.hpp"
#include "util/text.hpp"

namespace corvane {

std::uint64_t memory_gib_rounded(std::uint64_t bytes) {
  long double gib = static_cast<long double>(bytes) / 1073741824.0L;
  long double r = std::round(gib);
  if (!(r >= 0)) return 0;
  if (r >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

namespace commands {

Result<Json> platform(ProgramState& app, const Args&) {
  Json j = Json::object();
  j["platform"] = os::kPlatformName;
  j["version"] = std::string(kVersion);
  j["apiBase"] = api_base(app.env);
  j["memGb"] = memory_gib_rounded(os::total_memory_bytes());
  auto poll = test_poll_ms(app.env);
  j["testPollMs"] = poll ? Json(*poll) : Json(nullptr);
  // Whether this copy updates itself and registers its autostart at all, so
  // that Settings does not offer switches that cannot act.
  j["updates"] = !app.env.has("CORVANE_NO_UPDATE") && app.updater->enabled();
  // A copy the program may not replace (the system package's) only checks:
  // its updates are the package manager's.
  j["selfUpdate"] = app.updater->installable();
  Status autostart = app.host->autostart_possible();
  j["autostart"] = !app.env.has("CORVANE_NO_AUTOSTART") && autostart.ok();
  // Why the host cannot keep an entry, for Settings to say.
  if (!autostart) j["autostartError"] = autostart.error();
  return j;
}

Result<Json> app_ready(ProgramState& app, const Args&) {
  // The page listens by now; what a start-up check told before is said again.
  repeat_update_state(app);
  app.bg->ui_ready.exchange(true);
  finish_startup(app);
  return Json(nullptr);
}

Result<Json> app_quit(ProgramState& app, const Args&) {
  app.host->exit(0);
  return Json(nullptr);  // not reached: the process ends
}

Result<Json> app_update_check(ProgramState& app, const Args&) {
  run_update(app, UpdateMode::Manual);
  return Json(nullptr);
}

Result<Json> autostart_status(ProgramState& app, const Args&) { return Json(app.host->autostart_exists()); }

Result<Json> notify(ProgramState& app, const Args& args) {
  auto title = args.text("title");
  if (!title) return std::move(title).take_error();
  auto body = args.text("body");
  if (!body) return std::move(body).take_error();
  auto force = args.optional_boolean("forceNative");
  if (!force) return std::move(force).take_error();
  // Each query only when the one before answered true.
  platform::Host& h = *app.host;
  bool in_front =
      h.window_exists("main") && h.window_visible("main") && h.window_focused("main") && !h.window_minimized("main");
  if (in_front && !force->value_or(false)) return Json("toast");
  native_notification(app, *title, *body);
  return Json("native");
}

Result<Json> discord_status(ProgramState& app, const Args&) { return discord_status_json(app); }

}  // namespace commands
}  // namespace corvane
