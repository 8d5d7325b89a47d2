// The game watcher's passes against real processes that look like games.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "api/api.hpp"
#include "bg/watcher.hpp"
#include "program.hpp"

using namespace corvane;

namespace {

// A Program whose environment points the profiles folder at "profiles" inside the test's own
// folder, so only games started there count as watched. It records the pid of every fake game it
// forks, so the destructor can end them even when an assertion stops the test early.
struct Watch : test::Program {
  std::vector<pid_t> games;
  Watch() { env["CORVANE_PROFILES_DIR"] = (dir / "profiles").string(); }
  // Kills every game this fixture started, so no fake game outlives the test.
  ~Watch() {
    for (pid_t p : games) stop(p);
  }
  // Forks a fake game that runs the fixture script with --gameDir and --version. The child first
  // takes its own process group, so stop() can signal the whole group. The parent then waits until
  // /proc/<pid>/cmdline shows "--gameDir". Before the exec that file still holds the test binary's
  // arguments, and a watcher pass at that moment would not see a game.
  pid_t start_game(const fs::path& game_dir, const std::string& version) {
    fs::create_directories(game_dir);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      std::string gd = game_dir.string(), script = test::fixture("launcher/fake-game.sh").string();
      execl("/bin/sh", "sh", script.c_str(), "--gameDir", gd.c_str(), "--version", version.c_str(), nullptr);
      // Reached only when execl fails; _exit leaves the parent's exit handlers and test state
      // untouched in the child.
      _exit(127);
    }
    games.push_back(pid);
    test::wait_until([&] {
      return test::read_text("/proc/" + std::to_string(pid) + "/cmdline").find("--gameDir") != std::string::npos;
    });
    return pid;
  }
  // Signals the group (negative pid) and then the pid itself. waitpid then reaps the child, so its
  // /proc entry is gone before the next pass.
  void stop(pid_t p) {
    ::kill(-p, SIGKILL);
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  // The payloads of the "game-state" events the host has recorded so far, in the order they were
  // sent.
  std::vector<Json> game_events() {
    std::vector<Json> out;
    for (const auto& [name, payload] : host.events())
      if (name == "game-state") out.push_back(payload);
    return out;
  }
};

}  // namespace

TEST(GameWatcher, FollowsTheGameInTheProfilesFolder) {
  Watch w;
  w.start();
  // A pass with no game running reports nothing and sends no event, so the state stays null.
  EXPECT_FALSE(game_watch_pass(w.app));  // nothing runs: nothing to tell
  EXPECT_EQ(w.invoke("game_state").value, nullptr);

  // A game outside the profiles folder is not watched.
  w.start_game(w.dir / "elsewhere", "1.21.4");
  EXPECT_FALSE(game_watch_pass(w.app));

  fs::path server_dir = w.dir / "profiles" / "server-skyblock";
  // The cache entry "server_skyblock" supplies the name that ends up in state["server"]. The
  // managed-files list names a client jar that client_shows_presence accepts, which gives "client"
  // true.
  ASSERT_TRUE(write_cache(w.store(), "server_skyblock", Json{{"server", {{"name", "Sky Block"}}}}).ok());
  test::write_text(server_dir / "mods" / ".corvane-managed.json",
                   R"({"files": ["sodium.jar", "corvane-client-0.2.1.jar"]})");
  // The game's version argument is "fabric-loader-0.16.9-1.21.1", yet the state reports only the
  // trailing "1.21.1".
  pid_t game = w.start_game(server_dir, "fabric-loader-0.16.9-1.21.1");
  EXPECT_TRUE(game_watch_pass(w.app));
  auto state = w.invoke("game_state").value;
  EXPECT_EQ(state["version"], "1.21.1");
  EXPECT_EQ(state["gameDir"], server_dir.string());
  EXPECT_EQ(state["server"], "Sky Block");
  EXPECT_EQ(state["client"], true);
  EXPECT_EQ(state["modRpc"], true);
  EXPECT_FALSE(game_watch_pass(w.app));  // the same game: no new event
  // Exactly one event: the first pass that found the game. The repeated pass above added none.
  ASSERT_EQ(w.game_events().size(), 1u);
  EXPECT_EQ(w.game_events()[0], state);

  w.stop(game);
  // The game's end is a change too: the pass reports it, and the last event and the state are both
  // null.
  EXPECT_TRUE(game_watch_pass(w.app));
  EXPECT_EQ(w.game_events().back(), nullptr);
  EXPECT_EQ(w.invoke("game_state").value, nullptr);
}

TEST(GameWatcher, Rules) {
  // Jar names paired with whether client_shows_presence accepts them. For example "0.3-beta" and
  // "1" pass, while "0.2", "x", "0.2.x1" and a "+mc" suffix do not.
  const std::pair<const char*, bool> names[] = {
      {"corvane-client-0.2.1.jar", true},    {"corvane-client-0.2.0+mc1.21.4.jar", false},
      {"corvane-client-0.3-beta.jar", true}, {"corvane-client-0.2.jar", false},
      {"corvane-client-1.jar", true},        {"corvane-client-x.jar", false},
      {"corvane-client-0.2.x1.jar", false},  {"sodium.jar", false},
  };
  for (auto [name, passes] : names) EXPECT_EQ(client_shows_presence(name), passes) << name;

  // Values of CORVANE_TEST_POLL_MS and the pause they give. "+250" gives 250 and "0" gives 0. A
  // negative value, an exponent, an empty value, a lone "+" or no variable at all give 5000.
  const std::pair<std::optional<std::string>, long> pauses[] = {
      {"+250", 250}, {"-1", 5000}, {"1e3", 5000}, {"", 5000}, {"+", 5000}, {"0", 0}, {std::nullopt, 5000}};
  for (const auto& [v, ms] : pauses) {
    std::map<std::string, std::string> vars;
    if (v) vars["CORVANE_TEST_POLL_MS"] = *v;
    EXPECT_EQ(watch_pause(Env::of(vars)).count(), ms) << v.value_or("(unset)");
  }

  test::TempDir d;
  Store store(d.path(), default_settings(), std::nullopt, d / "s");
  fs::create_directories(d / "cache");
  fs::path profiles = d / "p";
  // Whole components only; the first game inside wins; "server-" reads "server_".
  ASSERT_TRUE(write_cache(store, "server_", Json{{"server", {{"name", 7}}}}).ok());
  // Three running games. The one under "pp" shares the text "p" with the profiles folder but is
  // not inside it. Among the games inside, the first listed, "server-", wins over "b" and gives
  // version "2". Its cache name is the number 7, not a string, so the server stays unset. The last
  // argument, 42, becomes since.
  auto g = watched_game(
      store, profiles,
      {{(d / "pp" / "x").string(), "1"}, {(profiles / "server-").string(), "2"}, {(profiles / "b").string(), "3"}},
      std::nullopt, 42);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->version, "2");
  EXPECT_EQ(g->server, std::nullopt);
  EXPECT_EQ(g->since, 42u);
  // The same directory keeps the earlier status, version and since included.
  auto same = watched_game(store, profiles, {{(profiles / "server-").string(), "9"}}, g, 99);
  EXPECT_EQ(same, g);
}
