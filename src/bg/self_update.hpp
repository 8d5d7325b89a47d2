// Self-update and the start-up hand-off from the splash window to the main one.
#pragma once

#include <optional>
#include <string>

#include "bg/bg.hpp"

namespace corvane {

enum class UpdateMode { Startup, Background, Manual };

void run_update(ProgramState& app, UpdateMode mode);
void update_after_launch(const ProgramStatePtr& app);
// An update waits while a game runs or a launch is being prepared.
bool game_active(ProgramState& app);
bool is_main_focused(ProgramState& app);
// Shows the status line (and the percentage, when given) on the splash page.
void set_splash_status(ProgramState& app, const std::string& text, std::optional<unsigned> percentage);
// Writes "1" to `path`, replacing what is there.
Status write_marker_file(const fs::path& path);
// Shows the main window and closes the splash once the page is ready and the
// start-up update check is over (or the fallback timer says so); only once.
void finish_startup(ProgramState& app);

// The three tasks the set-up hook starts.
void start_update_loop(const ProgramStatePtr& app);
void start_startup_fallback(const ProgramStatePtr& app);
void start_deferred_loop(const ProgramStatePtr& app);

}  // namespace corvane
