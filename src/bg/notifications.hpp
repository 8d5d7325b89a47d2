// System notifications, with the system's sound when the user asked for one.
#pragma once

#include <string>

#include "bg/bg.hpp"

namespace corvane {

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
