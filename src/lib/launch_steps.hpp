// The steps of a launch, one function each. A step reports itself as
// "launch-step" events ("run", then "ok" or "warn" with its detail) and
// answers what the later steps need; a failing one emits its "err" and
// answers the code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher.hpp"
#include "lib/launch.hpp"
#include "profiles/profiles.hpp"
#include "util/fs.hpp"

namespace corvane {

// Step "version": the version asked for, or the server's, as the manifest lists it.
struct VersionStep {
  std::string id;
  std::string type;       // "release" when the manifest gives none
  bool fallback = false;  // the server's version was unset or unknown: the latest release instead
  std::string slug;       // the server's, when a server was asked for
  std::optional<std::string> serverName;
};
Result<VersionStep> version_step(ProgramState& app, Store& store, const LaunchRequest& request);

// Step "launcher": where the launcher is installed, and what is running.
struct LauncherStep {
  std::optional<LauncherLocation> location;  // set whenever the launcher is to be opened
  ProcessScan scan;
};
Result<LauncherStep> launcher_step(ProgramState& app, const Env& env, bool open);

bool game_running_in(const ProcessScan& scan, const fs::path& dir);

// The profile's key, name and game folder, the folder created. Its errors are
// step "profile"'s, though it comes before the client, which installs there.
struct GameFolder {
  std::string key;
  std::string name;
  fs::path profilesDir;
  fs::path gameDir;
};
Result<GameFolder> game_folder(ProgramState& app, const Settings& settings, const Env& env,
                               const LaunchRequest& request, const VersionStep& version);

// Step "client": the client installed when it is on, its mods removed when it
// is off; no events when it is off and none are left.
struct ClientStep {
  bool installed = false;
  std::string launchVersion;  // the loader's when installed, else the game's
  Json report = nullptr;      // the ClientReport, when installed
};
Result<ClientStep> client_step(ProgramState& app, Store& store, const Settings& settings, const fs::path& mc_dir,
                               const fs::path& game_dir, const std::string& version_id, bool game_running_here);

// Step "profile": the program's entry in the launcher's profile files;
// answers the ProfileReport as JSON.
Result<Json> profile_step(ProgramState& app, const Env& env, const fs::path& mc_dir, const fs::path& profiles_dir,
                          const LauncherProfile& profile, const std::optional<LauncherLocation>& location);

// Step "ravizav": the maker's servers into the profile's server list and, when
// the settings say so, the main one. Never fails the launch; answers the sync
// summary, null when the list could not be had.
Json ravizav_step(ProgramState& app, Store& store, const Settings& settings, const fs::path& game_dir,
                  const fs::path& mc_dir, const ProcessScan& scan, bool force_sync);

// Step "open": the launcher started.
Status open_step(ProgramState& app, const LauncherLocation& location);

}  // namespace corvane
