// Small operating-system facts: the system's name, memory size, canonical
// paths, program lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/fs.hpp"

namespace corvane::os {

// The system the program is built for, as the front-end and the maker's API
// name it.
#ifdef _WIN32
inline constexpr const char* kPlatformName = "windows";
#else
inline constexpr const char* kPlatformName = "linux";
#endif

// The machine's total physical memory in bytes; 0 when it cannot be read.
std::uint64_t total_memory_bytes();

// The final absolute path of an existing file or folder, links followed; none
// when it cannot be resolved (for instance because it does not exist).
std::optional<fs::path> canonical_path(const fs::path& path);

// The first executable regular file named `program` in the folders of a
// PATH-style list (`path_list`, entries separated by ':'). Empty entries and
// relative folders are skipped: a lookup must not depend on the working folder.
std::optional<fs::path> find_program(std::string_view program, std::string_view path_list);

}  // namespace corvane::os
