// The directories every caller agrees on and the path operations used wherever
// paths are compared or shown.
#pragma once

#include <string>
#include <string_view>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvane {

// Parent of the program's own game directories: the setting (trimmed) when
// not blank, else CORVANE_PROFILES_DIR, else <home>/Corvane Ravizav/profiles,
// where home is the Flatpak launcher's data folder when that is the launcher
// found and its sandbox can't write the one in the home folder; empty without
// a home folder.
fs::path profiles_dir(std::string_view setting, const Env& env);

// The game directory holding the launcher's files: the setting (trimmed) when
// not blank, else CORVANE_MC_DIR, else the Flatpak launcher's own .minecraft
// when that is the launcher found and its sandbox doesn't show it the real one,
// else APPDATA/.minecraft, else the system's default location under home;
// empty without a home folder.
fs::path minecraft_dir(std::string_view setting, const Env& env);

// HOME, else USERPROFILE, each only when absolute; empty without either.
fs::path home_dir(const Env& env);

// Canonical form when the path resolves, as text with invalid sequences
// replaced, trailing '/' and '\' removed, lower-cased.
std::string normalize_path(const fs::path& path);
bool same_path(const fs::path& a, const fs::path& b);

// The path as a JSON string; fails on a path that is not valid UTF-8.
Result<Json> path_to_json(const fs::path& path);

// Unicode lower-casing (simple case mapping) of UTF-8 text; invalid sequences
// are replaced first.
std::string lower_text(std::string_view text);

}  // namespace corvane
