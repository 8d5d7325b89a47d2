#include "bg/presence.hpp"

#include "context/context.hpp"
#include "discord/activity.hpp"
#include "update/version.hpp"

namespace corvane {

std::optional<Json> choose_activity(const std::optional<GameStatus>& game, bool main_visible,
                                    std::uint64_t started_at) {
  if (!game) return main_visible ? std::optional<Json>(launcher_activity(started_at)) : std::nullopt;
  // The client mod shows a presence of its own.
  if (game->modRpc) return std::nullopt;
  return playing_activity(game->version, game->server, game->client, game->since);
}

std::string tray_status_text(const std::optional<std::string>& game_version) {
  if (game_version) return "\xE2\x96\xB6 Playing Minecraft " + *game_version;
  return "Corvane Ravizav " + pretty_version(std::string(kVersion));
}

std::string tray_tooltip_text(const std::optional<std::string>& game_version) {
  if (game_version) return "Corvane Ravizav \xC2\xB7 playing Minecraft " + *game_version;
  return "Corvane Ravizav";
}

bool is_main_visible(ProgramState& app) { return app.host->window_exists("main") && app.host->window_visible("main"); }

bool sync_tray_mute_item(ProgramState& app) {
  bool shown = false;
  app.bg->tray_mute_item.with([&](std::optional<std::shared_ptr<TrayItemHandle>>& item) {
    if (!item || !*item) return;
    shown = true;
    app.store->settings.with([&](Settings& s) { app.host->tray_set_checked((*item)->id, s.notif.muted); });
  });
  return shown;
}

void refresh(ProgramState& app) {
  Bg& bg = *app.bg;
  // The settings lock is held across the DiscordState update and the send so
  // that two refreshes cannot hand the worker their flags out of order.
  app.store->settings.with([&](Settings& s) {
    bool on = s.discordRpc;
    bg.discord_shared->with([&](DiscordState& d) { d.enabled = on; });
    if (bg.discord_tx) (void)bg.discord_tx->send(DiscordMsg{DiscordMsg::Kind::Enabled, on, std::nullopt});
  });

  auto game = bg.game.get();
  bool visible = is_main_visible(app);
  auto activity = choose_activity(game, visible, bg.started_at);
  if (bg.discord_tx) (void)bg.discord_tx->send(DiscordMsg{DiscordMsg::Kind::Activity, false, std::move(activity)});

  // The game may have changed meanwhile; the tray shows the newest.
  auto now = bg.game.get();
  std::optional<std::string> version = now ? std::optional<std::string>(now->version) : std::nullopt;

  bool tray = false;
  bg.tray_status_item.with([&](std::optional<std::shared_ptr<TrayItemHandle>>& item) {
    if (!item || !*item) return;
    tray = true;
    app.host->tray_set_text((*item)->id, tray_status_text(version));
  });
  if (sync_tray_mute_item(app)) tray = true;
  // The tray items are recorded right after the tray icon is created, so
  // without them there is no icon yet.
  if (tray) app.host->tray_set_tooltip(tray_tooltip_text(version));
}

void schedule_refresh(const ProgramStatePtr& app) {
  auto first = app->timings.refresh_first;
  auto second = app->timings.refresh_second;
  app->host->after(first, [app, second] {
    refresh(*app);
    app->host->after(second, [app] { refresh(*app); });
  });
}

Result<Json> discord_status_json(ProgramState& app) {
  DiscordState copy = app.bg->discord_shared->get();
  return discord_status_of(copy);
}

}  // namespace corvane
