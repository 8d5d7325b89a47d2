// Pushing the program's state to the places outside the web front-end that
// show it: the Discord presence, the tray menu's status and mute items, and
// the tray icon's tooltip.
#pragma once

#include <optional>
#include <string>

#include "bg/bg.hpp"

namespace corvane {

// Whether the window "main" exists and shows.
bool is_main_visible(ProgramState& app);

// Runs refresh twice, after the two delays of the Timings, without waiting.
void schedule_refresh(const ProgramStatePtr& app);
void refresh(ProgramState& app);

// Sets the tray's "Pause notifications" tick to the live setting; false when
// the tray has no such item (yet).
bool sync_tray_mute_item(ProgramState& app);

// The activity for the game (if any) and the main window's visibility; none
// clears the presence.
std::optional<Json> choose_activity(const std::optional<GameStatus>& game, bool main_visible, std::uint64_t started_at);

// "▶ Playing Minecraft {version}" or "Corvane Ravizav {label}".
std::string tray_status_text(const std::optional<std::string>& game_version);
std::string tray_tooltip_text(const std::optional<std::string>& game_version);

// The answer of the `discord_status` command.
Result<Json> discord_status_json(ProgramState& app);

}  // namespace corvane
