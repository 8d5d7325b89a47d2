// Self-update and the start-up hand-off from the splash window to the main one.
#pragma once

#include <optional>
#include <string>

#include "bg/bg.hpp"

namespace corvane {

enum class UpdateMode { Startup, Background, Manual };

void run_update(Application& app, UpdateMode mode);
void update_after_launch(const ApplicationPtr& app);
bool game_active(Application& app);
bool is_main_focused(Application& app);
bool is_main_visible(Application& app);
void finish_startup(Application& app);
void set_splash_status(Application& app, const std::string& text, std::optional<unsigned> percentage);
Status write_marker_file(const fs::path& path);

// The three tasks the set-up hook starts.
void start_update_loop(const ApplicationPtr& app);
void start_startup_fallback(const ApplicationPtr& app);
void start_deferred_loop(const ApplicationPtr& app);

// Brings the main window to the front: show, unminimise, focus.
void show_main(Application& app);

// "1.1.0-beta.2" → "1.1 BETA".
std::string pretty_version(const std::string& version);

// Presence and tray refresh.
void refresh(Application& app);
void schedule_refresh(const ApplicationPtr& app);

}  // namespace corvane
