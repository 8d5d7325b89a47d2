// The start-up hand-off from the splash window to the main one: it waits for
// the main page to be ready and for the start-up update check to end (or for
// the fallback timer), and the splash shows how the check goes meanwhile.
#pragma once

#include <optional>
#include <string>

#include "bg/bg.hpp"

namespace corvane {

// Shows the status line (and the percentage, when given) on the splash page.
void set_splash_status(ProgramState& app, const std::string& text, std::optional<unsigned> percentage);
// Shows the main window and closes the splash once the page is ready and the
// start-up update check is over (or the fallback timer says so); only once.
void finish_startup(ProgramState& app);
// The start-up update check is over: hands off when the page is ready.
void end_startup_check(ProgramState& app);

// The set-up hook's timer that hands off whatever the page and the check do.
void start_startup_fallback(const ProgramStatePtr& app);

}  // namespace corvane
