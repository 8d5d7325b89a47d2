// The client package inside a whole prepare-and-launch run through the
// dispatcher: the content host, Fabric meta and web API are the fake services
// on 127.0.0.1, signed with the development key the build trusts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "client/client.hpp"
#include "client/client_settings.hpp"
#include "client_world.hpp"
#include "fake_services.hpp"
#include "other_copy.hpp"
#include "program.hpp"
#include "store/settings.hpp"
#include "store/write_atomic.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::fakes::FakeServices;
using corvane::test::ClientWorld;
using corvane::test::SigningKey;

namespace {

const std::string kId = "fabric-loader-0.16.9-1.21.4";

struct ClientLaunch : test::Program {
  FakeServices fake;
  ClientWorld world{fake};
  SigningKey dev{test::fixture("client/dev-manifest-key.pem")};

  enum class Launcher { Custom, Flatpak };

  // Custom: the fake launcher named by CORVANE_OFFICIAL_LAUNCHER, with the
  // folders set by the environment. Flatpak: the fake launcher as the
  // wrapper a per-user Flatpak installation exports, with no folder set.
  explicit ClientLaunch(Launcher launcher = Launcher::Custom) {
    fs::create_directories(dir / "bin");
    env["CORVANE_NO_AUTOSTART"] = "1";
    env["CORVANE_API"] = fake.base_url();
    env["CORVANE_MANIFEST_URL"] = fake.manifest_url();
    env["CORVANE_CLIENT_MANIFEST"] = fake.client_manifest_url();
    env["CORVANE_FABRIC_META"] = world.fabric_base();
    if (launcher == Launcher::Flatpak) {
      fs::create_directories(flatpak_wrapper().parent_path());
      fs::copy_file(test::fixture("launcher/fake-launcher.sh"), flatpak_wrapper());
      env["PATH"] = (dir / "bin").string();
      env["FLATPAK_SYSTEM_DIR"] = (dir / "system-flatpak").string();
      Program::start();
      return;
    }
    fs::copy_file(test::fixture("launcher/fake-launcher.sh"), dir / "bin" / "fake-launcher.sh");
    env["CORVANE_MC_DIR"] = (dir / "mc").string();
    env["CORVANE_PROFILES_DIR"] = (dir / "profiles").string();
    env["CORVANE_OFFICIAL_LAUNCHER"] = (dir / "bin" / "fake-launcher.sh").string();
    Program::start();
    fs::create_directories(dir / "mc");
  }
  fs::path flatpak_wrapper() const { return dir / ".local/share/flatpak/exports/bin/com.mojang.Minecraft"; }

  // The sample manifest with its files on the real content host's origin;
  // their verified copies wait in the download cache, so nothing is fetched
  // from there.
  void serve_cached_package() {
    Json m = world.sample_manifest();
    const std::string origin = client_build::content_origin() + "/corvane-client/files/";
    auto place = [&](Json& entry) {
      std::string name = entry["filename"];
      entry["url"] = origin + name;
      test::write_text(data() / "mods-cache" / name, "jar bytes of " + name);
    };
    place(m["builds"][0]["mod"]);
    for (auto& p : m["builds"][0]["pack"]["mods"]) place(p);
    world.serve_manifest(dump_pretty(m), dev);
  }

  platform::TestHost::Answer run(bool open = false) {
    host.clear_events();
    return invoke("prepare_and_launch", Json{{"version", "1.21.4"}, {"open", open}, {"forceSync", false}});
  }
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& [name, p] : host.events())
      if (name == "launch-step") out.push_back(p["id"].get<std::string>() + "/" + p["state"].get<std::string>());
    return out;
  }
  Json detail(const std::string& id, const std::string& state) {
    for (const auto& [name, p] : host.events())
      if (name == "launch-step" && p["id"] == id && p["state"] == state) return p["detail"];
    return nullptr;
  }
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& [name, p] : host.events())
      if (name == "client-progress") out.push_back(p);
    return out;
  }
};

}  // namespace

TEST(ClientLaunchRun, InstallsThePackageAndLaunchesFabric) {
  ClientLaunch l;
  l.serve_cached_package();
  auto r = l.run();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.steps(),
            (std::vector<std::string>{"version/run", "version/ok", "launcher/run", "launcher/ok", "client/run",
                                      "client/ok", "profile/run", "profile/ok", "ravizav/run", "ravizav/ok"}));
  Json report = l.detail("client", "ok");
  EXPECT_EQ(report, r.value["client"]);
  EXPECT_EQ(report["fabric"], kId);
  EXPECT_EQ(report["fabricInstalled"], true);
  EXPECT_EQ(report["version"], "1.4.0");
  EXPECT_EQ(report["offline"], false);
  EXPECT_EQ(report["mods"]["downloaded"],
            Json::array({"corvane-client-1.4.0.jar", "sodium-0.6.5.jar", "lithium-0.14.3.jar"}));
  EXPECT_EQ(report["mods"]["bytes"], 0);
  EXPECT_EQ(r.value["launchVersion"], kId);
  EXPECT_EQ(r.value["profile"], "Corvane \xC2\xB7 1.21.4 \xC2\xB7 Corvane Client");
  EXPECT_EQ(l.progress().size(), 4u);

  const fs::path game = l.dir / "profiles" / "1.21.4";
  EXPECT_EQ(test::read_text(game / "mods" / "sodium-0.6.5.jar"), "jar bytes of sodium-0.6.5.jar");
  EXPECT_EQ(read_managed_list(game / "mods").size(), 3u);
  EXPECT_TRUE(fs::exists(l.dir / "mc" / "versions" / kId / (kId + ".json")));
  auto profiles = parse_json(test::read_text(l.dir / "mc" / "launcher_profiles.json"));
  ASSERT_TRUE(profiles.ok());
  EXPECT_NE(dump_compact(*profiles).find("\"lastVersionId\":\"" + kId + "\""), std::string::npos);

  // Again: every file kept, the Fabric profile reused.
  r = l.run();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["client"]["mods"]["kept"].size(), 3u);
  EXPECT_EQ(r.value["client"]["fabricInstalled"], false);
}

// Switching the client off takes its mods out of the profile at the next
// launch, and the client step says which.
TEST(ClientLaunchRun, SwitchedOffRemovesItsModsAndSaysSo) {
  ClientLaunch l;
  l.serve_cached_package();
  ASSERT_TRUE(l.run().ok);
  const fs::path game = l.dir / "profiles" / "1.21.4";
  test::write_text(game / "mods" / "mine.jar", "the user's own");
  l.app->store->settings.with([](Settings& s) { s.clientEnabled = false; });
  auto r = l.run();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.detail("client", "ok"),
            (Json{{"code", "client_off"},
                  {"removed", Json::array({"corvane-client-1.4.0.jar", "sodium-0.6.5.jar", "lithium-0.14.3.jar"})}}));
  EXPECT_FALSE(fs::exists(game / "mods" / "sodium-0.6.5.jar"));
  EXPECT_TRUE(fs::exists(game / "mods" / "mine.jar"));
  // Nothing left to remove: the next run has no client step at all.
  ASSERT_TRUE(l.run().ok);
  EXPECT_TRUE(l.detail("client", "ok").is_null());
}

TEST(ClientLaunchRun, UnsupportedAndRefusedPackages) {
  ClientLaunch l;
  // The fake's own manifest has no builds: the run goes on with the plain game.
  auto r = l.run();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.detail("client", "warn"),
            (Json{{"code", "client_unsupported"}, {"version", "1.21.4"}, {"removed", Json::array()}}));
  EXPECT_EQ(r.value["launchVersion"], "1.21.4");

  // Files on a host the build does not trust stop the run before anything is installed.
  Json m = l.world.sample_manifest();
  l.world.serve_manifest(dump_pretty(m), l.dev);
  r = l.run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "client_failed");
  EXPECT_EQ(l.detail("client", "err"),
            (Json{{"code", "client_failed"}, {"message", "unexpected download host for corvane-client-1.4.0.jar"}}));
  EXPECT_FALSE(fs::exists(l.dir / "profiles" / "1.21.4" / "mods"));
  EXPECT_FALSE(fs::exists(l.dir / "mc" / "versions"));
}

// The Flatpak launcher reads only its own data folder: with no folder set,
// the profile, the Fabric version, both server lists and the profile's game
// folder all go there, and every caller names the same folders.
TEST(ClientLaunchRun, FlatpakLauncherGetsEverythingInItsOwnFolder) {
  ClientLaunch l(ClientLaunch::Launcher::Flatpak);
  l.serve_cached_package();
  l.store().settings.with([](Settings& s) { s.syncMainList = true; });
  auto r = l.run(/*open=*/true);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.detail("launcher", "ok")["install"], (Json{{"kind", "flatpak"}, {"path", l.flatpak_wrapper().string()}}));
  EXPECT_EQ(l.detail("open", "ok"), (Json{{"kind", "flatpak"}}));
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(l.flatpak_wrapper().string() + ".txt"); }));

  const fs::path app = l.dir / ".var/app/com.mojang.Minecraft";
  const fs::path mc = app / ".minecraft";
  const fs::path game = app / "Corvane Ravizav" / "profiles" / "1.21.4";
  auto profiles = parse_json(test::read_text(mc / "launcher_profiles.json"));
  ASSERT_TRUE(profiles.ok());
  const Json& entry = (*profiles)["profiles"]["corvane-1.21.4"];
  EXPECT_EQ(entry["gameDir"], game.string());
  EXPECT_EQ(entry["lastVersionId"], kId);
  EXPECT_TRUE(fs::exists(mc / "versions" / kId / (kId + ".json")));
  EXPECT_TRUE(fs::exists(mc / "servers.dat"));
  EXPECT_TRUE(fs::exists(game / "servers.dat"));
  EXPECT_EQ(read_managed_list(game / "mods").size(), 3u);
  EXPECT_EQ(l.detail("profile", "ok")["gameDir"], game.string());
  EXPECT_FALSE(fs::exists(l.dir / ".minecraft"));
  EXPECT_FALSE(fs::exists(l.dir / "Corvane Ravizav"));

  auto settings = l.invoke("settings_get");
  ASSERT_TRUE(settings.ok);
  EXPECT_EQ(settings.value["effective"], (Json{{"mcDir", mc.string()}, {"profilesDir", game.parent_path().string()}}));
  auto status = l.invoke("official_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["mcDir"], mc.string());
  EXPECT_EQ(status.value["mcDirExists"], true);
}

// A folder the user set is kept; where the Flatpak cannot reach it, the
// profile step says so and how to fix it, until the user grants it.
TEST(ClientLaunchRun, FlatpakWarnsOfAFolderItCannotReach) {
  ClientLaunch l(ClientLaunch::Launcher::Flatpak);
  const fs::path games = l.dir / "Games";
  l.store().settings.with([&](Settings& s) { s.profilesDir = games.string(); });
  auto r = l.run();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.detail("profile", "ok"), nullptr);
  Json warn = l.detail("profile", "warn");
  EXPECT_EQ(warn["gameDir"], (games / "1.21.4").string());
  EXPECT_EQ(warn["code"], "flatpak_folder");
  EXPECT_EQ(warn["message"], "The Minecraft Launcher runs as a Flatpak and can't reach " + games.string() +
                                 ". Clear that folder in Settings to use the launcher's own folder (" +
                                 (l.dir / ".var/app/com.mojang.Minecraft").string() +
                                 "), or give it access: flatpak override --user --filesystem=" + games.string() +
                                 " com.mojang.Minecraft");
  const fs::path mc = l.dir / ".var/app/com.mojang.Minecraft/.minecraft";
  auto profiles = parse_json(test::read_text(mc / "launcher_profiles.json"));
  ASSERT_TRUE(profiles.ok());
  EXPECT_EQ((*profiles)["profiles"]["corvane-1.21.4"]["gameDir"], (games / "1.21.4").string());

  // What "flatpak override --user --filesystem=..." writes.
  test::write_text(l.dir / ".local/share/flatpak/overrides/com.mojang.Minecraft",
                   "[Context]\nfilesystems=" + games.string() + ";\n");
  r = l.run();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_NE(l.detail("profile", "ok"), nullptr);
  EXPECT_EQ(l.detail("profile", "warn"), nullptr);
}

// Given the home folder ("flatpak override --user --filesystem=home"), the
// sandbox no longer maps its .minecraft into its own folder: the profile and
// both server lists go to the real ~/.minecraft, the game folder to the usual
// profiles folder. "host" leaves out /tmp, so a profiles folder there warns.
TEST(ClientLaunchRun, FlatpakGivenTheHomeFolderGetsTheRealMinecraftFolder) {
  ClientLaunch l(ClientLaunch::Launcher::Flatpak);
  l.serve_cached_package();
  l.store().settings.with([](Settings& s) { s.syncMainList = true; });
  const fs::path overrides = l.dir / ".local/share/flatpak/overrides/com.mojang.Minecraft";
  test::write_text(overrides, "[Context]\nfilesystems=home;\n");
  auto r = l.run();
  ASSERT_TRUE(r.ok) << r.value.dump();
  const fs::path mc = l.dir / ".minecraft";
  const fs::path game = l.dir / "Corvane Ravizav" / "profiles" / "1.21.4";
  auto profiles = parse_json(test::read_text(mc / "launcher_profiles.json"));
  ASSERT_TRUE(profiles.ok());
  EXPECT_EQ((*profiles)["profiles"]["corvane-1.21.4"]["gameDir"], game.string());
  EXPECT_TRUE(fs::exists(mc / "servers.dat"));
  EXPECT_TRUE(fs::exists(game / "servers.dat"));
  EXPECT_EQ(read_managed_list(game / "mods").size(), 3u);
  EXPECT_NE(l.detail("profile", "ok"), nullptr);
  EXPECT_FALSE(fs::exists(l.dir / ".var/app/com.mojang.Minecraft/.minecraft"));

  const fs::path tmp_profiles = fs::path("/tmp") / (l.dir.path().filename().string() + "-profiles");
  l.store().settings.with([&](Settings& s) {
    s.profilesDir = tmp_profiles.string();
    s.mcDir = (l.dir / "mc").string();
  });
  test::write_text(overrides, "[Context]\nfilesystems=host;" + (l.dir / "mc").string() + ";\n");
  r = l.run();
  std::error_code ec;
  fs::remove_all(tmp_profiles, ec);
  ASSERT_TRUE(r.ok) << r.value.dump();
  Json warn = l.detail("profile", "warn");
  EXPECT_EQ(warn["code"], "flatpak_folder");
  EXPECT_EQ(
      warn["message"].get<std::string>().rfind(
          "The Minecraft Launcher runs as a Flatpak and can't reach " + tmp_profiles.string() + ". Clear that", 0),
      0u)
      << warn;
}

// A launcher installed per user and granted ~/.minecraft itself, or a folder
// holding it, sees the real one once it exists: the profile and the main
// server list go there, each profile's game folder where the sandbox can
// write. The system's overrides don't apply to it, and without a
// ~/.minecraft Flatpak keeps the app's own copy.
TEST(ClientLaunchRun, FlatpakGrantOfTheGameFolderGetsTheRealOne) {
  ClientLaunch l(ClientLaunch::Launcher::Flatpak);
  l.store().settings.with([](Settings& s) {
    s.syncMainList = true;
    s.clientEnabled = false;
  });
  const fs::path home = l.dir.path();
  const fs::path real = home / ".minecraft";
  const fs::path app = home / ".var/app/com.mojang.Minecraft";
  const fs::path user_overrides = home / ".local/share/flatpak/overrides/com.mojang.Minecraft";
  const fs::path sys_overrides = home / "system-flatpak/overrides/com.mojang.Minecraft";
  struct Case {
    const char* name;
    fs::path file;
    std::string grants;
    bool exists;  // ~/.minecraft on the host
    fs::path mc, profiles;
    bool warns;  // the launcher can't write its profile file there
  } cases[] = {
      {"~/.minecraft", user_overrides, "~/.minecraft", true, real, app / "Corvane Ravizav/profiles", false},
      {"home/.minecraft read-only", user_overrides, "home/.minecraft:ro", true, real, app / "Corvane Ravizav/profiles",
       true},
      {"a parent of home", user_overrides, home.parent_path().string(), true, real, home / "Corvane Ravizav/profiles",
       false},
      {"the system's home override", sys_overrides, "home", true, app / ".minecraft", app / "Corvane Ravizav/profiles",
       false},
      {"~/.minecraft missing", user_overrides, "~/.minecraft", false, app / ".minecraft",
       app / "Corvane Ravizav/profiles", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& d : {real, app, home / "Corvane Ravizav"}) fs::remove_all(d);
    fs::remove(user_overrides);
    fs::remove(sys_overrides);
    if (c.exists) fs::create_directories(real);
    test::write_text(c.file, "[Context]\nfilesystems=" + c.grants + ";\n");
    auto r = l.run();
    ASSERT_TRUE(r.ok) << r.value.dump();
    auto profiles = parse_json(test::read_text(c.mc / "launcher_profiles.json"));
    ASSERT_TRUE(profiles.ok());
    EXPECT_EQ((*profiles)["profiles"]["corvane-1.21.4"]["gameDir"], (c.profiles / "1.21.4").string());
    EXPECT_TRUE(fs::exists(c.mc / "servers.dat"));
    EXPECT_TRUE(fs::exists(c.profiles / "1.21.4" / "servers.dat"));
    const fs::path other = c.mc == real ? app / ".minecraft" : real;
    EXPECT_FALSE(fs::exists(other / "launcher_profiles.json"));
    EXPECT_FALSE(fs::exists(other / "servers.dat"));
    EXPECT_EQ(l.detail("profile", c.warns ? "warn" : "ok")["gameDir"], (c.profiles / "1.21.4").string());
    if (c.warns) {
      EXPECT_EQ(l.detail("profile", "warn")["code"], "flatpak_folder");
    }
    EXPECT_EQ(l.invoke("official_status").value["mcDir"], c.mc.string());
  }
}

// Flatpak's override files are read on every command that names the game
// folder: a FIFO nobody writes or a link to the endless /dev/zero among them
// grants nothing, and the program goes on answering.
TEST(ClientLaunchRun, FlatpakOverrideFilesThatAreNoFilesHoldNothingUp) {
  ClientLaunch l(ClientLaunch::Launcher::Flatpak);
  const fs::path overrides = l.dir / ".local/share/flatpak/overrides";
  fs::create_directories(overrides);
  ASSERT_EQ(::mkfifo((overrides / "com.mojang.Minecraft").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", overrides / "global");
  auto answer = std::make_shared<std::promise<platform::TestHost::Answer>>();
  auto status = answer->get_future();
  std::thread([&l, answer] { answer->set_value(l.invoke("official_status")); }).detach();
  // A hang ends the test run: the command would never let go of the program.
  if (status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "official_status hangs\n");
    std::_Exit(1);
  }
  auto r = status.get();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["mcDir"], (l.dir / ".var/app/com.mojang.Minecraft/.minecraft").string());
}

// Another copy of the program (the real one, on its browser host, on the same
// data and game folders) installs the package into a profile while this copy
// is in the middle of an install there: it waits for its turn and works on
// the list this copy left, so the mod this copy placed is the program's and
// goes, never kept as the user's.
TEST(ClientLaunchRun, AnotherCopyWaitsForThisCopysModsInstall) {
  ClientLaunch l;
  l.serve_cached_package();
  auto env = l.env;
  env["PATH"] = "/usr/bin:/bin";
  test::OtherCopy other(env);
  ASSERT_GT(other.port, 0) << "the program on its browser host did not start";
  const fs::path mods = l.dir / "profiles" / "1.21.4" / "mods";
  fs::create_directories(mods);
  std::pair<int, std::string> answer;
  {
    auto turn = std::make_optional(FolderLock::take(mods));
    ASSERT_TRUE(turn->ok()) << turn->error();
    auto launch = std::async(std::launch::async, [&] {
      return other.invoke("prepare_and_launch", Json{{"version", "1.21.4"}, {"open", false}, {"forceSync", false}});
    });
    // The other copy has written the Fabric profile, its step before the mods.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(l.dir / "mc" / "versions" / kId / (kId + ".json")); }));
    // This copy's install, under way: a mod placed and listed.
    test::write_text(mods / "extra-0.1.jar", "placed by this copy");
    test::write_text(mods / ".corvane-managed.json", R"({"files": ["extra-0.1.jar"]})");
    turn.reset();
    answer = launch.get();
  }
  ASSERT_EQ(answer.first, 200) << answer.second;
  Json result = Json::parse(answer.second);
  EXPECT_EQ(result["client"]["mods"]["removed"], Json::array({"extra-0.1.jar"})) << result["client"];
  EXPECT_EQ(result["client"]["mods"]["foreign"], Json::array()) << result["client"];
  EXPECT_FALSE(fs::exists(mods / "extra-0.1.jar"));
  EXPECT_EQ(read_managed_list(mods).size(), 3u);
}
