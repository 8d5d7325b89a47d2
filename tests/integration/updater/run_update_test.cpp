// The program's update runs on the test host, with an updater of the real
// steps against the fake update host on 127.0.0.1, installing over a file that
// stands for the running program.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "bg/self_update.hpp"
#include "context/context.hpp"
#include "fake_services.hpp"
#include "hosts/test_host.hpp"
#include "minisign_signer.hpp"
#include "os/process.hpp"
#include "packages.hpp"
#include "support.hpp"
#include "update/record.hpp"
#include "update/updater.hpp"

namespace corvane {
namespace {

using fakes::FakeAnswer;
using fakes::FakeRequest;
using fakes::FakeServices;
using platform::TestHost;
using test::MinisignSigner;
using test::package_bytes;
using test::program_package;
using namespace std::chrono_literals;

class TestUpdater : public Updater {
 public:
  UpdaterConfig updater;
  fs::path target;

  Result<std::optional<UpdateInfo>> check(std::chrono::milliseconds timeout,
                                          const std::optional<std::string>& endpoint) override {
    {
      std::lock_guard<std::mutex> g(m);
      checks.emplace_back(timeout, endpoint);
    }
    UpdaterConfig u = updater;
    if (endpoint) u.endpoint = *endpoint;
    return check_for_update(u, timeout);
  }
  Result<std::string> download(const UpdateInfo& update, DownloadProgress progress) override {
    return download_update(updater, update, progress);
  }
  InstallOutcome install(const UpdateInfo& update, const std::string& package) override {
    return install_update(updater, update, package, target);
  }
  bool installable() override { return can_replace(target); }
  bool enabled() override { return enabled_; }
  void remove_leftovers() override {}
  bool enabled_ = true;

  std::vector<std::pair<std::chrono::milliseconds, std::optional<std::string>>> checks_made() {
    std::lock_guard<std::mutex> g(m);
    return checks;
  }

 private:
  std::mutex m;
  std::vector<std::pair<std::chrono::milliseconds, std::optional<std::string>>> checks;
};

class RunUpdate : public ::testing::Test {
 protected:
  FakeServices fake;
  test::TempDir dir;
  MinisignSigner dev = MinisignSigner::development();
  TestHost host;
  std::shared_ptr<TestUpdater> updater = std::make_shared<TestUpdater>();
  ProgramStatePtr app = std::make_shared<ProgramState>();
  std::string pkg = program_package("corvane-servers 1.2.0", 200000);

  void SetUp() override { start({}); }

  // A fresh program state with this environment.
  void start(std::map<std::string, std::string> env) {
    app = std::make_shared<ProgramState>();
    host.create_windows(generate_context(nullptr));
    fs::create_directories(dir / "bin");
    updater->target = dir / "bin" / "corvane-servers";
    updater->enabled_ = true;
    test::write_text(updater->target, "old program");
    auto u = make_updater_config(UpdaterSettings{{fake.update_manifest_url()}, build::update_pubkey}, "1.1.0-beta.2",
                                 std::nullopt, dir / "updates");
    ASSERT_TRUE(u) << u.error();
    updater->updater = *u;
    app->host = &host;
    app->updater = updater;
    app->env = Env::of(env);
    auto store = std::make_shared<Store>(dir / "data", Settings{}, std::nullopt, dir / "secrets");
    store->env = app->env;
    fs::create_directories(store->data_dir);
    app->store = store;
    app->timings.restart_notice = 0ms;
    app->bg = std::make_shared<Bg>();
    app->bg->discord_shared = std::make_shared<Locked<DiscordState>>();
    host.clear_events();
  }

  void serve(const std::string& version, bool chunked = false, std::string signature = "") {
    if (signature.empty()) signature = dev.sign_for_manifest(pkg);
    Json entry{{"url", fake.update_package_url()}, {"signature", signature}};
    if (!chunked) entry["size"] = pkg.size();
    fake.set_update_manifest(
        Json{{"version", version}, {"platforms", {{std::string(update_platform()), entry}}}}.dump());
    fake.set_update_package(pkg, chunked);
  }

  // Runs to the end; true when it ended in a restart.
  bool run(UpdateMode mode) {
    try {
      run_update(*app, mode);
    } catch (const TestHost::Exited&) {
      return true;
    }
    return false;
  }

  std::vector<Json> update_events() {
    std::vector<Json> out;
    for (const auto& [name, payload] : host.events())
      if (name == "app-update") out.push_back(payload);
    return out;
  }
  std::vector<std::string> splash_scripts() {
    std::vector<std::string> out;
    for (const auto& [label, script] : host.evals())
      if (label == "splash") out.push_back(script);
    return out;
  }
  bool downloaded() { return !fake.requests_to("/ravizav-launcher/corvane-servers").empty(); }
  fs::path marker() { return dir / "data" / "relaunch-hidden"; }
};

std::string splash(const std::string& text, const std::string& pct) {
  return "window.setStatus && setStatus(" + dump_compact(Json(text)) + ", " + pct + ")";
}

// A package of some megabytes comes in hundreds of pieces: the window hears
// each percentage once, in order. The restart is into the checked copy
// beside the program, whose file stays as it is until that copy has started.
TEST_F(RunUpdate, StartupInstallReportsProgressAndRestartsIntoTheNewProgram) {
  pkg = program_package("corvane-servers 1.2.0", 4 << 20);
  serve("1.2.0");
  ASSERT_TRUE(run(UpdateMode::Startup));
  const fs::path staged = host.restarted_into();
  EXPECT_EQ(staged.parent_path(), updater->target.parent_path());
  EXPECT_EQ(test::read_text(staged), pkg);
  EXPECT_EQ(test::read_text(updater->target), "old program");
  auto record = read_update_record(update_record_file(dir / "data"));
  ASSERT_TRUE(record.installed);
  EXPECT_EQ(record.installed->version, "1.2.0");
  EXPECT_FALSE(app->bg->update_checked.load());  // no hand-off before the restart
  EXPECT_EQ(updater->checks_made().at(0).first, 6s);

  auto events = update_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"state":"downloading","version":"1.2.0"})");
  unsigned last = 0;
  for (std::size_t i = 1; i < events.size(); ++i) {
    ASSERT_EQ(events[i]["state"], "downloading");
    ASSERT_TRUE(events[i]["pct"].is_number_unsigned()) << events[i].dump();
    if (i > 1) {
      EXPECT_GT(events[i]["pct"].get<unsigned>(), last);
    }
    last = events[i]["pct"].get<unsigned>();
  }
  EXPECT_EQ(last, 100u);

  auto scripts = splash_scripts();
  ASSERT_GE(scripts.size(), 4u);
  EXPECT_EQ(scripts.front(), splash("Checking for updates\xE2\x80\xA6", "null"));
  EXPECT_EQ(scripts[1], splash("Updating to 1.2\xE2\x80\xA6", "0"));
  EXPECT_EQ(scripts[scripts.size() - 2], splash("Updating to 1.2\xE2\x80\xA6", "100"));
  EXPECT_EQ(scripts.back(), splash("Restarting\xE2\x80\xA6", "100"));
  EXPECT_EQ(scripts.size(), events.size() + 2);
  EXPECT_TRUE(fs::is_empty(dir / "updates"));
}

TEST_F(RunUpdate, ManualInstallsWhileFocusedAndAVisibleWindowWritesNoMarker) {
  host.set_window("main", {true, true, true, false});
  serve("1.2.0");
  ASSERT_TRUE(run(UpdateMode::Manual));
  EXPECT_EQ(test::read_text(host.restarted_into()), pkg);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(updater->checks_made().at(0).first, 30s);
  // The window in view says why it goes away; nothing goes to the system's notifications.
  EXPECT_EQ(update_events().back().dump(), R"({"state":"restarting","version":"1.2.0"})");
  EXPECT_TRUE(host.notifications().empty());
}

// The tray's "Check for updates" with the window hidden: the outcome comes as
// a system notification, in the program's language; with the window shown,
// the window's own line tells it.
TEST_F(RunUpdate, AManualCheckWithTheWindowHiddenAnswersWithANotification) {
  struct Case {
    const char* lang;
    bool visible;
    const char* version;
    std::string body;
  } cases[] = {
      {"en", false, "1.1.0-beta.2", "You're up to date."},
      {"cz", false, "1.1.0-beta.2", "M\xC3\xA1\xC5\xA1 nejnov\xC4\x9Bj\xC5\xA1\xC3\xAD verzi."},
      {"en", true, "1.1.0-beta.2", ""},
      {"en", false, "1.2.0", "Downloading update 1.2\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.version + (c.visible ? " shown" : " hidden"));
    start({});
    const std::size_t before = host.notifications().size();
    host.set_window("main", {true, c.visible, false, false});
    app->store->settings.with([&](Settings& s) { s.lang = c.lang; });
    serve(c.version);
    (void)run(UpdateMode::Manual);
    auto shown = host.notifications();
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.body.empty()) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Corvane Ravizav");
    EXPECT_EQ(shown[0].body, c.body);
  }
}

TEST_F(RunUpdate, UnknownSizeGivesOneDownloadingEvent) {
  serve("1.2.0", /*chunked=*/true);
  ASSERT_TRUE(run(UpdateMode::Background));
  auto events = update_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"state":"downloading","version":"1.2.0"})");
}

TEST_F(RunUpdate, DeferredWhileAGameRunsOrTheWindowIsFocused) {
  struct Case {
    const char* name;
    UpdateMode mode;
    bool focused, game, launching;
  } cases[] = {
      {"background, focused", UpdateMode::Background, true, false, false},
      {"manual, game", UpdateMode::Manual, false, true, false},
      {"startup, launching", UpdateMode::Startup, false, false, true},
  };
  for (const auto& c : cases) {
    start({});
    serve("1.2.0");
    host.set_window("main", {true, c.focused, c.focused, false});
    if (c.game) app->bg->game.set(GameStatus{"1.21.4", "/games/mc", std::nullopt, false, false, 1});
    std::optional<LaunchGuard> launching;
    if (c.launching) launching.emplace();
    EXPECT_FALSE(run(c.mode)) << c.name;
    auto events = update_events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].dump(), R"({"state":"deferred","version":"1.2.0"})") << c.name;
    EXPECT_EQ(app->bg->pending_update.get(), std::optional<std::string>("1.2.0")) << c.name;
    EXPECT_EQ(app->bg->update_checked.load(), c.mode == UpdateMode::Startup) << c.name;
    EXPECT_FALSE(downloaded()) << c.name;
    EXPECT_EQ(test::read_text(updater->target), "old program") << c.name;
  }
}

TEST_F(RunUpdate, RefusedPackageIsReportedAndForgotten) {
  MinisignSigner other;
  serve("1.2.0", false, other.sign_for_manifest(pkg));
  app->bg->ui_ready = true;
  EXPECT_FALSE(run(UpdateMode::Startup));
  auto events = update_events();
  ASSERT_GE(events.size(), 2u);
  const Json& e = events.back();
  ASSERT_EQ(e.size(), 3u);
  auto it = e.begin();
  EXPECT_EQ(it.key(), "state");
  EXPECT_EQ(*it, "error");
  EXPECT_EQ((++it).key(), "version");
  EXPECT_EQ(*it, "1.2.0");
  EXPECT_EQ((++it).key(), "message");
  EXPECT_NE(it->get<std::string>().find("refused"), std::string::npos) << e.dump();
  EXPECT_FALSE(app->bg->pending_update.get());
  EXPECT_NE(splash_scripts().back(), splash("Restarting\xE2\x80\xA6", "100"));
  // The hand-off still happens.
  EXPECT_TRUE(host.window_visible("main"));
  EXPECT_FALSE(host.window_exists("splash"));
  EXPECT_EQ(test::read_text(updater->target), "old program");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(fs::is_empty(dir / "updates"));
}

// A copy in a folder the program may not write, as a system package installs
// it: the update is found but never fetched, whatever the mode.
TEST_F(RunUpdate, ReadOnlyInstallDownloadsNothing) {
  struct Case {
    const char* name;
    UpdateMode mode;
    bool game;
    std::vector<std::string> events;
  } cases[] = {
      // The automatic checks tell it too, as the copy's Settings says they do.
      {"startup", UpdateMode::Startup, false, {R"({"state":"system","version":"1.2.0"})"}},
      {"background", UpdateMode::Background, false, {R"({"state":"system","version":"1.2.0"})"}},
      {"manual", UpdateMode::Manual, false, {R"({"state":"system","version":"1.2.0"})"}},
      // Not "deferred": waiting for the game to end would not make it installable.
      {"manual, game", UpdateMode::Manual, true, {R"({"state":"system","version":"1.2.0"})"}},
  };
  for (const auto& c : cases) {
    start({});
    serve("1.2.0");
    app->bg->ui_ready = true;
    // Left from an earlier run: it must not keep the deferred loop trying.
    app->bg->pending_update.set("1.2.0");
    if (c.game) app->bg->game.set(GameStatus{"1.21.4", "/games/mc", std::nullopt, false, false, 1});
    fake.clear_requests();
    const std::size_t scripts_before = splash_scripts().size();
    bool restarted;
    {
      test::ReadOnlyDir ro(updater->target.parent_path());
      if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
      restarted = run(c.mode);
    }
    EXPECT_FALSE(restarted) << c.name;
    std::vector<std::string> got;
    for (const auto& e : update_events()) got.push_back(e.dump());
    EXPECT_EQ(got, c.events) << c.name;
    EXPECT_FALSE(fake.requests_to("/ravizav-launcher/latest.json").empty()) << c.name;
    EXPECT_FALSE(downloaded()) << c.name;
    EXPECT_EQ(test::read_text(updater->target), "old program") << c.name;
    EXPECT_FALSE(app->bg->pending_update.get()) << c.name;
    // Start-up goes on as after "no update": the hand-off, and no "Updating to".
    EXPECT_EQ(app->bg->update_checked.load(), c.mode == UpdateMode::Startup) << c.name;
    EXPECT_EQ(host.window_visible("main"), c.mode == UpdateMode::Startup) << c.name;
    auto scripts = splash_scripts();
    scripts.erase(scripts.begin(), scripts.begin() + static_cast<std::ptrdiff_t>(scripts_before));
    std::vector<std::string> splash_expected;
    if (c.mode == UpdateMode::Startup) splash_expected.push_back(splash("Checking for updates\xE2\x80\xA6", "null"));
    EXPECT_EQ(scripts, splash_expected) << c.name;
  }
}

TEST_F(RunUpdate, NothingToInstall) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool auto_update;
    UpdateMode mode;
    bool checks;
    std::vector<std::string> events;
    bool host_enabled = true;
  } cases[] = {
      {"manual", {}, true, UpdateMode::Manual, true, {R"({"state":"none"})"}},
      {"background", {}, true, UpdateMode::Background, true, {}},
      {"startup", {}, true, UpdateMode::Startup, true, {}},
      {"autoUpdate off, startup", {}, false, UpdateMode::Startup, false, {}},
      {"autoUpdate off, manual", {}, false, UpdateMode::Manual, true, {R"({"state":"none"})"}},
      // Turned off for this copy: the user who asks is told, nothing else hears.
      {"no-update variable, manual",
       {{"CORVANE_NO_UPDATE", ""}},
       true,
       UpdateMode::Manual,
       false,
       {R"({"state":"off"})"}},
      {"no-update variable, startup", {{"CORVANE_NO_UPDATE", ""}}, true, UpdateMode::Startup, false, {}},
      {"host without updates, manual", {}, true, UpdateMode::Manual, false, {R"({"state":"off"})"}, false},
      {"host without updates, background", {}, true, UpdateMode::Background, false, {}, false},
  };
  for (const auto& c : cases) {
    start(c.env);
    updater->enabled_ = c.host_enabled;
    serve("1.1.0-beta.2");
    app->store->settings.with([&](Settings& s) { s.autoUpdate = c.auto_update; });
    fake.clear_requests();
    EXPECT_FALSE(run(c.mode)) << c.name;
    std::vector<std::string> got;
    for (const auto& e : update_events()) got.push_back(e.dump());
    EXPECT_EQ(got, c.events) << c.name;
    EXPECT_EQ(!fake.requests_to("/ravizav-launcher/latest.json").empty(), c.checks) << c.name;
    EXPECT_EQ(app->bg->update_checked.load(), c.mode == UpdateMode::Startup) << c.name;
  }
}

// A check that could not be made is not "up to date": the user who asked is
// told why; the start-up and background checks stay silent.
TEST_F(RunUpdate, AFailedCheckIsNoUpToDate) {
  std::string unreachable;
  {
    FakeServices gone;
    unreachable = gone.update_manifest_url();
  }
  const std::string platform(update_platform());
  auto entry = [&](Json e) { return Json{{"version", "1.2.0"}, {"platforms", {{platform, std::move(e)}}}}.dump(); };
  struct Case {
    const char* name;
    std::optional<std::string> url;
    FakeAnswer answer;
    std::string message;  // the failure's description begins with this
  } cases[] = {
      {"unreachable", unreachable, {}, ""},
      {"404", std::nullopt, FakeAnswer::error(404, "no such file"), "HTTP 404"},
      {"500", std::nullopt, FakeAnswer::error(500, "down"), "HTTP 500"},
      {"not JSON", std::nullopt, FakeAnswer::text(200, "<html>maintenance</html>"), "malformed update manifest"},
      {"wrong types", std::nullopt, FakeAnswer::text(200, R"({"version": 120, "platforms": {}})"),
       "malformed update manifest: no \"version\""},
      {"bad signature field", std::nullopt,
       FakeAnswer::text(200, entry({{"url", fake.update_package_url()}, {"signature", "not base64!"}})),
       "malformed update manifest: the \"signature\" is not base64"},
  };
  for (const auto& c : cases) {
    for (UpdateMode mode : {UpdateMode::Manual, UpdateMode::Background, UpdateMode::Startup}) {
      std::map<std::string, std::string> env;
      if (c.url) env["CORVANE_UPDATE_URL"] = *c.url;
      start(env);
      fake.clear_scripts();
      if (!c.url) fake.script("GET", "/ravizav-launcher/latest.json", c.answer);
      EXPECT_FALSE(run(mode)) << c.name;
      auto events = update_events();
      EXPECT_EQ(app->bg->update_checked.load(), mode == UpdateMode::Startup) << c.name;
      if (mode != UpdateMode::Manual) {
        EXPECT_TRUE(events.empty()) << c.name;
        continue;
      }
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0]["state"], "check-failed") << c.name << ": " << events[0].dump();
      ASSERT_EQ(events[0].size(), 2u) << c.name;
      const std::string message = events[0].value("message", "");
      EXPECT_FALSE(message.empty()) << c.name;
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
    }
  }
  fake.clear_scripts();
}

// One download and install at a time: a check while one runs reports it and
// fetches nothing more.
TEST_F(RunUpdate, ACheckDuringADownloadReportsThatOneAndStartsNothing) {
  serve("1.2.0");
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  fake.script("GET", "/ravizav-launcher/corvane-servers", [this, released](const FakeRequest&) {
    released.wait();
    return FakeAnswer::text(200, pkg, "application/octet-stream");
  });
  bool restarted = false;
  std::thread first([&] { restarted = run(UpdateMode::Background); });
  test::wait_until([&] { return fake.requests_to("/ravizav-launcher/corvane-servers").size() == 1; });
  EXPECT_TRUE(app->bg->update_run.get());
  host.clear_events();
  EXPECT_FALSE(run(UpdateMode::Manual));
  std::vector<std::string> got;
  for (const auto& e : update_events()) got.push_back(e.dump());
  EXPECT_EQ(got, std::vector<std::string>{R"({"state":"downloading","version":"1.2.0"})"});
  gate.set_value();
  first.join();
  EXPECT_TRUE(restarted);
  EXPECT_EQ(fake.requests_to("/ravizav-launcher/corvane-servers").size(), 1u);
  EXPECT_EQ(test::read_text(host.restarted_into()), pkg);
  EXPECT_TRUE(fs::is_empty(dir / "updates"));
  fake.clear_scripts();
}

TEST_F(RunUpdate, UpdateUrlVariableReplacesTheEndpointWhenItParses) {
  for (const char* value : {"not an address", "\xff://x"}) {
    start({{"CORVANE_UPDATE_URL", value}});
    serve("1.1.0-beta.2");
    run(UpdateMode::Background);
    EXPECT_FALSE(updater->checks_made().back().second) << value;
  }
  const std::string other = fake.base_url() + "/elsewhere/latest.json";
  start({{"CORVANE_UPDATE_URL", other}});
  run(UpdateMode::Background);
  EXPECT_EQ(updater->checks_made().back().second, std::optional<std::string>(other));
}

// A package that is not the update its manifest announces (a publishing
// mistake: the running build offered as 9.9.9, or a build that claims 9.9.9
// and, restarted, is not it) is installed at most once, across restarts:
// later checks fetch nothing and the user who asks hears why. Another
// package, or another version, is tried again, once.
TEST_F(RunUpdate, AWrongPackageIsTakenAtMostOnceAcrossRestarts) {
  const std::string package_path = "/ravizav-launcher/corvane-servers";
  struct Case {
    const char* name;
    std::string package;
    bool installs;  // it passes the check before the swap and restarts
    std::string why;
  } cases[] = {
      {"the running build", test::read_text(fs::path(CORVANE_BINARY_DIR) / "corvane-servers"), false,
       "the update package was refused: it reports version 1.1.0-beta.2, not 9.9.9"},
      {"a build that is not 9.9.9 once restarted", program_package("corvane-servers 9.9.9", 1000), true,
       "the update to 9.9.9 was installed, but the program still reports version 1.1.0-beta.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "data");
    start({});
    pkg = c.package;
    serve("9.9.9");
    fake.clear_requests();
    EXPECT_EQ(run(UpdateMode::Startup), c.installs);
    EXPECT_EQ(fake.requests_to(package_path).size(), 1u);
    if (!c.installs) {
      ASSERT_FALSE(update_events().empty());
      EXPECT_EQ(update_events().back().dump(),
                Json({{"state", "error"}, {"version", "9.9.9"}, {"message", c.why}}).dump());
    }
    // The next starts, and every kind of check in them.
    for (int restart = 0; restart < 2; ++restart) {
      start({});
      settle_last_install(*app);
      fake.clear_requests();
      EXPECT_FALSE(run(UpdateMode::Startup));
      EXPECT_FALSE(run(UpdateMode::Background));
      EXPECT_FALSE(run(UpdateMode::Manual));
      EXPECT_FALSE(downloaded());
      EXPECT_FALSE(app->bg->pending_update.get());
      std::vector<std::string> got;
      for (const auto& e : update_events()) got.push_back(e.dump());
      EXPECT_EQ(got, std::vector<std::string>{
                         Json({{"state", "not-taken"}, {"version", "9.9.9"}, {"message", c.why}}).dump()});
    }
    // Another package for the same version, then another version: each is
    // fetched once (and refused: it reports the running version).
    struct Offer {
      const char* version;
      char seed;
    } offers[] = {{"9.9.9", 'b'}, {"9.9.10", 'c'}};
    for (const auto& o : offers) {
      pkg = program_package("corvane-servers 1.1.0-beta.2", 2000, o.seed);
      serve(o.version);
      fake.clear_requests();
      EXPECT_FALSE(run(UpdateMode::Background));
      EXPECT_FALSE(run(UpdateMode::Background));
      EXPECT_EQ(fake.requests_to(package_path).size(), 1u) << o.version;
    }
  }
}

// Any other file the key signed (here one of 63 bytes) leaves the program's
// file as it was, and it still starts; the check ends as a failed update
// with the reason.
TEST_F(RunUpdate, ASignedFileThatIsNotThisProgramLeavesItStarting) {
  const std::string program = program_package("corvane-servers 1.1.0-beta.2");
  test::write_text(updater->target, program);
  fs::permissions(updater->target, fs::perms::owner_all);
  pkg = package_bytes(63);
  serve("1.2.0");
  EXPECT_FALSE(run(UpdateMode::Manual));
  auto events = update_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "error");
  EXPECT_EQ(events.back()["version"], "1.2.0");
  EXPECT_NE(events.back().value("message", "").find("the update package was refused: it does not run on this machine"),
            std::string::npos)
      << events.back().dump();
  EXPECT_FALSE(app->bg->pending_update.get());
  EXPECT_EQ(test::read_text(updater->target), program);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 1);
  auto ran = os::run_for_output(updater->target, {"--version"}, 20s, 100);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "corvane-servers 1.1.0-beta.2\n");
}

// The restarted program comes back where the start that installed it was
// going: a start on its way to the window (the splash is up, the window not
// yet shown) comes back with its window; a start on its way to the tray, or a
// program whose window is hidden in the tray by now, comes back in the tray.
TEST_F(RunUpdate, ARestartComesBackWhereTheStartWasGoing) {
  struct Case {
    const char* name;
    bool start_hidden, handed_off, visible;
    bool marker;
  } cases[] = {
      {"an ordinary start, before the hand-off", false, false, false, false},
      {"a start to the tray, before the hand-off", true, false, false, true},
      {"after the hand-off, window hidden", false, true, false, true},
      {"after the hand-off, window shown", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "data");
    start({});
    app->bg->start_hidden = c.start_hidden;
    app->bg->startup_done = c.handed_off;
    host.set_window("main", {true, c.visible, false, false});
    serve("1.2.0");
    ASSERT_TRUE(run(c.handed_off ? UpdateMode::Manual : UpdateMode::Startup));
    EXPECT_EQ(fs::exists(marker()), c.marker);
  }
}

// With a data folder that can't be written, no install can be recorded: a
// package that restarts as the old version would otherwise be installed at
// every start. Nothing is installed, nothing fetched, and the check says why.
TEST_F(RunUpdate, AnInstallNeedsItsRecord) {
  pkg = program_package("corvane-servers 9.9.9", 1000);
  int installs = 0;
  std::vector<Json> errors;
  {
    test::ReadOnlyDir ro(dir / "data");
    if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
    for (int start_no = 0; start_no < 3; ++start_no) {
      start({});
      settle_last_install(*app);
      serve("9.9.9");
      for (UpdateMode mode : {UpdateMode::Startup, UpdateMode::Manual})
        if (run(mode)) ++installs;
      for (const auto& e : update_events())
        if (e.value("state", "") == "error") errors.push_back(e);
    }
  }
  EXPECT_EQ(installs, 0);
  EXPECT_FALSE(downloaded());
  ASSERT_FALSE(errors.empty());
  const std::string message = errors.back().value("message", "");
  EXPECT_EQ(message.rfind("the update to 9.9.9 was not installed: its record can't be written (", 0), 0u) << message;
  EXPECT_NE(message.find("update-record.json"), std::string::npos) << message;
  EXPECT_EQ(test::read_text(updater->target), "old program");
  EXPECT_FALSE(app->bg->pending_update.get());
}

// A start-up check says what it found before the page listens; the page's
// ready call hears it again.
TEST_F(RunUpdate, ThePageHearsWhatTheStartUpCheckSaidBeforeItListened) {
  serve("1.2.0");
  {
    test::ReadOnlyDir ro(updater->target.parent_path());
    if (ro.writable()) GTEST_SKIP() << "cannot make a folder read-only here";
    ASSERT_FALSE(run(UpdateMode::Startup));
  }
  host.clear_events();
  repeat_update_state(*app);
  std::vector<std::string> got;
  for (const auto& e : update_events()) got.push_back(e.dump());
  EXPECT_EQ(got, std::vector<std::string>{R"({"state":"system","version":"1.2.0"})"});
}

}  // namespace
}  // namespace corvane
