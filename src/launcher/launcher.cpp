#include "launcher/launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "launcher/paths.hpp"
#include "os/system.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr const char* kStorePackage = "Microsoft.4297127D64EC6_8wekyb3d8bbwe";
constexpr const char* kClassicExe = "MinecraftLauncher.exe";
constexpr const char* kFabricPrefix = "fabric-loader-";
constexpr const char* kFlatpakApp = "com.mojang.Minecraft";

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

#ifndef _WIN32
// Where the Windows search finds nothing: the distribution's package on PATH,
// then the Flatpak installation (system-wide, then the user's own), started
// through the wrapper Flatpak exports for it.
std::optional<LauncherLocation> locate_on_linux(const Env& env) {
  if (auto p = os::find_program("minecraft-launcher", env.get_or("PATH", ""))) return LauncherLocation{"linux", path_text(*p)};

  std::vector<fs::path> roots;
  roots.push_back(fs::path(env.get_or("FLATPAK_SYSTEM_DIR", "/var/lib/flatpak")));
  if (auto user = env.get("FLATPAK_USER_DIR")) {
    roots.emplace_back(*user);
  } else if (auto data = env.get("XDG_DATA_HOME"); data && !data->empty()) {
    roots.push_back(fs::path(*data) / "flatpak");
  } else {
    roots.push_back(home_dir(env) / ".local" / "share" / "flatpak");
  }
  for (const auto& root : roots) {
    fs::path wrapper = root / "exports" / "bin" / kFlatpakApp;
    if (is_executable_file(wrapper)) return LauncherLocation{"flatpak", path_text(wrapper)};
  }
  return std::nullopt;
}
#endif

}  // namespace

std::optional<LauncherLocation> locate_official_launcher(const Env& env) {
  if (auto custom = env.get("CORVANE_OFFICIAL_LAUNCHER")) {
    fs::path p(*custom);
    if (path_exists(p)) return LauncherLocation{"custom", path_text(p)};
    return std::nullopt;
  }
  auto local = env.get("LOCALAPPDATA");
  if (local && is_dir(fs::path(*local) / "Packages" / kStorePackage)) return LauncherLocation{"store", kStoreShellTarget};

  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto d = env.get(var);
    if (!d) continue;
    fs::path base(*d);
    for (const fs::path& c : {base / "Minecraft Launcher" / kClassicExe, base / "Minecraft" / kClassicExe,
                              base / "Programs" / "Minecraft Launcher" / kClassicExe}) {
      if (path_exists(c)) return LauncherLocation{"legacy", path_text(c)};
    }
  }
#ifndef _WIN32
  return locate_on_linux(env);
#else
  return std::nullopt;
#endif
}

Json launcher_location_json(const LauncherLocation& location) {
  Json j = Json::object();
  j["kind"] = location.kind;
  j["path"] = location.path;
  return j;
}

Status start_official_launcher(const LauncherLocation& location) {
  Status started;
  if (location.kind == "store") {
    // The Store app has no executable of its own to run: the shell opens its
    // app identifier (explorer.exe with the target on Windows).
    started = os::start_shell_target(location.path);
  } else {
    auto pid = os::start_detached(fs::path(location.path), {});
    if (!pid) started = err(pid.error());
  }
  if (!started) return err(format("Couldn't start the Minecraft Launcher: {}", {started.error()}));
  return {};
}

std::vector<std::string> launcher_process_names(const Env& env) {
  std::vector<std::string> names = {"minecraftlauncher.exe", "minecraft-launcher", "minecraftlauncher",
                                    "minecraft launcher", "minecraft.exe"};
  // An empty name would match every process whose executable is unreadable.
  if (auto extra = env.get("CORVANE_OFFICIAL_PROCESS"); extra && !extra->empty() && is_valid_utf8(*extra))
    names.push_back(lower_text(*extra));
  return names;
}

bool is_launcher_process(std::string_view name, std::string_view exe, const std::vector<std::string>& names) {
  for (const auto& l : names) {
    if (l.empty()) continue;
    if (name == l || (!exe.empty() && exe == l)) return true;
    // Linux reports at most 15 bytes of a process name.
    if (l.size() >= 15 && name.size() == 15 && std::string_view(l).substr(0, 15) == name) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> game_from_args(const std::vector<std::string>& args) {
  std::optional<std::string> game_dir;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--gameDir") {
      game_dir = utf8_lossy(args[i + 1]);
      break;
    }
  }
  if (!game_dir) return std::nullopt;

  std::string version;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--version") continue;
    if (i + 1 < args.size()) {
      std::string a = utf8_lossy(args[i + 1]);
      if (a.size() >= 14 && starts_with(a, kFabricPrefix)) {
        std::string rest = a.substr(14);
        auto dash = rest.find('-');
        version = dash == std::string::npos ? rest : rest.substr(dash + 1);
      } else {
        version = a;
      }
    }
    break;
  }
  return std::make_pair(std::move(*game_dir), std::move(version));
}

ProcessScan scan_process_list(const std::vector<os::ProcessInfo>& processes, const Env& env) {
  ProcessScan scan;
  auto names = launcher_process_names(env);
  for (const auto& p : processes) {
    if (p.state == 'Z' || p.state == 'X' || p.state == 'x') continue;
    std::string name = lower_text(p.name);
    std::string exe = p.exe.empty() ? std::string() : lower_text(path_text(p.exe.filename()));
    if (is_launcher_process(name, exe, names)) scan.launcher_running = true;
    if (auto game = game_from_args(p.args)) {
      scan.game_dirs.push_back(game->first);
      scan.games.push_back(std::move(*game));
    }
  }
  return scan;
}

ProcessScan scan_processes(const Env& env) { return scan_process_list(os::list_processes(), env); }

}  // namespace corvane
