#include "lib/commands.hpp"

#include "api/auth.hpp"
#include "api/proxy.hpp"
#include "api/servers.hpp"
#include "api/versions.hpp"
#include "bg/notifications.hpp"
#include "bg/presence.hpp"
#include "bg/self_update.hpp"
#include "client/manifest.hpp"

namespace corvane {
namespace commands {

Result<Json> app_ready(ProgramState& app, const Args&) {
  app.bg->ui_ready.exchange(true);
  finish_startup(app);
  return Json(nullptr);
}

Result<Json> app_quit(ProgramState& app, const Args&) {
  app.host->exit(0);
  return Json(nullptr);  // not reached: the process ends
}

Result<Json> game_state(ProgramState& app, const Args&) {
  auto g = app.bg->game.get();
  return g ? game_status_json(*g) : Json(nullptr);
}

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

Result<Json> auth_start(ProgramState& app, const Args&) {
  return corvane::auth_start(*app.store, [&app](const std::string& url) { return app.host->open_url(url); });
}

Result<Json> auth_poll(ProgramState& app, const Args& args) {
  auto code = args.text("deviceCode");
  if (!code) return std::move(code).take_error();
  return corvane::auth_poll(*app.store, *code);
}

Result<Json> auth_me(ProgramState& app, const Args&) { return corvane::auth_me(*app.store); }

Result<Json> auth_logout(ProgramState& app, const Args&) { return corvane::auth_logout(*app.store); }

Result<Json> api(ProgramState& app, const Args& args) {
  auto method = args.text("method");
  if (!method) return std::move(method).take_error();
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  auto body = args.optional_any("body");
  if (!body) return std::move(body).take_error();
  return api_proxy(*app.store, *method, *path, *body);
}

Result<Json> client_info(ProgramState& app, const Args&) { return corvane::client_info(*app.store); }

Result<Json> discord_status(ProgramState& app, const Args&) { return discord_status_json(app); }

Result<Json> app_update_check(ProgramState& app, const Args&) {
  run_update(app, UpdateMode::Manual);
  return Json(nullptr);
}

Result<Json> ravizav_list(ProgramState& app, const Args&) { return corvane::ravizav_list(*app.store); }

Result<Json> server_get(ProgramState& app, const Args& args) {
  auto slug = args.text("slug");
  if (!slug) return std::move(slug).take_error();
  return corvane::server_get(*app.store, *slug);
}

Result<Json> versions(ProgramState& app, const Args&) { return corvane::versions(*app.store); }

}  // namespace commands

const std::vector<CommandDef>& command_table() {
  using K = CommandKind;
  using namespace commands;
  static const std::vector<CommandDef> table = {
      {"platform", K::Now, false, platform_info},
      {"settings_get", K::Now, true, settings_get},
      {"settings_set", K::Now, true, settings_set},
      {"official_status", K::Now, true, official_status},
      {"open_official", K::Now, false, open_official},
      {"client_config_get", K::Now, true, client_config_get},
      {"client_config_set", K::Now, true, client_config_set},
      {"open_folder", K::Now, false, open_folder},
      {"app_quit", K::Now, false, app_quit},
      {"app_ready", K::Now, false, app_ready},
      {"autostart_status", K::Now, false, autostart_status},
      {"notify", K::Now, false, commands::notify},
      {"discord_status", K::Now, false, commands::discord_status},
      {"game_state", K::Now, false, game_state},
      {"ravizav_list", K::Task, true, commands::ravizav_list},
      {"server_get", K::Task, true, commands::server_get},
      {"versions", K::Task, true, commands::versions},
      {"prepare_and_launch", K::Task, true, commands::prepare_and_launch},
      {"auth_start", K::Task, false, commands::auth_start},
      {"auth_poll", K::Task, true, commands::auth_poll},
      {"auth_me", K::Task, true, commands::auth_me},
      {"auth_logout", K::Task, true, commands::auth_logout},
      {"api", K::Task, true, commands::api},
      {"client_info", K::Task, true, commands::client_info},
      {"app_update_check", K::Task, false, app_update_check},
  };
  return table;
}

}  // namespace corvane
