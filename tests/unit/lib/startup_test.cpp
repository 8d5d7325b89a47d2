/*
 * Exercises the program's start-up and its front-door pieces on a test host: data-folder creation
 * and leftover clean-up, the hidden-start and splash hand-off decisions, settings and token
 * loading, second starts, command dispatch and argument errors, the permission table, the tray
 * menu and autostart. Each test builds a `Started` program, either set up at once or, with `run`
 * false, after the test has seeded files, environment or timings. The test then reads back the
 * host's windows, tray, events and notifications, or the files left in the data folder. The
 * permission test also reads the front-end's sources, so it needs `CORVANE_SOURCE_DIR` to point at
 * a checkout that has `web/src`.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <regex>
#include <set>

#include "bg/autostart.hpp"
#include "bg/tray.hpp"
#include "context/context.hpp"
#include "context/permissions.hpp"
#include "hosts/test_host.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"
#include "program.hpp"
#include "support.hpp"
#include "update/version.hpp"

using namespace corvane;
using corvane::platform::TestHost;
using corvane::test::TempDir;

namespace {

// A program started on the test host; `run` false leaves the setup to the test.
struct Started : test::Program {
  // The `extra` entries are copied into the program's environment before `setup`, so `start` sees
  // them; with `run` false the test can still add variables, write files or change timings before
  // calling `setup` itself.
  explicit Started(std::vector<std::string> args = {"corvane-servers"}, std::map<std::string, std::string> extra = {},
                   bool run = true)
      : args_(std::move(args)) {
    for (auto& [k, v] : extra) env[k] = v;
    if (run) setup();
  }
  // Uses the arguments kept from the constructor, so a deferred start runs with the same command
  // line as an immediate one.
  void setup() { start(args_); }
  std::vector<std::string> args_;
};

}  // namespace

// A fresh start with no files: the cache folder exists, the tray has 13 items, "mute" is unchecked
// and no settings file is written. The main window appears only after the page calls `app_ready`,
// and that call also closes the splash.
TEST(Setup, CreatesTheDataFolderAndTray) {
  Started s;
  EXPECT_TRUE(fs::is_directory(s.data() / "cache"));
  auto tray = s.host.tray();
  ASSERT_TRUE(tray.has_value());
  ASSERT_EQ(tray->items.size(), 13u);
  EXPECT_EQ(tray->items[1].text, "Corvane Ravizav 1.1 BETA");
  EXPECT_EQ(tray->items[7].id, "mute");
  EXPECT_FALSE(tray->items[7].checked);
  EXPECT_FALSE(fs::exists(s.data() / "settings.json"));  // nothing written back at start
  // The update check is off: the hand-off waits only for the page.
  EXPECT_FALSE(s.host.window_visible("main"));
  EXPECT_TRUE(s.host.window_visible("splash"));
  // The flag is set off the test thread, so it is polled; `app_ready` is invoked only after it,
  // and no `app-update` event may follow.
  ASSERT_TRUE(test::wait_until([&] { return s.app->bg->update_checked.load(); }));
  auto r = s.host.invoke("app_ready", Json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(s.host.window_visible("main"));
  EXPECT_FALSE(s.host.window_exists("splash"));
  for (const auto& e : s.host.events()) EXPECT_NE(e.first, "app-update");
}

// Leftovers of writes cut short in the program's own folders that are
// seldom written again go at start-up; a write under way keeps its file, and
// so does one too young to tell.
TEST(Setup, RemovesLeftoversOfWritesCutShortFromItsOwnFolders) {
  // Set up later, so the folder variable and the leftover files are in place before start runs.
  Started s({"corvane-servers"}, {}, false);
  s.env["CORVANE_MC_DIR"] = (s.dir / "mc").string();
  // Every leftover is a real file name with this suffix appended, in the program's folders and in
  // a versions folder under the variable's directory.
  const std::string tmp = ".corvane-tmp-0123456789abcdef";
  const fs::path fabric = s.dir / "mc" / "versions" / "fabric-loader-0.16.9-1.21.4";
  const std::vector<fs::path> stale = {s.data() / "mods-cache" / ("sodium.jar" + tmp),
                                       s.data() / "cache" / ("answer.json" + tmp), s.data() / ("settings.json" + tmp),
                                       fabric / ("fabric-loader-0.16.9-1.21.4.json" + tmp)};
  // `young` keeps its fresh modification time and so stays, `held` is old but locked by a child
  // process, and `users` is old but lies outside the program's folders.
  const fs::path young = s.data() / "mods-cache" / ("young.jar" + tmp);
  const fs::path held = s.data() / "mods-cache" / ("held.jar" + tmp);
  const fs::path users = s.dir / "mc" / ("options.txt" + tmp);  // not a folder of the program's
  for (const auto& p : stale) test::write_text(p, "partial");
  for (const auto& p : {young, held, users}) test::write_text(p, "partial");
  // All except `young` are aged by one hour; `UTIME_OMIT` leaves the access time as it is.
  for (const auto& p : {stale[0], stale[1], stale[2], stale[3], held, users}) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  // Another copy's write under way holds its file's lock.
  int locked_up[2];
  // The pipe is a handshake: the child writes one byte only after it holds an exclusive `flock` on
  // `held`.
  ASSERT_EQ(::pipe(locked_up), 0);
  pid_t writer = ::fork();
  if (writer == 0) {
    // On any failure the child exits without writing, and after a successful write it pauses,
    // keeping the lock until it is killed.
    int own = ::open(held.c_str(), O_RDWR);
    if (own < 0 || ::flock(own, LOCK_EX) != 0 || ::write(locked_up[1], "L", 1) != 1) std::_Exit(1);
    ::pause();
  }
  ::close(locked_up[1]);  // a writer that fails ends the read
  char ready = 0;
  // This read returns 1 only once the lock is taken; if the child exits first, it sees end-of-file
  // and setup is skipped.
  const bool holding = ::read(locked_up[0], &ready, 1) == 1;
  if (holding) s.setup();
  // The clean-up is a task; the Fabric folder is its last stop.
  const bool cleaned =
      holding && test::wait_until([&] {
        return std::none_of(stale.begin(), stale.end(), [](const fs::path& p) { return fs::exists(p); });
      });
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  ::close(locked_up[0]);
  // Checked only after the child is killed and reaped, so a failed assertion never leaves it
  // paused and holding the lock.
  ASSERT_TRUE(holding);
  EXPECT_TRUE(cleaned);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : {young, held, users}) EXPECT_TRUE(fs::exists(p)) << p;
}

// Per the rows, the marker file alone hides the start and closes the splash. A trailing
// `--autostart` with `startMinimized` hides the start but keeps the splash. `startMinimized` alone
// does not hide the start, and neither does `--autostart` in first place with it off.
TEST(Setup, HiddenStartDecision) {
  struct Case {
    bool marker;
    std::vector<std::string> args;
    bool start_minimized;
    bool hidden;
    bool splash_closed;
  } cases[] = {
      {false, {"x"}, true, false, false},
      {true, {"x"}, false, true, true},
      {false, {"x", "--autostart"}, true, true, false},
      {false, {"--autostart", "x"}, false, false, false},
      {true, {"x", "--autostart"}, false, true, true},
  };
  // Each row gets its own `Started` and folder, so a marker or settings file from one row never
  // reaches the next.
  for (const auto& c : cases) {
    Started s(c.args, {}, false);
    if (c.marker) test::write_text(s.data() / "relaunch-hidden", "1");
    Settings st;
    st.startMinimized = c.start_minimized;
    test::write_text(s.data() / "settings.json", settings_file_text(st));
    s.setup();
    EXPECT_EQ(s.app->bg->start_hidden, c.hidden) << c.args.back();
    EXPECT_EQ(!s.host.window_exists("splash"), c.splash_closed);
    // The marker is gone after setup in every row.
    EXPECT_FALSE(fs::exists(s.data() / "relaunch-hidden"));
  }
}

// The settings file gives only two fields; the token's trailing newline is not part of the value
// read back; the muted setting shows as the tray's checked "mute" item.
TEST(Setup, TokenAndSettingsFromFiles) {
  Started s({"x"}, {}, false);
  test::write_text(s.data() / "settings.json", R"({"ramGb": 12, "notif": {"muted": true}})");
  test::write_text(s.data() / "token", "cvr_abc\n");
  s.setup();
  EXPECT_EQ(s.app->store->settings.get().ramGb, 12u);
  EXPECT_EQ(get_token(*s.app->store), "cvr_abc");
  EXPECT_TRUE(s.host.tray_item("mute")->checked);
}

// With the variable set, the splash is closed and the start is not hidden.
TEST(Setup, NoSplashVariableClosesTheSplash) {
  Started s({"x"}, {{"CORVANE_NO_SPLASH", ""}});
  EXPECT_FALSE(s.host.window_exists("splash"));
  EXPECT_FALSE(s.app->bg->start_hidden);
}

// The fallback is shortened to 1 ms before setup, so it fires without any `app_ready` call.
TEST(Startup, FallbackShowsTheMainWindowOnce) {
  Started s({"x"}, {}, false);
  s.app->timings.startup_fallback = std::chrono::milliseconds(1);
  s.setup();
  // The hand-off has run once the splash it closes is gone.
  ASSERT_TRUE(test::wait_until([&] { return s.app->bg->startup_done.load() && !s.host.window_exists("splash"); }));
  EXPECT_TRUE(s.host.window_visible("main"));
  s.host.window_hide("main");
  EXPECT_TRUE(s.host.invoke("app_ready", Json::object()).ok);
  // A later `app_ready` is still accepted but does not show the window again.
  EXPECT_FALSE(s.host.window_visible("main"));  // the hand-off ran already
}

// A second start carrying `--autostart` leaves the main window hidden; one without it shows,
// un-minimizes and focuses the window.
TEST(SecondInstance, ShowsMainUnlessAutostart) {
  Started s;
  on_second_instance(s.app, {"corvane-servers", "--autostart"}, "/");
  EXPECT_FALSE(s.host.window_visible("main"));
  s.host.set_window("main", {true, false, false, true});
  on_second_instance(s.app, {}, "/");
  auto w = s.host.windows()["main"];
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.focused);
}

// Command names match exactly, with case and a trailing space kept, and the error echoes the name
// verbatim. A command the splash may not call gets the ACL error instead. `Args` accessors return
// results whose errors name the key and the command.
TEST(Dispatcher, NamesAndArguments) {
  Started s;
  auto nf = s.host.invoke("Platform", Json::object());
  EXPECT_FALSE(nf.ok);
  EXPECT_EQ(nf.value, "Command Platform not found");
  EXPECT_EQ(s.host.invoke("platform ", Json::object()).value, "Command platform  not found");
  auto acl = s.host.invoke("game_state", Json::object(), "splash");
  EXPECT_EQ(acl.value, "Command game_state not allowed by ACL");
  auto gs = s.host.invoke("game_state", Json::object());
  EXPECT_TRUE(gs.ok);
  EXPECT_TRUE(gs.value.is_null());

  Args a("server_get", Json::object());
  auto slug = a.text("slug");
  ASSERT_FALSE(slug.ok());
  EXPECT_EQ(slug.error(), "invalid args `slug` for command `server_get`: command server_get missing required key slug");
  Json pl = {{"version", nullptr}, {"open", "yes"}};
  Args b("prepare_and_launch", pl);
  // An explicit null and an absent key are both accepted for optional text.
  EXPECT_TRUE(b.optional_text("version").ok());
  EXPECT_TRUE(b.optional_text("server").ok());
  EXPECT_EQ(b.boolean("open").error(),
            "invalid args `open` for command `prepare_and_launch`: invalid type: string \"yes\", expected a boolean");
  Args c("settings_set", Json{{"settings", 5}});
  EXPECT_NE(c.settings("settings").error().find("invalid args `settings` for command `settings_set`: invalid type"),
            std::string::npos);
  Args d("settings_set", Json{{"settings", Json::array()}});
  // An array passes `settings`, while a number fails with a type error.
  EXPECT_TRUE(d.settings("settings").ok());
}

// The commands the front-end's sources invoke, by their literal names
// (`invokeCommand('name'` and the title bar's `windowOp('op')`).
std::set<std::string> front_end_commands() {
  std::set<std::string> out;
  // Each pattern captures the first single-quoted argument of its call.
  const std::regex invoke(R"(invokeCommand\('([^']+)')"), window_op(R"(windowOp\('([^']+)'\))");
  // Reads every regular file under `web/src`, at any depth.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "web" / "src")) {
    if (!e.is_regular_file()) continue;
    const std::string text = test::read_text(e.path());
    // Captures ending in a bar are left out, as they cannot be whole command keys.
    for (std::sregex_iterator m(text.begin(), text.end(), invoke), end; m != end; ++m)
      if (!(*m)[1].str().ends_with("|")) out.insert((*m)[1]);
    for (std::sregex_iterator m(text.begin(), text.end(), window_op), end; m != end; ++m)
      out.insert("plugin:window|" + (*m)[1].str());
  }
  return out;
}

// The main window's own pages may call every command the program answers and
// every one its front-end uses; the splash, and any page from elsewhere, none.
TEST(Permissions, ThePagesMayCallWhatTheyUseAndTheSplashNothing) {
  std::set<std::string> dispatched;
  for (const auto& def : command_table()) dispatched.insert(def.name);
  const std::set<std::string> used = front_end_commands();
  // Guards against an empty scan, which would let every later check pass without testing anything.
  ASSERT_TRUE(used.count("settings_get") && used.count("plugin:opener|open_url") && used.count("plugin:window|close"))
      << "the front-end's sources were not found or read";
  std::set<std::string> needed = dispatched;
  needed.insert(used.begin(), used.end());
  for (const auto& key : needed) {
    // `open_url` is also checked against its URL, so it is given an https one.
    const std::optional<std::string> url =
        key == "plugin:opener|open_url" ? std::optional<std::string>("https://corvane.example/") : std::nullopt;
    EXPECT_EQ(check_permission(key, "main", true, url), std::nullopt) << key;
  }
  // Every grant is refused to the splash and to the main window when the page is not local.
  for (const auto& g : resolved_permissions()) {
    EXPECT_TRUE(check_permission(g.key, "splash", true, "https://corvane.example/")) << g.key;
    EXPECT_TRUE(check_permission(g.key, "main", false, "https://corvane.example/")) << g.key;
  }
}

// Grants must be sorted by key. The rows show that a window may `minimize` but not `set_title`,
// that `open_url` allows https and mailto but not file URLs, and that `notify` is refused.
TEST(Permissions, Table) {
  const auto& grants = resolved_permissions();
  EXPECT_TRUE(std::is_sorted(grants.begin(), grants.end(), [](auto& a, auto& b) { return a.key < b.key; }));
  struct Case {
    const char* key;
    const char* window;
    bool local;
    std::optional<std::string> url;
    bool allowed;
  } cases[] = {
      {"settings_get", "splash", true, {}, false},
      {"settings_get", "main", true, {}, true},
      {"settings_get", "main", false, {}, false},
      {"server_get", "main", true, {}, true},
      {"plugin:window|set_title", "main", true, {}, false},
      {"plugin:window|minimize", "main", true, {}, true},
      {"plugin:window|minimize", "other", true, {}, false},
      {"plugin:opener|open_url", "main", true, std::string("https://example.org/x"), true},
      {"plugin:opener|open_url", "main", true, std::string("mailto:a@b"), true},
      {"plugin:opener|open_url", "main", true, std::string("file:///etc/passwd"), false},
      {"plugin:notification|notify", "main", true, {}, false},
  };
  for (const auto& c : cases) {
    auto r = check_permission(c.key, c.window, c.local, c.url);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.key << " " << c.window;
    // Every refusal carries the same message built from the key.
    if (r) {
      EXPECT_EQ(*r, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

// Two "mute" clicks emit `notifMuted` true then false and save the settings. "settings" shows the
// main window and sends one `navigate` to `/settings`. Closing main hides it instead; the hint
// notification comes only on the first close, and the splash may close.
TEST(Tray, MuteNavigateAndCloseToTray) {
  Started s;
  on_tray_menu_event(s.app, "mute");
  on_tray_menu_event(s.app, "mute");
  auto ev = s.host.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].second, (Json{{"notifMuted", true}}));
  EXPECT_EQ(ev[1].second, (Json{{"notifMuted", false}}));
  EXPECT_TRUE(fs::exists(s.data() / "settings.json"));
  s.host.clear_events();
  on_tray_menu_event(s.app, "settings");
  EXPECT_TRUE(s.host.window_visible("main"));
  ASSERT_EQ(s.host.events().size(), 1u);
  EXPECT_EQ(s.host.events()[0].first, "navigate");
  EXPECT_EQ(s.host.events()[0].second, "/settings");

  platform::WindowEvent close{platform::WindowEventKind::CloseRequested};
  s.host.hooks().window_event(s.host, "main", close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(s.host.window_visible("main"));
  platform::WindowEvent again{platform::WindowEventKind::CloseRequested};
  s.host.hooks().window_event(s.host, "main", again);
  EXPECT_EQ(s.host.notifications().size(), 1u);
  EXPECT_TRUE(s.app->store->settings.get().trayHintShown);
  platform::WindowEvent splash{platform::WindowEventKind::CloseRequested};
  s.host.hooks().window_event(s.host, "splash", splash);
  EXPECT_FALSE(splash.prevent_close);
}

// Runs once with sound off and once with it on, both muted; the hint appears either way, with a
// sound name only when sound is on.
TEST(Tray, HintNotificationFollowsTheSoundSwitch) {
  for (bool sound : {false, true}) {
    Started s({"x"}, {}, false);
    Settings st;
    st.notif.sound = sound;
    st.notif.muted = true;  // the hint is shown while paused too
    test::write_text(s.data() / "settings.json", settings_file_text(st));
    s.setup();
    platform::WindowEvent close{platform::WindowEventKind::CloseRequested};
    s.host.hooks().window_event(s.host, "main", close);
    auto n = s.host.notifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].title, "Corvane Ravizav is still running");
    EXPECT_EQ(n[0].sound, sound ? std::optional<std::string>("message-new-instant") : std::nullopt);
    // Saved at once, so the next run shows no hint.
    auto saved = settings_from_text(test::read_text(s.data() / "settings.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(saved->trayHintShown);
  }
}

// A `-beta.N` tag becomes " BETA" and a patch of exactly `0` is dropped, so "1.1.0-beta.2" gives
// "1.1" plus " BETA". "1.1.00" and other tags such as `-rc.1` come back unchanged.
TEST(Tray, PrettyVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.1.0-beta.2", "1.1 BETA"},   {"1.1.0", "1.1"}, {"1.2.3", "1.2.3"},
      {"1.2.3-beta.1", "1.2.3 BETA"}, {"2.0", "2.0"},   {"1.1.00", "1.1.00"},
      {"1.1.0-rc.1", "1.1.0-rc.1"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(pretty_version(in), out) << in;
}

// Autostart is on by default, and turning the setting off then calling `sync_autostart` clears it.
// `CORVANE_NO_AUTOSTART` keeps a fresh start from turning it on.
TEST(Autostart, FollowsTheSetting) {
  Started s;
  EXPECT_TRUE(s.host.autostart());  // default setting: on
  s.app->store->settings.with([](Settings& st) { st.autostart = false; });
  sync_autostart(*s.app);
  EXPECT_FALSE(s.host.autostart());
  Started off({"x"}, {{"CORVANE_NO_AUTOSTART", "1"}});
  EXPECT_FALSE(off.host.autostart());
}
