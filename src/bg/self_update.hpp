// Self-update and the start-up hand-off from the splash window to the main one.
#pragma once

#include <optional>
#include <string>

#include "bg/bg.hpp"

namespace corvane {

enum class UpdateMode { Startup, Background, Manual };

void run_update(ProgramState& app, UpdateMode mode);
void update_after_launch(const ProgramStatePtr& app);
// Shows the main window and closes the splash once the page is ready and the
// start-up update check is over (or the fallback timer says so); only once.
void finish_startup(ProgramState& app);

// The three tasks the set-up hook starts.
void start_update_loop(const ProgramStatePtr& app);
void start_startup_fallback(const ProgramStatePtr& app);
void start_deferred_loop(const ProgramStatePtr& app);

}  // namespace corvane
