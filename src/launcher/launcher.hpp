// The official launcher: where it is installed, how it is started, and which
// launcher and game processes are running.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/process.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

struct LauncherLocation {
  // "custom", "store", "legacy"; on Linux also "linux" (on PATH) and
  // "flatpak" (the exported wrapper of the Flatpak installation).
  std::string kind;
  // The executable's path as text, or the Store app's shell target.
  std::string path;
  bool operator==(const LauncherLocation&) const = default;
};

inline constexpr const char* kStoreShellTarget = "shell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft";

std::optional<LauncherLocation> locate_official_launcher(const Env& env);
Json launcher_location_json(const LauncherLocation& location);

// Starts the launcher detached and returns at once; the error is
// "Couldn't start the Minecraft Launcher: {}" with the system's text.
Status start_official_launcher(const LauncherLocation& location);

struct ProcessScan {
  std::vector<std::string> game_dirs;
  // (game directory, version) per running game; the version may be empty.
  std::vector<std::pair<std::string, std::string>> games;
  bool launcher_running = false;
};

ProcessScan scan_processes(const Env& env);

// The launcher found when it is the Flatpak one, with its own data folder
// (~/.var/app/com.mojang.Minecraft), which its sandbox always reads and
// writes. None for any other launcher, and without a home folder.
struct FlatpakLauncher {
  LauncherLocation location;
  fs::path app_home;
};
std::optional<FlatpakLauncher> found_flatpak_launcher(const Env& env);

// Whether the sandbox of the Flatpak launcher at `location` shows it the real
// ~/.minecraft rather than the copy in its own data folder: given "home" or
// "host", ~/.minecraft itself (where it exists, or with ":create") or a
// folder that holds it, read-only grants included.
bool flatpak_shows_real_minecraft(const LauncherLocation& location, const Env& env);

// Whether the Flatpak launcher at `location` can read and write `dir`: inside
// its own data folder, or under a folder its permissions grant (the app's
// metadata, then the system's overrides for a launcher installed system-wide,
// then the user's; a file that is no small regular file grants nothing;
// "host" leaves out the folders Flatpak reserves, such as /tmp, /usr and
// /var). A read-only grant is not enough: the launcher rewrites its profile
// file and the game writes to its folder.
bool flatpak_launcher_reaches(const LauncherLocation& location, const fs::path& dir, const Env& env);

// The profile step's warning when the Flatpak launcher at `location` cannot
// reach some of `dirs` (folders the user set): names them and says how to fix
// it. None when it reaches them all or the launcher is no Flatpak.
std::optional<std::string> flatpak_folder_warning(const LauncherLocation& location, const std::vector<fs::path>& dirs,
                                                  const Env& env);

// The pieces of the scan, on a process list given by the caller.
ProcessScan scan_process_list(const std::vector<os::ProcessInfo>& processes, const Env& env);
// The five fixed launcher process names and CORVANE_OFFICIAL_PROCESS, lower-cased.
std::vector<std::string> launcher_process_names(const Env& env);
// `name` and `exe` are already lower-cased; `exe` is the executable's file name.
bool is_launcher_process(std::string_view name, std::string_view exe, const std::vector<std::string>& names);
// The game directory and version of a game's command line; none when it names
// no game directory.
std::optional<std::pair<std::string, std::string>> game_from_args(const std::vector<std::string>& args);

}  // namespace corvane
