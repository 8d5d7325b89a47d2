// Self-update: when a check runs, what a found update does, what the window
// and the splash are told, and the update loops. The start-up hand-off that a
// start-up check ends with is in bg/startup_handoff.hpp.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "bg/bg.hpp"
#include "update/record.hpp"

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
// update and restarted, this start confirms it; when this program is not the
// announced version, or the new program's first start failed and this one
// started again in its place, that package is not installed again by
// itself, and the answer is it with the reason.
std::optional<std::pair<PackageKey, std::string>> settle_last_install(ProgramState& app);
// What the update runs last told the window ("app-update"), said again for
// a page that listens only now.
void repeat_update_state(ProgramState& app);

// The update tasks the set-up hook starts.
void start_update_loop(const ProgramStatePtr& app);
void start_deferred_loop(const ProgramStatePtr& app);

}  // namespace corvane
