// The single-instance guard: the first start of the program listens on a Unix
// domain socket in a folder only this user can enter; a later start connects,
// hands over its argument list and working folder, and exits. Both ends check
// that the peer runs as the same user.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/result.hpp"

namespace corvane::platform {

// The guard's folder: $XDG_RUNTIME_DIR/<identifier> when that variable names
// an absolute folder, otherwise <identifier>-instance in the user's cache
// folder ($XDG_CACHE_HOME, else ~/.cache), and /tmp/<identifier>-<uid> only
// when neither can be named.
fs::path single_instance_dir(const Env& env, std::string_view identifier);

// Creates `dir` with mode 0700 when missing; refuses a folder that is a
// symbolic link, is not a folder or belongs to another user, and takes group
// and other access away from one that is ours.
Status ensure_private_dir(const fs::path& dir);

using SecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

enum class GuardOutcome {
  First,       // no other instance: this one now listens
  HandedOver,  // a running instance took the arguments; the caller exits 0
};

// Hands `args` and `cwd` to the instance listening in `dir`, or, when there is
// none (no socket, or a stale socket file left by a crash), binds the socket
// and delivers every later start to `on_second` on a thread of its own, which
// runs for the life of the process.
Result<GuardOutcome> acquire_single_instance(const fs::path& dir, const std::vector<std::string>& args,
                                             const std::string& cwd, SecondStart on_second);

}  // namespace corvane::platform
