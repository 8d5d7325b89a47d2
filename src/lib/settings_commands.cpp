// The commands that answer at once on the event-loop thread.
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "api/api.hpp"
#include "bg/autostart.hpp"
#include "bg/presence.hpp"
#include "client/config.hpp"
#include "context/context.hpp"
#include "launcher/launcher.hpp"
#include "launcher/paths.hpp"
#include "lib/commands.hpp"
#include "os/system.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

bool metadata_readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool path_exists_in(const fs::path& dir, const char* name) { return metadata_readable(dir / name); }

}  // namespace

Json path_json_lossy(const fs::path& p) {
  auto j = path_to_json(p);
  return j ? *j : Json(path_text(p));
}

std::optional<std::uint64_t> parse_test_poll_ms(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return parse_u64_decimal(*value);
}

std::uint64_t memory_gib_rounded(std::uint64_t bytes) {
  long double gib = static_cast<long double>(bytes) / 1073741824.0L;
  long double r = std::round(gib);
  if (!(r >= 0)) return 0;
  if (r >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

namespace commands {

Result<Json> platform_info(ProgramState& app, const Args&) {
  Json j = Json::object();
  j["platform"] = os::kPlatformName;
  j["version"] = std::string(kVersion);
  j["apiBase"] = api_base(app.env);
  j["memGb"] = memory_gib_rounded(os::total_memory_bytes());
  auto poll = parse_test_poll_ms(app.env.get("CORVANE_TEST_POLL_MS"));
  j["testPollMs"] = poll ? Json(*poll) : Json(nullptr);
  // Whether this copy updates itself and registers its autostart at all, so
  // that Settings does not offer switches that cannot act.
  j["updates"] = !app.env.has("CORVANE_NO_UPDATE") && app.host->update_enabled();
  j["autostart"] = !app.env.has("CORVANE_NO_AUTOSTART");
  return j;
}

Result<Json> settings_get(ProgramState& app, const Args&) {
  Settings copy = app.store->settings.get();
  Json eff = Json::object();
  eff["mcDir"] = path_json_lossy(minecraft_dir(copy.mcDir, app.store->env));
  eff["profilesDir"] = path_json_lossy(profiles_dir(copy.profilesDir, app.store->env));
  Json j = Json::object();
  j["settings"] = settings_to_json(copy);
  j["effective"] = std::move(eff);
  return j;
}

Result<Json> settings_set(ProgramState& app, const Args& args) {
  // The window sends only the keys the user changed ("patch"), laid over the
  // live record, so that what the tray, the close to the tray or a launch
  // saved meanwhile stays; a whole record ("settings") replaces it.
  auto patch = args.optional_any("patch");
  if (!patch) return std::move(patch).take_error();
  const bool patching = patch->has_value();
  auto change = [&](const Settings& base) {
    return patching ? args.settings_patch("patch", base) : args.settings("settings");
  };
  auto next = change(app.store->settings.get());
  if (!next) return std::move(next).take_error();
  if (next->ramGb > 64)
    return err(
        "RAM must be 0\xE2\x80\x93"
        "64 GB");
  std::string_view dir = trim(next->profilesDir);
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(std::string(dir)), ec);
    if (ec) return err(file_error("Can't use this folder:", std::string(dir), ec.value()));
  }
  // The page shows what the next start reads: a change that could not be
  // written does not become live.
  auto old = change_settings(*app.store, change);
  if (!old) return err("Couldn't save the settings: " + old.error());
  Settings now = app.store->settings.get();
  if (old->autostart != now.autostart) sync_autostart(app);
  if (old->discordRpc != now.discordRpc) refresh(app);
  if (old->notif.muted != now.notif.muted) {
    sync_tray_mute_item(app);
    app.host->emit("settings-changed", Json{{"notifMuted", now.notif.muted}});
  }
  return settings_get(app, args);
}

Result<Json> official_status(ProgramState& app, const Args&) {
  Settings copy = app.store->settings.get();
  const Env& env = app.store->env;
  fs::path dir = minecraft_dir(copy.mcDir, env);
  Json files = Json::array();
  for (const char* name : {"launcher_profiles.json", "launcher_profiles_microsoft_store.json"})
    if (path_exists_in(dir, name)) files.push_back(name);
  auto install = locate_official_launcher(env);
  ProcessScan scan = scan_processes(env);
  Json j = Json::object();
  j["install"] = install ? launcher_location_json(*install) : Json(nullptr);
  j["running"] = scan.launcher_running;
  j["mcDir"] = path_json_lossy(dir);
  j["mcDirExists"] = metadata_readable(dir);
  j["profileFiles"] = std::move(files);
  j["downloadUrl"] = kLauncherDownloadUrl;
  j["platform"] = os::kPlatformName;
  return j;
}

Result<Json> open_official(ProgramState& app, const Args&) {
  auto install = locate_official_launcher(app.env);
  if (!install) return err("not_installed");
  if (auto s = start_official_launcher(*install); !s) return std::move(s).take_error();
  return Json(nullptr);
}

Result<Json> client_config_get(ProgramState& app, const Args&) {
  Settings copy = app.store->settings.get();
  std::optional<Json> kept = newest_client_config(app.store->data_dir, profiles_dir(copy.profilesDir, app.store->env));
  Json j = Json::object();
  j["config"] = kept ? *kept : client_defaults();
  j["defaults"] = client_defaults();
  return j;
}

Result<Json> client_config_set(ProgramState& app, const Args& args) {
  auto config = args.any("config");
  if (!config) return std::move(config).take_error();
  if (!config->is_object()) return err("config must be an object");
  Settings copy = app.store->settings.get();
  return save_client_config(app.store->data_dir, profiles_dir(copy.profilesDir, app.store->env), std::move(*config));
}

Result<Json> open_folder(ProgramState& app, const Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  fs::path p = *path;
  if (!metadata_readable(p)) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return err(file_error("Can't create", p, ec.value()));
  }
  if (auto s = app.host->open_path(*path); !s) return std::move(s).take_error();
  return Json(nullptr);
}

Result<Json> autostart_status(ProgramState& app, const Args&) { return Json(app.host->autostart_exists()); }

}  // namespace commands
}  // namespace corvane
