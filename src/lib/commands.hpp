// Bodies of the program's commands, each defined in the file of its subject:
// app_commands.cpp (the program itself), settings_commands.cpp (the Settings
// page), launcher_commands.cpp (the official launcher and the game),
// account_commands.cpp (sign-in and the account API), list_commands.cpp
// (servers, versions, the client package) and launch.cpp (prepare_and_launch);
// commands.cpp holds the table that names them.
#pragma once

#include "lib/dispatcher.hpp"

namespace corvane {

// The official launcher's download page.
inline constexpr const char* kLauncherDownloadUrl = "https://www.minecraft.net/download";

// A path as a JSON string for the front-end; invalid sequences replaced.
Json path_json_lossy(const fs::path& p);

// Total memory in GiB, to the nearest whole number (halves away from zero).
std::uint64_t memory_gib_rounded(std::uint64_t bytes);

}  // namespace corvane

namespace corvane::commands {

Result<Json> app_ready(ProgramState& app, const Args& args);
Result<Json> app_quit(ProgramState& app, const Args& args);
Result<Json> game_state(ProgramState& app, const Args& args);
Result<Json> platform(ProgramState& app, const Args& args);
Result<Json> settings_get(ProgramState& app, const Args& args);
Result<Json> settings_set(ProgramState& app, const Args& args);
Result<Json> official_status(ProgramState& app, const Args& args);
Result<Json> open_official(ProgramState& app, const Args& args);
Result<Json> client_config_get(ProgramState& app, const Args& args);
Result<Json> client_config_set(ProgramState& app, const Args& args);
Result<Json> open_folder(ProgramState& app, const Args& args);
Result<Json> autostart_status(ProgramState& app, const Args& args);
Result<Json> ravizav_list(ProgramState& app, const Args& args);
Result<Json> server_get(ProgramState& app, const Args& args);
Result<Json> versions(ProgramState& app, const Args& args);
Result<Json> app_update_check(ProgramState& app, const Args& args);
Result<Json> notify(ProgramState& app, const Args& args);
Result<Json> auth_start(ProgramState& app, const Args& args);
Result<Json> auth_poll(ProgramState& app, const Args& args);
Result<Json> auth_me(ProgramState& app, const Args& args);
Result<Json> auth_logout(ProgramState& app, const Args& args);
Result<Json> api(ProgramState& app, const Args& args);
Result<Json> discord_status(ProgramState& app, const Args& args);
Result<Json> client_info(ProgramState& app, const Args& args);
Result<Json> prepare_and_launch(ProgramState& app, const Args& args);

}  // namespace corvane::commands
