// Bodies of the program's commands, by the module that answers them.
#pragma once

#include "lib/dispatcher.hpp"

namespace corvane {

// The official launcher's download page.
inline constexpr const char* kLauncherDownloadUrl = "https://www.minecraft.net/download";

// A path as a JSON string for the front-end; invalid sequences replaced.
Json path_json_lossy(const fs::path& p);

// CORVANE_TEST_POLL_MS as the front-end sees it: a whole decimal number or none.
std::optional<std::uint64_t> parse_test_poll_ms(const std::optional<std::string>& value);
// Total memory in GiB, to the nearest whole number (halves away from zero).
std::uint64_t memory_gib_rounded(std::uint64_t bytes);

}  // namespace corvane

namespace corvane::commands {

Result<Json> app_ready(Application& app, const Args& args);
Result<Json> app_quit(Application& app, const Args& args);
Result<Json> game_state(Application& app, const Args& args);
Result<Json> platform_info(Application& app, const Args& args);
Result<Json> settings_get(Application& app, const Args& args);
Result<Json> settings_set(Application& app, const Args& args);
Result<Json> official_status(Application& app, const Args& args);
Result<Json> open_official(Application& app, const Args& args);
Result<Json> client_config_get(Application& app, const Args& args);
Result<Json> client_config_set(Application& app, const Args& args);
Result<Json> open_folder(Application& app, const Args& args);
Result<Json> autostart_status(Application& app, const Args& args);
Result<Json> ravizav_list(Application& app, const Args& args);
Result<Json> server_get(Application& app, const Args& args);
Result<Json> versions(Application& app, const Args& args);
Result<Json> app_update_check(Application& app, const Args& args);
Result<Json> notify(Application& app, const Args& args);
Result<Json> auth_start(Application& app, const Args& args);
Result<Json> auth_poll(Application& app, const Args& args);
Result<Json> auth_me(Application& app, const Args& args);
Result<Json> auth_logout(Application& app, const Args& args);
Result<Json> api(Application& app, const Args& args);
Result<Json> discord_status(Application& app, const Args& args);
Result<Json> client_info(Application& app, const Args& args);
Result<Json> prepare_and_launch(Application& app, const Args& args);

}  // namespace corvane::commands
