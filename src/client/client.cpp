#include "client/client.hpp"

#include <unistd.h>

#include "store/write_atomic.hpp"
#include "util/text.hpp"

namespace corvane {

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

std::vector<std::string> remove_managed_files(const fs::path& game_dir) {
  fs::path mods = game_dir / "mods";
  FolderLock lock(mods);  // never between an install's reading and rewriting of the list
  std::vector<std::string> removed;
  for (const auto& name : read_managed_list(mods)) {
    // Only names the program could have written: never a path out of the folder.
    if (!is_safe_mod_file_name(name)) continue;
    if (::unlink((mods / name).c_str()) == 0) removed.push_back(name);
  }
  ::unlink((mods / ".corvane-managed.json").c_str());
  return removed;
}

}  // namespace corvane
