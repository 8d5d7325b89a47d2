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

void native_notification(ProgramState& app, const std::string& title, const std::string& body) {
  bool sound = app.store->settings.with([](Settings& s) { return s.notif.sound; });
  app.host->notify(title, body, sound ? std::optional<std::string>(kNotificationSound) : std::nullopt);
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
    bool muted = app->store->settings.with([](Settings& s) { return s.notif.muted = !s.notif.muted; });
    save_settings(*app->store);
    sync_tray_mute_item(*app);
    app->host->emit("settings-changed", Json{{"notifMuted", muted}});
  } else if (id == "update") {
    try {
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
  if (button != platform::MouseButton::Left) return;
  show_main(*app);
  schedule_refresh(app);
}

void on_main_window_event(const ProgramStatePtr& app, const std::string& label, platform::WindowEvent& event) {
  if (label != "main") return;
  switch (event.kind) {
    case platform::WindowEventKind::CloseRequested: {
      bool to_tray = app->store->settings.with([](Settings& s) { return s.closeToTray; });
      if (!to_tray) return;
      event.prevent_close = true;
      app->host->window_hide("main");
      schedule_refresh(app);
      bool shown = app->store->settings.with([](Settings& s) { return s.trayHintShown; });
      if (shown) return;
      app->store->settings.with([](Settings& s) { s.trayHintShown = true; });
      save_settings(*app->store);
      native_notification(*app, "Corvane Ravizav is still running",
                          "It stays in the system tray so friends, messages and updates can reach you. Quit from "
                          "the tray menu.");
      return;
    }
    case platform::WindowEventKind::Focused: refresh(*app); return;
    case platform::WindowEventKind::Blurred: return;
  }
}

void sync_autostart(ProgramState& app) {
  if (app.store->env.has("CORVANE_NO_AUTOSTART")) return;
  bool want = app.store->settings.with([](Settings& s) { return s.autostart; });
  bool exists = app.host->autostart_exists();
  if (want) (void)app.host->autostart_enable();
  else if (exists) (void)app.host->autostart_disable();
}

}  // namespace corvane
