// The shared state of the background services, and the program's state that
// carries it with the host, the updater and the Store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "discord/discord.hpp"
#include "platform/host.hpp"
#include "store/store.hpp"
#include "update/updater.hpp"
#include "util/locked.hpp"

namespace corvane {

struct GameStatus {
  std::string version;
  std::string gameDir;
  std::optional<std::string> server;
  bool client = false;
  bool modRpc = false;
  std::uint64_t since = 0;
  bool operator==(const GameStatus&) const = default;
};

Json game_status_json(const GameStatus& g);

// A tray menu item the program changes at run time, by its id.
struct TrayItemHandle {
  std::string id;
};

// The update being downloaded and installed, with its last percentage.
struct UpdateRun {
  std::string version;
  std::optional<unsigned> pct;
};

struct Bg {
  std::shared_ptr<DiscordChannel> discord_tx;
  DiscordShared discord_shared;
  std::uint64_t started_at = 0;
  Locked<std::optional<GameStatus>> game;
  Locked<std::optional<std::string>> pending_update;
  // Set while a download and install runs: only one does at a time.
  Locked<std::optional<UpdateRun>> update_run;
  // The last "app-update" the update runs told (progress aside), for a page
  // that starts listening after a start-up check said it.
  Locked<std::optional<Json>> last_update_event;
  Locked<std::optional<std::shared_ptr<TrayItemHandle>>> tray_status_item;
  Locked<std::optional<std::shared_ptr<TrayItemHandle>>> tray_mute_item;
  bool start_hidden = false;
  std::atomic<bool> ui_ready{false};
  std::atomic<bool> update_checked{false};
  std::atomic<bool> startup_done{false};
};

using BgPtr = std::shared_ptr<Bg>;

// How many prepare-and-launch runs are in progress (a counter, so overlapping
// runs keep it raised until the last one ends).
extern std::atomic<int> launch_in_progress;

class LaunchGuard {
 public:
  LaunchGuard() { launch_in_progress.fetch_add(1); }
  ~LaunchGuard() { launch_in_progress.fetch_sub(1); }
  LaunchGuard(const LaunchGuard&) = delete;
  LaunchGuard& operator=(const LaunchGuard&) = delete;
};

// The lengths of the background services' waits; tests shorten them.
struct Timings {
  std::chrono::milliseconds startup_fallback{20'000};
  std::chrono::milliseconds update_period{21'600'000};
  std::chrono::milliseconds deferred_period{120'000};
  std::chrono::milliseconds after_launch{3'000};
  std::chrono::milliseconds refresh_first{400};
  std::chrono::milliseconds refresh_second{1'600};
  // How long a window in view shows that the program restarts for an update.
  std::chrono::milliseconds restart_notice{1'500};
};

// What every command, handler and background thread reaches the program through.
struct ProgramState : std::enable_shared_from_this<ProgramState> {
  // Not owned: a host outlives what it runs (it drops its timers and waits for
  // its tasks when it ends), and the program reaches it only from those.
  platform::Host* host = nullptr;
  // Chosen with the host at start-up; tests give their own.
  std::shared_ptr<Updater> updater = std::make_shared<NoUpdates>();
  StorePtr store;
  BgPtr bg;
  Timings timings;
  // The environment of the process (tests hand in their own).
  Env env = Env::process();
  // Whether setup starts the game watcher's thread; tests drive its passes
  // themselves, since the thread outlives the host they give it.
  bool run_watcher = true;
};

using ProgramStatePtr = std::shared_ptr<ProgramState>;

// Brings the main window to the front: show, unminimise, focus.
void show_main(ProgramState& app);

}  // namespace corvane
