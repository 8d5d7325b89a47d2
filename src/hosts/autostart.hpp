// The XDG autostart entry: a desktop entry in $XDG_CONFIG_HOME/autostart that
// the session starts at log-in with the launch argument "--autostart".
#pragma once

#include <string>
#include <string_view>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::platform {

// $XDG_CONFIG_HOME, or $HOME/.config when that is unset or not absolute.
fs::path xdg_config_home(const Env& env);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop
fs::path autostart_file(const Env& env, std::string_view identifier);

// The running program's own file (/proc/self/exe).
fs::path current_program_path();

class Autostart {
 public:
  // `file`: the entry's path; `program`: what it starts; `name`: shown by the
  // session's start-up settings.
  Autostart(fs::path file, fs::path program, std::string name);

  bool exists() const;
  // Writes (or rewrites) the entry with Exec=<program> --autostart.
  Status enable() const;
  // Removes the entry; a missing entry is not an error.
  Status disable() const;

  // The entry's text, as enable() writes it.
  Result<std::string> entry_text() const;

 private:
  fs::path file_;
  fs::path program_;
  std::string name_;
};

}  // namespace corvane::platform
