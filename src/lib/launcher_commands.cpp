// The official launcher's and the game's commands: where the launcher is and
// whether it runs, starting it, and the game the watcher sees.
#include "launcher/launcher.hpp"
#include "launcher/paths.hpp"
#include "lib/commands.hpp"
#include "os/system.hpp"

namespace corvane {
namespace commands {

Result<Json> official_status(ProgramState& app, const Args&) {
  Settings copy = app.store->settings.get();
  const Env& env = app.store->env;
  fs::path dir = minecraft_dir(copy.mcDir, env);
  Json files = Json::array();
  for (const char* name : {"launcher_profiles.json", "launcher_profiles_microsoft_store.json"})
    if (metadata_readable(dir / name)) files.push_back(name);
  auto install = locate_official_launcher(env);
  ProcessScan scan = scan_processes(env);
  Json j = Json::object();
  j["install"] = install ? launcher_location_json(*install) : Json(nullptr);
  j["running"] = scan.launcher_running;
  j["mcDir"] = path_json_lossy(dir);
  j["mcDirExists"] = metadata_readable(dir);
  // A launch writes the launcher's profiles there: the page warns before it fails.
  auto unwritable = folder_write_error(dir);
  j["mcDirWritable"] = !unwritable;
  if (unwritable) j["mcDirError"] = *unwritable;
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

Result<Json> game_state(ProgramState& app, const Args&) {
  auto g = app.bg->game.get();
  return g ? game_status_json(*g) : Json(nullptr);
}

}  // namespace commands
}  // namespace corvane
