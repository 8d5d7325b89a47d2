// The compiled-in application configuration: identity, windows, the content
// security policy, the updater's settings, the package facts, the default
// icon, the embedded front-end and the permission set.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.hpp"
#include "corvane/build_settings.hpp"
#include "util/json.hpp"

namespace corvane {

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool center = false;
  bool resizable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  // RGBA
  unsigned char background[4] = {0, 0, 0, 0};
  bool has_background = false;
};

struct PackageInfo {
  std::string name, version, authors, description, package_name;
};

struct AppContext {
  std::string product_name;
  std::string binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;
  // The policy before the per-page script hashes and style nonce; `{origin}`
  // stands for the command channel's HTTP origin, which the host fills in.
  std::string csp_template;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  Json plugins;  // {"updater": UpdaterSettings}
  const AssetTable* assets = nullptr;
  // The default window icon as PNG bytes (empty when there is none).
  std::string_view default_icon_png;
  PackageInfo package;
};

inline constexpr std::string_view kProductName = "Corvane Ravizav";
inline constexpr std::string_view kVersion = build::version;

// The policy with the command-channel origin filled in.
std::string csp_for_origin(std::string_view origin);

// The update endpoint of this build's content host.
std::string default_update_endpoint();

AppContext generate_context(const AssetTable* assets);

// Runs generate_context on a thread with an 8 MiB stack and waits for it.
// Stops the process when the thread cannot be made or yields no context.
AppContext context_thread(const AssetTable* assets);

const WindowSpec* find_window(const AppContext& ctx, std::string_view label);

}  // namespace corvane
