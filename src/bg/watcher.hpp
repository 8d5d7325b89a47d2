// The game watcher: which game runs in one of the program's game directories.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "bg/bg.hpp"

namespace corvane {

// The watcher thread's body; it does not return.
[[noreturn]] void game_watch_loop(const ProgramStatePtr& app);

// One pass: scans, updates Bg.game and tells the front-end when it changed.
// Answers whether the status changed.
bool game_watch_pass(const ProgramStatePtr& app);

// The status for the scan's games, given the previous one.
std::optional<GameStatus> watched_game(const Store& store, const fs::path& profiles,
                                       const std::vector<std::pair<std::string, std::string>>& games,
                                       const std::optional<GameStatus>& previous, std::uint64_t now);

// Whether a "corvane-client-…" file name is version 0.2.1 or later (the mod
// shows the presence itself).
bool client_shows_presence(std::string_view file_name);

// The pause between passes: CORVANE_TEST_POLL_MS, else 5000 ms.
std::chrono::milliseconds watch_pause(const Env& env);

}  // namespace corvane
