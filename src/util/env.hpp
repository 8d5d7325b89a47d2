// The environment the program reads its CORVANE_* overrides from. The program
// uses the process's own; tests hand the code an environment of their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/fs.hpp"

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

}  // namespace corvane
