#include "bg/self_update.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api/http.hpp"
#include "bg/notifications.hpp"
#include "bg/presence.hpp"
#include "bg/startup_handoff.hpp"
#include "context/context.hpp"
#include "store/write_atomic.hpp"
#include "update/record.hpp"
#include "update/trial.hpp"
#include "update/version.hpp"
#include "util/text.hpp"

namespace corvane {

bool game_active(ProgramState& app) { return app.bg->game.get().has_value() || launch_in_progress.load() > 0; }

bool is_main_focused(ProgramState& app) { return is_main_visible(app) && app.host->window_focused("main"); }

Status write_marker_file(const fs::path& path) { return write_atomic(path, "1"); }

namespace {

std::string json_text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json event(std::initializer_list<std::pair<const char*, Json>> kv) {
  Json j = Json::object();
  for (const auto& [k, v] : kv) j[k] = v;
  return j;
}

// The outcome of a check the user asked for, as a system notification: with
// the window hidden (the tray's "Check for updates") the window's own line
// goes unseen.
std::optional<std::pair<std::string, std::string>> outcome_notification(const Json& e, bool czech) {
  const std::string state = json_text(e, "state");
  const std::string v = pretty_version(json_text(e, "version"));
  const std::string message = json_text(e, "message");
  auto says = [czech](const char* en, const char* cz) { return std::string(czech ? cz : en); };
  std::string body;
  if (state == "none") body = says("You're up to date.", "M\xC3\xA1\xC5\xA1 nejnov\xC4\x9Bj\xC5\xA1\xC3\xAD verzi.");
  else if (state == "off")
    body = says("Updates are turned off for this copy.", "Aktualizace jsou pro tuto kopii vypnut\xC3\xA9.");
  else if (state == "check-failed")
    body = says("Couldn't check for updates: ", "Aktualizace se nepoda\xC5\x99ilo zkontrolovat: ") + message;
  else if (state == "system")
    body =
        says("Version ", "Je dostupn\xC3\xA1 verze ") + v +
        says(" is available \xE2\x80\x93 install it with your system's package manager.",
             " \xE2\x80\x93 nainstaluj ji spr\xC3\xA1vcem bal\xC3\xAD\xC4\x8Dk\xC5\xAF sv\xC3\xA9ho syst\xC3\xA9mu.");
  else if (state == "deferred")
    body = says("Update ", "Aktualizace ") + v +
           says(" ready \xE2\x80\x93 installs after Minecraft closes.",
                " p\xC5\x99ipravena \xE2\x80\x93 nainstaluje se po zav\xC5\x99"
                "en\xC3\xAD Minecraftu.");
  else if (state == "downloading" && !v.empty())
    body = says("Downloading update ", "Stahuji aktualizaci ") + v + "\xE2\x80\xA6";
  else if (state == "error") body = says("Update failed: ", "Aktualizace selhala: ") + message;
  else if (state == "cannot-download")
    body = says("Version ", "Je dostupn\xC3\xA1 verze ") + v +
           says(", but this copy can't download it: ",
                ", ale tato kopie ji nem\xC5\xAF\xC5\xBE"
                "e st\xC3\xA1hnout: ") +
           message;
  else if (state == "not-taken")
    body = says("Update ", "Aktualizace ") + v + says(" is not installed again: ", " se znovu neinstaluje: ") + message;
  else return std::nullopt;
  return std::pair{std::string("Corvane Ravizav"), body};
}

// Emits an "app-update" event; a check the user asked for while the window is
// hidden also answers with a notification.
void tell(ProgramState& app, UpdateMode mode, const Json& e) {
  app.bg->last_update_event.set(e);
  app.host->emit("app-update", e);
  if (mode != UpdateMode::Manual || is_main_visible(app)) return;
  bool czech = app.store->settings.with([](Settings& s) { return s.lang == "cz"; });
  if (auto n = outcome_notification(e, czech)) native_notification(app, n->first, n->second);
}

// A download and install under way is reported as it stands (its version,
// then its percentage when one is known); true when there is one.
bool report_update_run(ProgramState& app, UpdateMode mode) {
  std::optional<UpdateRun> run = app.bg->update_run.get();
  if (!run) return false;
  tell(app, mode, event({{"state", "downloading"}, {"version", run->version}}));
  if (run->pct) app.host->emit("app-update", event({{"state", "downloading"}, {"pct", *run->pct}}));
  return true;
}

// Frees the download slot when the run ends without a restart.
struct UpdateRunSlot {
  Bg& bg;
  ~UpdateRunSlot() { bg.update_run.set(std::nullopt); }
};

std::string not_installed(const std::string& version, const Status& record) {
  return "the update to " + version + " was not installed: its record can't be written (" + record.error() + ")";
}

// Whether the restarted program is to come back in the tray: a start that
// has not handed off yet goes where it was going (a hidden start to the
// tray, any other to its window); after that, where the window is now.
bool restart_hidden(ProgramState& app) {
  if (!app.bg->startup_done.load()) return app.bg->start_hidden;
  return !is_main_visible(app);
}

// Restarts into the staged new program, with its watcher, which takes it or
// starts this program's file again.
void restart_into_update(ProgramState& app, const InstallOutcome& installed, const fs::path& record,
                         const PackageKey& key) {
  const fs::path marker = app.store->data_dir / "relaunch-hidden";
  const bool hidden = restart_hidden(app);
  if (hidden) {
    (void)write_marker_file(marker);
  } else if (is_main_visible(app)) {
    // A window in view says why it goes, and is given a moment to show it.
    app.host->emit("app-update", event({{"state", "restarting"}, {"version", key.version}}));
    std::this_thread::sleep_for(app.timings.restart_notice);
  }
  UpdateTrial trial;
  trial.staged = installed.staged;
  trial.target = installed.target;
  trial.record = record;
  if (hidden) trial.hidden_marker = marker;
  auto watcher = std::make_shared<int>(-1);
  platform::RestartInto into;
  into.program = installed.staged;
  // Unwatched, the new program is not started at all: this one starts
  // again, and the record's install is left for that start to settle.
  into.before_start = [trial, watcher](const std::vector<std::string>& args) {
    auto started = start_update_watch(trial, args);
    if (!started) {
      std::fprintf(stderr, "update: %s\n", started.error().c_str());
      return false;
    }
    *watcher = *started;
    return true;
  };
  // The copy that ran for its version check does not start now: it is not
  // tried again, and this program's file starts instead.
  into.not_started = [trial, watcher, key]() {
    const std::string why =
        "the update to " + key.version + " was installed, but it did not start: " + std::strerror(errno);
    if (*watcher > 0) ::kill(*watcher, SIGKILL);
    (void)change_update_record(trial.record, [&](UpdateRecord& r) {
      r.installed_failed = why;
      return true;
    });
    drop_staged_update(trial.staged);
  };
  app.host->restart(into);
}

// The check: the update on offer, or none. A copy whose environment turns
// updates off checks nothing; a failed check is not "up to date". Only a check
// the user asked for hears either.
std::optional<UpdateInfo> find_update(ProgramState& app, UpdateMode mode) {
  bool auto_update = app.store->settings.with([](Settings& s) { return s.autoUpdate; });
  const Env& env = app.store->env;
  if (env.has("CORVANE_NO_UPDATE") || !app.updater->enabled()) {
    if (mode == UpdateMode::Manual) tell(app, mode, event({{"state", "off"}}));
    return std::nullopt;
  }
  if (!auto_update && mode != UpdateMode::Manual) return std::nullopt;
  if (mode == UpdateMode::Startup) set_splash_status(app, "Checking for updates\xE2\x80\xA6", std::nullopt);

  std::optional<std::string> endpoint;
  if (auto url = env.get("CORVANE_UPDATE_URL"); url && is_valid_utf8(*url) && parse_url(*url)) endpoint = *url;
  auto limit = mode == UpdateMode::Startup ? std::chrono::seconds(6) : std::chrono::seconds(30);
  auto found = app.updater->check(limit, endpoint);
  if (!found || !found->has_value()) {
    if (mode == UpdateMode::Manual)
      tell(app, mode,
           found ? event({{"state", "none"}}) : event({{"state", "check-failed"}, {"message", found.error()}}));
    return std::nullopt;
  }
  return **found;
}

// Whether this copy leaves the update alone, with nothing kept pending; each
// reason is told as its state says.
bool leaves_update(ProgramState& app, UpdateMode mode, const UpdateInfo& update, const std::optional<PackageKey>& key,
                   const fs::path& record) {
  const std::string& v = update.version;
  std::optional<Json> why;
  // A copy the program may not replace (a system package's, or one in a
  // folder it may not write) would fail after every download: the update is
  // the package manager's. Every check says so, the automatic ones too:
  // Settings' line tells the user of a copy that only looks for new versions.
  if (!app.updater->installable()) why = event({{"state", "system"}, {"version", v}});
  // Without a folder of the user's own for the package (no usable home, or
  // one another user put in the way) nothing is fetched, and Settings says why.
  else if (Status room = app.updater->can_download(); !room)
    why = event({{"state", "cannot-download"}, {"version", v}, {"message", room.error()}});
  // A package that was refused, or whose install left the program at another
  // version than announced, would do the same again: it is not fetched again
  // by itself, and the user who asks hears why.
  else if (auto refused = key ? read_update_record(record).refused(*key, kVersion) : std::nullopt) {
    app.bg->pending_update.set(std::nullopt);
    if (mode == UpdateMode::Manual)
      tell(app, mode, event({{"state", "not-taken"}, {"version", v}, {"message", *refused}}));
    return true;
  }
  if (!why) return false;
  app.bg->pending_update.set(std::nullopt);
  tell(app, mode, *why);
  return true;
}

// A found update waits while a game runs, and a background one while the
// user works in the main window.
bool defers_update(ProgramState& app, UpdateMode mode, const std::string& v) {
  if (!game_active(app) && !(mode == UpdateMode::Background && is_main_focused(app))) return false;
  tell(app, mode, event({{"state", "deferred"}, {"version", v}}));
  return true;
}

bool claim_update_run(ProgramState& app, const std::string& v) {
  return app.bg->update_run.with([&](std::optional<UpdateRun>& run) {
    if (run) return false;
    run = UpdateRun{v, std::nullopt};
    return true;
  });
}

void fail_update(ProgramState& app, UpdateMode mode, const std::string& v, const std::string& message) {
  app.bg->pending_update.set(std::nullopt);
  tell(app, mode, event({{"state", "error"}, {"version", v}, {"message", message}}));
}

// The download, its progress told to the splash and the page.
Result<std::string> fetch_package(ProgramState& app, UpdateMode mode, const UpdateInfo& update) {
  tell(app, mode, event({{"state", "downloading"}, {"version", update.version}}));
  const std::string updating = "Updating to " + pretty_version(update.version) + "\xE2\x80\xA6";
  if (mode == UpdateMode::Startup) set_splash_status(app, updating, 0u);
  std::size_t received = 0;
  std::optional<unsigned> told;
  return app.updater->download(update, [&](std::size_t chunk, std::optional<std::size_t> total) {
    received += chunk;
    if (!total) return;
    std::size_t t = *total == 0 ? 1 : *total;
    auto n = static_cast<unsigned>(received * 100 / t);
    // A large package arrives in tens of thousands of pieces: one report per
    // change of the figure.
    if (told == n) return;
    told = n;
    app.bg->update_run.with([n](std::optional<UpdateRun>& run) {
      if (run) run->pct = n;
    });
    set_splash_status(app, updating, n);
    app.host->emit("app-update", event({{"state", "downloading"}, {"pct", n}}));
  });
}

// The install; a package it refuses is recorded, so it is not fetched again.
InstallOutcome install_package(ProgramState& app, const UpdateInfo& update, const std::string& package,
                               const std::optional<PackageKey>& key, const fs::path& record) {
  set_splash_status(app, "Restarting\xE2\x80\xA6", 100u);
  InstallOutcome installed = app.updater->install(update, package);
  if (!installed && installed.refused && key)
    (void)change_update_record(record, [&](UpdateRecord& r) {
      r.refuse(*key, installed.status.error());
      return true;
    });
  return installed;
}

// The new program's first start settles this: it confirms by its own
// version, and its watcher acts on what it finds.
Status record_install(const fs::path& record, const std::optional<PackageKey>& key) {
  if (!key) return err("the update has no package");
  return change_update_record(record, [&](UpdateRecord& r) {
    r.installed = *key;
    r.installed_failed.reset();
    return true;
  });
}

// One run up to its end, unless it ends in a restart.
void check_and_install(ProgramState& app, UpdateMode mode) {
  const std::optional<UpdateInfo> update = find_update(app, mode);
  if (!update) return;
  const std::string& v = update->version;
  // Another run is fetching or installing: that one is the update, and a
  // second download of it would race it to the install.
  if (report_update_run(app, mode)) return;
  const fs::path record = update_record_file(app.store->data_dir);
  const std::optional<PackageKey> key = package_key(*update);
  if (leaves_update(app, mode, *update, key, record)) return;
  app.bg->pending_update.set(v);
  if (defers_update(app, mode, v)) return;
  if (!claim_update_run(app, v)) {
    (void)report_update_run(app, mode);
    return;
  }
  UpdateRunSlot slot{*app.bg};
  // An install needs its record: without it, a package that does not take
  // would be fetched, installed and restarted into again and again.
  if (Status writable = rewrite_update_record(record); !writable)
    return fail_update(app, mode, v, not_installed(v, writable));
  auto package = fetch_package(app, mode, *update);
  if (!package) return fail_update(app, mode, v, package.error());
  InstallOutcome installed = install_package(app, *update, *package, key, record);
  if (!installed) return fail_update(app, mode, v, installed.status.error());
  if (Status recorded = record_install(record, key); !recorded) {
    drop_staged_update(installed.staged);
    return fail_update(app, mode, v, not_installed(v, recorded));
  }
  restart_into_update(app, installed, record, *key);
}

}  // namespace

void run_update(ProgramState& app, UpdateMode mode) {
  check_and_install(app, mode);
  // Whatever the outcome, a start-up check that did not restart hands off.
  if (mode == UpdateMode::Startup) end_startup_check(app);
}

void update_after_launch(const ProgramStatePtr& app) {
  if (!app->bg->pending_update.get() || game_active(*app)) return;
  app->host->after(app->timings.after_launch, [app] { run_update(*app, UpdateMode::Background); });
}

namespace {

// One pass of the update loop; the next is a timer, so each wait counts from
// the end of the previous run. The loop lives for the life of the process.
void update_loop_pass(const ProgramStatePtr& app, UpdateMode mode) {
  run_update(*app, mode);
  app->host->after(app->timings.update_period, [app] { update_loop_pass(app, UpdateMode::Background); });
}

void deferred_tick(const ProgramStatePtr& app) {
  if (app->bg->pending_update.get() && !game_active(*app) && !is_main_focused(*app))
    run_update(*app, UpdateMode::Background);
  app->host->after(app->timings.deferred_period, [app] { deferred_tick(app); });
}

}  // namespace

std::optional<std::pair<PackageKey, std::string>> settle_last_install(ProgramState& app) {
  std::optional<std::pair<PackageKey, std::string>> refusal;
  (void)change_update_record(update_record_file(app.store->data_dir),
                             [&](UpdateRecord& r) { return r.settle(kVersion, &refusal); });
  return refusal;
}

void repeat_update_state(ProgramState& app) {
  if (auto e = app.bg->last_update_event.get()) app.host->emit("app-update", *e);
}

void start_update_loop(const ProgramStatePtr& app) {
  app->host->spawn([app] {
    // Before anything else checks: this start, as far as here, is what
    // confirms an update that restarted into it.
    if (auto refused = settle_last_install(*app))
      tell(*app, UpdateMode::Startup,
           event({{"state", "error"}, {"version", refused->first.version}, {"message", refused->second}}));
    app->updater->remove_leftovers();
    update_loop_pass(app, UpdateMode::Startup);
  });
}

void start_deferred_loop(const ProgramStatePtr& app) {
  app->host->after(app->timings.deferred_period, [app] { deferred_tick(app); });
}

}  // namespace corvane
