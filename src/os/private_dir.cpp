#include "os/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane::os {
namespace {

Err sys_err(const std::string& what) { return err(what + ": " + errno_text(errno)); }

// The folder's own facts, as lstat or fstat gave them.
Status check_folder_facts(const fs::path& dir, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return err(path_text(dir) + " is not a folder");
  if (st.st_uid != ::geteuid()) return err(path_text(dir) + " belongs to another user");
  return {};
}

}  // namespace

std::vector<fs::path> private_dir_candidates(const Env& env, std::string_view identifier) {
  std::vector<fs::path> out;
  auto add = [&](const fs::path& p) {
    const fs::path n = p.lexically_normal();
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  const std::string id(identifier);
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
    add(fs::path(*runtime) / id);
  // A cache folder that others share may hold someone else's entry at the
  // name: the home folder's own cache and the config folder come next.
  if (auto cache = xdg_base_dir(env, "XDG_CACHE_HOME", ".cache")) add(*cache / (id + "-instance"));
  if (auto home = home_folder(env)) add(*home / ".cache" / (id + "-instance"));
  if (auto config = xdg_base_dir(env, "XDG_CONFIG_HOME", ".config")) add(*config / id / "instance");
  if (out.empty()) add(fs::path("/tmp") / (id + "-" + std::to_string(::geteuid())));
  return out;
}

Status ensure_private_dir(const fs::path& dir) {
  // The way to it follows the rule of every folder the program keeps files
  // in; the folder itself is no link either, and is made private if it was not.
  if (Status way = make_own_folder(dir.parent_path()); !way) return way;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys_err("create " + path_text(dir));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return sys_err("inspect " + path_text(dir));
  if (Status own = check_folder_facts(dir, st); !own) return own;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return sys_err("protect " + path_text(dir));
  return {};
}

Result<int> open_private_dir(const fs::path& dir) {
  if (Status s = ensure_private_dir(dir); !s) return std::move(s).take_error();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sys_err("open " + path_text(dir));
  // The folder just checked could have been swapped for another since.
  struct stat st {};
  Status own = ::fstat(fd, &st) == 0 ? check_folder_facts(dir, st) : Status(sys_err("inspect " + path_text(dir)));
  if (own && (st.st_mode & 077) != 0) own = err(path_text(dir) + " is open to other users");
  if (!own) {
    ::close(fd);
    return std::move(own).take_error();
  }
  return fd;
}

Result<fs::path> first_private_dir(const std::vector<fs::path>& candidates) {
  std::string why;
  for (const fs::path& dir : candidates) {
    Status s = ensure_private_dir(dir);
    if (s) return dir;
    why += (why.empty() ? "" : "; ") + s.error();
  }
  return err(why.empty() ? std::string("no folder to keep it in") : why);
}

}  // namespace corvane::os
