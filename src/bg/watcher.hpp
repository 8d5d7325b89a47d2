#pragma once

#include "bg/bg.hpp"

namespace corvane {

// The game watcher thread's body; it does not return.
[[noreturn]] void game_watch_loop(const ApplicationPtr& app);

}  // namespace corvane
