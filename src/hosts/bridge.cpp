/*
 * Checks and routes each page invocation: a non-"plugin:" name the program does not define fails
 * first, then the permission check runs, then "plugin:" names go to the host's handler and all
 * others to the program's invoke hook, each refusal answering with its reason. Also makes the
 * per-start hex invoke key and compares keys in constant time.
 */
#include "hosts/bridge.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "context/permissions.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace corvane::platform {

void route_invocation(Host& app, const Hooks& hooks, const PluginHandler& plugins, Invocation inv, bool local_page) {
  std::optional<std::string> url;
  // The opener's target address is taken out first so the permission check can judge it.
  if (inv.name == "plugin:opener|open_url" && inv.args.is_object()) {
    auto it = inv.args.find("url");
    if (it != inv.args.end() && it->is_string()) url = it->get<std::string>();
  }
  // A name that is no command at all is "not found", from any window.
  if (!starts_with(inv.name, "plugin:")) {
    const auto& own = own_command_names();
    if (std::find(own.begin(), own.end(), inv.name) == own.end()) {
      inv.fail("Command " + inv.name + " not found");
      return;
    }
  }
  if (auto refused = check_permission(inv.name, inv.window, local_page, url)) {
    inv.fail(*refused);
    return;
  }
  // Handlers can then look fields up without checking the type.
  if (!inv.args.is_object()) inv.args = Json::object();
  if (starts_with(inv.name, "plugin:")) {
    if (!plugins || !plugins(inv)) inv.fail("Command " + inv.name + " not found");
    return;
  }
  bool handled = false;
  try {
    // A missing hook, or one that answers false, ends as "not found" below.
    handled = hooks.invoke && hooks.invoke(app, inv);
  } catch (const std::exception& e) {
    inv.fail(e.what());
    return;
  }
  if (!handled) inv.fail("Command " + inv.name + " not found");
}

Result<std::string> random_key(std::size_t bytes) {
  auto raw = random_bytes(bytes);
  if (!raw) return err("no random bytes for the invoke key");
  return hex_encode(*raw);
}

std::string invoke_key_or_exit() {
  auto key = random_key();
  if (!key) {
    std::fprintf(stderr, "error while running Corvane Ravizav: %s\n", key.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return std::move(key).value();
}

bool key_matches(std::string_view given, std::string_view key) {
  // An empty key never matches; lengths are compared first because the constant-time compare needs
  // equal sizes.
  return !key.empty() && given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

}  // namespace corvane::platform
