// The command bridge shared by the hosts: every invocation from a page passes
// the permission check, then goes to the host's own facilities ("plugin:…")
// or to the program's dispatcher.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/context.hpp"
#include "platform/host.hpp"

namespace corvane::platform {

// A host's handler of its own facility commands ("plugin:window|minimize" ...).
// Answers false when it has no such command.
using PluginHandler = std::function<bool(const Invocation&)>;

// Checks and routes one invocation; always answers it exactly once.
// `local_page`: the page is one of the program's own (served from the asset table).
void route_invocation(Host& app, const Hooks& hooks, const PluginHandler& plugins, Invocation inv, bool local_page);

// A random key for this start (hex), used by the hosts to tell the program's
// pages from anything else that can reach the command channel. Fails when the
// system has no random bytes to give: such a key could be guessed.
Result<std::string> random_key(std::size_t bytes = 16);

// The hosts' per-start invoke key; without one the start ends with the reason.
std::string invoke_key_or_exit();

// Compares a key a page sent with the invoke key in constant time.
bool key_matches(std::string_view given, std::string_view key);

}  // namespace corvane::platform
