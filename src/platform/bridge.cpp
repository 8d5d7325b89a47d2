/*
 * Dispatches a front-end command call: route_invocation decides between not found, refused, the
 * plugin handler and the app's invoke hook, failing the call with a message whenever nothing
 * handles it; random_key makes a hex string from OpenSSL random bytes.
 */
#include "platform/bridge.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include "context/permissions.hpp"
#include "util/text.hpp"

namespace corvane::platform {

void route_invocation(App& app, const Hooks& hooks, const PluginHandler& plugins, Invocation inv, bool local_page) {
  std::optional<std::string> url;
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
  if (!inv.args.is_object()) inv.args = Json::object();
  if (starts_with(inv.name, "plugin:")) {
    if (!plugins || !plugins(inv)) inv.fail("Command " + inv.name + " not found");
    return;
  }
  bool handled = false;
  try {
    handled = hooks.invoke && hooks.invoke(app, inv);
  } catch (const std::exception& e) {
    inv.fail(e.what());
    return;
  }
  if (!handled) inv.fail("Command " + inv.name + " not found");
}

std::string random_key(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // Each byte becomes two hex digits, high nibble first, so 16 bytes give 32 characters.
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

}  // namespace corvane::platform
