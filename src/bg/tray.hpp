// The tray icon and its menu, the main window's events, and keeping the
// autostart entry in line with the settings.
#pragma once

#include "bg/bg.hpp"

namespace corvane {

platform::TraySpec tray_spec(bool muted);
platform::TrayItemSpec mute_menu_item(bool checked);
void on_tray_menu_event(const ProgramStatePtr& app, const std::string& id);
void on_tray_icon_event(const ProgramStatePtr& app, platform::MouseButton button);
void on_main_window_event(const ProgramStatePtr& app, const std::string& label, platform::WindowEvent& event);
void sync_autostart(ProgramState& app);
// The system's sound for a notification: the toast's default on Windows, the
// freedesktop sound theme's instant-message sound elsewhere ("default" names
// no sound there).
#ifdef _WIN32
inline constexpr const char* kNotificationSound = "default";
#else
inline constexpr const char* kNotificationSound = "message-new-instant";
#endif

// A system notification, with kNotificationSound when the user asked for sounds.
void native_notification(ProgramState& app, const std::string& title, const std::string& body);

}  // namespace corvane
