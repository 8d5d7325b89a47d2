/*
 * Table tests for launcher rules that need no live processes. They cover which process names and
 * executables count as the official launcher, and how the game folder and version come out of a
 * command line. They also cover how the profile and game folders are picked from settings and
 * environment, and how a Flatpak install's grants move those defaults. Path comparison and the
 * order in which a launcher is looked for are tested as well. Each test builds its environment
 * with Env::of and writes its files into a TempDir, and Flatpak trees point at temporary folders
 * through FLATPAK_SYSTEM_DIR.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>

#include "corvane/build_settings.hpp"
#include "launcher/launcher.hpp"
#include "launcher/paths.hpp"
#include "os/protect.hpp"
#include "support.hpp"
#include "util/json.hpp"

using namespace corvane;
using corvane::test::TempDir;
using corvane::test::write_text;

namespace {

// Builds a ProcessInfo without touching the system. state defaults to 'S', and the scan test
// passes 'Z' and 'X' to mark zombie and dead entries.
os::ProcessInfo proc(std::string name, std::string exe, std::vector<std::string> args = {}, char state = 'S') {
  os::ProcessInfo p;
  p.state = state;
  p.name = std::move(name);
  p.exe = exe;
  p.args = std::move(args);
  return p;
}

// A bare shell header with owner rwx is enough for lookups that only require an executable file.
void make_executable(const fs::path& p) {
  write_text(p, "#!/bin/sh\n");
  fs::permissions(p, fs::perms::owner_all);
}

}  // namespace

TEST(LauncherProcessName, Table) {
  struct Case {
    const char* name;
    const char* exe;
    std::optional<std::string> extra;  // CORVANE_OFFICIAL_PROCESS
    bool launcher;
  };
  // A name counts when it equals a launcher name, or when it is exactly 15 bytes long and a prefix
  // of one, the length the kernel keeps. Otherwise the executable's file name is compared. The
  // extra name is compared without regard to case and is not trimmed: SomeVeryLongLau is 15 bytes
  // of SomeVeryLongLauncher and counts.
  const Case cases[] = {
      {"MinecraftLauncher.exe", "", std::nullopt, true},
      {"MinecraftLaunch", "", std::nullopt, true},  // 15 bytes of a longer name: the kernel's cut
      {"MinecraftLaunc", "", std::nullopt, false},  // 14 bytes: no
      {"minecraft-launc", "", std::nullopt, true},  // 15 bytes of "minecraft-launcher"
      {"minecraft laun", "", std::nullopt, false},
      {"minecraft.exe", "", std::nullopt, true},  // short names only match whole
      {"minecraft.ex", "", std::nullopt, false},
      {"minecraftlaunche", "", std::nullopt, false},  // 16 bytes are not a cut
      {"java", "/opt/Minecraft/MinecraftLauncher.exe", std::nullopt, true},
      {"java", "/usr/bin/minecraft-launcher", std::nullopt, true},
      {"java", "/usr/bin/java", std::nullopt, false},
      {"java", "", std::nullopt, false},
      {"", "", std::string(""), false},  // an empty extra name matches nothing
      {"kworker", "", std::string(""), false},
      {"MyLauncher", "", std::string("MYLAUNCHER"), true},
      {"mylauncher", "", std::string(" mylauncher"), false},  // not trimmed
      {"x", "/bin/MyLauncher", std::string("mylauncher"), true},
      {"SomeVeryLongLau", "", std::string("SomeVeryLongLauncher"), true},
      {"\xC3\x84launcher", "", std::string("\xC3\xA4LAUNCHER"), true},  // Unicode lower-casing
      {"\xff", "", std::string("\xff"), false},                         // invalid UTF-8 is not added
  };
  for (const auto& c : cases) {
    Env env = Env::of({});
    // Each case starts from a fresh environment, and the extra name is set only when the case
    // carries one.
    if (c.extra) env = env.with("CORVANE_OFFICIAL_PROCESS", *c.extra);
    auto scan = scan_process_list({proc(c.name, c.exe)}, env);
    EXPECT_EQ(scan.launcher_running, c.launcher) << "name=" << c.name << " exe=" << c.exe;
  }
  // Five names are built in, and an empty extra name adds none.
  EXPECT_EQ(launcher_process_names(Env::of({})).size(), 5u);
  EXPECT_EQ(launcher_process_names(Env::of({{"CORVANE_OFFICIAL_PROCESS", ""}})).size(), 5u);
}

TEST(GameArguments, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::pair<std::string, std::string>> game;
  };
  // Without a value after --gameDir there is no game at all. The version is the value after the
  // first --version, or empty if there is none. fabric-loader-0.16.9-1.21.1-pre1 loses the prefix
  // and the loader version up to the next hyphen, giving 1.21.1-pre1. fabric-loader-0.15 has no
  // later hyphen, so only the prefix goes, giving 0.15. The flags are case-sensitive, and the
  // first occurrence wins.
  const Case cases[] = {
      {{"java", "--gameDir", "/g", "--version", "fabric-loader-0.15.11-1.20.4"}, {{"/g", "1.20.4"}}},
      {{"java", "--version", "fabric-loader-0.16.9-1.21.1-pre1", "--gameDir", "/g"}, {{"/g", "1.21.1-pre1"}}},
      {{"java", "--gameDir", "/g", "--version", "1.20.4"}, {{"/g", "1.20.4"}}},
      {{"java", "--gameDir", "/g", "--version", "fabric-loader-0.15"}, {{"/g", "0.15"}}},
      {{"java", "--gameDir", "/g", "--version", "fabric-loader-"}, {{"/g", ""}}},
      {{"java", "--gameDir", "/g", "--version", "fabric-loader"}, {{"/g", "fabric-loader"}}},
      {{"java", "--gameDir", "/g", "--version"}, {{"/g", ""}}},
      {{"java", "--gameDir", "/g"}, {{"/g", ""}}},
      {{"java", "--version", "1.20.4", "--gameDir"}, std::nullopt},
      {{"java", "--gamedir", "/g"}, std::nullopt},
      {{}, std::nullopt},
      {{"java", "--gameDir", "/a", "--gameDir", "/b", "--version", "1.0", "--version", "2.0"}, {{"/a", "1.0"}}},
      // The two look-ups are independent: the first "--version" is the game directory's value here.
      {{"java", "--gameDir", "--version", "--version", "1.0"}, {{"--version", "--version"}}},
  };
  for (const auto& c : cases) {
    auto got = game_from_args(c.args);
    std::string shown;
    // Joins the arguments only to name the failing case in the message.
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(got, c.game) << shown;
  }
}

TEST(ProcessScan, SkipsZombiesAndKeepsListOrder) {
  // The Z and X entries are skipped entirely. The zombie launcher does not set launcher_running,
  // and /dead never appears. Live entries keep their order, and the launcher's entry, which has no
  // --version, gets an empty version.
  std::vector<os::ProcessInfo> list = {
      proc("java", "/usr/bin/java", {"java", "--gameDir", "/b", "--version", "1.21"}),
      proc("MinecraftLaunch", "", {}, 'Z'),
      proc("java", "", {"java", "--gameDir", "/dead"}, 'X'),
      proc("minecraft-launcher", "", {"minecraft-launcher", "--gameDir", "/a"}),
  };
  auto scan = scan_process_list(list, Env::of({}));
  EXPECT_TRUE(scan.launcher_running);
  EXPECT_EQ(scan.game_dirs, (std::vector<std::string>{"/b", "/a"}));
  using Games = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(scan.games, (Games{{"/b", "1.21"}, {"/a", ""}}));

  // Dropping the last entry leaves only the zombie launcher, so nothing counts as running.
  list.pop_back();
  EXPECT_FALSE(scan_process_list(list, Env::of({})).launcher_running);
}

TEST(Directories, PrecedenceAndTrimming) {
  // Never the machine's own Flatpak installation.
  auto env_of = [](std::map<std::string, std::string> vars) {
    vars["FLATPAK_SYSTEM_DIR"] = "/nonexistent/flatpak";
    return Env::of(std::move(vars));
  };
  const Env full = env_of({{"CORVANE_PROFILES_DIR", " /env/profiles "},
                           {"CORVANE_MC_DIR", "/env/mc"},
                           {"APPDATA", "/appdata"},
                           {"HOME", "/home/u"},
                           {"USERPROFILE", "/users/u"}});
  // A set value wins over the environment and is trimmed of spaces and tabs at both ends.
  EXPECT_EQ(profiles_dir("  /set/profiles \t", full), fs::path("/set/profiles"));
  EXPECT_EQ(profiles_dir("   ", full), fs::path(" /env/profiles "));  // the variable is used unchanged
  // With neither a setting nor the variable, the profiles go under HOME in the program's own
  // folder.
  EXPECT_EQ(profiles_dir("", full.with("CORVANE_PROFILES_DIR", std::nullopt)),
            fs::path("/home/u/Corvane Ravizav/profiles"));
  // USERPROFILE stands in when HOME is absent.
  EXPECT_EQ(profiles_dir("", env_of({{"USERPROFILE", "/users/u"}})), fs::path("/users/u/Corvane Ravizav/profiles"));
  // Without a home folder nothing is made relative to where the program started.
  for (const auto& home : {std::map<std::string, std::string>{}, {{"HOME", ""}}, {{"HOME", "rel/home"}}}) {
    // An empty path is returned in each of the three cases.
    EXPECT_EQ(profiles_dir("", env_of(home)), fs::path());
    EXPECT_EQ(minecraft_dir("", env_of(home)), fs::path());
  }

  EXPECT_EQ(minecraft_dir(" /set/mc ", full), fs::path("/set/mc"));
  EXPECT_EQ(minecraft_dir("\xE2\x80\x83", full), fs::path("/env/mc"));  // an em space alone is blank
  // Without the variable, APPDATA comes before HOME, giving APPDATA/.minecraft.
  EXPECT_EQ(minecraft_dir("", full.with("CORVANE_MC_DIR", std::nullopt)), fs::path("/appdata/.minecraft"));
  // Without APPDATA, HOME supplies the game folder, and USERPROFILE does when HOME is missing too.
  EXPECT_EQ(minecraft_dir("", env_of({{"HOME", "/home/u"}})), fs::path("/home/u/.minecraft"));
  EXPECT_EQ(minecraft_dir("", env_of({{"USERPROFILE", "/users/u"}})), fs::path("/users/u/.minecraft"));
}

// The XDG rules: a relative XDG_* value is ignored, and home stands in only
// when it is an absolute path.
TEST(Directories, XdgBaseFoldersAreAbsoluteOrNone) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> want;
  };
  // An absolute XDG_DATA_HOME is returned as it is. A relative or empty one falls back to HOME
  // plus the given default, but only when HOME is absolute; otherwise the result is nullopt.
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/xdg/data"}, {"HOME", "/home/u"}}, fs::path("/xdg/data")},
      {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}}, fs::path("/home/u/.local/share")},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, fs::path("/home/u/.local/share")},
      {{{"XDG_DATA_HOME", "rel/data"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{{"HOME", "home/u"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    EXPECT_EQ(xdg_base_dir(Env::of(c.env), "XDG_DATA_HOME", ".local/share"), c.want);
  }
  // The token's key follows the same rule, and has no place without either.
  EXPECT_EQ(os::default_secret_dir(Env::of({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.config") / build::identifier);
  // Here no usable folder comes back as an empty path, not as an empty optional.
  EXPECT_EQ(os::default_secret_dir(Env::of({{"XDG_CONFIG_HOME", "rel"}})), fs::path());
}

// The Flatpak launcher reads and writes only its own data folder: when it is
// the launcher found, the default folders move there; folders set by the
// user or the environment stay.
TEST(Directories, FlatpakLauncherMovesTheDefaults) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path sys = tmp / "sys-flatpak";
  const fs::path bin = tmp / "bin";
  // PATH holds only an empty bin folder, so no native launcher is found until the end of the test.
  const Env env = Env::of({{"HOME", home.native()}, {"FLATPAK_SYSTEM_DIR", sys.native()}, {"PATH", bin.native()}});
  const fs::path app = home / ".var/app/com.mojang.Minecraft";
  // The defaults without a Flatpak launcher: home/.minecraft and the profiles folder under home.
  auto today = [&](const Env& e) {
    EXPECT_EQ(minecraft_dir("", e), home / ".minecraft");
    EXPECT_EQ(profiles_dir("", e), home / "Corvane Ravizav" / "profiles");
  };
  today(env);

  // The same checks run for a per-user tree and for a system tree, one at a time.
  for (const fs::path& tree : {home / ".local/share/flatpak", sys}) {
    SCOPED_TRACE(tree.native());
    const fs::path wrapper = tree / "exports/bin/com.mojang.Minecraft";
    make_executable(wrapper);
    auto found = found_flatpak_launcher(env);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->location, (LauncherLocation{"flatpak", wrapper.native()}));
    // The wrapper found is the launcher, and the app's home is home/.var/app/<app id>, where the
    // defaults move to.
    EXPECT_EQ(found->app_home, app);
    EXPECT_EQ(minecraft_dir("", env), app / ".minecraft");
    // A blank setting counts as unset here too, so the default moves with the launcher.
    EXPECT_EQ(profiles_dir(" ", env), app / "Corvane Ravizav" / "profiles");
    EXPECT_EQ(minecraft_dir("/set/mc", env), fs::path("/set/mc"));
    EXPECT_EQ(profiles_dir("/set/profiles", env), fs::path("/set/profiles"));
    EXPECT_EQ(minecraft_dir("", env.with("CORVANE_MC_DIR", "/env/mc")), fs::path("/env/mc"));
    EXPECT_EQ(profiles_dir("", env.with("CORVANE_PROFILES_DIR", "/env/profiles")), fs::path("/env/profiles"));
    // A launcher named by CORVANE_OFFICIAL_LAUNCHER is no Flatpak, whatever it starts.
    today(env.with("CORVANE_OFFICIAL_LAUNCHER", wrapper.native()));
    // Removed so that the next tree is tested on its own.
    fs::remove(wrapper);
  }

  // Installed system-wide, given the home folder: the sandbox's ~/.minecraft
  // is the real one, read-only too; the profiles stay in the home folder only
  // where the launcher can write them.
  const fs::path wrapper = sys / "exports/bin/com.mojang.Minecraft";
  // The user's override file for the app; its filesystems line decides how far the real home is
  // visible.
  const fs::path overrides = home / ".local/share/flatpak/overrides/com.mojang.Minecraft";
  make_executable(wrapper);
  // (This home is under /tmp, which "host" leaves out.)
  for (const auto& [grants, profiles_home] :
       {std::pair{"home;", home}, std::pair{"~;", home}, std::pair{"home:ro;", app}, std::pair{"host;", app},
        std::pair{"host:ro;", app}}) {
    SCOPED_TRACE(grants);
    // Each grant is written as the only override. The game folder stays home/.minecraft
    // throughout, while the profiles stay in home only for a writable grant that covers it.
    write_text(overrides, std::string("[Context]\nfilesystems=") + grants + "\n");
    EXPECT_EQ(minecraft_dir("", env), home / ".minecraft");
    EXPECT_EQ(profiles_dir("", env), profiles_home / "Corvane Ravizav" / "profiles");
  }
  // Taken back, or only a folder of it granted: the app's own folder again.
  write_text(sys / "overrides/com.mojang.Minecraft", "[Context]\nfilesystems=home;\n");
  for (const char* grants : {"!home;", "!~;", "~/Games;", "!host:reset;"}) {
    SCOPED_TRACE(grants);
    write_text(overrides, std::string("[Context]\nfilesystems=") + grants + "\n");
    // Only ~/Games starts with ~. It leaves the system's home grant in place, so the real game
    // folder is kept; the others send it to the app's copy.
    EXPECT_EQ(minecraft_dir("", env), grants[0] == '~' ? home / ".minecraft" : app / ".minecraft");
  }
  // Cleared so the last part starts with no Flatpak tree at all.
  fs::remove(sys / "overrides/com.mojang.Minecraft");
  fs::remove(overrides);
  fs::remove(wrapper);

  // A native launcher found first on PATH keeps today's folders.
  make_executable(home / ".local/share/flatpak/exports/bin/com.mojang.Minecraft");
  make_executable(bin / "minecraft-launcher");
  // A per-user wrapper exists, yet nothing is returned because the launcher on PATH is found
  // first.
  EXPECT_FALSE(found_flatpak_launcher(env));
  today(env);
}

// A launcher installed per user, as Flathub's package asks for its folders:
// Flatpak maps ~/.minecraft to the app's own copy, then binds every granted
// folder over it, so a grant of the game folder itself (once it exists, or
// made by ":create") or of a folder holding it shows the real one. Only the
// user's overrides apply to it, never the system's.
TEST(Directories, FlatpakGrantOfTheGameFolderPerUser) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path sys = tmp / "sys-flatpak";
  const fs::path user = home / ".local/share/flatpak";
  const Env env =
      Env::of({{"HOME", home.native()}, {"FLATPAK_SYSTEM_DIR", sys.native()}, {"PATH", (tmp / "bin").native()}});
  make_executable(user / "exports/bin/com.mojang.Minecraft");
  // A per-user install whose metadata grants only a read-only download folder and a persistent
  // .minecraft. By default, the app therefore sees its own copy.
  write_text(user / "app/com.mojang.Minecraft/current/active/metadata",
             "[Application]\nname=com.mojang.Minecraft\n\n[Context]\nfilesystems=xdg-download:ro;\n"
             "persistent=.minecraft;\n");
  // An unused xdg folder is named as the home folder itself; Flatpak ignores
  // a grant of it.
  write_text(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");

  const fs::path real = home / ".minecraft";
  const fs::path app = home / ".var/app/com.mojang.Minecraft";
  const fs::path own_mc = app / ".minecraft";
  const fs::path usual = home / "Corvane Ravizav" / "profiles";
  const fs::path own = app / "Corvane Ravizav" / "profiles";
  const fs::path user_app = user / "overrides/com.mojang.Minecraft";
  const fs::path user_global = user / "overrides/global";
  const fs::path sys_app = sys / "overrides/com.mojang.Minecraft";
  const fs::path sys_global = sys / "overrides/global";
  // The game folder is the real one only when a user override grants it, its home or a folder
  // above it. The folder must also exist, unless :create makes it. A read-only grant is enough for
  // the game folder but not for the profiles, which need a writable grant that covers home. Grants
  // of a subfolder, of a sibling with a common prefix, or from the system's files leave the app's
  // copy.
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, std::string>> overrides;
    bool exists;  // ~/.minecraft on the host
    fs::path mc, profiles;
  } cases[] = {
      {"nothing granted", {}, true, own_mc, own},
      {"~/.minecraft", {{user_app, "~/.minecraft"}}, true, real, own},
      {"home/.minecraft read-only", {{user_app, "home/.minecraft:ro"}}, true, real, own},
      {"~/.minecraft:create", {{user_app, "~/.minecraft:create"}}, true, real, own},
      {"its absolute path", {{user_app, real.native()}}, true, real, own},
      {"the home folder by its path", {{user_app, home.native()}}, true, real, usual},
      {"a parent of home", {{user_app, tmp.path().native()}}, true, real, usual},
      {"a parent of home, read-only", {{user_app, tmp.path().native() + ":ro"}}, true, real, own},
      {"home", {{user_app, "home"}}, true, real, usual},
      {"the user's global overrides", {{user_global, "~/.minecraft"}}, true, real, own},
      {"taken back by the app's own", {{user_global, "~/.minecraft"}, {user_app, "!~/.minecraft"}}, true, own_mc, own},
      {"a folder inside it", {{user_app, "~/.minecraft/saves"}}, true, own_mc, own},
      {"a sibling with a common prefix", {{user_app, "~/.minecraft-old"}}, true, own_mc, own},
      {"the profiles' folder only", {{user_app, "~/Corvane Ravizav"}}, true, own_mc, usual},
      {"the system's home override", {{sys_app, "home"}}, true, own_mc, own},
      {"the system's global overrides", {{sys_global, "home;~/.minecraft;"}}, true, own_mc, own},
      // Flatpak shares no folder that is not there: the app's copy stays...
      {"~/.minecraft missing", {{user_app, "~/.minecraft"}}, false, own_mc, own},
      {"home/.minecraft missing, read-only", {{user_app, "home/.minecraft:ro"}}, false, own_mc, own},
      // ...unless the grant makes it, or the folder it would be in is shared.
      {"~/.minecraft:create, missing", {{user_app, "~/.minecraft:create"}}, false, real, own},
      {"a parent of home, ~/.minecraft missing", {{user_app, tmp.path().native()}}, false, real, usual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no override files and with the real game folder created or removed as
    // it needs, since earlier cases leave both behind.
    for (const auto& f : {user_app, user_global, sys_app, sys_global}) fs::remove(f);
    fs::remove_all(real);
    if (c.exists) fs::create_directories(real);
    // Each grant list is written with a trailing semicolon into a Context section.
    for (const auto& [file, grants] : c.overrides) write_text(file, "[Context]\nfilesystems=" + grants + ";\n");
    EXPECT_EQ(minecraft_dir("", env), c.mc);
    EXPECT_EQ(profiles_dir("", env), c.profiles);
  }
}

// What the Flatpak launcher can reach: its own folder always, the rest as its
// metadata and the overrides grant it, read-only grants not counted.
TEST(FlatpakAccess, OwnFolderAndGrantedFolders) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path sys = tmp / "sys-flatpak";
  const fs::path user = home / ".local/share/flatpak";
  const Env env = Env::of({{"HOME", home.native()}, {"FLATPAK_SYSTEM_DIR", sys.native()}});
  // Installed system-wide: the system's overrides count, then the user's.
  const LauncherLocation flatpak{"flatpak", (sys / "exports/bin/com.mojang.Minecraft").native()};
  const fs::path app = home / ".var/app/com.mojang.Minecraft";
  // What Flathub's package asks for.
  write_text(sys / "app/com.mojang.Minecraft/current/active/metadata",
             "[Application]\nname=com.mojang.Minecraft\n\n[Context]\nshared=network;ipc;\n"
             "filesystems=xdg-download:ro;xdg-run/app/com.discordapp.Discord:create;\npersistent=.minecraft;\n");
  // Names the xdg user folders: the read-only download grant maps to home/Downloads, and
  // xdg-documents maps to home/Docs.
  write_text(home / ".config/user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  fs::create_directories(app / "profiles");
  // home/link points into the app's own folder, so a path through it must count as reached once
  // the link is resolved.
  fs::create_directory_symlink(app / "profiles", home / "link");

  const fs::path games = home / "Games" / "Corvane";
  const fs::path user_overrides = user / "overrides/com.mojang.Minecraft";
  const fs::path sys_overrides = sys / "overrides/com.mojang.Minecraft";
  // A writable grant of the folder or of any folder above it reaches it; a read-only grant does
  // not, and a common name prefix is no parent. A user override's ! or :reset removes a grant from
  // the system's layer. host covers absolute paths, but not /tmp, /usr, /var, /etc, or /run
  // outside /run/media.
  struct Case {
    const char* name;
    std::string sys_grants, user_grants;
    fs::path dir;
    bool reached;
  } cases[] = {
      {"its own folder", "", "", app / ".minecraft", true},
      {"a link into its own folder", "", "", home / "link" / "x", true},
      {"the home's .minecraft is not its own", "", "", home / ".minecraft", false},
      {"ungranted", "", "", games, false},
      {"read-only grant", "", "", home / "Downloads" / "x", false},
      {"the folder itself", "", games.native() + ";", games, true},
      {"a folder above", "", "~/Games", games / "profiles", true},
      {"a sibling with a common prefix", "", "~/Games/Corv", games, false},
      {"home", "home", "", games, true},
      {"taken back by the user", "home;", "!home;", games, false},
      {"home read-only", "", "home:ro", games, false},
      {"~ is home", "", "~", games, true},
      {"home/path is ~/path", "", "home/Games", games / "p", true},
      {"taken back as ~", "home", "!~", games, false},
      {"reset drops the layers below", "home", "!host:reset", games, false},
      {"host", "", "host:rw", "/srv/games", true},
      {"host reaches /home and /opt", "", "host", "/opt/games/p", true},
      {"host reaches removable media", "", "host", "/run/media/u/disk/games", true},
      {"host leaves out /tmp", "", "host", "/tmp/games", false},
      {"host leaves out /usr", "", "host", "/usr/share/games", false},
      {"host leaves out /var", "", "host", "/var/games", false},
      {"host leaves out /etc", "", "host", "/etc/games", false},
      {"host leaves out /run", "", "host", "/run/games", false},
      {"host read-only", "", "host:ro", "/srv/games", false},
      {"the system only", "", "host-os", games, false},
      {"xdg user folder", "", "xdg-documents/mc:create", home / "Docs" / "mc" / "p", true},
      {"xdg base folder", "", "xdg-data", home / ".local/share/games", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(user_overrides);
    fs::remove(sys_overrides);
    // Only non-empty grant lists get a file, so a case without grants has no override file at all.
    if (!c.sys_grants.empty()) write_text(sys_overrides, "[Context]\nfilesystems=" + c.sys_grants + "\n");
    if (!c.user_grants.empty()) write_text(user_overrides, "[Context]\nfilesystems=" + c.user_grants + "\n");
    EXPECT_EQ(flatpak_launcher_reaches(flatpak, c.dir, env), c.reached);
  }
}

// Flatpak's files are read on every command that names the game folder: one
// that is no small regular file (a FIFO nobody writes, a link to the endless
// /dev/zero, a file far too big) grants nothing and holds nothing up. A link
// to a regular file counts, as Flatpak follows it.
TEST(FlatpakAccess, FilesThatAreNoSmallRegularFileGrantNothing) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path sys = tmp / "sys-flatpak";
  const fs::path user = home / ".local/share/flatpak";
  const Env env = Env::of({{"HOME", home.native()}, {"FLATPAK_SYSTEM_DIR", sys.native()}});
  const LauncherLocation flatpak{"flatpak", (sys / "exports/bin/com.mojang.Minecraft").native()};
  // The metadata grants home and an xdg folder, so with every override skipped, home/Games is
  // still reached.
  write_text(sys / "app/com.mojang.Minecraft/current/active/metadata",
             "[Context]\nfilesystems=home;xdg-documents/mc;\n");
  fs::create_directories(sys / "overrides");
  fs::create_directories(user / "overrides");
  fs::create_directories(home / ".config");
  // FIFOs that nobody writes to: opening one for reading blocks until a writer appears, so they
  // have to be rejected by their type.
  ASSERT_EQ(::mkfifo((sys / "overrides/global").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home / ".config/user-dirs.dirs").c_str(), 0600), 0);
  // The user's global override is a link to /dev/zero, which never reaches an end.
  fs::create_symlink("/dev/zero", user / "overrides/global");
  const fs::path big = user / "overrides/com.mojang.Minecraft";
  write_text(big, "[Context]\nfilesystems=!home;\n");
  // This override would take home back. At 200 << 20 bytes, which is 209715200, it is too big, so
  // it must neither be read nor revoke the grant.
  fs::resize_file(big, 200u << 20);  // sparse: nothing written

  // Run where a hang can be told from an answer; a hang ends the test run.
  auto answer = [&](const fs::path& dir) {
    // Runs on its own thread. A blocked read cannot be cancelled, and the future's destructor
    // would wait for it, so after 10 seconds the process exits at once.
    auto reached = std::async(std::launch::async, [&] { return flatpak_launcher_reaches(flatpak, dir, env); });
    if (reached.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "flatpak_launcher_reaches(%s) hangs\n", dir.c_str());
      std::_Exit(1);
    }
    return reached.get();
  };
  // home/Games is reached through the metadata's home grant, which none of the skipped files can
  // take back.
  EXPECT_TRUE(answer(home / "Games"));
  EXPECT_FALSE(answer(tmp / "elsewhere"));  // every grant looked at, the xdg one too

  // A link to a small regular file does count: the global override now takes home back.
  write_text(tmp / "taken-back", "[Context]\nfilesystems=!home;\n");
  fs::remove(user / "overrides/global");
  fs::create_symlink(tmp / "taken-back", user / "overrides/global");
  EXPECT_FALSE(answer(home / "Games"));
}

TEST(FlatpakAccess, WarningNamesTheFoldersAndTheFix) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const Env env = Env::of({{"HOME", home.native()}, {"FLATPAK_SYSTEM_DIR", (tmp / "sys").native()}});
  const LauncherLocation flatpak{"flatpak", (home / ".local/share/flatpak/exports/bin/com.mojang.Minecraft").native()};
  const fs::path app = home / ".var/app/com.mojang.Minecraft";
  const fs::path mc = tmp / "mc";
  const fs::path odd = tmp / "Bob's games";

  // Folders inside the app's own folder need no warning.
  EXPECT_EQ(flatpak_folder_warning(flatpak, {app / ".minecraft", app / "Corvane Ravizav/profiles"}, env), std::nullopt);
  // A launcher that is not a Flatpak never gets this warning.
  EXPECT_EQ(flatpak_folder_warning(LauncherLocation{"linux", "/usr/bin/minecraft-launcher"}, {mc}, env), std::nullopt);
  // The reachable folder under the app's home is left out of the message, and the command names
  // only mc.
  EXPECT_EQ(flatpak_folder_warning(flatpak, {mc, app / "p"}, env),
            "The Minecraft Launcher runs as a Flatpak and can't reach " + mc.native() +
                ". Clear that folder in Settings to use the launcher's own folder (" + app.native() +
                "), or give it access: flatpak override --user --filesystem=" + mc.native() + " com.mojang.Minecraft");
  // The duplicate mc is named once. The folder with an apostrophe is single-quoted for the shell,
  // and each apostrophe inside it is written as a closing quote, an escaped apostrophe and a
  // reopening quote. The plain path stays bare.
  EXPECT_EQ(flatpak_folder_warning(flatpak, {mc, odd, mc}, env),
            "The Minecraft Launcher runs as a Flatpak and can't reach " + mc.native() + " and " + odd.native() +
                ". Clear those folders in Settings to use the launcher's own folder (" + app.native() +
                "), or give it access: flatpak override --user --filesystem=" + mc.native() + " --filesystem='" +
                tmp.path().native() + "/Bob'\\''s games' com.mojang.Minecraft");
}

TEST(Paths, SamePathOfOneFolderInSeveralForms) {
  TempDir tmp;
  fs::create_directory(tmp / "Games");
  fs::create_directory_symlink(tmp / "Games", tmp / "link");
  const fs::path dir = tmp / "Games";
  EXPECT_TRUE(same_path(dir, fs::path(dir.native() + "/")));
  EXPECT_TRUE(same_path(dir, fs::path(dir.native() + "//")));
  // The link resolves to the same folder.
  EXPECT_TRUE(same_path(dir, tmp / "link"));
  EXPECT_FALSE(same_path(dir, tmp / "missing" / ".." / "Games"));  // does not resolve: compared as written
  // link/.. is taken after resolving the link, which gives tmp itself.
  EXPECT_TRUE(same_path(tmp / "link" / "..", tmp.path()));
  EXPECT_FALSE(same_path(dir, tmp.path()));

  // Paths that do not exist: compared as written, apart from case and trailing separators.
  EXPECT_TRUE(same_path("/no/such/Folder\\", "/NO/such/folder"));
  EXPECT_TRUE(same_path("/no/such/\xC3\x84rger/", "/no/such/\xC3\xA4rger"));
  EXPECT_FALSE(same_path("/no/such/folder", "/no/such/./folder"));
  EXPECT_FALSE(same_path("/no/such/a", "/no/such/b"));
  // Trailing separators of both kinds are dropped and the path is lowercased.
  EXPECT_EQ(normalize_path("/No/Such\\/"), "/no/such");
}

TEST(Paths, PathToJson) {
  auto ok = path_to_json("/home/u/\xC3\xA9t\xC3\xA9");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, Json("/home/u/\xC3\xA9t\xC3\xA9"));
  // A byte that is not valid UTF-8 cannot become JSON text, so an error comes back instead of a
  // changed string.
  auto bad = path_to_json(fs::path("/home/\xff"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(LocateLauncher, RulesInOrder) {
  TempDir tmp;
  // An empty Flatpak tree so the machine's own installation never answers.
  const Env base = Env::of(
      {{"FLATPAK_SYSTEM_DIR", (tmp / "no-flatpak").native()}, {"FLATPAK_USER_DIR", (tmp / "no-flatpak").native()}});
  // With nothing set, no launcher is found.
  EXPECT_FALSE(locate_official_launcher(base));

  const fs::path local = tmp / "local";
  const fs::path pf = tmp / "pf";
  const fs::path pf86 = tmp / "pf86";
  // The package folder under LOCALAPPDATA marks the store install, which wins over every
  // executable written below.
  fs::create_directories(local / "Packages" / "Microsoft.4297127D64EC6_8wekyb3d8bbwe");
  write_text(pf / "Minecraft" / "MinecraftLauncher.exe", "");
  write_text(pf / "Minecraft Launcher" / "MinecraftLauncher.exe", "");
  write_text(pf86 / "Programs" / "Minecraft Launcher" / "MinecraftLauncher.exe", "");
  write_text(local / "Minecraft Launcher" / "MinecraftLauncher.exe", "");
  write_text(tmp / "custom.sh", "");

  Env all = base.with("LOCALAPPDATA", local.native())
                .with("ProgramFiles", pf.native())
                .with("ProgramFiles(x86)", pf86.native());
  EXPECT_EQ(locate_official_launcher(all), (LauncherLocation{"store", kStoreShellTarget}));
  // CORVANE_OFFICIAL_LAUNCHER comes before even the store when its path exists, whether it is a
  // file or a folder.
  EXPECT_EQ(locate_official_launcher(all.with("CORVANE_OFFICIAL_LAUNCHER", (tmp / "custom.sh").native())),
            (LauncherLocation{"custom", (tmp / "custom.sh").native()}));
  EXPECT_EQ(locate_official_launcher(all.with("CORVANE_OFFICIAL_LAUNCHER", tmp.path().native())),
            (LauncherLocation{"custom", tmp.path().native()}));  // a folder counts too
  // A missing path makes the lookup fail instead of falling back to the store.
  EXPECT_FALSE(locate_official_launcher(all.with("CORVANE_OFFICIAL_LAUNCHER", (tmp / "missing").native())));

  fs::remove_all(local / "Packages");
  // Without the package, ProgramFiles(x86)/Programs is tried first, then ProgramFiles, then
  // LOCALAPPDATA's own copy.
  EXPECT_EQ(
      locate_official_launcher(all),
      (LauncherLocation{"legacy", (pf86 / "Programs" / "Minecraft Launcher" / "MinecraftLauncher.exe").native()}));
  EXPECT_EQ(locate_official_launcher(all.with("ProgramFiles(x86)", std::nullopt)),
            (LauncherLocation{"legacy", (pf / "Minecraft Launcher" / "MinecraftLauncher.exe").native()}));
  EXPECT_EQ(locate_official_launcher(base.with("LOCALAPPDATA", local.native())),
            (LauncherLocation{"legacy", (local / "Minecraft Launcher" / "MinecraftLauncher.exe").native()}));

  Json j = launcher_location_json(LauncherLocation{"store", kStoreShellTarget});
  // The dump has kind and path, with the path's backslash escaped.
  EXPECT_EQ(dump_compact(j),
            R"({"kind":"store","path":"shell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft"})");
}

TEST(LocateLauncher, LinuxPathThenFlatpak) {
  TempDir tmp;
  const fs::path bin = tmp / "bin";
  const fs::path sys = tmp / "sys-flatpak";
  const fs::path home = tmp / "home";
  // Before bin, PATH holds a relative entry, an empty folder and an empty entry, and the lookup
  // must get past all three.
  Env env = Env::of({{"PATH", "relative:" + (tmp / "empty").native() + "::" + bin.native()},
                     {"FLATPAK_SYSTEM_DIR", sys.native()},
                     {"HOME", home.native()}});
  // Nothing is installed yet, neither on PATH nor in any Flatpak tree.
  EXPECT_FALSE(locate_official_launcher(env));

  const fs::path user_wrapper = home / ".local/share/flatpak/exports/bin/com.mojang.Minecraft";
  make_executable(user_wrapper);
  EXPECT_EQ(locate_official_launcher(env), (LauncherLocation{"flatpak", user_wrapper.native()}));
  // XDG_DATA_HOME moves the per-user tree away from ~/.local/share, so the wrapper there is no
  // longer seen.
  EXPECT_FALSE(locate_official_launcher(env.with("XDG_DATA_HOME", (tmp / "xdg").native())));

  const fs::path sys_wrapper = sys / "exports/bin/com.mojang.Minecraft";
  make_executable(sys_wrapper);
  // With both installed, the system wrapper is picked over the per-user one.
  EXPECT_EQ(locate_official_launcher(env), (LauncherLocation{"flatpak", sys_wrapper.native()}));

  write_text(bin / "minecraft-launcher", "");  // not executable: skipped
  EXPECT_EQ(locate_official_launcher(env).value().kind, "flatpak");
  fs::permissions(bin / "minecraft-launcher", fs::perms::owner_all);
  // Once the PATH launcher is executable, it comes before both Flatpak wrappers.
  EXPECT_EQ(locate_official_launcher(env), (LauncherLocation{"linux", (bin / "minecraft-launcher").native()}));
}
