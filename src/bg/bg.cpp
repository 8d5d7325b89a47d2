/*
 * Defines the launch counter that LaunchGuard raises, the JSON form of a game status, and bringing
 * the main window forward.
 */
#include "bg/bg.hpp"

namespace corvane {

std::atomic<int> launch_in_progress{0};

Json game_status_json(const GameStatus& g) {
  Json j = Json::object();
  j["version"] = g.version;
  j["gameDir"] = g.gameDir;
  // No server becomes JSON null, so the key is always present.
  j["server"] = g.server ? Json(*g.server) : Json(nullptr);
  j["client"] = g.client;
  j["modRpc"] = g.modRpc;
  j["since"] = g.since;
  return j;
}

void show_main(ProgramState& app) {
  // Without a main window none of the calls are made.
  if (!app.host->window_exists("main")) return;
  app.host->window_show("main");
  app.host->window_unminimize("main");
  app.host->window_focus("main");
}

}  // namespace corvane
