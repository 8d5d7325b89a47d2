// An installed update's first start, watched. The program restarts into the
// staged copy of the new program (install_update) and leaves a watcher
// behind: this program's own image in its watching mode, a process of its
// own. The new program confirms by settling the update record when its
// start-up reaches the first update check; then the watcher renames it over
// the program's file. When it ends first, or does not get that far within
// the time limit, the watcher ends it, notes why in the record and starts
// the program's file (the previous program, which never left its place)
// again with the same arguments. A stop at any step leaves a program that
// works in the program's place; what is left beside it goes at the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "update/record.hpp"
#include "util/result.hpp"

namespace corvane {

namespace fs = std::filesystem;

struct UpdateTrial {
  fs::path staged;  // the new program's checked copy
  fs::path target;  // the program's file, which it replaces once it started whole
  fs::path record;  // the update record, whose "installed" the new program settles
  // Written again before the previous program starts again, so that it comes
  // back as hidden as the new one was to start; empty: a start that shows
  // its window.
  fs::path hidden_marker;
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

// The watching mode's first argument.
inline constexpr const char* kUpdateWatchArg = "--update-watch";

// Starts the watcher for this process, which is about to become the new
// program with `args` (its command line, the program first). Call it right
// before that start, once every file of this process is marked to close at
// it. Answers the watcher's pid.
Result<int> start_update_watch(const UpdateTrial& trial, const std::vector<std::string>& args);

// The watching mode: `argv` as start_update_watch gave it. Does not return.
[[noreturn]] void update_watch_main(int argc, char** argv);

enum class TrialEnd {
  Started,  // it confirmed: it is now the program's file
  Refused,  // it started but is not the announced version: the record says so, nothing is replaced
  Failed,   // it ended, or was ended at the limit, before it confirmed
};

struct TrialOutcome {
  TrialEnd end;
  // For Failed: "the update to V was installed, but it did not start: ...".
  std::string reason;
};

// Watches the new program's first start (`pidfd`: its process) and acts on
// the outcome: the copy is renamed over the target, or removed; on a failure
// the new program is ended and the record's install marked failed with the
// reason. The record's "installed" names the package being tried.
TrialOutcome watch_update_trial(int pidfd, const UpdateTrial& trial);

}  // namespace corvane
