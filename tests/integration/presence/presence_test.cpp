// Refreshing the presence and the tray on the whole program, on the test host.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "bg/presence.hpp"
#include "context/context.hpp"
#include "discord/activity.hpp"
#include "hosts/test_host.hpp"
#include "lib/startup.hpp"
#include "support.hpp"
#include "update/version.hpp"

namespace corvane {
namespace {

using test::wait_until;
using namespace std::chrono_literals;

// The test host, able to look at which of the program's locks are free while
// the refresh calls into the host.
class ProbeHost : public platform::TestHost {
 public:
  using Probe = std::function<void(const std::string& call)>;
  // Calls end() from the derived destructor, while probe_ is still alive, so any host work that
  // end() finishes cannot reach a destroyed probe.
  ~ProbeHost() override { end(); }
  void set_probe(Probe p) { probe_ = std::move(p); }

  // Each override reports its call name to the probe before forwarding unchanged to TestHost. The
  // probe therefore sees the locks as they are at the moment refresh calls into the host.
  bool window_visible(const std::string& label) override {
    if (probe_) probe_("window_visible");
    return TestHost::window_visible(label);
  }
  void tray_set_text(const std::string& id, const std::string& text) override {
    if (probe_) probe_("tray_set_text");
    TestHost::tray_set_text(id, text);
  }
  void tray_set_checked(const std::string& id, bool checked) override {
    if (probe_) probe_("tray_set_checked");
    TestHost::tray_set_checked(id, checked);
  }
  void tray_set_tooltip(const std::string& text) override {
    if (probe_) probe_("tray_set_tooltip");
    TestHost::tray_set_tooltip(text);
  }

 private:
  Probe probe_;
};

struct PresenceTest : ::testing::Test {
  test::TempDir dir;
  ProbeHost host;
  ProgramStatePtr app = std::make_shared<ProgramState>();
  // Stands in for the worker's queue, so the test reads what refresh sends.
  std::shared_ptr<DiscordChannel> rx = std::make_shared<DiscordChannel>();

  void SetUp() override {
    app->env = Env::of({{"CORVANE_DATA_DIR", (dir / "data").string()},
                        {"XDG_CONFIG_HOME", (dir / "config").string()},
                        {"HOME", dir.path().string()},
                        {"CORVANE_NO_UPDATE", "1"},
                        {"CORVANE_DISCORD_IPC", (dir / "no-discord").string()}});
    // An hour is far beyond any test's run, so whatever these timings schedule never fires while a
    // test reads rx.
    app->timings.startup_fallback = std::chrono::hours(1);
    app->timings.deferred_period = std::chrono::hours(1);
    app->run_watcher = false;
    host.create_windows(generate_context(nullptr));
    host.set_hooks(program_hooks(app));
    auto s = host.setup();
    ASSERT_TRUE(s.ok()) << s.error();
    // app->bg exists only once setup() has succeeded. Swapping in rx afterwards routes everything
    // refresh sends into the test's own queue.
    app->bg->discord_tx = rx;
  }
  void TearDown() override {
    // Waits for the background update check to mark itself done, so it does not outlive the
    // temporary folder and host.
    if (app->bg) wait_until([&] { return app->bg->update_checked.load(); });
  }

  void show_main(bool visible) { host.set_window("main", {true, visible, false, false}); }
  void play(std::optional<std::string> server, bool client, bool mod_rpc) {
    app->bg->game.set(GameStatus{"1.21.1", "/games/a", std::move(server), client, mod_rpc, 1700000100});
  }
  // Drains rx without blocking. It returns an empty vector if nothing was sent since the last
  // drain.
  std::vector<DiscordMsg> sent() {
    std::vector<DiscordMsg> out;
    while (auto m = rx->try_recv()) out.push_back(std::move(*m));
    return out;
  }
  // The activity of one refresh, after checking that its Enabled came first.
  std::optional<Json> refreshed_activity(bool enabled = true) {
    // Each refresh is expected to send exactly two messages, Enabled then Activity. On any other
    // count the size check fails and nullopt is returned, so a caller expecting nullopt still sees
    // the failure.
    refresh(*app);
    auto m = sent();
    EXPECT_EQ(m.size(), 2u);
    if (m.size() != 2) return std::nullopt;
    EXPECT_EQ(m[0].kind, DiscordMsg::Kind::Enabled);
    EXPECT_EQ(m[0].enabled, enabled);
    EXPECT_EQ(m[1].kind, DiscordMsg::Kind::Activity);
    return m[1].activity;
  }
};

TEST_F(PresenceTest, ActivityForEachState) {
  const std::uint64_t started = app->bg->started_at;
  show_main(true);
  EXPECT_EQ(refreshed_activity(), launcher_activity(started));
  show_main(false);  // hidden to the tray with no game: clear the presence
  // A nullopt activity means the presence is cleared rather than left as it was.
  EXPECT_EQ(refreshed_activity(), std::nullopt);

  show_main(true);
  play("Survival One", true, false);
  EXPECT_EQ(refreshed_activity(), playing_activity("1.21.1", "Survival One", true, 1700000100));
  // The server name becomes the state. With no server but the client, the state is "Corvane
  // Client". An empty server without the client leaves no state key at all.
  EXPECT_EQ(refreshed_activity()->at("state"), "Survival One");
  play(std::nullopt, true, false);
  EXPECT_EQ(refreshed_activity()->at("state"), "Corvane Client");
  play("", false, false);
  EXPECT_FALSE(refreshed_activity()->contains("state"));
  // The client mod shows its own presence; the tray still says what runs.
  play(std::nullopt, true, true);
  // With mod_rpc set, the activity is cleared, yet the tray status still names the running
  // version.
  EXPECT_EQ(refreshed_activity(), std::nullopt);
  EXPECT_EQ(host.tray_item("status")->text, "\xE2\x96\xB6 Playing Minecraft 1.21.1");
}

TEST_F(PresenceTest, DiscordOffStillSendsTheActivityAfterTheFlag) {
  show_main(true);
  app->store->settings.with([](Settings& s) { s.discordRpc = false; });
  // With discordRpc off, the Enabled message carries false, but the activity is still built and
  // sent after it. The shared Discord state records the flag.
  EXPECT_EQ(refreshed_activity(/*enabled=*/false), launcher_activity(app->bg->started_at));
  EXPECT_FALSE(app->bg->discord_shared->get().enabled);
  app->store->settings.with([](Settings& s) { s.discordRpc = true; });
  (void)refreshed_activity(true);
  EXPECT_TRUE(app->bg->discord_shared->get().enabled);
}

TEST_F(PresenceTest, TrayTextsTooltipAndMute) {
  refresh(*app);
  EXPECT_EQ(host.tray_item("status")->text, "Corvane Ravizav " + pretty_version(std::string(kVersion)));
  EXPECT_EQ(host.tray_tooltip(), "Corvane Ravizav");
  EXPECT_FALSE(host.tray_item("mute")->checked);

  play(std::nullopt, false, false);
  app->store->settings.with([](Settings& s) { s.notif.muted = true; });
  refresh(*app);
  EXPECT_EQ(host.tray_item("status")->text, "\xE2\x96\xB6 Playing Minecraft 1.21.1");
  EXPECT_EQ(host.tray_tooltip(), "Corvane Ravizav \xC2\xB7 playing Minecraft 1.21.1");
  EXPECT_TRUE(host.tray_item("mute")->checked);

  app->bg->game.set(std::nullopt);
  refresh(*app);
  EXPECT_EQ(host.tray_item("status")->text, "Corvane Ravizav " + pretty_version(std::string(kVersion)));
  EXPECT_EQ(host.tray_tooltip(), "Corvane Ravizav");
  EXPECT_EQ(pretty_version("1.1.0-beta.2"), "1.1 BETA");
}

TEST_F(PresenceTest, BeforeTheTrayExistsOnlyTheWorkerHearsOfIt) {
  // With both tray items unset, refresh still sends to the worker, but the tooltip and the status
  // text keep their earlier values.
  app->bg->tray_status_item.set(std::nullopt);
  app->bg->tray_mute_item.set(std::nullopt);
  host.tray_set_tooltip("before");
  play(std::nullopt, false, false);
  EXPECT_TRUE(refreshed_activity().has_value());
  EXPECT_EQ(host.tray_tooltip(), "before");
  EXPECT_EQ(host.tray_item("status")->text, "Corvane Ravizav " + pretty_version(std::string(kVersion)));
}

TEST_F(PresenceTest, HostCallsRunWithoutForeignLocksHeld) {
  Bg& bg = *app->bg;
  Store& store = *app->store;
  std::vector<std::future<void>> stuck;
  std::map<std::string, std::vector<std::string>> free_locks, held_locks;
  auto locks = std::vector<std::pair<std::string, std::function<void()>>>{
      {"settings", [&] { store.settings.with([](Settings&) {}); }},
      {"discord", [&] { bg.discord_shared->with([](DiscordState&) {}); }},
      {"game", [&] { bg.game.with([](auto&) {}); }},
      {"status", [&] { bg.tray_status_item.with([](auto&) {}); }},
      {"mute", [&] { bg.tray_mute_item.with([](auto&) {}); }},
  };
  // The locks each call may run under; every other one must be free.
  std::map<std::string, std::set<std::string>> allowed = {{"tray_set_text", {"status"}},
                                                          {"tray_set_checked", {"settings", "mute"}}};
  // The probe runs inside refresh's host call, so any lock refresh holds stays held for the whole
  // wait. A disallowed lock that is held times out after 20s and lands in held_locks, which fails
  // the checks below.
  host.set_probe([&](const std::string& call) {
    for (auto& [name, take] : locks) {
      auto f = std::async(std::launch::async, take);
      // A free lock is taken at once; a held one only once refresh lets go of
      // it, so the short wait decides nothing but which of the two it is.
      if (f.wait_for(allowed[call].count(name) ? 300ms : 20s) == std::future_status::ready)
        free_locks[call].push_back(name);
      else {
        // The future is kept rather than dropped: destroying an async future blocks until its task
        // ends, and this task can only take the lock once refresh lets go.
        held_locks[call].push_back(name);
        stuck.push_back(std::move(f));
      }
    }
  });
  play(std::nullopt, false, false);
  refresh(*app);
  host.set_probe(nullptr);
  // Refresh has returned by now, so every stuck task can take and release its lock, and clearing
  // them does not hang.
  stuck.clear();

  using V = std::vector<std::string>;
  // Only tray_set_text runs under "status", and only tray_set_checked runs under "settings" and
  // "mute". window_visible and tray_set_tooltip find all five locks free.
  EXPECT_EQ(held_locks["window_visible"], V{});
  EXPECT_EQ(held_locks["tray_set_text"], V{"status"});
  EXPECT_EQ(held_locks["tray_set_checked"], (V{"settings", "mute"}));
  EXPECT_EQ(held_locks["tray_set_tooltip"], V{});
  EXPECT_EQ(free_locks["window_visible"].size(), 5u);
  EXPECT_EQ(free_locks["tray_set_tooltip"].size(), 5u);
}

TEST_F(PresenceTest, EachScheduledRefreshRunsTwice) {
  app->timings.refresh_first = 1ms;
  app->timings.refresh_second = 1ms;
  // Two scheduled refreshes, each running at refresh_first and again at refresh_second, give four
  // refreshes and so four Enabled messages. The count accumulates across polls because sent()
  // drains rx each time.
  schedule_refresh(app);
  schedule_refresh(app);
  int enabled = 0;
  EXPECT_TRUE(wait_until([&] {
    for (auto& m : sent()) enabled += m.kind == DiscordMsg::Kind::Enabled;
    return enabled == 4;
  }));
}

TEST_F(PresenceTest, DiscordStatusCopiesTheState) {
  auto empty = discord_status_json(*app);
  ASSERT_TRUE(empty.ok());
  // With nothing stored, enabled defaults to true and every other field reads false or null.
  EXPECT_EQ(dump_compact(*empty), R"({"enabled":true,"connected":false,"user":null,"activity":null,"error":null})");
  app->bg->discord_shared->with([](DiscordState& d) {
    d.user = "Some One";
    d.connected = true;
    d.activity = Json{{"details", "x"}};
    d.error = "refused";
  });
  // Each field set on the shared state appears unchanged in the JSON.
  EXPECT_EQ(dump_compact(*discord_status_json(*app)),
            R"({"enabled":true,"connected":true,"user":"Some One","activity":{"details":"x"},"error":"refused"})");
}

}  // namespace
}  // namespace corvane
