// The Discord presence link: the worker's queue messages and its shared state.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "util/channel.hpp"
#include "util/env.hpp"
#include "util/json.hpp"
#include "util/locked.hpp"

namespace corvane {

struct DiscordMsg {
  enum class Kind { Enabled, Activity } kind;
  bool enabled = false;
  std::optional<Json> activity;  // none: show no presence
};

struct DiscordState {
  std::optional<std::string> user;
  std::optional<std::string> error;
  std::optional<Json> activity;
  bool enabled = false;
  bool connected = false;
};

using DiscordChannel = Channel<DiscordMsg>;
using DiscordShared = std::shared_ptr<Locked<DiscordState>>;

// The worker's environment and waits; tests shorten the waits.
struct DiscordOptions {
  // Where CORVANE_DISCORD_IPC and the socket folder come from.
  Env env = Env::process();
  // The presence application's client id (19 decimal digits).
  std::string client_id;
  // Longest wait for a message per cycle.
  std::chrono::milliseconds wait{5'000};
  // Least time between two connection attempts.
  std::chrono::milliseconds retry_spacing{20'000};
  // Longest wait for a reply frame (or a connect / write); giving up counts
  // as a lost connection.
  std::chrono::milliseconds io_timeout{5'000};
};

// The options of this build: its client id and the given environment.
DiscordOptions discord_options(Env env);

// The body of the thread "discord-rpc". It holds the receiving end; it ends
// once it holds the last reference to the queue (every sender has gone).
void discord_rpc_loop(std::shared_ptr<DiscordChannel> rx, DiscordShared shared, bool enabled, DiscordOptions options);

// The answer of `discord_status`: "enabled", "connected", "user", "activity", "error".
Json discord_status_of(const DiscordState& state);

}  // namespace corvane
