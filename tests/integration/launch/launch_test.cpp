// The whole prepare-and-launch run through the dispatcher, against the fake
// web API and manifest on 127.0.0.1, with temporary game and profile folders
// and a fake official launcher.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <functional>
#include <future>

#include "context/context.hpp"
#include "fake_services.hpp"
#include "game_reader.hpp"
#include "hosts/test_host.hpp"
#include "lib/startup.hpp"
#include "nbt/nbt.hpp"
#include "program.hpp"
#include "serverlist/memory.hpp"
#include "serverlist/serverlist.hpp"
#include "support.hpp"

using namespace corvane;
using corvane::fakes::FakeAnswer;
using corvane::fakes::FakeServices;
using corvane::platform::TestHost;
using corvane::test::TempDir;

namespace {

// A Program set up for launch runs. The API, the version manifest and the client manifest all
// point at the fake services. The game and profiles folders live inside the test folder, and the
// official launcher is a copy of the fake launcher script. The pids of processes a test forks are
// kept so the destructor can kill them.
struct Launch : test::Program {
  FakeServices fake;
  std::vector<pid_t> children;

  Launch() {
    fs::create_directories(dir / "bin");
    // A copy, so a test can change its permissions without touching the shared fixture.
    fs::copy_file(test::fixture("launcher/fake-launcher.sh"), dir / "bin" / "fake-launcher.sh");
    env["CORVANE_NO_AUTOSTART"] = "1";
    env["CORVANE_API"] = fake.base_url();
    env["CORVANE_MANIFEST_URL"] = fake.manifest_url();
    env["CORVANE_MC_DIR"] = (dir / "mc").string();
    env["CORVANE_PROFILES_DIR"] = (dir / "profiles").string();
    env["CORVANE_OFFICIAL_LAUNCHER"] = launcher().string();
    // The fake's signed manifest has no builds: the client step warns.
    env["CORVANE_CLIENT_MANIFEST"] = fake.client_manifest_url();
  }
  // Signals each child's process group and then the child itself. Nothing is reaped here.
  ~Launch() {
    for (pid_t p : children) {
      ::kill(-p, SIGKILL);
      ::kill(p, SIGKILL);
    }
  }
  fs::path launcher() const { return dir / "bin" / "fake-launcher.sh"; }
  fs::path profiles() const { return dir / "profiles"; }
  fs::path mc() const { return dir / "mc"; }

  // The extra variables overwrite the constructor's before Program::start reads the environment,
  // so a test's override wins. The game folder is created only after the start.
  void start(std::map<std::string, std::string> extra = {}) {
    for (auto& [k, v] : extra) env[k] = v;
    Program::start();
    fs::create_directories(mc());
  }

  // Events are cleared first, so steps() and detail() see only this run's events.
  TestHost::Answer run(Json args) {
    host.clear_events();
    return host.invoke("prepare_and_launch", args);
  }

  // (id, state) of every "launch-step" event, in order.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : host.events())
      if (name == "launch-step")
        out.push_back(payload["id"].get<std::string>() + "/" + payload["state"].get<std::string>());
    return out;
  }
  // Returns the detail of the first event with this id and state, or null when the run never
  // reached that state. Tests rely on the null to show that a step did not end that way.
  Json detail(const std::string& id, const std::string& state) {
    for (const auto& [name, payload] : host.events())
      if (name == "launch-step" && payload["id"] == id && payload["state"] == state) return payload["detail"];
    return nullptr;
  }

  // A process that looks like the game running in `game_dir`.
  void start_game(const fs::path& game_dir) {
    // Unlike the watcher test's helper, this does not wait for the exec: the caller waits on /proc
    // itself. The version is always "1.21.4".
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      std::string gd = game_dir.string();
      std::string script = test::fixture("launcher/fake-game.sh").string();
      execl("/bin/sh", "sh", script.c_str(), "--gameDir", gd.c_str(), "--version", "1.21.4", nullptr);
      _exit(127);
    }
    children.push_back(pid);
  }
};

// Starts from open true and forceSync false; keys in extra replace them. For example,
// args({{"open", false}}) gives open false and forceSync false.
Json args(Json extra) {
  Json a = {{"open", true}, {"forceSync", false}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// The events of a run that gets as far as opening the launcher: each of the six steps runs and
// then ends "ok", except the client step, which ends "warn".
const std::vector<std::string> kFullRun = {"version/run", "version/ok",  "launcher/run", "launcher/ok",
                                           "client/run",  "client/warn", "profile/run",  "profile/ok",
                                           "ravizav/run", "ravizav/ok",  "open/run",     "open/ok"};

// A game folder's server list file as read; the game reads it too.
NamedTag read_list(const fs::path& file) {
  // First checks that the bytes pass the game's own reader, then parses them. When parsing fails
  // it returns an empty NamedTag, so callers find no "servers" list instead of crashing.
  std::string bytes = test::read_text(file);
  EXPECT_EQ(test::game_read_error(bytes), "") << file;
  NbtCursor c(bytes);
  auto root = read_nbt_named(c);
  EXPECT_TRUE(root.ok()) << file;
  return root.ok() ? std::move(*root) : NamedTag{};
}

// The addresses in a game folder's server list, in order.
std::vector<std::string> list_addresses(const fs::path& file) {
  NamedTag root = read_list(file);
  std::vector<std::string> out;
  // A missing "servers" entry, or one that is not a list, gives an empty vector.
  if (const Tag* l = compound_get(root.tag, "servers"); l && l->as_list())
    for (const Tag& e : l->as_list()->items) out.push_back(tag_string_ip(e));
  return out;
}

}  // namespace

TEST(Launch, LatestAliasesResolveToTheLatestRelease) {
  Launch l;
  l.start();
  // The empty string, "latest", and a request with no "version" key all resolve to the manifest's
  // latest release.
  for (Json version : {Json(""), Json("latest"), Json(nullptr)}) {
    Json a = args({});
    if (!version.is_null()) a["version"] = version;
    auto r = l.run(a);
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(l.steps(), kFullRun);
    EXPECT_EQ(r.value["version"], "1.21.4");
    EXPECT_EQ(r.value["fallback"], false);
    EXPECT_EQ(r.value["profile"], "Corvane \xC2\xB7 1.21.4");
    EXPECT_EQ(r.value["launchVersion"], "1.21.4");
    EXPECT_EQ(l.detail("client", "warn"),
              (Json{{"code", "client_unsupported"}, {"version", "1.21.4"}, {"removed", Json::array()}}));
    EXPECT_EQ(l.detail("open", "ok"), (Json{{"kind", "custom"}}));
    // The saved lastVersion is the argument as given, not the version it resolved to: "" and
    // "latest" are kept as written, and a missing key saves "".
    EXPECT_EQ(l.app->store->settings.get().lastVersion, version.is_null() ? "" : version.get<std::string>());
  }
  // The keys of the answer in their order.
  auto r = l.run(args({{"version", "1.21.4"}}));
  // Checks the order of the answer's keys, not only which keys are present.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "type", "profile", "gameDir", "profiles", "ravizav", "fallback",
                                            "client", "launchVersion"}));
  EXPECT_TRUE(fs::exists(l.mc() / "launcher_profiles.json"));
  EXPECT_TRUE(fs::exists(l.profiles() / "1.21.4" / "servers.dat"));
  // The fake launcher leaves a ".txt" file next to itself when it runs; the test waits for it
  // because it can appear after the answer.
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(l.launcher().string() + ".txt"); }));
  EXPECT_EQ(r.value["ravizav"]["count"], 2);  // the entry without a join address is not offered
}

TEST(Launch, ServerVersions) {
  Launch l;
  l.start();
  // A server with its own version; the version argument plays no part.
  auto r = l.run(args({{"server", "skyblock"}, {"version", "1.20.6"}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The server's own version from the fake API, 1.21.1, replaces the requested 1.20.6.
  EXPECT_EQ(r.value["version"], "1.21.1");
  EXPECT_EQ(r.value["fallback"], false);
  EXPECT_EQ(r.value["profile"], "Corvane Skyblock (1.21.1)");
  EXPECT_TRUE(fs::is_directory(l.profiles() / "server-skyblock"));
  EXPECT_EQ(l.app->store->settings.get().lastVersion, "");  // a server run leaves it alone
  // Without mcVersion: the latest release, as a fallback.
  r = l.run(args({{"server", "creative-lab"}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["version"], "1.21.4");
  EXPECT_EQ(r.value["fallback"], true);
  // An mcVersion the manifest does not know: the same fallback, no error.
  Json servers = l.fake.servers();
  servers[0]["mcVersion"] = "0.0.1";
  l.fake.set_servers(servers);
  r = l.run(args({{"server", "survival"}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["version"], "1.21.4");
  EXPECT_EQ(r.value["fallback"], true);
  EXPECT_EQ(l.detail("version", "ok"), (Json{{"id", "1.21.4"}, {"type", "release"}, {"fallback", true}}));
}

TEST(Launch, SlugBecomesTheProfileKey) {
  Launch l;
  l.start();
  // "Sky Block!" becomes the slug "Sky_Block_": both the space and the "!" are replaced by "_".
  // The fake answers only at that path, so the request itself must use the changed slug. The
  // profile folder then gets the "server-" prefix and the launcher profile key the
  // "corvane-server-" prefix.
  l.fake.script("GET", "/api/public/ravizav/Sky_Block_",
                FakeAnswer::json(200, Json{{"server", {{"name", "Sky Block"}, {"mcVersion", "1.21.1"}}}}));
  auto r = l.run(args({{"server", "Sky Block!"}, {"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(fs::is_directory(l.profiles() / "server-Sky_Block_"));
  auto doc = parse_json(test::read_text(l.mc() / "launcher_profiles.json"));
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE((*doc)["profiles"].contains("corvane-server-Sky_Block_"));
  EXPECT_EQ(r.value["profiles"]["key"], "corvane-server-Sky_Block_");
}

TEST(Launch, UnknownVersionStopsBeforeAnythingIsWritten) {
  Launch l;
  l.start();
  // A version the manifest does not list.
  auto r = l.run(args({{"version", "9.9.9"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "unknown_version");
  EXPECT_EQ(l.steps(), (std::vector<std::string>{"version/run", "version/err"}));
  EXPECT_EQ(l.detail("version", "err"),
            (Json{{"code", "unknown_version"}, {"message", "9.9.9 is not a Minecraft: Java Edition version"}}));
  // The run stopped at the version step, so neither a profile folder nor a launcher profile file
  // exists.
  EXPECT_FALSE(fs::exists(l.profiles()));
  EXPECT_FALSE(fs::exists(l.mc() / "launcher_profiles.json"));
}

TEST(Launch, ManifestAndServerFailures) {
  Launch l;
  l.start();
  // A failing manifest ends the run with "manifest", and the HTTP status becomes the step's
  // message.
  l.fake.script("GET", "/mc/game/version_manifest_v2.json", FakeAnswer::error(500, "down"));
  auto r = l.run(args({}));
  EXPECT_EQ(r.value, "manifest");
  EXPECT_EQ(l.detail("version", "err")["message"], "HTTP 500");
  // With the scripts cleared the manifest answers again, and an unknown server ends the run with
  // "server". The failure is reported under the version step, before the launcher step is reached.
  l.fake.clear_scripts();
  r = l.run(args({{"server", "nope"}}));
  EXPECT_EQ(r.value, "server");
  EXPECT_EQ(l.steps(), (std::vector<std::string>{"version/run", "version/err"}));
}

TEST(Launch, RunningLauncherIsRefusedEvenWithoutOpen) {
  Launch l;
  // CORVANE_OFFICIAL_PROCESS names the process the launcher check looks for, so a forked "sleep"
  // stands in as a running launcher.
  l.start({{"CORVANE_OFFICIAL_PROCESS", "sleep"}});
  test::write_text(l.mc() / "launcher_profiles.json", R"({"profiles": {}})");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    execl("/bin/sleep", "sleep", "300", nullptr);
    _exit(127);
  }
  l.children.push_back(pid);
  // Waits until /proc/<pid>/comm starts with "sleep". Until the exec has happened, the name is
  // still the test binary's.
  ASSERT_TRUE(test::wait_until(
      [&] { return test::read_text("/proc/" + std::to_string(pid) + "/comm").rfind("sleep", 0) == 0; }));
  auto r = l.run(args({{"open", false}}));
  EXPECT_EQ(r.value, "launcher_running");
  EXPECT_EQ(l.steps(), (std::vector<std::string>{"version/run", "version/ok", "launcher/run", "launcher/err"}));
  // The profile file is byte for byte as written and has no backup, so the refusal came before any
  // profile write.
  EXPECT_EQ(test::read_text(l.mc() / "launcher_profiles.json"), R"({"profiles": {}})");
  EXPECT_FALSE(fs::exists(l.mc() / "launcher_profiles.json.corvane-bak"));
}

TEST(Launch, NoLauncherInstalled) {
  Launch l;
  // A launcher path that does not exist.
  l.start({{"CORVANE_OFFICIAL_LAUNCHER", (l.dir / "missing").string()}});
  auto r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Prepared without a launcher: a warning, not a tick.
  EXPECT_EQ(l.detail("launcher", "warn"), (Json{{"install", nullptr}}));
  EXPECT_TRUE(l.detail("launcher", "ok").is_null());
  EXPECT_EQ(l.steps().back(), "ravizav/ok");
  // With open true the same missing launcher is an error, "not_installed", whose message is the
  // download page.
  r = l.run(args({}));
  EXPECT_EQ(r.value, "not_installed");
  EXPECT_EQ(l.detail("launcher", "err")["message"], "https://www.minecraft.net/download");
}

TEST(Launch, ServerListOfflineStillOpensTheLauncher) {
  Launch l;
  l.start();
  // The server list answers 503: the list step warns with the status, the answer's "ravizav" is
  // null, and the launcher still opens.
  l.fake.script("GET", "/api/public/ravizav", FakeAnswer::error(503, "maintenance"));
  auto r = l.run(args({}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.detail("ravizav", "warn"), (Json{{"code", "ravizav_offline"}, {"message", "HTTP 503"}}));
  EXPECT_TRUE(r.value["ravizav"].is_null());
  EXPECT_EQ(l.steps().back(), "open/ok");
}

TEST(Launch, GameRunningInTheProfileFolder) {
  Launch l;
  l.start();
  fs::path game_dir = l.profiles() / "1.21.4";
  fs::create_directories(game_dir);
  // A fake game running in the very profile folder this run syncs.
  l.start_game(game_dir);
  ASSERT_TRUE(test::wait_until([&] {
    std::string cmd = test::read_text("/proc/" + std::to_string(l.children.back()) + "/cmdline");
    return cmd.find("--gameDir") != std::string::npos;
  }));
  auto r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  auto d = l.detail("ravizav", "warn");
  EXPECT_EQ(d["code"], "game_running");
  // One folder, the profile list, skipped because of the running game. There is no report and no
  // servers.dat, because nothing was written while the game holds the folder.
  ASSERT_EQ(d["sync"]["dirs"].size(), 1u);
  EXPECT_EQ(d["sync"]["dirs"][0]["list"], "profile");
  EXPECT_EQ(d["sync"]["dirs"][0]["skipped"], "game_running");
  EXPECT_FALSE(d["sync"]["dirs"][0].contains("report"));
  EXPECT_FALSE(fs::exists(game_dir / "servers.dat"));
}

TEST(Launch, ArgumentsAreTakenFirst) {
  Launch l;
  l.start();
  // The request has no "open" key. The argument error comes before any step event, and
  // launch_in_progress is back to 0, so the refused call is not counted as a run.
  auto r = l.host.invoke("prepare_and_launch", Json{{"forceSync", false}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "invalid args `open` for command `prepare_and_launch`: command prepare_and_launch missing "
            "required key open");
  EXPECT_TRUE(l.steps().empty());
  EXPECT_EQ(launch_in_progress.load(), 0);
}

// The main folder's list as the game wrote it, before the program ever ran
// there: every entry and tag of the user's stays byte for byte, the maker's
// servers come in, and a second run changes nothing. A list under the old
// name "ravizav.dat" is neither read nor written.
TEST(Launch, MainListAlsoSyncedWhenAsked) {
  Launch l;
  l.start();
  // With syncMainList on, the main game folder's list is synced after the profile folder's.
  l.app->store->settings.with([](Settings& s) { s.syncMainList = true; });
  const fs::path game_dir = l.profiles() / "1.21.4";
  const std::string game_written = test::read_text(test::fixture("serverlist/servers.dat"));
  test::write_text(l.mc() / "servers.dat", game_written);
  test::write_text(l.mc() / "ravizav.dat", "an old list");
  auto r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  const Json& dirs = r.value["ravizav"]["dirs"];
  ASSERT_EQ(dirs.size(), 2u);
  // dirs[0] is the new profile folder, which gets both servers that have a join address. dirs[1]
  // is the main list.
  EXPECT_EQ(dirs[0]["report"]["added"], Json::array({"survival", "skyblock"}));
  // The maker's entry the game kept counts as the maker's; the user's two are kept.
  EXPECT_EQ(dirs[1]["report"], (Json{{"added", Json::array({"skyblock"})},
                                     {"updated", Json::array()},
                                     {"removed", Json::array()},
                                     {"dismissed", Json::array()},
                                     {"kept", 2},
                                     {"written", true},
                                     {"backup", true}}));
  EXPECT_EQ(list_addresses(game_dir / "servers.dat"),
            (std::vector<std::string>{"survival.corvane.example", "sky.corvane.example:25566"}));
  // The backup holds the game's file exactly as it was before the first write.
  EXPECT_EQ(test::read_text(l.mc() / "servers.dat.bak"), game_written);

  // Without the entry added on top, the list is the game's file to the byte.
  NamedTag main = read_list(l.mc() / "servers.dat");
  ASSERT_NE(compound_get(main.tag, "servers"), nullptr);
  // The added entry sits at index 0, on top of the four. With it removed, writing the tree again
  // must give back the game's bytes exactly, which shows every other entry and tag was kept as it
  // was.
  auto& items = compound_get(main.tag, "servers")->as_list()->items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(tag_string_name(items[0]), "Corvane Skyblock");
  EXPECT_EQ(tag_string_ip(items[0]), "sky.corvane.example:25566");
  items.erase(items.begin());
  std::string without_added;
  write_nbt_named(without_added, main);
  EXPECT_EQ(without_added, game_written);

  // A second run with the same answer writes no list, changes no bytes, and leaves the first
  // backup in place.
  const std::string main_after = test::read_text(l.mc() / "servers.dat");
  const std::string profile_after = test::read_text(game_dir / "servers.dat");
  r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  for (const Json& dir : r.value["ravizav"]["dirs"]) EXPECT_EQ(dir["report"]["written"], false) << dir.dump();
  EXPECT_EQ(test::read_text(l.mc() / "servers.dat"), main_after);
  EXPECT_EQ(test::read_text(game_dir / "servers.dat"), profile_after);
  EXPECT_EQ(test::read_text(l.mc() / "servers.dat.bak"), game_written);

  // The old-named file is left as it was in the main folder and is never created in the profile
  // folder.
  EXPECT_EQ(test::read_text(l.mc() / "ravizav.dat"), "an old list");
  EXPECT_FALSE(fs::exists(game_dir / "ravizav.dat"));
}

TEST(ServerCommands, TwoListRequestsInFlightBothAnswer) {
  Launch l;
  l.start();
  // A 300 ms delay keeps the first answer back until the second request has arrived, so the two
  // calls really overlap.
  FakeAnswer slow = FakeAnswer::json(200, Json{{"ravizav", l.fake.servers()}});
  slow.delay = std::chrono::milliseconds(300);
  l.fake.script("GET", "/api/public/ravizav", slow);
  auto a = std::async(std::launch::async, [&] { return l.host.invoke("ravizav_list", Json::object()); });
  auto b = std::async(std::launch::async, [&] { return l.host.invoke("ravizav_list", Json::object()); });
  // Both requests reach the server before either answer is sent.
  EXPECT_TRUE(l.fake.wait_for_requests("/api/public/ravizav", 2));
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok && rb.ok);
  EXPECT_EQ(ra.value["offline"], false);
  // Both callers get the same answer, holding the fake's three servers.
  EXPECT_EQ(ra.value["data"]["ravizav"].size(), 3u);
  EXPECT_EQ(rb.value, ra.value);

  // A missing slug fails argument checking with the same wording as prepare_and_launch.
  auto missing = l.host.invoke("server_get", Json::object());
  EXPECT_EQ(missing.value,
            "invalid args `slug` for command `server_get`: command server_get missing required key slug");
  auto one = l.host.invoke("server_get", Json{{"slug", "skyblock"}});
  ASSERT_TRUE(one.ok) << one.value;
  EXPECT_EQ(one.value["data"]["server"]["slug"], "skyblock");
  auto versions = l.host.invoke("versions", Json::object());
  ASSERT_TRUE(versions.ok) << versions.value;
  // The versions command reports the manifest's latest release.
  EXPECT_EQ(versions.value["latest"]["release"], "1.21.4");
}

TEST(Launch, LaterStopsKeepWhatEarlierStepsDid) {
  Launch l;
  l.start();
  const std::vector<std::string> up_to_launcher = {"version/run", "version/ok", "launcher/run", "launcher/ok"};

  // The profiles folder can't hold the game folder: "io" under "profile", with no "run" before it.
  test::write_text(l.profiles(), "not a folder");
  // A file where the profiles folder should be fails right after the launcher step. The client
  // step is never reached, so only "profile/err" follows.
  auto r = l.run(args({{"version", "1.21.4"}}));
  EXPECT_EQ(r.value, "io");
  std::vector<std::string> want = up_to_launcher;
  want.push_back("profile/err");
  EXPECT_EQ(l.steps(), want);
  EXPECT_EQ(l.detail("profile", "err")["code"], "io");
  EXPECT_FALSE(l.detail("profile", "err")["message"].get<std::string>().empty());
  // Removed so the next case meets a usable profiles folder.
  fs::remove(l.profiles());

  // A launcher file that isn't JSON: "profiles_file", left as it was; the game folder stays.
  test::write_text(l.mc() / "launcher_profiles.json", "{broken");
  // A launcher file that is not JSON fails at the profile step, after the client step has already
  // warned. The game folder has been created, but no list has been written in it.
  r = l.run(args({{"version", "1.21.4"}}));
  EXPECT_EQ(r.value, "profiles_file");
  want = up_to_launcher;
  for (const char* s : {"client/run", "client/warn", "profile/run", "profile/err"}) want.push_back(s);
  EXPECT_EQ(l.steps(), want);
  EXPECT_NE(l.detail("profile", "err")["message"].get<std::string>().find("is not valid JSON"), std::string::npos);
  EXPECT_EQ(test::read_text(l.mc() / "launcher_profiles.json"), "{broken");
  EXPECT_TRUE(fs::is_directory(l.profiles() / "1.21.4"));
  EXPECT_FALSE(fs::exists(l.profiles() / "1.21.4" / "servers.dat"));
  fs::remove(l.mc() / "launcher_profiles.json");

  // A launcher that can't be started: "open_failed" after the profile and the lists were written,
  // and the version choice is not remembered.
  fs::permissions(l.launcher(), fs::perms::owner_read | fs::perms::owner_write);
  r = l.run(args({{"version", "1.21.4"}}));
  EXPECT_EQ(r.value, "open_failed");
  EXPECT_EQ(l.steps().back(), "open/err");
  EXPECT_EQ(l.steps()[l.steps().size() - 2], "open/run");
  EXPECT_EQ(l.detail("open", "err")["message"].get<std::string>().rfind("Couldn't start the Minecraft Launcher: ", 0),
            0u);
  EXPECT_TRUE(fs::exists(l.mc() / "launcher_profiles.json"));
  EXPECT_TRUE(fs::exists(l.profiles() / "1.21.4" / "servers.dat"));
  // The launcher did not open, so the version choice stays unsaved, even though the profile and
  // the list were written.
  EXPECT_EQ(l.app->store->settings.get().lastVersion, "");
}

TEST(Launch, UnreadableServerListIsAWarningAndLeftUntouched) {
  Launch l;
  l.start();
  fs::path game_dir = l.profiles() / "1.21.4";
  // A servers.dat in the profile folder that is not a server list.
  test::write_text(game_dir / "servers.dat", "not a server list");
  auto r = l.run(args({}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.steps().back(), "open/ok");
  Json d = l.detail("ravizav", "warn");
  EXPECT_EQ(d["code"], "ravizav_file");
  ASSERT_EQ(d["sync"]["dirs"].size(), 1u);
  const Json& dir = d["sync"]["dirs"][0];
  EXPECT_EQ(dir["dir"], game_dir.string());
  EXPECT_FALSE(dir.contains("report"));
  const std::string text = dir["error"].get<std::string>();
  EXPECT_EQ(text.rfind("servers.dat is unreadable (", 0), 0u) << text;
  const std::string tail = ") \xE2\x80\x93 left untouched";
  // min keeps substr in range when the message is shorter than the expected tail, so a short text
  // fails the check instead of throwing.
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
  EXPECT_EQ(test::read_text(game_dir / "servers.dat"), "not a server list");
  // The answer's "ravizav" is the same object as the warning's "sync", and its compact text begins
  // with the "dirs" key.
  EXPECT_EQ(r.value["ravizav"], d["sync"]);
  EXPECT_EQ(dump_compact(d["sync"]).rfind(R"({"dirs":)", 0), 0u);
}

TEST(Launch, FetchesInStepOrderWithoutSignIn) {
  Launch l;
  l.start();
  // A server run that is not signed in: every request is a GET carrying the program's user agent
  // and no authorization header.
  auto r = l.run(args({{"server", "skyblock"}, {"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  std::vector<std::string> targets;
  for (const auto& req : l.fake.requests()) {
    targets.push_back(req.target);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("user-agent"), "CorvaneRavizav/" + std::string(kVersion));
    EXPECT_FALSE(req.header("authorization")) << req.target;
  }
  // The order follows the steps: the manifest, the server, the client manifest and its signature,
  // then the server list.
  EXPECT_EQ(targets, (std::vector<std::string>{"/mc/game/version_manifest_v2.json", "/api/public/ravizav/skyblock",
                                               "/corvane-client/manifest.json", "/corvane-client/manifest.json.sig",
                                               "/api/public/ravizav"}));
}

// Runs that overlap leave what they would leave one after the other: every
// profile entry, a memory that parses and keeps the user's deletion, and no
// false file warning. Each round starts on fresh folders, since a lost update
// shows only in some interleavings.
TEST(Launch, OverlappingRunsKeepEveryFile) {
  Launch l;
  l.start();
  // Three runs that share the launcher profile file and the main list, each with its own profile
  // folder. The second forces a sync.
  const std::vector<Json> runs = {
      args({{"version", "1.21.4"}, {"open", false}}),
      args({{"version", "1.21.1"}, {"open", false}, {"forceSync", true}}),
      args({{"server", "skyblock"}, {"open", false}}),
  };
  // Starts every run of the batch on its own thread and waits for all of them. Each must succeed
  // with no folder error and no step that warns. Events are cleared first, so the warn check
  // covers only this batch.
  auto run_together = [&](const std::vector<Json>& batch, const std::string& what) {
    l.host.clear_events();
    std::vector<std::future<TestHost::Answer>> answers;
    for (const Json& a : batch)
      answers.push_back(std::async(std::launch::async, [&l, a] { return l.host.invoke("prepare_and_launch", a); }));
    for (auto& f : answers) {
      auto r = f.get();
      ASSERT_TRUE(r.ok) << what << ": " << r.value.dump();
      for (const auto& d : r.value["ravizav"]["dirs"]) EXPECT_FALSE(d.contains("error")) << what << ": " << d.dump();
    }
    for (const auto& [name, payload] : l.host.events()) {
      if (name != "launch-step") continue;
      EXPECT_NE(payload["state"], "warn") << what << ": " << payload.dump();
    }
  };

  for (int round = 0; round < 6; ++round) {
    const std::string what = "round " + std::to_string(round);
    // Each round uses new folders under "round N", so what an earlier round wrote cannot hide a
    // lost update.
    const fs::path mc = l.dir / what / "mc", profiles = l.dir / what / "profiles";
    l.app->store->settings.with([&](Settings& s) {
      // With the client step off, the batch's no-warning check also covers the client step.
      s.clientEnabled = false;
      s.syncMainList = true;
      s.mcDir = mc.string();
      s.profilesDir = profiles.string();
    });
    run_together(runs, what);

    auto doc = parse_json(test::read_text(mc / "launcher_profiles.json"));
    ASSERT_TRUE(doc.ok()) << what;
    // No run's profile entry was lost to another run writing the same file.
    for (const char* id : {"corvane-1.21.4", "corvane-1.21.1", "corvane-server-skyblock"})
      EXPECT_TRUE((*doc)["profiles"].contains(id)) << what << ": " << id;
    for (const fs::path& dir : {mc, profiles / "1.21.4", profiles / "1.21.1", profiles / "server-skyblock"}) {
      // The memory file parses in each folder, and no file with "tmp" in its name is left behind.
      EXPECT_TRUE(memory_from_text(test::read_text(dir / "corvane-ravizav.json"))) << what << ": " << dir;
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << what << ": " << e.path();
    }

    // The user deletes a server from the main list; runs that meet afterwards keep it deleted.
    std::vector<Tag> kept;
    {
      // Rewrites the main list without the survival entry, as the user deleting it in the game
      // would.
      NamedTag root = read_list(mc / "servers.dat");
      ASSERT_NE(compound_get(root.tag, "servers"), nullptr) << what;
      for (const Tag& e : compound_get(root.tag, "servers")->as_list()->items)
        if (tag_string_ip(e) != "survival.corvane.example") kept.push_back(e);
      compound_set(root.tag, "servers", Tag::list(10, kept));
      std::string out;
      write_nbt_named(out, root);
      test::write_text(mc / "servers.dat", out);
    }
    std::vector<Json> unforced = runs;
    // No run forces a sync this time, so every run must respect the deletion.
    unforced[1]["forceSync"] = false;
    run_together(unforced, what + " after the deletion");
    // The main list holds only skyblock, and the memory marks survival as dismissed.
    EXPECT_EQ(list_addresses(mc / "servers.dat"), (std::vector<std::string>{"sky.corvane.example:25566"})) << what;
    auto memory = memory_from_text(test::read_text(mc / "corvane-ravizav.json"));
    ASSERT_TRUE(memory) << what;
    EXPECT_TRUE(memory->ravizav.at("survival").dismissed) << what;
  }
}

// A success answer with no usable server list between two normal answers:
// nothing is written, the cached list answers for it (or the step warns when
// there is none), and the server the user deleted stays deleted.
TEST(Launch, AnUnusableServerListAnswerIsAFailure) {
  Launch l;
  l.start();
  const fs::path game_dir = l.profiles() / "1.21.4";
  // The first run writes the list; the user then deletes its first entry, the survival server.
  ASSERT_TRUE(l.run(args({{"open", false}})).ok);
  // The user deletes the first maker server.
  {
    NamedTag root = read_list(game_dir / "servers.dat");
    auto& items = compound_get(root.tag, "servers")->as_list()->items;
    items.erase(items.begin());
    std::string out;
    write_nbt_named(out, root);
    test::write_text(game_dir / "servers.dat", out);
  }
  // The second run records that deletion in the memory.
  ASSERT_TRUE(l.run(args({{"open", false}})).ok);
  const std::string list = test::read_text(game_dir / "servers.dat");
  // The cached server list from the successful runs, kept so each case can start from it.
  const fs::path cache = l.dir / "data" / "cache" / "ravizav.json";
  const std::string cached = test::read_text(cache);

  // Answers with status 200 that still carry no usable server list.
  const std::pair<const char*, std::string> answers[] = {
      {"an empty object", "{}"},
      {"null", "null"},
      {"a string", "\"servers\""},
      {"servers not an array", R"({"ravizav": {"a": 1}})"},
      {"no join address", R"({"ravizav": [{"slug": "x", "name": "X"}]})"},
      {"HTML", "<html>maintenance</html>"},
      {"an empty body", ""},
  };
  for (bool with_cache : {true, false}) {
    for (const auto& [what, body] : answers) {
      SCOPED_TRACE(std::string(what) + (with_cache ? " with the cache" : " without the cache"));
      // Each case starts either with the cached list or with no cache at all.
      if (with_cache) test::write_text(cache, cached);
      else fs::remove(cache);
      l.fake.script("GET", "/api/public/ravizav", FakeAnswer::text(200, body, "application/json"));
      auto r = l.run(args({{"open", false}}));
      ASSERT_TRUE(r.ok) << r.value.dump();
      if (with_cache) {
        // The cached list answers instead: the result is marked offline, survival is still
        // dismissed, and the cache is not overwritten.
        EXPECT_EQ(r.value["ravizav"]["offline"], true);
        EXPECT_EQ(r.value["ravizav"]["dirs"][0]["report"]["dismissed"], Json::array({"survival"}));
        EXPECT_EQ(test::read_text(cache), cached);
      } else {
        // With no cache the list step warns "ravizav_offline", and no cache file is created from
        // the bad answer.
        Json d = l.detail("ravizav", "warn");
        EXPECT_EQ(d["code"], "ravizav_offline");
        EXPECT_FALSE(fs::exists(cache));
      }
      // In both cases the list's bytes are unchanged and the memory still marks survival as
      // dismissed.
      EXPECT_EQ(test::read_text(game_dir / "servers.dat"), list);
      auto memory = memory_from_text(test::read_text(game_dir / "corvane-ravizav.json"));
      ASSERT_TRUE(memory);
      EXPECT_TRUE(memory->ravizav.at("survival").dismissed);
    }
  }

  l.fake.clear_scripts();
  // With normal answers again nothing is added and survival stays dismissed, so the list keeps its
  // bytes.
  auto r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["ravizav"]["dirs"][0]["report"]["dismissed"], Json::array({"survival"}));
  EXPECT_EQ(r.value["ravizav"]["dirs"][0]["report"]["added"], Json::array());
  EXPECT_EQ(test::read_text(game_dir / "servers.dat"), list);
}

// An answer with one name cut between the halves of a character (a lone
// surrogate escape, as a JavaScript back end writes it): the servers reach the
// list all the same, and the game reads U+FFFD where the cut half was.
TEST(Launch, ANameCutMidCharacterCostsOnlyThatCharacter) {
  Launch l;
  l.start();
  const fs::path game_dir = l.profiles() / "1.21.4";
  // Alpha's name ends in a lone high surrogate escape; Beta's has the full pair.
  const std::string answer = R"json({"ravizav": [
    {"slug": "alpha", "name": "Alpha \ud83d", "joinAddress": "alpha.corvane.example"},
    {"slug": "beta", "name": "Beta \ud83d\ude00", "joinAddress": "beta.corvane.example"}
  ]})json";
  l.fake.script("GET", "/api/public/ravizav", FakeAnswer::text(200, answer, "application/json"));
  auto r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["ravizav"]["offline"], false) << r.value.dump();
  EXPECT_EQ(r.value["ravizav"]["dirs"][0]["report"]["added"], Json::array({"alpha", "beta"}));

  NamedTag root = read_list(game_dir / "servers.dat");  // read as the game reads it, too
  std::vector<std::u16string> names;
  if (const Tag* list = compound_get(root.tag, "servers"); list && list->as_list())
    for (const Tag& e : list->as_list()->items) names.push_back(test::utf16(tag_string_name(e)));
  // Only the cut character becomes U+FFFD; Beta's complete pair survives as one character.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha \uFFFD", u"Beta \U0001F600"}));
  EXPECT_EQ(list_addresses(game_dir / "servers.dat"),
            (std::vector<std::string>{"alpha.corvane.example", "beta.corvane.example"}));
}

// An answer that names one slug twice, and servers without one: the first of
// each counts, and a second launch with the same answer writes nothing, so
// the backup keeps the user's list from before the first.
TEST(Launch, RepeatedSlugsWriteNothingTheSecondTime) {
  Launch l;
  l.start();
  const fs::path game_dir = l.profiles() / "1.21.4";
  // Slug "alpha" appears twice, and two servers have no slug.
  l.fake.set_servers(parse_json(R"json([
    {"slug": "alpha", "name": "Alpha", "joinAddress": "alpha.corvane.example"},
    {"slug": "alpha", "name": "Alpha (old)", "joinAddress": "old.corvane.example"},
    {"name": "Event", "joinAddress": "event.corvane.example"},
    {"name": "Event 2", "joinAddress": "event2.corvane.example"}
  ])json")
                         .value());
  fs::create_directories(game_dir);
  const std::string users = test::read_text(test::fixture("serverlist/servers.dat"));
  test::write_text(game_dir / "servers.dat", users);
  auto r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Only the first "alpha" and the first server without a slug (reported as "") are added. They go
  // on top, above the three entries of the user's file.
  EXPECT_EQ(r.value["ravizav"]["dirs"][0]["report"]["added"], Json::array({"alpha", ""}));
  EXPECT_EQ(list_addresses(game_dir / "servers.dat"),
            (std::vector<std::string>{"alpha.corvane.example", "event.corvane.example", "survival.corvane.example",
                                      "smp.friends.example:25570", "203.0.113.7"}));
  const std::string list = test::read_text(game_dir / "servers.dat");
  const std::string memory = test::read_text(game_dir / "corvane-ravizav.json");
  // The backup holds the user's file as it was before this first write.
  EXPECT_EQ(test::read_text(game_dir / "servers.dat.bak"), users);

  // The same answer again: nothing is written and no new backup is made, so the backup still holds
  // the user's original list.
  r = l.run(args({{"open", false}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["ravizav"]["dirs"][0]["report"]["written"], false);
  EXPECT_EQ(r.value["ravizav"]["dirs"][0]["report"]["backup"], false);
  EXPECT_EQ(test::read_text(game_dir / "servers.dat"), list);
  EXPECT_EQ(test::read_text(game_dir / "corvane-ravizav.json"), memory);
  EXPECT_EQ(test::read_text(game_dir / "servers.dat.bak"), users);
}

// Whatever file or folder a run can't use, the text the overlay shows names it.
TEST(Launch, FileFailuresNameTheirPath) {
  // One failure case: how to set it up, the step and state expected to carry the text, and the
  // path that text must name.
  struct Case {
    const char* what;
    std::function<void(Launch&)> arrange;
    std::string step, state;
    std::function<fs::path(Launch&)> named;
  };
  const std::vector<Case> cases = {
      {"the profiles folder is a file", [](Launch& l) { test::write_text(l.profiles(), "x"); }, "profile", "err",
       [](Launch& l) { return l.profiles() / "1.21.4"; }},
      {"the profile's list is a folder",
       [](Launch& l) { fs::create_directories(l.profiles() / "1.21.4" / "servers.dat"); }, "ravizav", "warn",
       [](Launch& l) { return l.profiles() / "1.21.4" / "servers.dat"; }},
      {"the main list is a folder",
       [](Launch& l) {
         l.app->store->settings.with([](Settings& s) { s.syncMainList = true; });
         fs::create_directories(l.mc() / "servers.dat");
       },
       "ravizav", "warn", [](Launch& l) { return l.mc() / "servers.dat"; }},
      {"the main list's memory is a folder",
       [](Launch& l) {
         l.app->store->settings.with([](Settings& s) { s.syncMainList = true; });
         fs::create_directories(l.mc() / "corvane-ravizav.json");
       },
       "ravizav", "warn", [](Launch& l) { return l.mc() / "corvane-ravizav.json"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Launch l;
    l.start();
    c.arrange(l);
    (void)l.run(args({{"open", false}}));
    Json d = l.detail(c.step, c.state);
    ASSERT_FALSE(d.is_null()) << ::testing::PrintToString(l.steps());
    // The text gathers the step's message and every folder error in its sync detail.
    std::string text = d.contains("message") ? d["message"].get<std::string>() : "";
    if (d.contains("sync"))
      for (const Json& dir : d["sync"]["dirs"])
        if (dir.contains("error")) text += dir["error"].get<std::string>();
    // The path must be followed by ": ", and the text must carry the system's "(os error " part.
    EXPECT_NE(text.find(c.named(l).string() + ": "), std::string::npos) << text << d.dump();
    EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  }
}

// The launch has happened when the last played version can't be saved: the
// answer says so, the live setting holds it for this run.
TEST(Launch, ALastPlayedVersionThatIsNotSavedIsTheAnswersWarning) {
  Launch l;
  l.start();
  // The settings file can't be replaced, for root too: a folder holds its place.
  test::write_text(l.data() / "settings.json" / "x", "");
  // The launch itself succeeds with every step. Only saving the setting fails.
  auto r = l.run(args({{"version", "1.21.4"}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(l.steps(), kFullRun);
  ASSERT_TRUE(r.value["saveError"].is_string()) << r.value.dump();
  const std::string why = r.value["saveError"];
  // saveError begins with "Can't write <path>: ", and the live setting still holds 1.21.4 for this
  // run.
  EXPECT_EQ(why.rfind("Can't write " + (l.data() / "settings.json").string() + ": ", 0), 0u) << why;
  EXPECT_EQ(l.app->store->settings.get().lastVersion, "1.21.4");

  // With the folder gone, the save succeeds and the answer has no saveError.
  fs::remove_all(l.data() / "settings.json");
  r = l.run(args({{"version", "1.21.4"}}));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_FALSE(r.value.contains("saveError"));
}

// Folders the launcher's profile can't name, or that would land wherever the
// program was started: the profile step stops before anything is written.
TEST(Launch, FoldersAProfileCannotNameStopTheProfileStep) {
  // One case: environment changes, where a nullopt value removes the variable, and the start of
  // the expected message.
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> env;
    std::string message;  // the start of the step's message
  };
  TempDir tmp;
  const fs::path latin1 = tmp / "caf\xe9";  // "café" in Latin-1
  const std::string no_home =
      "There is no home folder (HOME is not an absolute path) to keep the game and profile folders in.";
  // Each HOME case also removes the variable that would otherwise give a folder without HOME.
  const std::vector<Case> cases = {
      {"a profiles folder that is not UTF-8",
       {{"CORVANE_PROFILES_DIR", latin1.string()}},
       "The profiles folder " + path_text(latin1) + " has a name that is not valid UTF-8"},
      {"HOME unset", {{"HOME", std::nullopt}, {"CORVANE_PROFILES_DIR", std::nullopt}}, no_home},
      {"HOME empty", {{"HOME", ""}, {"CORVANE_PROFILES_DIR", std::nullopt}, {"CORVANE_MC_DIR", std::nullopt}}, no_home},
      {"HOME relative", {{"HOME", "."}, {"CORVANE_MC_DIR", std::nullopt}}, no_home},
  };
  // The directory the test runs in, where a relative HOME would put its folders.
  const fs::path here = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Launch l;
    // Applied before start() so the program reads the changed environment.
    for (const auto& [k, v] : c.env) {
      if (v) l.env[k] = *v;
      else l.env.erase(k);
    }
    l.start();
    auto r = l.run(args({{"version", "1.21.4"}}));
    // Each case ends the run at the profile step with "io". The message starts with the case's
    // text and points to Settings.
    EXPECT_EQ(r.value, "io");
    EXPECT_EQ(l.steps().back(), "profile/err");
    const std::string message = l.detail("profile", "err")["message"];
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_NE(message.find("in Settings."), std::string::npos) << message;
    // Nothing was created: no Latin-1 folder, no launcher profile file, and no game or profiles
    // folder under the current directory.
    EXPECT_FALSE(fs::exists(latin1));
    EXPECT_FALSE(fs::exists(l.mc() / "launcher_profiles.json"));
    for (const char* name : {".minecraft", "Corvane Ravizav"}) EXPECT_FALSE(fs::exists(here / name)) << name;
  }
}
