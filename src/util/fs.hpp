#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace corvane {

namespace fs = std::filesystem;

// The whole file as bytes; the error text is the system's reason.
Result<std::string> read_file(const fs::path& path);

// A path as UTF-8 text for messages and JSON, invalid sequences replaced.
std::string path_text(const fs::path& path);

// The system's error text for an errno value ("No such file or directory").
std::string errno_text(int e);

// Stops the process with the message on the error stream.
[[noreturn]] void fatal(const char* what);
[[noreturn]] void fatal(const std::string& what, const std::string& detail);

}  // namespace corvane
