// The XDG autostart entry: a desktop entry in $XDG_CONFIG_HOME/autostart that
// the session starts at log-in with the launch argument "--autostart".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::platform {

// $XDG_CONFIG_HOME, or $HOME/.config when that is unset or not absolute;
// none without either (never a folder relative to the start folder).
std::optional<fs::path> xdg_config_home(const Env& env);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop; none without a
// configuration folder.
std::optional<fs::path> autostart_file(const Env& env, std::string_view identifier);

class Autostart {
 public:
  // `file`: the entry's path (none: there is no folder to keep it in);
  // `program`: what it starts; `name`: shown by the session's start-up
  // settings.
  Autostart(std::optional<fs::path> file, fs::path program, std::string name);

  // Whether an entry can be kept at all: there is a folder for it, and that
  // folder is one of the user's own (check_own_folder); the reason when not.
  Status possible() const;
  bool exists() const;
  // Writes (or rewrites) the entry with Exec=<program> --autostart.
  Status enable() const;
  // Removes the entry; a missing entry is not an error.
  Status disable() const;

  // The entry's text, as enable() writes it.
  Result<std::string> entry_text() const;

 private:
  std::optional<fs::path> file_;
  fs::path program_;
  std::string name_;
};

}  // namespace corvane::platform
