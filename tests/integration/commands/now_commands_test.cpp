// The commands that answer at once, through the dispatcher on the test host.
#include <gtest/gtest.h>

#include <optional>

#include "bg/watcher.hpp"
#include "client/config.hpp"
#include "lib/commands.hpp"
#include "program.hpp"

using namespace corvane;
using corvane::test::keys_of;
using corvane::test::Program;

namespace {

// Fixture that points the mc and profiles folders into the test's own directory. It also names a
// launcher path that nothing here creates, so official_status reports no install and open_official
// answers "not_installed".
struct Commands : Program {
  Commands() {
    env["CORVANE_MC_DIR"] = (dir / "mc").string();
    env["CORVANE_PROFILES_DIR"] = (dir / "profiles").string();
    env["CORVANE_OFFICIAL_LAUNCHER"] = (dir / "no-launcher").string();
  }
};

Json settings_arg(const Settings& s) { return Json{{"settings", settings_to_json(s)}}; }

}  // namespace

TEST(SyncCommands, PlatformFacts) {
  // Byte counts round to the nearest GiB, with halves going up. 16,857,726,976 bytes is about
  // 15.70 GiB, giving 16; exactly 15.5 GiB gives 16; 8,042,000,000 is about 7.49, giving 7; 512
  // MiB is 0.5, giving 1; zero stays 0.
  const std::pair<std::uint64_t, std::uint64_t> memory[] = {
      {16'857'726'976ull, 16}, {1'073'741'824ull * 31 / 2, 16}, {8'042'000'000ull, 7}, {0, 0}, {536'870'912ull, 1}};
  for (auto [bytes, gib] : memory) EXPECT_EQ(memory_gib_rounded(bytes), gib) << bytes;

  // The poll parser accepts plain digits with one optional leading '+'. It rejects spaces, signs
  // without digits, negatives, decimals and the empty string. The full uint64 maximum parses, but
  // one past it and longer digit strings overflow to nullopt, as does an unset variable.
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> polls[] = {
      {"250", 250},
      {"+250", 250},
      {" 250", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"2.5", std::nullopt},
      {"+", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // value_or only labels the unset case in a failure message.
  for (const auto& [text, want] : polls) EXPECT_EQ(parse_test_poll_ms(text), want) << text.value_or("(unset)");

  Commands c;
  c.env["CORVANE_TEST_POLL_MS"] = "+250";
  c.env["CORVANE_API"] = "http://127.0.0.1:9/";
  c.start();
  auto r = c.invoke("platform");
  ASSERT_TRUE(r.ok);
  std::vector<std::string> keys;
  // The expected list below is not alphabetical, so this check holds only while the Json type
  // keeps keys in insertion order.
  for (auto& [k, v] : r.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "version", "apiBase", "memGb", "testPollMs", "updates",
                                            "selfUpdate", "autostart"}));
  EXPECT_EQ(r.value["selfUpdate"], true);
  EXPECT_EQ(r.value["autostart"], true);
  EXPECT_EQ(r.value["platform"], "linux");
  EXPECT_EQ(r.value["version"], "1.1.0-beta.2");
  EXPECT_EQ(r.value["apiBase"], "http://127.0.0.1:9");
  EXPECT_EQ(r.value["testPollMs"], 250);
  EXPECT_GT(r.value["memGb"].get<std::uint64_t>(), 0u);

  // The system package's copy: its own check would say to use the package
  // manager, and Settings must not promise installs.
  struct PackageCopy : NoUpdates {
    bool installable() override { return false; }
  };
  // The updater is replaced only after the background update check has finished, so the swap does
  // not race that check.
  test::wait_until([&] { return c.app->bg->update_checked.load(); });
  c.app->updater = std::make_shared<PackageCopy>();
  EXPECT_EQ(c.invoke("platform").value["selfUpdate"], false);

  // A desktop host with no folder of the user's own for the autostart entry:
  // Settings offers no switch and says why.
  struct NoConfigFolder : platform::TestHost {
    Status autostart_possible() override { return err("there is no folder for the autostart entry"); }
  } no_folder;
  // The host is put back before the assertions because no_folder is declared after c and is
  // destroyed first. Leaving c pointing at it would leave a dangling host for the fixture's
  // teardown.
  c.app->host = &no_folder;
  r = c.invoke("platform");
  c.app->host = &c.host;
  EXPECT_EQ(r.value["autostart"], false);
  EXPECT_EQ(r.value["autostartError"], "there is no folder for the autostart entry");
}

TEST(SyncCommands, SettingsSetChecksBeforeItChangesAnything) {
  Commands c;
  c.start();
  auto before = c.invoke("settings_get");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value["effective"]["mcDir"], (c.dir / "mc").string());

  Settings s;
  // 65 is one over the 0–64 range. The expected message splits its literal after \x93 because a
  // following "64" would otherwise be read as more hex digits of that escape.
  s.ramGb = 65;
  s.profilesDir = (c.dir / "not-made").string();
  auto r = c.invoke("settings_set", settings_arg(s));
  EXPECT_EQ(r.value,
            "RAM must be 0\xE2\x80\x93"
            "64 GB");
  // Both files are still absent, which shows the RAM check fails before the profiles folder is
  // made or any settings file is written.
  EXPECT_FALSE(fs::exists(c.dir / "not-made"));  // the RAM check comes first
  EXPECT_FALSE(fs::exists(c.data() / "settings.json"));

  test::write_text(c.dir / "a-file", "x");
  s.ramGb = 64;
  s.profilesDir = (c.dir / "a-file").string();
  r = c.invoke("settings_set", settings_arg(s));
  // rfind(prefix, 0) == 0 is a starts-with test; the OS reason follows the prefix.
  EXPECT_EQ(r.value.get<std::string>().rfind("Can't use this folder: ", 0), 0u) << r.value;
  EXPECT_EQ(c.store().settings.get(), default_settings());

  // A whitespace-only profiles path passes validation and is stored verbatim, and saving it writes
  // exactly settings_file_text(s).
  s.profilesDir = "  ";
  r = c.invoke("settings_set", settings_arg(s));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["settings"]["profilesDir"], "  ");
  EXPECT_EQ(r.value["settings"]["ramGb"], 64);
  EXPECT_EQ(test::read_text(c.data() / "settings.json"), settings_file_text(s));

  s.profilesDir = "  " + (c.dir / "new" / "profiles").string() + " ";
  s.ramGb = 0;
  r = c.invoke("settings_set", settings_arg(s));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(fs::is_directory(c.dir / "new" / "profiles"));
  EXPECT_EQ(c.store().settings.get().profilesDir, s.profilesDir);  // kept as sent

  // A non-object for settings fails argument decoding with the dispatcher's "invalid args" prefix,
  // while an empty array is accepted.
  r = c.invoke("settings_set", Json{{"settings", 5}});
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `settings` for command `settings_set`: invalid type", 0),
            0u);
  EXPECT_TRUE(c.invoke("settings_set", Json{{"settings", Json::array()}}).ok);
}

// Autostart is pushed to the host only when the saved autostart value differs from the stored one.
// Drift on the host alone is left alone.
TEST(SyncCommands, SettingsSetSyncsAutostartOnlyOnAChange) {
  Commands c;
  c.start();
  EXPECT_TRUE(c.host.autostart());
  c.host.set_autostart(false);  // the entry was removed behind the program's back
  Settings s;
  ASSERT_TRUE(c.invoke("settings_set", settings_arg(s)).ok);
  EXPECT_FALSE(c.host.autostart());  // autostart unchanged: no sync
  s.autostart = false;
  c.host.set_autostart(true);
  ASSERT_TRUE(c.invoke("settings_set", settings_arg(s)).ok);
  EXPECT_FALSE(c.host.autostart());
  EXPECT_EQ(c.invoke("autostart_status").value, false);
}

TEST(SyncCommands, SettingsSetThatCannotBeWrittenChangesNothing) {
  Commands c;
  c.start();
  Settings old;
  old.ramGb = 6;
  ASSERT_TRUE(c.invoke("settings_set", settings_arg(old)).ok);
  const std::string file_before = test::read_text(c.data() / "settings.json");
  c.host.set_autostart(true);

  // ReadOnlyDir makes the data folder unwritable for its lifetime. The test skips where mode bits
  // do not stop writes.
  test::ReadOnlyDir ro(c.data());
  if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
  Settings next = old;
  next.ramGb = 8;
  next.autostart = false;
  auto r = c.invoke("settings_set", settings_arg(next));
  ASSERT_FALSE(r.ok);
  const std::string text = r.value.get<std::string>();
  EXPECT_EQ(text.rfind("Couldn't save the settings: ", 0), 0u) << text;
  // The failure text carries the OS error code along with the prefix.
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  // After a failed save, settings_get, the file on disk and the host autostart entry all still
  // match the last good save.
  EXPECT_EQ(c.invoke("settings_get").value["settings"], settings_to_json(old));
  EXPECT_EQ(test::read_text(c.data() / "settings.json"), file_before);
  EXPECT_TRUE(c.host.autostart());  // no autostart sync for a change that was not kept
}

TEST(SyncCommands, OfficialStatusAndOpen) {
  Commands c;
  c.start();
  fs::create_directories(c.dir / "mc");
  // A single launcher profile file in mc is reported by its file name in profileFiles.
  test::write_text(c.dir / "mc" / "launcher_profiles_microsoft_store.json", "{}");
  auto r = c.invoke("official_status");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value["install"].is_null());
  EXPECT_EQ(r.value["running"], false);
  EXPECT_EQ(r.value["mcDirExists"], true);
  EXPECT_EQ(r.value["profileFiles"], Json::array({"launcher_profiles_microsoft_store.json"}));
  EXPECT_EQ(r.value["downloadUrl"], "https://www.minecraft.net/download");
  EXPECT_EQ(c.invoke("open_official").value, "not_installed");
  EXPECT_EQ(r.value["mcDirWritable"], true);
  EXPECT_FALSE(r.value.contains("mcDirError"));

  // A folder that can't be written is said so with the system's reason, for
  // root too: the path goes through a file. One not made yet counts by the
  // folder that would hold it.
  test::write_text(c.dir / "a-file", "x");
  // The first path runs through a regular file, so the check fails with ENOTDIR even for root. The
  // second has a missing parent and is judged by the nearest folder that exists, which is
  // writable.
  for (const auto& [dir, writable] :
       {std::pair{c.dir / "a-file" / "minecraft", false}, std::pair{c.dir / "not-yet" / "minecraft", true}}) {
    auto set = c.invoke("settings_set", Json{{"patch", {{"mcDir", dir.string()}}}});
    ASSERT_TRUE(set.ok) << set.value;
    auto st = c.invoke("official_status");
    ASSERT_TRUE(st.ok);
    EXPECT_EQ(st.value["mcDirWritable"], writable) << dir;
    if (writable) EXPECT_FALSE(st.value.contains("mcDirError")) << dir;
    else EXPECT_EQ(st.value["mcDirError"], "Not a directory (os error 20)");
  }
}

TEST(SyncCommands, ClientConfigOverTheAppAndProfileCopies) {
  Commands c;
  c.start();
  auto none = c.invoke("client_config_get");
  ASSERT_TRUE(none.ok);
  // With no copy anywhere, the answered config equals the defaults.
  EXPECT_EQ(none.value["config"], none.value["defaults"]);

  EXPECT_EQ(c.invoke("client_config_set", Json{{"config", Json::array({1, 2})}}).value, "config must be an object");
  fs::path with_copy = c.dir / "profiles" / "1.21.4" / "config" / "corvane-client.json";
  test::write_text(with_copy, "{}");
  fs::create_directories(c.dir / "profiles" / "server-x");
  // The sent schema 7 comes back as 1, and savedBy and savedAt are appended after the sent keys.
  // The stored document is the answered one, pretty-printed.
  auto set = c.invoke("client_config_set", Json{{"config", {{"preset", "quality"}, {"schema", 7}}}});
  ASSERT_TRUE(set.ok) << set.value;
  std::vector<std::string> keys;
  for (auto& [k, v] : set.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"preset", "schema", "savedBy", "savedAt"}));
  EXPECT_EQ(set.value["schema"], 1);
  EXPECT_EQ(set.value["savedBy"], "launcher");
  std::string stored = test::read_text(c.data() / "corvane-client.json");
  EXPECT_EQ(stored, dump_pretty(set.value));
  EXPECT_EQ(test::read_text(with_copy), stored);
  // Only profiles that already hold a config copy are updated; server-x has no config folder and
  // gets none.
  EXPECT_FALSE(fs::exists(c.dir / "profiles" / "server-x" / "config"));  // no copy is created
  auto got = c.invoke("client_config_get");
  EXPECT_EQ(got.value["config"], set.value);
}

// The app copy saved but a profile's not: the answer carries the document and
// names that profile with the reason; the other profiles got the save.
TEST(SyncCommands, ClientConfigSetNamesTheProfilesItCouldNotUpdate) {
  Commands c;
  c.start();
  const fs::path ok_copy = c.dir / "profiles" / "1.21.4" / "config" / "corvane-client.json";
  const fs::path ro_config = c.dir / "profiles" / "server-x" / "config";
  test::write_text(ok_copy, "{}");
  test::write_text(ro_config / "corvane-client.json", "{}");
  // The guard is held in an optional so it can be dropped when read-only modes have no effect.
  std::optional<test::ReadOnlyDir> ro;
  ro.emplace(ro_config);
  // As a fallback, a directory occupying the copy's file name makes the write fail whatever the
  // permissions.
  if (ro->writable()) {
    // Where modes cannot stop the write: a folder holds the copy's place.
    ro.reset();
    fs::remove(ro_config / "corvane-client.json");
    test::write_text(ro_config / "corvane-client.json" / "x", "");
  }
  auto set = c.invoke("client_config_set", Json{{"config", {{"preset", "quality"}}}});
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_EQ(keys_of(set.value), (std::vector<std::string>{"config", "notSaved"}));
  EXPECT_EQ(set.value["config"]["preset"], "quality");
  EXPECT_EQ(test::read_text(c.data() / "corvane-client.json"), dump_pretty(set.value["config"]));
  EXPECT_EQ(test::read_text(ok_copy), dump_pretty(set.value["config"]));
  ASSERT_EQ(set.value["notSaved"].size(), 1u) << set.value;
  EXPECT_EQ(set.value["notSaved"][0]["profile"], "server-x");
  const std::string why = set.value["notSaved"][0]["error"];
  EXPECT_EQ(why.rfind("Can't write " + (ro_config / "corvane-client.json").string() + ": ", 0), 0u) << why;
}

TEST(SyncCommands, AnswersKeepTheirKeyOrder) {
  Commands c;
  c.start();
  using Keys = std::vector<std::string>;
  auto settings = c.invoke("settings_get");
  ASSERT_TRUE(settings.ok);
  EXPECT_EQ(keys_of(settings.value), (Keys{"settings", "effective"}));
  EXPECT_EQ(keys_of(settings.value["effective"]), (Keys{"mcDir", "profilesDir"}));
  auto status = c.invoke("official_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(keys_of(status.value), (Keys{"install", "running", "mcDir", "mcDirExists", "mcDirWritable", "profileFiles",
                                         "downloadUrl", "platform"}));
  // With no mc folder, profileFiles is an empty array rather than absent.
  EXPECT_EQ(status.value["mcDirExists"], false);
  EXPECT_EQ(status.value["profileFiles"], Json::array());
  auto config = c.invoke("client_config_get");
  ASSERT_TRUE(config.ok);
  EXPECT_EQ(keys_of(config.value), (Keys{"config", "defaults"}));
}

// The newest copy wins; the app copy wins a tie, and a decimal "savedAt" counts as 0.
TEST(SyncCommands, ClientConfigGetPicksTheNewestCopy) {
  struct Case {
    const char* app;      // nullptr: no app copy
    const char* profile;  // the one profile's copy
    const char* preset;   // the preset answered
  };
  // In the third case, the profile's 1.5e12 is a decimal and counts as 0, so the app copy's 1
  // wins. In the last case, an app copy that is not an object is treated as absent.
  const Case cases[] = {
      {R"({"preset": "app", "savedAt": 1000})", R"({"preset": "profile", "savedAt": 2000})", "profile"},
      {R"({"preset": "app", "savedAt": 2000})", R"({"preset": "profile", "savedAt": 2000})", "app"},
      {R"({"preset": "app", "savedAt": 1})", R"({"preset": "profile", "savedAt": 1.5e12})", "app"},
      {nullptr, R"({"preset": "profile"})", "profile"},
      {R"([1])", R"({"preset": "profile"})", "profile"},  // not an object: absent
  };
  for (const auto& k : cases) {
    // A fresh fixture for each case keeps one case's copies from affecting the next.
    Commands c;
    c.start();
    if (k.app) test::write_text(c.data() / "corvane-client.json", k.app);
    test::write_text(c.dir / "profiles" / "p" / "config" / "corvane-client.json", k.profile);
    auto r = c.invoke("client_config_get");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["config"]["preset"], k.preset) << (k.app ? k.app : "-") << " / " << k.profile;
    EXPECT_EQ(r.value["defaults"], client_defaults());
  }
}

TEST(SyncCommands, OpenFolderCreatesWhatIsMissing) {
  Commands c;
  c.start();
  fs::path target = c.dir / "a" / "b";
  auto r = c.invoke("open_folder", Json{{"path", target.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(c.host.opened(), std::vector<std::string>{target.string()});
  test::write_text(c.dir / "file", "x");
  r = c.invoke("open_folder", Json{{"path", (c.dir / "file" / "sub").string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("os error"), std::string::npos);
}

// Each case gives the main window's state, an optional forceNative flag and the sound setting, and
// expects "toast" when the front-end shows it or "native" when the host does.
TEST(Notify, ToastOnlyWhenTheMainWindowIsInFront) {
  using W = platform::TestHost::WindowState;
  struct Case {
    W main;
    std::optional<bool> force;
    bool sound;
    const char* answer;
  } cases[] = {
      {{true, true, true, false}, std::nullopt, false, "toast"},
      {{true, true, true, true}, std::nullopt, false, "native"},    // minimised
      {{true, false, false, false}, std::nullopt, true, "native"},  // hidden in the tray
      {{true, true, true, false}, true, false, "native"},
      {{false, false, false, false}, false, true, "native"},  // no main window
  };
  for (const auto& c : cases) {
    Commands p;
    p.start();
    // Settings are changed directly in the store, bypassing settings_set and its validation.
    p.store().settings.with([&](Settings& s) {
      s.notif.sound = c.sound;
      s.notif.muted = true;  // muting is the front-end's business
    });
    p.host.set_window("main", c.main);
    Json args = {{"title", "T"}, {"body", "B"}};
    // forceNative is sent only when the case sets it, so the nullopt cases exercise the default.
    if (c.force) args["forceNative"] = *c.force;
    auto r = p.invoke("notify", args);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.answer);
    auto shown = p.host.notifications();
    // For a toast the host shows nothing. For a native notification exactly one is shown, named
    // with a sound only when sound is on.
    if (std::string(c.answer) == "toast") {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, "T");
      EXPECT_EQ(shown[0].sound, c.sound ? std::optional<std::string>("message-new-instant") : std::nullopt);
    }
  }
  Commands p;
  p.start();
  // A non-string body fails argument decoding and names the field and command.
  auto bad = p.invoke("notify", Json{{"title", "T"}, {"body", 5}});
  EXPECT_EQ(bad.value.get<std::string>().rfind("invalid args `body` for command `notify`", 0), 0u);
}
