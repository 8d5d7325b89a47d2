// The program's own commands, listed once: the permissions grant them, the
// command bridge tells them from unknown names, and the dispatcher answers
// them. A row is X(name, kind, store): the command's name, where it runs
// (Now: on the event-loop thread, Task: on the shared runtime) and whether it
// needs the store; its body is commands::name.
#pragma once

#define CORVANE_OWN_COMMANDS(X)     \
  X(platform, Now, false)           \
  X(settings_get, Now, true)        \
  X(settings_set, Now, true)        \
  X(official_status, Now, true)     \
  X(open_official, Now, false)      \
  X(client_config_get, Now, true)   \
  X(client_config_set, Now, true)   \
  X(open_folder, Now, false)        \
  X(app_quit, Now, false)           \
  X(app_ready, Now, false)          \
  X(autostart_status, Now, false)   \
  X(notify, Now, false)             \
  X(discord_status, Now, false)     \
  X(game_state, Now, false)         \
  X(ravizav_list, Task, true)       \
  X(server_get, Task, true)         \
  X(versions, Task, true)           \
  X(prepare_and_launch, Task, true) \
  X(auth_start, Task, false)        \
  X(auth_poll, Task, true)          \
  X(auth_me, Task, true)            \
  X(auth_logout, Task, true)        \
  X(api, Task, true)                \
  X(client_info, Task, true)        \
  X(app_update_check, Task, false)
