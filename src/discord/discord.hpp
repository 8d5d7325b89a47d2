// The Discord presence link: the worker's queue messages and its shared state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "util/channel.hpp"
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

// The worker of the thread "discord-rpc": it owns the receiving end.
void discord_worker(std::shared_ptr<DiscordChannel> rx, DiscordShared shared, bool enabled);

}  // namespace corvane
