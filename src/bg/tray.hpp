// The tray icon and its menu: the items setup creates, and what a click on an
// item or the icon does.
#pragma once

#include "bg/bg.hpp"

namespace corvane {

platform::TraySpec tray_spec(bool muted);
platform::TrayItemSpec mute_menu_item(bool checked);
void on_tray_menu_event(const ProgramStatePtr& app, const std::string& id);
void on_tray_icon_event(const ProgramStatePtr& app, platform::MouseButton button);

}  // namespace corvane
