/*
 * Builds the tray menu and routes its clicks: page items raise the main window and navigate the
 * front-end, the mute item flips the stored setting and resyncs the menu, and the update item
 * starts a manual update check on a worker task.
 */
#include "bg/tray.hpp"

#include "bg/presence.hpp"
#include "bg/self_update.hpp"
#include "corvane/build_settings.hpp"

namespace corvane {

using platform::TrayItemKind;
using platform::TrayItemSpec;

TrayItemSpec mute_menu_item(bool checked) {
  return TrayItemSpec{"mute", "Pause notifications", TrayItemKind::Check, checked};
}

platform::TraySpec tray_spec(bool muted) {
  platform::TraySpec t;
  t.id = "main";
  t.tooltip = "Corvane Ravizav";
  // Every plain item starts unchecked; only the mute item carries a checked state.
  auto item = [](const char* id, const char* text, TrayItemKind k = TrayItemKind::Normal) {
    return TrayItemSpec{id, text, k, false};
  };
  auto sep = [] { return TrayItemSpec{"", "", TrayItemKind::Separator, false}; };
  t.items = {
      item("show", "Open Corvane Ravizav"),
      item("status", tray_status_text(std::nullopt).c_str(), TrayItemKind::Disabled),
      sep(),
      item("play", "Play Minecraft\xE2\x80\xA6"),
      item("ravizav", "Corvane servers"),
      item("friends", "Friends & chat"),
      sep(),
      mute_menu_item(muted),
      item("update", "Check for updates"),
      item("settings", "Settings"),
      item("discord", "Corvane Discord"),
      sep(),
      item("quit", "Quit Corvane Ravizav"),
  };
  return t;
}

void on_tray_menu_event(const ProgramStatePtr& app, const std::string& id) {
  if (id == "show") {
    show_main(*app);
    schedule_refresh(app);
  } else if (id == "play" || id == "ravizav" || id == "friends" || id == "settings") {
    show_main(*app);
    schedule_refresh(app);
    app->host->emit("navigate", Json("/" + id));
  } else if (id == "mute") {
    // The toggle runs inside settings.with and returns the new value, so the saved setting, the
    // menu's tick and the "settings-changed" event all agree.
    bool muted = app->store->settings.with([](Settings& s) { return s.notif.muted = !s.notif.muted; });
    save_settings(*app->store);
    sync_tray_mute_item(*app);
    app->host->emit("settings-changed", Json{{"notifMuted", muted}});
  } else if (id == "update") {
    try {
      // The update runs on a spawned task so the tray's event handler returns at once.
      app->host->spawn([app] { run_update(*app, UpdateMode::Manual); });
    } catch (const platform::TaskRefused&) {
      // Every worker is busy: the click is dropped like any other that cannot run now.
    }
  } else if (id == "discord") {
    (void)app->host->open_url(build::invite_url);
  } else if (id == "quit") {
    app->host->exit(0);
  }
}

void on_tray_icon_event(const ProgramStatePtr& app, platform::MouseButton button) {
  // Only the left button opens the window; other buttons do nothing here.
  if (button != platform::MouseButton::Left) return;
  show_main(*app);
  schedule_refresh(app);
}

}  // namespace corvane
