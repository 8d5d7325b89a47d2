// Self-update and the start-up hand-off from the splash window to the main one.
#pragma once

#include <optional>
#include <string>

#include "bg/bg.hpp"

namespace corvane {

enum class UpdateMode { Startup, Background, Manual };

void run_update(ProgramState& app, UpdateMode mode);
void update_after_launch(const ProgramStatePtr& app);
bool game_active(ProgramState& app);
bool is_main_focused(ProgramState& app);
bool is_main_visible(ProgramState& app);
void finish_startup(ProgramState& app);
void set_splash_status(ProgramState& app, const std::string& text, std::optional<unsigned> percentage);
Status write_marker_file(const fs::path& path);

// The three tasks the set-up hook starts.
void start_update_loop(const ProgramStatePtr& app);
void start_startup_fallback(const ProgramStatePtr& app);
void start_deferred_loop(const ProgramStatePtr& app);

// Brings the main window to the front: show, unminimise, focus.
void show_main(ProgramState& app);

// "1.1.0-beta.2" → "1.1 BETA".
std::string pretty_version(const std::string& version);

// Presence and tray refresh.
void refresh(ProgramState& app);
void schedule_refresh(const ProgramStatePtr& app);

}  // namespace corvane
