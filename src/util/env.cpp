#include "util/env.hpp"

#include <cstdlib>

namespace corvane {

Env Env::process() { return Env{}; }

Env Env::of(std::map<std::string, std::string> vars) {
  Env e;
  e.process_ = false;
  e.vars_ = std::move(vars);
  return e;
}

std::optional<std::string> Env::get(std::string_view name) const {
  std::string key(name);
  if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  if (process_) {
    const char* v = std::getenv(key.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }
  if (auto it = vars_.find(key); it != vars_.end()) return it->second;
  return std::nullopt;
}

std::string Env::get_or(std::string_view name, std::string fallback) const {
  auto v = get(name);
  return v ? *v : std::move(fallback);
}

Env Env::with(const std::string& name, std::optional<std::string> value) const {
  Env e = *this;
  e.overrides_[name] = std::move(value);
  return e;
}

std::optional<fs::path> home_folder(const Env& env) {
  auto home = env.get("HOME");
  if (!home || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home);
}

std::optional<fs::path> xdg_base_dir(const Env& env, std::string_view var, std::string_view under_home) {
  if (auto v = env.get(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
  if (auto home = home_folder(env)) return *home / under_home;
  return std::nullopt;
}

}  // namespace corvane
