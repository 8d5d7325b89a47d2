#include "launcher/launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "launcher/paths.hpp"
#include "os/system.hpp"
#include "util/fs.hpp"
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

fs::path flatpak_system_root(const Env& env) { return fs::path(env.get_or("FLATPAK_SYSTEM_DIR", "/var/lib/flatpak")); }

// The user's own Flatpak installation; none without a place for it.
std::optional<fs::path> flatpak_user_root(const Env& env) {
  if (auto user = env.get("FLATPAK_USER_DIR")) return fs::path(*user);
  if (auto data = xdg_base_dir(env, "XDG_DATA_HOME", ".local/share")) return *data / "flatpak";
  return std::nullopt;
}

// The Flatpak installations: system-wide, then the user's own.
std::vector<fs::path> flatpak_roots(const Env& env) {
  std::vector<fs::path> roots = {flatpak_system_root(env)};
  if (auto user = flatpak_user_root(env)) roots.push_back(std::move(*user));
  return roots;
}

// The app's own data folder, which Flatpak always shares with its sandbox at
// the same path.
fs::path flatpak_app_home(const Env& env) { return home_dir(env) / ".var" / "app" / kFlatpakApp; }

#ifndef _WIN32
// Where the Windows search finds nothing: the distribution's package on PATH,
// then the Flatpak installation (system-wide, then the user's own), started
// through the wrapper Flatpak exports for it.
std::optional<LauncherLocation> locate_on_linux(const Env& env) {
  if (auto p = os::find_program("minecraft-launcher", env.get_or("PATH", "")))
    return LauncherLocation{"linux", path_text(*p)};
  for (const auto& root : flatpak_roots(env)) {
    fs::path wrapper = root / "exports" / "bin" / kFlatpakApp;
    if (is_executable_file(wrapper)) return LauncherLocation{"flatpak", path_text(wrapper)};
  }
  return std::nullopt;
}
#endif

// Absolute, links resolved as far as the path exists, without "." or "..".
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  fs::path out = (ec ? abs : canon).lexically_normal();
  if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
  return out;
}

bool is_inside(const fs::path& dir, const fs::path& root) {
  fs::path rel = resolved(dir).lexically_relative(resolved(root));
  return !rel.empty() && *rel.begin() != "..";
}

// Far beyond any real Flatpak key file or user-dirs.dirs.
constexpr off_t kMaxSettingsFile = 256 * 1024;

bool small_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_size <= kMaxSettingsFile; }

// A small settings file of someone else's (Flatpak's key files, the user's
// folder names), read on every command that names the game folder: only a
// regular file of a sane size, opened without waiting, so a FIFO, a device or
// a huge file in its place reads as no file instead of stopping the program.
std::optional<std::string> read_small_file(const fs::path& path) {
  struct stat st {};
  // Checked before the open as well: opening a device can act on it.
  if (::stat(path.c_str(), &st) != 0 || !small_regular_file(st)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && small_regular_file(st);
  auto take = [&](std::string_view piece) {
    text.append(piece);
    ok = static_cast<off_t>(text.size()) <= kMaxSettingsFile;  // grown since the check
    return ok;
  };
  if (ok && !read_pieces(fd, take)) ok = false;
  ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

// The entries of "filesystems" in the [Context] group of a Flatpak key file
// (an app's metadata or an overrides file), in order.
std::vector<std::string> context_filesystems(const fs::path& file) {
  std::vector<std::string> out;
  auto text = read_small_file(file);
  if (!text) return out;
  bool in_context = false;
  for (auto line : split(*text, '\n')) {
    line = trim(line);
    if (starts_with(line, "[")) {
      in_context = line == "[Context]";
      continue;
    }
    if (!in_context || !starts_with(line, "filesystems")) continue;
    auto rest = trim(line.substr(std::string_view("filesystems").size()));
    if (!starts_with(rest, "=")) continue;
    for (auto entry : split(rest.substr(1), ';'))
      if (auto e = trim(entry); !e.empty()) out.emplace_back(e);
  }
  return out;
}

// A folder of the user's xdg-user-dirs ("DOWNLOAD", "DOCUMENTS", ...) as
// user-dirs.dirs names it.
std::optional<fs::path> user_special_dir(const std::string& key, const Env& env) {
  const fs::path home = home_dir(env);
  auto config = xdg_base_dir(env, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  auto text = read_small_file(*config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  const std::string prefix = "XDG_" + key + "_DIR=\"";
  for (auto line : split(*text, '\n')) {
    line = trim(line);
    if (!starts_with(line, prefix) || !ends_with(line, "\"") || line.size() <= prefix.size()) continue;
    std::string value(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    if (starts_with(value, "$HOME")) return home / value.substr(std::min<std::size_t>(value.size(), 6));
    if (starts_with(value, "/")) return fs::path(value);
  }
  return std::nullopt;
}

// The folder a "filesystems" entry (its name, without ":ro" and the like)
// shares; none for what shares no folder of the user's.
std::optional<fs::path> granted_folder(const std::string& name, const Env& env) {
  const fs::path home = home_dir(env);
  if (name == "home" || name == "~") return home;
  if (starts_with(name, "~/")) return home / name.substr(2);
  if (starts_with(name, "/")) return fs::path(name);
  if (!starts_with(name, "xdg-")) return std::nullopt;
  const auto slash = name.find('/');
  const std::string kind = name.substr(4, slash == std::string::npos ? std::string::npos : slash - 4);
  const std::string sub = slash == std::string::npos ? "" : name.substr(slash + 1);
  auto base_dir = [&](const char* var, const char* fallback) { return xdg_base_dir(env, var, fallback); };
  std::optional<fs::path> base;
  if (kind == "data") base = base_dir("XDG_DATA_HOME", ".local/share");
  else if (kind == "config") base = base_dir("XDG_CONFIG_HOME", ".config");
  else if (kind == "cache") base = base_dir("XDG_CACHE_HOME", ".cache");
  else if (kind == "desktop" || kind == "documents" || kind == "download" || kind == "music" || kind == "pictures" ||
           kind == "public-share" || kind == "templates" || kind == "videos") {
    std::string key;
    for (char c : kind)
      if (c != '-') key += static_cast<char>(c - 'a' + 'A');
    base = user_special_dir(key, env);
  }
  // Flatpak ignores an xdg folder that is the home folder itself (how
  // xdg-user-dirs marks one as unused).
  if (!base || (!home.empty() && resolved(*base) == resolved(home))) return std::nullopt;
  if (sub.empty()) return base;
  return *base / sub;
}

enum class Access { none, read_only, read_write, create };

bool writable(Access a) { return a == Access::read_write || a == Access::create; }

// One name per folder a "filesystems" entry can take: "~" is "home" and
// "home/x" is "~/x".
std::string grant_key(std::string name) {
  if (name == "~") return "home";
  if (starts_with(name, "home/")) return "~/" + name.substr(5);
  return name;
}

// The Flatpak launcher's "filesystems" grants after every layer Flatpak
// applies to it: the app's metadata, then the system's overrides (only for an
// app installed system-wide), then the user's, global ones before the app's
// own in each. A later word for one folder replaces an earlier one;
// "!host:reset" drops everything granted below it.
std::map<std::string, Access> flatpak_grants(const LauncherLocation& location, const Env& env) {
  // The wrapper is <installation>/exports/bin/<app>.
  const fs::path installation = fs::path(location.path).parent_path().parent_path().parent_path();
  std::vector<fs::path> files = {installation / "app" / kFlatpakApp / "current" / "active" / "metadata"};
  const auto user = flatpak_user_root(env);
  std::vector<fs::path> layers;
  if (!user || resolved(installation) != resolved(*user)) layers.push_back(flatpak_system_root(env));
  if (user) layers.push_back(*user);
  for (const auto& root : layers) {
    files.push_back(root / "overrides" / "global");
    files.push_back(root / "overrides" / kFlatpakApp);
  }
  std::map<std::string, Access> grants;
  for (const auto& file : files) {
    for (const auto& entry : context_filesystems(file)) {
      const bool taken_back = entry[0] == '!';
      std::string name = taken_back ? entry.substr(1) : entry;
      std::string mode;
      if (auto colon = name.rfind(':'); colon != std::string::npos) {
        mode = name.substr(colon + 1);
        name.resize(colon);
      }
      if (taken_back && name == "host" && mode == "reset") grants.clear();
      grants[grant_key(name)] = taken_back         ? Access::none
                                : mode == "ro"     ? Access::read_only
                                : mode == "create" ? Access::create
                                                   : Access::read_write;
    }
  }
  return grants;
}

// What "host" shares: all of the file system but the folders Flatpak keeps
// for its own use (the sandbox's own /tmp, /usr, /etc, /var, /run, ...);
// removable media under /run/media are shared all the same.
bool host_grant_reaches(const fs::path& dir) {
  static const char* const kReserved[] = {"app",  "bin",  "boot", "dev",  "efi", "etc", "lib", "lib32", "lib64",
                                          "proc", "root", "run",  "sbin", "sys", "tmp", "usr", "var"};
  const fs::path p = resolved(dir);
  if (is_inside(p, "/run/media")) return true;
  auto it = p.begin();
  if (it == p.end() || *it != "/" || ++it == p.end()) return false;
  return std::none_of(std::begin(kReserved), std::end(kReserved), [&](const char* r) { return *it == r; });
}

// A path as one word for a POSIX shell.
std::string shell_word(const std::string& text) {
  bool plain = !text.empty();
  for (unsigned char c : text)
    if (!std::isalnum(c) && !std::strchr("/._-+:@%,=", c)) plain = false;
  if (plain) return text;
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::optional<LauncherLocation> locate_official_launcher(const Env& env) {
  if (auto custom = env.get("CORVANE_OFFICIAL_LAUNCHER")) {
    fs::path p(*custom);
    if (path_exists(p)) return LauncherLocation{"custom", path_text(p)};
    return std::nullopt;
  }
  auto local = env.get("LOCALAPPDATA");
  if (local && is_dir(fs::path(*local) / "Packages" / kStorePackage))
    return LauncherLocation{"store", kStoreShellTarget};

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

std::optional<FlatpakLauncher> found_flatpak_launcher(const Env& env) {
  auto location = locate_official_launcher(env);
  if (!location || location->kind != "flatpak") return std::nullopt;
  if (home_dir(env).empty()) return std::nullopt;  // its folder is in the home folder
  return FlatpakLauncher{std::move(*location), flatpak_app_home(env)};
}

bool flatpak_shows_real_minecraft(const LauncherLocation& location, const Env& env) {
  // Without "home" or "host" Flatpak maps ~/.minecraft to the app's own copy,
  // then binds each granted folder over it: a grant of ~/.minecraft itself
  // (when it exists there, or the grant makes it) or of a folder holding it
  // shows the real one. Read-only grants count: they decide what the
  // launcher sees, not what it may write.
  const fs::path minecraft = resolved(home_dir(env)) / ".minecraft";
  for (const auto& [name, access] : flatpak_grants(location, env)) {
    if (access == Access::none) continue;
    if (name == "home" || name == "host") return true;
    auto folder = granted_folder(name, env);
    if (!folder) continue;
    const fs::path granted = resolved(*folder);
    if (granted == minecraft) {
      if (access == Access::create || path_exists(minecraft)) return true;
      continue;
    }
    // The last part unresolved: a link at ~/.minecraft is not what the sandbox shows.
    const fs::path rel = minecraft.lexically_relative(granted);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

bool flatpak_launcher_reaches(const LauncherLocation& location, const fs::path& dir, const Env& env) {
  if (is_inside(dir, flatpak_app_home(env))) return true;
  for (const auto& [name, access] : flatpak_grants(location, env)) {
    if (!writable(access)) continue;
    if (name == "host") {
      if (host_grant_reaches(dir)) return true;
    } else if (auto folder = granted_folder(name, env); folder && is_inside(dir, *folder)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> flatpak_folder_warning(const LauncherLocation& location, const std::vector<fs::path>& dirs,
                                                  const Env& env) {
  if (location.kind != "flatpak") return std::nullopt;
  std::vector<std::string> out;
  for (const auto& d : dirs) {
    std::string text = path_text(d);
    if (!flatpak_launcher_reaches(location, d, env) && std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(std::move(text));
  }
  if (out.empty()) return std::nullopt;
  std::string names, grants;
  for (std::size_t i = 0; i < out.size(); ++i) {
    names += (i ? " and " : "") + out[i];
    grants += " --filesystem=" + shell_word(out[i]);
  }
  return format(
      "The Minecraft Launcher runs as a Flatpak and can't reach {}. Clear {} in Settings to use the "
      "launcher's own folder ({}), or give it access: flatpak override --user{} {}",
      {names, out.size() == 1 ? "that folder" : "those folders", path_text(flatpak_app_home(env)), grants,
       kFlatpakApp});
}

}  // namespace corvane
