// Window-state persistence: the size, position, maximized, decorations and
// fullscreen state of each window but "splash", kept in ".window-state.json"
// of the program's configuration folder. Visibility is never part of it: the
// program alone decides when a window shows.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::platform {

struct WindowGeometry {
  int width = 0, height = 0;
  int x = 0, y = 0;
  bool maximized = false;
  bool decorations = false;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

// By window label.
using WindowStates = std::map<std::string, WindowGeometry>;

// $XDG_CONFIG_HOME/<identifier>/.window-state.json; none without a
// configuration folder (the windows' state is then not kept).
std::optional<fs::path> window_state_file(const Env& env, std::string_view identifier);

// Whether a window's state is kept (every window but "splash").
bool window_state_applies(std::string_view label);

// The saved states; a missing or unreadable file, or an entry with a missing
// or mistyped field, gives nothing for that window.
WindowStates load_window_states(const fs::path& file);

// Records `states` (windows it does not name keep their saved entry). A file
// that exists but cannot be read or parsed is left alone and the save fails;
// so does a folder that is not the user's own (make_own_folder).
Status save_window_states(const fs::path& file, const WindowStates& states);

}  // namespace corvane::platform
