#include "client/client.hpp"

#include <unistd.h>

#include <cerrno>

#include "store/write_atomic.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr const char* kManagedNote = "files installed by Corvane Ravizav \xE2\x80\x93 your own mods are never touched";

}  // namespace

bool is_safe_mod_file_name(std::string_view name) {
  if (name.size() < 4 || name.size() > 199 || !ends_with(name, ".jar") || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> read_managed_list(const fs::path& mods_dir) {
  std::vector<std::string> out;
  auto bytes = read_file(mods_dir / ".corvane-managed.json");
  if (!bytes) return out;
  auto doc = parse_json(*bytes);
  if (!doc || !doc->is_object()) return out;
  auto files = doc->find("files");
  if (files == doc->end() || !files->is_array()) return out;
  for (const auto& f : *files)
    if (f.is_string()) out.push_back(f.get<std::string>());
  return out;
}

Status write_managed_list(const fs::path& mods_dir, const std::vector<std::string>& files) {
  Json list = Json::object();
  list["note"] = kManagedNote;
  list["files"] = files;
  return write_atomic(mods_dir / ".corvane-managed.json", dump_pretty(list));
}

std::vector<std::string> remove_managed_files(const fs::path& game_dir) {
  fs::path mods = game_dir / "mods";
  // Never between an install's reading and rewriting of the list; without
  // the turn nothing is removed, and the next run tries again.
  auto lock = FolderLock::take(mods);
  if (!lock) return {};
  std::vector<std::string> removed, still;
  for (const auto& name : read_managed_list(mods)) {
    // Only names the program could have written: never a path out of the folder.
    if (!is_safe_mod_file_name(name)) continue;
    if (::unlink((mods / name).c_str()) == 0) removed.push_back(name);
    else if (errno != ENOENT) still.push_back(name);
  }
  // What could not be removed stays the program's, for a later run.
  if (still.empty() || !write_managed_list(mods, still)) ::unlink((mods / ".corvane-managed.json").c_str());
  return removed;
}

}  // namespace corvane
