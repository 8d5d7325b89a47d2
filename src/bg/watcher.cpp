#include "bg/watcher.hpp"

#include <thread>

namespace corvane {

void game_watch_loop(const ApplicationPtr& app) {
  (void)app;
  // Watching the game's processes arrives with the watcher work; until then
  // no game is ever reported and Bg.game stays empty.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace corvane
