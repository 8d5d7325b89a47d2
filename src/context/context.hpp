// The compiled-in application configuration: identity, windows, the updater's
// settings, the default icon and the embedded front-end (which serves each page
// with its content security policy).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.hpp"
#include "corvane/build_settings.hpp"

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

// Where the self-updater looks for releases and the key their packages are
// signed with.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the first is asked
  std::string pubkey;                  // base64 of a minisign public-key file
};

struct AppContext {
  std::string product_name;
  std::string binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;
  UpdaterSettings updater;
  const AssetTable* assets = nullptr;
  // The default window icon as PNG bytes (empty when there is none).
  std::string_view default_icon_png;
};

inline constexpr std::string_view kProductName = "Corvane Ravizav";
inline constexpr std::string_view kBinaryName = "corvane-servers";
inline constexpr std::string_view kVersion = build::version;

// The update endpoint of this build's content host.
std::string default_update_endpoint();

AppContext generate_context(const AssetTable* assets);

// Runs generate_context on a thread with an 8 MiB stack and waits for it.
// Stops the process when the thread cannot be made or yields no context.
AppContext context_thread(const AssetTable* assets);

}  // namespace corvane
