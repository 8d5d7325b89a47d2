/*
 * Sends a host notification, naming kNotificationSound only when the sound setting is on,
 * otherwise passing no sound.
 */
#include "bg/notifications.hpp"

namespace corvane {

void native_notification(ProgramState& app, const std::string& title, const std::string& body) {
  bool sound = app.store->settings.with([](Settings& s) { return s.notif.sound; });
  app.host->notify(title, body, sound ? std::optional<std::string>(kNotificationSound) : std::nullopt);
}

}  // namespace corvane
