// The Settings page's commands: the settings themselves, the client mod's
// configuration, and opening a folder the page names.
#include "bg/autostart.hpp"
#include "bg/presence.hpp"
#include "client/config.hpp"
#include "launcher/paths.hpp"
#include "lib/commands.hpp"
#include "util/text.hpp"

namespace corvane {

Json path_json_lossy(const fs::path& p) {
  auto j = path_to_json(p);
  return j ? *j : Json(path_text(p));
}

namespace commands {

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
  std::vector<ProfileCopyError> not_saved;
  auto saved = save_client_config(app.store->data_dir, profiles_dir(copy.profilesDir, app.store->env),
                                  std::move(*config), &not_saved);
  if (!saved || not_saved.empty()) return saved;
  // Saved, but a game of these profiles keeps its old copy: the answer says so.
  Json failed = Json::array();
  for (const auto& f : not_saved) failed.push_back(Json{{"profile", f.profile}, {"error", f.error}});
  Json out = Json::object();
  out["config"] = std::move(*saved);
  out["notSaved"] = std::move(failed);
  return out;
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

}  // namespace commands
}  // namespace corvane
