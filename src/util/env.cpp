/*
 * Looks up variables through Env, which reads either the live process environment or a fixed map,
 * with overrides consulted first, and derives home and XDG folders from it. check_own_folder and
 * make_own_folder share one walk that resolves the path from the root one name at a time. Links
 * are followed by hand, so every folder and link on the real way is checked for owner and write
 * access.
 */
#include "util/env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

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
  // An override wins over both sources; one holding nullopt hides the variable, because its empty
  // optional is returned as is.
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
  // Overrides build up on the copy; the original Env is unchanged.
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

namespace {

// Others than this user (and its own group) may add or replace entries.
bool others_may_write(const struct stat& st) {
  // Group write counts only when the group is not this process's effective group.
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

Status own_folder(const fs::path& folder, bool make) {
  if (!folder.is_absolute()) return err(path_text(folder) + " is not an absolute path");
  const uid_t me = ::geteuid();
  // The names still to walk, the next one last.
  std::vector<std::string> ahead;
  // The list is reversed so the next name sits at the back, where link targets can be pushed in
  // front of what remains.
  for (const fs::path& part : folder.relative_path()) ahead.push_back(part.string());
  std::reverse(ahead.begin(), ahead.end());
  fs::path at = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) return err(file_error("read", "/", errno));
  int links = 0;
  while (!ahead.empty()) {
    std::string name = std::move(ahead.back());
    ahead.pop_back();
    if (name.empty() || name == ".") continue;
    // `at` holds no link, so its parent is the real one.
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / name;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return err(file_error("read", next, errno));
      // Check mode stops at the first missing name and reports success for the rest of the way.
      if (!make) return {};  // nothing of anyone's there yet
      // EEXIST covers something appearing between lstat and mkdir; the new lstat then checks it
      // like any other entry.
      if (::mkdir(next.c_str(), 0700) != 0 && errno != EEXIST) return err(file_error("create", next, errno));
      if (::lstat(next.c_str(), &st) != 0) return err(file_error("read", next, errno));
    }
    // Ownership is tested before the link branch, so a link is followed only when it belongs to
    // this user or root.
    if (st.st_uid != me && st.st_uid != 0) return err(path_text(next) + " belongs to another user");
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return err(path_text(folder) + ": too many links");
      std::error_code ec;
      fs::path target = fs::read_symlink(next, ec);
      if (ec) return err(file_error("read", next, ec.message()));
      std::vector<std::string> parts;
      for (const fs::path& part : target.relative_path()) parts.push_back(part.string());
      // The target's names go in front of the remaining ones, in order. A relative target resolves
      // from `at`, the link's own folder, and an absolute one restarts at the root.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) ahead.push_back(*it);
      if (target.is_absolute()) at = "/";
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return err(path_text(next) + " is not a folder");
    if (others_may_write(st) && (st.st_mode & S_ISVTX) == 0)
      return err(path_text(next) + " can be changed by other users");
    at = next;
  }
  if (::lstat(at.c_str(), &st) != 0) return err(file_error("read", at, errno));
  // The resolved folder itself must belong to this user; root, accepted along the way, is not
  // enough here.
  if (st.st_uid != me) return err(path_text(at) + " belongs to another user");
  return {};
}

}  // namespace

Status check_own_folder(const fs::path& folder) { return own_folder(folder, false); }
Status make_own_folder(const fs::path& folder) { return own_folder(folder, true); }

}  // namespace corvane
