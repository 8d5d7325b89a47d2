// The main window's events: a close request hides it to the tray when the
// settings say so (with a one-time hint), and gaining focus refreshes what the
// tray and the presence show.
#pragma once

#include "bg/bg.hpp"

namespace corvane {

void on_main_window_event(const ProgramStatePtr& app, const std::string& label, platform::WindowEvent& event);

}  // namespace corvane
