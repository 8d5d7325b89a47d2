// The operating system's process services: the list of the user's running
// processes, a detached start whose child is reaped by a thread of its own,
// and a short run whose output is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::os {

struct ProcessInfo {
  int pid = 0;
  // The kernel's one-letter state ('R', 'S', 'Z', 'X', ...); '?' when unknown.
  char state = '?';
  // The process name as the system reports it (Linux cuts it to 15 bytes).
  std::string name;
  // The executable's path; empty when it cannot be read.
  fs::path exe;
  // The command line, the program's own name first.
  std::vector<std::string> args;
};

// A process's file from the text of its /proc/<pid>/exe link: the system
// marks an image whose file was replaced or removed with " (deleted)", which
// is dropped unless `names_the_image` (a file of that very name is the image).
fs::path program_file_from_link(const fs::path& link, bool names_the_image);

// The processes of the current user, in the order the system lists them.
// Processes that vanish or cannot be read while listing are left out.
std::vector<ProcessInfo> list_processes();

// Starts `program` with `args` (not through a shell) in a session of its own,
// standard input, output and error on the null device, the working folder and
// environment of this process. A detached thread waits for the child so it
// never lingers as a zombie. Answers the child's pid, or the system's error
// text when it cannot be started.
Result<int> start_detached(const fs::path& program, const std::vector<std::string>& args);

// What a program run to its end wrote and how it ended.
struct RunOutput {
  // The exit code; none when a signal ended it.
  std::optional<int> exit_code;
  // Its standard output, cut at the size asked for.
  std::string out;
  // It was still running at the time limit and was killed.
  bool timed_out = false;
};

// Runs `program` with `args` (not through a shell) in a session of its own,
// standard input and error on the null device, the environment of this
// process, and keeps the first `max_output` bytes of its standard output.
// At `limit` it is killed. It runs below a helper process that is a child
// subreaper, so that once it has ended, whatever it started (in a session of
// its own too) is ended as well: nothing of the run is left when this
// returns. An error only when it cannot be started at all (the system's
// error text).
Result<RunOutput> run_for_output(const fs::path& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit, std::size_t max_output);

// Opens a shell target such as an installed app's identifier (the Store form
// of the launcher). Only the Windows shell knows these; elsewhere the answer
// is an error.
Status start_shell_target(std::string_view target);

}  // namespace corvane::os
