/*
 * Reads a few facts from the operating system: total memory through sysinfo, canonical paths
 * through realpath, and a search of a PATH-style list for a program.
 */
#include "os/system.hpp"

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace corvane::os {

std::uint64_t total_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes, for example 4194304 units of 4096 bytes are 16 GiB;
  // both are widened first so the product does not wrap.
  return static_cast<std::uint64_t>(info.totalram) * static_cast<std::uint64_t>(info.mem_unit);
}

std::optional<fs::path> canonical_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

std::optional<fs::path> find_program(std::string_view program, std::string_view path_list) {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // The <= lets a trailing ':' yield its final empty entry, which is then skipped; an empty list
  // gives one empty entry and no match.
  while (start <= path_list.size()) {
    auto end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(std::string(dir)) / std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace corvane::os
