/*
 * Reacts only to the window labelled "main": a close request hides it to the tray when closeToTray
 * is set, and gaining focus refreshes the presence and tray.
 */
#include "bg/main_window.hpp"

#include "bg/notifications.hpp"
#include "bg/presence.hpp"

namespace corvane {

void on_main_window_event(const ProgramStatePtr& app, const std::string& label, platform::WindowEvent& event) {
  if (label != "main") return;
  switch (event.kind) {
    case platform::WindowEventKind::CloseRequested: {
      bool to_tray = app->store->settings.with([](Settings& s) { return s.closeToTray; });
      if (!to_tray) return;
      // Without closeToTray the handler returns first and the close goes ahead.
      event.prevent_close = true;
      app->host->window_hide("main");
      // Later refreshes let the presence see the hidden window and drop the launcher activity.
      schedule_refresh(app);
      bool shown = app->store->settings.with([](Settings& s) { return s.trayHintShown; });
      if (shown) return;
      // The flag is set and saved before notifying, so the hint shows on the first hide only.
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

}  // namespace corvane
