// The environment the program reads its CORVANE_* overrides from. The program
// uses the process's own; tests hand the code an environment of their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane {

class Env {
 public:
  // The process environment, read at each lookup.
  static Env process();
  // Exactly these variables, nothing else.
  static Env of(std::map<std::string, std::string> vars);

  // The variable's value when it is set (possibly empty).
  std::optional<std::string> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  // The value, or `fallback` when unset.
  std::string get_or(std::string_view name, std::string fallback) const;

  // A copy with one variable set (or removed with nullopt).
  Env with(const std::string& name, std::optional<std::string> value) const;

 private:
  bool process_ = true;
  std::map<std::string, std::string> vars_;
  std::map<std::string, std::optional<std::string>> overrides_;
};

// HOME as a folder to keep files in: set and absolute. A relative or empty
// one would put them wherever the program was started, so it counts as none.
std::optional<fs::path> home_folder(const Env& env);

// An XDG base folder ("XDG_DATA_HOME" and the like): the variable when it
// holds an absolute path (the XDG rules ignore a relative one), else
// `under_home` inside home_folder; none without either.
std::optional<fs::path> xdg_base_dir(const Env& env, std::string_view var, std::string_view under_home);

// A folder the program keeps files in must be one no other user can have put
// in its way or swap later: `folder` is absolute and belongs to this user,
// and on the way to it every folder and every link belongs to this user or
// root, and no folder there may be written by other users unless it is
// sticky (as /tmp is: each user may replace only their own entries there).
// A link is followed once it passes. The error says which part fails.
//
// check_own_folder accepts a `folder` (or part of its way) that does not exist
// yet; make_own_folder makes what is missing, mode 0700.
Status check_own_folder(const fs::path& folder);
Status make_own_folder(const fs::path& folder);

}  // namespace corvane
