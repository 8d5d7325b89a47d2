#include "lib/startup.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "bg/autostart.hpp"
#include "bg/main_window.hpp"
#include "bg/presence.hpp"
#include "bg/self_update.hpp"
#include "bg/startup_handoff.hpp"
#include "bg/tray.hpp"
#include "bg/watcher.hpp"
#include "corvane/build_settings.hpp"
#include "launcher/paths.hpp"
#include "lib/dispatcher.hpp"
#include "os/private_dir.hpp"
#include "os/protect.hpp"
#include "store/write_atomic.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace corvane {

std::pair<bool, bool> decide_hidden_start(Store& store, const std::vector<std::string>& args) {
  fs::path marker_path = store.data_dir / "relaunch-hidden";
  struct stat st;
  bool marker = ::stat(marker_path.c_str(), &st) == 0;
  ::unlink(marker_path.c_str());
  bool hidden = marker;
  for (const auto& a : args) {
    if (!is_valid_utf8(a)) continue;
    if (a == "--autostart") {
      bool minimized = store.settings.with([](Settings& s) { return s.startMinimized; });
      hidden = marker || minimized;
      break;
    }
  }
  return {hidden, marker};
}

void remove_own_leftovers(Store& store) {
  // The data folder with its caches (the mods cache, the cached answers).
  remove_write_leftovers(store.data_dir, 3);
  // The Fabric version folders the program writes into the game folder.
  const std::string mc_setting = store.settings.with([](Settings& s) { return s.mcDir; });
  const fs::path versions = minecraft_dir(mc_setting, store.env) / "versions";
  for (const fs::path& entry : folder_entries(versions))
    if (starts_with(entry.filename().string(), "fabric-loader-")) remove_write_leftovers(entry);
}

Status setup_app(const ProgramStatePtr& app) {
  const Env& env = app->env;
  fs::path data_dir;
  if (auto d = env.get("CORVANE_DATA_DIR")) {
    data_dir = *d;
  } else {
    auto base = xdg_base_dir(env, "XDG_DATA_HOME", ".local/share");
    if (!base) fatal("app data dir", "no home folder");
    data_dir = *base / build::identifier;
  }

  // A folder that cannot be made does not stop the program: it runs on the
  // default settings.
  (void)create_data_dir(data_dir);
  // Every copy of the program on this data folder sees the others' turns;
  // a data folder that can't hold them (read-only) leaves them to a private
  // folder of the user's, the same for every copy.
  std::vector<fs::path> lock_dirs{data_dir / "locks"};
  if (auto own = os::first_private_dir(os::private_dir_candidates(env, build::identifier)))
    lock_dirs.push_back(*own / "locks");
  set_folder_lock_dirs(std::move(lock_dirs));
  // An unreadable settings file is kept aside as ".bad" on the first save.
  bool unreadable = false;
  Settings settings = load_settings_file(data_dir, &unreadable);
  fs::path secrets = os::default_secret_dir(env);
  auto token = load_token_file(data_dir, secrets);
  auto store = std::make_shared<Store>(data_dir, settings, token, secrets);
  store->env = env;
  store->settings_file_unreadable = unreadable;
  app->store = store;
  // Off the event loop: a leftover is old and unlocked, so a write that
  // starts meanwhile never loses its file.
  app->host->spawn([store] { remove_own_leftovers(*store); });

  // Whether to stay in the tray: a restart by the updater while the window was
  // hidden, or an autostart with "start minimised" set.
  auto [hidden, marker] = decide_hidden_start(*store, app->host->args());

  bool discord = store->settings.with([](Settings& s) { return s.discordRpc; });
  auto channel = std::make_shared<DiscordChannel>();
  auto shared = std::make_shared<Locked<DiscordState>>();
  shared->with([&](DiscordState& d) { d.enabled = discord; });
  try {
    // The worker gets its own reference to the queue; Bg holds the sending one.
    std::thread([rx = channel, shared, discord, options = discord_options(env)]() mutable {
      ::pthread_setname_np(::pthread_self(), "discord-rpc");
      discord_rpc_loop(std::move(rx), shared, discord, options);
    }).detach();
  } catch (const std::exception& e) {
    fatal("discord thread", e.what());
  }

  auto bg = std::make_shared<Bg>();
  bg->discord_tx = channel;
  bg->discord_shared = shared;
  bg->started_at = unix_now_secs();
  bg->start_hidden = hidden;
  app->bg = bg;

  // The updater's restart from the tray comes back without a splash.
  if (env.has("CORVANE_NO_SPLASH") || marker) {
    if (app->host->window_exists("splash")) app->host->window_close("splash");
  }

  // The refresh finds the tray's items through these handles, so they are set
  // only once the icon exists.
  bool muted = store->settings.with([](Settings& s) { return s.notif.muted; });
  if (auto t = app->host->tray_create(tray_spec(muted)); !t) return t;
  bg->tray_status_item.set(std::make_shared<TrayItemHandle>(TrayItemHandle{"status"}));
  bg->tray_mute_item.set(std::make_shared<TrayItemHandle>(TrayItemHandle{"mute"}));

  sync_autostart(*app);
  if (app->run_watcher) {
    try {
      std::thread([app] { game_watch_loop(app); }).detach();
    } catch (const std::exception& e) {
      fatal("failed to spawn thread", e.what());
    }
  }

  // Last: the update tasks reach the Store, Bg and the tray.
  start_update_loop(app);
  start_startup_fallback(app);
  start_deferred_loop(app);
  return {};
}

void on_second_instance(const ProgramStatePtr& app, const std::vector<std::string>& args, const std::string&) {
  for (const auto& a : args)
    if (a == "--autostart") return;
  if (!app->bg) return;
  show_main(*app);
  schedule_refresh(app);
}

void SecondStarts::arrive(std::vector<std::string> args, std::string cwd) {
  std::lock_guard<std::mutex> g(m_);
  if (!host_) {
    early_.push_back({std::move(args), std::move(cwd)});
    return;
  }
  post({std::move(args), std::move(cwd)});
}

void SecondStarts::open(platform::Host& host, Handler handler) {
  // Under the lock, so a start arriving meanwhile is posted after the kept ones.
  std::lock_guard<std::mutex> g(m_);
  host_ = &host;
  handler_ = std::move(handler);
  for (auto& s : early_) post(std::move(s));
  early_.clear();
}

void SecondStarts::post(Start s) {
  host_->post([handler = handler_, s = std::move(s)] { handler(s.args, s.cwd); });
}

platform::Hooks program_hooks(const ProgramStatePtr& app) {
  platform::Hooks h;
  h.setup = [app](platform::Host& host) -> Status {
    app->host = &host;
    return setup_app(app);
  };
  h.window_event = [app](platform::Host&, const std::string& label, platform::WindowEvent& e) {
    if (app->store) on_main_window_event(app, label, e);
  };
  h.invoke = [app](platform::Host&, const platform::Invocation& inv) { return invoke_handler(app, inv); };
  h.second_instance = [app](platform::Host&, const std::vector<std::string>& args, const std::string& cwd) {
    on_second_instance(app, args, cwd);
  };
  h.tray_menu = [app](platform::Host&, const std::string& id) { on_tray_menu_event(app, id); };
  h.tray_icon = [app](platform::Host&, platform::MouseButton b) { on_tray_icon_event(app, b); };
  return h;
}

}  // namespace corvane
