// The environment the program reads its CORVANE_* overrides from. The program
// uses the process's own; tests hand the code an environment of their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace corvane
