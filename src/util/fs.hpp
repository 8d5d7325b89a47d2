#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace corvane {

namespace fs = std::filesystem;

// The whole file as bytes; the error text is the system's reason.
Result<std::string> read_file(const fs::path& path);

// The whole file, or none when it does not exist; other failures are errors.
Result<std::optional<std::string>> read_file_if_exists(const fs::path& path);

// Reads an open file to its end in pieces, going on after interruptions, and
// hands each piece to `take`; a `take` that answers false ends the reading
// there. The error text is the system's reason.
Status read_pieces(int fd, const std::function<bool(std::string_view)>& take);

// Writes all of `bytes` to an open file, going on after interruptions and
// short writes; the error text is the system's reason.
Status write_all(int fd, std::string_view bytes);

// Takes the exclusive flock of an open file, waiting while another process
// holds it until `deadline` (flock has no time limit of its own). Answers 0
// once held, ETIMEDOUT when the holder kept it past the deadline, or the
// error of a file system that has no such locks.
int lock_file_until(int fd, std::chrono::steady_clock::time_point deadline);

// Flushes a folder's entries (a rename or a new file in it) to disk. A file
// system that cannot flush a folder is no failure.
Status flush_folder(const fs::path& folder);

// The entries of a folder, in listing order; none when it cannot be read, and
// the ones before a failure when the listing breaks off.
std::vector<fs::path> folder_entries(const fs::path& dir);

// Whether the path's metadata can be read (links followed): it exists and
// its folders can be searched.
bool metadata_readable(const fs::path& path);

// Why files can't be made in the folder (or, while it doesn't exist yet, in
// the nearest folder that would hold it): the system's error text; nothing
// when they can. A path through a file fails, for every user.
std::optional<std::string> folder_write_error(const fs::path& dir);

// A path as UTF-8 text for messages and JSON, invalid sequences replaced.
std::string path_text(const fs::path& path);

// The system's error text for an errno value ("No such file or directory").
std::string errno_text(int e);

// How a failed file operation reads wherever the user sees it: what was
// tried, on which file or folder, and the system's reason, as in
// "Can't write /home/a/.minecraft/servers.dat: No space left on device (os error 28)".
// `action` is "Can't read", "Can't write", "Can't create" and the like.
std::string file_error(std::string_view action, const fs::path& path, int e);
std::string file_error(std::string_view action, const fs::path& path, std::string_view why);

// Stops the process with the message on the error stream.
[[noreturn]] void fatal(const char* what);
[[noreturn]] void fatal(const std::string& what, const std::string& detail);

}  // namespace corvane
