/*
 * Runs a launch as a fixed chain of the steps in launch_steps, in which each step reports its
 * progress as "launch-step" events and any failure returns at once. fail_launch_step emits an
 * "err" event with both the code and the message, but returns an error that carries only the code.
 * Once the launcher has been opened, a plain version launch records the version as last played,
 * and the result object gathers each step's output for the front-end. The command wrapper reads
 * its four arguments, runs the chain inside a LaunchGuard scope, and then calls
 * update_after_launch whatever the outcome.
 */
#include "lib/launch.hpp"

#include "bg/self_update.hpp"
#include "launcher/paths.hpp"
#include "lib/commands.hpp"
#include "lib/launch_steps.hpp"

namespace corvane {

void emit_launch_step(ProgramState& app, const std::string& id, const std::string& state, const Json& detail) {
  app.host->emit("launch-step", Json{{"id", id}, {"state", state}, {"detail", detail}});
}

// The returned error text is just the code, such as "manifest"; the readable message goes only to
// the event.
Err fail_launch_step(ProgramState& app, const std::string& id, const std::string& code, const std::string& message) {
  emit_launch_step(app, id, "err", Json{{"code", code}, {"message", message}});
  return err(code);
}

Result<Json> prepare_and_launch(ProgramState& app, Store& store, const LaunchRequest& req) {
  // Taken once, so every step works from the same settings.
  const Settings settings = store.settings.get();
  const Env& env = store.env;

  auto version = version_step(app, store, req);
  if (!version) return std::move(version).take_error();
  // `req.open` is passed so that a missing launcher is an error only when it has to be started.
  auto launcher = launcher_step(app, env, req.open);
  if (!launcher) return std::move(launcher).take_error();
  // The client installs into the profile's folder, so the folder is made first.
  auto folder = game_folder(app, settings, env, req, *version);
  if (!folder) return std::move(folder).take_error();
  const fs::path mc_dir = minecraft_dir(settings.mcDir, env);
  auto client = client_step(app, store, settings, mc_dir, folder->gameDir, version->id,
                            game_running_in(launcher->scan, folder->gameDir));
  if (!client) return std::move(client).take_error();
  // The profile starts the loader when the client is in.
  const LauncherProfile profile{
      .key = folder->key,
      .name = client->installed ? folder->name + " \xC2\xB7 Corvane Client" : folder->name,
      .launchVersion = client->launchVersion,
      .versionType = version->type,
      .gameDir = folder->gameDir,
      .ramGb = settings.ramGb,
  };
  // Both folders go to the step for its Flatpak reachability warning.
  auto profiles = profile_step(app, env, mc_dir, folder->profilesDir, profile, launcher->location);
  if (!profiles) return std::move(profiles).take_error();
  // This step cannot fail the launch; offline or file problems only turn its event into a warning.
  Json summary = ravizav_step(app, store, settings, folder->gameDir, mc_dir, launcher->scan, req.forceSync);
  if (req.open)  // the launcher step made sure there is one
    if (auto opened = open_step(app, *launcher->location); !opened) return std::move(opened).take_error();

  // The launch has happened; a last-played version that was not kept is its warning.
  std::optional<std::string> save_error;
  // A server launch leaves lastVersion alone; a plain launch without a version stores an empty
  // one.
  if (!req.server) {
    store.settings.with([&](Settings& s) { s.lastVersion = req.version.value_or(""); });
    // A failed save does not undo the launch; it comes back as "saveError" in the result.
    if (Status saved = try_save_settings(store); !saved) save_error = saved.error();
  }

  Json result = Json::object();
  result["version"] = version->id;
  result["type"] = version->type;
  result["profile"] = profile.name;
  result["gameDir"] = path_json_lossy(profile.gameDir);
  result["profiles"] = std::move(*profiles);
  result["ravizav"] = std::move(summary);
  result["fallback"] = version->fallback;
  result["client"] = client->report;
  result["launchVersion"] = profile.launchVersion;
  if (save_error) result["saveError"] = *save_error;
  return result;
}

namespace commands {

Result<Json> prepare_and_launch(ProgramState& app, const Args& args) {
  auto version = args.optional_text("version");
  if (!version) return std::move(version).take_error();
  auto server = args.optional_text("server");
  if (!server) return std::move(server).take_error();
  auto open = args.boolean("open");
  if (!open) return std::move(open).take_error();
  auto force = args.boolean("forceSync");
  if (!force) return std::move(force).take_error();
  Result<Json> outcome = err("");
  {
    // The guard's scope closes before update_after_launch is called.
    LaunchGuard guard;
    try {
      outcome = corvane::prepare_and_launch(app, *app.store, LaunchRequest{*version, *server, *open, *force});
    } catch (const std::exception& e) {
      outcome = err(e.what());
    }
  }
  // Runs after success and failure alike.
  update_after_launch(app.shared_from_this());
  return outcome;
}

}  // namespace commands
}  // namespace corvane
