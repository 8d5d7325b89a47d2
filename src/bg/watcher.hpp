// The game watcher: which game runs in one of the program's game directories.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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

// CORVANE_TEST_POLL_MS, which tests set to poll faster: a whole decimal
// number of milliseconds, or none. The front-end polls at it too.
std::optional<std::uint64_t> parse_test_poll_ms(const std::optional<std::string>& value);
std::optional<std::uint64_t> test_poll_ms(const Env& env);

// The pause between passes: CORVANE_TEST_POLL_MS, else 5000 ms.
std::chrono::milliseconds watch_pause(const Env& env);

}  // namespace corvane
