// The command table: each command's name, where it runs (at once on the
// event-loop thread, or as a task on the shared runtime), whether it needs the
// Store, and its body.
#include "lib/commands.hpp"

namespace corvane {

const std::vector<CommandDef>& command_table() {
  using K = CommandKind;
  using namespace commands;
  static const std::vector<CommandDef> table = {
      {"platform", K::Now, false, platform_info},
      {"settings_get", K::Now, true, settings_get},
      {"settings_set", K::Now, true, settings_set},
      {"official_status", K::Now, true, official_status},
      {"open_official", K::Now, false, open_official},
      {"client_config_get", K::Now, true, client_config_get},
      {"client_config_set", K::Now, true, client_config_set},
      {"open_folder", K::Now, false, open_folder},
      {"app_quit", K::Now, false, app_quit},
      {"app_ready", K::Now, false, app_ready},
      {"autostart_status", K::Now, false, autostart_status},
      {"notify", K::Now, false, commands::notify},
      {"discord_status", K::Now, false, commands::discord_status},
      {"game_state", K::Now, false, game_state},
      {"ravizav_list", K::Task, true, commands::ravizav_list},
      {"server_get", K::Task, true, commands::server_get},
      {"versions", K::Task, true, commands::versions},
      {"prepare_and_launch", K::Task, true, commands::prepare_and_launch},
      {"auth_start", K::Task, false, commands::auth_start},
      {"auth_poll", K::Task, true, commands::auth_poll},
      {"auth_me", K::Task, true, commands::auth_me},
      {"auth_logout", K::Task, true, commands::auth_logout},
      {"api", K::Task, true, commands::api},
      {"client_info", K::Task, true, commands::client_info},
      {"app_update_check", K::Task, false, app_update_check},
  };
  return table;
}

}  // namespace corvane
