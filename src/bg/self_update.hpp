// Self-update: when a check runs, what a found update does, what the window
// and the splash are told, and the update loops. The start-up hand-off that a
// start-up check ends with is in bg/startup_handoff.hpp.
#pragma once

#include "bg/bg.hpp"

namespace corvane {

enum class UpdateMode { Startup, Background, Manual };

void run_update(ProgramState& app, UpdateMode mode);
void update_after_launch(const ProgramStatePtr& app);
// An update waits while a game runs or a launch is being prepared.
bool game_active(ProgramState& app);
bool is_main_focused(ProgramState& app);
// Writes "1" to `path`, replacing what is there.
Status write_marker_file(const fs::path& path);

// What a start does before its first check: when the last run installed an
// update and restarted, and this program is not the announced version, that
// package is not installed again by itself.
void settle_last_install(ProgramState& app);

// The update tasks the set-up hook starts.
void start_update_loop(const ProgramStatePtr& app);
void start_deferred_loop(const ProgramStatePtr& app);

}  // namespace corvane
